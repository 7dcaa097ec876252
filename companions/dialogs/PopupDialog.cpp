// PopupDialogProtocol on the firmware console, for password entry and the
// password-policy message.
//   TextEntry (0): the title and the prompt lines with an entry field of
//     MaxLength characters; a non-zero Flag masks the entry (one '*' per
//     character: the flag is 1 at every password prompt). On EFI_SUCCESS
//     *EnteredText is pool memory of MaxLength + 1 characters that the
//     caller wipes and releases, *EnteredLength its length (an empty entry
//     gives an empty text); EFI_ABORTED when the user cancels, with every
//     typed character wiped.
//   MessageBox (1): the title, the lines and the one button; returns when
//     the user closes the box (Enter or Escape: EFI_SUCCESS).
// Refused with EFI_INVALID_PARAMETER before anything is shown: a NULL
// title, output pointer or button text, a NULL prompt or line array with a
// non-zero count, a NULL entry in it, a count above 64, and a maximum
// length of 0.
#include "common/Companion.h"
#include "common/Entries.h"
#include "dialogs/Console.h"
#include "siblings/SiblingProtocols.h"

namespace {

using companion::BoxLine;
using companion::kMaxBoxLines;

BOOLEAN CollectTexts(const CHAR16* const* Texts, UINTN Count, BoxLine* Out) {
  if (Count > kMaxBoxLines || (Count > 0 && Texts == nullptr)) return FALSE;
  for (UINTN I = 0; I < Count; ++I) {
    if (Texts[I] == nullptr) return FALSE;
    Out[I].Text = Texts[I];
    Out[I].Highlight = FALSE;
  }
  return TRUE;
}

EFI_STATUS EFIAPI TextEntry(const CHAR16* Title, UINTN PromptCount, const CHAR16* const* Prompts, UINT8 Flag,
                            UINT16 MaxLength, UINT16* EnteredLength, CHAR16** EnteredText) {
  if (Title == nullptr || EnteredLength == nullptr || EnteredText == nullptr || MaxLength == 0) {
    return EFI_INVALID_PARAMETER;
  }
  BoxLine Box[kMaxBoxLines];
  if (!CollectTexts(Prompts, PromptCount, Box)) return EFI_INVALID_PARAMETER;
  return companion::ConsoleEnterText(Title, Box, PromptCount, MaxLength, Flag != 0 ? TRUE : FALSE, EnteredText,
                                     EnteredLength);
}

EFI_STATUS EFIAPI MessageBox(const CHAR16* Title, UINT8 LineCount, const CHAR16* const* Lines, UINT8,
                             const CHAR16* const* ButtonText, UINT16, UINTN) {
  if (Title == nullptr || ButtonText == nullptr || *ButtonText == nullptr) return EFI_INVALID_PARAMETER;
  BoxLine Box[kMaxBoxLines];
  if (!CollectTexts(Lines, LineCount, Box)) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = companion::ConsoleMessage(Title, Box, LineCount, ButtonText, 1, nullptr);
  return Status == EFI_ABORTED ? EFI_SUCCESS : Status;
}

PopupDialogProtocol gProtocol = {TextEntry, MessageBox};

}  // namespace

extern "C" EFI_STATUS EFIAPI PopupDialogEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  EFI_STATUS Status = companion::Start(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) return Status;
  return companion::InstallOnNewHandle(&PopupDialogProtocolGuid, &gProtocol);
}
