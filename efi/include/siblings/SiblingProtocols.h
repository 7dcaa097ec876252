// Interfaces of the sibling drivers of the same firmware that the setup
// driver calls, and of the two protocols the setup driver publishes for
// them. Members are listed in interface order; none receives its own
// interface pointer unless its comment says so.
#pragma once

#include "efi/Uefi.h"

// ---------------------------------------------------------------------------
// Published by the setup driver
// ---------------------------------------------------------------------------
inline constexpr EFI_GUID SetupFormSetHandleProtocolGuid = {0x456D3AC5, 0xCAF0, 0x4E4A, {0xA0, 0x6C, 0x9E, 0xBE, 0x60, 0xD3, 0xC5, 0xF1}};
inline constexpr EFI_GUID SetupStringDirectoryProtocolGuid = {0xBD5C43F3, 0x7BEB, 0x4764, {0x85, 0x5C, 0x22, 0xA1, 0xD7, 0x93, 0xAD, 0xEC}};

typedef EFI_HII_HANDLE(EFIAPI* SETUP_GET_FORM_SET_HII_HANDLE)(const EFI_GUID* FormSetGuid);
struct SetupFormSetHandleProtocol {
  SETUP_GET_FORM_SET_HII_HANDLE GetFormSetHiiHandle;
};

// Key: the dynamic-string key (low 32 bits used). HiiHandle and StringId
// receive the package list and string that carry the text.
typedef EFI_STATUS(EFIAPI* SETUP_LOOKUP_DYNAMIC_STRING)(UINTN Key, EFI_HII_HANDLE* HiiHandle, EFI_STRING_ID* StringId);
struct SetupStringDirectoryProtocol {
  SETUP_LOOKUP_DYNAMIC_STRING LookupDynamicString;
};

// ---------------------------------------------------------------------------
// Sibling services
// ---------------------------------------------------------------------------
inline constexpr EFI_GUID SystemInfoReadyProtocolGuid = {0x769ECFD6, 0xAA42, 0x4DE4, {0x84, 0x1C, 0xE7, 0x74, 0xB7, 0x9D, 0x55, 0xBD}};
inline constexpr EFI_GUID PlatformFeatureProtocolGuid = {0xA1B8CF93, 0xF8C0, 0x440F, {0xAF, 0x50, 0x52, 0xEC, 0x4C, 0xF2, 0xA4, 0x2E}};
inline constexpr EFI_GUID SecurityStateProtocolGuid = {0x7EC26682, 0x7FBC, 0x4E1B, {0xA2, 0xFD, 0x8F, 0x91, 0x31, 0xAF, 0xE4, 0x2E}};
inline constexpr EFI_GUID PasswordServiceProtocolGuid = {0xDC6FB3A7, 0x45C9, 0x6444, {0xFC, 0xDE, 0x37, 0x9C, 0x56, 0xAD, 0x38, 0x7B}};
inline constexpr EFI_GUID PopupDialogProtocolGuid = {0x6CFCB09A, 0xA74D, 0x4CC2, {0xB5, 0x80, 0x50, 0xE5, 0x68, 0x79, 0x88, 0xCF}};
inline constexpr EFI_GUID PasswordEventProtocolGuid = {0x5CEE1652, 0x7C4E, 0x4A1D, {0x8A, 0x77, 0x8A, 0x77, 0xBF, 0x5F, 0x1D, 0x2E}};
inline constexpr EFI_GUID SetupStringUpdateProtocolGuid = {0x4C55150B, 0x5245, 0x4F24, {0xAE, 0x9E, 0x9C, 0xEA, 0x02, 0x55, 0xF9, 0x86}};
inline constexpr EFI_GUID SetupCallbackRegistryProtocolGuid = {0xEE63CE96, 0xB809, 0x41D5, {0xAB, 0x97, 0xFC, 0x97, 0x8D, 0xA5, 0x26, 0xF0}};
inline constexpr EFI_GUID SetupDefaultsProtocolGuid = {0xB62097BB, 0x458D, 0x48FE, {0xB1, 0x0E, 0x17, 0x73, 0xB0, 0x43, 0x5B, 0x52}};
inline constexpr EFI_GUID SetupExitProtocolGuid = {0x6CA54068, 0x7482, 0x4AD6, {0xA4, 0x57, 0x54, 0x2D, 0x32, 0x7B, 0x48, 0x37}};
inline constexpr EFI_GUID AudioAlertProtocolGuid = {0xB4E3E727, 0xA140, 0x4F8E, {0xBC, 0xD5, 0x2D, 0x71, 0xD3, 0xDD, 0x52, 0x41}};
inline constexpr EFI_GUID SetupDialogProtocolGuid = {0xB8C7206A, 0x9ADC, 0x4D4B, {0x9B, 0x53, 0xCC, 0xAF, 0x64, 0x1A, 0x56, 0x5D}};

// Platform features: member 0 fills the 32-byte record; the interface
// pointer is passed second.
inline constexpr UINTN PLATFORM_FEATURE_RECORD_SIZE = 32;
struct PlatformFeatureProtocol;
typedef EFI_STATUS(EFIAPI* PLATFORM_FEATURE_READ_RECORD)(UINT8* Record, PlatformFeatureProtocol* This);
struct PlatformFeatureProtocol {
  PLATFORM_FEATURE_READ_RECORD ReadRecord;
};

// Security state: member 0 answers the security-state byte (low byte used).
typedef UINT8(EFIAPI* SECURITY_STATE_GET_BYTE)();
struct SecurityStateProtocol {
  SECURITY_STATE_GET_BYTE GetStateByte;
};

// Password service. Password names are "AdminPW" and "PowerOnPW"; the
// record is 188 bytes whose first 64-bit value is the password handle.
inline constexpr UINTN PASSWORD_RECORD_SIZE = 188;
struct PasswordServiceProtocol;
typedef EFI_STATUS(EFIAPI* PASSWORD_CREATE)(const CHAR16* Name, const CHAR16* NewPassword, UINT64* Value);
typedef EFI_STATUS(EFIAPI* PASSWORD_CHANGE)(UINT64 PasswordHandle, UINTN One, const CHAR16* OldPassword, const CHAR16* NewPassword);
typedef BOOLEAN(EFIAPI* PASSWORD_CLEAR)(UINT64 PasswordHandle);
typedef BOOLEAN(EFIAPI* PASSWORD_VERIFY)(UINT64 PasswordHandle, UINTN One, UINTN Zero, const CHAR16* Password, UINTN PasswordSize);
typedef EFI_STATUS(EFIAPI* PASSWORD_FIND)(const CHAR16* Name, const CHAR16* Empty, UINTN* RecordSize, VOID* Record, UINT64* IsSet);
typedef EFI_STATUS(EFIAPI* PASSWORD_READINESS)();
typedef EFI_STATUS(EFIAPI* PASSWORD_SETTINGS_SYNC)(UINT8 Reason, PasswordServiceProtocol* This);
typedef EFI_STATUS(EFIAPI* PASSWORD_UNUSED_MEMBER)();
struct PasswordServiceProtocol {
  PASSWORD_CREATE Create;             // 0
  PASSWORD_CHANGE Change;             // 1
  PASSWORD_CLEAR Clear;               // 2
  PASSWORD_VERIFY Verify;             // 3
  PASSWORD_UNUSED_MEMBER Member4;     // 4-6: not called by the setup driver
  PASSWORD_UNUSED_MEMBER Member5;
  PASSWORD_UNUSED_MEMBER Member6;
  PASSWORD_FIND Find;                 // 7
  PASSWORD_UNUSED_MEMBER Member8;     // 8-12: not called by the setup driver
  PASSWORD_UNUSED_MEMBER Member9;
  PASSWORD_UNUSED_MEMBER Member10;
  PASSWORD_UNUSED_MEMBER Member11;
  PASSWORD_UNUSED_MEMBER Member12;
  PASSWORD_READINESS Readiness;       // 13
  PASSWORD_SETTINGS_SYNC SettingsSync; // 14
};
static_assert(offsetof(PasswordServiceProtocol, Find) == 7 * sizeof(VOID*));
static_assert(offsetof(PasswordServiceProtocol, SettingsSync) == 14 * sizeof(VOID*));

// Pop-up dialogs for password entry and the policy message.
typedef EFI_STATUS(EFIAPI* POPUP_TEXT_ENTRY)(const CHAR16* Title, UINTN PromptCount, const CHAR16* const* Prompts, UINT8 Flag, UINT16 MaxLength, UINT16* EnteredLength, CHAR16** EnteredText);
typedef EFI_STATUS(EFIAPI* POPUP_MESSAGE_BOX)(const CHAR16* Title, UINT8 LineCount, const CHAR16* const* Lines, UINT8 One, const CHAR16* const* ButtonText, UINT16 Zero, UINTN Zero2);
struct PopupDialogProtocol {
  POPUP_TEXT_ENTRY TextEntry;   // 0
  POPUP_MESSAGE_BOX MessageBox; // 1
};

// Password events: member 1 tells the service that a password was created
// (Flag 1) or cleared (Flag 0). Member 0 is not called by the setup driver.
typedef EFI_STATUS(EFIAPI* PASSWORD_EVENT_UNUSED_MEMBER)();
typedef EFI_STATUS(EFIAPI* PASSWORD_EVENT_NOTIFY)(const CHAR16* Name, UINT8 Flag);
struct PasswordEventProtocol {
  PASSWORD_EVENT_UNUSED_MEMBER Member0;  // 0: not called by the setup driver
  PASSWORD_EVENT_NOTIFY Notify;          // 1
};

// String updates of the system-information texts: member 0 sets the text
// of a dynamic-string key (status 0: the key's string now shows the text;
// the service keeps its own copy). No interface pointer is passed.
typedef EFI_STATUS(EFIAPI* SETUP_STRING_UPDATE_SET)(UINTN Key, const CHAR16* Text);
struct SetupStringUpdateProtocol {
  SETUP_STRING_UPDATE_SET SetString;
};
