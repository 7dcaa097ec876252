// The manual of the built-in machine read back against the package lists
// the driver registered: every question once with its storage, the gotos,
// the coverage view, the texts of each language, the page checker over all
// pages, and the `manual` command.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "ManualTestSupport.h"
#include "ifr/Text.h"
#include "preview/Options.h"
#include "preview/Profile.h"
#include "sim/Text.h"

namespace manualtest {
namespace {

// Returns a reference into the source's package lists, so the source must outlive it. It reads the
// first form set of the first form package, and both lists must be non-empty because front() does
// not check.
const ifr::FormSet& FormSetOf(const preview::ManualFormSet& source) {
  return source.packages.forms.front().formSets.front();
}

// A helper is a question under a disable-if whose expression is the constant True, so the
// condition can never let it show. The statement must belong to the given form set, because its
// conditions are indices into that form set's list.
bool IsHelper(const ifr::FormSet& formSet, const ifr::Statement& st) {
  for (std::size_t c : st.conditions) {
    const ifr::Condition& condition = formSet.conditions[c];
    const ifr::Expression& e = condition.expression;
    // The bound on root is tested before the node is read, so an expression without nodes counts
    // as no helper.
    if (condition.kind == ifr::ConditionKind::DisableIf && e.root < e.nodes.size() &&
        e.nodes[e.root].kind == ifr::ExprKind::True)
      return true;
  }
  return false;
}

// These words must match the data-kind attribute the pages write. A question kind missing from the
// switch gives "not a question", which shows up as a mismatch in the storage test.
const char* KindOf(ifr::StatementKind kind) {
  switch (kind) {
    case ifr::StatementKind::Ref:
      return "goto";
    case ifr::StatementKind::Action:
      return "action";
    case ifr::StatementKind::OneOf:
      return "one-of";
    case ifr::StatementKind::Checkbox:
      return "checkbox";
    case ifr::StatementKind::Numeric:
      return "numeric";
    case ifr::StatementKind::Date:
      return "date";
    case ifr::StatementKind::Time:
      return "time";
    default:
      return "not a question";
  }
}

// A text as the pages write it.
std::string Escaped(const std::u16string& text) {
  std::string out;
  // Walking the UTF-8 bytes one at a time is enough: every byte of a multi-byte character is 0x80
  // or higher, so none matches a case below and all are copied unchanged.
  for (char c : sim::Utf8Of(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      // Carriage returns are dropped while line feeds pass through, so a CR LF pair becomes a
      // single LF.
      case '\r':
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

TEST(ManualPages, HoldEveryFormSetInEveryLanguage) {
  const BuiltManual& manual = TheManual();
  ASSERT_EQ(manual.source.formSets.size(), 4u);
  const auto languages = preview::ManualLanguages(manual.source);
  ASSERT_EQ(languages.size(), 15u);
  EXPECT_EQ(languages.front(), "en-US");
  for (const std::string& code : languages) {
    for (const char* file :
         {"index.html", "main.html", "security.html", "advanced.html", "uefi-drivers.html", "coverage.html"}) {
      // A missing page fails twice, since Page() records its own failure and then returns an empty
      // string.
      EXPECT_FALSE(manual.Page(std::filesystem::path(code) / file).empty()) << code << "/" << file;
    }
  }
}

TEST(ManualPages, ListEveryQuestionOnceWithTheStorageThePackageGives) {
  const BuiltManual& manual = TheManual();
  for (const std::string& code : preview::ManualLanguages(manual.source)) {
    for (const preview::ManualFormSet& source : manual.source.formSets) {
      SCOPED_TRACE(code + "/" + source.file);
      const ifr::FormSet& formSet = FormSetOf(source);
      const auto found = QuestionsOf(manual.Page(std::filesystem::path(code) / (source.file + ".html")));
      // Items are grouped by id in a vector instead of overwriting each other, so a question
      // printed twice is seen as a size of 2. The pointers refer into found, which must stay
      // unchanged while byId is used.
      std::map<std::string, std::vector<const PageQuestion*>> byId;
      for (const PageQuestion& q : found) byId[q.data.at("qid")].push_back(&q);
      std::size_t expected = 0;
      for (const ifr::Form& form : formSet.forms) {
        for (const ifr::Statement& st : form.statements) {
          // Statements that are no question are left before st.question is read.
          if (!st.IsQuestion()) continue;
          ++expected;
          // Four hex digits with the prefix, as in 0x0023. The anchor of that question is then
          // q-0x0023.
          const std::string id = ifr::Hex(st.question->questionId, 4);
          const auto it = byId.find(id);
          ASSERT_NE(it, byId.end()) << "question " << id << " is missing";
          ASSERT_EQ(it->second.size(), 1u) << "question " << id << " appears more than once";
          const PageQuestion& q = *it->second.front();
          EXPECT_EQ(q.anchor, "q-" + id);
          EXPECT_EQ(q.data.at("kind"), KindOf(st.kind)) << id;
          // Variable store id 0 means the question is not kept in a variable. Dates and times must
          // then name the clock as their storage and all other kinds none, and the offset, width
          // and helper checks do not apply.
          if (st.question->varStoreId == 0) {
            const bool clock = st.kind == ifr::StatementKind::Date || st.kind == ifr::StatementKind::Time;
            EXPECT_EQ(q.data.count("varstore"), 0u) << id;
            EXPECT_EQ(q.data.at("storage"), clock ? "rtc" : "none") << id;
            continue;
          }
          const ifr::VarStore* varStore = formSet.FindVarStore(st.question->varStoreId);
          ASSERT_NE(varStore, nullptr) << id;
          EXPECT_EQ(q.data.at("varstore"), varStore->name) << id;
          EXPECT_EQ(q.data.at("varstore-id"), ifr::Hex(varStore->varStoreId, 4)) << id;
          EXPECT_EQ(q.data.at("offset"), std::to_string(st.question->varOffset)) << id;
          EXPECT_EQ(q.data.at("width"), std::to_string(st.width)) << id;
          // Helpers stand in their own section, after the forms.
          const std::size_t helpers =
              manual.Page(std::filesystem::path(code) / (source.file + ".html")).find("<section class=\"helpers\"");
          // Checked in both directions: a stored helper must come after the start of the helpers
          // section, and any other stored question must not. If the page has no such section, a
          // helper fails here.
          EXPECT_EQ(IsHelper(formSet, st), helpers != std::string::npos && q.at > helpers) << id;
        }
      }
      // Every expected question was found exactly once above, so equal totals leave no room for an
      // extra item on the page.
      EXPECT_EQ(found.size(), expected) << "items that are no question of the form set";
      // Compares the count made by this loop with the form set's own, so a question the loop
      // passes over does not go unnoticed.
      EXPECT_EQ(expected, formSet.QuestionCount());
    }
  }
}

TEST(ManualPages, ShowEveryFormOnceTopFormFirstAndEveryGotoLinksItsTarget) {
  const BuiltManual& manual = TheManual();
  for (const preview::ManualFormSet& source : manual.source.formSets) {
    SCOPED_TRACE(source.file);
    const ifr::FormSet& formSet = FormSetOf(source);
    const std::string& page = manual.Page(std::filesystem::path("de-DE") / (source.file + ".html"));
    // npos is the largest value of its type, so the first section found always replaces it in the
    // min below.
    std::size_t first = std::string::npos;
    for (const ifr::Form& form : formSet.forms) {
      const std::string section = "<section class=\"form\" id=\"form-" + ifr::Hex(form.formId) + "\">";
      const std::size_t at = page.find(section);
      ASSERT_NE(at, std::string::npos) << section;
      // Searching from one character past the first hit finds only a second occurrence.
      EXPECT_EQ(page.find(section, at + 1), std::string::npos) << section << " twice";
      first = std::min(first, at);
    }
    // The smallest offset of all form sections must be that of the form the package lists first.
    // The order of the other forms is not checked.
    EXPECT_EQ(first, page.find("<section class=\"form\" id=\"form-" + ifr::Hex(formSet.forms.front().formId) + "\">"))
        << "the top form comes first";

    const auto questions = QuestionsOf(page);
    for (const ifr::Form& form : formSet.forms) {
      for (const ifr::Statement& st : form.statements) {
        if (st.kind != ifr::StatementKind::Ref) continue;
        const std::string id = ifr::Hex(st.question->questionId, 4);
        const auto q = std::find_if(questions.begin(), questions.end(),
                                    [&](const PageQuestion& x) { return x.data.at("qid") == id; });
        ASSERT_NE(q, questions.end()) << id;
        EXPECT_EQ(q->data.at("target"), ifr::Hex(st.targetForm)) << id;
        // The item runs up to the next item's tag; the + 1 steps past its own. For the last item
        // end is npos, and the large length makes substr run to the end of the page.
        const std::size_t end = page.find("<div class=\"item", q->at + 1);
        const std::string item = page.substr(q->at, end - q->at);
        // Searched in the item's own slice, so a link to the same form from another goto cannot
        // satisfy the check.
        EXPECT_NE(item.find("<a class=\"goto\" href=\"#form-" + ifr::Hex(st.targetForm) + "\">"), std::string::npos)
            << "goto " << id << " does not link form " << ifr::Hex(st.targetForm);
      }
    }
  }
}

TEST(ManualPages, PassThePageCheckerWithEveryLinkResolved) {
  const BuiltManual& manual = TheManual();
  // ArtefactDir empties the folder first, so pages left from an earlier run cannot change the
  // checker's count.
  const std::filesystem::path dir = ArtefactDir("pages");
  std::string error;
  ASSERT_TRUE(preview::WriteManual(manual.pages, dir, &error)) << error;
  std::string output;
  EXPECT_EQ(CheckPages(dir, &output), 0) << output;
  // 15 languages with 6 pages each make 90, and the index at the top of the folder is the 91st. A
  // new language, form set or page kind changes this number.
  EXPECT_NE(output.find("91 pages"), std::string::npos) << output;
}

// The byte map of every variable of the layout table: which bytes the
// questions of the four form sets bind, computed here from the packages.
TEST(ManualCoverage, MapsEveryByteOfEveryVariableAsThePackagesBindIt) {
  const BuiltManual& manual = TheManual();
  // What is known of one byte: whether any question binds it, whether at least one of those is not
  // a helper, and the questions themselves as the page's tooltips name them.
  struct Bound {
    bool any = false;
    bool shown = false;
    std::vector<std::string> who;
  };
  // Keyed by variable name, so questions of different form sets that bind the same variable add up
  // in one byte list.
  std::map<std::string, std::vector<Bound>> bound;
  for (const preview::ManualFormSet& source : manual.source.formSets) {
    const ifr::FormSet& formSet = FormSetOf(source);
    for (const ifr::Form& form : formSet.forms) {
      for (const ifr::Statement& st : form.statements) {
        if (!st.IsQuestion() || st.question->varStoreId == 0) continue;
        const ifr::VarStore* varStore = formSet.FindVarStore(st.question->varStoreId);
        auto& bytes = bound[varStore->name];
        // A question covers width bytes from its offset: offset 4 and width 2 mark bytes 4 and 5.
        // The list grows as needed, and bytes skipped on the way stay unbound.
        for (std::size_t b = st.question->varOffset; b < st.question->varOffset + st.width; ++b) {
          if (bytes.size() <= b) bytes.resize(b + 1);
          bytes[b].any = true;
          // Once one visible question binds the byte it stays shown, whatever helpers follow.
          bytes[b].shown = bytes[b].shown || !IsHelper(formSet, st);
          bytes[b].who.push_back(std::string(1, source.letter) + " " + ifr::Hex(st.question->questionId, 4));
        }
      }
    }
  }
  const std::string& page = manual.Page("en-US/coverage.html");
  // The first group is the state of the byte, taken from the cell's class, and the second is its
  // tooltip.
  static const std::regex cell(R"re(<td class="byte ([a-z]+)" title="([^"]*)">)re");
  std::size_t variables = 0;
  for (const preview::LayoutVariable& v : preview::Layouts()) {
    // Layout entries with store id 0 get no section check and are not counted.
    if (v.varStoreId == 0) continue;
    ++variables;
    SCOPED_TRACE(v.name);
    const std::size_t at = page.find("<section class=\"variable\" id=\"var-" + v.name + "\">");
    ASSERT_NE(at, std::string::npos);
    const std::size_t end = page.find("</section>", at);
    const std::string section = page.substr(at, end - at);
    // The name of the field covering each byte; an empty string means that no field does.
    std::vector<std::string> fieldAt(v.size);
    for (const auto& [name, where] : v.fields)
      for (std::size_t b = where.offset; b < where.offset + where.width; ++b) fieldAt[b] = name;
    // A copy, so that resizing leaves the shared map's entry alone. A variable no question binds
    // gives an empty list here, and the resize fills it with unbound bytes up to the layout's
    // size.
    std::vector<Bound> bytes = bound[v.name];
    bytes.resize(v.size);
    std::size_t b = 0;
    for (auto it = std::sregex_iterator(section.begin(), section.end(), cell); it != std::sregex_iterator();
         ++it, ++b) {
      // Must stop the test before bytes and fieldAt are indexed with b, since both hold exactly
      // v.size entries.
      ASSERT_LT(b, v.size) << "more cells than bytes";
      // The order of the cases matters. An unbound byte is "field" if the layout names it and
      // "none" if not. A bound byte without a field is "unnamed" even when a visible question
      // binds it; only named, bound bytes are split into "shown" and "helper".
      const std::string expected = !bytes[b].any        ? (fieldAt[b].empty() ? "none" : "field")
                                   : fieldAt[b].empty() ? "unnamed"
                                   : bytes[b].shown     ? "shown"
                                                        : "helper";
      EXPECT_EQ((*it)[1].str(), expected) << "byte " << b;
      const std::string title = (*it)[2].str();
      for (const std::string& who : bytes[b].who) EXPECT_NE(title.find(who), std::string::npos) << b << ": " << who;
      // This holds for "field" bytes as well: having a name in the layout does not make a byte
      // covered.
      if (!bytes[b].any) {
        EXPECT_NE(title.find("not covered"), std::string::npos) << b;
      }
    }
    // The assertion in the loop catches too many cells, this one too few.
    EXPECT_EQ(b, v.size) << "one cell per byte";
  }
  // Keeps the test from passing because the layout table came back empty or nearly so.
  EXPECT_GT(variables, 100u);
  // The catalogue's not-covered bytes of PlatformSupport, and its byte 31,
  // which three helpers bind (one in Main, two in Advanced).
  const std::size_t at = page.find("id=\"var-PlatformSupport\"");
  const std::string section = page.substr(at, page.find("</section>", at) - at);
  EXPECT_NE(section.find("<td class=\"byte none\" title=\"byte 3: not covered\">03</td>"), std::string::npos);
  // Neighbouring uncovered bytes share one row of the table: bytes 8 to 12 are five cells in the
  // map but a single line here.
  EXPECT_NE(section.find("<tr class=\"none\"><td>8-12</td><td>—</td><td>not covered</td></tr>"), std::string::npos);
  EXPECT_NE(section.find("title=\"byte 31 EmbeddedLanPresent: M 0x0023 hidden helper; A 0x0131 hidden helper; "
                         "A 0x0166 hidden helper\""),
            std::string::npos);
}

TEST(ManualTexts, AreEachLanguagesOwnAndMarkTheEnglishFallbacks) {
  const BuiltManual& manual = TheManual();
  for (const std::string& code : {std::string("de-DE"), std::string("ja-JA"), std::string("ru-RU")}) {
    SCOPED_TRACE(code);
    // Summed over all the form sets of the language, so one form set without fallbacks does not
    // fail the check at the end.
    std::size_t own = 0, fallbacks = 0;
    for (const preview::ManualFormSet& source : manual.source.formSets) {
      const ifr::FormSet& formSet = FormSetOf(source);
      const ifr::StringPackage* language = source.packages.FindLanguage(code);
      const ifr::StringPackage* english = source.packages.FindLanguage("en-US");
      ASSERT_NE(language, nullptr);
      const std::string& page = manual.Page(std::filesystem::path(code) / (source.file + ".html"));
      const auto questions = QuestionsOf(page);
      for (const PageQuestion& q : questions) {
        // Base 16 accepts the 0x prefix, so "0x0131" is read back as 305.
        const ifr::Statement* st =
            formSet.FindQuestion(static_cast<std::uint16_t>(std::stoul(q.data.at("qid"), nullptr, 16)));
        ASSERT_NE(st, nullptr);
        // Prompt id 0 means there is no prompt text to compare, and helpers are left out of this
        // check.
        if (st->prompt == 0 || IsHelper(formSet, *st)) continue;
        const std::string open = "<span class=\"prompt\">";
        // The position just behind the first prompt tag after the item's start, where the text
        // itself must begin.
        const std::size_t at = page.find(open, q.at) + open.size();
        // A null result means the language's package lacks the id, which leads to the English
        // text. An id that is present but empty is neither counted nor compared.
        if (const std::u16string* text = language->Find(st->prompt)) {
          if (text->empty()) continue;
          ++own;
          // The closing tag is part of the comparison, so a page text that merely starts with the
          // expected one does not pass.
          const std::string expected = Escaped(*text) + "</span>";
          EXPECT_EQ(page.compare(at, expected.size(), expected), 0)
              << q.data.at("qid") << ": " << page.substr(at, expected.size());
        } else {
          ++fallbacks;
          const std::u16string* en = english->Find(st->prompt);
          ASSERT_NE(en, nullptr);
          // The fallback is a span inside the prompt's span, hence the two closing tags. Its lang
          // attribute marks the text as English within a page of another language.
          const std::string expected =
              "<span class=\"fb\" lang=\"en-US\" title=\"not in this language: the English text\">" + Escaped(*en) +
              "</span></span>";
          EXPECT_EQ(page.compare(at, expected.size(), expected), 0)
              << q.data.at("qid") << ": " << page.substr(at, expected.size());
        }
      }
    }
    EXPECT_GT(own, 100u) << "the prompts are this language's";
    // Only Russian is required to have fallbacks, which ensures that the fallback branch above is
    // run at least once.
    if (code == "ru-RU") {
      EXPECT_GT(fallbacks, 0u) << "the Russian package skips prompts, which fall back to English";
    }
  }
}

TEST(ManualTexts, CountTheFallbacksOnTheIndex) {
  const BuiltManual& manual = TheManual();
  const preview::ManualFormSet& advanced = manual.source.formSets[2];
  // The form set is picked by position, so its name is asserted before anything is built on it.
  ASSERT_EQ(advanced.name, "Advanced");
  const ifr::FormSet& formSet = FormSetOf(advanced);
  // A set, because the index counts distinct texts: an id used by several statements counts once.
  std::set<std::uint16_t> ids = {formSet.title};
  for (const ifr::Form& form : formSet.forms) {
    ids.insert(form.title);
    for (const ifr::Statement& st : form.statements) {
      ids.insert(st.prompt);
      ids.insert(st.help);
      // The second text is counted for text statements only.
      if (st.kind == ifr::StatementKind::Text) ids.insert(st.textTwo);
      for (const ifr::Option& option : st.options)
        if (!option.ignored) ids.insert(option.text);
    }
  }
  // Statements without a prompt or help put id 0 into the set. It stands for no text and would
  // otherwise raise both numbers.
  ids.erase(0);
  const ifr::StringPackage* russian = advanced.packages.FindLanguage("ru-RU");
  std::size_t missing = 0;
  for (std::uint16_t id : ids) missing += russian->Find(id) == nullptr ? 1 : 0;
  // With nothing missing, the sentences searched for below would prove little.
  ASSERT_GT(missing, 0u);
  // With 3 missing of 40 ids, the index must say "3 of 40 texts fall back to English", while the
  // form set's own page gives only the 3.
  const std::string expected =
      std::to_string(missing) + " of " + std::to_string(ids.size()) + " texts fall back to English";
  EXPECT_NE(manual.Page("ru-RU/index.html").find(expected), std::string::npos) << expected;
  EXPECT_NE(manual.Page("ru-RU/advanced.html").find(std::to_string(missing) + " texts fall back to English"),
            std::string::npos);
}

TEST(ManualTexts, ShowTheSystemInformationTheMachineFilledIn) {
  // The built-in laptop's product name, from its SMBIOS table, written into
  // Main's package list by the driver's system-information fill.
  const std::string& page = TheManual().Page("en-US/main.html");
  EXPECT_NE(page.find("<dt>Shows</dt><dd class=\"value\">Simulated EliteBook 840 14 inch G10</dd>"), std::string::npos);
  EXPECT_NE(TheManual().Page("en-US/index.html").find("<h1>Laptop 14</h1>"), std::string::npos);
}

TEST(ManualPages, CarryALanguageSwitchToTheSamePageInEveryLanguage) {
  const BuiltManual& manual = TheManual();
  const auto languages = preview::ManualLanguages(manual.source);
  for (const preview::ManualPage& page : manual.pages) {
    // The index at the top and the style sheet lie in no language folder and are skipped.
    if (!page.path.has_parent_path()) continue;
    const std::string code = page.path.parent_path().string();
    const std::string file = page.path.filename().string();
    SCOPED_TRACE(page.path.string());
    for (const std::string& other : languages) {
      // A page links itself by bare file name and marks that entry as current. For another
      // language the link goes up one folder: from de-DE/main.html to ../ja-JA/main.html.
      if (other == code) {
        EXPECT_NE(page.text.find("<a href=\"" + file + "\" aria-current=\"true\" title=\"" + code + "\">"),
                  std::string::npos);
      } else {
        EXPECT_NE(page.text.find("<a href=\"../" + other + "/" + file + "\""), std::string::npos) << other;
      }
    }
  }
}

TEST(ManualPages, NeedNothingFromOutside) {
  for (const preview::ManualPage& page : TheManual().pages) {
    // Besides full addresses this covers links that begin with two slashes, scripts, and the two
    // ways a style sheet loads something. The style sheet is one of the pages, so it is searched
    // too.
    for (const char* outside : {"http:", "https:", "src=\"//", "href=\"//", "<script", "@import", "url("})
      EXPECT_EQ(page.text.find(outside), std::string::npos) << page.path << ": " << outside;
  }
  const std::string& css = TheManual().Page("manual.css");
  EXPECT_NE(css.find("@media print"), std::string::npos);
}

// --- The command --------------------------------------------------------

struct CommandRun {
  // RunCommand's result, or -2 when the arguments did not parse and no command ran.
  int status = 0;
  std::string out, err;
};

// Runs the command inside the test process, with string streams in place of the standard output
// and error.
CommandRun Command(const std::vector<std::string>& arguments) {
  CommandRun run;
  std::string error;
  const auto line = preview::ParseCommandLine(arguments, &error);
  if (!line) {
    // Differs from the statuses 0, 1 and 2 the tests below expect of commands that ran, so a parse
    // error cannot be taken for one of them.
    run.status = -2;
    run.err = error;
    return run;
  }
  std::ostringstream out, err;
  run.status = preview::RunCommand(*line, out, err, false);
  run.out = out.str();
  run.err = err.str();
  return run;
}

TEST(ManualCommand, WritesOneLanguageWhenAskedAndEveryOneByDefault) {
  const std::filesystem::path dir = ArtefactDir("command-one");
  const CommandRun one = Command({"manual", dir.string(), "--lang", "de-DE"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_NE(one.out.find((dir / "de-DE").string() + "  6 pages"), std::string::npos) << one.out;
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) files.insert(std::filesystem::relative(entry.path(), dir).string());
  // Comparing the whole set also catches files too many, such as a folder of a language not asked
  // for. The eight are six pages, the top index and the style sheet.
  EXPECT_EQ(files, (std::set<std::string>{"index.html", "manual.css", "de-DE/index.html", "de-DE/main.html",
                                          "de-DE/security.html", "de-DE/advanced.html", "de-DE/uefi-drivers.html",
                                          "de-DE/coverage.html"}));
  std::string output;
  EXPECT_EQ(CheckPages(dir, &output), 0) << output;

  const std::filesystem::path all = ArtefactDir("command-all");
  const CommandRun every = Command({"manual", all.string(), "--lang", "all"});
  ASSERT_EQ(every.status, 0) << every.err;
  // One page per language stands for the whole folder; the complete list of files was checked for
  // the single language above.
  for (const std::string& code : preview::ManualLanguages(TheManual().source))
    EXPECT_TRUE(std::filesystem::exists(all / code / "advanced.html")) << code;
}

TEST(ManualCommand, DocumentsTheMachineOfTheProfile) {
  const std::filesystem::path dir = ArtefactDir("command-profile");
  const CommandRun run = Command({"--machine", std::string(PREVIEW_PROFILES) + "/workstation-locked.json", "manual",
                                  dir.string(), "--lang", "en-US"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::string error;
  // The expected heading is read from the same profile the command was given, so renaming the
  // machine there does not break the test.
  const auto profile = preview::LoadProfile(std::string(PREVIEW_PROFILES) + "/workstation-locked.json", &error);
  ASSERT_TRUE(profile) << error;
  std::ifstream index(dir / "en-US" / "index.html");
  // The parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(index)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("<h1>" + profile->name + "</h1>"), std::string::npos);
}

TEST(ManualCommand, RefusesAnUnknownLanguageAFileAsFolderAndAMissingFolder) {
  const std::filesystem::path dir = ArtefactDir("command-refusals");
  const CommandRun unknown = Command({"manual", (dir / "out").string(), "--lang", "xx-XX"});
  // Status 2 is for a bad argument found when the command runs, unlike the 1 for a target that
  // cannot be used as a folder.
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("no string package for the language 'xx-XX' (there are: en-US, da-DA"), std::string::npos)
      << unknown.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "out")) << "nothing is written for a bad command";

  // The temporary stream is destroyed at the end of the statement, so the file is written and
  // closed before the command meets it.
  std::ofstream(dir / "file") << "x";
  const CommandRun file = Command({"manual", (dir / "file").string(), "--lang", "en-US"});
  EXPECT_EQ(file.status, 1);
  EXPECT_NE(file.err.find("exists and is not a folder"), std::string::npos) << file.err;

  const CommandRun missing = Command({"manual"});
  // The missing folder is refused while parsing, so the message comes from the parser and
  // RunCommand is not reached.
  EXPECT_EQ(missing.status, -2);
  EXPECT_EQ(missing.err, "dir is required");
}

}  // namespace
}  // namespace manualtest
