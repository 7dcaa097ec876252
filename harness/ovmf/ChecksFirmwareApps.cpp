// The boot-option items and the extended CMOS bank: the fast-boot flag is
// bit 0 of byte 0x6B of the upper CMOS bank (index at port 0x72, data at
// port 0x73). The check first finds out whether the machine answers that
// bank at all (QEMU's RTC may offer only the lower bank at 0x70/0x71); if
// it does not, the check reports itself as skipped and says why. Otherwise
// it calls the driver's Callback of the Advanced form set as the browser
// does for the user's choice (EFI_BROWSER_ACTION_CHANGED), so that the
// driver's dispatcher runs the handlers the callback registry returns:
//   - "Configure Option ROM Launch Policy" (0x3001) clears bit 0 and keeps
//     bits 1-7;
//   - "Fast Boot" (0x3002) outside a browser session finds no browser copy
//     of KX_BootOptions: EFI_NOT_FOUND and the byte unchanged;
//   - a browser action that is no user choice (RETRIEVE) changes nothing.
// Without a callback registry the dispatcher runs no handler: Callback
// answers EFI_NOT_FOUND and the byte stays. The byte is put back as it
// was.
#include "Harness.h"
#include "hw/Hardware.h"

namespace harness {

namespace {

constexpr UINTN kAdvancedList = 1;  // index of Advanced in kKnownLists
constexpr UINT16 kIndexPort = 0x72;
constexpr UINT16 kDataPort = 0x73;
constexpr UINT8 kFastBootByte = 0x6B;
constexpr EFI_QUESTION_ID kLaunchPolicyQuestion = 0x3001;
constexpr EFI_QUESTION_ID kFastBootQuestion = 0x3002;
// Bit 0 set, bits 1-7 a pattern that shows a lost bit.
constexpr UINT8 kPatternOn = 0xA5;
constexpr UINT8 kPatternOff = 0xA4;

UINT8 ReadUpperCmos(UINT8 Index) {
  HwIoWrite8(kIndexPort, Index);
  return HwIoRead8(kDataPort);
}

VOID WriteUpperCmos(UINT8 Index, UINT8 Value) {
  HwIoWrite8(kIndexPort, Index);
  HwIoWrite8(kDataPort, Value);
}

EFI_STATUS CallAdvanced(EFI_HII_CONFIG_ACCESS_PROTOCOL* Access, EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Question,
                        UINT8 Type, UINT64 Number) {
  EFI_IFR_TYPE_VALUE Value;
  ZeroMem(&Value, sizeof(Value));
  Value.u64 = Number;
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  return Access->Callback(Access, Action, Question, Type, &Value, &Request);
}

// One step: the call's status and the byte after it against what they
// should be. FALSE (and the check failed) when they differ.
BOOLEAN Expect(Check& C, const char* Step, EFI_STATUS Status, EFI_STATUS Wanted, UINT8 Byte, UINT8 WantedByte) {
  if (Status == Wanted && Byte == WantedByte) return TRUE;
  C.Detail().Text(Step).Text(": ").Status(Status).Text(" (want ").Status(Wanted).Text("), byte 0x6B ").Hex(Byte, 2);
  C.Detail().Text(" (want ").Hex(WantedByte, 2).Text(")");
  C.Fail();
  return FALSE;
}

VOID CheckFastBootCmos() {
  Check C("fast_boot_cmos");
  const UINT8 Saved = ReadUpperCmos(kFastBootByte);
  const UINT8 Probe = static_cast<UINT8>(Saved ^ 0x5A);
  WriteUpperCmos(kFastBootByte, Probe);
  const UINT8 Back = ReadUpperCmos(kFastBootByte);
  if (Back != Probe) {
    WriteUpperCmos(kFastBootByte, Saved);
    C.Detail().Text("the machine does not answer the upper CMOS bank at ports 0x72/0x73 (byte 0x6B: wrote ");
    C.Detail().Hex(Probe, 2).Text(", read back ").Hex(Back, 2).Text(")");
    C.Skip();
    C.Report();
    return;
  }

  ScanPackageLists();
  EFI_HII_CONFIG_ACCESS_PROTOCOL* Access = gCtx.Lists[kAdvancedList].ConfigAccess;
  VOID* Registry = nullptr;
  if (Access == nullptr || Access->Callback == nullptr) {
    C.Detail().Text("no configuration access on the Advanced form set's handle");
    C.Fail();
  } else if (EFI_ERROR(gCtx.BootServices->LocateProtocol(&SetupCallbackRegistryProtocolGuid, nullptr, &Registry)) ||
             Registry == nullptr) {
    // Without a registry the dispatcher runs nothing and answers the
    // failed location.
    WriteUpperCmos(kFastBootByte, kPatternOn);
    const EFI_STATUS Status =
        CallAdvanced(Access, EFI_BROWSER_ACTION_CHANGED, kLaunchPolicyQuestion, EFI_IFR_TYPE_NUM_SIZE_8, 1);
    if (Expect(C, "launch policy without a registry", Status, EFI_NOT_FOUND, ReadUpperCmos(kFastBootByte),
               kPatternOn)) {
      C.Detail().Text("no callback registry: Callback EFI_NOT_FOUND, byte 0x6B kept at ").Hex(kPatternOn, 2);
      C.Pass();
    }
  } else {
    WriteUpperCmos(kFastBootByte, kPatternOn);
    EFI_STATUS Status =
        CallAdvanced(Access, EFI_BROWSER_ACTION_RETRIEVE, kLaunchPolicyQuestion, EFI_IFR_TYPE_NUM_SIZE_8, 1);
    if (Expect(C, "launch policy on RETRIEVE", Status, EFI_UNSUPPORTED, ReadUpperCmos(kFastBootByte), kPatternOn)) {
      Status = CallAdvanced(Access, EFI_BROWSER_ACTION_CHANGED, kLaunchPolicyQuestion, EFI_IFR_TYPE_NUM_SIZE_8, 1);
      if (Expect(C, "launch policy chosen", Status, EFI_SUCCESS, ReadUpperCmos(kFastBootByte), kPatternOff)) {
        Status = CallAdvanced(Access, EFI_BROWSER_ACTION_CHANGED, kFastBootQuestion, EFI_IFR_TYPE_BOOLEAN, 1);
        if (Expect(C, "fast boot outside the browser", Status, EFI_NOT_FOUND, ReadUpperCmos(kFastBootByte),
                   kPatternOff)) {
          C.Detail().Text("launch policy cleared bit 0 of byte 0x6B (").Hex(kPatternOn, 2).Text(" -> ");
          C.Detail().Hex(kPatternOff, 2).Text("); fast boot without a browser copy: EFI_NOT_FOUND, byte kept");
          C.Pass();
        }
      }
    }
  }
  WriteUpperCmos(kFastBootByte, Saved);
  C.Report();
}

}  // namespace

VOID RunFirmwareAppChecks() { CheckFastBootCmos(); }

}  // namespace harness
