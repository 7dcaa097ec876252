// The exit section of "Main" and the security-defaults item of "Security":
// save custom defaults, apply custom or factory defaults, ignore changes,
// save changes, restore the security settings. The defaults are stored and
// applied by the defaults service, pending browser changes are committed by
// the exit service; this driver stages the custom defaults, authorises the
// security restore and resets the machine where the visit to setup ends.
#include "actions/AudioAlerts.h"
#include "actions/CallbackArgs.h"
#include "actions/Dialogs.h"
#include "actions/VarstoreEnumeration.h"
#include "config/ConfigAccess.h"
#include "core/DriverState.h"
#include "core/ServiceContext.h"
#include "core/SetupVariables.h"
#include "efi/BaseLib.h"
#include "siblings/SetupActionServices.h"
#include "strings/SetupStrings.h"

namespace {

constexpr CHAR16 StagingSuffix[] = u"_CUSTOM_BS";
constexpr UINTN STAGING_SUFFIX_LENGTH = sizeof(StagingSuffix) / sizeof(CHAR16) - 1;
constexpr CHAR16 SmcInProgressName[] = u"SmcInProgress";
constexpr CHAR16 AdminPasswordName[] = u"AdminPW";
constexpr UINT16 ADMIN_PASSWORD_MAX_LENGTH = 32;
// SyncSecurityOptions reason when changes are dropped or defaults restored.
constexpr UINT8 SYNC_REASON_DROPPED = 0;

enum DefaultsOperation : UINTN {
  FACTORY_REQUEST,
  CUSTOM_REQUEST,
  SAVE_CUSTOM_REQUEST,
  SECURITY_REQUEST,
  REQUEST_COUNT
};

// One request record per operation and one context that all share, kept
// for the driver's life.
DRIVER_STATE DefaultsRequest Requests[REQUEST_COUNT] = {};
DRIVER_STATE DefaultsRequestContext SharedContext = {};

DefaultsRequest* PrepareRequest(DefaultsOperation Operation) {
  DefaultsRequest* Request = &Requests[Operation];
  ZeroMem(Request, sizeof(*Request));
  Request->Version = DEFAULTS_REQUEST_VERSION;
  Request->Context = &SharedContext;
  // Bytes 4 to 7 of the context are left as they are.
  SharedContext.Kind = DEFAULTS_REQUEST_CONTEXT_KIND;
  SharedContext.Reserved = 0;
  return Request;
}

template <typename T>
T* LocateService(const EFI_GUID& Guid) {
  if (gSetup.BootServices == nullptr) return nullptr;
  VOID* Interface = nullptr;
  if (EFI_ERROR(gSetup.BootServices->LocateProtocol(&Guid, nullptr, &Interface))) return nullptr;
  return static_cast<T*>(Interface);
}

// Every reset of these actions. In real firmware it does not return.
VOID ResetCold() {
  if (gSetup.RuntimeServices != nullptr && gSetup.RuntimeServices->ResetSystem != nullptr)
    gSetup.RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
}

// Writes the browser's current copy of one varstore as its staging
// variable; any failure skips the varstore.
VOID StageVarstore(const VarstoreInfo* Entry) {
  if (Entry->Size == 0 || Entry->Name == nullptr) return;
  UINT8* Data = static_cast<UINT8*>(BaseAllocateZeroPool(Entry->Size));
  if (Data == nullptr) return;
  if (BrowserDataRead(&Entry->Guid, Entry->Name, Entry->Size, Data)) {
    const UINTN NameSize = (StrLen(Entry->Name) + STAGING_SUFFIX_LENGTH + 1) * sizeof(CHAR16);
    CHAR16* Name = static_cast<CHAR16*>(BaseAllocatePool(NameSize));
    if (Name != nullptr) {
      UnicodeSPrint(Name, NameSize, u"%s%s", Entry->Name, StagingSuffix);
      // The result is not examined: a failed write skips the varstore.
      (void)gSetup.RuntimeServices->SetVariable(Name, &Entry->Guid, EFI_VARIABLE_BOOTSERVICE_ACCESS, Entry->Size, Data);
      FreePoolAndClear(&Name);
    }
  }
  FreePoolAndClear(&Data);
}

// SmcInProgress may skip the administrator check only when the operating
// system cannot have written it: a variable with runtime access does not
// count.
BOOLEAN ManagementCommandInProgress() {
  if (gSetup.RuntimeServices == nullptr || gSetup.RuntimeServices->GetVariable == nullptr) return FALSE;
  UINT8 Byte = 0;
  UINTN Size = sizeof(Byte);
  UINT32 Attributes = 0;
  const EFI_STATUS Status =
      gSetup.RuntimeServices->GetVariable(SmcInProgressName, &SetupVariableGuid, &Attributes, &Size, &Byte);
  if (Status != EFI_SUCCESS || Size < 1 || Byte == 0) return FALSE;
  return (Attributes & EFI_VARIABLE_RUNTIME_ACCESS) == 0 ? TRUE : FALSE;
}

enum class AdminPassword { Absent, Set, Unknown };

// What the password service says about "AdminPW". Only its answer that no
// such password exists means absent; a failure of any other kind, or an
// answer that makes no sense, is unknown.
AdminPassword FindAdminPassword(PasswordServiceProtocol* Passwords, UINT8* Record, UINT64* Handle) {
  if (Passwords->Find == nullptr) return AdminPassword::Unknown;
  UINTN RecordSize = PASSWORD_RECORD_SIZE;
  UINT64 IsSet = 0;
  const EFI_STATUS Status = Passwords->Find(AdminPasswordName, u"", &RecordSize, Record, &IsSet);
  if (Status == EFI_NOT_FOUND) return AdminPassword::Absent;
  if (Status != EFI_SUCCESS) return AdminPassword::Unknown;
  if (IsSet == 0) return AdminPassword::Absent;
  if (IsSet != 1) return AdminPassword::Unknown;
  CopyMem(Handle, Record, sizeof(*Handle));
  return AdminPassword::Set;
}

// Asks for the administrator password and has the password service verify
// it. The typed text is wiped before its buffer is released.
BOOLEAN VerifyAdministrator(UINT64 PasswordHandle, PasswordServiceProtocol* Passwords) {
  PopupDialogProtocol* Popups = LocateService<PopupDialogProtocol>(PopupDialogProtocolGuid);
  if (Popups == nullptr || Popups->TextEntry == nullptr) return FALSE;

  // The two administrator texts come in the best language, without the
  // English retry.
  PoolPtr<CHAR16> Title(GetSetupStringNoRetry(gSetup.SetupStringsHiiHandle, STR_DIALOG_ADMIN_PASSWORD));
  PoolPtr<CHAR16> Prompt(GetSetupStringNoRetry(gSetup.SetupStringsHiiHandle, STR_DIALOG_ENTER_ADMIN_PASSWORD));
  // Without the texts nobody can be asked: refused.
  if (!Title || !Prompt) return FALSE;

  const CHAR16* Prompts[1] = {Prompt.Get()};
  UINT16 Length = 0;
  SecretText Entered;
  const EFI_STATUS Status =
      Popups->TextEntry(Title.Get(), 1, Prompts, TRUE, ADMIN_PASSWORD_MAX_LENGTH, &Length, Entered.Out());
  if (Status == EFI_ABORTED) return FALSE;  // cancelled: no message
  if (EFI_ERROR(Status)) {
    (void)MessageBox(STR_DIALOG_ADMIN_PASSWORD, 0, 0, STR_DIALOG_OK, 1, STR_DIALOG_INVALID_PASSWORD);
    return FALSE;
  }

  // The size handed on never reaches past the text the service returned.
  const CHAR16* Text = Entered.Get() != nullptr ? Entered.Get() : u"";
  UINTN Characters = Length;
  const UINTN Actual = StrLen(Text);
  if (Characters > Actual) Characters = Actual;
  const BOOLEAN Match =
      Passwords->Verify != nullptr ? Passwords->Verify(PasswordHandle, 1, 0, Text, Characters * sizeof(CHAR16)) : FALSE;
  if (Match) {
    PlaySuccessAlert();
    return TRUE;
  }
  PlayFailureAlert();
  (void)MessageBox(STR_DIALOG_ADMIN_PASSWORD, 0, 0, STR_DIALOG_OK, 1, STR_DIALOG_INVALID_PASSWORD);
  return FALSE;
}

// TRUE when the security settings may be restored: a management command in
// progress, no administrator password, or the administrator password
// typed correctly.
BOOLEAN AuthoriseAdministrator() {
  if (ManagementCommandInProgress()) return TRUE;
  PasswordServiceProtocol* Passwords = LocateService<PasswordServiceProtocol>(PasswordServiceProtocolGuid);
  if (Passwords == nullptr) return TRUE;  // no password can be set

  UINT8 Record[PASSWORD_RECORD_SIZE];
  ZeroMem(Record, sizeof(Record));
  UINT64 PasswordHandle = 0;
  BOOLEAN Authorised = FALSE;
  switch (FindAdminPassword(Passwords, Record, &PasswordHandle)) {
    case AdminPassword::Absent:
      Authorised = TRUE;
      break;
    case AdminPassword::Unknown:
      Authorised = FALSE;
      break;
    case AdminPassword::Set:
      Authorised = VerifyAdministrator(PasswordHandle, Passwords);
      break;
  }
  SecureZeroMem(Record, sizeof(Record));
  return Authorised;
}

}  // namespace

EFI_STATUS EFIAPI SaveCustomDefaultsAction(CallbackArgs* Args) {
  static constexpr EFI_QUESTION_ID Own[] = {QID_SAVE_CUSTOM_DEFAULTS};
  // "Yes" is a goto back to "Main": its choice is CHANGING.
  if (EFI_STATUS Status = CheckHandlerArgs(Args, Own, ChoiceAction::Changing); Status != EFI_SUCCESS) return Status;

  VarstoreLink* List = EnumerateFormSetVarstores();
  if (List != nullptr) {
    for (VarstoreLink* Link = List->Forward; Link != List; Link = Link->Forward) StageVarstore(VarstoreOfLink(Link));
    FreeVarstoreList(&List);
  }
  SetupDefaultsProtocol* Defaults = LocateService<SetupDefaultsProtocol>(SetupDefaultsProtocolGuid);
  if (Defaults != nullptr && Defaults->SaveCustomDefaults != nullptr)
    (void)Defaults->SaveCustomDefaults(PrepareRequest(SAVE_CUSTOM_REQUEST));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplyCustomDefaultsAction(CallbackArgs* Args) {
  static constexpr EFI_QUESTION_ID Own[] = {QID_APPLY_CUSTOM_DEFAULTS};
  if (EFI_STATUS Status = CheckHandlerArgs(Args, Own, ChoiceAction::Changed); Status != EFI_SUCCESS) return Status;
  SetupDefaultsProtocol* Defaults = LocateService<SetupDefaultsProtocol>(SetupDefaultsProtocolGuid);
  if (Defaults != nullptr && Defaults->LoadCustomDefaults != nullptr)
    (void)Defaults->LoadCustomDefaults(PrepareRequest(CUSTOM_REQUEST));
  ResetCold();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplyFactoryDefaultsAction(CallbackArgs* Args) {
  static constexpr EFI_QUESTION_ID Own[] = {QID_APPLY_FACTORY_DEFAULTS};
  if (EFI_STATUS Status = CheckHandlerArgs(Args, Own, ChoiceAction::Changed); Status != EFI_SUCCESS) return Status;
  SetupDefaultsProtocol* Defaults = LocateService<SetupDefaultsProtocol>(SetupDefaultsProtocolGuid);
  if (Defaults != nullptr && Defaults->LoadFactoryDefaults != nullptr)
    (void)Defaults->LoadFactoryDefaults(PrepareRequest(FACTORY_REQUEST));
  ResetCold();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI IgnoreChangesAction(CallbackArgs* Args) {
  static constexpr EFI_QUESTION_ID Own[] = {QID_IGNORE_CHANGES};
  if (EFI_STATUS Status = CheckHandlerArgs(Args, Own, ChoiceAction::Changed); Status != EFI_SUCCESS) return Status;
  SyncSecurityOptions(SYNC_REASON_DROPPED);
  // The browser's pending changes are not submitted: the reset drops them.
  ResetCold();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SaveChangesAction(CallbackArgs* Args) {
  static constexpr EFI_QUESTION_ID Own[] = {QID_SAVE_CHANGES};
  if (EFI_STATUS Status = CheckHandlerArgs(Args, Own, ChoiceAction::Changed); Status != EFI_SUCCESS) return Status;
  SetupExitProtocol* Exit = LocateService<SetupExitProtocol>(SetupExitProtocolGuid);
  if (Exit == nullptr || Exit->SaveChanges == nullptr) return EFI_SUCCESS;  // setup stays
  if (Exit->SaveChanges(Exit)) ResetCold();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RestoreSecurityDefaultsAction(CallbackArgs* Args) {
  static constexpr EFI_QUESTION_ID Own[] = {QID_RESTORE_SECURITY_DEFAULTS, QID_RESTORE_SECURITY_DEFAULTS_CONFIRM};
  if (EFI_STATUS Status = CheckHandlerArgs(Args, Own, ChoiceAction::Changed); Status != EFI_SUCCESS) return Status;
  if (!AuthoriseAdministrator()) return EFI_SUCCESS;
  SyncSecurityOptions(SYNC_REASON_DROPPED);
  SetupDefaultsProtocol* Defaults = LocateService<SetupDefaultsProtocol>(SetupDefaultsProtocolGuid);
  if (Defaults == nullptr || Defaults->RestoreSecurityDefaults == nullptr) return EFI_SUCCESS;
  if (Defaults->RestoreSecurityDefaults(PrepareRequest(SECURITY_REQUEST)) == EFI_SUCCESS) ResetCold();
  return EFI_SUCCESS;
}
