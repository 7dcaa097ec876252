// Time of one full compile of the setup menus: the 15 string sources into
// the string array, and the four form sources against the en-US catalogue.
// The sources are read from disk once; each iteration parses and encodes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "formc/FormCompiler.h"
#include "strc/StringPackages.h"

namespace {

// en-US has to stay first: CompileStrings builds the catalogue from the first parsed source.
const char* const Languages[] = {"en-US", "da-DA", "de-DE", "es-ES", "fi-FI", "fr-FR", "it-IT", "ja-JA",
                                 "nl-BE", "no-NO", "pt-PT", "sv-SV", "zh-CN", "zh-TW", "ru-RU"};
const char* const FormSets[] = {"UefiDrivers", "Advanced", "Security", "Main"};

struct Input {
  std::string Name, Text;
};

// All or nothing: one unreadable file gives an empty list, so callers test for failure with
// empty().
std::vector<Input> Read(const std::string& Dir, const std::string& Suffix, const auto& Names) {
  std::vector<Input> Inputs;
  for (const char* Name : Names) {
    Input In{Dir + "/" + Name + Suffix, {}};
    if (!hiic::ReadFile(In.Name, In.Text)) return {};
    Inputs.push_back(std::move(In));
  }
  return Inputs;
}

// Parses all sources before encoding, because the packages are compiled from the whole set in one
// call. Stops at the first source that does not parse. The messages gathered in Errors are dropped
// on return.
bool CompileStrings(const std::vector<Input>& Sources, hiic::CompiledStrings& Out, hiic::StringCatalogue& Catalogue) {
  hiic::Diagnostics Errors;
  std::vector<hiic::LanguageSource> Parsed;
  for (const auto& S : Sources) {
    auto Source = hiic::ParseStringSource(S.Text, S.Name, Errors);
    if (!Source) return false;
    Parsed.push_back(std::move(*Source));
  }
  Catalogue = hiic::StringCatalogue(Parsed.front());
  return hiic::CompileStringPackages(Parsed, Out, Errors);
}

// Adds the size of each form array to Bytes and does not reset it, so the caller's total grows
// over the iterations.
bool CompileForms(const std::vector<Input>& Sources, const hiic::StringCatalogue& Catalogue, size_t& Bytes) {
  hiic::Diagnostics Errors;
  for (const auto& S : Sources) {
    hiic::CompiledFormSet FormSet;
    if (!hiic::CompileFormSource(S.Text, S.Name, Catalogue, FormSet, Errors)) return false;
    Bytes += FormSet.Array.size();
  }
  return true;
}

void FullCompile(benchmark::State& State) {
  auto Strings = Read(STRING_SOURCES, ".uni", Languages);
  auto Forms = Read(FORM_SOURCES, ".vfr", FormSets);
  if (Strings.empty() || Forms.empty()) {
    State.SkipWithError("cannot read the sources");
    return;
  }
  // Counts bytes produced, not source text read: form arrays and string array, summed over all
  // iterations as SetBytesProcessed expects.
  size_t Bytes = 0;
  for (auto _ : State) {
    // Declared inside the loop so that an iteration starts from empty results and pays for its own
    // allocations.
    hiic::CompiledStrings Compiled;
    hiic::StringCatalogue Catalogue;
    if (!CompileStrings(Strings, Compiled, Catalogue) || !CompileForms(Forms, Catalogue, Bytes)) {
      State.SkipWithError("the sources do not compile");
      return;
    }
    Bytes += Compiled.Array.size();
    // Keeps the optimiser from treating the result as unused.
    benchmark::DoNotOptimize(Compiled.Array.data());
  }
  State.SetBytesProcessed(static_cast<int64_t>(Bytes));
}
BENCHMARK(FullCompile)->Unit(benchmark::kMillisecond);

// The string half of FullCompile by itself. It reports time but no throughput.
void StringsOnly(benchmark::State& State) {
  auto Strings = Read(STRING_SOURCES, ".uni", Languages);
  if (Strings.empty()) {
    State.SkipWithError("cannot read the sources");
    return;
  }
  for (auto _ : State) {
    hiic::CompiledStrings Compiled;
    hiic::StringCatalogue Catalogue;
    if (!CompileStrings(Strings, Compiled, Catalogue)) {
      State.SkipWithError("the sources do not compile");
      return;
    }
    benchmark::DoNotOptimize(Compiled.Array.data());
  }
}
BENCHMARK(StringsOnly)->Unit(benchmark::kMillisecond);

// The form half by itself: the strings are compiled once before the loop, so their cost is not
// timed, and the iterations share the one catalogue, which CompileForms takes as const.
void FormsOnly(benchmark::State& State) {
  auto Strings = Read(STRING_SOURCES, ".uni", Languages);
  auto Forms = Read(FORM_SOURCES, ".vfr", FormSets);
  hiic::CompiledStrings Compiled;
  hiic::StringCatalogue Catalogue;
  if (Strings.empty() || Forms.empty() || !CompileStrings(Strings, Compiled, Catalogue)) {
    State.SkipWithError("cannot read or compile the string sources");
    return;
  }
  size_t Bytes = 0;
  for (auto _ : State) {
    if (!CompileForms(Forms, Catalogue, Bytes)) {
      State.SkipWithError("the form sources do not compile");
      return;
    }
  }
  State.SetBytesProcessed(static_cast<int64_t>(Bytes));
}
BENCHMARK(FormsOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
