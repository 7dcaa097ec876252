// Pool access of the driver image over the service context's boot services.
#include "core/Pool.h"

#include "core/ServiceContext.h"
#include "efi/BaseLib.h"

VOID* BaseAllocatePool(UINTN Size) {
  EFI_BOOT_SERVICES* BootServices = gSetup.BootServices;
  if (BootServices == nullptr || BootServices->AllocatePool == nullptr) return nullptr;
  VOID* Buffer = nullptr;
  if (EFI_ERROR(BootServices->AllocatePool(EfiBootServicesData, Size, &Buffer))) return nullptr;
  return Buffer;
}

VOID* BaseAllocateZeroPool(UINTN Size) {
  VOID* Buffer = BaseAllocatePool(Size);
  if (Buffer != nullptr) ZeroMem(Buffer, Size);
  return Buffer;
}

VOID BaseFreePool(VOID* Buffer) {
  EFI_BOOT_SERVICES* BootServices = gSetup.BootServices;
  if (Buffer == nullptr || BootServices == nullptr || BootServices->FreePool == nullptr) return;
  // A failed release has no one to report to: the block stays with the pool.
  (void)BootServices->FreePool(Buffer);
}
