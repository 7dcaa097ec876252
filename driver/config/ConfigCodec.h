// Decoding of the configuration-string header (GUID= and NAME=).
#pragma once

#include "efi/Uefi.h"

EFI_STATUS ParseConfigHeader(CHAR16* Config, EFI_GUID* Guid, CHAR16** Name);
EFI_STATUS HexToBytes(UINT8* Buffer, UINTN* Length, const CHAR16* Hex, UINTN* DigitsUsed);
EFI_STATUS HexToName(CHAR16* Name, UINTN* Size, CHAR16* Hex);
BOOLEAN ContainsOffsetElement(const CHAR16* Request);
