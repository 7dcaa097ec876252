// What the simulated form browser shows of "Security" over the real driver
// on the standard platform, for the states of the setup run, the display
// flags and the capability bytes the menu depends on.
//
// Every varstore of the form set exists before the boot (settings,
// non-volatile, zero-filled); the driver starts and writes its status
// variables; then the bytes of a state are stored, as the sign-in and the
// other firmware components do before the menus are shown, and a session
// opens "Security". The bytes are addressed through the variable layouts.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "core/ServiceContext.h"
#include "forms/FormPackages.h"
#include "forms/SetupLayouts.h"
#include "ifr/Reader.h"
#include "sim/Browser.h"
#include "sim/HiiDatabase.h"
#include "sim/Platform.h"
#include "sim/Text.h"

namespace {

using sim::Visibility;
namespace L = SetupLayout;

constexpr UINT32 kSettingAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// One byte of a variable, by layout.
struct ByteOf {
  const CHAR16* name;
  EFI_GUID guid;
  UINT16 offset;
  UINT8 value;
};
#define SET(Var, Field, Value) \
  ByteOf { L::Var::Name, L::Var::VendorGuid, L::Var::Field.Offset, Value }

// What is looked at: a question by id, or another statement by form and
// prompt.
struct Seen {
  EFI_QUESTION_ID question = 0;
  EFI_FORM_ID form = 0;
  EFI_STRING_ID prompt = 0;
  Visibility visibility = Visibility::Shown;
};
Seen Q(EFI_QUESTION_ID question, Visibility visibility) { return {question, 0, 0, visibility}; }
Seen S(EFI_FORM_ID form, EFI_STRING_ID prompt, Visibility visibility) { return {0, form, prompt, visibility}; }

constexpr Visibility kShown = Visibility::Shown;
constexpr Visibility kGreyed = Visibility::GrayedOut;
constexpr Visibility kHidden = Visibility::Suppressed;

// Texts of the statements without a question that the cases look at.
constexpr EFI_STRING_ID kTxtNote = 0x36C;               // form 0x1
constexpr EFI_STRING_ID kActivationActive = 0x37D;      // form 0x1
constexpr EFI_STRING_ID kActivationInactive = 0x37E;    // form 0x1
constexpr EFI_STRING_ID kPermanentDisableYes = 0x37B;   // form 0x1
constexpr EFI_STRING_ID kPermanentDisableNo = 0x37C;    // form 0x1
constexpr EFI_STRING_ID kMbrUnavailable = 0x39F;        // form 0xC
constexpr EFI_STRING_ID kGptUnavailable = 0x3A2;        // form 0xC
constexpr EFI_STRING_ID kRequiresAdminNote = 0x3A8;     // form 0xB
constexpr EFI_STRING_ID kForeignWithAdmin = 0x395;      // form 0x9, block C1
constexpr EFI_STRING_ID kForeignWithoutAdmin = 0x39B;   // form 0x9, block C2
constexpr EFI_STRING_ID kStateCannotChange = 0x38E;     // form 0x9, block C3
constexpr EFI_STRING_ID kAutomaticNeedsAdmin = 0x394;   // form 0x9
constexpr EFI_STRING_ID kAutomaticVsRegular = 0x39A;    // form 0x9
constexpr EFI_STRING_ID kAutomaticLockedLine1 = 0x398;  // form 0x9
constexpr EFI_STRING_ID kAutomaticLockedLine2 = 0x399;  // form 0x9

struct Case {
  const char* name;
  std::vector<ByteOf> bytes;  // over the base state, in order
  std::vector<Seen> seen;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The base state: settings may be changed, no password exists, and every
// capability the menu asks about is present and on (so that each case
// shows the effect of its own bytes).
std::vector<ByteOf> BaseState() {
  return {
      SET(SetupMiscMemFlags, SettingsEditable, 1),
      SET(SetupMiscMemFlags, AdminPasswordSet, 0),
      SET(SetupMiscMemFlags, PowerOnPasswordSet, 0),
      SET(SetupMiscMemFlags, FingerprintReaderPresent, 1),
      SET(PwDisplay, AdminPasswordItemsGreyed, 0),
      SET(PwDisplay, PowerOnPasswordItemsGreyed, 0),
      SET(PlatformSupport, TpmPresent, 1),
      SET(PlatformSupport, TpmMayBeTurnedOff, 1),
      SET(PlatformSupport, ClearPasswordJumperPresent, 1),
      SET(PlatformSupport, IntrusionPreventionAvailable, 1),
      SET(PlatformSupport, IntrusionDetectionAvailable, 1),
      SET(SecurtiyMemFlags, TpmStateChangeable, 1),
      SET(SecurtiyMemFlags, SecurityState, 0),
      SET(FactoryConfigFlags, TheftRecoveryFactoryDisabled, 0),
      SET(FactoryConfigFlags, TpmRemoved, 0),
      SET(IntelTechnologiesOptions, Vtx, 1),
      SET(IntelTechnologiesOptions, Vtd, 1),
      SET(IntelTechnologiesOptions, TxtSupported, 1),
      SET(SoftwareGuardTech, SgxSupported, 1),
      SET(TpmOptions, TpmDevice, 1),
      SET(TpmOptions, TpmState, 1),
      SET(KX_SecurityOptions, PasswordMinimumLength, 8),
      SET(KX_SecurityOptions, ClearPasswordJumper, 1),
      SET(WakeOnLanPowerOnPasswordPolicy, Policy, 1),
      SET(KX_BastelSetup, NetworkConfigMismatch, 1),
      SET(KX_BastelSetup, NetworkProtectionSupported, 1),
      SET(IntrusionDetectionConfiguration, RuntimeIntrusionDetection, 1),
      SET(KX_Cordane, DrivePasswordSupported, 1),
      SET(KX_Cordane, MasterPasswordChangeable, 1),
      SET(KX_MbrSaveRestore, DriveHasMbr, 1),
      SET(KX_GptSaveRestore, DriveHasGpt, 1),
  };
}

// clang-format off
const Case kCases[] = {
    // The administrator password decides create or change, and whether the
    // restore of security defaults asks first.
    {"AdminPasswordNotSet", {SET(SetupMiscMemFlags, AdminPasswordSet, 0)},
     {Q(0x2027, kShown), Q(0x2015, kHidden), Q(0x8, kShown), Q(0x201C, kHidden),
      Q(0x2025, kGreyed), S(0xB, kRequiresAdminNote, kGreyed)}},
    {"AdminPasswordSet", {SET(SetupMiscMemFlags, AdminPasswordSet, 1)},
     {Q(0x2027, kHidden), Q(0x2015, kShown), Q(0x8, kHidden), Q(0x201C, kShown),
      Q(0x2025, kShown), S(0xB, kRequiresAdminNote, kHidden)}},
    {"PowerOnPasswordNotSet", {SET(SetupMiscMemFlags, PowerOnPasswordSet, 0)},
     {Q(0x2028, kShown), Q(0x2014, kHidden)}},
    {"PowerOnPasswordSet", {SET(SetupMiscMemFlags, PowerOnPasswordSet, 1)},
     {Q(0x2028, kHidden), Q(0x2014, kShown)}},
    // "Password Policies" needs a password of either kind.
    {"NoPasswordGreysThePolicies", {},
     {Q(0x1, kGreyed)}},
    {"AdminPasswordOpensThePolicies", {SET(SetupMiscMemFlags, AdminPasswordSet, 1)},
     {Q(0x1, kShown)}},
    {"PowerOnPasswordOpensThePolicies", {SET(SetupMiscMemFlags, PowerOnPasswordSet, 1)},
     {Q(0x1, kShown)}},
    // PwDisplay greys the items of its password whatever else holds.
    {"PwDisplayGreysCreateAdmin", {SET(PwDisplay, AdminPasswordItemsGreyed, 1)},
     {Q(0x2027, kGreyed), Q(0x2028, kShown)}},
    {"PwDisplayGreysChangeAdmin",
     {SET(PwDisplay, AdminPasswordItemsGreyed, 1), SET(SetupMiscMemFlags, AdminPasswordSet, 1)},
     {Q(0x2015, kGreyed), Q(0x201C, kShown), Q(0x1, kShown)}},
    {"PwDisplayGreysTheAdminItemsAlsoWhenViewOnly",
     {SET(PwDisplay, AdminPasswordItemsGreyed, 1), SET(SetupMiscMemFlags, SettingsEditable, 0)},
     {Q(0x2027, kGreyed)}},
    {"PwDisplayGreysThePowerOnItems",
     {SET(PwDisplay, PowerOnPasswordItemsGreyed, 1)},
     {Q(0x2028, kGreyed), Q(0x2027, kShown)}},
    {"PwDisplayGreysChangePowerOn",
     {SET(PwDisplay, PowerOnPasswordItemsGreyed, 1), SET(SetupMiscMemFlags, PowerOnPasswordSet, 1)},
     {Q(0x2014, kGreyed)}},
    // A view-only run greys every setting bound to it.
    {"ViewOnlyGreysTheSettings", {SET(SetupMiscMemFlags, SettingsEditable, 0)},
     {Q(0x2027, kGreyed), Q(0x3, kGreyed), Q(0x5, kGreyed), Q(0x3011, kGreyed), Q(0x3012, kGreyed),
      Q(0x7, kGreyed), Q(0x2016, kGreyed), Q(0x2017, kGreyed), Q(0x2018, kGreyed), Q(0x16, kGreyed),
      Q(0x2025, kGreyed), S(0x1, kTxtNote, kHidden),
      Q(0x2028, kShown), Q(0x4, kShown), Q(0x6, kShown), Q(0x2, kShown)}},
    {"ViewOnlyGreysChangeAdmin",
     {SET(SetupMiscMemFlags, SettingsEditable, 0), SET(SetupMiscMemFlags, AdminPasswordSet, 1)},
     {Q(0x2015, kGreyed), Q(0x2025, kGreyed), S(0xB, kRequiresAdminNote, kHidden)}},
    {"NoFingerprintReader", {SET(SetupMiscMemFlags, FingerprintReaderPresent, 0)},
     {Q(0x2, kHidden)}},
    // TXT: selectable once VTx, VTd, TPM device and TPM state are all on;
    // until then the note says so.
    {"TxtReady", {},
     {Q(0x3011, kShown), S(0x1, kTxtNote, kHidden)}},
    {"TxtWithoutVtx", {SET(IntelTechnologiesOptions, Vtx, 0)},
     {Q(0x3011, kGreyed), S(0x1, kTxtNote, kGreyed)}},
    {"TxtWithoutVtd", {SET(IntelTechnologiesOptions, Vtd, 0)},
     {Q(0x3011, kGreyed), S(0x1, kTxtNote, kGreyed)}},
    {"TxtWithTpmDeviceHidden", {SET(TpmOptions, TpmDevice, 0)},
     {Q(0x3011, kGreyed), S(0x1, kTxtNote, kGreyed)}},
    {"TxtWithTpmStateOff", {SET(TpmOptions, TpmState, 0)},
     {Q(0x3011, kGreyed), S(0x1, kTxtNote, kGreyed)}},
    {"TxtUnsupported", {SET(IntelTechnologiesOptions, TxtSupported, 0)},
     {Q(0x3011, kHidden), S(0x1, kTxtNote, kHidden), Q(0x3, kShown)}},
    {"TpmRemovedAtTheFactory", {SET(FactoryConfigFlags, TpmRemoved, 1), SET(IntelTechnologiesOptions, Vtx, 0)},
     {Q(0x3, kHidden), Q(0x3011, kHidden), S(0x1, kTxtNote, kHidden)}},
    {"NoTpm", {SET(PlatformSupport, TpmPresent, 0)},
     {Q(0x3, kHidden), Q(0x3011, kShown)}},
    {"NoSgx", {SET(SoftwareGuardTech, SgxSupported, 0)},
     {Q(0x3012, kHidden)}},
    {"SgxSupported", {},
     {Q(0x3012, kShown)}},
    // The TPM form.
    {"TpmMayNotBeTurnedOff", {SET(PlatformSupport, TpmMayBeTurnedOff, 0)},
     {Q(0x2016, kGreyed), Q(0x2017, kGreyed), Q(0x2018, kShown)}},
    {"TpmMayNotBeTurnedOffButIsOff",
     {SET(PlatformSupport, TpmMayBeTurnedOff, 0), SET(TpmOptions, TpmDevice, 0), SET(TpmOptions, TpmState, 0)},
     {Q(0x2016, kShown), Q(0x2017, kShown)}},
    {"TpmStateLocked", {SET(SecurtiyMemFlags, TpmStateChangeable, 0)},
     {Q(0x2016, kShown), Q(0x2017, kGreyed), Q(0x2018, kGreyed), Q(0x16, kShown)}},
    // The theft-recovery state lines.
    {"TheftRecoveryInactive", {},
     {S(0x1, kActivationActive, kHidden), S(0x1, kActivationInactive, kShown),
      S(0x1, kPermanentDisableYes, kHidden), S(0x1, kPermanentDisableNo, kShown)}},
    {"TheftRecoveryActive", {SET(TheftRecoveryFlags, ModuleActive, 1)},
     {S(0x1, kActivationActive, kShown), S(0x1, kActivationInactive, kHidden)}},
    {"TheftRecoveryDisabledByTheUser", {SET(TheftRecoveryUserDisable, PermanentlyDisabled, 1)},
     {S(0x1, kPermanentDisableYes, kShown), S(0x1, kPermanentDisableNo, kHidden)}},
    {"TheftRecoveryDisabledAtTheFactory", {SET(FactoryConfigFlags, TheftRecoveryFactoryDisabled, 1)},
     {S(0x1, kPermanentDisableYes, kShown), S(0x1, kPermanentDisableNo, kHidden)}},
    // The password policy form.
    {"ClearPasswordJumperAbsent", {SET(PlatformSupport, ClearPasswordJumperPresent, 0)},
     {Q(0xF, kHidden), Q(0x10, kShown)}},
    // Hard Drive Utilities: each save/restore setting or its note.
    {"DriveWithMbrAndGpt", {},
     {Q(0x17, kShown), S(0xC, kMbrUnavailable, kHidden), Q(0x18, kShown), S(0xC, kGptUnavailable, kHidden)}},
    {"DriveWithoutMbrOrGpt", {SET(KX_MbrSaveRestore, DriveHasMbr, 0), SET(KX_GptSaveRestore, DriveHasGpt, 0)},
     {Q(0x17, kHidden), S(0xC, kMbrUnavailable, kGreyed), Q(0x18, kHidden), S(0xC, kGptUnavailable, kGreyed)}},
    // BIOS Bastel: network controller protection.
    {"NetworkProtectionOffered", {},
     {Q(0x2024, kShown), Q(0x1F, kShown)}},
    {"NetworkConfigurationMatches", {SET(KX_BastelSetup, NetworkConfigMismatch, 0)},
     {Q(0x2024, kGreyed), Q(0x1F, kShown)}},
    {"NetworkProtectionUnsupported", {SET(KX_BastelSetup, NetworkProtectionSupported, 0)},
     {Q(0x2024, kHidden), Q(0x1F, kHidden)}},
    {"NetworkProtectionWithheldBySecurityState", {SET(SecurtiyMemFlags, SecurityState, 1)},
     {Q(0x2024, kHidden), Q(0x1F, kHidden)}},
    // BIOS Bastel: the intrusion items.
    {"NoIntrusionFeature",
     {SET(PlatformSupport, IntrusionPreventionAvailable, 0), SET(PlatformSupport, IntrusionDetectionAvailable, 0)},
     {Q(0x21, kHidden), Q(0x22, kHidden), Q(0x23, kHidden)}},
    {"IntrusionPreventionOnly", {SET(PlatformSupport, IntrusionDetectionAvailable, 0)},
     {Q(0x21, kShown), Q(0x22, kHidden), Q(0x23, kShown)}},
    {"IntrusionDetectionOnly", {SET(PlatformSupport, IntrusionPreventionAvailable, 0)},
     {Q(0x21, kHidden), Q(0x22, kShown), Q(0x23, kShown)}},
    {"IntrusionDetectionOffGreysThePolicy", {SET(IntrusionDetectionConfiguration, RuntimeIntrusionDetection, 0)},
     {Q(0x21, kShown), Q(0x22, kShown), Q(0x23, kGreyed)}},
    // Cordane Security Options (form 0x9), by the selected drive's state.
    {"DriveAutomaticElsewhereWithAdmin",
     {SET(SetupMiscMemFlags, AdminPasswordSet, 1), SET(KX_Cordane, AutomaticEnabledElsewhere, 1)},
     {S(0x9, kForeignWithAdmin, kShown), Q(0x301B, kShown), Q(0x1D, kShown), S(0x9, kForeignWithoutAdmin, kHidden),
      S(0x9, kStateCannotChange, kHidden), Q(0x2026, kHidden), Q(0x2022, kHidden), Q(0x2021, kHidden),
      Q(0x2020, kHidden), Q(0x201F, kHidden), S(0x9, kAutomaticLockedLine1, kHidden)}},
    {"DriveAutomaticElsewhereWithoutAdmin", {SET(KX_Cordane, AutomaticEnabledElsewhere, 1)},
     {S(0x9, kForeignWithAdmin, kHidden), Q(0x301B, kHidden), S(0x9, kForeignWithoutAdmin, kShown),
      Q(0x2026, kHidden), Q(0x2022, kHidden)}},
    {"DriveStateFrozen", {SET(SetupMiscMemFlags, AdminPasswordSet, 1), SET(KX_Cordane, ChangesBlockedFirst, 1)},
     {S(0x9, kStateCannotChange, kShown), Q(0x2026, kHidden), Q(0x2022, kHidden), Q(0x2021, kHidden),
      Q(0x201E, kHidden), S(0x9, kForeignWithAdmin, kHidden)}},
    {"DriveWithoutPasswordSupport",
     {SET(SetupMiscMemFlags, AdminPasswordSet, 1), SET(KX_Cordane, DrivePasswordSupported, 0),
      SET(KX_Cordane, ChangesBlockedSecond, 1)},
     {S(0x9, kStateCannotChange, kHidden), Q(0x2026, kHidden), Q(0x2022, kHidden), Q(0x2020, kHidden),
      S(0x9, kAutomaticLockedLine1, kHidden)}},
    {"DrivePasswordOff", {SET(SetupMiscMemFlags, AdminPasswordSet, 1)},
     {Q(0x2026, kShown), Q(0x2022, kShown), Q(0x2021, kShown), Q(0x2020, kHidden), Q(0x201E, kHidden),
      Q(0x201F, kHidden), S(0x9, kAutomaticNeedsAdmin, kHidden), S(0x9, kAutomaticVsRegular, kHidden),
      S(0x9, kAutomaticLockedLine1, kHidden), S(0x9, kAutomaticLockedLine2, kHidden)}},
    {"DrivePasswordOffWithoutAdmin", {},
     {Q(0x2026, kGreyed), S(0x9, kAutomaticNeedsAdmin, kShown), Q(0x2022, kShown)}},
    {"DrivePasswordOn", {SET(SetupMiscMemFlags, AdminPasswordSet, 1), SET(KX_Cordane, DrivePasswordEnabled, 1)},
     {Q(0x2026, kGreyed), Q(0x2022, kHidden), Q(0x2021, kHidden), Q(0x2020, kShown), Q(0x201E, kShown),
      Q(0x201F, kShown), S(0x9, kAutomaticVsRegular, kShown), S(0x9, kAutomaticNeedsAdmin, kHidden)}},
    {"DriveMasterPasswordFixed",
     {SET(SetupMiscMemFlags, AdminPasswordSet, 1), SET(KX_Cordane, DrivePasswordEnabled, 1),
      SET(KX_Cordane, MasterPasswordChangeable, 0)},
     {Q(0x2020, kHidden), Q(0x201E, kShown), Q(0x201F, kShown)}},
    {"DriveAutomaticOn",
     {SET(SetupMiscMemFlags, AdminPasswordSet, 1), SET(KX_Cordane, DrivePasswordEnabled, 1),
      SET(KX_Cordane, AutomaticDrivePassword, 1)},
     {Q(0x2026, kShown), Q(0x2022, kGreyed), Q(0x2021, kGreyed), Q(0x2020, kHidden), Q(0x201E, kHidden),
      Q(0x201F, kHidden), S(0x9, kAutomaticLockedLine1, kShown), S(0x9, kAutomaticLockedLine2, kShown)}},
    {"DriveAutomaticAlreadyActive",
     {SET(SetupMiscMemFlags, AdminPasswordSet, 1), SET(KX_Cordane, AutomaticAlreadyActive, 1)},
     {Q(0x2022, kGreyed), Q(0x2021, kGreyed), S(0x9, kAutomaticLockedLine1, kShown)}},
};
// clang-format on

// The standard platform, every Security varstore present, the driver
// started and End-of-DXE signalled.
class SecurityBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    const UINT8* array = SecurityFormPackage;
    auto packages = ifr::ReadPackageArray(std::span<const std::uint8_t>(array, PackageArrayLength(array)));
    ASSERT_TRUE(packages.ok()) << packages.error().ToString();
    for (const ifr::VarStore& store : packages->forms.at(0).formSets.at(0).varStores) {
      const std::vector<std::uint8_t> zeros(store.size, 0);
      ASSERT_EQ(
          platform.machine().Variables().Put(sim::Utf16Of(store.name), store.guid.ToEfi(), kSettingAttributes, zeros),
          EFI_SUCCESS)
          << store.name;
    }
    platform.Boot();
    ASSERT_EQ(platform.machine().StartImage(SetupDriverEntryPoint), EFI_SUCCESS);
    platform.machine().SignalEndOfDxe();
  }
  void TearDown() override {
    if (platform.Browser() != nullptr && platform.Browser()->Session() != nullptr) platform.Browser()->Close();
  }

  // Stores the bytes into the variables, keeping each variable's attributes.
  void Store(const std::vector<ByteOf>& bytes) {
    for (const ByteOf& b : bytes) {
      const std::u16string name(reinterpret_cast<const char16_t*>(b.name));
      auto variable = platform.machine().Variables().Find(name, b.guid);
      ASSERT_TRUE(variable.has_value()) << sim::Utf8Of(name) << " exists after the start";
      ASSERT_LT(b.offset, variable->data.size()) << sim::Utf8Of(name);
      variable->data[b.offset] = b.value;
      ASSERT_EQ(platform.machine().Variables().Put(name, b.guid, variable->attributes, variable->data), EFI_SUCCESS)
          << sim::Utf8Of(name);
    }
  }

  sim::BrowserSession& OpenSecurity() {
    EFI_HII_HANDLE handle = gSetup.Instances != nullptr ? gSetup.Instances[2].HiiHandle : nullptr;
    EXPECT_NE(handle, nullptr) << "the Security form set is registered";
    const EFI_STATUS status = platform.Browser()->Open(std::span<const EFI_HII_HANDLE>(&handle, 1));
    EXPECT_EQ(status, EFI_SUCCESS) << platform.Browser()->LastError();
    return *platform.Browser()->Session();
  }

  // What the session shows of one statement; nullopt (with a failure) when
  // it cannot be found.
  static std::optional<Visibility> Look(sim::BrowserSession& session, const Seen& seen) {
    if (seen.question != 0) {
      auto v = session.VisibilityOf(0, seen.question);
      if (!v.ok()) {
        ADD_FAILURE() << "question 0x" << std::hex << seen.question << ": " << v.error().ToString();
        return std::nullopt;
      }
      return *v;
    }
    auto view = session.ViewForm(0, seen.form);
    if (!view.ok()) {
      ADD_FAILURE() << "form 0x" << std::hex << seen.form << ": " << view.error().ToString();
      return std::nullopt;
    }
    for (const sim::StatementView& s : view->statements)
      if (!s.statement->IsQuestion() && s.statement->prompt == seen.prompt) return s.visibility;
    ADD_FAILURE() << "no statement with prompt 0x" << std::hex << seen.prompt << " on form 0x" << seen.form;
    return std::nullopt;
  }

  sim::Platform platform;
};

class SecurityStates : public SecurityBrowser, public ::testing::WithParamInterface<Case> {};

TEST_P(SecurityStates, TheMenuShowsWhatTheStateAllows) {
  const Case& c = GetParam();
  Store(BaseState());
  Store(c.bytes);
  sim::BrowserSession& session = OpenSecurity();
  ASSERT_EQ(session.FormSetCount(), 1u);
  for (const sim::VarStoreCopy& copy : session.Copies()) EXPECT_FALSE(copy.loadFailed) << copy.name;
  for (const Seen& seen : c.seen) {
    const std::optional<Visibility> got = Look(session, seen);
    if (!got) continue;
    if (seen.question != 0) {
      EXPECT_EQ(sim::VisibilityName(*got), sim::VisibilityName(seen.visibility))
          << "question 0x" << std::hex << seen.question;
    } else {
      EXPECT_EQ(sim::VisibilityName(*got), sim::VisibilityName(seen.visibility))
          << "form 0x" << std::hex << seen.form << " text " << sim::Utf8Of(*session.String(0, seen.prompt));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SecurityStates, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Without an administrator password the restore goes through its
// confirmation form, whose "No" leads back to the top menu; with one the
// goto is gone and only the direct action is there.
TEST_F(SecurityBrowser, RestoreAsksForConfirmationOnlyWithoutAdministratorPassword) {
  Store(BaseState());
  {
    sim::BrowserSession& session = OpenSecurity();
    EXPECT_EQ(session.CurrentForm(), 0x1);
    ASSERT_EQ(session.Select(0, 0x8), EFI_SUCCESS) << platform.Browser()->LastError();
    EXPECT_EQ(session.CurrentForm(), 0x7);
    EXPECT_EQ(sim::VisibilityName(*session.VisibilityOf(0, 0x201D)), sim::VisibilityName(kShown));
    EXPECT_EQ(sim::VisibilityName(*session.VisibilityOf(0, 0x1C)), sim::VisibilityName(kShown));
    ASSERT_EQ(session.Select(0, 0x1C), EFI_SUCCESS) << platform.Browser()->LastError();
    EXPECT_EQ(session.CurrentForm(), 0x1);
    platform.Browser()->Close();
  }
  Store({SET(SetupMiscMemFlags, AdminPasswordSet, 1)});
  sim::BrowserSession& session = OpenSecurity();
  EXPECT_NE(session.Select(0, 0x8), EFI_SUCCESS) << "a hidden goto cannot be selected";
  EXPECT_EQ(session.CurrentForm(), 0x1);
}

}  // namespace
