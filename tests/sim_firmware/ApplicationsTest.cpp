// Recording applications and the firmware contents of a machine: what an
// application records of its start, the standard contents and their
// installation at every boot.
#include <cstring>

#include "SimTestSupport.h"
#include "sim/Applications.h"
#include "sim/Platform.h"
#include "sim/Text.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Unlike a fixture that boots in SetUp, this one leaves the machine unbooted until Use is called,
// so each test can choose its contents first. Until then bs and contents are null and Load must
// not be called.
class ApplicationsTest : public ::testing::Test {
 protected:
  // The contents are attached before the boot because they are installed as part of it. The boot
  // services pointer is fetched afterwards, from the machine that is now running.
  void Use(sim::FirmwareContentsConfig config) {
    contents = sim::InstallFirmwareContents(machine, std::move(config));
    machine.Boot();
    bs = machine.BootServices();
  }
  // Errors the machine recorded fail the test even when its own checks passed. They are joined
  // into one message so that a single failure shows them all.
  void TearDown() override {
    std::string errors;
    for (const auto& e : machine.Errors().Entries()) errors += e + "\n";
    EXPECT_TRUE(machine.Errors().Empty()) << errors;
  }
  // Passes no source buffer, so LoadImage has to find the file through the device path of the
  // volume. Clearing the handle first keeps an old value from looking like a result.
  EFI_STATUS Load(sim::FirmwareVolume& volume, const EFI_GUID& file, EFI_HANDLE* image) {
    Bytes path = volume.FilePath(file);
    *image = nullptr;
    return bs->LoadImage(TRUE, machine.FirmwareImageHandle(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()),
                         nullptr, 0, image);
  }

  // Declared before contents and so destroyed after it, which keeps the machine alive while the
  // fixture lets go of the firmware contents.
  sim::Machine machine;
  std::shared_ptr<sim::FirmwareContents> contents;
  EFI_BOOT_SERVICES* bs = nullptr;
};

TEST_F(ApplicationsTest, StandardContentsPutTheDiagnosticsBesideTheDriverAndTheUpdateInASecondVolume) {
  Use(sim::FirmwareContentsConfig::Standard());
  ASSERT_EQ(contents->VolumeCount(), 2u);
  const std::vector<EFI_HANDLE> listed = machine.HandlesWith(gEfiFirmwareVolume2ProtocolGuid);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], contents->Volume(0).Handle());  // listed in installation order
  EXPECT_EQ(listed[1], contents->Volume(1).Handle());
  // Compares addresses, so the driver's volume must be the very object at index 0 and not an equal
  // copy.
  EXPECT_EQ(contents->DriverVolume(), &contents->Volume(0));
  EXPECT_NE(contents->Volume(0).FindFile(sim::kSetupDriverFile), nullptr);
  EXPECT_NE(contents->Volume(0).FindFile(sim::kDiagnosticsApplicationFile), nullptr);
  EXPECT_EQ(contents->Volume(0).FindFile(sim::kBiosUpdateApplicationFile), nullptr);
  EXPECT_NE(contents->Volume(1).FindFile(sim::kBiosUpdateApplicationFile), nullptr);
  ASSERT_NE(contents->Application(sim::kDiagnosticsApplicationFile), nullptr);
  EXPECT_EQ(contents->Application(sim::kDiagnosticsApplicationFile)->name, "System Diagnostics");
  ASSERT_NE(contents->Graphics(), nullptr);
  // The protocol is looked up on the console handle, which shows where graphics output is
  // installed and not merely that it exists.
  EXPECT_EQ(machine.FindProtocol(machine.ConsoleHandle(), gEfiGraphicsOutputProtocolGuid),
            contents->Graphics()->Protocol());

  const sim::ImageOptions options = contents->DriverImageOptions();
  EXPECT_EQ(options.deviceHandle, contents->Volume(0).Handle());
  ASSERT_TRUE(options.fileGuid);
  EXPECT_TRUE(sim::SameGuid(*options.fileGuid, sim::kSetupDriverFile));

  // Every boot installs them again, on new handles.
  const EFI_HANDLE before = contents->Volume(0).Handle();
  // Use is not called again: a plain boot must bring back both volumes and the graphics output.
  // The count of 2 at the end shows that no handles are left from the boot before.
  machine.Boot();
  EXPECT_TRUE(contents->Volume(0).Installed());
  EXPECT_TRUE(contents->Volume(1).Installed());
  EXPECT_TRUE(contents->Graphics()->Installed());
  EXPECT_NE(contents->Volume(0).Handle(), before);
  EXPECT_EQ(machine.HandlesWith(gEfiFirmwareVolume2ProtocolGuid).size(), 2u);
}

TEST_F(ApplicationsTest, AnApplicationRecordsWhatItFoundAndMayChangeTheScreen) {
  sim::FirmwareContentsConfig config = sim::FirmwareContentsConfig::Standard();
  // The position in this list is the mode number: 0 is 800x600, 1 is 1920x1200 and 2 is 1024x768.
  config.graphicsModes = {{800, 600}, {1920, 1200}, {1024, 768}};
  config.volumes[1].applications[0].exitStatus = EFI_ABORTED;
  config.volumes[1].applications[0].setGraphicsMode = 0;
  Use(config);
  sim::GraphicsOutput& graphics = *contents->Graphics();
  // Mode 1 is active before the start and the application switches to mode 0. The run must
  // therefore record 1 and 1920x1200, taken before the switch, while the graphics output ends at
  // 0.
  ASSERT_EQ(graphics.SetMode(1), EFI_SUCCESS);
  // This single clear is the one the run has to report in consoleClears.
  machine.TextConsole().Output()->ClearScreen(machine.TextConsole().Output());

  EFI_HANDLE image = nullptr;
  ASSERT_EQ(Load(contents->Volume(1), sim::kBiosUpdateApplicationFile, &image), EFI_SUCCESS);
  auto* loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(machine.FindProtocol(image, gEfiLoadedImageProtocolGuid));
  ASSERT_NE(loaded, nullptr);
  VOID* options = nullptr;
  // The options come from the pool because the run also records whether its load options point
  // into a pool block.
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 4, &options), EFI_SUCCESS);
  std::memcpy(options, "\x17\x01\x02\x03", 4);
  loaded->LoadOptions = options;
  // The recorded copy must stop at the declared size: of the four bytes 17 01 02 03 only the first
  // three may appear.
  loaded->LoadOptionsSize = 3;  // fewer bytes than the block holds

  // StartImage hands back the exit status configured above, so an aborted application reaches the
  // caller as EFI_ABORTED.
  EXPECT_EQ(bs->StartImage(image, nullptr, nullptr), EFI_ABORTED);
  const sim::SimulatedApplication& app = *contents->Application(sim::kBiosUpdateApplicationFile);
  ASSERT_EQ(app.Runs().size(), 1u);
  const sim::ApplicationRun& run = app.Runs()[0];
  EXPECT_EQ(run.image, image);
  EXPECT_EQ(run.boot, machine.BootCount());
  EXPECT_EQ(run.parent, machine.FirmwareImageHandle());
  EXPECT_EQ(run.device, contents->Volume(1).Handle());
  // The loaded image's file path: the file node and the end node.
  const Bytes full = contents->Volume(1).FilePath(sim::kBiosUpdateApplicationFile);
  // The full path begins with the volume's node, a 4-byte header and a 16-byte GUID. Skipping
  // these 20 bytes leaves what the loaded image protocol holds, since the volume is already named
  // by its device handle.
  EXPECT_EQ(run.filePath, Bytes(full.begin() + 20, full.end()));
  EXPECT_FALSE(run.loadOptionsNull);
  EXPECT_EQ(run.loadOptionsSize, 3u);
  EXPECT_EQ(run.loadOptions, (Bytes{0x17, 0x01, 0x02}));
  EXPECT_TRUE(run.loadOptionsInPool);
  ASSERT_TRUE(run.graphicsMode);
  EXPECT_EQ(*run.graphicsMode, 1u);
  EXPECT_EQ(run.resolution, "1920x1200");
  EXPECT_EQ(run.consoleClears, 1u);
  // It switched the screen to mode 0 while it ran.
  EXPECT_EQ(graphics.CurrentMode(), 0u);
  // The block was allocated by this test, and it stays live until the run has been checked.
  bs->FreePool(options);
}

TEST_F(ApplicationsTest, WithoutGraphicsOutputOrOptionsTheRunSaysSo) {
  sim::FirmwareContentsConfig config = sim::FirmwareContentsConfig::Standard();
  config.graphicsOutput = false;
  Use(config);
  EXPECT_EQ(contents->Graphics(), nullptr);
  EXPECT_EQ(machine.FindProtocol(machine.ConsoleHandle(), gEfiGraphicsOutputProtocolGuid), nullptr);
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(Load(contents->Volume(0), sim::kDiagnosticsApplicationFile, &image), EFI_SUCCESS);
  EXPECT_EQ(bs->StartImage(image, nullptr, nullptr), EFI_SUCCESS);
  const auto& runs = contents->Application(sim::kDiagnosticsApplicationFile)->Runs();
  ASSERT_EQ(runs.size(), 1u);
  // Nothing set LoadOptions after the load, so the run must report a null pointer and size 0, not
  // an empty block.
  EXPECT_TRUE(runs[0].loadOptionsNull);
  EXPECT_EQ(runs[0].loadOptionsSize, 0u);
  // The missing mode is an empty optional, which keeps it apart from mode 0, a valid mode number.
  EXPECT_FALSE(runs[0].graphicsMode);
  EXPECT_TRUE(runs[0].resolution.empty());
}

TEST_F(ApplicationsTest, ContentsWithoutApplicationsKeepTheDriversVolumeOnly) {
  Use(sim::FirmwareContentsConfig::WithoutApplications());
  EXPECT_EQ(contents->Application(sim::kDiagnosticsApplicationFile), nullptr);
  EFI_HANDLE image = nullptr;
  // The two failures differ on purpose: here the file is absent, while the driver's file below is
  // found but cannot be run.
  EXPECT_EQ(Load(contents->Volume(0), sim::kDiagnosticsApplicationFile, &image), EFI_NOT_FOUND);
  // The driver's own file is in its volume, as image bytes the host does not run.
  EXPECT_EQ(Load(contents->Volume(0), sim::kSetupDriverFile, &image), EFI_LOAD_ERROR);
}

TEST(PlatformFirmwareTest, ThePlatformInstallsTheContentsItsOptionsName) {
  sim::PlatformOptions options;
  options.firmwareContents = sim::FirmwareContentsConfig::Standard();
  sim::Platform platform(options);
  ASSERT_NE(platform.Firmware(), nullptr);
  platform.Boot();
  EXPECT_TRUE(platform.Firmware()->Volume(1).Installed());
  EXPECT_TRUE(platform.Firmware()->Graphics()->Installed());

  // Default options name no firmware contents, so Firmware() is null and a boot leaves no volume
  // handle behind.
  sim::Platform plain;
  EXPECT_EQ(plain.Firmware(), nullptr);
  plain.Boot();
  EXPECT_TRUE(plain.machine().HandlesWith(gEfiFirmwareVolume2ProtocolGuid).empty());
}

}  // namespace
