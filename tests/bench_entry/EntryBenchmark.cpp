// Cost of the driver's start against its floor: the same five package
// lists registered directly with the simulated HII database.
//
// Each iteration boots two fresh standard platforms (not timed). On the
// first the driver's entry point runs; on the second the five lists the
// driver would build (header, the arrays' packages, END) are handed to
// NewPackageList, the four form-set lists with driver handles that carry
// the same device paths. Both intervals are measured by hand: the
// benchmark's time is the entry point's, and the counters give both means
// and their ratio over the whole run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "core/ServiceContext.h"
#include "efi/Guids.h"
#include "forms/FormPackages.h"
#include "sim/HiiDatabase.h"
#include "sim/Platform.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> BuildList(const EFI_GUID& guid, const UINT8* forms) {
  const UINT32 strings = PackageArrayLength(SetupStringPackages) - 4;
  const UINT32 formsLength = forms == nullptr ? 0 : PackageArrayLength(forms) - 4;
  std::vector<std::uint8_t> list(20 + strings + formsLength + 4);
  const UINT32 length = static_cast<UINT32>(list.size());
  std::memcpy(list.data(), &guid, sizeof(guid));
  std::memcpy(list.data() + 16, &length, 4);
  std::memcpy(list.data() + 20, SetupStringPackages + 4, strings);
  if (forms != nullptr) std::memcpy(list.data() + 20 + strings, forms + 4, formsLength);
  const std::uint8_t end[4] = {0x04, 0x00, 0x00, 0xDF};
  std::memcpy(list.data() + list.size() - 4, end, 4);
  return list;
}

std::vector<std::uint8_t> DevicePath(const EFI_GUID& guid) {
  std::vector<std::uint8_t> path = {0x01, 0x04, 0x14, 0x00};
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&guid);
  path.insert(path.end(), bytes, bytes + sizeof(guid));
  path.insert(path.end(), {0x7F, 0xFF, 0x04, 0x00});
  return path;
}

void BM_EntryPointAgainstDirectRegistration(benchmark::State& state) {
  // The five lists and the device paths, built once.
  std::vector<std::vector<std::uint8_t>> lists;
  std::vector<std::vector<std::uint8_t>> paths;
  for (const auto& row : FormSetTable) {
    lists.push_back(BuildList(row.FormSetGuid, row.FormsPackage));
    paths.push_back(DevicePath(row.FormSetGuid));
  }
  lists.push_back(BuildList(SetupStringsPackageListGuid, nullptr));

  double entrySeconds = 0;
  double floorSeconds = 0;
  for (auto _ : state) {
    {
      sim::Platform platform;
      platform.Boot();
      const auto start = Clock::now();
      const EFI_STATUS status = platform.machine().StartImage(SetupDriverEntryPoint);
      const std::chrono::duration<double> spent = Clock::now() - start;
      if (EFI_ERROR(status)) {
        state.SkipWithError("the entry point failed");
        break;
      }
      entrySeconds += spent.count();
      state.SetIterationTime(spent.count());
    }
    {
      sim::Platform platform;
      platform.Boot();
      sim::Machine& machine = platform.machine();
      std::vector<EFI_HANDLE> handles(paths.size(), nullptr);
      for (std::size_t i = 0; i < paths.size(); ++i) {
        machine.InstallProtocol(&handles[i], gEfiDevicePathProtocolGuid, paths[i].data());
      }
      EFI_HII_DATABASE_PROTOCOL* database = platform.Hii()->DatabaseProtocol();
      const auto start = Clock::now();
      for (std::size_t i = 0; i < lists.size(); ++i) {
        EFI_HII_HANDLE handle = nullptr;
        const EFI_STATUS status =
            database->NewPackageList(database, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(lists[i].data()),
                                     i < handles.size() ? handles[i] : nullptr, &handle);
        benchmark::DoNotOptimize(handle);
        if (EFI_ERROR(status)) state.SkipWithError("direct registration failed");
      }
      floorSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
  }
  const double iterations = static_cast<double>(state.iterations());
  if (iterations > 0 && floorSeconds > 0) {
    state.counters["entry_ms"] = benchmark::Counter(entrySeconds * 1e3 / iterations);
    state.counters["floor_ms"] = benchmark::Counter(floorSeconds * 1e3 / iterations);
    state.counters["entry_over_floor"] = benchmark::Counter(entrySeconds / floorSeconds);
  }
}

BENCHMARK(BM_EntryPointAgainstDirectRegistration)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
