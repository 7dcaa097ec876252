// The form map that the real-firmware walk prints for "Main" (harness/ovmf
// FormMap, the check application's own code) against the simulated
// browser over the same driver and variables: every statement of every
// form has the same state in both, so what the walk expects on OVMF's
// screens is what the browser rules give.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "FormMap.h"
#include "Harness.h"
#include "forms/FormPackages.h"
#include "forms/SetupLayouts.h"
#include "ifr/Text.h"
#include "sim/Browser.h"
#include "sim/Text.h"

// The application's code reads files of its boot drive through this; the
// map needs none, and this program has no boot drive.
namespace harness {
// Both outputs are cleared before the failure is returned, so a caller that looks at them in spite
// of the status sees a null buffer of length 0.
EFI_STATUS ReadBootFile(const CHAR16*, UINT8** Data, UINTN* Size) {
  *Data = nullptr;
  *Size = 0;
  return EFI_NOT_FOUND;
}
}  // namespace harness

namespace {

// One write to one field. The value is spread over the field's width in bytes, low byte first.
struct Poke {
  const CHAR16* name;
  EFI_GUID guid;
  SetupLayout::Field field;
  std::uint64_t value;
};
// Name, GUID and field are taken from the same SetupLayout variable, so a row cannot pair a field
// with another variable's name.
#define POKE(Variable, Field, Value) \
  Poke { SetupLayout::Variable::Name, SetupLayout::Variable::VendorGuid, SetupLayout::Variable::Field, Value }

struct MapCase {
  const char* name;
  std::vector<Poke> pokes;
  std::vector<std::u16string> erased;  // variables that do not exist: the browser takes defaults
};
// GoogleTest finds this overload by the argument's type and prints the case by its name instead of
// dumping the bytes of the struct.
void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

// The two overloads translate two unrelated enums into one set of words, so the states can be
// compared as strings and a mismatch reads plainly in the failure message.
const char* StateName(harness::ItemState state) {
  switch (state) {
    case harness::ItemState::Shown:
      return "shown";
    case harness::ItemState::GrayedOut:
      return "greyed out";
    case harness::ItemState::Hidden:
      return "hidden";
    case harness::ItemState::Unknown:
      return "unknown";
  }
  return "?";
}
// No browser state gives "unknown" here, so a statement whose state the map cannot tell fails the
// comparison.
const char* StateName(sim::Visibility visibility) {
  switch (visibility) {
    case sim::Visibility::Shown:
      return "shown";
    case sim::Visibility::GrayedOut:
      return "greyed out";
    // The map has a single Hidden state, so both ways the browser can leave a statement out count
    // as the same.
    case sim::Visibility::Suppressed:
    case sim::Visibility::Disabled:
      return "hidden";
  }
  return "?";
}

class WalkMap : public e2e::EndToEnd, public ::testing::WithParamInterface<MapCase> {
 protected:
  void SetUp() override {
    // A fatal failure in a called function returns only from that function. The macro makes SetUp
    // stop as well, so the driver is not started on a machine that failed to come up.
    ASSERT_NO_FATAL_FAILURE(EndToEnd::SetUp());
    ASSERT_NO_FATAL_FAILURE(StartDriver());
  }
  void TearDown() override {
    // The map is released while the machine still exists. It is still null here if the test body
    // stopped before reading it.
    harness::PoolFree(map);
    EndToEnd::TearDown();
  }
  harness::FormMap* map = nullptr;
};

TEST_P(WalkMap, EveryStatementHasTheStateTheBrowserGivesIt) {
  // Erasing comes before the writes, so a case cannot write a variable it also erases: the lookup
  // below would stop the test.
  for (const std::u16string& name : GetParam().erased) {
    bool erased = false;
    for (const sim::Variable& v : machine().Variables().All()) {
      if (v.name == name) erased = machine().Variables().Erase(v.name, v.guid);
    }
    ASSERT_TRUE(erased) << sim::Utf8Of(name);
  }
  for (const Poke& p : GetParam().pokes) {
    // The whole variable is read, patched and written back, so its other fields and its attributes
    // stay as the driver left them.
    std::optional<sim::Variable> v = machine().Variables().Find(p.name, p.guid);
    ASSERT_TRUE(v.has_value()) << sim::Utf8Of(p.name);
    for (std::size_t i = 0; i < p.field.Width; ++i) {
      // Little-endian: a value of 0x0102 in a field two bytes wide is stored as 02 01.
      v->data[p.field.Offset + i] = static_cast<std::uint8_t>(p.value >> (8 * i));
    }
    ASSERT_EQ(machine().Variables().Put(v->name, v->guid, v->attributes, v->data), EFI_SUCCESS);
  }

  // The application's view, over the same firmware tables.
  machine().MakeCurrent();
  harness::InitContext(machine().FirmwareImageHandle(), machine().SystemTable());
  VOID* database = nullptr;
  ASSERT_EQ(machine().SystemTable()->BootServices->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, &database),
            EFI_SUCCESS);
  harness::gCtx.Database = static_cast<EFI_HII_DATABASE_PROTOCOL*>(database);
  const EFI_HII_HANDLE handle = HiiHandleOfRow(e2e::kMainRow);
  // The result goes into the fixture's member, so TearDown releases it even when a later assertion
  // ends the test.
  ASSERT_EQ(harness::ReadFormMap(handle, &map), EFI_SUCCESS);
  ASSERT_FALSE(map->Malformed);

  sim::BrowserSession& session = Open({e2e::kMainRow});
  ASSERT_NE(browser().Session(), nullptr);
  const ifr::FormSet& set = session.FormSet(0);
  ASSERT_EQ(map->FormCount, set.forms.size());
  // The map keeps the statements of all forms in one flat array, so this index runs on across
  // forms: if the first form has 5 statements, the second starts at index 5.
  std::size_t next = 0;
  for (std::size_t f = 0; f < set.forms.size(); ++f) {
    EXPECT_EQ(map->Forms[f].FormId, set.forms[f].formId);
    EXPECT_EQ(map->Forms[f].Title, set.forms[f].title);
    auto view = session.ViewForm(0, set.forms[f].formId);
    ASSERT_TRUE(view.ok()) << view.error().message;
    for (const sim::StatementView& s : view->statements) {
      // Checked before the array is indexed, since the browser may list more statements than the
      // map holds.
      ASSERT_LT(next, map->StatementCount);
      const harness::MapStatement& m = map->Statements[next++];
      const std::string where = "form " + ifr::Hex(set.forms[f].formId, 4) + " statement at " +
                                ifr::Hex(s.statement->op.offset, 4) + " (prompt " + ifr::Hex(s.statement->prompt, 3) +
                                ")";
      EXPECT_EQ(m.Form, f) << where;
      EXPECT_EQ(m.Prompt, s.statement->prompt) << where;
      EXPECT_EQ(m.TargetForm, s.statement->targetForm) << where;
      EXPECT_STREQ(StateName(harness::StatementState(*map, m)), StateName(s.visibility)) << where;
    }
  }
  // Catches statements left over at the end of the map, which the loop above would never visit.
  EXPECT_EQ(next, map->StatementCount);
}

// The last argument turns the case name into the test's suffix, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    States, WalkMap,
    ::testing::Values(
        MapCase{"AsTheDriverStarts", {}, {}},
        MapCase{"EverythingOn",
                {POKE(SetupMiscMemFlags, SettingsEditable, 1), POKE(SecurtiyMemFlags, SecurityState, 1),
                 POKE(SetupMemFlags, ExtendedSystemInfo, 1), POKE(SetupMemFlags, FeatureByteLines, 3),
                 POKE(SetupMemFlags, AssetTagTwoLines, 1), POKE(KxCpuFlags, Processor1Present, 1),
                 POKE(KxCpuFlags, Processor1MemoryLines, 5), POKE(KxCpuFlags, Processor2Present, 1),
                 POKE(KxCpuFlags, Processor2MemoryLines, 9), POKE(KX_UsbTypeCCount, ControllerCount, 4),
                 POKE(PlatformSupport, EmbeddedControllerPresent, 2), POKE(PlatformSupport, EmbeddedLanPresent, 1),
                 POKE(FactoryConfigFlags, NetworkBiosUpdateWithheld, 0), POKE(KxNetUpdateBiosViaNetwork, Enabled, 1),
                 POKE(KX_BastelSetup, LockBiosVersion, 0), POKE(KxNetBiosUpdateServerBaseSourceType, SourceType, 1),
                 POKE(KxNetworkTransferOptIpConfigMethods, Method, 1)},
                {}},
        MapCase{
            "LockedAndWithheld",
            {POKE(KX_BastelSetup, LockBiosVersion, 1), POKE(FactoryConfigFlags, NetworkBiosUpdateWithheld, 1),
             POKE(MudAndSysIdsDisplay, SystemIdsLocked, 1), POKE(RestoreApplyDisplay, ApplyFactoryDefaultsLocked, 1)},
            {}},
        // As in real firmware without the platform's variables: the
        // browser's defaults stand in (the checkbox default 1 of the
        // network updates, helpers at their minimum).
        MapCase{"WithoutTheSettingsVariables",
                {},
                {u"KxNetUpdateBiosViaNetwork", u"KX_BastelSetup", u"FactoryConfigFlags", u"KxCpuFlags",
                 u"KX_UsbTypeCCount", u"KxNetBiosUpdateServerBaseSourceType"}}),
    [](const ::testing::TestParamInfo<MapCase>& info) { return std::string(info.param.name); });

}  // namespace
