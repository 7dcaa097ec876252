#include "FuzzSupport.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "core/ServiceContext.h"
#include "core/SetupVariables.h"
#include "siblings/SiblingProtocols.h"
#include "sim/DriverState.h"
#include "sim/Siblings.h"
#include "sim/Smbios.h"
#include "sim/StringUpdate.h"
#include "sim/Text.h"
#include "sysinfo/DynamicStringDirectory.h"
#include "sysinfo/SystemInformation.h"

namespace fuzz {

std::u16string Utf16(std::span<const std::uint8_t> bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return text;
}

std::string Ascii(std::span<const std::uint8_t> bytes) {
  std::string text(bytes.begin(), bytes.end());
  const auto nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

void BindServices(sim::Machine& machine) {
  sim::RestoreDriverLoadState();
  gSetup.ImageHandle = machine.FirmwareImageHandle();
  gSetup.SystemTable = machine.SystemTable();
  gSetup.BootServices = machine.BootServices();
  gSetup.RuntimeServices = machine.RuntimeServices();
}

VariableKey KeyOf(const sim::Variable& variable) {
  std::string guid(sizeof(EFI_GUID), '\0');
  std::memcpy(guid.data(), &variable.guid, sizeof(EFI_GUID));
  return {variable.name, guid};
}

std::vector<VariableKey> VariableKeys(const sim::Machine& machine) {
  std::vector<VariableKey> keys;
  for (const auto& v : const_cast<sim::Machine&>(machine).Variables().All()) keys.push_back(KeyOf(v));
  std::sort(keys.begin(), keys.end());
  return keys;
}

void PutBack(sim::VariableStore& store, const std::vector<sim::Variable>& snapshot) {
  std::map<VariableKey, const sim::Variable*> kept;
  for (const auto& b : snapshot) kept.emplace(KeyOf(b), &b);
  for (const auto& v : store.All()) {
    const auto was = kept.find(KeyOf(v));
    if (was == kept.end()) {
      (void)store.Erase(v.name, v.guid);
    } else if (was->second->data == v.data && was->second->attributes == v.attributes) {
      kept.erase(was);  // as it was
    }
  }
  for (const auto& [key, b] : kept) (void)store.Replace(b->name, b->guid, b->attributes, b->data);
}

void CheckNoErrors(sim::Machine& machine) {
  if (machine.Errors().Empty()) return;
  for (const auto& e : machine.Errors().Entries()) std::fprintf(stderr, "machine error: %s\n", e.c_str());
  Fail("the simulated firmware logged no misuse", __FILE__, __LINE__);
}

namespace {

extern "C" EFI_STATUS EFIAPI SetupDriverEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// The variables the driver may create: its status variables and what the
// fill writes.
const char16_t* const kWrittenByTheDriver[] = {
    u"PlatformSupport", u"SetupMiscMemFlags", u"SetupMemFlags",   u"SecurtiyMemFlags", u"MudAndSysIdsDisplay",
    u"RestoreApplyDisplay", u"PwDisplay",     u"KxCpuFlags",      u"BiosInstallDate",
};

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof(EFI_GUID)) == 0; }

}  // namespace

namespace {

struct FillPlatform {
  std::unique_ptr<sim::Platform> platform;
  ServiceContext started;
  std::vector<sim::Variable> variables;  // as after the start
};

// The reference string-update service finds each key through the
// published directory, and every lookup exports every package list of the
// HII database (about 2 MB for the fifteen languages): thirty of them would
// make each fill last tens of milliseconds under the sanitizers. The
// package lists of the started platform never change, so the harness
// publishes a directory that answers each key from its first real lookup.
// The update service still writes every text into every language through
// the HII string service, and the fill's own line splits still call the
// driver's lookup, which exports the lists.
std::map<UINTN, std::pair<EFI_STATUS, std::pair<EFI_HII_HANDLE, EFI_STRING_ID>>> gLookups;

EFI_STATUS EFIAPI RememberedLookup(UINTN Key, EFI_HII_HANDLE* HiiHandle, EFI_STRING_ID* StringId) {
  auto found = gLookups.find(Key);
  if (found == gLookups.end()) {
    EFI_HII_HANDLE handle = nullptr;
    EFI_STRING_ID id = 0;
    const EFI_STATUS status = LookupDynamicString(Key, &handle, &id);
    found = gLookups.emplace(Key, std::make_pair(status, std::make_pair(handle, id))).first;
  }
  if (HiiHandle == nullptr || StringId == nullptr) return EFI_INVALID_PARAMETER;
  if (found->second.first == EFI_SUCCESS) {
    *HiiHandle = found->second.second.first;
    *StringId = found->second.second.second;
  }
  return found->second.first;
}
const SetupStringDirectoryProtocol kRememberedDirectory = {RememberedLookup};

FillPlatform& Started() {
  static FillPlatform* fill = [] {
    auto* f = new FillPlatform();
    sim::PlatformOptions options;
    options.smbios = false;  // each input brings its own table
    f->platform = std::make_unique<sim::Platform>(options);
    f->platform->Boot();
    // No target looks at the contents of freed blocks; keeping a copy of
    // every freed export (hundreds of kilobytes each) would only slow the
    // runs down.
    f->platform->machine().Memory().SetFreedHistoryLimit(0);
    sim::RestoreDriverLoadState();
    if (f->platform->machine().StartImage(SetupDriverEntryPoint) != EFI_SUCCESS) std::abort();
    f->started = gSetup;
    sim::Machine& machine = f->platform->machine();
    const auto handles = machine.HandlesWith(SetupStringDirectoryProtocolGuid);
    if (handles.size() != 1) std::abort();
    VOID* published = machine.FindProtocol(handles[0], SetupStringDirectoryProtocolGuid);
    if (machine.BootServices()->ReinstallProtocolInterface(
            handles[0], &SetupStringDirectoryProtocolGuid, published,
            const_cast<SetupStringDirectoryProtocol*>(&kRememberedDirectory)) != EFI_SUCCESS) {
      std::abort();
    }
    f->variables = f->platform->machine().Variables().All();
    return f;
  }();
  return *fill;
}

}  // namespace

bool StartAndFill(const Bytes* smbios, const std::vector<StartVariable>& variables, std::uint64_t failAt,
                  const std::function<void(sim::Platform&)>& observe) {
  FillPlatform& f = Started();
  sim::Machine& machine = f.platform->machine();
  EFI_BOOT_SERVICES* boot = machine.BootServices();
  machine.Variables().ClearWrites();
  if (f.platform->Siblings() != nullptr && f.platform->Siblings()->stringUpdate) {
    f.platform->Siblings()->stringUpdate->ClearCalls();
  }
  // Each variable as left before the start: it replaces any of its name
  // (the driver's start wrote its status variables already).
  for (const auto& v : variables) (void)machine.Variables().Replace(v.name, v.guid, v.attributes, v.data);
  const auto before = machine.Variables().All();

  std::unique_ptr<sim::SmbiosService> service;
  if (smbios != nullptr) {
    service = std::make_unique<sim::SmbiosService>(sim::SmbiosTable::FromBytes(*smbios));
    FUZZ_CHECK(service->Install(machine) == EFI_SUCCESS);
  }
  sim::RestoreDriverLoadState();
  gSetup = f.started;

  const std::uint64_t mark = machine.Memory().NextSerial();
  const std::uint64_t failedBefore = machine.Memory().FailedCount();
  if (failAt != 0) machine.Memory().FailAllocation(failAt);
  InitializeStatusVariables();
  EFI_EVENT endOfDxe = nullptr;
  FUZZ_CHECK(boot->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, UpdatePlatformSupportAtEndOfDxe, nullptr, &endOfDxe) ==
             EFI_SUCCESS);
  FUZZ_CHECK(boot->SignalEvent(endOfDxe) == EFI_SUCCESS);
  EFI_EVENT ready = nullptr;
  FUZZ_CHECK(boot->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, FillSystemInformation, gSetup.Instances, &ready) ==
             EFI_SUCCESS);
  VOID* registration = nullptr;
  FUZZ_CHECK(boot->RegisterProtocolNotify(&SystemInfoReadyProtocolGuid, ready, &registration) == EFI_SUCCESS);
  EFI_HANDLE readyHandle = nullptr;
  FUZZ_CHECK(sim::InstallSystemInfoReady(machine, &readyHandle) == EFI_SUCCESS);
  machine.Memory().ClearFaults();
  const bool failed = machine.Memory().FailedCount() != failedBefore;

  const sim::LeakReport left = machine.Memory().LeaksSince(mark);
  if (left.count != 0) std::fprintf(stderr, "%s", left.Describe().c_str());
  FUZZ_CHECK(left.count == 0);
  for (const auto& v : machine.Variables().All()) {
    bool known = false;
    for (const auto& b : before) known = known || (b.name == v.name && SameGuid(b.guid, v.guid));
    for (const char16_t* name : kWrittenByTheDriver) {
      known = known || (v.name == name && SameGuid(v.guid, SetupVariableGuid));
    }
    if (!known) std::fprintf(stderr, "created: %s\n", sim::Utf8Of(v.name).c_str());
    FUZZ_CHECK(known);
  }
  CheckNoErrors(machine);
  if (observe) observe(*f.platform);

  // Back to the state after the start for the next input.
  FUZZ_CHECK(machine.UninstallProtocol(readyHandle, SystemInfoReadyProtocolGuid,
                                       machine.FindProtocol(readyHandle, SystemInfoReadyProtocolGuid)) == EFI_SUCCESS);
  if (service) {
    FUZZ_CHECK(machine.UninstallProtocol(service->Handle(), gEfiSmbiosProtocolGuid, service->Protocol()) == EFI_SUCCESS);
    (void)machine.InstallConfigurationTable(gEfiSmbios3TableGuid, nullptr);
  }
  PutBack(f.platform->machine().Variables(), f.variables);  // as after the start
  if (f.platform->Siblings() != nullptr && f.platform->Siblings()->stringUpdate) {
    f.platform->Siblings()->stringUpdate->ClearCalls();
  }
  ForgetRecords(machine);
  return failed;
}

void ForgetRecords(sim::Machine& machine) {
  machine.Memory().ClearFreedHistory();
  machine.Variables().ClearWrites();
}

}  // namespace fuzz
