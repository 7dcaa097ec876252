// The password items end to end: selected in the simulated browser's
// Security form, dispatched through Callback and the callback registry to
// the password actions, answered by the reference services.
#include <gtest/gtest.h>

#include "PasswordTestSupport.h"
#include "config/ConfigAccess.h"

namespace pwtest {
namespace {

using Texts = std::vector<std::u16string>;

// The test compares this text and the two below whole with what MessageTexts() returns, so their
// spacing counts too, such as the two spaces after the first full stop in kMustContain.
constexpr char16_t kInvalid[] = u"Invalid Password";
constexpr char16_t kNotTheSame[] = u"Passwords are not the same, Please try again";
constexpr char16_t kMustContain[] = u"Passwords must contain characters.  Please try again.";

// One dialogue: the state before it, the answers fed to the text boxes and the outcome expected.
// The rows of the suite fill the fields by position, so a field inserted in the middle shifts the
// values after it in every row.
struct DispatchCase {
  const char* label;
  // 0x2027 is the create item and 0x2015 the change item of the administrator password. The form
  // offers the first only without a password and the second only with one, so the 0x2027 rows have
  // no preset and the 0x2015 rows have one.
  EFI_QUESTION_ID question;
  std::optional<std::u16string> preset;  // the administrator password before
  // One answer per text box, where nullopt is an answer without text. The length is also the
  // number of boxes the action must open: change_wrong_old holds a single entry because a wrong
  // old password ends the dialogue before a new one is asked for.
  std::vector<std::optional<std::u16string>> typed;
  std::vector<EFI_STATUS> statuses;  // per entry; missing: EFI_SUCCESS
  // Matters to the create action only: with the jumper removed it opens no text box and answers
  // EFI_INVALID_PARAMETER, while the change action runs through as usual.
  bool jumperRemoved;
  // EFI_SUCCESS does not mean that the password changed. A wrong old password, a mismatch and a
  // create with nothing typed all answer EFI_SUCCESS after a message; a cancelled box gives
  // EFI_ABORTED and a policy refusal EFI_SECURITY_VIOLATION.
  EFI_STATUS changedStatus;             // what the action answered to CHANGED
  std::optional<std::u16string> after;  // the administrator password after (nullopt: none)
  // The message text expected; nullopt leaves the messages unchecked rather than requiring that
  // there be none.
  std::optional<std::u16string> message;
  bool policyBox;
  // Creating a password sends 1 and clearing it sends 0. Replacing one password by another sends
  // nothing, so the change rows leave this empty although the password is a new one afterwards.
  std::vector<std::uint8_t> events;  // flags sent to the password-event service
};

class PasswordDispatchTest : public PasswordTest, public ::testing::WithParamInterface<DispatchCase> {
 protected:
  // The setup run lets settings be edited; the browser reads the flags
  // again when the form set opens.
  void Reopen() {
    // The form set has to be closed before the variable is edited, since an open one would keep
    // working with the flags it read earlier.
    browser().Close();
    auto flags = machine().Variables().Find(u"SetupMiscMemFlags", sim::kSetupVariableGuid);
    ASSERT_TRUE(flags.has_value());
    // Only byte 0 is set. The other bytes go back as they were found, with the same attributes,
    // because they tell the form whether to offer the create or the change item.
    flags->data[0] = 1;
    ASSERT_EQ(machine().Variables().Put(flags->name, flags->guid, flags->attributes, flags->data), EFI_SUCCESS);
    Open({e2e::kSecurityRow});
    // Done after the form is open, because the test compares the numbers of text and message boxes
    // as totals, not as differences from an earlier count.
    dialogs->Clear();
  }
};

// Runs one row in a fixed order: password and jumper first, then the form is opened again, then
// the answers are queued, then the item is selected. The checks afterwards cover the callbacks,
// the stored password, the changed mark, the events, the pop-ups and the wiping of the typed
// texts.
TEST_P(PasswordDispatchTest, SelectingTheItemRunsTheDialogue) {
  const DispatchCase& c = GetParam();
  if (c.preset) {
    // The preset goes straight to the service and not through the create action. It must leave
    // neither the changed mark nor an event behind, as both are compared below with what the
    // selected action alone should cause.
    ASSERT_EQ(service().SetPassword(u"AdminPW", *c.preset), EFI_SUCCESS);
  }
  siblings().SetClearPasswordJumperRemoved(c.jumperRemoved);
  // Comes after the password is set, because the flags read at opening decide which item can be
  // selected.
  Reopen();
  for (std::size_t i = 0; i < c.typed.size(); ++i) {
    sim::TextEntryAnswer answer;
    answer.text = c.typed[i];
    // Entries past the end of statuses keep the answer's default status. In create_cancel_second,
    // entry 0 is "Secret12" with EFI_SUCCESS and entry 1 has no text and EFI_ABORTED; in create,
    // both entries keep the default.
    if (i < c.statuses.size()) answer.status = c.statuses[i];
    popups().answers.push_back(answer);
  }
  // Fetched only now, since Reopen() closed the session that was open before.
  sim::BrowserSession& session = *browser().Session();
  // The log may already hold callbacks made while the form was opened, so its size is noted and
  // only the records past it are examined.
  const std::size_t callbacksBefore = session.Log().callbacks.size();
  // Selecting succeeds even where the action fails: in the cancel rows Select() still returns
  // EFI_SUCCESS and EFI_ABORTED appears only in the callback record.
  ASSERT_EQ(session.Select(0, c.question), EFI_SUCCESS) << session.LastError();

  // CHANGING does nothing; CHANGED runs the action once.
  std::vector<sim::CallbackRecord> calls(session.Log().callbacks.begin() + callbacksBefore,
                                         session.Log().callbacks.end());
  // An ASSERT, because the lines below index both records.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].action, EFI_BROWSER_ACTION_CHANGING);
  // EFI_UNSUPPORTED for CHANGING does not stop the selection; the browser still goes on to
  // CHANGED.
  EXPECT_EQ(calls[0].status, EFI_UNSUPPORTED);
  EXPECT_EQ(calls[1].action, EFI_BROWSER_ACTION_CHANGED);
  EXPECT_EQ(calls[1].status, c.changedStatus);
  // Shows that the dialogue stopped where it should: create_cancel_first opens one box and never
  // asks for the confirmation.
  EXPECT_EQ(popups().TextEntries().size(), c.typed.size());

  if (c.after) {
    // After a refusal, a mismatch or a cancelled change this is the old password, so the check
    // also proves that a dialogue that was not completed left it in force.
    EXPECT_TRUE(service().Matches(u"AdminPW", *c.after));
  } else {
    EXPECT_FALSE(service().HasPassword(u"AdminPW"));
  }
  // The condition groups as (no events and same password) ? 0 : 1. For change there are no events,
  // but "Newpass99" differs from "Secret12", so the mark is 1. For change_wrong_old there are no
  // events and "Secret12" stays, so it is 0. For create_nothing_typed both passwords are nullopt,
  // which compare equal, so it is 0 as well.
  EXPECT_EQ(PasswordChangedFlag, c.events.empty() && c.after == c.preset ? 0 : 1);
  std::vector<std::uint8_t> flags;
  for (const auto& event : events().Events()) flags.push_back(event.flag);
  // Compares number, order and values at once, so an extra event fails the test as much as a
  // missing one.
  EXPECT_EQ(flags, c.events);
  if (c.message) {
    EXPECT_EQ(MessageTexts(), Texts{*c.message});
  }
  // Checked for every row, so a policy box that appears after a plain mismatch or a cancelled
  // entry is caught too.
  EXPECT_EQ(popups().MessageBoxes().size(), c.policyBox ? 1u : 0u);
  for (const auto& text : c.typed) {
    // Applies to refused, mistaken and cancelled dialogues as well as successful ones. Entries
    // without text are skipped, as there is nothing to search for.
    if (text && !text->empty()) ExpectNowhereInClear(*text);
  }
}

// The 0x2027 rows come first, then the 0x2015 rows. In the policy refusal rows "Xq9wz" has five
// characters against a stored minimum of eight, and it is typed the same twice so that the policy
// and not a mismatch ends the dialogue. Each label becomes part of a test name, so it must be
// unique and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Dialogues, PasswordDispatchTest,
                         ::testing::Values(DispatchCase{"create",
                                                        0x2027,
                                                        std::nullopt,
                                                        {u"Secret12", u"Secret12"},
                                                        {},
                                                        false,
                                                        EFI_SUCCESS,
                                                        u"Secret12",
                                                        std::nullopt,
                                                        false,
                                                        {1}},
                                           DispatchCase{"create_nothing_typed",
                                                        0x2027,
                                                        std::nullopt,
                                                        {std::nullopt, std::nullopt},
                                                        {},
                                                        false,
                                                        EFI_SUCCESS,
                                                        std::nullopt,
                                                        kMustContain,
                                                        false,
                                                        {}},
                                           DispatchCase{"create_policy_refusal",
                                                        0x2027,
                                                        std::nullopt,
                                                        {u"Xq9wz", u"Xq9wz"},
                                                        {},
                                                        false,
                                                        EFI_SECURITY_VIOLATION,
                                                        std::nullopt,
                                                        std::nullopt,
                                                        true,
                                                        {}},
                                           DispatchCase{"create_cancel_first",
                                                        0x2027,
                                                        std::nullopt,
                                                        {std::nullopt},
                                                        {EFI_ABORTED},
                                                        false,
                                                        EFI_ABORTED,
                                                        std::nullopt,
                                                        std::nullopt,
                                                        false,
                                                        {}},
                                           DispatchCase{"create_cancel_second",
                                                        0x2027,
                                                        std::nullopt,
                                                        {u"Secret12", std::nullopt},
                                                        {EFI_SUCCESS, EFI_ABORTED},
                                                        false,
                                                        EFI_ABORTED,
                                                        std::nullopt,
                                                        std::nullopt,
                                                        false,
                                                        {}},
                                           DispatchCase{"create_jumper_removed",
                                                        0x2027,
                                                        std::nullopt,
                                                        {},
                                                        {},
                                                        true,
                                                        EFI_INVALID_PARAMETER,
                                                        std::nullopt,
                                                        u"  Clear Password Jumper has been removed.",
                                                        false,
                                                        {}},
                                           DispatchCase{"change",
                                                        0x2015,
                                                        u"Secret12",
                                                        {u"Secret12", u"Newpass99", u"Newpass99"},
                                                        {},
                                                        false,
                                                        EFI_SUCCESS,
                                                        u"Newpass99",
                                                        std::nullopt,
                                                        false,
                                                        {}},
                                           DispatchCase{"change_jumper_removed_does_not_matter",
                                                        0x2015,
                                                        u"Secret12",
                                                        {u"Secret12", u"Newpass99", u"Newpass99"},
                                                        {},
                                                        true,
                                                        EFI_SUCCESS,
                                                        u"Newpass99",
                                                        std::nullopt,
                                                        false,
                                                        {}},
                                           DispatchCase{"clear_by_two_empty_entries",
                                                        0x2015,
                                                        u"Secret12",
                                                        {u"Secret12", std::nullopt, std::nullopt},
                                                        {},
                                                        false,
                                                        EFI_SUCCESS,
                                                        std::nullopt,
                                                        std::nullopt,
                                                        false,
                                                        {0}},
                                           DispatchCase{"change_wrong_old",
                                                        0x2015,
                                                        u"Secret12",
                                                        {u"Secret21"},
                                                        {},
                                                        false,
                                                        EFI_SUCCESS,
                                                        u"Secret12",
                                                        kInvalid,
                                                        false,
                                                        {}},
                                           DispatchCase{"change_mismatch",
                                                        0x2015,
                                                        u"Secret12",
                                                        {u"Secret12", u"Newpass99", u"Newpass98"},
                                                        {},
                                                        false,
                                                        EFI_SUCCESS,
                                                        u"Secret12",
                                                        kNotTheSame,
                                                        false,
                                                        {}},
                                           DispatchCase{"change_policy_refusal",
                                                        0x2015,
                                                        u"Secret12",
                                                        {u"Secret12", u"Xq9wz", u"Xq9wz"},
                                                        {},
                                                        false,
                                                        EFI_SECURITY_VIOLATION,
                                                        u"Secret12",
                                                        std::nullopt,
                                                        true,
                                                        {}},
                                           DispatchCase{"change_cancel_old",
                                                        0x2015,
                                                        u"Secret12",
                                                        {std::nullopt},
                                                        {EFI_ABORTED},
                                                        false,
                                                        EFI_ABORTED,
                                                        u"Secret12",
                                                        std::nullopt,
                                                        false,
                                                        {}},
                                           DispatchCase{"change_cancel_new",
                                                        0x2015,
                                                        u"Secret12",
                                                        {u"Secret12", std::nullopt},
                                                        {EFI_SUCCESS, EFI_ABORTED},
                                                        false,
                                                        EFI_ABORTED,
                                                        u"Secret12",
                                                        std::nullopt,
                                                        false,
                                                        {}},
                                           DispatchCase{"change_cancel_confirmation",
                                                        0x2015,
                                                        u"Secret12",
                                                        {u"Secret12", u"Newpass99", std::nullopt},
                                                        {EFI_SUCCESS, EFI_SUCCESS, EFI_ABORTED},
                                                        false,
                                                        EFI_ABORTED,
                                                        u"Secret12",
                                                        std::nullopt,
                                                        false,
                                                        {}}),
                         [](const auto& info) { return std::string(info.param.label); });

// Opening the form and loading defaults call every password item's
// callback; none of them starts a dialogue.
TEST_F(PasswordTest, OpeningTheFormAndLoadingDefaultsRunNoPasswordDialogue) {
  // This session ends with the Close() below, so the callbacks are read afterwards through
  // browser() and not through this reference.
  sim::BrowserSession& session = *browser().Session();
  ASSERT_EQ(session.LoadDefaults(), EFI_SUCCESS) << session.LastError();
  browser().Close();
  Open({e2e::kSecurityRow});
  std::size_t passwordCallbacks = 0;
  for (const auto& call : browser().Log().callbacks) {
    // The create and change items of both passwords: 0x2027 and 0x2015 for the administrator,
    // 0x2028 and 0x2014 for power-on.
    if (call.questionId == 0x2027 || call.questionId == 0x2028 || call.questionId == 0x2015 ||
        call.questionId == 0x2014) {
      ++passwordCallbacks;
      EXPECT_EQ(call.status, EFI_UNSUPPORTED) << std::hex << call.questionId << " action " << call.action;
    }
  }
  // Without this the loop could match no item at all and the test would pass without having
  // checked anything.
  EXPECT_GT(passwordCallbacks, 0u);
  EXPECT_TRUE(popups().TextEntries().empty());
  // The service must not even be asked: a callback that only looked a password up would fail here.
  EXPECT_TRUE(service().Calls().empty());
}

}  // namespace
}  // namespace pwtest
