// pecheck: checks PE32+ UEFI images (see PeCheck.h for the rules).
//
//   pecheck --subsystem <efi_boot_service_driver|efi_application|efi_runtime_driver|10|11|12> <image>...
//
// Exit status: 0 when every image passes, 1 when one fails a rule, 2 for a
// usage error or an unreadable file.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "PeCheck.h"

namespace {

// Returns 2, the usage-error exit status, so a caller can print the message and leave main in one
// statement. The --help branch drops that result and returns 0 instead.
int Usage(const std::string& why) {
  std::cerr << "pecheck: " << why << "\n"
            << "usage: pecheck --subsystem <efi_boot_service_driver|efi_application|efi_runtime_driver|10|11|12> "
               "<image>...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::uint16_t> subsystem;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--subsystem") {
      if (i + 1 >= argc) return Usage("--subsystem needs a value");
      // Taking the value with ++i steps past it, so the loop does not read it as an image name,
      // and argv[i] in the message below is the rejected value. When the option is repeated, the
      // last one wins.
      subsystem = pecheck::SubsystemFromName(argv[++i]);
      if (!subsystem) return Usage(std::string("unknown subsystem '") + argv[i] + "'");
    } else if (arg == "-h" || arg == "--help") {
      Usage("checks PE32+ UEFI images");
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage("unknown option '" + arg + "'");
    } else {
      files.push_back(arg);
    }
  }
  if (!subsystem) return Usage("--subsystem is required");
  if (files.empty()) return Usage("no image given");

  // Holds the worst result so far. A file that cannot be opened sets 2, and a failed rule sets 1
  // only over 0, so an unopenable file followed by a failing image still exits with 2.
  int status = 0;
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::cerr << "pecheck: " << file << ": cannot open\n";
      status = 2;
      continue;
    }
    // The parentheses around the first iterator are needed: without them this line would declare a
    // function named bytes.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
      std::cerr << "pecheck: " << file << ": read error\n";
      status = 2;
      continue;
    }
    const pecheck::Report report = pecheck::CheckImage(bytes, *subsystem);
    if (report.ok()) {
      std::cout << "pecheck: " << file << ": OK (PE32+ x64, subsystem " << pecheck::SubsystemName(*subsystem) << ", "
                << report.dir64_relocations << " DIR64 relocations, no imports)\n";
    } else {
      // Verdicts, good or bad, go to standard output, while usage and file errors go to standard
      // error.
      for (const std::string& problem : report.problems) std::cout << "pecheck: " << file << ": " << problem << "\n";
      if (status == 0) status = 1;
    }
  }
  return status;
}
