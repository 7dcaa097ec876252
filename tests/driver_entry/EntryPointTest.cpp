// The entry point on the standard platform: registration order, device
// paths, the form-set handle lookup, the package lists as built, the two
// notifications and the pool the start leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <set>

#include "EntryTestSupport.h"
#include "config/ConfigAccess.h"
#include "efi/Guids.h"
#include "siblings/SiblingProtocols.h"
#include "sim/DriverState.h"
#include "sim/Siblings.h"
#include "sysinfo/DynamicStringDirectory.h"

namespace entrytest {
namespace {

using DriverEntry = BootedPlatform;

// Later tests in this suite rely on the order checked here: index i in PackageLists() lines up
// with kFormSetGuids[i] and gSetup.Instances[i] for 0 to 3, and index 4 is the list that holds
// strings without a form set.
TEST_F(DriverEntry, RegistersTheFourFormSetsInTableOrderThenTheStringsOnlyList) {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);

  const auto lists = hii().PackageLists();
  // ASSERT stops the test here, because the code below indexes up to lists[4] and a shorter vector
  // would be read out of bounds.
  ASSERT_EQ(lists.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(kFormSetNames[i]);
    EXPECT_TRUE(SameGuid(lists[i].Guid, kFormSetGuids[i]));
    EXPECT_NE(lists[i].DriverHandle, nullptr);
    // One forms package, the form set's own.
    EXPECT_EQ(lists[i].FormsPackages.size(), 1u);
  }
  EXPECT_TRUE(SameGuid(lists[4].Guid, SetupStringsPackageListGuid));
  EXPECT_EQ(lists[4].DriverHandle, nullptr);
  EXPECT_TRUE(lists[4].FormsPackages.empty());
  EXPECT_EQ(gSetup.SetupStringsHiiHandle, lists[4].Handle);

  // The four driver handles are distinct and none of them is the image.
  std::set<EFI_HANDLE> handles;
  // A set drops duplicates, so a handle shared by two form sets would leave fewer than four
  // entries.
  for (std::size_t i = 0; i < 4; ++i) handles.insert(lists[i].DriverHandle);
  EXPECT_EQ(handles.size(), 4u);
  EXPECT_EQ(handles.count(image), 0u);
}

TEST_F(DriverEntry, EachDriverHandleCarriesItsVendorDevicePathAndTheConfigAccessInterface) {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  const auto lists = hii().PackageLists();
  ASSERT_EQ(lists.size(), 5u);
  ASSERT_NE(gSetup.Instances, nullptr);

  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(kFormSetNames[i]);
    const EFI_HANDLE handle = lists[i].DriverHandle;
    const auto path = machine().DevicePathOf(handle);
    ASSERT_TRUE(path.has_value());
    // The whole path is compared byte for byte: a 4-byte node header, the 16-byte GUID and a
    // 4-byte end node, 24 bytes in all.
    EXPECT_EQ(*path, ExpectedDevicePath(kFormSetGuids[i]));

    auto* access =
        static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL*>(machine().FindProtocol(handle, gEfiHiiConfigAccessProtocolGuid));
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->ExtractConfig, &ExtractConfig);
    EXPECT_EQ(access->RouteConfig, &RouteConfig);
    EXPECT_EQ(access->Callback, &Callback);
    // The interface is the instance's own record, and the handle carries
    // nothing else.
    const FormSetInstance& instance = gSetup.Instances[i];
    // Pointer identity matters here, not equal contents: the installed interface lies inside the
    // instance block, so that block has to stay allocated for as long as the protocol is
    // installed.
    EXPECT_EQ(access, &instance.ConfigAccess);
    for (const auto& info : machine().HandleDatabase()) {
      if (info.handle == handle) {
        // The two are the device path and the config access interface checked above, so installing
        // anything more on a form set's handle fails here.
        EXPECT_EQ(info.protocols.size(), 2u);
      }
    }

    EXPECT_EQ(instance.Signature, 0x49534D53u);
    // On a little-endian machine 0x49534D53 is stored as 53 4D 53 49, which reads "SMSI" in
    // memory. The two checks together fix both the value and its byte order.
    EXPECT_EQ(std::memcmp(&instance.Signature, "SMSI", 4), 0);
    EXPECT_EQ(instance.DriverHandle, handle);
    EXPECT_EQ(instance.HiiHandle, lists[i].Handle);
    EXPECT_TRUE(SameGuid(instance.FormSetGuid, kFormSetGuids[i]));
  }
}

TEST_F(DriverEntry, TheRoutingServiceReachesEachFormSetThroughItsDevicePath) {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(kFormSetNames[i]);
    const auto path = ExpectedDevicePath(kFormSetGuids[i]);
    // The lookup starts from path bytes built by the test, not from a driver handle, so it
    // succeeds only if the installed path and the package list's driver handle agree.
    EXPECT_EQ(platform.ResolveConfigAccess(path), &gSetup.Instances[i].ConfigAccess);
  }
  // A path that no package list's driver handle carries has no driver.
  EXPECT_EQ(platform.ResolveConfigAccess(ExpectedDevicePath(SetupStringsPackageListGuid)), nullptr);
}

TEST_F(DriverEntry, PublishesBothProtocolsTogetherOnOneNewHandle) {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  // Exactly one handle per protocol is required first. That makes the comparison of the two
  // handles meaningful and leaves no doubt which interface the lookups by GUID alone return.
  const auto formSetHandles = With(SetupFormSetHandleProtocolGuid);
  const auto directoryHandles = With(SetupStringDirectoryProtocolGuid);
  ASSERT_EQ(formSetHandles.size(), 1u);
  ASSERT_EQ(directoryHandles.size(), 1u);
  EXPECT_EQ(formSetHandles[0], directoryHandles[0]);
  EXPECT_NE(formSetHandles[0], image);

  auto* handles = static_cast<SetupFormSetHandleProtocol*>(machine().FindProtocol(SetupFormSetHandleProtocolGuid));
  auto* directory =
      static_cast<SetupStringDirectoryProtocol*>(machine().FindProtocol(SetupStringDirectoryProtocolGuid));
  ASSERT_NE(handles, nullptr);
  ASSERT_NE(directory, nullptr);
  EXPECT_EQ(handles->GetFormSetHiiHandle, &GetFormSetHiiHandle);
  EXPECT_EQ(directory->LookupDynamicString, &LookupDynamicString);

  // The image handle receives nothing from the driver.
  for (const auto& info : machine().HandleDatabase()) {
    if (info.handle != image) continue;
    ASSERT_EQ(info.protocols.size(), 1u);
    EXPECT_TRUE(SameGuid(info.protocols[0].guid, gEfiLoadedImageProtocolGuid));
  }
}

TEST_F(DriverEntry, ServiceContextHoldsTheFirmwareServicesOfThisBoot) {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  // Each pointer is compared with the one the running machine hands out, so a value left over from
  // an earlier boot would not pass.
  EXPECT_EQ(gSetup.ImageHandle, image);
  EXPECT_EQ(gSetup.SystemTable, machine().SystemTable());
  EXPECT_EQ(gSetup.BootServices, machine().BootServices());
  EXPECT_EQ(gSetup.RuntimeServices, machine().RuntimeServices());
  EXPECT_EQ(gSetup.HiiDatabase, hii().DatabaseProtocol());
  EXPECT_EQ(gSetup.HiiString, hii().StringProtocol());
  // Routing() gives a pointer that the next line dereferences, hence the ASSERT.
  ASSERT_NE(platform.Routing(), nullptr);
  EXPECT_EQ(gSetup.HiiConfigRouting, platform.Routing()->Protocol());
  EXPECT_NE(gSetup.Instances, nullptr);
}

// GetFormSetHiiHandle through the published interface, as a sibling
// driver calls it.
struct HandleLookupCase {
  const char* name;
  EFI_GUID guid;
  int formSet;  // index into the registered form sets, -1: no handle
};
// Test names and failure messages show the case's name.
void PrintTo(const HandleLookupCase& c, std::ostream* os) { *os << c.name; }

// The fixture boots a fresh platform for every parameter, so no case sees instances registered by
// another.
class FormSetHandleLookup : public BootedPlatform, public ::testing::WithParamInterface<HandleLookupCase> {};

TEST_P(FormSetHandleLookup, AnswersTheHandleOfTheMatchingFormSetOnly) {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  auto* protocol = static_cast<SetupFormSetHandleProtocol*>(machine().FindProtocol(SetupFormSetHandleProtocolGuid));
  ASSERT_NE(protocol, nullptr);
  const auto lists = hii().PackageLists();
  ASSERT_EQ(lists.size(), 5u);

  const EFI_GUID guid = GetParam().guid;
  // A negative index becomes a null expectation, so one comparison serves hits and misses.
  // Security, with formSet 2, expects lists[2].Handle, while ZeroGuid, with -1, expects null.
  const EFI_HII_HANDLE expected = GetParam().formSet < 0 ? nullptr : lists[GetParam().formSet].Handle;
  EXPECT_EQ(protocol->GetFormSetHiiHandle(&guid), expected);
}

// The last argument turns each case's name into part of the test name. GoogleTest accepts only
// unique names of letters, digits and underscores there, which is why the names have no spaces.
INSTANTIATE_TEST_SUITE_P(
    Guids, FormSetHandleLookup,
    ::testing::Values(HandleLookupCase{"UefiDrivers", UefiDriversFormSetGuid, 0},
                      HandleLookupCase{"Advanced", AdvancedFormSetGuid, 1},
                      HandleLookupCase{"Security", SecurityFormSetGuid, 2},
                      HandleLookupCase{"Main", MainFormSetGuid, 3},
                      HandleLookupCase{"StringsOnlyList", SetupStringsPackageListGuid, -1},
                      HandleLookupCase{"ZeroGuid", kZeroGuid, -1},
                      // Main's GUID with its last byte changed: all 16 bytes count.
                      HandleLookupCase{"MainLastByteDiffers",
                                       {0x4D2B0B66, 0x3C1E, 0x4115, {0xB8, 0x10, 0x30, 0xEF, 0x86, 0x69, 0xEB, 0x09}},
                                       -1}),
    [](const ::testing::TestParamInfo<HandleLookupCase>& info) { return std::string(info.param.name); });

TEST_F(DriverEntry, FormSetHandleLookupWithoutInstancesOrGuidAnswersNull) {
  // Before any start the driver has no instances.
  EXPECT_EQ(GetFormSetHiiHandle(&MainFormSetGuid), nullptr);
  // With the instances now in place, the null answer below can come only from the null GUID, not
  // from a missing instance block as in the call above.
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(GetFormSetHiiHandle(nullptr), nullptr);
}

TEST(FormSetHandleScan, ExaminesEveryInstanceSoALaterMatchAnswers) {
  // Four records filled by hand: rows 1 and 3 share a GUID, row 2 was
  // never filled (zero GUID, no handle).
  sim::RestoreDriverLoadState();
  // The empty initializer zeroes all rows, which is what makes row 2 count as unfilled.
  FormSetInstance instances[FORM_SET_COUNT] = {};
  // The addresses of these ints stand for HII handles: non-null, distinct and easy to compare.
  int handles[4] = {};
  instances[0].FormSetGuid = UefiDriversFormSetGuid;
  instances[0].HiiHandle = &handles[0];
  instances[1].FormSetGuid = MainFormSetGuid;
  instances[1].HiiHandle = &handles[1];
  instances[3].FormSetGuid = MainFormSetGuid;
  instances[3].HiiHandle = &handles[3];
  // The global now points at an array on this test's stack, so the restore at the end has to run
  // before the function returns. The checks in between are EXPECT, which does not leave early.
  gSetup.Instances = instances;
  // Rows 1 and 3 both match and row 3's handle is expected, so a scan that stopped at the first
  // match would return &handles[1] and fail.
  EXPECT_EQ(GetFormSetHiiHandle(&MainFormSetGuid), &handles[3]);
  EXPECT_EQ(GetFormSetHiiHandle(&UefiDriversFormSetGuid), &handles[0]);
  // The zero GUID does equal row 2's, but that row's handle is null, so the answer is still null.
  EXPECT_EQ(GetFormSetHiiHandle(&kZeroGuid), nullptr);
  sim::RestoreDriverLoadState();
}

// The package lists exactly as the driver hands them to the database.
TEST_F(DriverEntry, BuildsEachPackageListFromTheArraysPrefixesAndEndsItWithTheEndPackage) {
  // The spy has to be in place before the start, since the lists are registered during it.
  NewPackageListSpy spy(hii());
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  ASSERT_EQ(spy.Calls().size(), 5u);

  // The length read from an array's prefix counts the 4 prefix bytes too, which is why 4 is
  // subtracted wherever package bytes are measured.
  const UINT32 strings = PackageArrayLength(SetupStringPackages);
  for (std::size_t i = 0; i <= 4; ++i) {
    // The fifth list has no row in the form-set tables, so every table access below is guarded by
    // this flag.
    const bool stringsOnly = i == 4;
    SCOPED_TRACE(stringsOnly ? "strings only" : kFormSetNames[i]);
    const auto& bytes = spy.Calls()[i].bytes;
    const UINT8* forms = stringsOnly ? nullptr : FormSetTable[i].FormsPackage;
    const UINT32 formsLength = forms == nullptr ? 0 : PackageArrayLength(forms);

    // 20 (header) + every array's packages without its prefix + 4 (END).
    const std::size_t expected = 20 + (strings - 4) + (forms == nullptr ? 0 : formsLength - 4) + 4;
    // The offsets used below are derived from this size, so a mismatch must end the test before
    // any of them is read.
    ASSERT_EQ(bytes.size(), expected);
    EFI_HII_PACKAGE_LIST_HEADER header;
    // The header is copied out because a byte vector gives no promise of the header's alignment or
    // type.
    std::memcpy(&header, bytes.data(), sizeof(header));
    EXPECT_EQ(header.PackageLength, expected);
    EXPECT_TRUE(SameGuid(header.PackageListGuid, stringsOnly ? SetupStringsPackageListGuid : kFormSetGuids[i]));
    EXPECT_EQ(spy.Calls()[i].driverHandle, stringsOnly ? nullptr : gSetup.Instances[i].DriverHandle);

    // The string packages first, then the forms package, as they stand.
    EXPECT_EQ(std::memcmp(bytes.data() + 20, SetupStringPackages + 4, strings - 4), 0);
    if (forms != nullptr) {
      // The forms begin where the strings end: 20 header bytes plus the string packages without
      // their prefix.
      EXPECT_EQ(std::memcmp(bytes.data() + 20 + strings - 4, forms + 4, formsLength - 4), 0);
    }
    const std::vector<std::uint8_t> tail(bytes.end() - 4, bytes.end());
    // A package header is a 3-byte little-endian length followed by a type byte, so these bytes
    // mean length 4 and type 0xDF, the END package.
    EXPECT_EQ(tail, (std::vector<std::uint8_t>{0x04, 0x00, 0x00, 0xDF}));
  }

  // Main: 0x759CD with the complete arrays (strings 0x73F59, Main forms
  // 0x1A64), less whatever the compiled arrays fall short of those sizes.
  const std::size_t mainLength =
      0x759CD - (0x73F59 - std::size_t{strings}) - (0x1A64 - std::size_t{PackageArrayLength(MainFormPackage)});
  // With complete arrays the sum is 20 + (0x73F59 - 4) + (0x1A64 - 4) + 4 = 0x759CD. Each byte an
  // array falls short takes one byte off the expected length.
  EXPECT_EQ(spy.Calls()[3].bytes.size(), mainLength);
}

TEST_F(DriverEntry, DatabaseKeepsEachListAsBuiltPlusTheDriverHandlesDevicePathPackage) {
  NewPackageListSpy spy(hii());
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  const auto lists = hii().PackageLists();
  // Both sequences are walked with one index, so their counts must agree first.
  ASSERT_EQ(spy.Calls().size(), lists.size());
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const auto& built = spy.Calls()[i].bytes;
    const auto exported = hii().Export(lists[i].Handle);
    if (lists[i].DriverHandle == nullptr) {
      // A list registered without a driver handle has no device path to add, so its export matches
      // the built bytes in full, header included.
      EXPECT_EQ(exported, built);
      continue;
    }
    // Before END the database adds a device-path package (type 0x08) with
    // the handle's 24-byte path.
    SCOPED_TRACE(kFormSetNames[i]);
    // The growth is 28 bytes: a 4-byte package header and the 24-byte path. This size check also
    // keeps the reads from exported below within bounds.
    ASSERT_EQ(exported.size(), built.size() + 4 + 24);
    // The 20-byte list header is left out because its PackageLength grows with the added package,
    // and the last 4 bytes because END moves back.
    EXPECT_TRUE(std::equal(built.begin() + 20, built.end() - 4, exported.begin() + 20));
    // This is where END stood in the built list, and so where the added package starts in the
    // export: its type is at offset 3 and its path runs from offset 4 to 28.
    const std::size_t at = built.size() - 4;
    EXPECT_EQ(exported[at + 3], 0x08);
    EXPECT_EQ(std::vector<std::uint8_t>(exported.begin() + at + 4, exported.begin() + at + 28),
              ExpectedDevicePath(kFormSetGuids[i]));
  }
}

TEST_F(DriverEntry, WritesTheStartupStatusVariablesVolatile) {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  for (const auto& status : kStatusVariables) {
    const auto variable = machine().Variables().Find(status.name, SetupVariableGuid);
    ASSERT_TRUE(variable.has_value()) << sim::Utf8Of(status.name);
    // Equality, not a bit test, so an added non-volatile attribute would fail.
    EXPECT_EQ(variable->attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
    EXPECT_EQ(variable->data.size(), status.size);
  }
}

// --- The two notifications ---------------------------------------------------

TEST_F(DriverEntry, SystemInfoReadyInstalledBeforeTheDriverNeverRunsTheFill) {
  // A protocol notification reports installations made after it was registered, so this earlier
  // one does not signal the event the driver creates later.
  ASSERT_EQ(sim::InstallSystemInfoReady(machine()), EFI_SUCCESS);
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);

  const auto event = FindEvent(machine(), &FillSystemInformation);
  ASSERT_TRUE(event.has_value()) << "the notification is armed";
  EXPECT_EQ(event->type, EVT_NOTIFY_SIGNAL);
  EXPECT_EQ(event->notifyTpl, TPL_CALLBACK);
  // The notification gets the instance block as its context, so the block must outlive the event.
  EXPECT_EQ(event->context, gSetup.Instances);
  EXPECT_EQ(machine().NotifyRegistrationCount(SystemInfoReadyProtocolGuid), 1u);

  machine().SignalEndOfDxe();
  // The event is looked up again because FindEvent returns a copy, and the earlier copy would not
  // show a later change in its counters.
  const auto later = FindEvent(machine(), &FillSystemInformation);
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->notifications, 0u);
  EXPECT_FALSE(later->signalled);
}

TEST_F(DriverEntry, SystemInfoReadyInstalledAfterTheDriverRunsTheFillOnceAtCallbackLevel) {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  // The copy is taken while the event is live. Its event member still identifies the event after
  // the close, when FindEvent could no longer find it.
  const auto event = FindEvent(machine(), &FillSystemInformation);
  ASSERT_TRUE(event.has_value());
  // Created after the start, the spy counts only closes that follow it.
  CloseEventSpy closes(machine());

  ASSERT_EQ(sim::InstallSystemInfoReady(machine()), EFI_SUCCESS);
  EXPECT_FALSE(machine().IsEventLive(event->event)) << "the fill closes its event";
  EXPECT_EQ(closes.ClosesOf(event->event), 1u);
  // The spy reads the TPL at the moment of the close, so this value shows that the event was
  // closed at the notification's own level.
  EXPECT_EQ(closes.TplOfClose(event->event), TPL_CALLBACK);

  // A second provider: the event is gone, nothing runs again.
  ASSERT_EQ(sim::InstallSystemInfoReady(machine()), EFI_SUCCESS);
  EXPECT_EQ(closes.ClosesOf(event->event), 1u);
  // Closing the event also removed its protocol registration, which was present before the fill
  // ran.
  EXPECT_EQ(machine().NotifyRegistrationCount(SystemInfoReadyProtocolGuid), 0u);
}

TEST_F(DriverEntry, EndOfDxeRunsTheRefreshOnceAndClosesItsEvent) {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  const auto event = FindEvent(machine(), &UpdatePlatformSupportAtEndOfDxe);
  ASSERT_TRUE(event.has_value());
  ASSERT_TRUE(event->group.has_value());
  EXPECT_TRUE(SameGuid(*event->group, gEfiEndOfDxeEventGroupGuid));
  EXPECT_EQ(event->type, EVT_NOTIFY_SIGNAL);
  EXPECT_EQ(event->notifyTpl, TPL_CALLBACK);
  EXPECT_EQ(event->context, nullptr);

  // This counts entries in the write log, not the variable's contents, so a refresh that writes
  // the same value again is still seen.
  auto platformSupportWrites = [&] {
    std::size_t count = 0;
    for (const auto& write : machine().Variables().Writes())
      if (write.name == u"PlatformSupport" && SameGuid(write.guid, SetupVariableGuid)) ++count;
    return count;
  };
  // The start itself writes PlatformSupport as a status variable, so the refresh is measured
  // against this baseline.
  const std::size_t atStart = platformSupportWrites();
  CloseEventSpy closes(machine());

  machine().SignalEndOfDxe();
  EXPECT_FALSE(machine().IsEventLive(event->event));
  EXPECT_EQ(closes.ClosesOf(event->event), 1u);
  // The default platform feature service answers, so the refresh writes.
  EXPECT_EQ(platformSupportWrites(), atStart + 1);

  // The event is already closed, so a second signal must change neither count.
  machine().SignalEndOfDxe();
  EXPECT_EQ(closes.ClosesOf(event->event), 1u);
  EXPECT_EQ(platformSupportWrites(), atStart + 1);
}

// --- Pool ----------------------------------------------------------------------

TEST_F(DriverEntry, LeavesOnlyTheInstanceBlockAndTheFourDevicePathsInThePool) {
  // The mark is taken after the platform has booted, so the platform's own boot allocations stay
  // out of the report.
  const std::uint64_t mark = machine().Memory().NextSerial();
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);

  const sim::LeakReport left = machine().Memory().LeaksSince(mark);
  std::set<const void*> expected = {gSetup.Instances};
  for (std::size_t i = 0; i < 4; ++i) {
    // The installed device path pointer is itself the start of a pool block, so it can be matched
    // against block addresses.
    expected.insert(machine().FindProtocol(gSetup.Instances[i].DriverHandle, gEfiDevicePathProtocolGuid));
  }
  // Equal counts here, together with the membership check on each block below, mean that the
  // remaining blocks are exactly the expected ones, with none missing and none extra.
  ASSERT_EQ(left.count, expected.size()) << left.Describe();
  for (const auto& block : left.blocks) {
    EXPECT_EQ(expected.count(block.address), 1u) << "unexpected block " << block.size << " bytes";
    EXPECT_EQ(block.type, EfiBootServicesData);
    // The instance block is one allocation for all four records. Each other block is a path of 4 +
    // 16 + 4 = 24 bytes.
    EXPECT_EQ(block.size, block.address == gSetup.Instances ? 4 * sizeof(FormSetInstance) : 24u);
  }
}

}  // namespace
}  // namespace entrytest
