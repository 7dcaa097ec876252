// Enumeration of the buffer varstores of all form sets in the HII database.
#include "actions/VarstoreEnumeration.h"

#include "core/ServiceContext.h"
#include "core/SetupVariables.h"
#include "efi/BaseLib.h"
#include "forms/PackageLists.h"

namespace {

// Bytes "FBFS" in memory order.
constexpr UINT64 FORM_SET_WORK_SIGNATURE = 0x53464246;

constexpr UINTN PACKAGE_LIST_HEADER_SIZE = 20;
constexpr UINTN PACKAGE_HEADER_SIZE = 4;
constexpr UINTN OPCODE_HEADER_SIZE = 2;
constexpr UINT8 OPCODE_LENGTH_MASK = 0x7F;
constexpr UINT8 PACKAGE_TYPE_END = 0xDF;
// EFI_IFR_VARSTORE: GUID at 2, id at 18, size at 20, name from 22.
constexpr UINTN VARSTORE_GUID_OFFSET = 2;
constexpr UINTN VARSTORE_SIZE_OFFSET = 20;
constexpr UINTN VARSTORE_NAME_OFFSET = 22;

// What one package list contributes while it is examined.
struct FormSetWork {
  UINT64 Signature;
  EFI_HII_HANDLE HiiHandle;
  UINT8* Ifr;  // from the form-set opcode to the end of its package
  UINTN IfrSize;
};

UINT32 ReadUint32(const UINT8* Bytes) {
  return static_cast<UINT32>(Bytes[0]) | static_cast<UINT32>(Bytes[1]) << 8 | static_cast<UINT32>(Bytes[2]) << 16 |
         static_cast<UINT32>(Bytes[3]) << 24;
}

UINT16 ReadUint16(const UINT8* Bytes) { return static_cast<UINT16>(Bytes[0] | Bytes[1] << 8); }

VOID InitializeList(VarstoreLink* Head) {
  Head->Forward = Head;
  Head->Back = Head;
}

VOID AppendToList(VarstoreLink* Head, VarstoreLink* Link) {
  Link->Back = Head->Back;
  Link->Forward = Head;
  Head->Back->Forward = Link;
  Head->Back = Link;
}

VOID Unlink(VarstoreLink* Link) {
  Link->Back->Forward = Link->Forward;
  Link->Forward->Back = Link->Back;
  Link->Forward = Link;
  Link->Back = Link;
}

// Exports the package list of one handle into new pool memory.
EFI_STATUS ExportPackageList(EFI_HII_HANDLE HiiHandle, UINT8** Export, UINTN* ExportSize) {
  *Export = nullptr;
  *ExportSize = 0;
  EFI_HII_DATABASE_PROTOCOL* Database = gSetup.HiiDatabase;
  if (Database == nullptr || Database->ExportPackageLists == nullptr) return EFI_NOT_READY;
  UINTN Size = 0;
  EFI_STATUS Status = Database->ExportPackageLists(Database, HiiHandle, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  if (Size == 0) return EFI_NOT_FOUND;
  UINT8* Buffer = static_cast<UINT8*>(BaseAllocateZeroPool(Size));
  if (Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  UINTN Filled = Size;
  Status = Database->ExportPackageLists(Database, HiiHandle, &Filled,
                                        reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(Buffer));
  if (EFI_ERROR(Status)) {
    FreePoolAndClear(&Buffer);
    return Status;
  }
  *Export = Buffer;
  *ExportSize = Filled < Size ? Filled : Size;
  return EFI_SUCCESS;
}

// The offset of the first form-set opcode inside the package at
// [Start, End) of Export, or 0 when there is none or an opcode is
// malformed before one is found (*Malformed then TRUE).
UINTN FindFormSetOpcode(const UINT8* Export, UINTN Start, UINTN End, BOOLEAN* Malformed) {
  UINTN Offset = Start + PACKAGE_HEADER_SIZE;
  while (Offset + OPCODE_HEADER_SIZE <= End) {
    const UINTN Length = Export[Offset + 1] & OPCODE_LENGTH_MASK;
    if (Length < OPCODE_HEADER_SIZE || Offset + Length > End) {
      *Malformed = TRUE;
      return 0;
    }
    if (Export[Offset] == EFI_IFR_FORM_SET_OP) return Offset;
    Offset += Length;
  }
  return 0;
}

// Copies the form set's IFR out of the package list of Work->HiiHandle.
EFI_STATUS ExtractFormSetIfr(FormSetWork* Work) {
  UINT8* Export = nullptr;
  UINTN ExportSize = 0;
  EFI_STATUS Status = ExportPackageList(Work->HiiHandle, &Export, &ExportSize);
  if (EFI_ERROR(Status)) return Status;

  Status = EFI_NOT_FOUND;
  if (ExportSize > PACKAGE_LIST_HEADER_SIZE) {
    // Only inside both the list's own length and the exported bytes.
    UINTN ListEnd = ReadUint32(Export + sizeof(EFI_GUID));
    if (ListEnd > ExportSize) ListEnd = ExportSize;
    UINTN Offset = PACKAGE_LIST_HEADER_SIZE;
    while (Offset + PACKAGE_HEADER_SIZE <= ListEnd) {
      const UINT32 Header = ReadUint32(Export + Offset);
      const UINTN Length = Header & 0x00FFFFFF;
      const UINT8 Type = static_cast<UINT8>(Header >> 24);
      if (Length < PACKAGE_HEADER_SIZE || Offset + Length > ListEnd || Type == PACKAGE_TYPE_END) break;
      if (Type == EFI_HII_PACKAGE_FORMS) {
        BOOLEAN Malformed = FALSE;
        const UINTN FormSet = FindFormSetOpcode(Export, Offset, Offset + Length, &Malformed);
        if (Malformed) break;
        if (FormSet != 0) {
          const UINTN Size = Offset + Length - FormSet;
          Work->Ifr = static_cast<UINT8*>(BaseAllocatePool(Size));
          if (Work->Ifr == nullptr) {
            Status = EFI_OUT_OF_RESOURCES;
          } else {
            CopyMem(Work->Ifr, Export + FormSet, Size);
            Work->IfrSize = Size;
            Status = EFI_SUCCESS;
          }
          break;
        }
      }
      Offset += Length;
    }
  }
  FreePoolAndClear(&Export);
  return Status;
}

BOOLEAN Listed(VarstoreLink* Head, const EFI_GUID* Guid, const CHAR16* Name) {
  for (VarstoreLink* Link = Head->Forward; Link != Head; Link = Link->Forward) {
    const VarstoreInfo* Entry = VarstoreOfLink(Link);
    if (StrCmp(Entry->Name, Name) == 0 && CompareMem(&Entry->Guid, Guid, sizeof(EFI_GUID)) == 0) return TRUE;
  }
  return FALSE;
}

// Adds the VARSTORE opcode at Op (Length bytes, the name terminated inside)
// unless the list holds its name and GUID already.
VOID AddVarstore(VarstoreLink* Head, const UINT8* Op, UINTN NameLength) {
  CHAR16* Name = static_cast<CHAR16*>(BaseAllocatePool((NameLength + 1) * sizeof(CHAR16)));
  if (Name == nullptr) return;
  for (UINTN I = 0; I < NameLength; ++I) Name[I] = static_cast<CHAR16>(Op[VARSTORE_NAME_OFFSET + I]);
  Name[NameLength] = 0;
  EFI_GUID Guid;
  CopyMem(&Guid, Op + VARSTORE_GUID_OFFSET, sizeof(Guid));
  if (Listed(Head, &Guid, Name)) {
    FreePoolAndClear(&Name);
    return;
  }
  VarstoreInfo* Entry = static_cast<VarstoreInfo*>(BaseAllocateZeroPool(sizeof(VarstoreInfo)));
  if (Entry == nullptr) {
    FreePoolAndClear(&Name);
    return;
  }
  Entry->Signature = VARSTORE_INFO_SIGNATURE;
  CopyGuid(&Entry->Guid, &Guid);
  Entry->Name = Name;
  Entry->Size = ReadUint16(Op + VARSTORE_SIZE_OFFSET);
  AppendToList(Head, &Entry->Link);
}

// Lists the varstores of one form set's IFR, in IFR order.
VOID CollectVarstores(VarstoreLink* Head, const FormSetWork* Work) {
  UINTN Offset = 0;
  while (Offset + OPCODE_HEADER_SIZE <= Work->IfrSize) {
    const UINT8* Op = Work->Ifr + Offset;
    const UINTN Length = Op[1] & OPCODE_LENGTH_MASK;
    if (Length < OPCODE_HEADER_SIZE || Offset + Length > Work->IfrSize) return;
    if (Op[0] == EFI_IFR_VARSTORE_OP) {
      // The name must end inside the opcode.
      if (Length <= VARSTORE_NAME_OFFSET) return;
      UINTN NameLength = 0;
      while (VARSTORE_NAME_OFFSET + NameLength < Length && Op[VARSTORE_NAME_OFFSET + NameLength] != 0) ++NameLength;
      if (VARSTORE_NAME_OFFSET + NameLength >= Length) return;
      AddVarstore(Head, Op, NameLength);
    }
    Offset += Length;
  }
}

}  // namespace

VarstoreLink* EnumerateFormSetVarstores() {
  VarstoreLink* Head = static_cast<VarstoreLink*>(BaseAllocatePool(sizeof(VarstoreLink)));
  if (Head == nullptr) return nullptr;
  InitializeList(Head);

  EFI_HII_HANDLE* Handles = FindPackageLists(nullptr);
  if (Handles == nullptr) return Head;
  for (UINTN Index = 0; Handles[Index] != nullptr; ++Index) {
    FormSetWork Work;
    ZeroMem(&Work, sizeof(Work));
    Work.Signature = FORM_SET_WORK_SIGNATURE;
    Work.HiiHandle = Handles[Index];
    if (ExtractFormSetIfr(&Work) == EFI_SUCCESS) CollectVarstores(Head, &Work);
    FreePoolAndClear(&Work.Ifr);
  }
  FreePoolAndClear(&Handles);
  return Head;
}

VOID FreeVarstoreList(VarstoreLink** Head) {
  if (Head == nullptr || *Head == nullptr) return;
  VarstoreLink* List = *Head;
  while (List->Forward != List) {
    VarstoreLink* Link = List->Forward;
    Unlink(Link);
    VarstoreInfo* Entry = VarstoreOfLink(Link);
    FreePoolAndClear(&Entry->Name);
    FreePoolAndClear(&Entry);
  }
  FreePoolAndClear(Head);
}
