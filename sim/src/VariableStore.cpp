/*
 * Keeps UEFI variables in one ordered map keyed by GUID and name, and applies the rules of the
 * UEFI variable services to it. SetVariable and Put share Write, which checks attributes, injected
 * faults and capacity before it changes the map; both then log the attempt with its status, failed
 * or not. GetVariable searches the same map, and GetNextVariableName walks it in key order.
 * Volatile and non-volatile variables sit side by side, told apart by an attribute bit, and are
 * charged against separate capacities.
 */
#include "sim/VariableStore.h"

#include <cstring>

#include "sim/Text.h"

namespace sim {
namespace {

// Bits that are recognised but not implemented; they give EFI_UNSUPPORTED, while bits outside
// kKnownAttributes give EFI_INVALID_PARAMETER.
constexpr UINT32 kUnsupportedAttributes = EFI_VARIABLE_HARDWARE_ERROR_RECORD | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                                          EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
constexpr UINT32 kKnownAttributes = 0x7F;

}  // namespace

// Zero, with or without APPEND_WRITE, passes here; callers decide what it means. Any other access
// needs BOOTSERVICE_ACCESS: 0x3 (non-volatile and boot service) passes, 0x5 (non-volatile and
// runtime) does not.
EFI_STATUS VariableStore::CheckAttributeBits(UINT32 attributes) {
  if ((attributes & ~kKnownAttributes) != 0) return EFI_INVALID_PARAMETER;
  if ((attributes & kUnsupportedAttributes) != 0) return EFI_UNSUPPORTED;
  const UINT32 access = attributes & ~EFI_VARIABLE_APPEND_WRITE;
  if (access != 0 && (access & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

// Compares the raw GUID bytes, then the name. The result fixes the order of enumeration and of the
// records in the store file.
bool VariableStore::Key::operator<(const Key& other) const {
  int c = std::memcmp(&guid, &other.guid, sizeof(EFI_GUID));
  if (c != 0) return c < 0;
  return name < other.name;
}

VariableStore::VariableStore() : VariableStore(Limits{}) {}

VariableStore::VariableStore(Limits limits) : limits_(limits) {}

// What a variable costs against its capacity: a name of 4 units with 6 data bytes costs 10 + 6 +
// kRecordOverhead.
std::size_t VariableStore::Footprint(const Key& key, std::size_t dataSize) {
  return (key.name.size() + 1) * sizeof(CHAR16) + dataSize + kRecordOverhead;
}

// Summed afresh on each call, so no running total has to be kept in step with the map.
std::size_t VariableStore::UsedBytes(bool nonVolatile) const {
  std::size_t total = 0;
  for (const auto& [key, record] : vars_) {
    if (((record.attributes & EFI_VARIABLE_NON_VOLATILE) != 0) == nonVolatile)
      total += Footprint(key, record.data.size());
  }
  return total;
}

// Uses up one count of the armed fault if the name matches; an empty fault name matches every
// variable. *status is written only when this returns true.
bool VariableStore::TakeFault(VariableOp op, std::u16string_view name, EFI_STATUS* status) {
  Fault& f = faults_[static_cast<int>(op)];
  if (!f.armed || f.remaining == 0) return false;
  if (!f.name.empty() && f.name != name) return false;
  *status = f.status;
  if (--f.remaining == 0) f.armed = false;
  return true;
}

// Each operation has a single slot, so a new fault replaces the one before it. A count of 0 leaves
// the slot disarmed.
void VariableStore::FailNext(VariableOp op, EFI_STATUS status, std::u16string name, unsigned count) {
  faults_[static_cast<int>(op)] = Fault{count != 0, status, std::move(name), count};
}

void VariableStore::ClearFaults() {
  faults_[0] = Fault{};
  faults_[1] = Fault{};
}

void VariableStore::Log(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes,
                        std::span<const std::uint8_t> data, EFI_STATUS status) {
  // Drops the oldest entry once the log is full, which bounds its memory.
  if (writes_.size() >= kWriteLogLimit) writes_.pop_front();
  writes_.push_back(VariableWrite{std::u16string(name), guid, attributes, {data.begin(), data.end()}, status});
}

EFI_STATUS VariableStore::GetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* dataSize,
                                      VOID* data) {
  if (name == nullptr || guid == nullptr || dataSize == nullptr) return EFI_INVALID_PARAMETER;
  const std::size_t length = BoundedLength(name, limits_.maxVariableBytes / sizeof(CHAR16) + 1);
  std::u16string_view view(name, length);
  EFI_STATUS injected;
  // Comes before the lookup, so a fault can also hit a variable that does not exist, and leaves
  // the caller's outputs untouched.
  if (TakeFault(VariableOp::Get, view, &injected)) return injected;
  if (length == 0) return EFI_NOT_FOUND;
  auto it = vars_.find(Key{*guid, std::u16string(view)});
  if (it == vars_.end()) return EFI_NOT_FOUND;
  const Record& record = it->second;
  if (attributes != nullptr) *attributes = record.attributes;
  if (*dataSize < record.data.size()) {
    *dataSize = record.data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  // Tested after the size, so a caller can pass a size of 0 and no buffer to learn the size
  // needed.
  if (data == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(data, record.data.data(), record.data.size());
  *dataSize = record.data.size();
  return EFI_SUCCESS;
}

// An empty name starts the walk, and each result is the input of the next call. The variable
// passed in must still exist, so erasing it between two calls ends the walk with
// EFI_INVALID_PARAMETER.
EFI_STATUS VariableStore::GetNextVariableName(UINTN* nameSize, CHAR16* name, EFI_GUID* guid) {
  if (nameSize == nullptr || name == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
  const std::size_t units = *nameSize / sizeof(CHAR16);
  const std::size_t length = BoundedLength(name, units);
  if (length == units) return EFI_INVALID_PARAMETER;  // no NUL inside the caller's buffer
  std::map<Key, Record>::const_iterator next;
  if (length == 0) {
    next = vars_.begin();
  } else {
    auto current = vars_.find(Key{*guid, std::u16string(name, length)});
    if (current == vars_.end()) return EFI_INVALID_PARAMETER;
    next = std::next(current);
  }
  if (next == vars_.end()) return EFI_NOT_FOUND;
  // In bytes with the terminator. If the buffer is too small, name and guid stay unchanged, so the
  // caller can repeat the call with a larger one.
  const std::size_t needed = (next->first.name.size() + 1) * sizeof(CHAR16);
  if (*nameSize < needed) {
    *nameSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(name, next->first.name.data(), needed - sizeof(CHAR16));
  name[next->first.name.size()] = 0;
  *guid = next->first.guid;
  *nameSize = needed;
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::SetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN dataSize,
                                      const VOID* data) {
  const std::size_t limit = limits_.maxVariableBytes / sizeof(CHAR16) + 1;
  const std::size_t length = BoundedLength(name, limit);
  std::u16string_view view(name != nullptr ? name : u"", name != nullptr ? length : 0);
  const EFI_GUID key = guid != nullptr ? *guid : EFI_GUID{};
  std::span<const std::uint8_t> bytes;
  if (data != nullptr) bytes = {static_cast<const std::uint8_t*>(data), dataSize};
  EFI_STATUS status;
  // A length equal to limit means no terminator was found in the units scanned, so the name alone
  // would break the size limit.
  if (name == nullptr || guid == nullptr || length == limit || (dataSize != 0 && data == nullptr)) {
    status = EFI_INVALID_PARAMETER;
  } else {
    status = Write(view, key, attributes, bytes);
  }
  Log(view, key, attributes, bytes, status);
  return status;
}

EFI_STATUS VariableStore::Put(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes,
                              std::span<const std::uint8_t> data) {
  // A view can hold a NUL, but GetVariable reads names only up to the first one and could not
  // reach such a variable.
  EFI_STATUS status =
      name.find(u'\0') != std::u16string_view::npos ? EFI_INVALID_PARAMETER : Write(name, guid, attributes, data);
  Log(name, guid, attributes, data, status);
  return status;
}

EFI_STATUS VariableStore::Write(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes,
                                std::span<const std::uint8_t> data) {
  if (name.empty()) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = CheckAttributeBits(attributes);
  if (status != EFI_SUCCESS) return status;
  const bool append = (attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  const UINT32 stored = attributes & ~EFI_VARIABLE_APPEND_WRITE;
  // Without this, an append with no access bits would fall into the delete branch below.
  if (append && stored == 0) return EFI_INVALID_PARAMETER;
  // Placed after the attribute checks, so a call they reject does not use up a fault.
  if (TakeFault(VariableOp::Set, name, &status)) return status;

  Key key{guid, std::u16string(name)};
  auto it = vars_.find(key);
  const bool exists = it != vars_.end();

  // Attributes of 0 delete whatever the stored attributes are; empty data without append deletes
  // only if the attributes match.
  if (stored == 0 || (data.empty() && !append)) {  // delete
    if (!exists) return EFI_NOT_FOUND;
    if (stored != 0 && it->second.attributes != stored) return EFI_INVALID_PARAMETER;
    vars_.erase(it);
    return EFI_SUCCESS;
  }
  if (exists && it->second.attributes != stored) return EFI_INVALID_PARAMETER;
  // Succeeds without creating a missing variable, so Write never stores an empty value.
  if (append && data.empty()) return EFI_SUCCESS;  // nothing to append

  // The new value is built apart from the record, so a failed limit check below leaves the old
  // data intact.
  std::vector<std::uint8_t> value;
  if (append && exists) value = it->second.data;
  value.insert(value.end(), data.begin(), data.end());

  const std::size_t nameBytes = (key.name.size() + 1) * sizeof(CHAR16);
  if (nameBytes + value.size() > limits_.maxVariableBytes) return EFI_INVALID_PARAMETER;
  const bool nonVolatile = (stored & EFI_VARIABLE_NON_VOLATILE) != 0;
  const std::size_t capacity = nonVolatile ? limits_.nonVolatileBytes : limits_.volatileBytes;
  std::size_t used = UsedBytes(nonVolatile);
  // The old value is about to be replaced and must not count twice: with capacity 100, 90 used and
  // an old footprint of 40, a new one of 45 fits, as 50 + 45 = 95.
  if (exists) used -= Footprint(key, it->second.data.size());
  if (used + Footprint(key, value.size()) > capacity) return EFI_OUT_OF_RESOURCES;

  if (exists) {
    it->second.data = std::move(value);
  } else {
    vars_.emplace(std::move(key), Record{stored, std::move(value)});
  }
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::QueryVariableInfo(UINT32 attributes, UINT64* maximumStorage, UINT64* remainingStorage,
                                            UINT64* maximumVariableSize) {
  if (maximumStorage == nullptr || remainingStorage == nullptr || maximumVariableSize == nullptr)
    return EFI_INVALID_PARAMETER;
  if ((attributes & ~EFI_VARIABLE_APPEND_WRITE) == 0) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = CheckAttributeBits(attributes);
  if (status != EFI_SUCCESS) return status;
  const bool nonVolatile = (attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
  // Write and LoadNonVolatile keep usage within capacity, so the subtraction below does not wrap.
  const std::size_t capacity = nonVolatile ? limits_.nonVolatileBytes : limits_.volatileBytes;
  *maximumStorage = capacity;
  *remainingStorage = capacity - UsedBytes(nonVolatile);
  *maximumVariableSize = limits_.maxVariableBytes;
  return EFI_SUCCESS;
}

// Returns a copy and bypasses injected faults, unlike GetVariable.
std::optional<Variable> VariableStore::Find(std::u16string_view name, const EFI_GUID& guid) const {
  auto it = vars_.find(Key{guid, std::u16string(name)});
  if (it == vars_.end()) return std::nullopt;
  return Variable{it->first.name, it->first.guid, it->second.attributes, it->second.data};
}

// Unlike a delete through Write, this neither logs nor consumes a fault, and it ignores the
// attributes.
bool VariableStore::Erase(std::u16string_view name, const EFI_GUID& guid) {
  return vars_.erase(Key{guid, std::u16string(name)}) != 0;
}

EFI_STATUS VariableStore::Replace(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes,
                                  std::span<const std::uint8_t> data) {
  (void)Erase(name, guid);
  // With the old record gone, the new one may carry different attributes, which Write refuses for
  // an existing variable.
  return Put(name, guid, attributes, data);
}

std::vector<Variable> VariableStore::All() const {
  std::vector<Variable> out;
  out.reserve(vars_.size());
  for (const auto& [key, record] : vars_) out.push_back(Variable{key.name, key.guid, record.attributes, record.data});
  return out;
}

// Leaves just the variables that SerializeNonVolatile would write.
void VariableStore::DropVolatile() {
  for (auto it = vars_.begin(); it != vars_.end();) {
    if ((it->second.attributes & EFI_VARIABLE_NON_VOLATILE) == 0) {
      it = vars_.erase(it);
    } else {
      ++it;
    }
  }
}

// The write log and armed faults are kept.
void VariableStore::Clear() { vars_.clear(); }

}  // namespace sim
