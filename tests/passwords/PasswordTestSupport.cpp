/*
 * Runs password action handlers against a started setup driver and collects what they showed,
 * asked for and left behind. SetUp fixes the policy, starts the driver and opens the Security
 * form; a test then queues typed texts with Type, calls Run, and reads the prompts and message
 * boxes afterwards. Texts have to be queued before Run, because the handler takes its answers
 * while it runs. The pool mark taken at the end of SetUp is the base against which TearDown counts
 * leaks, so memory held by the driver and the open form does not count.
 */
#include "PasswordTestSupport.h"

#include <string.h>

#include <algorithm>
#include <cstring>

#include "config/ConfigAccess.h"
#include "core/ServiceContext.h"
#include "sim/Text.h"

namespace pwtest {

namespace {

// memmem finds an empty needle at the start of a block, so without the size check an empty text
// would count as held by every buffer.
bool Contains(const Bytes& haystack, const void* needle, std::size_t size) {
  if (size == 0 || haystack.size() < size) return false;
  return memmem(haystack.data(), haystack.size(), needle, size) != nullptr;
}

}  // namespace

// The minimum length is stored low byte first: 8 gives 08 00, 300 (0x012C) gives 2C 01. Bytes 7-10
// and 12-14 stay zero.
Bytes SecurityOptions(std::uint16_t minLength, bool symbol, bool number, bool upper, bool lower, bool spaces,
                      bool jumperHonoured) {
  Bytes options(15, 0);
  options[0] = static_cast<std::uint8_t>(minLength & 0xFF);
  options[1] = static_cast<std::uint8_t>(minLength >> 8);
  options[2] = symbol;
  options[3] = number;
  options[4] = upper;
  options[5] = lower;
  options[6] = spaces;
  options[11] = jumperHonoured;
  return options;
}

// --- SetupDialogRecorder ------------------------------------------------------------

const std::vector<ShownMessage>& SetupDialogRecorder::Messages() const {
  // The list is rebuilt on each call, so references into an earlier result do not survive the next
  // one. Clear() moves first_ forward and leaves the service's own record whole.
  messages_.clear();
  const std::vector<sim::ShowMessageCall>& calls = service_.Messages();
  for (std::size_t i = first_; i < calls.size(); ++i) {
    const sim::ShowMessageCall& call = calls[i];
    ShownMessage shown;
    shown.title = call.title;
    shown.zero = call.zero;
    // Text and attribute are pushed together, so lines[i] and attributes[i] describe the same
    // line; the buttons and their values pair up the same way.
    for (const sim::DialogLineRecord& line : call.lines) {
      shown.lines.push_back(line.text);
      shown.attributes.push_back(line.attribute);
    }
    for (const sim::DialogButtonRecord& button : call.buttons) {
      shown.buttons.push_back(button.text);
      shown.buttonValues.push_back(button.value);
    }
    shown.one = call.one;
    shown.zero2 = call.zero2;
    shown.zero3 = call.zero3;
    shown.selectionPassed = call.selectionGiven;
    shown.flagA = call.flagA;
    shown.flagB = call.flagB;
    messages_.push_back(std::move(shown));
  }
  return messages_;
}

// --- PasswordTest ---------------------------------------------------------------------

void PasswordTest::SetUp() {
  e2e::EndToEnd::SetUp();
  // A fatal assertion in the base SetUp returns from that function alone, so it has to be checked
  // for here.
  if (HasFatalFailure()) return;
  siblings().passwords->cost = sim::PasswordService::LightCost();
  // The policy is stored before StartDriver so that it is in place when the driver comes up. The
  // check after StartDriver also catches a failed Put here.
  PutSecurityOptions(SecurityOptions(8, false, false, false, false, false));
  dialogs.emplace(*siblings().dialogs);
  StartDriver();
  if (HasFatalFailure()) return;
  Open({e2e::kSecurityRow});
  machine().Memory().ClearFreedHistory();
  poolMark = machine().Memory().NextSerial();
}

// The checks need the machine and its services, so they run before the base TearDown. The recorder
// holds just a reference and can go last.
void PasswordTest::TearDown() {
  EXPECT_TRUE(popups().answers.empty()) << "answers left unused";
  EXPECT_TRUE(machine().Memory().FreedHistoryComplete());
  const sim::LeakReport left = machine().Memory().LeaksSince(poolMark);
  EXPECT_EQ(left.count, 0u) << left.Describe();
  e2e::EndToEnd::TearDown();
  dialogs.reset();
}

// The argument block and what it points to are locals, valid for the length of the call. The
// request starts as NONE and must come back unchanged.
EFI_STATUS PasswordTest::Run(ActionHandler handler, EFI_QUESTION_ID question, EFI_BROWSER_ACTION action) {
  EFI_IFR_TYPE_VALUE value{};
  EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
  CallbackArgs args{};
  args.This = &gSetup.Instances[e2e::kSecurityRow].ConfigAccess;
  args.Action = action;
  args.QuestionId = question;
  args.Type = EFI_IFR_TYPE_ACTION;
  args.Value = &value;
  args.ActionRequest = &request;
  const EFI_STATUS status = handler(&args);
  EXPECT_EQ(request, EFI_BROWSER_ACTION_REQUEST_NONE) << "the action request is the browser's";
  return status;
}

// A failed ASSERT leaves this helper but not its caller, which goes on unless it checks
// HasFatalFailure().
void PasswordTest::PutSecurityOptions(const Bytes& options) {
  ASSERT_EQ(machine().Variables().Put(u"KX_SecurityOptions", sim::kSetupVariableGuid, e2e::kNonVolatile, options),
            EFI_SUCCESS);
}

void PasswordTest::SetBrowserSecurityOption(std::size_t offset, std::uint8_t value) {
  ASSERT_EQ(StoreIntoCopy(sim::kSetupVariableGuid, u"KX_SecurityOptions", {{offset, value}}), EFI_SUCCESS);
}

// Answers are appended, so several calls add up in order. One left over fails the test in
// TearDown.
void PasswordTest::Type(std::initializer_list<std::optional<std::u16string>> texts) {
  for (const auto& text : texts) {
    sim::TextEntryAnswer answer;
    answer.text = text;
    popups().answers.push_back(answer);
  }
}

std::vector<std::u16string> PasswordTest::Prompts() const {
  std::vector<std::u16string> prompts;
  // An entry without prompts still yields an empty string, which keeps the result's indexes in
  // step with the entries.
  for (const auto& entry : platform.Siblings()->popups->TextEntries())
    prompts.push_back(entry.prompts.empty() ? u"" : entry.prompts[0]);
  return prompts;
}

std::vector<std::u16string> PasswordTest::MessageTexts() const {
  std::vector<std::u16string> texts;
  for (const auto& message : dialogs->Messages()) texts.push_back(message.lines.empty() ? u"" : message.lines[0]);
  return texts;
}

// The text is searched for as UTF-16 and as UTF-8, without a terminator: "AB" is looked for as 41
// 00 42 00 and as 41 42. It must not be empty, since find("") matches at position 0 and would fail
// each log entry.
void PasswordTest::ExpectNowhereInClear(const std::u16string& text) {
  const std::string ascii = sim::Utf8Of(text);
  auto holds = [&](const Bytes& bytes) {
    return Contains(bytes, text.data(), text.size() * 2) || Contains(bytes, ascii.data(), ascii.size());
  };
  for (const auto& variable : machine().Variables().All())
    EXPECT_FALSE(holds(variable.data)) << "variable " << sim::Utf8Of(variable.name);
  for (const auto& write : machine().Variables().Writes())
    EXPECT_FALSE(holds(write.data)) << "write of " << sim::Utf8Of(write.name);
  for (const auto& entry : machine().Errors().Entries()) EXPECT_EQ(entry.find(ascii), std::string::npos) << entry;
  EXPECT_FALSE(machine().Memory().FreedBlockHeldText(text)) << "a freed pool block held the text";
  EXPECT_FALSE(machine().Memory().FreedBlockHeldAscii(ascii)) << "a freed pool block held the text";
}

}  // namespace pwtest
