// The default machine of the previewer: the standard simulated platform
// with the default sibling set and a plausible set of settings variables,
// booted with the setup driver started on it.
//
// Boot sequence of Start():
//   0. the machine is built with the standard profile, or with the SMBIOS
//      table of the dump file given in the options;
//   1. the settings variables are put into the non-volatile store (the
//      defaults below, or the store file given in the options);
//   2. the machine boots (HII services, routing, form browser, siblings);
//   3. the driver's entry point runs;
//   4. unless switched off: the platform signals End-of-DXE, then a sibling
//      installs SystemInfoReadyProtocol, as a real boot does before setup.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "efi/Uefi.h"
#include "sim/Platform.h"
#include "sim/VariableStore.h"

namespace preview {

struct MachineOptions {
  // Load the non-volatile variables from this store file instead of
  // putting the default settings.
  std::optional<std::filesystem::path> nvramFile;
  // The machine's SMBIOS table from a raw dump (`dmidecode --dump-bin`
  // FILE) instead of the standard profile's table.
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
  // *error) when the settings cannot be put or the store file cannot be
  // loaded, or the SMBIOS dump cannot be used; the driver's own status is
  // DriverStatus().
  bool Start(std::string* error);

  sim::Platform& platform() { return platform_; }
  const sim::Platform& platform() const { return platform_; }
  sim::Machine& machine() { return platform_.machine(); }
  const sim::Machine& machine() const { return platform_.machine(); }
  const MachineOptions& options() const { return options_; }

  bool Started() const { return started_; }
  EFI_STATUS DriverStatus() const { return driverStatus_; }
  EFI_HANDLE ImageHandle() const { return image_; }
  std::size_t SettingsPut() const { return settingsPut_; }
  const std::vector<std::string>& SettingsProblems() const { return settingsProblems_; }
  // Protocol-log entries written while the entry point ran.
  const std::vector<sim::ProtocolLogEntry>& EntryInstallations() const { return entryLog_; }
  NotificationState SystemInfoReady() const { return systemInfoReady_; }
  NotificationState EndOfDxe() const { return endOfDxe_; }

 private:
  MachineOptions options_;
  std::string smbiosProblem_;  // why the SMBIOS dump cannot be used
  sim::Platform platform_;
  bool started_ = false;
  EFI_STATUS driverStatus_ = EFI_NOT_STARTED;
  EFI_HANDLE image_ = nullptr;
  std::size_t settingsPut_ = 0;
  std::vector<std::string> settingsProblems_;
  std::vector<sim::ProtocolLogEntry> entryLog_;
  NotificationState systemInfoReady_;
  NotificationState endOfDxe_;
};

}  // namespace preview
