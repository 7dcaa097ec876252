// Boxes on the firmware console (ConOut) and keys from ConIn, shared by the
// setup dialog service and the pop-up dialog service. A box is drawn
// centred, framed in ASCII (readable on a serial terminal), white on blue;
// the area it covered is blanked when it closes (the form browser redraws
// its form after the callback that opened it).
#pragma once

#include "efi/Uefi.h"

namespace companion {

struct BoxLine {
  const CHAR16* Text;
  BOOLEAN Highlight;  // drawn in yellow
};

inline constexpr UINTN kMaxBoxLines = 64;

// Shows Title and Lines with the button texts below them and waits: Enter
// chooses the highlighted button (Left/Right or Tab move between several),
// Escape cancels. *Chosen (optional) receives the button's index.
// EFI_ABORTED when cancelled, EFI_DEVICE_ERROR when the console has no
// input or output.
EFI_STATUS ConsoleMessage(const CHAR16* Title, const BoxLine* Lines, UINTN LineCount, const CHAR16* const* Buttons,
                          UINTN ButtonCount, UINTN* Chosen);

// Shows Title and Lines with an entry field of MaxLength characters below
// them. Printable characters are taken up to MaxLength (others ignored),
// Backspace removes the last one, Enter confirms, Escape cancels. Masked
// entry echoes '*' for each character. On EFI_SUCCESS *Text is a pool
// buffer of MaxLength + 1 characters holding the text (the caller wipes
// and frees it) and *Length its length. On any failure (EFI_ABORTED when
// cancelled) nothing is returned and every typed character has been
// wiped.
EFI_STATUS ConsoleEnterText(const CHAR16* Title, const BoxLine* Lines, UINTN LineCount, UINT16 MaxLength,
                            BOOLEAN Masked, CHAR16** Text, UINT16* Length);

}  // namespace companion
