// The hardware seam on the host: the extended CMOS bank behind ports
// 0x72/0x73, other ports, CPUID and the microcode-revision MSR.
#include "SimTestSupport.h"
#include "hw/Hardware.h"

namespace {

using simtest::BootedMachine;

// Tests drive the global Hw calls on one side and look through chipset() at the same machine's
// state on the other, so each side is checked against the other.
class HardwareTest : public BootedMachine {
 protected:
  sim::Chipset& chipset() { return machine.Hardware(); }
};

TEST_F(HardwareTest, CmosIndexKeepsSevenBitsAndDataReachesTheSelectedByte) {
  const struct {
    UINT8 indexWritten;
    UINT8 byteReached;
  } cases[] = {{0x00, 0x00}, {0x6B, 0x6B}, {0x7F, 0x7F}, {0x80, 0x00}, {0xEB, 0x6B}, {0xFF, 0x7F}};
  // Incremented before each use, so the six cases write 0x11 to 0x16. Distinct values matter
  // because 0x00 and 0x80 reach the same byte, and a leftover from the earlier case must not pass.
  UINT8 value = 0x10;
  for (const auto& c : cases) {
    ++value;
    HwIoWrite8(0x72, c.indexWritten);
    EXPECT_EQ(HwIoRead8(0x72), c.byteReached) << int(c.indexWritten);
    HwIoWrite8(0x73, value);
    EXPECT_EQ(chipset().Cmos(c.byteReached), value) << int(c.indexWritten);
    // Selecting by the masked number shows that both spellings reach one byte: 0xEB & 0x7F = 0x6B.
    HwIoWrite8(0x72, c.byteReached);
    EXPECT_EQ(HwIoRead8(0x73), value) << int(c.indexWritten);
  }
}

TEST_F(HardwareTest, ReadModifyWriteOfOneBitLeavesTheOthers) {
  chipset().SetCmos(0x6B, 0xA4);
  HwIoWrite8(0x72, 0x6B);
  const UINT8 old = HwIoRead8(0x73);
  // The index is selected again before the data write, which makes this log[2] and brings the log
  // to four entries.
  HwIoWrite8(0x72, 0x6B);
  HwIoWrite8(0x73, static_cast<UINT8>(old | 0x01));
  EXPECT_EQ(chipset().Cmos(0x6B), 0xA5);
  EXPECT_EQ(chipset().Cmos(0x6A), 0x00);
  EXPECT_EQ(chipset().Cmos(0x6C), 0x00);
  // The access sequence is logged as it happened.
  const auto& log = chipset().IoLog();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_TRUE(log[0].write && log[0].port == 0x72 && log[0].value == 0x6B);
  EXPECT_TRUE(!log[1].write && log[1].port == 0x73 && log[1].value == 0xA4);
  EXPECT_TRUE(log[3].write && log[3].port == 0x73 && log[3].value == 0xA5);
}

TEST_F(HardwareTest, OtherPortsReadAllOnesAndIgnoreWrites) {
  for (UINT16 port : {0x70, 0x71, 0x74, 0x80, 0xCF8, 0xFFFF}) {
    HwIoWrite8(port, 0x12);
    EXPECT_EQ(HwIoRead8(port), 0xFF) << port;
  }
  // Holds only because no test step before this touched the bank; an alias of 0x72/0x73 would
  // leave 0x12 somewhere.
  for (std::size_t i = 0; i < sim::Chipset::kCmosSize; ++i) EXPECT_EQ(chipset().Cmos(i), 0) << i;
  EXPECT_EQ(chipset().CmosIndex(), 0);
}

TEST_F(HardwareTest, CmosSurvivesAReset) {
  HwIoWrite8(0x72, 0x6D);
  HwIoWrite8(0x73, 0x0D);
  Reboot();
  EXPECT_EQ(chipset().Cmos(0x6D), 0x0D);
}

TEST_F(HardwareTest, CpuidLeafOneAndTheMicrocodeRevisionMsr) {
  chipset().SetCpuid(1, {0x000906EA, 0x00100800, 0x7FFAFBBF, 0xBFEBFBFF});
  chipset().SetMicrocodeRevision(0xDE);
  chipset().SetMsr(0x8B, 0x1234);
  EXPECT_EQ(HwReadMsr(0x8B), 0x1234u);  // read directly: what is there

  // The order is clear, CPUID leaf 1, then read. The revision lands in the upper 32 bits, so 0xDE
  // reads back as 0x000000DE00000000.
  HwWriteMsr(0x8B, 0);
  UINT32 eax = 0, ebx = 0, ecx = 0, edx = 0;
  HwCpuid(1, &eax, &ebx, &ecx, &edx);
  EXPECT_EQ(eax, 0x000906EAu);
  EXPECT_EQ(ebx, 0x00100800u);
  EXPECT_EQ(ecx, 0x7FFAFBBFu);
  EXPECT_EQ(edx, 0xBFEBFBFFu);
  EXPECT_EQ(HwReadMsr(0x8B), 0xDEull << 32);  // CPUID leaf 1 loaded the revision

  // Leaf 7 was never set and reads as zeros without an error.
  HwCpuid(7, &eax, &ebx, &ecx, &edx);
  EXPECT_EQ(eax | ebx | ecx | edx, 0u);
  EXPECT_TRUE(machine.Errors().Empty());
  // An MSR nobody set also reads 0 but is recorded, so the check for an empty log has to come
  // before this read.
  EXPECT_EQ(HwReadMsr(0x1B), 0u);
  EXPECT_TRUE(machine.Errors().Contains("rdmsr of MSR 0x1B"));
}

TEST(HardwareSeamDeathTest, WithoutACurrentMachineTheSeamStopsLoudly) {
  {
    sim::Machine gone;
    gone.Boot();
  }  // destroying the current machine leaves none
  ASSERT_EQ(sim::Machine::Current(), nullptr);
  EXPECT_DEATH(HwIoRead8(0x72), "HwIoRead8 was called while no machine is current");
}

}  // namespace
