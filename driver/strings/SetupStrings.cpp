// String reads in the best language, string writes into every language of
// a package list, and the exchange with the form browser's uncommitted
// copy of a varstore.
//
// Nothing is cached between string calls: each read asks the HII string
// service for the supported languages again and re-reads PlatformLang.
#include "strings/SetupStrings.h"

#include "core/DriverState.h"
#include "core/ServiceContext.h"
#include "core/SetupVariables.h"
#include "efi/BaseLib.h"
#include "forms/FormPackages.h"
#include "forms/PackageLists.h"

namespace {

constexpr CHAR8 EnglishLanguage[] = "en-US";
constexpr CHAR8 UefiPrivateLanguagePrefix[] = "x-UEFI";
constexpr UINTN UEFI_PRIVATE_LANGUAGE_PREFIX_LENGTH = 6;
constexpr CHAR16 PlatformLangName[] = u"PlatformLang";

// The routing service ignores the GUID, name and path of this header; the
// browser identifies the varstore by the GUID and name passed to it.
constexpr CHAR16 PlaceholderHeader[] = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00";
constexpr UINTN PLACEHOLDER_HEADER_LENGTH = sizeof(PlaceholderHeader) / sizeof(CHAR16) - 1;
// "&OFFSET=0&WIDTH=" and sixteen hex digits.
constexpr UINTN WHOLE_BUFFER_ELEMENT_LENGTH = 16 + 16;

// The form browser, located on first use and kept once found.
DRIVER_STATE EFI_FORM_BROWSER2_PROTOCOL* CachedFormBrowser = nullptr;

// Length of the first code of a language list: up to ';' or the end.
UINTN FirstCodeLength(const CHAR8* Languages) {
  UINTN Length = 0;
  while (Length < MAX_STRING_LENGTH && Languages[Length] != 0 && Languages[Length] != ';') ++Length;
  return Length;
}

// A new NUL-terminated ASCII copy of Length characters of Text, or NULL.
CHAR8* AsciiCopy(const CHAR8* Text, UINTN Length) {
  CHAR8* Copy = static_cast<CHAR8*>(BaseAllocatePool(Length + 1));
  if (Copy == nullptr) return nullptr;
  CopyMem(Copy, Text, Length);
  Copy[Length] = 0;
  return Copy;
}

// The supported-language entry that matches Candidate, as a new copy, or
// NULL. The candidate's first code is compared over L characters with
// every entry at least L long; without a match its last subtag is dropped
// and the walk repeats.
CHAR8* MatchCandidate(const CHAR8* Supported, const CHAR8* Candidate) {
  UINTN Length = FirstCodeLength(Candidate);
  while (Length > 0) {
    UINTN Start = 0;
    while (Start < MAX_STRING_LENGTH && Supported[Start] != 0) {
      if (Supported[Start] == ';') {
        ++Start;  // repeated separators
        continue;
      }
      const UINTN EntryLength = FirstCodeLength(Supported + Start);
      if (EntryLength >= Length && AsciiStrnCmp(Supported + Start, Candidate, Length) == 0) {
        return AsciiCopy(Supported + Start, EntryLength);
      }
      Start += EntryLength;
    }
    // Drop the last subtag: L becomes the position of the last '-' before it.
    do {
      --Length;
    } while (Length > 0 && Candidate[Length] != '-');
  }
  return nullptr;
}

// A pool copy of the supported languages of the package list, or NULL.
CHAR8* ReadSupportedLanguages(EFI_HII_HANDLE HiiHandle) {
  const EFI_HII_STRING_PROTOCOL* HiiString = gSetup.HiiString;
  if (HiiString == nullptr || HiiString->GetLanguages == nullptr) return nullptr;

  UINTN Size = 0;
  if (HiiString->GetLanguages(HiiString, HiiHandle, nullptr, &Size) != EFI_BUFFER_TOO_SMALL) return nullptr;
  // One byte more than reported keeps the list terminated whatever the
  // service wrote.
  CHAR8* Languages = static_cast<CHAR8*>(BaseAllocateZeroPool(Size + 1));
  if (Languages == nullptr) return nullptr;
  if (HiiString->GetLanguages(HiiString, HiiHandle, Languages, &Size) != EFI_SUCCESS) {
    FreePoolAndClear(&Languages);
    return nullptr;
  }
  return Languages;
}

// PlatformLang as a terminated ASCII text, or NULL when it is absent. The
// stored value need not hold a NUL within its size.
CHAR8* ReadPlatformLanguage() {
  VOID* Data = nullptr;
  UINTN Size = 0;
  if (ReadWholeVariable(PlatformLangName, &gEfiGlobalVariableGuid, &Data, &Size) != EFI_SUCCESS || Data == nullptr) {
    FreePoolAndClear(&Data);
    return nullptr;
  }
  CHAR8* Language = AsciiCopy(static_cast<const CHAR8*>(Data), Size);
  FreePoolAndClear(&Data);
  return Language;
}

// GetString in the given language: only EFI_BUFFER_TOO_SMALL on the size
// query leads to the read. NULL for a skipped id, an unknown id or a short
// pool.
CHAR16* ReadString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8* Language) {
  const EFI_HII_STRING_PROTOCOL* HiiString = gSetup.HiiString;
  if (HiiString->GetString == nullptr) return nullptr;
  UINTN Size = 0;
  if (HiiString->GetString(HiiString, Language, HiiHandle, StringId, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  // One CHAR16 more than reported keeps the text terminated whatever the
  // service wrote, as for the language list and the browser's text.
  const UINTN Units = (Size + sizeof(CHAR16) - 1) / sizeof(CHAR16) + 1;
  CHAR16* Text = static_cast<CHAR16*>(BaseAllocateZeroPool(Units * sizeof(CHAR16)));
  if (Text == nullptr) return nullptr;
  if (HiiString->GetString(HiiString, Language, HiiHandle, StringId, Text, &Size, nullptr) != EFI_SUCCESS) {
    FreePoolAndClear(&Text);
    return nullptr;
  }
  Text[Units - 1] = 0;
  return Text;
}

// One read in the best language for the requested language (may be NULL),
// PlatformLang and the first supported language.
CHAR16* ReadBestLanguageString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8* Requested) {
  CHAR8* Supported = ReadSupportedLanguages(HiiHandle);
  if (Supported == nullptr) return nullptr;
  CHAR8* PlatformLanguage = ReadPlatformLanguage();
  CHAR8* Best = SelectBestLanguage(Supported, Requested, PlatformLanguage);

  CHAR16* Text = Best != nullptr ? ReadString(HiiHandle, StringId, Best) : nullptr;

  FreePoolAndClear(&Supported);
  FreePoolAndClear(&PlatformLanguage);
  FreePoolAndClear(&Best);
  return Text;
}

EFI_FORM_BROWSER2_PROTOCOL* FormBrowser() {
  if (CachedFormBrowser == nullptr && gSetup.BootServices != nullptr) {
    VOID* Interface = nullptr;
    if (!EFI_ERROR(gSetup.BootServices->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, &Interface)))
      CachedFormBrowser = static_cast<EFI_FORM_BROWSER2_PROTOCOL*>(Interface);
  }
  if (CachedFormBrowser == nullptr || CachedFormBrowser->BrowserCallback == nullptr) return nullptr;
  return CachedFormBrowser;
}

// The browser's configuration text for the varstore (elements only, no
// header), or NULL.
CHAR16* FetchBrowserConfiguration(const EFI_GUID* Guid, const CHAR16* Name) {
  EFI_FORM_BROWSER2_PROTOCOL* Browser = FormBrowser();
  if (Browser == nullptr) return nullptr;

  // The size query passes a real buffer of size 0: some browsers refuse a
  // NULL buffer even then.
  CHAR16 Probe = 0;
  UINTN Size = 0;
  EFI_STATUS Status = Browser->BrowserCallback(Browser, &Size, &Probe, TRUE, Guid, Name);
  if (Status == EFI_SUCCESS) {
    // Nothing to return: an empty text.
    CHAR16* Empty = static_cast<CHAR16*>(BaseAllocatePool(sizeof(CHAR16)));
    if (Empty != nullptr) Empty[0] = 0;
    return Empty;
  }
  if (Status != EFI_BUFFER_TOO_SMALL) return nullptr;

  // One CHAR16 more than reported keeps the text terminated whatever the
  // browser wrote.
  const UINTN Units = (Size + sizeof(CHAR16) - 1) / sizeof(CHAR16) + 1;
  CHAR16* Text = static_cast<CHAR16*>(BaseAllocateZeroPool(Units * sizeof(CHAR16)));
  if (Text == nullptr) return nullptr;
  if (Browser->BrowserCallback(Browser, &Size, Text, TRUE, Guid, Name) != EFI_SUCCESS) {
    FreePoolAndClear(&Text);
    return nullptr;
  }
  Text[Units - 1] = 0;
  return Text;
}

// Replaces the browser's copy of the varstore with the elements in Text.
BOOLEAN StoreBrowserConfiguration(const EFI_GUID* Guid, const CHAR16* Name, const CHAR16* Text) {
  EFI_FORM_BROWSER2_PROTOCOL* Browser = FormBrowser();
  if (Browser == nullptr) return FALSE;
  UINTN Size = StrSize(Text);
  return Browser->BrowserCallback(Browser, &Size, const_cast<CHAR16*>(Text), FALSE, Guid, Name) == EFI_SUCCESS ? TRUE
                                                                                                               : FALSE;
}

}  // namespace

CHAR8* SelectBestLanguage(const CHAR8* SupportedLanguages, const CHAR8* Requested, const CHAR8* PlatformLang) {
  if (SupportedLanguages == nullptr) return nullptr;
  // The first supported code: leading separators are not part of it.
  const CHAR8* FirstSupported = SupportedLanguages;
  while (*FirstSupported == ';') ++FirstSupported;
  const CHAR8* Candidates[] = {Requested, PlatformLang, FirstSupported};
  for (const CHAR8* Candidate : Candidates) {
    if (Candidate == nullptr || FirstCodeLength(Candidate) == 0) continue;
    CHAR8* Match = MatchCandidate(SupportedLanguages, Candidate);
    if (Match != nullptr) return Match;
  }
  return nullptr;
}

CHAR16* GetSetupStringNoRetry(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId) {
  return ReadBestLanguageString(HiiHandle, StringId, nullptr);
}

CHAR16* GetSetupString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId) {
  CHAR16* Text = ReadBestLanguageString(HiiHandle, StringId, nullptr);
  // English carries every id: a language that skips the id falls back to it.
  if (Text == nullptr) Text = ReadBestLanguageString(HiiHandle, StringId, EnglishLanguage);
  return Text;
}

CHAR16* GetSetupStringsOnlyString(EFI_STRING_ID StringId) {
  EFI_HII_HANDLE* Handles = FindPackageLists(&SetupStringsPackageListGuid);
  if (Handles == nullptr) return nullptr;
  EFI_HII_HANDLE HiiHandle = Handles[0];
  FreePoolAndClear(&Handles);
  if (HiiHandle == nullptr) return nullptr;
  return GetSetupString(HiiHandle, StringId);
}

EFI_STRING_ID SetSetupString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR16* Text) {
  if (Text == nullptr) return 0;
  const EFI_HII_STRING_PROTOCOL* HiiString = gSetup.HiiString;
  CHAR8* Languages = ReadSupportedLanguages(HiiHandle);
  if (Languages == nullptr) return 0;
  if (HiiString->NewString == nullptr || HiiString->SetString == nullptr) {
    FreePoolAndClear(&Languages);
    return 0;
  }

  // The codes are terminated in place in the driver's own copy of the list.
  UINTN Start = 0;
  while (Start < MAX_STRING_LENGTH && Languages[Start] != 0) {
    if (Languages[Start] == ';') {
      ++Start;
      continue;
    }
    const UINTN Length = FirstCodeLength(Languages + Start);
    CHAR8* Code = Languages + Start;
    const BOOLEAN More = Code[Length] == ';' ? TRUE : FALSE;
    Code[Length] = 0;
    Start += Length + (More ? 1 : 0);

    if (AsciiStrnCmp(Code, UefiPrivateLanguagePrefix, UEFI_PRIVATE_LANGUAGE_PREFIX_LENGTH) == 0) continue;

    EFI_STATUS Status;
    if (StringId == 0) {
      // The first language creates the string; its id serves the others.
      Status = HiiString->NewString(HiiString, HiiHandle, &StringId, Code, nullptr, Text, nullptr);
    } else {
      Status = HiiString->SetString(HiiString, HiiHandle, StringId, Code, Text, nullptr);
    }
    if (EFI_ERROR(Status)) {
      StringId = 0;
      break;
    }
  }
  FreePoolAndClear(&Languages);
  return StringId;
}

BOOLEAN BrowserDataRead(const EFI_GUID* Guid, const CHAR16* Name, UINTN Size, VOID* Buffer) {
  if (Guid == nullptr || Name == nullptr || Buffer == nullptr || gSetup.HiiConfigRouting == nullptr) return FALSE;

  CHAR16* Fetched = FetchBrowserConfiguration(Guid, Name);
  if (Fetched == nullptr) return FALSE;

  // Placeholder header, '&' and the browser's elements.
  const UINTN ResponseSize = (PLACEHOLDER_HEADER_LENGTH + 1 + StrLen(Fetched) + 1) * sizeof(CHAR16);
  CHAR16* Response = static_cast<CHAR16*>(BaseAllocatePool(ResponseSize));
  if (Response == nullptr) {
    FreePoolAndClear(&Fetched);
    return FALSE;
  }
  UnicodeSPrint(Response, ResponseSize, u"%s&%s", PlaceholderHeader, Fetched);
  FreePoolAndClear(&Fetched);

  UINTN BlockSize = Size;
  CHAR16* Progress = nullptr;
  const EFI_STATUS Status = gSetup.HiiConfigRouting->ConfigToBlock(gSetup.HiiConfigRouting, Response,
                                                                   static_cast<UINT8*>(Buffer), &BlockSize, &Progress);
  FreePoolAndClear(&Response);
  return Status == EFI_SUCCESS ? TRUE : FALSE;
}

BOOLEAN BrowserDataWrite(const EFI_GUID* Guid, const CHAR16* Name, UINTN Size, const VOID* Buffer) {
  if (Guid == nullptr || Name == nullptr || Buffer == nullptr || gSetup.HiiConfigRouting == nullptr) return FALSE;

  // One element that covers the whole buffer.
  const UINTN RequestSize = (PLACEHOLDER_HEADER_LENGTH + WHOLE_BUFFER_ELEMENT_LENGTH + 1) * sizeof(CHAR16);
  CHAR16* Request = static_cast<CHAR16*>(BaseAllocatePool(RequestSize));
  if (Request == nullptr) return FALSE;
  UnicodeSPrint(Request, RequestSize, u"%s&OFFSET=0&WIDTH=%016LX", PlaceholderHeader, static_cast<UINT64>(Size));

  CHAR16* Response = nullptr;
  CHAR16* Progress = nullptr;
  EFI_STATUS Status = gSetup.HiiConfigRouting->BlockToConfig(
      gSetup.HiiConfigRouting, Request, static_cast<const UINT8*>(Buffer), Size, &Response, &Progress);
  FreePoolAndClear(&Request);
  if (EFI_ERROR(Status) || Response == nullptr) {
    FreePoolAndClear(&Response);
    return FALSE;
  }

  // The browser gets the elements behind the header and its '&'.
  BOOLEAN Stored = FALSE;
  if (StrLen(Response) > PLACEHOLDER_HEADER_LENGTH &&
      StrnCmp(Response, PlaceholderHeader, PLACEHOLDER_HEADER_LENGTH) == 0 &&
      Response[PLACEHOLDER_HEADER_LENGTH] == u'&') {
    Stored = StoreBrowserConfiguration(Guid, Name, Response + PLACEHOLDER_HEADER_LENGTH + 1);
  }
  FreePoolAndClear(&Response);
  return Stored;
}
