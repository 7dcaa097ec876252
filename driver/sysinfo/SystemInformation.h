// The system-information fill: the notification function that runs when a
// sibling driver installs SystemInfoReadyProtocol.
#pragma once

#include "efi/Uefi.h"

// Notification function of the SystemInfoReadyProtocol event that the entry
// point arms; Context is the instance array. Runs at TPL_CALLBACK and closes
// its own event, so it runs at most once per boot.
VOID EFIAPI FillSystemInformation(EFI_EVENT Event, VOID* Context);
