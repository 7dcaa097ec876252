// formc: compiles form sources into the forms package arrays and the
// FormSetTable of the driver, as a freestanding C++ source.
//
//   formc --strings <en-US.uni> --out <file.cpp> [--listing <file>] <form.vfr>...
//
// Each source <Name>.vfr becomes the array <Name>FormPackage; the table
// lists the form sets in the order of the arguments. String references are
// checked against the en-US catalogue. On any error nothing is written and
// the exit code is 1.
#include <string>
#include <vector>

#include "formc/FormCompiler.h"
#include "strc/CommandLine.h"
#include "strc/CppArray.h"

namespace {

int Usage() {
  return hiic::PrintUsage("formc --strings <en-US.uni> --out <file.cpp> [--listing <file>] <form.vfr>...");
}

}  // namespace

int main(int argc, char** argv) {
  std::string StringsPath, OutPath, ListingPath;
  std::vector<std::string> Inputs;
  if (!hiic::ParseCommandLine("formc", argc, argv,
                              {{"--strings", &StringsPath}, {"--out", &OutPath}, {"--listing", &ListingPath}}, Inputs))
    return Usage();
  if (StringsPath.empty() || OutPath.empty() || Inputs.empty()) return Usage();

  hiic::Diagnostics Errors;
  hiic::StringCatalogue Catalogue;
  std::vector<hiic::CompiledFormSet> FormSets;
  if (hiic::LoadCatalogue(StringsPath, Catalogue, Errors)) {
    for (const auto& Path : Inputs) {
      std::string Text;
      if (!hiic::ReadFile(Path, Text)) {
        hiic::AddError(Errors, Path, 0, 0, "cannot read the form source");
        continue;
      }
      hiic::CompiledFormSet FormSet;
      if (!hiic::CompileFormSource(Text, Path, Catalogue, FormSet, Errors)) continue;
      if (!hiic::IsIdentifier(FormSet.Name)) {
        hiic::AddError(Errors, Path, 1, 1, "the file name must be a C identifier: it names the array");
        continue;
      }
      for (const auto& Other : FormSets) {
        if (Other.Name == FormSet.Name || Other.FormSetGuid == FormSet.FormSetGuid)
          hiic::AddError(Errors, Path, 1, 1, "form set " + FormSet.Name + " repeats the name or GUID of " + Other.File);
      }
      FormSets.push_back(std::move(FormSet));
    }
  }
  if (!Errors.empty()) return hiic::ReportErrors("formc", Errors);
  return hiic::WriteOutputs("formc", OutPath, hiic::FormsCppSource(FormSets, Inputs), ListingPath,
                            hiic::FormListing(FormSets));
}
