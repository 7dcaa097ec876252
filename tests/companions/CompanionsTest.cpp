/*
 * Drives the setup companions through a simulated firmware machine and checks the status codes,
 * variables, console output and released memory they leave behind. A test normally calls a
 * companion's entry point, fetches the protocol it installed by GUID, calls its members, and then
 * looks at the machine for side effects. Bad calls are often gathered in a table whose
 * initializers make the calls, with a loop afterwards comparing the results. State passes between
 * companions through the machine's variable store, so the password tests write the setup driver's
 * flags variable before they start the service. Console keys have to be queued before the dialog
 * call that reads them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/Companion.h"
#include "common/Entries.h"
#include "common/Names.h"
#include "efi/Guids.h"
#include "passwords/PasswordService.h"
#include "siblings/SetupActionServices.h"
#include "siblings/SiblingProtocols.h"
#include "sim/Console.h"
#include "sim/Machine.h"
#include "sim/VariableStore.h"

namespace {

// The registry test only compares these functions by address and never calls them; three are
// needed to tell order, removal and a foreign handler apart.
EFI_STATUS EFIAPI HandlerA(CallbackArgs*) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI HandlerB(CallbackArgs*) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI HandlerC(CallbackArgs*) { return EFI_SUCCESS; }

// GoogleTest builds a new fixture object for each test, so every test gets its own machine, and
// variables, protocols or console text from one test can't reach another.
class Companions : public ::testing::Test {
 protected:
  // Boot comes first because Start passes the machine's image handle and system table to the entry
  // point.
  void SetUp() override { machine_.Boot(); }

  // Runs the entry point, then looks up the interface by GUID. The cast is unchecked, so T has to
  // be the type that belongs to the GUID. A failed entry is only an EXPECT, since ASSERT macros
  // can't be used in a function that returns a value; callers therefore assert that the pointer
  // isn't null.
  template <typename T>
  T* Start(EFI_IMAGE_ENTRY_POINT entry, const EFI_GUID& guid) {
    EXPECT_EQ(entry(machine_.FirmwareImageHandle(), machine_.SystemTable()), EFI_SUCCESS);
    return static_cast<T*>(machine_.FindProtocol(guid));
  }
  // Returns a copy of the data without the attributes, so a later write to the variable doesn't
  // alter a result already taken. A missing variable gives nullopt, which is how tests prove that
  // nothing was stored.
  std::optional<std::vector<std::uint8_t>> Var(std::u16string_view name, const EFI_GUID& guid) {
    auto v = machine_.Variables().Find(name, guid);
    if (!v) return std::nullopt;
    return v->data;
  }

  sim::Machine machine_;
};

// The list is kept by hand: a new companion's entry point is covered only once it is added here.
TEST_F(Companions, EntriesRefuseAMissingSystemTable) {
  EFI_IMAGE_ENTRY_POINT entries[] = {CallbackRegistryEntry, SetupDialogEntry,  PopupDialogEntry,
                                     PasswordServiceEntry,  SetupDefaultsEntry, SetupExitEntry,
                                     AudioAlertEntry,       FactoryDataHandlerEntry, SystemInfoTriggerEntry,
                                     SetupStringUpdateEntry};
  for (auto entry : entries) EXPECT_EQ(entry(nullptr, nullptr), EFI_INVALID_PARAMETER);
}

// FindHandler works as an iterator: the handler passed in marks the position and null asks for the
// first one. EFI_VOLUME_FULL means a handler was returned and more follow, EFI_SUCCESS that the
// last one was returned, and EFI_NOT_FOUND that nothing comes after the given handler.
TEST_F(Companions, RegistryRefusesBadCallsAndAnswersInOrder) {
  auto* r = Start<SetupCallbackRegistryProtocol>(CallbackRegistryEntry, SetupCallbackRegistryProtocolGuid);
  ASSERT_NE(r, nullptr);
  ActionHandler h = nullptr;
  EXPECT_EQ(r->RegisterHandler(0x1007, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(r->FindHandler(0x1007, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(r->UnregisterHandler(0x1007, HandlerA), EFI_NOT_FOUND);
  EXPECT_EQ(r->FindHandler(0x1007, &h), EFI_NOT_FOUND);
  EXPECT_EQ(h, nullptr);

  ASSERT_EQ(r->RegisterHandler(0x1007, HandlerA), EFI_SUCCESS);
  EXPECT_EQ(r->RegisterHandler(0x1007, HandlerA), EFI_ALREADY_STARTED);
  // Registered between A and B under another id, so the walk over 0x1007 has to step over it.
  ASSERT_EQ(r->RegisterHandler(0x2000, HandlerC), EFI_SUCCESS);
  ASSERT_EQ(r->RegisterHandler(0x1007, HandlerB), EFI_SUCCESS);
  h = nullptr;
  EXPECT_EQ(r->FindHandler(0x1007, &h), EFI_VOLUME_FULL);
  EXPECT_EQ(h, HandlerA);
  // h still holds HandlerA from the call before, which is what makes this call move on to
  // HandlerB.
  EXPECT_EQ(r->FindHandler(0x1007, &h), EFI_SUCCESS);
  EXPECT_EQ(h, HandlerB);
  EXPECT_EQ(r->FindHandler(0x1007, &h), EFI_NOT_FOUND);
  h = HandlerC;  // not one of 0x1007's
  EXPECT_EQ(r->FindHandler(0x1007, &h), EFI_NOT_FOUND);
  EXPECT_EQ(h, HandlerC);
  // With A gone, B is the only handler left for 0x1007, so the first lookup now answers
  // EFI_SUCCESS where it answered EFI_VOLUME_FULL before.
  EXPECT_EQ(r->UnregisterHandler(0x1007, HandlerA), EFI_SUCCESS);
  h = nullptr;
  EXPECT_EQ(r->FindHandler(0x1007, &h), EFI_SUCCESS);
  EXPECT_EQ(h, HandlerB);
}

// Adds a started password service to the booted machine. A fatal failure in SetUp makes GoogleTest
// skip the test body, so tests can use p without checking it.
struct PasswordFixture : Companions {
  PasswordServiceProtocol* p = nullptr;
  void SetUp() override {
    Companions::SetUp();
    // The setup driver's status variable, as it writes it at start.
    std::vector<std::uint8_t> flags(8, 0);
    // Has to run after the base SetUp has booted the machine. The eight bytes start at zero, so a
    // flag that a test later reads as 1 was set by the service.
    ASSERT_EQ(machine_.Variables().Put(u"SetupMiscMemFlags", companion::kSetupVariableGuid, 7, flags), EFI_SUCCESS);
    p = Start<PasswordServiceProtocol>(PasswordServiceEntry, PasswordServiceProtocolGuid);
    ASSERT_NE(p, nullptr);
  }
  // Reads the handle from the first eight bytes of the record; memcpy avoids an unaligned read
  // from the byte array. A failed lookup or an is-set value other than 1 gives 0, which callers
  // take as "no password set".
  UINT64 HandleOf(const CHAR16* name) {
    UINT8 record[PASSWORD_RECORD_SIZE] = {};
    UINTN size = sizeof(record);
    UINT64 isSet = 0;
    if (p->Find(name, u"", &size, record, &isSet) != EFI_SUCCESS || isSet != 1) return 0;
    UINT64 handle = 0;
    std::memcpy(&handle, record, sizeof(handle));
    return handle;
  }
};

TEST_F(PasswordFixture, RefusesBadCalls) {
  UINT64 value = 0xFFFFFFFF;
  UINT8 record[PASSWORD_RECORD_SIZE];
  UINTN size = sizeof(record);
  // Preset to a value that is neither 0 nor 1, so the later check for 0 proves that Find wrote it.
  UINT64 isSet = 7;
  // The calls run from top to bottom while the array is being initialized, before the loop
  // compares anything. They share value, size, record and isSet, so a new row sees whatever the
  // earlier rows left there.
  struct Case {
    const char* what;
    EFI_STATUS got;
    EFI_STATUS want;
  } cases[] = {
      {"create NULL name", p->Create(nullptr, u"Secret123", &value), EFI_INVALID_PARAMETER},
      {"create NULL text", p->Create(u"AdminPW", nullptr, &value), EFI_INVALID_PARAMETER},
      {"create NULL value", p->Create(u"AdminPW", u"Secret123", nullptr), EFI_INVALID_PARAMETER},
      {"create unknown name", p->Create(u"RootPW", u"Secret123", &value), EFI_INVALID_PARAMETER},
      {"create too short", p->Create(u"AdminPW", u"abc", &value), EFI_SECURITY_VIOLATION},
      {"create too long", p->Create(u"AdminPW", u"0123456789012345678901234567890123", &value),
       EFI_SECURITY_VIOLATION},
      {"create with a space", p->Create(u"AdminPW", u"Secret 123", &value), EFI_SECURITY_VIOLATION},
      {"create control char", p->Create(u"AdminPW", u"Secret\t123", &value), EFI_SECURITY_VIOLATION},
      {"change NULL old", p->Change(companion::kAdminPasswordHandle, 1, nullptr, u"x"), EFI_INVALID_PARAMETER},
      {"change unknown handle", p->Change(42, 1, u"a", u"b"), EFI_INVALID_PARAMETER},
      {"change unset", p->Change(companion::kAdminPasswordHandle, 1, u"a", u"Secret123"), EFI_NOT_FOUND},
      {"find NULL name", p->Find(nullptr, u"", &size, record, &isSet), EFI_INVALID_PARAMETER},
      {"find NULL size", p->Find(u"AdminPW", u"", nullptr, record, &isSet), EFI_INVALID_PARAMETER},
      {"find NULL is-set", p->Find(u"AdminPW", u"", &size, record, nullptr), EFI_INVALID_PARAMETER},
      {"find NULL record", p->Find(u"AdminPW", u"", &size, nullptr, &isSet), EFI_INVALID_PARAMETER},
      {"find unset", p->Find(u"AdminPW", u"", &size, record, &isSet), EFI_NOT_FOUND},
      {"member 4", p->Member4(), EFI_UNSUPPORTED},
      {"member 12", p->Member12(), EFI_UNSUPPORTED},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(isSet, 0u);
  // The password is unset here, and a full-size buffer got EFI_NOT_FOUND above. Getting
  // EFI_BUFFER_TOO_SMALL shows that the size is checked before the lookup result is reported, and
  // the needed size is handed back in the same variable.
  UINTN small = 10;
  EXPECT_EQ(p->Find(u"AdminPW", u"", &small, record, &isSet), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(small, PASSWORD_RECORD_SIZE);
  // Verify takes the text size in bytes without the terminator: nine characters of two bytes make
  // 18. An unset password and an unknown handle both simply give false.
  EXPECT_FALSE(p->Verify(companion::kAdminPasswordHandle, 1, 0, u"Secret123", 18));
  EXPECT_FALSE(p->Verify(42, 1, 0, u"Secret123", 18));
  EXPECT_FALSE(p->Clear(companion::kAdminPasswordHandle));
  EXPECT_FALSE(Var(companion::kPasswordStoreName, companion::kCompanionVariableGuid)) << "a refused call stored";
}

TEST_F(PasswordFixture, StoresASaltedHashAndNeverTheText) {
  UINT64 value = 0xFFFFFFFF;
  ASSERT_EQ(p->Create(u"AdminPW", u"Secret123", &value), EFI_SUCCESS);
  // Create doesn't replace an existing password; that takes Change with the old text, or Clear
  // first.
  EXPECT_EQ(p->Create(u"AdminPW", u"Other1234", &value), EFI_ALREADY_STARTED);
  const UINT64 admin = HandleOf(u"AdminPW");
  EXPECT_EQ(admin, companion::kAdminPasswordHandle);
  EXPECT_TRUE(p->Verify(admin, 1, 0, u"Secret123", 18));
  EXPECT_FALSE(p->Verify(admin, 1, 0, u"Secret124", 18));
  // 16 bytes cover eight characters. The two calls below pass 17, which splits a character, and
  // 40, which is more than the 20 bytes the literal occupies with its terminator.
  EXPECT_FALSE(p->Verify(admin, 1, 0, u"Secret12", 16)) << "a prefix is not the password";
  EXPECT_FALSE(p->Verify(admin, 1, 0, u"Secret123", 17)) << "odd size";
  EXPECT_FALSE(p->Verify(admin, 1, 0, u"Secret123", 40)) << "size beyond the text";
  auto store = Var(companion::kPasswordStoreName, companion::kCompanionVariableGuid);
  ASSERT_TRUE(store);
  const std::u16string text = u"Secret123";
  // The store is searched twice: here for the 18 bytes of the UTF-16 text, and below for the same
  // characters as single bytes.
  const std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * 2);
  EXPECT_EQ(std::string(store->begin(), store->end()).find(bytes), std::string::npos);
  EXPECT_EQ(std::string(store->begin(), store->end()).find("Secret123"), std::string::npos);
  auto flags = Var(u"SetupMiscMemFlags", companion::kSetupVariableGuid);
  ASSERT_TRUE(flags);
  // Byte 1 follows the administrator password: 1 after Create and 0 again after Clear at the end
  // of the test. Byte 2 has to stay untouched.
  EXPECT_EQ((*flags)[1], 1);
  EXPECT_EQ((*flags)[2], 0);

  // The two refused changes must leave the old password in force; the third call proves it by
  // still succeeding with Secret123 as the old text.
  EXPECT_EQ(p->Change(admin, 1, u"Wrong1234", u"Newpass99"), EFI_ACCESS_DENIED);
  EXPECT_EQ(p->Change(admin, 1, u"Secret123", u"ab"), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(p->Change(admin, 1, u"Secret123", u"Newpass99"), EFI_SUCCESS);
  EXPECT_TRUE(p->Verify(admin, 1, 0, u"Newpass99", 18));
  EXPECT_FALSE(p->Verify(admin, 1, 0, u"Secret123", 18));
  EXPECT_TRUE(p->Clear(admin));
  EXPECT_EQ(HandleOf(u"AdminPW"), 0u);
  EXPECT_EQ((*Var(u"SetupMiscMemFlags", companion::kSetupVariableGuid))[1], 0);
}

// Runs the same steps with the random fallback off and then forced on. Both passwords have the
// same text, so differing hashes show that the salt goes into them.
TEST_F(PasswordFixture, SameTextGetsDifferentSaltsFromEitherSource) {
  for (BOOLEAN fallback : {FALSE, TRUE}) {
    companion::gForceRandomFallback = fallback;
    UINT64 value = 0xFFFFFFFF;
    ASSERT_EQ(p->Create(u"AdminPW", u"Secret123", &value), EFI_SUCCESS);
    ASSERT_EQ(p->Create(u"PowerOnPW", u"Secret123", &value), EFI_SUCCESS);
    auto raw = *Var(companion::kPasswordStoreName, companion::kCompanionVariableGuid);
    companion::PasswordStore store;
    // The raw variable has to be exactly as large as the structure before it is copied over it, or
    // the copy would read past the vector or leave fields unset.
    ASSERT_EQ(raw.size(), sizeof(store));
    std::memcpy(&store, raw.data(), sizeof(store));
    EXPECT_NE(std::memcmp(store.Entries[0].Salt, store.Entries[1].Salt, 16), 0);
    EXPECT_NE(std::memcmp(store.Entries[0].Hash, store.Entries[1].Hash, 32), 0);
    // Only the forced pass fixes where the salt comes from; the other pass makes no claim about
    // its source.
    if (fallback) {
      EXPECT_EQ(store.Entries[0].SaltSource, companion::kSaltFromFallback);
    }
    EXPECT_EQ(store.Entries[0].Iterations, companion::kPasswordIterations);
    // Both passwords have to be cleared before the next pass, whose Create calls would otherwise
    // return EFI_ALREADY_STARTED.
    EXPECT_TRUE(p->Clear(companion::kAdminPasswordHandle));
    EXPECT_TRUE(p->Clear(companion::kPowerOnPasswordHandle));
  }
  // The switch is a global and outlives the fixture, so it is put back for the tests that run
  // later in the same process.
  companion::gForceRandomFallback = FALSE;
}

TEST_F(PasswordFixture, ACorruptStoreIsRefusedAndKept) {
  // 17 bytes can't be a store, which is exactly sizeof(PasswordStore) long. The junk is written
  // after the service has started, so Create has to read the variable when it is called to notice
  // it.
  std::vector<std::uint8_t> junk(17, 0xAB);
  ASSERT_EQ(machine_.Variables().Put(companion::kPasswordStoreName, companion::kCompanionVariableGuid, 3, junk),
            EFI_SUCCESS);
  UINT64 value = 0xFFFFFFFF;
  EXPECT_EQ(p->Create(u"AdminPW", u"Secret123", &value), EFI_VOLUME_CORRUPTED);
  // The bytes must be unchanged: a store that can't be read is left alone and not replaced by a
  // fresh one.
  EXPECT_EQ(*Var(companion::kPasswordStoreName, companion::kCompanionVariableGuid), junk);
}

TEST_F(Companions, PopupDialogRefusesBadCallsAndMasksTheEntry) {
  auto* d = Start<PopupDialogProtocol>(PopupDialogEntry, PopupDialogProtocolGuid);
  ASSERT_NE(d, nullptr);
  // One real prompt followed by null: a count of 1 is valid, while a count of 2 reaches the null
  // entry and must be refused.
  const CHAR16* prompts[] = {u"Enter BIOS Administrator Password", nullptr};
  const CHAR16* button[] = {u"OK"};
  UINT16 length = 0;
  CHAR16* text = nullptr;
  // There is no expected status per row, because every call here has to give
  // EFI_INVALID_PARAMETER.
  struct Case {
    const char* what;
    EFI_STATUS got;
  } cases[] = {
      {"NULL title", d->TextEntry(nullptr, 1, prompts, 1, 32, &length, &text)},
      {"NULL prompts", d->TextEntry(u"T", 1, nullptr, 1, 32, &length, &text)},
      {"NULL prompt", d->TextEntry(u"T", 2, prompts, 1, 32, &length, &text)},
      {"too many prompts", d->TextEntry(u"T", 65, prompts, 1, 32, &length, &text)},
      {"max 0", d->TextEntry(u"T", 1, prompts, 1, 0, &length, &text)},
      {"NULL length", d->TextEntry(u"T", 1, prompts, 1, 32, nullptr, &text)},
      {"NULL text", d->TextEntry(u"T", 1, prompts, 1, 32, &length, nullptr)},
      {"box NULL title", d->MessageBox(nullptr, 1, prompts, 1, button, 0, 0)},
      {"box NULL button", d->MessageBox(u"T", 1, prompts, 1, nullptr, 0, 0)},
      {"box NULL lines", d->MessageBox(u"T", 1, nullptr, 1, button, 0, 0)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, EFI_INVALID_PARAMETER) << c.what;
  EXPECT_TRUE(machine_.TextConsole().Transcript().empty()) << "a refused call drew";

  auto& console = machine_.TextConsole();
  // Eight characters fill the limit of 8, two Backspaces leave Pa55wo, x and y fill it again, and
  // the ! is dropped as a ninth character. The newline ends the entry.
  console.TypeText(u"Pa55word\b\bxy!\n");
  ASSERT_EQ(d->TextEntry(u"Title", 1, prompts, 1, 8, &length, &text), EFI_SUCCESS);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(text), length), u"Pa55woxy");  // cut at 8
  EXPECT_EQ(console.Transcript().find("Pa55"), std::string::npos) << "the entry was echoed";
  EXPECT_NE(console.Transcript().find("********"), std::string::npos);
  // The returned text is a pool allocation that belongs to the caller, who has to free it.
  machine_.BootServices()->FreePool(text);

  console.TypeText(u"abc");
  console.PushKey(0x17, 0);  // Escape
  // The pointer still holds the freed buffer; clearing it lets the check below show that a
  // cancelled entry hands out no text.
  text = nullptr;
  EXPECT_EQ(d->TextEntry(u"Title", 1, prompts, 1, 32, &length, &text), EFI_ABORTED);
  EXPECT_EQ(text, nullptr);
  console.TypeText(u"\n");
  EXPECT_EQ(d->MessageBox(u"BIOS Administrator Password", 1, prompts, 1, button, 0, 0), EFI_SUCCESS);
}

// Every text typed into a companion's box is wiped before its memory goes
// back to the pool: on cancel, behind Backspace, and in the password
// service's own buffers; what the caller receives it wipes itself.
TEST_F(Companions, TypedTextsAreWipedBeforeTheirMemoryIsReleased) {
  auto* popup = Start<PopupDialogProtocol>(PopupDialogEntry, PopupDialogProtocolGuid);
  auto* setup = Start<SetupDialogProtocol>(SetupDialogEntry, SetupDialogProtocolGuid);
  ASSERT_NE(popup, nullptr);
  ASSERT_NE(setup, nullptr);
  auto& console = machine_.TextConsole();
  // The simulated pool can be asked whether a freed block still held a given text. Each step types
  // its own distinctive string, so a match points to the step that left it behind.
  auto& pool = machine_.Memory();
  const CHAR16* prompts[] = {u"Enter BIOS Administrator Password", nullptr};
  UINT16 length = 0;
  CHAR16* text = nullptr;

  console.TypeText(u"Zq9#Wipe");
  console.PushKey(0x17, 0);  // Escape
  EXPECT_EQ(popup->TextEntry(u"Title", 1, prompts, 1, 32, &length, &text), EFI_ABORTED);
  EXPECT_FALSE(pool.FreedBlockHeldText(u"Zq9#Wipe")) << "a cancelled entry";

  // Five Backspaces remove GoneX and leave Ab3$, then K is added, which gives Ab3$K with a length
  // of 5.
  console.TypeText(u"Ab3$GoneX\b\b\b\b\bK\n");
  ASSERT_EQ(popup->TextEntry(u"Title", 1, prompts, 1, 32, &length, &text), EFI_SUCCESS);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(text), length), u"Ab3$K");
  // Reads the full 32 characters allowed plus the terminator instead of stopping at length, so
  // leftovers behind the end of the text are seen too.
  const std::u16string whole(reinterpret_cast<char16_t*>(text), 33);
  EXPECT_EQ(whole.find(u"oneX"), std::u16string::npos) << "erased characters stay behind the text";
  // This also releases the buffer, so text must not be read afterwards; it is set to null before
  // its next use.
  companion::WipeAndFreeText(text);
  EXPECT_FALSE(pool.FreedBlockHeldText(u"Ab3$")) << "the caller's wipe";

  CHAR16 lineText[] = u"Serial Number";
  DialogLine line = {0, {0, 0, 0, 0}, lineText};
  // InputText gets no line count; the null entry ends the list.
  DialogLine* lines[] = {&line, nullptr};
  console.TypeText(u"Mx5%Drop");
  console.PushKey(0x17, 0);
  text = nullptr;
  EXPECT_EQ(setup->InputText(u"T", 0, lines, 0, 20, &length, &text), EFI_ABORTED);
  EXPECT_EQ(text, nullptr);
  EXPECT_FALSE(pool.FreedBlockHeldText(u"Mx5%Drop")) << "a cancelled plain entry";

  // This test uses the plain fixture, so it has to create the flags variable itself before
  // starting the password service, as PasswordFixture does.
  std::vector<std::uint8_t> flags(8, 0);
  ASSERT_EQ(machine_.Variables().Put(u"SetupMiscMemFlags", companion::kSetupVariableGuid, 7, flags), EFI_SUCCESS);
  auto* passwords = Start<PasswordServiceProtocol>(PasswordServiceEntry, PasswordServiceProtocolGuid);
  ASSERT_NE(passwords, nullptr);
  UINT64 value = 0xFFFFFFFF;
  ASSERT_EQ(passwords->Create(u"AdminPW", u"Hv2&Secret", &value), EFI_SUCCESS);
  EXPECT_TRUE(passwords->Verify(companion::kAdminPasswordHandle, 1, 0, u"Hv2&Secret", 20));
  EXPECT_EQ(passwords->Change(companion::kAdminPasswordHandle, 1, u"Hv2&Secret", u"Jw4*Newer"), EFI_SUCCESS);
  // The first text passed through Create, Verify and Change, the second only through Change as the
  // new password. Neither may remain in a freed block.
  for (const char16_t* typed : {u"Hv2&Secret", u"Jw4*Newer"}) {
    EXPECT_FALSE(pool.FreedBlockHeldText(typed)) << "the password service's buffers";
  }
  // The negative searches above only count if the pool's record of freed blocks has no gaps.
  EXPECT_TRUE(pool.FreedHistoryComplete());
}

TEST_F(Companions, SetupDialogRefusesBadCalls) {
  auto* d = Start<SetupDialogProtocol>(SetupDialogEntry, SetupDialogProtocolGuid);
  ASSERT_NE(d, nullptr);
  CHAR16 lineText[] = u"Invalid Password";
  CHAR16 okText[] = u"OK";
  DialogLine line = {0, {0, 0, 0, 0}, lineText};
  DialogLine noText = {0, {0, 0, 0, 0}, nullptr};
  // The value 7 differs from the button's position 0, so the check on selection below shows that
  // the button's own value is returned.
  DialogButton ok = {okText, 7};
  DialogLine* lines[] = {&line, nullptr};
  // Three ways for a list to be wrong are kept apart: a line that exists but has no text, a list
  // that ends at once, and a null list pointer.
  DialogLine* badLines[] = {&noText, nullptr};
  DialogLine* empty[] = {nullptr};
  DialogButton* buttons[] = {&ok, nullptr};
  DialogButton* noButtons[] = {nullptr};
  UINT64 selection = 0;
  UINT16 length = 0;
  CHAR16* text = nullptr;
  struct Case {
    const char* what;
    EFI_STATUS got;
    EFI_STATUS want;
  } cases[] = {
      {"member 0", d->Member0(), EFI_UNSUPPORTED},
      {"NULL title", d->ShowMessage(nullptr, 0, lines, buttons, 1, 0, 0, &selection, 0, 0), EFI_INVALID_PARAMETER},
      {"NULL lines", d->ShowMessage(u"T", 0, nullptr, buttons, 1, 0, 0, &selection, 0, 0), EFI_INVALID_PARAMETER},
      {"no lines", d->ShowMessage(u"T", 0, empty, buttons, 1, 0, 0, &selection, 0, 0), EFI_INVALID_PARAMETER},
      {"line without text", d->ShowMessage(u"T", 0, badLines, buttons, 1, 0, 0, &selection, 0, 0),
       EFI_INVALID_PARAMETER},
      {"no buttons", d->ShowMessage(u"T", 0, lines, noButtons, 1, 0, 0, &selection, 0, 0), EFI_INVALID_PARAMETER},
      {"NULL selection", d->ShowMessage(u"T", 0, lines, buttons, 1, 0, 0, nullptr, 0, 0), EFI_INVALID_PARAMETER},
      {"input NULL text", d->InputText(u"T", 0, lines, 0, 10, &length, nullptr), EFI_INVALID_PARAMETER},
      {"input max 0", d->InputText(u"T", 0, lines, 0, 0, &length, &text), EFI_INVALID_PARAMETER},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // Enter accepts the only button. The keys are queued first because ShowMessage reads them before
  // it returns.
  machine_.TextConsole().TypeText(u"\n");
  EXPECT_EQ(d->ShowMessage(u"T", 0, lines, buttons, 1, 0, 0, &selection, 0, 0), EFI_SUCCESS);
  EXPECT_EQ(selection, 7u);
  machine_.TextConsole().TypeText(u"SKU-1\n");
  ASSERT_EQ(d->InputText(u"T", 0, lines, 0, 10, &length, &text), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(text), length), u"SKU-1");
  EXPECT_NE(machine_.TextConsole().Transcript().find("SKU-1"), std::string::npos) << "plain entry echoes";
  machine_.BootServices()->FreePool(text);
}

// The requests are wrong in one way each: the version, the context pointer, or the kind inside the
// context. The good one has version 1 and kind 4.
TEST_F(Companions, DefaultsKeepCustomDefaultsAndRefuseBadRequests) {
  auto* d = Start<SetupDefaultsProtocol>(SetupDefaultsEntry, SetupDefaultsProtocolGuid);
  ASSERT_NE(d, nullptr);
  DefaultsRequestContext context = {4, {0, 0, 0, 0}, 0};
  DefaultsRequestContext wrongKind = {3, {0, 0, 0, 0}, 0};
  DefaultsRequest good = {1, {}, &context};
  DefaultsRequest badVersion = {2, {}, &context};
  DefaultsRequest noContext = {1, {}, nullptr};
  DefaultsRequest badKind = {1, {}, &wrongKind};
  // The cast gives the null entry the same type as the others; a bare nullptr would keep the
  // compiler from deducing the list's element type.
  for (DefaultsRequest* request : {static_cast<DefaultsRequest*>(nullptr), &badVersion, &noContext, &badKind}) {
    EXPECT_EQ(d->LoadFactoryDefaults(request), EFI_INVALID_PARAMETER);
    EXPECT_EQ(d->LoadCustomDefaults(request), EFI_INVALID_PARAMETER);
    EXPECT_EQ(d->SaveCustomDefaults(request), EFI_INVALID_PARAMETER);
    EXPECT_EQ(d->RestoreSecurityDefaults(request), EFI_INVALID_PARAMETER);
  }
  // The machine has no setup variables yet, so a valid request fails for lack of data and not
  // because of its form.
  EXPECT_EQ(d->SaveCustomDefaults(&good), EFI_NOT_FOUND) << "no staging variable";
  EXPECT_EQ(d->LoadCustomDefaults(&good), EFI_NOT_FOUND) << "nothing saved";

  auto& vars = machine_.Variables();
  const EFI_GUID& g = companion::kSetupVariableGuid;
  // The live variable and its _CUSTOM_BS staging copy get different contents, which shows that the
  // save takes its data from the staging copy.
  ASSERT_EQ(vars.Put(u"KX_BootOptions", g, 7, std::vector<std::uint8_t>{1, 2, 3, 4}), EFI_SUCCESS);
  ASSERT_EQ(vars.Put(u"KX_BootOptions_CUSTOM_BS", g, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                     std::vector<std::uint8_t>{9, 9, 0, 9}),
            EFI_SUCCESS);
  ASSERT_EQ(d->SaveCustomDefaults(&good), EFI_SUCCESS);
  // Changes the live value after the save, so the 9, 9, 0, 9 found after the load can only have
  // come from the saved defaults.
  ASSERT_EQ(vars.Put(u"KX_BootOptions", g, 7, std::vector<std::uint8_t>{5, 5, 5, 5}), EFI_SUCCESS);
  ASSERT_EQ(d->LoadCustomDefaults(&good), EFI_SUCCESS);
  EXPECT_EQ(*Var(u"KX_BootOptions", g), (std::vector<std::uint8_t>{9, 9, 0, 9}));
  // The load keeps the live variable's attributes and doesn't take over the staging copy's
  // boot-service-only ones.
  EXPECT_EQ(vars.Find(u"KX_BootOptions", g)->attributes, 7u);

  // A corrupt store is refused and nothing is written.
  ASSERT_EQ(vars.Put(companion::kCustomDefaultsName, companion::kCompanionVariableGuid, 3,
                     std::vector<std::uint8_t>(30, 0xFF)),
            EFI_SUCCESS);
  // Sets the live value to something other than the saved defaults, so a write by the refused load
  // would show.
  ASSERT_EQ(vars.Put(u"KX_BootOptions", g, 7, std::vector<std::uint8_t>{5, 5, 5, 5}), EFI_SUCCESS);
  EXPECT_EQ(d->LoadCustomDefaults(&good), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(*Var(u"KX_BootOptions", g), (std::vector<std::uint8_t>{5, 5, 5, 5}));
}

TEST_F(Companions, ExitRefusesAForeignInterfaceAndStaysWithoutABrowserExtension) {
  auto* e = Start<SetupExitProtocol>(SetupExitEntry, SetupExitProtocolGuid);
  ASSERT_NE(e, nullptr);
  // The copy holds the same function pointers at another address, so the refusal shows that
  // SaveChanges compares the interface pointer and not its contents.
  SetupExitProtocol other = *e;
  EXPECT_FALSE(e->SaveChanges(&other));
  EXPECT_FALSE(e->SaveChanges(nullptr));
  EXPECT_FALSE(e->SaveChanges(e)) << "no browser extension: setup stays";
  EXPECT_TRUE(e->PrepareRestart());
}

TEST_F(Companions, AlertsAreRecorded) {
  auto* a = Start<AudioAlertProtocol>(AudioAlertEntry, AudioAlertProtocolGuid);
  ASSERT_NE(a, nullptr);
  // Two failures and one success give unequal counts, so swapped counters would fail the test: the
  // first number counts failures, the second successes.
  a->PlayFailureAlert();
  a->PlayFailureAlert();
  a->PlaySuccessAlert();
  auto counts = Var(companion::kAlertsVariableName, companion::kCompanionVariableGuid);
  ASSERT_TRUE(counts);
  UINT32 c[2];
  std::memcpy(c, counts->data(), sizeof(c));
  EXPECT_EQ(c[0], 2u);
  EXPECT_EQ(c[1], 1u);
}

// Adds the communication channel and the table that describes its memory regions, and builds raw
// messages inside those regions.
struct MmFixture : Companions {
  EFI_SMM_COMMUNICATION_PROTOCOL* mm = nullptr;
  UINT8* table = nullptr;
  void SetUp() override {
    Companions::SetUp();
    mm = Start<EFI_SMM_COMMUNICATION_PROTOCOL>(FactoryDataHandlerEntry, gEfiSmmCommunicationProtocolGuid);
    ASSERT_NE(mm, nullptr);
    auto* st = machine_.SystemTable();
    // The region table is published as a configuration table, not as a protocol, so it is found by
    // comparing the 16 GUID bytes of the entries.
    for (UINTN i = 0; i < st->NumberOfTableEntries; ++i) {
      if (std::memcmp(&st->ConfigurationTable[i].VendorGuid, &gSmmCommunicationRegionTableGuid, 16) == 0)
        table = static_cast<UINT8*>(st->ConfigurationTable[i].VendorTable);
    }
    ASSERT_NE(table, nullptr);
  }
  // The descriptors follow a 16-byte header at 40 bytes apiece, so region 2 is described at offset
  // 96. The index isn't checked against the table's count.
  EFI_MEMORY_DESCRIPTOR* Region(UINTN i) { return reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(table + 16 + 40 * i); }
  // Uses the physical address directly as a pointer, which relies on the simulated machine's
  // addresses being valid in the test process.
  UINT8* RegionBytes(UINTN i) { return reinterpret_cast<UINT8*>(static_cast<UINTN>(Region(i)->PhysicalStart)); }
  // Sends a factory-data message from region 1, the text in region 2.
  EFI_STATUS Factory(UINT8 operation, const std::u16string* text, UINT64 address = ~0ull) {
    // Message layout: GUID at 0, data length at 16, operation at 24, text address at 32 and status
    // at 40, 48 bytes in total. The length of 24 covers only what follows the 24-byte header.
    UINT8* m = RegionBytes(1);
    std::memset(m, 0, 48);
    std::memcpy(m, &companion::kFactoryDataMessageGuid, 16);
    UINT64 length = 24;
    std::memcpy(m + 16, &length, 8);
    m[24] = operation;
    // The default of all ones means "place the text in region 2 and use its address"; without a
    // text the address becomes 0. Any other value is sent as given, which lets a test point
    // outside the regions.
    if (address == ~0ull) {
      address = 0;
      if (text) {
        // Copies the terminator too, so eight characters take 18 bytes.
        std::memcpy(RegionBytes(2), text->c_str(), (text->size() + 1) * 2);
        address = Region(2)->PhysicalStart;
      }
    }
    std::memcpy(m + 32, &address, 8);
    EFI_STATUS preset = EFI_INVALID_PARAMETER;
    std::memcpy(m + 40, &preset, 8);
    UINTN size = 48;
    // Success here only means the message was delivered. The outcome of the operation is the
    // status that the handler writes at offset 40.
    EXPECT_EQ(mm->Communicate(mm, m, &size), EFI_SUCCESS);
    EFI_STATUS answer;
    std::memcpy(&answer, m + 40, 8);
    return answer;
  }
};

TEST_F(MmFixture, TableAndCommunicateRefuseBadCalls) {
  UINT32 header[4];
  std::memcpy(header, table, 16);
  EXPECT_GE(header[1], 2u);
  EXPECT_EQ(Region(0)->Type, static_cast<UINT32>(EfiReservedMemoryType));
  for (UINTN i = 1; i < header[1]; ++i) EXPECT_EQ(Region(i)->Type, static_cast<UINT32>(EfiConventionalMemory));
  // A local array lies outside the published regions, so Communicate must refuse it although the
  // pointer and the size are otherwise usable.
  UINT8 outside[64] = {};
  UINTN size = sizeof(outside);
  EXPECT_EQ(mm->Communicate(nullptr, RegionBytes(1), &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(mm->Communicate(mm, nullptr, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(mm->Communicate(mm, RegionBytes(1), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(mm->Communicate(mm, outside, &size), EFI_INVALID_PARAMETER);
  // Ten bytes can't even hold the 24-byte message header.
  size = 10;
  EXPECT_EQ(mm->Communicate(mm, RegionBytes(1), &size), EFI_BAD_BUFFER_SIZE);
  UINT8* m = RegionBytes(1);
  std::memcpy(m, &companion::kPlatformQueryMessageGuid, 16);
  // The header claims 100 data bytes, so 124 in total, while the buffer size says 26. With a
  // length of 2 the sum is exactly 26 and the same message is accepted.
  UINT64 length = 100;
  std::memcpy(m + 16, &length, 8);
  size = 26;
  EXPECT_EQ(mm->Communicate(mm, m, &size), EFI_BAD_BUFFER_SIZE);
  length = 2;
  std::memcpy(m + 16, &length, 8);
  m[24] = 1;
  // Preset to 9 so that the 0 read back must have been written by the handler.
  m[25] = 9;
  EXPECT_EQ(mm->Communicate(mm, m, &size), EFI_SUCCESS);
  EXPECT_EQ(m[25], 0) << "the clear-password jumper is in place";
  // Overwrites only the GUID; the rest of the message stays valid, so the refusal is due to the
  // unknown GUID.
  std::memset(m, 0x11, 16);
  EXPECT_EQ(mm->Communicate(mm, m, &size), EFI_NOT_FOUND);
  // A second start finds the channel there and installs nothing.
  EXPECT_EQ(FactoryDataHandlerEntry(machine_.FirmwareImageHandle(), machine_.SystemTable()), EFI_ALREADY_STARTED);
}

TEST_F(MmFixture, FactoryDataChecksAndStores) {
  const std::u16string feature = u"3C 4A 0f";
  const std::u16string badFeature = u"3C-4A";
  const std::u16string build = u"BUILD-77";
  const std::u16string tooLong(300, u'A');
  // Operation 0 accepts hex pairs separated by spaces, in either letter case; the same kind of
  // text with a dash is answered with EFI_CRC_ERROR.
  EXPECT_EQ(Factory(0, &feature), EFI_SUCCESS);
  EXPECT_EQ(Factory(0, &badFeature), EFI_CRC_ERROR);
  EXPECT_EQ(Factory(0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Factory(3, &feature), EFI_UNSUPPORTED);
  // Readable text, but outside the regions: the handler has to judge the address inside the
  // message as well, not only the message buffer.
  UINT8 outside[8] = {'A', 0, 0, 0};
  EXPECT_EQ(Factory(1, nullptr, reinterpret_cast<UINTN>(outside)), EFI_ACCESS_DENIED);
  EXPECT_EQ(Factory(1, &tooLong), EFI_BAD_BUFFER_SIZE);
  // Both calls of operation 1 were refused, and the accepted call of operation 0 must not have
  // created this variable either.
  EXPECT_FALSE(Var(u"FactoryConfig", companion::kFactoryVariableGuid));
  EXPECT_EQ(Factory(2, &build), EFI_SUCCESS);
  auto stored = Var(u"BuildId", companion::kFactoryVariableGuid);
  ASSERT_TRUE(stored);
  // The variable is 112 bytes long although the text needs only 18 with its terminator. The
  // comparison below stops at that terminator.
  EXPECT_EQ(stored->size(), 112u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(stored->data())), build);
}

TEST_F(Companions, TriggerInstallsSystemInfoReadyAtEndOfDxeOnce) {
  // The entry is called directly because Start would look for a protocol at once, and this one
  // appears only after the end-of-DXE signal.
  ASSERT_EQ(SystemInfoTriggerEntry(machine_.FirmwareImageHandle(), machine_.SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(machine_.FindProtocol(SystemInfoReadyProtocolGuid), nullptr);
  machine_.SignalEndOfDxe();
  EXPECT_NE(machine_.FindProtocol(SystemInfoReadyProtocolGuid), nullptr);
  machine_.SignalEndOfDxe();
  // The second signal must not install the protocol on another handle.
  EXPECT_EQ(machine_.HandlesWith(SystemInfoReadyProtocolGuid).size(), 1u);
}

TEST_F(Companions, StringUpdateRefusesWithoutTextOrDirectory) {
  auto* s = Start<SetupStringUpdateProtocol>(SetupStringUpdateEntry, SetupStringUpdateProtocolGuid);
  ASSERT_NE(s, nullptr);
  // The string directory is absent in both calls, so the different answers show that the text
  // pointer is checked first.
  EXPECT_EQ(s->SetString(0x27, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(s->SetString(0x27, u"text"), EFI_NOT_FOUND) << "no string directory";
}

}  // namespace
