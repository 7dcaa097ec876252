// The system-information fill: the notification function that runs when a
// sibling driver installs SystemInfoReadyProtocol.
#pragma once

#include "efi/Uefi.h"
#include "siblings/SiblingProtocols.h"

// Notification function of the SystemInfoReadyProtocol event that the entry
// point arms; Context is the instance array (not read). Runs at
// TPL_CALLBACK and closes its own event; it does its work at most once per
// boot, even if the event were signalled again.
VOID EFIAPI FillSystemInformation(EFI_EVENT Event, VOID* Context);

// The memory-slot step of the fill: slot prompts and values of the first
// two memory arrays, and KxCpuFlags bytes 2 to 5.
VOID FillMemorySlotStrings(SETUP_STRING_UPDATE_SET Update);
