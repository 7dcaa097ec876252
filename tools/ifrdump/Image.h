// Package arrays inside a PE image: the length-prefixed arrays a driver
// image carries as constant data (a UINT32 total length, counting itself,
// then forms or string packages back to back), found by scanning the file
// data of every section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ifrdump {

struct ImageSection {
  std::string name;
  std::uint32_t virtualAddress = 0;
  std::uint32_t virtualSize = 0;
  std::uint32_t rawOffset = 0;  // in the file
  std::uint32_t rawSize = 0;    // file bytes used (within the file)
};

struct ImageArray {
  std::size_t fileOffset = 0;  // of the UINT32 length prefix
  std::uint32_t rva = 0;
  std::string section;
  std::uint32_t length = 0;         // the prefix: 4 + the packages
  std::vector<std::uint8_t> types;  // package types in order (0x02 forms, 0x04 strings)
};

struct Image {
  bool pe32Plus = false;  // PE32+ (optional-header magic 0x20B), else PE32 (0x10B)
  std::uint16_t machine = 0;
  std::vector<ImageSection> sections;
  std::vector<ImageArray> arrays;  // in file order
};

// True when the bytes start like a PE image ('MZ' and a 'PE\0\0' header
// inside the file).
bool LooksLikePeImage(std::span<const std::uint8_t> bytes);

// Reads the section table and scans every section's file data for package
// arrays. A candidate is a UINT32 total length of at least 8 that fits the
// section, followed by package headers (24-bit length above 4, type 0x02
// or 0x04) that fill it exactly and that `accept` (a full read of the
// candidate) takes; the scan resumes after an accepted array. Returns an
// empty string, or what is wrong with the image's headers.
std::string ScanImage(std::span<const std::uint8_t> bytes, Image& image,
                      bool (*accept)(std::span<const std::uint8_t> candidate, std::size_t fileOffset));

}  // namespace ifrdump
