// Firmware application and boot-option actions: diagnostics, BIOS update,
// option-ROM launch policy, fast boot and the option-ROM management
// restart.
#include "actions/FirmwareActions.h"

#include "core/ServiceContext.h"
#include "core/SetupVariables.h"
#include "efi/BaseLib.h"
#include "forms/SetupLayouts.h"
#include "hw/Hardware.h"
#include "platform/FirmwareApplication.h"
#include "strings/SetupStrings.h"

namespace {

// Each handler passes CheckHandlerArgs before it touches anything, then works through the services
// held in gSetup; the code keeps no state of its own between calls. What outlasts a handler lies
// in the extended CMOS bytes and the console's graphics mode. The fast-boot bit is shared:
// FastBootAction sets or clears it, OptionRomLaunchPolicyAction only clears it, so whichever ran
// last decides. Diagnostics switches the screen mode before and after its application, while the
// option-ROM restart needs the exit service's consent before any CMOS byte is written.
constexpr UINT16 EXTENDED_CMOS_INDEX_PORT = 0x72;
constexpr UINT16 EXTENDED_CMOS_DATA_PORT = 0x73;

constexpr UINT32 SETUP_HORIZONTAL_RESOLUTION = 1024;
constexpr UINT32 SETUP_VERTICAL_RESOLUTION = 768;

namespace BootOptions = SetupLayout::KX_BootOptions;
// FastBootAction reads this option as a single byte of its copy, so a wider field would be read
// only in part; the build stops instead.
static_assert(BootOptions::FastBoot.Width == 1);

constexpr EFI_QUESTION_ID DiagnosticsQuestions[] = {QID_SYSTEM_DIAGNOSTICS};
constexpr EFI_QUESTION_ID BiosUpdateQuestions[] = {QID_UPDATE_BIOS_LOCAL_MEDIA};
constexpr EFI_QUESTION_ID LaunchPolicyQuestions[] = {QID_OPTION_ROM_LAUNCH_POLICY};
constexpr EFI_QUESTION_ID FastBootQuestions[] = {QID_FAST_BOOT};
constexpr EFI_QUESTION_ID OptionRomManagementQuestions[] = {QID_OPTION_ROM_MANAGEMENT};

// --- Extended CMOS bank -------------------------------------------------------

UINT8 ReadExtendedCmos(UINT8 Index) {
  // The index must be written first, because the data port reaches whichever byte was selected
  // last.
  HwIoWrite8(EXTENDED_CMOS_INDEX_PORT, Index);
  return HwIoRead8(EXTENDED_CMOS_DATA_PORT);
}

VOID WriteExtendedCmos(UINT8 Index, UINT8 Value) {
  HwIoWrite8(EXTENDED_CMOS_INDEX_PORT, Index);
  HwIoWrite8(EXTENDED_CMOS_DATA_PORT, Value);
}

// Changes one bit by read-modify-write so that the other seven survive: 0xA4 becomes 0xA5 when
// switched on, and 0xA5 goes back to 0xA4 when switched off.
VOID SetFastBootFlag(BOOLEAN On) {
  UINT8 Value = ReadExtendedCmos(EXTENDED_CMOS_FAST_BOOT);
  if (On) {
    Value = static_cast<UINT8>(Value | EXTENDED_CMOS_FAST_BOOT_BIT);
  } else {
    // The complement is computed as an int with all higher bits set, so the result is narrowed
    // back to a byte explicitly.
    Value = static_cast<UINT8>(Value & ~EXTENDED_CMOS_FAST_BOOT_BIT);
  }
  WriteExtendedCmos(EXTENDED_CMOS_FAST_BOOT, Value);
}

// --- Console and graphics output -------------------------------------------------

// The graphics output on the console-output handle, or NULL.
EFI_GRAPHICS_OUTPUT_PROTOCOL* ConsoleGraphicsOutput() {
  EFI_SYSTEM_TABLE* System = gSetup.SystemTable;
  // The handle is needed because the lookup asks this one handle for its graphics output, not the
  // system for any graphics output.
  if (System == nullptr || gSetup.BootServices == nullptr || System->ConsoleOutHandle == nullptr) return nullptr;
  VOID* Interface = nullptr;
  if (EFI_ERROR(
          gSetup.BootServices->HandleProtocol(System->ConsoleOutHandle, &gEfiGraphicsOutputProtocolGuid, &Interface)))
    return nullptr;
  auto* Gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(Interface);
  // Checking Mode and both function pointers here lets the two mode-setting helpers use them
  // without tests of their own.
  if (Gop == nullptr || Gop->Mode == nullptr || Gop->QueryMode == nullptr || Gop->SetMode == nullptr) return nullptr;
  return Gop;
}

// The resolution of one mode; FALSE when its query fails.
BOOLEAN QueryResolution(EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop, UINT32 Mode, UINT32* Width, UINT32* Height) {
  UINTN SizeOfInfo = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info = nullptr;
  const EFI_STATUS Status = Gop->QueryMode(Gop, Mode, &SizeOfInfo, &Info);
  // A block shorter than the structure is rejected, since reading the resolution from it could run
  // past its end.
  const BOOLEAN Answered =
      Status == EFI_SUCCESS && Info != nullptr && SizeOfInfo >= sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  if (Answered) {
    *Width = Info->HorizontalResolution;
    *Height = Info->VerticalResolution;
  }
  // The caller of QueryMode owns the information block.
  if (Status == EFI_SUCCESS) FreePoolAndClear(&Info);
  return Answered;
}

// Compares width before height, not area: 1920 x 1080 replaces 1600 x 1200, and 1920 x 1200 then
// replaces 1920 x 1080.
VOID SetLargestGraphicsMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop) {
  UINT32 Kept = 0;
  UINT32 KeptWidth = 0;
  UINT32 KeptHeight = 0;
  // Makes the first mode that answers the kept one whatever its size; later modes must then beat
  // it.
  BOOLEAN Any = FALSE;
  // MaxMode is a count, so the valid mode numbers end at MaxMode - 1.
  const UINT32 MaxMode = Gop->Mode->MaxMode;
  for (UINT32 Mode = 0; Mode < MaxMode; ++Mode) {
    UINT32 Width = 0;
    UINT32 Height = 0;
    if (!QueryResolution(Gop, Mode, &Width, &Height)) continue;
    // Only a strictly larger mode replaces the kept one: the first of
    // equal modes wins.
    if (!Any || Width > KeptWidth || (Width == KeptWidth && Height > KeptHeight)) {
      Kept = Mode;
      KeptWidth = Width;
      KeptHeight = Height;
      Any = TRUE;
    }
  }
  // Its status is not examined.
  (void)Gop->SetMode(Gop, Kept);
}

VOID SetSetupGraphicsMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop) {
  const UINT32 MaxMode = Gop->Mode->MaxMode;
  for (UINT32 Mode = 0; Mode < MaxMode; ++Mode) {
    UINT32 Width = 0;
    UINT32 Height = 0;
    if (!QueryResolution(Gop, Mode, &Width, &Height)) continue;
    // Both dimensions must match exactly; 1024 x 600 or 1280 x 768 is passed over, and no nearest
    // mode is chosen.
    if (Width == SETUP_HORIZONTAL_RESOLUTION && Height == SETUP_VERTICAL_RESOLUTION) {
      (void)Gop->SetMode(Gop, Mode);
      return;
    }
  }
}

VOID ClearConsole() {
  EFI_SYSTEM_TABLE* System = gSetup.SystemTable;
  if (System == nullptr || System->ConOut == nullptr || System->ConOut->ClearScreen == nullptr) return;
  (void)System->ConOut->ClearScreen(System->ConOut);
}

// --- Exit service ---------------------------------------------------------------------

SetupExitProtocol* LocateExitService() {
  if (gSetup.BootServices == nullptr) return nullptr;
  VOID* Interface = nullptr;
  if (EFI_ERROR(gSetup.BootServices->LocateProtocol(&SetupExitProtocolGuid, nullptr, &Interface))) return nullptr;
  return static_cast<SetupExitProtocol*>(Interface);
}

}  // namespace

EFI_STATUS EFIAPI SystemDiagnosticsAction(CallbackArgs* Args) {
  const EFI_STATUS Check = CheckHandlerArgs(Args, DiagnosticsQuestions, ChoiceAction::Changed);
  if (Check != EFI_SUCCESS) return Check;

  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop = ConsoleGraphicsOutput();
  if (Gop != nullptr) SetLargestGraphicsMode(Gop);
  // Cleared after the mode switch, so the application starts on an empty screen in the new mode.
  ClearConsole();

  EFI_HANDLE Image = nullptr;
  (void)StartFirmwareApplication(&DiagnosticsApplicationFile, nullptr, 0, &Image);

  // Found again: the application may have changed the console.
  Gop = ConsoleGraphicsOutput();
  if (Gop != nullptr) SetSetupGraphicsMode(Gop);
  ClearConsole();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UpdateBiosAction(CallbackArgs* Args) {
  const EFI_STATUS Check = CheckHandlerArgs(Args, BiosUpdateQuestions, ChoiceAction::Changed);
  if (Check != EFI_SUCCESS) return Check;

  // The option bytes live on this stack frame, so they are valid only until the handler returns.
  UINT8 Options[BIOS_UPDATE_LOAD_OPTIONS_SIZE];
  ZeroMem(Options, sizeof(Options));
  Options[0] = BIOS_UPDATE_LOAD_OPTIONS_TAG;
  EFI_HANDLE Image = nullptr;
  (void)StartFirmwareApplication(&BiosUpdateApplicationFile, Options, sizeof(Options), &Image);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OptionRomLaunchPolicyAction(CallbackArgs* Args) {
  const EFI_STATUS Check = CheckHandlerArgs(Args, LaunchPolicyQuestions, ChoiceAction::Changed);
  if (Check != EFI_SUCCESS) return Check;
  // Whatever policy was chosen, fast boot goes off.
  SetFastBootFlag(FALSE);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FastBootAction(CallbackArgs* Args) {
  const EFI_STATUS Check = CheckHandlerArgs(Args, FastBootQuestions, ChoiceAction::Changed);
  if (Check != EFI_SUCCESS) return Check;

  // Sized for the whole variable, as the browser read is given that size, though only the
  // fast-boot byte is used.
  UINT8 Copy[BootOptions::Size];
  ZeroMem(Copy, sizeof(Copy));
  if (!BrowserDataRead(&BootOptions::VendorGuid, BootOptions::Name, sizeof(Copy), Copy)) return EFI_NOT_FOUND;
  SetFastBootFlag(Copy[BootOptions::FastBoot.Offset] == 1 ? TRUE : FALSE);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OptionRomManagementAction(CallbackArgs* Args) {
  const EFI_STATUS Check = CheckHandlerArgs(Args, OptionRomManagementQuestions, ChoiceAction::Changing);
  if (Check != EFI_SUCCESS) return Check;

  SetupExitProtocol* Exit = LocateExitService();
  if (Exit == nullptr || Exit->PrepareRestart == nullptr) return EFI_SUCCESS;
  // Consent comes before the CMOS writes; otherwise a refused restart would leave a request behind
  // for a later reset.
  if (!Exit->PrepareRestart()) return EFI_SUCCESS;

  // All three bytes must be written before the reset below, because a successful ResetSystem does
  // not return.
  WriteExtendedCmos(EXTENDED_CMOS_RESTART_CODE, RESTART_INTO_OPTION_ROM_MANAGEMENT);
  WriteExtendedCmos(EXTENDED_CMOS_RESTART_LOW, 0x00);
  WriteExtendedCmos(EXTENDED_CMOS_RESTART_HIGH, 0x00);
  if (gSetup.RuntimeServices != nullptr && gSetup.RuntimeServices->ResetSystem != nullptr)
    gSetup.RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
