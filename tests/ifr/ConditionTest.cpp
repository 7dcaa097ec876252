// Conditions: how the reader scopes suppress, grey-out and disable blocks
// and their expressions, and what the evaluator makes of them.
#include <gtest/gtest.h>

#include <map>

#include "IfrBuilder.h"
#include "ifr/Evaluator.h"
#include "ifr/Reader.h"
#include "ifr/Text.h"

namespace {

using ifr::ConditionKind;
using ifr::ExprKind;
using ifr::OpRole;
using ifrtest::Bytes;
using ifrtest::FormsBuilder;
using ifrtest::Q;

// A failed read is recorded without ending the test, and the caller gets an empty package, so a
// later formSets.at(0) has no element to return. The conditional in the message keeps error() from
// being called on a successful result.
ifr::FormsPackage MustRead(const Bytes& bytes) {
  auto r = ifr::ReadFormsPackage(bytes);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().ToString());
  if (!r.ok()) return {};
  return std::move(r).value();
}

// Hidden helper questions 0x20 and 0x21, bound to bytes 0 and 1 of the varstore.
void Helpers(FormsBuilder& b) {
  // TRUE governs both numerics, so the reader attaches this condition to them as disabled.
  // Expressions can still test them, since the tests hand the values to the evaluator through a
  // callback.
  b.DisableIf();
  b.True();
  b.Numeric(Q{.id = 0x20, .varStore = 1, .offset = 0, .flags = 0x10, .prompt = 0, .help = 0}, 1, 0, 255, 0);
  b.End();
  b.Numeric(Q{.id = 0x21, .varStore = 1, .offset = 1, .flags = 0x10, .prompt = 0, .help = 0}, 1, 0, 255, 0);
  b.End();
  // The End before this one closes numeric 0x21 and this one closes the DISABLE_IF, so the
  // caller's form is still open on return.
  b.End();
}

// The lambda copies the map because it outlives the parameter. An id that is not in the map yields
// nullopt, which the evaluator reports as an error instead of reading it as 0.
ifr::QuestionValues Values(std::map<std::uint16_t, std::uint64_t> m) {
  return [m](std::uint16_t id) -> std::optional<std::uint64_t> {
    auto it = m.find(id);
    if (it == m.end()) return std::nullopt;
    return it->second;
  };
}

// Finds a text by its prompt id, which is why the tests give each text its own prompt. The result
// refers into fs, so fs must outlive it.
const ifr::Statement& Text(const ifr::FormSet& fs, std::uint16_t prompt) {
  for (const ifr::Form& f : fs.forms) {
    for (const ifr::Statement& s : f.statements) {
      if (s.kind == ifr::StatementKind::Text && s.prompt == prompt) return s;
    }
  }
  ADD_FAILURE() << "no text " << prompt;
  // Static, so that the reference stays valid after a failed search. The test has already been
  // marked as failed by then.
  static const ifr::Statement none;
  return none;
}

// The values a and b stand for questions 0x20 and 0x21. An evaluation error returns false but also
// records a failure, so a row that expects false cannot pass because of an error.
bool Suppressed(const ifr::FormSet& fs, const ifr::Statement& s, std::uint64_t a, std::uint64_t b) {
  auto r = ifr::EvaluateConditions(fs, s, Values({{0x20, a}, {0x21, b}}));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().ToString());
  return r.ok() && r->suppressed;
}

// SUPPRESS_IF q20 == 1 { SUPPRESS_IF q21 == 1 { text 0x300 } text 0x301 } text 0x302
class NestedSuppress : public ::testing::Test {
 protected:
  void SetUp() override {
    FormsBuilder b;
    b.Head();
    b.Form(1, 0x10);
    // The builder returns the offset of the opcode it writes. The fixture keeps it to compare with
    // the offsets the reader records.
    outer_ = b.SuppressIf();
    b.EqIdVal(0x20, 1);
    inner_ = b.SuppressIf();
    b.EqIdVal(0x21, 1);
    b.Text(0x300, 0, 0);
    // Closes the inner SUPPRESS_IF. Its single atom was written without a scope bit and so needs
    // no END of its own.
    b.End();
    b.Text(0x301, 0, 0);
    b.End();
    b.Text(0x302, 0, 0);
    // Placed after the suppress blocks so that those get condition indices 0 and 1 and the
    // DISABLE_IF gets 2. The atoms therefore name questions that come later in the stream.
    Helpers(b);
    b.End();
    b.End();
    pkg_ = MustRead(b.Package());
  }
  const ifr::FormSet& fs() const { return pkg_.formSets.at(0); }
  ifr::FormsPackage pkg_;
  std::size_t outer_ = 0, inner_ = 0;
};

TEST_F(NestedSuppress, StatementInsideBothScopesIsHiddenWhenEitherIsTrue) {
  struct Row {
    std::uint64_t a, b;
    bool inner, outerOnly, outside;
  };
  // With q20=0 and q21=1 only the inner condition holds: 0x300 is hidden while 0x301, which has
  // just the outer block around it, stays visible. With q20=1 and q21=0 the outer condition hides
  // both.
  const Row rows[] = {
      {0, 0, false, false, false},
      {1, 0, true, true, false},
      {0, 1, true, false, false},
      {1, 1, true, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "q20=" << r.a << " q21=" << r.b);
    EXPECT_EQ(Suppressed(fs(), Text(fs(), 0x300), r.a, r.b), r.inner);
    EXPECT_EQ(Suppressed(fs(), Text(fs(), 0x301), r.a, r.b), r.outerOnly);
    EXPECT_EQ(Suppressed(fs(), Text(fs(), 0x302), r.a, r.b), r.outside);
  }
}

TEST_F(NestedSuppress, ChainsListTheEnclosingConditionsOutermostFirst) {
  ASSERT_EQ(fs().conditions.size(), 3u);  // two suppress blocks and the helpers' DISABLE_IF
  EXPECT_EQ(fs().conditions[0].op.offset, outer_);
  EXPECT_EQ(fs().conditions[1].op.offset, inner_);
  // The enclosing field is an index into the form set's conditions, as are the entries of a
  // statement's chain, so 0 means the outer SUPPRESS_IF and not an offset.
  EXPECT_EQ(fs().conditions[1].enclosing, 0u);
  EXPECT_EQ(Text(fs(), 0x300).conditions, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(Text(fs(), 0x301).conditions, (std::vector<std::size_t>{0}));
  EXPECT_TRUE(Text(fs(), 0x302).conditions.empty());
}

TEST_F(NestedSuppress, HelperQuestionsAreDisabledByTheirTrueCondition) {
  const ifr::Statement* helper = fs().FindQuestion(0x21);
  ASSERT_NE(helper, nullptr);
  // An empty map is enough here, because TRUE looks up no question.
  auto r = ifr::EvaluateConditions(fs(), *helper, Values({}));
  ASSERT_TRUE(r.ok()) << r.error().ToString();
  // The state fields run suppressed, grayed out, disabled.
  EXPECT_EQ(*r, (ifr::ConditionState{false, false, true}));
}

TEST_F(NestedSuppress, AMissingQuestionValueIsAnErrorNamingTheAtom) {
  // The outer condition is false with q20=0, yet the inner one is still evaluated and fails for
  // want of q21. The error carries the offset of the atom, not that of the SUPPRESS_IF.
  auto r = ifr::EvaluateConditions(fs(), Text(fs(), 0x300), Values({{0x20, 0}}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().offset, fs().conditions[1].expression.nodes[0].offset);
  EXPECT_NE(r.error().message.find("0x0021"), std::string::npos) << r.error().message;
}

// GRAY_OUT_IF q20 == 1 OR q21 == 2, written with the scope bit on the first
// operand and one END after the last: the inner END ends the expression, the
// statements after it are governed until the outer END.
class TwoAtomOr : public ::testing::Test {
 protected:
  void SetUp() override {
    FormsBuilder b;
    b.Head();
    b.Form(1, 0x10);
    cond_ = b.GrayOutIf();
    // The third argument sets the scope bit, so this operand stays open until an END matches it.
    // Without the bit, the END after OR would close the GRAY_OUT_IF and leave both texts
    // ungoverned.
    first_ = b.EqIdVal(0x20, 1, true);
    b.EqIdVal(0x21, 2);
    b.Or();
    innerEnd_ = b.End();
    b.Text(0x300, 0, 0);
    b.Text(0x301, 0, 0);
    outerEnd_ = b.End();
    b.Text(0x302, 0, 0);
    Helpers(b);
    b.End();
    b.End();
    pkg_ = MustRead(b.Package());
  }
  const ifr::FormSet& fs() const { return pkg_.formSets.at(0); }
  bool Gray(std::uint16_t prompt, std::uint64_t a, std::uint64_t b) const {
    auto r = ifr::EvaluateConditions(fs(), Text(fs(), prompt), Values({{0x20, a}, {0x21, b}}));
    EXPECT_TRUE(r.ok());
    // A grey-out condition must leave the other two states alone. The ok() test comes first
    // because there is no state to read after an error.
    EXPECT_FALSE(r.ok() && (r->suppressed || r->disabled));
    return r.ok() && r->grayedOut;
  }
  ifr::FormsPackage pkg_;
  std::size_t cond_ = 0, first_ = 0, innerEnd_ = 0, outerEnd_ = 0;
};

TEST_F(TwoAtomOr, InnerEndClosesTheExpressionOnly) {
  const ifr::Condition& c = fs().conditions.at(0);
  EXPECT_EQ(c.kind, ConditionKind::GrayOutIf);
  EXPECT_EQ(c.op.offset, cond_);
  // The condition ends at the outer END. Taking the inner one would cut its range off before the
  // first text.
  EXPECT_EQ(c.op.endOffset, outerEnd_);
  ASSERT_EQ(c.expression.nodes.size(), 3u);
  EXPECT_EQ(c.expression.nodes[0].offset, first_);
  // Nodes keep the postfix order of the stream, so the operator follows its operands: the atoms
  // are nodes 0 and 1, and OR is node 2 and the root.
  EXPECT_EQ(c.expression.root, 2u);
  EXPECT_EQ(c.expression.nodes[2].kind, ExprKind::Or);
  EXPECT_EQ(c.expression.nodes[2].operands, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(ifr::FormatExpression(c.expression), "(q0x20 == 0x1 OR q0x21 == 0x2)");
  // The inner END is recorded as the end of the expression, opened by the first operand.
  const ifr::OpRecord* inner = nullptr;
  for (const ifr::OpRecord& r : pkg_.ops) {
    if (r.offset == innerEnd_) inner = &r;
  }
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->role, OpRole::ExpressionEnd);
  // The opener is an index into the ops list, so it has to be resolved to a record before its
  // offset can be compared.
  EXPECT_EQ(pkg_.ops[inner->opener].offset, first_);
}

TEST_F(TwoAtomOr, GovernsTheStatementsUpToTheOuterEnd) {
  struct Row {
    std::uint64_t a, b;
    bool gray;
  };
  // The last row swaps the two matching values: q20=2 and q21=1 satisfy neither q20 == 1 nor q21
  // == 2, which shows that each atom keeps its own question and constant.
  for (const Row& r : {Row{0, 0, false}, Row{1, 0, true}, Row{0, 2, true}, Row{1, 2, true}, Row{2, 1, false}}) {
    SCOPED_TRACE(testing::Message() << "q20=" << r.a << " q21=" << r.b);
    EXPECT_EQ(Gray(0x300, r.a, r.b), r.gray);
    EXPECT_EQ(Gray(0x301, r.a, r.b), r.gray);
    EXPECT_FALSE(Gray(0x302, r.a, r.b));
  }
}

// Expressions built from NOT, AND, OR, TRUE and FALSE, each under a
// SUPPRESS_IF around one text; the table gives the postfix stream.
struct ExprCase {
  const char* name;
  // Writes the expression alone and must leave the SUPPRESS_IF open, since the text it governs is
  // written next.
  void (*emit)(FormsBuilder&);
  const char* infix;
  // States the expected result in plain C++, so evaluation is checked separately from the
  // formatted text.
  bool (*truth)(std::uint64_t a, std::uint64_t b);
};

void EmitNotAnd(FormsBuilder& b) {  // NOT (q20 == 1 AND q21 == 1)
  b.EqIdVal(0x20, 1, true);
  b.EqIdVal(0x21, 1);
  b.And();
  b.Not();
  b.End();
}
void EmitAndNot(FormsBuilder& b) {  // q20 == 1 AND NOT q21 == 1
  b.EqIdVal(0x20, 1, true);
  b.EqIdVal(0x21, 1);
  // NOT takes the latest operand, here q21 == 1, and AND then joins the result with q20 == 1. For
  // q20=0 and q21=0 this gives false, whereas NOT after AND, as in EmitNotAnd, gives true.
  b.Not();
  b.And();
  b.End();
}
void EmitNotSingle(FormsBuilder& b) {  // NOT q20 == 0
  b.EqIdVal(0x20, 0, true);
  b.Not();
  b.End();
}
void EmitOrFalse(FormsBuilder& b) {  // q21 == 3 OR FALSE
  b.EqIdVal(0x21, 3, true);
  b.False();
  b.Or();
  b.End();
}
// A lone operand carries no scope bit, so no END follows. An END here would close the SUPPRESS_IF
// before its text.
void EmitTrue(FormsBuilder& b) { b.True(); }
void EmitFalse(FormsBuilder& b) { b.False(); }
void EmitSingleAtom(FormsBuilder& b) { b.EqIdVal(0x21, 7); }

class Expressions : public ::testing::TestWithParam<ExprCase> {};

TEST_P(Expressions, EvaluateAsWritten) {
  const ExprCase& c = GetParam();
  FormsBuilder b;
  b.Head();
  b.Form(1, 0x10);
  b.SuppressIf();
  c.emit(b);
  b.Text(0x300, 0, 0);
  b.End();
  Helpers(b);
  b.End();
  b.End();
  const ifr::FormsPackage pkg = MustRead(b.Package());
  const ifr::FormSet& fs = pkg.formSets.at(0);
  EXPECT_EQ(ifr::FormatExpression(fs.conditions.at(0).expression), c.infix);
  // The twelve pairs include the constants the cases compare with, 0 and 1 for q20 and 1, 3 and 7
  // for q21, along with values that miss them.
  for (std::uint64_t a : {0, 1, 2}) {
    for (std::uint64_t v : {0, 1, 3, 7}) {
      SCOPED_TRACE(testing::Message() << "q20=" << a << " q21=" << v);
      EXPECT_EQ(Suppressed(fs, Text(fs, 0x300), a, v), c.truth(a, v));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Expressions,
    ::testing::Values(
        ExprCase{"NotAnd", EmitNotAnd, "NOT (q0x20 == 0x1 AND q0x21 == 0x1)",
                 [](std::uint64_t a, std::uint64_t b) { return !(a == 1 && b == 1); }},
        ExprCase{"AndNot", EmitAndNot, "(q0x20 == 0x1 AND NOT q0x21 == 0x1)",
                 [](std::uint64_t a, std::uint64_t b) { return a == 1 && b != 1; }},
        ExprCase{"NotSingle", EmitNotSingle, "NOT q0x20 == 0x0", [](std::uint64_t a, std::uint64_t) { return a != 0; }},
        ExprCase{"OrFalse", EmitOrFalse, "(q0x21 == 0x3 OR FALSE)",
                 [](std::uint64_t, std::uint64_t b) { return b == 3; }},
        ExprCase{"True", EmitTrue, "TRUE", [](std::uint64_t, std::uint64_t) { return true; }},
        ExprCase{"False", EmitFalse, "FALSE", [](std::uint64_t, std::uint64_t) { return false; }},
        ExprCase{"SingleAtom", EmitSingleAtom, "q0x21 == 0x7", [](std::uint64_t, std::uint64_t b) { return b == 7; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Conditions, AConditionAroundAWholeFormGovernsItsStatements) {
  FormsBuilder b;
  b.Head();
  b.Form(1, 0x10);
  b.Ref(Q{.id = 1}, 0x9006);
  // The helpers come first here, so their DISABLE_IF is condition 0, the SUPPRESS_IF around the
  // form is 1 and the GRAY_OUT_IF inside it is 2.
  Helpers(b);
  b.End();
  b.SuppressIf();
  b.EqIdVal(0x20, 0);
  b.Form(0x9006, 0x11);
  b.GrayOutIf();
  b.EqIdVal(0x21, 1);
  b.Text(0x300, 0, 0);
  // The four Ends close, in order, the GRAY_OUT_IF, form 0x9006, the SUPPRESS_IF around it and the
  // form set.
  b.End();
  b.End();
  b.End();
  b.End();
  const ifr::FormsPackage pkg = MustRead(b.Package());
  const ifr::FormSet& fs = pkg.formSets.at(0);
  const ifr::Form* form = fs.FindForm(0x9006);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->conditions, (std::vector<std::size_t>{1}));
  struct Row {
    std::uint64_t a, b;
    ifr::ConditionState state;
  };
  // The text combines the form's condition with its own: q20=0 suppresses it and q21=1 greys it
  // out, so q20=0 with q21=1 sets both flags and q20=1 with q21=0 sets neither.
  for (const Row& r : {Row{0, 0, {true, false, false}}, Row{1, 1, {false, true, false}}, Row{0, 1, {true, true, false}},
                       Row{1, 0, {false, false, false}}}) {
    SCOPED_TRACE(testing::Message() << "q20=" << r.a << " q21=" << r.b);
    auto s = ifr::EvaluateConditions(fs, Text(fs, 0x300), Values({{0x20, r.a}, {0x21, r.b}}));
    ASSERT_TRUE(s.ok()) << s.error().ToString();
    EXPECT_EQ(*s, r.state);
    auto f = ifr::EvaluateConditions(fs, *form, Values({{0x20, r.a}, {0x21, r.b}}));
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f->suppressed, r.state.suppressed);
    // The GRAY_OUT_IF stands inside the form, so it reaches the text but not the form.
    EXPECT_FALSE(f->grayedOut);
  }
}

TEST(Conditions, OptionsInsideAConditionCarryIt) {
  FormsBuilder b;
  b.Head();
  b.Form(1, 0x10);
  b.OneOf(Q{.id = 3, .varStore = 1, .offset = 4}, 1, 0, 1);
  b.Option(0x401, 0);
  // Opened within the one-of's scope, so it attaches to the option that follows and not to the
  // question.
  b.SuppressIf();
  b.EqIdVal(0x20, 1);
  b.Option(0x402, 1);
  b.End();
  b.End();
  Helpers(b);
  b.End();
  b.End();
  const ifr::FormsPackage pkg = MustRead(b.Package());
  const ifr::FormSet& fs = pkg.formSets.at(0);
  const ifr::Statement* q = fs.FindQuestion(3);
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(q->options.size(), 2u);
  EXPECT_TRUE(q->conditions.empty());
  EXPECT_TRUE(q->options[0].conditions.empty());
  ASSERT_EQ(q->options[1].conditions.size(), 1u);
  // This call passes the option's chain directly. Supplying q20 alone suffices, because no
  // condition in that chain reads q21.
  auto r = ifr::EvaluateConditions(fs, q->options[1].conditions, Values({{0x20, 1}}));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->suppressed);
}

}  // namespace

namespace {

TEST(Conditions, LenientModeAlsoReadsPlainPostfixWithoutTheScopeBit) {
  FormsBuilder b;
  b.Head();
  b.Form(1, 0x10);
  b.SuppressIf();
  b.EqIdVal(0x20, 1);
  b.EqIdVal(0x21, 2);
  // No operand opened a scope, so no END follows OR. The expression stops where the text opcode
  // begins, and the next END closes the SUPPRESS_IF.
  b.Or();
  b.Text(0x300, 0, 0);
  b.End();
  Helpers(b);
  b.End();
  b.End();
  ifr::ReadOptions options;
  options.lenient = true;
  auto r = ifr::ReadFormsPackage(b.Package(), options);
  ASSERT_TRUE(r.ok()) << r.error().ToString();
  const ifr::FormSet& fs = r->formSets.at(0);
  EXPECT_EQ(ifr::FormatExpression(fs.conditions.at(0).expression), "(q0x20 == 0x1 OR q0x21 == 0x2)");
  // With q20=0 the result rests on the second atom, so this would fail if the reader had ended the
  // expression after the first.
  EXPECT_TRUE(Suppressed(fs, Text(fs, 0x300), 0, 2));
  EXPECT_FALSE(Suppressed(fs, Text(fs, 0x300), 0, 1));
}

}  // namespace
