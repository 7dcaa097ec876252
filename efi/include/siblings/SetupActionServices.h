// Interfaces of the sibling services behind the setup menus' action items
// that the firmware-application actions use: the record every action
// handler receives and the exit service.
#pragma once

#include "efi/Uefi.h"
#include "siblings/SiblingProtocols.h"

#pragma pack(push, 1)
// The argument record of every action handler, filled by the dispatcher
// from the browser's Callback arguments. Its layout is fixed: it may reach
// handlers of other drivers.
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
static_assert(offsetof(CallbackArgs, QuestionId) == 16);
static_assert(offsetof(CallbackArgs, Value) == 19);
static_assert(offsetof(CallbackArgs, ActionRequest) == 27);

typedef EFI_STATUS(EFIAPI* ActionHandler)(CallbackArgs* Args);

// SetupExitProtocol: leaving setup. Member 1, PrepareRestart: TRUE when
// setup may be left at once (for a restart into another application).
struct SetupExitProtocol;
typedef BOOLEAN(EFIAPI* SETUP_EXIT_SAVE_CHANGES)(SetupExitProtocol* This);
typedef BOOLEAN(EFIAPI* SETUP_EXIT_PREPARE_RESTART)();
struct SetupExitProtocol {
  SETUP_EXIT_SAVE_CHANGES SaveChanges;        // 0
  SETUP_EXIT_PREPARE_RESTART PrepareRestart;  // 1
};
