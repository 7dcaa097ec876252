// The real-time clock and resets: field checks, the clock moving with
// simulated time, reset records and what a new boot rebuilds.
#include "SimTestSupport.h"

namespace {

using simtest::BootedMachine;
using simtest::kGuidA;

// The fields are stored unchecked, so impossible dates reach SetTime as written. Value
// initialisation leaves Nanosecond and Daylight at zero. The zone 0x07FF (2047) is UEFI's value
// for an unspecified time zone, which is why SetTime accepts it although it refuses 1441.
EFI_TIME MakeTime(UINT16 year, UINT8 month, UINT8 day, UINT8 hour = 0, UINT8 minute = 0, UINT8 second = 0) {
  EFI_TIME t{};
  t.Year = year;
  t.Month = month;
  t.Day = day;
  t.Hour = hour;
  t.Minute = minute;
  t.Second = second;
  t.TimeZone = 0x07FF;
  return t;
}

class ClockTest : public BootedMachine {};

// The first table varies the date and time of day, the second the fields MakeTime cannot set. The
// February rows pin the Gregorian rule: 2000 divides by 400 and has a 29th, while 1900 divides by
// 100 but not by 400 and has none.
TEST_F(ClockTest, SetTimeChecksEveryField) {
  const struct {
    const char* what;
    EFI_TIME time;
    EFI_STATUS expected;
  } cases[] = {
      {"ordinary", MakeTime(2024, 6, 30, 23, 59, 59), EFI_SUCCESS},
      {"leap day", MakeTime(2024, 2, 29), EFI_SUCCESS},
      {"leap day of 2000", MakeTime(2000, 2, 29), EFI_SUCCESS},
      {"no leap day in 2023", MakeTime(2023, 2, 29), EFI_INVALID_PARAMETER},
      {"no leap day in 1900", MakeTime(1900, 2, 29), EFI_INVALID_PARAMETER},
      {"April 31", MakeTime(2024, 4, 31), EFI_INVALID_PARAMETER},
      {"day 0", MakeTime(2024, 1, 0), EFI_INVALID_PARAMETER},
      {"month 13", MakeTime(2024, 13, 1), EFI_INVALID_PARAMETER},
      {"month 0", MakeTime(2024, 0, 1), EFI_INVALID_PARAMETER},
      {"year 1899", MakeTime(1899, 12, 31), EFI_INVALID_PARAMETER},
      {"year 10000", MakeTime(10000, 1, 1), EFI_INVALID_PARAMETER},
      {"hour 24", MakeTime(2024, 1, 1, 24), EFI_INVALID_PARAMETER},
      {"minute 60", MakeTime(2024, 1, 1, 0, 60), EFI_INVALID_PARAMETER},
      {"second 60", MakeTime(2024, 1, 1, 0, 0, 60), EFI_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    // The table rows are const and SetTime takes a pointer to a mutable EFI_TIME, so each row is
    // copied first.
    EFI_TIME time = c.time;
    EXPECT_EQ(rt->SetTime(&time), c.expected) << c.what;
  }
  const struct {
    const char* what;
    // A lambda without captures converts to this plain function pointer, so a row can hold its own
    // edit.
    void (*change)(EFI_TIME&);
    EFI_STATUS expected;
  } fields[] = {
      {"nanosecond 10^9", [](EFI_TIME& t) { t.Nanosecond = 1000000000; }, EFI_INVALID_PARAMETER},
      {"nanosecond 10^9 - 1", [](EFI_TIME& t) { t.Nanosecond = 999999999; }, EFI_SUCCESS},
      {"time zone 1441", [](EFI_TIME& t) { t.TimeZone = 1441; }, EFI_INVALID_PARAMETER},
      {"time zone -1440", [](EFI_TIME& t) { t.TimeZone = -1440; }, EFI_SUCCESS},
      {"daylight bit 2", [](EFI_TIME& t) { t.Daylight = 0x04; }, EFI_INVALID_PARAMETER},
      {"daylight bits 0 and 1", [](EFI_TIME& t) { t.Daylight = 0x03; }, EFI_SUCCESS},
  };
  for (const auto& f : fields) {
    // Starting from a fresh valid date on every pass means a refusal can only come from the one
    // field the row changed.
    EFI_TIME time = MakeTime(2024, 1, 1);
    f.change(time);
    EXPECT_EQ(rt->SetTime(&time), f.expected) << f.what;
  }
  EXPECT_EQ(rt->SetTime(nullptr), EFI_INVALID_PARAMETER);
}

// The refused date shares its year with the accepted one, so Day and Second carry the proof: they
// would read 30 and 0 instead of 14 and 26 if any of it had been stored.
TEST_F(ClockTest, GetTimeReturnsTheClockAndARefusedSetChangesNothing) {
  EFI_TIME set = MakeTime(2026, 3, 14, 15, 9, 26);
  ASSERT_EQ(rt->SetTime(&set), EFI_SUCCESS);
  EFI_TIME bad = MakeTime(2026, 2, 30);
  ASSERT_EQ(rt->SetTime(&bad), EFI_INVALID_PARAMETER);
  EFI_TIME now{};
  EFI_TIME_CAPABILITIES caps{};
  ASSERT_EQ(rt->GetTime(&now, &caps), EFI_SUCCESS);
  EXPECT_EQ(now.Year, 2026);
  EXPECT_EQ(now.Day, 14);
  EXPECT_EQ(now.Second, 26);
  EXPECT_EQ(caps.Resolution, 1u);
  EXPECT_EQ(rt->GetTime(nullptr, nullptr), EFI_INVALID_PARAMETER);
  // The injected failure covers a single GetTime call: the first read reports it and the next one
  // succeeds.
  machine.FailGetTime(EFI_DEVICE_ERROR);
  EXPECT_EQ(rt->GetTime(&now, nullptr), EFI_DEVICE_ERROR);
  EXPECT_EQ(rt->GetTime(&now, nullptr), EFI_SUCCESS);
}

// Half a second before midnight on New Year's Eve, one second more carries through every field
// from second to year and leaves the half second in Nanosecond. The exact comparison also requires
// that Stall moves the clock by precisely the time asked for.
TEST_F(ClockTest, TheClockMovesWithSimulatedTimeAcrossDaysAndYears) {
  EFI_TIME t = MakeTime(2024, 12, 31, 23, 59, 59);
  t.Nanosecond = 500000000;
  ASSERT_EQ(machine.SetClock(t), EFI_SUCCESS);
  ASSERT_EQ(bs->Stall(1000000), EFI_SUCCESS);  // one second
  const EFI_TIME after = machine.Clock();
  EXPECT_EQ(after.Year, 2025);
  EXPECT_EQ(after.Month, 1);
  EXPECT_EQ(after.Day, 1);
  EXPECT_EQ(after.Hour, 0);
  EXPECT_EQ(after.Minute, 0);
  EXPECT_EQ(after.Second, 0);
  EXPECT_EQ(after.Nanosecond, 500000000u);
  EXPECT_EQ(after.TimeZone, 0x07FF);

  ASSERT_EQ(machine.SetClock(MakeTime(2024, 2, 28, 12)), EFI_SUCCESS);
  // AdvanceTime counts nanoseconds, unlike Stall with its microseconds. The ull on the first
  // factor makes the whole product 64 bits wide; 86,400,000,000,000 would not fit in 32. Noon on
  // 28 February plus 24 hours is the 29th in a leap year.
  machine.AdvanceTime(24ull * 3600 * 1000000000);
  EXPECT_EQ(machine.Clock().Month, 2);
  EXPECT_EQ(machine.Clock().Day, 29);
}

// Checking the second as well as the year means a reboot must neither restore a default time nor
// use up a whole simulated second.
TEST_F(ClockTest, TheClockKeepsRunningThroughAReset) {
  ASSERT_EQ(machine.SetClock(MakeTime(2030, 5, 6, 7, 8, 9)), EFI_SUCCESS);
  Reboot();
  EFI_TIME now{};
  ASSERT_EQ(rt->GetTime(&now, nullptr), EFI_SUCCESS);
  EXPECT_EQ(now.Year, 2030);
  EXPECT_EQ(now.Second, 9);
}

class ResetTest : public BootedMachine {};

// An EVT_NOTIFY_SIGNAL event is refused without a function, so the reset test needs one that does
// nothing.
VOID EFIAPI Ignore(EFI_EVENT, VOID*) {}

// On real firmware ResetSystem does not come back. Here it adds a record and returns, so one test
// can make two calls and then compare type, status and data, including the closing zero byte.
TEST_F(ResetTest, ResetSystemIsRecordedAndReturns) {
  const std::uint8_t data[] = {'B', 'y', 'e', 0};
  rt->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  rt->ResetSystem(EfiResetWarm, EFI_DEVICE_ERROR, sizeof(data), data);
  ASSERT_EQ(machine.ResetCount(), 2u);
  EXPECT_EQ(machine.Resets()[0].type, EfiResetCold);
  EXPECT_EQ(machine.Resets()[0].status, EFI_SUCCESS);
  EXPECT_TRUE(machine.Resets()[0].data.empty());
  EXPECT_EQ(machine.LastReset()->type, EfiResetWarm);
  EXPECT_EQ(machine.LastReset()->status, EFI_DEVICE_ERROR);
  EXPECT_EQ(machine.LastReset()->data, std::vector<std::uint8_t>(data, data + 4));
  // Boots count from 1, and the earlier cold reset did not start a new one: that takes Reboot.
  EXPECT_EQ(machine.LastReset()->boot, 1u);
}

TEST_F(ResetTest, ANewBootRebuildsHandlesEventsTablesAndDropsVolatileState) {
  int table = 0;
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&handle, &kGuidA, EFI_NATIVE_INTERFACE, &table), EFI_SUCCESS);
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Ignore, nullptr, &gEfiEndOfDxeEventGroupGuid, &event),
            EFI_SUCCESS);
  ASSERT_EQ(bs->InstallConfigurationTable(&kGuidA, &table), EFI_SUCCESS);
  const std::uint8_t one = 1;
  // Without EFI_VARIABLE_NON_VOLATILE the variable lives only as long as the current boot.
  ASSERT_EQ(rt->SetVariable(u"Gone", &kGuidA, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &one), EFI_SUCCESS);
  const EFI_SYSTEM_TABLE* oldTable = st;
  // This call leaves the one reset record that is counted at the end; Reboot adds none of its own.
  rt->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);

  Reboot();
  EXPECT_EQ(machine.BootCount(), 2u);
  EXPECT_EQ(machine.FindProtocol(kGuidA), nullptr);
  VOID* found = nullptr;
  // The handle variable still holds its value from the first boot, and the new boot must not
  // recognise it.
  EXPECT_EQ(bs->HandleProtocol(handle, &kGuidA, &found), EFI_INVALID_PARAMETER);  // old handles mean nothing
  EXPECT_FALSE(machine.IsEventLive(event));
  EXPECT_EQ(st->NumberOfTableEntries, 0u);
  // A buffer that is large enough for the one byte leaves the missing variable as the only reason
  // for GetVariable to fail.
  UINTN size = 1;
  std::uint8_t value = 0;
  EXPECT_EQ(rt->GetVariable(u"Gone", &kGuidA, nullptr, &size, &value), EFI_NOT_FOUND);
  EXPECT_NE(st, nullptr);
  EXPECT_NE(st->ConOut, nullptr);
  EXPECT_EQ(machine.ResetCount(), 1u);  // the history stays with the machine
  (void)oldTable;
}

}  // namespace
