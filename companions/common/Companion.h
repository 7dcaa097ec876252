// Shared part of the companion drivers: the services an image was started
// with, pool memory over them, protocol installation and location, and the
// random bytes of the password service.
//
// The companion drivers are development stand-ins for the platform's own
// sibling services of the setup menus: they let the setup-menu driver run
// with every menu action working in a firmware that lacks those services
// (OVMF under QEMU). They are freestanding C++ on the same base library as
// the driver and never call into it except through its published
// protocols. The same sources build into the host tests, where they run
// against the simulated firmware's tables.
#pragma once

#include "efi/BaseLib.h"
#include "efi/Uefi.h"

namespace companion {

struct Services {
  EFI_HANDLE ImageHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_BOOT_SERVICES* BootServices;
  EFI_RUNTIME_SERVICES* RuntimeServices;
};

// The services of the running image (all NULL before Start).
extern Services gServices;

// Records the image's services. EFI_INVALID_PARAMETER for a NULL table or
// a table without boot or runtime services.
EFI_STATUS Start(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// Installs Interface under Protocol on a new handle; *Handle (optional)
// receives it.
EFI_STATUS InstallOnNewHandle(const EFI_GUID* Protocol, VOID* Interface, EFI_HANDLE* Handle = nullptr);

// LocateProtocol; *Interface is NULL on failure. EFI_NOT_READY before Start.
EFI_STATUS Locate(const EFI_GUID* Protocol, VOID** Interface);

template <typename T>
T* LocateAs(const EFI_GUID* Protocol) {
  VOID* Interface = nullptr;
  return EFI_ERROR(Locate(Protocol, &Interface)) ? nullptr : static_cast<T*>(Interface);
}

// Reads a whole variable into new pool memory (*Data, *Size, *Attributes
// optional). EFI_NOT_FOUND when it does not exist.
EFI_STATUS ReadWholeVariable(const CHAR16* Name, const EFI_GUID* Guid, VOID** Data, UINTN* Size,
                             UINT32* Attributes = nullptr);

// Clears a text over its whole length (terminator included) and releases
// it. NULL is ignored.
VOID WipeAndFreeText(CHAR16* Text);

// Random bytes for salts. Hardware: RDRAND when the processor reports it
// (CPUID leaf 1, ECX bit 30) and delivers; *FromHardware TRUE. Otherwise the
// FALLBACK, which is NOT a random source: SHA-256 over the time stamp
// counter, the monotonic count, the time of day and a counter, unique per
// call on one machine but predictable; *FromHardware FALSE.
VOID RandomBytes(UINT8* Buffer, UINTN Size, BOOLEAN* FromHardware);

// Host tests: TRUE makes RandomBytes take the fallback.
extern BOOLEAN gForceRandomFallback;

}  // namespace companion
