// The boot, device, port and graphics forms of "Advanced" through the
// simulated form browser over the real driver on the standard platform:
// what is shown, greyed out or hidden for given status and setting bytes,
// what a save leaves in the variables and what loading defaults gives.
//
// The bytes a case sets are written into the browser's copies the way a
// driver does it (BrowserCallback), after the session has loaded every
// varstore from the driver; fields are named by their layout.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "EndToEndSupport.h"
#include "forms/SetupLayouts.h"
#include "ifr/Model.h"
#include "sim/Browser.h"
#include "sim/Text.h"

namespace e2e {
namespace {

using sim::Visibility;
// Short names for the three states, so that the case tables below stay readable. Hidden stands for
// the browser's Suppressed state, and grey means the item is still displayed but can't be changed.
constexpr Visibility kShown = Visibility::Shown;
constexpr Visibility kGrey = Visibility::GrayedOut;
constexpr Visibility kHidden = Visibility::Suppressed;

// One byte of a variable, named by its layout field.
struct Assign {
  // Name and GUID together identify the variable. The offset counts bytes from the start of its
  // data, and exactly one byte is written there.
  const CHAR16* name;
  EFI_GUID guid;
  std::uint16_t offset;
  std::uint8_t value;
};
// Takes the name, GUID and offset from the layout, so a case follows a field when its layout
// moves. The field's width is not carried along: for a field wider than one byte this would set
// only the byte at its offset. The braces also make a constant above 255 a compile error instead
// of cutting it down to a byte.
#define SET(Var, Field, Value) \
  Assign { SetupLayout::Var::Name, SetupLayout::Var::VendorGuid, SetupLayout::Var::Field.Offset, Value }

// An item of a form: "q:0x1A" (the question), "label:0x0003" (the label),
// "label:0x0003+2" (the second statement after that label), or the item's
// English prompt ("Fast Boot"; "Graphics#2" for its second occurrence).
struct Expect {
  // The form is needed beside the item because an item is looked up within one form's statements,
  // and a prompt or label need be unique only there. The item text is kept as a pointer, so it has
  // to outlive the case; the tables use string literals.
  EFI_FORM_ID form;
  const char* item;
  Visibility visibility;
};

// One row of the visibility tests. The bytes in set are written after Baseline(), so a row lists
// just what differs from it, and an empty set examines the baseline state itself. The name is a
// borrowed pointer that must stay valid until the tests have run.
struct Case {
  const char* name;
  std::vector<Assign> set;
  std::vector<Expect> expect;
};
// GoogleTest finds this overload through the argument's namespace when it prints a parameter.
// Without it, a failing case would be shown as a dump of the object's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Form identifiers as the form set numbers them. They are passed unchanged to ViewForm(), so they
// must agree with the form source.
constexpr EFI_FORM_ID kTop = 0x1, kBoot = 0x2, kSystem = 0x5, kDevices = 0x6, kPorts = 0x7, kRom = 0x8,
                      kSecureBoot = 0xB, kPowerOn = 0xC, kLanguage = 0xD;

// Menus editable with an administrator password, every item the cases look
// at present, nothing locked; the cases then change what they examine.
std::vector<Assign> Baseline() {
  // Every test that changes bytes applies this list first, so the outcome doesn't depend on what
  // the driver had stored for these fields. The values are chosen so that a case can switch one
  // thing: Offered is 2, the lowest value that shows "Graphics Configuration", and UsbPorts and
  // ControllerUsable start at 1 so that a case can turn them off. Fields missing here, such as
  // AllowDisable, MsUefiCaLocked and the SATA slot bytes, have to be set by the cases that rely on
  // them.
  return {
      SET(SetupMiscMemFlags, SettingsEditable, 1),
      SET(SetupMiscMemFlags, AdminPasswordSet, 1),
      SET(SetupMiscMemFlags, PowerOnPasswordSet, 0),
      SET(SetupMiscMemFlags, FastBootLocked, 0),
      SET(PlatformSupport, OpticalBootAvailable, 1),
      SET(PlatformSupport, UsbSettingsWithheld, 0),
      SET(KX_AudioAlert, Supported, 1),
      SET(PowerControl, PowerControlEnabled, 0),
      SET(KX_SecurityOptions, LegacyBootAllowed, 1),
      SET(KX_SecurityOptions, SecureBootState, 0),
      SET(KX_UefiBootOrder, Enabled, 1),
      SET(KX_LegacyBootOrder, Enabled, 1),
      SET(SecurtiyMemFlags, ImportCustomSecureBootKeys, 0),
      SET(SecurtiyMemFlags, ClearSecureBootKeys, 0),
      SET(SecurtiyMemFlags, ResetSecureBootKeys, 0),
      SET(SecurtiyMemFlags, SecureBootKeysCleared, 0),
      SET(SecurtiyMemFlags, SecurityState, 0),
      SET(SecurtiyMemFlags, DeviceGuardPossible, 1),
      SET(UmaVideoMemory, Selectable, 1),
      SET(UmaVideoMemory, OptionSet, 1),
      SET(HybridGraphicsSetup, ChoiceState, 0),
      SET(HybridGraphicsSetup, ChoiceHidden, 0),
      SET(HybridGraphicsSetup, OptionSet, 2),
      SET(USBPorts, Enabled, 1),
      SET(Thunderbolt, ControllerUsable, 1),
      SET(Thunderbolt, SecurityLevel, 1),
      SET(Thunderbolt, UsbDisabledLevel, 0),
      SET(Thunderbolt, DependsOnUsbPorts, 1),
      SET(Thunderbolt, NativePcieHotPlug, 0),
      SET(Thunderbolt, HotPlugState, 0),
      SET(Thunderbolt, RequireBiosPassword, 0),
      SET(KX_GraphicsConfiguration, Offered, 2),
  };
}

// The item tables of the cases: what must hold after Baseline() and the
// case's own bytes.
std::vector<Case> Cases() {
  // The boot items expected to be shown in the editable state. They are kept apart from the table
  // and appended to its second case further down, which keeps that row short.
  const std::vector<Expect> bootOptionsShown = {
      {kBoot, "Startup Delay (sec.)", kShown},       {kBoot, "Fast Boot", kShown},
      {kBoot, "CD-ROM Boot", kShown},                {kBoot, "USB Storage Boot", kShown},
      {kBoot, "Network (PXE) Boot", kShown},         {kBoot, "Power On When AC Detected", kShown},
      {kBoot, "Power On When Lid is Opened", kShown}, {kBoot, "Prompt on Battery Errors", kShown},
      {kBoot, "Prompt on Fixed Storage Change", kShown}, {kBoot, "Audio Alerts During Boot", kShown},
      {kBoot, "NumLock on at boot", kShown},         {kBoot, "UEFI Boot Order", kShown},
      {kBoot, "Legacy Boot Order", kShown},
  };
  // Each row gives a name, the bytes laid over the baseline and the expected items. The
  // Thunderbolt rows show how bytes combine: the baseline shows question 0x58; with
  // RequireBiosPassword 1 and no administrator password, SecurityLevel 2 shows 0x59 instead and
  // SecurityLevel 0 shows 0x5A. Such rows also list the variants that must be hidden, because a
  // rule that showed two variants at once would otherwise pass. The position of the second row
  // matters, since it is extended by index below.
  std::vector<Case> cases = {
      {"ViewOnlyGreysLanguagePowerOnAndBootOptionsButStartupDelay",
       {SET(SetupMiscMemFlags, SettingsEditable, 0)},
       {{kLanguage, "Select Language", kGrey},
        {kLanguage, "Select Keyboard Layout", kGrey},
        {kPowerOn, "Sunday", kGrey},
        {kPowerOn, "Monday", kGrey},
        {kPowerOn, "Tuesday", kGrey},
        {kPowerOn, "Wednesday", kGrey},
        {kPowerOn, "Thursday", kGrey},
        {kPowerOn, "Friday", kGrey},
        {kPowerOn, "Saturday", kGrey},
        {kPowerOn, "Hour", kGrey},
        {kPowerOn, "Minute", kGrey},
        {kBoot, "Startup Delay (sec.)", kShown},
        {kBoot, "Fast Boot", kGrey},
        {kBoot, "CD-ROM Boot", kGrey},
        {kBoot, "USB Storage Boot", kGrey},
        {kBoot, "Network (PXE) Boot", kGrey},
        {kBoot, "Power On When AC Detected", kHidden},
        {kBoot, "Power On When Lid is Opened", kHidden},
        {kBoot, "Prompt on Battery Errors", kHidden},
        {kBoot, "Prompt on Fixed Storage Change", kGrey},
        {kBoot, "Audio Alerts During Boot", kGrey},
        {kBoot, "NumLock on at boot", kGrey},
        {kBoot, "UEFI Boot Order", kGrey},
        {kBoot, "Legacy Boot Order", kGrey},
        {kBoot, "label:0x0004", kGrey},
        {kBoot, "label:0x0003", kGrey}}},
      {"EditableShowsLanguagePowerOnAndBootOptions",
       {},
       {{kLanguage, "Select Language", kShown}, {kLanguage, "Select Keyboard Layout", kShown},
        {kPowerOn, "Sunday", kShown},           {kPowerOn, "Saturday", kShown},
        {kPowerOn, "Hour", kShown},             {kPowerOn, "Minute", kShown}}},
      {"FastBootGreyedByPowerOnPassword", {SET(SetupMiscMemFlags, PowerOnPasswordSet, 1)},
       {{kBoot, "Fast Boot", kGrey}, {kBoot, "Startup Delay (sec.)", kShown}}},
      {"FastBootGreyedWhenLocked", {SET(SetupMiscMemFlags, FastBootLocked, 1)}, {{kBoot, "Fast Boot", kGrey}}},
      {"UsbSettingsWithheldHideUsbStorageBoot", {SET(PlatformSupport, UsbSettingsWithheld, 1)},
       {{kBoot, "USB Storage Boot", kHidden}, {kPorts, "USB Ports", kHidden}, {kPorts, "USB Legacy Port Charging", kHidden}}},
      {"NoOpticalDriveBootHidesCdRomBoot", {SET(PlatformSupport, OpticalBootAvailable, 0)},
       {{kBoot, "CD-ROM Boot", kHidden}}},
      {"NoAudioAlertsHidesTheirSetting", {SET(KX_AudioAlert, Supported, 0)}, {{kBoot, "Audio Alerts During Boot", kHidden}}},
      {"PowerControlGreysPowerOnWhenAcDetected", {SET(PowerControl, PowerControlEnabled, 1)},
       {{kBoot, "Power On When AC Detected", kGrey}}},

      // The two boot lists grey each other by byte 77 of the two records.
      // The UEFI anchor (label 0x4) and its rule line follow the UEFI byte;
      // the legacy anchor (label 0x3) and its rule line follow the legacy
      // byte and the legacy-boot permission, as the item table says (not
      // the UEFI byte).
      {"UefiBootOrderOffGreysLegacyCheckboxAndUefiList",
       {SET(KX_UefiBootOrder, Enabled, 0)},
       {{kBoot, "UEFI Boot Order", kShown},
        {kBoot, "label:0x0004", kGrey},
        {kBoot, "label:0x0004+1", kGrey},
        {kBoot, "label:0x0004+2", kGrey},
        {kBoot, "Legacy Boot Order", kGrey},
        {kBoot, "label:0x0003", kShown},
        {kBoot, "label:0x0003+1", kShown},
        {kBoot, "label:0x0003+2", kShown}}},
      {"LegacyBootOrderOffGreysUefiCheckboxAndLegacyList",
       {SET(KX_LegacyBootOrder, Enabled, 0)},
       {{kBoot, "UEFI Boot Order", kGrey},
        {kBoot, "label:0x0004", kShown},
        {kBoot, "label:0x0004+2", kShown},
        {kBoot, "Legacy Boot Order", kShown},
        {kBoot, "label:0x0003", kGrey},
        {kBoot, "label:0x0003+1", kGrey},
        {kBoot, "label:0x0003+2", kGrey}}},
      {"BothBootOrdersOnShowEverything",
       {},
       {{kBoot, "UEFI Boot Order", kShown},
        {kBoot, "label:0x0004", kShown},
        {kBoot, "label:0x0004+2", kShown},
        {kBoot, "Legacy Boot Order", kShown},
        {kBoot, "label:0x0003", kShown},
        {kBoot, "label:0x0003+2", kShown}}},
      {"LegacyBootNotAllowedGreysBothOrdersTheLegacyListAndOptionRomPolicy",
       {SET(KX_SecurityOptions, LegacyBootAllowed, 0)},
       {{kBoot, "UEFI Boot Order", kGrey},
        {kBoot, "Legacy Boot Order", kGrey},
        {kBoot, "label:0x0004", kShown},
        {kBoot, "label:0x0003", kGrey},
        {kBoot, "label:0x0003+2", kGrey},
        {kRom, "Configure Option ROM Launch Policy", kGrey}}},

      // The secure-boot warning and the key actions that exclude each other.
      {"ImportingKeysWarnsAndGreysTheOtherKeyActions",
       {SET(SecurtiyMemFlags, ImportCustomSecureBootKeys, 1)},
       {{kSecureBoot, "    This selection will disable secure boot", kShown},
        {kSecureBoot, "Import Custom Secure Boot keys", kShown},
        {kSecureBoot, "Clear Secure Boot keys", kGrey},
        {kSecureBoot, "Reset Secure Boot keys to factory defaults", kGrey}}},
      {"ClearingKeysWarns",
       {SET(SecurtiyMemFlags, ClearSecureBootKeys, 1)},
       {{kSecureBoot, "    This selection will disable secure boot", kShown},
        {kSecureBoot, "Import Custom Secure Boot keys", kGrey},
        {kSecureBoot, "Reset Secure Boot keys to factory defaults", kGrey}}},
      {"ResettingKeysDoesNotWarn",
       {SET(SecurtiyMemFlags, ResetSecureBootKeys, 1)},
       {{kSecureBoot, "    This selection will disable secure boot", kHidden},
        {kSecureBoot, "Import Custom Secure Boot keys", kGrey},
        {kSecureBoot, "Clear Secure Boot keys", kGrey}}},
      {"NoKeyActionNoWarning", {}, {{kSecureBoot, "    This selection will disable secure boot", kHidden}}},
      {"KeysAlreadyClearedNoWarningAndNoClearing",
       {SET(SecurtiyMemFlags, ImportCustomSecureBootKeys, 1), SET(SecurtiyMemFlags, SecureBootKeysCleared, 1)},
       {{kSecureBoot, "    This selection will disable secure boot", kHidden},
        {kSecureBoot, "Clear Secure Boot keys", kGrey}}},
      {"ViewOnlyGreysTheKeyActions",
       {SET(SetupMiscMemFlags, SettingsEditable, 0)},
       {{kSecureBoot, "Configure Legacy Support and Secure Boot", kGrey},
        {kSecureBoot, "Import Custom Secure Boot keys", kGrey},
        {kSecureBoot, "Clear Secure Boot keys", kGrey},
        {kSecureBoot, "Reset Secure Boot keys to factory defaults", kGrey}}},
      {"MsUefiCaKeyLockedWhileItMayNotBeTurnedOff",
       {SET(UefiCaAllowDisable, AllowDisable, 0), SET(KX_SecurityOptions, MsUefiCaLocked, 0)},
       {{kSecureBoot, "Enable MS UEFI CA key", kGrey},
        {kSecureBoot, "Not ready to disable MS UEFI CA Key.", kShown},
        {kSecureBoot,
         "Check video configuration to determine if your graphics device is meant to use Device Guard.", kShown}}},
      {"MsUefiCaKeyFreeWhenAllowed",
       {SET(UefiCaAllowDisable, AllowDisable, 1), SET(KX_SecurityOptions, MsUefiCaLocked, 0)},
       {{kSecureBoot, "Enable MS UEFI CA key", kShown},
        {kSecureBoot, "Not ready to disable MS UEFI CA Key.", kHidden},
        {kSecureBoot,
         "Check video configuration to determine if your graphics device is meant to use Device Guard.", kHidden}}},
      {"MsUefiCaKeyLockedByTheSecurityOptions",
       {SET(UefiCaAllowDisable, AllowDisable, 1), SET(KX_SecurityOptions, MsUefiCaLocked, 1)},
       {{kSecureBoot, "Enable MS UEFI CA key", kGrey}}},

      // Device Guard: selectable when preparation is possible and either the
      // security state allows it or the menus are editable with an
      // administrator password; the note shows exactly when it is not.
      {"DeviceGuardBySecurityState",
       {SET(SecurtiyMemFlags, SecurityState, 1), SET(SetupMiscMemFlags, SettingsEditable, 0),
        SET(SetupMiscMemFlags, AdminPasswordSet, 0)},
       {{kSecureBoot, "Ready BIOS for Device Guard Use", kShown},
        {kSecureBoot, "    Requires BIOS Administrator Password to be configured and Secure Boot to be enabled.",
         kHidden}}},
      {"DeviceGuardByAdministratorPassword",
       {},
       {{kSecureBoot, "Ready BIOS for Device Guard Use", kShown},
        {kSecureBoot, "    Requires BIOS Administrator Password to be configured and Secure Boot to be enabled.",
         kHidden}}},
      {"DeviceGuardWithoutAdministratorPassword",
       {SET(SetupMiscMemFlags, AdminPasswordSet, 0)},
       {{kSecureBoot, "Ready BIOS for Device Guard Use", kGrey},
        {kSecureBoot, "    Requires BIOS Administrator Password to be configured and Secure Boot to be enabled.",
         kShown}}},
      {"DeviceGuardViewOnly",
       {SET(SetupMiscMemFlags, SettingsEditable, 0)},
       {{kSecureBoot, "Ready BIOS for Device Guard Use", kGrey},
        {kSecureBoot, "    Requires BIOS Administrator Password to be configured and Secure Boot to be enabled.",
         kShown}}},
      {"DeviceGuardNotPossible",
       {SET(SecurtiyMemFlags, SecurityState, 1), SET(SecurtiyMemFlags, DeviceGuardPossible, 0)},
       {{kSecureBoot, "Ready BIOS for Device Guard Use", kGrey},
        {kSecureBoot, "    Requires BIOS Administrator Password to be configured and Secure Boot to be enabled.",
         kShown}}},

      // "Graphics Configuration" on the top menu for byte 0 >= 2 only.
      {"GraphicsConfigurationAbsentAt0", {SET(KX_GraphicsConfiguration, Offered, 0)},
       {{kTop, "Graphics Configuration", kHidden}}},
      {"GraphicsConfigurationAbsentAt1", {SET(KX_GraphicsConfiguration, Offered, 1)},
       {{kTop, "Graphics Configuration", kHidden}}},
      {"GraphicsConfigurationAt2", {SET(KX_GraphicsConfiguration, Offered, 2)}, {{kTop, "Graphics Configuration", kShown}}},
      {"GraphicsConfigurationAt3", {SET(KX_GraphicsConfiguration, Offered, 3)}, {{kTop, "Graphics Configuration", kShown}}},
      {"GraphicsConfigurationAt255", {SET(KX_GraphicsConfiguration, Offered, 255)},
       {{kTop, "Graphics Configuration", kShown}}},

      // "Graphics": four variants on one byte, none for byte 1 = 128.
      {"HybridGraphicsHiddenBy128", {SET(HybridGraphicsSetup, ChoiceState, 128)},
       {{kDevices, "q:0x2E", kHidden}, {kDevices, "q:0x2F", kHidden}, {kDevices, "q:0x30", kHidden},
        {kDevices, "q:0x31", kHidden}}},
      {"HybridGraphicsHiddenByByte11", {SET(HybridGraphicsSetup, ChoiceHidden, 1)},
       {{kDevices, "q:0x2E", kHidden}}},
      {"HybridGraphicsSet4", {SET(HybridGraphicsSetup, OptionSet, 4)},
       {{kDevices, "q:0x2E", kHidden}, {kDevices, "q:0x2F", kHidden}, {kDevices, "q:0x30", kShown},
        {kDevices, "q:0x31", kHidden}}},

      // Thunderbolt security level variants.
      {"ThunderboltWithUsbPortsOffShowsTheDisabledLevel",
       {SET(USBPorts, Enabled, 0)},
       {{kPorts, "q:0x57", kGrey},
        {kPorts, "q:0x58", kHidden},
        {kPorts, "q:0x59", kHidden},
        {kPorts, "q:0x5A", kHidden},
        {kPorts, "q:0x5B", kGrey},
        {kPorts, "    Thunderbolt function is disable due to USB port disabled", kGrey},
        {kPorts, "q:0x5C", kGrey}}},
      {"ThunderboltBytes4And5HideEverything",
       {SET(USBPorts, Enabled, 0), SET(Thunderbolt, UsbDisabledLevel, 1), SET(Thunderbolt, NativePcieHotPlug, 1)},
       {{kPorts, "q:0x57", kHidden},
        {kPorts, "q:0x58", kHidden},
        {kPorts, "q:0x59", kHidden},
        {kPorts, "q:0x5A", kHidden},
        {kPorts, "q:0x5B", kHidden},
        {kPorts, "    Thunderbolt function is disable due to USB port disabled", kHidden},
        {kPorts, "q:0x5C", kHidden},
        {kPorts, "    Thunderbolt S4 Boot is disable due to Native PCIe Hot plug enabled", kHidden}}},
      {"ThunderboltWithUsbPortsOnOffersThePlainLevel",
       {},
       {{kPorts, "q:0x57", kShown},
        {kPorts, "q:0x58", kShown},
        {kPorts, "q:0x59", kHidden},
        {kPorts, "q:0x5A", kHidden},
        {kPorts, "q:0x5B", kHidden},
        {kPorts, "    Thunderbolt function is disable due to USB port disabled", kHidden},
        {kPorts, "q:0x5C", kShown},
        {kPorts, "    Thunderbolt S4 Boot is disable due to Native PCIe Hot plug enabled", kHidden}}},
      {"ThunderboltPasswordRuleWithoutPasswordNonZeroLevel",
       {SET(SetupMiscMemFlags, AdminPasswordSet, 0), SET(Thunderbolt, RequireBiosPassword, 1),
        SET(Thunderbolt, SecurityLevel, 2)},
       {{kPorts, "q:0x58", kHidden}, {kPorts, "q:0x59", kShown}, {kPorts, "q:0x5A", kHidden}}},
      {"ThunderboltPasswordRuleWithoutPasswordLevel0",
       {SET(SetupMiscMemFlags, AdminPasswordSet, 0), SET(Thunderbolt, RequireBiosPassword, 1),
        SET(Thunderbolt, SecurityLevel, 0)},
       {{kPorts, "q:0x58", kHidden}, {kPorts, "q:0x59", kHidden}, {kPorts, "q:0x5A", kShown}}},
      {"ThunderboltControllerUnusableGreysTheLevels",
       {SET(Thunderbolt, ControllerUsable, 0)},
       {{kPorts, "q:0x57", kGrey}, {kPorts, "q:0x58", kGrey}, {kPorts, "q:0x5C", kGrey}}},
      {"NativeHotPlugOnShowsTheS4Note",
       {SET(Thunderbolt, NativePcieHotPlug, 1)},
       {{kPorts, "    Thunderbolt S4 Boot is disable due to Native PCIe Hot plug enabled", kGrey}}},
      {"HotPlugState7HidesNativeHotPlug", {SET(Thunderbolt, HotPlugState, 7)}, {{kPorts, "q:0x5C", kHidden}}},

      // Drive slots.
      {"AbsentSlotHidesItsDrive",
       {SET(SlotTypeImplemented, Sata1Present, 0), SET(SlotTypeImplemented, Sata2Present, 1)},
       {{kPorts, "SATA1", kHidden}, {kPorts, "SATA2", kShown}}},
  };
  // Index 1 is "EditableShowsLanguagePowerOnAndBootOptions", which has no bytes of its own. A row
  // inserted before it would move these expectations onto a different case, so new rows belong
  // after it.
  cases[1].expect.insert(cases[1].expect.end(), bootOptionsShown.begin(), bootOptionsShown.end());

  // "Video memory size": exactly the variant of the option set, none for an
  // unknown set or while the size is not selectable.
  const std::pair<std::uint8_t, const char*> sets[] = {{1, "q:0x27"},   {2, "q:0x28"},  {3, "q:0x29"}, {4, "q:0x2A"},
                                                       {5, "q:0x2B"},   {240, "q:0x2C"}, {129, "q:0x2D"}};
  // Static because Case keeps a bare const char*. The pointers from c_str() are read long after
  // this function has returned, when the tests are named and run, and strings local to one call
  // would be gone by then. The entries run parallel to sets: the same index gives the selector and
  // its name, so both arrays must be extended together.
  static const std::string names[] = {"VideoMemorySet1", "VideoMemorySet2",   "VideoMemorySet3",  "VideoMemorySet4",
                                      "VideoMemorySet5", "VideoMemorySet240", "VideoMemorySet129"};
  // Builds a case that checks all seven variants, not just the expected one. An optional without a
  // value compares unequal to every selector, so std::nullopt expects all of them hidden. With
  // shownSet 240, question 0x2C is expected to be shown and the other six hidden.
  auto videoCase = [&](const char* name, std::vector<Assign> set, std::optional<std::uint8_t> shownSet) {
    Case c{name, std::move(set), {}};
    // The lambda holds sets by reference, which is fine because it is called only while this
    // function runs.
    for (const auto& [selector, item] : sets)
      c.expect.push_back({kDevices, item, shownSet == selector ? kShown : kHidden});
    return c;
  };
  // The selector is used twice: once as the byte written to OptionSet and once as the variant
  // expected to appear. For i = 5 that is 240 in both places, under the name "VideoMemorySet240".
  for (std::size_t i = 0; i < std::size(sets); ++i)
    cases.push_back(videoCase(names[i].c_str(), {SET(UmaVideoMemory, OptionSet, sets[i].first)}, sets[i].first));
  // 6 is not among the selectors in sets, although it directly follows 5, so a rule written as a
  // range instead of as exact values would be noticed here.
  cases.push_back(videoCase("VideoMemoryUnknownSetShowsNone", {SET(UmaVideoMemory, OptionSet, 6)}, std::nullopt));
  // OptionSet is 1 on purpose. That value alone would show question 0x27, so the expected hiding
  // can come only from Selectable being 0.
  cases.push_back(videoCase("VideoMemoryNotSelectableShowsNone",
                            {SET(UmaVideoMemory, Selectable, 0), SET(UmaVideoMemory, OptionSet, 1)}, std::nullopt));
  return cases;
}

// Common ground of the tests below. OpenAdvanced() must run first, since it starts the driver and
// opens the session whose varstore copies Apply() then changes; Find() turns the item notation of
// the cases into an index in a form view. A view reflects the bytes at the time it is taken, so
// the tests apply their bytes before they ask for one.
class AdvancedSession : public EndToEnd {
 protected:
  sim::BrowserSession& OpenAdvanced() {
    // The driver has to be running before the session opens, because opening loads the varstores
    // from it.
    StartDriver();
    // The session is held by reference, and the fixture's browser keeps working on that same
    // session. A copy would not see the bytes that Apply() writes later.
    sim::BrowserSession& session = Open({kAdvancedRow});
    // A single row is opened, and its form set is addressed by index 0 in the calls that follow.
    formSet_ = 0;
    return session;
  }

  // Writes the given bytes into the browser's varstore copies, not into the stored variables; a
  // test that needs them stored must submit afterwards. It returns void because the ASSERT macros
  // need that, and a fatal failure ends only this function. Callers therefore wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  void Apply(const std::vector<Assign>& bytes) {
    // Collects the bytes by variable so that each variable is written in one call. The four
    // SetupMiscMemFlags entries of Baseline(), for example, end up in one inner map from offset to
    // value. The GUID takes part in the key as text because EFI_GUID is a plain structure without
    // the ordering that std::map needs.
    std::map<std::pair<std::u16string, std::string>, std::map<std::size_t, std::uint8_t>> byVariable;
    // Keeps the binary GUID for the store call, since the grouping key has only its text. The
    // lookup is by name alone, so one list of bytes must not use the same name with two different
    // GUIDs.
    std::map<std::u16string, EFI_GUID> guids;
    for (const Assign& a : bytes) {
      const std::u16string name(a.name);
      // Assigning through operator[] lets the last entry win when a list names the same byte
      // twice.
      byVariable[{name, ifr::Guid::From(a.guid).ToString()}][a.offset] = a.value;
      guids[name] = a.guid;
    }
    // The map is walked in key order, not in the order of the list. An empty list makes no store
    // call at all, which is what the cases without bytes of their own rely on.
    for (const auto& [key, values] : byVariable) {
      // The first variable that can't be written ends the function, so the ones after it keep
      // their old bytes. The message names the variable and adds the browser's own error text.
      ASSERT_EQ(StoreIntoCopy(guids[key.first], key.first, values), EFI_SUCCESS)
          << sim::Utf8Of(key.first) << ": " << browser().LastError();
    }
  }

  // The statement an item names, or a failure.
  ::testing::AssertionResult Find(sim::BrowserSession& session, const sim::FormView& view, const std::string& item,
                                  std::size_t* index) {
    // The statements are in the order in which the form displays or declares them, and the label
    // offsets and occurrence counts below depend on that order. The index refers to this view and
    // is meaningless for another one.
    const auto& statements = view.statements;
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
    // three notations are tried in turn, and whatever has neither prefix is taken as a prompt.
    if (item.rfind("q:", 0) == 0) {
      // Base 16 accepts the leading "0x", so "q:0x1A" gives question 26. Text that isn't a number
      // makes std::stoul throw, which fails the test.
      const auto id = static_cast<std::uint16_t>(std::stoul(item.substr(2), nullptr, 16));
      for (std::size_t i = 0; i < statements.size(); ++i) {
        const ifr::Statement& s = *statements[i].statement;
        // The null test must come first, since statements such as labels have no question. The
        // comma expression stores the index and then yields the success result, so the index is
        // written only when something was found.
        if (s.question && s.question->questionId == id) return *index = i, ::testing::AssertionSuccess();
      }
      return ::testing::AssertionFailure() << "no question " << item;
    }
    if (item.rfind("label:", 0) == 0) {
      // For "label:0x0003+2" the plus sign is at position 12, so the six characters from position
      // 6 are the number and 2 is the distance. Without a plus sign, the position is npos and the
      // length stays huge after subtracting 6, which makes substr take the rest of the text.
      const std::size_t plus = item.find('+');
      const auto number = static_cast<std::uint16_t>(std::stoul(item.substr(6, plus - 6), nullptr, 16));
      // The distance is read as decimal, unlike the label number. 0 means the label itself; 1 and
      // 2 mean the statements that follow it in the form.
      const std::size_t after = plus == std::string::npos ? 0 : std::stoul(item.substr(plus + 1));
      for (std::size_t i = 0; i < statements.size(); ++i) {
        const ifr::Statement& s = *statements[i].statement;
        if (s.kind == ifr::StatementKind::Label && s.labelNumber == number) {
          // A distance past the end of the form counts as not found. Leaving the loop here leads
          // to the failure below, so the caller never receives an index outside the statements.
          if (i + after >= statements.size()) break;
          return *index = i + after, ::testing::AssertionSuccess();
        }
      }
      return ::testing::AssertionFailure() << "no " << item;
    }
    std::string text = item;
    // A prompt without a suffix means its first occurrence.
    std::size_t nth = 1;
    // Searches from the right, so only the last '#' starts the occurrence number: "Graphics#2"
    // becomes the text "Graphics" and the number 2. A prompt that itself contains '#' would need
    // an explicit number after it, because its own sign would otherwise be taken as the separator.
    if (const std::size_t hash = item.rfind('#'); hash != std::string::npos) {
      text = item.substr(0, hash);
      nth = std::stoul(item.substr(hash + 1));
    }
    for (std::size_t i = 0; i < statements.size(); ++i) {
      // Prompts are stored as string identifiers and must be resolved through the form set's
      // strings. A statement without a resolvable prompt gives an empty optional and is passed
      // over.
      const auto prompt = session.String(formSet_, statements[i].statement->prompt);
      // The order of the conditions matters: the counter goes down only for a matching text. For
      // "Graphics#2" the first match lowers it from 2 to 1 and the search goes on; the second
      // lowers it to 0 and is returned. Hidden statements count too, since visibility plays no
      // part in the search.
      if (prompt && sim::Utf8Of(*prompt) == text && --nth == 0) return *index = i, ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no item \"" << item << "\"";
  }

  // Position of the "Advanced" form set within the session, used for views, strings and changes
  // alike.
  std::size_t formSet_ = 0;
};

// Joins the session helpers with a Case parameter, so every row of Cases() runs as a test of its
// own with a freshly constructed fixture.
class AdvancedVisibility : public AdvancedSession, public ::testing::WithParamInterface<Case> {};

// Opens a session, lays the case's bytes over the baseline and then compares the visibility of
// each listed item.
TEST_P(AdvancedVisibility, ItemsShowAsTheRulesSay) {
  const Case& c = GetParam();
  sim::BrowserSession& session = OpenAdvanced();
  ASSERT_NO_FATAL_FAILURE(Apply(Baseline()));
  // Has to follow the baseline, because both write to the same copies and the later value stays.
  // In the opposite order, a case's SettingsEditable 0 would be overwritten with 1.
  ASSERT_NO_FATAL_FAILURE(Apply(c.set));
  for (const Expect& e : c.expect) {
    // The view is taken after the bytes were applied, so its conditions have been evaluated
    // against them. It is taken anew for each expectation, as neighbouring entries may name
    // different forms.
    auto view = session.ViewForm(formSet_, e.form);
    ASSERT_TRUE(view.ok()) << "form 0x" << std::hex << e.form << ": " << view.error().message;
    // The form itself must be shown before an item's state says anything about that item's own
    // rule. This is a non-fatal check, so the item is still compared and both results are
    // reported.
    EXPECT_EQ(view->visibility, kShown) << "form 0x" << std::hex << e.form;
    std::size_t index = 0;
    // Fatal on purpose: after a failed search the index would still be 0, and the comparison below
    // would judge the form's first statement instead.
    ASSERT_TRUE(Find(session, *view, e.item, &index)) << "form 0x" << std::hex << e.form;
    // Compares the names of the states, not the enumeration values, so that a failure reads as
    // words. Being non-fatal, it lets one run report every wrong item of a case.
    EXPECT_EQ(sim::VisibilityName(view->statements[index].visibility), sim::VisibilityName(e.visibility))
        << "form 0x" << std::hex << e.form << ", " << e.item;
  }
}

// The last argument turns the case name into the test's suffix. GoogleTest requires these suffixes
// to be unique and made of letters, digits and underscores, so a new case needs a name of that
// form. The parameters are copied, but the name inside stays a pointer, hence the literals and the
// static strings in Cases().
INSTANTIATE_TEST_SUITE_P(EdgeCases, AdvancedVisibility, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Of the video memory variants, the one of option set 240 has no label for
// the value 0.
TEST_F(AdvancedSession, VideoMemorySet240HasNoLabelForZero) {
  sim::BrowserSession& session = OpenAdvanced();
  // Looks the question up in the parsed form set, not in a form view. Its options can be read
  // whether or not the variant is currently shown, so no baseline or option set has to be applied.
  const ifr::Statement* question = session.FormSet(formSet_).FindQuestion(0x2C);
  ASSERT_NE(question, nullptr);
  std::vector<std::string> labels;
  for (const ifr::Option& option : question->options) {
    EXPECT_NE(option.value, 0u);
    // A label whose string is missing becomes "?", which makes the list comparison below fail
    // visibly instead of dropping the entry.
    labels.push_back(sim::Utf8Of(session.String(formSet_, option.text).value_or(u"?")));
  }
  // Comparing the complete list also fixes the number and order of the options, so an added or
  // moved one fails here even if its value isn't 0.
  EXPECT_EQ(labels, (std::vector<std::string>{"64 MB", "128 MB", "256 MB", "512 MB"}));
}

// --- Saving and loading defaults ----------------------------------------------------

// The bytes of a varstore that a question of the form set binds.
std::set<std::size_t> CoveredBytes(const ifr::FormSet& formSet, std::uint16_t varStoreId) {
  // A set, because several questions may bind the same bytes, as the variants of one setting do.
  // Questions under any condition are included here, even those in a DISABLE_IF; the test for
  // loading defaults makes its own, narrower selection.
  std::set<std::size_t> covered;
  for (const ifr::Form& form : formSet.forms) {
    for (const ifr::Statement& s : form.statements) {
      // Statements without a question, questions on another varstore and those that occupy no
      // bytes contribute nothing. The null test comes before the varstore is read.
      if (!s.question || s.question->varStoreId != varStoreId || s.width == 0) continue;
      // A question with offset 4 and width 2 covers bytes 4 and 5.
      for (std::size_t i = 0; i < s.width; ++i) covered.insert(s.question->varOffset + i);
    }
  }
  return covered;
}

// Reads a field of up to four bytes with the lowest byte first, as UEFI stores integers. The bytes
// 0x2C 0x01 give 0x2C | 0x01 << 8 = 0x12C, that is 300. at() throws if the field reaches past the
// data, so a variable that is too short fails the test instead of yielding a stray value.
std::uint32_t FieldValue(const std::vector<std::uint8_t>& bytes, SetupLayout::Field field) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < field.Width; ++i) value |= std::uint32_t{bytes.at(field.Offset + i)} << (8 * i);
  return value;
}

// Tells whether a statement stands inside a DISABLE_IF, at whatever depth. It looks at the kind of
// the condition and not at its current result, so bytes set by a test don't change the answer.
bool Disabled(const ifr::FormSet& formSet, const ifr::Statement& s) {
  // A statement lists its enclosing conditions as indexes into the form set's table. One
  // DISABLE_IF among them is enough; statements that are merely suppressed or greyed out don't
  // count.
  for (std::size_t c : s.conditions)
    if (formSet.conditions[c].kind == ifr::ConditionKind::DisableIf) return true;
  return false;
}

// Every variable that a form of this part binds, by its layout.
struct Bound {
  // The size is the full length of the variable's data according to the layout. The save test
  // requires the stored data to have exactly that length.
  const CHAR16* name;
  EFI_GUID guid;
  std::uint16_t size;
};
// Forms a Bound from a layout type, both for the table below and for reading a single variable in
// a check.
#define BOUND(Var) \
  Bound { SetupLayout::Var::Name, SetupLayout::Var::VendorGuid, SetupLayout::Var::Size }

// Both storage tests walk this list, and a variable missing from it is not checked for unwanted
// changes. An entry the form set doesn't declare is reported by VarStoreIdOf(). The tests use the
// name alone as a map key, so names must be unique within the list.
const Bound kBoundVariables[] = {
    BOUND(KX_SetupLanguage),          BOUND(LegacyPortOptions),           BOUND(KX_SecurityOptions),
    BOUND(KX_BootOptions),            BOUND(KX_AudioAlert),               BOUND(KX_LegacyBootOrder),
    BOUND(KX_UefiBootOrder),          BOUND(KX_DeviceOptions),            BOUND(PlatformSupport),
    BOUND(SetupMiscMemFlags),         BOUND(SecurtiyMemFlags),            BOUND(SetupMemFlags),
    BOUND(UefiCAState),               BOUND(DeviceGuardState),            BOUND(UefiCaAllowDisable),
    BOUND(BiosPowerOn),               BOUND(PlatfromMiscBuiltInDeviceOptions), BOUND(KX_GraphicsConfiguration),
    BOUND(MiscMobileKBCBootOptionConfig), BOUND(BatteryErrorOption),      BOUND(ConfigChangePrompt),
    BOUND(UmaVideoMemory),            BOUND(HybridGraphicsSetup),         BOUND(SystemAudioDevice),
    BOUND(SystemAudioInfo),           BOUND(SmartSoundTech),              BOUND(SmartSoundSupport),
    BOUND(WirelessDevsSupport),       BOUND(WirelessDevs),                BOUND(WirelessDev_ID),
    BOUND(WirelessDevsFeature),       BOUND(MiscMobileKBCBuiltInConfig),  BOUND(KxVeilen),
    BOUND(CommonBuiltInDevsConfig),   BOUND(CommonBuiltInDevsSuppress),   BOUND(NfcConfigBuiltinOptions),
    BOUND(NfcOptionImplemented),      BOUND(DisableBatteryOnNextBoot),    BOUND(IntelTechnologiesOptions),
    BOUND(MiscMobileKBCDevConfig),    BOUND(MiscMobileKBCDevSwapConfig),  BOUND(MiscMobileKBCHiddenHotkeyConfig),
    BOUND(TurboBoostOnDCConfig),      BOUND(DptfOptions),                 BOUND(USBPorts),
    BOUND(UsbPortsImpl),              BOUND(SmartCard),                   BOUND(Thunderbolt),
    BOUND(DriveEnable),               BOUND(SlotTypeImplemented),         BOUND(KX_UsbTypeCController),
    BOUND(KX_UsbTypeCCount),
};

// Adds access to the two sides a save connects: the varstores as the form set declares them and
// the variables as the simulated machine holds them.
class AdvancedStorage : public AdvancedSession {
 protected:
  std::uint16_t VarStoreIdOf(const sim::BrowserSession& session, const Bound& v) {
    for (const ifr::VarStore& store : session.FormSet(formSet_).varStores) {
      // Both the GUID and the name must match. The left side is a string object, so the comparison
      // goes by characters and not by pointer.
      if (store.guid == ifr::Guid::From(v.guid) && sim::Utf16Of(store.name) == v.name)
        return store.varStoreId;
    }
    // ASSERT can't be used in a function that returns a value, so the failure is recorded and the
    // test runs on with 0. What it reports afterwards for this variable should be read together
    // with this message.
    ADD_FAILURE() << sim::Utf8Of(v.name) << " is not declared";
    return 0;
  }
  std::vector<std::uint8_t> Stored(const Bound& v) {
    // Reads the machine's variable storage, not the browser's copy, so the result shows what a
    // submit really wrote. A missing variable is recorded as a failure and returned as an empty
    // vector.
    auto found = machine().Variables().Find(v.name, v.guid);
    EXPECT_TRUE(found.has_value()) << sim::Utf8Of(v.name);
    return found ? found->data : std::vector<std::uint8_t>{};
  }
};

// A save changes exactly the bytes the user changed: every other byte of
// every variable these forms bind (not covered, bound by a hidden helper,
// or bound by a question left alone) keeps what the variable held.
TEST_F(AdvancedStorage, SaveKeepsEveryByteTheUserDidNotChange) {
  sim::BrowserSession& session = OpenAdvanced();
  ASSERT_NO_FATAL_FAILURE(Apply(Baseline()));
  // These bytes go beyond the baseline. They are submitted together with it, so they belong to the
  // starting state and are not counted among the user's changes.
  ASSERT_NO_FATAL_FAILURE(Apply({SET(PlatformSupport, SerialPortAPresent, 1), SET(USBPorts, LegacyPortCharging, 1),
                                 SET(UsbPortsImpl, LegacyChargingAvailable, 1)}));
  // The bytes the user starts from: the baseline, stored.
  ASSERT_TRUE(session.Submit().ok()) << browser().LastError();
  // Taken after the first submit and before any change, which makes it the reference for the
  // comparison. Taken earlier, it would lack the baseline bytes, and these would later look like
  // unwanted changes.
  std::map<std::u16string, std::vector<std::uint8_t>> before;
  for (const Bound& v : kBoundVariables) before[v.name] = Stored(v);

  // Changes on several forms, through questions the user can reach (none
  // with the callback flag: their handlers are not the subject here).
  const std::pair<std::uint16_t, std::uint64_t> changes[] = {
      {0x127, 1}, {0x12E, 17}, {0x13, 0}, {0x1B, 0}, {0x2019, 2}, {0x23, 1}, {0x25, 3}, {0x4D, 0}, {0x55, 60},
  };
  // The offsets that may differ afterwards, by variable name.
  std::map<std::u16string, std::set<std::size_t>> changed;
  for (const auto& [id, value] : changes) {
    // The question's definition is needed for its varstore, offset and width, since the table of
    // changes gives only an identifier and a value.
    const ifr::Statement* q = session.FormSet(formSet_).FindQuestion(id);
    ASSERT_NE(q, nullptr) << std::hex << id;
    // Goes through the browser's change call as a user's input does, instead of writing bytes with
    // Apply(). A refused change must stop the test, because its bytes would otherwise be excused
    // from the comparison although nothing was entered.
    ASSERT_EQ(session.Change(formSet_, id, sim::QuestionValue{value}), EFI_SUCCESS)
        << "question 0x" << std::hex << id << ": " << browser().LastError();
    const ifr::VarStore* store = session.FormSet(formSet_).FindVarStore(q->question->varStoreId);
    // The full width of the question is excused, even where a byte keeps its value. A small number
    // in a wider question, for instance, leaves the upper bytes at 0.
    for (std::size_t i = 0; i < q->width; ++i) changed[sim::Utf16Of(store->name)].insert(q->question->varOffset + i);
  }
  // The second submit is the one under test; the first only established the starting state.
  const sim::SubmitReport report = session.Submit();
  ASSERT_TRUE(report.ok()) << browser().LastError();

  for (const Bound& v : kBoundVariables) {
    const std::u16string name = v.name;
    const std::vector<std::uint8_t> after = Stored(v);
    // The length is checked before the bytes, so a variable that was cut short or extended is
    // reported as such. The byte loop then runs over exactly the size the layout gives.
    ASSERT_EQ(after.size(), v.size) << sim::Utf8Of(name);
    // Used only for the wording of a failure. It tells whether a damaged byte belongs to a
    // question or lies between them, while the comparison treats both alike.
    const std::set<std::size_t> covered = CoveredBytes(session.FormSet(formSet_), VarStoreIdOf(session, v));
    for (std::size_t i = 0; i < after.size(); ++i) {
      // For a variable without changes, operator[] creates an empty set, so all its bytes are
      // compared.
      if (changed[name].count(i) != 0) continue;
      EXPECT_EQ(after[i], before[name][i]) << sim::Utf8Of(name) << " byte " << i
                                           << (covered.count(i) != 0 ? " (bound)" : " (not covered)");
    }
  }
  // The changes themselves arrived.
  EXPECT_EQ(FieldValue(Stored(BOUND(BiosPowerOn)), SetupLayout::BiosPowerOn::Hour), 17u);
  // The loop above skips changed bytes, so a save that wrote nothing would pass it; these checks
  // close that gap. The 60 is the value entered for question 0x55, just as the hour 17 comes from
  // question 0x12E and the 3 below from question 0x25.
  EXPECT_EQ(FieldValue(Stored(BOUND(USBPorts)), SetupLayout::USBPorts::ChargingThreshold), 60u);
  EXPECT_EQ(FieldValue(Stored(BOUND(KX_DeviceOptions)), SetupLayout::KX_DeviceOptions::WakeOnLan), 3u);
  EXPECT_EQ(FieldValue(Stored(BOUND(KX_LegacyBootOrder)), SetupLayout::KX_LegacyBootOrder::Enabled), 0u);
}

// The standard defaults of these forms, field by field.
struct FieldDefault {
  // Unlike Assign, this keeps the whole field with its width, because the value is read back with
  // FieldValue() and may span several bytes.
  const CHAR16* variable;
  EFI_GUID guid;
  SetupLayout::Field field;
  std::uint32_t value;
};
// The value is given as a number, not as bytes, so the table doesn't depend on how wide a field
// is.
#define DEFAULT_OF(Var, Field, Value) \
  FieldDefault { SetupLayout::Var::Name, SetupLayout::Var::VendorGuid, SetupLayout::Var::Field, Value }

// Several entries differ from what Baseline() sets, such as USBPorts Enabled (1 before, 0
// expected) and Thunderbolt SecurityLevel (1 before, 0 expected). They show that loading really
// writes, which entries that already held their default can't show.
const FieldDefault kStandardDefaults[] = {
    DEFAULT_OF(KX_BootOptions, NetworkBoot, 1),
    DEFAULT_OF(KX_BootOptions, FastBoot, 0),
    DEFAULT_OF(KX_BootOptions, CdRomBoot, 1),
    DEFAULT_OF(KX_BootOptions, UsbStorageBoot, 1),
    DEFAULT_OF(BiosPowerOn, Sunday, 0),
    DEFAULT_OF(BiosPowerOn, Monday, 0),
    DEFAULT_OF(BiosPowerOn, Tuesday, 0),
    DEFAULT_OF(BiosPowerOn, Wednesday, 0),
    DEFAULT_OF(BiosPowerOn, Thursday, 0),
    DEFAULT_OF(BiosPowerOn, Friday, 0),
    DEFAULT_OF(BiosPowerOn, Saturday, 0),
    DEFAULT_OF(BiosPowerOn, Hour, 0),
    DEFAULT_OF(BiosPowerOn, Minute, 0),
    DEFAULT_OF(KX_AudioAlert, AudioAlerts, 0),
    DEFAULT_OF(KX_UefiBootOrder, Enabled, 1),
    DEFAULT_OF(KX_LegacyBootOrder, Enabled, 1),
    DEFAULT_OF(KX_DeviceOptions, EmbeddedLanController, 1),
    DEFAULT_OF(KX_DeviceOptions, NumLock, 1),
    DEFAULT_OF(KX_DeviceOptions, OptionRomLaunchPolicy, 0),
    DEFAULT_OF(UefiCAState, MsUefiCaKey, 0),
    DEFAULT_OF(SecurtiyMemFlags, ClearSecureBootKeys, 0),
    DEFAULT_OF(SecurtiyMemFlags, ImportCustomSecureBootKeys, 0),
    DEFAULT_OF(SecurtiyMemFlags, ResetSecureBootKeys, 0),
    DEFAULT_OF(SetupMemFlags, StorageRaid, 0),
    DEFAULT_OF(IntelTechnologiesOptions, Vtx, 0),
    DEFAULT_OF(IntelTechnologiesOptions, Vtd, 0),
    DEFAULT_OF(IntelTechnologiesOptions, Hyperthreading, 0),
    DEFAULT_OF(IntelTechnologiesOptions, TurboBoost, 0),
    DEFAULT_OF(IntelTechnologiesOptions, MultiProcessor, 0),
    DEFAULT_OF(KX_UsbTypeCController, FirmwareUpdate, 0),
    DEFAULT_OF(MiscMobileKBCBootOptionConfig, PowerOnAcDetected, 0),
    DEFAULT_OF(MiscMobileKBCBootOptionConfig, PowerOnLidOpened, 0),
    DEFAULT_OF(BatteryErrorOption, PromptOnBatteryErrors, 0),
    DEFAULT_OF(ConfigChangePrompt, PromptOnFixedStorageChange, 0),
    DEFAULT_OF(MiscMobileKBCDevConfig, FastCharge, 0),
    DEFAULT_OF(MiscMobileKBCHiddenHotkeyConfig, SpecialKeysFn, 0),
    DEFAULT_OF(MiscMobileKBCDevSwapConfig, SwapFnCtrl, 0),
    DEFAULT_OF(TurboBoostOnDCConfig, TurboBoostOnDc, 0),
    DEFAULT_OF(DptfOptions, Dptf, 0),
    DEFAULT_OF(PlatfromMiscBuiltInDeviceOptions, AmbientLightSensor, 0),
    DEFAULT_OF(SystemAudioDevice, AudioDevice, 0),
    DEFAULT_OF(SystemAudioDevice, Microphone, 0),
    DEFAULT_OF(SystemAudioDevice, Speakers, 0),
    DEFAULT_OF(SystemAudioDevice, Headphone, 0),
    DEFAULT_OF(SmartSoundTech, SmartSound, 0),
    DEFAULT_OF(WirelessDevs, Bluetooth, 0),
    DEFAULT_OF(WirelessDevs, Wlan, 0),
    DEFAULT_OF(WirelessDevs, WiGig, 0),
    DEFAULT_OF(WirelessDevs, Wwan, 0),
    DEFAULT_OF(WirelessDevs, Gps, 0),
    DEFAULT_OF(WirelessDevs, LanWlanAutoSwitching, 0),
    DEFAULT_OF(WirelessDevs, LockWirelessButton, 0),
    DEFAULT_OF(WirelessDevs, WwanQuickConnect, 0),
    DEFAULT_OF(WirelessDevs, WakeOnWlan, 0),
    DEFAULT_OF(WirelessDevsFeature, WakeOnWiGig, 0),
    DEFAULT_OF(MiscMobileKBCBuiltInConfig, FanAlwaysOnAc, 0),
    DEFAULT_OF(MiscMobileKBCBuiltInConfig, BacklitKeyboardTimeout, 1),
    DEFAULT_OF(MiscMobileKBCBuiltInConfig, BoostConverter, 0),
    DEFAULT_OF(MiscMobileKBCBuiltInConfig, WakeOnLanBatteryMode, 0),
    DEFAULT_OF(KxVeilen, ForceEnable, 0),
    DEFAULT_OF(CommonBuiltInDevsConfig, Camera, 0),
    DEFAULT_OF(CommonBuiltInDevsConfig, RearCamera, 0),
    DEFAULT_OF(CommonBuiltInDevsConfig, FingerprintDevice, 0),
    DEFAULT_OF(CommonBuiltInDevsConfig, TouchDevice, 0),
    DEFAULT_OF(NfcConfigBuiltinOptions, Nfc, 0),
    DEFAULT_OF(DisableBatteryOnNextBoot, DisableBattery, 0),
    DEFAULT_OF(LegacyPortOptions, SerialPortA, 1),
    DEFAULT_OF(LegacyPortOptions, SerialPortB, 1),
    DEFAULT_OF(LegacyPortOptions, SerialPortC, 1),
    DEFAULT_OF(LegacyPortOptions, SerialPortD, 1),
    DEFAULT_OF(LegacyPortOptions, ParallelPortA, 1),
    DEFAULT_OF(LegacyPortOptions, ParallelPortB, 1),
    DEFAULT_OF(USBPorts, Enabled, 0),
    DEFAULT_OF(USBPorts, LegacyPortCharging, 0),
    DEFAULT_OF(USBPorts, ChargingThreshold, 10),
    DEFAULT_OF(SmartCard, Enabled, 0),
    DEFAULT_OF(SmartCard, PowerSavings, 0),
    DEFAULT_OF(DriveEnable, M2Ssd1, 0),
    DEFAULT_OF(DriveEnable, M2Ssd6, 0),
    DEFAULT_OF(DriveEnable, Sata1, 0),
    DEFAULT_OF(DriveEnable, Sata6, 0),
    DEFAULT_OF(Thunderbolt, SecurityLevel, 0),
    DEFAULT_OF(Thunderbolt, UsbDisabledLevel, 0),
    DEFAULT_OF(Thunderbolt, NativePcieHotPlug, 0),
    DEFAULT_OF(Thunderbolt, RequireBiosPassword, 0),
    // Without a default in the form data a one-of takes its first option,
    // as a UEFI browser gives it.
    DEFAULT_OF(KX_BootOptions, StartupDelay, 0),
    DEFAULT_OF(KX_SetupLanguage, Language, 0),
    DEFAULT_OF(KX_SetupLanguage, KeyboardLayout, 0),
    DEFAULT_OF(SecurtiyMemFlags, LegacySecureBootConfig, 0),
    DEFAULT_OF(DeviceGuardState, Action, 0),
    DEFAULT_OF(KX_DeviceOptions, WakeOnLan, 0),
};

// Loading defaults: every field with a standard default takes it; the
// bytes no question covers and the bytes only hidden helpers bind (they
// stand in a DISABLE_IF) keep what the copy held.
TEST_F(AdvancedStorage, LoadingDefaultsSetsTheStandardDefaultsAndLeavesStatusAndUncoveredBytes) {
  sim::BrowserSession& session = OpenAdvanced();
  ASSERT_NO_FATAL_FAILURE(Apply(Baseline()));
  // Holds the copies as they are after the baseline. The stored variables would be the wrong
  // reference, since nothing is submitted in this test and the baseline exists only in the
  // session.
  std::map<std::u16string, std::vector<std::uint8_t>> before;
  for (const Bound& v : kBoundVariables) {
    const sim::VarStoreCopy* copy = session.FindCopy(v.guid, sim::Utf8Of(v.name));
    ASSERT_NE(copy, nullptr);
    // Copies the bytes themselves. Keeping the pointer would compare the session's data with
    // itself after the defaults are loaded.
    before[v.name] = copy->bytes;
  }
  // Works on the session's copies, so the checks below read those and not the machine's variables.
  ASSERT_EQ(session.LoadDefaults(), EFI_SUCCESS) << browser().LastError();

  for (const FieldDefault& d : kStandardDefaults) {
    const std::u16string name = d.variable;
    // The copy is looked up again after loading, so the check doesn't depend on a pointer obtained
    // before it.
    const sim::VarStoreCopy* copy = session.FindCopy(d.guid, sim::Utf8Of(name));
    ASSERT_NE(copy, nullptr) << sim::Utf8Of(name);
    // Reads the field in its full width. The check is non-fatal, so one run lists every default
    // that is wrong, with the byte offset to find it by.
    EXPECT_EQ(FieldValue(copy->bytes, d.field), d.value) << sim::Utf8Of(name) << " byte " << d.field.Offset;
  }
  const ifr::FormSet& formSet = session.FormSet(formSet_);
  // Second half of the rule: what loading must leave alone. It runs over the complete variables,
  // so bytes that belong to no question are examined too.
  for (const Bound& v : kBoundVariables) {
    const std::u16string name = v.name;
    const std::uint16_t id = VarStoreIdOf(session, v);
    // Bytes a question outside the helper block binds.
    std::set<std::size_t> settable;
    // The same walk as in CoveredBytes(), but without the questions in a DISABLE_IF. A byte bound
    // both by a hidden helper and by an ordinary question still ends up in the set, because the
    // ordinary one may set it.
    for (const ifr::Form& form : formSet.forms) {
      for (const ifr::Statement& s : form.statements) {
        // The test for a question comes first because the two after it read through that pointer
        // or concern its storage. Disabled() goes last, as it has to search the conditions.
        if (!s.question || s.question->varStoreId != id || s.width == 0 || Disabled(formSet, s)) continue;
        for (std::size_t i = 0; i < s.width; ++i) settable.insert(s.question->varOffset + i);
      }
    }
    const sim::VarStoreCopy* copy = session.FindCopy(v.guid, sim::Utf8Of(name));
    ASSERT_NE(copy, nullptr);
    // Goes by the length of the copy after loading, with the bytes saved earlier as the reference
    // at the same index.
    for (std::size_t i = 0; i < copy->bytes.size(); ++i) {
      // Settable bytes may legitimately change, and their expected values are given by
      // kStandardDefaults. The remaining ones are status bytes and gaps, which must be identical
      // to the state before.
      if (settable.count(i) != 0) continue;
      EXPECT_EQ(copy->bytes[i], before[name][i]) << sim::Utf8Of(name) << " byte " << i;
    }
  }
}

}  // namespace
}  // namespace e2e
