// Configuration strings into ExtractConfig and RouteConfig: through the
// simulated routing service (which finds the driver by the PATH of each
// part) and straight into the driver's interface, optionally with one
// pool allocation made to fail. The driver runs on the standard platform
// with every varstore of the layouts present.
//
// Input: byte 0 picks the call (bits 0-1) and the allocation to fail
// (bits 4-7, 0 for none); the rest is the UTF-16 text.
//
// Afterwards: the status is one the interface documents, Progress points
// into the text, no pool block is left behind (results freed), no variable
// exists that did not exist before, and the simulated firmware saw no
// misuse.
#include <cstring>
#include <map>

#include "FuzzSupport.h"
#include "config/ConfigAccess.h"
#include "core/ServiceContext.h"
#include "core/SetupVariables.h"
#include "forms/SetupLayouts.h"
#include "sim/ConfigRouting.h"
#include "sim/DriverState.h"
#include "sim/Platform.h"

extern "C" EFI_STATUS EFIAPI SetupDriverEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

namespace {

struct State {
  sim::Platform platform;
  std::vector<sim::Variable> variables;
  std::size_t count = 0;
};

State& Started() {
  static State* state = [] {
    auto* s = new State();
    s->platform.Boot();
    for (const auto& v : SetupLayout::Variables) {
      std::vector<std::uint8_t> zeros(v.Size, 0);
      (void)s->platform.machine().Variables().Put(v.Name, v.VendorGuid,
                                                  EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                                      EFI_VARIABLE_RUNTIME_ACCESS,
                                                  zeros);
    }
    if (s->platform.machine().StartImage(SetupDriverEntryPoint) != EFI_SUCCESS) std::abort();
    s->variables = s->platform.machine().Variables().All();
    s->count = s->platform.machine().Variables().Count();
    s->platform.machine().Variables().ClearWrites();
    return s;
  }();
  return *state;
}

// Puts every variable that was written back as it was after the start.
void Restore(State& s) {
  auto& store = s.platform.machine().Variables();
  for (const auto& write : store.Writes()) {
    for (const auto& v : s.variables) {
      if (v.name == write.name && std::memcmp(&v.guid, &write.guid, sizeof(EFI_GUID)) == 0) {
        (void)store.Put(v.name, v.guid, v.attributes, v.data);
      }
    }
  }
  PasswordChangedFlag = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  State& s = Started();
  sim::Machine& machine = s.platform.machine();
  fuzz::Reader in(data, size);
  const std::uint8_t control = in.Byte();
  const std::uint8_t call = control & 3;
  const std::uint8_t failAt = control >> 4;
  const std::u16string text = fuzz::Utf16(in.Rest());
  std::u16string copy = text;

  const std::uint64_t mark = machine.Memory().NextSerial();
  if (failAt != 0) machine.Memory().FailAllocation(failAt);

  EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = gSetup.HiiConfigRouting;
  CHAR16* progress = nullptr;
  CHAR16* results = nullptr;
  EFI_STATUS status = EFI_SUCCESS;
  switch (call) {
    case 0:
      status = routing->ExtractConfig(routing, copy.c_str(), &progress, &results);
      break;
    case 1:
      status = routing->RouteConfig(routing, copy.c_str(), &progress);
      break;
    case 2:
      status = ExtractConfig(nullptr, copy.c_str(), &progress, &results);
      break;
    default:
      status = RouteConfig(nullptr, copy.c_str(), &progress);
      break;
  }
  machine.Memory().ClearFaults();

  FUZZ_CHECK(copy == text);
  const bool extract = call == 0 || call == 2;
  if (extract) {
    FUZZ_CHECK(fuzz::OneOf(status, {EFI_SUCCESS, EFI_INVALID_PARAMETER, EFI_NOT_FOUND, EFI_OUT_OF_RESOURCES,
                                    EFI_BUFFER_TOO_SMALL, EFI_DEVICE_ERROR}));
  } else {
    // RouteConfig adds what SetVariable and the management-mode handler of
    // the factory records answer.
    FUZZ_CHECK(fuzz::OneOf(status, {EFI_SUCCESS, EFI_INVALID_PARAMETER, EFI_NOT_FOUND, EFI_OUT_OF_RESOURCES,
                                    EFI_BUFFER_TOO_SMALL, EFI_DEVICE_ERROR, EFI_CRC_ERROR, EFI_ACCESS_DENIED,
                                    EFI_WRITE_PROTECTED, EFI_SECURITY_VIOLATION, EFI_UNSUPPORTED}));
  }
  if (progress != nullptr) {
    FUZZ_CHECK(progress >= copy.c_str() && progress <= copy.c_str() + copy.size());
  }
  if (status == EFI_SUCCESS && extract) FUZZ_CHECK(results != nullptr);
  if (results != nullptr) (void)machine.BootServices()->FreePool(results);

  const sim::LeakReport leaks = machine.Memory().LeaksSince(mark);
  if (leaks.count != 0) std::fprintf(stderr, "%s", leaks.Describe().c_str());
  FUZZ_CHECK(leaks.count == 0);
  // The driver never deletes a variable: the same count means none was
  // created.
  FUZZ_CHECK(machine.Variables().Count() == s.count);
  fuzz::CheckNoErrors(machine);
  Restore(s);
  fuzz::ForgetRecords(machine);
  return 0;
}
