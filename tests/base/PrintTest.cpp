/*
 * Checks the formatted print functions, UTF-16 and 8-bit, against literal expected texts. The
 * helpers U and A format into a large buffer and hand back the text; tables of cases built with U
 * go through ExpectAll, which compares both the text and the returned count. Later tests call the
 * functions directly, because there the buffer size itself is under test: cut output, sizes
 * without room for a terminator, null pointers and very long arguments.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TextUtil.h"
#include "efi/BaseLib.h"

namespace {

// The bytes of a GUID as it lies in memory (for instance an SMBIOS UUID).
const UINT8 kGuidBytes[16] = {0xD4, 0xC3, 0xB2, 0xA1, 0x02, 0x01, 0x04, 0x03,
                              0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C};
// The first three fields are little-endian numbers, so D4 C3 B2 A1 prints as A1B2C3D4 and 02 01 as
// 0102. The last eight bytes print in memory order.
const std::u16string kGuidText = u"A1B2C3D4-0102-0304-0506-0708090A0B0C";

struct Printed {
  std::u16string text;
  UINTN returned;
};

// The arguments pass on through a C variadic call, so their types must match the directives: %d
// takes an int, %Ld a 64-bit value. The size is given in bytes, 512 for 256 units. The count is
// returned unchecked and left to ExpectAll.
template <typename... Args>
Printed U(const CHAR16* format, Args... args) {
  std::vector<CHAR16> buffer(256, u'#');
  const UINTN n = UnicodeSPrint(buffer.data(), buffer.size() * sizeof(CHAR16), format, args...);
  return {std::u16string(buffer.data()), n};
}

// Unlike U, this checks the returned count itself, so its callers compare just the text. For 8-bit
// characters the buffer's element count is also its size in bytes.
template <typename... Args>
std::string A(const CHAR8* format, Args... args) {
  std::vector<CHAR8> buffer(256, '#');
  const UINTN n = AsciiSPrint(buffer.data(), buffer.size(), format, args...);
  std::string text(buffer.data());
  EXPECT_EQ(n, text.size()) << "returned count of \"" << format << "\"";
  return text;
}

// The got member is filled while the table is being built, so all formatting of a test has run
// before ExpectAll compares its first case.
struct UnicodeCase {
  const char* what;
  Printed got;
  std::u16string want;
};

void ExpectAll(const std::vector<UnicodeCase>& cases) {
  for (const UnicodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(testtext::Show(c.got.text), testtext::Show(c.want));
    // The count is in characters, not bytes, and leaves out the terminator.
    EXPECT_EQ(c.got.returned, c.got.text.size()) << "returned count";
  }
}

// For texts precision is an upper limit, so %.3s turns abcdef into abc, while width is a minimum:
// %6s puts four spaces before ab. Character arguments arrive promoted to int, as in any variadic
// call.
TEST(Print, TextConversions) {
  ExpectAll({
      {"%s", U(u"[%s]", u"Main"), u"[Main]"},
      {"%s empty", U(u"[%s]", u""), u"[]"},
      {"%s NULL", U(u"%s", static_cast<const CHAR16*>(nullptr)), u"<null string>"},
      {"%s non-ASCII", U(u"%s", u"\x00E9\x4E2D"), u"\x00E9\x4E2D"},
      {"%a", U(u"[%a]", "Product"), u"[Product]"},
      {"%a widens bytes above 0x7F one to one", U(u"%a", "\xE9"), u"\x00E9"},
      {"%a NULL", U(u"%a", static_cast<const CHAR8*>(nullptr)), u"<null string>"},
      {"%s%s", U(u"%s%s", u"Setup", u"_CUSTOM_BS"), u"Setup_CUSTOM_BS"},
      {"%s / %s / %s", U(u"%s / %s / %s", u"32 KB", u"1 MB", u"6 MB"), u"32 KB / 1 MB / 6 MB"},
      {"%s %s", U(u"%s %s", u"8 GB", u"Maker"), u"8 GB Maker"},
      {"precision cuts a text", U(u"%.3s|%.2a", u"abcdef", "xyz"), u"abc|xy"},
      {"precision from an argument", U(u"%.*a", 4, "20240307"), u"2024"},
      {"width pads a text", U(u"[%6s][%-6a]", u"ab", "cd"), u"[    ab][cd    ]"},
      {"%c", U(u"%c%c", u'O', u'K'), u"OK"},
      {"%c non-ASCII", U(u"%c", u'\x263A'), u"\x263A"},
      {"%%", U(u"100%%"), u"100%"},
      {"no directive", U(u"plain text"), u"plain text"},
  });
}

// Width counts the sign: -42 under %05d becomes -0042, five characters in all, with the zeros
// after the sign. INT_MIN and INT64_MIN are included because their magnitude does not fit the
// signed type, so a plain negation would overflow.
TEST(Print, DecimalConversions) {
  ExpectAll({
      {"%d zero", U(u"%d", 0), u"0"},
      {"%d positive", U(u"%d", 1234), u"1234"},
      {"%d negative", U(u"%d", -42), u"-42"},
      {"%d int minimum", U(u"%d", INT_MIN), u"-2147483648"},
      {"%d reads an int, not 64 bits", U(u"%d|%d", -1, 7), u"-1|7"},
      {"%Ld 64-bit minimum", U(u"%Ld", INT64_MIN), u"-9223372036854775808"},
      {"%ld 64-bit", U(u"%ld", INT64_C(1234567890123)), u"1234567890123"},
      {"%i", U(u"%i", -5), u"-5"},
      {"%02d pads", U(u"%02d", 7), u"07"},
      {"%02d wider value is kept whole", U(u"%02d", 123), u"123"},
      {"%04d", U(u"%04d", 5), u"0005"},
      {"%04d year", U(u"%04d", 2024), u"2024"},
      {"%05d", U(u"%05d", 42), u"00042"},
      {"%05d negative keeps the sign first", U(u"%05d", -42), u"-0042"},
      {"%05d of the largest SBDS serial", U(u"%05d", 65535), u"65535"},
      {"width pads with spaces", U(u"[%5d]", 42), u"[   42]"},
      {"left-justified", U(u"[%-5d]", 42), u"[42   ]"},
      {"left-justify wins over zero padding", U(u"[%-05d]", 42), u"[42   ]"},
      {"width from an argument", U(u"[%*d]", 4, 7), u"[   7]"},
      {"negative width argument left-justifies", U(u"[%*d]", -4, 7), u"[7   ]"},
      {"plus and space flags", U(u"%+d %+d % d", 3, -3, 3), u"+3 -3  3"},
      {"precision is a minimum digit count", U(u"%.3d", 7), u"007"},
      {"date", U(u"%02d/%02d/%04d", 3, 7, 2024), u"03/07/2024"},
      {"battery text", U(u"%05d %04d/%02d/%02d", 1234, 2021, 9, 30), u"01234 2021/09/30"},
      {"with unit", U(u"%d MB", 16384), u"16384 MB"},
      {"password minimum", U(u"%s : %d characters", u"Password Minimum Length ", 8),
       u"Password Minimum Length  : 8 characters"},
  });
}

// Without L or l the argument is taken as 32 bits, so -1 under %u gives 4294967295 and not the
// 64-bit maximum. %p needs no width to print sixteen digits.
TEST(Print, UnsignedAndHexConversions) {
  ExpectAll({
      {"%u", U(u"%u", 4000000000u), u"4000000000"},
      {"%u of a negative int", U(u"%u", -1), u"4294967295"},
      {"%Lu", U(u"%Lu", UINT64_MAX), u"18446744073709551615"},
      {"%x lower case", U(u"%x", 0xBEEFu), u"beef"},
      {"%X upper case", U(u"%X", 0xBEEFu), u"BEEF"},
      {"%X zero", U(u"%X", 0u), u"0"},
      {"%X no leading zeros", U(u"%X", 0x0Au), u"A"},
      {"%08X", U(u"%08X", 0x1Au), u"0000001A"},
      {"%x reads 32 bits", U(u"%x|%x", 0xFFFFFFFFu, 1u), u"ffffffff|1"},
      {"%016LX", U(u"%016LX", UINT64_C(0x0123456789ABCDEF)), u"0123456789ABCDEF"},
      {"%016LX small value", U(u"%016LX", UINT64_C(0x1F)), u"000000000000001F"},
      {"%016lX lower-case l", U(u"%016lX", UINT64_C(0x1000)), u"0000000000001000"},
      {"%LX full width", U(u"%LX", UINT64_MAX), u"FFFFFFFFFFFFFFFF"},
      {"%Lx", U(u"%Lx", UINT64_C(0xABCDEF0123)), u"abcdef0123"},
      {"request header", U(u"%s&OFFSET=0&WIDTH=%016LX", u"GUID=00&NAME=0000&PATH=00", UINT64_C(0x27)),
       u"GUID=00&NAME=0000&PATH=00&OFFSET=0&WIDTH=0000000000000027"},
      {"%p", U(u"%p", reinterpret_cast<const VOID*>(UINTN{0x1234})), u"0000000000001234"},
  });
}

TEST(Print, GuidConversion) {
  // The spare byte lets the GUID start one past the array's base, where the 4-byte alignment of
  // EFI_GUID cannot be relied on.
  UINT8 unaligned[17];
  std::memcpy(unaligned + 1, kGuidBytes, 16);
  const EFI_GUID setup = {0xFB3B9ECE, 0x4ABA, 0x4933, {0xB4, 0x9D, 0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51}};
  ExpectAll({
      {"%g of memory bytes", U(u"%g", kGuidBytes), kGuidText},
      {"%g at an odd address", U(u"%g", unaligned + 1), kGuidText},
      {"%g of an EFI_GUID", U(u"%g", &setup), u"FB3B9ECE-4ABA-4933-B49D-B4D67D892351"},
      {"%g between texts", U(u"<%g>", kGuidBytes), u"<" + kGuidText + u">"},
      {"%g NULL", U(u"%g", static_cast<const VOID*>(nullptr)), u"<null guid>"},
  });
}

// The whole directive is echoed, flags and width included, and no argument is passed for it. A
// format that ends early must stop at its terminator instead of reading on.
TEST(Print, MalformedDirectivesAreCopiedAsWritten) {
  ExpectAll({
      {"unknown conversion", U(u"a%qb"), u"a%qb"},
      {"unknown conversion with flags", U(u"%-08q!"), u"%-08q!"},
      {"format ends after %", U(u"abc%"), u"abc%"},
      {"format ends inside a directive", U(u"abc%05"), u"abc%05"},
      {"format ends after L", U(u"x%L"), u"x%L"},
  });
}

// UTF-16 units up to 0xFF become the byte of the same value, so 0x00E9 gives 0xE9; larger ones
// have no 8-bit form here and give a question mark.
TEST(Print, AsciiFormatter) {
  EXPECT_EQ(A("%a/%a/%a", "03", "07", "2024"), "03/07/2024");
  EXPECT_EQ(A("%02d/%02d/%04d", 3, 7, 2024), "03/07/2024");
  EXPECT_EQ(A("%05d", 42), "00042");
  EXPECT_EQ(A("%s", u"Wide"), "Wide") << "%s takes a UTF-16 text in both formatters";
  EXPECT_EQ(A("%s", u"caf\x00E9"), "caf\xE9");
  EXPECT_EQ(A("%s|%c", u"\x4E2D", u'\x263A'), "?|?") << "units above 0xFF become '?'";
  EXPECT_EQ(A("%g", kGuidBytes), "A1B2C3D4-0102-0304-0506-0708090A0B0C");
  EXPECT_EQ(A("%016LX", UINT64_C(0xFEDCBA9876543210)), "FEDCBA9876543210");
  EXPECT_EQ(A("%u %x %X %%", 10u, 255u, 255u), "10 ff FF %");
  EXPECT_EQ(A("%a", static_cast<const CHAR8*>(nullptr)), "<null string>");
}

TEST(Print, VariantsWithAVaList) {
  // A va_list can only be obtained inside a variadic function, so these lambdas wrap the two V
  // variants. format has to be the last named parameter, as va_start refers to it.
  auto unicode = [](CHAR16* buffer, UINTN size, const CHAR16* format, ...) {
    va_list marker;
    va_start(marker, format);
    const UINTN n = UnicodeVSPrint(buffer, size, format, marker);
    va_end(marker);
    return n;
  };
  auto ascii = [](CHAR8* buffer, UINTN size, const CHAR8* format, ...) {
    va_list marker;
    va_start(marker, format);
    const UINTN n = AsciiVSPrint(buffer, size, format, marker);
    va_end(marker);
    return n;
  };
  CHAR16 wide[32];
  // Both sizes are in bytes, 64 here for 32 units. The count of 8 is "id-" plus five digits; the
  // 19 below is "id-" plus sixteen.
  EXPECT_EQ(unicode(wide, sizeof wide, u"%s-%05d", u"id", 42), 8u);
  EXPECT_EQ(std::u16string(wide), u"id-00042");
  CHAR8 narrow[32];
  EXPECT_EQ(ascii(narrow, sizeof narrow, "%a-%016LX", "id", UINT64_C(1)), 19u);
  EXPECT_STREQ(narrow, "id-0000000000000001");
}

// Output is cut to the buffer, always terminated, and nothing is written
// past BufferSize bytes.
TEST(Print, TruncatesToTheBufferAndAlwaysTerminates) {
  using Call = std::function<UINTN(CHAR16*, UINTN)>;
  // Each case carries its own call, taking buffer and size, so that all of them run against the
  // same guarded buffer below.
  struct Case {
    const char* what;
    // One unit goes to the terminator: 10 bytes are 5 units and leave 4 characters, while 9 bytes
    // round down to 4 units and leave 3.
    UINTN buffer_size;  // bytes
    Call print;
    std::u16string want;
  };
  const Case cases[] = {
      {"plain text cut", 10, [](CHAR16* b, UINTN s) { return UnicodeSPrint(b, s, u"abcdefgh"); }, u"abcd"},
      {"odd byte count rounds down to units", 9, [](CHAR16* b, UINTN s) { return UnicodeSPrint(b, s, u"abcdefgh"); },
       u"abc"},
      {"exact fit", 18, [](CHAR16* b, UINTN s) { return UnicodeSPrint(b, s, u"abcdefgh"); }, u"abcdefgh"},
      {"room for the terminator only", 2, [](CHAR16* b, UINTN s) { return UnicodeSPrint(b, s, u"abcdefgh"); }, u""},
      {"text argument cut", 8, [](CHAR16* b, UINTN s) { return UnicodeSPrint(b, s, u"[%s]", u"Security"); }, u"[Se"},
      {"number cut inside its zero padding", 8, [](CHAR16* b, UINTN s) { return UnicodeSPrint(b, s, u"%05d", 42); },
       u"000"},
      {"GUID cut", 12, [](CHAR16* b, UINTN s) { return UnicodeSPrint(b, s, u"%g", kGuidBytes); }, u"A1B2C"},
      {"date into eleven characters", 22,
       [](CHAR16* b, UINTN s) { return UnicodeSPrint(b, s, u"%02d/%02d/%04d", 12, 31, 2024); }, u"12/31/2024"},
      {"date with a five-digit year cut", 22,
       [](CHAR16* b, UINTN s) { return UnicodeSPrint(b, s, u"%02d/%02d/%04d", 12, 31, 12345); }, u"12/31/1234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Longer than the largest size in the table, 22 bytes or 11 units, so the remaining '#' units
    // act as a guard zone.
    std::vector<CHAR16> buffer(40, u'#');
    const UINTN n = c.print(buffer.data(), c.buffer_size);
    // The count is what was stored after cutting, unlike snprintf, which reports the full length.
    EXPECT_EQ(n, c.want.size());
    // One unit more than the text is compared so that the terminator is checked as well.
    EXPECT_EQ(testtext::Show(buffer.data(), c.want.size() + 1), testtext::Show(c.want + u'\0'));
    const std::size_t units = c.buffer_size / sizeof(CHAR16);
    // With an odd size this includes the unit that lies half inside the buffer: for 9 bytes, unit
    // 4 must still be untouched.
    for (std::size_t i = units; i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], u'#') << "unit " << i << " lies beyond the buffer";
    }
  }
}

TEST(Print, BuffersTooSmallForATerminatorAreLeftAlone) {
  CHAR16 wide[4] = {u'#', u'#', u'#', u'#'};
  // One byte cannot hold a UTF-16 terminator, so the buffer must stay as it was. The 8-bit variant
  // below can terminate within one byte and does.
  EXPECT_EQ(UnicodeSPrint(wide, 1, u"abc"), 0u);
  EXPECT_EQ(UnicodeSPrint(wide, 0, u"abc"), 0u);
  EXPECT_EQ(wide[0], u'#');
  CHAR8 narrow[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(AsciiSPrint(narrow, 0, "abc"), 0u);
  EXPECT_EQ(narrow[0], '#');
  EXPECT_EQ(AsciiSPrint(narrow, 1, "abc"), 0u);
  EXPECT_EQ(narrow[0], '\0');
  EXPECT_EQ(narrow[1], '#');
  // Three bytes take a, b and the terminator; the fourth keeps its '#'.
  EXPECT_EQ(AsciiSPrint(narrow, 3, "abc"), 2u);
  EXPECT_STREQ(narrow, "ab");
  EXPECT_EQ(narrow[3], '#');

  EXPECT_EQ(UnicodeSPrint(nullptr, 64, u"abc"), 0u);
  // A missing format with a usable buffer gives an empty text. wide[0] still held '#' until here,
  // so the zero checked next was written by this call.
  EXPECT_EQ(UnicodeSPrint(wide, sizeof wide, nullptr), 0u);
  EXPECT_EQ(wide[0], u'\0');
}

TEST(Print, TextArgumentsAreBoundedAtOneMillionUnits) {
  // Unterminated argument of exactly the bound: read no further than that.
  std::vector<CHAR16> unterminated(MAX_STRING_LENGTH, u'z');
  // The 8 extra units leave room for the exclamation mark and the terminator, so any cut comes
  // from the bound on the argument and not from the buffer.
  std::vector<CHAR16> out(MAX_STRING_LENGTH + 8, u'#');
  const UINTN n = UnicodeSPrint(out.data(), out.size() * sizeof(CHAR16), u"%s!", unterminated.data());
  EXPECT_EQ(n, MAX_STRING_LENGTH + 1);
  EXPECT_EQ(out[MAX_STRING_LENGTH - 1], u'z');
  EXPECT_EQ(out[MAX_STRING_LENGTH], u'!');
  EXPECT_EQ(out[MAX_STRING_LENGTH + 1], u'\0');

  // A longer argument counts as exactly the bound.
  std::vector<CHAR8> longer(MAX_STRING_LENGTH + 10, 'z');
  // The text is now MAX_STRING_LENGTH + 9 characters long. Cutting it to the bound leaves the full
  // stop at index MAX_STRING_LENGTH, which makes the returned count one more than the bound.
  longer.back() = 0;
  std::vector<CHAR8> narrow(MAX_STRING_LENGTH + 20, '#');
  EXPECT_EQ(AsciiSPrint(narrow.data(), narrow.size(), "%a.", longer.data()), MAX_STRING_LENGTH + 1);
  EXPECT_EQ(narrow[MAX_STRING_LENGTH], '.');
  EXPECT_EQ(narrow[MAX_STRING_LENGTH + 1], '\0');
}

}  // namespace
