// Collecting and printing the boot report.
#include "preview/BootReport.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <span>
#include <sstream>

#include "core/SetupVariables.h"
#include "efi/Guids.h"
#include "forms/FormPackages.h"
#include "ifr/Reader.h"
#include "siblings/SiblingProtocols.h"
#include "sim/Applications.h"
#include "sim/HiiDatabase.h"
#include "sim/Text.h"
#include "sysinfo/DynamicStringDirectory.h"

namespace preview {
namespace {

// Comparing raw memory works because EFI_GUID is 16 bytes with no padding between its fields.
bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof(EFI_GUID)) == 0; }

std::string GuidText(const EFI_GUID& guid) { return ifr::Guid::From(guid).ToString(); }

// digits is a minimum, padded with zeros after the prefix and never cutting the value:
// Hex(0x643A7) gives 0x643A7, and Hex(5, 4) gives 0x0005.
std::string Hex(std::uint64_t value, int digits = 0) {
  char text[32];
  std::snprintf(text, sizeof(text), "0x%0*" PRIX64, digits, value);
  return text;
}

// Handles get a fixed 16 digits so that they line up in the report. A null handle is printed as a
// word, not as zeros.
std::string HandleText(const void* handle) {
  return handle == nullptr ? std::string("none") : Hex(reinterpret_cast<std::uintptr_t>(handle), 16);
}

// Puts the separator before each byte except the first, so the text never ends in a blank. With 18
// bytes and perLine 16, the first line holds 16 bytes and the second starts with indent and holds
// 2. The first line gets no indent, because the caller has already written what stands before it.
// perLine must not be zero, as it is used as a divisor.
std::string Bytes(std::span<const std::uint8_t> bytes, std::size_t perLine, const std::string& indent) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += (i % perLine == 0) ? "\n" + indent : " ";
    char text[4];
    std::snprintf(text, sizeof(text), "%02X", bytes[i]);
    out += text;
  }
  return out;
}

struct NamedGuid {
  EFI_GUID guid;
  const char* name;
};

// Searched by GuidName for the protocol lines of the report. A GUID that is not in this table is
// still reported, in its numeric form.
const NamedGuid kNames[] = {
    {gEfiDevicePathProtocolGuid, "EFI_DEVICE_PATH_PROTOCOL"},
    {gEfiHiiConfigAccessProtocolGuid, "EFI_HII_CONFIG_ACCESS_PROTOCOL"},
    {gEfiLoadedImageProtocolGuid, "EFI_LOADED_IMAGE_PROTOCOL"},
    {gEfiHiiDatabaseProtocolGuid, "EFI_HII_DATABASE_PROTOCOL"},
    {gEfiHiiStringProtocolGuid, "EFI_HII_STRING_PROTOCOL"},
    {gEfiHiiConfigRoutingProtocolGuid, "EFI_HII_CONFIG_ROUTING_PROTOCOL"},
    {gEfiFormBrowser2ProtocolGuid, "EFI_FORM_BROWSER2_PROTOCOL"},
    {SetupFormSetHandleProtocolGuid, "SetupFormSetHandleProtocol"},
    {SetupStringDirectoryProtocolGuid, "SetupStringDirectoryProtocol"},
    {SystemInfoReadyProtocolGuid, "SystemInfoReadyProtocol"},
    {SetupVariableGuid, "SetupVariableGuid"},
};

struct NamedList {
  EFI_GUID guid;
  const char* name;
};

// Titles for the package lists, kept apart from kNames because they are matched against a list's
// GUID and not a protocol's. They also appear after a protocol that shares its handle with a list.
const NamedList kListNames[] = {
    {UefiDriversFormSetGuid, "UEFI Drivers"},
    {AdvancedFormSetGuid, "Advanced"},
    {SecurityFormSetGuid, "Security"},
    {MainFormSetGuid, "Main"},
    {SetupStringsPackageListGuid, "strings only"},
};

const char* PackageTypeName(std::uint8_t type) {
  switch (type) {
    case EFI_HII_PACKAGE_TYPE_GUID:
      return "guid";
    case EFI_HII_PACKAGE_FORMS:
      return "forms";
    case EFI_HII_PACKAGE_STRINGS:
      return "strings";
    case 0x08:
      return "device path";
    case EFI_HII_PACKAGE_END:
      return "end";
    default:
      return "other";
  }
}

// Packages are described in their stored order, and only neighbours of one type are merged:
// strings, forms, strings gives three entries, not two.
std::string PackagesText(const std::vector<PackageSummary>& packages) {
  // Runs of one type are summed: "15 strings 0x643A7".
  std::string out;
  for (std::size_t i = 0; i < packages.size();) {
    // j runs to the first package of another type, adding up the lengths on the way. It moves at
    // least one step, since package i matches itself, so setting i to j below always makes
    // progress.
    std::size_t j = i, bytes = 0;
    while (j < packages.size() && packages[j].type == packages[i].type) bytes += packages[j++].length;
    if (!out.empty()) out += ", ";
    const std::size_t count = j - i;
    // The count is left out for a run of one, so a single forms package reads as "forms" and its
    // size, without a leading 1.
    out += (count > 1 ? std::to_string(count) + " " : std::string()) + PackageTypeName(packages[i].type) + " " +
           Hex(bytes);
    i = j;
  }
  return out;
}

}  // namespace

std::string GuidName(const EFI_GUID& guid) {
  for (const auto& known : kNames)
    if (SameGuid(known.guid, guid)) return known.name;
  return GuidText(guid);
}

// The number is printed next to the name, so a status that is not in the table can still be
// identified from the report.
std::string StatusText(EFI_STATUS status) {
  static const struct {
    EFI_STATUS status;
    const char* name;
  } kStatuses[] = {
      {EFI_SUCCESS, "EFI_SUCCESS"},
      {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
      {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
      {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
      {EFI_NOT_READY, "EFI_NOT_READY"},
      {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
      {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
      {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
      {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED"},
      {EFI_NOT_STARTED, "EFI_NOT_STARTED"},
      {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
  };
  std::string name = "unknown status";
  for (const auto& known : kStatuses)
    if (known.status == status) name = known.name;
  return name + " (" + Hex(status, 16) + ")";
}

// Joins the short names in table order, not in the order of the bits: a value of 7 gives NV|BS|RT.
// Bits without an entry are dropped, and a value made up only of such bits reads "none", which is
// why FormatBootReport prints the raw number as well.
std::string AttributesText(UINT32 attributes) {
  static const struct {
    UINT32 bit;
    const char* name;
  } kBits[] = {{EFI_VARIABLE_NON_VOLATILE, "NV"},
               {EFI_VARIABLE_BOOTSERVICE_ACCESS, "BS"},
               {EFI_VARIABLE_RUNTIME_ACCESS, "RT"},
               {EFI_VARIABLE_HARDWARE_ERROR_RECORD, "HR"},
               {EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, "AW"},
               {EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, "AT"},
               {EFI_VARIABLE_APPEND_WRITE, "AP"}};
  std::string out;
  for (const auto& bit : kBits) {
    if ((attributes & bit.bit) == 0) continue;
    if (!out.empty()) out += "|";
    out += bit.name;
  }
  return out.empty() ? "none" : out;
}

// Built on the first call and shared afterwards. The entries are templates carrying a name and an
// expected size. CollectBootReport copies each one before it fills in the state, so the catalogue
// itself stays unchanged between reports.
const std::vector<StatusVariableState>& StatusVariableCatalogue() {
  static const std::vector<StatusVariableState> catalogue = [] {
    // The names are handed as they stand to the variable lookup, so the spelling has to be kept
    // letter for letter, SecurtiyMemFlags included. A changed name would look for a different
    // variable.
    const struct {
      const char16_t* name;
      std::size_t size;
    } kVariables[] = {{u"PlatformSupport", PLATFORM_SUPPORT_SIZE},
                      {u"SetupMiscMemFlags", 5},
                      {u"SetupMemFlags", 4},
                      {u"SecurtiyMemFlags", 9},
                      {u"MudAndSysIdsDisplay", 2},
                      {u"RestoreApplyDisplay", 4},
                      {u"PwDisplay", 2}};
    std::vector<StatusVariableState> out;
    for (const auto& variable : kVariables) {
      StatusVariableState state;
      state.name = variable.name;
      state.expectedSize = variable.size;
      out.push_back(std::move(state));
    }
    return out;
  }();
  return catalogue;
}

namespace {

// The texts of the System Information pages that the fill writes, with
// the labels the pages show them under.
struct SystemInformationKey {
  const char* label;
  UINTN key;
};
// The order here is the order of the lines in the report. The keys are not string identifiers:
// MainText translates them through DynamicStringDirectory first.
constexpr SystemInformationKey kSystemInformationKeys[] = {
    {"Product Name", 0x03},
    {"Serial Number", 0x04},
    {"SKU Number", 0x06},
    {"UUID", 0x08},
    {"Product Family", 0x15},
    {"System Board ID", 0x16},
    {"System Board CT Number", 0x09},
    {"Asset Tracking Number", 0x0C},
    {"System BIOS", 0x01},
    {"BIOS Version", 0x27},
    {"BIOS Release Date", 0x28},
    {"BIOS Installation Date", 0x26},
    {"Born On Date", 0x25},
    {"Feature Byte", 0x0F},
    {"Build ID", 0x14},
    {"Processor 1", 0x2B},
    {"Processor 1 Speed", 0x2D},
    {"Processor 1 Cache (L1/L2/L3)", 0x29},
    {"Processor 1 Stepping", 0x2F},
    {"Processor 1 MicroCode Revision", 0x31},
    {"Processor 2", 0x2C},
    {"Memory Size", 0x0E},
    {"Memory Speed", 0x33},
    {"Primary Battery", 0x1C},
};

// Goes from the key to a string identifier through the directory, then to the en-US text in the
// given package list, and converts it to UTF-8. The first directory entry with the key decides. An
// unknown key and a missing string both give an empty text, so the caller cannot tell them apart.
std::string MainText(const sim::HiiDatabase& hii, EFI_HII_HANDLE main, UINTN key) {
  for (const auto& entry : DynamicStringDirectory) {
    if (entry.Key != key) continue;
    const auto text = hii.LookupString(main, "en-US", static_cast<EFI_STRING_ID>(entry.StringId));
    return text ? sim::Utf8Of(*text) : std::string();
  }
  return {};
}

// Adds nothing when there is no HII database or no list with the Main GUID, and FormatBootReport
// then prints "not filled". If several lists carry that GUID, the first handle is used for every
// text.
void CollectSystemInformation(DefaultMachine& machine, BootReport* report) {
  const sim::HiiDatabase* hii = machine.platform().Hii();
  if (hii == nullptr) return;
  const auto mains = hii->HandlesForGuid(MainFormSetGuid);
  if (mains.empty()) return;
  for (const auto& wanted : kSystemInformationKeys) {
    report->systemInformation.push_back({wanted.label, wanted.key, MainText(*hii, mains[0], wanted.key)});
  }
  // The memory lines the forms show: as many as KxCpuFlags counts per array.
  const auto flags = machine.machine().Variables().Find(u"KxCpuFlags", SetupVariableGuid);
  // Two 16-bit counts are read below, at offsets 2 and 4, so the highest index touched is 5 and
  // six bytes are the least that will do. If the variable is absent or shorter, the fixed lines
  // above stay and only the memory lines are left out.
  if (!flags || flags->data.size() < 6) return;
  for (std::size_t array = 0; array < 2; ++array) {
    // The low byte comes first: bytes 02 00 mean two lines. The limit of 8 matters because each
    // array owns eight consecutive keys. A ninth slot of the first array would have prompt key
    // 0x3C, which is the first prompt of the second array.
    const std::size_t lines = std::min<std::size_t>(8, flags->data[2 + 2 * array] | (flags->data[3 + 2 * array] << 8));
    for (std::size_t slot = 0; slot < lines; ++slot) {
      // Prompts and values lie in separate key ranges with the same slot order. For the second
      // array and slot 2, the prompt key is 0x3E and the value key is 0x4E.
      const UINTN prompt = (array == 0 ? 0x34 : 0x3C) + slot;
      const UINTN value = (array == 0 ? 0x44 : 0x4C) + slot;
      // The label is partly read from the string list too, so it shows the prompt the form itself
      // has. Array numbers start at 1 in the text.
      report->systemInformation.push_back(
          {"Memory " + std::to_string(array + 1) + " " + MainText(*hii, mains[0], prompt), value,
           MainText(*hii, mains[0], value)});
    }
  }
}

}  // namespace

// Gathers everything the report needs from the machine, so that FormatBootReport can work from the
// report alone. Parts that are not available leave their fields empty, and the formatter turns
// those into words such as "none" or "absent".
BootReport CollectBootReport(DefaultMachine& machine) {
  BootReport report;
  sim::Machine& m = machine.machine();
  report.driverStatus = machine.DriverStatus();
  report.imageHandle = machine.ImageHandle();
  report.settingsVariables = machine.SettingsPut();
  report.settingsProblems = machine.SettingsProblems();
  // Left empty when no source is named. FormatBootReport takes the empty text as the sign to print
  // its wording for the default settings.
  if (!machine.SettingsSource().empty()) report.settingsSource = "from " + machine.SettingsSource();
  report.systemInfoReady = machine.SystemInfoReady();
  report.endOfDxe = machine.EndOfDxe();
  report.endOfDxeSignalled = machine.options().signalEndOfDxe;
  report.systemInfoReadyInstalled = machine.options().installSystemInfoReady;

  if (const sim::HiiDatabase* hii = machine.platform().Hii()) {
    std::size_t ordinal = 0;
    for (const auto& info : hii->PackageLists()) {
      RegisteredList list;
      list.guid = info.Guid;
      // The GUID text is the fallback, overwritten below when the list is a known one, so the name
      // is never left blank.
      list.name = GuidText(info.Guid);
      for (const auto& known : kListNames)
        if (SameGuid(known.guid, info.Guid)) list.name = known.name;
      list.hiiHandle = info.Handle;
      // Counts from 1 in the order in which the database returns its lists. The report prints this
      // number in place of the raw HII handle.
      list.hiiOrdinal = ++ordinal;
      list.driverHandle = info.DriverHandle;
      if (info.DriverHandle != nullptr) list.devicePath = m.DevicePathOf(info.DriverHandle);
      // The list is exported to bytes and parsed again, so the lengths shown come from the package
      // data itself. If parsing fails, the list is still reported, with the size of the exported
      // bytes as its length and the reader's message as the problem.
      const auto exported = hii->Export(info.Handle);
      auto decoded = ifr::ReadPackageList(exported);
      if (decoded) {
        list.packageLength = decoded->declaredLength;
        for (const auto& package : decoded->packages) list.packages.push_back({package.type, package.length});
      } else {
        list.packageLength = exported.size();
        list.problem = decoded.error().ToString();
      }
      report.lists.push_back(std::move(list));
    }
  }

  for (const auto& entry : machine.EntryInstallations()) {
    // Skips records of other changes, such as removals, and everything on the driver's own image
    // handle.
    if (entry.change != sim::ProtocolChange::Installed || entry.handle == machine.ImageHandle()) continue;
    // The last field asks whether the same interface pointer is on the handle now. A protocol that
    // was removed and then installed again with another interface therefore counts as removed for
    // this record.
    report.installed.push_back(InstalledInterface{entry.handle, entry.guid, GuidName(entry.guid),
                                                  m.FindProtocol(entry.handle, entry.guid) == entry.interface});
  }

  for (const auto& wanted : StatusVariableCatalogue()) {
    // Works on a copy. If the lookup finds nothing, the copy keeps its initial state and is still
    // added, so an absent variable gets its own line in the report.
    StatusVariableState state = wanted;
    if (const auto variable = m.Variables().Find(wanted.name, SetupVariableGuid)) {
      state.present = true;
      state.attributes = variable->attributes;
      state.data = variable->data;
    }
    report.statusVariables.push_back(std::move(state));
  }
  report.machineProfile = machine.platform().Profile().name;
  {
    // Two descriptions are used side by side: this one tells where the settings came from and
    // which services were chosen, while built supplies the processor and SMBIOS values the
    // platform runs with.
    const Profile& profile = machine.MachineProfile();
    const sim::MachineProfile& built = machine.platform().Profile();
    char line[256];
    // This has to be the first entry, because FormatBootReport prints the front of the list as the
    // "Machine:" line and indents the rest under it.
    report.machine.push_back(profile.name + " (" + (profile.source == "built-in" ? std::string("the built-in profile")
                                                                                 : "profile " + profile.source) + ")");
    const EFI_TIME clock = m.Clock();
    // A clock set in the profile takes precedence over the machine's clock. All six fields test
    // the same condition, so a date never mixes the two sources.
    std::snprintf(line, sizeof(line),
                  "platform language %s, clock at power-on %04u-%02u-%02u %02u:%02u:%02u, processor signature "
                  "0x%08X, microcode 0x%X",
                  profile.platformLanguage.c_str(), profile.clock ? profile.clock->Year : clock.Year,
                  profile.clock ? profile.clock->Month : clock.Month, profile.clock ? profile.clock->Day : clock.Day,
                  profile.clock ? profile.clock->Hour : clock.Hour, profile.clock ? profile.clock->Minute : clock.Minute,
                  profile.clock ? profile.clock->Second : clock.Second, built.processorSignature,
                  built.microcodeRevision);
    report.machine.push_back(line);
    // Ends with an open parenthesis, which each of the four branches below closes after naming the
    // source of the table.
    std::string smbios = "SMBIOS " + std::to_string(built.smbios.MajorVersion()) + "." +
                         std::to_string(built.smbios.MinorVersion()) + ", " +
                         std::to_string(built.smbios.Walk().size()) + " structures (";
    // The order of the tests is the order of precedence: a dump file given in the options hides
    // the profile's dump, which in turn hides the profile's single records.
    if (machine.options().smbiosFile) {
      smbios += "dump " + machine.options().smbiosFile->string() + ")";
    } else if (profile.smbiosDump) {
      smbios += "dump " + profile.smbiosDump->string() + ")";
    } else if (!profile.smbiosRecords.empty()) {
      smbios += "the profile's records)";
    } else {
      smbios += "the standard table)";
    }
    report.machine.push_back(smbios);
    const sim::SiblingPresence& p = profile.presence;
    std::string present, absent;
    // Each pair goes to one of two lists by its flag, and both lists keep the order written here.
    for (const auto& [flag, name] : {std::pair{p.platformFeature, "platform feature"},
                                     std::pair{p.securityState, "security state"}, std::pair{p.mmChannel, "MM channel"},
                                     std::pair{p.passwordService, "password service"},
                                     std::pair{p.popupDialog, "pop-up dialogs"},
                                     std::pair{p.passwordEvents, "password events"},
                                     std::pair{p.stringUpdate, "string update"}}) {
      std::string& list = flag ? present : absent;
      list += (list.empty() ? "" : ", ") + std::string(name);
    }
    // The part about absent services is left out when there are none, while an empty list of
    // present services is spelled out as "none".
    report.machine.push_back("services: " + (present.empty() ? std::string("none") : present) +
                             (absent.empty() ? std::string() : "; absent: " + absent));
    // Without a firmware object neither line is added. "graphics output: none" therefore means
    // that there is firmware but no graphics output in it.
    if (sim::FirmwareContents* firmware = machine.platform().Firmware()) {
      std::string applications;
      for (const sim::VolumeSpec& volume : firmware->Config().volumes) {
        for (const sim::ApplicationSpec& application : volume.applications) {
          applications += (applications.empty() ? "" : ", ") + application.name;
        }
      }
      report.machine.push_back("firmware applications: " + (applications.empty() ? std::string("none") : applications));
      if (const sim::GraphicsOutput* graphics = firmware->Graphics()) {
        std::string modes = "graphics output: ";
        for (std::size_t i = 0; i < graphics->modes.size(); ++i) {
          modes += (i == 0 ? "" : ", ") + std::to_string(graphics->modes[i].width) + "x" +
                   std::to_string(graphics->modes[i].height) + (i == graphics->CurrentMode() ? " (current)" : "");
        }
        report.machine.push_back(modes);
      } else {
        report.machine.push_back("graphics output: none");
      }
    }
  }
  // The texts are read only if the SystemInfoReadyProtocol notification has run. Otherwise the
  // section stays empty and prints "not filled", instead of listing every label with whatever text
  // it had before the fill.
  if (report.systemInfoReady.ran) CollectSystemInformation(machine, &report);
  report.machineErrors = m.Errors().Entries();
  return report;
}

// Builds the whole text from the report without touching the machine. Fixed-width columns are made
// with snprintf into small buffers, which cut an overlong line instead of overrunning; texts of
// open length are sent to the stream directly.
std::string FormatBootReport(const BootReport& report) {
  std::ostringstream out;
  out << "Setup driver boot report\n"
      << "========================\n"
      << "Entry point: " << StatusText(report.driverStatus) << ", image handle " << HandleText(report.imageHandle)
      << "\n"
      << "Settings variables before the start: " << report.settingsVariables << " ("
      << (report.settingsSource.empty() ? std::string("default settings and the profile's variables") : report.settingsSource) << ")\n"
      << "After the start: End-of-DXE " << (report.endOfDxeSignalled ? "signalled" : "not signalled")
      << ", SystemInfoReadyProtocol " << (report.systemInfoReadyInstalled ? "installed" : "not installed") << "\n";
  for (const auto& problem : report.settingsProblems) out << "  settings: " << problem << "\n";
  if (!report.machine.empty()) {
    out << "\nMachine: " << report.machine.front() << "\n";
    for (std::size_t i = 1; i < report.machine.size(); ++i) out << "  " << report.machine[i] << "\n";
  }

  out << "\nRegistered package lists (registration order)\n";
  if (report.lists.empty()) out << "  none\n";
  for (const auto& list : report.lists) {
    char head[160];
    // The name column is 13 wide, enough for the titles in kListNames. A list without a title
    // shows its GUID in both columns, which pushes the rest of that line to the right.
    std::snprintf(head, sizeof(head), "  %zu  %-13s %s  hii#%zu  driver handle %s\n", list.hiiOrdinal,
                  list.name.c_str(), GuidText(list.guid).c_str(), list.hiiOrdinal,
                  HandleText(list.driverHandle).c_str());
    out << head;
    out << "       PackageLength " << Hex(list.packageLength) << " (" << list.packageLength << " bytes)";
    if (!list.packages.empty()) out << ": " << PackagesText(list.packages);
    out << "\n";
    if (!list.problem.empty()) out << "       cannot be read: " << list.problem << "\n";
    if (list.devicePath) out << "       device path " << Bytes(*list.devicePath, 24, "") << "\n";
  }

  out << "\nProtocols installed by the driver\n";
  if (report.installed.empty()) out << "  none\n";
  for (const auto& interface : report.installed) {
    char line[128];
    // 31 is the length of EFI_HII_CONFIG_ROUTING_PROTOCOL, the longest name in kNames. A longer
    // name added there needs a wider column here.
    std::snprintf(line, sizeof(line), "  handle %s  %-31s", HandleText(interface.handle).c_str(),
                  interface.name.c_str());
    out << line;
    // Names the package lists registered under this protocol's handle, which ties the two sections
    // together. Lists without a driver handle are left out of the match.
    for (const auto& list : report.lists)
      if (list.driverHandle != nullptr && list.driverHandle == interface.handle) out << " " << list.name;
    out << (interface.stillInstalled ? "" : " (removed again)") << "\n";
  }

  // An unarmed notification gets no further detail. For an armed one, having run is tested first,
  // then whether its trigger took place: armed, not run and triggered reads "did not run", while
  // armed and not triggered reads "waiting".
  auto notification = [&](const char* name, const NotificationState& state, bool triggered) {
    out << "  " << name << ": " << (state.armed ? "armed" : "not armed");
    if (state.armed) out << (state.ran ? ", ran and closed its event" : triggered ? ", did not run" : ", waiting");
    out << "\n";
  };
  out << "\nNotifications\n";
  notification("SystemInfoReadyProtocol", report.systemInfoReady, report.systemInfoReadyInstalled);
  notification("End-of-DXE", report.endOfDxe, report.endOfDxeSignalled);

  out << "\nStatus variables (" << GuidText(SetupVariableGuid) << ")\n";
  for (const auto& variable : report.statusVariables) {
    char head[96];
    const std::string name = sim::Utf8Of(variable.name);
    if (!variable.present) {
      std::snprintf(head, sizeof(head), "  %-20s absent\n", name.c_str());
      out << head;
      continue;
    }
    std::snprintf(head, sizeof(head), "  %-20s %2zu bytes  attributes 0x%08X %-8s ", name.c_str(), variable.data.size(),
                  variable.attributes, AttributesText(variable.attributes).c_str());
    // The indent is measured from the finished head, so further rows of 16 bytes start right under
    // the first one. For a two-byte variable with attributes NV|BS|RT the head is 64 characters
    // long. Longer attribute texts widen the head, and the indent follows.
    out << head << Bytes(variable.data, 16, std::string(std::strlen(head), ' ')) << "\n";
  }

  out << "\nSystem information (machine: " << report.machineProfile << ")\n";
  if (report.systemInformation.empty()) out << "  not filled\n";
  for (const auto& line : report.systemInformation) {
    char head[96];
    // Memory labels include text from the string list and have no fixed length, so the buffer may
    // cut them at 95 characters. The value is written separately and stays whole.
    std::snprintf(head, sizeof(head), "  %-32s ", line.label.c_str());
    out << head << line.text << "\n";
  }

  // Unlike the sections above, this one disappears completely when it has no entries.
  if (!report.machineErrors.empty()) {
    out << "\nFirmware error log\n";
    for (const auto& error : report.machineErrors) out << "  " << error << "\n";
  }
  return out.str();
}

}  // namespace preview
