// The system-information fill on tables built in the test: the texts that
// reach Main's package list, the flag variables and the one-shot rule.
#include <gtest/gtest.h>

#include "SysinfoTestSupport.h"

namespace sysinfotest {
namespace {

// A small complete machine: BIOS, one processor with its three caches,
// one memory array with one device, one mapped range.
std::vector<SmbiosStructure> SmallMachine() {
  // Values worth knowing for the expected texts: the two level-1 caches of 32 KB add up to 64 KB,
  // and 0x8060 has its top bit set, which makes it count in units of 64 KB: 0x60 = 96 units are 6
  // MB. The mapped range is given in KB with an inclusive end, so it covers 8 GB. The array has
  // two slots, but only one device is listed.
  return {Bios("V1.02", "05/07/2016"),
          Processor({}),
          Cache(0x0700, 1, 32, 4),
          Cache(0x0701, 1, 32, 3),
          Cache(0x0702, 2, 256, 5),
          Cache(0x0703, 3, 0x8060, 5),
          MemoryArray(0x1000, 2),
          MemoryDevice({}),
          MappedAddress(0, 8 * 1024 * 1024 - 1)};
}

// Cycles through 26 letters from first, so a text cut at the wrong place differs in its letters
// and not only in its length. For 51 characters the last one is index 50, 50 % 26 = 24, a Y.
std::u16string Repeat(std::size_t count, char16_t first = u'A') {
  std::u16string text;
  for (std::size_t i = 0; i < count; ++i) text.push_back(static_cast<char16_t>(first + i % 26));
  return text;
}

// The fixture's Text returns narrow strings, so UTF-16 inputs are converted before they are
// compared.
std::string Narrow(const std::u16string& text) { return sim::Utf8Of(text); }

// --- Processors -------------------------------------------------------------

struct ProcessorCase {
  const char* name;
  std::size_t processors;
  // One byte per processor that is shown, 1 when present.
  Bytes cpuFlags;  // bytes 0 and 1
};
void PrintTo(const ProcessorCase& c, std::ostream* os) { *os << c.name; }

class ProcessorCount : public SysinfoTest, public ::testing::WithParamInterface<ProcessorCase> {};

// Checks two things for 0 to 3 processors: the presence bytes in KxCpuFlags, and that the
// per-processor keys are set once for a processor that exists and not at all for one that does
// not.
TEST_P(ProcessorCount, MarksTheFirstTwoAndSetsTheirKeysOnly) {
  const auto& c = GetParam();
  StartOptions options;
  // Handle, version and speed differ for each processor, so a text under the wrong key is noticed:
  // the second one runs at 2001 MHz.
  for (std::size_t p = 0; p < c.processors; ++p) {
    ProcessorSpec spec;
    spec.handle = static_cast<std::uint16_t>(0x0400 + p);
    spec.version = "CPU " + std::to_string(p + 1);
    spec.speed = static_cast<std::uint16_t>(2000 + p);
    options.structures.push_back(Processor(spec));
  }
  Start(options);
  const Bytes flags = Data(u"KxCpuFlags");
  ASSERT_EQ(flags.size(), 6u);
  EXPECT_EQ(Bytes(flags.begin(), flags.begin() + 2), c.cpuFlags);
  // The four bytes behind the presence flags hold the slot counts of the memory arrays. They stay
  // 0 because this table has no arrays.
  EXPECT_EQ(Bytes(flags.begin() + 2, flags.end()), Bytes(4, 0));
  EXPECT_EQ(Variable(u"KxCpuFlags")->attributes, kVolatile);
  for (UINTN p = 0; p < 2; ++p) {
    const bool present = p < c.processors;
    // The keys come in pairs, the base for the first processor and base + 1 for the second. 0x29
    // is the cache text, which is set here although the table has no cache records.
    for (UINTN base : {0x29u, 0x2Bu, 0x2Du, 0x2Fu, 0x31u}) {
      EXPECT_EQ(Sets(base + p), present ? 1u : 0u) << "key " << base + p;
    }
  }
  if (c.processors >= 2) {
    EXPECT_EQ(Text(0x2B), "CPU 1");
    EXPECT_EQ(Text(0x2C), "CPU 2");
    EXPECT_EQ(Text(0x2E), "2001 MHz");
  }
}

INSTANTIATE_TEST_SUITE_P(Processors, ProcessorCount,
                         ::testing::Values(ProcessorCase{"None", 0, {0, 0}}, ProcessorCase{"One", 1, {1, 0}},
                                           ProcessorCase{"Two", 2, {1, 1}},
                                           ProcessorCase{"ThirdIgnored", 3, {1, 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Presence comes from the record, not from its texts: without a version string the flag is still 1
// and the speed is still shown, and only the processor-type key is left alone.
TEST_F(SysinfoTest, AProcessorWithoutStringsIsStillPresent) {
  ProcessorSpec spec;
  spec.version = std::nullopt;
  Start(StartOptions().Structures({Processor(spec)}));
  EXPECT_EQ(Data(u"KxCpuFlags")[0], 1);
  EXPECT_EQ(Sets(0x2B), 0u);  // no processor-type text
  EXPECT_EQ(Text(0x2D), "2400 MHz");
}

struct SpeedCase {
  std::uint16_t speed;
  std::uint32_t signature;
  const char* speedText;
  const char* stepping;
};

// The speed is cut after four digits, not rounded or refused, so 12345 becomes 1234. The stepping
// is the lowest hexadecimal digit of the signature: 0x000906EA gives A.
TEST_F(SysinfoTest, SpeedKeepsFourDigitsAndSteppingIsOneHexDigit) {
  const SpeedCase cases[] = {{2400, 0x000906EA, "2400 MHz", "A"},
                             {800, 0x00050650, "800 MHz", "0"},
                             {12345, 0x0000000F, "1234 MHz", "F"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    ProcessorSpec spec;
    spec.speed = c.speed;
    spec.signature = c.signature;
    Start(StartOptions().Structures({Processor(spec)}));
    EXPECT_EQ(Text(0x2D), c.speedText);
    EXPECT_EQ(Text(0x2F), c.stepping);
  }
}

TEST_F(SysinfoTest, MicrocodeRevisionFollowsPlatformSupportByteSeven) {
  // The default sibling set reports PlatformSupport byte 7 = 1: write 0,
  // CPUID leaf 1, read the upper half.
  Start(StartOptions().Structures({Processor({})}).BeforeBoot([](sim::Platform& p) { p.machine().Hardware().SetMicrocodeRevision(0xDE); }));
  EXPECT_EQ(Text(0x31), "DE");

  // Byte 7 = 0: the register as it stands, all 64 bits.
  auto& record = platform->Siblings()->platformFeature->record;
  // Index 8 of the record comes out as byte 7 of the variable, as the check after the start
  // confirms.
  record[8] = 0;
  // The value tells the two paths apart: its upper half alone would print as F0, all 64 bits print
  // as F000000000.
  platform->machine().Hardware().SetMsr(0x8B, 0x000000F000000000ull);
  // Reboots the same platform, so that the record and the register changed above stay in force.
  BootAndStart();
  EXPECT_EQ(Data(u"PlatformSupport")[7], 0);
  EXPECT_EQ(Text(0x31), "F000000000");
}

TEST_F(SysinfoTest, NoMicrocodeTextWithoutPlatformSupport) {
  // Holds the trigger back, which leaves a gap between the driver's start and the fill in which
  // the variable can be erased.
  Start(StartOptions().Structures({Processor({})}).Trigger(false));
  ASSERT_TRUE(platform->machine().Variables().Erase(u"PlatformSupport", kSetupGuid));
  Trigger();
  EXPECT_EQ(Sets(0x31), 0u);
  // The speed is still set, so the lost variable costs only the microcode text and does not end
  // the processor's fill.
  EXPECT_EQ(Sets(0x2D), 1u);
}

// --- Caches -----------------------------------------------------------------

TEST_F(SysinfoTest, CacheTexts) {
  // The level-1 part is 32 + 32 KB, and the level-3 word 0x8060 is 96 units of 64 KB, that is 6144
  // KB or 6 MB.
  Start(StartOptions().Structures(SmallMachine()));
  EXPECT_EQ(Text(0x29), "64 KB / 256 KB / 6 MB");
}

// A level without a record shows as a bare 0, without a unit, and the text keeps its three parts.
TEST_F(SysinfoTest, CacheTextWithoutLevelThree) {
  Start(StartOptions().Structures({Processor({}), Cache(0x0700, 1, 32, 4), Cache(0x0701, 1, 32, 3), Cache(0x0702, 2, 256, 5)}));
  EXPECT_EQ(Text(0x29), "64 KB / 256 KB / 0");
}

// The two level-1 sizes are added in KB, whatever unit each word counts in.
struct LevelOneCase {
  const char* name;
  // A raw SMBIOS size word: bit 15 selects units of 64 KB instead of 1 KB, and the lower 15 bits
  // are the count.
  std::uint16_t data;
  std::uint16_t instruction;
  const char* text;
};
void PrintTo(const LevelOneCase& c, std::ostream* os) { *os << c.name; }

class LevelOneSum : public SysinfoTest, public ::testing::WithParamInterface<LevelOneCase> {};

// Only the level-1 words vary; the level-2 cache stays at 256 KB and there is no level 3, so the
// rest of the text is constant.
TEST_P(LevelOneSum, AddsBothSizesInKilobytes) {
  const auto& c = GetParam();
  Start(StartOptions().Structures(
      {Processor({}), Cache(0x0700, 1, c.data, 4), Cache(0x0701, 1, c.instruction, 3), Cache(0x0702, 2, 256, 5)}));
  EXPECT_EQ(Text(0x29), std::string(c.text) + " / 256 KB / 0");
}

// 0x8001 and 32 give 64 + 32 = 96 KB. 0x7C00 + 0x0400 is 32768 KB, one more than 15 bits can hold,
// so the sum must be kept in a wider type. Two words of 0xFFFF give 2 * 32767 * 64 = 4194176 KB,
// which is no whole number of MB and therefore stays in KB.
INSTANTIATE_TEST_SUITE_P(Caches, LevelOneSum,
                         ::testing::Values(LevelOneCase{"BothInKb", 48, 32, "80 KB"},
                                           LevelOneCase{"DataIn64KbUnits", 0x8001, 32, "96 KB"},
                                           LevelOneCase{"BothIn64KbUnits", 0x8001, 0x8001, "128 KB"},
                                           LevelOneCase{"SumPastTheFifteenBits", 0x7C00, 0x0400, "32 MB"},
                                           LevelOneCase{"LargestWords", 0xFFFF, 0xFFFF, "4194176 KB"},
                                           LevelOneCase{"OnlyOneLevelOneCache", 0x8010, 0, "1 MB"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The second processor names its own level-2 and level-3 records, 0x0712 and 0x0713. Its texts
// follow from them: 1024 KB is 1 MB, and 0x8020 is 32 * 64 KB = 2 MB. Taking the first record of
// each level would repeat the first processor's text.
TEST_F(SysinfoTest, CachesMatchEachProcessorByHandle) {
  ProcessorSpec second;
  second.handle = 0x0401;
  second.l2 = 0x0712;
  second.l3 = 0x0713;
  Start(StartOptions().Structures({Processor({}), Processor(second), Cache(0x0700, 1, 32, 4), Cache(0x0701, 1, 32, 3),
                        Cache(0x0702, 2, 256, 5), Cache(0x0712, 2, 1024, 5), Cache(0x0703, 3, 0x8060, 5),
                        Cache(0x0713, 3, 0x8020, 5)}));
  EXPECT_EQ(Text(0x29), "64 KB / 256 KB / 6 MB");
  // Level-1 records of the kinds data and instruction match any processor.
  EXPECT_EQ(Text(0x2A), "64 KB / 1 MB / 2 MB");
}

// --- BIOS, system, board ------------------------------------------------------

TEST_F(SysinfoTest, SystemBiosJoinsVersionAndDate) {
  struct Case {
    std::optional<std::string> version, date;
    const char* text;
  };
  // The two blanks belong to the version: they stay behind it when there is no date, and do not
  // stand before a date without a version. The separate keys 0x27 and 0x28 are set only for the
  // part that exists.
  const Case cases[] = {{"V1.02", "05/07/2016", "V1.02  05/07/2016"},
                        {std::nullopt, "05/07/2016", "05/07/2016"},
                        {"V1.02", std::nullopt, "V1.02  "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Start(StartOptions().Structures({Bios(c.version, c.date)}));
    EXPECT_EQ(Text(0x01), c.text);
    EXPECT_EQ(Sets(0x27), c.version ? 1u : 0u);
    EXPECT_EQ(Sets(0x28), c.date ? 1u : 0u);
    if (c.version) {
      EXPECT_EQ(Text(0x27), *c.version);
    }
    if (c.date) {
      EXPECT_EQ(Text(0x28), *c.date);
    }
  }
}

// Parts are left out whole, not cut: 98 characters plus the two blanks make 100, over the limit of
// 99, so neither the blanks nor any of the date is added.
TEST_F(SysinfoTest, SystemBiosLeavesOutAPartThatDoesNotFit) {
  const std::string version(98, 'v');
  Start(StartOptions().Structures({Bios(version, "05/07/2016")}));
  EXPECT_EQ(Text(0x01), version);  // the two spaces and the date do not fit in 99
}

TEST_F(SysinfoTest, SystemRecordTextsAndTheUuid) {
  // The first three UUID fields are stored little-endian and must be swapped for display: D4 C3 B2
  // A1 reads A1B2C3D4, and 02 01 reads 0102. The last eight bytes are printed in their stored
  // order.
  const std::uint8_t uuid[16] = {0xD4, 0xC3, 0xB2, 0xA1, 0x02, 0x01, 0x04, 0x03,
                                 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C};
  SmbiosFields f(0x1B);
  // String fields hold 1-based numbers into the list behind the record: 2 at offset 5 picks
  // "Product X". The 0 at offset 0x19 means that no string is given.
  f.Byte(4, 1).Byte(5, 2).Byte(7, 3).Raw(8, uuid).Byte(0x19, 0).Byte(0x1A, 4);
  SmbiosFields board(0x0F);
  board.Byte(5, 1).Byte(7, 2);
  Start(StartOptions().Structures({{1, 0x0100, f.Take(), {"Maker", "Product X", "SERIAL1", "Family Y"}},
                        {2, 0x0200, board.Take(), {"Board 8054", "CT0001"}}}));
  EXPECT_EQ(Text(0x03), "Product X");
  EXPECT_EQ(Text(0x04), "SERIAL1");
  EXPECT_EQ(Text(0x08), "A1B2C3D4-0102-0304-0506-0708090A0B0C");
  EXPECT_EQ(Sets(0x06), 1u);  // string number 0: the empty text
  EXPECT_EQ(Text(0x06), "");
  EXPECT_EQ(Text(0x15), "Family Y");
  EXPECT_EQ(Text(0x09), "CT0001");
  EXPECT_EQ(Text(0x16), "Board 8054");
}

// A field beyond the record's length must not be read. It then counts as not there, which differs
// from string number 0 above: the key is not set at all and keeps its default, as the UUID key
// shows.
TEST_F(SysinfoTest, AShortSystemRecordSetsOnlyTheFieldsItHolds) {
  SmbiosFields f(0x08);  // an SMBIOS 2.0 record: no UUID, SKU or family
  f.Byte(4, 1).Byte(5, 2).Byte(7, 3);
  Start(StartOptions().Structures({{1, 0x0100, f.Take(), {"Maker", "Product X", "SERIAL1"}}}));
  EXPECT_EQ(Text(0x03), "Product X");
  EXPECT_EQ(Text(0x04), "SERIAL1");
  EXPECT_EQ(Sets(0x08), 0u);
  EXPECT_EQ(Text(0x08), "1234567890-1234567890");
  EXPECT_EQ(Sets(0x06), 0u);
  EXPECT_EQ(Sets(0x15), 0u);
}

// --- Asset tags and the line splits -------------------------------------------

TEST_F(SysinfoTest, A51CharacterAssetTagSplits26And25ThenKxTagsDecidesTheFlag) {
  // One more than a line of 50 holds, so the text is divided into two nearly equal lines, the
  // longer one first: 26 and 25.
  const std::u16string tag = Repeat(51);
  Start(StartOptions().Structures({Enclosure(Narrow(tag))}).Variables({{u"KX_TAGS", kSetupGuid, kNonVolatile, Utf16Bytes(u"TRACK-0001", 324)}}));
  EXPECT_EQ(Text(0x0A), Narrow(tag.substr(0, 26)));
  EXPECT_EQ(Text(0x0B), Narrow(tag.substr(26)));
  EXPECT_EQ(Text(0x0C), "TRACK-0001");
  // The later split of the 10-character tracking number sets byte 0 back.
  EXPECT_EQ(Data(u"SetupMemFlags")[0], 0);
  EXPECT_EQ(Variable(u"SetupMemFlags")->attributes, kVolatile);
}

TEST_F(SysinfoTest, ALongTrackingNumberSplitsAndSetsTheFlag) {
  const std::u16string tracking = Repeat(81);
  // 81 characters split into 41 and 40. The enclosure has no asset tag, so byte 0 of the flags can
  // only come from the tracking number.
  Start(StartOptions().Structures({Enclosure(std::nullopt)}).Variables({{u"KX_TAGS", kSetupGuid, kNonVolatile, Utf16Bytes(tracking, 324)}}));
  EXPECT_EQ(Sets(0x0A), 0u);
  EXPECT_EQ(Text(0x0C), Narrow(tracking.substr(0, 41)));
  EXPECT_EQ(Text(0x0D), Narrow(tracking.substr(41)));
  EXPECT_EQ(Data(u"SetupMemFlags")[0], 1);
}

TEST_F(SysinfoTest, KxTagsUnreadableOrUnterminated) {
  // Larger than the 324-byte buffer: cannot be read, the empty text.
  Start(StartOptions().Structures({Enclosure("T")}).Variables({{u"KX_TAGS", kSetupGuid, kNonVolatile, Utf16Bytes(u"TOO-BIG", 400)}}));
  EXPECT_EQ(Sets(0x0C), 1u);
  EXPECT_EQ(Text(0x0C), "");
  // An asset tracking number that fills its field (81 characters, no
  // terminator): the text ends with the field, not with the ownership tag
  // behind it.
  Bytes full = Utf16Bytes(std::u16string(81, u'K') + u"OWNER", 324);
  Start(StartOptions().Structures({Enclosure("T")}).Variables({{u"KX_TAGS", kSetupGuid, kNonVolatile, full}}));
  // The recorded update still holds all 81 characters under the first key, while the package list
  // read on the next line has them spread over two. So the cut at the field's end happens before
  // the update, and the split after it.
  EXPECT_EQ(Narrow(Updates()->LastText(0x0C).value_or(u"<none>")), std::string(81, 'K'));
  EXPECT_EQ(Text(0x0C) + Text(0x0D), std::string(81, 'K'));
  // No terminator anywhere in the 324 bytes: the same.
  for (std::size_t i = 0; i < full.size(); i += 2) full[i] = 'K';
  // The loop before this overwrote the low byte of each 16-bit unit, so no unit in the buffer is
  // zero any more and only the field's length can end the text.
  Start(StartOptions().Structures({Enclosure("T")}).Variables({{u"KX_TAGS", kSetupGuid, kNonVolatile, full}}));
  EXPECT_EQ(Text(0x0C) + Text(0x0D), std::string(81, 'K'));
}

struct FeatureCase {
  const char* name;
  std::size_t length;
  // The expected length of each line, in order; the number of lines is also the expected flag
  // byte.
  std::vector<std::size_t> lines;
};
void PrintTo(const FeatureCase& c, std::ostream* os) { *os << c.name; }

class FeatureByte : public SysinfoTest, public ::testing::WithParamInterface<FeatureCase> {};

// Reads the lines back from consecutive keys starting at 0x0F and checks them against the matching
// pieces of the input, so a lost or doubled character at a line break is noticed.
TEST_P(FeatureByte, SpreadsOverLinesOfAtMostFifty) {
  const auto& c = GetParam();
  const std::u16string text = Repeat(c.length);
  // 500 bytes hold 250 UTF-16 units, so a text of 250 characters leaves no room for a terminator.
  Start(StartOptions().Structures({}).Variables({{u"FactoryConfig", kFactoryGuid, kNonVolatile, Utf16Bytes(text, 500)}}));
  EXPECT_EQ(Data(u"SetupMemFlags")[1], c.lines.size());
  std::size_t at = 0;
  for (std::size_t line = 0; line < c.lines.size(); ++line) {
    EXPECT_EQ(Text(0x0F + line), Narrow(text.substr(at, c.lines[line]))) << "line " << line + 1;
    at += c.lines[line];
  }
  // Confirms that the case's own lengths add up to the part of the text that can be shown, at most
  // 249 characters.
  EXPECT_EQ(at, std::min<std::size_t>(c.length, 249));
}

// The number of lines is the length divided by 50, rounded up, and the text is then shared out
// evenly instead of filling lines to 50. For 101 that is 3 lines of 34, 34 and 33, not 50, 50 and
// 1.
INSTANTIATE_TEST_SUITE_P(Lengths, FeatureByte,
                         ::testing::Values(FeatureCase{"Fifty", 50, {50}}, FeatureCase{"FiftyOne", 51, {26, 25}},
                                           FeatureCase{"OneHundredTwenty", 120, {40, 40, 40}},
                                           FeatureCase{"OneHundredOne", 101, {34, 34, 33}},
                                           FeatureCase{"TwoFortyNine", 249, {50, 50, 50, 50, 49}},
                                           // A full field without terminator: the work copy holds 249.
                                           FeatureCase{"TwoFiftyUnterminated", 250, {50, 50, 50, 50, 49}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SysinfoTest, NoSplitWhenTheUpdateFailsOrSetupMemFlagsIsMissing) {
  const std::u16string text = Repeat(120);
  Start(StartOptions().Structures({}).Variables({{u"FactoryConfig", kFactoryGuid, kNonVolatile, Utf16Bytes(text, 500)}}).Trigger(false));
  // Set after the driver's start and before the trigger, so only the fill meets the failing update
  // service. A split of 120 characters would have made the flag 3.
  Updates()->forcedStatus = EFI_DEVICE_ERROR;
  Trigger();
  EXPECT_EQ(Data(u"SetupMemFlags")[1], 0);  // as the start wrote it

  Updates()->forcedStatus.reset();
  // The saved options are reused by BootAndStart. Holding the trigger back again leaves time to
  // erase the variable before the fill runs.
  StartedOptions.trigger = false;
  BootAndStart();
  ASSERT_TRUE(platform->machine().Variables().Erase(u"SetupMemFlags", kSetupGuid));
  Trigger();
  EXPECT_EQ(Text(0x0F), Narrow(text));  // the whole text on the first key
  // The fill must not create the variable anew; without it the text stays unsplit.
  EXPECT_FALSE(Variable(u"SetupMemFlags").has_value());
}

// BornOnDate is eight plain ASCII digits, year, month, day, with no terminator, and is rearranged
// to month/day/year. BuildId is UTF-16 and is shown as it stands.
TEST_F(SysinfoTest, BuildIdAndBornOnDate) {
  Start(StartOptions().Structures({}).Variables({{u"BuildId", kFactoryGuid, kNonVolatile, Utf16Bytes(u"16WW1AAT6ac#SABA#DABA", 112)},
                       {u"BornOnDate", kManufacturingGuid, kNonVolatile, Bytes{'2', '0', '1', '6', '0', '5', '0', '7'}}}));
  EXPECT_EQ(Text(0x14), "16WW1AAT6ac#SABA#DABA");
  EXPECT_EQ(Text(0x25), "05/07/2016");
}

// A date that is too short is treated like one that does not exist: both show zeros, so the key is
// set either way. The build id has no such replacement and is simply not set.
TEST_F(SysinfoTest, BornOnDateMissingOrShort) {
  Start(StartOptions().Structures({}));
  EXPECT_EQ(Text(0x25), "00/00/0000");
  EXPECT_EQ(Sets(0x14), 0u);
  Start(StartOptions().Structures({}).Variables({{u"BornOnDate", kManufacturingGuid, kNonVolatile, Bytes{'2', '0', '1'}}}));
  EXPECT_EQ(Text(0x25), "00/00/0000");
}

// --- Memory size and speed ------------------------------------------------------

TEST_F(SysinfoTest, TheLastMappedRangeStands) {
  // Both ranges are 2 GB long, the sizes being in KB. The result 2048 MB therefore rules out a sum
  // (4096) and the end address of the second range (6144). Two updates show that each record
  // writes the key in turn.
  Start(StartOptions().Structures({MappedAddress(0, 2 * 1024 * 1024 - 1, 0x1300),
                        MappedAddress(4 * 1024 * 1024, 6 * 1024 * 1024 - 1, 0x1301)}));
  EXPECT_EQ(Sets(0x0E), 2u);
  EXPECT_EQ(Text(0x0E), "2048 MB");
}

TEST_F(SysinfoTest, ExtendedMappedRange) {
  SmbiosFields f(0x1F);
  // 0xFFFFFFFF in the 32-bit fields sends the reader to the 64-bit ones, which count in bytes, not
  // KB. The end is inclusive, so 0 to 8 TB - 1 gives 8 * 1024 * 1024 = 8388608 MB.
  f.Dword(4, 0xFFFFFFFF).Dword(8, 0xFFFFFFFF).Qword(0x0F, 0).Qword(0x17, (8ull << 40) - 1);
  Start(StartOptions().Structures({{19, 0x1300, f.Take(), {}}}));
  EXPECT_EQ(Text(0x0E), "8388608 MB");
}

// Later devices override earlier ones, but one whose speed is 0 is passed over even if it has a
// configured speed: the third device's 1 must not appear.
TEST_F(SysinfoTest, MemorySpeedIsTheConfiguredSpeedOfTheLastDeviceWithASpeed) {
  DeviceSpec second;
  second.handle = 0x1101;
  second.configured = 2133;
  DeviceSpec empty;
  empty.handle = 0x1102;
  empty.speed = 0;
  empty.configured = 1;
  Start(StartOptions().Structures({MemoryDevice({}), MemoryDevice(second), MemoryDevice(empty)}));
  EXPECT_EQ(Text(0x33), "2133 MHz");
}

TEST_F(SysinfoTest, AnOlderDeviceRecordShowsItsSpeed) {
  DeviceSpec old;
  // The record ends before the configured speed, so the text must fall back on the plain speed
  // field instead of reading beyond the record.
  old.length = 0x1B;  // SMBIOS 2.3: no extended size, no configured speed
  old.speed = 1600;
  Start(StartOptions().Structures({MemoryDevice(old)}));
  EXPECT_EQ(Text(0x33), "1600 MHz");
}

TEST_F(SysinfoTest, BatterySerialAndManufactureDate) {
  auto battery = [](std::uint16_t handle, std::uint16_t serial, std::uint16_t date) {
    SmbiosFields f(0x1A);
    f.Word(0x10, serial).Word(0x12, date);
    return SmbiosStructure{22, handle, f.Take(), {}};
  };
  // Packed date: years since 1980 from bit 9 up, the month in bits 5 to 8, the day in bits 0 to 4.
  // Here that is 36, 5 and 7.
  const std::uint16_t date = ((2016 - 1980) << 9) | (5 << 5) | 7;
  Start(StartOptions().Structures({battery(0x1600, 1234, date), battery(0x1601, 7, 0), battery(0x1602, 9, 0)}));
  EXPECT_EQ(Text(0x1C), "01234 2016/05/07");
  // A zero date is not caught as invalid; it prints as the base year with month and day 00. The
  // serial number is padded to five digits.
  EXPECT_EQ(Text(0x1D), "00007 1980/00/00");
  // The third battery record is not read.
  EXPECT_EQ(Sets(0x1C), 1u);
  EXPECT_EQ(Sets(0x1D), 1u);
}

// --- Memory slots -----------------------------------------------------------------

TEST_F(SysinfoTest, MemorySlotsOfOneArray) {
  // Device a is an ordinary 8 GB module. The others each vary one point: b has size 0, an empty
  // slot; c has the maker "0000", which is not shown; d has 512 MB, which is below the 1024 MB
  // limit.
  DeviceSpec a, b, c, d;
  b.handle = 0x1101, b.size = 0, b.locator = "DIMM2";
  c.handle = 0x1102, c.locator = "DIMM3", c.maker = "0000";
  d.handle = 0x1103, d.size = 512, d.locator = "DIMM4";
  Start(StartOptions().Structures({MemoryArray(0x1000, 4), MemoryDevice(a), MemoryDevice(b), MemoryDevice(c),
                        MemoryDevice(d)}));
  const Bytes flags = Data(u"KxCpuFlags");
  // Bytes 2 and 3 form a little-endian slot count for the first array, bytes 4 and 5 the same for
  // the second. The count comes from the array record, not from the devices found.
  EXPECT_EQ(flags[2] | (flags[3] << 8), 4);
  EXPECT_EQ(flags[4] | (flags[5] << 8), 0);
  // Slot keys run in parallel: 0x34 + n is the locator and 0x44 + n the size and maker of slot n
  // of the first array, with n from 0.
  EXPECT_EQ(Text(0x34), "DIMM1");
  EXPECT_EQ(Text(0x44), "8 GB Maker");
  EXPECT_EQ(Text(0x45), "Empty");
  EXPECT_EQ(Text(0x36), "DIMM3");
  EXPECT_EQ(Text(0x46), "8 GB");
  EXPECT_EQ(Text(0x47), "Empty");  // under 1024 MB: no maker
  EXPECT_EQ(Sets(0x48), 0u);       // slot 5 keeps its default
  EXPECT_EQ(Text(0x48), " ");
}

TEST_F(SysinfoTest, ExtendedSizeAndAForeignArrayHandle) {
  DeviceSpec big;
  // The size 0x7FFF is the SMBIOS mark for "see the extended size", which counts in MB: 65536 MB
  // are 64 GB.
  big.size = 0x7FFF;
  big.extendedSize = 65536;
  DeviceSpec foreign;
  foreign.handle = 0x1101;
  // No array record has this handle. Not matching the first array is enough to send the device to
  // the second array's keys, 0x3C and 0x4C onwards, where as second device it takes index 1.
  foreign.array = 0x2000;
  foreign.locator = "DIMM-B";
  Start(StartOptions().Structures({MemoryArray(0x1000, 2), MemoryDevice(big), MemoryDevice(foreign)}));
  EXPECT_EQ(Text(0x44), "64 GB Maker");
  // The second device of the counter, but of another array: array-2 keys.
  EXPECT_EQ(Text(0x3D), "DIMM-B");
  EXPECT_EQ(Text(0x4D), "8 GB Maker");
  EXPECT_EQ(Sets(0x45), 0u);
}

// The device stands before the record of its own array, so its place has to follow from the
// mismatch with the first array alone. Both slot counts must still be right afterwards.
TEST_F(SysinfoTest, AForeignDeviceFirstUsesTheOtherArraysFirstSlot) {
  DeviceSpec foreign;
  foreign.array = 0x2000;
  Start(StartOptions().Structures({MemoryArray(0x1000, 1), MemoryDevice(foreign), MemoryArray(0x2000, 3)}));
  EXPECT_EQ(Text(0x3C), "DIMM1");
  EXPECT_EQ(Text(0x4C), "8 GB Maker");
  const Bytes flags = Data(u"KxCpuFlags");
  EXPECT_EQ(flags[2], 1);
  EXPECT_EQ(flags[4], 3);
}

// Each array has keys for eight slots, so 0x3B is the last locator key of the first one and the
// next key already belongs to the second. The stored slot count is not limited in the same way: it
// stays 9. The third array's 5 must not replace the second array's 1.
TEST_F(SysinfoTest, ANinthDeviceAndAThirdArrayAreLeftOut) {
  StartOptions options;
  options.structures.push_back(MemoryArray(0x1000, 9));
  for (std::uint16_t i = 0; i < 9; ++i) {
    DeviceSpec d;
    d.handle = static_cast<std::uint16_t>(0x1100 + i);
    d.locator = "DIMM" + std::to_string(i + 1);
    options.structures.push_back(MemoryDevice(d));
  }
  options.structures.push_back(MemoryArray(0x2000, 1));
  options.structures.push_back(MemoryArray(0x3000, 5));
  Start(options);
  EXPECT_EQ(Text(0x3B), "DIMM8");
  EXPECT_EQ(Sets(0x3C), 0u);  // the ninth device does not spill into array 2
  const Bytes flags = Data(u"KxCpuFlags");
  EXPECT_EQ(flags[2], 9);
  EXPECT_EQ(flags[4], 1);
}

// --- Installation date ----------------------------------------------------------------

TEST_F(SysinfoTest, TheInstallDateIsCreatedOnceAndKeptAcrossBoots) {
  // Set before the boot, so the first fill finds this date on the clock and stores it.
  EFI_TIME first{};
  first.Year = 2021, first.Month = 3, first.Day = 9, first.Hour = 12;
  Start(StartOptions().Structures({}).BeforeBoot([&](sim::Platform& p) { ASSERT_EQ(p.machine().SetClock(first), EFI_SUCCESS); }));
  EXPECT_EQ(Text(0x26), "03/09/2021");
  const auto stored = Variable(u"BiosInstallDate");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->attributes, kNonVolatile);
  // The size of an EFI_TIME structure.
  EXPECT_EQ(stored->data.size(), 16u);

  EFI_TIME later = first;
  later.Year = 2024;
  ASSERT_EQ(platform->machine().SetClock(later), EFI_SUCCESS);
  // Boots the same machine again, so the non-volatile variable survives. The clock now says 2024,
  // so a date read afresh would show.
  BootAndStart();
  EXPECT_EQ(Text(0x26), "03/09/2021");
  EXPECT_EQ(Variable(u"BiosInstallDate")->data, stored->data);
}

TEST_F(SysinfoTest, NoInstallDateWhenTheClockFails) {
  Start(StartOptions().Structures({}).Trigger(false));
  // Injected between the start and the trigger, so only the fill sees the clock fail. It must
  // neither set the text nor store a variable, since a stored date would be kept on later boots.
  platform->machine().FailGetTime(EFI_DEVICE_ERROR);
  Trigger();
  EXPECT_EQ(Sets(0x26), 0u);
  EXPECT_EQ(Text(0x26), "UNKNOWN");
  EXPECT_FALSE(Variable(u"BiosInstallDate").has_value());
}

// --- Services missing, one shot -----------------------------------------------------------

TEST_F(SysinfoTest, WithoutSmbiosNothingIsSetAndTheFillNeverRunsLater) {
  // The tables are full, so the lack of updates is due to the SMBIOS service alone. Even the
  // installation date, which needs no table, stays at its default.
  Start(StartOptions().Structures(SmallMachine()).Smbios(false));
  EXPECT_TRUE(Updates()->Calls().empty());
  EXPECT_FALSE(Variable(u"KxCpuFlags").has_value());
  EXPECT_EQ(Text(0x26), "UNKNOWN");
  // The event is closed: a second installation of the trigger runs nothing.
  Trigger();
  EXPECT_TRUE(Updates()->Calls().empty());
}

// The update service is needed for the fill as a whole, not only for the texts: KxCpuFlags is not
// written either.
TEST_F(SysinfoTest, WithoutTheUpdateServiceNothingIsSet) {
  Start(StartOptions().Structures(SmallMachine()).StringUpdate(false));
  EXPECT_FALSE(Variable(u"KxCpuFlags").has_value());
  EXPECT_EQ(Text(0x03), "");
  EXPECT_EQ(Text(0x26), "UNKNOWN");
}

TEST_F(SysinfoTest, TheFillRunsOncePerBoot) {
  Start(StartOptions().Structures(SmallMachine()));
  const std::size_t calls = Updates()->Calls().size();
  // Guards the comparison below, which would also hold if the fill had done nothing at all.
  EXPECT_GT(calls, 10u);
  Trigger();
  EXPECT_EQ(Updates()->Calls().size(), calls);
  // The next boot fills again.
  BootAndStart();
  // The same tables give the same number of calls, so the count starts anew with the boot and the
  // fill has run exactly once more.
  EXPECT_EQ(Updates()->Calls().size(), calls);
}

TEST_F(SysinfoTest, TextsReachEveryLanguageOfMain) {
  Start(StartOptions().Structures(SmallMachine()));
  const auto languages = platform->Hii()->Languages(MainList());
  // Fixes the number of languages, so that the loop cannot pass by visiting too few.
  ASSERT_EQ(languages.size(), 15u);
  for (const auto& language : languages) {
    EXPECT_EQ(Text(0x01, language.c_str()), "V1.02  05/07/2016") << language;
    EXPECT_EQ(Text(0x0F, language.c_str()), Text(0x0F)) << language;
  }
  // The other package lists keep their copies.
  const auto security = platform->Hii()->HandlesForGuid(SecurityFormSetGuid);
  ASSERT_EQ(security.size(), 1u);
  // Looks up the same string id in another form set's list. Its text is still empty, which shows
  // that the updates went to Main's list and not to each list that holds the id.
  const auto copy = platform->Hii()->LookupString(security[0], "en-US", static_cast<EFI_STRING_ID>(Entry(0x01).StringId));
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(sim::Utf8Of(*copy), "");
}

TEST_F(SysinfoTest, TheDefaultProfileFillsTheStandardPage) {
  sim::PlatformOptions options;
  // Builds the platform directly instead of through Start, so the machine keeps its standard
  // tables. The saved options are cleared for the same reason: BootAndStart would otherwise work
  // from them.
  platform = std::make_unique<sim::Platform>(options);
  StartedOptions = {};
  BootAndStart();
  EXPECT_EQ(Text(0x03), "Simulated Desktop 800 G1");
  EXPECT_EQ(Text(0x2B), "Simulated Core(TM) i5-8500 CPU @ 3.00GHz");
  EXPECT_EQ(Text(0x29), "64 KB / 256 KB / 6 MB");
  EXPECT_EQ(Text(0x2F), "A");
  EXPECT_EQ(Text(0x31), "F0");
  EXPECT_EQ(Text(0x0E), "8192 MB");
  EXPECT_EQ(Text(0x33), "2400 MHz");
  EXPECT_EQ(Text(0x44), "8 GB Simulated Memory");
  EXPECT_EQ(Text(0x45), "Empty");
  EXPECT_EQ(Text(0x0A), "ASSET-0042");
  EXPECT_EQ(Text(0x1C), "01234 2016/05/07");
}

}  // namespace
}  // namespace sysinfotest
