// The EFI_BOOT_SERVICES table: EFIAPI entry points that serve the running
// boot of the current machine.
#include <cstdlib>
#include <cstring>

#include "MachineImpl.h"
#include "sim/Text.h"

namespace sim {
namespace {

using Impl = Machine::Impl;

// Looked up afresh on each call, as the EFIAPI signatures carry no context pointer. There must be
// an active machine with a boot in progress, because the pointer is dereferenced unchecked.
BootState& Boot() { return *Impl::Active().boot; }

// Upper bound on GUID/interface pairs of one variadic call; a call without
// its NULL terminator is refused instead of reading on for ever.
constexpr std::size_t kMaxPairs = 64;

// Reads the GUID/interface pairs of a variadic protocol call up to its NULL
// GUID; false when no NULL comes within kMaxPairs pairs.
bool ReadProtocolPairs(__builtin_ms_va_list& args, core::ProtocolPairs& pairs) {
  // The bound is inclusive, so the terminator may follow a full set. With 64 pairs the pass at i =
  // 64 reads the NULL and succeeds; a 65th GUID in that place ends the loop with false.
  for (std::size_t i = 0; i <= kMaxPairs; ++i) {
    // The GUID is read alone first, because the terminator is a single NULL with no interface
    // behind it. The ms_ forms match a Microsoft x64 variadic call, whose arguments lie elsewhere
    // than in a System V one.
    auto* guid = __builtin_va_arg(args, const EFI_GUID*);
    if (guid == nullptr) return true;
    auto* interface = __builtin_va_arg(args, VOID*);
    pairs.emplace_back(guid, interface);
  }
  return false;
}

// Leaves a record in the machine's error list besides the status, so the mistake shows up even if
// the calling image ignores the return value.
EFI_STATUS RefuseUnterminatedPairs(const char* service) {
  Impl::Active().errors.Add(std::string(service) + ": no NULL after " + std::to_string(kMaxPairs) + " pairs");
  return EFI_INVALID_PARAMETER;
}

// --- Task priority ------------------------------------------------------------
EFI_TPL EFIAPI RaiseTpl(EFI_TPL NewTpl) { return Boot().events.Raise(NewTpl); }
VOID EFIAPI RestoreTpl(EFI_TPL OldTpl) { Boot().events.Restore(OldTpl); }

// --- Memory -------------------------------------------------------------------
EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                EFI_PHYSICAL_ADDRESS* Memory) {
  if (Memory == nullptr || Type >= MaxAllocateType || Pages == 0) return EFI_INVALID_PARAMETER;
  // Values from EfiMaxMemoryType up to 0x6FFFFFFF are refused, while 0x70000000 and above pass.
  // The type is only validated: the page record made below does not keep it.
  if (MemoryType == EfiConventionalMemory || (MemoryType >= EfiMaxMemoryType && MemoryType < 0x70000000u))
    return EFI_INVALID_PARAMETER;
  if (Type == AllocateAddress) return EFI_NOT_FOUND;  // host memory cannot be placed
  // The cap of 2^20 pages is 4 GiB at 4 KiB a page, and it also keeps the multiplication below
  // from overflowing.
  if (Pages > (std::size_t{1} << 20)) return EFI_OUT_OF_RESOURCES;
  const std::size_t bytes = Pages * EFI_PAGE_SIZE;
  // The size is a whole multiple of the alignment, as aligned_alloc expects. The page-aligned
  // result is what lets the address pass the check in FreePages later.
  auto* memory = static_cast<std::uint8_t*>(std::aligned_alloc(EFI_PAGE_SIZE, bytes));
  if (memory == nullptr) return EFI_OUT_OF_RESOURCES;
  const auto address = reinterpret_cast<std::uintptr_t>(memory);
  // For AllocateMaxAddress, *Memory is an input: the highest address the last byte may have. Two
  // pages at 0x10000 end at 0x11FFF, so a limit of 0x11FFF is met and 0x11FFE is not. The host
  // picks the address and the limit is only tested afterwards.
  if (Type == AllocateMaxAddress && address + bytes - 1 > *Memory) {
    std::free(memory);
    return EFI_NOT_FOUND;
  }
  // Uses the same fill byte as the pool, so the contents do not depend on what the host heap held
  // before.
  std::memset(memory, Pool::kFreshFill, bytes);
  // The start address is the key and the page count is kept with it; FreePages needs both to
  // match.
  Boot().pages.emplace(address, BootState::Pages{memory, Pages});
  *Memory = address;
  return EFI_SUCCESS;
}

// Frees whole allocations only. After four pages were allocated at A, a call for two pages at A,
// or for any count at A + 0x1000, finds no match, is recorded as an error and frees nothing.
EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  BootState& b = Boot();
  if (Memory % EFI_PAGE_SIZE != 0) return EFI_INVALID_PARAMETER;
  auto it = b.pages.find(static_cast<std::uintptr_t>(Memory));
  if (it == b.pages.end() || it->second.count != Pages) {
    Impl::Active().errors.Add("FreePages: no allocation of " + std::to_string(Pages) + " page(s) at that address");
    return EFI_NOT_FOUND;
  }
  // The memory goes first, because the iterator that holds the pointer is invalid after the erase.
  std::free(it->second.memory);
  b.pages.erase(it);
  return EFI_SUCCESS;
}

// Ignores its arguments and writes none of the outputs, so callers get no map key or descriptor
// size from it.
EFI_STATUS EFIAPI GetMemoryMap(UINTN*, EFI_MEMORY_DESCRIPTOR*, UINTN*, UINTN*, UINT32*) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer) {
  // The pool belongs to the machine, whereas page allocations are recorded in the boot state.
  return Impl::Active().pool.AllocatePool(PoolType, Size, Buffer);
}

EFI_STATUS EFIAPI FreePool(VOID* Buffer) { return Impl::Active().pool.FreePool(Buffer); }

// --- Events -------------------------------------------------------------------
EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID* NotifyContext,
                              EFI_EVENT* Event) {
  // Shares its path with CreateEventEx; the null argument means the event belongs to no group.
  return Boot().events.Create(Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, Event);
}

EFI_STATUS EFIAPI CreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                const VOID* NotifyContext, const EFI_GUID* EventGroup, EFI_EVENT* Event) {
  return Boot().events.Create(Type, NotifyTpl, NotifyFunction, NotifyContext, EventGroup, Event);
}

EFI_STATUS EFIAPI SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  return Boot().events.SetTimer(Event, Type, TriggerTime);
}

EFI_STATUS EFIAPI WaitForEvent(UINTN NumberOfEvents, EFI_EVENT* Event, UINTN* Index) {
  return Boot().events.Wait(NumberOfEvents, Event, Index);
}

EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event) { return Boot().events.Signal(Event); }
EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event) { return Boot().events.Close(Event); }
EFI_STATUS EFIAPI CheckEvent(EFI_EVENT Event) { return Boot().events.Check(Event); }

// --- Protocol handlers ----------------------------------------------------------
EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                           EFI_INTERFACE_TYPE InterfaceType, VOID* Interface) {
  return Boot().protocols.Install(Handle, Protocol, InterfaceType, Interface);
}

EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID* OldInterface,
                                             VOID* NewInterface) {
  return Boot().protocols.Reinstall(Handle, Protocol, OldInterface, NewInterface);
}

EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID* Interface) {
  return Boot().protocols.Uninstall(Handle, Protocol, Interface);
}

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID** Interface) {
  return Boot().protocols.HandleProtocol(Handle, Protocol, Interface);
}

EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID* Protocol, EFI_EVENT Event, VOID** Registration) {
  return Boot().protocols.RegisterNotify(Protocol, Event, Registration);
}

EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol, VOID* SearchKey,
                               UINTN* BufferSize, EFI_HANDLE* Buffer) {
  return Boot().protocols.LocateHandle(SearchType, Protocol, SearchKey, BufferSize, Buffer);
}

EFI_STATUS EFIAPI LocateDevicePath(const EFI_GUID* Protocol, EFI_DEVICE_PATH_PROTOCOL** DevicePath,
                                   EFI_HANDLE* Device) {
  return Boot().protocols.LocateDevicePath(Protocol, DevicePath, Device);
}

EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_GUID* Guid, VOID* Table) {
  // Handled by the machine itself, not by the boot's protocol database.
  return Impl::Active().InstallConfigurationTable(Guid, Table);
}

// --- Images -------------------------------------------------------------------
// Reads the PE32 section of a file through the firmware-volume protocol on
// the volume's handle, as LoadImage does in real firmware, and finds the
// host image it stands for. The section is read into a buffer of LoadImage's
// own (no pool memory).
EFI_STATUS ReadVolumeImage(Impl& m, EFI_HANDLE volume, const EFI_GUID& file, HostImageEntry* entry,
                           ImageSubsystem* subsystem) {
  // Works through whatever protocol instance is installed on the volume handle, so the answer
  // comes from that instance's own ReadSection.
  auto* fv = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(m.boot->protocols.Find(volume, gEfiFirmwareVolume2ProtocolGuid));
  if (fv == nullptr || fv->ReadSection == nullptr) return EFI_NOT_FOUND;
  std::uint8_t bytes[64] = {};
  // A non-null buffer pointer makes ReadSection fill the caller's buffer; with null it would
  // allocate one from pool. The size goes in as the capacity of 64 and comes back as the length to
  // look up.
  VOID* buffer = bytes;
  UINTN size = sizeof(bytes);
  UINT32 authentication = 0;
  const EFI_STATUS status = fv->ReadSection(fv, &file, EFI_SECTION_PE32, 0, &buffer, &size, &authentication);
  if (EFI_ERROR(status)) return status;
  // A warning, such as the one for a section cut to the buffer size, is not an EFI_ERROR and gets
  // past the test above. Only plain success leads to a lookup, so a truncated section ends as a
  // load error.
  const Impl::HostImage* image = status == EFI_SUCCESS ? m.HostImageOf(bytes, size) : nullptr;
  if (image == nullptr) return EFI_LOAD_ERROR;  // not an image this machine can run
  *entry = image->entry;
  *subsystem = image->subsystem;
  return EFI_SUCCESS;
}

// Resolves the device path to a volume handle plus a file GUID, takes the entry point from the
// registered images or else from the volume, and stores a new image record under a fresh handle.
// Nothing is recorded until every check has passed, so the early returns need no cleanup.
EFI_STATUS EFIAPI LoadImage(BOOLEAN, EFI_HANDLE ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                            VOID* SourceBuffer, UINTN, EFI_HANDLE* ImageHandle) {
  Impl& m = Impl::Active();
  BootState& b = *m.boot;
  if (ImageHandle == nullptr) return EFI_INVALID_PARAMETER;
  // The parent must itself be a loaded image. StartImage and UnloadImage remove this protocol on
  // unload, so the handle of an unloaded image no longer qualifies.
  if (b.protocols.Find(ParentImageHandle, gEfiLoadedImageProtocolGuid) == nullptr) return EFI_INVALID_PARAMETER;
  if (SourceBuffer != nullptr) return EFI_UNSUPPORTED;  // the host runs no image bytes
  if (DevicePath == nullptr) return EFI_NOT_FOUND;
  // LocateDevicePath moves this pointer past the part that matched the volume, leaving it on the
  // file node.
  EFI_DEVICE_PATH_PROTOCOL* rest = DevicePath;
  EFI_HANDLE volume = nullptr;
  if (b.protocols.LocateDevicePath(&gEfiFirmwareVolume2ProtocolGuid, &rest, &volume) != EFI_SUCCESS)
    return EFI_NOT_FOUND;
  const auto restSize = core::DevicePathSize(rest);
  // What remains must be exactly one file node and an end node: 20 + 4 = 24 bytes. The size is
  // tested before the node is read, so the cast below covers a complete node.
  if (!restSize || *restSize != sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) + sizeof(EFI_DEVICE_PATH_PROTOCOL) ||
      rest->Type != MEDIA_DEVICE_PATH || rest->SubType != MEDIA_PIWG_FW_FILE_DP)
    return EFI_NOT_FOUND;
  const auto* node = reinterpret_cast<const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH*>(rest);
  const EFI_GUID file = node->FvFileName;
  HostImageEntry entry;
  ImageSubsystem subsystem = ImageSubsystem::Application;
  // The first match wins, so the order of registration counts. A candidate with a null volume
  // matches its GUID in any volume and hides later entries for the same file.
  for (const auto& candidate : m.firmwareImages) {
    if (SameGuid(candidate.fileGuid, file) && (candidate.volume == nullptr || candidate.volume == volume)) {
      entry = candidate.entry;
      subsystem = candidate.subsystem;
      break;
    }
  }
  // An entry that is still empty means the registered images gave nothing to run, so the volume is
  // asked for the file's section.
  if (!entry) {
    const EFI_STATUS status = ReadVolumeImage(m, volume, file, &entry, &subsystem);
    if (status != EFI_SUCCESS) return status;
  }
  auto image = std::make_unique<BootState::Image>();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(rest);
  // The record owns a copy of the remaining path, end node included, and does not depend on the
  // caller's device path memory.
  image->filePath.assign(bytes, bytes + *restSize);
  image->entry = std::move(entry);
  image->fileGuid = file;
  // StartImage reads this flag to decide whether an image that returned success stays loaded.
  image->application = subsystem == ImageSubsystem::Application;
  image->loaded.ParentHandle = ParentImageHandle;
  image->loaded.DeviceHandle = volume;
  // These types are only reported through the loaded-image protocol; no memory is allocated for
  // the image here.
  switch (subsystem) {
    case ImageSubsystem::Application:
      image->loaded.ImageCodeType = EfiLoaderCode;
      image->loaded.ImageDataType = EfiLoaderData;
      break;
    case ImageSubsystem::BootServiceDriver:
      image->loaded.ImageCodeType = EfiBootServicesCode;
      image->loaded.ImageDataType = EfiBootServicesData;
      break;
    case ImageSubsystem::RuntimeDriver:
      image->loaded.ImageCodeType = EfiRuntimeServicesCode;
      image->loaded.ImageDataType = EfiRuntimeServicesData;
      break;
  }
  // The reference is taken before the move empties the pointer. It stays valid as the list grows,
  // because the list holds owning pointers and the record itself does not move.
  BootState::Image& record = *image;
  b.images.push_back(std::move(image));
  *ImageHandle = m.NewImageHandle(record);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI StartImage(EFI_HANDLE ImageHandle, UINTN* ExitDataSize, CHAR16** ExitData) {
  BootState& b = Boot();
  BootState::Image* image = b.FindImage(ImageHandle);
  // An image runs at most once: a driver that stays loaded keeps its started flag, so a second
  // call is refused.
  if (image == nullptr || image->started || !image->entry) return EFI_INVALID_PARAMETER;
  // Both outputs are cleared up front, so a caller sees no exit data, whatever the entry returns.
  if (ExitDataSize != nullptr) *ExitDataSize = 0;
  if (ExitData != nullptr) *ExitData = nullptr;
  // Set before the entry runs, so a nested StartImage on the same handle is refused and
  // UnloadImage asks for the image's Unload handler.
  image->started = true;
  HostImageEntry entry = image->entry;  // the image list may grow while it runs
  const EFI_STATUS status = entry(ImageHandle, &b.system);
  // The old pointer may dangle by now, so the record is looked up again by its handle.
  BootState::Image* still = Boot().FindImage(ImageHandle);  // unless it unloaded itself
  if (still == nullptr) return status;
  // Kept for images that stay loaded. A driver that returns a warning stays too, since EFI_ERROR
  // is false for warnings.
  still->status = status;
  // An application that returned, and any image that failed, is unloaded.
  if (EFI_ERROR(status) || still->application) {
    // The protocol is uninstalled before the record is erased, because the interface lies inside
    // the record. In the other order the database would point at freed memory.
    b.protocols.Uninstall(ImageHandle, &gEfiLoadedImageProtocolGuid, &still->loaded);
    std::erase_if(b.images, [&](const auto& entry) { return entry->handle == ImageHandle; });
  }
  return status;
}

// Returns to its caller without ending the image; an image finishes by returning from its entry
// point.
EFI_STATUS EFIAPI Exit(EFI_HANDLE, EFI_STATUS, UINTN, CHAR16*) { return EFI_UNSUPPORTED; }

// An image that was never started is removed at once. A started one must supply an Unload handler
// and have it succeed first.
EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE ImageHandle) {
  BootState& b = Boot();
  BootState::Image* image = b.FindImage(ImageHandle);
  if (image == nullptr) return EFI_INVALID_PARAMETER;
  if (image->started) {
    if (image->loaded.Unload == nullptr) return EFI_UNSUPPORTED;
    EFI_STATUS status = image->loaded.Unload(ImageHandle);
    // Any status other than success, warnings included, keeps the image loaded and goes back to
    // the caller.
    if (status != EFI_SUCCESS) return status;
    // The handler may have removed the record itself, so the old pointer is not reused; a missing
    // record then counts as done.
    image = b.FindImage(ImageHandle);
    if (image == nullptr) return EFI_SUCCESS;
  }
  b.protocols.Uninstall(ImageHandle, &gEfiLoadedImageProtocolGuid, &image->loaded);
  std::erase_if(b.images, [&](const auto& entry) { return entry->handle == ImageHandle; });
  return EFI_SUCCESS;
}

// Refuses without changing any state, so the boot services stay in force after the call.
EFI_STATUS EFIAPI ExitBootServices(EFI_HANDLE, UINTN) { return EFI_UNSUPPORTED; }

// --- Miscellaneous ----------------------------------------------------------------
EFI_STATUS EFIAPI GetNextMonotonicCount(UINT64* Count) {
  if (Count == nullptr) return EFI_INVALID_PARAMETER;
  Impl& m = Impl::Active();
  *Count = (static_cast<UINT64>(m.monotonicHigh) << 32) | m.monotonicLow;
  // The caller gets the value from before the increment. With high 1 and low 0xFFFFFFFF it reads
  // 0x1FFFFFFFF; low then wraps to 0 and carries, so the next call reads 0x200000000. The counters
  // live in the machine, not in the boot state.
  if (++m.monotonicLow == 0) ++m.monotonicHigh;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stall(UINTN Microseconds) {
  // The delay is passed to the event clock in nanoseconds: Stall(50) advances it by 50,000.
  Boot().events.AdvanceTime(static_cast<std::uint64_t>(Microseconds) * 1000);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetWatchdogTimer(UINTN Timeout, UINT64, UINTN, CHAR16*) {
  // Only the timeout is stored; the code and data arguments are dropped and no timer is armed
  // here.
  Boot().watchdog = Timeout;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConnectController(EFI_HANDLE, EFI_HANDLE*, EFI_DEVICE_PATH_PROTOCOL*, BOOLEAN) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE, EFI_HANDLE, EFI_HANDLE) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID** Interface, EFI_HANDLE AgentHandle,
                               EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  return Boot().protocols.OpenProtocol(Handle, Protocol, Interface, AgentHandle, ControllerHandle, Attributes);
}

EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, EFI_HANDLE AgentHandle,
                                EFI_HANDLE ControllerHandle) {
  return Boot().protocols.CloseProtocol(Handle, Protocol, AgentHandle, ControllerHandle);
}

EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** EntryBuffer, UINTN* EntryCount) {
  return Boot().protocols.OpenProtocolInformation(Handle, Protocol, EntryBuffer, EntryCount);
}

EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID*** ProtocolBuffer, UINTN* ProtocolBufferCount) {
  return Boot().protocols.ProtocolsPerHandle(Handle, ProtocolBuffer, ProtocolBufferCount);
}

EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol, VOID* SearchKey,
                                     UINTN* NoHandles, EFI_HANDLE** Buffer) {
  return Boot().protocols.LocateHandleBuffer(SearchType, Protocol, SearchKey, NoHandles, Buffer);
}

EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID* Protocol, VOID* Registration, VOID** Interface) {
  return Boot().protocols.LocateProtocol(Protocol, Registration, Interface);
}

// All pairs are collected before the protocol database is touched, so a list without its
// terminator installs nothing. The argument list is closed ahead of both returns.
EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE* Handle, ...) {
  core::ProtocolPairs pairs;
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, Handle);
  const bool terminated = ReadProtocolPairs(args, pairs);
  __builtin_ms_va_end(args);
  if (!terminated) return RefuseUnterminatedPairs("InstallMultipleProtocolInterfaces");
  return Boot().protocols.InstallMultiple(Handle, pairs);
}

// Reads its list as the installing call does, and likewise removes nothing when the terminator is
// absent. Here the handle is passed by value, as no new one can be created.
EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...) {
  core::ProtocolPairs pairs;
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, Handle);
  const bool terminated = ReadProtocolPairs(args, pairs);
  __builtin_ms_va_end(args);
  if (!terminated) return RefuseUnterminatedPairs("UninstallMultipleProtocolInterfaces");
  return Boot().protocols.UninstallMultiple(Handle, pairs);
}

EFI_STATUS EFIAPI CalculateCrc32(VOID* Data, UINTN DataSize, UINT32* Crc32Out) {
  // An empty range is an invalid parameter, not a checksum of nothing.
  if (Data == nullptr || DataSize == 0 || Crc32Out == nullptr) return EFI_INVALID_PARAMETER;
  *Crc32Out = Crc32({static_cast<const std::uint8_t*>(Data), DataSize});
  return EFI_SUCCESS;
}

VOID EFIAPI CopyMemService(VOID* Destination, const VOID* Source, UINTN Length) {
  // memmove allows the two ranges to overlap, as CopyMem must. The length test keeps null pointers
  // with zero length away from the C library, where they are undefined.
  if (Length != 0) std::memmove(Destination, Source, Length);
}

VOID EFIAPI SetMemService(VOID* Buffer, UINTN Size, UINT8 Value) {
  // SetMem takes the size before the value, the reverse of memset, so the two are swapped here.
  if (Size != 0) std::memset(Buffer, Value, Size);
}

}  // namespace

// Overwrites the whole table, header included. Header fields are not set here, so they must be
// filled in after this call; anything written earlier is lost.
void FillBootServices(EFI_BOOT_SERVICES& t) {
  t = EFI_BOOT_SERVICES{};
  t.RaiseTPL = RaiseTpl;
  t.RestoreTPL = RestoreTpl;
  t.AllocatePages = AllocatePages;
  t.FreePages = FreePages;
  t.GetMemoryMap = GetMemoryMap;
  t.AllocatePool = AllocatePool;
  t.FreePool = FreePool;
  t.CreateEvent = CreateEvent;
  t.SetTimer = SetTimer;
  t.WaitForEvent = WaitForEvent;
  t.SignalEvent = SignalEvent;
  t.CloseEvent = CloseEvent;
  t.CheckEvent = CheckEvent;
  t.InstallProtocolInterface = InstallProtocolInterface;
  t.ReinstallProtocolInterface = ReinstallProtocolInterface;
  t.UninstallProtocolInterface = UninstallProtocolInterface;
  t.HandleProtocol = HandleProtocol;
  t.Reserved = nullptr;
  t.RegisterProtocolNotify = RegisterProtocolNotify;
  t.LocateHandle = LocateHandle;
  t.LocateDevicePath = LocateDevicePath;
  t.InstallConfigurationTable = InstallConfigurationTable;
  t.LoadImage = LoadImage;
  t.StartImage = StartImage;
  t.Exit = Exit;
  t.UnloadImage = UnloadImage;
  t.ExitBootServices = ExitBootServices;
  t.GetNextMonotonicCount = GetNextMonotonicCount;
  t.Stall = Stall;
  t.SetWatchdogTimer = SetWatchdogTimer;
  t.ConnectController = ConnectController;
  t.DisconnectController = DisconnectController;
  t.OpenProtocol = OpenProtocol;
  t.CloseProtocol = CloseProtocol;
  t.OpenProtocolInformation = OpenProtocolInformation;
  t.ProtocolsPerHandle = ProtocolsPerHandle;
  t.LocateHandleBuffer = LocateHandleBuffer;
  t.LocateProtocol = LocateProtocol;
  t.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  t.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfaces;
  t.CalculateCrc32 = CalculateCrc32;
  t.CopyMem = CopyMemService;
  t.SetMem = SetMemService;
  t.CreateEventEx = CreateEventEx;
}

}  // namespace sim
