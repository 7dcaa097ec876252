// Every varstore of every form set, through the simulated form browser and
// the routing service into the driver and back: the browser loads each
// copy with exactly the stored bytes, the test changes bytes in every copy
// (through a shown question where one binds the byte, otherwise through
// BrowserCallback as a driver does), every changed copy is stored whole
// through the routing service's RouteConfig (the browser's own save sends
// only what questions bind; the form-set tests cover that), and each
// variable then holds what its store rule says.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "EndToEndSupport.h"
#include "core/ServiceContext.h"
#include "core/SetupVariables.h"
#include "ifr/Model.h"
#include "sim/Siblings.h"
#include "sim/Text.h"

namespace e2e {
namespace {

using Layer = ConfigTrafficSpy::Layer;
using Kind = ConfigTrafficSpy::Kind;

struct FormSetCase {
  const char* name;
  std::size_t row;
  std::size_t varStores;  // VARSTORE opcodes of the form set
};
void PrintTo(const FormSetCase& c, std::ostream* os) { *os << c.name; }

// The byte offsets the test changes: the first, middle and last byte; for a
// factory text the low bytes of its first and last characters, so that the
// record stays one text.
std::set<std::size_t> OffsetsToChange(const VarStoreEntry& entry) {
  if (entry.rule == StoreRule::FactoryHandler) {
    const std::size_t length = InitialFactoryText(entry.name16).size();
    return {0, 2 * (length - 1)};
  }
  return {0, entry.size / 2u, entry.size - 1u};
}

// A new value for the byte that differs from the old one and stays a
// printable character for a text.
std::uint8_t NewByte(const VarStoreEntry& entry, std::size_t offset, std::uint8_t old) {
  if (entry.rule == StoreRule::FactoryHandler) return old == 'Z' ? 'Y' : 'Z';
  const auto value = static_cast<std::uint8_t>(old ^ (0x5A + offset));
  return value == old ? static_cast<std::uint8_t>(old + 1) : value;
}

bool IsChangeable(const ifr::Statement& s) {
  return s.kind == ifr::StatementKind::OneOf || s.kind == ifr::StatementKind::Numeric ||
         s.kind == ifr::StatementKind::Checkbox;
}

// A valid value of the question other than its current one, if it has one.
std::optional<std::uint64_t> OtherValue(const ifr::Statement& s, std::uint64_t current) {
  switch (s.kind) {
    case ifr::StatementKind::Checkbox:
      return current != 0 ? 0 : 1;
    case ifr::StatementKind::OneOf:
      for (const auto& option : s.options)
        if (!option.ignored && option.value != current) return option.value;
      return std::nullopt;
    case ifr::StatementKind::Numeric:
      if (current != s.minimum) return s.minimum;
      if (s.maximum != s.minimum) return s.maximum;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

class AllVarStores : public EndToEnd, public ::testing::WithParamInterface<FormSetCase> {
 protected:
  // Changes the byte at `offset` through a question that binds it, is shown
  // and has no callback; writes what the question stores into *expected.
  // False when no such question binds the byte.
  bool ChangeThroughQuestion(sim::BrowserSession& session, const VarStoreEntry& entry, std::size_t offset,
                             Bytes* expected, std::set<std::size_t>* covered) {
    const ifr::FormSet& formSet = session.FormSet(0);
    std::optional<std::uint16_t> varStoreId;
    for (const auto& store : formSet.varStores)
      if (store.name == entry.name && sim::SameGuid(store.guid.ToEfi(), entry.guid)) varStoreId = store.varStoreId;
    if (!varStoreId) return false;
    for (const ifr::Form& form : formSet.forms) {
      for (const ifr::Statement& s : form.statements) {
        if (!s.question || !IsChangeable(s) || s.question->varStoreId != *varStoreId) continue;
        const std::size_t at = s.question->varOffset;
        if (offset < at || offset >= at + s.width) continue;
        if ((s.question->flags & EFI_IFR_FLAG_CALLBACK) != 0) continue;
        auto visibility = session.VisibilityOf(0, s.question->questionId);
        if (!visibility.ok() || *visibility != sim::Visibility::Shown) continue;
        auto current = session.Value(0, s.question->questionId);
        if (!current.ok() || !std::holds_alternative<std::uint64_t>(*current)) continue;
        const auto value = OtherValue(s, std::get<std::uint64_t>(*current));
        if (!value) continue;
        EXPECT_EQ(session.Change(0, s.question->questionId, *value), EFI_SUCCESS)
            << entry.Label() << ": question " << s.question->questionId << ": " << session.LastError();
        for (std::size_t i = 0; i < s.width; ++i) {
          (*expected)[at + i] = static_cast<std::uint8_t>(*value >> (8 * i));
          covered->insert(at + i);
        }
        return true;
      }
    }
    return false;
  }
};

TEST_P(AllVarStores, LoadChangeSubmitAndReadBack) {
  const FormSetCase& c = GetParam();
  const Catalogue& catalogue = Catalogue::Get();
  ASSERT_EQ(catalogue.DeclaredInRow(c.row), c.varStores) << "VARSTORE opcodes of " << c.name;
  const std::vector<const VarStoreEntry*> entries = catalogue.OfRow(c.row);
  ASSERT_EQ(entries.size(), c.varStores) << "each varstore is declared once per form set";

  StartDriver();
  std::map<std::pair<std::string, std::u16string>, sim::Variable> before;
  for (const sim::Variable& v : machine().Variables().All()) before[{sim::FormatGuid(v.guid), v.name}] = v;
  auto initial = [&](const VarStoreEntry& e) -> const sim::Variable* {
    auto it = before.find({sim::FormatGuid(e.guid), e.name16});
    return it == before.end() ? nullptr : &it->second;
  };

  ConfigTrafficSpy spy(platform);
  sim::BrowserSession& session = Open({c.row});
  ASSERT_EQ(session.FormSetCount(), 1u);
  EXPECT_EQ(session.Copies().size(), entries.size());

  // --- Loaded through the routing service's ExtractConfig, exactly as stored.
  for (const VarStoreEntry* entry : entries) {
    SCOPED_TRACE(entry->Label());
    const sim::Variable* stored = initial(*entry);
    ASSERT_NE(stored, nullptr) << "the machine has no variable for the varstore";
    ASSERT_EQ(stored->data.size(), entry->size);
    EXPECT_EQ(stored->attributes,
              entry->rule == StoreRule::Status || entry->name == "KxCpuFlags" ? kVolatile : kNonVolatile);
    const sim::VarStoreCopy* copy = session.FindCopy(entry->guid, entry->name);
    ASSERT_NE(copy, nullptr) << "the session has no copy";
    EXPECT_FALSE(copy->loadFailed) << copy->loadError;
    EXPECT_EQ(copy->bytes, stored->data) << "the copy differs from the stored bytes";

    const auto routed = spy.Of(Layer::Routing, Kind::Extract, entry->guid, entry->name16);
    const auto served = spy.Of(Layer::Driver, Kind::Extract, entry->guid, entry->name16);
    ASSERT_EQ(routed.size(), 1u) << "loads through the routing service";
    ASSERT_EQ(served.size(), 1u) << "loads that reached the driver";
    EXPECT_EQ(routed[0].status, EFI_SUCCESS);
    EXPECT_EQ(served[0].status, EFI_SUCCESS);
    EXPECT_EQ(served[0].row, c.row) << "the request came in on the form set's own instance";
    EXPECT_EQ(served[0].results, routed[0].results) << "the routing service answers with the driver's results";
  }
  if (entries.empty()) {
    EXPECT_TRUE(spy.Calls().empty()) << "a form set without varstores loads nothing";
  }

  // --- Every copy changed.
  std::map<const VarStoreEntry*, Bytes> expectedCopy;
  std::map<const VarStoreEntry*, std::set<std::size_t>> changedAt;
  for (const VarStoreEntry* entry : entries) {
    SCOPED_TRACE(entry->Label());
    const sim::VarStoreCopy* copy = session.FindCopy(entry->guid, entry->name);
    ASSERT_NE(copy, nullptr);
    Bytes expected = copy->bytes;
    std::set<std::size_t> covered;
    std::map<std::size_t, std::uint8_t> direct;
    for (std::size_t offset : OffsetsToChange(*entry)) {
      if (covered.count(offset) != 0) continue;
      if (ChangeThroughQuestion(session, *entry, offset, &expected, &covered)) continue;
      expected[offset] = NewByte(*entry, offset, expected[offset]);
      direct[offset] = expected[offset];
      covered.insert(offset);
    }
    if (!direct.empty()) {
      EXPECT_EQ(StoreIntoCopy(entry->guid, entry->name16, direct), EFI_SUCCESS) << browser().LastError();
    }
    EXPECT_EQ(copy->bytes, expected) << "the copy after the changes";
    EXPECT_TRUE(copy->Changed());
    for (std::size_t i = 0; i < expected.size(); ++i)
      if (expected[i] != initial(*entry)->data[i]) changedAt[entry].insert(i);
    EXPECT_FALSE(changedAt[entry].empty());
    expectedCopy[entry] = std::move(expected);
  }

  // --- Stored: one RouteConfig per copy, through the routing service.
  spy.Clear();
  machine().Variables().ClearWrites();
  siblings().mm->ClearMessages();
  const sim::SubmitReport report = RouteChangedCopiesWhole();
  EXPECT_TRUE(report.ok()) << browser().LastError();
  EXPECT_EQ(report.varStores.size(), entries.size());
  for (const sim::VarStoreSubmit& sent : report.varStores) {
    EXPECT_EQ(sent.status, EFI_SUCCESS) << sent.name << ": " << sent.error;
  }

  std::set<std::pair<std::string, std::u16string>> touched;
  for (const VarStoreEntry* entry : entries) {
    SCOPED_TRACE(entry->Label());
    touched.insert({sim::FormatGuid(entry->guid), entry->name16});
    const sim::Variable* old = initial(*entry);
    const auto now = Variable(*entry);
    ASSERT_TRUE(now.has_value()) << "the variable is gone";
    EXPECT_EQ(now->attributes, old->attributes) << "attributes changed";
    ASSERT_EQ(now->data.size(), old->data.size());

    const auto routed = spy.Of(Layer::Routing, Kind::Route, entry->guid, entry->name16);
    const auto served = spy.Of(Layer::Driver, Kind::Route, entry->guid, entry->name16);
    ASSERT_EQ(routed.size(), 1u) << "stores through the routing service";
    ASSERT_EQ(served.size(), 1u) << "stores that reached the driver";
    EXPECT_EQ(served[0].row, c.row);
    EXPECT_EQ(served[0].status, EFI_SUCCESS);

    std::size_t writes = 0;
    for (const sim::VariableWrite& w : machine().Variables().Writes())
      if (w.name == entry->name16 && sim::SameGuid(w.guid, entry->guid)) ++writes;

    Bytes expected;
    switch (entry->rule) {
      case StoreRule::Setting:
      case StoreRule::Status:
        expected = expectedCopy[entry];
        EXPECT_EQ(writes, 1u) << "one SetVariable";
        break;
      case StoreRule::AcceptedDropped:
        expected = old->data;
        EXPECT_EQ(writes, 0u) << "accepted without a write";
        break;
      case StoreRule::FactoryHandler: {
        expected = FactoryRecordOf(expectedCopy[entry]);
        EXPECT_EQ(writes, 1u) << "the handler's store";
        const UINT8 operation = entry->name16 == u"FactoryConfig" ? 1 : 2;
        std::size_t messages = 0;
        for (const sim::MmMessage& m : siblings().mm->Messages()) {
          if (!sim::SameGuid(m.headerGuid, sim::kFactoryDataMessageGuid) || m.payloadIn.empty() ||
              m.payloadIn[0] != operation)
            continue;
          ++messages;
          ASSERT_TRUE(m.text.has_value()) << "the message carries the text";
          const Bytes& merged = expectedCopy[entry];
          std::u16string text;
          for (std::size_t i = 0; i + 1 < merged.size(); i += 2) {
            const char16_t unit = static_cast<char16_t>(merged[i] | (merged[i + 1] << 8));
            if (unit == 0) break;
            text.push_back(unit);
          }
          EXPECT_EQ(*m.text, text);
        }
        EXPECT_EQ(messages, 1u) << "factory-data messages with operation " << int{operation};
        break;
      }
    }
    EXPECT_EQ(now->data, expected) << "the stored bytes";
    // Byte by byte: what changed is exactly what the rule stores.
    for (std::size_t i = 0; i < now->data.size(); ++i) {
      const bool mustChange = entry->rule != StoreRule::AcceptedDropped && changedAt[entry].count(i) != 0;
      if (mustChange) {
        EXPECT_NE(now->data[i], old->data[i]) << "byte " << i << " was changed in the copy";
      } else {
        EXPECT_EQ(now->data[i], old->data[i]) << "byte " << i << " was not changed in the copy";
      }
    }
  }

  // Nothing else was written, created or removed.
  for (const sim::Variable& v : machine().Variables().All()) {
    const auto key = std::make_pair(sim::FormatGuid(v.guid), v.name);
    auto it = before.find(key);
    if (it == before.end()) {
      ADD_FAILURE() << "created: " << sim::Utf8Of(v.name);
      continue;
    }
    if (touched.count(key) == 0) {
      EXPECT_EQ(v.data, it->second.data) << "changed: " << sim::Utf8Of(v.name);
      EXPECT_EQ(v.attributes, it->second.attributes) << "changed: " << sim::Utf8Of(v.name);
    }
  }
  EXPECT_EQ(machine().Variables().Count(), before.size()) << "a variable disappeared";
  EXPECT_TRUE(machine().Errors().Empty()) << machine().Errors().Entries().front();
}

INSTANTIATE_TEST_SUITE_P(FormSets, AllVarStores,
                         ::testing::Values(FormSetCase{"Main", kMainRow, 36}, FormSetCase{"Security", kSecurityRow, 27},
                                           FormSetCase{"Advanced", kAdvancedRow, 80},
                                           FormSetCase{"UefiDrivers", kUefiDriversRow, 0}),
                         [](const ::testing::TestParamInfo<FormSetCase>& info) {
                           return std::string(info.param.name);
                         });

// The machine the table runs on: every declared varstore has a variable of
// its size before the browser opens, and the status variables are the
// driver's own.
TEST_F(EndToEnd, EveryDeclaredVarStoreHasItsVariableWhenSetupOpens) {
  StartDriver();
  for (const VarStoreEntry& entry : Catalogue::Get().All()) {
    SCOPED_TRACE(entry.Label());
    const auto variable = Variable(entry);
    ASSERT_TRUE(variable.has_value());
    EXPECT_EQ(variable->data.size(), entry.size);
  }
  const auto pwDisplay = machine().Variables().Find(u"PwDisplay", SetupVariableGuid);
  ASSERT_TRUE(pwDisplay.has_value());
  EXPECT_EQ(pwDisplay->data, (Bytes{0, 0})) << "another driver's value is replaced at the start";
  EXPECT_EQ(pwDisplay->attributes, kVolatile);
}

}  // namespace
}  // namespace e2e
