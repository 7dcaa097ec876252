// The stored data the companion drivers parse, with any contents and
// attributes, through their host build: the password service's store
// ("CompanionPasswords": find, verify, create and change of both
// passwords) and the defaults service's custom defaults
// ("CompanionCustomDefaults": LoadCustomDefaults over a machine holding
// settings of both kinds of access).
//
// Input: byte 0 the store (even: passwords, odd: custom defaults), byte 1
// the attributes (an index into kAttributes), the rest the variable's
// bytes.
//
// What must hold: every answer is one the service documents; a verify
// answers within the time limit (a store cannot make it run for ever:
// verified up to kMostIterationsVerified, beyond it only found); no
// pool block is left; no variable is created but the store itself; a
// corrupt custom-defaults store writes nothing; applied custom defaults
// only rewrite existing variables of the same size with their own
// attributes, never one without runtime access from a store that the
// operating system could have written.
#include <algorithm>
#include <cstring>

#include "FuzzSupport.h"
#include "common/Entries.h"
#include "common/Names.h"
#include "siblings/SetupActionServices.h"
#include "siblings/SiblingProtocols.h"
#include "sim/Machine.h"
#include "sim/VariableStore.h"

namespace {

const UINT32 kAttributes[] = {0x3, 0x7, 0x2, 0x6, 0x1, 0x5};

struct Services {
  sim::Machine machine;
  PasswordServiceProtocol* passwords = nullptr;
  SetupDefaultsProtocol* defaults = nullptr;
  std::vector<sim::Variable> variables;
};

Services& TheServices() {
  static Services* s = [] {
    auto* services = new Services();
    sim::Machine& m = services->machine;
    m.Boot();
    m.Memory().SetFreedHistoryLimit(0);
    const EFI_GUID& g = companion::kSetupVariableGuid;
    // The setup driver's status variable, as it writes it at start, and
    // settings with and without runtime access.
    FUZZ_CHECK(m.Variables().Put(u"SetupMiscMemFlags", g, 0x7, fuzz::Bytes(8, 0)) == EFI_SUCCESS);
    FUZZ_CHECK(m.Variables().Put(u"KX_BootOptions", g, 0x7, fuzz::Bytes{1, 2, 3, 4, 5, 6}) == EFI_SUCCESS);
    FUZZ_CHECK(m.Variables().Put(u"KX_SecurityOptions", g, 0x3, fuzz::Bytes(15, 0)) == EFI_SUCCESS);
    FUZZ_CHECK(PasswordServiceEntry(m.FirmwareImageHandle(), m.SystemTable()) == EFI_SUCCESS);
    FUZZ_CHECK(SetupDefaultsEntry(m.FirmwareImageHandle(), m.SystemTable()) == EFI_SUCCESS);
    services->passwords = static_cast<PasswordServiceProtocol*>(m.FindProtocol(PasswordServiceProtocolGuid));
    services->defaults = static_cast<SetupDefaultsProtocol*>(m.FindProtocol(SetupDefaultsProtocolGuid));
    FUZZ_CHECK(services->passwords != nullptr && services->defaults != nullptr);
    services->variables = m.Variables().All();
    return services;
  }();
  return *s;
}

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void Restore(Services& s) {
  auto& store = s.machine.Variables();
  for (const auto& v : store.All()) {
    bool kept = false;
    for (const auto& b : s.variables) kept = kept || (b.name == v.name && SameGuid(b.guid, v.guid));
    if (!kept) (void)store.Erase(v.name, v.guid);
  }
  for (const auto& b : s.variables) (void)store.Put(b.name, b.guid, b.attributes, b.data);
  fuzz::ForgetRecords(s.machine);
}

// Iteration counts above this make the hash too slow for a fuzz run: a
// password whose stored entry asks for more is found, not verified (the
// service's own bound on stored counts is a test of its suite).
constexpr UINT32 kMostIterationsVerified = 256;

void Passwords(Services& s, const fuzz::Bytes& stored) {
  PasswordServiceProtocol* p = s.passwords;
  unsigned slot = 0;
  for (const CHAR16* name : {u"AdminPW", u"PowerOnPW"}) {
    const std::size_t at = 8 + 60 * slot++ + 4;  // the entry's iteration count
    UINT32 iterations = 0;
    if (stored.size() >= at + 4) std::memcpy(&iterations, stored.data() + at, 4);
    UINT8 record[PASSWORD_RECORD_SIZE] = {};
    UINTN size = sizeof(record);
    UINT64 isSet = 7;
    const EFI_STATUS found = p->Find(name, u"", &size, record, &isSet);
    FUZZ_CHECK(fuzz::OneOf(found, {EFI_SUCCESS, EFI_NOT_FOUND, EFI_VOLUME_CORRUPTED, EFI_DEVICE_ERROR}));
    if (found == EFI_SUCCESS && iterations > kMostIterationsVerified) continue;
    if (found == EFI_SUCCESS) {
      FUZZ_CHECK(isSet == 1);
      UINT64 handle = 0;
      std::memcpy(&handle, record, sizeof handle);
      const CHAR16 text[] = u"Guess#Pass1";
      (void)p->Verify(handle, 1, 0, text, sizeof(text) - sizeof(CHAR16));
      UINT64 value = 0;
      const EFI_STATUS changed = p->Change(handle, 1, text, u"Other#Pass2");
      FUZZ_CHECK(fuzz::OneOf(changed, {EFI_SUCCESS, EFI_ACCESS_DENIED, EFI_SECURITY_VIOLATION, EFI_VOLUME_CORRUPTED,
                                       EFI_DEVICE_ERROR, EFI_INVALID_PARAMETER}));
      (void)value;
    } else {
      UINT64 value = 0xFFFFFFFF;
      const EFI_STATUS created = p->Create(name, u"Fresh#Secret9", &value);
      FUZZ_CHECK(fuzz::OneOf(created, {EFI_SUCCESS, EFI_ALREADY_STARTED, EFI_SECURITY_VIOLATION, EFI_VOLUME_CORRUPTED,
                                       EFI_DEVICE_ERROR, EFI_INVALID_PARAMETER, EFI_WRITE_PROTECTED}));
    }
  }
}

void CustomDefaults(Services& s, UINT32 storeAttributes) {
  DefaultsRequestContext context = {4, {0, 0, 0, 0}, 0};
  DefaultsRequest request = {1, {}, &context};
  const auto before = s.machine.Variables().All();
  const EFI_STATUS status = s.defaults->LoadCustomDefaults(&request);
  FUZZ_CHECK(fuzz::OneOf(
      status, {EFI_SUCCESS, EFI_NOT_FOUND, EFI_VOLUME_CORRUPTED, EFI_OUT_OF_RESOURCES, EFI_SECURITY_VIOLATION}));
  const auto after = s.machine.Variables().All();
  FUZZ_CHECK(after.size() == before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    const sim::Variable& a = after[i];
    const sim::Variable& b = before[i];
    FUZZ_CHECK(a.name == b.name && SameGuid(a.guid, b.guid));
    FUZZ_CHECK(a.attributes == b.attributes && a.data.size() == b.data.size());
    if (status != EFI_SUCCESS) FUZZ_CHECK(a.data == b.data);
    // A store the operating system could have written reaches no
    // variable that the operating system cannot write itself.
    if ((storeAttributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 && (b.attributes & EFI_VARIABLE_RUNTIME_ACCESS) == 0)
      FUZZ_CHECK(a.data == b.data);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  Services& s = TheServices();
  const bool passwords = data[0] % 2 == 0;
  const UINT32 attributes = kAttributes[data[1] % std::size(kAttributes)];
  const fuzz::Bytes bytes(data + 2, data + size);
  const CHAR16* name = passwords ? companion::kPasswordStoreName : companion::kCustomDefaultsName;
  (void)s.machine.Variables().Put(reinterpret_cast<const char16_t*>(name), companion::kCompanionVariableGuid,
                                  attributes, bytes);
  const std::uint64_t mark = s.machine.Memory().NextSerial();
  if (passwords) {
    Passwords(s, bytes);
  } else {
    CustomDefaults(s, attributes);
  }
  const sim::LeakReport left = s.machine.Memory().LeaksSince(mark);
  if (left.count != 0) std::fprintf(stderr, "%s\n", left.Describe().c_str());
  FUZZ_CHECK(left.count == 0);
  for (const auto& v : s.machine.Variables().All()) {
    bool known = false;
    for (const auto& b : s.variables) known = known || (b.name == v.name && SameGuid(b.guid, v.guid));
    known = known ||
            (v.name == reinterpret_cast<const char16_t*>(name) && SameGuid(v.guid, companion::kCompanionVariableGuid));
    FUZZ_CHECK(known);
  }
  fuzz::CheckNoErrors(s.machine);
  Restore(s);
  return 0;
}
