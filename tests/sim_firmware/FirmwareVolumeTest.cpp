// Firmware volumes: the volume protocol's reads, the device path of a
// volume, and LoadImage/StartImage of files read through a volume.
#include <cstring>
#include <vector>

#include "SimTestSupport.h"
#include "sim/FirmwareVolume.h"
#include "sim/Text.h"

namespace {

using simtest::BootedMachine;
using simtest::kGuidA;
using simtest::kGuidB;
using simtest::kGuidC;
using Bytes = std::vector<std::uint8_t>;

// Also used further down as the name of a file that does not exist, since it names the volume and
// no file in it.
constexpr EFI_GUID kVolumeName = {0x0A0B0C0D, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}};

// Leaves the file type at its default, which ReadFile later reports as an application. A test that
// needs another type sets it after adding the file.
sim::FirmwareFile FileWith(const EFI_GUID& name, std::vector<sim::FirmwareSection> sections) {
  sim::FirmwareFile file;
  file.name = name;
  file.sections = std::move(sections);
  return file;
}

// Installs the volume on a machine that has already booted, so nothing reinstalls it: after a
// Reboot the volume is gone and fv must not be used.
class FirmwareVolumeTest : public BootedMachine {
 protected:
  void SetUp() override {
    BootedMachine::SetUp();
    // The PE32 section sits between two raw ones, so the position of a section and its instance
    // within a type differ. {4, 5} is the third section but the second raw one.
    volume.files.push_back(FileWith(
        kGuidA, {{EFI_SECTION_RAW, {1, 2, 3}}, {EFI_SECTION_PE32, {'M', 'Z', 9, 9, 9}}, {EFI_SECTION_RAW, {4, 5}}}));
    ASSERT_EQ(volume.Install(machine), EFI_SUCCESS);
    fv = volume.Protocol();
  }
  void TearDown() override {
    std::string errors;
    for (const auto& e : machine.Errors().Entries()) errors += e + "\n";
    EXPECT_TRUE(machine.Errors().Empty()) << errors;
  }
  // ReadSection into a pool block the volume allocates; the bytes, or the
  // failure status.
  EFI_STATUS ReadAllocated(const EFI_GUID& file, EFI_SECTION_TYPE type, UINTN instance, Bytes* out) {
    // A null buffer pointer asks the volume to allocate the block. The caller then owns it, so the
    // helper copies the bytes and frees it before returning.
    VOID* buffer = nullptr;
    UINTN size = 0;
    // Starts at a non-zero value so that the check for 0 proves the call wrote it.
    UINT32 auth = 7;
    const EFI_STATUS status = fv->ReadSection(fv, &file, type, instance, &buffer, &size, &auth);
    if (status == EFI_SUCCESS) {
      EXPECT_TRUE(machine.Memory().IsLive(buffer));
      EXPECT_EQ(auth, 0u);
      const auto* bytes = static_cast<const std::uint8_t*>(buffer);
      out->assign(bytes, bytes + size);
      EXPECT_EQ(bs->FreePool(buffer), EFI_SUCCESS);
    } else {
      // A failed read must leave the pointer null, otherwise a caller could free or read a block
      // it never received.
      EXPECT_EQ(buffer, nullptr);
    }
    return status;
  }

  sim::FirmwareVolume volume{kVolumeName};
  EFI_FIRMWARE_VOLUME2_PROTOCOL* fv = nullptr;
};

TEST_F(FirmwareVolumeTest, AVolumeHandleCarriesTheProtocolAndAVolumeDevicePath) {
  EXPECT_EQ(machine.FindProtocol(volume.Handle(), gEfiFirmwareVolume2ProtocolGuid), fv);
  auto path = machine.DevicePathOf(volume.Handle());
  ASSERT_TRUE(path);
  // The volume node takes 20 bytes, a 4-byte header and the 16-byte GUID, and the end node another
  // 4.
  ASSERT_EQ(path->size(), 24u);
  EXPECT_EQ((*path)[0], MEDIA_DEVICE_PATH);
  EXPECT_EQ((*path)[1], MEDIA_PIWG_FW_VOL_DP);
  EXPECT_EQ((*path)[2], 20);
  EXPECT_EQ(std::memcmp(path->data() + 4, &kVolumeName, sizeof(EFI_GUID)), 0);
  EXPECT_EQ((*path)[20], END_DEVICE_PATH_TYPE);
  EXPECT_EQ((*path)[21], END_ENTIRE_DEVICE_PATH_SUBTYPE);
  EXPECT_EQ(*path, volume.DevicePath());
  // A second Install on the same boot is refused, so one volume object never has two handles at
  // once.
  EXPECT_EQ(volume.Install(machine), EFI_ALREADY_STARTED);
  EFI_FV_ATTRIBUTES attributes = 0;
  ASSERT_EQ(fv->GetVolumeAttributes(fv, &attributes), EFI_SUCCESS);
  EXPECT_NE(attributes & EFI_FV2_READ_STATUS, 0u);

  // A new boot has no volume until it is installed again.
  Reboot();
  EXPECT_FALSE(volume.Installed());
  EXPECT_TRUE(machine.HandlesWith(gEfiFirmwareVolume2ProtocolGuid).empty());
  sim::FirmwareVolume bare(kGuidB);
  // Has to be set before Install, which decides then whether the handle gets a device path.
  bare.devicePath = false;
  ASSERT_EQ(bare.Install(machine), EFI_SUCCESS);
  EXPECT_FALSE(machine.DevicePathOf(bare.Handle()));
}

TEST_F(FirmwareVolumeTest, ReadSectionFindsTheInstanceOfATypeAndAllocatesWhatItHandsOut) {
  struct Case {
    const char* label;
    EFI_GUID file;
    EFI_SECTION_TYPE type;
    UINTN instance;
    EFI_STATUS status;
    Bytes data;
  };
  // Instances count from 0 among the sections that match the type. Raw instance 1 and any-type
  // instance 2 therefore both reach {4, 5}, and PE32 instance 1 does not exist.
  const Case cases[] = {
      {"pe32", kGuidA, EFI_SECTION_PE32, 0, EFI_SUCCESS, {'M', 'Z', 9, 9, 9}},
      {"second raw", kGuidA, EFI_SECTION_RAW, 1, EFI_SUCCESS, {4, 5}},
      {"any type, third", kGuidA, 0x00, 2, EFI_SUCCESS, {4, 5}},
      {"no second pe32", kGuidA, EFI_SECTION_PE32, 1, EFI_NOT_FOUND, {}},
      {"no such type", kGuidA, EFI_SECTION_USER_INTERFACE, 0, EFI_NOT_FOUND, {}},
      {"no such file", kGuidB, EFI_SECTION_PE32, 0, EFI_NOT_FOUND, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The number of live blocks must be the same after the read, so successes return what they
    // allocated and failures leave nothing behind.
    const std::size_t live = machine.Memory().LiveCount();
    Bytes data;
    EXPECT_EQ(ReadAllocated(c.file, c.type, c.instance, &data), c.status);
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(machine.Memory().LiveCount(), live);
  }
  // Failed reads are logged too, in call order, so the index of a call matches the row of the
  // table.
  ASSERT_EQ(volume.ReadSectionCalls().size(), std::size(cases));
  EXPECT_TRUE(volume.ReadSectionCalls()[0].allocated);
  EXPECT_EQ(volume.ReadSectionCalls()[3].status, EFI_NOT_FOUND);
  EXPECT_EQ(volume.ReadSectionCalls()[1].instance, 1u);
}

TEST_F(FirmwareVolumeTest, ReadSectionIntoTheCallersBufferCutsAndWarns) {
  std::uint8_t small[3] = {};
  VOID* buffer = small;
  // The section has 5 bytes and the buffer 3. The volume copies the first 3, sets size to the full
  // 5 and returns a warning, not an error.
  UINTN size = sizeof(small);
  UINT32 auth = 0;
  const std::size_t live = machine.Memory().LiveCount();
  EXPECT_EQ(fv->ReadSection(fv, &kGuidA, EFI_SECTION_PE32, 0, &buffer, &size, &auth), EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(buffer, small);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(Bytes(small, small + 3), (Bytes{'M', 'Z', 9}));
  std::uint8_t room[8] = {};
  buffer = room;
  // size holds 5 from the cut read and must state the new capacity again.
  size = sizeof(room);
  EXPECT_EQ(fv->ReadSection(fv, &kGuidA, EFI_SECTION_PE32, 0, &buffer, &size, &auth), EFI_SUCCESS);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(machine.Memory().LiveCount(), live);
  // The log tells reads into a caller's buffer apart from those where the volume allocated.
  EXPECT_FALSE(volume.ReadSectionCalls().back().allocated);
  // Here the pointer to the buffer pointer is itself null, which is invalid. A null buffer behind
  // it would ask for an allocation instead.
  EXPECT_EQ(fv->ReadSection(fv, &kGuidA, EFI_SECTION_PE32, 0, nullptr, &size, &auth), EFI_INVALID_PARAMETER);
}

TEST_F(FirmwareVolumeTest, AFailingVolumeOrPoolReadsNothing) {
  // Makes the next pool allocation fail. ReadAllocated depends on the volume allocating, so the
  // read fails although the section exists.
  machine.Memory().FailAllocation(1);
  Bytes data;
  EXPECT_EQ(ReadAllocated(kGuidA, EFI_SECTION_PE32, 0, &data), EFI_OUT_OF_RESOURCES);
  // Overrides the answer of the volume for the reads that follow, and the log must show this
  // status as well.
  volume.readSectionAnswer = EFI_ACCESS_DENIED;
  EXPECT_EQ(ReadAllocated(kGuidA, EFI_SECTION_PE32, 0, &data), EFI_ACCESS_DENIED);
  EXPECT_EQ(volume.ReadSectionCalls().back().status, EFI_ACCESS_DENIED);
  EXPECT_TRUE(data.empty());
}

TEST_F(FirmwareVolumeTest, ReadFileAndGetNextFileWalkTheFiles) {
  volume.files.push_back(FileWith(kGuidB, {{EFI_SECTION_RAW, {7}}}));
  volume.files.back().type = EFI_FV_FILETYPE_RAW;
  EFI_FV_FILETYPE type = 0;
  EFI_FV_FILE_ATTRIBUTES attributes = 1;
  UINT32 auth = 1;
  UINTN size = 0;
  // With a null buffer argument ReadFile copies nothing and reports only the size, type and
  // attributes.
  ASSERT_EQ(fv->ReadFile(fv, &kGuidA, nullptr, &size, &type, &attributes, &auth), EFI_SUCCESS);
  EXPECT_EQ(type, EFI_FV_FILETYPE_APPLICATION);
  // That is 8 + 12 + 8 = 28 bytes: the data of 3, 5 and 2 bytes gets a 4-byte header each and
  // padding up to a multiple of 4.
  EXPECT_EQ(size, (4 + 3 + 1) + (4 + 5 + 3) + (4 + 2 + 2));  // each section with its header, 4-aligned
  VOID* data = nullptr;
  ASSERT_EQ(fv->ReadFile(fv, &kGuidB, &data, &size, &type, &attributes, &auth), EFI_SUCCESS);
  // The first three bytes are the section length, low byte first: 4 of header and 1 of data make
  // 5. The padding of three zeros is part of the file but not of that length.
  EXPECT_EQ(Bytes(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size),
            (Bytes{5, 0, 0, EFI_SECTION_RAW, 7, 0, 0, 0}));
  bs->FreePool(data);
  EXPECT_EQ(fv->ReadFile(fv, &kGuidC, nullptr, &size, &type, &attributes, &auth), EFI_NOT_FOUND);

  // The key holds the position of the walk. It starts at 0 and has to be kept unchanged between
  // calls.
  UINT64 key = 0;
  std::vector<EFI_GUID> names;
  for (;;) {
    // Type 0 accepts every file. The call writes the type it found into the same variable, so the
    // filter is set anew on each pass.
    EFI_FV_FILETYPE filter = 0;
    EFI_GUID name{};
    if (fv->GetNextFile(fv, &key, &filter, &name, &attributes, &size) != EFI_SUCCESS) break;
    names.push_back(name);
  }
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(sim::SameGuid(names[0], kGuidA));
  EXPECT_TRUE(sim::SameGuid(names[1], kGuidB));
  // Restarts the walk. With the raw filter the first hit must be the second file, because the
  // first one is an application.
  key = 0;
  EFI_FV_FILETYPE rawOnly = EFI_FV_FILETYPE_RAW;
  EFI_GUID name{};
  ASSERT_EQ(fv->GetNextFile(fv, &key, &rawOnly, &name, &attributes, &size), EFI_SUCCESS);
  EXPECT_TRUE(sim::SameGuid(name, kGuidB));
}

// --- Loading images from a volume ------------------------------------------------

class VolumeImageTest : public FirmwareVolumeTest {
 protected:
  EFI_STATUS Load(const sim::FirmwareVolume& from, const EFI_GUID& file, EFI_HANDLE* image) {
    Bytes path = from.FilePath(file);
    *image = nullptr;
    return bs->LoadImage(TRUE, machine.FirmwareImageHandle(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()),
                         nullptr, 0, image);
  }
  // Gives null when the handle no longer carries the protocol, which the tests use as the sign
  // that an image was unloaded.
  EFI_LOADED_IMAGE_PROTOCOL* LoadedImage(EFI_HANDLE image) {
    return static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(machine.FindProtocol(image, gEfiLoadedImageProtocolGuid));
  }
};

TEST_F(VolumeImageTest, AHostImageFileLoadsFromItsVolumeAndAnApplicationGoesWhenItReturns) {
  int runs = 0;
  EFI_HANDLE seen = nullptr;
  // The unusual warning status comes back only if the image receives the same system table as the
  // fixture. Seeing it from StartImage proves both the table and the pass-through of the status.
  volume.files.push_back(sim::HostImageFile(machine, kGuidB, [&](EFI_HANDLE image, EFI_SYSTEM_TABLE* table) {
    ++runs;
    seen = image;
    return table == st ? EFI_WARN_UNKNOWN_GLYPH : EFI_LOAD_ERROR;
  }));
  // Clears the log so that the single read expected below is the one made by LoadImage.
  volume.ClearCalls();
  const std::size_t live = machine.Memory().LiveCount();
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(Load(volume, kGuidB, &image), EFI_SUCCESS);
  EXPECT_EQ(machine.Memory().LiveCount(), live);  // LoadImage reads into its own buffer
  ASSERT_EQ(volume.ReadSectionCalls().size(), 1u);
  EXPECT_FALSE(volume.ReadSectionCalls()[0].allocated);
  EXPECT_EQ(volume.ReadSectionCalls()[0].sectionType, EFI_SECTION_PE32);
  EFI_LOADED_IMAGE_PROTOCOL* loaded = LoadedImage(image);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->DeviceHandle, volume.Handle());
  EXPECT_EQ(loaded->ImageCodeType, EfiLoaderCode);
  EXPECT_EQ(loaded->LoadOptions, nullptr);
  EXPECT_EQ(loaded->LoadOptionsSize, 0u);
  ASSERT_NE(loaded->FilePath, nullptr);
  EXPECT_EQ(loaded->FilePath->SubType, MEDIA_PIWG_FW_FILE_DP);
  // Loading alone must not call the entry point; only StartImage does.
  EXPECT_EQ(runs, 0);

  EXPECT_EQ(bs->StartImage(image, nullptr, nullptr), EFI_WARN_UNKNOWN_GLYPH);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(seen, image);
  // A returned application is unloaded, as real firmware does.
  EXPECT_EQ(LoadedImage(image), nullptr);
  EXPECT_TRUE(machine.Images().empty());
  // The handle is stale once the application has been unloaded, so a second start is refused and
  // not run again.
  EXPECT_EQ(bs->StartImage(image, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(VolumeImageTest, ADriverStaysLoadedUnlessItFails) {
  // The driver subsystem makes the difference to the application above: a driver that returns
  // success stays loaded, and one that returns an error is removed.
  volume.files.push_back(sim::HostImageFile(
      machine, kGuidB, [](EFI_HANDLE, EFI_SYSTEM_TABLE*) { return EFI_SUCCESS; },
      sim::ImageSubsystem::BootServiceDriver));
  volume.files.push_back(sim::HostImageFile(
      machine, kGuidC, [](EFI_HANDLE, EFI_SYSTEM_TABLE*) { return EFI_DEVICE_ERROR; },
      sim::ImageSubsystem::BootServiceDriver));
  EFI_HANDLE resident = nullptr;
  EFI_HANDLE failing = nullptr;
  ASSERT_EQ(Load(volume, kGuidB, &resident), EFI_SUCCESS);
  // Both images are loaded before either starts, so the failing one must be removed without
  // touching the resident one.
  ASSERT_EQ(Load(volume, kGuidC, &failing), EFI_SUCCESS);
  EXPECT_EQ(bs->StartImage(resident, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(bs->StartImage(failing, nullptr, nullptr), EFI_DEVICE_ERROR);
  EXPECT_NE(LoadedImage(resident), nullptr);
  EXPECT_EQ(LoadedImage(failing), nullptr);
  ASSERT_EQ(machine.Images().size(), 1u);
  EXPECT_EQ(machine.Images()[0].handle, resident);
}

TEST_F(VolumeImageTest, LoadImageRefusesFilesItCannotRun) {
  // A second machine gives a proper host image that is registered elsewhere. Its bytes must not be
  // runnable on the fixture's machine.
  sim::Machine other;
  volume.files.push_back(sim::HostImageFile(other, kGuidC, [](EFI_HANDLE, EFI_SYSTEM_TABLE*) { return EFI_SUCCESS; }));
  volume.files.push_back(FileWith(kGuidB, {{EFI_SECTION_RAW, {1}}}));
  // Two machines now exist, so the fixture's own is made current again before the loads.
  machine.MakeCurrent();
  struct Case {
    const char* label;
    EFI_GUID file;
    std::optional<EFI_STATUS> volumeAnswer;
    EFI_STATUS status;
  };
  const Case cases[] = {
      {"PE32 bytes that are no host image", kGuidA, std::nullopt, EFI_LOAD_ERROR},
      {"another machine's image", kGuidC, std::nullopt, EFI_LOAD_ERROR},
      {"no PE32 section", kGuidB, std::nullopt, EFI_NOT_FOUND},
      {"no such file", kVolumeName, std::nullopt, EFI_NOT_FOUND},
      {"volume refuses", kGuidA, EFI_ACCESS_DENIED, EFI_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Assigned for every row, with nullopt meaning the volume answers normally, so no override
    // leaks from one row into the next.
    volume.readSectionAnswer = c.volumeAnswer;
    EFI_HANDLE image = nullptr;
    EXPECT_EQ(Load(volume, c.file, &image), c.status);
    EXPECT_EQ(image, nullptr);
  }
  // No refused file may leave a half-loaded image in the machine's list.
  EXPECT_TRUE(machine.Images().empty());
}

}  // namespace
