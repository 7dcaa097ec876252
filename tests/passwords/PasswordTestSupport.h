// The setup driver on the standard simulated platform with the Security
// form set open in the browser, as the password actions run: the password
// service hashes at its light cost, KX_SecurityOptions holds the standard
// policy with the clear-password jumper honoured, and the boxes that the
// reference setup dialog service showed are read back as ShownMessage
// records.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "actions/Dialogs.h"
#include "passwords/HandlerRecord.h"
#include "sim/SetupServices.h"
#include "sim/Siblings.h"

namespace pwtest {

using Bytes = std::vector<std::uint8_t>;

// KX_SecurityOptions: the policy bytes 0-6 and the jumper byte 11.
Bytes SecurityOptions(std::uint16_t minLength, bool symbol, bool number, bool upper, bool lower, bool spaces,
                      bool jumperHonoured = true);

// One box of the setup dialog service.
struct ShownMessage {
  std::u16string title;
  std::vector<std::u16string> lines;
  std::vector<std::uint8_t> attributes;
  std::vector<std::u16string> buttons;
  std::vector<std::uint64_t> buttonValues;
  UINTN zero = 99;
  UINT8 one = 0, zero2 = 9, flagA = 9, flagB = 9;
  UINT16 zero3 = 9;
  bool selectionPassed = false;
};

// The message boxes (member 3) of the reference setup dialog service, as
// ShownMessage records; Clear() forgets the ones shown so far.
class SetupDialogRecorder {
 public:
  explicit SetupDialogRecorder(sim::SetupDialogService& service) : service_(service) {}
  const std::vector<ShownMessage>& Messages() const;
  void Clear() { first_ = service_.Messages().size(); }

 private:
  sim::SetupDialogService& service_;
  std::size_t first_ = 0;
  mutable std::vector<ShownMessage> messages_;
};

class PasswordTest : public e2e::EndToEnd {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs a handler as the dispatcher does, with this browser action.
  EFI_STATUS Run(ActionHandler handler, EFI_QUESTION_ID question,
                 EFI_BROWSER_ACTION action = EFI_BROWSER_ACTION_CHANGED);
  // Puts the stored KX_SecurityOptions.
  void PutSecurityOptions(const Bytes& options);
  // Writes bytes of the browser's uncommitted copy of KX_SecurityOptions.
  void SetBrowserSecurityOption(std::size_t offset, std::uint8_t value);
  // Queues typed texts (nullopt: a null text) for the coming entries.
  void Type(std::initializer_list<std::optional<std::u16string>> texts);

  sim::PasswordService& service() { return *siblings().passwords; }
  sim::PopupDialogService& popups() { return *siblings().popups; }
  sim::PasswordEventService& events() { return *siblings().passwordEvents; }
  std::vector<std::u16string> Prompts() const;       // of every text entry so far, first prompt each
  std::vector<std::u16string> MessageTexts() const;  // the one line of every setup-dialog box

  // No variable, no variable write, no log entry holds the text.
  void ExpectNowhereInClear(const std::u16string& text);

  std::optional<SetupDialogRecorder> dialogs;
  std::uint64_t poolMark = 0;
};

}  // namespace pwtest
