// The system-information trigger: installs SystemInfoReadyProtocol once
// the platform's drivers are connected, which a platform marks with the
// End-of-DXE event group. The image arms a notification on that group at
// its start; the first signal installs the protocol on a new handle (the
// interface is a token with no members) and closes the event.
#include "common/Companion.h"
#include "common/Entries.h"
#include "efi/Guids.h"
#include "siblings/SiblingProtocols.h"

namespace {

UINT64 gToken = 0;
EFI_EVENT gEvent = nullptr;
BOOLEAN gInstalled = FALSE;

VOID EFIAPI OnEndOfDxe(EFI_EVENT Event, VOID*) {
  if (!gInstalled) {
    gInstalled = TRUE;
    (void)companion::InstallOnNewHandle(&SystemInfoReadyProtocolGuid, &gToken);
  }
  (void)companion::gServices.BootServices->CloseEvent(Event);
  gEvent = nullptr;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI SystemInfoTriggerEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  EFI_STATUS Status = companion::Start(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) return Status;
  gInstalled = FALSE;
  gEvent = nullptr;
  return companion::gServices.BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnEndOfDxe, nullptr,
                                                           &gEfiEndOfDxeEventGroupGuid, &gEvent);
}
