// SetupDefaultsProtocol. Every operation takes a DefaultsRequest; a NULL or
// malformed request (version not 1, reserved bytes not zero, no context,
// context kind not 4 or its reserved field not 0) is refused with
// EFI_INVALID_PARAMETER.
//   LoadFactoryDefaults (0): the standard defaults of every registered
//     form set are stored through the configuration routing service
//     (defaults/FormDefaults.h); EFI_NOT_FOUND when no form set is
//     registered.
//   SaveCustomDefaults (2): the staging variables that the setup driver
//     wrote (a varstore's name + "_CUSTOM_BS", boot-service access only)
//     become the custom defaults, kept in the non-volatile variable
//     "CompanionCustomDefaults" of the companions' namespace as records
//     {GUID, UINT32 name bytes, UINT32 data bytes, name, data};
//     EFI_NOT_FOUND (store unchanged) when there is no staging variable.
//   LoadCustomDefaults (1): every saved varstore is written back into its
//     variable, same size, attributes kept; a missing variable or one of
//     another size is not touched. EFI_NOT_FOUND when none is saved,
//     EFI_VOLUME_CORRUPTED for a store that cannot be read.
//   RestoreSecurityDefaults (3): as LoadFactoryDefaults, for the questions of the
//     Security form set only; EFI_NOT_FOUND when it is not registered.
//     Passwords are not settings of the forms: they stay with the password
//     service.
// At End-of-DXE (the setup driver has registered its forms by then) the
// service stands in for the platform's first-start initialisation of the
// settings: every variable that a question of the forms binds and that
// does not exist yet is created with its standard defaults
// (CreateMissingSettings in defaults/FormDefaults.h), so that a fresh
// variable store opens and saves like a platform's.
#include "common/Companion.h"
#include "common/Entries.h"
#include "common/Names.h"
#include "defaults/FormDefaults.h"
#include "efi/Guids.h"
#include "siblings/SetupActionServices.h"

namespace {

using companion::gServices;

constexpr CHAR16 kSuffix[] = u"_CUSTOM_BS";
constexpr UINTN kSuffixLength = 10;
constexpr UINTN kMaxStore = 64 * 1024;
constexpr UINTN kNameBufferBytes = 512;

#pragma pack(push, 1)
struct RecordHeader {
  EFI_GUID Guid;
  UINT32 NameBytes;  // with the terminator
  UINT32 DataBytes;
};
#pragma pack(pop)

BOOLEAN WellFormed(const DefaultsRequest* Request) {
  if (Request == nullptr || Request->Version != DEFAULTS_REQUEST_VERSION || Request->Context == nullptr) return FALSE;
  for (UINT8 Byte : Request->Zero)
    if (Byte != 0) return FALSE;
  return Request->Context->Kind == DEFAULTS_REQUEST_CONTEXT_KIND && Request->Context->Reserved == 0 ? TRUE : FALSE;
}

EFI_STATUS EFIAPI LoadFactoryDefaults(DefaultsRequest* Request) {
  return WellFormed(Request) ? companion::ApplyStandardDefaults(nullptr) : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI RestoreSecurityDefaults(DefaultsRequest* Request) {
  return WellFormed(Request) ? companion::ApplyStandardDefaults(&companion::kSecurityFormSetGuid)
                             : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI SaveCustomDefaults(DefaultsRequest* Request) {
  if (!WellFormed(Request)) return EFI_INVALID_PARAMETER;
  auto* Rt = gServices.RuntimeServices;
  auto* Store = static_cast<UINT8*>(BaseAllocateZeroPool(kMaxStore));
  auto* Name = static_cast<CHAR16*>(BaseAllocateZeroPool(kNameBufferBytes));
  if (Store == nullptr || Name == nullptr) {
    BaseFreePool(Store);
    BaseFreePool(Name);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Used = 0;
  UINTN Found = 0;
  EFI_STATUS Result = EFI_SUCCESS;
  EFI_GUID Guid = {};
  for (;;) {
    UINTN NameSize = kNameBufferBytes;
    EFI_STATUS Status = Rt->GetNextVariableName(&NameSize, Name, &Guid);
    if (Status == EFI_NOT_FOUND) break;
    if (EFI_ERROR(Status)) {
      Result = Status;
      break;
    }
    const UINTN Length = StrLen(Name);
    if (Length <= kSuffixLength || StrCmp(Name + Length - kSuffixLength, kSuffix) != 0) continue;
    VOID* Data = nullptr;
    UINTN DataSize = 0;
    UINT32 Attributes = 0;
    if (EFI_ERROR(companion::ReadWholeVariable(Name, &Guid, &Data, &DataSize, &Attributes))) continue;
    const UINTN BaseBytes = (Length - kSuffixLength + 1) * sizeof(CHAR16);
    if (Attributes == EFI_VARIABLE_BOOTSERVICE_ACCESS &&
        Used + sizeof(RecordHeader) + BaseBytes + DataSize <= kMaxStore) {
      RecordHeader Header = {Guid, static_cast<UINT32>(BaseBytes), static_cast<UINT32>(DataSize)};
      CopyMem(Store + Used, &Header, sizeof(Header));
      Used += sizeof(Header);
      CopyMem(Store + Used, Name, BaseBytes - sizeof(CHAR16));  // the terminator stays zero
      Used += BaseBytes;
      CopyMem(Store + Used, Data, DataSize);
      Used += DataSize;
      ++Found;
    } else if (Attributes == EFI_VARIABLE_BOOTSERVICE_ACCESS) {
      Result = EFI_OUT_OF_RESOURCES;
    }
    BaseFreePool(Data);
  }
  if (!EFI_ERROR(Result)) {
    Result = Found == 0 ? EFI_NOT_FOUND
                        : Rt->SetVariable(companion::kCustomDefaultsName, &companion::kCompanionVariableGuid,
                                          EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, Used, Store);
  }
  BaseFreePool(Store);
  BaseFreePool(Name);
  return Result;
}

EFI_STATUS EFIAPI LoadCustomDefaults(DefaultsRequest* Request) {
  if (!WellFormed(Request)) return EFI_INVALID_PARAMETER;
  VOID* Data = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status =
      companion::ReadWholeVariable(companion::kCustomDefaultsName, &companion::kCompanionVariableGuid, &Data, &Size);
  if (EFI_ERROR(Status)) return Status == EFI_NOT_FOUND ? EFI_NOT_FOUND : Status;
  auto* Bytes = static_cast<UINT8*>(Data);
  // Check the whole store before anything is written.
  UINTN At = 0;
  while (At < Size && Status == EFI_SUCCESS) {
    RecordHeader Header;
    if (Size - At < sizeof(Header)) {
      Status = EFI_VOLUME_CORRUPTED;
      break;
    }
    CopyMem(&Header, Bytes + At, sizeof(Header));
    const UINT64 Need = sizeof(Header) + static_cast<UINT64>(Header.NameBytes) + Header.DataBytes;
    if (Header.NameBytes < 4 || (Header.NameBytes & 1) != 0 || Need > Size - At ||
        *reinterpret_cast<const CHAR16*>(Bytes + At + sizeof(Header) + Header.NameBytes - 2) != 0) {
      Status = EFI_VOLUME_CORRUPTED;
    }
    At += static_cast<UINTN>(Need);
  }
  if (Status == EFI_SUCCESS && Size == 0) Status = EFI_NOT_FOUND;
  for (At = 0; Status == EFI_SUCCESS && At < Size;) {
    RecordHeader Header;
    CopyMem(&Header, Bytes + At, sizeof(Header));
    // The name is copied out: the store is packed, the name unaligned.
    auto* Name = static_cast<CHAR16*>(BaseAllocateZeroPool(Header.NameBytes));
    if (Name == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    CopyMem(Name, Bytes + At + sizeof(Header), Header.NameBytes);
    const UINT8* Values = Bytes + At + sizeof(Header) + Header.NameBytes;
    UINT32 Attributes = 0;
    UINTN Current = 0;
    EFI_STATUS Read = gServices.RuntimeServices->GetVariable(Name, &Header.Guid, &Attributes, &Current, nullptr);
    if (Read == EFI_BUFFER_TOO_SMALL && Current == Header.DataBytes) {
      (void)gServices.RuntimeServices->SetVariable(Name, &Header.Guid, Attributes, Header.DataBytes, Values);
    }
    BaseFreePool(Name);
    At += sizeof(Header) + Header.NameBytes + Header.DataBytes;
  }
  BaseFreePool(Data);
  return Status;
}

EFI_EVENT gEndOfDxe = nullptr;

VOID EFIAPI OnEndOfDxe(EFI_EVENT Event, VOID*) {
  (void)gServices.BootServices->CloseEvent(Event);
  gEndOfDxe = nullptr;
  (void)companion::CreateMissingSettings(nullptr);
}

SetupDefaultsProtocol gProtocol = {LoadFactoryDefaults, LoadCustomDefaults, SaveCustomDefaults,
                                   RestoreSecurityDefaults};

}  // namespace

extern "C" EFI_STATUS EFIAPI SetupDefaultsEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  EFI_STATUS Status = companion::Start(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) return Status;
  Status = companion::InstallOnNewHandle(&SetupDefaultsProtocolGuid, &gProtocol);
  if (EFI_ERROR(Status)) return Status;
  gEndOfDxe = nullptr;
  return gServices.BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnEndOfDxe, nullptr,
                                               &gEfiEndOfDxeEventGroupGuid, &gEndOfDxe);
}
