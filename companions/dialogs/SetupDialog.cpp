// SetupDialogProtocol on the firmware console.
//   Members 0-2: not served, EFI_UNSUPPORTED.
//   ShowMessage (3): the title, the lines (Attribute 1 highlighted) and the
//     buttons; Enter chooses, *Selection receives the chosen button's
//     value; EFI_ABORTED (selection untouched) when Escape closes the box.
//   InputText (4): the lines with a plain entry field of MaxLength
//     characters; on EFI_SUCCESS *Text is pool memory the caller releases
//     and *Length its length (may be 0); EFI_ABORTED when cancelled.
// Refused with EFI_INVALID_PARAMETER, before anything is shown: a NULL
// title, line array, button array (ShowMessage) or output pointer
// (Selection, Length, Text), a line or button array that is empty or not
// NULL-terminated within 64 records, a record without text, and a maximum
// length of 0.
#include "common/Companion.h"
#include "common/Entries.h"
#include "dialogs/Console.h"
#include "siblings/SetupActionServices.h"

namespace {

using companion::BoxLine;
using companion::kMaxBoxLines;

EFI_STATUS EFIAPI Unused() { return EFI_UNSUPPORTED; }

// Counts the lines; 0 when the array is not acceptable.
UINTN CollectLines(DialogLine** Lines, BoxLine* Out) {
  UINTN N = 0;
  for (; N < kMaxBoxLines && Lines[N] != nullptr; ++N) {
    if (Lines[N]->Text == nullptr) return 0;
    Out[N].Text = Lines[N]->Text;
    Out[N].Highlight = Lines[N]->Attribute == 1 ? TRUE : FALSE;
  }
  return N < kMaxBoxLines ? N : 0;
}

EFI_STATUS EFIAPI ShowMessage(const CHAR16* Title, UINTN, DialogLine** Lines, DialogButton** Buttons, UINT8, UINT8,
                              UINT16, UINT64* Selection, UINT8, UINT8) {
  if (Title == nullptr || Lines == nullptr || Buttons == nullptr || Selection == nullptr) return EFI_INVALID_PARAMETER;
  BoxLine Box[kMaxBoxLines];
  const UINTN LineCount = CollectLines(Lines, Box);
  if (LineCount == 0) return EFI_INVALID_PARAMETER;
  const CHAR16* Texts[kMaxBoxLines];
  UINTN ButtonCount = 0;
  for (; ButtonCount < kMaxBoxLines && Buttons[ButtonCount] != nullptr; ++ButtonCount) {
    if (Buttons[ButtonCount]->Text == nullptr) return EFI_INVALID_PARAMETER;
    Texts[ButtonCount] = Buttons[ButtonCount]->Text;
  }
  if (ButtonCount == 0 || ButtonCount >= kMaxBoxLines) return EFI_INVALID_PARAMETER;
  UINTN Chosen = 0;
  EFI_STATUS Status = companion::ConsoleMessage(Title, Box, LineCount, Texts, ButtonCount, &Chosen);
  if (!EFI_ERROR(Status)) *Selection = Buttons[Chosen]->Value;
  return Status;
}

EFI_STATUS EFIAPI InputText(const CHAR16* Title, UINTN, DialogLine** Lines, UINTN, UINT16 MaxLength, UINT16* Length,
                            CHAR16** Text) {
  if (Title == nullptr || Lines == nullptr || Length == nullptr || Text == nullptr || MaxLength == 0) {
    return EFI_INVALID_PARAMETER;
  }
  BoxLine Box[kMaxBoxLines];
  const UINTN LineCount = CollectLines(Lines, Box);
  if (LineCount == 0) return EFI_INVALID_PARAMETER;
  return companion::ConsoleEnterText(Title, Box, LineCount, MaxLength, FALSE, Text, Length);
}

SetupDialogProtocol gProtocol = {Unused, Unused, Unused, ShowMessage, InputText};

}  // namespace

extern "C" EFI_STATUS EFIAPI SetupDialogEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  EFI_STATUS Status = companion::Start(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) return Status;
  return companion::InstallOnNewHandle(&SetupDialogProtocolGuid, &gProtocol);
}
