// The variables of the power, standby, remote-management, label, chipset
// and MAC pass-through forms, with the bytes no question binds ("not
// covered"), written out from the variable tables.
#pragma once

#include <cstddef>
#include <set>

namespace advanced {

struct PartTwoVariable {
  const char* name;
  std::size_t size;
  std::set<std::size_t> notCovered;
};

inline std::set<std::size_t> Range(std::size_t first, std::size_t last, std::set<std::size_t> more = {}) {
  for (std::size_t i = first; i <= last; ++i) more.insert(i);
  return more;
}

inline const PartTwoVariable kPartTwoVariables[] = {
    {"CpuPwrMgmt", 2, {}},
    {"DeepS3", 1, {}},
    {"DeepS3Support", 1, {}},
    {"MiscMobileKBCPwrMgmt", 2, {1}},
    {"MiscMobileKBCExtendPwrMgmt", 1, {}},
    {"WakeOnUSB", 1, {}},
    {"PowerControl", 1, {}},
    {"MiscMobileKBCBatteryMgmt", 1, {}},
    {"KxModernStandbyConfigurations", 21, {20}},
    {"MeOptions", 42, Range(6, 8, Range(10, 10, Range(14, 18, Range(20, 31, Range(34, 41)))))},
    {"ElectronicLabel", 10, {}},
    // Every byte of the chipset options is bound: the capability byte 0 by
    // a hidden helper, bytes 1-171 by the settings of forms 0x9007 and
    // 0x8801 (several of them 2 or 4 bytes wide).
    {"ChipsetAdvancedSetupoptions", 172, {}},
    {"KxHostBaseMacAddress", 5, Range(2, 4)},
    {"KxHBMAPriorityList", 21, Range(0, 20)},
    {"KxHBMAAddressSubmit", 18, Range(0, 17)},
    {"KxHBMAEmbeddedLanConfig", 7, Range(1, 6)},
};

}  // namespace advanced
