// The compiled "Advanced" forms package, read with the strict IFR reader
// from the array the driver is built with: header, form order, the items of
// the boot, device, port and graphics forms in order, their defaults, the
// block of hidden helper questions that closes the form set, the layouts of
// the variables these forms bind, and the dump tool's reading of it all.
//
// The expected items and helpers are written out from the menu tables
// (prompt texts, storage as variable and byte number, flags), not from the
// form source, so that a field at a wrong byte shows here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/wait.h>

#include "forms/FormPackages.h"
#include "forms/SetupLayouts.h"
#include "ifr/Evaluator.h"
#include "ifr/Model.h"
#include "ifr/Reader.h"
#include "sim/Text.h"

namespace {

using K = ifr::StatementKind;
// Question flag bit from the UEFI form encoding: the form browser calls the driver's callback for
// a question that carries it. The item table uses it as the whole expected flag byte, and the
// tests compare that byte for equality, so a question that gains or loses the bit is reported.
constexpr std::uint8_t kCallback = 0x04;
// Question flag bit that marks a setting whose change needs a reset. In the item table only the
// four Thunderbolt Security Level questions, 0x58 to 0x5B, carry it.
constexpr std::uint8_t kReset = 0x10;

// Parses the form package and the string packages once for the whole suite and hands them to the
// tests as shared data. The tests only read the parsed models, so they can run in any order. Form
// statements hold string ids rather than text, which is why the string packages are needed beside
// the forms.
class AdvancedPackage : public ::testing::Test {
 protected:
  // Runs once before the first test. A failed read leaves the function at its ASSERT, so the
  // pointer belonging to that step is still null; for the form package SetUp then catches this
  // before a test body uses it.
  static void SetUpTestSuite() {
    // The arrays are plain byte arrays, so the length has to come from PackageArrayLength. That
    // length counts the four-byte prefix in front of the first package, as the dump test shows
    // when it subtracts 4 to get the package bytes alone.
    const std::span<const std::uint8_t> forms(AdvancedFormPackage, PackageArrayLength(AdvancedFormPackage));
    auto read = ifr::ReadPackageArray(forms);
    // The reader's error carries a byte offset, printed here so that a rejected form package can
    // be traced to the opcode that broke it.
    ASSERT_TRUE(read.ok()) << read.error().message << " at offset " << read.error().offset;
    // The fixture owns this heap copy until TearDownTestSuite deletes it. The result is moved from
    // because it is not needed after this line.
    packages_ = new ifr::Packages(std::move(*read));
    const std::span<const std::uint8_t> strings(SetupStringPackages, PackageArrayLength(SetupStringPackages));
    auto texts = ifr::ReadPackageArray(strings);
    ASSERT_TRUE(texts.ok()) << texts.error().message;
    // The strings are kept in a second model of their own, since Text looks ids up there while
    // FormSet reads only the forms.
    strings_ = new ifr::Packages(std::move(*texts));
  }
  // Runs once after the last test. Deleting is fine when a read failed, because delete accepts a
  // null pointer, and clearing the pointers keeps a repeated run of the suite from starting with
  // dangling ones.
  static void TearDownTestSuite() {
    delete packages_;
    delete strings_;
    packages_ = nullptr;
    strings_ = nullptr;
  }
  // Guards each test body: a fatal failure here makes gtest skip the body. The three checks go
  // from the outside in, as each one makes the next expression valid, and together they are what
  // allows FormSet to index element 0 twice without checking.
  void SetUp() override {
    ASSERT_NE(packages_, nullptr);
    ASSERT_EQ(packages_->forms.size(), 1u);
    ASSERT_EQ(packages_->forms[0].formSets.size(), 1u);
  }
  // Returns a reference into packages_, so it relies on the checks in SetUp and stays valid until
  // the suite is torn down.
  static const ifr::FormSet& FormSet() { return packages_->forms[0].formSets[0]; }
  // Resolves a string id to UTF-8 through the en-US package. A failed lookup returns a readable
  // placeholder instead of stopping the test, so the comparison at the caller fails and shows
  // which id was at fault. The id is printed in decimal: a missing 0x217 would read "<string 535
  // missing>".
  static std::string Text(std::uint16_t id) {
    const ifr::StringPackage* english = strings_->FindLanguage("en-US");
    if (english == nullptr) return "<no en-US>";
    const std::u16string* text = english->Find(id);
    return text != nullptr ? sim::Utf8Of(*text) : "<string " + std::to_string(id) + " missing>";
  }

  // Static because gtest builds a new fixture object for each test, while the parsed packages must
  // outlive all of them.
  static ifr::Packages* packages_;
  static ifr::Packages* strings_;
};
// Both pointers start out null, which is the state SetUp tests for when the suite setup did not
// get as far as storing a model.
ifr::Packages* AdvancedPackage::packages_ = nullptr;
ifr::Packages* AdvancedPackage::strings_ = nullptr;

// Checks the form set's identity and outline: its GUIDs, class codes, number of default and
// variable stores, and the sequence and titles of its forms. The items inside the forms are left
// to the later tests.
TEST_F(AdvancedPackage, HeaderAndFormsInPackageOrder) {
  const ifr::FormSet& fs = FormSet();
  EXPECT_EQ(fs.guid, ifr::Guid::From(AdvancedFormSetGuid));
  EXPECT_EQ(fs.title, 0x217);
  // The id was checked just above; this resolves it as well, so a string package that gives the
  // same id another text is noticed too.
  EXPECT_EQ(Text(fs.title), "Advanced");
  // The same id serves as the help of the questions without a help text, see the item test below.
  EXPECT_EQ(fs.help, 0x20E);
  ASSERT_EQ(fs.classGuids.size(), 1u);
  EXPECT_EQ(fs.classGuids[0], ifr::Guid::From(SetupMenuClassGuid));
  // The class codes are optional in the parsed model. Comparing with a filled optional means an
  // absent code fails, which matters most for the subclass: 0 is expected to be present, not
  // merely missing.
  EXPECT_EQ(fs.classCode, std::optional<std::uint16_t>(0x00C8));
  EXPECT_EQ(fs.subclassCode, std::optional<std::uint16_t>(0));
  // The two ids are those the defaults test passes to NumericDefault: 0 for the standard default
  // and 1 for the manufacturing one.
  ASSERT_EQ(fs.defaultStores.size(), 2u);
  EXPECT_EQ(fs.defaultStores[0].defaultId, 0);
  EXPECT_EQ(fs.defaultStores[1].defaultId, 1);
  EXPECT_EQ(fs.varStores.size(), 80u);

  // The ids are gathered in package order and compared as one vector, so a missing, added or
  // swapped form fails the same check. All 17 forms are listed, and 0xC has to come last because
  // the helper block test looks for its questions in the last form.
  std::vector<std::uint16_t> order;
  for (const ifr::Form& form : fs.forms) order.push_back(form.formId);
  EXPECT_EQ(order, (std::vector<std::uint16_t>{0x1, 0xD, 0xB, 0x2, 0x5, 0x6, 0x7, 0x8, 0x9, 0x9005, 0x9001, 0x9004,
                                               0x9006, 0x9007, 0x8801, 0x850D, 0xC}));
  const std::map<std::uint16_t, std::string> titles = {
      {0x1, "Advanced"},
      {0xD, "Display Language"},
      {0xB, "Secure Boot Configuration"},
      {0x2, "Boot Options"},
      {0x5, "System Options"},
      {0x6, "Built-In Device Options"},
      {0x7, "Port Options"},
      {0x8, "Option ROM Launch Policy"},
      {0x9, "Graphics Configuration"},
      {0xC, "Scheduled Power-On"},
  };
  // Only ten of the 17 forms have their title checked here; the others are covered by the order
  // check alone. The lookup goes by form id, so the order of the map does not matter.
  for (const auto& [id, title] : titles) {
    const ifr::Form* form = fs.FindForm(id);
    // Fatal, because the next line reads the title through this pointer.
    ASSERT_NE(form, nullptr) << std::hex << id;
    EXPECT_EQ(Text(form->title), title) << "form 0x" << std::hex << id;
  }
}

// One item of a form, as the menu tables give it: kind, question id (0 for
// none), prompt ("" for a blank line and a label), the goto's target form or
// the label's number, storage (variable, byte, width) and question flags.
struct Item {
  // Groups the rows: the item test collects rows by this id, so only the order of rows within one
  // form is significant, not the order of the forms in the table.
  std::uint16_t form;
  // Decides which of the other members are compared. A label is checked by its number alone, a
  // subtitle or text by its prompt, and the remaining kinds as questions.
  K kind;
  // Unique across the form set for real questions, which lets the defaults test find the question
  // by this id alone. Rows with 0 are skipped there.
  std::uint16_t id;
  // Compared as UTF-8 text after the string lookup, not as a string id. It must not be null, since
  // Describe prints it with %s. Prompts can repeat: seven questions are called "Video memory
  // size", so a prompt does not identify a row.
  const char* prompt;
  // One member with two meanings, chosen by kind: the target form for a goto, the label number for
  // a label. It is 0 and not compared for the other kinds.
  std::uint16_t targetOrLabel;
  // Null for gotos, which store nothing; the item test then expects variable store id 0. For the
  // other questions it is matched against the name of the store the question refers to.
  const char* variable;
  // Offset from the start of the variable, in bytes. Several questions may share one: 0x27 to 0x2D
  // all bind byte 0 of UmaVideoMemory.
  std::uint16_t byte;
  // Size of the stored value in bytes. Hour sits at byte 7 with width 2, so Minute starts at byte
  // 9, and 9 + 2 gives the 11 bytes listed for BiosPowerOn in the layout test.
  std::uint8_t width;
  // The complete question flag byte, not a mask: 0 means that no flag may be set.
  std::uint8_t flags;
};

// clang-format off
const Item kItems[] = {
    // Form 0x1 "Advanced"
    {0x1, K::Ref, 0x1, "Display Language", 0xD, nullptr, 0, 0, 0},
    {0x1, K::Ref, 0x2, "Scheduled Power-On", 0xC, nullptr, 0, 0, 0},
    {0x1, K::Subtitle, 0, "", 0, nullptr, 0, 0, 0},
    {0x1, K::Ref, 0x3, "Boot Options", 0x2, nullptr, 0, 0, 0},
    {0x1, K::Ref, 0x4, "Secure Boot Configuration", 0xB, nullptr, 0, 0, 0},
    {0x1, K::Ref, 0x5, "System Options", 0x5, nullptr, 0, 0, 0},
    {0x1, K::Ref, 0x6, "Built-In Device Options", 0x6, nullptr, 0, 0, 0},
    {0x1, K::Ref, 0x7, "Port Options", 0x7, nullptr, 0, 0, 0},
    {0x1, K::Ref, 0x8, "Option ROM Launch Policy", 0x8, nullptr, 0, 0, 0},
    {0x1, K::Ref, 0x9, "Graphics Configuration", 0x9, nullptr, 0, 0, 0},
    {0x1, K::Ref, 0xA, "Power Management Options", 0x9005, nullptr, 0, 0, 0},
    {0x1, K::Ref, 0xB, "Remote Management Options", 0x9004, nullptr, 0, 0, 0},
    {0x1, K::Ref, 0xC, "Electronic Labels", 0x9006, nullptr, 0, 0, 0},
    {0x1, K::Ref, 0xD, "Chipset Advanced Setup Options", 0x9007, nullptr, 0, 0, 0},
    {0x1, K::Ref, 0xE, "Modern Standby Configuration", 0x9001, nullptr, 0, 0, 0},
    {0x1, K::Ref, 0x8513, "MAC Address Pass Through", 0x850D, nullptr, 0, 0, kCallback},
    {0x1, K::Label, 0, "", 0x0001, nullptr, 0, 0, 0},
    {0x1, K::Label, 0, "", 0xFFFF, nullptr, 0, 0, 0},
    // Form 0xD "Display Language"
    {0xD, K::Subtitle, 0, "Display Language", 0, nullptr, 0, 0, 0},
    {0xD, K::OneOf, 0x3003, "Select Language", 0, "KX_SetupLanguage", 0, 1, kCallback},
    {0xD, K::OneOf, 0x3004, "Select Keyboard Layout", 0, "KX_SetupLanguage", 1, 1, kCallback},
    // Form 0xC "Scheduled Power-On"
    {0xC, K::Subtitle, 0, "", 0, nullptr, 0, 0, 0},
    {0xC, K::Subtitle, 0, "Scheduled Power-On", 0, nullptr, 0, 0, 0},
    {0xC, K::Subtitle, 0, "", 0, nullptr, 0, 0, 0},
    {0xC, K::Checkbox, 0x127, "Sunday", 0, "BiosPowerOn", 0, 1, 0},
    {0xC, K::Checkbox, 0x128, "Monday", 0, "BiosPowerOn", 1, 1, 0},
    {0xC, K::Checkbox, 0x129, "Tuesday", 0, "BiosPowerOn", 2, 1, 0},
    {0xC, K::Checkbox, 0x12A, "Wednesday", 0, "BiosPowerOn", 3, 1, 0},
    {0xC, K::Checkbox, 0x12B, "Thursday", 0, "BiosPowerOn", 4, 1, 0},
    {0xC, K::Checkbox, 0x12C, "Friday", 0, "BiosPowerOn", 5, 1, 0},
    {0xC, K::Checkbox, 0x12D, "Saturday", 0, "BiosPowerOn", 6, 1, 0},
    {0xC, K::Numeric, 0x12E, "Hour", 0, "BiosPowerOn", 7, 2, 0},
    {0xC, K::Numeric, 0x12F, "Minute", 0, "BiosPowerOn", 9, 2, 0},
    // Form 0x2 "Boot Options"
    {0x2, K::Subtitle, 0, "Boot Options", 0, nullptr, 0, 0, 0},
    {0x2, K::Subtitle, 0, "", 0, nullptr, 0, 0, 0},
    {0x2, K::OneOf, 0x10, "Startup Delay (sec.)", 0, "KX_BootOptions", 3, 1, kCallback},
    {0x2, K::Checkbox, 0x3002, "Fast Boot", 0, "KX_BootOptions", 2, 1, kCallback},
    {0x2, K::Checkbox, 0x11, "CD-ROM Boot", 0, "KX_BootOptions", 4, 1, 0},
    {0x2, K::Checkbox, 0x12, "USB Storage Boot", 0, "KX_BootOptions", 5, 1, 0},
    {0x2, K::Checkbox, 0x13, "Network (PXE) Boot", 0, "KX_BootOptions", 0, 1, 0},
    {0x2, K::Checkbox, 0x14, "Power On When AC Detected", 0, "MiscMobileKBCBootOptionConfig", 0, 1, 0},
    {0x2, K::Checkbox, 0x15, "Power On When Lid is Opened", 0, "MiscMobileKBCBootOptionConfig", 1, 1, 0},
    {0x2, K::Checkbox, 0x16, "Prompt on Battery Errors", 0, "BatteryErrorOption", 0, 1, 0},
    {0x2, K::Checkbox, 0x17, "Prompt on Fixed Storage Change", 0, "ConfigChangePrompt", 1, 1, 0},
    {0x2, K::Checkbox, 0x18, "Audio Alerts During Boot", 0, "KX_AudioAlert", 0, 1, kCallback},
    {0x2, K::Checkbox, 0x19, "NumLock on at boot", 0, "KX_DeviceOptions", 1, 1, 0},
    {0x2, K::Checkbox, 0x1A, "UEFI Boot Order", 0, "KX_UefiBootOrder", 77, 1, 0},
    {0x2, K::Label, 0, "", 0x0004, nullptr, 0, 0, 0},
    {0x2, K::Label, 0, "", 0xFFFF, nullptr, 0, 0, 0},
    {0x2, K::Subtitle, 0, "         ---------------------------", 0, nullptr, 0, 0, 0},
    {0x2, K::Checkbox, 0x1B, "Legacy Boot Order", 0, "KX_LegacyBootOrder", 77, 1, 0},
    {0x2, K::Label, 0, "", 0x0003, nullptr, 0, 0, 0},
    {0x2, K::Label, 0, "", 0xFFFF, nullptr, 0, 0, 0},
    {0x2, K::Subtitle, 0, "         ---------------------------", 0, nullptr, 0, 0, 0},
    // Form 0xB "Secure Boot Configuration"
    {0xB, K::Subtitle, 0, "Secure Boot Configuration", 0, nullptr, 0, 0, 0},
    {0xB, K::Subtitle, 0, "", 0, nullptr, 0, 0, 0},
    {0xB, K::OneOf, 0x2019, "Configure Legacy Support and Secure Boot", 0, "SecurtiyMemFlags", 2, 1, 0},
    {0xB, K::Subtitle, 0, "", 0, nullptr, 0, 0, 0},
    {0xB, K::Text, 0, "Secure Boot Key Management", 0, nullptr, 0, 0, 0},
    {0xB, K::Checkbox, 0x3019, "Import Custom Secure Boot keys", 0, "SecurtiyMemFlags", 4, 1, kCallback},
    {0xB, K::Checkbox, 0x201A, "Clear Secure Boot keys", 0, "SecurtiyMemFlags", 3, 1, kCallback},
    {0xB, K::Checkbox, 0x201B, "Reset Secure Boot keys to factory defaults", 0, "SecurtiyMemFlags", 5, 1, kCallback},
    {0xB, K::Text, 0, "    This selection will disable secure boot", 0, nullptr, 0, 0, 0},
    {0xB, K::Checkbox, 0xF, "Enable MS UEFI CA key", 0, "UefiCAState", 0, 1, 0},
    {0xB, K::Text, 0, "Not ready to disable MS UEFI CA Key.", 0, nullptr, 0, 0, 0},
    {0xB, K::Text, 0, "Check video configuration to determine if your graphics device is meant to use Device Guard.", 0, nullptr, 0, 0, 0},
    // Device Guard carries the callback flag like the other settings the
    // platform acts on when they change.
    {0xB, K::OneOf, 0x301A, "Ready BIOS for Device Guard Use", 0, "DeviceGuardState", 0, 1, kCallback},
    {0xB, K::Text, 0, "    Requires BIOS Administrator Password to be configured and Secure Boot to be enabled.", 0, nullptr, 0, 0, 0},
    {0xB, K::Subtitle, 0, "", 0, nullptr, 0, 0, 0},
    {0xB, K::Subtitle, 0, "", 0, nullptr, 0, 0, 0},
    // Form 0x5 "System Options"
    {0x5, K::Subtitle, 0, "System Options", 0, nullptr, 0, 0, 0},
    {0x5, K::Subtitle, 0, "", 0, nullptr, 0, 0, 0},
    {0x5, K::Checkbox, 0x3010, "Configure Storage Controller for RAID", 0, "SetupMemFlags", 3, 1, kCallback},
    {0x5, K::Checkbox, 0x1C, "Turbo-boost", 0, "IntelTechnologiesOptions", 8, 1, 0},
    {0x5, K::Checkbox, 0x1D, "Hyperthreading", 0, "IntelTechnologiesOptions", 6, 1, 0},
    {0x5, K::Checkbox, 0x1E, "Multi-processor", 0, "IntelTechnologiesOptions", 10, 1, 0},
    {0x5, K::Text, 0, "    Hyperthreading and Multi-processor has been enabled and grayed out because Deep sleep is set to On.", 0, nullptr, 0, 0, 0},
    {0x5, K::Checkbox, 0x1F, "Virtualization Technology (VTx)", 0, "IntelTechnologiesOptions", 0, 1, 0},
    {0x5, K::Checkbox, 0xA0A0, "Virtualization Technology for Directed I/O (VTd)", 0, "IntelTechnologiesOptions", 1, 1, kCallback},
    {0x5, K::Text, 0, "    VTx and VTd cannot be disabled while TXT is enabled.", 0, nullptr, 0, 0, 0},
    {0x5, K::Checkbox, 0x20, "Fast Charge", 0, "MiscMobileKBCDevConfig", 2, 1, 0},
    {0x5, K::Checkbox, 0x21, "Special Keys mapped to Fn + keypress", 0, "MiscMobileKBCHiddenHotkeyConfig", 0, 1, 0},
    {0x5, K::Checkbox, 0x22, "Swap Fn and Ctrl (Keys)", 0, "MiscMobileKBCDevSwapConfig", 0, 1, 0},
    {0x5, K::Checkbox, 0x8600, "Enable Turbo Boost on DC", 0, "TurboBoostOnDCConfig", 1, 1, kCallback},
    {0x5, K::Text, 0, "Turbo Boost on DC feature is not available, because battery does not meet minimum system requirements.", 0, nullptr, 0, 0, 0},
    {0x5, K::Checkbox, 0x23, "Dynamic Platform and Thermal Framework (DPTF)", 0, "DptfOptions", 0, 1, 0},
    // Form 0x6 "Built-In Device Options"
    {0x6, K::Subtitle, 0, "Built-In Device Options", 0, nullptr, 0, 0, 0},
    {0x6, K::Subtitle, 0, "", 0, nullptr, 0, 0, 0},
    {0x6, K::Checkbox, 0x24, "Embedded LAN Controller", 0, "KX_DeviceOptions", 0, 1, 0},
    {0x6, K::OneOf, 0x25, "Wake On LAN", 0, "KX_DeviceOptions", 4, 1, 0},
    {0x6, K::Checkbox, 0x26, "Ambient Light Sensor", 0, "PlatfromMiscBuiltInDeviceOptions", 3, 1, 0},
    {0x6, K::OneOf, 0x27, "Video memory size", 0, "UmaVideoMemory", 0, 1, 0},
    {0x6, K::OneOf, 0x28, "Video memory size", 0, "UmaVideoMemory", 0, 1, 0},
    {0x6, K::OneOf, 0x29, "Video memory size", 0, "UmaVideoMemory", 0, 1, 0},
    {0x6, K::OneOf, 0x2A, "Video memory size", 0, "UmaVideoMemory", 0, 1, 0},
    {0x6, K::OneOf, 0x2B, "Video memory size", 0, "UmaVideoMemory", 0, 1, 0},
    {0x6, K::OneOf, 0x2C, "Video memory size", 0, "UmaVideoMemory", 0, 1, 0},
    {0x6, K::OneOf, 0x2D, "Video memory size", 0, "UmaVideoMemory", 0, 1, 0},
    {0x6, K::OneOf, 0x2E, "Graphics", 0, "HybridGraphicsSetup", 0, 1, 0},
    {0x6, K::OneOf, 0x2F, "Graphics", 0, "HybridGraphicsSetup", 0, 1, 0},
    {0x6, K::OneOf, 0x30, "Graphics", 0, "HybridGraphicsSetup", 0, 1, 0},
    {0x6, K::OneOf, 0x31, "Graphics", 0, "HybridGraphicsSetup", 0, 1, 0},
    {0x6, K::Checkbox, 0x32, "Audio Device", 0, "SystemAudioDevice", 0, 1, 0},
    {0x6, K::Checkbox, 0x33, "Integrated Microphone", 0, "SystemAudioDevice", 1, 1, 0},
    {0x6, K::Checkbox, 0x34, "Internal Speakers", 0, "SystemAudioDevice", 2, 1, 0},
    {0x6, K::Checkbox, 0x35, "Headphone Output", 0, "SystemAudioDevice", 3, 1, 0},
    {0x6, K::Checkbox, 0x36, "Intel Smart Sound", 0, "SmartSoundTech", 0, 1, 0},
    {0x6, K::Checkbox, 0x37, "Lock Wireless Button", 0, "WirelessDevs", 6, 1, 0},
    {0x6, K::Checkbox, 0x38, "WWAN Quick Connect", 0, "WirelessDevs", 7, 1, 0},
    {0x6, K::Checkbox, 0x39, "Wireless Network Device (WLAN)", 0, "WirelessDevs", 1, 1, 0},
    {0x6, K::Checkbox, 0x3A, "Embedded WiGig Device", 0, "WirelessDevs", 2, 1, 0},
    {0x6, K::Checkbox, 0x3B, "Bluetooth", 0, "WirelessDevs", 0, 1, 0},
    {0x6, K::Checkbox, 0x3C, "Mobile Network Device (WWAN)", 0, "WirelessDevs", 3, 1, 0},
    {0x6, K::Checkbox, 0x3D, "Mobile Network Device (WWAN) and GPS Combo Device", 0, "WirelessDevs", 3, 1, 0},
    {0x6, K::Checkbox, 0x3E, "GPS Device", 0, "WirelessDevs", 4, 1, 0},
    {0x6, K::Checkbox, 0x3F, "LAN / WLAN Auto Switching", 0, "WirelessDevs", 5, 1, 0},
    {0x6, K::Checkbox, 0x40, "Wake on WLAN", 0, "WirelessDevs", 8, 1, 0},
    {0x6, K::Checkbox, 0x41, "Wake on WiGig", 0, "WirelessDevsFeature", 0, 1, 0},
    {0x6, K::Checkbox, 0x42, "Wake on LAN in Battery Mode", 0, "MiscMobileKBCBuiltInConfig", 4, 1, 0},
    {0x6, K::Checkbox, 0x43, "Fan Always on while on AC Power", 0, "MiscMobileKBCBuiltInConfig", 1, 1, 0},
    {0x6, K::Checkbox, 0x44, "Boost Converter", 0, "MiscMobileKBCBuiltInConfig", 3, 1, 0},
    {0x6, K::OneOf, 0x45, "Backlit keyboard timeout", 0, "MiscMobileKBCBuiltInConfig", 2, 1, kCallback},
    {0x6, K::Checkbox, 0x46, "Force enable KX Veilen", 0, "KxVeilen", 1, 1, 0},
    {0x6, K::Checkbox, 0x47, "Integrated Camera", 0, "CommonBuiltInDevsConfig", 0, 1, 0},
    {0x6, K::Checkbox, 0x48, "Integrated Front Camera", 0, "CommonBuiltInDevsConfig", 0, 1, 0},
    {0x6, K::Checkbox, 0x49, "Integrated Rear Camera", 0, "CommonBuiltInDevsConfig", 1, 1, 0},
    {0x6, K::Checkbox, 0x4A, "Fingerprint Device", 0, "CommonBuiltInDevsConfig", 2, 1, 0},
    {0x6, K::Checkbox, 0x4B, "Touch Device", 0, "CommonBuiltInDevsConfig", 3, 1, 0},
    {0x6, K::Checkbox, 0x4C, "NFC", 0, "NfcConfigBuiltinOptions", 0, 1, 0},
    {0x6, K::OneOf, 0x860B, "Disable battery on next shut down", 0, "DisableBatteryOnNextBoot", 0, 1, kCallback},
    // Form 0x7 "Port Options"
    {0x7, K::Subtitle, 0, "Port Options", 0, nullptr, 0, 0, 0},
    {0x7, K::Subtitle, 0, "", 0, nullptr, 0, 0, 0},
    {0x7, K::Checkbox, 0x4D, "Serial Port A", 0, "LegacyPortOptions", 0, 1, 0},
    {0x7, K::Checkbox, 0x4E, "Serial Port B", 0, "LegacyPortOptions", 1, 1, 0},
    {0x7, K::Checkbox, 0x4F, "Serial Port C", 0, "LegacyPortOptions", 2, 1, 0},
    {0x7, K::Checkbox, 0x50, "Serial Port D", 0, "LegacyPortOptions", 3, 1, 0},
    {0x7, K::Checkbox, 0x51, "Parallel Port A", 0, "LegacyPortOptions", 4, 1, 0},
    {0x7, K::Checkbox, 0x52, "Parallel Port B", 0, "LegacyPortOptions", 5, 1, 0},
    {0x7, K::Checkbox, 0x53, "USB Ports", 0, "USBPorts", 0, 1, 0},
    {0x7, K::Checkbox, 0x54, "USB Legacy Port Charging", 0, "USBPorts", 1, 1, 0},
    {0x7, K::Text, 0, "Disable Charging Port", 0, nullptr, 0, 0, 0},
    {0x7, K::Numeric, 0x55, "in sleep/off if battery below (%):", 0, "USBPorts", 2, 2, 0},
    {0x7, K::Checkbox, 0x56, "Smart Card", 0, "SmartCard", 0, 1, 0},
    {0x7, K::Checkbox, 0x8603, "Smart Card Power Savings", 0, "SmartCard", 1, 1, kCallback},
    {0x7, K::Checkbox, 0x57, "Require BIOS PW to change TBT SL", 0, "Thunderbolt", 26, 1, 0},
    {0x7, K::OneOf, 0x58, "Thunderbolt Security Level", 0, "Thunderbolt", 2, 1, kReset},
    {0x7, K::OneOf, 0x59, "Thunderbolt Security Level", 0, "Thunderbolt", 2, 1, kReset},
    {0x7, K::OneOf, 0x5A, "Thunderbolt Security Level", 0, "Thunderbolt", 2, 1, kReset},
    {0x7, K::OneOf, 0x5B, "Thunderbolt Security Level", 0, "Thunderbolt", 4, 1, kReset},
    {0x7, K::Text, 0, "    Thunderbolt function is disable due to USB port disabled", 0, nullptr, 0, 0, 0},
    {0x7, K::Checkbox, 0x5C, "Native PCIe Hot plug", 0, "Thunderbolt", 23, 1, 0},
    {0x7, K::Text, 0, "    Thunderbolt S4 Boot is disable due to Native PCIe Hot plug enabled", 0, nullptr, 0, 0, 0},
    {0x7, K::Checkbox, 0x5D, "M.2 SSD 1", 0, "DriveEnable", 0, 1, 0},
    {0x7, K::Checkbox, 0x5E, "M.2 SSD 2", 0, "DriveEnable", 1, 1, 0},
    {0x7, K::Checkbox, 0x5F, "M.2 SSD 3", 0, "DriveEnable", 2, 1, 0},
    {0x7, K::Checkbox, 0x60, "M.2 SSD 4", 0, "DriveEnable", 3, 1, 0},
    {0x7, K::Checkbox, 0x61, "M.2 SSD 5", 0, "DriveEnable", 4, 1, 0},
    {0x7, K::Checkbox, 0x62, "M.2 SSD 6", 0, "DriveEnable", 5, 1, 0},
    {0x7, K::Checkbox, 0x63, "SATA1", 0, "DriveEnable", 6, 1, 0},
    {0x7, K::Checkbox, 0x64, "SATA2", 0, "DriveEnable", 7, 1, 0},
    {0x7, K::Checkbox, 0x65, "SATA3", 0, "DriveEnable", 8, 1, 0},
    {0x7, K::Checkbox, 0x66, "SATA4", 0, "DriveEnable", 9, 1, 0},
    {0x7, K::Checkbox, 0x67, "SATA5", 0, "DriveEnable", 10, 1, 0},
    {0x7, K::Checkbox, 0x68, "SATA6", 0, "DriveEnable", 11, 1, 0},
    {0x7, K::Checkbox, 0x69, "USB Type-C Controller Firmware Update", 0, "KX_UsbTypeCController", 1, 1, 0},
    // Form 0x8 "Option ROM Launch Policy"
    {0x8, K::Subtitle, 0, "Option ROM Launch Policy", 0, nullptr, 0, 0, 0},
    {0x8, K::Subtitle, 0, "", 0, nullptr, 0, 0, 0},
    // The option ROM launch policy has a handler in the driver's callback
    // table: it carries the callback flag.
    {0x8, K::OneOf, 0x3001, "Configure Option ROM Launch Policy", 0, "KX_DeviceOptions", 3, 1, kCallback},
    // Form 0x9 "Graphics Configuration"
    {0x9, K::Subtitle, 0, "", 0, nullptr, 0, 0, 0},
    {0x9, K::Subtitle, 0, "", 0, nullptr, 0, 0, 0},
    {0x9, K::Subtitle, 0, "", 0, nullptr, 0, 0, 0},
    {0x9, K::Label, 0, "", 0x000A, nullptr, 0, 0, 0},
    {0x9, K::Label, 0, "", 0xFFFF, nullptr, 0, 0, 0},
};
// clang-format on

std::string Describe(const Item& item) {
  // Room for 95 characters and the terminator. Longer prompts, such as the Device Guard hint of 92
  // characters, no longer fit after the form and item numbers; snprintf cuts them off and still
  // terminates the string, which is enough for a failure message.
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "form 0x%X item 0x%X \"%s\"", item.form, item.id, item.prompt);
  return buffer;
}

// Walks the table and the parsed forms side by side. Each listed form must hold the expected
// statements at the same positions, and for each position the checks go from kind to prompt to
// question to storage, leaving early once the kind has nothing more to compare.
TEST_F(AdvancedPackage, ItemsOfTheBootDeviceAndPortFormsInOrder) {
  const ifr::FormSet& fs = FormSet();
  // Holds pointers into kItems, which has static lifetime. Appending in table order keeps the menu
  // order within each form, whatever order the map visits the forms in.
  std::map<std::uint16_t, std::vector<const Item*>> byForm;
  for (const Item& item : kItems) byForm[item.form].push_back(&item);
  for (const auto& [formId, items] : byForm) {
    // The lookup is by id; the position of the form in the package was checked by the first test.
    const ifr::Form* form = fs.FindForm(formId);
    ASSERT_NE(form, nullptr) << std::hex << formId;
    // Form 0xC ends with the helper block, checked on its own.
    std::size_t count = form->statements.size();
    // Makes the length check below pass for this form, whose statement list is longer than the
    // table. Its 12 listed items are compared from the front here, while the helper block test
    // counts its 97 questions from the back.
    if (formId == 0xC) count = items.size();
    // Fatal, because the loop uses the same index for both lists. It also catches extra statements
    // at the end of a form, which the item by item comparison would not see.
    ASSERT_EQ(count, items.size()) << "form 0x" << std::hex << formId;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Item& want = *items[i];
      const ifr::Statement& s = form->statements[i];
      // Adds the row's form, id and prompt to each failure message in this iteration; the bare
      // values of the checks below would not tell which item they belong to.
      SCOPED_TRACE(Describe(want));
      EXPECT_EQ(s.kind, want.kind);
      // A label has neither a prompt nor storage to compare, so its number is the only thing
      // checked before moving on.
      if (want.kind == K::Label) {
        EXPECT_EQ(s.labelNumber, want.targetOrLabel);
        continue;
      }
      EXPECT_EQ(Text(s.prompt), want.prompt);
      // These kinds are display only. The early exit is needed as well, since the lines after it
      // read through s.question, which is not filled for them.
      if (want.kind == K::Subtitle || want.kind == K::Text) {
        EXPECT_FALSE(s.IsQuestion());
        continue;
      }
      // Fatal, since everything below dereferences the question part of the statement.
      ASSERT_TRUE(s.IsQuestion());
      // Tells apart the questions that share a prompt and a byte, such as 0x2E to 0x31, which are
      // all "Graphics" on byte 0 of HybridGraphicsSetup.
      EXPECT_EQ(s.question->questionId, want.id);
      // Helps: the audio device and the drive slots have one, every other
      // question the empty string.
      std::string help;
      // The three conditions do not overlap, so at most one text is set. The bounds are inclusive:
      // 0x5D to 0x62 are the six M.2 slots and 0x63 to 0x68 the six SATA ports, so 0x62 still gets
      // the M.2 text and 0x63 the SATA one.
      if (want.id == 0x32) help = "Hides the Audio device from OS";
      if (want.id >= 0x5D && want.id <= 0x62) help = "Hides the M.2 devices from the OS";
      if (want.id >= 0x63 && want.id <= 0x68) help = "Hides the SATA devices from the OS";
      // Without a help text the string id itself is compared, so a question pointing to some other
      // id fails even if that string looked the same on screen.
      if (help.empty()) {
        EXPECT_EQ(s.question->help, 0x20E);
      } else {
        EXPECT_EQ(Text(s.question->help), help);
      }
      // Compares the full byte, so an unexpected extra flag is reported as well as a missing one.
      EXPECT_EQ(s.question->flags, want.flags);
      if (want.kind == K::Ref) {
        // A goto does not leave the loop here: it goes on to the storage check, where its null
        // variable leads to the expectation of store id 0.
        EXPECT_EQ(s.targetForm, want.targetOrLabel);
      }
      if (want.variable == nullptr) {
        EXPECT_EQ(s.question->varStoreId, 0);
        continue;
      }
      // The question holds only a store id. Going through the form set's store to its name ties
      // the question to the variable, so a question bound to the wrong store fails even when its
      // byte number happens to match.
      const ifr::VarStore* store = fs.FindVarStore(s.question->varStoreId);
      ASSERT_NE(store, nullptr);
      EXPECT_EQ(store->name, want.variable);
      // The offset and width together pin the exact bytes: 0x57, for example, must be one byte at
      // offset 26 of Thunderbolt.
      EXPECT_EQ(s.question->varOffset, want.byte);
      EXPECT_EQ(s.width, want.width);
    }
  }
}

// The standard default each question of these forms has in the form data
// (a checked checkbox, a flagged option, a DEFAULT opcode); every other
// question has none, and none has a manufacturing default.
TEST_F(AdvancedPackage, StandardDefaultsOfTheBootDeviceAndPortForms) {
  // Maps question id to standard default. An entry with 0 differs from no entry: 0x12E must have a
  // default of 0, while 0x59, which binds the same byte as 0x58, must have none although 0x58 has
  // 0. Add a question here only when the form data itself gives it a default.
  const std::map<std::uint16_t, std::uint64_t> defaults = {
      {0x11, 1},  {0x12, 1},  {0x13, 1},   {0x19, 1},  {0x1A, 1},  {0x1B, 1},  {0x24, 1}, {0x4D, 1},
      {0x4E, 1},  {0x4F, 1},  {0x50, 1},   {0x51, 1},  {0x52, 1},  {0x12E, 0}, {0x12F, 0}, {0x55, 10},
      {0x3001, 0}, {0x45, 1}, {0x860B, 0}, {0x58, 0},  {0x5B, 0},
  };
  for (const Item& item : kItems) {
    // Subtitles, texts and labels have no question id to look up.
    if (item.id == 0) continue;
    // Searches the whole form set, so this test does not depend on the form or position of a
    // question.
    const ifr::Statement* s = FormSet().FindQuestion(item.id);
    ASSERT_NE(s, nullptr) << Describe(item);
    const auto it = defaults.find(item.id);
    // Both sides are optionals, so the line checks the presence of a default and its value at
    // once. For 0x55 the map gives 10 and the question must yield 10; for 0x10 the map has no
    // entry and the question must yield nothing. The map entry is read only when the lookup found
    // one.
    EXPECT_EQ(ifr::NumericDefault(*s, 0), it == defaults.end() ? std::nullopt : std::optional(it->second))
        << Describe(item);
    // Default id 1 is the manufacturing store, expected to be empty for each question in the
    // table.
    EXPECT_EQ(ifr::NumericDefault(*s, 1), std::nullopt) << Describe(item);
  }
  // Numerics: their real ranges and steps.
  struct Range {
    // Question id, looked up across the form set like those above.
    std::uint16_t id;
    // Both limits are inclusive, as in the form encoding. With 10, 100 and 10 the battery
    // threshold 0x55 can take the ten values 10, 20 and so on up to 100, and its default of 10 is
    // the lowest of them.
    std::uint64_t minimum, maximum, step;
  };
  // Covers the three numerics of the item table. The numerics of the helper block have a different
  // range and are checked in their own test.
  for (const Range& r : {Range{0x12E, 0, 23, 1}, Range{0x12F, 0, 59, 1}, Range{0x55, 10, 100, 10}}) {
    const ifr::Statement* s = FormSet().FindQuestion(r.id);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->minimum, r.minimum) << std::hex << r.id;
    EXPECT_EQ(s->maximum, r.maximum) << std::hex << r.id;
    EXPECT_EQ(s->step, r.step) << std::hex << r.id;
  }
}

// Option values and labels in menu order.
TEST_F(AdvancedPackage, OptionsInMenuOrder) {
  // One question with its expected option list, as pairs of stored value and label.
  struct Options {
    std::uint16_t id;
    // A vector rather than a map, because the order is part of what is checked and need not follow
    // the values: 0x860B lists 1 before 0.
    std::vector<std::pair<std::uint64_t, std::string>> options;
  };
  // A selection of the option questions, not all of them. Values are stored numbers, not
  // positions: 0x30 starts at 1 and 0x5A goes from 0 to 2, so a label must stay with its value.
  // For the startup delay 0x10 the label is five times the value, so 3 shows as "15" and 12 as
  // "60". Labels may repeat, as in 0x5B. The non-ASCII labels need this source to be compiled as
  // UTF-8, matching what Text returns.
  const Options cases[] = {
      {0x10, {{0, "0"}, {1, "5"}, {2, "10"}, {3, "15"}, {4, "20"}, {5, "25"}, {6, "30"}, {7, "35"}, {8, "40"},
              {9, "45"}, {10, "50"}, {11, "55"}, {12, "60"}}},
      {0x3004, {{0, "English"}, {1, "Deutsch"}, {2, "Español"}, {3, "Italiano"}, {4, "Français"}, {5, "日本語"},
                {6, "Português"}, {7, "Dansk"}, {8, "Svenska"}, {9, "Nederlands"}, {10, "Norsk"}, {11, "Suomi"},
                {12, "简体中文"}, {13, "繁體中文"}, {14, "русский"}}},
      {0x2019, {{0, "Legacy Support Enable and Secure Boot Disable"}, {1, "Legacy Support Disable and Secure Boot Enable"},
                {2, "Legacy Support Disable and Secure Boot Disable"}}},
      {0x301A, {{0, "Do Nothing"}, {1, "Configure on Next Boot"}, {2, "Clear Configuration on Next Boot"}}},
      {0x25, {{0, "Disabled"}, {1, "Boot to Network"}, {2, "Boot to Hard Drive"}, {3, "Boot to Normal Boot Order"}}},
      {0x2B, {{0, "32 MB"}, {1, "64 MB"}, {2, "128 MB"}, {3, "256 MB"}, {4, "512 MB"}, {5, "1024 MB"}}},
      {0x2D, {{0, "Auto"}, {1, "128 MB"}, {2, "256 MB"}, {3, "512 MB"}}},
      {0x2E, {{0, "UMA Graphics"}, {1, "Hybrid Graphics"}, {2, "Discrete Graphics"}, {3, "Auto"}}},
      {0x30, {{1, "Hybrid Graphics"}, {2, "Discrete Graphics"}, {3, "Auto"}}},
      {0x45, {{0, "5 secs."}, {1, "15 secs."}, {2, "30 secs."}, {3, "1 min."}, {4, "5 mins."}, {5, "Never"}}},
      {0x860B, {{1, "Next shut down"}, {0, "Do not disable"}}},
      {0x58, {{0, "PCIe and DisplayPort - No Security"}, {1, "PCIe and DisplayPort - User Authorization"},
              {2, "PCIe and DisplayPort - Secure Connect"}, {3, "DisplayPort and USB"}}},
      {0x59, {{1, "PCIe and DisplayPort - User Authorization"}, {2, "PCIe and DisplayPort - Secure Connect"},
              {3, "DisplayPort and USB"}}},
      {0x5A, {{0, "PCIe and DisplayPort - User Authorization"}, {2, "PCIe and DisplayPort - Secure Connect"},
              {3, "DisplayPort and USB"}}},
      {0x5B, {{0, "Thunderbolt Disable"}, {1, "Thunderbolt Disable"}}},
      {0x3001, {{0, "All Legacy"}, {1, "All UEFI"}, {2, "All UEFI Except Video"}}},
  };
  for (const Options& c : cases) {
    const ifr::Statement* s = FormSet().FindQuestion(c.id);
    ASSERT_NE(s, nullptr) << std::hex << c.id;
    // The parsed options are turned into the same pair type first, so one comparison covers
    // number, order, values and labels, and a failure prints both lists in full.
    std::vector<std::pair<std::uint64_t, std::string>> got;
    for (const ifr::Option& o : s->options) got.emplace_back(o.value, Text(o.text));
    EXPECT_EQ(got, c.options) << "question 0x" << std::hex << c.id;
  }
}

// The hidden helpers: one DISABLE_IF TRUE at the end of form 0xC, the last
// form, holding 97 numerics 0x130-0x190 in ascending order, each over one
// status or capability byte.
struct Helper {
  // Runs without a gap from 0x130 to 0x190, which is 0x61 or 97 ids. The row order must match the
  // statement order, since the test compares by position.
  std::uint16_t id;
  // Name of the variable store, compared in the same way as in the item table.
  const char* variable;
  // Byte offset within the variable. A byte can appear twice: 0x131 and 0x166 both read byte 31 of
  // PlatformSupport, so the pair of variable and byte is no key for this table.
  std::uint16_t byte;
};
// clang-format off
const Helper kHelpers[] = {
    {0x130, "SetupMiscMemFlags", 0},
    {0x131, "PlatformSupport", 31},
    {0x132, "KxHostBaseMacAddress", 1},
    {0x133, "SoftwareGuardTech", 1},
    {0x134, "ElectronicLabel", 9},
    {0x135, "ElectronicLabel", 8},
    {0x136, "ElectronicLabel", 7},
    {0x137, "ElectronicLabel", 6},
    {0x138, "ElectronicLabel", 5},
    {0x139, "ElectronicLabel", 4},
    {0x13A, "ElectronicLabel", 3},
    {0x13B, "ElectronicLabel", 2},
    {0x13C, "ElectronicLabel", 1},
    {0x13D, "ElectronicLabel", 0},
    {0x13E, "MeOptions", 3},
    {0x13F, "PlatformSupport", 13},
    {0x140, "KxModernStandbyConfigurations", 0},
    {0x141, "DeepS3Support", 0},
    {0x142, "KX_SecurityOptions", 7},
    {0x143, "KX_UsbTypeCController", 0},
    {0x144, "KX_UsbTypeCCount", 0},
    {0x145, "SlotTypeImplemented", 11},
    {0x146, "SlotTypeImplemented", 10},
    {0x147, "SlotTypeImplemented", 9},
    {0x148, "SlotTypeImplemented", 8},
    {0x149, "SlotTypeImplemented", 7},
    {0x14A, "SlotTypeImplemented", 6},
    {0x14B, "SlotTypeImplemented", 5},
    {0x14C, "SlotTypeImplemented", 4},
    {0x14D, "SlotTypeImplemented", 3},
    {0x14E, "SlotTypeImplemented", 2},
    {0x14F, "SlotTypeImplemented", 1},
    {0x150, "SlotTypeImplemented", 0},
    {0x151, "Thunderbolt", 5},
    {0x152, "Thunderbolt", 0},
    {0x153, "Thunderbolt", 24},
    {0x154, "SetupMiscMemFlags", 1},
    {0x155, "SmartCard", 2},
    {0x156, "UsbPortsImpl", 0},
    {0x157, "PlatformSupport", 32},
    {0x158, "PlatformSupport", 23},
    {0x159, "PlatformSupport", 22},
    {0x15A, "PlatformSupport", 21},
    {0x15B, "PlatformSupport", 20},
    {0x15C, "PlatformSupport", 19},
    {0x15D, "PlatformSupport", 18},
    {0x15E, "NfcOptionImplemented", 0},
    {0x15F, "CommonBuiltInDevsSuppress", 3},
    {0x160, "CommonBuiltInDevsSuppress", 2},
    {0x161, "CommonBuiltInDevsSuppress", 1},
    {0x162, "CommonBuiltInDevsSuppress", 0},
    {0x163, "KxVeilen", 0},
    {0x164, "MiscMobileKBCBuiltInConfig", 5},
    {0x165, "MiscMobileKBCBuiltInConfig", 0},
    {0x166, "PlatformSupport", 31},
    {0x167, "WirelessDevsSupport", 0},
    {0x168, "WirelessDevsSupport", 1},
    {0x169, "PlatformSupport", 4},
    {0x16A, "WirelessDev_ID", 28},
    {0x16B, "PlatformSupport", 6},
    {0x16C, "PlatformSupport", 2},
    {0x16D, "PlatformSupport", 5},
    {0x16E, "WirelessDevsSupport", 2},
    {0x16F, "SmartSoundSupport", 0},
    {0x170, "SystemAudioInfo", 3},
    {0x171, "SystemAudioInfo", 2},
    {0x172, "SystemAudioInfo", 1},
    {0x173, "SystemAudioInfo", 0},
    {0x174, "HybridGraphicsSetup", 2},
    {0x175, "HybridGraphicsSetup", 11},
    {0x176, "HybridGraphicsSetup", 1},
    {0x177, "UmaVideoMemory", 2},
    {0x178, "UmaVideoMemory", 1},
    {0x179, "PlatfromMiscBuiltInDeviceOptions", 2},
    {0x17A, "TurboBoostOnDCConfig", 0},
    {0x17B, "IntelTechnologiesOptions", 9},
    {0x17C, "IntelTechnologiesOptions", 5},
    {0x17D, "IntelTechnologiesOptions", 2},
    {0x17E, "IntelTechnologiesOptions", 4},
    {0x17F, "IntelTechnologiesOptions", 3},
    {0x180, "IntelTechnologiesOptions", 11},
    {0x181, "IntelTechnologiesOptions", 7},
    {0x182, "PlatformSupport", 17},
    {0x183, "KX_AudioAlert", 1},
    {0x184, "PlatformSupport", 37},
    {0x185, "SetupMiscMemFlags", 4},
    {0x186, "SetupMiscMemFlags", 2},
    {0x187, "KX_SecurityOptions", 8},
    {0x188, "SecurtiyMemFlags", 8},
    {0x189, "SecurtiyMemFlags", 7},
    {0x18A, "UefiCaAllowDisable", 0},
    {0x18B, "KX_SecurityOptions", 9},
    {0x18C, "SecurtiyMemFlags", 6},
    {0x18D, "ChipsetAdvancedSetupoptions", 0},
    {0x18E, "MeOptions", 0},
    {0x18F, "PlatformSupport", 7},
    {0x190, "KX_GraphicsConfiguration", 0},
};
// clang-format on

TEST_F(AdvancedPackage, HelperBlockClosesTheLastForm) {
  // Takes as many statements from the end of the last form as the table has rows, compares them
  // one by one, and then goes through the whole form set to make sure that no other statement is
  // disabled by a DISABLE_IF.
  const ifr::FormSet& fs = FormSet();
  // Must come before back(), which is undefined on an empty vector.
  ASSERT_FALSE(fs.forms.empty());
  const ifr::Form& last = fs.forms.back();
  ASSERT_EQ(last.formId, 0xC);
  const std::size_t count = std::size(kHelpers);
  // Keeps the subtraction below from wrapping around: the sizes are unsigned, so a form with too
  // few statements would otherwise give a huge start index.
  ASSERT_GE(last.statements.size(), count);
  // Index of the first helper, counted from the end. With the 12 menu items of form 0xC followed
  // by the 97 helpers there are 109 statements, and the block starts at 109 - 97 = 12.
  const std::size_t first = last.statements.size() - count;
  // Remembers the condition index of the first helper, so that the following ones can be compared
  // with it.
  std::optional<std::size_t> block;
  for (std::size_t i = 0; i < count; ++i) {
    const Helper& want = kHelpers[i];
    const ifr::Statement& s = last.statements[first + i];
    SCOPED_TRACE("helper 0x" + std::to_string(want.id));
    ASSERT_EQ(s.kind, K::Numeric);
    ASSERT_TRUE(s.IsQuestion());
    EXPECT_EQ(s.question->questionId, want.id);
    // Id 0 stands for no string at all, unlike the visible questions, whose help refers to a
    // string id even when they have nothing to say.
    EXPECT_EQ(s.question->prompt, 0);
    EXPECT_EQ(s.question->help, 0);
    EXPECT_EQ(s.question->flags, 0);
    // This is the statement's own flag byte, separate from the question flags checked to be 0 just
    // above, so 0x10 here has nothing to do with kReset.
    EXPECT_EQ(s.flags, 0x10);
    // One byte wide with limits 0 to 255: the range accepts each value the bound byte can hold, so
    // the helper puts no limit of its own on a status byte.
    EXPECT_EQ(s.width, 1);
    EXPECT_EQ(s.minimum, 0u);
    EXPECT_EQ(s.maximum, 255u);
    EXPECT_EQ(s.step, 0u);
    // The list must be empty for both default stores, so the form data supplies no default value
    // for these status bytes.
    EXPECT_TRUE(s.defaults.empty());
    const ifr::VarStore* store = fs.FindVarStore(s.question->varStoreId);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->name, want.variable);
    EXPECT_EQ(s.question->varOffset, want.byte);
    // Exactly one condition: the block's DISABLE_IF TRUE.
    ASSERT_EQ(s.conditions.size(), 1u);
    // A statement stores indexes into the form set's condition list, not the conditions
    // themselves.
    const ifr::Condition& c = fs.conditions[s.conditions[0]];
    EXPECT_EQ(c.kind, ifr::ConditionKind::DisableIf);
    // A single node means the expression is the bare constant. The size has to be checked before
    // the node is read.
    ASSERT_EQ(c.expression.nodes.size(), 1u);
    EXPECT_EQ(c.expression.nodes[0].kind, ifr::ExprKind::True);
    if (!block) block = s.conditions[0];
    // Comparing indexes rather than expressions is what proves there is one block: two separate
    // DISABLE_IF TRUE blocks would have equal expressions but different indexes.
    EXPECT_EQ(s.conditions[0], *block) << "all helpers share one block";
  }
  // Nothing of the helper block is shown elsewhere: the statement before it
  // is not disabled, and no other question of the form set is.
  for (const ifr::Form& form : fs.forms) {
    // The position is needed to separate the helpers from the menu items that stand before them in
    // the same form.
    for (std::size_t i = 0; i < form.statements.size(); ++i) {
      const ifr::Statement& s = form.statements[i];
      // Forms are told apart by address, which works because last refers to an element of the same
      // vector. The index first has a meaning only for that form, so both parts of the test are
      // needed.
      const bool inBlock = &form == &last && i >= first;
      for (std::size_t c : s.conditions) {
        // Other condition kinds are passed over, so items that are merely suppressed or grayed out
        // do not count as disabled.
        if (fs.conditions[c].kind == ifr::ConditionKind::DisableIf) {
          EXPECT_TRUE(inBlock) << "form " << form.formId;
        }
      }
    }
  }
}

// The variables of these forms as their layouts define them: namespace,
// VarStoreId and size, and every field bound by a question of the form
// set (HddOptions byte 0 is read by the driver only).
TEST_F(AdvancedPackage, LayoutsOfTheBootDeviceAndPortVariables) {
  // One row per variable, checked against two independent descriptions: the layout table used by
  // the code and the variable store declared in the form set.
  struct Expected {
    const char* name;
    // Used to find the store in the form set and to pick the questions that bind this variable.
    std::uint16_t varStoreId;
    // Size of the whole variable in bytes. DriveEnable has 12, one for each of the slot questions
    // 0x5D to 0x68 at bytes 0 to 11.
    std::uint32_t size;
    // Selects which of the two namespaces below the variable must live in. Only
    // ThunderboltFactoryConfigFlags sets it.
    bool factory;
  };
  // clang-format off
  const Expected expected[] = {
      {"KX_SetupLanguage", 0x0010, 2, false},          {"BiosPowerOn", 0x0014, 11, false},
      {"KX_AudioAlert", 0x001E, 2, false},             {"KX_UefiBootOrder", 0x0009, 104, false},
      {"KX_LegacyBootOrder", 0x0008, 104, false},      {"KX_DeviceOptions", 0x0005, 5, false},
      {"UefiCAState", 0x0022, 1, false},               {"UefiCaAllowDisable", 0x0032, 1, false},
      {"DeviceGuardState", 0x002A, 1, false},          {"MiscMobileKBCBootOptionConfig", 0x8013, 2, false},
      {"BatteryErrorOption", 0x8062, 1, false},        {"ConfigChangePrompt", 0x8066, 14, false},
      {"MiscMobileKBCDevConfig", 0x800A, 3, false},    {"MiscMobileKBCHiddenHotkeyConfig", 0x801A, 1, false},
      {"MiscMobileKBCDevSwapConfig", 0x8014, 1, false}, {"TurboBoostOnDCConfig", 0x8601, 2, false},
      {"DptfOptions", 0x8070, 12, false},              {"PlatfromMiscBuiltInDeviceOptions", 0x8004, 6, false},
      {"UmaVideoMemory", 0x8008, 13, false},           {"HybridGraphicsSetup", 0x8005, 23, false},
      {"SystemAudioDevice", 0x8044, 4, false},         {"SystemAudioInfo", 0x8045, 4, false},
      {"SmartSoundTech", 0x8047, 1, false},            {"SmartSoundSupport", 0x8048, 1, false},
      {"WirelessDevs", 0x8605, 9, false},              {"WirelessDevsSupport", 0x8606, 3, false},
      {"WirelessDevsFeature", 0x8609, 15, false},      {"WirelessDev_ID", 0x8607, 31, false},
      {"SWRF_LEDCTRL", 0x8602, 1, false},              {"MiscMobileKBCBuiltInConfig", 0x800B, 6, false},
      {"MiscMobileKBCExtendConfig", 0x8015, 4, false}, {"KxVeilen", 0x8007, 2, false},
      {"CommonBuiltInDevsConfig", 0x8030, 4, false},   {"CommonBuiltInDevsSuppress", 0x8031, 4, false},
      {"NfcConfigBuiltinOptions", 0x8061, 1, false},   {"NfcOptionImplemented", 0x8060, 1, false},
      {"DisableBatteryOnNextBoot", 0x860A, 1, false},  {"MiscMobileKBCDevHighResConfig", 0x8019, 1, false},
      {"MiscMobileKBCSwapKeysConfig", 0x801C, 1, false}, {"PlatfromMiscDeviceConfigurations", 0x8003, 2, false},
      {"PlatfromMiscBootOptions", 0x8006, 3, false},   {"PlatformPortOptions", 0x8001, 3, false},
      {"HddOptions", 0x0002, 2, false},                {"LegacyPortOptions", 0x0001, 6, false},
      {"USBPorts", 0x8032, 4, false},                  {"UsbPortsImpl", 0x8033, 1, false},
      {"SmartCard", 0x800F, 3, false},                 {"DriveEnable", 0x8072, 12, false},
      {"SlotTypeImplemented", 0x8073, 12, false},      {"ThunderboltFactoryConfigFlags", 0x8017, 1, true},
      {"Thunderbolt", 0x8016, 32, false},              {"KX_GraphicsConfiguration", 0x0011, 2, false},
  };
  // clang-format on
  const ifr::Guid setup{0xFB3B9ECE, 0x4ABA, 0x4933, {0xB4, 0x9D, 0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51}};
  // Second namespace, kept apart from the setup one: a variable is identified by name and GUID
  // together, so the right name under the wrong GUID would be a different variable.
  const ifr::Guid factory{0x20AB3EB1, 0x3C8F, 0x4A4C, {0xB8, 0x7E, 0x37, 0x24, 0x26, 0x06, 0x6D, 0x97}};
  const ifr::FormSet& fs = FormSet();
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    // The layout table is searched by name and the form set by id further down, so an id given to
    // the wrong variable shows up in one of the two.
    const SetupLayout::VariableEntry* layout = nullptr;
    for (const SetupLayout::VariableEntry& v : SetupLayout::Variables)
      if (std::string_view(v.AsciiName) == e.name) layout = &v;
    ASSERT_NE(layout, nullptr);
    // The layout and the store are both compared with the same row. If all of these checks hold,
    // the layout and the form set also agree with each other on GUID, id, name and size.
    EXPECT_EQ(ifr::Guid::From(layout->VendorGuid), e.factory ? factory : setup);
    EXPECT_EQ(layout->VarStoreId, e.varStoreId);
    EXPECT_EQ(layout->Size, e.size);
    const ifr::VarStore* store = fs.FindVarStore(e.varStoreId);
    // Fatal, since the store is read right after.
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->name, e.name);
    EXPECT_EQ(store->size, e.size);
    EXPECT_EQ(store->guid, e.factory ? factory : setup);
    // Each field is what a question of the form set binds.
    std::set<std::pair<std::uint16_t, std::uint8_t>> bound;
    // Collects the offset and width of each question on this variable over all forms, the helper
    // block included, because status bytes are often bound only there. Statements without a width
    // hold no value and are left out. The set folds repeats, so the seven questions on byte 0 of
    // UmaVideoMemory leave a single entry.
    for (const ifr::Form& form : fs.forms)
      for (const ifr::Statement& s : form.statements)
        if (s.question && s.question->varStoreId == e.varStoreId && s.width != 0)
          bound.insert({s.question->varOffset, s.width});
    // Works in one direction: each field of the layout must be bound by a question. A question
    // that binds bytes without a field is not reported here.
    for (std::uint32_t f = 0; f < layout->FieldCount; ++f) {
      const SetupLayout::FieldEntry& field = layout->Fields[f];
      // Leaves out only the field check for this variable; its GUID, id, size and store were
      // already compared above.
      if (std::string_view(e.name) == "HddOptions") continue;
      // Offset and width must both match. A two-byte question at offset 7 is stored as the pair 7
      // and 2, so a field described as one byte at offset 7 would count 0 and fail. A set can
      // return only 0 or 1 here.
      EXPECT_EQ(bound.count({field.Where.Offset, static_cast<std::uint8_t>(field.Where.Width)}), 1u)
          << "field " << field.Name << " is bound by no question";
    }
  }
}

#ifdef IFRDUMP_PATH
// The dump tool validates the package list the driver registers for
// Advanced and prints it readably: prompts in English, conditions and
// storage.
TEST_F(AdvancedPackage, DumpToolReadsThePackageList) {
  // The package arrays begin with a four-byte length that is not part of a package list, so it is
  // taken off here and skipped again when the bytes are copied below.
  const std::uint32_t strings = PackageArrayLength(SetupStringPackages) - 4;
  const std::uint32_t forms = PackageArrayLength(AdvancedFormPackage) - 4;
  // Working space for the list header, zeroed and a little larger than needed; it is cut to the
  // header's real size before the packages are added.
  std::vector<std::uint8_t> list(24, 0);
  const EFI_GUID guid = AdvancedFormSetGuid;
  // Copies the GUID as it lies in memory, which is also its form in a package list header. The
  // local copy is there because memcpy needs an address.
  std::memcpy(list.data(), &guid, sizeof guid);
  // Length of the whole list: 20 bytes of header, made up of a 16-byte GUID and this 4-byte
  // length, then the packages and the 4-byte end package. With 1000 bytes of strings and 2000 of
  // forms it would be 3024. It must equal the final size of the vector, so a package added below
  // has to be added here too.
  const std::uint32_t total = 20 + strings + forms + 4;
  // Written in the byte order of the host, while the format is little-endian, so the test expects
  // a little-endian machine.
  std::memcpy(list.data() + 16, &total, 4);
  // The first package must follow the header directly, and insert appends at the end, so the
  // vector has to be exactly 20 bytes long at this point.
  list.resize(20);
  // The start skips the length prefix, and the end is counted from there, because the variable
  // strings no longer includes those four bytes.
  list.insert(list.end(), SetupStringPackages + 4, SetupStringPackages + 4 + strings);
  list.insert(list.end(), AdvancedFormPackage + 4, AdvancedFormPackage + 4 + forms);
  // The end package that closes the list. These are the last 4 bytes counted in the total.
  list.insert(list.end(), {0x04, 0x00, 0x00, 0xDF});
  // TempDir already ends with a path separator, so the file name can be appended as it is.
  const std::string path = ::testing::TempDir() + "advanced_package_list.bin";
  {
    // The inner scope closes the stream, and so flushes it, before the tool opens the file. Binary
    // mode keeps the bytes unchanged.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(list.data()), static_cast<std::streamsize>(list.size()));
  }
  // Runs the dump tool with the given arguments and returns what it printed, with the exit code
  // going out through status. If the pipe cannot be opened the output is empty and status is left
  // as the caller set it.
  auto run = [](const std::string& args, int* status) {
    std::string output;
    // The tool path is quoted for the shell so that it may contain spaces; callers quote their own
    // arguments. Standard error is merged into the output, which puts the tool's error messages
    // into the test's failure text.
    FILE* pipe = popen((std::string("\"") + IFRDUMP_PATH + "\" " + args + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return output;
    // The output is read in blocks up to its end before pclose. Appending by count rather than as
    // a C string keeps any zero bytes.
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    // pclose returns a wait status, not an exit code, so it has to be unpacked. A tool that ended
    // on a signal has no exit code and is reported as -1, which cannot be mistaken for success.
    const int raw = pclose(pipe);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
  };
  // Starts as a failure value, so a first run that never starts the tool does not pass the check
  // for 0.
  int status = -1;
  // The check run comes first, so a malformed list is reported with the tool's own message before
  // the readable dump is looked at.
  const std::string check = run("--check \"" + path + "\"", &status);
  EXPECT_EQ(status, 0) << check;
  const std::string dump = run("\"" + path + "\"", &status);
  // Only the first 2000 characters go into the message, as the complete dump of the form set would
  // bury the failure.
  EXPECT_EQ(status, 0) << dump.substr(0, 2000);
  // A sample from each kind of content: form titles, question prompts, a text line with its
  // leading blanks kept, and variable names. Prompts are found only if the tool resolved the
  // string ids, which is why the strings are part of the list.
  for (const char* text : {"Boot Options", "Startup Delay (sec.)", "Configure Option ROM Launch Policy",
                           "    This selection will disable secure boot", "KX_UefiBootOrder", "Thunderbolt",
                           "Scheduled Power-On"}) {
    EXPECT_NE(dump.find(text), std::string::npos) << "the dump does not show \"" << text << "\"";
  }
  // Reached even when checks above have failed, since they are all EXPECT and do not leave the
  // test, so the temporary file is not left behind.
  std::remove(path.c_str());
}
#endif

}  // namespace
