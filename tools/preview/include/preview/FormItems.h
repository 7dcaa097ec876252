// What a form shows, item by item, as the previewer draws it: the prompt,
// the value text, the help text and the state of every statement of a form
// of an open browser session, in one display language. The menus, `show`
// and the text output of a pipe all take their items from here, so that
// the three agree; the values, states and texts come from the browser
// session (conditions, copies, the HII strings), never from a second
// reading of the forms.
//
// Texts: a string is looked up in the display language only, as a UEFI
// browser does (no fallback to English); a string the language lacks shows
// as "!". String id 0 is the empty text.
//
// Value texts: check box "[X]" or "[ ]"; one-of the text of the option
// holding the value in brackets ("[!]" when no offered option holds it);
// numeric the number in brackets (hexadecimal "0x.." when the question
// asks for hexadecimal display); date "[MM/DD/YYYY]"; time "[HH:MM:SS]";
// a text statement its second text; "[?]" when the value cannot be read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ifr/Model.h"
#include "sim/Browser.h"

namespace preview {

enum class ItemKind { Subtitle, Text, Goto, Action, OneOf, Checkbox, Numeric, Date, Time };
const char* ItemKindName(ItemKind kind);  // "subtitle", "text", "goto", "action", "one-of", ...

struct OptionItem {
  std::uint64_t value = 0;
  std::u32string text;
  bool isDefault = false;  // the standard default of the form data
};

struct MenuItem {
  const ifr::Statement* statement = nullptr;
  ItemKind kind = ItemKind::Text;
  sim::Visibility visibility = sim::Visibility::Shown;
  std::uint16_t questionId = 0;  // 0 for statements without a question
  std::u32string prompt;
  std::u32string value;  // as shown (see above); empty for gotos, actions and subtitles
  std::u32string help;
  std::optional<sim::QuestionValue> raw;
  std::string valueError;            // why the value cannot be read
  std::vector<OptionItem> options;   // one-of: the options offered (not suppressed), in form order
  bool readOnly = false;

  // On the screen: shown or greyed (hidden and disabled items are absent).
  bool OnScreen() const {
    return visibility == sim::Visibility::Shown || visibility == sim::Visibility::GrayedOut;
  }
  // The cursor stops on it: a question on the screen.
  bool Selectable() const { return questionId != 0 && OnScreen(); }
  bool Greyed() const { return visibility == sim::Visibility::GrayedOut; }
  // The user can change or select it.
  bool Changeable() const { return visibility == sim::Visibility::Shown && !readOnly && questionId != 0; }
};

// A string of the form set's package list in the language: the text, "!"
// when the language has none for the id, empty for id 0.
std::u32string StringText(const sim::BrowserSession& session, std::size_t formSet, std::uint16_t id,
                          const std::string& language);

// The value text of a question (see above).
std::u32string ValueText(const ifr::Statement& statement, const sim::QuestionValue& value,
                         const std::vector<OptionItem>& options);

// Every statement of the form (labels left out), in form order, with its
// state; nullopt with *error when the form cannot be viewed.
std::optional<std::vector<MenuItem>> FormItems(sim::BrowserSession& session, std::size_t formSet, std::uint16_t formId,
                                               const std::string& language, std::string* error);

// The form-set text of `show` and of the pipe output: a heading line for
// the form set, then for each form (only `formId` when given) a heading and
// one line per item:
//
//   Form set "Main" 4D2B0B66-3C1E-4115-B810-30EF8669EB08 (en-US, 14 forms)
//
//   Form 0x1 "Main"
//     shown     goto      0x0001  "System Information" -> 0x2
//     greyed    checkbox  0x3002  "Fast Boot" = "[X]"
//     hidden    subtitle          "SYSTEM"
//     shown     text              "Serial Number" = "5CG3271XYZ"
//
// The state is "shown", "greyed", "hidden" (suppressed) or "disabled"; a
// question's id follows its kind; the value text (a text statement's
// second text) follows " = "; a goto ends in " -> " and its target form.
// Texts are in double quotes with '"' and '\' escaped by a backslash. nullopt with *error when the form set or the
// form does not exist.
std::optional<std::string> FormSetText(sim::BrowserSession& session, std::size_t formSet,
                                       std::optional<std::uint16_t> formId, const std::string& language,
                                       std::string* error);

}  // namespace preview
