// The simulated firmware core: one PC that a test or tool creates,
// configures and boots, and into which it loads the driver.
//
// A Machine keeps, across boots, what a real machine keeps across resets:
// the non-volatile variables, the real-time clock, the CMOS bank and the
// processor settings (Chipset), the pool object with its counters, fault
// plans and freed-contents history, the error log and the reset history.
// Each boot builds afresh: the system table, boot and runtime services,
// the handle database (with a firmware image handle and the console
// handle carrying ConIn/ConOut), events, the configuration table, the
// console, and the volatile variables are dropped. Pool blocks of the
// previous boot are released (their memory is gone with the boot).
//
// Typical use:
//
//   sim::Machine machine;
//   machine.OnBoot([](sim::Machine& m) { /* install HII and sibling services */ });
//   machine.Boot();
//   EFI_STATUS status = machine.StartImage(SetupDriverEntryPoint);
//   machine.SignalEndOfDxe();
//   ...
//   if (machine.ResetCount() > 0) machine.Boot();  // the driver asked for a reset
//
// The current machine. The firmware tables hold plain EFIAPI functions
// that cannot tell which machine they belong to, so they serve the machine
// that is current: Boot() and MakeCurrent() make a machine current, and
// destroying the current machine leaves none current. The hardware seam
// (HwIoRead8, HwIoWrite8, HwCpuid, HwReadMsr, HwWriteMsr) also reaches the
// current machine's Chipset. Calling into a table or the seam while no
// machine is current aborts the program with a message. Only one thread
// may use machines.
//
// Boot services: every member of EFI_BOOT_SERVICES is present. Implemented:
// RaiseTPL, RestoreTPL, AllocatePages (AllocateAnyPages), FreePages,
// AllocatePool, FreePool, CreateEvent, SetTimer, WaitForEvent, SignalEvent,
// CloseEvent, CheckEvent, InstallProtocolInterface,
// ReinstallProtocolInterface, UninstallProtocolInterface, HandleProtocol,
// RegisterProtocolNotify, LocateHandle, LocateDevicePath,
// InstallConfigurationTable, LoadImage and StartImage (of images the host
// registered with AddFirmwareImage or put in a firmware volume as a
// HostImageSection), UnloadImage, GetNextMonotonicCount,
// Stall (simulated time passes), SetWatchdogTimer (recorded),
// OpenProtocol and CloseProtocol (BY_HANDLE_PROTOCOL, GET_PROTOCOL and
// TEST_PROTOCOL; the driver-model attributes give EFI_UNSUPPORTED),
// OpenProtocolInformation, ProtocolsPerHandle, LocateHandleBuffer,
// LocateProtocol, Install/UninstallMultipleProtocolInterfaces,
// CalculateCrc32, CopyMem, SetMem, CreateEventEx. GetMemoryMap, Exit,
// ExitBootServices, ConnectController and DisconnectController return
// EFI_UNSUPPORTED.
// Runtime services: GetTime, SetTime, GetVariable, GetNextVariableName,
// SetVariable, QueryVariableInfo, GetNextHighMonotonicCount and ResetSystem
// are implemented; GetWakeupTime, SetWakeupTime, SetVirtualAddressMap,
// ConvertPointer, UpdateCapsule and QueryCapsuleCapabilities return
// EFI_UNSUPPORTED.
//
// Events: notification functions run at their notify TPL (TPL_CALLBACK or
// TPL_NOTIFY; other levels are refused). A signalled notify-signal event
// runs at once when the current TPL is below its level, otherwise when the
// TPL drops below it (RestoreTPL), higher levels first and in signalling
// order within a level. A closed event never runs again, also when it
// closes itself inside its notification. Signalling a member of a group
// signals the whole group. Timers follow simulated time (AdvanceTime,
// Stall); a periodic timer signals at most once per AdvanceTime call.
// WaitForEvent lets simulated time run to the next armed timer and asks
// the idle hook when nothing can become ready; with neither it returns
// EFI_NOT_READY (and logs an error) instead of waiting forever.
//
// Protocol notifications: RegisterProtocolNotify signals its event for
// installations (and reinstallations) after the registration only;
// LocateProtocol with the registration key returns the interfaces
// installed since then, one per call and oldest first, and EFI_NOT_FOUND
// when none is left.
//
// Clock: GetTime returns the clock set with SetClock/SetTime; it stands
// still unless simulated time passes. SetTime checks every field (year
// 1900-9999, month 1-12, the day against the month and leap years, hour,
// minute, second, nanosecond below 10^9, time zone -1440..1440 or 0x7FF,
// daylight bits 0x01 and 0x02 only) and refuses bad ones with
// EFI_INVALID_PARAMETER.
//
// ResetSystem records the request (type, status, data) and returns to its
// caller, as a host cannot stop the caller's code; the host then calls
// Boot() to start the next boot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "efi/Uefi.h"
#include "sim/Chipset.h"
#include "sim/Console.h"
#include "sim/Diagnostics.h"
#include "sim/Pool.h"
#include "sim/PoolAllocator.h"
#include "sim/VariableStore.h"

namespace sim {

struct MachineConfig {
  VariableStore::Limits variableLimits{};
  std::size_t consoleColumns = 80;
  std::size_t consoleRows = 25;
  std::u16string firmwareVendor = u"Simulated Firmware";
  UINT32 firmwareRevision = 0x00010000;
};

struct ResetRecord {
  EFI_RESET_TYPE type = EfiResetCold;
  EFI_STATUS status = EFI_SUCCESS;
  std::vector<std::uint8_t> data;
  unsigned boot = 0;  // BootCount() of the boot that asked
};

struct ProtocolEntry {
  EFI_GUID guid{};
  VOID* interface = nullptr;
};

struct HandleInfo {
  EFI_HANDLE handle = nullptr;
  std::vector<ProtocolEntry> protocols;  // in installation order
};

enum class ProtocolChange { Installed, Reinstalled, Uninstalled };

struct ProtocolLogEntry {
  ProtocolChange change;
  EFI_HANDLE handle;
  EFI_GUID guid;
  VOID* interface;
};

struct EventInfo {
  EFI_EVENT event = nullptr;
  UINT32 type = 0;
  EFI_TPL notifyTpl = 0;
  EFI_EVENT_NOTIFY notify = nullptr;
  VOID* context = nullptr;
  std::optional<EFI_GUID> group;
  bool signalled = false;
  std::uint64_t notifications = 0;  // times its function ran
};

struct ImageOptions {
  // ParentHandle of the loaded image; nullptr: the firmware's image handle.
  EFI_HANDLE parent = nullptr;
  // DeviceHandle of the loaded image (the volume it came from), may be null.
  EFI_HANDLE deviceHandle = nullptr;
  // FilePath: a firmware-file node with this name and an end node.
  std::optional<EFI_GUID> fileGuid;
  EFI_MEMORY_TYPE codeType = EfiBootServicesCode;
  EFI_MEMORY_TYPE dataType = EfiBootServicesData;
  // Put the driver's image-wide variables back to their load-time bytes
  // before the entry point runs (see sim/DriverState.h).
  bool restoreDriverState = true;
};

struct ImageRecord {
  EFI_HANDLE handle = nullptr;
  std::optional<EFI_GUID> fileGuid;
  bool started = false;
  EFI_STATUS status = EFI_SUCCESS;  // of the entry point, once started
};

// An image that LoadImage can load from a firmware volume: the host code
// that stands for it.
using HostImageEntry = std::function<EFI_STATUS(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable)>;

// The subsystem in the header of a firmware file's image. LoadImage gives
// the image the memory types its subsystem calls for, as real firmware
// does: an application runs from EfiLoaderCode/EfiLoaderData, a
// boot-service driver from EfiBootServicesCode/EfiBootServicesData and a
// runtime driver from EfiRuntimeServicesCode/EfiRuntimeServicesData.
enum class ImageSubsystem { Application, BootServiceDriver, RuntimeDriver };

class Machine {
 public:
  Machine();
  explicit Machine(MachineConfig config);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // --- Current machine --------------------------------------------------------
  static Machine* Current();
  void MakeCurrent();
  bool IsCurrent() const { return Current() == this; }

  // --- Boots --------------------------------------------------------------------
  // Starts a new boot (ending the running one first, as a reset does) and
  // makes this machine current. The boot hooks run at its end, in the order
  // they were added.
  void Boot();
  // Ends the running boot: events are dropped without running, handles,
  // configuration table, per-boot objects and pool blocks are released and
  // volatile variables are dropped.
  void Shutdown();
  bool Booted() const;
  unsigned BootCount() const;
  void OnBoot(std::function<void(Machine&)> hook);
  // Keeps an object (a simulated service) alive for the machine's life, or
  // until the running boot ends; returns it for convenience.
  template <typename T>
  std::shared_ptr<T> Keep(std::shared_ptr<T> object) {
    KeepObject(object);
    return object;
  }
  template <typename T>
  std::shared_ptr<T> KeepForBoot(std::shared_ptr<T> object) {
    KeepObjectForBoot(object);
    return object;
  }

  // --- Firmware tables of the running boot --------------------------------------
  EFI_SYSTEM_TABLE* SystemTable();
  EFI_BOOT_SERVICES* BootServices();
  EFI_RUNTIME_SERVICES* RuntimeServices();
  // The image handle of the firmware itself (parent of started images).
  EFI_HANDLE FirmwareImageHandle() const;
  EFI_HANDLE ConsoleHandle() const;

  // --- Images ----------------------------------------------------------------------
  // Loads a driver as an image and runs its entry point: creates the image
  // handle with EFI_LOADED_IMAGE_PROTOCOL (SystemTable, ParentHandle,
  // DeviceHandle, FilePath, ImageCodeType/DataType), restores the driver's
  // load-time state, calls entry(image handle, system table) at
  // TPL_APPLICATION and returns its status.
  EFI_STATUS StartImage(EFI_IMAGE_ENTRY_POINT entry, const ImageOptions& options = {},
                        EFI_HANDLE* imageHandle = nullptr);
  // Makes a file loadable by LoadImage from a device path that ends in a
  // firmware-file node with this name, under a handle carrying
  // EFI_FIRMWARE_VOLUME2_PROTOCOL: `volume` when given, any volume when
  // nullptr. `subsystem` is that of the image (see ImageSubsystem). Kept
  // across boots.
  void AddFirmwareImage(const EFI_GUID& fileGuid, HostImageEntry entry, EFI_HANDLE volume = nullptr,
                        ImageSubsystem subsystem = ImageSubsystem::Application);
  // The bytes of a PE32 section that stands for a host image. A firmware
  // volume whose EFI_FIRMWARE_VOLUME2_PROTOCOL returns them from
  // ReadSection(file, EFI_SECTION_PE32, 0) makes the file loadable: LoadImage
  // of a device path "volume + firmware-file node" that AddFirmwareImage
  // does not know reads the file's PE32 section through the protocol on the
  // volume's handle (EFI_NOT_FOUND when the volume has no such file or
  // section, the volume's failure status otherwise, EFI_LOAD_ERROR when the
  // section is no image of this machine). Kept across boots.
  std::vector<std::uint8_t> HostImageSection(HostImageEntry entry,
                                             ImageSubsystem subsystem = ImageSubsystem::Application);
  // Images loaded in the running boot, in load order. As in real firmware,
  // StartImage unloads an application when it returns, and any image whose
  // entry point returned an error.
  std::vector<ImageRecord> Images() const;

  // --- Protocols, host side ------------------------------------------------------
  // InstallProtocolInterface with the same rules and notifications.
  EFI_STATUS InstallProtocol(EFI_HANDLE* handle, const EFI_GUID& protocol, VOID* interface);
  EFI_STATUS UninstallProtocol(EFI_HANDLE handle, const EFI_GUID& protocol, VOID* interface);
  // Looks up without side effects (no notification key consumed).
  VOID* FindProtocol(const EFI_GUID& protocol) const;
  VOID* FindProtocol(EFI_HANDLE handle, const EFI_GUID& protocol) const;
  std::vector<EFI_HANDLE> Handles() const;
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID& protocol) const;
  std::vector<HandleInfo> HandleDatabase() const;
  // The bytes of the handle's device path up to and including the end node.
  std::optional<std::vector<std::uint8_t>> DevicePathOf(EFI_HANDLE handle) const;
  // The handle whose device path has exactly these bytes, or nullptr.
  EFI_HANDLE FindHandleByDevicePath(std::span<const std::uint8_t> path) const;
  // Every installation, reinstallation and removal of the running boot.
  const std::deque<ProtocolLogEntry>& ProtocolLog() const;
  std::size_t NotifyRegistrationCount(const EFI_GUID& protocol) const;

  // --- Events -------------------------------------------------------------------------
  void SignalEventGroup(const EFI_GUID& group);
  void SignalEndOfDxe() { SignalEventGroup(gEfiEndOfDxeEventGroupGuid); }
  EFI_TPL Tpl() const;
  std::vector<EventInfo> Events() const;
  bool IsEventLive(EFI_EVENT event) const;
  // Lets simulated time pass: timers fire, the clock moves.
  void AdvanceTime(std::uint64_t nanoseconds);
  // Asked by WaitForEvent when nothing can become ready (e.g. to type keys);
  // returns true when it changed something.
  void SetIdleHook(std::function<bool(Machine&)> hook);

  // --- Configuration table ------------------------------------------------------------
  // InstallConfigurationTable with the same rules (NULL table deletes).
  EFI_STATUS InstallConfigurationTable(const EFI_GUID& guid, VOID* table);
  VOID* FindConfigurationTable(const EFI_GUID& guid) const;

  // --- Memory, variables, clock, console, hardware -------------------------------------
  Pool& Memory();
  PoolAllocator& Allocator() { return Memory(); }
  // Live page allocations (AllocatePages) of the running boot.
  std::size_t LivePageAllocations() const;
  VariableStore& Variables();
  EFI_TIME Clock() const;
  EFI_STATUS SetClock(const EFI_TIME& time);
  // Makes the next `count` GetTime calls fail with `status`.
  void FailGetTime(EFI_STATUS status, unsigned count = 1);
  // The console of the running boot.
  Console& TextConsole();
  Chipset& Hardware();
  // The last SetWatchdogTimer timeout of the running boot, if any was set.
  std::optional<UINTN> WatchdogTimeout() const;

  // --- Resets ---------------------------------------------------------------------------
  const std::vector<ResetRecord>& Resets() const;
  std::size_t ResetCount() const { return Resets().size(); }
  std::optional<ResetRecord> LastReset() const;

  // --- Misuse -----------------------------------------------------------------------------
  ErrorLog& Errors();

  struct Impl;

 private:
  void KeepObject(std::shared_ptr<void> object);
  void KeepObjectForBoot(std::shared_ptr<void> object);

  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
