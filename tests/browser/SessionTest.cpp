// Sessions: loading the varstores, question values, changes and their
// callbacks, selections and action requests, submit, discard, defaults,
// and the date and time questions over the real-time clock.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "BrowserTestSupport.h"

namespace browser_test {
namespace {

// Runs a browser session against a simulated driver and checks both ends of the exchange. Tests
// open a form set, act on the session through Change, Select, Submit, Discard or LoadDefaults,
// then compare the session's varstore copies with the callbacks, extract requests and route
// strings the driver recorded. The driver's call list covers the whole life of the session, so a
// test notes its size after opening and looks only at what CallsSince returns from there. Callback
// handlers are likewise installed after opening, so they answer just the step under test.
// Parameterized suites derive from this fixture and feed it tables of cases.
class SessionTest : public BasicSessionTest {
 protected:
  // Gives the routing header that starts a request or a configuration string for one varstore
  // under kVarGuid. It reads the device path through `driver`, so the driver must have been added
  // before this is called.
  std::string Hdr(const char16_t* name) const { return A(sim::MakeConfigHdr(kVarGuid, name, driver->DevicePath())); }
  // The driver calls made after `from`.
  std::vector<DriverCall> CallsSince(std::size_t from) const {
    // Copies the records out, so the result stays valid when later callbacks make the list grow.
    // `from` must be an earlier size of the same list; equal to the present size it gives an empty
    // result.
    return {driver->calls.begin() + static_cast<std::ptrdiff_t>(from), driver->calls.end()};
  }
};

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

TEST_F(SessionTest, LoadsEveryDeclaredVarStoreWithOneWholeRequest) {
  // The widths in the requests are the full varstore sizes, 0x10, 8 and 4 bytes, so one request
  // per varstore fetches bytes that no question uses as well.
  sim::BrowserSession& session = OpenBasic();
  EXPECT_EQ(driver->extractRequests, (std::vector<std::string>{Hdr(u"Setup") + "&OFFSET=0000&WIDTH=0010",
                                                               Hdr(u"Other") + "&OFFSET=0000&WIDTH=0008",
                                                               Hdr(u"Spare") + "&OFFSET=0000&WIDTH=0004"}));
  ASSERT_EQ(session.Copies().size(), 3u);
  const sim::VarStoreCopy* setup = session.FindCopy(kVarGuid, "Setup");
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ(setup->bytes, SetupBytes());
  EXPECT_FALSE(setup->Changed());
  // `bound` tells whether a question stores its value in this varstore. "Spare" is loaded like the
  // others but has no such question, which later decides what Submit sends.
  EXPECT_TRUE(setup->bound);
  const sim::VarStoreCopy* spare = session.FindCopy(kVarGuid, "Spare");
  ASSERT_NE(spare, nullptr);
  EXPECT_EQ(spare->bytes, SpareBytes());
  EXPECT_FALSE(spare->bound);
  // The lookup needs both GUID and name to match; a known name under another GUID finds nothing.
  EXPECT_EQ(session.FindCopy(kOtherGuid, "Setup"), nullptr);
}

TEST_F(SessionTest, FailedLoadOpensWithDefaultsAndTheNextSaveFails) {
  // Builds the driver by hand instead of through OpenBasic, because two varstores have to be
  // absent when the session loads them.
  driver = &AddDriver(BasicFormSet());
  driver->varStores["Other"] = OtherBytes();  // "Setup" and "Spare" are missing
  sim::BrowserSession& session = OpenFirst();

  const sim::VarStoreCopy* setup = session.FindCopy(kVarGuid, "Setup");
  ASSERT_NE(setup, nullptr);
  // A failed load does not stop the form from opening. The copy keeps the status and a message
  // that names the varstore, so the cause can still be shown later.
  EXPECT_TRUE(setup->loadFailed);
  EXPECT_EQ(setup->loadStatus, EFI_NOT_FOUND);
  EXPECT_NE(setup->loadError.find("'Setup'"), std::string::npos) << setup->loadError;
  // Standard defaults over zero bytes: one-of byte 2 = 1, check box byte 3
  // = 1, numeric bytes 4-5 = 0x1234; nothing else has a default.
  EXPECT_EQ(setup->bytes, (Bytes{0, 0, 1, 1, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(NumberOf(session, 0, kMode), 1u);
  // The defaults count as a change against what was loaded, so the copy is pending although no one
  // has edited a question.
  EXPECT_TRUE(setup->Changed());
  // An unbound varstore that failed is not sent back.
  const sim::VarStoreCopy* spare = session.FindCopy(kVarGuid, "Spare");
  ASSERT_NE(spare, nullptr);
  EXPECT_TRUE(spare->loadFailed);
  EXPECT_FALSE(spare->Changed());

  // The save sends both bound varstores; "Setup" fails.
  const sim::SubmitReport report = session.Submit();
  // The overall status carries the failure of "Setup" even though the varstore after it was
  // stored.
  EXPECT_EQ(report.status, EFI_NOT_FOUND);
  ASSERT_EQ(report.varStores.size(), 2u);
  EXPECT_EQ(report.varStores[0].name, "Setup");
  EXPECT_EQ(report.varStores[0].status, EFI_NOT_FOUND);
  EXPECT_NE(report.varStores[0].error.find("RouteConfig of varstore 'Setup'"), std::string::npos)
      << report.varStores[0].error;
  EXPECT_EQ(report.varStores[1].name, "Other");
  EXPECT_EQ(report.varStores[1].status, EFI_SUCCESS);
  // A varstore the driver refused stays pending, so a later Submit would try it again.
  EXPECT_TRUE(setup->Changed());
}

TEST_F(SessionTest, QuestionValuesComeFromTheCopies) {
  sim::BrowserSession& session = OpenBasic();
  EXPECT_EQ(NumberOf(session, 0, kState), 0u);
  EXPECT_EQ(NumberOf(session, 0, kMode), 2u);
  EXPECT_EQ(NumberOf(session, 0, kFeature), 0u);
  // Bytes 4 and 5 of "Setup" hold 34 02, which read as 0x0234.
  EXPECT_EQ(NumberOf(session, 0, kLimit), 0x0234u);  // two bytes, little endian
  EXPECT_EQ(NumberOf(session, 0, kPolicy), 2u);
  EXPECT_EQ(NumberOf(session, 0, kPlain), 1u);
  // An action has no storage behind it, so asking for its value is an error and not a zero.
  auto action = session.Value(0, kSave);
  ASSERT_FALSE(action.ok());
  EXPECT_NE(action.error().message.find("has no value"), std::string::npos) << action.error().message;
}

// ---------------------------------------------------------------------------
// Changing values
// ---------------------------------------------------------------------------

TEST_F(SessionTest, ChangeCallsChangingWithTheNewValueThenChangedAfterTheCopy) {
  sim::BrowserSession& session = OpenBasic();
  std::vector<std::string> seen;  // copy byte 2 as the driver reads it in each callback
  // The handler reads "Setup" back through the browser while the callback is still running. That
  // is the one way to see on which side of the callback the copy is written.
  driver->onCallback = [&](const DriverCall& call, EFI_IFR_TYPE_VALUE*, EFI_BROWSER_ACTION_REQUEST*) {
    if (call.questionId == kMode &&
        (call.action == EFI_BROWSER_ACTION_CHANGING || call.action == EFI_BROWSER_ACTION_CHANGED)) {
      std::u16string body;
      EXPECT_EQ(Retrieve(&body, &kVarGuid, u"Setup"), EFI_SUCCESS);
      seen.push_back(A(body));
    }
    return EFI_SUCCESS;
  };
  const std::size_t before = driver->calls.size();
  ASSERT_EQ(session.Change(0, kMode, std::uint64_t{0}), EFI_SUCCESS) << session.LastError();

  const std::vector<DriverCall> calls = CallsSince(before);
  // Exactly two calls: a third would mean the browser notified the driver again for the same
  // change.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].action, EFI_BROWSER_ACTION_CHANGING);
  EXPECT_EQ(calls[1].action, EFI_BROWSER_ACTION_CHANGED);
  for (const DriverCall& c : calls) {
    EXPECT_EQ(c.questionId, kMode);
    EXPECT_EQ(c.type, EFI_IFR_TYPE_NUM_SIZE_8);
    // Both callbacks carry the new value 0. During CHANGING the driver therefore gets the proposed
    // value in the argument while the copy still holds the old one.
    EXPECT_EQ(c.value.u8, 0);
  }
  // "Setup" printed highest byte first: byte 2 is the sixth pair from the end.
  ASSERT_EQ(seen.size(), 2u);
  // At CHANGING byte 2 still reads 02, the old value of kMode; at CHANGED it reads 00. The rest of
  // the string is the same in both, so the change touched no neighbouring byte.
  EXPECT_EQ(seen[0], "OFFSET=0000&WIDTH=0010&VALUE=ee000000000000010101023400020000");
  EXPECT_EQ(seen[1], "OFFSET=0000&WIDTH=0010&VALUE=ee000000000000010101023400000000");
  EXPECT_EQ(NumberOf(session, 0, kMode), 0u);
  EXPECT_TRUE(session.FindCopy(kVarGuid, "Setup")->Changed());
}

// kPolicy does not carry the callback flag, which makes it the question other tests use when they
// need a pending change without extra driver calls.
TEST_F(SessionTest, ChangeWithoutCallbackFlagCallsNothing) {
  sim::BrowserSession& session = OpenBasic();
  const std::size_t before = driver->calls.size();
  ASSERT_EQ(session.Change(0, kPolicy, std::uint64_t{0}), EFI_SUCCESS) << session.LastError();
  EXPECT_EQ(driver->calls.size(), before);
  EXPECT_EQ(NumberOf(session, 0, kPolicy), 0u);
}

TEST_F(SessionTest, ChangingRefusedByTheDriverKeepsTheValue) {
  sim::BrowserSession& session = OpenBasic();
  // Refuses CHANGING alone and accepts the other actions, so the result can come from nothing but
  // the CHANGING answer.
  driver->onCallback = [](const DriverCall& call, EFI_IFR_TYPE_VALUE*, EFI_BROWSER_ACTION_REQUEST*) {
    return call.action == EFI_BROWSER_ACTION_CHANGING ? EFI_ACCESS_DENIED : EFI_SUCCESS;
  };
  const std::size_t before = driver->calls.size();
  EXPECT_EQ(session.Change(0, kMode, std::uint64_t{0}), EFI_ACCESS_DENIED);
  EXPECT_NE(session.LastError().find("CHANGING"), std::string::npos) << session.LastError();
  // One call and no more: after a refusal CHANGED must not follow, as there was no change to
  // report.
  ASSERT_EQ(CallsSince(before).size(), 1u);
  // The copy is written after CHANGING succeeds, so a refusal needs no rollback: the value is
  // still 2 and the varstore is not pending.
  EXPECT_EQ(NumberOf(session, 0, kMode), 2u);
  EXPECT_FALSE(session.FindCopy(kVarGuid, "Setup")->Changed());
}

TEST_F(SessionTest, ValueLeftByTheDriverAfterChangedIsTaken) {
  sim::BrowserSession& session = OpenBasic();
  driver->onCallback = [](const DriverCall& call, EFI_IFR_TYPE_VALUE* value, EFI_BROWSER_ACTION_REQUEST*) {
    // The driver writes 1 into the value it was handed. The value was 2 and the request was 0, so
    // reading 1 afterwards shows that the driver's write won over both.
    if (call.action == EFI_BROWSER_ACTION_CHANGED) value->u8 = 1;
    return EFI_SUCCESS;
  };
  ASSERT_EQ(session.Change(0, kMode, std::uint64_t{0}), EFI_SUCCESS) << session.LastError();
  EXPECT_EQ(NumberOf(session, 0, kMode), 1u);
}

// One change the session must refuse, with the state of the form that makes it refusable.
struct BadChange {
  const char* name;
  // With 0 neither condition holds, 1 grays out kGreyable and 2 suppresses kHideable.
  std::uint8_t state;  // "Setup" byte 0, the helper the conditions test
  EFI_QUESTION_ID question;
  sim::QuestionValue value;
  // Three kinds of refusal: EFI_INVALID_PARAMETER for a value that does not fit the question,
  // EFI_NOT_FOUND for a question that is not there, EFI_ACCESS_DENIED for one the user could not
  // reach.
  EFI_STATUS status;
  const char* reason;  // part of LastError()
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const BadChange& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from the GoogleTest test class, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in that base a second time.
class BadChangeTest : public SessionTest, public ::testing::WithParamInterface<BadChange> {};

// The varstores are filled before the session opens because the helper in byte 0 must be loaded
// with the case's state. Changing it afterwards through the session is not possible, as the
// "DisabledHelper" row shows.
TEST_P(BadChangeTest, IsRefusedAndChangesNothing) {
  const BadChange& c = GetParam();
  driver = &AddDriver(BasicFormSet());
  Bytes setup = SetupBytes();
  setup[0] = c.state;
  driver->varStores["Setup"] = setup;
  driver->varStores["Other"] = OtherBytes();
  driver->varStores["Spare"] = SpareBytes();
  sim::BrowserSession& session = OpenFirst();
  // Counted after opening, so callbacks made while the form opens do not disturb the comparison
  // below.
  const std::size_t calls = driver->calls.size();

  EXPECT_EQ(session.Change(0, c.question, c.value), c.status);
  EXPECT_NE(session.LastError().find(c.reason), std::string::npos) << session.LastError();
  // Validation has to come before CHANGING; otherwise the driver would be told of a value that
  // never arrives.
  EXPECT_EQ(driver->calls.size(), calls) << "no callback for a refused change";
  for (const sim::VarStoreCopy& copy : session.Copies()) EXPECT_FALSE(copy.Changed()) << copy.name;
}

// Each row breaks one rule. 2023 is not a leap year, so 29 February fails although month and day
// are in range by themselves; hour 24 is one past the last valid hour, 23. The kGreyable and
// kHideable rows ask for an ordinary 0, so it is the visibility that refuses them. The lambda
// supplies the test names, which GoogleTest requires to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadChangeTest,
    ::testing::Values(
        BadChange{"NotAnOption", 0, kMode, std::uint64_t{3}, EFI_INVALID_PARAMETER, "not an option"},
        BadChange{"AboveNumericRange", 0, kLimit, std::uint64_t{0x2001}, EFI_INVALID_PARAMETER, "outside the range"},
        BadChange{"CheckboxTwo", 0, kFeature, std::uint64_t{2}, EFI_INVALID_PARAMETER, "0 or 1"},
        BadChange{"DateForNumber", 0, kMode, sim::QuestionValue{ifr::Date{2020, 1, 1}}, EFI_INVALID_PARAMETER,
                  "takes a number"},
        BadChange{"ActionHasNoValue", 0, kSave, std::uint64_t{1}, EFI_INVALID_PARAMETER, "select it instead"},
        BadChange{"UnknownQuestion", 0, 0x99, std::uint64_t{1}, EFI_NOT_FOUND, "no question 0x0099"},
        BadChange{"DisabledHelper", 0, kState, std::uint64_t{1}, EFI_ACCESS_DENIED, "disabled"},
        BadChange{"GreyedOut", 1, kGreyable, std::uint64_t{0}, EFI_ACCESS_DENIED, "grayed out"},
        BadChange{"Suppressed", 2, kHideable, std::uint64_t{0}, EFI_ACCESS_DENIED, "suppressed"},
        BadChange{"InvalidDate", 0, kDate, sim::QuestionValue{ifr::Date{2023, 2, 29}}, EFI_INVALID_PARAMETER,
                  "not a valid date"},
        BadChange{"InvalidTime", 0, kTime, sim::QuestionValue{ifr::Time{24, 0, 0}}, EFI_INVALID_PARAMETER,
                  "not a valid time"}),
    [](const ::testing::TestParamInfo<BadChange>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Selecting actions and gotos
// ---------------------------------------------------------------------------

TEST_F(SessionTest, ActionSelectionCallsChangingAndChangedWithTheActionType) {
  sim::BrowserSession& session = OpenBasic();
  const std::size_t before = driver->calls.size();
  // Select is the counterpart of Change for questions without a value. An action still gets the
  // CHANGING and CHANGED pair, with the type telling the driver that the value is a string id and
  // not a number.
  ASSERT_EQ(session.Select(0, kSave), EFI_SUCCESS) << session.LastError();
  const std::vector<DriverCall> calls = CallsSince(before);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].action, EFI_BROWSER_ACTION_CHANGING);
  EXPECT_EQ(calls[1].action, EFI_BROWSER_ACTION_CHANGED);
  for (const DriverCall& c : calls) {
    EXPECT_EQ(c.questionId, kSave);
    EXPECT_EQ(c.type, EFI_IFR_TYPE_ACTION);
    EXPECT_EQ(+c.value.string, 0x42);  // read by value: the union is packed
  }
}

TEST_F(SessionTest, GotoSelectionCallsTheDriverWithRefAndShowsTheTarget) {
  sim::BrowserSession& session = OpenBasic();
  ASSERT_EQ(session.CurrentForm(), 1);
  const std::size_t before = driver->calls.size();
  // The goto leads to form 2 of the same form set, so the session closes form 1 and opens form 2
  // within this one call.
  ASSERT_EQ(session.Select(0, kGoto), EFI_SUCCESS) << session.LastError();
  EXPECT_EQ(session.CurrentForm(), 2);

  std::vector<std::pair<EFI_BROWSER_ACTION, EFI_QUESTION_ID>> got;
  // Reduces the records to action and question, which lets one comparison check order, count and
  // target together. CHANGING comes first, while form 1 is still open, so the driver can cancel
  // before anything is closed. Then each callback question of form 1 gets FORM_CLOSE, kGoto among
  // them, and kSecond on form 2 gets FORM_OPEN followed by RETRIEVE.
  for (const DriverCall& c : CallsSince(before)) got.emplace_back(c.action, c.questionId);
  // A goto gets CHANGING only, never CHANGED.
  const std::vector<std::pair<EFI_BROWSER_ACTION, EFI_QUESTION_ID>> expected{
      {EFI_BROWSER_ACTION_CHANGING, kGoto},      {EFI_BROWSER_ACTION_FORM_CLOSE, kMode},
      {EFI_BROWSER_ACTION_FORM_CLOSE, kRestart}, {EFI_BROWSER_ACTION_FORM_CLOSE, kSave},
      {EFI_BROWSER_ACTION_FORM_CLOSE, kGoto},    {EFI_BROWSER_ACTION_FORM_OPEN, kSecond},
      {EFI_BROWSER_ACTION_RETRIEVE, kSecond}};
  EXPECT_EQ(got, expected);
  const DriverCall& changing = driver->calls[before];
  EXPECT_EQ(changing.type, EFI_IFR_TYPE_REF);
  // The unary plus makes a temporary of the packed field; EXPECT_EQ takes its arguments by
  // reference, and a packed field cannot be bound to one.
  EXPECT_EQ(+changing.value.ref.FormId, 2);
}

// What the driver's answers to CHANGING and CHANGED do to a selection:
// CHANGING may cancel it (no CHANGED, the goto is not followed), an error
// answered to CHANGED is ignored.
struct SelectionAnswer {
  const char* name;
  EFI_QUESTION_ID question;
  // EFI_SUCCESS and EFI_UNSUPPORTED both let the selection go on; the other errors in the table
  // cancel it.
  EFI_STATUS changing;
  EFI_STATUS changed;
  // What Select returns: the error given to CHANGING if that cancelled the selection, and
  // EFI_SUCCESS otherwise, even when CHANGED failed.
  EFI_STATUS selectStatus;
  std::vector<EFI_BROWSER_ACTION> actions;  // the question's calls, in order
  // 2 when the goto was followed, 1 when the session stayed where it opened.
  EFI_FORM_ID formAfter;
};
void PrintTo(const SelectionAnswer& c, std::ostream* os) { *os << c.name; }

class SelectionAnswerTest : public SessionTest, public ::testing::WithParamInterface<SelectionAnswer> {};

TEST_P(SelectionAnswerTest, DecidesWhatFollows) {
  const SelectionAnswer& c = GetParam();
  sim::BrowserSession& session = OpenBasic();
  // Answers other than those for CHANGING and CHANGED are EFI_UNSUPPORTED, so the FORM_CLOSE and
  // FORM_OPEN calls of a followed goto also show that such an answer does not stop the move.
  driver->onCallback = [&](const DriverCall& call, EFI_IFR_TYPE_VALUE*, EFI_BROWSER_ACTION_REQUEST*) {
    if (call.action == EFI_BROWSER_ACTION_CHANGING) return c.changing;
    if (call.action == EFI_BROWSER_ACTION_CHANGED) return c.changed;
    return EFI_UNSUPPORTED;
  };
  const std::size_t before = driver->calls.size();
  EXPECT_EQ(session.Select(0, c.question), c.selectStatus) << session.LastError();
  std::vector<EFI_BROWSER_ACTION> actions;
  // Keeps the selected question's own calls. Without the filter a followed goto would also list
  // the FORM_CLOSE of its neighbours on form 1 and the calls for form 2.
  for (const DriverCall& call : CallsSince(before))
    if (call.questionId == c.question) actions.push_back(call.action);
  EXPECT_EQ(actions, c.actions);
  EXPECT_EQ(session.CurrentForm(), c.formAfter);
}

constexpr EFI_BROWSER_ACTION kChanging = EFI_BROWSER_ACTION_CHANGING;
constexpr EFI_BROWSER_ACTION kChanged = EFI_BROWSER_ACTION_CHANGED;
constexpr EFI_BROWSER_ACTION kClose = EFI_BROWSER_ACTION_FORM_CLOSE;

// A followed goto shows FORM_CLOSE after CHANGING because the goto itself sits on the form being
// left; an action stays on form 1 and gets none. For "GotoCancelledByChanging" the driver answers
// EFI_NOT_FOUND, Select returns that same status, the list ends at CHANGING and the form is still
// 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectionAnswerTest,
    ::testing::Values(
        SelectionAnswer{"ActionAccepted", kSave, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, {kChanging, kChanged}, 1},
        SelectionAnswer{
            "ActionUnsupported", kSave, EFI_UNSUPPORTED, EFI_UNSUPPORTED, EFI_SUCCESS, {kChanging, kChanged}, 1},
        SelectionAnswer{
            "ActionCancelledByChanging", kSave, EFI_ACCESS_DENIED, EFI_SUCCESS, EFI_ACCESS_DENIED, {kChanging}, 1},
        SelectionAnswer{
            "ActionChangedErrorIgnored", kSave, EFI_SUCCESS, EFI_DEVICE_ERROR, EFI_SUCCESS, {kChanging, kChanged}, 1},
        SelectionAnswer{"GotoFollowed", kGoto, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, {kChanging, kClose}, 2},
        SelectionAnswer{
            "GotoUnsupportedFollowed", kGoto, EFI_UNSUPPORTED, EFI_SUCCESS, EFI_SUCCESS, {kChanging, kClose}, 2},
        SelectionAnswer{"GotoCancelledByChanging", kGoto, EFI_NOT_FOUND, EFI_SUCCESS, EFI_NOT_FOUND, {kChanging}, 1}),
    [](const ::testing::TestParamInfo<SelectionAnswer>& info) { return std::string(info.param.name); });

// The same rule as for selections, here with a value at stake: the copy was already written when
// CHANGED ran, and the error does not take the 0 back.
TEST_F(SessionTest, ChangedErrorOfAValueChangeIsIgnored) {
  sim::BrowserSession& session = OpenBasic();
  driver->onCallback = [](const DriverCall& call, EFI_IFR_TYPE_VALUE*, EFI_BROWSER_ACTION_REQUEST*) {
    return call.action == EFI_BROWSER_ACTION_CHANGED ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  };
  EXPECT_EQ(session.Change(0, kMode, std::uint64_t{0}), EFI_SUCCESS) << session.LastError();
  EXPECT_EQ(NumberOf(session, 0, kMode), 0u);
}

// A callback that resets the machine ends the session where the call would
// never have returned: no CHANGED, no goto, no submit, no further callback.
TEST_F(SessionTest, ResetInACallbackEndsTheSession) {
  sim::BrowserSession& session = OpenBasic();
  // Leaves a change pending on purpose, so that the empty route list at the end proves the later
  // Submit was refused and not merely idle.
  ASSERT_EQ(session.Change(0, kPolicy, std::uint64_t{1}), EFI_SUCCESS);
  driver->onCallback = [&](const DriverCall& call, EFI_IFR_TYPE_VALUE*, EFI_BROWSER_ACTION_REQUEST*) {
    // The simulated ResetSystem returns, unlike the real service, so the handler runs on and
    // answers EFI_SUCCESS. The session must notice the reset by itself and cannot rely on the
    // answer.
    if (call.questionId == kSave && call.action == EFI_BROWSER_ACTION_CHANGING)
      machine.RuntimeServices()->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
    return EFI_SUCCESS;
  };
  const std::size_t before = driver->calls.size();
  // The selection that caused the reset still reports EFI_SUCCESS; it is the calls after it that
  // get EFI_ABORTED.
  EXPECT_EQ(session.Select(0, kSave), EFI_SUCCESS);
  EXPECT_EQ(driver->ActionsFor(kSave).back(), EFI_BROWSER_ACTION_CHANGING);
  EXPECT_TRUE(session.MachineWasReset());
  EXPECT_TRUE(session.Log().machineReset);
  EXPECT_TRUE(session.ExitRequested());

  // From here on requests to the session are turned down before they reach the driver, whatever
  // they ask for.
  EXPECT_EQ(session.Select(0, kGoto), EFI_ABORTED);
  EXPECT_EQ(session.Change(0, kMode, std::uint64_t{0}), EFI_ABORTED);
  EXPECT_EQ(session.Submit().status, EFI_ABORTED);
  EXPECT_EQ(session.LoadDefaults(), EFI_ABORTED);
  browser->Close();
  EXPECT_EQ(driver->calls.size(), before + 1) << "nothing after the reset, not even FORM_CLOSE";
  EXPECT_TRUE(driver->routeConfigs.empty());
}

TEST_F(SessionTest, SelectRefusesQuestionsWithValues) {
  sim::BrowserSession& session = OpenBasic();
  // kMode has a value, so it must go through Change. The message points there, just as Change
  // points to Select for an action.
  EXPECT_EQ(session.Select(0, kMode), EFI_INVALID_PARAMETER);
  EXPECT_NE(session.LastError().find("change its value"), std::string::npos) << session.LastError();
}

// Every call that names a question refuses a form set the session does not
// have and a question the form set does not have, naming which.
TEST_F(SessionTest, QuestionLookupsNameTheMissingFormSetOrQuestion) {
  sim::BrowserSession& session = OpenBasic();
  // A lookup that must fail, with the status and the exact text the four calls below have to agree
  // on.
  struct Lookup {
    std::size_t formSet;
    EFI_QUESTION_ID question;
    EFI_STATUS status;
    const char* message;
  };
  // The session has one form set, index 0, so index 1 is the first that is out of range. The form
  // set is checked before the question: kMode exists, yet the first row complains about the form
  // set.
  const Lookup lookups[] = {
      {1, kMode, EFI_INVALID_PARAMETER, "the session has no form set 1 (it has 1)"},
      {0, 0x99, EFI_NOT_FOUND, "form set 0 has no question 0x0099"},
  };
  const std::size_t calls = driver->calls.size();
  for (const Lookup& l : lookups) {
    SCOPED_TRACE(l.message);
    EXPECT_EQ(session.Change(l.formSet, l.question, std::uint64_t{1}), l.status);
    EXPECT_EQ(session.LastError(), l.message);
    EXPECT_EQ(session.Select(l.formSet, l.question), l.status);
    EXPECT_EQ(session.LastError(), l.message);
    // Value and VisibilityOf return their message in the result, whereas Change and Select leave
    // it in LastError. Both routes must give the same text.
    auto value = session.Value(l.formSet, l.question);
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.error().message, l.message);
    auto visibility = session.VisibilityOf(l.formSet, l.question);
    ASSERT_FALSE(visibility.ok());
    EXPECT_EQ(visibility.error().message, l.message);
    EXPECT_EQ(session.LastError(), l.message);
  }
  EXPECT_EQ(driver->calls.size(), calls) << "no callback for a question that is not there";
}

// One request a driver can hand back from a callback, and what the session must have done about it
// by the time Select returns.
struct RequestCase {
  const char* name;
  EFI_BROWSER_ACTION_REQUEST request;
  bool submitted;  // the changed "Other" reached the driver
  bool discarded;  // the change was dropped (copy reloaded)
  // The session asks its caller to leave; it does not close itself, so the test can still read it.
  bool exitRequested;
  // Expected answer of Close: a reset request if true, none if false.
  bool resetRequired;
};
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class ActionRequestTest : public SessionTest, public ::testing::WithParamInterface<RequestCase> {};

// A change of kPolicy from 2 to 1 is left pending, then kSave's CHANGED callback returns the
// request. What became of that change tells submit, discard and neither apart.
TEST_P(ActionRequestTest, IsRecordedAndHonoured) {
  const RequestCase& c = GetParam();
  sim::BrowserSession& session = OpenBasic();
  ASSERT_EQ(session.Change(0, kPolicy, std::uint64_t{1}), EFI_SUCCESS) << session.LastError();
  driver->onCallback = [&](const DriverCall& call, EFI_IFR_TYPE_VALUE*, EFI_BROWSER_ACTION_REQUEST* request) {
    // Written for a single call, so the log must hold exactly one entry; the other callbacks leave
    // the request untouched.
    if (call.questionId == kSave && call.action == EFI_BROWSER_ACTION_CHANGED) *request = c.request;
    return EFI_SUCCESS;
  };
  ASSERT_EQ(session.Select(0, kSave), EFI_SUCCESS) << session.LastError();

  EXPECT_EQ(session.Log().actionRequests, std::vector<EFI_BROWSER_ACTION_REQUEST>{c.request});
  EXPECT_EQ(driver->routeConfigs.size(), c.submitted ? 2u : 0u);  // "Setup" and "Other"
  // Looks at the driver's side: byte 0 of "Other" becomes 1 only if the change was stored, and is
  // still 2 after a discard or when nothing was done.
  EXPECT_EQ(driver->varStores["Other"][0], c.submitted ? 1 : 2);
  // Looks at the session's side: a discard brings 2 back, while both a submit and no action leave
  // 1. Together with the line above this separates the three outcomes.
  EXPECT_EQ(NumberOf(session, 0, kPolicy), c.discarded ? 2u : 1u);
  // Pending only when the change was neither stored nor dropped, as with Exit, Reset and
  // Reconnect.
  EXPECT_EQ(session.FindCopy(kVarGuid, "Other")->Changed(), !c.submitted && !c.discarded);
  EXPECT_EQ(session.ExitRequested(), c.exitRequested);
  EXPECT_EQ(browser->Close(), c.resetRequired ? EFI_BROWSER_ACTION_REQUEST_RESET : EFI_BROWSER_ACTION_REQUEST_NONE);
}

// Exit and Reset ask to leave without storing or dropping the change. Reconnect is recorded in the
// log and has no other effect here.
INSTANTIATE_TEST_SUITE_P(
    Cases, ActionRequestTest,
    ::testing::Values(RequestCase{"Submit", EFI_BROWSER_ACTION_REQUEST_SUBMIT, true, false, false, false},
                      RequestCase{"FormApply", EFI_BROWSER_ACTION_REQUEST_FORM_APPLY, true, false, false, false},
                      RequestCase{"SubmitExit", EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT, true, false, true, false},
                      RequestCase{"Exit", EFI_BROWSER_ACTION_REQUEST_EXIT, false, false, true, false},
                      RequestCase{"Discard", EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD, false, true, false, false},
                      RequestCase{"DiscardExit", EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT, false, true, true,
                                  false},
                      RequestCase{"Reset", EFI_BROWSER_ACTION_REQUEST_RESET, false, false, true, true},
                      RequestCase{"Reconnect", EFI_BROWSER_ACTION_REQUEST_RECONNECT, false, false, false, false}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Submit, discard, defaults
// ---------------------------------------------------------------------------

// The elements of the basic form set's bound questions, in form order.
constexpr char kSetupElements[] =
    "&OFFSET=0002&WIDTH=0001&VALUE=02&OFFSET=0003&WIDTH=0001&VALUE=00&OFFSET=0004&WIDTH=0002&VALUE=0234"
    "&OFFSET=0006&WIDTH=0001&VALUE=01&OFFSET=0007&WIDTH=0001&VALUE=01&OFFSET=0008&WIDTH=0001&VALUE=01"
    "&OFFSET=0000&WIDTH=0001&VALUE=00";

// The elements follow the order of the questions in the forms and not the offsets, which is why
// offset 0 comes last for "Setup". Bytes outside them, such as byte 15, are not in the string.
TEST_F(SessionTest, SubmitSendsEveryBoundVarStoreWithOneElementPerQuestion) {
  sim::BrowserSession& session = OpenBasic();
  ASSERT_EQ(session.Change(0, kPolicy, std::uint64_t{1}), EFI_SUCCESS) << session.LastError();

  // "Other" changed; "Setup" is sent as well, as it is bound; "Spare" is
  // bound by no question and never sent.
  const sim::SubmitReport report = session.Submit();
  EXPECT_TRUE(report.ok()) << session.LastError();
  EXPECT_EQ(driver->routeConfigs,
            (std::vector<std::string>{Hdr(u"Setup") + kSetupElements,
                                      Hdr(u"Other") + "&OFFSET=0000&WIDTH=0001&VALUE=01&OFFSET=0001&WIDTH=0001&VALUE=00"
                                                      "&OFFSET=0002&WIDTH=0001&VALUE=00"}));
  ASSERT_EQ(report.varStores.size(), 2u);
  EXPECT_EQ(report.varStores[1].name, "Other");
  EXPECT_EQ(report.varStores[1].status, EFI_SUCCESS);
  // The report keeps the very string the driver was given, so a caller can show what was sent.
  EXPECT_EQ(A(report.varStores[1].configuration), driver->routeConfigs[1]);
  // Byte 0 took the new value, and 0x77 in byte 7 survived because no element covered it.
  EXPECT_EQ(driver->varStores["Other"], (Bytes{1, 0, 0, 0, 0, 0, 0, 0x77}));
  EXPECT_EQ(driver->varStores["Setup"], SetupBytes());
  EXPECT_FALSE(session.FindCopy(kVarGuid, "Other")->Changed());
  EXPECT_FALSE(session.HasPendingChanges());

  // Nothing is left to send.
  const sim::SubmitReport again = session.Submit();
  EXPECT_TRUE(again.ok());
  EXPECT_TRUE(again.varStores.empty());
  EXPECT_EQ(driver->routeConfigs.size(), 2u);
}

// Bytes that no question covers are not the browser's: another component
// may change them in the variable while the form is open, and the save
// leaves them alone; a change made to them in the copy alone is no change
// to save.
TEST_F(SessionTest, BytesNoQuestionCoversAreNeverSent) {
  sim::BrowserSession& session = OpenBasic();
  // The copy still holds 0x77 in byte 7. Sending the whole copy would put that back over 0x55, and
  // the last check would show it.
  driver->varStores["Other"][7] = 0x55;  // another component, after the load
  // Byte 6 of "Other" lies outside the question bytes 0 to 2, so this write alters the copy
  // without making it pending.
  ASSERT_EQ(Store(u"OFFSET=0006&WIDTH=0001&VALUE=99", &kVarGuid, u"Other"), EFI_SUCCESS) << browser->LastError();
  EXPECT_FALSE(session.HasPendingChanges());
  EXPECT_TRUE(session.Submit().varStores.empty());
  EXPECT_TRUE(driver->routeConfigs.empty());

  ASSERT_EQ(session.Change(0, kPolicy, std::uint64_t{1}), EFI_SUCCESS) << session.LastError();
  EXPECT_TRUE(session.HasPendingChanges());
  ASSERT_TRUE(session.Submit().ok()) << session.LastError();
  // Byte 0 is the saved change. Byte 6 is still 0, so the 0x99 put into the copy was not carried
  // along, and byte 7 keeps the other component's 0x55.
  EXPECT_EQ(driver->varStores["Other"], (Bytes{1, 0, 0, 0, 0, 0, 0, 0x55}));
}

// What an exit service commits beside the browser's save: the changed
// copies that no question binds, whole.
TEST_F(SessionTest, UnboundChangesAreSentWholeOnlyWhenAskedFor) {
  sim::BrowserSession& session = OpenBasic();
  // Two writes that no question covers, one in an unbound varstore and one in a bound one. The
  // first is what SubmitUnboundChanges exists for; the second must not travel by either route.
  ASSERT_EQ(Store(u"OFFSET=0001&WIDTH=0001&VALUE=5a", &kVarGuid, u"Spare"), EFI_SUCCESS) << browser->LastError();
  ASSERT_EQ(Store(u"OFFSET=0007&WIDTH=0001&VALUE=66", &kVarGuid, u"Other"), EFI_SUCCESS) << browser->LastError();
  EXPECT_TRUE(session.Submit().varStores.empty());
  const sim::SubmitReport report = session.SubmitUnboundChanges();
  EXPECT_TRUE(report.ok()) << session.LastError();
  // The value is printed highest byte first: bytes A0 5A A2 A3 become a3a25aa0. The untouched
  // bytes go along because without questions there are no elements to pick.
  EXPECT_EQ(driver->routeConfigs, std::vector<std::string>{Hdr(u"Spare") + "&OFFSET=0000&WIDTH=0004&VALUE=a3a25aa0"});
  EXPECT_EQ(driver->varStores["Spare"], (Bytes{0xA0, 0x5A, 0xA2, 0xA3}));
  EXPECT_EQ(driver->varStores["Other"], OtherBytes()) << "a bound varstore's unbound byte is never sent";
  EXPECT_TRUE(session.SubmitUnboundChanges().varStores.empty()) << "committed";
}

// Pending means that the bytes differ from the loaded ones, not that an edit took place: 2 to 1
// and back to 2 leaves nothing to send.
TEST_F(SessionTest, ChangingBackCountsAsUnchanged) {
  sim::BrowserSession& session = OpenBasic();
  ASSERT_EQ(session.Change(0, kPolicy, std::uint64_t{1}), EFI_SUCCESS);
  ASSERT_EQ(session.Change(0, kPolicy, std::uint64_t{2}), EFI_SUCCESS);
  EXPECT_TRUE(session.Submit().varStores.empty());
  EXPECT_TRUE(driver->routeConfigs.empty());
}

TEST_F(SessionTest, SubmitReportsTheDriversRefusalAndKeepsTheChange) {
  sim::BrowserSession& session = OpenBasic();
  ASSERT_EQ(session.Change(0, kPolicy, std::uint64_t{1}), EFI_SUCCESS);
  // Makes the driver refuse the routing of both varstores, including "Setup", which did not
  // change.
  driver->routeStatus = EFI_DEVICE_ERROR;
  const sim::SubmitReport report = session.Submit();
  EXPECT_EQ(report.status, EFI_DEVICE_ERROR);
  ASSERT_EQ(report.varStores.size(), 2u);
  EXPECT_EQ(report.varStores[0].status, EFI_DEVICE_ERROR);
  // The refusal of "Setup" does not end the submit; "Other" is still tried and gets a status of
  // its own.
  EXPECT_EQ(report.varStores[1].status, EFI_DEVICE_ERROR);
  // LastError names the first varstore that failed, although the user's change was in the second.
  EXPECT_NE(session.LastError().find("RouteConfig of varstore 'Setup' returned EFI_DEVICE_ERROR"), std::string::npos)
      << session.LastError();
  EXPECT_TRUE(session.HasPendingChanges());
  EXPECT_TRUE(session.FindCopy(kVarGuid, "Other")->Changed());
  // A reset is asked for by stored changes, so a refused save must not lead to one.
  EXPECT_FALSE(session.Log().resetRequired);
}

TEST_F(SessionTest, SubmittedGoesToCallbackQuestionsOfStoredVarStoresAndResetFlagsCount) {
  sim::BrowserSession& session = OpenBasic();
  // kRestart is a callback question whose stored change needs a reset. Its own CHANGING and
  // CHANGED calls happen here, before the count is taken, so the loop below sees the calls of the
  // submit alone.
  ASSERT_EQ(session.Change(0, kRestart, std::uint64_t{1}), EFI_SUCCESS) << session.LastError();
  const std::size_t before = driver->calls.size();
  ASSERT_TRUE(session.Submit().ok()) << session.LastError();

  std::vector<EFI_QUESTION_ID> submitted;
  for (const DriverCall& c : CallsSince(before)) {
    EXPECT_EQ(c.action, EFI_BROWSER_ACTION_SUBMITTED);
    submitted.push_back(c.questionId);
  }
  // The callback questions of both stored varstores: kMode of "Setup",
  // kRestart and kSecond of "Other".
  EXPECT_EQ(submitted, (std::vector<EFI_QUESTION_ID>{kMode, kRestart, kSecond}));
  EXPECT_TRUE(session.Log().resetRequired);
  // The need for a reset outlives the submit and reaches the caller as the result of Close.
  EXPECT_EQ(browser->Close(), EFI_BROWSER_ACTION_REQUEST_RESET);
}

// Pairs with the test before it: the same steps with a question that has no reset flag, so the
// reset comes from the flag and not from saving as such.
TEST_F(SessionTest, StoredChangeOfOtherQuestionsAsksForNoReset) {
  sim::BrowserSession& session = OpenBasic();
  ASSERT_EQ(session.Change(0, kPolicy, std::uint64_t{0}), EFI_SUCCESS);
  ASSERT_TRUE(session.Submit().ok());
  EXPECT_FALSE(session.Log().resetRequired);
  EXPECT_EQ(browser->Close(), EFI_BROWSER_ACTION_REQUEST_NONE);
}

TEST_F(SessionTest, DiscardReloadsEveryCopyFromTheDriver) {
  sim::BrowserSession& session = OpenBasic();
  ASSERT_EQ(session.Change(0, kPolicy, std::uint64_t{1}), EFI_SUCCESS);
  // Three values are now in play for kPolicy: 2 as loaded, 1 as edited and 0 in the driver.
  // Reading 0 after the discard proves a new load, since restoring the remembered bytes would give
  // 2.
  driver->varStores["Other"][0] = 0;  // the stored value moved meanwhile
  const std::size_t loads = driver->extractRequests.size();

  ASSERT_EQ(session.Discard(), EFI_SUCCESS) << session.LastError();
  // Opening made one request per varstore and the discard makes the same number again, unchanged
  // varstores included.
  EXPECT_EQ(driver->extractRequests.size(), 2 * loads);
  EXPECT_EQ(NumberOf(session, 0, kPolicy), 0u);
  for (const sim::VarStoreCopy& copy : session.Copies()) EXPECT_FALSE(copy.Changed()) << copy.name;
  EXPECT_TRUE(session.Submit().varStores.empty());
  EXPECT_TRUE(driver->routeConfigs.empty());
}

// No handler is installed, so the driver supplies no default of its own and the values come from
// the form data.
TEST_F(SessionTest, LoadDefaultsAsksCallbackQuestionsAndWritesFormDefaults) {
  sim::BrowserSession& session = OpenBasic();
  const std::size_t before = driver->calls.size();
  ASSERT_EQ(session.LoadDefaults(), EFI_SUCCESS) << session.LastError();

  EXPECT_EQ(NumberOf(session, 0, kMode), 1u);        // the option flagged as standard default
  EXPECT_EQ(NumberOf(session, 0, kFeature), 1u);     // check box flag 0x01
  EXPECT_EQ(NumberOf(session, 0, kLimit), 0x1234u);  // DEFAULT with DefaultId 0
  EXPECT_EQ(NumberOf(session, 0, kPolicy), 0u);      // no default: the first option
  EXPECT_EQ(NumberOf(session, 0, kPlain), 0u);       // check box without flag: unchecked
  // Greyed and hidden questions get their defaults too; the bytes that no
  // question binds keep theirs.
  EXPECT_EQ(session.FindCopy(kVarGuid, "Setup")->bytes,
            (Bytes{0, 0, 1, 1, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEE}));
  // kPolicy falls from 2 to 0 through its first option, while 0x77 in byte 7 stays, as no question
  // covers it.
  EXPECT_EQ(session.FindCopy(kVarGuid, "Other")->bytes, (Bytes{0, 0, 0, 0, 0, 0, 0, 0x77}));
  EXPECT_FALSE(session.FindCopy(kVarGuid, "Spare")->Changed());

  std::vector<EFI_QUESTION_ID> asked;
  for (const DriverCall& c : CallsSince(before)) {
    EXPECT_EQ(c.action, EFI_BROWSER_ACTION_DEFAULT_STANDARD);
    asked.push_back(c.questionId);
  }
  // Every callback question, the action and the goto included.
  EXPECT_EQ(asked, (std::vector<EFI_QUESTION_ID>{kMode, kRestart, kSave, kGoto, kSecond}));
  // The first question asked is kMode, still at 2. A driver that answers without writing therefore
  // hands back the current value.
  EXPECT_EQ(driver->calls[before].value.u8, 2) << "the driver is asked with the current value";
}

// A question without a default in the form data gets what a UEFI browser
// gives it, whatever its value was; a disabled one (a hidden helper) keeps
// its value although a numeric's fallback would be its minimum.
TEST_F(SessionTest, LoadDefaultsFallBackToFirstOptionMinimumAndUncheckedButSkipDisabledQuestions) {
  struct Case {
    const char* name;
    EFI_QUESTION_ID question;
    std::uint64_t before;
    std::uint64_t after;
  };
  // The first two rows must move and the last must not. The helper is disabled by the form, which
  // shields it from defaults; being grayed out or suppressed does not.
  const Case cases[] = {
      {"one-of without a flagged option", kPolicy, 2, 0},
      {"check box without the flag", kPlain, 1, 0},
      {"disabled helper numeric", kState, 3, 3},
  };
  driver = &AddDriver(BasicFormSet());
  driver->varStores["Setup"] = SetupBytes();
  driver->varStores["Setup"][0] = 3;  // the helper (kState); 3 leaves every item shown
  driver->varStores["Other"] = OtherBytes();
  driver->varStores["Spare"] = SpareBytes();
  sim::BrowserSession& session = OpenFirst();
  // Checks the starting values first, so that a row cannot pass just because the question already
  // held its expected result.
  for (const Case& c : cases) EXPECT_EQ(NumberOf(session, 0, c.question), c.before) << c.name;
  ASSERT_EQ(session.LoadDefaults(), EFI_SUCCESS) << session.LastError();
  for (const Case& c : cases) EXPECT_EQ(NumberOf(session, 0, c.question), c.after) << c.name;
}

TEST_F(SessionTest, DefaultGivenByTheDriverWins) {
  sim::BrowserSession& session = OpenBasic();
  driver->onCallback = [](const DriverCall& call, EFI_IFR_TYPE_VALUE* value, EFI_BROWSER_ACTION_REQUEST*) {
    // Answers for kMode alone. EFI_UNSUPPORTED for the rest means that the driver has no default,
    // which sends the browser to the form data.
    if (call.action != EFI_BROWSER_ACTION_DEFAULT_STANDARD || call.questionId != kMode) return EFI_UNSUPPORTED;
    value->u8 = 0;
    return EFI_SUCCESS;
  };
  ASSERT_EQ(session.LoadDefaults(), EFI_SUCCESS);
  // The form data would give 1 and the current value is 2, so 0 can only have come from the
  // driver. kLimit below still takes its form default.
  EXPECT_EQ(NumberOf(session, 0, kMode), 0u);
  EXPECT_EQ(NumberOf(session, 0, kLimit), 0x1234u);
}

// EFI_SUCCESS is "the driver gave the default": Value held the current
// value when it was asked, so a driver that answers so without writing
// Value keeps the question as it is (as a UEFI browser does).
TEST_F(SessionTest, DefaultAnsweredWithoutAValueKeepsTheCurrentValue) {
  sim::BrowserSession& session = OpenBasic();
  ASSERT_EQ(NumberOf(session, 0, kMode), 2u);
  driver->onCallback = [](const DriverCall& call, EFI_IFR_TYPE_VALUE*, EFI_BROWSER_ACTION_REQUEST*) {
    return call.action == EFI_BROWSER_ACTION_DEFAULT_STANDARD && call.questionId == kMode ? EFI_SUCCESS
                                                                                           : EFI_UNSUPPORTED;
  };
  ASSERT_EQ(session.LoadDefaults(), EFI_SUCCESS);
  // Stays at 2, where the form default would have made it 1: the status decides whether the form
  // data is used, not whether the value was written.
  EXPECT_EQ(NumberOf(session, 0, kMode), 2u);
  EXPECT_EQ(NumberOf(session, 0, kLimit), 0x1234u);
}

// ---------------------------------------------------------------------------
// Date and time
// ---------------------------------------------------------------------------

EFI_TIME Moment(UINT16 year, UINT8 month, UINT8 day, UINT8 hour, UINT8 minute, UINT8 second) {
  EFI_TIME t{};
  t.Year = year;
  t.Month = month;
  t.Day = day;
  t.Hour = hour;
  t.Minute = minute;
  t.Second = second;
  t.TimeZone = 0x7FF;  // unspecified
  return t;
}

TEST_F(SessionTest, DateAndTimeShowTheClock) {
  // Each field has a different number, so a swap of month and day or of minute and second would
  // show.
  ASSERT_EQ(machine.SetClock(Moment(2031, 7, 14, 9, 8, 7)), EFI_SUCCESS);
  sim::BrowserSession& session = OpenBasic();
  auto date = session.Value(0, kDate);
  ASSERT_TRUE(date.ok()) << date.error().message;
  EXPECT_EQ(std::get<ifr::Date>(*date), (ifr::Date{2031, 7, 14}));
  auto time = session.Value(0, kTime);
  ASSERT_TRUE(time.ok()) << time.error().message;
  EXPECT_EQ(std::get<ifr::Time>(*time), (ifr::Time{9, 8, 7}));
}

TEST_F(SessionTest, DateAndTimeChangesGoToTheClockAtOnce) {
  ASSERT_EQ(machine.SetClock(Moment(2031, 7, 14, 9, 8, 7)), EFI_SUCCESS);
  sim::BrowserSession& session = OpenBasic();
  // 2024 is a leap year, so the 29th of February is accepted. A date change has to read the clock
  // and replace just the date part, which is why the hour is still 9 below.
  ASSERT_EQ(session.Change(0, kDate, ifr::Date{2024, 2, 29}), EFI_SUCCESS) << session.LastError();
  EFI_TIME clock = machine.Clock();
  EXPECT_EQ(clock.Year, 2024);
  EXPECT_EQ(clock.Month, 2);
  EXPECT_EQ(clock.Day, 29);
  EXPECT_EQ(clock.Hour, 9);
  ASSERT_EQ(session.Change(0, kTime, ifr::Time{23, 59, 58}), EFI_SUCCESS) << session.LastError();
  clock = machine.Clock();
  // The other direction: setting the time must keep the date that was just written.
  EXPECT_EQ(clock.Day, 29);
  EXPECT_EQ(clock.Hour, 23);
  EXPECT_EQ(clock.Minute, 59);
  EXPECT_EQ(clock.Second, 58);
  // The clock was written directly, so no varstore becomes pending and there is nothing for Submit
  // to send or Discard to undo.
  for (const sim::VarStoreCopy& copy : session.Copies()) EXPECT_FALSE(copy.Changed()) << copy.name;
}

TEST_F(SessionTest, RefusedDateLeavesTheClock) {
  ASSERT_EQ(machine.SetClock(Moment(2031, 7, 14, 9, 8, 7)), EFI_SUCCESS);
  sim::BrowserSession& session = OpenBasic();
  // April has 30 days. The date is turned down before the clock is written, so the month and day
  // set at the start are still there.
  EXPECT_EQ(session.Change(0, kDate, ifr::Date{2031, 4, 31}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(machine.Clock().Month, 7);
  EXPECT_EQ(machine.Clock().Day, 14);
}

TEST_F(SessionTest, ClockThatCannotBeReadIsNamed) {
  sim::BrowserSession& session = OpenBasic();
  // Set after the session is open, so that the failure meets the reads below and not the opening
  // of the form.
  machine.FailGetTime(EFI_DEVICE_ERROR, 2);
  auto date = session.Value(0, kDate);
  ASSERT_FALSE(date.ok());
  EXPECT_NE(date.error().message.find("GetTime"), std::string::npos) << date.error().message;
  auto view = session.ViewForm(0, 1);
  // A statement whose value cannot be read does not spoil the view. The form is still returned,
  // and the error sits with the statement, in place of its value.
  ASSERT_TRUE(view.ok()) << view.error().message;
  // Guards the loop: if the form listed no date statement, the checks inside would never run and
  // the test would pass without testing anything.
  bool found = false;
  for (const sim::StatementView& s : view->statements) {
    if (s.statement->kind != ifr::StatementKind::Date) continue;
    found = true;
    EXPECT_FALSE(s.value.has_value());
    EXPECT_NE(s.valueError.find("EFI_DEVICE_ERROR"), std::string::npos) << s.valueError;
  }
  EXPECT_TRUE(found);
}

// ---------------------------------------------------------------------------
// Pool
// ---------------------------------------------------------------------------

TEST_F(SessionTest, LeavesNoPoolBlockBehind) {
  // Taken before the session opens, so that blocks allocated while loading the varstores count as
  // well.
  const std::uint64_t mark = machine.Memory().NextSerial();
  sim::BrowserSession& session = OpenBasic();
  // Change, submit and discard are run in turn so that saving and reloading are both covered.
  // Close must come before the report, as an open session may still hold blocks it will free.
  ASSERT_EQ(session.Change(0, kPolicy, std::uint64_t{1}), EFI_SUCCESS);
  ASSERT_TRUE(session.Submit().ok());
  ASSERT_EQ(session.Discard(), EFI_SUCCESS);
  browser->Close();
  const sim::LeakReport leaks = machine.Memory().LeaksSince(mark);
  EXPECT_EQ(leaks.count, 0u) << leaks.Describe();
  // Besides leaks, the simulated machine must have recorded no error during the whole run.
  EXPECT_TRUE(machine.Errors().Empty());
}

}  // namespace
}  // namespace browser_test
