// formc: compiles form sources into the forms package arrays and the
// FormSetTable of the driver, as a freestanding C++ source.
//
//   formc --strings <en-US.uni> --out <file.cpp> [--listing <file>] <form.vfr>...
//
// Each source <Name>.vfr becomes the array <Name>FormPackage; the table
// lists the form sets in the order of the arguments. String references are
// checked against the en-US catalogue. On any error nothing is written and
// the exit code is 1.
#include <iostream>
#include <string>
#include <vector>

#include "formc/FormCompiler.h"
#include "strc/CppArray.h"

namespace {

int Usage() {
  std::cerr << "usage: formc --strings <en-US.uni> --out <file.cpp> [--listing <file>] <form.vfr>...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string StringsPath, OutPath, ListingPath;
  std::vector<std::string> Inputs;
  for (int I = 1; I < argc; ++I) {
    std::string Arg = argv[I];
    auto Value = [&](std::string& Into) {
      if (I + 1 >= argc) return false;
      Into = argv[++I];
      return true;
    };
    if (Arg == "--strings") {
      if (!Value(StringsPath)) return Usage();
    } else if (Arg == "--out") {
      if (!Value(OutPath)) return Usage();
    } else if (Arg == "--listing") {
      if (!Value(ListingPath)) return Usage();
    } else if (Arg.starts_with("--")) {
      std::cerr << "formc: unknown option " << Arg << '\n';
      return Usage();
    } else {
      Inputs.push_back(Arg);
    }
  }
  if (StringsPath.empty() || OutPath.empty() || Inputs.empty()) return Usage();

  hiic::Diagnostics Errors;
  hiic::StringCatalogue Catalogue;
  std::vector<hiic::CompiledFormSet> FormSets;
  if (hiic::LoadCatalogue(StringsPath, Catalogue, Errors)) {
    for (const auto& Path : Inputs) {
      std::string Text;
      if (!hiic::ReadFile(Path, Text)) {
        Errors.push_back({{Path, 0, 0}, "cannot read the form source"});
        continue;
      }
      hiic::CompiledFormSet FormSet;
      if (!hiic::CompileFormSource(Text, Path, Catalogue, FormSet, Errors)) continue;
      if (!hiic::IsIdentifier(FormSet.Name)) {
        Errors.push_back({{Path, 1, 1}, "the file name must be a C identifier: it names the array"});
        continue;
      }
      for (const auto& Other : FormSets) {
        if (Other.Name == FormSet.Name || Other.FormSetGuid == FormSet.FormSetGuid)
          Errors.push_back({{Path, 1, 1}, "form set " + FormSet.Name + " repeats the name or GUID of " + Other.File});
      }
      FormSets.push_back(std::move(FormSet));
    }
  }
  if (!Errors.empty()) {
    for (const auto& Error : Errors) std::cerr << Error.Format() << '\n';
    std::cerr << "formc: " << Errors.size() << " error(s); nothing written\n";
    return 1;
  }
  std::string Listing = hiic::FormListing(FormSets);
  if (!hiic::WriteFileAtomically(OutPath, hiic::FormsCppSource(FormSets, Inputs)) ||
      (!ListingPath.empty() && !hiic::WriteFileAtomically(ListingPath, Listing))) {
    std::cerr << "formc: cannot write the output\n";
    return 1;
  }
  std::cout << Listing;
  return 0;
}
