// What the password actions leave behind: no typed text in a freed pool
// block or anywhere stored, no pool block on any path (also when the k-th
// allocation fails), and one security-options sync at the next successful
// store after a password changed.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "PasswordTestSupport.h"
#include "config/ConfigAccess.h"
#include "core/ServiceContext.h"
#include "passwords/PasswordActions.h"
#include "sim/ConfigString.h"
#include "sim/Text.h"

namespace pwtest {
namespace {

struct Scenario {
  const char* label;
  std::optional<std::u16string> preset;              // the admin password before the action
  std::vector<std::optional<std::u16string>> typed;  // the entries
  bool change;                                       // the change action, else create
};
void PrintTo(const Scenario& c, std::ostream* os) { *os << c.label; }

const Scenario kScenarios[] = {
    {"create", std::nullopt, {u"Secret12", u"Secret12"}, false},
    {"create_mismatch", std::nullopt, {u"Secret12", u"Secret21"}, false},
    {"create_policy_refusal", std::nullopt, {u"Zq8vk", u"Zq8vk"}, false},
    {"change", u"Oldpass12", {u"Oldpass12", u"Newpass99", u"Newpass99"}, true},
    {"change_wrong_old", u"Oldpass12", {u"Oldpass13"}, true},
    {"change_policy_refusal", u"Oldpass12", {u"Oldpass12", u"Zq8vk", u"Zq8vk"}, true},
    {"change_mismatch", u"Oldpass12", {u"Oldpass12", u"Newpass99", u"Newpass98"}, true},
    {"clear", u"Oldpass12", {u"Oldpass12", std::nullopt, std::nullopt}, true},
};

class PasswordMemoryTest : public PasswordTest, public ::testing::WithParamInterface<Scenario> {
 protected:
  // Puts the machine in the scenario's state and runs the action.
  EFI_STATUS RunScenario(const Scenario& s) {
    PasswordChangedFlag = 0;
    popups().answers.clear();
    (void)service().RemovePassword(u"AdminPW");
    if (s.preset) {
      EXPECT_EQ(service().SetPassword(u"AdminPW", *s.preset), EFI_SUCCESS);
    }
    Type({});
    for (const auto& text : s.typed) Type({text});
    return s.change ? Run(ChangeAdminPasswordAction, 0x2015) : Run(CreateAdminPasswordAction, 0x2027);
  }
  void ExpectNoTypedTextLeft(const Scenario& s) {
    for (const auto& text : s.typed)
      if (text) ExpectNowhereInClear(*text);
    if (s.preset) ExpectNowhereInClear(*s.preset);
  }
};

TEST_P(PasswordMemoryTest, TypedTextsAreWipedBeforeTheirBlocksAreFreed) {
  const Scenario& s = GetParam();
  RunScenario(s);
  EXPECT_TRUE(popups().answers.empty());
  EXPECT_EQ(popups().TextEntries().size(), s.typed.size());
  ExpectNoTypedTextLeft(s);
  const sim::LeakReport left = machine().Memory().LeaksSince(poolMark);
  EXPECT_EQ(left.count, 0u) << left.Describe();
}

TEST_P(PasswordMemoryTest, AFailingAllocationAnywhereLeaksNothingAndLeavesNoText) {
  const Scenario& s = GetParam();
  sim::Pool& pool = machine().Memory();
  pool.ClearFaults();
  const std::uint64_t before = pool.AttemptCount();
  RunScenario(s);
  const std::uint64_t attempts = pool.AttemptCount() - before;
  ASSERT_GT(attempts, 0u);
  for (std::uint64_t k = 1; k <= attempts; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(attempts));
    const std::uint64_t mark = pool.NextSerial();
    pool.ClearFreedHistory();
    machine().Variables().ClearWrites();
    // The scenario's own preparation allocates nothing from the pool.
    PasswordChangedFlag = 0;
    popups().answers.clear();
    (void)service().RemovePassword(u"AdminPW");
    if (s.preset) {
      ASSERT_EQ(service().SetPassword(u"AdminPW", *s.preset), EFI_SUCCESS);
    }
    for (const auto& text : s.typed) Type({text});
    pool.FailAllocation(1 + (k - 1));
    const EFI_STATUS status =
        s.change ? Run(ChangeAdminPasswordAction, 0x2015) : Run(CreateAdminPasswordAction, 0x2027);
    pool.ClearFaults();
    popups().answers.clear();
    (void)status;
    const sim::LeakReport left = pool.LeaksSince(mark);
    EXPECT_EQ(left.count, 0u) << left.Describe();
    ExpectNoTypedTextLeft(s);
    // A password changes only through the service's own success.
    if (PasswordChangedFlag == 0 && s.preset) {
      EXPECT_TRUE(service().Matches(u"AdminPW", *s.preset));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, PasswordMemoryTest, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.label); });

// A dialog that reports a length other than the text's: the text is wiped
// whole, nothing is read or written past its end.
TEST_F(PasswordTest, TheReportedLengthIsNotTrustedForTheWipe) {
  for (std::uint16_t reported : {std::uint16_t{2}, std::uint16_t{32}}) {
    SCOPED_TRACE(reported);
    (void)service().RemovePassword(u"AdminPW");
    for (int i = 0; i < 2; ++i) {
      sim::TextEntryAnswer answer;
      answer.text = u"Secret12";
      answer.length = reported;
      popups().answers.push_back(answer);
    }
    EXPECT_EQ(Run(CreateAdminPasswordAction, 0x2027), EFI_SUCCESS);
    EXPECT_TRUE(service().Matches(u"AdminPW", u"Secret12")) << "the text as typed, not as reported";
    ExpectNowhereInClear(u"Secret12");
  }
}

// A text longer than the entry box allows is handed to the service, which
// refuses it; it is wiped like any other.
TEST_F(PasswordTest, AnOverlongEntryIsWipedWhole) {
  const std::u16string longText(40, u'q');
  for (int i = 0; i < 2; ++i) {
    sim::TextEntryAnswer answer;
    answer.text = longText;
    answer.limitToMaxLength = false;
    popups().answers.push_back(answer);
  }
  EXPECT_EQ(Run(CreateAdminPasswordAction, 0x2027), EFI_SECURITY_VIOLATION);
  ExpectNowhereInClear(longText);
}

// --- The sync of the next store -----------------------------------------------------

class NextStoreTest : public PasswordTest {
 protected:
  // RouteConfig of one byte of a setting through the Security instance.
  EFI_STATUS Store(std::u16string_view name, std::uint8_t value) {
    const auto path = machine().DevicePathOf(gSetup.Instances[e2e::kSecurityRow].DriverHandle);
    EXPECT_TRUE(path.has_value());
    const std::uint8_t field[1] = {value};
    std::u16string configuration =
        sim::MakeConfigHdr(sim::kSetupVariableGuid, name, *path) + sim::MakeBlockResponseElement(0, field);
    CHAR16* progress = nullptr;
    const EFI_HII_CONFIG_ACCESS_PROTOCOL* access = &gSetup.Instances[e2e::kSecurityRow].ConfigAccess;
    return access->RouteConfig(access, reinterpret_cast<const CHAR16*>(configuration.c_str()), &progress);
  }
};

struct ChangeKind {
  const char* label;
  std::optional<std::u16string> preset;
  std::vector<std::optional<std::u16string>> typed;
  bool change;
};
void PrintTo(const ChangeKind& c, std::ostream* os) { *os << c.label; }

class NextStoreSyncTest : public NextStoreTest, public ::testing::WithParamInterface<ChangeKind> {};

TEST_P(NextStoreSyncTest, TheNextSuccessfulStoreSyncsOnce) {
  const ChangeKind& c = GetParam();
  if (c.preset) {
    ASSERT_EQ(service().SetPassword(u"AdminPW", *c.preset), EFI_SUCCESS);
  }
  for (const auto& text : c.typed) Type({text});
  ASSERT_EQ(c.change ? Run(ChangeAdminPasswordAction, 0x2015) : Run(CreateAdminPasswordAction, 0x2027), EFI_SUCCESS);
  ASSERT_EQ(PasswordChangedFlag, 1);
  EXPECT_TRUE(service().SyncCalls().empty()) << "nothing is synced before a store";

  // A store that fails keeps the mark for the next one.
  EXPECT_EQ(Store(u"NoSuchSetting", 1), EFI_NOT_FOUND);
  EXPECT_TRUE(service().SyncCalls().empty());

  EXPECT_EQ(Store(u"TpmPolicy", 2), EFI_SUCCESS);
  ASSERT_EQ(service().SyncCalls().size(), 1u);
  EXPECT_EQ(service().SyncCalls()[0].reason, 1);
  EXPECT_TRUE(service().SyncCalls()[0].interfaceArgumentMatched);
  EXPECT_EQ(PasswordChangedFlag, 0);

  EXPECT_EQ(Store(u"TpmPolicy", 1), EFI_SUCCESS);
  EXPECT_EQ(Store(u"FingerPrintReset", 1), EFI_SUCCESS);
  EXPECT_EQ(service().SyncCalls().size(), 1u) << "once per change";
}

INSTANTIATE_TEST_SUITE_P(Changes, NextStoreSyncTest,
                         ::testing::Values(ChangeKind{"create", std::nullopt, {u"Secret12", u"Secret12"}, false},
                                           ChangeKind{
                                               "change", u"Secret12", {u"Secret12", u"Newpass99", u"Newpass99"}, true},
                                           ChangeKind{"clear", u"Secret12", {u"Secret12", u"", u""}, true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(NextStoreTest, ARefusedOrAbandonedActionSyncsNothing) {
  Type({u"Zq8vk", u"Zq8vk"});
  EXPECT_EQ(Run(CreateAdminPasswordAction, 0x2027), EFI_SECURITY_VIOLATION);
  Type({u"Secret12", std::nullopt});
  popups().answers.back().status = EFI_ABORTED;
  EXPECT_EQ(Run(CreateAdminPasswordAction, 0x2027), EFI_ABORTED);
  EXPECT_EQ(Store(u"TpmPolicy", 2), EFI_SUCCESS);
  EXPECT_TRUE(service().SyncCalls().empty());
}

}  // namespace
}  // namespace pwtest
