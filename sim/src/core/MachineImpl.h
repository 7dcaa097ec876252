// Inside of sim::Machine: the state kept across boots and the state of the
// running boot. Shared by Machine.cpp and the service tables.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EventCore.h"
#include "ProtocolDatabase.h"
#include "sim/Machine.h"

namespace sim {

// Everything that exists for one boot only.
struct BootState {
  struct Image {
    EFI_HANDLE handle = nullptr;
    EFI_LOADED_IMAGE_PROTOCOL loaded{};
    std::vector<std::uint8_t> filePath;  // bytes LoadedImage.FilePath points to
    HostImageEntry entry;                // images loaded by LoadImage
    std::optional<EFI_GUID> fileGuid;
    bool started = false;
    bool application = false;  // unloaded by StartImage when it returns
    EFI_STATUS status = EFI_SUCCESS;
  };
  struct Pages {
    std::uint8_t* memory;
    UINTN count;
  };

  BootState(Machine::Impl& machine);
  ~BootState();

  EFI_SYSTEM_TABLE system{};
  EFI_BOOT_SERVICES boot{};
  EFI_RUNTIME_SERVICES runtime{};
  std::u16string vendor;
  std::deque<ProtocolLogEntry> protocolLog;
  core::EventCore events;
  core::ProtocolDatabase protocols;
  std::vector<EFI_CONFIGURATION_TABLE> configuration;
  std::unique_ptr<Console> console;
  EFI_HANDLE consoleHandle = nullptr;
  EFI_HANDLE firmwareImage = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL firmwareLoadedImage{};
  std::vector<std::unique_ptr<Image>> images;
  std::map<std::uintptr_t, Pages> pages;
  std::vector<std::shared_ptr<void>> kept;
  std::optional<UINTN> watchdog;

  // Recomputes the CRC32 of the system table header (after a change of the
  // configuration table).
  void UpdateSystemTableCrc();
  Image* FindImage(EFI_HANDLE handle);
};

struct Machine::Impl {
  explicit Impl(Machine& machine, MachineConfig config);
  ~Impl();

  // The running boot of the current machine; aborts with a message when no
  // machine is current or the current one is not booted.
  static Impl& Active();
  // The current machine (booted or not); aborts when there is none.
  static Impl& CurrentOrAbort(const char* what);

  Machine& owner;
  MachineConfig config;
  ErrorLog errors;
  Pool pool{errors};
  VariableStore variables;
  Chipset chipset{errors};
  core::GuidTable guids;
  EFI_TIME clock{};
  EFI_STATUS getTimeFault = EFI_SUCCESS;
  unsigned getTimeFaultCount = 0;
  std::vector<ResetRecord> resets;
  std::uint64_t nextId = 1;
  std::uint32_t monotonicLow = 0;
  std::uint32_t monotonicHigh = 0;
  unsigned boots = 0;
  std::vector<std::function<void(Machine&)>> hooks;
  std::vector<std::shared_ptr<void>> kept;
  struct FirmwareImage {
    EFI_GUID fileGuid;
    HostImageEntry entry;
    EFI_HANDLE volume;
    ImageSubsystem subsystem;
  };
  std::vector<FirmwareImage> firmwareImages;
  struct HostImage {
    HostImageEntry entry;
    ImageSubsystem subsystem;
  };
  std::vector<HostImage> hostImages;  // named by HostImageSection bytes
  std::function<bool(Machine&)> idleHook;
  std::unique_ptr<BootState> boot;  // last member: goes first, before the pool

  void StartBoot();
  void EndBoot();
  void AdvanceClock(std::uint64_t ns);
  EFI_STATUS InstallConfigurationTable(const EFI_GUID* guid, VOID* table);
  EFI_HANDLE NewImageHandle(BootState::Image& image);
  // The host image that PE32 section bytes of HostImageSection name, or
  // nullptr when the bytes are no such section of this machine.
  const HostImage* HostImageOf(const std::uint8_t* bytes, std::size_t size) const;
};

// Service tables (BootServices.cpp, RuntimeServices.cpp).
void FillBootServices(EFI_BOOT_SERVICES& table);
void FillRuntimeServices(EFI_RUNTIME_SERVICES& table);
// SetTime's field checks.
bool IsValidTime(const EFI_TIME& time);

}  // namespace sim
