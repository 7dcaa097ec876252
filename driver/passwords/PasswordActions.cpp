// The password actions of the Security form set.
//
// Every text the user types is owned by a SecretText from the moment the
// dialog returns it: on every path it is overwritten with zeros, up to and
// including its terminator, before its buffer goes back to the pool. The
// length the dialog reports is not trusted for any memory access; lengths
// are measured on the texts themselves.
#include "passwords/PasswordActions.h"

#include "actions/Dialogs.h"
#include "config/ConfigAccess.h"
#include "core/ServiceContext.h"
#include "core/SetupVariables.h"
#include "efi/BaseLib.h"
#include "forms/SetupLayouts.h"
#include "passwords/PasswordPolicy.h"
#include "platform/MmChannel.h"
#include "siblings/SiblingProtocols.h"
#include "strings/SetupStrings.h"

namespace {

// Texts of the dialogues (strings-only package list).
constexpr EFI_STRING_ID EMPTY_TEXT = 0x20E;
constexpr EFI_STRING_ID CONFIRM_PROMPT = 0x360;    // "Please re-enter your password to confirm"
constexpr EFI_STRING_ID NOT_THE_SAME = 0x361;      // "Passwords are not the same, Please try again"
constexpr EFI_STRING_ID MUST_CONTAIN = 0x362;      // "Passwords must contain characters.  Please try again."
constexpr EFI_STRING_ID OK_BUTTON = 0x363;         // "OK"
constexpr EFI_STRING_ID OLD_PROMPT = 0x364;        // "Please type in your old password"
constexpr EFI_STRING_ID NEW_PROMPT = 0x365;        // "Please type in your new password"
constexpr EFI_STRING_ID INVALID_PASSWORD = 0x366;  // "Invalid Password"
constexpr EFI_STRING_ID JUMPER_LINE_1 = 0x3E4;     // "  Clear Password Jumper has been removed."
constexpr EFI_STRING_ID JUMPER_LINE_2 = 0x3E5;     // "     Replace jumper to set a password."
constexpr EFI_STRING_ID JUMPER_LINE_3 = 0x3E6;     // (empty)
constexpr EFI_STRING_ID JUMPER_TITLE = 0x3E7;      // "Clear Password Jumper Error"
constexpr EFI_STRING_ID JUMPER_BUTTON = 0x3E8;     // "Confirm"

struct PasswordTexts {
  const CHAR16* Name;
  EFI_STRING_ID CreateTitle;
  EFI_STRING_ID CreatePrompt;
  EFI_STRING_ID ChangeTitle;
};

constexpr PasswordTexts PasswordTextTable[] = {
    // "BIOS Administrator Password", "Enter BIOS Administrator Password",
    // "Change BIOS Administrator Password"
    {AdminPasswordName, 0x358, 0x35E, 0x35B},
    // "POST Power-On Password", "Enter POST Power-On Password",
    // "Change POST Power-On Password"
    {PowerOnPasswordName, 0x359, 0x35F, 0x35D},
};

// The platform query that reports the clear-password jumper.
constexpr UINT8 CLEAR_PASSWORD_JUMPER_SELECTOR = 1;

// Arguments the password service takes as they stand.
constexpr UINT64 CREATE_VALUE = 0xFFFFFFFF;
constexpr UINTN CHANGE_ONE = 1;
constexpr UINTN VERIFY_ONE = 1;
constexpr UINTN VERIFY_ZERO = 0;
constexpr CHAR16 FindEmptyText[] = u"";
// The text entry shows one prompt line; its byte flag is always 1.
constexpr UINTN ENTRY_PROMPT_COUNT = 1;
constexpr UINT8 ENTRY_FLAG = 1;

constexpr UINT8 PASSWORD_CREATED_EVENT = 1;
constexpr UINT8 PASSWORD_CLEARED_EVENT = 0;
constexpr UINT8 HONOURED = 1;

const PasswordTexts* TextsOf(const CHAR16* Name) {
  if (Name == nullptr) return nullptr;
  for (const PasswordTexts& Texts : PasswordTextTable) {
    if (StrCmp(Texts.Name, Name) == 0) return &Texts;
  }
  return nullptr;
}

// A string of the strings-only package list (caller-owned), or NULL.
CHAR16* FetchText(EFI_STRING_ID StringId) {
  if (StringId == 0 || gSetup.SetupStringsHiiHandle == nullptr) return nullptr;
  return GetSetupString(gSetup.SetupStringsHiiHandle, StringId);
}

template <typename T>
EFI_STATUS LocateService(const EFI_GUID* Guid, T** Service) {
  *Service = nullptr;
  if (gSetup.BootServices == nullptr) return EFI_NOT_FOUND;
  VOID* Interface = nullptr;
  EFI_STATUS Status = gSetup.BootServices->LocateProtocol(Guid, nullptr, &Interface);
  if (EFI_ERROR(Status)) return Status;
  if (Interface == nullptr) return EFI_NOT_FOUND;
  *Service = static_cast<T*>(Interface);
  return EFI_SUCCESS;
}

// Both services located and passwords changeable now; the status to end
// with otherwise.
EFI_STATUS LocateReadyServices(PasswordServiceProtocol** Passwords, PopupDialogProtocol** Popup) {
  EFI_STATUS Status = LocateService(&PasswordServiceProtocolGuid, Passwords);
  if (EFI_ERROR(Status)) return Status;
  Status = LocateService(&PopupDialogProtocolGuid, Popup);
  if (EFI_ERROR(Status)) return Status;
  const EFI_STATUS Readiness =
      (*Passwords)->Readiness != nullptr ? (*Passwords)->Readiness() : static_cast<EFI_STATUS>(EFI_UNSUPPORTED);
  if (Readiness != EFI_SUCCESS && Readiness != EFI_ALREADY_STARTED) return EFI_WRITE_PROTECTED;
  return EFI_SUCCESS;
}

// The service's find: its status, whether the password is set, and its
// handle (the record's first 64-bit value) when it is.
EFI_STATUS FindPassword(PasswordServiceProtocol* Passwords, const CHAR16* Name, UINT64* Handle, UINT64* IsSet) {
  *Handle = 0;
  *IsSet = 0;
  if (Passwords->Find == nullptr) return EFI_UNSUPPORTED;
  UINT8 Record[PASSWORD_RECORD_SIZE];
  ZeroMem(Record, sizeof(Record));
  UINTN RecordSize = sizeof(Record);
  const EFI_STATUS Status = Passwords->Find(Name, FindEmptyText, &RecordSize, Record, IsSet);
  CopyMem(Handle, Record, sizeof(*Handle));
  // The record may carry more about the password than its handle.
  SecureZeroMem(Record, sizeof(Record));
  return Status;
}

// One text entry with one prompt line. Whatever text the dialog hands out,
// also with an error, ends up owned by *Text.
EFI_STATUS EnterText(PopupDialogProtocol* Popup, const CHAR16* Title, const CHAR16* Prompt, SecretText* Text) {
  CHAR16** Entered = Text->Out();
  if (Popup->TextEntry == nullptr) return EFI_UNSUPPORTED;
  const CHAR16* Prompts[ENTRY_PROMPT_COUNT] = {Prompt};
  UINT16 Length = 0;
  return Popup->TextEntry(Title, ENTRY_PROMPT_COUNT, Prompts, ENTRY_FLAG, PASSWORD_ENTRY_MAX_LENGTH, &Length, Entered);
}

// An entry the dialog returned as a null text or as an empty one.
BOOLEAN IsEmptyEntry(const SecretText& Text) { return (Text.Get() == nullptr || Text.Get()[0] == 0) ? TRUE : FALSE; }

// One text entry whose prompt is fetched for it and released after it.
EFI_STATUS EnterTextWithPrompt(PopupDialogProtocol* Popup, const CHAR16* Title, EFI_STRING_ID PromptId,
                               SecretText* Text) {
  CHAR16* Prompt = FetchText(PromptId);
  const EFI_STATUS Status = EnterText(Popup, Title, Prompt, Text);
  FreePoolAndClear(&Prompt);
  return Status;
}

// A one-line message box with the "OK" button; its status is not examined.
VOID ShowMessage(EFI_STRING_ID TitleId, EFI_STRING_ID MessageId) {
  (void)MessageBox(TitleId, 0, 0, OK_BUTTON, 1, MessageId);
}

// The handlers' common checks; EFI_SUCCESS lets the action run.
EFI_STATUS CheckCall(const CallbackArgs* Args, EFI_QUESTION_ID Own) {
  if (Args == nullptr || Args->QuestionId != Own) return EFI_INVALID_PARAMETER;
  // Forms opening, values being retrieved or defaults loaded are not the
  // user's choice: nothing to do.
  if (Args->Action != EFI_BROWSER_ACTION_CHANGED) return EFI_UNSUPPORTED;
  return EFI_SUCCESS;
}

EFI_STATUS CreateAction(CallbackArgs* Args, EFI_QUESTION_ID Own, const CHAR16* Name) {
  EFI_STATUS Status = CheckCall(Args, Own);
  if (Status != EFI_SUCCESS) return Status;
  if (EFI_ERROR(CheckClearPasswordJumper())) return EFI_INVALID_PARAMETER;
  return CreatePassword(Name);
}

EFI_STATUS ChangeAction(CallbackArgs* Args, EFI_QUESTION_ID Own, const CHAR16* Name) {
  EFI_STATUS Status = CheckCall(Args, Own);
  if (Status != EFI_SUCCESS) return Status;
  return ChangePassword(Name);
}

}  // namespace

EFI_STATUS CheckClearPasswordJumper() {
  namespace Layout = SetupLayout::KX_SecurityOptions;
  UINT8 Options[Layout::Size];
  ZeroMem(Options, sizeof(Options));
  const BOOLEAN Read = BrowserDataRead(&Layout::VendorGuid, Layout::Name, sizeof(Options), Options);

  UINT8 Query[PLATFORM_QUERY_PAYLOAD_SIZE] = {CLEAR_PASSWORD_JUMPER_SELECTOR, 0};
  SendPlatformQuery(Query);
  const BOOLEAN JumperRemoved = Query[1] != 0 ? TRUE : FALSE;

  if (JumperRemoved && Read && Options[Layout::ClearPasswordJumper.Offset] == HONOURED) {
    (void)MessageBox(JUMPER_TITLE, 0, 0, JUMPER_BUTTON, 3, JUMPER_LINE_1, JUMPER_LINE_2, JUMPER_LINE_3);
    return EFI_INVALID_PARAMETER;
  }
  return Read ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS CreatePassword(const CHAR16* Name) {
  PasswordServiceProtocol* Passwords = nullptr;
  PopupDialogProtocol* Popup = nullptr;
  EFI_STATUS Status = LocateReadyServices(&Passwords, &Popup);
  if (EFI_ERROR(Status)) return Status;

  const PasswordTexts* Texts = TextsOf(Name);
  const EFI_STRING_ID TitleId = Texts != nullptr ? Texts->CreateTitle : EMPTY_TEXT;
  CHAR16* Title = FetchText(TitleId);
  CHAR16* Prompt = Texts != nullptr ? FetchText(Texts->CreatePrompt) : nullptr;

  UINT64 Handle = 0;
  UINT64 IsSet = 0;
  Status = FindPassword(Passwords, Name, &Handle, &IsSet);
  if (Status != EFI_NOT_FOUND || IsSet != 0) {
    // The password exists already (the form offers its change item then),
    // or the service cannot tell.
    FreePoolAndClear(&Prompt);
    FreePoolAndClear(&Title);
    return EFI_ALREADY_STARTED;
  }

  SecretText First;
  SecretText Second;
  Status = EnterText(Popup, Title, Prompt, &First);
  FreePoolAndClear(&Prompt);
  if (!EFI_ERROR(Status)) Status = EnterTextWithPrompt(Popup, Title, CONFIRM_PROMPT, &Second);

  if (!EFI_ERROR(Status)) {
    if (IsEmptyEntry(First) || IsEmptyEntry(Second)) {
      ShowMessage(TitleId, MUST_CONTAIN);
      Status = EFI_SUCCESS;
    } else if (StrCmp(First.Get(), Second.Get()) != 0) {
      ShowMessage(TitleId, NOT_THE_SAME);
      Status = EFI_SUCCESS;
    } else {
      UINT64 Value = CREATE_VALUE;
      Status = Passwords->Create != nullptr ? Passwords->Create(Name, First.Get(), &Value)
                                            : static_cast<EFI_STATUS>(EFI_UNSUPPORTED);
      if (Status == EFI_SECURITY_VIOLATION) {
        ShowPasswordPolicy(Popup);
      } else if (Status == EFI_SUCCESS) {
        PasswordChangedFlag = 1;
        NotifyPasswordEvent(Name, PASSWORD_CREATED_EVENT);
      }
    }
  }

  Second.Wipe();
  First.Wipe();
  FreePoolAndClear(&Title);
  return Status;
}

EFI_STATUS ChangePassword(const CHAR16* Name) {
  PasswordServiceProtocol* Passwords = nullptr;
  PopupDialogProtocol* Popup = nullptr;
  EFI_STATUS Status = LocateReadyServices(&Passwords, &Popup);
  if (EFI_ERROR(Status)) return Status;

  const PasswordTexts* Texts = TextsOf(Name);
  const EFI_STRING_ID TitleId = Texts != nullptr ? Texts->ChangeTitle : EMPTY_TEXT;
  CHAR16* Title = FetchText(TitleId);

  SecretText Old;
  SecretText New;
  SecretText Confirmation;
  UINT64 Handle = 0;
  Status = EnterTextWithPrompt(Popup, Title, OLD_PROMPT, &Old);

  BOOLEAN Verified = FALSE;
  if (!EFI_ERROR(Status)) {
    UINT64 IsSet = 0;
    Status = FindPassword(Passwords, Name, &Handle, &IsSet);
    if (Status == EFI_NOT_FOUND && IsSet == 0) {
      // The service's answer for "no such password".
      ShowMessage(TitleId, INVALID_PASSWORD);
      Status = EFI_SUCCESS;
    } else if (!EFI_ERROR(Status)) {
      Status = EFI_SUCCESS;
      if (IsSet != 1) {
        ShowMessage(TitleId, INVALID_PASSWORD);
      } else {
        const CHAR16* OldText = Old.Get() != nullptr ? Old.Get() : FindEmptyText;
        const UINTN OldSize = StrLen(OldText) * sizeof(CHAR16);
        Verified =
            (Passwords->Verify != nullptr && Passwords->Verify(Handle, VERIFY_ONE, VERIFY_ZERO, OldText, OldSize))
                ? TRUE
                : FALSE;
        if (!Verified) ShowMessage(TitleId, INVALID_PASSWORD);
      }
    }
  }

  if (Verified) {
    Status = EnterTextWithPrompt(Popup, Title, NEW_PROMPT, &New);
    if (!EFI_ERROR(Status)) Status = EnterTextWithPrompt(Popup, Title, CONFIRM_PROMPT, &Confirmation);
  }

  if (Verified && !EFI_ERROR(Status)) {
    const BOOLEAN NewEmpty = IsEmptyEntry(New);
    const BOOLEAN ConfirmationEmpty = IsEmptyEntry(Confirmation);
    if (NewEmpty && ConfirmationEmpty) {
      // An empty new password entered twice removes the password.
      if (Passwords->Clear != nullptr && Passwords->Clear(Handle)) {
        PasswordChangedFlag = 1;
        NotifyPasswordEvent(Name, PASSWORD_CLEARED_EVENT);
      }
      Status = EFI_SUCCESS;
    } else if (NewEmpty || ConfirmationEmpty || StrCmp(New.Get(), Confirmation.Get()) != 0) {
      ShowMessage(TitleId, NOT_THE_SAME);
      Status = EFI_SUCCESS;
    } else {
      const CHAR16* OldText = Old.Get() != nullptr ? Old.Get() : FindEmptyText;
      Status = Passwords->Change != nullptr ? Passwords->Change(Handle, CHANGE_ONE, OldText, New.Get())
                                            : static_cast<EFI_STATUS>(EFI_UNSUPPORTED);
      if (Status == EFI_SECURITY_VIOLATION) {
        ShowPasswordPolicy(Popup);
      } else if (Status == EFI_ACCESS_DENIED) {
        ShowMessage(TitleId, INVALID_PASSWORD);
      } else {
        PasswordChangedFlag = 1;
      }
    }
  }

  Confirmation.Wipe();
  New.Wipe();
  Old.Wipe();
  FreePoolAndClear(&Title);
  return Status;
}

VOID NotifyPasswordEvent(const CHAR16* Name, UINT8 Flag) {
  PasswordEventProtocol* Events = nullptr;
  // Its absence and its answer are not examined.
  if (EFI_ERROR(LocateService(&PasswordEventProtocolGuid, &Events))) return;
  if (Events->Notify != nullptr) (void)Events->Notify(Name, Flag);
}

EFI_STATUS EFIAPI CreateAdminPasswordAction(CallbackArgs* Args) {
  return CreateAction(Args, CREATE_ADMIN_PASSWORD_QUESTION, AdminPasswordName);
}

EFI_STATUS EFIAPI CreatePowerOnPasswordAction(CallbackArgs* Args) {
  return CreateAction(Args, CREATE_POWER_ON_PASSWORD_QUESTION, PowerOnPasswordName);
}

EFI_STATUS EFIAPI ChangeAdminPasswordAction(CallbackArgs* Args) {
  return ChangeAction(Args, CHANGE_ADMIN_PASSWORD_QUESTION, AdminPasswordName);
}

EFI_STATUS EFIAPI ChangePowerOnPasswordAction(CallbackArgs* Args) {
  return ChangeAction(Args, CHANGE_POWER_ON_PASSWORD_QUESTION, PowerOnPasswordName);
}
