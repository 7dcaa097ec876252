// What the robustness tables share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "forms/FormPackages.h"
#include "forms/SetupLayouts.h"
#include "sim/ConfigString.h"

namespace robustness {

// The ConfigHdr of a layout variable as the browser addresses it: through
// Main's form-set handle (vendor hardware node with Main's GUID, end node).
inline std::u16string VarStoreHeader(const SetupLayout::VariableEntry& v) {
  std::vector<std::uint8_t> path = {0x01, 0x04, 0x14, 0x00};
  const auto* guid = reinterpret_cast<const std::uint8_t*>(&MainFormSetGuid);
  path.insert(path.end(), guid, guid + sizeof(EFI_GUID));
  path.insert(path.end(), {0x7F, 0xFF, 0x04, 0x00});
  return sim::MakeConfigHdr(v.VendorGuid, std::u16string_view(reinterpret_cast<const char16_t*>(v.Name)), path);
}

}  // namespace robustness
