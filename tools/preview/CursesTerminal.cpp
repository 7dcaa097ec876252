// The previewer's terminal on ncurses.
#define NCURSES_WIDECHAR 1
#include "preview/CursesTerminal.h"

#include <curses.h>
#include <langinfo.h>

#include <clocale>
#include <cstring>

namespace preview {
namespace {

// One style's appearance in both modes. With colours, Show uses the style's own colour pair and
// colourAttributes; without them it uses pair 0 and plainAttributes, where reverse video and
// underline make up for the missing colours.
struct Look {
  short foreground;
  short background;
  attr_t colourAttributes;
  attr_t plainAttributes;  // on a terminal without colours
};

// One entry per Style, in the enum's order.
const Look kLooks[kStyleCount] = {
    /* Normal         */ {COLOR_WHITE, COLOR_BLUE, A_NORMAL, A_NORMAL},
    /* Tab            */ {COLOR_WHITE, COLOR_BLUE, A_NORMAL, A_NORMAL},
    /* TabSelected    */ {COLOR_BLUE, COLOR_WHITE, A_BOLD, A_REVERSE | A_BOLD},
    /* Title          */ {COLOR_WHITE, COLOR_BLUE, A_BOLD, A_BOLD},
    /* Item           */ {COLOR_WHITE, COLOR_BLUE, A_BOLD, A_BOLD},
    /* Selected       */ {COLOR_BLUE, COLOR_WHITE, A_BOLD, A_REVERSE | A_BOLD},
    /* Greyed         */ {COLOR_WHITE, COLOR_BLUE, A_DIM, A_DIM},
    /* GreyedSelected */ {COLOR_BLACK, COLOR_WHITE, A_DIM, A_REVERSE | A_DIM},
    /* Subtitle       */ {COLOR_CYAN, COLOR_BLUE, A_BOLD, A_UNDERLINE},
    /* Help           */ {COLOR_WHITE, COLOR_BLUE, A_NORMAL, A_NORMAL},
    /* HelpTitle      */ {COLOR_WHITE, COLOR_BLUE, A_BOLD, A_BOLD},
    /* Line           */ {COLOR_CYAN, COLOR_BLUE, A_NORMAL, A_NORMAL},
    /* Legend         */ {COLOR_BLACK, COLOR_CYAN, A_NORMAL, A_REVERSE},
    /* Status         */ {COLOR_YELLOW, COLOR_BLUE, A_BOLD, A_BOLD},
    /* Error          */ {COLOR_WHITE, COLOR_RED, A_BOLD, A_BOLD | A_REVERSE},
    /* Dialog         */ {COLOR_BLACK, COLOR_WHITE, A_NORMAL, A_REVERSE},
    /* DialogTitle    */ {COLOR_BLUE, COLOR_WHITE, A_BOLD, A_REVERSE | A_BOLD},
    /* DialogSelected */ {COLOR_WHITE, COLOR_BLUE, A_BOLD, A_BOLD},
    /* Field          */ {COLOR_BLACK, COLOR_CYAN, A_NORMAL, A_UNDERLINE},
};

// The two naming schemes are opposite for side tees: kTeeRight is named after the way its stem
// points, WACS_LTEE after the edge it sits on. A line character without its own case is drawn as a
// cross.
const cchar_t* LineCharacter(char32_t ch) {
  switch (ch) {
    case kLineH: return WACS_HLINE;
    case kLineV: return WACS_VLINE;
    case kCornerTL: return WACS_ULCORNER;
    case kCornerTR: return WACS_URCORNER;
    case kCornerBL: return WACS_LLCORNER;
    case kCornerBR: return WACS_LRCORNER;
    case kTeeDown: return WACS_TTEE;
    case kTeeUp: return WACS_BTEE;
    case kTeeRight: return WACS_LTEE;
    case kTeeLeft: return WACS_RTEE;
    default: return WACS_PLUS;
  }
}

// What a terminal without UTF-8 shows for a character beyond ASCII.
wchar_t Plain(char32_t ch) {
  switch (ch) {
    case U'\u25BA':
    case U'\u2192': return L'>';
    case U'\u2190': return L'<';
    case U'\u2191': return L'^';
    case U'\u2193': return L'v';
    // DEL and everything above it becomes a question mark, apart from the arrows handled above.
    default: return ch < 0x7F ? static_cast<wchar_t>(ch) : L'?';
  }
}

}  // namespace

CursesTerminal::CursesTerminal(std::FILE* in, std::FILE* out, const char* termType) {
  // Must come before nl_langinfo, which reports the character set of the current locale, and
  // before ncurses starts, which relies on the locale for wide characters.
  std::setlocale(LC_ALL, "");
  const char* codeset = nl_langinfo(CODESET);
  utf8_ = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  // newterm returns null on failure, where initscr would end the program. screen_ then stays null,
  // and the other methods test it before they call ncurses.
  SCREEN* screen = newterm(termType, out, in);
  if (screen == nullptr) return;
  screen_ = screen;
  set_term(screen);
  // Escape also begins the sequences of the function keys. Waiting only 25 milliseconds for the
  // rest makes a lone Escape register promptly.
  set_escdelay(25);
  // Raw mode delivers Ctrl-C as character 3 instead of raising a signal, so ReadKey can turn it
  // into Quit.
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  leaveok(stdscr, FALSE);
  if (has_colors() && start_color() == OK) {
    colours_ = true;
    for (int style = 0; style < kStyleCount; ++style) {
      // Pair 0 is reserved by curses for the default colours, so pairs start at 1. Show adds the
      // same 1.
      init_pair(static_cast<short>(style + 1), kLooks[style].foreground, kLooks[style].background);
    }
  }
  curs_set(0);
}

CursesTerminal::~CursesTerminal() {
  if (screen_ == nullptr) return;
  auto* screen = static_cast<SCREEN*>(screen_);
  // The calls below act on the current screen, so this one has to be selected first. delscreen
  // comes last, once endwin has restored the terminal.
  set_term(screen);
  curs_set(1);
  endwin();
  delscreen(screen);
}

int CursesTerminal::Columns() const { return screen_ == nullptr ? 0 : getmaxx(stdscr); }
int CursesTerminal::Rows() const { return screen_ == nullptr ? 0 : getmaxy(stdscr); }

void CursesTerminal::ForceSize(int columns, int rows) {
  // resizeterm takes the rows first, the reverse of this method's order.
  if (screen_ != nullptr) resizeterm(rows, columns);
}

void CursesTerminal::Show(const Grid& grid, int cursorColumn, int cursorRow) {
  if (screen_ == nullptr) return;
  // Only the area shared by grid and terminal is drawn, so either may be the larger one.
  const int rows = std::min(grid.Rows(), Rows());
  const int columns = std::min(grid.Columns(), Columns());
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const Cell& cell = grid.At(c, r);
      // This cell is covered by the wide character to its left, and writing here would destroy
      // that character.
      if (cell.tail) continue;
      const auto style = static_cast<int>(cell.style);
      const attr_t attributes = colours_ ? kLooks[style].colourAttributes : kLooks[style].plainAttributes;
      const short pair = colours_ ? static_cast<short>(style + 1) : 0;
      if (IsLineCharacter(cell.ch)) {
        wchar_t text[CCHARW_MAX + 1] = {};
        attr_t lineAttributes = 0;
        short linePair = 0;
        // Takes the ncurses glyph apart to draw it in the cell's own style. The A_ALTCHARSET flag
        // has to be kept: a terminal that draws lines through its alternate character set would
        // otherwise show plain letters.
        getcchar(LineCharacter(cell.ch), text, &lineAttributes, &linePair, nullptr);
        cchar_t line;
        setcchar(&line, text, (lineAttributes & A_ALTCHARSET) | attributes, pair, nullptr);
        mvadd_wch(r, c, &line);
        continue;
      }
      wchar_t text[2] = {utf8_ ? static_cast<wchar_t>(cell.ch) : Plain(cell.ch), L'\0'};
      // A wide character that would cross the right edge becomes a blank: at column 79 of 80, a
      // width of 2 gives 81.
      if (c + CharWidth(cell.ch) > columns) text[0] = L' ';
      cchar_t character;
      setcchar(&character, text, attributes, pair, nullptr);
      mvadd_wch(r, c, &character);
    }
  }
  // Placed after the drawing because each mvadd_wch moves the cursor. Negative or outside
  // coordinates hide it.
  if (cursorColumn >= 0 && cursorRow >= 0 && cursorColumn < columns && cursorRow < rows) {
    move(cursorRow, cursorColumn);
    curs_set(1);
  } else {
    curs_set(0);
  }
  refresh();
}

Key CursesTerminal::ReadKey() {
  if (screen_ == nullptr) return Key::Of(KeyCode::Closed);
  wint_t ch = 0;
  const int kind = get_wch(&ch);
  if (kind == ERR) return Key::Of(KeyCode::Closed);
  // Key codes and characters share numbers, so the kind has to be tested first: KEY_UP is 259,
  // which is also the character U+0103.
  if (kind == KEY_CODE_YES) {
    switch (ch) {
      case KEY_UP: return Key::Of(KeyCode::Up);
      case KEY_DOWN: return Key::Of(KeyCode::Down);
      case KEY_LEFT: return Key::Of(KeyCode::Left);
      case KEY_RIGHT: return Key::Of(KeyCode::Right);
      case KEY_ENTER: return Key::Of(KeyCode::Enter);
      case KEY_BACKSPACE: return Key::Of(KeyCode::Backspace);
      case KEY_DC: return Key::Of(KeyCode::Delete);
      case KEY_HOME: return Key::Of(KeyCode::Home);
      case KEY_END: return Key::Of(KeyCode::End);
      case KEY_PPAGE: return Key::Of(KeyCode::PageUp);
      case KEY_NPAGE: return Key::Of(KeyCode::PageDown);
      case KEY_BTAB: return Key::Of(KeyCode::BackTab);
      case KEY_RESIZE: return Key::Of(KeyCode::Resize);
      default:
        if (ch == static_cast<wint_t>(KEY_F(1))) return Key::Of(KeyCode::F1);
        if (ch == static_cast<wint_t>(KEY_F(2))) return Key::Of(KeyCode::F2);
        if (ch == static_cast<wint_t>(KEY_F(9))) return Key::Of(KeyCode::F9);
        if (ch == static_cast<wint_t>(KEY_F(10))) return Key::Of(KeyCode::F10);
        return Key::Of(KeyCode::None);
    }
  }
  switch (ch) {
    case L'\r':
    case L'\n': return Key::Of(KeyCode::Enter);
    case 27: return Key::Of(KeyCode::Escape);
    case L'\t': return Key::Of(KeyCode::Tab);
    // Terminals differ in which of these two codes their Backspace key sends.
    case 8:
    case 127: return Key::Of(KeyCode::Backspace);
    case 12: return Key::Of(KeyCode::Redraw);
    case 3:
    case 24: return Key::Of(KeyCode::Quit);
    default: break;
  }
  // Control characters without a meaning above are swallowed here, so they never reach a text
  // field as input.
  if (ch < 0x20) return Key::Of(KeyCode::None);
  return Key::Char(static_cast<char32_t>(ch));
}

}  // namespace preview
