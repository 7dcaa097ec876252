// Safe reading of SMBIOS records (see SmbiosReader.h for the rules).
#include "sysinfo/SmbiosReader.h"

#include "core/ServiceContext.h"
#include "efi/BaseLib.h"

namespace {

// Entry-point layouts: SMBIOS 3.x (anchor "_SM3_") and 2.x ("_SM_", with
// the intermediate anchor "_DMI_" at 0x10).
constexpr UINTN SMBIOS3_ENTRY_LENGTH = 0x06;
constexpr UINTN SMBIOS3_TABLE_MAX_SIZE = 0x0C;
constexpr UINTN SMBIOS3_TABLE_ADDRESS = 0x10;
constexpr UINTN SMBIOS3_ENTRY_MIN_SIZE = 0x18;
constexpr UINTN SMBIOS2_ENTRY_LENGTH = 0x05;
constexpr UINTN SMBIOS2_INTERMEDIATE_ANCHOR = 0x10;
constexpr UINTN SMBIOS2_TABLE_LENGTH = 0x16;
constexpr UINTN SMBIOS2_TABLE_ADDRESS = 0x18;
constexpr UINTN SMBIOS2_ENTRY_MIN_SIZE = 0x1F;
constexpr UINTN SMBIOS_HEADER_SIZE = sizeof(EFI_SMBIOS_TABLE_HEADER);

UINT16 Read16(const UINT8* P) { return static_cast<UINT16>(P[0] | (P[1] << 8)); }
UINT32 Read32(const UINT8* P) { return static_cast<UINT32>(Read16(P)) | (static_cast<UINT32>(Read16(P + 2)) << 16); }
UINT64 Read64(const UINT8* P) { return static_cast<UINT64>(Read32(P)) | (static_cast<UINT64>(Read32(P + 4)) << 32); }

VOID* FindConfigurationTable(const EFI_GUID* Guid) {
  const EFI_SYSTEM_TABLE* SystemTable = gSetup.SystemTable;
  if (SystemTable == nullptr || SystemTable->ConfigurationTable == nullptr) return nullptr;
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; ++Index) {
    if (CompareGuid(&SystemTable->ConfigurationTable[Index].VendorGuid, Guid)) {
      return SystemTable->ConfigurationTable[Index].VendorTable;
    }
  }
  return nullptr;
}

// The structure table of the 3.x entry point: [*Start, *End), or both 0.
VOID FindTable3(UINTN* Start, UINTN* End) {
  *Start = 0;
  *End = 0;
  const UINT8* Entry = static_cast<const UINT8*>(FindConfigurationTable(&gEfiSmbios3TableGuid));
  if (Entry == nullptr || CompareMem(Entry, "_SM3_", 5) != 0) return;
  if (Entry[SMBIOS3_ENTRY_LENGTH] < SMBIOS3_ENTRY_MIN_SIZE) return;
  const UINT64 Address = Read64(Entry + SMBIOS3_TABLE_ADDRESS);
  const UINT32 Size = Read32(Entry + SMBIOS3_TABLE_MAX_SIZE);
  if (Address == 0 || Size == 0 || Address + Size < Address) return;
  *Start = static_cast<UINTN>(Address);
  *End = static_cast<UINTN>(Address + Size);
}

// The structure table of the 2.x entry point: [*Start, *End), or both 0.
VOID FindTable2(UINTN* Start, UINTN* End) {
  *Start = 0;
  *End = 0;
  const UINT8* Entry = static_cast<const UINT8*>(FindConfigurationTable(&gEfiSmbiosTableGuid));
  if (Entry == nullptr || CompareMem(Entry, "_SM_", 4) != 0) return;
  if (Entry[SMBIOS2_ENTRY_LENGTH] < SMBIOS2_ENTRY_MIN_SIZE) return;
  if (CompareMem(Entry + SMBIOS2_INTERMEDIATE_ANCHOR, "_DMI_", 5) != 0) return;
  const UINT32 Address = Read32(Entry + SMBIOS2_TABLE_ADDRESS);
  const UINT16 Size = Read16(Entry + SMBIOS2_TABLE_LENGTH);
  if (Address == 0 || Size == 0) return;
  *Start = Address;
  *End = static_cast<UINTN>(Address) + Size;
}

// The address past which nothing of the record at Start is read.
UINTN BoundOf(const SmbiosWalk* Walk, UINTN Start) {
  if (Walk->TableStart != 0 && Start >= Walk->TableStart && Start < Walk->TableEnd) return Walk->TableEnd;
  if (Walk->Table2Start != 0 && Start >= Walk->Table2Start && Start < Walk->Table2End) return Walk->Table2End;
  return Start + SMBIOS_RECORD_READ_LIMIT;
}

}  // namespace

VOID SmbiosWalkBegin(SmbiosWalk* Walk, EFI_SMBIOS_PROTOCOL* Smbios) {
  ZeroMem(Walk, sizeof(*Walk));
  Walk->Smbios = Smbios;
  Walk->Handle = SMBIOS_WALK_START;
  FindTable3(&Walk->TableStart, &Walk->TableEnd);
  FindTable2(&Walk->Table2Start, &Walk->Table2End);
}

BOOLEAN SmbiosWalkNext(SmbiosWalk* Walk, SmbiosRecord* Record) {
  if (Walk->Stopped || Walk->Smbios == nullptr || Walk->Smbios->GetNext == nullptr) return FALSE;
  EFI_SMBIOS_TABLE_HEADER* Header = nullptr;
  if (Walk->Records >= SMBIOS_WALK_MAX_RECORDS ||
      EFI_ERROR(Walk->Smbios->GetNext(Walk->Smbios, &Walk->Handle, nullptr, &Header, nullptr)) || Header == nullptr) {
    Walk->Stopped = TRUE;
    return FALSE;
  }
  ++Walk->Records;
  // A record that carries the reserved handle is the last one: asking for
  // the record after it would start the walk over from the first record.
  if (Walk->Handle == SMBIOS_WALK_START) Walk->Stopped = TRUE;
  const UINTN Start = reinterpret_cast<UINTN>(Header);
  const UINTN End = BoundOf(Walk, Start);
  if (End - Start < SMBIOS_HEADER_SIZE) {
    // Not even the header lies inside the table.
    Walk->Stopped = TRUE;
    return FALSE;
  }

  ZeroMem(Record, sizeof(*Record));
  const UINT8* Bytes = reinterpret_cast<const UINT8*>(Header);
  Record->Start = Bytes;
  Record->Type = Bytes[0];
  Record->Handle = Read16(Bytes + 2);
  Record->End = Bytes + (End - Start);
  const UINTN Length = Bytes[1];

  if (Length < SMBIOS_HEADER_SIZE) {
    // The Length byte does not even cover the header: no field, no string.
    Record->FieldLength = 0;
    Walk->Stopped = TRUE;
    return TRUE;
  }
  if (Length > End - Start) {
    // The formatted part runs past the table: what lies inside is read.
    Record->FieldLength = End - Start;
    Walk->Stopped = TRUE;
    return TRUE;
  }
  Record->FieldLength = Length;
  Record->Strings = Bytes + Length;

  // The set ends at the first two consecutive NUL bytes.
  const UINT8* P = Record->Strings;
  while (P + 1 < Record->End && (P[0] != 0 || P[1] != 0)) ++P;
  if (P + 1 < Record->End) {
    Record->Complete = TRUE;
  } else {
    Walk->Stopped = TRUE;
  }
  return TRUE;
}

const UINT8* SmbiosBytes(const SmbiosRecord* Record, UINTN Offset, UINTN Size) {
  if (Record == nullptr || Record->Start == nullptr) return nullptr;
  if (Offset > Record->FieldLength || Size > Record->FieldLength - Offset) return nullptr;
  return Record->Start + Offset;
}

BOOLEAN SmbiosByte(const SmbiosRecord* Record, UINTN Offset, UINT8* Value) {
  const UINT8* P = SmbiosBytes(Record, Offset, 1);
  if (P == nullptr) return FALSE;
  *Value = P[0];
  return TRUE;
}

BOOLEAN SmbiosWord(const SmbiosRecord* Record, UINTN Offset, UINT16* Value) {
  const UINT8* P = SmbiosBytes(Record, Offset, 2);
  if (P == nullptr) return FALSE;
  *Value = Read16(P);
  return TRUE;
}

BOOLEAN SmbiosDword(const SmbiosRecord* Record, UINTN Offset, UINT32* Value) {
  const UINT8* P = SmbiosBytes(Record, Offset, 4);
  if (P == nullptr) return FALSE;
  *Value = Read32(P);
  return TRUE;
}

BOOLEAN SmbiosQword(const SmbiosRecord* Record, UINTN Offset, UINT64* Value) {
  const UINT8* P = SmbiosBytes(Record, Offset, 8);
  if (P == nullptr) return FALSE;
  *Value = Read64(P);
  return TRUE;
}

CHAR16* GetSmbiosString(const SmbiosRecord* Record, UINT8 Number) {
  if (Record == nullptr) return nullptr;
  if (Number == 0) {
    CHAR16* Empty = static_cast<CHAR16*>(BaseAllocatePool(sizeof(CHAR16)));
    if (Empty != nullptr) Empty[0] = 0;
    return Empty;
  }
  if (Record->Strings == nullptr) return nullptr;
  const UINT8* P = Record->Strings;
  for (UINTN Index = 1;; ++Index) {
    // An empty string here is the end of the set.
    if (P >= Record->End || *P == 0) return nullptr;
    const UINT8* Q = P;
    while (Q < Record->End && *Q != 0) ++Q;
    if (Q >= Record->End) return nullptr;  // not terminated inside the table
    if (Index == Number) {
      const UINTN Length = static_cast<UINTN>(Q - P);
      CHAR16* Text = static_cast<CHAR16*>(BaseAllocatePool((Length + 1) * sizeof(CHAR16)));
      if (Text == nullptr) return nullptr;
      for (UINTN I = 0; I < Length; ++I) Text[I] = P[I];
      Text[Length] = 0;
      return Text;
    }
    P = Q + 1;
  }
}

CHAR16* GetSmbiosStringField(const SmbiosRecord* Record, UINTN Offset) {
  UINT8 Number = 0;
  if (!SmbiosByte(Record, Offset, &Number)) return nullptr;
  return GetSmbiosString(Record, Number);
}
