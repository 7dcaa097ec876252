// Building package lists from length-prefixed package arrays, registering
// them, and finding registered package lists by their GUID.
#include "forms/PackageLists.h"

#include "core/ServiceContext.h"
#include "efi/BaseLib.h"
#include "forms/FormPackages.h"

namespace {

// The END package that closes every package list: length 4, type 0xDF.
constexpr UINT8 EndPackage[sizeof(EFI_HII_PACKAGE_HEADER)] = {0x04, 0x00, 0x00, EFI_HII_PACKAGE_END};
static_assert(sizeof(EFI_HII_PACKAGE_LIST_HEADER) == 20 && sizeof(EndPackage) == 4);

constexpr UINTN PACKAGE_ARRAY_PREFIX = sizeof(UINT32);
constexpr UINTN MAX_PACKAGE_LIST_LENGTH = 0xFFFFFFFFu;  // PackageLength is a UINT32

// The package-list GUID of a registered list: the database exports the
// whole list into *Buffer (Capacity bytes; replaced by a larger one when
// the list does not fit) and the header is read from the copy. FALSE when
// the export fails or memory is short.
BOOLEAN ReadPackageListGuid(EFI_HII_DATABASE_PROTOCOL* Database, EFI_HII_HANDLE Handle, PoolPtr<UINT8>* Buffer,
                            UINTN* Capacity, EFI_GUID* Guid) {
  // The header of the list before is cleared: a database that answers
  // success without writing must not hand over the GUID of another list.
  if (*Buffer) ZeroMem(Buffer->Get(), sizeof(EFI_HII_PACKAGE_LIST_HEADER));
  UINTN Size = *Capacity;
  EFI_STATUS Status = Database->ExportPackageLists(Database, Handle, &Size,
                                                   reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(Buffer->Get()));
  if (Status == EFI_BUFFER_TOO_SMALL) {
    if (Size <= *Capacity || Size < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) return FALSE;
    Buffer->Reset();
    *Capacity = 0;
    Buffer->Reset(static_cast<UINT8*>(BaseAllocatePool(Size)));
    if (!*Buffer) return FALSE;
    *Capacity = Size;
    Status = Database->ExportPackageLists(Database, Handle, &Size,
                                          reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(Buffer->Get()));
  }
  if (EFI_ERROR(Status) || Size < sizeof(EFI_HII_PACKAGE_LIST_HEADER) || *Capacity < Size) return FALSE;
  EFI_HII_PACKAGE_LIST_HEADER Header;
  CopyMem(&Header, Buffer->Get(), sizeof(Header));
  CopyGuid(Guid, &Header.PackageListGuid);
  return TRUE;
}

}  // namespace

EFI_HII_HANDLE AddPackageList(const EFI_GUID* PackageListGuid, EFI_HANDLE DeviceHandle, const UINT8* const* Arrays) {
  EFI_HII_DATABASE_PROTOCOL* Database = gSetup.HiiDatabase;
  if (PackageListGuid == nullptr || Arrays == nullptr || Database == nullptr) return nullptr;

  // The packages of every array, without the arrays' length prefixes. A
  // prefix below 4 cannot count itself: such an array is refused whole.
  UINTN PackagesLength = 0;
  for (UINTN Index = 0; Arrays[Index] != nullptr; ++Index) {
    const UINT32 Total = PackageArrayLength(Arrays[Index]);
    if (Total < PACKAGE_ARRAY_PREFIX) return nullptr;
    PackagesLength += Total - PACKAGE_ARRAY_PREFIX;
    if (PackagesLength > MAX_PACKAGE_LIST_LENGTH) return nullptr;
  }
  if (PackagesLength == 0) return nullptr;

  const UINTN ListLength = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + PackagesLength + sizeof(EndPackage);
  if (ListLength > MAX_PACKAGE_LIST_LENGTH) return nullptr;
  PoolPtr<UINT8> List(static_cast<UINT8*>(BaseAllocatePool(ListLength)));
  if (!List) return nullptr;

  EFI_HII_PACKAGE_LIST_HEADER Header;
  CopyGuid(&Header.PackageListGuid, PackageListGuid);
  Header.PackageLength = static_cast<UINT32>(ListLength);
  CopyMem(List.Get(), &Header, sizeof(Header));
  UINTN Offset = sizeof(Header);
  for (UINTN Index = 0; Arrays[Index] != nullptr; ++Index) {
    const UINTN Length = PackageArrayLength(Arrays[Index]) - PACKAGE_ARRAY_PREFIX;
    CopyMem(List.Get() + Offset, Arrays[Index] + PACKAGE_ARRAY_PREFIX, Length);
    Offset += Length;
  }
  CopyMem(List.Get() + Offset, EndPackage, sizeof(EndPackage));

  EFI_HII_HANDLE Handle = nullptr;
  const EFI_STATUS Status = Database->NewPackageList(
      Database, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(List.Get()), DeviceHandle, &Handle);
  // The database keeps its own copy; the buffer goes back to the pool here.
  return EFI_ERROR(Status) ? nullptr : Handle;
}

EFI_HII_HANDLE* FindPackageLists(const EFI_GUID* Guid) {
  EFI_HII_DATABASE_PROTOCOL* Database = gSetup.HiiDatabase;
  if (Database == nullptr) return nullptr;

  UINTN Size = 0;
  EFI_STATUS Status = Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL || Size == 0) return nullptr;
  // One slot more than the database asked for: the NULL terminator.
  PoolPtr<EFI_HII_HANDLE> Handles(static_cast<EFI_HII_HANDLE*>(BaseAllocatePool(Size + sizeof(EFI_HII_HANDLE))));
  if (!Handles) return nullptr;
  Status = Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, Handles.Get());
  if (EFI_ERROR(Status)) return nullptr;
  const UINTN Count = Size / sizeof(EFI_HII_HANDLE);
  Handles[Count] = nullptr;
  if (Guid == nullptr) return Handles.Release();

  // Keep the matching handles in listing order, moved to the front. Every
  // list is exported into one buffer, which grows when a list is larger
  // than those before it.
  PoolPtr<UINT8> Export;
  UINTN Capacity = 0;
  UINTN Kept = 0;
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_GUID ListGuid;
    if (!ReadPackageListGuid(Database, Handles[Index], &Export, &Capacity, &ListGuid)) return nullptr;
    if (CompareGuid(&ListGuid, Guid)) Handles[Kept++] = Handles[Index];
  }
  if (Kept == 0) return nullptr;
  Handles[Kept] = nullptr;
  return Handles.Release();
}
