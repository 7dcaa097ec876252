// The management-mode channel.
//
// Message buffers come from the platform's communication region table. Its
// descriptors 1 to NumberOfEntries - 1 form a pool of whole regions; the
// Type field of each descriptor is the pool's state (7 free, 0 in use), so
// the pool lives in the table itself and nothing is kept here. Descriptor 0
// is never touched. Every exchange returns all regions of the pool to the
// free state, so no region address is valid after a send.
#include "platform/MmChannel.h"

#include "core/DriverState.h"
#include "core/ServiceContext.h"
#include "efi/BaseLib.h"

namespace {

constexpr UINT32 REGION_FREE = EfiConventionalMemory;    // 7
constexpr UINT32 REGION_IN_USE = EfiReservedMemoryType;  // 0
constexpr UINTN REGION_TABLE_HEADER_SIZE = sizeof(SMM_COMMUNICATION_REGION_TABLE);
constexpr UINTN PLATFORM_QUERY_MESSAGE_SIZE = SMM_COMMUNICATE_HEADER_SIZE + PLATFORM_QUERY_PAYLOAD_SIZE;
constexpr UINTN FACTORY_DATA_MESSAGE_SIZE = SMM_COMMUNICATE_HEADER_SIZE + FACTORY_DATA_PAYLOAD_SIZE;

// Kept for the driver's life once found.
DRIVER_STATE EFI_SMM_COMMUNICATION_PROTOCOL* CachedSmmCommunication = nullptr;

#pragma pack(push, 1)
// The factory-data payload as it travels: the text is a physical address.
struct FactoryDataPayload {
  UINT8 Operation;
  UINT8 Reserved[7];
  UINT64 Text;
  EFI_STATUS Status;
};
#pragma pack(pop)
static_assert(sizeof(FactoryDataPayload) == FACTORY_DATA_PAYLOAD_SIZE);

// The number of descriptors to walk. A count beyond what a region table can
// hold means the table is corrupt: nothing of it is walked, so no Type field
// past its end is read or written.
UINT32 DescriptorCount(const VOID* Table) {
  const UINT32 Count = static_cast<const SMM_COMMUNICATION_REGION_TABLE*>(Table)->NumberOfEntries;
  return Count <= MM_REGION_TABLE_MAX_ENTRIES ? Count : 0;
}

// Descriptors are taken at a fixed stride of 40 bytes, whatever the
// table's DescriptorSize field says.
EFI_MEMORY_DESCRIPTOR* Descriptor(VOID* Table, UINTN Index) {
  return reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(static_cast<UINT8*>(Table) + REGION_TABLE_HEADER_SIZE +
                                                  Index * MM_REGION_DESCRIPTOR_STRIDE);
}

BOOLEAN RegionHolds(const EFI_MEMORY_DESCRIPTOR* Region, UINTN Size) {
  // Pages needed, rounded up, without overflowing for any Size.
  const UINT64 PagesNeeded = Size / EFI_PAGE_SIZE + (Size % EFI_PAGE_SIZE != 0 ? 1 : 0);
  return Region->NumberOfPages >= PagesNeeded;
}

EFI_SMM_COMMUNICATION_PROTOCOL* SmmCommunication() {
  if (CachedSmmCommunication == nullptr && gSetup.BootServices != nullptr) {
    VOID* Interface = nullptr;
    if (!EFI_ERROR(gSetup.BootServices->LocateProtocol(&gEfiSmmCommunicationProtocolGuid, nullptr, &Interface)))
      CachedSmmCommunication = static_cast<EFI_SMM_COMMUNICATION_PROTOCOL*>(Interface);
  }
  return CachedSmmCommunication;
}

VOID WriteHeader(UINT8* Message, const EFI_GUID* Type, UINTN PayloadLength) {
  CopyMem(Message, Type, sizeof(EFI_GUID));
  CopyMem(Message + sizeof(EFI_GUID), &PayloadLength, sizeof(PayloadLength));
}

}  // namespace

EFI_STATUS FindCommunicationRegionTable(VOID** Table) {
  if (Table == nullptr) return EFI_INVALID_PARAMETER;
  *Table = nullptr;
  const EFI_SYSTEM_TABLE* System = gSetup.SystemTable;
  if (System == nullptr || System->ConfigurationTable == nullptr) return EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < System->NumberOfTableEntries; ++Index) {
    const EFI_CONFIGURATION_TABLE& Entry = System->ConfigurationTable[Index];
    if (CompareGuid(&Entry.VendorGuid, &gSmmCommunicationRegionTableGuid) && Entry.VendorTable != nullptr) {
      *Table = Entry.VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Takes the first free region of the pool that holds Size bytes. A region
// whose PhysicalStart is 0 cannot be handed out as a buffer and is skipped.
EFI_STATUS GetCommunicationBuffer(VOID** Buffer, UINTN Size) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  *Buffer = nullptr;
  if (Size == 0) return EFI_INVALID_PARAMETER;
  VOID* Table = nullptr;
  if (FindCommunicationRegionTable(&Table) != EFI_SUCCESS) return EFI_OUT_OF_RESOURCES;

  const UINT32 Count = DescriptorCount(Table);
  for (UINT32 Index = 1; Index < Count; ++Index) {
    EFI_MEMORY_DESCRIPTOR* Region = Descriptor(Table, Index);
    if (Region->Type != REGION_FREE || Region->PhysicalStart == 0 || !RegionHolds(Region, Size)) continue;
    Region->Type = REGION_IN_USE;
    VOID* Start = reinterpret_cast<VOID*>(static_cast<UINTN>(Region->PhysicalStart));
    ZeroMem(Start, Size);
    *Buffer = Start;
    return EFI_SUCCESS;
  }
  return EFI_OUT_OF_RESOURCES;
}

EFI_STATUS SendCommunicationBuffer(VOID* Buffer, UINTN* Size) {
  if (Size == nullptr) return EFI_INVALID_PARAMETER;
  EFI_SMM_COMMUNICATION_PROTOCOL* Smm = SmmCommunication();
  // Communicate's own status is not used: the handler's answer is in the
  // payload.
  if (Smm != nullptr && Smm->Communicate != nullptr) (void)Smm->Communicate(Smm, Buffer, Size);

  VOID* Table = nullptr;
  if (FindCommunicationRegionTable(&Table) == EFI_SUCCESS) {
    const UINT32 Count = DescriptorCount(Table);
    for (UINT32 Index = 1; Index < Count; ++Index) Descriptor(Table, Index)->Type = REGION_FREE;
  }
  return Smm != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

VOID SendPlatformQuery(UINT8 Bytes[2]) {
  if (Bytes == nullptr) return;
  VOID* Buffer = nullptr;
  if (GetCommunicationBuffer(&Buffer, PLATFORM_QUERY_MESSAGE_SIZE) != EFI_SUCCESS) return;
  UINT8* Message = static_cast<UINT8*>(Buffer);
  WriteHeader(Message, &PlatformQueryMessageGuid, PLATFORM_QUERY_PAYLOAD_SIZE);
  UINT8* Payload = Message + SMM_COMMUNICATE_HEADER_SIZE;
  Payload[0] = Bytes[0];
  Payload[1] = Bytes[1];

  UINTN Size = PLATFORM_QUERY_MESSAGE_SIZE;
  (void)SendCommunicationBuffer(Message, &Size);
  // The region is back in the pool but nobody else runs in between: the
  // answer is read right after the exchange.
  Bytes[0] = Payload[0];
  Bytes[1] = Payload[1];
}

EFI_STATUS SendFactoryDataRequest(FactoryDataRequest* Request) {
  if (Request == nullptr) return EFI_INVALID_PARAMETER;
  VOID* Buffer = nullptr;
  EFI_STATUS Status = GetCommunicationBuffer(&Buffer, FACTORY_DATA_MESSAGE_SIZE);
  if (Status != EFI_SUCCESS) return Status;
  UINT8* Message = static_cast<UINT8*>(Buffer);

  // The text travels in a region of its own; when none holds it the
  // message goes out with Text 0 and the handler's answer decides.
  UINT64 TextAddress = 0;
  if (Request->Text != nullptr) {
    const UINTN Length = StrLen(Request->Text);  // bounded by MAX_STRING_LENGTH
    VOID* Copy = nullptr;
    if (GetCommunicationBuffer(&Copy, (Length + 1) * sizeof(CHAR16)) == EFI_SUCCESS) {
      CopyMem(Copy, Request->Text, Length * sizeof(CHAR16));
      static_cast<CHAR16*>(Copy)[Length] = 0;
      TextAddress = static_cast<UINT64>(reinterpret_cast<UINTN>(Copy));
    }
  }

  FactoryDataPayload Payload;
  Payload.Operation = Request->Operation;
  CopyMem(Payload.Reserved, Request->Reserved, sizeof(Payload.Reserved));
  Payload.Text = TextAddress;
  Payload.Status = Request->Status;
  WriteHeader(Message, &FactoryDataMessageGuid, FACTORY_DATA_PAYLOAD_SIZE);
  CopyMem(Message + SMM_COMMUNICATE_HEADER_SIZE, &Payload, sizeof(Payload));

  UINTN Size = FACTORY_DATA_MESSAGE_SIZE;
  (void)SendCommunicationBuffer(Message, &Size);

  // The text copy went back to the pool with the rest; Request->Text keeps
  // the caller's own pointer.
  CopyMem(&Payload, Message + SMM_COMMUNICATE_HEADER_SIZE, sizeof(Payload));
  Request->Status = Payload.Status;
  return Request->Status;
}
