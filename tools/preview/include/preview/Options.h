// Command line of setup-preview.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "preview/DefaultMachine.h"

namespace preview {

struct CommandLine {
  MachineOptions machine;
  bool help = false;
};

// The usage text printed by --help and after a bad command line.
std::string Usage(const std::string& program);

// Parses the arguments after the program name. On a bad command line
// returns nullopt with *error naming the offending argument.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments, std::string* error);

}  // namespace preview
