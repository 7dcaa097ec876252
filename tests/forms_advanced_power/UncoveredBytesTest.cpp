// A save through the browser, with the driver storing the varstores,
// changes exactly the bytes of the questions the user changed in the power
// and platform forms; every other byte, the uncovered ones in particular,
// stays as the variable's writer left it.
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

}  // namespace
}  // namespace advanced
