// Every action item of the setup menus, selected (or changed) in the
// simulated browser so that the browser calls the driver's Callback with
// its own arguments, with each pool allocation of that interaction made to
// fail in turn, on a machine booted afresh for each failure point.
//
// Against a run in which nothing fails, every failure point must show: no
// pool block left, no misuse seen by the simulated firmware, the status the
// action's handler answered is one that its failure handling gives (pinned
// where the handler's failure table names it), and every piece of state the
// action changes - each variable, each of the browser's varstore copies,
// the extended CMOS bank and the stored passwords - either as the complete
// run left it or as it was before: nothing half-written. A typed password
// or machine-data text is wiped before its pool block is released, and a
// password text reaches no variable and no log line.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "EndToEndSupport.h"
#include "actions/CallbackArgs.h"
#include "core/ServiceContext.h"
#include "core/SetupVariables.h"
#include "sim/Browser.h"
#include "sim/Chipset.h"
#include "sim/DriverState.h"
#include "sim/Platform.h"
#include "sim/SetupServices.h"
#include "sim/Siblings.h"
#include "sim/Text.h"

extern "C" EFI_STATUS EFIAPI SetupDriverEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

namespace {

using Bytes = std::vector<std::uint8_t>;

// The form set of an item.
enum Tab : std::size_t { kMain = 0, kSecurity = 1, kAdvanced = 2, kUefiDrivers = 3 };
const std::size_t kRows[] = {e2e::kMainRow, e2e::kSecurityRow, e2e::kAdvancedRow, e2e::kUefiDriversRow};

constexpr char16_t kAdmin[] = u"Admin#Pass7";
constexpr char16_t kPowerOn[] = u"PowerOn#Pass3";
constexpr char16_t kNewPassword[] = u"Fresh#Secret9";
constexpr char16_t kTyped[] = u"Wq8 Typed 5";

struct ActionRow {
  const char* name = "";
  Tab tab = kMain;
  EFI_QUESTION_ID question = 0;
  bool select = true;  // Select (action, goto); else Change to `value`
  std::uint64_t value = 0;
  // Called as the browser calls it (CHANGED with the new value) without
  // going through the browser's change, for a question that the form
  // shows greyed out on the standard machine.
  bool direct = false;
  bool featureCheckPasses = false;  // the factory handler accepts the feature text
  // The failure points run one after the other on one bench, put back
  // between them (see Bench::PutBack): for an action whose every change is
  // a variable it creates and the defaults service's record, and whose
  // hundreds of failure points would take minutes with a boot each.
  bool oneBench = false;
  std::optional<std::u16string> admin;    // stored administrator password before
  std::optional<std::u16string> powerOn;  // stored power-on password before
  std::vector<std::u16string> passwords;  // answers of the pop-up text entries
  std::vector<std::u16string> entries;    // answers of the setup dialog's text entries
  EFI_STATUS status = EFI_SUCCESS;        // the handler's answer when nothing fails
  // What the handler may answer when an allocation fails.
  std::vector<EFI_STATUS> onFailure = {EFI_SUCCESS};
  // The answer pinned when the handler's first own allocation fails.
  std::optional<EFI_STATUS> firstFailure;
};
void PrintTo(const ActionRow& r, std::ostream* os) { *os << r.name; }

// The machine-data edits: the buffer, the browser read, the title, the
// entry box (the dialog service's own text), the write-back.
// A failure the edit does not see (the dispatcher's variable read, say)
// leaves a complete edit.
const std::vector<EFI_STATUS> kEditFailures = {EFI_SUCCESS, EFI_OUT_OF_RESOURCES, EFI_NOT_FOUND, EFI_BAD_BUFFER_SIZE};
// The password dialogues: a text or title that cannot be had ends the
// dialogue with the entry's status; the jumper check's browser read gives
// EFI_INVALID_PARAMETER (create only).
const std::vector<EFI_STATUS> kPasswordFailures = {EFI_SUCCESS, EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER,
                                                   EFI_NOT_FOUND, EFI_BAD_BUFFER_SIZE};

ActionRow Row(const char* name, Tab tab, EFI_QUESTION_ID question) {
  ActionRow r;
  r.name = name;
  r.tab = tab;
  r.question = question;
  return r;
}

ActionRow Edit(const char* name, Tab tab, EFI_QUESTION_ID question) {
  ActionRow r = Row(name, tab, question);
  r.entries = {kTyped};
  r.onFailure = kEditFailures;
  r.firstFailure = EFI_OUT_OF_RESOURCES;  // the zeroed buffer of the variable's size
  return r;
}

ActionRow Password(const char* name, EFI_QUESTION_ID question, std::optional<std::u16string> admin,
                   std::optional<std::u16string> powerOn, std::vector<std::u16string> typed) {
  ActionRow r = Row(name, kSecurity, question);
  r.admin = std::move(admin);
  r.powerOn = std::move(powerOn);
  r.passwords = std::move(typed);
  r.onFailure = kPasswordFailures;
  return r;
}

ActionRow Changed(const char* name, Tab tab, EFI_QUESTION_ID question, std::uint64_t value,
                  std::vector<EFI_STATUS> onFailure) {
  ActionRow r = Row(name, tab, question);
  r.select = false;
  r.value = value;
  r.onFailure = std::move(onFailure);
  return r;
}

std::vector<ActionRow> Rows() {
  ActionRow authorised =
      Password("RestoreSecurityDefaultsAuthorised", QID_RESTORE_SECURITY_DEFAULTS, kAdmin, std::nullopt, {kAdmin});
  authorised.onFailure = {EFI_SUCCESS};
  ActionRow refused = Password("RestoreSecurityDefaultsWrongPassword", QID_RESTORE_SECURITY_DEFAULTS, kAdmin,
                               std::nullopt, {kNewPassword});
  refused.onFailure = {EFI_SUCCESS};
  // The feature text's check is a message to the factory handler: when it
  // cannot be sent the text counts as rejected (the error box, EFI_CRC_ERROR).
  ActionRow feature = Edit("FeatureByte", kMain, QID_FEATURE_BYTE);
  feature.featureCheckPasses = true;
  feature.onFailure.push_back(EFI_CRC_ERROR);
  ActionRow launchPolicy = Changed("OptionRomLaunchPolicy", kAdvanced, QID_OPTION_ROM_LAUNCH_POLICY, 1, {EFI_SUCCESS});
  launchPolicy.direct = true;
  // The varstore enumeration reads every package list: hundreds of
  // allocations.
  ActionRow saveCustom = Row("SaveCustomDefaults", kMain, QID_SAVE_CUSTOM_DEFAULTS);
  saveCustom.oneBench = true;
  // Creating first reads the browser's copy of KX_SecurityOptions for the
  // jumper policy: a copy that cannot be read is EFI_INVALID_PARAMETER.
  ActionRow createAdmin = Password("CreateAdministratorPassword", QID_CREATE_ADMIN_PASSWORD, std::nullopt, std::nullopt,
                                   {kNewPassword, kNewPassword});
  createAdmin.firstFailure = EFI_INVALID_PARAMETER;
  ActionRow createPowerOn = Password("CreatePowerOnPassword", QID_CREATE_POWER_ON_PASSWORD, kAdmin, std::nullopt,
                                     {kNewPassword, kNewPassword});
  createPowerOn.firstFailure = EFI_INVALID_PARAMETER;
  // A new password the service refuses by policy: the policy box.
  ActionRow policy = Password("CreateAdministratorPasswordRefusedByPolicy", QID_CREATE_ADMIN_PASSWORD, std::nullopt,
                              std::nullopt, {u"Short#1", u"Short#1"});
  policy.status = EFI_SECURITY_VIOLATION;
  policy.onFailure.push_back(EFI_SECURITY_VIOLATION);
  policy.firstFailure = EFI_INVALID_PARAMETER;
  return {
      Row("SystemDiagnostics", kMain, QID_SYSTEM_DIAGNOSTICS),
      Row("UpdateBiosFromLocalMedia", kMain, QID_UPDATE_BIOS_LOCAL_MEDIA),
      saveCustom,
      Row("ApplyCustomDefaults", kMain, QID_APPLY_CUSTOM_DEFAULTS),
      Row("ApplyFactoryDefaults", kMain, QID_APPLY_FACTORY_DEFAULTS),
      Row("IgnoreChanges", kMain, QID_IGNORE_CHANGES),
      Row("SaveChanges", kMain, QID_SAVE_CHANGES),
      Row("RestoreSecurityDefaultsConfirmed", kSecurity, QID_RESTORE_SECURITY_DEFAULTS_CONFIRM),
      authorised,
      refused,
      feature,
      Edit("BuildId", kMain, QID_BUILD_ID),
      Edit("SerialNumber", kMain, QID_SERIAL_NUMBER),
      Edit("SkuNumber", kMain, QID_SKU_NUMBER),
      Edit("ProductFamily", kMain, QID_PRODUCT_FAMILY),
      Edit("SystemBoardCtNumber", kMain, QID_SYSTEM_BOARD_CT_NUMBER),
      Edit("ProductName", kMain, QID_PRODUCT_NAME),
      Edit("AssetTrackingNumber", kMain, QID_ASSET_TRACKING_NUMBER),
      Edit("OwnershipTag", kMain, QID_OWNERSHIP_TAG),
      createAdmin,
      createPowerOn,
      policy,
      Password("ChangeAdministratorPassword", QID_CHANGE_ADMIN_PASSWORD, kAdmin, std::nullopt,
               {kAdmin, kNewPassword, kNewPassword}),
      Password("ClearAdministratorPassword", QID_CHANGE_ADMIN_PASSWORD, kAdmin, std::nullopt, {kAdmin, u"", u""}),
      Password("ChangePowerOnPassword", QID_CHANGE_POWER_ON_PASSWORD, kAdmin, kPowerOn,
               {kPowerOn, kNewPassword, kNewPassword}),
      launchPolicy,
      // Fast boot reads the browser's copy of KX_BootOptions.
      Changed("FastBootOn", kAdvanced, QID_FAST_BOOT, 1, {EFI_SUCCESS, EFI_NOT_FOUND}),
      Row("OptionRomManagement", kUefiDrivers, QID_OPTION_ROM_MANAGEMENT),
  };
}

// What an action may change, taken after it ran.
struct State {
  std::map<std::pair<std::u16string, std::string>, std::pair<UINT32, Bytes>> variables;
  std::map<std::string, Bytes> copies;  // "<guid><name>" -> bytes of the session's copy
  std::array<UINT8, sim::Chipset::kCmosSize> cmos{};
  std::map<std::u16string, std::optional<std::u16string>> passwords;  // which of the known texts matches
};

std::string GuidKey(const EFI_GUID& guid) { return std::string(reinterpret_cast<const char*>(&guid), sizeof guid); }

// One boot of the standard platform with the driver started and the item's
// form set open in the browser.
class Bench {
 public:
  explicit Bench(const ActionRow& row) : row_(row) {
    for (const sim::Variable& v : e2e::InitialVariables()) Put(v.name, v.guid, v.attributes, v.data);
    platform_.Boot();
    for (const sim::Variable& v : e2e::InitialVolatileVariables()) Put(v.name, v.guid, v.attributes, v.data);
    sim::SiblingSet& siblings = *platform_.Siblings();
    siblings.passwords->cost = sim::PasswordService::LightCost();
    if (row.featureCheckPasses) siblings.mm->config.factoryAnswer = EFI_SUCCESS;
    // The standard policy: at least 8 characters, the jumper honoured.
    Bytes options(15, 0);
    options[0] = 8;
    options[11] = 1;
    Put(u"KX_SecurityOptions", SetupVariableGuid, e2e::kNonVolatile, options);
    if (row.admin) {
      EXPECT_EQ(siblings.passwords->SetPassword(u"AdminPW", *row.admin), EFI_SUCCESS);
    }
    if (row.powerOn) {
      EXPECT_EQ(siblings.passwords->SetPassword(u"PowerOnPW", *row.powerOn), EFI_SUCCESS);
    }
    sim::RestoreDriverLoadState();
    EXPECT_EQ(machine().StartImage(SetupDriverEntryPoint), EFI_SUCCESS);
    machine().SignalEndOfDxe();
    // A setup visit in which the settings can be edited.
    auto flags = machine().Variables().Find(u"SetupMiscMemFlags", SetupVariableGuid);
    EXPECT_TRUE(flags.has_value());
    if (flags) {
      flags->data[0] = 1;
      Put(flags->name, flags->guid, flags->attributes, flags->data);
    }
    // The form set of the item first; "Main" with "Security" as its
    // neighbouring tab, as the tag items of "Main" edit KX_TAGS, which only
    // "Security" declares.
    std::vector<EFI_HII_HANDLE> handles = {gSetup.Instances[kRows[row.tab]].HiiHandle};
    if (row.tab == kMain) handles.push_back(gSetup.Instances[e2e::kSecurityRow].HiiHandle);
    EXPECT_EQ(platform_.Browser()->Open(handles), EFI_SUCCESS) << platform_.Browser()->LastError();
    for (const std::u16string& text : row.passwords) siblings.popups->QueueText(text);
    for (const std::u16string& text : row.entries) siblings.dialogs->QueueText(text);
    machine().Memory().ClearFreedHistory();
    machine().Variables().ClearWrites();
  }
  ~Bench() {
    if (platform_.Browser()->Session() != nullptr) platform_.Browser()->Close();
  }

  sim::Machine& machine() { return platform_.machine(); }

  // Selects (or changes) the row's question with allocation `failAt` made
  // to fail (0: none). Returns the handler's answer to the user's choice;
  // `failed` tells whether an allocation was made to fail.
  EFI_STATUS Run(std::uint64_t failAt, bool* failed) {
    sim::BrowserSession& session = *platform_.Browser()->Session();
    const std::size_t before = session.Log().callbacks.size();
    sim::Pool& pool = machine().Memory();
    mark_ = pool.NextSerial();
    const std::uint64_t failedBefore = pool.FailedCount();
    if (failAt != 0) pool.FailAllocation(failAt);
    if (row_.direct) {
      const EFI_HII_CONFIG_ACCESS_PROTOCOL* access = &gSetup.Instances[kRows[row_.tab]].ConfigAccess;
      EFI_IFR_TYPE_VALUE value{};
      value.u8 = static_cast<UINT8>(row_.value);
      EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
      const EFI_STATUS status = access->Callback(access, EFI_BROWSER_ACTION_CHANGED, row_.question,
                                                 EFI_IFR_TYPE_NUM_SIZE_8, &value, &request);
      pool.ClearFaults();
      *failed = pool.FailedCount() != failedBefore;
      return status;
    }
    if (row_.select) {
      (void)session.Select(0, row_.question);
    } else {
      (void)session.Change(0, row_.question, sim::QuestionValue{row_.value});
    }
    pool.ClearFaults();
    *failed = pool.FailedCount() != failedBefore;
    // The handler acts on CHANGED, or on CHANGING for a goto.
    std::optional<EFI_STATUS> answer;
    for (std::size_t i = before; i < session.Log().callbacks.size(); ++i) {
      const sim::CallbackRecord& c = session.Log().callbacks[i];
      if (c.questionId != row_.question) continue;
      if (c.action == EFI_BROWSER_ACTION_CHANGED ||
          (c.action == EFI_BROWSER_ACTION_CHANGING && c.status != EFI_UNSUPPORTED)) {
        answer = c.status;
      }
    }
    EXPECT_TRUE(answer.has_value()) << "the handler ran";
    return answer.value_or(EFI_ABORTED);
  }

  // Back to `state` for an action that only creates variables and saves
  // custom defaults: what it created goes, what it changed is put back.
  void PutBack(const State& state) {
    sim::VariableStore& store = machine().Variables();
    for (const sim::Variable& v : store.All()) {
      if (v.name == u"PasswordHashes") continue;
      auto found = state.variables.find({v.name, GuidKey(v.guid)});
      if (found == state.variables.end()) {
        (void)store.Erase(v.name, v.guid);
      } else if (found->second != std::make_pair(v.attributes, v.data)) {
        (void)store.Put(v.name, v.guid, found->second.first, found->second.second);
      }
    }
    platform_.Siblings()->defaults->ClearCustomDefaults();
    machine().Memory().ClearFreedHistory();
    machine().Variables().ClearWrites();
  }

  sim::LeakReport Leaks() { return machine().Memory().LeaksSince(mark_); }

  State Take() {
    State s;
    for (const sim::Variable& v : machine().Variables().All()) {
      // The password service's own store: salted anew at every boot of a
      // bench; the passwords are compared by what they match below.
      if (v.name == u"PasswordHashes") continue;
      s.variables[{v.name, GuidKey(v.guid)}] = {v.attributes, v.data};
    }
    if (sim::BrowserSession* session = platform_.Browser()->Session()) {
      for (const sim::VarStoreCopy& copy : session->Copies()) s.copies[GuidKey(copy.guid) + copy.name] = copy.bytes;
    }
    for (std::size_t i = 0; i < s.cmos.size(); ++i) s.cmos[i] = machine().Hardware().Cmos(i);
    const std::u16string known[] = {kAdmin, kPowerOn, kNewPassword};
    for (const char16_t* name : {u"AdminPW", u"PowerOnPW"}) {
      std::optional<std::u16string> matching;
      for (const std::u16string& text : known)
        if (platform_.Siblings()->passwords->Matches(name, text)) matching = text;
      if (platform_.Siblings()->passwords->HasPassword(name)) {
        s.passwords[name] = matching.value_or(u"?");
      } else {
        s.passwords[name] = std::nullopt;
      }
    }
    return s;
  }

  // The typed texts: none left in a freed block; a password nowhere in a
  // variable, a variable write or a log line.
  void ExpectTextsWiped() {
    const sim::Pool& pool = machine().Memory();
    EXPECT_TRUE(pool.FreedHistoryComplete());
    std::vector<std::u16string> texts = row_.entries;
    for (const std::u16string& p : row_.passwords)
      if (!p.empty()) texts.push_back(p);
    for (const std::u16string& text : texts)
      EXPECT_FALSE(pool.FreedBlockHeldText(text)) << "a freed block held " << sim::Utf8Of(text);
    for (const std::u16string& password : row_.passwords) {
      if (password.empty()) continue;
      const std::string ascii = sim::Utf8Of(password);
      const auto holds = [&](const Bytes& data) {
        const auto* units = reinterpret_cast<const std::uint8_t*>(password.data());
        const Bytes wide(units, units + password.size() * 2);
        return std::search(data.begin(), data.end(), wide.begin(), wide.end()) != data.end() ||
               std::search(data.begin(), data.end(), ascii.begin(), ascii.end()) != data.end();
      };
      for (const sim::Variable& v : machine().Variables().All())
        EXPECT_FALSE(holds(v.data)) << sim::Utf8Of(v.name) << " holds a typed password";
      for (const auto& write : machine().Variables().Writes())
        EXPECT_FALSE(holds(write.data)) << "a write of " << sim::Utf8Of(write.name) << " held a typed password";
      for (const std::string& line : machine().Errors().Entries()) EXPECT_EQ(line.find(ascii), std::string::npos);
    }
  }

 private:
  void Put(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes, const Bytes& data) {
    EXPECT_EQ(platform_.machine().Variables().Put(name, guid, attributes, data), EFI_SUCCESS) << sim::Utf8Of(name);
  }

  const ActionRow& row_;
  sim::Platform platform_;
  std::uint64_t mark_ = 0;
};

template <typename Key, typename Value>
void ExpectWholeOrNone(const char* what, const std::map<Key, Value>& before, const std::map<Key, Value>& complete,
                       const std::map<Key, Value>& now, auto describe) {
  std::map<Key, bool> keys;
  for (const auto* m : {&before, &complete, &now})
    for (const auto& [key, value] : *m) keys[key] = true;
  for (const auto& [key, unused] : keys) {
    const auto in = [&](const std::map<Key, Value>& m) -> std::optional<Value> {
      auto found = m.find(key);
      return found == m.end() ? std::nullopt : std::optional<Value>(found->second);
    };
    const auto n = in(now);
    EXPECT_TRUE(n == in(before) || n == in(complete)) << what << " " << describe(key) << " is half-written";
  }
}

class ActionAllocations : public ::testing::TestWithParam<ActionRow> {};

TEST_P(ActionAllocations, EachFailurePointLeavesNothingHalfWrittenAndNoBlock) {
  const ActionRow& row = GetParam();
  State before;
  State complete;
  std::uint64_t attempts = 0;
  {
    Bench bench(row);
    before = bench.Take();
    const std::uint64_t start = bench.machine().Memory().AttemptCount();
    bool failed = false;
    EXPECT_EQ(bench.Run(0, &failed), row.status);
    attempts = bench.machine().Memory().AttemptCount() - start;
    complete = bench.Take();
    EXPECT_EQ(bench.Leaks().count, 0u) << bench.Leaks().Describe();
    EXPECT_TRUE(bench.machine().Errors().Empty()) << bench.machine().Errors().Entries().front();
    bench.ExpectTextsWiped();
  }
  // An action that allocates nothing (the diagnostics start, say) has no
  // failure point to try.
  bool sawFirstOwn = false;
  std::optional<Bench> kept;
  if (row.oneBench) kept.emplace(row);
  for (std::uint64_t k = 1; k <= attempts; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(attempts));
    std::optional<Bench> fresh;
    if (row.oneBench) {
      kept->PutBack(before);
      ASSERT_TRUE(kept->Take().variables == before.variables);
    } else {
      fresh.emplace(row);
    }
    Bench& bench = row.oneBench ? *kept : *fresh;
    bool failed = false;
    const EFI_STATUS status = bench.Run(k, &failed);
    EXPECT_TRUE(failed);
    EXPECT_NE(std::find(row.onFailure.begin(), row.onFailure.end(), status), row.onFailure.end())
        << "status 0x" << std::hex << status;
    if (row.firstFailure && !sawFirstOwn && status != EFI_SUCCESS) {
      // The first failure point that reaches the handler's answer is its
      // own first allocation.
      EXPECT_EQ(status, *row.firstFailure) << "at the first failure point the handler sees";
      sawFirstOwn = true;
    }
    const sim::LeakReport left = bench.Leaks();
    EXPECT_EQ(left.count, 0u) << left.Describe();
    EXPECT_TRUE(bench.machine().Errors().Empty()) << bench.machine().Errors().Entries().front();
    const State now = bench.Take();
    ExpectWholeOrNone("variable", before.variables, complete.variables, now.variables,
                      [](const auto& key) { return sim::Utf8Of(key.first); });
    ExpectWholeOrNone("browser copy", before.copies, complete.copies, now.copies,
                      [](const std::string& key) { return key.substr(sizeof(EFI_GUID)); });
    EXPECT_TRUE(now.cmos == before.cmos || now.cmos == complete.cmos) << "the extended CMOS bank is half-written";
    ExpectWholeOrNone("password", before.passwords, complete.passwords, now.passwords,
                      [](const std::u16string& key) { return sim::Utf8Of(key); });
    bench.ExpectTextsWiped();
  }
}

INSTANTIATE_TEST_SUITE_P(Actions, ActionAllocations, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
