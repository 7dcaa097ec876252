// strc: compiles the per-language string sources into the length-prefixed
// array of HII string packages, as a freestanding C++ source.
//
//   strc --out <file.cpp> [--listing <file>] [--array <name>] <source.uni>...
//
// The packages appear in the order of the sources; the en-US source must be
// among them. On any error nothing is written and the exit code is 1.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "strc/CppArray.h"
#include "strc/StringPackages.h"

namespace {

int Usage() {
  std::cerr << "usage: strc --out <file.cpp> [--listing <file>] [--array <name>] <source.uni>...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string OutPath, ListingPath, ArrayName = "SetupStringPackages";
  std::vector<std::string> Inputs;
  for (int I = 1; I < argc; ++I) {
    std::string Arg = argv[I];
    auto Value = [&](std::string& Into) {
      if (I + 1 >= argc) return false;
      Into = argv[++I];
      return true;
    };
    if (Arg == "--out") {
      if (!Value(OutPath)) return Usage();
    } else if (Arg == "--listing") {
      if (!Value(ListingPath)) return Usage();
    } else if (Arg == "--array") {
      if (!Value(ArrayName)) return Usage();
    } else if (Arg.starts_with("--")) {
      std::cerr << "strc: unknown option " << Arg << '\n';
      return Usage();
    } else {
      Inputs.push_back(Arg);
    }
  }
  if (OutPath.empty() || Inputs.empty() || !hiic::IsIdentifier(ArrayName)) return Usage();

  hiic::Diagnostics Errors;
  std::vector<hiic::LanguageSource> Sources;
  for (const auto& Path : Inputs) {
    std::string Text;
    if (!hiic::ReadFile(Path, Text)) {
      Errors.push_back({{Path, 0, 0}, "cannot read the string source"});
      continue;
    }
    if (auto Source = hiic::ParseStringSource(Text, Path, Errors)) Sources.push_back(std::move(*Source));
  }
  hiic::CompiledStrings Compiled;
  if (Errors.empty()) hiic::CompileStringPackages(Sources, Compiled, Errors);
  if (!Errors.empty()) {
    for (const auto& Error : Errors) std::cerr << Error.Format() << '\n';
    std::cerr << "strc: " << Errors.size() << " error(s); nothing written\n";
    return 1;
  }

  std::string Source = hiic::CppGeneratedHeader("strc", Inputs);
  Source += "#include \"forms/FormPackages.h\"\n\n";
  Source += "// " + std::to_string(Compiled.Languages.size()) + " HII string packages behind a UINT32 total length.\n";
  Source += hiic::CppByteArray(ArrayName, Compiled.Array);
  std::string Listing = hiic::StringListing(ArrayName, Compiled);
  if (!hiic::WriteFileAtomically(OutPath, Source) ||
      (!ListingPath.empty() && !hiic::WriteFileAtomically(ListingPath, Listing))) {
    std::cerr << "strc: cannot write the output\n";
    return 1;
  }
  std::cout << Listing;
  return 0;
}
