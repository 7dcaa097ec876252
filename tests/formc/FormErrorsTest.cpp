// Every error class of the form compiler: a small bad source and the
// expected "file:line:column: message". Nothing is produced on error.
#include <gtest/gtest.h>

#include "FormTestSupport.h"

namespace {

using formtest::CompileText;
using formtest::Wrap;

// Two varstores: the form line is line 6 and the body starts at line 7.
const std::string Stores =
    "varstore Vars, varid = 0x1A, guid = FB3B9ECE-4ABA-4933-B49D-B4D67D892351, size = 8;\n"
    "varstore Wide, varid = 0x8000, guid = FB3B9ECE-4ABA-4933-B49D-B4D67D892351, size = 16;\n";
const std::string OneOfHead = "oneof questionid = 0x20, prompt = 2, help = 3, varid = Vars[0], width = 1;\n";

// A case should have one thing wrong with it, as the test compares a single message. When the
// expected error depends on a limit, the other checks must pass: a default of 21 fits a 2-byte
// numeric, so it is the range 10..20 that refuses it and not the width.
struct ErrorCase {
  // Becomes part of the test name, so only letters, digits and underscores will do, and it must
  // not repeat within one instantiation.
  const char* What;
  // A complete file text, usually built with Wrap. Several sources never close the question they
  // open, for instance the checkbox bound to Nope[0]; the expected message then also shows that
  // the error is raised at the attribute, before the missing end could be noticed.
  std::string Source;
  // Lines and columns count from 1. The column is that of the offending value or word: in
  // "subtitle text = 0x20;" the value starts at column 17. Where something is missing there is no
  // such word, so a goto without questionid is reported at its own start, 7:1, and a missing
  // semicolon at the next word, 8:1. Ids are printed in hexadecimal and plain values in decimal,
  // so 5 reads 0x5 as a question id while a default of 0x100 reads 256.
  std::string Expected;
};

// Test names already say which case failed; print only that.
void PrintTo(const ErrorCase& Case, std::ostream* Out) { *Out << Case.What; }

// Two instantiations feed this fixture, one for meaning and one for syntax. Storage limits are
// tested at the first byte too far: Vars[8] with width 1 needs 9 of 8 bytes, and Wide[15] with
// width 2 needs 17 of 16, whereas Wide[14] with width 2 ends exactly at 16 and is valid.
class FormErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(FormErrors, ReportsFileLineColumnAndMessage) {
  auto Result = CompileText(GetParam().Source);
  // Not fatal, so that the message is compared as well and a wrong success shows up next to the
  // text that was expected.
  EXPECT_FALSE(Result.Ok);
  // Compares the whole text, not a part of it: one error is reported, and its position, wording
  // and list of allowed names are all fixed here. A new attribute or flag for a statement
  // therefore changes the lists quoted in these cases.
  EXPECT_EQ(Result.Error, GetParam().Expected);
}

// One case a group of lines, as written.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Semantic, FormErrors,
    ::testing::Values(
        ErrorCase{"UnknownStringId", Wrap(Stores, "subtitle text = 0x20;\n"),
                  "t.vfr:7:17: unknown string 0x20: en-US has no such id"},
        ErrorCase{"UnknownStringName", Wrap(Stores, "subtitle text = STR_NOPE;\n"),
                  "t.vfr:7:17: unknown string STR_NOPE: en-US has no string of that name"},
        ErrorCase{"UnknownVarstore", Wrap(Stores, "checkbox questionid = 1, prompt = 2, help = 3, varid = Nope[0];\n"),
                  "t.vfr:7:56: unknown varstore 'Nope'"},
        ErrorCase{"OffsetPastVarstoreSize",
                  Wrap(Stores, "checkbox questionid = 1, prompt = 2, help = 3, varid = Vars[8];\n"),
                  "t.vfr:7:56: offset 8 with width 1 lies past the end of Vars (8 bytes)"},
        ErrorCase{"WideFieldPastVarstoreSize",
                  Wrap(Stores, "numeric questionid = 1, prompt = 2, help = 3, varid = Wide[15], width = 2,\n"
                               "  minimum = 0, maximum = 9, step = 1;\nendnumeric;\n"),
                  "t.vfr:7:55: offset 15 with width 2 lies past the end of Wide (16 bytes)"},
        ErrorCase{"DuplicateQuestionId",
                  Wrap(Stores, "goto formid = 1, questionid = 5, prompt = 2, help = 3;\n"
                               "goto formid = 1, questionid = 5, prompt = 2, help = 3;\n"),
                  "t.vfr:8:31: duplicate question id 0x5 (first defined at line 7)"},
        ErrorCase{"GotoToMissingForm", Wrap(Stores, "goto formid = 7, questionid = 5, prompt = 2, help = 3;\n"),
                  "t.vfr:7:15: goto to a missing form: form 0x7 is not defined in this form set"},
        ErrorCase{"OptionValueOutOfWidth", Wrap(Stores, OneOfHead + "  option text = 4, value = 256;\nendoneof;\n"),
                  "t.vfr:8:28: option value 256 does not fit the 1-byte question"},
        ErrorCase{"NumericMaximumOutOfWidth",
                  Wrap(Stores, "numeric questionid = 1, prompt = 2, help = 3, varid = Vars[0], width = 1,\n"
                               "  minimum = 0, maximum = 256, step = 1;\nendnumeric;\n"),
                  "t.vfr:8:26: maximum 256 does not fit the 1-byte question"},
        ErrorCase{"DefaultOutOfWidth",
                  Wrap(Stores, OneOfHead + "  option text = 4, value = 1;\n  default value = 0x100;\nendoneof;\n"),
                  "t.vfr:9:19: default value 256 does not fit the 1-byte question"},
        ErrorCase{"DefaultOutsideNumericRange",
                  Wrap(Stores, "numeric questionid = 1, prompt = 2, help = 3, varid = Wide[0], width = 2,\n"
                               "  minimum = 10, maximum = 20, step = 1;\n  default value = 21;\nendnumeric;\n"),
                  "t.vfr:9:19: default value 21 lies outside 10..20"},
        ErrorCase{"ConditionValueOutOfWidth",
                  Wrap(Stores, "checkbox questionid = 1, prompt = 2, help = 3, varid = Vars[0];\nendcheckbox;\n"
                               "suppressif ideqval 1 == 0x100;\nendif;\n"),
                  "t.vfr:9:20: condition compares question 0x1 (1 byte) with 256, a value it cannot hold"},
        ErrorCase{"ConditionOnUndefinedQuestion", Wrap(Stores, "suppressif ideqval 0x99 == 0;\nendif;\n"),
                  "t.vfr:7:20: condition tests question 0x99, which this form set does not define"},
        ErrorCase{"OneOfWithoutOptions", Wrap(Stores, OneOfHead + "endoneof;\n"), "t.vfr:7:1: oneof 0x20 has no option"},
        ErrorCase{"NumericMinimumAboveMaximum",
                  Wrap(Stores, "numeric questionid = 1, prompt = 2, help = 3, varid = Vars[0], width = 1,\n"
                               "  minimum = 9, maximum = 1, step = 1;\nendnumeric;\n"),
                  "t.vfr:8:13: minimum 9 exceeds maximum 1"},
        ErrorCase{"CheckboxWiderThanAByte",
                  Wrap(Stores, "checkbox questionid = 1, prompt = 2, help = 3, varid = Vars[0], width = 2;\n"),
                  "t.vfr:7:73: checkbox width 2 is not 1 bytes"},
        ErrorCase{"NumericOfFourBytes",
                  Wrap(Stores, "numeric questionid = 1, prompt = 2, help = 3, varid = Wide[0], width = 4,\n"
                               "  minimum = 0, maximum = 1, step = 1;\n"),
                  "t.vfr:7:72: numeric width 4 is not 1 or 2 bytes"},
        ErrorCase{"UnknownFlag", Wrap(Stores, "goto formid = 1, questionid = 1, prompt = 2, help = 3, flags = CHECKBOX_DEFAULT;\n"),
                  "t.vfr:7:64: unknown flag 'CHECKBOX_DEFAULT' for goto (INTERACTIVE, RESET_REQUIRED)"},
        ErrorCase{"NumericFlags", Wrap(Stores, "goto formid = 1, questionid = 1, prompt = 2, help = 3, flags = 0x04;\n"),
                  "t.vfr:7:64: flags are written by name ('0' for none), not as the number 0x04"},
        ErrorCase{"DateDefaultGivenAsNumber",
                  Wrap(Stores, "date questionid = 1, prompt = 2, help = 3, flags = STORAGE_TIME;\n  default value = 5;\nenddate;\n"),
                  "t.vfr:8:19: the default of date 0x1 must be a date (year/month/day)"},
        ErrorCase{"BadDate",
                  Wrap(Stores, "date questionid = 1, prompt = 2, help = 3;\n  default value = 2015/13/01;\nenddate;\n"),
                  "t.vfr:8:19: bad date 2015/13/1"},
        ErrorCase{"SecondDefault",
                  Wrap(Stores, OneOfHead + "  option text = 4, value = 1;\n  default value = 1;\n  default value = 1;\nendoneof;\n"),
                  "t.vfr:10:3: oneof 0x20 already has a default for store 0"},
        ErrorCase{"CheckboxDefaultStatement",
                  Wrap(Stores, "checkbox questionid = 1, prompt = 2, help = 3, varid = Vars[0];\n  default value = 1;\n"),
                  "t.vfr:8:3: a checkbox takes its default from the CHECKBOX_DEFAULT flag, not from a default statement"},
        ErrorCase{"DuplicateVarstoreName",
                  Wrap(Stores + "varstore Vars, varid = 2, guid = FB3B9ECE-4ABA-4933-B49D-B4D67D892351, size = 1;\n", ""),
                  "t.vfr:6:10: varstore Vars is declared twice"},
        ErrorCase{"DuplicateVarstoreId",
                  Wrap(Stores + "varstore Other, varid = 0x1A, guid = FB3B9ECE-4ABA-4933-B49D-B4D67D892351, size = 1;\n", ""),
                  "t.vfr:6:25: varid 0x1A is already the id of varstore Vars"},
        ErrorCase{"VarstoreAfterForm",
                  "formset guid = 11111111-2222-3333-4455-66778899AABB, title = 1, help = 2, classguid = "
                  "11111111-2222-3333-4455-66778899AABB, class = 1, subclass = 0;\n"
                  "form formid = 1, title = 1;\nendform;\n"
                  "varstore V, varid = 1, guid = 11111111-2222-3333-4455-66778899AABB, size = 1;\nendformset;\n",
                  "t.vfr:4:1: varstores are declared before the first form"},
        ErrorCase{"FirstFormIsNotTheTopMenu",
                  "formset guid = 11111111-2222-3333-4455-66778899AABB, title = 1, help = 2, classguid = "
                  "11111111-2222-3333-4455-66778899AABB, class = 1, subclass = 0;\n"
                  "form formid = 2, title = 1;\nendform;\nendformset;\n",
                  "t.vfr:2:15: the first form is the top menu and must be form 0x1, not 0x2"},
        ErrorCase{"VarstoreIdZero",
                  Wrap("varstore V, varid = 0, guid = FB3B9ECE-4ABA-4933-B49D-B4D67D892351, size = 1;\n", ""),
                  "t.vfr:4:21: varid 0x0 is not a varstore id (1 to 0xFFFF)"}),
    [](const auto& Info) { return std::string(Info.param.What); });

INSTANTIATE_TEST_SUITE_P(
    Syntax, FormErrors,
    ::testing::Values(
        ErrorCase{"MissingSemicolon", Wrap(Stores, "subtitle text = 2\ntext prompt = 2, help = 3, text = 4;\n"),
                  "t.vfr:8:1: expected ',' or ';' after attribute 'text', found 'text'"},
        ErrorCase{"UnknownStatement", Wrap(Stores, "button text = 2;\n"), "t.vfr:7:1: unknown statement 'button'"},
        ErrorCase{"UnknownAttribute", Wrap(Stores, "subtitle text = 2, color = 3;\n"),
                  "t.vfr:7:20: unknown attribute 'color' of subtitle (text, help)"},
        ErrorCase{"AttributeTwice", Wrap(Stores, "subtitle text = 2, text = 3;\n"),
                  "t.vfr:7:20: attribute 'text' given twice"},
        ErrorCase{"MissingRequiredAttribute", Wrap(Stores, "goto formid = 1, prompt = 2, help = 3;\n"),
                  "t.vfr:7:1: goto needs 'questionid = ...'"},
        ErrorCase{"MismatchedEnd", Wrap(Stores, OneOfHead + "  option text = 4, value = 1;\nendnumeric;\n"),
                  "t.vfr:9:1: endnumeric does not match: the open oneof (line 7) closes with endoneof"},
        ErrorCase{"EndifWithoutCondition", Wrap(Stores, "endif;\n"),
                  "t.vfr:7:1: endif does not match: the open form (line 6) closes with endform"},
        ErrorCase{"StatementInsideQuestion", Wrap(Stores, OneOfHead + "  text prompt = 2, help = 3, text = 4;\n"),
                  "t.vfr:8:3: text cannot stand inside oneof (line 7); close it with endoneof first"},
        ErrorCase{"ConditionInsideQuestion", Wrap(Stores, OneOfHead + "  suppressif TRUE;\n"),
                  "t.vfr:8:3: suppressif cannot stand inside oneof (line 7); close it with endoneof first"},
        ErrorCase{"OptionOutsideQuestion", Wrap(Stores, "option text = 4, value = 1;\n"),
                  "t.vfr:7:1: option must stand inside a oneof or a checkbox"},
        ErrorCase{"StatementOutsideForm",
                  "formset guid = 11111111-2222-3333-4455-66778899AABB, title = 1, help = 2, classguid = "
                  "11111111-2222-3333-4455-66778899AABB, class = 1, subclass = 0;\nsubtitle text = 1;\n",
                  "t.vfr:2:1: subtitle must stand inside a form"},
        ErrorCase{"FormInsideForm", Wrap(Stores, "form formid = 2, title = 1;\n"),
                  "t.vfr:7:1: form cannot stand inside form (line 6); close it with endform first"},
        ErrorCase{"UnexpectedEndOfFile", "formset guid = 11111111-2222-3333-4455-66778899AABB, title = 1, help = 2,\n"
                                         "classguid = 11111111-2222-3333-4455-66778899AABB, class = 1, subclass = 0;\n"
                                         "form formid = 1, title = 1;\n",
                  "t.vfr:4:1: unexpected end of file: form (line 3) is not closed with endform"},
        ErrorCase{"NotAGuid", "formset guid = 1234, title = 1;\n",
                  "t.vfr:1:16: expected a GUID (12345678-1234-1234-1234-123456789ABC) or a GUID name, found '1234'"},
        ErrorCase{"UnknownGuidName", "formset guid = SetupGuid, title = 1;\n", "t.vfr:1:16: unknown GUID name 'SetupGuid'"},
        ErrorCase{"BadNumber", Wrap(Stores, "subtitle text = 0x2G;\n"), "t.vfr:7:17: bad number '0x2G'"},
        ErrorCase{"StrayCharacter", Wrap(Stores, "subtitle text = 2 @;\n"), "t.vfr:7:19: unexpected character '@'"},
        ErrorCase{"UnterminatedComment", Wrap(Stores, "/* open\n"), "t.vfr:7:1: unterminated comment"},
        ErrorCase{"BadCondition", Wrap(Stores, "suppressif ideqval 0x30 = 0;\n"),
                  "t.vfr:7:25: expected '==', '!=', '<' or '>=' after the question (ideqval QUESTION == VALUE), found '='"},
        ErrorCase{"MissingOperand", Wrap(Stores, "suppressif TRUE and ;\n"),
                  "t.vfr:7:21: expected a condition (ideqval, TRUE, FALSE, not or '('), found ';'"},
        ErrorCase{"TextAfterEndFormSet", Wrap(Stores, "") + "subtitle text = 1;\n",
                  "t.vfr:9:1: nothing may follow endformset, found 'subtitle'"},
        ErrorCase{"NoFormSet", "form formid = 1, title = 1;\n", "t.vfr:1:1: expected formset, found 'form'"}),
    [](const auto& Info) { return std::string(Info.param.What); });

// clang-format on

TEST(FormErrorsMore, DuplicateFormId) {
  auto Result = CompileText(Wrap("",
                                 "goto formid = 2, questionid = 1, prompt = 2, help = 3;\nendform;\n"
                                 "form formid = 2, title = 1;\nendform;\nform formid = 2, title = 1;\n"));
  EXPECT_FALSE(Result.Ok);
  // Reported at the id of the second definition: "form formid = " takes 14 columns, so the 2 is at
  // column 15. The message names the line of the first.
  EXPECT_EQ(Result.Error, "t.vfr:9:15: form 0x2 is already defined at line 7");
}

// Parentheses and 'not' nest at most 64 levels deep; one more is refused
// with the place of the opening that goes too deep, however long the
// source (no input exhausts the compiler's stack).
TEST(FormErrorsMore, ConditionNestingIsBounded) {
  // Builds one condition with the nots in front and the parentheses around TRUE, so the total
  // depth is the sum of both arguments. TRUE needs no question to be defined, which leaves the
  // depth as the one thing that can be refused. The openings start at column 12, after "suppressif
  // "; a not takes four columns and a parenthesis one, and the expected columns below follow from
  // that.
  auto nested = [](int parentheses, int nots) {
    std::string text = "suppressif ";
    for (int i = 0; i < nots; ++i) text += "not ";
    // The string constructor takes an unsigned count, hence the casts; a count of 0 gives an empty
    // string. The parentheses are balanced, so no case fails for a missing one.
    text += std::string(static_cast<std::size_t>(parentheses), '(') + "TRUE" +
            std::string(static_cast<std::size_t>(parentheses), ')') + ";\nsubtitle text = 1;\nendif;\n";
    return text;
  };
  // Exactly at the limit, so an off-by-one that refused level 64 would fail here.
  EXPECT_TRUE(CompileText(Wrap(Stores, nested(64, 0))).Ok);
  // 32 + 32 = 64 in a mix: the two kinds share one limit, and neither has 64 levels of its own.
  EXPECT_TRUE(CompileText(Wrap(Stores, nested(32, 32))).Ok);
  auto parentheses = CompileText(Wrap(Stores, nested(65, 0)));
  EXPECT_FALSE(parentheses.Ok);
  // The 65th parenthesis is the one refused: 12 + 64 = 76.
  EXPECT_EQ(parentheses.Error, "t.vfr:7:76: condition nests parentheses and 'not' deeper than 64 levels");
  // 32 nots and 33 parentheses make 65 levels, though either kind alone would be well within the
  // limit.
  auto mixed = CompileText(Wrap(Stores, nested(33, 32)));
  EXPECT_FALSE(mixed.Ok);
  // The nots take 32 * 4 = 128 columns, so the parentheses start at 12 + 128 = 140 and the 33rd is
  // at column 172.
  EXPECT_EQ(mixed.Error, "t.vfr:7:172: condition nests parentheses and 'not' deeper than 64 levels");
  // Some 400,000 characters of nots. With a recursive descent and no limit, this depth could
  // overflow the stack and end the whole test program instead of failing one check.
  auto deep = CompileText(Wrap(Stores, nested(0, 100000)));
  EXPECT_FALSE(deep.Ok);
  // The 65th not is at 12 + 64 * 4 = 268. That position, and not one near the end of the line,
  // shows that the compiler gives up on the way down and does not first go through the whole
  // chain.
  EXPECT_EQ(deep.Error, "t.vfr:7:268: condition nests parentheses and 'not' deeper than 64 levels");
}

TEST(FormErrorsMore, FormSetWithoutForms) {
  // Written out because Wrap always adds a form. The head is complete and endformset is in place,
  // so nothing but the absence of a form is left to refuse.
  auto Result = CompileText(
      "formset guid = 11111111-2222-3333-4455-66778899AABB, title = 1, help = 2, classguid = "
      "11111111-2222-3333-4455-66778899AABB, class = 1, subclass = 0;\nendformset;\n");
  EXPECT_FALSE(Result.Ok);
  EXPECT_EQ(Result.Error, "t.vfr:1:1: a form set needs at least one form");
}

}  // namespace
