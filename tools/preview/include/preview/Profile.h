// Machine profiles of the previewer: what the simulated machine is, read
// from a JSON file (or the built-in profile, a plausible laptop).
//
//   {
//     "name": "Laptop 14",                       text, required
//     "description": "...",                      text
//     "platformLanguage": "en-US",               PlatformLang before the first boot
//     "clock": "2024-05-14T09:30:00",            the real-time clock at power-on
//     "processor": {"signature": "0x000806C1",   CPUID leaf 1 EAX
//                   "microcode": "0xA4"},        microcode update revision
//     "smbios": {"dump": "file.dmi"}             a raw dump as `dmidecode --dump-bin`
//                                                writes it (relative to the profile)
//             | {"records": [{"type": 1, "handle": "0x0001",
//                             "fields": "01 02 ...",   the formatted area after
//                                                      the 4-byte header, hex
//                             "strings": ["Maker", ...]}]},
//     "graphics": {"modes": [{"width": 1920, "height": 1080}], "current": 0}
//               | false,                         no graphics output; absent: the
//                                                standard modes
//     "applications": ["diagnostics", "biosUpdate"],   the firmware
//                                                applications the flash holds
//                                                (absent: both),
//     "services": {                              sibling services; absent key:
//                                                the standard service
//       "platformFeature": {"present": true, "record": "<32 hex bytes>",
//                           "readStatus": "EFI_SUCCESS"},
//       "securityState": {"present": true, "byte": 1},
//       "mmChannel": {"present": true, "queryAnswers": {"0": 1, "1": 0},
//                     "queryHandler": "answer"|"silent"|"absent",
//                     "factoryHandler": "answer"|"silent"|"absent",
//                     "factoryAnswer": "EFI_SUCCESS"},
//       "passwordService": {"present": true, "readiness": "EFI_SUCCESS",
//                           "syncStatus": "EFI_SUCCESS",
//                           "securityByteAfterSync": {"1": 0}},
//       "popupDialog": true | false | {"present": ...},
//       "passwordEvents": ..., "stringUpdate": ...   (presence only)
//     },
//     "beforeSetup": [                           written at every boot after the
//                                                driver's start, before setup
//                                                opens, as other firmware does
//       {"name": "SetupMiscMemFlags", "fields": {"SettingsEditable": 1}}
//     ],
//     "variables": [                             over the default settings
//       {"name": "KX_BootOptions", "fields": {"FastBoot": 1}},
//       {"name": "KX_MUD", "fields": {"SerialNumber": "text:5CG1234XYZ"}},
//       {"name": "OemFlags", "guid": "...", "attributes": ["NV", "BS", "RT"],
//        "data": "01 00 02"},
//       {"name": "KX_BootOptions", "bytes": {"3": "01"}}
//     ]
//   }
//
// A variable named in the generated layout table (forms/SetupLayouts.h)
// takes its namespace and size from there and starts from the machine's
// default settings (zero bytes when it has none); "fields" writes named
// fields, "bytes" writes bytes at offsets, "data" replaces the whole
// content. Field values: a number (decimal, or a "0x.." string) that fits
// the field's width, little-endian; "text:..." UTF-16LE text padded with
// zeros; "hex:.." or "01 02 .." bytes, exactly the field's width. Any
// other variable needs "guid" ("setup", "factory", "global" or a GUID) and
// "data". Attributes default to NV|BS|RT ("beforeSetup": those the variable
// has; NV|BS|RT when it does not exist).
//
// Every unknown key, missing required key, value of the wrong type or out
// of range is refused with the file, the key's path and what was expected,
// e.g. "laptop.json: services.securityState.byte: expected a number from 0
// to 255, found 300".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "efi/Uefi.h"
#include "sim/Siblings.h"

namespace preview {

struct SmbiosRecordSpec {
  std::uint8_t type = 0;
  std::uint16_t handle = 0;
  std::vector<std::uint8_t> fields;  // after the 4-byte header
  std::vector<std::string> strings;
};

struct GraphicsModeSpec {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A write into one variable.
struct VariableSpec {
  std::u16string name;
  EFI_GUID guid{};
  UINT32 attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  std::size_t size = 0;  // of the layout, or of "data"
  bool fromLayout = false;
  bool attributesGiven = false;
  std::optional<std::vector<std::uint8_t>> data;                       // the whole content
  std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> writes;  // offset, bytes (fields and bytes)
  std::string where;  // "variables[2]", for messages
};

struct Profile {
  std::string name;
  std::string description;
  std::string source;  // the file, or "built-in"
  std::string platformLanguage = "en-US";
  std::optional<EFI_TIME> clock;
  std::optional<std::uint32_t> processorSignature;
  std::optional<std::uint32_t> microcodeRevision;
  std::optional<std::filesystem::path> smbiosDump;  // resolved against the profile's folder
  std::vector<SmbiosRecordSpec> smbiosRecords;
  bool graphicsOutput = true;
  std::vector<GraphicsModeSpec> graphicsModes;  // empty: the standard modes
  std::size_t graphicsMode = 0;
  bool diagnostics = true;  // the flash holds the diagnostics application
  bool biosUpdate = true;   // and the BIOS update application

  sim::SiblingPresence presence;
  std::optional<std::array<std::uint8_t, PLATFORM_FEATURE_RECORD_SIZE>> platformFeatureRecord;
  EFI_STATUS platformFeatureStatus = EFI_SUCCESS;
  std::optional<std::uint8_t> securityStateByte;
  std::optional<std::map<std::uint8_t, std::uint8_t>> mmQueryAnswers;
  std::optional<sim::MmHandlerMode> mmQueryHandler;
  std::optional<sim::MmHandlerMode> mmFactoryHandler;
  std::optional<EFI_STATUS> mmFactoryAnswer;
  EFI_STATUS passwordReadiness = EFI_SUCCESS;
  EFI_STATUS passwordSyncStatus = EFI_SUCCESS;
  std::map<std::uint8_t, std::uint8_t> securityByteAfterSync;

  std::vector<VariableSpec> variables;
  std::vector<VariableSpec> beforeSetup;
};

// Reads a profile; nullopt with *error ("FILE: PATH: expected ...") when it
// cannot be used. `source` names the text in messages; relative file names
// inside it are taken from `folder`.
std::optional<Profile> ParseProfile(std::string_view json, const std::string& source,
                                    const std::filesystem::path& folder, std::string* error);
std::optional<Profile> LoadProfile(const std::filesystem::path& file, std::string* error);

// The built-in profile (a laptop), and its JSON text.
const Profile& BuiltInProfile();
std::string_view BuiltInProfileText();

// Status names as the UEFI specification writes them ("EFI_NOT_FOUND").
std::optional<EFI_STATUS> StatusFromName(std::string_view name);

// A field of the generated layout table: {offset, width}, or nullopt.
struct LayoutField {
  std::size_t offset = 0;
  std::size_t width = 0;
};
struct LayoutVariable {
  std::string name;
  EFI_GUID guid{};
  std::uint16_t varStoreId = 0;
  std::size_t size = 0;
  std::vector<std::pair<std::string, LayoutField>> fields;  // in layout order
};
// The variables of forms/SetupLayouts.h, in table order.
const std::vector<LayoutVariable>& Layouts();
const LayoutVariable* FindLayout(std::string_view name, const EFI_GUID* guid = nullptr);

// A field value as written in profiles and by `vars set`, as the bytes of
// a field of `width` bytes; nullopt with *error saying what was expected.
std::optional<std::vector<std::uint8_t>> FieldBytes(std::string_view value, std::size_t width, std::string* error);
// Bytes written as "hex:01 02" or "01 02" or "0102".
std::optional<std::vector<std::uint8_t>> HexBytes(std::string_view text);

}  // namespace preview
