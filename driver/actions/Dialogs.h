// The driver's side of the setup dialog service: its cached interface, the
// texts of the strings-only package list, the message box and the string
// list that the password-policy box is built from.
#pragma once

#include "efi/Uefi.h"
#include "siblings/SetupActionServices.h"

// Dialog texts of the strings-only package list.
inline constexpr EFI_STRING_ID STR_DIALOG_CURRENT_SETTING = 0x1FD;       // "Current Setting:"
inline constexpr EFI_STRING_ID STR_DIALOG_CLEAR_SETTING_HINT = 0x1FE;    // "Press the space key followed by ..."
inline constexpr EFI_STRING_ID STR_DIALOG_INVALID_FEATURE_BYTE = 0x1FF;  // "Invalid Feature Byte - CRC failed"
inline constexpr EFI_STRING_ID STR_DIALOG_EMPTY = 0x20E;                 // ""
inline constexpr EFI_STRING_ID STR_DIALOG_FEATURE_BYTE = 0x324;          // "Feature Byte"
inline constexpr EFI_STRING_ID STR_DIALOG_ADMIN_PASSWORD = 0x358;        // "BIOS Administrator Password"
inline constexpr EFI_STRING_ID STR_DIALOG_ENTER_ADMIN_PASSWORD = 0x35E;  // "Enter BIOS Administrator Password"
inline constexpr EFI_STRING_ID STR_DIALOG_OK = 0x363;                    // "OK"
inline constexpr EFI_STRING_ID STR_DIALOG_INVALID_PASSWORD = 0x366;      // "Invalid Password"

// The setup dialog service: the cached interface, else located and cached.
// EFI_NOT_FOUND (and *Service NULL) while it is absent; the next call
// tries again.
EFI_STATUS GetDialogService(SetupDialogProtocol** Service);

// A text of the strings-only package list in the best language for the
// platform language, retried in "en-US"; NULL when the id has no text or
// the pool is short. The caller releases it.
CHAR16* GetDialogString(EFI_STRING_ID StringId);

// Shows a box with the title, LineCount lines and one button (value 0)
// through ShowMessage and returns its status. Every id is a string of the
// strings-only package list; the line ids follow LineCount as
// EFI_STRING_ID arguments. EFI_INVALID_PARAMETER for no line (or more than
// MESSAGE_BOX_MAX_LINES), EFI_NOT_FOUND without the dialog service or when
// a text is missing (no box then), EFI_OUT_OF_RESOURCES when the records
// cannot be allocated.
inline constexpr UINTN MESSAGE_BOX_MAX_LINES = 32;
EFI_STATUS MessageBox(EFI_STRING_ID TitleId, UINT8 FlagA, UINT8 FlagB, EFI_STRING_ID ButtonId, UINTN LineCount, ...);
// The same with the line ids in an array.
EFI_STATUS MessageBoxLines(EFI_STRING_ID TitleId, UINT8 FlagA, UINT8 FlagB, EFI_STRING_ID ButtonId, UINTN LineCount,
                           const EFI_STRING_ID* LineIds);

// A list of at most STRING_LIST_CAPACITY text pointers and its count.
// Appends the text of StringId at position *Count and increments *Count.
// A list that is full gives EFI_OUT_OF_RESOURCES and is not touched; a
// missing text gives EFI_NOT_FOUND, and the entry at position *Count is
// released and set to NULL.
inline constexpr UINTN STRING_LIST_CAPACITY = 10;
EFI_STATUS AppendStringToList(CHAR16** List, UINTN* Count, EFI_STRING_ID StringId);
