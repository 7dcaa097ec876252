// The browser over the real setup driver on the standard platform: the four
// form sets open as tabs, every varstore is loaded through the driver's
// ExtractConfig, and the driver's browser-data helpers reach the session.
#include <gtest/gtest.h>

#include <vector>

#include "core/ServiceContext.h"
#include "core/SetupVariables.h"
#include "sim/Browser.h"
#include "sim/HiiDatabase.h"
#include "sim/Platform.h"
#include "sim/Text.h"
#include "strings/SetupStrings.h"

namespace {

class DriverSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform.Boot();
    ASSERT_EQ(platform.machine().StartImage(SetupDriverEntryPoint), EFI_SUCCESS);
    browser = platform.Browser();
    ASSERT_NE(browser, nullptr);
    for (const sim::PackageListInfo& list : platform.Hii()->PackageLists()) {
      if (list.DriverHandle != nullptr) handles.push_back(list.Handle);
    }
  }
  void TearDown() override {
    if (browser != nullptr) browser->Close();
  }

  sim::Platform platform;
  sim::FormBrowser* browser = nullptr;
  std::vector<EFI_HII_HANDLE> handles;
};

TEST_F(DriverSessionTest, FormSetsOpenAsTabsWithEveryVarStoreAsTheDriverHasIt) {
  ASSERT_EQ(handles.size(), 4u);
  ASSERT_EQ(browser->Open(handles), EFI_SUCCESS) << browser->LastError();
  sim::BrowserSession& session = *browser->Session();
  ASSERT_EQ(session.FormSetCount(), 4u);

  ASSERT_FALSE(session.Copies().empty());
  for (const sim::VarStoreCopy& copy : session.Copies()) {
    const auto variable = platform.machine().Variables().Find(sim::Utf16Of(copy.name), copy.guid);
    if (variable && variable->data.size() >= copy.size) {
      EXPECT_FALSE(copy.loadFailed) << copy.name << ": " << copy.loadError;
      EXPECT_EQ(copy.bytes, std::vector<std::uint8_t>(variable->data.begin(), variable->data.begin() + copy.size))
          << copy.name;
    } else {
      EXPECT_TRUE(copy.loadFailed) << copy.name << " has no variable of its size, yet it loaded";
    }
  }
  // Every top form can be drawn from the loaded values.
  for (std::size_t f = 0; f < session.FormSetCount(); ++f) {
    auto view = session.ViewForm(f, session.FormSet(f).forms.front().formId);
    EXPECT_TRUE(view.ok()) << "form set " << f << ": " << (view.ok() ? "" : view.error().message);
  }
}

TEST_F(DriverSessionTest, DriverBrowserDataHelpersReadAndReplaceTheSessionCopy) {
  ASSERT_EQ(browser->Open(handles), EFI_SUCCESS) << browser->LastError();
  sim::BrowserSession& session = *browser->Session();
  const sim::VarStoreCopy* copy = session.FindCopy(SetupVariableGuid, "SetupMiscMemFlags");
  ASSERT_NE(copy, nullptr) << "a form set declares SetupMiscMemFlags";
  ASSERT_FALSE(copy->loadFailed) << copy->loadError;

  std::vector<std::uint8_t> read(copy->size, 0xCC);
  ASSERT_TRUE(BrowserDataRead(&SetupVariableGuid, u"SetupMiscMemFlags", read.size(), read.data()));
  EXPECT_EQ(read, copy->bytes);

  std::vector<std::uint8_t> replaced = copy->bytes;
  for (std::uint8_t& b : replaced) b ^= 0x5A;
  ASSERT_TRUE(BrowserDataWrite(&SetupVariableGuid, u"SetupMiscMemFlags", replaced.size(), replaced.data()))
      << browser->LastError();
  EXPECT_EQ(copy->bytes, replaced);
  EXPECT_TRUE(copy->Changed());

  browser->Close();
  EXPECT_FALSE(BrowserDataRead(&SetupVariableGuid, u"SetupMiscMemFlags", read.size(), read.data()))
      << "without a session the browser holds no copy";
}

}  // namespace
