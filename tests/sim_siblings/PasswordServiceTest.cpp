// The simulated password service, the password-event service and the
// clear-password jumper, as a driver sees them through the firmware tables.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "sim/Machine.h"
#include "sim/Siblings.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks the simulated password service from both sides: through the protocol a driver locates,
// and through the service object in the sibling set. A password goes from Create through the
// policy in KX_SecurityOptions to a salted hash in the store variable; Find then gives the handle
// that Verify, Change and Clear work on. The flag bytes in SetupMiscMemFlags follow what is
// stored. The fixture installs the siblings before it boots and locates the protocol afterwards.
// Later tests cover injected failures, an unreadable store, the call log, the event service and
// the jumper.
constexpr UINT32 kVolatile = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kNonVolatile = EFI_VARIABLE_NON_VOLATILE | kVolatile;

// KX_SecurityOptions with the policy bytes 0-6 given and the rest zero.
Bytes SecurityOptions(std::uint16_t minLength, std::uint8_t symbol, std::uint8_t number, std::uint8_t upper,
                      std::uint8_t lower, std::uint8_t spaces) {
  // The minimum length is little-endian in bytes 0 and 1: 8 becomes 08 00 and 40 becomes 28 00.
  Bytes options(15, 0);
  options[0] = static_cast<std::uint8_t>(minLength & 0xFF);
  options[1] = static_cast<std::uint8_t>(minLength >> 8);
  options[2] = symbol;
  options[3] = number;
  options[4] = upper;
  options[5] = lower;
  options[6] = spaces;
  return options;
}

bool Contains(const Bytes& haystack, const void* needle, std::size_t size) {
  // An empty needle would match at the start of any data, so it counts as not contained.
  if (size == 0 || haystack.size() < size) return false;
  return memmem(haystack.data(), haystack.size(), needle, size) != nullptr;
}

// True when the bytes hold the text as UTF-16LE or as ASCII.
bool HoldsText(const Bytes& bytes, const std::u16string& text) {
  // Each UTF-16 unit is cut to one byte, so the second search means something only for ASCII text,
  // which is what the tests pass in.
  std::string ascii(text.begin(), text.end());
  return Contains(bytes, text.data(), text.size() * 2) || Contains(bytes, ascii.data(), ascii.size());
}

class PasswordServiceTest : public ::testing::Test {
 protected:
  // The siblings have to be in place before Boot, and the protocol can be located only after it.
  // The light cost applies to passwords made from here on; the test of the interactive cost sets
  // its own.
  void SetUp() override {
    siblings = sim::InstallDefaultSiblings(machine);
    siblings->passwords->cost = sim::PasswordService::LightCost();
    machine.Boot();
    passwords = Locate<PasswordServiceProtocol>(PasswordServiceProtocolGuid);
    ASSERT_NE(passwords, nullptr);
  }

  // Gives null when the protocol is not found, so callers assert on the result. The cast is
  // unchecked: T has to be the type that belongs to the GUID.
  template <typename T>
  T* Locate(const EFI_GUID& guid) {
    VOID* found = nullptr;
    if (EFI_ERROR(machine.BootServices()->LocateProtocol(&guid, nullptr, &found))) return nullptr;
    return static_cast<T*>(found);
  }

  void PutPolicy(const Bytes& options) {
    ASSERT_EQ(machine.Variables().Put(u"KX_SecurityOptions", sim::kSetupVariableGuid, kNonVolatile, options),
              EFI_SUCCESS);
  }
  // The driver's status variable as the driver leaves it at its start.
  void PutMiscFlags(const Bytes& bytes = Bytes(5, 0)) {
    ASSERT_EQ(machine.Variables().Put(u"SetupMiscMemFlags", sim::kSetupVariableGuid, kVolatile, bytes), EFI_SUCCESS);
  }
  // A missing variable reads as empty bytes, which lets a test compare contents without testing
  // for presence first.
  Bytes MiscFlags() {
    auto v = machine.Variables().Find(u"SetupMiscMemFlags", sim::kSetupVariableGuid);
    return v ? v->data : Bytes{};
  }
  Bytes Store() {
    auto v = machine.Variables().Find(sim::PasswordService::kStoreName, sim::PasswordService::kStoreGuid);
    return v ? v->data : Bytes{};
  }

  // The value passed in is 0xFFFFFFFF, which the test of the call log expects to find again.
  EFI_STATUS Create(const char16_t* name, const char16_t* text) {
    UINT64 value = 0xFFFFFFFF;
    return passwords->Create(reinterpret_cast<const CHAR16*>(name), reinterpret_cast<const CHAR16*>(text), &value);
  }
  // find: the status, is-set and the handle.
  EFI_STATUS FindPassword(const char16_t* name, UINT64* isSet, UINT64* handle) {
    UINT8 record[PASSWORD_RECORD_SIZE];
    // The fill pattern and the odd is-set value make it visible that the service wrote both: a
    // zero handle after a failed find can only come from the service clearing the record.
    std::memset(record, 0xCC, sizeof record);
    UINTN size = sizeof record;
    *isSet = 7;
    const EFI_STATUS status = passwords->Find(reinterpret_cast<const CHAR16*>(name), u"", &size, record, isSet);
    // The handle is the first eight bytes of the record. Copying it avoids reading a byte array
    // through a UINT64 pointer, which may be misaligned.
    std::memcpy(handle, record, sizeof *handle);
    return status;
  }
  // The size goes in as bytes without the terminator, so the eight characters of Secret12 are
  // passed as 16.
  bool Verify(UINT64 handle, const std::u16string& text) {
    return passwords->Verify(handle, 1, 0, reinterpret_cast<const CHAR16*>(text.c_str()), text.size() * 2) == TRUE;
  }

  sim::Machine machine;
  std::shared_ptr<sim::SiblingSet> siblings;
  // Belongs to the current boot. A test that boots again has to locate the protocol anew before it
  // calls through this pointer.
  PasswordServiceProtocol* passwords = nullptr;
};

TEST_F(PasswordServiceTest, CreateKeepsOnlyASaltedSlowHashInItsOwnVariable) {
  // Both names get the same text on purpose, so that equal hashes would show a missing or shared
  // salt.
  ASSERT_EQ(Create(u"AdminPW", u"Secret12"), EFI_SUCCESS);
  ASSERT_EQ(Create(u"PowerOnPW", u"Secret12"), EFI_SUCCESS);

  auto store = machine.Variables().Find(sim::PasswordService::kStoreName, sim::PasswordService::kStoreGuid);
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(store->attributes, sim::PasswordService::kStoreAttributes) << "non-volatile, no runtime access";
  const std::string content(store->data.begin(), store->data.end());
  EXPECT_FALSE(HoldsText(store->data, u"Secret12")) << content;
  // Two hashes of one text differ: each has its own salt.
  const auto admin = content.find("AdminPW $argon2id$");
  const auto powerOn = content.find("PowerOnPW $argon2id$");
  ASSERT_NE(admin, std::string::npos) << content;
  ASSERT_NE(powerOn, std::string::npos) << content;
  // A store line is the name, a space and the hash up to the newline. "AdminPW " is 8 characters
  // and "PowerOnPW " is 10, so the names are cut off and only the hashes are compared.
  const std::string adminHash = content.substr(admin + 8, content.find('\n', admin) - admin - 8);
  const std::string powerOnHash = content.substr(powerOn + 10, content.find('\n', powerOn) - powerOn - 10);
  EXPECT_NE(adminHash, powerOnHash);
  // No variable anywhere and no log entry holds the text.
  for (const auto& variable : machine.Variables().All()) EXPECT_FALSE(HoldsText(variable.data, u"Secret12"));
  // The write log is searched as well as the present contents, so a text stored briefly and then
  // replaced would also be found.
  for (const auto& write : machine.Variables().Writes()) EXPECT_FALSE(HoldsText(write.data, u"Secret12"));
  for (const auto& entry : machine.Errors().Entries()) EXPECT_EQ(entry.find("Secret12"), std::string::npos);
  EXPECT_TRUE(machine.Errors().Empty());
}

TEST_F(PasswordServiceTest, TheServiceHashesAtInteractiveCostUnlessToldOtherwise) {
  // A service that no fixture has touched, to see the default cost; the one in the sibling set was
  // already switched to the light cost.
  sim::PasswordService service;
  EXPECT_EQ(service.cost.opsLimit, sim::PasswordService::InteractiveCost().opsLimit);
  EXPECT_EQ(service.cost.memLimit, sim::PasswordService::InteractiveCost().memLimit);
  siblings->passwords->cost = sim::PasswordService::InteractiveCost();
  ASSERT_EQ(Create(u"AdminPW", u"Secret12"), EFI_SUCCESS);
  const Bytes store = Store();
  const std::string content(store.begin(), store.end());
  // The cost is written into the hash itself in the usual Argon2 form: 65536 KiB of memory, two
  // passes, one lane. That is why the hash can be verified without knowing the current setting.
  EXPECT_NE(content.find("$m=65536,t=2,p=1$"), std::string::npos) << content;
  // A stored hash keeps its own cost: it verifies after the cost changes.
  siblings->passwords->cost = sim::PasswordService::LightCost();
  UINT64 isSet = 0, handle = 0;
  ASSERT_EQ(FindPassword(u"AdminPW", &isSet, &handle), EFI_SUCCESS);
  EXPECT_TRUE(Verify(handle, u"Secret12"));
}

TEST_F(PasswordServiceTest, FindVerifyChangeAndClearWorkOnTheHandleOfTheRecord) {
  UINT64 isSet = 0, handle = 0;
  EXPECT_EQ(FindPassword(u"AdminPW", &isSet, &handle), EFI_NOT_FOUND);
  EXPECT_EQ(isSet, 0u);
  EXPECT_EQ(handle, 0u) << "the record is zeroed";

  ASSERT_EQ(Create(u"AdminPW", u"Secret12"), EFI_SUCCESS);
  // A second Create does not replace the password: Secret12 still verifies below.
  EXPECT_EQ(Create(u"AdminPW", u"Other123"), EFI_ALREADY_STARTED);
  ASSERT_EQ(FindPassword(u"AdminPW", &isSet, &handle), EFI_SUCCESS);
  EXPECT_EQ(isSet, 1u);
  EXPECT_EQ(handle, sim::PasswordService::kAdminHandle);
  EXPECT_TRUE(Verify(handle, u"Secret12"));
  EXPECT_FALSE(Verify(handle, u"Secret1"));
  EXPECT_FALSE(Verify(handle, u"secret12"));
  // The handles are fixed per name, so this one is known to the service even though no password
  // stands behind it.
  EXPECT_FALSE(Verify(sim::PasswordService::kPowerOnHandle, u"Secret12")) << "power-on password not set";
  // 15 bytes end in the middle of a CHAR16. The size is refused although the text itself is right.
  EXPECT_FALSE(passwords->Verify(handle, 1, 0, u"Secret12", 15)) << "odd size";

  // The new text would pass the policy here, so the refusal is due to the old password alone. In
  // the next call the old password is right and the five characters of "short" miss the standard
  // minimum of 8.
  EXPECT_EQ(passwords->Change(handle, 1, u"Wrong123", u"Newpass99"), EFI_ACCESS_DENIED);
  EXPECT_EQ(passwords->Change(handle, 1, u"Secret12", u"short"), EFI_SECURITY_VIOLATION);
  EXPECT_TRUE(siblings->passwords->Matches(u"AdminPW", u"Secret12")) << "a refused change keeps the password";
  EXPECT_EQ(passwords->Change(handle, 1, u"Secret12", u"Newpass99"), EFI_SUCCESS);
  EXPECT_TRUE(Verify(handle, u"Newpass99"));
  EXPECT_FALSE(Verify(handle, u"Secret12"));
  // An unknown handle is an invalid parameter, while a known handle without a password is merely
  // not found.
  EXPECT_EQ(passwords->Change(0x1234, 1, u"Newpass99", u"Newpass98"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(passwords->Change(sim::PasswordService::kPowerOnHandle, 1, u"Newpass99", u"Newpass98"), EFI_NOT_FOUND);

  // Clear takes no password, just the handle, and returns true only when there was something to
  // remove.
  EXPECT_TRUE(passwords->Clear(handle));
  EXPECT_FALSE(passwords->Clear(handle)) << "nothing left to clear";
  EXPECT_EQ(FindPassword(u"AdminPW", &isSet, &handle), EFI_NOT_FOUND);
  EXPECT_FALSE(siblings->passwords->HasPassword(u"AdminPW"));
}

TEST_F(PasswordServiceTest, FindRefusesAShortRecordAndUnknownNames) {
  UINT8 record[PASSWORD_RECORD_SIZE] = {};
  // One byte too few. The call answers with the needed size in the same variable, so the calls
  // after it can pass size on unchanged and get as far as the name check.
  UINTN size = PASSWORD_RECORD_SIZE - 1;
  UINT64 isSet = 5;
  EXPECT_EQ(passwords->Find(u"AdminPW", u"", &size, record, &isSet), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, PASSWORD_RECORD_SIZE);
  EXPECT_EQ(passwords->Find(u"UserPW", u"", &size, record, &isSet), EFI_NOT_FOUND);
  EXPECT_EQ(isSet, 0u);
  EXPECT_EQ(passwords->Find(nullptr, u"", &size, record, &isSet), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Create(u"UserPW", u"Secret12"), EFI_INVALID_PARAMETER);
  UINT64 value = 0xFFFFFFFF;
  EXPECT_EQ(passwords->Create(u"AdminPW", nullptr, &value), EFI_INVALID_PARAMETER);
  ASSERT_FALSE(siblings->passwords->Calls().empty());
  // Find is member 7. The log keeps the size as it came in, not the corrected size written back to
  // the caller.
  EXPECT_EQ(siblings->passwords->Calls()[0].member, 7u);
  EXPECT_EQ(siblings->passwords->Calls()[0].value2, PASSWORD_RECORD_SIZE - 1) << "the size on entry is recorded";
}

struct PolicyCase {
  // Becomes part of the test name, so it has to be unique in the table and consist of letters,
  // digits and underscores.
  const char* label;
  Bytes options;  // empty: no KX_SecurityOptions variable
  std::u16string text;
  EFI_STATUS expected;
  const char* rule;  // what LastRefusal names
};
// GoogleTest picks this up by argument type and prints the label in place of the raw bytes of the
// struct.
void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.label; }

// Takes over the whole fixture, so each row runs on a freshly booted machine with an empty
// password store.
class PasswordPolicyTest : public PasswordServiceTest, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(PasswordPolicyTest, CreateAppliesTheStoredPolicy) {
  const PolicyCase& c = GetParam();
  // Rows without options leave the variable absent, which is a different case from a variable that
  // is present but too short.
  if (!c.options.empty()) PutPolicy(c.options);
  EXPECT_EQ(Create(u"PowerOnPW", c.text.c_str()), c.expected);
  EXPECT_NE(siblings->passwords->LastRefusal().find(c.rule), std::string::npos) << siblings->passwords->LastRefusal();
  // The status and the store have to agree: a refused text must not leave a password behind.
  EXPECT_EQ(siblings->passwords->HasPassword(u"PowerOnPW"), c.expected == EFI_SUCCESS);
}

// A minimum of 8, no required classes and no spaces: the same rules spelled out that the rows
// without a variable expect.
const Bytes kStandard = SecurityOptions(8, 0, 0, 0, 0, 0);
const Bytes kEveryClass = SecurityOptions(8, 1, 1, 1, 1, 1);

// Most refused rows break one rule only, so the reason is clear: "Ab1 words" has nine characters
// and lacks just a symbol, since a space does not count as one. The minimum is held between 4 and
// 32: a stored 1 refuses "abc" as shorter than 4, and a stored 40 accepts 32 characters, which is
// also the longest text allowed. The three-byte variable asks for 4, yet seven letters are refused
// as shorter than 8, so a variable cut short is ignored as a whole.
INSTANTIATE_TEST_SUITE_P(
    Rules, PasswordPolicyTest,
    ::testing::Values(
        PolicyCase{"no_variable_standard_length_ok", {}, u"abcdefgh", EFI_SUCCESS, ""},
        PolicyCase{"no_variable_standard_length_short", {}, u"abcdefg", EFI_SECURITY_VIOLATION, "shorter than 8"},
        PolicyCase{"standard_no_spaces", kStandard, u"abcd efgh", EFI_SECURITY_VIOLATION, "a space"},
        PolicyCase{"spaces_allowed", SecurityOptions(8, 0, 0, 0, 0, 1), u"abcd efgh", EFI_SUCCESS, ""},
        PolicyCase{"length_32_exact", SecurityOptions(32, 0, 0, 0, 0, 0), std::u16string(32, u'x'), EFI_SUCCESS, ""},
        PolicyCase{"length_32_short", SecurityOptions(32, 0, 0, 0, 0, 0), std::u16string(31, u'x'),
                   EFI_SECURITY_VIOLATION, "shorter than 32"},
        PolicyCase{"longer_than_32", kStandard, std::u16string(33, u'x'), EFI_SECURITY_VIOLATION, "longer than 32"},
        PolicyCase{"minimum_below_4_is_4", SecurityOptions(1, 0, 0, 0, 0, 0), u"abc", EFI_SECURITY_VIOLATION,
                   "shorter than 4"},
        PolicyCase{"minimum_above_32_is_32", SecurityOptions(40, 0, 0, 0, 0, 0), std::u16string(32, u'y'), EFI_SUCCESS,
                   ""},
        PolicyCase{"every_class_met", kEveryClass, u"Ab1! word", EFI_SUCCESS, ""},
        PolicyCase{"symbol_missing", kEveryClass, u"Ab1 words", EFI_SECURITY_VIOLATION, "no symbol"},
        PolicyCase{"number_missing", kEveryClass, u"Ab!words", EFI_SECURITY_VIOLATION, "no number"},
        PolicyCase{"upper_missing", kEveryClass, u"ab1!words", EFI_SECURITY_VIOLATION, "no upper-case"},
        PolicyCase{"lower_missing", kEveryClass, u"AB1!WORDS", EFI_SECURITY_VIOLATION, "no lower-case"},
        PolicyCase{"non_ascii_letter_is_a_symbol", SecurityOptions(8, 1, 0, 0, 0, 0), u"abcdefg\u00e9", EFI_SUCCESS,
                   ""},
        PolicyCase{"control_character", kStandard, u"abcd\tefgh", EFI_SECURITY_VIOLATION, "a control character"},
        PolicyCase{"short_variable_standard_policy", Bytes{4, 0, 0}, u"abcdefg", EFI_SECURITY_VIOLATION,
                   "shorter than 8"}),
    [](const ::testing::TestParamInfo<PolicyCase>& info) { return std::string(info.param.label); });

TEST_F(PasswordServiceTest, PasswordsSurviveAResetAndTheFlagsFollowAtEndOfDxe) {
  // Byte 1 is the flag of the administrator password and byte 2 that of the power-on password. The
  // other bytes get distinct values so that any change to them would show.
  PutMiscFlags({0x11, 0, 0, 0x44, 0x55});
  ASSERT_EQ(Create(u"AdminPW", u"Secret12"), EFI_SUCCESS);
  EXPECT_EQ(MiscFlags(), (Bytes{0x11, 1, 0, 0x44, 0x55})) << "other bytes kept";
  EXPECT_EQ(machine.Variables().Find(u"SetupMiscMemFlags", sim::kSetupVariableGuid)->attributes, kVolatile);

  machine.Boot();  // a reset: volatile variables are gone
  EXPECT_TRUE(MiscFlags().empty());
  // The pointer from before the reset is not used again; the service is located anew, as a driver
  // would do in the new boot.
  passwords = Locate<PasswordServiceProtocol>(PasswordServiceProtocolGuid);
  UINT64 isSet = 0, handle = 0;
  ASSERT_EQ(FindPassword(u"AdminPW", &isSet, &handle), EFI_SUCCESS);
  EXPECT_TRUE(Verify(handle, u"Secret12"));

  // The setup driver writes its status variable zeroed; End-of-DXE brings
  // the password flags back.
  PutMiscFlags();
  machine.SignalEndOfDxe();
  EXPECT_EQ(MiscFlags(), (Bytes{0, 1, 0, 0, 0}));

  // Create and Clear update the flags at once, without another End-of-DXE, and each touches only
  // the byte of its own password.
  ASSERT_EQ(Create(u"PowerOnPW", u"Power123"), EFI_SUCCESS);
  EXPECT_EQ(MiscFlags(), (Bytes{0, 1, 1, 0, 0}));
  ASSERT_EQ(FindPassword(u"AdminPW", &isSet, &handle), EFI_SUCCESS);
  EXPECT_TRUE(passwords->Clear(handle));
  EXPECT_EQ(MiscFlags(), (Bytes{0, 0, 1, 0, 0}));
}

TEST_F(PasswordServiceTest, FlagsAreNotCreatedWhenTheDriverHasNotWrittenThem) {
  ASSERT_EQ(Create(u"AdminPW", u"Secret12"), EFI_SUCCESS);
  // Neither Create nor End-of-DXE makes the variable; the service only updates one that the driver
  // has already written.
  machine.SignalEndOfDxe();
  EXPECT_FALSE(machine.Variables().Find(u"SetupMiscMemFlags", sim::kSetupVariableGuid).has_value());
  PutMiscFlags(Bytes{0, 0});  // too short for byte 2
  siblings->passwords->PublishPasswordFlags();
  EXPECT_EQ(MiscFlags(), (Bytes{0, 0}));
}

TEST_F(PasswordServiceTest, ReadinessAndInjectedFailuresAnswerWithoutChangingAnything) {
  // Create depends on the readiness but reports a status of its own, EFI_WRITE_PROTECTED, instead
  // of passing EFI_NOT_READY on. EFI_ALREADY_STARTED counts as ready.
  siblings->passwords->readiness = EFI_NOT_READY;
  EXPECT_EQ(passwords->Readiness(), EFI_NOT_READY);
  EXPECT_EQ(Create(u"AdminPW", u"Secret12"), EFI_WRITE_PROTECTED);
  siblings->passwords->readiness = EFI_ALREADY_STARTED;
  EXPECT_EQ(Create(u"AdminPW", u"Secret12"), EFI_SUCCESS);

  // The keys are member numbers: 1 is Change, 3 is Verify and 7 is Find. Verify returns a boolean
  // and cannot carry a status, so its entry makes it answer false even with EFI_SUCCESS as the
  // value.
  siblings->passwords->failMember = {{1, EFI_DEVICE_ERROR}, {3, EFI_SUCCESS}, {7, EFI_VOLUME_FULL}};
  UINT64 isSet = 0, handle = 0;
  EXPECT_EQ(FindPassword(u"AdminPW", &isSet, &handle), EFI_VOLUME_FULL);
  EXPECT_FALSE(Verify(sim::PasswordService::kAdminHandle, u"Secret12"));
  EXPECT_EQ(passwords->Change(sim::PasswordService::kAdminHandle, 1, u"Secret12", u"Newpass99"), EFI_DEVICE_ERROR);
  // Asked on the service object, which the injected failures do not affect: the old password is
  // still the one stored.
  EXPECT_TRUE(siblings->passwords->Matches(u"AdminPW", u"Secret12"));
}

TEST_F(PasswordServiceTest, AnUnreadableStoreIsReportedAndNeverOverwritten) {
  // The second line has a known name but no hash after it, which makes the store as a whole
  // unreadable.
  const std::string broken = "PWSTORE 1\nAdminPW plain-text\n";
  const Bytes bytes(broken.begin(), broken.end());
  ASSERT_EQ(machine.Variables().Put(sim::PasswordService::kStoreName, sim::PasswordService::kStoreGuid,
                                    sim::PasswordService::kStoreAttributes, bytes),
            EFI_SUCCESS);
  // Even a name that is not in the store cannot be added, because saving it would rewrite the
  // variable and lose the contents that could not be read.
  EXPECT_EQ(Create(u"PowerOnPW", u"Secret12"), EFI_VOLUME_CORRUPTED);
  UINT64 isSet = 0, handle = 0;
  EXPECT_EQ(FindPassword(u"AdminPW", &isSet, &handle), EFI_VOLUME_CORRUPTED);
  // The text in the broken line must not pass as a password by plain comparison.
  EXPECT_FALSE(Verify(sim::PasswordService::kAdminHandle, u"plain-text"));
  EXPECT_EQ(Store(), bytes);
  EXPECT_TRUE(machine.Errors().Contains("is not a password hash"));
}

TEST_F(PasswordServiceTest, PresetPasswordsSkipThePolicy) {
  PutMiscFlags();
  // Set on the service object instead of through the protocol. One character would fail the policy
  // in Create, but the name is still checked and the flag byte still follows.
  ASSERT_EQ(siblings->passwords->SetPassword(u"PowerOnPW", u"x"), EFI_SUCCESS);
  EXPECT_EQ(MiscFlags(), (Bytes{0, 0, 1, 0, 0}));
  EXPECT_TRUE(siblings->passwords->Matches(u"PowerOnPW", u"x"));
  EXPECT_EQ(siblings->passwords->SetPassword(u"Other", u"x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(siblings->passwords->RemovePassword(u"PowerOnPW"), EFI_SUCCESS);
  EXPECT_EQ(siblings->passwords->RemovePassword(u"PowerOnPW"), EFI_NOT_FOUND);
  EXPECT_EQ(MiscFlags(), (Bytes{0, 0, 0, 0, 0}));
}

TEST_F(PasswordServiceTest, CallsAreRecordedWithoutTexts) {
  ASSERT_EQ(Create(u"AdminPW", u"Secret12"), EFI_SUCCESS);
  EXPECT_TRUE(Verify(sim::PasswordService::kAdminHandle, u"Secret12"));
  const auto& calls = siblings->passwords->Calls();
  // Only calls through the protocol are logged, and the fixture makes none, so the two calls above
  // are the whole list.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].member, 0u);
  EXPECT_EQ(calls[0].name, u"AdminPW");
  EXPECT_EQ(calls[0].value, 0xFFFFFFFFu);
  EXPECT_EQ(calls[0].status, EFI_SUCCESS);
  EXPECT_EQ(calls[1].member, 3u);
  EXPECT_EQ(calls[1].handle, sim::PasswordService::kAdminHandle);
  // The two values are the second and third arguments that the Verify helper passes, 1 and 0; the
  // size is in bytes, 16 for eight characters.
  EXPECT_EQ(calls[1].value, 1u);
  EXPECT_EQ(calls[1].value2, 0u);
  EXPECT_EQ(calls[1].size, 16u);
  EXPECT_TRUE(calls[1].result);
}

TEST_F(PasswordServiceTest, PasswordEventsAreRecorded) {
  auto* events = Locate<PasswordEventProtocol>(PasswordEventProtocolGuid);
  ASSERT_NE(events, nullptr);
  EXPECT_EQ(events->Notify(u"AdminPW", 1), EFI_SUCCESS);
  // The injected status changes the answer, not the recording: this event is still listed below,
  // while the one with a null name is not.
  siblings->passwordEvents->notifyStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(events->Notify(u"PowerOnPW", 0), EFI_DEVICE_ERROR);
  EXPECT_EQ(events->Notify(nullptr, 0), EFI_INVALID_PARAMETER);
  // A member without a function here answers EFI_UNSUPPORTED and is counted apart from the events.
  EXPECT_EQ(events->Member0(), EFI_UNSUPPORTED);
  const auto& recorded = siblings->passwordEvents->Events();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].name, u"AdminPW");
  EXPECT_EQ(recorded[0].flag, 1);
  EXPECT_EQ(recorded[1].name, u"PowerOnPW");
  EXPECT_EQ(recorded[1].flag, 0);
  EXPECT_EQ(siblings->passwordEvents->UnusedCalls(), 1u);
}

// The jumper is the board's: the answer of platform query selector 1,
// kept across boots.
TEST_F(PasswordServiceTest, ClearPasswordJumperIsThePlatformQueryAnswerOfSelectorOne) {
  EXPECT_FALSE(siblings->ClearPasswordJumperRemoved());
  // Set before the boot, so the check after it shows that the setting outlives a reset.
  siblings->SetClearPasswordJumperRemoved(true);
  machine.Boot();
  EXPECT_TRUE(siblings->ClearPasswordJumperRemoved());
  EXPECT_EQ(siblings->mm->config.queryAnswers.at(1), 1);
  EXPECT_EQ(siblings->mm->config.queryAnswers.at(0), 1) << "selector 0 keeps its answer";
  siblings->SetClearPasswordJumperRemoved(false);
  // Turning the jumper back stores the answer 0; the entry for selector 1 is not erased.
  EXPECT_EQ(siblings->mm->config.queryAnswers.at(1), 0);
}

}  // namespace
