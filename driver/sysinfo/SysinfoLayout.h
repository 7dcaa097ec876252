// Every byte position the system-information fill depends on, in one
// place: the variables it reads and writes, the SMBIOS fields it reads and
// the dynamic-string keys it sets. The variables follow the generated
// layouts (forms/SetupLayouts.h); BornOnDate, stored by manufacturing
// tools, has no layout there.
#pragma once

#include "efi/Uefi.h"
#include "forms/SetupLayouts.h"

namespace SysinfoLayout {

// ---------------------------------------------------------------------------
// Variables
// ---------------------------------------------------------------------------

// KxCpuFlags (setup namespace, 6 bytes, volatile): processor presence and
// the memory-line counts of the two memory arrays.
namespace KxCpuFlags {
namespace L = SetupLayout::KxCpuFlags;
inline constexpr const CHAR16* Name = L::Name;
inline constexpr UINTN Size = L::Size;
inline constexpr UINTN FirstProcessorPresent = L::Processor1Present.Offset;   // width 1
inline constexpr UINTN SecondProcessorPresent = L::Processor2Present.Offset;  // width 1
inline constexpr UINTN FirstArrayDevices = L::Processor1MemoryLines.Offset;   // width 2, little-endian
inline constexpr UINTN SecondArrayDevices = L::Processor2MemoryLines.Offset;  // width 2, little-endian
static_assert(L::Processor1MemoryLines.Width == 2 && L::Processor2MemoryLines.Width == 2);
}  // namespace KxCpuFlags

// SetupMemFlags (setup namespace, 4 bytes): the line-split results.
namespace SetupMemFlags {
namespace L = SetupLayout::SetupMemFlags;
inline constexpr const CHAR16* Name = L::Name;
inline constexpr UINTN Size = L::Size;
inline constexpr UINTN AssetTagTwoLines = L::AssetTagTwoLines.Offset;  // 1 when the last two-line split found more than 50 characters
inline constexpr UINTN FeatureByteLines = L::FeatureByteLines.Offset;  // 1 to 5
}  // namespace SetupMemFlags

// BiosInstallDate (setup namespace, 16 bytes, non-volatile): an EFI_TIME.
namespace BiosInstallDate {
namespace L = SetupLayout::BiosInstallDate;
inline constexpr const CHAR16* Name = L::Name;
inline constexpr UINTN Size = L::Size;
inline constexpr UINTN Year = L::Year.Offset;    // width 2
inline constexpr UINTN Month = L::Month.Offset;  // width 1
inline constexpr UINTN Day = L::Day.Offset;      // width 1
// The fields the date text needs: a shorter stored record gives no text.
inline constexpr UINTN DateBytes = L::Day.Offset + L::Day.Width;
static_assert(sizeof(EFI_TIME) == Size);
}  // namespace BiosInstallDate

// KX_TAGS (setup namespace, 324 bytes): the asset tracking number is the
// text of its first field (81 CHAR16, terminated when shorter); the
// ownership tag follows it.
namespace KxTags {
namespace L = SetupLayout::KX_TAGS;
inline constexpr const CHAR16* Name = L::Name;
inline constexpr UINTN Size = L::Size;
inline constexpr UINTN AssetTrackingNumberBytes = L::AssetTrackingNumber.Width;
static_assert(L::AssetTrackingNumber.Offset == 0 && AssetTrackingNumberBytes <= Size);
}  // namespace KxTags

// FactoryConfig (factory namespace, 500 bytes): the feature-byte text.
namespace FactoryConfig {
inline constexpr const CHAR16* Name = SetupLayout::FactoryConfig::Name;
// The work copy that the line split spreads: 250 characters with the
// terminator.
inline constexpr UINTN SplitBufferCharacters = 250;
}  // namespace FactoryConfig

// BuildId (factory namespace, 112 bytes): the build-id text.
namespace BuildId {
inline constexpr const CHAR16* Name = SetupLayout::BuildId::Name;
}  // namespace BuildId

// BornOnDate (manufacturing-record namespace): eight ASCII digits YYYYMMDD.
namespace BornOnDate {
inline constexpr CHAR16 Name[] = u"BornOnDate";
inline constexpr UINTN Digits = 8;
inline constexpr UINTN Year = 0;   // 4 digits
inline constexpr UINTN Month = 4;  // 2 digits
inline constexpr UINTN Day = 6;    // 2 digits
}  // namespace BornOnDate

// PlatformSupport (setup namespace, 39 bytes): byte 7 (copied from the
// platform's management-engine flag) chooses how the microcode revision is
// read.
namespace PlatformSupport {
namespace L = SetupLayout::PlatformSupport;
inline constexpr const CHAR16* Name = L::Name;
inline constexpr UINTN Size = L::Size;
inline constexpr UINTN MicrocodeThroughCpuid = L::ManagementEnginePresent.Offset;
static_assert(MicrocodeThroughCpuid == 7);
}  // namespace PlatformSupport

// ---------------------------------------------------------------------------
// SMBIOS fields (byte offsets in the formatted area of a record)
// ---------------------------------------------------------------------------
namespace Smbios {
inline constexpr UINTN Handle = 2;  // word, every record

namespace Bios {  // type 0
inline constexpr UINT8 Type = 0;
inline constexpr UINTN Version = 0x05;      // string
inline constexpr UINTN ReleaseDate = 0x08;  // string
}  // namespace Bios

namespace System {  // type 1
inline constexpr UINT8 Type = 1;
inline constexpr UINTN ProductName = 0x05;   // string
inline constexpr UINTN SerialNumber = 0x07;  // string
inline constexpr UINTN Uuid = 0x08;          // 16 bytes
inline constexpr UINTN UuidSize = 16;
inline constexpr UINTN SkuNumber = 0x19;     // string
inline constexpr UINTN Family = 0x1A;        // string
}  // namespace System

namespace Baseboard {  // type 2
inline constexpr UINT8 Type = 2;
inline constexpr UINTN Product = 0x05;       // string
inline constexpr UINTN SerialNumber = 0x07;  // string
}  // namespace Baseboard

namespace Enclosure {  // type 3
inline constexpr UINT8 Type = 3;
inline constexpr UINTN AssetTag = 0x08;  // string
}  // namespace Enclosure

namespace Processor {  // type 4
inline constexpr UINT8 Type = 4;
inline constexpr UINTN ProcessorId = 0x08;   // qword; the stepping is in the low four bits
inline constexpr UINTN Version = 0x10;       // string
inline constexpr UINTN CurrentSpeed = 0x16;  // word, MHz
inline constexpr UINTN L1CacheHandle = 0x1A;  // word
inline constexpr UINTN L2CacheHandle = 0x1C;  // word
inline constexpr UINTN L3CacheHandle = 0x1E;  // word
}  // namespace Processor

namespace Cache {  // type 7
inline constexpr UINT8 Type = 7;
inline constexpr UINTN Configuration = 0x05;  // word; bits 1:0 are the level - 1
inline constexpr UINTN InstalledSize = 0x09;  // word
inline constexpr UINTN SystemCacheType = 0x11;  // byte
inline constexpr UINT8 TypeInstruction = 3;
inline constexpr UINT8 TypeData = 4;
}  // namespace Cache

namespace MemoryArray {  // type 16
inline constexpr UINT8 Type = 16;
inline constexpr UINTN NumberOfDevices = 0x0D;  // word
}  // namespace MemoryArray

namespace MemoryDevice {  // type 17
inline constexpr UINT8 Type = 17;
inline constexpr UINTN ArrayHandle = 0x04;     // word
inline constexpr UINTN Size = 0x0C;            // word
inline constexpr UINTN DeviceLocator = 0x10;   // string
inline constexpr UINTN Speed = 0x15;           // word, MT/s
inline constexpr UINTN Manufacturer = 0x17;    // string
inline constexpr UINTN ExtendedSize = 0x1C;    // dword, MB
inline constexpr UINTN ConfiguredSpeed = 0x20;  // word
inline constexpr UINT16 SizeUnknown = 0xFFFF;
inline constexpr UINT16 SizeExtended = 0x7FFF;
inline constexpr UINT16 SizeInKilobytes = 0x8000;
}  // namespace MemoryDevice

namespace MappedAddress {  // type 19
inline constexpr UINT8 Type = 19;
inline constexpr UINTN StartingAddress = 0x04;          // dword, KB
inline constexpr UINTN EndingAddress = 0x08;            // dword, KB
inline constexpr UINTN ExtendedStartingAddress = 0x0F;  // qword, bytes
inline constexpr UINTN ExtendedEndingAddress = 0x17;    // qword, bytes
inline constexpr UINT32 UseExtended = 0xFFFFFFFF;
}  // namespace MappedAddress

namespace Battery {  // type 22
inline constexpr UINT8 Type = 22;
inline constexpr UINTN SbdsSerialNumber = 0x10;    // word
inline constexpr UINTN SbdsManufactureDate = 0x12;  // word
}  // namespace Battery
}  // namespace Smbios

// ---------------------------------------------------------------------------
// Dynamic-string keys set by the fill
// ---------------------------------------------------------------------------
namespace Key {
inline constexpr UINTN SystemBios = 0x01;
inline constexpr UINTN ProductName = 0x03;
inline constexpr UINTN SerialNumber = 0x04;
inline constexpr UINTN SkuNumber = 0x06;
inline constexpr UINTN Uuid = 0x08;
inline constexpr UINTN BoardCtNumber = 0x09;
inline constexpr UINTN EnclosureAssetTag = 0x0A;      // and 0x0B, its second line
inline constexpr UINTN EnclosureAssetTagLine2 = 0x0B;
inline constexpr UINTN AssetTrackingNumber = 0x0C;    // and 0x0D, its second line
inline constexpr UINTN AssetTrackingNumberLine2 = 0x0D;
inline constexpr UINTN MemorySize = 0x0E;
inline constexpr UINTN FeatureByte = 0x0F;  // lines 1 to 5: 0x0F to 0x13
inline constexpr UINTN FeatureByteLines = 5;
inline constexpr UINTN BuildId = 0x14;
inline constexpr UINTN ProductFamily = 0x15;
inline constexpr UINTN BoardId = 0x16;
inline constexpr UINTN PrimaryBattery = 0x1C;  // 0x1D: the second battery
inline constexpr UINTN BornOnDate = 0x25;
inline constexpr UINTN InstallDate = 0x26;
inline constexpr UINTN BiosVersion = 0x27;
inline constexpr UINTN BiosReleaseDate = 0x28;
// Per processor p (0 or 1): base + p.
inline constexpr UINTN CacheSizes = 0x29;
inline constexpr UINTN ProcessorType = 0x2B;
inline constexpr UINTN ProcessorSpeed = 0x2D;
inline constexpr UINTN Stepping = 0x2F;
inline constexpr UINTN Microcode = 0x31;
inline constexpr UINTN MemorySpeed = 0x33;
// Memory slot k (1 to 8): base + k - 1.
inline constexpr UINTN FirstArraySlotPrompt = 0x34;
inline constexpr UINTN OtherArraySlotPrompt = 0x3C;
inline constexpr UINTN FirstArraySlotValue = 0x44;
inline constexpr UINTN OtherArraySlotValue = 0x4C;
}  // namespace Key

}  // namespace SysinfoLayout
