// Events, event groups, timers and task priority levels of one boot.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "efi/UefiSpec.h"
#include "sim/Diagnostics.h"
#include "sim/Machine.h"

namespace sim::core {

class EventCore {
 public:
  // `nextId` numbers events over the machine's life so that a handle of an
  // earlier boot is never valid again.
  EventCore(ErrorLog& errors, std::uint64_t& nextId);
  ~EventCore();

  EFI_STATUS Create(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify, const void* context, const EFI_GUID* group,
                    EFI_EVENT* event);
  EFI_STATUS Signal(EFI_EVENT handle);
  EFI_STATUS Close(EFI_EVENT handle);
  EFI_STATUS Check(EFI_EVENT handle);
  EFI_STATUS SetTimer(EFI_EVENT handle, EFI_TIMER_DELAY type, UINT64 triggerTime);
  EFI_STATUS Wait(UINTN count, EFI_EVENT* events, UINTN* index);
  EFI_TPL Raise(EFI_TPL newTpl);
  void Restore(EFI_TPL oldTpl);
  EFI_TPL Tpl() const { return tpl_; }

  // Signals every event of the group (as SignalEvent on a member does).
  void SignalGroup(const EFI_GUID& group);
  // Lets simulated time pass: due timers are signalled in time order.
  void AdvanceTime(std::uint64_t nanoseconds);
  std::uint64_t Now() const { return now_; }

  bool IsLive(EFI_EVENT event) const { return live_.contains(Key(event)); }
  std::size_t LiveCount() const { return live_.size(); }
  std::vector<EventInfo> Snapshot() const;
  // End of the boot: every event is dropped without running anything.
  void DropAll();

  // Called by Close with the event being closed (protocol notifications
  // drop their registrations).
  std::function<void(EFI_EVENT)> onClose;
  // Called whenever simulated time passed (the clock follows it).
  std::function<void(std::uint64_t)> onTimePassed;
  // Asked by Wait when nothing can become ready; true when it changed
  // something worth another look.
  std::function<bool()> onIdle;

 private:
  struct Event {
    std::uint64_t id;
    EFI_EVENT handle;
    UINT32 type;
    EFI_TPL notifyTpl;
    EFI_EVENT_NOTIFY notify;
    void* context;
    std::optional<EFI_GUID> group;
    bool signalled = false;
    bool queued = false;
    bool closed = false;
    std::uint64_t notifications = 0;
    bool timerArmed = false;
    std::uint64_t due = 0;
    std::uint64_t period = 0;  // 0: one-shot
  };
  using EventPtr = std::shared_ptr<Event>;

  static std::uintptr_t Key(EFI_EVENT event) { return reinterpret_cast<std::uintptr_t>(event); }
  EventPtr Lookup(EFI_EVENT event, const char* service);
  void SignalOne(const EventPtr& event);
  void Queue(const EventPtr& event);
  void DispatchAbove(EFI_TPL level);
  bool PendingAbove(EFI_TPL level) const;

  ErrorLog& errors_;
  std::uint64_t& nextId_;
  std::map<std::uintptr_t, EventPtr> live_;  // ordered by id: creation order
  std::vector<EventPtr> pending_;            // queued notifications, in queueing order
  EFI_TPL tpl_ = TPL_APPLICATION;
  std::uint64_t now_ = 0;
};

}  // namespace sim::core
