// Malformed forms packages: each fault is rejected with the offset of the
// opcode at fault and a message that says what is wrong.
#include <gtest/gtest.h>

#include "IfrBuilder.h"
#include "ifr/Reader.h"

namespace {

using ifrtest::Bytes;
using ifrtest::FormsBuilder;
using ifrtest::Q;

struct Broken {
  Bytes bytes;
  std::size_t offset;  // where the fault must be reported
};

// One malformed package as a table row. lenient selects the mode for the parameterized test, while
// the last test in this file reads each row in lenient mode regardless.
struct FaultCase {
  const char* name;
  Broken (*build)();
  const char* message;  // part of the expected message
  bool lenient = false;
};

// Closes the form and the form set after a fault-free tail.
Bytes Close(FormsBuilder& b, int ends = 2) {
  // Two ENDs fit a builder with the form set and one form open. Extra scopes must be closed by the
  // caller before this.
  for (int i = 0; i < ends; ++i) b.End();
  return b.Package();
}

// Raw writes the length byte as given, whereas Op works it out from the payload. A reader that
// advanced by a length of 0 would stay on this opcode forever.
Broken LengthZero() {
  FormsBuilder b;
  b.Head();
  b.Form(1, 0x10);
  const std::size_t at = b.Raw(EFI_IFR_TEXT_OP, 0, {0, 0, 0, 0, 0, 0});
  return {Close(b), at};
}

// A length of 1 cannot even cover the opcode byte and the length byte, so there is no valid place
// for the next opcode.
Broken LengthOne() {
  FormsBuilder b;
  b.Head();
  b.Form(1, 0x10);
  const std::size_t at = b.Raw(EFI_IFR_SUBTITLE_OP, 1, {});
  return {Close(b), at};
}

Broken LengthPastEnd() {
  FormsBuilder b;
  b.Head();
  b.Form(1, 0x10);
  b.End();
  b.End();
  // The form and the form set are closed before this opcode, so no open scope competes with the
  // length as the fault.
  const std::size_t at = b.Raw(EFI_IFR_TEXT_OP, 8, {0x00, 0x01});  // 8 announced, 4 present
  return {b.Package(), at};
}

Broken TruncatedHeader() {
  FormsBuilder b;
  b.Head();
  b.Form(1, 0x10);
  b.End();
  b.End();
  Bytes p = b.Package();
  p.push_back(EFI_IFR_END_OP);  // one lone byte
  // The header length has to take in the extra byte, or the package would be rejected for its size
  // at offset 0 first.
  p[0] = static_cast<std::uint8_t>(p.size());
  return {p, p.size() - 1};
}

Broken EndWithoutScope() {
  FormsBuilder b;
  b.Head();
  b.Form(1, 0x10);
  b.End();
  b.End();
  // The two ENDs above have closed the form and the form set, so nothing is left for this one.
  const std::size_t at = b.End();
  return {b.Package(), at};
}

Broken ScopeNotClosed() {
  FormsBuilder b;
  b.Head();
  b.Form(1, 0x10);
  // Three scopes are open when the data ends, and the innermost one is the one to be reported.
  const std::size_t at = b.Subtitle(0x20);  // opened, never closed; the form and form set neither
  return {b.Package(), at};
}

// Two comparisons with no operator between them leave two values where a condition needs one. The
// fault is placed at SUPPRESS_IF, since neither operand is wrong by itself.
Broken TwoValues() {
  FormsBuilder b;
  b.Head();
  b.Form(1, 0x10);
  const std::size_t at = b.SuppressIf();
  b.EqIdVal(1, 1, true);
  b.EqIdVal(1, 2);
  b.End();
  // The false leaves out the checkbox's scope bit, so it needs no END and the next one closes
  // SUPPRESS_IF.
  b.Checkbox(Q{.id = 1, .varStore = 1, .offset = 0}, 0, false);
  b.End();
  return {Close(b), at};
}

Broken OperatorWithoutOperands() {
  FormsBuilder b;
  b.Head();
  b.Form(1, 0x10);
  b.SuppressIf();
  b.EqIdVal(1, 1, true);
  // One value has been pushed when AND asks for two, so the fault lies with the operator and not
  // with the condition.
  const std::size_t at = b.And();
  b.End();
  b.Checkbox(Q{.id = 1, .varStore = 1, .offset = 0}, 0, false);
  b.End();
  return {Close(b), at};
}

Broken EmptyExpression() {
  FormsBuilder b;
  b.Head();
  b.Form(1, 0x10);
  // TEXT follows at once, so the condition has nothing to evaluate and is itself reported.
  const std::size_t at = b.GrayOutIf();
  b.Text(0x20, 0, 0);
  b.End();
  return {Close(b), at};
}

Broken ExpressionNotClosed() {
  FormsBuilder b;
  b.Head();
  b.Form(1, 0x10);
  b.SuppressIf();
  b.EqIdVal(1, 1, true);
  b.EqIdVal(1, 2);
  b.Or();
  // The first operand's scope is still open, so a statement here is the earliest sign of the
  // fault. The reader has to stop at this point: with one END too few, the form set is left open
  // at the end as well.
  const std::size_t at = b.Text(0x20, 0, 0);  // the expression's END is missing
  b.End();
  b.Checkbox(Q{.id = 1, .varStore = 1, .offset = 0}, 0, false);
  return {Close(b), at};
}

Broken ConditionWithoutScope() {
  FormsBuilder b;
  b.Head();
  b.Form(1, 0x10);
  // Op writes the opcode without a scope bit, so the condition would have nothing to govern.
  const std::size_t at = b.Op(EFI_IFR_DISABLE_IF_OP);
  b.True();
  return {Close(b), at};
}

Broken AtomOutsideCondition() {
  FormsBuilder b;
  b.Head();
  b.Form(1, 0x10);
  b.SuppressIf();
  b.True();  // single atom without scope: the next atom is no longer part of it...
  b.Text(0x20, 0, 0);
  const std::size_t at = b.EqIdVal(1, 1);  // ...and this one stands among the statements
  b.End();
  return {Close(b), at};
}

Broken OperandsWithoutScopeBit() {
  FormsBuilder b;
  b.Head();
  b.Form(1, 0x10);
  b.SuppressIf();
  b.EqIdVal(1, 1);  // no scope bit on the first operand
  // Without the scope bit the first comparison is already the whole expression, so the second has
  // no place in it. Lenient mode accepts this plain postfix form.
  const std::size_t at = b.EqIdVal(1, 2);
  b.Or();
  b.Checkbox(Q{.id = 1, .varStore = 1, .offset = 0}, 0, false);
  b.End();
  return {Close(b), at};
}

Broken OperatorAfterExpressionEnd() {
  FormsBuilder b;
  b.Head();
  b.Form(1, 0x10);
  b.SuppressIf();
  b.EqIdVal(1, 1, true);
  b.End();
  // The END above closed the expression, so in strict mode no operator may follow. Lenient mode
  // lets NOT apply to the value already there.
  const std::size_t at = b.Not();  // after the END that closed the expression
  b.Checkbox(Q{.id = 1, .varStore = 1, .offset = 0}, 0, false);
  b.End();
  return {Close(b), at};
}

Broken UnknownVarStore() {
  FormsBuilder b;
  b.Head();
  b.Form(1, 0x10);
  // The form set has no varstore 9, so there is no size to check the question's offset against.
  const std::size_t at = b.Checkbox(Q{.id = 1, .varStore = 9, .offset = 0}, 0, false);
  return {Close(b), at};
}

Broken PastVarStoreEnd() {
  FormsBuilder b;
  b.Head();  // varstore 1 has 16 bytes
  b.Form(1, 0x10);
  b.OneOf(Q{.id = 1, .varStore = 1, .offset = 14}, 2, 0, 1);  // bytes 14..15: fits
  b.Option(0x20, 0, 2);
  b.End();
  // Two bytes from offset 15 end at 17, one past the 16 bytes available. The first one-of ends at
  // exactly 16 and must pass, which pins down the boundary.
  const std::size_t at = b.OneOf(Q{.id = 2, .varStore = 1, .offset = 15}, 2, 0, 1);  // bytes 15..16
  b.Option(0x20, 0, 2);
  b.End();
  return {Close(b), at};
}

Broken DuplicateQuestion() {
  FormsBuilder b;
  b.Head();
  b.Form(1, 0x10);
  b.Checkbox(Q{.id = 5, .varStore = 1, .offset = 0}, 0, false);
  b.End();
  b.Form(2, 0x11);
  // Question ids are shared by the whole form set, across forms and kinds of question: a REF on
  // form 2 clashes with a checkbox on form 1. The second definition is the one reported.
  const std::size_t at = b.Ref(Q{.id = 5}, 1);
  return {Close(b), at};
}

Broken GotoUnknownForm() {
  FormsBuilder b;
  b.Head();
  b.Form(1, 0x10);
  // A goto may point to a form further down, so a missing target is certain only once the whole
  // form set is known.
  const std::size_t at = b.Ref(Q{.id = 1}, 7);
  return {Close(b), at};
}

Broken DuplicateForm() {
  FormsBuilder b;
  b.Head();
  b.Form(1, 0x10);
  b.End();
  // The first form 1 is closed before this, so the repeated id is the fault and not a nested form.
  const std::size_t at = b.Form(1, 0x11);
  return {Close(b), at};
}

Broken UnsupportedOpcode() {
  FormsBuilder b;
  b.Head();
  b.Form(1, 0x10);
  // Three payload bytes and the 2-byte header give the length 5 that the message quotes.
  const std::size_t at = b.Op(0x4A, {1, 2, 3});
  return {Close(b), at};
}

Broken UnsupportedGuid() {
  FormsBuilder b;
  b.Head();
  b.Form(1, 0x10);
  Bytes p;
  ifrtest::PutGuid(p, ifrtest::kVarGuid);
  // The opcode itself is well formed; what it carries is a GUID that the reader does not know as
  // an extension.
  const std::size_t at = b.Op(EFI_IFR_GUID_OP, p);
  return {Close(b), at};
}

Broken WidthFlagsMismatch() {
  FormsBuilder b;
  b.Head();
  b.Form(1, 0x10);
  // Question gives the 11 bytes of common question fields. With the 2-byte header, the flags and
  // three 1-byte limits the opcode comes to 17 bytes, while 2-byte limits would need 20.
  Bytes p = FormsBuilder::Question(Q{.id = 1, .varStore = 1, .offset = 0});
  p.push_back(0x11);  // flags: 2-byte storage
  p.insert(p.end(), {0, 1, 0});  // min, max, step of a 1-byte opcode
  const std::size_t at = b.Op(EFI_IFR_NUMERIC_OP, p);
  return {Close(b), at};
}

Broken OptionWidthMismatch() {
  FormsBuilder b;
  b.Head();
  b.Form(1, 0x10);
  b.OneOf(Q{.id = 1, .varStore = 1, .offset = 0}, 1, 0, 1);
  // The one-of stores one byte, but this option is written with a 2-byte value. The value 1 would
  // fit, so it is the declared width that counts.
  const std::size_t at = b.Option(0x20, 1, 2);
  b.End();
  return {Close(b), at};
}

Broken OptionOutsideQuestion() {
  FormsBuilder b;
  b.Head();
  b.Form(1, 0x10);
  // The option stands directly in the form, with no question open to take it.
  const std::size_t at = b.Option(0x20, 1);
  return {Close(b), at};
}

Broken StatementOutsideForm() {
  FormsBuilder b;
  b.Head();
  // Only the form set is open here. The form that follows comes too late to hold this text.
  const std::size_t at = b.Text(0x20, 0, 0);
  b.Form(1, 0x10);
  return {Close(b), at};
}

Broken VarStoreNameUnterminated() {
  FormsBuilder b;
  // FormSet is used in place of Head so that the broken varstore is the first one declared.
  b.FormSet();
  Bytes p;
  ifrtest::PutGuid(p, ifrtest::kVarGuid);
  ifrtest::PutU16(p, 2);
  ifrtest::PutU16(p, 4);
  // The name reaches to the end of the opcode, so the search for its NUL must stop at the opcode's
  // length and not run on into the next one.
  p.insert(p.end(), {'A', 'B'});  // no NUL
  const std::size_t at = b.Op(EFI_IFR_VARSTORE_OP, p);
  b.Form(1, 0x10);
  return {Close(b), at};
}

Broken ConditionTestsUnknownQuestion() {
  FormsBuilder b;
  b.Head();
  b.Form(1, 0x10);
  b.SuppressIf();
  // The fault is placed at the comparison, not at SUPPRESS_IF. Conditions may refer to questions
  // declared later, so this check needs the complete form set.
  const std::size_t at = b.EqIdVal(0x77, 1);
  b.Text(0x20, 0, 0);
  b.End();
  return {Close(b), at};
}

Broken DefaultForUnknownStore() {
  FormsBuilder b;
  b.Head();
  b.Form(1, 0x10);
  b.Numeric(Q{.id = 1, .varStore = 1, .offset = 0}, 2, 0, 100, 1);
  // The numeric is 2 bytes wide and so is this default, which leaves the unknown store 5 as the
  // fault.
  const std::size_t at = b.DefaultU16(5, 1);
  b.End();
  return {Close(b), at};
}

Broken HeaderLengthMismatch() {
  FormsBuilder b;
  b.Head();
  // Only the form set is open, hence a single END.
  Bytes p = Close(b, 1);
  p.push_back(0);  // one byte more than the header says
  return {p, 0};
}

// Gives the same bytes as LengthZero. Its table row sets lenient, so the parameterized test covers
// a length of 0 in both modes.
Broken LenientStillRejectsLengthZero() { return LengthZero(); }

// Both tests below use this table, and the last one picks out rows by name. Renaming a row that
// lenient mode accepts, or adding one, needs the same change there.
const FaultCase kCases[] = {
    {"LengthZero", LengthZero, "opcode length 0"},
    {"LengthOne", LengthOne, "shorter than its 2-byte header"},
    {"LengthPastEnd", LengthPastEnd, "runs past the package end"},
    {"TruncatedHeader", TruncatedHeader, "truncated opcode header"},
    {"EndWithoutScope", EndWithoutScope, "END without an open scope"},
    {"ScopeNotClosed", ScopeNotClosed, "SUBTITLE scope opened here is not closed"},
    {"TwoValues", TwoValues, "reduces to 2 values"},
    {"OperatorWithoutOperands", OperatorWithoutOperands, "AND needs 2 operand(s)"},
    {"EmptyExpression", EmptyExpression, "GRAY_OUT_IF has no condition expression"},
    {"ExpressionNotClosed", ExpressionNotClosed, "inside the expression scope"},
    {"ConditionWithoutScope", ConditionWithoutScope, "DISABLE_IF must open a scope"},
    {"AtomOutsideCondition", AtomOutsideCondition, "EQ_ID_VAL stands outside a condition expression"},
    {"OperandsWithoutScopeBit", OperandsWithoutScopeBit, "does not set the scope bit"},
    {"OperatorAfterExpressionEnd", OperatorAfterExpressionEnd, "NOT follows the END that closed the condition"},
    {"UnknownVarStore", UnknownVarStore, "names unknown varstore 0x0009"},
    {"PastVarStoreEnd", PastVarStoreEnd, "stores 2 byte(s) at offset 0xF, past the end of varstore 0x0001"},
    {"DuplicateQuestion", DuplicateQuestion, "question 0x0005 is defined twice"},
    {"GotoUnknownForm", GotoUnknownForm, "goes to form 0x0007, which the form set does not define"},
    {"DuplicateForm", DuplicateForm, "form 0x0001 is defined twice"},
    {"UnsupportedOpcode", UnsupportedOpcode, "OPCODE_0x4A (opcode 0x4A, length 5) is outside the supported IFR subset"},
    {"UnsupportedGuid", UnsupportedGuid, "GUID FB3B9ECE-4ABA-4933-B49D-B4D67D892351"},
    {"WidthFlagsMismatch", WidthFlagsMismatch, "give 2-byte storage, but its length 17"},
    {"OptionWidthMismatch", OptionWidthMismatch, "holds a 2-byte value"},
    {"OptionOutsideQuestion", OptionOutsideQuestion, "options belong to a one-of or checkbox"},
    {"StatementOutsideForm", StatementOutsideForm, "TEXT cannot stand outside a form"},
    {"VarStoreNameUnterminated", VarStoreNameUnterminated, "not NUL-terminated"},
    {"ConditionTestsUnknownQuestion", ConditionTestsUnknownQuestion, "tests question 0x0077"},
    {"DefaultForUnknownStore", DefaultForUnknownStore, "default store 0x0005"},
    {"HeaderLengthMismatch", HeaderLengthMismatch, "does not match"},
    {"LenientStillRejectsLengthZero", LenientStillRejectsLengthZero, "opcode length 0", true},
};

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, AreReportedWithTheirOffset) {
  const FaultCase& c = GetParam();
  const Broken broken = c.build();
  ifr::ReadOptions options;
  options.lenient = c.lenient;
  options.baseOffset = 0x40;  // offsets are reported absolute
  auto r = ifr::ReadFormsPackage(broken.bytes, options);
  ASSERT_FALSE(r.ok()) << "accepted";
  // The builders count from the package start, so the base is added here.
  EXPECT_EQ(r.error().offset, broken.offset + 0x40) << r.error().ToString();
  EXPECT_NE(r.error().message.find(c.message), std::string::npos) << r.error().ToString();
}

INSTANTIATE_TEST_SUITE_P(Cases, Faults, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The cases that are about the subset and this system's conventions (unknown
// opcodes, conditions on skipped questions, expressions written in the plain
// postfix style without the scope bit) pass in lenient mode; the others are
// faults in both modes.
TEST(Faults, LenientModeAcceptsOnlyTheSubsetCases) {
  // Rebuilds each package and reads it in lenient mode, whatever the row's own flag says.
  for (const FaultCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ifr::ReadOptions options;
    options.lenient = true;
    auto r = ifr::ReadFormsPackage(c.build().bytes, options);
    const std::string name = c.name;
    const bool subsetOnly = name == "UnsupportedOpcode" || name == "UnsupportedGuid" ||
                            name == "ConditionTestsUnknownQuestion" || name == "OperandsWithoutScopeBit" ||
                            name == "OperatorAfterExpressionEnd";
    // Checks both directions: a row on the list must be accepted, and any other must still be
    // rejected. The error is read only when there is one.
    EXPECT_EQ(r.ok(), subsetOnly) << (r.ok() ? "accepted" : r.error().ToString());
  }
}

}  // namespace
