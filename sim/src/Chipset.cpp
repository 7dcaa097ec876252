/*
 * Models port I/O, CMOS, CPUID and MSRs for a simulated machine. CMOS is reached in two steps: a
 * write to the index port latches cmosIndex_, and later accesses to the data port use it. Port
 * accesses go into a bounded log, from which CmosAccesses rebuilds which CMOS byte a data access
 * touched.
 */
#include "sim/Chipset.h"

#include <cstdio>
#include <optional>

namespace sim {

void Chipset::LogIo(UINT16 port, UINT8 value, bool write) {
  if (ioLog_.size() >= kIoLogLimit) ioLog_.pop_front();
  ioLog_.push_back(PortAccess{port, value, write});
}

UINT8 Chipset::IoRead8(UINT16 port) {
  // Ports other than the two CMOS ones read as 0xFF, and the read is still logged.
  UINT8 value = 0xFF;
  if (port == kCmosIndexPort) {
    value = cmosIndex_;
  } else if (port == kCmosDataPort) {
    value = cmos_[cmosIndex_];
  }
  LogIo(port, value, false);
  return value;
}

void Chipset::IoWrite8(UINT16 port, UINT8 value) {
  if (port == kCmosIndexPort) {
    cmosIndex_ = static_cast<UINT8>(value & 0x7F);
  } else if (port == kCmosDataPort) {
    cmos_[cmosIndex_] = value;
  }
  LogIo(port, value, true);
}

std::vector<CmosAccess> Chipset::CmosAccesses() const {
  std::vector<CmosAccess> out;
  // The index each data access reached is replayed from the log; before
  // the first logged selection it is unknown, so the selection at the
  // start of the log (cmosIndex_ cannot be rewound) counts as unknown too.
  std::optional<UINT8> selected;
  bool justSelected = false;
  for (const PortAccess& access : ioLog_) {
    if (access.port == kCmosIndexPort && access.write) {
      selected = static_cast<UINT8>(access.value & 0x7F);
      justSelected = true;
      continue;
    }
    if (access.port == kCmosDataPort) {
      CmosAccess entry;
      // 0xFF cannot be mistaken for a real index, since selections are masked to at most 0x7F.
      entry.index = selected.value_or(0xFF);
      entry.value = access.value;
      entry.write = access.write;
      entry.indexSelectedRightBefore = justSelected && selected.has_value();
      out.push_back(entry);
    }
    justSelected = false;
  }
  return out;
}

CpuidRegisters Chipset::Cpuid(UINT32 leaf) {
  // Leaf 1 puts the microcode revision in the upper half of the MSR, replacing what was there:
  // revision 0x12 reads back as 0x1200000000.
  if (leaf == 1) msrs_[kBiosSignIdMsr] = static_cast<UINT64>(microcodeRevision_) << 32;
  auto it = cpuid_.find(leaf);
  return it == cpuid_.end() ? CpuidRegisters{} : it->second;
}

UINT64 Chipset::ReadMsr(UINT32 index) {
  auto it = msrs_.find(index);
  if (it == msrs_.end()) {
    char text[64];
    std::snprintf(text, sizeof(text), "rdmsr of MSR 0x%X, which holds no value", index);
    errors_.Add(text);
    return 0;
  }
  return it->second;
}

void Chipset::WriteMsr(UINT32 index, UINT64 value) { msrs_[index] = value; }

UINT64 Chipset::Msr(UINT32 index) const {
  auto it = msrs_.find(index);
  return it == msrs_.end() ? 0 : it->second;
}

}  // namespace sim
