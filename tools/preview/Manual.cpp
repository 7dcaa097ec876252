// The setup manual as static HTML (see preview/Manual.h).
#include "preview/Manual.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <string_view>

#include "core/SetupVariables.h"
#include "forms/FormPackages.h"
#include "ifr/Evaluator.h"
#include "ifr/Reader.h"
#include "ifr/Text.h"
#include "preview/Profile.h"
#include "sim/HiiDatabase.h"
#include "sim/Text.h"

namespace preview {
namespace {

// ---------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------

void AppendUtf8(std::string& out, char32_t c) {
  // The range of the code point picks one to four bytes. U+20AC takes the three-byte branch:
  // 0x20AC >> 12 gives E2, the middle six bits give 82 and the low six give AC. Surrogates are not
  // checked for here, so the caller has to join or replace them first, as Esc does.
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// A UTF-16 text of the string packages as HTML text (also good inside a
// quoted attribute): markup characters escaped, control characters other
// than tab and line feed, unpaired surrogates and non-characters replaced
// by U+FFFD, carriage returns dropped.
std::string Esc(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // The bound on i + 1 is tested before the next unit is read, so a high surrogate at the very
    // end of the text falls through to the unpaired case.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Each half gives ten bits above the 0x10000 base. D83D DE00 becomes 0x10000 + (0x3D << 10)
      // + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      // The low half is used up here. Without this step the next turn would take it for an
      // unpaired surrogate and add a U+FFFD after the character.
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    // The continue statements belong to the for loop, not to the switch, so an escaped or dropped
    // character never reaches the replacement test and AppendUtf8 below.
    switch (c) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += "&quot;";
        continue;
      case '\'':
        out += "&#39;";
        continue;
      case '\r':
        continue;
      default:
        break;
    }
    // The second range covers DEL and the C1 controls, 0x7F to 0x9F. U+00A0, the no-break space,
    // is the first code above it that stays as it is.
    if ((c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c < 0xA0) || c == 0xFFFE || c == 0xFFFF) c = 0xFFFD;
    AppendUtf8(out, c);
  }
  return out;
}

// An ASCII or UTF-8 text of ours (names, numbers) as HTML text.
std::string Esc(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  // Going byte by byte is right for UTF-8 too: the five markup characters are ASCII, and the bytes
  // of a multi-byte sequence are 0x80 or higher, so none of them can match a case.
  for (char c : text) {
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
      default:
        out.push_back(c);
    }
  }
  return out;
}
// The explicit string_view selects the overload above. Passing the string itself would pick this
// same function again and recurse without end.
std::string Esc(const std::string& text) { return Esc(std::string_view(text)); }

// An empty text counts as blank, because all_of holds for an empty range. A no-break space or a
// carriage return counts as content.
bool Blank(const std::u16string& text) {
  return std::all_of(text.begin(), text.end(), [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n'; });
}

std::string Hex(std::uint64_t value, int digits = 1) { return ifr::Hex(value, digits); }
std::string QidText(std::uint16_t id) { return Hex(id, 4); }
// The id attribute of a question and the links to it both come from this function through
// Item::anchor, so a change of the format here keeps them matched.
std::string QuestionAnchor(std::uint16_t id) { return "q-" + QidText(id); }
// Used for the id of the form's section as well as for the gotos, contents lists and controls that
// link to it, from the form set's own page and from the index page.
std::string FormAnchor(std::uint16_t id) { return "form-" + Hex(id); }

// The range is inclusive: first 4 and count 2 read "bytes 4-5". A count of 0 is worded like a
// single byte, which also keeps first + count - 1 from wrapping around at first 0.
std::string ByteRange(std::size_t first, std::size_t count) {
  if (count <= 1) return "byte " + std::to_string(first);
  return "bytes " + std::to_string(first) + "-" + std::to_string(first + count - 1);
}

// The language attribute of a package's code: the codes that name no real
// region ("ja-JA", "da-DA", "sv-SV") by their language alone.
std::string LangAttribute(const std::string& code) {
  // Built on the first call and kept. These codes must be looked up before the general check,
  // which would let them through unchanged.
  static const std::map<std::string, std::string> kOwn = {
      {"ja-JA", "ja"}, {"da-DA", "da"}, {"sv-SV", "sv"}, {"no-NO", "no"}};
  const auto found = kOwn.find(code);
  if (found != kOwn.end()) return found->second;
  // PageStart and the other callers put the result into lang attributes without escaping it, so a
  // code with anything but letters, digits and hyphens becomes "und", the tag for an undetermined
  // language. The cast matters because isalnum is undefined for negative char values.
  for (char c : code)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return "und";
  return code.empty() ? "und" : code;
}

// Returns null for a namespace without a short name. NamespaceText and StorageFacts both test for
// that.
const char* NamespaceName(const EFI_GUID& guid) {
  if (sim::SameGuid(guid, SetupVariableGuid)) return "Setup";
  if (sim::SameGuid(guid, FactoryVariableGuid)) return "Factory";
  if (sim::SameGuid(guid, ManufacturingRecordVariableGuid)) return "ManufacturingRecord";
  if (sim::SameGuid(guid, NetworkDnsVariableGuid)) return "NetworkDns";
  return nullptr;
}

// Gives the short name with the GUID in parentheses, or the bare GUID when NamespaceName knows
// none.
std::string NamespaceText(const EFI_GUID& guid) {
  const char* name = NamespaceName(guid);
  const std::string text = sim::FormatGuid(guid);
  return name != nullptr ? std::string(name) + " (" + text + ")" : text;
}

// The same variable name may stand in two namespaces, so the GUID is part of the key. CoveragePage
// joins varstores, question bindings and layout entries by this string, and the three match only
// because all of them build it here.
std::string VariableKey(const std::string& name, const EFI_GUID& guid) { return name + "/" + sim::FormatGuid(guid); }

// ---------------------------------------------------------------------------
// What a form set holds, language aside
// ---------------------------------------------------------------------------

struct Storage {
  // StorageOf sets at most one of present and clock. With both false the question has no storage
  // at all, and the fields below keep their defaults.
  bool present = false;
  bool clock = false;  // date and time: the real-time clock
  std::string variable;
  EFI_GUID guid{};
  std::uint16_t varStoreId = 0;
  std::uint16_t offset = 0;
  std::size_t width = 0;
  std::string field;        // the layout field at the offset; empty when none
  // Zero when the question starts where the field starts. The field's own first byte is therefore
  // offset - fieldAt, which StorageFacts uses.
  std::size_t fieldAt = 0;  // offset of the question inside that field
  std::size_t fieldWidth = 0;
  // Tells two cases of an empty field apart: with a known layout the byte has no name there and
  // the page warns, while without a layout nothing can be said about it.
  bool layoutKnown = false;  // the layout table has the variable

  // "KX_BootOptions.FastBoot" or "KX_BootOptions byte 3".
  std::string Name() const {
    // A question that starts inside a field gets the distance appended: two bytes into field F of
    // variable V it reads "V.F+2". The result is plain text, so callers escape it before it goes
    // into HTML.
    if (!field.empty()) return variable + "." + field + (fieldAt != 0 ? "+" + std::to_string(fieldAt) : "");
    return variable + " " + ByteRange(offset, width);
  }
};

// Points into the parsed form set and owns none of it, so the ManualSource must outlive the items.
struct Item {
  const ifr::Statement* statement = nullptr;
  const ifr::Form* form = nullptr;
  std::size_t index = 0;  // in the form
  // Set for a question that stands under a disable-if whose expression is plainly TRUE. Such a
  // question is left out of its form's list and gets a row in the helpers section instead.
  bool helper = false;
  bool endLabel = false;                   // a label right after another one: the end of an insertion place
  std::vector<std::size_t> ownConditions;  // the statement's conditions less the form's
  Storage storage;
  // Unescaped text for an id attribute, made from hex numbers, decimal numbers and hyphens with a
  // short prefix: "q-" for questions, "s-" for other statements.
  std::string anchor;
};

// A condition of one item (or a form), as a question it tests sees it.
struct Control {
  // Points into FormSetInfo::items. ControlFacts reads null as the whole form and links to the
  // form's heading instead of an item.
  const Item* item = nullptr;       // null for a form-level condition
  const ifr::Form* form = nullptr;  // the form concerned
  std::size_t condition = 0;
};

// The item pointers refer to the items vector of the FormSetInfo that holds this entry.
struct FormInfo {
  const ifr::Form* form = nullptr;
  std::vector<const Item*> items;        // in form order, helpers and end labels left out
  std::vector<const Item*> reachedFrom;  // the gotos that lead here
};

// The lists and maps hold pointers into items, so items must not grow once they are filled. Moving
// a FormSetInfo keeps those pointers good, since a moved vector hands over its elements in place,
// but a copy would still point into the items it was copied from.
struct FormSetInfo {
  const ManualFormSet* source = nullptr;
  const ifr::FormSet* formSet = nullptr;
  std::vector<Item> items;      // every statement of every form
  std::vector<FormInfo> forms;  // in menu order
  std::vector<const Item*> helpers;
  // Holds the first item for a question id. A later question with the same id stays in items but
  // is not found through this map.
  std::map<std::uint16_t, const Item*> questions;
  std::map<std::uint16_t, std::vector<Control>> controls;  // by tested question id
  std::map<std::uint16_t, std::size_t> formIndex;          // form id -> index in forms
  // A set, so a text used in several places counts once in the fallback totals. Id 0, which stands
  // for no text, is taken out by Analyse.
  std::set<std::uint16_t> strings;                         // every string id the page shows
  const ifr::StringPackage* english = nullptr;
};

// Looks at the root node alone. An expression that merely comes out true, such as NOT FALSE, does
// not count, and an empty expression fails the root test before the node is read.
bool IsDisableTrue(const ifr::Condition& condition) {
  if (condition.kind != ifr::ConditionKind::DisableIf) return false;
  const ifr::Expression& e = condition.expression;
  return e.root != ifr::kNone && e.root < e.nodes.size() && e.nodes[e.root].kind == ifr::ExprKind::True;
}

Storage StorageOf(const ifr::FormSet& formSet, const ifr::Statement& statement) {
  Storage storage;
  // Subtitles, labels and other statements without a question header keep the default Storage,
  // which the pages show as no storage.
  if (!statement.question) return storage;
  const ifr::QuestionHeader& q = *statement.question;
  // Varstore id 0 means that no variable stands behind the question. For dates and times that is
  // the real-time clock; other kinds have no storage.
  if (q.varStoreId == 0) {
    storage.clock = statement.kind == ifr::StatementKind::Date || statement.kind == ifr::StatementKind::Time;
    return storage;
  }
  const ifr::VarStore* varStore = formSet.FindVarStore(q.varStoreId);
  storage.present = true;
  storage.varStoreId = q.varStoreId;
  storage.offset = q.varOffset;
  // A width of 0 is taken as one byte, so a stored question occupies at least one cell of the byte
  // map in CoveragePage.
  storage.width = statement.width != 0 ? statement.width : 1;
  // The form set declares no such varstore. The question still counts as stored, under a name made
  // from the id, and the GUID stays zero, which is why StorageFacts then prints no namespace.
  if (varStore == nullptr) {
    storage.variable = "varstore " + Hex(q.varStoreId, 4);
    return storage;
  }
  storage.variable = varStore->name;
  storage.guid = varStore->guid.ToEfi();
  const LayoutVariable* layout = FindLayout(varStore->name, &storage.guid);
  if (layout == nullptr) return storage;
  storage.layoutKnown = true;
  // The range of a field is half open: a field at 4 with width 8 holds offsets 4 to 11, so a
  // question at offset 6 gets fieldAt 2. Only the first byte of the question is compared, and the
  // first matching field wins.
  for (const auto& [name, where] : layout->fields) {
    if (q.varOffset >= where.offset && q.varOffset < where.offset + where.width) {
      storage.field = name;
      storage.fieldAt = q.varOffset - where.offset;
      storage.fieldWidth = where.width;
      break;
    }
  }
  return storage;
}

// Scans the flat node array instead of walking the tree, which finds tests at any depth under AND,
// OR and NOT. The caller's set removes repeated ids.
void CollectExpressionQuestions(const ifr::Expression& e, std::set<std::uint16_t>* ids) {
  for (const ifr::ExprNode& node : e.nodes)
    if (node.kind == ifr::ExprKind::EqIdVal) ids->insert(node.questionId);
}

FormSetInfo Analyse(const ManualFormSet& source) {
  FormSetInfo info;
  info.source = &source;
  // The first form set found serves as a fallback, and one whose GUID matches the source replaces
  // it. A list with no matching GUID therefore still yields a form set, and among several matches
  // the last one stays.
  for (const ifr::FormsPackage& package : source.packages.forms)
    for (const ifr::FormSet& formSet : package.formSets)
      if (info.formSet == nullptr || formSet.guid == ifr::Guid::From(source.guid)) info.formSet = &formSet;
  info.english = source.packages.FindLanguage("en-US");
  // Without an en-US package the first one in the list takes its place as the fallback text. The
  // pointer stays null only when the list has no string package.
  if (info.english == nullptr && !source.packages.strings.empty()) info.english = &source.packages.strings.front();
  // The caller gets a FormSetInfo with a null formSet. Other code has to test for that: the tabs,
  // the index, the coverage page and BuildManual all skip such an entry.
  if (info.formSet == nullptr) return info;
  const ifr::FormSet& fs = *info.formSet;
  info.strings.insert(fs.title);

  std::size_t total = 0;
  for (const ifr::Form& form : fs.forms) total += form.statements.size();
  // Saves reallocations while the items are added. Pointers to the items are taken in the later
  // loops, after the last push_back.
  info.items.reserve(total);
  for (const ifr::Form& form : fs.forms) {
    info.strings.insert(form.title);
    for (std::size_t i = 0; i < form.statements.size(); ++i) {
      const ifr::Statement& st = form.statements[i];
      Item item;
      item.statement = &st;
      item.form = &form;
      item.index = i;
      for (std::size_t c : st.conditions) {
        // A statement's condition list also holds those of its form. With form conditions {2} and
        // statement conditions {2, 5} only 5 is kept here, and FormSetPage states 2 once at the
        // head of the form.
        if (std::find(form.conditions.begin(), form.conditions.end(), c) != form.conditions.end()) continue;
        // The condition that makes a question a helper is not listed as its own, since the helpers
        // section states it for all of them. Statements that are not questions keep theirs and
        // will read "Always disabled".
        if (st.IsQuestion() && IsDisableTrue(fs.conditions[c])) {
          item.helper = true;
          continue;
        }
        item.ownConditions.push_back(c);
      }
      // In a run of labels the first one marks the insertion place and each that follows directly
      // counts as an end. The test on i keeps the first statement of a form from looking before
      // the array.
      item.endLabel =
          st.kind == ifr::StatementKind::Label && i > 0 && form.statements[i - 1].kind == ifr::StatementKind::Label;
      item.storage = StorageOf(fs, st);
      // A statement that is not a question has no id of its own, so its anchor is built from the
      // form id and its index in the form. Inserting a statement into a form therefore shifts the
      // anchors behind it.
      item.anchor =
          st.IsQuestion() ? QuestionAnchor(st.question->questionId) : "s-" + Hex(form.formId) + "-" + std::to_string(i);
      // Collects what the page can show, so Fallbacks can count missing texts without rendering.
      // Ids of 0 may get in here and are removed after the loop.
      info.strings.insert(st.prompt);
      info.strings.insert(st.help);
      if (st.kind == ifr::StatementKind::Text) info.strings.insert(st.textTwo);
      // ItemHtml leaves ignored options out of the list, so their texts must not count as
      // fallbacks either.
      for (const ifr::Option& option : st.options)
        if (!option.ignored) info.strings.insert(option.text);
      info.items.push_back(std::move(item));
    }
  }
  info.strings.erase(0);
  // The items vector is complete now, so its element addresses are final and may be stored.
  // emplace keeps the first question where an id repeats.
  for (const Item& item : info.items) {
    if (item.statement->IsQuestion()) info.questions.emplace(item.statement->question->questionId, &item);
    if (item.helper) info.helpers.push_back(&item);
  }

  // Menu order: the top form, then depth first along the gotos in the
  // order they stand; then the forms no goto reaches, in stream order.
  std::map<std::uint16_t, const ifr::Form*> byId;
  for (const ifr::Form& form : fs.forms) byId.emplace(form.formId, &form);
  std::vector<const ifr::Form*> order;
  std::set<std::uint16_t> seen;
  std::map<std::uint16_t, std::vector<const Item*>> gotosTo;
  // Grouped by target id whether or not that form exists. Ids that match no form are simply never
  // looked up later.
  for (const Item& item : info.items)
    if (item.statement->kind == ifr::StatementKind::Ref) gotosTo[item.statement->targetForm].push_back(&item);
  std::vector<const ifr::Form*> stack;
  // A depth-first walk with its own stack. If form 1 has gotos to 2 and 3, and form 2 one to 4,
  // the order becomes 1, 2, 4, 3.
  auto visit = [&](const ifr::Form* start) {
    stack.push_back(start);
    while (!stack.empty()) {
      const ifr::Form* form = stack.back();
      stack.pop_back();
      // A form can be on the stack twice when two forms lead to it before it is taken off. The
      // test here, not the one made when pushing, is what lists it once and ends cycles of gotos.
      if (!seen.insert(form->formId).second) continue;
      order.push_back(form);
      std::vector<const ifr::Form*> next;
      for (const ifr::Statement& st : form->statements) {
        if (st.kind != ifr::StatementKind::Ref) continue;
        const auto target = byId.find(st.targetForm);
        // A goto to a form that the set does not hold is passed over here. ItemHtml shows it later
        // with a warning.
        if (target != byId.end() && seen.count(st.targetForm) == 0) next.push_back(target->second);
      }
      // Pushed in reverse, so the first goto of the form ends on top of the stack and is visited
      // first.
      for (auto it = next.rbegin(); it != next.rend(); ++it) stack.push_back(*it);
    }
  };
  if (!fs.forms.empty()) visit(&fs.forms.front());
  // Each form still unseen starts a walk of its own, so the forms below it follow it directly
  // instead of keeping their place in the stream.
  for (const ifr::Form& form : fs.forms)
    if (seen.count(form.formId) == 0) visit(&form);

  std::map<const ifr::Form*, std::size_t> position;
  for (const ifr::Form* form : order) {
    position[form] = info.forms.size();
    info.formIndex[form->formId] = info.forms.size();
    FormInfo entry;
    entry.form = form;
    const auto from = gotosTo.find(form->formId);
    // A form no goto leads to keeps an empty list, from which FormSetPage writes its "Reached by
    // no goto" line.
    if (from != gotosTo.end()) entry.reachedFrom = from->second;
    info.forms.push_back(std::move(entry));
  }
  // Walks the items in stream order, so every form's list keeps the order of its statements
  // although the forms themselves were reordered.
  for (const Item& item : info.items) {
    FormInfo& form = info.forms[position[item.form]];
    // A run of labels (start and end) marks one place.
    if (!item.helper && !item.endLabel) form.items.push_back(&item);
  }

  // What every tested question controls.
  for (const Item& item : info.items) {
    // An end label is never written to the page, so a link to it would lead nowhere. Helpers do
    // stay in, since HelperRow gives them an anchor.
    if (item.endLabel) continue;
    for (std::size_t c : item.ownConditions) {
      // One set per condition: a condition that tests question 5 twice adds one control to 5, and
      // one that tests 5 and 6 adds one to each.
      std::set<std::uint16_t> ids;
      CollectExpressionQuestions(fs.conditions[c].expression, &ids);
      for (std::uint16_t id : ids) info.controls[id].push_back({&item, item.form, c});
    }
  }
  // A condition on a form is recorded once with a null item, instead of once for each statement
  // the form holds.
  for (const ifr::Form& form : fs.forms) {
    for (std::size_t c : form.conditions) {
      std::set<std::uint16_t> ids;
      CollectExpressionQuestions(fs.conditions[c].expression, &ids);
      for (std::uint16_t id : ids) info.controls[id].push_back({nullptr, &form, c});
    }
  }
  return info;
}

// ---------------------------------------------------------------------------
// One language
// ---------------------------------------------------------------------------

struct PageLanguage {
  std::string code;
  std::string lang;  // the HTML language attribute
  // Empty when the package holds no text for its own language name. The language bar and the
  // chooser then show the code instead.
  std::u16string ownName;
};

// Renders the pages of one language. It stores references to everything it is given, so the
// source, the analysed form sets and the language list must outlive it and must not be resized
// while it is in use.
class Writer {
 public:
  Writer(const ManualSource& source, const std::vector<FormSetInfo>& formSets,
         const std::vector<PageLanguage>& languages, const PageLanguage& language)
      : source_(source), formSets_(formSets), languages_(languages), language_(language) {}

  std::string IndexPage();
  std::string FormSetPage(std::size_t formSet);
  std::string CoveragePage();

 private:
  // Strings of the form set's package list in this language.
  const ifr::StringPackage* Package(const FormSetInfo& fs) const {
    // May be null: BuildManual checks the wanted languages against the first form set alone, so
    // another one can lack the package. The text functions then go on to English.
    return fs.source->packages.FindLanguage(language_.code);
  }
  // The text of a string id as HTML: this language's, else English marked
  // as a fallback.
  std::string Text(const FormSetInfo& fs, std::uint16_t id) const;
  // The same as plain text for an attribute; *fallback tells whether it is English.
  std::u16string PlainText(const FormSetInfo& fs, std::uint16_t id, bool* fallback = nullptr) const;
  std::size_t Fallbacks(const FormSetInfo& fs) const;

  // title and the tab labels are HTML already and are not escaped again. file is the page's own
  // name, used to link to the same page in other languages, and current names the tab to mark:
  // "index", "coverage" or a form set's file without its extension.
  void PageStart(std::string& out, const std::string& title, const std::string& file, const std::string& current);
  void PageEnd(std::string& out);

  // Returns HTML, as do the phrase and name functions below. Their results are joined without
  // further escaping.
  std::string QuestionName(const FormSetInfo& fs, std::uint16_t id, bool link) const;
  std::string ValueWord(const FormSetInfo& fs, const ifr::Statement* question, std::uint64_t value) const;
  std::string Phrase(const FormSetInfo& fs, const ifr::Expression& e, std::size_t node, int parent) const;
  std::string EqPhrase(const FormSetInfo& fs, std::uint16_t id, const std::vector<std::uint64_t>& values,
                       bool negated) const;
  std::string ConditionText(const FormSetInfo& fs, std::size_t condition) const;
  std::string ItemName(const FormSetInfo& fs, const Item& item) const;
  std::string NumberText(const ifr::Statement& st, std::uint64_t value) const;
  std::string DefaultText(const FormSetInfo& fs, const ifr::Statement& st) const;
  void StorageFacts(std::string& out, const Item& item) const;
  void ControlFacts(std::string& out, const FormSetInfo& fs, std::uint16_t id) const;
  void ItemHtml(std::string& out, const FormSetInfo& fs, const Item& item);
  void HelperRow(std::string& out, const FormSetInfo& fs, const Item& item);

  const ManualSource& source_;
  const std::vector<FormSetInfo>& formSets_;
  const std::vector<PageLanguage>& languages_;
  const PageLanguage& language_;
};

std::u16string Writer::PlainText(const FormSetInfo& fs, std::uint16_t id, bool* fallback) const {
  // Cleared at the start, so the caller's flag is set on every path. Id 0 returns an empty text
  // that does not count as a fallback.
  if (fallback != nullptr) *fallback = false;
  if (id == 0) return {};
  if (const ifr::StringPackage* package = Package(fs))
    if (const std::u16string* text = package->Find(id)) return *text;
  // Set before the English lookup, so it is also true when English lacks the text and the result
  // is the "missing" note.
  if (fallback != nullptr) *fallback = true;
  if (fs.english != nullptr)
    if (const std::u16string* text = fs.english->Find(id)) return *text;
  return u"[string " + sim::Utf16Of(Hex(id, 4)) + u" missing]";
}

// Follows the same search order as PlainText but wraps a fallback in a span. The result may hold
// tags, so it cannot go into an attribute or a title element; those places use PlainText with Esc.
std::string Writer::Text(const FormSetInfo& fs, std::uint16_t id) const {
  if (id == 0) return {};
  if (const ifr::StringPackage* package = Package(fs))
    if (const std::u16string* text = package->Find(id)) return Esc(*text);
  if (fs.english != nullptr)
    if (const std::u16string* text = fs.english->Find(id))
      return "<span class=\"fb\" lang=\"en-US\" title=\"not in this language: the English text\">" + Esc(*text) +
             "</span>";
  return "<span class=\"missing\">[string " + Hex(id, 4) + " missing]</span>";
}

// Counts every id this language lacks, including those English lacks too. With no package for the
// language the count equals the number of strings in the set.
std::size_t Writer::Fallbacks(const FormSetInfo& fs) const {
  const ifr::StringPackage* package = Package(fs);
  std::size_t count = 0;
  for (std::uint16_t id : fs.strings)
    if (package == nullptr || package->Find(id) == nullptr) ++count;
  return count;
}

// These words become CSS classes and data-kind values, and the style sheet has a rule for
// "subtitle", so a change here reaches beyond the wording. The switch has no default, which lets a
// compiler warn about a kind without a case.
const char* KindName(ifr::StatementKind kind) {
  switch (kind) {
    case ifr::StatementKind::Subtitle:
      return "subtitle";
    case ifr::StatementKind::Text:
      return "text";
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
    case ifr::StatementKind::Label:
      return "label";
  }
  return "statement";
}
// The wording shown to readers, kept apart from KindName so that it can change without touching
// class names.
const char* KindWords(ifr::StatementKind kind) {
  switch (kind) {
    case ifr::StatementKind::Subtitle:
      return "subtitle";
    case ifr::StatementKind::Text:
      return "text";
    case ifr::StatementKind::Ref:
      return "goto";
    case ifr::StatementKind::Action:
      return "action";
    case ifr::StatementKind::OneOf:
      return "choice (one of)";
    case ifr::StatementKind::Checkbox:
      return "check box";
    case ifr::StatementKind::Numeric:
      return "number";
    case ifr::StatementKind::Date:
      return "date";
    case ifr::StatementKind::Time:
      return "time";
    case ifr::StatementKind::Label:
      return "label";
  }
  return "statement";
}

std::string Writer::QuestionName(const FormSetInfo& fs, std::uint16_t id, bool link) const {
  const auto found = fs.questions.find(id);
  // Conditions may test a question that the form set does not define. The id is then given as
  // text, even when a link was asked for, because there is no anchor to point to.
  if (found == fs.questions.end()) return "question " + QidText(id) + " (not in this form set)";
  const Item& item = *found->second;
  std::string name;
  bool byPrompt = false;
  // A helper is never shown in the menus, so its prompt would mean nothing to a reader. It is
  // named by its storage below.
  if (!item.helper && item.statement->prompt != 0) {
    const std::u16string english = fs.english != nullptr && fs.english->Find(item.statement->prompt) != nullptr
                                       ? *fs.english->Find(item.statement->prompt)
                                       : std::u16string();
    // One readable prompt, in English or in this language, is enough. Checking both keeps the
    // choice between prompt and storage name from resting on a blank text in one of the two
    // packages.
    byPrompt = !Blank(english) || !Blank(PlainText(fs, item.statement->prompt));
  }
  if (byPrompt) {
    // Text has escaped the prompt already, and it may carry the fallback span, so it goes in as it
    // is.
    name = "“" + Text(fs, item.statement->prompt) + "”";
  } else if (item.storage.present) {
    name = "<code>" + Esc(item.storage.Name()) + "</code>";
  } else {
    name = "question " + QidText(id);
  }
  if (!link) return name;
  return "<a href=\"#" + item.anchor + "\">" + name + "</a>";
}

std::string Writer::NumberText(const ifr::Statement& st, std::uint64_t value) const {
  // st.flags are the flags of the numeric or one-of opcode, which hold the display format in a bit
  // field. They are not the question header flags that ItemHtml reads for the badges, and the
  // field must be masked before it is compared.
  if ((st.flags & EFI_IFR_DISPLAY) == EFI_IFR_DISPLAY_UINT_HEX) return Hex(value);
  return std::to_string(value);
}

// Turns a tested value into the word the menu shows for it. A check box value other than 0 or 1,
// and a one-of value without a visible option, fall through to the decimal number.
std::string Writer::ValueWord(const FormSetInfo& fs, const ifr::Statement* question, std::uint64_t value) const {
  if (question != nullptr) {
    if (question->kind == ifr::StatementKind::Checkbox) {
      if (value == 1) return "on";
      if (value == 0) return "off";
    }
    if (question->kind == ifr::StatementKind::OneOf) {
      for (const ifr::Option& option : question->options)
        if (!option.ignored && option.value == value) return "“" + Text(fs, option.text) + "”";
    }
  }
  return std::to_string(value);
}

// "“Fast Boot” is on", "PlatformSupport.TpmPresent is 0 or 1",
// "“Boot Mode” is not “Legacy”".
std::string Writer::EqPhrase(const FormSetInfo& fs, std::uint16_t id, const std::vector<std::uint64_t>& values,
                             bool negated) const {
  // The question may be unknown here. A null pointer then leads ValueWord to plain numbers, and
  // QuestionName says that the form set does not hold it.
  const auto found = fs.questions.find(id);
  const ifr::Statement* question = found != fs.questions.end() ? found->second->statement : nullptr;
  std::string out = QuestionName(fs, id, true) + " is ";
  // The negation is folded into the word: "not 1" reads "off" and "not 0" reads "on". Other values
  // of a check box take the general path below.
  if (question != nullptr && question->kind == ifr::StatementKind::Checkbox && values.size() == 1 && values[0] <= 1) {
    return out + ((values[0] == 1) != negated ? "on" : "off");
  }
  if (negated) out += values.size() > 1 ? "none of " : "not ";
  // Runs of three or more consecutive numbers read "0 to 7".
  std::vector<std::string> words;
  // The values of a one-of appear as option texts, and a range between two texts would hide the
  // options in between, so runs are joined for other questions only.
  const bool numeric = question == nullptr || question->kind != ifr::StatementKind::OneOf;
  for (std::size_t i = 0; i < values.size();) {
    // j moves to the last value of the run that starts at i. Values 0, 1, 2, 5 give "0 to 2" and
    // "5", which read "0 to 2 or 5". A pair such as 0, 1 fails the test j - i >= 2 and stays "0 or
    // 1". The values are not sorted first, so only ascending neighbours join.
    std::size_t j = i;
    while (numeric && j + 1 < values.size() && values[j + 1] == values[j] + 1) ++j;
    if (j - i >= 2) {
      words.push_back(ValueWord(fs, question, values[i]) + " to " + ValueWord(fs, question, values[j]));
      i = j + 1;
    } else {
      words.push_back(ValueWord(fs, question, values[i]));
      ++i;
    }
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Commas stand between the words except before the last one: A, B, C read "A, B or C", or "A,
    // B and C" after "none of".
    if (i > 0) out += i + 1 == words.size() ? (negated ? " and " : " or ") : ", ";
    out += words[i];
  }
  return out;
}

// parent: 0 top, 1 inside AND, 2 inside OR, 3 inside NOT.
std::string Writer::Phrase(const FormSetInfo& fs, const ifr::Expression& e, std::size_t node, int parent) const {
  // Covers an empty expression and an index outside the node array, so callers can pass a root
  // without checking it.
  if (node == ifr::kNone || node >= e.nodes.size()) return "(no condition)";
  const ifr::ExprNode& n = e.nodes[node];
  switch (n.kind) {
    case ifr::ExprKind::True:
      return "always";
    case ifr::ExprKind::False:
      return "never";
    case ifr::ExprKind::Unsupported:
      // An opcode the reader does not decode is named in the text, so the condition is not
      // mistaken for a simpler one.
      return "an undecoded test (opcode " + Hex(n.opcode, 2) + ")";
    case ifr::ExprKind::EqIdVal:
      return EqPhrase(fs, n.questionId, {n.value}, false);
    case ifr::ExprKind::Not: {
      if (n.operands.size() != 1) return "(malformed NOT)";
      const ifr::ExprNode& inner = e.nodes[n.operands[0]];
      // A negated equality reads better as "is not" than as a bracketed NOT, so the inner test is
      // worded directly.
      if (inner.kind == ifr::ExprKind::EqIdVal) return EqPhrase(fs, inner.questionId, {inner.value}, true);
      return "not (" + Phrase(fs, e, n.operands[0], 3) + ")";
    }
    case ifr::ExprKind::And:
    case ifr::ExprKind::Or: {
      // Flatten a chain of one operator; neighbouring tests of one question
      // in an OR read as one list of values.
      std::vector<std::size_t> operands;
      // A stack of nodes still to open. OR(OR(a, b), c) opens the root, then the inner OR, and
      // leaves the operands a, b, c in reading order. A node of the other operator is kept whole
      // and worded by a recursive call.
      std::vector<std::size_t> pending = {node};
      while (!pending.empty()) {
        const std::size_t at = pending.back();
        pending.pop_back();
        const ifr::ExprNode& m = e.nodes[at];
        if (m.kind == n.kind) {
          // Reversed because the stack gives back the last one pushed first; otherwise the tests
          // would read from right to left.
          for (auto it = m.operands.rbegin(); it != m.operands.rend(); ++it) pending.push_back(*it);
        } else {
          operands.push_back(at);
        }
      }
      const bool isOr = n.kind == ifr::ExprKind::Or;
      std::vector<std::string> parts;
      for (std::size_t i = 0; i < operands.size();) {
        const ifr::ExprNode& first = e.nodes[operands[i]];
        // Q == 1 OR Q == 2 OR P == 0 becomes two parts, "Q is 1 or 2" and "P is 0". Equal
        // questions that are not neighbours stay apart, which keeps the order of the source, and
        // an AND is never merged, since "1 or 2" would change its meaning.
        if (isOr && first.kind == ifr::ExprKind::EqIdVal) {
          std::vector<std::uint64_t> values = {first.value};
          std::size_t j = i + 1;
          while (j < operands.size() && e.nodes[operands[j]].kind == ifr::ExprKind::EqIdVal &&
                 e.nodes[operands[j]].questionId == first.questionId) {
            values.push_back(e.nodes[operands[j]].value);
            ++j;
          }
          parts.push_back(EqPhrase(fs, first.questionId, values, false));
          // j stands on the first operand that did not fit the list, so the merged ones are not
          // visited again.
          i = j;
          continue;
        }
        parts.push_back(Phrase(fs, e, operands[i], isOr ? 2 : 1));
        ++i;
      }
      std::string out;
      for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += isOr ? " or " : " and ";
        out += parts[i];
      }
      // At the top level no brackets are needed. (A OR B) AND C keeps them as "(A or B) and C",
      // since the two words would otherwise be ambiguous. Tests merged into one list of values
      // count as a single part and get none.
      const bool wrap = parts.size() > 1 && (parent == 1 || parent == 2 || parent == 3);
      return wrap ? "(" + out + ")" : out;
    }
  }
  return "(unknown test)";
}

std::string Writer::ConditionText(const FormSetInfo& fs, std::size_t index) const {
  const ifr::Condition& condition = fs.formSet->conditions[index];
  // A kind other than suppress-if and gray-out-if is worded as disabled.
  const char* what = condition.kind == ifr::ConditionKind::SuppressIf  ? "Hidden"
                     : condition.kind == ifr::ConditionKind::GrayOutIf ? "Greyed"
                                                                       : "Disabled";
  const ifr::Expression& e = condition.expression;
  // Checked before the root is read below; Phrase has a similar guard, but its wording would not
  // fit into this sentence.
  if (e.root == ifr::kNone || e.root >= e.nodes.size()) return std::string(what) + " (the condition is empty)";
  const ifr::ExprNode& root = e.nodes[e.root];
  // The root TRUE would otherwise read "Hidden while always". The first letter of the word picks
  // its lower-case form.
  if (root.kind == ifr::ExprKind::True)
    return std::string("Always ") + (what[0] == 'H' ? "hidden" : what[0] == 'G' ? "greyed" : "disabled");
  // A leading NOT over a compound test turns into "unless": suppress if NOT (A AND B) reads
  // "Hidden unless A and B", without brackets because the inner phrase starts at parent 0. A
  // single negated equality is left to "while ... is not ...".
  if (root.kind == ifr::ExprKind::Not && root.operands.size() == 1 &&
      e.nodes[root.operands[0]].kind != ifr::ExprKind::EqIdVal) {
    return std::string(what) + " unless " + Phrase(fs, e, root.operands[0], 0);
  }
  return std::string(what) + " while " + Phrase(fs, e, e.root, 0);
}

// Takes the first name that exists: a prompt that is not blank, the storage, the question id, the
// label number, and last the kind. Unlike QuestionName it does not set a helper's prompt aside and
// never adds a link, so callers wrap the result themselves.
std::string Writer::ItemName(const FormSetInfo& fs, const Item& item) const {
  const ifr::Statement& st = *item.statement;
  if (st.prompt != 0 && !Blank(PlainText(fs, st.prompt))) return "“" + Text(fs, st.prompt) + "”";
  if (item.storage.present) return "<code>" + Esc(item.storage.Name()) + "</code>";
  if (st.IsQuestion()) return std::string(KindWords(st.kind)) + " " + QidText(st.question->questionId);
  if (st.kind == ifr::StatementKind::Label) return "the items inserted at label " + Hex(st.labelNumber, 4);
  return std::string("unnamed ") + KindWords(st.kind);
}

std::string Writer::DefaultText(const FormSetInfo& fs, const ifr::Statement& st) const {
  for (const ifr::DefaultValue& d : st.defaults) {
    // Default id 0 is the standard default store. Values for other stores, such as manufacturing
    // defaults, are not shown.
    if (d.defaultId != 0) continue;
    char text[32];
    // Dates and times are structures, not single numbers, so they are formatted and returned
    // before NumericDefault is asked.
    if (d.type == EFI_IFR_TYPE_DATE) {
      std::snprintf(text, sizeof text, "%02u/%02u/%04u", d.date.month, d.date.day, d.date.year);
      return std::string(text) + " (MM/DD/YYYY)";
    }
    if (d.type == EFI_IFR_TYPE_TIME) {
      std::snprintf(text, sizeof text, "%02u:%02u:%02u", d.time.hour, d.time.minute, d.time.second);
      return text;
    }
  }
  const auto value = ifr::NumericDefault(st, 0);
  // An empty string tells ItemHtml that the form data gives no default. A default of 0 is
  // different and yields "0" or "off (0)".
  if (!value) return {};
  if (st.kind == ifr::StatementKind::Checkbox) return *value != 0 ? "on (1)" : "off (0)";
  if (st.kind == ifr::StatementKind::OneOf) {
    // If no visible option has the default value, the bare number is returned below, so the reader
    // still sees what is stored.
    for (const ifr::Option& option : st.options)
      if (!option.ignored && option.value == *value)
        return "“" + Text(fs, option.text) + "” (" + NumberText(st, *value) + ")";
  }
  return NumberText(st, *value);
}

void Writer::StorageFacts(std::string& out, const Item& item) const {
  const Storage& s = item.storage;
  out += "<dt>Storage</dt><dd>";
  if (s.clock) {
    out += "the real-time clock (no variable)";
  } else if (!s.present) {
    out += "none";
  } else {
    out += "<code>" + Esc(s.variable) + "</code>";
    if (!s.field.empty()) {
      out += " field <code>" + Esc(s.field) + "</code>";
      // Written only when the question does not match its field exactly. For a field at 8 with
      // width 4 and a one-byte question at offset 10, fieldAt is 2 and the text reads "bytes 8-11
      // of the field".
      if (s.fieldAt != 0 || s.fieldWidth != s.width)
        out += " (" + ByteRange(s.offset - s.fieldAt, s.fieldWidth) + " of the field)";
    } else if (s.layoutKnown) {
      out += " <span class=\"warn\">(no field of the layout names this byte)</span>";
    }
    out += ", offset " + std::to_string(s.offset) + ", width " + std::to_string(s.width) +
           (s.width == 1 ? " byte" : " bytes") + "<br><span class=\"sub\">VarStoreId " + Hex(s.varStoreId, 4);
    // A varstore that was not found leaves the GUID zero, and an all-zero namespace would tell the
    // reader nothing.
    if (NamespaceName(s.guid) != nullptr || s.guid.Data1 != 0) out += ", namespace " + Esc(NamespaceText(s.guid));
    // The fragment has to equal the id that CoveragePage gives the variable's section, "var-" and
    // the name. The two are built separately, so a change to one needs the same change to the
    // other.
    out += " · <a href=\"coverage.html#" + Esc("var-" + s.variable) + "\">byte map</a></span>";
  }
  out += "</dd>";
}

void Writer::ControlFacts(std::string& out, const FormSetInfo& fs, std::uint16_t id) const {
  const auto found = fs.controls.find(id);
  // Writes nothing at all when no condition tests the question. HelperRow relies on this: it
  // compares the output size to decide whether to say "nothing".
  if (found == fs.controls.end() || found->second.empty()) return;
  // Items under the same condition are listed together; labels and blank
  // lines, which show nothing, are left out.
  std::vector<std::pair<std::string, std::vector<const Control*>>> groups;
  for (const Control& control : found->second) {
    if (control.item != nullptr) {
      const ifr::Statement& st = *control.item->statement;
      if (st.kind == ifr::StatementKind::Subtitle && (st.prompt == 0 || Blank(PlainText(fs, st.prompt)))) continue;
    }
    std::string text = ConditionText(fs, control.condition);
    // Groups are matched by their finished wording, so two separate conditions that read the same
    // share one entry. The vector keeps the groups in the order of their first use, which a map
    // would not.
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == text; });
    if (group == groups.end()) {
      groups.push_back({std::move(text), {}});
      // push_back may have moved the elements, so the end iterator from the search is stale and
      // the new group is looked up again.
      group = groups.end() - 1;
    }
    group->second.push_back(&control);
  }
  if (groups.empty()) return;
  out += "<dt>Controls</dt><dd><ul class=\"controls\">";
  for (const auto& [condition, controls] : groups) {
    // The condition text is HTML with links in it and must not be escaped.
    out += "<li>" + condition + ": ";
    for (std::size_t i = 0; i < controls.size(); ++i) {
      const Control& c = *controls[i];
      if (i > 0) out += ", ";
      // No item means the condition covers a whole form, so the link goes to the form's section
      // and shows its id and title.
      if (c.item == nullptr) {
        out += "<a href=\"#" + FormAnchor(c.form->formId) + "\">form " + Hex(c.form->formId) + " “" +
               Text(fs, c.form->title) + "”</a>";
      } else {
        out += "<a href=\"#" + c.item->anchor + "\">" + ItemName(fs, *c.item) + "</a>";
      }
    }
    out += "</li>";
  }
  out += "</ul></dd>";
}

void Writer::ItemHtml(std::string& out, const FormSetInfo& fs, const Item& item) {
  const ifr::Statement& st = *item.statement;
  // A label has no prompt, value or storage, so it gets a short box of its own and returns before
  // the general layout.
  if (st.kind == ifr::StatementKind::Label) {
    out += "<div class=\"label\" id=\"" + item.anchor + "\"><p>Other firmware inserts items here (label " +
           Hex(st.labelNumber, 4) + ").</p>";
    if (!item.ownConditions.empty()) {
      out += "<ul class=\"conditions\">";
      for (std::size_t c : item.ownConditions) out += "<li>" + ConditionText(fs, c) + "</li>";
      out += "</ul>";
    }
    out += "</div>\n";
    return;
  }
  // A blank subtitle is only spacing. One that carries conditions goes on to the full layout,
  // where it shows as "(blank line)" so that its conditions have a place.
  if (st.kind == ifr::StatementKind::Subtitle && item.ownConditions.empty() &&
      (st.prompt == 0 || Blank(PlainText(fs, st.prompt)))) {
    out += "<div class=\"item blank\" id=\"" + item.anchor + "\"></div>\n";
    return;
  }
  const bool question = st.IsQuestion();
  out += "<div class=\"item ";
  out += question ? "q " : "s ";
  out += KindName(st.kind);
  out += "\" id=\"" + item.anchor + "\"";
  if (question) {
    // The attributes repeat the facts in a fixed form: ids in hex, offset and width in decimal.
    // HelperRow writes the same set for helpers, so a change to the names belongs in both.
    out += " data-qid=\"" + QidText(st.question->questionId) + "\" data-kind=\"" + KindName(st.kind) + "\"";
    if (item.storage.present) {
      out += " data-varstore=\"" + Esc(item.storage.variable) + "\" data-varstore-id=\"" +
             Hex(item.storage.varStoreId, 4) + "\" data-offset=\"" + std::to_string(item.storage.offset) +
             "\" data-width=\"" + std::to_string(item.storage.width) + "\"";
    } else {
      out += item.storage.clock ? " data-storage=\"rtc\"" : " data-storage=\"none\"";
    }
    if (st.kind == ifr::StatementKind::Ref) out += " data-target=\"" + Hex(st.targetForm) + "\"";
  }
  out += ">\n<div class=\"head\">";
  if (st.kind == ifr::StatementKind::Subtitle) {
    const bool blank = st.prompt == 0 || Blank(PlainText(fs, st.prompt));
    out += blank ? std::string("<span class=\"subtitle none\">(blank line)</span>")
                 : "<span class=\"subtitle\">" + Text(fs, st.prompt) + "</span>";
  } else {
    // The result is empty for id 0 and also for a string that exists but holds no characters; both
    // show as "(no prompt)".
    const std::string prompt = st.prompt != 0 ? Text(fs, st.prompt) : std::string();
    out +=
        "<span class=\"prompt\">" + (prompt.empty() ? "<span class=\"none\">(no prompt)</span>" : prompt) + "</span>";
    out += " <span class=\"kind\">" + std::string(KindWords(st.kind)) + "</span>";
  }
  if (question) {
    out += " <span class=\"qid\">" + QidText(st.question->questionId) + "</span>";
    // These are the flags of the question header, common to all kinds of question, in contrast to
    // st.flags with the display format.
    const std::uint8_t flags = st.question->flags;
    if ((flags & EFI_IFR_FLAG_CALLBACK) != 0) out += " <span class=\"flag cb\">callback</span>";
    if ((flags & EFI_IFR_FLAG_RESET_REQUIRED) != 0) out += " <span class=\"flag rr\">reset required</span>";
    if ((flags & EFI_IFR_FLAG_READ_ONLY) != 0) out += " <span class=\"flag ro\">read-only</span>";
  }
  out += "</div>\n";
  if (st.help != 0 && !Blank(PlainText(fs, st.help))) out += "<p class=\"help\">" + Text(fs, st.help) + "</p>\n";

  // Collected apart from the page, so an item without facts gets no empty list around it.
  std::string facts;
  if (st.kind == ifr::StatementKind::Text && st.textTwo != 0) {
    facts += "<dt>Shows</dt><dd class=\"value\">" + Text(fs, st.textTwo) + "</dd>";
  }
  if (st.kind == ifr::StatementKind::Ref) {
    // Links are made only to forms the set holds. Any other target is named with a warning, since
    // its anchor would not exist.
    const auto target = fs.formIndex.find(st.targetForm);
    facts += "<dt>Goes to</dt><dd>";
    if (target != fs.formIndex.end()) {
      const ifr::Form& form = *fs.forms[target->second].form;
      facts += "<a class=\"goto\" href=\"#" + FormAnchor(form.formId) + "\">form " + Hex(form.formId) + " “" +
               Text(fs, form.title) + "”</a>";
    } else {
      facts += "<span class=\"warn\">form " + Hex(st.targetForm) + ", which the form set does not hold</span>";
    }
    facts += "</dd>";
  }
  if (st.kind == ifr::StatementKind::OneOf) {
    facts += "<dt>Options</dt><dd><ul class=\"options\">";
    // The optional is tested before the comparison, so without a standard default no option is
    // marked. Otherwise an option with the value 0 would need telling apart from a missing
    // default.
    const auto standard = ifr::NumericDefault(st, 0);
    for (const ifr::Option& option : st.options) {
      if (option.ignored) continue;
      const bool isDefault = standard && *standard == option.value;
      facts += isDefault ? "<li class=\"default\">" : "<li>";
      facts += "<span class=\"v\">" + NumberText(st, option.value) + "</span> " + Text(fs, option.text);
      if (isDefault) facts += " <span class=\"tag\">default</span>";
      // Conditions on a single option stand next to it, while those of the whole question follow
      // in their own row further down.
      for (std::size_t c : option.conditions) facts += " <span class=\"cond\">" + ConditionText(fs, c) + "</span>";
      facts += "</li>";
    }
    facts += "</ul></dd>";
  }
  if (st.kind == ifr::StatementKind::Checkbox) {
    facts += "<dt>Values</dt><dd>0 off, 1 on</dd>";
  }
  if (st.kind == ifr::StatementKind::Numeric) {
    facts += "<dt>Range</dt><dd>" + NumberText(st, st.minimum) + " to " + NumberText(st, st.maximum);
    // A step of 0 in the form data gives no fixed increment to show, so the range stands alone.
    if (st.step != 0) facts += ", step " + NumberText(st, st.step);
    facts += "</dd>";
  }
  if (st.kind == ifr::StatementKind::OneOf || st.kind == ifr::StatementKind::Checkbox ||
      st.kind == ifr::StatementKind::Numeric || st.kind == ifr::StatementKind::Date ||
      st.kind == ifr::StatementKind::Time) {
    const std::string standard = DefaultText(fs, st);
    facts += "<dt>Default</dt><dd>" +
             (standard.empty() ? "<span class=\"none\">none in the form data</span>" : standard) + "</dd>";
  }
  // Kinds that hold a value show the row even when the answer is "none". Gotos, actions, dates and
  // times get it only when they have a variable or the clock behind them.
  if (item.storage.present || item.storage.clock || st.kind == ifr::StatementKind::OneOf ||
      st.kind == ifr::StatementKind::Checkbox || st.kind == ifr::StatementKind::Numeric)
    StorageFacts(facts, item);
  if (!item.ownConditions.empty()) {
    facts += "<dt>Conditions</dt><dd><ul class=\"conditions\">";
    for (std::size_t c : item.ownConditions) facts += "<li>" + ConditionText(fs, c) + "</li>";
    facts += "</ul></dd>";
  }
  // The other direction from the conditions above: what this question hides, greys or disables
  // elsewhere. It needs a question id, so plain statements are left out.
  if (question) ControlFacts(facts, fs, st.question->questionId);
  if (!facts.empty()) out += "<dl class=\"facts\">" + facts + "</dl>\n";
  out += "</div>\n";
}

void Writer::HelperRow(std::string& out, const FormSetInfo& fs, const Item& item) {
  const ifr::Statement& st = *item.statement;
  // The question header is certain to exist here, because Analyse marks only questions as helpers.
  const std::uint16_t id = st.question->questionId;
  out += "<div class=\"item q helper\" id=\"" + item.anchor + "\" data-qid=\"" + QidText(id) + "\" data-kind=\"" +
         KindName(st.kind) + "\"";
  if (item.storage.present) {
    out += " data-varstore=\"" + Esc(item.storage.variable) + "\" data-varstore-id=\"" +
           Hex(item.storage.varStoreId, 4) + "\" data-offset=\"" + std::to_string(item.storage.offset) +
           "\" data-width=\"" + std::to_string(item.storage.width) + "\"";
  } else {
    out += " data-storage=\"none\"";
  }
  out += ">\n<div class=\"head\"><span class=\"prompt\"><code>" +
         Esc(item.storage.present ? item.storage.Name() : "question " + QidText(id)) +
         "</code></span> <span class=\"kind\">" + KindWords(st.kind) + "</span> <span class=\"qid\">" + QidText(id) +
         "</span></div>\n<dl class=\"facts\">";
  if (st.kind == ifr::StatementKind::Numeric)
    out += "<dt>Range</dt><dd>" + NumberText(st, st.minimum) + " to " + NumberText(st, st.maximum) + "</dd>";
  StorageFacts(out, item);
  out += "<dt>Stands in</dt><dd><a href=\"#" + FormAnchor(item.form->formId) + "\">form " + Hex(item.form->formId) +
         " “" + Text(fs, item.form->title) + "”</a>, never shown</dd>";
  if (!item.ownConditions.empty()) {
    out += "<dt>Conditions</dt><dd><ul class=\"conditions\">";
    for (std::size_t c : item.ownConditions) out += "<li>" + ConditionText(fs, c) + "</li>";
    out += "</ul></dd>";
  }
  // ControlFacts has no return value. An unchanged size is the sign that it wrote nothing, and the
  // row then says so openly.
  const std::size_t before = out.size();
  ControlFacts(out, fs, id);
  if (out.size() == before)
    out += "<dt>Controls</dt><dd><span class=\"none\">nothing: no condition tests it</span></dd>";
  out += "</dl>\n</div>\n";
}

void Writer::PageStart(std::string& out, const std::string& title, const std::string& file,
                       const std::string& current) {
  // The style sheet lies one folder up because these pages are written into a folder for each
  // language. The body, header and main elements opened here are closed partly below and partly by
  // PageEnd, so the two calls belong together.
  out += "<!DOCTYPE html>\n<html lang=\"" + language_.lang + "\">\n<head>\n<meta charset=\"utf-8\">\n" +
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" + title +
         "</title>\n<link rel=\"stylesheet\" href=\"../manual.css\">\n</head>\n<body>\n<header class=\"bar\">\n" +
         "<div class=\"machine\">" + Esc(source_.machineName) + " · setup manual</div>\n" +
         "<nav class=\"tabs\" aria-label=\"Pages\">";
  auto tab = [&](const std::string& href, const std::string& label, bool here) {
    out += here ? "<a href=\"" + href + "\" aria-current=\"page\">" + label + "</a>"
                : "<a href=\"" + href + "\">" + label + "</a>";
  };
  tab("index.html", "Index", current == "index");
  for (const FormSetInfo& fs : formSets_) {
    // No page is built for a source without a form set, so a tab for it would be a dead link.
    if (fs.formSet == nullptr) continue;
    tab(fs.source->file + ".html", Text(fs, fs.formSet->title), current == fs.source->file);
  }
  tab("coverage.html", "Coverage", current == "coverage");
  out += "</nav>\n<nav class=\"languages\" aria-label=\"Language\">";
  for (const PageLanguage& other : languages_) {
    const std::string name = other.ownName.empty() ? Esc(other.code) : Esc(other.ownName);
    const std::string label = "<span lang=\"" + other.lang + "\">" + name + "</span>";
    // The current language links to the page itself. Another one goes up a folder and down again,
    // as in "../fr-FR/main.html", which works because BuildManual writes the same file names for
    // every language.
    if (other.code == language_.code) {
      out += "<a href=\"" + file + "\" aria-current=\"true\" title=\"" + Esc(other.code) + "\">" + label + "</a>";
    } else {
      out += "<a href=\"../" + Esc(other.code) + "/" + file + "\" hreflang=\"" + other.lang + "\" title=\"" +
             Esc(other.code) + "\">" + label + "</a>";
    }
  }
  out += "</nav>\n</header>\n<main>\n";
}

// Closes what PageStart opened and explains the EN mark, which the style sheet adds after each
// fallback text.
void Writer::PageEnd(std::string& out) {
  out += "</main>\n<footer>Generated by setup-preview from the package lists the setup driver registered on “" +
         Esc(source_.machineName) + "” (profile " + Esc(source_.profileSource) +
         "). Texts marked <span class=\"fb\" lang=\"en-US\">EN</span> are missing from this language’s string "
         "package and fall back to English.</footer>\n</body>\n</html>\n";
}

std::string Writer::FormSetPage(std::size_t index) {
  // The form set must not be null here; BuildManual checks that before it calls.
  const FormSetInfo& fs = formSets_[index];
  const ifr::FormSet& set = *fs.formSet;
  std::string out;
  out.reserve(256 * 1024);
  // The title element shows tags as text, so the plain string is escaped by itself instead of
  // using Text, which may add a span.
  const std::u16string plainTitle = PlainText(fs, set.title);
  PageStart(out, Esc(plainTitle) + " · " + Esc(source_.machineName), fs.source->file + ".html", fs.source->file);
  // The number of forms comes from the parsed set, and the question count includes the helpers
  // that are named in parentheses behind it.
  out += "<h1>" + Text(fs, set.title) + "</h1>\n<p class=\"meta\">Form set " + Esc(set.guid.ToString()) + " · " +
         std::to_string(set.forms.size()) + " forms · " + std::to_string(set.QuestionCount()) + " questions (" +
         std::to_string(fs.helpers.size()) + " hidden helpers) · " + std::to_string(set.varStores.size()) +
         " varstores · language " + Esc(language_.code);
  const std::size_t fallbacks = Fallbacks(fs);
  if (fallbacks != 0) out += " · " + std::to_string(fallbacks) + " texts fall back to English";
  out += "</p>\n<nav class=\"toc\" aria-label=\"Forms\"><ol>";
  for (const FormInfo& form : fs.forms) {
    out += "<li><a href=\"#" + FormAnchor(form.form->formId) + "\"><span class=\"fid\">" + Hex(form.form->formId) +
           "</span> " + Text(fs, form.form->title) + "</a></li>";
  }
  if (!fs.helpers.empty()) out += "<li><a href=\"#helpers\">Hidden helper questions</a></li>";
  out += "</ol></nav>\n";

  for (const FormInfo& form : fs.forms) {
    const ifr::Form& f = *form.form;
    out += "<section class=\"form\" id=\"" + FormAnchor(f.formId) + "\">\n<h2><span class=\"fid\">" + Hex(f.formId) +
           "</span> " + Text(fs, f.title) + "</h2>\n<p class=\"meta\">";
    // Compared by address: the first entry in menu order is the top form. Gotos that lead back to
    // it are not listed.
    if (&form == &fs.forms.front()) {
      out += "The form set’s top menu.";
    } else if (form.reachedFrom.empty()) {
      out += "Reached by no goto of the form set (opened by the driver or other firmware).";
    } else {
      out += "Reached from ";
      for (std::size_t i = 0; i < form.reachedFrom.size(); ++i) {
        // The links stay within the page, because gotos are collected from the items of this form
        // set alone.
        const Item& from = *form.reachedFrom[i];
        if (i > 0) out += ", ";
        out += "<a href=\"#" + from.anchor + "\">" + ItemName(fs, from) + "</a> (form " + Hex(from.form->formId) + ")";
      }
      out += ".";
    }
    out += "</p>\n";
    // Stated once for the whole form. Analyse took these conditions out of the items, so without
    // this block they would appear nowhere in the form's section.
    if (!f.conditions.empty()) {
      out += "<ul class=\"conditions form-conditions\">";
      for (std::size_t c : f.conditions) out += "<li>The whole form: " + ConditionText(fs, c) + "</li>";
      out += "</ul>\n";
    }
    // Blank spacing, labels and gotos all pass through ItemHtml in statement order, so the section
    // reads like the menu itself.
    for (const Item* item : form.items) ItemHtml(out, fs, *item);
    out += "</section>\n";
  }
  if (!fs.helpers.empty()) {
    out +=
        "<section class=\"helpers\" id=\"helpers\">\n<h2>Hidden helper questions</h2>\n<p class=\"meta\">"
        "They bind the status and capability bytes that the conditions test; the browser loads them from storage "
        "and never shows or changes them (they stand inside DISABLE_IF TRUE).</p>\n";
    for (const Item* item : fs.helpers) HelperRow(out, fs, *item);
    out += "</section>\n";
  }
  PageEnd(out);
  return out;
}

std::string Writer::IndexPage() {
  std::string out;
  // The page names passed here and to the other PageStart calls must match the paths BuildManual
  // writes, or the language links would break.
  PageStart(out, "Setup manual · " + Esc(source_.machineName), "index.html", "index");
  out += "<h1>" + Esc(source_.machineName) + "</h1>\n";
  if (!source_.machineDescription.empty()) out += "<p class=\"lead\">" + Esc(source_.machineDescription) + "</p>\n";
  out += "<p class=\"meta\">Setup menus in " + Esc(language_.code) + " (" + Esc(language_.ownName) +
         "). The menu texts are this language’s; headings, labels and the wording of conditions are English.</p>\n";
  out += "<section class=\"overview\">\n<h2>Form sets</h2>\n";
  for (const FormSetInfo& fs : formSets_) {
    if (fs.formSet == nullptr) continue;
    const std::string page = fs.source->file + ".html";
    out += "<div class=\"formset\">\n<h3><a href=\"" + page + "\">" + Text(fs, fs.formSet->title) + "</a></h3>\n" +
           "<p class=\"meta\">" + std::to_string(fs.formSet->forms.size()) + " forms · " +
           std::to_string(fs.formSet->QuestionCount()) + " questions, " + std::to_string(fs.helpers.size()) +
           " of them hidden helpers · ";
    // Counted separately for each form set, since every one has its own string packages. The total
    // next to it is the number of distinct string ids, not of places where they are shown.
    const std::size_t fallbacks = Fallbacks(fs);
    out += fallbacks == 0
               ? std::string("every text in this language")
               : std::to_string(fallbacks) + " of " + std::to_string(fs.strings.size()) + " texts fall back to English";
    out += "</p>\n<ol class=\"forms\">";
    for (const FormInfo& form : fs.forms) {
      // The same anchors as on the form set's page, with the page name in front because the link
      // leaves this one.
      out += "<li><a href=\"" + page + "#" + FormAnchor(form.form->formId) + "\"><span class=\"fid\">" +
             Hex(form.form->formId) + "</span> " + Text(fs, form.form->title) + "</a></li>";
    }
    if (!fs.helpers.empty()) out += "<li><a href=\"" + page + "#helpers\">Hidden helper questions</a></li>";
    out += "</ol>\n</div>\n";
  }
  out +=
      "</section>\n<section class=\"overview\">\n<h2>Variables</h2>\n<p><a href=\"coverage.html\">Coverage</a>: "
      "for every variable of the layout table, which bytes the questions bind and which no question covers.</p>\n"
      "</section>\n";
  PageEnd(out);
  return out;
}

std::string Writer::CoveragePage() {
  struct Binding {
    // Keeps the form set beside the item, since the letter, the page name and the string packages
    // needed to describe a binding all come from it.
    const FormSetInfo* fs;
    const Item* item;
  };
  struct Declared {
    // The letters of the form sets that declare the variable, without repeats. The size, name and
    // id below come from the first declaration met.
    std::vector<char> by;
    std::uint16_t size = 0;
    std::string name;
    EFI_GUID guid{};
    std::uint16_t varStoreId = 0;
  };
  // For each variable a list for every byte, holding the questions that cover it. A byte may have
  // several, from one form set or from different ones.
  std::map<std::string, std::vector<std::vector<Binding>>> bytes;  // by VariableKey
  std::map<std::string, Declared> declared;
  // The map sorts by key, so the order of the declarations is kept here for the list of varstores
  // without a layout.
  std::vector<std::string> declaredOrder;
  for (const FormSetInfo& fs : formSets_) {
    if (fs.formSet == nullptr) continue;
    for (const ifr::VarStore& vs : fs.formSet->varStores) {
      const std::string key = VariableKey(vs.name, vs.guid.ToEfi());
      // try_emplace leaves an existing entry alone and reports it through added, so a second form
      // set that declares the variable adds no more than its letter.
      auto [it, added] = declared.try_emplace(key);
      if (added) {
        declaredOrder.push_back(key);
        it->second.size = vs.size;
        it->second.name = vs.name;
        it->second.guid = vs.guid.ToEfi();
        it->second.varStoreId = vs.varStoreId;
      }
      if (std::find(it->second.by.begin(), it->second.by.end(), fs.source->letter) == it->second.by.end())
        it->second.by.push_back(fs.source->letter);
    }
    for (const Item& item : fs.items) {
      if (!item.storage.present) continue;
      const std::string key = VariableKey(item.storage.variable, item.storage.guid);
      auto& map = bytes[key];
      const std::size_t end = item.storage.offset + item.storage.width;
      // Grown to the highest byte bound so far. A question at offset 6 with width 2 needs size 8
      // and is then entered at bytes 6 and 7.
      if (map.size() < end) map.resize(end);
      for (std::size_t b = item.storage.offset; b < end; ++b) map[b].push_back({&fs, &item});
    }
  }
  // Gives the form set's title as a link to its page, or the bare letter when no form set with
  // that letter was found.
  auto letterLink = [&](char letter) {
    for (const FormSetInfo& fs : formSets_)
      if (fs.source->letter == letter && fs.formSet != nullptr)
        return "<a href=\"" + fs.source->file + ".html\">" + Text(fs, fs.formSet->title) + "</a>";
    return std::string(1, letter);
  };
  // The html flag picks between a table cell, where links and code marks are allowed, and a title
  // attribute, which takes no tags and so gets the escaped plain prompt.
  auto bindingText = [&](const Binding& b, bool html) {
    const std::string id =
        std::string(1, b.fs->source->letter) + " " + QidText(b.item->statement->question->questionId);
    std::string name;
    if (b.item->helper) {
      name = "hidden helper";
    } else {
      const std::u16string prompt = PlainText(*b.fs, b.item->statement->prompt);
      name = html ? ItemName(*b.fs, *b.item) : "“" + Esc(prompt) + "”";
    }
    if (!html) return id + " " + name;
    return "<a href=\"" + b.fs->source->file + ".html#" + b.item->anchor + "\">" + id + "</a> " + name;
  };

  std::string out;
  out.reserve(512 * 1024);
  PageStart(out, "Coverage · " + Esc(source_.machineName), "coverage.html", "coverage");
  out +=
      "<h1>Coverage of the setup variables</h1>\n<p class=\"meta\">For every variable of the layout table "
      "(forms/SetupLayouts.h), which bytes the questions of the form sets bind, by form set letter (M Main, "
      "S Security, A Advanced, U UEFI Drivers) and question id. A byte that no question binds is not covered: "
      "a save leaves whatever its writer put there.</p>\n<p class=\"legend\"><span class=\"byte shown\">00</span> "
      "bound by a question the menus show <span class=\"byte helper\">00</span> bound only by hidden helpers "
      "<span class=\"byte field\">00</span> a field of the layout that no question binds <span class=\"byte "
      "none\">00</span> not covered <span class=\"byte unnamed\">00</span> bound, but no field of the layout names "
      "it</p>\n";

  std::vector<const LayoutVariable*> codeOnly;
  std::set<std::string> listed;
  out += "<nav class=\"toc\" aria-label=\"Variables\"><ul class=\"varlist\">";
  for (const LayoutVariable& v : Layouts()) {
    // A layout entry with id 0 has no varstore in the forms. It is kept out of this list and goes
    // to the table at the end of the page, and the loop below filters in the same way.
    if (v.varStoreId == 0) continue;
    out += "<li><a href=\"#var-" + Esc(v.name) + "\">" + Esc(v.name) + "</a></li>";
  }
  out += "</ul></nav>\n";
  for (const LayoutVariable& v : Layouts()) {
    if (v.varStoreId == 0) {
      codeOnly.push_back(&v);
      continue;
    }
    const std::string key = VariableKey(v.name, v.guid);
    // Remembered so that the declared varstores which do have a layout can be left out of the
    // later list.
    listed.insert(key);
    const auto found = bytes.find(key);
    // A copy, because it is resized below. A variable that no question binds starts from an empty
    // map.
    std::vector<std::vector<Binding>> map = found != bytes.end() ? found->second : std::vector<std::vector<Binding>>();
    // Only ever grows: bytes that questions bind beyond the size in the layout table stay visible.
    if (map.size() < v.size) map.resize(v.size);
    // One field name per byte, empty where the layout names none. Where fields overlap the later
    // one overwrites the earlier, and the bound on the vector's size drops what lies outside.
    std::vector<std::string> fieldAt(map.size());
    for (const auto& [name, where] : v.fields)
      for (std::size_t b = where.offset; b < where.offset + where.width && b < fieldAt.size(); ++b) fieldAt[b] = name;

    const auto decl = declared.find(key);
    out += "<section class=\"variable\" id=\"var-" + Esc(v.name) + "\">\n<h2><code>" + Esc(v.name) +
           "</code></h2>\n<p class=\"meta\">Namespace " + Esc(NamespaceText(v.guid)) + " · VarStoreId " +
           Hex(v.varStoreId, 4) + " · " + std::to_string(v.size) + " bytes · declared by ";
    if (decl == declared.end()) {
      out += "no form set";
    } else {
      for (std::size_t i = 0; i < decl->second.by.size(); ++i)
        out += (i > 0 ? ", " : "") + letterLink(decl->second.by[i]);
      // The size in the layout table and the one in the form data are kept separately, so a
      // difference is shown to the reader.
      if (decl->second.size != v.size)
        out += " <span class=\"warn\">(the form data declares " + std::to_string(decl->second.size) + " bytes)</span>";
    }
    out += "</p>\n<table class=\"bytemap\"><tbody>";
    std::size_t uncovered = 0;
    // Sixteen bytes a row, with the offset of the first in decimal at the left. A variable of 20
    // bytes has rows 0 and 16, the second with four cells.
    for (std::size_t row = 0; row < map.size(); row += 16) {
      out += "<tr><th>" + std::to_string(row) + "</th>";
      for (std::size_t b = row; b < row + 16 && b < map.size(); ++b) {
        const auto& list = map[b];
        const bool shown = std::any_of(list.begin(), list.end(), [](const Binding& x) { return !x.item->helper; });
        // The order decides the colour. Without a binding it depends on whether a field is named.
        // With one, a missing field name comes first, and after that a single question outside the
        // helpers is enough for "shown".
        const char* cls = list.empty()         ? (fieldAt[b].empty() ? "none" : "field")
                          : fieldAt[b].empty() ? "unnamed"
                          : shown              ? "shown"
                                               : "helper";
        // Counts named fields too when no question binds them, so the total covers both the "none"
        // and the "field" cells.
        if (list.empty()) ++uncovered;
        std::string title = "byte " + std::to_string(b);
        if (!fieldAt[b].empty()) title += " " + Esc(fieldAt[b]);
        if (list.empty()) title += ": not covered";
        for (std::size_t i = 0; i < list.size(); ++i) title += (i == 0 ? ": " : "; ") + bindingText(list[i], false);
        // The class names match the rules in the style sheet and the legend above. Single digits
        // get a leading zero, so 7 shows as 07.
        out += std::string("<td class=\"byte ") + cls + "\" title=\"" + title + "\">" + (b < 10 ? "0" : "") +
               std::to_string(b) + "</td>";
      }
      out += "</tr>";
    }
    out += "</tbody></table>\n";
    out += "<table class=\"fields\"><thead><tr><th>Bytes</th><th>Field</th><th>Bound by</th></tr></thead><tbody>";
    // One row per field and per run of bytes outside the fields.
    for (std::size_t b = 0; b < map.size();) {
      // A row takes the neighbouring bytes with the same field name. Outside the fields it takes
      // those that agree in being bound or not: with F at 0-3, unbound 4-5 and bound 6 the rows
      // are 0-3, 4-5 and 6.
      std::size_t end = b + 1;
      if (!fieldAt[b].empty()) {
        while (end < map.size() && fieldAt[end] == fieldAt[b]) ++end;
      } else {
        while (end < map.size() && fieldAt[end].empty() && map[end].empty() == map[b].empty()) ++end;
      }
      std::vector<const Binding*> who;
      // A question four bytes wide is entered at each of its bytes. The set lists it once per row,
      // in the order in which it first appears.
      std::set<const Item*> seen;
      for (std::size_t i = b; i < end; ++i)
        for (const Binding& x : map[i])
          if (seen.insert(x.item).second) who.push_back(&x);
      const bool none = who.empty();
      out += std::string("<tr class=\"") + (none ? (fieldAt[b].empty() ? "none" : "field") : "bound") + "\"><td>" +
             (end - b == 1 ? std::to_string(b) : std::to_string(b) + "-" + std::to_string(end - 1)) + "</td><td>" +
             (fieldAt[b].empty() ? std::string("—") : "<code>" + Esc(fieldAt[b]) + "</code>") + "</td><td>";
      if (none) {
        out += fieldAt[b].empty() ? "not covered" : "no question (the field is used by code only)";
      } else {
        for (std::size_t i = 0; i < who.size(); ++i) out += (i > 0 ? "<br>" : "") + bindingText(*who[i], true);
      }
      out += "</td></tr>";
      // end is at least b + 1, so the loop moves on even for a single byte.
      b = end;
    }
    out += "</tbody></table>\n<p class=\"meta\">" +
           (uncovered == 0 ? std::string("Every byte is bound by a question.")
                           : std::to_string(uncovered) + " of " + std::to_string(map.size()) +
                                 " bytes are bound by no question.") +
           "</p>\n</section>\n";
  }

  std::vector<std::string> unlisted;
  // What is left was declared by a form set but has no section above, so there is no byte map that
  // could describe it.
  for (const std::string& key : declaredOrder)
    if (listed.count(key) == 0) unlisted.push_back(key);
  if (!unlisted.empty()) {
    out += "<section class=\"variable\" id=\"var-unlisted\">\n<h2>Varstores without a layout</h2>\n<ul>";
    for (const std::string& key : unlisted) {
      // The key is known to exist, since declaredOrder is filled only when an entry is added, so
      // the lookup does not create an empty one.
      const Declared& d = declared[key];
      out += "<li><code>" + Esc(d.name) + "</code>, " + Esc(NamespaceText(d.guid)) + ", VarStoreId " +
             Hex(d.varStoreId, 4) + ", " + std::to_string(d.size) + " bytes</li>";
    }
    out += "</ul>\n</section>\n";
  }
  if (!codeOnly.empty()) {
    out +=
        "<section class=\"variable\" id=\"var-code-only\">\n<h2>Variables no form set declares</h2>\n"
        "<p class=\"meta\">The driver’s code uses them; no question binds them.</p>\n<table class=\"fields\">"
        "<thead><tr><th>Variable</th><th>Namespace</th><th>Size</th><th>Fields</th></tr></thead><tbody>";
    for (const LayoutVariable* v : codeOnly) {
      out += "<tr><td><code>" + Esc(v->name) + "</code></td><td>" + Esc(NamespaceText(v->guid)) + "</td><td>" +
             std::to_string(v->size) + "</td><td>";
      // The fields of these variables have no byte map, so each is given with its byte range in a
      // single cell.
      for (std::size_t i = 0; i < v->fields.size(); ++i)
        out += (i > 0 ? ", " : "") + std::string("<code>") + Esc(v->fields[i].first) + "</code> (" +
               ByteRange(v->fields[i].second.offset, v->fields[i].second.width) + ")";
      out += "</td></tr>";
    }
    out += "</tbody></table>\n</section>\n";
  }
  PageEnd(out);
  return out;
}

// One sheet for all pages, written once at the top folder. The Writer's class names must match the
// selectors. The font is a custom property that :lang redefines, and setting font-family on every
// element with a lang attribute makes a fallback text or a language name use the glyph style of
// its own language. The EN mark comes from .fb::after, so it is not part of the page text.
constexpr std::string_view kStyleSheet = R"css(/* Setup manual: screen and print. */
:root { --fg: #1c2128; --muted: #57606a; --line: #d0d7de; --accent: #0a5ab5; --panel: #f4f6f8; --bar: #173a63;
  --sans: "Noto Sans", "DejaVu Sans", "Noto Sans CJK JP", "Noto Sans CJK SC", "Noto Sans CJK TC", sans-serif;
  --mono: "DejaVu Sans Mono", "Noto Sans Mono CJK JP", monospace; }
:lang(ja) { --sans: "Noto Sans CJK JP", "DejaVu Sans", sans-serif; --mono: "DejaVu Sans Mono", "Noto Sans Mono CJK JP", monospace; }
:lang(zh-CN) { --sans: "Noto Sans CJK SC", "DejaVu Sans", sans-serif; --mono: "DejaVu Sans Mono", "Noto Sans Mono CJK SC", monospace; }
:lang(zh-TW) { --sans: "Noto Sans CJK TC", "DejaVu Sans", sans-serif; --mono: "DejaVu Sans Mono", "Noto Sans Mono CJK TC", monospace; }
* { box-sizing: border-box; }
html { color: var(--fg); background: #fff; }
html, [lang] { font-family: var(--sans); }
code, .v, dd.value, table.bytemap, .legend .byte { font-family: var(--mono); }
body { margin: 0; font-size: 15px; line-height: 1.45; }
header.bar { background: var(--bar); color: #fff; padding: .5rem 1.5rem .4rem; }
header.bar a { color: #fff; text-decoration: none; }
.machine { font-weight: 700; letter-spacing: .02em; margin-bottom: .25rem; }
nav.tabs, nav.languages { display: flex; flex-wrap: wrap; gap: .15rem .9rem; font-size: .95em; }
nav.languages { font-size: .8em; margin-top: .3rem; opacity: .9; }
nav a[aria-current] { border-bottom: 2px solid #ffd166; }
main { max-width: 76rem; margin: 0 auto; padding: 1rem 1.5rem 2rem; }
h1 { font-size: 1.7em; margin: .4rem 0 .2rem; }
h2 { font-size: 1.3em; margin: 1.6rem 0 .3rem; padding-bottom: .2rem; border-bottom: 1px solid var(--line); }
h3 { font-size: 1.1em; margin: .8rem 0 .2rem; }
.meta { color: var(--muted); font-size: .9em; margin: .2rem 0 .6rem; }
.lead { font-size: 1.05em; }
.fid, .qid, .kind, .flag, .tag { font-size: .78em; font-weight: 400; border: 1px solid var(--line); border-radius: 3px;
  padding: 0 .35em; background: var(--panel); color: var(--muted); white-space: nowrap; }
.flag.cb { background: #fff4cc; color: #6b5200; border-color: #ecd27a; }
.flag.rr { background: #fde4e1; color: #8a1c10; border-color: #f0a99f; }
.flag.ro { background: #e7e7ff; color: #303080; }
.tag { background: #dff3df; color: #1f5f1f; border-color: #a9d8a9; }
nav.toc ol, ol.forms { columns: 2 18rem; margin: .3rem 0 .6rem; padding-left: 1.6rem; }
nav.toc ul.varlist { columns: 3 14rem; margin: .3rem 0 .6rem; padding-left: 1.2rem; font-size: .9em; }
.formset { margin-bottom: 1rem; }
.item { margin: .5rem 0; padding: .25rem .8rem .3rem; border-left: 3px solid var(--line); break-inside: avoid; }
.item.q { border-left-color: var(--accent); }
.item.helper { border-left-color: #8c6bb1; }
.item.blank { height: .6rem; border: 0; margin: 0; padding: 0; }
.item.subtitle { border-left-color: transparent; padding-left: 0; }
.head { display: flex; flex-wrap: wrap; align-items: baseline; gap: .2rem .45rem; }
.prompt { font-weight: 600; white-space: pre-wrap; overflow-wrap: anywhere; }
.subtitle { font-weight: 700; white-space: pre-wrap; overflow-wrap: anywhere; color: #24476e; }
.help { margin: .15rem 0 .25rem; color: var(--muted); white-space: pre-line; overflow-wrap: anywhere; }
dl.facts { display: grid; grid-template-columns: 7.5rem 1fr; gap: .1rem .8rem; margin: .25rem 0; font-size: .9em; }
dl.facts dt { color: var(--muted); }
dl.facts dd { margin: 0; overflow-wrap: anywhere; }
dd.value { white-space: pre-wrap; }
.sub { color: var(--muted); font-size: .92em; }
ul.options, ul.conditions, ul.controls { margin: 0; padding-left: 1.1rem; }
ul.options { list-style: none; padding: 0; display: grid; grid-template-columns: repeat(auto-fill, minmax(15rem, 1fr));
  gap: 0 1rem; }
ul.options li.default { font-weight: 600; }
.v { display: inline-block; min-width: 2.2em; color: var(--muted); }
.cond { color: #8a4b00; font-size: .92em; }
ul.form-conditions { color: #8a4b00; }
div.label { font-size: .88em; color: #5a4a8a; border: 1px dashed #b9a9e0; padding: .2rem .5rem; margin: .5rem 0; }
div.label p { margin: 0; }
.none { color: var(--muted); font-style: italic; }
.warn { color: #a01010; font-weight: 600; }
.missing { color: #a01010; }
.fb { text-decoration: underline dotted #b36b00; }
.fb::after { content: "EN"; font-size: .62em; vertical-align: super; margin-left: .15em; color: #b36b00;
  font-weight: 700; font-style: normal; }
code { font-size: .92em; overflow-wrap: anywhere; }
a { color: var(--accent); }
table.bytemap { border-collapse: collapse; margin: .4rem 0; font-size: .8em; }
table.bytemap th { text-align: right; padding: 0 .5rem 0 0; color: var(--muted); font-weight: 400; }
.byte { display: inline-block; min-width: 2.3em; text-align: center; padding: .05rem .1rem; border: 1px solid #fff; }
td.byte { display: table-cell; }
.byte.shown { background: #a8dca0; }
.byte.helper { background: #c7d6f6; }
.byte.field { background: #f3e19a; }
.byte.none { background: #ececec; color: #999; }
.byte.unnamed { background: #f4a9a0; }
.legend .byte { margin: 0 .2rem 0 .8rem; font-size: .8em; }
table.fields { border-collapse: collapse; font-size: .88em; margin: .3rem 0; }
table.fields th, table.fields td { border: 1px solid var(--line); padding: .1rem .5rem; text-align: left; vertical-align: top; }
table.fields tr.none td { color: var(--muted); background: #f6f6f6; }
footer { max-width: 76rem; margin: 0 auto; padding: 1rem 1.5rem 2rem; color: var(--muted); font-size: .85em;
  border-top: 1px solid var(--line); }
ul.languages-all { list-style: none; padding: 0; columns: 3 12rem; font-size: 1.1em; }
@media print {
  @page { margin: 14mm 12mm; }
  body { font-size: 9.5pt; }
  header.bar, nav.toc { display: none; }
  main, footer { max-width: none; padding: 0; }
  section.form ~ section.form, section.helpers { break-before: page; }
  section.variable { break-inside: avoid; }
  h2 { break-after: avoid; }
  .item, tr { break-inside: avoid; }
  a { color: inherit; text-decoration: none; }
  .byte, .flag, .tag { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
}
)css";

// The entry page at the top folder. Its own text is in English, and since it lies beside the style
// sheet, its links have no "../" in front.
std::string LanguageChooser(const ManualSource& source, const std::vector<PageLanguage>& languages) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>Setup manual · " +
      Esc(source.machineName) +
      "</title>\n<link rel=\"stylesheet\" href=\"manual.css\">\n</head>\n<body>\n<header class=\"bar\">\n"
      "<div class=\"machine\">" +
      Esc(source.machineName) + " · setup manual</div>\n</header>\n<main>\n<h1>" + Esc(source.machineName) + "</h1>\n";
  if (!source.machineDescription.empty()) out += "<p class=\"lead\">" + Esc(source.machineDescription) + "</p>\n";
  out += "<p>The setup menus ";
  for (std::size_t i = 0; i < source.formSets.size(); ++i) {
    // Nothing stands before the first name, " and " before the last and a comma before the others:
    // three names read A, B and C. The test for i == 0 comes first, so a single menu gets no
    // "and".
    out += (i == 0                            ? ""
            : i + 1 == source.formSets.size() ? " and "
                                              : ", ") +
           ("“" + Esc(source.formSets[i].name) + "”");
  }
  out += ", in every language of the string packages:</p>\n<ul class=\"languages-all\">";
  for (const PageLanguage& language : languages) {
    out += "<li><a href=\"" + Esc(language.code) + "/index.html\" hreflang=\"" + language.lang + "\"><span lang=\"" +
           language.lang + "\">" + (language.ownName.empty() ? Esc(language.code) : Esc(language.ownName)) +
           "</span></a> <span class=\"meta\">" + Esc(language.code) + "</span></li>";
  }
  out += "</ul>\n</main>\n</body>\n</html>\n";
  return out;
}

}  // namespace

std::optional<ManualSource> ReadManualSource(DefaultMachine& machine, std::string* error) {
  // Returns the empty optional, so a failed check can report and leave in one statement. The
  // caller may pass null when it does not want the text.
  auto fail = [&](std::string text) -> std::optional<ManualSource> {
    if (error != nullptr) *error = std::move(text);
    return std::nullopt;
  };
  const sim::HiiDatabase* hii = machine.platform().Hii();
  if (hii == nullptr) return fail("the machine has no HII database");
  struct Menu {
    const EFI_GUID* guid;
    const char* name;
    const char* file;
    char letter;
  };
  // The order here sets the order of the tabs and pages, and the first menu present decides which
  // languages the manual offers. The file names end up in links and paths, and the letters in the
  // coverage table, so both must differ between the entries.
  static const Menu kMenus[] = {
      {&MainFormSetGuid, "Main", "main", 'M'},
      {&SecurityFormSetGuid, "Security", "security", 'S'},
      {&AdvancedFormSetGuid, "Advanced", "advanced", 'A'},
      {&UefiDriversFormSetGuid, "UEFI Drivers", "uefi-drivers", 'U'},
  };
  ManualSource source;
  source.machineName = machine.MachineProfile().name;
  source.machineDescription = machine.MachineProfile().description;
  source.profileSource = machine.MachineProfile().source;
  for (const Menu& menu : kMenus) {
    const auto handles = hii->HandlesForGuid(*menu.guid);
    // A menu the driver did not register is left out without an error. Only when none is found
    // does the function fail at the end.
    if (handles.empty()) continue;
    // If several package lists carry the GUID, the first handle is the one used. The list is
    // exported and parsed from its bytes instead of being read from the driver's own data.
    auto packages = ifr::ReadPackageList(hii->Export(handles.front()));
    if (!packages)
      return fail(std::string("the package list of \"") + menu.name +
                  "\" cannot be read: " + packages.error().ToString());
    // With these two checks, each source returned from here has at least one form set and one
    // string package.
    if (packages->forms.empty() || packages->forms.front().formSets.empty())
      return fail(std::string("the package list of \"") + menu.name + "\" holds no form set");
    if (packages->strings.empty())
      return fail(std::string("the package list of \"") + menu.name + "\" holds no strings");
    ManualFormSet formSet;
    formSet.name = menu.name;
    formSet.file = menu.file;
    formSet.letter = menu.letter;
    formSet.guid = *menu.guid;
    formSet.packages = std::move(packages.value());
    source.formSets.push_back(std::move(formSet));
  }
  if (source.formSets.empty()) return fail("the driver registered none of the setup menus");
  return source;
}

std::vector<std::string> ManualLanguages(const ManualSource& source) {
  std::vector<std::string> out;
  if (source.formSets.empty()) return out;
  // The first form set speaks for all: the languages are those of its string packages, in their
  // order. A source without form sets gives an empty list.
  for (const ifr::StringPackage& package : source.formSets.front().packages.strings) out.push_back(package.language);
  return out;
}

std::optional<std::vector<ManualPage>> BuildManual(const ManualSource& source, const std::vector<std::string>& wanted,
                                                   std::string* error) {
  const std::vector<std::string> known = ManualLanguages(source);
  std::vector<PageLanguage> languages;
  // An empty list asks for every language. The loop keeps the caller's order, which becomes the
  // order of the language bar.
  for (const std::string& code : wanted.empty() ? known : wanted) {
    // One unknown code fails the whole call before a page is built, and the message lists the
    // codes that exist.
    if (std::find(known.begin(), known.end(), code) == known.end()) {
      std::string list;
      for (const std::string& k : known) list += (list.empty() ? "" : ", ") + k;
      if (error != nullptr) *error = "no string package for the language '" + code + "' (there are: " + list + ")";
      return std::nullopt;
    }
    // A code given twice would produce two pages with the same path, so the repeat is dropped.
    if (std::any_of(languages.begin(), languages.end(), [&](const PageLanguage& l) { return l.code == code; }))
      continue;
    PageLanguage info;
    info.code = code;
    info.lang = LangAttribute(code);
    // The code was found among the known ones, so a first form set exists. The name shown for the
    // language is the string that the package itself points to as its language name.
    if (const ifr::StringPackage* package = source.formSets.front().packages.FindLanguage(code))
      if (const std::u16string* name = package->Find(package->languageName)) info.ownName = *name;
    languages.push_back(std::move(info));
  }

  std::vector<FormSetInfo> formSets;
  // With the room reserved the elements are built once and never moved again, which suits the
  // pointers held inside each FormSetInfo. The analysis does not depend on the language, so it
  // runs once for all of them.
  formSets.reserve(source.formSets.size());
  for (const ManualFormSet& formSet : source.formSets) formSets.push_back(Analyse(formSet));

  std::vector<ManualPage> pages;
  // Paths are relative to the output folder. The two files at the top are shared by all languages.
  pages.push_back({"manual.css", std::string(kStyleSheet)});
  pages.push_back({"index.html", LanguageChooser(source, languages)});
  for (const PageLanguage& language : languages) {
    // Refers to this element of languages, which no longer changes here, and lives just for this
    // turn of the loop.
    Writer writer(source, formSets, languages, language);
    const std::filesystem::path folder = language.code;
    pages.push_back({folder / "index.html", writer.IndexPage()});
    for (std::size_t i = 0; i < formSets.size(); ++i) {
      if (formSets[i].formSet == nullptr) continue;
      pages.push_back({folder / (formSets[i].source->file + ".html"), writer.FormSetPage(i)});
    }
    pages.push_back({folder / "coverage.html", writer.CoveragePage()});
  }
  return pages;
}

bool WriteManual(const std::vector<ManualPage>& pages, const std::filesystem::path& dir, std::string* error) {
  auto fail = [&](std::string text) {
    if (error != nullptr) *error = std::move(text);
    return false;
  };
  std::error_code ec;
  // The overloads with an error code do not throw. A path that does not exist yet is fine, since
  // the folders are created below.
  if (std::filesystem::exists(dir, ec) && !std::filesystem::is_directory(dir, ec))
    return fail(dir.string() + " exists and is not a folder");
  for (const ManualPage& page : pages) {
    const std::filesystem::path file = dir / page.path;
    // Not an error when the folder is already there, as it is from the second page of a language
    // on.
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return fail("cannot create " + file.parent_path().string() + ": " + ec.message());
    // Binary mode keeps the line feeds as they are on every platform, so the sizes reported later
    // match the files. An existing file is replaced.
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(page.text.data(), static_cast<std::streamsize>(page.text.size()));
    // Closing flushes the buffer, so a full disk can show up only at this point. The stream is
    // therefore tested after it and not before. Pages written earlier stay on the disk when a
    // later one fails.
    stream.close();
    if (!stream) return fail("cannot write " + file.string());
  }
  return true;
}

int RunManualCommand(DefaultMachine& machine, const std::filesystem::path& dir, const std::string& language,
                     std::ostream& out, std::ostream& err) {
  std::string error;
  auto source = ReadManualSource(machine, &error);
  if (!source) {
    err << "setup-preview: " << error << "\n";
    return 1;
  }
  std::vector<std::string> languages;
  // An empty name and "all" both leave the list empty, which BuildManual takes as every language.
  if (!language.empty() && language != "all") languages.push_back(language);
  auto pages = BuildManual(*source, languages, &error);
  if (!pages) {
    err << "setup-preview: " << error << "\n";
    // A language that does not exist returns 2; reading the machine or writing the files returns
    // 1.
    return 2;
  }
  if (!WriteManual(*pages, dir, &error)) {
    err << "setup-preview: " << error << "\n";
    return 1;
  }
  std::map<std::string, std::pair<std::size_t, std::size_t>> perLanguage;  // pages, bytes
  std::size_t total = 0;
  for (const ManualPage& page : *pages) {
    total += page.text.size();
    const std::string top = page.path.begin()->string();
    // The style sheet and the chooser lie at the top and have no parent path. They count in the
    // total but belong to no language.
    if (page.path.has_parent_path()) {
      perLanguage[top].first += 1;
      perLanguage[top].second += page.text.size();
    }
  }
  for (const std::string& code : languages.empty() ? ManualLanguages(*source) : languages) {
    const auto& [count, bytes] = perLanguage[code];
    out << (dir / code).string() << "  " << count << " pages  " << bytes << " bytes\n";
  }
  // The files counted here include the two at the top, so the number is two more than the sum of
  // the pages listed by language.
  out << (dir / "index.html").string() << "  " << pages->size() << " files  " << total << " bytes\n";
  return 0;
}

}  // namespace preview
