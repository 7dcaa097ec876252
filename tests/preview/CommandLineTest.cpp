// The command line: subcommands and their arguments, and what each command
// prints and answers.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "PreviewTestSupport.h"
#include "core/SetupVariables.h"
#include "forms/SetupLayouts.h"
#include "preview/Options.h"

namespace previewtest {
namespace {

// One command line and the complete message it is refused with.
struct LineCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string error;  // empty: accepted
};
// googletest finds this overload by argument type and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class PreviewCommandWords : public ::testing::TestWithParam<LineCase> {};

// A line must parse exactly when its case expects no error. The message is compared in full, so a
// change of wording in the parser has to be made in the table too.
TEST_P(PreviewCommandWords, AreAcceptedOrRefusedByName) {
  std::string error;
  const auto line = preview::ParseCommandLine(GetParam().arguments, &error);
  EXPECT_EQ(line.has_value(), GetParam().error.empty()) << error;
  if (!GetParam().error.empty()) {
    EXPECT_EQ(error, GetParam().error);
  }
}

// Form ids are 16 bits wide: 0x10000 is one past 0xFFFF and gets the same message as a word that
// is no number. Options may stand on either side of the command, as --machine after show and
// --nvram before vars. A vars set without a store file is already refused by the parser, before
// anything runs. The case names become part of the test names, so they must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Lines, PreviewCommandWords,
    ::testing::Values(LineCase{"Menu", {"menu", "--lang", "de-DE"}, ""},
                      LineCase{"MachineAfterTheCommand", {"show", "main", "--machine", "p.json"}, ""},
                      LineCase{"ShowForm", {"show", "advanced", "--form", "0x2"}, ""},
                      LineCase{"ShowWithoutFormSet", {"show"}, "formset is required"},
                      LineCase{"ShowBadForm", {"show", "main", "--form", "two"},
                               "--form: 'two' is not a form id (write 0x2 or 2)"},
                      LineCase{"ShowFormTooBig", {"show", "main", "--form", "0x10000"},
                               "--form: '0x10000' is not a form id (write 0x2 or 2)"},
                      LineCase{"VarsAlone", {"vars"}, "a subcommand is required (see --help)"},
                      LineCase{"VarsGet", {"vars", "get", "KX_BootOptions", "FastBoot", "--guid", "setup"}, ""},
                      LineCase{"VarsBadGuid", {"vars", "get", "X", "--guid", "nowhere"},
                               "--guid: 'nowhere' is not setup, factory, global or a GUID"},
                      LineCase{"VarsSetWithoutStore", {"vars", "set", "KX_BootOptions", "FastBoot=1"},
                               "vars set needs --nvram FILE: without a store file the change would not last"},
                      LineCase{"VarsSetWithoutAssignment", {"--nvram", "f", "vars", "set", "KX_BootOptions"},
                               "assignments is required"},
                      LineCase{"Export", {"export", "out"}, ""},
                      LineCase{"ExportWithoutFolder", {"export"}, "dir is required"},
                      LineCase{"TwoCommands", {"report", "export", "out"},
                               "The following arguments were not expected: export out"},
                      LineCase{"Unknown", {"--colour"}, "The following argument was not expected: --colour"},
                      LineCase{"MachineWithoutFile", {"--machine"}, "--machine needs a value (profile)"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// What one run answered and printed, with the two output streams kept apart.
struct Outcome {
  int status = 0;
  std::string out;
  std::string err;
};

// An ASSERT cannot be used in a function that returns a value, so a refused line is recorded as a
// failure and an empty Outcome with status 0 comes back. Tests that expect a failing status
// therefore need a line that parses and is refused by RunCommand.
Outcome RunLine(const std::vector<std::string>& arguments, bool interactive = false) {
  std::string error;
  const auto line = preview::ParseCommandLine(arguments, &error);
  EXPECT_TRUE(line.has_value()) << error;
  Outcome run;
  if (!line) return run;
  std::ostringstream out, err;
  run.status = preview::RunCommand(*line, out, err, interactive);
  run.out = out.str();
  run.err = err.str();
  return run;
}

// A missing heading gives npos, the largest size_t. If "Security" were absent, main < security
// would still pass, but security < advanced would fail; the last heading has no successor and
// needs its own check against npos.
TEST(PreviewCommands, InAPipeTheReportIsFollowedByEveryFormSet) {
  const Outcome run = RunLine({});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::size_t report = run.out.find("Setup driver boot report");
  const std::size_t main = run.out.find("Form set \"Main\"");
  const std::size_t security = run.out.find("Form set \"Security\"");
  const std::size_t advanced = run.out.find("Form set \"Advanced\"");
  const std::size_t drivers = run.out.find("Form set \"UEFI Drivers\"");
  EXPECT_EQ(report, 0u);
  EXPECT_LT(report, main);
  EXPECT_LT(main, security);
  EXPECT_LT(security, advanced);
  EXPECT_LT(advanced, drivers);
  EXPECT_NE(drivers, std::string::npos);
  // `report` alone prints only the report.
  const Outcome only = RunLine({"report"});
  EXPECT_EQ(only.status, 0);
  EXPECT_EQ(only.out.find("Form set"), std::string::npos);
}

TEST(PreviewCommands, TheReportNamesTheMachineAndItsServices) {
  Outcome run = RunLine({"report"});
  // The line breaks at both ends pin the whole line, so extra text before or after the name fails
  // too.
  EXPECT_NE(run.out.find("\nMachine: Laptop 14 (the built-in profile)\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  SMBIOS 3.3, 14 structures (the profile's records)\n"), std::string::npos) << run.out;
  const auto profile = (ProfilesDir() / "desktop-minimal.json").string();
  run = RunLine({"--machine", profile, "report"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Machine: Desktop without optional services (profile " + profile + ")"), std::string::npos);
  // A service the profile leaves out is still named, in the list of absent ones.
  EXPECT_NE(run.out.find("  services: security state, string update; absent: platform feature, MM channel, "
                         "password service, pop-up dialogs, password events\n"),
            std::string::npos)
      << run.out;
  // The dump is reported with its full path in the profiles folder.
  EXPECT_NE(run.out.find("(dump " + (ProfilesDir() / "desktop.dmi").string() + ")"), std::string::npos);
}

// The word menu parses, as the case "Menu" shows; the refusal comes from RunCommand, because
// RunLine passes interactive as false unless told otherwise.
TEST(PreviewCommands, TheMenusNeedATerminal) {
  const Outcome run = RunLine({"menu"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("the menus need a terminal"), std::string::npos) << run.err;
}

// A form set can be named by its title or by its GUID, and both ways lead to the same "UEFI
// Drivers" output.
TEST(PreviewCommands, ShowNamesAnUnknownFormSetOrLanguage) {
  Outcome run = RunLine({"show", "extras"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "setup-preview: no form set 'extras' in the setup menus (they hold: Main, Security, Advanced, UEFI Drivers)\n");
  run = RunLine({"show", "UEFI Drivers", "--lang", "xx-XX"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("no string package for the language 'xx-XX' (there are: en-US, da-DA, de-DE"),
            std::string::npos)
      << run.err;
  run = RunLine({"show", "23D6D0FE-1F6F-4260-8AE2-5E97BF09B0C9"});
  EXPECT_EQ(run.status, 0) << run.err;
  // rfind with position 0 can match at the very start only, so this is a prefix check.
  EXPECT_EQ(run.out.rfind("Form set \"UEFI Drivers\"", 0), 0u);
}

TEST(PreviewCommands, ABadProfileStopsTheRunNamingTheFileAndField) {
  const auto dir = Scratch();
  const auto file = dir / "bad.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the run reads it.
  std::ofstream(file) << R"({"name": "x", "services": {"securityState": {"byte": -1}}})";
  const Outcome run = RunLine({"--machine", file.string(), "report"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "setup-preview: " + file.string() +
                         ": services.securityState.byte: expected a number from 0 to 255, found -1\n");
  // The profile is refused before any part of the report is printed.
  EXPECT_TRUE(run.out.empty());
}

// The store file carries the value from one run to the next. The first set is an ASSERT because
// the later reads depend on it.
TEST(PreviewCommands, VarsSetLandsInTheStoreFileAndVarsGetReadsIt) {
  const auto store = (Scratch() / "store.bin").string();
  Outcome run = RunLine({"--nvram", store, "vars", "set", "KX_BootOptions", "FastBoot=1"});
  ASSERT_EQ(run.status, 0) << run.err;
  run = RunLine({"--nvram", store, "vars", "get", "KX_BootOptions", "FastBoot"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "1 (0x01)\n");
  // The first assignment is valid by itself and the second names an unknown field. The following
  // get still reads 1, so the valid half was not applied either.
  run = RunLine({"--nvram", store, "vars", "set", "KX_BootOptions", "FastBoot=2", "Nonsense=1"});
  EXPECT_EQ(run.status, 2);
  run = RunLine({"--nvram", store, "vars", "get", "KX_BootOptions", "FastBoot"});
  EXPECT_EQ(run.out, "1 (0x01)\n") << "a refused set changes nothing";
  run = RunLine({"vars", "get", "KX_BootOptions", "FastBoot"});
  EXPECT_EQ(run.out, "0 (0x00)\n") << "without the store file: the default settings";
}

TEST(PreviewCommands, ExportWritesTheFilesAndListsThem) {
  // Scratch() makes the parent folder alone; "out" does not exist yet and the export has to create
  // it.
  const auto dir = Scratch() / "out";
  const Outcome run = RunLine({"export", dir.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find((dir / "4-main.hpk").string() + "  Main  "), std::string::npos) << run.out;
  EXPECT_TRUE(std::filesystem::exists(dir / "5-strings-only.hpk"));
}

}  // namespace
}  // namespace previewtest
