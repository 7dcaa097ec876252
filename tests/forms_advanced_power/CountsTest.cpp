// The whole "Advanced" form set as the driver carries it: the counts its
// header promises (forms in package order, varstores, question opcodes,
// hidden helpers, defaults) and the block of hidden helper questions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "AdvancedPackage.h"
#include "forms/FormPackages.h"
#include "ifr/Model.h"
#include "ifr/Text.h"

namespace advanced {
namespace {

bool IsHelperBlock(const ifr::Condition& c) {
  return c.kind == ifr::ConditionKind::DisableIf && c.expression.nodes.size() == 1 &&
         c.expression.nodes[0].kind == ifr::ExprKind::True;
}

TEST(AdvancedFormSet, PassesTheReadersValidation) {
  EXPECT_EQ(ReadError(), "");
  ASSERT_EQ(Package().formSets.size(), 1u);
  EXPECT_TRUE(Package().skipped.empty());
  // The package length the source gives (the menu tables leave encoding
  // choices open, so it is reported rather than fixed).
  const std::uint32_t length = PackageArrayLength(AdvancedFormPackage) - 4;
  ::testing::Test::RecordProperty("AdvancedFormsPackageLength", ifr::Hex(length));
  std::printf("Advanced forms package: 0x%X bytes (array 0x%X)\n", length, length + 4);
}

TEST(AdvancedFormSet, SeventeenFormsInPackageOrder) {
  std::vector<std::uint16_t> order;
  for (const ifr::Form& f : FormSet().forms) order.push_back(f.formId);
  const std::vector<std::uint16_t> expected = {0x1,    0xD,    0xB,    0x2,    0x5,    0x6,    0x7,    0x8, 0x9,
                                               0x9005, 0x9001, 0x9004, 0x9006, 0x9007, 0x8801, 0x850D, 0xC};
  EXPECT_EQ(order, expected);
}

TEST(AdvancedFormSet, EightyVarStores) { EXPECT_EQ(FormSet().varStores.size(), 80u); }

TEST(AdvancedFormSet, FourHundredTwentyNineQuestionOpcodes) {
  EXPECT_EQ(FormSet().QuestionCount(), 429u);
  // Counted from the opcode stream too: every opcode with a question header.
  std::size_t questions = 0;
  for (const ifr::OpRecord& op : Package().ops) {
    switch (op.opcode) {
      case 0x0F:  // REF
      case 0x0C:  // ACTION
      case 0x05:  // ONE_OF
      case 0x06:  // CHECKBOX
      case 0x07:  // NUMERIC
      case 0x1A:  // DATE
      case 0x1B:  // TIME
        ++questions;
        break;
      default:
        break;
    }
  }
  EXPECT_EQ(questions, 429u);
}

TEST(AdvancedFormSet, DefaultsFourteenFlaggedOptionsThirteenDefaultOpcodesThirteenCheckedCheckboxes) {
  std::size_t flaggedOptions = 0, defaultOpcodes = 0, checked = 0, manufacturing = 0;
  for (const ifr::Form& form : FormSet().forms) {
    for (const ifr::Statement& s : form.statements) {
      for (const ifr::Option& o : s.options) {
        if (o.flags & 0x10) ++flaggedOptions;
        if (o.flags & 0x20) ++manufacturing;
      }
      for (const ifr::DefaultValue& d : s.defaults) {
        ++defaultOpcodes;
        if (d.defaultId != 0) ++manufacturing;
      }
      if (s.kind == ifr::StatementKind::Checkbox) {
        if (s.flags & 0x01) ++checked;
        if (s.flags & 0x02) ++manufacturing;
      }
    }
  }
  EXPECT_EQ(flaggedOptions, 14u);
  EXPECT_EQ(defaultOpcodes, 13u);
  EXPECT_EQ(checked, 13u);
  EXPECT_EQ(manufacturing, 0u) << "no manufacturing defaults";
}

// 97 hidden numerics 0x130-0x190 in ascending order, in one DISABLE_IF TRUE
// that is the last content of form 0xC, the form set's only TRUE.
TEST(AdvancedFormSet, NinetySevenHiddenHelpersCloseFormC) {
  const ifr::FormSet& fs = FormSet();
  std::size_t trueConditions = 0;
  for (const ifr::Condition& c : fs.conditions)
    for (const ifr::ExprNode& n : c.expression.nodes)
      if (n.kind == ifr::ExprKind::True) ++trueConditions;
  EXPECT_EQ(trueConditions, 1u) << "TRUE occurs once, as the helper block's condition";

  ASSERT_FALSE(fs.forms.empty());
  const ifr::Form& last = fs.forms.back();
  ASSERT_EQ(last.formId, 0xC);
  std::vector<const ifr::Statement*> helpers;
  std::vector<std::uint16_t> ids;
  for (const ifr::Form& form : fs.forms) {
    for (const ifr::Statement& s : form.statements) {
      const bool inBlock = std::any_of(s.conditions.begin(), s.conditions.end(),
                                       [&](std::size_t i) { return IsHelperBlock(fs.conditions[i]); });
      if (!inBlock) continue;
      EXPECT_EQ(&form, &last) << "helper outside form 0xC";
      helpers.push_back(&s);
      if (s.question) ids.push_back(s.question->questionId);
    }
  }
  ASSERT_EQ(helpers.size(), 97u);
  ASSERT_EQ(ids.size(), 97u);
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], 0x130 + i);
  // They are the last statements of the form, and nothing else is hidden
  // that way.
  ASSERT_GE(last.statements.size(), helpers.size());
  EXPECT_EQ(helpers.front(), &last.statements[last.statements.size() - helpers.size()]);
  for (const ifr::Statement* h : helpers) {
    SCOPED_TRACE(ifr::Hex(h->question->questionId));
    EXPECT_EQ(h->kind, ifr::StatementKind::Numeric);
    EXPECT_EQ(h->question->prompt, 0);
    EXPECT_EQ(h->question->help, 0);
    EXPECT_EQ(h->question->flags, 0);
    EXPECT_EQ(h->step, 0u);
    EXPECT_EQ(h->minimum, 0u);
    EXPECT_EQ(h->width, 1) << "every helper of this form set binds one byte";
    EXPECT_EQ(h->flags, 0x10);
    EXPECT_EQ(h->maximum, 255u);
    EXPECT_TRUE(h->defaults.empty());
    ASSERT_NE(fs.FindVarStore(h->question->varStoreId), nullptr);
  }
  // 0x166 binds the byte 0x131 binds (PlatformSupport byte 31).
  const ifr::Statement* a = fs.FindQuestion(0x131);
  const ifr::Statement* b = fs.FindQuestion(0x166);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->question->varStoreId, b->question->varStoreId);
  EXPECT_EQ(a->question->varOffset, b->question->varOffset);
  EXPECT_EQ(a->question->varOffset, 31);
}

}  // namespace
}  // namespace advanced
