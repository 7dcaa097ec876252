// The four password actions, called as the dispatcher calls them, with the
// reference services: the dialogues of create and change, the clear-password
// jumper, the answers of the services and the browser actions that are not
// the user's choice.
#include <gtest/gtest.h>

#include <ostream>

#include "PasswordTestSupport.h"
#include "config/ConfigAccess.h"
#include "passwords/PasswordActions.h"

namespace pwtest {
namespace {

// Drives the create and change actions for both passwords with scripted dialog answers, then
// checks the returned status and everything left behind: the stored password, the change flag, the
// events, the prompts and the message boxes. Answers are queued before an action runs, and the
// service's call log and fault list identify its functions by member number. A Target carries what
// differs between the two passwords, so one test body serves both. The outcome suites combine the
// targets with tables of entries and expected results.
constexpr char16_t kAdminTitle[] = u"BIOS Administrator Password";
constexpr char16_t kPowerOnTitle[] = u"POST Power-On Password";
constexpr char16_t kChangeAdminTitle[] = u"Change BIOS Administrator Password";
constexpr char16_t kChangePowerOnTitle[] = u"Change POST Power-On Password";
constexpr char16_t kEnterAdmin[] = u"Enter BIOS Administrator Password";
constexpr char16_t kEnterPowerOn[] = u"Enter POST Power-On Password";
constexpr char16_t kConfirm[] = u"Please re-enter your password to confirm";
constexpr char16_t kOld[] = u"Please type in your old password";
constexpr char16_t kNew[] = u"Please type in your new password";
constexpr char16_t kNotTheSame[] = u"Passwords are not the same, Please try again";
// The two blanks between the sentences count, because the tests compare message texts exactly.
constexpr char16_t kMustContain[] = u"Passwords must contain characters.  Please try again.";
constexpr char16_t kInvalid[] = u"Invalid Password";

using Texts = std::vector<std::u16string>;

// Each action accepts only its own question id, so handler and id must stay paired; a swapped pair
// is refused with EFI_INVALID_PARAMETER.
struct Target {
  const char* label;
  ActionHandler create;
  ActionHandler change;
  EFI_QUESTION_ID createQuestion;
  EFI_QUESTION_ID changeQuestion;
  const char16_t* name;
  const char16_t* createTitle;
  const char16_t* firstPrompt;
  const char16_t* changeTitle;
};
// GoogleTest finds this by argument-dependent lookup and prints the label; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const Target& c, std::ostream* os) { *os << c.label; }

const Target kAdmin = {
    "admin",     CreateAdminPasswordAction, ChangeAdminPasswordAction, 0x2027, 0x2015, u"AdminPW", kAdminTitle,
    kEnterAdmin, kChangeAdminTitle};
// The ids do not run in parallel with the administrator's: the create id is one higher (0x2028
// against 0x2027), the change id one lower (0x2014 against 0x2015).
const Target kPowerOn = {"power_on",
                         CreatePowerOnPasswordAction,
                         ChangePowerOnPasswordAction,
                         0x2028,
                         0x2014,
                         u"PowerOnPW",
                         kPowerOnTitle,
                         kEnterPowerOn,
                         kChangePowerOnTitle};

class PasswordActionsTest : public PasswordTest, public ::testing::WithParamInterface<Target> {
 protected:
  const Target& t() const { return GetParam(); }
  EFI_STATUS Create() { return Run(t().create, t().createQuestion); }
  EFI_STATUS Change() { return Run(t().change, t().changeQuestion); }
  // Goes to the service directly instead of through the create action. The tests count on it
  // leaving no logged call, event or raised change flag. A failed ASSERT leaves only this helper,
  // not the calling test.
  void Preset(const std::u16string& text) { ASSERT_EQ(service().SetPassword(t().name, text), EFI_SUCCESS); }
};

TEST_P(PasswordActionsTest, CreateAsksTwiceStoresTheHashAndMarksTheChange) {
  Type({u"Secret12", u"Secret12"});
  EXPECT_EQ(Create(), EFI_SUCCESS);
  EXPECT_TRUE(service().Matches(t().name, u"Secret12"));
  EXPECT_EQ(PasswordChangedFlag, 1);
  ASSERT_EQ(events().Events().size(), 1u);
  EXPECT_EQ(events().Events()[0].name, t().name);
  // The flag tells the two kinds of event apart: 1 for a creation, 0 when a password is cleared.
  EXPECT_EQ(events().Events()[0].flag, 1);
  EXPECT_TRUE(dialogs->Messages().empty());
  EXPECT_TRUE(popups().MessageBoxes().empty());

  // One dialog per entry, both under the create title; only the prompt differs between the first
  // entry and the confirmation.
  const auto& entries = popups().TextEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(Prompts(), (Texts{t().firstPrompt, kConfirm}));
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.title, t().createTitle);
    EXPECT_EQ(entry.promptCount, 1u);
    EXPECT_EQ(entry.flag, 1);
    EXPECT_EQ(entry.maxLength, 32);
  }
  const auto& calls = service().Calls();
  // An ASSERT, because the positions read below must exist. The order is part of the check:
  // readiness (member 13), then find (member 7) with the size of a whole record, and the storing
  // call (member 0) at the very end.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0].member, 13u) << "readiness first";
  EXPECT_EQ(calls[1].member, 7u);
  EXPECT_EQ(calls[1].value2, PASSWORD_RECORD_SIZE);
  EXPECT_EQ(calls.back().member, 0u);
  EXPECT_EQ(calls.back().value, 0xFFFFFFFFu);
  ExpectNowhereInClear(u"Secret12");
}

// The lookup must come before the dialogs, so the user is not asked for a text that would then be
// refused.
TEST_P(PasswordActionsTest, CreatingAnExistingPasswordShowsNoDialog) {
  Preset(u"Secret12");
  EXPECT_EQ(Create(), EFI_ALREADY_STARTED);
  EXPECT_TRUE(popups().TextEntries().empty());
  EXPECT_TRUE(dialogs->Messages().empty());
  EXPECT_EQ(PasswordChangedFlag, 0);
}

// One row of the creation table. The two kinds of box are recorded in different places: message is
// looked up in dialogs->Messages(), policyBox in popups().MessageBoxes().
struct CreateCase {
  const char* label;
  std::vector<std::optional<std::u16string>> typed;  // nullopt: a null text
  std::vector<EFI_STATUS> statuses;                  // per entry; missing: EFI_SUCCESS
  EFI_STATUS expected;
  std::optional<std::u16string> message;  // the one-line box
  // The text dialogs that must have opened. Cancelling the first must keep the second from
  // opening, so cancel_first expects 1 and cancel_second 2.
  std::size_t entries;
  bool policyBox;
};
void PrintTo(const CreateCase& c, std::ostream* os) { *os << c.label; }

class CreateOutcomeTest : public PasswordTest, public ::testing::WithParamInterface<std::tuple<Target, CreateCase>> {};

// The store, the flag and the events must be untouched in every row, including those that return
// EFI_SUCCESS, so the status alone does not tell whether a password was created.
TEST_P(CreateOutcomeTest, NothingIsCreatedUnlessBothEntriesAgreeAndThePolicyHolds) {
  const auto& [target, c] = GetParam();
  for (std::size_t i = 0; i < c.typed.size(); ++i) {
    sim::TextEntryAnswer answer;
    answer.text = c.typed[i];
    if (i < c.statuses.size()) answer.status = c.statuses[i];
    popups().answers.push_back(answer);
  }
  EXPECT_EQ(Run(target.create, target.createQuestion), c.expected);
  EXPECT_FALSE(service().HasPassword(target.name));
  EXPECT_EQ(PasswordChangedFlag, 0);
  EXPECT_TRUE(events().Events().empty());
  EXPECT_EQ(popups().TextEntries().size(), c.entries);
  if (c.message) {
    // ASSERT guards the index below: with no message shown, element 0 would not exist.
    ASSERT_EQ(dialogs->Messages().size(), 1u);
    const ShownMessage& shown = dialogs->Messages()[0];
    EXPECT_EQ(shown.title, target.createTitle);
    EXPECT_EQ(shown.lines, Texts{*c.message});
    EXPECT_EQ(shown.buttons, Texts{u"OK"});
    EXPECT_EQ(shown.buttonValues, std::vector<std::uint64_t>{0});
    EXPECT_EQ(shown.flagA, 0);
    EXPECT_EQ(shown.flagB, 0);
  } else {
    EXPECT_TRUE(dialogs->Messages().empty());
  }
  EXPECT_EQ(popups().MessageBoxes().size(), c.policyBox ? 1u : 0u);
  // Null and empty entries are left out because they hold no text to search for.
  for (const auto& text : c.typed)
    if (text && !text->empty()) ExpectNowhereInClear(*text);
}

// Two targets times eight rows give 16 tests. Entry mistakes are told to the user and end in
// EFI_SUCCESS, while a cancel, a dialog error or a policy refusal returns its own status. An empty
// confirmation after "Secret12" yields the must-contain message, not the mismatch one, so
// emptiness is judged before the comparison. The policy row types the same text twice, so only the
// policy can refuse it. Labels become part of the test names and may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreateOutcomeTest,
    ::testing::Combine(
        ::testing::Values(kAdmin, kPowerOn),
        ::testing::Values(
            CreateCase{"two_null_entries", {std::nullopt, std::nullopt}, {}, EFI_SUCCESS, kMustContain, 2, false},
            CreateCase{"two_empty_texts", {u"", u""}, {}, EFI_SUCCESS, kMustContain, 2, false},
            CreateCase{"second_null", {u"Secret12", std::nullopt}, {}, EFI_SUCCESS, kMustContain, 2, false},
            CreateCase{"different", {u"Secret12", u"Secret13"}, {}, EFI_SUCCESS, kNotTheSame, 2, false},
            CreateCase{"policy_refusal", {u"Xq9wz", u"Xq9wz"}, {}, EFI_SECURITY_VIOLATION, std::nullopt, 2, true},
            CreateCase{"cancel_first", {std::nullopt}, {EFI_ABORTED}, EFI_ABORTED, std::nullopt, 1, false},
            CreateCase{"cancel_second",
                       {u"Secret12", std::nullopt},
                       {EFI_SUCCESS, EFI_ABORTED},
                       EFI_ABORTED,
                       std::nullopt,
                       2,
                       false},
            CreateCase{"entry_error", {std::nullopt}, {EFI_DEVICE_ERROR}, EFI_DEVICE_ERROR, std::nullopt, 1, false})),
    [](const auto& info) { return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).label; });

// The refusal must come before the first text dialog, with one box that explains it.
TEST_P(PasswordActionsTest, ARemovedJumperStopsCreationWhenThePolicyHonoursIt) {
  siblings().SetClearPasswordJumperRemoved(true);
  EXPECT_EQ(Create(), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(popups().TextEntries().empty());
  ASSERT_EQ(dialogs->Messages().size(), 1u);
  const ShownMessage& shown = dialogs->Messages()[0];
  EXPECT_EQ(shown.title, u"Clear Password Jumper Error");
  EXPECT_EQ(shown.lines,
            (Texts{u"  Clear Password Jumper has been removed.", u"     Replace jumper to set a password.", u""}));
  EXPECT_EQ(shown.buttons, Texts{u"Confirm"});
  const auto& messages = siblings().mm->Messages();
  ASSERT_FALSE(messages.empty());
  // Looks at the last message only, so earlier traffic on the same channel does not matter.
  EXPECT_EQ(messages.back().payloadIn, (Bytes{1, 0})) << "selector 1, answer 0";

  // The browser's uncommitted copy decides: "Ignore" lets the creation run.
  dialogs->Clear();
  // The jumper is still removed here; the option is the only thing that changed, so it alone turns
  // the refusal into a creation.
  SetBrowserSecurityOption(11, 0);
  Type({u"Secret12", u"Secret12"});
  EXPECT_EQ(Create(), EFI_SUCCESS);
  EXPECT_TRUE(dialogs->Messages().empty());
  EXPECT_TRUE(service().HasPassword(t().name));
}

// The counterpart of the removed jumper: the option asks for the check, but the jumper is in place
// and creation goes on without a box.
TEST_P(PasswordActionsTest, AJumperInPlaceNeedsNoPolicy) {
  SetBrowserSecurityOption(11, 1);
  Type({u"Secret12", u"Secret12"});
  EXPECT_EQ(Create(), EFI_SUCCESS);
  EXPECT_TRUE(dialogs->Messages().empty());
}

// The old text is verified before the new one is asked for, and the whole dialogue runs under the
// change title.
TEST_P(PasswordActionsTest, ChangeAsksForTheOldPasswordThenTheNewOneTwice) {
  Preset(u"Secret12");
  Type({u"Secret12", u"Newpass99", u"Newpass99"});
  EXPECT_EQ(Change(), EFI_SUCCESS);
  EXPECT_TRUE(service().Matches(t().name, u"Newpass99"));
  EXPECT_EQ(PasswordChangedFlag, 1);
  EXPECT_TRUE(events().Events().empty()) << "a change sends no event";
  EXPECT_EQ(Prompts(), (Texts{kOld, kNew, kConfirm}));
  for (const auto& entry : popups().TextEntries()) EXPECT_EQ(entry.title, t().changeTitle);
  EXPECT_TRUE(dialogs->Messages().empty());
  // verify got the old text's size in bytes, terminator excluded
  bool verified = false;
  for (const auto& call : service().Calls()) {
    if (call.member != 3) continue;
    verified = true;
    // "Secret12" has 8 characters of 2 bytes each, so 16; with the terminator it would be 18.
    EXPECT_EQ(call.size, 16u);
    EXPECT_EQ(call.value, 1u);
    EXPECT_EQ(call.value2, 0u);
    EXPECT_TRUE(call.result);
  }
  // Without this the loop above would pass even if verify had never been called.
  EXPECT_TRUE(verified);
  ExpectNowhereInClear(u"Secret12");
  ExpectNowhereInClear(u"Newpass99");
}

// The entries are one null and one empty text on purpose: both count as empty. Two empty entries
// mean removal here, whereas in a creation the same input brings the must-contain message.
TEST_P(PasswordActionsTest, TwoEmptyNewEntriesClearThePassword) {
  Preset(u"Secret12");
  Type({u"Secret12", std::nullopt, u""});
  EXPECT_EQ(Change(), EFI_SUCCESS);
  EXPECT_FALSE(service().HasPassword(t().name));
  EXPECT_EQ(PasswordChangedFlag, 1);
  ASSERT_EQ(events().Events().size(), 1u);
  EXPECT_EQ(events().Events()[0].name, t().name);
  // 0 marks a removal; a plain change sends no event at all.
  EXPECT_EQ(events().Events()[0].flag, 0);
  EXPECT_TRUE(dialogs->Messages().empty());
  EXPECT_TRUE(popups().MessageBoxes().empty());
}

// The text differs from the stored one in its last character only. The mistake is reported in a
// box, so the action itself still ends with EFI_SUCCESS.
TEST_P(PasswordActionsTest, AWrongOldPasswordEndsBeforeAnyNewPrompt) {
  Preset(u"Secret12");
  Type({u"Secret13"});
  EXPECT_EQ(Change(), EFI_SUCCESS);
  EXPECT_EQ(Prompts(), Texts{kOld});
  EXPECT_EQ(MessageTexts(), Texts{kInvalid});
  EXPECT_EQ(dialogs->Messages()[0].title, t().changeTitle);
  EXPECT_TRUE(service().Matches(t().name, u"Secret12"));
  EXPECT_EQ(PasswordChangedFlag, 0);
}

// The old password is asked for all the same, and the answer is the one given for a wrong
// password, so the user sees no difference between the two cases.
TEST_P(PasswordActionsTest, ChangingAPasswordThatDoesNotExistSaysInvalidPassword) {
  Type({u"anything"});
  EXPECT_EQ(Change(), EFI_SUCCESS);
  EXPECT_EQ(MessageTexts(), Texts{kInvalid});
  EXPECT_EQ(Prompts(), Texts{kOld});
}

// One row of the change table. It needs no dialog count because every queued entry must be used:
// the test compares the dialogs opened with the size of typed.
struct ChangeCase {
  const char* label;
  std::vector<std::optional<std::u16string>> typed;
  std::vector<EFI_STATUS> statuses;
  EFI_STATUS expected;
  std::optional<std::u16string> message;
  bool policyBox;
};
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.label; }

class ChangeOutcomeTest : public PasswordTest, public ::testing::WithParamInterface<std::tuple<Target, ChangeCase>> {};

// The stored password is "Secret12", which each row types first unless it cancels the old prompt,
// so the outcome depends on the later entries. Afterwards the old password must still match.
TEST_P(ChangeOutcomeTest, ThePasswordStaysUnlessTheNewEntriesAgreeAndThePolicyHolds) {
  const auto& [target, c] = GetParam();
  ASSERT_EQ(service().SetPassword(target.name, u"Secret12"), EFI_SUCCESS);
  for (std::size_t i = 0; i < c.typed.size(); ++i) {
    sim::TextEntryAnswer answer;
    answer.text = c.typed[i];
    if (i < c.statuses.size()) answer.status = c.statuses[i];
    popups().answers.push_back(answer);
  }
  EXPECT_EQ(Run(target.change, target.changeQuestion), c.expected);
  EXPECT_TRUE(service().Matches(target.name, u"Secret12"));
  EXPECT_EQ(PasswordChangedFlag, 0);
  EXPECT_TRUE(events().Events().empty());
  EXPECT_EQ(popups().TextEntries().size(), c.typed.size());
  if (c.message) {
    EXPECT_EQ(MessageTexts(), Texts{*c.message});
  } else {
    EXPECT_TRUE(dialogs->Messages().empty());
  }
  // A policy refusal shows its box through the popup service, so it is counted apart from the
  // one-line messages.
  EXPECT_EQ(popups().MessageBoxes().size(), c.policyBox ? 1u : 0u);
  for (const auto& text : c.typed)
    if (text && !text->empty()) ExpectNowhereInClear(*text);
}

// Two targets times seven rows give 14 tests. A single empty entry is a plain mismatch here,
// whichever of the two it is; only two empty entries have a meaning of their own, and those are
// tested separately. The cancel rows stop at each of the three prompts in turn and expect
// EFI_ABORTED every time.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeOutcomeTest,
    ::testing::Combine(
        ::testing::Values(kAdmin, kPowerOn),
        ::testing::Values(
            ChangeCase{"different", {u"Secret12", u"Newpass99", u"Newpass98"}, {}, EFI_SUCCESS, kNotTheSame, false},
            ChangeCase{"only_confirmation_empty",
                       {u"Secret12", u"Newpass99", std::nullopt},
                       {},
                       EFI_SUCCESS,
                       kNotTheSame,
                       false},
            ChangeCase{"only_new_empty", {u"Secret12", u"", u"Newpass99"}, {}, EFI_SUCCESS, kNotTheSame, false},
            ChangeCase{"policy_refusal",
                       {u"Secret12", u"has space", u"has space"},
                       {},
                       EFI_SECURITY_VIOLATION,
                       std::nullopt,
                       true},
            ChangeCase{"cancel_old", {std::nullopt}, {EFI_ABORTED}, EFI_ABORTED, std::nullopt, false},
            ChangeCase{"cancel_new",
                       {u"Secret12", std::nullopt},
                       {EFI_SUCCESS, EFI_ABORTED},
                       EFI_ABORTED,
                       std::nullopt,
                       false},
            ChangeCase{"cancel_confirmation",
                       {u"Secret12", u"Newpass99", std::nullopt},
                       {EFI_SUCCESS, EFI_SUCCESS, EFI_ABORTED},
                       EFI_ABORTED,
                       std::nullopt,
                       false})),
    [](const auto& info) { return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).label; });

// failMember pairs a service function with the status it is made to return, using the numbers of
// the call log: 1 is change, 2 is clear, 7 is find. Each step assigns a whole new list, so the
// fault of the step before is gone. The steps share one stored password and build on each other,
// so their order matters.
TEST_P(PasswordActionsTest, TheServicesAnswersDecideWhatTheUserIsTold) {
  Preset(u"Secret12");
  // The service itself refuses the old password when changing.
  service().failMember = {{1, EFI_ACCESS_DENIED}};
  Type({u"Secret12", u"Newpass99", u"Newpass99"});
  EXPECT_EQ(Change(), EFI_ACCESS_DENIED);
  EXPECT_EQ(MessageTexts(), Texts{kInvalid});
  // A denied change leaves the flag alone, unlike the device error below, which raises it although
  // the call failed.
  EXPECT_EQ(PasswordChangedFlag, 0);

  // Any other answer of change marks the change for the next store.
  dialogs->Clear();
  service().failMember = {{1, EFI_DEVICE_ERROR}};
  Type({u"Secret12", u"Newpass99", u"Newpass99"});
  EXPECT_EQ(Change(), EFI_DEVICE_ERROR);
  EXPECT_TRUE(dialogs->Messages().empty());
  EXPECT_EQ(PasswordChangedFlag, 1);

  // A failing find ends a change with its status, silently.
  PasswordChangedFlag = 0;
  service().failMember = {{7, EFI_DEVICE_ERROR}};
  Type({u"Secret12"});
  EXPECT_EQ(Change(), EFI_DEVICE_ERROR);
  EXPECT_TRUE(dialogs->Messages().empty());

  // A failing find ends a creation as if the password existed.
  EXPECT_EQ(Create(), EFI_ALREADY_STARTED);

  // A clear that the service refuses changes nothing and says nothing.
  service().failMember = {{2, EFI_DEVICE_ERROR}};
  Type({u"Secret12", std::nullopt, std::nullopt});
  // The refusal does not reach the caller: the status is EFI_SUCCESS, and only the stored password
  // shows that nothing was cleared.
  EXPECT_EQ(Change(), EFI_SUCCESS);
  EXPECT_TRUE(service().HasPassword(t().name));
  // Still 0 since the reset above, so neither the failing find nor the refused clear has raised
  // it.
  EXPECT_EQ(PasswordChangedFlag, 0);
  EXPECT_TRUE(events().Events().empty());
}

// The first two calls show that a service that is not ready is reported as EFI_WRITE_PROTECTED,
// not with its own status.
TEST_P(PasswordActionsTest, NoReadinessOrNoServiceEndsBeforeAnyDialog) {
  service().readiness = EFI_NOT_READY;
  EXPECT_EQ(Create(), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Change(), EFI_WRITE_PROTECTED);
  service().readiness = EFI_ALREADY_STARTED;
  Type({u"Secret12", u"Secret12"});
  EXPECT_EQ(Create(), EFI_SUCCESS) << "already started means ready";

  // The popup service goes first, while the password service still answers, so each missing
  // service is seen on its own. Change is used here because the password created above now exists
  // and would end another creation early.
  ASSERT_EQ(siblings().popups->Uninstall(), EFI_SUCCESS);
  EXPECT_EQ(Change(), EFI_NOT_FOUND);
  ASSERT_EQ(siblings().passwords->Uninstall(), EFI_SUCCESS);
  EXPECT_EQ(Create(), EFI_NOT_FOUND);
  // Both dialogs belong to the one creation that succeeded, so none of the refused calls opened
  // any.
  EXPECT_EQ(popups().TextEntries().size(), 2u);
}

// The event is only a notice: when nobody can take it, the password is stored and the status stays
// EFI_SUCCESS.
TEST_P(PasswordActionsTest, WithoutThePasswordEventServiceACreationStillSucceeds) {
  ASSERT_EQ(siblings().passwordEvents->Uninstall(), EFI_SUCCESS);
  Type({u"Secret12", u"Secret12"});
  EXPECT_EQ(Create(), EFI_SUCCESS);
  EXPECT_TRUE(service().HasPassword(t().name));
}

TEST_P(PasswordActionsTest, OnlyTheUsersChoiceRunsTheAction) {
  Preset(u"Secret12");
  // Drops what the setup may have sent, so the last check sees only messages caused by the
  // actions.
  siblings().mm->ClearMessages();
  for (EFI_BROWSER_ACTION action :
       {EFI_BROWSER_ACTION_CHANGING, EFI_BROWSER_ACTION_RETRIEVE, EFI_BROWSER_ACTION_FORM_OPEN,
        EFI_BROWSER_ACTION_FORM_CLOSE, EFI_BROWSER_ACTION_SUBMITTED, EFI_BROWSER_ACTION_DEFAULT_STANDARD,
        EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING}) {
    // Adds the action's number to a failure, which would otherwise not show which pass of the loop
    // it came from.
    SCOPED_TRACE(action);
    EXPECT_EQ(Run(t().create, t().createQuestion, action), EFI_UNSUPPORTED);
    EXPECT_EQ(Run(t().change, t().changeQuestion, action), EFI_UNSUPPORTED);
  }
  EXPECT_TRUE(popups().TextEntries().empty());
  // Not even the readiness call may appear, so the action has to be judged before the service is
  // touched.
  EXPECT_TRUE(service().Calls().empty());
  EXPECT_TRUE(siblings().mm->Messages().empty()) << "no jumper query";
}

TEST_P(PasswordActionsTest, AMissingRecordOrAnotherQuestionIsRefused) {
  EXPECT_EQ(t().create(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(t().change(nullptr), EFI_INVALID_PARAMETER);
  // Each handler gets the other's id, which is a valid question but not its own.
  EXPECT_EQ(Run(t().create, t().changeQuestion), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Run(t().change, t().createQuestion), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Run(t().create, 0x1007), EFI_INVALID_PARAMETER);
  // The right question with the wrong action gives EFI_UNSUPPORTED, which keeps the two kinds of
  // refusal apart.
  EXPECT_EQ(Run(t().create, t().createQuestion, EFI_BROWSER_ACTION_RETRIEVE), EFI_UNSUPPORTED);
  EXPECT_TRUE(popups().TextEntries().empty());
  EXPECT_TRUE(service().Calls().empty());
}

// Runs every TEST_P of this fixture twice, once per target, with the label as the suffix of the
// test name.
INSTANTIATE_TEST_SUITE_P(Passwords, PasswordActionsTest, ::testing::Values(kAdmin, kPowerOn),
                         [](const auto& info) { return std::string(info.param.label); });

// A name other than the two gets the empty title and no first prompt.
TEST_F(PasswordTest, AnUnknownNameGetsTheEmptyTitleAndNoFirstPrompt) {
  Type({u"Secret12", u"Secret12"});
  // CreatePassword is called directly because the actions are bound to the two known names. Both
  // dialogs still run; the refusal comes from the service afterwards.
  EXPECT_EQ(CreatePassword(u"UserPW"), EFI_INVALID_PARAMETER) << "the service knows no such password";
  const auto& entries = popups().TextEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].title, u"");
  EXPECT_EQ(entries[0].prompts, Texts{u""}) << "a null prompt";
  // The confirmation prompt does not depend on the name, so it is shown as usual.
  EXPECT_EQ(entries[1].prompts, Texts{kConfirm});
}

// The browser's copy of KX_SecurityOptions is what the jumper check reads:
// without a browser session there is none.
TEST_F(PasswordTest, WithoutTheBrowsersCopyTheJumperCheckRefuses) {
  browser().Close();
  // A removed jumper gives the same status but shows a box; here the check ends silently because
  // there is no setting to judge by.
  EXPECT_EQ(CheckClearPasswordJumper(), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(dialogs->Messages().empty());
  // The action passes the status of the check on and stops before its first prompt.
  EXPECT_EQ(Run(CreateAdminPasswordAction, 0x2027), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(popups().TextEntries().empty());
}

}  // namespace
}  // namespace pwtest
