// The reference string-update service over the setup driver's directory
// and the HII string service.
#include "sim/StringUpdate.h"

#include <string_view>

#include "efi/Guids.h"
#include "sim/Machine.h"

namespace sim {

namespace {

// Bounds the scan of a caller's text, so one without a NUL ends after 1,000,000 units.
constexpr std::size_t kMaxTextUnits = 1000000;
constexpr std::string_view kPrivateLanguagePrefix = "x-UEFI";

// Expects a non-null pointer; SetString tests for null before calling it. The limit is checked
// before each unit is read, and the terminator is not part of the copy.
std::u16string BoundedText(const CHAR16* text) {
  std::size_t length = 0;
  while (length < kMaxTextUnits && text[length] != 0) ++length;
  return std::u16string(text, length);
}

}  // namespace

StringUpdateService::StringUpdateService() : SiblingService(SetupStringUpdateProtocolGuid) {
  protocol_.SetString = SetStringEntry;
}

// Searches from the newest call back and skips the ones that failed. After "A" succeeded and "B"
// was refused for the same key, the answer is still "A".
std::optional<std::u16string> StringUpdateService::LastText(UINTN key) const {
  for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
    if (it->key == key && it->status == EFI_SUCCESS) return it->text;
  }
  return std::nullopt;
}

// The protocol member carries no instance pointer, so the service is found again through its GUID.
// When none is found, the call is recorded nowhere.
EFI_STATUS EFIAPI StringUpdateService::SetStringEntry(UINTN Key, const CHAR16* Text) {
  auto* self = static_cast<StringUpdateService*>(
      Find(SetupStringUpdateProtocolGuid, "SetupStringUpdateProtocol.SetString"));
  if (self == nullptr) return EFI_NOT_READY;
  return self->SetString(Key, Text);
}

// Resolves the key to a string list and id through the driver's directory, then writes the text
// once for each public language of that list. A null text is refused before forcedStatus is looked
// at, and forcedStatus answers before the machine is touched.
EFI_STATUS StringUpdateService::SetString(UINTN key, const CHAR16* text) {
  StringUpdateCall call;
  call.key = key;
  if (text != nullptr) call.text = BoundedText(text);
  // Every exit goes through here, so refused calls are logged too. The record is moved out, so
  // this may run only once per call.
  auto finish = [&](EFI_STATUS status) {
    call.status = status;
    calls_.push_back(std::move(call));
    return status;
  };
  if (text == nullptr) return finish(EFI_INVALID_PARAMETER);
  if (forcedStatus) return finish(*forcedStatus);

  Machine* machine = Machine::Current();
  if (machine == nullptr || !machine->Booted()) return finish(EFI_NOT_READY);
  EFI_BOOT_SERVICES* boot = machine->BootServices();
  VOID* interface = nullptr;
  if (EFI_ERROR(boot->LocateProtocol(&SetupStringDirectoryProtocolGuid, nullptr, &interface)) || interface == nullptr) {
    return finish(EFI_NOT_FOUND);
  }
  auto* directory = static_cast<SetupStringDirectoryProtocol*>(interface);
  EFI_HII_HANDLE list = nullptr;
  EFI_STRING_ID id = 0;
  const EFI_STATUS lookup = directory->LookupDynamicString(key, &list, &id);
  if (EFI_ERROR(lookup)) return finish(lookup);

  interface = nullptr;
  if (EFI_ERROR(boot->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, &interface)) || interface == nullptr) {
    return finish(EFI_NOT_FOUND);
  }
  auto* strings = static_cast<EFI_HII_STRING_PROTOCOL*>(interface);
  UINTN size = 0;
  EFI_STATUS status = strings->GetLanguages(strings, list, nullptr, &size);
  // With no buffer and size 0, "too small" is the answer that delivers the needed size. A success
  // here would mean no languages, and becomes EFI_NOT_FOUND.
  if (status != EFI_BUFFER_TOO_SMALL) return finish(EFI_ERROR(status) ? status : EFI_NOT_FOUND);
  std::string languages(size, '\0');
  status = strings->GetLanguages(strings, list, languages.data(), &size);
  if (EFI_ERROR(status)) return finish(status);
  // Drops the terminator and what follows it; without a NUL, find gives npos and the minimum keeps
  // the reported size.
  languages.resize(std::min<std::size_t>(size, languages.find('\0')));

  std::size_t start = 0;
  // For "en-US;fr-FR" the codes are cut at 0 to 5 and 6 to 11; start then becomes 12, past the
  // size of 11, and the loop ends.
  while (start <= languages.size()) {
    const std::size_t stop = std::min(languages.find(';', start), languages.size());
    const std::string code = languages.substr(start, stop - start);
    start = stop + 1;
    if (code.empty() || code.compare(0, kPrivateLanguagePrefix.size(), kPrivateLanguagePrefix) == 0) continue;
    status = strings->SetString(strings, list, id, code.c_str(), text, nullptr);
    // The first failure stops the loop, and languages written before it keep the new text.
    if (EFI_ERROR(status)) return finish(status);
  }
  return finish(EFI_SUCCESS);
}

}  // namespace sim
