// String package reader: the header fields, the ASCII language code and
// the UCS-2 string, skip and end blocks.
#include <cstring>

#include "efi/Hii.h"
#include "ifr/Reader.h"
#include "ifr/Text.h"

namespace ifr {
namespace {

// Gives the label that the unsupported-block error prints beside the type number. END, UCS-2
// string, skip1 and skip2 have no case here because the block loop handles them before it can
// reach that error.
const char* BlockName(std::uint8_t type) {
  switch (type) {
    case EFI_HII_SIBT_STRING_SCSU: return "SCSU string";
    case EFI_HII_SIBT_STRING_SCSU_FONT: return "SCSU string with font";
    case EFI_HII_SIBT_STRINGS_SCSU: return "SCSU strings";
    case EFI_HII_SIBT_STRINGS_SCSU_FONT: return "SCSU strings with font";
    case EFI_HII_SIBT_STRING_UCS2_FONT: return "UCS-2 string with font";
    case EFI_HII_SIBT_STRINGS_UCS2: return "UCS-2 strings";
    case EFI_HII_SIBT_STRINGS_UCS2_FONT: return "UCS-2 strings with font";
    case EFI_HII_SIBT_DUPLICATE: return "duplicate";
    case EFI_HII_SIBT_EXT1:
    case EFI_HII_SIBT_EXT2:
    case EFI_HII_SIBT_EXT4: return "extended";
    case EFI_HII_SIBT_FONT: return "font";
    default: return "unknown";
  }
}

}  // namespace

// Checks and copies the fixed header and the language code first, then walks the blocks from
// StringInfoOffset up to END. Blocks carry no id of their own: an id follows from the strings and
// skips before it, so a block that cannot be decoded ends the read instead of being stepped over.
// On a fault the partly filled package is dropped and just the Error is returned.
Result<StringPackage> ReadStringPackage(std::span<const std::uint8_t> bytes, const ReadOptions& options) {
  const std::size_t base = options.baseOffset;
  auto fail = [base](std::size_t local, std::string message) { return Error{base + local, std::move(message)}; };
  // Joins two bytes, low byte first, so a string may start at an odd offset. There is no bounds
  // check: the caller must know that at + 1 lies inside the package.
  auto u16 = [&bytes](std::size_t at) { return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8)); };

  if (bytes.size() < sizeof(EFI_HII_PACKAGE_HEADER)) {
    return fail(0, "string package needs a 4-byte package header, only " + std::to_string(bytes.size()) +
                       " byte(s) given");
  }
  EFI_HII_PACKAGE_HEADER ph;
  std::memcpy(&ph, bytes.data(), sizeof ph);
  if (ph.Type != EFI_HII_PACKAGE_STRINGS) {
    return fail(0, "package type " + Hex(ph.Type, 2) + " is not a string package (0x04)");
  }
  if (ph.Length != bytes.size()) {
    return fail(0, "package header length " + Hex(ph.Length) + " does not match the " + Hex(bytes.size()) +
                       " bytes of the package");
  }
  constexpr std::size_t kLanguage = offsetof(EFI_HII_STRING_PACKAGE_HDR, Language);
  // Must come before the fixed fields are read, since a package of just 4 bytes passes the length
  // match above. The extra byte is room for at least the NUL of the language code.
  if (bytes.size() < kLanguage + 1) {
    return fail(0, "string package of length " + Hex(bytes.size()) + " is too short for its " +
                       std::to_string(kLanguage) + "-byte header and a language code");
  }

  StringPackage pkg;
  pkg.offset = base;
  pkg.length = bytes.size();
  std::memcpy(&pkg.hdrSize, bytes.data() + offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize), 4);
  std::memcpy(&pkg.stringInfoOffset, bytes.data() + offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset), 4);
  for (std::size_t i = 0; i < pkg.languageWindow.size(); ++i) {
    pkg.languageWindow[i] = u16(offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageWindow) + 2 * i);
  }
  pkg.languageName = u16(offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName));

  if (pkg.hdrSize < kLanguage + 1 || pkg.hdrSize > bytes.size()) {
    return fail(offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize),
                "HdrSize " + Hex(pkg.hdrSize) + " must lie between " + Hex(kLanguage + 1) +
                    " (fixed header and a language code) and the package length " + Hex(bytes.size()));
  }
  // An offset equal to the package length passes here; the block loop then reports the absent END
  // block.
  if (pkg.stringInfoOffset < pkg.hdrSize || pkg.stringInfoOffset > bytes.size()) {
    return fail(offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset),
                "StringInfoOffset " + Hex(pkg.stringInfoOffset) + " must lie between HdrSize " + Hex(pkg.hdrSize) +
                    " and the package length " + Hex(bytes.size()));
  }
  bool terminated = false;
  // Stops at the first NUL; bytes between it and HdrSize are not examined.
  for (std::size_t i = kLanguage; i < pkg.hdrSize; ++i) {
    if (bytes[i] == 0) {
      terminated = true;
      break;
    }
    if (bytes[i] < 0x20 || bytes[i] >= 0x7F) return fail(i, "language code byte " + Hex(bytes[i], 2) + " is not ASCII");
    pkg.language += static_cast<char>(bytes[i]);
  }
  if (!terminated) return fail(kLanguage, "language code is not NUL-terminated within HdrSize " + Hex(pkg.hdrSize));
  if (pkg.language.empty()) return fail(kLanguage, "language code is empty");

  std::uint32_t id = 1;  // next string id
  std::size_t pos = pkg.stringInfoOffset;
  // Checks the range but does not move id; the caller does that once the block is decoded. The
  // limit is 0x10000 because id is the next free one: at id 0xFFFF one more string gives exactly
  // 0x10000 and is accepted, and the string after it fails.
  auto advance = [&](std::size_t at, std::uint32_t count) -> std::optional<Error> {
    if (id + count > 0x10000) {
      return fail(at, "string ids pass 0xFFFF (id " + Hex(id) + " + " + std::to_string(count) + ")");
    }
    return std::nullopt;
  };
  while (true) {
    if (pos >= bytes.size()) {
      return fail(pos, "string blocks reach the package end at " + Hex(base + bytes.size(), 4) +
                           " without an END block");
    }
    const std::uint8_t type = bytes[pos];
    if (type == EFI_HII_SIBT_END) {
      ++pos;
      break;
    }
    if (type == EFI_HII_SIBT_STRING_UCS2) {
      if (auto e = advance(pos, 1)) return *e;
      std::u16string text;
      std::size_t p = pos + 1;
      bool done = false;
      // Both bytes of a unit must lie inside the package, so a lone last byte is not read and the
      // string counts as unterminated.
      while (p + 1 < bytes.size()) {
        const char16_t c = u16(p);
        p += 2;
        if (c == 0) {
          done = true;
          break;
        }
        text += c;
      }
      if (!done) {
        return fail(pos, "UCS-2 string block of id " + Hex(id) + " is not NUL-terminated before the package end");
      }
      // Ids only grow, so emplace cannot meet an existing key, and the check above keeps id within
      // 16 bits.
      pkg.strings.emplace(static_cast<std::uint16_t>(id), std::move(text));
      ++id;
      pos = p;
      continue;
    }
    if (type == EFI_HII_SIBT_SKIP2 || type == EFI_HII_SIBT_SKIP1) {
      const std::size_t size = type == EFI_HII_SIBT_SKIP2 ? 3 : 2;
      // pos is below the package size here, so the subtraction cannot wrap.
      if (bytes.size() - pos < size) {
        return fail(pos, std::string(type == EFI_HII_SIBT_SKIP2 ? "skip2" : "skip1") + " block is cut off by the package end");
      }
      const std::uint32_t count = type == EFI_HII_SIBT_SKIP2 ? u16(pos + 1) : bytes[pos + 1];
      if (auto e = advance(pos, count)) return *e;
      // With id 3 and a count of 5, ids 3 to 7 are recorded and the next string gets id 8. A count
      // of 0 records nothing and leaves id alone.
      for (std::uint32_t i = 0; i < count; ++i) pkg.skipped.push_back(static_cast<std::uint16_t>(id + i));
      id += count;
      pos += size;
      continue;
    }
    return fail(pos, "string block type " + Hex(type, 2) + " (" + BlockName(type) +
                         ") is not supported; only UCS-2 string (0x14), skip2 (0x21), skip1 (0x22) and END (0x00)");
  }
  if (pos != bytes.size()) {
    return fail(pos, std::to_string(bytes.size() - pos) + " byte(s) follow the END block before the package end");
  }
  // id is one past the last id reached, so a package with just an END block gives 0, and a full
  // one (id 0x10000) gives 0xFFFF.
  pkg.lastId = static_cast<std::uint16_t>(id - 1);
  return pkg;
}

}  // namespace ifr
