/*
 * Implements a simulated machine whose lasting state sits in Impl and whose per-boot state sits in
 * a BootState that StartBoot builds and EndBoot destroys. Firmware services receive no machine
 * argument, so they find theirs through one process-wide current pointer; the methods here that
 * start images, signal groups or advance a booted machine's time set it first. A boot fills and
 * seals the service tables, creates the console and then runs the boot hooks. Without a boot,
 * queries give empty answers, while some operations return EFI_NOT_READY and others abort.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "MachineImpl.h"
#include "sim/DriverState.h"
#include "sim/Text.h"

namespace sim {
namespace {

// Does not own the machine; the destructor clears it when the machine being destroyed is the
// current one.
Machine* gCurrent = nullptr;

// The major number is in the upper 16 bits and the minor, times ten, in the lower: 2 and 70 give
// 0x00020046, read as 2.7.
constexpr UINT32 kUefiRevision = (2u << 16) | 70u;

// Used where a call has no machine or boot to act on and no sensible result to give. The flush
// comes first because abort need not write out buffered output.
[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "simulated firmware: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

// Must run after the last change to a table, because the checksum covers every byte of it,
// function pointers and padding included.
template <typename Table>
void SealHeader(Table& table, UINT64 signature) {
  table.Hdr.Signature = signature;
  table.Hdr.Revision = kUefiRevision;
  table.Hdr.HeaderSize = sizeof(Table);
  // The checksum field is part of the bytes summed, so it has to read zero during the calculation,
  // as it does when a client verifies the table.
  table.Hdr.CRC32 = 0;
  table.Hdr.Reserved = 0;
  table.Hdr.CRC32 = Crc32({reinterpret_cast<const std::uint8_t*>(&table), sizeof(Table)});
}

// Runs from EventCore::Check when someone polls or waits for a key. Signalling here sets the flag
// that Check reads right after; with no key pending the event stays unsignalled and the check
// reports not ready.
void EFIAPI WaitForKeyNotify(EFI_EVENT Event, VOID* Context) {
  auto* console = static_cast<Console*>(Context);
  if (console->PendingKeys() > 0) Machine::Impl::Active().boot->events.Signal(Event);
}

// Layout of a host-image section: "MZ" and padding as a PE image starts,
// a signature, the machine it belongs to and the image's number there.
struct HostImageSectionBytes {
  std::uint8_t dosMagic[2];
  std::uint8_t zero[6];
  std::uint8_t signature[8];
  std::uint64_t machine;
  std::uint64_t index;
};
// The fields add up to 2 + 6 + 8 + 8 + 8 = 32 bytes with no padding between them. HostImageOf
// accepts only this exact size.
static_assert(sizeof(HostImageSectionBytes) == 32);
constexpr std::uint8_t kHostImageSignature[8] = {'S', 'I', 'M', 'H', 'O', 'S', 'T', '1'};

// A fixed start, independent of the host's clock, keeps runs repeatable.
EFI_TIME DefaultClock() {
  EFI_TIME t{};
  t.Year = 2025;
  t.Month = 1;
  t.Day = 1;
  t.Hour = 12;
  t.TimeZone = 0x07FF;  // unspecified
  return t;
}

}  // namespace

// ---------------------------------------------------------------------------
// BootState
// ---------------------------------------------------------------------------

BootState::BootState(Machine::Impl& machine)
    : events(machine.errors, machine.nextId),
      protocols(machine.errors, events, machine.pool, machine.guids, machine.nextId, protocolLog) {}

// Drops the events before the pages go, so no notification can run against freed memory. The page
// blocks are released with std::free, so whatever fills the map must allocate to match.
BootState::~BootState() {
  events.DropAll();
  for (auto& [address, block] : pages) std::free(block.memory);
}

// Call after every change to the configuration list or the system table. Growing the list can move
// its storage, so the pointer in the table is taken anew before the checksum is made.
void BootState::UpdateSystemTableCrc() {
  system.NumberOfTableEntries = configuration.size();
  system.ConfigurationTable = configuration.empty() ? nullptr : configuration.data();
  SealHeader(system, EFI_SYSTEM_TABLE_SIGNATURE);
}

// Returns null once the image has left the list. The list holds pointers, so a record keeps its
// address while others are added or removed.
BootState::Image* BootState::FindImage(EFI_HANDLE handle) {
  for (auto& image : images)
    if (image->handle == handle) return image.get();
  return nullptr;
}

// ---------------------------------------------------------------------------
// Machine::Impl
// ---------------------------------------------------------------------------

Machine::Impl::Impl(Machine& machine, MachineConfig configuration)
    : owner(machine), config(std::move(configuration)), variables(config.variableLimits), clock(DefaultClock()) {}

Machine::Impl::~Impl() { EndBoot(); }

// For services that need a running boot: a call without a current machine or without a boot ends
// the process instead of returning a status.
Machine::Impl& Machine::Impl::Active() {
  if (gCurrent == nullptr) Die("a firmware service was called while no machine is current");
  Impl& impl = *gCurrent->impl_;
  if (impl.boot == nullptr) Die("a firmware service was called while the current machine is not booted");
  return impl;
}

// Weaker than Active: the machine returned may be without a boot, so callers must not assume that
// `boot` is set.
Machine::Impl& Machine::Impl::CurrentOrAbort(const char* what) {
  if (gCurrent == nullptr) Die(std::string(what) + " was called while no machine is current");
  return *gCurrent->impl_;
}

// Rebooting is allowed at any time, since a boot still running is ended first. Event and handle
// numbers come from the machine's nextId, which is not reset here.
void Machine::Impl::StartBoot() {
  EndBoot();
  ++boots;
  // The high part grows with each boot while the low part restarts, so the pair, compared high
  // part first, exceeds every value of an earlier boot.
  ++monotonicHigh;
  monotonicLow = 0;
  boot = std::make_unique<BootState>(*this);
  BootState& b = *boot;
  // The reference to the boot cannot dangle, because the callback is stored in that same boot's
  // event core.
  b.events.onClose = [&b](EFI_EVENT event) { b.protocols.ForgetEvent(event); };
  b.events.onTimePassed = [this](std::uint64_t ns) { AdvanceClock(ns); };
  // The hook is looked up at each call, so SetIdleHook also takes effect in the middle of a boot.
  b.events.onIdle = [this]() { return idleHook ? idleHook(owner) : false; };

  FillBootServices(b.boot);
  // Sealed only once all service pointers are in place; a later change to the table would leave
  // its checksum stale.
  SealHeader(b.boot, EFI_BOOT_SERVICES_SIGNATURE);
  FillRuntimeServices(b.runtime);
  SealHeader(b.runtime, EFI_RUNTIME_SERVICES_SIGNATURE);

  // Copied into the boot because the system table keeps a bare pointer to the text, which must
  // stay valid as long as the table.
  b.vendor = config.firmwareVendor;
  b.system.FirmwareVendor = b.vendor.data();
  b.system.FirmwareRevision = config.firmwareRevision;
  b.system.BootServices = &b.boot;
  b.system.RuntimeServices = &b.runtime;

  // The firmware's own image handle.
  b.firmwareLoadedImage.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  b.firmwareLoadedImage.SystemTable = &b.system;
  b.firmwareLoadedImage.ImageCodeType = EfiBootServicesCode;
  b.firmwareLoadedImage.ImageDataType = EfiBootServicesData;
  b.protocols.Install(&b.firmwareImage, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &b.firmwareLoadedImage);

  // The console: one handle with both text protocols.
  b.console = std::make_unique<Console>(config.consoleColumns, config.consoleRows);
  EFI_EVENT waitForKey = nullptr;
  // As a wait-type event it has its function run only when checked, so nothing needs to signal it
  // when a key arrives. The context is a bare pointer to the console, which the boot owns.
  b.events.Create(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitForKeyNotify, b.console.get(), nullptr, &waitForKey);
  b.console->AttachWaitForKey(waitForKey);
  b.protocols.InstallMultiple(&b.consoleHandle, {{&gEfiSimpleTextOutProtocolGuid, b.console->Output()},
                                                 {&gEfiSimpleTextInProtocolGuid, b.console->Input()}});
  b.system.ConsoleInHandle = b.consoleHandle;
  b.system.ConIn = b.console->Input();
  b.system.ConsoleOutHandle = b.consoleHandle;
  b.system.ConOut = b.console->Output();
  // Standard error shares the console's output, so text written to either ends up on the same
  // screen.
  b.system.StandardErrorHandle = b.consoleHandle;
  b.system.StdErr = b.console->Output();
  // Comes after the console pointers are set, because they are part of the checksummed table.
  b.UpdateSystemTableCrc();

  // Has to precede the hooks, which may call firmware services that look for the current machine.
  owner.MakeCurrent();
  RestoreDriverLoadState();
  // Hooks may add hooks; run the ones present now, by index.
  const std::size_t count = hooks.size();
  // A hook added meanwhile first runs at the next boot: with two hooks at the start, only 0 and 1
  // run even if hook 0 adds a third.
  for (std::size_t i = 0; i < count; ++i) hooks[i](owner);
}

// Does nothing without a boot, so shutdown, reboot and both destructors can all call it.
void Machine::Impl::EndBoot() {
  if (boot == nullptr) return;
  // Goes first so that releasing the kept objects below cannot run notification functions
  // registered during the boot.
  boot->events.DropAll();
  boot->kept.clear();  // services may still return pool blocks while they go
  boot.reset();
  // The protocol database was handed this pool, so the pool is emptied only after the boot that
  // contains the database is gone.
  pool.ReleaseAll();
  variables.DropVolatile();
}

// Moves the calendar clock by converting it to one point in time, adding and splitting it again,
// which carries through days, months and leap years. Adding 2 s to 23:59:59 on the last day of a
// year gives 00:00:01 on the first day of the next. The time zone is left alone.
void Machine::Impl::AdvanceClock(std::uint64_t ns) {
  using namespace std::chrono;
  const sys_days date = year_month_day{year{clock.Year}, month{clock.Month}, day{clock.Day}};
  auto moment = time_point_cast<nanoseconds>(date) + hours{clock.Hour} + minutes{clock.Minute} + seconds{clock.Second} +
                nanoseconds{clock.Nanosecond} + nanoseconds{static_cast<std::int64_t>(ns)};
  // Rounding down, not toward zero, keeps the time of day non-negative for dates before 1970 too.
  const auto dayStart = floor<days>(moment);
  const year_month_day ymd{dayStart};
  const hh_mm_ss<nanoseconds> time{moment - dayStart};
  if (static_cast<int>(ymd.year()) > 9999) return;  // the clock stops at its end
  clock.Year = static_cast<UINT16>(static_cast<int>(ymd.year()));
  clock.Month = static_cast<UINT8>(static_cast<unsigned>(ymd.month()));
  clock.Day = static_cast<UINT8>(static_cast<unsigned>(ymd.day()));
  clock.Hour = static_cast<UINT8>(time.hours().count());
  clock.Minute = static_cast<UINT8>(time.minutes().count());
  clock.Second = static_cast<UINT8>(time.seconds().count());
  clock.Nanosecond = static_cast<UINT32>(time.subseconds().count());
}

// Adds, replaces or removes the entry for a GUID, which appears at most once. A null table means
// removal, and removing an unknown GUID returns EFI_NOT_FOUND without signalling anyone.
EFI_STATUS Machine::Impl::InstallConfigurationTable(const EFI_GUID* guid, VOID* table) {
  if (guid == nullptr) return EFI_INVALID_PARAMETER;
  BootState& b = *boot;
  auto it = std::find_if(b.configuration.begin(), b.configuration.end(),
                         [&](const EFI_CONFIGURATION_TABLE& entry) { return SameGuid(entry.VendorGuid, *guid); });
  if (table == nullptr) {
    if (it == b.configuration.end()) return EFI_NOT_FOUND;
    b.configuration.erase(it);
  } else if (it != b.configuration.end()) {
    it->VendorTable = table;
  } else {
    b.configuration.push_back(EFI_CONFIGURATION_TABLE{*guid, table});
  }
  // Done before the signal so that listeners find the new list and a matching checksum in the
  // system table.
  b.UpdateSystemTableCrc();
  // Events of the group named by the table's GUID hear of every change.
  b.events.SignalGroup(*guid);
  return EFI_SUCCESS;
}

// Publishes the image's loaded-image record under a new handle. The protocol database gets the
// address of `image.loaded`, so the image must already be at its final place and stay there while
// the handle exists.
EFI_HANDLE Machine::Impl::NewImageHandle(BootState::Image& image) {
  image.loaded.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  image.loaded.SystemTable = &boot->system;
  // Points into the image's own buffer, so filePath must not be resized after this.
  image.loaded.FilePath =
      image.filePath.empty() ? nullptr : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(image.filePath.data());
  EFI_HANDLE handle = nullptr;
  boot->protocols.Install(&handle, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &image.loaded);
  image.handle = handle;
  return handle;
}

// Recognizes the bytes made by HostImageSection and finds the registered entry, or returns null
// for anything else.
const Machine::Impl::HostImage* Machine::Impl::HostImageOf(const std::uint8_t* bytes, std::size_t size) const {
  if (bytes == nullptr || size != sizeof(HostImageSectionBytes)) return nullptr;
  HostImageSectionBytes section;
  // Copied out because the caller's bytes may not be aligned for the 64-bit fields.
  std::memcpy(&section, bytes, sizeof(section));
  if (section.dosMagic[0] != 'M' || section.dosMagic[1] != 'Z' ||
      std::memcmp(section.signature, kHostImageSignature, sizeof(kHostImageSignature)) != 0)
    return nullptr;
  // The address ties a section to one machine in one process; a section made by another machine is
  // refused even if its index would fit here.
  if (section.machine != reinterpret_cast<std::uintptr_t>(this) || section.index >= hostImages.size()) return nullptr;
  return &hostImages[section.index];
}

// ---------------------------------------------------------------------------
// Machine
// ---------------------------------------------------------------------------

Machine::Machine() : Machine(MachineConfig{}) {}

Machine::Machine(MachineConfig config) : impl_(std::make_unique<Impl>(*this, std::move(config))) {}

Machine::~Machine() {
  // Ended while this machine can still be the current one, because objects released with the boot
  // may call services on their way out.
  impl_->EndBoot();
  if (gCurrent == this) gCurrent = nullptr;
}

Machine* Machine::Current() { return gCurrent; }

void Machine::MakeCurrent() { gCurrent = this; }

void Machine::Boot() { impl_->StartBoot(); }

void Machine::Shutdown() { impl_->EndBoot(); }

bool Machine::Booted() const { return impl_->boot != nullptr; }

unsigned Machine::BootCount() const { return impl_->boots; }

// Takes effect from the next boot on; a boot already running does not call the new hook. Hooks
// stay registered across boots.
void Machine::OnBoot(std::function<void(Machine&)> hook) { impl_->hooks.push_back(std::move(hook)); }

// The object lives as long as the machine, across reboots; KeepObjectForBoot releases it at the
// end of the boot.
void Machine::KeepObject(std::shared_ptr<void> object) { impl_->kept.push_back(std::move(object)); }

void Machine::KeepObjectForBoot(std::shared_ptr<void> object) {
  if (impl_->boot == nullptr) Die("Machine::KeepForBoot called while the machine is not booted");
  impl_->boot->kept.push_back(std::move(object));
}

// The pointer is valid only until the boot ends; a reboot builds a new table.
EFI_SYSTEM_TABLE* Machine::SystemTable() { return impl_->boot ? &impl_->boot->system : nullptr; }

EFI_BOOT_SERVICES* Machine::BootServices() { return impl_->boot ? &impl_->boot->boot : nullptr; }

EFI_RUNTIME_SERVICES* Machine::RuntimeServices() { return impl_->boot ? &impl_->boot->runtime : nullptr; }

EFI_HANDLE Machine::FirmwareImageHandle() const { return impl_->boot ? impl_->boot->firmwareImage : nullptr; }

EFI_HANDLE Machine::ConsoleHandle() const { return impl_->boot ? impl_->boot->consoleHandle : nullptr; }

// Registers an image and runs its entry point at once, on this call's stack. Once past the
// argument checks, the result is whatever the entry point returned, and the image stays in the
// list unless something removes it.
EFI_STATUS Machine::StartImage(EFI_IMAGE_ENTRY_POINT entry, const ImageOptions& options, EFI_HANDLE* imageHandle) {
  if (imageHandle != nullptr) *imageHandle = nullptr;
  if (impl_->boot == nullptr) Die("Machine::StartImage called while the machine is not booted");
  if (entry == nullptr) return EFI_INVALID_PARAMETER;
  MakeCurrent();
  BootState& b = *impl_->boot;
  auto image = std::make_unique<BootState::Image>();
  if (options.fileGuid) {
    // The length bytes are stored low byte first: a 4-byte node header and a 16-byte GUID make 20.
    // With the 4-byte end node the path takes 24 bytes.
    MEDIA_FW_VOL_FILEPATH_DEVICE_PATH node{{MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, {20, 0}}, *options.fileGuid};
    const EFI_DEVICE_PATH_PROTOCOL end{END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
    image->filePath.resize(sizeof(node) + sizeof(end));
    std::memcpy(image->filePath.data(), &node, sizeof(node));
    std::memcpy(image->filePath.data() + sizeof(node), &end, sizeof(end));
  }
  image->fileGuid = options.fileGuid;
  image->loaded.ParentHandle = options.parent != nullptr ? options.parent : b.firmwareImage;
  image->loaded.DeviceHandle = options.deviceHandle;
  image->loaded.ImageCodeType = options.codeType;
  image->loaded.ImageDataType = options.dataType;
  // Stays valid after the move below, since the record is on the heap and only its owning pointer
  // changes hands.
  BootState::Image& record = *image;
  b.images.push_back(std::move(image));
  EFI_HANDLE handle = impl_->NewImageHandle(record);
  // Stored before the entry point runs, so code called from it can already use the caller's
  // variable.
  if (imageHandle != nullptr) *imageHandle = handle;
  if (options.restoreDriverState) RestoreDriverLoadState();
  record.started = true;
  const EFI_STATUS status = entry(handle, &b.system);
  // Looked up again by handle because `record` may have been destroyed while the entry point ran.
  if (BootState::Image* still = b.FindImage(handle)) still->status = status;  // unless it unloaded itself
  return status;
}

void Machine::AddFirmwareImage(const EFI_GUID& fileGuid, HostImageEntry entry, EFI_HANDLE volume,
                               ImageSubsystem subsystem) {
  impl_->firmwareImages.push_back(Impl::FirmwareImage{fileGuid, std::move(entry), volume, subsystem});
}

// Registers an entry and returns bytes that stand for it. Every call adds a registration, even for
// the same function: the first gets index 0, the next index 1. Registrations are kept in Impl, so
// the bytes remain usable after a reboot.
std::vector<std::uint8_t> Machine::HostImageSection(HostImageEntry entry, ImageSubsystem subsystem) {
  HostImageSectionBytes section{};
  section.dosMagic[0] = 'M';
  section.dosMagic[1] = 'Z';
  std::memcpy(section.signature, kHostImageSignature, sizeof(kHostImageSignature));
  section.machine = reinterpret_cast<std::uintptr_t>(impl_.get());
  // Must be read before the push below, when the size still equals the position the new entry will
  // take.
  section.index = impl_->hostImages.size();
  impl_->hostImages.push_back(Impl::HostImage{std::move(entry), subsystem});
  std::vector<std::uint8_t> bytes(sizeof(section));
  std::memcpy(bytes.data(), &section, sizeof(section));
  return bytes;
}

std::vector<ImageRecord> Machine::Images() const {
  std::vector<ImageRecord> out;
  if (impl_->boot == nullptr) return out;
  for (const auto& image : impl_->boot->images)
    out.push_back(ImageRecord{image->handle, image->fileGuid, image->started, image->status});
  return out;
}

EFI_STATUS Machine::InstallProtocol(EFI_HANDLE* handle, const EFI_GUID& protocol, VOID* interface) {
  if (impl_->boot == nullptr) return EFI_NOT_READY;
  return impl_->boot->protocols.Install(handle, &protocol, EFI_NATIVE_INTERFACE, interface);
}

EFI_STATUS Machine::UninstallProtocol(EFI_HANDLE handle, const EFI_GUID& protocol, VOID* interface) {
  if (impl_->boot == nullptr) return EFI_NOT_READY;
  return impl_->boot->protocols.Uninstall(handle, &protocol, interface);
}

VOID* Machine::FindProtocol(const EFI_GUID& protocol) const {
  return impl_->boot ? impl_->boot->protocols.FindFirst(protocol) : nullptr;
}

VOID* Machine::FindProtocol(EFI_HANDLE handle, const EFI_GUID& protocol) const {
  return impl_->boot ? impl_->boot->protocols.Find(handle, protocol) : nullptr;
}

std::vector<EFI_HANDLE> Machine::Handles() const {
  return impl_->boot ? impl_->boot->protocols.Handles() : std::vector<EFI_HANDLE>{};
}

std::vector<EFI_HANDLE> Machine::HandlesWith(const EFI_GUID& protocol) const {
  return impl_->boot ? impl_->boot->protocols.HandlesWith(protocol) : std::vector<EFI_HANDLE>{};
}

std::vector<HandleInfo> Machine::HandleDatabase() const {
  return impl_->boot ? impl_->boot->protocols.Snapshot() : std::vector<HandleInfo>{};
}

// Returns a copy, so the result stays valid after the handle or its protocol is gone.
std::optional<std::vector<std::uint8_t>> Machine::DevicePathOf(EFI_HANDLE handle) const {
  const auto* path = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(FindProtocol(handle, gEfiDevicePathProtocolGuid));
  const auto size = core::DevicePathSize(path);
  if (!size) return std::nullopt;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(path);
  return std::vector<std::uint8_t>(bytes, bytes + *size);
}

EFI_HANDLE Machine::FindHandleByDevicePath(std::span<const std::uint8_t> path) const {
  for (EFI_HANDLE handle : HandlesWith(gEfiDevicePathProtocolGuid)) {
    auto own = DevicePathOf(handle);
    // The whole path must match byte for byte; a prefix does not count. Comparing sizes first also
    // keeps std::equal from reading past the end of `path`.
    if (own && own->size() == path.size() && std::equal(own->begin(), own->end(), path.begin())) return handle;
  }
  return nullptr;
}

const std::deque<ProtocolLogEntry>& Machine::ProtocolLog() const {
  // Gives the returned reference something to refer to without a boot. Otherwise it refers to the
  // boot's own log and must not be kept past the end of that boot.
  static const std::deque<ProtocolLogEntry> empty;
  return impl_->boot ? impl_->boot->protocolLog : empty;
}

std::size_t Machine::NotifyRegistrationCount(const EFI_GUID& protocol) const {
  return impl_->boot ? impl_->boot->protocols.RegistrationCount(protocol) : 0;
}

void Machine::SignalEventGroup(const EFI_GUID& group) {
  if (impl_->boot == nullptr) Die("Machine::SignalEventGroup called while the machine is not booted");
  MakeCurrent();
  impl_->boot->events.SignalGroup(group);
}

EFI_TPL Machine::Tpl() const { return impl_->boot ? impl_->boot->events.Tpl() : TPL_APPLICATION; }

std::vector<EventInfo> Machine::Events() const {
  return impl_->boot ? impl_->boot->events.Snapshot() : std::vector<EventInfo>{};
}

bool Machine::IsEventLive(EFI_EVENT event) const { return impl_->boot && impl_->boot->events.IsLive(event); }

// Without a boot there are no timers, so only the clock moves. With one, the event core reports
// each step through onTimePassed, which moves the clock; advancing it here too would count the
// time twice.
void Machine::AdvanceTime(std::uint64_t nanoseconds) {
  if (impl_->boot == nullptr) {
    impl_->AdvanceClock(nanoseconds);
    return;
  }
  MakeCurrent();
  impl_->boot->events.AdvanceTime(nanoseconds);
}

void Machine::SetIdleHook(std::function<bool(Machine&)> hook) { impl_->idleHook = std::move(hook); }

EFI_STATUS Machine::InstallConfigurationTable(const EFI_GUID& guid, VOID* table) {
  if (impl_->boot == nullptr) return EFI_NOT_READY;
  MakeCurrent();
  return impl_->InstallConfigurationTable(&guid, table);
}

// Null means either that no boot is running or that no entry has this GUID.
VOID* Machine::FindConfigurationTable(const EFI_GUID& guid) const {
  if (impl_->boot == nullptr) return nullptr;
  for (const auto& entry : impl_->boot->configuration)
    if (SameGuid(entry.VendorGuid, guid)) return entry.VendorTable;
  return nullptr;
}

Pool& Machine::Memory() { return impl_->pool; }

std::size_t Machine::LivePageAllocations() const { return impl_->boot ? impl_->boot->pages.size() : 0; }

VariableStore& Machine::Variables() { return impl_->variables; }

EFI_TIME Machine::Clock() const { return impl_->clock; }

EFI_STATUS Machine::SetClock(const EFI_TIME& time) {
  // AdvanceClock builds a calendar date from these fields, so an invalid time is turned away and
  // the old one kept.
  if (!IsValidTime(time)) return EFI_INVALID_PARAMETER;
  impl_->clock = time;
  return EFI_SUCCESS;
}

void Machine::FailGetTime(EFI_STATUS status, unsigned count) {
  // Held in the machine and not the boot, so neither StartBoot nor EndBoot clears it.
  impl_->getTimeFault = status;
  impl_->getTimeFaultCount = count;
}

// Each boot makes a new console, so the reference must be fetched again after a reboot.
Console& Machine::TextConsole() {
  if (impl_->boot == nullptr) Die("Machine::TextConsole called while the machine is not booted");
  return *impl_->boot->console;
}

Chipset& Machine::Hardware() { return impl_->chipset; }

std::optional<UINTN> Machine::WatchdogTimeout() const { return impl_->boot ? impl_->boot->watchdog : std::nullopt; }

const std::vector<ResetRecord>& Machine::Resets() const { return impl_->resets; }

// Returns a copy of the newest record, unlike Resets, whose reference shows later resets as well.
std::optional<ResetRecord> Machine::LastReset() const {
  if (impl_->resets.empty()) return std::nullopt;
  return impl_->resets.back();
}

ErrorLog& Machine::Errors() { return impl_->errors; }

}  // namespace sim
