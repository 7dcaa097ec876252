// Form sources (any text) into the form compiler, strictly over the
// driver's variable layouts and loosely without them, against the driver's
// English string catalogue; include files are the driver's own form
// includes. Afterwards: a refusal carries an error, a success none, and a
// compiled package reads back with the IFR reader (strict when the
// compiler was strict, with the project's conventions).

#include "FuzzSupport.h"
#include "formc/FormCompiler.h"
#include "formc/Layouts.h"
#include "ifr/Reader.h"
#include "strc/Diagnostic.h"
#include "strc/StringPackages.h"

namespace {

const hiic::StringCatalogue& Catalogue() {
  static const hiic::StringCatalogue* catalogue = [] {
    auto* c = new hiic::StringCatalogue();
    hiic::Diagnostics errors;
    if (!hiic::LoadCatalogue(SETUP_STRINGS_DIR "/en-US.uni", *c, errors)) std::abort();
    return c;
  }();
  return *catalogue;
}

const hiic::LayoutSet& Layouts() {
  static const hiic::LayoutSet* layouts = [] {
    auto* set = new hiic::LayoutSet();
    hiic::Diagnostics errors;
    std::vector<std::string> paths;
    for (const char* name : {"Namespaces", "Shared", "Main", "Security", "AdvancedBoot", "AdvancedPower"})
      paths.push_back(std::string(SETUP_LAYOUTS_DIR) + "/" + name + ".layout");
    if (!hiic::LoadLayouts(paths, *set, errors)) std::abort();
    return set;
  }();
  return *layouts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (bool strict : {true, false}) {
    hiic::CompileOptions options;
    options.Strict = strict;
    options.Layouts = strict ? &Layouts() : nullptr;
    options.ReadInclude = [](const std::string& path, std::string& contents) {
      if (path.find('/') != std::string::npos || path.find("..") != std::string::npos) return false;
      // The compiler's own reader: a name that is no regular file (an
      // empty name names the folder itself) cannot be read.
      return hiic::ReadFile(std::string(SETUP_FORMS_DIR) + "/" + path, contents);
    };
    hiic::CompiledFormSet result;
    hiic::Diagnostics errors;
    const bool ok = hiic::CompileFormSource(text, "input.vfr", Catalogue(), options, result, errors);
    if (!ok) {
      FUZZ_CHECK(!errors.empty());
      continue;
    }
    ifr::ReadOptions read;
    read.conventions = strict;
    read.lenient = !strict;
    auto back = ifr::ReadFormsPackage(result.Package, read);
    if (!back) std::fprintf(stderr, "compiled package refused: %s\n", back.error().ToString().c_str());
    FUZZ_CHECK(back.ok());
  }
  return 0;
}
