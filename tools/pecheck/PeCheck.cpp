#include "PeCheck.h"

#include <cstdio>
#include <cstring>

namespace pecheck {
namespace {

// Offsets in the file headers.
constexpr std::size_t kDosLfanew = 0x3C;
constexpr std::size_t kCoffSize = 20;
constexpr std::size_t kCoffMachine = 0;
constexpr std::size_t kCoffNumberOfSections = 2;
constexpr std::size_t kCoffSizeOfOptionalHeader = 16;
constexpr std::size_t kCoffCharacteristics = 18;
// Offsets in the PE32+ optional header.
constexpr std::size_t kOptMagic = 0;
constexpr std::size_t kOptEntryPoint = 16;
constexpr std::size_t kOptSubsystem = 68;
constexpr std::size_t kOptDllCharacteristics = 70;
constexpr std::size_t kOptNumberOfRvaAndSizes = 108;
constexpr std::size_t kOptDataDirectories = 112;
constexpr std::size_t kSectionHeaderSize = 40;

constexpr std::uint16_t kMachineX64 = 0x8664;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;
constexpr std::uint16_t kFileRelocsStripped = 0x0001;
constexpr std::uint16_t kFileExecutableImage = 0x0002;
constexpr std::uint16_t kDllDynamicBase = 0x0040;

enum Directory : std::size_t { kImport = 1, kBaseReloc = 5, kTls = 9, kIat = 12, kDelayImport = 13 };

constexpr unsigned kRelocAbsolute = 0;
constexpr unsigned kRelocDir64 = 10;

std::string Hex(std::uint64_t value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool Has(std::size_t offset, std::size_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  std::uint16_t U16(std::size_t offset) const {
    return static_cast<std::uint16_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
  }
  std::uint32_t U32(std::size_t offset) const {
    return static_cast<std::uint32_t>(U16(offset)) | (static_cast<std::uint32_t>(U16(offset + 2)) << 16);
  }
  const std::uint8_t* At(std::size_t offset) const { return bytes_.data() + offset; }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
};

struct Section {
  std::string name;
  std::uint32_t virtual_address;
  std::uint32_t virtual_size;
  std::uint32_t raw_size;
  std::uint32_t raw_pointer;
};

struct DataDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

const char* DirectoryName(std::size_t index) {
  switch (index) {
    case kImport:
      return "import directory";
    case kTls:
      return "TLS directory";
    case kIat:
      return "import address table directory";
    case kDelayImport:
      return "delay-import directory";
    default:
      return "data directory";
  }
}

// Maps an RVA range to file offsets through the section table; nullopt when
// no section's file data holds the whole range.
std::optional<std::size_t> FileOffset(const std::vector<Section>& sections, std::uint32_t rva, std::uint32_t size) {
  for (const Section& s : sections) {
    const std::uint64_t start = s.virtual_address;
    const std::uint64_t end = start + s.raw_size;
    if (rva >= start && static_cast<std::uint64_t>(rva) + size <= end) return s.raw_pointer + (rva - s.virtual_address);
  }
  return std::nullopt;
}

void CheckRelocations(const Reader& r, const std::vector<Section>& sections, const DataDirectory& dir, Report& report) {
  if (dir.size == 0) {
    report.problems.push_back("base-relocation directory is empty (RVA " + Hex(dir.rva, 8) +
                              "): the image cannot be relocated");
    return;
  }
  const auto offset = FileOffset(sections, dir.rva, dir.size);
  if (!offset || !r.Has(*offset, dir.size)) {
    report.problems.push_back("base-relocation directory (RVA " + Hex(dir.rva, 8) + ", size " + Hex(dir.size, 0) +
                              ") lies outside the file data of every section");
    return;
  }
  std::size_t position = 0;
  std::size_t dir64 = 0;
  while (position < dir.size) {
    const std::size_t block = *offset + position;
    if (dir.size - position < 8) {
      report.problems.push_back("base-relocation block at directory offset " + Hex(position, 0) +
                                " is cut off: " + std::to_string(dir.size - position) + " bytes left, header needs 8");
      return;
    }
    const std::uint32_t page = r.U32(block);
    const std::uint32_t block_size = r.U32(block + 4);
    if (block_size < 8 || block_size % 2 != 0 || block_size > dir.size - position) {
      report.problems.push_back("base-relocation block at directory offset " + Hex(position, 0) + " (page " +
                                Hex(page, 8) + ") has a bad size " + Hex(block_size, 0) + " (directory size " +
                                Hex(dir.size, 0) + ")");
      return;
    }
    for (std::size_t entry = 8; entry < block_size; entry += 2) {
      const std::uint16_t value = r.U16(block + entry);
      const unsigned type = value >> 12;
      if (type == kRelocDir64) {
        ++dir64;
      } else if (type != kRelocAbsolute) {
        report.problems.push_back("base relocation of type " + std::to_string(type) + " at page " + Hex(page, 8) +
                                  " offset " + Hex(value & 0xFFF, 3) +
                                  ": an x64 image has only DIR64 (10) relocations and padding (0)");
        return;
      }
    }
    position += block_size;
  }
  report.dir64_relocations = dir64;
  if (dir64 == 0) report.problems.push_back("base-relocation directory holds no DIR64 relocation");
}

}  // namespace

std::optional<std::uint16_t> SubsystemFromName(std::string_view name) {
  if (name == "efi_application" || name == "10") return kSubsystemEfiApplication;
  if (name == "efi_boot_service_driver" || name == "11") return kSubsystemEfiBootServiceDriver;
  if (name == "efi_runtime_driver" || name == "12") return kSubsystemEfiRuntimeDriver;
  return std::nullopt;
}

std::string SubsystemName(std::uint16_t subsystem) {
  switch (subsystem) {
    case kSubsystemEfiApplication:
      return "10 (EFI application)";
    case kSubsystemEfiBootServiceDriver:
      return "11 (EFI boot service driver)";
    case kSubsystemEfiRuntimeDriver:
      return "12 (EFI runtime driver)";
    default:
      return std::to_string(subsystem) + " (not an EFI subsystem)";
  }
}

Report CheckImage(std::span<const std::uint8_t> image, std::uint16_t expected_subsystem) {
  Report report;
  auto fail = [&report](std::string text) {
    report.problems.push_back(std::move(text));
    return report;
  };
  const Reader r(image);

  if (!r.Has(0, 0x40)) return fail("file is too small for a DOS header (" + std::to_string(image.size()) + " bytes)");
  if (image[0] != 'M' || image[1] != 'Z') return fail("no 'MZ' signature at offset 0");
  const std::size_t pe = r.U32(kDosLfanew);
  if (!r.Has(pe, 4 + kCoffSize)) return fail("PE header offset " + Hex(pe, 0) + " lies outside the file");
  if (std::memcmp(r.At(pe), "PE\0\0", 4) != 0) return fail("no 'PE\\0\\0' signature at offset " + Hex(pe, 0));

  const std::size_t coff = pe + 4;
  const std::uint16_t machine = r.U16(coff + kCoffMachine);
  const std::uint16_t section_count = r.U16(coff + kCoffNumberOfSections);
  const std::uint16_t optional_size = r.U16(coff + kCoffSizeOfOptionalHeader);
  const std::uint16_t characteristics = r.U16(coff + kCoffCharacteristics);
  const std::size_t opt = coff + kCoffSize;
  if (machine != kMachineX64) return fail("machine is " + Hex(machine, 4) + ", expected 0x8664 (x64)");
  if (optional_size < 2 || !r.Has(opt, optional_size)) {
    return fail("optional header (" + std::to_string(optional_size) + " bytes at " + Hex(opt, 0) + ") is cut off");
  }
  const std::uint16_t magic = r.U16(opt + kOptMagic);
  if (magic != kMagicPe32Plus) return fail("optional-header magic is " + Hex(magic, 4) + ", expected 0x020B (PE32+)");
  if (optional_size < kOptDataDirectories) {
    return fail("optional header is " + std::to_string(optional_size) + " bytes, a PE32+ header needs at least " +
                std::to_string(kOptDataDirectories));
  }
  const std::uint32_t directory_count = r.U32(opt + kOptNumberOfRvaAndSizes);
  if (kOptDataDirectories + static_cast<std::uint64_t>(directory_count) * 8 > optional_size) {
    return fail(std::to_string(directory_count) + " data directories do not fit in the " +
                std::to_string(optional_size) + "-byte optional header");
  }
  const std::size_t section_table = opt + optional_size;
  if (!r.Has(section_table, static_cast<std::size_t>(section_count) * kSectionHeaderSize)) {
    return fail("section table (" + std::to_string(section_count) + " sections at " + Hex(section_table, 0) +
                ") is cut off");
  }

  std::vector<Section> sections;
  for (std::size_t i = 0; i < section_count; ++i) {
    const std::size_t h = section_table + i * kSectionHeaderSize;
    Section s;
    const char* name = reinterpret_cast<const char*>(r.At(h));
    s.name.assign(name, strnlen(name, 8));
    s.virtual_size = r.U32(h + 8);
    s.virtual_address = r.U32(h + 12);
    s.raw_size = r.U32(h + 16);
    s.raw_pointer = r.U32(h + 20);
    if (s.raw_size != 0 && !r.Has(s.raw_pointer, s.raw_size)) {
      report.problems.push_back("section " + s.name + " has file data (" + Hex(s.raw_pointer, 0) + ", " +
                                Hex(s.raw_size, 0) + " bytes) beyond the end of the file");
    }
    if (s.name == ".CRT") report.problems.push_back("image has a .CRT section (static constructors)");
    sections.push_back(std::move(s));
  }

  if (characteristics & kFileRelocsStripped) {
    report.problems.push_back("IMAGE_FILE_RELOCS_STRIPPED is set in the file characteristics " +
                              Hex(characteristics, 4) + ": the image cannot be relocated");
  }
  if (!(characteristics & kFileExecutableImage)) {
    report.problems.push_back("IMAGE_FILE_EXECUTABLE_IMAGE is clear in the file characteristics " +
                              Hex(characteristics, 4));
  }
  const std::uint16_t subsystem = r.U16(opt + kOptSubsystem);
  if (subsystem != expected_subsystem) {
    report.problems.push_back("subsystem is " + SubsystemName(subsystem) + ", expected " +
                              SubsystemName(expected_subsystem));
  }
  const std::uint16_t dll = r.U16(opt + kOptDllCharacteristics);
  if (!(dll & kDllDynamicBase)) {
    report.problems.push_back("DLL characteristics " + Hex(dll, 4) + " lack DYNAMIC_BASE (0x0040)");
  }
  if (r.U32(opt + kOptEntryPoint) == 0) report.problems.push_back("entry point address is 0");

  auto directory = [&](std::size_t index) {
    DataDirectory d;
    if (index < directory_count) {
      d.rva = r.U32(opt + kOptDataDirectories + index * 8);
      d.size = r.U32(opt + kOptDataDirectories + index * 8 + 4);
    }
    return d;
  };
  for (std::size_t index : {kImport, kIat, kDelayImport, kTls}) {
    const DataDirectory d = directory(index);
    if (d.rva != 0 || d.size != 0) {
      report.problems.push_back(std::string(DirectoryName(index)) + " is not empty (RVA " + Hex(d.rva, 8) + ", size " +
                                Hex(d.size, 0) + ")");
    }
  }
  if (directory_count <= kBaseReloc) {
    report.problems.push_back("only " + std::to_string(directory_count) +
                              " data directories: there is no base-relocation directory");
  } else {
    CheckRelocations(r, sections, directory(kBaseReloc), report);
  }
  return report;
}

}  // namespace pecheck
