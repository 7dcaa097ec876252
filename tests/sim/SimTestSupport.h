// Shared pieces of the simulated-firmware tests: a booted machine with its
// tables, and a few GUIDs that belong to nothing else.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "efi/Uefi.h"
#include "sim/Machine.h"

namespace simtest {

inline constexpr EFI_GUID kGuidA = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x01}};
inline constexpr EFI_GUID kGuidB = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x02}};
inline constexpr EFI_GUID kGuidC = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x03}};

// A machine booted before each test, with shortcuts to its tables.
class BootedMachine : public ::testing::Test {
 protected:
  void SetUp() override { Reboot(); }
  void Reboot() {
    machine.Boot();
    st = machine.SystemTable();
    bs = st->BootServices;
    rt = st->RuntimeServices;
  }

  sim::Machine machine;
  EFI_SYSTEM_TABLE* st = nullptr;
  EFI_BOOT_SERVICES* bs = nullptr;
  EFI_RUNTIME_SERVICES* rt = nullptr;
};

// Records the names of notification functions in the order they ran,
// with the TPL each ran at.
struct Trace {
  std::vector<std::string> calls;
  std::vector<EFI_TPL> tpls;
};

}  // namespace simtest
