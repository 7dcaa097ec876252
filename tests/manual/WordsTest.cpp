// The manual of a small form set built here: conditions in words, the
// hidden helpers and what they control, defaults, storage by layout field,
// label places, escaping, the English fallback of a text a language lacks,
// and the byte map of the coverage view.
#include <gtest/gtest.h>

#include "IfrBuilder.h"
#include "ManualTestSupport.h"
#include "forms/FormPackages.h"
#include "ifr/Reader.h"

namespace manualtest {
namespace {

using ifrtest::FormsBuilder;
using ifrtest::Q;

// String ids of the form set below.
enum : std::uint16_t {
  // Ids start at 2 because the first text of each package, the language's own name, takes id 1.
  // The order here must match the order of the String calls in English() and German(): kGreyed is
  // 8, the eighth text, and kDelay is 14. A text added in the middle shifts the ids after it, so
  // it has to go in at the same place in both packages.
  kTop = 2,
  kSecond,
  kFastBoot,
  kBootMode,
  kLegacy,
  kUefi,
  kGreyed,
  kHiddenTitle,
  kNumber,
  kGoOn,
  kHelp,
  kTitle,
  kDelay
};

// Forms() declares both as variable store ids, and each question that stores something names one
// of them in .varStore.
constexpr std::uint16_t kBootOptions = 6;       // KX_BootOptions: NetworkBoot 0, FastBoot 2, StartupDelay 3, ...
constexpr std::uint16_t kPlatformSupport = 10;  // PlatformSupport: byte 3 has no field, 24 is TpmPresent

// English carries every text; German lacks "Greyed item".
ifrtest::Bytes English() {
  ifrtest::StringsBuilder s("en-US");
  for (const char16_t* text :
       {u"English", u"Top", u"Second", u"Fast Boot", u"Boot Mode", u"Legacy", u"UEFI", u"Greyed item", u"Hidden title",
        u"Number", u"Go on", u"Help & <more>", u"Main", u"Delay"})
    s.String(text);
  return s.EndBlock().Package();
}
ifrtest::Bytes German() {
  ifrtest::StringsBuilder s("de-DE");
  s.String(u"Deutsch").String(u"Oben").String(u"Zweite").String(u"Schnellstart").String(u"Startmodus");
  // Skip1(1) passes over id 8, kGreyed, without giving it a text. The ids after it stay in step
  // with English, so "Verborgen" is 9, kHiddenTitle; without the skip it would land on 8.
  s.String(u"Alt").String(u"UEFI").Skip1(1).String(u"Verborgen").String(u"Zahl").String(u"Weiter");
  s.String(u"Hilfe \"zitiert\"").String(u"Hauptmenü").String(u"Verzögerung");
  return s.EndBlock().Package();
}

// Keeps the source beside the pages built from it, so that a test can build again from the same
// source with another choice of languages.
struct Small {
  preview::ManualSource source;
  std::vector<preview::ManualPage> pages;
  const std::string& Page(const std::string& path) const {
    for (const auto& page : pages)
      if (page.path == path) return page.text;
    // Page() returns a reference, so the answer for a page that is not there must outlive the
    // call. The failure is recorded without stopping the test.
    static const std::string none;
    ADD_FAILURE() << "no page " << path;
    return none;
  }
};

// The ASSERT macros need a function that returns void, so problems are recorded with EXPECT and
// the function returns what it has. After a failure pages stays empty, and Page() then reports the
// page a test asks for as missing.
Small Build(ifrtest::Bytes forms) {
  Small small;
  auto packages = ifr::ReadPackageList(ifrtest::PackageList(MainFormSetGuid, {English(), German(), forms}));
  EXPECT_TRUE(packages) << packages.error().ToString();
  if (!packages) return small;
  preview::ManualFormSet formSet;
  formSet.name = "Main";
  formSet.file = "main";
  // The coverage page puts this letter before a question id, as in "M 0x0002".
  formSet.letter = 'M';
  formSet.guid = MainFormSetGuid;
  formSet.packages = std::move(packages.value());
  small.source.machineName = "Test Machine";
  small.source.profileSource = "built-in";
  small.source.formSets.push_back(std::move(formSet));
  std::string error;
  // With an empty language list the pages of both string packages are built, en-US and de-DE.
  auto pages = preview::BuildManual(small.source, {}, &error);
  EXPECT_TRUE(pages) << error;
  if (pages) small.pages = std::move(*pages);
  return small;
}

// Main with two forms: a goto, a callback check box, a one-of, items
// under conditions of one, two and three tests, a numeric with a DEFAULT,
// a label place, and two hidden helpers in a DISABLE_IF TRUE block, over
// two variables of the layout table.
ifrtest::Bytes Forms() {
  // Form set, form, condition and questions such as a check box or a numeric each stay open until
  // their own End, so the number and order of the End calls decide which items a condition covers.
  // The goto, the text and the labels here open no scope. Conditions are written in postfix order,
  // the operands before the operator.
  FormsBuilder b;
  b.FormSet(MainFormSetGuid, kTitle);
  b.Class(0xC1);
  b.Subclass(0);
  b.DefaultStore(0, 0);
  b.DefaultStore(0, 1);
  b.VarStore(kBootOptions, 6, "KX_BootOptions");
  b.VarStore(kPlatformSupport, 39, "PlatformSupport");

  b.Form(1, kTop);
  // An item without a question id gets its anchor from the form id and its place in the form,
  // counted from 0. After the goto, the check box and the one-of, the text is s-0x1-3 and the
  // subtitle s-0x1-4, so an item put in before them changes the anchors the tests look for.
  b.Ref(Q{.id = 1, .prompt = kGoOn, .help = kHelp}, 2);
  // Flags 0x14 are 0x04, callback, and 0x10, reset required; the page shows both as separate
  // marks.
  b.Checkbox(Q{.id = 2, .varStore = kBootOptions, .offset = 2, .flags = 0x14, .prompt = kFastBoot, .help = 0}, 0);
  b.End();
  b.OneOf(Q{.id = 3, .varStore = kBootOptions, .offset = 3, .prompt = kBootMode, .help = 0}, 1, 0, 1);
  b.Option(kLegacy, 0);
  b.Option(kUefi, 1, 1, true);
  b.End();
  b.GrayOutIf();
  b.EqIdVal(2, 0);
  b.Text(kGreyed, 0, 0);
  b.End();
  b.SuppressIf();
  b.EqIdVal(3, 1);
  b.Subtitle(kHiddenTitle);
  b.End();
  b.End();
  b.SuppressIf();
  // The third argument opens a scope at the first opcode, which a condition of several opcodes
  // needs. The End after Not closes only this expression, so the numeric still lies inside the
  // SUPPRESS_IF. The three End calls after the default close the numeric, the SUPPRESS_IF and the
  // form.
  b.EqIdVal(0x20, 1, true);
  b.Not();
  b.End();
  b.Numeric(Q{.id = 5, .varStore = kBootOptions, .offset = 5, .prompt = kDelay, .help = 0}, 1, 0, 12, 1);
  b.DefaultU16(0, 7);
  b.End();
  b.End();
  b.End();

  b.Form(2, kSecond);
  b.GrayOutIf();
  // This reads: not (question 2 is 1 and question 3 is 0). A Not around the whole And is worded as
  // "Greyed unless", while the Not around a single test in form 1 becomes "is not 1".
  b.EqIdVal(2, 1, true);
  b.EqIdVal(3, 0);
  b.And();
  b.Not();
  b.End();
  b.Numeric(Q{.id = 4, .varStore = kBootOptions, .offset = 0, .prompt = kNumber, .help = 0}, 1, 0, 12, 1);
  b.End();
  b.End();
  b.SuppressIf();
  // Three tests of one question for the neighbouring values 0, 1 and 2, joined by Or, are worded
  // as one range, "is 0 to 2".
  b.EqIdVal(0x20, 0, true);
  b.EqIdVal(0x20, 1);
  b.Or();
  b.EqIdVal(0x20, 2);
  b.Or();
  b.End();
  b.Label(0x4);
  b.Label(0xFFFF);
  b.End();
  b.DisableIf();
  b.True();
  // Neither helper has a prompt, so the pages name them by where they store: offset 24 is the
  // field TpmPresent, offset 3 has no field and becomes "PlatformSupport byte 3". Conditions
  // further up already test 0x20, so their words depend on a question declared after them.
  b.Numeric(Q{.id = 0x20, .varStore = kPlatformSupport, .offset = 24, .prompt = 0, .help = 0}, 1, 0, 255, 0);
  b.End();
  b.Numeric(Q{.id = 0x21, .varStore = kPlatformSupport, .offset = 3, .prompt = 0, .help = 0}, 1, 0, 255, 0);
  b.End();
  b.End();
  b.End();
  b.End();
  return b.Package();
}

// Built once, on first use, and shared read-only by the tests. A failure inside Build() is
// therefore reported in whichever test asks first.
const Small& TheSmall() {
  static const Small small = Build(Forms());
  return small;
}

// The item of a page from its anchor to the next item.
std::string ItemText(const std::string& page, const std::string& anchor) {
  // The quotes and the id= keep links such as href="#q-0x0002" from matching, so the search lands
  // on the item itself and not on a mention of it.
  const std::size_t at = page.find("id=\"" + anchor + "\"");
  if (at == std::string::npos) {
    ADD_FAILURE() << "no item " << anchor;
    return {};
  }
  // The item ends at the next item or at the end of its section, whichever comes first; without
  // the second bound the last item of a form would run on into the following section.
  std::size_t end = page.find("<div class=\"item", at + 1);
  const std::size_t section = page.find("</section>", at);
  if (end == std::string::npos || section < end) end = section;
  return page.substr(at, end - at);
}

TEST(ManualWords, ConditionsNameTheTestedQuestionByPromptAndHelpersByField) {
  const std::string& page = TheSmall().Page("en-US/main.html");
  struct Case {
    const char* anchor;
    const char* words;
  };
  // The value tested is put in the terms of the question: 0 on a check box is "off", 1 on the
  // one-of is its option text "UEFI". A helper has neither prompt nor options, so its field name
  // and the bare number stand there.
  const Case cases[] = {
      {"s-0x1-3", "Greyed while <a href=\"#q-0x0002\">“Fast Boot”</a> is off"},
      {"s-0x1-4", "Hidden while <a href=\"#q-0x0003\">“Boot Mode”</a> is “UEFI”"},
      {"q-0x0005", "Hidden while <a href=\"#q-0x0020\"><code>PlatformSupport.TpmPresent</code></a> is not 1"},
      {"q-0x0004",
       "Greyed unless <a href=\"#q-0x0002\">“Fast Boot”</a> is on and <a href=\"#q-0x0003\">“Boot Mode”</a> is "
       "“Legacy”"},
      {"s-0x2-1", "Hidden while <a href=\"#q-0x0020\"><code>PlatformSupport.TpmPresent</code></a> is 0 to 2"},
  };
  // Matching the whole list entry, tags included, also proves that no further words surround the
  // condition.
  for (const Case& c : cases) {
    const std::string item = ItemText(page, c.anchor);
    EXPECT_NE(item.find(std::string("<li>") + c.words + "</li>"), std::string::npos) << c.anchor << "\n" << item;
  }
  // In German the prompts are German; the words around them stay English.
  EXPECT_NE(ItemText(TheSmall().Page("de-DE/main.html"), "s-0x1-4")
                .find("Hidden while <a href=\"#q-0x0003\">“Startmodus”</a> is “UEFI”"),
            std::string::npos);
}

TEST(ManualWords, HelpersStandApartWithWhatTheyControl) {
  const std::string& page = TheSmall().Page("en-US/main.html");
  const std::size_t helpers = page.find("<section class=\"helpers\" id=\"helpers\">");
  ASSERT_NE(helpers, std::string::npos);
  EXPECT_GT(page.find("id=\"q-0x0020\""), helpers);
  EXPECT_GT(page.find("id=\"q-0x0021\""), helpers);
  // Question 0x20 is tested in two places, around "Delay" in form 1 and around the labels in form
  // 2, and both have to be listed here with their conditions.
  const std::string tpm = ItemText(page, "q-0x0020");
  EXPECT_NE(tpm.find("<code>PlatformSupport.TpmPresent</code>"), std::string::npos) << tpm;
  EXPECT_NE(tpm.find("<li>Hidden while <a href=\"#q-0x0020\"><code>PlatformSupport.TpmPresent</code></a> is not 1: "
                     "<a href=\"#q-0x0005\">“Delay”</a></li>"),
            std::string::npos)
      << tpm;
  EXPECT_NE(tpm.find("is 0 to 2: <a href=\"#s-0x2-1\">the items inserted at label 0x0004</a></li>"), std::string::npos)
      << tpm;
  const std::string unnamed = ItemText(page, "q-0x0021");
  EXPECT_NE(unnamed.find("<code>PlatformSupport byte 3</code>"), std::string::npos) << unnamed;
  EXPECT_NE(unnamed.find("nothing: no condition tests it"), std::string::npos) << unnamed;
  // A question the menus show lists what it controls, too.
  const std::string fastBoot = ItemText(page, "q-0x0002");
  EXPECT_NE(fastBoot.find("<dt>Controls</dt>"), std::string::npos);
  EXPECT_NE(fastBoot.find("<a href=\"#s-0x1-3\">“Greyed item”</a>"), std::string::npos) << fastBoot;
}

TEST(ManualWords, ItemsShowTypeOptionsDefaultsStorageAndFlags) {
  const std::string& page = TheSmall().Page("en-US/main.html");
  const std::string fastBoot = ItemText(page, "q-0x0002");
  EXPECT_NE(fastBoot.find("<span class=\"kind\">check box</span>"), std::string::npos);
  EXPECT_NE(fastBoot.find("<span class=\"flag cb\">callback</span> <span class=\"flag rr\">reset required</span>"),
            std::string::npos);
  EXPECT_NE(fastBoot.find("<dt>Default</dt><dd><span class=\"none\">none in the form data</span></dd>"),
            std::string::npos);
  EXPECT_NE(fastBoot.find("<code>KX_BootOptions</code> field <code>FastBoot</code>, offset 2, width 1 byte"),
            std::string::npos)
      << fastBoot;
  const std::string mode = ItemText(page, "q-0x0003");
  // The option declared with the default mark gets the tag in the list, and the Default line
  // repeats it as text and value.
  EXPECT_NE(mode.find("<li><span class=\"v\">0</span> Legacy</li><li class=\"default\"><span class=\"v\">1</span> "
                      "UEFI <span class=\"tag\">default</span></li>"),
            std::string::npos)
      << mode;
  EXPECT_NE(mode.find("<dt>Default</dt><dd>“UEFI” (1)</dd>"), std::string::npos);
  const std::string delay = ItemText(page, "q-0x0005");
  EXPECT_NE(delay.find("<dt>Range</dt><dd>0 to 12, step 1</dd>"), std::string::npos) << delay;
  // The 7 comes from the separate default opcode inside the numeric, not from its range arguments.
  EXPECT_NE(delay.find("<dt>Default</dt><dd>7</dd>"), std::string::npos) << delay;
  const std::string go = ItemText(page, "q-0x0001");
  EXPECT_NE(go.find("<a class=\"goto\" href=\"#form-0x2\">form 0x2 “Second”</a>"), std::string::npos) << go;
  EXPECT_NE(go.find("<p class=\"help\">Help &amp; &lt;more&gt;</p>"), std::string::npos) << go;
  EXPECT_NE(TheSmall().Page("de-DE/main.html").find("<p class=\"help\">Hilfe &quot;zitiert&quot;</p>"),
            std::string::npos);
  // Form 2 is reached from the goto; the label marks its place with its condition.
  EXPECT_NE(page.find("Reached from <a href=\"#q-0x0001\">“Go on”</a> (form 0x1)."), std::string::npos);
  EXPECT_NE(page.find("<div class=\"label\" id=\"s-0x2-1\"><p>Other firmware inserts items here (label 0x0004).</p>"),
            std::string::npos);
}

TEST(ManualWords, ATextTheLanguageLacksIsEnglishAndMarked) {
  const std::string& german = TheSmall().Page("de-DE/main.html");
  EXPECT_NE(ItemText(german, "s-0x1-3")
                .find("<span class=\"prompt\"><span class=\"fb\" lang=\"en-US\" title=\"not in this language: the "
                      "English text\">Greyed item</span></span>"),
            std::string::npos);
  EXPECT_NE(ItemText(german, "q-0x0002").find("<span class=\"prompt\">Schnellstart</span>"), std::string::npos);
  // Wherever the text stands, as here in what "Fast Boot" controls.
  EXPECT_NE(ItemText(german, "q-0x0002")
                .find("<a href=\"#s-0x1-3\">“<span class=\"fb\" lang=\"en-US\" title=\"not in this language: the "
                      "English text\">Greyed item</span>”</a>"),
            std::string::npos);
  // The text stands twice on this page, as the item and under what "Fast Boot" controls, yet it
  // counts once.
  EXPECT_NE(german.find(" · 1 texts fall back to English"), std::string::npos);
  // The 13 are the ids 2 to 14 of the form set; the language name, id 1, is not counted.
  EXPECT_NE(TheSmall().Page("de-DE/index.html").find("1 of 13 texts fall back to English"), std::string::npos);
  EXPECT_NE(TheSmall().Page("en-US/index.html").find("every text in this language"), std::string::npos);
  EXPECT_NE(german.find("<html lang=\"de-DE\">"), std::string::npos);
}

TEST(ManualWords, CoverageMarksShownHelperFieldOnlyUnnamedAndUncoveredBytes) {
  const std::string& page = TheSmall().Page("en-US/coverage.html");
  // Finds the variable's table, then the cell by the start of its title, and steps back to the
  // opening tag to read the class. "byte 2" is also the start of "byte 24", so the lookup relies
  // on the cells standing in ascending order.
  auto cell = [&](const std::string& variable, int byte) {
    const std::size_t at = page.find("id=\"var-" + variable + "\"");
    const std::string key = "title=\"byte " + std::to_string(byte);
    const std::size_t found = page.find(key, at);
    const std::size_t start = page.rfind("<td class=\"byte ", found);
    // 16 is the length of the text searched for just above, so the result is the class word that
    // follows it, up to the closing quote, for example "shown".
    return page.substr(start + 16, page.find('"', start + 16) - start - 16);
  };
  // Byte 2 is stored by a question in the menus, byte 4 is only a layout field, and byte 1 is
  // neither. In PlatformSupport, 24 belongs to a hidden helper, 3 to a helper without a layout
  // field, and 8 to nothing.
  EXPECT_EQ(cell("KX_BootOptions", 2), "shown");
  EXPECT_EQ(cell("KX_BootOptions", 1), "none");
  EXPECT_EQ(cell("KX_BootOptions", 4), "field");
  EXPECT_EQ(cell("PlatformSupport", 24), "helper");
  EXPECT_EQ(cell("PlatformSupport", 3), "unnamed");
  EXPECT_EQ(cell("PlatformSupport", 8), "none");
  EXPECT_NE(page.find("title=\"byte 2 FastBoot: M 0x0002 “Fast Boot”\""), std::string::npos);
  // A variable of the layout table no form set of this source declares.
  EXPECT_NE(page.find("id=\"var-KX_MUD\""), std::string::npos);
  const std::size_t mud = page.find("id=\"var-KX_MUD\"");
  // The window of 300 characters keeps the match to the start of this variable's own part of the
  // page.
  EXPECT_NE(page.substr(mud, 300).find("declared by no form set"), std::string::npos);
}

TEST(ManualWords, AnUnknownLanguageIsRefusedNamingTheKnownOnes) {
  std::string error;
  EXPECT_FALSE(preview::BuildManual(TheSmall().source, {"fr-FR"}, &error));
  // The known languages are listed in the order in which the packages were put into the list.
  EXPECT_EQ(error, "no string package for the language 'fr-FR' (there are: en-US, de-DE)");
  auto one = preview::BuildManual(TheSmall().source, {"de-DE"}, &error);
  ASSERT_TRUE(one) << error;
  std::vector<std::string> paths;
  for (const auto& page : *one) paths.push_back(page.path.string());
  // The comparison covers the order too: the shared style sheet and top index first, then the
  // pages of the one language asked for, with none for en-US.
  EXPECT_EQ(paths, (std::vector<std::string>{"manual.css", "index.html", "de-DE/index.html", "de-DE/main.html",
                                             "de-DE/coverage.html"}));
}

TEST(ManualWords, TheSmallManualPassesThePageChecker) {
  const std::filesystem::path dir = ArtefactDir("small");
  std::string error;
  // The checker works on a directory, so the pages of both languages have to be written out before
  // it runs.
  ASSERT_TRUE(preview::WriteManual(TheSmall().pages, dir, &error)) << error;
  std::string output;
  EXPECT_EQ(CheckPages(dir, &output), 0) << output;
}

}  // namespace
}  // namespace manualtest
