// The configuration-header decoder (fixed positions, in-place temporary
// terminators, error cases) and the hex decoders under it.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "config/ConfigCodec.h"

namespace {

using configtest::Bytes;
using configtest::DriverFixture;

// The memory bytes of configtest::kSetupGuid in order, two digits per byte: the first field
// 0xFB3B9ECE is little-endian, so its lowest byte, ce, comes first.
constexpr char16_t kSetupGuidDigits[] = u"ce9e3bfbba4a3349b49db4d67d892351";
// Four digits per UTF-16 unit, high digit first: 0050 is 'P'. The 15 characters take 60 digits.
constexpr char16_t kPlatformSupportDigits[] = u"0050006c006100740066006f0072006d0053007500700070006f00720074";
constexpr char16_t kPath[] = u"&PATH=01041400112233445566778899aabbccddeeff007fff0400";

// An output value that no call returns: it tells a name set to NULL from one left alone. It is not
// pool memory and must not be freed.
const CHAR16* kSentinelName = reinterpret_cast<const CHAR16*>(u"sentinel");

std::u16string Upper(std::u16string text) {
  for (auto& c : text)
    if (c >= u'a' && c <= u'f') c = static_cast<char16_t>(c - u'a' + u'A');
  return text;
}

// Builds the fixed layout that the decoder relies on: a 5-character keyword at 0, 32 GUID digits
// at 5, '&' at position 37 and the name digits from 43. A case with a different length in front of
// the name shifts all that follows. The default tail also supplies the '&' that ends the name.
std::u16string Config(std::u16string_view guidKeyword, std::u16string_view guidDigits, std::u16string_view nameDigits,
                      std::u16string_view tail = kPath) {
  return std::u16string(guidKeyword) + std::u16string(guidDigits) + u"&NAME=" + std::u16string(nameDigits) +
         std::u16string(tail);
}

// ---------------------------------------------------------------------------
// ParseConfigHeader
// ---------------------------------------------------------------------------
struct HeaderCase {
  const char* label;
  std::u16string config;
  EFI_STATUS status;
  std::optional<std::u16string> name;  // nullopt: *Name must come back NULL
  bool checkGuid;                      // the GUID must be SetupVariableGuid
};

// Accepted and rejected headers around the fixed positions. The name must be closed by '&', so an
// empty name passes when the path follows, while a string that ends at 43 characters fails. Name
// digits are taken in fours: 13 digits give 3 characters and the last digit is dropped. With one
// GUID digit less, '&' stands at 36 and the header is refused.
std::vector<HeaderCase> HeaderCases() {
  const std::u16string guid = kSetupGuidDigits;
  const std::u16string name = kPlatformSupportDigits;
  return {
      {"platform_support_example", Config(u"GUID=", guid, name), EFI_SUCCESS, u"PlatformSupport", true},
      {"upper_case_digits", Config(u"GUID=", Upper(guid), Upper(name)), EFI_SUCCESS, u"PlatformSupport", true},
      {"mixed_case_digits", Config(u"GUID=", u"CE9E3BFBba4a3349B49Db4d67d892351", u"0050006C0061"), EFI_SUCCESS, u"Pla",
       true},
      {"keyword_in_lower_case", Config(u"guid=", guid, name), EFI_SUCCESS, u"PlatformSupport", true},
      {"any_five_characters_for_guid_keyword", Config(u"#1&x!", guid, name), EFI_SUCCESS, u"PlatformSupport", true},
      {"name_keyword_not_read", u"GUID=" + guid + u"&xxxx:" + name + u"&PATH=00", EFI_SUCCESS, u"PlatformSupport",
       true},
      {"empty_name", Config(u"GUID=", guid, u""), EFI_SUCCESS, u"", true},
      {"thirteen_name_digits_give_three_characters", Config(u"GUID=", guid, u"0050006c00610"), EFI_SUCCESS, u"Pla",
       true},
      {"name_ended_by_any_ampersand", Config(u"GUID=", guid, u"0041", u"&"), EFI_SUCCESS, u"A", true},
      {"exactly_43_characters", u"GUID=" + guid + u"&NAME=", EFI_INVALID_PARAMETER, std::nullopt, false},
      {"shorter_than_43", u"GUID=" + guid, EFI_INVALID_PARAMETER, std::nullopt, false},
      {"empty_string", u"", EFI_INVALID_PARAMETER, std::nullopt, false},
      {"name_not_followed_by_ampersand", Config(u"GUID=", guid, name, u""), EFI_INVALID_PARAMETER, std::nullopt, false},
      {"no_ampersand_at_position_37", u"GUID=" + guid + u"?NAME=" + name + kPath, EFI_INVALID_PARAMETER, std::nullopt,
       false},
      // A group "0000" would end the name early: malformed. The buffer still
      // goes to the caller (it reads as the characters before the NUL).
      {"embedded_nul_group", Config(u"GUID=", guid, u"004100000042"), EFI_INVALID_PARAMETER, u"A", true},
      {"trailing_nul_group", Config(u"GUID=", guid, u"00410000"), EFI_INVALID_PARAMETER, u"A", true},
      {"name_of_one_nul", Config(u"GUID=", guid, u"0000"), EFI_INVALID_PARAMETER, u"", true},
      {"nul_group_before_ignored_digits", Config(u"GUID=", guid, u"0041000000"), EFI_INVALID_PARAMETER, u"A", true},
      {"guid_one_digit_short_moves_the_ampersand", u"GUID=" + guid.substr(1) + u"&NAME=" + name + kPath,
       EFI_INVALID_PARAMETER, std::nullopt, false},
  };
}

class ParseConfigHeaderTest : public DriverFixture, public ::testing::WithParamInterface<HeaderCase> {};

// Whatever the status, the string must come back unchanged and *Name must hold NULL or a pool
// buffer that the caller frees. A malformed name is the case to watch: it fails with
// EFI_INVALID_PARAMETER yet hands out a buffer.
TEST_P(ParseConfigHeaderTest, DecodesOrRejectsAndLeavesTheStringUnchanged) {
  const HeaderCase& c = GetParam();
  std::u16string buffer = c.config;
  const std::u16string before = buffer;
  EFI_GUID guid{};
  CHAR16* name = const_cast<CHAR16*>(kSentinelName);

  const auto mark = Mark();
  const EFI_STATUS status = ParseConfigHeader(buffer.data(), &guid, &name);

  EXPECT_EQ(status, c.status);
  EXPECT_EQ(buffer, before) << "temporary terminators must be restored";
  if (c.name) {
    ASSERT_NE(name, nullptr);
    ASSERT_NE(name, kSentinelName);
    EXPECT_EQ(configtest::Text(name), *c.name);
  } else {
    EXPECT_EQ(name, nullptr);
  }
  if (c.checkGuid) {
    EXPECT_TRUE(configtest::SameGuid(guid, configtest::kSetupGuid));
  }
  // Freed on failure as well; FreePool skips NULL. This must precede the leak check, or a
  // correctly returned buffer would count as leaked.
  if (name != kSentinelName) FreePool(name);
  EXPECT_EQ(LeakedSince(mark), 0u) << LeakReport(mark);
}

// The label becomes part of the test name, so it must be unique in its table and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ParseConfigHeaderTest, ::testing::ValuesIn(HeaderCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// Null outputs are refused before *Name is touched, unlike a header that is rejected for its
// layout, which sets it to NULL.
TEST_F(DriverFixture, ParseConfigHeaderNullOutputsLeaveNameUntouched) {
  std::u16string buffer = Config(u"GUID=", kSetupGuidDigits, kPlatformSupportDigits);
  EFI_GUID guid{};
  CHAR16* name = const_cast<CHAR16*>(kSentinelName);
  EXPECT_EQ(ParseConfigHeader(buffer.data(), nullptr, &name), EFI_INVALID_PARAMETER);
  EXPECT_EQ(name, kSentinelName);
  EXPECT_EQ(ParseConfigHeader(buffer.data(), &guid, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(DriverFixture, ParseConfigHeaderNonDigitInGuidKeepsTheCallersBytesBehindIt) {
  // Decoding stops at 'z' after five digits: three bytes are written, the rest of
  // the caller's GUID is kept.
  std::u16string buffer = Config(u"GUID=", u"ce9e3z00000000000000000000000000", u"0041");
  EFI_GUID guid;
  std::memset(&guid, 0x5A, sizeof(guid));
  CHAR16* name = nullptr;
  // All 32 places are still filled, so '&' is at position 37 and the call succeeds although the
  // GUID is incomplete.
  ASSERT_EQ(ParseConfigHeader(buffer.data(), &guid, &name), EFI_SUCCESS);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&guid);
  EXPECT_EQ(bytes[0], 0xCE);
  EXPECT_EQ(bytes[1], 0x9E);
  EXPECT_EQ(bytes[2], 0x30);  // odd digit: low nibble 0
  for (std::size_t i = 3; i < sizeof(guid); ++i) EXPECT_EQ(bytes[i], 0x5A) << "byte " << i;
  EXPECT_EQ(configtest::Text(name), u"A");
  FreePool(name);
}

TEST_F(DriverFixture, ParseConfigHeaderExhaustedPoolRejectsAndRestores) {
  std::u16string buffer = Config(u"GUID=", kSetupGuidDigits, kPlatformSupportDigits);
  const std::u16string before = buffer;
  EFI_GUID guid{};
  CHAR16* name = const_cast<CHAR16*>(kSentinelName);
  // The name buffer comes from the pool, so a well-formed header is rejected here for lack of
  // memory. The status is the same as for a bad header, and *Name becomes NULL.
  machine.Memory().FailAllocation(1);
  const auto mark = Mark();
  EXPECT_EQ(ParseConfigHeader(buffer.data(), &guid, &name), EFI_INVALID_PARAMETER);
  machine.Memory().ClearFaults();
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(buffer, before);
  EXPECT_EQ(LeakedSince(mark), 0u);
}

// ---------------------------------------------------------------------------
// HexToBytes
// ---------------------------------------------------------------------------
struct BytesCase {
  const char* label;
  const char16_t* hex;
  // Passed in as the buffer length in bytes; on return the length holds the bytes needed, even if
  // that is more.
  UINTN capacity;
  EFI_STATUS status;
  UINTN length;  // on return
  UINTN digits;
  Bytes written;  // the buffer's first `capacity` bytes afterwards (0xEE: untouched)
};

// Bytes needed are the digits halved and rounded up: "abc" needs 2 and gives AB C0, its last digit
// in the high nibble. Digits end at the first other character, so "12&34" yields one byte. A
// buffer that is too small is left alone and the size is still reported, which makes capacity 0 a
// size query: ten digits report 5.
const BytesCase kBytesCases[] = {
    {"odd_digits_fit", u"abc", 2, EFI_SUCCESS, 2, 3, {0xAB, 0xC0}},
    {"odd_digits_too_small", u"abc", 1, EFI_BUFFER_TOO_SMALL, 2, 3, {0xEE}},
    {"upper_case", u"ABCD", 2, EFI_SUCCESS, 2, 4, {0xAB, 0xCD}},
    {"mixed_case", u"0f0F", 3, EFI_SUCCESS, 2, 4, {0x0F, 0x0F, 0xEE}},
    {"empty_run", u"", 2, EFI_SUCCESS, 0, 0, {0xEE, 0xEE}},
    {"empty_run_capacity_zero", u"", 0, EFI_SUCCESS, 0, 0, {}},
    {"stops_at_non_digit", u"12&34", 4, EFI_SUCCESS, 1, 2, {0x12, 0xEE, 0xEE, 0xEE}},
    {"leading_non_digit", u"g1", 1, EFI_SUCCESS, 0, 0, {0xEE}},
    {"size_query", u"0123456789", 0, EFI_BUFFER_TOO_SMALL, 5, 10, {}},
    {"exact_fit", u"0123456789", 5, EFI_SUCCESS, 5, 10, {0x01, 0x23, 0x45, 0x67, 0x89}},
};

class HexToBytesTest : public ::testing::TestWithParam<BytesCase> {};

TEST_P(HexToBytesTest, ConvertsOrReportsTheSizeNeeded) {
  const BytesCase& c = GetParam();
  // The guard byte also keeps data() non-null at capacity 0; a null buffer would be refused
  // instead of answering the size query.
  Bytes buffer(c.capacity + 1, 0xEE);  // one guard byte behind the capacity
  UINTN length = c.capacity;
  UINTN digits = 12345;
  EXPECT_EQ(HexToBytes(buffer.data(), &length, reinterpret_cast<const CHAR16*>(c.hex), &digits), c.status);
  EXPECT_EQ(length, c.length);
  EXPECT_EQ(digits, c.digits);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(c.capacity)), c.written);
  EXPECT_EQ(buffer.back(), 0xEE) << "wrote past the capacity";
}

INSTANTIATE_TEST_SUITE_P(Cases, HexToBytesTest, ::testing::ValuesIn(kBytesCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Length, digits and buffer are required; the digit count may be null. The last call offers 2
// bytes and gets back 1, the bytes used.
TEST(HexToBytes, RejectsNullArgumentsAndAllowsNoDigitCount) {
  UINT8 buffer[2] = {};
  UINTN length = 2;
  EXPECT_EQ(HexToBytes(buffer, nullptr, reinterpret_cast<const CHAR16*>(u"ab"), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(HexToBytes(buffer, &length, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(HexToBytes(nullptr, &length, reinterpret_cast<const CHAR16*>(u"ab"), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(HexToBytes(buffer, &length, reinterpret_cast<const CHAR16*>(u"a1"), nullptr), EFI_SUCCESS);
  EXPECT_EQ(buffer[0], 0xA1);
  EXPECT_EQ(length, 1u);
}

// ---------------------------------------------------------------------------
// HexToName
// ---------------------------------------------------------------------------
struct NameCase {
  const char* label;
  const char16_t* hex;
  UINTN capacity;  // bytes
  EFI_STATUS status;
  UINTN size;                          // bytes needed, on return
  std::optional<std::u16string> name;  // nullopt: buffer untouched
};

// Bytes needed include the terminator: eight digits give (8 / 4 + 1) * 2 = 6. Incomplete groups at
// the end are dropped, so "005" yields an empty name and needs 2. In "00410a4G" the last group has
// four characters but three digits: it still takes a place, and 0a4 is read as 0x0A40.
const NameCase kNameCases[] = {
    {"two_characters", u"0050006c", 6, EFI_SUCCESS, 6, u"Pl"},
    {"big_endian_groups", u"12344321", 6, EFI_SUCCESS, 6, u"\u1234\u4321"},
    {"trailing_digits_ignored", u"0050006c005", 6, EFI_SUCCESS, 6, u"Pl"},
    {"capacity_one_byte_short", u"0050006c", 5, EFI_BUFFER_TOO_SMALL, 6, std::nullopt},
    {"empty", u"", 2, EFI_SUCCESS, 2, u""},
    {"fewer_than_four_digits", u"005", 2, EFI_SUCCESS, 2, u""},
    {"size_query", u"0050006c0061", 0, EFI_BUFFER_TOO_SMALL, 8, std::nullopt},
    // A group cut short by a non-digit is decoded from the digits it has;
    // the missing low digits count as 0.
    {"shortened_group", u"00410a4G", 6, EFI_SUCCESS, 6, u"A\u0a40"},
};

class HexToNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(HexToNameTest, DecodesFourDigitsPerCharacter) {
  const NameCase& c = GetParam();
  std::u16string hex = c.hex;
  // At least two units longer than the capacity, so the pointer is valid at capacity 0. The '#'
  // fill shows whether anything was written.
  std::vector<CHAR16> buffer(c.capacity / sizeof(CHAR16) + 2, u'#');
  UINTN size = c.capacity;
  EXPECT_EQ(HexToName(buffer.data(), &size, reinterpret_cast<CHAR16*>(hex.data())), c.status);
  EXPECT_EQ(size, c.size);
  EXPECT_EQ(hex, std::u16string(c.hex)) << "the digits must not change";
  if (c.name) {
    EXPECT_EQ(std::u16string(buffer.data(), c.name->size()), *c.name);
    EXPECT_EQ(buffer[c.name->size()], 0) << "terminator";
  } else {
    EXPECT_EQ(buffer[0], u'#');
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HexToNameTest, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(HexToName, RejectsNullArguments) {
  std::u16string hex = u"0041";
  CHAR16 name[4];
  // These 8 bytes are enough for "A" and its terminator (4), so a refusal comes from the null
  // argument and not from the size.
  UINTN size = sizeof(name);
  EXPECT_EQ(HexToName(name, nullptr, reinterpret_cast<CHAR16*>(hex.data())), EFI_INVALID_PARAMETER);
  EXPECT_EQ(HexToName(name, &size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(HexToName(nullptr, &size, reinterpret_cast<CHAR16*>(hex.data())), EFI_INVALID_PARAMETER);
}

// ---------------------------------------------------------------------------
// ContainsOffsetElement
// ---------------------------------------------------------------------------
struct OffsetCase {
  const char* label;
  std::u16string request;
  bool expected;
};

// A plain, case-sensitive search for OFFSET: it matches inside other text, while a keyword cut at
// either end does not count. The header alone must give false, although it has '&' elements of its
// own.
std::vector<OffsetCase> OffsetCases() {
  const std::u16string header = Config(u"GUID=", kSetupGuidDigits, kPlatformSupportDigits);
  return {
      {"header_with_element", header + u"&OFFSET=0&WIDTH=2", true},
      {"header_alone", header, false},
      {"lower_case_keyword", header + u"&offset=0&width=2", false},
      {"substring_anywhere", u"xxOFFSETxx", true},
      {"cut_keyword", header + u"&OFFSE", false},
      {"keyword_without_its_first_letter", header + u"&FFSET=0&WIDTH=2", false},
      {"empty", u"", false},
  };
}

class ContainsOffsetElementTest : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(ContainsOffsetElementTest, FindsThePlainSubstring) {
  const OffsetCase& c = GetParam();
  EXPECT_EQ(ContainsOffsetElement(reinterpret_cast<const CHAR16*>(c.request.c_str())) != FALSE, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ContainsOffsetElementTest, ::testing::ValuesIn(OffsetCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// A null request is a valid argument and means no element.
TEST(ContainsOffsetElement, NullRequestHasNoElement) { EXPECT_FALSE(ContainsOffsetElement(nullptr)); }

}  // namespace
