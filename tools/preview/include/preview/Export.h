// `setup-preview export DIR`: every package list registered in the HII
// database after the driver's start, one file per list, exactly as
// ExportPackageLists writes it (an EFI_HII_PACKAGE_LIST_HEADER and the
// packages), which is what IFR tools such as ifrdump read. Files are named
// by registration order and list: 1-uefi-drivers.hpk, 2-advanced.hpk,
// 3-security.hpk, 4-main.hpk, 5-strings-only.hpk (an unknown list by its
// GUID).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "preview/DefaultMachine.h"

namespace preview {

struct ExportedList {
  std::filesystem::path file;
  std::string name;  // as the boot report names the list
  std::size_t bytes = 0;
};

// Writes the files (creating DIR when needed); nullopt with *error naming
// the file that cannot be written.
std::optional<std::vector<ExportedList>> ExportPackageLists(DefaultMachine& machine, const std::filesystem::path& dir,
                                                            std::string* error);

}  // namespace preview
