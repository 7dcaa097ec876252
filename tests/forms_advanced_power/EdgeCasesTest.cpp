// The behaviour the power, standby, remote-management, label, chipset and
// MAC pass-through forms promise, seen through the simulated form browser
// with the driver serving the varstores: one table of cases, each the bytes
// other firmware leaves in the variables, what the user changes, and what
// the user then sees of each item.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "AdvancedPackage.h"
#include "DriverMachine.h"
#include "ifr/Text.h"

namespace advanced {
namespace {

using V = sim::Visibility;

// An item of a form: a question by id, a text or subtitle by its English
// prompt, or a label by number (the occurrence counts labels of that number
// from 0); the whole form when nothing else is given.
struct Item {
  // Zero means the whole form is not yet chosen, so each builder below fills it in. At most one of
  // question, text and label should be set, because Describe and Sees test them one after another
  // and in different orders.
  std::uint16_t form = 0;
  // Zero stands for "no question", so an item can't name a question by id 0.
  std::uint16_t question = 0;
  std::string text;
  std::optional<std::uint16_t> label;
  int occurrence = 0;
};
// The four builders keep an Item to one way of naming something. Q sets the question id, T the
// English prompt, L the label number with its occurrence, and F nothing but the form. A T with an
// empty text would equal an F and so be read as the whole form, which means blank subtitles can't
// be addressed.
Item Q(std::uint16_t form, std::uint16_t question) { return {form, question, "", std::nullopt, 0}; }
Item T(std::uint16_t form, std::string text) { return {form, 0, std::move(text), std::nullopt, 0}; }
Item L(std::uint16_t form, std::uint16_t label, int occurrence = 0) { return {form, 0, "", label, occurrence}; }
Item F(std::uint16_t form) { return {form, 0, "", std::nullopt, 0}; }

// Names the item in failure messages. Q(0x9005, 0x6C), for instance, gives the form, then
// "question", then the id, both numbers written by ifr::Hex; an F item falls through to the form
// alone.
std::string Describe(const Item& item) {
  std::string where = "form " + ifr::Hex(item.form);
  if (item.question) return where + " question " + ifr::Hex(item.question);
  if (!item.text.empty()) return where + " \"" + item.text + "\"";
  if (item.label) return where + " label " + ifr::Hex(*item.label) + " #" + std::to_string(item.occurrence);
  return where;
}

// One byte poked into a variable. A wider field needs one preset for each byte that matters.
struct Preset {
  const char* variable;
  std::size_t offset;
  std::uint8_t value;
};
// A new value for a question, found by its id alone. The test reads the value back as an unsigned
// integer, so only questions holding such a value fit here.
struct Change {
  std::uint16_t question;
  std::uint64_t value;
};
// The visibility expected of one item after all presets and changes of the case have been applied.
struct Sight {
  Item item;
  V visibility;
};

// One row of the table. The test applies presets, opens the browser, makes the changes in order
// and then checks every sight, so sights describe only the final state and not the steps between.
struct EdgeCase {
  const char* name;
  std::vector<Preset> presets;  // after the driver's start, before the browser opens
  std::vector<Change> changes;
  std::vector<Sight> sights;
};
// googletest finds this by argument-dependent lookup and prints the case name; without it a
// failure would dump the raw bytes of the struct.
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

constexpr std::uint16_t kPower = 0x9005, kStandby = 0x9001, kRemote = 0x9004, kLabels = 0x9006, kChipset = 0x9007,
                        kPorts = 0x8801, kMac = 0x850D, kTop = 0x1;

// These texts are looked up by exact comparison with the English prompt, so the leading spaces and
// the punctuation count. A reworded prompt shows up as "is not in the form" and not as a wrong
// visibility.
const char* const kDeepWarning1 =
    "    Warning!! Due to Deep Sleep is Enabled, if you remove AC power from the computer, Wake on USB function";
const char* const kDeepWarning2 = "    will be automatically disabled.";
const char* const kStandbyNote = "Deep Sleep has been gray out because Modern Standby is set to On.";
const char* const kHealth1 =
    "This setting will maximize battery health by lowering your maximum battery charge level to 80%.";
const char* const kHealth2 = "Select this option if you stay plugged in most of the time.";
const char* const kBalance = "KX will balance your battery health and battery duration";
const char* const kDuration =
    "Your battery will always charge to 100% to maximize your battery duration. This may shorten your battery "
    "lifespan";

// The three battery settings have four explanation lines, because the first setting owns two of
// them, which must appear and vanish together. The line of the chosen setting is expected as
// GrayedOut, since it is there to be read and not selected, and the others as Suppressed.
std::vector<Sight> Battery(V health, V balance, V duration) {
  return {{T(kPower, kHealth1), health},
          {T(kPower, kHealth2), health},
          {T(kPower, kBalance), balance},
          {T(kPower, kDuration), duration}};
}

// Every item of "Remote Management Options" but the AMT checkbox.
std::vector<Sight> RemoteItems(V provisioning, V rest, V timers) {
  // The AMT checkbox 0x83 is expected Shown whatever the arguments are, since it must stay usable
  // to switch the rest back on. The others split by condition: 0x84 to 0x86 also depend on the
  // provisioning lock, 0x8B and 0x8C also on the watchdog.
  std::vector<Sight> sights = {{Q(kRemote, 0x83), V::Shown}};
  for (std::uint16_t q : {0x84, 0x85, 0x86}) sights.push_back({Q(kRemote, q), provisioning});
  for (std::uint16_t q : {0x87, 0x88, 0x89, 0x8A, 0x8D}) sights.push_back({Q(kRemote, q), rest});
  for (std::uint16_t q : {0x8B, 0x8C}) sights.push_back({Q(kRemote, q), timers});
  return sights;
}

// The chipset settings from "IGD Aperture Size" to "PPM Package C State
// Limit", the goto to the root ports and a sample of that form.
std::vector<Sight> Chipset(V settings) {
  // Expecting Shown for all settings takes more than the active byte: 0x98 needs PEG0 ASPM (byte
  // 16) at 1, 0x93 needs MMIO size at 0, and 0xA1 needs SoftwareGuardTech byte 1 at 1. A case that
  // passes V::Shown has to arrange these.
  std::vector<Sight> sights = {{Q(kChipset, 0x8E), V::Shown}};
  // Twenty questions with consecutive ids. The active checkbox 0x8E before them and the goto 0xA3
  // after them are pushed separately because they stay Shown in both cases.
  for (std::uint16_t q = 0x8F; q <= 0xA2; ++q) sights.push_back({Q(kChipset, q), settings});
  sights.push_back({Q(kChipset, 0xA3), V::Shown});
  // This is port 0's group, the enable 0xA4 and its details 0xA5 to 0xA8. The details grey when
  // the enable is off, so callers preset byte 31 to 1; otherwise these sights would fail for a
  // reason unrelated to the chipset switch.
  for (std::uint16_t q = 0xA4; q <= 0xA8; ++q) sights.push_back({Q(kPorts, q), V::Shown});
  // The DMI setting 0x11C and the ten coefficients after it, which have no condition of their own.
  for (std::uint16_t q = 0x11C; q <= 0x126; ++q) sights.push_back({Q(kPorts, q), V::Shown});
  return sights;
}

// Port N's enable and its four details.
std::vector<Sight> Port(int n, V details) {
  // Each port takes five consecutive question ids starting at 0xA4. Port 23 gives 0xA4 + 115 =
  // 0x117, the id that the "RootPortEnabledInTheBrowser" case changes. The enable itself is
  // expected Shown in either state, so that it can be switched back.
  const auto q = static_cast<std::uint16_t>(0xA4 + 5 * n);
  std::vector<Sight> sights = {{Q(kPorts, q), V::Shown}};
  for (int i = 1; i <= 4; ++i) sights.push_back({Q(kPorts, static_cast<std::uint16_t>(q + i)), details});
  return sights;
}

// Concatenates in the order given. The order only affects the sequence of failure messages, since
// each sight is checked on its own.
std::vector<Sight> Join(std::initializer_list<std::vector<Sight>> parts) {
  std::vector<Sight> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Label 0xFFFF occurs three times in this form, once after each numbered label, so the occurrence
// 0, 1 or 2 picks the one closing the first, second or third area. Only the first area has extra
// conditions, hence its separate argument.
std::vector<Sight> MacLabels(V first, V others) {
  return {{L(kMac, 0x850E), first},     {L(kMac, 0xFFFF, 0), first}, {L(kMac, 0x8512), others},
          {L(kMac, 0xFFFF, 1), others}, {L(kMac, 0x8510), others},   {L(kMac, 0xFFFF, 2), others}};
}

// Bytes of the variables, by name.
constexpr const char* kMs = "KxModernStandbyConfigurations";  // 0 offering, 1 modern standby
// The byte offsets noted here drive RemoteItems: byte 9 stands behind 0x83, byte 11 behind 0x8A,
// and byte 3 greys the provisioning items when it is 1.
constexpr const char* kMe = "MeOptions";                      // 3 locked, 9 AMT, 11 watchdog
constexpr const char* kLabel = "ElectronicLabel";
constexpr const char* kCaso = "ChipsetAdvancedSetupoptions";
constexpr const char* kMac0 = "KxHostBaseMacAddress";

// Each row should preset every byte its sights depend on, or knowingly rely on what the driver's
// start leaves. "AmtOnWithProvisioningLocked" pokes MeOptions bytes 9, 3 and 11 to 1, so 0x84 to
// 0x86 are grey while the other items and both timers are shown.
// "RootPortDetailsGreyedWhileItsEnableIsOff" pokes only bytes 36 and 53, for ports 5 and 22, and
// counts on ports 0 and 23 being off already. The names become test names, so they must be unique
// and hold only letters, digits and underscores.
const EdgeCase kCases[] = {
    // --- Modern standby against deep sleep and wake on lid ---------------------
    {"ModernStandbyOnGreysDeepSleepHidesLidWake",
     {{kMs, 0, 1}, {kMs, 1, 1}, {"DeepS3Support", 0, 1}, {"KX_UefiBootOrder", 77, 1}},
     {},
     {{Q(kPower, 0x8800), V::GrayedOut},
      {Q(kPower, 0x6C), V::Suppressed},
      {Q(kPower, 0x6D), V::Shown},
      {Q(kPower, 0x9000), V::Shown},
      {T(kPower, kStandbyNote), V::GrayedOut},
      {Q(kTop, 0xE), V::Suppressed}}},
    {"ModernStandbyInItsOwnMenuShowsNoCheckboxAndNoNote",
     {{kMs, 0, 2}, {kMs, 1, 1}, {"DeepS3Support", 0, 1}, {"KX_UefiBootOrder", 77, 1}},
     {},
     {{Q(kPower, 0x8800), V::GrayedOut},
      {Q(kPower, 0x6C), V::Suppressed},
      {Q(kPower, 0x9000), V::Suppressed},
      {T(kPower, kStandbyNote), V::Suppressed},
      {Q(kTop, 0xE), V::Shown},
      {Q(kStandby, 0x70), V::Shown},
      {Q(kStandby, 0x71), V::Shown},
      {T(kStandby, "Low Power S0 Idle Constraint"), V::Shown}}},
    {"ModernStandbyNotOfferedShowsNoNote",
     {{kMs, 0, 0}, {kMs, 1, 1}, {"DeepS3Support", 0, 1}, {"KX_UefiBootOrder", 77, 1}},
     {},
     {{Q(kPower, 0x8800), V::GrayedOut},
      {Q(kPower, 0x9000), V::Suppressed},
      {T(kPower, kStandbyNote), V::Suppressed},
      {Q(kTop, 0xE), V::Suppressed}}},
    {"ModernStandbyOffLeavesDeepSleepAndLidWakeAndGreysTheConstraints",
     {{kMs, 0, 1}, {kMs, 1, 0}, {"DeepS3Support", 0, 1}, {"KX_UefiBootOrder", 77, 1}},
     {},
     {{Q(kPower, 0x8800), V::Shown},
      {Q(kPower, 0x6C), V::Shown},
      {Q(kPower, 0x9000), V::Shown},
      {T(kPower, kStandbyNote), V::Suppressed},
      {Q(kStandby, 0x70), V::Shown},
      {T(kStandby, "Low Power S0 Idle Constraint"), V::GrayedOut},
      {Q(kStandby, 0x71), V::GrayedOut},
      {Q(kStandby, 0x7E), V::GrayedOut},
      {Q(kStandby, 0x82), V::GrayedOut}}},
    {"ModernStandbyCheckboxAndNoteGreyedWithoutUefiBootOrder",
     {{kMs, 0, 1}, {kMs, 1, 1}, {"DeepS3Support", 0, 1}, {"KX_UefiBootOrder", 77, 0}},
     {},
     {{Q(kPower, 0x9000), V::GrayedOut}, {T(kPower, kStandbyNote), V::GrayedOut}}},
    {"ModernStandbyTurnedOnWithTheCheckbox",
     {{kMs, 0, 1}, {kMs, 1, 0}, {"DeepS3Support", 0, 1}, {"KX_UefiBootOrder", 77, 1}},
     {{0x9000, 1}},
     {{Q(kPower, 0x8800), V::GrayedOut},
      {Q(kPower, 0x6C), V::Suppressed},
      {T(kPower, kStandbyNote), V::GrayedOut},
      {Q(kStandby, 0x71), V::Shown}}},
    {"ModernStandbyTurnedOffInItsMenu",
     {{kMs, 0, 2}, {kMs, 1, 1}, {"DeepS3Support", 0, 1}},
     {{0x70, 0}},
     {{Q(kPower, 0x8800), V::Shown}, {Q(kPower, 0x6C), V::Shown}, {Q(kStandby, 0x7D), V::GrayedOut}}},

    // --- Deep sleep and its warning ----------------------------------------------
    {"DeepSleepUnsupportedHidesItAndItsWarning",
     {{"DeepS3Support", 0, 0}, {"DeepS3", 0, 1}},
     {},
     {{Q(kPower, 0x8800), V::Suppressed},
      {T(kPower, kDeepWarning1), V::Suppressed},
      {T(kPower, kDeepWarning2), V::Suppressed}}},
    {"DeepSleepOnShowsItsWarningGreyed",
     {{"DeepS3Support", 0, 1}, {"DeepS3", 0, 1}},
     {},
     {{Q(kPower, 0x8800), V::Shown},
      {T(kPower, kDeepWarning1), V::GrayedOut},
      {T(kPower, kDeepWarning2), V::GrayedOut}}},
    {"DeepSleepTurnedOffHidesTheWarning",
     {{"DeepS3Support", 0, 1}, {"DeepS3", 0, 1}},
     {{0x8800, 0}},
     {{T(kPower, kDeepWarning1), V::Suppressed}, {T(kPower, kDeepWarning2), V::Suppressed}}},

    // --- View-only menus -----------------------------------------------------------
    {"ViewOnlyGreysOrHidesPowerItemsButNotTheRootPorts",
     {{"SetupMiscMemFlags", 0, 0},
      {"DeepS3Support", 0, 1},
      {"PlatformSupport", 13, 1},
      {kMs, 0, 1},
      {"KX_UefiBootOrder", 77, 1},
      {kLabel, 0, 1},
      {kCaso, 1, 1},
      {kCaso, 31, 1},
      {kMac0, 0, 1},
      {kMac0, 1, 1}},
     {},
     Join({{{Q(kPower, 0x6A), V::GrayedOut},
            {Q(kPower, 0x6B), V::GrayedOut},
            {Q(kPower, 0x8800), V::Suppressed},
            {Q(kPower, 0x6C), V::Suppressed},
            {Q(kPower, 0x6D), V::Suppressed},
            {Q(kPower, 0x6E), V::Suppressed},
            {Q(kPower, 0x9000), V::Shown},
            {Q(kPower, 0x8604), V::Suppressed},
            {Q(kPower, 0x6F), V::Suppressed},
            {T(kPower, kHealth1), V::Suppressed},
            {F(kLabels), V::Suppressed},
            {Q(kChipset, 0x8F), V::Shown},
            {Q(kMac, 0x850C), V::Shown},
            {Q(kMac, 0x8514), V::GrayedOut}},
           MacLabels(V::GrayedOut, V::GrayedOut),
           Port(0, V::Shown)})},

    // --- Battery Health Manager: each value its own explanation ---------------------
    {"BatteryHealthMaximized",
     {{"MiscMobileKBCBatteryMgmt", 0, 1}},
     {{0x6F, 0}},
     Battery(V::GrayedOut, V::Suppressed, V::Suppressed)},
    {"BatteryChargingManaged", {}, {{0x6F, 1}}, Battery(V::Suppressed, V::GrayedOut, V::Suppressed)},
    {"BatteryDurationMaximized", {}, {{0x6F, 2}}, Battery(V::Suppressed, V::Suppressed, V::GrayedOut)},

    // --- Power control ------------------------------------------------------------
    {"PowerControlGreyedWhilePowerOnWhenAcDetected",
     {{"PlatformSupport", 13, 1}, {"MiscMobileKBCBootOptionConfig", 0, 1}},
     {},
     {{Q(kPower, 0x8604), V::GrayedOut}}},
    {"PowerControlShownWhenAvailable", {{"PlatformSupport", 13, 1}}, {}, {{Q(kPower, 0x8604), V::Shown}}},
    {"PowerControlHiddenWhenUnavailable", {{"PlatformSupport", 13, 0}}, {}, {{Q(kPower, 0x8604), V::Suppressed}}},

    // --- Remote management ---------------------------------------------------------
    {"AmtOffGreysEverythingElse",
     {{kMe, 9, 0}, {kMe, 11, 1}},
     {},
     RemoteItems(V::GrayedOut, V::GrayedOut, V::GrayedOut)},
    {"AmtOnShowsEverything", {{kMe, 9, 1}, {kMe, 11, 1}}, {}, RemoteItems(V::Shown, V::Shown, V::Shown)},
    {"AmtOnWithProvisioningLocked",
     {{kMe, 9, 1}, {kMe, 3, 1}, {kMe, 11, 1}},
     {},
     RemoteItems(V::GrayedOut, V::Shown, V::Shown)},
    {"AmtOnWithoutWatchdog", {{kMe, 9, 1}, {kMe, 11, 0}}, {}, RemoteItems(V::Shown, V::Shown, V::GrayedOut)},
    {"AmtTurnedOffInTheBrowser",
     {{kMe, 9, 1}, {kMe, 11, 1}},
     {{0x83, 0}},
     RemoteItems(V::GrayedOut, V::GrayedOut, V::GrayedOut)},

    // --- Electronic labels ---------------------------------------------------------
    {"NoElectronicLabelsSuppressTheFormAndItsEntry",
     {{kLabel, 0, 0}, {kLabel, 1, 1}, {kLabel, 9, 1}},
     {},
     {{F(kLabels), V::Suppressed},
      {Q(kTop, 0xC), V::Suppressed},
      {T(kLabels, "Electronic Labels"), V::Suppressed},
      {Q(kLabels, 0x8500), V::Suppressed},
      {Q(kLabels, 0x8508), V::Suppressed}}},
    {"ElectronicLabelsShowTheFormAndEachOfferedLabel",
     {{kLabel, 0, 1}, {kLabel, 1, 1}, {kLabel, 9, 1}},
     {},
     {{F(kLabels), V::Shown},
      {Q(kTop, 0xC), V::Shown},
      {T(kLabels, "Electronic Labels"), V::Shown},
      {Q(kLabels, 0x8500), V::Shown},
      {Q(kLabels, 0x8501), V::Suppressed},
      {Q(kLabels, 0x8504), V::Suppressed},
      {Q(kLabels, 0x8507), V::Suppressed},
      {Q(kLabels, 0x8508), V::Shown}}},

    // --- Chipset options and the root ports ------------------------------------------
    {"ChipsetInactiveGreysTheSettingsButNotTheRootPorts",
     {{kCaso, 1, 0}, {kCaso, 31, 1}, {"SoftwareGuardTech", 1, 1}},
     {},
     Chipset(V::GrayedOut)},
    {"ChipsetActiveShowsTheSettings",
     {{kCaso, 1, 1}, {kCaso, 16, 1}, {kCaso, 31, 1}, {"SoftwareGuardTech", 1, 1}},
     {},
     Chipset(V::Shown)},
    {"MmioSizeOtherThanAutoGreysItsDecrease",
     {{kCaso, 1, 1}, {kCaso, 9, 3}},
     {},
     {{Q(kChipset, 0x92), V::Shown}, {Q(kChipset, 0x93), V::GrayedOut}}},
    {"Peg0AspmOtherThanL0sGreysItsAdvancedControl",
     {{kCaso, 1, 1}, {kCaso, 16, 2}},
     {},
     {{Q(kChipset, 0x97), V::Shown}, {Q(kChipset, 0x98), V::GrayedOut}}},
    {"PrmrrSizeNeedsSgxEnabled",
     {{kCaso, 1, 1}, {"SoftwareGuardTech", 1, 2}},
     {},
     {{Q(kChipset, 0xA1), V::GrayedOut}, {Q(kChipset, 0xA2), V::Shown}}},
    {"RootPortDetailsGreyedWhileItsEnableIsOff",
     {{kCaso, 31 + 5, 1}, {kCaso, 31 + 22, 1}},
     {},
     Join({Port(0, V::GrayedOut), Port(5, V::Shown), Port(22, V::Shown), Port(23, V::GrayedOut)})},
    {"RootPortEnabledInTheBrowser", {{kCaso, 31 + 23, 0}}, {{0x117, 1}}, Port(23, V::Shown)},
    {"RootPortDisabledInTheBrowser", {{kCaso, 31 + 12, 1}}, {{0xA4 + 5 * 12, 0}}, Port(12, V::GrayedOut)},

    // --- MAC address pass-through -----------------------------------------------------
    {"HostBasedMacAddressDisabledGreysEverything",
     {{kMac0, 0, 0}, {kMac0, 1, 1}, {"PlatformSupport", 31, 1}},
     {},
     Join({{{Q(kMac, 0x850C), V::Shown}, {Q(kMac, 0x8514), V::GrayedOut}}, MacLabels(V::GrayedOut, V::GrayedOut)})},
    {"SystemAddressShowsAllAreas",
     {{kMac0, 0, 1}, {kMac0, 1, 1}, {"PlatformSupport", 31, 1}},
     {},
     Join({{{Q(kMac, 0x8514), V::Shown}}, MacLabels(V::Shown, V::Shown)})},
    {"SystemAddressWithoutOneGreysTheFirstArea",
     {{kMac0, 0, 1}, {kMac0, 1, 0}, {"PlatformSupport", 31, 1}},
     {},
     Join({{{Q(kMac, 0x8514), V::Shown}}, MacLabels(V::GrayedOut, V::Shown)})},
    {"CustomAddressWithoutSystemAddressShowsAllAreas",
     {{kMac0, 0, 2}, {kMac0, 1, 0}, {"PlatformSupport", 31, 1}},
     {},
     MacLabels(V::Shown, V::Shown)},
    {"ReusingTheEmbeddedLanAddressGreysTheFirstArea",
     {{kMac0, 0, 2}, {kMac0, 1, 1}, {"PlatformSupport", 31, 1}},
     {{0x8514, 1}},
     MacLabels(V::GrayedOut, V::Shown)},
    {"NoEmbeddedLanHidesReuse", {{kMac0, 0, 1}, {"PlatformSupport", 31, 0}}, {}, {{Q(kMac, 0x8514), V::Suppressed}}},
};

// Combines the machine that runs the driver with googletest's parameter interface, so each table
// row gets a fresh fixture and no variable bytes carry over from one case to the next through it.
class EdgeCases : public DriverMachine, public ::testing::WithParamInterface<EdgeCase> {
 protected:
  // What the user sees of the item; nullopt (with a failure) when the form
  // or item is not there.
  std::optional<V> Sees(sim::BrowserSession& session, const Item& item) {
    // The form is viewed anew for each item, so the answer reflects the values after the latest
    // change.
    auto view = session.ViewForm(0, item.form);
    if (!view.ok()) {
      ADD_FAILURE() << Describe(item) << ": " << view.error().ToString();
      return std::nullopt;
    }
    // An F item has none of the three selectors set, and what counts is then the visibility of the
    // form as a whole.
    if (item.question == 0 && item.text.empty() && !item.label) return view->visibility;
    // Counts labels of the wanted number met so far; it stays at zero for the other kinds of item.
    int seen = 0;
    for (const sim::StatementView& s : view->statements) {
      const ifr::Statement& st = *s.statement;
      bool match = false;
      if (item.question != 0) {
        match = st.question && st.question->questionId == item.question;
      } else if (item.label) {
        // The increment runs only when kind and number both match, because && stops early. For
        // L(kMac, 0xFFFF, 1) the first such label compares 0 with 1 and fails, the second compares
        // 1 with 1 and matches. Moving the increment ahead of the other tests would count
        // unrelated statements.
        match = st.kind == ifr::StatementKind::Label && st.labelNumber == *item.label && seen++ == item.occurrence;
      } else {
        // Questions are left out so that a text can't be confused with a question carrying the
        // same prompt: "Modern Standby Configuration" style titles and checkboxes may read alike.
        // Labels are left out because they are found by number.
        match = !st.question && st.kind != ifr::StatementKind::Label && English(st.prompt) == item.text;
      }
      // The first match wins, so a prompt used twice in one form can only be checked at its first
      // place.
      if (match) return s.visibility;
    }
    // A suppressed item is still among the statements of the view, with its visibility saying so.
    // Reaching this line therefore means the item is missing, which must not pass as Suppressed.
    ADD_FAILURE() << Describe(item) << " is not in the form";
    return std::nullopt;
  }
};

TEST_P(EdgeCases, WhatTheUserSees) {
  const EdgeCase& c = GetParam();
  // The order matters from here on: the driver has to start before bytes are poked, and the
  // browser has to open after the last poke so that it reads them.
  Start();
  Poke("SetupMiscMemFlags", 0, 1);  // menus editable unless the case says otherwise
  // Presets follow the general poke above, so a case can override it, as the view-only case does
  // by setting SetupMiscMemFlags back to 0.
  for (const Preset& p : c.presets) Poke(p.variable, p.offset, p.value);
  sim::BrowserSession& session = Open();
  // Changes go through the browser, not the variables, so conditions must follow edits that the
  // user has just made. Questions 0x9000 and 0x70 share one storage byte, so setting 0x9000 to 1
  // is expected to grey 0x8800, whose condition names 0x70.
  for (const Change& change : c.changes) {
    // A refused change ends the case at once, since the sights would then describe a state that
    // was never reached.
    ASSERT_EQ(session.Change(0, change.question, change.value), EFI_SUCCESS)
        << "question " << ifr::Hex(change.question) << ": " << session.LastError();
    // Reading the value back catches a change that reports success but leaves another value in
    // place.
    auto value = session.Value(0, change.question);
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(std::get<std::uint64_t>(*value), change.value);
  }
  for (const Sight& sight : c.sights) {
    const auto seen = Sees(session, sight.item);
    // Sees has already recorded the failure, so the loop goes on and the remaining sights still
    // get checked.
    if (!seen) continue;
    // The names are compared in place of the enum values so that a mismatch can be read without
    // looking up numbers.
    EXPECT_EQ(sim::VisibilityName(*seen), sim::VisibilityName(sight.visibility)) << Describe(sight.item);
  }
}

INSTANTIATE_TEST_SUITE_P(PartTwo, EdgeCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace advanced
