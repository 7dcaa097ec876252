// The variables of the power and platform forms as the Advanced package
// declares and binds them: each varstore's size, and exactly the bytes the
// variable tables leave uncovered stay unbound by every question of the
// form set (hidden helpers included).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "AdvancedPackage.h"
#include "PartTwoVariables.h"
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

}  // namespace
}  // namespace advanced
