// Pool access of the base library inside the check application image
// (UEFI only). The image links the base library on its own, so it provides
// the library's pool functions itself, over the application's pool. On the
// host the driver's base library is linked instead and brings its own.
#include "Harness.h"

VOID* BaseAllocatePool(UINTN Size) { return harness::PoolAllocate(Size); }

VOID* BaseAllocateZeroPool(UINTN Size) { return harness::PoolAllocateZero(Size); }

VOID BaseFreePool(VOID* Buffer) { harness::PoolFree(Buffer); }
