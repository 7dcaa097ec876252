// Starting applications stored as files in the platform's firmware
// volumes (the diagnostics, the BIOS update from local media).
//
// The application is looked for first in the firmware volume the driver
// itself was loaded from, then in every other volume in the order
// LocateHandleBuffer lists them; it is loaded with the driver's image as
// the parent, given its load options and started, and the call returns
// when the application returns.
#pragma once

#include "efi/Uefi.h"

// Loads and starts the application in the firmware file FileGuid.
//
// *ImageHandle must be NULL on entry (else EFI_INVALID_PARAMETER, nothing
// loaded and *ImageHandle untouched; so too for a NULL FileGuid or
// ImageHandle). On return it holds the handle LoadImage produced, or NULL
// when nothing stays loaded.
//
// The load: the path of the driver's own volume (the DeviceHandle of its
// loaded image) with the file node appended; when that cannot be built or
// LoadImage refuses it, the path FindFirmwareFilePath gives (its failure
// is returned, so is LoadImage's refusal of that path).
//
// LoadOptions (optional) of LoadOptionsSize bytes: when the pointer is not
// NULL and the size not 0 they are copied into pool memory and attached to
// the new image's EFI_LOADED_IMAGE_PROTOCOL (LoadOptions, LoadOptionsSize)
// before the start; otherwise the loaded image keeps the options LoadImage
// gave it. Options that cannot be attached (no loaded-image record: its
// status; no memory for the copy: EFI_OUT_OF_RESOURCES) leave nothing
// behind: the image is unloaded again without being started and
// *ImageHandle is NULL (the handle stays only if the unload fails).
//
// Returns the status of StartImage, or of the first step that failed. The
// path and the options copy are released before the return; an image that
// is still loaded then (one that stays resident) has its load options
// taken back first, so that its record points to no released memory.
EFI_STATUS StartFirmwareApplication(const EFI_GUID* FileGuid, const VOID* LoadOptions, UINT32 LoadOptionsSize,
                                    EFI_HANDLE* ImageHandle);

// The path of the first firmware volume that holds FileGuid's PE32 section
// (ReadSection(FileGuid, EFI_SECTION_PE32, 0) succeeds), followed by the
// firmware-file node of FileGuid and the end node. The driver's own volume
// is asked first; only when it does not hold the file are the volumes of
// LocateHandleBuffer(ByProtocol, EFI_FIRMWARE_VOLUME2_PROTOCOL) walked in
// their order, the own volume's handle skipped and a handle without the
// volume service counted as a miss.
//
// On success *FilePath is a new pool path the caller frees. Failures:
// EFI_INVALID_PARAMETER for a NULL argument; LocateHandleBuffer's failure
// and EFI_NOT_FOUND (no volume holds the file) leave *FilePath untouched;
// the volume's path not readable (its status) or no memory
// (EFI_OUT_OF_RESOURCES) set *FilePath to NULL.
EFI_STATUS FindFirmwareFilePath(const EFI_GUID* FileGuid, EFI_DEVICE_PATH_PROTOCOL** FilePath);
