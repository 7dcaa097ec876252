// Command line of setup-preview (CLI11) and the commands it runs.
//
//   setup-preview [options]                  on a terminal: the menus;
//                                            otherwise: `report`, then every
//                                            form set as `show` prints it
//   setup-preview [options] menu [--lang CODE]
//   setup-preview [options] report
//   setup-preview [options] show FORMSET [--form ID] [--lang CODE]
//   setup-preview [options] vars list
//   setup-preview [options] vars get NAME [FIELD] [--guid NS]
//   setup-preview [options] vars set NAME ASSIGNMENT... [--guid NS]
//   setup-preview [options] export DIR
//   setup-preview [options] manual OUT_DIR [--lang CODE|all]
//
// Options (before or after the command): --machine PROFILE, --nvram FILE,
// --no-end-of-dxe, --no-system-info, -h/--help. FORMSET is "main",
// "security", "advanced", "uefi-drivers" (any case; "UEFI Drivers" too) or
// the form set's GUID; ID is a form id (0x2 or 2); CODE a language code of
// the string packages ("de-DE"); without --lang the profile's platform
// language.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "preview/DefaultMachine.h"

namespace preview {

enum class Command { Automatic, Menu, Report, Show, VarsList, VarsGet, VarsSet, Export, Manual };

struct CommandLine {
  MachineOptions machine;
  std::optional<std::filesystem::path> profileFile;
  Command command = Command::Automatic;
  std::string language;  // empty: the profile's platform language
  std::string formSet;
  std::optional<std::uint16_t> formId;
  std::string variable;
  std::string field;
  std::optional<std::string> guid;
  std::vector<std::string> assignments;
  std::filesystem::path exportDir;
  std::filesystem::path manualDir;  // manual: the output folder; language empty or "all": every language
  bool help = false;
};

// The usage text printed by --help and after a bad command line.
std::string Usage(const std::string& program);

// Parses the arguments after the program name. On a bad command line
// returns nullopt with *error naming the offending argument.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments, std::string* error);

// Runs a parsed command line (the profile is loaded here). `interactive`
// says whether standard input and output are a terminal (the automatic
// command opens the menus then). Returns the exit status: 0 success, 1 a
// failed run (a driver that did not start, a save that failed), 2 bad
// input (profile, form set, variable, assignment).
int RunCommand(const CommandLine& line, std::ostream& out, std::ostream& err, bool interactive);

// The text of the pipe: the boot report and every form set of the setup
// menus as `show` prints it, in tab order.
std::optional<std::string> AllFormSetsText(DefaultMachine& machine, const std::string& language, std::string* error);

}  // namespace preview
