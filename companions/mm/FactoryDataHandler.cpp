// A DXE-side stand-in for the management-mode channel of the platform: the
// PI SMM communication region table (descriptor 0 reserved, the others
// free regions of one page each) and an EFI_SMM_COMMUNICATION_PROTOCOL
// whose Communicate runs, in place of management-mode code, the handlers
// of the setup driver's two messages:
//   - PlatformQueryMessage {selector, answer}: selector 0 (platform
//     support) and 1 (clear-password jumper removed) answer 0, the jumper
//     is in place; another selector leaves the answer as sent.
//   - FactoryDataMessage {operation, 7 reserved, text address, status}:
//     operation 0 checks a feature-byte text (1 to 249 characters, each a
//     hexadecimal digit or a space, at least one digit: EFI_SUCCESS, else
//     EFI_CRC_ERROR); 1 and 2 store the text as FactoryConfig (500 bytes)
//     or BuildId (112 bytes) in FactoryVariableGuid, zero-padded,
//     non-volatile (EFI_BAD_BUFFER_SIZE for a text that does not fit);
//     another operation EFI_UNSUPPORTED. No text address gives
//     EFI_INVALID_PARAMETER, a text that is not terminated inside a
//     communication region EFI_ACCESS_DENIED.
// Communicate refuses a NULL argument or a buffer outside the regions
// (EFI_INVALID_PARAMETER), a size shorter than the header or than the
// message (EFI_BAD_BUFFER_SIZE), and answers EFI_NOT_FOUND for a message
// type without a handler. Real management-mode code would run isolated
// from DXE; this stand-in only gives the setup driver a working channel.
// When the platform already has a communication protocol or region table,
// the stand-in installs nothing (EFI_ALREADY_STARTED).
#include "common/Companion.h"
#include "common/Entries.h"
#include "common/Names.h"
#include "efi/Guids.h"

namespace {

constexpr UINTN kRegions = 6;  // descriptor 0 included
constexpr UINTN kDescriptorStride = 40;
constexpr UINTN kHeaderSize = 24;
constexpr UINTN kQueryPayload = 2;
constexpr UINTN kFactoryPayload = 24;
constexpr UINTN kFeatureTextMax = 249;
constexpr UINTN kFactoryConfigSize = 500;
constexpr UINTN kBuildIdSize = 112;

UINT8* gTable = nullptr;  // header + descriptors

EFI_MEMORY_DESCRIPTOR* Descriptor(UINTN Index) {
  return reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(gTable + 16 + kDescriptorStride * Index);
}

// The region holding [Address, Address + Size), or -1.
INTN RegionOf(UINT64 Address, UINT64 Size) {
  if (gTable == nullptr) return -1;
  for (UINTN I = 0; I < kRegions; ++I) {
    const EFI_MEMORY_DESCRIPTOR* D = Descriptor(I);
    const UINT64 Start = D->PhysicalStart;
    const UINT64 End = Start + D->NumberOfPages * 4096;
    if (Address >= Start && Address < End && Size <= End - Address) return static_cast<INTN>(I);
  }
  return -1;
}

// A terminated text inside one region; NULL otherwise. *Length in units.
const CHAR16* TextAt(UINT64 Address, UINTN* Length) {
  INTN Region = RegionOf(Address, sizeof(CHAR16));
  if (Region < 0 || (Address & 1) != 0) return nullptr;
  const EFI_MEMORY_DESCRIPTOR* D = Descriptor(static_cast<UINTN>(Region));
  const UINT64 End = D->PhysicalStart + D->NumberOfPages * 4096;
  const auto* Text = reinterpret_cast<const CHAR16*>(static_cast<UINTN>(Address));
  for (UINTN I = 0; Address + 2 * (I + 1) <= End; ++I) {
    if (Text[I] == 0) {
      *Length = I;
      return Text;
    }
  }
  return nullptr;
}

BOOLEAN FeatureTextAccepted(const CHAR16* Text, UINTN Length) {
  if (Length == 0 || Length > kFeatureTextMax) return FALSE;
  BOOLEAN Digit = FALSE;
  for (UINTN I = 0; I < Length; ++I) {
    const CHAR16 C = Text[I];
    if ((C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'F') || (C >= u'a' && C <= u'f')) {
      Digit = TRUE;
    } else if (C != u' ') {
      return FALSE;
    }
  }
  return Digit;
}

EFI_STATUS StoreRecord(const CHAR16* Name, UINTN RecordSize, const CHAR16* Text, UINTN Length) {
  if ((Length + 1) * sizeof(CHAR16) > RecordSize) return EFI_BAD_BUFFER_SIZE;
  auto* Data = static_cast<UINT8*>(BaseAllocateZeroPool(RecordSize));
  if (Data == nullptr) return EFI_OUT_OF_RESOURCES;
  CopyMem(Data, Text, Length * sizeof(CHAR16));
  EFI_STATUS Status = companion::gServices.RuntimeServices->SetVariable(
      Name, &companion::kFactoryVariableGuid,
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, RecordSize, Data);
  BaseFreePool(Data);
  return Status;
}

VOID AnswerFactoryData(UINT8* Payload) {
  const UINT8 Operation = Payload[0];
  UINT64 Address = 0;
  CopyMem(&Address, Payload + 8, sizeof(Address));
  EFI_STATUS Answer;
  UINTN Length = 0;
  const CHAR16* Text = Address == 0 ? nullptr : TextAt(Address, &Length);
  if (Operation > 2) {
    Answer = EFI_UNSUPPORTED;
  } else if (Address == 0) {
    Answer = EFI_INVALID_PARAMETER;
  } else if (Text == nullptr) {
    Answer = EFI_ACCESS_DENIED;
  } else if (Operation == 0) {
    Answer = FeatureTextAccepted(Text, Length) ? EFI_SUCCESS : EFI_CRC_ERROR;
  } else if (Operation == 1) {
    Answer = StoreRecord(u"FactoryConfig", kFactoryConfigSize, Text, Length);
  } else {
    Answer = StoreRecord(u"BuildId", kBuildIdSize, Text, Length);
  }
  CopyMem(Payload + 16, &Answer, sizeof(Answer));
}

EFI_STATUS EFIAPI Communicate(const EFI_SMM_COMMUNICATION_PROTOCOL* This, VOID* CommBuffer, UINTN* CommSize) {
  if (This == nullptr || CommBuffer == nullptr || CommSize == nullptr) return EFI_INVALID_PARAMETER;
  const UINT64 Address = reinterpret_cast<UINTN>(CommBuffer);
  if (RegionOf(Address, *CommSize == 0 ? 1 : *CommSize) < 0) return EFI_INVALID_PARAMETER;
  if (*CommSize < kHeaderSize) return EFI_BAD_BUFFER_SIZE;
  auto* Bytes = static_cast<UINT8*>(CommBuffer);
  EFI_GUID Type;
  CopyMem(&Type, Bytes, sizeof(Type));
  UINT64 Length = 0;
  CopyMem(&Length, Bytes + 16, sizeof(Length));
  if (Length > *CommSize - kHeaderSize) return EFI_BAD_BUFFER_SIZE;
  UINT8* Payload = Bytes + kHeaderSize;
  if (CompareGuid(&Type, &companion::kPlatformQueryMessageGuid)) {
    if (Length == kQueryPayload && Payload[0] <= 1) Payload[1] = 0;
    return EFI_SUCCESS;
  }
  if (CompareGuid(&Type, &companion::kFactoryDataMessageGuid)) {
    if (Length == kFactoryPayload) AnswerFactoryData(Payload);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_SMM_COMMUNICATION_PROTOCOL gProtocol = {Communicate};

BOOLEAN TableInstalled() {
  const EFI_SYSTEM_TABLE* St = companion::gServices.SystemTable;
  for (UINTN I = 0; I < St->NumberOfTableEntries; ++I) {
    if (CompareGuid(&St->ConfigurationTable[I].VendorGuid, &gSmmCommunicationRegionTableGuid)) return TRUE;
  }
  return FALSE;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI FactoryDataHandlerEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  EFI_STATUS Status = companion::Start(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) return Status;
  gTable = nullptr;
  VOID* Existing = nullptr;
  if (!EFI_ERROR(companion::Locate(&gEfiSmmCommunicationProtocolGuid, &Existing)) || TableInstalled()) {
    return EFI_ALREADY_STARTED;
  }
  auto* Bs = companion::gServices.BootServices;
  // The regions: page-aligned pages inside one pool block (kept for the
  // life of the boot).
  auto* Block = static_cast<UINT8*>(BaseAllocateZeroPool((kRegions + 1) * 4096));
  auto* Table = static_cast<UINT8*>(BaseAllocateZeroPool(16 + kDescriptorStride * kRegions));
  if (Block == nullptr || Table == nullptr) {
    BaseFreePool(Block);
    BaseFreePool(Table);
    return EFI_OUT_OF_RESOURCES;
  }
  const UINT64 Pages = (reinterpret_cast<UINTN>(Block) + 4095) & ~static_cast<UINT64>(4095);
  const UINT32 Header[4] = {1, static_cast<UINT32>(kRegions), static_cast<UINT32>(kDescriptorStride), 0};
  CopyMem(Table, Header, sizeof(Header));
  gTable = Table;
  for (UINTN I = 0; I < kRegions; ++I) {
    EFI_MEMORY_DESCRIPTOR* D = Descriptor(I);
    D->Type = I == 0 ? EfiReservedMemoryType : EfiConventionalMemory;
    D->PhysicalStart = Pages + 4096 * I;
    D->NumberOfPages = 1;
  }
  Status = Bs->InstallConfigurationTable(&gSmmCommunicationRegionTableGuid, Table);
  if (!EFI_ERROR(Status)) Status = companion::InstallOnNewHandle(&gEfiSmmCommunicationProtocolGuid, &gProtocol);
  return Status;
}
