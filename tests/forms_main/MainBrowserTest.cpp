// "Main" through the simulated form browser over the real driver on the
// standard platform: what the pages show for the status and capability
// bytes the helpers test (one table of cases), the date and time on the
// machine clock, a save that leaves the bytes no question covers as they
// were, and loading the standard defaults.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "EndToEndSupport.h"
#include "forms/SetupLayouts.h"
#include "ifr/Model.h"
#include "ifr/Text.h"
#include "sim/Browser.h"
#include "sim/Text.h"

namespace {

using sim::Visibility;
// The checks treat these as three separate outcomes: a case that expects kGrey fails both when the
// item is fully usable and when it is missing from the page.
constexpr Visibility kShown = Visibility::Shown;
constexpr Visibility kGrey = Visibility::GrayedOut;
constexpr Visibility kHidden = Visibility::Suppressed;

// A field of a setup variable.
struct Target {
  // Not owned. The case table is a static that lives until the program ends, so the pointer has to
  // refer to storage that lives as long, as the names in SetupLayout do.
  const CHAR16* name;
  EFI_GUID guid;
  // Offset and Width count bytes within the variable's data. Put requires Offset + Width to lie
  // within the stored size.
  SetupLayout::Field field;
};
// The first argument is pasted in as a scope of SetupLayout and the second as a member of it, so
// AT(KxCpuFlags, Processor1Present) takes the name, the GUID and the field from the same scope. A
// field paired with the wrong variable does not compile unless both have a member of that name.
#define AT(Variable, Field) \
  Target { SetupLayout::Variable::Name, SetupLayout::Variable::VendorGuid, SetupLayout::Variable::Field }

// One field to set in the stored variables before the page opens. Bytes no poke names keep the
// value the platform gave them, so a case has to list each byte its expectation depends on.
struct Poke {
  Target target;
  // Written low byte first and cut to the field's width; higher bits are dropped without a
  // failure.
  std::uint64_t value;
};

// What the user sees of one item: a question by id, or a statement of a
// form found by its value string (texts) or its prompt (subtitles, texts
// without a value string).
struct Item {
  // The order matters: Describe uses the kind as an index into its array of words, so a new kind
  // needs its text at the same position there.
  enum Kind { Question, Value, Prompt } kind;
  // Stays 0 for questions, which are looked up by id in the whole form set. Texts and subtitles
  // need it, because the same string can stand on several forms: 0x2CC is checked on both 0x2 and
  // 0x3.
  std::uint16_t form;
  // A question id for Question, otherwise a string id that is compared with the statement's second
  // text or its prompt.
  std::uint16_t id;
};
Item Q(std::uint16_t id) { return {Item::Question, 0, id}; }
Item V(std::uint16_t form, std::uint16_t text) { return {Item::Value, form, text}; }
Item P(std::uint16_t form, std::uint16_t prompt) { return {Item::Prompt, form, prompt}; }

// Names the item in failure messages, where the form is left out for questions because their form
// field carries nothing.
std::string Describe(const Item& item) {
  const char* kinds[] = {"question", "text with value string", "statement with prompt"};
  std::string text = std::string(kinds[item.kind]) + " " + ifr::Hex(item.id, 4);
  if (item.kind != Item::Question) text += " of form " + ifr::Hex(item.form, 4);
  return text;
}

// One expectation of a case. Only the listed items are checked, so other items on the page may be
// in whatever state without failing the case.
struct Seen {
  Item item;
  Visibility visibility;
};

struct Case {
  // Becomes part of the test's name, so it must be unique in the suite and consist of letters,
  // digits and underscores. It is a bare pointer: use a literal or the result of Named.
  const char* name;
  std::vector<Poke> pokes;
  std::vector<Seen> seen;
};

// GoogleTest finds this through the argument's namespace and uses it to print the parameter.
// Without it a failing case would be shown as a dump of raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Fixture for the tests of this page. Each test first pokes the stored variables, then calls
// OpenMain, then works with the session; values poked after opening would bypass the copies the
// session holds.
class MainSession : public e2e::EndToEnd {
 protected:
  void SetUp() override {
    // A fatal failure inside a called function only leaves that function. The wrapper makes SetUp
    // return as well, so the driver is not started on a platform that failed to come up.
    ASSERT_NO_FATAL_FAILURE(EndToEnd::SetUp());
    ASSERT_NO_FATAL_FAILURE(StartDriver());
  }

  // Writes the field of the stored variable (little endian), keeping its
  // other bytes and its attributes.
  void Put(const Poke& poke) {
    const Target& t = poke.target;
    // Read, change, write back: the edits below touch only this local value, and the machine sees
    // them when the whole variable is put back at the end.
    std::optional<sim::Variable> v = machine().Variables().Find(t.name, t.guid);
    // A variable that does not exist is a failure and is not created, because the poke knows
    // neither its full size nor its attributes.
    ASSERT_TRUE(v.has_value()) << sim::Utf8Of(t.name) << " does not exist";
    // Guards the indexed writes in the loop, which do no range check of their own.
    ASSERT_LE(t.field.Offset + t.field.Width, v->data.size()) << sim::Utf8Of(t.name);
    for (std::size_t i = 0; i < t.field.Width; ++i) {
      // Byte i takes bits 8*i to 8*i+7. The value 0x0100 in a field two bytes wide gives 0x00 at
      // Offset and 0x01 at Offset + 1.
      v->data[t.field.Offset + i] = static_cast<std::uint8_t>(poke.value >> (8 * i));
    }
    ASSERT_EQ(machine().Variables().Put(v->name, v->guid, v->attributes, v->data), EFI_SUCCESS) << sim::Utf8Of(t.name);
  }
  // Applies the pokes in order and stops at the first that fails. When two pokes name the same
  // field the later one wins.
  void Put(const std::vector<Poke>& pokes) {
    for (const Poke& p : pokes) ASSERT_NO_FATAL_FAILURE(Put(p));
  }

  // A function that returns a reference cannot use the ASSERT macros, so the callers check
  // browser().Session() for null themselves before they touch the result.
  sim::BrowserSession& OpenMain() { return Open({e2e::kMainRow}); }

  // Reports problems with EXPECT and returns nullopt, since ASSERT needs a void function. An empty
  // result therefore means that a failure has already been recorded, and the caller need not add
  // another.
  std::optional<Visibility> VisibilityOf(sim::BrowserSession& session, const Item& item) {
    if (item.kind == Item::Question) {
      auto v = session.VisibilityOf(0, item.id);
      EXPECT_TRUE(v.ok()) << Describe(item) << ": " << (v.ok() ? "" : v.error().message);
      if (!v.ok()) return std::nullopt;
      return *v;
    }
    // Texts and subtitles have no question id to ask for, so the whole form is fetched and
    // searched for the string.
    auto view = session.ViewForm(0, item.form);
    EXPECT_TRUE(view.ok()) << Describe(item) << ": " << (view.ok() ? "" : view.error().message);
    if (!view.ok()) return std::nullopt;
    for (const sim::StatementView& s : view->statements) {
      const ifr::Statement& st = *s.statement;
      // A value string is compared only on Text statements, while a prompt may match a statement
      // of whatever kind. The first match in the form's order decides, so an id used twice on one
      // form reaches only the first of the two.
      const bool match = item.kind == Item::Value ? (st.kind == ifr::StatementKind::Text && st.textTwo == item.id)
                                                  : st.prompt == item.id;
      if (match) return s.visibility;
    }
    // Being absent from the view is not the same as hidden. Expectations of kHidden are met by a
    // statement that is listed with that visibility, so a mistyped string id fails here instead of
    // passing as hidden.
    ADD_FAILURE() << Describe(item) << " is not on the form";
    return std::nullopt;
  }

  // Returns all ones after recording a failure, so that a caller comparing the result with a small
  // expected value does not pass by chance.
  std::uint64_t Number(sim::BrowserSession& session, std::uint16_t question) {
    auto value = session.Value(0, question);
    EXPECT_TRUE(value.ok()) << ifr::Hex(question, 4) << ": " << (value.ok() ? "" : value.error().message);
    if (!value.ok()) return ~std::uint64_t{0};
    // The value is a variant that can also hold a date or a time. get_if yields null for those,
    // where std::get would throw.
    const std::uint64_t* n = std::get_if<std::uint64_t>(&*value);
    EXPECT_NE(n, nullptr) << ifr::Hex(question, 4) << " holds no number";
    return n != nullptr ? *n : ~std::uint64_t{0};
  }
};

// --- The pages for the bytes the helpers test ------------------------------

// Memory slot lines of processor 1 (value strings), slot k at index k-1.
std::vector<Item> Slots1() {
  // The string ids go up in steps of two: slot 1 is 0x304, slot 2 is 0x306 and slot 8 is 0x312.
  std::vector<Item> s;
  for (std::uint16_t k = 0; k < 8; ++k) s.push_back(V(0x3, static_cast<std::uint16_t>(0x304 + 2 * k)));
  return s;
}
std::vector<Item> Slots2() {
  // Continues where processor 1 ends, again in steps of two: 0x314 for the first slot up to 0x322
  // for the eighth.
  std::vector<Item> s;
  for (std::uint16_t k = 0; k < 8; ++k) s.push_back(V(0x3, static_cast<std::uint16_t>(0x314 + 2 * k)));
  return s;
}
std::vector<Item> UsbLines() {
  std::vector<Item> s;
  for (std::uint16_t k = 1; k <= 6; ++k) s.push_back(V(0x3, static_cast<std::uint16_t>(0x2AF + k)));
  return s;
}
// The first `shown` items shown, the others hidden.
std::vector<Seen> FirstShown(const std::vector<Item>& items, std::size_t shown) {
  // A count beyond the number of items shows them all, so 9 with eight slots expects eight shown
  // lines, and 0 expects every one hidden. The order of the items is what ties a count to
  // particular lines.
  std::vector<Seen> seen;
  for (std::size_t i = 0; i < items.size(); ++i) seen.push_back({items[i], i < shown ? kShown : kHidden});
  return seen;
}
// Lets a case mix single expectations with generated runs. Each part is itself a list, which is
// why a lone item carries an extra pair of braces at the call.
std::vector<Seen> Join(std::initializer_list<std::vector<Seen>> parts) {
  std::vector<Seen> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// Continuation lines 2..5 of the feature byte on a form.
std::vector<Item> FeatureLines(std::uint16_t form) {
  // Forms 0x2 and 0x3 use the same four string ids, so only the form number tells their lines
  // apart.
  return {V(form, 0x326), V(form, 0x327), V(form, 0x328), V(form, 0x329)};
}

// Case names must outlive the cases.
const char* Named(std::string name) {
  // Each string has its own heap block, so its characters stay put when the vector grows. With
  // plain strings in the vector a reallocation could move short ones and leave earlier pointers
  // dangling.
  static std::vector<std::unique_ptr<std::string>> names;
  names.push_back(std::make_unique<std::string>(std::move(name)));
  return names.back()->c_str();
}

// Every count of the line counters, each shown line and each hidden one.
std::vector<Case> CountCases() {
  std::vector<Case> cases;
  // Runs from no line to one more than the eight slots, so the end of the range and a count past
  // it are both covered. The presence byte is set in each case, which leaves the count alone to
  // decide.
  for (std::uint64_t n = 0; n <= 9; ++n) {
    cases.push_back({Named("Processor1MemoryLines" + std::to_string(n)),
                     {{AT(KxCpuFlags, Processor1Present), 1}, {AT(KxCpuFlags, Processor1MemoryLines), n}},
                     Join({{{V(0x3, 0x339), n == 0 ? kHidden : kShown}}, FirstShown(Slots1(), n)})});
    cases.push_back({Named("Processor2MemoryLines" + std::to_string(n)),
                     {{AT(KxCpuFlags, Processor2Present), 1}, {AT(KxCpuFlags, Processor2MemoryLines), n}},
                     FirstShown(Slots2(), n)});
  }
  // Goes one past the six lines. At 7 all six are expected, and the subtitle 0x2AE is hidden only
  // at 0.
  for (std::uint64_t n = 0; n <= 7; ++n) {
    cases.push_back({Named("UsbTypeCControllers" + std::to_string(n)),
                     {{AT(KX_UsbTypeCCount, ControllerCount), n}},
                     Join({{{P(0x3, 0x2AE), n == 0 ? kHidden : kShown}}, FirstShown(UsbLines(), n)})});
  }
  // Line k (2..5) is hidden when the count is 1 ... k-1.
  for (std::uint64_t n = 0; n <= 6; ++n) {
    const std::size_t shown = n == 0 ? 4 : n <= 5 ? n - 1 : 4;
    // The same byte drives both forms, so both are checked in one case. The extended view is
    // switched on since the basic one hides these lines on form 0x2.
    cases.push_back({Named("FeatureByteLines" + std::to_string(n)),
                     {{AT(SetupMemFlags, ExtendedSystemInfo), 1}, {AT(SetupMemFlags, FeatureByteLines), n}},
                     Join({FirstShown(FeatureLines(0x2), shown), FirstShown(FeatureLines(0x3), shown)})});
  }
  return cases;
}

const std::vector<Case>& Cases() {
  // Built once on the first call and then shared. The four named pokes are the conditions that
  // several cases have in common; a case that tests one of them lists the opposite value in its
  // place.
  static const std::vector<Case> cases = [] {
    // With this byte at 0 the items of the two network sub-menus are hidden, while their entries
    // 0x14 and 0x15 in the parent menu are only greyed and 0x13 stays usable.
    const Poke network{AT(KxNetUpdateBiosViaNetwork, Enabled), 1};
    // At 1 the lock greys 0x13, 0x14 and 0x15 together, even though network updates are on, and
    // leaves 0x11 usable.
    const Poke unlocked{AT(KX_BastelSetup, LockBiosVersion), 0};
    // At 1 the network items are hidden, not greyed, and 0x11, 0x12, 0x3017 and 0x1002 remain
    // shown.
    const Poke offered{AT(FactoryConfigFlags, NetworkBiosUpdateWithheld), 0};
    // At 0 nine questions turn grey, so cases that expect one of those to be shown need this poke.
    // 0x3017 and 0x1010 have a second condition each, a rollback policy and a display byte, which
    // must allow them too.
    const Poke editable{AT(SetupMiscMemFlags, SettingsEditable), 1};
    // Some values are picked for the edges of a condition. The slot count 0x0100 has a zero low
    // byte and still expects eight lines, so a comparison of one byte would fail. The keyboard
    // controller value 2 expects both lines, because each is hidden only by the value that belongs
    // to the other. An absent processor with a count of 3 or 8 shows that presence outranks the
    // count.
    std::vector<Case> list{
        // System Information: basic and extended view.
        {"BasicView",
         {{AT(SetupMemFlags, ExtendedSystemInfo), 0}, {AT(SetupMemFlags, FeatureByteLines), 0}},
         Join({{{P(0x2, 0x2B7), kHidden},
                {P(0x2, 0x32A), kShown},
                {Q(0xB), kShown},
                {V(0x2, 0x2D2), kShown},
                {V(0x2, 0x325), kHidden},
                {V(0x2, 0x2BF), kHidden},
                {V(0x2, 0x2C1), kHidden}},
               FirstShown(FeatureLines(0x2), 0)})},
        {"ExtendedView",
         {{AT(SetupMemFlags, ExtendedSystemInfo), 1}, {AT(SetupMemFlags, FeatureByteLines), 0}},
         Join({{{P(0x2, 0x2B7), kShown},
                {P(0x2, 0x32A), kHidden},
                {Q(0xB), kHidden},
                {V(0x2, 0x325), kShown},
                {V(0x2, 0x2BF), kShown},
                {V(0x2, 0x2C1), kShown}},
               FirstShown(FeatureLines(0x2), 4)})},
        // Processors and memory lines.
        {"Processor1WithThreeMemoryLines",
         {{AT(KxCpuFlags, Processor1Present), 1}, {AT(KxCpuFlags, Processor1MemoryLines), 3}},
         Join({{{V(0x2, 0x2CC), kShown},
                {P(0x3, 0x342), kShown},
                {V(0x3, 0x2CC), kShown},
                {V(0x3, 0x336), kShown},
                {V(0x3, 0x339), kShown}},
               FirstShown(Slots1(), 3)})},
        {"Processor1AbsentHidesItsLinesWhateverTheCount",
         {{AT(KxCpuFlags, Processor1Present), 0}, {AT(KxCpuFlags, Processor1MemoryLines), 3}},
         Join({{{V(0x2, 0x2CC), kHidden},
                {P(0x3, 0x342), kHidden},
                {V(0x3, 0x2CC), kHidden},
                {V(0x3, 0x330), kHidden},
                {V(0x3, 0x339), kHidden}},
               FirstShown(Slots1(), 0)})},
        {"SlotCountInTheHighByteShowsAllEightLines",
         {{AT(KxCpuFlags, Processor1Present), 1}, {AT(KxCpuFlags, Processor1MemoryLines), 0x0100}},
         Join({{{V(0x3, 0x339), kShown}}, FirstShown(Slots1(), 8)})},
        {"Processor2WithTwoMemoryLines",
         {{AT(KxCpuFlags, Processor2Present), 1}, {AT(KxCpuFlags, Processor2MemoryLines), 2}},
         Join({{{V(0x2, 0x2CD), kShown}, {P(0x3, 0x343), kShown}, {V(0x3, 0x2D0), kShown}}, FirstShown(Slots2(), 2)})},
        {"Processor2Absent",
         {{AT(KxCpuFlags, Processor2Present), 0}, {AT(KxCpuFlags, Processor2MemoryLines), 8}},
         Join({{{V(0x2, 0x2CD), kHidden}, {P(0x3, 0x343), kHidden}, {V(0x3, 0x337), kHidden}},
               FirstShown(Slots2(), 0)})},
        // Keyboard controller kind.
        {"EmbeddedController",
         {{AT(PlatformSupport, EmbeddedControllerPresent), 1}},
         {{V(0x3, 0x2DA), kShown}, {V(0x3, 0x2DB), kHidden}}},
        {"SuperIo",
         {{AT(PlatformSupport, EmbeddedControllerPresent), 0}},
         {{V(0x3, 0x2DA), kHidden}, {V(0x3, 0x2DB), kShown}}},
        {"OtherKeyboardControllerValueShowsBothLines",
         {{AT(PlatformSupport, EmbeddedControllerPresent), 2}},
         {{V(0x3, 0x2DA), kShown}, {V(0x3, 0x2DB), kShown}}},
        // Other capability lines of the advanced page.
        {"AssetTrackingNumberOnTwoLines",
         {{AT(SetupMemFlags, AssetTagTwoLines), 1}},
         {{V(0x2, 0x2D8), kShown}, {V(0x3, 0x2D8), kShown}}},
        {"AssetTrackingNumberOnOneLine",
         {{AT(SetupMemFlags, AssetTagTwoLines), 0}},
         {{V(0x2, 0x2D8), kHidden}, {V(0x3, 0x2D8), kHidden}}},
        {"PrimaryBatteryAndPanelWithoutManagementEngine",
         {{AT(PlatformSupport, PrimaryBatteryPresent), 1},
          {AT(PlatformSupport, SecondaryBatteryPresent), 0},
          {AT(PlatformSupport, PanelDataAvailable), 1},
          {AT(PlatformSupport, ManagementEnginePresent), 0}},
         {{V(0x3, 0x2DD), kShown},
          {V(0x3, 0x2DF), kHidden},
          {V(0x3, 0x2EA), kShown},
          {V(0x3, 0x2EC), kShown},
          {V(0x3, 0x33B), kHidden}}},
        {"SecondaryBatteryAndManagementEngineWithoutPanel",
         {{AT(PlatformSupport, PrimaryBatteryPresent), 0},
          {AT(PlatformSupport, SecondaryBatteryPresent), 1},
          {AT(PlatformSupport, PanelDataAvailable), 0},
          {AT(PlatformSupport, ManagementEnginePresent), 1}},
         {{V(0x3, 0x2DD), kHidden},
          {V(0x3, 0x2DF), kShown},
          {V(0x3, 0x2EA), kHidden},
          {V(0x3, 0x2EC), kHidden},
          {V(0x3, 0x33B), kShown}}},
        {"NoIntegratedNetworkController",
         {{AT(PlatformSupport, EmbeddedLanPresent), 0}, {AT(PlatformSupport, SecondLanPresent), 0}},
         {{P(0x3, 0x33C), kHidden}, {V(0x3, 0x33E), kHidden}, {V(0x3, 0x340), kHidden}}},
        {"EmbeddedLanOnly",
         {{AT(PlatformSupport, EmbeddedLanPresent), 1}, {AT(PlatformSupport, SecondLanPresent), 0}},
         {{P(0x3, 0x33C), kShown}, {V(0x3, 0x33E), kShown}, {V(0x3, 0x340), kHidden}}},
        {"SecondLanOnly",
         {{AT(PlatformSupport, EmbeddedLanPresent), 0}, {AT(PlatformSupport, SecondLanPresent), 1}},
         {{P(0x3, 0x33C), kShown}, {V(0x3, 0x33E), kHidden}, {V(0x3, 0x340), kShown}}},
        // The top menu.
        {"MachineUniqueDataHiddenBySecurityState",
         {{AT(SecurtiyMemFlags, SecurityState), 0}, {AT(MudAndSysIdsDisplay, MachineUniqueDataLocked), 1}},
         {{Q(0x4), kHidden}}},
        {"MachineUniqueDataShown",
         {{AT(SecurtiyMemFlags, SecurityState), 1}, {AT(MudAndSysIdsDisplay, MachineUniqueDataLocked), 0}},
         {{Q(0x4), kShown}}},
        {"MachineUniqueDataGreyed",
         {{AT(SecurtiyMemFlags, SecurityState), 1}, {AT(MudAndSysIdsDisplay, MachineUniqueDataLocked), 1}},
         {{Q(0x4), kGrey}}},
        {"DisplayBytesGreyOutTheirItems",
         {{AT(MudAndSysIdsDisplay, SystemIdsLocked), 1},
          {AT(RestoreApplyDisplay, SaveCustomDefaultsLocked), 1},
          {AT(RestoreApplyDisplay, ApplyCustomDefaultsLocked), 1},
          {AT(RestoreApplyDisplay, ApplyFactoryDefaultsLocked), 1},
          {AT(RestoreApplyDisplay, RestoreSettingsLocked), 1},
          editable},
         {{Q(0x5), kGrey},
          {Q(0x7), kGrey},
          {Q(0x8), kGrey},
          {Q(0x9), kGrey},
          {Q(0x100F), kShown},
          {Q(0x1010), kGrey},
          {Q(0x6), kShown},
          {Q(0xA), kShown}}},
        {"DisplayBytesClear",
         {{AT(MudAndSysIdsDisplay, SystemIdsLocked), 0},
          {AT(RestoreApplyDisplay, SaveCustomDefaultsLocked), 0},
          {AT(RestoreApplyDisplay, ApplyCustomDefaultsLocked), 0},
          {AT(RestoreApplyDisplay, ApplyFactoryDefaultsLocked), 0},
          {AT(RestoreApplyDisplay, RestoreSettingsLocked), 0},
          editable},
         {{Q(0x5), kShown}, {Q(0x7), kShown}, {Q(0x8), kShown}, {Q(0x9), kShown}, {Q(0x1010), kShown}}},
        // View only: the nine settings of the menu bound to the flag.
        {"ViewOnlyGreysOutTheNineItems",
         {{AT(SetupMiscMemFlags, SettingsEditable), 0}, {AT(BiosRollback, RollbackPolicy), 1}},
         {{Q(0x2), kGrey},
          {Q(0x12), kGrey},
          {Q(0x3017), kGrey},
          {Q(0x2000), kGrey},
          {Q(0x2005), kGrey},
          {Q(0x100F), kGrey},
          {Q(0x1010), kGrey},
          {Q(0x1D), kGrey},
          {Q(0x1E), kGrey},
          {Q(0x1), kShown},
          {Q(0x11), kShown}}},
        {"EditableShowsThem",
         {editable, {AT(BiosRollback, RollbackPolicy), 1}, {AT(RestoreApplyDisplay, RestoreSettingsLocked), 0}},
         {{Q(0x2), kShown},
          {Q(0x12), kShown},
          {Q(0x3017), kShown},
          {Q(0x2000), kShown},
          {Q(0x2005), kShown},
          {Q(0x100F), kShown},
          {Q(0x1010), kShown},
          {Q(0x1D), kShown},
          {Q(0x1E), kShown}}},
        {"UnrestrictedRollbackGreysOutTheMinimumVersion",
         {editable, {AT(BiosRollback, RollbackPolicy), 0}},
         {{Q(0x12), kShown}, {Q(0x3017), kGrey}}},
        // "Update System BIOS": the two check actions and block A.
        {"MakerSiteSource",
         {network, unlocked, offered, {AT(KxNetBiosUpdateServerBaseSourceType, SourceType), 0}},
         {{Q(0x7002), kShown}, {Q(0x7006), kHidden}, {Q(0x13), kShown}, {Q(0x14), kShown}, {Q(0x15), kShown}}},
        {"CustomUrlSource",
         {network, unlocked, offered, {AT(KxNetBiosUpdateServerBaseSourceType, SourceType), 1}},
         {{Q(0x7002), kHidden}, {Q(0x7006), kShown}}},
        {"NetworkUpdatesOffGreyBlockAAndTheSubMenus",
         {{AT(KxNetUpdateBiosViaNetwork, Enabled), 0},
          unlocked,
          offered,
          {AT(KxNetBiosUpdateServerBaseSourceType, SourceType), 0}},
         {{Q(0x7002), kGrey}, {Q(0x7006), kHidden}, {Q(0x13), kShown}, {Q(0x14), kGrey}, {Q(0x15), kGrey}}},
        {"LockedBiosVersionGreysBlockAAndTheNetworkItems",
         {network,
          {AT(KX_BastelSetup, LockBiosVersion), 1},
          offered,
          {AT(KxNetBiosUpdateServerBaseSourceType, SourceType), 1}},
         {{Q(0x7002), kHidden},
          {Q(0x7006), kGrey},
          {Q(0x11), kShown},
          {Q(0x13), kGrey},
          {Q(0x14), kGrey},
          {Q(0x15), kGrey}}},
        {"WithheldNetworkUpdatesHideOnlyTheNetworkItems",
         {network,
          unlocked,
          editable,
          {AT(FactoryConfigFlags, NetworkBiosUpdateWithheld), 1},
          {AT(BiosRollback, RollbackPolicy), 1},
          {AT(KxNetBiosUpdateServerBaseSourceType, SourceType), 0}},
         {{Q(0x7002), kHidden},
          {Q(0x7006), kHidden},
          {Q(0x13), kHidden},
          {Q(0x14), kHidden},
          {Q(0x15), kHidden},
          {Q(0x11), kShown},
          {Q(0x12), kShown},
          {Q(0x3017), kShown},
          {Q(0x1002), kShown}}},
        // The two network sub-menus.
        {"SubMenuItemsHiddenWhileNetworkUpdatesAreOff",
         {{AT(KxNetUpdateBiosViaNetwork, Enabled), 0}},
         {{P(0x8011, 0x272), kShown},
          {Q(0x16), kHidden},
          {Q(0x17), kHidden},
          {Q(0x7003), kHidden},
          {Q(0x7001), kHidden},
          {Q(0x18), kHidden},
          {P(0x8013, 0x293), kShown},
          {Q(0x19), kHidden},
          {Q(0x7100), kHidden},
          {Q(0x7005), kHidden},
          {Q(0x7106), kHidden},
          {Q(0x7103), kHidden},
          {Q(0x1A), kHidden},
          {Q(0x7101), kHidden},
          {Q(0x1B), kHidden},
          {Q(0x1C), kHidden}}},
        {"SubMenuItemsGreyedByTheirSettings",
         {network,
          {AT(KxNetBiosUpdateServerBaseSourceType, SourceType), 0},
          {AT(KxNetBiosUpdateAutomaticSetting, Setting), 0},
          {AT(KxNetworkTransferOptUseProxy, Enabled), 0},
          {AT(KxNetworkTransferOptIpConfigMethods, Method), 0},
          {AT(KxNetworkTransferOptDnsOptions, Mode), 0}},
         {{Q(0x16), kShown},
          {Q(0x17), kShown},
          {Q(0x7003), kGrey},
          {Q(0x7001), kShown},
          {Q(0x18), kGrey},
          {Q(0x19), kShown},
          {Q(0x7100), kGrey},
          {Q(0x7005), kShown},
          {Q(0x7106), kShown},
          {Q(0x7103), kGrey},
          {Q(0x7104), kGrey},
          {Q(0x7105), kGrey},
          {Q(0x1A), kShown},
          {Q(0x7101), kGrey},
          {Q(0x1B), kShown},
          {Q(0x1C), kShown}}},
        {"SubMenuItemsEnabledByTheirSettings",
         {network,
          {AT(KxNetBiosUpdateServerBaseSourceType, SourceType), 1},
          {AT(KxNetBiosUpdateAutomaticSetting, Setting), 2},
          {AT(KxNetworkTransferOptUseProxy, Enabled), 1},
          {AT(KxNetworkTransferOptIpConfigMethods, Method), 1},
          {AT(KxNetworkTransferOptDnsOptions, Mode), 1}},
         {{Q(0x7003), kShown},
          {Q(0x18), kShown},
          {Q(0x7100), kShown},
          {Q(0x7103), kShown},
          {Q(0x7104), kShown},
          {Q(0x7105), kShown},
          {Q(0x1A), kGrey},
          {Q(0x7101), kShown}}},
    };
    // The generated cases join the same suite, so their names must not collide with those in the
    // table above.
    for (Case& c : CountCases()) list.push_back(std::move(c));
    return list;
  }();
  return cases;
}

// The parameter is added here and not in MainSession, because the plain TEST_F tests below use
// that fixture without one.
class MainPages : public MainSession, public ::testing::WithParamInterface<Case> {};

TEST_P(MainPages, ShowWhatTheStatusAndCapabilityBytesSay) {
  const Case& c = GetParam();
  // Has to come before OpenMain, so that the page is opened on the poked bytes.
  ASSERT_NO_FATAL_FAILURE(Put(c.pokes));
  sim::BrowserSession& session = OpenMain();
  ASSERT_NE(browser().Session(), nullptr);
  for (const Seen& s : c.seen) {
    std::optional<Visibility> v = VisibilityOf(session, s.item);
    // The lookup has already recorded its failure; going on lets the remaining items of the case
    // be checked in the same run.
    if (!v) continue;
    // Comparing the names makes a mismatch readable in the output, where the enumerators would
    // print as numbers.
    EXPECT_EQ(sim::VisibilityName(*v), sim::VisibilityName(s.visibility)) << Describe(s.item);
  }
}

// Uses the case's own name in place of a running index, so a single case can be selected with a
// test filter.
INSTANTIATE_TEST_SUITE_P(Cases, MainPages, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// --- Date and time ---------------------------------------------------------

EFI_TIME Moment(UINT16 year, UINT8 month, UINT8 day, UINT8 hour, UINT8 minute, UINT8 second) {
  // Zeroes the members not set below, among them the nanoseconds and the daylight flags.
  EFI_TIME t{};
  t.Year = year;
  t.Month = month;
  t.Day = day;
  t.Hour = hour;
  t.Minute = minute;
  t.Second = second;
  // The UEFI value for an unspecified time zone, which makes the time a local one.
  t.TimeZone = 0x07FF;
  return t;
}

TEST_F(MainSession, DateAndTimeReadAndWriteTheMachineClockAndNoVarStore) {
  // Date and time are among the nine questions that are greyed while this flag is 0.
  ASSERT_NO_FATAL_FAILURE(Put(Poke{AT(SetupMiscMemFlags, SettingsEditable), 1}));
  // Each part of this moment differs from the form's own defaults, so reading it back shows that
  // the values come from the clock.
  ASSERT_EQ(machine().SetClock(Moment(2021, 6, 15, 10, 20, 30)), EFI_SUCCESS);
  sim::BrowserSession& session = OpenMain();
  ASSERT_NE(browser().Session(), nullptr);

  auto date = session.Value(0, 0x1D);
  auto time = session.Value(0, 0x1E);
  // Both results are tested before they are dereferenced, and the assertion ends the test if
  // either is missing.
  ASSERT_TRUE(date.ok() && time.ok());
  EXPECT_EQ(std::get<ifr::Date>(*date), (ifr::Date{2021, 6, 15}));
  EXPECT_EQ(std::get<ifr::Time>(*time), (ifr::Time{10, 20, 30}));

  // The form data's defaults are 01/01/2015 and 12:30:00.
  const ifr::Statement* dateQuestion = session.FormSet(0).FindQuestion(0x1D);
  const ifr::Statement* timeQuestion = session.FormSet(0).FindQuestion(0x1E);
  ASSERT_TRUE(dateQuestion != nullptr && timeQuestion != nullptr);
  // Asserted, not merely expected, because the lines below index the first entry.
  ASSERT_EQ(dateQuestion->defaults.size(), 1u);
  ASSERT_EQ(timeQuestion->defaults.size(), 1u);
  EXPECT_EQ(dateQuestion->defaults[0].date, (ifr::Date{2015, 1, 1}));
  EXPECT_EQ(timeQuestion->defaults[0].time, (ifr::Time{12, 30, 0}));
  // Id 0 means the question has no varstore behind it. CoveredBytes relies on the same rule to
  // leave such questions out.
  EXPECT_EQ(dateQuestion->question->varStoreId, 0);
  EXPECT_EQ(timeQuestion->question->varStoreId, 0);

  // Setting them sets the clock at once; no varstore copy changes.
  ASSERT_EQ(session.Change(0, 0x1D, ifr::Date{2015, 1, 1}), EFI_SUCCESS) << session.LastError();
  ASSERT_EQ(session.Change(0, 0x1E, ifr::Time{12, 30, 0}), EFI_SUCCESS) << session.LastError();
  // Read once after both changes, so the checks also show that setting the time kept the date
  // written just before.
  const EFI_TIME clock = machine().Clock();
  EXPECT_EQ(clock.Year, 2015);
  EXPECT_EQ(clock.Month, 1);
  EXPECT_EQ(clock.Day, 1);
  EXPECT_EQ(clock.Hour, 12);
  EXPECT_EQ(clock.Minute, 30);
  for (const sim::VarStoreCopy& copy : session.Copies()) EXPECT_FALSE(copy.Changed()) << copy.name;
}

// --- Save and defaults -----------------------------------------------------

// The bytes the questions of the form set bind, per varstore name.
std::map<std::string, std::set<std::size_t>> CoveredBytes(const ifr::FormSet& set) {
  // Offsets are collected in sets, so a byte bound by several questions counts once. A question of
  // width 2 at offset 4 adds 4 and 5.
  std::map<std::string, std::set<std::size_t>> covered;
  for (const ifr::Form& form : set.forms) {
    for (const ifr::Statement& s : form.statements) {
      // Leaves out plain texts and subtitles, and questions without a varstore such as the date
      // and the time.
      if (!s.question || s.question->varStoreId == 0) continue;
      const ifr::VarStore* store = set.FindVarStore(s.question->varStoreId);
      if (store == nullptr) continue;
      // The entry for a varstore comes into being with its first byte, so a name in the result
      // always has at least one covered offset.
      for (std::size_t i = 0; i < s.width; ++i) covered[store->name].insert(s.question->varOffset + i);
    }
  }
  return covered;
}

// Every setting the menus show (not the helpers), in an order in which
// changing one never hides or greys out one still to come.
const std::vector<std::uint16_t> kSettings = {0x12, 0x16, 0x17, 0x18,   0x7001, 0x19,
                                              0x1A, 0x1B, 0x1C, 0x7106, 0x13,   0x11};

// Everything shown and selectable, with each setting at a known value.
std::vector<Poke> AllEditable() {
  // Besides giving the settings a known start, this opens the conditions that the case table shows
  // to hide or grey items: the editable flag, the withheld byte, the version lock and the network
  // switch. Change is then tried on questions that are open to the user.
  return {{AT(SetupMiscMemFlags, SettingsEditable), 1},
          {AT(FactoryConfigFlags, NetworkBiosUpdateWithheld), 0},
          {AT(KX_BastelSetup, LockBiosVersion), 0},
          {AT(KxNetUpdateBiosViaNetwork, Enabled), 1},
          {AT(BiosRollback, RollbackPolicy), 1},
          {AT(KxNetBiosUpdateForceCheckOnNextReboot, Enabled), 1},
          {AT(KxNetBiosUpdateServerBaseSourceType, SourceType), 1},
          {AT(KxNetBiosUpdateAutomaticSetting, Setting), 3},
          {AT(KxNetBiosUpdateFrequencyType, Frequency), 0},
          {AT(KxNetworkTransferOptUseProxy, Enabled), 1},
          {AT(KxNetworkTransferOptIpConfigMethods, Method), 0},
          {AT(KxNetworkTransferOptDnsOptions, Mode), 1},
          {AT(KxNetworkTransferOptDataTransferTimeout, Seconds), 45},
          {AT(KxNetworkTransferOptForceHttpNoCache, Enabled), 1}};
}

// A valid value of the question other than `current`.
std::uint64_t OtherValue(const ifr::Statement& q, std::uint64_t current) {
  switch (q.kind) {
    case ifr::StatementKind::Checkbox:
      // Any value but 0 counts as checked, so the result is always a plain 0 or 1.
      return current == 0 ? 1 : 0;
    case ifr::StatementKind::Numeric:
      // Steps up by one and wraps at the top: with a range of 5 to 60, 45 becomes 46 and 60
      // becomes 5. It never leaves the range, but a range of one value returns that value again.
      return current < q.maximum ? current + 1 : q.minimum;
    default:
      // Takes the first option that differs. If the question offers no other, the current value
      // comes back and the change would change nothing.
      for (const ifr::Option& o : q.options) {
        if (o.value != current) return o.value;
      }
      return current;
  }
}

// Sorts the bytes into three groups: those of the settings, changed through the session; the other
// bound ones, changed in the copies; and those no question binds, left alone. After the save each
// variable is compared byte by byte against what its group demands.
TEST_F(MainSession, ASaveLeavesTheBytesNoQuestionCoversAsTheyWere) {
  ASSERT_NO_FATAL_FAILURE(Put(AllEditable()));
  // Taken after the pokes, so it holds the exact state the page is opened on. The name alone is
  // the key; the GUID is kept in the stored value for the later lookups.
  std::map<std::string, sim::Variable> before;
  for (const e2e::VarStoreEntry* entry : e2e::Catalogue::Get().OfRow(e2e::kMainRow)) {
    std::optional<sim::Variable> v = Variable(*entry);
    ASSERT_TRUE(v.has_value()) << entry->Label();
    before[entry->name] = *v;
  }
  sim::BrowserSession& session = OpenMain();
  ASSERT_NE(browser().Session(), nullptr);
  const ifr::FormSet& set = session.FormSet(0);
  const std::map<std::string, std::set<std::size_t>> covered = CoveredBytes(set);

  // Every shown setting takes another value.
  std::map<std::string, std::map<std::size_t, std::uint8_t>> expected;
  for (std::uint16_t id : kSettings) {
    const ifr::Statement* q = set.FindQuestion(id);
    ASSERT_NE(q, nullptr) << ifr::Hex(id, 4);
    // The new value is worked out from what the session holds now, so it takes account of changes
    // made earlier in this loop.
    const std::uint64_t value = OtherValue(*q, Number(session, id));
    ASSERT_EQ(session.Change(0, id, value), EFI_SUCCESS) << ifr::Hex(id, 4) << ": " << session.LastError();
    const std::string store = set.FindVarStore(q->question->varStoreId)->name;
    // Splits the value low byte first, the same layout Put uses, and records where each byte
    // should land in the stored variable.
    for (std::size_t i = 0; i < q->width; ++i) {
      expected[store][q->question->varOffset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
  }
  // The helpers' bytes change in the copies as a driver would change them
  // (the browser never edits them), so that every bound varstore is sent.
  std::map<std::string, std::map<std::size_t, std::uint8_t>> helperBytes;
  for (const auto& [store, offsets] : covered) {
    for (std::size_t offset : offsets) {
      // Bytes already listed belong to a setting changed above; flipping them here would overwrite
      // the value that was just chosen.
      if (expected[store].count(offset)) continue;
      const sim::VarStoreCopy* copy = session.FindCopy(before[store].guid, store);
      ASSERT_NE(copy, nullptr) << store;
      // Flipping the lowest bit always gives a different byte, 0x00 to 0x01 or 0x01 to 0x00, so
      // the copy is sure to count as changed.
      helperBytes[store][offset] = static_cast<std::uint8_t>(copy->bytes[offset] ^ 0x01);
    }
  }
  // The bytes were gathered first so that each varstore gets a single call with all of its
  // offsets. They join the expected values only after that call has succeeded.
  for (const auto& [store, bytes] : helperBytes) {
    ASSERT_EQ(StoreIntoCopy(before[store].guid, sim::Utf16Of(store), bytes), EFI_SUCCESS) << store;
    for (const auto& [offset, value] : bytes) expected[store][offset] = value;
  }

  const sim::SubmitReport report = session.Submit();
  EXPECT_TRUE(report.ok()) << ifr::Hex(report.status);
  std::set<std::string> sent;
  for (const sim::VarStoreSubmit& s : report.varStores) {
    EXPECT_EQ(s.status, EFI_SUCCESS) << s.name << ": " << s.error;
    sent.insert(s.name);
  }
  // Without this the comparison below would mean little: a varstore that was never sent keeps its
  // uncovered bytes whatever the save does.
  for (const auto& [store, offsets] : covered) EXPECT_TRUE(sent.count(store)) << store << " was not sent";

  // Walks all variables of the row, including those without a covered byte, which must come
  // through the save unchanged.
  for (const auto& [name, old] : before) {
    std::optional<sim::Variable> now = machine().Variables().Find(old.name, old.guid);
    ASSERT_TRUE(now.has_value()) << name;
    EXPECT_EQ(now->attributes, old.attributes) << name;
    // Must hold before the loop, which indexes the new data by the old size.
    ASSERT_EQ(now->data.size(), old.data.size()) << name;
    // Manufacturing tools write this one; the driver accepts it unwritten.
    const bool dropped = name == SetupLayout::FactoryConfigFlags::AsciiName;
    for (std::size_t i = 0; i < old.data.size(); ++i) {
      auto e = expected[name].find(i);
      // A byte without an entry in the expected map must equal the old one; a byte with an entry
      // must equal the new value, unless the variable is the one that is not written.
      const std::uint8_t want = (e == expected[name].end() || dropped) ? old.data[i] : e->second;
      EXPECT_EQ(now->data[i], want) << name << " byte " << i
                                    << (covered.count(name) && covered.at(name).count(i) ? " (covered)"
                                                                                         : " (not covered)");
    }
  }
}

TEST_F(MainSession, LoadingDefaultsGivesEverySettingItsDefaultAndKeepsEveryOtherByte) {
  // Away from their defaults first; the unflagged checkboxes checked.
  ASSERT_NO_FATAL_FAILURE(Put(AllEditable()));
  // These three overwrite values that AllEditable has just set, so they have to follow it.
  ASSERT_NO_FATAL_FAILURE(Put(Poke{AT(KX_BastelSetup, LockBiosVersion), 1}));
  // With the lock on and network updates off, the sub-menu questions are greyed or hidden when the
  // defaults are loaded. They are still expected to take their defaults, so loading must not skip
  // what the user cannot reach.
  ASSERT_NO_FATAL_FAILURE(Put(Poke{AT(KxNetUpdateBiosViaNetwork, Enabled), 0}));
  ASSERT_NO_FATAL_FAILURE(Put(Poke{AT(KxNetworkTransferOptIpConfigMethods, Method), 1}));
  // Differs from the date and time defaults in the form, so a load that touched the clock would be
  // noticed at the end.
  ASSERT_EQ(machine().SetClock(Moment(2022, 2, 3, 4, 5, 6)), EFI_SUCCESS);
  sim::BrowserSession& session = OpenMain();
  ASSERT_NE(browser().Session(), nullptr);
  const ifr::FormSet& set = session.FormSet(0);
  std::map<std::string, std::vector<std::uint8_t>> copiesBefore;
  // Must be taken between opening and loading; it is the reference for every byte that loading may
  // not touch.
  for (const sim::VarStoreCopy& copy : session.Copies()) copiesBefore[copy.name] = copy.bytes;

  ASSERT_EQ(session.LoadDefaults(), EFI_SUCCESS) << session.LastError();

  // Flagged options, the checkbox flag and the DEFAULT opcode; the other
  // checkboxes unchecked.
  const std::map<std::uint16_t, std::uint64_t> defaults = {{0x11, 0},   {0x12, 0},   {0x13, 1},  {0x16, 0},
                                                           {0x17, 0},   {0x7001, 0}, {0x18, 2},  {0x19, 0},
                                                           {0x7106, 0}, {0x1A, 0},   {0x1B, 30}, {0x1C, 0}};
  std::map<std::string, std::set<std::size_t>> settingBytes;
  for (const auto& [id, value] : defaults) {
    // Read through the session, so this checks the edited copies; the stored variables are checked
    // after the submit below.
    EXPECT_EQ(Number(session, id), value) << ifr::Hex(id, 4);
    const ifr::Statement* q = set.FindQuestion(id);
    ASSERT_NE(q, nullptr);
    for (std::size_t i = 0; i < q->width; ++i) {
      // Collects the bytes loading was allowed to change, which the next loop leaves out of its
      // comparison.
      settingBytes[set.FindVarStore(q->question->varStoreId)->name].insert(q->question->varOffset + i);
    }
  }
  // Helper bytes and bytes no question covers stay; so does the clock.
  for (const sim::VarStoreCopy& copy : session.Copies()) {
    const std::vector<std::uint8_t>& old = copiesBefore[copy.name];
    for (std::size_t i = 0; i < copy.bytes.size(); ++i) {
      // A copy that holds none of the settings gets an empty set here, so all of its bytes are
      // compared.
      if (settingBytes[copy.name].count(i)) continue;
      EXPECT_EQ(copy.bytes[i], old[i]) << copy.name << " byte " << i;
    }
  }
  const EFI_TIME clock = machine().Clock();
  // The date and time questions do carry defaults, 2015 and 12:30, yet loading leaves the clock at
  // the moment set above.
  EXPECT_EQ(clock.Year, 2022);
  EXPECT_EQ(clock.Hour, 4);

  // And the save stores them.
  const sim::SubmitReport report = session.Submit();
  EXPECT_TRUE(report.ok()) << ifr::Hex(report.status);
  for (const auto& [id, value] : defaults) {
    const ifr::Statement* q = set.FindQuestion(id);
    const ifr::VarStore* store = set.FindVarStore(q->question->varStoreId);
    // Looks the variable up afresh in the machine's store, so the check does not rest on the
    // session's own copies.
    std::optional<sim::Variable> v = machine().Variables().Find(sim::Utf16Of(store->name), store->guid.ToEfi());
    ASSERT_TRUE(v.has_value()) << store->name;
    std::uint64_t stored = 0;
    // The reverse of the split in Put: byte i returns to bits 8*i and up, so a lone 0x1E reads as
    // 30. The widening to 64 bits comes before the shift, since shifting a promoted int by 32 or
    // more would be undefined.
    for (std::size_t i = 0; i < q->width; ++i) stored |= std::uint64_t{v->data[q->question->varOffset + i]} << (8 * i);
    EXPECT_EQ(stored, value) << ifr::Hex(id, 4);
  }
}

}  // namespace
