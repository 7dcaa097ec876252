// Small host helpers shared by the simulated firmware and its tests: UTF-16
// and UTF-8 conversion of firmware texts, GUID formatting, comparison and
// parsing, and the CRC-32 that the firmware tables and the variable-store
// file use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "efi/UefiBase.h"

namespace sim {

// Called by the conversions below for each malformed sequence of their
// input, with the index where the sequence starts (a code unit of UTF-16, a
// byte of UTF-8) and what is wrong with it ("unpaired high surrogate",
// "truncated sequence", ...). Returns the code point written in its place,
// or throws to give up.
using MalformedText = std::function<char32_t(std::size_t at, const char* what)>;

// UTF-8 of a UTF-16 text; `malformed` answers for each unpaired surrogate
// ("unpaired high surrogate", "unpaired low surrogate").
std::string Utf8Of(std::u16string_view text, const MalformedText& malformed);

// UTF-16 of a UTF-8 text (characters beyond U+FFFF become surrogate pairs);
// `malformed` answers for each bad lead byte ("invalid lead byte"), a
// sequence cut off by the end of the text ("truncated sequence") or by a
// byte that does not continue it ("missing continuation byte", covering the
// lead and the continuation bytes before that byte), and each overlong
// encoding, encoded surrogate or value above U+10FFFF ("overlong
// encoding", "encoded surrogate", "code point above U+10FFFF").
std::u16string Utf16Of(std::string_view text, const MalformedText& malformed);

// UTF-8 of a UTF-16 text. Never fails: an unpaired surrogate becomes
// U+FFFD, so console captures of broken output stay readable.
std::string Utf8Of(std::u16string_view text);

// UTF-8 of a NUL-terminated firmware text; nullptr gives "". At most
// MAX_STRING_LENGTH code units are read.
std::string Utf8Of(const CHAR16* text);

// UTF-16 of a UTF-8 text. Malformed UTF-8 (bad lead or continuation byte,
// truncated, overlong or surrogate encodings, values above U+10FFFF)
// becomes U+FFFD, one per offending byte sequence.
std::u16string Utf16Of(std::string_view text);

// Code units before the NUL of a firmware text, bounded by `limit`; returns
// `limit` when no NUL occurs within it, 0 for nullptr.
std::size_t BoundedLength(const CHAR16* text, std::size_t limit = MAX_STRING_LENGTH);

// "8BE4DF61-93CA-11D2-AA0D-00E098032B8C" (upper-case, registry format).
std::string FormatGuid(const EFI_GUID& guid);

// Parses the registry format (either case, no braces); nullopt when the
// text is anything else.
std::optional<EFI_GUID> ParseGuid(std::string_view text);

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b);

// Strict weak order over GUIDs by their 16 bytes in memory order, for maps.
struct GuidLess {
  bool operator()(const EFI_GUID& a, const EFI_GUID& b) const;
};

// CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320, initial value and
// final XOR 0xFFFFFFFF), as the firmware's CalculateCrc32 computes it.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t seed = 0);

}  // namespace sim
