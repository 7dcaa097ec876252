// Failed starts: whatever step fails, the entry point returns the failure
// after taking back everything it installed that points into the image
// (device paths and ConfigAccess of every instance, the package lists
// registered with driver handles, the published protocols, the armed
// events), frees the memory behind it, and keeps only what holds no
// pointer into the image: the strings-only package list and the status
// variables.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "EntryTestSupport.h"
#include "efi/Guids.h"
#include "siblings/SiblingProtocols.h"

namespace entrytest {
namespace {

struct StartFailureCase {
  const char* name;
  sim::PlatformOptions options;
  std::function<void(sim::Platform&)> prepare;  // after the boot, before the start
  EFI_STATUS expected;
  // How many form sets got their ConfigAccess installed before the failure.
  std::size_t installedRows;
};
// Test names and failure messages show the case's name.
void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.name; }

// Occupies the device path of form set `row` on a handle of its own, so
// that the driver's installation for that row is refused.
std::function<void(sim::Platform&)> OccupyDevicePath(std::size_t row) {
  return [row](sim::Platform& platform) {
    auto path = platform.machine().KeepForBoot(
        std::make_shared<std::vector<std::uint8_t>>(ExpectedDevicePath(kFormSetGuids[row])));
    EFI_HANDLE handle = nullptr;
    ASSERT_EQ(platform.machine().InstallProtocol(&handle, gEfiDevicePathProtocolGuid, path->data()), EFI_SUCCESS);
  };
}

// Makes the nth pool allocation from now fail. The start allocates, in
// order: the instance block (1), then per row its device path and its
// package-list buffer (row r: 2 + 2r and 3 + 2r).
std::function<void(sim::Platform&)> FailAllocation(std::uint64_t nth) {
  return [nth](sim::Platform& platform) { platform.machine().Memory().FailAllocation(nth); };
}

EFI_STATUS EFIAPI RefuseCreateEventEx(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, const VOID*, const EFI_GUID*, EFI_EVENT*) {
  return EFI_UNSUPPORTED;
}

sim::PlatformOptions Without(bool sim::PlatformOptions::*service) {
  sim::PlatformOptions options;
  options.*service = false;
  return options;
}

class StartFailure : public ::testing::TestWithParam<StartFailureCase> {
 protected:
  StartFailure() : platform(GetParam().options) {}
  sim::Platform platform;
};

TEST_P(StartFailure, ReturnsTheStatusAndLeavesNothingThatPointsIntoTheImage) {
  const StartFailureCase& c = GetParam();
  sim::Machine& machine = platform.machine();
  platform.Boot();
  const std::size_t handlesBefore = machine.Handles().size();
  if (c.prepare) c.prepare(platform);
  const std::size_t handlesPrepared = machine.Handles().size();
  const std::uint64_t mark = machine.Memory().NextSerial();

  EFI_HANDLE image = nullptr;
  EXPECT_EQ(machine.StartImage(SetupDriverEntryPoint, {}, &image), c.expected);
  machine.Memory().ClearFaults();

  // The failure came where the case says: so many rows were installed, and
  // every one of them was taken back.
  std::size_t installed = 0, uninstalled = 0;
  for (const auto& entry : machine.ProtocolLog()) {
    if (!SameGuid(entry.guid, gEfiHiiConfigAccessProtocolGuid)) continue;
    if (entry.change == sim::ProtocolChange::Installed) ++installed;
    if (entry.change == sim::ProtocolChange::Uninstalled) ++uninstalled;
  }
  EXPECT_EQ(installed, c.installedRows);
  EXPECT_EQ(uninstalled, c.installedRows);

  // No interface of the driver is left: no ConfigAccess, no published
  // protocol, and only the image handle beyond what was there before.
  EXPECT_TRUE(machine.HandlesWith(gEfiHiiConfigAccessProtocolGuid).empty());
  EXPECT_TRUE(machine.HandlesWith(SetupFormSetHandleProtocolGuid).empty());
  EXPECT_TRUE(machine.HandlesWith(SetupStringDirectoryProtocolGuid).empty());
  EXPECT_EQ(machine.Handles().size(), handlesPrepared + 1) << "the image handle and nothing else";
  EXPECT_GE(handlesPrepared, handlesBefore);

  // Neither notification stays armed.
  EXPECT_FALSE(FindEvent(machine, &FillSystemInformation).has_value());
  EXPECT_FALSE(FindEvent(machine, &UpdatePlatformSupportAtEndOfDxe).has_value());
  EXPECT_EQ(machine.NotifyRegistrationCount(SystemInfoReadyProtocolGuid), 0u);

  // Only the strings-only list stays in the database.
  if (platform.Hii() != nullptr && c.options.hiiDatabase) {
    const auto lists = platform.Hii()->PackageLists();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_TRUE(SameGuid(lists[0].Guid, SetupStringsPackageListGuid));
    EXPECT_EQ(gSetup.SetupStringsHiiHandle, lists[0].Handle);
  } else {
    EXPECT_EQ(gSetup.SetupStringsHiiHandle, nullptr);
  }

  // The instance block and the device-path copies went back to the pool.
  EXPECT_EQ(gSetup.Instances, nullptr);
  const sim::LeakReport left = machine.Memory().LeaksSince(mark);
  EXPECT_EQ(left.count, 0u) << left.Describe();
  EXPECT_TRUE(machine.Errors().Empty()) << machine.Errors().Entries().front();

  // The status variables were written all the same.
  for (const auto& status : kStatusVariables) {
    const auto variable = machine.Variables().Find(status.name, SetupVariableGuid);
    ASSERT_TRUE(variable.has_value()) << sim::Utf8Of(status.name);
    EXPECT_EQ(variable->attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StartFailure,
    ::testing::Values(StartFailureCase{"HiiStringServiceAbsent", Without(&sim::PlatformOptions::hiiString), nullptr,
                                       EFI_NOT_FOUND, 0},
                      StartFailureCase{"HiiDatabaseAbsent", Without(&sim::PlatformOptions::hiiDatabase), nullptr,
                                       EFI_NOT_FOUND, 0},
                      StartFailureCase{"RoutingServiceAbsent", Without(&sim::PlatformOptions::configRouting), nullptr,
                                       EFI_NOT_FOUND, 0},
                      StartFailureCase{"InstanceBlockNotAllocated", {}, FailAllocation(1), EFI_OUT_OF_RESOURCES, 0},
                      StartFailureCase{"FirstDevicePathNotAllocated", {}, FailAllocation(2), EFI_OUT_OF_RESOURCES, 0},
                      StartFailureCase{"LastDevicePathNotAllocated", {}, FailAllocation(8), EFI_OUT_OF_RESOURCES, 3},
                      StartFailureCase{"SecondPackageListNotBuilt", {}, FailAllocation(5), EFI_OUT_OF_RESOURCES, 2},
                      StartFailureCase{"FirstRowInstallationRefused", {}, OccupyDevicePath(0), EFI_ALREADY_STARTED, 0},
                      StartFailureCase{"Row2InstallationRefused", {}, OccupyDevicePath(2), EFI_ALREADY_STARTED, 2},
                      StartFailureCase{"LastRowInstallationRefused", {}, OccupyDevicePath(3), EFI_ALREADY_STARTED, 3},
                      StartFailureCase{"EndOfDxeEventRefused",
                                       {},
                                       [](sim::Platform& platform) {
                                         platform.machine().BootServices()->CreateEventEx = RefuseCreateEventEx;
                                       },
                                       EFI_UNSUPPORTED,
                                       4}),
    [](const ::testing::TestParamInfo<StartFailureCase>& info) { return std::string(info.param.name); });

// The row-2 case in the words of the form sets: UEFI Drivers and Advanced
// were registered and are gone again, Security and Main never came, the
// conflicting handle of someone else is untouched.
TEST(StartFailureRow2, RegisteredFormSetsAreRemovedAndTheForeignHandleStays) {
  sim::Platform platform;
  platform.Boot();
  sim::Machine& machine = platform.machine();
  const auto foreignPath = ExpectedDevicePath(SecurityFormSetGuid);
  EFI_HANDLE foreign = nullptr;
  ASSERT_EQ(
      machine.InstallProtocol(&foreign, gEfiDevicePathProtocolGuid, const_cast<std::uint8_t*>(foreignPath.data())),
      EFI_SUCCESS);
  NewPackageListSpy spy(*platform.Hii());

  EXPECT_EQ(machine.StartImage(SetupDriverEntryPoint), EFI_ALREADY_STARTED);

  // Registered: UEFI Drivers, Advanced, then the strings-only list.
  ASSERT_EQ(spy.Calls().size(), 3u);
  EFI_HII_PACKAGE_LIST_HEADER first, second, third;
  std::memcpy(&first, spy.Calls()[0].bytes.data(), sizeof(first));
  std::memcpy(&second, spy.Calls()[1].bytes.data(), sizeof(second));
  std::memcpy(&third, spy.Calls()[2].bytes.data(), sizeof(third));
  EXPECT_TRUE(SameGuid(first.PackageListGuid, UefiDriversFormSetGuid));
  EXPECT_TRUE(SameGuid(second.PackageListGuid, AdvancedFormSetGuid));
  EXPECT_TRUE(SameGuid(third.PackageListGuid, SetupStringsPackageListGuid));
  for (const auto& guid : kFormSetGuids) EXPECT_TRUE(platform.Hii()->HandlesForGuid(guid).empty());

  EXPECT_EQ(machine.FindProtocol(foreign, gEfiDevicePathProtocolGuid), foreignPath.data());
  EXPECT_EQ(machine.HandlesWith(gEfiDevicePathProtocolGuid).size(), 1u);
}

// ---------------------------------------------------------------------------
// The clean-up when the firmware refuses to take something back: whatever
// stays installed or armed keeps the memory it points to.
// ---------------------------------------------------------------------------
EFI_STATUS EFIAPI RefuseUninstall(EFI_HANDLE, ...) { return EFI_ACCESS_DENIED; }
EFI_STATUS EFIAPI RefuseCloseEvent(EFI_EVENT) { return EFI_INVALID_PARAMETER; }
EFI_STATUS EFIAPI RefuseRemovePackageList(const EFI_HII_DATABASE_PROTOCOL*, EFI_HII_HANDLE) { return EFI_NOT_FOUND; }

enum class Refused { Uninstall, CloseEvent, RemovePackageList };

struct RefusalCase {
  const char* name;
  Refused refused;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusedCleanUp : public ::testing::TestWithParam<RefusalCase> {};

// True when `address` lies inside one of the live blocks.
bool InsideLiveBlock(const sim::LeakReport& live, const void* address) {
  const auto* a = static_cast<const std::uint8_t*>(address);
  for (const auto& block : live.blocks) {
    const auto* start = static_cast<const std::uint8_t*>(block.address);
    if (a >= start && a < start + block.size) return true;
  }
  return false;
}

TEST_P(RefusedCleanUp, FreesNothingThatIsStillInstalledOrArmed) {
  const RefusalCase& c = GetParam();
  sim::Platform platform;
  platform.Boot();
  sim::Machine& machine = platform.machine();
  // The start fails at its very last step, with everything in place.
  machine.BootServices()->CreateEventEx = RefuseCreateEventEx;
  switch (c.refused) {
    case Refused::Uninstall:
      machine.BootServices()->UninstallMultipleProtocolInterfaces = RefuseUninstall;
      break;
    case Refused::CloseEvent:
      machine.BootServices()->CloseEvent = RefuseCloseEvent;
      break;
    case Refused::RemovePackageList: {
      auto* database = static_cast<EFI_HII_DATABASE_PROTOCOL*>(machine.FindProtocol(gEfiHiiDatabaseProtocolGuid));
      ASSERT_NE(database, nullptr);
      database->RemovePackageList = RefuseRemovePackageList;
      break;
    }
  }
  const std::uint64_t mark = machine.Memory().NextSerial();
  EXPECT_EQ(machine.StartImage(SetupDriverEntryPoint), EFI_UNSUPPORTED);
  const sim::LeakReport live = machine.Memory().LeaksSince(mark);

  // Every interface still installed on a form-set handle points into live
  // memory: the ConfigAccess into the instance block, the device path to
  // its own copy.
  const auto accessHandles = machine.HandlesWith(gEfiHiiConfigAccessProtocolGuid);
  for (EFI_HANDLE handle : accessHandles) {
    EXPECT_TRUE(InsideLiveBlock(live, machine.FindProtocol(handle, gEfiHiiConfigAccessProtocolGuid)));
    EXPECT_TRUE(InsideLiveBlock(live, machine.FindProtocol(handle, gEfiDevicePathProtocolGuid)));
  }
  // An event still armed has a live context.
  const auto fill = FindEvent(machine, &FillSystemInformation);
  if (fill) {
    EXPECT_TRUE(InsideLiveBlock(live, fill->context));
  }

  switch (c.refused) {
    case Refused::Uninstall:
      EXPECT_EQ(accessHandles.size(), 4u) << "nothing could be uninstalled";
      EXPECT_NE(gSetup.Instances, nullptr) << "the block the interfaces live in is kept";
      EXPECT_FALSE(machine.HandlesWith(SetupFormSetHandleProtocolGuid).empty());
      EXPECT_EQ(live.count, 5u) << "the instance block and the four device paths";
      break;
    case Refused::CloseEvent:
      EXPECT_TRUE(accessHandles.empty());
      ASSERT_TRUE(fill.has_value()) << "the event could not be closed";
      EXPECT_EQ(fill->context, gSetup.Instances) << "its context, the instance block, is kept";
      EXPECT_EQ(live.count, 1u) << live.Describe();
      break;
    case Refused::RemovePackageList:
      // The lists stay in the database (which keeps its own copy); nothing
      // of the driver's memory is behind them.
      EXPECT_TRUE(accessHandles.empty());
      EXPECT_FALSE(fill.has_value());
      EXPECT_EQ(platform.Hii()->PackageLists().size(), 5u);
      EXPECT_EQ(live.count, 0u) << live.Describe();
      break;
  }
  EXPECT_TRUE(machine.HandlesWith(gEfiHiiConfigAccessProtocolGuid).size() <= 4u);
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusedCleanUp,
                         ::testing::Values(RefusalCase{"UninstallRefused", Refused::Uninstall},
                                           RefusalCase{"CloseEventRefused", Refused::CloseEvent},
                                           RefusalCase{"RemovePackageListRefused", Refused::RemovePackageList}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// LocateProtocol answering success with a NULL interface for one HII
// service: the service counts as absent.
EFI_LOCATE_PROTOCOL gRealLocate = nullptr;
const EFI_GUID* gNullFor = nullptr;
EFI_STATUS EFIAPI LocateWithNull(const EFI_GUID* Protocol, VOID* Registration, VOID** Interface) {
  if (SameGuid(*Protocol, *gNullFor)) {
    *Interface = nullptr;
    return EFI_SUCCESS;
  }
  return gRealLocate(Protocol, Registration, Interface);
}

class NullInterface : public ::testing::TestWithParam<const EFI_GUID*> {};

TEST_P(NullInterface, OfAnHiiServiceFailsTheStartWithNotFound) {
  sim::Platform platform;
  platform.Boot();
  sim::Machine& machine = platform.machine();
  gRealLocate = machine.BootServices()->LocateProtocol;
  gNullFor = GetParam();
  machine.BootServices()->LocateProtocol = LocateWithNull;
  const std::uint64_t mark = machine.Memory().NextSerial();
  EXPECT_EQ(machine.StartImage(SetupDriverEntryPoint), EFI_NOT_FOUND);
  EXPECT_TRUE(machine.HandlesWith(gEfiHiiConfigAccessProtocolGuid).empty());
  EXPECT_EQ(gSetup.Instances, nullptr);
  EXPECT_EQ(machine.Memory().LeaksSince(mark).count, 0u);
  EXPECT_TRUE(machine.Errors().Empty());
}

INSTANTIATE_TEST_SUITE_P(Services, NullInterface,
                         ::testing::Values(&gEfiHiiStringProtocolGuid, &gEfiHiiDatabaseProtocolGuid,
                                           &gEfiHiiConfigRoutingProtocolGuid));

}  // namespace
}  // namespace entrytest
