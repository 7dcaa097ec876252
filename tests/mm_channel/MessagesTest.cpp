// The two message types: what the driver sends, how it reads the answer,
// and the reference handlers of the simulated platform.
#include <cstring>

#include "DriverMachine.h"
#include "core/SetupVariables.h"
#include "platform/MmChannel.h"

namespace {

using drivertest::Bytes;

// The memory type of a region doubles as its state: the pool takes conventional memory and marks
// it reserved while a buffer is out.
constexpr std::uint32_t kFree = EfiConventionalMemory;
constexpr std::uint32_t kInUse = EfiReservedMemoryType;
const sim::MmRegionSpec kPage{1, kFree};

// The pointer leads into the string's own buffer, terminator included. It holds only while the
// string lives and is not resized.
CHAR16* Text(std::u16string& text) { return reinterpret_cast<CHAR16*>(text.data()); }

// Copies the bytes instead of casting, since a position in a byte vector need not be aligned for a
// 64-bit read. The caller makes sure that eight bytes are there from the offset on.
std::uint64_t PayloadWord(const Bytes& payload, std::size_t offset) {
  std::uint64_t value = 0;
  std::memcpy(&value, payload.data() + offset, sizeof value);
  return value;
}

// A test sets up the simulated service through mm().config, sends through the driver's functions,
// and then reads Messages(), where the service records what arrived, along with the region types
// at that moment. Comparing those with RegionTypes() afterwards shows both the taking and the
// freeing.
class MessagesTest : public drivertest::DriverMachine {
 protected:
  void UseRegions(std::vector<sim::MmRegionSpec> regions) {
    mm().config.regions = std::move(regions);
    // A new region layout is followed by a reboot, after which the driver starts with the new
    // table. Answers such as queryAnswers can be changed without one.
    Reboot();
  }
  sim::MmCommunicationService& mm() { return *siblings->mm; }

  // Status is preset to an error, so a request that nobody answers does not look like a success.
  // The braces zero the reserved bytes.
  static FactoryDataRequest Request(UINT8 operation, CHAR16* text) {
    FactoryDataRequest request{};
    request.Operation = operation;
    request.Text = text;
    request.Status = EFI_INVALID_PARAMETER;
    return request;
  }
  // Takes the text by value because the request needs a pointer to writable characters that stay
  // in place until the call returns. Use Request() directly when a test has to look at the request
  // afterwards.
  EFI_STATUS Send(UINT8 operation, std::u16string text) {
    FactoryDataRequest request = Request(operation, Text(text));
    return SendFactoryDataRequest(&request);
  }
  bool AllRegionsFree() {
    auto types = mm().RegionTypes();
    // Starts at 1 because the pool never uses descriptor 0, whose type says nothing about a leak.
    for (std::size_t i = 1; i < types.size(); ++i)
      if (types[i] != kFree) return false;
    return true;
  }
};

TEST_F(MessagesTest, PlatformQueryTravelsAsTwoBytesAndComesBackAnswered) {
  mm().config.queryAnswers = {{1, 1}};
  // The first byte selects the question and the second receives the answer; the pair {1, 1} in the
  // configuration means that question 1 is answered with 1.
  UINT8 bytes[2] = {1, 0};
  SendPlatformQuery(bytes);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 1);
  ASSERT_EQ(mm().Messages().size(), 1u);
  const sim::MmMessage& m = mm().Messages()[0];
  EXPECT_EQ(std::memcmp(&m.headerGuid, &PlatformQueryMessageGuid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(m.messageLength, 2u);
  // 26 is the header of 24 bytes, a 16-byte GUID and an 8-byte length, plus the 2 bytes of
  // payload.
  EXPECT_EQ(m.commSize, 26u);
  EXPECT_EQ(m.payloadIn, (Bytes{1, 0}));
  // Recorded while the message was being handled, so the region is still taken here and free again
  // in the next check.
  EXPECT_EQ(m.regionTypes[1], kInUse);
  EXPECT_TRUE(AllRegionsFree());
}

TEST_F(MessagesTest, QueryAnswerOneBecomesPlatformSupportByte27) {
  // Building the variable asks question 0, and the answer ends up in byte 27 of its 39 bytes.
  mm().config.queryAnswers = {{0, 1}};
  BuildPlatformSupport();
  const Bytes stored = Data(u"PlatformSupport");
  ASSERT_EQ(stored.size(), 39u);
  EXPECT_EQ(stored[27], 1);
}

TEST_F(MessagesTest, UnansweredQueryKeepsTheBytesSent) {
  struct Case {
    const char* name;
    sim::MmHandlerMode mode;
    bool protocol;
  };
  for (const Case& c :
       {Case{"silent", sim::MmHandlerMode::Silent, true}, Case{"no handler", sim::MmHandlerMode::Absent, true},
        Case{"no protocol", sim::MmHandlerMode::Answer, false}}) {
    SCOPED_TRACE(c.name);
    mm().config.queryHandler = c.mode;
    mm().config.installProtocol = c.protocol;
    // An answer of 9 is configured in all three cases, so if one got through it would show in
    // place of the 0x33 sent.
    mm().config.queryAnswers = {{0, 9}};
    Reboot();
    UINT8 bytes[2] = {0, 0x33};
    SendPlatformQuery(bytes);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 0x33);
    EXPECT_TRUE(AllRegionsFree());
  }
}

TEST_F(MessagesTest, FactoryRequestTakesTwoRegionsMessageThenTextAndFreesBoth) {
  UseRegions({kPage, kPage, kPage});
  std::u16string text;
  // The text repeats the hex digits, so the feature check accepts it; with its terminator it takes
  // 202 bytes and fits into one page.
  for (int i = 0; i < 100; ++i) text.push_back(u"0123456789ABCDEF"[i % 16]);
  FactoryDataRequest request = Request(FACTORY_DATA_CHECK_FEATURE_TEXT, Text(text));
  // The message carries the address of the copy in region 2, but the request must come back with
  // the caller's own pointer.
  CHAR16* const callerText = request.Text;

  EXPECT_EQ(SendFactoryDataRequest(&request), EFI_SUCCESS);
  EXPECT_EQ(request.Status, EFI_SUCCESS);
  EXPECT_EQ(request.Text, callerText);

  ASSERT_EQ(mm().Messages().size(), 1u);
  const sim::MmMessage& m = mm().Messages()[0];
  // Regions are handed out in table order from descriptor 1 on, so these addresses prove that the
  // message was given its buffer before the text was.
  EXPECT_EQ(m.buffer, mm().RegionStart(1));
  EXPECT_EQ(m.textAddress, reinterpret_cast<std::uintptr_t>(mm().RegionStart(2)));
  EXPECT_EQ(m.regionTypes, (std::vector<std::uint32_t>{kFree, kInUse, kInUse}));
  ASSERT_TRUE(m.text);
  EXPECT_EQ(*m.text, text);
  EXPECT_EQ(mm().RegionTypes(), (std::vector<std::uint32_t>{kFree, kFree, kFree}));
}

TEST_F(MessagesTest, FactoryMessageLayout) {
  // A silent handler lets the message be recorded but writes nothing back, so the Status returned
  // is the one sent.
  mm().config.factoryHandler = sim::MmHandlerMode::Silent;
  Reboot();
  std::u16string text = u"1A";
  FactoryDataRequest request = Request(FACTORY_DATA_STORE_BUILD_ID, Text(text));
  // Distinct values in the reserved bytes show that they are carried over one by one and in order.
  for (UINT8 i = 0; i < 7; ++i) request.Reserved[i] = static_cast<UINT8>(0xB0 + i);
  request.Status = EFI_WARN_UNKNOWN_GLYPH;  // any preset travels unchanged
  EXPECT_EQ(SendFactoryDataRequest(&request), EFI_WARN_UNKNOWN_GLYPH);

  ASSERT_EQ(mm().Messages().size(), 1u);
  const sim::MmMessage& m = mm().Messages()[0];
  EXPECT_EQ(std::memcmp(&m.headerGuid, &FactoryDataMessageGuid, sizeof(EFI_GUID)), 0);
  // The payload is 1 byte of operation, 7 reserved, 8 of text address and 8 of status, 24 in all;
  // the header adds another 24.
  EXPECT_EQ(m.messageLength, 24u);
  EXPECT_EQ(m.commSize, 48u);
  ASSERT_EQ(m.payloadIn.size(), 24u);
  EXPECT_EQ(Bytes(m.payloadIn.begin(), m.payloadIn.begin() + 8), (Bytes{2, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6}));
  // The address must be that of the copy in the region, not that of the caller's string.
  EXPECT_EQ(PayloadWord(m.payloadIn, 8), reinterpret_cast<std::uintptr_t>(mm().RegionStart(2)));
  EXPECT_EQ(PayloadWord(m.payloadIn, 16), EFI_WARN_UNKNOWN_GLYPH);
  ASSERT_TRUE(m.text);
  EXPECT_EQ(*m.text, u"1A");
}

// Length counts characters without the terminator. At two bytes each, 2047 and the terminator fill
// a page of 4096 bytes exactly, while 2048 would need 4098.
struct TextSizeCase {
  std::size_t length;
  bool placed;
};

class TextPlacementTest : public MessagesTest, public ::testing::WithParamInterface<TextSizeCase> {};

// One-page regions hold texts of up to 2,047 characters with the terminator.
TEST_P(TextPlacementTest, ATextThatFitsNoRegionGoesAsTextZero) {
  // A third region stays free behind the message, so the longer text fails on the size of the
  // regions and not on their number.
  UseRegions({kPage, kPage, kPage, kPage});
  FactoryDataRequest request = Request(FACTORY_DATA_CHECK_FEATURE_TEXT, nullptr);
  std::u16string text(GetParam().length, u'A');
  request.Text = Text(text);
  const EFI_STATUS status = SendFactoryDataRequest(&request);

  ASSERT_EQ(mm().Messages().size(), 1u);
  const sim::MmMessage& m = mm().Messages()[0];
  if (GetParam().placed) {
    // The two outcomes differ in status as well: a placed text of 2047 characters is over the
    // check's limit and gives a CRC error, while a text address of 0 is refused as an invalid
    // parameter.
    EXPECT_EQ(m.textAddress, reinterpret_cast<std::uintptr_t>(mm().RegionStart(2)));
    EXPECT_EQ(m.regionTypes, (std::vector<std::uint32_t>{kFree, kInUse, kInUse, kFree}));
    EXPECT_EQ(status, EFI_CRC_ERROR) << "the text reached the check, which refuses it as too long";
  } else {
    EXPECT_EQ(m.textAddress, 0u);
    EXPECT_EQ(m.regionTypes, (std::vector<std::uint32_t>{kFree, kInUse, kFree, kFree}));
    EXPECT_EQ(status, EFI_INVALID_PARAMETER) << "the handler's answer to a message without text";
  }
  EXPECT_TRUE(AllRegionsFree());
}

INSTANTIATE_TEST_SUITE_P(Lengths, TextPlacementTest,
                         ::testing::Values(TextSizeCase{2047, true}, TextSizeCase{2048, false}),
                         [](const auto& info) { return "Chars" + std::to_string(info.param.length); });

TEST_F(MessagesTest, NullTextTakesOneRegion) {
  FactoryDataRequest request = Request(FACTORY_DATA_CHECK_FEATURE_TEXT, nullptr);
  EXPECT_EQ(SendFactoryDataRequest(&request), EFI_INVALID_PARAMETER);
  ASSERT_EQ(mm().Messages().size(), 1u);
  EXPECT_EQ(mm().Messages()[0].textAddress, 0u);
  // Without a text there is nothing to copy, so region 2 was not even taken while the message was
  // handled.
  EXPECT_EQ(mm().Messages()[0].regionTypes[2], kFree);
}

TEST_F(MessagesTest, WithOneDescriptorEveryRequestFailsAndNothingIsSent) {
  // The only descriptor is number 0, which the pool does not use, so even the buffer for the
  // message cannot be had.
  UseRegions({kPage});
  std::u16string text = u"12";
  FactoryDataRequest request = Request(FACTORY_DATA_CHECK_FEATURE_TEXT, Text(text));
  // A full copy, so that the comparison covers each byte of the request, Status included.
  const FactoryDataRequest before = request;
  EXPECT_EQ(SendFactoryDataRequest(&request), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(std::memcmp(&request, &before, sizeof request), 0) << "the request stays as it was";
  UINT8 bytes[2] = {0, 0};
  SendPlatformQuery(bytes);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_TRUE(mm().Messages().empty());
  EXPECT_EQ(mm().RegionTypes(), (std::vector<std::uint32_t>{kFree}));
}

TEST_F(MessagesTest, RegionTableWithoutProtocolBuildIdStoreGivesInvalidParameterAndFreesThePool) {
  mm().config.installProtocol = false;
  mm().config.regions = {{1, EfiBootServicesData}, kPage, kPage, kPage};
  Reboot();
  // The buffers can be had but not sent. The caller gets back the preset Status, not the error of
  // the failed send, and the regions must be free again all the same.
  EXPECT_EQ(Send(FACTORY_DATA_STORE_BUILD_ID, u"BUILD-1"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(mm().RegionTypes(), (std::vector<std::uint32_t>{EfiBootServicesData, kFree, kFree, kFree}));
  EXPECT_FALSE(Find(u"BuildId", sim::kFactoryVariableGuid));
  EXPECT_TRUE(mm().Messages().empty());
}

TEST_F(MessagesTest, UnansweredFactoryRequestReturnsThePreset) {
  // A handler that stays silent and one that is not there look the same to the caller: the preset
  // returns, nothing is stored, and the regions are released.
  for (sim::MmHandlerMode mode : {sim::MmHandlerMode::Silent, sim::MmHandlerMode::Absent}) {
    mm().config.factoryHandler = mode;
    Reboot();
    EXPECT_EQ(Send(FACTORY_DATA_STORE_FACTORY_CONFIG, u"0A"), EFI_INVALID_PARAMETER);
    EXPECT_FALSE(Find(u"FactoryConfig", sim::kFactoryVariableGuid));
    EXPECT_TRUE(AllRegionsFree());
  }
}

TEST_F(MessagesTest, ProtocolIsLocatedAgainWhileAbsentAndKeptOnceFound) {
  mm().config.installProtocol = false;
  Reboot();
  UINT8 bytes[2] = {0, 0};
  SendPlatformQuery(bytes);
  EXPECT_TRUE(mm().Messages().empty());

  EFI_HANDLE handle = nullptr;
  // Installing it after the failed query, without a reboot, shows that a failed search is not
  // remembered.
  ASSERT_EQ(machine.InstallProtocol(&handle, gEfiSmmCommunicationProtocolGuid, mm().Protocol()), EFI_SUCCESS);
  SendPlatformQuery(bytes);
  EXPECT_EQ(mm().Messages().size(), 1u);

  // Once the protocol is gone a new search could not succeed, so a second message can only have
  // gone through the interface kept from before.
  ASSERT_EQ(machine.UninstallProtocol(handle, gEfiSmmCommunicationProtocolGuid, mm().Protocol()), EFI_SUCCESS);
  SendPlatformQuery(bytes);
  EXPECT_EQ(mm().Messages().size(), 2u) << "the interface found first is kept";
}

TEST_F(MessagesTest, ExchangesLeaveNoPoolBlock) {
  const std::uint64_t mark = machine.Memory().NextSerial();
  UINT8 bytes[2] = {0, 0};
  SendPlatformQuery(bytes);
  EXPECT_EQ(Send(FACTORY_DATA_CHECK_FEATURE_TEXT, u"0A 0B"), EFI_SUCCESS);
  // An unchanged serial means that no block was allocated at all, which is stricter than finding
  // each block freed again.
  EXPECT_EQ(machine.Memory().NextSerial(), mark) << "messages live in the regions, not in pool memory";
}

// --- The simulated factory-data handler -----------------------------------

struct StoreCase {
  // The record size is in bytes, the length in characters without the terminator. A record of 500
  // bytes holds 250 characters, so 249 and the terminator just fit and 250 are refused; with 112
  // bytes the limit is 55.
  const char* name;
  UINT8 operation;
  const char16_t* variable;
  std::size_t recordSize;
  std::size_t length;
  EFI_STATUS status;
};

class FactoryStoreTest : public MessagesTest, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(FactoryStoreTest, StoresZeroPaddedRecordsThatFit) {
  const StoreCase& c = GetParam();
  // The old record is filled with 0x5A, so leftovers would show behind a short text. After a
  // refused store the same bytes must still be there.
  const Bytes earlier(c.recordSize, 0x5A);
  Put(c.variable, earlier, drivertest::kNonVolatile, sim::kFactoryVariableGuid);
  std::u16string text;
  for (std::size_t i = 0; i < c.length; ++i) text.push_back(static_cast<char16_t>(u'a' + i % 26));

  EXPECT_EQ(Send(c.operation, text), c.status);
  auto stored = Find(c.variable, sim::kFactoryVariableGuid);
  ASSERT_TRUE(stored);
  if (c.status == EFI_SUCCESS) {
    Bytes expected(c.recordSize, 0);
    // Only the text is copied over the zeroes; its terminator is already part of the padding. With
    // an empty text the expected record is all zeroes.
    std::memcpy(expected.data(), text.data(), text.size() * 2);
    EXPECT_EQ(stored->data, expected);
    EXPECT_EQ(stored->attributes, drivertest::kNonVolatile);
  } else {
    EXPECT_EQ(stored->data, earlier);
  }
}

INSTANTIATE_TEST_SUITE_P(Records, FactoryStoreTest,
                         ::testing::Values(StoreCase{"FactoryConfigShort", 1, u"FactoryConfig", 500, 5, EFI_SUCCESS},
                                           StoreCase{"FactoryConfigFull", 1, u"FactoryConfig", 500, 249, EFI_SUCCESS},
                                           StoreCase{"FactoryConfigTooLong", 1, u"FactoryConfig", 500, 250,
                                                     EFI_BAD_BUFFER_SIZE},
                                           StoreCase{"FactoryConfigEmpty", 1, u"FactoryConfig", 500, 0, EFI_SUCCESS},
                                           StoreCase{"BuildIdFull", 2, u"BuildId", 112, 55, EFI_SUCCESS},
                                           StoreCase{"BuildIdTooLong", 2, u"BuildId", 112, 56, EFI_BAD_BUFFER_SIZE}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessagesTest, StoreCreatesAMissingRecord) {
  EXPECT_EQ(Send(FACTORY_DATA_STORE_BUILD_ID, u"X1"), EFI_SUCCESS);
  auto stored = Find(u"BuildId", sim::kFactoryVariableGuid);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->data.size(), 112u);
  // Each character takes two bytes, low byte first, so '1' stands at offset 2 and the terminator
  // begins at 4.
  EXPECT_EQ(stored->data[0], 'X');
  EXPECT_EQ(stored->data[2], '1');
  EXPECT_EQ(stored->data[4], 0);
}

// The texts pin down the rule: hex digits of either case and spaces, at least one digit, at most
// 249 characters. An empty text gives the CRC error, unlike a null text, which gives an invalid
// parameter.
struct FeatureCase {
  const char* name;
  std::u16string text;
  EFI_STATUS status;
};

class FeatureTextTest : public MessagesTest, public ::testing::WithParamInterface<FeatureCase> {};

TEST_P(FeatureTextTest, CheckFollowsTheHexDigitRule) {
  EXPECT_EQ(Send(FACTORY_DATA_CHECK_FEATURE_TEXT, GetParam().text), GetParam().status);
  // The static helper must agree with the answer that comes back through the message.
  EXPECT_EQ(sim::MmCommunicationService::FeatureTextAccepted(GetParam().text), GetParam().status == EFI_SUCCESS);
  EXPECT_FALSE(Find(u"FactoryConfig", sim::kFactoryVariableGuid)) << "a check stores nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FeatureTextTest,
    ::testing::Values(FeatureCase{"HexAndSpaces", u"3A 4b 7F", EFI_SUCCESS}, FeatureCase{"OneDigit", u"0", EFI_SUCCESS},
                      FeatureCase{"Empty", u"", EFI_CRC_ERROR}, FeatureCase{"OnlySpaces", u"   ", EFI_CRC_ERROR},
                      FeatureCase{"NotHex", u"3G", EFI_CRC_ERROR}, FeatureCase{"Punctuation", u"3A.4B", EFI_CRC_ERROR},
                      FeatureCase{"Longest", std::u16string(249, u'f'), EFI_SUCCESS},
                      FeatureCase{"TooLong", std::u16string(250, u'f'), EFI_CRC_ERROR}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessagesTest, UnknownOperationIsUnsupportedAndAnOverrideAnswersEverything) {
  EXPECT_EQ(Send(3, u"0A"), EFI_UNSUPPORTED);
  // The override replaces the handler's own work too: a store that would otherwise succeed returns
  // the error and writes no record.
  mm().config.factoryAnswer = EFI_DEVICE_ERROR;
  EXPECT_EQ(Send(FACTORY_DATA_STORE_FACTORY_CONFIG, u"0A"), EFI_DEVICE_ERROR);
  EXPECT_FALSE(Find(u"FactoryConfig", sim::kFactoryVariableGuid));
}

}  // namespace
