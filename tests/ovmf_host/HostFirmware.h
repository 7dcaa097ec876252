// The real-firmware checks run inside the simulated firmware.
//
// The check application's own sources (harness/ovmf, the part shared with
// OvmfCheckApp.efi) are linked into this program with the host driver
// library. A run builds the standard simulated platform, puts a firmware
// volume on it whose file is the driver (SetupDriverEntryPoint, a
// boot-service driver), starts the check application as an image of its
// own and lets it load and start the driver through LoadImage and
// StartImage, exactly as it does in OVMF. The application's console lines
// are read back from the machine's console.
//
// The checks and the driver share one process. The driver's base library
// brings BaseAllocatePool and friends (over the driver's service context);
// the check code does not use them but its own PoolAllocate/PoolFree over
// the boot services the application was started with, so neither side's
// memory goes through the other's context.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "efi/Uefi.h"
#include "sim/Platform.h"

namespace ovmfhost {

// One "CHECK <name> <verdict> <detail>" line.
struct CheckLine {
  std::string name;
  std::string verdict;  // PASS, FAIL or SKIP
  std::string detail;
};

struct RunReport {
  EFI_STATUS appStatus = EFI_NOT_STARTED;       // the check application's exit status
  std::vector<std::string> lines;               // every console line of the run
  std::vector<CheckLine> checks;                // in reporting order
  std::optional<std::array<unsigned, 3>> done;  // DONE <passed> <failed> <skipped>

  // The first line reported for the check, or nullptr.
  const CheckLine* Find(std::string_view name) const;
  // The whole console output, one line each, for failure messages.
  std::string Text() const;
};

// A fault put into the driver's work right after its entry point has
// returned: it stands for a driver that got that part wrong.
using Fault = std::function<void(sim::Platform&)>;

struct RunOptions {
  sim::PlatformOptions platform{};
  // The firmware volume holds the driver's file; without it LoadImage of
  // the driver finds nothing.
  bool driverFile = true;
  Fault afterDriverEntry;
  // SIZES.TXT as the application reads it; by default the text computed
  // from this build's package arrays, as the OVMF run gets it.
  std::optional<std::string> sizesText;
};

RunReport RunHostChecks(const RunOptions& options = {});

// Splits console output into lines and reads the CHECK and DONE lines.
RunReport ParseOutput(std::string_view transcript);

// The check names of an expectations file that belong to the boot checks
// (names starting with "browser_" belong to the OVMF browser walk), in
// file order without repeats. Blank lines and '#' comments are skipped; a
// line that is not a check name is reported in *problems.
std::vector<std::string> ReadBootExpectations(std::string_view text, std::vector<std::string>* problems);

// The verdict rule of the OVMF runs: every problem with the run, empty
// when it passes. A run passes when DONE appeared and agrees with the
// CHECK lines, no check failed or was reported twice, and every expected
// check passed.
std::vector<std::string> Judge(const RunReport& report, const std::vector<std::string>& expected);

}  // namespace ovmfhost
