/*
 * Keeps a map from tagged handle numbers to the protocol interfaces installed on them and answers
 * install, open, locate and notify requests against it. Installs and reinstalls end in Notify,
 * which queues the new interface on matching registrations and then signals their events; the
 * locate calls later drain those queues. Most calls resolve a handle with Lookup, then an
 * interface with FindOn, so a stale or foreign handle value fails the map search and is never
 * dereferenced. A handle exists only while it carries an interface. Signalling can re-enter this
 * code, so pointers into the maps must not be used after Notify.
 */
#include "ProtocolDatabase.h"

#include <algorithm>
#include <cstring>

namespace sim::core {
namespace {

// Handle and registration values are tagged numbers in an address range no
// host object can have (see EventCore.cpp).
constexpr std::uintptr_t kHandleBase = 0xFFFFA00000000000ull;
// Registration keys draw their ids from the same counter as handles but start at another base, so
// passing one where the other is expected fails its lookup. Id 5 gives the handle
// 0xFFFFA00000000050 or the key 0xFFFFC00000000050.
constexpr std::uintptr_t kRegistrationBase = 0xFFFFC00000000000ull;

// The length is stored as two separate bytes, low byte first, and covers the node header too:
// bytes 0x04, 0x01 give 4 + 256 = 260.
std::size_t NodeLength(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return static_cast<std::size_t>(node->Length[0]) | (static_cast<std::size_t>(node->Length[1]) << 8);
}

// Both fields must match: an end node of another subtype only separates instances of a
// multi-instance path, and the walk goes on past it.
bool IsEndNode(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return node->Type == END_DEVICE_PATH_TYPE && node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

// Needs a node whose length has been checked; a length of 0 would return the same node again.
const EFI_DEVICE_PATH_PROTOCOL* NextNode(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const std::uint8_t*>(node) +
                                                           NodeLength(node));
}

}  // namespace

// Walks node by node, adding up the lengths. A 12-byte node followed by the 4-byte end node gives
// 16.
std::optional<std::size_t> DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* path, std::size_t bound) {
  if (path == nullptr) return std::nullopt;
  std::size_t size = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL* node = path;; node = NextNode(node)) {
    const std::size_t length = NodeLength(node);
    // The minimum length also guarantees progress: a zero length would keep the loop on one node
    // forever. The bound stops a path that has no end node.
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || size + length > bound) return std::nullopt;
    size += length;
    if (IsEndNode(node)) return size;
  }
}

// Equal GUIDs yield the same address, and entries are not removed here, so a returned pointer
// outlives the interface it was asked for. The GUID sits in its own allocation, independent of the
// map's nodes.
const EFI_GUID* GuidTable::Intern(const EFI_GUID& guid) {
  auto it = guids_.find(guid);
  if (it == guids_.end()) it = guids_.emplace(guid, std::make_unique<EFI_GUID>(guid)).first;
  return it->second.get();
}

// Holds references only; the log, the id counter and the GUID table belong to the caller and must
// outlive this object. Because the counter continues from boot to boot, a handle value kept from
// an earlier boot does not match a new handle.
ProtocolDatabase::ProtocolDatabase(ErrorLog& errors, EventCore& events, Pool& pool, GuidTable& guids,
                                   std::uint64_t& nextId, std::deque<ProtocolLogEntry>& log)
    : errors_(errors), events_(events), pool_(pool), guids_(guids), nextId_(nextId), log_(log) {}

// Compares the value as a number only, so any value may be passed; null finds nothing, since no
// handle has the value zero.
ProtocolDatabase::Handle* ProtocolDatabase::Lookup(EFI_HANDLE handle) {
  auto it = handles_.find(Key(handle));
  return it == handles_.end() ? nullptr : it->second.get();
}

const ProtocolDatabase::Handle* ProtocolDatabase::Lookup(EFI_HANDLE handle) const {
  auto it = handles_.find(Key(handle));
  return it == handles_.end() ? nullptr : it->second.get();
}

// At most one interface per GUID exists on a handle, because InstallMultiple refuses a second, so
// the first hit is the only one. The result points into the vector and is invalid after an
// interface is added or removed.
ProtocolDatabase::Interface* ProtocolDatabase::FindOn(Handle& handle, const EFI_GUID& guid) {
  for (auto& i : handle.interfaces)
    if (SameGuid(i.guid, guid)) return &i;
  return nullptr;
}

// The new handle starts without interfaces, so the caller must add one at once to keep the rule
// that a handle lives only while it has protocols.
EFI_HANDLE ProtocolDatabase::NewHandle() {
  const std::uint64_t id = nextId_++;
  auto handle = std::make_unique<Handle>();
  // Steps of 16 keep the values distinct and aligned like pointers, and rising ids make the map's
  // key order the creation order.
  handle->value = reinterpret_cast<EFI_HANDLE>(kHandleBase + id * 16);
  EFI_HANDLE value = handle->value;
  handles_.emplace(Key(value), std::move(handle));
  return value;
}

void ProtocolDatabase::Log(ProtocolChange change, EFI_HANDLE handle, const EFI_GUID& guid, VOID* pointer) {
  constexpr std::size_t kLogLimit = 100000;
  // At the limit the oldest entry makes room for the new one, so the log keeps the latest 100000
  // changes.
  if (log_.size() >= kLogLimit) log_.pop_front();
  log_.push_back(ProtocolLogEntry{change, handle, guid, pointer});
}

// Does no checks and sends no notification: InstallMultiple rules out duplicates beforehand and
// notifies once all its interfaces are in place.
void ProtocolDatabase::AddInterface(Handle& handle, const EFI_GUID& guid, VOID* pointer) {
  handle.interfaces.push_back(Interface{guid, pointer, nextSerial_++, {}});
  guids_.Intern(guid);
  Log(ProtocolChange::Installed, handle.value, guid, pointer);
}

// May destroy the handle itself when its last interface goes, so the caller's reference and any
// Interface pointer must not be used afterwards.
void ProtocolDatabase::RemoveInterface(Handle& handle, const EFI_GUID& guid) {
  auto it = std::find_if(handle.interfaces.begin(), handle.interfaces.end(),
                         [&](const Interface& i) { return SameGuid(i.guid, guid); });
  if (it == handle.interfaces.end()) return;
  // Logged before the erase, which destroys the pointer value being recorded.
  Log(ProtocolChange::Uninstalled, handle.value, guid, it->pointer);
  handle.interfaces.erase(it);
  if (handle.interfaces.empty()) handles_.erase(Key(handle.value));  // a handle lives while it has protocols
}

// Works in two passes: first every matching registration gets its queue entry, then the events are
// signalled. A callback that locates by its key therefore already finds the new interface.
void ProtocolDatabase::Notify(EFI_HANDLE handle, const EFI_GUID& guid, VOID* pointer) {
  std::vector<EFI_EVENT> toSignal;
  // No event may be signalled inside this loop: a callback that closes an event can reach
  // ForgetEvent and erase the registration being visited.
  for (auto& [key, registration] : registrations_) {
    if (!SameGuid(registration.guid, guid)) continue;
    registration.fresh.emplace_back(handle, pointer);
    toSignal.push_back(registration.event);
  }
  // Signalling may run notification functions at once, which may install,
  // register or close in turn: the list was taken first.
  for (EFI_EVENT event : toSignal)
    if (events_.IsLive(event)) events_.Signal(event);
}

// Compares the pointer as well as the GUID, so a queue entry goes stale when the interface was
// removed or reinstalled with a different pointer.
bool ProtocolDatabase::StillInstalled(EFI_HANDLE handle, const EFI_GUID& guid, VOID* pointer) const {
  const Handle* h = Lookup(handle);
  if (h == nullptr) return false;
  for (const auto& i : h->interfaces)
    if (SameGuid(i.guid, guid)) return i.pointer == pointer;
  return false;
}

// A single install is a list of one pair, so it follows the same checks and notification order as
// InstallMultiple.
EFI_STATUS ProtocolDatabase::Install(EFI_HANDLE* handle, const EFI_GUID* protocol, EFI_INTERFACE_TYPE type,
                                     VOID* interface) {
  if (handle == nullptr || protocol == nullptr || type != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
  ProtocolPairs pairs{{protocol, interface}};
  return InstallMultiple(handle, pairs);
}

// Runs in three stages: check all pairs, add all interfaces, then notify. A null *handle asks for
// a new handle, which is written back before any callback runs.
EFI_STATUS ProtocolDatabase::InstallMultiple(EFI_HANDLE* handle, const ProtocolPairs& pairs) {
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  Handle* target = nullptr;
  if (*handle != nullptr) {
    target = Lookup(*handle);
    if (target == nullptr) return EFI_INVALID_PARAMETER;
  }
  // Check everything before changing anything: a call installs all its
  // interfaces or none.
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const EFI_GUID& guid = *pairs[i].first;
    if (target != nullptr && FindOn(*target, guid) != nullptr) return EFI_INVALID_PARAMETER;
    // Catches a GUID given twice in one call, which FindOn cannot see because nothing has been
    // installed yet.
    for (std::size_t j = 0; j < i; ++j)
      if (SameGuid(*pairs[j].first, guid)) return EFI_INVALID_PARAMETER;
    // The same complete device path may not sit on two handles. A malformed path, for which no
    // size is found, skips this test.
    if (SameGuid(guid, gEfiDevicePathProtocolGuid)) {
      const auto* path = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(pairs[i].second);
      auto size = DevicePathSize(path);
      if (size) {
        auto match = BestDevicePathMatch(gEfiDevicePathProtocolGuid, path);
        // The match length leaves out the end node, so adding its 4 bytes gives the full size only
        // for an identical path. For a 16-byte path, a match of 12 gives 12 + 4 = 16 and is
        // refused; for a 22-byte path the same match is only a parent and is allowed.
        if (match && match->second + sizeof(EFI_DEVICE_PATH_PROTOCOL) == *size) return EFI_ALREADY_STARTED;
      }
    }
  }
  if (target == nullptr) {
    // Without this an empty list would create a handle that has no protocols.
    if (pairs.empty()) return EFI_INVALID_PARAMETER;
    target = Lookup(NewHandle());
    *handle = target->value;
  }
  // All interfaces go in before the first notification, so a callback sees the complete set.
  for (const auto& [guid, pointer] : pairs) AddInterface(*target, *guid, pointer);
  // Copied because a callback may uninstall everything and destroy the handle that target points
  // to.
  const EFI_HANDLE installed = target->value;
  for (const auto& [guid, pointer] : pairs) Notify(installed, *guid, pointer);
  return EFI_SUCCESS;
}

// Changes the pointer in place, so the interface keeps its serial and its position in ByProtocol
// searches. Passing the same pointer as old and new is accepted and simply notifies again.
EFI_STATUS ProtocolDatabase::Reinstall(EFI_HANDLE handle, const EFI_GUID* protocol, VOID* oldInterface,
                                       VOID* newInterface) {
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  Handle* h = Lookup(handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  Interface* i = FindOn(*h, *protocol);
  if (i == nullptr || i->pointer != oldInterface) return EFI_NOT_FOUND;
  // Must be set before Notify, since StillInstalled compares the queued pointer with this one.
  i->pointer = newInterface;
  // Open records belong to the old interface and do not carry over to the new one.
  i->opens.clear();
  Log(ProtocolChange::Reinstalled, handle, *protocol, newInterface);
  Notify(handle, *protocol, newInterface);
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::Uninstall(EFI_HANDLE handle, const EFI_GUID* protocol, VOID* interface) {
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  Handle* h = Lookup(handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  Interface* i = FindOn(*h, *protocol);
  if (i == nullptr || i->pointer != interface) return EFI_NOT_FOUND;
  RemoveInterface(*h, *protocol);
  return EFI_SUCCESS;
}

// Checks every pair first, so a mismatch leaves the handle unchanged.
EFI_STATUS ProtocolDatabase::UninstallMultiple(EFI_HANDLE handle, const ProtocolPairs& pairs) {
  Handle* h = Lookup(handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  for (const auto& [guid, pointer] : pairs) {
    Interface* i = FindOn(*h, *guid);
    if (i == nullptr || i->pointer != pointer) return EFI_INVALID_PARAMETER;
  }
  for (const auto& [guid, pointer] : pairs) {
    // Looked up afresh for each pair, because removing the last interface destroys the handle.
    // With the same pair listed twice, the second round finds nothing and does nothing.
    Handle* still = Lookup(handle);
    if (still != nullptr) RemoveInterface(*still, *guid);
  }
  return EFI_SUCCESS;
}

// Leaves no open record, unlike OpenProtocol. The output is cleared both for an unknown handle and
// for a missing protocol.
EFI_STATUS ProtocolDatabase::HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface) {
  if (protocol == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  Handle* h = Lookup(handle);
  if (h == nullptr) {
    *interface = nullptr;
    return EFI_INVALID_PARAMETER;
  }
  Interface* i = FindOn(*h, *protocol);
  *interface = i == nullptr ? nullptr : i->pointer;
  return i == nullptr ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

// Attributes are checked before the agent and controller, and those before the protocol, which
// decides the status when several arguments are wrong. A null agent or controller is accepted; any
// other value must be a live handle.
EFI_STATUS ProtocolDatabase::OpenProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface,
                                          EFI_HANDLE agent, EFI_HANDLE controller, UINT32 attributes) {
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  if (interface == nullptr && attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) return EFI_INVALID_PARAMETER;
  Handle* h = Lookup(handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  switch (attributes) {
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
      break;
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      return EFI_UNSUPPORTED;  // no driver model in this firmware
    default:
      return EFI_INVALID_PARAMETER;
  }
  if ((agent != nullptr && Lookup(agent) == nullptr) || (controller != nullptr && Lookup(controller) == nullptr))
    return EFI_INVALID_PARAMETER;
  Interface* i = FindOn(*h, *protocol);
  if (i == nullptr) {
    // A test-only open leaves the caller's pointer untouched, even when one was passed.
    if (interface != nullptr && attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) *interface = nullptr;
    return EFI_UNSUPPORTED;
  }
  // A test returns before any record is made. Past this point interface cannot be null, as the
  // check at the top lets null through only for a test.
  if (attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL) return EFI_SUCCESS;
  *interface = i->pointer;
  // Repeated opens with the same agent, controller and attributes share one record: three
  // identical calls leave one entry with count 3.
  for (auto& open : i->opens) {
    if (open.agent == agent && open.controller == controller && open.attributes == attributes) {
      ++open.count;
      return EFI_SUCCESS;
    }
  }
  i->opens.push_back(Open{agent, controller, attributes, 1});
  return EFI_SUCCESS;
}

// The agent must be a live handle, so null is refused; the controller may be null and then matches
// only records opened with null.
EFI_STATUS ProtocolDatabase::CloseProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, EFI_HANDLE agent,
                                           EFI_HANDLE controller) {
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  Handle* h = Lookup(handle);
  if (h == nullptr || Lookup(agent) == nullptr || (controller != nullptr && Lookup(controller) == nullptr))
    return EFI_INVALID_PARAMETER;
  Interface* i = FindOn(*h, *protocol);
  if (i == nullptr) return EFI_NOT_FOUND;
  const auto before = i->opens.size();
  // Drops whole records whatever their attributes or count, so one close ends any number of
  // matching opens.
  std::erase_if(i->opens, [&](const Open& o) { return o.agent == agent && o.controller == controller; });
  return i->opens.size() == before ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::OpenProtocolInformation(EFI_HANDLE handle, const EFI_GUID* protocol,
                                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entries, UINTN* count) {
  if (protocol == nullptr || entries == nullptr || count == nullptr) return EFI_INVALID_PARAMETER;
  Handle* h = Lookup(handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  Interface* i = FindOn(*h, *protocol);
  if (i == nullptr) return EFI_NOT_FOUND;
  VOID* buffer = nullptr;
  const std::size_t n = i->opens.size();
  // Room for at least one entry is requested, so an interface without opens still yields a valid
  // block, with a count of 0.
  if (pool_.AllocatePool(EfiBootServicesData, std::max<std::size_t>(n, 1) * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY),
                         &buffer, "OpenProtocolInformation") != EFI_SUCCESS)
    return EFI_OUT_OF_RESOURCES;
  auto* out = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY*>(buffer);
  for (std::size_t k = 0; k < n; ++k) {
    out[k] = EFI_OPEN_PROTOCOL_INFORMATION_ENTRY{i->opens[k].agent, i->opens[k].controller, i->opens[k].attributes,
                                                 i->opens[k].count};
  }
  *entries = out;
  *count = n;
  return EFI_SUCCESS;
}

// The queue starts empty: interfaces installed before the registration are not reported through
// its key.
EFI_STATUS ProtocolDatabase::RegisterNotify(const EFI_GUID* protocol, EFI_EVENT event, VOID** registration) {
  if (protocol == nullptr || event == nullptr || registration == nullptr) return EFI_INVALID_PARAMETER;
  if (!events_.IsLive(event)) {
    errors_.Add("RegisterProtocolNotify: the event is not an open event");
    return EFI_INVALID_PARAMETER;
  }
  const std::uint64_t id = nextId_++;
  VOID* key = reinterpret_cast<VOID*>(kRegistrationBase + id * 16);
  registrations_.emplace(Key(key), Registration{*protocol, event, {}});
  guids_.Intern(*protocol);
  *registration = key;
  return EFI_SUCCESS;
}

// Removing the registration also drops its queue, and its key is unknown to later locate calls.
void ProtocolDatabase::ForgetEvent(EFI_EVENT event) {
  std::erase_if(registrations_, [&](const auto& entry) { return entry.second.event == event; });
}

ProtocolDatabase::Registration* ProtocolDatabase::FindRegistration(VOID* key) {
  auto it = registrations_.find(Key(key));
  return it == registrations_.end() ? nullptr : &it->second;
}

// An empty result is reported as EFI_NOT_FOUND, so callers that see success can rely on at least
// one handle.
EFI_STATUS ProtocolDatabase::Search(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, VOID* key,
                                    std::vector<EFI_HANDLE>* found) {
  found->clear();
  switch (type) {
    case AllHandles:
      for (const auto& [k, h] : handles_) found->push_back(h->value);
      break;
    case ByProtocol: {
      if (protocol == nullptr) return EFI_INVALID_PARAMETER;
      // Handles are visited in creation order, which can differ from the order in which this
      // protocol was installed, so serials are collected and sorted. If handle A is older but got
      // the protocol with serial 9 and handle B with serial 4, B comes first.
      std::vector<std::pair<std::uint64_t, EFI_HANDLE>> matches;
      for (const auto& [k, h] : handles_)
        for (const auto& i : h->interfaces)
          if (SameGuid(i.guid, *protocol)) matches.emplace_back(i.serial, h->value);
      std::sort(matches.begin(), matches.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });  // installation order
      for (const auto& m : matches) found->push_back(m.second);
      break;
    }
    case ByRegisterNotify: {
      Registration* r = FindRegistration(key);
      if (r == nullptr) return EFI_INVALID_PARAMETER;
      // Stale entries are discarded for good here; the first one still installed stays queued
      // until TakeFresh.
      while (!r->fresh.empty() && !StillInstalled(r->fresh.front().first, r->guid, r->fresh.front().second))
        r->fresh.pop_front();
      if (!r->fresh.empty()) found->push_back(r->fresh.front().first);
      break;
    }
    default:
      return EFI_INVALID_PARAMETER;
  }
  return found->empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// Call only after a successful Search with the same key, which leaves the reported entry at the
// front of the queue.
void ProtocolDatabase::TakeFresh(VOID* key) {
  Registration* r = FindRegistration(key);
  if (r != nullptr && !r->fresh.empty()) r->fresh.pop_front();
}

// With ByRegisterNotify each successful call delivers one handle, so a caller repeats it until
// EFI_NOT_FOUND.
EFI_STATUS ProtocolDatabase::LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, VOID* key, UINTN* size,
                                          EFI_HANDLE* buffer) {
  if (size == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HANDLE> found;
  EFI_STATUS status = Search(type, protocol, key, &found);
  if (status != EFI_SUCCESS) return status;
  const std::size_t needed = found.size() * sizeof(EFI_HANDLE);
  // Tested before the buffer pointer, so a caller may ask for the size with *size = 0 and a null
  // buffer. Three handles of 8 bytes report 24.
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::copy(found.begin(), found.end(), buffer);
  *size = needed;
  // Taken only after delivery: a too-small buffer leaves the entry queued for the retry.
  if (type == ByRegisterNotify) TakeFresh(key);
  return EFI_SUCCESS;
}

// Outputs are cleared first, so each later failure leaves a count of 0 and a null buffer.
EFI_STATUS ProtocolDatabase::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, VOID* key,
                                                UINTN* count, EFI_HANDLE** buffer) {
  if (count == nullptr || buffer == nullptr) return EFI_INVALID_PARAMETER;
  *count = 0;
  *buffer = nullptr;
  std::vector<EFI_HANDLE> found;
  EFI_STATUS status = Search(type, protocol, key, &found);
  if (status != EFI_SUCCESS) return status;
  VOID* block = nullptr;
  if (pool_.AllocatePool(EfiBootServicesData, found.size() * sizeof(EFI_HANDLE), &block, "LocateHandleBuffer") !=
      EFI_SUCCESS)
    return EFI_OUT_OF_RESOURCES;
  std::copy(found.begin(), found.end(), static_cast<EFI_HANDLE*>(block));
  *buffer = static_cast<EFI_HANDLE*>(block);
  *count = found.size();
  // Reached only once the allocation has succeeded, so running out of memory does not lose the
  // queued handle.
  if (type == ByRegisterNotify) TakeFresh(key);
  return EFI_SUCCESS;
}

// With a registration key, takes the next fresh interface from that queue; without one, returns
// the earliest installed interface.
EFI_STATUS ProtocolDatabase::LocateProtocol(const EFI_GUID* protocol, VOID* registration, VOID** interface) {
  if (interface == nullptr) return EFI_INVALID_PARAMETER;
  *interface = nullptr;
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  if (registration != nullptr) {
    Registration* r = FindRegistration(registration);
    if (r == nullptr) {
      errors_.Add("LocateProtocol: unknown registration key");
      return EFI_INVALID_PARAMETER;
    }
    if (!SameGuid(r->guid, *protocol)) {
      errors_.Add("LocateProtocol: registration key of " + FormatGuid(r->guid) + " used for " + FormatGuid(*protocol));
      return EFI_INVALID_PARAMETER;
    }
    while (!r->fresh.empty()) {
      auto [handle, pointer] = r->fresh.front();
      // Popped before the test, so stale entries are consumed on the way to the first one still
      // installed.
      r->fresh.pop_front();
      if (StillInstalled(handle, r->guid, pointer)) {
        *interface = pointer;
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }
  VOID* first = FindFirst(*protocol);
  // An interface may be installed with a null pointer, so a null from FindFirst does not prove
  // absence. This scan separates that case, which succeeds with a null interface, from a protocol
  // that is not installed.
  bool present = false;
  for (const auto& [k, h] : handles_)
    for (const auto& i : h->interfaces)
      if (SameGuid(i.guid, *protocol)) present = true;
  if (!present) return EFI_NOT_FOUND;
  *interface = first;
  return EFI_SUCCESS;
}

// Compares bytes, not node meanings. For a path of 12 + 6 + 4 = 22 bytes, a handle whose path is
// 12 + 4 = 16 bytes has a prefix of 12 and matches.
std::optional<std::pair<EFI_HANDLE, std::size_t>> ProtocolDatabase::BestDevicePathMatch(
    const EFI_GUID& protocol, const EFI_DEVICE_PATH_PROTOCOL* path) const {
  const auto pathSize = DevicePathSize(path);
  if (!pathSize) return std::nullopt;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(path);
  std::optional<std::pair<EFI_HANDLE, std::size_t>> best;
  for (const auto& [k, h] : handles_) {
    const Interface* dp = nullptr;
    bool hasProtocol = false;
    for (const auto& i : h->interfaces) {
      if (SameGuid(i.guid, gEfiDevicePathProtocolGuid)) dp = &i;
      if (SameGuid(i.guid, protocol)) hasProtocol = true;
    }
    if (dp == nullptr || !hasProtocol || dp->pointer == nullptr) continue;
    const auto* own = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(dp->pointer);
    const auto ownSize = DevicePathSize(own);
    if (!ownSize) continue;
    const std::size_t prefix = *ownSize - sizeof(EFI_DEVICE_PATH_PROTOCOL);  // without the end node
    // Keeps the memcmp below within the searched path, whose end node is left out as well.
    if (prefix > *pathSize - sizeof(EFI_DEVICE_PATH_PROTOCOL)) continue;
    if (std::memcmp(own, bytes, prefix) != 0) continue;
    // The match must end on a node boundary of the searched path.
    std::size_t offset = 0;
    const EFI_DEVICE_PATH_PROTOCOL* node = path;
    while (offset < prefix) {
      offset += NodeLength(node);
      node = NextNode(node);
    }
    if (offset != prefix) continue;
    // Strictly greater, so on equal lengths the older handle wins. A handle whose path is only an
    // end node has prefix 0 and is kept until something longer matches.
    if (!best || prefix > best->second) best = std::make_pair(h->value, prefix);
  }
  return best;
}

// On success *path moves forward to the part not matched: 12 bytes in for a 12-byte match, or onto
// the end node when the whole path matched. On failure both outputs stay as they were.
EFI_STATUS ProtocolDatabase::LocateDevicePath(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** path,
                                              EFI_HANDLE* device) {
  if (protocol == nullptr || path == nullptr || *path == nullptr || device == nullptr) return EFI_INVALID_PARAMETER;
  if (!DevicePathSize(*path)) return EFI_INVALID_PARAMETER;
  auto match = BestDevicePathMatch(*protocol, *path);
  if (!match) return EFI_NOT_FOUND;
  *device = match->first;
  *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<std::uint8_t*>(*path) + match->second);
  return EFI_SUCCESS;
}

// Only the pointer array is allocated for the caller; the GUIDs it points to live in the shared
// table and must not be freed or changed. The array is never empty, since a handle without
// interfaces does not exist.
EFI_STATUS ProtocolDatabase::ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID*** buffer, UINTN* count) {
  if (buffer == nullptr || count == nullptr) return EFI_INVALID_PARAMETER;
  Handle* h = Lookup(handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  VOID* block = nullptr;
  // An array of GUID pointers: the size of a pointer is meant.
  // NOLINTNEXTLINE(bugprone-sizeof-expression)
  if (pool_.AllocatePool(EfiBootServicesData, h->interfaces.size() * sizeof(EFI_GUID*), &block, "ProtocolsPerHandle") !=
      EFI_SUCCESS)
    return EFI_OUT_OF_RESOURCES;
  auto** out = static_cast<EFI_GUID**>(block);
  for (std::size_t k = 0; k < h->interfaces.size(); ++k)
    out[k] = const_cast<EFI_GUID*>(guids_.Intern(h->interfaces[k].guid));
  *buffer = out;
  *count = h->interfaces.size();
  return EFI_SUCCESS;
}

std::vector<EFI_HANDLE> ProtocolDatabase::Handles() const {
  std::vector<EFI_HANDLE> out;
  for (const auto& [k, h] : handles_) out.push_back(h->value);
  return out;
}

std::vector<EFI_HANDLE> ProtocolDatabase::HandlesWith(const EFI_GUID& protocol) const {
  std::vector<EFI_HANDLE> out;
  // The cast is needed because Search is not const, but its ByProtocol branch only reads. The
  // status is dropped, as an empty list already says that nothing was found.
  const_cast<ProtocolDatabase*>(this)->Search(ByProtocol, &protocol, nullptr, &out);
  return out;
}

// Null means an unknown handle, a missing protocol or an interface installed as null; the result
// does not tell these apart.
VOID* ProtocolDatabase::Find(EFI_HANDLE handle, const EFI_GUID& protocol) const {
  const Handle* h = Lookup(handle);
  if (h == nullptr) return nullptr;
  for (const auto& i : h->interfaces)
    if (SameGuid(i.guid, protocol)) return i.pointer;
  return nullptr;
}

// Picks the lowest serial over all handles, the same interface that heads a ByProtocol search.
VOID* ProtocolDatabase::FindFirst(const EFI_GUID& protocol) const {
  const Interface* first = nullptr;
  for (const auto& [k, h] : handles_)
    for (const auto& i : h->interfaces)
      if (SameGuid(i.guid, protocol) && (first == nullptr || i.serial < first->serial)) first = &i;
  return first == nullptr ? nullptr : first->pointer;
}

// Returns copies in creation order of the handles, so later installs do not alter the result; the
// interface pointers themselves are shared.
std::vector<HandleInfo> ProtocolDatabase::Snapshot() const {
  std::vector<HandleInfo> out;
  for (const auto& [k, h] : handles_) {
    HandleInfo info{h->value, {}};
    for (const auto& i : h->interfaces) info.protocols.push_back(ProtocolEntry{i.guid, i.pointer});
    out.push_back(std::move(info));
  }
  return out;
}

// Counts registrations, not events: one event registered twice for the protocol counts as two.
std::size_t ProtocolDatabase::RegistrationCount(const EFI_GUID& protocol) const {
  return static_cast<std::size_t>(std::count_if(registrations_.begin(), registrations_.end(), [&](const auto& entry) {
    return SameGuid(entry.second.guid, protocol);
  }));
}

}  // namespace sim::core
