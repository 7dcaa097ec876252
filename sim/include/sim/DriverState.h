// Load-time state of the driver image on the host.
//
// The driver's image-wide variables live in the "setup_driver_state" linker
// section (see driver/core/DriverState.h). The bytes of that section are
// captured before main() runs, and RestoreDriverLoadState() puts them back,
// which is what loading a fresh copy of the image does in real firmware.
#pragma once

#include <cstddef>
#include <vector>

namespace sim {

// Restores every driver-wide variable to its value at image load.
void RestoreDriverLoadState();

// The driver-wide variables as they are now, and a capture put back: a
// harness that keeps one started driver for many runs returns it to the
// state right after its start.
std::vector<char> CaptureDriverState();
void PutDriverState(const std::vector<char>& bytes);

// Size in bytes of the driver-state section linked into this program.
std::size_t DriverStateSize();

}  // namespace sim
