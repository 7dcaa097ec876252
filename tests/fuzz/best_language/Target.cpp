// Language lists and string packages into the best-language read.
//
// Input: three NUL-separated ASCII texts (the supported languages, the
// requested language, PlatformLang), then the rest as PlatformLang's
// stored bytes and as one string package registered beside the driver's
// fifteen.
//
// Afterwards: SelectBestLanguage answers NULL or an entry of the supported
// list; the reads of a string in the best language (from the driver's
// package list and from the input's) give NULL or a terminated text; the
// pool holds nothing more than before, and the simulated firmware saw no
// misuse.
#include <cstring>

#include "FuzzSupport.h"
#include "core/SetupVariables.h"
#include "core/ServiceContext.h"
#include "forms/FormPackages.h"
#include "sim/HiiDatabase.h"
#include "strings/SetupStrings.h"

namespace {

struct State {
  std::unique_ptr<sim::Platform> platform;
  EFI_HII_HANDLE strings = nullptr;
  ServiceContext started;
};

extern "C" EFI_STATUS EFIAPI SetupDriverEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

State& Started() {
  static State* state = [] {
    auto* s = new State();
    s->platform = std::make_unique<sim::Platform>();
    s->platform->Boot();
    if (s->platform->machine().StartImage(SetupDriverEntryPoint) != EFI_SUCCESS) std::abort();
    s->strings = gSetup.SetupStringsHiiHandle;
    s->started = gSetup;
    return s;
  }();
  return *state;
}

std::vector<std::string> Entries(const std::string& list) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = list.find(';', start);
    entries.push_back(list.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return entries;
}

void CheckText(CHAR16* text) {
  if (text == nullptr) return;
  (void)std::u16string_view(text).size();
  FreePoolAndClear(reinterpret_cast<VOID**>(&text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  State& s = Started();
  sim::Machine& machine = s.platform->machine();
  std::string texts[3];
  std::size_t pos = 0;
  for (auto& text : texts) {
    while (pos < size && data[pos] != 0) text.push_back(static_cast<char>(data[pos++]));
    if (pos < size) ++pos;
  }
  const fuzz::Bytes rest(data + pos, data + size);

  const std::uint64_t mark = machine.Memory().NextSerial();
  CHAR8* best = SelectBestLanguage(texts[0].c_str(), texts[1].empty() ? nullptr : texts[1].c_str(),
                                   texts[2].empty() ? nullptr : texts[2].c_str());
  if (best != nullptr) {
    bool listed = false;
    for (const auto& entry : Entries(texts[0])) listed = listed || entry == reinterpret_cast<const char*>(best);
    FUZZ_CHECK(listed);
    FreePoolAndClear(reinterpret_cast<VOID**>(&best));
  }

  // PlatformLang as stored bytes, then reads from the driver's strings.
  (void)machine.Variables().Put(u"PlatformLang", gEfiGlobalVariableGuid, 0x7, rest);
  for (EFI_STRING_ID id : {EFI_STRING_ID{1}, EFI_STRING_ID{0x20E}, EFI_STRING_ID{0x231}, EFI_STRING_ID{0xFFFF}}) {
    CheckText(GetSetupString(s.strings, id));
  }

  // The rest as a string package of a list of its own.
  fuzz::Bytes list(sizeof(EFI_HII_PACKAGE_LIST_HEADER), 0);
  const EFI_GUID guid = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
  std::memcpy(list.data(), &guid, sizeof(guid));
  list.insert(list.end(), rest.begin(), rest.end());
  list.insert(list.end(), {4, 0, 0, 0xDF});
  const UINT32 length = static_cast<UINT32>(list.size());
  std::memcpy(list.data() + 16, &length, sizeof(length));
  EFI_HII_HANDLE handle = nullptr;
  EFI_HII_DATABASE_PROTOCOL* database = gSetup.HiiDatabase;
  if (database->NewPackageList(database, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), nullptr,
                               &handle) == EFI_SUCCESS) {
    for (EFI_STRING_ID id = 1; id < 4; ++id) CheckText(GetSetupString(handle, id));
    (void)SetSetupString(handle, 1, u"fuzz");
    (void)database->RemovePackageList(database, handle);
  }
  (void)machine.Variables().Erase(u"PlatformLang", gEfiGlobalVariableGuid);

  FUZZ_CHECK(machine.Memory().LeaksSince(mark).count == 0);
  fuzz::CheckNoErrors(machine);
  fuzz::ForgetRecords(machine);
  return 0;
}
