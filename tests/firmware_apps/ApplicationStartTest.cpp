// Finding a firmware file by name, loading and starting it: the driver's
// own volume first, the other volumes in the order they are listed, load
// options, the image-handle rule, and no pool left behind on any path.
#include <cstring>
#include <optional>

#include "FirmwareAppsSupport.h"
#include "core/ServiceContext.h"
#include "efi/BaseLib.h"
#include "platform/FirmwareApplication.h"
#include "sim/Text.h"

namespace fwapps {
namespace {

// Boots a simulated machine on firmware volumes described by a config and calls
// StartFirmwareApplication or FindFirmwareFilePath on it. The outcome is read back from the
// simulation: the application's recorded runs, the reads of the volumes, the loaded-image handles
// and the pool. Start has to come before any question to the machine, and the handle count and
// pool mark are taken after it, so that the boot's own state is not counted. Tests that boot once
// per table row end the row with TearDown.
constexpr EFI_GUID kApp = {0x5EC70003, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x05}};

// A file whose PE32 section holds image bytes the machine does not run.
sim::FirmwareFile UnrunnableFile(const EFI_GUID& name) {
  sim::FirmwareFile file;
  file.name = name;
  // The section type lets the search for the file succeed, while four bytes are too short for an
  // image header. LoadImage therefore reads the file and then refuses it, which separates a broken
  // file from a missing one.
  file.sections.push_back(sim::FirmwareSection{EFI_SECTION_PE32, {'M', 'Z', 0, 0}});
  return file;
}

sim::VolumeSpec WithFiles(sim::VolumeSpec spec, std::vector<sim::FirmwareFile> files) {
  spec.files = std::move(files);
  return spec;
}

class ApplicationStartTest : public FirmwareAppsTest {
 protected:
  // Loaded-image handles of the running boot.
  std::size_t LoadedImages() { return machine().HandlesWith(gEfiLoadedImageProtocolGuid).size(); }
  // Every run of the test application, with the index of the volume it
  // was loaded from.
  std::vector<std::size_t> RunsFrom() {
    // A run whose device is no volume's handle adds nothing. A result equal to {1} thus shows that
    // there was one run from volume 1 and none from another volume.
    std::vector<std::size_t> out;
    for (const sim::ApplicationRun& run : app(kApp).Runs()) {
      for (std::size_t i = 0; i < contents().VolumeCount(); ++i)
        if (run.device == volume(i).Handle()) out.push_back(i);
    }
    return out;
  }
};

// --- Where the file is found ------------------------------------------------------

struct WhereCase {
  const char* label;
  std::vector<sim::VolumeSpec> volumes;  // the first is the driver's own
  bool fromOwnVolume;
  EFI_STATUS status;
  std::optional<std::size_t> ranFrom;  // volume index, or no run
  std::vector<std::string> reads;      // per volume, see Reads()
};

// The letters in the expected reads tell who read the volume: L is LoadImage, S is the search, and
// a small letter is a read that did not get the file. For {"ls", "SL", ""} LoadImage and then the
// search miss in volume 0, the search finds the file in volume 1, LoadImage takes it from there,
// and volume 2 is not touched. {"LSL", ""} shows that a copy that is found but refused ends the
// start: the runnable copy in volume 1 is not tried.
TEST_F(ApplicationStartTest, TheFileIsTakenFromTheOwnVolumeFirstThenFromTheFirstListedOther) {
  auto withApp = [](const EFI_GUID& name) { return Volume(name, {App(kApp, "application")}); };
  auto empty = [](const EFI_GUID& name) { return Volume(name, {}); };
  const WhereCase cases[] = {
      {"in the own volume: path 1, no search",
       {withApp(kOwnVolume), withApp(kVolumeB)},
       true,
       EFI_SUCCESS,
       0,
       {"L", ""}},
      {"only in another volume: path 2, the own volume probed once and skipped in the walk",
       {empty(kOwnVolume), withApp(kVolumeB), empty(kVolumeC)},
       true,
       EFI_SUCCESS,
       1,
       {"ls", "SL", ""}},
      {"in two other volumes: the first listed",
       {empty(kOwnVolume), withApp(kVolumeB), withApp(kVolumeC)},
       true,
       EFI_SUCCESS,
       1,
       {"ls", "SL", ""}},
      {"in two other volumes listed the other way round",
       {empty(kOwnVolume), withApp(kVolumeC), withApp(kVolumeB)},
       true,
       EFI_SUCCESS,
       1,
       {"ls", "SL", ""}},
      {"after an empty other volume",
       {empty(kOwnVolume), empty(kVolumeB), withApp(kVolumeC)},
       true,
       EFI_SUCCESS,
       2,
       {"ls", "s", "SL"}},
      {"in no volume", {empty(kOwnVolume), empty(kVolumeB)}, true, EFI_NOT_FOUND, std::nullopt, {"ls", "s"}},
      {"driver loaded from no volume: every volume is searched",
       {withApp(kOwnVolume), empty(kVolumeB)},
       false,
       EFI_SUCCESS,
       0,
       {"SL", ""}},
      {"LoadImage refuses path 2: its status",
       {empty(kOwnVolume), WithFiles(empty(kVolumeB), {UnrunnableFile(kApp)})},
       true,
       EFI_LOAD_ERROR,
       std::nullopt,
       {"ls", "SL"}},
      {"the own volume's copy cannot run: the search finds it again and that status comes back",
       {WithFiles(empty(kOwnVolume), {UnrunnableFile(kApp)}), withApp(kVolumeB)},
       true,
       EFI_LOAD_ERROR,
       std::nullopt,
       {"LSL", ""}},
  };
  for (const WhereCase& c : cases) {
    SCOPED_TRACE(c.label);
    sim::FirmwareContentsConfig config = Volumes(c.volumes);
    // The test application is the same in each volume that holds it.
    Start(config, c.fromOwnVolume);
    const std::size_t images = LoadedImages();
    const std::uint64_t mark = machine().Memory().NextSerial();
    EFI_HANDLE image = nullptr;
    EXPECT_EQ(StartFirmwareApplication(&kApp, nullptr, 0, &image), c.status);
    // The handle is set once the application has run, although the application's image is gone by
    // the time the call returns. It tells that a start took place and is no longer a live handle.
    EXPECT_EQ(image != nullptr, c.ranFrom.has_value());
    if (c.ranFrom) {
      EXPECT_EQ(RunsFrom(), (std::vector<std::size_t>{*c.ranFrom}));
      EXPECT_EQ(app(kApp).Runs()[0].parent, driverImage);
    } else if (contents().Application(kApp) != nullptr) {
      EXPECT_TRUE(RunsFrom().empty());
    }
    for (std::size_t i = 0; i < c.reads.size(); ++i) EXPECT_EQ(Reads(i), c.reads[i]) << "volume " << i;
    EXPECT_EQ(LoadedImages(), images);  // the application went when it returned; nothing else stayed
    EXPECT_EQ(LeaksSince(mark), "");
    // The next row boots a new machine, so this one is taken down here. GoogleTest calls TearDown
    // once more after the test body, so it has to bear being called twice.
    TearDown();
  }
}

TEST_F(ApplicationStartTest, TheApplicationsStatusComesBackUnchanged) {
  sim::FirmwareContentsConfig config = Volumes({Volume(kOwnVolume, {App(kApp, "application")})});
  config.volumes[0].applications[0].exitStatus = EFI_ABORTED;
  Start(config);
  EFI_HANDLE image = nullptr;
  EXPECT_EQ(StartFirmwareApplication(&kApp, nullptr, 0, &image), EFI_ABORTED);
  // The application was started even though it failed, so the handle tells this EFI_ABORTED from a
  // failure to load.
  EXPECT_NE(image, nullptr);
  EXPECT_EQ(app(kApp).Runs().size(), 1u);
}

TEST_F(ApplicationStartTest, AHandleThatIsNotNullOrNoFileIsRefusedWithNothingLoaded) {
  Start(Volumes({Volume(kOwnVolume, {App(kApp, "application")})}));
  const std::uint64_t mark = machine().Memory().NextSerial();
  EFI_HANDLE image = driverImage;
  EXPECT_EQ(StartFirmwareApplication(&kApp, nullptr, 0, &image), EFI_INVALID_PARAMETER);
  EXPECT_EQ(image, driverImage);  // untouched
  image = nullptr;
  EXPECT_EQ(StartFirmwareApplication(nullptr, nullptr, 0, &image), EFI_INVALID_PARAMETER);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(StartFirmwareApplication(&kApp, nullptr, 0, nullptr), EFI_INVALID_PARAMETER);
  // No read at all shows that the arguments are checked before a volume is touched.
  EXPECT_EQ(Reads(0), "");
  EXPECT_TRUE(app(kApp).Runs().empty());
  EXPECT_EQ(LeaksSince(mark), "");
}

// --- Load options ---------------------------------------------------------------------

TEST_F(ApplicationStartTest, OptionsAreCopiedIntoTheLoadedImageAndReleasedAfterTheRun) {
  Start(Volumes({Volume(kOwnVolume, {}), Volume(kVolumeB, {App(kApp, "application")})}));
  UINT8 options[24] = {};
  // Nonzero values at both ends with zeros between them make a copy that is cut short or shifted
  // differ from the original.
  options[0] = 0x17;
  options[23] = 0x5A;
  const std::uint64_t mark = machine().Memory().NextSerial();
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(StartFirmwareApplication(&kApp, options, sizeof(options), &image), EFI_SUCCESS);
  ASSERT_EQ(app(kApp).Runs().size(), 1u);
  const sim::ApplicationRun& run = app(kApp).Runs()[0];
  EXPECT_FALSE(run.loadOptionsNull);
  EXPECT_EQ(run.loadOptionsSize, 24u);
  EXPECT_EQ(run.loadOptions, Bytes(options, options + 24));
  EXPECT_TRUE(run.loadOptionsInPool);  // a copy of the driver's, not the caller's buffer
  EXPECT_EQ(LeaksSince(mark), "");     // the copy is released again
}

TEST_F(ApplicationStartTest, OptionsOfSizeZeroOrANullPointerLeaveTheLoadedImagesOptionsAlone) {
  Start(Volumes({Volume(kOwnVolume, {App(kApp, "application")})}));
  UINT8 options[4] = {1, 2, 3, 4};
  struct Case {
    const char* label;
    const VOID* options;
    UINT32 size;
  };
  // Each row lacks one half of a usable buffer: a valid pointer with size 0, then size 24 with no
  // bytes behind it. Either one alone must prevent the copy.
  const Case cases[] = {{"size 0", options, 0}, {"NULL pointer", nullptr, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    app(kApp).ClearRuns();
    EFI_HANDLE image = nullptr;
    ASSERT_EQ(StartFirmwareApplication(&kApp, c.options, c.size, &image), EFI_SUCCESS);
    ASSERT_EQ(app(kApp).Runs().size(), 1u);
    EXPECT_TRUE(app(kApp).Runs()[0].loadOptionsNull);  // as LoadImage set them
    EXPECT_EQ(app(kApp).Runs()[0].loadOptionsSize, 0u);
  }
}

TEST_F(ApplicationStartTest, AnImageThatStaysLoadedKeepsNoPointerToTheReleasedOptions) {
  constexpr EFI_GUID kDriverFile = {0x5EC70003, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x06}};
  Start(Volumes({Volume(kOwnVolume, {})}));
  Bytes seen;
  // The file joins the volume after Start, on the running machine. Its entry point is the function
  // below, which copies the options while it runs, because the pool copy behind them is released
  // before the start returns.
  volume(0).files.push_back(sim::HostImageFile(
      machine(), kDriverFile,
      [&](EFI_HANDLE image, EFI_SYSTEM_TABLE* table) {
        VOID* interface = nullptr;
        table->BootServices->HandleProtocol(image, &gEfiLoadedImageProtocolGuid, &interface);
        auto* loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(interface);
        const auto* bytes = static_cast<const std::uint8_t*>(loaded->LoadOptions);
        seen.assign(bytes, bytes + loaded->LoadOptionsSize);
        return EFI_SUCCESS;  // a driver that stays resident
      },
      sim::ImageSubsystem::BootServiceDriver));
  const UINT8 options[3] = {7, 8, 9};
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(StartFirmwareApplication(&kDriverFile, options, sizeof(options), &image), EFI_SUCCESS);
  EXPECT_EQ(seen, Bytes(options, options + 3));
  // A boot service driver that returns EFI_SUCCESS stays loaded, unlike an application, so its
  // protocol can still be looked up. A pointer left in it would lead to freed pool.
  auto* loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(machine().FindProtocol(image, gEfiLoadedImageProtocolGuid));
  ASSERT_NE(loaded, nullptr);  // still loaded
  EXPECT_EQ(loaded->LoadOptions, nullptr);
  EXPECT_EQ(loaded->LoadOptionsSize, 0u);
}

// --- Failing allocations ----------------------------------------------------------------

// Every allocation of a start fails in turn: nothing leaks, and the result
// is either the application's run with its options or a failure with no
// run and no image left behind. One of the failures is the options copy,
// after the image was loaded: that image is unloaded again, unstarted.
TEST_F(ApplicationStartTest, UnderAFailingAllocationNothingIsLeftBehind) {
  struct Case {
    const char* label;
    sim::FirmwareContentsConfig config;
  };
  const Case cases[] = {
      {"own volume", Volumes({Volume(kOwnVolume, {App(kApp, "application")})})},
      {"another volume", Volumes({Volume(kOwnVolume, {}), Volume(kVolumeB, {App(kApp, "application")})})},
  };
  const UINT8 options[24] = {0x17};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Start(c.config);
    // The allocations of a start that succeeds.
    std::uint64_t before = machine().Memory().AttemptCount();
    EFI_HANDLE image = nullptr;
    ASSERT_EQ(StartFirmwareApplication(&kApp, options, sizeof(options), &image), EFI_SUCCESS);
    // The start without a fault measures how many allocations are attempted. The loop then fails
    // number 1 up to this number, one per start.
    const std::uint64_t attempts = machine().Memory().AttemptCount() - before;
    ASSERT_GT(attempts, 1u);
    bool unloadedAfterLoad = false;
    for (std::uint64_t k = 1; k <= attempts; ++k) {
      SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(attempts) + " fails");
      app(kApp).ClearRuns();
      // Without this the L of an earlier start would still be among the reads, and the check for
      // an image loaded but not started would go by it.
      ClearReads();
      const std::size_t images = LoadedImages();
      const std::uint64_t mark = machine().Memory().NextSerial();
      machine().Memory().FailAllocation(k);
      image = nullptr;
      const EFI_STATUS status = StartFirmwareApplication(&kApp, options, sizeof(options), &image);
      // Lifted before the checks, since a start that ended early may not have reached allocation
      // k, and the fault would then hit a later one.
      machine().Memory().ClearFaults();
      EXPECT_EQ(LeaksSince(mark), "");
      EXPECT_EQ(LoadedImages(), images);
      // Success is possible despite the fault, since a failed load from the own volume is followed
      // by the search, as the "LSL" row above shows. The run must then have its full options.
      if (status == EFI_SUCCESS) {
        ASSERT_EQ(app(kApp).Runs().size(), 1u);
        EXPECT_EQ(app(kApp).Runs()[0].loadOptions, Bytes(options, options + 24));
        EXPECT_NE(image, nullptr);
      } else {
        EXPECT_TRUE(app(kApp).Runs().empty());
        EXPECT_EQ(image, nullptr);
        // The last volume holds the application in both rows: index 0 where there is one volume,
        // index 1 where there are two.
        const std::size_t from = contents().VolumeCount() - 1;
        // LoadImage read the file successfully, yet nothing ran.
        if (Reads(from).find('L') != std::string::npos) {
          EXPECT_EQ(status, EFI_OUT_OF_RESOURCES);
          unloadedAfterLoad = true;
        }
      }
    }
    // Guards the loop itself: if no fault ever struck between the load and the start, the unload
    // would go untested and the checks above would still pass.
    EXPECT_TRUE(unloadedAfterLoad);
    TearDown();
  }
}

// --- FindFirmwareFilePath ---------------------------------------------------------------------

TEST_F(ApplicationStartTest, FindFirmwareFilePathGivesTheVolumesPathWithTheFileNode) {
  Start(Volumes({Volume(kOwnVolume, {}), Volume(kVolumeB, {App(kApp, "application")})}));
  const std::uint64_t mark = machine().Memory().NextSerial();
  EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
  ASSERT_EQ(FindFirmwareFilePath(&kApp, &path), EFI_SUCCESS);
  ASSERT_NE(path, nullptr);
  EXPECT_TRUE(machine().Memory().IsLive(path));
  const Bytes expected = volume(1).FilePath(kApp);
  EXPECT_EQ(Bytes(reinterpret_cast<std::uint8_t*>(path), reinterpret_cast<std::uint8_t*>(path) + expected.size()),
            expected);
  EXPECT_EQ(machine().Memory().Find(path)->size, expected.size());
  // The path is the caller's to free. It goes before the leak check, so that whatever is left
  // comes from the function itself.
  gSetup.BootServices->FreePool(path);
  EXPECT_EQ(LeaksSince(mark), "");  // section data and handle buffer released
  // Looking up a path involves no LoadImage, so the reads lack the l and L that a start leaves.
  EXPECT_EQ(Reads(0), "s");
  EXPECT_EQ(Reads(1), "S");

  EXPECT_EQ(FindFirmwareFilePath(nullptr, &path), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FindFirmwareFilePath(&kApp, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ApplicationStartTest, FindFirmwareFilePathFailures) {
  // An arbitrary address that is compared but not dereferenced. It tells an output left untouched
  // from one set to null.
  auto* sentinel = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(0x1234);
  struct Case {
    const char* label;
    std::vector<sim::VolumeSpec> volumes;
    bool fromOwnVolume;
    EFI_STATUS status;
    bool pathCleared;  // *FilePath NULL, else untouched
  };
  sim::VolumeSpec noPath = Volume(kVolumeB, {App(kApp, "application")});
  // The file is in this volume, so the search succeeds and the failure comes from the missing
  // path. This is the one row where the output is cleared.
  noPath.devicePath = false;
  const Case cases[] = {
      {"no volume holds it", {Volume(kOwnVolume, {}), Volume(kVolumeB, {})}, true, EFI_NOT_FOUND, false},
      {"no volume at all", {}, false, EFI_NOT_FOUND, false},
      {"the volume has no device path", {Volume(kOwnVolume, {}), noPath}, true, EFI_UNSUPPORTED, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Start(Volumes(c.volumes), c.fromOwnVolume);
    const std::uint64_t mark = machine().Memory().NextSerial();
    EFI_DEVICE_PATH_PROTOCOL* path = sentinel;
    EXPECT_EQ(FindFirmwareFilePath(&kApp, &path), c.status);
    EXPECT_EQ(path, c.pathCleared ? nullptr : sentinel);
    EXPECT_EQ(LeaksSince(mark), "");
    TearDown();
  }
}

}  // namespace
}  // namespace fwapps
