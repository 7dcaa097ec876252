// The graphics output on the console handle: its mode record, QueryMode
// and SetMode over a configured mode list.
#include "SimTestSupport.h"
#include "sim/GraphicsOutput.h"

namespace {

using simtest::BootedMachine;

// Puts a simulated graphics output on a booted machine and checks it through the protocol pointer
// found on the console handle. Install builds the device from a mode list and an initial index and
// must run before a test touches gop. The tests then call QueryMode and SetMode through the
// protocol and compare the statuses with the live mode record and with the logs the device object
// keeps.
class GraphicsOutputTest : public BootedMachine {
 protected:
  // Returns void because the ASSERT macros inside need it. The lookup by handle and GUID must
  // yield the very record the device owns, so later checks through gop and graphics concern one
  // state.
  void Install(std::vector<sim::GraphicsModeSpec> modes, UINT32 initial = 0) {
    graphics = std::make_unique<sim::GraphicsOutput>(std::move(modes), initial);
    ASSERT_EQ(graphics->Install(machine), EFI_SUCCESS);
    gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(
        machine.FindProtocol(st->ConsoleOutHandle, gEfiGraphicsOutputProtocolGuid));
    ASSERT_EQ(gop, graphics->Protocol());
  }
  // Owns the record that gop borrows, so gop is good only while this object lives.
  std::unique_ptr<sim::GraphicsOutput> graphics;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = nullptr;
};

TEST_F(GraphicsOutputTest, TheModeRecordFollowsTheCurrentMode) {
  Install({{800, 600}, {1920, 1200}, {1024, 768}}, 2);
  EXPECT_EQ(graphics->Handle(), machine.ConsoleHandle());
  ASSERT_NE(gop->Mode, nullptr);
  EXPECT_EQ(gop->Mode->MaxMode, 3u);
  EXPECT_EQ(gop->Mode->Mode, 2u);
  EXPECT_EQ(gop->Mode->Info->HorizontalResolution, 1024u);
  EXPECT_EQ(gop->Mode->SizeOfInfo, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION));
  ASSERT_EQ(gop->SetMode(gop, 1), EFI_SUCCESS);
  EXPECT_EQ(gop->Mode->Mode, 1u);
  EXPECT_EQ(gop->Mode->Info->VerticalResolution, 1200u);
  // Four bytes a pixel: 1920 * 1200 * 4 = 9216000.
  EXPECT_EQ(gop->Mode->FrameBufferSize, 1920u * 1200u * 4u);
  EXPECT_EQ(graphics->CurrentResolution(), "1920x1200");
  // Only mode 1 is listed, because starting in mode 2 is not a SetMode call.
  EXPECT_EQ(graphics->ModesSet(), (std::vector<UINT32>{1}));

  // A new boot starts over in the initial mode once installed again.
  Reboot();
  EXPECT_FALSE(graphics->Installed());
  ASSERT_EQ(graphics->Install(machine), EFI_SUCCESS);
  EXPECT_EQ(graphics->CurrentMode(), 2u);
  EXPECT_EQ(graphics->Install(machine), EFI_ALREADY_STARTED);
}

TEST_F(GraphicsOutputTest, QueryModeHandsOutAPoolBlockOrTheModesFailure) {
  Install({{800, 600}, {1280, 1024, EFI_DEVICE_ERROR}, {1024, 768}});
  // Baseline for the leak check at the end, taken after the installation has made its own
  // allocations.
  const std::size_t live = machine.Memory().LiveCount();
  UINTN size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
  ASSERT_EQ(gop->QueryMode(gop, 2, &size, &info), EFI_SUCCESS);
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(machine.Memory().IsLive(info));
  EXPECT_EQ(size, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION));
  EXPECT_EQ(info->HorizontalResolution, 1024u);
  EXPECT_EQ(info->VerticalResolution, 768u);
  EXPECT_EQ(bs->FreePool(info), EFI_SUCCESS);

  info = nullptr;
  EXPECT_EQ(gop->QueryMode(gop, 1, &size, &info), EFI_DEVICE_ERROR);
  EXPECT_EQ(gop->QueryMode(gop, 3, &size, &info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gop->QueryMode(gop, 0, nullptr, &info), EFI_INVALID_PARAMETER);
  // Mode 0 can be queried, so the error below can come only from the failed allocation.
  machine.Memory().FailAllocation(1);
  EXPECT_EQ(gop->QueryMode(gop, 0, &size, &info), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(machine.Memory().LiveCount(), live);
  // One success and four refusals: failed calls are logged too.
  ASSERT_EQ(graphics->Calls().size(), 5u);
  EXPECT_EQ(graphics->Calls()[1].mode, 1u);
  EXPECT_EQ(graphics->Calls()[1].status, EFI_DEVICE_ERROR);
}

TEST_F(GraphicsOutputTest, SetModeRefusesModesItDoesNotHaveOrCannotQuery) {
  Install({{800, 600}, {1280, 1024, EFI_DEVICE_ERROR}});
  EXPECT_EQ(gop->SetMode(gop, 1), EFI_DEVICE_ERROR);
  // Index 2 is one past the end. SetMode answers EFI_UNSUPPORTED where QueryMode answers
  // EFI_INVALID_PARAMETER.
  EXPECT_EQ(gop->SetMode(gop, 2), EFI_UNSUPPORTED);
  EXPECT_EQ(gop->Mode->Mode, 0u);
  EXPECT_TRUE(graphics->ModesSet().empty());
  EXPECT_EQ(graphics->Calls().size(), 2u);

  // The initial index must lie inside the list: 1 is outside a list of one, and an empty list has
  // no valid index at all.
  sim::GraphicsOutput beyond({{800, 600}}, 1);
  EXPECT_EQ(beyond.Install(machine), EFI_INVALID_PARAMETER);
  sim::GraphicsOutput none(std::vector<sim::GraphicsModeSpec>{});
  EXPECT_EQ(none.Install(machine), EFI_INVALID_PARAMETER);
}

TEST_F(GraphicsOutputTest, TheInitialModeMayBeOneWhoseQueryFails) {
  Install({{800, 600}, {1280, 1024, EFI_DEVICE_ERROR}}, 1);
  EXPECT_EQ(gop->Mode->Mode, 1u);
  EXPECT_EQ(gop->Mode->Info->HorizontalResolution, 1280u);
  // Selecting the mode that is already current still goes through the failing query, so it is
  // refused.
  EXPECT_EQ(gop->SetMode(gop, 1), EFI_DEVICE_ERROR);
  EXPECT_EQ(gop->SetMode(gop, 0), EFI_SUCCESS);
}

}  // namespace
