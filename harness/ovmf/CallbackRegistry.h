// The check application's own callback registry. A platform that ships the
// setup driver always has one (a sibling driver maps question ids to the
// action handlers of every driver); OVMF has none, and without it the
// driver's Callback answers EFI_NOT_FOUND and no form with a callback
// question opens. The registry also lets the walk watch what reaches the
// action items: a tracer, registered first for chosen questions, records
// every (question, browser action) it sees and answers EFI_UNSUPPORTED;
// the driver's handler runs after it, so the driver's answer is the one
// the browser gets.
#pragma once

#include "Harness.h"
#include "siblings/SetupActionServices.h"

namespace harness {

// Installs SetupCallbackRegistryProtocol on a new handle (once per run).
EFI_STATUS InstallCallbackRegistry();

// Registers the tracer for these question ids, and takes it off again.
// For a question no other driver has a handler for, the tracer's answer
// (EFI_UNSUPPORTED) is then the one the browser gets.
VOID TraceQuestions(const EFI_QUESTION_ID* Ids, UINTN Count);
// The same with a tracer that answers EFI_SUCCESS to every action (a
// handler that claims to have given the default when asked for one).
VOID TraceQuestionsAnsweringSuccess(const EFI_QUESTION_ID* Ids, UINTN Count);
// Takes either tracer off these questions.
VOID UntraceQuestions(const EFI_QUESTION_ID* Ids, UINTN Count);

struct CallbackTraceEntry {
  EFI_QUESTION_ID QuestionId;
  EFI_BROWSER_ACTION Action;
};
inline constexpr UINTN kCallbackTraceCapacity = 1024;
// What the tracer saw since the last ClearCallbackTrace, in order (at most
// kCallbackTraceCapacity entries; *Dropped counts the ones beyond).
const CallbackTraceEntry* CallbackTrace(UINTN* Count, UINTN* Dropped);
VOID ClearCallbackTrace();

}  // namespace harness
