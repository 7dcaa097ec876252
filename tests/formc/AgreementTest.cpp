// The form compiler's strict mode and the IFR reader's form-set rules
// refuse the same things: each source below compiles outside strict mode,
// is refused by strict mode, and its package is refused by the reader's
// conventions; what strict mode accepts, the reader accepts.
#include <gtest/gtest.h>

#include "FormTestSupport.h"
#include "ifr/Reader.h"

namespace {

using formtest::StrictWrap;

// Ends without a comma, so a source that appends it writes its own separator before the next
// attribute.
const std::string P = "prompt = STR_1, help = STR_EMPTY";

// One source for both checkers, split the way StrictWrap takes it. Declarations is empty unless
// the case is about varstores, and Body is empty in the one case whose refused construct sits
// among the declarations.
struct Case {
  // Doubles as the gtest name suffix, so it must be unique within the suite and hold no spaces or
  // punctuation.
  const char* What;
  std::string Declarations, Body;
};

// gtest finds this by argument-dependent lookup; without it a failing case would be printed as the
// raw bytes of the struct.
void PrintTo(const Case& C, std::ostream* Out) { *Out << C.What; }

class Agreement : public ::testing::TestWithParam<Case> {};

TEST_P(Agreement, StrictModeAndReaderRefuseAlike) {
  const std::string Source = StrictWrap(GetParam().Declarations, GetParam().Body);
  auto Strict = formtest::CompileStrict(Source);
  EXPECT_FALSE(Strict.Ok);
  // The same source has to compile here, because a refused compile yields no package to hand to
  // the reader.
  auto Loose = formtest::CompileLoose(Source);
  ASSERT_TRUE(Loose.Ok) << Loose.Error;
  ifr::ReadOptions Rules;
  Rules.conventions = true;
  auto Read = ifr::ReadFormsPackage(Loose.FormSet.Package, Rules);
  EXPECT_FALSE(Read.ok()) << "the reader accepts what strict mode refuses: " << Strict.Error;
  // A second read of the same bytes with default options: its success shows that the package is
  // well formed and that the refusal above came from the conventions switch alone.
  EXPECT_TRUE(ifr::ReadFormsPackage(Loose.FormSet.Package).ok()) << "only the form-set rules refuse it";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rules, Agreement,
    ::testing::Values(
        Case{"TwoFlaggedOptions", "", "oneof questionid = 1, " + P + ", varid = Vars.Mode;\n"
             "  option text = STR_3, value = 0, flags = DEFAULT;\n  option text = STR_4, value = 1, flags = DEFAULT;\nendoneof;\n"},
        Case{"FlaggedOptionAndDefault", "", "oneof questionid = 1, " + P + ", varid = Vars.Count;\n"
             "  option text = STR_3, value = 0, flags = DEFAULT;\n  default value = 0;\nendoneof;\n"},
        Case{"CheckedCheckboxAndFlaggedOption", "",
             "checkbox questionid = 1, " + P + ", varid = Vars.Flag, flags = CHECKBOX_DEFAULT;\n"
             "  option text = STR_3, value = 1, flags = DEFAULT;\nendcheckbox;\n"},
        Case{"ManufacturingOption", "", "oneof questionid = 1, " + P + ", varid = Vars.Mode;\n"
             "  option text = STR_3, value = 0, flags = MFG_DEFAULT;\nendoneof;\n"},
        Case{"ManufacturingCheckbox", "",
             "checkbox questionid = 1, " + P + ", varid = Vars.Flag, flags = CHECKBOX_DEFAULT_MFG;\nendcheckbox;\n"},
        Case{"ManufacturingStore", "",
             "numeric questionid = 1, " + P + ", varid = Vars.Count, minimum = 0, maximum = 9, step = 1;\n"
             "  default value = 1, defaultid = 1;\nendnumeric;\n"},
        Case{"VarstoreAfterACondition", "suppressif TRUE;\nendif;\nvarstore Wide;\n", ""}),
    [](const auto& Info) { return std::string(Info.param.What); });
// clang-format on

// A 1-byte DEFAULT (6 bytes) is outside the reader's subset in every mode.
TEST(AgreementOneByteDefault, ReaderRefusesTheSixByteDefault) {
  // The option carries no DEFAULT flag, so the default statement is the question's one default and
  // no double-default rule is involved. Five bytes precede the value (opcode, length, two for the
  // store, one for the type) and the 1-byte Vars.Mode adds one: 5 + 1 = 6.
  const std::string Source = StrictWrap("", "oneof questionid = 1, " + P +
                                                ", varid = Vars.Mode;\n"
                                                "  option text = STR_3, value = 0;\n  default value = 0;\nendoneof;\n");
  EXPECT_FALSE(formtest::CompileStrict(Source).Ok);
  auto Loose = formtest::CompileLoose(Source);
  ASSERT_TRUE(Loose.Ok) << Loose.Error;
  // Default options, unlike the suite above: the refusal must come without the conventions switch.
  auto Read = ifr::ReadFormsPackage(Loose.FormSet.Package);
  // Fatal on success, since the next check reads error(), which has a meaning only for a failed
  // read.
  ASSERT_FALSE(Read.ok());
  EXPECT_NE(Read.error().message.find("a DEFAULT is 7, 8 or 9 bytes long"), std::string::npos)
      << Read.error().ToString();
}

TEST(AgreementAccepted, WhatStrictModeCompilesTheReaderAccepts) {
  // Mirrors the refused cases in accepted form: the varstore has no condition ahead of it, and the
  // oneof takes its default from a statement with no flagged option beside it. The checkbox is
  // named Box because the later suppressif refers to it by that name.
  auto Result = formtest::CompileStrict(StrictWrap(
      "varstore Wide;\n",
      "oneof questionid = 1, " + P +
          ", varid = Vars.Big;\n  option text = STR_3, value = 0;\n"
          "  option text = STR_4, value = 9;\n  default value = 9;\nendoneof;\n"
          "checkbox questionid = 2, name = Box, " +
          P +
          ", varid = Vars.Flag, flags = CHECKBOX_DEFAULT;\nendcheckbox;\n"
          "date questionid = 3, " +
          P +
          ", flags = STORAGE_TIME;\n  default value = 2015/01/01;\nenddate;\n"
          "time questionid = 4, " +
          P +
          ", flags = STORAGE_TIME | SECOND_SUPPRESS;\n  default value = 12:30:00;\nendtime;\n"
          "suppressif ideqval Box >= 1;\n  numeric questionid = 5, " +
          P +
          ", varid = Vars.Count, minimum = 1, maximum = 9, step = 1;\n    default value = 4;\n  endnumeric;\nendif;\n"
          "disableif TRUE;\n  helper questionid = 6, varid = Vars.Mode;\nendif;\n"));
  ASSERT_TRUE(Result.Ok) << Result.Error;
  ifr::ReadOptions Rules;
  Rules.conventions = true;
  auto Read = ifr::ReadFormsPackage(Result.FormSet.Package, Rules);
  ASSERT_TRUE(Read.ok()) << Read.error().ToString();
  // Ids 1 to 6 make the count. Numeric 5 inside suppressif and helper 6 inside disableif TRUE are
  // included, so a condition takes no question out of the tally.
  EXPECT_EQ(Read->formSets[0].QuestionCount(), 6u);
}

}  // namespace
