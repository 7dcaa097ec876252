// The action handlers of the setup menus and what they share: the
// argument record, the question ids of CallbackActionTable, the check
// every handler makes first, and the table itself.
//
// A form browser calls Callback for a callback question on several
// occasions: RETRIEVE and FORM_OPEN when a form opens, DEFAULT_STANDARD when
// the user loads defaults, FORM_CLOSE, SUBMITTED, and CHANGING then CHANGED
// when the user selects the item (a goto question gets CHANGING only). The
// handlers of this driver act only on the user's choice, CHANGED (CHANGING
// for a goto question), and answer EFI_UNSUPPORTED, the browser's "nothing
// to do", to every other action.
#pragma once

#include "efi/Uefi.h"
#include "siblings/SetupActionServices.h"

// ---------------------------------------------------------------------------
// Question ids of the action items
// ---------------------------------------------------------------------------
inline constexpr EFI_QUESTION_ID QID_SYSTEM_DIAGNOSTICS = 0x1001;
inline constexpr EFI_QUESTION_ID QID_UPDATE_BIOS_LOCAL_MEDIA = 0x1002;
inline constexpr EFI_QUESTION_ID QID_SAVE_CUSTOM_DEFAULTS = 0x1003;  // goto
inline constexpr EFI_QUESTION_ID QID_APPLY_CUSTOM_DEFAULTS = 0x1004;
inline constexpr EFI_QUESTION_ID QID_APPLY_FACTORY_DEFAULTS = 0x1005;
inline constexpr EFI_QUESTION_ID QID_IGNORE_CHANGES = 0x1006;
inline constexpr EFI_QUESTION_ID QID_SAVE_CHANGES = 0x1007;
inline constexpr EFI_QUESTION_ID QID_FEATURE_BYTE = 0x1008;
inline constexpr EFI_QUESTION_ID QID_BUILD_ID = 0x1009;
inline constexpr EFI_QUESTION_ID QID_SERIAL_NUMBER = 0x100A;
inline constexpr EFI_QUESTION_ID QID_SKU_NUMBER = 0x100B;
inline constexpr EFI_QUESTION_ID QID_PRODUCT_FAMILY = 0x100C;
inline constexpr EFI_QUESTION_ID QID_SYSTEM_BOARD_CT_NUMBER = 0x100D;
inline constexpr EFI_QUESTION_ID QID_PRODUCT_NAME = 0x100E;
inline constexpr EFI_QUESTION_ID QID_RESTORE_SECURITY_DEFAULTS = 0x201C;
inline constexpr EFI_QUESTION_ID QID_RESTORE_SECURITY_DEFAULTS_CONFIRM = 0x201D;
inline constexpr EFI_QUESTION_ID QID_ASSET_TRACKING_NUMBER = 0x2000;
inline constexpr EFI_QUESTION_ID QID_OWNERSHIP_TAG = 0x2005;
inline constexpr EFI_QUESTION_ID QID_CREATE_ADMIN_PASSWORD = 0x2027;
inline constexpr EFI_QUESTION_ID QID_CREATE_POWER_ON_PASSWORD = 0x2028;
inline constexpr EFI_QUESTION_ID QID_CHANGE_ADMIN_PASSWORD = 0x2015;
inline constexpr EFI_QUESTION_ID QID_CHANGE_POWER_ON_PASSWORD = 0x2014;
inline constexpr EFI_QUESTION_ID QID_OPTION_ROM_LAUNCH_POLICY = 0x3001;
inline constexpr EFI_QUESTION_ID QID_FAST_BOOT = 0x3002;
inline constexpr EFI_QUESTION_ID QID_OPTION_ROM_MANAGEMENT = 0xF001;  // goto

// ---------------------------------------------------------------------------
// The check every handler makes before it acts
// ---------------------------------------------------------------------------
// Which browser action is the user's choice for a handler's questions.
enum class ChoiceAction : UINT8 {
  Changed,   // action items, one-ofs, check boxes: EFI_BROWSER_ACTION_CHANGED
  Changing,  // goto questions, which get no CHANGED: EFI_BROWSER_ACTION_CHANGING
};

// EFI_INVALID_PARAMETER when Args is NULL or its question is not one of
// the Count ids in Own; EFI_UNSUPPORTED when the action is not the user's
// choice; EFI_SUCCESS when the handler is to act.
EFI_STATUS CheckHandlerArgs(const CallbackArgs* Args, const EFI_QUESTION_ID* Own, UINTN Count, ChoiceAction Choice);

template <UINTN N>
inline EFI_STATUS CheckHandlerArgs(const CallbackArgs* Args, const EFI_QUESTION_ID (&Own)[N], ChoiceAction Choice) {
  return CheckHandlerArgs(Args, Own, N, Choice);
}

// ---------------------------------------------------------------------------
// The handlers (ActionHandler)
// ---------------------------------------------------------------------------
// Exit, discard and defaults items.
EFI_STATUS EFIAPI SaveCustomDefaultsAction(CallbackArgs* Args);       // 0x1003
EFI_STATUS EFIAPI ApplyCustomDefaultsAction(CallbackArgs* Args);      // 0x1004
EFI_STATUS EFIAPI ApplyFactoryDefaultsAction(CallbackArgs* Args);     // 0x1005
EFI_STATUS EFIAPI IgnoreChangesAction(CallbackArgs* Args);            // 0x1006
EFI_STATUS EFIAPI SaveChangesAction(CallbackArgs* Args);              // 0x1007
EFI_STATUS EFIAPI RestoreSecurityDefaultsAction(CallbackArgs* Args);  // 0x201C, 0x201D

// Machine-unique data and asset tags.
EFI_STATUS EFIAPI EditTagAction(CallbackArgs* Args);          // 0x2000, 0x2005
EFI_STATUS EFIAPI EditFeatureByteAction(CallbackArgs* Args);  // 0x1008
EFI_STATUS EFIAPI EditBuildIdAction(CallbackArgs* Args);      // 0x1009
EFI_STATUS EFIAPI EditMudFieldAction(CallbackArgs* Args);     // 0x100A-0x100E

// The password items are in passwords/PasswordActions.h.
// Firmware applications and boot-option flags: actions/FirmwareActions.h.

// ---------------------------------------------------------------------------
// CallbackActionTable
// ---------------------------------------------------------------------------
struct CallbackActionEntry {
  UINT64 QuestionId;
  ActionHandler Handler;
};
inline constexpr UINTN CALLBACK_ACTION_COUNT = 25;
// Registered with the callback registry in this order.
extern const CallbackActionEntry CallbackActionTable[CALLBACK_ACTION_COUNT];
