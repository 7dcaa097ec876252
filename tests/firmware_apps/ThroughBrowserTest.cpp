// The five items as the user reaches them: through the simulated form
// browser, the driver's Callback, the callback registry and the handlers.
// Opening the menus and loading defaults starts nothing; selecting an item
// does its work once; the option-ROM management restart follows the exit
// service.
#include <cstring>
#include <optional>

#include "FirmwareAppsSupport.h"
#include "actions/FirmwareActions.h"
#include "core/ServiceContext.h"
#include "forms/SetupLayouts.h"
#include "sim/Browser.h"
#include "sim/SetupServices.h"

namespace fwapps {
namespace {

namespace BootOptions = SetupLayout::KX_BootOptions;
namespace MiscFlags = SetupLayout::SetupMiscMemFlags;

// FormSetTable rows.
constexpr std::size_t kUefiDriversRow = 0;
// Rows index gSetup.Instances, while a session numbers its form sets by their place in the list
// given to Open(). Opened alone, this row is form set 0; after kUefiDriversRow it is form set 1.
constexpr std::size_t kAdvancedRow = 1;
constexpr std::size_t kMainRow = 3;

class ThroughBrowserTest : public FirmwareAppsTest {
 protected:
  sim::FormBrowser& browser() { return *platform->Browser(); }
  // The session belongs to the browser, so the returned reference is not used after Close().
  sim::BrowserSession& Open(std::vector<std::size_t> rows) {
    std::vector<EFI_HII_HANDLE> handles;
    for (std::size_t row : rows) handles.push_back(gSetup.Instances[row].HiiHandle);
    EXPECT_EQ(browser().Open(std::span<const EFI_HII_HANDLE>(handles)), EFI_SUCCESS) << browser().LastError();
    return *browser().Session();
  }
  // The sign-in before setup lets settings be changed (SetupMiscMemFlags
  // byte 0), which "Fast Boot" needs to be selectable.
  void LetSettingsBeChanged() {
    // The variable is written at its full size, with every byte zero except the one that allows
    // changes.
    std::vector<std::uint8_t> flags(MiscFlags::Size, 0);
    flags[MiscFlags::SettingsEditable.Offset] = 1;
    ASSERT_EQ(machine().Variables().Put(MiscFlags::Name, MiscFlags::VendorGuid,
                                        EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, flags),
              EFI_SUCCESS);
  }
  sim::SiblingSet& siblings() { return *platform->Siblings(); }
  // Lists reads as well as writes, in the order they happened, such as "R6B=A4 W6B=A5". Callers
  // clear the I/O log just before the step under test, so an empty string means that step touched
  // no CMOS byte.
  std::string CmosWrites() {
    std::string out;
    char text[16];
    for (const sim::CmosAccess& access : machine().Hardware().CmosAccesses()) {
      std::snprintf(text, sizeof(text), "%s%s%02X=%02X", out.empty() ? "" : " ", access.write ? "W" : "R", access.index,
                    access.value);
      out += text;
      // CMOS is reached through an index port and a data port. Each access has to select its own
      // index immediately before, or the data could go to a byte that someone else selected.
      EXPECT_TRUE(access.indexSelectedRightBefore) << text;
    }
    return out;
  }
};

TEST_F(ThroughBrowserTest, OpeningTheMenusAndLoadingDefaultsStartsNothing) {
  Start();
  // Booting and starting the driver may use the screen and the ports, so both logs are emptied
  // here. The console's clear count is kept as a baseline instead and compared at the end.
  graphics().ClearCalls();
  machine().Hardware().ClearIoLog();
  const std::size_t clears = machine().TextConsole().ClearCount();
  sim::BrowserSession& session = Open({kMainRow, kAdvancedRow, kUefiDriversRow});
  // Every form of every opened set is visited, so the callbacks that come with showing a form are
  // exercised along with those for defaults.
  for (std::size_t formSet = 0; formSet < session.FormSetCount(); ++formSet) {
    for (const auto& form : session.FormSet(formSet).forms) session.GoToForm(formSet, form.formId);
  }
  EXPECT_EQ(session.LoadDefaults(), EFI_SUCCESS);
  browser().Close();

  // The driver's handlers were asked (RETRIEVE, DEFAULT_STANDARD, ...) and
  // answered "nothing to do".
  bool diagnosticsAsked = false;
  for (const sim::CallbackRecord& call : browser().Log().callbacks) {
    // Other questions may answer differently and are passed over. The BIOS update is not held to
    // this status either; its empty run list below shows that it did not start.
    if (call.questionId != QID_SYSTEM_DIAGNOSTICS && call.questionId != QID_FAST_BOOT &&
        call.questionId != QID_OPTION_ROM_MANAGEMENT && call.questionId != QID_OPTION_ROM_LAUNCH_POLICY)
      continue;
    diagnosticsAsked = diagnosticsAsked || call.questionId == QID_SYSTEM_DIAGNOSTICS;
    EXPECT_EQ(call.status, EFI_UNSUPPORTED) << "question " << call.questionId << ", action " << call.action;
  }
  // Without this check the loop would also pass if no callback for these items had reached the
  // driver at all.
  EXPECT_TRUE(diagnosticsAsked);
  EXPECT_TRUE(app(sim::kDiagnosticsApplicationFile).Runs().empty());
  EXPECT_TRUE(app(sim::kBiosUpdateApplicationFile).Runs().empty());
  EXPECT_TRUE(graphics().Calls().empty());
  EXPECT_TRUE(machine().Hardware().IoLog().empty());
  EXPECT_EQ(machine().TextConsole().ClearCount(), clears);
  EXPECT_TRUE(siblings().exit->RestartAnswers().empty());
  EXPECT_EQ(machine().ResetCount(), 0u);
}

TEST_F(ThroughBrowserTest, TheRegistryHoldsTheFiveHandlers) {
  Start();
  Open({kMainRow});
  const struct {
    EFI_QUESTION_ID question;
    ActionHandler handler;
  } rows[] = {{QID_SYSTEM_DIAGNOSTICS, SystemDiagnosticsAction},
              {QID_UPDATE_BIOS_LOCAL_MEDIA, UpdateBiosAction},
              {QID_OPTION_ROM_LAUNCH_POLICY, OptionRomLaunchPolicyAction},
              {QID_OPTION_ROM_MANAGEMENT, OptionRomManagementAction},
              {QID_FAST_BOOT, FastBootAction}};
  for (const auto& row : rows) {
    // Comparing the whole list also catches a handler registered twice, which would do the item's
    // work twice for one selection.
    EXPECT_EQ(siblings().callbackRegistry->HandlersOf(row.question), (std::vector<ActionHandler>{row.handler}))
        << row.question;
  }
}

TEST_F(ThroughBrowserTest, SelectingSystemDiagnosticsRunsItOnceAndSetupContinues) {
  sim::FirmwareContentsConfig config = sim::FirmwareContentsConfig::Standard();
  // The mode expected during the run, 1920x1200, is neither first nor last and shares its width
  // with 1920x1080. Choosing by position, or taking the first of the widest modes, would therefore
  // fail the test.
  config.graphicsModes = {{800, 600}, {1920, 1080}, {1920, 1200}, {1024, 768}};
  Start(config);
  sim::BrowserSession& session = Open({kMainRow});
  EXPECT_TRUE(app(sim::kDiagnosticsApplicationFile).Runs().empty());
  EXPECT_EQ(session.Select(0, QID_SYSTEM_DIAGNOSTICS), EFI_SUCCESS) << session.LastError();
  const auto& runs = app(sim::kDiagnosticsApplicationFile).Runs();
  ASSERT_EQ(runs.size(), 1u);  // CHANGING did nothing, CHANGED ran it
  EXPECT_EQ(runs[0].resolution, "1920x1200");
  // The large mode lasts only for the run: afterwards the screen is at 1024x768, not at the size
  // the application saw.
  EXPECT_EQ(graphics().CurrentResolution(), "1024x768");
  // Setup goes on after the application returns: no exit is requested, the form is the same and
  // the machine is not reset.
  EXPECT_FALSE(session.ExitRequested());
  EXPECT_EQ(session.CurrentForm(), 0x1);
  EXPECT_EQ(machine().ResetCount(), 0u);
  const auto changed = session.Log().CallbacksFor(EFI_BROWSER_ACTION_CHANGED);
  ASSERT_FALSE(changed.empty());
  EXPECT_EQ(changed.back().questionId, QID_SYSTEM_DIAGNOSTICS);
  EXPECT_EQ(changed.back().status, EFI_SUCCESS);
}

TEST_F(ThroughBrowserTest, SelectingTheBiosUpdateHandsItItsOptions) {
  Start();
  sim::BrowserSession& session = Open({kMainRow});
  EXPECT_EQ(session.Select(0, QID_UPDATE_BIOS_LOCAL_MEDIA), EFI_SUCCESS) << session.LastError();
  const auto& runs = app(sim::kBiosUpdateApplicationFile).Runs();
  ASSERT_EQ(runs.size(), 1u);
  // The whole buffer is compared, so the size and the zero bytes after the tag are checked as well
  // as the tag.
  Bytes expected(BIOS_UPDATE_LOAD_OPTIONS_SIZE, 0);
  expected[0] = BIOS_UPDATE_LOAD_OPTIONS_TAG;
  EXPECT_EQ(runs[0].loadOptions, expected);
  EXPECT_TRUE(app(sim::kDiagnosticsApplicationFile).Runs().empty());
}

TEST_F(ThroughBrowserTest, FastBootFollowsTheCheckBoxAtOnceAndLeavingWithoutSavingKeepsIt) {
  Start();
  LetSettingsBeChanged();
  // Taken before the session opens, to show at the end that the stored boot options did not change
  // although the CMOS byte did.
  const std::optional<sim::Variable> stored = machine().Variables().Find(BootOptions::Name, BootOptions::VendorGuid);
  sim::BrowserSession& session = Open({kAdvancedRow});
  ASSERT_EQ(session.VisibilityOf(0, QID_FAST_BOOT).value(), sim::Visibility::Shown);
  // Bit 0 is clear and the other bits are mixed, so a handler that wrote a plain 0 or 1 would be
  // noticed. Ticking gives A5, clearing gives A4 again.
  machine().Hardware().SetCmos(EXTENDED_CMOS_FAST_BOOT, 0xA4);
  const struct {
    std::uint64_t tick;
    std::uint8_t byte;
  } steps[] = {{1, 0xA5}, {0, 0xA4}, {1, 0xA5}};
  for (const auto& step : steps) {
    SCOPED_TRACE("check box " + std::to_string(step.tick));
    machine().Hardware().ClearIoLog();
    ASSERT_EQ(session.Change(0, QID_FAST_BOOT, step.tick), EFI_SUCCESS) << session.LastError();
    EXPECT_EQ(machine().Hardware().Cmos(EXTENDED_CMOS_FAST_BOOT), step.byte);
    char expected[32];
    // Each step flips bit 0, so the byte read is the expected byte with that bit inverted: the
    // first step gives "R6B=A4 W6B=A5". The exact text also demands one read and one write per
    // change.
    std::snprintf(expected, sizeof(expected), "R6B=%02X W6B=%02X", step.byte ^ 1, step.byte);
    EXPECT_EQ(CmosWrites(), expected);
  }
  browser().Close();  // without saving
  // The last tick stays in CMOS, since closing without saving does not undo what the handler wrote
  // at once.
  EXPECT_EQ(machine().Hardware().Cmos(EXTENDED_CMOS_FAST_BOOT), 0xA5);
  const std::optional<sim::Variable> after = machine().Variables().Find(BootOptions::Name, BootOptions::VendorGuid);
  EXPECT_EQ(after.has_value(), stored.has_value());
  // Having no stored variable before and after is a valid outcome too; the data is compared only
  // when both exist.
  if (after && stored) {
    EXPECT_EQ(after->data, stored->data);
  }
}

TEST_F(ThroughBrowserTest, TheLaunchPolicyThroughTheDispatcherTurnsFastBootOff) {
  Start();
  Open({kAdvancedRow});
  // With all bits set, the result FE shows that only bit 0 was cleared.
  machine().Hardware().SetCmos(EXTENDED_CMOS_FAST_BOOT, 0xFF);
  machine().Hardware().ClearIoLog();
  // The callback is called directly on the form set's own protocol, not through a session, so the
  // test chooses the value and can look at the request afterwards.
  EFI_HII_CONFIG_ACCESS_PROTOCOL* access = &gSetup.Instances[kAdvancedRow].ConfigAccess;
  value.u8 = 2;  // "All UEFI Except Video": not looked at
  EXPECT_EQ(access->Callback(access, EFI_BROWSER_ACTION_CHANGED, QID_OPTION_ROM_LAUNCH_POLICY, EFI_IFR_TYPE_NUM_SIZE_8,
                             &value, &request),
            EFI_SUCCESS);
  EXPECT_EQ(machine().Hardware().Cmos(EXTENDED_CMOS_FAST_BOOT), 0xFE);
  EXPECT_EQ(CmosWrites(), "R6B=FF W6B=FE");
  EXPECT_EQ(request, EFI_BROWSER_ACTION_REQUEST_NONE);  // the browser's request stays as it was
}

// --- The option-ROM management restart ------------------------------------------------

struct RestartCase {
  // Names the case in failure messages, as all cases run inside one test.
  const char* label;
  bool exitService;
  std::optional<BOOLEAN> answer;  // nullopt: the service's own rule
  bool pendingChange;             // the user changed a setting first
  bool restarts;
};

TEST_F(ThroughBrowserTest, TheOptionRomManagementItemRestartsOnlyWhenTheExitServiceLetsSetupGo) {
  // The first two rows force the service's answer. The last two leave it to the service and differ
  // only in the pending change, which turns a restart into a refusal. Without the service there is
  // no restart.
  const RestartCase cases[] = {
      {"the service says TRUE", true, TRUE, false, true},     {"the service says FALSE", true, FALSE, false, false},
      {"no exit service", false, std::nullopt, false, false}, {"nothing pending", true, std::nullopt, false, true},
      {"a change pending", true, std::nullopt, true, false},
  };
  for (const RestartCase& c : cases) {
    SCOPED_TRACE(c.label);
    sim::SiblingPresence presence;
    presence.exitService = c.exitService;
    Start(sim::FirmwareContentsConfig::Standard(), true, presence);
    LetSettingsBeChanged();
    if (c.exitService) siblings().exit->prepareRestartAnswer = c.answer;
    // The starting values differ from the 0D, 00 and 00 that a restart writes, so a byte left
    // alone can be told from a written one.
    machine().Hardware().SetCmos(EXTENDED_CMOS_RESTART_LOW, 0x11);
    machine().Hardware().SetCmos(EXTENDED_CMOS_RESTART_CODE, 0x22);
    machine().Hardware().SetCmos(EXTENDED_CMOS_RESTART_HIGH, 0x33);
    // "UEFI Drivers" binds no varstore: alone it holds nothing to save.
    sim::BrowserSession& session = c.pendingChange ? Open({kUefiDriversRow, kAdvancedRow}) : Open({kUefiDriversRow});
    if (!c.pendingChange) {
      EXPECT_FALSE(session.HasPendingChanges());
    } else {
      // "Advanced" was opened second, so it is form set 1 here.
      ASSERT_EQ(session.Change(1, QID_FAST_BOOT, std::uint64_t{1}), EFI_SUCCESS);
      EXPECT_TRUE(session.HasPendingChanges());
    }
    // In the pending case, ticking "Fast Boot" has just accessed CMOS. Clearing the log leaves
    // only what the selection below does.
    machine().Hardware().ClearIoLog();

    EXPECT_EQ(session.Select(0, QID_OPTION_ROM_MANAGEMENT), EFI_SUCCESS);
    if (c.restarts) {
      // The order matters as well as the values: 6D is written first, then 6C and 6E.
      EXPECT_EQ(CmosWrites(), "W6D=0D W6C=00 W6E=00");
      // This has to stop the test on failure, because the next lines dereference the last reset.
      ASSERT_EQ(machine().ResetCount(), 1u);
      EXPECT_EQ(machine().LastReset()->type, EfiResetCold);
      EXPECT_EQ(machine().LastReset()->status, EFI_SUCCESS);
      EXPECT_TRUE(machine().LastReset()->data.empty());
      EXPECT_TRUE(session.MachineWasReset());
    } else {
      // A refused restart must leave no trace: no CMOS access, no reset and no request to leave
      // setup, though the selection itself still succeeds.
      EXPECT_EQ(CmosWrites(), "");
      EXPECT_EQ(machine().Hardware().Cmos(EXTENDED_CMOS_RESTART_CODE), 0x22);
      EXPECT_EQ(machine().ResetCount(), 0u);
      EXPECT_FALSE(session.MachineWasReset());
      EXPECT_FALSE(session.ExitRequested());
    }
    if (c.exitService) {
      // The service is asked exactly once, whether it agrees or refuses.
      EXPECT_EQ(siblings().exit->RestartAnswers().size(), 1u);
    }
    // The next Start() replaces the platform. Without this call, only the last case would have its
    // session closed and its machine errors checked by TearDown().
    TearDown();
  }
}

}  // namespace
}  // namespace fwapps
