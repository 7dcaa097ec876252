// The simulated services behind the setup menus' action items, as a driver
// sees them through the firmware tables: the callback registry, the setup
// dialog service, the defaults service, the exit service and the alerts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "IfrBuilder.h"
#include "sim/HiiDatabase.h"
#include "sim/Machine.h"
#include "sim/Platform.h"
#include "sim/SetupServices.h"
#include "sim/Siblings.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Looks an interface up through the boot services table, as a driver does, and turns an error
// status into null so that a test can check presence with one comparison. The cast takes the
// caller's word that T belongs to the GUID, so the two arguments must be changed together.
template <typename T>
T* Locate(sim::Machine& machine, const EFI_GUID& guid) {
  VOID* found = nullptr;
  if (EFI_ERROR(machine.BootServices()->LocateProtocol(&guid, nullptr, &found))) return nullptr;
  return static_cast<T*>(found);
}

// Each test gets a platform of its own, booted before the body runs. Tests that boot a second time
// locate their protocol again instead of using the pointer from before.
class SetupServicesTest : public ::testing::Test {
 protected:
  void SetUp() override { platform.Boot(); }
  sim::Machine& machine() { return platform.machine(); }
  // The set and its settings outlive a boot: flags changed through this reference steer the next
  // Boot(), and records the services keep can be read after it.
  sim::SiblingSet& siblings() { return *platform.Siblings(); }

  sim::Platform platform;
};

TEST_F(SetupServicesTest, TheDefaultSetHoldsTheServicesAsPresenceSays) {
  EXPECT_NE(Locate<SetupCallbackRegistryProtocol>(machine(), SetupCallbackRegistryProtocolGuid), nullptr);
  EXPECT_NE(Locate<SetupDialogProtocol>(machine(), SetupDialogProtocolGuid), nullptr);
  EXPECT_NE(Locate<SetupDefaultsProtocol>(machine(), SetupDefaultsProtocolGuid), nullptr);
  EXPECT_NE(Locate<SetupExitProtocol>(machine(), SetupExitProtocolGuid), nullptr);
  EXPECT_NE(Locate<AudioAlertProtocol>(machine(), AudioAlertProtocolGuid), nullptr);
  // The presence flags take effect at boot, so the lookups below come after a second Boot(). The
  // exit service is checked again to show that clearing these two flags leaves it in place.
  siblings().present.callbackRegistry = false;
  siblings().present.audioAlert = false;
  platform.Boot();
  EXPECT_EQ(Locate<SetupCallbackRegistryProtocol>(machine(), SetupCallbackRegistryProtocolGuid), nullptr);
  EXPECT_EQ(Locate<AudioAlertProtocol>(machine(), AudioAlertProtocolGuid), nullptr);
  EXPECT_NE(Locate<SetupExitProtocol>(machine(), SetupExitProtocolGuid), nullptr);
}

// ---------------------------------------------------------------------------
// Callback registry
// ---------------------------------------------------------------------------

EFI_STATUS EFIAPI HandlerA(CallbackArgs*) { return EFI_SUCCESS; }
// The registry test tells the three handlers apart by address; what they return plays no part in
// its expectations.
EFI_STATUS EFIAPI HandlerB(CallbackArgs*) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI HandlerC(CallbackArgs*) { return EFI_SUCCESS; }

TEST_F(SetupServicesTest, TheRegistryAnswersEveryHandlerOfAQuestionInOrderThenNothing) {
  auto* registry = Locate<SetupCallbackRegistryProtocol>(machine(), SetupCallbackRegistryProtocolGuid);
  ASSERT_NE(registry, nullptr);
  ASSERT_EQ(registry->RegisterHandler(0x10, &HandlerA), EFI_SUCCESS);
  // HandlerC goes in between the two handlers of 0x10, so the walk over 0x10 below must step over
  // an entry that belongs to another question.
  ASSERT_EQ(registry->RegisterHandler(0x20, &HandlerC), EFI_SUCCESS);
  ASSERT_EQ(registry->RegisterHandler(0x10, &HandlerB), EFI_SUCCESS);
  // The same pair of question and handler is refused the second time, so a handler cannot come up
  // twice in the walk over one question.
  EXPECT_EQ(registry->RegisterHandler(0x10, &HandlerA), EFI_ALREADY_STARTED);
  EXPECT_EQ(registry->RegisterHandler(0x10, nullptr), EFI_INVALID_PARAMETER);

  ActionHandler handler = nullptr;
  // The handler argument is both cursor and result: null asks for the first handler, a known
  // handler asks for the one after it. EFI_VOLUME_FULL delivers a handler and says that more
  // follow, EFI_SUCCESS delivers the last one. For 0x10 the walk is null to A (more), A to B
  // (last), B to nothing.
  EXPECT_EQ(registry->FindHandler(0x10, &handler), EFI_VOLUME_FULL);
  EXPECT_EQ(handler, &HandlerA);
  EXPECT_EQ(registry->FindHandler(0x10, &handler), EFI_SUCCESS);
  EXPECT_EQ(handler, &HandlerB);
  EXPECT_EQ(registry->FindHandler(0x10, &handler), EFI_NOT_FOUND) << "past the last";
  // EFI_NOT_FOUND leaves the cursor alone, so a caller has to stop on the status and not wait for
  // a null handler.
  EXPECT_EQ(handler, &HandlerB) << "unchanged";

  handler = nullptr;
  EXPECT_EQ(registry->FindHandler(0x20, &handler), EFI_SUCCESS) << "the only one is the last one";
  EXPECT_EQ(handler, &HandlerC);
  handler = &HandlerC;
  // HandlerC is registered, but for 0x20, so it marks no position in the list of 0x10 and the walk
  // cannot go on from it.
  EXPECT_EQ(registry->FindHandler(0x10, &handler), EFI_NOT_FOUND) << "not one of the question's";
  handler = nullptr;
  EXPECT_EQ(registry->FindHandler(0x30, &handler), EFI_NOT_FOUND);
  EXPECT_EQ(handler, nullptr);
  EXPECT_EQ(registry->FindHandler(0x10, nullptr), EFI_INVALID_PARAMETER);

  EXPECT_EQ(registry->UnregisterHandler(0x10, &HandlerA), EFI_SUCCESS);
  EXPECT_EQ(registry->UnregisterHandler(0x10, &HandlerA), EFI_NOT_FOUND);
  EXPECT_EQ(siblings().callbackRegistry->HandlersOf(0x10), std::vector<ActionHandler>{&HandlerB});
  // The count covers refused calls as well: A, C and B were accepted, the duplicate A and the null
  // handler were not, which makes five.
  EXPECT_EQ(siblings().callbackRegistry->CallsOf(sim::RegistryCall::Kind::Register), 5u);

  platform.Boot();
  EXPECT_TRUE(siblings().callbackRegistry->Table().empty()) << "a new boot starts empty";
  // The lookup is repeated because the boot has set the services up anew, and the walk then starts
  // from null again.
  registry = Locate<SetupCallbackRegistryProtocol>(machine(), SetupCallbackRegistryProtocolGuid);
  handler = nullptr;
  EXPECT_EQ(registry->FindHandler(0x10, &handler), EFI_NOT_FOUND);
  EXPECT_EQ(registry->RegisterHandler(0x10, &HandlerA), EFI_SUCCESS) << "registered again in the new boot";
  EXPECT_TRUE(machine().Errors().Empty());
}

// ---------------------------------------------------------------------------
// Setup dialog service
// ---------------------------------------------------------------------------

TEST_F(SetupServicesTest, AMessageBoxIsRecordedAndAnswersTheChosenButton) {
  auto* dialog = Locate<SetupDialogProtocol>(machine(), SetupDialogProtocolGuid);
  ASSERT_NE(dialog, nullptr);
  CHAR16 lineText[] = u"Line";
  CHAR16 hintText[] = u"Hint";
  DialogLine line{};
  line.Text = lineText;
  DialogLine hint{};
  hint.Attribute = 1;
  // One byte that is not zero is enough to make the record report reservedZero as false. The box
  // is still shown: the service notes the stray byte and does not refuse the call.
  hint.Zero[2] = 9;
  hint.Text = hintText;
  // No count goes with the lines or the buttons. The null pointer at the end is what stops the
  // service in both arrays, so it must stay last when entries are added.
  DialogLine* lines[] = {&line, &hint, nullptr};
  CHAR16 yes[] = u"Yes";
  CHAR16 no[] = u"No";
  DialogButton first{yes, 7};
  DialogButton second{no, 8};
  DialogButton* buttons[] = {&first, &second, nullptr};
  UINT64 selection = 0;
  // This is an index into the button array and not a button value: 1 picks the second button,
  // whose value 8 is what the caller finds in selection.
  siblings().dialogs->selectedButton = 1;
  EXPECT_EQ(dialog->ShowMessage(u"Title", 0, lines, buttons, 1, 0, 0, &selection, 2, 3), EFI_SUCCESS);
  EXPECT_EQ(selection, 8u);

  ASSERT_EQ(siblings().dialogs->Messages().size(), 1u);
  const sim::ShowMessageCall& call = siblings().dialogs->Messages()[0];
  EXPECT_EQ(call.title, u"Title");
  // Two records from an array of three pointers: the closing null is not counted as a line.
  ASSERT_EQ(call.lines.size(), 2u);
  EXPECT_EQ(call.lines[1].text, u"Hint");
  EXPECT_EQ(call.lines[1].attribute, 1);
  EXPECT_FALSE(call.lines[1].reservedZero);
  EXPECT_TRUE(call.lines[0].reservedZero);
  ASSERT_EQ(call.buttons.size(), 2u);
  EXPECT_EQ(call.buttons[0].value, 7u);
  // The last two arguments, 2 and 3, differ from each other so that a swap in the record would
  // show.
  EXPECT_EQ(call.flagA, 2);
  EXPECT_EQ(call.flagB, 3);

  // A line without text is refused and logged.
  line.Text = nullptr;
  // The array still points at the same line object, so clearing its Text above is enough to spoil
  // the whole call.
  EXPECT_EQ(dialog->ShowMessage(u"Title", 0, lines, buttons, 1, 0, 0, &selection, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(machine().Errors().Contains("has no text"));
  // So is an array with no NULL within reach.
  std::vector<DialogLine*> endless(sim::SetupDialogService::kMaxRecords, &hint);
  // The vector holds exactly kMaxRecords pointers, each to a valid line and none of them null. The
  // service therefore has to give up at its own limit; one more step would read past the end of
  // the vector.
  EXPECT_EQ(dialog->ShowMessage(u"Title", 0, endless.data(), buttons, 1, 0, 0, &selection, 0, 0),
            EFI_INVALID_PARAMETER);
  EXPECT_TRUE(machine().Errors().Contains("no NULL"));
  // A member without behaviour here answers EFI_UNSUPPORTED and leaves its number in a list, so a
  // test can tell that a driver called it.
  EXPECT_EQ(dialog->Member1(), EFI_UNSUPPORTED);
  EXPECT_EQ(siblings().dialogs->UnusedMemberCalls(), std::vector<unsigned>{1});
}

TEST_F(SetupServicesTest, TextEntryHandsOutTheScriptedTextInPoolMemoryCutToTheMaximum) {
  auto* dialog = Locate<SetupDialogProtocol>(machine(), SetupDialogProtocolGuid);
  ASSERT_NE(dialog, nullptr);
  CHAR16 text[] = u"Prompt";
  DialogLine line{};
  line.Text = text;
  DialogLine* lines[] = {&line, nullptr};
  // Answers are used up in the order they are queued: the first call below gets the text, the
  // second the abort, and the third finds the queue empty.
  siblings().dialogs->QueueText(u"abcdefgh");
  siblings().dialogs->QueueStatus(EFI_ABORTED);

  // Starts at a value the service would not return for this text, so the 5 checked below must have
  // been written by the call.
  UINT16 length = 99;
  CHAR16* typed = nullptr;
  ASSERT_EQ(dialog->InputText(u"", 0, lines, 0, 5, &length, &typed), EFI_SUCCESS);
  ASSERT_NE(typed, nullptr);
  // With a maximum of 5 the eight characters are cut to "abcde". Building the string reads up to a
  // terminator, so the block holds that as well, while length counts the characters alone.
  EXPECT_EQ(std::u16string(typed), u"abcde");
  EXPECT_EQ(length, 5);
  EXPECT_TRUE(machine().Memory().IsLive(typed));
  // The record keeps the address that was handed out, so a test can follow the block in the pool.
  // The caller owns it and has to free it, as the next step does.
  EXPECT_EQ(siblings().dialogs->Inputs()[0].returnedBlock, typed);
  EXPECT_EQ(machine().Memory().FreePool(typed), EFI_SUCCESS);

  EXPECT_EQ(dialog->InputText(u"", 0, lines, 0, 5, &length, &typed), EFI_ABORTED);
  // Before this call the variable still held the address freed above. The failing call sets it to
  // null, so a caller that frees whatever it got back does not release the block twice.
  EXPECT_EQ(typed, nullptr);
  EXPECT_TRUE(machine().Errors().Empty());
  // A scripted abort and an empty queue give the caller the same status. The error log tells them
  // apart: it is still empty after the first and has an entry after the second.
  EXPECT_EQ(dialog->InputText(u"", 0, lines, 0, 5, &length, &typed), EFI_ABORTED) << "no answer left";
  EXPECT_TRUE(machine().Errors().Contains("no scripted answer left"));
  // Calls that ended in an abort are recorded too, hence three.
  EXPECT_EQ(siblings().dialogs->Inputs().size(), 3u);
  EXPECT_EQ(siblings().dialogs->Inputs()[0].maxLength, 5);
  EXPECT_EQ(siblings().dialogs->Inputs()[0].lines[0].text, u"Prompt");
}

// A person at the boxes: answers what the test sets and records the calls.
class RecordingFrontEnd : public sim::SetupDialogFrontEnd {
 public:
  // One status serves both methods, so a test has to set it back to success when it goes on from a
  // cancelled box.
  EFI_STATUS status = EFI_SUCCESS;
  std::size_t chosen = 0;
  std::u16string typed;
  // Boxes and text entries share this list, which keeps the order of the calls across both kinds.
  std::vector<std::u16string> titles;

  // The choice is written even when the status is an error. The service has to look at the status
  // first and drop the choice then, which the cancelled box in the next test checks.
  EFI_STATUS ShowMessage(const sim::ShowMessageCall& call, std::size_t* choice) override {
    titles.push_back(call.title);
    *choice = chosen;
    return status;
  }
  // Hands over the whole text without looking at the maximum in the call; cutting it is left to
  // the service.
  EFI_STATUS InputText(const sim::InputTextCall& call, std::u16string* text) override {
    titles.push_back(call.title);
    *text = typed;
    return status;
  }
};

TEST_F(SetupServicesTest, AFrontEndAnswersTheBoxesInsteadOfTheScript) {
  auto* dialog = Locate<SetupDialogProtocol>(machine(), SetupDialogProtocolGuid);
  ASSERT_NE(dialog, nullptr);
  auto person = std::make_shared<RecordingFrontEnd>();
  // The test keeps its own shared pointer, so it can change the answers between calls while the
  // service holds the front end.
  siblings().dialogs->frontEnd = person;
  siblings().dialogs->selectedButton = 0;  // the script would take the first
  CHAR16 lineText[] = u"Line";
  DialogLine line{};
  line.Text = lineText;
  DialogLine* lines[] = {&line, nullptr};
  CHAR16 yes[] = u"Yes";
  CHAR16 no[] = u"No";
  DialogButton first{yes, 7};
  DialogButton second{no, 8};
  DialogButton* buttons[] = {&first, &second, nullptr};
  UINT64 selection = 0;
  person->chosen = 1;
  EXPECT_EQ(dialog->ShowMessage(u"Box", 0, lines, buttons, 1, 0, 0, &selection, 0, 0), EFI_SUCCESS);
  // The front end chose index 1, which has the value 8. The script's index 0 would have given 7,
  // so the value shows who was asked.
  EXPECT_EQ(selection, 8u);
  // A cancelled box leaves the selection.
  person->status = EFI_ABORTED;
  // The front end still offers index 1 in this call, so a selection that stays 0 proves that its
  // choice was ignored.
  selection = 0;
  EXPECT_EQ(dialog->ShowMessage(u"Box", 0, lines, buttons, 1, 0, 0, &selection, 0, 0), EFI_ABORTED);
  EXPECT_EQ(selection, 0u);

  person->status = EFI_SUCCESS;
  // Nothing is queued in the script, so asking it would end in an abort and a log entry. Success
  // here and the empty log at the end both depend on the front end being used.
  person->typed = u"typed text";
  UINT16 length = 0;
  CHAR16* typed = nullptr;
  ASSERT_EQ(dialog->InputText(u"Entry", 0, lines, 0, 5, &length, &typed), EFI_SUCCESS);
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(std::u16string(typed), u"typed") << "the maximum holds for a person too";
  EXPECT_EQ(length, 5);
  EXPECT_TRUE(machine().Memory().IsLive(typed));
  EXPECT_EQ(machine().Memory().FreePool(typed), EFI_SUCCESS);
  person->status = EFI_ABORTED;
  EXPECT_EQ(dialog->InputText(u"Entry", 0, lines, 0, 5, &length, &typed), EFI_ABORTED);
  EXPECT_EQ(typed, nullptr);
  // The cancelled calls are in the list as well: they reached the front end, and the abort came
  // from there.
  EXPECT_EQ(person->titles, (std::vector<std::u16string>{u"Box", u"Box", u"Entry", u"Entry"}));
  EXPECT_TRUE(machine().Errors().Empty()) << "no scripted answer was needed";
  EXPECT_EQ(siblings().dialogs->Inputs().size(), 2u);
}

// ---------------------------------------------------------------------------
// Defaults service
// ---------------------------------------------------------------------------

constexpr EFI_GUID kFormSet = {0xDFDFDFDF, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
// Both varstores use this GUID, so only the name separates "Cfg" from "Absent".
constexpr EFI_GUID kVarGuid = {0xDFDFDFDF, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x03}};
// The variable is stored with these attributes, and a test compares them after defaults were
// written to show that the write keeps them.
constexpr UINT32 kNonVolatile =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Varstore "Cfg" (6 bytes): a checked check box at byte 0, a one-of whose
// option 2 is the standard default at byte 1, a numeric with DEFAULT 0x1234
// at bytes 2-3, a one-of without default (its first option is 0) at byte
// 4, nothing at byte 5; varstore "Absent" (2 bytes, no variable) with a
// checked check box.
Bytes DefaultsFormSet(const EFI_GUID& guid) {
  // Each Q gives the question's id, its varstore and its byte offset there. Every question, the
  // form and the form set open a scope that needs its own End, so seven scopes are closed by seven
  // calls.
  ifrtest::FormsBuilder b;
  b.FormSet(guid);
  b.DefaultStore(0, 0);
  b.VarStore(1, 6, "Cfg", kVarGuid);
  b.VarStore(2, 2, "Absent", kVarGuid);
  b.Form(1, 0x100);
  b.Checkbox(ifrtest::Q{0x11, 1, 0}, EFI_IFR_CHECKBOX_DEFAULT);
  b.End();
  b.OneOf(ifrtest::Q{0x12, 1, 1}, 1, 0, 3);
  // The default is on the second option and not the first, so a service that just took the first
  // option would write 1 and be caught.
  b.Option(0x100, 1);
  b.Option(0x100, 2, 1, true);
  b.End();
  b.Numeric(ifrtest::Q{0x13, 1, 2}, 2, 0, 0xFFFF, 1);
  b.DefaultU16(0, 0x1234);
  b.End();
  b.OneOf(ifrtest::Q{0x14, 1, 4}, 1, 0, 3);
  // With no default marked, the first option counts. Its value 0 differs from the 9 the fixture
  // stores, so the write can be seen.
  b.Option(0x100, 0);
  b.Option(0x100, 3);
  b.End();
  // Its varstore has no variable behind it, which lets a test show that loading defaults does not
  // create one.
  b.Checkbox(ifrtest::Q{0x15, 2, 0}, EFI_IFR_CHECKBOX_DEFAULT);
  b.End();
  // These last two close the form and then the form set.
  b.End();
  b.End();
  return b.Package();
}

class DefaultsServiceTest : public SetupServicesTest {
 protected:
  void SetUp() override {
    // The base class has to boot the platform first: registering forms, storing the variable and
    // locating the protocol all work on the booted machine.
    SetupServicesTest::SetUp();
    Register(kFormSet);
    // Every byte starts as 9, a value that none of the form defaults produce, so a 9 found later
    // is a byte that was not written.
    ASSERT_EQ(machine().Variables().Put(u"Cfg", kVarGuid, kNonVolatile, Bytes{9, 9, 9, 9, 9, 9}), EFI_SUCCESS);
    defaults = Locate<SetupDefaultsProtocol>(machine(), SetupDefaultsProtocolGuid);
    ASSERT_NE(defaults, nullptr);
  }
  void Register(const EFI_GUID& formSet) {
    // The same GUID goes into the list header and into the form set inside it.
    const Bytes list = ifrtest::PackageList(formSet, {DefaultsFormSet(formSet)});
    EFI_HII_HANDLE handle = nullptr;
    ASSERT_EQ(platform.Hii()->NewPackageList(reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), nullptr,
                                             &handle),
              EFI_SUCCESS);
  }
  // Puts the shared request and context back into their well-formed state and returns the same
  // object every time. A test that wants a bad request must damage it after this call, and the
  // next call repairs that damage.
  DefaultsRequest* Request() {
    std::memset(&request, 0, sizeof request);
    request.Version = DEFAULTS_REQUEST_VERSION;
    request.Context = &context;
    context.Kind = DEFAULTS_REQUEST_CONTEXT_KIND;
    context.Reserved = 0;
    return &request;
  }
  // value() throws if the variable is missing, so a test fails there instead of comparing an empty
  // result.
  Bytes Cfg() { return machine().Variables().Find(u"Cfg", kVarGuid).value().data; }

  SetupDefaultsProtocol* defaults = nullptr;
  DefaultsRequest request{};
  DefaultsRequestContext context{};
};

TEST_F(DefaultsServiceTest, FactoryDefaultsWriteTheStandardDefaultsOfTheRegisteredForms) {
  EXPECT_EQ(defaults->LoadFactoryDefaults(Request()), EFI_SUCCESS);
  // Byte by byte: 1 for the checked box, 2 for the option marked as default, 0x1234 with its low
  // byte first, 0 for the first option of the one-of without a default, and 9 where no question
  // lies.
  EXPECT_EQ(Cfg(), (Bytes{1, 2, 0x34, 0x12, 0, 9}));
  EXPECT_EQ(machine().Variables().Find(u"Cfg", kVarGuid)->attributes, kNonVolatile);
  EXPECT_FALSE(machine().Variables().Find(u"Absent", kVarGuid).has_value()) << "never created";
  ASSERT_EQ(siblings().defaults->Calls().size(), 1u);
  EXPECT_TRUE(siblings().defaults->Calls()[0].wellFormed);
  // One entry although the forms name two varstores: "Absent" was skipped, not written.
  ASSERT_EQ(siblings().defaults->Calls()[0].written.size(), 1u);
  EXPECT_EQ(siblings().defaults->Calls()[0].written[0].first, u"Cfg");
}

TEST_F(DefaultsServiceTest, SecurityDefaultsComeFromTheSecurityFormSetOnly) {
  // Until the service is told which form set is the Security one, the registered forms do not
  // match and the variable keeps its bytes.
  EXPECT_EQ(defaults->RestoreSecurityDefaults(Request()), EFI_NOT_FOUND) << "no Security form set registered";
  EXPECT_EQ(Cfg(), (Bytes{9, 9, 9, 9, 9, 9}));
  // The same forms now count as the Security form set, which is why the bytes below equal those of
  // the factory defaults.
  siblings().defaults->securityFormSetGuid = kFormSet;
  EXPECT_EQ(defaults->RestoreSecurityDefaults(Request()), EFI_SUCCESS);
  EXPECT_EQ(Cfg(), (Bytes{1, 2, 0x34, 0x12, 0, 9}));
}

TEST_F(DefaultsServiceTest, CustomDefaultsAreTakenFromTheStagingVariablesAndComeBackAfterAReset) {
  EXPECT_EQ(defaults->LoadCustomDefaults(Request()), EFI_NOT_FOUND) << "none saved yet";
  EXPECT_EQ(defaults->SaveCustomDefaults(Request()), EFI_NOT_FOUND) << "no staging variable";

  ASSERT_EQ(
      machine().Variables().Put(u"Cfg_CUSTOM_BS", kVarGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, Bytes{5, 6, 7, 8, 9, 10}),
      EFI_SUCCESS);
  // Visible at run time: not a staging variable.
  ASSERT_EQ(machine().Variables().Put(u"Rt_CUSTOM_BS", kVarGuid,
                                      EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, Bytes{1}),
            EFI_SUCCESS);
  EXPECT_EQ(defaults->SaveCustomDefaults(Request()), EFI_SUCCESS);
  // Two variables carry the suffix, yet one was saved: "Rt_CUSTOM_BS" has run-time access and was
  // passed over. The entry is stored under the name without "_CUSTOM_BS", which is the variable
  // that a later load writes.
  ASSERT_EQ(siblings().defaults->CustomDefaults().size(), 1u);
  EXPECT_EQ(siblings().defaults->CustomDefaults()[0].name, u"Cfg");

  platform.Boot();  // the staging variables are gone; the custom defaults stay with the service
  EXPECT_FALSE(machine().Variables().Find(u"Cfg_CUSTOM_BS", kVarGuid).has_value());
  defaults = Locate<SetupDefaultsProtocol>(machine(), SetupDefaultsProtocolGuid);
  EXPECT_EQ(defaults->SaveCustomDefaults(Request()), EFI_NOT_FOUND);
  EXPECT_EQ(siblings().defaults->CustomDefaults().size(), 1u) << "an empty save keeps the store";
  EXPECT_EQ(defaults->LoadCustomDefaults(Request()), EFI_SUCCESS);
  // The staged bytes come back whole. Byte 5 shows the difference from the form defaults, which
  // leave it at 9 because no question covers it; here it is 10.
  EXPECT_EQ(Cfg(), (Bytes{5, 6, 7, 8, 9, 10}));
}

TEST_F(DefaultsServiceTest, MalformedRequestsAreRefusedAndAFailingServiceDoesNothing) {
  EXPECT_EQ(defaults->LoadFactoryDefaults(nullptr), EFI_INVALID_PARAMETER);
  DefaultsRequest* bad = Request();
  bad->Version = 2;
  EXPECT_EQ(defaults->LoadFactoryDefaults(bad), EFI_INVALID_PARAMETER);
  // Repairs the version spoiled above, so that the context kind is the one thing wrong in the next
  // call.
  bad = Request();
  context.Kind = 3;
  EXPECT_EQ(defaults->LoadFactoryDefaults(bad), EFI_INVALID_PARAMETER);
  bad = Request();
  bad->Context = nullptr;
  EXPECT_EQ(defaults->LoadFactoryDefaults(bad), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(machine().Errors().Contains("malformed request"));
  EXPECT_EQ(Cfg(), (Bytes{9, 9, 9, 9, 9, 9}));

  // The refusals above have filled the log. It is emptied so that the last check speaks for the
  // scripted failure alone.
  machine().Errors().Clear();
  // A status set for an operation is returned in place of doing the work: the variable stays as it
  // was, and nothing is logged because the caller made no mistake.
  siblings().defaults->answers[sim::DefaultsOperation::LoadFactory] = EFI_DEVICE_ERROR;
  EXPECT_EQ(defaults->LoadFactoryDefaults(Request()), EFI_DEVICE_ERROR);
  EXPECT_EQ(Cfg(), (Bytes{9, 9, 9, 9, 9, 9}));
  EXPECT_TRUE(machine().Errors().Empty());
}

// ---------------------------------------------------------------------------
// Exit service and alerts
// ---------------------------------------------------------------------------

TEST_F(SetupServicesTest, WithoutABrowserSessionNothingIsSavedAndARestartMayGo) {
  auto* exit = Locate<SetupExitProtocol>(machine(), SetupExitProtocolGuid);
  ASSERT_NE(exit, nullptr);
  EXPECT_FALSE(exit->SaveChanges(exit));
  // With no session open there are no changes to wait for, so the restart is allowed.
  EXPECT_TRUE(exit->PrepareRestart());
  ASSERT_EQ(siblings().exit->SaveCalls().size(), 1u);
  EXPECT_TRUE(siblings().exit->SaveCalls()[0].ownInterface);
  EXPECT_FALSE(siblings().exit->SaveCalls()[0].sessionOpen);
  EXPECT_TRUE(machine().Errors().Empty());

  // The member expects the interface it was reached through. Null gives the same FALSE as before,
  // so only the log shows that the argument was wrong.
  EXPECT_FALSE(exit->SaveChanges(nullptr));
  EXPECT_TRUE(machine().Errors().Contains("another interface"));
}

// Two different sounds are played so that the recorded list proves the order as well as the
// number.
TEST_F(SetupServicesTest, AlertsAreRecordedInOrder) {
  auto* alerts = Locate<AudioAlertProtocol>(machine(), AudioAlertProtocolGuid);
  ASSERT_NE(alerts, nullptr);
  alerts->PlaySuccessAlert();
  alerts->PlayFailureAlert();
  EXPECT_EQ(siblings().alerts->Played(),
            (std::vector<sim::AlertSound>{sim::AlertSound::Success, sim::AlertSound::Failure}));
}

}  // namespace
