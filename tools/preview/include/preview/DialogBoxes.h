// The boxes of the dialog services drawn in the menus: the pop-up dialog
// service (PopupDialogProtocol: password entry and its message boxes) as a
// front end that turns a call of the service into a modal box of SetupUi.
//
//   pop-up text entry     a text entry box with masked input ('*' per
//                         character): EFI_SUCCESS with the text, EFI_ABORTED
//                         when cancelled (Esc, end of input)
//   pop-up message box    the lines and the one button; EFI_SUCCESS when
//                         closed
// The typed texts pass through and are cleared from the boxes' own memory.
#pragma once

#include <string>

#include "preview/SetupUi.h"
#include "sim/Siblings.h"

namespace preview {

class DialogBoxes : public sim::PopupFrontEnd {
 public:
  explicit DialogBoxes(SetupUi& ui) : ui_(ui) {}

  EFI_STATUS TextEntry(const sim::TextEntryCall& call, std::u16string* typed) override;
  EFI_STATUS MessageBox(const sim::MessageBoxCall& call) override;

 private:
  SetupUi& ui_;
};

}  // namespace preview
