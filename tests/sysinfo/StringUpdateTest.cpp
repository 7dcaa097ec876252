// The reference string-update service: the key's text in every language of
// the package list that the driver's directory names.
#include <gtest/gtest.h>

#include "SysinfoTestSupport.h"

namespace sysinfotest {
namespace {

class StringUpdate : public SysinfoTest {
 protected:
  void SetUp() override { Start(StartOptions().Structures({}).Trigger(false)); }
  SetupStringUpdateProtocol* Service() {
    return static_cast<SetupStringUpdateProtocol*>(platform->machine().FindProtocol(SetupStringUpdateProtocolGuid));
  }
};

TEST_F(StringUpdate, SetsTheTextInEveryLanguageOfTheKeysList) {
  ASSERT_NE(Service(), nullptr);
  std::u16string text = u"Product Z";
  EXPECT_EQ(Service()->SetString(0x03, text.c_str()), EFI_SUCCESS);
  text.assign(u"overwritten by the caller");  // the service kept its own copy
  const auto languages = platform->Hii()->Languages(MainList());
  ASSERT_EQ(languages.size(), 15u);
  for (const auto& language : languages) EXPECT_EQ(Text(0x03, language.c_str()), "Product Z") << language;
  ASSERT_EQ(Updates()->Calls().size(), 1u);
  EXPECT_EQ(Updates()->LastText(0x03), u"Product Z");
}

TEST_F(StringUpdate, RefusesWhatTheDirectoryRefuses) {
  EXPECT_EQ(Service()->SetString(0x17, u"x"), EFI_NOT_FOUND);            // names no form set
  EXPECT_EQ(Service()->SetString(0x6F, u"x"), EFI_NOT_FOUND);            // no entry
  EXPECT_EQ(Service()->SetString(0x75, u"x"), EFI_INVALID_PARAMETER);    // above the bound
  EXPECT_EQ(Service()->SetString(0x03, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Text(0x03), "");
}

TEST_F(StringUpdate, WithoutTheDirectoryNothingCanBeSet) {
  platform->Boot();  // a boot in which the driver has not started
  EXPECT_EQ(Service()->SetString(0x03, u"x"), EFI_NOT_FOUND);
}

}  // namespace
}  // namespace sysinfotest
