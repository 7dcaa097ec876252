// Creation and change of the administrator and power-on passwords.
//
// The passwords belong to the password service of a sibling driver; the
// pop-up dialog service collects what the user types. The actions run the
// dialogue, hand the texts to the password service, explain a refusal by
// the password policy, wipe every entered text before its buffer goes back
// to the pool, and set PasswordChangedFlag so that the next successful
// store of settings synchronises the security options.
#pragma once

#include "efi/Uefi.h"
#include "passwords/HandlerRecord.h"

inline constexpr CHAR16 AdminPasswordName[] = u"AdminPW";
inline constexpr CHAR16 PowerOnPasswordName[] = u"PowerOnPW";

// Question ids of the four password actions (Security form set).
inline constexpr EFI_QUESTION_ID CREATE_ADMIN_PASSWORD_QUESTION = 0x2027;
inline constexpr EFI_QUESTION_ID CREATE_POWER_ON_PASSWORD_QUESTION = 0x2028;
inline constexpr EFI_QUESTION_ID CHANGE_ADMIN_PASSWORD_QUESTION = 0x2015;
inline constexpr EFI_QUESTION_ID CHANGE_POWER_ON_PASSWORD_QUESTION = 0x2014;

// The longest text the entry boxes accept, in characters.
inline constexpr UINT16 PASSWORD_ENTRY_MAX_LENGTH = 32;

// EFI_SUCCESS when a password may be created: the browser's copy of
// KX_SecurityOptions was read and the clear-password jumper is in place or
// ignored by the policy. A removed jumper that the policy honours shows the
// "Clear Password Jumper Error" box; it and an unreadable copy give
// EFI_INVALID_PARAMETER.
EFI_STATUS CheckClearPasswordJumper();

// Runs the creation dialogue for the password of this name: a new text
// entered twice. EFI_ALREADY_STARTED when the password exists, the dialog's
// status when the user abandons an entry, EFI_SECURITY_VIOLATION when the
// service refuses it by policy (after the policy box).
EFI_STATUS CreatePassword(const CHAR16* Name);

// Runs the change dialogue: the old text, then the new one twice. Two
// empty new entries clear the password.
EFI_STATUS ChangePassword(const CHAR16* Name);

// Tells the password-event service, when there is one, that the password
// was created (Flag 1) or cleared (Flag 0).
VOID NotifyPasswordEvent(const CHAR16* Name, UINT8 Flag);

// The action handlers of the four questions. Each answers
// EFI_INVALID_PARAMETER for a missing record or another question's id, and
// acts only on the browser's report of the user's choice
// (EFI_BROWSER_ACTION_CHANGED); every other browser action gets
// EFI_UNSUPPORTED.
EFI_STATUS EFIAPI CreateAdminPasswordAction(CallbackArgs* Args);
EFI_STATUS EFIAPI CreatePowerOnPasswordAction(CallbackArgs* Args);
EFI_STATUS EFIAPI ChangeAdminPasswordAction(CallbackArgs* Args);
EFI_STATUS EFIAPI ChangePowerOnPasswordAction(CallbackArgs* Args);
