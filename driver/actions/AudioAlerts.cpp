// Alert sounds through the sibling alert service, as KX_AudioAlert allows.
#include "actions/AudioAlerts.h"

#include "core/DriverState.h"
#include "core/ServiceContext.h"
#include "core/SetupVariables.h"
#include "efi/BaseLib.h"
#include "siblings/SetupActionServices.h"

namespace {

constexpr CHAR16 AudioAlertName[] = u"KX_AudioAlert";
// Byte 0: "Audio Alerts During Boot"; byte 1: a hidden value.
constexpr UINTN AUDIO_ALERT_BYTES = 2;

DRIVER_STATE AudioAlertProtocol* CachedAlertService = nullptr;
DRIVER_STATE BOOLEAN AudioAlertRead = FALSE;
DRIVER_STATE UINT8 AudioAlertBytes[AUDIO_ALERT_BYTES] = {0, 0};

AudioAlertProtocol* AlertService() {
  if (CachedAlertService == nullptr && gSetup.BootServices != nullptr) {
    VOID* Interface = nullptr;
    if (!EFI_ERROR(gSetup.BootServices->LocateProtocol(&AudioAlertProtocolGuid, nullptr, &Interface)))
      CachedAlertService = static_cast<AudioAlertProtocol*>(Interface);
  }
  return CachedAlertService;
}

// Reads the whole variable once; a variable shorter than two bytes counts
// as alerts off but is kept like any other content.
VOID ReadAudioAlertSetting() {
  if (AudioAlertRead) return;
  VOID* Data = nullptr;
  UINTN Size = 0;
  if (ReadWholeVariable(AudioAlertName, &SetupVariableGuid, &Data, &Size) == EFI_SUCCESS && Data != nullptr) {
    const UINT8* Bytes = static_cast<const UINT8*>(Data);
    for (UINTN I = 0; I < AUDIO_ALERT_BYTES; ++I) AudioAlertBytes[I] = I < Size ? Bytes[I] : 0;
    AudioAlertRead = TRUE;
  }
  FreePoolAndClear(&Data);
}

}  // namespace

BOOLEAN AudioAlertsEnabled() {
  if (AlertService() == nullptr) return FALSE;
  ReadAudioAlertSetting();
  return AudioAlertRead && AudioAlertBytes[0] != 0 && AudioAlertBytes[1] != 0 ? TRUE : FALSE;
}

VOID PlayFailureAlert() {
  if (!AudioAlertsEnabled() || CachedAlertService->PlayFailureAlert == nullptr) return;
  CachedAlertService->PlayFailureAlert();
}

VOID PlaySuccessAlert() {
  if (!AudioAlertsEnabled() || CachedAlertService->PlaySuccessAlert == nullptr) return;
  CachedAlertService->PlaySuccessAlert();
}
