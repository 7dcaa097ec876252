// Pool memory of the driver image: the base library's BaseAllocatePool,
// BaseAllocateZeroPool and BaseFreePool over the boot services of the
// service context (gSetup.BootServices, recorded by the entry point first).
// Every block is EfiBootServicesData. While no boot services are recorded,
// allocations return NULL and releases do nothing.
#pragma once

#include "efi/Uefi.h"
