// Reading, changing and re-encoding one HII string package.

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "ifr/Text.h"
#include "sim/HiiString.h"

namespace sim {
namespace {

// Offsets inside the string package header.
constexpr std::size_t kHdrSizeOffset = 4;
constexpr std::size_t kStringInfoOffsetOffset = 8;
// LanguageName is the 16-bit string id of the name of the language; the language code itself
// starts right at the end of the fixed header.
constexpr std::size_t kLanguageNameOffset = 44;
constexpr std::size_t kLanguageOffset = kStringPackageFixedHeaderSize;
// String ids are 16 bits wide and start at 1, with 0 naming no string, so a package holds at most
// 65535 entries.
constexpr std::uint32_t kHighestId = 0xFFFF;

// These helpers use memcpy because fields in a package can stand at odd addresses. They take the
// byte order of the host, which must be little-endian to match the package format.
std::uint16_t Read16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::uint32_t Read32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void Write16(std::uint8_t* p, std::uint16_t v) { std::memcpy(p, &v, sizeof v); }
void Write32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, sizeof v); }

using ifr::Hex;

// Names the blocks that are well-formed but carry something this class does not store. A nullptr
// means either a supported block or an unknown one; the switch in Parse() tells those apart.
const char* UnsupportedBlockName(std::uint8_t type) {
  switch (type) {
    case EFI_HII_SIBT_STRING_SCSU:
    case EFI_HII_SIBT_STRINGS_SCSU:
      return "SCSU-compressed text";
    case EFI_HII_SIBT_STRING_SCSU_FONT:
    case EFI_HII_SIBT_STRINGS_SCSU_FONT:
      return "SCSU-compressed text with a font";
    case EFI_HII_SIBT_STRING_UCS2_FONT:
    case EFI_HII_SIBT_STRINGS_UCS2_FONT:
      return "text with a font";
    case EFI_HII_SIBT_EXT1:
    case EFI_HII_SIBT_EXT2:
    case EFI_HII_SIBT_EXT4:
      return "extended block (font records)";
    default:
      return nullptr;
  }
}

// Reads the NUL-terminated UCS-2 text at `offset`; returns the offset
// behind the NUL, or 0 when the NUL is missing before `end`.
std::size_t ReadText(const std::uint8_t* bytes, std::size_t offset, std::size_t end, std::u16string* text) {
  std::size_t stop = offset;
  // Text ends only at a whole zero unit. The bytes 00 01 are the character 0x0100, so testing
  // single bytes would cut the text short.
  while (stop + 2 <= end && (bytes[stop] != 0 || bytes[stop + 1] != 0)) {
    stop += 2;
  }
  if (stop + 2 > end) {
    return 0;
  }
  std::u16string out((stop - offset) / 2, u'\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char16_t>(Read16(bytes + offset + 2 * i));
  }
  *text = std::move(out);
  // An empty text returns offset + 2, so a success is never 0 and 0 can stand for failure. The
  // bytes 41 00 00 00 at offset 0x10 give \"A\" and return 0x14.
  return stop + 2;
}

}  // namespace

// Folds only A to Z, so the result does not depend on the locale. There is no prefix match: \"en\"
// and \"en-US\" are different languages.
bool SameLanguage(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) {
      return false;
    }
  }
  return true;
}

EFI_STATUS StringPackage::Parse(const std::uint8_t* bytes, std::size_t length, StringPackage* out,
                                std::string* error) {
  auto fail = [error](EFI_STATUS status, std::string message) {
    *error = std::move(message);
    return status;
  };
  // The extra byte is the NUL of the language code. Passing this check also makes the fixed header
  // fields below readable.
  if (length < kLanguageOffset + 1) {
    return fail(EFI_INVALID_PARAMETER, "string package of " + std::to_string(length) +
                                           " bytes is shorter than the smallest string package header (" +
                                           std::to_string(kLanguageOffset + 1) + " bytes)");
  }
  const std::uint32_t hdrSize = Read32(bytes + kHdrSizeOffset);
  const std::uint32_t infoOffset = Read32(bytes + kStringInfoOffsetOffset);
  if (hdrSize < kLanguageOffset + 1 || hdrSize > length) {
    return fail(EFI_INVALID_PARAMETER, "HdrSize " + Hex(hdrSize) + " is outside " + Hex(kLanguageOffset + 1) +
                                           ".." + Hex(length) + " (package length)");
  }
  // The blocks may start behind the header but not inside it, and at least one byte must be left
  // for them.
  if (infoOffset < hdrSize || infoOffset >= length) {
    return fail(EFI_INVALID_PARAMETER, "StringInfoOffset " + Hex(infoOffset) + " is not between HdrSize " +
                                           Hex(hdrSize) + " and the package end " + Hex(length));
  }
  std::string language;
  std::size_t p = kLanguageOffset;
  for (; p < hdrSize && bytes[p] != 0; ++p) {
    const std::uint8_t c = bytes[p];
    if (c <= 0x20 || c >= 0x7F) {
      return fail(EFI_INVALID_PARAMETER,
                  "language code has the byte " + Hex(c) + " at offset " + Hex(p) + "; only printable ASCII is allowed");
    }
    language.push_back(static_cast<char>(c));
  }
  if (p == hdrSize) {
    return fail(EFI_INVALID_PARAMETER, "language code is not NUL-terminated inside the header (HdrSize " +
                                           Hex(hdrSize) + ")");
  }
  if (language.empty()) {
    return fail(EFI_INVALID_PARAMETER, "language code is empty");
  }

  std::vector<std::optional<std::u16string>> strings;
  std::size_t offset = infoOffset;
  bool ended = false;
  // Every block gives the next ids; `strings.size()` is the last id so far.
  auto room = [&strings](std::uint32_t count) { return strings.size() + count <= kHighestId; };
  while (offset < length) {
    const std::size_t blockOffset = offset;
    const std::uint8_t type = bytes[offset];
    // Named only when something is wrong: packages hold thousands of blocks.
    auto where = [type, blockOffset]() { return "string block " + Hex(type) + " at offset " + Hex(blockOffset); };
    // The size includes the type byte, so a block with a 16-bit operand asks for 3.
    auto needs = [&](std::size_t size) { return blockOffset + size <= length; };
    if (type == EFI_HII_SIBT_END) {
      offset += 1;
      ended = true;
      break;
    }
    if (const char* name = UnsupportedBlockName(type)) {
      return fail(EFI_UNSUPPORTED, where() + " holds " + name + ", which this database does not keep");
    }
    switch (type) {
      case EFI_HII_SIBT_STRING_UCS2: {
        std::u16string text;
        std::size_t next = ReadText(bytes, offset + 1, length, &text);
        if (next == 0) {
          return fail(EFI_INVALID_PARAMETER, where() + ": text has no NUL before the end of the package");
        }
        if (!room(1)) {
          return fail(EFI_INVALID_PARAMETER, where() + ": string id would exceed 0xFFFF");
        }
        strings.emplace_back(std::move(text));
        offset = next;
        break;
      }
      case EFI_HII_SIBT_STRINGS_UCS2: {
        if (!needs(3)) {
          return fail(EFI_INVALID_PARAMETER, where() + " runs past the end of the package");
        }
        const std::uint16_t count = Read16(bytes + offset + 1);
        // The whole count is checked before any text is read, so the loop below cannot push ids
        // past the limit.
        if (!room(count)) {
          return fail(EFI_INVALID_PARAMETER, where() + ": string ids would exceed 0xFFFF");
        }
        offset += 3;
        for (std::uint16_t i = 0; i < count; ++i) {
          std::u16string text;
          std::size_t next = ReadText(bytes, offset, length, &text);
          if (next == 0) {
            return fail(EFI_INVALID_PARAMETER, where() + ": text " + std::to_string(i + 1) + " of " +
                                                   std::to_string(count) + " has no NUL before the end of the package");
          }
          strings.emplace_back(std::move(text));
          offset = next;
        }
        break;
      }
      case EFI_HII_SIBT_DUPLICATE: {
        if (!needs(3)) {
          return fail(EFI_INVALID_PARAMETER, where() + " runs past the end of the package");
        }
        const std::uint16_t source = Read16(bytes + offset + 1);
        // Only an earlier id with text can be duplicated; a skipped id, the block's own id and
        // later ones are refused. With three strings so far, the valid sources lie in 1..3.
        if (source == 0 || source > strings.size() || !strings[source - 1].has_value()) {
          return fail(EFI_INVALID_PARAMETER,
                      where() + " duplicates string " + Hex(source) + ", which has no text before this block");
        }
        if (!room(1)) {
          return fail(EFI_INVALID_PARAMETER, where() + ": string id would exceed 0xFFFF");
        }
        std::optional<std::u16string> copy = strings[source - 1];
        // The duplicate becomes an independent text, so a later Put() on either id leaves the
        // other alone. Encode() writes it out in full.
        strings.push_back(std::move(copy));
        offset += 3;
        break;
      }
      case EFI_HII_SIBT_SKIP2:
      case EFI_HII_SIBT_SKIP1: {
        const std::size_t size = type == EFI_HII_SIBT_SKIP2 ? 3 : 2;
        if (!needs(size)) {
          return fail(EFI_INVALID_PARAMETER, where() + " runs past the end of the package");
        }
        const std::uint32_t count = type == EFI_HII_SIBT_SKIP2 ? Read16(bytes + offset + 1) : bytes[offset + 1];
        if (!room(count)) {
          return fail(EFI_INVALID_PARAMETER,
                      where() + ": skipping " + std::to_string(count) + " ids would pass string id 0xFFFF");
        }
        // Skipped ids become entries without text, which keeps index = id - 1 true. After 10
        // entries, a skip of 5 makes the next text id 16.
        strings.resize(strings.size() + count);
        offset += size;
        break;
      }
      default:
        return fail(EFI_INVALID_PARAMETER, where() + " has an unknown block type");
    }
  }
  if (!ended) {
    return fail(EFI_INVALID_PARAMETER, "string blocks reach the end of the package without an END block");
  }
  if (offset != length) {
    return fail(EFI_INVALID_PARAMETER, std::to_string(length - offset) + " bytes follow the END block at offset " +
                                           Hex(offset - 1));
  }

  StringPackage result;
  // Everything in front of the first block is kept, including any bytes between the header and
  // StringInfoOffset, so a re-encoded package has the same header apart from its length.
  result.header_.assign(bytes, bytes + infoOffset);
  result.language_ = std::move(language);
  result.languageName_ = Read16(bytes + kLanguageNameOffset);
  result.strings_ = std::move(strings);
  // The registered bytes are kept beside the decoded strings. They may use block types that
  // Encode() does not write, and offsets_ is not filled here, so they cannot be patched in place.
  result.bytes_.assign(bytes, bytes + length);
  *out = std::move(result);
  return EFI_SUCCESS;
}

// Makes a package without strings. The language should be non-empty printable ASCII, as Parse()
// demands, since it is not checked here. The length bytes stay 0 until Bytes() encodes the
// package, which stale_ requests.
StringPackage StringPackage::Create(std::string_view language, EFI_STRING_ID languageName) {
  StringPackage result;
  const std::size_t headerSize = kLanguageOffset + language.size() + 1;
  result.header_.assign(headerSize, 0);
  result.header_[3] = EFI_HII_PACKAGE_STRINGS;
  Write32(result.header_.data() + kHdrSizeOffset, static_cast<std::uint32_t>(headerSize));
  Write32(result.header_.data() + kStringInfoOffsetOffset, static_cast<std::uint32_t>(headerSize));
  Write16(result.header_.data() + kLanguageNameOffset, languageName);
  std::copy(language.begin(), language.end(), result.header_.begin() + kLanguageOffset);
  result.language_ = std::string(language);
  result.languageName_ = languageName;
  result.modified_ = true;
  result.stale_ = true;
  return result;
}

// Gives nullptr for id 0, for an id past the end and for a skipped id. The pointer refers into
// strings_, so it must not be kept across a Put().
const std::u16string* StringPackage::Find(EFI_STRING_ID id) const {
  if (id == 0 || id > strings_.size() || !strings_[id - 1].has_value()) {
    return nullptr;
  }
  return &*strings_[id - 1];
}

void StringPackage::Put(EFI_STRING_ID id, std::u16string text) {
  if (id == 0) {
    return;
  }
  if (id <= strings_.size() && strings_[id - 1].has_value()) {
    const std::u16string& old = *strings_[id - 1];
    if (sizeKnown_) {
      // Only the units count, as the type byte and the NUL stay. Going from 3 to 5 units adds 4
      // bytes.
      encodedSize_ = encodedSize_ - 2 * old.size() + 2 * text.size();
    }
    // Patching needs bytes_ in the form Encode() writes and offsets_ to match, which holds once
    // Bytes() has run after a change. The first change to a registered package therefore marks it
    // stale instead.
    if (modified_ && !stale_) {
      Patch(id, old, text);
    } else {
      stale_ = true;
    }
    // Has to follow Patch(), because old refers to this same entry.
    strings_[id - 1] = std::move(text);
    modified_ = true;
    return;
  }
  if (id > strings_.size()) {
    // Ids in between get no text: with 3 entries, putting id 6 leaves 4 and 5 empty, and Encode()
    // writes them as one skip of 2.
    strings_.resize(id);
  }
  strings_[id - 1] = std::move(text);
  modified_ = true;
  stale_ = true;
  // A new text can shorten or split a run of skipped ids, so the size is counted again rather than
  // adjusted.
  sizeKnown_ = false;
}

void StringPackage::Patch(EFI_STRING_ID id, const std::u16string& old, const std::u16string& text) {
  // The block is the type byte, the units and the NUL; only the units change.
  const std::size_t units = offsets_[id - 1] + 1;
  const auto at = bytes_.begin() + static_cast<std::ptrdiff_t>(units);
  // Bytes are added or removed at the end of the units, in front of the NUL, which moves along
  // with the later blocks.
  if (text.size() > old.size()) {
    bytes_.insert(at + static_cast<std::ptrdiff_t>(2 * old.size()), 2 * (text.size() - old.size()), 0);
  } else if (text.size() < old.size()) {
    bytes_.erase(at + static_cast<std::ptrdiff_t>(2 * text.size()), at + static_cast<std::ptrdiff_t>(2 * old.size()));
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    Write16(bytes_.data() + units + 2 * i, static_cast<std::uint16_t>(text[i]));
  }
  if (text.size() != old.size()) {
    const std::uint32_t delta =
        static_cast<std::uint32_t>(2 * text.size()) - static_cast<std::uint32_t>(2 * old.size());
    // Index id is the entry after the changed one. From 2 units to 1 the delta is 0xFFFFFFFE, and
    // 0x40 becomes 0x3E. Entries without text are shifted too, but their offsets are not used:
    // putting text there forces a full encode.
    for (std::size_t i = id; i < offsets_.size(); ++i) {
      offsets_[i] += delta;  // modulo 2^32: a shrinking text moves the later blocks down
    }
    const std::size_t size = bytes_.size();
    bytes_[0] = static_cast<std::uint8_t>(size & 0xFF);
    bytes_[1] = static_cast<std::uint8_t>((size >> 8) & 0xFF);
    bytes_[2] = static_cast<std::uint8_t>((size >> 16) & 0xFF);
  }
}

// Must count exactly what Encode() writes. \"Hi\", two skipped ids and \"A\" take 7 + 3 + 5 bytes
// plus header and END. For an unmodified package this can differ from the registered length, as a
// one-byte skip is counted as a two-byte one.
std::size_t StringPackage::EncodedSize() const {
  if (sizeKnown_) {
    return encodedSize_;
  }
  std::size_t size = header_.size() + 1;  // header and END
  std::size_t i = 0;
  while (i < strings_.size()) {
    if (strings_[i].has_value()) {
      size += 1 + 2 * (strings_[i]->size() + 1);
      ++i;
      continue;
    }
    std::size_t run = 0;
    // The count in a skip block has 16 bits, so a run is cut at 0xFFFF, here and in Encode()
    // alike.
    while (i + run < strings_.size() && !strings_[i + run].has_value() && run < 0xFFFF) {
      ++run;
    }
    size += 3;
    i += run;
  }
  encodedSize_ = size;
  sizeKnown_ = true;
  return size;
}

// Writes each text as its own block and each gap as a two-byte skip, whatever blocks the package
// had at registration. If asked, it records where each text block's type byte lands; ids without
// text get 0.
std::vector<std::uint8_t> StringPackage::Encode(std::vector<std::uint32_t>* offsets) const {
  std::vector<std::uint8_t> out = header_;
  out.reserve(EncodedSize());
  if (offsets != nullptr) {
    offsets->assign(strings_.size(), 0);
  }
  auto put16 = [&out](std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  std::size_t i = 0;
  while (i < strings_.size()) {
    if (strings_[i].has_value()) {
      if (offsets != nullptr) {
        (*offsets)[i] = static_cast<std::uint32_t>(out.size());
      }
      out.push_back(EFI_HII_SIBT_STRING_UCS2);
      for (char16_t unit : *strings_[i]) {
        put16(static_cast<std::uint16_t>(unit));
      }
      put16(0);
      ++i;
      continue;
    }
    std::size_t run = 0;
    while (i + run < strings_.size() && !strings_[i + run].has_value() && run < 0xFFFF) {
      ++run;
    }
    out.push_back(EFI_HII_SIBT_SKIP2);
    put16(static_cast<std::uint16_t>(run));
    i += run;
  }
  out.push_back(EFI_HII_SIBT_END);
  // The 24-bit package length; the type byte stays as registered.
  const std::size_t size = out.size();
  out[0] = static_cast<std::uint8_t>(size & 0xFF);
  out[1] = static_cast<std::uint8_t>((size >> 8) & 0xFF);
  out[2] = static_cast<std::uint8_t>((size >> 16) & 0xFF);
  return out;
}

// Encodes only when a change could not be patched, so many changes in a row cost one encode.
// Afterwards offsets_ matches bytes_ and Put() can patch. The reference shows later changes, so
// copy the bytes to keep a snapshot.
const std::vector<std::uint8_t>& StringPackage::Bytes() const {
  if (stale_) {
    bytes_ = Encode(&offsets_);
    encodedSize_ = bytes_.size();
    sizeKnown_ = true;
    stale_ = false;
  }
  return bytes_;
}

}  // namespace sim
