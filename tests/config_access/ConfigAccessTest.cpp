// ExtractConfig, RouteConfig, Callback and SyncSecurityOptions on a
// simulated machine with the simulated routing service.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "config/ConfigAccess.h"
#include "sim/ConfigString.h"
#include "sim/DriverState.h"
#include "sim/Text.h"

namespace {

using configtest::Bytes;
using configtest::FakeFormBrowser;
using configtest::FakeMmChannel;
using configtest::FakeSecurity;
using configtest::Header;
using configtest::kFactoryGuid;
using configtest::kNonVolatile;
using configtest::kSetupGuid;
using configtest::kVolatile;

// Fifteen bytes, none of them 0xCC. The sync tests seed the browser with 15 bytes of 0xCC, so a
// refresh from the stored variable shows up as a changed copy.
const Bytes kSecurityOptions = {8, 0, 1, 1, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1};

// What one driver call left behind. A progress of 0 means the driver pointed at the first
// character, which the -1 default keeps apart from a NULL pointer. results stays empty when the
// call failed or handed back NULL.
struct CallResult {
  EFI_STATUS status = EFI_SUCCESS;
  std::ptrdiff_t progress = -1;  // index into the input, -1 when NULL
  std::optional<std::u16string> results;
};

// Builds the header followed by a single block element. The span covers the local range for the
// length of the call, and the returned string is a value of its own.
std::u16string Request(const EFI_GUID& guid, std::u16string_view name, std::uint64_t offset, std::uint64_t width) {
  const sim::BlockRange range{offset, width};
  return sim::MakeBlockRequest(Header(guid, name), std::span<const sim::BlockRange>(&range, 1));
}

// Counterpart of Request for RouteConfig: the element carries the bytes themselves, so the width
// follows from the size of field. Offset 2 with {0x7E} replaces one byte at index 2.
std::u16string Response(const EFI_GUID& guid, std::u16string_view name, std::uint64_t offset, const Bytes& field) {
  return Header(guid, name) + sim::MakeBlockResponseElement(offset, field);
}

// Fills a record with one UTF-16 unit, low byte first, and adds no terminator. u'A' gives 41 00 41
// 00 and so on. An odd size leaves the last byte 0: size 7 holds three units and one spare byte.
Bytes TextRecord(std::size_t size, char16_t fill) {
  Bytes record(size);
  // Testing i + 1 rather than size - 1 keeps the second store inside the record for odd sizes and
  // avoids unsigned wrap-around for size 0.
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    record[i] = static_cast<std::uint8_t>(fill & 0xFF);
    record[i + 1] = static_cast<std::uint8_t>(fill >> 8);
  }
  return record;
}

// Shared fixture: Extract and Route wrap the two driver entry points with the checks that hold for
// every call made through them, namely an unchanged input string and a balanced pool. The fakes
// are members, but a test has to install those it needs, so an absent service is the default.
class ConfigAccessTest : public configtest::DriverFixture {
 protected:
  // PasswordChangedFlag is a global of the driver and some tests end with it at 1. Without the
  // reset, the next test in the same process could see a sync it did not ask for.
  void TearDown() override {
    PasswordChangedFlag = 0;
    DriverFixture::TearDown();
  }

  // Calls ExtractConfig on a private copy of the request (as the routing
  // service hands one to every driver) and frees the results; the pool
  // must be balanced afterwards.
  CallResult Extract(const std::u16string& request) {
    std::u16string copy = request;
    CHAR16* progress = nullptr;
    CHAR16* results = nullptr;
    // The mark is taken just before the driver call, so that the balance below covers what the
    // call allocated and not what the test set up earlier.
    const auto mark = Mark();
    CallResult r;
    r.status = ExtractConfig(nullptr, copy.c_str(), &progress, &results);
    EXPECT_EQ(copy, request) << "the request must come back unchanged";
    // Progress points into the copy, not into the caller's string, so the index has to be measured
    // from copy. The difference counts CHAR16 units: a pointer to the terminator gives
    // request.size().
    if (progress != nullptr) r.progress = progress - copy.c_str();
    // On success the caller owns the results, so the text is copied out before the buffer is
    // freed. A pool buffer left behind by a failing call is not freed here and shows up in the
    // leak check.
    if (r.status == EFI_SUCCESS && results != nullptr) {
      r.results = configtest::Text(results);
      FreePool(results);
    }
    EXPECT_EQ(LeakedSince(mark), 0u) << LeakReport(mark);
    return r;
  }

  // Same procedure as Extract for the storing direction. RouteConfig returns no buffer, so
  // whatever it allocates from the pool must be gone by the time it returns, on failure as well.
  CallResult Route(const std::u16string& configuration) {
    std::u16string copy = configuration;
    CHAR16* progress = nullptr;
    const auto mark = Mark();
    CallResult r;
    r.status = RouteConfig(nullptr, copy.c_str(), &progress);
    EXPECT_EQ(copy, configuration) << "the configuration must come back unchanged";
    if (progress != nullptr) r.progress = progress - copy.c_str();
    EXPECT_EQ(LeakedSince(mark), 0u) << LeakReport(mark);
    return r;
  }

  // The ASSERT leaves just this helper when it fails, not the test that called it. The null handle
  // asks for a new handle to carry the protocol.
  void InstallBrowser() {
    EFI_HANDLE handle = nullptr;
    ASSERT_EQ(machine.InstallProtocol(&handle, gEfiFormBrowser2ProtocolGuid, browser.Protocol()), EFI_SUCCESS);
  }
  // Installs the service that performs the sync and the one that reports the security state. Tests
  // that need only one of them call the install functions directly.
  void InstallSecurity() {
    security.InstallPasswordService(machine);
    security.InstallSecurityState(machine);
  }

  FakeFormBrowser browser;
  FakeMmChannel mm;
  FakeSecurity security;
};

// ---------------------------------------------------------------------------
// ExtractConfig
// ---------------------------------------------------------------------------
TEST_F(ConfigAccessTest, ExtractConfigOfSetupMemFlagsReturnsTheStoredBytes) {
  Put(u"SetupMemFlags", {0x11, 0x22, 0x33, 0x44}, kVolatile);
  const std::u16string request = Request(kSetupGuid, u"SetupMemFlags", 0, 4);
  const CallResult r = Extract(request);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  // VALUE is written as one number with the highest byte first, so the stored bytes 11 22 33 44
  // read 44332211.
  EXPECT_EQ(r.results, Header(kSetupGuid, u"SetupMemFlags") + u"&OFFSET=0000&WIDTH=0004&VALUE=44332211");
  // A fully answered request leaves Progress on the terminating NUL, which is index
  // request.size().
  EXPECT_EQ(r.progress, static_cast<std::ptrdiff_t>(request.size()));
}

// Stores through RouteConfig and reads back through ExtractConfig, with no step in between. If
// either side kept an earlier copy of the variable, the byte at offset 2 would still read 00
// instead of 7e.
TEST_F(ConfigAccessTest, ExtractConfigSeesAStoreAtOnce) {
  Put(u"SetupMemFlags", {0, 0, 0, 0}, kVolatile);
  ASSERT_EQ(Route(Response(kSetupGuid, u"SetupMemFlags", 2, {0x7E})).status, EFI_SUCCESS);
  const CallResult r = Extract(Request(kSetupGuid, u"SetupMemFlags", 2, 1));
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.results, Header(kSetupGuid, u"SetupMemFlags") + u"&OFFSET=0002&WIDTH=0001&VALUE=7e");
}

// A routing service that leaves Progress at the start of the request after
// a successful BlockToConfig, so that what the driver does with Progress
// shows.
EFI_HII_CONFIG_ROUTING_PROTOCOL* gRealRouting = nullptr;
// Protocol members are plain function pointers that cannot capture anything, so the real service
// is reached through gRealRouting, which must be set before the first call.
EFI_STATUS EFIAPI BlockToConfigProgressAtStart(const EFI_HII_CONFIG_ROUTING_PROTOCOL*, const CHAR16* Request,
                                               const UINT8* Block, UINTN BlockSize, CHAR16** Config,
                                               CHAR16** Progress) {
  // The real protocol is passed as This, not the proxy, so the real service works on its own
  // interface.
  EFI_STATUS status = gRealRouting->BlockToConfig(gRealRouting, Request, Block, BlockSize, Config, Progress);
  // Only a success is altered; after a refusal the position reported by the real service stands.
  if (status == EFI_SUCCESS) *Progress = const_cast<CHAR16*>(Request);
  return status;
}

// withElement chooses between a request with one OFFSET/WIDTH element and a bare header. atEnd
// says whether Progress is expected on the terminator or still at index 0, where the proxy left
// it.
struct ProgressCase {
  const char* label;
  bool withElement;
  bool atEnd;
};

class ExtractConfigProgressTest : public ConfigAccessTest, public ::testing::WithParamInterface<ProgressCase> {};

// For a bare header the driver itself has to move Progress to the terminator. For a request with
// an element it passes on what the routing service said, which the proxy has turned into the
// start.
TEST_P(ExtractConfigProgressTest, HeaderOnlyRequestEndsAtItsTerminator) {
  const ProgressCase& c = GetParam();
  Put(u"SetupMemFlags", {1, 2, 3, 4}, kVolatile);
  // The proxy is a copy of the protocol with one member replaced, so the other routing functions
  // keep working for the driver.
  EFI_HII_CONFIG_ROUTING_PROTOCOL proxy = *routing.Protocol();
  proxy.BlockToConfig = BlockToConfigProgressAtStart;
  gRealRouting = routing.Protocol();
  gSetup.HiiConfigRouting = &proxy;

  const std::u16string request =
      c.withElement ? Request(kSetupGuid, u"SetupMemFlags", 0, 2) : Header(kSetupGuid, u"SetupMemFlags");
  const CallResult r = Extract(request);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  // The header-only case expects request.size() although the proxy reported 0, so the driver must
  // have set it. The case with an element expects the proxy's 0 unchanged.
  EXPECT_EQ(r.progress, c.atEnd ? static_cast<std::ptrdiff_t>(request.size()) : 0);
  if (!c.withElement) {
    // With no element there is no block to report, so the answer is the header alone, identical to
    // the request.
    EXPECT_EQ(r.results, request);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtractConfigProgressTest,
                         ::testing::Values(ProgressCase{"header_only", false, true},
                                           ProgressCase{"with_offset_element", true, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// A missing output pointer gives EFI_INVALID_PARAMETER, while a missing request with both outputs
// present gives EFI_NOT_FOUND. None of the three calls may touch the outputs it was given.
TEST_F(ConfigAccessTest, ExtractConfigNullPointers) {
  std::u16string request = Request(kSetupGuid, u"SetupMemFlags", 0, 4);
  // A non-null start value makes a write visible, including one that merely sets the output to
  // NULL.
  CHAR16* const sentinel = request.data();
  CHAR16* progress = sentinel;
  CHAR16* results = sentinel;
  EXPECT_EQ(ExtractConfig(nullptr, request.c_str(), nullptr, &results), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ExtractConfig(nullptr, request.c_str(), &progress, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ExtractConfig(nullptr, nullptr, &progress, &results), EFI_NOT_FOUND);
  EXPECT_EQ(progress, sentinel);
  EXPECT_EQ(results, sentinel);
}

TEST_F(ConfigAccessTest, ExtractConfigMalformedHeaderStopsAtTheStart) {
  Put(u"SetupMemFlags", {1, 2, 3, 4}, kVolatile);
  std::u16string request = Request(kSetupGuid, u"SetupMemFlags", 0, 4);
  // "GUID=" and 32 hex digits take indexes 0 to 36, so index 37 is the '&' before NAME. Replacing
  // it breaks the header, although the variable exists and the element after it is well formed.
  request[37] = u'#';
  const CallResult r = Extract(request);
  EXPECT_EQ(r.status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(r.progress, 0);
}

// The header is well formed here, so the name is decoded and the lookup fails. The status differs
// from that of a malformed header, but Progress is at the start in both cases.
TEST_F(ConfigAccessTest, ExtractConfigOfAMissingVariable) {
  const CallResult r = Extract(Request(kSetupGuid, u"NoSuchVariable", 0, 1));
  EXPECT_EQ(r.status, EFI_NOT_FOUND);
  EXPECT_EQ(r.progress, 0);
}

TEST_F(ConfigAccessTest, ExtractConfigReportsTheRoutingRefusal) {
  Put(u"SetupMemFlags", {1, 2, 3, 4}, kVolatile);
  const std::u16string header = Header(kSetupGuid, u"SetupMemFlags");
  // Offset 3 plus width 2 ends at 5, one byte past the 4-byte variable. The driver passes on the
  // status of the routing service and its position, the '&' that opens the element.
  const CallResult r = Extract(header + u"&OFFSET=0003&WIDTH=0002");
  EXPECT_EQ(r.status, EFI_DEVICE_ERROR);
  EXPECT_EQ(r.progress, static_cast<std::ptrdiff_t>(header.size())) << "where the routing service stopped";
}

// Each allocation of ExtractConfig fails in turn; the status is pinned per
// allocation: the name (the codec reports an exhausted pool as a malformed
// header), the variable data, the routing service's result.
TEST_F(ConfigAccessTest, ExtractConfigStatusPerFailingAllocation) {
  Put(u"SetupMemFlags", {1, 2, 3, 4}, kVolatile);
  const std::u16string request = Request(kSetupGuid, u"SetupMemFlags", 0, 4);
  // Indexed by n - 1, in the order in which ExtractConfig allocates. Adding, removing or
  // reordering an allocation in the driver means changing this table.
  const EFI_STATUS expected[] = {EFI_INVALID_PARAMETER, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES};
  std::uint64_t n = 1;
  // Runs until an armed fault is no longer reached. With three allocations, n = 1 to 3 each hit
  // one, and n = 4 goes through untouched and ends the loop.
  for (;; ++n) {
    // Stops the test before expected[n - 1] could be read past the table, should the driver make a
    // fourth allocation.
    ASSERT_LE(n, std::size(expected) + 1) << "more allocations than the table knows";
    // The failure count tells whether the n-th allocation took place at all; the status alone
    // could not. It is compared after ClearFaults, which disarms the fault but leaves the count.
    const auto failedBefore = machine.Memory().FailedCount();
    machine.Memory().FailAllocation(n);
    const CallResult r = Extract(request);
    machine.Memory().ClearFaults();
    if (machine.Memory().FailedCount() == failedBefore) {
      EXPECT_EQ(r.status, EFI_SUCCESS);
      break;
    }
    EXPECT_EQ(r.status, expected[n - 1]) << "allocation " << n << ": status " << std::hex << r.status;
    // A failed call must not hand out a result. Extract has also checked by now that the
    // allocations made before the failing one were released.
    EXPECT_FALSE(r.results.has_value()) << "allocation " << n;
  }
  // Catches the opposite drift: if the driver allocated less often, the loop would end early with
  // n below 4.
  EXPECT_EQ(n, std::size(expected) + 1) << "every allocation of the table was reached";
}

// ---------------------------------------------------------------------------
// RouteConfig
// ---------------------------------------------------------------------------
class RouteConfigAttributesTest : public ConfigAccessTest, public ::testing::WithParamInterface<UINT32> {};

// The attributes come from the existing variable, not from a constant in the driver. Runs once for
// a volatile and once for a non-volatile variable.
TEST_P(RouteConfigAttributesTest, StoresWithTheAttributesTheVariableHas) {
  const UINT32 attributes = GetParam();
  Put(u"SetupMemFlags", {0, 0, 0, 0}, attributes);
  // Leaves the write log empty after the setup, so that the single entry expected below can only
  // come from RouteConfig.
  machine.Variables().ClearWrites();
  const CallResult r = Route(Response(kSetupGuid, u"SetupMemFlags", 1, {0x5A}));
  ASSERT_EQ(r.status, EFI_SUCCESS);
  const auto stored = Find(u"SetupMemFlags");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->attributes, attributes);
  // The element covers just index 1, so the other three bytes come from the old contents: the
  // driver reads the variable, patches it and writes it back whole.
  EXPECT_EQ(stored->data, (Bytes{0, 0x5A, 0, 0}));
  ASSERT_EQ(machine.Variables().Writes().size(), 1u);
  EXPECT_EQ(machine.Variables().Writes().back().attributes, attributes);
}

INSTANTIATE_TEST_SUITE_P(Attributes, RouteConfigAttributesTest, ::testing::Values(kVolatile, kNonVolatile),
                         [](const auto& info) { return info.param == kVolatile ? "volatile" : "non_volatile"; });

// A store needs an existing variable to take its size and attributes from. The empty log shows
// that no write was even tried, under this name or another.
TEST_F(ConfigAccessTest, RouteConfigNeverCreatesAVariable) {
  machine.Variables().ClearWrites();
  const CallResult r = Route(Response(kSetupGuid, u"NoSuchVariable", 0, {1, 2}));
  EXPECT_EQ(r.status, EFI_NOT_FOUND);
  EXPECT_FALSE(Find(u"NoSuchVariable"));
  EXPECT_TRUE(machine.Variables().Writes().empty());
}

// The patched data is compared with the old bytes, and equal data counts as success without a
// write.
TEST_F(ConfigAccessTest, RouteConfigOfUnchangedBytesWritesNothing) {
  Put(u"SetupMemFlags", {1, 2, 3, 4}, kVolatile);
  machine.Variables().ClearWrites();
  EXPECT_EQ(Route(Response(kSetupGuid, u"SetupMemFlags", 0, {1, 2, 3, 4})).status, EFI_SUCCESS);
  EXPECT_EQ(WritesOf(u"SetupMemFlags"), 0u);
}

// With no old bytes to compare against, the driver takes the data as changed. The store then
// succeeds with one redundant write of the same four bytes, rather than risking a lost change.
TEST_F(ConfigAccessTest, RouteConfigWithoutACopyOfTheOldBytesCountsThemChanged) {
  Put(u"SetupMemFlags", {1, 2, 3, 4}, kVolatile);
  machine.Variables().ClearWrites();
  // Allocations: the name, the variable data, the copy of the old bytes.
  machine.Memory().FailAllocation(3);
  EXPECT_EQ(Route(Response(kSetupGuid, u"SetupMemFlags", 0, {1, 2, 3, 4})).status, EFI_SUCCESS);
  machine.Memory().ClearFaults();
  // Proves that the armed fault was hit; otherwise the write below would say nothing about the
  // missing copy.
  EXPECT_EQ(machine.Memory().FailedCount(), 1u);
  EXPECT_EQ(WritesOf(u"SetupMemFlags"), 1u);
}

// The sync hangs on the flag, not on whether the data changed: identical bytes with the flag set
// still lead to one sync with reason 1, and the flag is cleared by it.
TEST_F(ConfigAccessTest, RouteConfigOfUnchangedBytesStillSyncsAfterAPasswordChange) {
  InstallSecurity();
  Put(u"SetupMemFlags", {1, 2, 3, 4}, kVolatile);
  PasswordChangedFlag = 1;
  EXPECT_EQ(Route(Response(kSetupGuid, u"SetupMemFlags", 0, {1, 2, 3, 4})).status, EFI_SUCCESS);
  EXPECT_EQ(security.syncReasons, (std::vector<UINT8>{1}));
  ASSERT_EQ(security.syncThis.size(), 1u);
  EXPECT_EQ(security.syncThis[0], machine.FindProtocol(PasswordServiceProtocolGuid)) << "interface pointer passed";
  EXPECT_EQ(PasswordChangedFlag, 0);
}

// Three stores in a row show when the flag is consumed: a failing one keeps it, the next
// successful one syncs and clears it, and the third finds it at 0.
TEST_F(ConfigAccessTest, PasswordChangedFlagSurvivesAFailedStore) {
  InstallSecurity();
  Put(u"SetupMemFlags", {1, 2, 3, 4}, kVolatile);
  PasswordChangedFlag = 1;

  // Arms a single failure, for a Set of this variable. The same store is repeated below and goes
  // through.
  machine.Variables().FailNext(sim::VariableOp::Set, EFI_DEVICE_ERROR, u"SetupMemFlags");
  EXPECT_EQ(Route(Response(kSetupGuid, u"SetupMemFlags", 0, {9})).status, EFI_DEVICE_ERROR);
  EXPECT_EQ(PasswordChangedFlag, 1);
  EXPECT_TRUE(security.syncReasons.empty());
  EXPECT_EQ(Find(u"SetupMemFlags")->data, (Bytes{1, 2, 3, 4}));

  EXPECT_EQ(Route(Response(kSetupGuid, u"SetupMemFlags", 0, {9})).status, EFI_SUCCESS);
  EXPECT_EQ(security.syncReasons, (std::vector<UINT8>{1}));
  EXPECT_EQ(PasswordChangedFlag, 0);

  // The value 8 differs from the stored 9, so this is a real store. The number of syncs stays at 1
  // because the flag was already consumed.
  EXPECT_EQ(Route(Response(kSetupGuid, u"SetupMemFlags", 0, {8})).status, EFI_SUCCESS);
  EXPECT_EQ(security.syncReasons.size(), 1u) << "consumed once";
}

TEST_F(ConfigAccessTest, PasswordChangedFlagIsZeroAtImageLoad) {
  // Image-wide state: a fresh load of the image puts the flag back to 0.
  PasswordChangedFlag = 1;
  // Must come after the flag was set to 1, so that the 0 checked next is the work of the restore
  // and not left over from an earlier state.
  sim::RestoreDriverLoadState();
  EXPECT_EQ(PasswordChangedFlag, 0);
  // The services are bound again after the restore and before RouteConfig needs them.
  BindServices();
  InstallSecurity();
  Put(u"SetupMemFlags", {1, 2, 3, 4}, kVolatile);
  // The value 5 replaces 1, so a store does take place; with the flag at 0 it must not trigger a
  // sync.
  EXPECT_EQ(Route(Response(kSetupGuid, u"SetupMemFlags", 0, {5})).status, EFI_SUCCESS);
  EXPECT_TRUE(security.syncReasons.empty());
}

class FactoryConfigFlagsTest : public ConfigAccessTest, public ::testing::WithParamInterface<EFI_GUID> {};

// The caller sees EFI_SUCCESS, yet nothing is stored. The flag therefore stays at 1 and remains
// pending for a later store that does reach a variable.
TEST_P(FactoryConfigFlagsTest, IsAcceptedAndDropped) {
  // The name decides, whatever the namespace.
  const EFI_GUID guid = GetParam();
  InstallSecurity();
  const Bytes old(24, 0x11);
  Put(u"FactoryConfigFlags", old, kNonVolatile, guid);
  machine.Variables().ClearWrites();
  PasswordChangedFlag = 1;
  // Bytes 2 to 4 would change from 11 11 11 to 01 02 03, so the drop cannot be mistaken for the
  // shortcut taken for unchanged data.
  EXPECT_EQ(Route(Response(guid, u"FactoryConfigFlags", 2, {1, 2, 3})).status, EFI_SUCCESS);
  EXPECT_EQ(Find(u"FactoryConfigFlags", guid)->data, old);
  EXPECT_TRUE(machine.Variables().Writes().empty());
  EXPECT_TRUE(security.syncReasons.empty()) << "nothing was stored";
  EXPECT_EQ(PasswordChangedFlag, 1);
}

INSTANTIATE_TEST_SUITE_P(Namespaces, FactoryConfigFlagsTest, ::testing::Values(kFactoryGuid, kSetupGuid),
                         [](const auto& info) {
                           return configtest::SameGuid(info.param, kFactoryGuid) ? "factory" : "setup";
                         });

TEST_F(ConfigAccessTest, RouteConfigNameComparisonIsExactAndCaseSensitive) {
  // "factoryconfigflags" is an ordinary variable and is stored.
  Put(u"factoryconfigflags", {0, 0}, kNonVolatile, kFactoryGuid);
  // One byte is replaced and the second keeps its 0, as for other variables. A comparison that
  // ignored case would drop the store and leave {0, 0}.
  EXPECT_EQ(Route(Response(kFactoryGuid, u"factoryconfigflags", 0, {7})).status, EFI_SUCCESS);
  EXPECT_EQ(Find(u"factoryconfigflags", kFactoryGuid)->data, (Bytes{7, 0}));
}

// One way a factory record can fare. size is the record size in bytes, operation the number
// expected in the message, and expected the status RouteConfig has to return.
struct FactoryCase {
  const char* label;
  const char16_t* name;
  std::size_t size;
  UINT8 operation;
  bool protocol;                     // communication protocol installed
  std::optional<EFI_STATUS> answer;  // the handler's verdict; nullopt: silent
  EFI_STATUS expected;
};

// Without the protocol, or with a handler that does not answer, the result is
// EFI_INVALID_PARAMETER; otherwise the handler's verdict is returned as it is. BuildId travels as
// operation 2, FactoryConfig as operation 1.
const FactoryCase kFactoryCases[] = {
    {"build_id_without_channel", u"BuildId", 112, 2, false, std::nullopt, EFI_INVALID_PARAMETER},
    {"build_id_silent_handler", u"BuildId", 112, 2, true, std::nullopt, EFI_INVALID_PARAMETER},
    {"build_id_accepted", u"BuildId", 112, 2, true, EFI_SUCCESS, EFI_SUCCESS},
    {"build_id_refused", u"BuildId", 112, 2, true, EFI_ACCESS_DENIED, EFI_ACCESS_DENIED},
    {"factory_config_without_channel", u"FactoryConfig", 500, 1, false, std::nullopt, EFI_INVALID_PARAMETER},
    {"factory_config_accepted", u"FactoryConfig", 500, 1, true, EFI_SUCCESS, EFI_SUCCESS},
    {"factory_config_refused", u"FactoryConfig", 500, 1, true, EFI_ACCESS_DENIED, EFI_ACCESS_DENIED},
};

class FactoryRecordTest : public ConfigAccessTest, public ::testing::WithParamInterface<FactoryCase> {};

// These two names are diverted: the patched text goes to the handler as a message, and the
// variable is left alone even when the handler accepts.
TEST_P(FactoryRecordTest, GoesToTheManagementModeHandlerAndIsNeverWritten) {
  const FactoryCase& c = GetParam();
  const bool factoryConfig = std::u16string_view(c.name) == u"FactoryConfig";
  // The table is present in every case and just the protocol varies, so the cases without a
  // channel fail for want of the protocol.
  mm.InstallTable(machine);
  if (c.protocol) mm.InstallProtocol(machine);
  if (c.answer) {
    mm.Answer(*c.answer);
  } else {
    mm.Silent();
  }
  InstallBrowser();
  // The browser starts with 9s while the variable holds {1, 1, 0, 5}; a refresh shows as a changed
  // copy.
  browser.AddVarStore(kSetupGuid, u"TpmOptions", {9, 9, 9, 9});
  Put(u"TpmOptions", {1, 1, 0, 5});

  // Holds "OLD" as UTF-16 with the low byte first. The zeros behind it terminate the text.
  Bytes old(c.size, 0);
  old[0] = 'O';
  old[2] = 'L';
  old[4] = 'D';
  Put(c.name, old, kNonVolatile, kFactoryGuid);
  machine.Variables().ClearWrites();

  // Six bytes overwrite the three units of "OLD". The zero unit after them ends the text, so the
  // handler should receive exactly "NEW".
  const CallResult r = Route(Response(kFactoryGuid, c.name, 0, {'N', 0, 'E', 0, 'W', 0}));
  EXPECT_EQ(r.status, c.expected);
  EXPECT_EQ(Find(c.name, kFactoryGuid)->data, old) << "the driver never writes the record";
  EXPECT_TRUE(machine.Variables().Writes().empty());

  // The message is sent once the protocol exists, even if the handler then stays silent or
  // refuses. Without the protocol nothing may reach the handler.
  if (c.protocol) {
    ASSERT_EQ(mm.Messages().size(), 1u);
    EXPECT_EQ(mm.Messages()[0].operation, c.operation);
    EXPECT_TRUE(mm.Messages()[0].hasText);
    EXPECT_EQ(mm.Messages()[0].text, u"NEW");
  } else {
    EXPECT_TRUE(mm.Messages().empty());
  }

  // The TpmOptions refresh belongs to FactoryConfig alone; BuildId leaves the browser untouched.
  if (factoryConfig) {
    // Refreshed whatever the handler answered.
    ASSERT_EQ(browser.Stores().size(), 1u);
    EXPECT_EQ(browser.Stores()[0].name, u"TpmOptions");
    EXPECT_TRUE(configtest::SameGuid(browser.Stores()[0].guid, kSetupGuid));
    // Again the highest byte comes first: the stored bytes 01 01 00 05 appear as 05000101.
    EXPECT_EQ(browser.Stores()[0].text, u"OFFSET=0&WIDTH=0000000000000004&VALUE=05000101");
    EXPECT_EQ(browser.Copy(kSetupGuid, u"TpmOptions"), (Bytes{1, 1, 0, 5}));
  } else {
    EXPECT_TRUE(browser.Stores().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FactoryRecordTest, ::testing::ValuesIn(kFactoryCases),
                         [](const auto& info) { return std::string(info.param.label); });

// The refresh is a side step whose outcome does not reach the caller: it is skipped when the
// variable cannot fill the browser's store, and RouteConfig still returns the handler's
// EFI_SUCCESS.
TEST_F(ConfigAccessTest, FactoryConfigRefreshSkipsAShortTpmOptions) {
  mm.InstallTable(machine);
  mm.InstallProtocol(machine);
  mm.Answer(EFI_SUCCESS);
  InstallBrowser();
  browser.AddVarStore(kSetupGuid, u"TpmOptions", {9, 9, 9, 9});
  Put(u"TpmOptions", {1, 1});  // shorter than the 4 bytes the browser holds
  Put(u"FactoryConfig", Bytes(500, 0), kNonVolatile, kFactoryGuid);
  EXPECT_EQ(Route(Response(kFactoryGuid, u"FactoryConfig", 0, {'X', 0})).status, EFI_SUCCESS);
  EXPECT_TRUE(browser.Stores().empty());
  EXPECT_EQ(browser.Copy(kSetupGuid, u"TpmOptions"), (Bytes{9, 9, 9, 9}));
}

// size is in bytes and may be odd, in which case the last byte belongs to no complete unit.
struct UnterminatedCase {
  const char* label;
  const char16_t* name;
  std::size_t size;
};

class UnterminatedRecordTest : public ConfigAccessTest, public ::testing::WithParamInterface<UnterminatedCase> {};

// Patches the first unit to 'B' and leaves no zero unit in the record, so the terminator the
// handler finds has to be added by the driver, on a copy.
TEST_P(UnterminatedRecordTest, TextSentIsBoundedByTheRecordSize) {
  const UnterminatedCase& c = GetParam();
  // Two regions of two pages: the message and a copy of up to 8 KiB.
  FakeMmChannel channel(2, 2);
  channel.InstallTable(machine);
  channel.InstallProtocol(machine);
  channel.Answer(EFI_SUCCESS);
  InstallBrowser();

  // Every unit of the record is 'A': no terminator within its size. A text
  // taken straight from the record would be measured past its end: under
  // AddressSanitizer that read fails the test at once, without it the text
  // the handler gets runs on into whatever follows the record.
  Put(c.name, TextRecord(c.size, u'A'), kNonVolatile, kFactoryGuid);
  EXPECT_EQ(Route(Response(kFactoryGuid, c.name, 0, {'B', 0})).status, EFI_SUCCESS);

  ASSERT_EQ(channel.Messages().size(), 1u);
  const auto& message = channel.Messages()[0];
  EXPECT_TRUE(message.terminatedInRegion);
  // One 'B' plus the remaining whole units: 500 bytes give 250 units, so 249 'A's; 112 bytes give
  // 55; 7 bytes give 3 units, so 2 'A's, and the odd byte is left out.
  EXPECT_EQ(message.text, u"B" + std::u16string(c.size / 2 - 1, u'A'));
}

INSTANTIATE_TEST_SUITE_P(Records, UnterminatedRecordTest,
                         ::testing::Values(UnterminatedCase{"factory_config", u"FactoryConfig", 500},
                                           UnterminatedCase{"build_id", u"BuildId", 112},
                                           UnterminatedCase{"odd_sized_build_id", u"BuildId", 7}),
                         [](const auto& info) { return std::string(info.param.label); });

// Both missing pointers give EFI_INVALID_PARAMETER. This differs from ExtractConfig, which answers
// a missing request with EFI_NOT_FOUND.
TEST_F(ConfigAccessTest, RouteConfigNullPointers) {
  std::u16string configuration = Response(kSetupGuid, u"SetupMemFlags", 0, {1});
  CHAR16* progress = nullptr;
  EXPECT_EQ(RouteConfig(nullptr, nullptr, &progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RouteConfig(nullptr, configuration.c_str(), nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ConfigAccessTest, RouteConfigMalformedHeaderStopsAtTheStart) {
  Put(u"SetupMemFlags", {1, 2, 3, 4}, kVolatile);
  machine.Variables().ClearWrites();
  std::u16string configuration = Response(kSetupGuid, u"SetupMemFlags", 0, {9});
  // "GUID=", 32 hex digits and "&NAME=" make 43 characters, so the string ends just where the name
  // should begin.
  configuration.resize(43);
  const CallResult r = Route(configuration);
  EXPECT_EQ(r.status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(r.progress, 0);
  EXPECT_TRUE(machine.Variables().Writes().empty());
}

// elements is appended to a valid header, so that the refusal can only concern the element and not
// the header.
struct RefusalCase {
  const char* label;
  std::u16string elements;
  EFI_STATUS status;
};

class RouteConfigRefusalTest : public ConfigAccessTest, public ::testing::WithParamInterface<RefusalCase> {};

// The routing service works on a copy of the variable in memory, so a refusal must end the call
// before any write. Progress stays at the '&' opening the refused element, which is index
// header.size().
TEST_P(RouteConfigRefusalTest, WritesNothingWhenTheRoutingServiceRefuses) {
  const RefusalCase& c = GetParam();
  Put(u"SetupMemFlags", {1, 2, 3, 4}, kVolatile);
  machine.Variables().ClearWrites();
  const std::u16string header = Header(kSetupGuid, u"SetupMemFlags");
  const CallResult r = Route(header + c.elements);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.progress, static_cast<std::ptrdiff_t>(header.size()));
  EXPECT_TRUE(machine.Variables().Writes().empty());
  EXPECT_EQ(Find(u"SetupMemFlags")->data, (Bytes{1, 2, 3, 4}));
}

// "zz" is not hexadecimal; "0102" is two bytes for a width of 1; offset 3 plus width 2 ends at 5
// in a 4-byte variable. The last case returns EFI_BUFFER_TOO_SMALL here, where ExtractConfig
// returns EFI_DEVICE_ERROR for the same range.
INSTANTIATE_TEST_SUITE_P(
    Cases, RouteConfigRefusalTest,
    ::testing::Values(RefusalCase{"bad_value", u"&OFFSET=0000&WIDTH=0001&VALUE=zz", EFI_INVALID_PARAMETER},
                      RefusalCase{"value_too_wide", u"&OFFSET=0000&WIDTH=0001&VALUE=0102", EFI_INVALID_PARAMETER},
                      RefusalCase{"beyond_the_variable", u"&OFFSET=0003&WIDTH=0002&VALUE=0102", EFI_BUFFER_TOO_SMALL}),
    [](const auto& info) { return std::string(info.param.label); });

// Each allocation of RouteConfig fails in turn, with the status and the
// stored bytes pinned per allocation: the name (a malformed header for the
// codec), the variable data (nothing written), the copy of the old bytes
// (the data then counts as changed and is stored).
TEST_F(ConfigAccessTest, RouteConfigStatusPerFailingAllocation) {
  struct Expected {
    EFI_STATUS status;
    Bytes stored;
  };
  // Entry n - 1 belongs to the n-th allocation. The third entry is a success with the new byte
  // stored: losing the comparison copy does not lose the store.
  const Expected expected[] = {
      {EFI_INVALID_PARAMETER, {1, 2, 3, 4}},
      {EFI_OUT_OF_RESOURCES, {1, 2, 3, 4}},
      {EFI_SUCCESS, {9, 2, 3, 4}},
  };
  std::uint64_t n = 1;
  // Same stepping as in the ExtractConfig test: n = 1 to 3 hit an allocation, and n = 4 meets none
  // and ends the loop with a plain success.
  for (;; ++n) {
    ASSERT_LE(n, std::size(expected) + 1) << "more allocations than the table knows";
    // The variable is put back in every round, because the round with n = 3 stores {9, 2, 3, 4}
    // and the next one would otherwise find its data unchanged.
    Put(u"SetupMemFlags", {1, 2, 3, 4}, kVolatile);
    machine.Variables().ClearWrites();
    const auto failedBefore = machine.Memory().FailedCount();
    machine.Memory().FailAllocation(n);
    const CallResult r = Route(Response(kSetupGuid, u"SetupMemFlags", 0, {9}));
    machine.Memory().ClearFaults();
    const Bytes stored = Find(u"SetupMemFlags")->data;
    if (machine.Memory().FailedCount() == failedBefore) {
      EXPECT_EQ(r.status, EFI_SUCCESS);
      EXPECT_EQ(stored, (Bytes{9, 2, 3, 4}));
      break;
    }
    EXPECT_EQ(r.status, expected[n - 1].status) << "allocation " << n << ": status " << std::hex << r.status;
    EXPECT_EQ(stored, expected[n - 1].stored) << "allocation " << n;
    // Zero writes for the first two allocations and one for the third; a second write would mean
    // that the driver stored twice.
    EXPECT_LE(WritesOf(u"SetupMemFlags"), 1u) << "allocation " << n;
  }
  EXPECT_EQ(n, std::size(expected) + 1) << "every allocation of the table was reached";
}

// A name with an embedded NUL is a malformed header: it neither reaches the
// variable named by the characters before the NUL nor the factory-flags
// drop.
struct EmbeddedNulCase {
  // name holds the full text including the NUL, with its length kept in the view. shortened is
  // what a reader that stops at the NUL would make of it.
  const char* label;
  std::u16string_view name;
  std::u16string_view shortened;
  EFI_GUID guid;
};

class EmbeddedNulNameTest : public ConfigAccessTest, public ::testing::WithParamInterface<EmbeddedNulCase> {};

TEST_P(EmbeddedNulNameTest, IsRefusedAsAMalformedHeader) {
  const EmbeddedNulCase& c = GetParam();
  const Bytes old = {1, 2, 3, 4};
  // The variable with the shortened name really exists. A driver that cut the name at the NUL
  // would find it and succeed, so the refusals below prove that it does not.
  Put(c.shortened, old, kVolatile, c.guid);
  machine.Variables().ClearWrites();

  // For the factory-flags case a shortened name would give EFI_SUCCESS through the drop, which the
  // expected status rules out even though neither path writes.
  const CallResult routed = Route(Response(c.guid, c.name, 0, {9}));
  EXPECT_EQ(routed.status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(routed.progress, 0) << "Progress at the start of the string";
  EXPECT_EQ(Find(c.shortened, c.guid)->data, old);
  EXPECT_TRUE(machine.Variables().Writes().empty());

  // The same name has to be refused in the reading direction too, or the bytes of the shortened
  // variable would be returned under a different name.
  const CallResult extracted = Extract(Request(c.guid, c.name, 0, 4));
  EXPECT_EQ(extracted.status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(extracted.progress, 0);
  EXPECT_FALSE(extracted.results.has_value());
}

// The lengths are given by hand because a view built from the pointer alone ends at the first NUL.
// They are 13 + 1 + 1 = 15, 18 + 1 + 1 = 20 and, with the NUL last, 13 + 1 = 14.
INSTANTIATE_TEST_SUITE_P(
    Names, EmbeddedNulNameTest,
    ::testing::Values(
        EmbeddedNulCase{"setup_mem_flags", std::u16string_view(u"SetupMemFlags\0Q", 15), u"SetupMemFlags", kSetupGuid},
        EmbeddedNulCase{"factory_config_flags", std::u16string_view(u"FactoryConfigFlags\0X", 20),
                        u"FactoryConfigFlags", kFactoryGuid},
        EmbeddedNulCase{"trailing_nul", std::u16string_view(u"SetupMemFlags\0", 14), u"SetupMemFlags", kSetupGuid}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// SyncSecurityOptions
// ---------------------------------------------------------------------------
struct SyncCase {
  const char* label;
  // Whether the password service is installed. The security-state service is present in every
  // case.
  bool service;
  UINT8 reason;
  // State reported until the sync; after is the state from then on.
  UINT8 before;
  UINT8 after;
  bool refreshed;
};

// Only a drop from exactly 1 to 0 refreshes. The reason plays no part, as the rows with reasons 1
// and 0 show, and a drop from 2 to 0 does not count. Without the password service there is no sync
// and no refresh.
const SyncCase kSyncCases[] = {
    {"no_password_service", false, 1, 1, 0, false},
    {"state_drops_to_zero", true, 1, 1, 0, true},
    {"state_drops_to_zero_reason_0", true, 0, 1, 0, true},
    {"state_stays_one", true, 1, 1, 1, false},
    {"state_stays_zero", true, 0, 0, 0, false},
    {"state_rises_to_one", true, 1, 0, 1, false},
    {"state_drops_from_two", true, 1, 2, 0, false},
};

class SyncSecurityOptionsTest : public ConfigAccessTest, public ::testing::WithParamInterface<SyncCase> {};

// The state is read, the sync runs, and the state is read again; the two readings decide on the
// refresh. The fake switches from before to after in response to the sync, so reading in another
// order would change the outcome.
TEST_P(SyncSecurityOptionsTest, RefreshesTheBrowserOnlyWhenTheStateDropsFromOneToZero) {
  const SyncCase& c = GetParam();
  if (c.service) security.InstallPasswordService(machine);
  security.InstallSecurityState(machine);
  security.state = c.before;
  security.stateAfterSync = c.after;
  InstallBrowser();
  browser.AddVarStore(kSetupGuid, u"KX_SecurityOptions", Bytes(15, 0xCC));
  Put(u"KX_SecurityOptions", kSecurityOptions);

  const auto mark = Mark();
  SyncSecurityOptions(c.reason);
  EXPECT_EQ(LeakedSince(mark), 0u) << LeakReport(mark);

  if (c.service) {
    EXPECT_EQ(security.syncReasons, (std::vector<UINT8>{c.reason}));
    EXPECT_EQ(security.stateReads, 2u) << "read before and after the sync";
  } else {
    EXPECT_TRUE(security.syncReasons.empty());
  }
  if (c.refreshed) {
    ASSERT_EQ(browser.Stores().size(), 1u);
    EXPECT_EQ(browser.Stores()[0].name, u"KX_SecurityOptions");
    // The browser's 0xCC bytes have been replaced by the contents of the stored variable, not by
    // anything computed from the state.
    EXPECT_EQ(browser.Copy(kSetupGuid, u"KX_SecurityOptions"), kSecurityOptions);
  } else {
    EXPECT_TRUE(browser.Stores().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncSecurityOptionsTest, ::testing::ValuesIn(kSyncCases),
                         [](const auto& info) { return std::string(info.param.label); });

// The state does drop from 1 to 0, but KX_SecurityOptions was not put into the store, so there is
// nothing to load. The sync itself has run by then, and the browser keeps its copy.
TEST_F(ConfigAccessTest, SyncSecurityOptionsWithoutTheStoredOptionsRefreshesNothing) {
  InstallSecurity();
  security.state = 1;
  security.stateAfterSync = 0;
  InstallBrowser();
  browser.AddVarStore(kSetupGuid, u"KX_SecurityOptions", Bytes(15, 0xCC));
  const auto mark = Mark();
  SyncSecurityOptions(1);
  EXPECT_EQ(LeakedSince(mark), 0u);
  EXPECT_EQ(security.syncReasons.size(), 1u);
  EXPECT_TRUE(browser.Stores().empty());
}

// ---------------------------------------------------------------------------
// Services located at each use, NULL interfaces, routing refusals
// ---------------------------------------------------------------------------
unsigned gStateReads = 0;
// Stand-alone function for the state protocol, which passes no context; the shared counter is how
// a test learns of the reads.
UINT8 EFIAPI StateAlwaysOne() {
  ++gStateReads;
  return 1;
}
// The counter is tested before it is incremented: read 0 gives 1, read 1 gives 0. Tests must set
// gStateReads to 0 first, or the pair could come out as 0 then 1.
UINT8 EFIAPI StateOneThenZero() { return gStateReads++ % 2 == 0 ? 1 : 0; }

// Replaces both interfaces between two calls. An interface pointer kept from the first call would
// show as a second entry in first.syncReasons or as a missing refresh.
TEST_F(ConfigAccessTest, SyncLocatesBothServicesAnewAtEachCall) {
  InstallBrowser();
  browser.AddVarStore(kSetupGuid, u"KX_SecurityOptions", Bytes(15, 0xCC));
  Put(u"KX_SecurityOptions", kSecurityOptions);

  FakeSecurity first;
  EFI_HANDLE serviceHandle = nullptr;
  ASSERT_EQ(machine.InstallProtocol(&serviceHandle, PasswordServiceProtocolGuid, first.Service()), EFI_SUCCESS);
  SecurityStateProtocol steady{StateAlwaysOne};
  EFI_HANDLE stateHandle = nullptr;
  ASSERT_EQ(machine.InstallProtocol(&stateHandle, SecurityStateProtocolGuid, &steady), EFI_SUCCESS);
  gStateReads = 0;
  SyncSecurityOptions(1);
  EXPECT_EQ(first.syncReasons, (std::vector<UINT8>{1}));
  EXPECT_EQ(gStateReads, 2u);
  EXPECT_TRUE(browser.Stores().empty()) << "the state stayed 1";

  // Both interfaces replaced between the two calls.
  ASSERT_EQ(machine.UninstallProtocol(serviceHandle, PasswordServiceProtocolGuid, first.Service()), EFI_SUCCESS);
  ASSERT_EQ(machine.UninstallProtocol(stateHandle, SecurityStateProtocolGuid, &steady), EFI_SUCCESS);
  FakeSecurity second;
  // A null handle makes the new interface go onto a fresh handle instead of the one just emptied.
  serviceHandle = nullptr;
  ASSERT_EQ(machine.InstallProtocol(&serviceHandle, PasswordServiceProtocolGuid, second.Service()), EFI_SUCCESS);
  SecurityStateProtocol dropping{StateOneThenZero};
  stateHandle = nullptr;
  ASSERT_EQ(machine.InstallProtocol(&stateHandle, SecurityStateProtocolGuid, &dropping), EFI_SUCCESS);
  gStateReads = 0;
  // Reason 0 instead of 1 tells this call apart from the first one in the recorded reasons.
  SyncSecurityOptions(0);
  EXPECT_EQ(first.syncReasons, (std::vector<UINT8>{1})) << "the old service is not called again";
  EXPECT_EQ(second.syncReasons, (std::vector<UINT8>{0}));
  ASSERT_EQ(second.syncThis.size(), 1u);
  EXPECT_EQ(second.syncThis[0], second.Service());
  EXPECT_EQ(gStateReads, 2u);
  ASSERT_EQ(browser.Stores().size(), 1u) << "the new state service saw 1 then 0";
  EXPECT_EQ(browser.Copy(kSetupGuid, u"KX_SecurityOptions"), kSecurityOptions);
}

// A successful locate does not guarantee a usable pointer, so the driver has to test the interface
// as well as the status. The first half has both NULL, the second half just the state service.
TEST_F(ConfigAccessTest, SyncWithServicesLocatedAsNullInterfacesDoesNothing) {
  InstallBrowser();
  browser.AddVarStore(kSetupGuid, u"KX_SecurityOptions", Bytes(15, 0xCC));
  Put(u"KX_SecurityOptions", kSecurityOptions);
  // LocateProtocol succeeds for both, with a NULL interface.
  EFI_HANDLE serviceHandle = nullptr;
  ASSERT_EQ(machine.InstallProtocol(&serviceHandle, PasswordServiceProtocolGuid, nullptr), EFI_SUCCESS);
  EFI_HANDLE stateHandle = nullptr;
  ASSERT_EQ(machine.InstallProtocol(&stateHandle, SecurityStateProtocolGuid, nullptr), EFI_SUCCESS);
  const auto mark = Mark();
  SyncSecurityOptions(1);
  EXPECT_EQ(LeakedSince(mark), 0u);
  EXPECT_TRUE(browser.Stores().empty());

  // A real password service with a NULL security-state interface: the state
  // reads 0 before and after, so nothing is refreshed.
  FakeSecurity service;
  service.stateAfterSync = 0;
  EFI_HANDLE realHandle = nullptr;
  // The NULL password service is removed before the real one is installed, so that a lookup cannot
  // find it first. The NULL state interface stays in place.
  ASSERT_EQ(machine.UninstallProtocol(serviceHandle, PasswordServiceProtocolGuid, nullptr), EFI_SUCCESS);
  ASSERT_EQ(machine.InstallProtocol(&realHandle, PasswordServiceProtocolGuid, service.Service()), EFI_SUCCESS);
  SyncSecurityOptions(1);
  // The sync runs without a usable state service. Both readings count as 0, which is no drop from
  // 1, so the refresh is left out.
  EXPECT_EQ(service.syncReasons, (std::vector<UINT8>{1}));
  EXPECT_TRUE(browser.Stores().empty());
}

// A routing service that refuses every request, leaving Progress where it
// says it stopped.
constexpr std::ptrdiff_t kRefusedAt = 7;
// Sets Config to NULL, so there is nothing to free. The position kRefusedAt is neither the start
// nor the end of the request, which makes any change by the driver visible.
EFI_STATUS EFIAPI RefusingBlockToConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL*, const CHAR16* ConfigRequest,
                                        const UINT8*, UINTN, CHAR16** Config, CHAR16** Progress) {
  *Config = nullptr;
  *Progress = const_cast<CHAR16*>(ConfigRequest + kRefusedAt);
  return EFI_DEVICE_ERROR;
}

// Completes the header-only case above: the driver may move Progress to the terminator after a
// success, but a refusal must keep the position 7 reported by the service.
TEST_F(ConfigAccessTest, HeaderOnlyExtractRefusedByTheRoutingKeepsItsProgress) {
  Put(u"SetupMemFlags", {1, 2, 3, 4}, kVolatile);
  EFI_HII_CONFIG_ROUTING_PROTOCOL refusing = *gSetup.HiiConfigRouting;
  refusing.BlockToConfig = RefusingBlockToConfig;
  EFI_HII_CONFIG_ROUTING_PROTOCOL* const real = gSetup.HiiConfigRouting;
  gSetup.HiiConfigRouting = &refusing;
  const CallResult r = Extract(Header(kSetupGuid, u"SetupMemFlags"));
  // Put back before the checks, as refusing is a local and the driver's pointer must not outlive
  // it.
  gSetup.HiiConfigRouting = real;
  EXPECT_EQ(r.status, EFI_DEVICE_ERROR);
  EXPECT_EQ(r.progress, kRefusedAt) << "not moved to the end: the request was not answered";
  EXPECT_FALSE(r.results.has_value());
}

// The comparison with the old bytes comes before the diversion to the handler: equal data ends the
// call with EFI_SUCCESS, with no message, no refresh and no write.
TEST_F(ConfigAccessTest, FactoryRecordStoredUnchangedSendsNothingAndRefreshesNothing) {
  mm.InstallTable(machine);
  mm.InstallProtocol(machine);
  mm.Answer(EFI_SUCCESS);
  InstallBrowser();
  browser.AddVarStore(kSetupGuid, u"TpmOptions", {9, 9, 9, 9});
  Put(u"TpmOptions", {1, 1, 0, 5});
  for (const char16_t* name : {u"FactoryConfig", u"BuildId"}) {
    Bytes old(std::u16string_view(name) == u"FactoryConfig" ? 500 : 112, 0);
    old[0] = 'O';
    Put(name, old, kNonVolatile, kFactoryGuid);
    machine.Variables().ClearWrites();
    // The record already starts with 'O' and 0, so the patch changes nothing. The fakes are shared
    // by both rounds, so the checks after BuildId also cover FactoryConfig.
    const CallResult r = Route(Response(kFactoryGuid, name, 0, {'O', 0}));
    EXPECT_EQ(r.status, EFI_SUCCESS);
    EXPECT_TRUE(mm.Messages().empty()) << sim::Utf8Of(name);
    EXPECT_TRUE(browser.Stores().empty()) << "no TpmOptions refresh";
    EXPECT_TRUE(machine.Variables().Writes().empty());
  }
}

}  // namespace
