// Every variable the driver reads, as the operating system may have left
// it: wrong sizes (empty, one byte, one byte short, one byte long, a page)
// and wrong attributes (volatile, boot-service only, with time-based
// authentication) - read by the start-up status variables, the End-of-DXE
// refresh and the fill over the standard machine's table. The outcome of
// every case is the safe one: nothing is read past the stored bytes, no
// pool block is left, no variable is created beyond those the driver
// writes, and the simulated firmware sees no misuse (fuzz::StartAndFill's
// checks, run under AddressSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "FuzzSupport.h"
#include "actions/CallbackArgs.h"
#include "config/ConfigAccess.h"
#include "core/ServiceContext.h"
#include "core/SetupVariables.h"
#include "forms/FormPackages.h"
#include "forms/SetupLayouts.h"
#include "sim/ConfigString.h"
#include "sim/DriverState.h"
#include "sim/SetupServices.h"
#include "sim/Siblings.h"
#include "sim/Smbios.h"
#include "sim/Text.h"

extern "C" EFI_STATUS EFIAPI SetupDriverEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

namespace {

constexpr EFI_GUID kManufacturingGuid = {0x8C372886, 0xD814, 0x4E20, {0xA7, 0xC9, 0x88, 0xF1, 0xA7, 0x62, 0x95, 0xFA}};

struct ReadVariable {
  const char16_t* name;
  const EFI_GUID* guid;
  std::size_t size;  // the size the driver expects
};

const ReadVariable kRead[] = {
    {u"HddOptions", &SetupVariableGuid, 8},       {u"PlatformSupport", &SetupVariableGuid, 39},
    {u"KX_TAGS", &SetupVariableGuid, 324},        {u"KxCpuFlags", &SetupVariableGuid, 4},
    {u"SetupMemFlags", &SetupVariableGuid, 4},    {u"FactoryConfig", &FactoryVariableGuid, 500},
    {u"BuildId", &FactoryVariableGuid, 112},      {u"BornOnDate", &kManufacturingGuid, 8},
    {u"BiosInstallDate", &SetupVariableGuid, 16}, {u"PlatformLang", &gEfiGlobalVariableGuid, 6},
};

struct OsCase {
  ReadVariable variable;
  std::size_t size;
  UINT32 attributes;
};

std::vector<OsCase> Cases() {
  std::vector<OsCase> cases;
  for (const auto& v : kRead) {
    // The right size with the right attributes is what every other test
    // runs; here each wrong size with the usual attributes, and the right
    // size with each wrong attribute set.
    for (std::size_t size : {std::size_t{1}, v.size - 1, v.size + 1, std::size_t{4096}})
      cases.push_back({v, size, 0x7u});
    for (UINT32 attributes : {0x6u, 0x2u, 0x27u}) cases.push_back({v, v.size, attributes});
  }
  return cases;
}

class OsVariables : public ::testing::TestWithParam<OsCase> {};

TEST_P(OsVariables, AreReadSafely) {
  const OsCase& c = GetParam();
  const fuzz::Bytes table = sim::MachineProfile::Default().smbios.Bytes();
  // A text-like value without any terminator: digits all through.
  fuzz::Bytes digits(c.size, '9');
  fuzz::StartAndFill(&table, {{c.variable.name, *c.variable.guid, c.attributes, digits}});
}

INSTANTIATE_TEST_SUITE_P(Table, OsVariables, ::testing::ValuesIn(Cases()), [](const auto& info) {
  const OsCase& c = info.param;
  return sim::Utf8Of(c.variable.name) + "_" + std::to_string(c.size) + "_attr" + std::to_string(c.attributes);
});

}  // namespace

// ---------------------------------------------------------------------------
// The variables the action items read themselves, each case with its
// outcome, through the driver's Callback with the four form sets open.
// ---------------------------------------------------------------------------
namespace {

// (A variable with time-based authentication cannot be created without its
// authentication data; the variable service refuses it.)
constexpr UINT32 kNvBsRt = 0x7, kNvBs = 0x3, kBs = 0x2, kBsRt = 0x6;
constexpr char16_t kAdministrator[] = u"Admin#Pass7";

enum class Reader { SmcInProgress, AudioAlert, TextModeUefiDriver };

// What the driver does with the variable as the case leaves it.
enum class Outcome {
  AdministratorCheckSkipped,  // SmcInProgress honoured: no password prompt
  AdministratorAsked,         // SmcInProgress ignored (missing, zero, too long, or writable by the OS)
  AlertPlayed,                // KX_AudioAlert read whole: both first bytes set
  NoAlert,                    // KX_AudioAlert too short or a byte zero: silent
  QuestionsOff,               // KX_IsTextModeUefiDriver non-zero: every question EFI_UNSUPPORTED
  QuestionsOn,                // KX_IsTextModeUefiDriver ignored (zero, or too long to read into a byte)
};
const char* OutcomeName(Outcome o) {
  switch (o) {
    case Outcome::AdministratorCheckSkipped:
      return "AdministratorCheckSkipped";
    case Outcome::AdministratorAsked:
      return "AdministratorAsked";
    case Outcome::AlertPlayed:
      return "AlertPlayed";
    case Outcome::NoAlert:
      return "NoAlert";
    case Outcome::QuestionsOff:
      return "QuestionsOff";
    case Outcome::QuestionsOn:
      return "QuestionsOn";
  }
  return "?";
}

struct ActionVariableCase {
  const char* name;
  Reader reader;
  fuzz::Bytes data;
  UINT32 attributes;
  Outcome outcome;
};
void PrintTo(const ActionVariableCase& c, std::ostream* os) { *os << c.name << " -> " << OutcomeName(c.outcome); }

class ActionVariables : public e2e::EndToEnd, public ::testing::WithParamInterface<ActionVariableCase> {
 protected:
  void SetUp() override {
    e2e::EndToEnd::SetUp();
    siblings().passwords->cost = sim::PasswordService::LightCost();
    StartDriver();
  }
  EFI_STATUS Call(EFI_QUESTION_ID question, std::size_t row) {
    const EFI_HII_CONFIG_ACCESS_PROTOCOL* access = &gSetup.Instances[row].ConfigAccess;
    EFI_IFR_TYPE_VALUE value{};
    EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
    machine().MakeCurrent();
    return access->Callback(access, EFI_BROWSER_ACTION_CHANGED, question, EFI_IFR_TYPE_ACTION, &value, &request);
  }
};

const char16_t* NameOf(Reader r) {
  switch (r) {
    case Reader::SmcInProgress:
      return u"SmcInProgress";
    case Reader::AudioAlert:
      return u"KX_AudioAlert";
    case Reader::TextModeUefiDriver:
      return u"KX_IsTextModeUefiDriver";
  }
  return u"";
}

TEST_P(ActionVariables, HaveTheirOutcome) {
  const ActionVariableCase& c = GetParam();
  (void)machine().Variables().Erase(NameOf(c.reader), SetupVariableGuid);
  ASSERT_EQ(machine().Variables().Put(NameOf(c.reader), SetupVariableGuid, c.attributes, c.data), EFI_SUCCESS);
  ASSERT_EQ(siblings().passwords->SetPassword(u"AdminPW", kAdministrator), EFI_SUCCESS);
  Open({e2e::kMainRow, e2e::kSecurityRow});
  const std::uint64_t mark = machine().Memory().NextSerial();
  const auto before = fuzz::VariableKeys(machine());

  switch (c.outcome) {
    case Outcome::AdministratorCheckSkipped:
    case Outcome::AdministratorAsked: {
      siblings().popups->QueueText(u"Wrong#Pass1");
      EXPECT_EQ(Call(QID_RESTORE_SECURITY_DEFAULTS, e2e::kSecurityRow), EFI_SUCCESS);
      const bool asked = siblings().popups->TextEntries().size() == 1;
      EXPECT_EQ(asked, c.outcome == Outcome::AdministratorAsked);
      // Skipped: the defaults were restored and the machine reset; asked
      // with a wrong password: nothing happened.
      EXPECT_EQ(machine().ResetCount() > 0, c.outcome == Outcome::AdministratorCheckSkipped);
      siblings().popups->answers.clear();
      break;
    }
    case Outcome::AlertPlayed:
    case Outcome::NoAlert: {
      siblings().popups->QueueText(u"Wrong#Pass1");
      EXPECT_EQ(Call(QID_RESTORE_SECURITY_DEFAULTS, e2e::kSecurityRow), EFI_SUCCESS);
      EXPECT_EQ(siblings().alerts->Played().size(), c.outcome == Outcome::AlertPlayed ? 1u : 0u);
      break;
    }
    case Outcome::QuestionsOff:
    case Outcome::QuestionsOn: {
      siblings().dialogs->QueueText(u"5CG1234XYZ");
      const EFI_STATUS status = Call(QID_SERIAL_NUMBER, e2e::kMainRow);
      EXPECT_EQ(status, c.outcome == Outcome::QuestionsOff ? EFI_UNSUPPORTED : EFI_SUCCESS);
      EXPECT_EQ(siblings().dialogs->Inputs().size(), c.outcome == Outcome::QuestionsOff ? 0u : 1u);
      siblings().dialogs->answers.clear();
      break;
    }
  }
  EXPECT_EQ(machine().Memory().LeaksSince(mark).count, 0u) << machine().Memory().LeaksSince(mark).Describe();
  EXPECT_TRUE(machine().Errors().Empty()) << machine().Errors().Entries().front();
  // The variable itself is never rewritten by the reader.
  const auto now = machine().Variables().Find(NameOf(c.reader), SetupVariableGuid);
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(now->data, c.data);
  EXPECT_EQ(now->attributes, c.attributes);
  // Reading creates nothing (a restore that was let through may write its
  // status variables anew, which exist already).
  for (const auto& key : fuzz::VariableKeys(machine()))
    EXPECT_NE(std::find(before.begin(), before.end(), key), before.end()) << sim::Utf8Of(key.first) << " created";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ActionVariables,
    ::testing::Values(
        // SmcInProgress: one byte read into a one-byte buffer; honoured only
        // when the operating system cannot have written it (no runtime access).
        ActionVariableCase{
            "SmcSetBootServiceOnly", Reader::SmcInProgress, {1}, kNvBs, Outcome::AdministratorCheckSkipped},
        ActionVariableCase{"SmcSetVolatile", Reader::SmcInProgress, {1}, kBs, Outcome::AdministratorCheckSkipped},
        ActionVariableCase{"SmcSetWithRuntimeAccess", Reader::SmcInProgress, {1}, kNvBsRt, Outcome::AdministratorAsked},
        ActionVariableCase{"SmcSetVolatileRuntime", Reader::SmcInProgress, {1}, kBsRt, Outcome::AdministratorAsked},
        ActionVariableCase{"SmcZero", Reader::SmcInProgress, {0}, kNvBs, Outcome::AdministratorAsked},
        ActionVariableCase{"SmcTwoBytes", Reader::SmcInProgress, {1, 1}, kNvBs, Outcome::AdministratorAsked},
        ActionVariableCase{"SmcPage", Reader::SmcInProgress, fuzz::Bytes(4096, 1), kNvBs, Outcome::AdministratorAsked},
        // KX_AudioAlert: read whole, whatever its attributes (it only
        // decides whether a sound is made); the first two bytes count.
        ActionVariableCase{"AlertOneByte", Reader::AudioAlert, {1}, kNvBsRt, Outcome::NoAlert},
        ActionVariableCase{"AlertTwoBytes", Reader::AudioAlert, {1, 1}, kNvBsRt, Outcome::AlertPlayed},
        ActionVariableCase{"AlertPage", Reader::AudioAlert, fuzz::Bytes(4096, 1), kNvBsRt, Outcome::AlertPlayed},
        ActionVariableCase{"AlertSecondByteZero", Reader::AudioAlert, {1, 0, 1}, kNvBsRt, Outcome::NoAlert},
        ActionVariableCase{"AlertVolatile", Reader::AudioAlert, {1, 1}, kBs, Outcome::AlertPlayed},
        // KX_IsTextModeUefiDriver: one byte read into a one-byte buffer;
        // non-zero turns the questions off, whatever the attributes (it can
        // only switch the driver's own items off).
        ActionVariableCase{"TextModeSet", Reader::TextModeUefiDriver, {1}, kNvBsRt, Outcome::QuestionsOff},
        ActionVariableCase{"TextModeSetVolatile", Reader::TextModeUefiDriver, {1}, kBs, Outcome::QuestionsOff},
        ActionVariableCase{"TextModeZero", Reader::TextModeUefiDriver, {0}, kNvBsRt, Outcome::QuestionsOn},
        ActionVariableCase{"TextModeTwoBytes", Reader::TextModeUefiDriver, {1, 1}, kNvBsRt, Outcome::QuestionsOn},
        ActionVariableCase{"TextModePage", Reader::TextModeUefiDriver, fuzz::Bytes(4096, 1), kNvBsRt,
                           Outcome::QuestionsOn}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// ---------------------------------------------------------------------------
// Every varstore variable as the operating system may leave it, read and
// stored through ExtractConfig and RouteConfig, each case with its outcome.
// ---------------------------------------------------------------------------
namespace {

enum class StoredAs { OneByteShort, OneByteLong, Volatile, BootServiceOnly };
const char* StoredName(StoredAs s) {
  switch (s) {
    case StoredAs::OneByteShort:
      return "OneByteShort";
    case StoredAs::OneByteLong:
      return "OneByteLong";
    case StoredAs::Volatile:
      return "Volatile";
    case StoredAs::BootServiceOnly:
      return "BootServiceOnly";
  }
  return "?";
}

struct VarStoreCase {
  SetupLayout::VariableEntry variable;
  StoredAs stored;
};

void PrintTo(const VarStoreCase& c, std::ostream* os) { *os << c.variable.AsciiName << " " << StoredName(c.stored); }

class VarStoreVariables : public ::testing::TestWithParam<VarStoreCase> {
 protected:
  static void SetUpTestSuite() {
    platform_ = new sim::Platform();
    platform_->Boot();
    sim::RestoreDriverLoadState();
    for (const auto& v : SetupLayout::Variables)
      ASSERT_EQ(platform_->machine().Variables().Put(v.Name, v.VendorGuid, 0x7, fuzz::Bytes(v.Size, 0x11)),
                EFI_SUCCESS);
    ASSERT_EQ(platform_->machine().StartImage(SetupDriverEntryPoint), EFI_SUCCESS);
  }
  static void TearDownTestSuite() {
    delete platform_;
    platform_ = nullptr;
  }
  static sim::Platform* platform_;
};
sim::Platform* VarStoreVariables::platform_ = nullptr;

std::u16string HeaderOf(const SetupLayout::VariableEntry& v) {
  std::vector<std::uint8_t> path = {0x01, 0x04, 0x14, 0x00};
  const auto* guid = reinterpret_cast<const std::uint8_t*>(&MainFormSetGuid);
  path.insert(path.end(), guid, guid + sizeof(EFI_GUID));
  path.insert(path.end(), {0x7F, 0xFF, 0x04, 0x00});
  return sim::MakeConfigHdr(v.VendorGuid, std::u16string_view(reinterpret_cast<const char16_t*>(v.Name)), path);
}

// The outcomes:
//  - ExtractConfig of the whole varstore: a variable shorter than the
//    varstore is refused with the routing service's EFI_DEVICE_ERROR (the
//    block does not hold the bytes asked for); a longer one gives its first
//    bytes; the attributes do not matter.
//  - RouteConfig of the first byte: the variable is stored at the size it
//    has, with the attributes it has (a longer variable keeps its extra
//    bytes); an element past the end of a shorter variable is refused with
//    EFI_BUFFER_TOO_SMALL and nothing is written. FactoryConfigFlags is
//    reported stored and never written; FactoryConfig and BuildId go to the
//    factory-data handler (not part of this table).
TEST_P(VarStoreVariables, AreReadAndStoredAsTheyAre) {
  const VarStoreCase& c = GetParam();
  const SetupLayout::VariableEntry& v = c.variable;
  sim::Machine& machine = platform_->machine();
  const std::u16string_view name(reinterpret_cast<const char16_t*>(v.Name));
  std::size_t size = v.Size;
  UINT32 attributes = 0x7;
  if (c.stored == StoredAs::OneByteShort) size = v.Size - 1;
  if (c.stored == StoredAs::OneByteLong) size = v.Size + 1;
  if (c.stored == StoredAs::Volatile) attributes = 0x6;
  if (c.stored == StoredAs::BootServiceOnly) attributes = 0x3;
  fuzz::Bytes stored(size);
  for (std::size_t i = 0; i < size; ++i) stored[i] = static_cast<std::uint8_t>(0x30 + i % 64);
  (void)machine.Variables().Erase(name, v.VendorGuid);
  ASSERT_EQ(machine.Variables().Put(name, v.VendorGuid, attributes, stored), EFI_SUCCESS);
  const std::uint64_t mark = machine.Memory().NextSerial();
  const std::u16string header = HeaderOf(v);

  // ExtractConfig of the whole varstore.
  const sim::BlockRange whole{0, v.Size};
  const std::u16string request = sim::MakeBlockRequest(header, std::span<const sim::BlockRange>(&whole, 1));
  CHAR16* progress = nullptr;
  CHAR16* results = nullptr;
  const EFI_STATUS extract =
      ExtractConfig(nullptr, reinterpret_cast<const CHAR16*>(request.c_str()), &progress, &results);
  if (c.stored == StoredAs::OneByteShort) {
    EXPECT_EQ(extract, EFI_DEVICE_ERROR);
    EXPECT_EQ(results, nullptr);
  } else {
    ASSERT_EQ(extract, EFI_SUCCESS);
    ASSERT_NE(results, nullptr);
    const fuzz::Bytes first(stored.begin(), stored.begin() + v.Size);
    const std::u16string expected = header + sim::MakeBlockResponseElement(0, first);
    EXPECT_EQ(sim::ViewOf(results), expected) << "the first bytes of the variable";
    (void)machine.BootServices()->FreePool(results);
  }

  // RouteConfig of the first byte, and of the varstore's last byte.
  const bool dropped = name == u"FactoryConfigFlags";
  for (std::size_t offset : {std::size_t{0}, std::size_t{v.Size - 1u}}) {
    const std::uint8_t changed[1] = {static_cast<std::uint8_t>(stored[0] ^ 0xFF)};
    const std::u16string response = header + sim::MakeBlockResponseElement(offset, changed);
    const EFI_STATUS route = RouteConfig(nullptr, reinterpret_cast<const CHAR16*>(response.c_str()), &progress);
    const auto now = machine.Variables().Find(name, v.VendorGuid);
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->attributes, attributes) << "stored with the attributes it has";
    EXPECT_EQ(now->data.size(), size) << "stored at the size it has";
    if (dropped) {
      EXPECT_EQ(route, EFI_SUCCESS);
      EXPECT_EQ(now->data, stored);
    } else if (offset >= size) {
      EXPECT_EQ(route, EFI_BUFFER_TOO_SMALL) << "an element past its end";
      EXPECT_EQ(now->data, stored) << "nothing written";
    } else {
      EXPECT_EQ(route, EFI_SUCCESS) << "offset " << offset;
      fuzz::Bytes expected = stored;
      expected[offset] = changed[0];
      EXPECT_EQ(now->data, expected) << "offset " << offset;
    }
    (void)machine.Variables().Put(name, v.VendorGuid, attributes, stored);
  }
  EXPECT_EQ(machine.Memory().LeaksSince(mark).count, 0u) << machine.Memory().LeaksSince(mark).Describe();
  EXPECT_TRUE(machine.Errors().Empty());
  (void)machine.Variables().Erase(name, v.VendorGuid);
  ASSERT_EQ(machine.Variables().Put(name, v.VendorGuid, 0x7, fuzz::Bytes(v.Size, 0x11)), EFI_SUCCESS);
}

std::vector<VarStoreCase> VarStoreCases() {
  std::vector<VarStoreCase> cases;
  for (const auto& v : SetupLayout::Variables) {
    const std::string name = v.AsciiName;
    if (v.VarStoreId == 0 || name == "FactoryConfig" || name == "BuildId") continue;
    for (StoredAs s : {StoredAs::OneByteShort, StoredAs::OneByteLong, StoredAs::Volatile, StoredAs::BootServiceOnly}) {
      if (s == StoredAs::OneByteShort && v.Size < 2) continue;
      cases.push_back({v, s});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Layouts, VarStoreVariables, ::testing::ValuesIn(VarStoreCases()), [](const auto& info) {
  return std::string(info.param.variable.AsciiName) + "_" + StoredName(info.param.stored);
});

}  // namespace
