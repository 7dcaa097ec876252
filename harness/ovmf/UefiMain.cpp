// Entry of the real-firmware check application (UEFI image): finds the
// boot drive and the run mode, runs the checks or the browser walk and
// shuts the machine down.
#include "Harness.h"

namespace harness {
namespace {

constexpr CHAR16 kDriverFile[] = u"\\SetupMenuDriver.efi";
constexpr CHAR16 kModeFile[] = u"\\OVMFMODE.TXT";

enum class Mode { Checks, Browser };

Mode ReadMode() {
  UINT8* Text = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(ReadBootFile(kModeFile, &Text, &Size))) return Mode::Checks;
  Mode Result = Size >= 7 && CompareMem(Text, "browser", 7) == 0 ? Mode::Browser : Mode::Checks;
  PoolFree(Text);
  return Result;
}

EFI_STATUS OpenBootDrive(EFI_DEVICE_PATH_PROTOCOL** DrivePath) {
  *DrivePath = nullptr;
  VOID* Interface = nullptr;
  EFI_STATUS Status = gCtx.BootServices->HandleProtocol(gCtx.ImageHandle, &gEfiLoadedImageProtocolGuid, &Interface);
  if (EFI_ERROR(Status)) return Status;
  auto* Self = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Interface);
  Status = gCtx.BootServices->HandleProtocol(Self->DeviceHandle, &gEfiDevicePathProtocolGuid, &Interface);
  if (EFI_ERROR(Status)) return Status;
  *DrivePath = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(Interface);
  Status = gCtx.BootServices->HandleProtocol(Self->DeviceHandle, &gEfiSimpleFileSystemProtocolGuid, &Interface);
  if (EFI_ERROR(Status)) return Status;
  auto* FileSystem = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(Interface);
  return FileSystem->OpenVolume(FileSystem, &gCtx.BootRoot);
}

}  // namespace
}  // namespace harness

extern "C" EFI_STATUS EFIAPI OvmfCheckMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  using namespace harness;
  InitContext(ImageHandle, SystemTable);
  // The boot manager arms a watchdog for every boot option; the browser
  // walk can take longer than it allows.
  gCtx.BootServices->SetWatchdogTimer(0, 0, 0, nullptr);

  Print("");
  Print("OVMFCHECK START");
  EFI_DEVICE_PATH_PROTOCOL* DrivePath = nullptr;
  EFI_STATUS Status = OpenBootDrive(&DrivePath);
  if (EFI_ERROR(Status)) Line().Text("NOTE boot drive: ").Status(Status).Emit();
  Mode RunMode = ReadMode();
  Print(RunMode == Mode::Browser ? "MODE browser" : "MODE checks");
  // The platform's callback registry, which OVMF does not have: without
  // it no form with a callback question opens.
  PrepareBrowserWalk();
  EFI_DEVICE_PATH_PROTOCOL* DriverPath = DrivePath == nullptr ? nullptr : AppendFilePath(DrivePath, kDriverFile);
  PrepareAndStartDriver(DriverPath);
  PoolFree(DriverPath);

  if (RunMode == Mode::Browser) {
    RunBrowserWalk();
  } else {
    RunBootChecks();
  }

  ReportDone();
  if (gCtx.BootRoot != nullptr) gCtx.BootRoot->Close(gCtx.BootRoot);
  gCtx.RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
