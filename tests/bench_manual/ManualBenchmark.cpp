// Time of the setup manual of the built-in machine: all fifteen languages
// of the four form sets (index, form-set and coverage pages, 92 files),
// against one language, which gives the cost per language as a ratio.
//
//   BM_AllLanguages        pages built from the package lists read once
//   BM_OneLanguage         the same for en-US only
//   BM_ReadAndAllLanguages the package lists exported from the HII database
//                          and read again, then every page
//   BM_WholeCommand        what `setup-preview manual DIR` does: boot the
//                          machine, read, build and write the files
//
// Target in a Release build: all fifteen languages within 2 s. The
// benchmarks of all languages report "of_target", their mean wall-clock
// time per iteration as a share of it (below 1: within it).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "preview/DefaultMachine.h"
#include "preview/Manual.h"

namespace {

constexpr double kTargetSeconds = 2.0;

void ReportShareOfTarget(benchmark::State& state, std::chrono::steady_clock::time_point start) {
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (state.iterations() > 0)
    state.counters["of_target"] = elapsed.count() / static_cast<double>(state.iterations()) / kTargetSeconds;
}

struct Fixture {
  std::unique_ptr<preview::DefaultMachine> machine;
  preview::ManualSource source;
  bool ok = false;
};

Fixture& Started() {
  static Fixture fixture = [] {
    Fixture f;
    f.machine = std::make_unique<preview::DefaultMachine>();
    std::string error;
    if (!f.machine->Start(&error)) return f;
    auto source = preview::ReadManualSource(*f.machine, &error);
    if (!source) return f;
    f.source = std::move(*source);
    f.ok = true;
    return f;
  }();
  return fixture;
}

void Build(benchmark::State& state, const std::vector<std::string>& languages) {
  Fixture& f = Started();
  if (!f.ok) {
    state.SkipWithError("the built-in machine did not start");
    return;
  }
  std::size_t bytes = 0, pages = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::string error;
    auto built = preview::BuildManual(f.source, languages, &error);
    if (!built) {
      state.SkipWithError(error.c_str());
      return;
    }
    pages = built->size();
    bytes = 0;
    for (const auto& page : *built) bytes += page.text.size();
    benchmark::DoNotOptimize(built->data());
  }
  if (languages.empty()) ReportShareOfTarget(state, start);
  state.counters["files"] = static_cast<double>(pages);
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_AllLanguages(benchmark::State& state) { Build(state, {}); }
void BM_OneLanguage(benchmark::State& state) { Build(state, {"en-US"}); }

void BM_ReadAndAllLanguages(benchmark::State& state) {
  Fixture& f = Started();
  if (!f.ok) {
    state.SkipWithError("the built-in machine did not start");
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::string error;
    auto source = preview::ReadManualSource(*f.machine, &error);
    auto built = source ? preview::BuildManual(*source, {}, &error) : std::nullopt;
    if (!built) {
      state.SkipWithError(error.c_str());
      return;
    }
    benchmark::DoNotOptimize(built->data());
  }
  ReportShareOfTarget(state, start);
}

void BM_WholeCommand(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "bench-manual";
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    preview::DefaultMachine machine;
    std::string error;
    auto source = machine.Start(&error) ? preview::ReadManualSource(machine, &error) : std::nullopt;
    auto built = source ? preview::BuildManual(*source, {}, &error) : std::nullopt;
    if (!built || !preview::WriteManual(*built, dir, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  ReportShareOfTarget(state, start);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

BENCHMARK(BM_AllLanguages)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_OneLanguage)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ReadAndAllLanguages)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_WholeCommand)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
