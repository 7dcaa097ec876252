// The management-mode channel: the communication region pool and the two
// message types of the setup driver.
#pragma once

#include "efi/Uefi.h"

inline constexpr EFI_GUID PlatformQueryMessageGuid = {0xFEFB7305, 0x20A7, 0x4780, {0x88, 0x48, 0xF8, 0xAC, 0xFE, 0xAE, 0xB7, 0x2E}};
inline constexpr EFI_GUID FactoryDataMessageGuid = {0x3B46CDA7, 0x0BD6, 0x4323, {0xA0, 0x3B, 0xBD, 0xF9, 0x4A, 0x02, 0x3F, 0x0A}};

inline constexpr UINTN MM_REGION_DESCRIPTOR_STRIDE = 40;
// The most descriptors a region table may claim: what one 4 KiB page holds
// behind the 16-byte header. The table's own size is not known to the
// driver, so a larger NumberOfEntries can only be a corrupt table; such a
// table offers no region and its descriptors are never written.
inline constexpr UINT32 MM_REGION_TABLE_MAX_ENTRIES = (4096 - 16) / 40;
inline constexpr UINTN PLATFORM_QUERY_PAYLOAD_SIZE = 2;
inline constexpr UINTN FACTORY_DATA_PAYLOAD_SIZE = 24;

// Factory-data operations.
inline constexpr UINT8 FACTORY_DATA_CHECK_FEATURE_TEXT = 0;
inline constexpr UINT8 FACTORY_DATA_STORE_FACTORY_CONFIG = 1;
inline constexpr UINT8 FACTORY_DATA_STORE_BUILD_ID = 2;

#pragma pack(push, 1)
// Payload layout of a factory-data message; the caller's record has the
// same layout with a pointer in place of the physical address.
struct FactoryDataRequest {
  UINT8 Operation;
  UINT8 Reserved[7];
  CHAR16* Text;
  EFI_STATUS Status;
};
#pragma pack(pop)
static_assert(sizeof(FactoryDataRequest) == FACTORY_DATA_PAYLOAD_SIZE);

EFI_STATUS FindCommunicationRegionTable(VOID** Table);
EFI_STATUS GetCommunicationBuffer(VOID** Buffer, UINTN Size);
EFI_STATUS SendCommunicationBuffer(VOID* Buffer, UINTN* Size);
VOID SendPlatformQuery(UINT8 Bytes[2]);
EFI_STATUS SendFactoryDataRequest(FactoryDataRequest* Request);
