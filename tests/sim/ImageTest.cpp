// Images: starting a driver entry point with its loaded-image record and
// fresh driver state, and loading host images from firmware volumes.
#include <cstring>
#include <optional>

#include "SimTestSupport.h"
#include "core/DriverState.h"
#include "sim/DriverState.h"

namespace {

using simtest::BootedMachine;
using simtest::kGuidA;
using simtest::kGuidB;
using simtest::kGuidC;

// A driver-wide variable as driver code declares it.
DRIVER_STATE int gImageCounter = 40;

// What the entry point saw, copied out so that a test can check it after StartImage has returned.
struct EntrySeen {
  EFI_HANDLE image = nullptr;
  EFI_SYSTEM_TABLE* table = nullptr;
  int counterAtEntry = 0;
};
// Lacks the DRIVER_STATE mark that the counter carries. Each run of CountingEntry overwrites all
// three fields, so it describes the latest start only.
EntrySeen gSeen;

EFI_STATUS EFIAPI CountingEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  gSeen.image = ImageHandle;
  gSeen.table = SystemTable;
  // Recorded before the increment: a start from 40 leaves 40 here and 41 in gImageCounter.
  gSeen.counterAtEntry = gImageCounter;
  gImageCounter += 1;
  return EFI_WARN_DELETE_FAILURE;  // any status comes back unchanged
}

class ImageTest : public BootedMachine {};

TEST_F(ImageTest, StartImageGivesTheEntryItsHandleTableAndLoadedImage) {
  EFI_HANDLE handle = nullptr;
  sim::ImageOptions options;
  // This GUID comes back in the file node of the loaded image's FilePath, which is compared at the
  // end of the test.
  options.fileGuid = kGuidC;
  ASSERT_EQ(machine.StartImage(CountingEntry, options, &handle), EFI_WARN_DELETE_FAILURE);
  EXPECT_EQ(gSeen.image, handle);
  EXPECT_EQ(gSeen.table, st);
  auto* loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(machine.FindProtocol(handle, gEfiLoadedImageProtocolGuid));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->Revision, EFI_LOADED_IMAGE_PROTOCOL_REVISION);
  EXPECT_EQ(loaded->SystemTable, st);
  EXPECT_EQ(loaded->ParentHandle, machine.FirmwareImageHandle());
  EXPECT_EQ(loaded->ImageCodeType, EfiBootServicesCode);
  EXPECT_EQ(loaded->ImageDataType, EfiBootServicesData);
  ASSERT_NE(loaded->FilePath, nullptr);
  EXPECT_EQ(loaded->FilePath->Type, MEDIA_DEVICE_PATH);
  EXPECT_EQ(loaded->FilePath->SubType, MEDIA_PIWG_FW_FILE_DP);
  // The generic path pointer is read as a firmware file node, which is meaningful only for the
  // type and subtype checked just before.
  EXPECT_EQ(std::memcmp(&reinterpret_cast<MEDIA_FW_VOL_FILEPATH_DEVICE_PATH*>(loaded->FilePath)->FvFileName, &kGuidC,
                        sizeof(EFI_GUID)),
            0);
  ASSERT_EQ(machine.Images().size(), 1u);
  EXPECT_EQ(machine.Images()[0].status, EFI_WARN_DELETE_FAILURE);
}

TEST_F(ImageTest, EveryStartSeesTheDriversLoadTimeState) {
  // With no driver state registered there would be nothing to restore, and the checks below would
  // say nothing about restoring.
  ASSERT_GT(sim::DriverStateSize(), 0u);
  // A value that differs from the initializer: seeing 40 at entry proves that the state was put
  // back before the entry ran, not merely left alone.
  gImageCounter = 99;
  machine.StartImage(CountingEntry);
  EXPECT_EQ(gSeen.counterAtEntry, 40);
  EXPECT_EQ(gImageCounter, 41);
  Reboot();
  EXPECT_EQ(gImageCounter, 40);  // a new boot starts from the load-time bytes too
  sim::ImageOptions keep;
  // With restoring turned off, the 7 set below reaches the entry unchanged; with it on, the entry
  // would see 40 again.
  keep.restoreDriverState = false;
  gImageCounter = 7;
  machine.StartImage(CountingEntry, keep);
  EXPECT_EQ(gSeen.counterAtEntry, 7);
}

#pragma pack(push, 1)
// Packed because a device path is walked by the length in each node header, so the nodes must lie
// back to back: 20 + 20 + 4 = 44 bytes.
struct FilePath {
  VENDOR_DEVICE_PATH volume;
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH file;
  EFI_DEVICE_PATH_PROTOCOL end;
};
// The path installed on a volume handle: one 20-byte vendor node and the 4-byte end node.
struct VolumePath {
  VENDOR_DEVICE_PATH volume;
  EFI_DEVICE_PATH_PROTOCOL end;
};
#pragma pack(pop)

class LoadImageTest : public BootedMachine {
 protected:
  // The base SetUp has to run first because it provides bs. Then two volume handles are made, with
  // GUID A in the path of volume 0 and GUID B in that of volume 1, so that a file path can name
  // either one.
  void SetUp() override {
    BootedMachine::SetUp();
    for (int i = 0; i < 2; ++i) {
      // Node lengths are stored low byte first: {20, 0} is a 4-byte header plus a 16-byte GUID,
      // and {4, 0} is a bare header.
      paths[i] = VolumePath{{{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {20, 0}}, i == 0 ? kGuidA : kGuidB},
                            {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
      // The handles refer to paths[i] and fv by address, so both are fixture members that outlive
      // SetUp and not locals of it.
      ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&volumes[i], &gEfiDevicePathProtocolGuid, &paths[i],
                                                      &gEfiFirmwareVolume2ProtocolGuid, &fv, nullptr),
                EFI_SUCCESS);
    }
  }
  // Builds the full path of a file by copying the volume's own vendor node, so its start matches
  // the installed path byte for byte. The volume must be 0 or 1, the bounds of paths.
  FilePath PathTo(int volume, const EFI_GUID& file) {
    return FilePath{paths[volume].volume,
                    {{MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, {20, 0}}, file},
                    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
  }
  // No source buffer is passed, so the image can be found only through the path. The firmware's
  // own image serves as the parent, since the parent has to be an image handle.
  EFI_STATUS Load(FilePath& path, EFI_HANDLE* image) {
    return bs->LoadImage(TRUE, machine.FirmwareImageHandle(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(&path),
                         nullptr, 0, image);
  }
  // Shared by both volume handles. It is zeroed, so its function pointers are null and the file
  // contents come from AddFirmwareImage, not from calls through this interface.
  EFI_FIRMWARE_VOLUME2_PROTOCOL fv{};
  VolumePath paths[2];
  EFI_HANDLE volumes[2] = {};
};

TEST_F(LoadImageTest, AFileOfAVolumeLoadsStartsAndSeesItsLoadedImage) {
  EFI_HANDLE seenHandle = nullptr;
  // The entry captures locals by reference, so it may run only while this test body is active. It
  // returns EFI_ABORTED only when the table is the expected one, so the status checked at
  // StartImage proves the table as well.
  machine.AddFirmwareImage(
      kGuidC,
      [&](EFI_HANDLE image, EFI_SYSTEM_TABLE* table) {
        seenHandle = image;
        return table == st ? EFI_ABORTED : EFI_LOAD_ERROR;
      },
      volumes[1]);
  // The same file GUID under the wrong volume: the lookup has to honour the volume part of the
  // path, not just the file name.
  FilePath inOther = PathTo(0, kGuidC);
  EFI_HANDLE image = nullptr;
  EXPECT_EQ(Load(inOther, &image), EFI_NOT_FOUND);  // only volume 1 holds it
  EXPECT_EQ(image, nullptr);

  FilePath path = PathTo(1, kGuidC);
  ASSERT_EQ(Load(path, &image), EFI_SUCCESS);
  auto* loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(machine.FindProtocol(image, gEfiLoadedImageProtocolGuid));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->DeviceHandle, volumes[1]);
  EXPECT_EQ(loaded->ParentHandle, machine.FirmwareImageHandle());
  EXPECT_EQ(loaded->FilePath->SubType, MEDIA_PIWG_FW_FILE_DP);

  // Starts at a nonzero value so that the 0 expected later shows that StartImage wrote it.
  UINTN exitSize = 3;
  EXPECT_EQ(bs->StartImage(image, &exitSize, nullptr), EFI_ABORTED);
  EXPECT_EQ(seenHandle, image);
  EXPECT_EQ(exitSize, 0u);
  EXPECT_EQ(bs->StartImage(image, nullptr, nullptr), EFI_INVALID_PARAMETER);  // started once only
}

// The loaded image's memory types follow the subsystem of the file's image
// (an application by default), as LoadImage in real firmware sets them.
TEST_F(LoadImageTest, LoadedImageMemoryTypesFollowTheSubsystem) {
  struct Case {
    const char* label;
    std::optional<sim::ImageSubsystem> subsystem;  // nothing: the default
    EFI_MEMORY_TYPE code;
    EFI_MEMORY_TYPE data;
  };
  const Case cases[] = {
      {"default", std::nullopt, EfiLoaderCode, EfiLoaderData},
      {"application", sim::ImageSubsystem::Application, EfiLoaderCode, EfiLoaderData},
      {"boot-service driver", sim::ImageSubsystem::BootServiceDriver, EfiBootServicesCode, EfiBootServicesData},
      {"runtime driver", sim::ImageSubsystem::RuntimeDriver, EfiRuntimeServicesCode, EfiRuntimeServicesData},
  };
  EFI_GUID file = kGuidC;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The registrations pile up in one volume across the loop, so a repeated GUID would make it
    // unclear which case's image is loaded. Data1 runs from kGuidC's value + 1 to + 4.
    file.Data1 += 1;  // a file of its own per case
    auto entry = [](EFI_HANDLE, EFI_SYSTEM_TABLE*) { return EFI_SUCCESS; };
    // The default case must leave the argument out altogether; passing Application explicitly
    // would not exercise the default.
    if (c.subsystem) {
      machine.AddFirmwareImage(file, entry, volumes[0], *c.subsystem);
    } else {
      machine.AddFirmwareImage(file, entry, volumes[0]);
    }
    FilePath path = PathTo(0, file);
    EFI_HANDLE image = nullptr;
    ASSERT_EQ(Load(path, &image), EFI_SUCCESS);
    auto* loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(machine.FindProtocol(image, gEfiLoadedImageProtocolGuid));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->ImageCodeType, c.code);
    EXPECT_EQ(loaded->ImageDataType, c.data);
  }
}

TEST_F(LoadImageTest, LoadImageRefusesWhatItCannotLoad) {
  // Registered without a volume, unlike the other tests, which is why the path through volume 0
  // finds it at the end.
  machine.AddFirmwareImage(kGuidC, [](EFI_HANDLE, EFI_SYSTEM_TABLE*) { return EFI_SUCCESS; });
  FilePath path = PathTo(0, kGuidC);
  EFI_HANDLE image = nullptr;
  auto* dp = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(&path);
  EXPECT_EQ(bs->LoadImage(TRUE, volumes[0], dp, nullptr, 0, &image), EFI_INVALID_PARAMETER);  // parent is no image
  EXPECT_EQ(bs->LoadImage(TRUE, machine.FirmwareImageHandle(), dp, nullptr, 0, nullptr), EFI_INVALID_PARAMETER);
  char bytes[4] = {};
  // Loading from a memory buffer is not supported, even with a buffer and a matching size given.
  EXPECT_EQ(bs->LoadImage(FALSE, machine.FirmwareImageHandle(), nullptr, bytes, 4, &image), EFI_UNSUPPORTED);
  // GUID A names a volume here but no registered file, so the volume part resolves and the file
  // part does not.
  FilePath unknown = PathTo(0, kGuidA);
  EXPECT_EQ(Load(unknown, &image), EFI_NOT_FOUND);
  ASSERT_EQ(Load(path, &image), EFI_SUCCESS);  // any volume will do for this file
  EXPECT_EQ(bs->UnloadImage(image), EFI_SUCCESS);
  // Unloading takes the loaded-image protocol away, so a lookup with the old handle value gives
  // null.
  EXPECT_EQ(machine.FindProtocol(image, gEfiLoadedImageProtocolGuid), nullptr);
}

}  // namespace
