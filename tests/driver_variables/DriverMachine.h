// A booted machine with the default sibling set, and the driver's service
// context bound to it, for calling driver functions directly.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/ServiceContext.h"
#include "efi/Uefi.h"
#include "sim/DriverState.h"
#include "sim/Machine.h"
#include "sim/Siblings.h"

namespace drivertest {

using Bytes = std::vector<std::uint8_t>;

inline constexpr EFI_GUID kSetupGuid = {0xFB3B9ECE, 0x4ABA, 0x4933, {0xB4, 0x9D, 0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51}};
inline constexpr UINT32 kVolatile = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
inline constexpr UINT32 kNonVolatile = EFI_VARIABLE_NON_VOLATILE | kVolatile;

class DriverMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    siblings = sim::InstallDefaultSiblings(machine);
    Reboot();
  }

  void TearDown() override {
    std::string errors;
    for (const auto& e : machine.Errors().Entries()) errors += e + "\n";
    EXPECT_TRUE(machine.Errors().Empty()) << errors;
  }

  // A new boot with the siblings as configured now; the driver starts as a
  // freshly loaded image would, with its service context bound.
  void Reboot() {
    machine.Boot();
    sim::RestoreDriverLoadState();
    gSetup.ImageHandle = machine.FirmwareImageHandle();
    gSetup.SystemTable = machine.SystemTable();
    gSetup.BootServices = machine.BootServices();
    gSetup.RuntimeServices = machine.RuntimeServices();
  }

  std::optional<sim::Variable> Find(std::u16string_view name, const EFI_GUID& guid = kSetupGuid) {
    return machine.Variables().Find(name, guid);
  }
  Bytes Data(std::u16string_view name, const EFI_GUID& guid = kSetupGuid) {
    auto v = Find(name, guid);
    return v ? v->data : Bytes{};
  }
  void Put(std::u16string_view name, const Bytes& data, UINT32 attributes = kNonVolatile,
           const EFI_GUID& guid = kSetupGuid) {
    ASSERT_EQ(machine.Variables().Put(name, guid, attributes, data), EFI_SUCCESS);
  }

  sim::Machine machine;
  std::shared_ptr<sim::SiblingSet> siblings;
};

}  // namespace drivertest
