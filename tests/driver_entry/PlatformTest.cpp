// The standard simulated platform: which services each boot gets, which
// can be left out, and how the routing service finds a driver.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "EntryTestSupport.h"
#include "efi/Guids.h"
#include "ifr/Model.h"
#include "siblings/SiblingProtocols.h"
#include "sim/Browser.h"
#include "sim/ConfigString.h"

namespace entrytest {
namespace {

// Boots simulated platforms and checks what the boot installed, by asking the platform's accessors
// and the machine's protocol database in turn. The first test takes one platform through two boots
// and a shutdown. The parameterised test then switches off one service at a time and looks at the
// others. The resolver tests build driver handles by hand, first asking the platform directly
// which driver owns a device path, then sending a request through the routing protocol to see
// whether it arrives. The GUID below serves those tests as package tag and variable GUID.
constexpr EFI_GUID kFakeVarGuid = {0xFA4E0001, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}};

TEST(StandardPlatform, EachBootGetsTheHiiServicesRoutingBrowserAndSiblings) {
  sim::Platform platform;
  EXPECT_EQ(platform.Hii(), nullptr) << "nothing before the first boot";
  EXPECT_EQ(platform.Routing(), nullptr);
  platform.Boot();
  // Taken once and used across the second boot and the shutdown, so the platform must keep the
  // same Machine object from one boot to the next.
  sim::Machine& machine = platform.machine();

  ASSERT_NE(platform.Hii(), nullptr);
  ASSERT_NE(platform.Routing(), nullptr);
  ASSERT_NE(platform.Browser(), nullptr);
  const EFI_HANDLE hii = platform.HiiServicesHandle();
  ASSERT_NE(hii, nullptr);
  // The database, string and routing protocols must sit together on this one handle, and each must
  // be the very object the accessor returns, hence the pointer comparison.
  EXPECT_EQ(machine.FindProtocol(hii, gEfiHiiDatabaseProtocolGuid), platform.Hii()->DatabaseProtocol());
  EXPECT_EQ(machine.FindProtocol(hii, gEfiHiiStringProtocolGuid), platform.Hii()->StringProtocol());
  EXPECT_EQ(machine.FindProtocol(hii, gEfiHiiConfigRoutingProtocolGuid), platform.Routing()->Protocol());
  EXPECT_NE(machine.FindProtocol(gEfiFormBrowser2ProtocolGuid), nullptr);
  for (const EFI_GUID* sibling :
       {&PlatformFeatureProtocolGuid, &SecurityStateProtocolGuid, &PasswordServiceProtocolGuid,
        &PopupDialogProtocolGuid, &gEfiSmmCommunicationProtocolGuid}) {
    EXPECT_NE(machine.FindProtocol(*sibling), nullptr) << ifr::Guid::From(*sibling).ToString();
  }
  ASSERT_NE(platform.Siblings(), nullptr);

  // A reset brings a fresh database: what the last boot registered is gone.
  ASSERT_EQ(machine.StartImage(SetupDriverEntryPoint), EFI_SUCCESS);
  // Proves that the driver did register its lists in this boot; without it the zero after the next
  // boot would show nothing.
  EXPECT_EQ(platform.Hii()->PackageListCount(), 5u);
  // No Shutdown comes first: a second Boot on a running platform has to discard the old state
  // itself.
  platform.Boot();
  ASSERT_NE(platform.Hii(), nullptr);
  EXPECT_EQ(platform.Hii()->PackageListCount(), 0u);
  EXPECT_NE(machine.FindProtocol(gEfiHiiDatabaseProtocolGuid), nullptr);
  machine.Shutdown();
  // After Shutdown the accessors answer null again, as they did before the first boot, so a
  // pointer fetched earlier must not be kept.
  EXPECT_EQ(platform.Hii(), nullptr);
  EXPECT_EQ(platform.HiiServicesHandle(), nullptr);
}

// One row of the table: the switch to turn off and what must vanish with it.
struct LeftOutCase {
  const char* name;
  // A pointer to a bool member, so a single test body can clear whichever option the row names.
  bool sim::PlatformOptions::*service;
  const EFI_GUID* absent;  // protocol that must not be there
  // Also true for the row that leaves out the browser itself, since the checks on the browser read
  // this flag alone.
  bool browserToo;         // the browser goes with it
};
// Test names and failure messages show the case's name.
void PrintTo(const LeftOutCase& c, std::ostream* os) { *os << c.name; }

class LeftOutService : public ::testing::TestWithParam<LeftOutCase> {};

TEST_P(LeftOutService, IsAbsentAndTheOthersStay) {
  sim::PlatformOptions options;
  // The remaining options keep their defaults, so whatever is missing after the boot follows from
  // this one switch.
  options.*(GetParam().service) = false;
  sim::Platform platform(options);
  platform.Boot();
  sim::Machine& machine = platform.machine();
  EXPECT_EQ(machine.FindProtocol(*GetParam().absent), nullptr);
  // Comparing two bools checks both directions: the browser must be gone when the flag is set and
  // present when it is not.
  EXPECT_EQ(machine.FindProtocol(gEfiFormBrowser2ProtocolGuid) == nullptr, GetParam().browserToo);
  EXPECT_EQ(platform.Browser() == nullptr, GetParam().browserToo);
  for (const EFI_GUID* service : {&gEfiHiiDatabaseProtocolGuid, &gEfiHiiStringProtocolGuid,
                                  &gEfiHiiConfigRoutingProtocolGuid, &gEfiFormBrowser2ProtocolGuid}) {
    // GUIDs are compared by address, which works because the table and this list point at the same
    // global objects. In the HiiDatabase row the database and the browser are skipped, leaving
    // string and routing to be checked; in the Siblings row nothing is skipped.
    if (service == GetParam().absent || (GetParam().browserToo && service == &gEfiFormBrowser2ProtocolGuid)) continue;
    EXPECT_NE(machine.FindProtocol(*service), nullptr) << ifr::Guid::From(*service).ToString();
  }
}

// The browser needs the database and the routing service but not the string service, which is why
// HiiString has false in its last column. The names become part of the test names, so they must be
// unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Services, LeftOutService,
    ::testing::Values(
        LeftOutCase{"HiiDatabase", &sim::PlatformOptions::hiiDatabase, &gEfiHiiDatabaseProtocolGuid, true},
        LeftOutCase{"HiiString", &sim::PlatformOptions::hiiString, &gEfiHiiStringProtocolGuid, false},
        LeftOutCase{"Routing", &sim::PlatformOptions::configRouting, &gEfiHiiConfigRoutingProtocolGuid, true},
        LeftOutCase{"Browser", &sim::PlatformOptions::formBrowser, &gEfiFormBrowser2ProtocolGuid, true},
        LeftOutCase{"Siblings", &sim::PlatformOptions::siblings, &PlatformFeatureProtocolGuid, false}),
    [](const ::testing::TestParamInfo<LeftOutCase>& info) { return std::string(info.param.name); });

// A driver of the test's own: counts the requests routed to it.
struct FakeDriver {
  // Value-initialised, so the callbacks other than ExtractConfig stay null; these tests may send
  // extract requests only.
  EFI_HII_CONFIG_ACCESS_PROTOCOL access{};
  // Extract is a static function that ignores its protocol pointer, so the count is shared by all
  // FakeDriver objects and must be reset before a test relies on it.
  inline static int extracts = 0;
  static EFI_STATUS EFIAPI Extract(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* Request, CHAR16** Progress,
                                   CHAR16** Results) {
    // Counted before anything else, because the status alone cannot show that the driver was
    // reached. Progress is left at the start of the request and no result string is allocated, so
    // the caller has nothing to free.
    ++extracts;
    *Progress = const_cast<CHAR16*>(Request);
    *Results = nullptr;
    return EFI_NOT_FOUND;
  }
  // The address of this member is what gets installed, so the object must stay where it is while
  // its handle is in use.
  FakeDriver() { access.ExtractConfig = &Extract; }
};

// Gives the tests a booted platform and a way to make a driver with or without its two
// requirements, the config access interface and the package list.
class Resolver : public BootedPlatform {
 protected:
  // A handle with the device path of `guid` and, when given, `access`;
  // registered as the device handle of a package list when `register`.
  EFI_HANDLE Driver(const EFI_GUID& guid, EFI_HII_CONFIG_ACCESS_PROTOCOL* access, bool registerList) {
    // The protocol is installed as a pointer to these bytes, so they are handed to the machine to
    // keep; a plain local vector would be gone when this function returns.
    auto path = machine().KeepForBoot(std::make_shared<std::vector<std::uint8_t>>(ExpectedDevicePath(guid)));
    // Null makes the first install create a handle; the second install then adds its protocol to
    // that same handle.
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(machine().InstallProtocol(&handle, gEfiDevicePathProtocolGuid, path->data()), EFI_SUCCESS);
    if (access != nullptr) {
      EXPECT_EQ(machine().InstallProtocol(&handle, gEfiHiiConfigAccessProtocolGuid, access), EFI_SUCCESS);
    }
    if (registerList) {
      // The smallest list: one GUID package.
      std::vector<std::uint8_t> list = GuidBytes(guid);
      // 48 is the whole list: 16 bytes of GUID and 4 of length, a 24-byte package and a 4-byte
      // END. The package's 24 are its 4-byte header, the 16-byte tag and 4 bytes of data.
      list.insert(list.end(), {48, 0, 0, 0, 24, 0, 0, EFI_HII_PACKAGE_TYPE_GUID});
      const auto tag = GuidBytes(kFakeVarGuid);
      list.insert(list.end(), tag.begin(), tag.end());
      // Four zero bytes of package data, then the END package: length 4, type 0xDF. Changing the
      // data means changing both lengths above.
      list.insert(list.end(), {0, 0, 0, 0, 0x04, 0x00, 0x00, 0xDF});
      EFI_HII_HANDLE hiiHandle = nullptr;
      EXPECT_EQ(
          hii().NewPackageList(reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), handle, &hiiHandle),
          EFI_SUCCESS)
          << hii().LastError();
    }
    return handle;
  }
};

TEST_F(Resolver, FindsTheConfigAccessOfARegisteredListsDeviceHandleOnly) {
  FakeDriver registered, unregistered;
  // Three drivers, of which only this one has both an interface and a package list; the next two
  // each lack one of them.
  Driver(SecurityFormSetGuid, &registered.access, true);
  Driver(MainFormSetGuid, &unregistered.access, false);
  Driver(AdvancedFormSetGuid, nullptr, true);

  EXPECT_EQ(platform.ResolveConfigAccess(ExpectedDevicePath(SecurityFormSetGuid)), &registered.access);
  EXPECT_EQ(platform.ResolveConfigAccess(ExpectedDevicePath(MainFormSetGuid)), nullptr) << "no package list";
  EXPECT_EQ(platform.ResolveConfigAccess(ExpectedDevicePath(AdvancedFormSetGuid)), nullptr) << "no interface";
  auto shorter = ExpectedDevicePath(SecurityFormSetGuid);
  // The 20 bytes kept still agree with the registered path, so a lookup that compared only a
  // prefix would wrongly find the driver.
  shorter.resize(20);
  EXPECT_EQ(platform.ResolveConfigAccess(shorter), nullptr) << "the whole path must match";
  // An empty path must find nothing, rather than count as a match for whatever is registered.
  EXPECT_EQ(platform.ResolveConfigAccess({}), nullptr);
}

TEST_F(Resolver, TheRoutingServiceHandsARequestToTheResolvedDriver) {
  FakeDriver driver;
  Driver(SecurityFormSetGuid, &driver.access, true);
  // The counter outlives a single test, so it is cleared before the exact counts below.
  FakeDriver::extracts = 0;
  const std::u16string request =
      sim::MakeConfigHdr(kFakeVarGuid, u"Fake", ExpectedDevicePath(SecurityFormSetGuid)) + u"&OFFSET=0&WIDTH=1";
  EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = platform.Routing()->Protocol();
  CHAR16* progress = nullptr;
  CHAR16* results = nullptr;
  // This status is the one the fake driver returns, passed back unchanged by the routing service.
  EXPECT_EQ(routing->ExtractConfig(routing, request.c_str(), &progress, &results), EFI_NOT_FOUND);
  EXPECT_EQ(FakeDriver::extracts, 1);

  // A PATH no registered driver carries reaches no driver.
  const std::u16string stray =
      sim::MakeConfigHdr(kFakeVarGuid, u"Fake", ExpectedDevicePath(MainFormSetGuid)) + u"&OFFSET=0&WIDTH=1";
  EXPECT_EQ(routing->ExtractConfig(routing, stray.c_str(), &progress, &results), EFI_NOT_FOUND);
  // The status is the same as for the routed request, so only the count, still 1, shows that the
  // driver was not called.
  EXPECT_EQ(FakeDriver::extracts, 1);
}

}  // namespace
}  // namespace entrytest
