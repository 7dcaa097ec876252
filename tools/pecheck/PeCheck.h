// Checks that a file is a PE32+ UEFI image the firmware can load anywhere:
// x64, the expected EFI subsystem, relocatable, importing nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pecheck {

inline constexpr std::uint16_t kSubsystemEfiApplication = 10;
inline constexpr std::uint16_t kSubsystemEfiBootServiceDriver = 11;
inline constexpr std::uint16_t kSubsystemEfiRuntimeDriver = 12;

// "efi_application", "efi_boot_service_driver", "efi_runtime_driver" or the
// number; nullopt for anything else.
std::optional<std::uint16_t> SubsystemFromName(std::string_view name);
std::string SubsystemName(std::uint16_t subsystem);

struct Report {
  std::vector<std::string> problems;  // empty when the image passes
  std::size_t dir64_relocations = 0;  // counted when the relocation data could be read
  bool ok() const { return problems.empty(); }
};

// Checks the image bytes. Structural damage (bad signatures, truncated
// headers) ends the check with one problem; otherwise every failed rule
// is reported.
//
// Rules: 'MZ' and 'PE\0\0' signatures; machine 0x8664; optional-header
// magic 0x20B; the expected subsystem; IMAGE_FILE_EXECUTABLE_IMAGE set and
// IMAGE_FILE_RELOCS_STRIPPED clear; DLL characteristics with DYNAMIC_BASE;
// a non-zero entry point; a base-relocation directory that is non-empty,
// lies in a section's file data, consists of well-formed blocks and holds
// at least one DIR64 relocation and no other kind than DIR64 and padding;
// empty import, import-address-table, delay-import and TLS directories;
// no .CRT section; section data within the file.
Report CheckImage(std::span<const std::uint8_t> image, std::uint16_t expected_subsystem);

}  // namespace pecheck
