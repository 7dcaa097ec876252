// The memory-slot lines of the system-information fill: for the first two
// memory arrays (type 16) the device count in KxCpuFlags, and for each of
// their devices (type 17) the locator as the slot's prompt and the size
// and maker as its value.
//
// Choices where the records leave the lines open:
// - A Size word with bit 15 set gives the size in kilobytes: the device
//   counts as a slot like any other, and its size in whole gigabytes
//   (always 0: "Empty").
// - A ninth or later device of an array has no line of its own on the
//   form: it is left out (no text, no slot) instead of spilling into the
//   keys of the other array.
#include "core/ServiceContext.h"
#include "core/SetupVariables.h"
#include "efi/BaseLib.h"
#include "sysinfo/SmbiosReader.h"
#include "sysinfo/SysinfoLayout.h"
#include "sysinfo/SystemInformation.h"

namespace {

namespace Flags = SysinfoLayout::KxCpuFlags;
namespace Key = SysinfoLayout::Key;
namespace Device = SysinfoLayout::Smbios::MemoryDevice;
namespace Array = SysinfoLayout::Smbios::MemoryArray;

constexpr UINTN SLOTS_PER_ARRAY = 8;
constexpr UINTN MAX_ARRAYS = 2;
constexpr UINTN VALUE_TEXT_CHARACTERS = 80;
constexpr UINT32 MB_PER_GB = 1024;
constexpr UINT32 KB_PER_GB = 1024 * 1024;
constexpr CHAR16 UnknownMaker[] = u"0000";

struct SlotState {
  SETUP_STRING_UPDATE_SET Update;
  UINT16* Sizes;  // SLOTS_PER_ARRAY entries, whole gigabytes
  UINTN SlotCount;
  UINTN ArrayCount;
  UINT16 FirstArrayHandle;
  BOOLEAN Failed;  // a read or write of KxCpuFlags failed
};

VOID RecordArray(SlotState* State, const SmbiosRecord* Record) {
  EFI_RUNTIME_SERVICES* Runtime = gSetup.RuntimeServices;
  UINT8 CpuFlags[Flags::Size];
  ZeroMem(CpuFlags, sizeof(CpuFlags));
  UINTN Size = sizeof(CpuFlags);
  if (Runtime == nullptr ||
      EFI_ERROR(Runtime->GetVariable(Flags::Name, &SetupVariableGuid, nullptr, &Size, CpuFlags))) {
    State->Failed = TRUE;
    return;
  }
  if (State->ArrayCount < MAX_ARRAYS) {
    UINT16 Devices = 0;
    (void)SmbiosWord(Record, Array::NumberOfDevices, &Devices);
    const UINTN At = State->ArrayCount == 0 ? Flags::FirstArrayDevices : Flags::SecondArrayDevices;
    CpuFlags[At] = static_cast<UINT8>(Devices & 0xFF);
    CpuFlags[At + 1] = static_cast<UINT8>(Devices >> 8);
    if (State->ArrayCount == 0) State->FirstArrayHandle = Record->Handle;
    State->SlotCount = 0;
    ++State->ArrayCount;
  }
  if (EFI_ERROR(Runtime->SetVariable(Flags::Name, &SetupVariableGuid,
                                     EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, Size, CpuFlags))) {
    State->Failed = TRUE;
  }
}

// The module size in whole gigabytes.
UINT16 DeviceSize(const SmbiosRecord* Record) {
  UINT16 Size = Device::SizeUnknown;
  if (!SmbiosWord(Record, Device::Size, &Size) || Size == Device::SizeUnknown) return 0;
  if (Size == Device::SizeExtended) {
    UINT32 Extended = 0;
    if (!SmbiosDword(Record, Device::ExtendedSize, &Extended)) return 0;
    return static_cast<UINT16>(Extended / MB_PER_GB);
  }
  if ((Size & Device::SizeInKilobytes) != 0) return static_cast<UINT16>((Size & 0x7FFFu) / KB_PER_GB);
  return static_cast<UINT16>(Size / MB_PER_GB);
}

VOID RecordDevice(SlotState* State, const SmbiosRecord* Record) {
  if (State->SlotCount >= SLOTS_PER_ARRAY) return;
  const UINT16 Size = DeviceSize(Record);
  State->Sizes[State->SlotCount++] = Size;
  const UINTN Slot = State->SlotCount;  // 1 to 8

  CHAR16* Maker = GetSmbiosStringField(Record, Device::Manufacturer);
  CHAR16* Locator = GetSmbiosStringField(Record, Device::DeviceLocator);

  CHAR16 Value[VALUE_TEXT_CHARACTERS];
  if (Size > 0) {
    CHAR16 SizeText[VALUE_TEXT_CHARACTERS];
    UnicodeSPrint(SizeText, sizeof(SizeText), u"%d GB", static_cast<int>(Size));
    if (Maker != nullptr && StrCmp(Maker, UnknownMaker) != 0) {
      UnicodeSPrint(Value, sizeof(Value), u"%s %s", SizeText, Maker);
    } else {
      StrCpyS(Value, VALUE_TEXT_CHARACTERS, SizeText);
    }
  } else {
    StrCpyS(Value, VALUE_TEXT_CHARACTERS, u"Empty");
  }

  UINT16 ArrayHandle = 0;
  const BOOLEAN First = SmbiosWord(Record, Device::ArrayHandle, &ArrayHandle) && ArrayHandle == State->FirstArrayHandle;
  const UINTN PromptKey = (First ? Key::FirstArraySlotPrompt : Key::OtherArraySlotPrompt) + Slot - 1;
  const UINTN ValueKey = (First ? Key::FirstArraySlotValue : Key::OtherArraySlotValue) + Slot - 1;
  if (Locator != nullptr) (void)State->Update(PromptKey, Locator);
  (void)State->Update(ValueKey, Value);
  FreePoolAndClear(&Maker);
  FreePoolAndClear(&Locator);
}

}  // namespace

VOID FillMemorySlotStrings(SETUP_STRING_UPDATE_SET Update) {
  if (Update == nullptr || gSetup.BootServices == nullptr) return;
  SlotState State;
  ZeroMem(&State, sizeof(State));
  State.Update = Update;
  State.Sizes = static_cast<UINT16*>(BaseAllocateZeroPool(SLOTS_PER_ARRAY * sizeof(UINT16)));
  if (State.Sizes == nullptr) return;
  VOID* Interface = nullptr;
  if (EFI_ERROR(gSetup.BootServices->LocateProtocol(&gEfiSmbiosProtocolGuid, nullptr, &Interface)) ||
      Interface == nullptr) {
    FreePoolAndClear(&State.Sizes);
    return;
  }

  SmbiosWalk Walk;
  SmbiosWalkBegin(&Walk, static_cast<EFI_SMBIOS_PROTOCOL*>(Interface));
  SmbiosRecord Record;
  while (!State.Failed && SmbiosWalkNext(&Walk, &Record)) {
    if (Record.Type == Array::Type) {
      RecordArray(&State, &Record);
    } else if (Record.Type == Device::Type) {
      RecordDevice(&State, &Record);
    }
  }
  FreePoolAndClear(&State.Sizes);
}
