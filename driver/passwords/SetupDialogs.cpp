// Message boxes of the setup dialog service and the string-list append.
#include "passwords/SetupDialogs.h"

#include "core/DriverState.h"
#include "core/ServiceContext.h"
#include "core/SetupVariables.h"
#include "efi/BaseLib.h"
#include "strings/SetupStrings.h"

namespace {

// Kept once found; while the service is absent each call looks again.
DRIVER_STATE PasswordsSetupDialogProtocol* CachedSetupDialog = nullptr;

EFI_STATUS GetDialogService(PasswordsSetupDialogProtocol** Service) {
  *Service = nullptr;
  if (CachedSetupDialog == nullptr) {
    if (gSetup.BootServices == nullptr) return EFI_NOT_FOUND;
    VOID* Interface = nullptr;
    if (EFI_ERROR(gSetup.BootServices->LocateProtocol(&PasswordsSetupDialogProtocolGuid, nullptr, &Interface)) ||
        Interface == nullptr) {
      return EFI_NOT_FOUND;
    }
    // Reached only after the status and the pointer have both passed, so a failed lookup is never
    // cached.
    CachedSetupDialog = static_cast<PasswordsSetupDialogProtocol*>(Interface);
  }
  *Service = CachedSetupDialog;
  return EFI_SUCCESS;
}

}  // namespace

// Status gates each stage: lines, then the button, then the call to the service. A failure skips
// the stages after it and falls through to the shared cleanup, so nothing allocated here outlives
// the call.
EFI_STATUS PasswordsMessageBox(EFI_STRING_ID TitleId, UINT8 FlagA, UINT8 FlagB, EFI_STRING_ID ButtonId, UINTN LineCount,
                               ...) {
  if (LineCount == 0) return EFI_INVALID_PARAMETER;
  PasswordsSetupDialogProtocol* Service = nullptr;
  if (EFI_ERROR(GetDialogService(&Service))) return EFI_NOT_FOUND;

  // One slot more than the lines, zeroed: with LineCount 3, four pointers are allocated and
  // Lines[3] stays null. The zeroing also lets the cleanup tell filled slots from those never
  // reached.
  PasswordsDialogLine** Lines =
      static_cast<PasswordsDialogLine**>(BaseAllocateZeroPool((LineCount + 1) * sizeof(PasswordsDialogLine*)));
  PasswordsDialogButton** Buttons =
      static_cast<PasswordsDialogButton**>(BaseAllocateZeroPool(2 * sizeof(PasswordsDialogButton*)));
  // Unlike a line or button text, a missing title does not stop the box; the null is passed on.
  CHAR16* Title = GetSetupStringsOnlyString(TitleId);

  // The two arrays are judged together, after both attempts, because one may exist without the
  // other and must still be freed below.
  EFI_STATUS Status = (Lines == nullptr || Buttons == nullptr) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  va_list Marker;
  va_start(Marker, LineCount);
  for (UINTN Index = 0; Status == EFI_SUCCESS && Index < LineCount; ++Index) {
    const EFI_STRING_ID LineId = static_cast<EFI_STRING_ID>(va_arg(Marker, UINTN));
    Lines[Index] = static_cast<PasswordsDialogLine*>(BaseAllocateZeroPool(sizeof(PasswordsDialogLine)));
    if (Lines[Index] == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    Lines[Index]->Text = GetSetupStringsOnlyString(LineId);
    // The record stays in Lines with a null text; the loop condition ends the loop and the cleanup
    // frees it.
    if (Lines[Index]->Text == nullptr) Status = EFI_NOT_FOUND;
  }
  va_end(Marker);

  if (Status == EFI_SUCCESS) {
    Buttons[0] = static_cast<PasswordsDialogButton*>(BaseAllocateZeroPool(sizeof(PasswordsDialogButton)));
    if (Buttons[0] == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      Buttons[0]->Text = GetSetupStringsOnlyString(ButtonId);
      Buttons[0]->Value = 0;
      if (Buttons[0]->Text == nullptr) Status = EFI_NOT_FOUND;
    }
  }

  if (Status == EFI_SUCCESS) {
    // The service's selection is dropped; the caller learns only the status.
    UINT64 Selection = 0;
    Status = Service->ShowMessage != nullptr
                 ? Service->ShowMessage(Title, 0, Lines, Buttons, 1, 0, 0, &Selection, FlagA, FlagB)
                 : EFI_UNSUPPORTED;
  }

  if (Lines != nullptr) {
    for (UINTN Index = 0; Index < LineCount; ++Index) {
      if (Lines[Index] != nullptr) {
        // The text field of the packed record is not pointer-aligned.
        CHAR16* Text = Lines[Index]->Text;
        FreePoolAndClear(&Text);
        Lines[Index]->Text = nullptr;
      }
      FreePoolAndClear(&Lines[Index]);
    }
  }
  // The text goes first, as its pointer is lost once the button record is freed.
  if (Buttons != nullptr && Buttons[0] != nullptr) FreePoolAndClear(&Buttons[0]->Text);
  if (Buttons != nullptr) FreePoolAndClear(&Buttons[0]);
  FreePoolAndClear(&Lines);
  FreePoolAndClear(&Buttons);
  FreePoolAndClear(&Title);
  return Status;
}

// *Count advances only on success. If it is 2 and the text is missing, List[2] is null, *Count
// stays 2 and the next append fills the same slot, leaving no gaps. The caller owns the appended
// strings.
EFI_STATUS AppendStringToList(CHAR16** List, UINTN* Count, EFI_STRING_ID StringId) {
  if (List == nullptr || Count == nullptr) return EFI_INVALID_PARAMETER;
  // A full list is left as it is: position *Count is past its end.
  if (*Count >= STRING_LIST_CAPACITY) return EFI_OUT_OF_RESOURCES;
  // Whatever the slot holds is freed before being replaced, so a new list must start zeroed.
  FreePoolAndClear(&List[*Count]);
  List[*Count] = GetSetupStringsOnlyString(StringId);
  if (List[*Count] == nullptr) return EFI_NOT_FOUND;
  ++*Count;
  return EFI_SUCCESS;
}
