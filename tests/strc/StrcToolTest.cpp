// The strc command line: a good run writes the C++ array and the listing;
// a bad source writes nothing and exits 1 with the message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "strc/Diagnostic.h"

namespace {

namespace fs = std::filesystem;

class StrcTool : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::path(::testing::TempDir()) /
          ("strc_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(Dir);
    fs::create_directories(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }
  int Run(const std::string& Arguments) {
    std::string Command =
        std::string(STRC_PATH) + " " + Arguments + " >" + (Dir / "stdout").string() + " 2>" + (Dir / "stderr").string();
    int Status = std::system(Command.c_str());
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  }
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
  EXPECT_EQ(Slurp(Dir / "stdout"), Listing);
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
