// Decoding of the configuration-string header.
//
// The header is read at fixed code-unit positions; the keywords themselves
// are never compared:
//
//   0-4    "GUID="        skipped unread
//   5-36   32 hex digits  the 16 bytes of the EFI_GUID in memory order
//   37     '&'            required
//   38-42  "NAME="        skipped unread
//   43...  hex digits     four per name character, up to the next '&'
//
// The string is decoded in place: NUL code units are written at the ends
// of the GUID and NAME fields while they are decoded and the original
// characters are put back before any return.
#include "config/ConfigCodec.h"

#include "efi/BaseLib.h"

namespace {

constexpr UINTN GUID_DIGITS_START = 5;
constexpr UINTN GUID_END = 37;  // the '&' behind the GUID digits
constexpr UINTN NAME_DIGITS_START = 43;
constexpr UINTN DIGITS_PER_NAME_CHARACTER = 4;

// The value of every ASCII code unit as a hex digit, -1 for a non-digit
// (one lookup per digit: a response carries two per stored byte).
struct HexDigitTable {
  INT8 Value[128];
};
constexpr HexDigitTable MakeHexDigitTable() {
  HexDigitTable Table{};
  for (UINTN Unit = 0; Unit < 128; ++Unit) Table.Value[Unit] = -1;
  for (UINTN Digit = 0; Digit < 10; ++Digit) Table.Value[u'0' + Digit] = static_cast<INT8>(Digit);
  for (UINTN Digit = 0; Digit < 6; ++Digit) {
    Table.Value[u'A' + Digit] = static_cast<INT8>(10 + Digit);
    Table.Value[u'a' + Digit] = static_cast<INT8>(10 + Digit);
  }
  return Table;
}
constexpr HexDigitTable HEX_DIGITS = MakeHexDigitTable();
static_assert(HEX_DIGITS.Value[u'f'] == 15 && HEX_DIGITS.Value[u'G'] == -1 && HEX_DIGITS.Value[u'9'] == 9);

// The value of a hex digit, or -1 for any other code unit.
INTN HexDigitValue(CHAR16 Unit) { return Unit < 128 ? HEX_DIGITS.Value[Unit] : -1; }

}  // namespace

EFI_STATUS HexToBytes(UINT8* Buffer, UINTN* Length, const CHAR16* Hex, UINTN* DigitsUsed) {
  if (Length == nullptr || Hex == nullptr) return EFI_INVALID_PARAMETER;

  UINTN Digits = 0;
  while (Digits < MAX_STRING_LENGTH && HexDigitValue(Hex[Digits]) >= 0) ++Digits;
  const UINTN Needed = (Digits + 1) / 2;

  if (Needed > *Length) {
    *Length = Needed;
    if (DigitsUsed != nullptr) *DigitsUsed = Digits;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Needed > 0 && Buffer == nullptr) return EFI_INVALID_PARAMETER;

  for (UINTN Index = 0; Index < Digits; ++Index) {
    const UINT8 Nibble = static_cast<UINT8>(HexDigitValue(Hex[Index]));
    if (Index % 2 == 0) {
      Buffer[Index / 2] = static_cast<UINT8>(Nibble << 4);
    } else {
      Buffer[Index / 2] = static_cast<UINT8>(Buffer[Index / 2] | Nibble);
    }
  }
  *Length = Needed;
  if (DigitsUsed != nullptr) *DigitsUsed = Digits;
  return EFI_SUCCESS;
}

EFI_STATUS HexToName(CHAR16* Name, UINTN* Size, CHAR16* Hex) {
  if (Size == nullptr || Hex == nullptr) return EFI_INVALID_PARAMETER;

  // One to three digits behind the last whole group are ignored.
  const UINTN Characters = StrLen(Hex) / DIGITS_PER_NAME_CHARACTER;
  const UINTN Needed = (Characters + 1) * sizeof(CHAR16);
  const UINTN Capacity = *Size;
  *Size = Needed;
  if (Capacity < Needed) return EFI_BUFFER_TOO_SMALL;
  if (Name == nullptr) return EFI_INVALID_PARAMETER;

  // Each group of four digits is decoded alone: the digits are the
  // character's code, most significant first, and a group cut short by a
  // non-digit leaves its missing digits 0 (as decoding the group with
  // HexToBytes would; a group of at most four digits always fits the two
  // bytes of a character, so no group fails).
  for (UINTN Decoded = 0; Decoded < Characters; ++Decoded) {
    const CHAR16* Group = Hex + Decoded * DIGITS_PER_NAME_CHARACTER;
    UINT16 Code = 0;
    for (UINTN Digit = 0; Digit < DIGITS_PER_NAME_CHARACTER; ++Digit) {
      const INTN Value = HexDigitValue(Group[Digit]);
      if (Value < 0) break;
      Code = static_cast<UINT16>(Code | (Value << (4 * (DIGITS_PER_NAME_CHARACTER - 1 - Digit))));
    }
    Name[Decoded] = Code;
  }
  Name[Characters] = 0;
  return EFI_SUCCESS;
}

BOOLEAN ContainsOffsetElement(const CHAR16* Request) { return StrStr(Request, u"OFFSET") != nullptr ? TRUE : FALSE; }

EFI_STATUS ParseConfigHeader(CHAR16* Config, EFI_GUID* Guid, CHAR16** Name) {
  if (Guid == nullptr || Name == nullptr) return EFI_INVALID_PARAMETER;

  // "Longer than 43 code units" without measuring the whole string: a
  // response carries its VALUE digits behind the header, and only the
  // header is read here.
  UINTN Known = 0;
  while (Known <= NAME_DIGITS_START && Config[Known] != 0) ++Known;
  if (Known <= NAME_DIGITS_START || Config[GUID_END] != u'&') {
    *Name = nullptr;
    return EFI_INVALID_PARAMETER;
  }

  // GUID: the digits between position 5 and the '&' at 37. Bytes behind
  // a non-digit keep what the caller's GUID held.
  Config[GUID_END] = 0;
  UINTN GuidBytes = sizeof(EFI_GUID);
  EFI_STATUS Status = HexToBytes(reinterpret_cast<UINT8*>(Guid), &GuidBytes, Config + GUID_DIGITS_START, nullptr);
  Config[GUID_END] = u'&';
  if (EFI_ERROR(Status)) {
    *Name = nullptr;
    return EFI_INVALID_PARAMETER;
  }

  // NAME: the digits from position 43 up to the next '&', which must exist.
  UINTN NameEnd = NAME_DIGITS_START;
  while (NameEnd < MAX_STRING_LENGTH && Config[NameEnd] != 0 && Config[NameEnd] != u'&') ++NameEnd;
  if (NameEnd >= MAX_STRING_LENGTH || Config[NameEnd] != u'&') {
    *Name = nullptr;
    return EFI_INVALID_PARAMETER;
  }

  Config[NameEnd] = 0;
  const UINTN NameDigits = NameEnd - NAME_DIGITS_START;
  UINTN BufferSize = NameDigits * sizeof(CHAR16) + sizeof(CHAR16);
  CHAR16* Buffer = static_cast<CHAR16*>(BaseAllocatePool(BufferSize));
  if (Buffer == nullptr) {
    Config[NameEnd] = u'&';
    *Name = nullptr;
    return EFI_INVALID_PARAMETER;
  }

  Status = HexToName(Buffer, &BufferSize, Config + NAME_DIGITS_START);
  Config[NameEnd] = u'&';
  // The buffer goes to the caller also after a failed decode.
  *Name = Buffer;
  if (EFI_ERROR(Status)) return EFI_INVALID_PARAMETER;
  // A group "0000" decodes to an embedded NUL: the name would be cut short
  // there ("SetupMemFlags" + NUL + "Q" would name SetupMemFlags), so such a
  // header is malformed.
  const UINTN Characters = NameDigits / DIGITS_PER_NAME_CHARACTER;
  for (UINTN Index = 0; Index < Characters; ++Index) {
    if (Buffer[Index] == 0) return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}
