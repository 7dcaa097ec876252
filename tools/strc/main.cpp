// strc: compiles the per-language string sources into the length-prefixed
// array of HII string packages, as a freestanding C++ source.
//
//   strc --out <file.cpp> [--listing <file>] [--array <name>] <source.uni>...
//
// The packages appear in the order of the sources; the en-US source must be
// among them. On any error nothing is written and the exit code is 1.
#include <string>
#include <vector>

#include "strc/CommandLine.h"
#include "strc/CppArray.h"
#include "strc/StringPackages.h"

namespace {

int Usage() { return hiic::PrintUsage("strc --out <file.cpp> [--listing <file>] [--array <name>] <source.uni>..."); }

}  // namespace

int main(int argc, char** argv) {
  std::string OutPath, ListingPath, ArrayName = "SetupStringPackages";
  std::vector<std::string> Inputs;
  if (!hiic::ParseCommandLine("strc", argc, argv,
                              {{"--out", &OutPath}, {"--listing", &ListingPath}, {"--array", &ArrayName}}, Inputs))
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
  hiic::CompiledStrings Compiled;
  if (Errors.empty()) hiic::CompileStringPackages(Sources, Compiled, Errors);
  if (!Errors.empty()) return hiic::ReportErrors("strc", Errors);

  std::string Source = hiic::CppGeneratedHeader("strc", Inputs);
  Source += "#include \"forms/FormPackages.h\"\n\n";
  Source += "// " + std::to_string(Compiled.Languages.size()) + " HII string packages behind a UINT32 total length.\n";
  Source += hiic::CppByteArray(ArrayName, Compiled.Array);
  return hiic::WriteOutputs("strc", OutPath, Source, ListingPath, hiic::StringListing(ArrayName, Compiled));
}
