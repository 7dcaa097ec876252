// Host side: the SIZES.TXT text that the check application compares the
// firmware's package-list exports with, computed from the package arrays
// this build compiled. Used by the ovmf_package_sizes tool (for the OVMF
// runs) and by the host checks.
//
// A form set's list is the 20-byte header, the string packages, the form
// set's forms package and the 4-byte END package; the strings-only list
// has no forms package. One "<GUID> 0x<size>" line per list, in
// registration order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "forms/FormPackages.h"

namespace ovmf {

inline std::string GuidText(const EFI_GUID& G) {
  char Text[37];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3,
                G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return Text;
}

// The text, or nothing with *Error naming the array whose length prefix is
// too small to hold itself.
inline std::optional<std::string> PackageSizesText(std::string* Error) {
  constexpr std::uint32_t kListHeader = 20;
  constexpr std::uint32_t kEndPackage = 4;
  constexpr std::uint32_t kPrefix = 4;
  auto Fail = [&](std::string Text) -> std::optional<std::string> {
    if (Error != nullptr) *Error = std::move(Text);
    return std::nullopt;
  };
  auto Line = [](const EFI_GUID& Guid, std::uint32_t Size) {
    char Hex[16];
    std::snprintf(Hex, sizeof(Hex), " 0x%X\n", Size);
    return GuidText(Guid) + Hex;
  };
  const std::uint32_t Strings = PackageArrayLength(SetupStringPackages);
  if (Strings < kPrefix) return Fail("SetupStringPackages has a length prefix of " + std::to_string(Strings));
  std::string Out = "# PackageLength of every package list, as registered (no device-path package)\n";
  for (const auto& Entry : FormSetTable) {
    const std::uint32_t Forms = PackageArrayLength(Entry.FormsPackage);
    if (Forms < kPrefix) {
      return Fail("the forms array of " + GuidText(Entry.FormSetGuid) + " has a length prefix of " +
                  std::to_string(Forms));
    }
    Out += Line(Entry.FormSetGuid, kListHeader + (Strings - kPrefix) + (Forms - kPrefix) + kEndPackage);
  }
  Out += Line(SetupStringsPackageListGuid, kListHeader + (Strings - kPrefix) + kEndPackage);
  return Out;
}

}  // namespace ovmf
