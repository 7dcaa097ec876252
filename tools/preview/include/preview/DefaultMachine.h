// The machine of the previewer: the standard simulated platform with the
// sibling services and settings of a machine profile (preview/Profile.h;
// the built-in laptop unless the options name another), booted with the
// setup driver started on it.
//
// Boot sequence of Start():
//   1. the non-volatile variables: from the store file given in the
//      options when it exists; otherwise the default settings below with
//      the profile's variables and platform language written over them
//      (and, with a store file named, that file is created from them);
//   2. the machine boots (HII services, routing, form browser, SMBIOS and
//      the siblings as the profile has them; processor, clock and SMBIOS
//      table from the profile, the table from a dump file when the options
//      name one);
//   3. the driver's entry point runs;
//   4. unless switched off: the platform signals End-of-DXE, then a sibling
//      installs SystemInfoReadyProtocol, as a real boot does before setup.
// Reboot() is a cold reset: steps 2 to 4 again, with the non-volatile
// variables (and the clock) kept and the volatile ones gone.
//
// The store file is the machine's non-volatile memory: SyncStoreFile()
// writes the variables into it whenever they differ from what it holds
// (the previewer calls it after every user action, at every reset and at
// the end), so a save in setup lands in the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "efi/Uefi.h"
#include "preview/Profile.h"
#include "sim/Platform.h"
#include "sim/VariableStore.h"

namespace preview {

struct MachineOptions {
  // The machine; nullopt: the built-in profile.
  std::optional<Profile> profile;
  // The machine's non-volatile variable store file: loaded when it exists,
  // created from the settings otherwise, and kept up to date.
  std::optional<std::filesystem::path> nvramFile;
  // The machine's SMBIOS table from a raw dump (`dmidecode --dump-bin`
  // FILE) instead of the profile's table.
  std::optional<std::filesystem::path> smbiosFile;
  bool signalEndOfDxe = true;
  bool installSystemInfoReady = true;
};

// What happened to one of the driver's notifications during Start().
struct NotificationState {
  bool armed = false;  // the driver created the event
  bool ran = false;    // its function ran and closed the event
};

// The settings variables that the forms of these length-prefixed forms
// arrays declare: one per varstore (GUID and name; the status variables,
// which the driver writes itself, left out), non-volatile with boot and
// runtime access, zero bytes with the standard defaults of the form data
// written over them (a checkbox's default flag, the one-of option flagged
// as standard default, a DEFAULT opcode of the standard store; later
// questions over earlier ones). An array that cannot be read, a varstore
// declared twice with different sizes, or a question beyond its varstore
// adds a line to *problems and is left out; the rest still counts.
std::vector<sim::Variable> SettingsFromForms(const std::vector<std::span<const std::uint8_t>>& formsArrays,
                                             std::vector<std::string>* problems = nullptr);

// The settings variables a machine has before the driver first runs: the
// settings of the driver's four compiled form sets, and PlatformLang
// "en-US" in the global-variable namespace.
std::vector<sim::Variable> DefaultSettings(std::vector<std::string>* problems = nullptr);

class DefaultMachine {
 public:
  explicit DefaultMachine(MachineOptions options = {});
  DefaultMachine(const DefaultMachine&) = delete;
  DefaultMachine& operator=(const DefaultMachine&) = delete;

  // Runs the boot sequence above once. Returns false (with the reason in
  // *error) when the settings cannot be put, the store file cannot be
  // loaded or created, or the SMBIOS table cannot be used; the driver's own
  // status is DriverStatus().
  bool Start(std::string* error);
  // A cold reset after Start(): the store file is brought up to date, the
  // machine boots again and the driver starts again (steps 2 to 4).
  bool Reboot(std::string* error);
  // Writes the non-volatile variables into the store file when they differ
  // from what it was last given; true when there is no file or it is up to
  // date, false (with the reason) when it cannot be written.
  bool SyncStoreFile(std::string* error);
  // Boots of the machine so far (1 after Start).
  unsigned Boots() const;
  const Profile& MachineProfile() const { return profile_; }

  sim::Platform& platform() { return platform_; }
  const sim::Platform& platform() const { return platform_; }
  sim::Machine& machine() { return platform_.machine(); }
  const sim::Machine& machine() const { return platform_.machine(); }
  const MachineOptions& options() const { return options_; }

  bool Started() const { return started_; }
  EFI_STATUS DriverStatus() const { return driverStatus_; }
  EFI_HANDLE ImageHandle() const { return image_; }
  std::size_t SettingsPut() const { return settingsPut_; }
  // The store file the variables came from; empty when they are the
  // default settings and the profile's.
  const std::string& SettingsSource() const { return settingsSource_; }
  const std::vector<std::string>& SettingsProblems() const { return settingsProblems_; }
  // Protocol-log entries written while the entry point ran.
  const std::vector<sim::ProtocolLogEntry>& EntryInstallations() const { return entryLog_; }
  NotificationState SystemInfoReady() const { return systemInfoReady_; }
  NotificationState EndOfDxe() const { return endOfDxe_; }

 private:
  bool BootDriver(std::string* error);

  MachineOptions options_;
  Profile profile_;
  std::string smbiosProblem_;  // why the SMBIOS table cannot be used (set while platform_ is built)
  sim::Platform platform_;
  std::vector<std::uint8_t> storeImage_;  // what the store file holds
  bool started_ = false;
  EFI_STATUS driverStatus_ = EFI_NOT_STARTED;
  EFI_HANDLE image_ = nullptr;
  std::size_t settingsPut_ = 0;
  std::string settingsSource_;
  std::vector<std::string> settingsProblems_;
  std::vector<sim::ProtocolLogEntry> entryLog_;
  NotificationState systemInfoReady_;
  NotificationState endOfDxe_;
};

}  // namespace preview
