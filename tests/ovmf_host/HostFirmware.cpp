// Host pieces of the check application and the run on the standard
// simulated platform.
#include "HostFirmware.h"

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "Harness.h"
#include "PackageSizes.h"
#include "core/ServiceContext.h"
#include "sim/DriverState.h"

// ---------------------------------------------------------------------------
// What the UEFI image gets from its boot drive, the host hands over here.
// ---------------------------------------------------------------------------
namespace {

// Runs the firmware checks on a simulated machine and turns their console output into a list of
// problems. RunHostChecks fills the boot files, boots the platform, installs a firmware volume and
// starts HostCheckMain as an image; ParseOutput then reads the transcript into a RunReport, which
// Judge holds against the names from ReadBootExpectations. An image entry receives just a handle
// and a system table, so the file map and gDriverPath carry the run's other inputs to it. Both are
// process-wide, so runs must follow one another and not overlap.
std::map<std::u16string, std::string>& BootFiles() {
  static std::map<std::u16string, std::string> files;
  return files;
}

// Points into the Volume of the current run, so it is set just before the application starts and
// cleared once it returns.
const EFI_DEVICE_PATH_PROTOCOL* gDriverPath = nullptr;

}  // namespace

namespace harness {

EFI_STATUS ReadBootFile(const CHAR16* Path, UINT8** Data, UINTN* Size) {
  *Data = nullptr;
  *Size = 0;
  // Building a u16string from a null pointer is undefined, so a null path looks up the empty name,
  // which is never stored, and ends in EFI_NOT_FOUND.
  const auto found = BootFiles().find(Path == nullptr ? std::u16string() : std::u16string(Path));
  if (found == BootFiles().end()) return EFI_NOT_FOUND;
  const std::string& text = found->second;
  // One byte more than the text holds a closing zero that Size leaves out: a 10-byte file takes 11
  // bytes and reports 10. An empty file thus still gets a real buffer, which passes to the caller.
  auto* buffer = static_cast<UINT8*>(PoolAllocate(text.size() + 1));
  if (buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = 0;
  *Data = buffer;
  *Size = text.size();
  return EFI_SUCCESS;
}

}  // namespace harness

namespace ovmfhost {
namespace {

// The application's entry on the host: the check sequence of the UEFI
// image without the boot drive, the browser walk and the shutdown.
EFI_STATUS EFIAPI HostCheckMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  harness::InitContext(ImageHandle, SystemTable);
  harness::Print("HOSTCHECK START");
  harness::PrepareAndStartDriver(gDriverPath);
  harness::RunBootChecks();
  harness::ReportDone();
  // Success here says only that the sequence ran to its end. Failed checks travel through the
  // console lines, not through this status.
  return EFI_SUCCESS;
}

// File names on the simulated firmware volume.
constexpr EFI_GUID kVolumeGuid = {0x6C0E4E2B, 0x3F0A, 0x4B7C, {0x9E, 0x21, 0x55, 0x1D, 0x0B, 0x7A, 0x30, 0x01}};
// Used both in the driver's device path and in AddFirmwareImage; the two must agree or the path
// names a file the volume does not hold.
constexpr EFI_GUID kDriverFileGuid = {0x6C0E4E2B, 0x3F0A, 0x4B7C, {0x9E, 0x21, 0x55, 0x1D, 0x0B, 0x7A, 0x30, 0x02}};
constexpr EFI_GUID kAppFileGuid = {0x6C0E4E2B, 0x3F0A, 0x4B7C, {0x9E, 0x21, 0x55, 0x1D, 0x0B, 0x7A, 0x30, 0x03}};

#pragma pack(push, 1)
// Device path nodes are walked by adding each node's length to its address, so packing must keep
// padding out: 20 + 4 = 24 bytes here.
struct VolumePath {
  VENDOR_DEVICE_PATH volume;
  EFI_DEVICE_PATH_PROTOCOL end;
};
// Begins with the same vendor node as VolumePath, so the volume's own path is a prefix of the
// file's path.
struct VolumeFilePath {
  VENDOR_DEVICE_PATH volume;
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH file;
  EFI_DEVICE_PATH_PROTOCOL end;
};
#pragma pack(pop)

// The length is stored low byte first: {4, 0} is 4 bytes, the bare header. The 20 in the other
// nodes is that header plus a 16-byte GUID.
constexpr EFI_DEVICE_PATH_PROTOCOL kEnd = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
constexpr VENDOR_DEVICE_PATH kVolumeNode = {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {20, 0}}, kVolumeGuid};

// The per-run pieces that must stay put while the machine runs.
struct Volume {
  EFI_FIRMWARE_VOLUME2_PROTOCOL protocol{};
  VolumePath path{kVolumeNode, kEnd};
  VolumeFilePath driver{kVolumeNode, {{MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, {20, 0}}, kDriverFileGuid}, kEnd};
  // A null handle makes the protocol installation create a new one and store it here.
  EFI_HANDLE handle = nullptr;
};

// ParseOutput splits at '\n' alone, so the '\r' of a console line end is still attached and would
// otherwise stick to the last word.
std::string TrimLine(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

}  // namespace

// The pointer refers into checks and is valid only while that vector is left unchanged.
const CheckLine* RunReport::Find(std::string_view name) const {
  for (const auto& check : checks)
    if (check.name == name) return &check;
  return nullptr;
}

std::string RunReport::Text() const {
  std::string out;
  for (const auto& line : lines) out += "  " + line + "\n";
  return out;
}

RunReport ParseOutput(std::string_view transcript) {
  RunReport report;
  std::string current;
  // Clears the collected text before the early returns, so nothing leaks into the next line. The
  // line is stored before it is parsed, which keeps malformed CHECK lines visible in Text().
  auto finish = [&] {
    std::string line = TrimLine(current);
    current.clear();
    if (line.empty()) return;
    report.lines.push_back(line);
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "CHECK") {
      CheckLine check;
      in >> check.name >> check.verdict;
      if (check.verdict != "PASS" && check.verdict != "FAIL" && check.verdict != "SKIP") return;
      std::getline(in, check.detail);
      // getline keeps the separating blank: "CHECK disk PASS 3 ports" first yields " 3 ports",
      // then "3 ports".
      if (!check.detail.empty() && check.detail.front() == ' ') check.detail.erase(0, 1);
      report.checks.push_back(std::move(check));
    } else if (word == "DONE") {
      std::array<unsigned, 3> counts{};
      // All three numbers must be readable, otherwise done stays as it was; a later complete DONE
      // line replaces an earlier one.
      if (in >> counts[0] >> counts[1] >> counts[2]) report.done = counts;
    }
  };
  for (char c : transcript) {
    if (c == '\n') {
      finish();
    } else {
      current += c;
    }
  }
  // The last line may lack a newline and would be lost without this call.
  finish();
  return report;
}

std::vector<std::string> ReadBootExpectations(std::string_view text, std::vector<std::string>* problems) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  std::istringstream in{std::string(text)};
  std::string raw;
  unsigned lineNumber = 0;
  while (std::getline(in, raw)) {
    // Counted before blank and comment lines are skipped, so reported numbers match the file.
    ++lineNumber;
    if (const auto hash = raw.find('#'); hash != std::string::npos) raw.erase(hash);
    const auto first = raw.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    const auto last = raw.find_last_not_of(" \t\r");
    std::string name = raw.substr(first, last - first + 1);
    // "name?" may skip in OVMF where the machine lacks what the check
    // examines; the simulated machine has it, so the host requires a pass.
    if (name.size() > 1 && name.back() == '?') name.pop_back();
    // Inner blanks make a name invalid. A lone "?" keeps its mark because of the size test above
    // and is refused here too.
    bool valid = true;
    for (char c : name) {
      const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
      if (!word) valid = false;
    }
    if (!valid) {
      if (problems != nullptr)
        problems->push_back("line " + std::to_string(lineNumber) + ": \"" + name + "\" is not a check name");
      continue;
    }
    // insert returns false for a repeat, so the first occurrence keeps its place in the order.
    if (name.rfind("browser_", 0) == 0 || !seen.insert(name).second) continue;
    names.push_back(name);
  }
  return names;
}

std::vector<std::string> Judge(const RunReport& report, const std::vector<std::string>& expected) {
  std::vector<std::string> problems;
  std::map<std::string, unsigned> count;
  std::array<unsigned, 3> tally{};
  for (const auto& check : report.checks) {
    // Comparing with exactly 2 reports a repeated check once, even if it appears three times.
    if (++count[check.name] == 2) problems.push_back("check " + check.name + " was reported more than once");
    if (check.verdict == "PASS") ++tally[0];
    if (check.verdict == "FAIL") {
      ++tally[1];
      problems.push_back("check " + check.name + " FAILED: " + check.detail);
    }
    if (check.verdict == "SKIP") ++tally[2];
  }
  for (const auto& name : expected) {
    // Find gives the first report of a name. A FAIL needs no branch here because the loop above
    // has already listed it.
    const CheckLine* check = report.Find(name);
    if (check == nullptr) {
      problems.push_back("expected check " + name + " never reported");
    } else if (check->verdict == "SKIP") {
      problems.push_back("expected check " + name + " to pass, it was skipped: " + check->detail);
    }
  }
  if (!report.done) {
    problems.push_back("no DONE line: the application did not finish");
  } else if (*report.done != tally) {
    problems.push_back("DONE reports " + std::to_string((*report.done)[0]) + " passed " +
                       std::to_string((*report.done)[1]) + " failed " + std::to_string((*report.done)[2]) +
                       " skipped, the output holds " + std::to_string(tally[0]) + " PASS, " + std::to_string(tally[1]) +
                       " FAIL and " + std::to_string(tally[2]) + " SKIP lines");
  }
  return problems;
}

RunReport RunHostChecks(const RunOptions& options) {
  BootFiles().clear();
  // A given text counts even when empty. If none is given and none can be computed, the file does
  // not exist for the application.
  if (options.sizesText) {
    BootFiles()[u"\\SIZES.TXT"] = *options.sizesText;
  } else if (auto sizes = ovmf::PackageSizesText(nullptr)) {
    BootFiles()[u"\\SIZES.TXT"] = *sizes;
  }

  auto volume = std::make_unique<Volume>();  // outlives the machine's boot
  sim::Platform platform(options.platform);
  sim::Machine& machine = platform.machine();
  platform.Boot();

  EFI_STATUS status = machine.BootServices()->InstallMultipleProtocolInterfaces(
      &volume->handle, &gEfiDevicePathProtocolGuid, &volume->path, &gEfiFirmwareVolume2ProtocolGuid, &volume->protocol,
      nullptr);
  // Returned with appStatus still EFI_NOT_STARTED and no DONE counts, so Judge cannot pass such a
  // run.
  RunReport failed;
  if (EFI_ERROR(status)) {
    failed.lines.push_back("the firmware volume could not be installed");
    return failed;
  }
  if (options.driverFile) {
    // Each LoadImage of the file is a fresh copy of the driver image: its
    // driver-wide variables start from their load-time bytes.
    Fault fault = options.afterDriverEntry;
    // The platform is captured by reference, which holds because the entry runs during StartImage
    // below; the fault is captured by copy.
    machine.AddFirmwareImage(
        kDriverFileGuid,
        [&platform, fault](EFI_HANDLE image, EFI_SYSTEM_TABLE* table) {
          sim::RestoreDriverLoadState();
          const EFI_STATUS entry = SetupDriverEntryPoint(image, table);
          // Runs whatever the entry returned, and leaves the returned status untouched.
          if (fault) fault(platform);
          return entry;
        },
        volume->handle, sim::ImageSubsystem::BootServiceDriver);
  }
  // Set even without a driver file, so the application then asks for a path that leads to no file.
  gDriverPath = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(&volume->driver);

  sim::ImageOptions app;
  app.fileGuid = kAppFileGuid;
  app.deviceHandle = volume->handle;
  app.codeType = EfiLoaderCode;
  app.dataType = EfiLoaderData;
  app.restoreDriverState = false;  // the application is not the driver
  const EFI_STATUS appStatus = machine.StartImage(HostCheckMain, app);
  gDriverPath = nullptr;

  RunReport report = ParseOutput(machine.TextConsole().Transcript());
  report.appStatus = appStatus;
  return report;
}

}  // namespace ovmfhost
