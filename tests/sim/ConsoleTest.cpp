// The console: what OutputString and friends leave on the screen and in the
// record, and keys through ConIn.
#include "SimTestSupport.h"

namespace {

using simtest::BootedMachine;

class ConsoleTest : public BootedMachine {
 protected:
  EFI_STATUS Print(const char16_t* text) { return st->ConOut->OutputString(st->ConOut, text); }
  // The console is fetched from the machine on each use rather than kept, so a test can go on
  // using it after Reboot.
  sim::Console& console() { return machine.TextConsole(); }
};

// The transcript keeps the line ends as written, while screen lines come back without them and
// without the blanks that fill the row.
TEST_F(ConsoleTest, OutputIsCapturedAsUtf8AndOnTheScreen) {
  ASSERT_EQ(Print(u"Gr\u00F6\u00DFe: 4 GB\r\n"), EFI_SUCCESS);
  ASSERT_EQ(Print(u"\u2500\u2500 second"), EFI_SUCCESS);
  EXPECT_EQ(console().Transcript(), "Größe: 4 GB\r\n── second");
  const auto lines = console().ScreenLines();
  EXPECT_EQ(lines[0], "Größe: 4 GB");
  EXPECT_EQ(lines[1], "── second");
  EXPECT_EQ(console().Mode().CursorRow, 1);
  // Columns count characters, not UTF-8 bytes: two line-drawing characters, a space and six
  // letters make 9, though they take 13 bytes.
  EXPECT_EQ(console().Mode().CursorColumn, 9);
}

// Clearing restarts TextSinceClear but leaves the transcript whole, so text from before the clear
// can still be checked. The count of three calls also requires that booting leaves no console
// calls of its own in the record.
TEST_F(ConsoleTest, ClearScreenBlanksAndStartsANewTextSinceClear) {
  ASSERT_EQ(Print(u"before"), EFI_SUCCESS);
  ASSERT_EQ(st->ConOut->ClearScreen(st->ConOut), EFI_SUCCESS);
  ASSERT_EQ(Print(u"after"), EFI_SUCCESS);
  EXPECT_EQ(console().TextSinceClear(), "after");
  EXPECT_EQ(console().Transcript(), "beforeafter");
  EXPECT_EQ(console().ClearCount(), 1u);
  EXPECT_EQ(console().ScreenLines()[0], "after");
  const auto& calls = console().Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].kind, sim::Console::CallKind::ClearScreen);
}

TEST_F(ConsoleTest, CursorAttributesWrapAndScroll) {
  // Positions are zero-based, column first: this is the last but one cell of the bottom row. 'a'
  // and 'b' fill columns 78 and 79, and the scroll for 'c' lifts them to row 23.
  ASSERT_EQ(st->ConOut->SetCursorPosition(st->ConOut, 78, 24), EFI_SUCCESS);
  ASSERT_EQ(st->ConOut->SetAttribute(st->ConOut, 0x1F), EFI_SUCCESS);
  ASSERT_EQ(Print(u"abc"), EFI_SUCCESS);  // 'c' wraps to a new bottom row, scrolling once
  const auto lines = console().ScreenLines();
  EXPECT_EQ(lines[23], std::string(78, ' ') + "ab");
  EXPECT_EQ(lines[24], "c");
  EXPECT_EQ(console().AttributeAt(0, 24), 0x1F);
  // SetAttribute colours only what is printed afterwards; cells that are already on the screen
  // keep theirs.
  EXPECT_EQ(console().AttributeAt(0, 0), sim::Console::kDefaultAttribute);

  // Column 80 and row 25 are the first values outside the 80 by 25 screen.
  EXPECT_EQ(st->ConOut->SetCursorPosition(st->ConOut, 80, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(st->ConOut->SetCursorPosition(st->ConOut, 0, 25), EFI_UNSUPPORTED);
  EXPECT_EQ(st->ConOut->SetAttribute(st->ConOut, 0x80), EFI_UNSUPPORTED);
  UINTN columns = 0, rows = 0;
  ASSERT_EQ(st->ConOut->QueryMode(st->ConOut, 0, &columns, &rows), EFI_SUCCESS);
  EXPECT_EQ(columns, 80u);
  EXPECT_EQ(rows, 25u);
  EXPECT_EQ(st->ConOut->QueryMode(st->ConOut, 1, &columns, &rows), EFI_UNSUPPORTED);
}

TEST_F(ConsoleTest, KeysArriveInOrderAndWaitForKeyIsReadyWhileOneWaits) {
  EFI_INPUT_KEY key{};
  EXPECT_EQ(st->ConIn->ReadKeyStroke(st->ConIn, &key), EFI_NOT_READY);
  EXPECT_EQ(bs->CheckEvent(st->ConIn->WaitForKey), EFI_NOT_READY);
  console().TypeText(u"a\n");
  console().PushKey(0x17, 0);  // escape
  // Starting at 5 shows that WaitForEvent really wrote the 0. The wait does not take a key, as all
  // three are still read below.
  UINTN index = 5;
  ASSERT_EQ(bs->WaitForEvent(1, &st->ConIn->WaitForKey, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 0u);
  // TypeText turns a newline into the carriage return that the Enter key gives. Escape has a scan
  // code and no character.
  const EFI_INPUT_KEY expected[] = {{0, u'a'}, {0, u'\r'}, {0x17, 0}};
  for (const auto& e : expected) {
    ASSERT_EQ(st->ConIn->ReadKeyStroke(st->ConIn, &key), EFI_SUCCESS);
    EXPECT_EQ(key.ScanCode, e.ScanCode);
    EXPECT_EQ(key.UnicodeChar, e.UnicodeChar);
  }
  EXPECT_EQ(bs->CheckEvent(st->ConIn->WaitForKey), EFI_NOT_READY);
}

TEST_F(ConsoleTest, EachBootStartsWithABlankConsole) {
  ASSERT_EQ(Print(u"old boot"), EFI_SUCCESS);
  Reboot();
  EXPECT_EQ(console().Transcript(), "");
  EXPECT_EQ(console().ScreenLines()[0], "");
}

}  // namespace
