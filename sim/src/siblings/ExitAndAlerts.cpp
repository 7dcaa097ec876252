// The exit service over the simulated form browser, and the audio alerts.
#include "sim/Browser.h"
#include "sim/Machine.h"
#include "sim/SetupServices.h"

namespace sim {

namespace {

// The simulated browser of the machine's running boot, found through its
// EFI_FORM_BROWSER2_PROTOCOL, or nullptr.
FormBrowser* BrowserOf(Machine& machine) {
  // More than one handle may carry the protocol; the first interface that FromProtocol maps to a
  // simulated browser is taken.
  for (EFI_HANDLE handle : machine.HandlesWith(gEfiFormBrowser2ProtocolGuid)) {
    auto* protocol =
        static_cast<const EFI_FORM_BROWSER2_PROTOCOL*>(machine.FindProtocol(handle, gEfiFormBrowser2ProtocolGuid));
    if (FormBrowser* browser = FormBrowser::FromProtocol(protocol)) return browser;
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// ExitService
// ---------------------------------------------------------------------------

ExitService::ExitService() : SiblingService(SetupExitProtocolGuid) {
  protocol_.SaveChanges = SaveChangesEntry;
  protocol_.PrepareRestart = PrepareRestartEntry;
}

ExitService* ExitService::Current(const char* member) {
  return static_cast<ExitService*>(Find(SetupExitProtocolGuid, member));
}

BOOLEAN EFIAPI ExitService::SaveChangesEntry(SetupExitProtocol* This) {
  ExitService* self = Current("SetupExitProtocol.SaveChanges");
  if (self == nullptr) return FALSE;
  SaveChangesCall call;
  // The pointer is only compared, not followed, because the service itself comes from Current.
  call.ownInterface = This == &self->protocol_;
  FormBrowser* browser = BrowserOf(*self->Owner());
  // Having no browser or no open session is not an error: the call is recorded with sessionOpen
  // false and keeps its initial answer.
  BrowserSession* session = browser != nullptr ? browser->Session() : nullptr;
  call.sessionOpen = session != nullptr;
  if (!call.ownInterface) {
    self->Owner()->Errors().Add("SetupExitProtocol.SaveChanges called with another interface than its own");
  } else if (session != nullptr) {
    // The browser's own save, then the edits of varstores that no question
    // shows (which the browser's save never sends).
    const SubmitReport saved = session->Submit();
    // The first save may have reset the machine, and then nothing more is sent and an empty report
    // takes the place of the second. A failed first save does not hold the edits back.
    const SubmitReport edits = session->MachineWasReset() ? SubmitReport{} : session->SubmitUnboundChanges();
    call.varStoresSent = saved.varStores.size() + edits.varStores.size();
    // A failure of the browser's save comes first; the status of the edits shows only when that
    // save went well. The answer is TRUE only if both did.
    call.submitStatus = saved.ok() ? edits.status : saved.status;
    call.answer = saved.ok() && edits.ok() ? TRUE : FALSE;
  }
  self->saveCalls_.push_back(call);
  return call.answer;
}

BOOLEAN EFIAPI ExitService::PrepareRestartEntry() {
  ExitService* self = Current("SetupExitProtocol.PrepareRestart");
  if (self == nullptr) return FALSE;
  FormBrowser* browser = BrowserOf(*self->Owner());
  const BrowserSession* session = browser != nullptr ? browser->Session() : nullptr;
  const bool pending = session != nullptr && session->HasPendingChanges();
  // Groups as (!pending || allowed) ? TRUE : FALSE, so the only refusal is for pending changes
  // while the setting is off.
  BOOLEAN answer = !pending || self->restartWithPendingChanges ? TRUE : FALSE;
  // A fixed answer overrides the computed one in both directions.
  if (self->prepareRestartAnswer) answer = *self->prepareRestartAnswer ? TRUE : FALSE;
  self->restartAnswers_.push_back(answer);
  return answer;
}

// ---------------------------------------------------------------------------
// AudioAlertService
// ---------------------------------------------------------------------------

AudioAlertService::AudioAlertService() : SiblingService(AudioAlertProtocolGuid) {
  protocol_.PlayFailureAlert = FailureEntry;
  protocol_.PlaySuccessAlert = SuccessEntry;
}

// The function returns nothing, so a missing service cannot be reported to the caller from here.
// Both alerts append to one list, which keeps the order in which they were played.
VOID EFIAPI AudioAlertService::FailureEntry() {
  auto* self = static_cast<AudioAlertService*>(Find(AudioAlertProtocolGuid, "AudioAlertProtocol.PlayFailureAlert"));
  if (self != nullptr) self->played_.push_back(AlertSound::Failure);
}

VOID EFIAPI AudioAlertService::SuccessEntry() {
  auto* self = static_cast<AudioAlertService*>(Find(AudioAlertProtocolGuid, "AudioAlertProtocol.PlaySuccessAlert"));
  if (self != nullptr) self->played_.push_back(AlertSound::Success);
}

}  // namespace sim
