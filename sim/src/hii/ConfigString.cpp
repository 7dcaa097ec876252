/*
 * Builds and parses the text form of configuration strings: a GUID/NAME/PATH header followed by
 * block elements of OFFSET, WIDTH and, in responses, VALUE. Parsing goes left to right, with
 * ParseConfigHdr returning the index where its header ends so that ParseBlockElements can continue
 * from there. Parsers report bad text through an optional error record and an empty result,
 * whereas the builders and text conversions throw std::invalid_argument on input they refuse. Byte
 * order differs by field: GUID and PATH follow memory order, NAME puts the high byte of a
 * character first, and VALUE is written as a number with the highest byte first.
 */
#include "sim/ConfigString.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "sim/Text.h"

namespace sim {
namespace {

// Output is in lower case, while parsing accepts both cases, so text should not be compared digit
// by digit with input from elsewhere.
constexpr char16_t kHexDigits[] = u"0123456789abcdef";

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Counts hex digits from the given index and gives 0 at or behind the end. Callers use the count
// both to check a field's length and as the bound for reading its digits.
std::size_t HexRunLength(std::u16string_view text, std::size_t from) {
  std::size_t i = from;
  while (i < text.size() && HexValue(text[i]) >= 0) ++i;
  return i - from;
}

bool StartsWithAt(std::u16string_view text, std::size_t at, std::u16string_view word) {
  // The bound is tested first because substr throws when the index lies beyond the end.
  return at <= text.size() && text.substr(at).starts_with(word);
}

void AppendHexByte(std::u16string& out, std::uint8_t byte) {
  out.push_back(kHexDigits[byte >> 4]);
  out.push_back(kHexDigits[byte & 0xF]);
}

// Writes the number in hex with at least minDigits digits and never cuts it: with a minimum of 4,
// 0x1A gives "001a" and 0x12345 gives "12345".
void AppendNumber(std::u16string& out, std::uint64_t value, int minDigits) {
  // A 64-bit value has at most 16 hex digits. They are collected lowest first and then emitted
  // backwards; the do loop makes 0 yield one digit.
  char16_t digits[16];
  int n = 0;
  do {
    digits[n++] = kHexDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  for (int i = n; i < minDigits; ++i) out.push_back(u'0');
  while (n > 0) out.push_back(digits[--n]);
}

// Keeps error messages printable: a letter appears in quotes, a line feed as U+000A.
std::string Describe(char16_t c) {
  if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "U+";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
  return out;
}

// Returns false so that a bool parser can return it directly. The error record is optional, and
// callers that pass null learn only that parsing failed.
bool Fail(ConfigParseError* error, std::size_t position, std::string message) {
  if (error != nullptr) {
    error->position = position;
    error->message = std::move(message);
  }
  return false;
}

// Reads the hex number whose digits start at `digits` (its keyword already
// matched); errors are reported at `reportAt`. On success `next` is the
// index after the digits, which is the end of `text` or a '&'.
bool ReadNumber(std::u16string_view text, std::size_t digits, const char* keyword, std::size_t reportAt,
                std::uint64_t& value, std::size_t& next, ConfigParseError* error) {
  const std::size_t n = HexRunLength(text, digits);
  if (n == 0) {
    std::string what = digits < text.size() ? "found " + Describe(text[digits]) : "found the end of the string";
    return Fail(error, reportAt, std::string(keyword) + " has no hex digits at index " + std::to_string(digits) +
                                     " (" + what + ")");
  }
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Tests whether the top four bits are in use before shifting, as the shift would lose them. A
    // 1 followed by sixteen zeros fails at its 17th digit, while any number of leading zeros is
    // accepted.
    if ((v >> 60) != 0) {
      return Fail(error, reportAt, std::string(keyword) + " at index " + std::to_string(digits) +
                                       " does not fit in 64 bits");
    }
    v = (v << 4) | static_cast<std::uint64_t>(HexValue(text[digits + i]));
  }
  next = digits + n;
  // The digit run stops at the first non-hex character, so "12G4" has to be refused here;
  // otherwise it would read as 0x12. The value output is set only after this check.
  if (next < text.size() && text[next] != u'&') {
    return Fail(error, reportAt, "unexpected " + Describe(text[next]) + " at index " + std::to_string(next) +
                                     " after the " + keyword + " digits (bad hex digit or missing '&')");
  }
  value = v;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Text conversion
// ---------------------------------------------------------------------------

std::u16string ToUtf16(std::string_view utf8) {
  // The handler throws instead of returning a replacement character, so malformed input never
  // turns into altered text.
  return Utf16Of(utf8, [](std::size_t at, const char* what) -> char32_t {
    throw std::invalid_argument("malformed UTF-8 at byte " + std::to_string(at) + ": " + what);
  });
}

std::string ToUtf8(std::u16string_view utf16) {
  return Utf8Of(utf16, [](std::size_t at, const char* what) -> char32_t {
    throw std::invalid_argument(std::string(what) + " at index " + std::to_string(at));
  });
}

// Returns a view into the caller's memory, valid only as long as that memory is. Null gives an
// empty view, so callers that must tell null from empty have to test before calling.
std::u16string_view ViewOf(const CHAR16* text) {
  if (text == nullptr) return {};
  const std::size_t length = BoundedLength(text, MAX_STRING_LENGTH);
  // Reaching the limit means that no terminator was found in the permitted range, so the longest
  // accepted text is one unit shorter than MAX_STRING_LENGTH.
  if (length == MAX_STRING_LENGTH) {
    throw std::invalid_argument("text is not NUL-terminated within " + std::to_string(MAX_STRING_LENGTH) +
                                " code units");
  }
  return std::u16string_view(text, length);
}

// ---------------------------------------------------------------------------
// Building
// ---------------------------------------------------------------------------

std::u16string BytesToHex(std::span<const std::uint8_t> bytes) {
  std::u16string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) AppendHexByte(out, b);
  return out;
}

std::u16string ValueToHex(std::span<const std::uint8_t> field) {
  std::u16string out;
  out.reserve(field.size() * 2);
  // Walks the field from its last byte to its first, because the field is a little-endian number
  // and the text reads highest digit first: 34 12 becomes "1234". ParseBlockElements reverses
  // this.
  for (std::size_t i = field.size(); i > 0; --i) AppendHexByte(out, field[i - 1]);
  return out;
}

std::u16string GuidToHex(const EFI_GUID& guid) {
  // The GUID is taken as its 16 raw bytes, so its integer fields appear in stored byte order and
  // not as in the usual dashed notation. ParseConfigHdr copies them back the same way.
  std::uint8_t bytes[sizeof(EFI_GUID)];
  std::memcpy(bytes, &guid, sizeof bytes);
  return BytesToHex(bytes);
}

std::u16string NameToHex(std::u16string_view name) {
  std::u16string out;
  out.reserve(name.size() * 4);
  for (char16_t c : name) {
    // Splitting by value and not by memory makes the result independent of host byte order: 'A'
    // becomes "0041".
    AppendHexByte(out, static_cast<std::uint8_t>(c >> 8));
    AppendHexByte(out, static_cast<std::uint8_t>(c & 0xFF));
  }
  return out;
}

// The device path bytes are written without a structure check; a caller that needs a complete path
// can test it with IsWellFormedDevicePath first.
std::u16string MakeConfigHdr(const EFI_GUID& guid, std::u16string_view name,
                             std::span<const std::uint8_t> devicePath) {
  std::u16string out = u"GUID=";
  out += GuidToHex(guid);
  out += u"&NAME=";
  out += NameToHex(name);
  out += u"&PATH=";
  out += BytesToHex(devicePath);
  return out;
}

std::u16string MakeBlockRequest(std::u16string_view configHdr, std::span<const BlockRange> ranges) {
  std::u16string out(configHdr);
  for (const BlockRange& r : ranges) {
    // A zero width is refused here because ParseBlockElements would reject the finished string.
    if (r.width == 0) throw std::invalid_argument("block range at offset " + std::to_string(r.offset) + " has width 0");
    out += u"&OFFSET=";
    AppendNumber(out, r.offset, 4);
    out += u"&WIDTH=";
    AppendNumber(out, r.width, 4);
  }
  return out;
}

std::u16string MakeBlockResponseElement(std::uint64_t offset, std::span<const std::uint8_t> field) {
  // An empty field would produce WIDTH 0 and a VALUE without digits, both of which the parser
  // refuses.
  if (field.empty()) throw std::invalid_argument("response element at offset " + std::to_string(offset) + " is empty");
  std::u16string out = u"&OFFSET=";
  AppendNumber(out, offset, 4);
  out += u"&WIDTH=";
  AppendNumber(out, field.size(), 4);
  out += u"&VALUE=";
  out += ValueToHex(field);
  return out;
}

std::vector<std::uint8_t> DevicePathBytes(const EFI_DEVICE_PATH_PROTOCOL* path) {
  if (path == nullptr) throw std::invalid_argument("device path is null");
  constexpr std::size_t kLimit = 0x10000;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(path);
  std::size_t at = 0;
  // The path comes without a size, so its nodes are followed until the end node. The limit on
  // where a node may start stops the walk when no end node turns up.
  while (at < kLimit) {
    const std::uint8_t type = bytes[at];
    const std::uint8_t subType = bytes[at + 1];
    const std::size_t length = bytes[at + 2] | (static_cast<std::size_t>(bytes[at + 3]) << 8);
    // The length includes the 4-byte node header. A smaller one would make nodes overlap, and 0
    // would stop the walk from advancing.
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      throw std::invalid_argument("device path node at byte " + std::to_string(at) + " has length " +
                                  std::to_string(length) + " (less than 4)");
    }
    // The position moves past the node before the end test, so the returned copy includes the end
    // node.
    at += length;
    if (type == END_DEVICE_PATH_TYPE && subType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return std::vector<std::uint8_t>(bytes, bytes + at);
    }
  }
  throw std::invalid_argument("device path has no end node within 64 KiB");
}

bool IsWellFormedDevicePath(std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  while (at + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= bytes.size()) {
    const std::size_t length = bytes[at + 2] | (static_cast<std::size_t>(bytes[at + 3]) << 8);
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || length > bytes.size() - at) return false;
    if (bytes[at] == END_DEVICE_PATH_TYPE && bytes[at + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      // The end node has to be the last thing in the span, so trailing bytes make the path
      // malformed. An empty span never enters the loop and is malformed too.
      return length == sizeof(EFI_DEVICE_PATH_PROTOCOL) && at + length == bytes.size();
    }
    at += length;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Parsing
// ---------------------------------------------------------------------------

std::optional<ConfigHeader> ParseConfigHdr(std::u16string_view text, ConfigParseError* error) {
  ConfigHeader header;
  // All header errors are reported at position 0, since the header is accepted or refused as a
  // whole; the exact index appears only in the message.
  auto reject = [&](std::string message) {
    Fail(error, 0, "bad ConfigHdr: " + std::move(message));
    return std::nullopt;
  };
  if (!StartsWithAt(text, 0, u"GUID=")) return reject("does not start with \"GUID=\"");
  std::size_t at = 5;
  const std::size_t guidDigits = HexRunLength(text, at);
  if (guidDigits != 32) {
    return reject("GUID has " + std::to_string(guidDigits) + " hex digits instead of 32");
  }
  std::uint8_t guidBytes[16];
  for (std::size_t i = 0; i < 16; ++i) {
    // The run of exactly 32 digits was established above, so both digits of each pair exist and
    // HexValue cannot return -1 here.
    guidBytes[i] = static_cast<std::uint8_t>((HexValue(text[at + 2 * i]) << 4) | HexValue(text[at + 2 * i + 1]));
  }
  std::memcpy(&header.guid, guidBytes, sizeof guidBytes);
  at += 32;
  if (!StartsWithAt(text, at, u"&NAME=")) {
    return reject("\"&NAME=\" expected at index " + std::to_string(at));
  }
  at += 6;
  const std::size_t nameDigits = HexRunLength(text, at);
  // One character takes four digits. An empty NAME passes, as 0 is a multiple of 4.
  if (nameDigits % 4 != 0) {
    return reject("NAME has " + std::to_string(nameDigits) + " hex digits, not a multiple of 4");
  }
  for (std::size_t i = 0; i < nameDigits; i += 4) {
    char16_t c = 0;
    for (std::size_t k = 0; k < 4; ++k) c = static_cast<char16_t>((c << 4) | HexValue(text[at + i + k]));
    header.name.push_back(c);
  }
  at += nameDigits;
  if (!StartsWithAt(text, at, u"&PATH=")) {
    return reject("\"&PATH=\" expected at index " + std::to_string(at));
  }
  at += 6;
  const std::size_t pathDigits = HexRunLength(text, at);
  // Only whole bytes are required here. An empty PATH, or bytes that form no device path, still
  // parse.
  if (pathDigits % 2 != 0) {
    return reject("PATH has an odd number of hex digits (" + std::to_string(pathDigits) + ")");
  }
  for (std::size_t i = 0; i < pathDigits; i += 2) {
    header.devicePath.push_back(static_cast<std::uint8_t>((HexValue(text[at + i]) << 4) | HexValue(text[at + i + 1])));
  }
  at += pathDigits;
  if (at < text.size() && text[at] != u'&') {
    return reject("unexpected " + Describe(text[at]) + " at index " + std::to_string(at) +
                  " after the PATH digits (bad hex digit or missing '&')");
  }
  // Points at the '&' that begins the first element or at the end of the text, which is where
  // ParseBlockElements expects to start.
  header.end = at;
  return header;
}

std::optional<std::vector<ConfigElement>> ParseBlockElements(std::u16string_view text, std::size_t from,
                                                             ElementKind kind, ConfigParseError* error) {
  std::vector<ConfigElement> elements;
  std::size_t at = from;
  // Starting at the end of the text skips the loop and returns an empty list, which is a success
  // and distinct from nullopt.
  while (at < text.size()) {
    ConfigElement e;
    e.begin = at;
    if (text[at] != u'&') {
      Fail(error, at, "unexpected " + Describe(text[at]) + " at index " + std::to_string(at) + " (expected '&')");
      return std::nullopt;
    }
    if (!StartsWithAt(text, at, u"&OFFSET=")) {
      // In a request, a VALUE behind WIDTH is not consumed with its element, so it turns up here
      // at the start of the next one and gets its own message.
      if (kind == ElementKind::kRequest && StartsWithAt(text, at, u"&VALUE=")) {
        Fail(error, at, "VALUE at index " + std::to_string(at) + " is not allowed in a request");
      } else {
        Fail(error, at, "\"&OFFSET=\" expected at index " + std::to_string(at));
      }
      return std::nullopt;
    }
    std::size_t next = 0;
    // The 8 is the length of "&OFFSET=", and the 7 used further down is that of "&WIDTH=" and
    // "&VALUE=". Errors are reported at the element's start, so a caller's progress points to a
    // whole element.
    if (!ReadNumber(text, at + 8, "OFFSET", e.begin, e.offset, next, error)) return std::nullopt;
    if (!StartsWithAt(text, next, u"&WIDTH=")) {
      Fail(error, e.begin, "\"&WIDTH=\" missing after OFFSET at index " + std::to_string(next));
      return std::nullopt;
    }
    if (!ReadNumber(text, next + 7, "WIDTH", e.begin, e.width, next, error)) return std::nullopt;
    if (e.width == 0) {
      Fail(error, e.begin, "WIDTH of the element at index " + std::to_string(e.begin) + " is 0");
      return std::nullopt;
    }
    if (kind == ElementKind::kResponse) {
      if (!StartsWithAt(text, next, u"&VALUE=")) {
        Fail(error, e.begin, "\"&VALUE=\" missing after WIDTH at index " + std::to_string(next));
        return std::nullopt;
      }
      const std::size_t digits = next + 7;
      const std::size_t n = HexRunLength(text, digits);
      if (n == 0) {
        Fail(error, e.begin, "VALUE has no hex digits at index " + std::to_string(digits));
        return std::nullopt;
      }
      next = digits + n;
      if (next < text.size() && text[next] != u'&') {
        Fail(error, e.begin, "unexpected " + Describe(text[next]) + " at index " + std::to_string(next) +
                                 " after the VALUE digits (bad hex digit or missing '&')");
        return std::nullopt;
      }
      // Leading zeros carry no value and must not count against the width: VALUE=0005 fits WIDTH
      // 1.
      std::size_t first = digits;  // first significant digit
      while (first < next && text[first] == u'0') ++first;
      const std::size_t significant = next - first;
      // An odd digit count rounds up to a whole byte, so 3 digits need 2 bytes. A VALUE of only
      // zeros has 0 significant digits and leaves the value empty.
      if ((significant + 1) / 2 > e.width) {
        Fail(error, e.begin, "VALUE at index " + std::to_string(digits) + " has " + std::to_string(significant) +
                                 " significant digits, more than WIDTH " + std::to_string(e.width) + " holds");
        return std::nullopt;
      }
      // Pairs of digits from the end: the last pair is the byte at OFFSET.
      for (std::size_t end = next; end > first;) {
        const std::size_t lo = end - 1;
        int byte = HexValue(text[lo]);
        // The highest digit may stand alone and then forms a byte by itself. "123" gives 23 first
        // and then 01.
        if (lo > first) byte |= HexValue(text[lo - 1]) << 4;
        e.value.push_back(static_cast<std::uint8_t>(byte));
        end = lo > first ? lo - 1 : first;
      }
    }
    e.end = next;
    // Elements stay in text order, and duplicates or overlaps are kept for the caller to handle.
    elements.push_back(std::move(e));
    at = next;
  }
  return elements;
}

std::vector<std::size_t> SplitMultiConfig(std::u16string_view text) {
  // Index 0 is listed without looking at the text, so there is at least one part even for an empty
  // string. Whether a part really starts with "GUID=" is left to the caller.
  std::vector<std::size_t> starts{0};
  for (std::size_t at = text.find(u"&GUID="); at != std::u16string_view::npos; at = text.find(u"&GUID=", at + 1)) {
    // Stores the index behind the '&', so that a part begins with "GUID=" itself.
    starts.push_back(at + 1);
  }
  return starts;
}

}  // namespace sim
