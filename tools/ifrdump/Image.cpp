#include "Image.h"

#include <algorithm>

#include "ifr/Text.h"

namespace ifrdump {
namespace {

std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
std::uint16_t U16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

constexpr std::size_t kPeOffsetField = 0x3C;
constexpr std::size_t kCoffHeaderSize = 20;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::uint8_t kFormsPackage = 0x02;
constexpr std::uint8_t kStringPackage = 0x04;

// The package types of a well-formed array at `at`, or empty.
std::vector<std::uint8_t> PackageTypes(std::span<const std::uint8_t> data, std::size_t at) {
  if (data.size() - at < 8) return {};
  const std::uint32_t total = U32(data, at);
  if (total < 8 || total > data.size() - at) return {};
  std::vector<std::uint8_t> types;
  std::size_t p = at + 4;
  const std::size_t end = at + total;
  while (p < end) {
    if (end - p < 4) return {};
    const std::uint32_t length = data[p] | (data[p + 1] << 8) | (data[p + 2] << 16);
    const std::uint8_t type = data[p + 3];
    if (length <= 4 || length > end - p || (type != kFormsPackage && type != kStringPackage)) return {};
    types.push_back(type);
    p += length;
  }
  return types;
}

}  // namespace

bool LooksLikePeImage(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kPeOffsetField + 4 || bytes[0] != 'M' || bytes[1] != 'Z') return false;
  const std::uint32_t pe = U32(bytes, kPeOffsetField);
  return pe <= bytes.size() - 4 && bytes[pe] == 'P' && bytes[pe + 1] == 'E' && bytes[pe + 2] == 0 && bytes[pe + 3] == 0;
}

std::string ScanImage(std::span<const std::uint8_t> bytes, Image& image,
                      bool (*accept)(std::span<const std::uint8_t> candidate, std::size_t fileOffset)) {
  image = {};
  if (!LooksLikePeImage(bytes)) return "not a PE image (no 'MZ' header pointing at a 'PE\\0\\0' signature)";
  const std::size_t coff = U32(bytes, kPeOffsetField) + 4;
  if (bytes.size() < coff + kCoffHeaderSize) return "the COFF header is cut off at the end of the file";
  image.machine = U16(bytes, coff);
  const std::size_t sectionCount = U16(bytes, coff + 2);
  const std::size_t optionalSize = U16(bytes, coff + 16);
  const std::size_t optional = coff + kCoffHeaderSize;
  if (optionalSize < 2 || bytes.size() < optional + optionalSize) return "the optional header is cut off";
  const std::uint16_t magic = U16(bytes, optional);
  if (magic != 0x20B && magic != 0x10B)
    return "optional-header magic " + ifr::Hex(magic, 4) + " is neither PE32+ (0x020B) nor PE32 (0x010B)";
  image.pe32Plus = magic == 0x20B;
  const std::size_t table = optional + optionalSize;
  if ((bytes.size() - table) / kSectionHeaderSize < sectionCount)
    return "the section table (" + std::to_string(sectionCount) + " sections) is cut off";
  for (std::size_t i = 0; i < sectionCount; ++i) {
    const std::size_t h = table + i * kSectionHeaderSize;
    ImageSection s;
    for (std::size_t k = 0; k < 8 && bytes[h + k] != 0; ++k) s.name += static_cast<char>(bytes[h + k]);
    s.virtualSize = U32(bytes, h + 8);
    s.virtualAddress = U32(bytes, h + 12);
    const std::uint32_t rawSize = U32(bytes, h + 16);
    s.rawOffset = U32(bytes, h + 20);
    // File data beyond the end of the file (or of the section's memory
    // image) holds nothing the image carries.
    std::uint64_t used = rawSize;
    if (s.virtualSize != 0) used = std::min<std::uint64_t>(used, s.virtualSize);
    const std::uint64_t inFile = s.rawOffset < bytes.size() ? bytes.size() - s.rawOffset : 0;
    s.rawSize = static_cast<std::uint32_t>(std::min(used, inFile));
    image.sections.push_back(s);
  }
  for (const ImageSection& s : image.sections) {
    if (s.rawSize == 0) continue;
    const std::span<const std::uint8_t> data = bytes.subspan(s.rawOffset, s.rawSize);
    for (std::size_t at = 0; at + 8 <= data.size();) {
      std::vector<std::uint8_t> types = PackageTypes(data, at);
      if (!types.empty() && accept(data.subspan(at, U32(data, at)), s.rawOffset + at)) {
        ImageArray a;
        a.fileOffset = s.rawOffset + at;
        a.rva = static_cast<std::uint32_t>(s.virtualAddress + at);
        a.section = s.name;
        a.length = U32(data, at);
        a.types = std::move(types);
        at += a.length;
        image.arrays.push_back(std::move(a));
        continue;
      }
      ++at;
    }
  }
  return "";
}

}  // namespace ifrdump
