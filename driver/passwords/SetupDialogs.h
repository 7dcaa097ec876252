// Message boxes of the setup dialog service and the string list that the
// policy box is built from.
//
// Stand-in: these are the dialog routines that the question actions share;
// the passwords keep their own copy until the shared one is in place.
#pragma once

#include "efi/Uefi.h"

inline constexpr EFI_GUID PasswordsSetupDialogProtocolGuid = {
    0xB8C7206A, 0x9ADC, 0x4D4B, {0x9B, 0x53, 0xCC, 0xAF, 0x64, 0x1A, 0x56, 0x5D}};

#pragma pack(push, 1)
// One line of a dialog.
struct PasswordsDialogLine {
  UINT8 Attribute;  // 0 on every line the passwords show
  UINT32 Zero;
  CHAR16* Text;
};
#pragma pack(pop)
static_assert(sizeof(PasswordsDialogLine) == 13);

struct PasswordsDialogButton {
  CHAR16* Text;
  UINT64 Value;
};
static_assert(sizeof(PasswordsDialogButton) == 16);

typedef EFI_STATUS(EFIAPI* PASSWORDS_DIALOG_UNUSED)();
typedef EFI_STATUS(EFIAPI* PASSWORDS_DIALOG_SHOW_MESSAGE)(const CHAR16* Title, UINTN Zero,
                                                          PasswordsDialogLine* const* Lines,
                                                          PasswordsDialogButton* const* Buttons, UINT8 One, UINT8 Zero2,
                                                          UINT16 Zero3, UINT64* Selection, UINT8 FlagA, UINT8 FlagB);
struct PasswordsSetupDialogProtocol {
  PASSWORDS_DIALOG_UNUSED Member0;
  PASSWORDS_DIALOG_UNUSED Member1;
  PASSWORDS_DIALOG_UNUSED Member2;
  PASSWORDS_DIALOG_SHOW_MESSAGE ShowMessage;  // 3
  PASSWORDS_DIALOG_UNUSED InputText;          // 4: not used by the passwords
};

// Shows a box with the title, the LineCount lines (string ids, variadic,
// passed as UINTN) and one button, all strings of the strings-only package
// list. EFI_INVALID_PARAMETER for a line count of 0, EFI_NOT_FOUND when the
// service is absent or a line or the button has no text, else the
// service's status.
EFI_STATUS PasswordsMessageBox(EFI_STRING_ID TitleId, UINT8 FlagA, UINT8 FlagB, EFI_STRING_ID ButtonId, UINTN LineCount,
                               ...);

// Capacity of a string list.
inline constexpr UINTN STRING_LIST_CAPACITY = 10;

// Appends the text of StringId (strings-only package list) at position
// *Count and increments *Count. EFI_OUT_OF_RESOURCES when the list is full
// (nothing is touched), EFI_NOT_FOUND when the string has no text (the
// entry at *Count is released and set to NULL).
EFI_STATUS AppendStringToList(CHAR16** List, UINTN* Count, EFI_STRING_ID StringId);
