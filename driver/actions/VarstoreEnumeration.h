// The buffer varstores of every form set in the HII database, the driver's
// own and other drivers' alike: each (name, vendor GUID) once, with the
// size of its first declaration, in order of discovery.
#pragma once

#include "efi/Uefi.h"

// Links of a circular doubly linked list; the list has a separate head.
struct VarstoreLink {
  VarstoreLink* Forward;
  VarstoreLink* Back;
};

// Bytes "VSTG" in memory order, in the low four bytes.
inline constexpr UINT64 VARSTORE_INFO_SIGNATURE = 0x47545356;

struct VarstoreInfo {
  UINT64 Signature;
  VarstoreLink Link;  // in order of discovery
  EFI_GUID Guid;      // the varstore's vendor GUID
  CHAR16* Name;       // owned by the entry
  UINT16 Size;        // declared size in bytes
};

// The entry that holds Link.
inline VarstoreInfo* VarstoreOfLink(VarstoreLink* Link) {
  return reinterpret_cast<VarstoreInfo*>(reinterpret_cast<UINT8*>(Link) - offsetof(VarstoreInfo, Link));
}

// Walks every package list of the HII database: of each, the first forms
// package that holds a form-set opcode, from that opcode to the end of the
// package, and lists each EFI_IFR_VARSTORE there. A package list that
// cannot be exported or holds no form set contributes nothing; the walk
// reads only inside the exported buffer, and a malformed length (a
// zero-length opcode, a length past the package or the list, a truncated
// VARSTORE) ends the walk of that package list. Returns the list head (an
// empty list when the database has no package list), or NULL when the
// head itself cannot be allocated. An entry that cannot be allocated is
// left out.
VarstoreLink* EnumerateFormSetVarstores();

// Unlinks and releases every entry with its name, then the head, and
// clears *Head.
VOID FreeVarstoreList(VarstoreLink** Head);
