// ExtractConfig and RouteConfig of the configuration-access interface that
// every form set's handle carries (its Callback is in actions/Callback.cpp),
// and the security settings sync that a saved password change triggers.
//
// A varstore is the whole UEFI variable of the same name and GUID; the
// driver keeps no copy of it. Requests and responses name their variable
// in the configuration header; everything behind the header is converted
// by the configuration routing service.
#include "config/ConfigAccess.h"

#include "config/ConfigCodec.h"
#include "core/DriverState.h"
#include "core/ServiceContext.h"
#include "core/SetupVariables.h"
#include "efi/BaseLib.h"
#include "platform/MmChannel.h"
#include "platform/SiblingCalls.h"
#include "siblings/SiblingProtocols.h"
#include "strings/SetupStrings.h"

DRIVER_STATE UINT8 PasswordChangedFlag = 0;

namespace {

constexpr CHAR16 FactoryConfigFlagsName[] = u"FactoryConfigFlags";
constexpr CHAR16 FactoryConfigName[] = u"FactoryConfig";
constexpr CHAR16 BuildIdName[] = u"BuildId";
constexpr CHAR16 TpmOptionsName[] = u"TpmOptions";
constexpr CHAR16 SecurityOptionsName[] = u"KX_SecurityOptions";

constexpr UINTN TPM_OPTIONS_BROWSER_SIZE = 4;
constexpr UINTN SECURITY_OPTIONS_BROWSER_SIZE = 15;

// Attributes assumed before the stored ones are read: NV|BS|RT.
constexpr UINT32 DEFAULT_ROUTE_ATTRIBUTES =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The security-state byte that the password service's settings sync may
// drop from 1 to 0.
constexpr UINT8 SECURITY_STATE_SET = 1;
constexpr UINT8 SECURITY_STATE_CLEAR = 0;

// The decoder writes temporary terminators into the string it reads and
// restores them before it returns. The routing service hands every driver
// its own writable copy of the request, so the string the browser passed
// is never changed.
CHAR16* DecodableText(const CHAR16* Text) { return const_cast<CHAR16*>(Text); }

// Replaces the browser's copy of a varstore with the first Size bytes of
// the stored variable. A stored variable shorter than Size is left out:
// the browser's copy is replaced whole or not at all. The browser's answer
// is not examined; the refresh never changes the caller's result.
VOID RefreshBrowserCopy(const CHAR16* Name, UINTN Size) {
  VOID* Data = nullptr;
  UINTN DataSize = 0;
  if (ReadWholeVariable(Name, &SetupVariableGuid, &Data, &DataSize) == EFI_SUCCESS && Data != nullptr &&
      DataSize >= Size) {
    (void)BrowserDataWrite(&SetupVariableGuid, Name, Size, Data);
  }
  FreePoolAndClear(&Data);
}

// Hands a factory record's new content to the management-mode handler and
// returns its verdict (the preset EFI_INVALID_PARAMETER when no handler
// answers).
//
// The record's content is a NUL-terminated UTF-16 text, but a record may
// hold no terminator within its size. The text sent is therefore bounded
// by the variable's size: the data is copied into a buffer one CHAR16
// larger than the record (rounded up to whole CHAR16 units) whose last
// unit is NUL, so nothing behind the record is ever read as text.
EFI_STATUS SendFactoryRecord(UINT8 Operation, const VOID* Data, UINTN Size) {
  const UINTN Units = (Size + sizeof(CHAR16) - 1) / sizeof(CHAR16) + 1;
  CHAR16* Text = static_cast<CHAR16*>(BaseAllocateZeroPool(Units * sizeof(CHAR16)));
  if (Text == nullptr) return EFI_OUT_OF_RESOURCES;
  if (Size > 0) CopyMem(Text, Data, Size);
  Text[Units - 1] = 0;

  FactoryDataRequest Request;
  ZeroMem(&Request, sizeof(Request));
  Request.Operation = Operation;
  Request.Text = Text;
  Request.Status = EFI_INVALID_PARAMETER;
  const EFI_STATUS Status = SendFactoryDataRequest(&Request);
  FreePoolAndClear(&Text);
  return Status;
}

// Stores the merged data of a changed varstore by its name.
EFI_STATUS StoreChangedData(const CHAR16* Name, const EFI_GUID* Guid, UINT32 Attributes, UINTN Size, const VOID* Data) {
  if (StrCmp(Name, FactoryConfigName) == 0) {
    const EFI_STATUS Status = SendFactoryRecord(FACTORY_DATA_STORE_FACTORY_CONFIG, Data, Size);
    // Whatever the handler answered, the browser shows the TPM options as
    // they are stored now.
    RefreshBrowserCopy(TpmOptionsName, TPM_OPTIONS_BROWSER_SIZE);
    return Status;
  }
  if (StrCmp(Name, BuildIdName) == 0) return SendFactoryRecord(FACTORY_DATA_STORE_BUILD_ID, Data, Size);
  return gSetup.RuntimeServices->SetVariable(Name, Guid, Attributes, Size, Data);
}

// Merges the response into the data read from the variable and stores it
// when it changed.
EFI_STATUS MergeAndStore(const CHAR16* Configuration, CHAR16** Progress, const CHAR16* Name, const EFI_GUID* Guid,
                         UINT32 Attributes, UINT8* Data, UINTN Size) {
  // The copy of the old content may be missing when the pool is short;
  // the data then counts as changed.
  UINT8* Old = nullptr;
  if (Size > 0) {
    Old = static_cast<UINT8*>(BaseAllocatePool(Size));
    if (Old != nullptr) CopyMem(Old, Data, Size);
  }

  UINTN BlockSize = Size;
  EFI_STATUS Status =
      gSetup.HiiConfigRouting->ConfigToBlock(gSetup.HiiConfigRouting, Configuration, Data, &BlockSize, Progress);
  if (EFI_ERROR(Status)) {
    FreePoolAndClear(&Old);
    return Status;
  }

  BOOLEAN Changed = TRUE;
  if (Size == 0) {
    Changed = FALSE;
  } else if (Old != nullptr) {
    Changed = CompareMem(Old, Data, Size) != 0 ? TRUE : FALSE;
  }
  FreePoolAndClear(&Old);

  return Changed ? StoreChangedData(Name, Guid, Attributes, Size, Data) : EFI_SUCCESS;
}

// RouteConfig once the header named the variable: reads it with its
// attributes (never creating it), merges and stores.
EFI_STATUS RouteToVariable(const CHAR16* Configuration, CHAR16** Progress, const CHAR16* Name, const EFI_GUID* Guid) {
  if (gSetup.HiiConfigRouting == nullptr || gSetup.RuntimeServices == nullptr) return EFI_NOT_READY;
  UINT32 Attributes = DEFAULT_ROUTE_ATTRIBUTES;
  UINTN Size = 0;
  UINT8* Data = nullptr;
  EFI_STATUS Status = gSetup.RuntimeServices->GetVariable(Name, Guid, &Attributes, &Size, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Data = static_cast<UINT8*>(BaseAllocateZeroPool(Size));
    if (Data == nullptr) return EFI_OUT_OF_RESOURCES;
    Status = gSetup.RuntimeServices->GetVariable(Name, Guid, &Attributes, &Size, Data);
  }
  // A missing variable ends here with EFI_NOT_FOUND: settings variables
  // are never created by a store.
  if (Status == EFI_SUCCESS) Status = MergeAndStore(Configuration, Progress, Name, Guid, Attributes, Data, Size);
  FreePoolAndClear(&Data);
  return Status;
}

}  // namespace

EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Request, CHAR16** Progress,
                                CHAR16** Results) {
  (void)This;
  if (Progress == nullptr || Results == nullptr) return EFI_INVALID_PARAMETER;
  // A request for every varstore at once is not served.
  if (Request == nullptr) return EFI_NOT_FOUND;
  *Progress = const_cast<CHAR16*>(Request);

  EFI_GUID Guid;
  ZeroMem(&Guid, sizeof(Guid));
  CHAR16* Name = nullptr;
  EFI_STATUS Status = ParseConfigHeader(DecodableText(Request), &Guid, &Name);
  if (EFI_ERROR(Status)) {
    FreePoolAndClear(&Name);
    return Status;
  }

  VOID* Data = nullptr;
  UINTN Size = 0;
  Status = ReadWholeVariable(Name, &Guid, &Data, &Size);
  FreePoolAndClear(&Name);
  if (EFI_ERROR(Status)) {
    FreePoolAndClear(&Data);
    return Status;
  }

  if (gSetup.HiiConfigRouting == nullptr) {
    FreePoolAndClear(&Data);
    return EFI_NOT_READY;
  }
  Status = gSetup.HiiConfigRouting->BlockToConfig(gSetup.HiiConfigRouting, Request, static_cast<const UINT8*>(Data),
                                                  Size, Results, Progress);
  // A header-only request is answered whole.
  if (Status == EFI_SUCCESS && !ContainsOffsetElement(Request))
    *Progress = const_cast<CHAR16*>(Request + StrLen(Request));
  FreePoolAndClear(&Data);
  return Status;
}

EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Configuration,
                              CHAR16** Progress) {
  (void)This;
  if (Configuration == nullptr || Progress == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = const_cast<CHAR16*>(Configuration);

  EFI_GUID Guid;
  ZeroMem(&Guid, sizeof(Guid));
  CHAR16* Name = nullptr;
  EFI_STATUS Status = ParseConfigHeader(DecodableText(Configuration), &Guid, &Name);
  if (EFI_ERROR(Status)) {
    FreePoolAndClear(&Name);
    return Status;
  }

  // Written by manufacturing tools only: accepted and dropped.
  if (StrCmp(Name, FactoryConfigFlagsName) == 0) {
    FreePoolAndClear(&Name);
    return EFI_SUCCESS;
  }

  Status = RouteToVariable(Configuration, Progress, Name, &Guid);
  FreePoolAndClear(&Name);

  // A failed store keeps the flag for the next successful one.
  if (Status == EFI_SUCCESS && PasswordChangedFlag != 0) {
    SyncSecurityOptions(PasswordChangedFlag);
    PasswordChangedFlag = 0;
  }
  return Status;
}

VOID SyncSecurityOptions(UINT8 Reason) {
  if (gSetup.BootServices == nullptr) return;
  // Located anew at every call, never cached.
  VOID* Interface = nullptr;
  if (EFI_ERROR(gSetup.BootServices->LocateProtocol(&PasswordServiceProtocolGuid, nullptr, &Interface)) ||
      Interface == nullptr) {
    return;
  }
  PasswordServiceProtocol* PasswordService = static_cast<PasswordServiceProtocol*>(Interface);

  const UINT8 Before = ReadSecurityStateByte();
  // The sync's own result is not used: only the security-state byte read
  // after it matters.
  if (PasswordService->SettingsSync != nullptr) (void)PasswordService->SettingsSync(Reason, PasswordService);
  const UINT8 After = ReadSecurityStateByte();
  if (Before == SECURITY_STATE_SET && After == SECURITY_STATE_CLEAR) {
    RefreshBrowserCopy(SecurityOptionsName, SECURITY_OPTIONS_BROWSER_SIZE);
  }
}
