// The simulated HII database and HII string services (host only).
//
// One HiiDatabase object owns every registered package list (its own copy
// of the bytes) and exposes two firmware interfaces,
// EFI_HII_DATABASE_PROTOCOL and EFI_HII_STRING_PROTOCOL, whose EFIAPI
// members find the object again from their This pointer. The machine
// installs DatabaseProtocol() and StringProtocol() on a handle; the members
// only return data in caller buffers, so no pool allocator is needed.
//
// Behaviour worth knowing, beyond the UEFI specification's own rules:
// - NewPackageList checks the list header and every package (see
//   HiiString.h for string packages) and refuses a malformed list with
//   EFI_INVALID_PARAMETER, a second string package of one language in a
//   list with EFI_UNSUPPORTED, and a list whose GUID and driver handle equal
//   those of a registered list with EFI_INVALID_PARAMETER. A refused list
//   leaves the database as it was; LastError() names what was wrong.
// - HII handles are non-NULL, unique and never reused during the object's
//   life, also after RemovePackageList.
// - Languages are matched by comparing the whole stored code, ignoring the
//   letter case ("en-us" finds "en-US", "en" does not).
// - GetString: the text when the language's package has it;
//   EFI_INVALID_LANGUAGE when no package of that language exists or it
//   skips (or ends before) the id while another language of the list has a
//   text for it; EFI_NOT_FOUND when no language of the list has the id.
//   No font information is kept: *StringFontInfo, when asked for, is NULL.
// - SetString: any id from 1 to the package's last id, skipped ids
//   included (they get the text in that language); EFI_NOT_FOUND beyond.
// - NewString: the new id is one above the highest id of every string
//   package of the list; it is appended to every string package, with the
//   text in the given language and an empty text in the others. For a
//   language without a package, a new package is added behind the last
//   string package; when LanguageName is given it becomes a string of its
//   own (the new id) named by the package's LanguageName field, and the
//   text takes the id after it. The other packages get empty texts for
//   both ids, and the new package skips every id below them.
// - GetSecondaryLanguages returns the part of the primary language's code
//   after its first ';' (empty for a code without one).
// - A NULL PackageList handle is EFI_INVALID_PARAMETER for the string
//   members; the database members answer EFI_NOT_FOUND for it, except
//   ExportPackageLists, where NULL exports every list (EFI_SUCCESS with
//   size 0 for an empty database). An unknown handle is EFI_NOT_FOUND.
// - GetLanguages on a list without string packages: EFI_NOT_FOUND.
// - ListPackageLists with EFI_HII_PACKAGE_END matches every list.
// - UpdatePackageList keeps the list's GUID and driver handle; the GUID in
//   the new list's header is not used.
// - Package notifications and keyboard layouts: EFI_UNSUPPORTED.
// - Font information passed in (StringFontInfo non-NULL) to NewString or
//   SetString: EFI_UNSUPPORTED.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "efi/Uefi.h"
#include "sim/HiiString.h"

namespace sim {

// What host code (tests, the form browser) sees of one package list.
struct PackageListInfo {
  EFI_HII_HANDLE Handle = nullptr;
  EFI_GUID Guid{};
  EFI_HANDLE DriverHandle = nullptr;
  // Every forms package of the list, whole (package header included), in
  // list order.
  std::vector<std::vector<std::uint8_t>> FormsPackages;
};

class HiiDatabase {
 public:
  HiiDatabase();
  ~HiiDatabase();
  HiiDatabase(const HiiDatabase&) = delete;
  HiiDatabase& operator=(const HiiDatabase&) = delete;

  // The firmware interfaces. They stay valid and keep their address for
  // the object's life.
  EFI_HII_DATABASE_PROTOCOL* DatabaseProtocol() { return &database_.Protocol; }
  EFI_HII_STRING_PROTOCOL* StringProtocol() { return &strings_.Protocol; }

  // --- The database interface, as C++ members (same arguments and results
  // as the protocol members, without This). ---
  EFI_STATUS NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER* packageList, EFI_HANDLE driverHandle,
                            EFI_HII_HANDLE* handle);
  EFI_STATUS RemovePackageList(EFI_HII_HANDLE handle);
  EFI_STATUS UpdatePackageList(EFI_HII_HANDLE handle, const EFI_HII_PACKAGE_LIST_HEADER* packageList);
  EFI_STATUS ListPackageLists(UINT8 packageType, const EFI_GUID* packageGuid, UINTN* handleBufferLength,
                              EFI_HII_HANDLE* handleBuffer);
  EFI_STATUS ExportPackageLists(EFI_HII_HANDLE handle, UINTN* bufferSize, EFI_HII_PACKAGE_LIST_HEADER* buffer);
  EFI_STATUS GetPackageListHandle(EFI_HII_HANDLE packageListHandle, EFI_HANDLE* driverHandle);

  // --- The string interface, as C++ members. ---
  EFI_STATUS NewString(EFI_HII_HANDLE packageList, EFI_STRING_ID* stringId, const CHAR8* language,
                       const CHAR16* languageName, const CHAR16* string, const EFI_FONT_INFO* stringFontInfo);
  EFI_STATUS GetString(const CHAR8* language, EFI_HII_HANDLE packageList, EFI_STRING_ID stringId, CHAR16* string,
                       UINTN* stringSize, EFI_FONT_INFO** stringFontInfo);
  EFI_STATUS SetString(EFI_HII_HANDLE packageList, EFI_STRING_ID stringId, const CHAR8* language,
                       const CHAR16* string, const EFI_FONT_INFO* stringFontInfo);
  EFI_STATUS GetLanguages(EFI_HII_HANDLE packageList, CHAR8* languages, UINTN* languagesSize);
  EFI_STATUS GetSecondaryLanguages(EFI_HII_HANDLE packageList, const CHAR8* primaryLanguage,
                                   CHAR8* secondaryLanguages, UINTN* secondaryLanguagesSize);

  // --- Host-side helpers. ---
  // Every registered package list, in registration order.
  std::vector<PackageListInfo> PackageLists() const;
  std::optional<PackageListInfo> FindPackageList(EFI_HII_HANDLE handle) const;
  // Handles of the package lists whose package-list GUID is `guid`.
  std::vector<EFI_HII_HANDLE> HandlesForGuid(const EFI_GUID& guid) const;
  std::size_t PackageListCount() const;
  // The package list as ExportPackageLists writes it; empty for an
  // unknown handle.
  std::vector<std::uint8_t> Export(EFI_HII_HANDLE handle) const;
  // The same, with every changed string package encoded anew from its
  // texts instead of taken from what the database keeps (NULL: every
  // list, in order); for checking the kept bytes.
  std::vector<std::uint8_t> ExportFromScratch(EFI_HII_HANDLE handle) const;
  // The language codes of the list's string packages, in package order.
  std::vector<std::string> Languages(EFI_HII_HANDLE handle) const;
  // The text of `id` in the package of `language` (matched as GetString
  // matches it); nullopt when there is none.
  std::optional<std::u16string> LookupString(EFI_HII_HANDLE handle, std::string_view language,
                                             EFI_STRING_ID id) const;
  // What the last refused call found wrong (empty before the first).
  const std::string& LastError() const { return lastError_; }

  // Real firmware adds a device-path package (type 0x08: the package
  // header followed by the handle's whole device path) to every list that
  // is registered with a driver handle carrying a device path; it is the
  // last package of the list, and exports and package lengths include it.
  // The resolver answers the device-path bytes of a handle (empty: none).
  // Without a resolver no such package is added.
  using DevicePathResolver = std::function<std::vector<std::uint8_t>(EFI_HANDLE)>;
  void SetDevicePathResolver(DevicePathResolver resolver) { devicePathResolver_ = std::move(resolver); }

 private:
  struct Package {
    UINT8 Type = 0;
    std::vector<std::uint8_t> Bytes;  // the whole package, for every type but strings
    StringPackage Strings;            // for EFI_HII_PACKAGE_STRINGS
    const std::vector<std::uint8_t>& Current() const {
      return Type == EFI_HII_PACKAGE_STRINGS ? Strings.Bytes() : Bytes;
    }
    std::size_t Size() const { return Type == EFI_HII_PACKAGE_STRINGS ? Strings.Size() : Bytes.size(); }
  };
  struct PackageList {
    EFI_GUID Guid{};
    EFI_HANDLE DriverHandle = nullptr;
    std::vector<Package> Packages;  // in list order, END not included
  };

  // Checks and reads a package list; *out is written only on success.
  static EFI_STATUS ReadPackageList(const EFI_HII_PACKAGE_LIST_HEADER* list, PackageList* out, std::string* error);
  // EFI_UNSUPPORTED when two string packages of `packages` share a language.
  static EFI_STATUS CheckLanguages(const std::vector<Package>& packages, std::string* error);
  // Size of the list as exported (header, packages, END), without
  // building it.
  static std::size_t ExportSize(const PackageList& list);
  // Writes the list as exported, ExportSize(list) bytes, to `out`: the
  // header, each package's bytes as kept, END.
  static void WriteList(const PackageList& list, std::uint8_t* out);

  // The protocol tables come first in their wrappers, so that a member
  // called with This finds its object.
  struct DatabaseInterface {
    EFI_HII_DATABASE_PROTOCOL Protocol;
    HiiDatabase* Owner;
  };
  struct StringInterface {
    EFI_HII_STRING_PROTOCOL Protocol;
    HiiDatabase* Owner;
  };

  PackageList* Lookup(EFI_HII_HANDLE handle) const;
  EFI_STATUS Fail(EFI_STATUS status, std::string message);
  // Copies the `size` bytes at `data` into the caller's buffer of
  // *bufferSize bytes and sets *bufferSize to `size`; a smaller buffer gets
  // *bufferSize = `size` and EFI_BUFFER_TOO_SMALL with the message
  // "<operation>: <what> needs <size> bytes".
  EFI_STATUS CopyOut(const char* operation, const char* what, const void* data, std::size_t size, UINTN* bufferSize,
                     void* buffer);
  static HiiDatabase* Owner(const EFI_HII_DATABASE_PROTOCOL* protocol);
  static HiiDatabase* Owner(const EFI_HII_STRING_PROTOCOL* protocol);

  static EFI_STATUS EFIAPI NewPackageListEntry(const EFI_HII_DATABASE_PROTOCOL* This,
                                               const EFI_HII_PACKAGE_LIST_HEADER* PackageList,
                                               EFI_HANDLE DriverHandle, EFI_HII_HANDLE* Handle);
  static EFI_STATUS EFIAPI RemovePackageListEntry(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE Handle);
  static EFI_STATUS EFIAPI UpdatePackageListEntry(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE Handle,
                                                  const EFI_HII_PACKAGE_LIST_HEADER* PackageList);
  static EFI_STATUS EFIAPI ListPackageListsEntry(const EFI_HII_DATABASE_PROTOCOL* This, UINT8 PackageType,
                                                 const EFI_GUID* PackageGuid, UINTN* HandleBufferLength,
                                                 EFI_HII_HANDLE* Handle);
  static EFI_STATUS EFIAPI ExportPackageListsEntry(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE Handle,
                                                   UINTN* BufferSize, EFI_HII_PACKAGE_LIST_HEADER* Buffer);
  static EFI_STATUS EFIAPI RegisterPackageNotifyEntry(const EFI_HII_DATABASE_PROTOCOL* This, UINT8 PackageType,
                                                      const EFI_GUID* PackageGuid,
                                                      EFI_HII_DATABASE_NOTIFY PackageNotifyFn,
                                                      EFI_HII_DATABASE_NOTIFY_TYPE NotifyType,
                                                      EFI_HANDLE* NotifyHandle);
  static EFI_STATUS EFIAPI UnregisterPackageNotifyEntry(const EFI_HII_DATABASE_PROTOCOL* This,
                                                        EFI_HANDLE NotificationHandle);
  static EFI_STATUS EFIAPI FindKeyboardLayoutsEntry(const EFI_HII_DATABASE_PROTOCOL* This,
                                                    UINT16* KeyGuidBufferLength, EFI_GUID* KeyGuidBuffer);
  static EFI_STATUS EFIAPI GetKeyboardLayoutEntry(const EFI_HII_DATABASE_PROTOCOL* This, const EFI_GUID* KeyGuid,
                                                  UINT16* KeyboardLayoutLength,
                                                  EFI_HII_KEYBOARD_LAYOUT* KeyboardLayout);
  static EFI_STATUS EFIAPI SetKeyboardLayoutEntry(const EFI_HII_DATABASE_PROTOCOL* This, const EFI_GUID* KeyGuid);
  static EFI_STATUS EFIAPI GetPackageListHandleEntry(const EFI_HII_DATABASE_PROTOCOL* This,
                                                     EFI_HII_HANDLE PackageListHandle, EFI_HANDLE* DriverHandle);

  static EFI_STATUS EFIAPI NewStringEntry(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList,
                                          EFI_STRING_ID* StringId, const CHAR8* Language,
                                          const CHAR16* LanguageName, const CHAR16* String,
                                          const EFI_FONT_INFO* StringFontInfo);
  static EFI_STATUS EFIAPI GetStringEntry(const EFI_HII_STRING_PROTOCOL* This, const CHAR8* Language,
                                          EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, CHAR16* String,
                                          UINTN* StringSize, EFI_FONT_INFO** StringFontInfo);
  static EFI_STATUS EFIAPI SetStringEntry(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList,
                                          EFI_STRING_ID StringId, const CHAR8* Language, const CHAR16* String,
                                          const EFI_FONT_INFO* StringFontInfo);
  static EFI_STATUS EFIAPI GetLanguagesEntry(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList,
                                             CHAR8* Languages, UINTN* LanguagesSize);
  static EFI_STATUS EFIAPI GetSecondaryLanguagesEntry(const EFI_HII_STRING_PROTOCOL* This,
                                                      EFI_HII_HANDLE PackageList, const CHAR8* PrimaryLanguage,
                                                      CHAR8* SecondaryLanguages, UINTN* SecondaryLanguagesSize);

  DatabaseInterface database_;
  StringInterface strings_;
  // Registered lists in registration order. A list's address is its HII
  // handle; removed lists are kept (emptied) in retired_ so that no handle
  // is ever handed out twice.
  std::vector<std::unique_ptr<PackageList>> lists_;
  std::vector<std::unique_ptr<PackageList>> retired_;
  std::string lastError_;
  DevicePathResolver devicePathResolver_;
};

}  // namespace sim
