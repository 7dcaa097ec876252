// Pool memory of the driver image: the base library's BaseAllocatePool,
// BaseAllocateZeroPool and BaseFreePool over the boot services that the
// entry point binds here. Every block is EfiBootServicesData.
#pragma once

#include "efi/Uefi.h"

// Binds the pool to the boot services of this image (the entry point calls
// it first). Before binding, or after binding NULL, allocations return NULL
// and releases do nothing.
VOID BindPoolServices(EFI_BOOT_SERVICES* BootServices);
