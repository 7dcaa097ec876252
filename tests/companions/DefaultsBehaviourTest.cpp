// The defaults service's behaviour, one set of tests run against both
// implementations: the simulated firmware's reference service and the
// companion driver (its host build), each over the setup driver started on
// the standard simulated platform with every settings variable in place.
// The simulated form browser is the independent judge of the factory
// defaults: its own F9 (LoadDefaults) and save must leave the variables
// exactly as the service does.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../end_to_end/EndToEndSupport.h"
#include "IfrBuilder.h"
#include "common/Companion.h"
#include "common/Entries.h"
#include "common/Names.h"
#include "sim/Browser.h"
#include "sim/HiiDatabase.h"
#include "sim/SetupServices.h"
#include "sim/Text.h"

namespace {

using e2e::Bytes;

enum class Implementation { Simulated, Companion };

std::string NameOf(const ::testing::TestParamInfo<Implementation>& info) {
  return info.param == Implementation::Simulated ? "Simulated" : "Companion";
}

using Snapshot = std::map<std::pair<std::string, std::u16string>, sim::Variable>;

std::string Key(const EFI_GUID& guid) {
  std::string out(sizeof(EFI_GUID), '\0');
  std::memcpy(out.data(), &guid, sizeof(EFI_GUID));
  return out;
}

// The setup driver and the companions each provide the base library's
// pool routines, and one of them serves both in this binary: every test
// points the companions' services at the running machine before the driver
// starts, so that either serves from the same machine's pool.
class OnTheMachine : public e2e::EndToEnd {
 protected:
  void SetUp() override {
    e2e::EndToEnd::SetUp();
    ASSERT_EQ(companion::Start(machine().FirmwareImageHandle(), machine().SystemTable()), EFI_SUCCESS);
  }
};

class DefaultsBehaviour : public OnTheMachine, public ::testing::WithParamInterface<Implementation> {
 protected:
  // Starts the driver (when asked) and the implementation under test.
  void Begin(bool startDriver = true) {
    if (startDriver) StartDriver();
    if (GetParam() == Implementation::Simulated) {
      service = siblings().defaults->Protocol();
      return;
    }
    ASSERT_EQ(SetupDefaultsEntry(machine().FirmwareImageHandle(), machine().SystemTable()), EFI_SUCCESS);
    for (EFI_HANDLE handle : machine().HandlesWith(SetupDefaultsProtocolGuid)) {
      VOID* found = nullptr;
      ASSERT_EQ(machine().BootServices()->HandleProtocol(handle, &SetupDefaultsProtocolGuid, &found), EFI_SUCCESS);
      if (found != siblings().defaults->Protocol()) service = static_cast<SetupDefaultsProtocol*>(found);
    }
    ASSERT_NE(service, nullptr);
  }

  DefaultsRequest* Request() {
    std::memset(&request, 0, sizeof request);
    request.Version = DEFAULTS_REQUEST_VERSION;
    request.Context = &context;
    context = {DEFAULTS_REQUEST_CONTEXT_KIND, {0, 0, 0, 0}, 0};
    return &request;
  }

  Snapshot Take() {
    Snapshot out;
    for (const sim::Variable& v : machine().Variables().All()) out[{Key(v.guid), v.name}] = v;
    return out;
  }
  // Puts the variables back as they were in `before`.
  void Restore(const Snapshot& before) {
    for (const sim::Variable& v : machine().Variables().All()) {
      if (!before.contains({Key(v.guid), v.name})) machine().Variables().Erase(v.name, v.guid);
    }
    for (const auto& [key, v] : before) ASSERT_EQ(machine().Variables().Put(v.name, v.guid, v.attributes, v.data), 0u);
  }
  // What the browser's own defaults and save leave over the form sets of
  // these rows.
  Snapshot BrowserDefaults(std::vector<std::size_t> rows) {
    sim::BrowserSession& session = Open(std::move(rows));
    EXPECT_EQ(session.LoadDefaults(), EFI_SUCCESS);
    const sim::SubmitReport report = session.Submit();
    EXPECT_TRUE(report.ok()) << browser().LastError();
    browser().Close();
    return Take();
  }
  static void ExpectSame(const Snapshot& got, const Snapshot& want) {
    for (const auto& [key, v] : want) {
      auto it = got.find(key);
      if (it == got.end()) {
        ADD_FAILURE() << sim::Utf8Of(v.name) << " is missing";
        continue;
      }
      EXPECT_EQ(it->second.data, v.data) << sim::Utf8Of(v.name);
      EXPECT_EQ(it->second.attributes, v.attributes) << sim::Utf8Of(v.name);
    }
    for (const auto& [key, v] : got) EXPECT_TRUE(want.contains(key)) << sim::Utf8Of(v.name) << " was created";
  }
  // The bytes of each varstore that some question of the form sets of
  // these rows binds.
  std::map<std::pair<std::string, std::u16string>, std::set<std::size_t>> BoundBytes(std::vector<std::size_t> rows) {
    std::map<std::pair<std::string, std::u16string>, std::set<std::size_t>> out;
    sim::BrowserSession& session = Open(std::move(rows));
    for (std::size_t f = 0; f < session.FormSetCount(); ++f) {
      const ifr::FormSet& set = session.FormSet(f);
      for (const ifr::Form& form : set.forms) {
        for (const ifr::Statement& s : form.statements) {
          if (!s.question || s.question->varStoreId == 0 || s.width == 0) continue;
          for (const ifr::VarStore& v : set.varStores) {
            if (v.varStoreId != s.question->varStoreId) continue;
            auto& bytes = out[{Key(v.guid.ToEfi()), std::u16string(v.name.begin(), v.name.end())}];
            for (std::size_t i = 0; i < s.width; ++i) bytes.insert(s.question->varOffset + i);
          }
        }
      }
    }
    browser().Close();
    return out;
  }

  SetupDefaultsProtocol* service = nullptr;
  DefaultsRequest request{};
  DefaultsRequestContext context{};
};

TEST_P(DefaultsBehaviour, FactoryDefaultsStoreWhatTheBrowsersOwnDefaultsStore) {
  Begin();
  const Snapshot before = Take();
  ASSERT_EQ(service->LoadFactoryDefaults(Request()), EFI_SUCCESS);
  const Snapshot loaded = Take();
  EXPECT_NE(loaded.at({Key(companion::kSetupVariableGuid), u"KX_BootOptions"}).data,
            before.at({Key(companion::kSetupVariableGuid), u"KX_BootOptions"}).data)
      << "the settings kept their pattern";

  // Bytes that no question binds keep their value.
  const auto bound = BoundBytes({e2e::kMainRow, e2e::kSecurityRow, e2e::kAdvancedRow, e2e::kUefiDriversRow});
  std::size_t kept = 0;
  for (const auto& [key, v] : before) {
    const auto it = bound.find(key);
    for (std::size_t i = 0; i < v.data.size(); ++i) {
      if (it != bound.end() && it->second.contains(i)) continue;
      EXPECT_EQ(loaded.at(key).data[i], v.data[i]) << sim::Utf8Of(v.name) << " byte " << i;
      ++kept;
    }
  }
  EXPECT_GT(kept, 0u);

  Restore(before);
  ExpectSame(BrowserDefaults({e2e::kMainRow, e2e::kSecurityRow, e2e::kAdvancedRow, e2e::kUefiDriversRow}), loaded);
}

TEST_P(DefaultsBehaviour, SecurityDefaultsStoreOnlyWhatTheSecurityFormSetsDefaultsStore) {
  Begin();
  const Snapshot before = Take();
  ASSERT_EQ(service->RestoreSecurityDefaults(Request()), EFI_SUCCESS);
  const Snapshot restored = Take();
  const auto security = std::make_pair(Key(companion::kSetupVariableGuid), std::u16string(u"KX_SecurityOptions"));
  EXPECT_NE(restored.at(security).data, before.at(security).data) << "no security setting was restored";
  // Fast Boot (an Advanced setting) and the status bytes of the hidden
  // helpers (SetupMiscMemFlags: editable, administrator password set) stay.
  for (const char16_t* name : {u"KX_BootOptions", u"SetupMiscMemFlags"}) {
    const auto key = std::make_pair(Key(companion::kSetupVariableGuid), std::u16string(name));
    EXPECT_EQ(restored.at(key).data, before.at(key).data) << sim::Utf8Of(name);
  }
  Restore(before);
  ExpectSame(BrowserDefaults({e2e::kSecurityRow}), restored);
}

TEST_P(DefaultsBehaviour, AMissingVariableIsNotCreatedAndARepeatWritesNothing) {
  Begin();
  ASSERT_TRUE(machine().Variables().Erase(u"KX_BootOptions", companion::kSetupVariableGuid));
  ASSERT_EQ(service->LoadFactoryDefaults(Request()), EFI_SUCCESS);
  EXPECT_FALSE(machine().Variables().Find(u"KX_BootOptions", companion::kSetupVariableGuid).has_value());
  const Snapshot once = Take();
  machine().Variables().ClearWrites();
  ASSERT_EQ(service->LoadFactoryDefaults(Request()), EFI_SUCCESS);
  ASSERT_EQ(service->RestoreSecurityDefaults(Request()), EFI_SUCCESS);
  for (const sim::VariableWrite& w : machine().Variables().Writes())
    ADD_FAILURE() << "a repeat wrote " << sim::Utf8Of(w.name);
  ExpectSame(Take(), once);
}

TEST_P(DefaultsBehaviour, WithoutTheFormsNothingIsFoundAndNothingWritten) {
  Begin(/*startDriver=*/false);
  const Snapshot before = Take();
  EXPECT_EQ(service->LoadFactoryDefaults(Request()), EFI_NOT_FOUND);
  EXPECT_EQ(service->RestoreSecurityDefaults(Request()), EFI_NOT_FOUND);
  ExpectSame(Take(), before);
}

TEST_P(DefaultsBehaviour, MalformedRequestsAreRefusedAndNothingWritten) {
  Begin();
  const Snapshot before = Take();
  struct Case {
    const char* what;
    void (*spoil)(DefaultsRequest&, DefaultsRequestContext&);
  } cases[] = {
      {"version 2", [](DefaultsRequest& r, DefaultsRequestContext&) { r.Version = 2; }},
      {"reserved byte", [](DefaultsRequest& r, DefaultsRequestContext&) { r.Zero[3] = 1; }},
      {"no context", [](DefaultsRequest& r, DefaultsRequestContext&) { r.Context = nullptr; }},
      {"context kind 3", [](DefaultsRequest&, DefaultsRequestContext& c) { c.Kind = 3; }},
      {"context reserved", [](DefaultsRequest&, DefaultsRequestContext& c) { c.Reserved = 1; }},
  };
  for (SETUP_DEFAULTS_OPERATION operation : {service->LoadFactoryDefaults, service->LoadCustomDefaults,
                                             service->SaveCustomDefaults, service->RestoreSecurityDefaults}) {
    EXPECT_EQ(operation(nullptr), EFI_INVALID_PARAMETER);
    for (const Case& c : cases) {
      DefaultsRequest* r = Request();
      c.spoil(*r, context);
      EXPECT_EQ(operation(r), EFI_INVALID_PARAMETER) << c.what;
    }
  }
  ExpectSame(Take(), before);
}

TEST_P(DefaultsBehaviour, CustomDefaultsComeFromTheStagingVariables) {
  Begin();
  EXPECT_EQ(service->SaveCustomDefaults(Request()), EFI_NOT_FOUND) << "no staging variable";
  EXPECT_EQ(service->LoadCustomDefaults(Request()), EFI_NOT_FOUND) << "nothing saved";
  const EFI_GUID& g = companion::kSetupVariableGuid;
  const sim::Variable boot = *machine().Variables().Find(u"KX_BootOptions", g);
  Bytes custom = boot.data;
  for (auto& b : custom) b ^= 0x5A;
  ASSERT_EQ(machine().Variables().Put(u"KX_BootOptions_CUSTOM_BS", g, EFI_VARIABLE_BOOTSERVICE_ACCESS, custom), 0u);
  ASSERT_EQ(service->SaveCustomDefaults(Request()), EFI_SUCCESS);
  ASSERT_EQ(service->LoadFactoryDefaults(Request()), EFI_SUCCESS);
  ASSERT_NE(machine().Variables().Find(u"KX_BootOptions", g)->data, custom);
  // Visible at run time: not a staging variable, and saved after the save.
  const Bytes alert = machine().Variables().Find(u"KX_AudioAlert", g)->data;
  Bytes otherAlert = alert;
  for (auto& b : otherAlert) b ^= 0x5A;
  ASSERT_EQ(machine().Variables().Put(u"KX_AudioAlert_CUSTOM_BS", g,
                                      EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, otherAlert),
            0u);
  EXPECT_EQ(service->SaveCustomDefaults(Request()), EFI_SUCCESS) << "the first staging variable is still there";
  ASSERT_EQ(service->LoadCustomDefaults(Request()), EFI_SUCCESS);
  const sim::Variable loaded = *machine().Variables().Find(u"KX_BootOptions", g);
  EXPECT_EQ(loaded.data, custom);
  EXPECT_EQ(loaded.attributes, boot.attributes);
  EXPECT_EQ(machine().Variables().Find(u"KX_AudioAlert", g)->data, alert);
}

// A form set of a driver of its own (device path, configuration access
// that merges a RouteConfig into its one variable "CondCfg", 6 bytes):
//   byte 0: check box checked by default, disabled when question 0x20 = 1;
//   byte 1: one-of, option 2 the default, disabled when question 0x20 = 7
//           or 9 (a condition of three opcodes, scope bit on the first);
//   bytes 2-3: numeric with DEFAULT 0x1234;
//   byte 4: no question;
//   byte 5: question 0x20, a hidden helper (DISABLE_IF TRUE).
constexpr EFI_GUID kCondFormSet = {0xC0DEF00D, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x11}};
constexpr EFI_GUID kCondVarGuid = {0xC0DEF00D, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x12}};

struct CondDriver {
  inline static sim::Machine* machine = nullptr;
  static EFI_STATUS EFIAPI Extract(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16*, CHAR16** Progress, CHAR16**) {
    if (Progress != nullptr) *Progress = nullptr;
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI Route(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* Configuration,
                                 CHAR16** Progress) {
    auto stored = machine->Variables().Find(u"CondCfg", kCondVarGuid);
    if (!stored) return EFI_NOT_FOUND;
    VOID* found = nullptr;
    if (EFI_ERROR(machine->BootServices()->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, nullptr, &found)))
      return EFI_NOT_FOUND;
    auto* routing = static_cast<EFI_HII_CONFIG_ROUTING_PROTOCOL*>(found);
    Bytes data = stored->data;
    UINTN size = data.size();
    const EFI_STATUS status = routing->ConfigToBlock(routing, Configuration, data.data(), &size, Progress);
    if (EFI_ERROR(status)) return status;
    return machine->Variables().Put(u"CondCfg", kCondVarGuid, stored->attributes, data);
  }
  static EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, EFI_BROWSER_ACTION, EFI_QUESTION_ID, UINT8,
                                    EFI_IFR_TYPE_VALUE*, EFI_BROWSER_ACTION_REQUEST*) {
    return EFI_UNSUPPORTED;
  }
  inline static EFI_HII_CONFIG_ACCESS_PROTOCOL access = {Extract, Route, Callback};
  inline static std::uint8_t path[24] = {1,    4, 20, 0, 0x0D, 0xF0, 0xDE, 0xC0, 3,    0,    0, 0x40,
                                         0x80, 0, 0,  0, 0,    0,    0,    0x13, 0x7F, 0xFF, 4, 0};
};

Bytes ConditionalForms() {
  using ifrtest::Q;
  ifrtest::FormsBuilder b;
  b.FormSet(kCondFormSet);
  b.DefaultStore(0, 0);
  b.VarStore(1, 6, "CondCfg", kCondVarGuid);
  b.Form(1, 0x100);
  b.DisableIf();
  b.EqIdVal(0x20, 1);
  b.Checkbox(Q{0x11, 1, 0}, EFI_IFR_CHECKBOX_DEFAULT);
  b.End();
  b.End();
  b.DisableIf();
  b.EqIdVal(0x20, 7, true);
  b.EqIdVal(0x20, 9);
  b.Or();
  b.End();
  b.OneOf(Q{0x12, 1, 1}, 1, 1, 2);
  b.Option(0x100, 1);
  b.Option(0x100, 2, 1, true);
  b.End();
  b.End();
  b.Numeric(Q{0x13, 1, 2}, 2, 0, 0xFFFF, 1);
  b.DefaultU16(0, 0x1234);
  b.End();
  b.DisableIf();
  b.True();
  b.Numeric(Q{0x20, 1, 5}, 1, 0, 255, 0);
  b.End();
  b.End();
  b.End();
  b.End();
  return b.Package();
}

TEST_P(DefaultsBehaviour, DisableConditionsAreEvaluatedOverTheStoredValues) {
  Begin(/*startDriver=*/false);
  CondDriver::machine = &machine();
  EFI_HANDLE driver = nullptr;
  ASSERT_EQ(machine().BootServices()->InstallProtocolInterface(
                &driver, const_cast<EFI_GUID*>(&gEfiDevicePathProtocolGuid), EFI_NATIVE_INTERFACE, CondDriver::path),
            EFI_SUCCESS);
  ASSERT_EQ(
      machine().BootServices()->InstallProtocolInterface(
          &driver, const_cast<EFI_GUID*>(&gEfiHiiConfigAccessProtocolGuid), EFI_NATIVE_INTERFACE, &CondDriver::access),
      EFI_SUCCESS);
  const Bytes list = ifrtest::PackageList(kCondFormSet, {ConditionalForms()});
  EFI_HII_HANDLE hii = nullptr;
  ASSERT_EQ(
      platform.Hii()->NewPackageList(reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), driver, &hii),
      EFI_SUCCESS);
  struct Case {
    Bytes stored;
    Bytes want;
  } cases[] = {
      {{9, 9, 9, 9, 9, 1}, {9, 2, 0x34, 0x12, 9, 1}},  // the check box is disabled
      {{9, 9, 9, 9, 9, 9}, {1, 9, 0x34, 0x12, 9, 9}},  // the one-of is disabled (second alternative)
      {{9, 9, 9, 9, 9, 7}, {1, 9, 0x34, 0x12, 9, 7}},  // the one-of is disabled (first alternative)
      {{9, 9, 9, 9, 9, 0}, {1, 2, 0x34, 0x12, 9, 0}},  // nothing is disabled
  };
  for (const Case& c : cases) {
    ASSERT_EQ(machine().Variables().Put(u"CondCfg", kCondVarGuid, e2e::kNonVolatile, c.stored), EFI_SUCCESS);
    ASSERT_EQ(service->LoadFactoryDefaults(Request()), EFI_SUCCESS);
    EXPECT_EQ(machine().Variables().Find(u"CondCfg", kCondVarGuid)->data, c.want) << "byte 5 = " << int(c.stored[5]);
  }
}

INSTANTIATE_TEST_SUITE_P(BothImplementations, DefaultsBehaviour,
                         ::testing::Values(Implementation::Simulated, Implementation::Companion), NameOf);

}  // namespace

namespace {

// The companion at End-of-DXE creates the settings variables a fresh store
// lacks, with the defaults the browser would load, and touches no other.
class CompanionFirstStart : public OnTheMachine {};

TEST_F(CompanionFirstStart, MissingSettingsAreCreatedWithTheirDefaultsAndOthersAreKept) {
  const EFI_GUID& g = companion::kSetupVariableGuid;
  for (const char16_t* name : {u"KX_BootOptions", u"KX_SecurityOptions"}) {
    ASSERT_TRUE(machine().Variables().Erase(name, g));
  }
  std::vector<sim::Variable> before = machine().Variables().All();
  ASSERT_EQ(SetupDefaultsEntry(machine().FirmwareImageHandle(), machine().SystemTable()), EFI_SUCCESS);
  StartDriver();  // signals End-of-DXE
  for (const sim::Variable& v : before) {
    if (v.attributes != e2e::kNonVolatile) continue;  // the driver rewrote its status variables
    const auto now = machine().Variables().Find(v.name, v.guid);
    ASSERT_TRUE(now.has_value()) << sim::Utf8Of(v.name);
    EXPECT_EQ(now->data, v.data) << sim::Utf8Of(v.name) << " was touched";
  }
  const e2e::VarStoreEntry* boot = e2e::Catalogue::Get().Find(g, "KX_BootOptions");
  ASSERT_NE(boot, nullptr);
  const auto created = machine().Variables().Find(u"KX_BootOptions", g);
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->attributes, e2e::kNonVolatile);
  EXPECT_EQ(created->data.size(), boot->size);
  const auto security = machine().Variables().Find(u"KX_SecurityOptions", g);
  ASSERT_TRUE(security.has_value());

  // The browser's own defaults and save change nothing in them.
  sim::BrowserSession& session = Open({e2e::kMainRow, e2e::kSecurityRow, e2e::kAdvancedRow, e2e::kUefiDriversRow});
  ASSERT_EQ(session.LoadDefaults(), EFI_SUCCESS);
  EXPECT_TRUE(session.Submit().ok()) << browser().LastError();
  EXPECT_EQ(machine().Variables().Find(u"KX_BootOptions", g)->data, created->data);
  EXPECT_EQ(machine().Variables().Find(u"KX_SecurityOptions", g)->data, security->data);
}

}  // namespace
