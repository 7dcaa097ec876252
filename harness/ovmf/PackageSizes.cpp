// Host tool: prints the PackageLength of each package list the driver
// registers, computed from the compiled package arrays of this build, as
// "<GUID> <size>" lines (the SIZES.TXT that the check application reads).
//
// A form set's list is the 20-byte header, the string packages, the form
// set's forms package and the 4-byte END package; the strings-only list
// has no forms package.
#include <cstdint>
#include <cstdio>

#include "forms/FormPackages.h"

namespace {

void PrintGuid(std::FILE* Out, const EFI_GUID& G) {
  std::fprintf(Out, "%08X-%04X-%04X-%02X%02X-", G.Data1, G.Data2, G.Data3, G.Data4[0], G.Data4[1]);
  for (int I = 2; I < 8; ++I) std::fprintf(Out, "%02X", G.Data4[I]);
}

constexpr std::uint32_t kListHeader = 20;
constexpr std::uint32_t kEndPackage = 4;
constexpr std::uint32_t kPrefix = 4;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ovmf_package_sizes OUTPUT_FILE\n");
    return 2;
  }
  const std::uint32_t Strings = PackageArrayLength(SetupStringPackages);
  if (Strings < kPrefix) {
    std::fprintf(stderr, "ovmf-package-sizes: SetupStringPackages has a length prefix of %u\n", Strings);
    return 1;
  }
  std::FILE* Out = std::fopen(argv[1], "w");
  if (Out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(Out, "# PackageLength of every package list, as registered (no device-path package)\n");
  for (const auto& Entry : FormSetTable) {
    const std::uint32_t Forms = PackageArrayLength(Entry.FormsPackage);
    if (Forms < kPrefix) {
      std::fprintf(stderr, "ovmf-package-sizes: a forms array has a length prefix of %u\n", Forms);
      std::fclose(Out);
      std::remove(argv[1]);
      return 1;
    }
    PrintGuid(Out, Entry.FormSetGuid);
    std::fprintf(Out, " 0x%X\n", kListHeader + (Strings - kPrefix) + (Forms - kPrefix) + kEndPackage);
  }
  PrintGuid(Out, SetupStringsPackageListGuid);
  std::fprintf(Out, " 0x%X\n", kListHeader + (Strings - kPrefix) + kEndPackage);
  if (std::fclose(Out) != 0) {
    std::perror(argv[1]);
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
