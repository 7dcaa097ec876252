// The text-entry box behind the machine-unique-data and asset-tag items.
#pragma once

#include "efi/Uefi.h"

// The largest field the box edits: 249 characters and the terminator.
inline constexpr UINT16 EDIT_TEXT_MAX_CAPACITY = 250;

// Shows the field's title, its current value (wrapped into indented lines
// when the current-setting line would exceed 90 characters) and, when
// ShowClearHint is set, the clear hint, in a text-entry box of the setup
// dialog service, and updates the field of Capacity characters (terminator
// included) in place: one space clears it, an empty entry leaves it as it
// is, any other text replaces it (cut to Capacity - 1 characters). A field
// whose first unit is 0x2020 (space bytes) becomes " " first. The typed
// text is wiped before its buffer is released.
// EFI_BAD_BUFFER_SIZE without a title, EFI_INVALID_PARAMETER for a field
// of fewer than 2 or more than EDIT_TEXT_MAX_CAPACITY characters, the
// dialog service's location status when it is absent, EFI_NOT_FOUND when a
// text of the box is missing, otherwise the status of the entry box.
EFI_STATUS EditTextField(CHAR16* Field, UINT16 Capacity, const CHAR16* Title, BOOLEAN ShowClearHint);
