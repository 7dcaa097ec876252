// The previewer's screen: a grid of character cells with a style each,
// drawn by the setup menus and shown by a terminal (ncurses) or read as
// text (tests, the README's captured screen).
//
// Widths: every character takes the columns a terminal gives it: East
// Asian wide and full-width characters two (the second cell is a "tail"
// that holds nothing), combining marks and control characters none (they
// are dropped), everything else one. Writing never runs past the width it
// is given: a wide character that does not fit becomes a space.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace preview {

enum class Style : std::uint8_t {
  Normal,
  Tab,
  TabSelected,
  Title,
  Item,
  Selected,
  Greyed,
  GreyedSelected,
  Subtitle,
  Help,
  HelpTitle,
  Line,
  Legend,
  Status,
  Error,
  Dialog,
  DialogTitle,
  DialogSelected,
  Field,
};
inline constexpr int kStyleCount = static_cast<int>(Style::Field) + 1;

// Line-drawing characters (Unicode box drawing); a terminal shows them
// with its own line characters, text output as '-', '|' and '+'.
inline constexpr char32_t kLineH = U'\u2500';
inline constexpr char32_t kLineV = U'\u2502';
inline constexpr char32_t kCornerTL = U'\u250C';
inline constexpr char32_t kCornerTR = U'\u2510';
inline constexpr char32_t kCornerBL = U'\u2514';
inline constexpr char32_t kCornerBR = U'\u2518';
inline constexpr char32_t kTeeDown = U'\u252C';
inline constexpr char32_t kTeeUp = U'\u2534';
inline constexpr char32_t kTeeRight = U'\u251C';
inline constexpr char32_t kTeeLeft = U'\u2524';
bool IsLineCharacter(char32_t ch);

// Columns a character takes on a terminal: 0, 1 or 2.
int CharWidth(char32_t ch);
int TextWidth(std::u32string_view text);

std::u32string U32Of(std::u16string_view text);  // unpaired surrogates become U+FFFD
std::u32string U32OfUtf8(std::string_view text);
std::string Utf8OfU32(std::u32string_view text);

// The longest start of `text` that fits `width` columns; with `ellipsis`
// a cut text ends in "..." (inside the width).
std::u32string FitText(std::u32string_view text, int width, bool ellipsis = false);
// Word-wrapped lines of at most `width` columns (a word longer than the
// width is cut); explicit line breaks (LF, CR LF) are kept.
std::vector<std::u32string> WrapText(std::u32string_view text, int width);

struct Cell {
  char32_t ch = U' ';
  Style style = Style::Normal;
  bool tail = false;  // right half of a wide character
  bool operator==(const Cell&) const = default;
};

class Grid {
 public:
  Grid() = default;
  Grid(int columns, int rows);

  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
  void Resize(int columns, int rows);
  const Cell& At(int column, int row) const { return cells_[static_cast<std::size_t>(row * columns_ + column)]; }

  void Clear(Style style = Style::Normal);
  void Fill(int column, int row, int width, int height, Style style, char32_t ch = U' ');
  // Writes `text` from (column, row) within `width` columns (-1: to the
  // right edge); returns the columns written. Cells outside the grid are
  // left alone.
  int Put(int column, int row, std::u32string_view text, Style style, int width = -1);
  int Put(int column, int row, std::string_view utf8, Style style, int width = -1);
  // Changes the style of a run of cells, keeping their characters.
  void Restyle(int column, int row, int width, Style style);
  void HLine(int column, int row, int width, Style style);
  void VLine(int column, int row, int height, Style style);
  // A frame with its border on the given rectangle; the inside is filled.
  void Box(int column, int row, int width, int height, Style style);

  // The row as UTF-8, line characters as ASCII, trailing spaces removed.
  std::string RowText(int row) const;
  // Every row, each ended by a newline.
  std::string Text() const;
  bool Contains(std::string_view utf8) const;

 private:
  void Set(int column, int row, char32_t ch, Style style, bool tail = false);

  int columns_ = 0;
  int rows_ = 0;
  std::vector<Cell> cells_;
};

}  // namespace preview
