// The variables of the power and platform forms as the Advanced package
// declares and binds them and as the shared layout definitions describe
// them: each varstore's size, exactly the bytes the variable tables leave
// uncovered stay unbound by every question of the form set (hidden helpers
// included), and the layout's fields are exactly what the questions bind.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "AdvancedPackage.h"
#include "PartTwoVariables.h"
#include "forms/SetupLayouts.h"
#include "ifr/Model.h"
#include "ifr/Text.h"

namespace advanced {
namespace {

TEST(PartTwoVariables, DeclaredWithTheirSizesAndBoundExceptTheUncoveredBytes) {
  const ifr::FormSet& fs = FormSet();
  std::map<std::uint16_t, std::set<std::size_t>> bound;  // by varstore id
  for (const ifr::Form& form : fs.forms)
    for (const ifr::Statement& s : form.statements)
      if (s.question && s.question->varOffset != 0xFFFF)
        for (std::size_t i = 0; i < s.width; ++i) bound[s.question->varStoreId].insert(s.question->varOffset + i);

  for (const PartTwoVariable& v : kPartTwoVariables) {
    SCOPED_TRACE(v.name);
    const ifr::VarStore* store = nullptr;
    for (const ifr::VarStore& candidate : fs.varStores)
      if (candidate.name == v.name) store = &candidate;
    ASSERT_NE(store, nullptr) << "not declared";
    EXPECT_EQ(store->size, v.size);
    const std::set<std::size_t>& b = bound[store->varStoreId];
    for (std::size_t i = 0; i < v.size; ++i) {
      EXPECT_NE(b.count(i) != 0, v.notCovered.count(i) != 0)
          << "byte " << i << (b.count(i) ? " is bound but not covered by the table" : " is covered but unbound");
    }
    EXPECT_TRUE(b.empty() || *b.rbegin() < v.size) << "a question binds beyond the variable";
  }
}

const SetupLayout::VariableEntry* FindLayout(const char* name) {
  for (const SetupLayout::VariableEntry& v : SetupLayout::Variables)
    if (std::strcmp(v.AsciiName, name) == 0) return &v;
  return nullptr;
}

// Every layout names the variable's varstore, namespace and size, and its
// fields are exactly the (offset, width) pairs the questions bind: none
// left over, none missing, the uncovered bytes outside every field.
TEST(PartTwoVariables, LayoutFieldsAreWhatTheQuestionsBind) {
  const ifr::FormSet& fs = FormSet();
  for (const PartTwoVariable& v : kPartTwoVariables) {
    SCOPED_TRACE(v.name);
    const SetupLayout::VariableEntry* layout = FindLayout(v.name);
    ASSERT_NE(layout, nullptr) << "no layout";
    EXPECT_EQ(layout->Size, v.size);
    EXPECT_EQ(
        std::memcmp(&layout->VendorGuid, &SetupLayout::KxModernStandbyConfigurations::VendorGuid, sizeof(EFI_GUID)), 0)
        << "Setup namespace";
    const ifr::VarStore* store = nullptr;
    for (const ifr::VarStore& candidate : fs.varStores)
      if (candidate.name == v.name) store = &candidate;
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(layout->VarStoreId, store->varStoreId);
    EXPECT_EQ(store->guid, ifr::Guid::From(layout->VendorGuid));

    std::set<std::pair<unsigned, unsigned>> fields, bindings;
    std::set<std::size_t> inFields;
    for (UINT32 i = 0; i < layout->FieldCount; ++i) {
      const SetupLayout::Field f = layout->Fields[i].Where;
      fields.insert({f.Offset, f.Width});
      for (unsigned b = f.Offset; b < f.Offset + f.Width; ++b) inFields.insert(b);
    }
    for (const ifr::Form& form : fs.forms)
      for (const ifr::Statement& s : form.statements)
        if (s.question && s.question->varStoreId == store->varStoreId && s.question->varOffset != 0xFFFF)
          bindings.insert({s.question->varOffset, s.width});
    EXPECT_EQ(fields, bindings) << "fields (offset, width) against the questions' storage";
    for (std::size_t b = 0; b < v.size; ++b)
      EXPECT_NE(inFields.count(b) != 0, v.notCovered.count(b) != 0) << "byte " << b;
  }
}

// Fields the tables give by name, spot-checked: the wide chipset fields,
// the ends of the root-port arrays and the split coefficient pairs.
TEST(PartTwoVariables, ChipsetFieldsWhereTheTablesPutThem) {
  namespace C = SetupLayout::ChipsetAdvancedSetupoptions;
  const std::pair<SetupLayout::Field, SetupLayout::Field> cases[] = {
      {C::DynamicVideoMemorySize, {3, 4}}, {C::GttStolenMemorySize, {7, 2}}, {C::MmioSize, {9, 2}},
      {C::MmioSizeDecrease, {11, 2}},      {C::PrmrrSize, {26, 4}},          {C::PackageCStateLimit, {30, 1}},
      {C::RootPort0Enable, {31, 1}},       {C::RootPort23Enable, {54, 1}},   {C::RootPort0GenSpeed, {127, 1}},
      {C::RootPort23GenSpeed, {150, 1}},   {C::PchDmiLinkAspm, {151, 1}},    {C::SwEqCoeff0Cm, {152, 2}},
      {C::SwEqCoeff4Cm, {160, 2}},         {C::SwEqCoeff0Cp, {162, 2}},      {C::SwEqCoeff4Cp, {170, 2}},
  };
  for (const auto& [field, expected] : cases) {
    EXPECT_EQ(field.Offset, expected.Offset);
    EXPECT_EQ(field.Width, expected.Width) << "at " << expected.Offset;
  }
  EXPECT_EQ(C::Size, 172u);
  EXPECT_EQ(C::VarStoreId, 0x8063);
}

}  // namespace
}  // namespace advanced
