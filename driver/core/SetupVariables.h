// Whole-variable access, pool release, and the start-up status variables.
#pragma once

#include "efi/Uefi.h"

inline constexpr EFI_GUID SetupVariableGuid = {0xFB3B9ECE, 0x4ABA, 0x4933, {0xB4, 0x9D, 0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51}};
inline constexpr EFI_GUID FactoryVariableGuid = {0x20AB3EB1, 0x3C8F, 0x4A4C, {0xB8, 0x7E, 0x37, 0x24, 0x26, 0x06, 0x6D, 0x97}};
inline constexpr EFI_GUID ManufacturingRecordVariableGuid = {0x8C372886, 0xD814, 0x4E20, {0xA7, 0xC9, 0x88, 0xF1, 0xA7, 0x62, 0x95, 0xFA}};
inline constexpr EFI_GUID NetworkDnsVariableGuid = {0x6718CECF, 0xD788, 0x11E3, {0xA2, 0x00, 0x78, 0xE7, 0xD1, 0xAF, 0x36, 0xD1}};

// Volatile status variables: boot-service and runtime access.
inline constexpr UINT32 STATUS_VARIABLE_ATTRIBUTES = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
inline constexpr UINTN PLATFORM_SUPPORT_SIZE = 39;

// Reads a whole variable into new pool memory owned by the caller. On
// return *Buffer is NULL or holds exactly the variable's data.
EFI_STATUS ReadWholeVariable(const CHAR16* Name, const EFI_GUID* Guid, VOID** Buffer, UINTN* Size);

// Returns *Pointer to the pool and clears it; does nothing when either is NULL.
VOID FreePoolAndClear(VOID** Pointer);
template <typename T>
inline VOID FreePoolAndClear(T** Pointer) {
  FreePoolAndClear(reinterpret_cast<VOID**>(Pointer));
}

// Writes Size bytes of Data whole as the volatile record Name in Guid
// (STATUS_VARIABLE_ATTRIBUTES). A variable of that name stored with other
// attributes (non-volatile, or without runtime access, as the operating
// system or another driver may have left it) refuses the write and would
// keep its bytes: it is deleted and the record written again. Returns the
// status of the last write.
EFI_STATUS WriteVolatileRecord(const CHAR16* Name, const EFI_GUID* Guid, const VOID* Data, UINTN Size);

// Zero-fills Size bytes of Buffer and writes them as a status variable.
VOID ResetStatusVariable(const CHAR16* Name, VOID* Buffer, UINTN Size);

// Builds and writes PlatformSupport (first of the start-up writes).
VOID BuildPlatformSupport();

// Writes all seven start-up status variables in order.
VOID InitializeStatusVariables();

// End-of-DXE notification: refreshes PlatformSupport bytes 32 and 37.
VOID EFIAPI UpdatePlatformSupportAtEndOfDxe(EFI_EVENT Event, VOID* Context);
