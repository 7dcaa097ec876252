// Interfaces of the sibling services behind the setup menus' action items:
// the callback registry, the defaults service, the exit service, the audio
// alerts and the setup dialog service, with the records that pass through
// them. Members are listed in interface order (numbered from 0); none
// receives its own interface pointer unless its comment says so.
#pragma once

#include "efi/Uefi.h"
#include "siblings/SiblingProtocols.h"

// ---------------------------------------------------------------------------
// The argument record of every action handler
// ---------------------------------------------------------------------------
#pragma pack(push, 1)
// Filled by the dispatcher from the browser's Callback arguments. The
// record may reach handlers of other drivers, so its layout is fixed.
struct CallbackArgs {
  const EFI_HII_CONFIG_ACCESS_PROTOCOL* This;  // 0: the interface the browser called
  EFI_BROWSER_ACTION Action;                   // 8
  EFI_QUESTION_ID QuestionId;                  // 16
  UINT8 Type;                                  // 18: EFI_IFR_TYPE_...
  EFI_IFR_TYPE_VALUE* Value;                   // 19
  EFI_BROWSER_ACTION_REQUEST* ActionRequest;   // 27
};
#pragma pack(pop)
static_assert(sizeof(CallbackArgs) == 35);
static_assert(offsetof(CallbackArgs, This) == 0);
static_assert(offsetof(CallbackArgs, Action) == 8);
static_assert(offsetof(CallbackArgs, QuestionId) == 16);
static_assert(offsetof(CallbackArgs, Type) == 18);
static_assert(offsetof(CallbackArgs, Value) == 19);
static_assert(offsetof(CallbackArgs, ActionRequest) == 27);

typedef EFI_STATUS(EFIAPI* ActionHandler)(CallbackArgs* Args);

// ---------------------------------------------------------------------------
// SetupCallbackRegistryProtocol: question id -> handlers, possibly from
// several drivers.
// ---------------------------------------------------------------------------
// RegisterHandler adds Handler for the question.
typedef EFI_STATUS(EFIAPI* CALLBACK_REGISTRY_REGISTER)(UINT64 QuestionId, ActionHandler Handler);
// UnregisterHandler removes a handler added before (not used by the setup
// driver).
typedef EFI_STATUS(EFIAPI* CALLBACK_REGISTRY_UNREGISTER)(UINT64 QuestionId, ActionHandler Handler);
// FindHandler: *Handler is NULL on the first call for a question and the
// handler of the previous answer on later calls. EFI_SUCCESS: *Handler is
// the last handler; EFI_VOLUME_FULL: *Handler is a handler and more follow;
// any other status: no (further) handler.
typedef EFI_STATUS(EFIAPI* CALLBACK_REGISTRY_FIND)(UINTN QuestionId, ActionHandler* Handler);
struct SetupCallbackRegistryProtocol {
  CALLBACK_REGISTRY_REGISTER RegisterHandler;      // 0
  CALLBACK_REGISTRY_UNREGISTER UnregisterHandler;  // 1
  CALLBACK_REGISTRY_FIND FindHandler;              // 2
};
static_assert(offsetof(SetupCallbackRegistryProtocol, FindHandler) == 2 * sizeof(UINT64));

// ---------------------------------------------------------------------------
// SetupDefaultsProtocol: factory, custom and security defaults.
// ---------------------------------------------------------------------------
#pragma pack(push, 1)
struct DefaultsRequestContext {
  UINT32 Kind;      // 0: 4
  UINT8 Spare[4];   // 4: not written by the setup driver
  UINT64 Reserved;  // 8: 0
};
struct DefaultsRequest {
  UINT8 Version;                    // 0: 1
  UINT8 Zero[7];                    // 1
  DefaultsRequestContext* Context;  // 8
};
#pragma pack(pop)
static_assert(sizeof(DefaultsRequestContext) == 16);
static_assert(sizeof(DefaultsRequest) == 16);
static_assert(offsetof(DefaultsRequest, Context) == 8);
inline constexpr UINT8 DEFAULTS_REQUEST_VERSION = 1;
inline constexpr UINT32 DEFAULTS_REQUEST_CONTEXT_KIND = 4;

typedef EFI_STATUS(EFIAPI* SETUP_DEFAULTS_OPERATION)(DefaultsRequest* Request);
struct SetupDefaultsProtocol {
  SETUP_DEFAULTS_OPERATION LoadFactoryDefaults;      // 0
  SETUP_DEFAULTS_OPERATION LoadCustomDefaults;       // 1
  SETUP_DEFAULTS_OPERATION SaveCustomDefaults;       // 2
  SETUP_DEFAULTS_OPERATION RestoreSecurityDefaults;  // 3
};

// ---------------------------------------------------------------------------
// SetupExitProtocol: leaving setup.
// ---------------------------------------------------------------------------
struct SetupExitProtocol;
// Commits the changes pending in the form browser; TRUE: the caller must
// reset. Receives the interface pointer.
typedef BOOLEAN(EFIAPI* SETUP_EXIT_SAVE_CHANGES)(SetupExitProtocol* This);
// TRUE: setup may be left at once (for a restart into another application).
typedef BOOLEAN(EFIAPI* SETUP_EXIT_PREPARE_RESTART)();
struct SetupExitProtocol {
  SETUP_EXIT_SAVE_CHANGES SaveChanges;        // 0
  SETUP_EXIT_PREPARE_RESTART PrepareRestart;  // 1
};

// ---------------------------------------------------------------------------
// AudioAlertProtocol
// ---------------------------------------------------------------------------
typedef VOID(EFIAPI* AUDIO_ALERT_PLAY)();
struct AudioAlertProtocol {
  AUDIO_ALERT_PLAY PlayFailureAlert;  // 0
  AUDIO_ALERT_PLAY PlaySuccessAlert;  // 1
};

// ---------------------------------------------------------------------------
// SetupDialogProtocol: message and text-entry boxes.
// ---------------------------------------------------------------------------
#pragma pack(push, 1)
// One line of a box; a box gets a NULL-terminated array of pointers.
struct DialogLine {
  UINT8 Attribute;  // 0: 1 on a highlighted hint line, else 0
  UINT8 Zero[4];    // 1
  CHAR16* Text;     // 5
};
#pragma pack(pop)
static_assert(sizeof(DialogLine) == 13);
static_assert(offsetof(DialogLine, Text) == 5);

// One button; a box gets a NULL-terminated array of pointers.
struct DialogButton {
  CHAR16* Text;  // 0
  UINT64 Value;  // 8
};
static_assert(sizeof(DialogButton) == 16);
static_assert(offsetof(DialogButton, Value) == 8);

typedef EFI_STATUS(EFIAPI* SETUP_DIALOG_UNUSED_MEMBER)();
// Shows Title, Lines and Buttons and waits for a button; *Selection gets
// the chosen button's value.
typedef EFI_STATUS(EFIAPI* SETUP_DIALOG_SHOW_MESSAGE)(const CHAR16* Title, UINTN Zero, DialogLine** Lines,
                                                      DialogButton** Buttons, UINT8 One, UINT8 Zero2, UINT16 Zero3,
                                                      UINT64* Selection, UINT8 FlagA, UINT8 FlagB);
// Shows Lines with an entry field below them. On EFI_SUCCESS *Text is the
// typed text (pool memory the caller releases) and *Length its length in
// characters, which may be 0.
typedef EFI_STATUS(EFIAPI* SETUP_DIALOG_INPUT_TEXT)(const CHAR16* Title, UINTN Zero, DialogLine** Lines, UINTN Zero2,
                                                    UINT16 MaxLength, UINT16* Length, CHAR16** Text);
struct SetupDialogProtocol {
  SETUP_DIALOG_UNUSED_MEMBER Member0;  // 0-2: not called by the setup driver
  SETUP_DIALOG_UNUSED_MEMBER Member1;
  SETUP_DIALOG_UNUSED_MEMBER Member2;
  SETUP_DIALOG_SHOW_MESSAGE ShowMessage;  // 3
  SETUP_DIALOG_INPUT_TEXT InputText;      // 4
};
static_assert(offsetof(SetupDialogProtocol, ShowMessage) == 3 * sizeof(UINT64));
static_assert(offsetof(SetupDialogProtocol, InputText) == 4 * sizeof(UINT64));
