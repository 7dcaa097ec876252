// Image entry point: the service context, one instance per form set, the
// registration of the form sets and of the strings-only package list, the
// two published protocols, the start-up status variables and the two
// notifications that run later in the boot.
//
// Start-up order (each step runs once, in this order):
//   1. record the image handle, the system table and its boot and runtime
//      services in gSetup;
//   2. locate the HII string, database and configuration-routing services;
//   3. allocate the zeroed block of the four FormSetInstance records;
//   4. for each FormSetTable row: copy the vendor device path, fill the
//      instance, install the device path and ConfigAccess on a new handle,
//      register the form set's package list with that handle;
//   5. register the strings-only package list, whatever step 4 did;
//   6. install SetupFormSetHandleProtocol and SetupStringDirectoryProtocol
//      together on one new handle;
//   7. write the start-up status variables;
//   8. after a failure in steps 2 to 4: clean up and return its status;
//   9. arm the notification on SystemInfoReadyProtocol;
//  10. create the End-of-DXE event and return the status of that call.
//
// Failures. The DXE core unloads an image whose entry point returns an
// error, so nothing that points into this image may stay behind: before any
// error is returned, the entry point takes back what it installed that
// points into the image (see UndoStartup). Our rules:
// - An HII service that cannot be located (LocateProtocol fails, or
//   succeeds with a NULL interface) is a failure: its status is remembered
//   (EFI_NOT_FOUND for a NULL interface; the first failing service wins),
//   no instance is created and steps 5 to 7 run as far as the services
//   that are there allow.
// - No memory for the instance block or for a device-path copy is
//   EFI_OUT_OF_RESOURCES; a package list that cannot be registered is
//   EFI_OUT_OF_RESOURCES; a failed installation is its own status. Each
//   ends instance creation; steps 5 to 7 still run.
// - A failure of CreateEventEx in step 10 is returned after the same
//   clean-up.
// Statuses that are not examined: the package-list registration of step 5,
// the installation of step 6, the status-variable writes of step 7 and the
// calls that arm the notification of step 9.
#include "config/ConfigAccess.h"
#include "core/ServiceContext.h"
#include "core/SetupVariables.h"
#include "efi/BaseLib.h"
#include "forms/FormPackages.h"
#include "forms/PackageLists.h"
#include "siblings/SiblingProtocols.h"
#include "sysinfo/DynamicStringDirectory.h"
#include "sysinfo/SystemInformation.h"

namespace {

// The device path of one form set: a vendor hardware node whose GUID is
// the form-set GUID, and the end node. 24 bytes.
#pragma pack(push, 1)
struct FormSetDevicePath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
static_assert(sizeof(FormSetDevicePath) == 24);

// Copied for each form set; the vendor GUID is filled in the copy.
constexpr FormSetDevicePath FormSetDevicePathTemplate = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {static_cast<UINT8>(sizeof(VENDOR_DEVICE_PATH)), 0}}, {0, 0, 0, {0}}},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {static_cast<UINT8>(sizeof(EFI_DEVICE_PATH_PROTOCOL)), 0}}};

// The two published interfaces: constant records of one member each.
const SetupFormSetHandleProtocol FormSetHandleInterface = {GetFormSetHiiHandle};
const SetupStringDirectoryProtocol StringDirectoryInterface = {LookupDynamicString};

// What this start-up has installed so far: the clean-up of a failed start
// takes exactly these back. Lives on the entry point's stack.
struct StartupRecord {
  FormSetDevicePath* DevicePaths[FORM_SET_COUNT];
  BOOLEAN Installed[FORM_SET_COUNT];  // device path and ConfigAccess are on the instance's DriverHandle
  EFI_HANDLE PublishedHandle;         // carries the two published protocols
  EFI_EVENT SystemInfoReadyEvent;
};

// Locates one HII service into *Interface (NULL on failure). A service that
// answers success with a NULL interface counts as absent: EFI_NOT_FOUND.
EFI_STATUS LocateService(const EFI_GUID* Guid, VOID** Interface) {
  *Interface = nullptr;
  const EFI_STATUS Status = gSetup.BootServices->LocateProtocol(Guid, nullptr, Interface);
  if (EFI_ERROR(Status)) {
    *Interface = nullptr;
    return Status;
  }
  return *Interface == nullptr ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// Step 2: the three HII services, in this order; every one is located even
// when an earlier one is missing. Returns the status of the first that
// could not be located, or EFI_SUCCESS.
EFI_STATUS LocateHiiServices() {
  VOID* Interface = nullptr;
  const EFI_STATUS StringStatus = LocateService(&gEfiHiiStringProtocolGuid, &Interface);
  gSetup.HiiString = static_cast<EFI_HII_STRING_PROTOCOL*>(Interface);
  const EFI_STATUS DatabaseStatus = LocateService(&gEfiHiiDatabaseProtocolGuid, &Interface);
  gSetup.HiiDatabase = static_cast<EFI_HII_DATABASE_PROTOCOL*>(Interface);
  const EFI_STATUS RoutingStatus = LocateService(&gEfiHiiConfigRoutingProtocolGuid, &Interface);
  gSetup.HiiConfigRouting = static_cast<EFI_HII_CONFIG_ROUTING_PROTOCOL*>(Interface);
  if (EFI_ERROR(StringStatus)) return StringStatus;
  if (EFI_ERROR(DatabaseStatus)) return DatabaseStatus;
  return RoutingStatus;
}

// Step 4 for row Index: device path, instance, installation, registration.
EFI_STATUS StartFormSet(UINTN Index, StartupRecord* Record) {
  const FormSetTableEntry& Row = FormSetTable[Index];
  FormSetInstance& Instance = gSetup.Instances[Index];

  FormSetDevicePath* Path = static_cast<FormSetDevicePath*>(BaseAllocatePool(sizeof(FormSetDevicePath)));
  if (Path == nullptr) return EFI_OUT_OF_RESOURCES;
  CopyMem(Path, &FormSetDevicePathTemplate, sizeof(FormSetDevicePath));
  CopyGuid(&Path->Vendor.Guid, &Row.FormSetGuid);
  Record->DevicePaths[Index] = Path;

  Instance.Signature = FORM_SET_INSTANCE_SIGNATURE;
  Instance.ConfigAccess.ExtractConfig = ExtractConfig;
  Instance.ConfigAccess.RouteConfig = RouteConfig;
  Instance.ConfigAccess.Callback = Callback;
  CopyGuid(&Instance.FormSetGuid, &Row.FormSetGuid);

  Instance.DriverHandle = nullptr;
  const EFI_STATUS Status = gSetup.BootServices->InstallMultipleProtocolInterfaces(
      &Instance.DriverHandle, &gEfiDevicePathProtocolGuid, static_cast<VOID*>(Path), &gEfiHiiConfigAccessProtocolGuid,
      static_cast<VOID*>(&Instance.ConfigAccess), static_cast<VOID*>(nullptr));
  if (EFI_ERROR(Status)) {
    Instance.DriverHandle = nullptr;
    return Status;
  }
  Record->Installed[Index] = TRUE;

  const UINT8* const Arrays[] = {SetupStringPackages, Row.FormsPackage, nullptr};
  Instance.HiiHandle = AddPackageList(&Row.FormSetGuid, Instance.DriverHandle, Arrays);
  return Instance.HiiHandle == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

// Step 9: one event whose function runs for every installation of the
// protocol from now on. The registration key is not kept and the statuses
// are not examined; the event is returned (NULL when it could not be made)
// only so that a failed start can close it again.
EFI_EVENT ArmProtocolNotification(const EFI_GUID* Protocol, EFI_EVENT_NOTIFY Function, VOID* Context) {
  EFI_EVENT Event = nullptr;
  if (EFI_ERROR(gSetup.BootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Function, Context, &Event))) {
    return nullptr;
  }
  VOID* Registration = nullptr;
  (void)gSetup.BootServices->RegisterProtocolNotify(Protocol, Event, &Registration);
  return Event;
}

// The clean-up of a failed start. Takes back, newest first, everything the
// entry point put into the firmware that points into this image:
// - the SystemInfoReadyProtocol event (its function and context);
// - the handle of the two published protocols (their members);
// - for every instance: its package list (registered with its driver
//   handle), then its device path and ConfigAccess (the interface holds the
//   driver's functions), after which the device-path copy is freed;
// - the instance block, freed once no interface lives in it any more and
//   the event that has it as context is closed.
// What holds no pointer into the image stays: the strings-only package
// list (the database keeps its own copy of the strings and no driver
// handle) and the status variables. Anything the firmware refuses to take
// back stays installed, and the memory it points to is then not freed.
VOID UndoStartup(StartupRecord* Record) {
  EFI_BOOT_SERVICES* BootServices = gSetup.BootServices;
  BOOLEAN KeepInstances = FALSE;

  if (Record->SystemInfoReadyEvent != nullptr) {
    if (EFI_ERROR(BootServices->CloseEvent(Record->SystemInfoReadyEvent))) KeepInstances = TRUE;
    Record->SystemInfoReadyEvent = nullptr;
  }
  if (Record->PublishedHandle != nullptr) {
    (void)BootServices->UninstallMultipleProtocolInterfaces(
        Record->PublishedHandle, &SetupFormSetHandleProtocolGuid,
        const_cast<SetupFormSetHandleProtocol*>(&FormSetHandleInterface), &SetupStringDirectoryProtocolGuid,
        const_cast<SetupStringDirectoryProtocol*>(&StringDirectoryInterface), static_cast<VOID*>(nullptr));
    Record->PublishedHandle = nullptr;
  }

  FormSetInstance* Instances = gSetup.Instances;
  for (UINTN Index = FORM_SET_COUNT; Index-- > 0;) {
    if (Instances != nullptr) {
      FormSetInstance& Instance = Instances[Index];
      if (Instance.HiiHandle != nullptr && gSetup.HiiDatabase != nullptr &&
          !EFI_ERROR(gSetup.HiiDatabase->RemovePackageList(gSetup.HiiDatabase, Instance.HiiHandle))) {
        Instance.HiiHandle = nullptr;
      }
      if (Record->Installed[Index]) {
        const EFI_STATUS Status = BootServices->UninstallMultipleProtocolInterfaces(
            Instance.DriverHandle, &gEfiDevicePathProtocolGuid, static_cast<VOID*>(Record->DevicePaths[Index]),
            &gEfiHiiConfigAccessProtocolGuid, static_cast<VOID*>(&Instance.ConfigAccess), static_cast<VOID*>(nullptr));
        if (EFI_ERROR(Status)) {
          KeepInstances = TRUE;
          continue;
        }
        Record->Installed[Index] = FALSE;
        Instance.DriverHandle = nullptr;
      }
    }
    BaseFreePool(Record->DevicePaths[Index]);
    Record->DevicePaths[Index] = nullptr;
  }

  if (Instances != nullptr && !KeepInstances) {
    BaseFreePool(Instances);
    gSetup.Instances = nullptr;
  }
}

}  // namespace

EFI_HII_HANDLE EFIAPI GetFormSetHiiHandle(const EFI_GUID* FormSetGuid) {
  const FormSetInstance* Instances = gSetup.Instances;
  if (FormSetGuid == nullptr || Instances == nullptr) return nullptr;
  // Every instance is compared; a match does not end the scan (were two
  // instances to match, the later one would answer).
  EFI_HII_HANDLE Found = nullptr;
  for (UINTN Index = 0; Index < FORM_SET_COUNT; ++Index) {
    if (CompareMem(&Instances[Index].FormSetGuid, FormSetGuid, sizeof(EFI_GUID)) == 0) {
      Found = Instances[Index].HiiHandle;
    }
  }
  return Found;
}

extern "C" EFI_STATUS EFIAPI SetupDriverEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  if (SystemTable == nullptr || SystemTable->BootServices == nullptr) return EFI_INVALID_PARAMETER;

  // 1.
  gSetup.ImageHandle = ImageHandle;
  gSetup.SystemTable = SystemTable;
  gSetup.BootServices = SystemTable->BootServices;
  gSetup.RuntimeServices = SystemTable->RuntimeServices;

  StartupRecord Record;
  ZeroMem(&Record, sizeof(Record));

  // 2.
  EFI_STATUS Failure = LocateHiiServices();

  // 3.
  if (!EFI_ERROR(Failure)) {
    gSetup.Instances = static_cast<FormSetInstance*>(BaseAllocateZeroPool(FORM_SET_COUNT * sizeof(FormSetInstance)));
    if (gSetup.Instances == nullptr) Failure = EFI_OUT_OF_RESOURCES;
  }

  // 4. The form sets become visible one by one, in row order.
  static_assert(FORM_SET_TABLE_ENTRIES == FORM_SET_COUNT);
  for (UINTN Index = 0; Index < FORM_SET_COUNT && !EFI_ERROR(Failure); ++Index) {
    Failure = StartFormSet(Index, &Record);
  }

  // 5.
  const UINT8* const StringArrays[] = {SetupStringPackages, nullptr};
  gSetup.SetupStringsHiiHandle = AddPackageList(&SetupStringsPackageListGuid, nullptr, StringArrays);

  // 6.
  EFI_HANDLE PublishedHandle = nullptr;
  if (!EFI_ERROR(gSetup.BootServices->InstallMultipleProtocolInterfaces(
          &PublishedHandle, &SetupFormSetHandleProtocolGuid,
          const_cast<SetupFormSetHandleProtocol*>(&FormSetHandleInterface), &SetupStringDirectoryProtocolGuid,
          const_cast<SetupStringDirectoryProtocol*>(&StringDirectoryInterface), static_cast<VOID*>(nullptr)))) {
    Record.PublishedHandle = PublishedHandle;
  }

  // 7.
  InitializeStatusVariables();

  // 8.
  if (EFI_ERROR(Failure)) {
    UndoStartup(&Record);
    return Failure;
  }

  // 9.
  Record.SystemInfoReadyEvent =
      ArmProtocolNotification(&SystemInfoReadyProtocolGuid, FillSystemInformation, gSetup.Instances);

  // 10. The handler closes the event itself; the entry point keeps no handle.
  EFI_EVENT EndOfDxeEvent = nullptr;
  const EFI_STATUS Status =
      gSetup.BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, UpdatePlatformSupportAtEndOfDxe, nullptr,
                                         &gEfiEndOfDxeEventGroupGuid, &EndOfDxeEvent);
  if (EFI_ERROR(Status)) UndoStartup(&Record);
  return Status;
}
