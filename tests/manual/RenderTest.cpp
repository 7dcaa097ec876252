// The manual rendered by headless Chromium: the index and the Main page in
// English, German, Japanese and Russian, as PNG screenshots of a fixed
// window size that must not be blank. The screenshots stay in the build
// tree (tests/manual/screenshots/) for a person to look at.
#include <gtest/gtest.h>

#include <set>

#include "ManualTestSupport.h"

namespace manualtest {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 1000;

std::string Chromium() {
  const std::string path = CHROMIUM_EXECUTABLE;
  if (path.empty() || path.find("NOTFOUND") != std::string::npos) return {};
  return path;
}

TEST(ManualRender, FontsForTheScriptsOfThePagesAreInstalled) {
  // Without them Chromium draws boxes for the Japanese and Russian texts.
  for (const char* language : {"ja", "zh-cn", "zh-tw", "ru"}) {
    std::string output;
    ASSERT_EQ(RunShell(std::string("fc-list :lang=") + language + " family", &output), 0) << output;
    EXPECT_FALSE(output.empty()) << "no font for " << language << " (scripts/setup.sh installs fonts-noto-cjk)";
  }
}

TEST(ManualRender, ChromiumDrawsTheIndexAndAFormPageInFourLanguages) {
  const std::string chromium = Chromium();
  ASSERT_FALSE(chromium.empty()) << "chromium was not found when the build was configured; scripts/setup.sh "
                                    "installs it (Debian package chromium)";
  const BuiltManual& manual = TheManual();
  const std::vector<std::string> languages = {"en-US", "de-DE", "ja-JA", "ru-RU"};
  std::string error;
  auto pages = preview::BuildManual(manual.source, languages, &error);
  ASSERT_TRUE(pages) << error;
  const std::filesystem::path site = ArtefactDir("render-pages");
  ASSERT_TRUE(preview::WriteManual(*pages, site, &error)) << error;
  const std::filesystem::path shots = ArtefactDir("screenshots");
  const std::filesystem::path profile = ArtefactDir("chromium-profile");

  for (const std::string& language : languages) {
    for (const char* page : {"index", "main"}) {
      SCOPED_TRACE(language + "/" + page);
      const std::filesystem::path html = site / language / (std::string(page) + ".html");
      const std::filesystem::path png = shots / (language + "-" + page + ".png");
      std::string output;
      const int status =
          RunShell("timeout 120 " + Quoted(chromium) +
                       " --headless --no-sandbox --disable-gpu --hide-scrollbars --no-first-run"
                       " --user-data-dir=" +
                       Quoted(profile) + " --window-size=" + std::to_string(kWidth) + "," + std::to_string(kHeight) +
                       " --screenshot=" + Quoted(png) + " " + Quoted("file://" + html.string()),
                   &output);
      ASSERT_EQ(status, 0) << output;
      ASSERT_TRUE(std::filesystem::exists(png)) << output;
      EXPECT_EQ(RunShell(std::string(PYTHON3_EXECUTABLE) + " " + Quoted(MANUAL_CHECKER) + " png " + Quoted(png) + " " +
                             std::to_string(kWidth) + " " + std::to_string(kHeight),
                         &output),
                0)
          << output;
      std::cout << output;
    }
  }
}

}  // namespace
}  // namespace manualtest
