// The power and platform forms' settings through the browser and the
// driver into the variables: a save changes exactly the bytes of the
// questions the user changed, every other byte (the uncovered ones in
// particular) stays as the variable's writer left it; values land at the
// bytes and widths the variable tables give; loading the defaults gives
// every setting its standard default (or what a UEFI browser takes without
// one) and leaves uncovered and capability bytes alone.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "AdvancedPackage.h"
#include "DriverMachine.h"
#include "PartTwoVariables.h"
#include "ifr/Text.h"

namespace advanced {
namespace {

// Non-zero bytes of the variable's own, no two neighbours alike.
Bytes Pattern(const std::string& name, std::size_t size) {
  std::uint8_t seed = 0x3D;
  for (char c : name) seed = static_cast<std::uint8_t>(seed * 33 + static_cast<std::uint8_t>(c));
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    const auto b = static_cast<std::uint8_t>(seed + 41 * i);
    bytes[i] = b == 0 ? 0x02 : b;
  }
  return bytes;
}

std::optional<std::uint64_t> OtherValue(const ifr::Statement& s, std::uint64_t current) {
  switch (s.kind) {
    case ifr::StatementKind::Checkbox:
      return current != 0 ? 0 : 1;
    case ifr::StatementKind::OneOf:
      for (const ifr::Option& o : s.options)
        if (o.value != current) return o.value;
      return std::nullopt;
    case ifr::StatementKind::Numeric:
      return current != s.minimum ? s.minimum : s.maximum;
    default:
      return std::nullopt;
  }
}

class UncoveredBytes : public DriverMachine {};

TEST_F(UncoveredBytes, SaveChangesOnlyTheBytesOfChangedQuestions) {
  std::map<std::string, Bytes> initial;
  for (const PartTwoVariable& v : kPartTwoVariables) initial[v.name] = Pattern(v.name, v.size);
  // The items that grey or hide others start where changing them shows
  // what they govern, so that the walk below reaches every question.
  const std::pair<const char*, std::size_t> gates[] = {
      {"ChipsetAdvancedSetupoptions", 1},   // options active
      {"ChipsetAdvancedSetupoptions", 16},  // PEG0 ASPM: 1 lets its L0s control be chosen
      {"MeOptions", 3},                     // provisioning locked
      {"MeOptions", 9},                     // AMT
      {"MeOptions", 11},                    // watchdog
      {"KxModernStandbyConfigurations", 1},
      {"KxHostBaseMacAddress", 0},
  };
  for (const auto& [name, offset] : gates) initial[name][offset] = 0;
  for (std::size_t port = 0; port < 24; ++port) initial["ChipsetAdvancedSetupoptions"][31 + port] = 0;
  initial["KxModernStandbyConfigurations"][0] = 1;  // the checkbox is offered
  initial["DeepS3Support"][0] = 1;
  Start(initial);
  Poke("SetupMiscMemFlags", 0, 1);
  Poke("PlatformSupport", 13, 1);  // power control available
  Poke("PlatformSupport", 31, 1);  // embedded LAN present
  Poke("KX_UefiBootOrder", 77, 1);
  Poke("SoftwareGuardTech", 1, 1);
  sim::BrowserSession& session = Open();

  // Every question with storage, in form order, takes another value; a
  // question whose bytes an earlier one already changed (the two "Modern
  // Standby" questions share one byte) is left alone.
  const ifr::FormSet& fs = session.FormSet(0);
  std::map<std::uint16_t, std::map<std::size_t, std::uint8_t>> changed;  // varstore id -> byte -> value
  std::vector<std::string> missed;
  for (std::uint16_t formId : {0x9005, 0x9001, 0x9004, 0x9006, 0x9007, 0x8801, 0x850D}) {
    const ifr::Form* form = fs.FindForm(formId);
    ASSERT_NE(form, nullptr);
    for (const ifr::Statement& s : form->statements) {
      if (!s.question || s.question->varOffset == 0xFFFF) continue;
      const std::string id = ifr::Hex(s.question->questionId);
      auto& bytes = changed[s.question->varStoreId];
      if (bytes.count(s.question->varOffset) != 0) continue;
      auto visibility = session.VisibilityOf(0, s.question->questionId);
      ASSERT_TRUE(visibility.ok()) << id;
      if (*visibility != sim::Visibility::Shown) {
        missed.push_back(id + " " + std::string(sim::VisibilityName(*visibility)));
        continue;
      }
      auto current = session.Value(0, s.question->questionId);
      ASSERT_TRUE(current.ok()) << id;
      const auto value = OtherValue(s, std::get<std::uint64_t>(*current));
      ASSERT_TRUE(value.has_value()) << id;
      ASSERT_EQ(session.Change(0, s.question->questionId, *value), EFI_SUCCESS) << id << ": " << session.LastError();
      for (std::size_t i = 0; i < s.width; ++i)
        bytes[s.question->varOffset + i] = static_cast<std::uint8_t>(*value >> (8 * i));
    }
  }
  EXPECT_TRUE(missed.empty()) << "questions the walk could not change: " << ::testing::PrintToString(missed);

  const sim::SubmitReport report = session.Submit();
  ASSERT_TRUE(report.ok()) << Browser().LastError();

  for (const PartTwoVariable& v : kPartTwoVariables) {
    SCOPED_TRACE(v.name);
    const ifr::VarStore* store = nullptr;
    for (const ifr::VarStore& candidate : fs.varStores)
      if (candidate.name == v.name) store = &candidate;
    ASSERT_NE(store, nullptr);
    const Bytes& before = initial[v.name];
    const Bytes after = Stored(v.name);
    ASSERT_EQ(after.size(), v.size);
    const auto& changes = changed[store->varStoreId];
    for (std::size_t i = 0; i < v.size; ++i) {
      const auto it = changes.find(i);
      const std::uint8_t expected = it != changes.end() ? it->second : before[i];
      EXPECT_EQ(after[i], expected) << "byte " << i << (v.notCovered.count(i) ? " (not covered)" : "");
      if (v.notCovered.count(i)) {
        EXPECT_EQ(changes.count(i), 0u) << "byte " << i << " is not covered, yet a question changed it";
      }
    }
  }
  // Every settings variable of these forms had something to save.
  for (const char* name : {"CpuPwrMgmt", "DeepS3", "MiscMobileKBCPwrMgmt", "MiscMobileKBCExtendPwrMgmt", "WakeOnUSB",
                           "PowerControl", "MiscMobileKBCBatteryMgmt", "KxModernStandbyConfigurations", "MeOptions",
                           "ChipsetAdvancedSetupoptions", "KxHostBaseMacAddress", "KxHBMAEmbeddedLanConfig"}) {
    EXPECT_NE(Stored(name), initial[name]) << name << " was not changed";
  }
}

// A value chosen in the browser, and the bytes it must leave in the variable.
struct Placement {
  const char* what;
  std::uint16_t question;
  std::uint64_t value;
  const char* variable;
  std::size_t offset;
  Bytes bytes;
};

const Placement kPlacements[] = {
    {"Dynamic Video Memory Size 224 MB: 4 bytes at 3-6", 0x90, 7, "ChipsetAdvancedSetupoptions", 3, {7, 0, 0, 0}},
    {"Dynamic Video Memory Size 1536 MB", 0x90, 48, "ChipsetAdvancedSetupoptions", 3, {48, 0, 0, 0}},
    {"GTT Stolen Memory Size 8 MB: 2 bytes at 7-8", 0x91, 3, "ChipsetAdvancedSetupoptions", 7, {3, 0}},
    {"MMIO Size 3072 MB: 2 bytes at 9-10", 0x92, 11, "ChipsetAdvancedSetupoptions", 9, {11, 0}},
    {"PRMRR size 128 MB: 4 bytes at 26-29", 0xA1, 2, "ChipsetAdvancedSetupoptions", 26, {2, 0, 0, 0}},
    {"root port 0 enable at byte 31", 0xA4, 1, "ChipsetAdvancedSetupoptions", 31, {1}},
    {"root port 0 GenSpeed at byte 127", 0xA8, 3, "ChipsetAdvancedSetupoptions", 127, {3}},
    {"root port 23 enable at byte 54", 0x117, 1, "ChipsetAdvancedSetupoptions", 54, {1}},
    {"root port 23 GenSpeed at byte 150", 0x11B, 2, "ChipsetAdvancedSetupoptions", 150, {2}},
    {"Coeff0 Cm at 152-153", 0x11D, 63, "ChipsetAdvancedSetupoptions", 152, {63, 0}},
    {"Coeff0 Cp at 162-163", 0x11E, 17, "ChipsetAdvancedSetupoptions", 162, {17, 0}},
    {"Coeff4 Cp at 170-171", 0x126, 9, "ChipsetAdvancedSetupoptions", 170, {9, 0}},
    {"CIRA Timeout Never", 0x8D, 4, "MeOptions", 19, {4}},
    {"USB Redirection Support at byte 32", 0x85, 1, "MeOptions", 32, {1}},
    {"XHCI constraint at byte 7", 0x82, 1, "KxModernStandbyConfigurations", 7, {1}},
    {"Modern Standby one-of at byte 1", 0x70, 0, "KxModernStandbyConfigurations", 1, {0}},
    {"Battery Health Manager duration", 0x6F, 2, "MiscMobileKBCBatteryMgmt", 0, {2}},
    {"Host Based MAC Address custom", 0x850C, 2, "KxHostBaseMacAddress", 0, {2}},
};

class ValuePlacement : public DriverMachine, public ::testing::WithParamInterface<Placement> {};

TEST_P(ValuePlacement, LandsWhereTheTableSays) {
  const Placement& p = GetParam();
  Start();
  Poke("SetupMiscMemFlags", 0, 1);
  Poke("ChipsetAdvancedSetupoptions", 1, 1);   // options active
  Poke("ChipsetAdvancedSetupoptions", 31, 1);  // root port 0 on
  Poke("ChipsetAdvancedSetupoptions", 54, 1);  // root port 23 on
  Poke("SoftwareGuardTech", 1, 1);
  Poke("MeOptions", 9, 1);  // AMT on
  Poke("KxModernStandbyConfigurations", 1, 1);
  sim::BrowserSession& session = Open();
  ASSERT_EQ(session.Change(0, p.question, p.value), EFI_SUCCESS) << session.LastError();
  const Bytes before = Stored(p.variable);
  ASSERT_TRUE(session.Submit().ok()) << Browser().LastError();
  const Bytes after = Stored(p.variable);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    const bool inField = i >= p.offset && i < p.offset + p.bytes.size();
    EXPECT_EQ(after[i], inField ? p.bytes[i - p.offset] : before[i]) << p.what << ": byte " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(PartTwo, ValuePlacement, ::testing::ValuesIn(kPlacements), [](const auto& info) {
  return "Question" + ifr::Hex(info.param.question).substr(2) + "Value" + std::to_string(info.param.value);
});

// The standard defaults of the variable tables; every other setting of the
// forms takes what a UEFI browser takes without one (the first option, the
// minimum, an unchecked box), here 0 but for the two chipset sizes whose
// first option is 1.
std::uint64_t ExpectedDefault(std::uint16_t question) {
  switch (question) {
    case 0x70:    // Modern Standby: "Enable", from the one-of (the checkbox 0x9000 on the byte gives none)
    case 0x9000:  // the same byte
    case 0x850C:  // Host Based MAC Address: "System Address"
    case 0x90:    // no default: first option "32 MB" is 1
    case 0x91:    // no default: first option "2 MB" is 1
      return 1;
    case 0x11D:
      return 6;
    case 0x11F:
      return 4;
    case 0x121:
      return 8;
    case 0x123:
      return 2;
    case 0x125:
      return 10;
    case 0x11E:
    case 0x120:
    case 0x122:
    case 0x124:
    case 0x126:
      return 2;
    default:
      return 0;
  }
}

TEST_F(UncoveredBytes, LoadingDefaultsSetsTheSettingsAndLeavesTheRest) {
  std::map<std::string, Bytes> initial;
  for (const PartTwoVariable& v : kPartTwoVariables) initial[v.name] = Pattern(v.name, v.size);
  Start(initial);
  Poke("SetupMiscMemFlags", 0, 1);
  sim::BrowserSession& session = Open();
  ASSERT_EQ(session.LoadDefaults(), EFI_SUCCESS) << session.LastError();

  const ifr::FormSet& fs = session.FormSet(0);
  std::map<std::uint16_t, std::set<std::size_t>> settingBytes;  // varstore id -> bytes of the forms' questions
  for (std::uint16_t formId : {0x9005, 0x9001, 0x9004, 0x9006, 0x9007, 0x8801, 0x850D}) {
    const ifr::Form* form = fs.FindForm(formId);
    ASSERT_NE(form, nullptr);
    for (const ifr::Statement& s : form->statements) {
      if (!s.question || s.question->varOffset == 0xFFFF) continue;
      const std::uint16_t q = s.question->questionId;
      auto value = session.Value(0, q);
      ASSERT_TRUE(value.ok()) << ifr::Hex(q);
      EXPECT_EQ(std::get<std::uint64_t>(*value), ExpectedDefault(q)) << "question " << ifr::Hex(q);
      for (std::size_t i = 0; i < s.width; ++i) settingBytes[s.question->varStoreId].insert(s.question->varOffset + i);
    }
  }
  ASSERT_TRUE(session.Submit().ok()) << Browser().LastError();
  for (const PartTwoVariable& v : kPartTwoVariables) {
    SCOPED_TRACE(v.name);
    const ifr::VarStore* store = nullptr;
    for (const ifr::VarStore& candidate : fs.varStores)
      if (candidate.name == v.name) store = &candidate;
    ASSERT_NE(store, nullptr);
    const Bytes after = Stored(v.name);
    ASSERT_EQ(after.size(), v.size);
    for (std::size_t i = 0; i < v.size; ++i) {
      // Uncovered bytes and those only hidden helpers bind keep the pattern.
      if (settingBytes[store->varStoreId].count(i) == 0) {
        EXPECT_EQ(after[i], initial[v.name][i]) << "byte " << i;
      }
    }
  }
}

}  // namespace
}  // namespace advanced
