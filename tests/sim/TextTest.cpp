// Text conversion of the simulated firmware: the repairing conversions give
// U+FFFD for each malformed sequence, and every conversion names the same
// sequences, at the same places, to its malformed-text handler.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sim/ConfigString.h"
#include "sim/Text.h"

namespace {

// What a handler saw: "<index>:<what>" for each malformed sequence.
struct Seen {
  std::vector<std::string> calls;
  // The handler keeps a pointer to this object, so the object must outlive the conversion it is
  // passed to. The returned code point is what the conversion writes in place of the malformed
  // sequence.
  sim::MalformedText Handler(char32_t replacement) {
    return [this, replacement](std::size_t at, const char* what) {
      calls.push_back(std::to_string(at) + ":" + what);
      return replacement;
    };
  }
};

struct Utf8Case {
  const char* label;
  std::string utf8;
  std::u16string repaired;        // with U+FFFD
  std::vector<std::string> seen;  // by the handler
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a failed case
// instead of the raw bytes of the struct.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.label; }

class Utf8Decoding : public ::testing::TestWithParam<Utf8Case> {};

// Runs one input through three forms: the default repair, the repair with a handler, and the
// strict form that throws.
TEST_P(Utf8Decoding, RepairsOrReportsEachMalformedSequence) {
  const Utf8Case& c = GetParam();
  EXPECT_EQ(sim::Utf16Of(c.utf8), c.repaired);
  Seen seen;
  std::u16string marked = sim::Utf16Of(c.utf8, seen.Handler(U'?'));
  EXPECT_EQ(seen.calls, c.seen);
  // The expected text for the '?' handler is derived from the repaired text. This works because no
  // case has a genuine U+FFFD in its input, so each one found there marks a repair.
  std::u16string expected = c.repaired;
  for (auto& unit : expected) {
    if (unit == u'\uFFFD') unit = u'?';
  }
  EXPECT_EQ(marked, expected);
  // The strict form refuses at the first sequence the handler sees.
  if (c.seen.empty()) {
    EXPECT_EQ(sim::ToUtf16(c.utf8), c.repaired);
  } else {
    const std::string first = c.seen.front();
    // Rebuilds the exception text from the first report: "0:overlong encoding" becomes "malformed
    // UTF-8 at byte 0: overlong encoding".
    const std::string message =
        "malformed UTF-8 at byte " + first.substr(0, first.find(':')) + ": " + first.substr(first.find(':') + 1);
    try {
      sim::ToUtf16(c.utf8);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
}

// Some literals are split because a hex escape takes in all hex digits that follow, so "\x80a"
// would be read as one escape. Positions count bytes: in 80 61 FF the second fault is at 2. Two
// cases sit on a border: F0 8D A0 80 carries the value D800 in four bytes, where the length is
// faulted before the surrogate, and F4 90 80 80 gives 0x110000, one past the last code point.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Decoding,
    ::testing::Values(Utf8Case{"Valid", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"a\u00E9\u20AC\U0001F600", {}},
                      Utf8Case{"InvalidLeadBytes",
                               "\x80"
                               "a\xFF",
                               u"\uFFFDa\uFFFD",
                               {"0:invalid lead byte", "2:invalid lead byte"}},
                      // A cut-off sequence is one U+FFFD for the lead and its continuation bytes.
                      Utf8Case{"TruncatedAtTheEnd", "a\xE2\x82", u"a\uFFFD", {"1:truncated sequence"}},
                      // Cut off by the end but interrupted first: only the lead is taken.
                      Utf8Case{"TruncatedAndInterrupted",
                               "\xE2"
                               "a",
                               u"\uFFFDa",
                               {"0:truncated sequence"}},
                      Utf8Case{"MissingContinuation",
                               "\xE2\x82"
                               "ab",
                               u"\uFFFDab",
                               {"0:missing continuation byte"}},
                      Utf8Case{"Overlong",
                               "\xC0\xAF"
                               "b",
                               u"\uFFFDb",
                               {"0:overlong encoding"}},
                      Utf8Case{"OverlongSurrogateIsOverlong", "\xF0\x8D\xA0\x80", u"\uFFFD", {"0:overlong encoding"}},
                      Utf8Case{"EncodedSurrogate",
                               "\xED\xA0\x80"
                               "c",
                               u"\uFFFDc",
                               {"0:encoded surrogate"}},
                      Utf8Case{
                          "AboveTheLastCodePoint", "\xF4\x90\x80\x80", u"\uFFFD", {"0:code point above U+10FFFF"}}));

// Positions in seen count UTF-16 units, not code points. In repaired, each unpaired surrogate
// stands as EF BF BD, the UTF-8 form of U+FFFD.
struct Utf16Case {
  const char* label;
  std::u16string utf16;
  std::string repaired;
  std::vector<std::string> seen;
};

void PrintTo(const Utf16Case& c, std::ostream* os) { *os << c.label; }

class Utf16Encoding : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16Encoding, RepairsOrReportsEachUnpairedSurrogate) {
  const Utf16Case& c = GetParam();
  EXPECT_EQ(sim::Utf8Of(c.utf16), c.repaired);
  Seen seen;
  // The converted text is dropped here, as only the handler's reports are of interest.
  sim::Utf8Of(c.utf16, seen.Handler(U'?'));
  EXPECT_EQ(seen.calls, c.seen);
  if (c.seen.empty()) {
    EXPECT_EQ(sim::ToUtf8(c.utf16), c.repaired);
  } else {
    const std::string first = c.seen.front();
    // The position comes last in this direction: "1:unpaired high surrogate" becomes "unpaired
    // high surrogate at index 1".
    const std::string message = first.substr(first.find(':') + 1) + " at index " + first.substr(0, first.find(':'));
    try {
      sim::ToUtf8(c.utf16);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16Encoding,
    ::testing::Values(Utf16Case{"Valid", u"a\u00E9\u20AC\U0001F600", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {}},
                      Utf16Case{"HighAtTheEnd",
                                std::u16string{u'a', char16_t(0xD800)},
                                "a\xEF\xBF\xBD",
                                {"1:unpaired high surrogate"}},
                      Utf16Case{"HighBeforeAnotherHigh",
                                std::u16string{char16_t(0xD800), char16_t(0xD83D), char16_t(0xDE00)},
                                "\xEF\xBF\xBD\xF0\x9F\x98\x80",
                                {"0:unpaired high surrogate"}},
                      Utf16Case{"LoneLow",
                                std::u16string{char16_t(0xDC00), u'b'},
                                "\xEF\xBF\xBD"
                                "b",
                                {"0:unpaired low surrogate"}}));

TEST(TextView, AFirmwareTextEndsAtItsNulWithinTheLimit) {
  // The limit includes the NUL: here it lies at index MAX_STRING_LENGTH - 1, the last place where
  // it is still accepted.
  std::u16string longest(MAX_STRING_LENGTH - 1, u'x');
  EXPECT_EQ(sim::ViewOf(longest.c_str()).size(), MAX_STRING_LENGTH - 1);
  EXPECT_EQ(sim::Utf8Of(reinterpret_cast<const CHAR16*>(longest.c_str())).size(), MAX_STRING_LENGTH - 1);
  // One unit more moves the NUL to index MAX_STRING_LENGTH. ViewOf throws for this text, while
  // BoundedLength returns the limit itself, so a caller of the latter has to treat that value as
  // "no NUL found".
  std::u16string tooLong(MAX_STRING_LENGTH, u'x');
  EXPECT_THROW(sim::ViewOf(tooLong.c_str()), std::invalid_argument);
  EXPECT_EQ(sim::BoundedLength(reinterpret_cast<const CHAR16*>(tooLong.c_str())), MAX_STRING_LENGTH);
}

}  // namespace
