// BlockToConfig and ConfigToBlock, called through the protocol interface as
// the driver calls them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "RoutingTestSupport.h"
#include "sim/ConfigRouting.h"
#include "sim/ConfigString.h"

namespace {

using routing_test::A;
using routing_test::IndexIn;
using routing_test::kPlaceholderHdr;
using routing_test::TakeMarker;
using routing_test::TrackingPool;
using routing_test::U;

// A realistic header: variable "Test" in an arbitrary namespace on a vendor
// device path.
const std::u16string kHdr =
    u"GUID=ce9e3bfbba4a3349b49db4d67d892351&NAME=0054006500730074"
    u"&PATH=01041400ce9e3bfbba4a3349b49db4d67d8923517fff0400";

// Shared setup for both directions of the conversion. The helpers call through the protocol's
// function pointers and leave status and progress in members, so a test first converts and then
// inspects them; a second conversion overwrites both. Progress points into the caller's string,
// which therefore has to outlive the check on it.
class BlockConversionTest : public ::testing::Test {
 protected:
  // Returns the converted text; status and progress land in the members.
  std::u16string ToConfig(const std::u16string& request, const std::uint8_t* block, UINTN size) {
    // The output starts as a non-null address, so the null check below shows that the callee
    // really cleared it and did not merely leave it alone.
    CHAR16* config = reinterpret_cast<CHAR16*>(&sentinel_);
    status_ = proto_->BlockToConfig(proto_, request.c_str(), block, size, &config, &progress_);
    // A failed conversion yields an empty string, so callers have to look at status_ to tell it
    // from a result.
    if (EFI_ERROR(status_)) {
      EXPECT_EQ(config, nullptr) << "Config must be NULL after a failure";
      return {};
    }
    EXPECT_TRUE(pool_.Owns(config)) << "Config must come from the pool";
    // The text is copied before the pool block is freed, and freeing it here is what lets tests
    // expect zero live blocks after a success as well as after a failure.
    std::u16string out(sim::ViewOf(config));
    pool_.Free(config);
    return out;
  }
  // Size is both input and output: it carries the block's size in, and a too-small result replaces
  // it with the size needed.
  EFI_STATUS ToBlock(const std::u16string& response, std::uint8_t* block, UINTN* size) {
    status_ = proto_->ConfigToBlock(proto_, response.c_str(), block, size, &progress_);
    return status_;
  }

  // Declared before routing_, which takes the pool in its initialiser; members are built in this
  // order and destroyed in reverse, so the pool outlives its user.
  TrackingPool pool_;
  sim::ConfigRouting routing_{pool_};
  EFI_HII_CONFIG_ROUTING_PROTOCOL* proto_ = routing_.Protocol();
  EFI_STATUS status_ = EFI_SUCCESS;
  CHAR16* progress_ = nullptr;
  // Only its address is used, as a non-null starting value for output pointers that the callee is
  // expected to overwrite.
  int sentinel_ = 0;
};

// ---------------------------------------------------------------------------
// BlockToConfig
// ---------------------------------------------------------------------------

struct ValueCase {
  const char* name;
  const char* elements;  // request elements after the header
  const char* expected;  // response elements after the header
};

class BlockToConfigValueTest : public BlockConversionTest, public ::testing::WithParamInterface<ValueCase> {};

// Bytes are printed from the highest address of the field down, so a little-endian number reads
// naturally: 01 02 at offset 0 becomes VALUE=0201.
TEST_P(BlockToConfigValueTest, PrintsEachFieldHighestByteFirst) {
  const std::array<std::uint8_t, 16> block{0x01, 0x02, 0x03, 0x04, 0xAB, 0xCD, 0xEF, 0x00,
                                           0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
  const std::u16string request = kHdr + U(GetParam().elements);
  // Both sides are compared as narrow strings, which GoogleTest prints legibly on a mismatch.
  EXPECT_EQ(A(ToConfig(request, block.data(), block.size())), A(kHdr) + GetParam().expected);
  EXPECT_EQ(status_, EFI_SUCCESS) << routing_.LastError();
  // On success Progress points at the terminating NUL, whose index equals the length of the
  // request.
  EXPECT_EQ(IndexIn(request, progress_), static_cast<long>(request.size()));
  EXPECT_EQ(pool_.LiveBlocks(), 0u);
}

// Offsets and widths are hexadecimal, so WIDTH=10 covers all 16 bytes and OFFSET=000A selects
// bytes 10 and 11, 30 40, printed as 4030. The digits of the request are echoed as written,
// leading zeros included, while value digits come out in lower case. A request with a header alone
// succeeds and gains nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockToConfigValueTest,
    ::testing::Values(
        ValueCase{"two_bytes", "&OFFSET=0&WIDTH=2", "&OFFSET=0&WIDTH=2&VALUE=0201"},
        ValueCase{"lower_case", "&OFFSET=4&WIDTH=3", "&OFFSET=4&WIDTH=3&VALUE=efcdab"},
        ValueCase{"one_byte", "&OFFSET=7&WIDTH=1", "&OFFSET=7&WIDTH=1&VALUE=00"},
        ValueCase{"eight_bytes", "&OFFSET=8&WIDTH=8", "&OFFSET=8&WIDTH=8&VALUE=8070605040302010"},
        ValueCase{"element_text_kept", "&OFFSET=000A&WIDTH=0000000000000002",
                  "&OFFSET=000A&WIDTH=0000000000000002&VALUE=4030"},
        ValueCase{"several", "&OFFSET=1&WIDTH=1&OFFSET=f&WIDTH=1&OFFSET=0&WIDTH=10",
                  "&OFFSET=1&WIDTH=1&VALUE=02&OFFSET=f&WIDTH=1&VALUE=80"
                  "&OFFSET=0&WIDTH=10&VALUE=807060504030201000efcdab04030201"},
        ValueCase{"header_only", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The header is echoed rather than replaced by a real one, and the zero-padded WIDTH keeps its
// sixteen digits in the answer.
TEST_F(BlockConversionTest, PlaceholderHeaderIsCopiedThrough) {
  const std::array<std::uint8_t, 2> block{0x34, 0x12};
  const std::u16string request = kPlaceholderHdr + u"&OFFSET=0&WIDTH=0000000000000002";
  EXPECT_EQ(A(ToConfig(request, block.data(), block.size())),
            A(kPlaceholderHdr) + "&OFFSET=0&WIDTH=0000000000000002&VALUE=1234");
}

// Used by the malformed-input tests of both directions.
struct MalformedCase {
  const char* name;
  const char* text;  // whole request; '|' marks where Progress must point
  // A part of the expected LastError() text, which tells apart cases that share one status and
  // often one position.
  const char* complaint;
};

class BlockToConfigMalformedTest : public BlockConversionTest,
                                   public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(BlockToConfigMalformedTest, IsRejectedAtTheFailingElement) {
  const std::array<std::uint8_t, 32> block{};
  // TakeMarker gives back the text without the '|' together with the index where it stood, so the
  // expected position is written in place and need not be counted by hand.
  const auto [request, mark] = TakeMarker(GetParam().text);
  ToConfig(request, block.data(), block.size());
  EXPECT_EQ(status_, EFI_INVALID_PARAMETER);
  // Progress must name the '&' that opens the failing element, even when the fault lies further
  // on, in its WIDTH or in a digit.
  EXPECT_EQ(IndexIn(request, progress_), static_cast<long>(mark));
  EXPECT_NE(routing_.LastError().find(GetParam().complaint), std::string::npos) << routing_.LastError();
  EXPECT_EQ(pool_.LiveBlocks(), 0u);
}

// A macro and not a constant, so that it can be joined with neighbouring string literals at
// compile time.
#define HDR "GUID=00000000000000000000000000000000&NAME=0041&PATH=7fff0400"

// A fault in the header puts the mark at index 0, and one in an element leaves the mark after the
// elements that parsed. OFFSET=10000000000000000 is 2 to the power 64, one more than 64 bits hold.
// In malformed_wins_over_beyond the first element starts at 0x100, outside the 32-byte block, yet
// the missing WIDTH after it is what gets reported: a syntax error outranks an earlier range
// error.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockToConfigMalformedTest,
    ::testing::Values(
        MalformedCase{"width_missing", HDR "|&OFFSET=0", "WIDTH"},
        MalformedCase{"width_missing_second", HDR "&OFFSET=0&WIDTH=2|&OFFSET=2", "WIDTH"},
        MalformedCase{"width_zero", HDR "&OFFSET=0&WIDTH=1|&OFFSET=1&WIDTH=0", "is 0"},
        MalformedCase{"missing_ampersand", HDR "|&OFFSET=0&WIDTH=2OFFSET=2&WIDTH=1", "missing '&'"},
        MalformedCase{"bad_hex_offset", HDR "&OFFSET=0&WIDTH=1|&OFFSET=1g&WIDTH=1", "'g'"},
        MalformedCase{"empty_offset", HDR "|&OFFSET=&WIDTH=1", "no hex digits"},
        MalformedCase{"empty_width", HDR "|&OFFSET=1&WIDTH=", "no hex digits"},
        MalformedCase{"offset_too_big", HDR "|&OFFSET=10000000000000000&WIDTH=1", "64 bits"},
        MalformedCase{"trailing_ampersand", HDR "&OFFSET=0&WIDTH=1|&", "&OFFSET="},
        MalformedCase{"value_in_request", HDR "&OFFSET=0&WIDTH=1|&VALUE=00", "not allowed"},
        MalformedCase{"second_request", HDR "&OFFSET=0&WIDTH=1|&" HDR, "&OFFSET="},
        MalformedCase{"bad_header_guid", "|GUID=0000&NAME=0041&PATH=7fff0400&OFFSET=0&WIDTH=1", "GUID"},
        MalformedCase{"bad_header_keyword", "|GUID=00000000000000000000000000000000&NAME=0041&PATHS=00", "&PATH="},
        MalformedCase{"header_missing_ampersand", "|" HDR "OFFSET=0&WIDTH=1", "missing '&'"},
        MalformedCase{"malformed_wins_over_beyond", HDR "&OFFSET=100&WIDTH=1|&OFFSET=0", "WIDTH"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BeyondCase {
  const char* name;
  // The mark counts from the start of the elements, so the test adds the header's length to it.
  const char* elements;  // '|' marks the failing element
};

class BlockToConfigBeyondTest : public BlockConversionTest, public ::testing::WithParamInterface<BeyondCase> {};

// The 4-byte block sits between guard bytes; a conversion that read past it
// would either succeed or print guard bytes.
TEST_P(BlockToConfigBeyondTest, IsRefusedWithDeviceError) {
  std::array<std::uint8_t, 12> memory;
  memory.fill(0xA5);
  std::uint8_t* block = memory.data() + 4;
  // The explicit count of 4 leaves out the literal's terminating NUL, which would otherwise
  // overwrite the first guard byte behind the block.
  std::memcpy(block, "\x11\x22\x33\x44", 4);
  const auto [elements, mark] = TakeMarker(GetParam().elements);
  const std::u16string request = kHdr + elements;
  ToConfig(request, block, 4);
  // A well-formed request that leaves the block gets its own status, distinct from the one for
  // malformed text.
  EXPECT_EQ(status_, EFI_DEVICE_ERROR);
  EXPECT_EQ(IndexIn(request, progress_), static_cast<long>(kHdr.size() + mark));
  EXPECT_NE(routing_.LastError().find("beyond"), std::string::npos) << routing_.LastError();
  EXPECT_EQ(pool_.LiveBlocks(), 0u);
}

// The block holds 4 bytes, so OFFSET=3 with WIDTH=2 ends at 5 and fails by one. In the last two
// cases a plain 64-bit sum wraps, ffffffffffffffff + 2 to 1 and 1 + ffffffffffffffff to 0; a check
// that only compared the sum with 4 would let them through.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockToConfigBeyondTest,
    ::testing::Values(BeyondCase{"last_byte_plus_one", "|&OFFSET=3&WIDTH=2"},
                      BeyondCase{"offset_at_size", "|&OFFSET=4&WIDTH=1"},
                      BeyondCase{"too_wide", "|&OFFSET=0&WIDTH=5"},
                      BeyondCase{"second_element", "&OFFSET=0&WIDTH=4|&OFFSET=2&WIDTH=3"},
                      BeyondCase{"sum_wraps", "|&OFFSET=ffffffffffffffff&WIDTH=2"},
                      BeyondCase{"huge_width", "|&OFFSET=1&WIDTH=ffffffffffffffff"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BlockConversionTest, BlockToConfigReadsExactlyUpToTheBlockEnd) {
  std::array<std::uint8_t, 12> memory;
  memory.fill(0xA5);
  std::uint8_t* block = memory.data() + 4;
  std::memcpy(block, "\x11\x22\x33\x44", 4);
  // Both elements end exactly at byte 4, the highest end allowed. They also overlap and go
  // backwards, which shows that fields may repeat bytes and need not be sorted.
  const std::u16string request = kHdr + u"&OFFSET=2&WIDTH=2&OFFSET=0&WIDTH=4";
  EXPECT_EQ(A(ToConfig(request, block, 4)), A(kHdr) + "&OFFSET=2&WIDTH=2&VALUE=4433&OFFSET=0&WIDTH=4&VALUE=44332211");
  EXPECT_EQ(status_, EFI_SUCCESS);
}

// Every output that can still be written is given a defined value even though the call fails, and
// the checks below follow that argument by argument.
TEST_F(BlockConversionTest, BlockToConfigNullArguments) {
  const std::array<std::uint8_t, 4> block{};
  const std::u16string request = kHdr + u"&OFFSET=0&WIDTH=1";
  CHAR16* config = nullptr;
  EXPECT_EQ(proto_->BlockToConfig(proto_, request.c_str(), block.data(), 4, nullptr, &progress_), EFI_INVALID_PARAMETER);
  // Config is preset again because this call must clear it although Progress is missing.
  config = reinterpret_cast<CHAR16*>(&sentinel_);
  EXPECT_EQ(proto_->BlockToConfig(proto_, request.c_str(), block.data(), 4, &config, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(config, nullptr);
  // With no request there is no text to point into, so Progress has to become null and not keep
  // its old value.
  progress_ = reinterpret_cast<CHAR16*>(&sentinel_);
  EXPECT_EQ(proto_->BlockToConfig(proto_, nullptr, block.data(), 4, &config, &progress_), EFI_INVALID_PARAMETER);
  EXPECT_EQ(progress_, nullptr);
  EXPECT_EQ(proto_->BlockToConfig(proto_, request.c_str(), nullptr, 4, &config, &progress_), EFI_INVALID_PARAMETER);
  // A missing block is reported at the start of the request, since no element is to blame.
  EXPECT_EQ(IndexIn(request, progress_), 0);
  EXPECT_EQ(pool_.LiveBlocks(), 0u);
}

TEST_F(BlockConversionTest, BlockToConfigReportsExhaustedPool) {
  const std::array<std::uint8_t, 4> block{1, 2, 3, 4};
  const std::u16string request = kHdr + u"&OFFSET=0&WIDTH=4";
  // The request itself is valid, so the forced allocation failure is the only thing that can go
  // wrong. Progress then goes back to the start instead of naming an element.
  pool_.FailAllocation(1);
  ToConfig(request, block.data(), block.size());
  EXPECT_EQ(status_, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(IndexIn(request, progress_), 0);
  EXPECT_EQ(pool_.LiveBlocks(), 0u);
}

// ---------------------------------------------------------------------------
// ConfigToBlock
// ---------------------------------------------------------------------------

TEST_F(BlockConversionTest, RoundTripOverSeveralOffsetsAndWidths) {
  std::array<std::uint8_t, 64> source;
  // The multiplier is odd, so the 64 values are all different modulo 256 and a misplaced byte
  // cannot match by chance. None of them is 0xEE either: that would first happen at i = 103. A
  // byte left alone can therefore be told from one that was copied.
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 37 + 11);
  // The ranges include two that touch (0 and 1 to 2), several gaps and the very last byte, 63, but
  // no overlap, so each covered byte has a single source.
  const std::array<sim::BlockRange, 7> ranges{{{0, 1}, {1, 2}, {4, 4}, {9, 8}, {20, 3}, {30, 16}, {63, 1}}};
  const std::u16string request = sim::MakeBlockRequest(kHdr, ranges);
  const std::u16string response = ToConfig(request, source.data(), source.size());
  // The response feeds the second half, so the test stops here if the first conversion failed.
  ASSERT_EQ(status_, EFI_SUCCESS) << routing_.LastError();

  constexpr std::size_t kGuard = 8;
  // The target is filled with 0xEE on both sides and inside, which makes stray writes visible in
  // the guards as well as in the gaps between ranges.
  std::vector<std::uint8_t> memory(source.size() + 2 * kGuard, 0xEE);
  std::uint8_t* target = memory.data() + kGuard;
  UINTN size = source.size();
  ASSERT_EQ(ToBlock(response, target, &size), EFI_SUCCESS) << routing_.LastError();
  EXPECT_EQ(size, source.size());
  EXPECT_EQ(IndexIn(response, progress_), static_cast<long>(response.size()));
  // The expected bytes come from the ranges and not from the response, so an element missing from
  // the text would still be noticed.
  std::vector<bool> covered(source.size(), false);
  for (const auto& r : ranges) std::fill_n(covered.begin() + static_cast<long>(r.offset), r.width, true);
  for (std::size_t i = 0; i < source.size(); ++i) {
    EXPECT_EQ(target[i], covered[i] ? source[i] : 0xEE) << "byte " << i;
  }
  // One index walks the front guard forwards and the rear guard backwards from the end.
  for (std::size_t i = 0; i < kGuard; ++i) {
    EXPECT_EQ(memory[i], 0xEE);
    EXPECT_EQ(memory[memory.size() - 1 - i], 0xEE);
  }
}

struct WriteCase {
  const char* name;
  const char* response;                 // whole response
  std::array<std::uint8_t, 8> expected;  // block starts as all 0xEE
};

class ConfigToBlockWriteTest : public BlockConversionTest, public ::testing::WithParamInterface<WriteCase> {};

// The last two digits go to the lowest address, the reverse of the order used for printing, so
// VALUE=0201 stores 01 02.
TEST_P(ConfigToBlockWriteTest, WritesTheFieldsLastDigitsFirst) {
  std::array<std::uint8_t, 8> block;
  block.fill(0xEE);
  UINTN size = block.size();
  const std::u16string response = U(GetParam().response);
  EXPECT_EQ(ToBlock(response, block.data(), &size), EFI_SUCCESS) << routing_.LastError();
  EXPECT_EQ(block, GetParam().expected);
  // A success leaves the size as passed in, even when the fields fill just part of the block or
  // none of it.
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(IndexIn(response, progress_), static_cast<long>(response.size()));
}

// Equal to the fill value of the block, so in an expected array it reads as a byte that must stay
// untouched.
constexpr std::uint8_t E = 0xEE;
// A literal macro, like HDR, for joining with the elements of each case.
#define PLACEHOLDER "GUID=00000000000000000000000000000000&NAME=0000&PATH=00"

// A short value is extended with zeros to the full width: ab with WIDTH=4 stores AB 00 00 00, and
// 123 with WIDTH=2 stores 23 01. Extra leading zeros do no harm as long as the number fits.
// Elements apply in order, so 1111 at offset 0 followed by 22 at offset 1 leaves 11 22. The header
// text is not examined when elements follow it, and may even be empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigToBlockWriteTest,
    ::testing::Values(
        WriteCase{"byte_order", PLACEHOLDER "&OFFSET=0&WIDTH=2&VALUE=0201", {0x01, 0x02, E, E, E, E, E, E}},
        WriteCase{"short_value_zero_extended", PLACEHOLDER "&OFFSET=2&WIDTH=4&VALUE=ab", {E, E, 0xAB, 0, 0, 0, E, E}},
        WriteCase{"odd_digit_count", PLACEHOLDER "&OFFSET=0&WIDTH=2&VALUE=123", {0x23, 0x01, E, E, E, E, E, E}},
        WriteCase{"upper_case", PLACEHOLDER "&OFFSET=1&WIDTH=2&VALUE=BEEF", {E, 0xEF, 0xBE, E, E, E, E, E}},
        WriteCase{"leading_zeros", PLACEHOLDER "&OFFSET=7&WIDTH=1&VALUE=00000007", {E, E, E, E, E, E, E, 0x07}},
        WriteCase{"zero_value", PLACEHOLDER "&OFFSET=5&WIDTH=3&VALUE=0", {E, E, E, E, E, 0, 0, 0}},
        WriteCase{"later_wins", PLACEHOLDER "&OFFSET=0&WIDTH=2&VALUE=1111&OFFSET=1&WIDTH=1&VALUE=22",
                  {0x11, 0x22, E, E, E, E, E, E}},
        WriteCase{"long_offset", PLACEHOLDER "&OFFSET=0000000000000004&WIDTH=1&VALUE=1&OFFSET=6&WIDTH=2&VALUE=0102",
                  {E, E, E, E, 0x01, E, 0x02, 0x01}},
        WriteCase{"any_header_text", "not a header at all&OFFSET=0&WIDTH=1&VALUE=5a", {0x5A, E, E, E, E, E, E, E}},
        WriteCase{"empty_header", "&OFFSET=3&WIDTH=1&VALUE=5a", {E, E, E, 0x5A, E, E, E, E}},
        WriteCase{"header_only", PLACEHOLDER, {E, E, E, E, E, E, E, E}}),
    [](const auto& info) { return std::string(info.param.name); });

class ConfigToBlockMalformedTest : public BlockConversionTest,
                                   public ::testing::WithParamInterface<MalformedCase> {};

// Several cases place a valid element before the bad one and still expect an unchanged block, so
// the whole response has to be parsed before the first byte is stored.
TEST_P(ConfigToBlockMalformedTest, IsRejectedWithoutWritingAnything) {
  std::array<std::uint8_t, 8> block;
  block.fill(0xEE);
  const auto before = block;
  UINTN size = block.size();
  const auto [response, mark] = TakeMarker(GetParam().text);
  EXPECT_EQ(ToBlock(response, block.data(), &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(IndexIn(response, progress_), static_cast<long>(mark));
  EXPECT_NE(routing_.LastError().find(GetParam().complaint), std::string::npos) << routing_.LastError();
  EXPECT_EQ(block, before);
  // The size is rewritten only when the block is too small, not for malformed text.
  EXPECT_EQ(size, 8u);
}

// VALUE=1ff needs two bytes and does not fit WIDTH=1, so it is refused and not cut short.
// OFFSET=ffffffffffffffff with WIDTH=2 counts as malformed and not as too small, because its end
// cannot be expressed as a 64-bit size. When no element is recognised the header is checked after
// all, which is why GUID=00 fails here while arbitrary header text passes when elements follow.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigToBlockMalformedTest,
    ::testing::Values(
        MalformedCase{"value_missing", PLACEHOLDER "|&OFFSET=0&WIDTH=1", "&VALUE="},
        MalformedCase{"value_empty", PLACEHOLDER "|&OFFSET=0&WIDTH=1&VALUE=", "no hex digits"},
        MalformedCase{"value_too_wide", PLACEHOLDER "|&OFFSET=0&WIDTH=1&VALUE=1ff", "more than WIDTH"},
        MalformedCase{"value_bad_hex", PLACEHOLDER "&OFFSET=0&WIDTH=1&VALUE=77|&OFFSET=1&WIDTH=1&VALUE=zz", "no hex"},
        MalformedCase{"value_then_junk", PLACEHOLDER "|&OFFSET=0&WIDTH=1&VALUE=7z", "'z'"},
        MalformedCase{"width_zero", PLACEHOLDER "&OFFSET=0&WIDTH=1&VALUE=01|&OFFSET=1&WIDTH=0&VALUE=00", "is 0"},
        MalformedCase{"width_missing", PLACEHOLDER "|&OFFSET=0&VALUE=00", "&WIDTH="},
        MalformedCase{"stray_element", PLACEHOLDER "&OFFSET=0&WIDTH=1&VALUE=01|&NAME=00", "&OFFSET="},
        MalformedCase{"wraps_address_range", PLACEHOLDER "|&OFFSET=ffffffffffffffff&WIDTH=2&VALUE=00", "64-bit"},
        MalformedCase{"no_element_bad_header", "|GUID=00&NAME=0000&PATH=00", "GUID"},
        MalformedCase{"no_element_misspelt", PLACEHOLDER "|&OFSET=0&WIDTH=1&VALUE=00", "&OFFSET="},
        MalformedCase{"no_element_empty", "|", "GUID"}),
    [](const auto& info) { return std::string(info.param.name); });

struct TooSmallCase {
  const char* name;
  const char* elements;  // after the placeholder header; '|' marks the first element beyond
  // The highest end, offset plus width, over all elements of the response.
  UINTN needed;
  std::array<std::uint8_t, 8> written;  // block starts as all 0xEE
};

class ConfigToBlockTooSmallTest : public BlockConversionTest, public ::testing::WithParamInterface<TooSmallCase> {};

// Elements that do not fit are passed over while the others are still written, so unlike the
// malformed case this failure can leave the block changed.
TEST_P(ConfigToBlockTooSmallTest, ReportsTheSizeNeededAndWritesOnlyWhatFits) {
  constexpr std::size_t kGuard = 8;
  std::array<std::uint8_t, 8 + 2 * kGuard> memory;
  memory.fill(0xEE);
  std::uint8_t* block = memory.data() + kGuard;
  UINTN size = 8;
  const auto [elements, mark] = TakeMarker(GetParam().elements);
  const std::u16string response = kPlaceholderHdr + elements;
  EXPECT_EQ(ToBlock(response, block, &size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, GetParam().needed);
  // Progress stays at the first element that does not fit, even if later ones fail too or fit.
  EXPECT_EQ(IndexIn(response, progress_), static_cast<long>(kPlaceholderHdr.size() + mark));
  EXPECT_TRUE(std::equal(block, block + 8, GetParam().written.begin()));
  for (std::size_t i = 0; i < kGuard; ++i) {
    EXPECT_EQ(memory[i], 0xEE) << "guard before the block, byte " << i;
    EXPECT_EQ(memory[kGuard + 8 + i], 0xEE) << "guard after the block, byte " << i;
  }
}

// In straddles_end the element at 7 needs 7 + 2 = 9 bytes; byte 7 would fit but stays untouched,
// since an element is written whole or not at all, and the later one at offset 3 is still stored.
// In largest_counts the ends are 0x14, 9 and 8, and the largest is reported although it comes
// first.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigToBlockTooSmallTest,
    ::testing::Values(
        TooSmallCase{"straddles_end", "&OFFSET=0&WIDTH=2&VALUE=0102|&OFFSET=7&WIDTH=2&VALUE=aabb&OFFSET=3&WIDTH=1&VALUE=33",
                     9, {0x02, 0x01, E, 0x33, E, E, E, E}},
        TooSmallCase{"starts_at_end", "|&OFFSET=8&WIDTH=1&VALUE=aa", 9, {E, E, E, E, E, E, E, E}},
        TooSmallCase{"too_wide", "|&OFFSET=0&WIDTH=9&VALUE=1", 9, {E, E, E, E, E, E, E, E}},
        TooSmallCase{"largest_counts", "|&OFFSET=10&WIDTH=4&VALUE=1&OFFSET=8&WIDTH=1&VALUE=1&OFFSET=7&WIDTH=1&VALUE=77",
                     0x14, {E, E, E, E, E, E, E, 0x77}}),
    [](const auto& info) { return std::string(info.param.name); });

// A null block works as a size query. The passed size of 100 would be ample, yet the status is
// still too small and the size becomes 5, the end of the first element (2 + 3) and not that of the
// last one.
TEST_F(BlockConversionTest, ConfigToBlockWithoutBlockReportsTheSizeNeeded) {
  const std::u16string response = kPlaceholderHdr + u"&OFFSET=2&WIDTH=3&VALUE=01&OFFSET=0&WIDTH=1&VALUE=02";
  UINTN size = 100;
  EXPECT_EQ(ToBlock(response, nullptr, &size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 5u);
}

TEST_F(BlockConversionTest, ConfigToBlockNullArguments) {
  std::array<std::uint8_t, 4> block{};
  UINTN size = block.size();
  const std::u16string response = kPlaceholderHdr + u"&OFFSET=0&WIDTH=1&VALUE=01";
  EXPECT_EQ(proto_->ConfigToBlock(proto_, response.c_str(), block.data(), nullptr, &progress_), EFI_INVALID_PARAMETER);
  EXPECT_EQ(proto_->ConfigToBlock(proto_, response.c_str(), block.data(), &size, nullptr), EFI_INVALID_PARAMETER);
  progress_ = reinterpret_cast<CHAR16*>(&sentinel_);
  EXPECT_EQ(proto_->ConfigToBlock(proto_, nullptr, block.data(), &size, &progress_), EFI_INVALID_PARAMETER);
  // As in the other direction, Progress becomes null when there is no text to point into.
  EXPECT_EQ(progress_, nullptr);
  // The extra parentheses keep the comma in the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ(block, (std::array<std::uint8_t, 4>{}));
}

TEST_F(BlockConversionTest, NullThisIsRefused) {
  std::array<std::uint8_t, 4> block{};
  UINTN size = block.size();
  const std::u16string response = kPlaceholderHdr + u"&OFFSET=0&WIDTH=1&VALUE=01";
  // FromProtocol leads from the protocol pointer back to the object that owns it and passes null
  // through as null.
  EXPECT_EQ(sim::ConfigRouting::FromProtocol(proto_), &routing_);
  EXPECT_EQ(sim::ConfigRouting::FromProtocol(nullptr), nullptr);
  EXPECT_EQ(proto_->ConfigToBlock(nullptr, response.c_str(), block.data(), &size, &progress_), EFI_INVALID_PARAMETER);
  // The response would store 01 here, so a zero shows that nothing was converted.
  EXPECT_EQ(block[0], 0);
}

}  // namespace
