// The Callback dispatcher: registration with the callback registry, the
// text-mode switch, the FindHandler loop with handlers of several drivers,
// and the check every handler makes before it acts.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "ActionsTestSupport.h"
#include "actions/FirmwareActions.h"
#include "passwords/PasswordActions.h"
#include "sim/Browser.h"

namespace actions_test {
namespace {

// No row of CallbackActionTable uses this id, so only a handler that a test registers can answer
// for it.
constexpr EFI_QUESTION_ID kNobodysQuestion = 0x7777;

// ---------------------------------------------------------------------------
// Registration
// ---------------------------------------------------------------------------

class DispatchTest : public ActionsTest {};

// Registration has to come before the text-mode check: the first call is refused, yet the whole
// table must be in the registry afterwards.
TEST_F(DispatchTest, FirstCallbackRegistersTheTableInOrderEvenWhenTextModeTurnsEveryQuestionOff) {
  PutVariable(u"KX_IsTextModeUefiDriver", SetupVariableGuid, kVolatile, Bytes{1});
  EXPECT_TRUE(registry().Table().empty()) << "the driver's start registers nothing";

  EXPECT_EQ(Call(QID_SAVE_CHANGES), EFI_UNSUPPORTED);
  const auto table = registry().Table();
  ASSERT_EQ(table.size(), CALLBACK_ACTION_COUNT);
  for (std::size_t row = 0; row < CALLBACK_ACTION_COUNT; ++row) {
    EXPECT_EQ(table[row].first, CallbackActionTable[row].QuestionId) << "row " << row + 1;
    EXPECT_EQ(table[row].second, CallbackActionTable[row].Handler) << "row " << row + 1;
  }
  const auto& calls = registry().Calls();
  // Comparing the total number of calls, not just the registrations, shows that the refused
  // question was not even looked up.
  ASSERT_EQ(calls.size(), CALLBACK_ACTION_COUNT) << "nothing but the registrations";
  for (const sim::RegistryCall& call : calls) EXPECT_EQ(call.kind, sim::RegistryCall::Kind::Register);

  // Registered once per boot; the switch keeps every question off.
  EXPECT_EQ(Call(QID_SAVE_CHANGES, EFI_BROWSER_ACTION_CHANGED, kSecurityRow), EFI_UNSUPPORTED);
  // The second call came through another form set's interface, and the count has not doubled, so
  // registration is shared by the form sets.
  EXPECT_EQ(registry().CallsOf(sim::RegistryCall::Kind::Register), CALLBACK_ACTION_COUNT);
  EXPECT_EQ(registry().CallsOf(sim::RegistryCall::Kind::Find), 0u);
  EXPECT_TRUE(exitService().SaveCalls().empty());
  EXPECT_EQ(machine().ResetCount(), 0u);
}

// Pins ids and handlers by position. The literal list is separate from the table on purpose: a row
// that is moved, added or dropped must be changed here as well.
TEST_F(DispatchTest, TheTableRowsAreTheItemsInTheirOrder) {
  const std::vector<std::uint64_t> expected = {0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x201C, 0x201D, 0x1006, 0x1007,
                                               0x2000, 0x2005, 0x2027, 0x2028, 0x2015, 0x2014, 0x3001, 0xF001, 0x3002,
                                               0x1008, 0x1009, 0x100A, 0x100B, 0x100C, 0x100D, 0x100E};
  std::vector<std::uint64_t> ids;
  for (const CallbackActionEntry& row : CallbackActionTable) ids.push_back(row.QuestionId);
  EXPECT_EQ(ids, expected);
  // Rows sharing a handler: 6 and 7, 10 and 11, 21 to 25.
  EXPECT_EQ(CallbackActionTable[5].Handler, CallbackActionTable[6].Handler);
  // Indices are zero-based while the row numbers in the comments start at 1, so rows 10 and 11 are
  // indices 9 and 10.
  EXPECT_EQ(CallbackActionTable[9].Handler, CallbackActionTable[10].Handler);
  // Indices 21 to 24 are rows 22 to 25, each compared with row 21 at index 20.
  for (std::size_t row = 21; row < 25; ++row)
    EXPECT_EQ(CallbackActionTable[row].Handler, CallbackActionTable[20].Handler);
  // The rows of the password items run the password actions.
  EXPECT_EQ(CallbackActionTable[11].Handler, &CreateAdminPasswordAction);
  EXPECT_EQ(CallbackActionTable[12].Handler, &CreatePowerOnPasswordAction);
  EXPECT_EQ(CallbackActionTable[13].Handler, &ChangeAdminPasswordAction);
  EXPECT_EQ(CallbackActionTable[14].Handler, &ChangePowerOnPasswordAction);
  // The firmware-application and boot-option rows.
  EXPECT_EQ(CallbackActionTable[0].Handler, &SystemDiagnosticsAction);
  EXPECT_EQ(CallbackActionTable[1].Handler, &UpdateBiosAction);
  EXPECT_EQ(CallbackActionTable[15].Handler, &OptionRomLaunchPolicyAction);
  EXPECT_EQ(CallbackActionTable[16].Handler, &OptionRomManagementAction);
  EXPECT_EQ(CallbackActionTable[17].Handler, &FastBootAction);
}

struct TextModeCase {
  const char* name;
  std::optional<Bytes> value;  // nullopt: no variable
  bool questionsOn;
};
void PrintTo(const TextModeCase& c, std::ostream* os) { *os << c.name; }

class TextModeTest : public ActionsTest, public ::testing::WithParamInterface<TextModeCase> {};

// Sets the variable before the first callback and reads the switch's effect from the status and
// from the number of lookups.
TEST_P(TextModeTest, OnlyANonZeroByteTurnsTheQuestionsOff) {
  const TextModeCase& c = GetParam();
  if (c.value) PutVariable(u"KX_IsTextModeUefiDriver", SetupVariableGuid, kVolatile, *c.value);
  // An unregistered question tells the two paths apart without running an action: past the switch
  // it answers EFI_SUCCESS after one lookup, and behind it EFI_UNSUPPORTED after none.
  EXPECT_EQ(Call(kNobodysQuestion), c.questionsOn ? EFI_SUCCESS : EFI_UNSUPPORTED);
  EXPECT_EQ(registry().CallsOf(sim::RegistryCall::Kind::Find), c.questionsOn ? 1u : 0u);
  EXPECT_EQ(registry().Table().size(), CALLBACK_ACTION_COUNT);
}

// The two-byte value begins with 1 and still leaves the questions on, so the variable counts only
// when it is exactly one byte long. 0x80 shows that the test is for non-zero, not for 1 or for the
// lowest bit.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextModeTest,
    ::testing::Values(TextModeCase{"Missing", std::nullopt, true}, TextModeCase{"Zero", Bytes{0}, true},
                      TextModeCase{"TwoBytesCannotBeRead", Bytes{1, 1}, true}, TextModeCase{"One", Bytes{1}, false},
                      TextModeCase{"AnyNonZero", Bytes{0x80}, false}),
    [](const ::testing::TestParamInfo<TextModeCase>& info) { return std::string(info.param.name); });

class WithoutRegistryTest : public ActionsTest {
 protected:
  // The presence flag must reach the base constructor, because the registry has to be absent
  // before SetUp starts the driver.
  WithoutRegistryTest() : ActionsTest(Options()) {}
  static sim::PlatformOptions Options() {
    sim::PlatformOptions options;
    options.siblingPresence.callbackRegistry = false;
    return options;
  }
};

// A failed lookup of the registry must not be remembered: the same driver instance fails first and
// works once the registry is installed.
TEST_F(WithoutRegistryTest, NothingRunsAndTheCallAnswersTheLocateStatusUntilARegistryAppears) {
  // "Main" does not even open: its FORM_OPEN callbacks answer EFI_NOT_FOUND.
  std::vector<EFI_HII_HANDLE> main = {gSetup.Instances[kMainRow].HiiHandle};
  EXPECT_EQ(browser().Open(main), EFI_NOT_FOUND);
  EXPECT_EQ(browser().Session(), nullptr);
  EXPECT_EQ(Call(QID_SAVE_CHANGES), EFI_NOT_FOUND);
  // The second failure shows that the first one did not mark registration as done.
  EXPECT_EQ(Call(QID_IGNORE_CHANGES), EFI_NOT_FOUND);
  EXPECT_TRUE(exitService().SaveCalls().empty());
  EXPECT_TRUE(passwords().SyncCalls().empty());
  EXPECT_EQ(machine().ResetCount(), 0u);

  // The registry comes later in the boot: the next call registers and runs.
  ASSERT_EQ(registry().Install(machine()), EFI_SUCCESS);
  // Opening works now, because the FORM_OPEN callbacks find the registry; the table is registered
  // on that way.
  OpenSetup();
  EXPECT_EQ(Call(QID_SAVE_CHANGES), EFI_SUCCESS);
  EXPECT_EQ(registry().Table().size(), CALLBACK_ACTION_COUNT);
  // Exactly one save: neither the earlier refused calls nor the opening of the forms left one
  // behind.
  EXPECT_EQ(exitService().SaveCalls().size(), 1u);
}

// ---------------------------------------------------------------------------
// The FindHandler loop
// ---------------------------------------------------------------------------

// Another driver's handler: records the record it gets and answers `answer`.
struct ForeignHandler {
  // A handler is a plain function without a context argument, so what it sees is kept in static
  // members. These outlive a test, and each test that uses them must call Reset first.
  inline static std::vector<std::vector<std::uint8_t>> records;
  inline static std::vector<EFI_BROWSER_ACTION> actions;
  inline static EFI_STATUS answer = EFI_SUCCESS;
  static EFI_STATUS EFIAPI Run(CallbackArgs* Args) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(Args);
    // Copies the record as raw bytes during the call, so that a test can later check field offsets
    // without relying on the structure's declaration.
    records.emplace_back(bytes, bytes + sizeof(CallbackArgs));
    actions.push_back(Args->Action);
    return answer;
  }
  static void Reset(EFI_STATUS status) {
    records.clear();
    actions.clear();
    answer = status;
  }
};

// Registers a second handler behind the driver's own for one question, then checks the record
// passed on, the order of the lookups and which status wins.
TEST_F(DispatchTest, AnotherDriversHandlerAfterOursRunsSecondAndItsStatusIsTheAnswer) {
  ForeignHandler::Reset(EFI_ACCESS_DENIED);
  // Any first callback fills the registry. It has to happen before the foreign registration below,
  // or the foreign handler would come first.
  EXPECT_EQ(Call(kNobodysQuestion), EFI_SUCCESS) << "registers the table";
  auto* protocol = registry().Protocol();
  ASSERT_EQ(protocol->RegisterHandler(QID_SAVE_CHANGES, &ForeignHandler::Run), EFI_SUCCESS);

  // FORM_OPEN: ours answers "nothing to do", the other driver's runs with
  // the same record and its status comes back.
  const EFI_HII_CONFIG_ACCESS_PROTOCOL* access = &gSetup.Instances[kMainRow].ConfigAccess;
  EFI_IFR_TYPE_VALUE value{};
  // A recognisable value: the handler must receive the pointer to it, and it must be unchanged
  // after the call.
  value.u64 = 0x55;
  EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EXPECT_EQ(
      access->Callback(access, EFI_BROWSER_ACTION_FORM_OPEN, QID_SAVE_CHANGES, EFI_IFR_TYPE_ACTION, &value, &request),
      EFI_ACCESS_DENIED);
  ASSERT_EQ(ForeignHandler::records.size(), 1u);
  const std::vector<std::uint8_t>& record = ForeignHandler::records[0];
  // Reads width bytes into a zeroed 64-bit value, which gives the number itself on a little-endian
  // machine. The expected offsets leave no padding: the widths 8, 8, 2, 1, 8 and 8 put the fields
  // at 0, 8, 16, 18, 19 and 27, which makes 35 bytes.
  auto field = [&](std::size_t offset, std::size_t width) {
    std::uint64_t v = 0;
    std::memcpy(&v, record.data() + offset, width);
    return v;
  };
  EXPECT_EQ(field(0, 8), reinterpret_cast<std::uintptr_t>(access));
  EXPECT_EQ(field(8, 8), EFI_BROWSER_ACTION_FORM_OPEN);
  EXPECT_EQ(field(16, 2), QID_SAVE_CHANGES);
  EXPECT_EQ(field(18, 1), EFI_IFR_TYPE_ACTION);
  EXPECT_EQ(field(19, 8), reinterpret_cast<std::uintptr_t>(&value));
  EXPECT_EQ(field(27, 8), reinterpret_cast<std::uintptr_t>(&request));
  EXPECT_EQ(value.u64, 0x55u);
  EXPECT_EQ(request, EFI_BROWSER_ACTION_REQUEST_NONE);

  // The loop's calls: the first with NULL, the second with our handler.
  std::vector<sim::RegistryCall> finds;
  // The filter on the question id leaves out the lookup made by the registering call above.
  for (const sim::RegistryCall& c : registry().Calls())
    if (c.kind == sim::RegistryCall::Kind::Find && c.questionId == QID_SAVE_CHANGES) finds.push_back(c);
  ASSERT_EQ(finds.size(), 2u);
  EXPECT_EQ(finds[0].handler, nullptr);
  EXPECT_EQ(finds[0].answer, &SaveChangesAction);
  // EFI_VOLUME_FULL comes with a valid handler and says that another one follows, so the loop must
  // run the handler and ask again. EFI_SUCCESS marks the last one.
  EXPECT_EQ(finds[0].status, EFI_VOLUME_FULL);
  EXPECT_EQ(finds[1].handler, &SaveChangesAction);
  EXPECT_EQ(finds[1].answer, &ForeignHandler::Run);
  EXPECT_EQ(finds[1].status, EFI_SUCCESS);
  // The driver's own handler did run, but FORM_OPEN is not the user's choice, so nothing was
  // saved.
  EXPECT_TRUE(exitService().SaveCalls().empty());
}

// The reverse order of the test above, showing that the last handler's status is the answer even
// when an earlier one failed.
TEST_F(DispatchTest, AnotherDriversHandlerBeforeOursRunsFirstAndOursAnswers) {
  ForeignHandler::Reset(EFI_DEVICE_ERROR);
  // No callback has been made yet, so this handler enters the registry ahead of the driver's
  // table.
  ASSERT_EQ(registry().Protocol()->RegisterHandler(QID_SAVE_CHANGES, &ForeignHandler::Run), EFI_SUCCESS);
  // The foreign handler's EFI_DEVICE_ERROR is dropped and does not stop the loop.
  EXPECT_EQ(Call(QID_SAVE_CHANGES, EFI_BROWSER_ACTION_RETRIEVE), EFI_UNSUPPORTED) << "ours ran last";
  EXPECT_EQ(ForeignHandler::actions, std::vector<EFI_BROWSER_ACTION>{EFI_BROWSER_ACTION_RETRIEVE});
  // Other drivers' handlers hear of every action.
  EXPECT_EQ(Call(QID_SAVE_CHANGES, EFI_BROWSER_ACTION_DEFAULT_STANDARD), EFI_UNSUPPORTED);
  EXPECT_EQ(ForeignHandler::actions.size(), 2u);
}

// Without a handler there is nothing to do, which counts as success for a change as well as for
// opening a form.
TEST_F(DispatchTest, AQuestionNobodyRegisteredAnswersSuccess) {
  for (EFI_BROWSER_ACTION action : {EFI_BROWSER_ACTION_CHANGED, EFI_BROWSER_ACTION_FORM_OPEN}) {
    EXPECT_EQ(Call(kNobodysQuestion, action), EFI_SUCCESS);
  }
  EXPECT_EQ(machine().ResetCount(), 0u);
}

// Asked for a default, a question without a handler leaves it to the form
// data: EFI_SUCCESS would tell the browser that the value in place is the
// default, and loading defaults would not reset the question.
TEST_F(DispatchTest, AQuestionNobodyRegisteredLeavesItsDefaultToTheForm) {
  for (EFI_BROWSER_ACTION action : {EFI_BROWSER_ACTION_DEFAULT_STANDARD, EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING,
                                    EFI_BROWSER_ACTION_DEFAULT_SAFE, EFI_BROWSER_ACTION_DEFAULT_PLATFORM,
                                    EFI_BROWSER_ACTION_DEFAULT_HARDWARE, EFI_BROWSER_ACTION_DEFAULT_FIRMWARE}) {
    EXPECT_EQ(Call(kNobodysQuestion, action), EFI_UNSUPPORTED) << "action " << action;
  }
  // The answer of a handler that does run stands, whatever the action.
  ForeignHandler::Reset(EFI_SUCCESS);
  // With a handler registered, the same question and action now give EFI_SUCCESS, so the
  // EFI_UNSUPPORTED above depends on no handler having run.
  ASSERT_EQ(registry().Protocol()->RegisterHandler(kNobodysQuestion, &ForeignHandler::Run), EFI_SUCCESS);
  EXPECT_EQ(Call(kNobodysQuestion, EFI_BROWSER_ACTION_DEFAULT_STANDARD), EFI_SUCCESS);
}

// ---------------------------------------------------------------------------
// What every handler checks first
// ---------------------------------------------------------------------------

// Every handler of the table once, with the question ids of its rows.
std::map<ActionHandler, std::vector<EFI_QUESTION_ID>> HandlersAndTheirQuestions() {
  // Keyed by the function pointer, so rows that share a handler merge into one entry with several
  // ids.
  std::map<ActionHandler, std::vector<EFI_QUESTION_ID>> out;
  for (const CallbackActionEntry& row : CallbackActionTable)
    out[row.Handler].push_back(static_cast<EFI_QUESTION_ID>(row.QuestionId));
  return out;
}

// Calls the handlers directly, past the dispatcher and the registry, so each handler's own check
// of its record is tested.
TEST_F(DispatchTest, EveryHandlerRefusesANullRecordAndQuestionsThatAreNotItsOwn) {
  OpenSetup();
  const auto handlers = HandlersAndTheirQuestions();
  // The 25 rows give 19 handlers: the pairs 6/7 and 10/11 save one each, and the group 21 to 25
  // saves four.
  EXPECT_EQ(handlers.size(), 19u);  // 10 of this folder + 4 password + 5 firmware-application and boot-option
  for (const auto& [handler, own] : handlers) {
    SCOPED_TRACE("the handler of question " + std::to_string(own.front()));
    EXPECT_EQ(handler(nullptr), EFI_INVALID_PARAMETER);
    // Starts from all table ids plus two that are in no row, then takes away the handler's own. A
    // handler with two rows is thus tried with 25 + 2 - 2 = 25 foreign ids.
    std::set<EFI_QUESTION_ID> foreign = {kNobodysQuestion, 0};
    for (const CallbackActionEntry& row : CallbackActionTable)
      foreign.insert(static_cast<EFI_QUESTION_ID>(row.QuestionId));
    for (EFI_QUESTION_ID id : own) foreign.erase(id);
    for (EFI_QUESTION_ID id : foreign) {
      // Both actions are tried because the user's choice is CHANGING for some rows and CHANGED for
      // others; the refusal must come from the id, not from the action.
      for (EFI_BROWSER_ACTION action : {EFI_BROWSER_ACTION_CHANGED, EFI_BROWSER_ACTION_CHANGING}) {
        // All other fields stay zero, so the id has to be checked before a handler uses any
        // pointer in the record.
        CallbackArgs args{};
        args.Action = action;
        args.QuestionId = id;
        EXPECT_EQ(handler(&args), EFI_INVALID_PARAMETER) << "question " << id;
      }
    }
  }
  // A handler that refused only after starting its work would leave a trace in one of these
  // services.
  EXPECT_TRUE(dialogs().Inputs().empty());
  EXPECT_TRUE(defaults().Calls().empty());
  EXPECT_TRUE(exitService().SaveCalls().empty());
  EXPECT_TRUE(passwords().SyncCalls().empty());
  EXPECT_EQ(machine().ResetCount(), 0u);
}

// The user's choice of each row: CHANGING for the goto questions (rows 3
// and 17), CHANGED for the others.
EFI_BROWSER_ACTION ChoiceOf(std::uint64_t question) {
  // Must agree with the handlers: for a wrong entry, NotTheChoiceTest would skip the wrong action
  // and perform the real choice.
  return question == QID_SAVE_CUSTOM_DEFAULTS || question == QID_OPTION_ROM_MANAGEMENT ? EFI_BROWSER_ACTION_CHANGING
                                                                                       : EFI_BROWSER_ACTION_CHANGED;
}

// Nine actions, of which each row skips its own choice, so every row is called eight times. The
// last value is a bare number, to cover an action that the driver has no name for.
constexpr EFI_BROWSER_ACTION kEveryAction[] = {EFI_BROWSER_ACTION_CHANGING,
                                               EFI_BROWSER_ACTION_CHANGED,
                                               EFI_BROWSER_ACTION_RETRIEVE,
                                               EFI_BROWSER_ACTION_FORM_OPEN,
                                               EFI_BROWSER_ACTION_FORM_CLOSE,
                                               EFI_BROWSER_ACTION_SUBMITTED,
                                               EFI_BROWSER_ACTION_DEFAULT_STANDARD,
                                               EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING,
                                               0x7F};

// Parameter: the index of the row in CallbackActionTable.
class NotTheChoiceTest : public ActionsTest, public ::testing::WithParamInterface<std::size_t> {};

// Opening a form, loading defaults, closing it, saving: none of it is the
// user's choice of the item, and the driver's handlers do nothing then,
// whatever is set up around them.
TEST_P(NotTheChoiceTest, EveryOtherBrowserActionDoesNothing) {
  const CallbackActionEntry& row = CallbackActionTable[GetParam()];
  // The password and the queued answers remove the obstacles: a handler that wrongly acted would
  // get through its prompts and be noticed below, rather than stop early at a missing answer.
  SetAdminPassword(u"Secret1!");
  popups().QueueText(u"Secret1!");
  dialogs().QueueText(u"1234");
  OpenSetup();
  // Taken by value after opening, as a later reference would show the changed bytes on both sides
  // of the comparison.
  const std::vector<sim::VarStoreCopy> copiesBefore = browser().Session()->Copies();
  // Cleared after the preparation, so that the writes and messages checked below can only come
  // from the calls in the loop.
  machine().Variables().ClearWrites();
  siblings().mm->ClearMessages();  // the start's platform query

  for (EFI_BROWSER_ACTION action : kEveryAction) {
    // The one action on which the handler is meant to act is left out.
    if (action == ChoiceOf(row.QuestionId)) continue;
    SCOPED_TRACE("action " + std::to_string(action));
    EXPECT_EQ(Call(static_cast<EFI_QUESTION_ID>(row.QuestionId), action), EFI_UNSUPPORTED);
  }
  EXPECT_EQ(machine().ResetCount(), 0u);
  EXPECT_TRUE(dialogs().Inputs().empty());
  EXPECT_TRUE(dialogs().Messages().empty());
  EXPECT_TRUE(popups().TextEntries().empty());
  EXPECT_TRUE(defaults().Calls().empty());
  EXPECT_TRUE(exitService().SaveCalls().empty());
  EXPECT_TRUE(exitService().RestartAnswers().empty());
  EXPECT_TRUE(passwords().SyncCalls().empty());
  EXPECT_TRUE(passwords().Calls().empty());
  EXPECT_TRUE(alerts().Played().empty());
  EXPECT_TRUE(machine().Variables().Writes().empty());
  EXPECT_TRUE(siblings().mm->Messages().empty());
  const auto& copies = browser().Session()->Copies();
  // Fatal on a mismatch, since the loop below indexes both lists with the same counter.
  ASSERT_EQ(copies.size(), copiesBefore.size());
  for (std::size_t i = 0; i < copies.size(); ++i) EXPECT_EQ(copies[i].bytes, copiesBefore[i].bytes) << copies[i].name;
  // The streamed message is evaluated only when the expectation fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(machine().Errors().Empty()) << machine().Errors().Entries().front();
}

// One test per row, so a failure names the item: index 0 becomes "Row01Question1001" and index 16
// becomes "Row17QuestionF001".
INSTANTIATE_TEST_SUITE_P(Rows, NotTheChoiceTest, ::testing::Range<std::size_t>(0, CALLBACK_ACTION_COUNT),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           char name[32];
                           // The names have 17 characters, well inside the buffer. They consist of
                           // letters and digits, as GoogleTest wants parameter names without
                           // spaces or dashes.
                           std::snprintf(name, sizeof name, "Row%02zuQuestion%04llX", info.param + 1,
                                         static_cast<unsigned long long>(CallbackActionTable[info.param].QuestionId));
                           return std::string(name);
                         });

}  // namespace
}  // namespace actions_test
