#include "core/Pool.h"

#include "core/DriverState.h"
#include "efi/BaseLib.h"

namespace {

DRIVER_STATE EFI_BOOT_SERVICES* PoolBootServices = nullptr;

}  // namespace

VOID BindPoolServices(EFI_BOOT_SERVICES* BootServices) { PoolBootServices = BootServices; }

VOID* BaseAllocatePool(UINTN Size) {
  if (PoolBootServices == nullptr || PoolBootServices->AllocatePool == nullptr) return nullptr;
  VOID* Buffer = nullptr;
  if (EFI_ERROR(PoolBootServices->AllocatePool(EfiBootServicesData, Size, &Buffer))) return nullptr;
  return Buffer;
}

VOID* BaseAllocateZeroPool(UINTN Size) {
  VOID* Buffer = BaseAllocatePool(Size);
  if (Buffer != nullptr) ZeroMem(Buffer, Size);
  return Buffer;
}

VOID BaseFreePool(VOID* Buffer) {
  if (Buffer == nullptr || PoolBootServices == nullptr || PoolBootServices->FreePool == nullptr) return;
  // A failed release has no one to report to: the block stays with the pool.
  (void)PoolBootServices->FreePool(Buffer);
}
