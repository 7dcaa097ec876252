// The setup menus on a character terminal.
#include "preview/SetupUi.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "ifr/Text.h"
#include "preview/DialogBoxes.h"
#include "sim/Applications.h"
#include "sim/Platform.h"
#include "sim/SetupServices.h"
#include "sim/Text.h"

namespace preview {
namespace {

// Runs the setup menus on a character terminal. Run draws a frame, reads a key and passes it to
// Handle, which moves the selection or acts on the browser session. Actions that touch the session
// end in AfterAction, which restarts the machine if asked, follows the browser to another form and
// rebuilds the items. Dialogs run their own nested loop in RunPopup, while Render paints the menus
// first and the open pop-ups over them. The place shown, the way back and the selected index are
// shared state that has to be renewed whenever the session or the item list is replaced.
constexpr int kMinColumns = 80;
constexpr int kMinRows = 25;

std::u32string U(std::string_view utf8) { return U32OfUtf8(utf8); }

std::string NumberText(std::uint64_t value, bool hex) {
  // The longest results are 20 decimal digits or "0x" and 16 hex digits, so 32 bytes leave room
  // for the terminating null.
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), hex ? "0x%llX" : "%llu", static_cast<unsigned long long>(value));
  return buffer;
}

bool HexDisplay(const ifr::Statement& statement) {
  // The display format is a field of several bits, so the masked field is compared as a whole
  // instead of being tested for nonzero.
  return (statement.flags & EFI_IFR_DISPLAY) == EFI_IFR_DISPLAY_UINT_HEX;
}

// Reads decimal, or hex after "0x", and gives nullopt for empty, malformed or overflowing text.
// Spaces are dropped wherever they stand, so "1 000" reads as 1000.
std::optional<std::uint64_t> ParseUnsigned(std::u16string_view text) {
  std::string ascii;
  for (char16_t c : text) {
    if (c == u' ') continue;
    if (c > 0x7F) return std::nullopt;
    ascii.push_back(static_cast<char>(c));
  }
  if (ascii.empty()) return std::nullopt;
  int base = 10;
  std::size_t i = 0;
  // More than two characters are needed, so a bare "0x" stays in base 10 and is refused at the
  // "x".
  if (ascii.size() > 2 && ascii[0] == '0' && (ascii[1] == 'x' || ascii[1] == 'X')) {
    base = 16;
    i = 2;
  }
  std::uint64_t value = 0;
  for (; i < ascii.size(); ++i) {
    const char c = ascii[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
      digit = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    // Tests before multiplying, because the product could wrap. In base 10 a value of
    // 1844674407370955161 still takes the digit 5, which gives UINT64_MAX, but with the digit 6
    // the limit drops to ...160 and the text is refused.
    if (value > (UINT64_MAX - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base)) {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
  }
  return value;
}

// "a/b/c" or "a:b:c" as three numbers.
std::optional<std::array<unsigned, 3>> ParseTriple(std::u16string_view text, char16_t separator) {
  std::array<unsigned, 3> parts{};
  std::size_t part = 0;
  bool digit = false;
  for (char16_t c : text) {
    if (c == u' ') continue;
    if (c == separator) {
      // Each separator needs a digit before it, which refuses "1//2", and a third separator fails
      // here before part could index past the array.
      if (!digit || ++part > 2) return std::nullopt;
      digit = false;
    } else if (c >= u'0' && c <= u'9') {
      parts[part] = parts[part] * 10 + static_cast<unsigned>(c - u'0');
      // Checked after every digit, so the next multiplication by ten starts from at most 9999 and
      // cannot overflow. Callers still have to check the range of each part.
      if (parts[part] > 9999) return std::nullopt;
      digit = true;
    } else {
      return std::nullopt;
    }
  }
  // Catches text that stops early: "12/31" ends with part at 1, and "12/31/" ends with no digit in
  // the last part.
  if (part != 2 || !digit) return std::nullopt;
  return parts;
}

// Overwrites the characters through a volatile pointer, since plain stores just before clear()
// could be dropped as dead by the optimizer. Only the current length is overwritten.
void Wipe(std::u32string& text) {
  volatile char32_t* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

}  // namespace

// ---------------------------------------------------------------------------
// Keys and the scripted terminal
// ---------------------------------------------------------------------------

std::optional<Key> KeyFromName(std::string_view name) {
  struct Named {
    const char* name;
    Key key;
  };
  static const Named kNames[] = {
      {"Up", Key::Of(KeyCode::Up)},
      {"Down", Key::Of(KeyCode::Down)},
      {"Left", Key::Of(KeyCode::Left)},
      {"Right", Key::Of(KeyCode::Right)},
      {"Enter", Key::Of(KeyCode::Enter)},
      {"Escape", Key::Of(KeyCode::Escape)},
      {"Tab", Key::Of(KeyCode::Tab)},
      {"Backspace", Key::Of(KeyCode::Backspace)},
      {"PageUp", Key::Of(KeyCode::PageUp)},
      {"PageDown", Key::Of(KeyCode::PageDown)},
      {"Home", Key::Of(KeyCode::Home)},
      {"End", Key::Of(KeyCode::End)},
      {"F1", Key::Of(KeyCode::F1)},
      {"F2", Key::Of(KeyCode::F2)},
      {"F9", Key::Of(KeyCode::F9)},
      {"F10", Key::Of(KeyCode::F10)},
      {"Space", Key::Char(U' ')},
      {"Plus", Key::Char(U'+')},
      {"Minus", Key::Char(U'-')},
  };
  for (const Named& named : kNames)
    if (name == named.name) return named.key;
  // A name outside the table counts as a key if it is a single character with a width, so "y"
  // gives the character y. Table names are matched with case, and "up" is therefore refused.
  const std::u32string text = U32OfUtf8(name);
  if (text.size() == 1 && CharWidth(text[0]) > 0) return Key::Char(text[0]);
  return std::nullopt;
}

void ScriptedTerminal::Show(const Grid& grid, int, int) {
  last_ = grid;
  ++frames_;
}

Key ScriptedTerminal::ReadKey() {
  // The hook runs before the test for the end of the script, so it can still append keys, for
  // instance after looking at the last frame.
  if (beforeKey) beforeKey(*this);
  // An exhausted script reads as a closed terminal, which ends both RunPopup and Run instead of
  // leaving them waiting.
  if (next_ >= keys_.size()) return Key::Of(KeyCode::Closed);
  return keys_[next_++];
}

void ScriptedTerminal::Type(std::u32string_view text) {
  for (char32_t ch : text) keys_.push_back(Key::Char(ch));
}

// ---------------------------------------------------------------------------
// Pop-ups
// ---------------------------------------------------------------------------

struct SetupUi::Popup {
  enum class Kind { Message, Text, Choice };
  Kind kind = Kind::Message;
  std::u32string title;
  std::vector<std::u32string> lines;    // message lines, or the prompts of an entry
  std::vector<std::u32string> buttons;  // message
  std::vector<std::u32string> choices;  // choice
  std::size_t selected = 0;             // button or choice
  std::size_t top = 0;                  // first choice shown
  std::u32string text;                  // entry
  bool masked = false;
  std::size_t maxLength = 0;
  // Ends the loop in RunPopup. When cancelled is set as well, the dialog functions return nullopt
  // and ignore the selection or text.
  bool done = false;
  bool cancelled = false;
};

void SetupUi::RunPopup(Popup& popup) {
  // The stack holds a plain pointer to the caller's local pop-up, so it must be taken off again
  // before this function returns. Being on the stack is what makes Draw show it.
  popups_.push_back(&popup);
  while (!popup.done) {
    Draw();
    const Key key = terminal_.ReadKey();
    switch (key.code) {
      case KeyCode::Closed:
      case KeyCode::Quit:
        // Closing the terminal inside a dialog ends the whole run, not just the dialog. Callers
        // test quit_ after a dialog for this reason.
        quit_ = true;
        popup.cancelled = popup.done = true;
        break;
      case KeyCode::Escape:
        popup.cancelled = popup.done = true;
        break;
      case KeyCode::Enter:
        popup.done = true;
        break;
      default:
        break;
    }
    // Enter, Escape and the closing keys are settled by now, so the switch below sees just the
    // keys that move within the pop-up or edit it.
    if (popup.done) break;
    switch (popup.kind) {
      case Popup::Kind::Message: {
        const std::size_t count = popup.buttons.size();
        if (count == 0) break;
        if (key.code == KeyCode::Left || key.code == KeyCode::BackTab) {
          // Adding count - 1 instead of subtracting 1 keeps the unsigned index from wrapping: with
          // two buttons, 0 becomes (0 + 1) % 2 = 1.
          popup.selected = (popup.selected + count - 1) % count;
        } else if (key.code == KeyCode::Right || key.code == KeyCode::Tab) {
          popup.selected = (popup.selected + 1) % count;
        } else if (key.code == KeyCode::Char) {
          // The first letter of a button chooses it ("Y", "N").
          for (std::size_t b = 0; b < count; ++b) {
            const char32_t first = popup.buttons[b].empty() ? 0 : popup.buttons[b][0];
            // Folds ASCII letters only. If two buttons share a first letter, the earlier one is
            // chosen and the dialog ends without Enter.
            const auto lower = [](char32_t c) { return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c; };
            if (first != 0 && lower(first) == lower(key.ch)) {
              popup.selected = b;
              popup.done = true;
              break;
            }
          }
        }
        break;
      }
      case Popup::Kind::Choice: {
        const std::size_t count = popup.choices.size();
        if (count == 0) break;
        // The same allowance of 8 rows as in RenderPopup for a list without message lines, so a
        // page equals the rows the list can show: 17 on a terminal of 25 rows.
        const std::size_t page = static_cast<std::size_t>(std::max(1, terminal_.Rows() - 8));
        if (key.code == KeyCode::Up && popup.selected > 0) --popup.selected;
        if (key.code == KeyCode::Down && popup.selected + 1 < count) ++popup.selected;
        // Compared before subtracting, because the index is unsigned. The choice list stops at its
        // ends, while the buttons above wrap round.
        if (key.code == KeyCode::PageUp) popup.selected = popup.selected > page ? popup.selected - page : 0;
        if (key.code == KeyCode::PageDown) popup.selected = std::min(count - 1, popup.selected + page);
        if (key.code == KeyCode::Home) popup.selected = 0;
        if (key.code == KeyCode::End) popup.selected = count - 1;
        break;
      }
      case Popup::Kind::Text:
        if (key.code == KeyCode::Backspace || key.code == KeyCode::Delete) {
          if (!popup.text.empty()) {
            // pop_back alone would leave the character in the string's buffer, beyond the length
            // that Wipe covers later.
            popup.text.back() = 0;
            popup.text.pop_back();
          }
        } else if (key.code == KeyCode::Char && CharWidth(key.ch) > 0 && popup.text.size() < popup.maxLength &&
                   key.ch <= 0xFFFF) {
          // Characters above 0xFFFF were refused in the condition because TextDialog narrows each
          // one to a single char16_t, which could not hold them.
          popup.text.push_back(key.ch);
        }
        break;
    }
  }
  popups_.pop_back();
}

std::optional<std::size_t> SetupUi::MessageDialog(std::u32string title, std::vector<std::u32string> lines,
                                                  std::vector<std::u32string> buttons) {
  Popup popup;
  popup.kind = Popup::Kind::Message;
  popup.title = std::move(title);
  popup.lines = std::move(lines);
  popup.buttons = std::move(buttons);
  RunPopup(popup);
  if (popup.cancelled) return std::nullopt;
  return popup.selected;
}

// Returns nullopt when the entry is cancelled, but an empty string when Enter is pressed on an
// empty field, so callers can tell the two apart.
std::optional<std::u16string> SetupUi::TextDialog(std::u32string title, std::vector<std::u32string> prompts,
                                                  bool masked, std::size_t maxLength, std::u16string initial) {
  Popup popup;
  popup.kind = Popup::Kind::Text;
  popup.title = std::move(title);
  popup.lines = std::move(prompts);
  popup.masked = masked;
  popup.maxLength = maxLength;
  popup.text = U32Of(initial);
  // RunPopup checks the limit only while characters are added, so a longer initial text has to be
  // cut here.
  if (popup.text.size() > maxLength) popup.text.resize(maxLength);
  RunPopup(popup);
  std::optional<std::u16string> typed;
  if (!popup.cancelled) {
    typed.emplace();
    for (char32_t ch : popup.text) typed->push_back(static_cast<char16_t>(ch));
  }
  // Reached after a confirmed and a cancelled entry alike, so the pop-up's own text is cleared
  // either way. The returned copy is the caller's to handle.
  Wipe(popup.text);
  return typed;
}

std::optional<std::size_t> SetupUi::ChoiceDialog(std::u32string title, std::vector<std::u32string> choices,
                                                 std::size_t current) {
  if (choices.empty()) return std::nullopt;
  Popup popup;
  popup.kind = Popup::Kind::Choice;
  popup.title = std::move(title);
  popup.choices = std::move(choices);
  // Clamps a stale index to the last choice. The test for an empty list above keeps size() - 1
  // from wrapping.
  popup.selected = std::min(current, popup.choices.size() - 1);
  RunPopup(popup);
  if (popup.cancelled) return std::nullopt;
  return popup.selected;
}

void SetupUi::RenderPopup(Grid& grid, Popup& popup) {
  const int columns = grid.Columns();
  const int rows = grid.Rows();
  // Leaves 10 columns for the frame and margins: 80 columns allow 70 inside, which gives a box 74
  // wide starting at column 3. Longer lines are wrapped to this width.
  const int maxInner = std::max(20, columns - 10);
  int inner = std::max(28, TextWidth(popup.title) + 6);
  for (const auto& line : popup.lines) inner = std::max(inner, TextWidth(line));
  for (const auto& choice : popup.choices) inner = std::max(inner, TextWidth(choice) + 2);
  if (popup.kind == Popup::Kind::Text) {
    inner = std::max(inner, static_cast<int>(std::min<std::size_t>(popup.maxLength, 48)) + 2);
  }
  int buttonsWidth = 0;
  // Four cells for the "[ " and " ]" round the label and two for the gap after it. The drawing
  // loop at the end advances by the same amount.
  for (const auto& button : popup.buttons) buttonsWidth += TextWidth(button) + 6;
  inner = std::min(std::max(inner, buttonsWidth), maxInner);

  std::vector<std::u32string> body;
  for (const auto& line : popup.lines) {
    auto wrapped = WrapText(line, inner);
    // An empty message line that wraps to nothing still has to take a row, so that blank lines
    // between paragraphs survive.
    if (wrapped.empty()) wrapped.emplace_back();
    body.insert(body.end(), wrapped.begin(), wrapped.end());
  }
  // Two border rows and one blank row under the top border, which is why the body starts at top +
  // 2.
  int height = 2 + 1 + static_cast<int>(body.size());
  int listRows = 0;
  if (popup.kind == Popup::Kind::Choice) {
    // The list gets the rows the body leaves, but at least one. With no body and 25 rows at most
    // 17 choices show, and the box is 20 rows high.
    listRows = std::min(static_cast<int>(popup.choices.size()), std::max(1, rows - 8 - static_cast<int>(body.size())));
    height += listRows + (body.empty() ? 0 : 1);
  } else if (popup.kind == Popup::Kind::Text) {
    height += 2;
  } else if (!popup.buttons.empty()) {
    height += 2;
  }
  height = std::min(height, rows - 2);
  const int width = inner + 4;
  const int left = (columns - width) / 2;
  const int top = std::max(1, (rows - height) / 2);

  grid.Box(left, top, width, height, Style::Dialog);
  if (!popup.title.empty()) {
    const std::u32string title = U" " + FitText(popup.title, width - 6, true) + U" ";
    grid.Put(left + (width - TextWidth(title)) / 2, top, title, Style::DialogTitle);
  }
  int row = top + 2;
  for (const auto& line : body) {
    // A long body is cut off before the bottom border, since the height was limited to the screen
    // above.
    if (row >= top + height - 1) break;
    grid.Put(left + 2, row++, line, Style::Dialog, inner);
  }
  if (popup.kind == Popup::Kind::Choice) {
    if (!body.empty()) ++row;
    std::size_t first = popup.top;
    const auto shown = static_cast<std::size_t>(std::max(listRows, 1));
    if (popup.selected < first) first = popup.selected;
    // Scrolls just far enough to keep the selection in view: with 5 rows shown from 0 and choice 7
    // selected, first becomes 3 and rows 3 to 7 appear.
    if (popup.selected >= first + shown) first = popup.selected + 1 - shown;
    // Kept in the pop-up between frames, so that the list moves only when the selection leaves the
    // visible part.
    popup.top = first;
    for (std::size_t i = first; i < popup.choices.size() && i < first + shown; ++i) {
      const bool selected = i == popup.selected;
      const Style style = selected ? Style::DialogSelected : Style::Dialog;
      grid.Fill(left + 1, row, width - 2, 1, style);
      grid.Put(left + 2, row, U" " + popup.choices[i], style, inner);
      ++row;
    }
    // The row of the first choice is worked out again because row has already moved past the list.
    // The lower mark can use row - 1, the last choice drawn.
    if (first > 0) grid.Put(left + width - 2, top + 2 + static_cast<int>(body.size()) + (body.empty() ? 0 : 1), U"^", Style::Dialog);
    if (first + shown < popup.choices.size()) grid.Put(left + width - 2, row - 1, U"v", Style::Dialog);
  } else if (popup.kind == Popup::Kind::Text) {
    ++row;
    // The field in brackets, so that it shows without colours too.
    const int fieldWidth = std::min(inner - 2, static_cast<int>(std::min<std::size_t>(popup.maxLength, 48)) + 1);
    // A masked entry shows its length but not its characters. For a limit of 10 the field is 11
    // cells wide, so a full entry of narrow characters still leaves a cell for the cursor.
    std::u32string shown = popup.masked ? std::u32string(popup.text.size(), U'*') : popup.text;
    // Keep the end of a long entry in view.
    while (TextWidth(shown) >= fieldWidth && !shown.empty()) shown.erase(shown.begin());
    grid.Put(left + 2, row, U"[", Style::Dialog);
    grid.Fill(left + 3, row, fieldWidth, 1, Style::Field);
    const int used = grid.Put(left + 3, row, shown, Style::Field, fieldWidth);
    grid.Put(left + 3 + fieldWidth, row, U"]", Style::Dialog);
    // Stored in members because Draw passes them to the terminal after rendering. Render sets them
    // to -1 first, so without a text field no position is left over from an earlier frame.
    cursorColumn_ = left + 3 + used;
    cursorRow_ = row;
  } else if (!popup.buttons.empty()) {
    ++row;
    // buttonsWidth includes the two-cell gap after the last button, so the extra column shifts the
    // visible part back to the middle.
    int c = left + (width - buttonsWidth) / 2 + 1;
    for (std::size_t b = 0; b < popup.buttons.size(); ++b) {
      const std::u32string text = U"[ " + popup.buttons[b] + U" ]";
      grid.Put(c, row, text, b == popup.selected ? Style::DialogSelected : Style::Dialog);
      c += TextWidth(text) + 2;
    }
  }
}

// ---------------------------------------------------------------------------
// The menus
// ---------------------------------------------------------------------------

SetupUi::SetupUi(SetupHost& host, Terminal& terminal, UiOptions options)
    : host_(host), terminal_(terminal), options_(std::move(options)) {
  // The starting point for AfterAction, which reports an application only when its count grows
  // beyond this. Runs made before the menus opened stay unreported.
  applicationRuns_ = ApplicationRuns();
  // The dialog services show their boxes here while the menus run.
  dialogs_ = std::make_shared<DialogBoxes>(*this);
  if (sim::SiblingSet* siblings = host_.Machine().platform().Siblings()) {
    if (siblings->popups) siblings->popups->frontEnd = dialogs_;
    if (siblings->dialogs) siblings->dialogs->frontEnd = dialogs_;
  }
  if (host_.IsOpen() && !host_.Tabs().empty()) {
    const auto& formSet = host_.Session().FormSet(host_.Tabs()[0].formSet);
    // Starts on the browser's current form. If the browser stands in another form set, that form
    // id means nothing for the first tab, and the first form of the tab is taken instead.
    here_ = {host_.Tabs()[0].formSet, host_.Session().CurrentForm(), 0};
    if (host_.Session().CurrentFormSet() != here_.formSet && !formSet.forms.empty()) {
      here_.formId = formSet.forms.front().formId;
    }
    Reload();
    SelectFirst();
  }
  // SyncClock measures from here, so time spent before this object existed is not added to the
  // machine's clock.
  clockAnchor_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count();
}

SetupUi::~SetupUi() {
  if (sim::SiblingSet* siblings = host_.Machine().platform().Siblings()) {
    // Taken out only if it is still this object's own front end, so one installed later by
    // somebody else stays in place.
    if (siblings->popups && siblings->popups->frontEnd == dialogs_) siblings->popups->frontEnd.reset();
    if (siblings->dialogs && siblings->dialogs->frontEnd == dialogs_) siblings->dialogs->frontEnd.reset();
  }
}

std::uint16_t SetupUi::CurrentForm() const { return here_.formId; }

// An index equal to items_.size() stands for "nothing selected" and gives nullptr. The pointer
// goes into items_ and is invalid after the next Reload.
const MenuItem* SetupUi::Selected() const { return selected_ < items_.size() ? &items_[selected_] : nullptr; }

void SetupUi::Note(const std::string& what) {
  status_ = what;
  statusIsError_ = false;
}

void SetupUi::Fail(const std::string& what) {
  status_ = what;
  statusIsError_ = true;
}

// Fetches the items of the form at here_ anew. On failure the list stays empty, and the error is
// kept apart from the status line, so that the item pane can still show it after the next key
// clears the status.
void SetupUi::Reload() {
  items_.clear();
  itemsError_.clear();
  if (!host_.IsOpen()) return;
  std::string error;
  auto items = FormItems(host_.Session(), here_.formSet, here_.formId, options_.language, &error);
  if (!items) {
    itemsError_ = error;
    Fail("The form cannot be shown: " + error);
    selected_ = 0;
    return;
  }
  items_ = std::move(*items);
  // An index beyond a shorter list becomes its size, meaning no selection. An index still in range
  // may now stand on another item, so callers choose the selection again afterwards.
  if (selected_ > items_.size()) selected_ = items_.size();
}

// Finds the selected item again by its question id, because a change can make items before it
// appear or vanish and so shift its index. Question id 0 counts as no question and falls back to
// the nearest position.
void SetupUi::ReloadKeepingSelection() {
  const std::uint16_t question = Selected() != nullptr ? Selected()->questionId : 0;
  const std::size_t before = selected_;
  Reload();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (question != 0 && items_[i].questionId == question && items_[i].Selectable()) {
      selected_ = i;
      return;
    }
  }
  // The item went away: the nearest selectable one.
  for (std::size_t i = std::min(before, items_.size()); i < items_.size(); ++i) {
    if (items_[i].Selectable()) {
      selected_ = i;
      return;
    }
  }
  // The test reads i before the decrement, so index 0 is still visited and the unsigned counter
  // does not wrap inside the loop.
  for (std::size_t i = std::min(before, items_.size()); i-- > 0;) {
    if (items_[i].Selectable()) {
      selected_ = i;
      return;
    }
  }
  // Nothing can be selected, so the index goes to the value for which Selected returns nullptr.
  selected_ = items_.size();
}

void SetupUi::SelectFirst() {
  top_ = 0;
  selected_ = items_.size();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].Selectable()) {
      selected_ = i;
      break;
    }
  }
}

void SetupUi::Move(int delta) {
  if (selected_ >= items_.size() || delta == 0) return;
  const bool down = delta > 0;
  // Walk |delta| rows of the screen, then stop on the next selectable item
  // in the same direction (or the last one passed on the way).
  std::size_t index = selected_;
  std::size_t landing = selected_;
  int rows = down ? delta : -delta;
  // Rows are counted for items on the screen, but the walk goes on past unselectable ones. For a
  // step of 1 over two text lines to a question, the count is used up at the first line and the
  // loop stops at the question, where landing equals index.
  while (true) {
    if (down ? index + 1 >= items_.size() : index == 0) break;
    index = down ? index + 1 : index - 1;
    if (items_[index].Selectable()) landing = index;
    if (items_[index].OnScreen()) --rows;
    if (rows <= 0 && landing == index) break;
  }
  // If the list ends before the count is met, this is the last selectable item passed, or the old
  // selection if there was none, so PageDown near the end still moves as far as it can.
  selected_ = landing;
}

void SetupUi::MoveTo(std::size_t index) {
  if (index < items_.size() && items_[index].Selectable()) selected_ = index;
}

// One less than the rows of the item pane, so a page keeps one row in common with the one before:
// 18 of 19 rows on a terminal of 25.
std::size_t SetupUi::PageRows() const { return static_cast<std::size_t>(std::max(1, terminal_.Rows() - 7)); }

bool SetupUi::PendingChanges() {
  if (!host_.IsOpen()) return false;
  for (const sim::VarStoreCopy& copy : host_.Session().Copies())
    if (copy.bytes != copy.committed) return true;
  return false;
}

void SetupUi::Restart(const std::string& why) {
  std::string error;
  if (!host_.Restart(&error)) {
    Fail("Setup cannot be opened again: " + error);
    // After a failed restart there is no session to show, so the run ends. Dropping the items also
    // leaves Selected without a result.
    quit_ = true;
    items_.clear();
    return;
  }
  tab_ = 0;
  // The places on the way back belong to the session that was just closed, so Escape must not
  // return to them.
  trail_.clear();
  const auto& formSet = host_.Session().FormSet(host_.Tabs()[0].formSet);
  // Indexing the first tab is valid here, because Open fails when it finds no form set. Form id 0
  // stands in when the form set has no forms.
  here_ = {host_.Tabs()[0].formSet, formSet.forms.empty() ? std::uint16_t{0} : formSet.forms.front().formId, 0};
  Reload();
  SelectFirst();
  // Set after Reload and SelectFirst, so the reason for the restart is what remains on the status
  // line.
  Note(why + "; the machine restarted (boot " + std::to_string(host_.Machine().Boots()) + ").");
}

// Counts the runs of each configured application in one flat list, volume by volume. AfterAction
// walks the same configuration and matches entries by position.
std::vector<std::size_t> SetupUi::ApplicationRuns() const {
  std::vector<std::size_t> runs;
  sim::FirmwareContents* firmware = host_.Machine().platform().Firmware();
  if (firmware == nullptr) return runs;
  for (const sim::VolumeSpec& volume : firmware->Config().volumes) {
    for (const sim::ApplicationSpec& spec : volume.applications) {
      const sim::SimulatedApplication* application = firmware->Application(spec.file);
      // An application without an object still gets an entry of 0; leaving it out would shift the
      // counts of those after it.
      runs.push_back(application != nullptr ? application->Runs().size() : 0);
    }
  }
  return runs;
}

// Brings the screen in line with the session after an action. The order matters: a reset comes
// before an exit request, and both come before the form check, because Restart replaces the
// session and nothing after it may use the old one.
void SetupUi::AfterAction() {
  if (!host_.IsOpen()) return;
  // A firmware application the action started (it has no screen here).
  const std::vector<std::size_t> runs = ApplicationRuns();
  if (sim::FirmwareContents* firmware = host_.Machine().platform().Firmware(); firmware != nullptr) {
    std::size_t index = 0;
    for (const sim::VolumeSpec& volume : firmware->Config().volumes) {
      for (const sim::ApplicationSpec& spec : volume.applications) {
        if (index < runs.size() && index < applicationRuns_.size() && runs[index] > applicationRuns_[index]) {
          // If several applications ran during one action, the last one in configuration order is
          // named, since each note replaces the one before.
          Note("The firmware application \"" + spec.name + "\" ran and returned.");
        }
        ++index;
      }
    }
  }
  applicationRuns_ = runs;
  if (host_.ResetRequested()) {
    const auto reset = host_.Machine().machine().LastReset();
    const char* kind = !reset ? "a" : reset->type == EfiResetCold ? "a cold" : reset->type == EfiResetWarm ? "a warm" : "a";
    Restart(std::string("The driver asked for ") + kind + " reset");
    return;
  }
  // Fetched after the reset branch, so the reference belongs to the session that is still open.
  sim::BrowserSession& session = host_.Session();
  if (session.ExitRequested()) {
    Restart("Setup was left");
    return;
  }
  // The session may have moved by itself, for example through a goto in Activate. The browser's
  // place wins, and the tab is looked up again from the form set.
  if (session.CurrentFormSet() != here_.formSet || session.CurrentForm() != here_.formId) {
    here_.formSet = session.CurrentFormSet();
    here_.formId = session.CurrentForm();
    for (std::size_t t = 0; t < host_.Tabs().size(); ++t)
      if (host_.Tabs()[t].formSet == here_.formSet) tab_ = t;
    Reload();
    SelectFirst();
  } else {
    ReloadKeepingSelection();
  }
  std::string error;
  if (!host_.Sync(&error)) Fail(error);
}

void SetupUi::ShowFormSet(std::size_t tab) {
  if (tab >= host_.Tabs().size()) return;
  const std::size_t formSet = host_.Tabs()[tab].formSet;
  const auto& forms = host_.Session().FormSet(formSet).forms;
  if (forms.empty()) return;
  const EFI_STATUS status = host_.Session().GoToForm(formSet, forms.front().formId);
  tab_ = tab;
  trail_.clear();
  // Set even if GoToForm failed. AfterAction then compares it with the session and, where they
  // differ, puts the place and the tab back to where the browser stands.
  here_ = {formSet, forms.front().formId, 0};
  if (EFI_ERROR(status)) Fail("The form cannot be opened: " + host_.Session().LastError());
  Reload();
  SelectFirst();
  AfterAction();
}

bool SetupUi::OpenForm(std::size_t tab, std::uint16_t formId) {
  if (!host_.IsOpen() || tab >= host_.Tabs().size()) return false;
  const std::size_t formSet = host_.Tabs()[tab].formSet;
  const auto& forms = host_.Session().FormSet(formSet).forms;
  // An unknown form is refused before the tab or the way back is touched, so a false result leaves
  // the menus as they were.
  if (forms.empty() || host_.Session().FormSet(formSet).FindForm(formId) == nullptr) return false;
  tab_ = tab;
  trail_.clear();
  // A form other than the first gets the first form as its way back, so Escape leads there instead
  // of leaving setup at once.
  if (forms.front().formId != formId) trail_.push_back({formSet, forms.front().formId, 0});
  EnterForm(formSet, formId);
  return true;
}

// Moves to a form without touching trail_. OpenForm sets up the way back before calling this, and
// Back has already taken its entry off.
void SetupUi::EnterForm(std::size_t formSet, std::uint16_t formId) {
  const EFI_STATUS status = host_.Session().GoToForm(formSet, formId);
  if (EFI_ERROR(status)) Fail("The form cannot be opened: " + host_.Session().LastError());
  here_ = {formSet, formId, 0};
  Reload();
  SelectFirst();
  AfterAction();
}

void SetupUi::ChangeValue(const MenuItem& item, const sim::QuestionValue& value) {
  const EFI_STATUS status = host_.Session().Change(here_.formSet, item.questionId, value);
  if (EFI_ERROR(status)) Fail("Not changed: " + host_.Session().LastError());
  // Run after a refused change too, so the items are read again and show what the session holds.
  AfterAction();
}

void SetupUi::Activate() {
  const MenuItem* selected = Selected();
  if (selected == nullptr) return;
  // A copy, because AfterAction replaces items_ and would leave the pointer dangling while the
  // item is still in use.
  const MenuItem item = *selected;
  if (!item.Changeable()) {
    Fail(item.Greyed() ? "\"" + Utf8OfU32(item.prompt) + "\" is greyed out and cannot be changed."
                       : "\"" + Utf8OfU32(item.prompt) + "\" cannot be changed.");
    return;
  }
  switch (item.kind) {
    case ItemKind::Goto:
    case ItemKind::Action: {
      // Noted before Select, which may move the session. The comparison further down needs the
      // place that was left.
      const std::size_t formSet = here_.formSet;
      const std::uint16_t formId = here_.formId;
      const EFI_STATUS status = host_.Session().Select(formSet, item.questionId);
      // With a reset pending no error is reported here, because AfterAction restarts the machine
      // and sets its own message.
      if (EFI_ERROR(status) && host_.IsOpen() && !host_.ResetRequested()) {
        Fail("\"" + Utf8OfU32(item.prompt) + "\": " + host_.Session().LastError());
      }
      if (host_.IsOpen() && !host_.ResetRequested() && !host_.Session().ExitRequested() &&
          (host_.Session().CurrentForm() != formId || host_.Session().CurrentFormSet() != formSet)) {
        trail_.push_back({formSet, formId, item.questionId});
        // A goto back to a form on the way here (a "No" that returns to
        // the first form) shortens the way back instead of adding to it.
        const std::size_t targetSet = host_.Session().CurrentFormSet();
        const std::uint16_t target = host_.Session().CurrentForm();
        // On the way A, B, C with a goto from C back to A, the trail is A, B, C after the push.
        // The match at index 0 erases it entirely, so Escape on A asks to leave setup instead of
        // going back to C.
        for (std::size_t i = 0; i < trail_.size(); ++i) {
          if (trail_[i].formSet == targetSet && trail_[i].formId == target) {
            trail_.erase(trail_.begin() + static_cast<std::ptrdiff_t>(i), trail_.end());
            break;
          }
        }
      }
      AfterAction();
      return;
    }
    case ItemKind::Checkbox:
      // Any nonzero value counts as checked and turns into 0. The result is given as a 64-bit
      // integer, the alternative read from the raw value.
      if (item.raw) ChangeValue(item, std::uint64_t{std::get<std::uint64_t>(*item.raw) != 0 ? 0u : 1u});
      return;
    case ItemKind::OneOf: ChooseOption(item); return;
    case ItemKind::Numeric: EditNumber(item); return;
    case ItemKind::Date: EditDate(item); return;
    case ItemKind::Time: EditTime(item); return;
    default: return;
  }
}

void SetupUi::Step(int direction) {
  const MenuItem* selected = Selected();
  if (selected == nullptr) return;
  const MenuItem item = *selected;
  if (!item.Changeable()) {
    Fail("\"" + Utf8OfU32(item.prompt) + "\" " + (item.Greyed() ? "is greyed out and " : "") + "cannot be changed.");
    return;
  }
  // Dates and times hold other alternatives of the value and are not stepped; they change through
  // their dialogs. An item without a value is skipped as well.
  if (!item.raw || !std::holds_alternative<std::uint64_t>(*item.raw)) return;
  const std::uint64_t value = std::get<std::uint64_t>(*item.raw);
  switch (item.kind) {
    case ItemKind::Checkbox: ChangeValue(item, std::uint64_t{value != 0 ? 0u : 1u}); return;
    case ItemKind::OneOf: {
      if (item.options.empty()) return;
      // Stays 0 if the current value matches no option, so a step up then picks the second option
      // and a step down the last.
      std::size_t index = 0;
      for (std::size_t i = 0; i < item.options.size(); ++i)
        if (item.options[i].value == value) index = i;
      const std::size_t count = item.options.size();
      // Wraps in both directions. With three options, going down from 0 gives (0 + 2) % 3 = 2.
      index = direction > 0 ? (index + 1) % count : (index + count - 1) % count;
      ChangeValue(item, item.options[index].value);
      return;
    }
    case ItemKind::Numeric: {
      const ifr::Statement& s = *item.statement;
      // A step of 0 would leave the value where it is, so it counts as 1.
      const std::uint64_t step = s.step == 0 ? 1 : s.step;
      std::uint64_t next = value;
      if (direction > 0) {
        // Stops at the maximum without overflowing: with maximum 100 and step 10, 95 is above 90
        // and becomes 100. The inner min keeps the subtraction from wrapping when the step exceeds
        // the maximum.
        next = value > s.maximum - std::min(step, s.maximum) ? s.maximum : value + step;
      } else {
        next = value < s.minimum + step ? s.minimum : value - step;
      }
      // Brings in a stored value that was outside the range: 0 with a minimum of 5 and step 1
      // gives 1 and then 5.
      next = std::clamp(next, s.minimum, s.maximum);
      // At a limit the value does not move, and no change is sent to the session.
      if (next != value) ChangeValue(item, next);
      return;
    }
    default: return;
  }
}

void SetupUi::ChooseOption(const MenuItem& item) {
  if (item.options.empty()) {
    Fail("\"" + Utf8OfU32(item.prompt) + "\" offers no option.");
    return;
  }
  std::vector<std::u32string> texts;
  // The list opens on the current value, or on the first option when the value matches none.
  std::size_t current = 0;
  for (std::size_t i = 0; i < item.options.size(); ++i) {
    texts.push_back(item.options[i].text);
    if (item.raw && std::holds_alternative<std::uint64_t>(*item.raw) &&
        item.options[i].value == std::get<std::uint64_t>(*item.raw)) {
      current = i;
    }
  }
  const auto chosen = ChoiceDialog(item.prompt, texts, current);
  if (!chosen || quit_) return;
  ChangeValue(item, item.options[*chosen].value);
}

void SetupUi::EditNumber(const MenuItem& item) {
  const ifr::Statement& s = *item.statement;
  const bool hex = HexDisplay(s);
  const std::u32string range = U("Range: " + NumberText(s.minimum, hex) + " to " + NumberText(s.maximum, hex) +
                                 (s.step > 1 ? ", step " + NumberText(s.step, hex) : std::string()));
  std::u16string initial;
  if (item.raw && std::holds_alternative<std::uint64_t>(*item.raw)) {
    // Written in the item's own base, with "0x" for hex, so confirming it unchanged makes
    // ParseUnsigned read the same number back.
    initial = sim::Utf16Of(NumberText(std::get<std::uint64_t>(*item.raw), hex));
  }
  // Twenty characters hold the largest 64-bit number in decimal, and its hex form needs 18.
  const auto typed = TextDialog(item.prompt, {range}, false, 20, initial);
  if (!typed || quit_) return;
  const auto number = ParseUnsigned(*typed);
  if (!number || *number < s.minimum || *number > s.maximum) {
    MessageDialog(U"Invalid value", {U"The value must be a number in the range:", range}, {U"OK"});
    return;
  }
  ChangeValue(item, *number);
}

void SetupUi::EditDate(const MenuItem& item) {
  std::u16string initial;
  if (item.raw) {
    if (const auto* date = std::get_if<ifr::Date>(&*item.raw)) {
      char buffer[16];
      std::snprintf(buffer, sizeof(buffer), "%02u/%02u/%04u", date->month, date->day, date->year);
      initial = sim::Utf16Of(buffer);
    }
  }
  const auto typed = TextDialog(item.prompt, {U"Date as MM/DD/YYYY"}, false, 10, initial);
  if (!typed || quit_) return;
  const auto parts = ParseTriple(*typed, u'/');
  if (!parts) {
    MessageDialog(U"Invalid date", {U"Write the date as MM/DD/YYYY."}, {U"OK"});
    return;
  }
  // The text is in the order month, day, year, while the structure starts with the year:
  // "03/15/2024" becomes 2024, 3, 15. The narrowed copy is used only after the full values pass
  // the check below.
  const ifr::Date date{static_cast<std::uint16_t>((*parts)[2]), static_cast<std::uint8_t>((*parts)[0]),
                       static_cast<std::uint8_t>((*parts)[1])};
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const unsigned year = (*parts)[2], month = (*parts)[0], day = (*parts)[1];
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month is checked first because it indexes kDays. 02/29 passes for 2024 and 2000 but fails
  // for 1900, which is divisible by 100 and not by 400.
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] + (month == 2 && leap ? 1u : 0u)) {
    MessageDialog(U"Invalid date", {U"There is no such date."}, {U"OK"});
    return;
  }
  ChangeValue(item, date);
}

void SetupUi::EditTime(const MenuItem& item) {
  std::u16string initial;
  if (item.raw) {
    if (const auto* time = std::get_if<ifr::Time>(&*item.raw)) {
      char buffer[16];
      std::snprintf(buffer, sizeof(buffer), "%02u:%02u:%02u", time->hour, time->minute, time->second);
      initial = sim::Utf16Of(buffer);
    }
  }
  const auto typed = TextDialog(item.prompt, {U"Time as HH:MM:SS"}, false, 8, initial);
  if (!typed || quit_) return;
  const auto parts = ParseTriple(*typed, u':');
  // The missing result is tested first, so the parts are read only if they exist. The limits also
  // have to come before the casts to 8 bits, since ParseTriple lets through values up to 9999.
  if (!parts || (*parts)[0] > 23 || (*parts)[1] > 59 || (*parts)[2] > 59) {
    MessageDialog(U"Invalid time", {U"Write the time as HH:MM:SS (24 hours)."}, {U"OK"});
    return;
  }
  ChangeValue(item, ifr::Time{static_cast<std::uint8_t>((*parts)[0]), static_cast<std::uint8_t>((*parts)[1]),
                              static_cast<std::uint8_t>((*parts)[2])});
}

void SetupUi::Back() {
  if (trail_.empty()) {
    LeaveSetup();
    return;
  }
  // Copied before the pop, which would otherwise destroy the entry still needed below.
  const Place before = trail_.back();
  trail_.pop_back();
  EnterForm(before.formSet, before.formId);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    // EnterForm has selected the first item; this moves the selection to the question from which
    // the form was left. If that question is gone or no longer selectable, the first item stays.
    if (items_[i].questionId == before.selectedQuestion && items_[i].Selectable()) selected_ = i;
  }
}

void SetupUi::LeaveSetup() {
  if (PendingChanges()) {
    const auto answer = MessageDialog(U"Exit", {U"Changes have not been saved.", U"Save changes and leave setup?"},
                                      {U"Yes", U"No", U"Cancel"});
    // The answer is the index of the button: 0 Yes, 1 No, 2 Cancel. Escape gives no answer and has
    // the same effect as Cancel.
    if (!answer || quit_ || *answer == 2) return;
    if (*answer == 0) {
      SaveAndLeave();
      return;
    }
    // Done while the session is still open, because Restart closes it.
    host_.Session().Discard();
    Restart("Setup was left without saving");
    return;
  }
  const auto answer = MessageDialog(U"Exit", {U"Leave setup?"}, {U"Yes", U"No"});
  if (!answer || quit_ || *answer != 0) return;
  Restart("Setup was left");
}

void SetupUi::SaveAndLeave() {
  sim::BrowserSession& session = host_.Session();
  const sim::SubmitReport report = session.Submit();
  // Checked before the report: if submitting led to a reset request, AfterAction restarts the
  // machine and gives the reason, and the saved variables are not listed.
  if (host_.ResetRequested()) {
    AfterAction();
    return;
  }
  if (!report.ok()) {
    std::vector<std::u32string> lines{U"The settings were not all saved:"};
    for (const sim::VarStoreSubmit& store : report.varStores) {
      if (EFI_ERROR(store.status)) lines.push_back(U(store.name + ": " + (store.error.empty() ? "refused" : store.error)));
    }
    MessageDialog(U"Save failed", lines, {U"OK"});
    // A failed save keeps setup open on the same form, with the items read again, so the user can
    // correct values and try again.
    ReloadKeepingSelection();
    return;
  }
  std::size_t stored = 0;
  for (const sim::VarStoreSubmit& store : report.varStores)
    if (!EFI_ERROR(store.status)) ++stored;
  Restart("Saved (" + std::to_string(stored) + (stored == 1 ? " variable" : " variables") + " stored)");
}

void SetupUi::LoadDefaults() {
  const auto answer = MessageDialog(U"Setup", {U"Load default configuration?"}, {U"Yes", U"No"});
  if (!answer || quit_ || *answer != 0) return;
  const EFI_STATUS status = host_.Session().LoadDefaults();
  if (EFI_ERROR(status)) {
    Fail("Defaults not loaded: " + host_.Session().LastError());
  } else {
    // Set before AfterAction, so a message about a reset or an application that ran can replace
    // it. The defaults reach the stores only with a later submit.
    Note("Defaults loaded (not saved yet).");
  }
  AfterAction();
}

void SetupUi::ChooseLanguage() {
  const auto& languages = host_.Languages();
  if (languages.empty()) {
    Fail("The menus have no string packages.");
    return;
  }
  std::vector<std::u32string> texts;
  std::size_t current = 0;
  for (std::size_t i = 0; i < languages.size(); ++i) {
    std::u32string text = U(languages[i].code);
    if (!languages[i].name.empty()) text += U"  " + U32Of(languages[i].name);
    texts.push_back(text);
    // If the current code is not in the list, the dialog opens on the first language.
    if (languages[i].code == options_.language) current = i;
  }
  const auto chosen = ChoiceDialog(U"Language", texts, current);
  if (!chosen || quit_) return;
  options_.language = languages[*chosen].code;
  // The texts are fetched again in the new language, and the selection is kept by question id,
  // which does not depend on the wording.
  ReloadKeepingSelection();
  Note("Language: " + options_.language);
}

void SetupUi::ShowKeys() {
  MessageDialog(U"Keys",
                {U"Left/Right   previous or next menu", U"Up/Down      previous or next item (PgUp/PgDn a page)",
                 U"Enter        open, run or change the item", U"+ - Space    change the value",
                 U"Esc          back; on a menu's first form: leave setup", U"F9           load the defaults",
                 U"F10          save and leave setup", U"F2           display language",
                 U"Ctrl-L       draw again", U"Ctrl-X       quit the previewer"},
                {U"OK"});
}

// Handles one key and returns false once the run should end. That includes a terminal closed
// inside a dialog the key opened, because RunPopup sets quit_ as well.
bool SetupUi::Handle(const Key& key) {
  if (quit_) return false;
  // A key the user pressed clears the last message; a resize keeps it.
  if (key.code != KeyCode::Resize && key.code != KeyCode::Redraw && key.code != KeyCode::None) {
    status_.clear();
    statusIsError_ = false;
  }
  // Without an open session there is nothing to act on, so keys other than the closing ones are
  // ignored and the loop keeps running.
  if (!host_.IsOpen()) {
    if (key.code == KeyCode::Quit || key.code == KeyCode::Closed) quit_ = true;
    return !quit_;
  }
  switch (key.code) {
    case KeyCode::Left:
      // Adding the count before subtracting keeps the unsigned index from wrapping: from tab 0 of
      // four, 3 % 4 leads to the last.
      if (!host_.Tabs().empty()) ShowFormSet((tab_ + host_.Tabs().size() - 1) % host_.Tabs().size());
      break;
    case KeyCode::Right:
      if (!host_.Tabs().empty()) ShowFormSet((tab_ + 1) % host_.Tabs().size());
      break;
    case KeyCode::Up: Move(-1); break;
    case KeyCode::Down: Move(1); break;
    case KeyCode::PageUp: Move(-static_cast<int>(PageRows())); break;
    case KeyCode::PageDown: Move(static_cast<int>(PageRows())); break;
    case KeyCode::Home:
      for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].Selectable()) {
          selected_ = i;
          break;
        }
      break;
    case KeyCode::End:
      for (std::size_t i = items_.size(); i-- > 0;)
        if (items_[i].Selectable()) {
          selected_ = i;
          break;
        }
      break;
    case KeyCode::Enter: Activate(); break;
    case KeyCode::Char:
      if (key.ch == U'+') Step(1);
      if (key.ch == U'-') Step(-1);
      if (key.ch == U' ') Step(1);
      break;
    case KeyCode::Escape: Back(); break;
    case KeyCode::F9: LoadDefaults(); break;
    case KeyCode::F10: {
      const auto answer = MessageDialog(U"Setup", {U"Save configuration changes and leave setup?"}, {U"Yes", U"No"});
      // Escape gives no answer and is treated like No.
      if (answer && !quit_ && *answer == 0) SaveAndLeave();
      break;
    }
    case KeyCode::F2: ChooseLanguage(); break;
    case KeyCode::F1: ShowKeys(); break;
    case KeyCode::Quit:
    case KeyCode::Closed: quit_ = true; break;
    default: break;
  }
  return !quit_;
}

int SetupUi::Run() {
  while (!quit_) {
    Draw();
    const Key key = terminal_.ReadKey();
    if (!Handle(key)) break;
  }
  std::string error;
  // A last sync after the loop, whose failure is reported through the exit code. A restart that
  // failed leaves the host closed and also gives 1.
  if (!host_.Sync(&error)) return 1;
  return host_.IsOpen() ? 0 : 1;
}

void SetupUi::SyncClock() {
  if (!options_.wallClock) return;
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  const std::int64_t delta = now - clockAnchor_;
  // Whole seconds only, so that the clock does not move while keys are
  // pressed in quick succession within one second.
  if (delta >= 1000000000) {
    // After 2.7 seconds the machine advances by 2, and the anchor moves by the same 2, so the
    // remaining 0.7 seconds count towards the next call and no time is lost.
    const std::int64_t seconds = delta / 1000000000 * 1000000000;
    host_.Machine().machine().AdvanceTime(static_cast<std::uint64_t>(seconds));
    clockAnchor_ += seconds;
  }
}

// Used by Run and by RunPopup alike, so the machine's clock also advances while a dialog is open,
// each time a frame is drawn.
void SetupUi::Draw() {
  SyncClock();
  Grid grid(terminal_.Columns(), terminal_.Rows());
  Render(grid);
  terminal_.Show(grid, cursorColumn_, cursorRow_);
}

void SetupUi::Render(Grid& grid) {
  // A caller may pass a grid of another size, so it is fitted to the terminal before the layout is
  // worked out from it.
  if (grid.Columns() != terminal_.Columns() || grid.Rows() != terminal_.Rows()) {
    grid.Resize(terminal_.Columns(), terminal_.Rows());
  }
  cursorColumn_ = cursorRow_ = -1;
  RenderMenus(grid);
  // RenderMenus has drawn just its size message in this case, and the box arithmetic of the
  // pop-ups is not tried on so small a grid.
  if (grid.Columns() < kMinColumns || grid.Rows() < kMinRows) return;
  // Drawn in the order they were opened, so a pop-up started from within another lies on top of
  // it.
  for (Popup* popup : popups_) RenderPopup(grid, *popup);
}

void SetupUi::RenderMenus(Grid& grid) {
  const int columns = grid.Columns();
  const int rows = grid.Rows();
  grid.Clear(Style::Normal);
  if (columns < kMinColumns || rows < kMinRows) {
    const std::string text = "The setup menus need a terminal of at least 80x25 (this one is " +
                             std::to_string(columns) + "x" + std::to_string(rows) + ").";
    const auto lines = WrapText(U(text), std::max(columns - 2, 1));
    for (std::size_t i = 0; i < lines.size() && static_cast<int>(i) < rows; ++i) {
      grid.Put(1, static_cast<int>(i), lines[i], Style::Error);
    }
    return;
  }

  // Tabs.
  grid.Fill(0, 0, columns, 1, Style::Tab);
  int c = 1;
  for (std::size_t t = 0; t < host_.Tabs().size(); ++t) {
    std::u32string name = U(host_.Tabs()[t].name);
    if (host_.IsOpen()) {
      const auto& formSet = host_.Session().FormSet(host_.Tabs()[t].formSet);
      const std::u32string title = StringText(host_.Session(), host_.Tabs()[t].formSet, formSet.title, options_.language);
      // An empty title or a bare "!" leaves the fixed tab name in place, so that the tab can still
      // be recognised.
      if (!title.empty() && title != U"!") name = title;
    }
    const std::u32string text = U" " + name + U" ";
    c += grid.Put(c, 0, text, t == tab_ ? Style::TabSelected : Style::Tab) + 1;
  }
  if (!options_.machineName.empty()) {
    const std::u32string name = FitText(U(options_.machineName), std::max(0, columns - c - 2), true);
    grid.Put(columns - 1 - TextWidth(name), 0, name, Style::Tab);
  }

  // On 80x25 the divider is at column 53 and the items take rows 3 to 21, which is 19 rows. Row 22
  // is the lower line, 23 the status and 24 the key legend.
  const int left = columns * 2 / 3;
  const int firstItemRow = 3;
  const int lastItemRow = rows - 4;
  const int itemRows = lastItemRow - firstItemRow + 1;
  grid.HLine(0, 1, columns, Style::Line);
  grid.HLine(0, rows - 3, columns, Style::Line);
  grid.VLine(left, 2, rows - 5, Style::Line);
  grid.Put(left, 1, std::u32string(1, kTeeDown), Style::Line);
  grid.Put(left, rows - 3, std::u32string(1, kTeeUp), Style::Line);

  // Title row.
  if (host_.IsOpen()) {
    const ifr::Form* form = host_.Session().FormSet(here_.formSet).FindForm(here_.formId);
    if (form != nullptr) {
      grid.Put(2, 2, StringText(host_.Session(), here_.formSet, form->title, options_.language), Style::Title, left - 3);
    }
  }
  grid.Put(left + 2, 2, U"Item Specific Help", Style::HelpTitle, columns - left - 3);

  // Items: those on the screen, one row each.
  std::vector<std::size_t> shown;
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].OnScreen()) shown.push_back(i);
  // Counted among the shown items, not in items_. With nothing selected it stays 0, and the list
  // scrolls to its top.
  std::size_t selectedRow = 0;
  for (std::size_t r = 0; r < shown.size(); ++r)
    if (shown[r] == selected_) selectedRow = r;
  const auto visibleRows = static_cast<std::size_t>(itemRows);
  if (selectedRow < top_) top_ = selectedRow;
  // Brings the selection in as the last visible row: row 25 with 19 visible gives a top of 7.
  if (selectedRow >= top_ + visibleRows) top_ = selectedRow + 1 - visibleRows;
  // Pulls the list back when it has become shorter, so no blank rows remain below it: 30 items
  // with 19 visible allow a top of at most 11.
  if (top_ + visibleRows > shown.size()) top_ = shown.size() > visibleRows ? shown.size() - visibleRows : 0;

  const int paneWidth = left - 2;  // columns 1 .. left-1
  // The values take what the widest of them needs (at most half the pane),
  // the prompts the rest.
  int valueWidth = 0;
  for (std::size_t index : shown) valueWidth = std::max(valueWidth, TextWidth(items_[index].value));
  // At 80 columns the pane width is 51, so the values get at most 23 cells. They then start at
  // column 29 and end at 51, which leaves column 52 free for the scroll marks.
  valueWidth = std::min(valueWidth, (paneWidth - 4) / 2);
  const int valueColumn = left - 1 - valueWidth;
  const int promptWidth = valueColumn - 2;
  for (std::size_t r = top_; r < shown.size() && r < top_ + visibleRows; ++r) {
    const MenuItem& item = items_[shown[r]];
    const int row = firstItemRow + static_cast<int>(r - top_);
    const bool selected = shown[r] == selected_;
    Style style = item.kind == ItemKind::Subtitle ? Style::Subtitle : Style::Item;
    if (item.Greyed()) style = Style::Greyed;
    // The later tests win: greyed overrides subtitle, and selection overrides both but keeps a
    // separate style for greyed items.
    if (selected) style = item.Greyed() ? Style::GreyedSelected : Style::Selected;
    if (selected) grid.Fill(1, row, paneWidth, 1, style);
    if (item.kind == ItemKind::Goto) grid.Put(1, row, U"\u25BA", style);
    const bool hasValue = !item.value.empty();
    // A prompt without a value may run across the value column, up to the cell before the scroll
    // marks.
    const int width = hasValue ? promptWidth - 1 : left - 4;
    grid.Put(3, row, FitText(item.prompt, width, true), style, width);
    if (hasValue) {
      grid.Put(valueColumn, row, FitText(item.value, left - 1 - valueColumn, true), style, left - 1 - valueColumn);
    }
  }
  if (top_ > 0) grid.Put(left - 1, firstItemRow, U"^", Style::Line);
  if (top_ + visibleRows < shown.size()) grid.Put(left - 1, lastItemRow, U"v", Style::Line);
  if (shown.empty()) {
    // Tells a form whose items are all hidden from one that could not be read, for which Reload
    // kept the error.
    grid.Put(2, firstItemRow, itemsError_.empty() ? U"(this form shows no item)" : U(itemsError_), Style::Greyed,
             left - 3);
  }

  // Help of the selected item.
  const int helpWidth = columns - left - 3;
  int helpRow = 4;
  if (const MenuItem* item = Selected()) {
    std::vector<std::u32string> help = WrapText(item->help, helpWidth);
    auto add = [&](const std::u32string& text) {
      // Puts a blank line between paragraphs, but none at the top when the item has no help text
      // of its own.
      if (!help.empty()) help.emplace_back();
      for (auto& line : WrapText(text, helpWidth)) help.push_back(std::move(line));
    };
    if (item->kind == ItemKind::Numeric) {
      const bool hex = HexDisplay(*item->statement);
      add(U("Range: " + NumberText(item->statement->minimum, hex) + " to " +
            NumberText(item->statement->maximum, hex)));
    }
    if (item->Greyed()) add(U"This item is greyed out: it cannot be changed now.");
    if (!item->valueError.empty()) add(U(item->valueError));
    for (const auto& line : help) {
      // Help that is too long is cut at the last item row, so it does not run over the line and
      // the status below.
      if (helpRow > lastItemRow) break;
      grid.Put(left + 2, helpRow++, line, Style::Help, helpWidth);
    }
  }

  // Status and keys.
  if (!status_.empty()) {
    grid.Put(1, rows - 2, FitText(U(status_), columns - 2, true), statusIsError_ ? Style::Error : Style::Status);
  }
  grid.Fill(0, rows - 1, columns, 1, Style::Legend);
  // The full legend is used from 100 columns on. FitText still limits either version to the width
  // of the screen.
  const std::u32string legend =
      columns >= 100
          ? U" \u2191\u2193 Select Item   \u2190\u2192 Select Menu   Enter Select   +/- Change Value   Esc Exit   "
            U"F9 Setup Defaults   F10 Save and Exit   F2 Language   F1 Keys"
          : U" Arrows Move  Enter Select  +/- Change  Esc Exit  F9 Defaults  F10 Save  F2 Lang";
  grid.Put(0, rows - 1, FitText(legend, columns), Style::Legend);
}

}  // namespace preview
