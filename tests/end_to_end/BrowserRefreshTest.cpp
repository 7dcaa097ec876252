// The two refreshes RouteConfig makes in the browser's uncommitted copies
// while it stores, with a real simulated browser session open and its
// changed copies stored whole through the routing service (the forms bind
// few of these varstores, so the browser's own save would not send them):
// TpmOptions after every FactoryConfig store (whatever the
// management-mode handler answered), and KX_SecurityOptions after the
// first successful store that follows a password change, when the password
// service's sync drops the security state from 1 to 0.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "EndToEndSupport.h"
#include "config/ConfigAccess.h"
#include "core/SetupVariables.h"
#include "platform/MmChannel.h"
#include "siblings/SiblingProtocols.h"
#include "sim/Siblings.h"
#include "sim/Text.h"

namespace e2e {
namespace {

// Runs `after` once a factory-data message with this operation came back
// from the handler with EFI_SUCCESS: what a handler does beside storing the
// record (the factory configuration decides the TPM options).
class FactoryHandlerSideEffect {
 public:
  FactoryHandlerSideEffect(sim::MmCommunicationService& mm, UINT8 operation, std::function<void()> after)
      : protocol_(mm.Protocol()), original_(protocol_->Communicate), operation_(operation), after_(std::move(after)) {
    active_ = this;
    protocol_->Communicate = &Hook;
  }
  ~FactoryHandlerSideEffect() {
    protocol_->Communicate = original_;
    active_ = nullptr;
  }
  FactoryHandlerSideEffect(const FactoryHandlerSideEffect&) = delete;
  FactoryHandlerSideEffect& operator=(const FactoryHandlerSideEffect&) = delete;

 private:
  static EFI_STATUS EFIAPI Hook(const EFI_SMM_COMMUNICATION_PROTOCOL* This, VOID* CommBuffer, UINTN* CommSize) {
    const EFI_STATUS status = active_->original_(This, CommBuffer, CommSize);
    const auto* header = static_cast<const EFI_SMM_COMMUNICATE_HEADER*>(CommBuffer);
    if (sim::SameGuid(header->HeaderGuid, sim::kFactoryDataMessageGuid)) {
      const auto* request = reinterpret_cast<const FactoryDataRequest*>(header->Data);
      if (request->Operation == active_->operation_ && request->Status == EFI_SUCCESS) active_->after_();
    }
    return status;
  }
  inline static FactoryHandlerSideEffect* active_ = nullptr;
  EFI_SMM_COMMUNICATION_PROTOCOL* protocol_;
  EFI_SMM_COMMUNICATE2 original_;
  UINT8 operation_;
  std::function<void()> after_;
};

// Runs `after` behind the password service's settings sync: what the
// service does to the stored security options when a password change is
// committed.
class SettingsSyncSideEffect {
 public:
  SettingsSyncSideEffect(sim::PasswordService& service, std::function<void()> after)
      : protocol_(service.Protocol()), original_(protocol_->SettingsSync), after_(std::move(after)) {
    active_ = this;
    protocol_->SettingsSync = &Hook;
  }
  ~SettingsSyncSideEffect() {
    protocol_->SettingsSync = original_;
    active_ = nullptr;
  }
  SettingsSyncSideEffect(const SettingsSyncSideEffect&) = delete;
  SettingsSyncSideEffect& operator=(const SettingsSyncSideEffect&) = delete;

 private:
  static EFI_STATUS EFIAPI Hook(UINT8 Reason, PasswordServiceProtocol* This) {
    const EFI_STATUS status = active_->original_(Reason, This);
    active_->after_();
    return status;
  }
  inline static SettingsSyncSideEffect* active_ = nullptr;
  PasswordServiceProtocol* protocol_;
  PASSWORD_SETTINGS_SYNC original_;
  std::function<void()> after_;
};

const VarStoreEntry& Entry(std::string_view name) {
  for (const VarStoreEntry& e : Catalogue::Get().All())
    if (e.name == name) return e;
  ADD_FAILURE() << "no varstore " << name;
  static const VarStoreEntry none;
  return none;
}

// --- TpmOptions after FactoryConfig ---------------------------------------------

struct TpmCase {
  const char* name;
  std::vector<std::size_t> rows;            // form sets of the session, in tab order
  std::optional<EFI_STATUS> handlerAnswer;  // nullopt: the handler checks and stores
  bool userChangesTpmOptions;               // an uncommitted change of the TpmOptions copy
  EFI_STATUS factoryConfigStatus;           // what the submit reports for FactoryConfig
};
void PrintTo(const TpmCase& c, std::ostream* os) { *os << c.name; }

class TpmOptionsRefresh : public EndToEnd, public ::testing::WithParamInterface<TpmCase> {};

TEST_P(TpmOptionsRefresh, TheSessionShowsTheStoredTpmOptionsAfterTheFactoryConfigStore) {
  const TpmCase& c = GetParam();
  const VarStoreEntry& factoryConfig = Entry("FactoryConfig");
  const VarStoreEntry& tpmOptions = Entry("TpmOptions");
  if (c.handlerAnswer) siblings().mm->config.factoryAnswer = *c.handlerAnswer;
  StartDriver();
  const Bytes tpmBefore = Variable(tpmOptions)->data;
  const Bytes factoryBefore = Variable(factoryConfig)->data;
  ASSERT_EQ(tpmBefore.size(), 4u);

  // The handler that accepts a factory configuration also rewrites the TPM
  // options that follow from it.
  const Bytes tpmByHandler = {0x01, 0x00, 0x02, 0x7E};
  FactoryHandlerSideEffect handler(*siblings().mm, 1, [&] {
    ASSERT_EQ(machine().Variables().Put(tpmOptions.name16, tpmOptions.guid, kNonVolatile, tpmByHandler), EFI_SUCCESS);
  });

  sim::BrowserSession& session = Open(c.rows);
  const sim::VarStoreCopy* tpmCopy = session.FindCopy(tpmOptions.guid, tpmOptions.name);
  const bool tpmShown = tpmCopy != nullptr;
  ASSERT_EQ(StoreIntoCopy(factoryConfig.guid, factoryConfig.name16, {{0, 'B'}, {2, 'C'}}), EFI_SUCCESS)
      << browser().LastError();
  if (c.userChangesTpmOptions) {
    ASSERT_TRUE(tpmShown);
    ASSERT_EQ(StoreIntoCopy(tpmOptions.guid, tpmOptions.name16, {{1, 0x55}}), EFI_SUCCESS) << browser().LastError();
  }

  const sim::SubmitReport report = RouteChangedCopiesWhole();
  std::optional<EFI_STATUS> factoryStatus;
  for (const sim::VarStoreSubmit& sent : report.varStores)
    if (sent.name == factoryConfig.name) factoryStatus = sent.status;
  ASSERT_TRUE(factoryStatus.has_value()) << "FactoryConfig was not submitted";
  EXPECT_EQ(*factoryStatus, c.factoryConfigStatus);

  const bool accepted = c.factoryConfigStatus == EFI_SUCCESS;
  const Bytes tpmStored = accepted ? tpmByHandler : tpmBefore;
  EXPECT_EQ(Variable(tpmOptions)->data, tpmStored) << "the TpmOptions variable";
  Bytes factoryExpected = factoryBefore;
  if (accepted) {
    factoryExpected[0] = 'B';
    factoryExpected[2] = 'C';
  }
  EXPECT_EQ(Variable(factoryConfig)->data, factoryExpected) << "the FactoryConfig record";

  if (tpmShown) {
    // Refreshed from the variable whatever the handler answered; a change
    // the user had not saved yet is replaced by the stored bytes.
    EXPECT_EQ(tpmCopy->bytes, tpmStored) << "the session's TpmOptions copy";
  }
  EXPECT_TRUE(machine().Errors().Empty()) << machine().Errors().Entries().front();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TpmOptionsRefresh,
    ::testing::Values(
        TpmCase{"AcceptedWithSecurityShown", {kMainRow, kSecurityRow}, std::nullopt, false, EFI_SUCCESS},
        TpmCase{"AcceptedWithAdvancedShownFirst", {kAdvancedRow, kMainRow}, std::nullopt, false, EFI_SUCCESS},
        TpmCase{"AcceptedOverAnUnsavedTpmChange", {kMainRow, kSecurityRow}, std::nullopt, true, EFI_SUCCESS},
        TpmCase{"RefusedOverAnUnsavedTpmChange", {kMainRow, kSecurityRow}, EFI_ACCESS_DENIED, true, EFI_ACCESS_DENIED},
        TpmCase{"AcceptedWithMainAlone", {kMainRow}, std::nullopt, false, EFI_SUCCESS}),
    [](const ::testing::TestParamInfo<TpmCase>& info) { return std::string(info.param.name); });

// Two boots, one setup visit each: what the first visit saved is there in
// the second, the status variables are the driver's again, and the refresh
// of the second visit reaches the browser of the second boot (nothing the
// driver found in the first boot is used in the second).
TEST_F(EndToEnd, AfterAResetTheSavedSettingsStayAndTheRefreshReachesTheNewBrowser) {
  const VarStoreEntry& factoryConfig = Entry("FactoryConfig");
  const VarStoreEntry& tpmOptions = Entry("TpmOptions");
  const VarStoreEntry& securityOptions = Entry("KX_SecurityOptions");
  const VarStoreEntry& pwDisplay = Entry("PwDisplay");
  Bytes tpmByHandler = {0x01, 0x00, 0x02, 0x10};
  FactoryHandlerSideEffect handler(*siblings().mm, 1, [&] {
    ASSERT_EQ(machine().Variables().Put(tpmOptions.name16, tpmOptions.guid, kNonVolatile, tpmByHandler), EFI_SUCCESS);
  });

  StartDriver();
  const Bytes pwDisplayAtStart = Variable(pwDisplay)->data;
  Bytes savedOptions = Variable(securityOptions)->data;
  savedOptions[3] ^= 0x44;
  {
    sim::BrowserSession& session = Open({kMainRow, kSecurityRow});
    ASSERT_EQ(StoreIntoCopy(securityOptions.guid, securityOptions.name16, {{3, savedOptions[3]}}), EFI_SUCCESS);
    ASSERT_EQ(StoreIntoCopy(pwDisplay.guid, pwDisplay.name16, {{0, 0x07}}), EFI_SUCCESS);
    ASSERT_EQ(StoreIntoCopy(factoryConfig.guid, factoryConfig.name16, {{0, 'D'}}), EFI_SUCCESS);
    EXPECT_TRUE(RouteChangedCopiesWhole().ok()) << browser().LastError();
    EXPECT_EQ(session.FindCopy(tpmOptions.guid, tpmOptions.name)->bytes, tpmByHandler);
    browser().Close();
  }
  EXPECT_EQ(Variable(pwDisplay)->data, (Bytes{0x07, pwDisplayAtStart[1]}));

  // The reset: a new boot with new services, the driver loaded afresh.
  platform.Boot();
  ASSERT_EQ(machine().ResetCount(), 0u) << "the host ends the boot, nobody asked for a reset";
  for (const sim::Variable& v : InitialVolatileVariables())
    ASSERT_EQ(machine().Variables().Put(v.name, v.guid, v.attributes, v.data), EFI_SUCCESS);
  StartDriver();
  EXPECT_EQ(Variable(securityOptions)->data, savedOptions) << "a saved setting survives the reset";
  EXPECT_EQ(Variable(pwDisplay)->data, pwDisplayAtStart) << "the status variable is the driver's again";
  EXPECT_EQ(Variable(factoryConfig)->data[0], 'D');

  tpmByHandler = {0x01, 0x01, 0x00, 0x20};
  sim::BrowserSession& session = Open({kMainRow, kSecurityRow});
  EXPECT_EQ(session.FindCopy(securityOptions.guid, securityOptions.name)->bytes, savedOptions);
  ASSERT_EQ(StoreIntoCopy(factoryConfig.guid, factoryConfig.name16, {{0, 'E'}}), EFI_SUCCESS);
  EXPECT_TRUE(RouteChangedCopiesWhole().ok()) << browser().LastError();
  EXPECT_EQ(session.FindCopy(tpmOptions.guid, tpmOptions.name)->bytes, tpmByHandler)
      << "the refresh reached this boot's browser";
  EXPECT_EQ(Variable(factoryConfig)->data[0], 'E');
  EXPECT_TRUE(machine().Errors().Empty()) << machine().Errors().Entries().front();
}

// --- KX_SecurityOptions after a committed password change ---------------------------

struct SyncCase {
  const char* name;
  std::optional<std::uint8_t> stateAfterSync;  // nullopt: the sync leaves the state byte
  bool refreshed;
};
void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }

class SecurityOptionsRefresh : public EndToEnd, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(SecurityOptionsRefresh, FirstStoreAfterAPasswordChangeSyncsOnceAndRefreshesOnADrop) {
  const SyncCase& c = GetParam();
  const VarStoreEntry& options = Entry("KX_SecurityOptions");
  const VarStoreEntry& policy = Entry("TpmPolicy");
  siblings().securityState->stateByte = 1;
  if (c.stateAfterSync) siblings().passwords->securityByteAfterSync = {{1, *c.stateAfterSync}};
  StartDriver();

  // The password service rewrites the stored security options when it
  // commits the change.
  Bytes byService = Variable(options)->data;
  for (std::uint8_t& b : byService) b = static_cast<std::uint8_t>(b ^ 0x0F);
  SettingsSyncSideEffect service(*siblings().passwords, [&] {
    ASSERT_EQ(machine().Variables().Put(options.name16, options.guid, kNonVolatile, byService), EFI_SUCCESS);
  });

  sim::BrowserSession& session = Open({kSecurityRow});
  const sim::VarStoreCopy* copy = session.FindCopy(options.guid, options.name);
  ASSERT_NE(copy, nullptr);
  const Bytes shownBefore = copy->bytes;

  // A password was created in this visit, as the password actions leave it.
  PasswordChangedFlag = 1;
  ASSERT_EQ(StoreIntoCopy(policy.guid, policy.name16, {{0, 0x02}}), EFI_SUCCESS) << browser().LastError();
  ASSERT_EQ(StoreIntoCopy(Entry("BiosDataLock").guid, u"BiosDataLock", {{0, 0x03}}), EFI_SUCCESS);
  const sim::SubmitReport report = RouteChangedCopiesWhole();
  EXPECT_TRUE(report.ok()) << browser().LastError();
  EXPECT_EQ(PasswordChangedFlag, 0) << "consumed by the first successful store";

  const auto& calls = siblings().passwords->SyncCalls();
  ASSERT_EQ(calls.size(), 1u) << "one sync for two stores";
  EXPECT_EQ(calls[0].reason, 1);
  EXPECT_TRUE(calls[0].interfaceArgumentMatched);

  EXPECT_EQ(copy->bytes, c.refreshed ? byService : shownBefore) << "the session's KX_SecurityOptions copy";
  EXPECT_EQ(Variable(policy)->data, (Bytes{0x02}));
  EXPECT_TRUE(machine().Errors().Empty()) << machine().Errors().Entries().front();
}

INSTANTIATE_TEST_SUITE_P(Cases, SecurityOptionsRefresh,
                         ::testing::Values(SyncCase{"StateDropsFromOneToZero", 0, true},
                                           SyncCase{"StateStaysOne", std::nullopt, false},
                                           SyncCase{"StateChangesToTwo", 2, false}),
                         [](const ::testing::TestParamInfo<SyncCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
