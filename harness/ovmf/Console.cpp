// Console lines and check reporting.
#include "Harness.h"

namespace harness {

// Zero at load; Check::Report adds one to a single counter each time it runs.
Tally gTally = {};

namespace {

struct StatusName {
  EFI_STATUS Status;
  const char* Name;
};

// Searched from the top by Line::Status; a code without an entry here is still printed, as a
// number.
constexpr StatusName kStatusNames[] = {
    {EFI_SUCCESS, "EFI_SUCCESS"},
    {EFI_LOAD_ERROR, "EFI_LOAD_ERROR"},
    {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
    {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
    {EFI_BAD_BUFFER_SIZE, "EFI_BAD_BUFFER_SIZE"},
    {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
    {EFI_NOT_READY, "EFI_NOT_READY"},
    {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
    {EFI_WRITE_PROTECTED, "EFI_WRITE_PROTECTED"},
    {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
    {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
    {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED"},
    {EFI_NOT_STARTED, "EFI_NOT_STARTED"},
    {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
    {EFI_ABORTED, "EFI_ABORTED"},
    {EFI_SECURITY_VIOLATION, "EFI_SECURITY_VIOLATION"},
    {EFI_INVALID_LANGUAGE, "EFI_INVALID_LANGUAGE"},
    {EFI_WARN_BUFFER_TOO_SMALL, "EFI_WARN_BUFFER_TOO_SMALL"},
};

}  // namespace

// Characters past kCapacity are dropped without notice. Buffer_ has one unit more than kCapacity,
// so the terminator still fits when Length_ is 1024, and the buffer is a valid string after each
// call.
VOID Line::Put(CHAR16 C) {
  if (Length_ < kCapacity) Buffer_[Length_++] = C;
  Buffer_[Length_] = 0;
}

Line& Line::Text(const char* Ascii) {
  if (Ascii == nullptr) return Text("<null>");
  // The step through UINT8 keeps a char of 0x80 or above from being sign-extended into 0xFFxx
  // where char is signed.
  for (; *Ascii != 0; ++Ascii) Put(static_cast<CHAR16>(static_cast<UINT8>(*Ascii)));
  return *this;
}

Line& Line::Char(char C) {
  Put(static_cast<CHAR16>(static_cast<UINT8>(C)));
  return *this;
}

Line& Line::Wide(const CHAR16* Text, UINTN MaxUnits) {
  if (Text == nullptr) return this->Text("<null>");
  // MaxUnits counts units read, not written: an escaped unit takes six places in the line.
  for (UINTN I = 0; I < MaxUnits && Text[I] != 0; ++I) {
    CHAR16 C = Text[I];
    if (C >= 0x20 && C < 0x7F && C != u'\\') {
      Put(C);
    } else {
      Put(u'\\');
      Put(u'u');
      static const char kDigits[] = "0123456789ABCDEF";
      for (int Shift = 12; Shift >= 0; Shift -= 4) Put(static_cast<CHAR16>(kDigits[(C >> Shift) & 0xF]));
    }
  }
  return *this;
}

Line& Line::Dec(UINT64 Value) {
  char Digits[24];
  UINTN N = 0;
  // The body runs once even for 0, which prints "0". Digits come out lowest first (305 gives 5, 0,
  // 3) and are then written backwards; the largest UINT64 needs 20 of the 24 places.
  do {
    Digits[N++] = static_cast<char>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  while (N > 0) Char(Digits[--N]);
  return *this;
}

Line& Line::Hex(UINT64 Value, UINTN Digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  Text("0x");
  UINTN Needed = 1;
  for (UINT64 V = Value >> 4; V != 0; V >>= 4) ++Needed;
  // Digits only pads and never cuts: 0x1A with 4 digits prints 0x001A, while 0x123 with 2 prints
  // 0x123.
  if (Digits < Needed) Digits = Needed;
  for (UINTN I = Digits; I > 0; --I) Char(kDigits[(Value >> ((I - 1) * 4)) & 0xF]);
  return *this;
}

Line& Line::Bytes(const UINT8* Data, UINTN Size, UINTN Max) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (Data == nullptr) return Text("<none>");
  for (UINTN I = 0; I < Size && I < Max; ++I) {
    if (I != 0) Char(' ');
    Char(kDigits[Data[I] >> 4]);
    Char(kDigits[Data[I] & 0xF]);
  }
  if (Size > Max) Text(" ...");
  return *this;
}

// Data1 to Data3 are printed as numbers and Data4 byte by byte in memory order, which gives the
// usual 8-4-4-4-12 grouping.
Line& Line::Guid(const EFI_GUID& G) {
  static const char kDigits[] = "0123456789ABCDEF";
  auto HexN = [&](UINT64 V, int Digits) {
    for (int I = Digits - 1; I >= 0; --I) Char(kDigits[(V >> (I * 4)) & 0xF]);
  };
  HexN(G.Data1, 8);
  Char('-');
  HexN(G.Data2, 4);
  Char('-');
  HexN(G.Data3, 4);
  Char('-');
  HexN(G.Data4[0], 2);
  HexN(G.Data4[1], 2);
  Char('-');
  for (int I = 2; I < 8; ++I) HexN(G.Data4[I], 2);
  return *this;
}

Line& Line::Status(EFI_STATUS S) {
  for (const auto& Entry : kStatusNames) {
    if (Entry.Status == S) return Text(Entry.Name);
  }
  return Text("status ").Hex(S);
}

VOID Line::Emit() {
  static const CHAR16 kNewLine[] = u"\r\n";
  // Without a console, as before InitContext has recorded the tables, the line is dropped
  // silently.
  if (gCtx.SystemTable == nullptr || gCtx.SystemTable->ConOut == nullptr) return;
  gCtx.SystemTable->ConOut->OutputString(gCtx.SystemTable->ConOut, Buffer_);
  gCtx.SystemTable->ConOut->OutputString(gCtx.SystemTable->ConOut, kNewLine);
}

VOID Print(const char* Ascii) { Line().Text(Ascii).Emit(); }

// Call it once per check, since each call raises a counter. A check without a verdict still has
// the initial Outcome::Fail, so it counts as failed and the line says why.
VOID Check::Report() {
  Line L;
  L.Text("CHECK ").Text(Name_).Char(' ');
  switch (Outcome_) {
    case Outcome::Pass:
      L.Text("PASS");
      ++gTally.Passed;
      break;
    case Outcome::Skip:
      L.Text("SKIP");
      ++gTally.Skipped;
      break;
    case Outcome::Fail:
      L.Text("FAIL");
      ++gTally.Failed;
      break;
  }
  if (!Decided_) L.Text(" (no verdict reached)");
  // The default limit of 200 units would cut a long detail short.
  if (Detail_.Length() != 0) L.Char(' ').Wide(Detail_.Buffer(), 1024);
  L.Emit();
}

}  // namespace harness
