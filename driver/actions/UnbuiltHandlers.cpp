// Handlers of CallbackActionTable rows whose actions are not built yet:
// the password items (rows 12 to 15). Each checks its arguments like every
// handler of the driver and then answers EFI_UNSUPPORTED without doing
// anything; the browser takes that as "nothing to do". Each row is replaced
// by its real handler when that is built.
#include "actions/CallbackArgs.h"

namespace {

constexpr EFI_QUESTION_ID PasswordQuestions[] = {QID_CREATE_ADMIN_PASSWORD, QID_CREATE_POWER_ON_PASSWORD,
                                                 QID_CHANGE_ADMIN_PASSWORD, QID_CHANGE_POWER_ON_PASSWORD};

EFI_STATUS Unbuilt(const CallbackArgs* Args, const EFI_QUESTION_ID* Own, UINTN Count) {
  // The choice does not matter: nothing is done for any action.
  const EFI_STATUS Status = CheckHandlerArgs(Args, Own, Count, ChoiceAction::Changed);
  return Status == EFI_INVALID_PARAMETER ? Status : EFI_UNSUPPORTED;
}

}  // namespace

EFI_STATUS EFIAPI UnbuiltPasswordHandler(CallbackArgs* Args) {
  return Unbuilt(Args, PasswordQuestions, sizeof(PasswordQuestions) / sizeof(PasswordQuestions[0]));
}
