// The service context: the firmware services and records that every part
// of the driver reads. Written once by the entry point, read-only after.
#pragma once

#include "core/DriverState.h"
#include "efi/Uefi.h"

// Bytes "SMSI" in memory order.
inline constexpr UINT64 FORM_SET_INSTANCE_SIGNATURE = 0x49534D53;
inline constexpr UINTN FORM_SET_COUNT = 4;

// One per form set, in FormSetTable order.
struct FormSetInstance {
  UINT64 Signature;
  EFI_HANDLE DriverHandle;  // carries the form set's device path and ConfigAccess
  EFI_HII_HANDLE HiiHandle; // the form set's package list
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
  EFI_GUID FormSetGuid;
};

struct ServiceContext {
  EFI_HANDLE ImageHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_BOOT_SERVICES* BootServices;
  EFI_RUNTIME_SERVICES* RuntimeServices;
  EFI_HII_STRING_PROTOCOL* HiiString;
  EFI_HII_DATABASE_PROTOCOL* HiiDatabase;
  EFI_HII_CONFIG_ROUTING_PROTOCOL* HiiConfigRouting;
  FormSetInstance* Instances;           // FORM_SET_COUNT records
  EFI_HII_HANDLE SetupStringsHiiHandle; // the strings-only package list
};

extern ServiceContext gSetup;

// The image entry point.
extern "C" EFI_STATUS EFIAPI SetupDriverEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// Member of SetupFormSetHandleProtocol: the HII handle of the form set whose
// GUID equals FormSetGuid (byte for byte), or NULL. All four instances are
// compared; the caller neither owns nor frees the handle.
EFI_HII_HANDLE EFIAPI GetFormSetHiiHandle(const EFI_GUID* FormSetGuid);
