// The setup dialog service: message boxes and text-entry boxes with a
// scripted user.
#include <cstring>
#include <string>

#include "sim/Machine.h"
#include "sim/SetupServices.h"
#include "sim/Text.h"

namespace sim {

namespace {

// A null pointer becomes an empty text, so the records do not distinguish a missing title from an
// empty one.
std::u16string TextOf(const CHAR16* text) {
  if (text == nullptr) return {};
  return std::u16string(text, BoundedLength(text));
}

}  // namespace

SetupDialogService::SetupDialogService() : SiblingService(SetupDialogProtocolGuid) {
  protocol_.Member0 = UnusedEntry<0>;
  protocol_.Member1 = UnusedEntry<1>;
  protocol_.Member2 = UnusedEntry<2>;
  protocol_.ShowMessage = ShowMessageEntry;
  protocol_.InputText = InputTextEntry;
}

// Answers are used up in the order queued, one per text box, when no front end is set.
void SetupDialogService::QueueText(std::u16string text) {
  TextEntryAnswer answer;
  answer.text = std::move(text);
  answers.push_back(std::move(answer));
}

// A status other than EFI_SUCCESS ends the box with that status, a length of 0 and a null text.
void SetupDialogService::QueueStatus(EFI_STATUS status) {
  TextEntryAnswer answer;
  answer.status = status;
  answers.push_back(std::move(answer));
}

SetupDialogService* SetupDialogService::Current(const char* member) {
  return static_cast<SetupDialogService*>(Find(SetupDialogProtocolGuid, member));
}

// One instantiation per member, since the call itself carries no number to record.
template <unsigned Slot>
EFI_STATUS EFIAPI SetupDialogService::UnusedEntry() {
  const std::string member = "SetupDialogProtocol member " + std::to_string(Slot);
  SetupDialogService* self = Current(member.c_str());
  if (self == nullptr) return EFI_NOT_READY;
  self->unusedCalls_.push_back(Slot);
  return EFI_UNSUPPORTED;
}

// Lines are appended as they are read, so after a failure the call record still shows those before
// the bad one.
bool SetupDialogService::ReadLines(DialogLine** lines, std::vector<DialogLineRecord>* out, const char* member) {
  if (lines == nullptr) {
    Owner()->Errors().Add(std::string(member) + ": no line array");
    return false;
  }
  for (std::size_t i = 0;; ++i) {
    // Tested before the entry is read, so an array without a NULL is read for at most kMaxRecords
    // entries.
    if (i == kMaxRecords) {
      Owner()->Errors().Add(std::string(member) + ": the line array has no NULL within " + std::to_string(kMaxRecords) +
                            " entries");
      return false;
    }
    const DialogLine* line = lines[i];
    if (line == nullptr) return true;
    if (line->Text == nullptr) {
      Owner()->Errors().Add(std::string(member) + ": line " + std::to_string(i) + " has no text");
      return false;
    }
    DialogLineRecord record;
    record.attribute = line->Attribute;
    // The four fields are reduced to one flag. A non-zero field is recorded but does not fail the
    // call.
    record.reservedZero = line->Zero[0] == 0 && line->Zero[1] == 0 && line->Zero[2] == 0 && line->Zero[3] == 0;
    record.text = TextOf(line->Text);
    out->push_back(std::move(record));
  }
}

EFI_STATUS EFIAPI SetupDialogService::ShowMessageEntry(const CHAR16* Title, UINTN Zero, DialogLine** Lines,
                                                       DialogButton** Buttons, UINT8 One, UINT8 Zero2, UINT16 Zero3,
                                                       UINT64* Selection, UINT8 FlagA, UINT8 FlagB) {
  SetupDialogService* self = Current("SetupDialogProtocol.ShowMessage");
  if (self == nullptr) return EFI_NOT_READY;
  ShowMessageCall call;
  call.title = TextOf(Title);
  call.zero = Zero;
  call.one = One;
  call.zero2 = Zero2;
  call.zero3 = Zero3;
  call.selectionGiven = Selection != nullptr;
  call.flagA = FlagA;
  call.flagB = FlagB;
  // The exits below go through this, so refused calls are recorded too, with whatever had been
  // read by then.
  auto finish = [&](EFI_STATUS status) {
    call.status = status;
    self->messages_.push_back(call);
    return status;
  };
  if (!self->ReadLines(Lines, &call.lines, "SetupDialogProtocol.ShowMessage")) return finish(EFI_INVALID_PARAMETER);
  if (Buttons == nullptr) {
    self->Owner()->Errors().Add("SetupDialogProtocol.ShowMessage: no button array");
    return finish(EFI_INVALID_PARAMETER);
  }
  for (std::size_t i = 0; Buttons[i] != nullptr; ++i) {
    // A button at index kMaxRecords - 1 is refused even with a text, as the NULL would then lie
    // beyond the limit.
    if (i + 1 == kMaxRecords || Buttons[i]->Text == nullptr) {
      self->Owner()->Errors().Add("SetupDialogProtocol.ShowMessage: button " + std::to_string(i) +
                                  (Buttons[i]->Text == nullptr ? " has no text" : ": no NULL after it"));
      return finish(EFI_INVALID_PARAMETER);
    }
    call.buttons.push_back({TextOf(Buttons[i]->Text), Buttons[i]->Value});
  }
  // Selection is tested after the buttons are read, so the record of a refused call still lists
  // them.
  if (call.buttons.empty() || Selection == nullptr) {
    self->Owner()->Errors().Add("SetupDialogProtocol.ShowMessage: a box needs a button and a selection");
    return finish(EFI_INVALID_PARAMETER);
  }
  // A front end takes precedence over the scripted selection and messageStatus.
  if (self->frontEnd) {
    std::size_t chosen = 0;
    const EFI_STATUS status = self->frontEnd->ShowMessage(call, &chosen);
    // The caller receives the button's value, not its index. An index out of range falls back to
    // the first button, which exists because an empty list was refused above.
    if (status == EFI_SUCCESS) *Selection = call.buttons[chosen < call.buttons.size() ? chosen : 0].value;
    return finish(status);
  }
  // On any other status the caller's Selection stays untouched.
  if (self->messageStatus == EFI_SUCCESS) {
    const std::size_t chosen = self->selectedButton < call.buttons.size() ? self->selectedButton : 0;
    *Selection = call.buttons[chosen].value;
  }
  return finish(self->messageStatus);
}

EFI_STATUS EFIAPI SetupDialogService::InputTextEntry(const CHAR16* Title, UINTN Zero, DialogLine** Lines, UINTN Zero2,
                                                     UINT16 MaxLength, UINT16* Length, CHAR16** Text) {
  SetupDialogService* self = Current("SetupDialogProtocol.InputText");
  if (self == nullptr) return EFI_NOT_READY;
  InputTextCall call;
  call.title = TextOf(Title);
  call.zero = Zero;
  call.zero2 = Zero2;
  call.maxLength = MaxLength;
  // Stays in force when a result pointer is missing or the lines cannot be read, so those paths
  // need no status of their own.
  EFI_STATUS status = EFI_INVALID_PARAMETER;
  if (Length == nullptr || Text == nullptr) {
    self->Owner()->Errors().Add("SetupDialogProtocol.InputText: no length or text result");
  } else if (self->ReadLines(Lines, &call.lines, "SetupDialogProtocol.InputText")) {
    status = self->InputText(call, MaxLength, Length, Text);
  }
  call.status = status;
  self->inputs_.push_back(std::move(call));
  return status;
}

// Both results are cleared first, so each failure leaves a length of 0 and a null text.
EFI_STATUS SetupDialogService::InputText(InputTextCall& call, UINT16 maxLength, UINT16* length, CHAR16** text) {
  *length = 0;
  *text = nullptr;
  if (frontEnd) {
    TextEntryAnswer typed;
    // The optional must hold a string before the front end can be handed a pointer to it.
    typed.text.emplace();
    typed.status = frontEnd->InputText(call, &*typed.text);
    // Placed at the front, the typed answer is the one taken below, and scripted answers still
    // queued keep their order.
    answers.push_front(std::move(typed));
  } else if (answers.empty()) {
    Owner()->Errors().Add("SetupDialogProtocol.InputText called with no scripted answer left");
    return EFI_ABORTED;
  }
  TextEntryAnswer answer = std::move(answers.front());
  // The answer is used up even when it carries an error or the allocation below fails.
  answers.pop_front();
  if (answer.status != EFI_SUCCESS) return answer.status;
  // Success without a text returns a null pointer, with the scripted length if there is one and 0
  // otherwise.
  if (!answer.text.has_value()) {
    *length = answer.length.value_or(0);
    return EFI_SUCCESS;
  }
  std::u16string typed = *answer.text;
  // Without limitToMaxLength the text may be longer than the caller allowed.
  if (answer.limitToMaxLength && typed.size() > maxLength) typed.resize(maxLength);
  // Includes the closing NUL: "abc" takes 8 bytes.
  const std::size_t bytes = (typed.size() + 1) * sizeof(CHAR16);
  VOID* block = nullptr;
  // The block comes from the machine's pool and passes to the caller; the service does not free it
  // here.
  if (EFI_ERROR(Owner()->Memory().AllocatePool(EfiBootServicesData, bytes, &block, "SetupDialogProtocol")))
    return EFI_OUT_OF_RESOURCES;
  std::memcpy(block, typed.c_str(), bytes);
  *text = static_cast<CHAR16*>(block);
  *length = answer.length.value_or(static_cast<std::uint16_t>(typed.size()));
  // The record keeps the text actually placed in the block, which can differ from the reported
  // length when the answer sets its own. The block address is kept to identify it later.
  call.returned = typed;
  call.returnedBlock = block;
  return EFI_SUCCESS;
}

}  // namespace sim
