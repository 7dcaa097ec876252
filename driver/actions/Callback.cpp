// The Callback operation that the configuration-access interface of every
// form set shares. It holds no switch over question ids: at its first call
// that finds the platform's callback registry it registers the 25 rows of
// CallbackActionTable there, and on every call it runs the handlers the
// registry returns for the question (other drivers' handlers included).
#include "actions/CallbackArgs.h"
#include "actions/FirmwareActions.h"
#include "config/ConfigAccess.h"
#include "core/DriverState.h"
#include "core/ServiceContext.h"
#include "core/SetupVariables.h"
#include "efi/BaseLib.h"
#include "passwords/PasswordActions.h"

const CallbackActionEntry CallbackActionTable[CALLBACK_ACTION_COUNT] = {
    {QID_SYSTEM_DIAGNOSTICS, SystemDiagnosticsAction},
    {QID_UPDATE_BIOS_LOCAL_MEDIA, UpdateBiosAction},
    {QID_SAVE_CUSTOM_DEFAULTS, SaveCustomDefaultsAction},
    {QID_APPLY_CUSTOM_DEFAULTS, ApplyCustomDefaultsAction},
    {QID_APPLY_FACTORY_DEFAULTS, ApplyFactoryDefaultsAction},
    {QID_RESTORE_SECURITY_DEFAULTS, RestoreSecurityDefaultsAction},
    {QID_RESTORE_SECURITY_DEFAULTS_CONFIRM, RestoreSecurityDefaultsAction},
    {QID_IGNORE_CHANGES, IgnoreChangesAction},
    {QID_SAVE_CHANGES, SaveChangesAction},
    {QID_ASSET_TRACKING_NUMBER, EditTagAction},
    {QID_OWNERSHIP_TAG, EditTagAction},
    {QID_CREATE_ADMIN_PASSWORD, CreateAdminPasswordAction},
    {QID_CREATE_POWER_ON_PASSWORD, CreatePowerOnPasswordAction},
    {QID_CHANGE_ADMIN_PASSWORD, ChangeAdminPasswordAction},
    {QID_CHANGE_POWER_ON_PASSWORD, ChangePowerOnPasswordAction},
    {QID_OPTION_ROM_LAUNCH_POLICY, OptionRomLaunchPolicyAction},
    {QID_OPTION_ROM_MANAGEMENT, OptionRomManagementAction},
    {QID_FAST_BOOT, FastBootAction},
    {QID_FEATURE_BYTE, EditFeatureByteAction},
    {QID_BUILD_ID, EditBuildIdAction},
    {QID_SERIAL_NUMBER, EditMudFieldAction},
    {QID_SKU_NUMBER, EditMudFieldAction},
    {QID_PRODUCT_FAMILY, EditMudFieldAction},
    {QID_SYSTEM_BOARD_CT_NUMBER, EditMudFieldAction},
    {QID_PRODUCT_NAME, EditMudFieldAction},
};

namespace {

constexpr CHAR16 TextModeUefiDriverName[] = u"KX_IsTextModeUefiDriver";
// A registry that keeps answering "more follow" cannot hold the browser:
// no question has anywhere near this many handlers.
constexpr UINTN MAX_HANDLERS_PER_QUESTION = 256;

// The browser's "give me this question's default" actions: the standard,
// manufacturing and safe ranges from 0x1000, then the platform, hardware
// and firmware ranges of 0x1000 actions each.
BOOLEAN IsDefaultAction(EFI_BROWSER_ACTION Action) {
  return Action >= EFI_BROWSER_ACTION_DEFAULT_STANDARD && Action < EFI_BROWSER_ACTION_DEFAULT_FIRMWARE + 0x1000;
}

// What Callback answers when no handler ran. A browser takes EFI_SUCCESS
// to a defaults action as "the driver supplied the default in Value"
// (Value then holds the current value, so loading defaults would keep it);
// EFI_UNSUPPORTED lets it use the form's own default. Every other action
// of a question without a handler is answered EFI_SUCCESS, nothing done.
EFI_STATUS NoHandlerResult(EFI_BROWSER_ACTION Action) {
  return IsDefaultAction(Action) ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

// Set once the table is registered; nothing is ever unregistered.
DRIVER_STATE BOOLEAN HandlersRegistered = FALSE;
// Kept for the driver's life once found.
DRIVER_STATE SetupCallbackRegistryProtocol* CachedRegistry = nullptr;

EFI_STATUS LocateRegistry(SetupCallbackRegistryProtocol** Registry) {
  *Registry = nullptr;
  if (gSetup.BootServices == nullptr) return EFI_NOT_READY;
  VOID* Interface = nullptr;
  const EFI_STATUS Status =
      gSetup.BootServices->LocateProtocol(&SetupCallbackRegistryProtocolGuid, nullptr, &Interface);
  if (EFI_ERROR(Status)) return Status;
  if (Interface == nullptr) return EFI_NOT_FOUND;
  *Registry = static_cast<SetupCallbackRegistryProtocol*>(Interface);
  return EFI_SUCCESS;
}

VOID RegisterActionTable() {
  SetupCallbackRegistryProtocol* Registry = nullptr;
  if (EFI_ERROR(LocateRegistry(&Registry))) return;  // tried again at the next call
  HandlersRegistered = TRUE;
  if (Registry->RegisterHandler == nullptr) return;
  for (const CallbackActionEntry& Entry : CallbackActionTable) {
    // The registry's answer is not examined.
    (void)Registry->RegisterHandler(Entry.QuestionId, Entry.Handler);
  }
}

// A non-zero KX_IsTextModeUefiDriver turns every question off. A missing
// variable, one larger than a byte (the read fails) or a zero byte does not.
BOOLEAN TextModeUefiDriverSet() {
  if (gSetup.RuntimeServices == nullptr || gSetup.RuntimeServices->GetVariable == nullptr) return FALSE;
  UINT8 Byte = 0;
  UINTN Size = sizeof(Byte);
  const EFI_STATUS Status =
      gSetup.RuntimeServices->GetVariable(TextModeUefiDriverName, &SetupVariableGuid, nullptr, &Size, &Byte);
  return Status == EFI_SUCCESS && Size >= 1 && Byte != 0 ? TRUE : FALSE;
}

}  // namespace

EFI_STATUS CheckHandlerArgs(const CallbackArgs* Args, const EFI_QUESTION_ID* Own, UINTN Count, ChoiceAction Choice) {
  if (Args == nullptr || Own == nullptr) return EFI_INVALID_PARAMETER;
  BOOLEAN Mine = FALSE;
  for (UINTN I = 0; I < Count; ++I) {
    if (Own[I] == Args->QuestionId) Mine = TRUE;
  }
  if (!Mine) return EFI_INVALID_PARAMETER;
  const EFI_BROWSER_ACTION Wanted =
      Choice == ChoiceAction::Changing ? EFI_BROWSER_ACTION_CHANGING : EFI_BROWSER_ACTION_CHANGED;
  return Args->Action == Wanted ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, EFI_BROWSER_ACTION Action,
                           EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE* Value,
                           EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  if (!HandlersRegistered) RegisterActionTable();

  if (TextModeUefiDriverSet()) return EFI_UNSUPPORTED;

  CallbackArgs Args;
  ZeroMem(&Args, sizeof(Args));
  Args.This = This;
  Args.Action = Action;
  Args.QuestionId = QuestionId;
  Args.Type = Type;
  Args.Value = Value;
  Args.ActionRequest = ActionRequest;

  if (CachedRegistry == nullptr) {
    SetupCallbackRegistryProtocol* Registry = nullptr;
    const EFI_STATUS Status = LocateRegistry(&Registry);
    if (EFI_ERROR(Status)) return Status;
    CachedRegistry = Registry;
  }
  if (CachedRegistry->FindHandler == nullptr) return NoHandlerResult(Action);

  // Every handler the registry returns runs, in its order; the handler
  // variable carries the previous answer into the next round.
  ActionHandler Handler = nullptr;
  EFI_STATUS Result = NoHandlerResult(Action);
  EFI_STATUS Found;
  UINTN Rounds = 0;
  do {
    Found = CachedRegistry->FindHandler(QuestionId, &Handler);
    if ((Found == EFI_SUCCESS || Found == EFI_VOLUME_FULL) && Handler != nullptr) Result = Handler(&Args);
    ++Rounds;
  } while (Found == EFI_VOLUME_FULL && Handler != nullptr && Rounds < MAX_HANDLERS_PER_QUESTION);
  return Result;
}
