// The callback registry: question ids to action handlers of any driver.
#include <algorithm>

#include "sim/Machine.h"
#include "sim/SetupServices.h"

namespace sim {

// The protocol functions receive no instance pointer, so each of them finds the service again
// through Current.
CallbackRegistryService::CallbackRegistryService() : SiblingService(SetupCallbackRegistryProtocolGuid) {
  protocol_.RegisterHandler = RegisterEntry;
  protocol_.UnregisterHandler = UnregisterEntry;
  protocol_.FindHandler = FindEntry;
}

// Drops handlers and recorded calls the first time the service is used in a new boot; no boot hook
// is needed. Each reader and protocol function must pass through here before touching table_ or
// calls_, or it would see entries of the previous boot.
void CallbackRegistryService::StartBootIfNew() const {
  const Machine* machine = Owner();
  const unsigned boot = machine != nullptr ? machine->BootCount() : 0;
  if (boot == tableBoot_) return;
  tableBoot_ = boot;
  table_.clear();
  calls_.clear();
}

// Yields null when the service cannot be found; the protocol functions then return EFI_NOT_READY
// and record nothing.
CallbackRegistryService* CallbackRegistryService::Current(const char* member) {
  auto* self = static_cast<CallbackRegistryService*>(Find(SetupCallbackRegistryProtocolGuid, member));
  if (self != nullptr) self->StartBootIfNew();
  return self;
}

std::vector<ActionHandler> CallbackRegistryService::HandlersOf(std::uint64_t questionId) const {
  StartBootIfNew();
  std::vector<ActionHandler> out;
  for (const auto& [id, handler] : table_)
    if (id == questionId) out.push_back(handler);
  return out;
}

std::vector<std::pair<std::uint64_t, ActionHandler>> CallbackRegistryService::Table() const {
  StartBootIfNew();
  return table_;
}

// Returns a reference to the live log: later protocol calls extend it and a new boot empties it.
// Copy it to keep a snapshot.
const std::vector<RegistryCall>& CallbackRegistryService::Calls() const {
  StartBootIfNew();
  return calls_;
}

std::size_t CallbackRegistryService::CallsOf(RegistryCall::Kind kind) const {
  const auto& calls = Calls();
  return static_cast<std::size_t>(
      std::count_if(calls.begin(), calls.end(), [&](const RegistryCall& c) { return c.kind == kind; }));
}

// An id may have several handlers and a handler several ids; only a repeated pair is refused.
// Refused calls are recorded too, with their status.
EFI_STATUS EFIAPI CallbackRegistryService::RegisterEntry(UINT64 QuestionId, ActionHandler Handler) {
  CallbackRegistryService* self = Current("SetupCallbackRegistryProtocol.RegisterHandler");
  if (self == nullptr) return EFI_NOT_READY;
  RegistryCall call{RegistryCall::Kind::Register, QuestionId, Handler, nullptr, EFI_SUCCESS};
  if (Handler == nullptr) {
    call.status = EFI_INVALID_PARAMETER;
  } else if (std::find(self->table_.begin(), self->table_.end(), std::make_pair(std::uint64_t{QuestionId}, Handler)) !=
             self->table_.end()) {
    call.status = EFI_ALREADY_STARTED;
  } else {
    self->table_.emplace_back(QuestionId, Handler);
  }
  self->calls_.push_back(call);
  return call.status;
}

EFI_STATUS EFIAPI CallbackRegistryService::UnregisterEntry(UINT64 QuestionId, ActionHandler Handler) {
  CallbackRegistryService* self = Current("SetupCallbackRegistryProtocol.UnregisterHandler");
  if (self == nullptr) return EFI_NOT_READY;
  RegistryCall call{RegistryCall::Kind::Unregister, QuestionId, Handler, nullptr, EFI_NOT_FOUND};
  auto it = std::find(self->table_.begin(), self->table_.end(), std::make_pair(std::uint64_t{QuestionId}, Handler));
  if (it != self->table_.end()) {
    // Erasing keeps the order of the remaining entries, on which the enumeration in FindEntry
    // depends.
    self->table_.erase(it);
    call.status = EFI_SUCCESS;
  }
  self->calls_.push_back(call);
  return call.status;
}

// Steps through the handlers of one id, with *Handler as the cursor. For A and B, null gives A
// with EFI_VOLUME_FULL, meaning more follow; A gives B with EFI_SUCCESS; B gives EFI_NOT_FOUND and
// stays in *Handler.
EFI_STATUS EFIAPI CallbackRegistryService::FindEntry(UINTN QuestionId, ActionHandler* Handler) {
  CallbackRegistryService* self = Current("SetupCallbackRegistryProtocol.FindHandler");
  if (self == nullptr) return EFI_NOT_READY;
  RegistryCall call{RegistryCall::Kind::Find, QuestionId, nullptr, nullptr, EFI_NOT_FOUND};
  if (Handler == nullptr) {
    call.status = EFI_INVALID_PARAMETER;
    self->calls_.push_back(call);
    return call.status;
  }
  // Saved now because *Handler is both input and output and may be overwritten below.
  call.handler = *Handler;
  std::vector<ActionHandler> handlers;
  for (const auto& [id, h] : self->table_)
    if (id == QuestionId) handlers.push_back(h);
  std::size_t next = 0;
  if (*Handler != nullptr) {
    auto it = std::find(handlers.begin(), handlers.end(), *Handler);
    // A handler not registered for this id moves next to the end, so the call gives EFI_NOT_FOUND
    // instead of starting over. Pairs are unique, so the position found is unambiguous.
    next = it == handlers.end() ? handlers.size() : static_cast<std::size_t>(it - handlers.begin()) + 1;
  }
  if (next < handlers.size()) {
    *Handler = handlers[next];
    call.status = next + 1 < handlers.size() ? EFI_VOLUME_FULL : EFI_SUCCESS;
  }
  call.answer = *Handler;
  self->calls_.push_back(call);
  return call.status;
}

}  // namespace sim
