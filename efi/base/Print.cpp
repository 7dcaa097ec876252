// The text formatter behind UnicodeSPrint and AsciiSPrint.
//
// A directive is '%' [flags] [width] ['.' precision] ['l' | 'L'] conversion:
//   flags      '-' left-justify, '0' pad numbers with zeros, '+' sign every
//              signed number, ' ' a space before a non-negative signed number
//   width      minimum field width in code units, digits or '*' (an int
//              argument; a negative one left-justifies)
//   precision  for numbers the minimum digit count, for texts the most
//              units printed; digits or '*'
//   'l', 'L'   the numeric argument is 64 bits wide (otherwise int-sized)
//   conversion d i (signed) u (unsigned) x X (hex, lower/upper case)
//              p (pointer, sixteen upper-case hex digits) c (one CHAR16)
//              s (UTF-16 text) a (ASCII text) g (GUID by pointer) % (itself)
// A directive with an unknown conversion, or one cut off by the end of the
// format, is copied to the output as it stands. A NULL text prints
// "<null string>", a NULL GUID "<null guid>".
//
// Into ASCII output, UTF-16 units up to 0xFF are written as the byte of the
// same value; larger units become '?'.
#include "efi/BaseLib.h"

namespace {

// Collects output units into the caller's buffer, keeping room for the
// terminator; units that do not fit are dropped.
template <typename Out>
class Sink {
 public:
  Sink(Out* Buffer, UINTN Capacity) : Buffer_(Buffer), Capacity_(Capacity) {}

  bool Full() const { return Count_ + 1 >= Capacity_; }
  void Put(UINT32 Unit) {
    if (!Full()) Buffer_[Count_++] = Narrow(Unit);
  }
  void Repeat(UINT32 Unit, UINTN Times) {
    for (UINTN I = 0; I < Times && !Full(); ++I) Put(Unit);
  }
  UINTN Finish() {
    if (Capacity_ > 0) Buffer_[Count_] = 0;
    return Count_;
  }

 private:
  static Out Narrow(UINT32 Unit) {
    if constexpr (sizeof(Out) == 1) {
      return static_cast<Out>(Unit <= 0xFF ? Unit : '?');
    } else {
      return static_cast<Out>(Unit);
    }
  }

  Out* Buffer_;
  UINTN Capacity_;
  UINTN Count_ = 0;
};

struct Directive {
  bool LeftJustify = false;
  bool ZeroPad = false;
  bool PlusSign = false;
  bool SpaceSign = false;
  bool Wide = false;
  UINTN Width = 0;
  bool HasPrecision = false;
  UINTN Precision = 0;
};

template <typename Out>
void PadBefore(Sink<Out>& S, const Directive& D, UINTN Length) {
  if (!D.LeftJustify && D.Width > Length) S.Repeat(' ', D.Width - Length);
}

template <typename Out>
void PadAfter(Sink<Out>& S, const Directive& D, UINTN Length) {
  if (D.LeftJustify && D.Width > Length) S.Repeat(' ', D.Width - Length);
}

// Prints a text of Char units, NULL-safe, cut by the precision and the bound.
template <typename Out, typename Char>
void PutText(Sink<Out>& S, const Directive& D, const Char* Text) {
  static const CHAR8 NullText[] = "<null string>";
  if (Text == nullptr) {
    PutText(S, D, NullText);
    return;
  }
  UINTN Limit = D.HasPrecision ? D.Precision : MAX_STRING_LENGTH;
  if (Limit > MAX_STRING_LENGTH) Limit = MAX_STRING_LENGTH;
  UINTN Length = 0;
  while (Length < Limit && Text[Length] != 0) ++Length;
  PadBefore(S, D, Length);
  for (UINTN I = 0; I < Length && !S.Full(); ++I) {
    S.Put(sizeof(Char) == 1 ? static_cast<UINT8>(Text[I]) : static_cast<UINT16>(Text[I]));
  }
  PadAfter(S, D, Length);
}

template <typename Out>
void PutNumber(Sink<Out>& S, const Directive& D, UINT64 Magnitude, bool Negative, bool Signed, UINT32 Base,
               bool Upper) {
  const CHAR8* Digits = Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  CHAR8 Reversed[24];
  UINTN Count = 0;
  do {
    Reversed[Count++] = Digits[Magnitude % Base];
    Magnitude /= Base;
  } while (Magnitude != 0);

  CHAR8 Sign = 0;
  if (Negative) {
    Sign = '-';
  } else if (Signed && D.PlusSign) {
    Sign = '+';
  } else if (Signed && D.SpaceSign) {
    Sign = ' ';
  }
  UINTN Zeros = (D.HasPrecision && D.Precision > Count) ? D.Precision - Count : 0;
  UINTN Length = (Sign != 0 ? 1 : 0) + Zeros + Count;
  if (D.ZeroPad && !D.LeftJustify && !D.HasPrecision && D.Width > Length) {
    Zeros += D.Width - Length;
    Length = D.Width;
  }
  PadBefore(S, D, Length);
  if (Sign != 0) S.Put(static_cast<UINT8>(Sign));
  S.Repeat('0', Zeros);
  while (Count > 0 && !S.Full()) S.Put(static_cast<UINT8>(Reversed[--Count]));
  PadAfter(S, D, Length);
}

template <typename Out>
void PutHexDigits(Sink<Out>& S, UINT64 Value, UINTN Digits) {
  static const CHAR8 Hex[] = "0123456789ABCDEF";
  for (UINTN I = Digits; I > 0; --I) S.Put(static_cast<UINT8>(Hex[(Value >> ((I - 1) * 4)) & 0xF]));
}

// The GUID's first three fields are little-endian numbers; the bytes are
// read one by one, so any alignment of the pointer is fine.
template <typename Out>
void PutGuid(Sink<Out>& S, const Directive& D, const VOID* Guid) {
  static const CHAR8 NullGuid[] = "<null guid>";
  if (Guid == nullptr) {
    PutText(S, D, NullGuid);
    return;
  }
  const auto* B = static_cast<const UINT8*>(Guid);
  const UINT32 Data1 = static_cast<UINT32>(B[0]) | (static_cast<UINT32>(B[1]) << 8) |
                       (static_cast<UINT32>(B[2]) << 16) | (static_cast<UINT32>(B[3]) << 24);
  const UINT32 Data2 = static_cast<UINT32>(B[4]) | (static_cast<UINT32>(B[5]) << 8);
  const UINT32 Data3 = static_cast<UINT32>(B[6]) | (static_cast<UINT32>(B[7]) << 8);
  constexpr UINTN GuidTextLength = 36;
  PadBefore(S, D, GuidTextLength);
  PutHexDigits(S, Data1, 8);
  S.Put('-');
  PutHexDigits(S, Data2, 4);
  S.Put('-');
  PutHexDigits(S, Data3, 4);
  S.Put('-');
  PutHexDigits(S, B[8], 2);
  PutHexDigits(S, B[9], 2);
  S.Put('-');
  for (UINTN I = 10; I < 16; ++I) PutHexDigits(S, B[I], 2);
  PadAfter(S, D, GuidTextLength);
}

template <typename Fmt>
bool IsDigit(Fmt Unit) {
  return Unit >= '0' && Unit <= '9';
}

// Reads a decimal count, saturating far above any useful field width.
template <typename Fmt>
UINTN ReadCount(const Fmt* Format, UINTN& Index) {
  UINTN Value = 0;
  while (Index < MAX_STRING_LENGTH && IsDigit(Format[Index])) {
    if (Value < MAX_STRING_LENGTH) Value = Value * 10 + static_cast<UINTN>(Format[Index] - '0');
    ++Index;
  }
  return Value;
}

template <typename Out, typename Fmt>
UINTN FormatText(Out* Buffer, UINTN BufferSize, const Fmt* Format, va_list Marker) {
  if (Buffer == nullptr) return 0;
  Sink<Out> S(Buffer, BufferSize / sizeof(Out));
  if (BufferSize / sizeof(Out) == 0) return 0;
  if (Format == nullptr) return S.Finish();

  UINTN Index = 0;
  while (Index < MAX_STRING_LENGTH && Format[Index] != 0 && !S.Full()) {
    const Fmt Unit = Format[Index];
    if (Unit != '%') {
      S.Put(static_cast<UINT32>(sizeof(Fmt) == 1 ? static_cast<UINT8>(Unit) : static_cast<UINT16>(Unit)));
      ++Index;
      continue;
    }

    const UINTN Start = Index++;
    Directive D;
    for (;; ++Index) {
      const Fmt Flag = Format[Index];
      if (Flag == '-') {
        D.LeftJustify = true;
      } else if (Flag == '0') {
        D.ZeroPad = true;
      } else if (Flag == '+') {
        D.PlusSign = true;
      } else if (Flag == ' ') {
        D.SpaceSign = true;
      } else {
        break;
      }
    }
    if (Format[Index] == '*') {
      const int Width = va_arg(Marker, int);
      if (Width < 0) {
        D.LeftJustify = true;
        D.Width = static_cast<UINTN>(-static_cast<INT64>(Width));
      } else {
        D.Width = static_cast<UINTN>(Width);
      }
      ++Index;
    } else {
      D.Width = ReadCount(Format, Index);
    }
    if (Format[Index] == '.') {
      ++Index;
      D.HasPrecision = true;
      if (Format[Index] == '*') {
        const int Precision = va_arg(Marker, int);
        // A negative precision counts as none.
        D.HasPrecision = Precision >= 0;
        D.Precision = Precision >= 0 ? static_cast<UINTN>(Precision) : 0;
        ++Index;
      } else {
        D.Precision = ReadCount(Format, Index);
      }
    }
    while (Format[Index] == 'l' || Format[Index] == 'L') {
      D.Wide = true;
      ++Index;
    }

    const Fmt Conversion = Format[Index];
    switch (Conversion) {
      case '%':
        S.Put('%');
        break;
      case 'c': {
        const UINT32 Char = static_cast<UINT16>(va_arg(Marker, int));
        PadBefore(S, D, 1);
        S.Put(Char);
        PadAfter(S, D, 1);
        break;
      }
      case 's':
        PutText(S, D, va_arg(Marker, const CHAR16*));
        break;
      case 'a':
        PutText(S, D, va_arg(Marker, const CHAR8*));
        break;
      case 'g':
        PutGuid(S, D, va_arg(Marker, const VOID*));
        break;
      case 'd':
      case 'i': {
        const INT64 Value = D.Wide ? va_arg(Marker, INT64) : static_cast<INT64>(va_arg(Marker, int));
        const bool Negative = Value < 0;
        const UINT64 Magnitude = Negative ? 0 - static_cast<UINT64>(Value) : static_cast<UINT64>(Value);
        PutNumber(S, D, Magnitude, Negative, true, 10, false);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        const UINT64 Value = D.Wide ? va_arg(Marker, UINT64) : static_cast<UINT64>(va_arg(Marker, unsigned int));
        PutNumber(S, D, Value, false, false, Conversion == 'u' ? 10 : 16, Conversion == 'X');
        break;
      }
      case 'p': {
        const UINT64 Value = reinterpret_cast<UINTN>(va_arg(Marker, const VOID*));
        PadBefore(S, D, 16);
        PutHexDigits(S, Value, 16);
        PadAfter(S, D, 16);
        break;
      }
      default: {
        // Unknown or cut-off directive: copy it as written so the fault shows.
        const UINTN End = Conversion == 0 ? Index : Index + 1;
        for (UINTN I = Start; I < End; ++I) {
          S.Put(static_cast<UINT32>(sizeof(Fmt) == 1 ? static_cast<UINT8>(Format[I]) : static_cast<UINT16>(Format[I])));
        }
        Index = End;
        continue;
      }
    }
    ++Index;
  }
  return S.Finish();
}

}  // namespace

UINTN UnicodeVSPrint(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, va_list Marker) {
  return FormatText(Buffer, BufferSize, Format, Marker);
}

UINTN UnicodeSPrint(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, ...) {
  va_list Marker;
  va_start(Marker, Format);
  const UINTN Count = FormatText(Buffer, BufferSize, Format, Marker);
  va_end(Marker);
  return Count;
}

UINTN AsciiVSPrint(CHAR8* Buffer, UINTN BufferSize, const CHAR8* Format, va_list Marker) {
  return FormatText(Buffer, BufferSize, Format, Marker);
}

UINTN AsciiSPrint(CHAR8* Buffer, UINTN BufferSize, const CHAR8* Format, ...) {
  va_list Marker;
  va_start(Marker, Format);
  const UINTN Count = FormatText(Buffer, BufferSize, Format, Marker);
  va_end(Marker);
  return Count;
}
