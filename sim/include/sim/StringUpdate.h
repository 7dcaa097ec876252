// The reference SetupStringUpdateProtocol (host only): the sibling service
// through which the system-information fill sets the text of a
// dynamic-string key.
//
// Member 0 (Key, Text) does what the platform's string-update driver does
// in real firmware: it locates SetupStringDirectoryProtocol (published by
// the setup driver) through the boot services of the current machine,
// looks the key up there, asks the HII string service for the languages
// of the package list the lookup answered, and sets the text with
// SetString in every one of them that does not start with "x-UEFI". It
// copies the text (the HII database keeps its own copy), so the caller
// may release its buffer at once.
//
// Results: EFI_SUCCESS when every language took the text;
// EFI_INVALID_PARAMETER for a NULL text; EFI_NOT_FOUND when the directory
// or the HII string service cannot be located; otherwise the first error
// of the lookup, of GetLanguages or of a SetString (languages before it
// keep the new text, those after it the old one).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/Siblings.h"

namespace sim {

struct StringUpdateCall {
  UINTN key = 0;
  std::u16string text;
  EFI_STATUS status = EFI_SUCCESS;
};

class StringUpdateService : public SiblingService {
 public:
  StringUpdateService();

  // When set, every call answers this status and changes nothing.
  std::optional<EFI_STATUS> forcedStatus;

  const std::vector<StringUpdateCall>& Calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  // The text of the last successful call for the key, if any.
  std::optional<std::u16string> LastText(UINTN key) const;
  SetupStringUpdateProtocol* Protocol() { return &protocol_; }

 protected:
  VOID* Interface() override { return &protocol_; }

 private:
  static EFI_STATUS EFIAPI SetStringEntry(UINTN Key, const CHAR16* Text);
  EFI_STATUS SetString(UINTN key, const CHAR16* text);

  SetupStringUpdateProtocol protocol_;
  std::vector<StringUpdateCall> calls_;
};

}  // namespace sim
