// The setup driver started from its firmware volume on the standard
// simulated platform with firmware contents (volumes, applications,
// graphics output), for calling the firmware-application code and the
// action handlers directly.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "actions/CallbackArgs.h"
#include "efi/Uefi.h"
#include "sim/Applications.h"
#include "sim/Platform.h"

namespace fwapps {

using Bytes = std::vector<std::uint8_t>;

// Volume names for configurations of the tests' own.
inline constexpr EFI_GUID kOwnVolume = {0x5EC70001, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
inline constexpr EFI_GUID kVolumeB = {0x5EC70001, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};
inline constexpr EFI_GUID kVolumeC = {0x5EC70001, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x03}};
// A file no volume holds.
inline constexpr EFI_GUID kMissingFile = {0x5EC70002, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x04}};

sim::ApplicationSpec App(const EFI_GUID& file, std::string name);
// A volume with these applications; the first volume of a configuration
// built with Volumes() is the driver's own.
sim::VolumeSpec Volume(const EFI_GUID& name, std::vector<sim::ApplicationSpec> applications);
// The volumes in this order, the standard graphics modes.
sim::FirmwareContentsConfig Volumes(std::vector<sim::VolumeSpec> volumes);

class FirmwareAppsTest : public ::testing::Test {
 protected:
  void TearDown() override;

  // A platform with these contents, booted, and the driver started through
  // its entry point. With fromOwnVolume the driver's loaded image names its
  // volume as DeviceHandle; otherwise it has none.
  void Start(sim::FirmwareContentsConfig config = sim::FirmwareContentsConfig::Standard(), bool fromOwnVolume = true,
             sim::SiblingPresence presence = {});

  sim::Machine& machine() { return platform->machine(); }
  sim::FirmwareContents& contents() { return *platform->Firmware(); }
  sim::FirmwareVolume& volume(std::size_t index) { return contents().Volume(index); }
  sim::SimulatedApplication& app(const EFI_GUID& file);
  sim::GraphicsOutput& graphics() { return *contents().Graphics(); }

  // ReadSection calls of one volume: 'L' for a read into the caller's
  // buffer (LoadImage), 'S' for one the volume allocated (the driver's
  // search), lower case when it failed.
  std::string Reads(std::size_t volumeIndex) const;
  void ClearReads();

  // A record as the dispatcher fills it.
  CallbackArgs Args(EFI_QUESTION_ID questionId, EFI_BROWSER_ACTION action);
  // Pool blocks allocated since the mark and still live.
  std::string LeaksSince(std::uint64_t mark);

  std::unique_ptr<sim::Platform> platform;
  EFI_HANDLE driverImage = nullptr;
  EFI_IFR_TYPE_VALUE value{};
  EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
};

}  // namespace fwapps
