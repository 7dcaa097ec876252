// UEFI variables of the simulated firmware: one store holding the
// non-volatile and the volatile variables, with the semantics of the
// GetVariable, GetNextVariableName, SetVariable and QueryVariableInfo
// runtime services.
//
// Rules (the runtime services and the host calls Put/Erase share them):
//  - Name and GUID are required; an empty name is EFI_INVALID_PARAMETER for
//    SetVariable and EFI_NOT_FOUND for GetVariable.
//  - Attribute bits above 0x7F are EFI_INVALID_PARAMETER. Hardware-error
//    records (0x08) and authenticated writes (0x10, 0x20) are not supported:
//    EFI_UNSUPPORTED.
//  - Access: every variable has EFI_VARIABLE_BOOTSERVICE_ACCESS; runtime
//    access without boot-service access, or non-volatile without any
//    access, is EFI_INVALID_PARAMETER.
//  - Delete: attributes 0, or data size 0 without EFI_VARIABLE_APPEND_WRITE.
//    Deleting a missing variable is EFI_NOT_FOUND; deleting with non-zero
//    attributes that differ from the stored ones is EFI_INVALID_PARAMETER.
//  - An existing variable written with different attributes is refused with
//    EFI_INVALID_PARAMETER and keeps its value.
//  - EFI_VARIABLE_APPEND_WRITE appends to the stored data (or creates the
//    variable); with data size 0 it changes nothing and succeeds.
//  - Sizes: a variable takes name bytes (with the NUL) + data bytes; more
//    than Limits::maxVariableBytes is EFI_INVALID_PARAMETER. Each variable
//    also takes kRecordOverhead bytes of its store; a write that does not
//    fit the store's capacity is EFI_OUT_OF_RESOURCES.
//  - GetVariable returns the attributes (when asked) both on success and
//    with EFI_BUFFER_TOO_SMALL, which also reports the size needed.
//  - GetNextVariableName walks the variables ordered by GUID bytes, then by
//    name; it starts from an empty name, returns EFI_NOT_FOUND after the
//    last one, EFI_INVALID_PARAMETER for a name/GUID that is not a variable
//    or a name buffer without a NUL within *VariableNameSize bytes.
//  - DropVolatile (a reset) removes every variable without
//    EFI_VARIABLE_NON_VOLATILE.
//
// Non-volatile store file (all numbers little-endian):
//
//   offset  size  field
//   0       8     magic, the ASCII bytes "SIMNVRAM"
//   8       4     format version, 1
//   12      4     number of records N
//   16      ...   N records, back to back, each:
//                   4   name size in bytes, NUL included (even, at least 4)
//                   4   data size in bytes (at least 1)
//                   4   attributes (NON_VOLATILE and BOOTSERVICE_ACCESS set,
//                       nothing the store does not support)
//                   16  vendor GUID, EFI_GUID memory layout
//                   ..  name, UTF-16LE, one NUL at its end and none before
//                   ..  data
//   end-4   4     CRC-32 (see sim::Crc32) of every byte before it
//
// Loading checks all of it (and duplicates, sizes and the store's limits)
// into a temporary store and replaces the non-volatile variables only when
// everything is right; otherwise the store is untouched and the message
// names what is wrong. Saving writes a temporary file beside the target,
// syncs it and renames it over the target, so the file is always either
// the old or the new store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "efi/UefiSpec.h"
#include "sim/Diagnostics.h"

namespace sim {

struct Variable {
  std::u16string name;
  EFI_GUID guid{};
  UINT32 attributes = 0;
  std::vector<std::uint8_t> data;
};

// One SetVariable call (runtime service or host Put), with its result.
struct VariableWrite {
  std::u16string name;
  EFI_GUID guid{};
  UINT32 attributes = 0;
  std::vector<std::uint8_t> data;
  EFI_STATUS status = EFI_SUCCESS;
};

enum class VariableOp { Get, Set };

class VariableStore {
 public:
  struct Limits {
    std::size_t nonVolatileBytes = std::size_t{256} * 1024;
    std::size_t volatileBytes = std::size_t{64} * 1024;
    std::size_t maxVariableBytes = std::size_t{32} * 1024;
  };
  static constexpr std::size_t kRecordOverhead = 32;
  static constexpr std::size_t kWriteLogLimit = 4096;
  static constexpr std::uint32_t kFileVersion = 1;

  VariableStore();
  explicit VariableStore(Limits limits);

  // --- Runtime-service semantics ------------------------------------------
  EFI_STATUS GetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* dataSize, VOID* data);
  EFI_STATUS GetNextVariableName(UINTN* nameSize, CHAR16* name, EFI_GUID* guid);
  EFI_STATUS SetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN dataSize, const VOID* data);
  EFI_STATUS QueryVariableInfo(UINT32 attributes, UINT64* maximumStorage, UINT64* remainingStorage,
                               UINT64* maximumVariableSize);

  // --- Host access ------------------------------------------------------------
  // SetVariable with the same rules (and the same write log entry).
  EFI_STATUS Put(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes, std::span<const std::uint8_t> data);
  std::optional<Variable> Find(std::u16string_view name, const EFI_GUID& guid) const;
  // Removes the variable whatever its attributes; false when it did not exist.
  bool Erase(std::u16string_view name, const EFI_GUID& guid);
  // Whatever is stored under the name is removed and the variable put anew
  // with these attributes (as another agent may have left it: a Put alone
  // is refused when the attributes differ). Put's status.
  EFI_STATUS Replace(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes,
                     std::span<const std::uint8_t> data);
  // Every variable, in GetNextVariableName order.
  std::vector<Variable> All() const;
  std::size_t Count() const { return vars_.size(); }
  // Bytes the variables of one store take, overhead included.
  std::size_t UsedBytes(bool nonVolatile) const;
  void DropVolatile();
  void Clear();
  const Limits& limits() const { return limits_; }

  // The last kWriteLogLimit SetVariable calls, oldest first.
  const std::deque<VariableWrite>& Writes() const { return writes_; }
  void ClearWrites() { writes_.clear(); }

  // Makes the next `count` calls of `op` (for `name` only when it is not
  // empty) fail with `status` after their parameters were checked, without
  // touching the store. A new fault for the same op replaces the earlier.
  void FailNext(VariableOp op, EFI_STATUS status, std::u16string name = {}, unsigned count = 1);
  void ClearFaults();

  // --- Non-volatile store file ----------------------------------------------
  std::vector<std::uint8_t> SerializeNonVolatile() const;
  Outcome LoadNonVolatile(std::span<const std::uint8_t> image);
  Outcome SaveNonVolatileFile(const std::filesystem::path& path) const;
  Outcome LoadNonVolatileFile(const std::filesystem::path& path);

 private:
  struct Key {
    EFI_GUID guid;
    std::u16string name;
    bool operator<(const Key& other) const;
  };
  struct Record {
    UINT32 attributes;
    std::vector<std::uint8_t> data;
  };
  struct Fault {
    bool armed = false;
    EFI_STATUS status = EFI_SUCCESS;
    std::u16string name;
    unsigned remaining = 0;
  };

  // Attribute bits shared by SetVariable, QueryVariableInfo and the file.
  static EFI_STATUS CheckAttributeBits(UINT32 attributes);
  static std::size_t Footprint(const Key& key, std::size_t dataSize);
  EFI_STATUS Write(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes,
                   std::span<const std::uint8_t> data);
  bool TakeFault(VariableOp op, std::u16string_view name, EFI_STATUS* status);
  void Log(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes, std::span<const std::uint8_t> data,
           EFI_STATUS status);

  Limits limits_;
  std::map<Key, Record> vars_;
  std::deque<VariableWrite> writes_;
  Fault faults_[2];
};

}  // namespace sim
