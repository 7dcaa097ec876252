// The standard simulated platform (host only): one machine with the
// firmware services the setup driver finds in a real PC's DXE phase.
//
// At every boot of the machine, in this order, the platform's boot hook
// installs:
//   1. the HII database and string services: EFI_HII_DATABASE_PROTOCOL and
//      EFI_HII_STRING_PROTOCOL of one sim::HiiDatabase, on one new handle;
//      the database adds each driver handle's device path to the lists
//      registered with it, as real firmware does;
//   2. EFI_HII_CONFIG_ROUTING_PROTOCOL (sim::ConfigRouting over the
//      machine's pool) on the same handle. Its resolver maps the PATH of a
//      ConfigHdr to a driver: the handle whose device path has exactly
//      those bytes and which is the device (driver) handle of a registered
//      package list gives its EFI_HII_CONFIG_ACCESS_PROTOCOL; any other
//      PATH has no driver;
//   3. the form browser (EFI_FORM_BROWSER2_PROTOCOL, sim/Browser.h) over
//      that database and routing service, on its own handle;
//   4. EFI_SMBIOS_PROTOCOL over the machine profile's SMBIOS table, with
//      the SMBIOS 3.x entry point in the configuration table
//      (sim/Smbios.h), on its own handle;
//   5. the default sibling set (sim/Siblings.h), each service on its own
//      handle;
//   6. when the options name them, the firmware contents
//      (sim/Applications.h): the firmware volumes with their files and
//      applications, and the graphics output on the console handle.
// The machine profile (MachineProfile::Default() unless the options give
// one) also sets the processor signature, the microcode revision and, when
// it has one, the clock of the machine at construction.
// Each of them can be left out (PlatformOptions), so that a driver's
// "service absent" paths can be reached; the browser needs the database
// and the routing service and is left out without them.
//
// Typical use:
//
//   sim::Platform platform;                 // the standard platform
//   platform.machine().Variables().Put(...); // settings before the boot
//   platform.Boot();
//   platform.machine().StartImage(SetupDriverEntryPoint);
//   platform.Hii()->PackageLists();         // what the driver registered
//
// The services of one boot live until that boot ends; the accessors answer
// those of the running boot (nullptr when the machine is not booted or the
// service was left out). A Platform is neither copyable nor movable: the
// routing resolver refers to it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "efi/Uefi.h"
#include "sim/Applications.h"
#include "sim/Machine.h"
#include "sim/Siblings.h"
#include "sim/Smbios.h"

namespace sim {

class HiiDatabase;
class ConfigRouting;
class FormBrowser;

struct PlatformOptions {
  MachineConfig machine{};
  bool hiiDatabase = true;    // EFI_HII_DATABASE_PROTOCOL
  bool hiiString = true;      // EFI_HII_STRING_PROTOCOL
  bool configRouting = true;  // EFI_HII_CONFIG_ROUTING_PROTOCOL
  bool formBrowser = true;    // EFI_FORM_BROWSER2_PROTOCOL
  bool smbios = true;         // EFI_SMBIOS_PROTOCOL and the SMBIOS entry point
  bool siblings = true;       // the default sibling set
  // The machine's SMBIOS table, processor and clock; nullopt: the default.
  std::optional<MachineProfile> profile;
  SiblingPresence siblingPresence{};
  // Firmware volumes, applications and graphics output (none when unset).
  std::optional<FirmwareContentsConfig> firmwareContents;
};

class Platform {
 public:
  Platform();
  explicit Platform(PlatformOptions options);
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  Machine& machine() { return machine_; }
  const Machine& machine() const { return machine_; }
  const PlatformOptions& options() const { return options_; }

  // Boots the machine (a first boot or a reset); the services above are
  // installed at the end of the boot.
  void Boot() { machine_.Boot(); }

  // Services of the running boot; nullptr when not booted or left out.
  // Hii() is there whenever the database or the string service is.
  HiiDatabase* Hii() const;
  ConfigRouting* Routing() const;
  FormBrowser* Browser() const;
  SmbiosService* Smbios() const;
  const MachineProfile& Profile() const { return profile_; }
  // The handle that carries the HII services (nullptr when none is).
  EFI_HANDLE HiiServicesHandle() const;
  // The sibling set (kept for the machine's life; nullptr when left out).
  SiblingSet* Siblings() const { return siblings_.get(); }
  // The firmware contents (kept for the machine's life; nullptr when the
  // options name none).
  FirmwareContents* Firmware() const { return firmware_.get(); }

  // The routing resolver: the configuration-access interface of the driver
  // whose handle carries exactly this device path (end node included) and
  // is the device handle of a registered package list; nullptr otherwise.
  const EFI_HII_CONFIG_ACCESS_PROTOCOL* ResolveConfigAccess(std::span<const std::uint8_t> devicePath) const;

 private:
  struct ServicesOfBoot;
  void InstallServices(Machine& machine);

  PlatformOptions options_;
  MachineProfile profile_;
  Machine machine_;
  std::shared_ptr<SiblingSet> siblings_;
  std::shared_ptr<FirmwareContents> firmware_;
  // Services of the running boot; the machine keeps them for the boot.
  std::weak_ptr<ServicesOfBoot> current_;
};

}  // namespace sim
