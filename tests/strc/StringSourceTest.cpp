// Parsing of string sources: literals, continuation, #carries, and every
// error class with its file:line:column message.
#include <gtest/gtest.h>

#include "strc/StringSource.h"

namespace {

using hiic::Diagnostics;
using hiic::LanguageSource;
using hiic::ParseStringSource;

// Returns the outcome of a parse as one comparable string: the formatted first diagnostic, or a
// marker in angle brackets. A returned source wins over diagnostics, so a text that parses in
// spite of an entry in Errors shows up as "<parsed>", and a refusal without a diagnostic shows up
// as "<no error>". Neither marker equals an expected message, so both fail an error case readably.
std::string FirstError(const std::string& Text) {
  Diagnostics Errors;
  auto Source = ParseStringSource(Text, "t.uni", Errors);
  if (Source) return "<parsed>";
  return Errors.empty() ? "<no error>" : Errors.front().Format();
}

TEST(StringSource, DecodesLiteralsEscapesAndContinuations) {
  Diagnostics Errors;
  // The C++ escapes are undone before the parser sees the text: \\t arrives as a backslash and a
  // t, which the parser must decode, while \xC3\xB1 arrives as the two raw UTF-8 bytes of one
  // character. STR_B gives its id in hexadecimal and STR_C is put together from four literals on
  // three lines.
  auto Source = ParseStringSource(
      "#language en-US  // the code\n"
      "#state translated\n"
      "#last 4\n"
      "#string STR_A 1 \"tab\\there \\\"q\\\" back\\\\ \\n\\r\"\n"
      "#string STR_B 0x2 \"Espa\xC3\xB1ol \xE7\xAE\x80\" // comment after\n"
      "#string STR_C 3 \"first \"\n"
      "    \"second \" \"third\"\n"
      "\n"
      "   // a comment line between parts ends nothing, the next literal still continues\n"
      "    \"!\"\n"
      "#string STR_D 4 \"\\u00E9\\u4E2D\"\n",
      "t.uni", Errors);
  // The streamed part is evaluated only when the assertion fails, so front() is not called on the
  // empty list of a good parse. The assertion also guards every Source-> access below.
  ASSERT_TRUE(Source) << Errors.front().Format();
  EXPECT_EQ(Source->Language, "en-US");
  EXPECT_TRUE(Source->Translated);
  EXPECT_EQ(Source->Last, 4);
  EXPECT_EQ(Source->Strings.at(1).Text, u"tab\there \"q\" back\\ \n\r");
  EXPECT_EQ(Source->Strings.at(2).Text, u"Espa\u00F1ol \u7B80");
  EXPECT_EQ(Source->Strings.at(3).Text, u"first second third!");
  EXPECT_EQ(Source->Strings.at(4).Text, u"\u00E9\u4E2D");
  EXPECT_EQ(Source->Strings.at(2).Name, "STR_B");
  // With #last 4 the carried ids are 1 to 4; id 0 is not counted.
  EXPECT_EQ(Source->CarriedCount(), 4u);  // no #carries: every id
}

TEST(StringSource, CarriesAccumulatesIdsAndRangesOverLines) {
  Diagnostics Errors;
  auto Source = ParseStringSource(
      "#language da-DA\n#state untranslated\n#carries 0x1 0x3-0x5\n#carries 9-10\n#last 12\n", "t.uni", Errors);
  ASSERT_TRUE(Source) << Errors.front().Format();
  std::vector<int> Carried;
  // Runs from 0 up to and including #last, so the gaps (2, 6 to 8) and both ends (0, 11, 12) are
  // shown as not carried, along with the ids that are.
  for (int Id = 0; Id <= 12; ++Id) {
    if (Source->Carries(static_cast<uint16_t>(Id))) Carried.push_back(Id);
  }
  EXPECT_EQ(Carried, (std::vector<int>{1, 3, 4, 5, 9, 10}));
  EXPECT_FALSE(Source->Translated);
}

// Worked column: the opening quote is character 13, the two accented letters are 14 and 15, so the
// backslash is 16. Counted in bytes it would be 18.
TEST(StringSource, ColumnsCountCharactersNotBytes) {
  // The bad escape stands after two 2-byte characters.
  EXPECT_EQ(FirstError("#language en-US\n#state translated\n#last 1\n#string S 1 \"\xC3\xA9\xC3\xA9\\q\"\n"),
            "t.uni:4:16: bad escape '\\q' (use \\\\ \\\" \\n \\r \\t or \\uXXXX)");
}

// One faulty text and the complete message it must give. The two strings are std::string because
// most cases build them from Head.
struct ErrorCase {
  // Also becomes the test's name, so it must be unique and hold only characters that gtest accepts
  // in a name.
  const char* What;
  std::string Text;
  std::string Expected;
};

// Test names already say which case failed; print only that.
void PrintTo(const ErrorCase& Case, std::ostream* Out) { *Out << Case.What; }

const std::string Head = "#language en-US\n#state translated\n#last 0x10\n";  // lines 1-3

class StringSourceErrors : public ::testing::TestWithParam<ErrorCase> {};

// Compares only the first diagnostic, so a case may cause further ones without failing.
TEST_P(StringSourceErrors, ReportsFileLineColumnAndMessage) {
  EXPECT_EQ(FirstError(GetParam().Text), GetParam().Expected);
}

// Columns are 1-based and point at the offending token, not at the line's start: in '#string S 1
// "a\x41"' the name is at 9, the id at 11, the quote at 13 and the backslash at 15. Errors about a
// whole directive point at its '#', and an absent directive is reported at 1:1. DuplicateId writes
// 1 and 0x01 to show that ids are compared by value.
INSTANTIATE_TEST_SUITE_P(
    EveryClass, StringSourceErrors,
    ::testing::Values(
        ErrorCase{"UnknownDirective", Head + "#strng S 1 \"x\"\n", "t.uni:4:1: unknown directive '#strng'"},
        ErrorCase{"TextOutsideDirective", Head + "  STR_X 1 \"x\"\n",
                  "t.uni:4:3: expected a #directive or a continuation literal, found 'STR_X'"},
        ErrorCase{"UnterminatedLiteral", Head + "#string S 1 \"open\n",
                  "t.uni:4:13: unterminated literal (a literal ends on its own line)"},
        ErrorCase{"BadEscape", Head + "#string S 1 \"a\\x41\"\n",
                  "t.uni:4:15: bad escape '\\x' (use \\\\ \\\" \\n \\r \\t or \\uXXXX)"},
        ErrorCase{"ShortUnicodeEscape", Head + "#string S 1 \"\\u12G4\"\n",
                  "t.uni:4:14: bad escape: \\u takes exactly four hexadecimal digits"},
        ErrorCase{"NulEscape", Head + "#string S 1 \"a\\u0000\"\n",
                  "t.uni:4:15: bad escape: \\u0000 would end the string early"},
        ErrorCase{"SurrogateEscape", Head + "#string S 1 \"\\uD83D\"\n",
                  "t.uni:4:14: bad escape: 0xD83D is a surrogate, not a UCS-2 character"},
        ErrorCase{"OutsideUcs2", Head + "#string S 1 \"\xF0\x9F\x98\x80\"\n",
                  "t.uni:4:14: character U+1F600 lies outside UCS-2"},
        ErrorCase{"InvalidUtf8", Head + "#string S 1 \"\xC3(\"\n", "t.uni:4:14: invalid UTF-8 in a literal"},
        ErrorCase{"GarbageAfterLiteral", Head + "#string S 1 \"x\"y\n",
                  "t.uni:4:16: expected a blank after the closing quote"},
        ErrorCase{"DuplicateId", Head + "#string S 1 \"x\"\n#string T 0x01 \"y\"\n",
                  "t.uni:5:11: duplicate id 0x1 (first defined as S at line 4)"},
        ErrorCase{"DuplicateName", Head + "#string S 1 \"x\"\n#string S 2 \"y\"\n",
                  "t.uni:5:9: duplicate name S (first defined for id 0x1 at line 4)"},
        ErrorCase{"IdZero", Head + "#string S 0 \"x\"\n", "t.uni:4:11: id 0 is no string and cannot be defined"},
        ErrorCase{"IdBeyondLast", Head + "#string S 0x11 \"x\"\n", "t.uni:4:11: id 0x11 lies beyond #last 0x10"},
        ErrorCase{"IdNotCarried", Head + "#carries 1-3\n#string S 4 \"x\"\n",
                  "t.uni:5:11: id 0x4 is an id a language should not carry: en-US does not carry it (see #carries)"},
        ErrorCase{"CarriedBeyondLast", Head + "#carries 1-0x11\n",
                  "t.uni:4:10: carried id 0x11 lies beyond #last 0x10"},
        ErrorCase{"CarriedTwice", Head + "#carries 1-3 2\n", "t.uni:4:14: id 0x2 is listed twice in #carries"},
        ErrorCase{"BackwardRange", Head + "#carries 5-3\n", "t.uni:4:10: range '5-3' runs backwards"},
        ErrorCase{"BadCarriesItem", Head + "#carries 1 two\n",
                  "t.uni:4:12: bad #carries item 'two' (an id or a range such as 0x17-0x19)"},
        ErrorCase{"BadName", Head + "#string 9S 1 \"x\"\n", "t.uni:4:9: bad string name '9S' (a C identifier)"},
        ErrorCase{"BadId", Head + "#string S 0x1G \"x\"\n",
                  "t.uni:4:11: expected a string id (a number up to 0xFFFF), found '0x1G'"},
        ErrorCase{"MissingLiteral", Head + "#string S 1\n", "t.uni:4:1: #string takes a name, an id and a literal"},
        ErrorCase{"StrayContinuation", Head + "\"orphan\"\n",
                  "t.uni:4:1: a continuation literal must follow a #string line"},
        ErrorCase{"ContinuationAfterOtherDirective", Head + "#string S 1 \"x\"\n#carries 1\n\"more\"\n",
                  "t.uni:6:1: a continuation literal must follow a #string line"},
        ErrorCase{"BadState", "#language en-US\n#state done\n#last 1\n",
                  "t.uni:2:8: #state is 'translated' or 'untranslated', not 'done'"},
        ErrorCase{"LanguageTwice", Head + "#language de-DE\n", "t.uni:4:1: #language given twice"},
        ErrorCase{"BadLanguageCode", "#language en_US\n#state translated\n#last 1\n",
                  "t.uni:1:11: bad language code 'en_US' (ASCII letters, digits and '-')"},
        ErrorCase{"MissingLast", "#language en-US\n#state translated\n", "t.uni:1:1: missing #last"},
        ErrorCase{"MissingState", "#language en-US\n#last 1\n", "t.uni:1:1: missing #state"}),
    [](const auto& Info) { return std::string(Info.param.What); });

TEST(StringSource, ReportsEveryBadLineNotJustTheFirst) {
  Diagnostics Errors;
  auto Source = ParseStringSource(Head + "#bogus\n#string S 1 \"\\q\"\n#string T 0x20 \"x\"\n", "t.uni", Errors);
  EXPECT_FALSE(Source);
  // Fatal, because the indexing below needs all three entries.
  ASSERT_EQ(Errors.size(), 3u);
  EXPECT_EQ(Errors[0].Pos.Line, 4);
  EXPECT_EQ(Errors[1].Pos.Line, 5);
  EXPECT_EQ(Errors[2].Pos.Line, 6);
}

}  // namespace
