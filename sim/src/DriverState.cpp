/*
 * Saves and restores the raw bytes of the setup_driver_state section, so that driver globals can
 * return to their load-time values or to a later capture. A constructor takes the first snapshot
 * before main runs; without the section the snapshot stays empty and restoring does nothing.
 */
#include "sim/DriverState.h"

#include <cstring>
#include <vector>

// Provided by the linker for a section whose name is a C identifier; weak so
// that programs without driver code link too.
extern "C" char __start_setup_driver_state[] __attribute__((weak));
extern "C" char __stop_setup_driver_state[] __attribute__((weak));

namespace sim {
namespace {

std::vector<char>& Snapshot() {
  // Built on first use, so it is ready even if the constructor below runs before ordinary static
  // initialisers.
  static std::vector<char> bytes;
  return bytes;
}

__attribute__((constructor)) void CaptureLoadState() {
  if (__start_setup_driver_state != nullptr && __stop_setup_driver_state != nullptr) {
    Snapshot().assign(__start_setup_driver_state, __stop_setup_driver_state);
  }
}

}  // namespace

void RestoreDriverLoadState() {
  auto& bytes = Snapshot();
  if (!bytes.empty()) {
    std::memcpy(__start_setup_driver_state, bytes.data(), bytes.size());
  }
}

std::vector<char> CaptureDriverState() {
  if (__start_setup_driver_state == nullptr || __stop_setup_driver_state == nullptr) return {};
  return std::vector<char>(__start_setup_driver_state, __stop_setup_driver_state);
}

void PutDriverState(const std::vector<char>& bytes) {
  if (__start_setup_driver_state == nullptr || __stop_setup_driver_state == nullptr) return;
  // Bytes of another length are ignored, since copying them would overrun the section or restore
  // only part of it.
  if (bytes.size() != static_cast<std::size_t>(__stop_setup_driver_state - __start_setup_driver_state)) return;
  std::memcpy(__start_setup_driver_state, bytes.data(), bytes.size());
}

std::size_t DriverStateSize() { return Snapshot().size(); }

}  // namespace sim
