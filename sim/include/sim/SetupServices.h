// Simulated sibling services behind the setup menus' action items (host
// only): the callback registry, the setup dialog service, the defaults
// service, the exit service and the audio alerts. Like the services of
// sim/Siblings.h, each is a reference implementation that a test or tool
// creates, configures and installs into a machine's running boot (or that
// the default sibling set installs at every boot); a service that is not
// installed is absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "efi/Uefi.h"
#include "siblings/SetupActionServices.h"
#include "sim/Siblings.h"

namespace sim {

struct SubmitReport;

// ---------------------------------------------------------------------------
// SetupCallbackRegistryProtocol: question id -> handlers in registration
// order. Every boot starts with an empty table (handlers are registered by
// the drivers of that boot).
//   RegisterHandler (0): appends; the same handler twice for one question
//     is refused with EFI_ALREADY_STARTED, a NULL handler with
//     EFI_INVALID_PARAMETER.
//   UnregisterHandler (1): removes it; EFI_NOT_FOUND when it is not there.
//   FindHandler (2): *Handler NULL gives the first handler of the question,
//     a handler of the question the one after it; EFI_SUCCESS when the
//     answer is the last one, EFI_VOLUME_FULL when more follow,
//     EFI_NOT_FOUND (and *Handler unchanged) when there is none (no
//     handler, past the last, or *Handler is not one of the question's).
// ---------------------------------------------------------------------------
struct RegistryCall {
  enum class Kind { Register, Unregister, Find };
  Kind kind = Kind::Find;
  std::uint64_t questionId = 0;
  ActionHandler handler = nullptr;  // Register/Unregister: the argument; Find: *Handler on entry
  ActionHandler answer = nullptr;   // Find: *Handler on return
  EFI_STATUS status = EFI_SUCCESS;
};

class CallbackRegistryService : public SiblingService {
 public:
  CallbackRegistryService();

  // The handlers of a question in the running boot, in order.
  std::vector<ActionHandler> HandlersOf(std::uint64_t questionId) const;
  // Every (question, handler) of the running boot, in registration order.
  std::vector<std::pair<std::uint64_t, ActionHandler>> Table() const;
  // Every call of the running boot, in order.
  const std::vector<RegistryCall>& Calls() const;
  std::size_t CallsOf(RegistryCall::Kind kind) const;
  SetupCallbackRegistryProtocol* Protocol() { return &protocol_; }

 protected:
  VOID* Interface() override { return &protocol_; }

 private:
  static CallbackRegistryService* Current(const char* member);
  static EFI_STATUS EFIAPI RegisterEntry(UINT64 QuestionId, ActionHandler Handler);
  static EFI_STATUS EFIAPI UnregisterEntry(UINT64 QuestionId, ActionHandler Handler);
  static EFI_STATUS EFIAPI FindEntry(UINTN QuestionId, ActionHandler* Handler);
  // Drops what an earlier boot registered.
  void StartBootIfNew() const;

  SetupCallbackRegistryProtocol protocol_;
  mutable unsigned tableBoot_ = 0;
  mutable std::vector<std::pair<std::uint64_t, ActionHandler>> table_;
  mutable std::vector<RegistryCall> calls_;
};

// ---------------------------------------------------------------------------
// SetupDialogProtocol: message boxes and text-entry boxes. The user is
// scripted: a text entry takes the oldest queued answer (none left: an
// error in the machine's log and EFI_ABORTED, the user cancelled); a
// message box answers `messageStatus` and selects `selectedButton`
// (index into the box's buttons). Members 0 to 2 answer EFI_UNSUPPORTED.
// A line or button array must be NULL-terminated within kMaxRecords
// entries and every record must hold a text, else EFI_INVALID_PARAMETER
// and an error in the machine's log.
// ---------------------------------------------------------------------------
struct DialogLineRecord {
  std::uint8_t attribute = 0;
  bool reservedZero = true;  // bytes 1-4 of the record were zero
  std::u16string text;
};

struct DialogButtonRecord {
  std::u16string text;
  std::uint64_t value = 0;
};

struct ShowMessageCall {
  std::u16string title;
  UINTN zero = 0;
  std::vector<DialogLineRecord> lines;
  std::vector<DialogButtonRecord> buttons;
  std::uint8_t one = 0;
  std::uint8_t zero2 = 0;
  std::uint16_t zero3 = 0;
  bool selectionGiven = false;
  std::uint8_t flagA = 0;
  std::uint8_t flagB = 0;
  EFI_STATUS status = EFI_SUCCESS;
};

struct InputTextCall {
  std::u16string title;
  UINTN zero = 0;
  std::vector<DialogLineRecord> lines;
  UINTN zero2 = 0;
  std::uint16_t maxLength = 0;
  EFI_STATUS status = EFI_SUCCESS;
  std::optional<std::u16string> returned;  // the text handed out
  const void* returnedBlock = nullptr;     // its pool block
};

class SetupDialogService : public SiblingService {
 public:
  static constexpr std::size_t kMaxRecords = 64;

  SetupDialogService();

  // Answers for the coming text entries, oldest first (the same record as
  // the pop-up dialog service's).
  std::deque<TextEntryAnswer> answers;
  void QueueText(std::u16string text);
  void QueueStatus(EFI_STATUS status);
  EFI_STATUS messageStatus = EFI_SUCCESS;
  std::size_t selectedButton = 0;

  const std::vector<ShowMessageCall>& Messages() const { return messages_; }
  const std::vector<InputTextCall>& Inputs() const { return inputs_; }
  const std::vector<unsigned>& UnusedMemberCalls() const { return unusedCalls_; }
  SetupDialogProtocol* Protocol() { return &protocol_; }

 protected:
  VOID* Interface() override { return &protocol_; }

 private:
  static SetupDialogService* Current(const char* member);
  template <unsigned Slot>
  static EFI_STATUS EFIAPI UnusedEntry();
  static EFI_STATUS EFIAPI ShowMessageEntry(const CHAR16* Title, UINTN Zero, DialogLine** Lines, DialogButton** Buttons,
                                            UINT8 One, UINT8 Zero2, UINT16 Zero3, UINT64* Selection, UINT8 FlagA,
                                            UINT8 FlagB);
  static EFI_STATUS EFIAPI InputTextEntry(const CHAR16* Title, UINTN Zero, DialogLine** Lines, UINTN Zero2,
                                          UINT16 MaxLength, UINT16* Length, CHAR16** Text);
  bool ReadLines(DialogLine** lines, std::vector<DialogLineRecord>* out, const char* member);
  EFI_STATUS InputText(InputTextCall& call, UINT16 maxLength, UINT16* length, CHAR16** text);

  SetupDialogProtocol protocol_;
  std::vector<ShowMessageCall> messages_;
  std::vector<InputTextCall> inputs_;
  std::vector<unsigned> unusedCalls_;
};

// ---------------------------------------------------------------------------
// SetupDefaultsProtocol. Every operation takes a DefaultsRequest; a NULL or
// malformed request (version not 1, no context, context kind not 4) is
// refused with EFI_INVALID_PARAMETER and an error in the machine's log.
//   LoadFactoryDefaults (0): the standard defaults of the questions of
//     every form set registered in the HII database are written into their
//     variables: for each one-of, numeric and check box with storage, the
//     form data's default for default store 0, or else what a UEFI browser
//     gives a question without one (the first option, the minimum, an
//     unchecked box); a question inside a DISABLE_IF that holds over the
//     stored values (a hidden helper) is left out. Other bytes keep their
//     stored value; a variable that does not exist is not created.
//     EFI_NOT_FOUND when no form set is registered.
//   LoadCustomDefaults (1): every varstore saved as custom defaults is
//     written back into its variable (same size, attributes kept; a
//     missing variable is not created). EFI_NOT_FOUND when none is saved.
//   SaveCustomDefaults (2): the staging variables (name + "_CUSTOM_BS",
//     boot-service access only) become the new custom defaults, kept in
//     the service's own store across boots; EFI_NOT_FOUND (store
//     unchanged) when there is none.
//   RestoreSecurityDefaults (3): the standard defaults of the questions of
//     the Security form set (securityFormSetGuid) are written into their
//     variables; EFI_NOT_FOUND when that form set is not registered.
// An operation whose answer is set in `answers` returns it and does
// nothing (a failing service).
// ---------------------------------------------------------------------------
enum class DefaultsOperation { LoadFactory, LoadCustom, SaveCustom, RestoreSecurity };
const char* DefaultsOperationName(DefaultsOperation operation);

struct DefaultsCall {
  DefaultsOperation operation = DefaultsOperation::LoadFactory;
  const void* request = nullptr;
  const void* context = nullptr;
  bool wellFormed = false;
  std::vector<std::pair<std::u16string, EFI_GUID>> written;  // variables written, in order
  EFI_STATUS status = EFI_SUCCESS;
};

class DefaultsService : public SiblingService {
 public:
  static constexpr std::u16string_view kStagingSuffix = u"_CUSTOM_BS";
  // The Security form set of the setup menus.
  static constexpr EFI_GUID kSecurityFormSetGuid = {
      0xD6E5D4DD, 0x1537, 0x4680, {0xB8, 0x04, 0x67, 0x6F, 0xB7, 0xE3, 0x6D, 0xB5}};

  DefaultsService();

  EFI_GUID securityFormSetGuid = kSecurityFormSetGuid;
  std::map<DefaultsOperation, EFI_STATUS> answers;

  struct SavedVarStore {
    EFI_GUID guid{};
    std::u16string name;
    std::vector<std::uint8_t> bytes;
  };
  // The custom defaults saved last (kept across boots).
  const std::vector<SavedVarStore>& CustomDefaults() const { return custom_; }
  void ClearCustomDefaults() { custom_.clear(); }
  const std::vector<DefaultsCall>& Calls() const { return calls_; }
  SetupDefaultsProtocol* Protocol() { return &protocol_; }

 protected:
  VOID* Interface() override { return &protocol_; }

 private:
  template <DefaultsOperation Operation>
  static EFI_STATUS EFIAPI OperationEntry(DefaultsRequest* Request);
  EFI_STATUS Run(DefaultsOperation operation, DefaultsCall& call);
  EFI_STATUS ApplyStandardDefaults(const EFI_GUID* onlyFormSet, DefaultsCall& call);
  EFI_STATUS SaveCustom();
  EFI_STATUS LoadCustom(DefaultsCall& call);

  SetupDefaultsProtocol protocol_;
  std::vector<SavedVarStore> custom_;
  std::vector<DefaultsCall> calls_;
};

// ---------------------------------------------------------------------------
// SetupExitProtocol, over the form browser of the running boot
// (EFI_FORM_BROWSER2_PROTOCOL, found through the machine's handle
// database; only the simulated browser is served).
//   SaveChanges (0): commits the open browser session's pending changes:
//     the browser's save (BrowserSession::Submit), then the edits of
//     varstores that no question binds (BrowserSession::
//     SubmitUnboundChanges); TRUE (leaving setup needs a reset) when both
//     stored everything they sent, FALSE when a store failed or no session
//     is open (then setup stays). The argument must be the service's own
//     interface.
//   PrepareRestart (1): TRUE when no browser change is pending (or no
//     session is open); with pending changes, `restartWithPendingChanges`.
//     When `prepareRestartAnswer` is set it is the answer, whatever the
//     browser holds (a service that always lets setup go, or never does);
//     an absent service is one that is not installed.
// ---------------------------------------------------------------------------
struct SaveChangesCall {
  bool ownInterface = false;
  bool sessionOpen = false;
  std::size_t varStoresSent = 0;
  EFI_STATUS submitStatus = EFI_SUCCESS;
  BOOLEAN answer = FALSE;
};

class ExitService : public SiblingService {
 public:
  ExitService();

  bool restartWithPendingChanges = false;
  std::optional<BOOLEAN> prepareRestartAnswer;

  const std::vector<SaveChangesCall>& SaveCalls() const { return saveCalls_; }
  const std::vector<BOOLEAN>& RestartAnswers() const { return restartAnswers_; }
  SetupExitProtocol* Protocol() { return &protocol_; }

 protected:
  VOID* Interface() override { return &protocol_; }

 private:
  static ExitService* Current(const char* member);
  static BOOLEAN EFIAPI SaveChangesEntry(SetupExitProtocol* This);
  static BOOLEAN EFIAPI PrepareRestartEntry();

  SetupExitProtocol protocol_;
  std::vector<SaveChangesCall> saveCalls_;
  std::vector<BOOLEAN> restartAnswers_;
};

// ---------------------------------------------------------------------------
// AudioAlertProtocol: records what it played.
// ---------------------------------------------------------------------------
enum class AlertSound { Failure, Success };

class AudioAlertService : public SiblingService {
 public:
  AudioAlertService();
  const std::vector<AlertSound>& Played() const { return played_; }
  void ClearPlayed() { played_.clear(); }
  AudioAlertProtocol* Protocol() { return &protocol_; }

 protected:
  VOID* Interface() override { return &protocol_; }

 private:
  static VOID EFIAPI FailureEntry();
  static VOID EFIAPI SuccessEntry();
  AudioAlertProtocol protocol_;
  std::vector<AlertSound> played_;
};

}  // namespace sim
