// Hand-built HII packages and package lists for the database tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "efi/Uefi.h"

namespace hii_test {

using Bytes = std::vector<std::uint8_t>;

// The low byte goes first whatever the host's byte order, so 0x1234 becomes 34 12.
inline void Append16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void Append32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Stores each code unit and then a NUL, so a text takes 2 * (length + 1) bytes: u"Two" takes 8 and
// an empty text still takes 2.
inline void AppendText(Bytes& out, const std::u16string& text) {
  for (char16_t unit : text) Append16(out, static_cast<std::uint16_t>(unit));
  Append16(out, 0);
}

// A package: 24-bit length (header included, or `lengthOverride`) and type.
inline Bytes Package(std::uint8_t type, const Bytes& payload, std::int64_t lengthOverride = -1) {
  // A negative override selects the natural length, while zero and above are taken as given, so a
  // test can state a length that differs from the real bytes. FormsPackage has 5 payload bytes,
  // which gives 4 + 5 = 9.
  const auto length = static_cast<std::uint32_t>(lengthOverride >= 0 ? lengthOverride : 4 + payload.size());
  Bytes out;
  // Length and type share one 32-bit word. The mask keeps a length above 0xFFFFFF from spilling
  // into the type byte; length 9 with type 2 is 0x02000009, stored as 09 00 00 02.
  Append32(out, (length & 0xFFFFFF) | (static_cast<std::uint32_t>(type) << 24));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

inline Bytes EndPackage() { return Package(EFI_HII_PACKAGE_END, {}); }

// The GUID stands between the 4-byte header and the data, so the package is 20 bytes long when
// `data` is empty.
inline Bytes GuidPackage(const EFI_GUID& guid, const Bytes& data = {}) {
  Bytes payload(sizeof(EFI_GUID));
  std::memcpy(payload.data(), &guid, sizeof guid);
  payload.insert(payload.end(), data.begin(), data.end());
  return Package(EFI_HII_PACKAGE_TYPE_GUID, payload);
}

// A forms package with a small opcode-looking body; the database does not
// look inside.
inline Bytes FormsPackage(std::uint8_t tag) { return Package(EFI_HII_PACKAGE_FORMS, {0x0E, 0xA7, tag, 0x29, 0x02}); }

// A string package: header with HdrSize = StringInfoOffset = 46 + code + NUL,
// then the blocks added, then END (unless NoEnd()).
class StringPackageBuilder {
 public:
  // `languageName` is the id of the text that names the language. The default 1 points at the
  // first text added, such as "English" in the English package.
  explicit StringPackageBuilder(std::string language, std::uint16_t languageName = 1)
      : language_(std::move(language)), languageName_(languageName) {}

  StringPackageBuilder& Text(const std::u16string& text) {
    blocks_.push_back(EFI_HII_SIBT_STRING_UCS2);
    AppendText(blocks_, text);
    return *this;
  }
  // Puts all texts in one block behind a 16-bit count. They take consecutive ids, just as the same
  // number of Text() calls would.
  StringPackageBuilder& Texts(const std::vector<std::u16string>& texts) {
    blocks_.push_back(EFI_HII_SIBT_STRINGS_UCS2);
    Append16(blocks_, static_cast<std::uint16_t>(texts.size()));
    for (const auto& text : texts) AppendText(blocks_, text);
    return *this;
  }
  // Stores no text but moves the next id on by `count`: after one text, Skip2(1) makes the
  // following text id 3.
  StringPackageBuilder& Skip2(std::uint16_t count) {
    blocks_.push_back(EFI_HII_SIBT_SKIP2);
    Append16(blocks_, count);
    return *this;
  }
  StringPackageBuilder& Skip1(std::uint8_t count) {
    blocks_.push_back(EFI_HII_SIBT_SKIP1);
    blocks_.push_back(count);
    return *this;
  }
  // Takes the next id for itself and refers to `id` for its text, so it still counts as one string
  // in the numbering.
  StringPackageBuilder& Duplicate(std::uint16_t id) {
    blocks_.push_back(EFI_HII_SIBT_DUPLICATE);
    Append16(blocks_, id);
    return *this;
  }
  StringPackageBuilder& Raw(const Bytes& bytes) {
    blocks_.insert(blocks_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  StringPackageBuilder& NoEnd() {
    end_ = false;
    return *this;
  }
  StringPackageBuilder& HdrSize(std::uint32_t size) {
    hdrSize_ = size;
    return *this;
  }
  StringPackageBuilder& StringInfoOffset(std::uint32_t offset) {
    infoOffset_ = offset;
    return *this;
  }
  // Leaves the language code without its NUL (the header ends on its last
  // character).
  StringPackageBuilder& UnterminatedLanguage() {
    terminated_ = false;
    return *this;
  }

  // Leaves the builder unchanged, so the blocks can be extended and built again.
  Bytes Build() const {
    Bytes payload;
    // 46 is the fixed part counted from the start of the package: 4 header, 4 HdrSize, 4
    // StringInfoOffset, 32 window and 2 language name. "en-US" makes it 52, or 51 without the NUL.
    const std::uint32_t natural = static_cast<std::uint32_t>(46 + language_.size() + (terminated_ ? 1 : 0));
    // Zero means "not set" for both fields, so an override of 0 gives the natural size.
    Append32(payload, hdrSize_ ? hdrSize_ : natural);
    Append32(payload, infoOffset_ ? infoOffset_ : natural);
    payload.insert(payload.end(), 32, 0);  // LanguageWindow
    Append16(payload, languageName_);
    payload.insert(payload.end(), language_.begin(), language_.end());
    if (terminated_) payload.push_back(0);
    payload.insert(payload.end(), blocks_.begin(), blocks_.end());
    if (end_) payload.push_back(EFI_HII_SIBT_END);
    return Package(EFI_HII_PACKAGE_STRINGS, payload);
  }

 private:
  std::string language_;
  std::uint16_t languageName_;
  Bytes blocks_;
  bool end_ = true;
  bool terminated_ = true;
  std::uint32_t hdrSize_ = 0;
  std::uint32_t infoOffset_ = 0;
};

// A package list: header (GUID, PackageLength = total or `lengthOverride`)
// followed by the packages as given. END is not added: pass EndPackage().
inline Bytes PackageList(const EFI_GUID& guid, const std::vector<Bytes>& packages, std::int64_t lengthOverride = -1) {
  Bytes body;
  for (const auto& package : packages) body.insert(body.end(), package.begin(), package.end());
  Bytes out(sizeof(EFI_GUID));
  std::memcpy(out.data(), &guid, sizeof guid);
  // 20 is the 16-byte GUID plus this 4-byte length field itself.
  Append32(out, static_cast<std::uint32_t>(lengthOverride >= 0 ? lengthOverride : 20 + body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Only a view of the vector's storage: it ends when `bytes` is destroyed or reallocated. A
// temporary passed here lasts until the end of the full statement, which covers the call it is an
// argument of.
inline const EFI_HII_PACKAGE_LIST_HEADER* AsList(const Bytes& bytes) {
  return reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(bytes.data());
}

inline constexpr EFI_GUID kGuidA = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
inline constexpr EFI_GUID kGuidB = {0xA0A3FEC9, 0xFE9D, 0x4CE7, {0x8D, 0xB4, 0x9C, 0x54, 0xF3, 0xF1, 0x9E, 0x5A}};
inline constexpr EFI_GUID kGuidC = {0x0BADF00D, 0x0001, 0x0002, {0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A}};

}  // namespace hii_test
