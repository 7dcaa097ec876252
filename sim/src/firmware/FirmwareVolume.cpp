// Firmware volumes: EFI_FIRMWARE_VOLUME2_PROTOCOL over a list of files.
#include "sim/FirmwareVolume.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "sim/Text.h"

namespace sim {

namespace {

// As a requested type this matches every section, so the instance number then counts all sections
// of the file.
constexpr EFI_SECTION_TYPE kAnySection = 0x00;  // EFI_SECTION_ALL
constexpr std::size_t kSectionHeaderSize = 4;   // EFI_COMMON_SECTION_HEADER

void AppendBytes(std::vector<std::uint8_t>& out, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), bytes, bytes + size);
}

}  // namespace

// Wraps a host function as a firmware file. The machine supplies the bytes of the PE32 section
// that stand for the entry. Any subsystem other than Application produces a driver file.
FirmwareFile HostImageFile(Machine& machine, const EFI_GUID& name, HostImageEntry entry, ImageSubsystem subsystem,
                           const std::u16string& label) {
  FirmwareFile file;
  file.name = name;
  file.type = subsystem == ImageSubsystem::Application ? EFI_FV_FILETYPE_APPLICATION : EFI_FV_FILETYPE_DRIVER;
  file.sections.push_back(FirmwareSection{EFI_SECTION_PE32, machine.HostImageSection(std::move(entry), subsystem)});
  // An empty label produces no user interface section at all. Otherwise the name is stored as
  // UTF-16 with a terminator: the 18 characters of "System Diagnostics" take 38 bytes.
  if (!label.empty()) {
    FirmwareSection ui{EFI_SECTION_USER_INTERFACE, {}};
    AppendBytes(ui.data, label.data(), label.size() * sizeof(char16_t));
    ui.data.push_back(0);
    ui.data.push_back(0);
    file.sections.push_back(std::move(ui));
  }
  return file;
}

FirmwareVolume::FirmwareVolume(const EFI_GUID& volumeName, std::vector<FirmwareFile> volumeFiles)
    : name(volumeName), files(std::move(volumeFiles)) {
  EFI_FIRMWARE_VOLUME2_PROTOCOL& p = interface_.protocol;
  p.GetVolumeAttributes = GetAttributesEntry;
  p.SetVolumeAttributes = SetAttributesEntry;
  p.ReadFile = ReadFileEntry;
  p.ReadSection = ReadSectionEntry;
  p.WriteFile = WriteFileEntry;
  p.GetNextFile = GetNextFileEntry;
  // GetNextFile keeps a UINT64 position in the caller's key, so callers must provide 8 bytes.
  p.KeySize = sizeof(UINT64);
  p.ParentHandle = nullptr;
  p.GetInfo = GetInfoEntry;
  p.SetInfo = SetInfoEntry;
  // The static entry points receive only the protocol pointer and find the object through this
  // field. The object must therefore stay at its address while the protocol is in use.
  interface_.owner = this;
}

FirmwareVolume::~FirmwareVolume() = default;

FirmwareVolume* FirmwareVolume::Of(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This) {
  if (This == nullptr) return nullptr;
  // The protocol is the first member of the interface record.
  return reinterpret_cast<const Interface*>(This)->owner;
}

// Publishes the volume on a new handle. The machine, handle and boot number are stored only after
// every step succeeded, so a failed first install leaves the volume not installed.
EFI_STATUS FirmwareVolume::Install(Machine& machine) {
  if (!machine.Booted()) return EFI_NOT_READY;
  if (Installed() && machine_ == &machine) return EFI_ALREADY_STARTED;
  // The path is a 20-byte volume node, made of a 4-byte header and a 16-byte GUID, followed by a
  // 4-byte end node. It is rebuilt at each install, so a changed name takes effect then.
  path_.volume = MEDIA_FW_VOL_DEVICE_PATH{{MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, {20, 0}}, name};
  path_.end = EFI_DEVICE_PATH_PROTOCOL{END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = machine.InstallProtocol(&handle, gEfiFirmwareVolume2ProtocolGuid, &interface_.protocol);
  if (EFI_ERROR(status)) return status;
  if (devicePath) {
    status = machine.InstallProtocol(&handle, gEfiDevicePathProtocolGuid, &path_);
    if (EFI_ERROR(status)) {
      // Takes the first protocol back, so a failure does not leave a volume without its requested
      // device path.
      machine.UninstallProtocol(handle, gEfiFirmwareVolume2ProtocolGuid, &interface_.protocol);
      return status;
    }
  }
  machine_ = &machine;
  handle_ = handle;
  boot_ = machine.BootCount();
  return EFI_SUCCESS;
}

EFI_STATUS FirmwareVolume::Uninstall() {
  if (!Installed()) return EFI_NOT_FOUND;
  // The device path is removed only if the handle still carries this object's own path. It may be
  // absent, because installing it is optional.
  if (machine_->FindProtocol(handle_, gEfiDevicePathProtocolGuid) == &path_)
    machine_->UninstallProtocol(handle_, gEfiDevicePathProtocolGuid, &path_);
  const EFI_STATUS status = machine_->UninstallProtocol(handle_, gEfiFirmwareVolume2ProtocolGuid, &interface_.protocol);
  // The handle is kept when removal fails, so Installed() still reports the volume and the call
  // can be repeated.
  if (!EFI_ERROR(status)) handle_ = nullptr;
  return status;
}

bool FirmwareVolume::Installed() const {
  // A handle belongs to the boot it was made in. After a reboot the counts differ, so the volume
  // reads as not installed and Install can publish it again.
  if (machine_ == nullptr || handle_ == nullptr || !machine_->Booted() || machine_->BootCount() != boot_) return false;
  // Comparing the pointer also catches a protocol that was removed or replaced without going
  // through this object.
  return machine_->FindProtocol(handle_, gEfiFirmwareVolume2ProtocolGuid) == &interface_.protocol;
}

// Builds the path from the name alone, so it works before installation and whether or not the
// devicePath option is set.
std::vector<std::uint8_t> FirmwareVolume::DevicePath() const {
  VolumePath path{{{MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, {20, 0}}, name},
                  {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
  std::vector<std::uint8_t> out;
  AppendBytes(out, &path, sizeof(path));
  return out;
}

std::vector<std::uint8_t> FirmwareVolume::FilePath(const EFI_GUID& file) const {
  std::vector<std::uint8_t> out = DevicePath();
  // Cuts off the 4-byte end node so the file node can follow the volume node. The sizes run 24,
  // 20, 40 and finally 44 bytes.
  out.resize(out.size() - sizeof(EFI_DEVICE_PATH_PROTOCOL));
  const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH node{{MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, {20, 0}}, file};
  const EFI_DEVICE_PATH_PROTOCOL end{END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  AppendBytes(out, &node, sizeof(node));
  AppendBytes(out, &end, sizeof(end));
  return out;
}

const FirmwareFile* FirmwareVolume::FindFile(const EFI_GUID& file) const {
  for (const FirmwareFile& f : files)
    if (SameGuid(f.name, file)) return &f;
  return nullptr;
}

// Lays the sections out one after another, as ReadFile returns them: a 4-byte header, the data,
// then zero bytes up to the next multiple of 4.
std::vector<std::uint8_t> FirmwareVolume::FileData(const FirmwareFile& file) const {
  std::vector<std::uint8_t> out;
  for (const FirmwareSection& section : file.sections) {
    // The size in the header counts the header and the data but not the padding. For 38 bytes of
    // data it is 42, stored as 2A 00 00, and two zero bytes follow to reach 44.
    const std::size_t size = kSectionHeaderSize + section.data.size();
    const std::uint8_t header[kSectionHeaderSize] = {static_cast<std::uint8_t>(size),
                                                     static_cast<std::uint8_t>(size >> 8),
                                                     static_cast<std::uint8_t>(size >> 16), section.type};
    AppendBytes(out, header, sizeof(header));
    AppendBytes(out, section.data.data(), section.data.size());
    while (out.size() % 4 != 0) out.push_back(0);
  }
  return out;
}

// Implements the buffer rule shared by ReadFile and ReadSection. A null *buffer asks for a pool
// block, which the caller then has to free; otherwise *size gives the room in the caller's own
// buffer.
EFI_STATUS FirmwareVolume::Hand(const std::vector<std::uint8_t>& data, VOID** buffer, UINTN* size, const char* origin) {
  if (*buffer == nullptr) {
    VOID* block = nullptr;
    // Without a machine, that is before the first successful install, there is no pool to allocate
    // from. On failure *buffer and *size stay unchanged.
    if (machine_ == nullptr ||
        machine_->Memory().AllocatePool(EfiBootServicesData, data.size(), &block, origin) != EFI_SUCCESS)
      return EFI_OUT_OF_RESOURCES;
    if (!data.empty()) std::memcpy(block, data.data(), data.size());
    *buffer = block;
    *size = data.size();
    return EFI_SUCCESS;
  }
  const std::size_t room = *size;
  // A short buffer gets as much as fits, while *size reports the full length. With room for 16
  // bytes and 36 bytes of data, 16 are copied, *size becomes 36 and the result is a warning, which
  // EFI_ERROR does not treat as an error.
  const std::size_t copied = std::min(room, data.size());
  if (copied != 0) std::memcpy(*buffer, data.data(), copied);
  *size = data.size();
  return copied < data.size() ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

EFI_STATUS EFIAPI FirmwareVolume::GetAttributesEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                                     EFI_FV_ATTRIBUTES* Attributes) {
  if (Of(This) == nullptr || Attributes == nullptr) return EFI_INVALID_PARAMETER;
  *Attributes = EFI_FV2_READ_STATUS | EFI_FV2_READ_ENABLE_CAP | EFI_FV2_MEMORY_MAPPED;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FirmwareVolume::SetAttributesEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, EFI_FV_ATTRIBUTES*) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FirmwareVolume::ReadFileEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid,
                                                VOID** Buffer, UINTN* BufferSize, EFI_FV_FILETYPE* FoundType,
                                                EFI_FV_FILE_ATTRIBUTES* FileAttributes, UINT32* AuthenticationStatus) {
  FirmwareVolume* self = Of(This);
  if (self == nullptr || NameGuid == nullptr || BufferSize == nullptr || FoundType == nullptr ||
      FileAttributes == nullptr || AuthenticationStatus == nullptr)
    return EFI_INVALID_PARAMETER;
  // A forced answer takes effect before the lookup and leaves the output parameters untouched.
  if (self->readSectionAnswer) return *self->readSectionAnswer;
  const FirmwareFile* file = self->FindFile(*NameGuid);
  if (file == nullptr) return EFI_NOT_FOUND;
  *FoundType = file->type;
  *FileAttributes = 0;
  *AuthenticationStatus = 0;
  const std::vector<std::uint8_t> data = self->FileData(*file);
  // A null Buffer asks only for the size. This differs from a Buffer that points to a null
  // pointer, which makes Hand allocate.
  if (Buffer == nullptr) {
    *BufferSize = data.size();
    return EFI_SUCCESS;
  }
  return self->Hand(data, Buffer, BufferSize, "FirmwareVolume.ReadFile");
}

// Returns the bare data of one section, without the header and padding that ReadFile includes.
// Calls that pass the parameter check are recorded with their result.
EFI_STATUS EFIAPI FirmwareVolume::ReadSectionEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid,
                                                   EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID** Buffer,
                                                   UINTN* BufferSize, UINT32* AuthenticationStatus) {
  FirmwareVolume* self = Of(This);
  if (self == nullptr || NameGuid == nullptr || Buffer == nullptr || BufferSize == nullptr ||
      AuthenticationStatus == nullptr)
    return EFI_INVALID_PARAMETER;
  ReadSectionCall call;
  call.file = *NameGuid;
  call.sectionType = SectionType;
  call.instance = SectionInstance;
  // This must be noted before Hand runs, because Hand replaces a null *Buffer with the new block.
  call.allocated = *Buffer == nullptr;
  // Every return below goes through this helper, so the log holds forced answers and failed
  // lookups as well as successful reads.
  auto answer = [&](EFI_STATUS status) {
    call.status = status;
    self->readSectionCalls_.push_back(call);
    return status;
  };
  if (self->readSectionAnswer) return answer(*self->readSectionAnswer);
  const FirmwareFile* file = self->FindFile(*NameGuid);
  if (file == nullptr) return answer(EFI_NOT_FOUND);
  UINTN seen = 0;
  for (const FirmwareSection& section : file->sections) {
    if (SectionType != kAnySection && section.type != SectionType) continue;
    // Only sections of the requested type are counted, starting at 0. In the setup driver's file,
    // the user interface section is instance 0 of its own type but instance 1 when any type is
    // accepted.
    if (seen++ != SectionInstance) continue;
    *AuthenticationStatus = 0;
    return answer(self->Hand(section.data, Buffer, BufferSize, "FirmwareVolume.ReadSection"));
  }
  return answer(EFI_NOT_FOUND);
}

EFI_STATUS EFIAPI FirmwareVolume::WriteFileEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, UINT32, UINT32, VOID*) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FirmwareVolume::GetNextFileEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, VOID* Key,
                                                   EFI_FV_FILETYPE* FileType, EFI_GUID* NameGuid,
                                                   EFI_FV_FILE_ATTRIBUTES* Attributes, UINTN* Size) {
  FirmwareVolume* self = Of(This);
  if (self == nullptr || Key == nullptr || FileType == nullptr || NameGuid == nullptr || Attributes == nullptr ||
      Size == nullptr)
    return EFI_INVALID_PARAMETER;
  // The key counts the files handed out (0 at the start of a search).
  UINT64 next = 0;
  // The key is an untyped caller buffer, so it is copied rather than dereferenced, which makes its
  // alignment irrelevant.
  std::memcpy(&next, Key, sizeof(next));
  // EFI_FV_FILETYPE_ALL (0) matches every file.
  while (next < self->files.size()) {
    // The position moves on before the type test, so skipped files are not visited again. With a
    // driver and then an application, a search for applications from key 0 returns the second file
    // with key 2, and the next call finds nothing.
    const FirmwareFile& file = self->files[next++];
    // *FileType is both input and output: on success it is overwritten with the type found. A
    // caller listing all files must set it back to 0 before each call.
    if (*FileType != 0 && *FileType != file.type) continue;
    std::memcpy(Key, &next, sizeof(next));
    *FileType = file.type;
    *NameGuid = file.name;
    *Attributes = 0;
    *Size = self->FileData(file).size();
    return EFI_SUCCESS;
  }
  // The exhausted position is stored too, so repeating the call with the same key keeps giving
  // EFI_NOT_FOUND.
  std::memcpy(Key, &next, sizeof(next));
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FirmwareVolume::GetInfoEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID*, UINTN*, VOID*) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FirmwareVolume::SetInfoEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID*, UINTN,
                                               const VOID*) {
  return EFI_UNSUPPORTED;
}

}  // namespace sim
