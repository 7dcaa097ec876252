// The setup menus on a character terminal, driven by the simulated form
// browser: tabs for the form sets, a form's items with their values, the
// help of the selected item beside them, pop-ups for choices, entries and
// confirmations, and the boxes of the dialog services.
//
// The menus hold no form logic of their own: what an item shows, whether
// it is greyed or hidden and what a change does all come from the browser
// session (preview/FormItems.h); a change, a selection, loading defaults
// and saving are the session's Change, Select, LoadDefaults and Submit, so
// the driver's callbacks and RouteConfig run as in firmware.
//
// Keys, as setup menus use them:
//   Left/Right        previous/next tab (its first form)
//   Up/Down           previous/next item; PgUp/PgDn a page; Home/End
//   Enter             goto: open the form; action: run it; one-of: a pop-up
//                     of the options; check box: toggle; numeric, date and
//                     time: an entry box (the range in its prompt)
//   + / - / Space     next/previous option, step a number, toggle a box
//   Esc               back to the form before; on a tab's first form: leave
//                     setup (asking to save when something changed)
//   F9                load the defaults (after a confirmation)
//   F10               save and leave setup (after a confirmation)
//   F2                the display language (a pop-up of the languages)
//   F1                the keys
//   Ctrl-L            draw again; Ctrl-X quit the previewer
// Greyed items can be selected (their help shows) but not changed; hidden
// and disabled items are not drawn. Leaving setup resets the machine
// (SetupHost::Restart) and setup opens again with what was saved.
//
// Pop-ups are modal: while one is open the keys go to it, and the screen
// behind it is drawn again on every key (so a resize redraws everything).
// The dialog services' boxes (MessageDialog, TextDialog) are such pop-ups;
// a text entry with masking shows '*' for every character and clears what
// was typed from its own memory when it closes.
//
// Screen (80x25 at least; a bigger terminal gives more rows and wider
// panes): row 0 the tabs, row 2 the form title and "Item Specific Help",
// the items below with the help pane on the right, then a status row and
// the key legend. A smaller terminal shows a request for a bigger one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "efi/Uefi.h"
#include "preview/FormItems.h"
#include "preview/Screen.h"
#include "preview/SetupHost.h"

namespace preview {

enum class KeyCode {
  None,
  Char,  // a printable character in Key::ch
  Up,
  Down,
  Left,
  Right,
  Enter,
  Escape,
  Tab,
  BackTab,
  Backspace,
  Delete,
  Home,
  End,
  PageUp,
  PageDown,
  F1,
  F2,
  F9,
  F10,
  Resize,  // the terminal changed its size
  Redraw,  // Ctrl-L
  Quit,    // Ctrl-X
  Closed,  // the input ended
};

struct Key {
  KeyCode code = KeyCode::None;
  char32_t ch = 0;
  static Key Of(KeyCode code) { return Key{code, 0}; }
  static Key Char(char32_t ch) { return Key{KeyCode::Char, ch}; }
};

// What the menus need from a terminal.
class Terminal {
 public:
  virtual ~Terminal() = default;
  virtual int Columns() const = 0;
  virtual int Rows() const = 0;
  // Shows the grid (of Columns() x Rows()); the cursor at (column, row),
  // hidden when column < 0.
  virtual void Show(const Grid& grid, int cursorColumn, int cursorRow) = 0;
  // The next key; blocks until there is one. Closed at the end of input.
  virtual Key ReadKey() = 0;
};

// A terminal for tests and benchmarks: keys from a queue (Closed when it
// is empty), the last grid shown kept, the size set by the caller.
class ScriptedTerminal : public Terminal {
 public:
  ScriptedTerminal(int columns = 80, int rows = 25) : columns_(columns), rows_(rows) {}
  int Columns() const override { return columns_; }
  int Rows() const override { return rows_; }
  void Show(const Grid& grid, int cursorColumn, int cursorRow) override;
  Key ReadKey() override;

  void Push(Key key) { keys_.push_back(key); }
  void Push(KeyCode code) { keys_.push_back(Key::Of(code)); }
  void Type(std::u32string_view text);
  void SetSize(int columns, int rows) {
    columns_ = columns;
    rows_ = rows;
  }
  std::size_t Pending() const { return keys_.size() - next_; }
  const Grid& LastGrid() const { return last_; }
  unsigned Frames() const { return frames_; }
  // Called before each key is handed out (tests look at the screen there).
  std::function<void(const ScriptedTerminal&)> beforeKey;

 private:
  int columns_;
  int rows_;
  std::vector<Key> keys_;
  std::size_t next_ = 0;
  Grid last_;
  unsigned frames_ = 0;
};

struct UiOptions {
  std::string language = "en-US";
  // Let the machine's clock run with the wall clock (interactive use).
  bool wallClock = false;
  std::string machineName;  // shown at the right of the tab row
};

class SetupUi {
 public:
  SetupUi(SetupHost& host, Terminal& terminal, UiOptions options = {});
  ~SetupUi();
  SetupUi(const SetupUi&) = delete;
  SetupUi& operator=(const SetupUi&) = delete;

  // Runs the menus until Ctrl-X or the end of input; returns 0, or 1 when
  // setup could not be opened again after a reset.
  int Run();

  // --- Steps (Run is Draw and Handle in a loop) -----------------------------
  // Renders the current screen (pop-ups included) and shows it.
  void Draw();
  // Renders the current screen into `grid` at the terminal's size.
  void Render(Grid& grid);
  // Handles one key on the menus (no pop-up open); false after Ctrl-X or
  // the end of input.
  bool Handle(const Key& key);
  // Shows a form of a tab directly, as if reached from the tab's first
  // form (Esc goes back there); false when the tab or form does not exist.
  bool OpenForm(std::size_t tab, std::uint16_t formId);

  // --- State, for tests ------------------------------------------------------
  std::size_t CurrentTab() const { return tab_; }
  std::uint16_t CurrentForm() const;
  const std::vector<MenuItem>& Items() const { return items_; }
  const MenuItem* Selected() const;
  const std::string& Language() const { return options_.language; }
  const std::string& StatusText() const { return status_; }
  bool Quit() const { return quit_; }

  // --- Dialogs (modal; also used by the dialog services' front ends) ---------
  // A message box with buttons; returns the index of the button chosen, or
  // nullopt when the box was cancelled (Esc, end of input). With no
  // buttons, Enter closes it (index 0).
  std::optional<std::size_t> MessageDialog(std::u32string title, std::vector<std::u32string> lines,
                                           std::vector<std::u32string> buttons);
  // A text entry box; the typed text, or nullopt when cancelled. `masked`
  // shows '*' per character.
  std::optional<std::u16string> TextDialog(std::u32string title, std::vector<std::u32string> prompts, bool masked,
                                           std::size_t maxLength, std::u16string initial = {});
  // A list to pick from; the index chosen, or nullopt when cancelled.
  std::optional<std::size_t> ChoiceDialog(std::u32string title, std::vector<std::u32string> choices,
                                          std::size_t current);

 private:
  struct Popup;
  struct Place {
    std::size_t formSet = 0;
    std::uint16_t formId = 0;
    std::uint16_t selectedQuestion = 0;  // the item selected there
  };

  void Reload();
  void ReloadKeepingSelection();
  void ShowFormSet(std::size_t tab);
  void EnterForm(std::size_t formSet, std::uint16_t formId);
  void SelectFirst();
  void Move(int delta);
  void MoveTo(std::size_t index);
  std::size_t PageRows() const;
  void Activate();
  void Step(int direction);
  void ChangeValue(const MenuItem& item, const sim::QuestionValue& value);
  void EditNumber(const MenuItem& item);
  void EditDate(const MenuItem& item);
  void EditTime(const MenuItem& item);
  void ChooseOption(const MenuItem& item);
  void Back();
  void LeaveSetup();
  void SaveAndLeave();
  void LoadDefaults();
  void ChooseLanguage();
  void ShowKeys();
  // After the session acted: a reset or an exit request leaves setup.
  void AfterAction();
  // Runs of the firmware applications so far, in configuration order.
  std::vector<std::size_t> ApplicationRuns() const;
  void Restart(const std::string& why);
  bool PendingChanges();
  void Fail(const std::string& what);
  void Note(const std::string& what);

  void RenderMenus(Grid& grid);
  void RenderPopup(Grid& grid, Popup& popup);
  // Runs a pop-up until it is closed; returns its result.
  void RunPopup(Popup& popup);
  void SyncClock();

  SetupHost& host_;
  Terminal& terminal_;
  std::shared_ptr<class DialogBoxes> dialogs_;  // the front end of the dialog services
  UiOptions options_;
  std::size_t tab_ = 0;
  std::vector<Place> trail_;  // forms before the one shown, oldest first
  Place here_;
  std::vector<MenuItem> items_;
  std::string itemsError_;
  std::size_t selected_ = 0;  // index into items_ (a selectable item, or items_.size())
  std::size_t top_ = 0;       // first row of the item list shown
  std::string status_;
  bool statusIsError_ = false;
  bool quit_ = false;
  std::vector<Popup*> popups_;  // open pop-ups, innermost last
  int cursorColumn_ = -1;
  int cursorRow_ = -1;
  std::int64_t clockAnchor_ = 0;  // wall-clock nanoseconds already given to the machine
  std::vector<std::size_t> applicationRuns_;  // at the last action
};

// Named keys for scripts and the walk tests: "Up", "Down", "Left", "Right",
// "Enter", "Escape", "Tab", "Backspace", "PageUp", "PageDown", "Home",
// "End", "F1", "F2", "F9", "F10", "Space", "Plus", "Minus"; any other single
// character is that character.
std::optional<Key> KeyFromName(std::string_view name);

}  // namespace preview
