// What the user sees: statements shown, greyed, hidden or removed by
// nested and multi-opcode conditions over the session's current values.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>

#include "BrowserTestSupport.h"

namespace browser_test {
namespace {

using sim::Visibility;

// Helper values live in "Setup" bytes 0 and 1 (questions 0x20, 0x21).
enum : EFI_QUESTION_ID {
  kNested = 0x01,     // inside SUPPRESS_IF q20==1 and SUPPRESS_IF q21==1
  kOuterOnly = 0x02,  // inside SUPPRESS_IF q20==1 only, after the inner scope
  kOrFirst = 0x03,    // first statement governed by GRAY_OUT_IF (q20==2 OR q21==2)
  kOrSecond = 0x04,   // second statement governed by it
  kAfterOr = 0x05,    // after that condition's END
  kRemovable = 0x06,  // inside SUPPRESS_IF q21==4 and DISABLE_IF q20==3
  kBoth = 0x07,       // inside SUPPRESS_IF q21==3 and GRAY_OUT_IF q20==4
  kOnHidden = 0x08,   // on form 2, which a form-set level SUPPRESS_IF q20==5 encloses
  kHelper0 = 0x20,
  kHelper1 = 0x21,
};

Bytes ConditionFormSet() {
  FormsBuilder b;
  b.FormSet(kFormSetA, 0x2, 0x20E, kClassGuid);
  b.DefaultStore(0, 0);
  b.VarStore(1, 16, "Setup");
  b.Form(1, 0x2);
  b.SuppressIf();
  b.EqIdVal(kHelper0, 1);
  b.SuppressIf();
  b.EqIdVal(kHelper1, 1);
  CheckboxOp(b, Q{kNested, 1, 2});
  b.End();
  CheckboxOp(b, Q{kOuterOnly, 1, 3});
  b.End();
  // Two atoms joined by OR: scope bit on the first operand, one END after
  // the operator, then the governed statements, then the condition's END.
  b.GrayOutIf();
  b.EqIdVal(kHelper0, 2, /*scope=*/true);
  b.EqIdVal(kHelper1, 2);
  b.Or();
  b.End();
  CheckboxOp(b, Q{kOrFirst, 1, 4});
  CheckboxOp(b, Q{kOrSecond, 1, 5});
  b.End();
  CheckboxOp(b, Q{kAfterOr, 1, 6});
  b.SuppressIf();
  b.EqIdVal(kHelper1, 4);
  b.DisableIf();
  b.EqIdVal(kHelper0, 3);
  CheckboxOp(b, Q{kRemovable, 1, 7});
  b.End();
  b.End();
  b.SuppressIf();
  b.EqIdVal(kHelper1, 3);
  b.GrayOutIf();
  b.EqIdVal(kHelper0, 4);
  CheckboxOp(b, Q{kBoth, 1, 8});
  b.End();
  b.End();
  b.DisableIf();
  b.True();
  b.Numeric(Q{kHelper0, 1, 0}, 1, 0, 0xFF, 0);
  b.End();
  b.Numeric(Q{kHelper1, 1, 1}, 1, 0, 0xFF, 0);
  b.End();
  b.End();
  b.End();  // form 1
  b.SuppressIf();
  b.EqIdVal(kHelper0, 5);
  b.Form(2, 0x3);
  CheckboxOp(b, Q{kOnHidden, 1, 9});
  b.End();  // form 2
  b.End();  // suppress
  b.End();  // form set
  return b.Package();
}

struct VisibilityCase {
  const char* name;
  std::uint8_t helper0;
  std::uint8_t helper1;
  // Expected for kNested, kOuterOnly, kOrFirst, kOrSecond, kAfterOr, kRemovable, kBoth.
  std::array<Visibility, 7> expected;
};
void PrintTo(const VisibilityCase& c, std::ostream* os) { *os << c.name; }

constexpr Visibility S = Visibility::Shown;
constexpr Visibility G = Visibility::GrayedOut;
constexpr Visibility H = Visibility::Suppressed;
constexpr Visibility D = Visibility::Disabled;

class VisibilityTest : public BrowserTest, public ::testing::WithParamInterface<VisibilityCase> {};

TEST_P(VisibilityTest, FollowsEveryEnclosingCondition) {
  const VisibilityCase& c = GetParam();
  FakeDriver& driver = AddDriver(ConditionFormSet());
  Bytes setup(16, 0);
  setup[0] = c.helper0;
  setup[1] = c.helper1;
  driver.varStores["Setup"] = setup;
  sim::BrowserSession& session = OpenFirst();

  const std::array<EFI_QUESTION_ID, 7> ids{kNested, kOuterOnly, kOrFirst, kOrSecond, kAfterOr, kRemovable, kBoth};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto state = session.VisibilityOf(0, ids[i]);
    ASSERT_TRUE(state.ok()) << state.error().message;
    EXPECT_EQ(*state, c.expected[i]) << "question " << ids[i] << ": " << sim::VisibilityName(*state) << ", expected "
                                     << sim::VisibilityName(c.expected[i]);
  }
  // The helpers sit in DISABLE_IF TRUE: never shown, whatever the values.
  for (EFI_QUESTION_ID helper : {kHelper0, kHelper1}) {
    auto state = session.VisibilityOf(0, helper);
    ASSERT_TRUE(state.ok()) << state.error().message;
    EXPECT_EQ(*state, Visibility::Disabled);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, VisibilityTest,
                         ::testing::Values(VisibilityCase{"AllFalse", 0, 0, {S, S, S, S, S, S, S}},
                                           VisibilityCase{"OuterSuppressTrue", 1, 0, {H, H, S, S, S, S, S}},
                                           VisibilityCase{"InnerSuppressTrue", 0, 1, {H, S, S, S, S, S, S}},
                                           VisibilityCase{"OrFirstOperandTrue", 2, 0, {S, S, G, G, S, S, S}},
                                           VisibilityCase{"OrSecondOperandTrue", 0, 2, {S, S, G, G, S, S, S}},
                                           VisibilityCase{"OrBothTrue", 2, 2, {S, S, G, G, S, S, S}},
                                           VisibilityCase{"DisableTrue", 3, 0, {S, S, S, S, S, D, S}},
                                           VisibilityCase{"SuppressAroundDisable", 0, 4, {S, S, S, S, S, H, S}},
                                           VisibilityCase{"DisableBeatsSuppress", 3, 4, {S, S, S, S, S, D, S}},
                                           VisibilityCase{"GreyOnly", 4, 0, {S, S, S, S, S, S, G}},
                                           VisibilityCase{"SuppressBeatsGrey", 4, 3, {S, S, S, S, S, S, H}},
                                           VisibilityCase{"SuppressOnly", 0, 3, {S, S, S, S, S, S, H}}),
                         [](const ::testing::TestParamInfo<VisibilityCase>& info) {
                           return std::string(info.param.name);
                         });

class FormViewTest : public BrowserTest {};

TEST_F(FormViewTest, ListsEveryStatementWithItsStateAndValue) {
  FakeDriver& driver = AddDriver(ConditionFormSet());
  Bytes setup(16, 0);
  setup[0] = 1;  // hides kNested and kOuterOnly
  setup[3] = 1;  // kOuterOnly checked
  driver.varStores["Setup"] = setup;
  sim::BrowserSession& session = OpenFirst();

  auto view = session.ViewForm(0, 1);
  ASSERT_TRUE(view.ok()) << view.error().message;
  ASSERT_EQ(view->statements.size(), 9u);
  EXPECT_EQ(view->visibility, Visibility::Shown);
  const sim::StatementView& outer = view->statements[1];
  EXPECT_EQ(outer.statement->question->questionId, kOuterOnly);
  EXPECT_EQ(outer.visibility, Visibility::Suppressed);
  ASSERT_TRUE(outer.value.has_value());
  EXPECT_EQ(std::get<std::uint64_t>(*outer.value), 1u);
  const sim::StatementView& helper = view->statements[7];
  EXPECT_EQ(helper.statement->question->questionId, kHelper0);
  ASSERT_TRUE(helper.value.has_value());
  EXPECT_EQ(std::get<std::uint64_t>(*helper.value), 1u);
}

TEST_F(FormViewTest, FormInsideFormSetLevelConditionIsHiddenWhenItHolds) {
  FakeDriver& driver = AddDriver(ConditionFormSet());
  Bytes setup(16, 0);
  driver.varStores["Setup"] = setup;
  sim::BrowserSession& session = OpenFirst();

  auto before = session.ViewForm(0, 2);
  ASSERT_TRUE(before.ok()) << before.error().message;
  EXPECT_EQ(before->visibility, Visibility::Shown);
  EXPECT_EQ(before->statements.at(0).visibility, Visibility::Shown);

  // The value that the condition tests changes in the copy (as a driver's
  // browser-data write would change it): the form and its statements hide.
  ASSERT_EQ(Store(u"OFFSET=0000&WIDTH=0001&VALUE=05", &kVarGuid, u"Setup"), EFI_SUCCESS) << browser->LastError();
  auto after = session.ViewForm(0, 2);
  ASSERT_TRUE(after.ok()) << after.error().message;
  EXPECT_EQ(after->visibility, Visibility::Suppressed);
  EXPECT_EQ(after->statements.at(0).visibility, Visibility::Suppressed);
}

TEST_F(FormViewTest, UnknownFormAndQuestionAreNamed) {
  FakeDriver& driver = AddDriver(ConditionFormSet());
  driver.varStores["Setup"] = Bytes(16, 0);
  sim::BrowserSession& session = OpenFirst();

  auto form = session.ViewForm(0, 0x77);
  ASSERT_FALSE(form.ok());
  EXPECT_NE(form.error().message.find("0x0077"), std::string::npos) << form.error().message;
  auto question = session.VisibilityOf(0, 0x99);
  ASSERT_FALSE(question.ok());
  EXPECT_NE(question.error().message.find("0x0099"), std::string::npos) << question.error().message;
  auto formSet = session.ViewForm(3, 1);
  ASSERT_FALSE(formSet.ok());
  EXPECT_NE(formSet.error().message.find("no form set 3"), std::string::npos) << formSet.error().message;
}

}  // namespace
}  // namespace browser_test
