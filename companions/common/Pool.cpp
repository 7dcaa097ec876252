// The base library's pool functions inside a companion image, over the
// image's boot services (EfiBootServicesData).
#include "common/Companion.h"

VOID* BaseAllocatePool(UINTN Size) {
  auto* Bs = companion::gServices.BootServices;
  if (Bs == nullptr) return nullptr;
  VOID* Buffer = nullptr;
  if (EFI_ERROR(Bs->AllocatePool(EfiBootServicesData, Size, &Buffer))) return nullptr;
  return Buffer;
}

VOID* BaseAllocateZeroPool(UINTN Size) {
  VOID* Buffer = BaseAllocatePool(Size);
  if (Buffer != nullptr) ZeroMem(Buffer, Size);
  return Buffer;
}

VOID BaseFreePool(VOID* Buffer) {
  auto* Bs = companion::gServices.BootServices;
  if (Buffer != nullptr && Bs != nullptr) (void)Bs->FreePool(Buffer);
}
