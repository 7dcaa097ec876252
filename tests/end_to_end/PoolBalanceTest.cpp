// Pool balance of the driver on the standard platform: what the start
// keeps for the driver's life, what every configuration call leaves behind
// (nothing), and what happens when an allocation along a call fails (an
// error status and nothing lost, or success with the same result as
// without the failure; never a leak, a crash or a bad release).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>

#include "EndToEndSupport.h"
#include "config/ConfigAccess.h"
#include "core/ServiceContext.h"
#include "core/SetupVariables.h"
#include "forms/FormPackages.h"
#include "siblings/SiblingProtocols.h"
#include "sim/ConfigRouting.h"
#include "sim/ConfigString.h"
#include "sim/HiiDatabase.h"
#include "sim/Siblings.h"
#include "sim/Text.h"

namespace e2e {
namespace {

class PoolBalance : public EndToEnd {
 protected:
  sim::Pool& pool() { return machine().Memory(); }

  // The ConfigHdr of a varstore as the browser addresses it through the
  // form set of `row`.
  std::u16string Header(const VarStoreEntry& entry, std::size_t row) {
    const auto path = machine().DevicePathOf(gSetup.Instances[row].DriverHandle);
    EXPECT_TRUE(path.has_value());
    return sim::MakeConfigHdr(entry.guid, entry.name16, path.value_or(std::vector<std::uint8_t>{}));
  }
  std::u16string WholeRequest(const VarStoreEntry& entry, std::size_t row) {
    const sim::BlockRange whole{0, entry.size};
    return sim::MakeBlockRequest(Header(entry, row), std::span(&whole, 1));
  }
  // A response that sets byte `offset` to `value`.
  std::u16string Response(const VarStoreEntry& entry, std::size_t row, std::size_t offset, std::uint8_t value) {
    const std::uint8_t field[1] = {value};
    return Header(entry, row) + sim::MakeBlockResponseElement(offset, field);
  }

  void ExpectNothingLeftSince(std::uint64_t mark, const std::string& what) {
    const sim::LeakReport left = pool().LeaksSince(mark);
    EXPECT_EQ(left.count, 0u) << what << " left:\n" << left.Describe();
    EXPECT_TRUE(machine().Errors().Empty()) << what << ": " << machine().Errors().Entries().front();
  }
};

// The start, End-of-DXE, the system-information notification and a whole
// setup visit (all four form sets as tabs, one change per form set,
// submit, close) leave exactly the records the driver keeps for its life.
TEST_F(PoolBalance, AfterStartAndASetupVisitOnlyTheInstanceBlockAndTheFourDevicePathsRemain) {
  const std::uint64_t mark = pool().NextSerial();
  StartDriver();
  ASSERT_EQ(sim::InstallSystemInfoReady(machine()), EFI_SUCCESS);

  Open({kMainRow, kSecurityRow, kAdvancedRow, kUefiDriversRow});
  for (std::size_t row : {kMainRow, kSecurityRow, kAdvancedRow}) {
    const VarStoreEntry* entry = nullptr;
    for (const VarStoreEntry* e : Catalogue::Get().OfRow(row))
      if (e->rule == StoreRule::Setting && e->rows.size() == 1) entry = e;
    ASSERT_NE(entry, nullptr) << RowName(row);
    ASSERT_EQ(StoreIntoCopy(entry->guid, entry->name16, {{0, 0x3C}}), EFI_SUCCESS) << browser().LastError();
  }
  const sim::SubmitReport report = RouteChangedCopiesWhole();
  EXPECT_TRUE(report.ok()) << browser().LastError();
  EXPECT_EQ(report.varStores.size(), 3u);
  browser().Close();

  ASSERT_NE(gSetup.Instances, nullptr);
  std::set<const void*> expected = {gSetup.Instances};
  for (std::size_t row = 0; row < FORM_SET_COUNT; ++row) {
    expected.insert(machine().FindProtocol(gSetup.Instances[row].DriverHandle, gEfiDevicePathProtocolGuid));
  }
  const sim::LeakReport left = pool().LeaksSince(mark);
  ASSERT_EQ(left.count, 5u) << left.Describe();
  for (const sim::PoolBlock& block : left.blocks) {
    EXPECT_EQ(expected.count(block.address), 1u) << "a block the driver does not keep: " << block.size << " bytes";
    EXPECT_EQ(block.type, EfiBootServicesData);
    EXPECT_EQ(block.size, block.address == gSetup.Instances ? FORM_SET_COUNT * sizeof(FormSetInstance) : 24u);
  }
  EXPECT_TRUE(machine().Errors().Empty()) << machine().Errors().Entries().front();
}

// Every varstore, through every form set that declares it: ExtractConfig
// and RouteConfig, directly on the instance and through the routing
// service, leave no block once the caller released what it received.
TEST_F(PoolBalance, EveryConfigurationCallOfEveryVarStoreLeavesNoBlock) {
  StartDriver();
  EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = platform.Routing()->Protocol();
  for (const VarStoreEntry& entry : Catalogue::Get().All()) {
    for (std::size_t row : entry.rows) {
      SCOPED_TRACE(entry.Label() + " through " + RowName(row));
      const EFI_HII_CONFIG_ACCESS_PROTOCOL* access = &gSetup.Instances[row].ConfigAccess;
      const std::uint64_t mark = pool().NextSerial();

      for (const std::u16string& request : {WholeRequest(entry, row), Header(entry, row)}) {
        std::u16string direct = request;  // the driver may write into a string handed to it
        CHAR16* progress = nullptr;
        CHAR16* results = nullptr;
        EXPECT_EQ(access->ExtractConfig(access, reinterpret_cast<CHAR16*>(direct.data()), &progress, &results),
                  EFI_SUCCESS);
        ASSERT_NE(results, nullptr);
        EXPECT_EQ(pool().FreePool(results), EFI_SUCCESS);
        ExpectNothingLeftSince(mark, "direct ExtractConfig");

        results = nullptr;
        EXPECT_EQ(
            routing->ExtractConfig(routing, reinterpret_cast<const CHAR16*>(request.c_str()), &progress, &results),
            EFI_SUCCESS)
            << platform.Routing()->LastError();
        ASSERT_NE(results, nullptr);
        EXPECT_EQ(pool().FreePool(results), EFI_SUCCESS);
        ExpectNothingLeftSince(mark, "ExtractConfig through the routing service");
      }

      const auto old = Variable(entry);
      ASSERT_TRUE(old.has_value());
      std::u16string response = Response(entry, row, 0, static_cast<std::uint8_t>(old->data[0] ^ 0x11));
      CHAR16* progress = nullptr;
      EXPECT_EQ(access->RouteConfig(access, reinterpret_cast<CHAR16*>(response.data()), &progress), EFI_SUCCESS);
      ExpectNothingLeftSince(mark, "direct RouteConfig");
      response = Response(entry, row, entry.size - 1u, static_cast<std::uint8_t>(old->data[entry.size - 1u] ^ 0x22));
      EXPECT_EQ(routing->RouteConfig(routing, reinterpret_cast<const CHAR16*>(response.c_str()), &progress),
                EFI_SUCCESS)
          << platform.Routing()->LastError();
      ExpectNothingLeftSince(mark, "RouteConfig through the routing service");
      // Back to the stored record for the next form set's turn.
      ASSERT_EQ(machine().Variables().Put(entry.name16, entry.guid, old->attributes, old->data), EFI_SUCCESS);
    }
  }
}

// --- Failing allocations along the start ------------------------------------------

// The start with each of its allocations failing in turn (HddOptions says
// RAID, so that a lost read of it shows). A start that fails returns an
// error and leaves nothing of the driver but the strings-only list and the
// status variables; a start that succeeds is the normal start, except for
// what the driver does not examine: the strings-only list may be missing,
// and SetupMemFlags byte 3 reads 0 when HddOptions could not be read.
TEST_F(PoolBalance, EveryFailingAllocationOfTheStartFailsCleanlyOrOnlyLosesWhatIsNotExamined) {
  ASSERT_EQ(machine().Variables().Put(u"HddOptions", SetupVariableGuid, kNonVolatile, Bytes{2, 0}), EFI_SUCCESS);
  auto boot = [&] {
    platform.Boot();
    for (const sim::Variable& v : InitialVolatileVariables())
      ASSERT_EQ(machine().Variables().Put(v.name, v.guid, v.attributes, v.data), EFI_SUCCESS);
  };
  auto statusVariables = [&] {
    std::map<std::u16string, Bytes> out;
    for (const VarStoreEntry& e : Catalogue::Get().All()) {
      if (e.rule != StoreRule::Status) continue;
      const auto v = Variable(e);
      if (v && v->attributes == kVolatile) out[e.name16] = v->data;
    }
    return out;
  };

  boot();
  const std::uint64_t attemptsBefore = pool().AttemptCount();
  ASSERT_EQ(machine().StartImage(SetupDriverEntryPoint), EFI_SUCCESS);
  const std::uint64_t attempts = pool().AttemptCount() - attemptsBefore;
  const auto referenceStatus = statusVariables();
  ASSERT_EQ(referenceStatus.size(), 7u);
  ASSERT_EQ(referenceStatus.at(u"SetupMemFlags"), (Bytes{0, 0, 0, 1}));
  ASSERT_GT(attempts, 0u);

  std::size_t failedStarts = 0;
  for (std::uint64_t nth = 1; nth <= attempts; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth) + " of " + std::to_string(attempts) + " fails");
    boot();
    const std::uint64_t mark = pool().NextSerial();
    pool().FailAllocation(nth);
    const EFI_STATUS status = machine().StartImage(SetupDriverEntryPoint);
    pool().ClearFaults();
    EXPECT_TRUE(machine().Errors().Empty()) << machine().Errors().Entries().front();

    const auto lists = platform.Hii()->PackageLists();
    std::size_t stringsOnly = 0;
    for (const auto& list : lists)
      if (sim::SameGuid(list.Guid, SetupStringsPackageListGuid)) ++stringsOnly;
    EXPECT_LE(stringsOnly, 1u);
    auto status7 = statusVariables();

    if (EFI_ERROR(status)) {
      ++failedStarts;
      EXPECT_EQ(lists.size(), stringsOnly) << "a failed start leaves no form set registered";
      EXPECT_TRUE(machine().HandlesWith(gEfiHiiConfigAccessProtocolGuid).empty());
      EXPECT_TRUE(machine().HandlesWith(SetupFormSetHandleProtocolGuid).empty());
      EXPECT_TRUE(machine().HandlesWith(SetupStringDirectoryProtocolGuid).empty());
      EXPECT_EQ(gSetup.Instances, nullptr);
      const sim::LeakReport left = pool().LeaksSince(mark);
      EXPECT_EQ(left.count, 0u) << left.Describe();
      continue;
    }
    // Started: the four form sets, the published protocols, the records
    // the driver keeps, the status variables.
    EXPECT_EQ(lists.size(), 4u + stringsOnly);
    EXPECT_EQ(machine().HandlesWith(gEfiHiiConfigAccessProtocolGuid).size(), 4u);
    EXPECT_EQ(machine().HandlesWith(SetupFormSetHandleProtocolGuid).size(), 1u);
    ASSERT_NE(gSetup.Instances, nullptr);
    for (std::size_t row = 0; row < FORM_SET_COUNT; ++row) EXPECT_NE(gSetup.Instances[row].HiiHandle, nullptr);
    EXPECT_EQ(gSetup.SetupStringsHiiHandle == nullptr, stringsOnly == 0);
    EXPECT_EQ(pool().LeaksSince(mark).count, 5u) << pool().LeaksSince(mark).Describe();
    if (status7.count(u"SetupMemFlags") != 0 && status7[u"SetupMemFlags"] == Bytes{0, 0, 0, 0}) {
      status7[u"SetupMemFlags"] = referenceStatus.at(u"SetupMemFlags");  // HddOptions not read: allowed
    }
    EXPECT_EQ(status7, referenceStatus);
  }
  EXPECT_GT(failedStarts, 0u);
}

// --- Failing allocations along a whole submit -------------------------------------

// The browser submits every varstore of Main, each with one byte changed,
// while one allocation of the whole submit fails: the varstore whose store
// hit the failure reports an error and keeps its stored bytes, every other
// varstore is stored by its rule as without the failure.
TEST_F(PoolBalance, EveryFailingAllocationOfASubmitFailsOnlyTheVarStoreItHits) {
  StartDriver();
  const std::vector<const VarStoreEntry*> entries = Catalogue::Get().OfRow(kMainRow);
  ASSERT_FALSE(entries.empty());
  std::map<const VarStoreEntry*, sim::Variable> initial;
  for (const VarStoreEntry* e : entries) initial[e] = *Variable(*e);

  // What each variable holds after a submit that had all its memory.
  auto stored = [&](const VarStoreEntry& e, const Bytes& sent) {
    switch (e.rule) {
      case StoreRule::AcceptedDropped:
        return initial[&e].data;
      case StoreRule::FactoryHandler:
        return FactoryRecordOf(sent);
      default:
        return sent;
    }
  };
  // Puts the variables back, opens Main and changes byte 0 of every copy.
  auto prepare = [&](std::map<const VarStoreEntry*, Bytes>* sent) {
    if (browser().Session() != nullptr) browser().Close();
    for (const auto& [e, v] : initial)
      ASSERT_EQ(machine().Variables().Put(v.name, v.guid, v.attributes, v.data), EFI_SUCCESS);
    sim::BrowserSession& session = Open({kMainRow});
    for (const VarStoreEntry* e : entries) {
      const std::uint8_t value = e->rule == StoreRule::FactoryHandler ? 'Q' : initial[e].data[0] ^ 0x81;
      ASSERT_EQ(StoreIntoCopy(e->guid, e->name16, {{0, value}}), EFI_SUCCESS) << e->Label();
      (*sent)[e] = session.FindCopy(e->guid, e->name)->bytes;
    }
  };

  std::map<const VarStoreEntry*, Bytes> sent;
  prepare(&sent);
  const std::uint64_t attemptsBefore = pool().AttemptCount();
  const sim::SubmitReport reference = RouteChangedCopiesWhole();
  const std::uint64_t attempts = pool().AttemptCount() - attemptsBefore;
  ASSERT_TRUE(reference.ok()) << browser().LastError();
  ASSERT_EQ(reference.varStores.size(), entries.size());
  for (const VarStoreEntry* e : entries) ASSERT_EQ(Variable(*e)->data, stored(*e, sent[e])) << e->Label();

  for (std::uint64_t nth = 1; nth <= attempts; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth) + " of " + std::to_string(attempts) + " fails");
    prepare(&sent);
    const std::uint64_t mark = pool().NextSerial();
    pool().FailAllocation(nth);
    const sim::SubmitReport report = RouteChangedCopiesWhole();
    pool().ClearFaults();

    ASSERT_EQ(report.varStores.size(), entries.size());
    std::size_t failed = 0;
    for (const sim::VarStoreSubmit& result : report.varStores) {
      const VarStoreEntry* e = Catalogue::Get().Find(result.guid, result.name);
      ASSERT_NE(e, nullptr) << result.name;
      SCOPED_TRACE(e->Label());
      if (result.status == EFI_SUCCESS) {
        EXPECT_EQ(Variable(*e)->data, stored(*e, sent[e])) << "stored by its rule";
      } else {
        ++failed;
        EXPECT_EQ(Variable(*e)->data, initial[e].data) << "a failed store changed the variable";
      }
      EXPECT_EQ(Variable(*e)->attributes, initial[e].attributes);
    }
    EXPECT_LE(failed, 1u) << "one failing allocation fails at most one varstore";
    EXPECT_EQ(report.ok(), failed == 0);
    browser().Close();
    ExpectNothingLeftSince(mark, "the submit");
  }
}

// --- Failing allocations along one call -----------------------------------------

enum class Call { Extract, Route };
enum class Via { Direct, Routing };

struct FaultCase {
  const char* label;
  const char* varStore;
  std::size_t row;  // the form set whose instance (or device path) is used
  Call call;
  Via via;
  std::vector<std::size_t> session;  // form sets open in the browser during the call
  bool passwordChanged = false;      // PasswordChangedFlag set, security state 1 -> 0 in the sync
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.label; }

class FailingAllocation : public PoolBalance, public ::testing::WithParamInterface<FaultCase> {
 protected:
  struct Outcome {
    EFI_STATUS status = EFI_SUCCESS;
    std::u16string results;  // Extract
    bool resultsNull = true;
    Bytes stored;  // the variable after the call
    UINT8 flagAfter = 0;
  };

  void SetUp() override {
    PoolBalance::SetUp();
    StartDriver();
    const FaultCase& c = GetParam();
    entry_ = nullptr;
    for (const VarStoreEntry& e : Catalogue::Get().All())
      if (e.name == c.varStore) entry_ = &e;
    ASSERT_NE(entry_, nullptr) << c.varStore;
    const auto variable = Variable(*entry_);
    ASSERT_TRUE(variable.has_value());
    initial_ = *variable;
    if (!c.session.empty()) Open(c.session);
    if (c.passwordChanged) {
      siblings().passwords->securityByteAfterSync = {{1, 0}};
    }
  }

  // Puts the machine back where the call starts from.
  void Reset() {
    const FaultCase& c = GetParam();
    ASSERT_EQ(machine().Variables().Put(initial_.name, initial_.guid, initial_.attributes, initial_.data), EFI_SUCCESS);
    if (c.passwordChanged) {
      PasswordChangedFlag = 1;
      siblings().securityState->stateByte = 1;
    }
  }

  Outcome Run() {
    const FaultCase& c = GetParam();
    Outcome out;
    const EFI_HII_CONFIG_ACCESS_PROTOCOL* access = &gSetup.Instances[c.row].ConfigAccess;
    EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = platform.Routing()->Protocol();
    std::u16string input = c.call == Call::Extract
                               ? WholeRequest(*entry_, c.row)
                               : Response(*entry_, c.row, 0, static_cast<std::uint8_t>(initial_.data[0] ^ 0x41));
    CHAR16* text = reinterpret_cast<CHAR16*>(input.data());
    CHAR16* progress = nullptr;
    CHAR16* results = nullptr;
    if (c.call == Call::Extract) {
      out.status = c.via == Via::Direct ? access->ExtractConfig(access, text, &progress, &results)
                                        : routing->ExtractConfig(routing, text, &progress, &results);
    } else {
      out.status = c.via == Via::Direct ? access->RouteConfig(access, text, &progress)
                                        : routing->RouteConfig(routing, text, &progress);
    }
    out.resultsNull = results == nullptr;
    if (results != nullptr) {
      out.results = std::u16string(sim::ViewOf(results));
      EXPECT_EQ(pool().FreePool(results), EFI_SUCCESS);
    }
    const auto stored = Variable(*entry_);
    if (stored) out.stored = stored->data;
    out.flagAfter = PasswordChangedFlag;
    return out;
  }

  const VarStoreEntry* entry_ = nullptr;
  sim::Variable initial_;
};

TEST_P(FailingAllocation, EveryFailurePointGivesAnErrorOrTheSameResultAndLosesNothing) {
  const FaultCase& c = GetParam();
  SCOPED_TRACE(entry_->Label());

  // Without a failure: the reference, and how many allocations the call makes.
  Reset();
  const std::uint64_t attemptsBefore = pool().AttemptCount();
  const std::uint64_t referenceMark = pool().NextSerial();
  const Outcome reference = Run();
  const std::uint64_t attempts = pool().AttemptCount() - attemptsBefore;
  ASSERT_EQ(reference.status, EFI_SUCCESS);
  ExpectNothingLeftSince(referenceMark, "the call without a failure");
  ASSERT_GT(attempts, 0u) << "the call allocates nothing";
  if (c.call == Call::Route && entry_->rule != StoreRule::AcceptedDropped) {
    EXPECT_NE(reference.stored, initial_.data) << "the reference call stores";
  }

  std::size_t refused = 0;
  for (std::uint64_t nth = 1; nth <= attempts; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth) + " of " + std::to_string(attempts) + " fails");
    Reset();
    const std::uint64_t mark = pool().NextSerial();
    const std::uint64_t failedBefore = pool().FailedCount();
    pool().FailAllocation(nth);
    const Outcome outcome = Run();
    pool().ClearFaults();
    EXPECT_EQ(pool().FailedCount(), failedBefore + 1) << "the call made fewer allocations than without a failure";

    if (outcome.status == EFI_SUCCESS) {
      // Success only with the result of a call that had all its memory.
      EXPECT_EQ(outcome.results, reference.results);
      EXPECT_EQ(outcome.resultsNull, reference.resultsNull);
      EXPECT_EQ(outcome.stored, reference.stored);
      EXPECT_EQ(outcome.flagAfter, reference.flagAfter);
    } else {
      ++refused;
      EXPECT_TRUE(outcome.resultsNull) << "no results with an error";
      EXPECT_EQ(outcome.stored, initial_.data) << "a failed call changed the variable";
      if (c.passwordChanged) {
        EXPECT_EQ(outcome.flagAfter, 1) << "a failed store keeps the password flag";
      }
    }
    ExpectNothingLeftSince(mark, "the failing call");
  }
  EXPECT_GT(refused, 0u) << "no failure point made the call fail";
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FailingAllocation,
    ::testing::Values(
        FaultCase{"ExtractSettingDirect", "KX_BootOptions", kMainRow, Call::Extract, Via::Direct, {}},
        FaultCase{"ExtractSettingThroughRouting", "KX_BootOptions", kAdvancedRow, Call::Extract, Via::Routing, {}},
        FaultCase{
            "ExtractStatusVariableThroughRouting", "PlatformSupport", kSecurityRow, Call::Extract, Via::Routing, {}},
        FaultCase{"ExtractFactoryConfigDirect", "FactoryConfig", kMainRow, Call::Extract, Via::Direct, {}},
        FaultCase{"RouteSettingDirect", "KX_UefiBootOrder", kAdvancedRow, Call::Route, Via::Direct, {}},
        FaultCase{"RouteSettingThroughRouting", "KX_SecurityOptions", kSecurityRow, Call::Route, Via::Routing, {}},
        FaultCase{"RouteStatusVariableThroughRouting", "SetupMemFlags", kMainRow, Call::Route, Via::Routing, {}},
        FaultCase{"RouteFactoryConfigFlagsDirect", "FactoryConfigFlags", kMainRow, Call::Route, Via::Direct, {}},
        FaultCase{"RouteBuildIdThroughRouting", "BuildId", kMainRow, Call::Route, Via::Routing, {}},
        FaultCase{"RouteFactoryConfigWithTpmOptionsShown",
                  "FactoryConfig",
                  kMainRow,
                  Call::Route,
                  Via::Routing,
                  {kMainRow, kSecurityRow}},
        FaultCase{"RouteAfterPasswordChangeWithSecurityShown",
                  "TpmOptions",
                  kSecurityRow,
                  Call::Route,
                  Via::Routing,
                  {kSecurityRow},
                  true}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace e2e
