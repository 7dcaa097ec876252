// Firmware applications and the firmware contents of a simulated PC (host
// only): the volumes of its flash with the files they hold, the
// applications among those files, and the graphics output on the console.
//
// A SimulatedApplication stands for an application in a volume (the
// diagnostics, the BIOS update). When started it records what it found:
// its loaded-image record (load options, parent, device, file path), the
// graphics mode of the console's graphics output and how often the console
// was cleared before it ran; it may switch the graphics mode itself, and
// returns the status it is given.
//
// FirmwareContents builds the volumes of a FirmwareContentsConfig once (the
// applications' images are host images of the machine) and installs them,
// in the configured order, and the graphics output at every boot of the
// machine. The order of the volumes is the order in which
// LocateHandleBuffer lists them.
//
// Typical use (a machine profile of the previewer, a test):
//
//   sim::FirmwareContentsConfig config = sim::FirmwareContentsConfig::Standard();
//   config.graphicsModes = {{800, 600}, {1920, 1200}, {1024, 768}};
//   auto contents = sim::InstallFirmwareContents(machine, config);
//   machine.Boot();
//   machine.StartImage(SetupDriverEntryPoint, contents->DriverImageOptions());
//   ...
//   contents->Application(sim::kDiagnosticsApplicationFile)->Runs();
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "efi/Uefi.h"
#include "sim/FirmwareVolume.h"
#include "sim/GraphicsOutput.h"
#include "sim/Machine.h"

namespace sim {

// File-name GUIDs of the firmware files the setup menus start.
inline constexpr EFI_GUID kDiagnosticsApplicationFile = {
    0xAF8898C9, 0x9B92, 0x4556, {0x83, 0x18, 0xE4, 0x25, 0xC9, 0xDE, 0x0A, 0x65}};
inline constexpr EFI_GUID kBiosUpdateApplicationFile = {
    0xB1DAC9BD, 0x132E, 0x4F9F, {0xB2, 0xCA, 0x14, 0xFD, 0xC6, 0x5B, 0xD6, 0x61}};
// The file of the setup-menu driver in its volume.
inline constexpr EFI_GUID kSetupDriverFile = {
    0xFFE9B218, 0xD4FE, 0x4B40, {0x96, 0x88, 0x28, 0xA9, 0x40, 0x22, 0x66, 0x42}};

// ---------------------------------------------------------------------------
// Simulated applications
// ---------------------------------------------------------------------------
struct ApplicationRun {
  unsigned boot = 0;  // BootCount() of the boot it ran in
  EFI_HANDLE image = nullptr;
  EFI_HANDLE parent = nullptr;  // ParentHandle of its loaded image
  EFI_HANDLE device = nullptr;  // DeviceHandle: the volume it was loaded from
  std::vector<std::uint8_t> filePath;
  // LoadOptions and LoadOptionsSize as the application found them.
  bool loadOptionsNull = true;
  UINT32 loadOptionsSize = 0;
  std::vector<std::uint8_t> loadOptions;  // the LoadOptionsSize bytes (none when NULL)
  bool loadOptionsInPool = false;         // LoadOptions starts a live pool block
  // The console's graphics output at entry (nullopt without one).
  std::optional<UINT32> graphicsMode;
  std::string resolution;  // "1920x1200"; empty without graphics output
  // ClearScreen calls of the boot's console before the application ran.
  std::size_t consoleClears = 0;
};

class SimulatedApplication : public std::enable_shared_from_this<SimulatedApplication> {
 public:
  explicit SimulatedApplication(std::string name);

  std::string name;
  // What the application returns.
  EFI_STATUS exitStatus = EFI_SUCCESS;
  // While it runs, the application sets this mode of the console's
  // graphics output (as a diagnostics program that picks its own screen).
  std::optional<UINT32> setGraphicsMode;

  // The image entry (holds the application weakly: an entry that outlives
  // the application answers EFI_LOAD_ERROR).
  HostImageEntry Entry();
  const std::vector<ApplicationRun>& Runs() const { return runs_; }
  void ClearRuns() { runs_.clear(); }

 private:
  EFI_STATUS Run(EFI_HANDLE image, EFI_SYSTEM_TABLE* table);
  std::vector<ApplicationRun> runs_;
};

// ---------------------------------------------------------------------------
// Firmware contents
// ---------------------------------------------------------------------------
struct ApplicationSpec {
  EFI_GUID file{};
  std::string name;
  EFI_STATUS exitStatus = EFI_SUCCESS;
  std::optional<UINT32> setGraphicsMode;
};

struct VolumeSpec {
  EFI_GUID name{};
  std::vector<ApplicationSpec> applications;
  std::vector<FirmwareFile> files;  // further files (after the applications)
  // The setup driver's own volume: it holds the driver's file
  // (kSetupDriverFile) and DriverImageOptions name it as the device.
  bool holdsSetupDriver = false;
  bool devicePath = true;
};

struct FirmwareContentsConfig {
  // Installed in this order.
  std::vector<VolumeSpec> volumes;
  // EFI_GRAPHICS_OUTPUT_PROTOCOL on the console-output handle.
  bool graphicsOutput = true;
  std::vector<GraphicsModeSpec> graphicsModes = GraphicsOutput::StandardModes();
  UINT32 initialGraphicsMode = 0;

  // A PC's flash: the main volume with the setup driver and the
  // diagnostics, then a second volume with the BIOS update application;
  // the standard graphics modes.
  static FirmwareContentsConfig Standard();
  // No volume holds either application (as in OVMF); the setup driver's
  // volume is there.
  static FirmwareContentsConfig WithoutApplications();
};

class FirmwareContents {
 public:
  // Builds the volumes and applications; nothing is installed yet.
  FirmwareContents(Machine& machine, FirmwareContentsConfig config);
  FirmwareContents(const FirmwareContents&) = delete;
  FirmwareContents& operator=(const FirmwareContents&) = delete;

  const FirmwareContentsConfig& Config() const { return config_; }
  // Installs the volumes in order, then the graphics output, into the
  // machine's running boot.
  void InstallInto(Machine& machine);

  std::size_t VolumeCount() const { return volumes_.size(); }
  FirmwareVolume& Volume(std::size_t index) { return *volumes_.at(index); }
  // The setup driver's volume, or nullptr when no volume holds it.
  FirmwareVolume* DriverVolume();
  // The graphics output, or nullptr when the configuration has none.
  GraphicsOutput* Graphics() { return graphics_.get(); }
  // The first application of that file, or nullptr.
  SimulatedApplication* Application(const EFI_GUID& file);

  // Options that start the setup driver as its volume would load it: the
  // device handle of its volume in the running boot (nullptr when there is
  // none) and its file.
  ImageOptions DriverImageOptions();

 private:
  struct AppEntry {
    EFI_GUID file;
    std::shared_ptr<SimulatedApplication> application;
  };
  FirmwareContentsConfig config_;
  std::vector<std::unique_ptr<FirmwareVolume>> volumes_;
  std::vector<AppEntry> applications_;
  std::unique_ptr<GraphicsOutput> graphics_;
  std::optional<std::size_t> driverVolume_;
};

// Makes the contents, keeps them with the machine and installs them at
// every boot of the machine from now on (and at once when the machine is
// booted).
std::shared_ptr<FirmwareContents> InstallFirmwareContents(
    Machine& machine, FirmwareContentsConfig config = FirmwareContentsConfig::Standard());

}  // namespace sim
