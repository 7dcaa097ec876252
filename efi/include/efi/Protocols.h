// Graphics output, firmware volume, SMBIOS and management-mode
// communication protocols, as the UEFI and PI specifications lay them out.
#pragma once

#include "efi/UefiSpec.h"

// ---------------------------------------------------------------------------
// Graphics output
// ---------------------------------------------------------------------------
struct EFI_PIXEL_BITMASK {
  // Bit positions of each colour inside one pixel, meaningful only when the mode's PixelFormat is
  // PixelBitMask. In the other formats the layout follows from the format alone, so code must
  // check the format before using the masks.
  UINT32 RedMask;
  UINT32 GreenMask;
  UINT32 BlueMask;
  UINT32 ReservedMask;
};

// The fixed UINT32 base keeps this at 4 bytes inside the mode structure. Values count up from 0,
// so the order of the names is part of the binary interface, and PixelFormatMax (4) is a bound and
// not a format.
enum EFI_GRAPHICS_PIXEL_FORMAT : UINT32 {
  PixelRedGreenBlueReserved8BitPerColor,
  // Blue sits at the lowest address, so a pixel read as a little-endian UINT32 looks like
  // 0x00RRGGBB, the same order as EFI_GRAPHICS_OUTPUT_BLT_PIXEL.
  PixelBlueGreenRedReserved8BitPerColor,
  PixelBitMask,
  // This format offers no linear frame buffer to write to, so drawing has to go through Blt.
  PixelBltOnly,
  PixelFormatMax
};

struct EFI_GRAPHICS_OUTPUT_MODE_INFORMATION {
  UINT32 Version;
  UINT32 HorizontalResolution;
  UINT32 VerticalResolution;
  EFI_GRAPHICS_PIXEL_FORMAT PixelFormat;
  EFI_PIXEL_BITMASK PixelInformation;
  // The stride in pixels, which can be larger than HorizontalResolution. Rows must be addressed
  // with this value: with 1366 visible pixels, a stride of 1376 and 4 bytes per pixel, row 2
  // starts at byte 2 * 1376 * 4 = 11008. Using the visible width would skew the picture.
  UINT32 PixelsPerScanLine;
};
// Three UINT32 (12), the format (4), four masks (16) and the stride (4) make 36, with no padding
// because every member is 4-byte aligned.
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION) == 36);

struct EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE {
  // Mode numbers run from 0 to MaxMode - 1.
  UINT32 MaxMode;
  UINT32 Mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info;
  UINTN SizeOfInfo;
  EFI_PHYSICAL_ADDRESS FrameBufferBase;
  UINTN FrameBufferSize;
};

// The byte order is fixed as blue, green, red, whatever PixelFormat the screen uses, since Blt
// does the conversion.
struct EFI_GRAPHICS_OUTPUT_BLT_PIXEL {
  UINT8 Blue;
  UINT8 Green;
  UINT8 Red;
  UINT8 Reserved;
};

// The operation decides which arguments of Blt count. A video fill reads only the first pixel of
// BltBuffer, and a video-to-video copy does not use the buffer.
enum EFI_GRAPHICS_OUTPUT_BLT_OPERATION : UINT32 {
  EfiBltVideoFill,
  EfiBltVideoToBltBuffer,
  EfiBltBufferToVideo,
  EfiBltVideoToVideo,
  EfiGraphicsOutputBltOperationMax
};

// Declared ahead of its body because the function pointer types below take a This pointer, while
// the body in turn needs those types.
struct EFI_GRAPHICS_OUTPUT_PROTOCOL;
// Info is a pointer to a pointer because the callee allocates the structure; the caller releases
// it with FreePool.
typedef EFI_STATUS(EFIAPI* EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE)(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber, UINTN* SizeOfInfo, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info);
typedef EFI_STATUS(EFIAPI* EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE)(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber);
// Coordinates, Width and Height are in pixels, but Delta is the length of a BltBuffer row in
// bytes. For a rectangle inside a 100-pixel-wide buffer Delta is 100 * 4 = 400; 0 means that the
// buffer is exactly Width pixels wide.
typedef EFI_STATUS(EFIAPI* EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT)(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* BltBuffer, EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX, UINTN SourceY, UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta);
struct EFI_GRAPHICS_OUTPUT_PROTOCOL {
  EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE QueryMode;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE SetMode;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT Blt;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* Mode;
};

// ---------------------------------------------------------------------------
// Firmware volume 2 (PI)
// ---------------------------------------------------------------------------
typedef UINT8 EFI_SECTION_TYPE;
typedef UINT8 EFI_FV_FILETYPE;
typedef UINT32 EFI_FV_FILE_ATTRIBUTES;
typedef UINT64 EFI_FV_ATTRIBUTES;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_PE32 = 0x10;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_USER_INTERFACE = 0x15;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_RAW = 0x19;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_RAW = 0x01;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_DRIVER = 0x07;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_APPLICATION = 0x09;
// Volume attributes (EFI_FV_ATTRIBUTES bits).
inline constexpr EFI_FV_ATTRIBUTES EFI_FV2_READ_DISABLE_CAP = 0x0000000000000001ull;
inline constexpr EFI_FV_ATTRIBUTES EFI_FV2_READ_ENABLE_CAP = 0x0000000000000002ull;
// The two CAP bits tell whether the read state can be changed, while this bit reports the present
// state. Test the bits singly: 0x806 means that reading can be enabled, is enabled now, and the
// volume is memory mapped.
inline constexpr EFI_FV_ATTRIBUTES EFI_FV2_READ_STATUS = 0x0000000000000004ull;
inline constexpr EFI_FV_ATTRIBUTES EFI_FV2_MEMORY_MAPPED = 0x0000000000000800ull;

struct EFI_FIRMWARE_VOLUME2_PROTOCOL;
typedef EFI_STATUS(EFIAPI* EFI_FV_GET_ATTRIBUTES)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, EFI_FV_ATTRIBUTES* FvAttributes);
typedef EFI_STATUS(EFIAPI* EFI_FV_SET_ATTRIBUTES)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, EFI_FV_ATTRIBUTES* FvAttributes);
// The value of *Buffer on entry matters. NULL asks the callee to allocate from pool, which the
// caller then frees; anything else is taken as a caller buffer of *BufferSize bytes. An
// uninitialised pointer would therefore be written through.
typedef EFI_STATUS(EFIAPI* EFI_FV_READ_FILE)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid, VOID** Buffer, UINTN* BufferSize, EFI_FV_FILETYPE* FoundType, EFI_FV_FILE_ATTRIBUTES* FileAttributes, UINT32* AuthenticationStatus);
// SectionInstance counts from 0 among the sections of the requested type, not among all sections
// of the file.
typedef EFI_STATUS(EFIAPI* EFI_FV_READ_SECTION)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid, EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID** Buffer, UINTN* BufferSize, UINT32* AuthenticationStatus);
typedef EFI_STATUS(EFIAPI* EFI_FV_WRITE_FILE)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, UINT32 NumberOfFiles, UINT32 WritePolicy, VOID* FileData);
// Key holds the search position. The caller supplies KeySize bytes, zeroes them before the first
// call and passes them back untouched until EFI_NOT_FOUND. FileType is also an input: 0 accepts
// all types, and it must be set again before each call because the found type overwrites it.
typedef EFI_STATUS(EFIAPI* EFI_FV_GET_NEXT_FILE)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, VOID* Key, EFI_FV_FILETYPE* FileType, EFI_GUID* NameGuid, EFI_FV_FILE_ATTRIBUTES* Attributes, UINTN* Size);
typedef EFI_STATUS(EFIAPI* EFI_FV_GET_INFO)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* InformationType, UINTN* BufferSize, VOID* Buffer);
typedef EFI_STATUS(EFIAPI* EFI_FV_SET_INFO)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* InformationType, UINTN BufferSize, const VOID* Buffer);
struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  EFI_FV_GET_ATTRIBUTES GetVolumeAttributes;
  EFI_FV_SET_ATTRIBUTES SetVolumeAttributes;
  EFI_FV_READ_FILE ReadFile;
  EFI_FV_READ_SECTION ReadSection;
  EFI_FV_WRITE_FILE WriteFile;
  EFI_FV_GET_NEXT_FILE GetNextFile;
  // Four bytes of padding follow, which puts ParentHandle at offset 56.
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  EFI_FV_GET_INFO GetInfo;
  EFI_FV_SET_INFO SetInfo;
};
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadSection) == 24);

#pragma pack(push, 1)
// Firmware file device path node (media type 4, subtype 6).
struct MEDIA_FW_VOL_FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvFileName;
};
#pragma pack(pop)
// A 4-byte header plus a 16-byte GUID. Packing also lowers the alignment to 1, as nodes follow one
// another in a path without padding. The header's Length for this node is the bytes 20, 0.
static_assert(sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) == 20);

#pragma pack(push, 1)
// Firmware volume device path node (media type 4, subtype 7).
struct MEDIA_FW_VOL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvName;
};
#pragma pack(pop)
static_assert(sizeof(MEDIA_FW_VOL_DEVICE_PATH) == 20);

// ---------------------------------------------------------------------------
// SMBIOS (PI)
// ---------------------------------------------------------------------------
typedef UINT8 EFI_SMBIOS_TYPE;
typedef UINT16 EFI_SMBIOS_HANDLE;
// As the input handle of Add it asks for a free handle to be assigned, and as the input of GetNext
// it starts the enumeration at the first record.
inline constexpr EFI_SMBIOS_HANDLE SMBIOS_HANDLE_PI_RESERVED = 0xFFFE;

#pragma pack(push, 1)
struct EFI_SMBIOS_TABLE_HEADER {
  EFI_SMBIOS_TYPE Type;
  // Covers the formatted area including this header, but not the text strings, which start at the
  // record's address plus Length and end with two zero bytes.
  UINT8 Length;
  EFI_SMBIOS_HANDLE Handle;
};
#pragma pack(pop)
static_assert(sizeof(EFI_SMBIOS_TABLE_HEADER) == 4);

struct EFI_SMBIOS_PROTOCOL;
typedef EFI_STATUS(EFIAPI* EFI_SMBIOS_ADD)(const EFI_SMBIOS_PROTOCOL* This, EFI_HANDLE ProducerHandle, EFI_SMBIOS_HANDLE* SmbiosHandle, EFI_SMBIOS_TABLE_HEADER* Record);
// String numbers count from 1, because 0 in a record's string field means that there is no string.
typedef EFI_STATUS(EFIAPI* EFI_SMBIOS_UPDATE_STRING)(const EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE* SmbiosHandle, UINTN* StringNumber, CHAR8* String);
typedef EFI_STATUS(EFIAPI* EFI_SMBIOS_REMOVE)(const EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE SmbiosHandle);
// SmbiosHandle is both input and output, so passing the same variable back continues the walk. A
// non-NULL Type restricts it to records of that type.
typedef EFI_STATUS(EFIAPI* EFI_SMBIOS_GET_NEXT)(const EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE* SmbiosHandle, EFI_SMBIOS_TYPE* Type, EFI_SMBIOS_TABLE_HEADER** Record, EFI_HANDLE* ProducerHandle);
struct EFI_SMBIOS_PROTOCOL {
  EFI_SMBIOS_ADD Add;
  EFI_SMBIOS_UPDATE_STRING UpdateString;
  EFI_SMBIOS_REMOVE Remove;
  EFI_SMBIOS_GET_NEXT GetNext;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
};
static_assert(offsetof(EFI_SMBIOS_PROTOCOL, GetNext) == 24);

// ---------------------------------------------------------------------------
// Management-mode communication (PI)
// ---------------------------------------------------------------------------
#pragma pack(push, 1)
struct EFI_SMM_COMMUNICATE_HEADER {
  EFI_GUID HeaderGuid;
  // Counts the bytes of Data only, without the header.
  UINTN MessageLength;
  // Stands for a payload of variable length. The one element makes the packed size 25, so buffer
  // sizes must start from the offset of Data and not from sizeof.
  UINT8 Data[1];
};
#pragma pack(pop)
static_assert(offsetof(EFI_SMM_COMMUNICATE_HEADER, MessageLength) == 16);
static_assert(offsetof(EFI_SMM_COMMUNICATE_HEADER, Data) == 24);
// Equals the offset of Data. A 16-byte payload has MessageLength 16 and needs a buffer of 24 + 16
// = 40 bytes.
inline constexpr UINTN SMM_COMMUNICATE_HEADER_SIZE = 24;

struct EFI_SMM_COMMUNICATION_PROTOCOL;
// CommSize carries the buffer size in and the size of the returned data out, so it has to be set
// again before the buffer is reused.
typedef EFI_STATUS(EFIAPI* EFI_SMM_COMMUNICATE2)(const EFI_SMM_COMMUNICATION_PROTOCOL* This, VOID* CommBuffer, UINTN* CommSize);
struct EFI_SMM_COMMUNICATION_PROTOCOL {
  EFI_SMM_COMMUNICATE2 Communicate;
};

// The communication region table that the platform publishes in the
// configuration table: a header followed by memory descriptors.
struct SMM_COMMUNICATION_REGION_TABLE {
  UINT32 Version;
  UINT32 NumberOfEntries;
  // The distance between entries, which may exceed sizeof(EFI_MEMORY_DESCRIPTOR). Entry i lies at
  // 16 + i * DescriptorSize; with a size of 48, entry 2 is at 112.
  UINT32 DescriptorSize;
  UINT32 Reserved;
  // EFI_MEMORY_DESCRIPTOR Entry[NumberOfEntries] follows at offset 16.
};
static_assert(sizeof(SMM_COMMUNICATION_REGION_TABLE) == 16);

// ---------------------------------------------------------------------------
// Simple file system and file access
// ---------------------------------------------------------------------------
inline constexpr UINT64 EFI_FILE_MODE_READ = 0x0000000000000001ULL;
inline constexpr UINT64 EFI_FILE_MODE_WRITE = 0x0000000000000002ULL;
// Bit 63, so the mode has to stay in a 64-bit variable. Creation is valid only together with both
// read and write.
inline constexpr UINT64 EFI_FILE_MODE_CREATE = 0x8000000000000000ULL;
// Has the same value as EFI_FILE_MODE_READ but belongs in the Attributes argument of Open. Both
// arguments are UINT64, so the compiler does not notice when they are swapped.
inline constexpr UINT64 EFI_FILE_READ_ONLY = 0x0000000000000001ULL;
inline constexpr UINT64 EFI_FILE_DIRECTORY = 0x0000000000000010ULL;

// Only declared here, which is enough for the pointers that the Ex functions take.
struct EFI_FILE_IO_TOKEN;
struct EFI_FILE_PROTOCOL;
typedef EFI_STATUS(EFIAPI* EFI_FILE_OPEN)(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle, const CHAR16* FileName, UINT64 OpenMode, UINT64 Attributes);
typedef EFI_STATUS(EFIAPI* EFI_FILE_CLOSE)(EFI_FILE_PROTOCOL* This);
// The handle is closed even when the deletion fails. That failure is reported as
// EFI_WARN_DELETE_FAILURE, a warning that EFI_ERROR does not catch.
typedef EFI_STATUS(EFIAPI* EFI_FILE_DELETE)(EFI_FILE_PROTOCOL* This);
// BufferSize is replaced by the number of bytes read, and 0 with success means end of file. On a
// directory each read returns one entry instead of raw bytes.
typedef EFI_STATUS(EFIAPI* EFI_FILE_READ)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, VOID* Buffer);
typedef EFI_STATUS(EFIAPI* EFI_FILE_WRITE)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, const VOID* Buffer);
typedef EFI_STATUS(EFIAPI* EFI_FILE_GET_POSITION)(EFI_FILE_PROTOCOL* This, UINT64* Position);
// A position of 0xFFFFFFFFFFFFFFFF moves to the end of the file. A directory accepts only 0, which
// restarts its listing.
typedef EFI_STATUS(EFIAPI* EFI_FILE_SET_POSITION)(EFI_FILE_PROTOCOL* This, UINT64 Position);
typedef EFI_STATUS(EFIAPI* EFI_FILE_GET_INFO)(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType, UINTN* BufferSize, VOID* Buffer);
typedef EFI_STATUS(EFIAPI* EFI_FILE_SET_INFO)(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType, UINTN BufferSize, const VOID* Buffer);
typedef EFI_STATUS(EFIAPI* EFI_FILE_FLUSH)(EFI_FILE_PROTOCOL* This);
typedef EFI_STATUS(EFIAPI* EFI_FILE_OPEN_EX)(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle, const CHAR16* FileName, UINT64 OpenMode, UINT64 Attributes, EFI_FILE_IO_TOKEN* Token);
typedef EFI_STATUS(EFIAPI* EFI_FILE_READ_EX)(EFI_FILE_PROTOCOL* This, EFI_FILE_IO_TOKEN* Token);
typedef EFI_STATUS(EFIAPI* EFI_FILE_WRITE_EX)(EFI_FILE_PROTOCOL* This, EFI_FILE_IO_TOKEN* Token);
typedef EFI_STATUS(EFIAPI* EFI_FILE_FLUSH_EX)(EFI_FILE_PROTOCOL* This, EFI_FILE_IO_TOKEN* Token);
struct EFI_FILE_PROTOCOL {
  // Check this before using OpenEx and the members after it, since first-revision implementations
  // end at Flush.
  UINT64 Revision;
  EFI_FILE_OPEN Open;
  EFI_FILE_CLOSE Close;
  EFI_FILE_DELETE Delete;
  EFI_FILE_READ Read;
  EFI_FILE_WRITE Write;
  EFI_FILE_GET_POSITION GetPosition;
  EFI_FILE_SET_POSITION SetPosition;
  EFI_FILE_GET_INFO GetInfo;
  EFI_FILE_SET_INFO SetInfo;
  EFI_FILE_FLUSH Flush;
  EFI_FILE_OPEN_EX OpenEx;
  EFI_FILE_READ_EX ReadEx;
  EFI_FILE_WRITE_EX WriteEx;
  EFI_FILE_FLUSH_EX FlushEx;
};
static_assert(offsetof(EFI_FILE_PROTOCOL, Read) == 32);
static_assert(offsetof(EFI_FILE_PROTOCOL, Flush) == 80);
// The revision and 14 function pointers: 8 + 14 * 8 = 120.
static_assert(sizeof(EFI_FILE_PROTOCOL) == 120);

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;
// Root is an open handle that the caller has to close like any other file.
typedef EFI_STATUS(EFIAPI* EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root);
struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME OpenVolume;
};
static_assert(sizeof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL) == 16);
