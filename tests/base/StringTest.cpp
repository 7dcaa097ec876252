/*
 * Checks the string routines for 16-bit and 8-bit texts: length, size, comparison, search and
 * bounded copy. Most tests walk a table of cases and name the current one with SCOPED_TRACE, so a
 * failure tells which row broke. Three rules run through them: a NULL text measures and compares
 * as an empty one but is refused by search and copy, scans stop at MAX_STRING_LENGTH, and a
 * refused copy leaves its destination as it was.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TextUtil.h"
#include "efi/BaseLib.h"

namespace {

// Reduces a comparison result to -1, 0 or 1, so the tables fix the order but not the size of the
// difference.
int Sign(INTN value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// Sizes are in bytes and include the terminator: "Setup" is (5 + 1) * 2 = 12 wide and 6 narrow.
// NULL counts as empty, which still gives a wide size of 2.
TEST(Strings, LengthAndSizeOfOrdinaryTexts) {
  EXPECT_EQ(StrLen(u""), 0u);
  EXPECT_EQ(StrLen(u"Setup"), 5u);
  EXPECT_EQ(StrLen(nullptr), 0u);
  EXPECT_EQ(StrSize(u""), 2u);
  EXPECT_EQ(StrSize(u"Setup"), 12u);
  EXPECT_EQ(StrSize(nullptr), 2u);
  EXPECT_EQ(AsciiStrLen("Setup"), 5u);
  EXPECT_EQ(AsciiStrLen(nullptr), 0u);
  EXPECT_EQ(AsciiStrSize("Setup"), 6u);
  EXPECT_EQ(AsciiStrSize(""), 1u);
}

// The buffers below hold exactly as many units as the bound allows, so a
// scan that read one unit too far would be caught by AddressSanitizer.
TEST(Strings, LengthIsBoundedAtOneMillionUnits) {
  struct Case {
    const char* what;
    std::size_t units;       // size of the buffer
    std::size_t terminator;  // index of the NUL, or units for none
    UINTN expected;
  };
  const Case cases[] = {
      {"terminator just inside the bound", MAX_STRING_LENGTH, MAX_STRING_LENGTH - 1, MAX_STRING_LENGTH - 1},
      {"unterminated within the bound", MAX_STRING_LENGTH, MAX_STRING_LENGTH, MAX_STRING_LENGTH},
      {"exactly one million units, then NUL", MAX_STRING_LENGTH + 1, MAX_STRING_LENGTH, MAX_STRING_LENGTH},
      {"longer than the bound", MAX_STRING_LENGTH + 50, MAX_STRING_LENGTH + 40, MAX_STRING_LENGTH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<CHAR16> wide(c.units, u'w');
    std::vector<CHAR8> narrow(c.units, 'n');
    // When terminator equals units, no NUL is written and the bound alone can end the scan.
    if (c.terminator < c.units) {
      wide[c.terminator] = 0;
      narrow[c.terminator] = 0;
    }
    EXPECT_EQ(StrLen(wide.data()), c.expected);
    // The size adds a terminator even where the scan found none, so it can exceed the buffer by
    // one unit.
    EXPECT_EQ(StrSize(wide.data()), (c.expected + 1) * 2);
    EXPECT_EQ(AsciiStrLen(narrow.data()), c.expected);
    EXPECT_EQ(AsciiStrSize(narrow.data()), c.expected + 1);
  }
}

TEST(Strings, CompareStopsAtTheBound) {
  // Neither buffer has a terminator, so equal contents force the comparison to run up to the
  // bound.
  std::vector<CHAR16> a(MAX_STRING_LENGTH, u'q');
  std::vector<CHAR16> b(MAX_STRING_LENGTH, u'q');
  EXPECT_EQ(StrCmp(a.data(), b.data()), 0);
  // A count above the bound must not widen the scan; the buffers end 100 units earlier.
  EXPECT_EQ(StrnCmp(a.data(), b.data(), MAX_STRING_LENGTH + 100), 0);
  // The last unit inside the bound still takes part in the comparison.
  b[MAX_STRING_LENGTH - 1] = u'r';
  EXPECT_LT(StrCmp(a.data(), b.data()), 0);
  std::vector<CHAR8> x(MAX_STRING_LENGTH, 'q');
  std::vector<CHAR8> y(MAX_STRING_LENGTH, 'q');
  EXPECT_EQ(AsciiStrCmp(x.data(), y.data()), 0);
  EXPECT_EQ(AsciiStrnCmp(x.data(), y.data(), MAX_STRING_LENGTH + 100), 0);
}

TEST(Strings, CompareOrdersByUnsignedCodeUnits) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    UINTN n;  // for StrnCmp
    int full;
    int bounded;
  };
  // "abd" against "abc" with n = 2 compares just "ab", hence 1 in full but 0 bounded. 0xFFFF would
  // sort below 1 if units were taken as signed 16-bit values.
  const Case cases[] = {
      {u"abc", u"abc", 3, 0, 0},       {u"abc", u"abd", 3, -1, -1}, {u"abd", u"abc", 2, 1, 0},
      {u"ab", u"abc", 3, -1, -1},      {u"abc", u"ab", 2, 1, 0},    {u"", u"", 5, 0, 0},
      {u"\xFFFF", u"\x0001", 1, 1, 1}, {u"x", u"y", 0, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testtext::Show(c.a) + " vs " + testtext::Show(c.b));
    EXPECT_EQ(Sign(StrCmp(c.a, c.b)), c.full);
    EXPECT_EQ(Sign(StrnCmp(c.a, c.b, c.n)), c.bounded);
  }
  EXPECT_EQ(StrCmp(nullptr, u""), 0);
  EXPECT_LT(StrCmp(nullptr, u"a"), 0);
  EXPECT_GT(StrCmp(u"a", nullptr), 0);

  // CHAR8 is signed on this machine; 0xFF must still sort after 0x01.
  EXPECT_GT(AsciiStrCmp("\xFF", "\x01"), 0);
  EXPECT_LT(AsciiStrCmp("ab", "abc"), 0);
  EXPECT_EQ(AsciiStrnCmp("abcX", "abcY", 3), 0);
  EXPECT_GT(AsciiStrnCmp("abcY", "abcX", 4), 0);
  EXPECT_EQ(AsciiStrCmp(nullptr, ""), 0);
}

TEST(Strings, StrStrFindsTheFirstOccurrence) {
  // The repeated letters catch a search that skips too far after a partial match: "aab" fails at
  // offset 0 on the third letter, and must be tried again at offset 1, where it matches.
  const CHAR16* text = u"aaabaab";
  struct Case {
    const char16_t* search;
    long offset;  // -1 for not found
  };
  const Case cases[] = {
      {u"aab", 1}, {u"a", 0},  {u"b", 3},  {u"baab", 3}, {u"aaabaab", 0},
      {u"aaabaabx", -1}, {u"c", -1}, {u"", 0}, {u"ab", 2},   {u"abx", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testtext::Show(c.search));
    const CHAR16* found = StrStr(text, c.search);
    if (c.offset < 0) {
      EXPECT_EQ(found, nullptr);
    } else {
      // The result points into the searched text; it is not a copy.
      EXPECT_EQ(found, text + c.offset);
    }
  }
  EXPECT_EQ(StrStr(nullptr, u"a"), nullptr);
  EXPECT_EQ(StrStr(text, nullptr), nullptr);
}

TEST(Strings, StrCpySCopiesOnlyWhatFits) {
  struct Case {
    const char* what;
    // Counted in units with the terminator, so the five letters of "Setup" need 6.
    UINTN dest_max;
    const char16_t* source;
    EFI_STATUS status;
  };
  const Case cases[] = {
      {"room to spare", 16, u"Setup", EFI_SUCCESS},          {"exact fit with terminator", 6, u"Setup", EFI_SUCCESS},
      {"one unit short", 5, u"Setup", EFI_BUFFER_TOO_SMALL}, {"empty source into one unit", 1, u"", EFI_SUCCESS},
      {"no room at all", 0, u"", EFI_INVALID_PARAMETER},     {"NULL source", 16, nullptr, EFI_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string destination(16, u'#');
    EXPECT_EQ(StrCpyS(destination.data(), c.dest_max, c.source), c.status);
    if (c.status == EFI_SUCCESS) {
      const std::u16string source(c.source);
      EXPECT_EQ(destination.substr(0, source.size() + 1), source + u'\0');
      // Units behind the terminator must keep their filler: after "Setup" these are the last 10 of
      // 16.
      EXPECT_EQ(destination.substr(source.size() + 1), std::u16string(16 - source.size() - 1, u'#'));
    } else {
      EXPECT_EQ(destination, std::u16string(16, u'#')) << "a refused copy must leave the destination alone";
    }
  }
  EXPECT_EQ(StrCpyS(nullptr, 4, u"a"), EFI_INVALID_PARAMETER);
}

TEST(Strings, StrCpySRefusesOverlappingTexts) {
  // Layout: letters at 0 to 5, NUL at 6, filler at 7 to 14.
  std::u16string buffer = u"abcdef";
  buffer.push_back(0);
  buffer.append(8, u'#');
  const std::u16string before = buffer;
  // The source takes units 0 to 6 and the destination starts at 2, so they share units. The next
  // call tests the opposite direction.
  EXPECT_EQ(StrCpyS(buffer.data() + 2, 10, buffer.data()), EFI_ACCESS_DENIED);
  EXPECT_EQ(StrCpyS(buffer.data(), 10, buffer.data() + 2), EFI_ACCESS_DENIED);
  EXPECT_EQ(buffer, before);
  // Adjacent but separate ranges are fine.
  EXPECT_EQ(StrCpyS(buffer.data() + 7, 8, buffer.data() + 4), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(buffer.data() + 7), u"ef");
}

TEST(Strings, AsciiStrCpySFollowsTheSameRules) {
  char destination[8];
  std::memset(destination, '#', sizeof destination);
  EXPECT_EQ(AsciiStrCpyS(destination, 8, "1234567"), EFI_SUCCESS);
  EXPECT_STREQ(destination, "1234567");
  std::memset(destination, '#', sizeof destination);
  EXPECT_EQ(AsciiStrCpyS(destination, 8, "12345678"), EFI_BUFFER_TOO_SMALL);
  // Built with an explicit length, because the filler has no terminator.
  EXPECT_EQ(std::string(destination, 8), "########");
  EXPECT_EQ(AsciiStrCpyS(destination, 0, "a"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AsciiStrCpyS(destination, 8, nullptr), EFI_INVALID_PARAMETER);
  std::memcpy(destination, "abc", 4);
  EXPECT_EQ(AsciiStrCpyS(destination + 1, 4, destination), EFI_ACCESS_DENIED);
  EXPECT_STREQ(destination, "abc");
}

}  // namespace
