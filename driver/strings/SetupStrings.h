// String reads in the best language, string writes into every language,
// and access to the form browser's uncommitted copy of a varstore.
#pragma once

#include "efi/Uefi.h"

// Chooses the supported language for the candidates (requested, then
// PlatformLang, then the first supported). Returns a new ASCII copy of the
// chosen entry, or NULL.
CHAR8* SelectBestLanguage(const CHAR8* SupportedLanguages, const CHAR8* Requested, const CHAR8* PlatformLang);

// Best-language read with the "en-US" retry. The caller frees the text.
CHAR16* GetSetupString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId);
// Best-language read without the retry.
CHAR16* GetSetupStringNoRetry(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId);
// Read from the strings-only package list, found by its GUID.
CHAR16* GetSetupStringsOnlyString(EFI_STRING_ID StringId);
// Writes Text into every language but x-UEFI ones; returns the string id or 0.
EFI_STRING_ID SetSetupString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR16* Text);

// BrowserDataAccess: read and replace the browser's uncommitted copy of a varstore.
BOOLEAN BrowserDataRead(const EFI_GUID* Guid, const CHAR16* Name, UINTN Size, VOID* Buffer);
BOOLEAN BrowserDataWrite(const EFI_GUID* Guid, const CHAR16* Name, UINTN Size, const VOID* Buffer);
