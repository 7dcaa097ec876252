// Firmware files: finding one by name GUID, loading and starting it.
#include "platform/FirmwareApplication.h"

#include "core/ServiceContext.h"
#include "core/SetupVariables.h"
#include "efi/BaseLib.h"
#include "platform/DevicePath.h"

namespace {

#pragma pack(push, 1)
// A firmware-file node followed by the end node: 24 bytes.
struct FileNodeBlock {
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH File;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
static_assert(sizeof(FileNodeBlock) == 24);

VOID FillFileNode(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH* Node, const EFI_GUID* FileGuid) {
  Node->Header.Type = MEDIA_DEVICE_PATH;
  Node->Header.SubType = MEDIA_PIWG_FW_FILE_DP;
  Node->Header.Length[0] = static_cast<UINT8>(sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH));
  Node->Header.Length[1] = 0;
  CopyGuid(&Node->FvFileName, FileGuid);
}

// The driver's own EFI_LOADED_IMAGE_PROTOCOL.
EFI_STATUS OwnLoadedImage(EFI_LOADED_IMAGE_PROTOCOL** Loaded) {
  *Loaded = nullptr;
  if (gSetup.BootServices == nullptr) return EFI_NOT_READY;
  VOID* Interface = nullptr;
  const EFI_STATUS Status =
      gSetup.BootServices->HandleProtocol(gSetup.ImageHandle, &gEfiLoadedImageProtocolGuid, &Interface);
  if (EFI_ERROR(Status)) return Status;
  if (Interface == nullptr) return EFI_NOT_FOUND;
  *Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Interface);
  return EFI_SUCCESS;
}

// TRUE when the volume on Handle answers ReadSection of the file's PE32
// section; the section data it returned goes to *Section (the caller
// releases it).
BOOLEAN VolumeHoldsFile(EFI_HANDLE Handle, const EFI_GUID* FileGuid, VOID** Section) {
  *Section = nullptr;
  if (Handle == nullptr) return FALSE;
  VOID* Interface = nullptr;
  if (EFI_ERROR(gSetup.BootServices->HandleProtocol(Handle, &gEfiFirmwareVolume2ProtocolGuid, &Interface)) ||
      Interface == nullptr)
    return FALSE;
  auto* Volume = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(Interface);
  if (Volume->ReadSection == nullptr) return FALSE;
  VOID* Buffer = nullptr;
  UINTN Size = 0;
  UINT32 AuthenticationStatus = 0;
  if (Volume->ReadSection(Volume, FileGuid, EFI_SECTION_PE32, 0, &Buffer, &Size, &AuthenticationStatus) != EFI_SUCCESS)
    return FALSE;
  *Section = Buffer;
  return TRUE;
}

// Path 1: the own volume's path with the file node appended; NULL when it
// cannot be built.
EFI_DEVICE_PATH_PROTOCOL* OwnVolumeFilePath(const EFI_LOADED_IMAGE_PROTOCOL* Own, const EFI_GUID* FileGuid) {
  EFI_DEVICE_PATH_PROTOCOL* VolumePath = nullptr;
  if (Own->DeviceHandle == nullptr || EFI_ERROR(CopyDevicePathOfHandle(Own->DeviceHandle, &VolumePath))) return nullptr;
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH Node;
  FillFileNode(&Node, FileGuid);
  EFI_DEVICE_PATH_PROTOCOL* Path = AppendDevicePathNode(VolumePath, &Node.Header);
  FreePoolAndClear(&VolumePath);
  return Path;
}

EFI_STATUS LoadFromPath(EFI_DEVICE_PATH_PROTOCOL* Path, EFI_HANDLE* Handle) {
  *Handle = nullptr;
  const EFI_STATUS Status = gSetup.BootServices->LoadImage(TRUE, gSetup.ImageHandle, Path, nullptr, 0, Handle);
  if (EFI_ERROR(Status)) *Handle = nullptr;
  return Status;
}

// Gives the image a pool copy of the options; the copy goes to *Copy.
EFI_STATUS AttachLoadOptions(EFI_HANDLE Image, const VOID* LoadOptions, UINT32 LoadOptionsSize, VOID** Copy) {
  *Copy = nullptr;
  VOID* Interface = nullptr;
  EFI_STATUS Status = gSetup.BootServices->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, &Interface);
  if (EFI_ERROR(Status)) return Status;
  if (Interface == nullptr) return EFI_NOT_FOUND;
  VOID* Block = BaseAllocatePool(LoadOptionsSize);
  if (Block == nullptr) return EFI_OUT_OF_RESOURCES;
  CopyMem(Block, LoadOptions, LoadOptionsSize);
  auto* Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Interface);
  Loaded->LoadOptionsSize = LoadOptionsSize;
  Loaded->LoadOptions = Block;
  *Copy = Block;
  return EFI_SUCCESS;
}

// Before the options copy is released: an image still loaded must not
// keep pointing to it.
VOID DetachLoadOptions(EFI_HANDLE Image, const VOID* Copy) {
  VOID* Interface = nullptr;
  if (EFI_ERROR(gSetup.BootServices->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, &Interface)) ||
      Interface == nullptr)
    return;
  auto* Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Interface);
  if (Loaded->LoadOptions != Copy) return;
  Loaded->LoadOptions = nullptr;
  Loaded->LoadOptionsSize = 0;
}

}  // namespace

EFI_STATUS FindFirmwareFilePath(const EFI_GUID* FileGuid, EFI_DEVICE_PATH_PROTOCOL** FilePath) {
  if (FileGuid == nullptr || FilePath == nullptr) return EFI_INVALID_PARAMETER;
  if (gSetup.BootServices == nullptr) return EFI_NOT_READY;

  // 1. The own volume.
  EFI_LOADED_IMAGE_PROTOCOL* Own = nullptr;
  EFI_HANDLE OwnVolume = EFI_ERROR(OwnLoadedImage(&Own)) ? nullptr : Own->DeviceHandle;
  VOID* Section = nullptr;
  EFI_HANDLE Found = VolumeHoldsFile(OwnVolume, FileGuid, &Section) ? OwnVolume : nullptr;

  // 2. Every other volume, in the order they are listed.
  EFI_HANDLE* Handles = nullptr;
  if (Found == nullptr) {
    UINTN Count = 0;
    const EFI_STATUS Status = gSetup.BootServices->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid,
                                                                      nullptr, &Count, &Handles);
    if (EFI_ERROR(Status)) return Status;
    for (UINTN I = 0; I < Count && Found == nullptr; ++I) {
      if (Handles[I] == OwnVolume) continue;
      if (VolumeHoldsFile(Handles[I], FileGuid, &Section)) Found = Handles[I];
    }
    if (Found == nullptr) {
      FreePoolAndClear(&Handles);
      return EFI_NOT_FOUND;
    }
  }

  // 3. The found volume's path with the file node and the end node.
  EFI_DEVICE_PATH_PROTOCOL* VolumePath = nullptr;
  EFI_STATUS Status = CopyDevicePathOfHandle(Found, &VolumePath);
  *FilePath = nullptr;
  if (!EFI_ERROR(Status)) {
    auto* Block = static_cast<FileNodeBlock*>(BaseAllocatePool(sizeof(FileNodeBlock)));
    if (Block == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      FillFileNode(&Block->File, FileGuid);
      Block->End.Type = END_DEVICE_PATH_TYPE;
      Block->End.SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
      Block->End.Length[0] = static_cast<UINT8>(sizeof(EFI_DEVICE_PATH_PROTOCOL));
      Block->End.Length[1] = 0;
      *FilePath = AppendDevicePath(VolumePath, &Block->File.Header);
      if (*FilePath == nullptr) Status = EFI_OUT_OF_RESOURCES;
      FreePoolAndClear(&Block);
    }
  }

  // 4. What the search returned goes back.
  FreePoolAndClear(&VolumePath);
  FreePoolAndClear(&Section);
  FreePoolAndClear(&Handles);
  return Status;
}

EFI_STATUS StartFirmwareApplication(const EFI_GUID* FileGuid, const VOID* LoadOptions, UINT32 LoadOptionsSize,
                                    EFI_HANDLE* ImageHandle) {
  if (ImageHandle == nullptr || *ImageHandle != nullptr || FileGuid == nullptr) return EFI_INVALID_PARAMETER;

  EFI_LOADED_IMAGE_PROTOCOL* Own = nullptr;
  EFI_STATUS Status = OwnLoadedImage(&Own);
  if (EFI_ERROR(Status)) return Status;

  // Path 1, then path 2.
  EFI_HANDLE Image = nullptr;
  EFI_DEVICE_PATH_PROTOCOL* Path = OwnVolumeFilePath(Own, FileGuid);
  Status = Path != nullptr ? LoadFromPath(Path, &Image) : EFI_NOT_FOUND;
  if (EFI_ERROR(Status)) {
    FreePoolAndClear(&Path);
    Status = FindFirmwareFilePath(FileGuid, &Path);
    if (!EFI_ERROR(Status)) Status = LoadFromPath(Path, &Image);
    if (EFI_ERROR(Status)) {
      FreePoolAndClear(&Path);
      return Status;
    }
  }

  VOID* OptionsCopy = nullptr;
  if (LoadOptions != nullptr && LoadOptionsSize != 0) {
    Status = AttachLoadOptions(Image, LoadOptions, LoadOptionsSize, &OptionsCopy);
    if (EFI_ERROR(Status)) {
      // Nothing stays behind: the image that could not be given its
      // options goes again, unstarted.
      if (!EFI_ERROR(gSetup.BootServices->UnloadImage(Image))) Image = nullptr;
      FreePoolAndClear(&Path);
      *ImageHandle = Image;
      return Status;
    }
  }

  Status = gSetup.BootServices->StartImage(Image, nullptr, nullptr);

  if (OptionsCopy != nullptr) DetachLoadOptions(Image, OptionsCopy);
  FreePoolAndClear(&OptionsCopy);
  FreePoolAndClear(&Path);
  *ImageHandle = Image;
  return Status;
}
