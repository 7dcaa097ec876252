// The simulated HII database: registration, lookup and export of package
// lists, and the EFIAPI entry points of both HII interfaces.

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "ifr/Text.h"
#include "sim/HiiDatabase.h"
#include "sim/Text.h"

namespace sim {
namespace {

// Keeps parsed package lists in lists_ and serves them through two protocol tables whose static
// entry points find the object with Owner() and forward to its methods. A list arrives as bytes,
// is checked and split by ReadPackageList(), and leaves through ExportSize() and WriteList(),
// which must agree on the length. A handle is the address of the heap-allocated PackageList, so
// Lookup() compares addresses and never dereferences what the caller passed. Fail() pairs an error
// status with a text in lastError_. New content is built in locals and committed last, so a
// refused call leaves lists_ unchanged.
constexpr std::size_t kListHeaderSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
constexpr std::size_t kPackageHeaderSize = sizeof(EFI_HII_PACKAGE_HEADER);
// The 4-byte package header plus the 16-byte GUID, 20 bytes (0x14) in all. A shorter GUID package
// has no complete GUID to compare.
constexpr std::size_t kGuidPackageSize = kPackageHeaderSize + sizeof(EFI_GUID);

using ifr::Hex;

// Returns nullptr for a type that is neither named here nor in the system range, and
// ReadPackageList() refuses the package on that result. A new package type therefore has to be
// added here before a list holding it can be registered.
const char* TypeName(UINT8 type) {
  switch (type) {
    case EFI_HII_PACKAGE_TYPE_GUID:
      return "GUID";
    case EFI_HII_PACKAGE_FORMS:
      return "forms";
    case EFI_HII_PACKAGE_STRINGS:
      return "strings";
    case EFI_HII_PACKAGE_FONTS:
      return "fonts";
    case EFI_HII_PACKAGE_IMAGES:
      return "images";
    case EFI_HII_PACKAGE_SIMPLE_FONTS:
      return "simple fonts";
    case EFI_HII_PACKAGE_DEVICE_PATH:
      return "device path";
    case EFI_HII_PACKAGE_KEYBOARD_LAYOUT:
      return "keyboard layout";
    case EFI_HII_PACKAGE_ANIMATIONS:
      return "animations";
    case EFI_HII_PACKAGE_END:
      return "END";
    default:
      // The system range has no upper bound in this test, so every value from its begin up to 0xFF
      // is accepted and kept as raw bytes.
      return type >= EFI_HII_PACKAGE_TYPE_SYSTEM_BEGIN ? "system" : nullptr;
  }
}

// The GUID of a GUID package (its bytes 4..19).
EFI_GUID GuidOfPackage(const std::vector<std::uint8_t>& bytes) {
  // Copied out because the byte vector promises no EFI_GUID alignment. The package must have at
  // least kGuidPackageSize bytes; ReadPackageList() checks that before it stores a GUID package.
  EFI_GUID guid;
  std::memcpy(&guid, bytes.data() + kPackageHeaderSize, sizeof guid);
  return guid;
}

}  // namespace

// Fills every slot of both tables, also those of services that only answer EFI_UNSUPPORTED, so a
// call through a table always lands in a function.
HiiDatabase::HiiDatabase() {
  database_.Protocol.NewPackageList = &NewPackageListEntry;
  database_.Protocol.RemovePackageList = &RemovePackageListEntry;
  database_.Protocol.UpdatePackageList = &UpdatePackageListEntry;
  database_.Protocol.ListPackageLists = &ListPackageListsEntry;
  database_.Protocol.ExportPackageLists = &ExportPackageListsEntry;
  database_.Protocol.RegisterPackageNotify = &RegisterPackageNotifyEntry;
  database_.Protocol.UnregisterPackageNotify = &UnregisterPackageNotifyEntry;
  database_.Protocol.FindKeyboardLayouts = &FindKeyboardLayoutsEntry;
  database_.Protocol.GetKeyboardLayout = &GetKeyboardLayoutEntry;
  database_.Protocol.SetKeyboardLayout = &SetKeyboardLayoutEntry;
  database_.Protocol.GetPackageListHandle = &GetPackageListHandleEntry;
  // The entry points get only a protocol pointer and come back to the object through this field.
  // The object must therefore stay at its address while anyone holds one of the interfaces.
  database_.Owner = this;
  strings_.Protocol.NewString = &NewStringEntry;
  strings_.Protocol.GetString = &GetStringEntry;
  strings_.Protocol.SetString = &SetStringEntry;
  strings_.Protocol.GetLanguages = &GetLanguagesEntry;
  strings_.Protocol.GetSecondaryLanguages = &GetSecondaryLanguagesEntry;
  strings_.Owner = this;
}

HiiDatabase::~HiiDatabase() = default;

HiiDatabase* HiiDatabase::Owner(const EFI_HII_DATABASE_PROTOCOL* protocol) {
  // The cast below is right only while Protocol is the first member: then the address of the
  // protocol is also the address of the structure that holds Owner. Moving the member stops the
  // build here.
  static_assert(offsetof(DatabaseInterface, Protocol) == 0);
  return protocol == nullptr ? nullptr : reinterpret_cast<const DatabaseInterface*>(protocol)->Owner;
}

HiiDatabase* HiiDatabase::Owner(const EFI_HII_STRING_PROTOCOL* protocol) {
  static_assert(offsetof(StringInterface, Protocol) == 0);
  return protocol == nullptr ? nullptr : reinterpret_cast<const StringInterface*>(protocol)->Owner;
}

// Returns the status it was given, so a caller can record the text and leave in one statement. The
// database methods here do not clear the text on success, so it describes the latest failure and
// not necessarily the latest call.
EFI_STATUS HiiDatabase::Fail(EFI_STATUS status, std::string message) {
  lastError_ = std::move(message);
  return status;
}

// Follows the usual EFI two-call pattern: the first call may pass a size of 0 to learn the size,
// the second passes a buffer of that size. *bufferSize ends as the needed size in both outcomes,
// and the buffer is untouched when it is too small. The caller must have checked bufferSize for
// null, and buffer too when *bufferSize is not 0.
EFI_STATUS HiiDatabase::CopyOut(const char* operation, const char* what, const void* data, std::size_t size,
                                UINTN* bufferSize, void* buffer) {
  if (*bufferSize < size) {
    *bufferSize = size;
    return Fail(EFI_BUFFER_TOO_SMALL,
                std::string(operation) + ": " + what + " needs " + std::to_string(size) + " bytes");
  }
  // With nothing to copy, either pointer may be null, and memcpy must not be given a null pointer
  // even for 0 bytes.
  if (size != 0) {
    std::memcpy(buffer, data, size);
  }
  *bufferSize = size;
  return EFI_SUCCESS;
}

// Walks the registered lists and compares addresses, so a stale or made-up handle gives nullptr
// instead of a bad read. The returned pointer is owned by lists_ and holds until that list is
// removed.
HiiDatabase::PackageList* HiiDatabase::Lookup(EFI_HII_HANDLE handle) const {
  if (handle == nullptr) {
    return nullptr;
  }
  for (const auto& list : lists_) {
    if (static_cast<EFI_HII_HANDLE>(list.get()) == handle) {
      return list.get();
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Reading and writing package lists
// ---------------------------------------------------------------------------

EFI_STATUS HiiDatabase::ReadPackageList(const EFI_HII_PACKAGE_LIST_HEADER* list, PackageList* out,
                                        std::string* error) {
  // Parses into a local result and moves it to *out only after the last check, so on failure *out
  // is untouched and *error tells which package was wrong. The smallest valid list is 0x18 bytes
  // long: the 0x14-byte header and a 4-byte END package, which gives a list with no packages.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(list);
  EFI_HII_PACKAGE_LIST_HEADER header;
  std::memcpy(&header, bytes, sizeof header);
  // PackageLength counts the whole list including this header, so it is also the end offset for
  // the loop below. The caller must supply that many readable bytes.
  const std::size_t length = header.PackageLength;
  if (length < kListHeaderSize) {
    *error = "package list length " + Hex(length) + " is smaller than its own header (0x14 bytes)";
    return EFI_INVALID_PARAMETER;
  }

  PackageList result;
  result.Guid = header.PackageListGuid;
  std::size_t offset = kListHeaderSize;
  std::size_t index = 0;
  bool ended = false;
  while (offset < length) {
    const std::string where = "package " + std::to_string(index) + " at offset " + Hex(offset);
    // The loop condition keeps offset below length, so the subtraction cannot wrap. This check has
    // to come before the 4-byte read that follows.
    if (length - offset < kPackageHeaderSize) {
      *error = where + ": only " + std::to_string(length - offset) +
               " bytes are left in the list, too few for a package header";
      return EFI_INVALID_PARAMETER;
    }
    std::uint32_t word;
    std::memcpy(&word, bytes + offset, sizeof word);
    // The header is a 24-bit length with the type in the top byte. The bytes 14 00 00 02 read as
    // 0x02000014, which gives length 0x14 and type 0x02.
    const std::size_t packageLength = word & 0xFFFFFF;
    const UINT8 type = static_cast<UINT8>(word >> 24);
    const char* name = TypeName(type);
    if (name == nullptr) {
      *error = where + ": unknown package type " + Hex(type);
      return EFI_INVALID_PARAMETER;
    }
    const std::string what = where + " (" + name + ")";
    // Besides refusing a malformed header, this guarantees progress: a length of 0 would leave
    // offset where it is and the loop would never end.
    if (packageLength < kPackageHeaderSize) {
      *error = what + ": length " + Hex(packageLength) + " is below the 4-byte package header";
      return EFI_INVALID_PARAMETER;
    }
    if (packageLength > length - offset) {
      *error = what + ": length " + Hex(packageLength) + " runs past the end of the list at " + Hex(length);
      return EFI_INVALID_PARAMETER;
    }
    // END is checked but not stored. ExportSize() and WriteList() add a new one, so packages can
    // be appended to a list without first moving an END out of the way.
    if (type == EFI_HII_PACKAGE_END) {
      if (packageLength != kPackageHeaderSize) {
        *error = what + ": the END package is " + Hex(packageLength) + " bytes long instead of 4";
        return EFI_INVALID_PARAMETER;
      }
      // END must finish exactly at the list length. With END at offset 0x40 and a list length of
      // 0x50, 0x50 - 0x40 - 4 = 12 bytes would follow it, and the list is refused.
      if (offset + packageLength != length) {
        *error = what + ": the END package is not the last package; " +
                 std::to_string(length - offset - packageLength) + " bytes of the list follow it";
        return EFI_INVALID_PARAMETER;
      }
      ended = true;
      break;
    }
    Package package;
    package.Type = type;
    // A string package is kept decoded in Strings and its Bytes stays empty; the other types are
    // kept as the raw bytes including their package header. Code that needs the bytes of a package
    // of unknown type has to use Current().
    if (type == EFI_HII_PACKAGE_STRINGS) {
      std::string detail;
      EFI_STATUS status = StringPackage::Parse(bytes + offset, packageLength, &package.Strings, &detail);
      if (EFI_ERROR(status)) {
        *error = what;
        *error += ": ";
        *error += detail;
        // The status of the parser is passed on, so a caller can tell a malformed package
        // (EFI_INVALID_PARAMETER) from a well-formed one with blocks that are not kept
        // (EFI_UNSUPPORTED).
        return status;
      }
    } else {
      if (type == EFI_HII_PACKAGE_TYPE_GUID && packageLength < kGuidPackageSize) {
        *error = what + ": length " + Hex(packageLength) + " is too short for the package's GUID (needs 0x14)";
        return EFI_INVALID_PARAMETER;
      }
      package.Bytes.assign(bytes + offset, bytes + offset + packageLength);
    }
    result.Packages.push_back(std::move(package));
    offset += packageLength;
    ++index;
  }
  // Reached without END when the packages fill the list exactly, or when the list is nothing but
  // its header.
  if (!ended) {
    *error = "package list of length " + Hex(length) + " does not end with an END package";
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS status = CheckLanguages(result.Packages, error);
  if (EFI_ERROR(status)) {
    return status;
  }
  *out = std::move(result);
  return EFI_SUCCESS;
}

// Keeps the rule that a list has at most one string package per language, so a language picks one
// package without ambiguity. Every pair is compared without regard to ASCII case, so \"en-US\" and
// \"en-us\" clash. The numbers in the message are positions among all packages, counted from 0.
EFI_STATUS HiiDatabase::CheckLanguages(const std::vector<Package>& packages, std::string* error) {
  for (std::size_t i = 0; i < packages.size(); ++i) {
    if (packages[i].Type != EFI_HII_PACKAGE_STRINGS) continue;
    for (std::size_t j = i + 1; j < packages.size(); ++j) {
      if (packages[j].Type == EFI_HII_PACKAGE_STRINGS &&
          SameLanguage(packages[i].Strings.Language(), packages[j].Strings.Language())) {
        *error = "string packages " + std::to_string(i) + " and " + std::to_string(j) +
                 " are both for language \"" + packages[j].Strings.Language() + "\"";
        return EFI_UNSUPPORTED;
      }
    }
  }
  return EFI_SUCCESS;
}

// The header and the END package are counted up front, so a list without packages takes 20 + 4 =
// 24 bytes. Buffers for WriteList() are sized with this result, which needs Size() to equal the
// number of bytes in Current() for each package.
std::size_t HiiDatabase::ExportSize(const PackageList& list) {
  std::size_t total = kListHeaderSize + kPackageHeaderSize;
  for (const Package& package : list.Packages) {
    total += package.Size();
  }
  return total;
}

// The caller provides at least ExportSize(list) bytes at out; nothing is checked here. Packages
// are written in their stored order and END always comes last.
void HiiDatabase::WriteList(const PackageList& list, std::uint8_t* out) {
  EFI_HII_PACKAGE_LIST_HEADER header;
  header.PackageListGuid = list.Guid;
  header.PackageLength = static_cast<UINT32>(ExportSize(list));
  std::memcpy(out, &header, sizeof header);
  std::size_t offset = sizeof header;
  for (const Package& package : list.Packages) {
    const auto& bytes = package.Current();
    std::memcpy(out + offset, bytes.data(), bytes.size());
    offset += bytes.size();
  }
  // The same header form as any package: the 24-bit length 4, low byte first, then the type.
  const std::uint8_t end[kPackageHeaderSize] = {0x04, 0x00, 0x00, EFI_HII_PACKAGE_END};
  std::memcpy(out + offset, end, sizeof end);
}

// ---------------------------------------------------------------------------
// Database interface
// ---------------------------------------------------------------------------

EFI_STATUS HiiDatabase::NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER* packageList, EFI_HANDLE driverHandle,
                                       EFI_HII_HANDLE* handle) {
  // Both pointers are checked before any parsing, and *handle is written only on success.
  if (packageList == nullptr || handle == nullptr) {
    return Fail(EFI_INVALID_PARAMETER, packageList == nullptr ? "NewPackageList: PackageList is NULL"
                                                              : "NewPackageList: Handle is NULL");
  }
  auto list = std::make_unique<PackageList>();
  std::string error;
  EFI_STATUS status = ReadPackageList(packageList, list.get(), &error);
  if (EFI_ERROR(status)) {
    return Fail(status, "NewPackageList: " + error);
  }
  // A list is identified by its GUID together with the driver handle. The same GUID under another
  // driver handle is a separate list, which is why HandlesForGuid() can return several handles.
  for (const auto& existing : lists_) {
    if (SameGuid(existing->Guid, list->Guid) && existing->DriverHandle == driverHandle) {
      return Fail(EFI_INVALID_PARAMETER,
                  "NewPackageList: a package list with this GUID is already registered for this driver handle");
    }
  }
  list->DriverHandle = driverHandle;
  // The device path package is made here and added behind the packages of the caller. Without a
  // driver handle, without a resolver or with an empty path, the list is registered without one.
  if (driverHandle != nullptr && devicePathResolver_) {
    std::vector<std::uint8_t> path = devicePathResolver_(driverHandle);
    if (!path.empty()) {
      Package device;
      device.Type = EFI_HII_PACKAGE_DEVICE_PATH;
      // The length covers the header as well as the path. A path of 0x16 bytes gives 0x1A, stored
      // as 1A 00 00 and followed by the type byte.
      const std::uint32_t length = static_cast<std::uint32_t>(sizeof(EFI_HII_PACKAGE_HEADER) + path.size());
      device.Bytes = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                      static_cast<std::uint8_t>(length >> 16), EFI_HII_PACKAGE_DEVICE_PATH};
      device.Bytes.insert(device.Bytes.end(), path.begin(), path.end());
      list->Packages.push_back(std::move(device));
    }
  }
  *handle = static_cast<EFI_HII_HANDLE>(list.get());
  // Moving the unique_ptr does not move the PackageList it owns, so the address just given out as
  // the handle stays right, also when lists_ grows later.
  lists_.push_back(std::move(list));
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::RemovePackageList(EFI_HII_HANDLE handle) {
  for (auto it = lists_.begin(); it != lists_.end(); ++it) {
    if (static_cast<EFI_HII_HANDLE>(it->get()) == handle && handle != nullptr) {
      (*it)->Packages.clear();
      // The emptied list object is kept instead of freed. While it is held, its address cannot be
      // reused for a new list, so the old handle keeps failing in Lookup() rather than silently
      // naming some later list.
      retired_.push_back(std::move(*it));
      lists_.erase(it);
      return EFI_SUCCESS;
    }
  }
  return Fail(EFI_NOT_FOUND, "RemovePackageList: no package list has this handle");
}

// Only the packages change: the handle, the GUID and the driver handle of the registered list
// stay, and the GUID in the incoming header is not taken over. Kept old packages come first,
// followed by the new ones in their order.
EFI_STATUS HiiDatabase::UpdatePackageList(EFI_HII_HANDLE handle, const EFI_HII_PACKAGE_LIST_HEADER* packageList) {
  if (packageList == nullptr) {
    return Fail(EFI_INVALID_PARAMETER, "UpdatePackageList: PackageList is NULL");
  }
  PackageList* list = Lookup(handle);
  if (list == nullptr) {
    return Fail(EFI_NOT_FOUND, "UpdatePackageList: no package list has this handle");
  }
  PackageList update;
  std::string error;
  EFI_STATUS status = ReadPackageList(packageList, &update, &error);
  if (EFI_ERROR(status)) {
    return Fail(status, "UpdatePackageList: " + error);
  }
  // A package of the old list goes when the new list has a package of its
  // type (for GUID packages: of its type and GUID).
  auto replaced = [&update](const Package& old) {
    for (const Package& incoming : update.Packages) {
      if (incoming.Type != old.Type) continue;
      // Two GUID packages match only when their GUIDs are equal too. For other types one incoming
      // package displaces all old ones of that type: an update with one string package drops the
      // string packages of every old language.
      if (old.Type != EFI_HII_PACKAGE_TYPE_GUID || SameGuid(GuidOfPackage(incoming.Bytes), GuidOfPackage(old.Bytes))) {
        return true;
      }
    }
    return false;
  };
  std::vector<Package> packages;
  for (const Package& old : list->Packages) {
    // Copied and not moved, because the language check below can still refuse the update and the
    // registered list must then be intact.
    if (!replaced(old)) packages.push_back(old);
  }
  for (Package& incoming : update.Packages) {
    packages.push_back(std::move(incoming));
  }
  status = CheckLanguages(packages, &error);
  if (EFI_ERROR(status)) {
    return Fail(status, "UpdatePackageList: " + error);
  }
  // The single point where the registered list changes, after every check has passed.
  list->Packages = std::move(packages);
  return EFI_SUCCESS;
}

// The buffer length is in bytes on input and output, not in handles: with 8-byte handles, two
// matching lists need 16. The GUID argument must be present for type GUID and absent for any other
// type.
EFI_STATUS HiiDatabase::ListPackageLists(UINT8 packageType, const EFI_GUID* packageGuid, UINTN* handleBufferLength,
                                         EFI_HII_HANDLE* handleBuffer) {
  if (handleBufferLength == nullptr) {
    return Fail(EFI_INVALID_PARAMETER, "ListPackageLists: HandleBufferLength is NULL");
  }
  if (*handleBufferLength > 0 && handleBuffer == nullptr) {
    return Fail(EFI_INVALID_PARAMETER, "ListPackageLists: Handle is NULL while *HandleBufferLength is not 0");
  }
  if (packageType == EFI_HII_PACKAGE_TYPE_GUID && packageGuid == nullptr) {
    return Fail(EFI_INVALID_PARAMETER, "ListPackageLists: PackageGuid is NULL for type GUID");
  }
  if (packageType != EFI_HII_PACKAGE_TYPE_GUID && packageGuid != nullptr) {
    return Fail(EFI_INVALID_PARAMETER, "ListPackageLists: PackageGuid is given for a type other than GUID");
  }
  std::vector<EFI_HII_HANDLE> found;
  for (const auto& list : lists_) {
    // Types ALL and END match each list without looking at its packages, so a list with no
    // packages is found as well.
    bool match = packageType == EFI_HII_PACKAGE_TYPE_ALL || packageType == EFI_HII_PACKAGE_END;
    for (const Package& package : list->Packages) {
      if (match) break;
      if (package.Type != packageType) continue;
      match = packageType != EFI_HII_PACKAGE_TYPE_GUID || SameGuid(GuidOfPackage(package.Bytes), *packageGuid);
    }
    if (match) found.push_back(static_cast<EFI_HII_HANDLE>(list.get()));
  }
  // Leaving here on no match also means CopyOut() gets a size above 0. A caller with length 0 and
  // no buffer then gets EFI_BUFFER_TOO_SMALL and never reaches the copy.
  if (found.empty()) {
    return Fail(EFI_NOT_FOUND, "ListPackageLists: no package list matches type " + Hex(packageType));
  }
  return CopyOut("ListPackageLists", "the handle buffer", found.data(), found.size() * sizeof(EFI_HII_HANDLE),
                 handleBufferLength, handleBuffer);
}

EFI_STATUS HiiDatabase::ExportPackageLists(EFI_HII_HANDLE handle, UINTN* bufferSize,
                                           EFI_HII_PACKAGE_LIST_HEADER* buffer) {
  if (bufferSize == nullptr) {
    return Fail(EFI_INVALID_PARAMETER, "ExportPackageLists: BufferSize is NULL");
  }
  if (*bufferSize > 0 && buffer == nullptr) {
    return Fail(EFI_INVALID_PARAMETER, "ExportPackageLists: Buffer is NULL while *BufferSize is not 0");
  }
  // The size comes from the kept packages; the bytes are copied straight
  // into the caller's buffer, and only when it is large enough.
  const PackageList* one = nullptr;
  std::size_t size = 0;
  // A null handle asks for all lists, written one after another, each with its own header and END
  // package. With no lists registered the size is 0, and the call succeeds with *bufferSize set to
  // 0.
  if (handle == nullptr) {
    for (const auto& list : lists_) {
      size += ExportSize(*list);
    }
  } else {
    one = Lookup(handle);
    if (one == nullptr) {
      return Fail(EFI_NOT_FOUND, "ExportPackageLists: no package list has this handle");
    }
    size = ExportSize(*one);
  }
  if (*bufferSize < size) {
    *bufferSize = size;
    return Fail(EFI_BUFFER_TOO_SMALL, "ExportPackageLists: the buffer needs " + std::to_string(size) + " bytes");
  }
  auto* out = reinterpret_cast<std::uint8_t*>(buffer);
  if (one != nullptr) {
    WriteList(*one, out);
  } else {
    for (const auto& list : lists_) {
      WriteList(*list, out);
      // Moves on by the same size that was added to the total above, so the last list ends exactly
      // at size bytes.
      out += ExportSize(*list);
    }
  }
  *bufferSize = size;
  return EFI_SUCCESS;
}

// A null driver handle is a valid answer for a list registered without one, so callers must go by
// the status and not by the value.
EFI_STATUS HiiDatabase::GetPackageListHandle(EFI_HII_HANDLE packageListHandle, EFI_HANDLE* driverHandle) {
  if (driverHandle == nullptr) {
    return Fail(EFI_INVALID_PARAMETER, "GetPackageListHandle: DriverHandle is NULL");
  }
  PackageList* list = Lookup(packageListHandle);
  if (list == nullptr) {
    return Fail(EFI_NOT_FOUND, "GetPackageListHandle: no package list has this handle");
  }
  *driverHandle = list->DriverHandle;
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------
// Host-side helpers
// ---------------------------------------------------------------------------

std::vector<PackageListInfo> HiiDatabase::PackageLists() const {
  std::vector<PackageListInfo> out;
  for (const auto& list : lists_) {
    // The optional always has a value here, because the handle comes from lists_ itself.
    out.push_back(*FindPackageList(static_cast<EFI_HII_HANDLE>(list.get())));
  }
  return out;
}

// Returns a snapshot: the forms packages are copied with their package headers, so the result
// stays usable after the list is updated or removed, but does not follow such changes.
std::optional<PackageListInfo> HiiDatabase::FindPackageList(EFI_HII_HANDLE handle) const {
  const PackageList* list = Lookup(handle);
  if (list == nullptr) {
    return std::nullopt;
  }
  PackageListInfo info;
  info.Handle = handle;
  info.Guid = list->Guid;
  info.DriverHandle = list->DriverHandle;
  for (const Package& package : list->Packages) {
    if (package.Type == EFI_HII_PACKAGE_FORMS) {
      info.FormsPackages.push_back(package.Bytes);
    }
  }
  return info;
}

std::vector<EFI_HII_HANDLE> HiiDatabase::HandlesForGuid(const EFI_GUID& guid) const {
  std::vector<EFI_HII_HANDLE> out;
  for (const auto& list : lists_) {
    if (SameGuid(list->Guid, guid)) {
      out.push_back(static_cast<EFI_HII_HANDLE>(list.get()));
    }
  }
  return out;
}

std::size_t HiiDatabase::PackageListCount() const { return lists_.size(); }

// Unlike ExportPackageLists(), a null handle does not mean all lists here: Lookup() finds nothing
// for it and the result is empty, as for an unknown handle.
std::vector<std::uint8_t> HiiDatabase::Export(EFI_HII_HANDLE handle) const {
  const PackageList* list = Lookup(handle);
  if (list == nullptr) return {};
  std::vector<std::uint8_t> out(ExportSize(*list));
  WriteList(*list, out.data());
  return out;
}

// Builds the export without ExportSize() and WriteList(), and takes modified string packages from
// EncodeFromScratch() rather than Current(). A null handle exports all lists, and an unknown one
// gives an empty result.
std::vector<std::uint8_t> HiiDatabase::ExportFromScratch(EFI_HII_HANDLE handle) const {
  std::vector<std::uint8_t> out;
  for (const auto& list : lists_) {
    if (handle != nullptr && static_cast<EFI_HII_HANDLE>(list.get()) != handle) continue;
    std::vector<std::uint8_t> packages;
    for (const Package& package : list->Packages) {
      const std::vector<std::uint8_t> bytes = package.Type == EFI_HII_PACKAGE_STRINGS && package.Strings.Modified()
                                                  ? package.Strings.EncodeFromScratch()
                                                  : package.Current();
      packages.insert(packages.end(), bytes.begin(), bytes.end());
    }
    EFI_HII_PACKAGE_LIST_HEADER header;
    header.PackageListGuid = list->Guid;
    // The packages are gathered first because the header stands in front of them and needs their
    // total. Packages of 0x30 bytes give 0x14 + 0x30 + 4 = 0x48.
    header.PackageLength = static_cast<UINT32>(kListHeaderSize + packages.size() + kPackageHeaderSize);
    const auto* headerBytes = reinterpret_cast<const std::uint8_t*>(&header);
    out.insert(out.end(), headerBytes, headerBytes + sizeof header);
    out.insert(out.end(), packages.begin(), packages.end());
    const std::uint8_t end[kPackageHeaderSize] = {0x04, 0x00, 0x00, EFI_HII_PACKAGE_END};
    out.insert(out.end(), end, end + sizeof end);
  }
  return out;
}

// ---------------------------------------------------------------------------
// EFIAPI entry points
// ---------------------------------------------------------------------------

EFI_STATUS EFIAPI HiiDatabase::NewPackageListEntry(const EFI_HII_DATABASE_PROTOCOL* This,
                                                   const EFI_HII_PACKAGE_LIST_HEADER* PackageList,
                                                   EFI_HANDLE DriverHandle, EFI_HII_HANDLE* Handle) {
  HiiDatabase* self = Owner(This);
  // Without an object there is nowhere to keep a message, so a null This returns only the status.
  // The other entry points do the same.
  return self == nullptr ? EFI_INVALID_PARAMETER : self->NewPackageList(PackageList, DriverHandle, Handle);
}

EFI_STATUS EFIAPI HiiDatabase::RemovePackageListEntry(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE Handle) {
  HiiDatabase* self = Owner(This);
  return self == nullptr ? EFI_INVALID_PARAMETER : self->RemovePackageList(Handle);
}

EFI_STATUS EFIAPI HiiDatabase::UpdatePackageListEntry(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE Handle,
                                                      const EFI_HII_PACKAGE_LIST_HEADER* PackageList) {
  HiiDatabase* self = Owner(This);
  return self == nullptr ? EFI_INVALID_PARAMETER : self->UpdatePackageList(Handle, PackageList);
}

EFI_STATUS EFIAPI HiiDatabase::ListPackageListsEntry(const EFI_HII_DATABASE_PROTOCOL* This, UINT8 PackageType,
                                                     const EFI_GUID* PackageGuid, UINTN* HandleBufferLength,
                                                     EFI_HII_HANDLE* Handle) {
  HiiDatabase* self = Owner(This);
  return self == nullptr ? EFI_INVALID_PARAMETER
                         : self->ListPackageLists(PackageType, PackageGuid, HandleBufferLength, Handle);
}

EFI_STATUS EFIAPI HiiDatabase::ExportPackageListsEntry(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE Handle,
                                                       UINTN* BufferSize, EFI_HII_PACKAGE_LIST_HEADER* Buffer) {
  HiiDatabase* self = Owner(This);
  return self == nullptr ? EFI_INVALID_PARAMETER : self->ExportPackageLists(Handle, BufferSize, Buffer);
}

EFI_STATUS EFIAPI HiiDatabase::RegisterPackageNotifyEntry(const EFI_HII_DATABASE_PROTOCOL* This, UINT8, const EFI_GUID*,
                                                          EFI_HII_DATABASE_NOTIFY, EFI_HII_DATABASE_NOTIFY_TYPE,
                                                          EFI_HANDLE*) {
  HiiDatabase* self = Owner(This);
  // Fails without writing the notify handle, so a caller must not pass that variable on for
  // unregistering after this status.
  return self == nullptr ? EFI_INVALID_PARAMETER
                         : self->Fail(EFI_UNSUPPORTED, "RegisterPackageNotify: package notifications are not kept");
}

EFI_STATUS EFIAPI HiiDatabase::UnregisterPackageNotifyEntry(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HANDLE) {
  HiiDatabase* self = Owner(This);
  return self == nullptr ? EFI_INVALID_PARAMETER
                         : self->Fail(EFI_UNSUPPORTED, "UnregisterPackageNotify: package notifications are not kept");
}

EFI_STATUS EFIAPI HiiDatabase::FindKeyboardLayoutsEntry(const EFI_HII_DATABASE_PROTOCOL* This, UINT16*, EFI_GUID*) {
  HiiDatabase* self = Owner(This);
  // The length and the GUID buffer are left untouched, so the result must not be read as an empty
  // set of layouts.
  return self == nullptr ? EFI_INVALID_PARAMETER
                         : self->Fail(EFI_UNSUPPORTED, "FindKeyboardLayouts: keyboard layouts are not interpreted");
}

EFI_STATUS EFIAPI HiiDatabase::GetKeyboardLayoutEntry(const EFI_HII_DATABASE_PROTOCOL* This, const EFI_GUID*, UINT16*,
                                                      EFI_HII_KEYBOARD_LAYOUT*) {
  HiiDatabase* self = Owner(This);
  return self == nullptr ? EFI_INVALID_PARAMETER
                         : self->Fail(EFI_UNSUPPORTED, "GetKeyboardLayout: keyboard layouts are not interpreted");
}

EFI_STATUS EFIAPI HiiDatabase::SetKeyboardLayoutEntry(const EFI_HII_DATABASE_PROTOCOL* This, const EFI_GUID*) {
  HiiDatabase* self = Owner(This);
  return self == nullptr ? EFI_INVALID_PARAMETER
                         : self->Fail(EFI_UNSUPPORTED, "SetKeyboardLayout: keyboard layouts are not interpreted");
}

EFI_STATUS EFIAPI HiiDatabase::GetPackageListHandleEntry(const EFI_HII_DATABASE_PROTOCOL* This,
                                                         EFI_HII_HANDLE PackageListHandle, EFI_HANDLE* DriverHandle) {
  HiiDatabase* self = Owner(This);
  return self == nullptr ? EFI_INVALID_PARAMETER : self->GetPackageListHandle(PackageListHandle, DriverHandle);
}

EFI_STATUS EFIAPI HiiDatabase::NewStringEntry(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList,
                                              EFI_STRING_ID* StringId, const CHAR8* Language,
                                              const CHAR16* LanguageName, const CHAR16* String,
                                              const EFI_FONT_INFO* StringFontInfo) {
  HiiDatabase* self = Owner(This);
  return self == nullptr ? EFI_INVALID_PARAMETER
                         : self->NewString(PackageList, StringId, Language, LanguageName, String, StringFontInfo);
}

EFI_STATUS EFIAPI HiiDatabase::GetStringEntry(const EFI_HII_STRING_PROTOCOL* This, const CHAR8* Language,
                                              EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, CHAR16* String,
                                              UINTN* StringSize, EFI_FONT_INFO** StringFontInfo) {
  HiiDatabase* self = Owner(This);
  // The language comes before the package list here, unlike in the other string entry points; the
  // protocol fixes this order.
  return self == nullptr ? EFI_INVALID_PARAMETER
                         : self->GetString(Language, PackageList, StringId, String, StringSize, StringFontInfo);
}

EFI_STATUS EFIAPI HiiDatabase::SetStringEntry(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList,
                                              EFI_STRING_ID StringId, const CHAR8* Language, const CHAR16* String,
                                              const EFI_FONT_INFO* StringFontInfo) {
  HiiDatabase* self = Owner(This);
  return self == nullptr ? EFI_INVALID_PARAMETER
                         : self->SetString(PackageList, StringId, Language, String, StringFontInfo);
}

EFI_STATUS EFIAPI HiiDatabase::GetLanguagesEntry(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList,
                                                 CHAR8* Languages, UINTN* LanguagesSize) {
  HiiDatabase* self = Owner(This);
  return self == nullptr ? EFI_INVALID_PARAMETER : self->GetLanguages(PackageList, Languages, LanguagesSize);
}

EFI_STATUS EFIAPI HiiDatabase::GetSecondaryLanguagesEntry(const EFI_HII_STRING_PROTOCOL* This,
                                                          EFI_HII_HANDLE PackageList, const CHAR8* PrimaryLanguage,
                                                          CHAR8* SecondaryLanguages, UINTN* SecondaryLanguagesSize) {
  HiiDatabase* self = Owner(This);
  return self == nullptr ? EFI_INVALID_PARAMETER
                         : self->GetSecondaryLanguages(PackageList, PrimaryLanguage, SecondaryLanguages,
                                                       SecondaryLanguagesSize);
}

}  // namespace sim
