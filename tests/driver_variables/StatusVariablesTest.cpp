// The start-up status variables and the End-of-DXE refresh of
// PlatformSupport.
#include <algorithm>
#include <numeric>

#include "DriverMachine.h"
#include "core/SetupVariables.h"
#include "sim/Text.h"

namespace {

using drivertest::Bytes;
using drivertest::kNonVolatile;
using drivertest::kVolatile;

// Lies outside 0x40 to 0x5F, the values the counting record contributes to the expected
// PlatformSupport, so finding 0x77 there proves that the byte came from the platform query and not
// from the record.
constexpr std::uint8_t kQueryAnswer = 0x77;

// Byte n holds n + 0x40, so a value in PlatformSupport names its source: 0x58 can only come from
// record byte 24 (0x18), 0x5E from byte 30 (0x1E).
sim::PlatformFeatureService::Record CountingRecord() {
  sim::PlatformFeatureService::Record record{};
  for (std::size_t n = 0; n < record.size(); ++n) record[n] = static_cast<std::uint8_t>(n + 0x40);
  return record;
}

// PlatformSupport built from CountingRecord with the query answer in byte 27.
Bytes CountingPlatformSupport(std::uint8_t answer) {
  // State right after start, before End-of-DXE. Byte 32 is still 0 here, while byte 37 already
  // holds 0x5E from record byte 30. The other zeros, bytes 2 to 6, 10 and 13, have no source in
  // the record, and record byte 28 (0x5C) is not copied at all.
  return {0x46, 0x47,   0x00, 0x00, 0x00, 0x00, 0x00, 0x48, 0x40, 0x41, 0x00, 0x42, 0x43,
          0x00, 0x44,   0x45, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52,
          0x53, answer, 0x54, 0x55, 0x56, 0x57, 0x00, 0x59, 0x5A, 0x5B, 0x5D, 0x5E, 0x5F};
}

// The inherited SetUp boots the machine before each test, but no test gets a start for free: it
// calls InitializeStatusVariables itself once the stored variables and siblings are arranged.
// Changes to a sibling's data work at once, whereas changes to the `present` flags need a Reboot
// before they count.
class StatusVariablesTest : public drivertest::DriverMachine {
 protected:
  // Changes the sibling objects in place, so it works with or without a later Reboot, and the
  // record and the answer to selector 0 outlast one.
  void UseCountingRecord() {
    siblings->platformFeature->record = CountingRecord();
    siblings->mm->config.queryAnswers = {{0, kQueryAnswer}};
  }

  // The End-of-DXE event as the entry point creates it.
  EFI_EVENT CreateEndOfDxeEvent() {
    // The event belongs to the End-of-DXE group, so signalling the group calls the handler. The
    // context is null: the handler has to find everything it needs through the driver's own state
    // and the event passed to it.
    EFI_EVENT event = nullptr;
    EXPECT_EQ(machine.BootServices()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, UpdatePlatformSupportAtEndOfDxe,
                                                    nullptr, &gEfiEndOfDxeEventGroupGuid, &event),
              EFI_SUCCESS);
    return event;
  }

  // Signals End-of-DXE and checks that the handler ran and closed its event.
  void RunEndOfDxe() {
    // Each call needs a new event because the handler closes the one it was called for, so the old
    // handle cannot serve a second End-of-DXE in the same test.
    EFI_EVENT event = CreateEndOfDxeEvent();
    machine.SignalEndOfDxe();
    EXPECT_FALSE(machine.IsEventLive(event)) << "the End-of-DXE handler must close its event";
  }

  // Counts log entries by name alone, whatever their GUID or status. The start logs a write of its
  // own, so callers compare the count before and after the step they examine.
  std::size_t WritesOf(std::u16string_view name) {
    const auto& writes = machine.Variables().Writes();
    return static_cast<std::size_t>(
        std::count_if(writes.begin(), writes.end(), [&](const sim::VariableWrite& w) { return w.name == name; }));
  }
};

// A missing service must still produce a full 39-byte variable, so that readers find the usual
// size. At End-of-DXE the handler still runs and closes its event, but it must not rewrite the
// variable even with the same zeros; only the write count can show that.
TEST_F(StatusVariablesTest, WithoutPlatformFeatureServicePlatformSupportIsZeroAndEndOfDxeLeavesIt) {
  siblings->present.platformFeature = false;
  Reboot();
  InitializeStatusVariables();

  auto stored = Find(u"PlatformSupport");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->data, Bytes(39, 0));
  EXPECT_EQ(stored->attributes, kVolatile);
  EXPECT_TRUE(siblings->mm->Messages().empty()) << "no platform query without a feature record";

  const std::size_t writesBefore = WritesOf(u"PlatformSupport");
  RunEndOfDxe();
  EXPECT_EQ(Data(u"PlatformSupport"), Bytes(39, 0));
  EXPECT_EQ(WritesOf(u"PlatformSupport"), writesBefore);
}

// Byte 32 is the visible change: 0x00 after start, 0x58 after End-of-DXE. Byte 37 is 0x5E both
// times, so this test cannot tell whether it was refreshed; the next one gives it a different
// value.
TEST_F(StatusVariablesTest, RecordBytesAreCopiedByTheTableAndRefreshedAtEndOfDxe) {
  UseCountingRecord();
  InitializeStatusVariables();
  EXPECT_EQ(Data(u"PlatformSupport"), CountingPlatformSupport(kQueryAnswer));

  ASSERT_EQ(siblings->mm->Messages().size(), 1u);
  EXPECT_EQ(siblings->mm->Messages()[0].payloadIn, (Bytes{0x00, 0x00})) << "query {selector 0, answer 0}";

  RunEndOfDxe();
  Bytes expected = CountingPlatformSupport(kQueryAnswer);
  expected[32] = 0x58;
  expected[37] = 0x5E;
  auto stored = Find(u"PlatformSupport");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->data, expected);
  EXPECT_EQ(stored->attributes, kVolatile);
}

// Tells a refresh of the stored variable from a rebuild out of the record. A rebuild would lose
// the 0x99 in byte 5.
TEST_F(StatusVariablesTest, EndOfDxeRefreshesOnlyBytes32And37FromAFreshRecord) {
  UseCountingRecord();
  InitializeStatusVariables();

  // Another driver changes a byte after start; the record changes too.
  Bytes changed = Data(u"PlatformSupport");
  changed[5] = 0x99;
  Put(u"PlatformSupport", changed, kVolatile);
  // The fill marks every record byte that should not be used: a stray copy would show up as 0x11.
  // Only bytes 24 and 30 get values of their own, which must arrive in bytes 32 and 37.
  siblings->platformFeature->record.fill(0x11);
  siblings->platformFeature->record[24] = 0xA4;
  siblings->platformFeature->record[30] = 0xB0;

  RunEndOfDxe();
  Bytes expected = changed;
  expected[32] = 0xA4;
  expected[37] = 0xB0;
  EXPECT_EQ(Data(u"PlatformSupport"), expected);
}

// The two halves differ in what a failed read leaves behind. At start there is nothing to
// preserve, so the variable is written as zeros and the platform is not queried. At End-of-DXE a
// complete variable exists, so it stays as it is and no write is made.
TEST_F(StatusVariablesTest, FailingRecordReadsLeavePlatformSupportZeroOrUnchanged) {
  siblings->platformFeature->readStatus = EFI_DEVICE_ERROR;
  InitializeStatusVariables();
  EXPECT_EQ(Data(u"PlatformSupport"), Bytes(39, 0)) << "bytes of a failed read must not be used";
  EXPECT_TRUE(siblings->mm->Messages().empty());

  // Working at start, failing at End-of-DXE.
  siblings->platformFeature->readStatus = EFI_SUCCESS;
  UseCountingRecord();
  Reboot();
  InitializeStatusVariables();
  siblings->platformFeature->readStatus = EFI_NOT_READY;
  const std::size_t writesBefore = WritesOf(u"PlatformSupport");
  RunEndOfDxe();
  EXPECT_EQ(Data(u"PlatformSupport"), CountingPlatformSupport(kQueryAnswer));
  EXPECT_EQ(WritesOf(u"PlatformSupport"), writesBefore);
}

// The handler has to look for the variable before it reads the feature record: with nothing to
// refresh, the read count must not move, and the variable must not be created again. The write
// total covers all names, so a write to another variable would fail the test too.
TEST_F(StatusVariablesTest, EndOfDxeWithoutPlatformSupportOnlyClosesItsEvent) {
  InitializeStatusVariables();
  ASSERT_TRUE(machine.Variables().Erase(u"PlatformSupport", drivertest::kSetupGuid));
  const unsigned readsBefore = siblings->platformFeature->Reads();
  const std::size_t writesBefore = machine.Variables().Writes().size();
  RunEndOfDxe();
  EXPECT_FALSE(Find(u"PlatformSupport"));
  EXPECT_EQ(machine.Variables().Writes().size(), writesBefore);
  EXPECT_EQ(siblings->platformFeature->Reads(), readsBefore);
}

// A driver that located the service again in the first half would not find it and would leave byte
// 32 at 0. One that remembered the failed search in the second half would leave both bytes at 0.
TEST_F(StatusVariablesTest, PlatformFeatureInterfaceIsCachedOnceFoundAndLocatedAgainWhileAbsent) {
  // Found at start: still used at End-of-DXE after the service left.
  UseCountingRecord();
  InitializeStatusVariables();
  ASSERT_EQ(siblings->platformFeature->Uninstall(), EFI_SUCCESS);
  RunEndOfDxe();
  EXPECT_EQ(Data(u"PlatformSupport")[32], 0x58);
  EXPECT_EQ(siblings->platformFeature->ForeignInterfaceReads(), 0u) << "the interface pointer goes second";

  // Absent at start, installed before End-of-DXE: located again.
  siblings->present.platformFeature = false;
  Reboot();
  InitializeStatusVariables();
  ASSERT_EQ(siblings->platformFeature->Install(machine), EFI_SUCCESS);
  RunEndOfDxe();
  // The start without the service stored 39 zeros, and End-of-DXE fills in just its two bytes.
  // Byte 27 stays 0 as well, because the handler does not make up for the query skipped at start.
  Bytes expected(39, 0);
  expected[32] = 0x58;
  expected[37] = 0x5E;
  EXPECT_EQ(Data(u"PlatformSupport"), expected);
}

// Our rule for a stored PlatformSupport of another length: refresh only the
// bytes that exist, keep the stored size, write nothing when neither byte
// exists.
struct StoredLengthCase {
  // The sizes sit on both sides of each limit: byte 32 exists from 33 bytes on, byte 37 from 38
  // bytes on. Thus 32 refreshes nothing, 33 and 37 refresh one byte, and 38 refreshes both; 64
  // shows that a longer variable is not cut to 39.
  std::size_t size;
  bool refreshes32;
  bool refreshes37;
};

class StoredLengthTest : public StatusVariablesTest, public ::testing::WithParamInterface<StoredLengthCase> {};

// InitializeStatusVariables is not called here, since it would replace the stored variable with
// the driver's own 39 bytes. The handler therefore works without a preceding start.
TEST_P(StoredLengthTest, RefreshStaysInsideTheStoredRecord) {
  const StoredLengthCase c = GetParam();
  UseCountingRecord();
  Reboot();
  Bytes stored(c.size);
  // Byte i holds i + 1, so bytes 32 and 37 begin as 0x21 and 0x26, different from the refreshed
  // 0x58 and 0x5E, and a shifted or truncated copy would be noticed.
  std::iota(stored.begin(), stored.end(), std::uint8_t{1});
  Put(u"PlatformSupport", stored, kVolatile);
  const std::size_t writesBefore = WritesOf(u"PlatformSupport");

  RunEndOfDxe();
  Bytes expected = stored;
  if (c.refreshes32) expected[32] = 0x58;
  if (c.refreshes37) expected[37] = 0x5E;
  EXPECT_EQ(Data(u"PlatformSupport"), expected);
  // A length that contains byte 37 also contains byte 32, so refreshes32 alone decides whether a
  // write happens. Both bytes must go out in one write, not two.
  EXPECT_EQ(WritesOf(u"PlatformSupport"), writesBefore + (c.refreshes32 ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(Sizes, StoredLengthTest,
                         ::testing::Values(StoredLengthCase{1, false, false}, StoredLengthCase{32, false, false},
                                           StoredLengthCase{33, true, false}, StoredLengthCase{37, true, false},
                                           StoredLengthCase{38, true, true}, StoredLengthCase{39, true, true},
                                           StoredLengthCase{64, true, true}),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param.size); });

// An empty hddOptions means that the variable is not stored. Byte 3 is 1 only when byte 0 of
// HddOptions is 2: {1, 2, 2} gives 0 although 2 occurs later, and a one-byte {2} is long enough to
// give 1.
struct HddCase {
  const char* name;
  std::optional<Bytes> hddOptions;
  std::uint8_t byte3;
};

class SetupMemFlagsTest : public StatusVariablesTest, public ::testing::WithParamInterface<HddCase> {};

TEST_P(SetupMemFlagsTest, Byte3FollowsHddOptionsByte0) {
  const HddCase& c = GetParam();
  Put(u"SetupMemFlags", Bytes{9, 9, 9, 9}, kVolatile);  // an earlier value of this boot is replaced
  if (c.hddOptions) Put(u"HddOptions", *c.hddOptions);
  // Taken before the start, so that memory allocated while HddOptions is read counts as a leak
  // unless it is freed, in the missing case too.
  const std::uint64_t mark = machine.Memory().NextSerial();
  InitializeStatusVariables();
  auto stored = Find(u"SetupMemFlags");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->data, (Bytes{0, 0, 0, c.byte3}));
  EXPECT_EQ(stored->attributes, kVolatile);
  EXPECT_EQ(machine.Memory().LeaksSince(mark).count, 0u) << machine.Memory().LeaksSince(mark).Describe();
}

INSTANTIATE_TEST_SUITE_P(HddOptions, SetupMemFlagsTest,
                         ::testing::Values(HddCase{"Raid", Bytes{2, 0, 0}, 1}, HddCase{"Ahci", Bytes{1, 2, 2}, 0},
                                           HddCase{"Other", Bytes{3, 2}, 0}, HddCase{"OneByteRaid", Bytes{2}, 1},
                                           HddCase{"Missing", std::nullopt, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Clearing the log first makes the comparison exact: an additional, repeated or reordered write by
// the start fails the test, not just a missing one.
TEST_F(StatusVariablesTest, SevenVariablesAreWrittenInOrderWithVolatileAttributes) {
  machine.Variables().ClearWrites();
  InitializeStatusVariables();
  const std::vector<std::pair<std::u16string, std::size_t>> expected = {
      {u"PlatformSupport", 39},    {u"SetupMiscMemFlags", 5},   {u"SetupMemFlags", 4}, {u"SecurtiyMemFlags", 9},
      {u"MudAndSysIdsDisplay", 2}, {u"RestoreApplyDisplay", 4}, {u"PwDisplay", 2}};
  const auto& writes = machine.Variables().Writes();
  ASSERT_EQ(writes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Copying each char16_t into a char is enough here because the names are plain ASCII.
    SCOPED_TRACE(std::string(expected[i].first.begin(), expected[i].first.end()));
    EXPECT_EQ(writes[i].name, expected[i].first);
    EXPECT_EQ(writes[i].guid.Data1, drivertest::kSetupGuid.Data1);
    EXPECT_EQ(writes[i].attributes, kVolatile);
    EXPECT_EQ(writes[i].data.size(), expected[i].second);
    EXPECT_EQ(writes[i].status, EFI_SUCCESS);
    // Without HddOptions and with security byte 0, all but PlatformSupport are zero.
    if (i > 0) {
      EXPECT_EQ(writes[i].data, Bytes(expected[i].second, 0));
    }
  }
}

TEST_F(StatusVariablesTest, DisplayVariablesSetEarlierReadZeroAfterStart) {
  Put(u"PwDisplay", Bytes{1, 1}, kVolatile);
  Put(u"MudAndSysIdsDisplay", Bytes{1, 0}, kVolatile);
  Put(u"RestoreApplyDisplay", Bytes{1, 1, 1, 1}, kVolatile);
  InitializeStatusVariables();
  EXPECT_EQ(Data(u"PwDisplay"), (Bytes{0, 0}));
  EXPECT_EQ(Data(u"MudAndSysIdsDisplay"), (Bytes{0, 0}));
  EXPECT_EQ(Data(u"RestoreApplyDisplay"), (Bytes{0, 0, 0, 0}));
}

// SetupMiscMemFlags is second in the write order and PwDisplay last, so zeros in PwDisplay show
// that the start carried on to the end after the error.
TEST_F(StatusVariablesTest, AFailedWriteDoesNotStopTheOthers) {
  Put(u"SetupMiscMemFlags", Bytes{7, 7, 7, 7, 7}, kVolatile);
  Put(u"PwDisplay", Bytes{1, 1}, kVolatile);
  machine.Variables().FailNext(sim::VariableOp::Set, EFI_DEVICE_ERROR, u"SetupMiscMemFlags");
  InitializeStatusVariables();
  EXPECT_EQ(Data(u"SetupMiscMemFlags"), (Bytes{7, 7, 7, 7, 7})) << "the failed write left the earlier content";
  EXPECT_EQ(Data(u"PwDisplay"), (Bytes{0, 0}));
  EXPECT_TRUE(Find(u"SecurtiyMemFlags"));
}

// A status variable stored with other attributes than the driver's (the
// operating system may leave a non-volatile one; another driver one
// without runtime access) refuses the volatile write: the driver deletes
// it and writes its own record, so that no stored value survives the
// start, whatever its size.
struct StoredStatusCase {
  // The size is the length of the driver's own record. The test checks it against a real start
  // before deriving the foreign sizes from it.
  const char16_t* name;
  std::size_t size;
};
void PrintTo(const StoredStatusCase& c, std::ostream* os) { *os << sim::Utf8Of(c.name); }

class ForeignStatusVariableTest : public StatusVariablesTest, public ::testing::WithParamInterface<StoredStatusCase> {};

// The first start supplies the reference record; each later start must reproduce it over a foreign
// variable. The starts follow one another without a Reboot, which works because the record, the
// query answer and the other inputs stay the same.
TEST_P(ForeignStatusVariableTest, IsReplacedByTheDriversRecord) {
  const StoredStatusCase& c = GetParam();
  UseCountingRecord();
  InitializeStatusVariables();
  const auto own = Find(c.name);
  ASSERT_TRUE(own);
  ASSERT_EQ(own->data.size(), c.size);
  for (const UINT32 attributes : {kNonVolatile, UINT32{EFI_VARIABLE_BOOTSERVICE_ACCESS},
                                  UINT32{EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS}}) {
    // One byte, the driver's own length and one more: for PwDisplay 1, 2 and 3 bytes. The equal
    // length matters because a size check alone would take that variable for the driver's own.
    for (const std::size_t size : {std::size_t{1}, c.size, c.size + 1}) {
      SCOPED_TRACE("attributes " + std::to_string(attributes) + ", " + std::to_string(size) + " bytes");
      // The driver's volatile variable from the previous start has to go first, as it would
      // conflict with the different attributes of the Put below.
      ASSERT_TRUE(machine.Variables().Erase(c.name, drivertest::kSetupGuid));
      Put(c.name, Bytes(size, 0xA5), attributes);
      InitializeStatusVariables();
      const auto now = Find(c.name);
      ASSERT_TRUE(now);
      EXPECT_EQ(now->attributes, kVolatile);
      EXPECT_EQ(now->data, own->data);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, ForeignStatusVariableTest,
    ::testing::Values(StoredStatusCase{u"PlatformSupport", 39}, StoredStatusCase{u"SetupMiscMemFlags", 5},
                      StoredStatusCase{u"SetupMemFlags", 4}, StoredStatusCase{u"SecurtiyMemFlags", 9},
                      StoredStatusCase{u"MudAndSysIdsDisplay", 2}, StoredStatusCase{u"RestoreApplyDisplay", 4},
                      StoredStatusCase{u"PwDisplay", 2}),
    [](const auto& info) { return sim::Utf8Of(info.param.name); });

// The stored variable has the same non-volatile attributes as one that does get replaced; only the
// status of the failed write differs. The driver must therefore decide by that status, since
// deleting on any error would lose the old value with no certainty of storing a new one.
TEST_F(StatusVariablesTest, AStatusWriteThatFailsOtherwiseDeletesNothing) {
  // Refused for another reason than the stored attributes (here a full
  // store): the stored variable stays as it was.
  Put(u"PwDisplay", Bytes{1, 1}, kNonVolatile);
  machine.Variables().FailNext(sim::VariableOp::Set, EFI_OUT_OF_RESOURCES, u"PwDisplay");
  InitializeStatusVariables();
  const auto now = Find(u"PwDisplay");
  ASSERT_TRUE(now);
  EXPECT_EQ(now->data, (Bytes{1, 1}));
  EXPECT_EQ(now->attributes, kNonVolatile);
}

struct SecurityCase {
  const char* name;
  std::optional<std::uint8_t> stateByte;  // nullopt: service absent
  std::uint8_t byte7;
};

class SecurtiyMemFlagsTest : public StatusVariablesTest, public ::testing::WithParamInterface<SecurityCase> {};

// The value 0xA5 shows that the state byte is copied whole and not reduced to 0 or 1. An absent
// service gives the same 0 as a state of 0, and the variable is still written with 9 bytes.
TEST_P(SecurtiyMemFlagsTest, Byte7IsTheSecurityStateByte) {
  const SecurityCase& c = GetParam();
  siblings->present.securityState = c.stateByte.has_value();
  if (c.stateByte) siblings->securityState->stateByte = *c.stateByte;
  // Needed for the changed `present` flag: the machine booted in SetUp still has the default set
  // of services.
  Reboot();
  InitializeStatusVariables();
  Bytes expected(9, 0);
  expected[7] = c.byte7;
  EXPECT_EQ(Data(u"SecurtiyMemFlags"), expected);
  if (c.stateByte) {
    // One start may read the state just once, so the stored byte comes from a single reading.
    EXPECT_EQ(siblings->securityState->Reads(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(States, SecurtiyMemFlagsTest,
                         ::testing::Values(SecurityCase{"Zero", 0, 0}, SecurityCase{"One", 1, 1},
                                           SecurityCase{"Other", 0xA5, 0xA5}, SecurityCase{"Absent", std::nullopt, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// HddOptions and the counting record are supplied so that the start and the handler take the paths
// that really read data; with both missing, there would be less to free and the check would prove
// less.
TEST_F(StatusVariablesTest, StartUpLeavesNoPoolBlockBehind) {
  UseCountingRecord();
  Put(u"HddOptions", Bytes{2});
  const std::uint64_t mark = machine.Memory().NextSerial();
  InitializeStatusVariables();
  RunEndOfDxe();
  EXPECT_EQ(machine.Memory().LeaksSince(mark).count, 0u) << machine.Memory().LeaksSince(mark).Describe();
}

}  // namespace
