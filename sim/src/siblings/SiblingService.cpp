// Installation of sibling services, the lookup of this-less members, the
// platform-feature and security-state services, SystemInfoReadyProtocol
// and the default sibling set with the board's clear-password jumper.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "sim/Machine.h"
#include "sim/SetupServices.h"
#include "sim/Siblings.h"
#include "sim/StringUpdate.h"

namespace sim {

namespace {

using RegistryKey = std::pair<const Machine*, std::string>;

// The key is the GUID's raw 16 bytes. The explicit length matters because a GUID may hold zero
// bytes, at which a plain C string would end.
std::string GuidKey(const EFI_GUID& guid) { return std::string(reinterpret_cast<const char*>(&guid), sizeof guid); }

// The service of each kind installed last into each machine.
std::map<RegistryKey, SiblingService*>& Registry() {
  // A function-local static is built on first use, so a service created during static
  // initialization elsewhere can still reach it.
  static std::map<RegistryKey, SiblingService*> registry;
  return registry;
}

std::string GuidText(const EFI_GUID& g) {
  // The text form takes 36 characters plus the terminator, so 40 bytes are enough.
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// SiblingService
// ---------------------------------------------------------------------------

SiblingService::SiblingService(const EFI_GUID& guid) : guid_(guid) {}

// Drops every entry that points at this object, whichever machine it was installed into, so that
// Find cannot return a dangling pointer. The map is keyed by machine and GUID rather than by
// service, hence the full scan.
SiblingService::~SiblingService() {
  auto& registry = Registry();
  for (auto it = registry.begin(); it != registry.end();) {
    // erase returns the next valid iterator; incrementing the erased one would be undefined
    // behaviour.
    if (it->second == this)
      it = registry.erase(it);
    else
      ++it;
  }
}

// Publishes the interface on a fresh handle and makes this service the one Find returns for its
// GUID. Nothing is recorded until the machine has accepted the protocol, so a failed call leaves
// the earlier state as it was.
EFI_STATUS SiblingService::Install(Machine& machine) {
  if (!machine.Booted()) return EFI_NOT_READY;
  // Installed also compares the boot count, so after a reboot the same object may be installed
  // into the same machine again.
  if (Installed() && machine_ == &machine) return EFI_ALREADY_STARTED;
  EFI_HANDLE handle = nullptr;
  const EFI_STATUS status = machine.InstallProtocol(&handle, guid_, Interface());
  if (EFI_ERROR(status)) return status;
  machine_ = &machine;
  handle_ = handle;
  boot_ = machine.BootCount();
  // Replaces any earlier service with this GUID in this machine. It has to come before
  // OnInstalled, so that an override can already be found through Find.
  Registry()[{&machine, GuidKey(guid_)}] = this;
  OnInstalled(machine);
  return EFI_SUCCESS;
}

// Does nothing by default; a derived service overrides it for work that needs the protocol to be
// in place.
void SiblingService::OnInstalled(Machine&) {}

// The registry entry stays after a successful call, so a caller that kept the old function pointer
// still reaches this object through Find. Only the destructor removes the entry.
EFI_STATUS SiblingService::Uninstall() {
  if (!Installed()) return EFI_NOT_FOUND;
  const EFI_STATUS status = machine_->UninstallProtocol(handle_, guid_, Interface());
  // The handle is cleared only on success; after a failure Installed still asks the machine what
  // the handle carries.
  if (!EFI_ERROR(status)) handle_ = nullptr;
  return status;
}

// True only while the recorded handle belongs to the current boot and still carries this very
// interface. Uninstalling or replacing the protocol behind the service's back therefore turns it
// false too.
bool SiblingService::Installed() const {
  if (machine_ == nullptr || handle_ == nullptr || !machine_->Booted() || machine_->BootCount() != boot_) return false;
  // Interface is not a const member, hence the cast; just its address is compared here.
  auto* self = const_cast<SiblingService*>(this);
  return machine_->FindProtocol(handle_, guid_) == self->Interface();
}

// Protocol members without a usable this pointer come through here to reach their object: the
// current machine and the GUID pick the service. The member name serves only the diagnostics.
// Callers must handle a null result.
SiblingService* SiblingService::Find(const EFI_GUID& guid, const char* member) {
  Machine* machine = Machine::Current();
  if (machine == nullptr) {
    // Without a machine there is no error list to add to, so the message goes to stderr.
    std::fprintf(stderr, "sim: %s called while no machine is current\n", member);
    return nullptr;
  }
  auto it = Registry().find({machine, GuidKey(guid)});
  if (it == Registry().end()) {
    machine->Errors().Add(std::string(member) + " called, but no service " + GuidText(guid) +
                          " was installed into this machine");
    return nullptr;
  }
  return it->second;
}

// ---------------------------------------------------------------------------
// PlatformFeatureService
// ---------------------------------------------------------------------------

PlatformFeatureService::PlatformFeatureService() : SiblingService(PlatformFeatureProtocolGuid) {
  // Hooks the static entry into the protocol structure; ReadRecordEntry finds its way back to the
  // object through Find.
  protocol_.ReadRecord = ReadRecordEntry;
}

// Delegates first so that the protocol is wired up, then replaces the record.
PlatformFeatureService::PlatformFeatureService(const Record& initial) : PlatformFeatureService() { record = initial; }

// The object comes from Find and not from This, so a call with a wrong This still works and is
// merely counted. The caller's buffer must hold PLATFORM_FEATURE_RECORD_SIZE bytes.
EFI_STATUS EFIAPI PlatformFeatureService::ReadRecordEntry(UINT8* Record, PlatformFeatureProtocol* This) {
  auto* self =
      static_cast<PlatformFeatureService*>(Find(PlatformFeatureProtocolGuid, "PlatformFeatureProtocol.ReadRecord"));
  if (self == nullptr) return EFI_NOT_READY;
  // Counted before the argument checks, so rejected and failing reads are included.
  ++self->reads_;
  if (This != &self->protocol_) ++self->foreignReads_;
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  if (self->readStatus != EFI_SUCCESS) {
    // A configured failure still overwrites the whole buffer, so a caller that ignores the status
    // sees the fill bytes and not its own old data.
    std::memset(Record, kFailureFill, PLATFORM_FEATURE_RECORD_SIZE);
    return self->readStatus;
  }
  std::memcpy(Record, self->record.data(), self->record.size());
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------
// SecurityStateService
// ---------------------------------------------------------------------------

SecurityStateService::SecurityStateService() : SiblingService(SecurityStateProtocolGuid) {
  protocol_.GetStateByte = GetStateByteEntry;
}

SecurityStateService::SecurityStateService(std::uint8_t byte) : SecurityStateService() { stateByte = byte; }

// The member takes no arguments at all, so the current machine is the sole way to the object.
UINT8 EFIAPI SecurityStateService::GetStateByteEntry() {
  auto* self =
      static_cast<SecurityStateService*>(Find(SecurityStateProtocolGuid, "SecurityStateProtocol.GetStateByte"));
  // The return type has no room for an error: 0 can mean a missing service or a state byte of 0.
  // Find has reported the missing service by then.
  if (self == nullptr) return 0;
  ++self->reads_;
  return self->stateByte;
}

// ---------------------------------------------------------------------------
// SystemInfoReadyProtocol
// ---------------------------------------------------------------------------

EFI_STATUS InstallSystemInfoReady(Machine& machine, EFI_HANDLE* handle) {
  // The protocol carries no members the setup driver uses; every instance
  // shares this token.
  static std::uint64_t token = 0x5359534952454459ull;
  // This early return leaves the caller's handle untouched, whereas a failed installation below
  // sets it to null.
  if (!machine.Booted()) return EFI_NOT_READY;
  EFI_HANDLE installed = nullptr;
  const EFI_STATUS status = machine.InstallProtocol(&installed, SystemInfoReadyProtocolGuid, &token);
  if (handle != nullptr) *handle = EFI_ERROR(status) ? nullptr : installed;
  return status;
}

// ---------------------------------------------------------------------------
// The default sibling set
// ---------------------------------------------------------------------------

PlatformFeatureService::Record SiblingSet::DefaultRecord() {
  // Value initialization zeroes the record, so features not listed below read as absent.
  PlatformFeatureService::Record record{};
  record[6] = 1;   // primary battery
  record[8] = 1;   // management engine
  record[9] = 1;   // embedded controller
  record[10] = 1;  // RAID-capable storage controller
  record[11] = 1;  // serial port A
  record[17] = 1;  // TPM
  record[18] = 1;  // TPM may be turned off
  record[23] = 1;  // embedded LAN controller
  record[25] = 1;  // runtime intrusion prevention
  record[26] = 1;  // runtime intrusion detection
  record[30] = 1;  // optical drive boot
  return record;
}

// Runs for each boot, because protocols do not outlive one. The statuses are dropped; a service
// that is still installed answers EFI_ALREADY_STARTED and stays as it is. The ready protocol has
// no such check, so a second call within one boot would publish another instance.
void SiblingSet::InstallInto(Machine& machine) {
  if (present.platformFeature) platformFeature->Install(machine);
  if (present.securityState) securityState->Install(machine);
  if (present.mmChannel) mm->Install(machine);
  if (present.passwordService) passwords->Install(machine);
  if (present.popupDialog) popups->Install(machine);
  if (present.passwordEvents) passwordEvents->Install(machine);
  if (present.stringUpdate) stringUpdate->Install(machine);
  if (present.systemInfoReadyAtBoot) InstallSystemInfoReady(machine);
  if (present.callbackRegistry) callbackRegistry->Install(machine);
  if (present.setupDialog) dialogs->Install(machine);
  if (present.defaults) defaults->Install(machine);
  if (present.exitService) exit->Install(machine);
  if (present.audioAlert) alerts->Install(machine);
}

namespace {
constexpr std::uint8_t kClearPasswordJumperSelector = 1;
}  // namespace

void SiblingSet::SetClearPasswordJumperRemoved(bool removed) {
  // Changes the stored answer in place, or adds it if the configuration had none.
  mm->config.queryAnswers[kClearPasswordJumperSelector] = removed ? 1 : 0;
}

// Uses find because the set is const here; a missing answer counts as a jumper that is still in
// place.
bool SiblingSet::ClearPasswordJumperRemoved() const {
  auto answer = mm->config.queryAnswers.find(kClearPasswordJumperSelector);
  return answer != mm->config.queryAnswers.end() && answer->second != 0;
}

// Builds the set with every service, even those the presence flags leave out, so tests can reach
// all of them; the flags are consulted in InstallInto.
std::shared_ptr<SiblingSet> InstallDefaultSiblings(Machine& machine, SiblingPresence presence) {
  auto set = machine.Keep(std::make_shared<SiblingSet>());
  set->present = presence;
  set->platformFeature = std::make_shared<PlatformFeatureService>(SiblingSet::DefaultRecord());
  set->securityState = std::make_shared<SecurityStateService>();
  MmCommunicationService::Config mm;
  mm.queryAnswers = {{0, 1}, {1, 0}};  // clear-password jumper present, not removed
  set->mm = std::make_shared<MmCommunicationService>(mm);
  set->passwords = std::make_shared<PasswordService>();
  // A raw pointer into the same set: whoever replaces securityState must also update this one, or
  // the password service keeps using the old object.
  set->passwords->securityState = set->securityState.get();
  set->popups = std::make_shared<PopupDialogService>();
  set->callbackRegistry = std::make_shared<CallbackRegistryService>();
  set->dialogs = std::make_shared<SetupDialogService>();
  set->defaults = std::make_shared<DefaultsService>();
  set->exit = std::make_shared<ExitService>();
  set->alerts = std::make_shared<AudioAlertService>();
  set->passwordEvents = std::make_shared<PasswordEventService>();
  set->stringUpdate = std::make_shared<StringUpdateService>();
  // The hook holds the set weakly: the machine keeps it alive.
  std::weak_ptr<SiblingSet> weak = set;
  machine.OnBoot([weak](Machine& m) {
    if (auto s = weak.lock()) s->InstallInto(m);
  });
  // The hook serves later boots; a machine that is already running gets its services now.
  if (machine.Booted()) set->InstallInto(machine);
  return set;
}

}  // namespace sim
