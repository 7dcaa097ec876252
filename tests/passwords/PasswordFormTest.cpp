// The Security form over the password service's state: the create or the
// change item of each password, as the service's SetupMiscMemFlags bytes
// say, across a reset.
#include <gtest/gtest.h>

#include "PasswordTestSupport.h"
#include "passwords/PasswordActions.h"

namespace pwtest {
namespace {

// Items() fills these by position, so the order here and the order of the question IDs there must
// stay the same.
struct Shown {
  sim::Visibility createAdmin, changeAdmin, createPowerOn, changePowerOn, policies;
};

class PasswordFormTest : public e2e::EndToEnd {
 protected:
  void SetUp() override {
    e2e::EndToEnd::SetUp();
    // A failed ASSERT in the base SetUp() only leaves that function, so the failure has to be
    // checked before its machine is used.
    if (HasFatalFailure()) return;
    siblings().passwords->cost = sim::PasswordService::LightCost();
    // Stored before the driver starts. The minimum is 8 with no character class required, which
    // "Secret12" and "Power123" just meet with eight characters each.
    ASSERT_EQ(machine().Variables().Put(u"KX_SecurityOptions", sim::kSetupVariableGuid, e2e::kNonVolatile,
                                        SecurityOptions(8, false, false, false, false, false)),
              EFI_SUCCESS);
  }
  // Starts the driver (End-of-DXE included) and opens Security.
  sim::BrowserSession& StartAndOpen() {
    StartDriver();
    return Open({e2e::kSecurityRow});
  }
  Shown Items(sim::BrowserSession& session) {
    auto of = [&](EFI_QUESTION_ID id) {
      auto visibility = session.VisibilityOf(0, id);
      EXPECT_TRUE(visibility.ok()) << std::hex << id;
      // An ID the form does not know fails the test but reads as Disabled, so the remaining items
      // are still looked up.
      return visibility.ok() ? *visibility : sim::Visibility::Disabled;
    };
    return {of(0x2027), of(0x2015), of(0x2028), of(0x2014), of(0x1)};
  }
  // A greyed item is still on the form, so it counts as visible; only the policies item is checked
  // for greying itself.
  static bool Visible(sim::Visibility v) { return v == sim::Visibility::Shown || v == sim::Visibility::GrayedOut; }
};

TEST_F(PasswordFormTest, EachPasswordShowsItsCreateOrItsChangeItem) {
  struct Case {
    const char* label;
    bool admin, powerOn;
  };
  for (const Case& c : {Case{"none", false, false}, Case{"admin", true, false}, Case{"power_on", false, true},
                        Case{"both", true, true}}) {
    SCOPED_TRACE(c.label);
    // The first round has no session yet; later rounds must close theirs before the passwords
    // change and the machine resets.
    if (browser().Session() != nullptr) browser().Close();
    (void)siblings().passwords->RemovePassword(u"AdminPW");
    (void)siblings().passwords->RemovePassword(u"PowerOnPW");
    if (c.admin) {
      ASSERT_EQ(siblings().passwords->SetPassword(u"AdminPW", u"Secret12"), EFI_SUCCESS);
    }
    if (c.powerOn) {
      ASSERT_EQ(siblings().passwords->SetPassword(u"PowerOnPW", u"Power123"), EFI_SUCCESS);
    }
    platform.Boot();  // a reset: the driver starts again and writes its flags zeroed
    const Shown shown = Items(StartAndOpen());
    EXPECT_EQ(Visible(shown.createAdmin), !c.admin);
    EXPECT_EQ(Visible(shown.changeAdmin), c.admin);
    EXPECT_EQ(Visible(shown.createPowerOn), !c.powerOn);
    EXPECT_EQ(Visible(shown.changePowerOn), c.powerOn);
    // Either password is enough to enable the policies item, so it is greyed in the "none" round
    // only.
    EXPECT_EQ(shown.policies == sim::Visibility::GrayedOut, !c.admin && !c.powerOn) << "policies greyed without any";
  }
}

TEST_F(PasswordFormTest, ACreatedPasswordShowsItsChangeItemWhenTheFormIsLoadedAgain) {
  sim::BrowserSession* session = &StartAndOpen();
  EXPECT_TRUE(Visible(Items(*session).createPowerOn));
  siblings().popups->QueueText(u"Power123");
  siblings().popups->QueueText(u"Power123");
  // Runs the action directly, without selecting the item; the two queued texts serve as entry and
  // confirmation.
  ASSERT_EQ(CreatePassword(u"PowerOnPW"), EFI_SUCCESS);
  // The item changes only on a fresh opening, and the old session pointer must be replaced along
  // with it.
  browser().Close();
  session = &Open({e2e::kSecurityRow});
  const Shown shown = Items(*session);
  EXPECT_FALSE(Visible(shown.createPowerOn));
  EXPECT_TRUE(Visible(shown.changePowerOn));
  // The two passwords are independent: creating the power-on password leaves the administrator's
  // create item in place.
  EXPECT_TRUE(Visible(shown.createAdmin));
}

}  // namespace
}  // namespace pwtest
