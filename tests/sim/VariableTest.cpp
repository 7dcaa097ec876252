// Variable services through the runtime-services table: sizes, attributes,
// deletion, enumeration, storage accounting and what survives a reset.
#include <cstring>
#include <set>

#include "SimTestSupport.h"
#include "sim/Text.h"

namespace {

using simtest::BootedMachine;
using simtest::kGuidA;
using simtest::kGuidB;

// Storage follows the NV bit: a variable set without it goes to the volatile store, which has its
// own size limit and is emptied by a reset.
constexpr UINT32 NV = EFI_VARIABLE_NON_VOLATILE;
constexpr UINT32 BS = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 RT = EFI_VARIABLE_RUNTIME_ACCESS;

class VariableTest : public BootedMachine {
 protected:
  // An empty vector is sent as size 0 with a null pointer. That is how the tests ask for a delete,
  // or for an append that adds nothing. The name alone does not identify a variable, so a test of
  // another namespace passes its own GUID.
  EFI_STATUS Set(const CHAR16* name, UINT32 attributes, std::vector<std::uint8_t> data, const EFI_GUID& guid = kGuidA) {
    return rt->SetVariable(name, &guid, attributes, data.size(), data.empty() ? nullptr : data.data());
  }
  // Each failure status collapses into nullopt, so a missing variable, an injected device error
  // and a value over 256 bytes look alike. Tests that care about the status call GetVariable
  // directly.
  std::optional<std::vector<std::uint8_t>> Get(const CHAR16* name, const EFI_GUID& guid = kGuidA) {
    std::uint8_t buffer[256];
    UINTN size = sizeof(buffer);
    if (rt->GetVariable(name, &guid, nullptr, &size, buffer) != EFI_SUCCESS) return std::nullopt;
    return std::vector<std::uint8_t>(buffer, buffer + size);
  }
};

// Each row is one request that must fail, checked first by its status and then by the store still
// being empty. The good write at the end shows that the name and GUID used in the rows were not
// the reason for the refusals.
TEST_F(VariableTest, SetVariableRefusesBadRequestsAndStoresNothing) {
  const std::vector<std::uint8_t> one{1};
  // 32 KiB exceeds the size limit for one variable. The same block also serves as source for the
  // other rows with more than one byte.
  const std::vector<std::uint8_t> tooBig(32 * 1024, 0x55);
  const struct {
    const char* what;
    const CHAR16* name;
    bool nullGuid;
    UINT32 attributes;
    UINTN size;
    bool nullData;
    EFI_STATUS expected;
  } cases[] = {
      {"NULL name", nullptr, false, BS | RT, 1, false, EFI_INVALID_PARAMETER},
      {"NULL GUID", u"V", true, BS | RT, 1, false, EFI_INVALID_PARAMETER},
      {"empty name", u"", false, BS | RT, 1, false, EFI_INVALID_PARAMETER},
      {"runtime without boot-service access", u"V", false, NV | RT, 1, false, EFI_INVALID_PARAMETER},
      {"non-volatile without access", u"V", false, NV, 1, false, EFI_INVALID_PARAMETER},
      {"unknown attribute bit", u"V", false, 0x100 | BS, 1, false, EFI_INVALID_PARAMETER},
      {"append without access bits", u"V", false, EFI_VARIABLE_APPEND_WRITE, 1, false, EFI_INVALID_PARAMETER},
      {"data size without data", u"V", false, BS, 4, true, EFI_INVALID_PARAMETER},
      {"hardware error record", u"V", false, NV | BS | RT | EFI_VARIABLE_HARDWARE_ERROR_RECORD, 1, false,
       EFI_UNSUPPORTED},
      {"authenticated write", u"V", false, NV | BS | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, 1, false,
       EFI_UNSUPPORTED},
      {"time-based authenticated write", u"V", false, NV | BS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, 1,
       false, EFI_UNSUPPORTED},
      {"delete of a missing variable by attributes 0", u"V", false, 0, 1, false, EFI_NOT_FOUND},
      {"delete of a missing variable by size 0", u"V", false, BS, 0, true, EFI_NOT_FOUND},
      {"larger than a variable may be", u"V", false, BS, tooBig.size(), false, EFI_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    // The pointer always covers the claimed size: one.data() holds a single byte, so a row with a
    // larger size takes tooBig instead. This way the refusal comes from the rule under test and
    // not from a read past the end.
    const void* data = c.nullData ? nullptr : (c.size > 1 ? tooBig.data() : one.data());
    EXPECT_EQ(rt->SetVariable(c.name, c.nullGuid ? nullptr : &kGuidA, c.attributes, c.size, data), c.expected)
        << c.what;
    // The store is never cleared between rows, so a row that wrongly stored something would make
    // the later rows fail here as well. The first label reported is the culprit.
    EXPECT_EQ(machine.Variables().Count(), 0u) << c.what;
  }
  // The same write with good arguments is accepted.
  EXPECT_EQ(Set(u"V", BS | RT, {1}), EFI_SUCCESS);
}

TEST_F(VariableTest, GetVariableReportsSizeAndAttributesAlsoWhenTheBufferIsTooSmall) {
  ASSERT_EQ(Set(u"Setup", NV | BS | RT, {1, 2, 3, 4, 5}), EFI_SUCCESS);
  UINT32 attributes = 0;
  // The value has 5 bytes, so a size of 2 must fail. The call still overwrites size with 5 and
  // fills in the attributes, which lets a caller allocate and retry.
  UINTN size = 2;
  std::uint8_t buffer[8] = {};
  EXPECT_EQ(rt->GetVariable(u"Setup", &kGuidA, &attributes, &size, buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(attributes, NV | BS | RT);
  EXPECT_EQ(buffer[0], 0);  // nothing copied

  // Asking with size 0 and no buffer is the usual size query. It leaves 5 in size, and the next
  // call relies on that: the size now suffices, so the null buffer itself becomes the error.
  size = 0;
  EXPECT_EQ(rt->GetVariable(u"Setup", &kGuidA, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(rt->GetVariable(u"Setup", &kGuidA, nullptr, &size, nullptr),
            EFI_INVALID_PARAMETER);  // big enough, no buffer

  // size is both input and output, so it is set back to the real capacity of 8. Clearing
  // attributes keeps the value from the first call from passing the check below.
  size = sizeof(buffer);
  attributes = 0;
  ASSERT_EQ(rt->GetVariable(u"Setup", &kGuidA, &attributes, &size, buffer), EFI_SUCCESS);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(attributes, NV | BS | RT);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 5), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));

  // size is 5 from the successful read and the buffer holds 8, so neither can cause the failures
  // that follow. Only the name, the GUID or a null pointer can.
  EXPECT_EQ(rt->GetVariable(u"Setup", &kGuidB, nullptr, &size, buffer), EFI_NOT_FOUND);  // other namespace
  EXPECT_EQ(rt->GetVariable(u"setup", &kGuidA, nullptr, &size, buffer), EFI_NOT_FOUND);  // names are exact
  EXPECT_EQ(rt->GetVariable(u"Setup", &kGuidA, nullptr, nullptr, buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->GetVariable(nullptr, &kGuidA, nullptr, &size, buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->GetVariable(u"Setup", nullptr, nullptr, &size, buffer), EFI_INVALID_PARAMETER);
}

TEST_F(VariableTest, RewriteWithOtherAttributesIsRefusedAndKeepsTheValue) {
  ASSERT_EQ(Set(u"Fixed", NV | BS | RT, {7}), EFI_SUCCESS);
  // This request drops NV and the next one drops RT. Either difference alone is enough for a
  // refusal, even though the new data would fit.
  EXPECT_EQ(Set(u"Fixed", BS | RT, {8}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(u"Fixed", NV | BS, {8}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(u"Fixed", BS | RT, {}), EFI_INVALID_PARAMETER);  // delete with other attributes
  // One read after three refused requests shows that none of them changed or deleted the value.
  EXPECT_EQ(Get(u"Fixed"), (std::vector<std::uint8_t>{7}));
  EXPECT_EQ(Set(u"Fixed", NV | BS | RT, {9, 9}), EFI_SUCCESS);  // same attributes, new size
  EXPECT_EQ(Get(u"Fixed"), (std::vector<std::uint8_t>{9, 9}));
}

// Replace is called on the store itself and not through the runtime table. It accepts the
// attribute change that SetVariable refuses in the test above.
TEST_F(VariableTest, ReplaceStoresTheVariableWithItsOwnAttributes) {
  sim::VariableStore& store = machine.Variables();
  ASSERT_EQ(Set(u"Fixed", NV | BS | RT, {7}), EFI_SUCCESS);
  const std::vector<std::uint8_t> replaced = {8, 8};
  EXPECT_EQ(store.Replace(u"Fixed", kGuidA, BS, replaced), EFI_SUCCESS);
  const auto now = store.Find(u"Fixed", kGuidA);
  ASSERT_TRUE(now.has_value());
  // Exact equality shows that the old NV and RT bits are gone and were not merged with the new
  // ones.
  EXPECT_EQ(now->attributes, BS);
  EXPECT_EQ(now->data, replaced);
  EXPECT_EQ(store.Replace(u"New", kGuidA, NV | BS, replaced), EFI_SUCCESS);  // or creates it
  EXPECT_EQ(Get(u"New"), replaced);
}

TEST_F(VariableTest, DeleteBySizeZeroOrByAttributesZero) {
  ASSERT_EQ(Set(u"One", BS | RT, {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Two", NV | BS, {2}), EFI_SUCCESS);
  EXPECT_EQ(Set(u"One", BS | RT, {}), EFI_SUCCESS);
  // The size is 1 and the data is valid, so only the zero attributes can make this a delete.
  // Variable One above takes the other route, with matching attributes and size 0.
  EXPECT_EQ(rt->SetVariable(u"Two", &kGuidA, 0, 1, "x"), EFI_SUCCESS);  // attributes 0 delete whatever they were
  EXPECT_FALSE(Get(u"One"));
  EXPECT_FALSE(Get(u"Two"));
  // The variable is already gone, so a repeated delete reports that instead of succeeding
  // silently.
  EXPECT_EQ(Set(u"One", BS | RT, {}), EFI_NOT_FOUND);
}

// The first append creates the variable with {1, 2}, the second extends it to {1, 2, 3}, and the
// empty one leaves it so. Without the append flag, that last size-0 call would be a delete.
TEST_F(VariableTest, AppendWriteExtendsOrCreates) {
  EXPECT_EQ(Set(u"Log", BS | EFI_VARIABLE_APPEND_WRITE, {1, 2}), EFI_SUCCESS);
  EXPECT_EQ(Set(u"Log", BS | EFI_VARIABLE_APPEND_WRITE, {3}), EFI_SUCCESS);
  EXPECT_EQ(Set(u"Log", BS | EFI_VARIABLE_APPEND_WRITE, {}), EFI_SUCCESS);  // nothing to add, nothing deleted
  EXPECT_EQ(Get(u"Log"), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(machine.Variables().Find(u"Log", kGuidA)->attributes, BS);  // the append flag is not stored
}

TEST_F(VariableTest, GetNextVariableNameVisitsEveryVariableOnce) {
  ASSERT_EQ(Set(u"Alpha", BS, {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Beta", NV | BS, {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Alpha", BS, {1}, kGuidB), EFI_SUCCESS);
  // Alpha exists under two GUIDs, so the name alone would count as a repeat. The key is the pair
  // of name and GUID.
  std::set<std::pair<std::string, std::string>> seen;
  // An empty name starts the walk. After that, name and guid carry the position, because each call
  // takes the previous result as input, so both must live outside the loop.
  CHAR16 name[64] = {0};
  EFI_GUID guid{};
  for (;;) {
    // The call overwrites size with the bytes used by the name it returns, so the full capacity
    // has to be given again on each pass.
    UINTN size = sizeof(name);
    const EFI_STATUS status = rt->GetNextVariableName(&size, name, &guid);
    if (status == EFI_NOT_FOUND) break;
    // ASSERT leaves the test on an unexpected status. With EXPECT the loop could repeat the same
    // failing call forever.
    ASSERT_EQ(status, EFI_SUCCESS);
    // The size is in bytes and includes the terminator: Alpha gives (5 + 1) * 2 = 12.
    EXPECT_EQ(size, (sim::BoundedLength(name) + 1) * 2);
    EXPECT_TRUE(seen.emplace(sim::Utf8Of(name), sim::FormatGuid(guid)).second) << "visited twice";
  }
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(VariableTest, GetNextVariableNameChecksItsInput) {
  ASSERT_EQ(Set(u"LongerName", BS, {1}), EFI_SUCCESS);
  CHAR16 name[64] = {0};
  EFI_GUID guid{};
  UINTN size = 4;  // room for one character: too small for the name
  ASSERT_EQ(rt->GetNextVariableName(&size, name, &guid), EFI_BUFFER_TOO_SMALL);
  // Ten characters and the terminator make 11 units of 2 bytes, so the call must report 22.
  EXPECT_EQ(size, sizeof(u"LongerName"));

  // A non-empty name must be one the store holds, since the walk continues after it. Nobody was
  // never set, so there is no position to continue from.
  CHAR16 unknown[] = u"Nobody";
  size = sizeof(unknown);
  EXPECT_EQ(rt->GetNextVariableName(&size, unknown, &guid), EFI_INVALID_PARAMETER);

  // The array holds three units and no terminator within its 6 bytes. The call must refuse it
  // without looking further for the end.
  CHAR16 unterminated[3] = {u'L', u'o', u'n'};
  size = sizeof(unterminated);
  EXPECT_EQ(rt->GetNextVariableName(&size, unterminated, &guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->GetNextVariableName(nullptr, name, &guid), EFI_INVALID_PARAMETER);
}

TEST_F(VariableTest, QueryVariableInfoAccountsEachStoreSeparately) {
  UINT64 maxNv = 0, remainingNv = 0, maxSize = 0, maxVol = 0, remainingVol = 0;
  ASSERT_EQ(rt->QueryVariableInfo(NV | BS | RT, &maxNv, &remainingNv, &maxSize), EFI_SUCCESS);
  ASSERT_EQ(rt->QueryVariableInfo(BS | RT, &maxVol, &remainingVol, &maxSize), EFI_SUCCESS);
  // Nothing non-volatile has been stored yet, so the whole store is still free. The later
  // difference can then come from Abc only.
  EXPECT_EQ(remainingNv, maxNv);
  ASSERT_EQ(Set(u"Abc", NV | BS, std::vector<std::uint8_t>(10, 1)), EFI_SUCCESS);
  UINT64 afterNv = 0, afterVol = 0;
  ASSERT_EQ(rt->QueryVariableInfo(NV | BS, &maxNv, &afterNv, &maxSize), EFI_SUCCESS);
  ASSERT_EQ(rt->QueryVariableInfo(BS, &maxVol, &afterVol, &maxSize), EFI_SUCCESS);
  // The name counts with its terminator: 4 units are 8 bytes, plus 10 bytes of data and the fixed
  // overhead of a record.
  EXPECT_EQ(remainingNv - afterNv, sizeof(u"Abc") + 10 + sim::VariableStore::kRecordOverhead);
  EXPECT_EQ(afterVol, remainingVol);

  EXPECT_EQ(rt->QueryVariableInfo(0, &maxNv, &afterNv, &maxSize), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->QueryVariableInfo(NV | RT, &maxNv, &afterNv, &maxSize), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->QueryVariableInfo(NV | BS | EFI_VARIABLE_HARDWARE_ERROR_RECORD, &maxNv, &afterNv, &maxSize),
            EFI_UNSUPPORTED);
  EXPECT_EQ(rt->QueryVariableInfo(NV | BS, nullptr, &afterNv, &maxSize), EFI_INVALID_PARAMETER);
}

TEST(VariableStoreLimits, AFullStoreRefusesTheWriteAndKeepsTheOldValue) {
  sim::VariableStore::Limits limits;
  // A takes at least 104 bytes, 4 for its name with terminator and 100 of data, before overhead.
  // At most 96 remain, too few for the 100 bytes of B.
  limits.nonVolatileBytes = 200;
  sim::VariableStore store(limits);
  ASSERT_EQ(store.Put(u"A", kGuidA, NV | BS, std::vector<std::uint8_t>(100, 1)), EFI_SUCCESS);
  EXPECT_EQ(store.Put(u"B", kGuidA, NV | BS, std::vector<std::uint8_t>(100, 2)), EFI_OUT_OF_RESOURCES);
  // 200 bytes of data plus the name exceed the limit even if the old value of A is given back
  // first. The refusal must come before the old value is dropped.
  EXPECT_EQ(store.Put(u"A", kGuidA, NV | BS, std::vector<std::uint8_t>(200, 3)), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(store.Find(u"A", kGuidA)->data, std::vector<std::uint8_t>(100, 1));
  EXPECT_FALSE(store.Find(u"B", kGuidA));
  // The volatile store has its own room.
  EXPECT_EQ(store.Put(u"B", kGuidA, BS, std::vector<std::uint8_t>(100, 2)), EFI_SUCCESS);
}

TEST_F(VariableTest, ResetDropsVolatileVariablesAndKeepsNonVolatileOnes) {
  ASSERT_EQ(Set(u"Persisted", NV | BS | RT, {0x11}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Status", BS | RT, {0x22}), EFI_SUCCESS);
  // The simulated reset returns to its caller, so the test brings the machine up again itself
  // before reading.
  rt->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  Reboot();
  EXPECT_EQ(Get(u"Persisted"), (std::vector<std::uint8_t>{0x11}));
  EXPECT_FALSE(Get(u"Status"));
  // The fixture made the first boot and Reboot the second.
  EXPECT_EQ(machine.BootCount(), 2u);
}

TEST_F(VariableTest, InjectedFaultsFailTheNamedVariableOnlyAndChangeNothing) {
  ASSERT_EQ(Set(u"Other", BS, {1}), EFI_SUCCESS);
  // The fault is bound to one operation, one name and one use. The write to Other passes without
  // using it up, which the failing write to Target then proves.
  machine.Variables().FailNext(sim::VariableOp::Set, EFI_DEVICE_ERROR, u"Target", 1);
  EXPECT_EQ(Set(u"Other", BS, {2}), EFI_SUCCESS);
  EXPECT_EQ(Set(u"Target", BS, {3}), EFI_DEVICE_ERROR);
  EXPECT_FALSE(Get(u"Target"));
  EXPECT_EQ(Set(u"Target", BS, {3}), EFI_SUCCESS);  // only the next one failed
  // With no name given, the fault hits the next read of whichever variable comes first. The second
  // read returns {2}, so the failed one did no damage.
  machine.Variables().FailNext(sim::VariableOp::Get, EFI_DEVICE_ERROR);
  EXPECT_FALSE(Get(u"Other"));
  EXPECT_EQ(Get(u"Other"), (std::vector<std::uint8_t>{2}));
}

TEST_F(VariableTest, WriteLogRecordsEveryCallWithItsResult) {
  // Empties the log first, so the count of 2 below covers only the calls of this test.
  machine.Variables().ClearWrites();
  ASSERT_EQ(Set(u"X", BS | RT, {5, 6}), EFI_SUCCESS);
  // NV | BS differs from the stored BS | RT, so the write is refused, yet it must still appear in
  // the log with its status.
  ASSERT_EQ(Set(u"X", NV | BS, {7}), EFI_INVALID_PARAMETER);
  const auto& writes = machine.Variables().Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].name, u"X");
  EXPECT_EQ(writes[0].attributes, BS | RT);
  EXPECT_EQ(writes[0].data, (std::vector<std::uint8_t>{5, 6}));
  EXPECT_EQ(writes[1].status, EFI_INVALID_PARAMETER);
}

}  // namespace
