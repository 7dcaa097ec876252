// Setup on the previewer's machine.
#include "preview/SetupHost.h"

#include <stdexcept>

#include "forms/FormPackages.h"
#include "ifr/Reader.h"
#include "sim/HiiDatabase.h"

namespace preview {
namespace {

// Opens, closes and reopens a form browser session over the setup form sets of a machine. Open
// looks up each entry of the table in the HII database, keeps those found as tabs in table order,
// hands their handles to the browser and notes the reset count. ResetRequested compares with that
// count, and Restart chains Close, a reboot and Open. The machine must have been started before
// Open succeeds.
struct TabOrder {
  const EFI_GUID* guid;
  const char* name;
};
const TabOrder kTabOrder[] = {
    {&MainFormSetGuid, "Main"},
    {&SecurityFormSetGuid, "Security"},
    {&AdvancedFormSetGuid, "Advanced"},
    {&UefiDriversFormSetGuid, "UEFI Drivers"},
};

}  // namespace

SetupHost::SetupHost(DefaultMachine& machine) : machine_(machine) {}

SetupHost::~SetupHost() { Close(); }

bool SetupHost::IsOpen() const {
  sim::FormBrowser* browser = machine_.platform().Browser();
  return open_ && browser != nullptr && browser->Session() != nullptr;
}

sim::BrowserSession& SetupHost::Session() {
  sim::FormBrowser* browser = machine_.platform().Browser();
  if (!open_ || browser == nullptr || browser->Session() == nullptr) throw std::logic_error("setup is not open");
  return *browser->Session();
}

bool SetupHost::Open(std::string* error) {
  auto fail = [&](std::string text) {
    if (error != nullptr) *error = std::move(text);
    return false;
  };
  if (!machine_.Started()) return fail("the machine was not started");
  sim::FormBrowser* browser = machine_.platform().Browser();
  const sim::HiiDatabase* hii = machine_.platform().Hii();
  if (browser == nullptr || hii == nullptr) return fail("the machine has no form browser");
  Close();

  std::vector<EFI_HII_HANDLE> handles;
  tabs_.clear();
  for (const TabOrder& tab : kTabOrder) {
    const auto found = hii->HandlesForGuid(*tab.guid);
    if (found.empty()) continue;
    // The index is taken before the push below, so a missing form set leaves no gap: without
    // Security, Advanced gets index 1, matching its place in the list given to the browser.
    tabs_.push_back({handles.size(), *tab.guid, tab.name});
    handles.push_back(found.front());
  }
  if (handles.empty()) return fail("the driver registered none of the setup menus");

  languages_.clear();
  auto list = ifr::ReadPackageList(hii->Export(handles.front()));
  if (list) {
    for (const ifr::StringPackage& package : list->strings) {
      LanguageInfo info{package.language, {}};
      if (const std::u16string* name = package.Find(package.languageName)) info.name = *name;
      languages_.push_back(std::move(info));
    }
  }

  machine_.machine().MakeCurrent();
  const EFI_STATUS status = browser->Open(handles);
  if (EFI_ERROR(status)) return fail("the form browser cannot open the setup menus: " + browser->LastError());
  // Taken after the browser has opened, so a reset counted during opening does not make
  // ResetRequested true.
  resetsAtOpen_ = machine_.machine().ResetCount();
  open_ = true;
  ++openings_;
  return true;
}

void SetupHost::Close() {
  if (!open_) return;
  // Cleared before the browser is touched. A repeated Close, as from the destructor after an
  // explicit one, then returns at once.
  open_ = false;
  sim::FormBrowser* browser = machine_.platform().Browser();
  if (browser != nullptr && browser->Session() != nullptr) {
    machine_.machine().MakeCurrent();
    browser->Close();
  }
}

bool SetupHost::ResetRequested() const { return machine_.machine().ResetCount() > resetsAtOpen_; }

bool SetupHost::Restart(std::string* error) {
  Close();
  if (!machine_.Reboot(error)) return false;
  return Open(error);
}

}  // namespace preview
