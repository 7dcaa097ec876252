// SetupExitProtocol over the form browser of EDK II-based firmware. The
// browser's extension interface (published beside EFI_FORM_BROWSER2 by
// such firmware, OVMF among them) can submit the open form set's pending
// changes from inside a callback, as its own F10 does.
//   SaveChanges (0): the argument must be this service's interface, else
//     FALSE. With nothing pending: TRUE (leaving needs the reset only).
//     Otherwise the browser submits; TRUE when it stored everything, FALSE
//     when it refused or the browser has no extension interface (setup
//     stays).
//   PrepareRestart (1): TRUE when no browser change is pending or the
//     browser cannot tell.
#include "common/Companion.h"
#include "common/Entries.h"
#include "siblings/SetupActionServices.h"

namespace {

constexpr EFI_GUID kFormBrowserExtension2Guid = {
    0xA770C357, 0xB693, 0x4E6D, {0xA6, 0xCF, 0xD2, 0x1C, 0x72, 0x8E, 0x55, 0x0B}};
constexpr UINT32 kBrowserActionSubmit = 1u << 2;

typedef EFI_STATUS(EFIAPI* BrowserExtensionUnused)();
typedef BOOLEAN(EFIAPI* BrowserIsDataModified)();
typedef EFI_STATUS(EFIAPI* BrowserExecuteAction)(UINT32 Action, UINT16 DefaultId);
struct FormBrowserExtension2 {
  BrowserExtensionUnused SetScope;          // 0
  BrowserExtensionUnused RegisterHotKey;    // 1
  BrowserExtensionUnused RegisterExitHandler;  // 2
  BrowserIsDataModified IsBrowserDataModified;  // 3
  BrowserExecuteAction ExecuteAction;       // 4
};

SetupExitProtocol gProtocol;

BOOLEAN EFIAPI SaveChanges(SetupExitProtocol* This) {
  if (This != &gProtocol) return FALSE;
  auto* Browser = companion::LocateAs<FormBrowserExtension2>(&kFormBrowserExtension2Guid);
  if (Browser == nullptr) return FALSE;
  if (!Browser->IsBrowserDataModified()) return TRUE;
  return EFI_ERROR(Browser->ExecuteAction(kBrowserActionSubmit, 0)) ? FALSE : TRUE;
}

BOOLEAN EFIAPI PrepareRestart() {
  auto* Browser = companion::LocateAs<FormBrowserExtension2>(&kFormBrowserExtension2Guid);
  return Browser == nullptr || !Browser->IsBrowserDataModified() ? TRUE : FALSE;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI SetupExitEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  EFI_STATUS Status = companion::Start(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) return Status;
  gProtocol.SaveChanges = SaveChanges;
  gProtocol.PrepareRestart = PrepareRestart;
  return companion::InstallOnNewHandle(&SetupExitProtocolGuid, &gProtocol);
}
