/*
 * Converts between UTF-8 and UTF-16, formats and parses GUIDs, and computes CRC-32. The two
 * converters walk the input once and hand each malformed spot to a callback, whose returned code
 * point is written in its place; the overloads without a callback use U+FFFD. BoundedLength
 * measures null-terminated strings before they are viewed or copied.
 */
#include "sim/Text.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace sim {
namespace {

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool IsContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// U+20AC takes the three-byte branch and becomes E2 82 AC. Surrogates and values above U+10FFFF
// are not checked here, so that is left to callers.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    // For U+1F600 this leaves 0xF600, whose upper ten bits give D83D and lower ten DE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // 0xEDB88320 is the bit-reversed CRC-32 polynomial, so bits leave from the low end; eight
    // steps give one byte's effect on the remainder.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    table[i] = c;
  }
  return table;
}

}  // namespace

std::string Utf8Of(std::u16string_view text, const MalformedText& malformed) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      char32_t low = text[i + 1];
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra step of i then skips the low
      // half.
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      ++i;
    } else if (IsHighSurrogate(unit)) {
      AppendUtf8(out, malformed(i, "unpaired high surrogate"));
    } else if (IsLowSurrogate(unit)) {
      AppendUtf8(out, malformed(i, "unpaired low surrogate"));
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

std::u16string Utf16Of(std::string_view text, const MalformedText& malformed) {
  // Indexed by sequence length: the smallest code point that needs that many bytes. C0 80 decodes
  // to 0, below 0x80, and is reported as overlong.
  static constexpr char32_t kMinimumForLength[] = {0, 0, 0x80, 0x800, 0x10000};
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
      cp = lead, length = 1;
    } else if ((lead & 0xE0) == 0xC0) {
      cp = lead & 0x1F, length = 2;
    } else if ((lead & 0xF0) == 0xE0) {
      cp = lead & 0x0F, length = 3;
    } else if ((lead & 0xF8) == 0xF0) {
      cp = lead & 0x07, length = 4;
    } else {
      // A stray continuation byte or F8 to FF ends here, and decoding resumes at the next byte.
      AppendUtf16(out, malformed(i, "invalid lead byte"));
      ++i;
      continue;
    }
    // The lead byte and the continuation bytes that follow it, up to the
    // first byte that does not continue the sequence.
    std::size_t taken = 1;
    while (taken < length && i + taken < text.size() && IsContinuation(text[i + taken])) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + taken]) & 0x3F);
      ++taken;
    }
    const char* what = nullptr;
    // Length faults are tested first because cp is complete, and fit for the range checks, only
    // when all bytes were taken.
    if (i + length > text.size()) {
      what = "truncated sequence";
    } else if (taken < length) {
      what = "missing continuation byte";
    } else if (cp < kMinimumForLength[length]) {
      what = "overlong encoding";
    } else if (IsHighSurrogate(cp) || IsLowSurrogate(cp)) {
      what = "encoded surrogate";
    } else if (cp > 0x10FFFF) {
      what = "code point above U+10FFFF";
    }
    AppendUtf16(out, what == nullptr ? cp : malformed(i, what));
    // Skips only what was consumed: E2 41 42 gives one malformed spot for E2, then 41 and 42
    // decode as normal letters.
    i += taken;
  }
  return out;
}

std::string Utf8Of(std::u16string_view text) {
  return Utf8Of(text, [](std::size_t, const char*) { return kReplacement; });
}

std::string Utf8Of(const CHAR16* text) {
  if (text == nullptr) return {};
  return Utf8Of(std::u16string_view(text, BoundedLength(text)));
}

std::u16string Utf16Of(std::string_view text) {
  return Utf16Of(text, [](std::size_t, const char*) { return kReplacement; });
}

// Tests the limit before reading, so at most limit units are touched, and text with no terminator
// among them yields limit.
std::size_t BoundedLength(const CHAR16* text, std::size_t limit) {
  if (text == nullptr) return 0;
  std::size_t n = 0;
  while (n < limit && text[n] != 0) ++n;
  return n;
}

std::string FormatGuid(const EFI_GUID& g) {
  char buffer[40];
  std::snprintf(buffer, sizeof(buffer), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buffer;
}

std::optional<EFI_GUID> ParseGuid(std::string_view text) {
  // 8-4-4-4-12 hex digits.
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return std::nullopt;
  // 36 characters less four dashes fill exactly these 32 slots, so n cannot pass the end.
  std::array<int, 32> digits{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    int v = HexValue(text[i]);
    if (v < 0) return std::nullopt;
    digits[n++] = v;
  }
  auto take = [&](std::size_t from, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < count; ++k) value = (value << 4) | static_cast<std::uint64_t>(digits[from + k]);
    return value;
  };
  EFI_GUID g{};
  g.Data1 = static_cast<UINT32>(take(0, 8));
  g.Data2 = static_cast<UINT16>(take(8, 4));
  g.Data3 = static_cast<UINT16>(take(12, 4));
  // Data4 is read byte by byte from digit 16; the dash after its second byte is already gone.
  for (std::size_t k = 0; k < 8; ++k) g.Data4[k] = static_cast<UINT8>(take(16 + 2 * k, 2));
  return g;
}

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof(EFI_GUID)) == 0; }

// Orders by memory bytes, which is consistent enough for sorted containers but differs from the
// printed order: on a little-endian host Data1 0x100 sorts before 0x1.
bool GuidLess::operator()(const EFI_GUID& a, const EFI_GUID& b) const {
  return std::memcmp(&a, &b, sizeof(EFI_GUID)) < 0;
}

std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t seed) {
  static const std::array<std::uint32_t, 256> table = MakeCrcTable();
  // The inversions here and at the end cancel between calls, so passing one result as the next
  // seed continues the checksum. Empty input returns the seed.
  std::uint32_t crc = ~seed;
  for (std::uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace sim
