// The texts a form shows: the display language that PlatformLang selects
// among the package list's string packages, the English text for an id
// that language skips, "!" for an id no language has.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "BrowserTestSupport.h"

namespace browser_test {
namespace {

// Strings of the form set below: 1 the language name, 2 the form title,
// 3 and 4 the prompts of a subtitle and a goto. German skips 4, Japanese
// has only its name; no language has 9.
enum : EFI_STRING_ID { kTitle = 2, kSubtitle = 3, kGotoPrompt = 4, kNowhere = 9 };

Bytes LanguageFormSet() {
  FormsBuilder b;
  b.FormSet(kFormSetA, kTitle, 0, kClassGuid);
  b.Form(1, kTitle);
  b.Subtitle(kSubtitle);
  b.End();
  b.Ref(Q{0x40, 0, 0xFFFF, 0, kGotoPrompt, 0}, 1);
  b.Ref(Q{0x41, 0, 0xFFFF, 0, kNowhere, 0}, 1);
  b.Subtitle(0);
  b.End();
  b.End();  // form 1
  b.End();  // form set
  return b.Package();
}

class ScreenTextTest : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    drivers.push_back(std::make_unique<FakeDriver>(machine, routing->Protocol(), kPathA));
    const Bytes english = ifrtest::StringsBuilder("en-US")
                              .String(u"English")
                              .String(u"Title")
                              .String(u"First")
                              .String(u"Second")
                              .EndBlock()
                              .Package();
    const Bytes german =
        ifrtest::StringsBuilder("de-DE").String(u"Deutsch").String(u"Titel").String(u"Erste").EndBlock().Package();
    const Bytes japanese = ifrtest::StringsBuilder("ja-JA").String(u"にほんご").EndBlock().Package();
    const Bytes list = ifrtest::PackageList(kFormSetA, {english, german, japanese, LanguageFormSet()});
    EFI_HII_HANDLE handle = nullptr;
    ASSERT_EQ(database.NewPackageList(reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()),
                                      drivers.back()->Handle(), &handle),
              EFI_SUCCESS)
        << database.LastError();
    hiiHandles.push_back(handle);
  }

  void SetPlatformLang(std::optional<std::string> value, bool terminated = true) {
    if (!value) {
      machine.Variables().Erase(u"PlatformLang", gEfiGlobalVariableGuid);
      return;
    }
    Bytes data(value->begin(), value->end());
    if (terminated) data.push_back(0);
    ASSERT_EQ(machine.Variables().Put(
                  u"PlatformLang", gEfiGlobalVariableGuid,
                  EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, data),
              EFI_SUCCESS);
  }

  // Title and prompts of form 1 as shown.
  std::vector<std::u16string> Screen(sim::BrowserSession& session, std::string* language = nullptr) {
    auto view = session.ViewForm(0, 1);
    EXPECT_TRUE(view.ok()) << (view.ok() ? "" : view.error().message);
    if (!view.ok()) return {};
    if (language != nullptr) *language = view->language;
    std::vector<std::u16string> lines{view->title};
    for (const sim::StatementView& s : view->statements) lines.push_back(s.prompt);
    return lines;
  }
};

struct LanguageCase {
  const char* label;
  std::optional<std::string> platformLang;
  bool terminated;
  const char* language;
  std::vector<std::u16string> screen;  // title, subtitle, goto, goto to nowhere, blank subtitle
};

const LanguageCase kLanguageCases[] = {
    {"absent", std::nullopt, true, "en-US", {u"Title", u"First", u"Second", u"!", u""}},
    {"en_US", "en-US", true, "en-US", {u"Title", u"First", u"Second", u"!", u""}},
    {"de_DE_skipped_id_in_English", "de-DE", true, "de-DE", {u"Titel", u"Erste", u"Second", u"!", u""}},
    {"de_AT_matches_de_DE", "de-AT", true, "de-DE", {u"Titel", u"Erste", u"Second", u"!", u""}},
    {"unterminated_value", "de-DE", false, "de-DE", {u"Titel", u"Erste", u"Second", u"!", u""}},
    {"ja_JP_matches_ja_JA", "ja-JP", true, "ja-JA", {u"Title", u"First", u"Second", u"!", u""}},
    {"no_common_primary_tag", "nb-NO", true, "en-US", {u"Title", u"First", u"Second", u"!", u""}},
    {"empty_value", "", true, "en-US", {u"Title", u"First", u"Second", u"!", u""}},
};

class ScreenLanguageTest : public ScreenTextTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(ScreenLanguageTest, FormShowsTheTextsOfTheSelectedLanguage) {
  const LanguageCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(SetPlatformLang(c.platformLang, c.terminated));
  sim::BrowserSession& session = OpenFirst();
  std::string language;
  const std::vector<std::u16string> screen = Screen(session, &language);
  EXPECT_EQ(language, c.language);
  EXPECT_EQ(session.DisplayLanguage(0), c.language);
  ASSERT_EQ(screen.size(), c.screen.size());
  for (std::size_t i = 0; i < screen.size(); ++i) EXPECT_EQ(A(screen[i]), A(c.screen[i])) << "line " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, ScreenLanguageTest, ::testing::ValuesIn(kLanguageCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ScreenTextTest, ScreenStringFallsBackToEnglishOnlyForASkippedId) {
  ASSERT_NO_FATAL_FAILURE(SetPlatformLang("de-DE"));
  sim::BrowserSession& session = OpenFirst();
  EXPECT_EQ(session.ScreenString(0, kSubtitle), u"Erste");
  EXPECT_EQ(session.ScreenString(0, kGotoPrompt), u"Second");
  EXPECT_EQ(session.ScreenString(0, kNowhere), std::nullopt);
  EXPECT_EQ(session.ScreenString(0, 0), std::nullopt);
  // The plain lookup does not fall back.
  EXPECT_EQ(session.String(0, kGotoPrompt, "de-DE"), std::nullopt);
}

TEST_F(ScreenTextTest, EveryViewReadsPlatformLangAgain) {
  ASSERT_NO_FATAL_FAILURE(SetPlatformLang("en-US"));
  sim::BrowserSession& session = OpenFirst();
  EXPECT_EQ(A(Screen(session).at(1)), "First");
  ASSERT_NO_FATAL_FAILURE(SetPlatformLang("de-DE"));
  EXPECT_EQ(A(Screen(session).at(1)), "Erste");
  ASSERT_NO_FATAL_FAILURE(SetPlatformLang(std::nullopt));
  EXPECT_EQ(A(Screen(session).at(1)), "First");
}

// ---------------------------------------------------------------------------
// SelectDisplayLanguage
// ---------------------------------------------------------------------------
struct SelectCase {
  const char* label;
  std::vector<std::string> supported;
  std::optional<std::string> platformLang;
  const char* expected;
};

const std::vector<std::string> kFifteen = {"en-US", "da-DA", "de-DE", "es-ES", "fi-FI", "fr-FR", "it-IT", "ja-JA",
                                           "nl-BE", "no-NO", "pt-PT", "sv-SV", "zh-CN", "zh-TW", "ru-RU"};

const SelectCase kSelectCases[] = {
    {"de_DE", kFifteen, "de-DE", "de-DE"},
    {"fr_FR", kFifteen, "fr-FR", "fr-FR"},
    {"ja_JP", kFifteen, "ja-JP", "ja-JA"},
    {"ru_RU", kFifteen, "ru-RU", "ru-RU"},
    {"zh_CN", kFifteen, "zh-CN", "zh-CN"},
    {"zh_HK_first_chinese_code", kFifteen, "zh-HK", "zh-CN"},
    {"en_GB", kFifteen, "en-GB", "en-US"},
    {"sv_SE", kFifteen, "sv-SE", "sv-SV"},
    {"nb_NO_first_supported", kFifteen, "nb-NO", "en-US"},
    {"absent_first_supported", {"de-DE", "en-US"}, std::nullopt, "de-DE"},
    {"only_the_first_code", kFifteen, "it-IT;de-DE", "it-IT"},
    {"three_subtags", kFifteen, "zh-TW-x-test", "zh-TW"},
    {"longer_code_matches_short_candidate", {"en-US", "de-DE"}, "de", "de-DE"},
    {"shorter_code_never_compared", {"en", "en-US"}, "en-US", "en-US"},
    {"case_matters", {"en-US", "de-DE"}, "DE-de", "en-US"},
    {"nothing_supported", {}, "de-DE", ""},
};

class SelectDisplayLanguageTest : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectDisplayLanguageTest, ChoosesAsTheRuleGives) {
  const SelectCase& c = GetParam();
  std::optional<std::string_view> platformLang;
  if (c.platformLang) platformLang = *c.platformLang;
  EXPECT_EQ(sim::SelectDisplayLanguage(c.supported, platformLang), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SelectDisplayLanguageTest, ::testing::ValuesIn(kSelectCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace browser_test
