// The pop-up dialog service: scripted answers or a front end that shows
// the boxes to a person, and the terminal front end.
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <istream>
#include <optional>
#include <ostream>
#include <string>

#include "sim/Machine.h"
#include "sim/Siblings.h"
#include "sim/Text.h"

namespace sim {

namespace {

// Null counts as an empty text. Any other pointer must lead to a terminated text, since the length
// is found by searching for the zero unit.
std::u16string TextOf(const CHAR16* text) {
  if (text == nullptr) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}

// Overwrites a typed text before its host memory is released.
void WipeText(std::u16string& text) {
  // clear() alone would leave the characters in the buffer, and a plain memset before it could be
  // optimized away; sodium_memzero is not.
  if (!text.empty()) sodium_memzero(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

}  // namespace

// ---------------------------------------------------------------------------
// PopupDialogService
// ---------------------------------------------------------------------------

PopupDialogService::PopupDialogService() : SiblingService(PopupDialogProtocolGuid) {
  protocol_.TextEntry = TextEntryEntry;
  protocol_.MessageBox = MessageBoxEntry;
}

// Answers are used front to back, one for each TextEntry call, and only while no front end is set.
void PopupDialogService::QueueText(std::u16string text) {
  TextEntryAnswer answer;
  answer.text = std::move(text);
  answers.push_back(std::move(answer));
}

// Leaves the text unset, so queueing EFI_SUCCESS gives the driver a success with a null text.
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
  // Each return below goes through this, so refused and failed calls are recorded too, with their
  // final status.
  auto finish = [&](EFI_STATUS status) {
    call.status = status;
    textEntries_.push_back(call);
    return status;
  };
  // A null prompt array is accepted when the count is zero. A call refused here is recorded with
  // its title and counts but without prompts.
  if (enteredLength == nullptr || enteredText == nullptr || (promptCount > 0 && prompts == nullptr))
    return finish(EFI_INVALID_PARAMETER);
  // The outputs are cleared right after this and before anyone is asked, so a later failure leaves
  // length 0 and a null text.
  for (UINTN i = 0; i < promptCount; ++i) call.prompts.push_back(TextOf(prompts[i]));
  *enteredLength = 0;
  *enteredText = nullptr;

  // What was typed, from the front end or the script; wiped when done.
  std::u16string typed;
  // Marks a success without text, which the driver sees as EFI_SUCCESS with a null pointer.
  bool typedNull = false;
  // Lets a script report a length that differs from the text; unset means the real length.
  std::optional<std::uint16_t> reportedLength;
  bool limit = true;
  if (frontEnd) {
    const EFI_STATUS status = frontEnd->TextEntry(call, &typed);
    if (status != EFI_SUCCESS) {
      WipeText(typed);
      return finish(status);
    }
    // A front end cannot pass a null text, so an empty entry counts as one.
    typedNull = typed.empty();
  } else {
    if (answers.empty()) {
      // Noted as an error because the driver itself sees only EFI_ABORTED, the same status the
      // terminal gives for Escape.
      if (Owner() != nullptr)
        Owner()->Errors().Add("PopupDialogProtocol.TextEntry called with no scripted answer left");
      return finish(EFI_ABORTED);
    }
    // Taken off the queue first, so an answer is used up even when it carries a failure status.
    TextEntryAnswer answer = std::move(answers.front());
    answers.pop_front();
    // A scripted empty text is not a null one: with a success status it ends in an allocated block
    // that holds only the terminator.
    if (answer.text.has_value()) {
      typed = *answer.text;
      WipeText(*answer.text);
    } else {
      typedNull = true;
    }
    if (answer.status != EFI_SUCCESS) {
      WipeText(typed);
      return finish(answer.status);
    }
    reportedLength = answer.length;
    // A script can switch the limit off to hand over more characters than the driver asked for.
    limit = answer.limitToMaxLength;
  }

  if (typedNull) {
    *enteredLength = reportedLength.value_or(0);
    return finish(EFI_SUCCESS);
  }
  if (limit && typed.size() > maxLength) typed.resize(maxLength);
  VOID* block = nullptr;
  // The terminator is counted: 5 characters need (5 + 1) * 2 = 12 bytes.
  const std::size_t bytes = (typed.size() + 1) * sizeof(CHAR16);
  if (Owner() == nullptr ||
      EFI_ERROR(Owner()->Memory().AllocatePool(EfiBootServicesData, bytes, &block, "PopupDialogProtocol"))) {
    WipeText(typed);
    return finish(EFI_OUT_OF_RESOURCES);
  }
  std::memcpy(block, typed.c_str(), bytes);
  // A typed password: its block (and any copy the driver makes) must be
  // wiped before it is released.
  Owner()->Memory().WatchSecret(typed);
  *enteredText = static_cast<CHAR16*>(block);
  *enteredLength = reportedLength.value_or(static_cast<std::uint16_t>(typed.size()));
  // Must stay after WatchSecret and the length, which both still read the text.
  WipeText(typed);
  return finish(EFI_SUCCESS);
}

EFI_STATUS EFIAPI PopupDialogService::MessageBoxEntry(const CHAR16* Title, UINT8 LineCount, const CHAR16* const* Lines,
                                                      UINT8 One, const CHAR16* const* ButtonText, UINT16 Zero,
                                                      UINTN Zero2) {
  auto* self = static_cast<PopupDialogService*>(Find(PopupDialogProtocolGuid, "PopupDialogProtocol.MessageBox"));
  if (self == nullptr) return EFI_NOT_READY;
  // Refused before the record is made, so unlike in TextEntry this call leaves no trace in the
  // list.
  if (LineCount > 0 && Lines == nullptr) return EFI_INVALID_PARAMETER;
  MessageBoxCall call;
  call.title = TextOf(Title);
  for (UINT8 i = 0; i < LineCount; ++i) call.lines.push_back(TextOf(Lines[i]));
  call.one = One;
  // Either pointer level may be null. The button then stays unset, and the terminal shows OK.
  if (ButtonText != nullptr && *ButtonText != nullptr) call.button = TextOf(*ButtonText);
  call.zero = Zero;
  call.zero2 = Zero2;
  self->messageBoxes_.push_back(call);
  return self->frontEnd ? self->frontEnd->MessageBox(call) : self->messageBoxStatus;
}

// ---------------------------------------------------------------------------
// TerminalPopupFrontEnd
// ---------------------------------------------------------------------------

namespace {

constexpr char kEscape = 0x1B;
constexpr char kBackspace = 0x08;
// Terminals differ in which of the two codes the Backspace key sends, so both are taken.
constexpr char kDelete = 0x7F;
// A frame takes two border columns and one space on each side.
constexpr std::size_t kFrameOverhead = 4;
// A floor for the text width. Wrap needs a width above zero, since cutting off zero characters
// would never shorten the text.
constexpr std::size_t kNarrowestText = 20;

// Splits a text into lines of at most `width` characters, at spaces where
// it can.
std::vector<std::u16string> Wrap(const std::u16string& text, std::size_t width) {
  std::vector<std::u16string> lines;
  std::u16string rest = text;
  while (rest.size() > width) {
    // The search starts at index width itself, so a word may end exactly at the limit: "hello
    // world" at width 5 finds the space at index 5 and gives "hello" and "world".
    std::size_t cut = rest.rfind(u' ', width);
    // Without a usable space the word itself is cut: "abcdefgh" at width 5 gives "abcde" and
    // "fgh".
    if (cut == std::u16string::npos || cut == 0) cut = width;
    lines.push_back(rest.substr(0, cut));
    rest = rest.substr(cut);
    while (!rest.empty() && rest.front() == u' ') rest.erase(0, 1);
  }
  // Reached for an empty text too, so an empty line keeps its row, as the gap above the button
  // needs.
  lines.push_back(rest);
  return lines;
}

}  // namespace

TerminalPopupFrontEnd::TerminalPopupFrontEnd(std::istream& in, std::ostream& out, std::size_t columns)
    : in_(in), out_(out), columns_(columns) {}

void TerminalPopupFrontEnd::DrawFrame(const std::u16string& title, const std::vector<std::u16string>& lines) {
  // 80 columns leave 76 for the text; 24 or fewer give 20. Comparing first keeps the unsigned
  // subtraction from wrapping.
  const std::size_t widest = columns_ > kFrameOverhead + kNarrowestText ? columns_ - kFrameOverhead : kNarrowestText;
  std::vector<std::u16string> wrapped;
  for (const auto& line : lines)
    for (auto& piece : Wrap(line, widest)) wrapped.push_back(std::move(piece));
  std::vector<std::u16string> titleLines = Wrap(title, widest);
  // The box is as wide as its longest row, title included, so the padding in row cannot go below
  // zero.
  std::size_t width = 0;
  for (const auto& line : wrapped) width = std::max(width, line.size());
  for (const auto& line : titleLines) width = std::max(width, line.size());
  const std::string rule = "+" + std::string(width + 2, '-') + "+\n";
  auto row = [&](const std::u16string& text) {
    out_ << "| " << Utf8Of(text) << std::string(width - text.size(), ' ') << " |\n";
  };
  out_ << rule;
  for (const auto& line : titleLines) row(line);
  out_ << rule;
  for (const auto& line : wrapped) row(line);
  out_ << rule;
}

// Reads key by key up to Enter and shows a star for each accepted character. Enter on an empty
// line succeeds with an empty text, while Escape and the end of the input abort and wipe what was
// typed.
EFI_STATUS TerminalPopupFrontEnd::TextEntry(const TextEntryCall& call, std::u16string* typed) {
  typed->clear();
  DrawFrame(call.title, call.prompts);
  out_ << "> " << std::flush;
  std::string pending;  // bytes of a UTF-8 sequence not yet complete
  for (;;) {
    const int key = in_.get();
    if (key == std::char_traits<char>::eof()) {
      WipeText(*typed);
      out_ << "\n" << std::flush;
      return EFI_ABORTED;
    }
    const char c = static_cast<char>(key);
    if (c == '\r' || c == '\n') break;
    if (c == kEscape) {
      WipeText(*typed);
      out_ << "\n" << std::flush;
      return EFI_ABORTED;
    }
    if (c == kBackspace || c == kDelete) {
      if (!typed->empty()) {
        // One character: a surrogate pair goes as a whole.
        const bool pair = typed->size() >= 2 && (typed->back() & 0xFC00) == 0xDC00 &&
                          ((*typed)[typed->size() - 2] & 0xFC00) == 0xD800;
        // One star stands for the character, so both units of a pair such as U+1F600 go with it.
        for (int unit = pair ? 2 : 1; unit > 0; --unit) {
          (*typed)[typed->size() - 1] = 0;
          typed->pop_back();
        }
        // Steps back over the star, overwrites it with a space and steps back again.
        out_ << "\b \b" << std::flush;
      }
      continue;
    }
    // Drops other control characters such as Tab. The cast matters: where char is signed, UTF-8
    // bytes from 0x80 up are negative and would be dropped as well.
    if (static_cast<unsigned char>(c) < 0x20) continue;
    pending.push_back(c);
    // A complete UTF-8 sequence gives one character.
    const unsigned char lead = static_cast<unsigned char>(pending[0]);
    // The first byte tells the length: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3 and 0xF0 gives 4.
    const std::size_t needed = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (pending.size() < needed) continue;
    const std::u16string units = Utf16Of(pending);
    sodium_memzero(pending.data(), pending.size());
    pending.clear();
    // A character that does not fit is dropped whole and gets no star. With 7 of 8 units used, a
    // pair is ignored but a single unit still fits.
    if (typed->size() + units.size() > call.maxLength) continue;
    *typed += units;
    out_ << '*' << std::flush;
  }
  // Enter in the middle of a sequence leaves its first bytes here; they are wiped and not added to
  // the text.
  sodium_memzero(pending.data(), pending.size());
  out_ << "\n" << std::flush;
  return EFI_SUCCESS;
}

EFI_STATUS TerminalPopupFrontEnd::MessageBox(const MessageBoxCall& call) {
  std::vector<std::u16string> lines = call.lines;
  lines.push_back(u"");
  lines.push_back(u"[ " + call.button.value_or(u"OK") + u" ]");
  DrawFrame(call.title, lines);
  out_ << std::flush;
  for (;;) {
    const int key = in_.get();
    // The end of the input closes the box too, otherwise a closed stream would keep the loop
    // running forever.
    if (key == std::char_traits<char>::eof() || key == '\r' || key == '\n') break;
  }
  return EFI_SUCCESS;
}

}  // namespace sim
