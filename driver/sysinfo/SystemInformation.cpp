// The system-information fill.
//
// Not built yet: computing the processor, memory, firmware, date and
// serial-number texts from SMBIOS records and variables is later work. For
// now the function does only what every run of it ends with: it closes its
// own event, so that the notification fires at most once.
#include "sysinfo/SystemInformation.h"

#include "core/ServiceContext.h"

VOID EFIAPI FillSystemInformation(EFI_EVENT Event, VOID* Context) {
  (void)Context;
  if (gSetup.BootServices != nullptr) (void)gSetup.BootServices->CloseEvent(Event);
}
