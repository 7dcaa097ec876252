// strc: compiles the per-language string sources into the length-prefixed
// array of HII string packages, as a freestanding C++ source.
//
//   strc --out <file.cpp> [--listing <file>] [--array <name>]
//        [--reference <sizes.tsv>] [--translations <file.tsv>] <source.uni>...
//
// The packages appear in the order of the sources; the en-US source must be
// among them. --reference names a table of package sizes that the listing
// reports each package's length against (see ReferenceSizes);
// --translations writes the translation view (which languages hold a
// translation of their own, per id). On any error nothing is written and
// the exit code is 1.
#include <iostream>
#include <string>
#include <vector>

#include "strc/CommandLine.h"
#include "strc/CppArray.h"
#include "strc/StringPackages.h"

namespace {

int Usage() {
  return hiic::PrintUsage(
      "strc --out <file.cpp> [--listing <file>] [--array <name>] [--reference <sizes.tsv>] "
      "[--translations <file.tsv>] <source.uni>...");
}

}  // namespace

int main(int argc, char** argv) {
  std::string OutPath, ListingPath, ArrayName = "SetupStringPackages", ReferencePath, TranslationsPath;
  std::vector<std::string> Inputs;
  if (!hiic::ParseCommandLine("strc", argc, argv,
                              {{"--out", &OutPath},
                               {"--listing", &ListingPath},
                               {"--array", &ArrayName},
                               {"--reference", &ReferencePath},
                               {"--translations", &TranslationsPath}},
                              Inputs))
    return Usage();
  if (OutPath.empty() || Inputs.empty() || !hiic::IsIdentifier(ArrayName)) return Usage();

  hiic::Diagnostics Errors;
  std::vector<hiic::LanguageSource> Sources;
  for (const auto& Path : Inputs) {
    std::string Text;
    if (!hiic::ReadFile(Path, Text)) {
      hiic::AddError(Errors, Path, 0, 0, "cannot read the string source");
      continue;
    }
    if (auto Source = hiic::ParseStringSource(Text, Path, Errors)) Sources.push_back(std::move(*Source));
  }
  hiic::ReferenceSizes Reference;
  if (!ReferencePath.empty()) {
    std::string Text;
    if (!hiic::ReadFile(ReferencePath, Text)) {
      hiic::AddError(Errors, ReferencePath, 0, 0, "cannot read the reference sizes");
    } else {
      hiic::ParseReferenceSizes(Text, ReferencePath, Reference, Errors);
    }
  }
  hiic::CompiledStrings Compiled;
  if (Errors.empty()) hiic::CompileStringPackages(Sources, Compiled, Errors);
  if (!Errors.empty()) return hiic::ReportErrors("strc", Errors);
  if (!TranslationsPath.empty() && !hiic::WriteFileAtomically(TranslationsPath, hiic::TranslationView(Compiled))) {
    std::cerr << "strc: cannot write the output\n";
    return 1;
  }

  std::string Source = hiic::CppGeneratedHeader("strc", Inputs);
  Source += "#include \"forms/FormPackages.h\"\n\n";
  Source += "// " + std::to_string(Compiled.Languages.size()) + " HII string packages behind a UINT32 total length.\n";
  Source += hiic::CppByteArray(ArrayName, Compiled.Array);
  return hiic::WriteOutputs("strc", OutPath, Source, ListingPath,
                            hiic::StringListing(ArrayName, Compiled, ReferencePath.empty() ? nullptr : &Reference));
}
