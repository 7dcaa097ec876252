// Command-line handling shared by the main programs of the string and form
// compilers: options that take a value, input files, the usage line, the
// error report and the writing of the outputs.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "strc/Diagnostic.h"

namespace hiic {

// An option of a compiler; exactly one of Value, List and Flag is set.
//   Value: "--name <value>"; the last value given wins.
//   List:  "--name <value>..."; every following argument up to the next one
//          that starts with "--" is appended (at least one).
//   Flag:  "--name" alone sets *Flag.
struct ValueOption {
  std::string_view Name;  // with its leading "--"
  std::string* Value = nullptr;
  std::vector<std::string>* List = nullptr;
  bool* Flag = nullptr;
};

// Reads argv[1] to argv[argc - 1]: each of Options takes its value(s) as
// above; any other argument that starts with "--" is an unknown option,
// reported on stderr as "<Tool>: unknown option <arg>"; every other
// argument is an input, kept in order in Inputs. False for an unknown
// option or an option without its value: the caller prints its usage.
bool ParseCommandLine(std::string_view Tool, int argc, char** argv, std::initializer_list<ValueOption> Options,
                      std::vector<std::string>& Inputs);

// Prints "usage: <Synopsis>" on stderr; returns the exit code 2.
int PrintUsage(std::string_view Synopsis);

// Prints every error and then "<Tool>: <n> error(s); nothing written" on
// stderr; returns the exit code 1.
int ReportErrors(std::string_view Tool, const Diagnostics& Errors);

// Writes Source to OutPath and, unless ListingPath is empty, Listing to
// ListingPath (each atomically), then prints Listing on stdout and returns
// 0. When a file cannot be written: "<Tool>: cannot write the output" on
// stderr, exit code 1.
int WriteOutputs(std::string_view Tool, const std::string& OutPath, std::string_view Source,
                 const std::string& ListingPath, std::string_view Listing);

}  // namespace hiic
