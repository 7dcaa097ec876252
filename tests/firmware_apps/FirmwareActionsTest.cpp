// The five handlers of the firmware-application and boot-option items,
// called as the dispatcher calls them: the graphics modes around the
// diagnostics, the BIOS update's options, the fast-boot bit of the
// extended CMOS bank, and the rule that they act on the user's choice only.
#include <cstring>
#include <map>
#include <optional>

#include "FirmwareAppsSupport.h"
#include "actions/FirmwareActions.h"
#include "core/ServiceContext.h"
#include "forms/SetupLayouts.h"
#include "sim/Browser.h"
#include "sim/ConfigString.h"
#include "sim/Text.h"

namespace fwapps {
namespace {

namespace BootOptions = SetupLayout::KX_BootOptions;
// Calls the action handlers directly and checks what they did to a simulated machine: graphics
// modes, console clears, recorded application runs, CMOS port accesses and pool. Call builds the
// callback record, and OpenAdvancedWithFastBoot puts a chosen value into the form browser's copy
// of the setup data, which the fast-boot handler reads. The tests boot with Start, then take a
// baseline or clear a log, and then call a handler, because the counters and logs also cover what
// happened earlier in the same boot.
constexpr std::size_t kAdvancedRow = 1;  // FormSetTable: UEFI Drivers, Advanced, Security, Main

class FirmwareActionsTest : public FirmwareAppsTest {
 protected:
  EFI_STATUS Call(ActionHandler handler, EFI_QUESTION_ID question, EFI_BROWSER_ACTION action) {
    CallbackArgs args = Args(question, action);
    return handler(&args);
  }
  sim::Chipset& chipset() { return machine().Hardware(); }
  std::size_t Clears() { return machine().TextConsole().ClearCount(); }
  // Every data access at port 0x73 since the log was cleared selected its
  // index at port 0x72 right before.
  void ExpectEveryCmosAccessSelectedItsIndex() {
    for (const sim::CmosAccess& access : chipset().CmosAccesses())
      EXPECT_TRUE(access.indexSelectedRightBefore) << "byte 0x" << std::hex << int(access.index);
  }
  // "R6B W6B": the data accesses, reads and writes, with their index.
  std::string CmosTrace() {
    std::string out;
    // Room for a space, the letter, two hex digits and the terminator, five bytes in all for a
    // byte-wide index. The first access gets no space.
    char text[8];
    for (const sim::CmosAccess& access : chipset().CmosAccesses()) {
      std::snprintf(text, sizeof(text), "%s%c%02X", out.empty() ? "" : " ", access.write ? 'W' : 'R', access.index);
      out += text;
    }
    return out;
  }
  // A browser session over "Advanced", whose copy of KX_BootOptions has
  // byte 2 = fastBoot.
  void OpenAdvancedWithFastBoot(std::uint8_t fastBoot) {
    // The ASSERT_ macros return from the function they stand in, so a failure here ends this
    // helper but not the test that called it.
    ASSERT_NE(platform->Browser(), nullptr);
    EFI_HII_HANDLE handle = gSetup.Instances[kAdvancedRow].HiiHandle;
    ASSERT_EQ(platform->Browser()->Open(std::span<const EFI_HII_HANDLE>(&handle, 1)), EFI_SUCCESS)
        << platform->Browser()->LastError();
    const std::uint8_t field[1] = {fastBoot};
    std::u16string body = sim::MakeBlockResponseElement(BootOptions::FastBoot.Offset, field);
    body.erase(0, 1);  // the store takes the elements without a leading '&'
    // The size counts bytes and includes the terminating null: a body of 10 characters gives (10 +
    // 1) * 2 = 22.
    UINTN size = (body.size() + 1) * sizeof(CHAR16);
    // FALSE as the third argument sends data to the browser instead of fetching it, so this
    // changes the open session's copy and not the stored variable.
    ASSERT_EQ(platform->Browser()->BrowserCallback(&size, reinterpret_cast<CHAR16*>(body.data()), FALSE,
                                                   &BootOptions::VendorGuid, BootOptions::Name),
              EFI_SUCCESS);
    // The copy is read back through the session, so a wrong offset or element format shows up here
    // and not as a puzzling handler result.
    const sim::VarStoreCopy* copy =
        platform->Browser()->Session()->FindCopy(BootOptions::VendorGuid, BootOptions::AsciiName);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->bytes[BootOptions::FastBoot.Offset], fastBoot);
  }
};

// --- System diagnostics -------------------------------------------------------------

struct ModeCase {
  const char* label;
  std::vector<sim::GraphicsModeSpec> modes;
  UINT32 initial;
  std::optional<UINT32> applicationSets;  // the application picks this mode itself
  UINT32 ranIn;                           // the mode the application found
  std::vector<UINT32> modesSet;           // every mode made current, the application's included
  UINT32 after;                           // the mode setup continues in
};

// In the first row 1920 x 1200 makes mode 2 the largest, so the application runs in it, and 1024 x
// 768 is mode 3, which gives {2, 3}. In the row without 1024 x 768 the handler sets mode 1 and the
// application itself switches to mode 0. Nothing is set after that, so the list is {1, 0} and
// setup continues in mode 0.
TEST_F(FirmwareActionsTest, DiagnosticsRunInTheLargestModeAndSetupComesBackIn1024x768) {
  // Larger than the other modes in the table, so a choice by size that ignored the failed query
  // would pick it.
  const sim::GraphicsModeSpec fails{2560, 1600, EFI_DEVICE_ERROR};
  const ModeCase cases[] = {
      {"the four modes", {{800, 600}, {1920, 1080}, {1920, 1200}, {1024, 768}}, 0, std::nullopt, 2, {2, 3}, 3},
      {"equal sizes: the lower-numbered",
       {{1024, 768}, {1920, 1080}, {1920, 1080}, {800, 600}},
       3,
       std::nullopt,
       1,
       {1, 0},
       0},
      {"width before height", {{1600, 1200}, {1920, 1080}, {1024, 768}}, 0, std::nullopt, 1, {1, 2}, 2},
      {"no 1024 x 768: the screen stays as the application left it",
       {{800, 600}, {1920, 1080}, {1280, 1024}},
       0,
       0u,
       1,
       {1, 0},
       0},
      {"modes whose query fails are passed over",
       {{800, 600}, fails, {1920, 1080}, {1024, 768, EFI_DEVICE_ERROR}, {1024, 768}},
       0,
       std::nullopt,
       2,
       {2, 4},
       4},
      {"no mode answers: mode 0 is asked for", {fails, fails}, 1, std::nullopt, 1, {}, 1},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.label);
    sim::FirmwareContentsConfig config = sim::FirmwareContentsConfig::Standard();
    config.graphicsModes = c.modes;
    config.initialGraphicsMode = c.initial;
    config.volumes[0].applications[0].setGraphicsMode = c.applicationSets;
    Start(config);
    const std::size_t clears = Clears();
    const std::uint64_t mark = machine().Memory().NextSerial();
    EXPECT_EQ(Call(SystemDiagnosticsAction, QID_SYSTEM_DIAGNOSTICS, EFI_BROWSER_ACTION_CHANGED), EFI_SUCCESS);
    const auto& runs = app(sim::kDiagnosticsApplicationFile).Runs();
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_TRUE(runs[0].graphicsMode);
    EXPECT_EQ(*runs[0].graphicsMode, c.ranIn);
    EXPECT_TRUE(runs[0].loadOptionsNull);          // no options for the diagnostics
    EXPECT_EQ(runs[0].consoleClears, clears + 1);  // cleared before it ran
    EXPECT_EQ(Clears(), clears + 2);               // and after
    EXPECT_EQ(graphics().ModesSet(), c.modesSet);
    EXPECT_EQ(graphics().CurrentMode(), c.after);
    EXPECT_EQ(LeaksSince(mark), "");  // every mode information block released
    // An empty list means that no mode change succeeded. A refused request leaves no trace in
    // ModesSet, so the raw call log is consulted. It must hold a single SetMode: no second one
    // follows the run, since no mode answered as 1024 x 768.
    if (c.modesSet.empty()) {
      // The one SetMode asked for mode 0 and was refused.
      std::vector<UINT32> asked;
      for (const sim::GraphicsCall& call : graphics().Calls())
        if (call.kind == sim::GraphicsCall::Kind::SetMode) asked.push_back(call.mode);
      EXPECT_EQ(asked, (std::vector<UINT32>{0}));
    }
    TearDown();
  }
}

TEST_F(FirmwareActionsTest, DiagnosticsSucceedWhateverTheApplicationOrTheScreenDoes) {
  struct Case {
    const char* label;
    sim::FirmwareContentsConfig config;
    bool runs;
    std::vector<UINT32> modesSet;
  };
  sim::FirmwareContentsConfig failing = sim::FirmwareContentsConfig::Standard();
  failing.volumes[0].applications[0].exitStatus = EFI_DEVICE_ERROR;
  sim::FirmwareContentsConfig noScreen = sim::FirmwareContentsConfig::Standard();
  noScreen.graphicsOutput = false;
  // Both mode switches and both clears happen even when there is no application to run, and
  // without graphics output the clears and the run remain.
  const Case cases[] = {
      // Standard modes: 800x600, 1024x768, 1280x1024, 1920x1080.
      {"the application fails", failing, true, {3, 1}},
      {"no application in any volume", sim::FirmwareContentsConfig::WithoutApplications(), false, {3, 1}},
      {"no graphics output on the console handle", noScreen, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Start(c.config);
    const std::size_t clears = Clears();
    const std::uint64_t mark = machine().Memory().NextSerial();
    EXPECT_EQ(Call(SystemDiagnosticsAction, QID_SYSTEM_DIAGNOSTICS, EFI_BROWSER_ACTION_CHANGED), EFI_SUCCESS);
    EXPECT_EQ(Clears(), clears + 2);
    if (c.config.graphicsOutput) {
      EXPECT_EQ(graphics().ModesSet(), c.modesSet);
    } else {
      EXPECT_EQ(machine().FindProtocol(machine().ConsoleHandle(), gEfiGraphicsOutputProtocolGuid), nullptr);
    }
    if (c.runs) {
      ASSERT_EQ(app(sim::kDiagnosticsApplicationFile).Runs().size(), 1u);
      EXPECT_EQ(app(sim::kDiagnosticsApplicationFile).Runs()[0].graphicsMode.has_value(), c.config.graphicsOutput);
    }
    EXPECT_EQ(LeaksSince(mark), "");
    TearDown();
  }
}

// --- BIOS update ---------------------------------------------------------------------------

TEST_F(FirmwareActionsTest, TheBiosUpdateGetsExactlyItsTwentyFourOptionBytes) {
  Start();
  const std::uint64_t mark = machine().Memory().NextSerial();
  EXPECT_EQ(Call(UpdateBiosAction, QID_UPDATE_BIOS_LOCAL_MEDIA, EFI_BROWSER_ACTION_CHANGED), EFI_SUCCESS);
  const auto& runs = app(sim::kBiosUpdateApplicationFile).Runs();
  ASSERT_EQ(runs.size(), 1u);
  // The 23 bytes after the first must be zero, so leftover memory contents in the option block
  // would make the comparison fail.
  Bytes expected(24, 0);
  expected[0] = 0x17;
  EXPECT_EQ(runs[0].loadOptionsSize, 24u);
  EXPECT_EQ(runs[0].loadOptions, expected);
  EXPECT_TRUE(runs[0].loadOptionsInPool);
  EXPECT_EQ(runs[0].device, volume(1).Handle());  // the standard contents keep it in the second volume
  EXPECT_EQ(LeaksSince(mark), "");
  EXPECT_TRUE(app(sim::kDiagnosticsApplicationFile).Runs().empty());
}

TEST_F(FirmwareActionsTest, AMissingOrFailingBiosUpdateStillAnswersSuccess) {
  Start(sim::FirmwareContentsConfig::WithoutApplications());
  EXPECT_EQ(Call(UpdateBiosAction, QID_UPDATE_BIOS_LOCAL_MEDIA, EFI_BROWSER_ACTION_CHANGED), EFI_SUCCESS);
  sim::FirmwareContentsConfig failing = sim::FirmwareContentsConfig::Standard();
  failing.volumes[1].applications[0].exitStatus = EFI_ABORTED;
  Start(failing);
  EXPECT_EQ(Call(UpdateBiosAction, QID_UPDATE_BIOS_LOCAL_MEDIA, EFI_BROWSER_ACTION_CHANGED), EFI_SUCCESS);
  // The handler does not pass the application's status on, so the run count is what tells an
  // update that started and failed from one that was not found.
  EXPECT_EQ(app(sim::kBiosUpdateApplicationFile).Runs().size(), 1u);
}

// The BIOS update and the diagnostics under every failing allocation in
// turn: each still answers EFI_SUCCESS and leaves no pool behind.
TEST_F(FirmwareActionsTest, UnderAFailingAllocationTheApplicationItemsLeakNothing) {
  struct Case {
    const char* label;
    ActionHandler handler;
    EFI_QUESTION_ID question;
  };
  const Case cases[] = {{"diagnostics", SystemDiagnosticsAction, QID_SYSTEM_DIAGNOSTICS},
                        {"BIOS update", UpdateBiosAction, QID_UPDATE_BIOS_LOCAL_MEDIA}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Start();
    const std::uint64_t before = machine().Memory().AttemptCount();
    ASSERT_EQ(Call(c.handler, c.question, EFI_BROWSER_ACTION_CHANGED), EFI_SUCCESS);
    const std::uint64_t attempts = machine().Memory().AttemptCount() - before;
    ASSERT_GT(attempts, 2u);
    // One boot serves the whole loop, with the count taken from the call without a fault above.
    // Runs are not checked, since a fault may or may not keep the application from starting.
    for (std::uint64_t k = 1; k <= attempts; ++k) {
      SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
      const std::uint64_t mark = machine().Memory().NextSerial();
      machine().Memory().FailAllocation(k);
      EXPECT_EQ(Call(c.handler, c.question, EFI_BROWSER_ACTION_CHANGED), EFI_SUCCESS);
      // Lifted in case the call ended before it reached allocation k; the fault would otherwise
      // hit a later round.
      machine().Memory().ClearFaults();
      EXPECT_EQ(LeaksSince(mark), "");
    }
    TearDown();
  }
}

// --- Fast boot and the option-ROM launch policy ------------------------------------------

TEST_F(FirmwareActionsTest, FastBootCopiesTheCheckBoxOfTheBrowsersCopyIntoBitZero) {
  struct Case {
    std::uint8_t checkBox;
    std::uint8_t before;
    std::uint8_t after;
  };
  // Exactly 1 counts as ticked. 0xFF has its own bit 0 set and still clears the bit in the byte,
  // 0x01 to 0x00, and 2 takes 0x5B to 0x5A. The other seven bits stay as they were, as in 0xA4 to
  // 0xA5.
  const Case cases[] = {
      {1, 0xA4, 0xA5}, {1, 0xFF, 0xFF}, {0, 0xA5, 0xA4}, {0, 0x00, 0x00}, {2, 0x5B, 0x5A}, {0xFF, 0x01, 0x00},
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE("check box " + std::to_string(c.checkBox) + ", byte before " + std::to_string(c.before));
    OpenAdvancedWithFastBoot(c.checkBox);
    chipset().SetCmos(EXTENDED_CMOS_FAST_BOOT, c.before);
    chipset().ClearIoLog();
    EXPECT_EQ(Call(FastBootAction, QID_FAST_BOOT, EFI_BROWSER_ACTION_CHANGED), EFI_SUCCESS);
    EXPECT_EQ(chipset().Cmos(EXTENDED_CMOS_FAST_BOOT), c.after);
    // A read-modify-write of byte 0x6B that selects the index again for
    // the write, and nothing else.
    EXPECT_EQ(CmosTrace(), "R6B W6B");
    ExpectEveryCmosAccessSelectedItsIndex();
    // Relies on CMOS contents that are zero after the boot. A nonzero value written under a wrong
    // index would show up here.
    for (std::size_t i = 0; i < sim::Chipset::kCmosSize; ++i) {
      if (i == EXTENDED_CMOS_FAST_BOOT) continue;
      EXPECT_EQ(chipset().Cmos(i), 0) << i;
    }
    // The session is closed so that the next row can open a new one with its own check-box value.
    platform->Browser()->Close();
  }
}

// Reading the browser's copy takes pool memory: under every failing
// allocation in turn the handler either sets the bit or, without the copy,
// answers EFI_NOT_FOUND and leaves the byte; nothing leaks.
TEST_F(FirmwareActionsTest, FastBootUnderAFailingAllocationLeaksNothing) {
  Start();
  OpenAdvancedWithFastBoot(1);
  const std::uint64_t before = machine().Memory().AttemptCount();
  ASSERT_EQ(Call(FastBootAction, QID_FAST_BOOT, EFI_BROWSER_ACTION_CHANGED), EFI_SUCCESS);
  const std::uint64_t attempts = machine().Memory().AttemptCount() - before;
  ASSERT_GT(attempts, 0u);
  for (std::uint64_t k = 1; k <= attempts; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
    // Bit 0 is clear and the box is ticked, so a handler that wrote after all would turn 0x40 into
    // 0x41. The byte is preset in each round because the successful call above has already set the
    // bit.
    chipset().SetCmos(EXTENDED_CMOS_FAST_BOOT, 0x40);
    const std::uint64_t mark = machine().Memory().NextSerial();
    machine().Memory().FailAllocation(k);
    const EFI_STATUS status = Call(FastBootAction, QID_FAST_BOOT, EFI_BROWSER_ACTION_CHANGED);
    machine().Memory().ClearFaults();
    EXPECT_EQ(LeaksSince(mark), "");
    EXPECT_EQ(status, EFI_NOT_FOUND);  // every allocation serves the read of the copy
    EXPECT_EQ(chipset().Cmos(EXTENDED_CMOS_FAST_BOOT), 0x40);
  }
}

TEST_F(FirmwareActionsTest, FastBootWithoutABrowserCopyChangesNothing) {
  Start();
  chipset().SetCmos(EXTENDED_CMOS_FAST_BOOT, 0xA5);
  chipset().ClearIoLog();
  EXPECT_EQ(Call(FastBootAction, QID_FAST_BOOT, EFI_BROWSER_ACTION_CHANGED), EFI_NOT_FOUND);
  EXPECT_EQ(chipset().Cmos(EXTENDED_CMOS_FAST_BOOT), 0xA5);
  // No session was opened, so the handler has no copy to read. The empty log shows that it gives
  // up before it even reads the byte.
  EXPECT_TRUE(chipset().IoLog().empty());
}

TEST_F(FirmwareActionsTest, TheLaunchPolicyClearsTheFastBootBitEvenWhileFastBootStaysTicked) {
  Start();
  OpenAdvancedWithFastBoot(1);
  // The byte is written back even when bit 0 was already clear: 0x00 and 0xA4 keep their value but
  // still give one read and one write.
  for (std::uint8_t before : {0xFF, 0x01, 0x00, 0xA4}) {
    SCOPED_TRACE(int(before));
    chipset().SetCmos(EXTENDED_CMOS_FAST_BOOT, before);
    chipset().ClearIoLog();
    EXPECT_EQ(Call(OptionRomLaunchPolicyAction, QID_OPTION_ROM_LAUNCH_POLICY, EFI_BROWSER_ACTION_CHANGED), EFI_SUCCESS);
    EXPECT_EQ(chipset().Cmos(EXTENDED_CMOS_FAST_BOOT), before & 0xFE);
    EXPECT_EQ(CmosTrace(), "R6B W6B");
    ExpectEveryCmosAccessSelectedItsIndex();
  }
  // The check box is still ticked in the browser's copy.
  EXPECT_EQ(platform->Browser()
                ->Session()
                ->FindCopy(BootOptions::VendorGuid, BootOptions::AsciiName)
                ->bytes[BootOptions::FastBoot.Offset],
            1);
}

// --- The user's choice only ---------------------------------------------------------------

struct HandlerRow {
  const char* label;
  ActionHandler handler;
  EFI_QUESTION_ID question;
  // The one action the handler acts on; the tests below expect EFI_UNSUPPORTED for the others.
  EFI_BROWSER_ACTION choice;
};

// Option-ROM management differs from the rest: it acts on CHANGING, which comes before the new
// value is taken over, while the others act on CHANGED, which comes after.
const HandlerRow kHandlers[] = {
    {"diagnostics", SystemDiagnosticsAction, QID_SYSTEM_DIAGNOSTICS, EFI_BROWSER_ACTION_CHANGED},
    {"BIOS update", UpdateBiosAction, QID_UPDATE_BIOS_LOCAL_MEDIA, EFI_BROWSER_ACTION_CHANGED},
    {"launch policy", OptionRomLaunchPolicyAction, QID_OPTION_ROM_LAUNCH_POLICY, EFI_BROWSER_ACTION_CHANGED},
    {"fast boot", FastBootAction, QID_FAST_BOOT, EFI_BROWSER_ACTION_CHANGED},
    {"option-ROM management", OptionRomManagementAction, QID_OPTION_ROM_MANAGEMENT, EFI_BROWSER_ACTION_CHANGING},
};

TEST_F(FirmwareActionsTest, EveryOtherBrowserActionIsAnsweredUnsupportedAndDoesNothing) {
  Start();
  // A ticked box in an open session gives the fast-boot handler what it needs, so if it acted, the
  // byte would go from 0x40 to 0x41. The launch policy would leave 0x40 as it is, which is why the
  // I/O log is checked too.
  OpenAdvancedWithFastBoot(1);
  chipset().SetCmos(EXTENDED_CMOS_FAST_BOOT, 0x40);
  const EFI_BROWSER_ACTION actions[] = {EFI_BROWSER_ACTION_CHANGING,         EFI_BROWSER_ACTION_CHANGED,
                                        EFI_BROWSER_ACTION_RETRIEVE,         EFI_BROWSER_ACTION_FORM_OPEN,
                                        EFI_BROWSER_ACTION_FORM_CLOSE,       EFI_BROWSER_ACTION_SUBMITTED,
                                        EFI_BROWSER_ACTION_DEFAULT_STANDARD, EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING};
  const std::size_t clears = Clears();
  for (const HandlerRow& row : kHandlers) {
    for (EFI_BROWSER_ACTION action : actions) {
      // The handler's own choice is left out, which leaves 7 of the 8 actions for each of the 5
      // handlers, 35 calls.
      if (action == row.choice) continue;
      SCOPED_TRACE(std::string(row.label) + ", action " + std::to_string(action));
      chipset().ClearIoLog();
      graphics().ClearCalls();
      EXPECT_EQ(Call(row.handler, row.question, action), EFI_UNSUPPORTED);
      EXPECT_TRUE(chipset().IoLog().empty());
      EXPECT_TRUE(graphics().Calls().empty());
    }
  }
  EXPECT_EQ(Clears(), clears);
  EXPECT_TRUE(app(sim::kDiagnosticsApplicationFile).Runs().empty());
  EXPECT_TRUE(app(sim::kBiosUpdateApplicationFile).Runs().empty());
  EXPECT_EQ(chipset().Cmos(EXTENDED_CMOS_FAST_BOOT), 0x40);
  EXPECT_EQ(machine().ResetCount(), 0u);
}

TEST_F(FirmwareActionsTest, ANullRecordOrAnotherQuestionIsRefused) {
  Start();
  for (const HandlerRow& row : kHandlers) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(row.handler(nullptr), EFI_INVALID_PARAMETER);
    for (const HandlerRow& other : kHandlers) {
      if (other.question == row.question) continue;
      // The action is the right one for the handler, so the refusal has to come from the question.
      EXPECT_EQ(Call(row.handler, other.question, row.choice), EFI_INVALID_PARAMETER) << other.label;
    }
    EXPECT_EQ(Call(row.handler, 0x1007, row.choice), EFI_INVALID_PARAMETER);
  }
  EXPECT_TRUE(chipset().IoLog().empty());
  EXPECT_TRUE(app(sim::kDiagnosticsApplicationFile).Runs().empty());
  EXPECT_EQ(machine().ResetCount(), 0u);
}

}  // namespace
}  // namespace fwapps
