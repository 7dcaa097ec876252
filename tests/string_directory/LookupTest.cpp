// LookupDynamicString: through the published protocol after the driver
// started on the standard platform, and directly against a database that
// the test fills, to see the uncached walk and its failure statuses.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "core/ServiceContext.h"
#include "efi/BaseLib.h"
#include "efi/Guids.h"
#include "forms/FormPackages.h"
#include "forms/PackageLists.h"
#include "siblings/SiblingProtocols.h"
#include "sim/DriverState.h"
#include "sim/HiiDatabase.h"
#include "sim/Platform.h"
#include "sysinfo/DynamicStringDirectory.h"

namespace {

// Values the outputs hold before a call, to see that a failing call leaves
// them alone.
EFI_HII_HANDLE const kUntouchedHandle = reinterpret_cast<EFI_HII_HANDLE>(0x5A5A5A5A);
// Differs from the ids expected in the cases below, so an output that was written cannot be
// mistaken for one left alone.
constexpr EFI_STRING_ID kUntouchedId = 0xA5A5;

// Boots a simulated platform for each test, runs the driver's entry point on it and fetches the
// published protocol. The tests then call the lookup as another driver would.
class StartedDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    platform.Boot();
    // A fatal failure in SetUp keeps gtest from running the test body, so the bodies may use
    // directory without a null check.
    ASSERT_EQ(platform.machine().StartImage(SetupDriverEntryPoint), EFI_SUCCESS);
    directory =
        static_cast<SetupStringDirectoryProtocol*>(platform.machine().FindProtocol(SetupStringDirectoryProtocolGuid));
    ASSERT_NE(directory, nullptr);
  }
  // The handle of the package list registered for `guid` (exactly one).
  EFI_HII_HANDLE ListOf(const EFI_GUID& guid) {
    // The count is checked without stopping, and an empty result gives null, so a list that is not
    // registered fails the caller's comparison instead of indexing past the end.
    const auto handles = platform.Hii()->HandlesForGuid(guid);
    EXPECT_EQ(handles.size(), 1u);
    return handles.empty() ? nullptr : handles[0];
  }

  sim::Platform platform;
  // Found in SetUp and not owned by the fixture.
  SetupStringDirectoryProtocol* directory = nullptr;
};

// The form set whose package list must answer. None is for lookups that fail.
enum class Owner { Main, Security, Advanced, None };

struct LookupCase {
  const char* name;
  UINTN key;
  // Decides how the case is judged: for anything but EFI_SUCCESS the owner and id below are not
  // looked at.
  EFI_STATUS status;
  Owner owner;       // whose package list a successful lookup answers
  EFI_STRING_ID id;  // the string id a successful lookup answers
};
// Test names and failure messages show the case's name.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

// Takes its parameter through WithParamInterface because StartedDriver already derives from
// ::testing::Test; TestWithParam would bring in a second copy of that base.
class KeyLookup : public StartedDriver, public ::testing::WithParamInterface<LookupCase> {};

// A failing lookup must leave both outputs at their preset values; a successful one must give the
// handle of the owner's list and the string id.
TEST_P(KeyLookup, AnswersThePackageListAndStringOrLeavesTheOutputs) {
  const LookupCase& c = GetParam();
  EFI_HII_HANDLE handle = kUntouchedHandle;
  EFI_STRING_ID id = kUntouchedId;
  EXPECT_EQ(directory->LookupDynamicString(c.key, &handle, &id), c.status);
  if (c.status != EFI_SUCCESS) {
    EXPECT_EQ(handle, kUntouchedHandle);
    EXPECT_EQ(id, kUntouchedId);
    return;
  }
  // Whatever is neither Main nor Security falls through to Advanced, so a case that expects
  // success must name a real owner: None would be compared with Advanced's list.
  const EFI_GUID& guid = c.owner == Owner::Main       ? MainFormSetGuid
                         : c.owner == Owner::Security ? SecurityFormSetGuid
                                                      : AdvancedFormSetGuid;
  EXPECT_EQ(handle, ListOf(guid));
  EXPECT_EQ(id, c.id);
}

// Covers each side of the two limits. Keys 0x6F to 0x74 pass the range check but have no entry,
// hence EFI_NOT_FOUND; from 0x75 on the key itself is refused with EFI_INVALID_PARAMETER. Both
// rules apply after the cut to 32 bits: 0x100000001 acts as key 1, and 0x100000075 as the refused
// 0x75.
INSTANTIATE_TEST_SUITE_P(Keys, KeyLookup,
                         ::testing::Values(
                             // 0 is a key like any other: the TPM version on Security.
                             LookupCase{"Key00IsTheTpmVersionOnSecurity", 0x00, EFI_SUCCESS, Owner::Security, 0x3DC},
                             LookupCase{"Key01", 0x01, EFI_SUCCESS, Owner::Main, 0x2D2},
                             LookupCase{"Key54OnAdvanced", 0x54, EFI_SUCCESS, Owner::Advanced, 0x231},
                             // Shown by UEFI Drivers, kept with Main.
                             LookupCase{"Key6AIsMainsCopy", 0x6A, EFI_SUCCESS, Owner::Main, 0x3F4},
                             LookupCase{"Key6ELastEntry", 0x6E, EFI_SUCCESS, Owner::Advanced, 0x240},
                             // Only the low 32 bits of the key count.
                             LookupCase{"HighBitsIgnored", 0x100000001ull, EFI_SUCCESS, Owner::Main, 0x2D2},
                             // Our rule for the entry without a form set.
                             LookupCase{"Key17NamesNoFormSet", 0x17, EFI_NOT_FOUND, Owner::None, 0},
                             LookupCase{"Key6FPassesTheBoundButHasNoEntry", 0x6F, EFI_NOT_FOUND, Owner::None, 0},
                             LookupCase{"Key74IsTheBound", 0x74, EFI_NOT_FOUND, Owner::None, 0},
                             LookupCase{"Key75IsAboveTheBound", 0x75, EFI_INVALID_PARAMETER, Owner::None, 0},
                             LookupCase{"KeyFFFFFFFF", 0xFFFFFFFFull, EFI_INVALID_PARAMETER, Owner::None, 0},
                             LookupCase{"HighBitsOverAnInvalidLowKey", 0x100000075ull, EFI_INVALID_PARAMETER,
                                        Owner::None, 0}),
                         [](const ::testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

// Uses key 0x00, which would succeed, so the refusal can only come from the null output. The
// output that is not null must stay unwritten even though the key has an answer. In the last call
// both the key and the outputs are bad; the status is the same, so it does not show which is
// checked first.
TEST_F(StartedDriver, NullOutputsAreRefusedAndTheOtherOutputIsLeftAlone) {
  EFI_HII_HANDLE handle = kUntouchedHandle;
  EFI_STRING_ID id = kUntouchedId;
  EXPECT_EQ(directory->LookupDynamicString(0x00, &handle, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(handle, kUntouchedHandle);
  EXPECT_EQ(directory->LookupDynamicString(0x00, nullptr, &id), EFI_INVALID_PARAMETER);
  EXPECT_EQ(id, kUntouchedId);
  EXPECT_EQ(directory->LookupDynamicString(0x75, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

// The keys whose strings carry an English default text: the looked-up
// handle and id give that text.
struct DefaultText {
  UINTN key;
  const char16_t* text;
};

// Feeds the handle and id straight into the database, which proves that the two belong together:
// the right id with another form set's handle would give a different text or none.
TEST_F(StartedDriver, LookedUpStringsCarryTheirDefaultEnglishTexts) {
  // Texts a system-information fill would replace appear here with their defaults. Keys 0x27 and
  // 0x28 hold a single blank, not an empty string.
  const DefaultText texts[] = {
      {0x02, u"Never Checked"},
      {0x08, u"1234567890-1234567890"},
      {0x26, u"UNKNOWN"},
      {0x27, u" "},
      {0x28, u" "},
      {0x54, u"Select Language"},
      {0x55, u"English"},
      {0x56, u"Deutsch"},
      {0x57, u"Español"},
      {0x58, u"Italiano"},
      {0x59, u"Français"},
      {0x5A, u"日本語"},
      {0x5B, u"Português"},
      {0x5C, u"Dansk"},
      {0x5D, u"Svenska"},
      {0x5E, u"Nederlands"},
      {0x5F, u"Norsk"},
      {0x60, u"Suomi"},
      {0x61, u"简体中文"},
      {0x62, u"繁體中文"},
      {0x69, u"Bastel BIOS Settings Protection"},
      {0x6A, u"3rd Party Option ROM Management"},
      {0x6E, u"русский"},
  };
  for (const auto& expected : texts) {
    SCOPED_TRACE(::testing::Message() << "key 0x" << std::hex << expected.key);
    EFI_HII_HANDLE handle = nullptr;
    EFI_STRING_ID id = 0;
    ASSERT_EQ(directory->LookupDynamicString(expected.key, &handle, &id), EFI_SUCCESS);
    const auto text = platform.Hii()->LookupString(handle, "en-US", id);
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, expected.text);
  }
}

// Runs past the last valid key on purpose: up to 0x6E keys have entries, 0x6F to 0x74 find
// nothing, and 0x75 and 0x76 are refused, so each way out of the lookup is checked for memory it
// fails to free.
TEST_F(StartedDriver, ALookupLeavesNoMemoryBehind) {
  // Taken after the driver started, so that what the driver itself still holds does not count as a
  // leak.
  const std::uint64_t mark = platform.machine().Memory().NextSerial();
  for (UINTN key = 0; key <= 0x76; ++key) {
    EFI_HII_HANDLE handle = nullptr;
    EFI_STRING_ID id = 0;
    (void)directory->LookupDynamicString(key, &handle, &id);
  }
  const auto left = platform.machine().Memory().LeaksSince(mark);
  EXPECT_EQ(left.count, 0u) << left.Describe();
}

// --- Against a database the test fills ------------------------------------------

class BareDatabase : public ::testing::Test {
 protected:
  // Boots the platform but does not start the driver, so no package list of its own is registered.
  // The two services are put into gSetup after the restore, so that the restore cannot undo them.
  void SetUp() override {
    platform.Boot();
    sim::RestoreDriverLoadState();
    gSetup.BootServices = platform.machine().BootServices();
    gSetup.HiiDatabase = platform.Hii()->DatabaseProtocol();
  }
  // Runs before the platform member is destroyed, so gSetup does not carry pointers into a dead
  // platform over to the next test.
  void TearDown() override { sim::RestoreDriverLoadState(); }

  // Registers Main's strings and form under Main's GUID with no device handle, and returns the new
  // list's handle, or null on failure. The array must end with nullptr, which marks its end.
  EFI_HII_HANDLE RegisterMain() {
    const UINT8* const arrays[] = {SetupStringPackages, MainFormPackage, nullptr};
    return AddPackageList(&MainFormSetGuid, nullptr, arrays);
  }
  // Calls the driver's function directly, not through the protocol, which is not installed here.
  EFI_STATUS Lookup(UINTN key, EFI_HII_HANDLE* handle, EFI_STRING_ID* id) {
    return LookupDynamicString(key, handle, id);
  }

  sim::Platform platform;
};

// Follows one key through three states of the database: no list, Main's list registered, list
// removed. A result remembered from an earlier state, whether a failure or a handle, would break
// one of the steps.
TEST_F(BareDatabase, ALookupBeforeRegistrationFailsAndTheSameOneAfterItSucceeds) {
  EFI_HII_HANDLE handle = kUntouchedHandle;
  EFI_STRING_ID id = kUntouchedId;
  EXPECT_EQ(Lookup(0x01, &handle, &id), EFI_NOT_FOUND);
  EXPECT_EQ(handle, kUntouchedHandle);

  const EFI_HII_HANDLE main = RegisterMain();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(Lookup(0x01, &handle, &id), EFI_SUCCESS);
  EXPECT_EQ(handle, main);
  EXPECT_EQ(id, 0x2D2);

  // Security's keys still find nothing: only Main is registered.
  handle = kUntouchedHandle;
  // The output is preset again first, since the successful call above has overwritten it.
  EXPECT_EQ(Lookup(0x00, &handle, &id), EFI_NOT_FOUND);
  EXPECT_EQ(handle, kUntouchedHandle);

  // Nothing is cached: once the list is gone the key finds nothing again.
  ASSERT_EQ(platform.Hii()->RemovePackageList(main), EFI_SUCCESS);
  EXPECT_EQ(Lookup(0x01, &handle, &id), EFI_NOT_FOUND);
}

// Two lists share Main's GUID, and the lookup must stop at the one registered first. A walk that
// kept the last match would return the second handle.
TEST_F(BareDatabase, TheFirstListOfTheFormSetInDatabaseOrderAnswers) {
  // A second list of Main's GUID under another device handle.
  const EFI_HII_HANDLE first = RegisterMain();
  ASSERT_NE(first, nullptr);
  // Only its address matters, as the interface pointer of the protocol that gives the device
  // handle something to carry.
  static int tag = 0;
  const EFI_GUID tagGuid = {0x7A6, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  // Starts as null so that the installation creates a new handle, as the UEFI service does.
  EFI_HANDLE device = nullptr;
  ASSERT_EQ(platform.machine().InstallProtocol(&device, tagGuid, &tag), EFI_SUCCESS);
  const UINT8* const arrays[] = {SetupStringPackages, MainFormPackage, nullptr};
  ASSERT_NE(AddPackageList(&MainFormSetGuid, device, arrays), nullptr);

  EFI_HII_HANDLE handle = nullptr;
  EFI_STRING_ID id = 0;
  ASSERT_EQ(Lookup(0x03, &handle, &id), EFI_SUCCESS);
  EXPECT_EQ(handle, first);
}

// Replacement for the database's listing function. It fails without touching the size or the
// buffer, so the lookup gets nothing to work with.
EFI_STATUS EFIAPI CannotList(const EFI_HII_DATABASE_PROTOCOL*, UINT8, const EFI_GUID*, UINTN*, EFI_HII_HANDLE*) {
  return EFI_DEVICE_ERROR;
}

// Whatever goes wrong inside the walk, the caller sees EFI_NOT_FOUND and unchanged outputs. Main
// is registered first, so that key 0x01 would succeed if not for the injected fault.
TEST_F(BareDatabase, AListingFailureOrShortMemoryIsNotFound) {
  ASSERT_NE(RegisterMain(), nullptr);
  EFI_HII_HANDLE handle = kUntouchedHandle;
  EFI_STRING_ID id = kUntouchedId;

  EFI_HII_DATABASE_PROTOCOL* protocol = platform.Hii()->DatabaseProtocol();
  const auto list = protocol->ListPackageLists;
  // Swapped in the live protocol structure, so the original pointer must be put back before the
  // next step, or that step would fail for this reason instead.
  protocol->ListPackageLists = CannotList;
  EXPECT_EQ(Lookup(0x01, &handle, &id), EFI_NOT_FOUND);
  protocol->ListPackageLists = list;

  const std::uint64_t mark = platform.machine().Memory().NextSerial();
  // Makes allocations fail from the first one on. The faults are cleared right after the lookup so
  // that the remaining steps run normally.
  platform.machine().Memory().FailAllocationsFrom(1);
  EXPECT_EQ(Lookup(0x01, &handle, &id), EFI_NOT_FOUND);
  platform.machine().Memory().ClearFaults();
  EXPECT_EQ(handle, kUntouchedHandle);
  EXPECT_EQ(id, kUntouchedId);
  // The mark was taken just before the failing call, so this shows that the abandoned lookup kept
  // no memory.
  EXPECT_EQ(platform.machine().Memory().LeaksSince(mark).count, 0u);

  // Without a database at all.
  gSetup.HiiDatabase = nullptr;
  EXPECT_EQ(Lookup(0x01, &handle, &id), EFI_NOT_FOUND);
}

}  // namespace
