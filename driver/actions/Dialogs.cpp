// The setup dialog service as the driver uses it, and the records and texts
// it is given.
#include "actions/Dialogs.h"

#include "core/DriverState.h"
#include "core/ServiceContext.h"
#include "core/SetupVariables.h"
#include "efi/BaseLib.h"
#include "strings/SetupStrings.h"

namespace {

// Kept for the driver's life once found.
DRIVER_STATE SetupDialogProtocol* CachedDialogService = nullptr;

// The records of one message box; Release frees everything built so far.
struct MessageBoxRecords {
  CHAR16* Title = nullptr;
  DialogLine** Lines = nullptr;  // LineCount + 1 entries, NULL-terminated
  UINTN LineCount = 0;
  DialogButton** Buttons = nullptr;  // 2 entries, NULL-terminated

  // Works on a half-built box too: a null array is skipped, and the contents of an array go before
  // the array itself, since they are reached through it.
  VOID Release() {
    if (Lines != nullptr) {
      for (UINTN I = 0; I < LineCount; ++I) {
        // A build that stopped early leaves null entries: if the second of three texts is missing,
        // Lines[0] and Lines[1] hold records and Lines[2] is still null.
        if (Lines[I] == nullptr) continue;
        CHAR16* Text = Lines[I]->Text;
        FreePoolAndClear(&Text);
        FreePoolAndClear(&Lines[I]);
      }
      FreePoolAndClear(&Lines);
    }
    if (Buttons != nullptr) {
      // Stops at the null terminator rather than at a count, so a box whose button was never
      // allocated ends the loop at once.
      for (UINTN I = 0; Buttons[I] != nullptr; ++I) {
        FreePoolAndClear(&Buttons[I]->Text);
        FreePoolAndClear(&Buttons[I]);
      }
      FreePoolAndClear(&Buttons);
    }
    FreePoolAndClear(&Title);
  }
};

// Frees nothing on failure. Whatever was built stays in Box, so the caller must call Release
// whatever the status.
EFI_STATUS BuildMessageBox(MessageBoxRecords* Box, EFI_STRING_ID TitleId, EFI_STRING_ID ButtonId, UINTN LineCount,
                           const EFI_STRING_ID* LineIds) {
  Box->LineCount = LineCount;
  // The extra entry is never written and stays zero as the terminator: three lines take four
  // pointers.
  Box->Lines = static_cast<DialogLine**>(BaseAllocateZeroPool((LineCount + 1) * sizeof(DialogLine*)));  // NOLINT(bugprone-sizeof-expression): an array of line pointers
  Box->Buttons = static_cast<DialogButton**>(BaseAllocateZeroPool(2 * sizeof(DialogButton*)));  // NOLINT(bugprone-sizeof-expression): an array of button pointers
  if (Box->Lines == nullptr || Box->Buttons == nullptr) return EFI_OUT_OF_RESOURCES;

  Box->Title = GetDialogString(TitleId);
  if (Box->Title == nullptr) return EFI_NOT_FOUND;

  for (UINTN I = 0; I < LineCount; ++I) {
    DialogLine* Line = static_cast<DialogLine*>(BaseAllocateZeroPool(sizeof(DialogLine)));
    if (Line == nullptr) return EFI_OUT_OF_RESOURCES;
    // Stored before its text is fetched, so that Release finds the record if the text is missing.
    Box->Lines[I] = Line;
    Line->Text = GetDialogString(LineIds[I]);
    if (Line->Text == nullptr) return EFI_NOT_FOUND;
  }

  DialogButton* Button = static_cast<DialogButton*>(BaseAllocateZeroPool(sizeof(DialogButton)));
  if (Button == nullptr) return EFI_OUT_OF_RESOURCES;
  Box->Buttons[0] = Button;
  Button->Value = 0;
  Button->Text = GetDialogString(ButtonId);
  if (Button->Text == nullptr) return EFI_NOT_FOUND;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS GetDialogService(SetupDialogProtocol** Service) {
  if (Service == nullptr) return EFI_INVALID_PARAMETER;
  if (CachedDialogService == nullptr && gSetup.BootServices != nullptr) {
    VOID* Interface = nullptr;
    if (!EFI_ERROR(gSetup.BootServices->LocateProtocol(&SetupDialogProtocolGuid, nullptr, &Interface)))
      CachedDialogService = static_cast<SetupDialogProtocol*>(Interface);
  }
  *Service = CachedDialogService;
  // The status of LocateProtocol is not passed on; each failed lookup reads as EFI_NOT_FOUND.
  return CachedDialogService != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

CHAR16* GetDialogString(EFI_STRING_ID StringId) { return GetSetupStringsOnlyString(StringId); }

EFI_STATUS MessageBoxLines(EFI_STRING_ID TitleId, UINT8 FlagA, UINT8 FlagB, EFI_STRING_ID ButtonId, UINTN LineCount,
                           const EFI_STRING_ID* LineIds) {
  // Checked before the service is looked up, so a bad count gives EFI_INVALID_PARAMETER even when
  // there is no dialog service.
  if (LineCount == 0 || LineCount > MESSAGE_BOX_MAX_LINES || LineIds == nullptr) return EFI_INVALID_PARAMETER;
  SetupDialogProtocol* Service = nullptr;
  if (EFI_ERROR(GetDialogService(&Service))) return EFI_NOT_FOUND;
  if (Service->ShowMessage == nullptr) return EFI_UNSUPPORTED;

  MessageBoxRecords Box;
  EFI_STATUS Status = BuildMessageBox(&Box, TitleId, ButtonId, LineCount, LineIds);
  if (Status == EFI_SUCCESS) {
    // The selection is not used: the box has one button.
    UINT64 Selection = 0;
    Status = Service->ShowMessage(Box.Title, 0, Box.Lines, Box.Buttons, 1, 0, 0, &Selection, FlagA, FlagB);
  }
  // Runs after success and failure alike. The title, lines and button exist only for the length of
  // the ShowMessage call.
  Box.Release();
  return Status;
}

EFI_STATUS MessageBox(EFI_STRING_ID TitleId, UINT8 FlagA, UINT8 FlagB, EFI_STRING_ID ButtonId, UINTN LineCount, ...) {
  // Has to precede the copy loop: LineIds holds MESSAGE_BOX_MAX_LINES entries, and a larger count
  // would write past it. The count must also match the ids really passed, which va_arg cannot
  // check.
  if (LineCount == 0 || LineCount > MESSAGE_BOX_MAX_LINES) return EFI_INVALID_PARAMETER;
  EFI_STRING_ID LineIds[MESSAGE_BOX_MAX_LINES];
  va_list Marker;
  va_start(Marker, LineCount);
  // An EFI_STRING_ID argument arrives promoted to int.
  for (UINTN I = 0; I < LineCount; ++I) LineIds[I] = static_cast<EFI_STRING_ID>(va_arg(Marker, int));
  va_end(Marker);
  return MessageBoxLines(TitleId, FlagA, FlagB, ButtonId, LineCount, LineIds);
}

// List is the first element of an array of STRING_LIST_CAPACITY pointers, not the address of a
// single string.
EFI_STATUS AppendStringToList(CHAR16** List, UINTN* Count, EFI_STRING_ID StringId) {
  if (List == nullptr || Count == nullptr) return EFI_INVALID_PARAMETER;
  // A full list stays as it is: position *Count is past its end.
  if (*Count >= STRING_LIST_CAPACITY) return EFI_OUT_OF_RESOURCES;
  CHAR16* Text = GetDialogString(StringId);
  if (Text == nullptr) {
    // The slot is freed here, so it must hold null or a pool pointer on entry. With *Count at 3, a
    // missing text clears List[3] and the count stays 3.
    FreePoolAndClear(&List[*Count]);
    return EFI_NOT_FOUND;
  }
  // The list now holds the allocated text, to be released by its owner. At *Count 9 this fills the
  // last slot, and the next call is refused.
  List[*Count] = Text;
  ++*Count;
  return EFI_SUCCESS;
}
