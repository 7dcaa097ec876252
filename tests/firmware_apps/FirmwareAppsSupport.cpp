/*
 * Builds firmware contents for the tests and manages the simulated platform they run on. The free
 * functions nest: applications go into volumes, and volumes into a configuration. Start() boots a
 * platform from that configuration and starts the driver on it, so the accessors, Reads() and
 * Args() are for use after it. TearDown() closes an open browser session and turns errors the
 * machine recorded into a test failure.
 */
#include "FirmwareAppsSupport.h"

#include "core/ServiceContext.h"
#include "efi/BaseLib.h"
#include "sim/Browser.h"

namespace fwapps {

sim::ApplicationSpec App(const EFI_GUID& file, std::string name) {
  sim::ApplicationSpec spec;
  spec.file = file;
  spec.name = std::move(name);
  return spec;
}

sim::VolumeSpec Volume(const EFI_GUID& name, std::vector<sim::ApplicationSpec> applications) {
  sim::VolumeSpec spec;
  spec.name = name;
  spec.applications = std::move(applications);
  return spec;
}

sim::FirmwareContentsConfig Volumes(std::vector<sim::VolumeSpec> volumes) {
  sim::FirmwareContentsConfig config;
  config.volumes = std::move(volumes);
  // An empty list is allowed and leaves no volume marked.
  if (!config.volumes.empty()) config.volumes[0].holdsSetupDriver = true;
  return config;
}

void FirmwareAppsTest::TearDown() {
  if (platform == nullptr) return;
  // Closing comes before the error check so that errors recorded while closing are reported too.
  if (platform->Browser() != nullptr && platform->Browser()->Session() != nullptr) platform->Browser()->Close();
  std::string errors;
  for (const auto& e : machine().Errors().Entries()) errors += e + "\n";
  EXPECT_TRUE(machine().Errors().Empty()) << errors;
}

void FirmwareAppsTest::Start(sim::FirmwareContentsConfig config, bool fromOwnVolume, sim::SiblingPresence presence) {
  sim::PlatformOptions options;
  options.firmwareContents = std::move(config);
  options.siblingPresence = presence;
  platform = std::make_unique<sim::Platform>(std::move(options));
  platform->Boot();
  sim::ImageOptions image = contents().DriverImageOptions();
  if (!fromOwnVolume) image.deviceHandle = nullptr;
  ASSERT_EQ(machine().StartImage(SetupDriverEntryPoint, image, &driverImage), EFI_SUCCESS);
  machine().SignalEndOfDxe();
  // Reads made while booting and starting the driver are dropped, so Reads() tells only what the
  // test caused.
  ClearReads();
}

sim::SimulatedApplication& FirmwareAppsTest::app(const EFI_GUID& file) {
  sim::SimulatedApplication* found = contents().Application(file);
  if (found == nullptr) throw std::logic_error("no application of that file in the test's contents");
  return *found;
}

std::string FirmwareAppsTest::Reads(std::size_t volumeIndex) const {
  std::string out;
  for (const sim::ReadSectionCall& call : platform->Firmware()->Volume(volumeIndex).ReadSectionCalls()) {
    char kind = call.allocated ? 'S' : 'L';
    // Shifts either letter to lower case: a failed search followed by a good load reads "sL".
    if (call.status != EFI_SUCCESS) kind = static_cast<char>(kind - 'A' + 'a');
    out += kind;
  }
  return out;
}

void FirmwareAppsTest::ClearReads() {
  for (std::size_t i = 0; i < contents().VolumeCount(); ++i) contents().Volume(i).ClearCalls();
}

CallbackArgs FirmwareAppsTest::Args(EFI_QUESTION_ID questionId, EFI_BROWSER_ACTION action) {
  CallbackArgs args;
  ZeroMem(&args, sizeof(args));
  args.This = &gSetup.Instances[0].ConfigAccess;
  args.Action = action;
  args.QuestionId = questionId;
  args.Type = EFI_IFR_TYPE_ACTION;
  // Value and request point to fixture members, so they outlive this call, but records made in one
  // test share them.
  args.Value = &value;
  args.ActionRequest = &request;
  return args;
}

std::string FirmwareAppsTest::LeaksSince(std::uint64_t mark) {
  const sim::LeakReport report = machine().Memory().LeaksSince(mark);
  return report.count == 0 ? std::string() : report.Describe();
}

}  // namespace fwapps
