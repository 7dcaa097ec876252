// Package-list building and lookup in the HII database.
#pragma once

#include "efi/Uefi.h"

// Builds one package list (header, the packages of each length-prefixed
// array in argument order, END) and registers it. Arrays is a
// NULL-terminated list. Returns the new HII handle, or NULL.
EFI_HII_HANDLE AddPackageList(const EFI_GUID* PackageListGuid, EFI_HANDLE DeviceHandle, const UINT8* const* Arrays);

// NULL-terminated array of the handles of every package list (Guid NULL)
// or of those whose package-list GUID equals Guid; NULL when none matches
// or a query fails. The caller frees the array.
EFI_HII_HANDLE* FindPackageLists(const EFI_GUID* Guid);
