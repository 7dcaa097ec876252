/*
 * Decodes the form and string arrays on first use into one function-local static, then renders
 * parts of that model as short text. Package() turns a decode error into a test failure and
 * FormSet() falls back to an empty form set, so callers get a usable reference even when the
 * reader refuses the data. Condition text is built in layers: Conditions() looks up each index,
 * Expression() starts at the root node, and Node() recurses through the operands.
 */
#include "AdvancedPackage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "forms/FormPackages.h"
#include "ifr/Reader.h"
#include "ifr/Text.h"

namespace advanced {
namespace {

// A non-empty `error` means `package` is still default-constructed. The strings are tracked apart,
// by `haveEnglish`, so a package can be usable while its texts are not.
struct Decoded {
  ifr::FormsPackage package;
  ifr::StringPackage english;
  std::string error;
  bool haveEnglish = false;
};

const Decoded& Get() {
  static const Decoded decoded = [] {
    Decoded d;
    // Strict reading, with the form-set rules the form compiler enforces.
    ifr::ReadOptions options;
    options.conventions = true;
    auto forms = ifr::ReadPackageArray(
        std::span<const std::uint8_t>(AdvancedFormPackage, PackageArrayLength(AdvancedFormPackage)), options);
    if (!forms.ok()) {
      d.error = forms.error().ToString();
    } else if (forms->forms.size() != 1 || forms->forms.front().formSets.size() != 1) {
      // Checked before front() is used below, which needs a non-empty vector.
      d.error = "the array does not hold exactly one forms package with one form set";
    } else {
      d.package = forms->forms.front();
    }
    // A failure here leaves `error` empty: the forms stay usable and English() answers with its
    // placeholder for each id.
    auto strings = ifr::ReadPackageArray(
        std::span<const std::uint8_t>(SetupStringPackages, PackageArrayLength(SetupStringPackages)));
    if (strings.ok()) {
      if (const ifr::StringPackage* en = strings->FindLanguage("en-US")) {
        // Copied, because `en` points into `strings`, which ends with this lambda.
        d.english = *en;
        d.haveEnglish = true;
      }
    }
    return d;
  }();
  return decoded;
}

std::string HexId(std::uint64_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// Node `index` of the expression; `parent` is the operator kind around it.
std::string Node(const ifr::Expression& e, std::size_t index, std::optional<ifr::ExprKind> parent) {
  const ifr::ExprNode& n = e.nodes.at(index);
  switch (n.kind) {
    case ifr::ExprKind::EqIdVal:
      return HexId(n.questionId) + " = " + std::to_string(n.value);
    case ifr::ExprKind::True:
      return "TRUE";
    case ifr::ExprKind::False:
      return "FALSE";
    case ifr::ExprKind::Not:
      // No parent is passed on, since this case already writes the brackets. With the kind passed,
      // an And inside would come out as "not ((a and b))".
      return "not (" + Node(e, n.operands.at(0), std::nullopt) + ")";
    case ifr::ExprKind::And:
    case ifr::ExprKind::Or: {
      const char* word = n.kind == ifr::ExprKind::And ? " and " : " or ";
      // Each operand is told this node's kind. For Or(A, And(B, C)) the And sees Or as its parent
      // and gives "A or (B and C)", while Or(A, Or(B, C)) gives "A or B or C".
      std::string text = Node(e, n.operands.at(0), n.kind) + word + Node(e, n.operands.at(1), n.kind);
      // Operators of one kind chain without brackets; another kind inside
      // is bracketed.
      if (parent && *parent != n.kind) return "(" + text + ")";
      return text;
    }
    case ifr::ExprKind::Unsupported:
      break;
  }
  return "?";
}

}  // namespace

const ifr::FormsPackage& Package() {
  const Decoded& d = Get();
  // Every call on a refused package adds a failure, so a test cannot pass on the empty model
  // unnoticed. ReadError() gives the same text without failing.
  if (!d.error.empty()) ADD_FAILURE() << "the IFR reader refuses the Advanced package: " << d.error;
  return d.package;
}

const ifr::FormSet& FormSet() {
  // Static, so that the returned reference outlives the call.
  static const ifr::FormSet empty;
  const ifr::FormsPackage& package = Package();
  return package.formSets.empty() ? empty : package.formSets.front();
}

const std::string& ReadError() { return Get().error; }

std::string English(std::uint16_t id) {
  const Decoded& d = Get();
  if (d.haveEnglish) {
    if (const std::u16string* text = d.english.Find(id)) return ifr::ToUtf8(*text);
  }
  return "<no string " + HexId(id) + ">";
}

std::string Expression(const ifr::Expression& expression) {
  if (expression.root == ifr::kNone) return "?";
  return Node(expression, expression.root, std::nullopt);
}

std::string Conditions(std::span<const std::size_t> chain) {
  const ifr::FormSet& fs = FormSet();
  std::string text;
  for (std::size_t index : chain) {
    const ifr::Condition& c = fs.conditions.at(index);
    const std::string e = Expression(c.expression);
    std::string one;
    switch (c.kind) {
      case ifr::ConditionKind::SuppressIf:
        // The test is on the rendered text, so it depends on the exact format Node() and HexId()
        // produce. Only the whole expression matches: "0x130 = 0 or 0x131 = 0" is written out in
        // full.
        one = e == "0x130 = 0" ? "H0" : "hidden when " + e;
        break;
      case ifr::ConditionKind::GrayOutIf:
        one = e == "0x130 = 0" ? "G0" : "greyed out when " + e;
        break;
      case ifr::ConditionKind::DisableIf:
        one = "disabled when " + e;
        break;
    }
    if (!text.empty()) text += "; ";
    text += one;
  }
  return text;
}

std::string ConditionsOfStatement(const ifr::Form& form, const ifr::Statement& statement) {
  std::vector<std::size_t> own;
  for (std::size_t index : statement.conditions) {
    // Compares indices, not contents: a condition inside the form that reads the same as an
    // enclosing one has its own index and is kept.
    if (std::find(form.conditions.begin(), form.conditions.end(), index) == form.conditions.end()) own.push_back(index);
  }
  return Conditions(own);
}

std::string Storage(const ifr::Statement& s) {
  // Both values are needed for "-". Store id 0 with another offset still goes through the lookup
  // below.
  if (!s.question || (s.question->varStoreId == 0 && s.question->varOffset == 0xFFFF)) return "-";
  const ifr::VarStore* store = FormSet().FindVarStore(s.question->varStoreId);
  const std::string name = store != nullptr ? store->name : "<varstore " + HexId(s.question->varStoreId) + ">";
  return name + " byte " + std::to_string(s.question->varOffset) + " (width " + std::to_string(s.width) + ")";
}

std::string QuestionFlags(const ifr::Statement& s) {
  if (!s.question) return "";
  std::string text;
  if (s.question->flags & 0x04) text = "callback";
  if (s.question->flags & 0x10) text += text.empty() ? "reset required" : ", reset required";
  // Masks off the two bits named above but prints the whole value: 0x15 gives "callback, reset
  // required, other flags 0x15".
  if (s.question->flags & ~0x14)
    text += (text.empty() ? "" : ", ") + std::string("other flags ") + HexId(s.question->flags);
  return text;
}

std::string Values(const ifr::Statement& s) {
  std::string text;
  auto add = [&](const std::string& part, const char* separator) {
    if (!text.empty()) text += separator;
    text += part;
  };
  if (s.kind == ifr::StatementKind::Checkbox && (s.flags & 0x01) != 0) add("checked", " ");
  // Any bit beyond the default one shows the full flags, so 0x03 reads "checked flags 0x3".
  if (s.kind == ifr::StatementKind::Checkbox && (s.flags & ~0x01) != 0) add("flags " + HexId(s.flags), " ");
  std::string options;
  for (const ifr::Option& o : s.options) {
    if (!options.empty()) options += "|";
    options += std::to_string(o.value) + "=" + English(o.text);
    if (o.flags & 0x10) options += "*";
    if (o.flags & 0x20) options += "(manufacturing)";
  }
  if (!options.empty()) add(options, " ");
  if (s.kind == ifr::StatementKind::Numeric) {
    // Assigns rather than appends, so a numeric's text holds only its range, step and defaults.
    text = std::to_string(s.minimum) + ".." + std::to_string(s.maximum) + " step " + std::to_string(s.step);
    for (const ifr::DefaultValue& d : s.defaults) {
      text += d.defaultId == 0 ? " default " : " manufacturing default ";
      text += std::to_string(d.number);
    }
  }
  return text;
}

const ifr::Form* FindForm(std::uint16_t formId) { return FormSet().FindForm(formId); }

}  // namespace advanced
