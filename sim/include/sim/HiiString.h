// One HII string package as the simulated HII database keeps it: the
// package header exactly as registered, the language code, and the text of
// every string id the package spans.
//
// Accepted string blocks: END (0x00), STRING_UCS2 (0x14), STRINGS_UCS2
// (0x16), DUPLICATE (0x20), SKIP2 (0x21) and SKIP1 (0x22). Blocks that carry
// compressed text or font information (the SCSU blocks 0x10-0x13, the font
// variants 0x15 and 0x17, the extended blocks 0x30-0x32 that hold font
// records) are well defined but not kept by this database: a package using
// them is refused with EFI_UNSUPPORTED. Any other block type, a block that
// runs past the package, a text without its NUL, a missing END or bytes
// after the END block make the package malformed (EFI_INVALID_PARAMETER).
//
// A package that was never changed is exported byte for byte as it was
// registered. After a change it is re-encoded: the header as registered
// (with the new length), one STRING_UCS2 block per text, one SKIP2 block
// per run of ids without text, and END.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "efi/Uefi.h"

namespace sim {

// Size of the fixed part of a string package header, up to the language code.
inline constexpr std::size_t kStringPackageFixedHeaderSize = 46;
// Largest package the 24-bit length field of a package header can describe.
inline constexpr std::size_t kMaxPackageLength = 0xFFFFFF;

class StringPackage {
 public:
  // Reads a whole string package (package header included) of `length`
  // bytes. On failure returns EFI_INVALID_PARAMETER or EFI_UNSUPPORTED,
  // leaves *out untouched and names the problem in *error.
  static EFI_STATUS Parse(const std::uint8_t* bytes, std::size_t length, StringPackage* out, std::string* error);

  // A new, empty package for `language` whose LanguageName field is
  // `languageName` (0: none). The header is the smallest one: HdrSize and
  // StringInfoOffset both point right behind the language code.
  static StringPackage Create(std::string_view language, EFI_STRING_ID languageName);

  // Language code exactly as stored.
  const std::string& Language() const { return language_; }
  EFI_STRING_ID LanguageName() const { return languageName_; }

  // Highest id the package spans, skipped ids included; 0 for none.
  EFI_STRING_ID LastId() const { return static_cast<EFI_STRING_ID>(strings_.size()); }

  // Text of `id`, or nullptr when the package skips the id or ends before it.
  const std::u16string* Find(EFI_STRING_ID id) const;

  // Gives `id` (1..0xFFFF) the text `text`. An id beyond LastId() extends
  // the package; the ids in between are skipped.
  void Put(EFI_STRING_ID id, std::u16string text);

  // Size in bytes of the package re-encoded (see above), whether or not it
  // was changed. Kept up to date by Put() without encoding anything.
  std::size_t EncodedSize() const;

  // Size in bytes of Bytes(), without building them.
  std::size_t Size() const { return stale_ ? EncodedSize() : bytes_.size(); }

  // True once Put() has changed the package after it was read.
  bool Modified() const { return modified_; }

  // The package as it stands: the registered bytes while unchanged, the
  // re-encoded package after a change. The encoding is kept: a new text for
  // an id that already has one is written into it in place; other changes
  // re-encode the package at the next call.
  const std::vector<std::uint8_t>& Bytes() const;

  // The re-encoding (see above) built anew from the texts, whatever is
  // kept; for checking the kept bytes.
  std::vector<std::uint8_t> EncodeFromScratch() const { return Encode(nullptr); }

 private:
  // The re-encoded package; *offsets (when given) receives, per id, the
  // offset of its STRING_UCS2 block (ids without text: unused).
  std::vector<std::uint8_t> Encode(std::vector<std::uint32_t>* offsets) const;
  // Writes the text of `id`, which already has one, into the kept encoding.
  void Patch(EFI_STRING_ID id, const std::u16string& old, const std::u16string& text);

  std::vector<std::uint8_t> header_;  // bytes [0, StringInfoOffset) as registered
  std::string language_;
  EFI_STRING_ID languageName_ = 0;
  std::vector<std::optional<std::u16string>> strings_;  // index id - 1; nullopt: skipped
  bool modified_ = false;
  mutable std::vector<std::uint8_t> bytes_;     // current encoding
  mutable bool stale_ = false;                  // bytes_ must be rebuilt
  mutable std::vector<std::uint32_t> offsets_;  // block offsets in bytes_, once re-encoded
  mutable std::size_t encodedSize_ = 0;         // EncodedSize(), when sizeKnown_
  mutable bool sizeKnown_ = false;
};

// ASCII language codes compared without regard to letter case.
bool SameLanguage(std::string_view a, std::string_view b);

}  // namespace sim
