// The items of a form as the previewer shows them.
#include "preview/FormItems.h"

#include <algorithm>
#include <cstdio>

#include "efi/Uefi.h"
#include "ifr/Evaluator.h"
#include "ifr/Text.h"
#include "preview/Screen.h"
#include "sim/Text.h"

namespace preview {
namespace {

// Turns a form of a browser session into menu items with their texts, states and values, and
// prints form sets as text from the same items. FormItems takes the session's view of the form and
// builds an item from each statement that has something to show, resolving strings first and
// formatting the value last. FormSetText calls it for each selected form and writes one line per
// item. Failure is an empty result, with the reason in error unless that pointer is null.
constexpr std::uint8_t kOptionDefault = 0x10;

// A label gives no kind because it displays nothing, and FormItems leaves out statements without
// one.
std::optional<ItemKind> KindOf(ifr::StatementKind kind) {
  switch (kind) {
    case ifr::StatementKind::Subtitle: return ItemKind::Subtitle;
    case ifr::StatementKind::Text: return ItemKind::Text;
    case ifr::StatementKind::Ref: return ItemKind::Goto;
    case ifr::StatementKind::Action: return ItemKind::Action;
    case ifr::StatementKind::OneOf: return ItemKind::OneOf;
    case ifr::StatementKind::Checkbox: return ItemKind::Checkbox;
    case ifr::StatementKind::Numeric: return ItemKind::Numeric;
    case ifr::StatementKind::Date: return ItemKind::Date;
    case ifr::StatementKind::Time: return ItemKind::Time;
    case ifr::StatementKind::Label: return std::nullopt;
  }
  return std::nullopt;
}

const char* StateName(sim::Visibility visibility) {
  switch (visibility) {
    case sim::Visibility::Shown: return "shown";
    case sim::Visibility::GrayedOut: return "greyed";
    case sim::Visibility::Suppressed: return "hidden";
    case sim::Visibility::Disabled: return "disabled";
  }
  return "unknown";
}

std::string Quoted(std::u32string_view text) {
  std::string out = "\"";
  // Escaping byte by byte does not break UTF-8, since the bytes of a multi-byte character are all
  // 0x80 or above and cannot equal a quote or backslash.
  for (char c : Utf8OfU32(text)) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::u32string Bracketed(std::u32string_view text) { return U"[" + std::u32string(text) + U"]"; }

// The format must consume exactly three unsigned values; a result longer than 31 characters is
// cut.
std::u32string Digits(const char* format, unsigned a, unsigned b, unsigned c) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), format, a, b, c);
  return U32OfUtf8(buffer);
}

}  // namespace

const char* ItemKindName(ItemKind kind) {
  switch (kind) {
    case ItemKind::Subtitle: return "subtitle";
    case ItemKind::Text: return "text";
    case ItemKind::Goto: return "goto";
    case ItemKind::Action: return "action";
    case ItemKind::OneOf: return "one-of";
    case ItemKind::Checkbox: return "checkbox";
    case ItemKind::Numeric: return "numeric";
    case ItemKind::Date: return "date";
    case ItemKind::Time: return "time";
  }
  return "unknown";
}

// Id 0 means that no string was given and yields empty text. An id the session cannot resolve
// yields "!", so the gap can be seen on the screen.
std::u32string StringText(const sim::BrowserSession& session, std::size_t formSet, std::uint16_t id,
                          const std::string& language) {
  if (id == 0) return {};
  const auto text = session.String(formSet, id, language);
  if (!text) return U"!";
  return U32Of(*text);
}

std::u32string ValueText(const ifr::Statement& statement, const sim::QuestionValue& value,
                         const std::vector<OptionItem>& options) {
  if (const auto* date = std::get_if<ifr::Date>(&value)) {
    return Bracketed(Digits("%02u/%02u/%04u", date->month, date->day, date->year));
  }
  if (const auto* time = std::get_if<ifr::Time>(&value)) {
    return Bracketed(Digits("%02u:%02u:%02u", time->hour, time->minute, time->second));
  }
  // Dates and times have returned by now, so the value must hold the integer; std::get throws for
  // another alternative.
  const std::uint64_t number = std::get<std::uint64_t>(value);
  switch (statement.kind) {
    case ifr::StatementKind::Checkbox: return number != 0 ? U"[X]" : U"[ ]";
    case ifr::StatementKind::OneOf:
      for (const OptionItem& option : options)
        if (option.value == number) return Bracketed(option.text);
      // The stored number matches none of the offered options. As FormItems passes the filtered
      // list, this also happens when the matching option is suppressed.
      return U"[!]";
    case ifr::StatementKind::Numeric: {
      char buffer[32];
      // With the hexadecimal display flag 255 shows as [0xFF], otherwise as [255].
      if ((statement.flags & EFI_IFR_DISPLAY) == EFI_IFR_DISPLAY_UINT_HEX) {
        std::snprintf(buffer, sizeof(buffer), "0x%llX", static_cast<unsigned long long>(number));
      } else {
        std::snprintf(buffer, sizeof(buffer), "%llu", static_cast<unsigned long long>(number));
      }
      return Bracketed(U32OfUtf8(buffer));
    }
    default: return U32OfUtf8(std::to_string(number));
  }
}

std::optional<std::vector<MenuItem>> FormItems(sim::BrowserSession& session, std::size_t formSet, std::uint16_t formId,
                                               const std::string& language, std::string* error) {
  if (formSet >= session.FormSetCount()) {
    if (error != nullptr) *error = "the session has no form set " + std::to_string(formSet);
    return std::nullopt;
  }
  auto view = session.ViewForm(formSet, formId);
  if (!view) {
    if (error != nullptr) *error = view.error().message;
    return std::nullopt;
  }
  const ifr::FormSet& set = session.FormSet(formSet);
  // Lets option conditions read other questions by id. A date, a time or a question without a
  // value gives nothing, as conditions work on integers here.
  const ifr::QuestionValues values = [&](std::uint16_t questionId) -> std::optional<std::uint64_t> {
    auto value = session.Value(formSet, questionId);
    if (!value) return std::nullopt;
    if (const auto* number = std::get_if<std::uint64_t>(&*value)) return *number;
    return std::nullopt;
  };

  std::vector<MenuItem> items;
  items.reserve(view->statements.size());
  for (const sim::StatementView& shown : view->statements) {
    const ifr::Statement& s = *shown.statement;
    const auto kind = KindOf(s.kind);
    if (!kind) continue;
    MenuItem item;
    // Only the address is kept, so the form data must outlive the items. FormSetText later reads
    // targetForm through it.
    item.statement = &s;
    item.kind = *kind;
    // A form that is not plainly shown decides for all its statements: in a suppressed form even a
    // statement marked as shown counts as suppressed.
    item.visibility = view->visibility == sim::Visibility::Shown ? shown.visibility : view->visibility;
    item.questionId = s.question ? s.question->questionId : 0;
    item.readOnly = s.question && (s.question->flags & EFI_IFR_FLAG_READ_ONLY) != 0;
    item.prompt = StringText(session, formSet, s.prompt, language);
    item.help = StringText(session, formSet, s.help, language);
    if (s.kind == ifr::StatementKind::OneOf) {
      for (const ifr::Option& option : s.options) {
        if (option.ignored) continue;
        // The option's own conditions (those around the whole question
        // decide whether the question shows, not which options it offers).
        std::vector<std::size_t> own;
        // With conditions 1 and 2 on the question and 1, 2 and 5 on the option, only 5 is
        // evaluated.
        for (std::size_t c : option.conditions)
          if (std::find(s.conditions.begin(), s.conditions.end(), c) == s.conditions.end()) own.push_back(c);
        auto state = ifr::EvaluateConditions(set, own, values);
        // An option whose conditions cannot be evaluated stays in the list.
        if (state && (state->suppressed || state->disabled)) continue;
        item.options.push_back({option.value, StringText(session, formSet, option.text, language),
                                (option.flags & kOptionDefault) != 0});
      }
    }
    if (s.kind == ifr::StatementKind::Text) {
      item.value = StringText(session, formSet, s.textTwo, language);
    } else if (shown.value) {
      // The options must be complete before this point, because ValueText finds a one-of's text in
      // them.
      item.raw = shown.value;
      item.value = ValueText(s, *shown.value, item.options);
    } else if (!shown.valueError.empty()) {
      item.valueError = shown.valueError;
      item.value = U"[?]";
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::optional<std::string> FormSetText(sim::BrowserSession& session, std::size_t formSet,
                                       std::optional<std::uint16_t> formId, const std::string& language,
                                       std::string* error) {
  if (formSet >= session.FormSetCount()) {
    if (error != nullptr) *error = "the session has no form set " + std::to_string(formSet);
    return std::nullopt;
  }
  const ifr::FormSet& set = session.FormSet(formSet);
  // Checked up front because the loop below merely skips forms with another id, and an unknown one
  // would give a bare header instead of an error.
  if (formId && set.FindForm(*formId) == nullptr) {
    if (error != nullptr) {
      *error = "form set " + Utf8OfU32(StringText(session, formSet, set.title, language)) + " has no form " +
               ifr::Hex(*formId);
    }
    return std::nullopt;
  }
  std::string out = "Form set " + Quoted(StringText(session, formSet, set.title, language)) + " " +
                    set.guid.ToString() + " (" + language + ", " + std::to_string(set.forms.size()) +
                    (set.forms.size() == 1 ? " form)\n" : " forms)\n");
  for (const ifr::Form& form : set.forms) {
    if (formId && form.formId != *formId) continue;
    auto items = FormItems(session, formSet, form.formId, language, error);
    if (!items) return std::nullopt;
    out += "\nForm " + ifr::Hex(form.formId) + " " + Quoted(StringText(session, formSet, form.title, language)) + "\n";
    for (const MenuItem& item : *items) {
      char head[64];
      // The widths line the columns up, and an item without a question id leaves its column blank.
      // The string returned by ifr::Hex lives until the end of this statement, so its c_str() is
      // valid during the call.
      std::snprintf(head, sizeof(head), "  %-9s %-9s %-6s  ", StateName(item.visibility), ItemKindName(item.kind),
                    item.questionId != 0 ? ifr::Hex(item.questionId, 4).c_str() : "");
      std::string line = head + Quoted(item.prompt);
      // A text item prints its value even when that is empty; for other kinds an empty value is
      // left out.
      if (item.kind == ItemKind::Text || !item.value.empty()) line += " = " + Quoted(item.value);
      if (item.kind == ItemKind::Goto) line += " -> " + ifr::Hex(item.statement->targetForm);
      out += line + "\n";
    }
  }
  return out;
}

}  // namespace preview
