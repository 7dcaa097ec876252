// Image entry point.
//
// Minimal placeholder: it only binds the pool to this image's boot services
// and returns EFI_SUCCESS, so that the image builds, links and loads. The
// real start-up sequence replaces this body.
#include "core/Pool.h"
#include "core/ServiceContext.h"

extern "C" EFI_STATUS EFIAPI SetupDriverEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  (void)ImageHandle;
  if (SystemTable == nullptr) return EFI_INVALID_PARAMETER;
  BindPoolServices(SystemTable->BootServices);
  return EFI_SUCCESS;
}
