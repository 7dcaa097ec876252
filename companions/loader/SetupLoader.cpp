// The loader application of the boot drive: starts the companion drivers
// and then the setup-menu driver from the root of the drive it was loaded
// from, signals the End-of-DXE event group (so that the drivers it started,
// which start after the platform's own End-of-DXE, see it as on a platform:
// the password flags are published, the system-information trigger
// installs SystemInfoReadyProtocol), and opens setup: the four form sets
// in the order of a platform's setup front page, "Main" first. Leaving the
// last form set starts again with the first; a form set that asks for a
// reset, and every action that resets, restarts the machine (and the
// loader with it).
//
// Each line it prints starts with "LOADER " so that a walk can follow it
// on the serial console.
#include "common/Companion.h"
#include "common/Names.h"
#include "efi/Guids.h"
#include "efi/Hii.h"
#include "siblings/SiblingProtocols.h"

namespace {

using companion::gServices;

// Companions in start order.
constexpr const CHAR16* kCompanions[] = {
    u"\\companions\\CallbackRegistry.efi",  u"\\companions\\SetupDialog.efi",
    u"\\companions\\PopupDialog.efi",       u"\\companions\\PasswordService.efi",
    u"\\companions\\SetupDefaults.efi",     u"\\companions\\SetupExit.efi",
    u"\\companions\\AudioAlert.efi",        u"\\companions\\FactoryDataHandler.efi",
    u"\\companions\\SystemInfoTrigger.efi", u"\\companions\\SetupStringUpdate.efi",
};
constexpr CHAR16 kDriver[] = u"\\SetupMenuDriver.efi";

struct FormSet {
  const CHAR16* Name;
  EFI_GUID Guid;
};
constexpr FormSet kFormSets[] = {
    {u"Main", {0x4D2B0B66, 0x3C1E, 0x4115, {0xB8, 0x10, 0x30, 0xEF, 0x86, 0x69, 0xEB, 0x08}}},
    {u"Security", {0xD6E5D4DD, 0x1537, 0x4680, {0xB8, 0x04, 0x67, 0x6F, 0xB7, 0xE3, 0x6D, 0xB5}}},
    {u"Advanced", {0x61F90F18, 0x922D, 0x4F5A, {0xBA, 0x21, 0x5D, 0x11, 0xED, 0x8D, 0xD1, 0xD5}}},
    {u"UEFI Drivers", {0x23D6D0FE, 0x1F6F, 0x4260, {0x8A, 0xE2, 0x5E, 0x97, 0xBF, 0x09, 0xB0, 0xC9}}},
};

VOID Say(const CHAR16* Text, const CHAR16* Name, EFI_STATUS Status) {
  CHAR16 Buffer[200];
  UnicodeSPrint(Buffer, sizeof(Buffer), u"LOADER %s %s %016LX\r\n", Text, Name, static_cast<UINT64>(Status));
  auto* Out = gServices.SystemTable->ConOut;
  if (Out != nullptr) (void)Out->OutputString(Out, Buffer);
}

UINTN PathSize(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  const auto* Node = reinterpret_cast<const UINT8*>(Path);
  UINTN Size = 0;
  for (UINTN Guard = 0; Guard < 64; ++Guard) {
    const UINTN Length = static_cast<UINTN>(Node[Size + 2] | (Node[Size + 3] << 8));
    if (Length < 4) return 0;
    if (Node[Size] == 0x7F && Node[Size + 1] == 0xFF) return Size + Length;
    Size += Length;
  }
  return 0;
}

// The drive's path followed by a file-path node for File.
EFI_DEVICE_PATH_PROTOCOL* FilePath(const EFI_DEVICE_PATH_PROTOCOL* Drive, const CHAR16* File) {
  const UINTN Size = PathSize(Drive);
  if (Size < 4) return nullptr;
  const UINTN Prefix = Size - 4;
  const UINTN NodeSize = 4 + StrSize(File);
  auto* Out = static_cast<UINT8*>(BaseAllocateZeroPool(Prefix + NodeSize + 4));
  if (Out == nullptr) return nullptr;
  CopyMem(Out, Drive, Prefix);
  UINT8* Node = Out + Prefix;
  Node[0] = 4;  // media
  Node[1] = 4;  // file path
  Node[2] = static_cast<UINT8>(NodeSize & 0xFF);
  Node[3] = static_cast<UINT8>(NodeSize >> 8);
  CopyMem(Node + 4, File, StrSize(File));
  UINT8* End = Node + NodeSize;
  End[0] = 0x7F;
  End[1] = 0xFF;
  End[2] = 4;
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Out);
}

EFI_STATUS StartFile(const EFI_DEVICE_PATH_PROTOCOL* Drive, const CHAR16* File) {
  EFI_DEVICE_PATH_PROTOCOL* Path = FilePath(Drive, File);
  if (Path == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = gServices.BootServices->LoadImage(FALSE, gServices.ImageHandle, Path, nullptr, 0, &Image);
  BaseFreePool(Path);
  if (EFI_ERROR(Status)) return Status;
  Status = gServices.BootServices->StartImage(Image, nullptr, nullptr);
  return Status;
}

VOID EFIAPI NoOp(EFI_EVENT, VOID*) {}

}  // namespace

// The platform's setup sign-in stand-in: byte 0 of SetupMiscMemFlags (the
// driver wrote all five bytes as 0 at its start) says whether the settings
// may be changed. This loader asks for no password on entry, so setup opens
// editable; the other bytes (the password flags) are kept.
static EFI_STATUS OpenForChanges() {
  UINT8 Flags[5] = {};
  UINTN Size = sizeof(Flags);
  UINT32 Attributes = 0;
  EFI_STATUS Status = gServices.RuntimeServices->GetVariable(u"SetupMiscMemFlags", &companion::kSetupVariableGuid,
                                                             &Attributes, &Size, Flags);
  if (EFI_ERROR(Status)) return Status;
  if (Size != sizeof(Flags)) return EFI_BAD_BUFFER_SIZE;
  Flags[0] = 1;
  return gServices.RuntimeServices->SetVariable(u"SetupMiscMemFlags", &companion::kSetupVariableGuid, Attributes, Size,
                                                Flags);
}

extern "C" EFI_STATUS EFIAPI SetupLoaderMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  EFI_STATUS Status = companion::Start(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) return Status;
  auto* Bs = gServices.BootServices;
  (void)Bs->SetWatchdogTimer(0, 0, 0, nullptr);
  VOID* Interface = nullptr;
  Status = Bs->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, &Interface);
  if (EFI_ERROR(Status)) return Status;
  auto* Self = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Interface);
  Status = Bs->HandleProtocol(Self->DeviceHandle, &gEfiDevicePathProtocolGuid, &Interface);
  if (EFI_ERROR(Status)) return Status;
  auto* Drive = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(Interface);

  for (const CHAR16* File : kCompanions) Say(u"start", File, StartFile(Drive, File));
  Status = StartFile(Drive, kDriver);
  Say(u"start", kDriver, Status);
  if (EFI_ERROR(Status)) return Status;

  EFI_EVENT EndOfDxe = nullptr;
  Status = Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NoOp, nullptr, &gEfiEndOfDxeEventGroupGuid, &EndOfDxe);
  if (!EFI_ERROR(Status)) {
    (void)Bs->SignalEvent(EndOfDxe);
    (void)Bs->CloseEvent(EndOfDxe);
  }
  Say(u"signal", u"End-of-DXE", Status);
  Say(u"sign-in", u"editable", OpenForChanges());

  auto* Handles = companion::LocateAs<SetupFormSetHandleProtocol>(&SetupFormSetHandleProtocolGuid);
  auto* Browser = companion::LocateAs<EFI_FORM_BROWSER2_PROTOCOL>(&gEfiFormBrowser2ProtocolGuid);
  if (Handles == nullptr || Browser == nullptr) {
    Say(u"setup", u"unavailable", EFI_NOT_FOUND);
    return EFI_NOT_FOUND;
  }
  for (;;) {
    for (const FormSet& Set : kFormSets) {
      EFI_HII_HANDLE Hii = Handles->GetFormSetHiiHandle(&Set.Guid);
      if (Hii == nullptr) continue;
      EFI_GUID Guid = Set.Guid;
      EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
      Say(u"open", Set.Name, EFI_SUCCESS);
      Status = Browser->SendForm(Browser, &Hii, 1, &Guid, 0, nullptr, &Request);
      Say(u"left", Set.Name, Status);
      if (Request == EFI_BROWSER_ACTION_REQUEST_RESET) {
        Say(u"reset", Set.Name, EFI_SUCCESS);
        gServices.RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
      }
    }
  }
}
