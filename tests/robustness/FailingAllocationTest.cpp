// Every pool allocation, one after the other, made to fail: of the entry
// point, of the start-up status variables, the End-of-DXE refresh and the
// fill, and of ExtractConfig and RouteConfig of every varstore. No crash,
// no leak, a documented status, nothing half-written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "RobustnessSupport.h"
#include "config/ConfigAccess.h"
#include "core/ServiceContext.h"
#include "forms/FormPackages.h"
#include "forms/SetupLayouts.h"
#include "sim/ConfigString.h"
#include "sim/DriverState.h"
#include "sim/Platform.h"
#include "sim/Smbios.h"

extern "C" EFI_STATUS EFIAPI SetupDriverEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

namespace {

constexpr std::uint64_t kMostAllocations = 400;

// The entry point: a failure it must report (an instance block, a device
// path or a package list) ends in EFI_OUT_OF_RESOURCES with everything it
// installed taken back; a failure in a step whose status is not examined
// (the strings-only list, a status variable read) leaves a start that
// succeeded with the driver's five blocks kept.
TEST(FailingAllocation, EveryAllocationOfTheEntryPoint) {
  std::uint64_t k = 1;
  for (; k <= kMostAllocations; ++k) {
    sim::Platform platform;
    platform.Boot();
    sim::RestoreDriverLoadState();
    sim::Machine& machine = platform.machine();
    const std::uint64_t mark = machine.Memory().NextSerial();
    const std::uint64_t failedBefore = machine.Memory().FailedCount();
    machine.Memory().FailAllocation(k);
    const EFI_STATUS status = machine.StartImage(SetupDriverEntryPoint);
    machine.Memory().ClearFaults();
    const bool failed = machine.Memory().FailedCount() != failedBefore;
    const sim::LeakReport kept = machine.Memory().LeaksSince(mark);
    EXPECT_TRUE(machine.Errors().Empty()) << "allocation " << k;
    if (!failed) {
      EXPECT_EQ(status, EFI_SUCCESS);
      break;
    }
    if (status == EFI_SUCCESS) {
      EXPECT_EQ(kept.count, 5u) << "allocation " << k << "\n" << kept.Describe();
    } else {
      EXPECT_EQ(status, EFI_OUT_OF_RESOURCES) << "allocation " << k;
      EXPECT_EQ(kept.count, 0u) << "allocation " << k << "\n" << kept.Describe();
      EXPECT_TRUE(machine.HandlesWith(gEfiHiiConfigAccessProtocolGuid).empty()) << "allocation " << k;
    }
  }
  EXPECT_GT(k, 9u) << "the instance block, four device paths and four package lists at least";
  EXPECT_LE(k, kMostAllocations);
}

// The status variables, the End-of-DXE refresh and the fill over the
// standard machine's SMBIOS table (the checks are fuzz::StartAndFill's: no
// leak, no variable created beyond the driver's, no misuse).
TEST(FailingAllocation, EveryAllocationOfTheStatusVariablesRefreshAndFill) {
  const fuzz::Bytes table = sim::MachineProfile::Default().smbios.Bytes();
  std::uint64_t k = 1;
  while (k <= kMostAllocations && fuzz::StartAndFill(&table, {}, k)) ++k;
  EXPECT_GT(k, 3u);
  EXPECT_LE(k, kMostAllocations);
}

// ExtractConfig and RouteConfig of every varstore of the layouts, each
// allocation made to fail in turn.
class VarStoreAllocations : public ::testing::TestWithParam<SetupLayout::VariableEntry> {
 protected:
  static void SetUpTestSuite() {
    platform_ = new sim::Platform();
    platform_->Boot();
    sim::RestoreDriverLoadState();
    for (const auto& v : SetupLayout::Variables) {
      std::vector<std::uint8_t> bytes(v.Size);
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
      ASSERT_EQ(platform_->machine().Variables().Put(v.Name, v.VendorGuid, 0x7, bytes), EFI_SUCCESS);
    }
    ASSERT_EQ(platform_->machine().StartImage(SetupDriverEntryPoint), EFI_SUCCESS);
  }
  static void TearDownTestSuite() {
    delete platform_;
    platform_ = nullptr;
  }
  static sim::Platform* platform_;
};
sim::Platform* VarStoreAllocations::platform_ = nullptr;

TEST_P(VarStoreAllocations, ExtractAndRouteReleaseEverythingAndWriteWholeOrNothing) {
  const SetupLayout::VariableEntry& v = GetParam();
  sim::Machine& machine = platform_->machine();
  const std::u16string header = robustness::VarStoreHeader(v);
  const sim::BlockRange whole{0, v.Size};
  const std::u16string request = sim::MakeBlockRequest(header, std::span<const sim::BlockRange>(&whole, 1));
  const std::vector<std::uint8_t> before = machine.Variables().Find(v.Name, v.VendorGuid)->data;
  std::vector<std::uint8_t> changed = before;
  changed[0] = static_cast<std::uint8_t>(changed[0] ^ 0x5A);
  const std::u16string response = header + sim::MakeBlockResponseElement(0, std::vector<std::uint8_t>{changed[0]});
  const bool factoryRecord = std::u16string_view(reinterpret_cast<const char16_t*>(v.Name)) == u"FactoryConfig" ||
                             std::u16string_view(reinterpret_cast<const char16_t*>(v.Name)) == u"BuildId";
  const bool dropped = std::u16string_view(reinterpret_cast<const char16_t*>(v.Name)) == u"FactoryConfigFlags";

  for (bool route : {false, true}) {
    std::uint64_t k = 1;
    for (; k <= kMostAllocations; ++k) {
      (void)machine.Variables().Put(v.Name, v.VendorGuid, 0x7, before);
      std::u16string copy = route ? response : request;
      CHAR16* progress = nullptr;
      CHAR16* results = nullptr;
      const std::uint64_t mark = machine.Memory().NextSerial();
      const std::uint64_t failedBefore = machine.Memory().FailedCount();
      machine.Memory().FailAllocation(k);
      const EFI_STATUS status = route ? RouteConfig(nullptr, copy.c_str(), &progress)
                                      : ExtractConfig(nullptr, copy.c_str(), &progress, &results);
      machine.Memory().ClearFaults();
      const bool failed = machine.Memory().FailedCount() != failedBefore;
      if (results != nullptr) (void)machine.BootServices()->FreePool(results);
      const sim::LeakReport left = machine.Memory().LeaksSince(mark);
      EXPECT_EQ(left.count, 0u) << (route ? "RouteConfig" : "ExtractConfig") << ", allocation " << k << "\n"
                                << left.Describe();
      const std::vector<std::uint8_t> now = machine.Variables().Find(v.Name, v.VendorGuid)->data;
      if (status == EFI_SUCCESS && route && !factoryRecord && !dropped) {
        EXPECT_EQ(now, changed) << "allocation " << k;
      } else {
        EXPECT_EQ(now, before) << (route ? "RouteConfig" : "ExtractConfig") << ", allocation " << k;
      }
      if (!failed) {
        if (!factoryRecord) {
          EXPECT_EQ(status, EFI_SUCCESS);
        }
        break;
      }
      // The name decoding reports an exhausted pool as a malformed header;
      // everything after it as EFI_OUT_OF_RESOURCES; the copy of the old
      // bytes of a store is optional. A factory record's handler answer
      // without a channel is EFI_INVALID_PARAMETER.
      if (k == 1) {
        EXPECT_EQ(status, EFI_INVALID_PARAMETER);
      } else if (!factoryRecord) {
        EXPECT_TRUE(status == EFI_OUT_OF_RESOURCES || (route && status == EFI_SUCCESS))
            << "allocation " << k << ": " << std::hex << status;
      }
    }
    EXPECT_LE(k, kMostAllocations);
    EXPECT_TRUE(machine.Errors().Empty());
  }
}

std::vector<SetupLayout::VariableEntry> VarStores() {
  std::vector<SetupLayout::VariableEntry> stores;
  for (const auto& v : SetupLayout::Variables)
    if (v.VarStoreId != 0) stores.push_back(v);
  return stores;
}

INSTANTIATE_TEST_SUITE_P(Layouts, VarStoreAllocations, ::testing::ValuesIn(VarStores()),
                         [](const auto& info) { return std::string(info.param.AsciiName); });

}  // namespace
