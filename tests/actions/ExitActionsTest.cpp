// The exit, discard and defaults items and the security restore: through
// the registry with the question ids (the handlers' edge cases), and
// through the simulated browser over a form set of the driver's that holds
// the items (the resets, the staging variables, the variables after the
// next boot).
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "ActionsTestSupport.h"
#include "IfrBuilder.h"
#include "sim/Browser.h"
#include "sim/HiiDatabase.h"
#include "sim/Pool.h"
#include "sim/Text.h"

namespace actions_test {
namespace {

using ifrtest::FormsBuilder;
using ifrtest::Q;

// Appended to a varstore's name to form its staging variable's name, so "ActionItems" is staged as
// "ActionItems_CUSTOM_BS".
constexpr std::u16string_view kStagingSuffix = u"_CUSTOM_BS";

// ---------------------------------------------------------------------------
// The items in a form set of the driver's
// ---------------------------------------------------------------------------

// A form set registered with the "Main" instance's handle, so that the
// browser calls the driver for its questions: the exit items as callback
// actions, "Yes" of "Save Custom Defaults" as a callback goto, the two
// security-restore items, and a check box (standard default: checked)
// that binds byte 1 of a setting of its own, "ActionItems".
constexpr EFI_GUID kItemsFormSet = {0x1C1C1C1C, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x1C}};
// Differs from the form set's GUID in the second field, so the variable and the form set stay
// separate identities.
constexpr EFI_GUID kItemsVarGuid = {0x1C1C1C1C, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x1C}};
constexpr char16_t kItemsVarName[] = u"ActionItems";
constexpr EFI_QUESTION_ID kBootFlag = 0x0050;
// Must stay below the four bytes of the varstore. Offset 1 has a neighbour on both sides, so a
// write that spills over changes a byte the whole-variable comparison sees.
constexpr std::size_t kBootFlagOffset = 1;
// The length must match the size 4 given to VarStore. Byte 1 starts at 0 (unchecked) while the
// standard default is 1, so loading defaults makes a visible change.
const Bytes kItemsInitial = {0x11, 0x00, 0x33, 0x44};
constexpr UINT8 kCallback = EFI_IFR_FLAG_CALLBACK;

// Builds the forms package from nested scopes: each question, form and the form set opened here
// needs its own End, in inner-to-outer order. The default store and the varstore are declared
// before the check box that relies on them.
Bytes ItemsFormSet() {
  FormsBuilder b;
  b.FormSet(kItemsFormSet, 0x2B6, 0x20E, ifrtest::kDriverClassGuid);
  b.DefaultStore(0, 0);
  b.VarStore(0x7A01, 4, "ActionItems", kItemsVarGuid);
  b.Form(1, 0x2B6);
  // Bound to varstore 0x7A01 at byte 1. The flag makes "checked" the standard default, which the
  // factory and security restores are expected to write as 1. The question has no callback flag,
  // so changing it alone runs no item.
  b.Checkbox(Q{kBootFlag, 0x7A01, kBootFlagOffset}, EFI_IFR_CHECKBOX_DEFAULT);
  b.End();
  for (EFI_QUESTION_ID id : {QID_APPLY_CUSTOM_DEFAULTS, QID_APPLY_FACTORY_DEFAULTS, QID_IGNORE_CHANGES,
                             QID_SAVE_CHANGES, QID_RESTORE_SECURITY_DEFAULTS, QID_RESTORE_SECURITY_DEFAULTS_CONFIRM}) {
    // Varstore id 0 means the question has no storage; the callback flag is what makes selecting
    // it reach the driver.
    b.Action(Q{id, 0, 0xFFFF, kCallback}, 0x20E);
    b.End();
  }
  // A goto with the callback flag: the driver is called first, then the browser moves to form 2.
  // Form 2 therefore has to exist, even though it holds only a subtitle.
  b.Ref(Q{QID_SAVE_CUSTOM_DEFAULTS, 0, 0xFFFF, kCallback}, 2);
  b.End();  // form 1
  b.Form(2, 0x2B6);
  b.Subtitle(0x20E);
  b.End();
  b.End();  // form 2
  b.End();  // form set
  return b.Package();
}

// Tests seed the variable, passwords and popup answers first, then call OpenItems, select an item,
// check the reset and finally call NextBoot to see what survived. The stored variable and the
// browser's uncommitted copy are separate states: StoredBootFlag reads the first, BootFlag the
// second.
class ItemsTest : public ActionsTest {
 protected:
  // Registers the items' form set with the driver's "Main" handle and opens
  // it with "Main" and "Security" as tabs.
  sim::BrowserSession& OpenItems() {
    // Written only when absent, so a value a test put there with SetStoredBootFlag before opening
    // is kept.
    if (!Stored(kItemsVarName, kItemsVarGuid)) PutVariable(kItemsVarName, kItemsVarGuid, kNonVolatile, kItemsInitial);
    const Bytes strings = ifrtest::StringsBuilder("en-US").String(u"English").EndBlock().Package();
    const Bytes list = ifrtest::PackageList(kItemsFormSet, {strings, ItemsFormSet()});
    // EXPECT rather than ASSERT, because an ASSERT needs a function that returns void and this one
    // returns the session. The handle of the "Main" instance ties the new package list to the
    // driver's callbacks.
    EXPECT_EQ(platform.Hii()->NewPackageList(reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()),
                                             gSetup.Instances[kMainRow].DriverHandle, &items_),
              EFI_SUCCESS)
        << platform.Hii()->LastError();
    // The order sets the form set index used by the tests: the items are 0, so Change(0, ...) and
    // Select(0, ...) address this form set and not "Main" or "Security".
    std::vector<EFI_HII_HANDLE> handles = {items_, gSetup.Instances[kMainRow].HiiHandle,
                                           gSetup.Instances[kSecurityRow].HiiHandle};
    EXPECT_EQ(browser().Open(handles), EFI_SUCCESS) << browser().LastError();
    // The session belongs to the browser. Tests use the reference only up to NextBoot, which
    // closes the browser.
    return *browser().Session();
  }
  // Reads the value the session shows, including a change that is not saved yet. On failure it
  // returns all ones, which matches neither 0 nor 1.
  std::uint64_t BootFlag(sim::BrowserSession& session) {
    auto value = session.Value(0, kBootFlag);
    EXPECT_TRUE(value.ok());
    return value.ok() ? std::get<std::uint64_t>(*value) : ~0ull;
  }
  // A missing variable gives 0xEE instead of an invalid access, so a comparison with 0 or 1 fails
  // in an ordinary way.
  std::uint8_t StoredBootFlag() {
    return Stored(kItemsVarName, kItemsVarGuid).value_or(Bytes(4, 0xEE))[kBootFlagOffset];
  }
  // Rewrites the whole variable with one byte replaced. If the variable does not exist yet, the
  // other bytes come from kItemsInitial, so this may be called before OpenItems.
  void SetStoredBootFlag(std::uint8_t value) {
    Bytes data = Stored(kItemsVarName, kItemsVarGuid).value_or(kItemsInitial);
    data[kBootFlagOffset] = value;
    PutVariable(kItemsVarName, kItemsVarGuid, kNonVolatile, data);
  }
  // The reset the items end with: exactly one, cold, asked in this boot.
  void ExpectColdReset() {
    // Asserted first because the lines below dereference the last reset. A failed ASSERT leaves
    // only this helper; the calling test goes on.
    ASSERT_EQ(machine().ResetCount(), 1u);
    EXPECT_EQ(machine().LastReset()->type, EfiResetCold);
    EXPECT_EQ(machine().LastReset()->status, EFI_SUCCESS);
    EXPECT_TRUE(machine().LastReset()->data.empty());
    ASSERT_NE(browser().Session(), nullptr);
    EXPECT_TRUE(browser().Session()->MachineWasReset());
  }
  // Ends the boot as the reset does and starts the next one as a PC does.
  void NextBoot() {
    // The order matters: the browser closes while its boot still exists, the machine boots, the
    // volatile variables a PC starts with are put back, and only then does the driver start and
    // find them.
    browser().Close();
    platform.Boot();
    for (const sim::Variable& v : e2e::InitialVolatileVariables())
      ASSERT_EQ(machine().Variables().Put(v.name, v.guid, v.attributes, v.data), EFI_SUCCESS);
    StartDriver();
  }
  std::vector<sim::Variable> StagingVariables() {
    std::vector<sim::Variable> out;
    // Matches by suffix; the length test leaves out a variable whose whole name is the suffix.
    for (const sim::Variable& v : machine().Variables().All())
      if (v.name.size() > kStagingSuffix.size() && v.name.ends_with(kStagingSuffix)) out.push_back(v);
    return out;
  }

  // Null until OpenItems registers the package list.
  EFI_HII_HANDLE items_ = nullptr;
};

// Follows a change from the browser copy through the exit service's save to the variable, then
// across a reset.
TEST_F(ItemsTest, SaveChangesAndExitStoresTheChangeAndResets) {
  sim::BrowserSession& session = OpenItems();
  const std::uint8_t before = StoredBootFlag();
  // Picks the opposite of the stored value so the change is real: with the initial byte 0, the
  // test changes it to 1.
  const std::uint64_t changed = before == 1 ? 0 : 1;
  ASSERT_EQ(session.Change(0, kBootFlag, changed), EFI_SUCCESS) << session.LastError();
  EXPECT_EQ(StoredBootFlag(), before) << "not stored before the save";

  // Selecting the item makes the driver ask the exit service to save; the reset checked below
  // follows only when that service answers TRUE, as the failing-store test shows.
  ASSERT_EQ(session.Select(0, QID_SAVE_CHANGES), EFI_SUCCESS) << session.LastError();
  ASSERT_EQ(exitService().SaveCalls().size(), 1u);
  const sim::SaveChangesCall& save = exitService().SaveCalls()[0];
  EXPECT_TRUE(save.ownInterface);
  EXPECT_TRUE(save.sessionOpen);
  // At least one, not exactly one, because the session also holds the varstores of "Main" and
  // "Security".
  EXPECT_GE(save.varStoresSent, 1u);
  EXPECT_EQ(save.submitStatus, EFI_SUCCESS);
  EXPECT_TRUE(save.answer);
  ExpectColdReset();
  EXPECT_EQ(StoredBootFlag(), changed);
  // The callbacks the driver got for the item: CHANGING, then CHANGED.
  std::vector<EFI_BROWSER_ACTION> actions;
  // CHANGING and CHANGED are the two lowest action values, so the comparison drops the retrieve,
  // open and close calls the same question also gets.
  for (const sim::CallbackRecord& r : session.Log().callbacks)
    if (r.questionId == QID_SAVE_CHANGES && r.action <= EFI_BROWSER_ACTION_CHANGED) actions.push_back(r.action);
  EXPECT_EQ(actions, (std::vector<EFI_BROWSER_ACTION>{EFI_BROWSER_ACTION_CHANGING, EFI_BROWSER_ACTION_CHANGED}));

  NextBoot();
  EXPECT_EQ(StoredBootFlag(), changed) << "the saved setting after the reset";
  // The message after << is evaluated only when the expectation fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(machine().Errors().Empty()) << machine().Errors().Entries().front();
}

// The counterpart of a successful save: a FALSE answer from the exit service must stop the reset,
// so that the user's change is not lost.
TEST_F(ItemsTest, SaveChangesWhoseStoreFailsStaysInSetupWithTheChangePending) {
  sim::BrowserSession& session = OpenItems();
  const std::uint64_t changed = BootFlag(session) == 1 ? 0 : 1;
  ASSERT_EQ(session.Change(0, kBootFlag, changed), EFI_SUCCESS);
  // The variable is gone: the driver creates no setting, the store fails.
  ASSERT_TRUE(machine().Variables().Erase(kItemsVarName, kItemsVarGuid));
  // The selection itself still succeeds; the failed store shows only in the recorded answer, the
  // absent reset and the change that is still pending.
  ASSERT_EQ(session.Select(0, QID_SAVE_CHANGES), EFI_SUCCESS);
  ASSERT_EQ(exitService().SaveCalls().size(), 1u);
  EXPECT_FALSE(exitService().SaveCalls()[0].answer);
  EXPECT_EQ(machine().ResetCount(), 0u);
  EXPECT_FALSE(session.MachineWasReset());
  EXPECT_TRUE(session.HasPendingChanges());
}

// Dropping changes needs no submit: the reset discards the browser copy. The password service is
// synchronised once, with reason 0, before the machine restarts.
TEST_F(ItemsTest, IgnoreChangesAndExitDropsThePendingChangeAndResets) {
  sim::BrowserSession& session = OpenItems();
  const std::uint8_t before = StoredBootFlag();
  ASSERT_EQ(session.Change(0, kBootFlag, std::uint64_t{before == 1 ? 0u : 1u}), EFI_SUCCESS);
  ASSERT_EQ(session.Select(0, QID_IGNORE_CHANGES), EFI_SUCCESS);
  ASSERT_EQ(passwords().SyncCalls().size(), 1u);
  EXPECT_EQ(passwords().SyncCalls()[0].reason, 0) << "changes are dropped";
  ExpectColdReset();
  EXPECT_TRUE(session.Log().submits.empty());
  NextBoot();
  EXPECT_EQ(StoredBootFlag(), before);
}

TEST_F(ItemsTest, ApplyFactoryDefaultsWritesTheStandardDefaultsAndResets) {
  // Starting from 0 makes the default of 1 visible. The variable goes from {0x11, 0, 0x33, 0x44}
  // to {0x11, 1, 0x33, 0x44}.
  SetStoredBootFlag(0);
  const Bytes before = *Stored(kItemsVarName, kItemsVarGuid);
  sim::BrowserSession& session = OpenItems();
  ASSERT_EQ(session.Select(0, QID_APPLY_FACTORY_DEFAULTS), EFI_SUCCESS);
  ASSERT_EQ(defaults().Calls().size(), 1u);
  EXPECT_EQ(defaults().Calls()[0].operation, sim::DefaultsOperation::LoadFactory);
  EXPECT_TRUE(defaults().Calls()[0].wellFormed);
  EXPECT_EQ(defaults().Calls()[0].status, EFI_SUCCESS);
  ExpectColdReset();
  NextBoot();
  Bytes expected = before;
  expected[kBootFlagOffset] = 1;  // the check box's standard default; the other bytes stay
  EXPECT_EQ(Stored(kItemsVarName, kItemsVarGuid), expected);
}

// Covers the full round trip: a pending change is staged without being stored, the session drops
// it, and applying the custom defaults stores it from the staging variable.
TEST_F(ItemsTest, SaveCustomDefaultsStagesTheCopiesAndApplyCustomDefaultsBringsThemBack) {
  sim::BrowserSession& session = OpenItems();
  const std::uint8_t stored = StoredBootFlag();
  // With the initial byte 0 this is 1, and it stays uncommitted, so the staged copy and the stored
  // variable differ from here on.
  const std::uint64_t custom = stored == 1 ? 0 : 1;
  ASSERT_EQ(session.Change(0, kBootFlag, custom), EFI_SUCCESS);

  // "Yes" is a goto: the driver acts on CHANGING, the browser then follows it.
  ASSERT_EQ(session.Select(0, QID_SAVE_CUSTOM_DEFAULTS), EFI_SUCCESS) << session.LastError();
  EXPECT_EQ(session.CurrentForm(), 2);
  EXPECT_EQ(machine().ResetCount(), 0u);
  for (const sim::CallbackRecord& r : session.Log().callbacks)
    if (r.questionId == QID_SAVE_CUSTOM_DEFAULTS) {
      // The driver must act on CHANGING, since a followed goto gives no CHANGED call; an action
      // tied to CHANGED would not run for this item.
      EXPECT_NE(r.action, EFI_BROWSER_ACTION_CHANGED);
    }

  // One staging variable per varstore the session holds, with the copy's
  // (uncommitted) bytes, boot-service access only; none for the varstores
  // of the form sets that are not shown.
  const std::vector<sim::Variable> staged = StagingVariables();
  // Together with the lookup of each copy below, the equal count shows that there is no extra
  // staging variable.
  EXPECT_EQ(staged.size(), session.Copies().size());
  for (const sim::VarStoreCopy& copy : session.Copies()) {
    SCOPED_TRACE(copy.name);
    // Widens the name one char at a time, which is right for ASCII names.
    const std::u16string name = std::u16string(copy.name.begin(), copy.name.end()) + std::u16string(kStagingSuffix);
    const auto v = machine().Variables().Find(name, copy.guid);
    ASSERT_TRUE(v.has_value());
    // Without the non-volatile attribute the variable ends with the boot, and without runtime
    // access the operating system cannot see it.
    EXPECT_EQ(v->attributes, static_cast<UINT32>(EFI_VARIABLE_BOOTSERVICE_ACCESS));
    EXPECT_EQ(v->data, copy.bytes);
  }
  // "Advanced" is not among the opened tabs, but it may share a varstore with one that is. Such a
  // varstore has a browser copy and is skipped.
  for (const e2e::VarStoreEntry* e : e2e::Catalogue::Get().OfRow(e2e::kAdvancedRow)) {
    if (session.FindCopy(e->guid, e->name) != nullptr) continue;
    EXPECT_FALSE(machine().Variables().Find(e->name16 + std::u16string(kStagingSuffix), e->guid).has_value())
        << e->name << " has no browser copy";
  }
  ASSERT_EQ(defaults().Calls().size(), 1u);
  EXPECT_EQ(defaults().Calls()[0].operation, sim::DefaultsOperation::SaveCustom);
  EXPECT_TRUE(defaults().Calls()[0].wellFormed);
  EXPECT_EQ(StoredBootFlag(), stored) << "saving custom defaults stores no setting";

  // The setting moves on, then "Apply Custom Defaults and Exit".
  ASSERT_EQ(session.Discard(), EFI_SUCCESS);
  ASSERT_EQ(session.Select(0, QID_APPLY_CUSTOM_DEFAULTS), EFI_SUCCESS);
  ASSERT_EQ(defaults().Calls().size(), 2u);
  EXPECT_EQ(defaults().Calls()[1].operation, sim::DefaultsOperation::LoadCustom);
  // The driver must hand the defaults service the same context for saving and for loading.
  EXPECT_EQ(defaults().Calls()[1].context, defaults().Calls()[0].context) << "one context for every request";
  ExpectColdReset();
  NextBoot();
  // The staging variable is gone by now, so the value must have reached the stored setting before
  // the reset: 0 at first, 1 staged, 1 stored.
  EXPECT_EQ(StoredBootFlag(), custom) << "the custom default after the reset";
  EXPECT_TRUE(StagingVariables().empty()) << "the staging variables end with the boot";
}

TEST_F(ItemsTest, RestoringSecuritySettingsWritesTheirDefaultsAfterTheAdministratorAndResets) {
  // Redirected so that the restore has an observable effect on the check box, which goes from 0 to
  // its default 1.
  defaults().securityFormSetGuid = kItemsFormSet;  // the defaults come from the items' form set
  SetStoredBootFlag(0);
  SetAdminPassword(u"Adm1n!");
  // Queued before the item is selected, because the prompt takes its answer while Select is
  // running.
  popups().QueueText(u"Adm1n!");
  sim::BrowserSession& session = OpenItems();
  ASSERT_EQ(session.Select(0, QID_RESTORE_SECURITY_DEFAULTS), EFI_SUCCESS);
  EXPECT_EQ(popups().TextEntries().size(), 1u);
  ASSERT_EQ(passwords().SyncCalls().size(), 1u);
  EXPECT_EQ(passwords().SyncCalls()[0].reason, 0);
  ExpectColdReset();
  NextBoot();
  EXPECT_EQ(StoredBootFlag(), 1);
}

// The four answers are recorded in order: TRUE with nothing pending, FALSE with a change pending,
// TRUE with the override on, and TRUE again after the discard.
TEST_F(ItemsTest, TheExitServiceLetsARestartGoOnlyWithoutPendingChanges) {
  sim::BrowserSession& session = OpenItems();
  SetupExitProtocol* exit = exitService().Protocol();
  EXPECT_TRUE(exit->PrepareRestart());
  ASSERT_EQ(session.Change(0, kBootFlag, std::uint64_t{BootFlag(session) == 1 ? 0u : 1u}), EFI_SUCCESS);
  EXPECT_FALSE(exit->PrepareRestart());
  exitService().restartWithPendingChanges = true;
  EXPECT_TRUE(exit->PrepareRestart());
  // Turned off again so that the last TRUE is due to the discard and not to the override.
  exitService().restartWithPendingChanges = false;
  ASSERT_EQ(session.Discard(), EFI_SUCCESS);
  EXPECT_TRUE(exit->PrepareRestart());
  EXPECT_EQ(exitService().RestartAnswers(), (std::vector<BOOLEAN>{TRUE, FALSE, TRUE, TRUE}));
}

// Guards against an item running on an action other than a selection: loading defaults and moving
// between forms call the driver for the same question ids.
TEST_F(ItemsTest, LoadingDefaultsAndOpeningFormsRunNoItem) {
  sim::BrowserSession& session = OpenItems();
  ASSERT_EQ(session.LoadDefaults(), EFI_SUCCESS);
  ASSERT_EQ(session.GoToForm(0, 2), EFI_SUCCESS);
  ASSERT_EQ(session.GoToForm(0, 1), EFI_SUCCESS);
  // The action items answer "nothing to do" (a question nobody registered
  // answers EFI_SUCCESS).
  std::set<EFI_BROWSER_ACTION> seen;
  for (const sim::CallbackRecord& r : session.Log().callbacks) {
    bool registered = false;
    // Only ids in the driver's table are held to EFI_UNSUPPORTED; the other callback questions of
    // the open tabs are passed over.
    for (const CallbackActionEntry& row : CallbackActionTable)
      registered = registered || row.QuestionId == r.questionId;
    if (!registered) continue;
    seen.insert(r.action);
    EXPECT_EQ(r.status, EFI_UNSUPPORTED) << "question " << r.questionId << " action " << r.action;
  }
  // An exact set, so the test cannot pass because no registered question was called, and an
  // unexpected CHANGING or CHANGED would show up.
  EXPECT_EQ(seen, (std::set<EFI_BROWSER_ACTION>{EFI_BROWSER_ACTION_FORM_OPEN, EFI_BROWSER_ACTION_RETRIEVE,
                                                EFI_BROWSER_ACTION_FORM_CLOSE, EFI_BROWSER_ACTION_DEFAULT_STANDARD}));
  // Closed before the counts are checked, so that the calls made on closing are covered as well.
  browser().Close();
  EXPECT_EQ(machine().ResetCount(), 0u);
  EXPECT_TRUE(defaults().Calls().empty());
  EXPECT_TRUE(exitService().SaveCalls().empty());
  EXPECT_TRUE(passwords().SyncCalls().empty());
  EXPECT_TRUE(StagingVariables().empty());
}

// Runs the same items with the defaults and exit services absent, to pin down which items still
// reset and which leave the user in setup.
class ItemsWithoutServicesTest : public ItemsTest {
 protected:
  // Set in the constructor because GoogleTest runs it before SetUp, where the services would be
  // installed.
  ItemsWithoutServicesTest() {
    platform.Siblings()->present.defaults = false;
    platform.Siblings()->present.exitService = false;
  }
  void SetUp() override {
    // The services are left out of this boot and of every later one.
    ItemsTest::SetUp();
    ASSERT_FALSE(defaults().Installed());
    ASSERT_FALSE(exitService().Installed());
  }
};

// The items that must not reset come first and share one session; the one that resets comes last,
// so each count of 0 before it is meaningful.
TEST_F(ItemsWithoutServicesTest, LoadItemsStillResetSaveCustomStillStagesSaveAndRestoreStay) {
  sim::BrowserSession& session = OpenItems();
  ASSERT_EQ(session.Select(0, QID_SAVE_CHANGES), EFI_SUCCESS);
  EXPECT_EQ(machine().ResetCount(), 0u) << "no exit service: setup stays";
  ASSERT_EQ(session.Select(0, QID_RESTORE_SECURITY_DEFAULTS), EFI_SUCCESS);
  // The restore fails only after the synchronisation, so one sync is recorded although no defaults
  // are written and no reset follows.
  EXPECT_EQ(passwords().SyncCalls().size(), 1u) << "the sync runs before the defaults service is looked for";
  EXPECT_EQ(machine().ResetCount(), 0u);
  ASSERT_EQ(session.Select(0, QID_SAVE_CUSTOM_DEFAULTS), EFI_SUCCESS);
  // Staging needs only the browser copies and the variable store, so it works without the defaults
  // service.
  EXPECT_EQ(StagingVariables().size(), session.Copies().size());
  EXPECT_EQ(machine().ResetCount(), 0u);
  ASSERT_EQ(session.Select(0, QID_APPLY_FACTORY_DEFAULTS), EFI_SUCCESS);
  ExpectColdReset();
}

TEST_F(ItemsWithoutServicesTest, ApplyCustomDefaultsWithoutTheServiceStillResets) {
  sim::BrowserSession& session = OpenItems();
  ASSERT_EQ(session.Select(0, QID_APPLY_CUSTOM_DEFAULTS), EFI_SUCCESS);
  ExpectColdReset();
}

// ---------------------------------------------------------------------------
// The administrator check of the security restore, with the question ids
// ---------------------------------------------------------------------------

enum class Smc { None, Zero, BootServiceOnly, NonVolatileBootServiceOnly, RuntimeAccess };
// What the prompt will answer. Correct, Wrong and Empty are entries the driver goes on to verify;
// Cancelled and Fails return an error status instead of an entry, so no verification follows.
enum class Typed { Nothing, Correct, Wrong, Empty, Cancelled, Fails };

// The defaults describe a machine with both services, no password and no expected effect, so a
// case names only what differs. Designated initialisers must follow the order of the fields.
struct AuthCase {
  const char* name;
  std::optional<std::u16string> admin = std::nullopt;  // the administrator password, if set
  Smc smc = Smc::None;
  std::optional<EFI_STATUS> findFailure = std::nullopt;
  std::optional<UINT64> isSet = std::nullopt;
  Typed typed = Typed::Nothing;
  bool passwordServicePresent = true;
  bool popupPresent = true;
  // Expected:
  bool prompted = false;
  bool restored = false;
  std::optional<sim::AlertSound> alert = std::nullopt;
  // Not tied to a wrong password alone: a prompt that fails also brings the box, while a cancelled
  // one does not.
  bool invalidBox = false;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes; it must stay in the same namespace as the type.
void PrintTo(const AuthCase& c, std::ostream* os) { *os << c.name; }

class AuthorisationTest : public ActionsTest, public ::testing::WithParamInterface<AuthCase> {};

constexpr char16_t kAdmin[] = u"Adm1n!";

// Arranges password state, variable, popup answer and present services before setup is opened,
// calls the item once, then checks each side effect in turn.
TEST_P(AuthorisationTest, DecidesWhetherTheSecuritySettingsAreRestored) {
  const AuthCase& c = GetParam();
  // The reference service, or the stand-in for an answer it never gives.
  std::optional<AdminPasswordStandIn> standIn;
  if (c.isSet) {
    standIn.emplace(passwords());
    standIn->password = c.admin;
    standIn->isSetOverride = c.isSet;
  } else {
    if (c.admin) SetAdminPassword(*c.admin);
    if (c.findFailure) passwords().failMember[7] = *c.findFailure;
  }
  // Only a non-zero value without runtime access skips the prompt. A value of 0, or a variable the
  // operating system could also have written, leads to the normal password check.
  switch (c.smc) {
    case Smc::None:
      break;
    case Smc::Zero:
      PutVariable(u"SmcInProgress", SetupVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, Bytes{0});
      break;
    case Smc::BootServiceOnly:
      PutVariable(u"SmcInProgress", SetupVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, Bytes{1});
      break;
    case Smc::NonVolatileBootServiceOnly:
      PutVariable(u"SmcInProgress", SetupVariableGuid, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                  Bytes{1});
      break;
    case Smc::RuntimeAccess:
      PutVariable(u"SmcInProgress", SetupVariableGuid, kNonVolatile, Bytes{1});
      break;
  }
  switch (c.typed) {
    case Typed::Nothing:
      break;
    case Typed::Correct:
      popups().QueueText(kAdmin);
      break;
    case Typed::Wrong:
      // Differs from the administrator password only in the case of its first letter, so a
      // comparison that ignores case would be caught.
      popups().QueueText(u"adm1n!");
      break;
    case Typed::Empty: {
      sim::TextEntryAnswer empty;  // a null text of length 0
      popups().answers.push_back(empty);
      break;
    }
    case Typed::Cancelled:
      // EFI_ABORTED counts as the user's own choice and ends quietly; the device error below
      // brings the "Invalid Password" box.
      popups().QueueStatus(EFI_ABORTED);
      break;
    case Typed::Fails:
      popups().QueueStatus(EFI_DEVICE_ERROR);
      break;
  }
  // Removed only after the password was set above, so NoPasswordService covers a machine that has
  // a password but no service to ask.
  if (!c.passwordServicePresent) {
    ASSERT_EQ(passwords().Uninstall(), EFI_SUCCESS);
  }
  if (!c.popupPresent) {
    ASSERT_EQ(popups().Uninstall(), EFI_SUCCESS);
  }
  OpenSetup();

  // The handler answers success for a refusal too, so the decision can be read only from the
  // recorded calls below.
  EXPECT_EQ(Call(QID_RESTORE_SECURITY_DEFAULTS, EFI_BROWSER_ACTION_CHANGED, kSecurityRow), EFI_SUCCESS);

  ASSERT_EQ(popups().TextEntries().size(), c.prompted ? 1u : 0u);
  if (c.prompted) {
    const sim::TextEntryCall& prompt = popups().TextEntries()[0];
    EXPECT_EQ(prompt.title, u"BIOS Administrator Password");
    EXPECT_EQ(prompt.promptCount, 1u);
    EXPECT_EQ(prompt.prompts, std::vector<std::u16string>{u"Enter BIOS Administrator Password"});
    EXPECT_EQ(prompt.flag, 1);
    EXPECT_EQ(prompt.maxLength, 32);
  }
  const bool verified = c.typed == Typed::Correct || c.typed == Typed::Wrong || c.typed == Typed::Empty;
  if (!standIn) {
    const std::vector<sim::PasswordCall> verified3 = PasswordCalls(3);
    ASSERT_EQ(verified3.size(), c.prompted && verified ? 1u : 0u);
    if (!verified3.empty()) {
      const sim::PasswordCall& v = verified3[0];
      EXPECT_EQ(v.handle, sim::PasswordService::kAdminHandle) << "the handle the find answered";
      EXPECT_EQ(v.value, 1u);
      EXPECT_EQ(v.value2, 0u);
      // The length goes to the service in bytes, without a terminator: "Adm1n!" has 6 characters
      // of 2 bytes, giving 12, and an empty entry gives 0.
      const std::size_t typed = c.typed == Typed::Correct ? std::u16string_view(kAdmin).size()
                                : c.typed == Typed::Wrong ? std::u16string_view(u"adm1n!").size()
                                                          : 0;
      EXPECT_EQ(v.size, 2 * typed) << "the length in bytes";
    }
  }
  // A failing prompt shows the box without a sound, so the alert and the box are expected
  // separately.
  if (c.alert) {
    EXPECT_EQ(alerts().Played(), std::vector<sim::AlertSound>{*c.alert});
  } else {
    EXPECT_TRUE(alerts().Played().empty());
  }
  ASSERT_EQ(dialogs().Messages().size(), c.invalidBox ? 1u : 0u);
  if (c.invalidBox) {
    const sim::ShowMessageCall& box = dialogs().Messages()[0];
    EXPECT_EQ(box.title, u"BIOS Administrator Password");
    ASSERT_EQ(box.lines.size(), 1u);
    EXPECT_EQ(box.lines[0].text, u"Invalid Password");
    ASSERT_EQ(box.buttons.size(), 1u);
    EXPECT_EQ(box.buttons[0].text, u"OK");
  }
  // A restore without the password service still goes on but has nothing to synchronise, so it
  // expects 0 syncs with 1 defaults call.
  const std::size_t syncs = c.restored && c.passwordServicePresent ? 1u : 0u;
  ASSERT_EQ(passwords().SyncCalls().size(), syncs);
  if (syncs != 0) {
    EXPECT_EQ(passwords().SyncCalls()[0].reason, 0);
  }
  ASSERT_EQ(defaults().Calls().size(), c.restored ? 1u : 0u);
  if (c.restored) {
    EXPECT_EQ(defaults().Calls()[0].operation, sim::DefaultsOperation::RestoreSecurity);
    EXPECT_TRUE(defaults().Calls()[0].wellFormed);
  }
  // The reset is tied to the restore: a refused request must leave setup running.
  EXPECT_EQ(machine().ResetCount(), c.restored ? 1u : 0u);
}

// A find that answers EFI_NOT_FOUND or "is set" 0 counts as no password and restores. Another
// error, or an "is set" of 2, refuses without a prompt. A missing password service restores, while
// a missing popup service refuses, since the password cannot be asked for. The names become test
// names, so they must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, AuthorisationTest,
    ::testing::Values(
        AuthCase{.name = "NoAdministratorPassword", .restored = true},
        AuthCase{.name = "CorrectPassword",
                 .admin = kAdmin,
                 .typed = Typed::Correct,
                 .prompted = true,
                 .restored = true,
                 .alert = sim::AlertSound::Success},
        AuthCase{.name = "WrongPassword",
                 .admin = kAdmin,
                 .typed = Typed::Wrong,
                 .prompted = true,
                 .alert = sim::AlertSound::Failure,
                 .invalidBox = true},
        AuthCase{.name = "EmptyEntry",
                 .admin = kAdmin,
                 .typed = Typed::Empty,
                 .prompted = true,
                 .alert = sim::AlertSound::Failure,
                 .invalidBox = true},
        AuthCase{.name = "CancelledPrompt", .admin = kAdmin, .typed = Typed::Cancelled, .prompted = true},
        AuthCase{.name = "FailingPrompt", .admin = kAdmin, .typed = Typed::Fails, .prompted = true, .invalidBox = true},
        AuthCase{
            .name = "ManagementCommandBootServiceOnly", .admin = kAdmin, .smc = Smc::BootServiceOnly, .restored = true},
        AuthCase{.name = "ManagementCommandNonVolatileBootServiceOnly",
                 .admin = kAdmin,
                 .smc = Smc::NonVolatileBootServiceOnly,
                 .restored = true},
        AuthCase{.name = "ManagementCommandWithRuntimeAccessAsksAnyway",
                 .admin = kAdmin,
                 .smc = Smc::RuntimeAccess,
                 .typed = Typed::Correct,
                 .prompted = true,
                 .restored = true,
                 .alert = sim::AlertSound::Success},
        AuthCase{.name = "ManagementCommandWithRuntimeAccessAndAWrongPassword",
                 .admin = kAdmin,
                 .smc = Smc::RuntimeAccess,
                 .typed = Typed::Wrong,
                 .prompted = true,
                 .alert = sim::AlertSound::Failure,
                 .invalidBox = true},
        AuthCase{.name = "ManagementCommandZero",
                 .admin = kAdmin,
                 .smc = Smc::Zero,
                 .typed = Typed::Correct,
                 .prompted = true,
                 .restored = true,
                 .alert = sim::AlertSound::Success},
        AuthCase{.name = "FindFailsRefuses", .admin = kAdmin, .findFailure = EFI_DEVICE_ERROR},
        AuthCase{.name = "FindOutOfResourcesRefuses", .findFailure = EFI_OUT_OF_RESOURCES},
        AuthCase{.name = "FindSaysNotFound", .admin = kAdmin, .findFailure = EFI_NOT_FOUND, .restored = true},
        AuthCase{.name = "FindSaysIsSetZero", .admin = kAdmin, .isSet = 0, .restored = true},
        AuthCase{.name = "FindSaysIsSetTwoRefuses", .admin = kAdmin, .isSet = 2},
        AuthCase{.name = "NoPasswordService", .admin = kAdmin, .passwordServicePresent = false, .restored = true},
        AuthCase{.name = "NoPopupServiceRefuses", .admin = kAdmin, .popupPresent = false}),
    [](const ::testing::TestParamInfo<AuthCase>& info) { return std::string(info.param.name); });

class RestoreTest : public ActionsTest {};

// No password is set, so the check passes without a prompt; one find, one defaults call and one
// reset show the same path as the first item.
TEST_F(RestoreTest, TheConfirmationItemRunsTheSameCheckAndRestore) {
  OpenSetup();
  EXPECT_EQ(Call(QID_RESTORE_SECURITY_DEFAULTS_CONFIRM, EFI_BROWSER_ACTION_CHANGED, kSecurityRow), EFI_SUCCESS);
  EXPECT_EQ(PasswordCalls(7).size(), 1u);
  EXPECT_EQ(defaults().Calls().size(), 1u);
  EXPECT_EQ(machine().ResetCount(), 1u);
}

// The synchronisation comes before the restore and is not held back by its failure. The handler
// still answers success; the missing reset is the sign that the restore failed.
TEST_F(RestoreTest, AFailingRestoreStaysInSetupAfterTheSyncRan) {
  defaults().answers[sim::DefaultsOperation::RestoreSecurity] = EFI_DEVICE_ERROR;
  OpenSetup();
  EXPECT_EQ(Call(QID_RESTORE_SECURITY_DEFAULTS), EFI_SUCCESS);
  ASSERT_EQ(passwords().SyncCalls().size(), 1u);
  EXPECT_EQ(passwords().SyncCalls()[0].reason, 0);
  ASSERT_EQ(defaults().Calls().size(), 1u);
  EXPECT_EQ(defaults().Calls()[0].status, EFI_DEVICE_ERROR);
  EXPECT_EQ(machine().ResetCount(), 0u);
}

TEST_F(RestoreTest, TheTypedPasswordIsWipedBeforeItsBufferIsReleased) {
  // Drops blocks freed earlier, so the search covers only what this test releases.
  machine().Memory().ClearFreedHistory();
  SetAdminPassword(u"Zq9#Wipe");
  popups().QueueText(u"Zq9#Wipe");
  // A second, different text for the failing path, so a leftover can be traced to the correct or
  // to the wrong entry.
  popups().QueueText(u"Xk7#Gone");
  OpenSetup();
  EXPECT_EQ(Call(QID_RESTORE_SECURITY_DEFAULTS), EFI_SUCCESS);  // correct
  // The simulated reset of the first call returns to the test, so the item can be called again.
  EXPECT_EQ(Call(QID_RESTORE_SECURITY_DEFAULTS), EFI_SUCCESS);  // wrong
  ASSERT_EQ(popups().TextEntries().size(), 2u);
  // The two searches below expect to find nothing, which proves something only if no freed block
  // is missing from the history.
  ASSERT_TRUE(machine().Memory().FreedHistoryComplete());
  EXPECT_FALSE(machine().Memory().FreedBlockHeldText(u"Zq9#Wipe"));
  EXPECT_FALSE(machine().Memory().FreedBlockHeldText(u"Xk7#Gone"));
}

// KX_AudioAlert and the alert service decide whether the wrong password
// makes a sound.
struct AlertCase {
  const char* name;
  std::optional<Bytes> setting;  // nullopt: no variable
  bool servicePresent;
  bool sounds;
};
void PrintTo(const AlertCase& c, std::ostream* os) { *os << c.name; }

class AlertTest : public ActionsTest, public ::testing::WithParamInterface<AlertCase> {};

// The entry is always wrong, so the failure sound depends only on the setting and on the alert
// service.
TEST_P(AlertTest, SoundsOnlyWhenBothBytesAreSetAndTheServiceIsThere) {
  const AlertCase& c = GetParam();
  if (c.setting) {
    PutVariable(u"KX_AudioAlert", SetupVariableGuid, kNonVolatile, *c.setting);
  } else {
    // Asserts that there was a variable to erase: the setting exists by default, so leaving it
    // alone would not test the missing one.
    ASSERT_TRUE(machine().Variables().Erase(u"KX_AudioAlert", SetupVariableGuid));
  }
  if (!c.servicePresent) {
    ASSERT_EQ(alerts().Uninstall(), EFI_SUCCESS);
  }
  SetAdminPassword(kAdmin);
  popups().QueueText(u"wrong");
  OpenSetup();
  EXPECT_EQ(Call(QID_RESTORE_SECURITY_DEFAULTS), EFI_SUCCESS);
  EXPECT_EQ(alerts().Played().size(), c.sounds ? 1u : 0u);
  EXPECT_EQ(dialogs().Messages().size(), 1u) << "the box comes whatever the sound";
}

// Both of the first two bytes must be non-zero, not exactly 1: {2, 3, 0} sounds and its third byte
// is ignored. {1} is too short to hold the second byte and stays silent, as does a missing
// variable.
INSTANTIATE_TEST_SUITE_P(Cases, AlertTest,
                         ::testing::Values(AlertCase{"BothSet", Bytes{1, 1}, true, true},
                                           AlertCase{"OnlyTheCheckBox", Bytes{1, 0}, true, false},
                                           AlertCase{"OnlyTheHiddenByte", Bytes{0, 1}, true, false},
                                           AlertCase{"OneByteVariable", Bytes{1}, true, false},
                                           AlertCase{"LongerVariable", Bytes{2, 3, 0}, true, true},
                                           AlertCase{"NoVariable", std::nullopt, true, false},
                                           AlertCase{"NoAlertService", Bytes{1, 1}, false, false}),
                         [](const ::testing::TestParamInfo<AlertCase>& info) { return std::string(info.param.name); });

TEST_F(RestoreTest, TheAlertSettingIsReadOnceAndKept) {
  SetAdminPassword(kAdmin);
  popups().QueueText(u"wrong");
  popups().QueueText(u"wrong");
  PutVariable(u"KX_AudioAlert", SetupVariableGuid, kNonVolatile, Bytes{1, 1});
  OpenSetup();
  EXPECT_EQ(Call(QID_RESTORE_SECURITY_DEFAULTS), EFI_SUCCESS);
  // Changed between two calls of the same boot. The second wrong entry must still sound, because
  // the driver keeps its first reading of {1, 1}; a fresh read of {0, 0} would leave one sound
  // instead of two.
  PutVariable(u"KX_AudioAlert", SetupVariableGuid, kNonVolatile, Bytes{0, 0});
  EXPECT_EQ(Call(QID_RESTORE_SECURITY_DEFAULTS), EFI_SUCCESS);
  EXPECT_EQ(alerts().Played(), (std::vector<sim::AlertSound>{sim::AlertSound::Failure, sim::AlertSound::Failure}));
}

// ---------------------------------------------------------------------------
// Pool balance of every action of this part, also under failing allocations
// ---------------------------------------------------------------------------

struct PoolCase {
  const char* name;
  EFI_QUESTION_ID question;
  EFI_BROWSER_ACTION action;
  // With a password set, the queued wrong entry is used and the message box is built; without one,
  // the restore goes through unprompted.
  bool withAdministrator;
};
void PrintTo(const PoolCase& c, std::ostream* os) { *os << c.name; }

class ActionPoolTest : public ActionsTest, public ::testing::WithParamInterface<PoolCase> {};

// First runs the action once to count its allocation attempts, then repeats it with a different
// attempt failing each time. An action with 3 attempts is thus run 4 times in all.
TEST_P(ActionPoolTest, LeavesNoBlockAlsoWhenAnAllocationFails) {
  const PoolCase& c = GetParam();
  if (c.withAdministrator) SetAdminPassword(kAdmin);
  OpenSetup();
  sim::Pool& pool = machine().Memory();
  // Actions that do not prompt leave the queued answer behind, so each run clears the queue to
  // start from the same state.
  auto run = [&] {
    popups().answers.clear();
    popups().QueueText(u"wrong");  // the wrong password: the box is built too
    return Call(c.question, c.action, kSecurityRow);
  };
  // Leaks are counted from this serial on, so blocks that setup allocated earlier and still holds
  // do not count.
  std::uint64_t mark = pool.NextSerial();
  const std::uint64_t before = pool.AttemptCount();
  ASSERT_EQ(run(), EFI_SUCCESS);
  const std::uint64_t attempts = pool.AttemptCount() - before;
  EXPECT_EQ(pool.LeaksSince(mark).count, 0u) << pool.LeaksSince(mark).Describe();
  // Actions that allocate nothing have no failure point to try.
  for (std::uint64_t nth = 1; nth <= attempts; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth) + " of " + std::to_string(attempts));
    // A new mark for each run, so that a leak is reported for the failure point that caused it.
    mark = pool.NextSerial();
    pool.FailAllocation(nth);
    EXPECT_EQ(run(), EFI_SUCCESS) << "the action answers success when it returns";
    // Cleared even if the run did not reach the failure point, so the fault cannot carry over into
    // the next round.
    pool.ClearFaults();
    EXPECT_EQ(pool.LeaksSince(mark).count, 0u) << pool.LeaksSince(mark).Describe();
  }
  EXPECT_TRUE(machine().Errors().Empty()) << machine().Errors().Entries().front();
}

// "Save Custom Defaults" is the one case run with CHANGING, because that is the action its goto
// acts on; the other items act on CHANGED.
INSTANTIATE_TEST_SUITE_P(
    Cases, ActionPoolTest,
    ::testing::Values(
        PoolCase{"SaveCustomDefaults", QID_SAVE_CUSTOM_DEFAULTS, EFI_BROWSER_ACTION_CHANGING, false},
        PoolCase{"ApplyCustomDefaults", QID_APPLY_CUSTOM_DEFAULTS, EFI_BROWSER_ACTION_CHANGED, false},
        PoolCase{"ApplyFactoryDefaults", QID_APPLY_FACTORY_DEFAULTS, EFI_BROWSER_ACTION_CHANGED, false},
        PoolCase{"IgnoreChanges", QID_IGNORE_CHANGES, EFI_BROWSER_ACTION_CHANGED, false},
        PoolCase{"SaveChanges", QID_SAVE_CHANGES, EFI_BROWSER_ACTION_CHANGED, false},
        PoolCase{"RestoreWithoutPassword", QID_RESTORE_SECURITY_DEFAULTS, EFI_BROWSER_ACTION_CHANGED, false},
        PoolCase{"RestoreWithAWrongPassword", QID_RESTORE_SECURITY_DEFAULTS, EFI_BROWSER_ACTION_CHANGED, true}),
    [](const ::testing::TestParamInfo<PoolCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace actions_test
