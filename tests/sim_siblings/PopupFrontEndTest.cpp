// The pop-up dialog service with a front end, and the terminal front end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>

#include "sim/Machine.h"
#include "sim/Siblings.h"

namespace {

// Runs the pop-up dialogs with typed keys in place of scripted answers. String streams serve as
// keyboard and screen: TerminalPopupFrontEnd reads bytes from one and draws on the other, so both
// the resulting text and the echo can be checked. TextEntry gets a table of key sequences and
// MessageBox a test of its own. The last test attaches the front end to the dialog service and
// calls through the protocol, where the keys in the stream must be in the same order as the
// dialogs.
sim::TextEntryCall EntryCall(std::u16string title, std::u16string prompt, std::uint16_t maxLength = 32) {
  sim::TextEntryCall call;
  call.title = std::move(title);
  call.promptCount = 1;
  call.prompts = {std::move(prompt)};
  call.flag = 1;
  call.maxLength = maxLength;
  return call;
}

struct KeyCase {
  const char* label;
  std::string keys;
  std::uint16_t maxLength;
  EFI_STATUS status;
  std::u16string typed;
  // Counts the stars ever printed, not the length of the result: a deleted character has already
  // left its star.
  std::size_t stars;  // '*' echoed
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.label; }

class TerminalEntryTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TerminalEntryTest, KeysMakeTheTextAndOnlyStarsAreEchoed) {
  const KeyCase& c = GetParam();
  std::istringstream in(c.keys);
  std::ostringstream out;
  sim::TerminalPopupFrontEnd front(in, out);
  // Filled beforehand to show that the front end replaces the text, also when the entry is
  // cancelled.
  std::u16string typed = u"left over";
  EXPECT_EQ(front.TextEntry(
                EntryCall(u"BIOS Administrator Password", u"Enter BIOS Administrator Password", c.maxLength), &typed),
            c.status);
  EXPECT_EQ(typed, c.typed);
  const std::string screen = out.str();
  EXPECT_NE(screen.find("| BIOS Administrator Password"), std::string::npos) << screen;
  EXPECT_NE(screen.find("| Enter BIOS Administrator Password"), std::string::npos) << screen;
  // Title and prompt contain lower-case letters themselves, so only the part after the last input
  // marker can be searched for echoed keys.
  const std::string afterPrompt = screen.substr(screen.rfind("> ") + 2);
  EXPECT_EQ(static_cast<std::size_t>(std::count(afterPrompt.begin(), afterPrompt.end(), '*')), c.stars);
  for (char k : c.keys) {
    if (k >= 'a' && k <= 'z') {
      EXPECT_EQ(afterPrompt.find(k), std::string::npos) << "typed '" << k << "' echoed";
    }
  }
}

// In the backspace row a, b and x give three stars, 0x7F removes x, c adds a star, 0x08 removes it
// and d adds the fifth, which leaves "abd". A character outside the basic plane is one star but
// two UTF-16 units, and one backspace removes both. Keys beyond the maximum give neither text nor
// star. Some literals are split because a following b, c or d would otherwise be read as part of
// the hex escape.
INSTANTIATE_TEST_SUITE_P(Keys, TerminalEntryTest,
                         ::testing::Values(KeyCase{"enter_confirms", "secret\r", 32, EFI_SUCCESS, u"secret", 6},
                                           KeyCase{"line_feed_confirms", "abc\n", 32, EFI_SUCCESS, u"abc", 3},
                                           KeyCase{"backspace_deletes",
                                                   "abx\x7f"
                                                   "c\x08"
                                                   "d\r",
                                                   32, EFI_SUCCESS, u"abd", 5},
                                           KeyCase{"escape_cancels", "abc\x1b", 32, EFI_ABORTED, u"", 3},
                                           KeyCase{"end_of_input_cancels", "abc", 32, EFI_ABORTED, u"", 3},
                                           KeyCase{"nothing_typed", "\r", 32, EFI_SUCCESS, u"", 0},
                                           KeyCase{"beyond_maximum_ignored", "abcdef\r", 4, EFI_SUCCESS, u"abcd", 4},
                                           KeyCase{"utf8_character", "\xc3\xa9t\xc3\xa9\r", 32, EFI_SUCCESS,
                                                   u"\u00e9t\u00e9", 3},
                                           KeyCase{"backspace_deletes_a_surrogate_pair",
                                                   "a\xf0\x9f\x94\x91\x7f"
                                                   "b\r",
                                                   32, EFI_SUCCESS, u"ab", 3},
                                           KeyCase{"control_keys_ignored",
                                                   "a\x01\x02"
                                                   "b\r",
                                                   32, EFI_SUCCESS, u"ab", 2}),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.label); });

TEST(TerminalPopupFrontEnd, MessageBoxDrawsLinesWrappedAndWaitsForEnter) {
  // x and y do not close the box; Enter is the third byte, so the stream must stand at 3
  // afterwards with "rest" still unread.
  std::istringstream in("xy\rrest");
  std::ostringstream out;
  // At a width of 40 the first line has to wrap: up to "Password" it takes 35 columns including
  // the border, and " Policy" would make it 42.
  sim::TerminalPopupFrontEnd front(in, out, 40);
  sim::MessageBoxCall call;
  call.title = u"Password Policies";
  call.lines = {u"Error : Doesn't meet the Password Policy requirements ", u"Spaces are NOT allowed."};
  call.button = u"OK";
  EXPECT_EQ(front.MessageBox(call), EFI_SUCCESS);
  const std::string screen = out.str();
  EXPECT_NE(screen.find("| Password Policies"), std::string::npos) << screen;
  EXPECT_NE(screen.find("| Error : Doesn't meet the Password"), std::string::npos) << screen;
  EXPECT_NE(screen.find("| Policy requirements"), std::string::npos) << screen;
  EXPECT_NE(screen.find("[ OK ]"), std::string::npos) << screen;
  std::istringstream::pos_type left = in.tellg();
  EXPECT_EQ(left, 3) << "the box reads up to Enter and no further";
  std::istringstream lines(screen);
  // The limit holds for the whole drawing, borders and button row included.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 40u) << line;
}

TEST(PopupDialogService, AFrontEndAnswersInsteadOfTheScript) {
  sim::Machine machine;
  auto siblings = sim::InstallDefaultSiblings(machine);
  machine.Boot();
  // Keys for three entries in a row: "typed" and Enter, then Escape, then Enter alone. Nothing is
  // left for the message box at the end, which still returns EFI_SUCCESS at the end of the input.
  std::istringstream in("typed\r\x1b\r");
  std::ostringstream out;
  siblings->popups->frontEnd = std::make_shared<sim::TerminalPopupFrontEnd>(in, out);
  // A scripted answer that must stay in the queue: as long as a front end is set, it is the one
  // asked.
  siblings->popups->QueueText(u"scripted");

  VOID* found = nullptr;
  ASSERT_EQ(machine.BootServices()->LocateProtocol(&PopupDialogProtocolGuid, nullptr, &found), EFI_SUCCESS);
  auto* popup = static_cast<PopupDialogProtocol*>(found);
  const CHAR16* prompts[] = {u"Enter"};
  UINT16 length = 0;
  CHAR16* text = nullptr;
  // The text comes back as a pool block that the caller owns and has to free. The length counts
  // characters without the terminator, 5 for "typed", hence the length + 1 when the block is
  // wiped.
  ASSERT_EQ(popup->TextEntry(u"T", 1, prompts, 1, 32, &length, &text), EFI_SUCCESS);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(text)), u"typed");
  EXPECT_EQ(length, 5);
  EXPECT_TRUE(machine.Memory().IsLive(text));
  std::memset(text, 0, (length + 1) * sizeof(CHAR16));  // wiped before it is released, as a caller must
  EXPECT_EQ(machine.BootServices()->FreePool(text), EFI_SUCCESS);
  // Cancelling and confirming an empty entry both give a null text; only the status tells them
  // apart.
  EXPECT_EQ(popup->TextEntry(u"T", 1, prompts, 1, 32, &length, &text), EFI_ABORTED);
  EXPECT_EQ(text, nullptr);
  ASSERT_EQ(popup->TextEntry(u"T", 1, prompts, 1, 32, &length, &text), EFI_SUCCESS);
  EXPECT_EQ(text, nullptr) << "nothing typed is a null text";
  EXPECT_EQ(length, 0);
  EXPECT_EQ(siblings->popups->answers.size(), 1u) << "the script is not used";

  const CHAR16* lines[] = {u"line"};
  const CHAR16* button = u"OK";
  EXPECT_EQ(popup->MessageBox(u"Box", 1, lines, 1, &button, 0, 0), EFI_SUCCESS);
  EXPECT_NE(out.str().find("| line"), std::string::npos);
  // The service records the box even though the front end handled it.
  EXPECT_EQ(siblings->popups->MessageBoxes().size(), 1u);
  EXPECT_TRUE(machine.Errors().Empty());
}

}  // namespace
