// The processor and chipset pieces the driver reaches through the hardware
// seam (hw/Hardware.h): port I/O, CPUID and model-specific registers.
//
// Port I/O:
//  - 0x72 (index) and 0x73 (data) reach the 128-byte extended CMOS bank.
//    A write to 0x72 selects the byte; only the low 7 bits of the value are
//    kept (index & 0x7F), so 0x80 + n selects byte n. A read of 0x72
//    returns the selected index. A read or write of 0x73 reaches the
//    selected byte; the index stays selected.
//  - Every other port reads 0xFF and ignores writes.
//  - Every access is logged (IoLog), reads and writes, with the value.
// CPUID: each leaf returns the registers set for it (zeros when unset).
// Executing leaf 1 also loads the microcode update revision into bits
// 63:32 of IA32_BIOS_SIGN_ID (MSR 0x8B), bits 31:0 becoming 0, as the
// processor does.
// MSRs: a read returns the value last written or set; reading an MSR that
// was never written or set returns 0 and is recorded as an error (real
// hardware would fault).
// The chipset belongs to the machine and keeps its state across resets
// (the CMOS is battery-backed).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "efi/UefiBase.h"
#include "sim/Diagnostics.h"

namespace sim {

struct CpuidRegisters {
  UINT32 eax = 0, ebx = 0, ecx = 0, edx = 0;
};

struct PortAccess {
  UINT16 port;
  UINT8 value;
  bool write;
};

// One access of the extended CMOS bank's data port, read back from the
// port log: the byte it reached and whether the access right before it in
// the log was the write of that index to the index port (the driver's
// rule: select the index immediately before every data access).
struct CmosAccess {
  UINT8 index = 0;
  UINT8 value = 0;
  bool write = false;
  bool indexSelectedRightBefore = false;
};

class Chipset {
 public:
  static constexpr UINT16 kCmosIndexPort = 0x72;
  static constexpr UINT16 kCmosDataPort = 0x73;
  static constexpr std::size_t kCmosSize = 128;
  static constexpr UINT32 kBiosSignIdMsr = 0x8B;
  static constexpr std::size_t kIoLogLimit = 100000;

  explicit Chipset(ErrorLog& errors) : errors_(errors) {}

  // --- What the hardware seam calls ----------------------------------------
  UINT8 IoRead8(UINT16 port);
  void IoWrite8(UINT16 port, UINT8 value);
  CpuidRegisters Cpuid(UINT32 leaf);
  UINT64 ReadMsr(UINT32 index);
  void WriteMsr(UINT32 index, UINT64 value);

  // --- Host access ---------------------------------------------------------
  UINT8 Cmos(std::size_t index) const { return cmos_[index % kCmosSize]; }
  void SetCmos(std::size_t index, UINT8 value) { cmos_[index % kCmosSize] = value; }
  UINT8 CmosIndex() const { return cmosIndex_; }
  void SetCpuid(UINT32 leaf, CpuidRegisters registers) { cpuid_[leaf] = registers; }
  void SetMicrocodeRevision(UINT32 revision) { microcodeRevision_ = revision; }
  UINT32 MicrocodeRevision() const { return microcodeRevision_; }
  void SetMsr(UINT32 index, UINT64 value) { msrs_[index] = value; }
  // The MSR's value without the side effects of a read (0 when never set).
  UINT64 Msr(UINT32 index) const;
  bool HasMsr(UINT32 index) const { return msrs_.contains(index); }

  // The last kIoLogLimit port accesses, oldest first.
  const std::deque<PortAccess>& IoLog() const { return ioLog_; }
  // The data-port accesses of IoLog, oldest first, each with the index it
  // reached. An access whose index selection is not in the log (dropped
  // out, or made before ClearIoLog) has index 0xFF and counts as not
  // selected right before.
  std::vector<CmosAccess> CmosAccesses() const;
  void ClearIoLog() { ioLog_.clear(); }

 private:
  void LogIo(UINT16 port, UINT8 value, bool write);

  ErrorLog& errors_;
  std::array<UINT8, kCmosSize> cmos_{};
  UINT8 cmosIndex_ = 0;
  std::map<UINT32, CpuidRegisters> cpuid_;
  std::map<UINT32, UINT64> msrs_;
  UINT32 microcodeRevision_ = 0;
  std::deque<PortAccess> ioLog_;
};

}  // namespace sim
