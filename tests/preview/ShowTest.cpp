// `show`: every item of every form of the four form sets, checked against
// the compiled form data read on its own (statements, conditions, strings
// of the language) and the machine's variables, not against a copy of the
// output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "PreviewTestSupport.h"
#include "efi/Uefi.h"
#include "forms/FormPackages.h"
#include "ifr/Evaluator.h"
#include "ifr/Reader.h"
#include "ifr/Text.h"
#include "core/ServiceContext.h"
#include "preview/BootReport.h"
#include "preview/DefaultMachine.h"
#include "preview/FormItems.h"
#include "sim/Browser.h"
#include "sim/HiiDatabase.h"
#include "sim/Siblings.h"
#include "sim/Text.h"

namespace previewtest {
namespace {

// Works out what the setup form listing should say from the form data and the variable store, then
// compares that with the text that is printed. Parse turns the printed text into FormText and Line
// records, Expectation computes state, prompt and value for the same statements, and CheckFormSets
// walks both sides in step. Further tests ask for one form only, change a question through the
// browser session, and search for a typed password after a reboot. A machine has to be started,
// and the host or browser opened on it, before forms can be read or changed.
struct Line {
  std::string state, kind, question, prompt;
  // Absent when the line has no " = " part. That differs from an empty quoted value, and the
  // comparison with Expectation::Value depends on the difference.
  std::optional<std::string> value;
  // What follows " -> ", kept as printed and without quotes, such as 0x2.
  std::optional<std::string> target;
};

// The lines stay in printed order, because CheckFormSets pairs them with the statements by
// position.
struct FormText {
  std::string heading;
  std::vector<Line> lines;
};

// Reads a quoted text at `at`; returns the text and moves `at` behind it.
std::optional<std::string> Quoted(const std::string& line, std::size_t& at) {
  // A position at or past the end, npos included, gives nullopt and leaves `at` where it was.
  if (at >= line.size() || line[at] != '"') return std::nullopt;
  std::string out;
  for (++at; at < line.size(); ++at) {
    // A backslash makes the next character literal, so \" adds a quote instead of ending the text.
    // From the first quote of "a\"b" = "x" the result is a"b, and `at` ends on the space before
    // the equals sign.
    if (line[at] == '\\' && at + 1 < line.size()) {
      out.push_back(line[++at]);
    } else if (line[at] == '"') {
      ++at;
      return out;
    } else {
      out.push_back(line[at]);
    }
  }
  // The closing quote was never found; `at` now stands at the end of the line.
  return std::nullopt;
}

// A heading line opens a form, and the lines indented by two spaces after it belong to that form.
// Other lines, such as the form set title at the top, are skipped.
std::map<std::uint16_t, FormText> Parse(const std::string& text) {
  std::map<std::uint16_t, FormText> forms;
  std::istringstream in(text);
  std::string line;
  FormText* current = nullptr;
  while (std::getline(in, line)) {
    if (line.rfind("Form 0x", 0) == 0) {
      // The substring starts at "0x", which base 16 accepts as a prefix, and stoul stops at the
      // space after the digits: Form 0x2 "Boot Options" gives 2.
      const auto id = static_cast<std::uint16_t>(std::stoul(line.substr(5), nullptr, 16));
      // The pointer stays valid while later forms are added, since a std::map does not move its
      // elements.
      current = &forms[id];
      current->heading = line;
      continue;
    }
    if (line.rfind("  ", 0) != 0 || current == nullptr) continue;
    Line item;
    // Only the part before the first quote is split into words. Otherwise a prompt's first word
    // would be taken for the question id of an item that has none.
    std::istringstream words(line.substr(0, line.find('"')));
    words >> item.state >> item.kind;
    // Statements without a question print no id here; the field must then be empty to equal the ""
    // that CheckFormSets expects.
    if (!(words >> item.question)) item.question.clear();
    std::size_t at = line.find('"');
    auto prompt = Quoted(line, at);
    EXPECT_TRUE(prompt.has_value()) << line;
    item.prompt = prompt.value_or("");
    // `at` is now just behind the prompt's closing quote, so an equals sign inside the prompt
    // cannot be mistaken for the start of a value.
    if (line.compare(at, 3, " = ") == 0) {
      at += 3;
      item.value = Quoted(line, at);
      EXPECT_TRUE(item.value.has_value()) << line;
    }
    if (line.compare(at, 4, " -> ") == 0) item.target = line.substr(at + 4);
    current->lines.push_back(item);
  }
  return forms;
}

// What the form data and the variables say an item shows.
class Expectation {
 public:
  Expectation(preview::DefaultMachine& machine, const ifr::FormSet& formSet, const ifr::StringPackage* strings)
      : machine_(machine), formSet_(formSet), strings_(strings) {}

  // Id 0 means no text and gives an empty string. An id that the language's package lacks, or a
  // missing package, gives "!", the mark the listing must show too.
  std::string Text(std::uint16_t id) const {
    if (id == 0) return "";
    const std::u16string* text = strings_ == nullptr ? nullptr : strings_->Find(id);
    return text == nullptr ? "!" : sim::Utf8Of(*text);
  }

  // Reads the question's bytes from the variable itself rather than from the browser's copy. No
  // question, no variable store, zero width, or a variable that is absent or shorter than its
  // store all give nullopt.
  std::optional<std::uint64_t> Stored(const ifr::Statement& s) const {
    if (!s.question || s.question->varStoreId == 0 || s.width == 0) return std::nullopt;
    const ifr::VarStore* store = formSet_.FindVarStore(s.question->varStoreId);
    if (store == nullptr) return std::nullopt;
    const auto variable = machine_.machine().Variables().Find(sim::Utf16Of(store->name), store->guid.ToEfi());
    if (!variable || variable->data.size() < store->size) return std::nullopt;
    std::uint64_t value = 0;
    // The lowest byte comes first: bytes 34 12 with width 2 give 0x1234. The byte is widened
    // before the shift, because shifting an int by 32 or more is undefined.
    for (std::size_t i = 0; i < s.width; ++i) value |= std::uint64_t{variable->data[s.question->varOffset + i]} << (8 * i);
    return value;
  }

  // Lets the condition evaluator look up other questions by id. The function captures `this`, so
  // it must not be kept longer than the Expectation.
  ifr::QuestionValues Values() const {
    return [this](std::uint16_t id) -> std::optional<std::uint64_t> {
      const ifr::Statement* q = formSet_.FindQuestion(id);
      return q == nullptr ? std::nullopt : Stored(*q);
    };
  }

  // Joins the form's conditions with the statement's own, so a condition around the whole form
  // also decides the state of its items. When several effects apply the strongest is named: an
  // item both suppressed and greyed out is expected as "hidden".
  std::string State(const ifr::Form& form, const ifr::Statement& s) const {
    std::vector<std::size_t> chain = form.conditions;
    chain.insert(chain.end(), s.conditions.begin(), s.conditions.end());
    auto state = ifr::EvaluateConditions(formSet_, chain, Values());
    EXPECT_TRUE(static_cast<bool>(state));
    // EXPECT_TRUE does not leave the function, so this return keeps a failed result from being
    // read below.
    if (!state) return "?";
    if (state->disabled) return "disabled";
    if (state->suppressed) return "hidden";
    if (state->grayedOut) return "greyed";
    return "shown";
  }

  // The value as the listing must print it, or nullopt for kinds that show none, such as
  // subtitles, gotos and actions.
  std::optional<std::string> Value(const ifr::Statement& s) const {
    char buffer[64];
    switch (s.kind) {
      // Never nullopt: a text item without a second text still has to print an empty quoted value.
      case ifr::StatementKind::Text: return Text(s.textTwo);
      case ifr::StatementKind::Checkbox: return *Stored(s) != 0 ? "[X]" : "[ ]";
      case ifr::StatementKind::Numeric:
        // The display mode is a group of bits within the flags, so it is masked out before
        // comparing. A stored 10 is expected as [0xA] in hexadecimal mode and as [10] in the other
        // modes.
        if ((s.flags & EFI_IFR_DISPLAY) == EFI_IFR_DISPLAY_UINT_HEX) {
          std::snprintf(buffer, sizeof(buffer), "[0x%llX]", static_cast<unsigned long long>(*Stored(s)));
        } else {
          std::snprintf(buffer, sizeof(buffer), "[%llu]", static_cast<unsigned long long>(*Stored(s)));
        }
        return std::string(buffer);
      case ifr::StatementKind::OneOf: {
        const std::uint64_t value = *Stored(s);
        for (const ifr::Option& option : s.options) {
          // The first visible option with the stored value wins, so option order matters when two
          // carry the same value.
          if (option.ignored || option.value != value) continue;
          std::vector<std::size_t> own;
          // Conditions shared with the statement are left out, and only the option's own ones can
          // hide it. With statement conditions {3} and option conditions {3, 5} just 5 is
          // evaluated, so a hidden question still shows its chosen option instead of [!].
          for (std::size_t c : option.conditions)
            if (std::find(s.conditions.begin(), s.conditions.end(), c) == s.conditions.end()) own.push_back(c);
          auto state = ifr::EvaluateConditions(formSet_, own, Values());
          // An option whose conditions cannot be evaluated counts as visible.
          if (state && (state->suppressed || state->disabled)) continue;
          return "[" + Text(option.text) + "]";
        }
        // No visible option holds the stored value.
        return "[!]";
      }
      case ifr::StatementKind::Date: {
        // Comes from the machine's clock, not from a variable. Month goes first: 5 March 2024 is
        // expected as [03/05/2024].
        const EFI_TIME now = machine_.machine().Clock();
        std::snprintf(buffer, sizeof(buffer), "[%02u/%02u/%04u]", now.Month, now.Day, now.Year);
        return std::string(buffer);
      }
      case ifr::StatementKind::Time: {
        const EFI_TIME now = machine_.machine().Clock();
        std::snprintf(buffer, sizeof(buffer), "[%02u:%02u:%02u]", now.Hour, now.Minute, now.Second);
        return std::string(buffer);
      }
      default: return std::nullopt;
    }
  }

 private:
  preview::DefaultMachine& machine_;
  const ifr::FormSet& formSet_;
  const ifr::StringPackage* strings_;
};

// Returns the word the listing uses for a kind. nullptr marks a statement that prints no line,
// which CheckFormSets must skip without using up a parsed line.
const char* KindName(ifr::StatementKind kind) {
  switch (kind) {
    case ifr::StatementKind::Subtitle: return "subtitle";
    case ifr::StatementKind::Text: return "text";
    case ifr::StatementKind::Ref: return "goto";
    case ifr::StatementKind::Action: return "action";
    case ifr::StatementKind::OneOf: return "one-of";
    case ifr::StatementKind::Checkbox: return "checkbox";
    case ifr::StatementKind::Numeric: return "numeric";
    case ifr::StatementKind::Date: return "date";
    case ifr::StatementKind::Time: return "time";
    case ifr::StatementKind::Label: return nullptr;
  }
  return nullptr;
}

// Runs the whole comparison for one language on a machine it starts itself. It has to return void,
// because the ASSERT macros leave the function with a plain return.
void CheckFormSets(const std::string& language) {
  auto started = Start();
  ASSERT_TRUE(started.ok) << started.error;
  preview::SetupHost host(*started.machine);
  std::string error;
  ASSERT_TRUE(host.Open(&error)) << error;
  // A store copy that did not load is reported here by name, ahead of any value mismatches it
  // leads to below.
  for (const sim::VarStoreCopy& copy : host.Session().Copies()) {
    EXPECT_FALSE(copy.loadFailed) << copy.name << ": " << copy.loadError;
  }
  // The count must be right before the loop, which indexes the four names in `order` by tab
  // number.
  ASSERT_EQ(host.Tabs().size(), 4u);
  const char* order[] = {"Main", "Security", "Advanced", "UEFI Drivers"};
  for (std::size_t t = 0; t < host.Tabs().size(); ++t) {
    const preview::SetupTab& tab = host.Tabs()[t];
    SCOPED_TRACE(tab.name);
    EXPECT_STREQ(tab.name, order[t]);
    // The package list as the HII database holds it now (the texts the
    // system-information fill wrote included), read on its own.
    const auto handles = started.machine->platform().Hii()->HandlesForGuid(tab.guid);
    ASSERT_EQ(handles.size(), 1u);
    // Owns the strings and forms that `package` and `formSet` point into, so it has to live until
    // the end of the loop body.
    auto list = ifr::ReadPackageList(started.machine->platform().Hii()->Export(handles[0]));
    ASSERT_TRUE(static_cast<bool>(list)) << list.error().ToString();
    const ifr::StringPackage* package = list->FindLanguage(language);
    ASSERT_NE(package, nullptr);
    ASSERT_EQ(list->forms.size(), 1u);
    const ifr::FormSet& formSet = list->forms[0].formSets.at(0);
    // The same forms as compiled into the driver.
    const FormSetTableEntry* row = nullptr;
    for (const auto& entry : FormSetTable)
      if (FormSetGuidEquals(entry.FormSetGuid, tab.guid)) row = &entry;
    ASSERT_NE(row, nullptr);
    auto compiled = ifr::ReadPackageArray({row->FormsPackage, PackageArrayLength(row->FormsPackage)});
    ASSERT_TRUE(static_cast<bool>(compiled));
    // Comparing with the compiled forms catches a form that was lost or added on the way into the
    // HII database, which the listing and the exported list would otherwise agree on.
    ASSERT_EQ(compiled->forms.at(0).formSets.at(0).forms.size(), formSet.forms.size());
    const Expectation expect(*started.machine, formSet, package);

    // nullopt in place of a form id asks for all forms of the set.
    auto text = preview::FormSetText(host.Session(), tab.formSet, std::nullopt, language, &error);
    ASSERT_TRUE(text.has_value()) << error;
    EXPECT_EQ(text->substr(0, text->find('\n')),
              "Form set \"" + expect.Text(formSet.title) + "\" " + formSet.guid.ToString() + " (" + language + ", " +
                  std::to_string(formSet.forms.size()) + (formSet.forms.size() == 1 ? " form)" : " forms)"));
    const auto parsed = Parse(*text);
    ASSERT_EQ(parsed.size(), formSet.forms.size());
    for (const ifr::Form& form : formSet.forms) {
      SCOPED_TRACE("form " + ifr::Hex(form.formId));
      ASSERT_EQ(parsed.count(form.formId), 1u);
      const FormText& shown = parsed.at(form.formId);
      EXPECT_EQ(shown.heading, "Form " + ifr::Hex(form.formId) + " \"" + expect.Text(form.title) + "\"");
      // Counts printed lines, not statements; labels do not advance it.
      std::size_t line = 0;
      for (const ifr::Statement& s : form.statements) {
        const char* kind = KindName(s.kind);
        if (kind == nullptr) continue;
        // Stops before reading past the end when the listing has too few lines. The check after
        // the loop catches the opposite case, lines that no statement accounts for.
        ASSERT_LT(line, shown.lines.size());
        const Line& item = shown.lines[line++];
        SCOPED_TRACE(item.prompt);
        EXPECT_EQ(item.kind, kind);
        EXPECT_EQ(item.question, s.question ? ifr::Hex(s.question->questionId, 4) : "");
        EXPECT_EQ(item.prompt, expect.Text(s.prompt));
        EXPECT_EQ(item.state, expect.State(form, s));
        EXPECT_EQ(item.value, expect.Value(s));
        // Only a goto may carry a target; on any other kind a printed target is a failure.
        EXPECT_EQ(item.target, s.kind == ifr::StatementKind::Ref ? std::optional(ifr::Hex(s.targetForm)) : std::nullopt);
      }
      EXPECT_EQ(line, shown.lines.size());
    }
  }
}

TEST(PreviewShow, EveryItemOfEveryFormSetMatchesTheFormDataAndTheVariables) { CheckFormSets("en-US"); }

// A text that the German package lacks is expected as "!", not as the English text.
TEST(PreviewShow, InGermanTheTextsAreTheGermanPackagesOrMarkedMissing) { CheckFormSets("de-DE"); }

TEST(PreviewShow, OneFormOnlyAndUnknownFormsAreRefused) {
  auto started = Start();
  ASSERT_TRUE(started.ok) << started.error;
  preview::SetupHost host(*started.machine);
  std::string error;
  ASSERT_TRUE(host.Open(&error)) << error;
  // Tab 2 is Advanced, in the order that CheckFormSets verifies.
  const std::size_t advanced = host.Tabs().at(2).formSet;
  auto text = preview::FormSetText(host.Session(), advanced, 0x2, "en-US", &error);
  ASSERT_TRUE(text.has_value()) << error;
  const auto parsed = Parse(*text);
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed.begin()->second.heading, "Form 0x2 \"Boot Options\"");
  // An unknown form gives no text at all, and the message names both the form set and the id that
  // was asked for.
  EXPECT_FALSE(preview::FormSetText(host.Session(), advanced, 0x7777, "en-US", &error).has_value());
  EXPECT_EQ(error, "form set Advanced has no form 0x7777");
}

// Reads the items, changes one question in the session and reads them again. Nothing is saved in
// between, so the second reading has to reflect the session's unsaved value.
TEST(PreviewShow, AChangeInTheBrowserShowsInTheTextAtOnce) {
  auto started = Start();
  ASSERT_TRUE(started.ok) << started.error;
  preview::SetupHost host(*started.machine);
  std::string error;
  ASSERT_TRUE(host.Open(&error)) << error;
  const std::size_t advanced = host.Tabs().at(2).formSet;
  const auto before = preview::FormItems(host.Session(), advanced, 0x2, "en-US", &error);
  ASSERT_TRUE(before.has_value()) << error;
  const auto cdrom = std::find_if(before->begin(), before->end(), [](const auto& i) { return i.questionId == 0x11; });
  ASSERT_NE(cdrom, before->end());
  // The box must start ticked, or changing it to 0 would prove nothing.
  ASSERT_EQ(cdrom->value, U"[X]");
  ASSERT_EQ(host.Session().Change(advanced, 0x11, std::uint64_t{0}), EFI_SUCCESS) << host.Session().LastError();
  const auto after = preview::FormItems(host.Session(), advanced, 0x2, "en-US", &error);
  const auto changed = std::find_if(after->begin(), after->end(), [](const auto& i) { return i.questionId == 0x11; });
  EXPECT_EQ(changed->value, U"[ ]");
}

}  // namespace
}  // namespace previewtest

namespace {

// A password typed during one setup visit appears nowhere afterwards: not in
// a variable, not in the machine's log and not in the boot report of the
// next boot.
TEST(PreviewBootReport, HoldsNoPasswordTypedInTheVisitBefore) {
  preview::DefaultMachine machine;
  std::string error;
  ASSERT_TRUE(machine.Start(&error)) << error;
  sim::SiblingSet& siblings = *machine.platform().Siblings();
  siblings.passwords->cost = sim::PasswordService::LightCost();
  const std::u16string typed = u"Zq9#Report7x";
  // Queued ahead of the callback, whose popups take their input from this queue.
  siblings.popups->QueueText(typed);
  siblings.popups->QueueText(typed);
  EFI_HII_HANDLE security = gSetup.Instances[2].HiiHandle;
  ASSERT_EQ(machine.platform().Browser()->Open(std::span<const EFI_HII_HANDLE>(&security, 1)), EFI_SUCCESS);
  const EFI_HII_CONFIG_ACCESS_PROTOCOL* access = &gSetup.Instances[2].ConfigAccess;
  EFI_IFR_TYPE_VALUE value{};
  EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
  // Calls the driver's callback directly, as a browser does after a change. An action question
  // carries no value, so `value` stays zeroed.
  ASSERT_EQ(access->Callback(access, EFI_BROWSER_ACTION_CHANGED, 0x2027, EFI_IFR_TYPE_ACTION, &value, &request),
            EFI_SUCCESS);
  // Without a password that was really created, finding no trace of it later would mean nothing.
  ASSERT_TRUE(siblings.passwords->Matches(u"AdminPW", typed)) << "the password was created";
  machine.platform().Browser()->Close();
  ASSERT_TRUE(machine.Reboot(&error)) << error;

  // The password is plain ASCII, so its UTF-8 form has one byte per character and can be searched
  // for in narrow text.
  const std::string ascii = sim::Utf8Of(typed);
  const std::string report = preview::FormatBootReport(preview::CollectBootReport(machine));
  EXPECT_EQ(report.find(ascii), std::string::npos);
  std::vector<std::uint8_t> wide;
  // Builds the 16-bit form with the low byte first, as UEFI strings lie in memory: Z becomes 5A
  // 00.
  for (char16_t c : typed) wide.insert(wide.end(), {static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>(c >> 8)});
  // Covers every variable left after the reboot, including whatever the password service stored.
  // std::search returns the end of the data when nothing matches.
  for (const sim::Variable& v : machine.machine().Variables().All()) {
    EXPECT_EQ(std::search(v.data.begin(), v.data.end(), wide.begin(), wide.end()), v.data.end()) << sim::Utf8Of(v.name);
    EXPECT_EQ(std::search(v.data.begin(), v.data.end(), ascii.begin(), ascii.end()), v.data.end()) << sim::Utf8Of(v.name);
  }
  // Log entries are narrow strings, so only the ASCII form is looked for.
  for (const std::string& line : machine.machine().Errors().Entries()) EXPECT_EQ(line.find(ascii), std::string::npos);
}

}  // namespace
