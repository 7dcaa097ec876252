// The system-information fill: texts from the SMBIOS records and a few
// variables, handed to the string-update service under their directory
// keys, the processor-presence flags, and the installation date.
//
// Order of one run:
//   1. locate the SMBIOS protocol and SetupStringUpdateProtocol; without
//      either nothing is set;
//   2. one walk over the SMBIOS records (types 0, 1, 2, 3, 4, 7, 17, 19,
//      22; see the Record* functions), read by the safe reader;
//   3. KxCpuFlags (6 bytes, volatile): the processor-presence bytes;
//   4. the cache texts of each present processor;
//   5. the feature-byte text (FactoryConfig), split over five keys;
//   6. the build id (BuildId);
//   7. the born-on date (BornOnDate);
//   8. the memory slots (MemorySlots.cpp);
//   9. the installation date (BiosInstallDate, created when absent);
//  10. the event is closed.
// Statuses of the update service are not examined except where a line
// split depends on them. Variable writes are not examined.
//
// Choices where the record leaves the text open:
// - A type-17 record too short for the Configured Memory Clock Speed word
//   (an older SMBIOS version) shows its Speed field instead.
// - A type-19 record whose 32-bit Starting Address is 0xFFFFFFFF gives its
//   range in the extended (64-bit, byte) address fields, when present.
// - The asset tracking number is the text of KX_TAGS's first field: one
//   that fills the field without a terminator ends there.
//
// KxCpuFlags and the status variables (core/SetupVariables.cpp) are
// written whole whatever was stored under their names: a variable of other
// attributes (a non-volatile one the operating system left, say) is
// deleted instead of being kept.
#include "sysinfo/SystemInformation.h"

#include "core/DriverState.h"
#include "core/ServiceContext.h"
#include "core/SetupVariables.h"
#include "efi/BaseLib.h"
#include "hw/Hardware.h"
#include "sysinfo/SmbiosReader.h"
#include "sysinfo/SysinfoLayout.h"
#include "sysinfo/SysinfoText.h"

namespace {

namespace Layout = SysinfoLayout;
namespace Key = SysinfoLayout::Key;
namespace Sm = SysinfoLayout::Smbios;

constexpr UINTN MAX_PROCESSORS = 2;
constexpr UINTN MAX_BATTERIES = 2;
constexpr UINTN CACHES_PER_LIST = 2;
constexpr UINTN SYSTEM_BIOS_CHARACTERS = 99;  // without the terminator
constexpr UINTN SPEED_DIGITS = 4;
constexpr UINTN CACHE_TEXT_CHARACTERS = 48;
constexpr UINTN DATE_TEXT_CHARACTERS = 11;
constexpr UINTN NUMBER_TEXT_CHARACTERS = 32;
constexpr UINTN GUID_TEXT_CHARACTERS = 40;
constexpr UINT32 BIOS_SIGN_ID_MSR = 0x8B;
constexpr UINT32 VERSION_LEAF = 1;
constexpr UINT16 CACHE_LEVEL_MASK = 0x3;
constexpr UINT16 CACHE_LEVEL_1 = 0;
constexpr UINT16 CACHE_LEVEL_2 = 1;
constexpr UINT16 CACHE_LEVEL_3 = 2;
constexpr UINT32 BATTERY_YEAR_BASE = 1980;
constexpr UINT32 VOLATILE_ATTRIBUTES = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 NON_VOLATILE_ATTRIBUTES = EFI_VARIABLE_NON_VOLATILE | VOLATILE_ATTRIBUTES;

// Set once the fill has run in this boot: it never runs again.
DRIVER_STATE BOOLEAN FillDone = FALSE;

struct CacheRecord {
  UINT16 Handle;
  UINT16 Configuration;
  BOOLEAN HasSystemType;
  UINT8 SystemType;
  UINT16 InstalledSize;
};

struct CacheList {
  CacheRecord Records[CACHES_PER_LIST];
  UINTN Count;
};

// What the fill keeps of a type-4 record: its cache handles.
struct ProcessorRecord {
  BOOLEAN Present;
  BOOLEAN HasL1;
  BOOLEAN HasL2;
  BOOLEAN HasL3;
  UINT16 L1;
  UINT16 L2;
  UINT16 L3;
};

struct FillState {
  SETUP_STRING_UPDATE_SET Update;
  UINTN ProcessorCount;
  ProcessorRecord Processors[MAX_PROCESSORS];
  CacheList L1Data;
  CacheList L1Other;
  CacheList L2;
  CacheList L3;
  UINTN BatteryCount;
  UINT8 CpuFlags[Layout::KxCpuFlags::Size];
};

EFI_STATUS SetText(FillState* State, UINTN Key, const CHAR16* Text) {
  if (Text == nullptr) return EFI_INVALID_PARAMETER;
  return State->Update(Key, Text);
}

// Hands the text to the update service when there is one, and releases it.
VOID SetAndFree(FillState* State, UINTN Key, CHAR16* Text) {
  if (Text == nullptr) return;
  (void)SetText(State, Key, Text);
  FreePoolAndClear(&Text);
}

// Appends Part to Buffer (of Capacity characters without the terminator)
// when all of it fits.
VOID AppendIfFits(CHAR16* Buffer, UINTN Capacity, const CHAR16* Part) {
  const UINTN Have = StrLen(Buffer);
  const UINTN Add = StrLen(Part);
  if (Have + Add > Capacity) return;
  CopyMem(Buffer + Have, Part, (Add + 1) * sizeof(CHAR16));
}

// --- Records ---------------------------------------------------------------

VOID RecordBios(FillState* State, const SmbiosRecord* Record) {
  CHAR16* Version = GetSmbiosStringField(Record, Sm::Bios::Version);
  CHAR16* Date = GetSmbiosStringField(Record, Sm::Bios::ReleaseDate);
  if (Version != nullptr) (void)SetText(State, Key::BiosVersion, Version);
  if (Date != nullptr) (void)SetText(State, Key::BiosReleaseDate, Date);

  CHAR16 Combined[SYSTEM_BIOS_CHARACTERS + 1];
  ZeroMem(Combined, sizeof(Combined));
  if (Version != nullptr) {
    AppendIfFits(Combined, SYSTEM_BIOS_CHARACTERS, Version);
    AppendIfFits(Combined, SYSTEM_BIOS_CHARACTERS, u"  ");
  }
  if (Date != nullptr) AppendIfFits(Combined, SYSTEM_BIOS_CHARACTERS, Date);
  (void)SetText(State, Key::SystemBios, Combined);
  FreePoolAndClear(&Version);
  FreePoolAndClear(&Date);
}

VOID RecordSystem(FillState* State, const SmbiosRecord* Record) {
  SetAndFree(State, Key::ProductName, GetSmbiosStringField(Record, Sm::System::ProductName));
  SetAndFree(State, Key::SerialNumber, GetSmbiosStringField(Record, Sm::System::SerialNumber));
  SetAndFree(State, Key::SkuNumber, GetSmbiosStringField(Record, Sm::System::SkuNumber));
  const UINT8* Uuid = SmbiosBytes(Record, Sm::System::Uuid, Sm::System::UuidSize);
  if (Uuid != nullptr) {
    EFI_GUID Guid;
    CopyMem(&Guid, Uuid, sizeof(Guid));
    CHAR16 Text[GUID_TEXT_CHARACTERS];
    UnicodeSPrint(Text, sizeof(Text), u"%g", &Guid);
    (void)SetText(State, Key::Uuid, Text);
  }
  SetAndFree(State, Key::ProductFamily, GetSmbiosStringField(Record, Sm::System::Family));
}

VOID RecordBaseboard(FillState* State, const SmbiosRecord* Record) {
  SetAndFree(State, Key::BoardCtNumber, GetSmbiosStringField(Record, Sm::Baseboard::SerialNumber));
  SetAndFree(State, Key::BoardId, GetSmbiosStringField(Record, Sm::Baseboard::Product));
}

// KX_TAGS into a zeroed buffer of its size (zeroed again when the read
// fails); the text at its start is bounded by its field, so that a full
// field (no terminator) does not run on into the ownership tag.
VOID SetAssetTrackingNumber(FillState* State) {
  UINT8 Tags[Layout::KxTags::Size];
  ZeroMem(Tags, sizeof(Tags));
  UINTN Size = sizeof(Tags);
  if (gSetup.RuntimeServices == nullptr ||
      EFI_ERROR(gSetup.RuntimeServices->GetVariable(Layout::KxTags::Name, &SetupVariableGuid, nullptr, &Size, Tags))) {
    ZeroMem(Tags, sizeof(Tags));
    Size = 0;
  }
  if (Size > Layout::KxTags::AssetTrackingNumberBytes) Size = Layout::KxTags::AssetTrackingNumberBytes;
  CHAR16* Text = TextFromVariableData(Tags, Size);
  if (Text == nullptr) return;
  if (SetText(State, Key::AssetTrackingNumber, Text) == EFI_SUCCESS) {
    SplitTextInTwo(Text, Key::AssetTrackingNumber, Key::AssetTrackingNumberLine2);
  }
  FreePoolAndClear(&Text);
}

VOID RecordEnclosure(FillState* State, const SmbiosRecord* Record) {
  CHAR16* Tag = GetSmbiosStringField(Record, Sm::Enclosure::AssetTag);
  if (Tag != nullptr && SetText(State, Key::EnclosureAssetTag, Tag) == EFI_SUCCESS) {
    SplitTextInTwo(Tag, Key::EnclosureAssetTag, Key::EnclosureAssetTagLine2);
  }
  FreePoolAndClear(&Tag);
  SetAssetTrackingNumber(State);
}

// The microcode text of the processor that runs the fill; FALSE when
// PlatformSupport cannot be read.
BOOLEAN MicrocodeText(CHAR16* Text, UINTN TextSize) {
  UINT8 Support[Layout::PlatformSupport::Size];
  UINTN Size = sizeof(Support);
  if (gSetup.RuntimeServices == nullptr ||
      EFI_ERROR(gSetup.RuntimeServices->GetVariable(Layout::PlatformSupport::Name, &SetupVariableGuid, nullptr, &Size,
                                                    Support)) ||
      Size <= Layout::PlatformSupport::MicrocodeThroughCpuid) {
    return FALSE;
  }
  if (Support[Layout::PlatformSupport::MicrocodeThroughCpuid] != 0) {
    // The processor loads the revision into the register on CPUID leaf 1.
    HwWriteMsr(BIOS_SIGN_ID_MSR, 0);
    HwCpuid(VERSION_LEAF, nullptr, nullptr, nullptr, nullptr);
    const UINT32 Revision = static_cast<UINT32>(HwReadMsr(BIOS_SIGN_ID_MSR) >> 32);
    UnicodeSPrint(Text, TextSize, u"%X", Revision);
  } else {
    UnicodeSPrint(Text, TextSize, u"%LX", HwReadMsr(BIOS_SIGN_ID_MSR));
  }
  return TRUE;
}

VOID RecordProcessor(FillState* State, const SmbiosRecord* Record) {
  if (State->ProcessorCount >= MAX_PROCESSORS) return;
  const UINTN P = State->ProcessorCount++;
  ProcessorRecord& Processor = State->Processors[P];
  Processor.Present = TRUE;
  Processor.HasL1 = SmbiosWord(Record, Sm::Processor::L1CacheHandle, &Processor.L1);
  Processor.HasL2 = SmbiosWord(Record, Sm::Processor::L2CacheHandle, &Processor.L2);
  Processor.HasL3 = SmbiosWord(Record, Sm::Processor::L3CacheHandle, &Processor.L3);
  State->CpuFlags[P == 0 ? Layout::KxCpuFlags::FirstProcessorPresent : Layout::KxCpuFlags::SecondProcessorPresent] = 1;

  SetAndFree(State, Key::ProcessorType + P, GetSmbiosStringField(Record, Sm::Processor::Version));

  CHAR16 Text[NUMBER_TEXT_CHARACTERS];
  UINT32 Signature = 0;
  if (SmbiosDword(Record, Sm::Processor::ProcessorId, &Signature)) {
    UnicodeSPrint(Text, sizeof(Text), u"%X", Signature & 0xF);
    (void)SetText(State, Key::Stepping + P, Text);
  }
  UINT16 Speed = 0;
  if (SmbiosWord(Record, Sm::Processor::CurrentSpeed, &Speed)) {
    UnicodeSPrint(Text, sizeof(Text), u"%d", static_cast<int>(Speed));
    Text[SPEED_DIGITS] = 0;  // a longer number keeps its leading four digits
    AppendIfFits(Text, NUMBER_TEXT_CHARACTERS - 1, u" MHz");
    (void)SetText(State, Key::ProcessorSpeed + P, Text);
  }
  if (MicrocodeText(Text, sizeof(Text))) (void)SetText(State, Key::Microcode + P, Text);
}

VOID Keep(CacheList* List, const CacheRecord& Record) {
  if (List->Count < CACHES_PER_LIST) List->Records[List->Count++] = Record;
}

VOID RecordCache(FillState* State, const SmbiosRecord* Record) {
  CacheRecord Cache;
  ZeroMem(&Cache, sizeof(Cache));
  Cache.Handle = Record->Handle;
  // A record without its configuration cannot be sorted.
  if (!SmbiosWord(Record, Sm::Cache::Configuration, &Cache.Configuration)) return;
  Cache.HasSystemType = SmbiosByte(Record, Sm::Cache::SystemCacheType, &Cache.SystemType);
  (void)SmbiosWord(Record, Sm::Cache::InstalledSize, &Cache.InstalledSize);

  const UINT16 Level = Cache.Configuration & CACHE_LEVEL_MASK;
  if (Level == CACHE_LEVEL_3) {
    Keep(&State->L3, Cache);
  } else if (Level == CACHE_LEVEL_2) {
    Keep(&State->L2, Cache);
  } else if (Cache.HasSystemType && Cache.SystemType == Sm::Cache::TypeData) {
    Keep(&State->L1Data, Cache);
  } else {
    Keep(&State->L1Other, Cache);
  }
}

VOID RecordMappedAddress(FillState* State, const SmbiosRecord* Record) {
  UINT32 Start = 0;
  UINT32 End = 0;
  if (!SmbiosDword(Record, Sm::MappedAddress::StartingAddress, &Start) ||
      !SmbiosDword(Record, Sm::MappedAddress::EndingAddress, &End)) {
    return;
  }
  UINT64 Megabytes = static_cast<UINT32>(End - Start + 1) / 1024;
  UINT64 ExtendedStart = 0;
  UINT64 ExtendedEnd = 0;
  if (Start == Sm::MappedAddress::UseExtended &&
      SmbiosQword(Record, Sm::MappedAddress::ExtendedStartingAddress, &ExtendedStart) &&
      SmbiosQword(Record, Sm::MappedAddress::ExtendedEndingAddress, &ExtendedEnd) && ExtendedEnd >= ExtendedStart) {
    Megabytes = ((ExtendedEnd - ExtendedStart) >> 20) + (((ExtendedEnd - ExtendedStart) & 0xFFFFF) == 0xFFFFF ? 1 : 0);
  }
  CHAR16 Text[NUMBER_TEXT_CHARACTERS];
  UnicodeSPrint(Text, sizeof(Text), u"%Ld MB", Megabytes);
  (void)SetText(State, Key::MemorySize, Text);
}

VOID RecordMemoryDevice(FillState* State, const SmbiosRecord* Record) {
  UINT16 Speed = 0;
  if (!SmbiosWord(Record, Sm::MemoryDevice::Speed, &Speed) || Speed == 0) return;
  UINT16 Configured = 0;
  // An older record without the configured speed shows its Speed.
  if (!SmbiosWord(Record, Sm::MemoryDevice::ConfiguredSpeed, &Configured)) Configured = Speed;
  CHAR16 Text[NUMBER_TEXT_CHARACTERS];
  UnicodeSPrint(Text, sizeof(Text), u"%d MHz", static_cast<int>(Configured));
  (void)SetText(State, Key::MemorySpeed, Text);
}

VOID RecordBattery(FillState* State, const SmbiosRecord* Record) {
  if (State->BatteryCount >= MAX_BATTERIES) return;
  const UINTN Index = State->BatteryCount++;
  UINT16 Serial = 0;
  UINT16 Date = 0;
  if (!SmbiosWord(Record, Sm::Battery::SbdsSerialNumber, &Serial) ||
      !SmbiosWord(Record, Sm::Battery::SbdsManufactureDate, &Date)) {
    return;
  }
  CHAR16 Text[NUMBER_TEXT_CHARACTERS];
  UnicodeSPrint(Text, sizeof(Text), u"%05d %04d/%02d/%02d", static_cast<int>(Serial),
                static_cast<int>((Date >> 9) + BATTERY_YEAR_BASE), static_cast<int>((Date >> 5) & 0xF),
                static_cast<int>(Date & 0x1F));
  (void)SetText(State, Key::PrimaryBattery + Index, Text);
}

VOID WalkRecords(FillState* State, EFI_SMBIOS_PROTOCOL* Smbios) {
  SmbiosWalk Walk;
  SmbiosWalkBegin(&Walk, Smbios);
  SmbiosRecord Record;
  while (SmbiosWalkNext(&Walk, &Record)) {
    switch (Record.Type) {
      case Sm::Bios::Type: RecordBios(State, &Record); break;
      case Sm::System::Type: RecordSystem(State, &Record); break;
      case Sm::Baseboard::Type: RecordBaseboard(State, &Record); break;
      case Sm::Enclosure::Type: RecordEnclosure(State, &Record); break;
      case Sm::Processor::Type: RecordProcessor(State, &Record); break;
      case Sm::Cache::Type: RecordCache(State, &Record); break;
      case Sm::MappedAddress::Type: RecordMappedAddress(State, &Record); break;
      case Sm::MemoryDevice::Type: RecordMemoryDevice(State, &Record); break;
      case Sm::Battery::Type: RecordBattery(State, &Record); break;
      default: break;
    }
  }
}

// --- After the walk --------------------------------------------------------

// Written whole, replacing whatever was stored under the name (a record of
// other attributes would refuse the write and keep its bytes, and the
// memory-slot step would then find no record it can write back).
VOID WriteCpuFlags(const FillState* State) {
  (void)WriteVolatileRecord(Layout::KxCpuFlags::Name, &SetupVariableGuid, State->CpuFlags, sizeof(State->CpuFlags));
}

// The Installed Size of the last match in List; 0 without one.
UINT16 MatchL1(const CacheList& List, const ProcessorRecord& Processor, UINT8 SystemType) {
  UINT16 Size = 0;
  for (UINTN Index = 0; Index < List.Count; ++Index) {
    const CacheRecord& Cache = List.Records[Index];
    const BOOLEAN ByHandle = Processor.HasL1 && Cache.Handle == Processor.L1;
    const BOOLEAN ByKind = (Cache.Configuration & CACHE_LEVEL_MASK) == CACHE_LEVEL_1 && Cache.HasSystemType &&
                           Cache.SystemType == SystemType;
    if (ByHandle || ByKind) Size = Cache.InstalledSize;
  }
  return Size;
}

UINT16 MatchByHandle(const CacheList& List, BOOLEAN HasHandle, UINT16 Handle) {
  UINT16 Size = 0;
  for (UINTN Index = 0; HasHandle && Index < List.Count; ++Index) {
    if (List.Records[Index].Handle == Handle) Size = List.Records[Index].InstalledSize;
  }
  return Size;
}

VOID FillCacheStrings(FillState* State) {
  for (UINTN P = 0; P < MAX_PROCESSORS; ++P) {
    const ProcessorRecord& Processor = State->Processors[P];
    if (!Processor.Present) continue;
    // The two level-1 sizes are added in KB: a raw sum of the words would
    // mix units when one of them counts 64 KB units (bit 15), and could
    // carry into that bit.
    const UINT32 L1 = CacheSizeInKb(MatchL1(State->L1Data, Processor, Sm::Cache::TypeData)) +
                      CacheSizeInKb(MatchL1(State->L1Other, Processor, Sm::Cache::TypeInstruction));
    const UINT16 L2 = MatchByHandle(State->L2, Processor.HasL2, Processor.L2);
    const UINT16 L3 = MatchByHandle(State->L3, Processor.HasL3, Processor.L3);
    CHAR16 Sizes[3][CACHE_SIZE_TEXT_CHARACTERS];
    FormatCacheSizeInKb(L1, Sizes[0]);
    FormatCacheSize(L2, Sizes[1]);
    FormatCacheSize(L3, Sizes[2]);
    CHAR16 Text[CACHE_TEXT_CHARACTERS];
    UnicodeSPrint(Text, sizeof(Text), u"%s / %s / %s", Sizes[0], Sizes[1], Sizes[2]);
    (void)SetText(State, Key::CacheSizes + P, Text);
  }
}

VOID FillFeatureByte(FillState* State) {
  VOID* Data = nullptr;
  UINTN Size = 0;
  if (ReadWholeVariable(Layout::FactoryConfig::Name, &FactoryVariableGuid, &Data, &Size) != EFI_SUCCESS ||
      Data == nullptr) {
    FreePoolAndClear(&Data);
    return;
  }
  CHAR16* Text = TextFromVariableData(Data, Size);
  FreePoolAndClear(&Data);
  if (Text == nullptr) return;
  const EFI_STATUS Status = SetText(State, Key::FeatureByte, Text);

  CHAR16 Lines[Layout::FactoryConfig::SplitBufferCharacters];
  ZeroMem(Lines, sizeof(Lines));
  const UINTN Length = StrLen(Text);
  const UINTN Copied = Length < Layout::FactoryConfig::SplitBufferCharacters - 1
                           ? Length
                           : Layout::FactoryConfig::SplitBufferCharacters - 1;
  CopyMem(Lines, Text, Copied * sizeof(CHAR16));
  FreePoolAndClear(&Text);
  if (Status == EFI_SUCCESS) {
    UINTN Keys[Key::FeatureByteLines];
    for (UINTN Line = 0; Line < Key::FeatureByteLines; ++Line) Keys[Line] = Key::FeatureByte + Line;
    SplitTextInLines(Lines, Keys);
  }
}

VOID FillBuildId(FillState* State) {
  VOID* Data = nullptr;
  UINTN Size = 0;
  if (ReadWholeVariable(Layout::BuildId::Name, &FactoryVariableGuid, &Data, &Size) == EFI_SUCCESS && Data != nullptr) {
    SetAndFree(State, Key::BuildId, TextFromVariableData(Data, Size));
  }
  FreePoolAndClear(&Data);
}

// Month, day and year of the eight ASCII digits YYYYMMDD; "00/00/0000"
// when the variable is missing, unreadable or shorter than eight bytes.
VOID FillBornOnDate(FillState* State) {
  VOID* Data = nullptr;
  UINTN Size = 0;
  CHAR8 Date[DATE_TEXT_CHARACTERS];
  AsciiStrCpyS(Date, sizeof(Date), "00/00/0000");
  if (ReadWholeVariable(Layout::BornOnDate::Name, &ManufacturingRecordVariableGuid, &Data, &Size) == EFI_SUCCESS &&
      Data != nullptr && Size >= Layout::BornOnDate::Digits) {
    const CHAR8* Digits = static_cast<const CHAR8*>(Data);
    CHAR8 Year[5] = {Digits[0], Digits[1], Digits[2], Digits[3], 0};
    CHAR8 Month[3] = {Digits[Layout::BornOnDate::Month], Digits[Layout::BornOnDate::Month + 1], 0};
    CHAR8 Day[3] = {Digits[Layout::BornOnDate::Day], Digits[Layout::BornOnDate::Day + 1], 0};
    AsciiSPrint(Date, sizeof(Date), "%a/%a/%a", Month, Day, Year);
  }
  FreePoolAndClear(&Data);
  CHAR16 Text[DATE_TEXT_CHARACTERS];
  UINTN Index = 0;
  for (; Index + 1 < DATE_TEXT_CHARACTERS && Date[Index] != 0; ++Index) Text[Index] = static_cast<UINT8>(Date[Index]);
  Text[Index] = 0;
  (void)SetText(State, Key::BornOnDate, Text);
}

// Reads BiosInstallDate, creating it with the current time when it does
// not exist; NULL (nothing to show) when any step fails.
UINT8* InstallDateRecord(UINTN* Size) {
  VOID* Data = nullptr;
  const EFI_STATUS Status = ReadWholeVariable(Layout::BiosInstallDate::Name, &SetupVariableGuid, &Data, Size);
  if (Status == EFI_SUCCESS) return static_cast<UINT8*>(Data);
  FreePoolAndClear(&Data);
  if (Status != EFI_NOT_FOUND || gSetup.RuntimeServices == nullptr) return nullptr;

  UINT8* Record = static_cast<UINT8*>(BaseAllocateZeroPool(Layout::BiosInstallDate::Size));
  if (Record == nullptr) return nullptr;
  if (EFI_ERROR(gSetup.RuntimeServices->GetTime(reinterpret_cast<EFI_TIME*>(Record), nullptr)) ||
      EFI_ERROR(gSetup.RuntimeServices->SetVariable(Layout::BiosInstallDate::Name, &SetupVariableGuid,
                                                    NON_VOLATILE_ATTRIBUTES, Layout::BiosInstallDate::Size, Record))) {
    FreePoolAndClear(&Record);
    return nullptr;
  }
  *Size = Layout::BiosInstallDate::Size;
  return Record;
}

VOID FillInstallDate(FillState* State) {
  UINTN Size = 0;
  UINT8* Record = InstallDateRecord(&Size);
  if (Record == nullptr) return;
  if (Size >= Layout::BiosInstallDate::DateBytes) {
    const UINT16 Year = static_cast<UINT16>(Record[Layout::BiosInstallDate::Year] |
                                            (Record[Layout::BiosInstallDate::Year + 1] << 8));
    CHAR16 Text[DATE_TEXT_CHARACTERS];
    if (UnicodeSPrint(Text, sizeof(Text), u"%02d/%02d/%04d", static_cast<int>(Record[Layout::BiosInstallDate::Month]),
                      static_cast<int>(Record[Layout::BiosInstallDate::Day]), static_cast<int>(Year)) > 0) {
      (void)SetText(State, Key::InstallDate, Text);
    }
  }
  FreePoolAndClear(&Record);
}

VOID* Locate(const EFI_GUID* Guid) {
  VOID* Interface = nullptr;
  if (gSetup.BootServices == nullptr || EFI_ERROR(gSetup.BootServices->LocateProtocol(Guid, nullptr, &Interface))) {
    return nullptr;
  }
  return Interface;
}

}  // namespace

VOID EFIAPI FillSystemInformation(EFI_EVENT Event, VOID* Context) {
  (void)Context;
  if (!FillDone) {
    FillDone = TRUE;
    auto* Smbios = static_cast<EFI_SMBIOS_PROTOCOL*>(Locate(&gEfiSmbiosProtocolGuid));
    auto* Update = Smbios == nullptr ? nullptr
                                     : static_cast<SetupStringUpdateProtocol*>(Locate(&SetupStringUpdateProtocolGuid));
    if (Smbios != nullptr && Update != nullptr && Update->SetString != nullptr) {
      FillState State;
      ZeroMem(&State, sizeof(State));
      State.Update = Update->SetString;
      WalkRecords(&State, Smbios);
      WriteCpuFlags(&State);
      FillCacheStrings(&State);
      FillFeatureByte(&State);
      FillBuildId(&State);
      FillBornOnDate(&State);
      FillMemorySlotStrings(State.Update);
      FillInstallDate(&State);
    }
  }
  if (gSetup.BootServices != nullptr) (void)gSetup.BootServices->CloseEvent(Event);
}
