// Calls into sibling services that more than one part of the driver makes.
#pragma once

#include "efi/Uefi.h"

// Reads the 32-byte platform feature record into Record through member 0
// of PlatformFeatureProtocol (record first, interface pointer second). The
// interface is located on first need and cached once found; while it is
// absent every call locates it again and answers EFI_NOT_FOUND. Any status
// but EFI_SUCCESS means the record bytes must not be used.
EFI_STATUS ReadPlatformFeatureRecord(UINT8* Record);

// The security-state byte: the low byte of SecurityStateProtocol member 0,
// located anew at every call (never cached); 0 when the protocol cannot be
// located or has no member 0.
UINT8 ReadSecurityStateByte();
