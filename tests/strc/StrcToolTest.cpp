// The strc command line: a good run writes the C++ array and the listing;
// a bad source writes nothing and exits 1 with the message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "strc/Diagnostic.h"

namespace {

namespace fs = std::filesystem;

// Runs the real program through the shell, with a folder of its own for each test. STRC_PATH names
// the program and STRC_FIXTURES the folder with the sample sources; both must expand to string
// literals or something convertible to a string.
class StrcTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder carries the test's name, so tests of this fixture that run at the same time in
    // separate processes do not delete each other's files.
    Dir = fs::path(::testing::TempDir()) /
          ("strc_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(Dir);
    fs::create_directories(Dir);
  }
  // Runs after a failed ASSERT as well, so nothing remains to look at later; the tests put the
  // captured stderr into their failure messages instead.
  void TearDown() override { fs::remove_all(Dir); }
  // Returns the exit code and leaves the two streams in Dir/stdout and Dir/stderr, which the next
  // call overwrites. The arguments reach the shell unquoted, so the paths in them must hold no
  // blanks or shell characters.
  int Run(const std::string& Arguments) {
    std::string Command =
        std::string(STRC_PATH) + " " + Arguments + " >" + (Dir / "stdout").string() + " 2>" + (Dir / "stderr").string();
    // On POSIX systems this is a wait status, not the exit code: an exit with 1 arrives as 256 on
    // Linux. The macros unpack it, and -1 stands for a run that did not end by a normal exit.
    int Status = std::system(Command.c_str());
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  }
  // The result of the read is dropped, so a missing file is not reported here; the caller's
  // comparison has to notice the absent text.
  std::string Slurp(const fs::path& Path) {
    std::string Text;
    hiic::ReadFile(Path.string(), Text);
    return Text;
  }
  fs::path Dir;
};

TEST_F(StrcTool, WritesArrayAndListing) {
  std::string Fixtures = STRC_FIXTURES;
  ASSERT_EQ(Run("--out " + (Dir / "s.cpp").string() + " --listing " + (Dir / "s.lst").string() + " " + Fixtures +
                "/en-US.uni " + Fixtures + "/da-DA.uni"),
            0)
      << Slurp(Dir / "stderr");
  std::string Source = Slurp(Dir / "s.cpp");
  EXPECT_NE(Source.find("#include \"forms/FormPackages.h\""), std::string::npos);
  EXPECT_NE(Source.find("alignas(4) const UINT8 SetupStringPackages["), std::string::npos);
  std::string Listing = Slurp(Dir / "s.lst");
  EXPECT_NE(Listing.find("SetupStringPackages: 2 string packages"), std::string::npos) << Listing;
  EXPECT_NE(Listing.find("da-DA  placeholder"), std::string::npos) << Listing;
  // The listing goes to stdout as well as to its file, and the two must be identical.
  EXPECT_EQ(Slurp(Dir / "stdout"), Listing);
}

TEST_F(StrcTool, ReportsAgainstReferenceSizesAndWritesTheTranslationView) {
  std::string Fixtures = STRC_FIXTURES;
  {
    // The inner block closes the stream, which flushes the table to disk before the tool opens it.
    std::ofstream Sizes(Dir / "sizes.tsv");
    Sizes << "language\tids\tlength\nen-US\t13\t0x200\nda-DA\t8\t0x100\ntotal\t\t0x400\n";
  }
  ASSERT_EQ(Run("--out " + (Dir / "s.cpp").string() + " --listing " + (Dir / "s.lst").string() + " --reference " +
                (Dir / "sizes.tsv").string() + " --translations " + (Dir / "view.tsv").string() + " " + Fixtures +
                "/en-US.uni " + Fixtures + "/da-DA.uni"),
            0)
      << Slurp(Dir / "stderr");
  const std::string Listing = Slurp(Dir / "s.lst");
  // The three values are the total and the two languages of the table above, so the comparison
  // must appear on the summary line and on both language lines.
  EXPECT_NE(Listing.find("  reference 0x400: "), std::string::npos) << Listing;
  EXPECT_NE(Listing.find("  reference 0x200: "), std::string::npos) << Listing;
  EXPECT_NE(Listing.find("  reference 0x100: "), std::string::npos) << Listing;
  EXPECT_EQ(Slurp(Dir / "stdout"), Listing) << "the build log shows the comparison";
  const std::string View = Slurp(Dir / "view.tsv");
  // The heading has a column for da-DA but none for en-US, the language the others are measured
  // against.
  EXPECT_EQ(View.substr(0, View.find('\n')), "id\tname\ttranslated\tda-DA");
  // Danish carries id 3 without a text of its own, hence the count 0 and the mark U. The leading
  // newline ties the match to the start of a line.
  EXPECT_NE(View.find("\n0x0003\tSTR_NO\t0\tU\n"), std::string::npos) << View;
}

TEST_F(StrcTool, BadReferenceTableWritesNothing) {
  std::string Fixtures = STRC_FIXTURES;
  {
    std::ofstream Sizes(Dir / "sizes.tsv");
    Sizes << "language\tids\tlength\nen-US\t13\tlarge\n";
  }
  EXPECT_EQ(Run("--out " + (Dir / "s.cpp").string() + " --listing " + (Dir / "s.lst").string() + " --reference " +
                (Dir / "sizes.tsv").string() + " --translations " + (Dir / "view.tsv").string() + " " + Fixtures +
                "/en-US.uni"),
            1);
  // Column 10 is where the bad field starts: "en-US" fills 1 to 5, a tab 6, "13" 7 and 8, and
  // another tab 9.
  EXPECT_NE(Slurp(Dir / "stderr").find((Dir / "sizes.tsv").string() + ":2:10: length \"large\" is not a number"),
            std::string::npos)
      << Slurp(Dir / "stderr");
  // The string source itself is good, yet none of the three outputs may exist: a bad reference
  // table has to stop the run before anything is written.
  EXPECT_FALSE(fs::exists(Dir / "s.cpp"));
  EXPECT_FALSE(fs::exists(Dir / "s.lst"));
  EXPECT_FALSE(fs::exists(Dir / "view.tsv"));
  EXPECT_EQ(Run("--out " + (Dir / "s.cpp").string() + " --reference " + (Dir / "absent.tsv").string() + " " + Fixtures +
                "/en-US.uni"),
            1);
  EXPECT_NE(Slurp(Dir / "stderr").find("absent.tsv:0:0: cannot read the reference sizes"), std::string::npos);
}

TEST_F(StrcTool, BadSourceWritesNothing) {
  {
    std::ofstream Bad(Dir / "en-US.uni");
    Bad << "#language en-US\n#state translated\n#last 2\n#string S 1 \"ok\"\n#string T 2 \"bad \\z\"\n";
  }
  EXPECT_EQ(Run("--out " + (Dir / "s.cpp").string() + " --listing " + (Dir / "s.lst").string() + " " +
                (Dir / "en-US.uni").string()),
            1);
  EXPECT_NE(Slurp(Dir / "stderr").find((Dir / "en-US.uni").string() + ":5:18: bad escape '\\z'"), std::string::npos)
      << Slurp(Dir / "stderr");
  EXPECT_FALSE(fs::exists(Dir / "s.cpp"));
  EXPECT_FALSE(fs::exists(Dir / "s.lst"));
}

TEST_F(StrcTool, MissingInputIsAnError) {
  EXPECT_EQ(Run("--out " + (Dir / "s.cpp").string() + " " + (Dir / "absent.uni").string()), 1);
  EXPECT_NE(Slurp(Dir / "stderr").find("absent.uni:0:0: cannot read the string source"), std::string::npos);
  EXPECT_FALSE(fs::exists(Dir / "s.cpp"));
}

}  // namespace
