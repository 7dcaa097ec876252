// The password-policy box: its lines from the stored KX_SecurityOptions,
// shown through the pop-up dialog service's message box.
#include <gtest/gtest.h>

#include <ostream>

#include "PasswordTestSupport.h"
#include "core/ServiceContext.h"
#include "core/SetupVariables.h"
#include "passwords/PasswordActions.h"
#include "passwords/PasswordPolicy.h"
#include "actions/Dialogs.h"

namespace pwtest {
namespace {

using Texts = std::vector<std::u16string>;

// The box's lines are compared whole, so the trailing spaces here and in kNoSpaces are part of the
// expected text.
const std::u16string kNotMet = u"Error : Doesn't meet the Password Policy requirements ";
const std::u16string kCriteria = u"Please select another password that meets all of the following criteria ";
const std::u16string kSymbol = u"At least one symbol is required in Administrator and User passwords";
const std::u16string kNumber = u"At least one number is required in Administrator and User passwords";
const std::u16string kUpper = u"At least one upper case character is required in Administrator and User passwords";
const std::u16string kLower = u"At least one lower case character is required in Administrator and User passwords";
const std::u16string kNoSpaces = u"Spaces are NOT allowed.                  ";

std::u16string LengthLine(unsigned length) {
  std::string digits = std::to_string(length);
  // The digits are widened one by one, which is enough for ASCII: 12 gives "Password Minimum
  // Length  : 12 characters".
  return u"Password Minimum Length  : " + std::u16string(digits.begin(), digits.end()) + u" characters";
}

struct PolicyBoxCase {
  const char* label;
  // The raw bytes of KX_SecurityOptions: byte 0 holds the minimum length, bytes 2 to 5 ask for
  // symbol, number, upper and lower case, and byte 6 allows spaces.
  Bytes options;
  Texts lines;
};
void PrintTo(const PolicyBoxCase& c, std::ostream* os) { *os << c.label; }

class PolicyBoxTest : public PasswordTest, public ::testing::WithParamInterface<PolicyBoxCase> {
 protected:
  PopupDialogProtocol* Popup() {
    return static_cast<PopupDialogProtocol*>(machine().FindProtocol(PopupDialogProtocolGuid));
  }
};

TEST_P(PolicyBoxTest, TheBoxListsTheStoredRules) {
  PutSecurityOptions(GetParam().options);
  ShowPasswordPolicy(Popup());
  // An ASSERT, since the first box is indexed next.
  ASSERT_EQ(popups().MessageBoxes().size(), 1u);
  const sim::MessageBoxCall& box = popups().MessageBoxes()[0];
  EXPECT_EQ(box.title, u"Password Policies");
  EXPECT_EQ(box.lines, GetParam().lines);
  EXPECT_EQ(box.one, 1);
  EXPECT_EQ(box.button, u"OK");
  EXPECT_EQ(box.zero, 0);
  EXPECT_EQ(box.zero2, 0u);
}

// The two heading lines and the length come first, then one line per required class in the order
// symbol, number, upper, lower, and the spaces line last, only when spaces are not allowed. In the
// raw case byte 2 is 2 and byte 5 is 0xFF; any nonzero value counts, so the symbol and lower case
// lines appear, and byte 6 is 0, so the spaces line follows.
INSTANTIATE_TEST_SUITE_P(
    Policies, PolicyBoxTest,
    ::testing::Values(PolicyBoxCase{"standard",
                                    SecurityOptions(8, false, false, false, false, false),
                                    {kNotMet, kCriteria, LengthLine(8), kNoSpaces}},
                      PolicyBoxCase{"every_class_and_spaces",
                                    SecurityOptions(8, true, true, true, true, true),
                                    {kNotMet, kCriteria, LengthLine(8), kSymbol, kNumber, kUpper, kLower}},
                      PolicyBoxCase{"every_class_no_spaces",
                                    SecurityOptions(12, true, true, true, true, false),
                                    {kNotMet, kCriteria, LengthLine(12), kSymbol, kNumber, kUpper, kLower, kNoSpaces}},
                      PolicyBoxCase{"length_32",
                                    SecurityOptions(32, false, true, false, false, true),
                                    {kNotMet, kCriteria, LengthLine(32), kNumber}},
                      PolicyBoxCase{"a_class_byte_other_than_one_counts",
                                    Bytes{8, 0, 2, 0, 0, 0xFF, 0, 0, 0, 0, 0, 1, 0, 0, 0},
                                    {kNotMet, kCriteria, LengthLine(8), kSymbol, kLower, kNoSpaces}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(PasswordTest, TheLengthLineHasTwoSpacesBeforeTheColon) {
  PutSecurityOptions(SecurityOptions(32, false, false, false, false, true));
  ShowPasswordPolicy(static_cast<PopupDialogProtocol*>(machine().FindProtocol(PopupDialogProtocolGuid)));
  ASSERT_EQ(popups().MessageBoxes().size(), 1u);
  // No class is required and spaces are allowed, so only the two headings and the length remain
  // and the length is at index 2. It is spelled out here instead of built by LengthLine(), so an
  // error in that helper would show.
  ASSERT_EQ(popups().MessageBoxes()[0].lines.size(), 3u);
  EXPECT_EQ(popups().MessageBoxes()[0].lines[2], u"Password Minimum Length  : 32 characters");
}

// What the user changed on the form and has not saved is not the policy
// the service applies, and not what the box shows.
TEST_F(PasswordTest, AnUnsavedPolicyChangeIsNotShown) {
  // Were these browser values used, the box would show a minimum of 20, a symbol line and no
  // spaces line. The expected lines below have 8, no symbol line and the spaces line, as stored.
  SetBrowserSecurityOption(0, 20);
  SetBrowserSecurityOption(2, 1);
  SetBrowserSecurityOption(6, 1);
  Type({u"Xq9wz", u"Xq9wz"});
  EXPECT_EQ(Run(CreateAdminPasswordAction, 0x2027), EFI_SECURITY_VIOLATION);
  ASSERT_EQ(popups().MessageBoxes().size(), 1u);
  EXPECT_EQ(popups().MessageBoxes()[0].lines, (Texts{kNotMet, kCriteria, LengthLine(8), kNoSpaces}));
}

TEST_F(PasswordTest, WithoutTheStoredOptionsOrTheStringsNoBoxAppears) {
  auto* popup = static_cast<PopupDialogProtocol*>(machine().FindProtocol(PopupDialogProtocolGuid));
  ASSERT_TRUE(machine().Variables().Erase(u"KX_SecurityOptions", sim::kSetupVariableGuid));
  ShowPasswordPolicy(popup);
  PutSecurityOptions(Bytes{8, 0, 0, 0, 0, 0});  // too short for byte 6
  ShowPasswordPolicy(popup);
  // Valid options are put back first, so that the missing string handle is the only reason left
  // for the box not to appear.
  PutSecurityOptions(SecurityOptions(8, false, false, false, false, false));
  const EFI_HII_HANDLE strings = gSetup.SetupStringsHiiHandle;
  gSetup.SetupStringsHiiHandle = nullptr;
  ShowPasswordPolicy(popup);
  // gSetup is global, so the handle must be restored before anything else needs the strings.
  gSetup.SetupStringsHiiHandle = strings;
  EXPECT_TRUE(popups().MessageBoxes().empty());
  ShowPasswordPolicy(nullptr);  // no service: nothing to call
  EXPECT_TRUE(popups().MessageBoxes().empty());
}

// A short pool only shortens the box: every line that could be had is
// shown, in order, and nothing leaks.
TEST_F(PasswordTest, UnderAFailingAllocationTheBoxOnlyShrinks) {
  auto* popup = static_cast<PopupDialogProtocol*>(machine().FindProtocol(PopupDialogProtocolGuid));
  PutSecurityOptions(SecurityOptions(8, true, true, true, true, false));
  const Texts full = {kNotMet, kCriteria, LengthLine(8), kSymbol, kNumber, kUpper, kLower, kNoSpaces};
  machine().Memory().ClearFaults();
  // A first run without faults counts the allocations and proves that the full box appears; the
  // loop then fails each of them in turn.
  const std::uint64_t before = machine().Memory().AttemptCount();
  ShowPasswordPolicy(popup);
  const std::uint64_t attempts = machine().Memory().AttemptCount() - before;
  ASSERT_EQ(popups().MessageBoxes().size(), 1u);
  ASSERT_EQ(popups().MessageBoxes()[0].lines, full);
  for (std::uint64_t k = 1; k <= attempts; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    const std::size_t boxes = popups().MessageBoxes().size();
    machine().Memory().ClearFreedHistory();  // the box holds no secret
    machine().Memory().FailAllocation(k);
    ShowPasswordPolicy(popup);
    // Cleared every round, so that a fault that was not reached cannot carry over into the next
    // one.
    machine().Memory().ClearFaults();
    if (popups().MessageBoxes().size() == boxes) continue;  // the variable or the list could not be had
    const Texts& lines = popups().MessageBoxes().back().lines;
    EXPECT_LE(lines.size(), full.size());
    // Checks that the lines are a part of the full list in the same order. If the symbol line at
    // index 3 is missing, next moves from 2 straight to 4; a line that is unknown or comes too
    // late runs next to the end and fails.
    std::size_t next = 0;
    for (const auto& line : lines) {
      while (next < full.size() && full[next] != line) ++next;
      EXPECT_LT(next, full.size()) << "line out of order or unknown";
    }
  }
}

// Each entry appended is a pool string that the caller must free. A full list refuses another one
// with EFI_OUT_OF_RESOURCES and leaves the count and the entries alone.
TEST_F(PasswordTest, TheStringListTakesTenEntriesAndLeavesThemWhenFull) {
  CHAR16* list[STRING_LIST_CAPACITY] = {};
  UINTN count = 0;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(AppendStringToList(list, &count, 0x363), EFI_SUCCESS);
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(AppendStringToList(list, &count, 0x363), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(count, 10u);
  for (CHAR16* entry : list) ASSERT_NE(entry, nullptr);
  // Lowering the count makes the filled entry 3 the next to be written. The failed lookup must
  // still free what was there and leave a null pointer, not a stale one.
  count = 3;
  EXPECT_EQ(AppendStringToList(list, &count, 0x7FFF), EFI_NOT_FOUND) << "no such string";
  EXPECT_EQ(list[3], nullptr) << "the entry at the count is released";
  EXPECT_EQ(count, 3u);
  // Taken by reference so that the array's own slots are cleared; the loop also passes over entry
  // 3, which is already null.
  for (CHAR16*& entry : list) FreePoolAndClear(&entry);
}

}  // namespace
}  // namespace pwtest
