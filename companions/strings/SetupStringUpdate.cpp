// SetupStringUpdateProtocol over the setup driver's string directory and
// the HII string service. Member 0 (Key, Text): the directory gives the
// package list and string of the key; the text is set in every language
// of that list except the x-UEFI ones (the HII database keeps its own
// copy). EFI_INVALID_PARAMETER for a NULL text; EFI_NOT_FOUND when the
// directory or the HII string service is absent; the directory's status
// for an unknown key; the first failing SetString's status.
#include "common/Companion.h"
#include "common/Entries.h"
#include "efi/Guids.h"
#include "siblings/SiblingProtocols.h"

namespace {

BOOLEAN PrivateLanguage(const CHAR8* Code, UINTN Length) {
  static const CHAR8 Prefix[] = "x-UEFI";
  if (Length < sizeof(Prefix) - 1) return FALSE;
  return AsciiStrnCmp(Code, Prefix, sizeof(Prefix) - 1) == 0 ? TRUE : FALSE;
}

EFI_STATUS EFIAPI SetString(UINTN Key, const CHAR16* Text) {
  if (Text == nullptr) return EFI_INVALID_PARAMETER;
  auto* Directory = companion::LocateAs<SetupStringDirectoryProtocol>(&SetupStringDirectoryProtocolGuid);
  auto* Strings = companion::LocateAs<EFI_HII_STRING_PROTOCOL>(&gEfiHiiStringProtocolGuid);
  if (Directory == nullptr || Strings == nullptr) return EFI_NOT_FOUND;
  EFI_HII_HANDLE List = nullptr;
  EFI_STRING_ID Id = 0;
  EFI_STATUS Status = Directory->LookupDynamicString(Key, &List, &Id);
  if (EFI_ERROR(Status)) return Status;
  UINTN Size = 0;
  Status = Strings->GetLanguages(Strings, List, nullptr, &Size);
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  auto* Languages = static_cast<CHAR8*>(BaseAllocateZeroPool(Size + 1));
  if (Languages == nullptr) return EFI_OUT_OF_RESOURCES;
  Status = Strings->GetLanguages(Strings, List, Languages, &Size);
  UINTN Set = 0;
  if (!EFI_ERROR(Status)) {
    UINTN Start = 0;
    const UINTN End = AsciiStrLen(Languages);
    while (Start <= End && !EFI_ERROR(Status)) {
      UINTN Stop = Start;
      while (Stop < End && Languages[Stop] != ';') ++Stop;
      Languages[Stop] = 0;  // the code alone
      if (Stop > Start && !PrivateLanguage(Languages + Start, Stop - Start)) {
        Status = Strings->SetString(Strings, List, Id, Languages + Start, Text, nullptr);
        ++Set;
      }
      Start = Stop + 1;
    }
  }
  BaseFreePool(Languages);
  if (!EFI_ERROR(Status) && Set == 0) Status = EFI_NOT_FOUND;
  return Status;
}

SetupStringUpdateProtocol gProtocol = {SetString};

}  // namespace

extern "C" EFI_STATUS EFIAPI SetupStringUpdateEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  EFI_STATUS Status = companion::Start(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) return Status;
  return companion::InstallOnNewHandle(&SetupStringUpdateProtocolGuid, &gProtocol);
}
