// Events and task priority levels: dispatch order, preemption, closing,
// groups, waiting, timers and the configuration table's group signal.
#include "SimTestSupport.h"

namespace {

using simtest::BootedMachine;
using simtest::kGuidA;
using simtest::kGuidB;
using simtest::Trace;

// A notification receives only its event and context, so Record reaches the machine through this
// pointer. SetUp points it at the current fixture's machine, and it is valid only while that
// fixture lives.
sim::Machine* gMachine = nullptr;

// The probe is the context of its event, so it must outlive any notification. Tests give the trace
// as nullptr because Make fills in trace, bs and self. Fields changed after Make still take
// effect, since Record reads them when it runs.
struct Probe {
  const char* name;
  Trace* trace;
  EFI_BOOT_SERVICES* bs = nullptr;
  EFI_EVENT self = nullptr;
  EFI_EVENT toSignal = nullptr;  // signalled from inside the notification
  bool closeSelf = false;
};

// The name is logged before the nested signal and a second entry after it, so whatever runs inside
// SignalEvent shows up between the two. Only the first entry has a matching TPL, so calls can grow
// longer than tpls. Closing comes last, when the event is no longer needed.
VOID EFIAPI Record(EFI_EVENT, VOID* context) {
  auto* p = static_cast<Probe*>(context);
  p->trace->calls.push_back(p->name);
  p->trace->tpls.push_back(gMachine->Tpl());
  if (p->toSignal != nullptr) {
    p->bs->SignalEvent(p->toSignal);
    p->trace->calls.push_back(std::string(p->name) + " returned from signal");
  }
  if (p->closeSelf) p->bs->CloseEvent(p->self);
}

class EventTest : public BootedMachine {
 protected:
  void SetUp() override {
    // The base set-up comes first, so the machine is ready before a notification can use the
    // pointer.
    BootedMachine::SetUp();
    gMachine = &machine;
  }
  // Make returns a value, and GoogleTest's fatal ASSERT macros work only in void functions, hence
  // EXPECT. After a failure the test continues with whatever is in probe.self.
  EFI_EVENT Make(Probe& probe, EFI_TPL tpl, const EFI_GUID* group = nullptr, UINT32 type = EVT_NOTIFY_SIGNAL) {
    probe.trace = &trace;
    probe.bs = bs;
    EXPECT_EQ(bs->CreateEventEx(type, tpl, Record, &probe, group, &probe.self), EFI_SUCCESS);
    return probe.self;
  }
  Trace trace;
};

// Raising to TPL_HIGH_LEVEL holds all three back. On the drop the higher level goes first although
// it was signalled second, and equal levels keep the order of signalling. The repeated signal
// neither adds a run nor moves callback 1 behind callback 2.
TEST_F(EventTest, PendingNotificationsRunHighestTplFirstWhenTheTplDrops) {
  Probe c1{"callback 1", nullptr}, n1{"notify 1", nullptr}, c2{"callback 2", nullptr};
  Make(c1, TPL_CALLBACK);
  Make(n1, TPL_NOTIFY);
  Make(c2, TPL_CALLBACK);
  const EFI_TPL old = bs->RaiseTPL(TPL_HIGH_LEVEL);
  EXPECT_EQ(old, TPL_APPLICATION);
  ASSERT_EQ(bs->SignalEvent(c1.self), EFI_SUCCESS);
  ASSERT_EQ(bs->SignalEvent(n1.self), EFI_SUCCESS);
  ASSERT_EQ(bs->SignalEvent(c2.self), EFI_SUCCESS);
  ASSERT_EQ(bs->SignalEvent(c1.self), EFI_SUCCESS);  // already pending: runs once
  EXPECT_TRUE(trace.calls.empty());
  bs->RestoreTPL(old);
  EXPECT_EQ(trace.calls, (std::vector<std::string>{"notify 1", "callback 1", "callback 2"}));
  EXPECT_EQ(trace.tpls, (std::vector<EFI_TPL>{TPL_NOTIFY, TPL_CALLBACK, TPL_CALLBACK}));
  EXPECT_EQ(machine.Tpl(), TPL_APPLICATION);
}

TEST_F(EventTest, RestoringToALevelRunsOnlyTheNotificationsAboveIt) {
  Probe callback{"callback", nullptr}, notify{"notify", nullptr};
  Make(callback, TPL_CALLBACK);
  Make(notify, TPL_NOTIFY);
  const EFI_TPL old = bs->RaiseTPL(TPL_HIGH_LEVEL);
  ASSERT_EQ(bs->SignalEvent(callback.self), EFI_SUCCESS);
  ASSERT_EQ(bs->SignalEvent(notify.self), EFI_SUCCESS);
  // Only levels strictly above the new TPL run: TPL_NOTIFY does, while the TPL_CALLBACK
  // notification stays queued until the level drops below its own.
  bs->RestoreTPL(TPL_CALLBACK);
  EXPECT_EQ(trace.calls, std::vector<std::string>{"notify"});
  EXPECT_EQ(machine.Tpl(), TPL_CALLBACK);
  bs->RestoreTPL(old);
  EXPECT_EQ(trace.calls, (std::vector<std::string>{"notify", "callback"}));
}

// Outer runs at TPL_CALLBACK and signals higher, which runs at TPL_NOTIFY inside that SignalEvent
// call. Higher signals equal, which is only queued because its level is lower. When higher
// returns, the TPL is back at TPL_CALLBACK, still not below equal's, so equal waits until outer
// has finished.
TEST_F(EventTest, AHigherLevelPreemptsANotificationAndAnEqualOneWaitsForIt) {
  Probe outer{"outer", nullptr}, higher{"higher", nullptr}, equal{"equal", nullptr};
  Make(outer, TPL_CALLBACK);
  Make(higher, TPL_NOTIFY);
  Make(equal, TPL_CALLBACK);
  outer.toSignal = higher.self;
  higher.toSignal = equal.self;
  ASSERT_EQ(bs->SignalEvent(outer.self), EFI_SUCCESS);  // at TPL_APPLICATION: runs now
  EXPECT_EQ(trace.calls, (std::vector<std::string>{"outer", "higher", "higher returned from signal",
                                                   "outer returned from signal", "equal"}));
}

TEST_F(EventTest, AClosedEventNeverRuns) {
  Probe pending{"pending", nullptr};
  Make(pending, TPL_CALLBACK);
  // TPL_NOTIFY is above the event's own level, so the signal stays queued and the close comes
  // before it could run.
  const EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  ASSERT_EQ(bs->SignalEvent(pending.self), EFI_SUCCESS);
  ASSERT_EQ(bs->CloseEvent(pending.self), EFI_SUCCESS);  // queued, then closed
  bs->RestoreTPL(old);
  EXPECT_TRUE(trace.calls.empty());
  // The probe keeps the closed event's value, so these calls pass a stale event. They must be
  // refused and recorded as errors.
  EXPECT_EQ(bs->SignalEvent(pending.self), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->CloseEvent(pending.self), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(machine.Errors().Contains("is not an open event"));
  EXPECT_FALSE(machine.IsEventLive(pending.self));
}

// The first member closes itself while its group is being signalled, and the second must still be
// reached. The second SignalEndOfDxe then finds no members, which must not count as an error.
TEST_F(EventTest, AnEventThatClosesItselfRunsOnceAlsoInAGroup) {
  Probe first{"first", nullptr}, second{"second", nullptr};
  Make(first, TPL_CALLBACK, &gEfiEndOfDxeEventGroupGuid);
  Make(second, TPL_CALLBACK, &gEfiEndOfDxeEventGroupGuid);
  first.closeSelf = true;
  second.closeSelf = true;
  machine.SignalEndOfDxe();
  machine.SignalEndOfDxe();
  EXPECT_EQ(trace.calls, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(machine.Errors().Empty());
  EXPECT_EQ(machine.Events().size(), 1u);  // only the console's WaitForKey is left
}

TEST_F(EventTest, SignallingOneGroupMemberSignalsTheWholeGroupOnly) {
  Probe member{"member", nullptr}, outsider{"outsider", nullptr};
  Make(member, TPL_CALLBACK, &kGuidA);
  Make(outsider, TPL_CALLBACK, &kGuidB);
  EFI_EVENT plain = nullptr;
  // An event of type 0 has no function, yet it can belong to a group and set the group off.
  ASSERT_EQ(bs->CreateEventEx(0, 0, nullptr, nullptr, &kGuidA, &plain), EFI_SUCCESS);
  ASSERT_EQ(bs->SignalEvent(plain), EFI_SUCCESS);
  EXPECT_EQ(trace.calls, std::vector<std::string>{"member"});
  // The signalled event is itself marked as signalled, not just the other members of its group.
  EXPECT_EQ(bs->CheckEvent(plain), EFI_SUCCESS);
  EXPECT_EQ(bs->CheckEvent(plain), EFI_NOT_READY);  // the check consumed the signal
}

TEST_F(EventTest, CreateEventRefusesMalformedRequests) {
  EFI_EVENT event = nullptr;
  const struct {
    const char* what;
    UINT32 type;
    EFI_TPL tpl;
    bool function;
    const EFI_GUID* group;
  } cases[] = {
      {"notify without a function", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, false, nullptr},
      {"notify at TPL_APPLICATION", EVT_NOTIFY_SIGNAL, TPL_APPLICATION, true, nullptr},
      {"notify at TPL_HIGH_LEVEL", EVT_NOTIFY_WAIT, TPL_HIGH_LEVEL, true, nullptr},
      {"wait and signal at once", EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, nullptr},
      {"unknown type bit", 0x00000001, TPL_CALLBACK, true, nullptr},
      {"exit-boot-services type with a group", EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, true, &kGuidA},
  };
  // This probe never passes through Make, so it gets its trace here.
  Probe probe{"never", &trace};
  for (const auto& c : cases) {
    EXPECT_EQ(bs->CreateEventEx(c.type, c.tpl, c.function ? Record : nullptr, &probe, c.group, &event),
              EFI_INVALID_PARAMETER)
        << c.what;
  }
  // With nowhere to store the new event, the request is refused even though the rest of it is
  // valid.
  EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &probe, nullptr), EFI_INVALID_PARAMETER);
  // The one event left is the console's WaitForKey, so refused requests leave nothing behind.
  EXPECT_EQ(machine.Events().size(), 1u);
}

// A check on an unsignalled wait event runs its function first and then looks again. That is how
// the second check on wait succeeds: Record signals the event during the check. Signal-type events
// cannot be checked at all.
TEST_F(EventTest, CheckEventRunsAWaitNotificationAndRefusesSignalEvents) {
  Probe signalType{"signal", nullptr};
  Make(signalType, TPL_CALLBACK);
  EXPECT_EQ(bs->CheckEvent(signalType.self), EFI_INVALID_PARAMETER);

  Probe wait{"wait", nullptr};
  Make(wait, TPL_NOTIFY, nullptr, EVT_NOTIFY_WAIT);
  EXPECT_EQ(bs->CheckEvent(wait.self), EFI_NOT_READY);  // its function ran but did not signal
  EXPECT_EQ(trace.calls, std::vector<std::string>{"wait"});
  wait.toSignal = wait.self;  // now it signals itself when asked
  EXPECT_EQ(bs->CheckEvent(wait.self), EFI_SUCCESS);
}

TEST_F(EventTest, RaiseBelowOrRestoreAboveTheCurrentTplIsRecorded) {
  const EFI_TPL old = bs->RaiseTPL(TPL_CALLBACK);
  // RaiseTPL has no status to return, so a wrong call gives back the current level, leaves it
  // unchanged and shows up only in the error record.
  EXPECT_EQ(bs->RaiseTPL(TPL_APPLICATION), TPL_CALLBACK);
  EXPECT_EQ(machine.Tpl(), TPL_CALLBACK);
  EXPECT_TRUE(machine.Errors().Contains("below the current TPL"));
  bs->RestoreTPL(TPL_NOTIFY);
  EXPECT_TRUE(machine.Errors().Contains("above the current TPL"));
  bs->RestoreTPL(old);
  EXPECT_EQ(machine.Tpl(), TPL_APPLICATION);
}

// SetTimer counts in units of 100 ns and AdvanceTime in single nanoseconds: 10000 units are
// 1,000,000 ns. The first advance stops 1 ns short of that. It passes the periodic timer's due
// times at 400,000 and 800,000 ns, yet tick runs only once.
TEST_F(EventTest, TimersFollowSimulatedTime) {
  Probe once{"once", nullptr}, tick{"tick", nullptr};
  Make(once, TPL_CALLBACK, nullptr, EVT_TIMER | EVT_NOTIFY_SIGNAL);
  Make(tick, TPL_CALLBACK, nullptr, EVT_TIMER | EVT_NOTIFY_SIGNAL);
  ASSERT_EQ(bs->SetTimer(once.self, TimerRelative, 10000), EFI_SUCCESS);  // 1 ms
  ASSERT_EQ(bs->SetTimer(tick.self, TimerPeriodic, 4000), EFI_SUCCESS);   // every 0.4 ms
  machine.AdvanceTime(999999);
  EXPECT_EQ(trace.calls, std::vector<std::string>{"tick"});  // 0.4 ms: once per advance at most
  machine.AdvanceTime(1);
  EXPECT_EQ(trace.calls, (std::vector<std::string>{"tick", "once"}));
  ASSERT_EQ(bs->SetTimer(tick.self, TimerCancel, 0), EFI_SUCCESS);
  // These 10 ms would hold 25 periods of tick, so the unchanged count shows that the cancel worked
  // and that the relative timer does not fire again.
  machine.AdvanceTime(10000000);
  EXPECT_EQ(trace.calls.size(), 2u);

  EFI_EVENT notTimer = nullptr;
  ASSERT_EQ(bs->CreateEvent(0, 0, nullptr, nullptr, &notTimer), EFI_SUCCESS);
  EXPECT_EQ(bs->SetTimer(notTimer, TimerRelative, 1), EFI_INVALID_PARAMETER);
}

// With nothing signalled, the wait moves simulated time on to the next timer, so the 5 seconds
// pass on the machine's clock. The index is the position in the array, here 1 for timer.
TEST_F(EventTest, WaitForEventLetsTimeRunToTheTimerAndNeverHangs) {
  EFI_EVENT timer = nullptr, idle = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer), EFI_SUCCESS);
  ASSERT_EQ(bs->CreateEvent(0, 0, nullptr, nullptr, &idle), EFI_SUCCESS);
  ASSERT_EQ(bs->SetTimer(timer, TimerRelative, 50000000), EFI_SUCCESS);  // 5 s
  const EFI_TIME before = machine.Clock();
  EFI_EVENT both[2] = {idle, timer};
  UINTN index = 9;
  ASSERT_EQ(bs->WaitForEvent(2, both, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 1u);
  // Adding 60 before the remainder handles a minute change: from second 58 to second 3, (3 + 60 -
  // 58) % 60 is 5.
  EXPECT_EQ((machine.Clock().Second + 60 - before.Second) % 60, 5);

  // The one-shot timer has fired and nothing else could signal idle, so the wait gives up with a
  // recorded error instead of looping for ever.
  EXPECT_EQ(bs->WaitForEvent(1, &idle, &index), EFI_NOT_READY);
  EXPECT_TRUE(machine.Errors().Contains("WaitForEvent"));

  int polls = 0;
  // The hook gets a turn when a wait finds nothing ready. It returns true once it has signalled
  // idle, and the wait then succeeds after that single call.
  machine.SetIdleHook([&](sim::Machine&) {
    ++polls;
    return bs->SignalEvent(idle) == EFI_SUCCESS;
  });
  ASSERT_EQ(bs->WaitForEvent(1, &idle, &index), EFI_SUCCESS);
  EXPECT_EQ(polls, 1);

  // Waiting is allowed only at TPL_APPLICATION, so even TPL_CALLBACK is refused.
  const EFI_TPL old = bs->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(bs->WaitForEvent(1, &idle, &index), EFI_UNSUPPORTED);
  bs->RestoreTPL(old);
}

TEST_F(EventTest, ConfigurationTableAddReplaceDeleteAndGroupSignal) {
  Probe watcher{"watcher", nullptr};
  Make(watcher, TPL_CALLBACK, &kGuidA);
  int first = 1, second = 2, other = 3;
  ASSERT_EQ(bs->InstallConfigurationTable(&kGuidA, &first), EFI_SUCCESS);
  ASSERT_EQ(bs->InstallConfigurationTable(&kGuidB, &other), EFI_SUCCESS);
  // Installing under a GUID that is already present replaces the pointer in place, so kGuidA keeps
  // entry 0 and the count stays at 2.
  ASSERT_EQ(bs->InstallConfigurationTable(&kGuidA, &second), EFI_SUCCESS);
  ASSERT_EQ(st->NumberOfTableEntries, 2u);
  EXPECT_EQ(st->ConfigurationTable[0].VendorTable, &second);
  EXPECT_EQ(st->ConfigurationTable[1].VendorTable, &other);
  EXPECT_EQ(trace.calls.size(), 2u);  // both changes under kGuidA

  // A null table deletes the entry, and a second delete finds nothing to remove.
  ASSERT_EQ(bs->InstallConfigurationTable(&kGuidA, nullptr), EFI_SUCCESS);
  ASSERT_EQ(st->NumberOfTableEntries, 1u);
  EXPECT_EQ(machine.FindConfigurationTable(kGuidA), nullptr);
  EXPECT_EQ(bs->InstallConfigurationTable(&kGuidA, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(bs->InstallConfigurationTable(nullptr, &first), EFI_INVALID_PARAMETER);
  // The header checksum is computed with its own field set to zero, so the test clears that field
  // in a copy and leaves the live table alone. The entry count is part of the checked bytes, so a
  // checksum left over from before the delete would not match.
  EFI_SYSTEM_TABLE copy = *st;
  copy.Hdr.CRC32 = 0;
  UINT32 crc = 0;
  ASSERT_EQ(bs->CalculateCrc32(&copy, sizeof(copy), &crc), EFI_SUCCESS);
  EXPECT_EQ(crc, st->Hdr.CRC32);  // the header follows the change
}

}  // namespace
