// Safe reading of the SMBIOS records that the firmware hands over.
//
// The records come from EFI_SMBIOS_PROTOCOL.GetNext. The reader never
// trusts a record's own lengths further than the table it lies in:
// - The end of the table is that of the SMBIOS structure table which the
//   firmware publishes in the configuration table (SMBIOS 3.x entry point
//   first, then the 2.x one). A record outside a published table (real
//   firmware may hand out private copies) is bounded by
//   SMBIOS_RECORD_READ_LIMIT bytes from its start, the largest structure
//   table a 2.x entry point can describe.
// - A field is present only when it lies inside the record's formatted
//   length (its Length byte) and inside the table; a field past either
//   counts as absent.
// - A string number past the record's string set, a string that is empty,
//   and a string whose terminator is not inside the table give no text.
// - A record whose header, formatted part or string set runs past the end
//   of the table, or whose Length byte is below the 4 bytes of the header,
//   is read only up to that end and the walk stops after it.
#pragma once

#include "efi/Uefi.h"

inline constexpr UINTN SMBIOS_RECORD_READ_LIMIT = 0xFFFF;
inline constexpr EFI_SMBIOS_HANDLE SMBIOS_WALK_START = SMBIOS_HANDLE_PI_RESERVED;

struct SmbiosRecord {
  const UINT8* Start;         // the record header
  UINT8 Type;
  UINT16 Handle;
  UINTN FieldLength;          // bytes of the formatted area that may be read
  const UINT8* Strings;       // start of the string set (NULL: no string can be read)
  const UINT8* End;           // nothing at or past this address is read
  BOOLEAN Complete;           // formatted part and string set lie inside the table
};

// One pass over the table with GetNext from handle 0xFFFE, no type filter.
struct SmbiosWalk {
  EFI_SMBIOS_PROTOCOL* Smbios;
  EFI_SMBIOS_HANDLE Handle;
  UINTN TableStart;  // the published structure tables (0 when absent)
  UINTN TableEnd;
  UINTN Table2Start;
  UINTN Table2End;
  UINTN Records;  // handed out so far
  BOOLEAN Stopped;
};

// The most records a walk hands out: one per handle the SMBIOS protocol
// can give (0 to 0xFFFD). A protocol that keeps answering past that is
// going round in circles.
inline constexpr UINTN SMBIOS_WALK_MAX_RECORDS = 0xFFFE;

// Starts a walk; finds the published tables in the system table.
VOID SmbiosWalkBegin(SmbiosWalk* Walk, EFI_SMBIOS_PROTOCOL* Smbios);
// The next record, or FALSE when GetNext reports an error or the walk
// stopped after a record that ran past the end of its table.
BOOLEAN SmbiosWalkNext(SmbiosWalk* Walk, SmbiosRecord* Record);

// Field reads: TRUE with the value when the field is present.
BOOLEAN SmbiosByte(const SmbiosRecord* Record, UINTN Offset, UINT8* Value);
BOOLEAN SmbiosWord(const SmbiosRecord* Record, UINTN Offset, UINT16* Value);
BOOLEAN SmbiosDword(const SmbiosRecord* Record, UINTN Offset, UINT32* Value);
BOOLEAN SmbiosQword(const SmbiosRecord* Record, UINTN Offset, UINT64* Value);
// The Size bytes at Offset, or NULL when any of them is absent.
const UINT8* SmbiosBytes(const SmbiosRecord* Record, UINTN Offset, UINTN Size);

// A new UTF-16 copy of string Number (counted from 1) of the record's
// string set, ASCII widened one to one; Number 0 gives a new empty text.
// NULL for a number past the set, an empty string, a string not
// terminated inside the table, or a short pool. The caller frees it.
CHAR16* GetSmbiosString(const SmbiosRecord* Record, UINT8 Number);
// GetSmbiosString of the string number stored in the byte at Offset; NULL
// when that byte is absent.
CHAR16* GetSmbiosStringField(const SmbiosRecord* Record, UINTN Offset);
