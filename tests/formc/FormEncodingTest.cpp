// Encoding of every statement kind, byte for byte, and the layout of the
// form-set stream around them.
#include <gtest/gtest.h>

#include "FormTestSupport.h"

namespace {

using formtest::CompileText;
using formtest::FormBody;
using formtest::Wrap;
using Bytes = std::vector<uint8_t>;

// Byte tables keep their opcode grouping.
// clang-format off
const std::string Stores =
    "varstore Vars, varid = 0x1A, guid = FB3B9ECE-4ABA-4933-B49D-B4D67D892351, size = 8;\n"
    "varstore Wide, varid = 0x8000, guid = FB3B9ECE-4ABA-4933-B49D-B4D67D892351, size = 16;\n";

// A hidden helper the condition cases test: question 0x30 binds Vars[0].
const std::string Helper =
    "numeric questionid = 0x30, prompt = 0, help = 0, varid = Vars[0], width = 1, minimum = 0, maximum = 255, step = 0;\n"
    "endnumeric;\n";
// Written by hand to match Helper, not computed from it. Each condition case expects these bytes
// first, so a change to Helper's id, storage or bounds must be made here too, or that whole suite
// fails. The last two bytes are the END that endnumeric produces.
const Bytes HelperBytes = {0x07, 0x91, 0x00, 0x00, 0x00, 0x00, 0x30, 0x00, 0x1A, 0x00, 0x00, 0x00, 0x00,
                           0x10, 0x00, 0xFF, 0x00, 0x29, 0x02};
// Bytes of Text2Source, in the order prompt, help, text. Numbers are stored low byte first, so
// help = 0x20E appears as 0x0E, 0x02. A text statement opens no scope, which is why its length
// byte is a plain 0x08 and no END follows.
const Bytes Text2 = {0x03, 0x08, 0x02, 0x00, 0x0E, 0x02, 0x00, 0x00};  // text prompt = 2
const Bytes Text3 = {0x03, 0x08, 0x03, 0x00, 0x0E, 0x02, 0x00, 0x00};  // text prompt = 3
// Source half of the Text2 pair; edit both together. It ends in a newline so that cases can append
// the next statement or endif directly. Text3Source differs in its prompt alone, which lets a case
// with two statements show their order.
const std::string Text2Source = "text prompt = 2, help = 0x20E, text = 0;\n";
const std::string Text3Source = "text prompt = 3, help = 0x20E, text = 0;\n";

// Joins the parts in the order given, and an empty part adds nothing. It lets a condition case
// list opcode groups one by one, with the shared text bytes between them, instead of repeating one
// long table. The parts are copied, so the named constants stay unchanged.
Bytes Cat(std::initializer_list<Bytes> Parts) {
  Bytes All;
  for (const auto& P : Parts) All.insert(All.end(), P.begin(), P.end());
  return All;
}

// Used by two suites that read it differently. For StatementEncoding, Expected is the entire form
// body; for ConditionEncoding it starts after the helper question, which the test adds to both
// source and bytes itself.
struct EncodingCase {
  const char* What;
  // Statements for the inside of a form. Wrap supplies the form set and form around them, so a
  // case must not close either one.
  std::string Body;
  // Contents of the form without the form's own opcode or its END, as FormBody returns them.
  Bytes Expected;
};

// Test names already say which case failed; print only that.
void PrintTo(const EncodingCase& Case, std::ostream* Out) { *Out << Case.What; }

class StatementEncoding : public ::testing::TestWithParam<EncodingCase> {};

// The varstores in Stores are present for each case, also for those that bind no storage, so a
// body can name Vars or Wide freely. Varstores stand outside the form and so do not show up in the
// compared bytes.
TEST_P(StatementEncoding, MatchesTheIfrLayout) {
  auto Result = CompileText(Wrap(Stores, GetParam().Body));
  // Stops here on a compile error, so the report shows the compiler's message and not a long
  // difference between byte vectors.
  ASSERT_TRUE(Result.Ok) << Result.Error;
  EXPECT_EQ(FormBody(Result.FormSet.Package), GetParam().Expected);
}

// The second byte of an opcode is its length, plus 0x80 when it opens a scope: the 17-byte one-of
// has 0x80 + 17 = 0x91 and needs an END, while the goto has a plain 0x0F and none. A one-of has no
// written bounds, so they come from its options: values 3 then 1 give min 1 and max 3, whatever
// their order, and a lone option gives min equal to max. Bounds and option values take the
// question's width, low byte first, so 0x12345678 becomes 78 56 34 12. The date 2015/01/01 stores
// the year as DF 07, then month and day.
INSTANTIATE_TEST_SUITE_P(
    Statements, StatementEncoding,
    ::testing::Values(
        EncodingCase{"SubtitleAlwaysScoped", "subtitle text = 2;\n",
                     {0x02, 0x87, 0x02, 0x00, 0x00, 0x00, 0x00, 0x29, 0x02}},
        EncodingCase{"SubtitleByNameWithHelp", "subtitle text = STR_5, help = STR_EMPTY;\n",
                     {0x02, 0x87, 0x05, 0x00, 0x0E, 0x02, 0x00, 0x29, 0x02}},
        EncodingCase{"Text", "text prompt = 2, help = 3, text = 0x20E;\n",
                     {0x03, 0x08, 0x02, 0x00, 0x03, 0x00, 0x0E, 0x02}},
        EncodingCase{"GotoWithoutScopeOrStorage", "goto formid = 0x1, questionid = 0x10, prompt = 2, help = 3;\n",
                     {0x0F, 0x0F, 0x02, 0x00, 0x03, 0x00, 0x10, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x01, 0x00}},
        EncodingCase{"ActionScopedWithFlags",
                     "action questionid = 0x1001, prompt = 2, help = 3, flags = INTERACTIVE | RESET_REQUIRED;\n"
                     "endaction;\n",
                     {0x0C, 0x8F, 0x02, 0x00, 0x03, 0x00, 0x01, 0x10, 0x00, 0x00, 0xFF, 0xFF, 0x14, 0x00, 0x00,
                      0x29, 0x02}},
        EncodingCase{"OneOfByte",
                     "oneof questionid = 0x20, prompt = 2, help = 3, varid = Vars[2], width = 1, flags = RESET_REQUIRED;\n"
                     "  option text = 4, value = 3, flags = DEFAULT;\n"
                     "  option text = 5, value = 1;\n"
                     "endoneof;\n",
                     {// ONE_OF, 17 bytes: header, flags 0x10, min 1, max 3, step 0
                      0x05, 0x91, 0x02, 0x00, 0x03, 0x00, 0x20, 0x00, 0x1A, 0x00, 0x02, 0x00, 0x10, 0x10, 0x01, 0x03,
                      0x00,
                      // options, 7 bytes: text, flags (default | 8-bit), type, value
                      0x09, 0x07, 0x04, 0x00, 0x10, 0x00, 0x03, 0x09, 0x07, 0x05, 0x00, 0x00, 0x00, 0x01,
                      // END of the one-of
                      0x29, 0x02}},
        EncodingCase{"OneOfWord",
                     "oneof questionid = 0x21, prompt = 2, help = 3, varid = Wide[4], width = 2;\n"
                     "  option text = 4, value = 0x100;\n"
                     "  option text = 5, value = 0x2, flags = DEFAULT;\n"
                     "endoneof;\n",
                     {0x05, 0x94, 0x02, 0x00, 0x03, 0x00, 0x21, 0x00, 0x00, 0x80, 0x04, 0x00, 0x00, 0x11,
                      0x02, 0x00, 0x00, 0x01, 0x00, 0x00,  // min 2, max 0x100, step 0
                      0x09, 0x08, 0x04, 0x00, 0x01, 0x01, 0x00, 0x01,  // 16-bit option
                      0x09, 0x08, 0x05, 0x00, 0x11, 0x01, 0x02, 0x00,  // default 16-bit option
                      0x29, 0x02}},
        EncodingCase{"OneOfDoubleWordWithDefaultOpcode",
                     "oneof questionid = 0x22, prompt = 2, help = 3, varid = Wide[8], width = 4;\n"
                     "  option text = 4, value = 0x12345678;\n"
                     "  default value = 0x12345678;\n"
                     "endoneof;\n",
                     {0x05, 0x9A, 0x02, 0x00, 0x03, 0x00, 0x22, 0x00, 0x00, 0x80, 0x08, 0x00, 0x00, 0x12,
                      0x78, 0x56, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00,
                      0x09, 0x0A, 0x04, 0x00, 0x02, 0x02, 0x78, 0x56, 0x34, 0x12,
                      0x5B, 0x09, 0x00, 0x00, 0x02, 0x78, 0x56, 0x34, 0x12,  // DEFAULT, store 0, 32-bit
                      0x29, 0x02}},
        EncodingCase{"CheckboxDefaultFlagAndCallback",
                     "checkbox questionid = 0x23, prompt = 2, help = 3, varid = Vars[1], flags = CHECKBOX_DEFAULT | INTERACTIVE;\n"
                     "endcheckbox;\n",
                     {0x06, 0x8E, 0x02, 0x00, 0x03, 0x00, 0x23, 0x00, 0x1A, 0x00, 0x01, 0x00, 0x04, 0x01, 0x29, 0x02}},
        EncodingCase{"CheckboxCarryingOptions",
                     "checkbox questionid = 0x24, prompt = 2, help = 3, varid = Vars[3];\n"
                     "  option text = 4, value = 0, flags = DEFAULT;\n"
                     "  option text = 5, value = 2;\n"
                     "endcheckbox;\n",
                     {0x06, 0x8E, 0x02, 0x00, 0x03, 0x00, 0x24, 0x00, 0x1A, 0x00, 0x03, 0x00, 0x00, 0x00,
                      0x09, 0x07, 0x04, 0x00, 0x10, 0x00, 0x00, 0x09, 0x07, 0x05, 0x00, 0x00, 0x00, 0x02, 0x29, 0x02}},
        EncodingCase{"HiddenHelperNumericFullRange", Helper, HelperBytes},
        EncodingCase{"VisibleWordNumericWithDefault",
                     "numeric questionid = 0x31, prompt = 2, help = 3, varid = Wide[14], width = 2, flags = RESET_REQUIRED,\n"
                     "        minimum = 10, maximum = 100, step = 10;\n"
                     "  default value = 50;\n"
                     "endnumeric;\n",
                     {0x07, 0x94, 0x02, 0x00, 0x03, 0x00, 0x31, 0x00, 0x00, 0x80, 0x0E, 0x00, 0x10, 0x11,
                      0x0A, 0x00, 0x64, 0x00, 0x0A, 0x00,
                      0x5B, 0x07, 0x00, 0x00, 0x01, 0x32, 0x00,  // DEFAULT, store 0, UINT16 50
                      0x29, 0x02}},
        EncodingCase{"DateInTheClockWithDefault",
                     "date questionid = 0x40, prompt = 2, help = 3, flags = STORAGE_TIME;\n"
                     "  default value = 2015/01/01;\n"
                     "enddate;\n",
                     {0x1A, 0x8E, 0x02, 0x00, 0x03, 0x00, 0x40, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x10,
                      0x5B, 0x09, 0x00, 0x00, 0x06, 0xDF, 0x07, 0x01, 0x01, 0x29, 0x02}},
        EncodingCase{"TimeWithoutSecondsWithDefault",
                     "time questionid = 0x41, prompt = 2, help = 3, flags = STORAGE_TIME | SECOND_SUPPRESS;\n"
                     "  default value = 12:30:00;\n"
                     "endtime;\n",
                     {0x1B, 0x8E, 0x02, 0x00, 0x03, 0x00, 0x41, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x14,
                      0x5B, 0x08, 0x00, 0x00, 0x05, 0x0C, 0x1E, 0x00, 0x29, 0x02}},
        EncodingCase{"Label", "label 0x850E;\nlabel 0xFFFF;\n",
                     {0x5F, 0x15, 0x35, 0x17, 0x0B, 0x0F, 0xA0, 0x87, 0x93, 0x41, 0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF,
                      0x48, 0xCE, 0x00, 0x0E, 0x85,
                      0x5F, 0x15, 0x35, 0x17, 0x0B, 0x0F, 0xA0, 0x87, 0x93, 0x41, 0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF,
                      0x48, 0xCE, 0x00, 0xFF, 0xFF}}),
    [](const auto& Info) { return std::string(Info.param.What); });

// A fixture of its own because gtest runs each instantiated case through each TEST_P of its
// fixture. On a shared one, condition cases would also run without the helper question they test.
class ConditionEncoding : public ::testing::TestWithParam<EncodingCase> {};

// The helper goes in front of the body since a condition may only test a question the form set
// defines, and the cases test 0x30. Its bytes therefore lead the expected result too.
TEST_P(ConditionEncoding, EncodesExactlyWhatTheSourceSays) {
  auto Result = CompileText(Wrap(Stores, Helper + GetParam().Body));
  ASSERT_TRUE(Result.Ok) << Result.Error;
  EXPECT_EQ(FormBody(Result.FormSet.Package), Cat({HelperBytes, GetParam().Expected}));
}

// Operands come first and operators follow them. For "1 or 2 and not 3" the three comparisons are
// followed by NOT, AND, OR (0x17, 0x15, 0x16); "not (1 or 2 or 3)" gives 1, 2, OR, 3, OR, NOT,
// grouping from the left. With more than one opcode the first operand's length gets the scope bit,
// 0x06 becoming 0x86, and an extra END closes the expression before the guarded statements. The
// final END closes the condition itself. Even "not" on one comparison counts as two opcodes and
// needs that inner pair.
INSTANTIATE_TEST_SUITE_P(
    Conditions, ConditionEncoding,
    ::testing::Values(
        // One opcode: no inner scope, no inner END.
        EncodingCase{"SingleAtomSuppress", "suppressif ideqval 0x30 == 0;\n" + Text2Source + "endif;\n",
                     Cat({{0x0A, 0x82, 0x12, 0x06, 0x30, 0x00, 0x00, 0x00}, Text2, {0x29, 0x02}})},
        EncodingCase{"DisableIfTrue", "disableif TRUE;\n" + Text2Source + "endif;\n",
                     Cat({{0x1E, 0x82, 0x46, 0x02}, Text2, {0x29, 0x02}})},
        // Several opcodes: scope bit on the first operand, END after the last.
        EncodingCase{"TwoAtomOr", "grayoutif ideqval 0x30 == 0 or ideqval 0x30 == 1;\n" + Text2Source + "endif;\n",
                     Cat({{0x19, 0x82, 0x12, 0x86, 0x30, 0x00, 0x00, 0x00, 0x12, 0x06, 0x30, 0x00, 0x01, 0x00, 0x16, 0x02,
                           0x29, 0x02},
                          Text2,
                          {0x29, 0x02}})},
        EncodingCase{"NotBindsTighterThanAndThanOr",
                     "suppressif ideqval 0x30 == 1 or ideqval 0x30 == 2 and not ideqval 0x30 == 3;\n" + Text2Source +
                         "endif;\n",
                     Cat({{0x0A, 0x82, 0x12, 0x86, 0x30, 0x00, 0x01, 0x00, 0x12, 0x06, 0x30, 0x00, 0x02, 0x00,
                           0x12, 0x06, 0x30, 0x00, 0x03, 0x00, 0x17, 0x02, 0x15, 0x02, 0x16, 0x02, 0x29, 0x02},
                          Text2,
                          {0x29, 0x02}})},
        EncodingCase{"ParenthesesAndLeftGrouping",
                     "suppressif not (ideqval 0x30 == 1 or ideqval 0x30 == 2 or ideqval 0x30 == 3);\n" + Text2Source +
                         "endif;\n",
                     Cat({{0x0A, 0x82, 0x12, 0x86, 0x30, 0x00, 0x01, 0x00, 0x12, 0x06, 0x30, 0x00, 0x02, 0x00, 0x16, 0x02,
                           0x12, 0x06, 0x30, 0x00, 0x03, 0x00, 0x16, 0x02, 0x17, 0x02, 0x29, 0x02},
                          Text2,
                          {0x29, 0x02}})},
        EncodingCase{"NotOfOneAtomIsTwoOpcodes", "suppressif not ideqval 0x30 == 0;\n" + Text2Source + "endif;\n",
                     Cat({{0x0A, 0x82, 0x12, 0x86, 0x30, 0x00, 0x00, 0x00, 0x17, 0x02, 0x29, 0x02}, Text2, {0x29, 0x02}})},
        // Two statements in one condition share its scope ...
        EncodingCase{"SharedScope", "suppressif ideqval 0x30 == 0;\n" + Text2Source + Text3Source + "endif;\n",
                     Cat({{0x0A, 0x82, 0x12, 0x06, 0x30, 0x00, 0x00, 0x00}, Text2, Text3, {0x29, 0x02}})},
        // ... while two conditions written apart stay apart.
        EncodingCase{"SeparateScopes",
                     "suppressif ideqval 0x30 == 0;\n" + Text2Source + "endif;\nsuppressif ideqval 0x30 == 0;\n" +
                         Text3Source + "endif;\n",
                     Cat({{0x0A, 0x82, 0x12, 0x06, 0x30, 0x00, 0x00, 0x00}, Text2, {0x29, 0x02},
                          {0x0A, 0x82, 0x12, 0x06, 0x30, 0x00, 0x00, 0x00}, Text3, {0x29, 0x02}})},
        EncodingCase{"Nested",
                     "suppressif ideqval 0x30 == 0;\n  grayoutif FALSE;\n" + Text2Source + "  endif;\n" + Text3Source +
                         "endif;\n",
                     Cat({{0x0A, 0x82, 0x12, 0x06, 0x30, 0x00, 0x00, 0x00}, {0x19, 0x82, 0x47, 0x02}, Text2,
                          {0x29, 0x02}, Text3, {0x29, 0x02}})},
        EncodingCase{"AroundAQuestion",
                     "grayoutif ideqval 0x30 == 0;\ngoto formid = 1, questionid = 0x2, prompt = 2, help = 3;\nendif;\n",
                     Cat({{0x19, 0x82, 0x12, 0x06, 0x30, 0x00, 0x00, 0x00},
                          {0x0F, 0x0F, 0x02, 0x00, 0x03, 0x00, 0x02, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x01, 0x00},
                          {0x29, 0x02}})}),
    [](const auto& Info) { return std::string(Info.param.What); });

// clang-format on

TEST(FormSetStream, HeaderStoresFormsAndEndInFixedOrder) {
  // Written out in full, without Wrap, because the header is what is tested here. It mixes a GUID
  // given by name (Setup) with literal ones, has a goto to form 2 before that form is defined, and
  // puts the second form inside a suppressif at form-set level.
  auto Result = CompileText(
      "guid Setup = FB3B9ECE-4ABA-4933-B49D-B4D67D892351;\n"
      "formset guid = 4D2B0B66-3C1E-4115-B810-30EF8669EB08, title = 1, help = 0x20E,\n"
      "  classguid = 940591D7-BF74-4A56-AFAC-F7A02BEAE023, class = 0x00C1, subclass = 0;\n"
      "  varstore A, varid = 1, guid = Setup, size = 2;\n"
      "  varstore BB, varid = 0x7000, guid = 20AB3EB1-3C8F-4A4C-B87E-372426066D97, size = 512;\n"
      "  form formid = 1, title = 1;\n    goto formid = 2, questionid = 1, prompt = 2, help = 3;\n  endform;\n"
      "  suppressif TRUE;\n"
      "    form formid = 2, title = 2;\n      subtitle text = 3;\n    endform;\n"
      "  endif;\n"
      "endformset;\n");
  // Fatal on failure: the lines below index into the package at fixed offsets and would read past
  // the end of an empty one.
  ASSERT_TRUE(Result.Ok) << Result.Error;
  const Bytes& P = Result.FormSet.Package;
  // The source order is kept after the fixed head. The goto has no END, so the first 0x29 closes
  // form 1. The four at the end close, from the inside out, the subtitle, form 2, the suppressif
  // and the form set.
  EXPECT_EQ(formtest::Opcodes(P), (Bytes{0x0E, 0x5F, 0x5F, 0x5C, 0x5C, 0x24, 0x24, 0x01, 0x0F, 0x29, 0x0A, 0x46, 0x01,
                                         0x02, 0x29, 0x29, 0x29, 0x29}));
  // Package header: 24-bit length and type 0x02; the array adds the prefix.
  EXPECT_EQ(P[0] | (P[1] << 8) | (P[2] << 16), static_cast<int>(P.size()));
  EXPECT_EQ(P[3], 0x02);
  const Bytes& A = Result.FormSet.Array;
  // The prefix is four bytes long and counts itself: the value read back from A[0] to A[3] is the
  // package size plus 4, while the package header above counts the package alone. Both are stored
  // low byte first.
  EXPECT_EQ(A.size(), P.size() + 4);
  EXPECT_EQ(A[0] | (A[1] << 8) | (A[2] << 16) | (A[3] << 24), static_cast<int>(A.size()));
  EXPECT_TRUE(std::equal(P.begin(), P.end(), A.begin() + 4));
  // FORM_SET: GUID, title 1, help 0x20E, flags 1, class GUID.
  Bytes FormSet(P.begin() + 4, P.begin() + 4 + 39);
  // The slice starts after the 4-byte package header and is 39 bytes long, so the length byte is
  // 0x80 + 39 = 0xA7. A GUID stores its first three groups low byte first and the rest as written:
  // 4D2B0B66 becomes 66 0B 2B 4D, but B810 stays B8 10. Offsets from here on add up by hand: 4 +
  // 39 = 43 is where CLASS begins, so a change in the size of any earlier opcode shifts all the
  // slices below.
  EXPECT_EQ(FormSet, (Bytes{0x0E, 0xA7, 0x66, 0x0B, 0x2B, 0x4D, 0x1E, 0x3C, 0x15, 0x41, 0xB8, 0x10, 0x30,
                            0xEF, 0x86, 0x69, 0xEB, 0x08, 0x01, 0x00, 0x0E, 0x02, 0x01, 0xD7, 0x91, 0x05,
                            0x94, 0x74, 0xBF, 0x56, 0x4A, 0xAF, 0xAC, 0xF7, 0xA0, 0x2B, 0xEA, 0xE0, 0x23}));
  // CLASS 0xC1, SUBCLASS 0, then the two default stores with name 0.
  EXPECT_EQ(Bytes(P.begin() + 43 + 18, P.begin() + 43 + 21), (Bytes{0x03, 0xC1, 0x00}));
  // CLASS is 21 bytes long, so SUBCLASS starts at 43 + 21 = 64. In both, the first 18 bytes
  // (opcode, length and a 16-byte GUID) are skipped and the last three compared.
  EXPECT_EQ(Bytes(P.begin() + 64 + 18, P.begin() + 64 + 21), (Bytes{0x04, 0x00, 0x00}));
  // 64 + 21 = 85, and two stores of 6 bytes end at 97, where the varstores begin. They are emitted
  // although the source declares none; the first has id 0 and the second id 1.
  EXPECT_EQ(Bytes(P.begin() + 85, P.begin() + 97),
            (Bytes{0x5C, 0x06, 0x00, 0x00, 0x00, 0x00, 0x5C, 0x06, 0x00, 0x00, 0x01, 0x00}));
  // VARSTORE: GUID, id, size, ASCII name with NUL; 22 + name + 1 bytes.
  EXPECT_EQ(Bytes(P.begin() + 97, P.begin() + 97 + 24),
            (Bytes{0x24, 0x18, 0xCE, 0x9E, 0x3B, 0xFB, 0xBA, 0x4A, 0x33, 0x49, 0xB4, 0x9D,
                   0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51, 0x01, 0x00, 0x02, 0x00, 'A',  0x00}));
  // The name sets the length: A takes 22 + 1 + 1 = 24 bytes (0x18), so BB starts at 97 + 24 = 121
  // and takes 22 + 2 + 1 = 25 (0x19). Its size of 512 is stored as 00 02 and its id 0x7000 as 00
  // 70.
  EXPECT_EQ(Bytes(P.begin() + 121, P.begin() + 121 + 25),
            (Bytes{0x24, 0x19, 0xB1, 0x3E, 0xAB, 0x20, 0x8F, 0x3C, 0x4C, 0x4A, 0xB8, 0x7E, 0x37,
                   0x24, 0x26, 0x06, 0x6D, 0x97, 0x00, 0x70, 0x00, 0x02, 'B',  'B',  0x00}));
  const auto& S = Result.FormSet.Stats;
  EXPECT_EQ(S.Forms, 2u);
  EXPECT_EQ(S.Varstores, 2u);
  // The goto is the one question, as it carries a question id; the subtitle does not count. The
  // suppressed form still counts among the forms.
  EXPECT_EQ(S.Questions, 1u);
  // Equals the length of the opcode list checked above, so ENDs and the generated head opcodes are
  // counted as well.
  EXPECT_EQ(S.Opcodes, 18u);
}

// Gives a question three ways to get a default, once each: a checkbox flag, a flagged option and a
// default statement. Each has its own counter, so a default counted under the wrong heading, or
// under two, shows up. The unflagged checkbox and the unflagged option guard against counting by
// statement alone.
TEST(FormSetStream, StatisticsCountDefaultsAndQuestions) {
  auto Result =
      CompileText(Wrap(Stores,
                       "checkbox questionid = 1, prompt = 2, help = 3, varid = Vars[1], flags = CHECKBOX_DEFAULT;\n"
                       "endcheckbox;\n"
                       "checkbox questionid = 2, prompt = 2, help = 3, varid = Vars[2];\nendcheckbox;\n"
                       "oneof questionid = 3, prompt = 2, help = 3, varid = Vars[3], width = 1;\n"
                       "  option text = 4, value = 0, flags = DEFAULT;\n  option text = 5, value = 1;\n"
                       "endoneof;\n"
                       "numeric questionid = 4, prompt = 2, help = 3, varid = Wide[0], width = 2, minimum = 0,\n"
                       "  maximum = 9, step = 1;\n  default value = 5;\nendnumeric;\n"
                       "goto formid = 1, questionid = 5, prompt = 2, help = 3;\n"
                       "action questionid = 6, prompt = 2, help = 3;\nendaction;\n"
                       "subtitle text = 2;\ntext prompt = 2, help = 3, text = 4;\n"));
  ASSERT_TRUE(Result.Ok) << Result.Error;
  const auto& S = Result.FormSet.Stats;
  // Two checkboxes, the oneof, the numeric, the goto and the action. The subtitle and the text
  // have no question id and add nothing.
  EXPECT_EQ(S.Questions, 6u);
  EXPECT_EQ(S.CheckedCheckboxes, 1u);
  EXPECT_EQ(S.DefaultOptions, 1u);
  EXPECT_EQ(S.DefaultOpcodes, 1u);
  // FormListing takes a list of form sets; this one holds a single entry.
  std::string Listing = hiic::FormListing({Result.FormSet});
  // The size printed is that of the array, in hexadecimal, so it includes the 4-byte prefix. Using
  // the package size here would be off by 4.
  EXPECT_NE(Listing.find("tFormPackage  11111111-2222-3333-4455-66778899AABB  array " +
                         hiic::Hex(Result.FormSet.Array.size())),
            std::string::npos)
      << Listing;
  // Matched as one run of text, so the order of the counters and the two spaces between them are
  // part of what the test fixes.
  EXPECT_NE(Listing.find("questions 6  default options 1  default opcodes 1  checked checkboxes 1"), std::string::npos)
      << Listing;
}

// Puts a block comment across two lines among the declarations, one between a keyword and its
// attribute, and a line comment after a semicolon. Equal packages show that none of them splits a
// statement or adds a byte.
TEST(FormSetStream, CommentsOfBothKindsAreIgnored) {
  auto Plain = CompileText(Wrap("", "subtitle text = 2;\n"));
  auto Commented = CompileText(Wrap("/* a block\n   comment */\n", "subtitle /* inline */ text = 2; // trailing\n"));
  // Both must have compiled before the comparison means anything: two failed results could compare
  // equal. The message joins both errors because the check does not tell which source failed.
  ASSERT_TRUE(Plain.Ok && Commented.Ok) << Plain.Error << Commented.Error;
  EXPECT_EQ(Plain.FormSet.Package, Commented.FormSet.Package);
}

}  // namespace
