// The driver's side of the setup dialog service: the cached interface, the
// message box and its records, the texts of the strings-only package list
// and the string list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ActionsTestSupport.h"
#include "actions/Dialogs.h"
#include "sim/HiiDatabase.h"
#include "sim/Pool.h"

namespace actions_test {
namespace {

class DialogsTest : public ActionsTest {
 protected:
  // Reads the expected text straight from the HII database, independently of the driver's own
  // lookup. A missing string fails the test but still returns an empty text, so the caller can go
  // on.
  std::u16string Text(EFI_STRING_ID id, const char* language = "en-US") {
    auto text = platform.Hii()->LookupString(gSetup.SetupStringsHiiHandle, language, id);
    EXPECT_TRUE(text.has_value()) << "string " << id << " in " << language;
    return text.value_or(u"");
  }
};

// Checks the whole call as the service received it, including the arguments that MessageBox fills
// in itself.
TEST_F(DialogsTest, AMessageBoxShowsItsTitleOneLineAndOneButtonWithValueZero) {
  EXPECT_EQ(MessageBox(STR_DIALOG_ADMIN_PASSWORD, 0, 0, STR_DIALOG_OK, 1, STR_DIALOG_INVALID_PASSWORD), EFI_SUCCESS);
  ASSERT_EQ(dialogs().Messages().size(), 1u);
  const sim::ShowMessageCall& box = dialogs().Messages()[0];
  EXPECT_EQ(box.title, u"BIOS Administrator Password");
  EXPECT_EQ(box.zero, 0u);
  ASSERT_EQ(box.lines.size(), 1u);
  EXPECT_EQ(box.lines[0].text, u"Invalid Password");
  EXPECT_EQ(box.lines[0].attribute, 0);
  EXPECT_TRUE(box.lines[0].reservedZero);
  ASSERT_EQ(box.buttons.size(), 1u);
  EXPECT_EQ(box.buttons[0].text, u"OK");
  EXPECT_EQ(box.buttons[0].value, 0u);
  EXPECT_EQ(box.one, 1);
  EXPECT_EQ(box.zero2, 0);
  EXPECT_EQ(box.zero3, 0);
  // The service must be given a place for the selection even though the caller of MessageBox does
  // not ask for the answer.
  EXPECT_TRUE(box.selectionGiven);
  EXPECT_EQ(box.flagA, 0);
  EXPECT_EQ(box.flagB, 0);
  EXPECT_TRUE(dialogs().Inputs().empty());
}

// The count of 3 says how many line ids follow it. The middle one is an empty string, which must
// still take up a line instead of being skipped.
TEST_F(DialogsTest, SeveralLinesInOrderTheFlagsPassedAndTheServiceStatusReturned) {
  // A status forced on the service has to come back unchanged; the box is recorded all the same.
  dialogs().messageStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(MessageBox(STR_DIALOG_FEATURE_BYTE, 3, 4, STR_DIALOG_OK, 3, STR_DIALOG_INVALID_FEATURE_BYTE,
                       STR_DIALOG_EMPTY, STR_DIALOG_CURRENT_SETTING),
            EFI_DEVICE_ERROR);
  ASSERT_EQ(dialogs().Messages().size(), 1u);
  const sim::ShowMessageCall& box = dialogs().Messages()[0];
  ASSERT_EQ(box.lines.size(), 3u);
  EXPECT_EQ(box.lines[0].text, u"Invalid Feature Byte - CRC failed");
  EXPECT_EQ(box.lines[1].text, u"");
  EXPECT_EQ(box.lines[2].text, u"Current Setting:");
  EXPECT_EQ(box.flagA, 3);
  EXPECT_EQ(box.flagB, 4);
}

// The fallback works string by string: the title stays Japanese while the line in the same box
// turns English.
TEST_F(DialogsTest, ALanguageThatLacksAStringShowsItsEnglishText) {
  const char japanese[] = "ja-JP";
  // sizeof counts the terminator, so the variable holds six bytes: five characters and the NUL.
  // The variable says "ja-JP", while the package is looked up here as "ja-JA", so the driver has
  // to map one to the other.
  PutVariable(u"PlatformLang", gEfiGlobalVariableGuid, kNonVolatile, Bytes(japanese, japanese + sizeof(japanese)));
  // The Japanese package carries the title but skips the language names.
  constexpr EFI_STRING_ID kLanguageNameId = 0x232;
  // Guards the premise: if the Japanese package gained this string, the test would no longer
  // exercise the fallback.
  EXPECT_FALSE(platform.Hii()->LookupString(gSetup.SetupStringsHiiHandle, "ja-JA", kLanguageNameId).has_value());
  EXPECT_EQ(MessageBox(STR_DIALOG_ADMIN_PASSWORD, 0, 0, STR_DIALOG_OK, 1, kLanguageNameId), EFI_SUCCESS);
  ASSERT_EQ(dialogs().Messages().size(), 1u);
  const sim::ShowMessageCall& box = dialogs().Messages()[0];
  EXPECT_EQ(box.title, Text(STR_DIALOG_ADMIN_PASSWORD, "ja-JA"));
  ASSERT_EQ(box.lines.size(), 1u);
  EXPECT_EQ(box.lines[0].text, Text(kLanguageNameId));
}

// One call of MessageBox with a single line id, and the status it must be refused with.
struct RefusedBox {
  const char* name;
  EFI_STRING_ID title;
  EFI_STRING_ID button;
  UINTN count;
  EFI_STRING_ID line;
  EFI_STATUS status;
};
void PrintTo(const RefusedBox& c, std::ostream* os) { *os << c.name; }

class RefusedBoxTest : public DialogsTest, public ::testing::WithParamInterface<RefusedBox> {};

// The box is put together from allocated texts, so a refusal halfway has to release what was
// already loaded.
TEST_P(RefusedBoxTest, ShowsNothingAndLeavesNothingBehind) {
  const RefusedBox& c = GetParam();
  // Allocations from this serial on are the ones checked for leaks, which leaves out what the
  // driver's start still holds.
  const std::uint64_t mark = machine().Memory().NextSerial();
  EXPECT_EQ(MessageBox(c.title, 0, 0, c.button, c.count, c.line), c.status);
  EXPECT_TRUE(dialogs().Messages().empty());
  EXPECT_EQ(machine().Memory().LeaksSince(mark).count, 0u) << machine().Memory().LeaksSince(mark).Describe();
}

constexpr EFI_STRING_ID kNoSuchString = 0x3FF0;

// "NoLine" passes a valid id with a count of 0, so the count alone causes the refusal. The other
// cases each break one text, and with it a different point of the assembly.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedBoxTest,
    ::testing::Values(
        RefusedBox{"NoLine", STR_DIALOG_FEATURE_BYTE, STR_DIALOG_OK, 0, STR_DIALOG_OK, EFI_INVALID_PARAMETER},
        RefusedBox{"TitleMissing", kNoSuchString, STR_DIALOG_OK, 1, STR_DIALOG_OK, EFI_NOT_FOUND},
        RefusedBox{"LineMissing", STR_DIALOG_FEATURE_BYTE, STR_DIALOG_OK, 1, kNoSuchString, EFI_NOT_FOUND},
        RefusedBox{"ButtonMissing", STR_DIALOG_FEATURE_BYTE, kNoSuchString, 1, STR_DIALOG_OK, EFI_NOT_FOUND}),
    [](const ::testing::TestParamInfo<RefusedBox>& info) { return std::string(info.param.name); });

class WithoutDialogServiceTest : public ActionsTest {
 protected:
  // Passed to the base constructor so that the platform comes up without the dialog service.
  WithoutDialogServiceTest() : ActionsTest(Options()) {}
  static sim::PlatformOptions Options() {
    sim::PlatformOptions options;
    options.siblingPresence.setupDialog = false;
    return options;
  }
};

// Goes through both halves of the caching rule: a failed lookup is repeated on the next call,
// while a successful one is kept even after the service is uninstalled.
TEST_F(WithoutDialogServiceTest, NoBoxAndEveryCallLooksAgainUntilTheServiceIsCachedForGood) {
  SetupDialogProtocol* service = nullptr;
  EXPECT_EQ(GetDialogService(&service), EFI_NOT_FOUND);
  EXPECT_EQ(service, nullptr);
  EXPECT_EQ(MessageBox(STR_DIALOG_FEATURE_BYTE, 0, 0, STR_DIALOG_OK, 1, STR_DIALOG_INVALID_FEATURE_BYTE),
            EFI_NOT_FOUND);

  ASSERT_EQ(dialogs().Install(machine()), EFI_SUCCESS);
  EXPECT_EQ(GetDialogService(&service), EFI_SUCCESS);
  EXPECT_EQ(service, dialogs().Protocol());
  // Once found, the interface is kept.
  ASSERT_EQ(dialogs().Uninstall(), EFI_SUCCESS);
  // Reset so that the pointer checked below comes from this call and not from the one before. It
  // can only come from the cache, as the protocol is no longer installed.
  service = nullptr;
  EXPECT_EQ(GetDialogService(&service), EFI_SUCCESS);
  EXPECT_EQ(service, dialogs().Protocol());
}

// A first run without faults counts the allocations of one box; the loop then repeats the same
// call and lets a different allocation fail each time.
TEST_F(DialogsTest, AFailingAllocationAnywhereShowsNoBoxAndLosesNothing) {
  sim::Pool& pool = machine().Memory();
  const std::uint64_t before = pool.AttemptCount();
  ASSERT_EQ(MessageBox(STR_DIALOG_FEATURE_BYTE, 0, 0, STR_DIALOG_OK, 2, STR_DIALOG_INVALID_FEATURE_BYTE, STR_DIALOG_OK),
            EFI_SUCCESS);
  const std::uint64_t attempts = pool.AttemptCount() - before;
  // Keeps the loop from passing by doing nothing, should the count come out as zero or implausibly
  // small.
  ASSERT_GT(attempts, 5u);
  for (std::uint64_t nth = 1; nth <= attempts; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth) + " of " + std::to_string(attempts));
    // Taken anew in each round, because the box of the first run and those of successful rounds
    // stay in the list.
    const std::size_t shown = dialogs().Messages().size();
    const std::uint64_t mark = pool.NextSerial();
    pool.FailAllocation(nth);
    const EFI_STATUS status =
        MessageBox(STR_DIALOG_FEATURE_BYTE, 0, 0, STR_DIALOG_OK, 2, STR_DIALOG_INVALID_FEATURE_BYTE, STR_DIALOG_OK);
    pool.ClearFaults();
    // Success is allowed, as a failed allocation may be made up for on the way, but then the box
    // must really have been shown.
    if (status == EFI_SUCCESS) {
      EXPECT_EQ(dialogs().Messages().size(), shown + 1);
    } else {
      // A failed allocation during the text lookup may surface as EFI_NOT_FOUND, so both statuses
      // count as a clean refusal.
      EXPECT_TRUE(status == EFI_OUT_OF_RESOURCES || status == EFI_NOT_FOUND) << std::hex << status;
      EXPECT_EQ(dialogs().Messages().size(), shown);
    }
    // Holds for successful rounds too: MessageBox has to release its texts after showing them.
    EXPECT_EQ(pool.LeaksSince(mark).count, 0u) << pool.LeaksSince(mark).Describe();
  }
  EXPECT_TRUE(machine().Errors().Empty()) << machine().Errors().Entries().front();
}

// ---------------------------------------------------------------------------
// The string list
// ---------------------------------------------------------------------------

TEST_F(DialogsTest, TheEleventhAppendFailsAndLeavesTheTenEntries) {
  // Two entries more than the list holds: a full list must not touch them.
  CHAR16* list[STRING_LIST_CAPACITY + 2] = {};
  // Only the address matters: a write past the capacity would replace it in the two extra slots.
  CHAR16 guard = u'G';
  list[STRING_LIST_CAPACITY] = &guard;
  list[STRING_LIST_CAPACITY + 1] = &guard;
  UINTN count = 0;
  for (UINTN i = 0; i < STRING_LIST_CAPACITY; ++i) {
    // Two texts alternate, so neighbouring entries differ.
    ASSERT_EQ(AppendStringToList(list, &count, i % 2 == 0 ? STR_DIALOG_OK : STR_DIALOG_INVALID_PASSWORD), EFI_SUCCESS);
    EXPECT_EQ(count, i + 1);
  }
  // Copies the pointers, so an entry that was freed and loaded again would probably show as a
  // different address.
  std::vector<CHAR16*> full(list, list + STRING_LIST_CAPACITY);
  EXPECT_EQ(AppendStringToList(list, &count, STR_DIALOG_OK), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(count, STRING_LIST_CAPACITY);
  // A count already past the capacity must be refused as well, so a test for equality alone would
  // not do. The string does not exist either, and EFI_OUT_OF_RESOURCES instead of EFI_NOT_FOUND
  // shows that the capacity is checked first.
  UINTN beyond = STRING_LIST_CAPACITY + 1;
  EXPECT_EQ(AppendStringToList(list, &beyond, kNoSuchString), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(beyond, STRING_LIST_CAPACITY + 1);
  EXPECT_EQ(std::vector<CHAR16*>(list, list + STRING_LIST_CAPACITY), full);
  EXPECT_EQ(list[STRING_LIST_CAPACITY], &guard);
  EXPECT_EQ(list[STRING_LIST_CAPACITY + 1], &guard);
  EXPECT_EQ(std::u16string(list[0]), u"OK");
  // The entries belong to the caller, who frees each one; the two guard slots point to a local
  // variable and must not be freed.
  for (UINTN i = 0; i < STRING_LIST_CAPACITY; ++i) EXPECT_EQ(machine().Memory().FreePool(list[i]), EFI_SUCCESS);
}

TEST_F(DialogsTest, AMissingTextReleasesTheEntryAtTheCount) {
  CHAR16* list[STRING_LIST_CAPACITY] = {};
  UINTN count = 0;
  ASSERT_EQ(AppendStringToList(list, &count, STR_DIALOG_OK), EFI_SUCCESS);
  VOID* stale = nullptr;
  // Stands for a leftover in the slot that the next append will use, at index 1 with a count of 1.
  ASSERT_EQ(machine().Memory().AllocatePool(EfiBootServicesData, 8, &stale), EFI_SUCCESS);
  list[1] = static_cast<CHAR16*>(stale);
  // The lookup fails, and the slot must end up null with its old buffer freed, while the count
  // stays, so the caller's clean-up neither leaks nor frees twice.
  EXPECT_EQ(AppendStringToList(list, &count, kNoSuchString), EFI_NOT_FOUND);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(list[1], nullptr);
  EXPECT_FALSE(machine().Memory().IsLive(stale));
  EXPECT_EQ(machine().Memory().FreePool(list[0]), EFI_SUCCESS);
}

}  // namespace
}  // namespace actions_test
