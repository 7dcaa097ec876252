// The boot report: what the setup driver left in the firmware after its
// start on a machine, collected from the machine (not from the driver's
// own records) and printed as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "efi/Uefi.h"
#include "preview/DefaultMachine.h"

namespace preview {

// One package of a registered list, as the HII database holds it.
struct PackageSummary {
  std::uint8_t type = 0;
  std::size_t length = 0;
};

// One registered package list, in registration order.
struct RegisteredList {
  std::string name;  // "UEFI Drivers", "Advanced", "Security", "Main", "strings only", or the GUID
  EFI_GUID guid{};
  EFI_HII_HANDLE hiiHandle = nullptr;
  std::size_t hiiOrdinal = 0;                           // 1 for the first list registered
  EFI_HANDLE driverHandle = nullptr;                    // NULL for a list without a device handle
  std::optional<std::vector<std::uint8_t>> devicePath;  // of the driver handle
  std::size_t packageLength = 0;                        // PackageLength of the list as exported
  std::vector<PackageSummary> packages;                 // in list order, END included
  std::string problem;                                  // why the export could not be read, if it could not
};

// One interface installed while the entry point ran.
struct InstalledInterface {
  EFI_HANDLE handle = nullptr;
  EFI_GUID guid{};
  std::string name;  // known protocol name, or the GUID
  bool stillInstalled = false;
};

struct StatusVariableState {
  std::u16string name;
  std::size_t expectedSize = 0;
  bool present = false;
  UINT32 attributes = 0;
  std::vector<std::uint8_t> data;
};

// One text of the System Information pages, as Main's package list holds
// it in English after the fill.
struct SystemInformationText {
  std::string label;
  UINTN key = 0;
  std::string text;
};

struct BootReport {
  EFI_STATUS driverStatus = EFI_SUCCESS;
  EFI_HANDLE imageHandle = nullptr;
  std::size_t settingsVariables = 0;
  std::string settingsSource;  // empty: the default settings; else where they came from
  std::vector<std::string> settingsProblems;
  std::vector<RegisteredList> lists;
  std::vector<InstalledInterface> installed;  // the image's own handle excluded
  NotificationState systemInfoReady;
  NotificationState endOfDxe;
  bool endOfDxeSignalled = false;
  bool systemInfoReadyInstalled = false;
  std::vector<StatusVariableState> statusVariables;
  std::string machineProfile;  // the profile's name, or the SMBIOS dump it took its table from
  std::vector<std::string> machine;  // what the machine is: the profile's facts, one line each
  std::vector<SystemInformationText> systemInformation;  // empty until the fill ran
  std::vector<std::string> machineErrors;
};

// The seven start-up status variables, in the order the driver writes them.
const std::vector<StatusVariableState>& StatusVariableCatalogue();

// Collects the report of a started machine.
BootReport CollectBootReport(DefaultMachine& machine);

// Known names of the GUIDs that appear in the report.
std::string GuidName(const EFI_GUID& guid);
// "0x8000000000000009 (EFI_OUT_OF_RESOURCES)" style status text.
std::string StatusText(EFI_STATUS status);
// "BS|RT" style attribute text.
std::string AttributesText(UINT32 attributes);

// The report as text, one section after another.
std::string FormatBootReport(const BootReport& report);

}  // namespace preview
