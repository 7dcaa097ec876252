// Cost of the system-information fill against its floor: the SetString
// calls the fill causes, made directly on the simulated HII string
// service.
//
// Each iteration boots two fresh standard platforms and starts the driver
// on both (not timed). On the first, SystemInfoReadyProtocol is installed
// and the whole fill runs (SMBIOS walk, variables, directory lookups, the
// update service, the line splits); every SetString that reaches the HII
// string service is recorded. On the second, the recorded calls are made
// directly, each on the package list of the same GUID. The benchmark's
// time is the fill's; the counters give both means and their ratio, and
// the share of the directory lookups (each walks and exports every package
// list of the HII database, as the directory requires) in the fill.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "core/ServiceContext.h"
#include "sim/HiiDatabase.h"
#include "sim/Platform.h"
#include "sysinfo/DynamicStringDirectory.h"
#include "siblings/SiblingProtocols.h"

namespace {

using Clock = std::chrono::steady_clock;

struct RecordedSet {
  EFI_GUID list;
  EFI_STRING_ID id;
  std::string language;
  std::u16string text;
};

sim::HiiDatabase* gRecordingDatabase = nullptr;
EFI_HII_SET_STRING gForward = nullptr;
std::vector<RecordedSet>* gRecord = nullptr;

EFI_STATUS EFIAPI RecordingSetString(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList,
                                     EFI_STRING_ID StringId, const CHAR8* Language, const CHAR16* String,
                                     const EFI_FONT_INFO* StringFontInfo) {
  const auto info = gRecordingDatabase->FindPackageList(PackageList);
  if (info && String != nullptr && Language != nullptr) {
    gRecord->push_back({info->Guid, StringId, Language, std::u16string(String)});
  }
  return gForward(This, PackageList, StringId, Language, String, StringFontInfo);
}

// The directory as the update service finds it, timed: every lookup of
// the run and the time it took.
double gLookupSeconds = 0;
std::size_t gLookups = 0;

EFI_STATUS EFIAPI TimedLookup(UINTN Key, EFI_HII_HANDLE* HiiHandle, EFI_STRING_ID* StringId) {
  const auto start = Clock::now();
  const EFI_STATUS status = LookupDynamicString(Key, HiiHandle, StringId);
  gLookupSeconds += std::chrono::duration<double>(Clock::now() - start).count();
  ++gLookups;
  return status;
}
const SetupStringDirectoryProtocol kTimedDirectory = {TimedLookup};

void TimeTheDirectory(sim::Machine& machine) {
  const auto handles = machine.HandlesWith(SetupStringDirectoryProtocolGuid);
  if (handles.size() != 1) return;
  VOID* old = machine.FindProtocol(handles[0], SetupStringDirectoryProtocolGuid);
  (void)machine.BootServices()->ReinstallProtocolInterface(handles[0], &SetupStringDirectoryProtocolGuid, old,
                                                           const_cast<SetupStringDirectoryProtocol*>(&kTimedDirectory));
}

void BM_FillAgainstDirectSetString(benchmark::State& state) {
  double fillSeconds = 0;
  double floorSeconds = 0;
  std::size_t sets = 0;
  gLookupSeconds = 0;
  gLookups = 0;
  for (auto _ : state) {
    std::vector<RecordedSet> recorded;
    {
      sim::Platform platform;
      // The pool's freed-contents history serves tests, not the firmware.
      platform.machine().Memory().SetFreedHistoryLimit(0);
      platform.Boot();
      if (EFI_ERROR(platform.machine().StartImage(SetupDriverEntryPoint))) {
        state.SkipWithError("the entry point failed");
        break;
      }
      TimeTheDirectory(platform.machine());
      EFI_HII_STRING_PROTOCOL* strings = platform.Hii()->StringProtocol();
      gRecordingDatabase = platform.Hii();
      gForward = strings->SetString;
      gRecord = &recorded;
      strings->SetString = RecordingSetString;
      const auto start = Clock::now();
      const EFI_STATUS status = sim::InstallSystemInfoReady(platform.machine());
      const std::chrono::duration<double> spent = Clock::now() - start;
      strings->SetString = gForward;
      if (EFI_ERROR(status) || recorded.empty()) {
        state.SkipWithError("the fill did not run");
        break;
      }
      fillSeconds += spent.count();
      state.SetIterationTime(spent.count());
    }
    {
      sim::Platform platform;
      platform.machine().Memory().SetFreedHistoryLimit(0);
      platform.Boot();
      (void)platform.machine().StartImage(SetupDriverEntryPoint);
      sim::HiiDatabase* hii = platform.Hii();
      EFI_HII_STRING_PROTOCOL* strings = hii->StringProtocol();
      std::vector<EFI_HII_HANDLE> handles;
      for (const auto& set : recorded) {
        const auto found = hii->HandlesForGuid(set.list);
        handles.push_back(found.empty() ? nullptr : found[0]);
      }
      const auto start = Clock::now();
      for (std::size_t i = 0; i < recorded.size(); ++i) {
        const auto& set = recorded[i];
        const EFI_STATUS status = strings->SetString(strings, handles[i], set.id, set.language.c_str(),
                                                     set.text.c_str(), nullptr);
        if (EFI_ERROR(status)) state.SkipWithError("a direct SetString failed");
      }
      floorSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    sets = recorded.size();
  }
  const double iterations = static_cast<double>(state.iterations());
  if (iterations > 0 && floorSeconds > 0) {
    state.counters["set_string_calls"] = benchmark::Counter(static_cast<double>(sets));
    state.counters["fill_ms"] = benchmark::Counter(fillSeconds * 1e3 / iterations);
    state.counters["floor_ms"] = benchmark::Counter(floorSeconds * 1e3 / iterations);
    state.counters["fill_over_floor"] = benchmark::Counter(fillSeconds / floorSeconds);
    // The directory walks that the update service makes, one per key set,
    // and the fill without them.
    state.counters["lookups"] = benchmark::Counter(static_cast<double>(gLookups) / iterations);
    state.counters["lookup_ms"] = benchmark::Counter(gLookupSeconds * 1e3 / iterations);
    state.counters["fill_without_lookups_over_floor"] =
        benchmark::Counter((fillSeconds - gLookupSeconds) / floorSeconds);
  }
}

BENCHMARK(BM_FillAgainstDirectSetString)->UseManualTime()->Unit(benchmark::kMillisecond);

// One directory lookup on the started driver: the walk over every package
// list that the update service pays for each key it sets.
void BM_DirectoryLookup(benchmark::State& state) {
  sim::Platform platform;
  platform.machine().Memory().SetFreedHistoryLimit(0);
  platform.Boot();
  if (EFI_ERROR(platform.machine().StartImage(SetupDriverEntryPoint))) {
    state.SkipWithError("the entry point failed");
    return;
  }
  auto* directory =
      static_cast<SetupStringDirectoryProtocol*>(platform.machine().FindProtocol(SetupStringDirectoryProtocolGuid));
  for (auto _ : state) {
    EFI_HII_HANDLE handle = nullptr;
    EFI_STRING_ID id = 0;
    benchmark::DoNotOptimize(directory->LookupDynamicString(0x03, &handle, &id));
  }
}

BENCHMARK(BM_DirectoryLookup)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
