// "Main" in the language PlatformLang names, through the simulated form
// browser over the real driver on the standard platform, and the driver's
// own string reads (the texts of its dialogs) in that language. The
// expected texts come from the string sources (driver/strings/packages),
// read here with the string compiler's parser: a carried id shows the
// language's own text, or English where the language keeps the English
// text; an id the language skips shows English.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "core/SetupVariables.h"
#include "sim/Browser.h"
#include "sim/ConfigString.h"
#include "strc/StringSource.h"
#include "strings/SetupStrings.h"

namespace {

std::string A(std::u16string_view text) { return sim::ToUtf8(text); }

// The parsed string sources, by language code.
class Sources {
 public:
  static const Sources& Get() {
    static const Sources sources;
    return sources;
  }
  const hiic::LanguageSource* Of(const std::string& language) const {
    auto it = sources_.find(language);
    return it == sources_.end() ? nullptr : &it->second;
  }
  const hiic::LanguageSource& English() const { return sources_.at("en-US"); }
  std::string Errors() const { return errors_; }

  // The text a read in `language` gives for `id`: the language's own text,
  // the English text it keeps, or English for an id it skips.
  std::optional<std::u16string> Expected(const std::string& language, EFI_STRING_ID id) const {
    const hiic::LanguageSource* source = Of(language);
    if (source == nullptr) return std::nullopt;
    if (source->Carries(id)) {
      if (auto own = source->Strings.find(id); own != source->Strings.end()) return own->second.Text;
    }
    if (auto english = English().Strings.find(id); english != English().Strings.end()) return english->second.Text;
    return std::nullopt;
  }
  // The id of a string name, 0 when English has no such name.
  EFI_STRING_ID IdOf(const std::string& name) const {
    for (const auto& [id, entry] : English().Strings)
      if (entry.Name == name) return id;
    return 0;
  }

 private:
  Sources() {
    for (const char* language : {"en-US", "de-DE", "fr-FR", "ja-JA", "ru-RU", "zh-CN"}) {
      const std::string path = std::string(STRING_SOURCE_DIR) + "/" + language + ".uni";
      std::string text;
      hiic::Diagnostics diagnostics;
      if (!hiic::ReadFile(path, text)) {
        errors_ += "cannot read " + path + "\n";
        continue;
      }
      auto source = hiic::ParseStringSource(text, path, diagnostics);
      for (const hiic::Diagnostic& d : diagnostics) errors_ += d.Format() + "\n";
      if (source) sources_.emplace(language, std::move(*source));
    }
  }
  std::map<std::string, hiic::LanguageSource> sources_;
  std::string errors_;
};

struct LanguageCase {
  const char* platformLang;
  const char* package;  // the package PlatformLang selects
};

const LanguageCase kLanguages[] = {
    {"de-DE", "de-DE"}, {"fr-FR", "fr-FR"}, {"ja-JP", "ja-JA"}, {"ru-RU", "ru-RU"}, {"zh-CN", "zh-CN"},
};

// Items of Main's top form whose text every one of these languages
// translates.
const char* const kKnownItems[] = {"STR_MAIN_TITLE", "STR_SYSTEM_INFORMATION", "STR_SYSTEM_DIAGNOSTICS",
                                   "STR_CHANGE_DATE_AND_TIME", "STR_SAVE_CHANGES_AND_EXIT"};

class MainLanguageTest : public e2e::EndToEnd, public ::testing::WithParamInterface<LanguageCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Sources::Get().Of("en-US") != nullptr && Sources::Get().Errors().empty()) << Sources::Get().Errors();
    ASSERT_NO_FATAL_FAILURE(EndToEnd::SetUp());
    const std::string value = GetParam().platformLang;
    std::vector<std::uint8_t> data(value.begin(), value.end());
    data.push_back(0);
    ASSERT_EQ(machine().Variables().Put(u"PlatformLang", gEfiGlobalVariableGuid, e2e::kNonVolatile, data), EFI_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(StartDriver());
  }
  const std::string Package() const { return GetParam().package; }
};

TEST_P(MainLanguageTest, TopFormShowsTheLanguagesTexts) {
  const Sources& sources = Sources::Get();
  const hiic::LanguageSource* source = sources.Of(Package());
  ASSERT_NE(source, nullptr) << Package() << ".uni not read";

  sim::BrowserSession& session = Open({e2e::kMainRow});
  auto view = session.ViewForm(0, 0x1);
  ASSERT_TRUE(view.ok()) << view.error().message;
  EXPECT_EQ(view->language, Package());

  // Title and every prompt as the sources give them.
  std::set<std::u16string> shown{view->title};
  EXPECT_EQ(A(view->title), A(sources.Expected(Package(), view->form->title).value_or(u"(none)"))) << "title";
  for (const sim::StatementView& s : view->statements) {
    const EFI_STRING_ID prompt = s.statement->prompt;
    if (prompt == 0) {
      EXPECT_EQ(s.prompt, u"");
      continue;
    }
    EXPECT_EQ(A(s.prompt), A(sources.Expected(Package(), prompt).value_or(u"(none)"))) << "prompt " << prompt;
    shown.insert(s.prompt);
  }

  // The known items are on the form, in the language's own words.
  for (const char* name : kKnownItems) {
    const EFI_STRING_ID id = sources.IdOf(name);
    ASSERT_NE(id, 0) << name;
    auto own = source->Strings.find(id);
    ASSERT_NE(own, source->Strings.end()) << Package() << " has no text of its own for " << name;
    ASSERT_NE(own->second.Text, sources.English().Strings.at(id).Text) << name << " reads as in English";
    EXPECT_TRUE(shown.count(own->second.Text)) << name << " \"" << A(own->second.Text) << "\" is not on the form";
    EXPECT_FALSE(shown.count(sources.English().Strings.at(id).Text)) << name << " shows in English";
  }
}

TEST_P(MainLanguageTest, DriverReadsFallBackToEnglishForTheIdsTheLanguageSkips) {
  const Sources& sources = Sources::Get();
  const hiic::LanguageSource* source = sources.Of(Package());
  ASSERT_NE(source, nullptr) << Package() << ".uni not read";
  const hiic::LanguageSource& english = sources.English();

  // The dialog texts (the catalogue's "dialog:" uses) and the ids the
  // language skips at both ends of each run of skipped ids, through the
  // strings-only read the dialogs use.
  std::set<EFI_STRING_ID> dialogIds;
  {
    std::ifstream catalogue(std::string(STRING_SOURCE_DIR) + "/catalogue.tsv");
    ASSERT_TRUE(catalogue) << "catalogue.tsv not found";
    std::string line;
    std::getline(catalogue, line);  // header
    while (std::getline(catalogue, line)) {
      std::istringstream fields(line);
      std::string id, name, origin, use;
      std::getline(fields, id, '\t');
      std::getline(fields, name, '\t');
      std::getline(fields, origin, '\t');
      std::getline(fields, use, '\t');
      if (use.find("dialog:") != std::string::npos)
        dialogIds.insert(static_cast<EFI_STRING_ID>(std::stoul(id, nullptr, 16)));
    }
  }
  ASSERT_FALSE(dialogIds.empty());

  std::size_t skipped = 0, ownDialogTexts = 0;
  for (const auto& [id, entry] : english.Strings) {
    const bool carried = source->Carries(id);
    const bool runEnd = !carried && (id == 1 || source->Carries(static_cast<EFI_STRING_ID>(id - 1)) ||
                                     id == english.Last || source->Carries(static_cast<EFI_STRING_ID>(id + 1)));
    if (!runEnd && !dialogIds.count(id)) continue;
    CHAR16* read = GetSetupStringsOnlyString(id);
    ASSERT_NE(read, nullptr) << "id " << id;
    const std::u16string text(sim::ViewOf(read));
    FreePoolAndClear(&read);
    if (!carried) {
      ++skipped;
      EXPECT_EQ(A(text), A(entry.Text)) << Package() << " skips id " << id << ": the read must give English";
    } else {
      EXPECT_EQ(A(text), A(sources.Expected(Package(), id).value_or(u"(none)"))) << "dialog text " << id;
      auto own = source->Strings.find(id);
      if (own != source->Strings.end() && own->second.Text != entry.Text) ++ownDialogTexts;
    }
  }
  // The language skips ids (so the fallback was exercised) and has its own
  // words for the dialog texts.
  EXPECT_GT(skipped, 0u);
  EXPECT_GT(ownDialogTexts, dialogIds.size() / 2);
}

INSTANTIATE_TEST_SUITE_P(Languages, MainLanguageTest, ::testing::ValuesIn(kLanguages), [](const auto& info) {
  std::string label = info.param.platformLang;
  for (char& c : label)
    if (c == '-') c = '_';
  return label;
});

}  // namespace
