// The boxes of the dialog services drawn in the menus.
#include "preview/DialogBoxes.h"

#include "preview/Screen.h"

namespace preview {
namespace {

// Answers the dialog services of the simulated firmware by showing boxes through ui_ and turning
// the reply into an EFI status. Texts are converted to UTF-32 on the way in, and a box left
// without an answer becomes EFI_ABORTED, except in MessageBox, which has a single button.
std::vector<std::u32string> Lines(const std::vector<std::u16string>& lines) {
  std::vector<std::u32string> out;
  for (const auto& line : lines) out.push_back(U32Of(line));
  return out;
}

std::vector<std::u32string> Lines(const std::vector<sim::DialogLineRecord>& lines) {
  std::vector<std::u32string> out;
  for (const auto& line : lines) out.push_back(U32Of(line.text));
  return out;
}

EFI_STATUS Entered(std::optional<std::u16string> text, std::u16string* typed) {
  if (!text) return EFI_ABORTED;
  *typed = *text;
  // text is this function's own copy, so zeroing it leaves the string handed over in *typed
  // intact.
  for (char16_t& c : *text) c = 0;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS DialogBoxes::TextEntry(const sim::TextEntryCall& call, std::u16string* typed) {
  return Entered(ui_.TextDialog(U32Of(call.title), Lines(call.prompts), true, call.maxLength), typed);
}

EFI_STATUS DialogBoxes::MessageBox(const sim::MessageBoxCall& call) {
  ui_.MessageDialog(U32Of(call.title), Lines(call.lines), {call.button ? U32Of(*call.button) : U"OK"});
  // The reply is ignored, as leaving the box and pressing its one button have the same result.
  return EFI_SUCCESS;
}

EFI_STATUS DialogBoxes::ShowMessage(const sim::ShowMessageCall& call, std::size_t* chosen) {
  std::vector<std::u32string> buttons;
  for (const auto& button : call.buttons) buttons.push_back(U32Of(button.text));
  const auto answer = ui_.MessageDialog(U32Of(call.title), Lines(call.lines), buttons);
  // chosen stays unwritten when no button was picked.
  if (!answer) return EFI_ABORTED;
  *chosen = *answer;
  return EFI_SUCCESS;
}

EFI_STATUS DialogBoxes::InputText(const sim::InputTextCall& call, std::u16string* typed) {
  return Entered(ui_.TextDialog(U32Of(call.title), Lines(call.lines), false, call.maxLength), typed);
}

}  // namespace preview
