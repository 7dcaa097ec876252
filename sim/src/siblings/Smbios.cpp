// SMBIOS tables, dumps, EFI_SMBIOS_PROTOCOL and machine profiles.
#include "sim/Smbios.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include "efi/Guids.h"
#include "sim/Machine.h"

namespace sim {

namespace {

// Type, length and a 16-bit handle, the part each structure starts with. The length byte counts
// these four bytes too.
constexpr std::size_t kHeaderSize = 4;
constexpr std::uint8_t kEndOfTable = 127;
// A dump made here starts with the 24-byte entry point, padded with zeros to 32 bytes, and the
// table follows.
constexpr std::size_t kDumpTableOffset = 0x20;

// Entry points: SMBIOS 3.x, 2.x and the legacy one.
constexpr std::size_t kEntry3Size = 0x18;
// 31 bytes, the last 15 of which are the intermediate part with the anchor _DMI_ at 0x10.
constexpr std::size_t kEntry2Size = 0x1F;
constexpr std::size_t kLegacySize = 0x0F;

// Holds "0x", up to 16 digits and the terminator, 19 characters at most.
std::string Hex(std::size_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%zX", value);
  return text;
}

// Reads little-endian: the bytes 34 12 give 0x1234. There is no bounds check, so callers make sure
// that at + 1 lies inside the span.
std::uint16_t Get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t Get32(std::span<const std::uint8_t> b, std::size_t at) {
  // The upper half is widened before the shift; left as a promoted int, a set top bit would be
  // shifted into the sign.
  return static_cast<std::uint32_t>(Get16(b, at)) | (static_cast<std::uint32_t>(Get16(b, at + 2)) << 16);
}
std::uint64_t Get64(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint64_t>(Get32(b, at)) | (static_cast<std::uint64_t>(Get32(b, at + 4)) << 32);
}

// The sum wraps at 256. An entry point is valid when all its bytes, the checksum included, add up
// to 0.
std::uint8_t Sum(std::span<const std::uint8_t> bytes) {
  std::uint8_t sum = 0;
  for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
  return sum;
}

// The safe walk shared by the table, the checks and the protocol.
std::vector<SmbiosEntryInfo> SafeWalk(std::span<const std::uint8_t> table) {
  // Malformed input ends the walk instead of failing it: a structure that is cut short is still
  // listed, as the last entry, with complete unset and its end at the end of the table.
  std::vector<SmbiosEntryInfo> out;
  std::size_t offset = 0;
  // Four readable bytes are needed for the header; a shorter tail is ignored.
  while (offset + kHeaderSize <= table.size()) {
    SmbiosEntryInfo entry;
    entry.offset = offset;
    entry.type = table[offset];
    entry.length = table[offset + 1];
    entry.handle = Get16(table, offset + 2);
    // The end-of-table structure is not listed, so GetNext does not hand it out either. One with a
    // length below 4 falls through and is listed as incomplete.
    if (entry.type == kEndOfTable && entry.length >= kHeaderSize) break;
    entry.end = table.size();
    if (entry.length >= kHeaderSize && offset + entry.length <= table.size()) {
      // Two zero bytes in a row end the string set. With a length of 4 at offset 0 and the bytes
      // 41 00 00 behind it, p moves from 4 to 5, finds the pair there, and the structure ends at
      // 7. Without strings the pair follows the formatted area directly.
      std::size_t p = offset + entry.length;
      while (p + 1 < table.size() && (table[p] != 0 || table[p + 1] != 0)) ++p;
      if (p + 1 < table.size()) {
        entry.end = p + 2;
        entry.complete = true;
      }
    }
    out.push_back(entry);
    // Where an incomplete structure ends is unknown, so no next one can be located.
    if (!entry.complete) break;
    offset = entry.end;
  }
  return out;
}

std::string TypeText(std::uint8_t type) { return "type " + std::to_string(type); }

}  // namespace

// ---------------------------------------------------------------------------
// SmbiosFields
// ---------------------------------------------------------------------------

SmbiosFields::SmbiosFields(std::size_t length) : bytes_(length < kHeaderSize ? 0 : length - kHeaderSize, 0) {}

// Offsets count from the start of the structure, as in the SMBIOS tables, while bytes_ begins
// after the header. For a length of 0x1A it holds 22 bytes, and a byte at 0x19 lands in the last
// one, index 21. The other setters all end up here, so this one check covers them.
SmbiosFields& SmbiosFields::Raw(std::size_t offset, std::span<const std::uint8_t> bytes) {
  // Testing the lower bound first keeps the subtraction from wrapping around.
  if (offset < kHeaderSize || offset - kHeaderSize + bytes.size() > bytes_.size()) {
    throw std::out_of_range("SmbiosFields: field at " + Hex(offset) + " lies outside the formatted area");
  }
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset - kHeaderSize));
  return *this;
}

SmbiosFields& SmbiosFields::Byte(std::size_t offset, std::uint8_t value) {
  const std::uint8_t b[1] = {value};
  return Raw(offset, b);
}

SmbiosFields& SmbiosFields::Word(std::size_t offset, std::uint16_t value) {
  // Low byte first, the order in which Get16 reads.
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
  return Raw(offset, b);
}

SmbiosFields& SmbiosFields::Dword(std::size_t offset, std::uint32_t value) {
  std::uint8_t b[4];
  // Writes the least significant byte first, independent of the host's byte order.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return Raw(offset, b);
}

SmbiosFields& SmbiosFields::Qword(std::size_t offset, std::uint64_t value) {
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return Raw(offset, b);
}

// ---------------------------------------------------------------------------
// SmbiosTable
// ---------------------------------------------------------------------------

SmbiosTable SmbiosTable::Build(const std::vector<SmbiosStructure>& structures, std::uint8_t major,
                               std::uint8_t minor) {
  // Serializes the structures in the order given. Handles are taken as they are; duplicates are
  // not looked for here, unlike in CheckStructures.
  std::vector<std::uint8_t> bytes;
  auto append = [&bytes](const SmbiosStructure& s) {
    const std::size_t length = kHeaderSize + s.fields.size();
    // The length field is a single byte, which leaves 251 bytes for the fields after the header.
    if (length > 0xFF) throw std::invalid_argument("SmbiosTable::Build: a formatted area is longer than 255 bytes");
    bytes.push_back(s.type);
    bytes.push_back(static_cast<std::uint8_t>(length));
    bytes.push_back(static_cast<std::uint8_t>(s.handle));
    bytes.push_back(static_cast<std::uint8_t>(s.handle >> 8));
    bytes.insert(bytes.end(), s.fields.begin(), s.fields.end());
    for (const auto& text : s.strings) {
      // Either kind would corrupt the set: an empty string puts two zeros together and ends it
      // early, and an inner NUL splits a string in two and shifts the numbers of those after it.
      if (text.empty() || text.find('\0') != std::string::npos) {
        throw std::invalid_argument("SmbiosTable::Build: a string is empty or holds a NUL");
      }
      bytes.insert(bytes.end(), text.begin(), text.end());
      bytes.push_back(0);
    }
    // A set without strings still takes two zeros. {"A", "B"} becomes 41 00 42 00 00, and no
    // strings become 00 00.
    if (s.strings.empty()) bytes.push_back(0);
    bytes.push_back(0);
  };
  std::uint16_t highest = 0;
  for (const auto& s : structures) {
    append(s);
    highest = std::max(highest, s.handle);
  }
  // Adds a terminator unless the caller supplied one, with a handle one above the highest in use;
  // the default profile's highest is 0x1600, so its terminator gets 0x1601.
  if (structures.empty() || structures.back().type != kEndOfTable) {
    append(SmbiosStructure{kEndOfTable, static_cast<std::uint16_t>(highest + 1), {}, {}});
  }
  return FromBytes(std::move(bytes), major, minor);
}

// Takes the bytes unchecked, so a deliberately broken table can be made; Walk copes with one.
// FromDump runs CheckStructures before it calls this.
SmbiosTable SmbiosTable::FromBytes(std::vector<std::uint8_t> bytes, std::uint8_t major, std::uint8_t minor) {
  SmbiosTable table;
  table.bytes_ = std::move(bytes);
  table.major_ = major;
  table.minor_ = minor;
  return table;
}

std::vector<SmbiosEntryInfo> SmbiosTable::Walk() const { return SafeWalk(bytes_); }

// The strict counterpart of the walk: returns the first problem as text, or an empty string if
// there is none. base is added to the offsets in the messages alone, so that they match positions
// in the dump file.
std::string SmbiosTable::CheckStructures(std::span<const std::uint8_t> table, std::size_t base) {
  std::set<std::uint16_t> handles;
  std::size_t offset = 0;
  while (offset < table.size()) {
    const std::string where = "the structure at offset " + Hex(base + offset);
    // A table that ends exactly behind a structure leaves the loop normally, so a missing
    // end-of-table structure is accepted; one to three leftover bytes are not.
    if (offset + kHeaderSize > table.size()) {
      return where + ": its 4-byte header runs past the end of the table at offset " + Hex(base + table.size());
    }
    const std::uint8_t type = table[offset];
    const std::uint8_t length = table[offset + 1];
    const std::uint16_t handle = Get16(table, offset + 2);
    if (length < kHeaderSize) {
      return where + " (" + TypeText(type) + ") has a length of " + std::to_string(length) +
             ", less than its 4-byte header";
    }
    if (offset + length > table.size()) {
      return where + " (" + TypeText(type) + ") has a formatted length of " + std::to_string(length) +
             " bytes, past the end of the table at offset " + Hex(base + table.size());
    }
    std::size_t p = offset + length;
    while (p + 1 < table.size() && (table[p] != 0 || table[p + 1] != 0)) ++p;
    // Both zeros must lie inside the table, so a single zero as its last byte does not close the
    // set.
    if (p + 1 >= table.size()) {
      return where + " (" + TypeText(type) + "): its string set from offset " + Hex(base + offset + length) +
             " is not terminated before the end of the table at offset " + Hex(base + table.size());
    }
    // Handles must be unique because other structures refer to them and GetNext resumes from them.
    if (!handles.insert(handle).second) {
      return where + " (" + TypeText(type) + ") uses handle " + Hex(handle) + ", which an earlier structure has";
    }
    // Checked last, so the terminator itself must be well formed. Bytes after it are not looked
    // at.
    if (type == kEndOfTable) break;
    offset = p + 2;
  }
  return {};
}

// The entry point must stand at the start of the dump, and its table address is read as an offset
// into the dump. Each branch checks the size before it reads a field, then leaves address, length
// and version for the common part.
std::optional<SmbiosTable> SmbiosTable::FromDump(std::span<const std::uint8_t> dump, std::string* error) {
  auto fail = [&](std::string text) -> std::optional<SmbiosTable> {
    if (error != nullptr) *error = std::move(text);
    return std::nullopt;
  };
  // Compares without a terminator. The order of the tests does not matter, since _SM3_ and _SM_
  // differ in their fourth character.
  auto starts = [&](const char* anchor) {
    const std::size_t n = std::strlen(anchor);
    return dump.size() >= n && std::memcmp(dump.data(), anchor, n) == 0;
  };

  std::uint64_t address = 0;
  std::uint64_t length = 0;
  bool lengthIsMaximum = false;
  std::uint8_t major = 2;
  std::uint8_t minor = 0;
  if (starts("_SM3_")) {
    if (dump.size() < kEntry3Size) return fail("the SMBIOS 3 entry point at offset 0x0 is cut short by the end of the file");
    const std::size_t epLength = dump[6];
    // The upper bound has to hold before the checksum takes that many bytes from the span.
    if (epLength < kEntry3Size || epLength > dump.size()) {
      return fail("the SMBIOS 3 entry point at offset 0x0 gives a length of " + std::to_string(epLength) +
                  " (at offset 0x6), which is below 24 or past the end of the file");
    }
    if (Sum(dump.first(epLength)) != 0) return fail("the SMBIOS 3 entry point at offset 0x0 has a wrong checksum (offset 0x5)");
    major = dump[7];
    minor = dump[8];
    length = Get32(dump, 0x0C);
    address = Get64(dump, 0x10);
    // Lets the common part shorten the length to what the file holds.
    lengthIsMaximum = true;
  } else if (starts("_SM_")) {
    if (dump.size() < kEntry2Size) return fail("the SMBIOS entry point at offset 0x0 is cut short by the end of the file");
    const std::size_t epLength = dump[5];
    if (epLength < kEntry2Size || epLength > dump.size()) {
      return fail("the SMBIOS entry point at offset 0x0 gives a length of " + std::to_string(epLength) +
                  " (at offset 0x5), which is below 31 or past the end of the file");
    }
    if (Sum(dump.first(epLength)) != 0) return fail("the SMBIOS entry point at offset 0x0 has a wrong checksum (offset 0x4)");
    if (std::memcmp(dump.data() + 0x10, "_DMI_", 5) != 0) {
      return fail("the SMBIOS entry point has no intermediate anchor _DMI_ at offset 0x10");
    }
    // The intermediate part has a checksum of its own over 15 bytes. They end at 0x1F, which the
    // length check above has already covered.
    if (Sum(dump.subspan(0x10, 0x0F)) != 0) {
      return fail("the intermediate entry point at offset 0x10 has a wrong checksum (offset 0x15)");
    }
    major = dump[6];
    minor = dump[7];
    length = Get16(dump, 0x16);
    address = Get32(dump, 0x18);
  } else if (starts("_DMI_")) {
    if (dump.size() < kLegacySize) return fail("the legacy entry point at offset 0x0 is cut short by the end of the file");
    if (Sum(dump.first(kLegacySize)) != 0) return fail("the legacy entry point at offset 0x0 has a wrong checksum (offset 0x5)");
    length = Get16(dump, 0x06);
    address = Get32(dump, 0x08);
    // The revision packs both numbers into one byte, so 0x24 means 2.4.
    major = static_cast<std::uint8_t>(dump[0x0E] >> 4);
    minor = static_cast<std::uint8_t>(dump[0x0E] & 0x0F);
  } else {
    return fail("no SMBIOS entry point at offset 0x0 (expected the anchor _SM3_, _SM_ or _DMI_)");
  }

  // Must come before the subtraction below, which would otherwise wrap to a huge number of
  // available bytes.
  if (address > dump.size()) {
    return fail("the structure table address " + Hex(static_cast<std::size_t>(address)) +
                " lies past the end of the file (" + std::to_string(dump.size()) + " bytes)");
  }
  std::uint64_t available = dump.size() - address;
  if (length > available) {
    // A 3.x entry point gives the table's maximum size; the table itself may end earlier.
    if (!lengthIsMaximum) {
      return fail("the structure table at offset " + Hex(static_cast<std::size_t>(address)) + " of " +
                  std::to_string(length) + " bytes runs past the end of the file at offset " + Hex(dump.size()));
    }
    // With a file of 0x100 bytes, an address of 0x20 and a maximum of 0x1000, the table becomes
    // the remaining 0xE0 bytes.
    length = available;
  }
  // Also catches a 3.x table address exactly at the end of the file, where shortening has left
  // nothing.
  if (length == 0) return fail("the structure table at offset " + Hex(static_cast<std::size_t>(address)) + " is empty");
  const auto table = dump.subspan(static_cast<std::size_t>(address), static_cast<std::size_t>(length));
  const std::string problem = CheckStructures(table, static_cast<std::size_t>(address));
  if (!problem.empty()) return fail(problem);
  // Copies the bytes, so the table does not depend on the caller's buffer. Padding behind the
  // end-of-table structure is kept.
  return FromBytes(std::vector<std::uint8_t>(table.begin(), table.end()), major, minor);
}

std::optional<SmbiosTable> SmbiosTable::LoadDumpFile(const std::filesystem::path& path, std::string* error) {
  // Binary mode, as newline translation would alter the table's bytes on some platforms.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error != nullptr) *error = "cannot open " + path.string();
    return std::nullopt;
  }
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::string problem;
  // An empty file needs no special case; FromDump finds no anchor in it and fails.
  auto table = FromDump(bytes, &problem);
  if (!table && error != nullptr) *error = path.string() + ": " + problem;
  return table;
}

// Writes an SMBIOS 3 entry point whatever the table's version, with the version in its own fields.
// The result has the layout FromDump reads, with the address given as a file offset.
std::vector<std::uint8_t> SmbiosTable::ToDump() const {
  std::vector<std::uint8_t> dump(kDumpTableOffset, 0);
  std::memcpy(dump.data(), "_SM3_", 5);
  dump[6] = kEntry3Size;
  dump[7] = major_;
  dump[8] = minor_;
  dump[9] = 0;   // docrev
  dump[10] = 1;  // entry point revision
  const auto size = static_cast<std::uint32_t>(bytes_.size());
  for (int i = 0; i < 4; ++i) dump[0x0C + i] = static_cast<std::uint8_t>(size >> (8 * i));
  // The other seven address bytes stay zero from the initial fill.
  dump[0x10] = kDumpTableOffset;
  // Computed last, while byte 5 is still zero, because it covers all the other fields. If they add
  // up to 0x3A, it becomes 0xC6 and the total wraps to 0; for a sum of 0 the cast turns 0x100 into
  // 0.
  dump[5] = static_cast<std::uint8_t>(0x100 - Sum(std::span<const std::uint8_t>(dump.data(), kEntry3Size)));
  dump.insert(dump.end(), bytes_.begin(), bytes_.end());
  return dump;
}

bool SmbiosTable::SaveDumpFile(const std::filesystem::path& path, std::string* error) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const auto dump = ToDump();
  out.write(reinterpret_cast<const char*>(dump.data()), static_cast<std::streamsize>(dump.size()));
  // A file that could not be opened is caught here too, as its stream is already in a failed
  // state.
  if (!out) {
    if (error != nullptr) *error = "cannot write " + path.string();
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// SmbiosService
// ---------------------------------------------------------------------------

SmbiosService::SmbiosService(SmbiosTable table) : table_(std::move(table)), entries_(table_.Walk()) {
  // entries_ is computed from table_ in the initializer list, so table_ must stay declared before
  // it in the class.
  interface_.protocol.Add = AddEntry;
  interface_.protocol.UpdateString = UpdateStringEntry;
  interface_.protocol.Remove = RemoveEntry;
  interface_.protocol.GetNext = GetNextEntry;
  interface_.protocol.MajorVersion = table_.MajorVersion();
  interface_.protocol.MinorVersion = table_.MinorVersion();
  // Lets GetNextEntry get from the protocol pointer back to this object.
  interface_.owner = this;
}

SmbiosService::~SmbiosService() = default;

// Gives the firmware its own copy of the table for this boot. Record pointers from GetNext point
// into that copy and become invalid when the next Install replaces it.
EFI_STATUS SmbiosService::Install(Machine& machine, bool entryPoint) {
  if (!machine.Booted()) return EFI_NOT_READY;
  // An exact-size copy: a read past its end is an error the sanitizer sees.
  const std::size_t size = table_.Bytes().size();
  // At least one byte is allocated, even for an empty table.
  copy_ = std::make_unique<std::uint8_t[]>(size == 0 ? 1 : size);
  if (size > 0) std::memcpy(copy_.get(), table_.Bytes().data(), size);
  // SIZE_MAX is no valid index, so the shortcut in GetNext is off until a first record has been
  // returned.
  lastReturned_ = SIZE_MAX;

  if (entryPoint) {
    entryPoint_ = std::make_unique<std::uint8_t[]>(kEntry3Size);
    std::uint8_t* ep = entryPoint_.get();
    std::memset(ep, 0, kEntry3Size);
    std::memcpy(ep, "_SM3_", 5);  // NOLINT(bugprone-not-null-terminated-result): the anchor is five bytes, no NUL
    ep[6] = kEntry3Size;
    ep[7] = table_.MajorVersion();
    ep[8] = table_.MinorVersion();
    ep[10] = 1;
    const auto max = static_cast<std::uint32_t>(size);
    for (int i = 0; i < 4; ++i) ep[0x0C + i] = static_cast<std::uint8_t>(max >> (8 * i));
    // Here the address is the real one in this process, not an offset as in a dump. The copy must
    // therefore exist before the entry point is filled in.
    const auto address = reinterpret_cast<std::uint64_t>(copy_.get());
    for (int i = 0; i < 8; ++i) ep[0x10 + i] = static_cast<std::uint8_t>(address >> (8 * i));
    ep[5] = static_cast<std::uint8_t>(0x100 - Sum(std::span<const std::uint8_t>(ep, kEntry3Size)));
    const EFI_STATUS status = machine.InstallConfigurationTable(gEfiSmbios3TableGuid, ep);
    // On this path the protocol is not installed either.
    if (EFI_ERROR(status)) return status;
  }
  // Forgets the handle of an earlier installation, so that the protocol goes onto a new one.
  handle_ = nullptr;
  return machine.InstallProtocol(&handle_, gEfiSmbiosProtocolGuid, &interface_.protocol);
}

// The handle is both input and output: SMBIOS_HANDLE_PI_RESERVED starts from the beginning, and
// any other value continues behind that structure. A type, if given, filters what is returned, not
// where the search starts.
EFI_STATUS SmbiosService::GetNext(EFI_SMBIOS_HANDLE* handle, EFI_SMBIOS_TYPE* type, EFI_SMBIOS_TABLE_HEADER** record,
                                  EFI_HANDLE* producer) {
  ++getNextCalls_;
  if (handle == nullptr || record == nullptr) return EFI_INVALID_PARAMETER;
  if (copy_ == nullptr) return EFI_NOT_FOUND;
  std::size_t next = 0;
  if (*handle != SMBIOS_HANDLE_PI_RESERVED) {
    // Continuing from the remembered index saves a scan and also gets past repeated handles. If
    // entries 1 and 2 share a handle and 2 was returned last, the scan below would stop at 1 and
    // return 2 again, whereas this goes on to 3.
    if (lastReturned_ < entries_.size() && entries_[lastReturned_].handle == *handle) {
      next = lastReturned_ + 1;
    } else {
      bool known = false;
      for (std::size_t i = 0; i < entries_.size() && !known; ++i) {
        if (entries_[i].handle == *handle) {
          next = i + 1;
          known = true;
        }
      }
      // An unknown handle is an error, not a restart from the beginning.
      if (!known) return EFI_NOT_FOUND;
    }
  }
  for (; next < entries_.size(); ++next) {
    if (type != nullptr && entries_[next].type != *type) continue;
    // Remembers the index, since the handle alone may not be unique in a table made by FromBytes.
    lastReturned_ = next;
    *handle = entries_[next].handle;
    *record = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER*>(copy_.get() + entries_[next].offset);
    if (producer != nullptr) *producer = handle_;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI SmbiosService::GetNextEntry(const EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE* SmbiosHandle,
                                              EFI_SMBIOS_TYPE* Type, EFI_SMBIOS_TABLE_HEADER** Record,
                                              EFI_HANDLE* ProducerHandle) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  // The cast relies on protocol being the first member of Interface, and on This being the
  // installed structure: a copy of the protocol alone has no owner behind it.
  auto* self = reinterpret_cast<const Interface*>(This)->owner;
  return self->GetNext(SmbiosHandle, Type, Record, ProducerHandle);
}

// The table is fixed once the service is built, and the offsets in entries_ depend on that, so
// this and the other two modifying members refuse.
EFI_STATUS EFIAPI SmbiosService::AddEntry(const EFI_SMBIOS_PROTOCOL*, EFI_HANDLE, EFI_SMBIOS_HANDLE*,
                                          EFI_SMBIOS_TABLE_HEADER*) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SmbiosService::UpdateStringEntry(const EFI_SMBIOS_PROTOCOL*, EFI_SMBIOS_HANDLE*, UINTN*, CHAR8*) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SmbiosService::RemoveEntry(const EFI_SMBIOS_PROTOCOL*, EFI_SMBIOS_HANDLE) { return EFI_UNSUPPORTED; }

// ---------------------------------------------------------------------------
// MachineProfile
// ---------------------------------------------------------------------------

MachineProfile MachineProfile::Default() {
  MachineProfile profile;
  profile.name = "standard desktop";
  profile.processorSignature = 0x000906EA;  // stepping A
  profile.microcodeRevision = 0xF0;

  // SMBIOS stores the first three UUID fields little-endian, so these bytes read
  // A1B2C3D4-0102-0304-0506-0708090A0B0C.
  const std::uint8_t uuid[16] = {0xD4, 0xC3, 0xB2, 0xA1, 0x02, 0x01, 0x04, 0x03,
                                 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C};
  std::vector<SmbiosStructure> s;
  // In this and the following structures, small values in string fields are 1-based positions in
  // the list at the end, so reordering the strings means renumbering the fields. The 0xFF at
  // offset 9 is the ROM size, (255 + 1) * 64 KB = 16 MB.
  s.push_back({0, 0x0000,
               SmbiosFields(0x1A).Byte(4, 1).Byte(5, 2).Word(6, 0xF000).Byte(8, 3).Byte(9, 0xFF).Qword(0x0A, 0x08)
                   .Byte(0x14, 1).Byte(0x15, 2).Byte(0x16, 0xFF).Byte(0x17, 0xFF).Take(),
               {"Simulated Firmware Works", "S01 Ver. 01.02.03", "05/07/2016"}});
  s.push_back({1, 0x0001,
               SmbiosFields(0x1B).Byte(4, 1).Byte(5, 2).Byte(6, 3).Byte(7, 4).Raw(8, uuid).Byte(0x18, 6)
                   .Byte(0x19, 5).Byte(0x1A, 6).Take(),
               {"Simulated Computers", "Simulated Desktop 800 G1", "1.0", "SIM0123456", "SKU-800-G1",
                "Simulated Desktop Family"}});
  // The word at 0x0B is the handle of the chassis that holds the board, the type 3 structure
  // below.
  s.push_back({2, 0x0002,
               SmbiosFields(0x0F).Byte(4, 1).Byte(5, 2).Byte(6, 3).Byte(7, 4).Byte(9, 1).Word(0x0B, 0x0003)
                   .Byte(0x0D, 0x0A).Take(),
               {"Simulated Computers", "8054", "KBC Version 05.0A", "PGDWKA1234"}});
  s.push_back({3, 0x0003,
               SmbiosFields(0x15).Byte(4, 1).Byte(5, 3).Byte(7, 2).Byte(8, 3).Byte(9, 3).Byte(0x0A, 3).Byte(0x0B, 3)
                   .Byte(0x0C, 3).Take(),
               {"Simulated Computers", "SIM0123456", "ASSET-0042"}});
  // The signature at offset 8 repeats processorSignature and has to be changed together with it.
  // The words from 0x1A to 0x1E are the handles of the L1, L2 and L3 caches built below.
  s.push_back({4, 0x0004,
               SmbiosFields(0x2A).Byte(4, 1).Byte(5, 3).Byte(6, 0xC6).Byte(7, 2).Dword(8, 0x000906EA)
                   .Dword(0x0C, 0xBFEBFBFF).Byte(0x10, 3).Word(0x12, 100).Word(0x14, 4600).Word(0x16, 2400)
                   .Byte(0x18, 0x41).Word(0x1A, 0x0700).Word(0x1C, 0x0702).Word(0x1E, 0x0703).Byte(0x23, 6)
                   .Byte(0x24, 6).Byte(0x25, 12).Word(0x26, 0x00FC).Word(0x28, 0xC6).Take(),
               {"U3E1", "Simulated Processors", "Simulated Core(TM) i5-8500 CPU @ 3.00GHz"}});
  // The low three bits of the configuration are the cache level minus one, so 0x0180 is L1 and
  // 0x0182 is L3. The one size serves as both maximum and installed size.
  auto cache = [](std::uint16_t handle, std::uint16_t configuration, std::uint16_t size, std::uint8_t kind,
                  const char* name) {
    return SmbiosStructure{7, handle,
                           SmbiosFields(0x13).Byte(4, 1).Word(5, configuration).Word(7, size).Word(9, size)
                               .Word(0x0B, 0x20).Word(0x0D, 0x20).Byte(0x10, 4).Byte(0x11, kind).Byte(0x12, 7).Take(),
                           {name}};
  };
  s.push_back(cache(0x0700, 0x0180, 32, 4, "L1 Data Cache"));
  s.push_back(cache(0x0701, 0x0180, 32, 3, "L1 Instruction Cache"));
  s.push_back(cache(0x0702, 0x0181, 256, 5, "L2 Cache"));
  // With bit 15 set the size counts units of 64 KB: 0x60 is 96, and 96 * 64 KB is 6 MB.
  s.push_back(cache(0x0703, 0x0182, 0x8060, 5, "L3 Cache"));
  // The capacity is in KB, so this is 32 GB. The two memory devices below name this structure's
  // handle, 0x1000, as their array.
  s.push_back({16, 0x1000,
               SmbiosFields(0x17).Byte(4, 3).Byte(5, 3).Byte(6, 3).Dword(7, 32 * 1024 * 1024).Word(0x0B, 0xFFFE)
                   .Word(0x0D, 2).Take(),
               {}});
  // The size is in MB, and 0 marks an empty socket, as for DIMM2 below.
  auto dimm = [](std::uint16_t handle, std::uint16_t sizeMb, std::uint16_t speed, std::uint16_t configured,
                 const char* locator, const char* maker) {
    return SmbiosStructure{17, handle,
                           SmbiosFields(0x28).Word(4, 0x1000).Word(6, 0xFFFE).Word(8, 64).Word(0x0A, 64)
                               .Word(0x0C, sizeMb).Byte(0x0E, 0x09).Byte(0x10, 1).Byte(0x11, 2).Byte(0x12, 0x1A)
                               .Word(0x13, 0x80).Word(0x15, speed).Byte(0x17, 3).Word(0x20, configured).Take(),
                           {locator, "BANK 0", maker}};
  };
  s.push_back(dimm(0x1100, 8192, 2666, 2400, "DIMM1", "Simulated Memory"));
  s.push_back(dimm(0x1101, 0, 0, 0, "DIMM2", "0000"));
  // Addresses are in KB and the end is inclusive: 0 to 8 * 1024 * 1024 - 1 is 8 GB, which must
  // agree with the one 8192 MB module.
  s.push_back({19, 0x1300,
               SmbiosFields(0x1F).Dword(4, 0).Dword(8, 8 * 1024 * 1024 - 1).Word(0x0C, 0x1000).Byte(0x0E, 1).Take(),
               {}});
  // The word at 0x12 packs a date: the day in the low five bits, the month from bit 5 and the
  // years since 1980 from bit 9. The capacity of 4800 is scaled by the multiplier at 0x15, so 4800
  // * 10 gives 48000 mWh.
  s.push_back({22, 0x1600,
               SmbiosFields(0x1A).Byte(4, 1).Byte(5, 2).Byte(8, 3).Word(0x0A, 4800).Word(0x0C, 11400).Byte(0x0E, 4)
                   .Byte(0x0F, 0xFF).Word(0x10, 1234).Word(0x12, static_cast<std::uint16_t>(((2016 - 1980) << 9) | (5 << 5) | 7))
                   .Byte(0x14, 5).Byte(0x15, 10).Take(),
               {"Primary", "Simulated Cells", "Primary Battery", "1.0", "LION"}});
  profile.smbios = SmbiosTable::Build(s, 3, 3);
  return profile;
}

// Sets the processor's identity and, if the profile has one, the clock. The SMBIOS table is not
// applied here; it reaches a machine through an SmbiosService.
void MachineProfile::ApplyTo(Machine& machine) const {
  Chipset& chipset = machine.Hardware();
  CpuidRegisters leaf1;
  leaf1.eax = processorSignature;
  chipset.SetCpuid(1, leaf1);
  chipset.SetMicrocodeRevision(microcodeRevision);
  // The MSR carries the revision in its upper 32 bits, so 0xF0 becomes 0xF000000000. The cast
  // comes first because shifting a 32-bit value by 32 is undefined.
  chipset.SetMsr(Chipset::kBiosSignIdMsr, static_cast<UINT64>(microcodeRevision) << 32);
  if (clock) (void)machine.SetClock(*clock);
}

}  // namespace sim
