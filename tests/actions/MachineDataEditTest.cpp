// The text fields of "Set Machine Unique Data" and "System IDs": the entry
// box as the setup dialog service gets it, what a typed text does to the
// browser's copy, the feature-byte check, and the buffers released.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ActionsTestSupport.h"
#include "actions/MachineDataEdit.h"
#include "sim/Browser.h"
#include "sim/Pool.h"
#include "sim/Text.h"

namespace actions_test {
namespace {

// offset and size count bytes while capacity counts UTF-16 units with the terminator, so a field
// covers 2 * capacity bytes from offset. OwnershipTag starts at 162 because the 81 units of
// AssetTrackingNumber take 162 bytes before it. hint says whether the box is expected to end with
// the kHint line.
struct Field {
  const char* name;
  EFI_QUESTION_ID question;
  const char* variable;
  EFI_GUID guid;
  std::size_t size;
  std::size_t offset;
  std::size_t capacity;
  std::u16string title;
  bool hint;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in Field's
// namespace. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Field& f, std::ostream* os) { *os << f.name; }

// The table is a function-local static, so the references FieldOf hands out stay valid for the
// whole run.
const std::vector<Field>& Fields() {
  // The KX_MUD rows follow each other without a gap: 2 * 33 = 66, 66 + 2 * 49 = 164, 164 + 2 * 49
  // = 262, 262 + 2 * 15 = 292. The 55 units of BuildId end at byte 110 of 112, which leaves one
  // unit outside the field.
  static const std::vector<Field> fields = {
      {"AssetTrackingNumber", 0x2000, "KX_TAGS", SetupVariableGuid, 324, 0, 81, u"Asset Tracking Number", true},
      {"OwnershipTag", 0x2005, "KX_TAGS", SetupVariableGuid, 324, 162, 81, u"Ownership Tag", true},
      {"FeatureByte", 0x1008, "FactoryConfig", FactoryVariableGuid, 500, 0, 250, u"Feature Byte", false},
      {"BuildId", 0x1009, "BuildId", FactoryVariableGuid, 112, 0, 55, u"Build ID", true},
      {"SerialNumber", 0x100A, "KX_MUD", FactoryVariableGuid, 390, 0, 33, u"Serial Number", true},
      {"SkuNumber", 0x100B, "KX_MUD", FactoryVariableGuid, 390, 66, 49, u"SKU Number", true},
      {"ProductFamily", 0x100C, "KX_MUD", FactoryVariableGuid, 390, 164, 49, u"Product Family", true},
      {"SystemBoardCtNumber", 0x100D, "KX_MUD", FactoryVariableGuid, 390, 262, 15, u"System Board CT Number", true},
      {"ProductName", 0x100E, "KX_MUD", FactoryVariableGuid, 390, 292, 41, u"Product Name", true},
  };
  return fields;
}

const Field& FieldOf(EFI_QUESTION_ID question) {
  for (const Field& f : Fields())
    if (f.question == question) return f;
  // A miss has no Field to refer to, so an unlisted question ends the test with an exception.
  throw std::logic_error("no such field");
}

constexpr char16_t kHint[] = u"Press the space key followed by the enter key to clear current setting";

// Common ground of the field tests: SetCopy seeds the browser's copy, Call runs a question, and
// the copy is then compared with bytes the test built itself.
class EditTest : public ActionsTest {
 protected:
  void SetUp() override {
    ActionsTest::SetUp();
    // The feature-byte check accepts what it is given unless a test says
    // otherwise.
    siblings().mm->config.factoryAnswer = EFI_SUCCESS;
  }
  // Widens char by char, which is right for plain ASCII names such as those in the table.
  std::u16string Name16(const Field& f) { return std::u16string(f.variable, f.variable + std::strlen(f.variable)); }
  // Replaces the whole copy of the field's variable.
  void SetCopy(const Field& f, const Bytes& bytes) {
    // StoreIntoCopy takes a map from byte offset to value, so each index of bytes is listed; an
    // offset left out would not be part of the write.
    std::map<std::size_t, std::uint8_t> all;
    for (std::size_t i = 0; i < bytes.size(); ++i) all[i] = bytes[i];
    // ASSERT needs a void function and returns from this helper alone; the calling test runs on
    // after a failure here.
    ASSERT_EQ(StoreIntoCopy(f.guid, Name16(f), all), EFI_SUCCESS) << browser().LastError();
  }
  // The copy with the field set to `text` (zeros behind it in the field).
  Bytes WithField(const Field& f, std::u16string_view text) {
    // Works on a snapshot, so the neighbouring fields keep their bytes and nothing reaches the
    // browser until the result is passed to SetCopy.
    Bytes bytes = CopyOf(f.guid, f.variable);
    PutFieldText(bytes, f.offset, f.capacity, text);
    return bytes;
  }
  std::u16string CopiedField(const Field& f) { return FieldText(CopyOf(f.guid, f.variable), f.offset, f.capacity); }
  // Reduces a box to its texts so that they compare as one vector. Index 2 is the line that starts
  // with "Current Setting: ".
  std::vector<std::u16string> LineTexts(const sim::InputTextCall& call) {
    std::vector<std::u16string> out;
    for (const auto& line : call.lines) out.push_back(line.text);
    return out;
  }
};

// ---------------------------------------------------------------------------
// Each field
// ---------------------------------------------------------------------------

class EachFieldTest : public EditTest, public ::testing::WithParamInterface<Field> {};

TEST_P(EachFieldTest, ShowsTheBoxAndPutsTheTypedTextIntoTheCopyOnly) {
  const Field& f = GetParam();
  OpenSetup();
  // A known old value is needed first, because the box is expected to show it in its third line.
  SetCopy(f, WithField(f, u"Old 42"));
  const Bytes copyBefore = CopyOf(f.guid, f.variable);
  const auto storedBefore = Stored(Name16(f), f.guid);
  // The answer has to be queued before Call, since the box opens and is answered within that call.
  dialogs().QueueText(u"A1B2 C3");

  ASSERT_EQ(Call(f.question), EFI_SUCCESS);
  ASSERT_EQ(dialogs().Inputs().size(), 1u);
  const sim::InputTextCall& box = dialogs().Inputs()[0];
  EXPECT_EQ(box.title, u"");
  EXPECT_EQ(box.zero, 0u);
  EXPECT_EQ(box.zero2, 0u);
  // One unit is kept for the terminator: a capacity of 81 allows 80 typed characters.
  EXPECT_EQ(box.maxLength, f.capacity - 1);
  EXPECT_EQ(LineTexts(box), (std::vector<std::u16string>{f.title, u"", u"Current Setting: Old 42", u"",
                                                         f.hint ? std::u16string(kHint) : std::u16string()}));
  // Attribute 1 is expected on the hint line alone. The feature byte still has a fifth line, but
  // it is empty and has attribute 0.
  std::vector<std::uint8_t> attributes;
  for (const auto& line : box.lines) {
    attributes.push_back(line.attribute);
    EXPECT_TRUE(line.reservedZero);
  }
  EXPECT_EQ(attributes, (std::vector<std::uint8_t>{0, 0, 0, 0, static_cast<std::uint8_t>(f.hint ? 1 : 0)}));

  // Built from the bytes taken before the call, so a stray write into a neighbouring field makes
  // the comparison fail.
  Bytes expected = copyBefore;
  PutFieldText(expected, f.offset, f.capacity, u"A1B2 C3");
  EXPECT_EQ(CopyOf(f.guid, f.variable), expected) << "only the field changed";
  EXPECT_EQ(Stored(Name16(f), f.guid), storedBefore) << "the variable waits for the save";

  // Only the feature byte is checked by the management-mode handler.
  std::size_t checks = 0;
  // Counts the factory-data messages whose first payload byte is 0 and skips the rest. The empty()
  // test has to come before payloadIn[0] is read.
  for (const sim::MmMessage& m : siblings().mm->Messages()) {
    if (!sim::SameGuid(m.headerGuid, sim::kFactoryDataMessageGuid) || m.payloadIn.empty() || m.payloadIn[0] != 0)
      continue;
    ++checks;
    EXPECT_EQ(m.text, std::optional<std::u16string>(u"A1B2 C3"));
  }
  EXPECT_EQ(checks, f.question == QID_FEATURE_BYTE ? 1u : 0u);
  EXPECT_TRUE(dialogs().Messages().empty());
  // GoogleTest evaluates the streamed part only when the expectation fails, so front() is not
  // called on an empty list.
  EXPECT_TRUE(machine().Errors().Empty()) << machine().Errors().Entries().front();
}

TEST_P(EachFieldTest, OneSpaceClearsTheWholeField) {
  const Field& f = GetParam();
  OpenSetup();
  SetCopy(f, WithField(f, u"Old"));
  Bytes expected = CopyOf(f.guid, f.variable);
  // Both ends are byte positions, hence the factor 2: for SkuNumber the zeros run from 66 up to,
  // but not including, 164. Zeroing the full range means that no tail of the old text may remain
  // behind the terminator.
  std::fill(expected.begin() + static_cast<std::ptrdiff_t>(f.offset),
            expected.begin() + static_cast<std::ptrdiff_t>(f.offset + 2 * f.capacity), 0);
  dialogs().QueueText(u" ");
  ASSERT_EQ(Call(f.question), EFI_SUCCESS);
  EXPECT_EQ(CopyOf(f.guid, f.variable), expected);
}

TEST_P(EachFieldTest, AnEmptyEntryLeavesTheFieldButSpaceBytesBecomeOneSpace) {
  const Field& f = GetParam();
  OpenSetup();
  SetCopy(f, WithField(f, u"Keep"));
  const Bytes kept = CopyOf(f.guid, f.variable);
  dialogs().QueueText(u"");
  ASSERT_EQ(Call(f.question), EFI_SUCCESS);
  EXPECT_EQ(CopyOf(f.guid, f.variable), kept);

  // A field of space bytes (0x2020 units) reads as one space.
  Bytes spaces = kept;
  // Filling by bytes gives units of 0x2020 rather than the space character 0x0020, and it leaves
  // the field without a terminator.
  std::fill(spaces.begin() + static_cast<std::ptrdiff_t>(f.offset),
            spaces.begin() + static_cast<std::ptrdiff_t>(f.offset + 2 * f.capacity), 0x20);
  SetCopy(f, spaces);
  dialogs().QueueText(u"");
  ASSERT_EQ(Call(f.question), EFI_SUCCESS);
  Bytes expected = spaces;
  // The first unit becomes 0x0020 in little-endian order and the second becomes the terminator.
  // Everything behind them stays 0x2020, so the copy changes although nothing was typed.
  expected[f.offset] = ' ';
  expected[f.offset + 1] = 0;
  expected[f.offset + 2] = 0;
  expected[f.offset + 3] = 0;
  EXPECT_EQ(CopyOf(f.guid, f.variable), expected);
  EXPECT_EQ(LineTexts(dialogs().Inputs().back())[2], u"Current Setting: ") << "only spaces show nothing";
}

TEST_P(EachFieldTest, ACancelledBoxLeavesTheCopy) {
  const Field& f = GetParam();
  OpenSetup();
  const Bytes before = CopyOf(f.guid, f.variable);
  siblings().mm->ClearMessages();  // the start's platform query
  // Queues a status in place of a text. Call has to hand back that same status, and the field must
  // not be touched on the way.
  dialogs().QueueStatus(EFI_ABORTED);
  EXPECT_EQ(Call(f.question), EFI_ABORTED);
  EXPECT_EQ(CopyOf(f.guid, f.variable), before);
  EXPECT_TRUE(siblings().mm->Messages().empty()) << "no check after a cancelled box";
}

TEST_P(EachFieldTest, WithoutABrowserCopyNothingIsShown) {
  const Field& f = GetParam();
  EXPECT_EQ(Call(f.question), EFI_NOT_FOUND) << "no browser session";
  // "Main" alone: KX_TAGS is declared by "Security" only.
  Open({kMainRow});
  // Asks the session whether "Main" brought a copy of the variable; the expected status and the
  // number of boxes both follow from the answer.
  const bool declared = browser().Session()->FindCopy(f.guid, f.variable) != nullptr;
  dialogs().QueueText(u"1");
  EXPECT_EQ(Call(f.question), declared ? EFI_SUCCESS : EFI_NOT_FOUND);
  EXPECT_EQ(dialogs().Inputs().size(), declared ? 1u : 0u);
  // Pins the lookup above to the table. Without this line the test would still pass if "Main"
  // stopped declaring one of the other variables.
  EXPECT_EQ(declared, std::string(f.variable) != "KX_TAGS");
}

TEST_P(EachFieldTest, LeavesNoBlockAndWipesTheTypedTextAlsoWhenAnAllocationFails) {
  const Field& f = GetParam();
  OpenSetup();
  sim::Pool& pool = machine().Memory();
  const std::u16string typed = u"Wq8 Typed 5";
  dialogs().QueueText(typed);
  // From here the history holds just the blocks released by the call below, and mark does the same
  // for leaks.
  pool.ClearFreedHistory();
  std::uint64_t mark = pool.NextSerial();
  const std::uint64_t before = pool.AttemptCount();
  ASSERT_EQ(Call(f.question), EFI_SUCCESS);
  // The number of allocations in an undisturbed run bounds the loop below, which makes each of
  // them fail in turn.
  const std::uint64_t attempts = pool.AttemptCount() - before;
  EXPECT_EQ(pool.LeaksSince(mark).count, 0u) << pool.LeaksSince(mark).Describe();
  // If the history had dropped blocks, not finding the typed text in it would prove nothing.
  ASSERT_TRUE(pool.FreedHistoryComplete());
  EXPECT_FALSE(pool.FreedBlockHeldText(typed)) << "the typed text is wiped before its buffer is released";

  const Bytes original = WithField(f, u"Orig");
  for (std::uint64_t nth = 1; nth <= attempts; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth) + " of " + std::to_string(attempts));
    // A run that succeeds despite its failed allocation leaves the typed text in the copy, so each
    // round starts again from the original.
    SetCopy(f, original);
    // A call that fails before its box opens does not use its queued answer; left there, it would
    // be given to the next round.
    dialogs().answers.clear();
    dialogs().QueueText(typed);
    mark = pool.NextSerial();
    pool.FailAllocation(nth);
    const EFI_STATUS status = Call(f.question);
    // Ends the fault before the checks and the next SetCopy, so that it can hit nothing but the
    // call under test.
    pool.ClearFaults();
    // Either outcome is allowed, but no mixture: success means the full typed text is in the
    // field, and any error means the copy is byte for byte the original.
    if (status == EFI_SUCCESS) {
      EXPECT_EQ(CopiedField(f), typed);
    } else {
      EXPECT_EQ(CopyOf(f.guid, f.variable), original) << "status " << std::hex << status;
    }
    EXPECT_EQ(pool.LeaksSince(mark).count, 0u) << pool.LeaksSince(mark).Describe();
  }
  // The history was not cleared inside the loop, so this covers the blocks freed in all the
  // failing rounds.
  EXPECT_FALSE(pool.FreedBlockHeldText(typed));
}

// The name becomes part of the test name, so table names must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Fields, EachFieldTest, ::testing::ValuesIn(Fields()),
                         [](const ::testing::TestParamInfo<Field>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The current-setting line
// ---------------------------------------------------------------------------

struct WrapCase {
  const char* name;
  std::size_t length;                 // of the feature-byte text
  std::vector<std::size_t> segments;  // wrapped parts; empty: not wrapped
};
void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.name; }

class WrapTest : public EditTest, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(WrapTest, ALongValueWrapsIntoIndentedSegmentsOfNearEqualLength) {
  const WrapCase& c = GetParam();
  const Field& f = FieldOf(QID_FEATURE_BYTE);
  OpenSetup();
  std::u16string value;
  // The 17-character pattern makes a lost or shifted character visible and puts spaces inside the
  // segments.
  for (std::size_t i = 0; i < c.length; ++i) value.push_back(u"0123456789ABCDEF "[i % 17]);
  // Keeps the value from ending in a space, which the pattern would give at lengths such as 85. It
  // also means that length must be at least 1.
  value.back() = u'9';
  SetCopy(f, WithField(f, value));
  dialogs().QueueText(u"");
  ASSERT_EQ(Call(f.question), EFI_SUCCESS);
  const std::vector<std::u16string> lines = LineTexts(dialogs().Inputs()[0]);

  std::vector<std::u16string> expected = {u"Feature Byte", u""};
  if (c.segments.empty()) {
    expected.push_back(u"Current Setting: " + value);
  } else {
    expected.push_back(u"Current Setting: ");
    std::size_t at = 0;
    for (std::size_t length : c.segments) {
      expected.push_back(u"    " + value.substr(at, length));
      at += length;
    }
    // Checks the case itself: the listed segments have to add up to the whole value.
    EXPECT_EQ(at, value.size());
  }
  expected.push_back(u"");
  expected.push_back(u"");  // the feature byte shows no hint
  EXPECT_EQ(lines, expected);
  // Three segments give the longest box: title, blank, label, three segments and two empty lines
  // make 8.
  EXPECT_LE(lines.size(), 8u) << "room for nine records, at most eight used";
}

// The label has 17 characters, so 73 more make 90 and stay on its line, while 74 make 91 and move
// below it as a single segment. Uneven lengths put the longer segments first: 200 = 67 + 67 + 66
// and 181 = 61 + 60 + 60.
INSTANTIATE_TEST_SUITE_P(Cases, WrapTest,
                         ::testing::Values(WrapCase{"Chars200", 200, {67, 67, 66}}, WrapCase{"Chars91", 91, {46, 45}},
                                           WrapCase{"Chars74", 74, {74}}, WrapCase{"Chars73FitsInNinety", 73, {}},
                                           WrapCase{"Chars181", 181, {61, 60, 60}},
                                           WrapCase{"Chars249", 249, {83, 83, 83}}),
                         [](const ::testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

TEST_F(EditTest, AFieldWithoutATerminatorShowsAllButItsLastPosition) {
  const Field& f = FieldOf(QID_SERIAL_NUMBER);
  OpenSetup();
  // Fills all 33 units, so no terminator is left; the box is expected to stop after 32 characters
  // instead of reading on into SkuNumber.
  SetCopy(f, WithField(f, std::u16string(f.capacity, u'S')));
  dialogs().QueueText(u"");
  ASSERT_EQ(Call(f.question), EFI_SUCCESS);
  EXPECT_EQ(LineTexts(dialogs().Inputs()[0])[2], u"Current Setting: " + std::u16string(32, u'S'));
}

// ---------------------------------------------------------------------------
// What is typed
// ---------------------------------------------------------------------------

TEST_F(EditTest, TheFeatureByteTakesAtMost249CharactersWhateverTheServiceReturns) {
  const Field& f = FieldOf(QID_FEATURE_BYTE);
  OpenSetup();
  sim::TextEntryAnswer answer;
  answer.text = std::u16string(300, u'7');
  // Makes the simulated service ignore the limit it was given and return all 300 characters, so
  // the cut to 249 has to come from the code under test.
  answer.limitToMaxLength = false;
  dialogs().answers.push_back(answer);
  ASSERT_EQ(Call(f.question), EFI_SUCCESS);
  EXPECT_EQ(dialogs().Inputs()[0].maxLength, 249);
  const Bytes copy = CopyOf(f.guid, f.variable);
  EXPECT_EQ(FieldText(copy, 0, 250), std::u16string(249, u'7'));
  // Bytes 498 and 499 are unit 249, the last one, which has to remain the terminator.
  EXPECT_EQ(copy[498], 0);
  EXPECT_EQ(copy[499], 0);
}

TEST_F(EditTest, AReportedLengthLongerThanTheTextCopiesOnlyTheText) {
  const Field& f = FieldOf(QID_PRODUCT_NAME);
  OpenSetup();
  sim::TextEntryAnswer answer;
  answer.text = u"Short";
  // The reported length exceeds the five characters of the text, so copying has to stop at the
  // terminator.
  answer.length = 30;
  dialogs().answers.push_back(answer);
  ASSERT_EQ(Call(f.question), EFI_SUCCESS);
  EXPECT_EQ(CopiedField(f), u"Short");
}

TEST_F(EditTest, TheBuildIdNeverWritesItsLastPosition) {
  const Field& f = FieldOf(QID_BUILD_ID);
  OpenSetup();
  Bytes bytes = WithField(f, u"B1");
  // A marker in the unit behind the field, bytes 110 and 111. Both a text that is too long and the
  // clearing below must leave it alone.
  bytes[110] = 'Z';
  bytes[111] = 0;
  SetCopy(f, bytes);
  dialogs().QueueText(std::u16string(60, u'b'));
  ASSERT_EQ(Call(f.question), EFI_SUCCESS);
  EXPECT_EQ(dialogs().Inputs()[0].maxLength, 54);
  Bytes copy = CopyOf(f.guid, f.variable);
  EXPECT_EQ(FieldText(copy, 0, 55), std::u16string(54, u'b'));
  EXPECT_EQ(copy[110], 'Z');

  dialogs().QueueText(u" ");
  ASSERT_EQ(Call(f.question), EFI_SUCCESS);
  copy = CopyOf(f.guid, f.variable);
  // Clearing zeroes the 55 units of the field, 110 bytes, and stops just before the marker.
  EXPECT_EQ(std::count(copy.begin(), copy.begin() + 110, 0), 110);
  EXPECT_EQ(copy[110], 'Z');
}

TEST_F(EditTest, ARejectedFeatureByteShowsTheBoxAndLeavesTheCopy) {
  const Field& f = FieldOf(QID_FEATURE_BYTE);
  // Removes the EFI_SUCCESS preset in SetUp, which would accept any text.
  siblings().mm->config.factoryAnswer.reset();  // the handler's own check
  OpenSetup();
  SetCopy(f, WithField(f, u"0A 0B"));
  const Bytes before = CopyOf(f.guid, f.variable);

  dialogs().QueueText(u"not hex");
  EXPECT_EQ(Call(f.question), EFI_CRC_ERROR);
  EXPECT_EQ(CopyOf(f.guid, f.variable), before);
  ASSERT_EQ(dialogs().Messages().size(), 1u);
  const sim::ShowMessageCall& box = dialogs().Messages()[0];
  EXPECT_EQ(box.title, u"Feature Byte");
  ASSERT_EQ(box.lines.size(), 1u);
  EXPECT_EQ(box.lines[0].text, u"Invalid Feature Byte - CRC failed");
  ASSERT_EQ(box.buttons.size(), 1u);
  EXPECT_EQ(box.buttons[0].text, u"OK");

  // Cleared, the feature byte still goes through the check (which refuses
  // an empty text).
  dialogs().QueueText(u" ");
  EXPECT_EQ(Call(f.question), EFI_CRC_ERROR);
  EXPECT_EQ(CopyOf(f.guid, f.variable), before);

  // A valid one reaches the copy, not the variable.
  const auto stored = Stored(u"FactoryConfig", FactoryVariableGuid);
  dialogs().QueueText(u"1F 2E 3D");
  EXPECT_EQ(Call(f.question), EFI_SUCCESS);
  EXPECT_EQ(CopiedField(f), u"1F 2E 3D");
  EXPECT_EQ(Stored(u"FactoryConfig", FactoryVariableGuid), stored);
  // One message for each of the two refused entries and none for the valid one.
  EXPECT_EQ(dialogs().Messages().size(), 2u);
}

TEST_F(EditTest, WithoutAFactoryDataHandlerTheFeatureByteIsRefused) {
  const Field& f = FieldOf(QID_FEATURE_BYTE);
  siblings().mm->config.factoryAnswer.reset();
  // With no handler to answer, the entry must be refused with the same status as a failed check,
  // not taken as valid.
  siblings().mm->config.factoryHandler = sim::MmHandlerMode::Absent;
  OpenSetup();
  const Bytes before = CopyOf(f.guid, f.variable);
  dialogs().QueueText(u"1F");
  EXPECT_EQ(Call(f.question), EFI_CRC_ERROR) << "the preset EFI_INVALID_PARAMETER comes back";
  EXPECT_EQ(CopyOf(f.guid, f.variable), before);
}

// ---------------------------------------------------------------------------
// EditTextField itself
// ---------------------------------------------------------------------------

TEST_F(EditTest, NoTitleAndImpossibleCapacitiesAreRefusedBeforeAnyBox) {
  // Calls the function directly, without a question or a browser. The 'a' shows afterwards whether
  // a refused call wrote to the buffer.
  CHAR16 field[8] = {u'a', 0};
  EXPECT_EQ(EditTextField(field, 8, nullptr, TRUE), EFI_BAD_BUFFER_SIZE);
  // One unit has room for the terminator alone, so nothing could be typed.
  EXPECT_EQ(EditTextField(field, 1, u"Title", TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EditTextField(nullptr, 8, u"Title", TRUE), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(dialogs().Inputs().empty());
  EXPECT_EQ(field[0], u'a');
}

class WithoutSetupDialogTest : public EditTest {
 protected:
  // Done in the constructor because GoogleTest runs it before SetUp, so the dialog is already
  // absent when the base fixture sets up.
  WithoutSetupDialogTest() { platform.Siblings()->present.setupDialog = false; }
};

TEST_F(WithoutSetupDialogTest, EveryFieldAnswersNotFoundAndLeavesTheCopy) {
  OpenSetup();
  // One test can go through all the fields, because a refused call leaves nothing behind for the
  // next one.
  for (const Field& f : Fields()) {
    SCOPED_TRACE(f.name);
    const Bytes before = CopyOf(f.guid, f.variable);
    EXPECT_EQ(Call(f.question), EFI_NOT_FOUND);
    EXPECT_EQ(CopyOf(f.guid, f.variable), before);
  }
}

}  // namespace
}  // namespace actions_test
