// The hardware seam on the UEFI target: the x86 instructions themselves.
// The host build never compiles this file; there the simulated machine
// answers the same calls.
#include "hw/Hardware.h"

#if !defined(SETUP_TARGET_UEFI)
#error "hw/x64/HardwareX64.cpp belongs to the UEFI image only"
#endif

UINT8 HwIoRead8(UINT16 Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port) : "memory");
  return Value;
}

VOID HwIoWrite8(UINT16 Port, UINT8 Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port) : "memory");
}

// Sub-leaf 0 is passed in ECX for leaves that have sub-leaves.
VOID HwCpuid(UINT32 Leaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx) {
  UINT32 A;
  UINT32 B;
  UINT32 C;
  UINT32 D;
  __asm__ __volatile__("cpuid" : "=a"(A), "=b"(B), "=c"(C), "=d"(D) : "a"(Leaf), "c"(0U));
  if (Eax != nullptr) *Eax = A;
  if (Ebx != nullptr) *Ebx = B;
  if (Ecx != nullptr) *Ecx = C;
  if (Edx != nullptr) *Edx = D;
}

UINT64 HwReadMsr(UINT32 Index) {
  UINT32 Low;
  UINT32 High;
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index) : "memory");
  return (static_cast<UINT64>(High) << 32) | Low;
}

VOID HwWriteMsr(UINT32 Index, UINT64 Value) {
  const UINT32 Low = static_cast<UINT32>(Value);
  const UINT32 High = static_cast<UINT32>(Value >> 32);
  __asm__ __volatile__("wrmsr" : : "c"(Index), "a"(Low), "d"(High) : "memory");
}
