// Pool access of the check code, texts, variables, device paths,
// configuration headers and package-list lookup.
#include "Harness.h"

namespace harness {

// Supplies the memory, text, variable, device-path and package-list helpers that the checks are
// built on. Allocation goes through gCtx.BootServices and yields nullptr until that is set;
// buffers returned by the other helpers come from here, belong to the caller and go back through
// PoolFree. Firmware data of unknown size is read in two calls, one to learn the size and one to
// fill the buffer. ScanPackageLists combines these helpers to fill gCtx.Lists once per context.
VOID* PoolAllocate(UINTN Size) {
  VOID* Buffer = nullptr;
  if (gCtx.BootServices == nullptr) return nullptr;
  if (EFI_ERROR(gCtx.BootServices->AllocatePool(EfiBootServicesData, Size, &Buffer))) return nullptr;
  return Buffer;
}

VOID* PoolAllocateZero(UINTN Size) {
  VOID* Buffer = PoolAllocate(Size);
  if (Buffer != nullptr) ZeroMem(Buffer, Size);
  return Buffer;
}

// Accepts null, so cleanup paths need no test of their own.
VOID PoolFree(VOID* Buffer) {
  if (Buffer != nullptr && gCtx.BootServices != nullptr) gCtx.BootServices->FreePool(Buffer);
}

// The position is the key: ScanPackageLists stores what it finds for entry K in gCtx.Lists[K], so
// reordering the rows moves the results too. The strings entry has no title.
const KnownList kKnownLists[kPackageListCount] = {
    {"uefi_drivers", "UEFI Drivers", {0x23D6D0FE, 0x1F6F, 0x4260, {0x8A, 0xE2, 0x5E, 0x97, 0xBF, 0x09, 0xB0, 0xC9}}},
    {"advanced", "Advanced", {0x61F90F18, 0x922D, 0x4F5A, {0xBA, 0x21, 0x5D, 0x11, 0xED, 0x8D, 0xD1, 0xD5}}},
    {"security", "Security", {0xD6E5D4DD, 0x1537, 0x4680, {0xB8, 0x04, 0x67, 0x6F, 0xB7, 0xE3, 0x6D, 0xB5}}},
    {"main", "Main", {0x4D2B0B66, 0x3C1E, 0x4115, {0xB8, 0x10, 0x30, 0xEF, 0x86, 0x69, 0xEB, 0x08}}},
    {"strings", nullptr, {0xA0A3FEC9, 0xFE9D, 0x4CE7, {0x8D, 0xB4, 0x9C, 0x54, 0xF3, 0xF1, 0x9E, 0x5A}}},
};

// Counts at most MAX_STRING_LENGTH characters, so a longer text is reported as that long. Null
// counts as empty.
UINTN WideLength(const CHAR16* Text) {
  UINTN N = 0;
  if (Text == nullptr) return 0;
  while (N < MAX_STRING_LENGTH && Text[N] != 0) ++N;
  return N;
}

// Two nulls are equal, and null differs from any text, even an empty one.
BOOLEAN WideEqual(const CHAR16* A, const CHAR16* B) {
  if (A == nullptr || B == nullptr) return A == B;
  UINTN I = 0;
  for (; A[I] != 0 && A[I] == B[I]; ++I) {
  }
  // The loop stops at the first difference or at the end of A, so this compare decides: "ab"
  // against "abc" stops at index 2 and compares the terminator with 'c'.
  return A[I] == B[I];
}

UINTN AsciiLength(const char* Text) {
  UINTN N = 0;
  if (Text == nullptr) return 0;
  while (Text[N] != 0) ++N;
  return N;
}

BOOLEAN AsciiEqual(const char* A, const char* B) {
  if (A == nullptr || B == nullptr) return A == B;
  UINTN I = 0;
  for (; A[I] != 0 && A[I] == B[I]; ++I) {
  }
  return A[I] == B[I];
}

// Returns a pointer into Haystack, not a copy.
const CHAR16* WideFind(const CHAR16* Haystack, const CHAR16* Needle) {
  if (Haystack == nullptr || Needle == nullptr) return nullptr;
  UINTN NeedleLength = WideLength(Needle);
  for (const CHAR16* P = Haystack; *P != 0; ++P) {
    UINTN I = 0;
    while (I < NeedleLength && P[I] == Needle[I]) ++I;
    if (I == NeedleLength) return P;
  }
  // Reached with an empty needle only when the haystack is empty too; otherwise the loop has
  // already returned its first position.
  return NeedleLength == 0 ? Haystack : nullptr;
}

CHAR16* WideFromAscii(const char* Ascii) {
  UINTN N = AsciiLength(Ascii);
  auto* Out = static_cast<CHAR16*>(PoolAllocate((N + 1) * sizeof(CHAR16)));
  if (Out == nullptr) return nullptr;
  // The step through UINT8 prevents sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
  for (UINTN I = 0; I < N; ++I) Out[I] = static_cast<CHAR16>(static_cast<UINT8>(Ascii[I]));
  Out[N] = 0;
  return Out;
}

// Data and Size are set only on success, and the caller frees Data with PoolFree. Attributes may
// be null.
EFI_STATUS ReadVariable(const CHAR16* Name, const EFI_GUID& Guid, UINT8** Data, UINTN* Size, UINT32* Attributes) {
  *Data = nullptr;
  *Size = 0;
  UINTN Needed = 0;
  UINT32 Attr = 0;
  EFI_STATUS Status = gCtx.RuntimeServices->GetVariable(Name, &Guid, &Attr, &Needed, nullptr);
  // Any other error, such as EFI_NOT_FOUND, is passed on. Success without a buffer is unexpected
  // and becomes EFI_DEVICE_ERROR.
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  auto* Buffer = static_cast<UINT8*>(PoolAllocateZero(Needed == 0 ? 1 : Needed));
  if (Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  // If the variable has grown since the size query, this call fails and its status is returned;
  // there is no retry.
  Status = gCtx.RuntimeServices->GetVariable(Name, &Guid, &Attr, &Needed, Buffer);
  if (EFI_ERROR(Status)) {
    PoolFree(Buffer);
    return Status;
  }
  *Data = Buffer;
  *Size = Needed;
  if (Attributes != nullptr) *Attributes = Attr;
  return EFI_SUCCESS;
}

namespace {

// The length is stored as two bytes, low byte first, and includes the node's own four-byte header.
UINT16 NodeLength(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return static_cast<UINT16>(Node->Length[0] | (Node->Length[1] << 8));
}

}  // namespace

// Gives the byte count including the end node: nodes of 12 and 6 bytes plus the 4-byte end make
// 22. Returns 0 for null, for a malformed node and when no end turns up within 512 nodes.
UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  if (Path == nullptr) return 0;
  const auto* Start = reinterpret_cast<const UINT8*>(Path);
  const auto* Node = Path;
  // Bounded walk: a malformed path (node shorter than its header) ends it.
  for (UINTN Guard = 0; Guard < 512; ++Guard) {
    UINT16 Length = NodeLength(Node);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return 0;
    // Both type and subtype must match, so a node that only ends one instance of a multi-instance
    // path is walked over.
    if (Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return static_cast<UINTN>(reinterpret_cast<const UINT8*>(Node) - Start) + Length;
    }
    Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const UINT8*>(Node) + Length);
  }
  return 0;
}

// Builds a new path with a file node in place of the old end node, followed by a fresh end node.
// The input is left alone and the caller frees the result; nullptr means an unusable path or no
// memory.
EFI_DEVICE_PATH_PROTOCOL* AppendFilePath(const EFI_DEVICE_PATH_PROTOCOL* Path, const CHAR16* FileName) {
  UINTN PathSize = DevicePathSize(Path);
  if (PathSize < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return nullptr;
  UINTN Prefix = PathSize - sizeof(EFI_DEVICE_PATH_PROTOCOL);  // without the end node
  // The terminator is part of the node: "\a.efi" has 6 characters, so 14 bytes of name and a node
  // of 18.
  UINTN NameBytes = (WideLength(FileName) + 1) * sizeof(CHAR16);
  UINTN NodeSize = sizeof(EFI_DEVICE_PATH_PROTOCOL) + NameBytes;
  auto* Out = static_cast<UINT8*>(PoolAllocateZero(Prefix + NodeSize + sizeof(EFI_DEVICE_PATH_PROTOCOL)));
  if (Out == nullptr) return nullptr;
  CopyMem(Out, Path, Prefix);
  UINT8* Node = Out + Prefix;
  Node[0] = MEDIA_DEVICE_PATH;
  Node[1] = MEDIA_FILEPATH_DP;
  // The node length goes in low byte first, so 18 is stored as 12 00.
  Node[2] = static_cast<UINT8>(NodeSize & 0xFF);
  Node[3] = static_cast<UINT8>(NodeSize >> 8);
  CopyMem(Node + 4, FileName, NameBytes);
  UINT8* End = Node + NodeSize;
  End[0] = END_DEVICE_PATH_TYPE;
  End[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End[2] = sizeof(EFI_DEVICE_PATH_PROTOCOL);
  End[3] = 0;
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Out);
}

// Writes bytes in memory order, so a GUID that starts with 0x23D6D0FE begins "fed0d623". Length is
// advanced for the caller to continue from.
VOID AppendHexBytes(CHAR16* Out, UINTN* Length, UINTN Capacity, const UINT8* Data, UINTN Size) {
  static const char kDigits[] = "0123456789abcdef";
  // Demands room for two digits and the terminator, so output that does not fit is cut between
  // bytes, not within one.
  for (UINTN I = 0; I < Size && *Length + 2 < Capacity; ++I) {
    Out[(*Length)++] = static_cast<CHAR16>(kDigits[Data[I] >> 4]);
    Out[(*Length)++] = static_cast<CHAR16>(kDigits[Data[I] & 0xF]);
  }
  Out[*Length] = 0;
}

// Produces GUID=, NAME= and PATH= fields followed by Tail, in a buffer the caller frees. A null
// Path gives an empty PATH field, and a null Tail adds nothing.
CHAR16* BuildConfigHeader(const EFI_GUID& Guid, const CHAR16* Name, const EFI_DEVICE_PATH_PROTOCOL* Path,
                          const CHAR16* Tail) {
  UINTN NameLength = WideLength(Name);
  UINTN PathSize = DevicePathSize(Path);
  UINTN TailLength = WideLength(Tail);
  // Counts the labels, 32 GUID digits, four digits per name character and two per path byte. A
  // two-character name with a 22-byte path and no tail needs 101 characters; the spare 8 cover the
  // terminator.
  UINTN Capacity = 5 + 32 + 6 + NameLength * 4 + 6 + PathSize * 2 + TailLength + 8;
  auto* Out = static_cast<CHAR16*>(PoolAllocateZero(Capacity * sizeof(CHAR16)));
  if (Out == nullptr) return nullptr;
  UINTN Length = 0;
  auto Put = [&](const char* Ascii) {
    for (; *Ascii != 0 && Length + 1 < Capacity; ++Ascii) Out[Length++] = static_cast<CHAR16>(*Ascii);
    Out[Length] = 0;
  };
  Put("GUID=");
  AppendHexBytes(Out, &Length, Capacity, reinterpret_cast<const UINT8*>(&Guid), sizeof(EFI_GUID));
  Put("&NAME=");
  static const char kDigits[] = "0123456789abcdef";
  for (UINTN I = 0; I < NameLength && Length + 4 < Capacity; ++I) {
    // Each name character is written as a number, highest digit first, so 'A' becomes 0041, unlike
    // the memory order used for the GUID and path.
    for (int Shift = 12; Shift >= 0; Shift -= 4) Out[Length++] = static_cast<CHAR16>(kDigits[(Name[I] >> Shift) & 0xF]);
  }
  Put("&PATH=");
  AppendHexBytes(Out, &Length, Capacity, reinterpret_cast<const UINT8*>(Path), PathSize);
  for (UINTN I = 0; I < TailLength && Length + 1 < Capacity; ++I) Out[Length++] = Tail[I];
  Out[Length] = 0;
  return Out;
}

// gCtx.Database must be set, as it is not tested here. On success the caller frees List with
// PoolFree; on failure List is null and Size is 0.
EFI_STATUS ExportList(EFI_HII_HANDLE Handle, EFI_HII_PACKAGE_LIST_HEADER** List, UINTN* Size) {
  *List = nullptr;
  *Size = 0;
  UINTN Needed = 0;
  EFI_STATUS Status = gCtx.Database->ExportPackageLists(gCtx.Database, Handle, &Needed, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  auto* Buffer = static_cast<EFI_HII_PACKAGE_LIST_HEADER*>(PoolAllocateZero(Needed));
  if (Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  Status = gCtx.Database->ExportPackageLists(gCtx.Database, Handle, &Needed, Buffer);
  if (EFI_ERROR(Status)) {
    PoolFree(Buffer);
    return Status;
  }
  *List = Buffer;
  *Size = Needed;
  return EFI_SUCCESS;
}

VOID ScanPackageLists() {
  if (gCtx.ListsScanned) return;
  // Set before the work, so a failed scan is not repeated, and lists registered after the first
  // call are not noticed until the context is reset.
  gCtx.ListsScanned = TRUE;
  if (gCtx.Database == nullptr) return;
  UINTN Bytes = 0;
  EFI_STATUS Status =
      gCtx.Database->ListPackageLists(gCtx.Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Bytes, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return;
  auto* Handles = static_cast<EFI_HII_HANDLE*>(PoolAllocateZero(Bytes));
  if (Handles == nullptr) return;
  Status = gCtx.Database->ListPackageLists(gCtx.Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Bytes, Handles);
  if (!EFI_ERROR(Status)) {
    // The firmware reports bytes, not handles: 24 bytes are three handles of eight bytes.
    for (UINTN H = 0; H < Bytes / sizeof(EFI_HII_HANDLE); ++H) {
      EFI_HII_PACKAGE_LIST_HEADER* List = nullptr;
      UINTN Size = 0;
      // A list that cannot be exported is skipped, and the others are still examined.
      if (EFI_ERROR(ExportList(Handles[H], &List, &Size))) continue;
      for (UINTN K = 0; K < kPackageListCount; ++K) {
        if (CompareGuid(&List->PackageListGuid, &kKnownLists[K].Guid)) {
          FoundList& Found = gCtx.Lists[K];
          // Count records every list with this GUID, so duplicates can be detected, while Handle
          // keeps the first.
          if (Found.Count++ == 0) Found.Handle = Handles[H];
        }
      }
      PoolFree(List);
    }
  }
  PoolFree(Handles);

  for (UINTN K = 0; K < kPackageListCount; ++K) {
    FoundList& Found = gCtx.Lists[K];
    // Entries that were not found keep a null handle and have no driver to ask about.
    if (Found.Handle == nullptr) continue;
    EFI_HANDLE Driver = nullptr;
    if (EFI_ERROR(gCtx.Database->GetPackageListHandle(gCtx.Database, Found.Handle, &Driver))) continue;
    Found.DriverHandle = Driver;
    if (Driver == nullptr) continue;
    VOID* Interface = nullptr;
    // A missing protocol leaves its field unset and does not stop the lookup of the next one. The
    // stored pointers are the driver's interfaces, not copies, so they are not to be freed.
    if (!EFI_ERROR(gCtx.BootServices->HandleProtocol(Driver, &gEfiHiiConfigAccessProtocolGuid, &Interface))) {
      Found.ConfigAccess = static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL*>(Interface);
    }
    Interface = nullptr;
    if (!EFI_ERROR(gCtx.BootServices->HandleProtocol(Driver, &gEfiDevicePathProtocolGuid, &Interface))) {
      Found.DevicePath = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(Interface);
    }
  }
}

}  // namespace harness
