// The boxes of the dialog services drawn in the menus: the pop-up dialog
// service (PopupDialogProtocol: password entry and its message boxes) and
// the setup dialog service (SetupDialogProtocol: ShowMessage and
// InputText), each as a front end that turns a call of the service into a
// modal box of SetupUi.
//
//   pop-up text entry     a text entry box with masked input ('*' per
//                         character): EFI_SUCCESS with the text, EFI_ABORTED
//                         when cancelled (Esc, end of input)
//   pop-up message box    the lines and the one button; EFI_SUCCESS when
//                         closed
//   ShowMessage           the lines and the buttons; EFI_SUCCESS with the
//                         index of the button chosen, EFI_ABORTED when
//                         cancelled; a line with attribute 1 is a hint
//   InputText             the lines and an entry field (shown as typed);
//                         EFI_SUCCESS with the text, EFI_ABORTED when
//                         cancelled
// The typed texts pass through and are cleared from the boxes' own memory.
#pragma once

#include <string>

#include "preview/SetupUi.h"
#include "sim/SetupServices.h"
#include "sim/Siblings.h"

namespace preview {

class DialogBoxes : public sim::PopupFrontEnd, public sim::SetupDialogFrontEnd {
 public:
  explicit DialogBoxes(SetupUi& ui) : ui_(ui) {}

  EFI_STATUS TextEntry(const sim::TextEntryCall& call, std::u16string* typed) override;
  EFI_STATUS MessageBox(const sim::MessageBoxCall& call) override;
  EFI_STATUS ShowMessage(const sim::ShowMessageCall& call, std::size_t* chosen) override;
  EFI_STATUS InputText(const sim::InputTextCall& call, std::u16string* typed) override;

 private:
  SetupUi& ui_;
};

}  // namespace preview
