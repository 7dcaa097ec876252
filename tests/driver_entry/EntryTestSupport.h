// Shared pieces of the entry-point tests: the standard platform with the
// driver loaded, the expected device paths, and spies on the firmware
// calls whose effects the machine does not keep (closed events, package
// lists as the driver handed them over).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/ServiceContext.h"
#include "core/SetupVariables.h"
#include "efi/Uefi.h"
#include "forms/FormPackages.h"
#include "sim/ConfigRouting.h"
#include "sim/HiiDatabase.h"
#include "sim/Machine.h"
#include "sim/Platform.h"
#include "sim/Text.h"
#include "sysinfo/SystemInformation.h"

namespace entrytest {

// Form-set GUIDs in FormSetTable (registration) order.
inline const std::array<EFI_GUID, 4> kFormSetGuids = {UefiDriversFormSetGuid, AdvancedFormSetGuid, SecurityFormSetGuid,
                                                      MainFormSetGuid};
inline const std::array<const char*, 4> kFormSetNames = {"UEFI Drivers", "Advanced", "Security", "Main"};
inline constexpr EFI_GUID kZeroGuid = {};

inline bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof(EFI_GUID)) == 0; }

inline std::vector<std::uint8_t> GuidBytes(const EFI_GUID& guid) {
  std::vector<std::uint8_t> bytes(sizeof(EFI_GUID));
  std::memcpy(bytes.data(), &guid, sizeof(EFI_GUID));
  return bytes;
}

// The 24 bytes a form set's handle must carry: vendor hardware node
// (01 04, length 20, the GUID) and the end-of-entire-path node (7F FF, 4).
inline std::vector<std::uint8_t> ExpectedDevicePath(const EFI_GUID& guid) {
  std::vector<std::uint8_t> path = {0x01, 0x04, 0x14, 0x00};
  const auto bytes = GuidBytes(guid);
  path.insert(path.end(), bytes.begin(), bytes.end());
  path.insert(path.end(), {0x7F, 0xFF, 0x04, 0x00});
  return path;
}

// The start-up status variables, in writing order, with their sizes.
struct StatusVariable {
  const char16_t* name;
  std::size_t size;
};
inline const std::array<StatusVariable, 7> kStatusVariables = {{{u"PlatformSupport", 39},
                                                                {u"SetupMiscMemFlags", 5},
                                                                {u"SetupMemFlags", 4},
                                                                {u"SecurtiyMemFlags", 9},
                                                                {u"MudAndSysIdsDisplay", 2},
                                                                {u"RestoreApplyDisplay", 4},
                                                                {u"PwDisplay", 2}}};

// The live event whose notification function is `notify`, if there is one.
inline std::optional<sim::EventInfo> FindEvent(const sim::Machine& machine, EFI_EVENT_NOTIFY notify) {
  std::optional<sim::EventInfo> found;
  for (const auto& event : machine.Events()) {
    if (event.notify == notify) {
      EXPECT_FALSE(found.has_value()) << "two live events share one notification function";
      found = event;
    }
  }
  return found;
}

// Records every CloseEvent call of the running boot (the event and the TPL
// it was closed at) and forwards it. One spy at a time; it must go before
// the boot it watches ends.
class CloseEventSpy {
 public:
  explicit CloseEventSpy(sim::Machine& machine)
      : machine_(machine), services_(machine.BootServices()), original_(services_->CloseEvent) {
    active_ = this;
    services_->CloseEvent = &Hook;
  }
  ~CloseEventSpy() {
    services_->CloseEvent = original_;
    active_ = nullptr;
  }
  CloseEventSpy(const CloseEventSpy&) = delete;
  CloseEventSpy& operator=(const CloseEventSpy&) = delete;

  std::size_t ClosesOf(EFI_EVENT event) const {
    return static_cast<std::size_t>(
        std::count_if(closes_.begin(), closes_.end(), [&](const Close& c) { return c.event == event; }));
  }
  std::optional<EFI_TPL> TplOfClose(EFI_EVENT event) const {
    for (const auto& c : closes_)
      if (c.event == event) return c.tpl;
    return std::nullopt;
  }

 private:
  struct Close {
    EFI_EVENT event;
    EFI_TPL tpl;
  };
  static EFI_STATUS EFIAPI Hook(EFI_EVENT Event) {
    active_->closes_.push_back({Event, active_->machine_.Tpl()});
    return active_->original_(Event);
  }
  inline static CloseEventSpy* active_ = nullptr;
  sim::Machine& machine_;
  EFI_BOOT_SERVICES* services_;
  EFI_CLOSE_EVENT original_;
  std::vector<Close> closes_;
};

// Keeps a copy of every package list handed to NewPackageList of the
// running boot's database, exactly as the caller built it, and forwards
// the call.
class NewPackageListSpy {
 public:
  struct Call {
    std::vector<std::uint8_t> bytes;  // PackageLength bytes from the header
    EFI_HANDLE driverHandle;
  };
  explicit NewPackageListSpy(sim::HiiDatabase& database)
      : protocol_(database.DatabaseProtocol()), original_(protocol_->NewPackageList) {
    active_ = this;
    protocol_->NewPackageList = &Hook;
  }
  ~NewPackageListSpy() {
    protocol_->NewPackageList = original_;
    active_ = nullptr;
  }
  NewPackageListSpy(const NewPackageListSpy&) = delete;
  NewPackageListSpy& operator=(const NewPackageListSpy&) = delete;

  const std::vector<Call>& Calls() const { return calls_; }

 private:
  static EFI_STATUS EFIAPI Hook(const EFI_HII_DATABASE_PROTOCOL* This, const EFI_HII_PACKAGE_LIST_HEADER* List,
                                EFI_HANDLE DriverHandle, EFI_HII_HANDLE* Handle) {
    if (List != nullptr) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(List);
      active_->calls_.push_back({std::vector<std::uint8_t>(bytes, bytes + List->PackageLength), DriverHandle});
    }
    return active_->original_(This, List, DriverHandle, Handle);
  }
  inline static NewPackageListSpy* active_ = nullptr;
  EFI_HII_DATABASE_PROTOCOL* protocol_;
  EFI_HII_DATABASE_NEW_PACK original_;
  std::vector<Call> calls_;
};

// The standard platform, booted, with the driver not yet started.
class BootedPlatform : public ::testing::Test {
 protected:
  explicit BootedPlatform(sim::PlatformOptions options = {}) : platform(std::move(options)) {}
  void SetUp() override { platform.Boot(); }

  sim::Machine& machine() { return platform.machine(); }
  sim::HiiDatabase& hii() {
    EXPECT_NE(platform.Hii(), nullptr);
    return *platform.Hii();
  }
  EFI_STATUS StartDriver() { return machine().StartImage(SetupDriverEntryPoint, {}, &image); }

  // Handles that carry `protocol`.
  std::vector<EFI_HANDLE> With(const EFI_GUID& protocol) { return machine().HandlesWith(protocol); }

  sim::Platform platform;
  EFI_HANDLE image = nullptr;
};

}  // namespace entrytest
