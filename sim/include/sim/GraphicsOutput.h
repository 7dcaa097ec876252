// The graphics output of the simulated firmware (host only):
// EFI_GRAPHICS_OUTPUT_PROTOCOL with a configurable list of modes, installed
// on the console-output handle as a PC's console splitter offers it.
//
//   QueryMode(n): a new pool block (EfiBootServicesData) with the mode's
//     information, which the caller frees; EFI_INVALID_PARAMETER for a
//     mode number of MaxMode or more or a NULL argument; a mode whose entry
//     carries a failing queryStatus answers that status (and allocates
//     nothing); EFI_OUT_OF_RESOURCES when the pool refuses.
//   SetMode(n): EFI_UNSUPPORTED for a mode number of MaxMode or more; a
//     mode whose query fails cannot be set either (EFI_DEVICE_ERROR);
//     otherwise the mode becomes current: Mode->Mode, Mode->Info and the
//     frame-buffer size follow it.
//   Blt: EFI_UNSUPPORTED (nothing is drawn).
// Every QueryMode and SetMode call is recorded in order. The mode record
// (Mode) is the protocol's own: MaxMode is the number of modes.
//
// A graphics output belongs to one boot: install it again at every boot
// (the firmware contents of sim/Applications.h do that); each boot starts
// in initialMode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "efi/Uefi.h"

namespace sim {

class Machine;

struct GraphicsModeSpec {
  UINT32 width = 0;
  UINT32 height = 0;
  // Not EFI_SUCCESS: QueryMode of this mode answers this status and
  // SetMode refuses it.
  EFI_STATUS queryStatus = EFI_SUCCESS;
};

struct GraphicsCall {
  enum class Kind { QueryMode, SetMode };
  Kind kind = Kind::QueryMode;
  UINT32 mode = 0;
  EFI_STATUS status = EFI_SUCCESS;
};

class GraphicsOutput {
 public:
  // 800 x 600, 1024 x 768, 1280 x 1024, 1920 x 1080.
  static std::vector<GraphicsModeSpec> StandardModes();

  explicit GraphicsOutput(std::vector<GraphicsModeSpec> modes = StandardModes(), UINT32 initialMode = 0);
  GraphicsOutput(const GraphicsOutput&) = delete;
  GraphicsOutput& operator=(const GraphicsOutput&) = delete;

  // Takes effect at the next Install.
  std::vector<GraphicsModeSpec> modes;
  UINT32 initialMode = 0;

  // Installs the protocol on the console-output handle of the machine's
  // running boot (`handle`: on that handle instead), starting in
  // initialMode. EFI_NOT_READY when the machine is not booted,
  // EFI_ALREADY_STARTED when it is installed in the running boot already,
  // EFI_INVALID_PARAMETER when initialMode is not one of the modes (a
  // mode whose query fails may be the initial one).
  EFI_STATUS Install(Machine& machine, EFI_HANDLE handle = nullptr);
  EFI_STATUS Uninstall();
  bool Installed() const;
  EFI_HANDLE Handle() const { return handle_; }

  UINT32 CurrentMode() const { return mode_.Mode; }
  // The current mode's entry (an empty one before the first Install).
  const GraphicsModeSpec& CurrentSpec() const;
  // "1024x768"
  std::string CurrentResolution() const;
  // Sets a mode as an application on the machine would (recorded like a
  // SetMode call).
  EFI_STATUS SetMode(UINT32 mode);

  const std::vector<GraphicsCall>& Calls() const { return calls_; }
  // The modes SetMode made current, in order.
  std::vector<UINT32> ModesSet() const;
  void ClearCalls() { calls_.clear(); }
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Protocol() { return &interface_.protocol; }

 private:
  struct Interface {
    EFI_GRAPHICS_OUTPUT_PROTOCOL protocol;
    GraphicsOutput* owner;
  };
  static GraphicsOutput* Of(EFI_GRAPHICS_OUTPUT_PROTOCOL* This);
  EFI_STATUS Select(UINT32 mode);
  static EFI_GRAPHICS_OUTPUT_MODE_INFORMATION InfoOf(const GraphicsModeSpec& spec);

  static EFI_STATUS EFIAPI QueryModeEntry(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber, UINTN* SizeOfInfo,
                                          EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info);
  static EFI_STATUS EFIAPI SetModeEntry(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber);
  static EFI_STATUS EFIAPI BltEntry(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* BltBuffer,
                                    EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX, UINTN SourceY,
                                    UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta);

  Interface interface_;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode_{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info_{};
  std::vector<GraphicsModeSpec> installed_;  // the modes of the running installation
  Machine* machine_ = nullptr;
  EFI_HANDLE handle_ = nullptr;
  unsigned boot_ = 0;
  std::vector<GraphicsCall> calls_;
};

}  // namespace sim
