// Whole-variable reads, pool release, and the status variables written at
// start and refreshed at End-of-DXE.
#include "core/SetupVariables.h"

#include "core/DriverState.h"
#include "core/ServiceContext.h"
#include "efi/BaseLib.h"
#include "platform/MmChannel.h"
#include "platform/SiblingCalls.h"
#include "siblings/SiblingProtocols.h"

namespace {

constexpr UINTN SETUP_MISC_MEM_FLAGS_SIZE = 5;
constexpr UINTN SETUP_MEM_FLAGS_SIZE = 4;
constexpr UINTN SECURTIY_MEM_FLAGS_SIZE = 9;
constexpr UINTN MUD_AND_SYS_IDS_DISPLAY_SIZE = 2;
constexpr UINTN RESTORE_APPLY_DISPLAY_SIZE = 4;
constexpr UINTN PW_DISPLAY_SIZE = 2;
constexpr UINTN RESET_SCRATCH_SIZE = 4;  // the largest of the three display records

// PlatformSupport bytes refreshed at End-of-DXE and their record sources.
constexpr UINTN USB_WITHHELD_BYTE = 32;
constexpr UINTN USB_WITHHELD_SOURCE = 24;
constexpr UINTN OPTICAL_BOOT_BYTE = 37;
constexpr UINTN OPTICAL_BOOT_SOURCE = 30;

// Source of each PlatformSupport byte at start: a platform feature record
// index, NO_SOURCE (written as 0) or QUERY_ANSWER (the answer byte of a
// platform query with selector 0). Record byte 28 is not used; byte 24
// only at End-of-DXE.
constexpr UINT8 NO_SOURCE = 0xFF;
constexpr UINT8 QUERY_ANSWER = 0xFE;
// clang-format off
constexpr UINT8 PlatformSupportSource[PLATFORM_SUPPORT_SIZE] = {
    6,  7,  NO_SOURCE, NO_SOURCE, NO_SOURCE,    NO_SOURCE, NO_SOURCE, 8,   // 0-7
    0,  1,  NO_SOURCE, 2,         3,            NO_SOURCE, 4,         5,   // 8-15
    9,  10, 11,        12,        13,           14,        15,        16,  // 16-23
    17, 18, 19,        QUERY_ANSWER, 20,        21,        22,        23,  // 24-31
    NO_SOURCE, 25, 26, 27,        29,           30,        31};            // 32-38
// clang-format on
constexpr UINT8 PLATFORM_QUERY_SELECTOR_SUPPORT = 0;

constexpr CHAR16 PlatformSupportName[] = u"PlatformSupport";

// Static records of the start-up build and of the End-of-DXE refresh.
DRIVER_STATE UINT8 PlatformSupportBuffer[PLATFORM_SUPPORT_SIZE] = {};
DRIVER_STATE UINT8 StartFeatureRecord[PLATFORM_FEATURE_RECORD_SIZE] = {};
DRIVER_STATE UINT8 EndOfDxeFeatureRecord[PLATFORM_FEATURE_RECORD_SIZE] = {};
DRIVER_STATE UINT8 SetupMiscMemFlagsBuffer[SETUP_MISC_MEM_FLAGS_SIZE] = {};
DRIVER_STATE UINT8 SetupMemFlagsBuffer[SETUP_MEM_FLAGS_SIZE] = {};
DRIVER_STATE UINT8 SecurtiyMemFlagsBuffer[SECURTIY_MEM_FLAGS_SIZE] = {};

// Status writes are not examined: a failed write leaves the variable
// absent or with its earlier content. Each replaces whatever was stored
// under its name, whatever its attributes.
VOID WriteStatusVariable(const CHAR16* Name, const VOID* Data, UINTN Size) {
  (void)WriteVolatileRecord(Name, &SetupVariableGuid, Data, Size);
}

}  // namespace

EFI_STATUS ReadWholeVariable(const CHAR16* Name, const EFI_GUID* Guid, VOID** Buffer, UINTN* Size) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  *Buffer = nullptr;
  if (Size != nullptr) *Size = 0;
  if (gSetup.RuntimeServices == nullptr) return EFI_NOT_READY;

  UINTN DataSize = 0;
  EFI_STATUS Status = gSetup.RuntimeServices->GetVariable(Name, Guid, nullptr, &DataSize, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return Status;

  VOID* Data = BaseAllocatePool(DataSize);
  if (Data == nullptr) return EFI_OUT_OF_RESOURCES;

  Status = gSetup.RuntimeServices->GetVariable(Name, Guid, nullptr, &DataSize, Data);
  if (EFI_ERROR(Status)) {
    BaseFreePool(Data);
  } else {
    *Buffer = Data;
  }
  // The size the second call reported, also when it failed.
  if (Size != nullptr) *Size = DataSize;
  return Status;
}

EFI_STATUS WriteVolatileRecord(const CHAR16* Name, const EFI_GUID* Guid, const VOID* Data, UINTN Size) {
  EFI_RUNTIME_SERVICES* Runtime = gSetup.RuntimeServices;
  if (Runtime == nullptr) return EFI_NOT_READY;
  const EFI_STATUS Status = Runtime->SetVariable(Name, Guid, STATUS_VARIABLE_ATTRIBUTES, Size, Data);
  // The write's own parameters are valid: EFI_INVALID_PARAMETER means a
  // stored variable with other attributes. Deleting (no attributes, no
  // data) works whatever those are, except for authenticated variables,
  // which then stay as they are.
  if (Status != EFI_INVALID_PARAMETER || EFI_ERROR(Runtime->SetVariable(Name, Guid, 0, 0, nullptr))) return Status;
  return Runtime->SetVariable(Name, Guid, STATUS_VARIABLE_ATTRIBUTES, Size, Data);
}

VOID FreePoolAndClear(VOID** Pointer) {
  if (Pointer == nullptr || *Pointer == nullptr) return;
  BaseFreePool(*Pointer);
  *Pointer = nullptr;
}

VOID ResetStatusVariable(const CHAR16* Name, VOID* Buffer, UINTN Size) {
  if (Buffer == nullptr) return;
  ZeroMem(Buffer, Size);
  WriteStatusVariable(Name, Buffer, Size);
}

VOID BuildPlatformSupport() {
  ZeroMem(PlatformSupportBuffer, sizeof(PlatformSupportBuffer));
  if (ReadPlatformFeatureRecord(StartFeatureRecord) == EFI_SUCCESS) {
    for (UINTN Index = 0; Index < PLATFORM_SUPPORT_SIZE; ++Index) {
      const UINT8 Source = PlatformSupportSource[Index];
      if (Source == NO_SOURCE) {
        PlatformSupportBuffer[Index] = 0;
      } else if (Source == QUERY_ANSWER) {
        UINT8 Query[PLATFORM_QUERY_PAYLOAD_SIZE] = {PLATFORM_QUERY_SELECTOR_SUPPORT, 0};
        SendPlatformQuery(Query);
        PlatformSupportBuffer[Index] = Query[1];
      } else {
        PlatformSupportBuffer[Index] = StartFeatureRecord[Source];
      }
    }
  }
  WriteStatusVariable(PlatformSupportName, PlatformSupportBuffer, PLATFORM_SUPPORT_SIZE);
}

VOID InitializeStatusVariables() {
  BuildPlatformSupport();

  ZeroMem(SetupMiscMemFlagsBuffer, sizeof(SetupMiscMemFlagsBuffer));
  WriteStatusVariable(u"SetupMiscMemFlags", SetupMiscMemFlagsBuffer, sizeof(SetupMiscMemFlagsBuffer));

  ZeroMem(SetupMemFlagsBuffer, sizeof(SetupMemFlagsBuffer));
  UINT8* HddOptions = nullptr;
  UINTN HddOptionsSize = 0;
  if (ReadWholeVariable(u"HddOptions", &SetupVariableGuid, reinterpret_cast<VOID**>(&HddOptions), &HddOptionsSize) ==
          EFI_SUCCESS &&
      HddOptions != nullptr && HddOptionsSize > 0) {
    SetupMemFlagsBuffer[3] = HddOptions[0] == 2 ? 1 : 0;
  }
  FreePoolAndClear(&HddOptions);
  WriteStatusVariable(u"SetupMemFlags", SetupMemFlagsBuffer, sizeof(SetupMemFlagsBuffer));

  ZeroMem(SecurtiyMemFlagsBuffer, sizeof(SecurtiyMemFlagsBuffer));
  SecurtiyMemFlagsBuffer[7] = ReadSecurityStateByte();
  WriteStatusVariable(u"SecurtiyMemFlags", SecurtiyMemFlagsBuffer, sizeof(SecurtiyMemFlagsBuffer));

  UINT8 Scratch[RESET_SCRATCH_SIZE];
  ResetStatusVariable(u"MudAndSysIdsDisplay", Scratch, MUD_AND_SYS_IDS_DISPLAY_SIZE);
  ResetStatusVariable(u"RestoreApplyDisplay", Scratch, RESTORE_APPLY_DISPLAY_SIZE);
  ResetStatusVariable(u"PwDisplay", Scratch, PW_DISPLAY_SIZE);
}

// Refreshes bytes 32 and 37 of the stored PlatformSupport from a fresh
// platform feature record; every other byte keeps its stored value.
//
// A stored record of another length than the 39 bytes written at start
// (another driver may have rewritten the variable) is handled so: only the
// refreshed bytes that lie inside the stored record are set, the record is
// written back with its stored size, and when neither byte lies inside it
// nothing is written. No byte beyond the stored data is ever read or
// written.
VOID EFIAPI UpdatePlatformSupportAtEndOfDxe(EFI_EVENT Event, VOID* Context) {
  (void)Context;
  UINT8* Data = nullptr;
  UINTN Size = 0;
  if (ReadWholeVariable(PlatformSupportName, &SetupVariableGuid, reinterpret_cast<VOID**>(&Data), &Size) ==
          EFI_SUCCESS &&
      Data != nullptr && Size > USB_WITHHELD_BYTE && ReadPlatformFeatureRecord(EndOfDxeFeatureRecord) == EFI_SUCCESS) {
    Data[USB_WITHHELD_BYTE] = EndOfDxeFeatureRecord[USB_WITHHELD_SOURCE];
    if (Size > OPTICAL_BOOT_BYTE) Data[OPTICAL_BOOT_BYTE] = EndOfDxeFeatureRecord[OPTICAL_BOOT_SOURCE];
    WriteStatusVariable(PlatformSupportName, Data, Size);
  }
  FreePoolAndClear(&Data);
  if (gSetup.BootServices != nullptr) (void)gSetup.BootServices->CloseEvent(Event);
}
