// PE images (any bytes) into the dump tool's image reader: the section
// table is read and every section searched for package arrays, each
// candidate checked by the IFR reader as the tool does. Afterwards: every
// array and the file data of every section lie inside the file, and nothing throws.
#include "FuzzSupport.h"
#include "Image.h"
#include "ifr/Reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)ifrdump::LooksLikePeImage(bytes);
  ifrdump::Image image;
  const std::string fault = ifrdump::ScanImage(bytes, image, [](std::span<const std::uint8_t> candidate, std::size_t) {
    ifr::ReadOptions any;
    any.lenient = true;
    return ifr::ReadPackageArray(candidate, any).ok();
  });
  if (!fault.empty()) return 0;
  for (const auto& section : image.sections) {
    // A section whose file data lies past the end uses no file bytes.
    if (section.rawSize != 0) {
      FUZZ_CHECK(section.rawOffset <= size);
      FUZZ_CHECK(section.rawSize <= size - section.rawOffset);
    }
  }
  for (const auto& array : image.arrays) {
    FUZZ_CHECK(array.fileOffset <= size);
    FUZZ_CHECK(array.length <= size - array.fileOffset);
    auto read = ifr::ReadPackageArray(bytes.subspan(array.fileOffset, array.length));
    (void)read.ok();
  }
  return 0;
}
