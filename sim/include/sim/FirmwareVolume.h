// Firmware volumes of the simulated firmware (host only): the files a PC
// keeps in its flash, each volume on a handle of its own with
// EFI_FIRMWARE_VOLUME2_PROTOCOL and a device path.
//
// A volume holds files by name GUID; a file holds sections. The protocol:
//   GetVolumeAttributes: memory mapped, read enabled.
//   ReadSection(file, type, instance): the data of the instance-th section
//     of that type (EFI_SECTION_ALL: of any type), without its header. With
//     *Buffer NULL the volume allocates the data from pool
//     (EfiBootServicesData) and the caller frees it; otherwise it copies at
//     most *BufferSize bytes into the caller's buffer and answers
//     EFI_WARN_BUFFER_TOO_SMALL when the data was cut. *BufferSize is the
//     whole data size, *AuthenticationStatus 0. EFI_NOT_FOUND when the file
//     or the section is not there, EFI_OUT_OF_RESOURCES when the pool
//     refuses, EFI_INVALID_PARAMETER for a NULL argument.
//   ReadFile(file) with Buffer NULL: the file's type, attributes 0 and the
//     size of its data (every section with its 4-byte common header, each
//     aligned to 4 bytes); with a buffer, the data itself, as ReadSection
//     copies. GetNextFile walks the files in volume order (a key of 8
//     bytes). GetInfo, SetInfo, SetVolumeAttributes and WriteFile answer
//     EFI_UNSUPPORTED.
// Every ReadSection call is recorded (ReadSectionCalls), with whether the
// volume allocated the data: LoadImage of the simulated firmware reads the
// PE32 section of the file it loads into a buffer of its own, so a test
// can tell its reads from a driver's search.
//
// The device path of a volume is one firmware-volume node (media type 4,
// subtype 7) with the volume's name GUID and the end node, as real
// firmware gives a volume it found in flash. A volume's handle and
// interfaces belong to one boot: install the volume again at every boot
// (the firmware contents of sim/Applications.h do that).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "efi/Uefi.h"
#include "sim/Machine.h"

namespace sim {

struct FirmwareSection {
  EFI_SECTION_TYPE type = EFI_SECTION_RAW;
  std::vector<std::uint8_t> data;
};

struct FirmwareFile {
  EFI_GUID name{};
  EFI_FV_FILETYPE type = EFI_FV_FILETYPE_APPLICATION;
  std::vector<FirmwareSection> sections;
};

// A file whose PE32 section is a host image of `machine` (see
// Machine::HostImageSection): LoadImage can load it from the volume that
// holds it, and StartImage runs `entry`. A user-interface section carries
// `label` (UTF-16 with its NUL) when given.
FirmwareFile HostImageFile(Machine& machine, const EFI_GUID& name, HostImageEntry entry,
                           ImageSubsystem subsystem = ImageSubsystem::Application, const std::u16string& label = {});

struct ReadSectionCall {
  EFI_GUID file{};
  EFI_SECTION_TYPE sectionType = 0;
  UINTN instance = 0;
  bool allocated = false;  // the caller passed *Buffer NULL: the volume allocated the data
  EFI_STATUS status = EFI_SUCCESS;
};

class FirmwareVolume {
 public:
  explicit FirmwareVolume(const EFI_GUID& name, std::vector<FirmwareFile> files = {});
  ~FirmwareVolume();
  FirmwareVolume(const FirmwareVolume&) = delete;
  FirmwareVolume& operator=(const FirmwareVolume&) = delete;

  // The name GUID of the volume's device-path node.
  EFI_GUID name;
  std::vector<FirmwareFile> files;
  // Install EFI_DEVICE_PATH_PROTOCOL with the volume (false: a volume
  // handle without a device path).
  bool devicePath = true;
  // When set, every ReadSection and ReadFile answers this status and reads
  // nothing (a volume that cannot be read).
  std::optional<EFI_STATUS> readSectionAnswer;

  // Installs the interfaces on a new handle of the machine's running boot.
  // EFI_NOT_READY when the machine is not booted, EFI_ALREADY_STARTED when
  // the volume is installed in the running boot already.
  EFI_STATUS Install(Machine& machine);
  EFI_STATUS Uninstall();
  bool Installed() const;
  EFI_HANDLE Handle() const { return handle_; }
  // The bytes of the volume's device path (end node included).
  std::vector<std::uint8_t> DevicePath() const;
  // The device path of a file of this volume: volume node, file node, end.
  std::vector<std::uint8_t> FilePath(const EFI_GUID& file) const;
  const FirmwareFile* FindFile(const EFI_GUID& file) const;

  const std::vector<ReadSectionCall>& ReadSectionCalls() const { return readSectionCalls_; }
  void ClearCalls() { readSectionCalls_.clear(); }
  EFI_FIRMWARE_VOLUME2_PROTOCOL* Protocol() { return &interface_.protocol; }

 private:
#pragma pack(push, 1)
  struct VolumePath {
    MEDIA_FW_VOL_DEVICE_PATH volume;
    EFI_DEVICE_PATH_PROTOCOL end;
  };
#pragma pack(pop)
  struct Interface {
    EFI_FIRMWARE_VOLUME2_PROTOCOL protocol;
    FirmwareVolume* owner;
  };
  static FirmwareVolume* Of(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This);
  // Copies data out as ReadSection and ReadFile do.
  EFI_STATUS Hand(const std::vector<std::uint8_t>& data, VOID** buffer, UINTN* size, const char* origin);
  std::vector<std::uint8_t> FileData(const FirmwareFile& file) const;

  static EFI_STATUS EFIAPI GetAttributesEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, EFI_FV_ATTRIBUTES* Attributes);
  static EFI_STATUS EFIAPI SetAttributesEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, EFI_FV_ATTRIBUTES* Attributes);
  static EFI_STATUS EFIAPI ReadFileEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid,
                                         VOID** Buffer, UINTN* BufferSize, EFI_FV_FILETYPE* FoundType,
                                         EFI_FV_FILE_ATTRIBUTES* FileAttributes, UINT32* AuthenticationStatus);
  static EFI_STATUS EFIAPI ReadSectionEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid,
                                            EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID** Buffer,
                                            UINTN* BufferSize, UINT32* AuthenticationStatus);
  static EFI_STATUS EFIAPI WriteFileEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, UINT32 NumberOfFiles,
                                          UINT32 WritePolicy, VOID* FileData);
  static EFI_STATUS EFIAPI GetNextFileEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, VOID* Key,
                                            EFI_FV_FILETYPE* FileType, EFI_GUID* NameGuid,
                                            EFI_FV_FILE_ATTRIBUTES* Attributes, UINTN* Size);
  static EFI_STATUS EFIAPI GetInfoEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* InformationType,
                                        UINTN* BufferSize, VOID* Buffer);
  static EFI_STATUS EFIAPI SetInfoEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* InformationType,
                                        UINTN BufferSize, const VOID* Buffer);

  Interface interface_;
  VolumePath path_{};
  Machine* machine_ = nullptr;
  EFI_HANDLE handle_ = nullptr;
  unsigned boot_ = 0;
  std::vector<ReadSectionCall> readSectionCalls_;
};

}  // namespace sim
