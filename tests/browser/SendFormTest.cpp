// EFI_FORM_BROWSER2_PROTOCOL SendForm: installation, the callbacks around
// a shown form, early return on FORM_OPEN and RETRIEVE errors, several form
// sets in one session, and the refusals.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BrowserTestSupport.h"
#include "sim/Text.h"

namespace browser_test {
namespace {

class SendFormTest : public BrowserTest {
 protected:
  FakeDriver& AddBasic(const EFI_GUID& formSet = kFormSetA, const EFI_GUID& path = kPathA) {
    FakeDriver& d = AddDriver(BasicFormSet(formSet), path, formSet);
    d.varStores["Setup"] = SetupBytes();
    d.varStores["Other"] = OtherBytes();
    d.varStores["Spare"] = SpareBytes();
    return d;
  }
  EFI_STATUS Send(const EFI_GUID* formSet = nullptr, EFI_FORM_ID formId = 0,
                  EFI_BROWSER_ACTION_REQUEST* request = nullptr) {
    return protocol->SendForm(protocol, hiiHandles.data(), hiiHandles.size(), const_cast<EFI_GUID*>(formSet), formId,
                              nullptr, request);
  }
};

// The (action, question) pairs of the recorded calls.
std::vector<std::pair<EFI_BROWSER_ACTION, EFI_QUESTION_ID>> Trace(const FakeDriver& driver) {
  std::vector<std::pair<EFI_BROWSER_ACTION, EFI_QUESTION_ID>> out;
  for (const DriverCall& c : driver.calls) out.emplace_back(c.action, c.questionId);
  return out;
}

TEST_F(SendFormTest, InstalledOnTheMachineUnderItsGuid) {
  ASSERT_NE(browserHandle, nullptr);
  EXPECT_EQ(machine.FindProtocol(browserHandle, gEfiFormBrowser2ProtocolGuid), protocol);
  EXPECT_EQ(machine.FindProtocol(gEfiFormBrowser2ProtocolGuid), protocol);
  EXPECT_EQ(sim::FormBrowser::FromProtocol(protocol), browser.get());
  EFI_FORM_BROWSER2_PROTOCOL foreign = *protocol;
  EXPECT_EQ(sim::FormBrowser::FromProtocol(&foreign), nullptr);
  EXPECT_EQ(sim::FormBrowser::FromProtocol(nullptr), nullptr);
}

TEST(InstallFormBrowser, NeedsABootedMachine) {
  sim::Machine machine;
  sim::HiiDatabase database;
  sim::ConfigRouting routing(machine.Allocator());
  EXPECT_THROW(sim::InstallFormBrowser(machine, database, routing), std::logic_error);
}

TEST_F(SendFormTest, WithoutInteractionShowsTheFirstFormAndLeaves) {
  FakeDriver& driver = AddBasic();
  EFI_BROWSER_ACTION_REQUEST request = 0x77;
  ASSERT_EQ(Send(nullptr, 0, &request), EFI_SUCCESS) << browser->LastError();
  EXPECT_EQ(request, EFI_BROWSER_ACTION_REQUEST_NONE);
  EXPECT_EQ(browser->Session(), nullptr);
  EXPECT_EQ(browser->SendFormCount(), 1u);
  // The form set opens: every callback question without storage is
  // retrieved, and its default asked for as the driver has no value to give
  // (the fake answers EFI_UNSUPPORTED). Then the callback questions of form
  // 1, in form order: FORM_OPEN for all, then RETRIEVE for all, then
  // FORM_CLOSE when the user leaves.
  std::vector<std::pair<EFI_BROWSER_ACTION, EFI_QUESTION_ID>> expected;
  for (EFI_QUESTION_ID id : {kSave, kGoto}) {
    expected.emplace_back(EFI_BROWSER_ACTION_RETRIEVE, id);
    expected.emplace_back(EFI_BROWSER_ACTION_DEFAULT_STANDARD, id);
  }
  for (EFI_BROWSER_ACTION action :
       {EFI_BROWSER_ACTION_FORM_OPEN, EFI_BROWSER_ACTION_RETRIEVE, EFI_BROWSER_ACTION_FORM_CLOSE}) {
    for (EFI_QUESTION_ID id : {kMode, kRestart, kSave, kGoto}) expected.emplace_back(action, id);
  }
  EXPECT_EQ(Trace(driver), expected);
  EXPECT_EQ(driver.extractRequests.size(), 3u);
  EXPECT_TRUE(driver.routeConfigs.empty());
  // The callbacks receive the current values.
  EXPECT_EQ(driver.calls[4].type, EFI_IFR_TYPE_NUM_SIZE_8);
  EXPECT_EQ(driver.calls[4].value.u8, 2);
  EXPECT_EQ(driver.calls[5].type, EFI_IFR_TYPE_BOOLEAN);
  EXPECT_EQ(driver.calls[6].type, EFI_IFR_TYPE_ACTION);
  EXPECT_EQ(driver.calls[7].type, EFI_IFR_TYPE_REF);
}

// A question without storage whose value the driver retrieves gets no
// default request.
TEST_F(SendFormTest, AQuestionTheDriverRetrievesGetsNoDefaultRequest) {
  FakeDriver& driver = AddBasic();
  driver.onCallback = [](const DriverCall& call, EFI_IFR_TYPE_VALUE*, EFI_BROWSER_ACTION_REQUEST*) {
    return call.questionId == kSave && call.action == EFI_BROWSER_ACTION_RETRIEVE ? EFI_SUCCESS : EFI_UNSUPPORTED;
  };
  ASSERT_EQ(Send(), EFI_SUCCESS) << browser->LastError();
  const std::vector<EFI_BROWSER_ACTION> save = driver.ActionsFor(kSave);
  ASSERT_GE(save.size(), 2u);
  EXPECT_EQ(save[0], EFI_BROWSER_ACTION_RETRIEVE);
  EXPECT_EQ(save[1], EFI_BROWSER_ACTION_FORM_OPEN);
  EXPECT_EQ(driver.ActionsFor(kGoto)[1], EFI_BROWSER_ACTION_DEFAULT_STANDARD);
  EXPECT_EQ(driver.ActionsFor(kMode)[0], EFI_BROWSER_ACTION_FORM_OPEN) << "a question with storage is not asked";
}

TEST_F(SendFormTest, InteractionActsInTheSessionAndTheResetRequestComesBack) {
  FakeDriver& driver = AddBasic();
  browser->SetInteraction([](sim::BrowserSession& session) {
    EXPECT_EQ(session.Change(0, kRestart, std::uint64_t{1}), EFI_SUCCESS) << session.LastError();
    EXPECT_TRUE(session.Submit().ok()) << session.LastError();
  });
  EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
  ASSERT_EQ(Send(nullptr, 0, &request), EFI_SUCCESS) << browser->LastError();
  EXPECT_EQ(request, EFI_BROWSER_ACTION_REQUEST_RESET);
  EXPECT_EQ(driver.varStores["Other"][1], 1);
  ASSERT_EQ(browser->Log().submits.size(), 1u);
  EXPECT_EQ(browser->Log().submits[0].varStores.size(), 2u) << "both bound varstores";
}

TEST_F(SendFormTest, ChangesNotSubmittedAreLostAtTheEnd) {
  FakeDriver& driver = AddBasic();
  browser->SetInteraction(
      [](sim::BrowserSession& session) { EXPECT_EQ(session.Change(0, kPolicy, std::uint64_t{0}), EFI_SUCCESS); });
  ASSERT_EQ(Send(), EFI_SUCCESS);
  EXPECT_TRUE(driver.routeConfigs.empty());
  EXPECT_EQ(driver.varStores["Other"], OtherBytes());
}

struct EarlyCase {
  const char* name;
  EFI_BROWSER_ACTION failingAction;
  EFI_STATUS status;
  bool returnsAtOnce;
};
void PrintTo(const EarlyCase& c, std::ostream* os) { *os << c.name; }

class EarlyReturnTest : public SendFormTest, public ::testing::WithParamInterface<EarlyCase> {};

TEST_P(EarlyReturnTest, FollowsTheCallbackStatus) {
  const EarlyCase& c = GetParam();
  FakeDriver& driver = AddBasic();
  driver.onCallback = [&](const DriverCall& call, EFI_IFR_TYPE_VALUE*, EFI_BROWSER_ACTION_REQUEST*) {
    if (call.questionId == kRestart && call.action == c.failingAction) return c.status;
    return EFI_SUCCESS;
  };
  bool interacted = false;
  browser->SetInteraction([&](sim::BrowserSession&) { interacted = true; });

  EXPECT_EQ(Send(), c.returnsAtOnce ? c.status : EFI_SUCCESS) << browser->LastError();
  EXPECT_EQ(interacted, !c.returnsAtOnce);
  EXPECT_EQ(browser->Session(), nullptr);
  const auto trace = Trace(driver);
  const auto failed = std::find(trace.begin(), trace.end(), std::make_pair(c.failingAction, EFI_QUESTION_ID{kRestart}));
  ASSERT_NE(failed, trace.end());
  if (c.returnsAtOnce) {
    EXPECT_EQ(failed + 1, trace.end()) << "no callback after the failing one";
    EXPECT_NE(browser->LastError().find("0x0014"), std::string::npos) << browser->LastError();
  } else {
    EXPECT_EQ(driver.ActionsFor(kGoto).back(), EFI_BROWSER_ACTION_FORM_CLOSE);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EarlyReturnTest,
    ::testing::Values(EarlyCase{"FormOpenError", EFI_BROWSER_ACTION_FORM_OPEN, EFI_NOT_FOUND, true},
                      EarlyCase{"RetrieveError", EFI_BROWSER_ACTION_RETRIEVE, EFI_DEVICE_ERROR, true},
                      EarlyCase{"FormOpenUnsupported", EFI_BROWSER_ACTION_FORM_OPEN, EFI_UNSUPPORTED, false},
                      EarlyCase{"RetrieveUnsupported", EFI_BROWSER_ACTION_RETRIEVE, EFI_UNSUPPORTED, false},
                      EarlyCase{"FormCloseError", EFI_BROWSER_ACTION_FORM_CLOSE, EFI_DEVICE_ERROR, false}),
    [](const ::testing::TestParamInfo<EarlyCase>& info) { return std::string(info.param.name); });

TEST_F(SendFormTest, GotoWhoseFormOpenFailsAsksToExitAndSendFormReturnsTheError) {
  FakeDriver& driver = AddBasic();
  driver.onCallback = [](const DriverCall& call, EFI_IFR_TYPE_VALUE*, EFI_BROWSER_ACTION_REQUEST*) {
    return call.questionId == kSecond && call.action == EFI_BROWSER_ACTION_FORM_OPEN ? EFI_ABORTED : EFI_SUCCESS;
  };
  browser->SetInteraction([](sim::BrowserSession& session) {
    EXPECT_EQ(session.Select(0, kGoto), EFI_ABORTED);
    EXPECT_TRUE(session.ExitRequested());
  });
  EXPECT_EQ(Send(), EFI_ABORTED);
  EXPECT_EQ(driver.ActionsFor(kSecond), std::vector<EFI_BROWSER_ACTION>{EFI_BROWSER_ACTION_FORM_OPEN});
}

TEST_F(SendFormTest, DisabledCallbackQuestionsGetNoFormCallbacks) {
  FormsBuilder b;
  b.FormSet(kFormSetA, 0x2, 0x20E, kClassGuid);
  b.DefaultStore(0, 0);
  b.VarStore(1, 4, "Setup");
  b.Form(1, 0x2);
  b.DisableIf();
  b.True();
  CheckboxOp(b, Q{0x40, 1, 0, kCallback});
  b.End();
  b.SuppressIf();
  b.True();
  CheckboxOp(b, Q{0x41, 1, 1, kCallback});
  b.End();
  b.GrayOutIf();
  b.True();
  CheckboxOp(b, Q{0x42, 1, 2, kCallback});
  b.End();
  b.End();
  b.End();
  FakeDriver& driver = AddDriver(b.Package());
  driver.varStores["Setup"] = Bytes(4, 0);
  ASSERT_EQ(Send(), EFI_SUCCESS) << browser->LastError();
  // Removed statements are not part of the form; hidden and greyed ones are.
  EXPECT_TRUE(driver.ActionsFor(0x40).empty());
  const std::vector<EFI_BROWSER_ACTION> shown{EFI_BROWSER_ACTION_FORM_OPEN, EFI_BROWSER_ACTION_RETRIEVE,
                                              EFI_BROWSER_ACTION_FORM_CLOSE};
  EXPECT_EQ(driver.ActionsFor(0x41), shown);
  EXPECT_EQ(driver.ActionsFor(0x42), shown);
}

TEST_F(SendFormTest, StartFormCanBeChosen) {
  FakeDriver& driver = AddBasic();
  ASSERT_EQ(Send(&kFormSetA, 2), EFI_SUCCESS) << browser->LastError();
  EXPECT_EQ(driver.ActionsFor(kSecond),
            (std::vector<EFI_BROWSER_ACTION>{EFI_BROWSER_ACTION_FORM_OPEN, EFI_BROWSER_ACTION_RETRIEVE,
                                             EFI_BROWSER_ACTION_FORM_CLOSE}));
  EXPECT_TRUE(driver.ActionsFor(kMode).empty());
}

struct RefusedSend {
  const char* name;
  int handles;  // -1: NULL array, else the count passed
  bool unknownHandle;
  const EFI_GUID* formSet;
  EFI_FORM_ID formId;
  EFI_STATUS status;
  const char* reason;
};
void PrintTo(const RefusedSend& c, std::ostream* os) { *os << c.name; }

class RefusedSendTest : public SendFormTest, public ::testing::WithParamInterface<RefusedSend> {};

TEST_P(RefusedSendTest, ReturnsTheStatusAndLeavesNoSession) {
  const RefusedSend& c = GetParam();
  FakeDriver& driver = AddBasic();
  std::vector<EFI_HII_HANDLE> handles = hiiHandles;
  if (c.unknownHandle) handles[0] = reinterpret_cast<EFI_HII_HANDLE>(&handles);
  EFI_BROWSER_ACTION_REQUEST request = 0x77;
  EXPECT_EQ(protocol->SendForm(protocol, c.handles < 0 ? nullptr : handles.data(),
                               c.handles < 0 ? 1 : static_cast<UINTN>(c.handles), const_cast<EFI_GUID*>(c.formSet),
                               c.formId, nullptr, &request),
            c.status);
  EXPECT_NE(browser->LastError().find(c.reason), std::string::npos) << browser->LastError();
  EXPECT_EQ(request, EFI_BROWSER_ACTION_REQUEST_NONE);
  EXPECT_EQ(browser->Session(), nullptr);
  EXPECT_TRUE(driver.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedSendTest,
    ::testing::Values(
        RefusedSend{"NullHandles", -1, false, nullptr, 0, EFI_INVALID_PARAMETER, "at least one HII handle"},
        RefusedSend{"NoHandles", 0, false, nullptr, 0, EFI_INVALID_PARAMETER, "at least one HII handle"},
        RefusedSend{"UnknownHandle", 1, true, nullptr, 0, EFI_NOT_FOUND, "not a registered package list"},
        RefusedSend{"NoSuchFormSet", 1, false, &kOtherGuid, 0, EFI_NOT_FOUND, "C3C3C3C3-0003-4000-8000-000000000003"},
        RefusedSend{"NoSuchForm", 1, false, nullptr, 0x55, EFI_NOT_FOUND, "has no form 0x0055"}),
    [](const ::testing::TestParamInfo<RefusedSend>& info) { return std::string(info.param.name); });

TEST_F(SendFormTest, SendFormFromACallbackIsRefused) {
  FakeDriver& driver = AddBasic();
  EFI_STATUS nested = EFI_SUCCESS;
  driver.onCallback = [&](const DriverCall& call, EFI_IFR_TYPE_VALUE*, EFI_BROWSER_ACTION_REQUEST*) {
    if (call.action == EFI_BROWSER_ACTION_FORM_OPEN && call.questionId == kMode) {
      nested = protocol->SendForm(protocol, hiiHandles.data(), 1, nullptr, 0, nullptr, nullptr);
    }
    return EFI_SUCCESS;
  };
  ASSERT_EQ(Send(), EFI_SUCCESS) << browser->LastError();
  EXPECT_EQ(nested, EFI_ALREADY_STARTED);
}

TEST_F(SendFormTest, InteractionThatThrowsEndsTheSession) {
  AddBasic();
  browser->SetInteraction([](sim::BrowserSession&) { throw std::runtime_error("script broke"); });
  EXPECT_EQ(Send(), EFI_DEVICE_ERROR);
  EXPECT_NE(browser->LastError().find("script broke"), std::string::npos) << browser->LastError();
  EXPECT_EQ(browser->Session(), nullptr);
}

// Whatever the host throws becomes a status and a message naming SendForm.
TEST_F(SendFormTest, EveryHostExceptionBecomesAStatusNamingTheCall) {
  AddBasic();
  struct Thrown {
    const char* label;
    std::function<void()> raise;
    EFI_STATUS status;
    const char* message;
  };
  const Thrown cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, EFI_OUT_OF_RESOURCES, "SendForm ran out of host memory"},
      {"standard exception", [] { throw std::runtime_error("script broke"); }, EFI_DEVICE_ERROR,
       "SendForm failed: script broke"},
      {"anything else", [] { throw 7; }, EFI_DEVICE_ERROR, "SendForm failed with an unknown exception"},
  };
  for (const Thrown& c : cases) {
    SCOPED_TRACE(c.label);
    browser->SetInteraction([&c](sim::BrowserSession&) { c.raise(); });
    EXPECT_EQ(Send(), c.status);
    EXPECT_EQ(browser->LastError(), c.message);
    EXPECT_EQ(browser->Session(), nullptr);
  }
}

// ---------------------------------------------------------------------------
// Several form sets in one session
// ---------------------------------------------------------------------------

TEST_F(SendFormTest, SeveralHandlesShareOneCopyPerVarStore) {
  FakeDriver& first = AddBasic(kFormSetA, kPathA);
  FakeDriver& second = AddBasic(kFormSetB, kPathB);
  ASSERT_EQ(browser->Open(hiiHandles), EFI_SUCCESS) << browser->LastError();
  sim::BrowserSession& session = *browser->Session();
  ASSERT_EQ(session.FormSetCount(), 2u);
  EXPECT_EQ(session.FindFormSet(kFormSetB), std::optional<std::size_t>{1});
  EXPECT_EQ(session.DriverHandle(1), second.Handle());
  EXPECT_EQ(session.Copies().size(), 3u);
  // Loaded once, through the first form set's driver.
  EXPECT_EQ(first.extractRequests.size(), 3u);
  EXPECT_TRUE(second.extractRequests.empty());

  // A change on one tab shows on the other.
  ASSERT_EQ(session.Change(0, kPolicy, std::uint64_t{1}), EFI_SUCCESS) << session.LastError();
  EXPECT_EQ(NumberOf(session, 1, kPolicy), 1u);

  // Switching tabs: FORM_CLOSE on the first driver, FORM_OPEN on the second.
  ASSERT_EQ(session.GoToForm(1, 1), EFI_SUCCESS) << session.LastError();
  EXPECT_EQ(session.CurrentFormSet(), 1u);
  EXPECT_EQ(first.ActionsFor(kMode).back(), EFI_BROWSER_ACTION_FORM_CLOSE);
  EXPECT_EQ(second.ActionsFor(kMode),
            (std::vector<EFI_BROWSER_ACTION>{EFI_BROWSER_ACTION_FORM_OPEN, EFI_BROWSER_ACTION_RETRIEVE}));

  ASSERT_TRUE(session.Submit().ok()) << session.LastError();
  EXPECT_EQ(first.routeConfigs.size(), 2u) << "the two bound varstores, through the first form set's driver";
  EXPECT_EQ(first.varStores["Other"][0], 1);
  browser->Close();
}

TEST_F(SendFormTest, FormSetGuidPicksAmongTheHandlesAndClassGuidMatchesAll) {
  AddBasic(kFormSetA, kPathA);
  AddBasic(kFormSetB, kPathB);
  ASSERT_EQ(browser->Open(hiiHandles, &kFormSetB), EFI_SUCCESS) << browser->LastError();
  ASSERT_EQ(browser->Session()->FormSetCount(), 1u);
  EXPECT_TRUE(sim::SameGuid(browser->Session()->FormSet(0).guid.ToEfi(), kFormSetB));
  browser->Close();
  ASSERT_EQ(browser->Open(hiiHandles, &kClassGuid), EFI_SUCCESS) << browser->LastError();
  EXPECT_EQ(browser->Session()->FormSetCount(), 2u);
  browser->Close();
}

TEST_F(SendFormTest, OneVarStoreDeclaredWithTwoSizesIsRefused) {
  AddBasic(kFormSetA, kPathA);
  FormsBuilder b;
  b.FormSet(kFormSetB, 0x2, 0x20E, kClassGuid);
  b.DefaultStore(0, 0);
  b.VarStore(7, 8, "Setup");
  b.Form(1, 0x2);
  b.End();
  b.End();
  AddDriver(b.Package(), kPathB, kFormSetB);
  EXPECT_EQ(browser->Open(hiiHandles), EFI_INVALID_PARAMETER);
  EXPECT_NE(browser->LastError().find("'Setup'"), std::string::npos) << browser->LastError();
  EXPECT_EQ(browser->Session(), nullptr);
}

TEST_F(SendFormTest, SecondOpenWhileOneIsOpenIsRefused) {
  AddBasic();
  ASSERT_EQ(browser->Open(hiiHandles), EFI_SUCCESS);
  EXPECT_EQ(browser->Open(hiiHandles), EFI_ALREADY_STARTED);
  EXPECT_NE(browser->Session(), nullptr) << "the open session stays";
  browser->Close();
}

}  // namespace
}  // namespace browser_test
