// The standard simulated platform: HII services, configuration routing,
// form browser and the default sibling set at every boot of one machine.
#include "sim/Platform.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "efi/Guids.h"
#include "sim/Browser.h"
#include "sim/ConfigRouting.h"
#include "sim/HiiDatabase.h"

namespace sim {

// Everything the platform installs into one boot. The machine keeps it
// until the boot ends. Members go in reverse order: the browser before the
// routing service, the routing service before the database it resolves
// through.
struct Platform::ServicesOfBoot {
  // Stays null unless the database or the string protocol is wanted; the other pointers likewise
  // depend on their options.
  std::shared_ptr<HiiDatabase> hii;
  std::shared_ptr<ConfigRouting> routing;
  std::shared_ptr<FormBrowser> browser;
  std::shared_ptr<SmbiosService> smbios;
  // Shared by the HII protocols: it starts null, and each installation in InstallServices is given
  // its address.
  EFI_HANDLE hiiHandle = nullptr;
};

Platform::Platform() : Platform(PlatformOptions{}) {}

// The initializers read options_, not the parameter, which has been moved from by then; options_
// must therefore be initialized before profile_ and machine_.
Platform::Platform(PlatformOptions options)
    : options_(std::move(options)),
      profile_(options_.profile ? *options_.profile : MachineProfile::Default()),
      machine_(options_.machine) {
  profile_.ApplyTo(machine_);
  // The hook captures this, so the platform must stay at its address for as long as the machine
  // can boot.
  machine_.OnBoot([this](Machine& machine) { InstallServices(machine); });
  if (options_.siblings) siblings_ = InstallDefaultSiblings(machine_, options_.siblingPresence);
  if (options_.firmwareContents) firmware_ = InstallFirmwareContents(machine_, *options_.firmwareContents);
}

Platform::~Platform() = default;

// Builds a fresh set of services for each boot, so no strings or registrations of the HII database
// carry over. A protocol that cannot be installed ends the boot hook with an exception.
void Platform::InstallServices(Machine& machine) {
  // The machine holds the owning reference and current_ is locked before use, so the accessors
  // below return null once the set is released.
  auto services = machine.KeepForBoot(std::make_shared<ServicesOfBoot>());
  current_ = services;

  // One object serves both protocols, so either option creates it. Which protocols are installed
  // is decided separately below.
  const bool wantHii = options_.hiiDatabase || options_.hiiString;
  if (wantHii) {
    services->hii = std::make_shared<HiiDatabase>();
    // Lists registered with a driver handle get that handle's device path.
    services->hii->SetDevicePathResolver([&machine](EFI_HANDLE handle) {
      auto path = machine.DevicePathOf(handle);
      return path ? std::move(*path) : std::vector<std::uint8_t>{};
    });
  }
  if (options_.configRouting) {
    // The callback looks up the database at the time of the call, so routing can be created
    // without one; paths then resolve to null.
    services->routing = std::make_shared<ConfigRouting>(
        machine.Allocator(), [this](std::span<const std::uint8_t> path) { return ResolveConfigAccess(path); });
  }

  auto install = [&](const EFI_GUID& guid, VOID* interface, const char* what) {
    const EFI_STATUS status = machine.InstallProtocol(&services->hiiHandle, guid, interface);
    if (EFI_ERROR(status)) throw std::runtime_error(std::string("standard platform: cannot install ") + what);
  };
  if (options_.hiiDatabase) install(gEfiHiiDatabaseProtocolGuid, services->hii->DatabaseProtocol(), "the HII database");
  if (options_.hiiString) install(gEfiHiiStringProtocolGuid, services->hii->StringProtocol(), "the HII string service");
  if (services->routing)
    install(gEfiHiiConfigRoutingProtocolGuid, services->routing->Protocol(), "the routing service");

  // Tests the option rather than services->hii, which also exists when only the string protocol is
  // wanted. If any of the three is absent, the browser is left out without an error.
  if (options_.formBrowser && options_.hiiDatabase && services->routing) {
    services->browser = InstallFormBrowser(machine, *services->hii, *services->routing);
  }
  if (options_.smbios) {
    services->smbios = std::make_shared<SmbiosService>(profile_.smbios);
    if (EFI_ERROR(services->smbios->Install(machine))) {
      throw std::runtime_error("standard platform: cannot install the SMBIOS protocol");
    }
  }
}

// The pointer does not own the database: the local reference ends on return, so use it only during
// the current boot. The other accessors follow the same rule.
HiiDatabase* Platform::Hii() const {
  auto services = current_.lock();
  return services && machine_.Booted() ? services->hii.get() : nullptr;
}

ConfigRouting* Platform::Routing() const {
  auto services = current_.lock();
  return services && machine_.Booted() ? services->routing.get() : nullptr;
}

FormBrowser* Platform::Browser() const {
  auto services = current_.lock();
  return services && machine_.Booted() ? services->browser.get() : nullptr;
}

SmbiosService* Platform::Smbios() const {
  auto services = current_.lock();
  return services && machine_.Booted() ? services->smbios.get() : nullptr;
}

// Also null in a running boot if no HII protocol was installed.
EFI_HANDLE Platform::HiiServicesHandle() const {
  auto services = current_.lock();
  return services && machine_.Booted() ? services->hiiHandle : nullptr;
}

// Finds the driver behind a device path in a routing request. A handle qualifies if its path is
// identical, it is the driver handle of a registered package list, and it carries the config
// access protocol.
const EFI_HII_CONFIG_ACCESS_PROTOCOL* Platform::ResolveConfigAccess(std::span<const std::uint8_t> devicePath) const {
  const HiiDatabase* hii = Hii();
  if (hii == nullptr || devicePath.empty()) return nullptr;
  const std::vector<PackageListInfo> lists = hii->PackageLists();
  for (EFI_HANDLE handle : machine_.HandlesWith(gEfiDevicePathProtocolGuid)) {
    const auto own = machine_.DevicePathOf(handle);
    // The four-iterator form compares lengths too, so a path that is only a prefix of the other
    // does not match.
    if (!own || !std::equal(own->begin(), own->end(), devicePath.begin(), devicePath.end())) continue;
    const bool isDeviceHandle = std::any_of(lists.begin(), lists.end(),
                                            [&](const PackageListInfo& list) { return list.DriverHandle == handle; });
    if (!isDeviceHandle) continue;
    auto* access = static_cast<const EFI_HII_CONFIG_ACCESS_PROTOCOL*>(
        machine_.FindProtocol(handle, gEfiHiiConfigAccessProtocolGuid));
    // A qualifying handle without the protocol does not end the search, since another handle may
    // have the same path.
    if (access != nullptr) return access;
  }
  return nullptr;
}

}  // namespace sim
