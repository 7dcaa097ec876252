// SMBIOS in the simulated firmware (host only): structure tables, the
// raw dump format of `dmidecode --dump-bin`, EFI_SMBIOS_PROTOCOL over a
// table, and the machine profile that gives a machine its table, its
// processor signature, microcode revision and clock.
//
// Tables. An SmbiosTable holds the bytes of a structure table exactly as
// firmware publishes them (SMBIOS 3.x record and string layout: a 4-byte
// header {Type, Length, Handle}, the formatted area up to Length, then the
// string set, NUL-terminated ASCII strings closed by one more NUL, or two
// NULs for a structure without strings). A table is built from structures
// in code (Build), taken as raw bytes without checks (FromBytes, for
// malformed tables in tests), or loaded from a dump (FromDump,
// LoadDumpFile).
//
// Dumps. The format `dmidecode --dump-bin FILE` writes: the entry point at
// offset 0 (SMBIOS 3.x "_SM3_", 2.x "_SM_" or the legacy "_DMI_"), with
// its table address rewritten to 0x20, and the structure table at offset
// 0x20. A dump is checked whole before it is accepted: the entry point's
// anchor, length and checksums, the table inside the file, every
// structure's header, Length (at least 4, inside the table) and string
// set (terminated inside the table), and handles used once. The walk ends
// at the end-of-table structure (type 127) or at the end of the table. A
// malformed dump is refused with a message that names its offset in the
// file; nothing of it is used.
//
// The protocol. SmbiosService publishes one table per boot: a copy of its
// bytes in a host buffer of exactly the table's size, the SMBIOS 3.x entry
// point in the configuration table (gEfiSmbios3TableGuid) pointing at that
// copy, and EFI_SMBIOS_PROTOCOL on a handle of its own (MajorVersion and
// MinorVersion from the table). GetNext walks the copy safely: from handle
// 0xFFFE (SMBIOS_HANDLE_PI_RESERVED) it returns the first structure,
// otherwise the one after the structure with the given handle (after the
// one it returned last when that carries the handle, so that a walk moves
// on even over repeated handles); with a Type it skips other types. The
// end-of-table structure is not returned and ends the walk. A structure
// whose header does not fit in the table is not returned; a structure
// whose formatted area or string set runs past the end of the table, or
// whose Length is below 4, is returned (as firmware with a broken table
// would hand it over) and ends the walk. Record pointers point into the
// copy. ProducerHandle, when asked for, is the service's handle. GetNext
// answers EFI_NOT_FOUND when no structure is left or the handle is
// unknown, EFI_INVALID_PARAMETER for a NULL SmbiosHandle or Record. Add,
// UpdateString and Remove answer EFI_UNSUPPORTED: the table is fixed for
// the boot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "efi/Uefi.h"

namespace sim {

class Machine;

// One structure as code writes it.
struct SmbiosStructure {
  std::uint8_t type = 0;
  std::uint16_t handle = 0;
  // The formatted area after the 4-byte header (Length = 4 + its size).
  std::vector<std::uint8_t> fields;
  // Strings 1, 2, ... (none: the set is two NULs).
  std::vector<std::string> strings;
};

// Builds the formatted area of a structure field by field.
class SmbiosFields {
 public:
  // `length` is the structure's Length byte; the area is zero-filled.
  explicit SmbiosFields(std::size_t length);
  SmbiosFields& Byte(std::size_t offset, std::uint8_t value);
  SmbiosFields& Word(std::size_t offset, std::uint16_t value);
  SmbiosFields& Dword(std::size_t offset, std::uint32_t value);
  SmbiosFields& Qword(std::size_t offset, std::uint64_t value);
  SmbiosFields& Raw(std::size_t offset, std::span<const std::uint8_t> bytes);
  // The bytes after the header (offsets above are those of the record).
  std::vector<std::uint8_t> Take() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;  // from offset 4
};

// Where one structure lies in a table, as a safe walk finds it.
struct SmbiosEntryInfo {
  std::size_t offset = 0;  // of the header
  std::uint8_t type = 0;
  std::uint8_t length = 0;
  std::uint16_t handle = 0;
  // One past the end of the string set; the table's size when the
  // structure runs past the end.
  std::size_t end = 0;
  bool complete = false;  // formatted area and string set inside the table, Length >= 4
};

class SmbiosTable {
 public:
  SmbiosTable() = default;

  // Well-formed structures in the given order, closed by an end-of-table
  // structure (type 127) unless the last one is one.
  static SmbiosTable Build(const std::vector<SmbiosStructure>& structures, std::uint8_t major = 3,
                           std::uint8_t minor = 3);
  // The bytes as they are, unchecked.
  static SmbiosTable FromBytes(std::vector<std::uint8_t> bytes, std::uint8_t major = 3, std::uint8_t minor = 3);
  // A dump as `dmidecode --dump-bin` writes it; nullopt with *error naming
  // the offset of what is wrong.
  static std::optional<SmbiosTable> FromDump(std::span<const std::uint8_t> dump, std::string* error);
  static std::optional<SmbiosTable> LoadDumpFile(const std::filesystem::path& path, std::string* error);
  // The checks of a dump, on a structure table whose first byte lies at
  // file offset `base`: the first problem, or empty when there is none.
  static std::string CheckStructures(std::span<const std::uint8_t> table, std::size_t base = 0);

  // The dump of this table: a 3.x entry point at 0 and the table at 0x20.
  std::vector<std::uint8_t> ToDump() const;
  bool SaveDumpFile(const std::filesystem::path& path, std::string* error) const;

  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  std::uint8_t MajorVersion() const { return major_; }
  std::uint8_t MinorVersion() const { return minor_; }
  // The structures a safe walk finds, up to the end-of-table structure
  // (which is not listed) or the first incomplete one (which is).
  std::vector<SmbiosEntryInfo> Walk() const;

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint8_t major_ = 3;
  std::uint8_t minor_ = 3;
};

class SmbiosService {
 public:
  explicit SmbiosService(SmbiosTable table);
  ~SmbiosService();
  SmbiosService(const SmbiosService&) = delete;
  SmbiosService& operator=(const SmbiosService&) = delete;

  // Publishes the table into the machine's running boot: the copy, the
  // entry point in the configuration table (unless `entryPoint` is
  // false) and the protocol. EFI_NOT_READY when the machine is not booted.
  EFI_STATUS Install(Machine& machine, bool entryPoint = true);

  const SmbiosTable& Table() const { return table_; }
  EFI_SMBIOS_PROTOCOL* Protocol() { return &interface_.protocol; }
  EFI_HANDLE Handle() const { return handle_; }
  // The published copy (nullptr before Install) and its size.
  const std::uint8_t* PublishedTable() const { return copy_.get(); }
  std::size_t PublishedSize() const { return table_.Bytes().size(); }
  unsigned GetNextCalls() const { return getNextCalls_; }

 private:
  struct Interface {
    EFI_SMBIOS_PROTOCOL protocol;
    SmbiosService* owner;
  };
  EFI_STATUS GetNext(EFI_SMBIOS_HANDLE* handle, EFI_SMBIOS_TYPE* type, EFI_SMBIOS_TABLE_HEADER** record,
                     EFI_HANDLE* producer);
  static EFI_STATUS EFIAPI GetNextEntry(const EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE* SmbiosHandle,
                                        EFI_SMBIOS_TYPE* Type, EFI_SMBIOS_TABLE_HEADER** Record,
                                        EFI_HANDLE* ProducerHandle);
  static EFI_STATUS EFIAPI AddEntry(const EFI_SMBIOS_PROTOCOL* This, EFI_HANDLE ProducerHandle,
                                    EFI_SMBIOS_HANDLE* SmbiosHandle, EFI_SMBIOS_TABLE_HEADER* Record);
  static EFI_STATUS EFIAPI UpdateStringEntry(const EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE* SmbiosHandle,
                                             UINTN* StringNumber, CHAR8* String);
  static EFI_STATUS EFIAPI RemoveEntry(const EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE SmbiosHandle);

  SmbiosTable table_;
  std::vector<SmbiosEntryInfo> entries_;
  std::unique_ptr<std::uint8_t[]> copy_;
  std::unique_ptr<std::uint8_t[]> entryPoint_;
  Interface interface_{};
  EFI_HANDLE handle_ = nullptr;
  std::size_t lastReturned_ = SIZE_MAX;
  unsigned getNextCalls_ = 0;
};

// What a machine is: its SMBIOS table and the processor and clock facts
// that the hardware seam and the runtime services answer.
struct MachineProfile {
  std::string name;
  SmbiosTable smbios;
  // CPUID leaf 1 EAX (family, model, stepping).
  UINT32 processorSignature = 0;
  // The microcode update revision: the processor loads it into bits 63:32
  // of IA32_BIOS_SIGN_ID on CPUID leaf 1; the firmware has done so once at
  // reset, so the register holds it from the start.
  UINT32 microcodeRevision = 0;
  // The real-time clock; unset keeps the machine's.
  std::optional<EFI_TIME> clock;

  // The profile of the standard platform: a one-processor desktop with
  // two memory slots of one array (one filled), caches of 64 KB / 256 KB
  // / 6 MB and a battery.
  static MachineProfile Default();
  // Sets the chipset (signature, microcode, MSR 0x8B) and, when given,
  // the clock of the machine. Kept across the machine's boots.
  void ApplyTo(Machine& machine) const;
};

}  // namespace sim
