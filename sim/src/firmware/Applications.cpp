// Simulated applications and the firmware contents of a machine.
#include "sim/Applications.h"

#include <cstring>
#include <utility>

#include "sim/Text.h"

namespace sim {

namespace {

// Volume names of the standard contents.
constexpr EFI_GUID kMainVolume = {0x6865F44A, 0x4519, 0x4FA4, {0xA5, 0xA6, 0xF7, 0x18, 0x5A, 0x26, 0x1B, 0x29}};
constexpr EFI_GUID kUpdateVolume = {0x78E0C022, 0xF4A1, 0x4EC2, {0x9A, 0xBA, 0xF0, 0x70, 0x81, 0xB3, 0x84, 0x86}};

// The setup driver's file: its PE32 section holds image bytes that the
// host does not run (the host starts the driver's entry point itself).
FirmwareFile SetupDriverFile() {
  FirmwareFile file;
  file.name = kSetupDriverFile;
  file.type = EFI_FV_FILETYPE_DRIVER;
  FirmwareSection pe32{EFI_SECTION_PE32, std::vector<std::uint8_t>(64, 0)};
  pe32.data[0] = 'M';
  pe32.data[1] = 'Z';
  file.sections.push_back(std::move(pe32));
  FirmwareSection ui{EFI_SECTION_USER_INTERFACE, {}};
  // Each UTF-16 unit is stored low byte first, and the two zero bytes after the loop end the
  // string. The 15 characters of the name therefore take 32 bytes.
  for (char16_t unit : std::u16string(u"SetupMenuDriver")) {
    ui.data.push_back(static_cast<std::uint8_t>(unit));
    ui.data.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  ui.data.push_back(0);
  ui.data.push_back(0);
  file.sections.push_back(std::move(ui));
  return file;
}

}  // namespace

// ---------------------------------------------------------------------------
// SimulatedApplication
// ---------------------------------------------------------------------------

SimulatedApplication::SimulatedApplication(std::string applicationName) : name(std::move(applicationName)) {}

// The returned callable holds a weak reference, so it does not keep the application alive. Once
// the application is gone, starting the image gives EFI_LOAD_ERROR. The object must be owned by a
// shared_ptr, as the FirmwareContents constructor arranges; otherwise the weak reference is empty
// from the start.
HostImageEntry SimulatedApplication::Entry() {
  std::weak_ptr<SimulatedApplication> weak = weak_from_this();
  return [weak](EFI_HANDLE image, EFI_SYSTEM_TABLE* table) -> EFI_STATUS {
    std::shared_ptr<SimulatedApplication> self = weak.lock();
    if (self == nullptr) return EFI_LOAD_ERROR;
    return self->Run(image, table);
  };
}

// Takes a snapshot of what the application can see when it starts, stores it in runs_, then
// performs the configured mode change and returns the configured status. Without a current machine
// the boot number is 0, and the file path, the pool check and the console clears are skipped.
EFI_STATUS SimulatedApplication::Run(EFI_HANDLE image, EFI_SYSTEM_TABLE* table) {
  Machine* machine = Machine::Current();
  ApplicationRun run;
  run.boot = machine != nullptr ? machine->BootCount() : 0;
  run.image = image;
  EFI_BOOT_SERVICES* bs = table->BootServices;

  VOID* interface = nullptr;
  if (bs->HandleProtocol(image, &gEfiLoadedImageProtocolGuid, &interface) == EFI_SUCCESS && interface != nullptr) {
    const auto* loaded = static_cast<const EFI_LOADED_IMAGE_PROTOCOL*>(interface);
    run.parent = loaded->ParentHandle;
    run.device = loaded->DeviceHandle;
    if (machine != nullptr && loaded->FilePath != nullptr) {
      // The file path lives as long as the image; copy it node by node.
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(loaded->FilePath);
      std::size_t offset = 0;
      // Each node starts with type, subtype and a 16-bit little-endian length that covers the
      // whole node. A 20-byte file node and the 4-byte end node give an offset of 24.
      while (offset + 4 <= 4096) {
        const std::size_t length = bytes[offset + 2] | (bytes[offset + 3] << 8);
        // A length below the 4-byte header is malformed, and a length of 0 would keep the loop on
        // the same node, so the walk stops there.
        if (length < 4) break;
        const bool end = bytes[offset] == END_DEVICE_PATH_TYPE && bytes[offset + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
        // The offset moves on before the end test, so the end node is part of the copied path.
        offset += length;
        if (end) break;
      }
      run.filePath.assign(bytes, bytes + offset);
    }
    // The null pointer and the size are recorded separately, so a null pointer with a nonzero size
    // can still be told apart from ordinary empty options.
    run.loadOptionsNull = loaded->LoadOptions == nullptr;
    run.loadOptionsSize = loaded->LoadOptionsSize;
    if (loaded->LoadOptions != nullptr) {
      const auto* options = static_cast<const std::uint8_t*>(loaded->LoadOptions);
      run.loadOptions.assign(options, options + loaded->LoadOptionsSize);
      if (machine != nullptr) {
        const auto block = machine->Memory().Find(loaded->LoadOptions);
        // True only when the lookup finds a block and that block is at least as large as the
        // stated option size.
        run.loadOptionsInPool = block.has_value() && block->size >= loaded->LoadOptionsSize;
      }
    }
  }

  interface = nullptr;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = nullptr;
  if (bs->HandleProtocol(table->ConsoleOutHandle, &gEfiGraphicsOutputProtocolGuid, &interface) == EFI_SUCCESS)
    gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(interface);
  // The mode and resolution are read before the mode change below, so the run shows the screen as
  // the application found it.
  if (gop != nullptr && gop->Mode != nullptr) {
    run.graphicsMode = gop->Mode->Mode;
    if (gop->Mode->Info != nullptr)
      run.resolution = std::to_string(gop->Mode->Info->HorizontalResolution) + "x" +
                       std::to_string(gop->Mode->Info->VerticalResolution);
  }
  if (machine != nullptr && machine->Booted()) run.consoleClears = machine->TextConsole().ClearCount();
  // The record is moved into the list before SetMode is called, so the run is kept whatever that
  // call returns.
  runs_.push_back(std::move(run));

  // The change goes through the protocol like that of a real application, so a GraphicsOutput
  // behind it logs the call. The result is ignored and does not affect the exit status.
  if (gop != nullptr && setGraphicsMode) gop->SetMode(gop, *setGraphicsMode);
  return exitStatus;
}

// ---------------------------------------------------------------------------
// FirmwareContentsConfig
// ---------------------------------------------------------------------------

FirmwareContentsConfig FirmwareContentsConfig::Standard() {
  FirmwareContentsConfig config;
  VolumeSpec main;
  main.name = kMainVolume;
  main.holdsSetupDriver = true;
  ApplicationSpec diagnostics;
  diagnostics.file = kDiagnosticsApplicationFile;
  diagnostics.name = "System Diagnostics";
  main.applications.push_back(diagnostics);
  VolumeSpec update;
  update.name = kUpdateVolume;
  ApplicationSpec biosUpdate;
  biosUpdate.file = kBiosUpdateApplicationFile;
  biosUpdate.name = "BIOS Update";
  update.applications.push_back(biosUpdate);
  config.volumes = {main, update};
  return config;
}

FirmwareContentsConfig FirmwareContentsConfig::WithoutApplications() {
  // Starting from the standard contents keeps both volumes and the setup driver; only the
  // application lists are emptied.
  FirmwareContentsConfig config = Standard();
  for (VolumeSpec& volume : config.volumes) volume.applications.clear();
  return config;
}

// ---------------------------------------------------------------------------
// FirmwareContents
// ---------------------------------------------------------------------------

FirmwareContents::FirmwareContents(Machine& machine, FirmwareContentsConfig config) : config_(std::move(config)) {
  for (std::size_t index = 0; index < config_.volumes.size(); ++index) {
    const VolumeSpec& spec = config_.volumes[index];
    std::vector<FirmwareFile> files;
    if (spec.holdsSetupDriver) {
      files.push_back(SetupDriverFile());
      // The first volume that holds the driver wins if several specs ask for it.
      if (!driverVolume_) driverVolume_ = index;
    }
    for (const ApplicationSpec& app : spec.applications) {
      auto application = std::make_shared<SimulatedApplication>(app.name);
      application->exitStatus = app.exitStatus;
      application->setGraphicsMode = app.setGraphicsMode;
      files.push_back(
          HostImageFile(machine, app.file, application->Entry(), ImageSubsystem::Application, Utf16Of(app.name)));
      // This list holds the owning reference to the application, since the entry inside the image
      // file is only weak.
      applications_.push_back(AppEntry{app.file, std::move(application)});
    }
    for (const FirmwareFile& file : spec.files) files.push_back(file);
    // Volumes are held by pointer because each one stores its own address in its protocol record;
    // growing the vector must not move them.
    auto volume = std::make_unique<FirmwareVolume>(spec.name, std::move(files));
    volume->devicePath = spec.devicePath;
    volumes_.push_back(std::move(volume));
  }
  if (config_.graphicsOutput)
    graphics_ = std::make_unique<GraphicsOutput>(config_.graphicsModes, config_.initialGraphicsMode);
}

// Installs the protocols for the current boot. A failed volume is reported to the machine's error
// list and the remaining ones are still tried.
void FirmwareContents::InstallInto(Machine& machine) {
  for (auto& volume : volumes_) {
    const EFI_STATUS status = volume->Install(machine);
    // EFI_ALREADY_STARTED means the volume is already present in this boot, so calling this twice
    // is harmless.
    if (EFI_ERROR(status) && status != EFI_ALREADY_STARTED)
      machine.Errors().Add("firmware volume " + FormatGuid(volume->name) + " could not be installed");
  }
  if (graphics_ != nullptr) {
    const EFI_STATUS status = graphics_->Install(machine);
    if (EFI_ERROR(status) && status != EFI_ALREADY_STARTED)
      machine.Errors().Add("the graphics output could not be installed on the console handle");
  }
}

FirmwareVolume* FirmwareContents::DriverVolume() { return driverVolume_ ? volumes_[*driverVolume_].get() : nullptr; }

// Looks the application up by its file GUID. With duplicate GUIDs the first one added is returned,
// and an unknown GUID gives null.
SimulatedApplication* FirmwareContents::Application(const EFI_GUID& file) {
  for (const AppEntry& entry : applications_)
    if (SameGuid(entry.file, file)) return entry.application.get();
  return nullptr;
}

ImageOptions FirmwareContents::DriverImageOptions() {
  ImageOptions options;
  FirmwareVolume* volume = DriverVolume();
  // The device handle is only given while the volume is installed in the current boot. Otherwise
  // it is null rather than a handle left from an earlier boot.
  options.deviceHandle = volume != nullptr && volume->Installed() ? volume->Handle() : nullptr;
  options.fileGuid = kSetupDriverFile;
  return options;
}

std::shared_ptr<FirmwareContents> InstallFirmwareContents(Machine& machine, FirmwareContentsConfig config) {
  auto contents = machine.Keep(std::make_shared<FirmwareContents>(machine, std::move(config)));
  std::weak_ptr<FirmwareContents> weak = contents;
  // The callback holds a weak reference, so it does not extend the life of the contents and does
  // nothing once they are gone.
  machine.OnBoot([weak](Machine& m) {
    if (auto held = weak.lock()) held->InstallInto(m);
  });
  // A machine that is already running gets the contents now instead of waiting for the next boot.
  if (machine.Booted()) contents->InstallInto(machine);
  return contents;
}

}  // namespace sim
