// The password-policy box: the rules of the stored KX_SecurityOptions, shown
// after the password service refused a new password by policy.
#pragma once

#include "efi/Uefi.h"
#include "siblings/SiblingProtocols.h"

// Shows the stored policy (not the browser's unsaved copy) in a message box
// of the pop-up dialog service. Every failure only shortens or suppresses
// the box.
VOID ShowPasswordPolicy(PopupDialogProtocol* Popup);
