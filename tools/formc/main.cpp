// formc: compiles form sources into the forms package arrays and the
// FormSetTable of the driver, as a freestanding C++ source, and the
// variable layouts into the header "forms/SetupLayouts.h".
//
//   formc [--strict] [--layouts <file.layout>...] [--layout-header <SetupLayouts.h>]
//         [--strings <en-US.uni> --out <file.cpp> [--listing <file>] <form.vfr>...]
//
// --layouts takes every following argument up to the next option. Each
// source <Name>.vfr becomes the array <Name>FormPackage; the table lists
// the form sets in the order of the arguments. String references are
// checked against the en-US catalogue; --strict applies the build's rules
// (see FormCompiler.h). With --layout-header and no form sources only the
// header is written. On any error nothing is written and the exit code is 1.
#include <iostream>
#include <string>
#include <vector>

#include "formc/FormCompiler.h"
#include "formc/Layouts.h"
#include "strc/CommandLine.h"
#include "strc/CppArray.h"

namespace {

int Usage() {
  return hiic::PrintUsage(
      "formc [--strict] [--layouts <file.layout>...] [--layout-header <SetupLayouts.h>] "
      "[--strings <en-US.uni> --out <file.cpp> [--listing <file>] <form.vfr>...]");
}

}  // namespace

int main(int argc, char** argv) {
  std::string StringsPath, OutPath, ListingPath, HeaderPath;
  std::vector<std::string> Inputs, LayoutPaths;
  bool Strict = false;
  if (!hiic::ParseCommandLine("formc", argc, argv,
                              {{"--strings", &StringsPath},
                               {"--out", &OutPath},
                               {"--listing", &ListingPath},
                               {"--layout-header", &HeaderPath},
                               {.Name = "--layouts", .List = &LayoutPaths},
                               {.Name = "--strict", .Flag = &Strict}},
                              Inputs))
    return Usage();
  const bool Forms = !Inputs.empty() || !OutPath.empty() || !StringsPath.empty();
  if (Forms && (StringsPath.empty() || OutPath.empty() || Inputs.empty())) return Usage();
  if (!Forms && HeaderPath.empty()) return Usage();
  if (!HeaderPath.empty() && LayoutPaths.empty()) return Usage();

  hiic::Diagnostics Errors;
  hiic::LayoutSet Layouts;
  if (!LayoutPaths.empty() && !hiic::LoadLayouts(LayoutPaths, Layouts, Errors))
    return hiic::ReportErrors("formc", Errors);

  std::vector<hiic::CompiledFormSet> FormSets;
  hiic::StringCatalogue Catalogue;
  if (Forms && hiic::LoadCatalogue(StringsPath, Catalogue, Errors)) {
    hiic::CompileOptions Options;
    Options.Strict = Strict;
    Options.Layouts = LayoutPaths.empty() ? nullptr : &Layouts;
    for (const auto& Path : Inputs) {
      std::string Text;
      if (!hiic::ReadFile(Path, Text)) {
        hiic::AddError(Errors, Path, 0, 0, "cannot read the form source");
        continue;
      }
      hiic::CompiledFormSet FormSet;
      if (!hiic::CompileFormSource(Text, Path, Catalogue, Options, FormSet, Errors)) continue;
      if (!hiic::IsIdentifier(FormSet.Name)) {
        hiic::AddError(Errors, Path, 1, 1, "the file name must be a C identifier: it names the array");
        continue;
      }
      FormSets.push_back(std::move(FormSet));
    }
    if (Errors.empty()) hiic::CheckFormSetsTogether(FormSets, Errors);
  }
  if (!Errors.empty()) return hiic::ReportErrors("formc", Errors);
  if (!HeaderPath.empty() && !hiic::WriteFileAtomically(HeaderPath, hiic::LayoutHeaderSource(Layouts))) {
    std::cerr << "formc: cannot write the output\n";
    return 1;
  }
  if (!Forms) return 0;
  return hiic::WriteOutputs("formc", OutPath, hiic::FormsCppSource(FormSets, Inputs), ListingPath,
                            hiic::FormListing(FormSets));
}
