// Device paths the driver builds to start firmware applications.
//
// A path is valid when every node is at least 4 bytes long and it ends,
// within MAX_DEVICE_PATH_SIZE bytes, with an end-of-entire-path node
// (type 0x7F, subtype 0xFF) of length 4. Each operation that returns a
// path returns a new pool copy that the caller frees with
// FreePoolAndClear; the operations refuse invalid input.
#pragma once

#include "efi/Uefi.h"

inline constexpr UINTN MAX_DEVICE_PATH_SIZE = 0x10000;

// The size of a valid path in bytes, its end node included; 0 for NULL or
// an invalid path.
UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* Path);

// *Path = a copy of the device path on Handle. The status of HandleProtocol
// when the handle carries none (EFI_NOT_FOUND when it answers a NULL
// interface), EFI_INVALID_PARAMETER when its path is invalid,
// EFI_OUT_OF_RESOURCES when the copy cannot be made; *Path is NULL then.
EFI_STATUS CopyDevicePathOfHandle(EFI_HANDLE Handle, EFI_DEVICE_PATH_PROTOCOL** Path);

// Path without its end node, then the one node Node (its length from its
// header, at least 4), then an end node. NULL for invalid input or when
// the pool refuses.
EFI_DEVICE_PATH_PROTOCOL* AppendDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL* Path,
                                               const EFI_DEVICE_PATH_PROTOCOL* Node);

// First without its end node, then all of Second. NULL for invalid input
// or when the pool refuses.
EFI_DEVICE_PATH_PROTOCOL* AppendDevicePath(const EFI_DEVICE_PATH_PROTOCOL* First,
                                           const EFI_DEVICE_PATH_PROTOCOL* Second);
