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
         "  --no-end-of-dxe       do not signal End-of-DXE after the driver started\n"
         "  --no-system-info      do not install SystemInfoReadyProtocol after the driver started\n"
         "  -h, --help            print this text\n";
}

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
    } else if (argument == "--nvram" || argument.rfind("--nvram=", 0) == 0) {
      std::string value;
      if (argument == "--nvram") {
        if (i + 1 >= arguments.size()) {
          *error = "--nvram needs a file name";
          return std::nullopt;
        }
        value = arguments[++i];
      } else {
        value = argument.substr(8);
      }
      if (value.empty()) {
        *error = "--nvram needs a file name";
        return std::nullopt;
      }
      if (line.machine.nvramFile) {
        *error = "--nvram is given twice";
        return std::nullopt;
      }
      line.machine.nvramFile = value;
    } else {
      *error = "unknown argument '" + argument + "'";
      return std::nullopt;
    }
  }
  return line;
}

}  // namespace preview
