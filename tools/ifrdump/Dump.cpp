/*
 * Prints a decoded HII package set as text, either as an outline that reads like the menus or as a
 * table with one row for each opcode record. Dump picks the string package that turns string ids
 * into text, fails before writing to out when a requested language is absent, and otherwise hands
 * over to a Printer. Printer::Run writes the container, package and string summaries first, then
 * takes each forms package through Outline or Forms. Both walk the record list in stream order and
 * use the indexes in each record to find the decoded item. The string package, the layout table
 * and the output stream are shared by the printing methods, which change no decoded data.
 */
#include "Dump.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "efi/Hii.h"
#include "ifr/Text.h"

namespace ifrdump {
namespace {

using ifr::Hex;

const char* ContainerName(ifr::Container c) {
  switch (c) {
    case ifr::Container::PackageList: return "package list";
    case ifr::Container::PackageArray: return "length-prefixed package array";
    case ifr::Container::FormsPackage: return "forms package";
    case ifr::Container::StringPackage: return "string package";
  }
  // Reached for a value that is none of the enumerators; the switch has no default label, so a
  // compiler can warn when an enumerator is added without a name here.
  return "?";
}

// The type is a raw byte from the package header, so a value without a case is expected input and
// becomes "other"; Run prints the number beside the name, which keeps such a type identifiable.
const char* PackageTypeName(std::uint8_t type) {
  switch (type) {
    case EFI_HII_PACKAGE_TYPE_GUID: return "guid";
    case EFI_HII_PACKAGE_FORMS: return "forms";
    case EFI_HII_PACKAGE_STRINGS: return "strings";
    case EFI_HII_PACKAGE_FONTS: return "fonts";
    case EFI_HII_PACKAGE_IMAGES: return "images";
    case EFI_HII_PACKAGE_SIMPLE_FONTS: return "simple fonts";
    case EFI_HII_PACKAGE_DEVICE_PATH: return "device path";
    case EFI_HII_PACKAGE_KEYBOARD_LAYOUT: return "keyboard layout";
    case EFI_HII_PACKAGE_ANIMATIONS: return "animations";
    case EFI_HII_PACKAGE_END: return "end";
    default: return "other";
  }
}

// Escapes the quote and the backslash so that the end of a text stays recognisable: a"b becomes
// "a\"b". Bytes other than these two and the newline are copied unchanged, so UTF-8 sequences pass
// through intact.
std::string Quoted(std::string_view text) {
  std::string s = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') s += '\\';
    // A newline becomes a backslash and an n, because both output forms are line based and a real
    // line break would split one item over two lines.
    if (c == '\n') {
      s += "\\n";
      continue;
    }
    s += c;
  }
  return s + "\"";
}

// Holds references and a pointer to data it does not own, so the packages, the chosen string
// package, the layout table and the stream must outlive it. Dump meets this by using a temporary
// within one statement.
class Printer {
 public:
  Printer(const ifr::Packages& packages, const ifr::StringPackage* strings,
          std::span<const SetupLayout::VariableEntry> layouts, std::ostream& out)
      : packages_(packages), strings_(strings), layouts_(layouts), out_(out) {}

  void Run(bool listStrings, bool opcodes) {
    out_ << ContainerName(packages_.container) << ", length " << Hex(packages_.declaredLength);
    if (packages_.listGuid) out_ << ", GUID " << packages_.listGuid->ToString();
    out_ << "\n";
    for (const ifr::PackageInfo& p : packages_.packages) {
      out_ << "  package at " << Hex(p.offset, 6) << " length " << Hex(p.length) << " type " << Hex(p.type, 2) << " ("
           << PackageTypeName(p.type) << ")\n";
    }
    for (const ifr::StringPackage& s : packages_.strings) StringSummary(s);
    if (strings_ != nullptr) out_ << "strings resolved in " << strings_->language << "\n";
    // The full string list needs a chosen package; without one the request is passed over
    // silently, while the summaries above still cover each string package found.
    if (listStrings && strings_ != nullptr) StringList(*strings_);
    for (const ifr::FormsPackage& f : packages_.forms) {
      if (opcodes) {
        Forms(f);
      } else {
        Outline(f);
      }
    }
  }

 private:
  // Used by the opcode table, where the id must stay visible: the result starts with the number
  // and the text is added when it is known. A failed lookup names the language searched, and id 0
  // is never looked up because it means no string.
  std::string Str(std::uint16_t id) const {
    std::string s = Hex(id);
    if (id == 0 || strings_ == nullptr) return s;
    const std::u16string* text = strings_->Find(id);
    if (text == nullptr) return s + " (no text in " + strings_->language + ")";
    return s + " " + Quoted(ifr::ToUtf8(*text));
  }

  // Text of a string id for the outline: the quoted text, or the id when
  // it cannot be resolved.
  std::string Text(std::uint16_t id) const {
    if (id == 0) return "(none)";
    if (strings_ != nullptr) {
      if (const std::u16string* text = strings_->Find(id)) return Quoted(ifr::ToUtf8(*text));
    }
    return "string " + Hex(id);
  }

  // ---------------------------------------------------------------------
  // Outline: the forms as a reader of the menus sees them.
  // ---------------------------------------------------------------------
  static const ifr::Statement* FindQuestion(const ifr::FormSet& fs, std::uint16_t id) { return fs.FindQuestion(id); }

  // The statement must carry a question header, which is dereferenced unchecked. An empty result
  // means no storage, and callers rely on that: QuestionRef falls back to the prompt, and Bracket
  // drops the empty part.
  std::string Storage(const ifr::FormSet& fs, const ifr::Statement& s) const {
    const ifr::QuestionHeader& q = *s.question;
    if (q.varStoreId == 0) return "";
    const ifr::VarStore* v = fs.FindVarStore(q.varStoreId);
    // A question may name a varstore id that the form set does not declare; there is no name to
    // look up in the layouts then, so the id and the byte offset are printed.
    if (v == nullptr) return "varstore " + Hex(q.varStoreId, 4) + " byte " + std::to_string(q.varOffset);
    return StorageName(layouts_, v->name, q.varOffset, s.width);
  }

  // "question 0x001F [SetupMiscMemFlags.SettingsEditable]", or with the
  // prompt for a question without storage.
  std::string QuestionRef(const ifr::FormSet& fs, std::uint16_t id) const {
    // The id comes from a condition and need not belong to a question of this form set, so the
    // lookup can fail. Storage is preferred over the prompt as the more exact name.
    std::string t = "question " + Hex(id, 4);
    const ifr::Statement* s = FindQuestion(fs, id);
    if (s == nullptr) return t + " (not in the form set)";
    const std::string storage = Storage(fs, *s);
    if (!storage.empty()) return t + " [" + storage + "]";
    if (s->question->prompt != 0) return t + " " + Text(s->question->prompt);
    return t;
  }

  // The leaves of a chain of one operator (postfix nodes), in order.
  static void Leaves(const ifr::Expression& e, std::size_t i, ifr::ExprKind op, std::vector<std::size_t>& out) {
    // Flattens nested operators by recursing into operands of the same kind. (a or b) or c gives
    // a, b, c in source order. A node of another kind is itself a leaf, so a lone comparison
    // yields a list of one, which lets SameQuestionChain treat it like a chain.
    const ifr::ExprNode& n = e.nodes[i];
    if (n.kind == op) {
      for (std::size_t k : n.operands) Leaves(e, k, op, out);
    } else {
      out.push_back(i);
    }
  }

  // When node i is Q == v or an OR chain of comparisons of one question:
  // that question and the values, in order.
  static bool SameQuestionChain(const ifr::Expression& e, std::size_t i, std::uint16_t& question,
                                std::vector<std::uint16_t>& values) {
    // The outputs are meaningful only when the result is true: a mismatch at a later leaf leaves
    // the question and the values gathered up to there. Q == 1 or Q == 4 gives Q with 1 and 4; Q
    // == 1 or R == 4 gives false.
    std::vector<std::size_t> leaves;
    Leaves(e, i, ifr::ExprKind::Or, leaves);
    values.clear();
    for (std::size_t k : leaves) {
      const ifr::ExprNode& n = e.nodes[k];
      if (n.kind != ifr::ExprKind::EqIdVal) return false;
      if (!values.empty() && n.questionId != question) return false;
      question = n.questionId;
      values.push_back(n.value);
    }
    return true;
  }

  static std::string ValueList(const std::vector<std::uint16_t>& values) {
    std::string t;
    for (std::size_t k = 0; k < values.size(); ++k) {
      t += (k == 0 ? "" : ", ") + std::to_string(values[k]);
    }
    return t;
  }

  // Q is v / is one of ... / is below k; negated: is not v / is none of ...
  // / is at least k.
  std::string Comparison(const ifr::FormSet& fs, std::uint16_t question, std::vector<std::uint16_t> values,
                         bool negated) const {
    const std::string q = QuestionRef(fs, question);
    // The test for a range works on a sorted copy, so the order in the source does not hide one,
    // while the lists below still show the values as written.
    std::vector<std::uint16_t> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    // A range is exactly the values 0 to n-1, each once. 2, 0, 1 sorts to 0, 1, 2 and reads "is
    // below 3"; 0, 2 fails at index 1 and is listed, and so is 0, 0, 1. A single 0 is left out of
    // this so that it reads "is 0" and not "is below 1".
    bool run = sorted.size() > 1;
    for (std::size_t k = 0; k < sorted.size() && run; ++k) run = sorted[k] == k;
    if (run) return q + (negated ? " is at least " : " is below ") + std::to_string(sorted.size());
    if (values.size() == 1) return q + (negated ? " is not " : " is ") + std::to_string(values[0]);
    return q + (negated ? " is none of " : " is one of ") + ValueList(values);
  }

  // Turns the expression node i into a phrase by recursion over the operands. Chains of
  // comparisons on one question are recognised before the general and/or case, so that an expanded
  // range reads as one comparison instead of a long list of alternatives.
  std::string Words(const ifr::FormSet& fs, const ifr::Expression& e, std::size_t i) const {
    const ifr::ExprNode& n = e.nodes[i];
    std::uint16_t question = 0;
    std::vector<std::uint16_t> values;
    // Adds parentheses where an operand would otherwise be ambiguous. An OR chain on one question
    // needs none, since Comparison reduces it to a single phrase; a mixed AND or OR inside another
    // operator gets them.
    auto grouped = [&](std::size_t k) {
      const ifr::ExprKind kind = e.nodes[k].kind;
      std::uint16_t q = 0;
      std::vector<std::uint16_t> v;
      const bool atom = kind == ifr::ExprKind::EqIdVal || kind == ifr::ExprKind::Not || kind == ifr::ExprKind::True ||
                        kind == ifr::ExprKind::False || SameQuestionChain(e, k, q, v);
      return atom ? Words(fs, e, k) : "(" + Words(fs, e, k) + ")";
    };
    switch (n.kind) {
      case ifr::ExprKind::True: return "always";
      case ifr::ExprKind::False: return "never";
      case ifr::ExprKind::Unsupported: return "<" + ifr::OpcodeName(n.opcode) + ">";
      case ifr::ExprKind::EqIdVal: return Comparison(fs, n.questionId, {n.value}, false);
      case ifr::ExprKind::Not:
        // The negation is folded into the comparison: NOT (Q == 0 OR Q == 1 OR Q == 2) becomes "Q
        // is at least 3". This has to come before the general form, which would print "not Q is
        // below 3".
        if (SameQuestionChain(e, n.operands.at(0), question, values)) return Comparison(fs, question, values, true);
        return "not " + grouped(n.operands.at(0));
      case ifr::ExprKind::Or:
        if (SameQuestionChain(e, i, question, values)) return Comparison(fs, question, values, false);
        // An OR over several questions, or with operands that are not comparisons, is joined from
        // its parts in the same way as an AND.
        [[fallthrough]];
      case ifr::ExprKind::And: {
        std::vector<std::size_t> leaves;
        // Collecting the leaves of the same operator keeps a left-grouped chain such as (a and b)
        // and c free of needless parentheses.
        Leaves(e, i, n.kind, leaves);
        std::vector<std::string> parts;
        for (std::size_t k = 0; k < leaves.size(); ++k) {
          const ifr::ExprNode& leaf = e.nodes[leaves[k]];
          // Neighbouring comparisons of one question in an OR read as one.
          if (n.kind == ifr::ExprKind::Or && leaf.kind == ifr::ExprKind::EqIdVal) {
            std::vector<std::uint16_t> run = {leaf.value};
            // The inner loop advances k itself, so that the leaves it takes are not printed again.
            // Q == 0 or Q == 1 or R == 5 gives "Q is below 2 or R is 5". Comparisons of Q that are
            // separated by another leaf stay separate, which keeps the source order.
            while (k + 1 < leaves.size() && e.nodes[leaves[k + 1]].kind == ifr::ExprKind::EqIdVal &&
                   e.nodes[leaves[k + 1]].questionId == leaf.questionId) {
              run.push_back(e.nodes[leaves[++k]].value);
            }
            parts.push_back(Comparison(fs, leaf.questionId, run, false));
            continue;
          }
          parts.push_back(grouped(leaves[k]));
        }
        std::string t;
        for (std::size_t k = 0; k < parts.size(); ++k) {
          t += (k == 0 ? "" : n.kind == ifr::ExprKind::And ? " and " : " or ") + parts[k];
        }
        return t;
      }
    }
    return "?";
  }

  // Builds the heading for the lines nested below a condition, hence the colon at the end. The
  // wording states the effect on the items when the expression is true.
  std::string ConditionText(const ifr::FormSet& fs, const ifr::Condition& c) const {
    const char* what = c.kind == ifr::ConditionKind::SuppressIf  ? "hidden"
                       : c.kind == ifr::ConditionKind::GrayOutIf ? "grayed out"
                                                                 : "disabled";
    const ifr::Expression& e = c.expression;
    // This test must stay ahead of the access to the root node, as an expression without a root
    // has no node to index. Expressions that are not fully supported go to the general formatter
    // instead of being put into words.
    if (!e.supported || e.root == ifr::kNone) return std::string(what) + " when " + ifr::FormatExpression(e) + ":";
    const ifr::ExprKind root = e.nodes[e.root].kind;
    // Constant conditions are handled here because Words would give "hidden when always"; the
    // result is "always hidden:" or "never hidden:".
    if (root == ifr::ExprKind::True) return std::string("always ") + what + ":";
    if (root == ifr::ExprKind::False) return std::string("never ") + what + ":";
    return std::string(what) + " when " + Words(fs, e, e.root) + ":";
  }

  // Callers pass an optional part as an empty string, and it leaves no stray comma: "question
  // 0x001F", "" and "reset required" give "[question 0x001F, reset required]". With nothing left
  // the brackets are dropped too.
  static std::string Bracket(std::vector<std::string> parts) {
    std::string t;
    for (const std::string& p : parts) {
      if (!p.empty()) t += (t.empty() ? "" : ", ") + p;
    }
    return t.empty() ? "" : "  [" + t + "]";
  }

  // Gives words to three of the flag bits for the outline; the others are left out here, and the
  // opcode table shows the complete byte through QuestionFlags.
  static std::string FlagWords(std::uint8_t f) {
    std::string t;
    if ((f & EFI_IFR_FLAG_CALLBACK) != 0) t += "callback";
    if ((f & EFI_IFR_FLAG_RESET_REQUIRED) != 0) t += std::string(t.empty() ? "" : ", ") + "reset required";
    if ((f & EFI_IFR_FLAG_READ_ONLY) != 0) t += std::string(t.empty() ? "" : ", ") + "read-only";
    return t;
  }

  std::string ItemText(const ifr::FormSet& fs, const ifr::Statement& s) const {
    using K = ifr::StatementKind;
    // Labels, subtitles and texts must be answered before the question header is dereferenced
    // below; a new statement kind without a header belongs in this group as well.
    if (s.kind == K::Label) return "label " + Hex(s.labelNumber, 4);
    if (s.kind == K::Subtitle) return "subtitle " + Text(s.prompt);
    if (s.kind == K::Text) return "text " + Text(s.prompt) + (s.textTwo != 0 ? " : " + Text(s.textTwo) : "");
    const ifr::QuestionHeader& q = *s.question;
    const std::string id = "question " + Hex(q.questionId, 4);
    const std::string prompt = q.prompt == 0 ? "(no prompt)" : Text(q.prompt);
    const std::string flags = FlagWords(q.flags);
    switch (s.kind) {
      case K::Ref:
        return "goto form " + Hex(s.targetForm, 4) + " " + prompt + Bracket({id, flags});
      case K::Action:
        return "action " + prompt + Bracket({id, flags});
      case K::OneOf:
        return "one-of " + prompt + Bracket({id, Storage(fs, s), flags});
      case K::Checkbox:
        return "checkbox " + prompt +
               Bracket(
                   {id, Storage(fs, s), flags, (s.flags & EFI_IFR_CHECKBOX_DEFAULT) != 0 ? "checked by default" : ""});
      case K::Numeric:
        return "numeric " + prompt + " " + std::to_string(s.minimum) + ".." + std::to_string(s.maximum) + " step " +
               std::to_string(s.step) + Bracket({id, Storage(fs, s), flags});
      case K::Date:
      case K::Time:
        // A date or time question without a varstore is shown as the real-time clock; for the
        // other question kinds missing storage simply drops out of the brackets.
        return std::string(s.kind == K::Date ? "date " : "time ") + prompt +
               Bracket({id, q.varStoreId == 0 ? "real-time clock" : Storage(fs, s), flags});
      default: return prompt;
    }
  }

  // Prints one line for each record that has something to say to a reader of the menus. Roles
  // without a case, such as scope ends, expression opcodes and the class extension, leave the line
  // empty and are not printed; class and subclass appear on the form set line instead.
  void Outline(const ifr::FormsPackage& pkg) {
    out_ << "forms package at " << Hex(pkg.offset, 6) << " length " << Hex(pkg.length);
    if (!pkg.skipped.empty()) out_ << ", " << pkg.skipped.size() << " opcodes skipped";
    out_ << "\n";
    for (const ifr::OpRecord& r : pkg.ops) {
      // The record carries kNone when it lies outside a form set, and that value must not be used
      // as an index into formSets.
      if (r.formSet == ifr::kNone) continue;
      const ifr::FormSet& fs = pkg.formSets[r.formSet];
      // Nesting follows the opcode scopes: depth 0 is indented by two spaces and depth 2 by six,
      // so items inside a condition stand below its heading.
      const std::string indent(2 * (r.depth + 1), ' ');
      std::string line;
      // The meaning of r.item depends on the role: it indexes default stores, varstores,
      // conditions, skipped entries or the statements of form r.form. For options and defaults it
      // names the owning statement, and r.sub is the index within that statement.
      switch (r.role) {
        case ifr::OpRole::FormSet:
          line = "form set " + fs.guid.ToString() + " " + Text(fs.title) + ": " + std::to_string(fs.forms.size()) +
                 " form(s), " + std::to_string(fs.varStores.size()) + " varstore(s), " +
                 std::to_string(fs.QuestionCount()) + " question(s)";
          if (fs.classCode) line += ", class " + Hex(*fs.classCode, 4);
          if (fs.subclassCode) line += ", subclass " + Hex(*fs.subclassCode, 4);
          break;
        case ifr::OpRole::DefaultStore: {
          const ifr::DefaultStore& d = fs.defaultStores[r.item];
          line = "default store " + Hex(d.defaultId, 4) +
                 (d.defaultId == 0 ? " (standard)" : d.defaultId == 1 ? " (manufacturing)" : "");
          break;
        }
        case ifr::OpRole::VarStore: {
          const ifr::VarStore& v = fs.varStores[r.item];
          line = "varstore " + Hex(v.varStoreId, 4) + " " + v.name + ", " + std::to_string(v.size) + " bytes, " +
                 v.guid.ToString();
          break;
        }
        case ifr::OpRole::Form: {
          const ifr::Form& f = fs.forms[r.form];
          line = "form " + Hex(f.formId, 4) + " " + Text(f.title);
          break;
        }
        case ifr::OpRole::Condition: line = ConditionText(fs, fs.conditions[r.item]); break;
        case ifr::OpRole::Statement: line = ItemText(fs, fs.forms[r.form].statements[r.item]); break;
        case ifr::OpRole::Option: {
          const ifr::Statement& s = fs.forms[r.form].statements[r.item];
          const ifr::Option& o = s.options[r.sub];
          line = "option " + std::to_string(o.value) + " " + Text(o.text);
          if ((o.flags & EFI_IFR_OPTION_DEFAULT) != 0) line += "  (standard default)";
          if ((o.flags & EFI_IFR_OPTION_DEFAULT_MFG) != 0) line += "  (manufacturing default)";
          if (o.ignored) line += "  (ignored under a checkbox)";
          break;
        }
        case ifr::OpRole::Default: {
          const ifr::DefaultValue& d = fs.forms[r.form].statements[r.item].defaults[r.sub];
          char buf[48];
          // The type byte decides which member of the value is read: date, time or number. Testing
          // it first keeps a date or time from being printed through the plain number.
          if (d.type == EFI_IFR_TYPE_DATE) {
            std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", d.date.year, d.date.month, d.date.day);
          } else if (d.type == EFI_IFR_TYPE_TIME) {
            std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", d.time.hour, d.time.minute, d.time.second);
          } else {
            // The cast makes the argument match %llu whatever integer type the field has; a 64-bit
            // value needs at most 20 digits, which fits the buffer with its terminator.
            std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(d.number));
          }
          line = std::string("default ") + buf +
                 (d.defaultId == 0 ? "" : "  (default store " + Hex(d.defaultId, 4) + ")");
          break;
        }
        case ifr::OpRole::Skipped: line = "skipped: " + pkg.skipped[r.item].reason; break;
        default: break;
      }
      if (!line.empty()) out_ << indent << line << "\n";
    }
  }

  void StringSummary(const ifr::StringPackage& s) {
    out_ << "string package at " << Hex(s.offset, 6) << " length " << Hex(s.length) << ": language "
         << Quoted(s.language) << ", name " << Hex(s.languageName);
    // The name of the language is itself a string of this package, so it is looked up here and not
    // in the chosen package; if the id has no text, the number printed before it has to do.
    if (const std::u16string* name = s.Find(s.languageName)) out_ << " " << Quoted(ifr::ToUtf8(*name));
    out_ << ", HdrSize " << Hex(s.hdrSize) << ", StringInfoOffset " << Hex(s.stringInfoOffset) << ", "
         << s.strings.size() << " strings, " << s.skipped.size() << " skipped ids, last id " << Hex(s.lastId) << "\n";
  }

  void StringList(const ifr::StringPackage& s) {
    for (const auto& [id, text] : s.strings)
      out_ << "  string " << Hex(id, 4) << " " << Quoted(ifr::ToUtf8(text)) << "\n";
  }

  // The whole byte comes first in hexadecimal, so a bit that has no name below can still be seen.
  // With no named bit set the parentheses are left out.
  static std::string QuestionFlags(std::uint8_t f) {
    std::string s = Hex(f, 2);
    std::string names;
    auto add = [&](std::uint8_t bit, const char* name) {
      if ((f & bit) != 0) names += std::string(names.empty() ? "" : ",") + name;
    };
    add(EFI_IFR_FLAG_READ_ONLY, "read-only");
    add(EFI_IFR_FLAG_CALLBACK, "callback");
    add(EFI_IFR_FLAG_RESET_REQUIRED, "reset-required");
    add(EFI_IFR_FLAG_RECONNECT_REQUIRED, "reconnect-required");
    add(EFI_IFR_FLAG_OPTIONS_ONLY, "options-only");
    return names.empty() ? s : s + " (" + names + ")";
  }

  // Lists the enclosing conditions of a form or statement as kind@offset, in the order of the
  // chain. The offset tells two conditions of the same kind apart and points to the opcode that
  // opened the scope.
  std::string Conditions(const ifr::FormSet& fs, const std::vector<std::size_t>& chain) const {
    if (chain.empty()) return "";
    std::string s = "  if";
    for (std::size_t i : chain) {
      const ifr::Condition& c = fs.conditions[i];
      s += std::string(" ") + ifr::ConditionKindName(c.kind) + "@" + Hex(c.op.offset, 4);
    }
    return s;
  }

  std::string StatementText(const ifr::FormSet& fs, const ifr::Statement& s) const {
    std::string t = std::string(ifr::StatementKindName(s.kind));
    // A label has neither prompt nor help, so it returns before the common part; its conditions
    // must be added here because the end of the method is not reached.
    if (s.kind == ifr::StatementKind::Label) return t + " " + Hex(s.labelNumber, 4) + Conditions(fs, s.conditions);
    // Prompt and help are taken from the question header when there is one, and from the statement
    // itself for subtitles and texts.
    if (s.question) {
      const ifr::QuestionHeader& q = *s.question;
      t += " question " + Hex(q.questionId, 4) + " prompt " + Str(q.prompt) + " help " + Str(q.help) + " varstore " +
           Hex(q.varStoreId, 4) + " offset " + Hex(q.varOffset) + " qflags " + QuestionFlags(q.flags);
    } else {
      t += " prompt " + Str(s.prompt) + " help " + Str(s.help);
    }
    switch (s.kind) {
      case ifr::StatementKind::Subtitle: t += " flags " + Hex(s.flags, 2); break;
      case ifr::StatementKind::Text: t += " text-two " + Str(s.textTwo); break;
      case ifr::StatementKind::Ref: t += " to form " + Hex(s.targetForm); break;
      case ifr::StatementKind::Action: t += " config " + Hex(s.questionConfig); break;
      case ifr::StatementKind::OneOf:
      case ifr::StatementKind::Numeric:
        t += " width " + std::to_string(s.width) + " flags " + Hex(s.flags, 2) + " min " + std::to_string(s.minimum) +
             " max " + std::to_string(s.maximum) + " step " + std::to_string(s.step);
        break;
      case ifr::StatementKind::Checkbox:
      case ifr::StatementKind::Date:
      case ifr::StatementKind::Time: t += " flags " + Hex(s.flags, 2); break;
      case ifr::StatementKind::Label: break;
    }
    return t + Conditions(fs, s.conditions);
  }

  std::string RecordText(const ifr::FormsPackage& pkg, const ifr::OpRecord& r) const {
    // Skipped records and scope ends are described without their form set, so they are answered
    // before formSets is indexed below.
    if (r.role == ifr::OpRole::Skipped) return "skipped: " + pkg.skipped[r.item].reason;
    if (r.role == ifr::OpRole::End || r.role == ifr::OpRole::ExpressionEnd) {
      // An end record stores the index of the record that opened its scope in the same list, which
      // lets the table name the opcode and offset that it closes.
      const ifr::OpRecord& o = pkg.ops[r.opener];
      return std::string(r.role == ifr::OpRole::ExpressionEnd ? "closes expression scope of " : "closes ") +
             ifr::OpcodeName(o.opcode) + " at " + Hex(o.offset, 4);
    }
    const ifr::FormSet& fs = pkg.formSets[r.formSet];
    switch (r.role) {
      case ifr::OpRole::FormSet: {
        std::string t = "guid " + fs.guid.ToString() + " title " + Str(fs.title) + " help " + Str(fs.help) +
                        " flags " + Hex(fs.flags, 2);
        for (const ifr::Guid& g : fs.classGuids) t += " class-guid " + g.ToString();
        return t;
      }
      case ifr::OpRole::Extension:
        // For this role the fields are not indexes: r.item holds the extension opcode and r.sub
        // holds the class or subclass value itself.
        return std::string(r.item == EFI_IFR_EXTEND_OP_CLASS ? "class " : "subclass ") + Hex(r.sub, 4);
      case ifr::OpRole::DefaultStore: {
        const ifr::DefaultStore& d = fs.defaultStores[r.item];
        return "default store " + Hex(d.defaultId, 4) + " name " + Str(d.name);
      }
      case ifr::OpRole::VarStore: {
        const ifr::VarStore& v = fs.varStores[r.item];
        return "varstore " + Hex(v.varStoreId, 4) + " " + Quoted(v.name) + " guid " + v.guid.ToString() + " size " +
               Hex(v.size);
      }
      case ifr::OpRole::Form: {
        const ifr::Form& f = fs.forms[r.form];
        return "form " + Hex(f.formId, 4) + " title " + Str(f.title) + Conditions(fs, f.conditions);
      }
      case ifr::OpRole::Statement: return StatementText(fs, fs.forms[r.form].statements[r.item]);
      case ifr::OpRole::Option: {
        const ifr::Option& o = fs.forms[r.form].statements[r.item].options[r.sub];
        std::string t = "option " + Str(o.text) + " value " + std::to_string(o.value) + " type " + Hex(o.type, 2) +
                        " flags " + Hex(o.flags, 2);
        if ((o.flags & EFI_IFR_OPTION_DEFAULT) != 0) t += " (standard default)";
        if ((o.flags & EFI_IFR_OPTION_DEFAULT_MFG) != 0) t += " (manufacturing default)";
        if (o.ignored) t += " (ignored: under a checkbox)";
        return t;
      }
      case ifr::OpRole::Default: {
        const ifr::DefaultValue& d = fs.forms[r.form].statements[r.item].defaults[r.sub];
        std::string t = "default store " + Hex(d.defaultId, 4) + " ";
        if (d.type == EFI_IFR_TYPE_DATE) {
          char buf[32];
          std::snprintf(buf, sizeof buf, "date %04u-%02u-%02u", d.date.year, d.date.month, d.date.day);
          return t + buf;
        }
        if (d.type == EFI_IFR_TYPE_TIME) {
          char buf[32];
          std::snprintf(buf, sizeof buf, "time %02u:%02u:%02u", d.time.hour, d.time.minute, d.time.second);
          return t + buf;
        }
        return t + "value " + std::to_string(d.number);
      }
      case ifr::OpRole::Condition: {
        const ifr::Condition& c = fs.conditions[r.item];
        return "when " + ifr::FormatExpression(c.expression);
      }
      // r.item selects the condition and r.sub the node within its expression. Operators and
      // constants return nothing, because the opcode name in the same row already says what they
      // are.
      case ifr::OpRole::Expression: {
        const ifr::ExprNode& n = fs.conditions[r.item].expression.nodes[r.sub];
        if (n.kind == ifr::ExprKind::EqIdVal) return "question " + Hex(n.questionId, 4) + " == " + Hex(n.value);
        if (n.kind == ifr::ExprKind::Unsupported) return "unsupported expression opcode";
        return "";
      }
      default: return "";
    }
  }

  // Prints the complete opcode table after a summary of the form sets and varstores. Unlike
  // Outline it filters out no record, so scope ends, expression opcodes and skipped opcodes get
  // rows as well.
  void Forms(const ifr::FormsPackage& pkg) {
    out_ << "forms package at " << Hex(pkg.offset, 6) << " length " << Hex(pkg.length) << ": "
         << pkg.formSets.size() << " form set(s), " << pkg.ops.size() << " opcodes";
    if (!pkg.skipped.empty()) out_ << ", " << pkg.skipped.size() << " skipped";
    out_ << "\n";
    for (const ifr::FormSet& fs : pkg.formSets) {
      out_ << "form set " << fs.guid.ToString() << " title " << Str(fs.title) << ": " << fs.forms.size()
           << " form(s), " << fs.varStores.size() << " varstore(s), " << fs.QuestionCount() << " question(s), "
           << fs.conditions.size() << " condition(s)";
      if (fs.classCode) out_ << ", class " << Hex(*fs.classCode, 4);
      if (fs.subclassCode) out_ << ", subclass " << Hex(*fs.subclassCode, 4);
      out_ << "\n";
      for (const ifr::VarStore& v : fs.varStores) {
        out_ << "  varstore " << Hex(v.varStoreId, 4) << " " << Quoted(v.name) << " guid " << v.guid.ToString()
             << " size " << Hex(v.size) << "\n";
      }
    }
    out_ << "  offset    len  opcode\n";
    for (const ifr::OpRecord& r : pkg.ops) {
      // The length is padded by hand to three columns: 6 gets two spaces, 24 gets one and 130
      // none. The cast makes the stream print a number even if the field has a character-sized
      // type, which would otherwise come out as a character.
      out_ << "  " << Hex(r.offset, 6) << " " << (r.length < 10 ? "  " : r.length < 100 ? " " : "")
           << static_cast<unsigned>(r.length) << "  " << std::string(2 * r.depth, ' ') << ifr::OpcodeName(r.opcode)
           << (r.scope ? " {" : "");
      std::string detail = RecordText(pkg, r);
      if (!detail.empty()) out_ << "  " << detail;
      out_ << "\n";
    }
  }

  const ifr::Packages& packages_;
  // Null when no string package was chosen; Str and Text then fall back to the bare id.
  const ifr::StringPackage* strings_;
  std::span<const SetupLayout::VariableEntry> layouts_;
  std::ostream& out_;
};

}  // namespace

std::string StorageName(std::span<const SetupLayout::VariableEntry> layouts, const std::string& varStore,
                        std::uint16_t offset, std::size_t width) {
  for (const SetupLayout::VariableEntry& v : layouts) {
    // The null test must come first, because comparing a std::string with a null pointer is
    // undefined. An entry without a name is passed over.
    if (v.AsciiName == nullptr || varStore != v.AsciiName) continue;
    for (UINT32 f = 0; f < v.FieldCount; ++f) {
      // Offset and width must both match, so an access to part of a field is not given the field's
      // name. With a field at offset 2 of width 2, a one-byte question at offset 2 falls through
      // to "byte 2".
      if (v.Fields[f].Where.Offset == offset && v.Fields[f].Where.Width == width) {
        return varStore + "." + v.Fields[f].Name;
      }
    }
  }
  // The fallback when no layout field matches gives the byte range with both ends included: offset
  // 2 and width 2 give "bytes 2-3", since 2 + 2 - 1 is 3. Width 0 or 1 gives a single byte.
  std::string t = varStore + (width > 1 ? " bytes " : " byte ") + std::to_string(offset);
  if (width > 1) t += "-" + std::to_string(offset + width - 1);
  return t;
}

// Returns false when the requested language is not found; the message goes to err and nothing has
// been written to out by then. Without a requested language, missing strings are no error.
bool Dump(const ifr::Packages& packages, const DumpOptions& options, std::ostream& out, std::ostream& err,
          const ifr::Packages* strings) {
  // The conditional takes the whole OR as its test. Strings inside the dumped packages win over
  // the separate set, and a null set also selects packages, so the pointer is dereferenced only
  // when it is not null.
  const ifr::Packages& source = !packages.strings.empty() || strings == nullptr ? packages : *strings;
  const ifr::StringPackage* chosen = nullptr;
  if (!options.language.empty()) {
    chosen = source.FindLanguage(options.language);
    if (chosen == nullptr) {
      // The message tells a file without string packages from one that lacks this language, and
      // lists the languages that can be asked for instead.
      err << "ifrdump: no string package for language \"" << options.language << "\"";
      if (source.strings.empty()) {
        err << " (the file holds no string package)";
      } else {
        err << "; present:";
        for (const ifr::StringPackage& s : source.strings) err << " " << s.language;
      }
      err << "\n";
      return false;
    }
  } else if (!source.strings.empty()) {
    // With no language requested the first string package is used; if there is none, chosen stays
    // null and ids are printed without text.
    chosen = &source.strings.front();
  }
  // chosen points into one of the two package sets owned by the caller, and the temporary Printer
  // ends with this statement, so no reference outlives its data.
  Printer(packages, chosen, options.layouts, out).Run(options.listStrings, options.opcodes);
  return true;
}

}  // namespace ifrdump
