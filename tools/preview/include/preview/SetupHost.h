// Setup on the previewer's machine: the browser session over the setup
// menus, and what happens when setup is left.
//
// Open() opens one session of the machine's form browser over the form
// sets the driver registered, as tabs in the order Main, Security,
// Advanced, UEFI Drivers (a form set that is not registered has no tab);
// the session starts on Main's first form. Leaving setup (Restart) closes
// the session and cold-boots the machine: the non-volatile variables (and
// the store file) keep what was saved, the driver starts again and setup
// opens again. A callback that resets the machine (ResetSystem) ends setup
// the same way; the menus check ResetRequested() after each action.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "efi/Uefi.h"
#include "preview/DefaultMachine.h"
#include "sim/Browser.h"

namespace preview {

struct SetupTab {
  std::size_t formSet = 0;  // index in the session
  EFI_GUID guid{};
  const char* name = "";    // "Main", "Security", "Advanced", "UEFI Drivers"
};

struct LanguageInfo {
  std::string code;        // "de-DE"
  std::u16string name;     // the language's own name, as its package calls it ("Deutsch"), may be empty
};

class SetupHost {
 public:
  explicit SetupHost(DefaultMachine& machine);
  ~SetupHost();
  SetupHost(const SetupHost&) = delete;
  SetupHost& operator=(const SetupHost&) = delete;

  DefaultMachine& Machine() { return machine_; }
  // Opens setup on the started machine; false with *error when the
  // machine has no form browser, no form set of the menus is registered
  // or the browser refuses to open.
  bool Open(std::string* error);
  bool IsOpen() const;
  sim::BrowserSession& Session();
  const std::vector<SetupTab>& Tabs() const { return tabs_; }
  // The languages of the menus' string packages, in package order.
  const std::vector<LanguageInfo>& Languages() const { return languages_; }

  // Leaves setup and cold-boots the machine, then opens setup again.
  bool Restart(std::string* error);
  // The machine asked for a reset since setup was opened.
  bool ResetRequested() const;
  // Brings the store file up to date (see DefaultMachine::SyncStoreFile).
  bool Sync(std::string* error) { return machine_.SyncStoreFile(error); }
  // Times setup was opened (1 after the first Open).
  unsigned Openings() const { return openings_; }

 private:
  void Close();

  DefaultMachine& machine_;
  std::vector<SetupTab> tabs_;
  std::vector<LanguageInfo> languages_;
  std::size_t resetsAtOpen_ = 0;
  unsigned openings_ = 0;
  bool open_ = false;
};

}  // namespace preview
