// The formc command line: arrays, table and listing on success; nothing
// written and exit 1 on a bad source.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "strc/Diagnostic.h"

namespace {

namespace fs = std::filesystem;

// Runs the real formc program through the shell, with its outputs, listing and captured streams in
// one folder per test. Tests write sources with Write, call Run, then read the results back with
// Slurp.
class FormcTool : public ::testing::Test {
 protected:
  // The folder carries the test's name so that tests do not share files. It is emptied first
  // because several tests check that an output does not exist, and a file left by an interrupted
  // run would break them.
  void SetUp() override {
    Dir = fs::path(::testing::TempDir()) /
          ("formc_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(Dir);
    fs::create_directories(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }
  // Puts the string catalogue, output and listing options ahead of Arguments, so callers add only
  // further options and the sources. Both streams go to files that the next Run overwrites.
  // Returns the exit code, or -1 if the command did not exit normally.
  int Run(const std::string& Arguments) {
    std::string Command = std::string(FORMC_PATH) + " --strings " + SETUP_STRINGS + "/en-US.uni --out " +
                          (Dir / "f.cpp").string() + " --listing " + (Dir / "f.lst").string() + " " + Arguments + " >" +
                          (Dir / "stdout").string() + " 2>" + (Dir / "stderr").string();
    int Status = std::system(Command.c_str());
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  }
  // The result of ReadFile is not looked at, so a test that wants a file to be absent must ask
  // fs::exists rather than compare with an empty string.
  std::string Slurp(const std::string& Name) {
    std::string Text;
    hiic::ReadFile((Dir / Name).string(), Text);
    return Text;
  }
  // The temporary stream is closed at the end of the statement, so the text is on disk before a
  // following Run starts the tool.
  void Write(const std::string& Name, const std::string& Text) { std::ofstream(Dir / Name) << Text; }
  fs::path Dir;
};

// Compiles two sources in one run, because the table has to list them in command line order and
// take each array name from its file name: Second.vfr becomes SecondFormPackage.
TEST_F(FormcTool, WritesArraysTableAndListing) {
  Write("Second.vfr",
        "formset guid = 11111111-2222-3333-4455-66778899AABB, title = 0x3F3, help = 0x20E,\n"
        "  classguid = 940591D7-BF74-4A56-AFAC-F7A02BEAE023, class = 0xC1, subclass = 0;\n"
        "  form formid = 1, title = STR_UEFI_DRIVERS_TITLE;\n    subtitle text = 0x20E;\n  endform;\nendformset;\n");
  ASSERT_EQ(Run(std::string(FORM_SOURCES) + "/UefiDrivers.vfr " + (Dir / "Second.vfr").string()), 0) << Slurp("stderr");
  std::string Source = Slurp("f.cpp");
  // The array is 4 bytes longer than the package it holds, as the listing below confirms: array
  // 0x99, package 0x95.
  EXPECT_NE(Source.find("alignas(4) const UINT8 UefiDriversFormPackage[0x99] = {"), std::string::npos);
  EXPECT_NE(Source.find("alignas(4) const UINT8 SecondFormPackage["), std::string::npos);
  EXPECT_NE(Source.find("constinit const FormSetTableEntry FormSetTable[2] = {\n"
                        "    {UefiDriversFormSetGuid, UefiDriversFormPackage},\n"
                        "    {SecondFormSetGuid, SecondFormPackage},\n};"),
            std::string::npos)
      << Source;
  EXPECT_NE(Source.find("static_assert(FormSetGuidEquals(EFI_GUID{0x23D6D0FE, 0x1F6F, 0x4260, {0x8A, 0xE2, 0x5E, 0x97, "
                        "0xBF, 0x09, 0xB0, 0xC9}}, UefiDriversFormSetGuid)"),
            std::string::npos)
      << Source;
  std::string Listing = Slurp("f.lst");
  EXPECT_NE(Listing.find("UefiDriversFormPackage  23D6D0FE-1F6F-4260-8AE2-5E97BF09B0C9  array 0x99  package 0x95"),
            std::string::npos)
      << Listing;
  // The listing goes both to the file and to standard output, with the same text.
  EXPECT_EQ(Slurp("stdout"), Listing);
}

// The good source comes first on purpose: the tool must not write the result of the first file
// before it has accepted the second.
TEST_F(FormcTool, BadSourceWritesNothing) {
  Write("Bad.vfr",
        "formset guid = 11111111-2222-3333-4455-66778899AABB, title = 0x3F3, help = 0x20E,\n"
        "  classguid = 940591D7-BF74-4A56-AFAC-F7A02BEAE023, class = 0xC1, subclass = 0;\n"
        "  form formid = 1, title = 0x3F3;\n    goto formid = 9, questionid = 1, prompt = 0x3F4, help = 0x20E;\n"
        "  endform;\nendformset;\n");
  EXPECT_EQ(Run(std::string(FORM_SOURCES) + "/UefiDrivers.vfr " + (Dir / "Bad.vfr").string()), 1);
  EXPECT_NE(Slurp("stderr").find((Dir / "Bad.vfr").string() +
                                 ":4:19: goto to a missing form: form 0x9 is not defined in this form set"),
            std::string::npos)
      << Slurp("stderr");
  EXPECT_FALSE(fs::exists(Dir / "f.cpp"));
  EXPECT_FALSE(fs::exists(Dir / "f.lst"));
}

// An include that names a folder (an empty name names the including
// file's own folder) is an include that cannot be read, not an empty one.
TEST_F(FormcTool, IncludeOfAFolderCannotBeRead) {
  fs::create_directories(Dir / "sub");
  Write("Inc.vfr", "include \"" + (Dir / "sub").string() + "\";\n");
  // Inc.vfr has nothing but the include, so the message checked next can come only from reading
  // the folder.
  EXPECT_EQ(Run((Dir / "Inc.vfr").string()), 1);
  EXPECT_NE(Slurp("stderr").find("cannot read the included file " + (Dir / "sub").string()), std::string::npos)
      << Slurp("stderr");
  EXPECT_FALSE(fs::exists(Dir / "f.cpp"));
  std::string Text = "unchanged";
  // Checks the reader directly as well: on some platforms a folder can be opened like a file and
  // fails only when read, so success must not be judged by opening alone.
  EXPECT_FALSE(hiic::ReadFile(Dir.string(), Text));
}

// Passing the same file twice repeats the name and the GUID together, so this test does not tell
// which of the two was noticed first.
TEST_F(FormcTool, TwoFormSetsWithOneGuidAreRejected) {
  EXPECT_EQ(Run(std::string(FORM_SOURCES) + "/UefiDrivers.vfr " + std::string(FORM_SOURCES) + "/UefiDrivers.vfr"), 1);
  EXPECT_NE(Slurp("stderr").find("form set UefiDrivers repeats the name or GUID of"), std::string::npos)
      << Slurp("stderr");
  EXPECT_FALSE(fs::exists(Dir / "f.cpp"));
}

TEST_F(FormcTool, WritesTheLayoutHeaderAlone) {
  Write("a.layout", "guid G = FB3B9ECE-4ABA-4933-B49D-B4D67D892351;\n");
  Write("b.layout", "variable V, varid = 0x1A, guid = G, size = 2;\n  field F = 1;\nendvariable;\n");
  // Builds its own command because Run would add the string, output and listing options, and here
  // the header has to be made without them and without a form source. The GUID name G is defined
  // in one layout file and used in the other.
  const std::string Command = std::string(FORMC_PATH) + " --layouts " + (Dir / "a.layout").string() + " " +
                              (Dir / "b.layout").string() + " --layout-header " + (Dir / "L.h").string() + " 2>" +
                              (Dir / "stderr").string();
  const int Status = std::system(Command.c_str());
  // The exit code means something only after WIFEXITED has held, hence the order of the two
  // conditions.
  ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Slurp("stderr");
  const std::string Header = Slurp("L.h");
  EXPECT_NE(Header.find("namespace V {"), std::string::npos) << Header;
  // The pair is offset and width: field F = 1 names byte 1 and gives no width, so it gets 1.
  EXPECT_NE(Header.find("inline constexpr Field F = {1, 1};"), std::string::npos) << Header;
}

TEST_F(FormcTool, StrictBuildWithLayoutsAndTheHeader) {
  Write("v.layout", "guid G = FB3B9ECE-4ABA-4933-B49D-B4D67D892351;\n"
                    "variable V, varid = 0x1A, guid = G, size = 2;\n  field F = 1;\nendvariable;\n");
  // Keeps to the strict spelling: strings by catalogue name, the varstore taken from its layout,
  // and the question bound to V.F instead of a number.
  Write("Good.vfr",
        "formset guid = 11111111-2222-3333-4455-66778899AABB, title = STR_UEFI_DRIVERS_TITLE, help = STR_EMPTY,\n"
        "  classguid = 940591D7-BF74-4A56-AFAC-F7A02BEAE023, class = 0xC1, subclass = 0;\n  varstore V;\n"
        "  form formid = 1, title = STR_UEFI_DRIVERS_TITLE;\n"
        "    checkbox questionid = 1, prompt = STR_EMPTY, help = STR_EMPTY, varid = V.F;\n    endcheckbox;\n"
        "  endform;\nendformset;\n");
  ASSERT_EQ(Run("--strict --layouts " + (Dir / "v.layout").string() + " --layout-header " + (Dir / "L.h").string() +
                " " + (Dir / "Good.vfr").string()),
            0)
      << Slurp("stderr");
  EXPECT_NE(Slurp("f.cpp").find("GoodFormPackage"), std::string::npos);
  EXPECT_NE(Slurp("L.h").find("namespace V {"), std::string::npos);
  // The legacy spelling of a form source is refused in strict mode, and
  // nothing is written.
  fs::remove(Dir / "f.cpp");
  // The successful run above wrote both files; if they stayed, the checks at the end could not
  // show that the failing run wrote nothing.
  fs::remove(Dir / "L.h");
  // Differs from Good.vfr in its GUID, so the clash of two equal GUIDs cannot be what stops the
  // run. Its title and help are given by number, which strict mode refuses.
  Write("Old.vfr",
        "formset guid = 22222222-2222-3333-4455-66778899AABB, title = 0x3F3, help = 0x20E,\n"
        "  classguid = 940591D7-BF74-4A56-AFAC-F7A02BEAE023, class = 0xC1, subclass = 0;\n"
        "  form formid = 1, title = 0x3F3;\n  endform;\nendformset;\n");
  EXPECT_EQ(Run("--strict --layouts " + (Dir / "v.layout").string() + " --layout-header " + (Dir / "L.h").string() +
                " " + (Dir / "Good.vfr").string() + " " + (Dir / "Old.vfr").string()),
            1);
  // The message names the catalogue entry to write instead. Column 62 is where 0x3F3 starts, after
  // "formset guid = ", the 36 characters of the GUID and ", title = ".
  EXPECT_NE(Slurp("stderr").find((Dir / "Old.vfr").string() +
                                 ":1:62: string 0x3F3 is given by number: write its catalogue name (STR_UEFI_DRIVERS_TITLE)"),
            std::string::npos)
      << Slurp("stderr");
  EXPECT_FALSE(fs::exists(Dir / "f.cpp"));
  EXPECT_FALSE(fs::exists(Dir / "L.h"));
}

// UefiDrivers.vfr compiles in the first test, so the failure here comes from the layout, and
// neither the header nor the arrays may appear.
TEST_F(FormcTool, BadLayoutStopsEverything) {
  Write("v.layout", "variable V, varid = 0x1A, guid = Missing, size = 2;\nendvariable;\n");
  EXPECT_EQ(Run("--layouts " + (Dir / "v.layout").string() + " --layout-header " + (Dir / "L.h").string() + " " +
                std::string(FORM_SOURCES) + "/UefiDrivers.vfr"),
            1);
  // Column 10 is the name V, right after "variable "; the error is placed at the variable and not
  // at the unknown GUID name.
  EXPECT_NE(Slurp("stderr").find((Dir / "v.layout").string() + ":1:10: variable V names the unknown GUID 'Missing'"),
            std::string::npos)
      << Slurp("stderr");
  EXPECT_FALSE(fs::exists(Dir / "L.h"));
  EXPECT_FALSE(fs::exists(Dir / "f.cpp"));
}

}  // namespace
