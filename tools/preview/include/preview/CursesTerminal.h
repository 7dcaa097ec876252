// The previewer's terminal on ncurses: shows the menus' grid in colours
// (attributes only on a terminal without colours), reads keys with the
// terminal's key definitions (F9, F10, arrows, PgUp/PgDn ...), and reports
// resizes. Line characters are the terminal's own (ACS); on a terminal
// whose locale is not UTF-8 other characters beyond ASCII show as '?'.
#pragma once

#include <cstdio>
#include <memory>

#include "preview/SetupUi.h"

namespace preview {

class CursesTerminal : public Terminal {
 public:
  // Takes over the terminal behind `in` and `out` (stdin and stdout); the
  // destructor gives it back. `termType` nullptr: $TERM.
  CursesTerminal(std::FILE* in = stdin, std::FILE* out = stdout, const char* termType = nullptr);
  ~CursesTerminal() override;
  CursesTerminal(const CursesTerminal&) = delete;
  CursesTerminal& operator=(const CursesTerminal&) = delete;

  // False when ncurses cannot drive the terminal (then nothing else works).
  bool Ready() const { return screen_ != nullptr; }
  int Columns() const override;
  int Rows() const override;
  void Show(const Grid& grid, int cursorColumn, int cursorRow) override;
  Key ReadKey() override;
  // Sets the size ncurses works with, whatever the terminal says (for a
  // terminal that cannot tell, such as a file).
  void ForceSize(int columns, int rows);

 private:
  void* screen_ = nullptr;  // SCREEN*
  bool colours_ = false;
  bool utf8_ = false;
};

}  // namespace preview
