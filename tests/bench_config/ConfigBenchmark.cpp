// Cost of the configuration access against its floor, for the largest
// varstore (512 bytes, KxNetBiosUpdateServerBaseUserDefinedUrl).
//
// One iteration: ExtractConfig of the whole varstore through the driver,
// then RouteConfig of the answer with one byte changed (so that it is
// stored); against the routing service's BlockToConfig of the same request
// and block and ConfigToBlock of the same response, alone. Both intervals
// are measured by hand in the same run; the benchmark's time is the
// driver's, and the counters give both means and their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "config/ConfigAccess.h"
#include "core/ServiceContext.h"
#include "forms/FormPackages.h"
#include "forms/SetupLayouts.h"
#include "sim/ConfigString.h"
#include "sim/Platform.h"

extern "C" EFI_STATUS EFIAPI SetupDriverEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

namespace {

using Clock = std::chrono::steady_clock;
namespace Store = SetupLayout::KxNetBiosUpdateServerBaseUserDefinedUrl;
static_assert(Store::Size == 512);

void BM_ConfigAccessAgainstConversions(benchmark::State& state) {
  sim::Platform platform;
  platform.Boot();
  sim::Machine& machine = platform.machine();
  std::vector<std::uint8_t> stored(Store::Size);
  for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<std::uint8_t>(i * 7);
  if (machine.Variables().Put(Store::Name, Store::VendorGuid, 0x7, stored) != EFI_SUCCESS ||
      machine.StartImage(SetupDriverEntryPoint) != EFI_SUCCESS) {
    state.SkipWithError("the platform did not start");
    return;
  }
  EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = gSetup.HiiConfigRouting;
  // The simulation's test records (copies of freed pool blocks, the log of
  // variable writes) are no firmware cost: kept off and cleared here.
  machine.Memory().SetFreedHistoryLimit(0);
  EFI_BOOT_SERVICES* boot = machine.BootServices();

  std::vector<std::uint8_t> path = {0x01, 0x04, 0x14, 0x00};
  const auto* guid = reinterpret_cast<const std::uint8_t*>(&AdvancedFormSetGuid);
  path.insert(path.end(), guid, guid + sizeof(EFI_GUID));
  path.insert(path.end(), {0x7F, 0xFF, 0x04, 0x00});
  const sim::BlockRange whole{0, Store::Size};
  const std::u16string request = sim::MakeBlockRequest(
      sim::MakeConfigHdr(Store::VendorGuid, std::u16string_view(reinterpret_cast<const char16_t*>(Store::Name)), path),
      std::span<const sim::BlockRange>(&whole, 1));

  double driverSeconds = 0;
  double floorSeconds = 0;
  std::uint8_t flip = 0;
  for (auto _ : state) {
    // The driver: read the varstore, store it back with one byte changed.
    std::u16string copy = request;
    CHAR16* progress = nullptr;
    CHAR16* results = nullptr;
    auto start = Clock::now();
    EFI_STATUS status = ExtractConfig(nullptr, copy.c_str(), &progress, &results);
    auto middle = Clock::now();
    if (status != EFI_SUCCESS) {
      state.SkipWithError("ExtractConfig failed");
      break;
    }
    std::u16string response(reinterpret_cast<const char16_t*>(results));
    (void)boot->FreePool(results);
    // The last VALUE digit pair is byte 0: change it.
    response[response.size() - 1] = u"0123456789abcdef"[++flip & 0xF];
    const auto resume = Clock::now();
    status = RouteConfig(nullptr, response.c_str(), &progress);
    const auto end = Clock::now();
    if (status != EFI_SUCCESS) {
      state.SkipWithError("RouteConfig failed");
      break;
    }
    const double driver = std::chrono::duration<double>((middle - start) + (end - resume)).count();
    driverSeconds += driver;
    state.SetIterationTime(driver);

    // The floor: the same two conversions of the same block alone.
    std::vector<std::uint8_t> block = stored;
    CHAR16* floorResults = nullptr;
    start = Clock::now();
    status = routing->BlockToConfig(routing, request.c_str(), block.data(), block.size(), &floorResults, &progress);
    middle = Clock::now();
    if (status != EFI_SUCCESS) {
      state.SkipWithError("BlockToConfig failed");
      break;
    }
    (void)boot->FreePool(floorResults);
    UINTN size = block.size();
    const auto resume2 = Clock::now();
    status = routing->ConfigToBlock(routing, response.c_str(), block.data(), &size, &progress);
    const auto end2 = Clock::now();
    if (status != EFI_SUCCESS) {
      state.SkipWithError("ConfigToBlock failed");
      break;
    }
    floorSeconds += std::chrono::duration<double>((middle - start) + (end2 - resume2)).count();
    machine.Variables().ClearWrites();
  }
  const double iterations = static_cast<double>(state.iterations());
  if (iterations > 0 && floorSeconds > 0) {
    state.counters["driver_us"] = benchmark::Counter(driverSeconds * 1e6 / iterations);
    state.counters["floor_us"] = benchmark::Counter(floorSeconds * 1e6 / iterations);
    state.counters["driver_over_floor"] = benchmark::Counter(driverSeconds / floorSeconds);
  }
}

BENCHMARK(BM_ConfigAccessAgainstConversions)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
