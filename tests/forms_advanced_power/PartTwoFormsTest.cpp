// The seven forms of power management, modern standby, remote management,
// electronic labels, chipset options, PCI Express root ports and MAC
// address pass-through, decoded from the Advanced package the driver is
// built with and compared row by row with their item tables: kind, id,
// prompt, help, storage, flags, the values offered and the conditions, in
// opcode order. The expected rows are written out here from the tables
// (the root-port groups from their formula), not derived from the source.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "AdvancedPackage.h"
#include "ifr/Model.h"
#include "ifr/Text.h"

namespace advanced {
namespace {

using K = ifr::StatementKind;

// One expected statement of a form, held mostly as text. The test renders each decoded statement
// with helpers such as Storage, Conditions and Values and compares the strings, so the wording and
// separators used in the tables must match those helpers exactly.
struct Row {
  // Every argument after the kind has a default, which lets a table row stop as soon as the rest
  // is empty. The help text is not an argument: rows that have one are built as a named variable
  // and get it assigned afterwards. The order is id, prompt, storage, flags, conditions, values,
  // and since most are strings a swapped pair still compiles.
  Row(K kind_, std::uint16_t id_ = 0, std::string prompt_ = "", std::string storage_ = "-", std::string flags_ = "",
      std::string conditions_ = "", std::string values_ = "")
      : kind(kind_),
        id(id_),
        prompt(std::move(prompt_)),
        storage(std::move(storage_)),
        flags(std::move(flags_)),
        conditions(std::move(conditions_)),
        values(std::move(values_)) {}
  K kind;
  std::uint16_t id;        // question id; label number for a label
  std::string prompt;      // English text; "" for a blank line
  std::string storage;     // "-" without storage
  std::string flags;       // question flags
  std::string conditions;  // own conditions, outermost first
  std::string values;      // options, checkbox flag, numeric range and default
  std::string help;        // "" for the empty string
};

const std::string kBlank;
// H0 and G0 stand at the head of condition strings, where "; " joins them to the conditions nested
// inside.
const std::string H0 = "H0";
const std::string G0 = "G0";

// Builds the storage text that Storage() is expected to return. Byte("MeOptions", 9) gives
// "MeOptions byte 9 (width 1)"; the offset and the width are both in bytes.
std::string Byte(const char* variable, int offset, int width = 1) {
  return std::string(variable) + " byte " + std::to_string(offset) + " (width " + std::to_string(width) + ")";
}

// Subtitles, texts and labels carry no question, so these three helpers leave storage at "-" and
// flags empty, and the conditions move up to the second argument.
Row Subtitle(std::string text, std::string conditions = "") {
  return {K::Subtitle, 0, std::move(text), "-", "", std::move(conditions)};
}
Row Text(std::string text, std::string conditions) {
  return {K::Text, 0, std::move(text), "-", "", std::move(conditions)};
}
// The number goes into the id field, which the test compares with labelNumber for this kind.
Row Label(std::uint16_t number, std::string conditions) {
  return {K::Label, number, "", "-", "", std::move(conditions)};
}

// --- 0x9005 "Power Management Options" ----------------------------------------
std::vector<Row> PowerManagement() {
  // The warning is either hidden or grey for both values of the checkbox: with 0x8800 at 0 the
  // hiding condition holds, with 1 the greying one does. So the line can be read but never
  // selected.
  const std::string deepWarning = "H0; hidden when 0x141 = 0 or 0x8800 = 0; greyed out when 0x8800 = 1";
  // Value 0 or 2 of 0x140 hides the checkbox here. With 2 the setting is found in its own form
  // instead, as question 0x70.
  const std::string standby = "hidden when 0x140 = 0 or 0x140 = 2; greyed out when 0x1A = 0";
  // Questions 0x9000 here and 0x70 in the next form are stored in the same byte, which is why deep
  // sleep and lid wake can refer to 0x70 although that question is not in this form. The battery
  // explanations each hide for the two other values of 0x6F and grey for their own.
  return {
      Subtitle(kBlank),
      Subtitle("Power Management Options"),
      Subtitle(kBlank),
      {K::Checkbox, 0x6A, "Runtime Power Management", Byte("CpuPwrMgmt", 0), "", G0},
      {K::Checkbox, 0x6B, "Extended Idle Power States", Byte("CpuPwrMgmt", 1), "", G0},
      {K::Checkbox, 0x8800, "Deep sleep", Byte("DeepS3", 0), "callback",
       "H0; hidden when 0x141 = 0; greyed out when 0x70 = 1"},
      {K::Checkbox, 0x6C, "Wake when Lid is Opened", Byte("MiscMobileKBCPwrMgmt", 0), "", "H0; hidden when 0x70 = 1"},
      {K::Checkbox, 0x6D, "Wake When AC is Detected", Byte("MiscMobileKBCExtendPwrMgmt", 0), "", H0},
      {K::Checkbox, 0x6E, "Wake on USB", Byte("WakeOnUSB", 0), "", H0},
      Text("    Warning!! Due to Deep Sleep is Enabled, if you remove AC power from the computer, Wake on USB function",
           deepWarning),
      Text("    will be automatically disabled.", deepWarning),
      {K::Checkbox, 0x9000, "Modern Standby", Byte("KxModernStandbyConfigurations", 1), "callback", standby},
      Text("Deep Sleep has been gray out because Modern Standby is set to On.",
           standby + "; hidden when 0x9000 = 0; greyed out when 0x9000 = 1"),
      {K::Checkbox, 0x8604, "Power Control", Byte("PowerControl", 0), "callback",
       "H0; hidden when 0x13F = 0; greyed out when 0x14 = 1"},
      {K::OneOf, 0x6F, "Battery Health Manager", Byte("MiscMobileKBCBatteryMgmt", 0), "reset required", H0,
       "0=Maximize my battery health*|1=Let KX manage my battery charging|2=Maximize my battery duration"},
      Text("This setting will maximize battery health by lowering your maximum battery charge level to 80%.",
           "H0; hidden when 0x6F = 1 or 0x6F = 2; greyed out when 0x6F = 0"),
      Text("Select this option if you stay plugged in most of the time.",
           "H0; hidden when 0x6F = 1 or 0x6F = 2; greyed out when 0x6F = 0"),
      Text("KX will balance your battery health and battery duration",
           "H0; hidden when 0x6F = 0 or 0x6F = 2; greyed out when 0x6F = 1"),
      Text("Your battery will always charge to 100% to maximize your battery duration. This may shorten your battery "
           "lifespan",
           "H0; hidden when 0x6F = 0 or 0x6F = 1; greyed out when 0x6F = 2"),
  };
}

// --- 0x9001 "Modern Standby Configuration" --------------------------------------
std::vector<Row> ModernStandby() {
  // Applied to the constraint part only. Question 0x70 itself goes without it, or it could not be
  // turned on again once it was off.
  const std::string off = "greyed out when 0x70 = 0";
  // The blank subtitles differ: the three around the question have no condition, while the two
  // just before the constraint heading sit inside the greyed block. Exchanging them changes the
  // expected conditions though the screen looks the same.
  std::vector<Row> rows = {
      Subtitle("Modern Standby Configuration"),
      Subtitle(kBlank),
      {K::OneOf, 0x70, "Modern Standby", Byte("KxModernStandbyConfigurations", 1), "callback", "",
       "0=Disable|1=Enable*"},
      Subtitle(kBlank),
      Subtitle(kBlank),
      Subtitle(kBlank, off),
      Subtitle(kBlank, off),
      Subtitle("Low Power S0 Idle Constraint", off),
  };
  // Holds the three things that vary between the checkboxes; variable, width and condition are the
  // same for all.
  struct Constraint {
    std::uint16_t id;
    const char* prompt;
    int byte;
  };
  // Ids run from 0x71 to 0x82 in the order of display, but the bytes do not follow them: "CPU" is
  // at byte 10 and "Storage" at byte 2. Together the entries use bytes 2 to 19 once each, so a new
  // entry must not reuse one of these.
  const Constraint constraints[] = {
      {0x71, "CPU", 10},   {0x72, "eMmc", 11},   {0x73, "GFX", 9},    {0x74, "HD Audio", 8}, {0x75, "I2C 0", 5},
      {0x76, "I2C 1", 6},  {0x77, "I2C 2", 13},  {0x78, "I2C 3", 14}, {0x79, "I2C 4", 15},   {0x7A, "I2C 5", 16},
      {0x7B, "SDXC", 12},  {0x7C, "SPI 0", 18},  {0x7D, "SPI 1", 19}, {0x7E, "Storage", 2},  {0x7F, "UART 0", 3},
      {0x80, "UART 1", 4}, {0x81, "UART 2", 17}, {0x82, "XHCI", 7},
  };
  for (const Constraint& c : constraints) {
    Row row{K::Checkbox, c.id, c.prompt, Byte("KxModernStandbyConfigurations", c.byte), "", off};
    // The storage constraint is the one checkbox in the list with a callback and with options
    // attached. The options are in the package and so have to be expected, even though the
    // question is a checkbox.
    if (c.id == 0x7E) {
      row.flags = "callback";
      row.values = "0=None*|1=Storage Controller|2=RAID";  // options the browser ignores under a checkbox
    }
    rows.push_back(row);
  }
  return rows;
}

// --- 0x9004 "Remote Management Options" -------------------------------------------
std::vector<Row> RemoteManagement() {
  const std::string amtOff = "greyed out when 0x83 = 0";
  // Either condition is enough to grey the item. With AMT on (0x83 = 1) and the lock set (0x13E =
  // 1) the three provisioning items are grey while the rest stays usable.
  const std::string locked = "greyed out when 0x13E = 1 or 0x83 = 0";
  // The watchdog checkbox 0x8A is itself greyed when AMT is off but may keep its value of 1, so
  // the timers need the test of 0x83 as well.
  const std::string watchdog = "greyed out when 0x8A = 0 or 0x83 = 0";
  // The stored value is an index and not a number of minutes: 0 means 5 and 3 means 20, that is 5
  // * (value + 1).
  const std::string minutes = "0=5*|1=10|2=15|3=20|4=25";
  // The AMT checkbox comes first and without a condition, since every other question in the form
  // is greyed while it is 0.
  return {
      Subtitle(kBlank),
      Subtitle("Remote Management Options"),
      Subtitle(kBlank),
      {K::Checkbox, 0x83, "Active Management (AMT)", Byte("MeOptions", 9)},
      {K::Checkbox, 0x84, "USB Key Provisioning Support", Byte("MeOptions", 4), "", locked},
      {K::Checkbox, 0x85, "USB Redirection Support", Byte("MeOptions", 32), "", locked},
      {K::OneOf, 0x86, "Unconfigure AMT on next boot", Byte("MeOptions", 5), "callback", locked,
       "0=Do Not Apply*|1=Apply"},
      {K::OneOf, 0x87, "SOL Terminal Emulation Mode", Byte("MeOptions", 1), "callback", amtOff, "0=ANSI*|1=VT100"},
      {K::Checkbox, 0x88, "Show Unconfigure ME Confirmation Prompt", Byte("MeOptions", 33), "", amtOff},
      {K::Checkbox, 0x89, "Verbose Boot Messages", Byte("MeOptions", 2), "", amtOff},
      {K::Checkbox, 0x8A, "Watchdog Timer", Byte("MeOptions", 11), "", amtOff},
      {K::OneOf, 0x8B, "    OS Watchdog Timer (min.)", Byte("MeOptions", 12), "callback", watchdog, minutes},
      {K::OneOf, 0x8C, "    BIOS Watchdog Timer (min.)", Byte("MeOptions", 13), "callback", watchdog, minutes},
      {K::OneOf, 0x8D, "CIRA Timeout (min.)", Byte("MeOptions", 19), "callback", amtOff,
       "0=1 min*|1=2 mins|2=3 mins|3=4 mins|4=Never"},
      Subtitle(kBlank),
      Subtitle("Press Escape to Return"),
  };
}

// --- 0x9006 "Electronic Labels" (inside a form-set level SUPPRESS_IF) ---------------
std::vector<Row> ElectronicLabels() {
  // The condition surrounds the whole form, and each statement is expected to report it too, ahead
  // of any condition of its own. It therefore appears in every row, blank subtitles included.
  const std::string shown = "H0; hidden when 0x13D = 0";
  std::vector<Row> rows = {Subtitle(kBlank, shown), Subtitle("Electronic Labels", shown), Subtitle(kBlank, shown)};
  // The last entry has no type name and gives the plain prompt "Electronic Label". The position in
  // this list decides the question id, so the order is part of the expectation.
  const char* prompts[] = {"WWAN", "WLAN", "Modem", "Bluetooth", "NFC", "NIC", "WiGig", "System", ""};
  for (int i = 0; i < 9; ++i) {
    const std::string prompt = *prompts[i] != 0 ? std::string(prompts[i]) + " Electronic Label" : "Electronic Label";
    // Byte 1 + i of ElectronicLabel, bound by helper 0x13C - i.
    rows.push_back({K::Action, static_cast<std::uint16_t>(0x8500 + i), prompt, "-", "callback",
                    shown + "; hidden when " + ifr::Hex(0x13C - i) + " = 0"});
  }
  rows.push_back(Subtitle(kBlank, shown));
  rows.push_back(Subtitle("Press Escape to Return", shown));
  return rows;
}

// --- 0x9007 "Chipset Advanced Setup Options" ----------------------------------------
std::vector<Row> Chipset() {
  // The condition shared by most settings of the form. The checkbox 0x8E is outside it, and so is
  // the goto to the root ports, which stays usable when the settings are inactive.
  const std::string inactive = "greyed out when 0x8E = 0";
  // Builds a one-of row in the shared variable. A given condition replaces the common one and is
  // not added to it, so the three settings that pass their own have to repeat the test of 0x8E.
  auto setting = [&](std::uint16_t id, const char* prompt, int byte, int width, std::string values,
                     std::string conditions = "") {
    return Row{K::OneOf,
               id,
               prompt,
               Byte("ChipsetAdvancedSetupoptions", byte, width),
               "",
               conditions.empty() ? inactive : conditions,
               std::move(values)};
  };
  // Used by both the DMI and the PEG0 link speed, so an edit here changes what is expected of 0x94
  // and 0x99 together; phase3 does the same for 0x96 and 0x9D.
  const std::string linkSpeed = "0=Maximum Possible Link Speed|1=GEN1 Speed|2=GEN2 Speed|3=GEN3 Speed";
  const std::string phase3 = "0=Auto|1=HwEq|2=SwEq|3=Static|4=Disable";
  // Kept as a variable because the row needs a help text, which the constructor does not take.
  Row active{K::Checkbox, 0x8E, "Chipset Advanced Setup Options Active", Byte("ChipsetAdvancedSetupoptions", 1)};
  active.help = "Override Platform Policy Setting";
  // The settings lie one after another in the variable: each byte offset is the previous one plus
  // its width. 0x90 starts at 3 and is 4 wide, so 0x91 starts at 7. The last, 0xA2 at byte 30, is
  // followed by the enable of root port 0 at byte 31. Changing one width would move every offset
  // after it. Option values are stored codes with gaps, such as 15 for 2048 MB.
  return {
      Subtitle(kBlank),
      active,
      Subtitle("SA Policy *****"),
      setting(0x8F, "IGD Aperture Size", 2, 1, "0=128 MB|1=256 MB|3=512 MB|7=1024 MB|15=2048 MB|31=4096 MB"),
      setting(0x90, "Dynamic Video Memory Size", 3, 4,
              "1=32 MB|2=64 MB|4=128 MB|7=224 MB|8=256 MB|9=288 MB|10=320 MB|11=352 MB|12=384 MB|13=416 MB|"
              "14=448 MB|16=512 MB|32=1024 MB|48=1536 MB"),
      setting(0x91, "GTT Stolen Memory Size", 7, 2, "1=2 MB|2=4 MB|3=8 MB"),
      setting(0x92, "MMIO Size", 9, 2,
              "0=Auto|1=512 MB|2=768 MB|3=1024 MB|4=1280 MB|5=1536 MB|6=1792 MB|7=2048 MB|8=2304 MB|9=2560 MB|"
              "10=2816 MB|11=3072 MB"),
      setting(0x93, "MMIO Size Decrease", 11, 2, "0=0 MB|1=256 MB|2=384 MB|3=512 MB|4=640 MB|5=768 MB|6=896 MB",
              "greyed out when 0x8E = 0 or not (0x92 = 0)"),
      setting(0x94, "DMI Max Link Speed", 13, 1, linkSpeed),
      setting(0x95, "DMI Equalization Phase 2 Enable Control", 14, 1, "0=Disable Phase2|1=Enable Phase2|2=Auto"),
      setting(0x96, "DMI Gen3 Equalization Phase3 Method", 15, 1, phase3),
      setting(0x97, "PEG0 ASPM", 16, 1, "0=Disable|1=L0s Enable|2=L1 Enable|3=L0sL1 Enable|4=Auto"),
      setting(0x98, "PEG0 ASPM L0s advanced control", 17, 1,
              "0=Disable|1=L0s Enable on RP|2=L0s Enable on EP|3=L0s Enable on RP & EP",
              "greyed out when 0x8E = 0 or not (0x97 = 1)"),
      setting(0x99, "PEG0 Max Link Speed", 18, 1, linkSpeed),
      setting(0x9A, "PEG0 PCIe Link Width Control", 19, 1, "0=Auto|1=X1 Width|2=X2 Width|3=X4 Width|4=X16 Width"),
      setting(0x9B, "PEG0 Power Down Unused Lanes", 20, 1, "0=Disable|1=Auto"),
      setting(0x9C, "PEG0 GEN3 Equalization Phase 2 Enable Control", 21, 1, "0=Disable|1=Enable|2=Auto"),
      setting(0x9D, "PEG0 Gen3 Equalization Phase3 Method", 22, 1, phase3),
      setting(0x9E, "PEG Gen3 Equalization Phase1 Static Presets", 23, 1, "0=Disable|1=Enable"),
      setting(0x9F, "PEG PCIe Disable Spread Spectrum Clocking", 24, 1, "0=False|1=True"),
      setting(0xA0, "DMI Link ASPM Control", 25, 1, "0=Disabled|2=L1"),
      Subtitle(kBlank),
      Subtitle("CPU Policy *****"),
      setting(0xA1, "PRMRR size with MMIO configuration", 26, 4, "0=32 MB|1=64 MB|2=128 MB",
              "greyed out when 0x8E = 0 or not (0x133 = 1)"),
      setting(0xA2, "PPM Package C State Limit", 30, 1,
              "0=C0C1|1=C2|2=C3|3=C6|4=C7|5=C7s|6=C8|7=C9|8=C10|9=Max|10=CpuDefault|11=Auto"),
      Subtitle(kBlank),
      Subtitle("PCH Policy *****"),
      {K::Ref, 0xA3, "Configure PCIE Root Port"},
      Subtitle(kBlank),
      Subtitle("ME Policy *****"),
      Subtitle(kBlank),
      Subtitle("AMT Policy *****"),
  };
}

// --- 0x8801 "Configure PCIE Root Port" -------------------------------------------------
std::vector<Row> RootPorts() {
  // The table comes to 188 rows: 2 blanks, 24 ports of 7 rows, the DMI setting with a blank, 5
  // coefficient groups of 3 and a closing blank.
  std::vector<Row> rows = {Subtitle(kBlank), Subtitle(kBlank)};
  for (int n = 0; n < 24; ++n) {
    // Five ids for each port, so port 1 starts at 0xA9 and port 23 at 0x117, whose last detail is
    // 0x11B. The DMI setting then goes on with 0x11C.
    const auto q = static_cast<std::uint16_t>(0xA4 + 5 * n);
    // Every port is governed by its own enable, so the condition has to be built inside the loop.
    const std::string disabled = "greyed out when " + ifr::Hex(q) + " = 0";
    const char* v = "ChipsetAdvancedSetupoptions";
    rows.push_back(Subtitle("PCIE Root Port " + std::to_string(n)));
    // Storage is grouped by setting and not by port: 24 enables from byte 31, then 24 bytes each
    // from 55, 79, 103 and 127. Port 5 thus uses bytes 36, 60, 84, 108 and 132. The enable has no
    // condition, so a port that is off can be turned on.
    rows.push_back({K::Checkbox, q, "PCIE Port Enable", Byte(v, 31 + n)});
    rows.push_back({K::Checkbox, static_cast<std::uint16_t>(q + 1), "CLKREQ Support", Byte(v, 55 + n), "", disabled});
    rows.push_back({K::OneOf, static_cast<std::uint16_t>(q + 2), "ASPM", Byte(v, 79 + n), "", disabled,
                    "0=ASPM Disable|1=L0S Enable|2=L1 Enable|3=L0S L1 Enable|4=ASPM Auto"});
    // The space after "L1_1_2" belongs to the expected option text, and trimming it makes the
    // comparison fail.
    rows.push_back({K::OneOf, static_cast<std::uint16_t>(q + 3), "L1 Substates", Byte(v, 103 + n), "", disabled,
                    "0=Disable|1=L1_1|2=L1_2|3=L1_1_2 "});
    rows.push_back({K::OneOf, static_cast<std::uint16_t>(q + 4), "GenSpeed", Byte(v, 127 + n), "", disabled,
                    "0=Auto|1=Gen1|2=Gen2|3=Gen3"});
    rows.push_back(Subtitle(kBlank));
  }
  // Byte 151 comes right after the last port setting, which is port 23's GenSpeed at 127 + 23 =
  // 150.
  Row dmi{K::OneOf, 0x11C, "DMI Link ASPM Control", Byte("ChipsetAdvancedSetupoptions", 151),
          "",       "",    "0=Disable|1=Enable"};
  // The line break is a carriage return and a line feed, and both are compared.
  dmi.help = "The control of Active State Power Management of the DMI Link.\r\nAuto is equal to POR setting.";
  rows.push_back(dmi);
  rows.push_back(Subtitle(kBlank));
  // Only the Cm defaults differ from one coefficient to the next; every Cp has the default 2.
  const int cmDefaults[] = {6, 4, 8, 2, 10};
  for (int i = 0; i < 5; ++i) {
    const std::string coeff = "PCIe Gen3 SW EQ Coeff" + std::to_string(i);
    // Ids alternate between Cm and Cp, but storage keeps all five Cm values together, followed by
    // the five Cp values, each 2 bytes wide. For i = 4 the ids are 0x125 and 0x126 while the bytes
    // are 160 and 170.
    rows.push_back({K::Numeric, static_cast<std::uint16_t>(0x11D + 2 * i), coeff + " Cm",
                    Byte("ChipsetAdvancedSetupoptions", 152 + 2 * i, 2), "", "",
                    "0..63 step 1 default " + std::to_string(cmDefaults[i])});
    rows.push_back({K::Numeric, static_cast<std::uint16_t>(0x11E + 2 * i), coeff + " Cp",
                    Byte("ChipsetAdvancedSetupoptions", 162 + 2 * i, 2), "", "", "0..63 step 1 default 2"});
    rows.push_back(Subtitle(kBlank));
  }
  // This blank comes on top of the one that ends the last coefficient group, so the form closes
  // with two.
  rows.push_back(Subtitle(kBlank));
  return rows;
}

// --- 0x850D "MAC Address Pass Through" -------------------------------------------------
std::vector<Row> MacPassThrough() {
  // Three separate reasons grey the first area: the feature is disabled, the embedded LAN address
  // is reused, or the system address is chosen (0x850C = 1) while 0x132 is 0. With 0x850C = 2 the
  // last reason does not apply, so a custom address leaves the area usable even if 0x132 is 0.
  const std::string first = "G0; greyed out when 0x850C = 0 or 0x8514 = 1 or (0x132 = 0 and 0x850C = 1)";
  const std::string other = "G0; greyed out when 0x850C = 0";
  // Here the greying surrounds the hiding, the reverse of the nesting in the power form, and the
  // expected string lists the outer condition first. Swapping the two parts would fail the test
  // although the same questions are named.
  Row reuse{K::Checkbox,
            0x8514,
            "Reuse Embedded LAN Address",
            Byte("KxHBMAEmbeddedLanConfig", 0),
            "callback",
            "G0; greyed out when 0x850C = 0; hidden when 0x131 = 0"};
  reuse.help = "Reuse the embedded LAN's MAC address instead of System or Custom";
  // Each area is a numbered label followed by a label 0xFFFF, and both carry the same condition.
  // The numbers go 0x850E, 0x8512, 0x8510, so they are not in ascending order.
  return {
      Subtitle("MAC Address Pass Through"),
      Subtitle(kBlank),
      {K::OneOf, 0x850C, "Host Based MAC Address", Byte("KxHostBaseMacAddress", 0), "callback", "",
       "0=Disabled|1=System Address*|2=Custom Address"},
      Subtitle(kBlank),
      Label(0x850E, first),
      Label(0xFFFF, first),
      Subtitle(kBlank),
      reuse,
      Subtitle(kBlank),
      Label(0x8512, other),
      Label(0xFFFF, other),
      Subtitle(kBlank),
      Label(0x8510, other),
      Label(0xFFFF, other),
  };
}

// The expected rows are reached through a function pointer, so a table is built only when its test
// runs. By then the string constants used in it, such as kBlank and H0, have been constructed.
struct FormCase {
  const char* name;
  std::uint16_t formId;
  const char* title;
  std::vector<Row> (*rows)();
  const char* formConditions;  // conditions around the FORM opcode itself
};
// Lets googletest print the form's name for a parameter in place of its raw bytes.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

// Only the electronic labels form has a condition around the form itself, and it is wider than the
// one its statements report: the form also hides when 0x130 = 0.
const FormCase kForms[] = {
    {"PowerManagementOptions", 0x9005, "Power Management Options", PowerManagement, ""},
    {"ModernStandbyConfiguration", 0x9001, "Modern Standby Configuration", ModernStandby, ""},
    {"RemoteManagementOptions", 0x9004, "Remote Management Options", RemoteManagement, ""},
    {"ElectronicLabels", 0x9006, "Electronic Labels", ElectronicLabels, "hidden when 0x130 = 0 or 0x13D = 0"},
    {"ChipsetAdvancedSetupOptions", 0x9007, "Chipset Advanced Setup Options", Chipset, ""},
    {"ConfigurePcieRootPort", 0x8801, "Configure PCIE Root Port", RootPorts, ""},
    {"MacAddressPassThrough", 0x850D, "MAC Address Pass Through", MacPassThrough, ""},
};

// Holds no state; it only gives the tests below their FormCase.
class PartTwoForm : public ::testing::TestWithParam<FormCase> {};

TEST_P(PartTwoForm, TitleAndFormLevelConditions) {
  const FormCase& c = GetParam();
  const ifr::Form* form = FindForm(c.formId);
  // Has to stop the test, because the form is dereferenced next.
  ASSERT_NE(form, nullptr) << "no form " << ifr::Hex(c.formId);
  EXPECT_EQ(English(form->title), c.title);
  EXPECT_EQ(Conditions(form->conditions), c.formConditions);
}

TEST_P(PartTwoForm, EveryRowInOrder) {
  const FormCase& c = GetParam();
  const ifr::Form* form = FindForm(c.formId);
  ASSERT_NE(form, nullptr) << "no form " << ifr::Hex(c.formId);
  const std::vector<Row> expected = c.rows();
  // The loop indexes the decoded statements by the expected count, so a difference in size must
  // end the test here. Otherwise a shorter form would be read past its end.
  ASSERT_EQ(form->statements.size(), expected.size()) << "statements of form " << ifr::Hex(c.formId);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Row& want = expected[i];
    const ifr::Statement& s = form->statements[i];
    // Adds the row to every failure inside this iteration. Rows without a prompt, such as labels
    // and blank subtitles, are identified by their number.
    SCOPED_TRACE("row " + std::to_string(i) + ": " + ifr::StatementKindName(want.kind) + " " +
                 (want.prompt.empty() ? ifr::Hex(want.id) : "\"" + want.prompt + "\""));
    // A wrong kind usually means that the rows are shifted against each other, so the test stops
    // instead of reporting each later row. The right side is made a std::string so that the text
    // is compared and not a pointer.
    ASSERT_EQ(ifr::StatementKindName(s.kind), std::string(ifr::StatementKindName(want.kind)));
    if (want.kind == K::Label) {
      EXPECT_EQ(s.labelNumber, want.id);
    } else {
      EXPECT_EQ(English(s.prompt), want.prompt);
      if (want.kind != K::Subtitle) {
        EXPECT_EQ(English(s.help), want.help);
        // Checks both directions: a row without help must use the string id 0x20E, and a row with
        // help must not. Comparing the English text alone would accept any other string that
        // happens to be empty.
        EXPECT_EQ(s.help == 0x20E, want.help.empty()) << "an empty help is the shared empty string";
      } else {
        EXPECT_EQ(s.help, 0) << "subtitles carry no help";
        EXPECT_EQ(s.flags, 0);
      }
    }
    if (want.kind == K::Text) {
      EXPECT_EQ(s.textTwo, 0x20E) << "second text";
    }
    if (s.question) {
      // Also fails when a row that should not be a question turns out to be one, since subtitles
      // and texts have the expected id 0. The branch below covers the opposite case, a question
      // kind decoded without its question.
      EXPECT_EQ(s.question->questionId, want.id);
    } else {
      EXPECT_TRUE(want.kind == K::Subtitle || want.kind == K::Text || want.kind == K::Label);
    }
    // From here on the properties are compared as text and without stopping, so one run reports
    // every property of a row that differs.
    EXPECT_EQ(Storage(s), want.storage);
    EXPECT_EQ(QuestionFlags(s), want.flags);
    EXPECT_EQ(ConditionsOfStatement(*form, s), want.conditions);
    EXPECT_EQ(Values(s), want.values);
    // The one goto in these seven tables is 0xA3 in the chipset form, so the target can be a
    // constant. Another goto in the tables would need a field in Row.
    if (want.kind == K::Ref) {
      EXPECT_EQ(s.targetForm, 0x8801);
    }
    if (want.kind == K::Action) {
      EXPECT_EQ(s.questionConfig, 0) << "no configuration string";
    }
    if (want.kind == K::OneOf && !s.options.empty()) {
      // Range from the lowest to the highest option value, step 0.
      std::uint64_t low = s.options.front().value, high = low;
      // The options need not be sorted or without gaps. For "DMI Link ASPM Control" (0xA0) with
      // values 0 and 2 this gives 0 and 2; for the video memory size it gives 1 and 48.
      for (const ifr::Option& o : s.options) {
        low = std::min(low, o.value);
        high = std::max(high, o.value);
      }
      EXPECT_EQ(s.minimum, low);
      EXPECT_EQ(s.maximum, high);
      EXPECT_EQ(s.step, 0u);
    }
    if (want.kind == K::OneOf || want.kind == K::Numeric) {
      // Widths 1, 2 and 4 become 0, 1 and 2. Any other width also ends up as 2, but the storage
      // comparison above would already have reported it.
      const int widthCode = s.width == 1 ? 0 : s.width == 2 ? 1 : 2;
      // A one-byte setting expects 0x10, a two-byte one 0x11 and a four-byte one 0x12.
      EXPECT_EQ(s.flags, 0x10 | widthCode) << "unsigned decimal, storage width";
    }
    // Runs for every kind that has options, so the options attached to the storage checkbox are
    // checked as well.
    for (const ifr::Option& o : s.options) {
      const int type = s.width == 1 ? 0 : s.width == 2 ? 1 : 2;
      EXPECT_EQ(o.type, type) << "option value type follows the width";
      // Only the low four bits hold the type; the mask leaves the remaining flag bits out of this
      // comparison.
      EXPECT_EQ(o.flags & 0x0F, type);
    }
  }
}

// The parameter names become part of the test names, so the names in kForms must be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Advanced, PartTwoForm, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

// The forms follow form 0x9 and precede form 0xC, in this order.
TEST(PartTwoForms, StandBetweenGraphicsAndScheduledPowerOn) {
  std::vector<std::uint16_t> order;
  for (const ifr::Form& f : FormSet().forms) order.push_back(f.formId);
  const std::vector<std::uint16_t> part = {0x9, 0x9005, 0x9001, 0x9004, 0x9006, 0x9007, 0x8801, 0x850D, 0xC};
  // std::search needs the nine ids next to each other, so a form added between two of them fails
  // the test just as a changed order does. Forms before 0x9 or after 0xC make no difference.
  auto at = std::search(order.begin(), order.end(), part.begin(), part.end());
  EXPECT_NE(at, order.end()) << "forms in package order";
}

// Question ids below 0x1000 continue the form set's numbering in order of
// appearance: 0x6A .. 0x126 here, without gaps.
TEST(PartTwoForms, QuestionIdsBelow0x1000RunFrom0x6ATo0x126) {
  std::vector<std::uint16_t> ids;
  // The forms are listed in package order, since the ids are collected by appearance and would not
  // rise steadily in another order.
  for (std::uint16_t formId : {0x9005, 0x9001, 0x9004, 0x9006, 0x9007, 0x8801, 0x850D}) {
    const ifr::Form* form = FindForm(formId);
    ASSERT_NE(form, nullptr);
    // The limit of 0x1000 drops ids such as 0x8800, 0x9000, 0x8500 and 0x850C, which are outside
    // the running numbering. The labels form contributes nothing for that reason.
    for (const ifr::Statement& s : form->statements)
      if (s.question && s.question->questionId < 0x1000) ids.push_back(s.question->questionId);
  }
  // That is 189 ids: 6 from power management, 19 from modern standby, 11 from remote management,
  // 22 from the chipset form and 131 from the root ports. The size is checked first, so that a
  // missing or extra question ends the test with one message.
  ASSERT_EQ(ids.size(), 0x127u - 0x6Au);
  // Comparing by position finds gaps, duplicates and wrong order alike. A question inserted in the
  // middle shows up here as every later id being off by one.
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], 0x6A + i) << "appearance " << i;
}

}  // namespace
}  // namespace advanced
