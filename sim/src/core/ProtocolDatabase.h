// Handles and protocol interfaces of one boot, with protocol notifications.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "EventCore.h"
#include "sim/Diagnostics.h"
#include "sim/Machine.h"
#include "sim/Pool.h"
#include "sim/Text.h"

namespace sim::core {

// GUID storage with stable addresses for ProtocolsPerHandle (machine life).
class GuidTable {
 public:
  const EFI_GUID* Intern(const EFI_GUID& guid);

 private:
  std::map<EFI_GUID, std::unique_ptr<EFI_GUID>, GuidLess> guids_;
};

using ProtocolPairs = std::vector<std::pair<const EFI_GUID*, VOID*>>;

class ProtocolDatabase {
 public:
  // `nextId` numbers handles and registrations over the machine's life.
  ProtocolDatabase(ErrorLog& errors, EventCore& events, Pool& pool, GuidTable& guids, std::uint64_t& nextId,
                   std::deque<ProtocolLogEntry>& log);

  EFI_STATUS Install(EFI_HANDLE* handle, const EFI_GUID* protocol, EFI_INTERFACE_TYPE type, VOID* interface);
  EFI_STATUS InstallMultiple(EFI_HANDLE* handle, const ProtocolPairs& pairs);
  EFI_STATUS Reinstall(EFI_HANDLE handle, const EFI_GUID* protocol, VOID* oldInterface, VOID* newInterface);
  EFI_STATUS Uninstall(EFI_HANDLE handle, const EFI_GUID* protocol, VOID* interface);
  EFI_STATUS UninstallMultiple(EFI_HANDLE handle, const ProtocolPairs& pairs);
  EFI_STATUS HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface);
  EFI_STATUS OpenProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface, EFI_HANDLE agent,
                          EFI_HANDLE controller, UINT32 attributes);
  EFI_STATUS CloseProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, EFI_HANDLE agent, EFI_HANDLE controller);
  EFI_STATUS OpenProtocolInformation(EFI_HANDLE handle, const EFI_GUID* protocol,
                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entries, UINTN* count);
  EFI_STATUS RegisterNotify(const EFI_GUID* protocol, EFI_EVENT event, VOID** registration);
  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, VOID* key, UINTN* size,
                          EFI_HANDLE* buffer);
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, VOID* key, UINTN* count,
                                EFI_HANDLE** buffer);
  EFI_STATUS LocateProtocol(const EFI_GUID* protocol, VOID* registration, VOID** interface);
  EFI_STATUS LocateDevicePath(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** path, EFI_HANDLE* device);
  EFI_STATUS ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID*** buffer, UINTN* count);

  // The event was closed: its registrations go with it.
  void ForgetEvent(EFI_EVENT event);

  // Host queries (no side effects).
  bool IsHandle(EFI_HANDLE handle) const { return handles_.contains(Key(handle)); }
  std::vector<EFI_HANDLE> Handles() const;
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID& protocol) const;
  VOID* Find(EFI_HANDLE handle, const EFI_GUID& protocol) const;
  VOID* FindFirst(const EFI_GUID& protocol) const;
  std::vector<HandleInfo> Snapshot() const;
  std::size_t RegistrationCount(const EFI_GUID& protocol) const;

 private:
  struct Open {
    EFI_HANDLE agent;
    EFI_HANDLE controller;
    UINT32 attributes;
    UINT32 count;
  };
  struct Interface {
    EFI_GUID guid;
    VOID* pointer;
    std::uint64_t serial;  // installation order over all handles
    std::vector<Open> opens;
  };
  struct Handle {
    EFI_HANDLE value;
    std::vector<Interface> interfaces;
  };
  struct Registration {
    EFI_GUID guid;
    EFI_EVENT event;
    std::deque<std::pair<EFI_HANDLE, VOID*>> fresh;  // installed since registration, not yet located
  };

  static std::uintptr_t Key(const void* value) { return reinterpret_cast<std::uintptr_t>(value); }
  Handle* Lookup(EFI_HANDLE handle);
  const Handle* Lookup(EFI_HANDLE handle) const;
  static Interface* FindOn(Handle& handle, const EFI_GUID& guid);
  EFI_HANDLE NewHandle();
  void AddInterface(Handle& handle, const EFI_GUID& guid, VOID* pointer);
  void RemoveInterface(Handle& handle, const EFI_GUID& guid);
  void Notify(EFI_HANDLE handle, const EFI_GUID& guid, VOID* pointer);
  bool StillInstalled(EFI_HANDLE handle, const EFI_GUID& guid, VOID* pointer) const;
  Registration* FindRegistration(VOID* key);
  // Handles matching a search, in the order the search returns them;
  // ByRegisterNotify peeks at the next fresh handle without taking it.
  EFI_STATUS Search(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, VOID* key, std::vector<EFI_HANDLE>* found);
  void TakeFresh(VOID* key);
  // Handle whose device path (for a handle carrying `protocol`) is the
  // longest node-wise prefix of `path`; the length matched in bytes.
  std::optional<std::pair<EFI_HANDLE, std::size_t>> BestDevicePathMatch(const EFI_GUID& protocol,
                                                                        const EFI_DEVICE_PATH_PROTOCOL* path) const;
  void Log(ProtocolChange change, EFI_HANDLE handle, const EFI_GUID& guid, VOID* pointer);

  ErrorLog& errors_;
  EventCore& events_;
  Pool& pool_;
  GuidTable& guids_;
  std::uint64_t& nextId_;
  std::deque<ProtocolLogEntry>& log_;
  std::map<std::uintptr_t, std::unique_ptr<Handle>> handles_;  // ordered by id: creation order
  std::map<std::uintptr_t, Registration> registrations_;
  std::uint64_t nextSerial_ = 1;
};

// Device-path helpers shared with the machine.
// Bytes of a device path up to and including its end-of-entire-path node;
// nullopt for a malformed path (node shorter than 4 bytes, longer than the
// bound, no end node).
std::optional<std::size_t> DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* path, std::size_t bound = 65536);

}  // namespace sim::core
