// The one seam where the driver touches hardware: x86 port I/O, CPUID and
// model-specific registers. The UEFI target executes the instructions
// (hw/x64/HardwareX64.cpp); on the host the simulated machine answers.
#pragma once

#include "efi/UefiBase.h"

UINT8 HwIoRead8(UINT16 Port);
VOID HwIoWrite8(UINT16 Port, UINT8 Value);
VOID HwCpuid(UINT32 Leaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx);
UINT64 HwReadMsr(UINT32 Index);
VOID HwWriteMsr(UINT32 Index, UINT64 Value);
