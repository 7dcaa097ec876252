// setup-preview: boots the setup driver on the default simulated machine
// and prints the boot report.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "preview/BootReport.h"
#include "preview/DefaultMachine.h"
#include "preview/Options.h"

int main(int argc, char** argv) {
  const std::string program = argc > 0 ? argv[0] : "setup-preview";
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

  preview::DefaultMachine machine(line->machine);
  if (!machine.Start(&error)) {
    std::cerr << program << ": " << error << "\n";
    return 1;
  }
  std::cout << preview::FormatBootReport(preview::CollectBootReport(machine));
  // A driver that did not start is a failed run, with the report printed.
  return EFI_ERROR(machine.DriverStatus()) ? 1 : 0;
}
