// SetupCallbackRegistryProtocol: question id -> handlers, in registration
// order, possibly from several drivers.
//   RegisterHandler (0): appends; EFI_INVALID_PARAMETER for a NULL
//     handler, EFI_ALREADY_STARTED for the same handler twice for one
//     question, EFI_OUT_OF_RESOURCES when the table is full.
//   UnregisterHandler (1): removes it; EFI_NOT_FOUND when it is not there.
//   FindHandler (2): *Handler NULL gives the first handler of the question,
//     a handler of the question the one after it; EFI_SUCCESS when the
//     answer is the last one, EFI_VOLUME_FULL when more follow;
//     EFI_NOT_FOUND (*Handler unchanged) when there is none; EFI_INVALID_
//     PARAMETER for a NULL Handler pointer.
#include "common/Companion.h"
#include "common/Entries.h"
#include "siblings/SetupActionServices.h"

namespace {

constexpr UINTN kMaxHandlers = 128;

struct Row {
  UINT64 QuestionId;
  ActionHandler Handler;
};

Row gRows[kMaxHandlers];
UINTN gRowCount = 0;

INTN FindRow(UINT64 QuestionId, ActionHandler Handler) {
  for (UINTN I = 0; I < gRowCount; ++I) {
    if (gRows[I].QuestionId == QuestionId && gRows[I].Handler == Handler) return static_cast<INTN>(I);
  }
  return -1;
}

EFI_STATUS EFIAPI RegisterHandler(UINT64 QuestionId, ActionHandler Handler) {
  if (Handler == nullptr) return EFI_INVALID_PARAMETER;
  if (FindRow(QuestionId, Handler) >= 0) return EFI_ALREADY_STARTED;
  if (gRowCount >= kMaxHandlers) return EFI_OUT_OF_RESOURCES;
  gRows[gRowCount++] = Row{QuestionId, Handler};
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UnregisterHandler(UINT64 QuestionId, ActionHandler Handler) {
  INTN At = Handler == nullptr ? -1 : FindRow(QuestionId, Handler);
  if (At < 0) return EFI_NOT_FOUND;
  for (UINTN I = static_cast<UINTN>(At); I + 1 < gRowCount; ++I) gRows[I] = gRows[I + 1];
  --gRowCount;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FindHandler(UINTN QuestionId, ActionHandler* Handler) {
  if (Handler == nullptr) return EFI_INVALID_PARAMETER;
  UINTN Start = 0;
  if (*Handler != nullptr) {
    INTN At = FindRow(QuestionId, *Handler);
    if (At < 0) return EFI_NOT_FOUND;
    Start = static_cast<UINTN>(At) + 1;
  }
  for (UINTN I = Start; I < gRowCount; ++I) {
    if (gRows[I].QuestionId != QuestionId) continue;
    *Handler = gRows[I].Handler;
    for (UINTN J = I + 1; J < gRowCount; ++J) {
      if (gRows[J].QuestionId == QuestionId) return EFI_VOLUME_FULL;
    }
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

SetupCallbackRegistryProtocol gProtocol = {RegisterHandler, UnregisterHandler, FindHandler};

}  // namespace

extern "C" EFI_STATUS EFIAPI CallbackRegistryEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  EFI_STATUS Status = companion::Start(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) return Status;
  gRowCount = 0;
  return companion::InstallOnNewHandle(&SetupCallbackRegistryProtocolGuid, &gProtocol);
}
