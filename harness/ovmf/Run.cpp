// The run shared by both targets: services, seeds, loading and starting
// the driver, the boot checks and the closing tally.
#include "Harness.h"

namespace harness {

// Holds the steps of a check run that do not depend on how the application was entered. A caller
// uses InitContext first, then PrepareAndStartDriver, RunBootChecks and finally ReportDone. gCtx
// carries the service tables, protocols and driver image from step to step, and gTally supplies
// the counts for the closing line. Failures along the way are reported as checks and do not stop
// the sequence.
Context gCtx = {};

namespace {

// Stores nullptr for each protocol that is not found and prints all three statuses on one line.
// RunBootChecks relies on those null values.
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
VOID StartDriver(const EFI_DEVICE_PATH_PROTOCOL* DriverPath) {
  Check Load("driver_load");
  // LoadImage takes a non-const path; it only reads it. A copy keeps the
  // caller's path untouched whatever the firmware does.
  UINTN PathSize = DevicePathSize(DriverPath);
  // DevicePathSize gives 0 for a null or malformed path. That case and a failed allocation both
  // leave Path null, and the load is then reported as EFI_NOT_FOUND.
  auto* Path = PathSize == 0 ? nullptr : static_cast<EFI_DEVICE_PATH_PROTOCOL*>(PoolAllocate(PathSize));
  if (Path != nullptr) CopyMem(Path, DriverPath, PathSize);
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status =
      Path == nullptr ? EFI_NOT_FOUND : gCtx.BootServices->LoadImage(FALSE, gCtx.ImageHandle, Path, nullptr, 0, &Image);
  PoolFree(Path);
  Load.Detail().Text("LoadImage ").Status(Status);
  // Sets a missing path apart from the other causes of EFI_NOT_FOUND.
  if (DriverPath == nullptr) Load.Detail().Text(" (no path to the driver image)");
  if (EFI_ERROR(Status)) {
    Load.Fail();
    Load.Report();
    // Reports driver_start as failed as well, so a load failure still yields both results.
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
    if (Loaded->ImageCodeType != EfiBootServicesCode || Loaded->ImageDataType != EfiBootServicesData) {
      Load.Detail().Text(" (expected 3/4: boot-service driver)");
      Load.Fail();
    }
    // LoadImage was given this application's handle as the parent, so the loaded-image record
    // should name it.
    if (Loaded->ParentHandle != gCtx.ImageHandle) {
      Load.Detail().Text(" (parent is not this application)");
      Load.Fail();
    }
  }
  Load.Pass();
  Load.Report();

  Check Start("driver_start");
  UINTN ExitDataSize = 0;
  CHAR16* ExitData = nullptr;
  Status = gCtx.BootServices->StartImage(Image, &ExitDataSize, &ExitData);
  Start.Detail().Text("StartImage ").Status(Status);
  if (ExitData != nullptr) {
    Start.Detail().Text(" exit data \"").Wide(ExitData, 80).Char('"');
    // StartImage hands over exit data in firmware pool memory, and the caller has to free it.
    gCtx.BootServices->FreePool(ExitData);
  }
  if (EFI_ERROR(Status)) {
    Start.Fail();
  } else {
    // Set only on success, so later code can take DriverStarted as proof of a valid DriverImage.
    gCtx.DriverImage = Image;
    gCtx.DriverStarted = TRUE;
    Start.Pass();
  }
  Start.Report();
}

}  // namespace

// Starts from empty state, so a second run in the same process carries over neither counts nor
// found lists; clearing ListsScanned also lets ScanPackageLists run again. Nothing the old context
// pointed to is released here. SystemTable must not be null.
VOID InitContext(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  gCtx = Context{};
  gTally = Tally{};
  gCtx.ImageHandle = ImageHandle;
  gCtx.SystemTable = SystemTable;
  gCtx.BootServices = SystemTable->BootServices;
  gCtx.RuntimeServices = SystemTable->RuntimeServices;
}

// The order is fixed: protocols are located first, and seeding precedes the start so that the
// driver's entry point meets the seeded state. InitContext must have run. A null DriverPath is
// allowed and ends in a failed driver_load.
VOID PrepareAndStartDriver(const EFI_DEVICE_PATH_PROTOCOL* DriverPath) {
  LocateServices();
  SeedVariablesBeforeStart();
  StartDriver(DriverPath);
}

VOID RunBootChecks() {
  // Both protocols are required before any group runs. Without them one failed hii_services check
  // stands for all the groups, so the run cannot look like a pass with nothing tested.
  if (gCtx.Database != nullptr && gCtx.Strings != nullptr) {
    RunHiiChecks();
    RunVariableChecks();
    RunConfigChecks();
    RunSysinfoChecks();
    RunFirmwareAppChecks();
    return;
  }
  Check C("hii_services");
  C.Detail().Text("the firmware offers no HII database or string protocol");
  C.Fail();
  C.Report();
}

// Prints passed, failed and skipped in that order, for example "DONE 40 0 2". Call it after the
// last check has reported, as it shows the counts of that moment.
VOID ReportDone() {
  Line().Text("DONE ").Dec(gTally.Passed).Char(' ').Dec(gTally.Failed).Char(' ').Dec(gTally.Skipped).Emit();
}

}  // namespace harness
