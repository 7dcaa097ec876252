// The record every question action handler receives and the handler type.
//
// The record is packed (35 bytes): the offsets are binding because the
// record may reach handlers of other drivers through the platform's
// callback registry.
#pragma once

#include "efi/Uefi.h"

#pragma pack(push, 1)
struct CallbackArgs {
  const EFI_HII_CONFIG_ACCESS_PROTOCOL* This;  // 0
  EFI_BROWSER_ACTION Action;                   // 8
  EFI_QUESTION_ID QuestionId;                  // 16
  UINT8 Type;                                  // 18
  EFI_IFR_TYPE_VALUE* Value;                   // 19
  EFI_BROWSER_ACTION_REQUEST* ActionRequest;   // 27
};
#pragma pack(pop)
static_assert(sizeof(CallbackArgs) == 35);
static_assert(__builtin_offsetof(CallbackArgs, Action) == 8);
static_assert(__builtin_offsetof(CallbackArgs, QuestionId) == 16);
static_assert(__builtin_offsetof(CallbackArgs, Type) == 18);
static_assert(__builtin_offsetof(CallbackArgs, Value) == 19);
static_assert(__builtin_offsetof(CallbackArgs, ActionRequest) == 27);

typedef EFI_STATUS(EFIAPI* ActionHandler)(CallbackArgs* Args);
