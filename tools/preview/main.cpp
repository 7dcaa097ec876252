// setup-preview: boots the setup driver on a simulated machine and shows
// its setup menus (on a terminal), or prints the boot report and the menus
// as text (in a pipe). See preview/Options.h for the commands.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "preview/Options.h"

int main(int argc, char** argv) {
  const std::string program = "setup-preview";
  std::string error;
  const auto line = preview::ParseCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), &error);
  if (!line) {
    std::cerr << program << ": " << error << "\n" << preview::Usage(program);
    return 2;
  }
  if (line->help) {
    std::cout << preview::Usage(program);
    return 0;
  }
  const bool interactive = isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;
  return preview::RunCommand(*line, std::cout, std::cerr, interactive);
}
