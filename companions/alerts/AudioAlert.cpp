// AudioAlertProtocol that only records: the machine has no speaker worth
// driving, so each alert is counted in the volatile variable
// "CompanionAlerts" (SetupVariableGuid namespace is not used: the
// companions' own namespace), two UINT32 counters {failure, success}, so
// that a test or a walk can see what was played.
#include "common/Companion.h"
#include "common/Entries.h"
#include "common/Names.h"
#include "siblings/SetupActionServices.h"

namespace {

UINT32 gCounts[2] = {0, 0};

VOID Record(unsigned Which) {
  ++gCounts[Which];
  auto* Rt = companion::gServices.RuntimeServices;
  if (Rt == nullptr) return;
  (void)Rt->SetVariable(companion::kAlertsVariableName, &companion::kCompanionVariableGuid,
                        EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(gCounts), gCounts);
}

VOID EFIAPI PlayFailureAlert() { Record(0); }
VOID EFIAPI PlaySuccessAlert() { Record(1); }

AudioAlertProtocol gProtocol = {PlayFailureAlert, PlaySuccessAlert};

}  // namespace

extern "C" EFI_STATUS EFIAPI AudioAlertEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  EFI_STATUS Status = companion::Start(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) return Status;
  gCounts[0] = gCounts[1] = 0;
  return companion::InstallOnNewHandle(&AudioAlertProtocolGuid, &gProtocol);
}
