// What the action handlers share: the argument record, the question ids
// of their items and the check every handler makes first.
//
// A form browser calls Callback for a callback question on several
// occasions (RETRIEVE and FORM_OPEN when a form opens, DEFAULT_STANDARD
// when the user loads defaults, CHANGING then CHANGED when the user selects
// the item; a goto question gets CHANGING only). The handlers act only on
// the user's choice and answer EFI_UNSUPPORTED to every other action.
#pragma once

#include "efi/Uefi.h"
#include "siblings/SetupActionServices.h"

inline constexpr EFI_QUESTION_ID QID_SYSTEM_DIAGNOSTICS = 0x1001;
inline constexpr EFI_QUESTION_ID QID_UPDATE_BIOS_LOCAL_MEDIA = 0x1002;
inline constexpr EFI_QUESTION_ID QID_OPTION_ROM_LAUNCH_POLICY = 0x3001;
inline constexpr EFI_QUESTION_ID QID_FAST_BOOT = 0x3002;
inline constexpr EFI_QUESTION_ID QID_OPTION_ROM_MANAGEMENT = 0xF001;  // goto

// Which browser action is the user's choice for a handler's questions.
enum class ChoiceAction : UINT8 {
  Changed,   // action items, one-ofs, check boxes: EFI_BROWSER_ACTION_CHANGED
  Changing,  // goto questions: EFI_BROWSER_ACTION_CHANGING
};

// EFI_INVALID_PARAMETER when Args is NULL or its question is not one of
// the Count ids in Own; EFI_UNSUPPORTED when the action is not the user's
// choice; EFI_SUCCESS when the handler is to act.
EFI_STATUS CheckHandlerArgs(const CallbackArgs* Args, const EFI_QUESTION_ID* Own, UINTN Count, ChoiceAction Choice);

template <UINTN N>
inline EFI_STATUS CheckHandlerArgs(const CallbackArgs* Args, const EFI_QUESTION_ID (&Own)[N], ChoiceAction Choice) {
  return CheckHandlerArgs(Args, Own, N, Choice);
}
