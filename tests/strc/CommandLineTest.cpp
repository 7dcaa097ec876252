// The command line shared by both compilers: options with values, inputs,
// unknown options and options without their value.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "strc/CommandLine.h"

namespace {

// One row is one call of the parser. Out, Listing and Inputs are compared for accepted rows, while
// Stderr is compared for rejected ones too, so an accepted command line must also print nothing.
// Label becomes part of the test name, so it has to be unique in the table and made of letters,
// digits or underscores.
struct CommandLineCase {
  const char* Label;
  std::vector<std::string> Arguments;  // after the program name
  bool Accepted;
  std::string Out, Listing;  // the values read (initially empty)
  std::vector<std::string> Inputs;
  std::string Stderr;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// the type; without it a failing case would be dumped as raw bytes.
void PrintTo(const CommandLineCase& Case, std::ostream* Os) { *Os << Case.Label; }

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, ReadsOptionsAndInputs) {
  const CommandLineCase& Case = GetParam();
  std::vector<std::string> Storage = {"tool"};
  Storage.insert(Storage.end(), Case.Arguments.begin(), Case.Arguments.end());
  std::vector<char*> Argv;
  // Argv holds pointers into the strings of Storage. The loop variable must be a reference, since
  // a copy would leave dangling pointers, and Storage must not grow after this point because
  // moving short strings moves their characters.
  for (auto& Argument : Storage) Argv.push_back(Argument.data());
  std::string Out, Listing;
  std::vector<std::string> Inputs;
  ::testing::internal::CaptureStderr();
  // The braces bind an option name to the variable that receives its value; words that belong to
  // no option are collected in Inputs.
  const bool Accepted = hiic::ParseCommandLine("tool", static_cast<int>(Argv.size()), Argv.data(),
                                               {{"--out", &Out}, {"--listing", &Listing}}, Inputs);
  // Fetching the text also ends the redirection. GoogleTest permits one stderr capture at a time,
  // so this has to happen before the next case starts its own.
  const std::string Stderr = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Accepted, Case.Accepted);
  EXPECT_EQ(Stderr, Case.Stderr);
  // A rejected parse may already have stored values: in UnknownOption, --out o.cpp comes before
  // the bad option. The outputs are therefore left unchecked after a rejection.
  if (Case.Accepted) {
    EXPECT_EQ(Out, Case.Out);
    EXPECT_EQ(Listing, Case.Listing);
    EXPECT_EQ(Inputs, Case.Inputs);
  }
}

// A value option takes the next word whatever it looks like, so "--out --listing" stores
// "--listing" in Out and leaves Listing empty. Only a double dash marks an option, which makes
// "-x" an input, and names must match in full, so --output is not taken for --out. The two kinds
// of rejection differ: an unknown option is named on stderr, a missing value is refused without a
// message.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(
        CommandLineCase{"Nothing", {}, true, "", "", {}, ""},
        CommandLineCase{"OptionsAndInputsInAnyOrder",
                        {"a.uni", "--out", "o.cpp", "b.uni", "--listing", "l.txt", "c.uni"},
                        true,
                        "o.cpp",
                        "l.txt",
                        {"a.uni", "b.uni", "c.uni"},
                        ""},
        CommandLineCase{"LastValueWins", {"--out", "first", "--out", "second"}, true, "second", "", {}, ""},
        CommandLineCase{"ValueMayLookLikeAnOption", {"--out", "--listing"}, true, "--listing", "", {}, ""},
        CommandLineCase{"SingleDashIsAnInput", {"-", "-x"}, true, "", "", {"-", "-x"}, ""},
        CommandLineCase{"MissingValue", {"a.uni", "--out"}, false, "", "", {}, ""},
        CommandLineCase{
            "UnknownOption", {"--out", "o.cpp", "--array", "A"}, false, "", "", {}, "tool: unknown option --array\n"},
        CommandLineCase{
            "OptionNamesAreExact", {"--output", "o.cpp"}, false, "", "", {}, "tool: unknown option --output\n"}),
    [](const ::testing::TestParamInfo<CommandLineCase>& Info) { return std::string(Info.param.Label); });

// Options that take a list of values or none.
struct ListCase {
  const char* Label;
  std::vector<std::string> Arguments;
  bool Accepted;
  // Compared for accepted rows only. The value of --out is not part of the row, as that option
  // serves here just to end a list.
  std::vector<std::string> Layouts, Inputs;
  bool Strict;
};

void PrintTo(const ListCase& Case, std::ostream* Os) { *Os << Case.Label; }

class CommandLineLists : public ::testing::TestWithParam<ListCase> {};

TEST_P(CommandLineLists, ReadsListsAndFlags) {
  const ListCase& Case = GetParam();
  std::vector<std::string> Storage = {"tool"};
  Storage.insert(Storage.end(), Case.Arguments.begin(), Case.Arguments.end());
  std::vector<char*> Argv;
  for (auto& Argument : Storage) Argv.push_back(Argument.data());
  std::string Out;
  std::vector<std::string> Layouts, Inputs;
  // Starts false so that a true value can only come from the parser having seen --strict.
  bool Strict = false;
  // The pointer that is filled in decides how an option reads its words: the plain form takes one
  // value, List takes a run of values and Flag takes none.
  const bool Accepted = hiic::ParseCommandLine(
      "tool", static_cast<int>(Argv.size()), Argv.data(),
      {{"--out", &Out}, {.Name = "--layouts", .List = &Layouts}, {.Name = "--strict", .Flag = &Strict}}, Inputs);
  EXPECT_EQ(Accepted, Case.Accepted);
  if (Case.Accepted) {
    EXPECT_EQ(Layouts, Case.Layouts);
    EXPECT_EQ(Inputs, Case.Inputs);
    EXPECT_EQ(Strict, Case.Strict);
  }
}

// In the first row the list takes a and b and stops at --out, which takes o, so c.vfr is left as
// an input. An input placed directly after a list would be swallowed by it. Repeating a list
// option appends, where a repeated single value replaces, and a list without values is rejected
// both before another option and at the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineLists,
    ::testing::Values(
        ListCase{"ListUpToTheNextOption", {"--layouts", "a", "b", "--out", "o", "c.vfr"}, true, {"a", "b"}, {"c.vfr"}, false},
        ListCase{"ListToTheEnd", {"x.vfr", "--strict", "--layouts", "a"}, true, {"a"}, {"x.vfr"}, true},
        ListCase{"ListGivenTwiceAppends", {"--layouts", "a", "--layouts", "b"}, true, {"a", "b"}, {}, false},
        ListCase{"EmptyList", {"--layouts", "--strict"}, false, {}, {}, false},
        ListCase{"ListAtTheEnd", {"--layouts"}, false, {}, {}, false},
        ListCase{"FlagTakesNoValue", {"--strict", "a.vfr"}, true, {}, {"a.vfr"}, true}),
    [](const ::testing::TestParamInfo<ListCase>& Info) { return std::string(Info.param.Label); });

TEST(CommandLineReports, ErrorsAreListedAndCounted) {
  hiic::Diagnostics Errors;
  hiic::AddError(Errors, "a.uni", 3, 7, "bad escape");
  // Line and column 0 stand for an error about the file as a whole; they are still printed, as
  // "b.uni:0:0".
  hiic::AddError(Errors, "b.uni", 0, 0, "cannot read the string source");
  ::testing::internal::CaptureStderr();
  // The result is the exit code, not the number of errors: two errors still give 1.
  EXPECT_EQ(hiic::ReportErrors("tool", Errors), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "a.uni:3:7: bad escape\nb.uni:0:0: cannot read the string source\ntool: 2 error(s); nothing written\n");
}

TEST(CommandLineReports, UsageExitsWithTwo) {
  ::testing::internal::CaptureStderr();
  // Wrong usage exits with 2, which keeps it apart from the 1 of a failed run.
  EXPECT_EQ(hiic::PrintUsage("tool --out <file>"), 2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "usage: tool --out <file>\n");
}

TEST(CommandLineReports, OutputsAreWrittenAndTheListingPrinted) {
  namespace fs = std::filesystem;
  const fs::path Dir = fs::path(::testing::TempDir()) / "strc_command_line_outputs";
  // Clears what an earlier, aborted run may have left, so that old files cannot satisfy the checks
  // below.
  fs::remove_all(Dir);
  fs::create_directories(Dir);
  std::string Text;
  struct OutputCase {
    const char* Label;
    fs::path Out, Listing;  // Listing empty: none asked for
    int Exit;
    const char* Stdout;
    const char* Stderr;
  };
  // The order matters: the first case creates l.txt, and the last two use that file as if it were
  // a folder. The first case also needs "sub" to be created by the call, since the test makes only
  // Dir. A good run prints the listing on stdout even when no listing file was asked for; a failed
  // one prints nothing there.
  const OutputCase Cases[] = {
      {"both", Dir / "sub" / "o.cpp", Dir / "l.txt", 0, "listing", ""},
      {"no listing", Dir / "p.cpp", "", 0, "listing", ""},
      // A regular file where a folder must be: nothing can be written there.
      {"unwritable output", Dir / "l.txt" / "o.cpp", "", 1, "", "tool: cannot write the output\n"},
      {"unwritable listing", Dir / "q.cpp", Dir / "l.txt" / "l.txt", 1, "", "tool: cannot write the output\n"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Label);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int Exit = hiic::WriteOutputs("tool", Case.Out.string(), "source", Case.Listing.string(), "listing");
    const std::string Stderr = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), Case.Stdout);
    EXPECT_EQ(Stderr, Case.Stderr);
    EXPECT_EQ(Exit, Case.Exit);
    // Files are read back after a successful run only; for a failed one the exit code and the two
    // streams are all that is compared.
    if (Exit == 0) {
      // A failed ASSERT leaves the test at once and skips the removal at the end, which is why the
      // folder is also cleared at the start.
      ASSERT_TRUE(hiic::ReadFile(Case.Out.string(), Text));
      EXPECT_EQ(Text, "source");
      if (!Case.Listing.empty()) {
        ASSERT_TRUE(hiic::ReadFile(Case.Listing.string(), Text));
        EXPECT_EQ(Text, "listing");
      }
    }
  }
  fs::remove_all(Dir);
}

}  // namespace
