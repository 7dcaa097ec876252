/*
 * Turns a tool's arguments into option values and input paths, and maps its outcomes to exit
 * codes: 2 after the usage text, 1 after errors or a failed write, 0 on success. The parser stores
 * results through the pointers in the option table and reports failure as a plain bool, so the
 * caller decides what to print next.
 */
#include "strc/CommandLine.h"

#include <iostream>

namespace hiic {

bool ParseCommandLine(std::string_view Tool, int argc, char** argv, std::initializer_list<ValueOption> Options,
                      std::vector<std::string>& Inputs) {
  for (int I = 1; I < argc; ++I) {
    std::string Arg = argv[I];
    const ValueOption* Matched = nullptr;
    for (const ValueOption& Option : Options) {
      if (Arg == Option.Name) {
        Matched = &Option;
        break;
      }
    }
    if (Matched != nullptr && Matched->Flag != nullptr) {
      *Matched->Flag = true;
    } else if (Matched != nullptr && Matched->List != nullptr) {
      // Values run up to the next argument starting with "--", so "--x a b --y" adds two. Counting
      // from Before makes a repeated option without values fail too.
      const size_t Before = Matched->List->size();
      while (I + 1 < argc && !std::string_view(argv[I + 1]).starts_with("--")) Matched->List->push_back(argv[++I]);
      if (Matched->List->size() == Before) return false;
    } else if (Matched != nullptr) {
      if (I + 1 >= argc) return false;
      *Matched->Value = argv[++I];
    } else if (Arg.starts_with("--")) {
      std::cerr << Tool << ": unknown option " << Arg << '\n';
      return false;
    } else {
      Inputs.push_back(Arg);
    }
  }
  return true;
}

int PrintUsage(std::string_view Synopsis) {
  std::cerr << "usage: " << Synopsis << '\n';
  return 2;
}

int ReportErrors(std::string_view Tool, const Diagnostics& Errors) {
  for (const auto& Error : Errors) std::cerr << Error.Format() << '\n';
  std::cerr << Tool << ": " << Errors.size() << " error(s); nothing written\n";
  return 1;
}

int WriteOutputs(std::string_view Tool, const std::string& OutPath, std::string_view Source,
                 const std::string& ListingPath, std::string_view Listing) {
  // An empty ListingPath means no listing file; the listing still goes to standard output.
  if (!WriteFileAtomically(OutPath, Source) || (!ListingPath.empty() && !WriteFileAtomically(ListingPath, Listing))) {
    std::cerr << Tool << ": cannot write the output\n";
    return 1;
  }
  std::cout << Listing;
  return 0;
}

}  // namespace hiic
