// The failure and success sounds of the security actions.
#pragma once

#include "efi/Uefi.h"

// TRUE when the alert service can be located and KX_AudioAlert could be
// read with both of its first two bytes non-zero. The service, once found,
// and the variable's data, once read, are kept for the driver's life; any
// failure means silence (and is tried again at the next call).
BOOLEAN AudioAlertsEnabled();

// Plays the failure or the success alert when alerts are enabled.
VOID PlayFailureAlert();
VOID PlaySuccessAlert();
