// Host-side helpers for HII configuration strings: building ConfigHdr and
// block requests, parsing headers and OFFSET/WIDTH/VALUE elements, and
// converting between UTF-8 and UTF-16 text.
//
// Syntax handled here (all keywords upper-case and compared exactly, hex
// digits accepted in either case, always produced in lower case):
//
//   ConfigHdr     GUID=<32 hex>&NAME=<4 hex per character>&PATH=<2 hex per byte>
//   ConfigRequest ConfigHdr { &OFFSET=<hex>&WIDTH=<hex> }
//   ConfigResp    ConfigHdr { &OFFSET=<hex>&WIDTH=<hex>&VALUE=<hex> }
//   Multi...      several of the above joined by '&' ("...&GUID=...")
//
// GUID digits are the 16 bytes of the EFI_GUID structure in memory order,
// two digits per byte, high nibble first. NAME holds each UTF-16 code unit
// as four digits, most significant first. PATH holds the device-path bytes
// in memory order. OFFSET and WIDTH are plain hexadecimal numbers. VALUE is
// the field read as a little-endian number: its last two digits are the
// byte at OFFSET, the first two the byte at OFFSET + WIDTH - 1.
//
// Used by the simulated routing service, the simulated form browser and
// tests. Everything here is host code and may throw std::invalid_argument
// (bad caller input to a builder) or std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "efi/Uefi.h"

namespace sim {

// ---------------------------------------------------------------------------
// Text conversion
// ---------------------------------------------------------------------------

// The strict forms of Utf16Of and Utf8Of (sim/Text.h), for configuration
// strings, where malformed text is refused rather than repaired.
//
// UTF-8 to UTF-16 (characters beyond U+FFFF become surrogate pairs). Throws
// std::invalid_argument naming the byte offset of a malformed sequence
// (bad lead byte, truncated or overlong sequence, encoded surrogate, value
// above U+10FFFF).
std::u16string ToUtf16(std::string_view utf8);

// UTF-16 to UTF-8. Throws std::invalid_argument naming the index of an
// unpaired surrogate.
std::string ToUtf8(std::u16string_view utf16);

// The NUL-terminated firmware text at `text` (nullptr gives an empty view).
// Throws std::invalid_argument when no NUL occurs within MAX_STRING_LENGTH
// code units.
std::u16string_view ViewOf(const CHAR16* text);

// ---------------------------------------------------------------------------
// Building configuration strings
// ---------------------------------------------------------------------------

// Lower-case hex of bytes in memory order, two digits per byte ("PATH=").
std::u16string BytesToHex(std::span<const std::uint8_t> bytes);

// Lower-case hex of a field for "VALUE=": bytes printed from the last to the
// first (index 0 is the byte at OFFSET and becomes the last two digits).
std::u16string ValueToHex(std::span<const std::uint8_t> field);

// The 32 "GUID=" digits of `guid` (EFI_GUID memory order, lower case).
std::u16string GuidToHex(const EFI_GUID& guid);

// The "NAME=" digits of `name`: four lower-case digits per code unit.
std::u16string NameToHex(std::u16string_view name);

// "GUID=...&NAME=...&PATH=..." for a varstore. `devicePath` is the complete
// device path of the driver handle, end node included.
std::u16string MakeConfigHdr(const EFI_GUID& guid, std::u16string_view name,
                             std::span<const std::uint8_t> devicePath);

// One block of a varstore.
struct BlockRange {
  std::uint64_t offset = 0;
  std::uint64_t width = 0;
};

// `configHdr` followed by "&OFFSET=<o>&WIDTH=<w>" for every range, numbers
// in lower-case hex with at least four digits (as a form browser sends
// them). Throws std::invalid_argument for a range of width 0.
std::u16string MakeBlockRequest(std::u16string_view configHdr, std::span<const BlockRange> ranges);

// One response element "&OFFSET=<o>&WIDTH=<size of field>&VALUE=<ValueToHex>"
// for `field` stored at `offset`. Throws std::invalid_argument for an empty
// field.
std::u16string MakeBlockResponseElement(std::uint64_t offset, std::span<const std::uint8_t> field);

// The bytes of the device path at `path` up to and including its end node
// (Type 0x7F, SubType 0xFF). Throws std::invalid_argument for nullptr or a
// node shorter than 4 bytes; the walk gives up after 64 KiB.
std::vector<std::uint8_t> DevicePathBytes(const EFI_DEVICE_PATH_PROTOCOL* path);

// Whether `bytes` is exactly one well-formed device path: every node at
// least 4 bytes long and inside the buffer, and the last node an end node
// of length 4 (Type 0x7F, SubType 0xFF) with nothing behind it. Instance
// separators (SubType 0x01) are allowed inside.
bool IsWellFormedDevicePath(std::span<const std::uint8_t> bytes);

// ---------------------------------------------------------------------------
// Parsing configuration strings
// ---------------------------------------------------------------------------

// Why a configuration string was rejected. `position` is the index of the
// code unit a caller reports as progress: 0 for a bad ConfigHdr, the '&'
// that introduces an OFFSET element for a bad element (see
// ParseBlockElements). `message` names what is wrong.
struct ConfigParseError {
  std::size_t position = 0;
  std::string message;
};

struct ConfigHeader {
  EFI_GUID guid{};
  std::u16string name;
  std::vector<std::uint8_t> devicePath;  // decoded PATH bytes, not checked
  std::size_t end = 0;                   // index just after the PATH digits
};

// Parses the ConfigHdr at the start of `text`. The PATH digits must be
// followed by the end of `text` or by '&'. Rejected (position 0): a missing
// or misspelt keyword, a GUID that is not exactly 32 hex digits, a NAME
// digit count that is not a multiple of 4, an odd PATH digit count, or any
// other character where the next keyword, '&' or the end must be.
std::optional<ConfigHeader> ParseConfigHdr(std::u16string_view text, ConfigParseError* error = nullptr);

enum class ElementKind {
  kRequest,   // &OFFSET=&WIDTH= pairs
  kResponse,  // &OFFSET=&WIDTH=&VALUE= triples
};

struct ConfigElement {
  std::uint64_t offset = 0;
  std::uint64_t width = 0;  // never 0
  // Response only: the VALUE as a little-endian byte string, index 0 being
  // the byte at `offset`, without high zero bytes (so possibly shorter than
  // `width`, possibly empty for a value of 0). Bytes up to `width` that are
  // not present are zero.
  std::vector<std::uint8_t> value;
  std::size_t begin = 0;  // index of the '&' before OFFSET
  std::size_t end = 0;    // index just after the last digit of the element
};

// Parses the elements of `text` from index `from` to its end. Every element
// starts with '&'; anything else between `from` and the end is an error.
// The first malformed element stops the parse; the error's position is the
// '&' that introduces that element's OFFSET (for a stray '&...' that is not
// an OFFSET element, that '&'). Malformed: '&' not followed by "OFFSET=";
// OFFSET, WIDTH or VALUE without hex digits; a digit run followed by
// anything but '&' or the end (bad hex or a missing '&'); "&WIDTH=" missing
// after OFFSET; WIDTH 0; OFFSET or WIDTH above 64 bits; in a response
// "&VALUE=" missing after WIDTH or a VALUE with more significant digits
// than WIDTH bytes hold; in a request a VALUE element.
std::optional<std::vector<ConfigElement>> ParseBlockElements(std::u16string_view text, std::size_t from,
                                                             ElementKind kind,
                                                             ConfigParseError* error = nullptr);

// Splits a multi-config string at each "&GUID=": returns the start index of
// every sub-string (the first is always 0); sub-string i runs up to the '&'
// before start i+1 or to the end of `text`.
std::vector<std::size_t> SplitMultiConfig(std::u16string_view text);

}  // namespace sim
