// Graphics output on the console handle: modes, QueryMode and SetMode.
#include "sim/GraphicsOutput.h"

#include <cstring>
#include <utility>

#include "sim/Machine.h"

namespace sim {

// A mode's position in this list is its mode number, so 1024x768 is mode 1.
std::vector<GraphicsModeSpec> GraphicsOutput::StandardModes() {
  return {{800, 600}, {1024, 768}, {1280, 1024}, {1920, 1080}};
}

GraphicsOutput::GraphicsOutput(std::vector<GraphicsModeSpec> modeList, UINT32 initial)
    : modes(std::move(modeList)), initialMode(initial) {
  interface_.protocol.QueryMode = QueryModeEntry;
  interface_.protocol.SetMode = SetModeEntry;
  interface_.protocol.Blt = BltEntry;
  // The protocol points into this object for its mode data, and owner points back to the object,
  // so it must not move while the protocol is in use.
  interface_.protocol.Mode = &mode_;
  interface_.owner = this;
}

GraphicsOutput* GraphicsOutput::Of(EFI_GRAPHICS_OUTPUT_PROTOCOL* This) {
  if (This == nullptr) return nullptr;
  // The cast relies on the protocol being the first member of the interface record.
  return reinterpret_cast<Interface*>(This)->owner;
}

EFI_GRAPHICS_OUTPUT_MODE_INFORMATION GraphicsOutput::InfoOf(const GraphicsModeSpec& spec) {
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info{};
  info.Version = 0;
  info.HorizontalResolution = spec.width;
  info.VerticalResolution = spec.height;
  info.PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  // The scan line is exactly as long as the visible width, which matches the frame buffer size of
  // width times height times 4 bytes.
  info.PixelsPerScanLine = spec.width;
  return info;
}

EFI_STATUS GraphicsOutput::Install(Machine& machine, EFI_HANDLE handle) {
  if (!machine.Booted()) return EFI_NOT_READY;
  if (Installed() && machine_ == &machine) return EFI_ALREADY_STARTED;
  // This also refuses an empty mode list, so the indexing below stays in range.
  if (initialMode >= modes.size()) return EFI_INVALID_PARAMETER;
  // The list is copied, so later edits to modes have no effect until the next install. Queries and
  // mode changes use only this copy.
  installed_ = modes;
  mode_.MaxMode = static_cast<UINT32>(installed_.size());
  mode_.Info = &info_;
  mode_.SizeOfInfo = sizeof(info_);
  // The screen starts in its initial mode even when that mode's query
  // fails (the firmware set it before anyone asked).
  mode_.Mode = initialMode;
  info_ = InfoOf(installed_[initialMode]);
  mode_.FrameBufferBase = 0;
  // The cast comes before the multiplication so the product is computed in UINTN. For 1024x768 the
  // size is 3145728 bytes.
  mode_.FrameBufferSize = static_cast<UINTN>(installed_[initialMode].width) * installed_[initialMode].height * 4;
  EFI_HANDLE target = handle != nullptr ? handle : machine.ConsoleHandle();
  // The mode data is complete before the protocol is published, so whoever finds the protocol sees
  // a valid current mode.
  const EFI_STATUS status = machine.InstallProtocol(&target, gEfiGraphicsOutputProtocolGuid, &interface_.protocol);
  if (EFI_ERROR(status)) return status;
  machine_ = &machine;
  handle_ = target;
  // Installed() compares this number with the machine's boot count, so the output has to be
  // installed again after a reboot.
  boot_ = machine.BootCount();
  return EFI_SUCCESS;
}

EFI_STATUS GraphicsOutput::Uninstall() {
  if (!Installed()) return EFI_NOT_FOUND;
  const EFI_STATUS status = machine_->UninstallProtocol(handle_, gEfiGraphicsOutputProtocolGuid, &interface_.protocol);
  // Only the handle is cleared; the call log and the last mode remain readable.
  if (!EFI_ERROR(status)) handle_ = nullptr;
  return status;
}

bool GraphicsOutput::Installed() const {
  if (machine_ == nullptr || handle_ == nullptr || !machine_->Booted() || machine_->BootCount() != boot_) return false;
  return machine_->FindProtocol(handle_, gEfiGraphicsOutputProtocolGuid) == &interface_.protocol;
}

// Before the first install the copied list is empty, so the static default is returned and the
// reference stays valid.
const GraphicsModeSpec& GraphicsOutput::CurrentSpec() const {
  static const GraphicsModeSpec none{};
  return mode_.Mode < installed_.size() ? installed_[mode_.Mode] : none;
}

std::string GraphicsOutput::CurrentResolution() const {
  const GraphicsModeSpec& spec = CurrentSpec();
  return std::to_string(spec.width) + "x" + std::to_string(spec.height);
}

// Changes the current mode without logging it. Both checks come before any change, so a refused
// mode leaves the current one in place. With the four standard modes, 3 is the last valid number
// and 4 gives EFI_UNSUPPORTED.
EFI_STATUS GraphicsOutput::Select(UINT32 mode) {
  if (mode >= installed_.size()) return EFI_UNSUPPORTED;
  // A mode set up to fail its query cannot be selected either. The caller sees EFI_DEVICE_ERROR
  // here, whereas QueryMode returns the configured status itself.
  if (installed_[mode].queryStatus != EFI_SUCCESS) return EFI_DEVICE_ERROR;
  mode_.Mode = mode;
  info_ = InfoOf(installed_[mode]);
  mode_.FrameBufferBase = 0;
  mode_.FrameBufferSize = static_cast<UINTN>(installed_[mode].width) * installed_[mode].height * 4;
  return EFI_SUCCESS;
}

// Used by direct callers and by the protocol entry, so both end up in the same log, refused
// requests included.
EFI_STATUS GraphicsOutput::SetMode(UINT32 mode) {
  const EFI_STATUS status = Select(mode);
  calls_.push_back(GraphicsCall{GraphicsCall::Kind::SetMode, mode, status});
  return status;
}

// Filters the log down to successful mode changes in call order, repeats included. The initial
// mode is missing because Install sets it without a call.
std::vector<UINT32> GraphicsOutput::ModesSet() const {
  std::vector<UINT32> out;
  for (const GraphicsCall& call : calls_)
    if (call.kind == GraphicsCall::Kind::SetMode && call.status == EFI_SUCCESS) out.push_back(call.mode);
  return out;
}

EFI_STATUS EFIAPI GraphicsOutput::QueryModeEntry(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber,
                                                 UINTN* SizeOfInfo, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info) {
  GraphicsOutput* self = Of(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  // Every query with a usable This pointer is logged with its result, including those refused for
  // bad parameters.
  auto answer = [&](EFI_STATUS status) {
    self->calls_.push_back(GraphicsCall{GraphicsCall::Kind::QueryMode, ModeNumber, status});
    return status;
  };
  if (SizeOfInfo == nullptr || Info == nullptr || ModeNumber >= self->installed_.size())
    return answer(EFI_INVALID_PARAMETER);
  const GraphicsModeSpec& spec = self->installed_[ModeNumber];
  if (spec.queryStatus != EFI_SUCCESS) return answer(spec.queryStatus);
  // The caller receives its own pool copy and has to free it. Later mode changes do not alter that
  // copy, and *Info and *SizeOfInfo are written only on success.
  VOID* block = nullptr;
  if (self->machine_ == nullptr ||
      self->machine_->Memory().AllocatePool(EfiBootServicesData, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION), &block,
                                            "GraphicsOutput.QueryMode") != EFI_SUCCESS)
    return answer(EFI_OUT_OF_RESOURCES);
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info = InfoOf(spec);
  std::memcpy(block, &info, sizeof(info));
  *Info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(block);
  *SizeOfInfo = sizeof(info);
  return answer(EFI_SUCCESS);
}

EFI_STATUS EFIAPI GraphicsOutput::SetModeEntry(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber) {
  GraphicsOutput* self = Of(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  return self->SetMode(ModeNumber);
}

EFI_STATUS EFIAPI GraphicsOutput::BltEntry(EFI_GRAPHICS_OUTPUT_PROTOCOL*, EFI_GRAPHICS_OUTPUT_BLT_PIXEL*,
                                           EFI_GRAPHICS_OUTPUT_BLT_OPERATION, UINTN, UINTN, UINTN, UINTN, UINTN, UINTN,
                                           UINTN) {
  return EFI_UNSUPPORTED;
}

}  // namespace sim
