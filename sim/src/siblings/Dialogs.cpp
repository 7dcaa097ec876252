// The password service (settings sync only, for now) and the scripted
// pop-up dialog service.
#include <algorithm>
#include <cstring>
#include <string>

#include "sim/Machine.h"
#include "sim/Siblings.h"

namespace sim {

namespace {

std::u16string TextOf(const CHAR16* text) {
  if (text == nullptr) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}

}  // namespace

// ---------------------------------------------------------------------------
// PasswordService
// ---------------------------------------------------------------------------

PasswordService::PasswordService() : SiblingService(PasswordServiceProtocolGuid) {
  protocol_.Create = CreateEntry;
  protocol_.Change = ChangeEntry;
  protocol_.Clear = ClearEntry;
  protocol_.Verify = VerifyEntry;
  protocol_.Member4 = UnusedEntry<4>;
  protocol_.Member5 = UnusedEntry<5>;
  protocol_.Member6 = UnusedEntry<6>;
  protocol_.Find = FindEntry;
  protocol_.Member8 = UnusedEntry<8>;
  protocol_.Member9 = UnusedEntry<9>;
  protocol_.Member10 = UnusedEntry<10>;
  protocol_.Member11 = UnusedEntry<11>;
  protocol_.Member12 = UnusedEntry<12>;
  protocol_.Readiness = ReadinessEntry;
  protocol_.SettingsSync = SettingsSyncEntry;
}

PasswordService* PasswordService::Current(unsigned slot) {
  const std::string member = "PasswordServiceProtocol member " + std::to_string(slot);
  return static_cast<PasswordService*>(Find(PasswordServiceProtocolGuid, member.c_str()));
}

EFI_STATUS EFIAPI PasswordService::CreateEntry(const CHAR16*, const CHAR16*, UINT64*) {
  auto* self = Current(0);
  if (self == nullptr) return EFI_NOT_READY;
  self->unsupportedCalls_.push_back(0);
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI PasswordService::ChangeEntry(UINT64, UINTN, const CHAR16*, const CHAR16*) {
  auto* self = Current(1);
  if (self == nullptr) return EFI_NOT_READY;
  self->unsupportedCalls_.push_back(1);
  return EFI_UNSUPPORTED;
}

BOOLEAN EFIAPI PasswordService::ClearEntry(UINT64) {
  auto* self = Current(2);
  if (self != nullptr) self->unsupportedCalls_.push_back(2);
  return FALSE;
}

BOOLEAN EFIAPI PasswordService::VerifyEntry(UINT64, UINTN, UINTN, const CHAR16*, UINTN) {
  auto* self = Current(3);
  if (self != nullptr) self->unsupportedCalls_.push_back(3);
  return FALSE;
}

EFI_STATUS EFIAPI PasswordService::FindEntry(const CHAR16*, const CHAR16*, UINTN*, VOID*, UINT64*) {
  auto* self = Current(7);
  if (self == nullptr) return EFI_NOT_READY;
  self->unsupportedCalls_.push_back(7);
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI PasswordService::ReadinessEntry() {
  auto* self = Current(13);
  if (self == nullptr) return EFI_NOT_READY;
  self->unsupportedCalls_.push_back(13);
  return EFI_UNSUPPORTED;
}

template <unsigned Slot>
EFI_STATUS EFIAPI PasswordService::UnusedEntry() {
  auto* self = Current(Slot);
  if (self == nullptr) return EFI_NOT_READY;
  self->unsupportedCalls_.push_back(Slot);
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI PasswordService::SettingsSyncEntry(UINT8 Reason, PasswordServiceProtocol* This) {
  auto* self = Current(14);
  if (self == nullptr) return EFI_NOT_READY;
  SettingsSyncCall call;
  call.reason = Reason;
  call.interfaceArgumentMatched = This == &self->protocol_;
  if (self->securityState != nullptr) {
    call.securityByteBefore = self->securityState->stateByte;
    auto rule = self->securityByteAfterSync.find(Reason);
    if (rule != self->securityByteAfterSync.end()) self->securityState->stateByte = rule->second;
    call.securityByteAfter = self->securityState->stateByte;
  }
  self->syncCalls_.push_back(call);
  return self->syncStatus;
}

// ---------------------------------------------------------------------------
// PopupDialogService
// ---------------------------------------------------------------------------

PopupDialogService::PopupDialogService() : SiblingService(PopupDialogProtocolGuid) {
  protocol_.TextEntry = TextEntryEntry;
  protocol_.MessageBox = MessageBoxEntry;
}

void PopupDialogService::QueueText(std::u16string text) {
  TextEntryAnswer answer;
  answer.text = std::move(text);
  answers.push_back(std::move(answer));
}

void PopupDialogService::QueueStatus(EFI_STATUS status) {
  TextEntryAnswer answer;
  answer.status = status;
  answers.push_back(std::move(answer));
}

EFI_STATUS EFIAPI PopupDialogService::TextEntryEntry(const CHAR16* Title, UINTN PromptCount,
                                                     const CHAR16* const* Prompts, UINT8 Flag, UINT16 MaxLength,
                                                     UINT16* EnteredLength, CHAR16** EnteredText) {
  auto* self = static_cast<PopupDialogService*>(Find(PopupDialogProtocolGuid, "PopupDialogProtocol.TextEntry"));
  if (self == nullptr) return EFI_NOT_READY;
  return self->TextEntry(Title, PromptCount, Prompts, Flag, MaxLength, EnteredLength, EnteredText);
}

EFI_STATUS PopupDialogService::TextEntry(const CHAR16* title, UINTN promptCount, const CHAR16* const* prompts,
                                         UINT8 flag, UINT16 maxLength, UINT16* enteredLength, CHAR16** enteredText) {
  TextEntryCall call;
  call.title = TextOf(title);
  call.promptCount = promptCount;
  call.flag = flag;
  call.maxLength = maxLength;
  auto finish = [&](EFI_STATUS status) {
    call.status = status;
    textEntries_.push_back(call);
    return status;
  };
  if (enteredLength == nullptr || enteredText == nullptr || (promptCount > 0 && prompts == nullptr))
    return finish(EFI_INVALID_PARAMETER);
  for (UINTN i = 0; i < promptCount; ++i) call.prompts.push_back(TextOf(prompts[i]));
  *enteredLength = 0;
  *enteredText = nullptr;

  if (answers.empty()) {
    if (Owner() != nullptr) Owner()->Errors().Add("PopupDialogProtocol.TextEntry called with no scripted answer left");
    return finish(EFI_ABORTED);
  }
  TextEntryAnswer answer = std::move(answers.front());
  answers.pop_front();
  if (answer.status != EFI_SUCCESS) return finish(answer.status);

  if (answer.text.has_value()) {
    std::u16string text = *answer.text;
    if (answer.limitToMaxLength && text.size() > maxLength) text.resize(maxLength);
    VOID* block = nullptr;
    const std::size_t bytes = (text.size() + 1) * sizeof(CHAR16);
    if (Owner() == nullptr ||
        EFI_ERROR(Owner()->Memory().AllocatePool(EfiBootServicesData, bytes, &block, "PopupDialogProtocol")))
      return finish(EFI_OUT_OF_RESOURCES);
    std::memcpy(block, text.c_str(), bytes);
    *enteredText = static_cast<CHAR16*>(block);
    *enteredLength = answer.length.value_or(static_cast<std::uint16_t>(text.size()));
  } else {
    *enteredLength = answer.length.value_or(0);
  }
  return finish(EFI_SUCCESS);
}

EFI_STATUS EFIAPI PopupDialogService::MessageBoxEntry(const CHAR16* Title, UINT8 LineCount, const CHAR16* const* Lines,
                                                      UINT8 One, const CHAR16* const* ButtonText, UINT16 Zero,
                                                      UINTN Zero2) {
  auto* self = static_cast<PopupDialogService*>(Find(PopupDialogProtocolGuid, "PopupDialogProtocol.MessageBox"));
  if (self == nullptr) return EFI_NOT_READY;
  if (LineCount > 0 && Lines == nullptr) return EFI_INVALID_PARAMETER;
  MessageBoxCall call;
  call.title = TextOf(Title);
  for (UINT8 i = 0; i < LineCount; ++i) call.lines.push_back(TextOf(Lines[i]));
  call.one = One;
  if (ButtonText != nullptr && *ButtonText != nullptr) call.button = TextOf(*ButtonText);
  call.zero = Zero;
  call.zero2 = Zero2;
  self->messageBoxes_.push_back(std::move(call));
  return self->messageBoxStatus;
}

}  // namespace sim
