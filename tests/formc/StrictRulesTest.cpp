// The rules of strict mode (the build's) and of the form language's
// layouts, names, shorthands, helpers and includes: one small bad source
// per rule and the expected "file:line:column: message".
#include <gtest/gtest.h>

#include "FormTestSupport.h"

namespace {

using formtest::CompileStrict;
using formtest::CompileText;
using formtest::StrictWrap;

// The texts every question of these sources carries.
const std::string P = "prompt = STR_1, help = STR_EMPTY";
// Strict mode counts the ids below 0x1000 from 1 in order of appearance, so a source that opens
// with this statement has used id 1 and its next counted question must be 2. The string ends in a
// newline, which puts the text appended to it on the next line of the expected positions. It is
// built from P, and initializers in one file run in order of definition, so P has to stay above
// it.
const std::string Goto1 = "goto formid = 1, questionid = 1, " + P + ";\n";

// One bad source and the exact error it must give. The cases are written as brace lists, so the
// order of the members is part of how they are read; a new member belongs at the end, with an
// initializer, or the lists below stop matching.
struct RuleCase {
  // Also serves as the test name suffix, through the lambda at the end of the instantiations.
  // GoogleTest accepts letters, digits and underscores there and wants no repeats within one
  // instantiation. UnknownName can stand under both Strings and Conditions because the
  // instantiation name is part of the full test name.
  const char* What;
  std::string Source;
  // The complete message, position included. A column can be checked by counting from 1: in
  // "subtitle text = 2;" the value follows 16 characters, which gives column 17.
  std::string Expected;
  // Maps the path of an included file to its text. The initializer lets the cases without an
  // include leave the member out.
  std::map<std::string, std::string> Includes = {};
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RuleCase. Without it a failing parameter would be shown as a dump of the object's bytes instead
// of the case name.
void PrintTo(const RuleCase& Case, std::ostream* Out) { *Out << Case.What; }

class StrictRules : public ::testing::TestWithParam<RuleCase> {};

// Runs once for each RuleCase of the instantiations below. The whole error text is compared, so a
// changed word, quote or column in a diagnostic must be changed in the matching case as well.
TEST_P(StrictRules, AreRefusedWithFileLineColumnAndMessage) {
  auto Result = CompileStrict(GetParam().Source, GetParam().Includes);
  // EXPECT rather than ASSERT lets the comparison of the message run even when the source was
  // accepted, so one failure shows both results.
  EXPECT_FALSE(Result.Ok);
  EXPECT_EQ(Result.Error, GetParam().Expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Strings, StrictRules,
    ::testing::Values(
        RuleCase{"StringByNumber", StrictWrap("", "subtitle text = 2;\n"),
                 "t.vfr:6:17: string 0x2 is given by number: write its catalogue name (STR_2)"},
        RuleCase{"HelpByNumber", StrictWrap("", "subtitle text = STR_2, help = 0x20E;\n"),
                 "t.vfr:6:31: string 0x20E is given by number: write its catalogue name (STR_EMPTY)"},
        RuleCase{"UnusedPlaceholderName", StrictWrap("", "subtitle text = STR_UNUSED_0x11;\n"),
                 "t.vfr:6:17: string STR_UNUSED_0x11 is an unused placeholder (an empty text); name the text first"},
        RuleCase{"UnknownName", StrictWrap("", "subtitle text = STR_NOPE;\n"),
                 "t.vfr:6:17: unknown string STR_NOPE: en-US has no string of that name"}),
    [](const auto& Info) { return std::string(Info.param.What); });

INSTANTIATE_TEST_SUITE_P(
    Storage, StrictRules,
    ::testing::Values(
        RuleCase{"ByOffset", StrictWrap("", "checkbox questionid = 1, " + P + ", varid = Vars[0];\n"),
                 "t.vfr:6:68: storage by offset (Vars[0]) is refused in strict mode: name the layout field (Vars.FIELD)"},
        RuleCase{"UnknownField", StrictWrap("", "checkbox questionid = 1, " + P + ", varid = Vars.Nope;\n"),
                 "t.vfr:6:73: variable Vars has no field 'Nope'"},
        RuleCase{"UnknownVarstore", StrictWrap("", "checkbox questionid = 1, " + P + ", varid = Wide.Text;\n"),
                 "t.vfr:6:68: unknown varstore 'Wide'"},
        RuleCase{"WidthDiffersFromField",
                 StrictWrap("", "oneof questionid = 1, " + P + ", varid = Vars.Count, width = 1;\n"),
                 "t.vfr:6:85: width 1 does not match field Vars.Count (2 bytes)"},
        RuleCase{"CheckboxOnTwoByteField", StrictWrap("", "checkbox questionid = 1, " + P + ", varid = Vars.Count;\n"),
                 "t.vfr:6:73: checkbox width 2 is not 1 bytes"},
        RuleCase{"NumericOnFourByteField",
                 StrictWrap("", "numeric questionid = 1, " + P + ", varid = Vars.Big, minimum = 0, maximum = 1, step = 1;\n"),
                 "t.vfr:6:72: numeric width 4 is not 1 or 2 bytes"},
        RuleCase{"TextFieldBound",
                 StrictWrap("varstore Wide;\n", "oneof questionid = 1, " + P + ", varid = Wide.Text;\n"),
                 "t.vfr:7:70: field Wide.Text is a 16-byte text field for code use; a question cannot bind it"}),
    [](const auto& Info) { return std::string(Info.param.What); });

INSTANTIATE_TEST_SUITE_P(
    Varstores, StrictRules,
    ::testing::Values(
        RuleCase{"NoLayout", StrictWrap("varstore Nope;\n", ""), "t.vfr:5:10: no layout file defines the variable Nope"},
        RuleCase{"LongFormWithoutLayout",
                 StrictWrap("varstore Nope, varid = 2, guid = FB3B9ECE-4ABA-4933-B49D-B4D67D892351, size = 1;\n", ""),
                 "t.vfr:5:10: no layout file defines the variable Nope (every varstore of the build has a layout)"},
        RuleCase{"CodeOnlyVariable", StrictWrap("varstore CodeOnly;\n", ""),
                 "t.vfr:5:10: variable CodeOnly has no varid in its layout: it is used by code only, not as a varstore"},
        RuleCase{"LongFormOtherVarid",
                 StrictWrap("varstore Wide, varid = 0x8001, guid = FB3B9ECE-4ABA-4933-B49D-B4D67D892351, size = 16;\n", ""),
                 "t.vfr:5:24: varid 0x8001 of Wide differs from its layout's 0x8000 (t.layout:8)"},
        RuleCase{"LongFormOtherGuid",
                 StrictWrap("varstore Wide, varid = 0x8000, guid = 20AB3EB1-3C8F-4A4C-B87E-372426066D97, size = 16;\n", ""),
                 "t.vfr:5:39: GUID 20AB3EB1-3C8F-4A4C-B87E-372426066D97 of Wide differs from its layout's "
                 "FB3B9ECE-4ABA-4933-B49D-B4D67D892351 (t.layout:8)"},
        RuleCase{"LongFormOtherSize",
                 StrictWrap("varstore Wide, varid = 0x8000, guid = FB3B9ECE-4ABA-4933-B49D-B4D67D892351, size = 15;\n", ""),
                 "t.vfr:5:84: size 15 of Wide differs from its layout's 16 (t.layout:8)"},
        RuleCase{"Twice", StrictWrap("varstore Vars;\n", ""), "t.vfr:5:10: varstore Vars is declared twice"},
        RuleCase{"AfterACondition", StrictWrap("suppressif TRUE;\nendif;\nvarstore Wide;\n", ""),
                 "t.vfr:7:1: varstore after a condition: the varstores follow the form-set header, before any condition"}),
    [](const auto& Info) { return std::string(Info.param.What); });

// A condition "< N" or ">= N" is expanded into one comparison for each value from 0 to N - 1. That
// explains the limits tested here: N = 0 leaves nothing to compare, and N = 257 needs 257
// comparisons where 256 is the most allowed. ExpansionTooLong uses the two-byte Vars.Count, which
// can hold those values, while ValuePastTheWidth uses a one-byte field, whose largest value is
// 255. In UnknownOperator "<" is taken as the operator, so the error falls on the "=" at column
// 23, where a value should start.
INSTANTIATE_TEST_SUITE_P(
    Conditions, StrictRules,
    ::testing::Values(
        RuleCase{"QuestionNumber", StrictWrap("", "suppressif ideqval 1 == 0;\n" + Goto1 + "endif;\n"),
                 "t.vfr:6:20: ideqval on question number 0x1: name the question (name = ... on the question) and "
                 "test it by that name"},
        RuleCase{"UnknownName", StrictWrap("", "suppressif ideqval Nobody == 0;\n" + Goto1 + "endif;\n"),
                 "t.vfr:6:20: condition tests Nobody, but no question of this form set has that name"},
        RuleCase{"NameTwice",
                 StrictWrap("", "goto formid = 1, questionid = 1, name = Q, " + P + ";\n"
                                "goto formid = 1, questionid = 2, name = Q, " + P + ";\n"),
                 "t.vfr:7:41: question name Q is already the name of question 0x1 (line 6)"},
        RuleCase{"ConditionWordAsName", StrictWrap("", "goto formid = 1, questionid = 1, name = not, " + P + ";\n"),
                 "t.vfr:6:41: 'not' is a word of conditions, not a question name"},
        RuleCase{"LessThanZero",
                 StrictWrap("", "checkbox questionid = 1, name = F, " + P + ", varid = Vars.Flag;\nendcheckbox;\n"
                                "suppressif ideqval F < 0;\nendif;\n"),
                 "t.vfr:8:24: ideqval ... < 0 is never true; write the condition without it"},
        RuleCase{"AtLeastZero",
                 StrictWrap("", "checkbox questionid = 1, name = F, " + P + ", varid = Vars.Flag;\nendcheckbox;\n"
                                "suppressif ideqval F >= 0;\nendif;\n"),
                 "t.vfr:8:25: ideqval ... >= 0 is always true; write the condition without it"},
        RuleCase{"ExpansionTooLong",
                 StrictWrap("", "oneof questionid = 1, name = C, " + P + ", varid = Vars.Count;\n"
                                "option text = STR_3, value = 1;\nendoneof;\nsuppressif ideqval C < 257;\nendif;\n"),
                 "t.vfr:9:24: ideqval ... < 257 would expand into more than 256 comparisons"},
        RuleCase{"ValuePastTheWidth",
                 StrictWrap("", "checkbox questionid = 1, name = F, " + P + ", varid = Vars.Flag;\nendcheckbox;\n"
                                "suppressif ideqval F != 256;\nendif;\n"),
                 "t.vfr:8:20: condition compares question 0x1 (1 byte) with 256, a value it cannot hold"},
        RuleCase{"UnknownOperator", StrictWrap("", "suppressif ideqval F <= 1;\n"),
                 "t.vfr:6:23: expected a value, found '='"},
        RuleCase{"NoQuestion", StrictWrap("", "suppressif ideqval == 1;\n"),
                 "t.vfr:6:20: expected a question name after ideqval, found '=='"}),
    [](const auto& Info) { return std::string(Info.param.What); });

// Ids from 0x1000 up are left out of the count. In Gap the questions have the ids 1, 0x1001 and 3;
// the third is the second counted one, so 2 was due. Helpers do take part in the count. In
// Duplicate the second id 1 is also out of order, and the expected text shows that the duplicate
// is what gets reported.
INSTANTIATE_TEST_SUITE_P(
    QuestionIds, StrictRules,
    ::testing::Values(
        RuleCase{"FirstIsNotOne", StrictWrap("", "goto formid = 1, questionid = 2, " + P + ";\n"),
                 "t.vfr:6:31: question id 0x2 is out of order: ids below 0x1000 count 1, 2, 3, ... in order of "
                 "appearance, and this is question 0x1 of the form set"},
        RuleCase{"Gap", StrictWrap("", Goto1 + "goto formid = 1, questionid = 0x1001, " + P + ";\n"
                                            "goto formid = 1, questionid = 3, " + P + ";\n"),
                 "t.vfr:8:31: question id 0x3 is out of order: ids below 0x1000 count 1, 2, 3, ... in order of "
                 "appearance, and this is question 0x2 of the form set"},
        RuleCase{"HelperCountsToo",
                 StrictWrap("", Goto1 + "disableif TRUE;\nhelper questionid = 3, varid = Vars.Flag;\nendif;\n"),
                 "t.vfr:8:21: question id 0x3 is out of order: ids below 0x1000 count 1, 2, 3, ... in order of "
                 "appearance, and this is question 0x2 of the form set"},
        RuleCase{"Duplicate", StrictWrap("", Goto1 + "goto formid = 1, questionid = 1, " + P + ";\n"),
                 "t.vfr:7:31: duplicate question id 0x1 (first defined at line 6)"}),
    [](const auto& Info) { return std::string(Info.param.What); });

// A standard default can come from a flagged option, a default statement or CHECKBOX_DEFAULT, and
// the three share one slot per question. The error is placed on the later of two, at the flag
// (column 43) or at the start of the statement (column 3), and names the line of the first.
// FlaggedOptionAndDefault and TwoDefaults bind the two-byte Vars.Count because a default statement
// on a one-byte field such as Vars.Mode is refused by a rule of its own, tested by the last two
// cases.
INSTANTIATE_TEST_SUITE_P(
    Defaults, StrictRules,
    ::testing::Values(
        RuleCase{"TwoFlaggedOptions",
                 StrictWrap("", "oneof questionid = 1, " + P + ", varid = Vars.Mode;\n"
                                "  option text = STR_3, value = 0, flags = DEFAULT;\n"
                                "  option text = STR_4, value = 1, flags = DEFAULT;\nendoneof;\n"),
                 "t.vfr:8:43: the flagged option is a second standard default of oneof 0x1 (the first is at line 7); "
                 "a question has one at most"},
        RuleCase{"FlaggedOptionAndDefault",
                 StrictWrap("", "oneof questionid = 1, " + P + ", varid = Vars.Count;\n"
                                "  option text = STR_3, value = 0, flags = DEFAULT;\n"
                                "  option text = STR_4, value = 1;\n  default value = 1;\nendoneof;\n"),
                 "t.vfr:9:3: the default statement is a second standard default of oneof 0x1 (the first is at line 7); "
                 "a question has one at most"},
        RuleCase{"TwoDefaults",
                 StrictWrap("", "numeric questionid = 1, " + P + ", varid = Vars.Count, minimum = 0, maximum = 9, step = 1;\n"
                                "  default value = 1;\n  default value = 2;\nendnumeric;\n"),
                 "t.vfr:8:3: the default statement is a second standard default of numeric 0x1 (the first is at line 7); "
                 "a question has one at most"},
        RuleCase{"CheckedCheckboxAndFlaggedOption",
                 StrictWrap("", "checkbox questionid = 1, " + P + ", varid = Vars.Flag, flags = CHECKBOX_DEFAULT;\n"
                                "  option text = STR_3, value = 0, flags = DEFAULT;\nendcheckbox;\n"),
                 "t.vfr:7:43: the flagged option is a second standard default of checkbox 0x1 (the first is at line 6); "
                 "a question has one at most"},
        RuleCase{"ManufacturingOption",
                 StrictWrap("", "oneof questionid = 1, " + P + ", varid = Vars.Mode;\n"
                                "  option text = STR_3, value = 0, flags = MFG_DEFAULT;\nendoneof;\n"),
                 "t.vfr:7:43: manufacturing defaults are refused: the manufacturing default store is declared but "
                 "gets no value"},
        RuleCase{"ManufacturingCheckbox",
                 StrictWrap("", "checkbox questionid = 1, " + P + ", varid = Vars.Flag, flags = CHECKBOX_DEFAULT_MFG;\n"),
                 "t.vfr:6:87: manufacturing defaults are refused: the manufacturing default store is declared but "
                 "gets no value"},
        RuleCase{"ManufacturingStore",
                 StrictWrap("", "numeric questionid = 1, " + P + ", varid = Vars.Count, minimum = 0, maximum = 9, step = 1;\n"
                                "  default value = 1, defaultid = 1;\nendnumeric;\n"),
                 "t.vfr:7:34: manufacturing defaults are refused: the manufacturing default store is declared but "
                 "gets no value"},
        RuleCase{"DefaultOnAOneByteOneOf",
                 StrictWrap("", "oneof questionid = 1, " + P + ", varid = Vars.Mode;\n"
                                "  option text = STR_3, value = 0;\n  default value = 0;\nendoneof;\n"),
                 "t.vfr:8:3: a default statement on the 1-byte oneof 0x1 would be a 6-byte DEFAULT opcode; give a "
                 "1-byte question its default by a flagged option, or none"},
        RuleCase{"DefaultOnAOneByteNumeric",
                 StrictWrap("", "numeric questionid = 1, " + P + ", varid = Vars.Mode, minimum = 0, maximum = 9, step = 1;\n"
                                "  default value = 1;\nendnumeric;\n"),
                 "t.vfr:7:3: a default statement on the 1-byte numeric 0x1 would be a 6-byte DEFAULT opcode; give a "
                 "1-byte question its default by a flagged option, or none"}),
    [](const auto& Info) { return std::string(Info.param.What); });

INSTANTIATE_TEST_SUITE_P(
    Helpers, StrictRules,
    ::testing::Values(
        RuleCase{"OutsideTheHiddenBlock", StrictWrap("", "helper questionid = 1, varid = Vars.Flag;\n"),
                 "t.vfr:6:1: helper stands directly inside the 'disableif TRUE;' block of hidden helpers"},
        RuleCase{"InsideAnotherCondition",
                 StrictWrap("", "disableif FALSE;\nhelper questionid = 1, varid = Vars.Flag;\nendif;\n"),
                 "t.vfr:7:1: helper stands directly inside the 'disableif TRUE;' block of hidden helpers"},
        RuleCase{"FourByteField", StrictWrap("", "disableif TRUE;\nhelper questionid = 1, varid = Vars.Big;\nendif;\n"),
                 "t.vfr:7:37: helper width 4 is not 1 or 2 bytes"},
        RuleCase{"FormAfterTheHelpers",
                 StrictWrap("", "disableif TRUE;\nhelper questionid = 1, varid = Vars.Flag;\nendif;\nendform;\n"
                                "form formid = 2, title = STR_3;\n"),
                 "t.vfr:10:1: form 0x2 follows the hidden helpers of form 0x1 (line 7); the helpers stand at the end "
                 "of the last form"}),
    [](const auto& Info) { return std::string(Info.param.What); });

// An error is reported against the file being read when it occurs. A missing file is therefore an
// error of the including source, while a cycle is reported inside a.vfi, at the include that
// closes it. Paths resolve from the directory of the including file: "b.vfi" named in sub/a.vfi is
// looked up as sub/b.vfi, which must be the key in the map. EndsInsideAStatement points one column
// past the 21 characters of the text, where the ';' is due.
INSTANTIATE_TEST_SUITE_P(
    Includes, StrictRules,
    ::testing::Values(
        RuleCase{"ErrorInsideNamesTheIncludedFile",
                 StrictWrap("", "include \"sub/part.vfi\";\n"), "sub/part.vfi:2:17: string 0x3 is given by number: "
                 "write its catalogue name (STR_3)",
                 {{"sub/part.vfi", "subtitle text = STR_2;\nsubtitle text = 3;\n"}}},
        RuleCase{"NestedPathIsRelativeToTheIncludingFile",
                 StrictWrap("", "include \"sub/a.vfi\";\n"), "sub/b.vfi:1:1: unknown statement 'oops'",
                 {{"sub/a.vfi", "include \"b.vfi\";\n"}, {"sub/b.vfi", "oops;\n"}}},
        RuleCase{"MissingFile", StrictWrap("", "include \"none.vfi\";\n"),
                 "t.vfr:6:9: cannot read the included file none.vfi"},
        RuleCase{"Cycle", StrictWrap("", "include \"a.vfi\";\n"), "a.vfi:1:9: include cycle: a.vfi is already being read",
                 {{"a.vfi", "include \"a.vfi\";\n"}}},
        RuleCase{"EndsInsideAStatement", StrictWrap("", "include \"a.vfi\";\n"),
                 "a.vfi:1:22: the included file ends inside a statement (missing ';')",
                 {{"a.vfi", "subtitle text = STR_2"}}},
        RuleCase{"NameNotQuoted", StrictWrap("", "include a.vfi;\n"),
                 "t.vfr:6:9: expected a file name in quotes after include, found 'a'"},
        RuleCase{"UnterminatedName", StrictWrap("", "include \"a.vfi;\n"),
                 "t.vfr:6:9: unterminated file name (missing '\"')"}),
    [](const auto& Info) { return std::string(Info.param.What); });
// clang-format on

// Outside strict mode the legacy spellings stay legal, and the rules that
// hold in every mode still hold.
TEST(LegacyMode, NumbersOffsetsAndQuestionNumbersStayLegal) {
  // Collects in one source several things the strict cases refuse: strings by number, storage by
  // offset, a condition on a question number, a first id other than 1 and a manufacturing default.
  // This wrapper does not bring its own Vars, so the variable is declared here in the long form.
  auto Result = CompileText(formtest::Wrap(
      "varstore Vars, varid = 0x1A, guid = FB3B9ECE-4ABA-4933-B49D-B4D67D892351, size = 8;\n",
      "oneof questionid = 0x20, prompt = 2, help = 0x20E, varid = Vars[1], width = 1;\n"
      "  option text = 3, value = 0, flags = DEFAULT;\n  option text = 4, value = 1, flags = MFG_DEFAULT;\n"
      "endoneof;\nsuppressif ideqval 0x20 == 1;\n  text prompt = 2, help = 3, text = 4;\nendif;\n"));
  EXPECT_TRUE(Result.Ok) << Result.Error;
}

TEST(LegacyMode, UnusedPlaceholderIsRefusedByNumberToo) {
  auto Result = CompileText(formtest::Wrap("", "subtitle text = 0x11;\n"));
  EXPECT_FALSE(Result.Ok);
  EXPECT_EQ(Result.Error, "t.vfr:5:17: string 0x11 is the unused placeholder STR_UNUSED_0x11 (an empty text)");
}

// The varstore is declared in full, yet its size says nothing about fields; those come from a
// layout. The error points at Vars (column 56) and not at Flag, in contrast to UnknownField, where
// a layout exists and the field name is what is wrong.
TEST(LegacyMode, FieldsNeedAVarstoreWithALayout) {
  auto Result = CompileText(
      formtest::Wrap("varstore Vars, varid = 0x1A, guid = FB3B9ECE-4ABA-4933-B49D-B4D67D892351, size = 8;\n",
                     "checkbox questionid = 1, prompt = 2, help = 3, varid = Vars.Flag;\n"));
  EXPECT_FALSE(Result.Ok);
  EXPECT_EQ(Result.Error, "t.vfr:6:56: varstore Vars has no layout, so it has no fields");
}

// What strict mode accepts: names, fields, forward references, shorthands,
// helpers, high ids anywhere among the counted ones, string 0.
TEST(StrictMode, AcceptsTheNewStyle) {
  // The ids appear in the order 1, 0x1001, 2, 3, 4, which is legal because 0x1001 is not counted.
  // The first condition tests Flag and Count, which are defined by the helpers at the very end.
  // Option value 70000 is above 65535 and so needs the four-byte Vars.Big, which can also take a
  // default statement, unlike a one-byte field. The include stands ahead of the wrapped source and
  // defines a GUID that nothing uses, which is accepted.
  auto Result = CompileStrict(
      "include \"c.vfi\";\n" +
          StrictWrap("", "suppressif ideqval Flag < 2 or ideqval Count != 7;\n" + Goto1 +
                             "goto formid = 1, questionid = 0x1001, name = Later, " + P +
                             ";\nendif;\n"
                             "subtitle text = STR_3, help = 0;\n"
                             "grayoutif ideqval Later >= 1;\n"
                             "  oneof questionid = 2, " +
                             P +
                             ", varid = Vars.Big;\n"
                             "    option text = STR_3, value = 70000;\n    option text = STR_4, value = 1;\n"
                             "    default value = 1;\n  endoneof;\nendif;\n"
                             "disableif TRUE;\n  helper questionid = 3, name = Flag, varid = Vars.Flag;\n"
                             "  helper questionid = 4, name = Count, varid = Vars.Count, width = 2;\nendif;\n"),
      {{"c.vfi", "guid Unused = 11111111-2222-3333-4455-66778899AABB;\n"}});
  // Stops the test here on a failed compile and prints the error; the checks below read the
  // resulting form set.
  ASSERT_TRUE(Result.Ok) << Result.Error;
  const auto& Q = Result.FormSet.Questions;
  // Two gotos, one oneof and two helpers. The size has to be asserted before the indexing below,
  // which would otherwise read past the end of a shorter list.
  ASSERT_EQ(Q.size(), 5u);
  // Questions are kept in order of appearance, not sorted by id: 0x1001 comes second, ahead of the
  // oneof with id 2.
  EXPECT_EQ(Q[1].Id, 0x1001);
  EXPECT_EQ(Q[1].Name, "Later");
  EXPECT_EQ(Q[2].Variable, "Vars");
  EXPECT_EQ(Q[2].Field, "Big");
  EXPECT_EQ(Q[4].Name, "Count");
  EXPECT_EQ(Result.FormSet.Stats.Helpers, 2u);
  // Comes from "default value = 1" of the oneof, the one default statement in the source.
  EXPECT_EQ(Result.FormSet.Stats.DefaultOpcodes, 1u);
}

// Ids from 0x1000 belong to one form set of the invocation; those below
// repeat freely.
TEST(FormSetsTogether, HighIdsAreUniqueAcrossFormSets) {
  // The third argument sets the file name used in diagnostics. The two sources differ in their
  // GUID alone, so the form set names A and B in the messages come from this name too.
  auto A = CompileStrict(StrictWrap("", Goto1 + "goto formid = 1, questionid = 0x2005, " + P + ";\n"), {}, "A.vfr");
  std::string Other = StrictWrap("", Goto1 + "goto formid = 1, questionid = 0x2005, " + P + ";\n");
  // StrictWrap gives each source the same GUID, and a repeated GUID is an error of its own (see
  // the next test). Changing its first eight digits leaves the shared question id as the one
  // conflict. If the wrapper's GUID changes, find returns npos and replace throws
  // std::out_of_range.
  Other.replace(Other.find("11111111"), 8, "22222222");
  auto B = CompileStrict(Other, {}, "B.vfr");
  // Each form set must compile alone first: the clash is invisible until both are checked
  // together.
  ASSERT_TRUE(A.Ok && B.Ok) << A.Error << B.Error;
  hiic::Diagnostics Errors;
  // The same Errors list is passed to both calls, so the count of one further down also shows that
  // this call on A alone added nothing.
  EXPECT_TRUE(hiic::CheckFormSetsTogether({A.FormSet}, Errors));
  EXPECT_FALSE(hiic::CheckFormSetsTogether({A.FormSet, B.FormSet}, Errors));
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0].Format(),
            "B.vfr:7:31: question id 0x2005 is also a question of form set A (A.vfr:7); ids from 0x1000 occur in one "
            "form set only");
}

// The two sources are identical, so the GUID is what repeats here. The error concerns the form set
// as a whole and is placed at 1:1 of the later file, while the earlier file is named with its
// directory as it was passed in.
TEST(FormSetsTogether, NameOrGuidRepeated) {
  auto A = CompileStrict(StrictWrap("", Goto1), {}, "dir/A.vfr");
  auto B = CompileStrict(StrictWrap("", Goto1), {}, "B.vfr");
  ASSERT_TRUE(A.Ok && B.Ok);
  hiic::Diagnostics Errors;
  EXPECT_FALSE(hiic::CheckFormSetsTogether({A.FormSet, B.FormSet}, Errors));
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0].Format(), "B.vfr:1:1: form set B repeats the name or GUID of dir/A.vfr");
}

}  // namespace

namespace {

using Bytes = std::vector<uint8_t>;

struct ShorthandCase {
  const char* What;
  // Inserted between "suppressif " and ";", so it holds neither the keyword nor the semicolon.
  std::string Condition;
  Bytes Expected;  // the condition's opcodes, SUPPRESS_IF included
};

void PrintTo(const ShorthandCase& Case, std::ostream* Out) { *Out << Case.What; }

class Shorthands : public ::testing::TestWithParam<ShorthandCase> {};

// Question 1 is named F (a checkbox on Vars.Flag), tested by name before it
// is defined; the condition governs one text.
TEST_P(Shorthands, ExpandIntoEqIdValChainsInPostfixOrder) {
  // The condition is placed first in the form so that its opcodes start the body and can be
  // compared from byte 0. The checkbox follows it and has id 1, the value the comparisons must
  // carry once the name F is resolved. With "ideqval F < 3" the condition becomes comparisons with
  // 0, 1 and 2, each join written after the two operands it combines.
  auto Result = CompileStrict(StrictWrap("", "suppressif " + GetParam().Condition +
                                                 ";\n"
                                                 "  text prompt = STR_2, help = STR_EMPTY, text = 0;\nendif;\n"
                                                 "checkbox questionid = 1, name = F, " +
                                                 P +
                                                 ", varid = Vars.Flag;\n"
                                                 "endcheckbox;\n"));
  ASSERT_TRUE(Result.Ok) << Result.Error;
  Bytes Body = formtest::FormBody(Result.FormSet.Package);
  // The string numbers can be read off low byte first: STR_2 is 02 00, STR_EMPTY is 0x20E and so
  // 0E 02, and "text = 0" is 00 00. They change if the text statement above changes.
  const Bytes Tail = {0x03, 0x08, 0x02, 0x00, 0x0E, 0x02, 0x00, 0x00, 0x29, 0x02};  // text, END of the condition
  // The next line copies as many bytes as are expected from the front of the body, so the body has
  // to be longer than that.
  ASSERT_GT(Body.size(), GetParam().Expected.size());
  EXPECT_EQ(Bytes(Body.begin(), Body.begin() + static_cast<long>(GetParam().Expected.size())), GetParam().Expected);
  // Checks that the text follows directly after the expected opcodes. Comparing the front alone
  // would not notice extra opcodes between the condition and the text it governs.
  EXPECT_EQ(Bytes(Body.begin() + static_cast<long>(GetParam().Expected.size()),
                  Body.begin() + static_cast<long>(GetParam().Expected.size() + Tail.size())),
            Tail);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Conditions, Shorthands,
    ::testing::Values(
        ShorthandCase{"Equal", "ideqval F == 1", {0x0A, 0x82, 0x12, 0x06, 0x01, 0x00, 0x01, 0x00}},
        ShorthandCase{"NotEqual", "ideqval F != 5",
                      {0x0A, 0x82, 0x12, 0x86, 0x01, 0x00, 0x05, 0x00, 0x17, 0x02, 0x29, 0x02}},
        ShorthandCase{"BelowOneIsZeroAlone", "ideqval F < 1", {0x0A, 0x82, 0x12, 0x06, 0x01, 0x00, 0x00, 0x00}},
        ShorthandCase{"BelowThree", "ideqval F < 3",
                      {0x0A, 0x82, 0x12, 0x86, 0x01, 0x00, 0x00, 0x00, 0x12, 0x06, 0x01, 0x00, 0x01, 0x00, 0x16, 0x02,
                       0x12, 0x06, 0x01, 0x00, 0x02, 0x00, 0x16, 0x02, 0x29, 0x02}},
        ShorthandCase{"AtLeastTwo", "ideqval F >= 2",
                      {0x0A, 0x82, 0x12, 0x86, 0x01, 0x00, 0x00, 0x00, 0x12, 0x06, 0x01, 0x00, 0x01, 0x00, 0x16, 0x02,
                       0x17, 0x02, 0x29, 0x02}},
        ShorthandCase{"AtLeastOne", "ideqval F >= 1",
                      {0x0A, 0x82, 0x12, 0x86, 0x01, 0x00, 0x00, 0x00, 0x17, 0x02, 0x29, 0x02}},
        ShorthandCase{"CombinedWithAnd", "ideqval F != 0 and ideqval F < 2",
                      {0x0A, 0x82, 0x12, 0x86, 0x01, 0x00, 0x00, 0x00, 0x17, 0x02, 0x12, 0x06, 0x01, 0x00, 0x00, 0x00,
                       0x12, 0x06, 0x01, 0x00, 0x01, 0x00, 0x16, 0x02, 0x15, 0x02, 0x29, 0x02}}),
    [](const auto& Info) { return std::string(Info.param.What); });
// clang-format on

TEST(Helpers, EmitHiddenNumericsOfTheFieldsFullRange) {
  // A helper states no range or width; both follow from the field. Vars.Mode has one byte and gets
  // 0..255, Vars.Count has two and gets 0..65535. Neither helper has a name, which is allowed as
  // long as no condition refers to it. The whole body is compared, so an additional opcode
  // anywhere in the form fails the test.
  auto Result = CompileStrict(StrictWrap("",
                                         "disableif TRUE;\n  helper questionid = 1, varid = Vars.Mode;\n"
                                         "  helper questionid = 2, varid = Vars.Count;\nendif;\n"));
  ASSERT_TRUE(Result.Ok) << Result.Error;
  // clang-format off
  const Bytes Expected = {
      0x1E, 0x82, 0x46, 0x02,                                            // DISABLE_IF TRUE
      0x07, 0x91, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x1A, 0x00, 0x01, 0x00, 0x00,  // byte 1 of Vars
      0x10, 0x00, 0xFF, 0x00, 0x29, 0x02,                                // 1 byte: 0..255, step 0; END
      0x07, 0x94, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x1A, 0x00, 0x02, 0x00, 0x00,  // bytes 2-3 of Vars
      0x11, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x29, 0x02,              // 2 bytes: 0..65535, step 0; END
      0x29, 0x02};                                                       // END of DISABLE_IF
  // clang-format on
  EXPECT_EQ(formtest::FormBody(Result.FormSet.Package), Expected);
  EXPECT_EQ(Result.FormSet.Stats.Helpers, 2u);
  // Helpers are counted as questions as well as helpers, so both figures are 2 for the same two
  // statements.
  EXPECT_EQ(Result.FormSet.Stats.Questions, 2u);
}

TEST(Storage, FieldGivesOffsetAndWidth) {
  // No width is written, so the 4-byte value size and the offset 4 in the expected bytes can come
  // from the layout of Vars.Big alone. The single option of value 7 is both the smallest and the
  // largest, which gives min = max = 7; a second option would change these bytes.
  auto Result = CompileStrict(StrictWrap("", "oneof questionid = 1, " + P +
                                                 ", varid = Vars.Big, flags = INTERACTIVE;\n"
                                                 "  option text = STR_3, value = 7, flags = DEFAULT;\nendoneof;\n"));
  ASSERT_TRUE(Result.Ok) << Result.Error;
  const Bytes Body = formtest::FormBody(Result.FormSet.Package);
  // ONE_OF of 26 bytes: question 1 on varstore 0x1A offset 4, callback flag, 4-byte flags 0x12, min = max = 7.
  const Bytes Head = {0x05, 0x9A, 0x01, 0x00, 0x0E, 0x02, 0x01, 0x00, 0x1A, 0x00, 0x04, 0x00, 0x04,
                      0x12, 0x07, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  // Guards the copy of the first 26 bytes on the next line. The body may be longer, because the
  // option and the closing opcodes follow; they are not compared here.
  ASSERT_GE(Body.size(), Head.size());
  EXPECT_EQ(Bytes(Body.begin(), Body.begin() + static_cast<long>(Head.size())), Head);
}

}  // namespace
