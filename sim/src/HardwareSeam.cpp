// The hardware seam on the host: port I/O, CPUID and MSRs of the current
// machine's chipset.
#include "core/MachineImpl.h"
#include "hw/Hardware.h"

namespace {

sim::Chipset& CurrentChipset(const char* what) { return sim::Machine::Impl::CurrentOrAbort(what).chipset; }

}  // namespace

UINT8 HwIoRead8(UINT16 Port) { return CurrentChipset("HwIoRead8").IoRead8(Port); }

VOID HwIoWrite8(UINT16 Port, UINT8 Value) { CurrentChipset("HwIoWrite8").IoWrite8(Port, Value); }

VOID HwCpuid(UINT32 Leaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx) {
  const sim::CpuidRegisters r = CurrentChipset("HwCpuid").Cpuid(Leaf);
  if (Eax != nullptr) *Eax = r.eax;
  if (Ebx != nullptr) *Ebx = r.ebx;
  if (Ecx != nullptr) *Ecx = r.ecx;
  if (Edx != nullptr) *Edx = r.edx;
}

UINT64 HwReadMsr(UINT32 Index) { return CurrentChipset("HwReadMsr").ReadMsr(Index); }

VOID HwWriteMsr(UINT32 Index, UINT64 Value) { CurrentChipset("HwWriteMsr").WriteMsr(Index, Value); }
