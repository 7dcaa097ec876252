// BrowserCallback: reading and replacing the session's copy of a varstore
// with a body without ConfigHdr, the size query, and the refusals.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "BrowserTestSupport.h"

namespace browser_test {
namespace {

// One element covers the whole varstore: WIDTH is hexadecimal, so 0010 means 16 bytes and VALUE
// has 32 digits. VALUE is one number with its highest byte first, so the digits run from byte 15
// back to byte 0: ee is byte 15, the final 0000 is bytes 1 and 0, the 02 before 00 at the end of
// the middle part is byte 2, and 0234 is bytes 5 and 4, in memory 34 02.
const std::u16string kSetupBody = u"OFFSET=0000&WIDTH=0010&VALUE=ee000000000000010101023400020000";

// Adds nothing to the base fixture; it gives the plain tests their suite name and is the common
// base of the two parameterised suites below.
class BrowserCallbackTest : public BasicSessionTest {};

// Both varstores are asked for under the same GUID, so only the name tells them apart. The value
// a3a2a1a0 stands for the bytes A0 A1 A2 A3 in memory.
TEST_F(BrowserCallbackTest, RetrieveAnswersTheWholeCopyWithoutHeader) {
  OpenBasic();
  std::u16string body;
  ASSERT_EQ(Retrieve(&body, &kVarGuid, u"Setup"), EFI_SUCCESS) << browser->LastError();
  EXPECT_EQ(A(body), A(kSetupBody));
  ASSERT_EQ(Retrieve(&body, &kVarGuid, u"Spare"), EFI_SUCCESS) << browser->LastError();
  EXPECT_EQ(A(body), "OFFSET=0000&WIDTH=0004&VALUE=a3a2a1a0");
}

TEST_F(BrowserCallbackTest, SizeQueryReportsBytesIncludingTheNul) {
  OpenBasic();
  // The pattern 0x55 differs from anything the call would write first, so a stray write shows up
  // in the check below.
  CHAR16 probe = 0x55;
  UINTN size = 0;
  EXPECT_EQ(protocol->BrowserCallback(protocol, &size, &probe, TRUE, &kVarGuid, u"Setup"), EFI_BUFFER_TOO_SMALL);
  // The body has 61 code units, 29 up to and including "VALUE=" and 32 digits, so the size
  // reported is (61 + 1) * 2 = 124 bytes.
  EXPECT_EQ(size, (kSetupBody.size() + 1) * sizeof(CHAR16));
  EXPECT_EQ(probe, 0x55) << "nothing is written into a buffer that is too small";

  // One code unit short is still too small; the exact size fits.
  std::vector<CHAR16> buffer(kSetupBody.size() + 1, 0x55);
  // 122 bytes hold the text but not its NUL, which must count as too small.
  size = kSetupBody.size() * sizeof(CHAR16);
  EXPECT_EQ(protocol->BrowserCallback(protocol, &size, buffer.data(), TRUE, &kVarGuid, u"Setup"), EFI_BUFFER_TOO_SMALL);
  size = buffer.size() * sizeof(CHAR16);
  ASSERT_EQ(protocol->BrowserCallback(protocol, &size, buffer.data(), TRUE, &kVarGuid, u"Setup"), EFI_SUCCESS);
  EXPECT_EQ(size, buffer.size() * sizeof(CHAR16));
  // The last unit was 0x55 before the calls, so a zero here proves that the NUL was written.
  EXPECT_EQ(buffer.back(), 0);
}

// Follows one store through its three stages: the session's copy, the questions that read it, and
// the driver's storage, which changes only at Submit.
TEST_F(BrowserCallbackTest, StoreReplacesTheCopyAndTheFormShowsIt) {
  sim::BrowserSession& session = OpenBasic();
  const std::u16string replaced = u"OFFSET=0000&WIDTH=0010&VALUE=000000000000000000000000000f0100";
  ASSERT_EQ(Store(replaced, &kVarGuid, u"Setup"), EFI_SUCCESS) << browser->LastError();
  std::u16string body;
  ASSERT_EQ(Retrieve(&body, &kVarGuid, u"Setup"), EFI_SUCCESS);
  EXPECT_EQ(A(body), A(replaced));
  EXPECT_EQ(NumberOf(session, 0, kMode), 0x0Fu);
  EXPECT_EQ(NumberOf(session, 0, kState), 0u);
  EXPECT_EQ(NumberOf(session, 0, kLimit), 0u);
  EXPECT_TRUE(session.FindCopy(kVarGuid, "Setup")->Changed());
  EXPECT_TRUE(driver->routeConfigs.empty()) << "a store changes the copy only";
  // The bound bytes reach the driver with the next submit; bytes 1 and 15,
  // which no question covers, keep their stored values.
  ASSERT_TRUE(session.Submit().ok());
  // The stored body set byte 1 to 01 and byte 15 to 00, yet the driver still has 00 and EE there.
  // Only byte 2, now 0F, and the other bound bytes come from the copy.
  EXPECT_EQ(driver->varStores["Setup"], (Bytes{0, 0, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEE}));
}

// Two elements in one body, the second with numbers of fewer digits. VALUE=1ff over WIDTH=2 is
// 0x01FF, so byte 4 becomes FF and byte 5 becomes 01, while the bytes between and after keep their
// values.
TEST_F(BrowserCallbackTest, StoreOfPartsWritesOnlyThoseBytes) {
  sim::BrowserSession& session = OpenBasic();
  ASSERT_EQ(Store(u"OFFSET=0002&WIDTH=0001&VALUE=01&OFFSET=4&WIDTH=2&VALUE=1ff", &kVarGuid, u"Setup"), EFI_SUCCESS)
      << browser->LastError();
  EXPECT_EQ(session.FindCopy(kVarGuid, "Setup")->bytes,
            (Bytes{0, 0, 1, 0, 0xFF, 0x01, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0xEE}));
}

// One refused body; reason is a fragment that LastError must contain, so a case cannot pass by
// being refused for another cause.
struct BadBody {
  const char* name;
  const char16_t* body;
  const char* reason;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes, so it has to stay in the namespace of the type.
void PrintTo(const BadBody& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter; TestWithParam would bring in a second Test base next
// to the fixture's own.
class BadBodyTest : public BrowserCallbackTest, public ::testing::WithParamInterface<BadBody> {};

TEST_P(BadBodyTest, IsRefusedAndTheCopyStaysAsItWas) {
  sim::BrowserSession& session = OpenBasic();
  std::u16string header = sim::MakeConfigHdr(kVarGuid, u"Setup", driver->DevicePath());
  std::u16string body = GetParam().body;
  // The header depends on the driver's device path, known only at run time, so the table holds the
  // five-character marker <hdr> and the real header replaces it here.
  if (body.starts_with(u"<hdr>")) body = header + body.substr(5);
  EXPECT_EQ(Store(body, &kVarGuid, u"Setup"), EFI_INVALID_PARAMETER);
  EXPECT_NE(browser->LastError().find(GetParam().reason), std::string::npos) << browser->LastError();
  EXPECT_EQ(session.FindCopy(kVarGuid, "Setup")->bytes, SetupBytes());
}

// The bounds cases overrun by one byte: 0x0F + 2 and 0x10 + 1 are both 17, over the 16 of the
// varstore. In the last case the first element would set byte 0 to FF, so the unchanged copy shows
// that the elements are checked before the first write.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadBodyTest,
    ::testing::Values(BadBody{"WithConfigHdr", u"<hdr>&OFFSET=0000&WIDTH=0001&VALUE=01", "must start with"},
                      BadBody{"LeadingAmpersand", u"&OFFSET=0000&WIDTH=0001&VALUE=01", "must start with"},
                      BadBody{"Empty", u"", "must start with"},
                      BadBody{"ValueMissing", u"OFFSET=0000&WIDTH=0001", "index"},
                      BadBody{"BadHex", u"OFFSET=0000&WIDTH=0001&VALUE=0g", "index"},
                      BadBody{"BeyondTheVarStore", u"OFFSET=000f&WIDTH=0002&VALUE=0101", "beyond the 16 bytes"},
                      // The first element is fine, the second is not: nothing is written.
                      BadBody{"SecondElementBeyond", u"OFFSET=0000&WIDTH=0001&VALUE=ff&OFFSET=0010&WIDTH=0001&VALUE=01",
                              "beyond the 16 bytes"}),
    [](const ::testing::TestParamInfo<BadBody>& info) { return std::string(info.param.name); });

// A size query still needs a real buffer pointer, even with size 0; with a null one the size is
// not reported either and stays 0.
TEST_F(BrowserCallbackTest, NullPointersAreRefusedAlsoForTheSizeQuery) {
  OpenBasic();
  UINTN size = 0;
  CHAR16 probe = 0;
  EXPECT_EQ(protocol->BrowserCallback(protocol, &size, nullptr, TRUE, &kVarGuid, u"Setup"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(protocol->BrowserCallback(protocol, nullptr, &probe, TRUE, &kVarGuid, u"Setup"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(protocol->BrowserCallback(protocol, &size, nullptr, FALSE, &kVarGuid, u"Setup"), EFI_INVALID_PARAMETER);
}

TEST_F(BrowserCallbackTest, NullGuidMeansTheFirstVarStoreOfTheFormSetShown) {
  OpenBasic();
  std::u16string body;
  ASSERT_EQ(Retrieve(&body, nullptr, nullptr), EFI_SUCCESS) << browser->LastError();
  EXPECT_EQ(A(body), A(kSetupBody));
  ASSERT_EQ(Retrieve(&body, nullptr, u"Other"), EFI_SUCCESS) << browser->LastError();
  EXPECT_EQ(A(body), A(kSetupBody)) << "without a GUID the name is not used";
}

// A GUID and name pair that must match no varstore of the open form set.
struct UnknownVarStore {
  const char* name;
  const EFI_GUID* guid;
  const char16_t* varName;
};
void PrintTo(const UnknownVarStore& c, std::ostream* os) { *os << c.name; }

class UnknownVarStoreTest : public BrowserCallbackTest, public ::testing::WithParamInterface<UnknownVarStore> {};

TEST_P(UnknownVarStoreTest, IsNotFoundForRetrieveAndStore) {
  sim::BrowserSession& session = OpenBasic();
  const UnknownVarStore& c = GetParam();
  std::u16string body;
  EXPECT_EQ(Retrieve(&body, c.guid, c.varName), EFI_NOT_FOUND);
  // This body would be valid for Setup, so the refusal can come only from the lookup of the
  // varstore.
  EXPECT_EQ(Store(u"OFFSET=0000&WIDTH=0001&VALUE=01", c.guid, c.varName), EFI_NOT_FOUND);
  EXPECT_FALSE(browser->LastError().empty());
  for (const sim::VarStoreCopy& copy : session.Copies()) EXPECT_FALSE(copy.Changed()) << copy.name;
}

// GuidWithoutName is the counterpart of the null GUID above: a missing GUID selects a default, a
// missing name beside a GUID does not.
INSTANTIATE_TEST_SUITE_P(Cases, UnknownVarStoreTest,
                         ::testing::Values(UnknownVarStore{"UndeclaredName", &kVarGuid, u"Missing"},
                                           UnknownVarStore{"OtherGuid", &kOtherGuid, u"Setup"},
                                           UnknownVarStore{"NameCaseDiffers", &kVarGuid, u"setup"},
                                           UnknownVarStore{"GuidWithoutName", &kVarGuid, nullptr}),
                         [](const ::testing::TestParamInfo<UnknownVarStore>& info) {
                           // The returned text becomes the end of the test's name, so each name
                           // must be unique in its table and free of spaces and punctuation.
                           return std::string(info.param.name);
                         });

// The driver is registered before the first calls, so they fail for want of a session and not for
// want of a form set.
TEST_F(BrowserCallbackTest, OutsideASessionNothingIsServed) {
  driver = &AddDriver(BasicFormSet());
  driver->varStores["Setup"] = SetupBytes();
  std::u16string body;
  EXPECT_EQ(Retrieve(&body, &kVarGuid, u"Setup"), EFI_NOT_FOUND);
  EXPECT_EQ(Store(u"OFFSET=0000&WIDTH=0001&VALUE=01", &kVarGuid, u"Setup"), EFI_NOT_FOUND);
  // Nor after the session has ended.
  OpenFirst();
  ASSERT_EQ(Retrieve(&body, &kVarGuid, u"Setup"), EFI_SUCCESS);
  browser->Close();
  EXPECT_EQ(Retrieve(&body, &kVarGuid, u"Setup"), EFI_NOT_FOUND);
  EXPECT_NE(browser->LastError().find("no form is shown"), std::string::npos) << browser->LastError();
}

// The copied structure holds the same function pointers, so the call reaches the real function and
// only the This argument is wrong; all other arguments are valid.
TEST_F(BrowserCallbackTest, ForeignInterfacePointerIsRefused) {
  OpenBasic();
  EFI_FORM_BROWSER2_PROTOCOL copy = *protocol;  // same members, not the browser's interface
  UINTN size = 0;
  CHAR16 probe = 0;
  EXPECT_EQ(copy.BrowserCallback(&copy, &size, &probe, TRUE, &kVarGuid, u"Setup"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(copy.BrowserCallback(nullptr, &size, &probe, TRUE, &kVarGuid, u"Setup"), EFI_INVALID_PARAMETER);
}

TEST_F(BrowserCallbackTest, DriverReadsAndReplacesTheCopyFromItsCallback) {
  // The flow of a driver's action handler: read the copy, change a byte,
  // write it back; the form shows the result at once.
  sim::BrowserSession& session = OpenBasic();
  // Looks the protocol up by GUID as a driver would; it must be the very same pointer, since a
  // copy of the interface is refused.
  auto* found = static_cast<EFI_FORM_BROWSER2_PROTOCOL*>(machine.FindProtocol(gEfiFormBrowser2ProtocolGuid));
  ASSERT_EQ(found, protocol);
  // Starting from EFI_NOT_STARTED makes the checks after Select fail if the handler never reaches
  // its two calls.
  EFI_STATUS readStatus = EFI_NOT_STARTED;
  EFI_STATUS writeStatus = EFI_NOT_STARTED;
  driver->onCallback = [&](const DriverCall& call, EFI_IFR_TYPE_VALUE*, EFI_BROWSER_ACTION_REQUEST*) {
    // Other questions and actions pass through with success, so the copy is touched only for the
    // change of kSave.
    if (call.questionId != kSave || call.action != EFI_BROWSER_ACTION_CHANGED) return EFI_SUCCESS;
    std::u16string body;
    readStatus = Retrieve(&body, &kVarGuid, u"Other");
    EXPECT_EQ(A(body), "OFFSET=0000&WIDTH=0008&VALUE=7700000000000002");
    // Only the last two digits differ from the body just read, so byte 0 goes from 02 to 00 and
    // byte 7 keeps 77; kPolicy then reads 0 without a submit.
    writeStatus = Store(u"OFFSET=0000&WIDTH=0008&VALUE=7700000000000000", &kVarGuid, u"Other");
    return EFI_SUCCESS;
  };
  ASSERT_EQ(session.Select(0, kSave), EFI_SUCCESS) << session.LastError();
  EXPECT_EQ(readStatus, EFI_SUCCESS);
  EXPECT_EQ(writeStatus, EFI_SUCCESS);
  EXPECT_EQ(NumberOf(session, 0, kPolicy), 0u);
}

}  // namespace
}  // namespace browser_test
