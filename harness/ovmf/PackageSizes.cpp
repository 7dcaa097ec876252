// Host tool: writes the PackageLength of each package list the driver
// registers, computed from the compiled package arrays of this build, as
// "<GUID> <size>" lines (the SIZES.TXT that the check application reads).
#include "PackageSizes.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ovmf_package_sizes OUTPUT_FILE\n");
    return 2;
  }
  std::string Error;
  const auto Text = ovmf::PackageSizesText(&Error);
  if (!Text) {
    std::fprintf(stderr, "ovmf-package-sizes: %s\n", Error.c_str());
    return 1;
  }
  std::FILE* Out = std::fopen(argv[1], "w");
  if (Out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool Written = std::fwrite(Text->data(), 1, Text->size(), Out) == Text->size();
  if (std::fclose(Out) != 0 || !Written) {
    std::perror(argv[1]);
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
