// The extended CMOS bank's access log read back as data accesses, each
// with the index it reached and whether that index was selected right
// before it.
#include "SimTestSupport.h"
#include "hw/Hardware.h"

namespace {

using simtest::BootedMachine;

class CmosLogTest : public BootedMachine {};

TEST_F(CmosLogTest, DataAccessesCarryTheirIndexAndWhetherItWasSelectedRightBefore) {
  machine.Hardware().SetCmos(0x6B, 0xA4);
  HwIoWrite8(0x72, 0x6B);
  const UINT8 old = HwIoRead8(0x73);  // selected right before
  HwIoWrite8(0x73, old | 1);          // the same index, not selected again
  HwIoWrite8(0x72, 0xED);             // 0x6D (bit 7 dropped)
  HwIoRead8(0x80);                    // an unrelated port in between
  HwIoWrite8(0x73, 0x0D);
  HwIoWrite8(0x72, 0x6C);
  HwIoRead8(0x72);  // reading the index port is no data access but breaks "right before"
  HwIoWrite8(0x73, 0x00);
  const std::vector<sim::CmosAccess> accesses = machine.Hardware().CmosAccesses();
  ASSERT_EQ(accesses.size(), 4u);
  const struct {
    UINT8 index, value;
    bool write, selected;
  } expected[] = {
      {0x6B, 0xA4, false, true}, {0x6B, 0xA5, true, false}, {0x6D, 0x0D, true, false}, {0x6C, 0x00, true, false}};
  for (std::size_t i = 0; i < accesses.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(accesses[i].index, expected[i].index);
    EXPECT_EQ(accesses[i].value, expected[i].value);
    EXPECT_EQ(accesses[i].write, expected[i].write);
    EXPECT_EQ(accesses[i].indexSelectedRightBefore, expected[i].selected);
  }
}

TEST_F(CmosLogTest, AnAccessWhoseSelectionIsNotInTheLogHasNoKnownIndex) {
  HwIoWrite8(0x72, 0x6E);
  machine.Hardware().ClearIoLog();
  HwIoWrite8(0x73, 0x11);
  const auto accesses = machine.Hardware().CmosAccesses();
  ASSERT_EQ(accesses.size(), 1u);
  EXPECT_EQ(accesses[0].index, 0xFF);
  EXPECT_FALSE(accesses[0].indexSelectedRightBefore);
  EXPECT_EQ(machine.Hardware().Cmos(0x6E), 0x11);  // the hardware itself still knew
}

}  // namespace
