// Entry points of the companion drivers, one image each. Every entry
// records the services, resets the image's own state and installs its
// protocol on a new handle; it returns the installation status.
#pragma once

#include "efi/Uefi.h"

extern "C" {
EFI_STATUS EFIAPI CallbackRegistryEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI SetupDialogEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI PopupDialogEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI PasswordServiceEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI SetupDefaultsEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI SetupExitEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI AudioAlertEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI FactoryDataHandlerEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI SystemInfoTriggerEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI SetupStringUpdateEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
}
