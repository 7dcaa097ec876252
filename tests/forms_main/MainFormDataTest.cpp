// The compiled "Main" forms package read back with the strict IFR reader:
// header, the 36 varstores by layout, the 14 forms with every item in
// order, storage by layout field, question flags, options and defaults, the
// hidden helpers and the counts of the form set.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "efi/Hii.h"
#include "forms/FormPackages.h"
#include "forms/SetupLayouts.h"
#include "ifr/Model.h"
#include "ifr/Reader.h"

namespace {

// Expected and actual lines both take their numbers from here, so they agree on the form:
// upper-case digits with no leading zeros, 0x20E as "0x20E" and zero as "0x0". The longest result,
// "0x" with 16 digits and the terminator, needs 19 of the 24 characters.
std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// Compares member by member, with the eight bytes of Data4 as a range, because EFI_GUID is a plain
// C structure without a comparison of its own.
bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::equal(std::begin(a.Data4), std::end(a.Data4), std::begin(b.Data4));
}

// The package, read once.
const ifr::FormsPackage& MainPackage() {
  // The lambda runs on the first call only, and the static object lives until the program ends, so
  // pointers into it stay valid across tests. A gtest ASSERT cannot be used in a function that
  // returns a value. A failed read is therefore reported with ADD_FAILURE and yields an empty
  // package, which the size check in SetUp then turns into a failure of each test.
  static const ifr::FormsPackage package = [] {
    auto packages =
        ifr::ReadPackageArray(std::span<const std::uint8_t>(MainFormPackage, PackageArrayLength(MainFormPackage)));
    if (!packages) {
      ADD_FAILURE() << "MainFormPackage does not pass the strict reader: " << packages.error().ToString();
      return ifr::FormsPackage{};
    }
    // Checked before front(), which needs at least one element. A second forms package would
    // otherwise go unnoticed, since the tests look at the first one alone.
    if (packages->forms.size() != 1) {
      ADD_FAILURE() << "MainFormPackage holds " << packages->forms.size() << " forms packages";
      return ifr::FormsPackage{};
    }
    return packages->forms.front();
  }();
  return package;
}

// Fixture that hands each test the single form set of the shared package. A fatal failure in SetUp
// makes gtest skip the test body, so the bodies can use the pointer without a null check.
class MainFormData : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MainPackage().formSets.size(), 1u);
    set = &MainPackage().formSets.front();
  }
  // Looks a question up by id and reports a missing one without ending the test. The caller then
  // gets an empty statement instead of a null reference, so its later checks fail with a message
  // rather than crash.
  const ifr::Statement& Question(std::uint16_t id) const {
    const ifr::Statement* s = set->FindQuestion(id);
    EXPECT_NE(s, nullptr) << "no question " << Hex(id);
    // Static because the function returns a reference, which must outlive the call.
    static const ifr::Statement none;
    return s != nullptr ? *s : none;
  }
  // Points into the static package and owns nothing.
  const ifr::FormSet* set = nullptr;
};

// --- One line per statement, as the item lists give it ---------------------
std::string Signature(const ifr::Statement& s) {
  // Statements without a question, such as subtitles and texts, have no question header. The id
  // then falls back to 0 and the help to the statement's own field.
  const std::uint16_t q = s.question ? s.question->questionId : 0;
  const std::uint16_t help = s.question ? s.question->help : s.help;
  switch (s.kind) {
    case ifr::StatementKind::Subtitle:
      // Subtitles and texts are compared by their string ids alone; help is part of the line for
      // questions only.
      return "sub " + Hex(s.prompt);
    case ifr::StatementKind::Text:
      return "text " + Hex(s.prompt) + " " + Hex(s.textTwo);
    case ifr::StatementKind::Ref:
      // The ">" sets the target form apart from the string ids. The goto from form 0x2 to form 0x3
      // reads "goto 0xB 0x32D 0x20E >0x3".
      return "goto " + Hex(q) + " " + Hex(s.prompt) + " " + Hex(help) + " >" + Hex(s.targetForm);
    case ifr::StatementKind::Action:
      return "action " + Hex(q) + " " + Hex(s.prompt) + " " + Hex(help);
    case ifr::StatementKind::OneOf:
      return "oneof " + Hex(q) + " " + Hex(s.prompt) + " " + Hex(help);
    case ifr::StatementKind::Checkbox:
      return "checkbox " + Hex(q) + " " + Hex(s.prompt) + " " + Hex(help);
    case ifr::StatementKind::Numeric:
      return "numeric " + Hex(q) + " " + Hex(s.prompt) + " " + Hex(help);
    case ifr::StatementKind::Date:
      return "date " + Hex(q) + " " + Hex(s.prompt) + " " + Hex(help);
    case ifr::StatementKind::Time:
      return "time " + Hex(q) + " " + Hex(s.prompt) + " " + Hex(help);
    case ifr::StatementKind::Label:
      return "label " + Hex(s.labelNumber);
  }
  // A statement of another kind gives a line that no expected list contains, so an unforeseen item
  // shows up as a mismatch instead of being dropped.
  return "?";
}

using Lines = std::vector<std::string>;

// This builder and the next three write the expected side and must keep the word order and spacing
// of Signature, because the lines are compared as plain strings.
std::string Text(std::uint16_t prompt, std::uint16_t value) { return "text " + Hex(prompt) + " " + Hex(value); }
// The form comes before the help so that the usual help 0x20E can be left out. Goto(0x14, 0x272,
// 0x8011, 0x273) is one that gives its own.
std::string Goto(std::uint16_t q, std::uint16_t prompt, std::uint16_t form, std::uint16_t help = 0x20E) {
  return "goto " + Hex(q) + " " + Hex(prompt) + " " + Hex(help) + " >" + Hex(form);
}
std::string Act(std::uint16_t q, std::uint16_t prompt, std::uint16_t help = 0x20E) {
  return "action " + Hex(q) + " " + Hex(prompt) + " " + Hex(help);
}
// Serves the kinds that share the layout of id, prompt and help. The kind must be the exact word
// Signature uses, such as "checkbox" or "numeric".
std::string Of(const char* kind, std::uint16_t q, std::uint16_t prompt, std::uint16_t help) {
  return std::string(kind) + " " + Hex(q) + " " + Hex(prompt) + " " + Hex(help);
}
// A subtitle with prompt 0x20E, the spacer between groups of items. It is written out by hand and
// so depends on the digit form Hex produces.
const std::string kBlank = "sub 0x20E";

// One expected form. The place of a case in the list counts too, because forms are compared by
// index and not looked up by id.
struct FormCase {
  std::uint16_t formId;
  std::uint16_t title;
  Lines items;
};

// "SERVICE" block of both system-information pages, up to the second
// asset-tracking line.
Lines ServiceLines() {
  // Both pages take the same seven lines from here, so a change to this block changes the
  // expectation for forms 0x2 and 0x3 together.
  return {"sub 0x2B8",        Text(0x2CA, 0x2CB), Text(0x2F1, 0x2D3), Text(0x2C2, 0x2C3),
          Text(0x2F2, 0x2D4), Text(0x34C, 0x2D7), Text(0x20E, 0x2D8)};
}
Lines FeatureByteLines() {
  // Five lines, of which only the first has a prompt of its own. The loop adds the values 0x326 to
  // 0x329 under prompt 0x20E.
  Lines l = {Text(0x324, 0x325)};
  for (std::uint16_t k = 2; k <= 5; ++k) l.push_back(Text(0x20E, static_cast<std::uint16_t>(0x324 + k)));
  return l;
}
Lines SlotLines(std::uint16_t firstValue) {
  Lines l;
  for (std::uint16_t k = 0; k < 8; ++k) {
    // Value and prompt ids alternate, with each prompt one above its value. From 0x304 the first
    // line is prompt 0x305 with value 0x304 and the eighth is prompt 0x313 with value 0x312. The
    // second processor's block can therefore start at 0x314. The casts are needed because 16-bit
    // arithmetic is done in int.
    l.push_back(
        Text(static_cast<std::uint16_t>(firstValue + 1 + 2 * k), static_cast<std::uint16_t>(firstValue + 2 * k)));
  }
  return l;
}
Lines Join(std::initializer_list<Lines> parts) {
  Lines all;
  // Appends the parts in the order given, which becomes the item order the test demands.
  for (const Lines& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<FormCase> ExpectedForms() {
  Lines helpers;
  // Gives 24 lines, from "numeric 0x1F 0x0 0x0" to "numeric 0x36 0x0 0x0". They are appended to
  // the last form, 0xC, and have neither prompt nor help.
  for (std::uint16_t q = 0x1F; q <= 0x36; ++q) helpers.push_back(Of("numeric", q, 0, 0));
  Lines usb = {Text(0x2AE, 0)};
  // Together with the line above this makes seven lines: one with prompt 0x2AE and value 0, then
  // six under prompt 0x2AF with the values 0x2B0 to 0x2B5.
  for (std::uint16_t k = 1; k <= 6; ++k) usb.push_back(Text(0x2AF, static_cast<std::uint16_t>(0x2AF + k)));
  // The forms stand in package order, not by id: 0xB, 0x6, 0x5 and 0x4 follow 0x3, and 0xC closes
  // the list. Moving a case breaks the comparison even when its contents are right.
  return {
      {0x1,
       0x2B6,
       {Goto(0x1, 0x2B7, 0x2), Act(0x1001, 0x341), Goto(0x2, 0x2F4, 0xA), kBlank, Goto(0x3, 0x355, 0xC),
        Goto(0x4, 0x34A, 0x7), Goto(0x5, 0x34B, 0x8), kBlank, Goto(0x6, 0x350, 0x9), Goto(0x7, 0x346, 0xB),
        Goto(0x8, 0x347, 0x6), Goto(0x9, 0x348, 0x5), Goto(0xA, 0x344, 0x4), Act(0x1007, 0x345)}},
      {0x2, 0x2B7,
       Join({{"sub 0x2B7", "sub 0x32A", kBlank, Goto(0xB, 0x32D, 0x3), kBlank, Text(0x2E8, 0x2B9), Text(0x2EE, 0x2CC),
              Text(0x2EF, 0x2CD), Text(0x2F0, 0x2D1), Text(0x2E4, 0x2D2), kBlank},
             ServiceLines(),
             FeatureByteLines(),
             {Text(0x2BE, 0x2BF), Text(0x2C0, 0x2C1), kBlank, "sub 0x2F3"}})},
      {0x3, 0x32C,
       Join({{"sub 0x32C", kBlank, Goto(0xC, 0x32B, 0x2), kBlank, Text(0x2E8, 0x2B9), Text(0x2F0, 0x2D1), kBlank},
             {"sub 0x342", Text(0x2ED, 0x2CC), Text(0x32F, 0x330), Text(0x2CE, 0x2CF), Text(0x332, 0x333),
              Text(0x335, 0x336), Text(0x338, 0x339)},
             SlotLines(0x304),
             {kBlank},
             // Speed before cache size for processor 2.
             {"sub 0x343", Text(0x2ED, 0x2CD), Text(0x2CE, 0x2D0), Text(0x32F, 0x331), Text(0x332, 0x334),
              Text(0x335, 0x337)},
             SlotLines(0x314),
             {kBlank, kBlank, "sub 0x32E", kBlank, Text(0x2E4, 0x2D2), Text(0x33A, 0x33B), Text(0x2E5, 0x2D9),
              Text(0x353, 0x354), Text(0x2E6, 0x2DA), Text(0x2E7, 0x2DB)},
             usb,
             {kBlank},
             ServiceLines(),
             FeatureByteLines(),
             {Text(0x2BA, 0x2BB), Text(0x2BC, 0x2BD), Text(0x2BE, 0x2BF), Text(0x2C0, 0x2C1), Text(0x2DC, 0x2DD),
              Text(0x2DE, 0x2DF), Text(0x2E9, 0x2EA), Text(0x2EB, 0x2EC), kBlank, "sub 0x33C", kBlank,
              Text(0x33D, 0x33E), Text(0x33F, 0x340), kBlank, "sub 0x2F3"}})},
      {0xB, 0x346, {"sub 0x270", Goto(0x1003, 0x3E9, 0x1), Goto(0xD, 0x3EA, 0x1)}},
      {0x6, 0x347, {"sub 0x26D", Act(0x1004, 0x3E9), Goto(0xE, 0x3EA, 0x1)}},
      {0x5, 0x348, {"sub 0x26D", Act(0x1005, 0x3E9), Goto(0xF, 0x3EA, 0x1)}},
      {0x4, 0x344, {"sub 0x26C", Act(0x1006, 0x3E9), Goto(0x10, 0x3EA, 0x1)}},
      {0xA,
       0x2F4,
       {"sub 0x2F4", kBlank, Text(0x2FA, 0x2FB), Text(0x2FC, 0x2FD), Text(0x2FE, 0x2FF), Text(0x300, 0x301),
        "sub 0x302", kBlank, Act(0x7002, 0x274, 0x276), Act(0x7006, 0x275, 0x276), kBlank,
        Of("checkbox", 0x11, 0x3B6, 0x3B7), Of("oneof", 0x12, 0x2F5, 0x2F6), Act(0x3017, 0x2F9),
        Of("checkbox", 0x13, 0x277, 0x278), Goto(0x14, 0x272, 0x8011, 0x273), Goto(0x15, 0x293, 0x8013, 0x294), kBlank,
        Act(0x1002, 0x303)}},
      {0x8011,
       0x272,
       {"sub 0x272", kBlank, Of("checkbox", 0x16, 0x28A, 0x28B), kBlank, Of("oneof", 0x17, 0x279, 0x27A),
        Act(0x7003, 0x27D, 0x27E), kBlank, Of("oneof", 0x7001, 0x284, 0x285), Of("oneof", 0x18, 0x27F, 0x280)}},
      {0x8013,
       0x293,
       {"sub 0x293", kBlank, Of("checkbox", 0x19, 0x295, 0x296), Act(0x7100, 0x297, 0x298), Act(0x7005, 0x2AC, 0x2AD),
        "sub 0x271", Of("oneof", 0x7106, 0x2A1, 0x2A2), Act(0x7103, 0x2A3, 0x2A2), Act(0x7104, 0x2A4, 0x2A5),
        Act(0x7105, 0x2A6, 0x2A7), "sub 0x271", Of("oneof", 0x1A, 0x29B, 0x29C), Act(0x7101, 0x29D, 0x29E), "sub 0x271",
        Of("numeric", 0x1B, 0x2A8, 0x2A9), Of("checkbox", 0x1C, 0x2AA, 0x2AB), "sub 0x271"}},
      {0x7,
       0x34A,
       {kBlank, kBlank, Act(0x1008, 0x324), Act(0x1009, 0x2BA), Act(0x100A, 0x2F1), Act(0x100B, 0x2C2),
        Act(0x100C, 0x2BC), Act(0x100D, 0x2C0), Act(0x100E, 0x2E8)}},
      {0x8, 0x34B, {kBlank, "sub 0x34B", kBlank, Act(0x2000, 0x34C), Act(0x2005, 0x34D)}},
      {0x9, 0x350, {kBlank, "sub 0x350", kBlank, Act(0x100F, 0x351), Act(0x1010, 0x352)}},
      {0xC, 0x355,
       Join({{kBlank, "sub 0x355", kBlank, Of("date", 0x1D, 0x356, 0x20E), Of("time", 0x1E, 0x357, 0x20E)}, helpers})},
  };
}

// A layout field by variable and field name.
struct FieldRef {
  // The key for Layout(), which supplies the variable store id when a test runs.
  const char* variable;
  // Supplies the expected byte offset and width within that variable.
  SetupLayout::Field field;
};
// Takes the name and the field from the same layout structure, so the two cannot come from
// different variables, and a misspelt variable or field stops the build. FIELD(BiosRollback,
// RollbackPolicy) pairs BiosRollback::AsciiName with BiosRollback::RollbackPolicy.
#define FIELD(Variable, Field) \
  FieldRef { SetupLayout::Variable::AsciiName, SetupLayout::Variable::Field }

// Searches the layout table by the text of the name. The result points into that table and is null
// for an unknown name, which the tests check before they compare ids and sizes.
const SetupLayout::VariableEntry* Layout(const std::string& name) {
  for (const SetupLayout::VariableEntry& v : SetupLayout::Variables) {
    if (name == v.AsciiName) return &v;
  }
  return nullptr;
}

// The hidden helpers and the bytes they bind.
const std::map<std::uint16_t, FieldRef>& HelperFields() {
  // Holds one entry for each id from 0x1F to 0x36. The helper test reads it with at(), which
  // throws for an absent id, so the table has to cover that whole range.
  static const std::map<std::uint16_t, FieldRef> fields = {
      {0x1F, FIELD(SetupMiscMemFlags, SettingsEditable)},
      {0x20, FIELD(RestoreApplyDisplay, RestoreSettingsLocked)},
      {0x21, FIELD(FactoryConfigFlags, NetworkBiosUpdateWithheld)},
      {0x22, FIELD(PlatformSupport, SecondLanPresent)},
      {0x23, FIELD(PlatformSupport, EmbeddedLanPresent)},
      {0x24, FIELD(PlatformSupport, PanelDataAvailable)},
      {0x25, FIELD(PlatformSupport, SecondaryBatteryPresent)},
      {0x26, FIELD(PlatformSupport, PrimaryBatteryPresent)},
      {0x27, FIELD(SetupMemFlags, FeatureByteLines)},
      {0x28, FIELD(SetupMemFlags, AssetTagTwoLines)},
      {0x29, FIELD(KX_UsbTypeCCount, ControllerCount)},
      {0x2A, FIELD(PlatformSupport, EmbeddedControllerPresent)},
      {0x2B, FIELD(PlatformSupport, ManagementEnginePresent)},
      {0x2C, FIELD(KxCpuFlags, Processor2Present)},
      {0x2D, FIELD(KxCpuFlags, Processor2MemoryLines)},
      {0x2E, FIELD(KxCpuFlags, Processor1Present)},
      {0x2F, FIELD(KxCpuFlags, Processor1MemoryLines)},
      {0x30, FIELD(SetupMemFlags, ExtendedSystemInfo)},
      {0x31, FIELD(RestoreApplyDisplay, ApplyFactoryDefaultsLocked)},
      {0x32, FIELD(RestoreApplyDisplay, ApplyCustomDefaultsLocked)},
      {0x33, FIELD(RestoreApplyDisplay, SaveCustomDefaultsLocked)},
      {0x34, FIELD(MudAndSysIdsDisplay, SystemIdsLocked)},
      {0x35, FIELD(MudAndSysIdsDisplay, MachineUniqueDataLocked)},
      {0x36, FIELD(SecurtiyMemFlags, SecurityState)},
  };
  return fields;
}

// The settings the menus show and the bytes they bind.
const std::map<std::uint16_t, FieldRef>& SettingFields() {
  // Twelve questions, including 0x7001 and 0x7106 from outside the low id range. The date 0x1D and
  // the time 0x1E are left out on purpose of the check: a question absent from both tables is
  // expected to have no variable store.
  static const std::map<std::uint16_t, FieldRef> fields = {
      {0x11, FIELD(KX_BastelSetup, LockBiosVersion)},
      {0x12, FIELD(BiosRollback, RollbackPolicy)},
      {0x13, FIELD(KxNetUpdateBiosViaNetwork, Enabled)},
      {0x16, FIELD(KxNetBiosUpdateForceCheckOnNextReboot, Enabled)},
      {0x17, FIELD(KxNetBiosUpdateServerBaseSourceType, SourceType)},
      {0x7001, FIELD(KxNetBiosUpdateAutomaticSetting, Setting)},
      {0x18, FIELD(KxNetBiosUpdateFrequencyType, Frequency)},
      {0x19, FIELD(KxNetworkTransferOptUseProxy, Enabled)},
      {0x7106, FIELD(KxNetworkTransferOptIpConfigMethods, Method)},
      {0x1A, FIELD(KxNetworkTransferOptDnsOptions, Mode)},
      {0x1B, FIELD(KxNetworkTransferOptDataTransferTimeout, Seconds)},
      {0x1C, FIELD(KxNetworkTransferOptForceHttpNoCache, Enabled)},
  };
  return fields;
}

// Collects form by form and, within a form, item by item, passing over statements without a
// question. The pointers lead into the given form set and are good only as long as it lives.
std::vector<const ifr::Statement*> QuestionsInStreamOrder(const ifr::FormSet& set) {
  std::vector<const ifr::Statement*> all;
  for (const ifr::Form& form : set.forms) {
    for (const ifr::Statement& s : form.statements) {
      if (s.question) all.push_back(&s);
    }
  }
  return all;
}

TEST_F(MainFormData, HeaderDefaultStoresAndStreamOrder) {
  EXPECT_TRUE(SameGuid(set->guid.ToEfi(), MainFormSetGuid));
  EXPECT_EQ(set->title, 0x2B6);
  EXPECT_EQ(set->help, 0x20E);
  ASSERT_EQ(set->classGuids.size(), 1u);
  EXPECT_TRUE(SameGuid(set->classGuids[0].ToEfi(), SetupMenuClassGuid));
  // Comparing with an optional makes an absent class code fail the check, with no need to unwrap
  // it first.
  EXPECT_EQ(set->classCode, std::optional<std::uint16_t>(0x00C1));
  EXPECT_EQ(set->subclassCode, std::optional<std::uint16_t>(0x0000));
  ASSERT_EQ(set->defaultStores.size(), 2u);
  // The id serves as index and as expected value, so store 0 must come before store 1. Name 0
  // means that neither store refers to a string.
  for (std::uint16_t id : {0, 1}) {
    EXPECT_EQ(set->defaultStores[id].defaultId, id);
    EXPECT_EQ(set->defaultStores[id].name, 0);
  }

  // FORM_SET, CLASS, SUBCLASS, two DEFAULTSTOREs, the VARSTOREs, then the
  // forms, the first of which is form 0x1.
  const std::vector<ifr::OpRecord>& ops = MainPackage().ops;
  // CLASS and SUBCLASS both have the role Extension, hence the two equal entries. With the 36
  // variable stores and the first form, 42 opcodes are checked by position.
  std::vector<ifr::OpRole> expected = {ifr::OpRole::FormSet, ifr::OpRole::Extension, ifr::OpRole::Extension,
                                       ifr::OpRole::DefaultStore, ifr::OpRole::DefaultStore};
  expected.insert(expected.end(), 36, ifr::OpRole::VarStore);
  expected.push_back(ifr::OpRole::Form);
  // Fatal because the loop below indexes ops by the length of the expected list.
  ASSERT_GT(ops.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(ops[i].role, expected[i]) << "opcode " << i << " at " << Hex(ops[i].offset);
  }
  EXPECT_EQ(set->forms.front().formId, 0x1);
  EXPECT_EQ(ops.back().opcode, EFI_IFR_END_OP);
  // The opener is the index of the opcode whose scope this END closes. Index 0 is the FORM_SET
  // checked above.
  EXPECT_EQ(ops.back().opener, 0u) << "the last END closes the form set";
}

TEST_F(MainFormData, CountsOfTheFormSet) {
  EXPECT_EQ(set->forms.size(), 14u);
  EXPECT_EQ(set->varStores.size(), 36u);
  // The 54 ids from 0x1 to 0x36 plus the 30 ids from 0x1001 upward make 84. Adding or removing a
  // question changes this count as well as the item lists.
  EXPECT_EQ(set->QuestionCount(), 84u);

  std::size_t flaggedOptions = 0, checkedBoxes = 0, helpers = 0;
  std::vector<std::uint16_t> checked;
  for (const ifr::Form& form : set->forms) {
    for (const ifr::Statement& s : form.statements) {
      // The comparison yields a bool, which adds 1 for an option with the default flag and 0 for
      // any other.
      for (const ifr::Option& o : s.options) flaggedOptions += (o.flags & EFI_IFR_OPTION_DEFAULT) != 0;
      if (s.kind == ifr::StatementKind::Checkbox && (s.flags & EFI_IFR_CHECKBOX_DEFAULT) != 0) {
        ++checkedBoxes;
        checked.push_back(s.question->questionId);
      }
      // A prompt of 0 tells the helpers from the one visible numeric, 0x1B, whose prompt is 0x2A8.
      if (s.kind == ifr::StatementKind::Numeric && s.prompt == 0) ++helpers;
    }
  }
  std::size_t defaultOpcodes = 0;
  for (const ifr::OpRecord& op : MainPackage().ops) defaultOpcodes += op.opcode == EFI_IFR_DEFAULT_OP;
  // One flagged option for each of the six one-of questions.
  EXPECT_EQ(flaggedOptions, 6u);
  // One opcode each for the timeout 0x1B, the date 0x1D and the time 0x1E. The other kinds of
  // question carry their default in flags.
  EXPECT_EQ(defaultOpcodes, 3u);
  EXPECT_EQ(checkedBoxes, 1u);
  EXPECT_EQ(checked, std::vector<std::uint16_t>{0x13});
  EXPECT_EQ(helpers, 24u);
  // A checkbox has no options, so the loop body runs only when something is wrong, and then it
  // names each stray option.
  for (const ifr::Option& o : Question(0x13).options) ADD_FAILURE() << "option " << o.text << " under a checkbox";
}

TEST_F(MainFormData, VarStoresInDeclarationOrderAreTheirLayouts) {
  // The order matters, since each store is compared with the name at its index, and the check on
  // store 30 below relies on it too. Names are compared letter for letter, SecurtiyMemFlags
  // included.
  const char* names[] = {"KX_BootOptions",
                         "PlatformSupport",
                         "KxCpuFlags",
                         "SetupMiscMemFlags",
                         "FactoryConfig",
                         "BuildId",
                         "KX_MUD",
                         "SecurtiyMemFlags",
                         "SetupMemFlags",
                         "FactoryConfigFlags",
                         "BiosRollback",
                         "BiosMajorMinorVersion",
                         "RestoreApplyDisplay",
                         "MudAndSysIdsDisplay",
                         "KX_BastelSetup",
                         "BastelGbeConfig",
                         "IntrusionDetectionConfiguration",
                         "BiosDataLock",
                         "KxNetUpdateBiosViaNetwork",
                         "KxNetBiosUpdateServerBaseSourceType",
                         "KxNetBiosUpdateFrequencyType",
                         "KxNetBiosUpdateAutomaticSetting",
                         "KxNetBiosUpdateForceCheckOnNextReboot",
                         "KxNetBiosUpdateServerBaseUserDefinedUrl",
                         "KxNetworkTransferOptUseProxy",
                         "KxNetworkTransferOptDnsOptions",
                         "KxNetworkTransferOptIpConfigMethods",
                         "KxNetworkTransferOptDataTransferTimeout",
                         "KxNetworkTransferOptForceHttpNoCache",
                         "KxNetworkTransferOptProxyServer",
                         "KxNetworkTransferOptDns",
                         "KxNetworkTransferOptStaticIp",
                         "KxNetworkTransferOptStaticMask",
                         "KxNetworkTransferOptStaticGateway",
                         "KX_UsbTypeCController",
                         "KX_UsbTypeCCount"};
  // A fatal check, because the loop indexes the stores by the length of the name list.
  ASSERT_EQ(set->varStores.size(), std::size(names));
  for (std::size_t i = 0; i < std::size(names); ++i) {
    const ifr::VarStore& v = set->varStores[i];
    EXPECT_EQ(v.name, names[i]) << "varstore " << i;
    const SetupLayout::VariableEntry* layout = Layout(v.name);
    // Ends the test on an unknown name, as the next three checks read through the pointer.
    ASSERT_NE(layout, nullptr) << v.name << " has no layout";
    EXPECT_EQ(v.varStoreId, layout->VarStoreId) << v.name;
    EXPECT_EQ(v.size, layout->Size) << v.name;
    EXPECT_TRUE(SameGuid(v.guid.ToEfi(), layout->VendorGuid)) << v.name;
  }
  // The one variable of the DNS namespace; the factory ones.
  EXPECT_TRUE(SameGuid(set->varStores[30].guid.ToEfi(), SetupLayout::KxNetworkTransferOptDns::VendorGuid));
  // KX_MUD stands for the factory namespace here, which the loop below shows it shares with the
  // other three. The DNS variable must lie outside it.
  EXPECT_FALSE(SameGuid(SetupLayout::KxNetworkTransferOptDns::VendorGuid, SetupLayout::KX_MUD::VendorGuid));
  for (const char* factory : {"FactoryConfig", "BuildId", "KX_MUD", "FactoryConfigFlags"}) {
    EXPECT_TRUE(SameGuid(Layout(factory)->VendorGuid, SetupLayout::FactoryConfigFlags::VendorGuid)) << factory;
  }
}

TEST_F(MainFormData, FormsInPackageOrderWithEveryItemInOrder) {
  const std::vector<FormCase> expected = ExpectedForms();
  ASSERT_EQ(set->forms.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const ifr::Form& form = set->forms[i];
    EXPECT_EQ(form.formId, expected[i].formId) << "form " << i;
    EXPECT_EQ(form.title, expected[i].title) << "form " << Hex(form.formId);
    // An enclosing condition could hide a whole form, and the item lists do not show conditions,
    // so this needs a check of its own.
    EXPECT_TRUE(form.conditions.empty()) << "form " << Hex(form.formId) << " stands inside a condition";
    Lines got;
    for (const ifr::Statement& s : form.statements) got.push_back(Signature(s));
    // One comparison of the whole lists catches a missing, extra, changed or moved item.
    EXPECT_EQ(got, expected[i].items) << "form " << Hex(form.formId);
  }
}

TEST_F(MainFormData, QuestionIdsBelow0x1000FollowTheOrderOfAppearance) {
  std::vector<std::uint16_t> low;
  std::set<std::uint16_t> seen;
  for (const ifr::Statement* q : QuestionsInStreamOrder(*set)) {
    // insert() reports false for an id already in the set. Ids must be unique, because Question()
    // and the expectation tables identify a question by its id alone.
    EXPECT_TRUE(seen.insert(q->question->questionId).second) << "question " << Hex(q->question->questionId) << " twice";
    // Higher ids may stand between low ones without disturbing the sequence: 0x7002 and 0x7006
    // come between 0x10 and 0x11.
    if (q->question->questionId < 0x1000) low.push_back(q->question->questionId);
  }
  std::vector<std::uint16_t> expected;
  for (std::uint16_t id = 1; id <= 0x36; ++id) expected.push_back(id);
  EXPECT_EQ(low, expected);
}

TEST_F(MainFormData, EveryStoredQuestionBindsItsLayoutField) {
  // A copy, because each question found is struck off the list below.
  std::map<std::uint16_t, FieldRef> fields = SettingFields();
  // The two tables share no id, so emplace drops nothing and 36 bindings remain to be found.
  for (const auto& [id, field] : HelperFields()) fields.emplace(id, field);
  for (const ifr::Statement* q : QuestionsInStreamOrder(*set)) {
    const ifr::QuestionHeader& h = *q->question;
    auto it = fields.find(h.questionId);
    if (it == fields.end()) {
      // Gotos, actions, the date and the time end up here. A question without storage has variable
      // store 0 and offset 0xFFFF.
      EXPECT_EQ(h.varStoreId, 0) << "question " << Hex(h.questionId) << " has storage";
      EXPECT_EQ(h.varOffset, 0xFFFF) << "question " << Hex(h.questionId);
      continue;
    }
    const SetupLayout::VariableEntry* layout = Layout(it->second.variable);
    ASSERT_NE(layout, nullptr) << it->second.variable;
    EXPECT_EQ(h.varStoreId, layout->VarStoreId) << "question " << Hex(h.questionId);
    EXPECT_EQ(h.varOffset, it->second.field.Offset) << "question " << Hex(h.questionId);
    EXPECT_EQ(q->width, it->second.field.Width) << "question " << Hex(h.questionId);
    // Whatever is left after the loop was not in the package. A second question with the same id
    // would no longer find its entry and would fail the check for no storage.
    fields.erase(it);
  }
  for (const auto& [id, field] : fields) ADD_FAILURE() << "question " << Hex(id) << " is missing";
}

TEST_F(MainFormData, QuestionFlags) {
  // Callback: every action, the callback goto "Yes" of "Save Custom
  // Defaults" and the IPv4 configuration one-of; reset required: the
  // network-update checkbox only.
  std::set<std::uint16_t> callback = {0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007, 0x1008, 0x1009, 0x100A,
                                      0x100B, 0x100C, 0x100D, 0x100E, 0x100F, 0x1010, 0x2000, 0x2005, 0x3017, 0x7002,
                                      0x7003, 0x7005, 0x7006, 0x7100, 0x7101, 0x7103, 0x7104, 0x7105, 0x7106};
  for (const ifr::Statement* q : QuestionsInStreamOrder(*set)) {
    const std::uint16_t id = q->question->questionId;
    // The flags are compared as a whole byte, so an additional flag fails just as a missing one
    // does.
    std::uint8_t expected = callback.count(id) ? EFI_IFR_FLAG_CALLBACK : 0;
    if (id == 0x13) expected = EFI_IFR_FLAG_RESET_REQUIRED;
    EXPECT_EQ(q->question->flags, expected) << "question " << Hex(id);
    if (q->kind == ifr::StatementKind::Action) {
      EXPECT_EQ(q->questionConfig, 0) << "question " << Hex(id);
    }
  }
}

TEST_F(MainFormData, OneOfOptionsInMenuOrderWithTheirStandardDefault) {
  struct OptionCase {
    std::uint64_t value;
    std::uint16_t text;
    bool standardDefault;
  };
  // Options are listed by ascending value, because the first and last entries also give the
  // expected minimum and maximum. Question 0x7001 runs from 0 to 3. The default need not come
  // first: for 0x18 it is the last option, value 2.
  const std::map<std::uint16_t, std::vector<OptionCase>> oneOfs = {
      {0x12, {{0, 0x2F7, true}, {1, 0x2F8, false}}},
      {0x17, {{0, 0x27B, true}, {1, 0x27C, false}}},
      {0x7001, {{0, 0x286, true}, {1, 0x287, false}, {2, 0x288, false}, {3, 0x289, false}}},
      {0x18, {{0, 0x281, false}, {1, 0x282, false}, {2, 0x283, true}}},
      {0x7106, {{0, 0x299, true}, {1, 0x29A, false}}},
      {0x1A, {{0, 0x299, true}, {1, 0x29A, false}}},
  };
  std::size_t seen = 0;
  for (const ifr::Statement* q : QuestionsInStreamOrder(*set)) {
    if (q->kind != ifr::StatementKind::OneOf) continue;
    ++seen;
    const std::uint16_t id = q->question->questionId;
    auto it = oneOfs.find(id);
    ASSERT_NE(it, oneOfs.end()) << "unexpected one-of " << Hex(id);
    EXPECT_EQ(q->width, 1) << Hex(id);
    // The same coding as for a numeric: one byte, shown as unsigned decimal.
    EXPECT_EQ(q->flags, 0x10) << Hex(id);
    EXPECT_EQ(q->minimum, it->second.front().value) << Hex(id);
    EXPECT_EQ(q->maximum, it->second.back().value) << Hex(id);
    EXPECT_EQ(q->step, 0u) << Hex(id);
    // The default is marked on an option, and a DEFAULT opcode beside it would state it a second
    // time.
    EXPECT_TRUE(q->defaults.empty()) << Hex(id) << " has a DEFAULT opcode";
    ASSERT_EQ(q->options.size(), it->second.size()) << Hex(id);
    for (std::size_t i = 0; i < q->options.size(); ++i) {
      const ifr::Option& o = q->options[i];
      EXPECT_EQ(o.value, it->second[i].value) << Hex(id) << " option " << i;
      EXPECT_EQ(o.text, it->second[i].text) << Hex(id) << " option " << i;
      EXPECT_EQ(o.type, EFI_IFR_TYPE_NUM_SIZE_8) << Hex(id) << " option " << i;
      // Exact equality also rules out other flags, such as the manufacturing default.
      EXPECT_EQ(o.flags, it->second[i].standardDefault ? EFI_IFR_OPTION_DEFAULT : 0) << Hex(id) << " option " << i;
      // An option may carry the conditions that enclose its question but none of its own, so the
      // question and its options appear and vanish together.
      EXPECT_TRUE(o.conditions.empty() || o.conditions == q->conditions) << Hex(id) << " option " << i;
    }
  }
  // Unexpected ids already fail in the loop; this count catches a one-of that is missing from the
  // package.
  EXPECT_EQ(seen, oneOfs.size());
}

TEST_F(MainFormData, NumericDateAndTimeDefaultsAreDefaultOpcodesOfTheStandardStore) {
  const ifr::Statement& timeout = Question(0x1B);
  EXPECT_EQ(timeout.kind, ifr::StatementKind::Numeric);
  EXPECT_EQ(timeout.flags, 0x11);  // 2 bytes, unsigned decimal
  EXPECT_EQ(timeout.minimum, 1u);
  EXPECT_EQ(timeout.maximum, 65535u);
  EXPECT_EQ(timeout.step, 1u);
  ASSERT_EQ(timeout.defaults.size(), 1u);
  EXPECT_EQ(timeout.defaults[0].defaultId, 0);
  EXPECT_EQ(timeout.defaults[0].number, 30u);
  // Two bytes of opcode header, two of default id, one of type and a two-byte value make 7. The
  // date below has a four-byte value and gives 9, the time a three-byte value and gives 8.
  EXPECT_EQ(timeout.defaults[0].op.length, 7);

  const ifr::Statement& date = Question(0x1D);
  EXPECT_EQ(date.kind, ifr::StatementKind::Date);
  EXPECT_EQ(date.flags, 0x10);  // stored in the real-time clock
  ASSERT_EQ(date.defaults.size(), 1u);
  EXPECT_EQ(date.defaults[0].defaultId, 0);
  EXPECT_EQ(date.defaults[0].type, EFI_IFR_TYPE_DATE);
  // The extra parentheses keep the commas inside the braces from splitting the macro argument.
  EXPECT_EQ(date.defaults[0].date, (ifr::Date{2015, 1, 1}));
  EXPECT_EQ(date.defaults[0].op.length, 9);

  const ifr::Statement& time = Question(0x1E);
  EXPECT_EQ(time.kind, ifr::StatementKind::Time);
  EXPECT_EQ(time.flags, 0x14);  // real-time clock, seconds suppressed
  ASSERT_EQ(time.defaults.size(), 1u);
  EXPECT_EQ(time.defaults[0].defaultId, 0);
  EXPECT_EQ(time.defaults[0].type, EFI_IFR_TYPE_TIME);
  EXPECT_EQ(time.defaults[0].time, (ifr::Time{12, 30, 0}));
  EXPECT_EQ(time.defaults[0].op.length, 8);

  // The checkboxes: only "Allow BIOS Updates Using a Network" is checked by
  // default.
  for (std::uint16_t id : {0x11, 0x13, 0x16, 0x19, 0x1C}) {
    EXPECT_EQ(Question(id).kind, ifr::StatementKind::Checkbox) << Hex(id);
    EXPECT_EQ(Question(id).flags, id == 0x13 ? EFI_IFR_CHECKBOX_DEFAULT : 0) << Hex(id);
  }
}

TEST_F(MainFormData, HelpersAreOneDisabledBlockAtTheEndOfTheLastForm) {
  const ifr::Form& last = set->forms.back();
  ASSERT_EQ(last.formId, 0xC);
  // Without this the unsigned subtraction below would wrap around for a shorter form.
  ASSERT_GE(last.statements.size(), 24u);
  const std::size_t first = last.statements.size() - 24;
  // Index into the form set's conditions, taken from the first helper and then required of the
  // other 23.
  std::optional<std::size_t> block;
  for (std::size_t i = 0; i < 24; ++i) {
    const ifr::Statement& s = last.statements[first + i];
    const std::uint16_t id = static_cast<std::uint16_t>(0x1F + i);
    // Fatal because the lines below read the question header.
    ASSERT_TRUE(s.question.has_value());
    EXPECT_EQ(s.question->questionId, id);
    EXPECT_EQ(s.kind, ifr::StatementKind::Numeric) << Hex(id);
    EXPECT_EQ(s.prompt, 0) << Hex(id);
    EXPECT_EQ(s.question->help, 0) << Hex(id);
    EXPECT_EQ(s.question->flags, 0) << Hex(id);
    const SetupLayout::Field field = HelperFields().at(id).field;
    EXPECT_EQ(s.width, field.Width) << Hex(id);
    // The low bits hold the size code, 0 for one byte and 1 for two, so a 2-byte field gives 0x11
    // and a 1-byte field 0x10.
    EXPECT_EQ(s.flags, 0x10 | (field.Width == 2 ? 1 : 0)) << Hex(id);
    EXPECT_EQ(s.minimum, 0u) << Hex(id);
    // The range covers all values the width can hold, so no stored value falls outside it.
    EXPECT_EQ(s.maximum, field.Width == 2 ? 0xFFFFu : 0xFFu) << Hex(id);
    EXPECT_EQ(s.step, 0u) << Hex(id);
    EXPECT_TRUE(s.defaults.empty()) << Hex(id);
    // Exactly one enclosing condition: a helper is neither free-standing nor nested in a second
    // block.
    ASSERT_EQ(s.conditions.size(), 1u) << Hex(id);
    if (!block) block = s.conditions[0];
    EXPECT_EQ(s.conditions[0], *block) << Hex(id) << " is not in the same block";
  }
  ASSERT_TRUE(block.has_value());
  const ifr::Condition& c = set->conditions[*block];
  EXPECT_EQ(c.kind, ifr::ConditionKind::DisableIf);
  ASSERT_EQ(c.expression.nodes.size(), 1u);
  // The expression is the constant TRUE alone, so the block stays disabled whatever the variables
  // contain.
  EXPECT_EQ(c.expression.nodes[0].kind, ifr::ExprKind::True);
  // Two helpers bind 2-byte fields; nothing else of the form set is
  // disabled, and TRUE occurs once.
  std::size_t wide = 0;
  for (const auto& [id, field] : HelperFields()) wide += field.field.Width == 2;
  // Makes sure that both width cases in the loop above were in use.
  EXPECT_EQ(wide, 2u);
  std::size_t trues = 0;
  for (std::size_t i = 0; i < set->conditions.size(); ++i) {
    // Counts over all conditions, the helper block included, so the expected total of one is the
    // block's own TRUE.
    for (const ifr::ExprNode& n : set->conditions[i].expression.nodes) trues += n.kind == ifr::ExprKind::True;
    if (i != *block) {
      EXPECT_NE(set->conditions[i].kind, ifr::ConditionKind::DisableIf) << "condition " << i;
    }
  }
  EXPECT_EQ(trues, 1u);
}

}  // namespace
