// Bounded UTF-16 and ASCII text helpers.
//
// Every scan stops after MAX_STRING_LENGTH code units: a text without a
// terminator in that range counts as exactly MAX_STRING_LENGTH units, and
// no unit beyond the bound is read. A NULL text counts as the empty text.
#include "efi/BaseLib.h"

namespace {

template <typename Char>
UINTN BoundedLength(const Char* String) {
  if (String == nullptr) return 0;
  UINTN Length = 0;
  while (Length < MAX_STRING_LENGTH && String[Length] != 0) ++Length;
  return Length;
}

// Compares at most Limit units (and never more than the bound); a NULL text
// compares like the empty text.
template <typename Char, typename Unit>
INTN BoundedCompare(const Char* A, const Char* B, UINTN Limit) {
  static const Char Empty[1] = {0};
  if (A == nullptr) A = Empty;
  if (B == nullptr) B = Empty;
  if (Limit > MAX_STRING_LENGTH) Limit = MAX_STRING_LENGTH;
  for (UINTN I = 0; I < Limit; ++I) {
    const Unit X = static_cast<Unit>(A[I]);
    const Unit Y = static_cast<Unit>(B[I]);
    if (X != Y) return static_cast<INTN>(X) - static_cast<INTN>(Y);
    if (X == 0) return 0;
  }
  return 0;
}

template <typename Char>
EFI_STATUS BoundedCopy(Char* Destination, UINTN DestMax, const Char* Source) {
  if (Destination == nullptr || Source == nullptr || DestMax == 0) return EFI_INVALID_PARAMETER;
  const UINTN Length = BoundedLength(Source);
  if (Length >= DestMax) return EFI_BUFFER_TOO_SMALL;
  // Overlapping ranges would corrupt the source while it is copied.
  const UINTN D = reinterpret_cast<UINTN>(Destination);
  const UINTN S = reinterpret_cast<UINTN>(Source);
  const UINTN Bytes = (Length + 1) * sizeof(Char);
  if (D < S + Bytes && S < D + Bytes) return EFI_ACCESS_DENIED;
  for (UINTN I = 0; I < Length; ++I) Destination[I] = Source[I];
  Destination[Length] = 0;
  return EFI_SUCCESS;
}

}  // namespace

UINTN StrLen(const CHAR16* String) { return BoundedLength(String); }

UINTN StrSize(const CHAR16* String) { return (BoundedLength(String) + 1) * sizeof(CHAR16); }

INTN StrCmp(const CHAR16* A, const CHAR16* B) { return BoundedCompare<CHAR16, UINT16>(A, B, MAX_STRING_LENGTH); }

INTN StrnCmp(const CHAR16* A, const CHAR16* B, UINTN Length) { return BoundedCompare<CHAR16, UINT16>(A, B, Length); }

const CHAR16* StrStr(const CHAR16* String, const CHAR16* Search) {
  if (String == nullptr || Search == nullptr) return nullptr;
  const UINTN SearchLength = BoundedLength(Search);
  if (SearchLength == 0) return String;
  // One pass over String, without measuring it first; within the bound, as
  // every reader of a text here. The inner comparison stops at String's
  // NUL, which no unit of Search matches.
  for (UINTN Start = 0; Start + SearchLength <= MAX_STRING_LENGTH && String[Start] != 0; ++Start) {
    if (String[Start] != Search[0]) continue;
    UINTN I = 1;
    while (I < SearchLength && String[Start + I] == Search[I]) ++I;
    if (I == SearchLength) return String + Start;
  }
  return nullptr;
}

EFI_STATUS StrCpyS(CHAR16* Destination, UINTN DestMax, const CHAR16* Source) {
  return BoundedCopy(Destination, DestMax, Source);
}

UINTN AsciiStrLen(const CHAR8* String) { return BoundedLength(String); }

UINTN AsciiStrSize(const CHAR8* String) { return BoundedLength(String) + 1; }

INTN AsciiStrCmp(const CHAR8* A, const CHAR8* B) { return BoundedCompare<CHAR8, UINT8>(A, B, MAX_STRING_LENGTH); }

INTN AsciiStrnCmp(const CHAR8* A, const CHAR8* B, UINTN Length) { return BoundedCompare<CHAR8, UINT8>(A, B, Length); }

EFI_STATUS AsciiStrCpyS(CHAR8* Destination, UINTN DestMax, const CHAR8* Source) {
  return BoundedCopy(Destination, DestMax, Source);
}
