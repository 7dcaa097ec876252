/*
 * Simulates a UEFI text console: callers reach the static entry functions through protocol tables,
 * and each finds its Console through Of. Output passes from OutputStringEntry through Put into a
 * character grid and a parallel attribute grid, while the raw text also gathers in two
 * transcripts. Input is a queue filled by PushKey and TypeText and drained by ReadKeyStrokeEntry.
 * Output calls with valid pointers are logged by Record with their status, including those refused
 * as unsupported.
 */
#include "sim/Console.h"

#include <algorithm>

#include "sim/Text.h"

namespace sim {

Console::Console(std::size_t columns, std::size_t rows) : columns_(columns), rows_(rows) {
  // The table holds the address of mode_ and the owner fields hold this, so a Console must keep
  // its address once callers have the protocol. Callers see cursor and attribute changes through
  // that pointer without another call.
  out_.protocol = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL{
      ResetEntry,        OutputStringEntry, TestStringEntry,        QueryModeEntry,    SetModeEntry,
      SetAttributeEntry, ClearScreenEntry,  SetCursorPositionEntry, EnableCursorEntry, &mode_};
  out_.owner = this;
  in_.protocol = EFI_SIMPLE_TEXT_INPUT_PROTOCOL{InputResetEntry, ReadKeyStrokeEntry, nullptr};
  in_.owner = this;
  mode_.MaxMode = 1;
  mode_.Mode = 0;
  mode_.Attribute = kDefaultAttribute;
  mode_.CursorVisible = TRUE;
  cells_.assign(columns_ * rows_, u' ');
  attributes_.assign(columns_ * rows_, kDefaultAttribute);
}

Console* Console::Of(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
  // The cast works only while protocol is the first member of OutputInterface, so that both share
  // one address.
  return This == nullptr ? nullptr : reinterpret_cast<OutputInterface*>(This)->owner;
}

Console* Console::Of(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This) {
  return This == nullptr ? nullptr : reinterpret_cast<InputInterface*>(This)->owner;
}

std::string Console::Transcript() const { return Utf8Of(transcript_); }

std::string Console::TextSinceClear() const { return Utf8Of(sinceClear_); }

std::vector<std::string> Console::ScreenLines() const {
  std::vector<std::string> lines;
  for (std::size_t r = 0; r < rows_; ++r) {
    std::u16string row(cells_.begin() + static_cast<std::ptrdiff_t>(r * columns_),
                       cells_.begin() + static_cast<std::ptrdiff_t>((r + 1) * columns_));
    // A blank row gives npos, and npos + 1 wraps to 0, so the whole row is erased and becomes an
    // empty string.
    row.erase(row.find_last_not_of(u' ') + 1);
    lines.push_back(Utf8Of(row));
  }
  return lines;
}

INT32 Console::AttributeAt(std::size_t column, std::size_t row) const {
  if (column >= columns_ || row >= rows_) return -1;
  return attributes_[row * columns_ + column];
}

void Console::PushKey(UINT16 scanCode, CHAR16 unicodeChar) { keys_.push_back(EFI_INPUT_KEY{scanCode, unicodeChar}); }

void Console::TypeText(std::u16string_view text) {
  // The Enter key arrives as a carriage return in UEFI, so a line feed in the text is typed as
  // one.
  for (char16_t unit : text) PushKey(0, unit == u'\n' ? u'\r' : unit);
}

EFI_STATUS Console::Record(Call call) {
  // The status is copied out first because call is moved from below.
  const EFI_STATUS status = call.status;
  if (calls_.size() >= kCallLimit) calls_.pop_front();
  calls_.push_back(std::move(call));
  return status;
}

// Fills the grid with the current attribute, so callers that change the attribute must do so
// first. transcript_ is left alone; only the text since the last clear is dropped.
void Console::Blank() {
  std::fill(cells_.begin(), cells_.end(), u' ');
  std::fill(attributes_.begin(), attributes_.end(), mode_.Attribute);
  mode_.CursorColumn = 0;
  mode_.CursorRow = 0;
  sinceClear_.clear();
  ++clears_;
}

// Moves down without touching the column, so a line feed alone does not return to the left edge.
// On the last row the cursor stays and the contents move up, the freed row taking the current
// attribute.
void Console::NewLine() {
  if (static_cast<std::size_t>(mode_.CursorRow) + 1 < rows_) {
    ++mode_.CursorRow;
    return;
  }
  // Scroll one row up.
  std::copy(cells_.begin() + static_cast<std::ptrdiff_t>(columns_), cells_.end(), cells_.begin());
  std::copy(attributes_.begin() + static_cast<std::ptrdiff_t>(columns_), attributes_.end(), attributes_.begin());
  std::fill(cells_.end() - static_cast<std::ptrdiff_t>(columns_), cells_.end(), u' ');
  std::fill(attributes_.end() - static_cast<std::ptrdiff_t>(columns_), attributes_.end(), mode_.Attribute);
}

void Console::Put(CHAR16 unit) {
  switch (unit) {
    case u'\r':
      mode_.CursorColumn = 0;
      return;
    case u'\n':
      NewLine();
      return;
    case u'\b':
      if (mode_.CursorColumn > 0) --mode_.CursorColumn;
      return;
    case 0xFFF1:  // wide / narrow glyph selectors: no cell of their own
    case 0xFFF2:
      return;
    default:
      break;
  }
  // Relies on the cursor being inside the grid. With 80 columns, row 2 and column 5 give cell 165.
  const std::size_t cell =
      static_cast<std::size_t>(mode_.CursorRow) * columns_ + static_cast<std::size_t>(mode_.CursorColumn);
  cells_[cell] = unit;
  attributes_[cell] = mode_.Attribute;
  // Wraps at once after the last column, keeping the cursor in range for the next character. A
  // line feed sent right after a full row therefore leaves a blank row.
  if (static_cast<std::size_t>(++mode_.CursorColumn) == columns_) {
    mode_.CursorColumn = 0;
    NewLine();
  }
}

EFI_STATUS EFIAPI Console::ResetEntry(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN) {
  Console* self = Of(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  self->mode_.Attribute = kDefaultAttribute;
  self->mode_.CursorVisible = TRUE;
  self->Blank();
  return self->Record({CallKind::Reset, {}});
}

EFI_STATUS EFIAPI Console::OutputStringEntry(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* String) {
  Console* self = Of(This);
  if (self == nullptr || String == nullptr) return EFI_INVALID_PARAMETER;
  std::u16string text(String, BoundedLength(String));
  for (CHAR16 unit : text) self->Put(unit);
  self->sinceClear_ += text;
  self->transcript_ += text;
  if (self->transcript_.size() > kTranscriptLimit) {
    self->transcript_.erase(0, self->transcript_.size() - kTranscriptLimit);
  }
  return self->Record({CallKind::OutputString, std::move(text)});
}

EFI_STATUS EFIAPI Console::TestStringEntry(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* String) {
  Console* self = Of(This);
  if (self == nullptr || String == nullptr) return EFI_INVALID_PARAMETER;
  return self->Record({CallKind::TestString, std::u16string(String, BoundedLength(String))});
}

EFI_STATUS EFIAPI Console::QueryModeEntry(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber, UINTN* Columns,
                                          UINTN* Rows) {
  Console* self = Of(This);
  if (self == nullptr || Columns == nullptr || Rows == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = EFI_UNSUPPORTED;
  if (ModeNumber == 0) {
    *Columns = self->columns_;
    *Rows = self->rows_;
    status = EFI_SUCCESS;
  }
  return self->Record({CallKind::QueryMode, {}, ModeNumber, 0, status});
}

EFI_STATUS EFIAPI Console::SetModeEntry(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber) {
  Console* self = Of(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = EFI_UNSUPPORTED;
  if (ModeNumber == 0) {
    // Selecting mode 0 again still clears the screen and homes the cursor, but keeps the
    // attribute.
    self->Blank();
    status = EFI_SUCCESS;
  }
  return self->Record({CallKind::SetMode, {}, ModeNumber, 0, status});
}

EFI_STATUS EFIAPI Console::SetAttributeEntry(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Attribute) {
  Console* self = Of(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = EFI_UNSUPPORTED;
  // 0x7F covers four foreground bits and three background bits. The new attribute affects later
  // output and clears, not cells already drawn.
  if (Attribute <= 0x7F) {
    self->mode_.Attribute = static_cast<INT32>(Attribute);
    status = EFI_SUCCESS;
  }
  return self->Record({CallKind::SetAttribute, {}, Attribute, 0, status});
}

EFI_STATUS EFIAPI Console::ClearScreenEntry(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
  Console* self = Of(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  self->Blank();
  return self->Record({CallKind::ClearScreen, {}});
}

EFI_STATUS EFIAPI Console::SetCursorPositionEntry(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Column, UINTN Row) {
  Console* self = Of(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = EFI_UNSUPPORTED;
  // Put indexes the grid with these values unchecked, so a position outside it is refused and the
  // cursor stays where it was.
  if (Column < self->columns_ && Row < self->rows_) {
    self->mode_.CursorColumn = static_cast<INT32>(Column);
    self->mode_.CursorRow = static_cast<INT32>(Row);
    status = EFI_SUCCESS;
  }
  return self->Record({CallKind::SetCursorPosition, {}, Column, Row, status});
}

EFI_STATUS EFIAPI Console::EnableCursorEntry(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Visible) {
  Console* self = Of(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  self->mode_.CursorVisible = Visible ? TRUE : FALSE;
  return self->Record({CallKind::EnableCursor, {}, Visible, 0, EFI_SUCCESS});
}

EFI_STATUS EFIAPI Console::InputResetEntry(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, BOOLEAN) {
  Console* self = Of(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  self->keys_.clear();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Console::ReadKeyStrokeEntry(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, EFI_INPUT_KEY* Key) {
  Console* self = Of(This);
  if (self == nullptr || Key == nullptr) return EFI_INVALID_PARAMETER;
  if (self->keys_.empty()) return EFI_NOT_READY;
  *Key = self->keys_.front();
  self->keys_.pop_front();
  return EFI_SUCCESS;
}

}  // namespace sim
