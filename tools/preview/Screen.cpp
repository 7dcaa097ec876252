// The previewer's character grid.
#include "preview/Screen.h"

#include <algorithm>

namespace preview {

bool IsLineCharacter(char32_t ch) { return ch >= U'\u2500' && ch <= U'\u257F'; }

// Gives the number of terminal columns a character takes: 0, 1 or 2. Fitting, wrapping and drawing
// all measure with this function, so a changed range shifts layout in each of them.
int CharWidth(char32_t ch) {
  // Control characters count as zero, so a tab or newline adds nothing to a measured width and
  // Grid::Put drops it.
  if (ch < 0x20 || (ch >= 0x7F && ch < 0xA0)) return 0;
  // Combining marks and zero-width characters.
  if ((ch >= 0x0300 && ch <= 0x036F) || (ch >= 0x1AB0 && ch <= 0x1AFF) || (ch >= 0x1DC0 && ch <= 0x1DFF) ||
      (ch >= 0x20D0 && ch <= 0x20FF) || (ch >= 0xFE20 && ch <= 0xFE2F) || ch == 0x200B || ch == 0x200C ||
      ch == 0x200D || ch == 0xFEFF) {
    return 0;
  }
  // East Asian wide and full-width ranges.
  if ((ch >= 0x1100 && ch <= 0x115F) || (ch >= 0x2E80 && ch <= 0x303E) || (ch >= 0x3041 && ch <= 0x33FF) ||
      (ch >= 0x3400 && ch <= 0x4DBF) || (ch >= 0x4E00 && ch <= 0x9FFF) || (ch >= 0xA000 && ch <= 0xA4CF) ||
      (ch >= 0xAC00 && ch <= 0xD7A3) || (ch >= 0xF900 && ch <= 0xFAFF) || (ch >= 0xFE30 && ch <= 0xFE4F) ||
      (ch >= 0xFF00 && ch <= 0xFF60) || (ch >= 0xFFE0 && ch <= 0xFFE6) || (ch >= 0x20000 && ch <= 0x3FFFD)) {
    return 2;
  }
  return 1;
}

int TextWidth(std::u32string_view text) {
  int width = 0;
  for (char32_t ch : text) width += CharWidth(ch);
  return width;
}

// Decodes UTF-16. A surrogate without its partner becomes U+FFFD and uses up one unit, so the unit
// after it is still decoded on its own.
std::u32string U32Of(std::u16string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Each surrogate carries ten bits above its base. For D83D DE00, 0x3D << 10 is 0xF400, plus
      // 0x200 and 0x10000 gives U+1F600.
      out.push_back(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out.push_back(0xFFFD);
    } else {
      out.push_back(unit);
    }
  }
  return out;
}

// Decodes UTF-8 by taking the sequence length from the lead byte, then shifting in six bits per
// continuation byte. E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
std::u32string U32OfUtf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int extra = 0;
    char32_t ch = 0;
    if (lead < 0x80) {
      ch = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, ch = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, ch = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, ch = lead & 0x07;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // The last byte of the sequence must lie inside the text before the loop reads any
    // continuation byte; a truncated sequence at the end fails here.
    bool good = i + static_cast<std::size_t>(extra) < text.size();
    for (int k = 1; good && k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((next & 0xC0) != 0x80) {
        good = false;
      } else {
        ch = (ch << 6) | (next & 0x3F);
      }
    }
    if (!good) {
      out.push_back(0xFFFD);
      // Step over the lead byte only, so decoding resumes at the very next byte. E2 41 yields
      // U+FFFD and then 'A' instead of swallowing the letter.
      ++i;
      continue;
    }
    out.push_back(ch);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

std::string Utf8OfU32(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t ch : text) {
    // Surrogates and values above U+10FFFF have no valid UTF-8 form, so they are replaced before
    // the length is chosen.
    if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) ch = 0xFFFD;
    if (ch < 0x80) {
      out.push_back(static_cast<char>(ch));
    } else if (ch < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
      out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else if (ch < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
      out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (ch >> 18)));
      out.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
  }
  return out;
}

// Cuts text to at most width columns, not characters. The result can be narrower than width,
// because a wide character that would straddle the limit is left out.
std::u32string FitText(std::u32string_view text, int width, bool ellipsis) {
  if (width <= 0) return {};
  if (TextWidth(text) <= width) return std::u32string(text);
  // Three columns are kept back for the dots: width 10 leaves 7 for text. At width 3 or less there
  // is no room for both, so the text is cut without dots.
  const int room = ellipsis && width > 3 ? width - 3 : width;
  std::u32string out;
  int used = 0;
  for (char32_t ch : text) {
    const int w = CharWidth(ch);
    if (used + w > room) break;
    out.push_back(ch);
    used += w;
  }
  if (ellipsis && width > 3) out += U"...";
  return out;
}

// Breaks text at newlines, then greedily packs space-separated words into lines of width columns.
// Runs of spaces collapse to one, and leading spaces are dropped. Blank lines between paragraphs
// survive, but those at the end are removed, so empty text gives no lines.
std::vector<std::u32string> WrapText(std::u32string_view text, int width) {
  std::vector<std::u32string> lines;
  if (width <= 0) return lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(U'\n', start);
    if (end == std::u32string_view::npos) end = text.size();
    std::u32string_view paragraph = text.substr(start, end - start);
    if (!paragraph.empty() && paragraph.back() == U'\r') paragraph.remove_suffix(1);
    std::u32string line;
    int lineWidth = 0;
    std::size_t i = 0;
    bool any = false;
    while (i < paragraph.size()) {
      while (i < paragraph.size() && paragraph[i] == U' ') ++i;
      std::size_t j = i;
      while (j < paragraph.size() && paragraph[j] != U' ') ++j;
      // Only trailing spaces were left, so there is no further word.
      if (j == i) break;
      std::u32string_view word = paragraph.substr(i, j - i);
      int wordWidth = TextWidth(word);
      while (wordWidth > width) {
        // A word longer than a line: fill the line and cut.
        if (!line.empty()) {
          lines.push_back(line);
          line.clear();
          lineWidth = 0;
        }
        std::u32string piece = FitText(word, width);
        // With width 1 a wide character never fits and the piece is empty. Taking one character
        // anyway keeps the loop moving, at the price of a line that is too wide.
        if (piece.empty()) piece = std::u32string(word.substr(0, 1));
        lines.push_back(piece);
        word.remove_prefix(piece.size());
        wordWidth = TextWidth(word);
        any = true;
      }
      if (!word.empty()) {
        // The extra column is the joining space. At width 5, "ab" followed by "cde" needs 2 + 4 =
        // 6 columns, so "cde" starts a new line; "f" then makes 3 + 2 = 5 and fits.
        const int needed = (line.empty() ? 0 : 1) + wordWidth;
        if (lineWidth + needed > width) {
          lines.push_back(line);
          line.clear();
          lineWidth = 0;
        }
        if (!line.empty()) {
          line.push_back(U' ');
          ++lineWidth;
        }
        line += word;
        lineWidth += wordWidth;
        any = true;
      }
      i = j;
    }
    // A paragraph without words still yields an empty line. The flag prevents an extra one when
    // cutting a long word used up the whole paragraph.
    if (!line.empty() || !any) lines.push_back(line);
    if (end == text.size()) break;
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

Grid::Grid(int columns, int rows) { Resize(columns, rows); }

// Discards the old contents: every cell is reset to the default. Negative sizes become zero,
// leaving an empty grid.
void Grid::Resize(int columns, int rows) {
  columns_ = std::max(columns, 0);
  rows_ = std::max(rows, 0);
  cells_.assign(static_cast<std::size_t>(columns_ * rows_), Cell{});
}

// Writes one cell and ignores positions outside the grid, which lets the drawing methods run past
// the edges. A wide character occupies two cells, a head holding the character and a tail to its
// right; the head must be written first, then the tail with the flag set.
void Grid::Set(int column, int row, char32_t ch, Style style, bool tail) {
  if (column < 0 || row < 0 || column >= columns_ || row >= rows_) return;
  Cell& cell = cells_[static_cast<std::size_t>(row * columns_ + column)];
  // Overwriting half of a wide character blanks its other half.
  if (cell.tail && !tail && column > 0) {
    Cell& head = cells_[static_cast<std::size_t>(row * columns_ + column - 1)];
    head.ch = U' ';
  } else if (!cell.tail && CharWidth(cell.ch) == 2 && column + 1 < columns_) {
    Cell& next = cells_[static_cast<std::size_t>(row * columns_ + column + 1)];
    if (next.tail) {
      // Without clearing the flag, RowText would skip this column and the rest of the row would
      // shift left.
      next.tail = false;
      next.ch = U' ';
    }
  }
  cell.ch = ch;
  cell.style = style;
  cell.tail = tail;
}

void Grid::Clear(Style style) { std::fill(cells_.begin(), cells_.end(), Cell{U' ', style, false}); }

void Grid::Fill(int column, int row, int width, int height, Style style, char32_t ch) {
  for (int r = row; r < row + height; ++r)
    for (int c = column; c < column + width; ++c) Set(c, r, ch, style);
}

// Draws text on one row and returns the columns used, counting any that were clipped. A negative
// width means up to the right edge of the grid. Zero-width characters are skipped, since a cell
// holds a single character.
int Grid::Put(int column, int row, std::u32string_view text, Style style, int width) {
  if (row < 0 || row >= rows_) return 0;
  if (width < 0) width = columns_ - column;
  int used = 0;
  for (char32_t ch : text) {
    const int w = CharWidth(ch);
    if (w == 0) continue;
    if (used + w > width) {
      // One column is left but the character needs two, so a blank fills it and no half character
      // is drawn.
      if (w == 2 && used < width) {
        Set(column + used, row, U' ', style);
        ++used;
      }
      break;
    }
    // The same applies at the edge of the grid, where the tail would have no cell.
    if (w == 2 && column + used + 1 >= columns_) {
      Set(column + used, row, U' ', style);
      ++used;
      break;
    }
    Set(column + used, row, ch, style);
    if (w == 2) Set(column + used + 1, row, U' ', style, true);
    used += w;
  }
  return used;
}

int Grid::Put(int column, int row, std::string_view utf8, Style style, int width) {
  return Put(column, row, U32OfUtf8(utf8), style, width);
}

// Changes only the style, leaving characters and tail flags alone. It writes to the cells directly
// instead of through Set, so it has to clamp the range itself.
void Grid::Restyle(int column, int row, int width, Style style) {
  if (row < 0 || row >= rows_) return;
  for (int c = std::max(column, 0); c < std::min(column + width, columns_); ++c)
    cells_[static_cast<std::size_t>(row * columns_ + c)].style = style;
}

void Grid::HLine(int column, int row, int width, Style style) {
  for (int c = column; c < column + width; ++c) Set(c, row, kLineH, style);
}

void Grid::VLine(int column, int row, int height, Style style) {
  for (int r = row; r < row + height; ++r) Set(column, r, kLineV, style);
}

// The fill comes first because it blanks the whole area, border included. A box under 2 by 2 has
// no room for four corners and draws nothing; at exactly 2 by 2 the lines have zero length and
// only corners appear.
void Grid::Box(int column, int row, int width, int height, Style style) {
  if (width < 2 || height < 2) return;
  Fill(column, row, width, height, style);
  HLine(column + 1, row, width - 2, style);
  HLine(column + 1, row + height - 1, width - 2, style);
  VLine(column, row + 1, height - 2, style);
  VLine(column + width - 1, row + 1, height - 2, style);
  Set(column, row, kCornerTL, style);
  Set(column + width - 1, row, kCornerTR, style);
  Set(column, row + height - 1, kCornerBL, style);
  Set(column + width - 1, row + height - 1, kCornerBR, style);
}

// Skips tails so a wide character appears once, which means an index into the result need not
// equal a column. Trailing spaces are dropped.
std::string Grid::RowText(int row) const {
  std::u32string text;
  for (int c = 0; c < columns_; ++c) {
    const Cell& cell = At(c, row);
    if (cell.tail) continue;
    char32_t ch = cell.ch;
    // Line-drawing characters become plain ASCII; corners and any others in the range turn into
    // '+'.
    if (IsLineCharacter(ch)) ch = ch == kLineH ? U'-' : ch == kLineV ? U'|' : U'+';
    text.push_back(ch);
  }
  while (!text.empty() && text.back() == U' ') text.pop_back();
  return Utf8OfU32(text);
}

std::string Grid::Text() const {
  std::string out;
  for (int r = 0; r < rows_; ++r) out += RowText(r) + "\n";
  return out;
}

// Searches the text as RowText renders it, so borders must be looked for as '-', '|' or '+', and a
// match across rows must include the newline.
bool Grid::Contains(std::string_view utf8) const { return Text().find(utf8) != std::string::npos; }

}  // namespace preview
