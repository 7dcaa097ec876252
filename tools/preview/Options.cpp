// Command line of setup-preview.
#include "preview/Options.h"

namespace preview {

std::string Usage(const std::string& program) {
  return "Usage: " + program +
         " [options]\n"
         "Boots the setup driver on the default simulated machine and prints the boot report.\n"
         "\n"
         "Options:\n"
         "  --nvram FILE          take the non-volatile variables from a variable store file\n"
         "                        instead of the default settings\n"
         "  --smbios FILE         take the machine's SMBIOS table from a raw dump\n"
         "                        (the format of dmidecode --dump-bin FILE)\n"
         "  --no-end-of-dxe       do not signal End-of-DXE after the driver started\n"
         "  --no-system-info      do not install SystemInfoReadyProtocol after the driver started\n"
         "  -h, --help            print this text\n";
}

namespace {

// The value of an option given as "NAME VALUE" or "NAME=VALUE"; nullopt
// when the argument is another one, an empty value (with *error set) when
// the file name is missing.
std::optional<std::string> OptionValue(const std::vector<std::string>& arguments, std::size_t* i,
                                       const std::string& name, std::string* error) {
  const std::string& argument = arguments[*i];
  std::string value;
  if (argument == name) {
    if (*i + 1 < arguments.size()) value = arguments[++*i];
  } else if (argument.rfind(name + "=", 0) == 0) {
    value = argument.substr(name.size() + 1);
  } else {
    return std::nullopt;
  }
  if (value.empty()) *error = name + " needs a file name";
  return value;
}

}  // namespace

std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments, std::string* error) {
  CommandLine line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "-h" || argument == "--help") {
      line.help = true;
    } else if (argument == "--no-end-of-dxe") {
      line.machine.signalEndOfDxe = false;
    } else if (argument == "--no-system-info") {
      line.machine.installSystemInfoReady = false;
    } else if (auto value = OptionValue(arguments, &i, "--nvram", error)) {
      if (value->empty()) return std::nullopt;
      if (line.machine.nvramFile) {
        *error = "--nvram is given twice";
        return std::nullopt;
      }
      line.machine.nvramFile = *value;
    } else if (auto value = OptionValue(arguments, &i, "--smbios", error)) {
      if (value->empty()) return std::nullopt;
      if (line.machine.smbiosFile) {
        *error = "--smbios is given twice";
        return std::nullopt;
      }
      line.machine.smbiosFile = *value;
    } else {
      *error = "unknown argument '" + argument + "'";
      return std::nullopt;
    }
  }
  return line;
}

}  // namespace preview
