// The exit items of "Main" and the security restore of "Security" as a
// user reaches them in the simulated browser over the driver's own form
// sets: what each item stores, stages and resets, and what the variables
// hold at the next boot.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ActionsTestSupport.h"
#include "ifr/Evaluator.h"
#include "sim/Browser.h"
#include "sim/Text.h"

namespace actions_test {
namespace {

// Tab numbers are positions in the session that OpenSetup opens; FormSet, Change and Select all
// take them.
constexpr std::size_t kMainTab = 0;
constexpr std::size_t kSecurityTab = 1;
// Appended to a variable's name to get the name of its staging variable, which keeps the GUID of
// the original.
constexpr std::u16string_view kStagingSuffix = u"_CUSTOM_BS";

// A question of a tab whose bytes the test changes and checks.
struct Setting {
  std::size_t tab = 0;
  EFI_QUESTION_ID question = 0;
  std::u16string variable;
  EFI_GUID guid{};
  // offset and width are in bytes, relative to the start of the variable.
  std::size_t offset = 0;
  std::size_t width = 0;
  std::uint64_t standardDefault = 0;
  std::vector<std::uint64_t> values;  // the values the question takes
};

// Most tests take the same path: OpenMenus, FindSetting to pick a setting, a changed value, Choose
// for the item, ExpectColdReset, then NextBoot and StoredValue to see what lasted. The setting is
// looked up in the form data rather than named, so the tests do not depend on one particular
// question.
class SetupMenusTest : public ActionsTest {
 protected:
  // Opens "Main" and "Security" as tabs, with the settings editable (as
  // the security state of a machine without passwords leaves them).
  sim::BrowserSession& OpenMenus(bool adminPasswordShown = false) {
    sim::BrowserSession& session = OpenSetup();
    // Maps byte offsets of the variable to values: byte 0 makes the settings editable, byte 1
    // tells the forms that an administrator password exists.
    std::map<std::size_t, std::uint8_t> flags = {{0, 1}};
    if (adminPasswordShown) flags[1] = 1;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(StoreIntoCopy(SetupVariableGuid, u"SetupMiscMemFlags", flags), EFI_SUCCESS) << browser().LastError();
    return session;
  }

  // A shown check box or one-of of the tab without the callback flag that
  // binds a setting the driver stores as it is.
  std::optional<Setting> FindSetting(sim::BrowserSession& session, std::size_t tab) {
    // Returns the first match in form order. Visibility depends on the flags OpenMenus puts into
    // the copy, so the session has to come from there.
    const ifr::FormSet& formSet = session.FormSet(tab);
    for (const ifr::Form& form : formSet.forms) {
      for (const ifr::Statement& s : form.statements) {
        // Questions with the callback flag would run driver code when changed, and varstore id 0
        // means that no variable is bound.
        if (!s.question || (s.question->flags & EFI_IFR_FLAG_CALLBACK) != 0 || s.question->varStoreId == 0) continue;
        if (s.kind != ifr::StatementKind::Checkbox && s.kind != ifr::StatementKind::OneOf) continue;
        // The form data's default, or else what a UEFI browser gives it.
        std::optional<std::uint64_t> standard = ifr::NumericDefault(s, 0);
        if (!standard && s.kind == ifr::StatementKind::Checkbox) standard = 0;
        if (!standard) {
          for (const ifr::Option& o : s.options) {
            if (!o.ignored) {
              standard = o.value;
              break;
            }
          }
        }
        if (!standard) continue;
        auto visibility = session.VisibilityOf(tab, s.question->questionId);
        if (!visibility.ok() || *visibility != sim::Visibility::Shown) continue;
        const ifr::VarStore* store = nullptr;
        for (const ifr::VarStore& v : formSet.varStores)
          if (v.varStoreId == s.question->varStoreId) store = &v;
        if (store == nullptr) continue;
        // The catalogue tells how the driver treats a varstore; those with a rule other than
        // Setting are passed over, since their stored bytes need not match what was entered.
        const e2e::VarStoreEntry* entry = e2e::Catalogue::Get().Find(store->guid.ToEfi(), store->name);
        if (entry == nullptr || entry->rule != e2e::StoreRule::Setting) continue;
        Setting setting;
        setting.tab = tab;
        setting.question = s.question->questionId;
        setting.variable = entry->name16;
        setting.guid = entry->guid;
        setting.offset = s.question->varOffset;
        setting.width = s.width;
        setting.standardDefault = *standard;
        if (s.kind == ifr::StatementKind::Checkbox) {
          setting.values = {0, 1};
        } else {
          // Ignored options are left out here as well, so a test does not enter a value the
          // question does not offer.
          for (const ifr::Option& o : s.options)
            if (!o.ignored) setting.values.push_back(o.value);
        }
        // With a single value OtherValue could not give a different one, and a test would change
        // nothing.
        if (setting.values.size() < 2) continue;
        return setting;
      }
    }
    return std::nullopt;
  }
  std::uint64_t StoredValue(const Setting& s) {
    const Bytes data = Stored(s.variable, s.guid).value_or(Bytes{});
    std::uint64_t value = 0;
    // Puts the value together in little-endian order: the bytes 34 12 with width 2 give 0x1234.
    // Bytes past the end of the data, or a missing variable, count as zero.
    for (std::size_t i = 0; i < s.width && s.offset + i < data.size(); ++i)
      value |= std::uint64_t{data[s.offset + i]} << (8 * i);
    return value;
  }
  void PutStoredValue(const Setting& s, std::uint64_t value) {
    // The variable must already exist, as both lookups here are dereferenced unchecked. The write
    // goes past the browser, so callers close the session first and open a new one to load the
    // value.
    Bytes data = *Stored(s.variable, s.guid);
    for (std::size_t i = 0; i < s.width; ++i) data[s.offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    PutVariable(s.variable, s.guid, machine().Variables().Find(s.variable, s.guid)->attributes, data);
  }
  std::uint64_t OtherValue(const Setting& s, std::uint64_t current) {
    // Takes the first value that differs, for example 1 from {0, 1} when current is 0. The
    // fallback returns current unchanged.
    for (std::uint64_t v : s.values)
      if (v != current) return v;
    return current;
  }
  std::uint64_t ValueNotDefault(const Setting& s) { return OtherValue(s, s.standardDefault); }

  // Shows the form and selects the item, as the user does.
  void Choose(sim::BrowserSession& session, std::size_t tab, EFI_FORM_ID form, EFI_QUESTION_ID item) {
    ASSERT_EQ(session.GoToForm(tab, form), EFI_SUCCESS) << session.LastError();
    // Checks visibility before selecting, so an item the user could not see fails here with its
    // number. A failed ASSERT leaves this helper only, not the test.
    auto visibility = session.VisibilityOf(tab, item);
    ASSERT_TRUE(visibility.ok());
    ASSERT_EQ(*visibility, sim::Visibility::Shown) << "item " << item;
    ASSERT_EQ(session.Select(tab, item), EFI_SUCCESS) << session.LastError();
  }
  void ExpectColdReset() {
    // Exactly one reset is expected, and since the count is checked first, LastReset() has
    // something to return.
    ASSERT_EQ(machine().ResetCount(), 1u);
    EXPECT_EQ(machine().LastReset()->type, EfiResetCold);
    ASSERT_NE(browser().Session(), nullptr);
    EXPECT_TRUE(browser().Session()->MachineWasReset());
  }
  void NextBoot() {
    // The order matters: the session ends before the machine restarts, and the volatile variables,
    // which do not outlast a reset, are put back before the driver starts and may read them. No
    // test uses its session reference after this call.
    browser().Close();
    platform.Boot();
    for (const sim::Variable& v : e2e::InitialVolatileVariables())
      ASSERT_EQ(machine().Variables().Put(v.name, v.guid, v.attributes, v.data), EFI_SUCCESS);
    StartDriver();
  }
  std::size_t StagingCount() {
    std::size_t n = 0;
    // Matches by the suffix alone, so staging variables count whatever their GUID.
    for (const sim::Variable& v : machine().Variables().All()) n += v.name.ends_with(kStagingSuffix) ? 1 : 0;
    return n;
  }
};

TEST_F(SetupMenusTest, SaveChangesAndExitStoresTheChangeAndResets) {
  sim::BrowserSession& session = OpenMenus();
  const auto setting = FindSetting(session, kMainTab);
  ASSERT_TRUE(setting.has_value()) << "Main has a setting to change";
  const std::uint64_t changed = OtherValue(*setting, StoredValue(*setting));
  // Changes the browser's copy; the variable itself keeps its value until the exit item saves.
  ASSERT_EQ(session.Change(kMainTab, setting->question, changed), EFI_SUCCESS) << session.LastError();
  Choose(session, kMainTab, 0x1, QID_SAVE_CHANGES);
  ExpectColdReset();
  // The save has to go through the exit service, once and with a positive answer.
  ASSERT_EQ(exitService().SaveCalls().size(), 1u);
  EXPECT_TRUE(exitService().SaveCalls()[0].answer);
  NextBoot();
  EXPECT_EQ(StoredValue(*setting), changed);
  EXPECT_TRUE(machine().Errors().Empty()) << machine().Errors().Entries().front();
}

TEST_F(SetupMenusTest, IgnoreChangesAndExitDropsTheChangeAndResets) {
  sim::BrowserSession& session = OpenMenus();
  const auto setting = FindSetting(session, kMainTab);
  ASSERT_TRUE(setting.has_value());
  const std::uint64_t before = StoredValue(*setting);
  ASSERT_EQ(session.Change(kMainTab, setting->question, OtherValue(*setting, before)), EFI_SUCCESS);
  Choose(session, kMainTab, 0x4, QID_IGNORE_CHANGES);
  // Dropping the changes still includes one password sync, with reason 0, before the reset.
  ASSERT_EQ(passwords().SyncCalls().size(), 1u);
  EXPECT_EQ(passwords().SyncCalls()[0].reason, 0);
  ExpectColdReset();
  NextBoot();
  EXPECT_EQ(StoredValue(*setting), before);
}

TEST_F(SetupMenusTest, ApplyFactoryDefaultsAndExitLoadsTheStandardDefaults) {
  std::optional<Setting> setting;
  {
    // A first session serves just to find the setting. The result is a copy, so it remains usable
    // after the session is closed.
    sim::BrowserSession& session = OpenMenus();
    setting = FindSetting(session, kMainTab);
    ASSERT_TRUE(setting.has_value());
    browser().Close();
  }
  // Stores a value other than the default; otherwise the last check would hold even if the item
  // did nothing.
  PutStoredValue(*setting, ValueNotDefault(*setting));
  sim::BrowserSession& session = OpenMenus();
  Choose(session, kMainTab, 0x5, QID_APPLY_FACTORY_DEFAULTS);
  ASSERT_EQ(defaults().Calls().size(), 1u);
  EXPECT_EQ(defaults().Calls()[0].operation, sim::DefaultsOperation::LoadFactory);
  ExpectColdReset();
  NextBoot();
  EXPECT_EQ(StoredValue(*setting), setting->standardDefault);
}

TEST_F(SetupMenusTest, SaveCustomDefaultsThenApplyCustomDefaultsBringsTheSavedSettingsBack) {
  sim::BrowserSession& session = OpenMenus();
  const auto setting = FindSetting(session, kMainTab);
  ASSERT_TRUE(setting.has_value());
  const std::uint64_t stored = StoredValue(*setting);
  const std::uint64_t custom = OtherValue(*setting, stored);
  // Left uncommitted on purpose, to show that staging takes its bytes from the browser's copy and
  // not from the variable.
  ASSERT_EQ(session.Change(kMainTab, setting->question, custom), EFI_SUCCESS);

  Choose(session, kMainTab, 0xB, QID_SAVE_CUSTOM_DEFAULTS);
  EXPECT_EQ(session.CurrentForm(), 0x1) << "\"Yes\" goes back to the top menu";
  EXPECT_EQ(machine().ResetCount(), 0u);
  EXPECT_EQ(StagingCount(), session.Copies().size()) << "one staging variable per varstore shown";
  const auto staged = machine().Variables().Find(setting->variable + std::u16string(kStagingSuffix), setting->guid);
  ASSERT_TRUE(staged.has_value());
  // Without the non-volatile attribute a staging variable does not outlast a reset, which fits the
  // count of 0 after the next boot.
  EXPECT_EQ(staged->attributes, static_cast<UINT32>(EFI_VARIABLE_BOOTSERVICE_ACCESS));
  // Compares the lowest byte, which comes first in little-endian order.
  EXPECT_EQ(staged->data[setting->offset], static_cast<std::uint8_t>(custom)) << "the uncommitted value";
  EXPECT_EQ(StoredValue(*setting), stored);

  // Drops the uncommitted change, so the custom value found after the reboot can only have come
  // from the saved custom defaults.
  ASSERT_EQ(session.Discard(), EFI_SUCCESS);
  Choose(session, kMainTab, 0x6, QID_APPLY_CUSTOM_DEFAULTS);
  ExpectColdReset();
  NextBoot();
  EXPECT_EQ(StoredValue(*setting), custom);
  EXPECT_EQ(StagingCount(), 0u);
}

TEST_F(SetupMenusTest, RestoringSecuritySettingsWithoutAPasswordAsksForNothing) {
  std::optional<Setting> setting;
  {
    sim::BrowserSession& session = OpenMenus();
    setting = FindSetting(session, kSecurityTab);
    ASSERT_TRUE(setting.has_value()) << "Security has a setting to restore";
    browser().Close();
  }
  // As with the factory defaults, the stored value must differ from the default for the restore to
  // be visible.
  PutStoredValue(*setting, ValueNotDefault(*setting));
  sim::BrowserSession& session = OpenMenus();
  ASSERT_EQ(session.GoToForm(kSecurityTab, 0x1), EFI_SUCCESS);
  EXPECT_EQ(*session.VisibilityOf(kSecurityTab, QID_RESTORE_SECURITY_DEFAULTS), sim::Visibility::Suppressed)
      << "offered as a confirmation form without an administrator password";
  Choose(session, kSecurityTab, 0x7, QID_RESTORE_SECURITY_DEFAULTS_CONFIRM);
  // Without a password the confirmation form is enough, and no entry box may open.
  EXPECT_TRUE(popups().TextEntries().empty());
  ASSERT_EQ(defaults().Calls().size(), 1u);
  EXPECT_EQ(defaults().Calls()[0].operation, sim::DefaultsOperation::RestoreSecurity);
  ExpectColdReset();
  NextBoot();
  EXPECT_EQ(StoredValue(*setting), setting->standardDefault);
}

TEST_F(SetupMenusTest, RestoringSecuritySettingsWithAPasswordAsksForIt) {
  SetAdminPassword(u"Adm1n!");
  // The answers are used in order: the first selection gets the wrong password, the second the
  // right one.
  popups().QueueText(u"wrong");
  popups().QueueText(u"Adm1n!");
  sim::BrowserSession& session = OpenMenus(/*adminPasswordShown=*/true);
  Choose(session, kSecurityTab, 0x1, QID_RESTORE_SECURITY_DEFAULTS);
  EXPECT_EQ(machine().ResetCount(), 0u) << "a wrong password changes nothing";
  ASSERT_EQ(dialogs().Messages().size(), 1u);
  EXPECT_EQ(dialogs().Messages()[0].lines[0].text, u"Invalid Password");
  EXPECT_TRUE(defaults().Calls().empty());

  // The form is still open after the refusal, so the item is selected again without going back to
  // it.
  ASSERT_EQ(session.Select(kSecurityTab, QID_RESTORE_SECURITY_DEFAULTS), EFI_SUCCESS);
  EXPECT_EQ(popups().TextEntries().size(), 2u);
  ExpectColdReset();
}

// The machine-data and System IDs items edit varstores that no question
// binds: the browser's own save does not send them, "Save Changes and Exit"
// (the exit service) does.
TEST_F(SetupMenusTest, MachineDataEditsAreStoredBySaveChangesAndExit) {
  sim::BrowserSession& session = OpenMenus();
  const Bytes mudBefore = *Stored(u"KX_MUD", FactoryVariableGuid);
  // The queue has to follow the order of the selections below: serial number, feature byte, asset
  // tracking number.
  dialogs().QueueText(u"SN-0042");
  dialogs().QueueText(u"1F 2E 3D");
  dialogs().QueueText(u"Asset 7");
  ASSERT_EQ(session.GoToForm(kMainTab, 0x7), EFI_SUCCESS) << session.LastError();
  ASSERT_EQ(session.Select(kMainTab, QID_SERIAL_NUMBER), EFI_SUCCESS) << session.LastError();
  ASSERT_EQ(session.Select(kMainTab, QID_FEATURE_BYTE), EFI_SUCCESS) << session.LastError();
  ASSERT_EQ(session.GoToForm(kMainTab, 0x8), EFI_SUCCESS) << session.LastError();
  ASSERT_EQ(session.Select(kMainTab, QID_ASSET_TRACKING_NUMBER), EFI_SUCCESS) << session.LastError();
  // The typed text is in the browser's copy at this point; the serial number is the first field of
  // KX_MUD, 33 units from byte 0.
  EXPECT_EQ(FieldText(CopyOf(FactoryVariableGuid, "KX_MUD"), 0, 33), u"SN-0042");
  EXPECT_EQ(dialogs().Inputs().size(), 3u);

  // Runs the browser's own save first, to show that it leaves KX_MUD as it was; the stored texts
  // checked after the reboot therefore come from the exit item.
  ASSERT_TRUE(session.Submit().ok()) << session.LastError();
  EXPECT_EQ(Stored(u"KX_MUD", FactoryVariableGuid), mudBefore) << "the browser's save sends no unbound byte";

  Choose(session, kMainTab, 0x1, QID_SAVE_CHANGES);
  ExpectColdReset();
  NextBoot();
  // Each of the three edited fields starts at byte 0 of its own variable, so one reboot shows all
  // three variables saved.
  EXPECT_EQ(FieldText(*Stored(u"KX_MUD", FactoryVariableGuid), 0, 33), u"SN-0042");
  EXPECT_EQ(FieldText(*Stored(u"FactoryConfig", FactoryVariableGuid), 0, 250), u"1F 2E 3D")
      << "stored by the factory-data handler";
  EXPECT_EQ(FieldText(*Stored(u"KX_TAGS", SetupVariableGuid), 0, 81), u"Asset 7");
  EXPECT_TRUE(machine().Errors().Empty()) << machine().Errors().Entries().front();
}

}  // namespace
}  // namespace actions_test
