// Boxes on ConOut and keys from ConIn (see Console.h).
#include "dialogs/Console.h"

#include "common/Companion.h"

namespace companion {

namespace {

// UEFI text attributes: the low four bits are the foreground colour and the bits above them the
// background, so 0x1E is 0xE on 1.
constexpr UINTN kBoxAttribute = 0x1F;        // white on blue
constexpr UINTN kHighlightAttribute = 0x1E;  // yellow on blue
constexpr UINTN kFieldAttribute = 0x70;      // black on light grey
constexpr UINTN kPlainAttribute = 0x07;
constexpr UINT16 kScanLeft = 0x04;
constexpr UINT16 kScanRight = 0x03;
constexpr UINT16 kScanEsc = 0x17;
// Caps the wake-ups without a key that ReadKey accepts, so an input device whose event keeps
// firing cannot hold the caller forever.
constexpr UINTN kSpinLimit = 1000;

// Console state that OpenScreen fills once per dialog; the drawing helpers and ReadKey rely on Out
// and In being non-NULL.
struct Screen {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* In;
  UINTN Columns;
  UINTN Rows;
  INT32 SavedAttribute;
};

// Fails before anything is drawn when either console half is absent. Size and attribute start from
// fallbacks, so a console without Mode data still gets an 80 by 25 layout.
BOOLEAN OpenScreen(Screen* S) {
  EFI_SYSTEM_TABLE* St = gServices.SystemTable;
  if (St == nullptr || St->ConOut == nullptr || St->ConIn == nullptr) return FALSE;
  S->Out = St->ConOut;
  S->In = St->ConIn;
  S->Columns = 80;
  S->Rows = 25;
  S->SavedAttribute = kPlainAttribute;
  if (S->Out->Mode != nullptr) {
    S->SavedAttribute = S->Out->Mode->Attribute;
    UINTN C = 0, R = 0;
    // Sizes below 20 by 5 are ignored in favour of 80 by 25. The box code computes Columns - 4 in
    // unsigned arithmetic and relies on this lower limit.
    if (!EFI_ERROR(S->Out->QueryMode(S->Out, static_cast<UINTN>(S->Out->Mode->Mode), &C, &R)) && C >= 20 && R >= 5) {
      S->Columns = C;
      S->Rows = R;
    }
  }
  return TRUE;
}

VOID Put(Screen* S, UINTN Column, UINTN Row, const CHAR16* Text, UINTN Attribute) {
  (void)S->Out->SetAttribute(S->Out, Attribute);
  (void)S->Out->SetCursorPosition(S->Out, Column, Row);
  (void)S->Out->OutputString(S->Out, Text);
}

// Writes Count copies of Unit (or of the text's characters, cut to Width
// and padded with spaces) at Column, Row.
VOID PutField(Screen* S, UINTN Column, UINTN Row, const CHAR16* Text, UINTN Width, UINTN Attribute) {
  // 160 characters and the terminator; Width is cut to match before the buffer is filled.
  CHAR16 Buffer[161];
  if (Width > 160) Width = 160;
  UINTN I = 0;
  for (; Text != nullptr && Text[I] != 0 && I < Width; ++I) Buffer[I] = Text[I];
  // The padding overwrites whatever the row showed before, which is how a shortened entry loses
  // its old tail. A NULL Text gives an entirely blank field.
  for (; I < Width; ++I) Buffer[I] = u' ';
  Buffer[Width] = 0;
  Put(S, Column, Row, Buffer, Attribute);
}

// Draws a horizontal edge with corners: width 5 gives "+---+".
VOID PutRule(Screen* S, UINTN Column, UINTN Row, UINTN Width) {
  CHAR16 Buffer[161];
  if (Width > 160) Width = 160;
  for (UINTN I = 0; I < Width; ++I) Buffer[I] = (I == 0 || I + 1 == Width) ? u'+' : u'-';
  Buffer[Width] = 0;
  Put(S, Column, Row, Buffer, kBoxAttribute);
}

struct Frame {
  UINTN Left, Top, Width, Height;  // outer size, frame included
};

// Text length for layout purposes: NULL counts as 0, and counting stops at 1000.
UINTN Bounded(const CHAR16* Text) {
  UINTN N = 0;
  while (Text != nullptr && N < 1000 && Text[N] != 0) ++N;
  return N;
}

// Draws the frame, the title and the lines; InnerRows extra rows below the
// lines are left for the caller (entry field, buttons).
Frame DrawBox(Screen* S, const CHAR16* Title, const BoxLine* Lines, UINTN LineCount, UINTN MinInner, UINTN InnerRows) {
  UINTN Inner = Bounded(Title);
  if (MinInner > Inner) Inner = MinInner;
  for (UINTN I = 0; I < LineCount; ++I) {
    UINTN N = Bounded(Lines[I].Text);
    if (N > Inner) Inner = N;
  }
  // The four extra columns are the "| " and " |" at the sides. Longer texts are cut by PutField,
  // not wrapped.
  if (Inner + 4 > S->Columns) Inner = S->Columns - 4;
  Frame F;
  F.Width = Inner + 4;
  // With 3 lines and 2 inner rows the height is 9. On 25 rows Top is 8, the rules are on rows 8,
  // 10 and 16, the lines on 11 to 13, and row 15 (Top + Height - 2) takes the buttons or the entry
  // field.
  F.Height = LineCount + InnerRows + 4;  // frame, title, rule ... frame
  if (F.Height > S->Rows) F.Height = S->Rows;
  F.Left = (S->Columns - F.Width) / 2;
  F.Top = (S->Rows - F.Height) / 2;
  PutRule(S, F.Left, F.Top, F.Width);
  UINTN Row = F.Top + 1;
  Put(S, F.Left, Row, u"| ", kBoxAttribute);
  PutField(S, F.Left + 2, Row, Title, Inner, kBoxAttribute);
  Put(S, F.Left + F.Width - 2, Row, u" |", kBoxAttribute);
  PutRule(S, F.Left, ++Row, F.Width);
  // The row test keeps the body above the bottom rule when the height was cut to the screen; rows
  // that do not fit are not drawn.
  for (UINTN I = 0; I < LineCount + InnerRows && Row + 2 < F.Top + F.Height; ++I) {
    ++Row;
    Put(S, F.Left, Row, u"| ", kBoxAttribute);
    const BOOLEAN IsLine = I < LineCount;
    PutField(S, F.Left + 2, Row, IsLine ? Lines[I].Text : nullptr, Inner,
             IsLine && Lines[I].Highlight ? kHighlightAttribute : kBoxAttribute);
    Put(S, F.Left + F.Width - 2, Row, u" |", kBoxAttribute);
  }
  PutRule(S, F.Left, F.Top + F.Height - 1, F.Width);
  return F;
}

// Needs the same Frame that DrawBox returned. The blanks use the plain attribute, and only
// afterwards is the attribute found by OpenScreen set again for later output.
VOID EraseBox(Screen* S, const Frame& F) {
  for (UINTN Row = F.Top; Row < F.Top + F.Height; ++Row) PutField(S, F.Left, Row, nullptr, F.Width, kPlainAttribute);
  (void)S->Out->SetAttribute(S->Out, static_cast<UINTN>(S->SavedAttribute));
}

// Waits for a key. EFI_DEVICE_ERROR when the console gives none.
EFI_STATUS ReadKey(Screen* S, EFI_INPUT_KEY* Key) {
  // Reads first and waits only on EFI_NOT_READY, so a key that is already queued is returned at
  // once. After a wake-up the loop reads again, because a signalled event does not guarantee a
  // key.
  for (UINTN Spin = 0; Spin < kSpinLimit; ++Spin) {
    EFI_STATUS Status = S->In->ReadKeyStroke(S->In, Key);
    if (!EFI_ERROR(Status)) return EFI_SUCCESS;
    if (Status != EFI_NOT_READY) return EFI_DEVICE_ERROR;
    UINTN Index = 0;
    EFI_EVENT Wait = S->In->WaitForKey;
    // WaitForEvent works only at TPL_APPLICATION; called at a higher level it fails, and the
    // dialog ends with EFI_DEVICE_ERROR.
    if (Wait == nullptr || EFI_ERROR(gServices.BootServices->WaitForEvent(1, &Wait, &Index))) return EFI_DEVICE_ERROR;
  }
  return EFI_DEVICE_ERROR;
}

}  // namespace

// Redraws the whole button row after every key, so moving the highlight needs no separate erase
// step. Every exit from the loop passes through EraseBox.
EFI_STATUS ConsoleMessage(const CHAR16* Title, const BoxLine* Lines, UINTN LineCount, const CHAR16* const* Buttons,
                          UINTN ButtonCount, UINTN* Chosen) {
  Screen S;
  if (!OpenScreen(&S)) return EFI_DEVICE_ERROR;
  UINTN ButtonWidth = 0;
  // Each button takes its text, four columns for the brackets and one as a gap: "Yes" and "No"
  // need 8 + 7 = 15.
  for (UINTN I = 0; I < ButtonCount; ++I) ButtonWidth += Bounded(Buttons[I]) + 5;
  Frame F = DrawBox(&S, Title, Lines, LineCount, ButtonWidth, 2);
  UINTN Current = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (;;) {
    // The button row: "[ text ]" for the highlighted button.
    UINTN Column = F.Left + 2 + (F.Width - 4 > ButtonWidth ? (F.Width - 4 - ButtonWidth) / 2 : 0);
    const UINTN Row = F.Top + F.Height - 2;
    for (UINTN I = 0; I < ButtonCount; ++I) {
      // Both variants are two columns wide, so the texts stay in place when the highlight moves.
      Put(&S, Column, Row, I == Current ? u"[ " : u"  ", kBoxAttribute);
      Put(&S, Column + 2, Row, Buttons[I], I == Current ? kFieldAttribute : kBoxAttribute);
      Put(&S, Column + 2 + Bounded(Buttons[I]), Row, I == Current ? u" ]" : u"  ", kBoxAttribute);
      Column += Bounded(Buttons[I]) + 5;
    }
    EFI_INPUT_KEY Key = {0, 0};
    Status = ReadKey(&S, &Key);
    if (EFI_ERROR(Status)) break;
    if (Key.ScanCode == kScanEsc) {
      Status = EFI_ABORTED;
      break;
    }
    if (Key.UnicodeChar == u'\r' || Key.UnicodeChar == u'\n') break;
    if (ButtonCount > 1 && (Key.ScanCode == kScanRight || Key.UnicodeChar == u'\t')) Current = (Current + 1) % ButtonCount;
    // Adding ButtonCount before subtracting avoids unsigned wrap-around: with 3 buttons, Left from
    // 0 gives (0 + 2) % 3 = 2.
    if (ButtonCount > 1 && Key.ScanCode == kScanLeft) Current = (Current + ButtonCount - 1) % ButtonCount;
  }
  EraseBox(&S, F);
  // On cancel or a console error the caller's value stays untouched.
  if (!EFI_ERROR(Status) && Chosen != nullptr) *Chosen = Current;
  return Status;
}

// Both outputs are cleared first, so a failure leaves NULL and 0. The buffer passes to the caller
// only on success.
EFI_STATUS ConsoleEnterText(const CHAR16* Title, const BoxLine* Lines, UINTN LineCount, UINT16 MaxLength,
                            BOOLEAN Masked, CHAR16** Text, UINT16* Length) {
  *Text = nullptr;
  *Length = 0;
  Screen S;
  if (!OpenScreen(&S)) return EFI_DEVICE_ERROR;
  // The extra character holds the terminator. The pool is zeroed and Count never exceeds
  // MaxLength, so the text is terminated at every moment.
  const UINTN BufferSize = (static_cast<UINTN>(MaxLength) + 1) * sizeof(CHAR16);
  auto* Buffer = static_cast<CHAR16*>(BaseAllocateZeroPool(BufferSize));
  if (Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  UINTN FieldWidth = MaxLength;
  if (FieldWidth + 4 > S.Columns) FieldWidth = S.Columns - 4;
  Frame F = DrawBox(&S, Title, Lines, LineCount, FieldWidth, 2);
  const UINTN FieldColumn = F.Left + 2;
  const UINTN FieldRow = F.Top + F.Height - 2;
  UINT16 Count = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  CHAR16 Echo[161];
  for (;;) {
    // The field shows the text (or one '*' per character), its tail when
    // it is wider than the field.
    const UINTN First = Count > FieldWidth ? Count - FieldWidth : 0;
    UINTN I = 0;
    for (; First + I < Count && I < FieldWidth && I < 160; ++I) Echo[I] = Masked ? u'*' : Buffer[First + I];
    Echo[I] = 0;
    PutField(&S, FieldColumn, FieldRow, Echo, FieldWidth, kFieldAttribute);
    (void)S.Out->SetCursorPosition(S.Out, FieldColumn + I, FieldRow);
    // Unmasked, Echo holds typed characters, so it is wiped after each drawing instead of once at
    // the end.
    SecureZeroMem(Echo, sizeof(Echo));
    EFI_INPUT_KEY Key = {0, 0};
    Status = ReadKey(&S, &Key);
    if (EFI_ERROR(Status)) break;
    const CHAR16 C = Key.UnicodeChar;
    const UINT16 Scan = Key.ScanCode;
    // The two values needed are copied out first, so the key structure does not keep the
    // character.
    SecureZeroMem(&Key, sizeof(Key));
    if (Scan == kScanEsc) {
      Status = EFI_ABORTED;
      break;
    }
    if (C == u'\r' || C == u'\n') break;
    // Enter and Backspace have codes below 0x20 and must be handled before the filter for control
    // characters. Backspace on an empty entry does nothing.
    if (C == 0x08) {
      if (Count > 0) Buffer[--Count] = 0;
      continue;
    }
    // Keys without a character, such as the arrows, report 0 and are dropped here too.
    if (C < 0x20 || C == 0x7F || Count >= MaxLength) continue;
    Buffer[Count++] = C;
  }
  EraseBox(&S, F);
  if (EFI_ERROR(Status)) {
    // Wipes the full allocation, not just Count characters, before the pool is released.
    SecureZeroMem(Buffer, BufferSize);
    BaseFreePool(Buffer);
    return Status;
  }
  *Text = Buffer;
  *Length = Count;
  return EFI_SUCCESS;
}

}  // namespace companion
