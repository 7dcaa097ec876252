/*
 * Reaches two services through LocateProtocol, keeping the feature interface between calls but
 * looking up the security one each time, and turns a missing service or member into a return value
 * instead of a call through NULL.
 */
#include "platform/SiblingCalls.h"

#include "core/DriverState.h"
#include "core/ServiceContext.h"
#include "siblings/SiblingProtocols.h"

namespace {

// Kept for the driver's life once found.
DRIVER_STATE PlatformFeatureProtocol* CachedPlatformFeature = nullptr;

}  // namespace

EFI_STATUS ReadPlatformFeatureRecord(UINT8* Record) {
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  if (CachedPlatformFeature == nullptr) {
    if (gSetup.BootServices == nullptr) return EFI_NOT_FOUND;
    VOID* Interface = nullptr;
    EFI_STATUS Status = gSetup.BootServices->LocateProtocol(&PlatformFeatureProtocolGuid, nullptr, &Interface);
    if (EFI_ERROR(Status) || Interface == nullptr) return EFI_NOT_FOUND;
    // Stored after both checks, so a non-NULL cache means a found interface and later calls skip
    // the lookup.
    CachedPlatformFeature = static_cast<PlatformFeatureProtocol*>(Interface);
  }
  if (CachedPlatformFeature->ReadRecord == nullptr) return EFI_UNSUPPORTED;
  return CachedPlatformFeature->ReadRecord(Record, CachedPlatformFeature);
}

// A caller cannot tell a reported 0 from an unreachable service.
UINT8 ReadSecurityStateByte() {
  if (gSetup.BootServices == nullptr) return 0;
  VOID* Interface = nullptr;
  EFI_STATUS Status = gSetup.BootServices->LocateProtocol(&SecurityStateProtocolGuid, nullptr, &Interface);
  if (EFI_ERROR(Status) || Interface == nullptr) return 0;
  SecurityStateProtocol* Security = static_cast<SecurityStateProtocol*>(Interface);
  if (Security->GetStateByte == nullptr) return 0;
  // Higher bits are dropped: 0x1234 gives 0x34.
  return static_cast<UINT8>(Security->GetStateByte() & 0xFF);
}
