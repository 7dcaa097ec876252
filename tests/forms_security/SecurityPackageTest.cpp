// The "Security" forms package the driver is built with, decoded with the
// IFR reader: the header, the varstores, the nine forms in package order
// with every item of each form in order (kind, question id, prompt, help,
// storage, flags, options, targets), the hidden helper questions, the
// standard defaults and the label anchors.
//
// The expected items are written out by hand from the menu's item tables
// (string ids, VarStoreIds and byte offsets as numbers); they are not
// derived from the form source or the layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "efi/Hii.h"
#include "forms/FormPackages.h"
#include "ifr/Model.h"
#include "ifr/Reader.h"

namespace {

using Kind = ifr::StatementKind;

constexpr std::uint8_t kCallback = 0x04;
// Belongs to the question header's flags. The same number has other meanings elsewhere in this
// file: in an option it marks the standard default, in the flags of a one-of or numeric it selects
// unsigned decimal display.
constexpr std::uint8_t kResetRequired = 0x10;
// A string id, not the absence of one: texts and questions without help carry this id, while
// subtitles carry help 0.
constexpr std::uint16_t kEmpty = 0x20E;
// A marker of these tables only. In the package such a question has VarStoreId 0 and offset
// 0xFFFF, which the item test checks separately.
constexpr std::uint16_t kNoStore = 0xFFFF;

// Options are compared by position, so the rows stand in package order and not in order of value.
struct OptionRow {
  std::uint16_t text;
  std::uint64_t value;
  bool standardDefault = false;
};

// One statement of a form. `store`/`offset`: VarStoreId and byte offset of
// a question with storage (kNoStore: none). `extra`: the target form of a
// goto, the second text of a text, the number of a label.
struct Item {
  // The functions below fill this struct by position, and most members are 16-bit numbers.
  // Reordering them would still compile and put values in the wrong place.
  Kind kind;
  std::uint16_t questionId = 0;
  std::uint16_t prompt = 0;
  std::uint16_t help = kEmpty;
  std::uint8_t flags = 0;
  std::uint16_t store = kNoStore;
  std::uint16_t offset = 0;
  std::uint16_t extra = 0;
  std::vector<OptionRow> options = {};
};

Item Subtitle(std::uint16_t text) { return {Kind::Subtitle, 0, text, 0}; }
// A second text of 0 and one of kEmpty are different expectations: Text(0x37A, 0) wants no string
// id at all, Text(0x36C, kEmpty) wants 0x20E.
Item Text(std::uint16_t prompt, std::uint16_t second) {
  return {Kind::Text, 0, prompt, kEmpty, 0, kNoStore, 0, second};
}
// A goto is a question too and has its own id, but it has no storage, so the target can travel in
// `extra`.
Item Goto(std::uint16_t id, std::uint16_t prompt, std::uint16_t target, std::uint8_t flags = 0) {
  return {Kind::Ref, id, prompt, kEmpty, flags, kNoStore, 0, target};
}
// The callback flag is fixed here, so an action without it in the package fails. Storage keeps its
// default of none.
Item Action(std::uint16_t id, std::uint16_t prompt, std::uint16_t help = kEmpty) {
  return {Kind::Action, id, prompt, help, kCallback};
}
// Flags come before help, so a check box with its own help must spell out its flags: in Check(0x5,
// 0x3B9, 0x33, 0, 0, 0x3BA) the first 0 is the offset and the second the flags.
Item Check(std::uint16_t id, std::uint16_t prompt, std::uint16_t store, std::uint16_t offset, std::uint8_t flags = 0,
           std::uint16_t help = kEmpty) {
  return {Kind::Checkbox, id, prompt, help, flags, store, offset};
}
// Minimum and maximum are not given here; the item test works them out from the options.
Item OneOf(std::uint16_t id, std::uint16_t prompt, std::uint16_t store, std::uint16_t offset, std::uint8_t flags,
           std::vector<OptionRow> options, std::uint16_t help = kEmpty) {
  return {Kind::OneOf, id, prompt, help, flags, store, offset, 0, std::move(options)};
}
// The number goes into `extra`. Prompt and help are filler, because the item test compares nothing
// but the number of a label.
Item Label(std::uint16_t number) { return {Kind::Label, 0, 0, 0, 0, kNoStore, 0, number}; }

// The title is the form's own string id and may differ from the prompt of the goto that leads
// there: form 0xC is reached through prompts and forms of other numbers, so each is stated on its
// own.
struct FormRow {
  std::uint16_t formId;
  std::uint16_t title;
  std::vector<Item> items;  // form 0xB: without the helper block
};

// clang-format off
const std::vector<FormRow>& ExpectedForms() {
  // Built on the first call and kept for the whole run, so the returned reference stays valid. The
  // forms stand in package order, not by id: 0xC comes fourth, before 0x7.
  static const std::vector<FormRow> kForms = {
      {0x1, 0x3C0, {
          Subtitle(0x3BF),
          Action(0x2027, 0x35A, 0x267),
          Action(0x2015, 0x35B),
          Action(0x2028, 0x35C),
          Action(0x2014, 0x35D),
          Goto(0x1, 0x3CA, 0x2),
          Check(0x2, 0x3BB, 0x1F, 0),
          Subtitle(kEmpty),
          Subtitle(0x3DA),
          Goto(0x3, 0x3C1, 0x3),
          Goto(0x4, 0x3B1, 0xB),
          Check(0x5, 0x3B9, 0x33, 0, 0, 0x3BA),
          Check(0x3011, 0x36B, 0x8000, 2, kCallback),
          Text(0x36C, kEmpty),
          OneOf(0x3012, 0x36D, 0x804E, 1, kCallback | kResetRequired, {{0x36F, 0}, {0x370, 1}, {0x371, 2}}, 0x36E),
          Subtitle(kEmpty),
          Subtitle(0x3C9),
          Goto(0x6, 0x37F, 0xC),
          Text(0x37A, 0),
          Text(0x37D, 0),
          Text(0x37E, 0),
          Text(0x37B, 0),
          Text(0x37C, 0),
          Check(0x7, 0x3D9, 0x4, 10),
          Goto(0x8, 0x349, 0x7),
          Action(0x201C, 0x349),
      }},
      {0x2, 0x3CA, {
          Subtitle(0x3CA),
          Subtitle(kEmpty),
          {Kind::Numeric, 0x9, 0x369, kEmpty, 0, 0x4, 0},
          Check(0xA, 0x3CB, 0x4, 2),
          Check(0xB, 0x3CC, 0x4, 3),
          Check(0xC, 0x3CD, 0x4, 4),
          Check(0xD, 0x3CE, 0x4, 5),
          Check(0xE, 0x3CF, 0x4, 6),
          OneOf(0xF, 0x3D5, 0x4, 11, 0, {{0x3D7, 1}, {0x3D8, 0}}, 0x3D6),
          OneOf(0x10, 0x3E1, 0x35, 0, kCallback, {{0x3E2, 1, true}, {0x3E3, 0}}),
          Check(0x11, 0x3D0, 0x4, 12, kCallback),
          Check(0x12, 0x3D1, 0x4, 13, kCallback),
          Check(0x13, 0x3D2, 0x4, 14, kCallback),
          Check(0x14, 0x3D3, 0x37, 0, kCallback),
          Check(0x15, 0x3D4, 0x38, 0, kCallback),
      }},
      {0x3, 0x3C1, {
          Subtitle(0x3C1),
          Subtitle(kEmpty),
          Text(0x3DB, 0x3DC),
          OneOf(0x2016, 0x3C7, 0xF, 0, kCallback, {{0x3C5, 1, true}, {0x3C6, 0}}, 0x268),
          Check(0x2017, 0x3C8, 0xF, 1, kCallback, 0x269),
          OneOf(0x2018, 0x3C4, 0xF, 2, kCallback, {{0x3EA, 0}, {0x3C3, 1}}),
          OneOf(0x16, 0x3DD, 0x24, 0, 0, {{0x3DE, 0}, {0x3DF, 1}, {0x3E0, 2}}),
      }},
      {0xC, 0x37F, {
          Subtitle(0x37F),
          Subtitle(kEmpty),
          Check(0x17, 0x39D, 0x1B, 0, 0, 0x39E),
          Subtitle(0x39F),
          Check(0x18, 0x3A0, 0x29, 0, 0, 0x3A1),
          Subtitle(0x3A2),
          Goto(0x19, 0x380, 0x8),
          Goto(0x1A, 0x381, 0xA),
          Check(0x1B, 0x3BC, 0x31, 0, 0, 0x3BD),
      }},
      {0x7, 0x349, {
          Subtitle(0x26E),
          Action(0x201D, 0x3E9),
          Goto(0x1C, 0x3EA, 0x1),
      }},
      {0x8, 0x382, {
          Subtitle(kEmpty),
          Subtitle(0x382),
          Subtitle(kEmpty),
          Label(0x000A),
          Label(0xFFFF),
      }},
      {0x9, 0x383, {
          Subtitle(kEmpty),
          Subtitle(0x383),
          Subtitle(kEmpty),
          Text(0x395, kEmpty),
          Text(0x396, kEmpty),
          Text(0x397, kEmpty),
          Goto(0x301B, 0x391, 0x9, kCallback),
          Goto(0x1D, 0x392, 0x8),
          Text(0x39B, kEmpty),
          Text(0x39C, kEmpty),
          Text(0x38E, kEmpty),
          Text(0x38F, kEmpty),
          Check(0x2026, 0x390, 0x19, 9, kCallback, 0x393),
          Text(0x394, kEmpty),
          Text(0x39A, kEmpty),
          Action(0x2022, 0x385, 0x384),
          Action(0x2020, 0x387, 0x386),
          Action(0x2021, 0x389, 0x388),
          Action(0x201E, 0x38B, 0x38A),
          Action(0x201F, 0x38D, 0x38C),
          Text(0x398, kEmpty),
          Text(0x399, kEmpty),
      }},
      {0xA, 0x382, {
          Subtitle(kEmpty),
          Subtitle(0x382),
          Subtitle(kEmpty),
          Label(0x0001),
          Label(0x0002),
      }},
      {0xB, 0x3B1, {
          Subtitle(0x3B1),
          Subtitle(kEmpty),
          Check(0x1E, 0x3B2, 0x1C, 0),
          OneOf(0x2023, 0x3B3, 0x1C, 1, kCallback, {{0x29A, 1}, {0x299, 0, true}}),
          Action(0x2024, 0x3A4, 0x3B8),
          Check(0x1F, 0x3A5, 0x23, 0),
          Check(0x20, 0x3A3, 0x1C, 5),
          Check(0x2025, 0x3A6, 0x28, 0, kCallback, 0x3A7),
          Text(0x3A8, kEmpty),
          Check(0x21, 0x3A9, 0x26, 1, 0, 0x3AB),
          Check(0x22, 0x3AA, 0x26, 1, 0, 0x3AB),
          OneOf(0x23, 0x3AC, 0x26, 0, 0, {{0x3AD, 0}, {0x3AE, 1}, {0x3AF, 2}}, 0x3B0),
      }},
  };
  return kForms;
}

// The hidden helper questions 0x24-0x43: VarStoreId and byte offset.
struct HelperRow {
  std::uint16_t questionId;
  std::uint16_t store;
  std::uint16_t offset;
};
// The ids run on without a gap, 0x43 - 0x24 + 1 = 32 rows. The size of this array also tells the
// tests how many statements at the end of form 0xB are helpers, so a row added here shifts that
// boundary.
const HelperRow kHelpers[] = {
    {0x24, 0x000A, 34}, {0x25, 0x000A, 33}, {0x26, 0x000E, 0},  {0x27, 0x000E, 1},
    {0x28, 0x001C, 4},  {0x29, 0x0018, 7},  {0x2A, 0x001C, 3},  {0x2B, 0x0019, 3},
    {0x2C, 0x0019, 0},  {0x2D, 0x0019, 10}, {0x2E, 0x0019, 11}, {0x2F, 0x0019, 2},
    {0x30, 0x0019, 1},  {0x31, 0x0019, 8},  {0x32, 0x0029, 1},  {0x33, 0x001B, 1},
    {0x34, 0x0018, 0},  {0x35, 0x000A, 25}, {0x36, 0x000A, 27}, {0x37, 0x0017, 0},
    {0x38, 0x000B, 2},  {0x39, 0x0016, 32}, {0x3A, 0x804E, 0},  {0x3B, 0x8000, 1},
    {0x3C, 0x8000, 0},  {0x3D, 0x000B, 4},  {0x3E, 0x8000, 5},  {0x3F, 0x000A, 24},
    {0x40, 0x000E, 3},  {0x41, 0x000E, 2},  {0x42, 0x002D, 1},  {0x43, 0x002D, 0},
};

// The 27 varstores in declaration order: name, VarStoreId, size.
struct VarStoreRow {
  const char* name;
  std::uint16_t id;
  std::uint16_t size;
};
// The GUID is not part of a row. The varstore test picks it by name, so a new store outside the
// common namespace needs a case there as well.
const VarStoreRow kVarStores[] = {
    {"KX_SecurityOptions", 0x0004, 15},         {"TpmOptions", 0x000F, 4},
    {"PlatformSupport", 0x000A, 39},            {"FactoryConfigFlags", 0x000B, 24},
    {"SetupMiscMemFlags", 0x000E, 5},           {"KX_TAGS", 0x000C, 324},
    {"SecurtiyMemFlags", 0x0018, 9},            {"SetupMemFlags", 0x001A, 4},
    {"TpmPolicy", 0x0024, 1},                   {"AdminAtPowerOnAuthPolicy", 0x0038, 1},
    {"PwDisplay", 0x002D, 2},                   {"WakeOnLanPowerOnPasswordPolicy", 0x0035, 1},
    {"A37B8ABB", 0x0037, 1},                    {"KX_Cordane", 0x0019, 12},
    {"TheftRecoveryFlags", 0x0016, 33},         {"TheftRecoveryUserDisable", 0x0017, 2},
    {"IntelTechnologiesOptions", 0x8000, 12},   {"SoftwareGuardTech", 0x804E, 8},
    {"KX_MbrSaveRestore", 0x001B, 2},           {"KX_GptSaveRestore", 0x0029, 2},
    {"KX_BastelSetup", 0x001C, 6},              {"BastelGbeConfig", 0x0023, 1},
    {"IntrusionDetectionConfiguration", 0x0026, 2}, {"BiosDataLock", 0x0028, 1},
    {"A3521D6A", 0x0033, 1},                    {"FingerPrintReset", 0x001F, 1},
    {"BlockSidAuthSetup", 0x0031, 2},
};
// clang-format on

std::string Hex(std::uint64_t value) {
  // The longest result is "0x", 16 digits and the terminator, 19 bytes, so the buffer holds any
  // 64-bit value.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// The package is decoded once for the suite and shared by all tests, which only read it. A test
// that changed it would affect those that run after it.
class SecurityPackage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const UINT8* array = SecurityFormPackage;
    // The span's length comes from the array's own length prefix, so the reader gets just the
    // bytes the array claims to have.
    auto read = ifr::ReadPackageArray(std::span<const std::uint8_t>(array, PackageArrayLength(array)));
    // If decoding fails this returns with packages_ still null, and SetUp then fails each test
    // instead of letting it follow a null pointer.
    ASSERT_TRUE(read.ok()) << read.error().ToString();
    packages_ = new ifr::Packages(std::move(*read));
  }
  static void TearDownTestSuite() {
    delete packages_;
    packages_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running. That is what lets the accessors
    // below take element 0 without a check of their own.
    ASSERT_NE(packages_, nullptr);
    ASSERT_EQ(packages_->forms.size(), 1u) << "one forms package";
    ASSERT_EQ(packages_->forms[0].formSets.size(), 1u) << "one form set";
  }
  // The references point into the shared object and end with TearDownTestSuite.
  static const ifr::FormsPackage& Forms() { return packages_->forms[0]; }
  static const ifr::FormSet& FormSet() { return packages_->forms[0].formSets[0]; }

  // Counts opcodes in the raw stream, not in the decoded model, so an opcode the reader did not
  // attach to any statement still shows up.
  static std::size_t CountOps(std::uint8_t opcode) {
    std::size_t count = 0;
    for (const ifr::OpRecord& op : Forms().ops) count += op.opcode == opcode ? 1 : 0;
    return count;
  }

  // Inline, so the static member needs no definition outside the class.
  inline static ifr::Packages* packages_ = nullptr;
};

TEST_F(SecurityPackage, HeaderIsTheSecurityMenus) {
  const ifr::FormSet& set = FormSet();
  EXPECT_EQ(set.guid, ifr::Guid::From(SecurityFormSetGuid));
  EXPECT_EQ(set.title, 0x3BE);
  EXPECT_EQ(set.help, kEmpty);
  ASSERT_EQ(set.classGuids.size(), 1u);
  EXPECT_EQ(set.classGuids[0], ifr::Guid::From(SetupMenuClassGuid));
  EXPECT_EQ(set.classCode, std::optional<std::uint16_t>(0x00C2));
  EXPECT_EQ(set.subclassCode, std::optional<std::uint16_t>(0x0000));
  // Ids 0 and 1 are the standard and the manufacturing defaults of UEFI. Both have name 0, that
  // is, no string.
  ASSERT_EQ(set.defaultStores.size(), 2u);
  EXPECT_EQ(set.defaultStores[0].defaultId, 0);
  EXPECT_EQ(set.defaultStores[1].defaultId, 1);
  EXPECT_EQ(set.defaultStores[0].name, 0);
  EXPECT_EQ(set.defaultStores[1].name, 0);
  // The array's prefix counts itself and the one package.
  EXPECT_EQ(PackageArrayLength(SecurityFormPackage), Forms().length + 4);
}

TEST_F(SecurityPackage, CountsOfTheFormSet) {
  const ifr::FormSet& set = FormSet();
  EXPECT_EQ(set.forms.size(), 9u);
  EXPECT_EQ(set.varStores.size(), 27u);
  // 56 questions from the item tables and the 32 helpers. Gotos and actions count, subtitles,
  // texts and labels do not.
  EXPECT_EQ(set.QuestionCount(), 88u);
  std::size_t helpers = 0, flaggedOptions = 0, defaults = 0, checkedBoxes = 0;
  for (const ifr::Form& form : set.forms) {
    for (const ifr::Statement& s : form.statements) {
      // A numeric without a prompt is taken as a helper. The password length, question 0x9, is
      // numeric as well but has prompt 0x369 and stays out.
      if (s.kind == Kind::Numeric && s.question && s.question->prompt == 0) ++helpers;
      // Bit 0x10 of an option is the standard default. The three expected are the options 0x3E2,
      // 0x3C5 and 0x299.
      for (const ifr::Option& o : s.options) flaggedOptions += (o.flags & 0x10) != 0 ? 1 : 0;
      defaults += s.defaults.size();
      // Bit 0x01 is the check box's own standard default, which is not an opcode and would be
      // missed by the count of defaults.
      if (s.kind == Kind::Checkbox && (s.flags & 0x01) != 0) ++checkedBoxes;
    }
  }
  EXPECT_EQ(helpers, 32u);
  EXPECT_EQ(flaggedOptions, 3u);
  EXPECT_EQ(defaults, 1u);
  // Compared with the model's count above, this shows that the one DEFAULT opcode was also
  // attached to a statement.
  EXPECT_EQ(CountOps(0x5B), 1u) << "DEFAULT opcodes in the stream";
  EXPECT_EQ(checkedBoxes, 0u);
  EXPECT_EQ(CountOps(0x46), 1u) << "TRUE occurs once, as the condition of the helper block";
}

TEST_F(SecurityPackage, VarStoresInDeclarationOrder) {
  const auto& stores = FormSet().varStores;
  // Must be fatal, because the loop indexes both lists with the same counter.
  ASSERT_EQ(stores.size(), std::size(kVarStores));
  const ifr::Guid setup =
      ifr::Guid::From(EFI_GUID{0xFB3B9ECE, 0x4ABA, 0x4933, {0xB4, 0x9D, 0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51}});
  const ifr::Guid factory =
      ifr::Guid::From(EFI_GUID{0x20AB3EB1, 0x3C8F, 0x4A4C, {0xB8, 0x7E, 0x37, 0x24, 0x26, 0x06, 0x6D, 0x97}});
  const ifr::Guid record =
      ifr::Guid::From(EFI_GUID{0x8C372886, 0xD814, 0x4E20, {0xA7, 0xC9, 0x88, 0xF1, 0xA7, 0x62, 0x95, 0xFA}});
  for (std::size_t i = 0; i < stores.size(); ++i) {
    SCOPED_TRACE(kVarStores[i].name);
    EXPECT_EQ(stores[i].name, kVarStores[i].name);
    EXPECT_EQ(stores[i].varStoreId, kVarStores[i].id);
    EXPECT_EQ(stores[i].size, kVarStores[i].size);
    // Made a std::string so that the comparisons below are of text and not of pointers.
    const std::string name = kVarStores[i].name;
    // Two stores have a namespace of their own; the other 25 share the common one.
    const ifr::Guid& guid = name == "FactoryConfigFlags" ? factory : name == "TheftRecoveryFlags" ? record : setup;
    EXPECT_EQ(stores[i].guid, guid);
  }
}

TEST_F(SecurityPackage, EveryFormHoldsItsItemsInOrder) {
  const ifr::FormSet& set = FormSet();
  const auto& expected = ExpectedForms();
  ASSERT_EQ(set.forms.size(), expected.size());
  for (std::size_t f = 0; f < expected.size(); ++f) {
    const ifr::Form& form = set.forms[f];
    const FormRow& want = expected[f];
    SCOPED_TRACE("form " + Hex(want.formId));
    EXPECT_EQ(form.formId, want.formId) << "package order";
    EXPECT_EQ(form.title, want.title);
    EXPECT_TRUE(form.conditions.empty()) << "no condition encloses a whole form";
    // Only form 0xB has helpers, and they follow its ordinary items: 12 + 32 = 44 statements.
    // Because they come last, index i means the same item in both lists below.
    const std::size_t helpers = want.formId == 0xB ? std::size(kHelpers) : 0;
    ASSERT_EQ(form.statements.size(), want.items.size() + helpers);
    for (std::size_t i = 0; i < want.items.size(); ++i) {
      const ifr::Statement& s = form.statements[i];
      const Item& w = want.items[i];
      SCOPED_TRACE("item " + std::to_string(i) + (w.questionId != 0 ? " question " + Hex(w.questionId) : ""));
      // Fatal, since the kind decides which of the checks below apply.
      ASSERT_EQ(s.kind, w.kind);
      if (w.kind == Kind::Label) {
        EXPECT_EQ(s.labelNumber, w.extra);
        // Leaves before the prompt and help checks, for which the table has only filler.
        continue;
      }
      EXPECT_EQ(s.prompt, w.prompt);
      if (w.kind == Kind::Subtitle) {
        EXPECT_EQ(s.help, 0) << "subtitles have no help";
        EXPECT_EQ(s.flags, 0);
        continue;
      }
      EXPECT_EQ(s.help, w.help);
      if (w.kind == Kind::Text) {
        EXPECT_EQ(s.textTwo, w.extra);
        // Texts are not questions, so they must leave before the question is required and read
        // below.
        continue;
      }
      ASSERT_TRUE(s.question.has_value());
      EXPECT_EQ(s.question->questionId, w.questionId);
      EXPECT_EQ(s.question->flags, w.flags);
      if (w.store == kNoStore) {
        // With no varstore the offset is all ones, so a question whose storage was lost or added
        // by mistake fails on either number.
        EXPECT_EQ(s.question->varStoreId, 0);
        EXPECT_EQ(s.question->varOffset, 0xFFFF);
      } else {
        EXPECT_EQ(s.question->varStoreId, w.store);
        EXPECT_EQ(s.question->varOffset, w.offset);
      }
      if (w.kind == Kind::Ref) {
        EXPECT_EQ(s.targetForm, w.extra);
      }
      if (w.kind == Kind::Action) {
        // The action has no configuration string; its work is done through the callback.
        EXPECT_EQ(s.questionConfig, 0);
      }
      if (w.kind == Kind::Checkbox) {
        EXPECT_EQ(s.flags, 0) << "no check box is checked by default";
        EXPECT_TRUE(s.options.empty());
      }
      if (w.kind == Kind::OneOf) {
        EXPECT_EQ(s.flags, 0x10) << "1 byte, unsigned decimal";
        ASSERT_EQ(s.options.size(), w.options.size());
        // Start values that the first option replaces on both sides. Options with values 1 and 0,
        // in that order, give low 0 and high 1.
        std::uint64_t low = ~0ull, high = 0;
        for (std::size_t o = 0; o < w.options.size(); ++o) {
          EXPECT_EQ(s.options[o].text, w.options[o].text) << "option " << o;
          EXPECT_EQ(s.options[o].value, w.options[o].value) << "option " << o;
          EXPECT_EQ(s.options[o].flags, w.options[o].standardDefault ? 0x10 : 0x00) << "option " << o;
          low = std::min(low, w.options[o].value);
          high = std::max(high, w.options[o].value);
        }
        // The range in the opcode must be just that of the options: question 0x3012 with values 0,
        // 1 and 2 needs minimum 0 and maximum 2. Adding an option in the form changes it too.
        EXPECT_EQ(s.minimum, low);
        EXPECT_EQ(s.maximum, high);
        EXPECT_EQ(s.step, 0u);
        // A one-of marks its default by an option flag, compared above, and not by a DEFAULT
        // opcode.
        EXPECT_TRUE(s.defaults.empty());
      }
    }
  }
}

TEST_F(SecurityPackage, PasswordMinimumLengthIsTheOnlyDefaultOpcode) {
  // The item test compares only this question's header, so its range, width and default are
  // checked here.
  const ifr::Statement* length = FormSet().FindQuestion(0x9);
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length->kind, Kind::Numeric);
  // Two bytes at offset 0 take up bytes 0 and 1 of the store, which is why the check box after it
  // begins at offset 2.
  EXPECT_EQ(length->width, 2);
  // 0x01 is the two-byte size and 0x10 the unsigned decimal display. Size and width must agree, or
  // the range below would be read with the wrong length.
  EXPECT_EQ(length->flags, 0x11) << "2 bytes, unsigned decimal";
  EXPECT_EQ(length->minimum, 4u);
  EXPECT_EQ(length->maximum, 32u);
  EXPECT_EQ(length->step, 1u);
  ASSERT_EQ(length->defaults.size(), 1u);
  EXPECT_EQ(length->defaults[0].defaultId, 0);
  EXPECT_EQ(length->defaults[0].type, EFI_IFR_TYPE_NUM_SIZE_16);
  EXPECT_EQ(length->defaults[0].number, 8u);
  // Two bytes of opcode header, two of default id, one of type and two of value. A value of
  // another size would change the length.
  EXPECT_EQ(length->defaults[0].op.length, 7);
}

TEST_F(SecurityPackage, HelpersCloseFormBInsideOneAlwaysTrueDisable) {
  const ifr::FormSet& set = FormSet();
  const ifr::Form& last = set.forms.back();
  ASSERT_EQ(last.formId, 0xB) << "the helpers stand in the last form";
  // Keeps the subtraction below from wrapping round, as both sides are unsigned.
  ASSERT_GE(last.statements.size(), std::size(kHelpers));
  // Index of the first helper: with 44 statements and 32 helpers it is 12.
  const std::size_t first = last.statements.size() - std::size(kHelpers);
  std::optional<std::size_t> block;
  for (std::size_t h = 0; h < std::size(kHelpers); ++h) {
    const ifr::Statement& s = last.statements[first + h];
    SCOPED_TRACE("helper " + Hex(kHelpers[h].questionId));
    ASSERT_EQ(s.kind, Kind::Numeric);
    ASSERT_TRUE(s.question.has_value());
    EXPECT_EQ(s.question->questionId, kHelpers[h].questionId) << "ids 0x24-0x43 in order";
    EXPECT_EQ(s.question->varStoreId, kHelpers[h].store);
    EXPECT_EQ(s.question->varOffset, kHelpers[h].offset);
    EXPECT_EQ(s.question->prompt, 0);
    EXPECT_EQ(s.question->help, 0);
    EXPECT_EQ(s.question->flags, 0);
    EXPECT_EQ(s.flags, 0x10);
    EXPECT_EQ(s.minimum, 0u);
    EXPECT_EQ(s.maximum, 255u);
    EXPECT_EQ(s.step, 0u);
    EXPECT_TRUE(s.defaults.empty());
    // Fatal, because the first condition is read right after. A second one would mean that a
    // helper also stands inside another suppress or grey-out block.
    ASSERT_EQ(s.conditions.size(), 1u) << "only the disable block encloses a helper";
    // Remembers the block of the first helper. Conditions are indexes into the form set's list, so
    // equal numbers mean the very same block and not just an equal expression.
    if (!block) block = s.conditions[0];
    EXPECT_EQ(s.conditions[0], *block) << "one block for all helpers";
  }
  ASSERT_TRUE(block.has_value());
  const ifr::Condition& disable = set.conditions[*block];
  EXPECT_EQ(disable.kind, ifr::ConditionKind::DisableIf);
  // One node, so the condition is the constant alone and does not depend on any question's value.
  ASSERT_EQ(disable.expression.nodes.size(), 1u);
  EXPECT_EQ(disable.expression.nodes[0].kind, ifr::ExprKind::True);
  // Nothing else stands in the block, and no other statement is a helper.
  for (const ifr::Form& form : set.forms) {
    for (std::size_t i = 0; i < form.statements.size(); ++i) {
      const ifr::Statement& s = form.statements[i];
      const bool inBlock = std::find(s.conditions.begin(), s.conditions.end(), *block) != s.conditions.end();
      // The form is recognised by its address, which works because the loop goes over references
      // to the same vector that `last` refers to.
      const bool isHelper = &form == &last && i >= first;
      // Tested both ways: a helper outside the block fails, and so does an ordinary item that
      // slipped into it.
      EXPECT_EQ(inBlock, isHelper) << "form " << Hex(form.formId) << " statement " << i;
    }
  }
}

TEST_F(SecurityPackage, ConditionsTestOnlyQuestionsOfTheFormSet) {
  const ifr::FormSet& set = FormSet();
  for (const ifr::Condition& condition : set.conditions) {
    for (const ifr::ExprNode& node : condition.expression.nodes) {
      // Only comparisons of a question with a constant are examined. Other nodes, such as the TRUE
      // of the helper block, are passed over.
      if (node.kind != ifr::ExprKind::EqIdVal) continue;
      const ifr::Statement* tested = set.FindQuestion(node.questionId);
      // Fatal, since the next line reads through the pointer. A condition on an id that no
      // statement has ends the test here.
      ASSERT_NE(tested, nullptr) << "condition at " << Hex(condition.op.offset) << " tests " << Hex(node.questionId);
      // Gotos and actions have VarStoreId 0 and so no stored value to compare with.
      EXPECT_NE(tested->question->varStoreId, 0) << Hex(node.questionId) << " has a value";
      EXPECT_LE(node.value, 1) << "every condition compares a flag with 0 or 1";
    }
  }
}

}  // namespace
