// The character grid: widths, clipping, wrapping and the text it reads as.
#include <gtest/gtest.h>

#include "preview/Screen.h"

namespace previewtest {
namespace {

using preview::Grid;
using preview::Style;

struct WidthCase {
  char32_t ch;
  int width;
};

TEST(PreviewScreen, CharactersTakeTheColumnsATerminalGivesThem) {
  const WidthCase cases[] = {
      {U'A', 1},      {U'\u00E4', 1}, {U'\u0436', 1},  // Latin, umlaut, Cyrillic
      {U'\u3042', 2}, {U'\u4E2D', 2}, {U'\uFF21', 2},  // kana, CJK, full-width A
      {U'\u0301', 0}, {U'\u200B', 0}, {U'\n', 0},      // combining acute, zero width, control
      {U'\u2500', 1},                                  // box drawing
  };
  // The code point is printed as a number, so a failing row can be told apart even when its
  // character is invisible.
  for (const auto& c : cases) EXPECT_EQ(preview::CharWidth(c.ch), c.width) << static_cast<unsigned>(c.ch);
  // The columns add up as 1 + 2 + 1 + 0: the combining acute shares the column of the B before it.
  EXPECT_EQ(preview::TextWidth(U"A\u4E2DB\u0301"), 4);
}

TEST(PreviewScreen, PutClipsAtTheWidthAndNeverSplitsAWideCharacter) {
  Grid grid(10, 2);
  // The last argument limits the columns, and the result is the number of columns filled, so
  // "abcdef" stops after "d".
  EXPECT_EQ(grid.Put(0, 0, U"abcdef", Style::Item, 4), 4);
  EXPECT_EQ(grid.RowText(0), "abcd");
  // A wide character that does not fit the width becomes a space.
  EXPECT_EQ(grid.Put(0, 1, U"ab\u4E2D\u4E2D", Style::Item, 5), 5);
  // The letters take columns 0 and 1 and the first wide character 2 and 3. One column of the five
  // is left, too few for the second, so it turns into a space, which RowText drops at the end of
  // the row.
  EXPECT_EQ(grid.RowText(1), "ab\u4E2D");
  EXPECT_TRUE(grid.At(3, 1).tail);
  EXPECT_EQ(grid.At(4, 1).ch, U' ');
  // Nor at the right edge of the grid.
  Grid edge(3, 1);
  // No width is passed here, so the clipping comes from the grid: column 2 is the last of three.
  edge.Put(2, 0, U"\u4E2D", Style::Item);
  EXPECT_EQ(edge.At(2, 0).ch, U' ');
  EXPECT_FALSE(edge.At(2, 0).tail);
  // Writing outside the grid changes nothing.
  EXPECT_EQ(grid.Put(0, 5, U"x", Style::Item), 0);
}

TEST(PreviewScreen, OverwritingHalfOfAWideCharacterBlanksTheOtherHalf) {
  Grid grid(4, 1);
  grid.Put(0, 0, U"\u4E2D\u4E2D", Style::Item);
  // Column 1 is replaced, which leaves the head in column 0 without its partner, so that cell must
  // turn into a space.
  grid.Put(1, 0, U"x", Style::Item);  // the tail of the first
  EXPECT_EQ(grid.RowText(0), " x\u4E2D");
  // This time the head goes and the tail in column 3 must be cleared, or a later reader would take
  // it for half of a character.
  grid.Put(2, 0, U"y", Style::Item);  // the head of the second
  EXPECT_EQ(grid.RowText(0), " xy");
  EXPECT_FALSE(grid.At(3, 0).tail);
}

TEST(PreviewScreen, BoxesAndLinesReadAsAscii) {
  Grid grid(6, 3);
  grid.Box(0, 0, 6, 3, Style::Dialog);
  grid.Put(1, 1, U"ok", Style::Dialog);
  // Blanks inside the frame stay in the text because the right border follows them.
  EXPECT_EQ(grid.Text(), "+----+\n|ok  |\n+----+\n");
  EXPECT_TRUE(grid.Contains("|ok"));
}

struct WrapCase {
  const char* name;
  std::u32string text;
  int width;
  std::vector<std::u32string> lines;
};

TEST(PreviewScreen, WrapsAtWordsKeepsLineBreaksAndCutsLongWords) {
  const WrapCase cases[] = {
      {"fits", U"one two", 10, {U"one two"}},
      {"at words", U"one two three", 7, {U"one two", U"three"}},
      {"spaces collapse", U"one   two", 20, {U"one two"}},
      {"line breaks kept", U"one\r\ntwo\n\nthree", 10, {U"one", U"two", U"", U"three"}},
      {"long word cut", U"abcdefghij xy", 4, {U"abcd", U"efgh", U"ij", U"xy"}},
      {"wide characters", U"\u4E2D\u4E2D\u4E2D", 4, {U"\u4E2D\u4E2D", U"\u4E2D"}},
      {"empty", U"", 5, {}},
  };
  // In the long word case "ij xy" would need five columns of four, so "xy" starts its own line.
  // Empty text gives no lines at all, while an empty line between two breaks is kept.
  for (const auto& c : cases) EXPECT_EQ(preview::WrapText(c.text, c.width), c.lines) << c.name;
}

TEST(PreviewScreen, FitTextCutsToTheWidthWithAnEllipsis) {
  EXPECT_EQ(preview::FitText(U"abcdefgh", 8, true), U"abcdefgh");
  // The three dots count towards the width: 6 - 3 leaves room for "abc". Text that fits exactly,
  // as above, gets no dots.
  EXPECT_EQ(preview::FitText(U"abcdefgh", 6, true), U"abc...");
  EXPECT_EQ(preview::FitText(U"abcdefgh", 3, false), U"abc");
  // Two wide characters need four columns, so the second is dropped whole and the result is one
  // column short of the limit, without padding.
  EXPECT_EQ(preview::FitText(U"\u4E2D\u4E2D", 3, false), U"\u4E2D");
  EXPECT_EQ(preview::FitText(U"abc", 0, true), U"");
}

TEST(PreviewScreen, Utf16AndUtf8ConvertWithReplacementCharacters) {
  EXPECT_EQ(preview::U32Of(u"a\U0001F600b"), U"a\U0001F600b");
  EXPECT_EQ(preview::U32Of(std::u16string(1, u'\xD800') + u"x"), U"\uFFFDx");
  EXPECT_EQ(preview::U32OfUtf8("\xC3\xA4\xE4\xB8\xAD"), U"\u00E4\u4E2D");
  // The stray 0xFF gives one replacement character, and the cut-off sequence at the end gives one
  // for each of its two bytes. The literal is split because "b" is a hex digit and would otherwise
  // be read as part of the escape.
  EXPECT_EQ(preview::U32OfUtf8("a\xFF" "b\xE4\xB8"), U"a\uFFFDb\uFFFD\uFFFD");
  EXPECT_EQ(preview::Utf8OfU32(U"\u00E4\U0001F600"), "\xC3\xA4\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace previewtest
