// The directory of dynamic strings: key -> form set and string id.
#pragma once

#include "efi/Uefi.h"

struct DynamicStringEntry {
  UINTN Key;
  const EFI_GUID* FormSet; // NULL: the key names no form set
  UINTN StringId;
};

inline constexpr UINTN DYNAMIC_STRING_ENTRY_COUNT = 111;
inline constexpr UINTN DYNAMIC_STRING_KEY_BOUND = 116;
extern const DynamicStringEntry DynamicStringDirectory[DYNAMIC_STRING_ENTRY_COUNT];

EFI_STATUS EFIAPI LookupDynamicString(UINTN Key, EFI_HII_HANDLE* HiiHandle, EFI_STRING_ID* StringId);
