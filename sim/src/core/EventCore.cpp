/*
 * Runs the events, timers and task priority levels of one boot on the caller's own stack, in
 * simulated time. Signalling marks an event and, if its function runs on signal, queues it in
 * pending_; DispatchAbove then runs the queued functions above the current level, and the rest
 * wait until Restore lowers it. AdvanceTime feeds due timers into the same path, and Wait
 * alternates Check with jumps in time until an event is ready. live_ holds the open events, while
 * shared pointers keep a record usable when its own function closes it.
 */
#include "EventCore.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "sim/Text.h"

namespace sim::core {
namespace {

// Event handles are tagged values in an address range no host object can
// have, so that a handle is never mistaken for memory and a handle of an
// earlier boot never becomes valid again.
constexpr std::uintptr_t kEventHandleBase = 0xFFFFB00000000000ull;

// The groups behind the two special event types.
constexpr EFI_GUID kExitBootServicesGroup = {
    0x27ABF055, 0xB1B8, 0x4C26, {0x80, 0x48, 0x74, 0x8F, 0x37, 0xBA, 0xA2, 0xDF}};
constexpr EFI_GUID kVirtualAddressChangeGroup = {
    0x13FA7698, 0xC831, 0x49C7, {0x87, 0xEA, 0x8F, 0x43, 0xFC, 0xC2, 0x51, 0x96}};

// Bounds Wait: a periodic timer that never readies a waited event, or an idle hook that keeps
// returning true, would otherwise loop forever.
constexpr std::uint64_t kWaitRoundLimit = 1000000;

std::string HandleText(EFI_EVENT event) {
  char text[32];
  std::snprintf(text, sizeof(text), "%p", event);
  return text;
}

}  // namespace

EventCore::EventCore(ErrorLog& errors, std::uint64_t& nextId) : errors_(errors), nextId_(nextId) {}

EventCore::~EventCore() { DropAll(); }

EventCore::EventPtr EventCore::Lookup(EFI_EVENT event, const char* service) {
  auto it = live_.find(Key(event));
  if (it == live_.end()) {
    errors_.Add(std::string(service) + ": " + HandleText(event) + " is not an open event");
    return nullptr;
  }
  return it->second;
}

EFI_STATUS EventCore::Create(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify, const void* context,
                             const EFI_GUID* group, EFI_EVENT* event) {
  if (event == nullptr) return EFI_INVALID_PARAMETER;
  std::optional<EFI_GUID> membership;
  // These two types must be compared whole, before the mask test below, because they carry bits
  // that the mask rejects. They name their group themselves, so a caller's group is refused.
  if (type == EVT_SIGNAL_EXIT_BOOT_SERVICES || type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    if (group != nullptr) return EFI_INVALID_PARAMETER;
    membership = type == EVT_SIGNAL_EXIT_BOOT_SERVICES ? kExitBootServicesGroup : kVirtualAddressChangeGroup;
  } else {
    constexpr UINT32 known = EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL;
    if ((type & ~known) != 0) return EFI_INVALID_PARAMETER;
    if ((type & EVT_NOTIFY_WAIT) && (type & EVT_NOTIFY_SIGNAL)) return EFI_INVALID_PARAMETER;
    if (group != nullptr) membership = *group;
  }
  if (type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) {
    if (notify == nullptr) return EFI_INVALID_PARAMETER;
    // Both accepted levels lie above TPL_APPLICATION, so a notification queued at application
    // level runs before the service call returns.
    if (notifyTpl != TPL_CALLBACK && notifyTpl != TPL_NOTIFY) return EFI_INVALID_PARAMETER;
  } else {
    // Without a notify flag the function is ignored. SignalOne and Check queue only events with
    // such a flag, so DispatchAbove never meets this null pointer.
    notify = nullptr;
    notifyTpl = 0;
  }
  const std::uint64_t id = nextId_++;
  auto record = std::make_shared<Event>();
  record->id = id;
  // Handles lie 16 apart and grow with the id: id 3 gives the base plus 48. Sorting live_ by
  // handle value therefore sorts it by creation.
  record->handle = reinterpret_cast<EFI_EVENT>(kEventHandleBase + id * 16);
  record->type = type;
  record->notifyTpl = notifyTpl;
  record->notify = notify;
  record->context = const_cast<void*>(context);
  record->group = membership;
  live_.emplace(Key(record->handle), record);
  *event = record->handle;
  return EFI_SUCCESS;
}

void EventCore::Queue(const EventPtr& event) {
  // The flag keeps an event in pending_ at most once, however often it is checked before its
  // function gets to run.
  if (event->queued || event->closed) return;
  event->queued = true;
  pending_.push_back(event);
}

bool EventCore::PendingAbove(EFI_TPL level) const {
  return std::any_of(pending_.begin(), pending_.end(), [&](const EventPtr& e) { return e->notifyTpl > level; });
}

// Runs queued functions until none is above `level`, then leaves the current TPL at `level`. The
// search restarts after each call because a function may queue, close or signal other events.
void EventCore::DispatchAbove(EFI_TPL level) {
  for (;;) {
    // The highest notification level first; first queued first within it.
    auto best = pending_.end();
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if ((*it)->notifyTpl > level && (best == pending_.end() || (*it)->notifyTpl > (*best)->notifyTpl)) best = it;
    }
    if (best == pending_.end()) break;
    EventPtr event = *best;  // keeps the record alive while its function runs
    pending_.erase(best);
    event->queued = false;
    if (event->closed) continue;
    // Cleared before the call so that the function can signal its own event again. That new
    // notification has the level now running, so it waits in pending_ for the next pass instead of
    // recursing.
    if (event->type & EVT_NOTIFY_SIGNAL) event->signalled = false;
    ++event->notifications;
    tpl_ = event->notifyTpl;
    event->notify(event->handle, event->context);
  }
  tpl_ = level;
}

void EventCore::SignalOne(const EventPtr& event) {
  if (event->closed || event->signalled) return;
  event->signalled = true;
  if (event->type & EVT_NOTIFY_SIGNAL) Queue(event);
}

EFI_STATUS EventCore::Signal(EFI_EVENT handle) {
  EventPtr event = Lookup(handle, "SignalEvent");
  if (event == nullptr) return EFI_INVALID_PARAMETER;
  if (event->group) {
    // The whole group is marked and queued before any function runs, so level decides the order
    // across members: a TPL_NOTIFY member runs before an older TPL_CALLBACK one.
    std::vector<EventPtr> members;
    for (const auto& [key, e] : live_)
      if (e->group && SameGuid(*e->group, *event->group)) members.push_back(e);
    for (const auto& e : members) SignalOne(e);
  } else {
    SignalOne(event);
  }
  if (PendingAbove(tpl_)) DispatchAbove(tpl_);
  return EFI_SUCCESS;
}

void EventCore::SignalGroup(const EFI_GUID& group) {
  std::vector<EventPtr> members;
  for (const auto& [key, e] : live_)
    if (e->group && SameGuid(*e->group, group)) members.push_back(e);
  for (const auto& e : members) SignalOne(e);
  if (PendingAbove(tpl_)) DispatchAbove(tpl_);
}

EFI_STATUS EventCore::Close(EFI_EVENT handle) {
  EventPtr event = Lookup(handle, "CloseEvent");
  if (event == nullptr) return EFI_INVALID_PARAMETER;
  // Marked on the record itself because callers further up the stack may still hold it; Queue and
  // SignalOne then ignore it.
  event->closed = true;
  event->timerArmed = false;
  if (event->queued) {
    pending_.erase(std::remove(pending_.begin(), pending_.end(), event), pending_.end());
    event->queued = false;
  }
  live_.erase(Key(handle));
  // Called last, when IsLive already answers false for the handle.
  if (onClose) onClose(handle);
  return EFI_SUCCESS;
}

EFI_STATUS EventCore::Check(EFI_EVENT handle) {
  EventPtr event = Lookup(handle, "CheckEvent");
  if (event == nullptr) return EFI_INVALID_PARAMETER;
  // For this type the signalled flag belongs to DispatchAbove, which clears it, so there is no
  // state to poll.
  if (event->type & EVT_NOTIFY_SIGNAL) return EFI_INVALID_PARAMETER;
  // The function gets its chance to signal the event here, and the flag is read again below. If
  // the current TPL is not below the event's level, the function stays queued and the answer is
  // EFI_NOT_READY.
  if (!event->signalled && (event->type & EVT_NOTIFY_WAIT)) {
    Queue(event);
    if (PendingAbove(tpl_)) DispatchAbove(tpl_);
  }
  if (event->signalled) {
    // A successful check consumes the signal, so a second check without a new signal is not ready.
    event->signalled = false;
    return EFI_SUCCESS;
  }
  return EFI_NOT_READY;
}

EFI_STATUS EventCore::SetTimer(EFI_EVENT handle, EFI_TIMER_DELAY type, UINT64 triggerTime) {
  EventPtr event = Lookup(handle, "SetTimer");
  if (event == nullptr) return EFI_INVALID_PARAMETER;
  if ((event->type & EVT_TIMER) == 0) return EFI_INVALID_PARAMETER;
  // Trigger times count 100 ns units; absurdly long ones are capped far in
  // the future instead of overflowing.
  constexpr std::uint64_t kFarFuture = std::numeric_limits<std::uint64_t>::max() / 4;
  const std::uint64_t ns = triggerTime > kFarFuture / 100 ? kFarFuture : triggerTime * 100;
  switch (type) {
    case TimerCancel:
      event->timerArmed = false;
      return EFI_SUCCESS;
    case TimerPeriodic:
      event->timerArmed = true;
      // A period of 0 would mean one-shot and would divide by zero in AdvanceTime, so a trigger
      // time of 0 becomes 100 ns.
      event->period = std::max<std::uint64_t>(ns, 100);
      event->due = now_ + event->period;
      return EFI_SUCCESS;
    case TimerRelative:
      event->timerArmed = true;
      event->period = 0;
      event->due = now_ + ns;
      return EFI_SUCCESS;
    default:
      return EFI_INVALID_PARAMETER;
  }
}

void EventCore::AdvanceTime(std::uint64_t nanoseconds) {
  const std::uint64_t target = now_ + nanoseconds;
  for (;;) {
    EventPtr next;
    for (const auto& [key, e] : live_) {
      // The strict comparison lets the older event win when two are due at the same time. The scan
      // is repeated for each timer because functions may arm, cancel or close others.
      if (e->timerArmed && e->due <= target && (next == nullptr || e->due < next->due)) next = e;
    }
    if (next == nullptr) break;
    // A timer can already be overdue, as with a relative time of 0; it then fires without moving
    // the clock back.
    if (next->due > now_) {
      const std::uint64_t step = next->due - now_;
      now_ = next->due;
      if (onTimePassed) onTimePassed(step);
    }
    if (next->period != 0) {
      // At most one signal per call: the next due time is the first period
      // boundary after the target.
      const std::uint64_t behind = target - next->due;
      // With due 100, period 100 and target 350, behind is 250 and due moves by 3 periods to 400.
      // This happens before the signal, so a SetTimer call in the function has the last word.
      next->due += next->period * (behind / next->period + 1);
    } else {
      next->timerArmed = false;
    }
    SignalOne(next);
    if (PendingAbove(tpl_)) DispatchAbove(tpl_);
  }
  if (target > now_) {
    const std::uint64_t step = target - now_;
    now_ = target;
    if (onTimePassed) onTimePassed(step);
  }
}

EFI_STATUS EventCore::Wait(UINTN count, EFI_EVENT* events, UINTN* index) {
  if (count == 0 || events == nullptr || index == nullptr) return EFI_INVALID_PARAMETER;
  // Above this level a wait could block the very notifications that would end it.
  if (tpl_ != TPL_APPLICATION) return EFI_UNSUPPORTED;
  for (std::uint64_t round = 0; round < kWaitRoundLimit; ++round) {
    for (UINTN i = 0; i < count; ++i) {
      EventPtr event = Lookup(events[i], "WaitForEvent");
      if (event == nullptr || (event->type & EVT_NOTIFY_SIGNAL)) {
        *index = i;
        return EFI_INVALID_PARAMETER;
      }
      if (Check(events[i]) == EFI_SUCCESS) {
        *index = i;
        return EFI_SUCCESS;
      }
    }
    // Nothing ready: let time run to the next timer, or ask the host.
    std::optional<std::uint64_t> nextDue;
    // All live timers count, not just the waited ones, since another timer's function may signal a
    // waited event.
    for (const auto& [key, e] : live_)
      if (e->timerArmed && (!nextDue || e->due < *nextDue)) nextDue = e->due;
    if (nextDue) {
      AdvanceTime(*nextDue > now_ ? *nextDue - now_ : 0);
      continue;
    }
    if (onIdle && onIdle()) continue;
    break;
  }
  errors_.Add("WaitForEvent: no event can become ready (nothing armed, nothing from the host)");
  return EFI_NOT_READY;
}

EFI_TPL EventCore::Raise(EFI_TPL newTpl) {
  const EFI_TPL old = tpl_;
  if (newTpl < tpl_) {
    errors_.Add("RaiseTPL(" + std::to_string(newTpl) + ") below the current TPL " + std::to_string(tpl_));
    return old;
  }
  if (newTpl > TPL_HIGH_LEVEL) {
    errors_.Add("RaiseTPL(" + std::to_string(newTpl) + ") above TPL_HIGH_LEVEL");
    newTpl = TPL_HIGH_LEVEL;
  }
  tpl_ = newTpl;
  return old;
}

void EventCore::Restore(EFI_TPL oldTpl) {
  if (oldTpl > tpl_) {
    errors_.Add("RestoreTPL(" + std::to_string(oldTpl) + ") above the current TPL " + std::to_string(tpl_));
    return;
  }
  // Lowers the level as well: DispatchAbove sets the TPL even when nothing is pending.
  DispatchAbove(oldTpl);
}

std::vector<EventInfo> EventCore::Snapshot() const {
  std::vector<EventInfo> out;
  for (const auto& [key, e] : live_) {
    out.push_back(
        EventInfo{e->handle, e->type, e->notifyTpl, e->notify, e->context, e->group, e->signalled, e->notifications});
  }
  return out;
}

void EventCore::DropAll() {
  // Records still held elsewhere must see that they are closed. onClose is not called for them.
  for (auto& [key, e] : live_) e->closed = true;
  pending_.clear();
  live_.clear();
}

}  // namespace sim::core
