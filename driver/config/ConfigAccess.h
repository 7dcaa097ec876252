// The configuration-access interface the driver installs for every form set.
#pragma once

#include "core/DriverState.h"
#include "efi/Uefi.h"

EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Request, CHAR16** Progress, CHAR16** Results);
EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Configuration, CHAR16** Progress);
// The question-callback dispatcher (actions/Callback.cpp).
EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE* Value, EFI_BROWSER_ACTION_REQUEST* ActionRequest);

// Hands the reason to the password service's settings sync and refreshes
// the browser's copy of KX_SecurityOptions when the security state drops
// from 1 to 0.
VOID SyncSecurityOptions(UINT8 Reason);

// Set after a password was created, changed or cleared; consumed by the
// next successful RouteConfig.
extern UINT8 PasswordChangedFlag;
