// The check every action handler makes before it acts.
#include "actions/CallbackArgs.h"

// Tests the question before the action, so a foreign question gives EFI_INVALID_PARAMETER even
// when the action is wrong too; with a Count of zero, no question matches.
EFI_STATUS CheckHandlerArgs(const CallbackArgs* Args, const EFI_QUESTION_ID* Own, UINTN Count, ChoiceAction Choice) {
  if (Args == nullptr || Own == nullptr) return EFI_INVALID_PARAMETER;
  BOOLEAN Mine = FALSE;
  for (UINTN I = 0; I < Count; ++I) {
    if (Own[I] == Args->QuestionId) Mine = TRUE;
  }
  if (!Mine) return EFI_INVALID_PARAMETER;
  const EFI_BROWSER_ACTION Wanted =
      Choice == ChoiceAction::Changing ? EFI_BROWSER_ACTION_CHANGING : EFI_BROWSER_ACTION_CHANGED;
  return Args->Action == Wanted ? EFI_SUCCESS : EFI_UNSUPPORTED;
}
