// String sources (any text) into the string compiler: parsed as the en-US
// source, then compiled with the real en-US source of the driver as the
// English reference when the input names another language. Afterwards: a
// refusal carries at least one error, a success none, and every package
// built reads back with the IFR reader's string-package check.
#include <fstream>
#include <iterator>

#include "FuzzSupport.h"
#include "ifr/Reader.h"
#include "strc/StringPackages.h"
#include "strc/StringSource.h"

namespace {

const hiic::LanguageSource& English() {
  static const hiic::LanguageSource* english = [] {
    std::ifstream in(SETUP_STRINGS_DIR "/en-US.uni", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    hiic::Diagnostics errors;
    auto source = hiic::ParseStringSource(text, "en-US.uni", errors);
    if (!source) std::abort();
    return new hiic::LanguageSource(*source);
  }();
  return *english;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  hiic::Diagnostics errors;
  auto source = hiic::ParseStringSource(text, "input.uni", errors);
  if (!source) {
    FUZZ_CHECK(!errors.empty());
    return 0;
  }
  std::vector<hiic::LanguageSource> sources;
  if (source->Language != "en-US") sources.push_back(English());
  sources.push_back(*source);
  hiic::CompiledStrings compiled;
  hiic::Diagnostics compileErrors;
  const bool ok = hiic::CompileStringPackages(sources, compiled, compileErrors);
  if (!ok) {
    FUZZ_CHECK(!compileErrors.empty());
    return 0;
  }
  for (const auto& language : compiled.Languages) {
    auto read = ifr::ReadStringPackage(language.Package);
    if (!read) std::fprintf(stderr, "%s\n", read.error().ToString().c_str());
    FUZZ_CHECK(read.ok());
  }
  return 0;
}
