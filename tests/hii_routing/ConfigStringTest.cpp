// Building and parsing configuration strings, and text conversion.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "RoutingTestSupport.h"
#include "sim/ConfigString.h"

namespace {

using routing_test::A;
using routing_test::U;

// In memory the first three fields are little-endian, so 0xFB3B9ECE is stored as CE 9E 3B FB,
// while the last eight bytes keep their written order. The node in kVendorPath and the GUID digits
// in kPlatformSupportHdr spell out these same 16 bytes, so all three must change together.
constexpr EFI_GUID kSetupVariableGuid = {0xFB3B9ECE, 0x4ABA, 0x4933, {0xB4, 0x9D, 0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51}};

// A vendor hardware node carrying kSetupVariableGuid, then the end node.
const std::vector<std::uint8_t> kVendorPath = {
    0x01, 0x04, 0x14, 0x00, 0xCE, 0x9E, 0x3B, 0xFB, 0xBA, 0x4A, 0x33, 0x49,
    0xB4, 0x9D, 0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51, 0x7F, 0xFF, 0x04, 0x00};

// NAME spends four digits on each character ('P' is 0050), and PATH spends two on each byte of
// kVendorPath, 48 digits for its 24 bytes.
const std::string kPlatformSupportHdr =
    "GUID=ce9e3bfbba4a3349b49db4d67d892351"
    "&NAME=0050006c006100740066006f0072006d0053007500700070006f00720074"
    "&PATH=01041400ce9e3bfbba4a3349b49db4d67d8923517fff0400";

TEST(ConfigHdrTest, BuildsHeaderInMemoryOrderWithLowerCaseDigits) {
  EXPECT_EQ(A(sim::MakeConfigHdr(kSetupVariableGuid, u"PlatformSupport", kVendorPath)), kPlatformSupportHdr);
}

// A character is printed as a number, so U+00E7 gives 00e7 and not its little-endian memory order
// e700, unlike the GUID and PATH fields.
TEST(ConfigHdrTest, NameDigitsAreMostSignificantFirstForWideCharacters) {
  EXPECT_EQ(A(sim::NameToHex(u"\u00e7\u65e5")), "00e765e5");
}

TEST(ConfigHdrTest, ParsesWhatWasBuiltInEitherCase) {
  std::string upper = kPlatformSupportHdr;
  // The keywords are upper case already, so only the hex digits a to f change and the keywords
  // still match.
  for (std::size_t i = 5; i < upper.size(); ++i) {
    if (upper[i] >= 'a' && upper[i] <= 'f') upper[i] = static_cast<char>(upper[i] - 'a' + 'A');
  }
  for (const std::string& text : {kPlatformSupportHdr, upper}) {
    SCOPED_TRACE(text);
    sim::ConfigParseError error;
    const auto header = sim::ParseConfigHdr(U(text), &error);
    ASSERT_TRUE(header.has_value()) << error.message;
    // EFI_GUID is a plain struct without a comparison operator. Its 4+2+2+8 bytes leave no
    // padding, so comparing raw memory is exact.
    EXPECT_EQ(std::memcmp(&header->guid, &kSetupVariableGuid, sizeof(EFI_GUID)), 0);
    EXPECT_EQ(A(header->name), "PlatformSupport");
    EXPECT_EQ(header->devicePath, kVendorPath);
    // The end field is an index into the parsed text, one past the last PATH digit, so a header
    // without elements ends at the text's size.
    EXPECT_EQ(header->end, text.size());
  }
}

// The '&' itself is left unconsumed, which is the position from which ParseBlockElements expects
// to start.
TEST(ConfigHdrTest, HeaderEndsAtTheAmpersandBeforeTheElements) {
  const std::u16string text = U(kPlatformSupportHdr + "&OFFSET=0&WIDTH=1");
  const auto header = sim::ParseConfigHdr(text);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->end, kPlatformSupportHdr.size());
}

TEST(ConfigHdrTest, EmptyNameAndPathAreAccepted) {
  const auto header = sim::ParseConfigHdr(u"GUID=00000000000000000000000000000000&NAME=&PATH=");
  ASSERT_TRUE(header.has_value());
  EXPECT_TRUE(header->name.empty());
  EXPECT_TRUE(header->devicePath.empty());
}

struct BadHeaderCase {
  const char* text;
  const char* complaint;  // part of the error message
};

class BadHeaderTest : public ::testing::TestWithParam<BadHeaderCase> {};

TEST_P(BadHeaderTest, IsRejectedAtTheStartWithAReason) {
  sim::ConfigParseError error;
  // The preset 99 makes the later check for 0 meaningful, because the parser must have written the
  // position itself.
  error.position = 99;
  EXPECT_FALSE(sim::ParseConfigHdr(U(GetParam().text), &error).has_value());
  EXPECT_EQ(error.position, 0u);
  EXPECT_NE(error.message.find(GetParam().complaint), std::string::npos) << error.message;
}

// Digits are counted up to the first character that is not hex, so 31 zeros followed by 'g' are
// reported as 31 digits. In the same way "00x1" has an even two digits before the 'x', and the
// complaint therefore names the character and not an odd count.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadHeaderTest,
    ::testing::Values(
        BadHeaderCase{"guid=00000000000000000000000000000000&NAME=0041&PATH=00", "GUID="},
        BadHeaderCase{"GUID=0000000000000000000000000000000&NAME=0041&PATH=00", "31 hex digits"},
        BadHeaderCase{"GUID=000000000000000000000000000000000&NAME=0041&PATH=00", "33 hex digits"},
        BadHeaderCase{"GUID=0000000000000000000000000000000g&NAME=0041&PATH=00", "31 hex digits"},
        BadHeaderCase{"GUID=00000000000000000000000000000000NAME=0041&PATH=00", "&NAME="},
        BadHeaderCase{"GUID=00000000000000000000000000000000&NAME=00410&PATH=00", "multiple of 4"},
        BadHeaderCase{"GUID=00000000000000000000000000000000&NAME=0041", "&PATH="},
        BadHeaderCase{"GUID=00000000000000000000000000000000&NAME=0041&PATH=000", "odd number"},
        BadHeaderCase{"GUID=00000000000000000000000000000000&NAME=0041&PATH=00x1", "'x'"},
        BadHeaderCase{"", "GUID="}));

TEST(BlockRequestTest, PrintsFourDigitLowerCaseNumbers) {
  // The second range prints 0x1AB as 01ab, padded to four digits; parsing does not demand this
  // padding, as the BlockElementsTest inputs show.
  const std::array<sim::BlockRange, 2> ranges{{{0, 2}, {0x1AB, 0x10}}};
  EXPECT_EQ(A(sim::MakeBlockRequest(u"HDR", ranges)), "HDR&OFFSET=0000&WIDTH=0002&OFFSET=01ab&WIDTH=0010");
}

// An element that covers no bytes is refused by an exception both when a request is built and when
// a response is built.
TEST(BlockRequestTest, ZeroWidthAndEmptyFieldAreRefused) {
  const std::array<sim::BlockRange, 1> ranges{{{4, 0}}};
  EXPECT_THROW(sim::MakeBlockRequest(u"HDR", ranges), std::invalid_argument);
  EXPECT_THROW(sim::MakeBlockResponseElement(4, {}), std::invalid_argument);
}

TEST(BlockResponseTest, ValueIsTheFieldReadAsLittleEndianNumber) {
  // Read as a little-endian number these bytes are 0xAB0201, so the last byte of the field is
  // printed first.
  const std::array<std::uint8_t, 3> field{0x01, 0x02, 0xAB};
  EXPECT_EQ(A(sim::ValueToHex(field)), "ab0201");
  EXPECT_EQ(A(sim::MakeBlockResponseElement(0x20, field)), "&OFFSET=0020&WIDTH=0003&VALUE=ab0201");
}

TEST(BlockElementsTest, ParsesRequestAndResponseElements) {
  // Numbers may be shorter or longer than four digits. The first element starts at the '&' at
  // index 1 and takes 10 characters for "&OFFSET=10" and 8 for "&WIDTH=2", so it ends at 19, where
  // the second begins.
  const std::u16string request = u"H&OFFSET=10&WIDTH=2&OFFSET=0&WIDTH=0000000000000004";
  const auto pairs = sim::ParseBlockElements(request, 1, sim::ElementKind::kRequest);
  ASSERT_TRUE(pairs.has_value());
  ASSERT_EQ(pairs->size(), 2u);
  EXPECT_EQ((*pairs)[0].offset, 0x10u);
  EXPECT_EQ((*pairs)[0].width, 2u);
  EXPECT_EQ((*pairs)[0].begin, 1u);
  EXPECT_EQ((*pairs)[0].end, 19u);
  EXPECT_EQ((*pairs)[1].offset, 0u);
  EXPECT_EQ((*pairs)[1].width, 4u);
  EXPECT_EQ((*pairs)[1].end, request.size());

  const std::u16string response = u"&OFFSET=3&WIDTH=4&VALUE=00a0201";
  const auto triples = sim::ParseBlockElements(response, 0, sim::ElementKind::kResponse);
  ASSERT_TRUE(triples.has_value());
  ASSERT_EQ(triples->size(), 1u);
  EXPECT_EQ((*triples)[0].offset, 3u);
  // The seven digits 00a0201 are the number 0x0A0201. It comes back low byte first and without its
  // leading zeros, so three bytes are held although WIDTH says 4.
  EXPECT_EQ((triples->front().value), (std::vector<std::uint8_t>{0x01, 0x02, 0x0A}));
}

// The parser does not pad the value to WIDTH, so code that uses it must treat the missing high
// bytes as zero.
TEST(BlockElementsTest, ValueOfZeroHasNoSignificantBytes) {
  const auto triples = sim::ParseBlockElements(u"&OFFSET=0&WIDTH=2&VALUE=0000", 0, sim::ElementKind::kResponse);
  ASSERT_TRUE(triples.has_value());
  EXPECT_TRUE(triples->front().value.empty());
}

TEST(SplitMultiConfigTest, StartsOfEveryPart) {
  const std::u16string text = u"GUID=1&OFFSET=0&GUID=2&GUID=3";
  // A part starts at the G of a "GUID=" that follows an '&'. "GUID=1&OFFSET=0&" is 16 characters
  // long, and the next part with its '&' takes 7 more, giving 23.
  EXPECT_EQ(sim::SplitMultiConfig(text), (std::vector<std::size_t>{0, 16, 23}));
  EXPECT_EQ(sim::SplitMultiConfig(u"GUID=1&NAME=2"), (std::vector<std::size_t>{0}));
}

TEST(DevicePathTest, BytesRunToTheEndNode) {
  std::vector<std::uint8_t> memory = kVendorPath;
  memory.insert(memory.end(), {0xDE, 0xAD});  // not part of the path
  EXPECT_EQ(sim::DevicePathBytes(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(memory.data())), kVendorPath);
  // The first node claims a length of 2, less than its own 4-byte header, so the walk cannot step
  // over it to the valid end node behind it.
  const std::array<std::uint8_t, 8> broken{0x01, 0x04, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  EXPECT_THROW(sim::DevicePathBytes(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(broken.data())),
               std::invalid_argument);
  EXPECT_THROW(sim::DevicePathBytes(nullptr), std::invalid_argument);
}

struct PathCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  bool wellFormed;
};

class DevicePathShapeTest : public ::testing::TestWithParam<PathCase> {};

// Unlike DevicePathBytes, this check knows the size of the buffer, so it can also refuse nodes
// that run past it and bytes left over.
TEST_P(DevicePathShapeTest, Classifies) { EXPECT_EQ(sim::IsWellFormedDevicePath(GetParam().bytes), GetParam().wellFormed); }

// Bytes 2 and 3 of each node hold its length, low byte first. An end node of subtype 01 closes
// only one instance, so the path goes on to the 7F FF node, whose length must be exactly 4 and
// which must finish the buffer. "node_past_buffer" claims 16 bytes where only 8 exist.
INSTANTIATE_TEST_SUITE_P(
    Cases, DevicePathShapeTest,
    ::testing::Values(
        PathCase{"vendor", kVendorPath, true}, PathCase{"end_only", {0x7F, 0xFF, 0x04, 0x00}, true},
        PathCase{"two_instances", {0x01, 0x04, 0x04, 0x00, 0x7F, 0x01, 0x04, 0x00, 0x7F, 0xFF, 0x04, 0x00}, true},
        PathCase{"empty", {}, false}, PathCase{"no_end", {0x01, 0x04, 0x04, 0x00}, false},
        PathCase{"short_node", {0x01, 0x04, 0x03, 0x00, 0x7F, 0xFF, 0x04, 0x00}, false},
        PathCase{"node_past_buffer", {0x01, 0x04, 0x10, 0x00, 0x7F, 0xFF, 0x04, 0x00}, false},
        PathCase{"bytes_after_end", {0x7F, 0xFF, 0x04, 0x00, 0x00}, false},
        PathCase{"long_end_node", {0x7F, 0xFF, 0x05, 0x00, 0x00}, false},
        PathCase{"truncated_header", {0x7F, 0xFF, 0x04}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextConversionTest, RoundTripsAcrossPlanes) {
  // The literal is split after \xA7 because a hex escape swallows every hex digit that follows,
  // including the 'a' of "ais". The last character takes four bytes here and a surrogate pair in
  // UTF-16.
  const std::string utf8 = "Fran\xC3\xA7" "ais \xE3\x81\xAB \xF0\x9F\x98\x80";
  const std::u16string utf16 = u"Fran\u00e7ais \u306b \U0001F600";
  EXPECT_EQ(sim::ToUtf16(utf8), utf16);
  EXPECT_EQ(sim::ToUtf8(utf16), utf8);
}

class BadUtf8Test : public ::testing::TestWithParam<std::string> {};

TEST_P(BadUtf8Test, IsRejectedWithItsOffset) {
  try {
    // The prefix fills bytes 0 and 1, so the reported offset must be 2, where the bad sequence
    // starts, even if a later byte of it is the wrong one.
    sim::ToUtf16("ok" + GetParam());
    FAIL() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("byte 2"), std::string::npos) << e.what();
  }
}

// In order: a cut-off sequence, two overlong forms, an encoded surrogate, a value above U+10FFFF,
// a byte that never occurs in UTF-8, a lone continuation byte, and a lead byte followed by a plain
// character.
INSTANTIATE_TEST_SUITE_P(Cases, BadUtf8Test,
                         ::testing::Values("\xC3", "\xC0\xAF", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                           "\xFF", "\x80", "\xC3\x28"));

TEST(TextConversionTest, UnpairedSurrogatesAreRejected) {
  // The three inputs are a high surrogate at the end of the text, one followed by an ordinary
  // character, and a low surrogate with no high one before it.
  EXPECT_THROW(sim::ToUtf8(std::u16string(1, char16_t(0xD800))), std::invalid_argument);
  EXPECT_THROW(sim::ToUtf8(std::u16string{char16_t(0xD800), u'a'}), std::invalid_argument);
  EXPECT_THROW(sim::ToUtf8(std::u16string{u'a', char16_t(0xDC00)}), std::invalid_argument);
}

TEST(TextConversionTest, ViewOfStopsAtNul) {
  // The array holds "def" behind the first NUL, which the view must not reach.
  const CHAR16 text[] = u"abc\0def";
  EXPECT_EQ(sim::ViewOf(text), u"abc");
  EXPECT_TRUE(sim::ViewOf(nullptr).empty());
}

}  // namespace
