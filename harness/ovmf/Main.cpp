// Entry of the real-firmware check application.
#include "Harness.h"

namespace harness {

// Runs one complete check session as a UEFI application. The entry point fills gCtx, opens the
// volume it was loaded from, chooses a mode from a file, locates the HII protocols, seeds
// variables and then loads and starts the driver. Depending on the mode it runs the browser walk
// or the check groups, prints the tally and shuts the machine down. The steps talk to each other
// through gCtx, so their order matters: the service tables come first, and the driver starts
// before anything examines it.
Context gCtx = {};

namespace {

constexpr CHAR16 kDriverFile[] = u"\\SetupMenuDriver.efi";
constexpr CHAR16 kModeFile[] = u"\\OVMFMODE.TXT";

enum class Mode { Checks, Browser };

// Falls back to Checks when the file cannot be read, so the mode file is optional.
Mode ReadMode() {
  UINT8* Text = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(ReadBootFile(kModeFile, &Text, &Size))) return Mode::Checks;
  // Only the first seven bytes count, and case matters: "browser" followed by a line break selects
  // Browser, while "browse" is too short and "Browser" differs. The size test comes first so that
  // the compare stays inside the data.
  Mode Result = Size >= 7 && CompareMem(Text, "browser", 7) == 0 ? Mode::Browser : Mode::Checks;
  BaseFreePool(Text);
  return Result;
}

// Goes from this application's loaded-image record to the device it came from. DrivePath is set
// before the file system is opened, so a failure there still leaves a path from which the driver
// can be loaded. The path is the firmware's own interface and must not be freed.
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
  // The open root stays in gCtx for the whole run; the entry point closes it just before the
  // reset.
  return FileSystem->OpenVolume(FileSystem, &gCtx.BootRoot);
}

// A protocol that cannot be located becomes nullptr and its status is printed; nothing fails here.
// The entry point later tests Database and Strings before running the checks, but not Routing.
VOID LocateServices() {
  VOID* Interface = nullptr;
  Line L;
  L.Text("SERVICES");
  EFI_STATUS Status = gCtx.BootServices->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, &Interface);
  gCtx.Database = EFI_ERROR(Status) ? nullptr : static_cast<EFI_HII_DATABASE_PROTOCOL*>(Interface);
  L.Text(" database=").Status(Status);
  Status = gCtx.BootServices->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, &Interface);
  gCtx.Strings = EFI_ERROR(Status) ? nullptr : static_cast<EFI_HII_STRING_PROTOCOL*>(Interface);
  L.Text(" strings=").Status(Status);
  Status = gCtx.BootServices->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, nullptr, &Interface);
  gCtx.Routing = EFI_ERROR(Status) ? nullptr : static_cast<EFI_HII_CONFIG_ROUTING_PROTOCOL*>(Interface);
  L.Text(" routing=").Status(Status);
  L.Emit();
}

// Loads and starts the driver image; reports driver_load and driver_start.
VOID StartDriver(EFI_DEVICE_PATH_PROTOCOL* DrivePath) {
  Check Load("driver_load");
  // Without a drive path there is nothing to append to; Path stays null and the load is reported
  // as EFI_NOT_FOUND without calling the firmware.
  EFI_DEVICE_PATH_PROTOCOL* Path = DrivePath == nullptr ? nullptr : AppendFilePath(DrivePath, kDriverFile);
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status =
      Path == nullptr ? EFI_NOT_FOUND : gCtx.BootServices->LoadImage(FALSE, gCtx.ImageHandle, Path, nullptr, 0, &Image);
  // The path was needed only for LoadImage, so it is released before the status decides which way
  // to go.
  BaseFreePool(Path);
  Load.Detail().Text("LoadImage ").Status(Status);
  if (EFI_ERROR(Status)) {
    Load.Fail();
    Load.Report();
    // The start is reported as failed too, so the output has a driver_start result even when the
    // image never loaded.
    Check Start("driver_start");
    Start.Detail().Text("not loaded");
    Start.Fail();
    Start.Report();
    return;
  }
  // The loader honours the image's subsystem: a boot-service driver runs
  // from boot-services code and data.
  VOID* Interface = nullptr;
  Status = gCtx.BootServices->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, &Interface);
  if (EFI_ERROR(Status)) {
    Load.Detail().Text(" loaded-image ").Status(Status);
    Load.Fail();
  } else {
    auto* Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Interface);
    Load.Detail()
        .Text(" size ")
        .Hex(Loaded->ImageSize)
        .Text(" code/data type ")
        .Dec(Loaded->ImageCodeType)
        .Char('/')
        .Dec(Loaded->ImageDataType);
    // The memory types show which subsystem the loader saw: 3/4 are boot-services code and data,
    // whereas an application would get loader code and data, 1/2.
    if (Loaded->ImageCodeType != EfiBootServicesCode || Loaded->ImageDataType != EfiBootServicesData) {
      Load.Detail().Text(" (expected 3/4: boot-service driver)");
      Load.Fail();
    }
  }
  Load.Pass();
  Load.Report();

  Check Start("driver_start");
  UINTN ExitDataSize = 0;
  CHAR16* ExitData = nullptr;
  // Returns once the driver's entry point has returned, so its setup work is done when the checks
  // begin.
  Status = gCtx.BootServices->StartImage(Image, &ExitDataSize, &ExitData);
  Start.Detail().Text("StartImage ").Status(Status);
  if (ExitData != nullptr) {
    Start.Detail().Text(" exit data \"").Wide(ExitData, 80).Char('"');
    // The firmware allocates the exit data and leaves it to the caller of StartImage to free.
    gCtx.BootServices->FreePool(ExitData);
  }
  if (EFI_ERROR(Status)) {
    Start.Fail();
  } else {
    // Recorded only after a successful start, so DriverStarted implies that DriverImage is set.
    gCtx.DriverImage = Image;
    gCtx.DriverStarted = TRUE;
    Start.Pass();
  }
  Start.Report();
}

}  // namespace

}  // namespace harness

extern "C" EFI_STATUS EFIAPI OvmfCheckMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  using namespace harness;
  // These fields come before any other call, since the helpers reach the firmware through gCtx.
  gCtx.ImageHandle = ImageHandle;
  gCtx.SystemTable = SystemTable;
  gCtx.BootServices = SystemTable->BootServices;
  gCtx.RuntimeServices = SystemTable->RuntimeServices;
  // The boot manager arms a watchdog for every boot option; the browser
  // walk can take longer than it allows.
  gCtx.BootServices->SetWatchdogTimer(0, 0, 0, nullptr);

  Print("");
  Print("OVMFCHECK START");
  EFI_DEVICE_PATH_PROTOCOL* DrivePath = nullptr;
  EFI_STATUS Status = OpenBootDrive(&DrivePath);
  // Not fatal: the run goes on, and a missing path shows up later as a failed driver_load.
  if (EFI_ERROR(Status)) Line().Text("NOTE boot drive: ").Status(Status).Emit();
  Mode RunMode = ReadMode();
  Print(RunMode == Mode::Browser ? "MODE browser" : "MODE checks");
  LocateServices();
  // Must stay ahead of StartDriver, so that whatever it writes is in place when the driver's entry
  // point runs.
  SeedVariablesBeforeStart();
  StartDriver(DrivePath);

  // The walk is entered without testing the HII protocols here; only the checks branch is guarded.
  if (RunMode == Mode::Browser) {
    RunBrowserWalk();
  } else if (gCtx.Database != nullptr && gCtx.Strings != nullptr) {
    RunHiiChecks();
    RunVariableChecks();
    RunConfigChecks();
  } else {
    Check C("hii_services");
    C.Detail().Text("the firmware offers no HII database or string protocol");
    C.Fail();
    C.Report();
  }

  // Three counts in fixed order: "DONE 12 1 3" means 12 passed, 1 failed and 3 skipped.
  Line().Text("DONE ").Dec(gTally.Passed).Char(' ').Dec(gTally.Failed).Char(' ').Dec(gTally.Skipped).Emit();
  if (gCtx.BootRoot != nullptr) gCtx.BootRoot->Close(gCtx.BootRoot);
  // A successful reset does not come back, so output and cleanup have to happen above.
  gCtx.RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
