// Decoding of forms packages: every opcode kind of the subset, offsets and
// lengths of the opcode records, defaults and the lenient mode.
#include <gtest/gtest.h>

#include "IfrBuilder.h"
#include "ifr/Evaluator.h"
#include "ifr/Reader.h"

namespace {

using ifr::OpRole;
using ifr::StatementKind;
using ifrtest::Bytes;
using ifrtest::FormsBuilder;
using ifrtest::Q;

// Reports a failed read as a test failure and returns an empty package, since the fatal assertions
// of the framework cannot be used in a function that returns a value. Callers then stop at a size
// assertion or at the exception from at(0), instead of indexing an empty list.
ifr::FormsPackage MustRead(const Bytes& bytes, const ifr::ReadOptions& options = {}) {
  auto r = ifr::ReadFormsPackage(bytes, options);
  // The error is asked for only when there is one, because the message is built from a result that
  // may be good.
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().ToString());
  if (!r.ok()) return {};
  return std::move(r).value();
}

// The one-form "UEFI Drivers" menu, byte for byte.
const Bytes kUefiDrivers = {
    0x95, 0x00, 0x00, 0x02,  // package header: length 0x95, forms
    // FORM_SET (scope, 39): GUID, title 0x3F3, help 0x20E, flags 0x01, class GUID
    0x0E, 0xA7, 0xFE, 0xD0, 0xD6, 0x23, 0x6F, 0x1F, 0x60, 0x42, 0x8A, 0xE2, 0x5E, 0x97, 0xBF, 0x09, 0xB0, 0xC9, 0xF3,
    0x03, 0x0E, 0x02, 0x01, 0xF8, 0x09, 0x88, 0xE5, 0xC1, 0xFB, 0xE2, 0x48, 0x88, 0x3A, 0xA3, 0x0F, 0xDC, 0x4B, 0x44,
    0x1E,
    // GUID (21): EDK II extension, class 0x00C9
    0x5F, 0x15, 0x35, 0x17, 0x0B, 0x0F, 0xA0, 0x87, 0x93, 0x41, 0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE, 0x03,
    0xC9, 0x00,
    // GUID (21): EDK II extension, subclass 0
    0x5F, 0x15, 0x35, 0x17, 0x0B, 0x0F, 0xA0, 0x87, 0x93, 0x41, 0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE, 0x04,
    0x00, 0x00,
    // DEFAULTSTORE name 0 id 0, DEFAULTSTORE name 0 id 1
    0x5C, 0x06, 0x00, 0x00, 0x00, 0x00, 0x5C, 0x06, 0x00, 0x00, 0x01, 0x00,
    // FORM (scope) 0x1, title 0x3F3
    0x01, 0x86, 0x01, 0x00, 0xF3, 0x03,
    // three SUBTITLEs (scope) + END: 0x3F5, 0x3F6, 0x20E; help 0, flags 0
    0x02, 0x87, 0xF5, 0x03, 0x00, 0x00, 0x00, 0x29, 0x02,  //
    0x02, 0x87, 0xF6, 0x03, 0x00, 0x00, 0x00, 0x29, 0x02,  //
    0x02, 0x87, 0x0E, 0x02, 0x00, 0x00, 0x00, 0x29, 0x02,  //
    // REF (15): prompt 0x3F4, help 0x20E, question 0xF001, varstore 0, offset 0xFFFF, flags 0x04, form 0x1
    0x0F, 0x0F, 0xF4, 0x03, 0x0E, 0x02, 0x01, 0xF0, 0x00, 0x00, 0xFF, 0xFF, 0x04, 0x01, 0x00,
    // END of the form, END of the form set
    0x29, 0x02, 0x29, 0x02};

TEST(FormsReader, DecodesTheUefiDriversMenu) {
  // Checks the table itself first: its size must equal the length in its own header, or the
  // offsets expected below would mean nothing.
  ASSERT_EQ(kUefiDrivers.size(), 0x95u);
  const ifr::FormsPackage pkg = MustRead(kUefiDrivers);
  ASSERT_EQ(pkg.formSets.size(), 1u);
  const ifr::FormSet& fs = pkg.formSets[0];
  // The first three groups of a GUID are stored lowest byte first and the last eight bytes in
  // reading order, so FE D0 D6 23 becomes 23D6D0FE.
  EXPECT_EQ(fs.guid.ToString(), "23D6D0FE-1F6F-4260-8AE2-5E97BF09B0C9");
  EXPECT_EQ(fs.title, 0x3F3);
  EXPECT_EQ(fs.help, 0x20E);
  EXPECT_EQ(fs.flags, 0x01);
  ASSERT_EQ(fs.classGuids.size(), 1u);
  EXPECT_EQ(fs.classGuids[0].ToString(), "E58809F8-FBC1-48E2-883A-A30FDC4B441E");
  // Class and subclass come from the two GUID extension opcodes, not from the FORM_SET record.
  // They are optional values, so a subclass of 0 differs from none given.
  EXPECT_EQ(fs.classCode, std::optional<std::uint16_t>(0xC9));
  EXPECT_EQ(fs.subclassCode, std::optional<std::uint16_t>(0));
  ASSERT_EQ(fs.defaultStores.size(), 2u);
  EXPECT_EQ(fs.defaultStores[1].defaultId, 1);
  EXPECT_TRUE(fs.varStores.empty());
  ASSERT_EQ(fs.forms.size(), 1u);
  const ifr::Form& form = fs.forms[0];
  EXPECT_EQ(form.formId, 1);
  EXPECT_EQ(form.title, 0x3F3);
  // Three subtitles and the reference. The ENDs that close the subtitles leave no statements
  // behind.
  ASSERT_EQ(form.statements.size(), 4u);
  EXPECT_EQ(form.statements[0].kind, StatementKind::Subtitle);
  EXPECT_EQ(form.statements[0].prompt, 0x3F5);
  EXPECT_EQ(form.statements[2].prompt, 0x20E);
  const ifr::Statement& ref = form.statements[3];
  EXPECT_EQ(ref.kind, StatementKind::Ref);
  ASSERT_TRUE(ref.question);
  EXPECT_EQ(ref.question->questionId, 0xF001);
  EXPECT_EQ(ref.question->prompt, 0x3F4);
  EXPECT_EQ(ref.question->varStoreId, 0);
  EXPECT_EQ(ref.question->varOffset, 0xFFFF);
  EXPECT_EQ(ref.question->flags, EFI_IFR_FLAG_CALLBACK);
  EXPECT_EQ(ref.targetForm, 1);
  // Subtitles have no question id and are not counted.
  EXPECT_EQ(fs.QuestionCount(), 1u);
  // The lookup returns a pointer to the statement inside the form set, not to a copy, so the
  // addresses can be compared.
  EXPECT_EQ(fs.FindQuestion(0xF001), &ref);
  // The end offset is where the matching END begins, not the byte after it: the form set closes at
  // 0x93 and the form at 0x91.
  EXPECT_EQ(fs.op.endOffset, 0x93u);
  EXPECT_EQ(form.op.endOffset, 0x91u);
}

// Each offset is the previous one plus the previous length, as in 0x04 + 39 = 0x2B, so a wrong
// length would also show in the next row. Lengths exclude the scope bit: the form set's byte 0xA7
// stands for 39. An END has the same depth as the opcode it closes.
TEST(FormsReader, RecordsOffsetLengthAndDepthOfEveryOpcode) {
  const ifr::FormsPackage pkg = MustRead(kUefiDrivers);
  struct Row {
    std::size_t offset;
    std::uint8_t opcode;
    std::uint8_t length;
    unsigned depth;
    OpRole role;
  };
  const Row rows[] = {
      {0x04, EFI_IFR_FORM_SET_OP, 39, 0, OpRole::FormSet},     {0x2B, EFI_IFR_GUID_OP, 21, 1, OpRole::Extension},
      {0x40, EFI_IFR_GUID_OP, 21, 1, OpRole::Extension},       {0x55, EFI_IFR_DEFAULTSTORE_OP, 6, 1, OpRole::DefaultStore},
      {0x5B, EFI_IFR_DEFAULTSTORE_OP, 6, 1, OpRole::DefaultStore}, {0x61, EFI_IFR_FORM_OP, 6, 1, OpRole::Form},
      {0x67, EFI_IFR_SUBTITLE_OP, 7, 2, OpRole::Statement},    {0x6E, EFI_IFR_END_OP, 2, 2, OpRole::End},
      {0x70, EFI_IFR_SUBTITLE_OP, 7, 2, OpRole::Statement},    {0x77, EFI_IFR_END_OP, 2, 2, OpRole::End},
      {0x79, EFI_IFR_SUBTITLE_OP, 7, 2, OpRole::Statement},    {0x80, EFI_IFR_END_OP, 2, 2, OpRole::End},
      {0x82, EFI_IFR_REF_OP, 15, 2, OpRole::Statement},        {0x91, EFI_IFR_END_OP, 2, 1, OpRole::End},
      {0x93, EFI_IFR_END_OP, 2, 0, OpRole::End},
  };
  // This has to be fatal, because the loop indexes both lists with the same counter.
  ASSERT_EQ(pkg.ops.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pkg.ops[i].offset, rows[i].offset);
    EXPECT_EQ(pkg.ops[i].opcode, rows[i].opcode);
    EXPECT_EQ(pkg.ops[i].length, rows[i].length);
    EXPECT_EQ(pkg.ops[i].depth, rows[i].depth);
    EXPECT_EQ(pkg.ops[i].role, rows[i].role);
  }
  // Each END names its opener.
  EXPECT_EQ(pkg.ops[7].opener, 6u);
  EXPECT_EQ(pkg.ops[13].opener, 5u);
  EXPECT_EQ(pkg.ops[14].opener, 0u);
}

// The base moves the package header too, so the first opcode is at 0x1000 + 4 and the reference,
// at 0x82 in the package, is at 0x1082.
TEST(FormsReader, BaseOffsetShiftsEveryOffset) {
  ifr::ReadOptions options;
  options.baseOffset = 0x1000;
  const ifr::FormsPackage pkg = MustRead(kUefiDrivers, options);
  EXPECT_EQ(pkg.offset, 0x1000u);
  EXPECT_EQ(pkg.ops.front().offset, 0x1004u);
  EXPECT_EQ(pkg.formSets[0].forms[0].statements[3].op.offset, 0x1082u);
}

TEST(FormsReader, DecodesVarStoresTextActionLabelAndDateTime) {
  FormsBuilder b;
  b.Head();
  // The builder returns the offset of what it wrote, which is compared with the one the reader
  // records.
  const std::size_t second = b.VarStore(0x8004, 6, "PlatfromMiscBuiltInDeviceOptions");
  b.Form(1, 0x2B6);
  const std::size_t text = b.Text(0x300, 0x20E, 0x301);
  // The builder opens a scope for an action by default, so the End that follows belongs to the
  // action and not to the form.
  b.Action(Q{.id = 0x1008, .flags = 0x04, .prompt = 0x310}, 0);
  b.End();
  b.Label(0x850E);
  b.Label(0xFFFF);
  b.DateOp(Q{.id = 0x10, .prompt = 0x320});
  b.DefaultDate(2015, 1, 1);
  b.End();
  b.TimeOp(Q{.id = 0x11, .prompt = 0x321});
  b.DefaultTime(12, 30, 0);
  b.End();
  b.End();
  b.End();
  const ifr::FormsPackage pkg = MustRead(b.Package());
  const ifr::FormSet& fs = pkg.formSets.at(0);
  ASSERT_EQ(fs.varStores.size(), 2u);
  EXPECT_EQ(fs.varStores[0].name, "Setup");
  EXPECT_EQ(fs.varStores[0].varStoreId, 1);
  EXPECT_EQ(fs.varStores[0].size, 16);
  EXPECT_EQ(fs.varStores[0].guid.ToString(), "FB3B9ECE-4ABA-4933-B49D-B4D67D892351");
  EXPECT_EQ(fs.varStores[1].name, "PlatfromMiscBuiltInDeviceOptions");
  EXPECT_EQ(fs.varStores[1].op.offset, second);
  // The fixed part is 22 bytes: 2 of header, 16 of GUID, 2 of id and 2 of size. The name adds 32
  // characters and its terminating zero.
  EXPECT_EQ(fs.varStores[1].op.length, 22 + 32 + 1);
  EXPECT_EQ(fs.FindVarStore(0x8004), &fs.varStores[1]);
  EXPECT_EQ(fs.FindVarStore(0x9), nullptr);

  const auto& st = fs.forms.at(0).statements;
  // Each label counts as a statement in its own right, although it is written with the same GUID
  // opcode as class and subclass.
  ASSERT_EQ(st.size(), 6u);
  EXPECT_EQ(st[0].kind, StatementKind::Text);
  EXPECT_EQ(st[0].op.offset, text);
  EXPECT_EQ(st[0].prompt, 0x300);
  EXPECT_EQ(st[0].textTwo, 0x301);
  // A text has prompt and help like a question, but no question header.
  EXPECT_FALSE(st[0].IsQuestion());
  EXPECT_EQ(st[1].kind, StatementKind::Action);
  EXPECT_EQ(st[1].question->questionId, 0x1008);
  EXPECT_EQ(st[1].question->prompt, 0x310);
  EXPECT_EQ(st[1].questionConfig, 0);
  EXPECT_EQ(st[2].kind, StatementKind::Label);
  EXPECT_EQ(st[2].labelNumber, 0x850E);
  EXPECT_EQ(st[3].labelNumber, 0xFFFF);
  EXPECT_EQ(st[4].kind, StatementKind::Date);
  // The builder's default flags for a date. Those for a time differ, so the check on st[5] would
  // notice if the two were mixed up.
  EXPECT_EQ(st[4].flags, 0x10);
  EXPECT_EQ(st[4].width, 0);  // kept in the real-time clock, no varstore
  ASSERT_EQ(st[4].defaults.size(), 1u);
  EXPECT_EQ(st[4].defaults[0].type, EFI_IFR_TYPE_DATE);
  EXPECT_EQ(st[4].defaults[0].date, (ifr::Date{2015, 1, 1}));
  EXPECT_EQ(st[5].kind, StatementKind::Time);
  EXPECT_EQ(st[5].flags, 0x14);
  ASSERT_EQ(st[5].defaults.size(), 1u);
  EXPECT_EQ(st[5].defaults[0].time, (ifr::Time{12, 30, 0}));
}

// One row of the table. The length is 14 + 3 * width: 2 bytes of opcode header, 11 of question
// header and 1 of flags, then minimum, maximum and step at the given width. That makes 17, 20 and
// 26 for widths 1, 2 and 4.
struct RangedCase {
  const char* name;
  std::uint8_t opcode;
  std::size_t width;
  std::uint8_t length;
  std::uint64_t min, max, step;
};

// Adds nothing to the base class. It exists to tie the parameter type to the suite name.
class RangedQuestions : public ::testing::TestWithParam<RangedCase> {};

TEST_P(RangedQuestions, WidthRangeAndStepComeFromTheOpcode) {
  const RangedCase& c = GetParam();
  FormsBuilder b;
  b.FormSet();
  b.VarStore(1, 8, "V");
  b.Form(1, 0x10);
  const std::size_t at = b.Ranged(c.opcode, Q{.id = 5, .varStore = 1, .offset = 2, .flags = 0x10}, c.width, c.min,
                                  c.max, c.step);
  // The option uses the maximum as its value, so reading it at a narrower width than the
  // question's would lose its high bytes. It must come before End to lie in the question's scope.
  if (c.opcode == EFI_IFR_ONE_OF_OP) b.Option(0x400, c.max, c.width);
  b.End();
  b.End();
  b.End();
  const ifr::FormsPackage pkg = MustRead(b.Package());
  const ifr::Statement& s = pkg.formSets.at(0).forms.at(0).statements.at(0);
  EXPECT_EQ(s.op.offset, at);
  EXPECT_EQ(s.op.length, c.length);
  EXPECT_EQ(s.width, c.width);
  EXPECT_EQ(s.minimum, c.min);
  EXPECT_EQ(s.maximum, c.max);
  EXPECT_EQ(s.step, c.step);
  // The flags byte also carries the size code in its low bits, so the display part is masked out
  // before comparing.
  EXPECT_EQ(s.flags & EFI_IFR_DISPLAY, EFI_IFR_DISPLAY_UINT_DEC);
  EXPECT_EQ(s.question->varOffset, 2);
  EXPECT_EQ(s.question->flags, 0x10);
  if (c.opcode == EFI_IFR_ONE_OF_OP) {
    ASSERT_EQ(s.options.size(), 1u);
    EXPECT_EQ(s.options[0].value, c.max);
    // Header, text id, flags and type take 6 bytes, and the value follows at the question's width.
    EXPECT_EQ(s.options[0].op.length, 6 + c.width);
  }
}

// Several maxima, such as 0xFE, 0xFFEE and 0xFEDCBA98, have the top bit of their width set, so a
// reader that extended the sign would give a different 64-bit value. The lambda turns each name
// into the test's suffix, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Widths, RangedQuestions,
    ::testing::Values(RangedCase{"OneOf8", EFI_IFR_ONE_OF_OP, 1, 17, 0, 0xFE, 0},
                      RangedCase{"OneOf16", EFI_IFR_ONE_OF_OP, 2, 20, 0x10, 0xFFEE, 0},
                      RangedCase{"OneOf32", EFI_IFR_ONE_OF_OP, 4, 26, 1, 0xFEDCBA98, 0},
                      RangedCase{"Numeric8", EFI_IFR_NUMERIC_OP, 1, 17, 10, 100, 10},
                      RangedCase{"Numeric16", EFI_IFR_NUMERIC_OP, 2, 20, 0, 0xFFFF, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormsReader, OptionsKeepValueTypeAndFlagsAndAreIgnoredUnderACheckbox) {
  FormsBuilder b;
  b.Head();
  b.Form(1, 0x10);
  b.OneOf(Q{.id = 3, .varStore = 1, .offset = 0}, 1, 0, 2);
  b.Option(0x401, 0);
  b.Option(0x402, 1, 1, true);
  b.Option(0x403, 2);
  b.End();
  // A checkbox takes its default from its own flags, and here options are placed in its scope as
  // well. They are kept in the model but marked as ignored, so that they can still be listed.
  b.Checkbox(Q{.id = 0x7E, .varStore = 1, .offset = 1}, 0x00);
  b.Option(0x404, 0, 1, true);
  b.Option(0x405, 1);
  b.Option(0x406, 2);
  b.End();
  b.End();
  b.End();
  const ifr::FormsPackage pkg = MustRead(b.Package());
  const auto& st = pkg.formSets.at(0).forms.at(0).statements;
  ASSERT_EQ(st.size(), 2u);
  ASSERT_EQ(st[0].options.size(), 3u);
  EXPECT_EQ(st[0].options[1].text, 0x402);
  EXPECT_EQ(st[0].options[1].value, 1u);
  EXPECT_EQ(st[0].options[1].type, EFI_IFR_TYPE_NUM_SIZE_8);
  // The size bits for an 8-bit value are zero, so the default bit is all that remains in the
  // flags.
  EXPECT_EQ(st[0].options[1].flags, EFI_IFR_OPTION_DEFAULT);
  EXPECT_FALSE(st[0].options[1].ignored);
  EXPECT_EQ(st[1].kind, StatementKind::Checkbox);
  EXPECT_EQ(st[1].width, 1);
  ASSERT_EQ(st[1].options.size(), 3u);
  for (const ifr::Option& o : st[1].options) EXPECT_TRUE(o.ignored) << o.text;
  // The option records point back at their question.
  std::size_t optionRecords = 0;
  // For an option record, item is the index of the statement and sub the index of the option
  // within it. Using item directly on st works because the package has a single form.
  for (const ifr::OpRecord& r : pkg.ops) {
    if (r.role != OpRole::Option) continue;
    ++optionRecords;
    EXPECT_EQ(st[r.item].options[r.sub].op.offset, r.offset);
  }
  // Ignored options have records too: three from the one-of and three from the checkbox. The count
  // also proves that the loop compared something.
  EXPECT_EQ(optionRecords, 6u);
}

// Standard and manufacturing defaults that the form data gives.
struct DefaultCase {
  const char* name;
  // Writes one question with id 2 and closes whatever scope it opens. The test adds the form and
  // the form set around it.
  void (*build)(FormsBuilder&);
  // 0 asks for the standard default and 1 for the manufacturing default.
  std::uint16_t defaultId;
  // An empty value means that the form data states no default, which is not the same as a default
  // of 0.
  std::optional<std::uint64_t> expected;
};

// Without a scope the question is complete as it stands, so no End follows. An extra one would
// close the form.
void CheckboxFlagged(FormsBuilder& b) { b.Checkbox(Q{.id = 2, .varStore = 1, .offset = 0}, 0x01, false); }
void CheckboxPlain(FormsBuilder& b) { b.Checkbox(Q{.id = 2, .varStore = 1, .offset = 0}, 0x00, false); }
void CheckboxWithFlaggedOptions(FormsBuilder& b) {
  b.Checkbox(Q{.id = 2, .varStore = 1, .offset = 0}, 0x00);
  // The flagged option would give 1 if it counted. The checkbox's own flags are 0, so the expected
  // result is no default at all.
  b.Option(0x10, 1, 1, true);
  b.End();
}
void OneOfFlagged(FormsBuilder& b) {
  b.OneOf(Q{.id = 2, .varStore = 1, .offset = 0}, 1, 0, 3);
  b.Option(0x10, 0);
  // The default is the value of the flagged option, 3, not its position in the list.
  b.Option(0x11, 3, 1, true);
  b.End();
}
// With no option flagged there is no default. The first option does not step in for it.
void OneOfUnflagged(FormsBuilder& b) {
  b.OneOf(Q{.id = 2, .varStore = 1, .offset = 0}, 1, 0, 3);
  b.Option(0x10, 0);
  b.Option(0x11, 3);
  b.End();
}
void NumericWithDefault(FormsBuilder& b) {
  b.Numeric(Q{.id = 2, .varStore = 1, .offset = 0}, 2, 0, 0xFFFF, 1);
  // This writes a two-byte value, so the question is two bytes wide as well. The default is for
  // store 0 alone, and asking for store 1 finds nothing.
  b.DefaultU16(0, 0x1234);
  b.End();
}

class Defaults : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(Defaults, ComeFromFlagsOptionsOrDefaultOpcodes) {
  FormsBuilder b;
  b.Head();
  b.Form(1, 0x10);
  GetParam().build(b);
  b.End();
  b.End();
  const ifr::FormsPackage pkg = MustRead(b.Package());
  // The question is looked up by id, so each builder function has to use id 2.
  const ifr::Statement* q = pkg.formSets.at(0).FindQuestion(2);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(ifr::NumericDefault(*q, GetParam().defaultId), GetParam().expected);
}

// The same question appears with different default ids where the two kinds must stay apart:
// checkbox flag 0x01 sets the standard default and leaves the manufacturing one empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, Defaults,
    ::testing::Values(DefaultCase{"CheckboxFlagged", CheckboxFlagged, 0, 1},
                      DefaultCase{"CheckboxFlaggedHasNoManufacturingDefault", CheckboxFlagged, 1, std::nullopt},
                      DefaultCase{"CheckboxPlain", CheckboxPlain, 0, std::nullopt},
                      DefaultCase{"CheckboxOptionsDoNotCount", CheckboxWithFlaggedOptions, 0, std::nullopt},
                      DefaultCase{"OneOfFlaggedOption", OneOfFlagged, 0, 3},
                      DefaultCase{"OneOfWithoutFlaggedOption", OneOfUnflagged, 0, std::nullopt},
                      DefaultCase{"NumericDefaultOpcode", NumericWithDefault, 0, 0x1234},
                      DefaultCase{"NumericDefaultOtherStore", NumericWithDefault, 1, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A STRING question (outside the subset) with a DEFAULT inside its scope.
Bytes WithStringQuestion(std::size_t* stringAt, std::size_t* afterAt) {
  FormsBuilder b;
  b.Head();
  b.Form(1, 0x10);
  // The reader under test has no model for this opcode, so the builder has no method for it
  // either. The payload is put together by hand on top of the shared question header.
  Bytes p = FormsBuilder::Question(Q{.id = 9, .varStore = 1, .offset = 0});
  p.push_back(0);  // flags
  p.push_back(1);  // min size
  p.push_back(8);  // max size
  *stringAt = b.Op(EFI_IFR_STRING_OP, p, true);
  // DEFAULT is a supported opcode, but here it belongs to the unsupported question. Lenient mode
  // must skip it along with the scope and not attach it to anything else.
  b.DefaultU16(0, 1);
  b.End();
  *afterAt = b.Text(0x20, 0x20E, 0x20E);
  b.End();
  b.End();
  return b.Package();
}

TEST(FormsReader, StrictModeRejectsAnOpcodeOutsideTheSubset) {
  std::size_t stringAt = 0, afterAt = 0;
  auto r = ifr::ReadFormsPackage(WithStringQuestion(&stringAt, &afterAt));
  ASSERT_FALSE(r.ok());
  // The error points at the start of the offending opcode, not at the DEFAULT inside it. Strict
  // mode applies here because no options are passed.
  EXPECT_EQ(r.error().offset, stringAt);
  EXPECT_NE(r.error().message.find("STRING"), std::string::npos) << r.error().message;
  EXPECT_NE(r.error().message.find("outside the supported IFR subset"), std::string::npos) << r.error().message;
}

TEST(FormsReader, LenientModeSkipsAnUnknownOpcodeWithItsScope) {
  std::size_t stringAt = 0, afterAt = 0;
  ifr::ReadOptions options;
  options.lenient = true;
  const ifr::FormsPackage pkg = MustRead(WithStringQuestion(&stringAt, &afterAt), options);
  ASSERT_EQ(pkg.skipped.size(), 3u);  // STRING, its DEFAULT and its END
  EXPECT_EQ(pkg.skipped[0].offset, stringAt);
  EXPECT_EQ(pkg.skipped[0].opcode, EFI_IFR_STRING_OP);
  EXPECT_EQ(pkg.skipped[2].opcode, EFI_IFR_END_OP);
  const auto& st = pkg.formSets.at(0).forms.at(0).statements;
  // Only the text after the scope is left, which shows that skipping ended at the matching END and
  // decoding went on in the same form.
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0].kind, StatementKind::Text);
  EXPECT_EQ(st[0].op.offset, afterAt);
}

TEST(FormsReader, ReadsSeveralFormSetsInOnePackage) {
  FormsBuilder b;
  b.FormSet();
  b.Form(1, 0x10);
  b.Ref(Q{.id = 1}, 1);
  b.End();
  b.End();
  // Works on a copy of the shared constant and changes its first group only, which is enough to
  // tell the two form sets apart.
  EFI_GUID other = ifrtest::kFormSetGuid;
  other.Data1 = 0x11111111;
  b.FormSet(other, 0x20);
  b.Form(1, 0x21);
  b.Ref(Q{.id = 1}, 1);  // the same id in another form set is no duplicate
  b.End();
  b.End();
  const ifr::FormsPackage pkg = MustRead(b.Package());
  ASSERT_EQ(pkg.formSets.size(), 2u);
  EXPECT_EQ(pkg.formSets[1].guid.data1, 0x11111111u);
  EXPECT_EQ(pkg.formSets[1].title, 0x20);
  // Question ids are searched within one form set, so this finds the second set's own question.
  EXPECT_EQ(pkg.formSets[1].FindQuestion(1)->question->questionId, 1);
}

}  // namespace
