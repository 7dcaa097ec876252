// The files and texts the previewer reads: a machine profile (JSON), a
// variable store file (--nvram), a raw SMBIOS dump (--smbios, or a
// profile's "dump") and the assignments of `vars set`. Each is either
// taken or refused with a message that names what is wrong; a refused
// store file or assignment leaves the store as it was.
//
// Input: byte 0 picks the reader (modulo 4), the rest is the file:
//   0: ParseProfile of the text (named "fuzz.json", relative files taken
//      from a folder that does not exist);
//   1: LoadNonVolatile of the bytes into a store that holds one variable;
//   2: SmbiosTable::FromDump of the bytes;
//   3: SetVariableFields: the text up to the first line break names the
//      variable, each further line is one assignment.
#include <cstring>
#include <sstream>

#include "FuzzSupport.h"
#include "core/SetupVariables.h"
#include "preview/Profile.h"
#include "preview/Variables.h"
#include "sim/Smbios.h"
#include "sim/VariableStore.h"

namespace {

constexpr EFI_GUID kOemGuid = {0x1B2C3D4E, 0x5F60, 0x4172, {0x83, 0x94, 0xA5, 0xB6, 0xC7, 0xD8, 0xE9, 0xFA}};

std::vector<sim::Variable> Contents(const sim::VariableStore& store) {
  return const_cast<sim::VariableStore&>(store).All();
}

bool Same(const std::vector<sim::Variable>& a, const std::vector<sim::Variable>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || std::memcmp(&a[i].guid, &b[i].guid, sizeof(EFI_GUID)) != 0 ||
        a[i].attributes != b[i].attributes || a[i].data != b[i].data)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t reader = data[0] % 4;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);

  if (reader == 0) {
    std::string error;
    const auto profile = preview::ParseProfile(text, "fuzz.json", "/nonexistent-profile-folder", &error);
    if (!profile) {
      if (error.rfind("fuzz.json", 0) != 0) std::fprintf(stderr, "message: %s\n", error.c_str());
      FUZZ_CHECK(error.rfind("fuzz.json", 0) == 0 && error.size() > std::strlen("fuzz.json: "));
    } else {
      FUZZ_CHECK(!profile->name.empty());
    }
  } else if (reader == 1) {
    sim::VariableStore store;
    FUZZ_CHECK(store.Put(u"Kept", kOemGuid, 0x7, std::vector<std::uint8_t>{1, 2, 3}) == EFI_SUCCESS);
    const auto before = Contents(store);
    const sim::Outcome loaded = store.LoadNonVolatile(bytes);
    if (!loaded) {
      FUZZ_CHECK(!loaded.message.empty());
      FUZZ_CHECK(Same(Contents(store), before));
    } else {
      // What was loaded is written back to the same image.
      sim::VariableStore again;
      FUZZ_CHECK(again.LoadNonVolatile(store.SerializeNonVolatile()));
      FUZZ_CHECK(Same(Contents(again), Contents(store)));
    }
  } else if (reader == 2) {
    std::string error;
    const auto table = sim::SmbiosTable::FromDump(bytes, &error);
    if (!table) FUZZ_CHECK(!error.empty());
  } else {
    std::istringstream lines(text);
    std::string name;
    std::getline(lines, name);
    std::vector<std::string> assignments;
    for (std::string line; std::getline(lines, line) && assignments.size() < 16;) assignments.push_back(line);
    sim::VariableStore store;
    FUZZ_CHECK(store.Put(u"KX_BootOptions", SetupVariableGuid, 0x7, std::vector<std::uint8_t>(6, 0)) == EFI_SUCCESS);
    const auto before = Contents(store);
    std::string error;
    if (!preview::SetVariableFields(store, name, std::nullopt, assignments, &error)) {
      FUZZ_CHECK(!error.empty());
      FUZZ_CHECK(Same(Contents(store), before));
    }
  }
  return 0;
}
