// The check application's callback registry and its tracer.
#include "CallbackRegistry.h"

namespace harness {

namespace {

constexpr UINTN kMaxRegistrations = 256;

struct Registration {
  UINT64 QuestionId;
  ActionHandler Handler;
};

// The application runs once per boot; the registry lives as long.
Registration gRegistrations[kMaxRegistrations];
// Entries below this count are live and stay in registration order, the order in which Find hands
// them out.
UINTN gRegistrationCount = 0;
CallbackTraceEntry gTrace[kCallbackTraceCapacity];
UINTN gTraceCount = 0;
UINTN gTraceDropped = 0;
EFI_HANDLE gRegistryHandle = nullptr;

// The key is the pair, so one handler can serve many questions and one question many handlers.
// Duplicates are looked for before the capacity test, so repeating a pair in a full table still
// answers EFI_ALREADY_STARTED.
EFI_STATUS EFIAPI Register(UINT64 QuestionId, ActionHandler Handler) {
  if (Handler == nullptr) return EFI_INVALID_PARAMETER;
  for (UINTN I = 0; I < gRegistrationCount; ++I) {
    if (gRegistrations[I].QuestionId == QuestionId && gRegistrations[I].Handler == Handler) return EFI_ALREADY_STARTED;
  }
  if (gRegistrationCount == kMaxRegistrations) return EFI_OUT_OF_RESOURCES;
  gRegistrations[gRegistrationCount++] = {QuestionId, Handler};
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Unregister(UINT64 QuestionId, ActionHandler Handler) {
  for (UINTN I = 0; I < gRegistrationCount; ++I) {
    if (gRegistrations[I].QuestionId != QuestionId || gRegistrations[I].Handler != Handler) continue;
    // Closes the gap by shifting instead of moving the last entry in, which would change the order
    // of a question's handlers.
    for (UINTN J = I + 1; J < gRegistrationCount; ++J) gRegistrations[J - 1] = gRegistrations[J];
    --gRegistrationCount;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// NULL: the question's first handler; a handler of the question: the one
// after it. EFI_VOLUME_FULL while more follow.
EFI_STATUS EFIAPI Find(UINTN QuestionId, ActionHandler* Handler) {
  if (Handler == nullptr) return EFI_INVALID_PARAMETER;
  // With handlers T then H on a question, NULL yields T and EFI_VOLUME_FULL, T yields H and
  // EFI_SUCCESS, and H yields EFI_NOT_FOUND with *Handler unchanged.
  BOOLEAN Seen = *Handler == nullptr;
  for (UINTN I = 0; I < gRegistrationCount; ++I) {
    if (gRegistrations[I].QuestionId != QuestionId) continue;
    if (!Seen) {
      Seen = gRegistrations[I].Handler == *Handler;
      continue;
    }
    *Handler = gRegistrations[I].Handler;
    for (UINTN J = I + 1; J < gRegistrationCount; ++J) {
      // An error code by value, yet *Handler already holds a valid result.
      if (gRegistrations[J].QuestionId == QuestionId) return EFI_VOLUME_FULL;
    }
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI Tracer(CallbackArgs* Args) {
  if (Args == nullptr) return EFI_INVALID_PARAMETER;
  // A full trace keeps its oldest entries and only counts the later ones.
  if (gTraceCount < kCallbackTraceCapacity) {
    gTrace[gTraceCount++] = {Args->QuestionId, Args->Action};
  } else {
    ++gTraceDropped;
  }
  return EFI_UNSUPPORTED;
}

// The tracer that claims to have handled every action: asked for a
// default, it tells the browser that the value in place is the default.
EFI_STATUS EFIAPI SucceedingTracer(CallbackArgs* Args) {
  if (Args == nullptr) return EFI_INVALID_PARAMETER;
  (void)Tracer(Args);
  return EFI_SUCCESS;
}

SetupCallbackRegistryProtocol gRegistry = {Register, Unregister, Find};

}  // namespace

EFI_STATUS InstallCallbackRegistry() {
  // A second run would empty the table under drivers that have already registered. The handle
  // stays null until an install succeeds.
  if (gRegistryHandle != nullptr) return EFI_ALREADY_STARTED;
  gRegistrationCount = 0;
  ClearCallbackTrace();
  return gCtx.BootServices->InstallProtocolInterface(&gRegistryHandle, &SetupCallbackRegistryProtocolGuid,
                                                     EFI_NATIVE_INTERFACE, &gRegistry);
}

VOID TraceQuestions(const EFI_QUESTION_ID* Ids, UINTN Count) {
  // The status is dropped because a question that already has the tracer simply keeps it.
  for (UINTN I = 0; I < Count; ++I) (void)Register(Ids[I], &Tracer);
}

VOID TraceQuestionsAnsweringSuccess(const EFI_QUESTION_ID* Ids, UINTN Count) {
  for (UINTN I = 0; I < Count; ++I) (void)Register(Ids[I], &SucceedingTracer);
}

VOID UntraceQuestions(const EFI_QUESTION_ID* Ids, UINTN Count) {
  // Tries both tracers, so EFI_NOT_FOUND is an expected answer here.
  for (UINTN I = 0; I < Count; ++I) {
    (void)Unregister(Ids[I], &Tracer);
    (void)Unregister(Ids[I], &SucceedingTracer);
  }
}

// Hands out the live array, not a copy; both pointers must be non-null.
const CallbackTraceEntry* CallbackTrace(UINTN* Count, UINTN* Dropped) {
  *Count = gTraceCount;
  *Dropped = gTraceDropped;
  return gTrace;
}

VOID ClearCallbackTrace() {
  // Old entries stay in the array until new ones overwrite them.
  gTraceCount = 0;
  gTraceDropped = 0;
}

}  // namespace harness
