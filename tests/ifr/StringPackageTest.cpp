// String packages: header fields, the three block kinds and the END block,
// and the faults with their offsets.
#include <gtest/gtest.h>

#include "IfrBuilder.h"
#include "ifr/Reader.h"
#include "ifr/Text.h"

namespace {

using ifrtest::Bytes;
using ifrtest::StringsBuilder;

// Walks through ids as the blocks assign them: a string takes one id, a skip block takes as many
// as it says, and a lookup must tell an empty string from a skipped id.
TEST(StringPackage, DecodesHeaderStringsAndSkips) {
  StringsBuilder s("de-DE");
  s.String(u"Deutsch")   // 1
      .Skip2(3)          // 2..4
      .String(u"Größe")  // 5
      .Skip1(2)          // 6..7
      .String(u"")       // 8
      .String(u"日本")   // 9
      .EndBlock();
  const Bytes bytes = s.Package();
  auto r = ifr::ReadStringPackage(bytes);
  ASSERT_TRUE(r.ok()) << r.error().ToString();
  const ifr::StringPackage& p = *r;
  EXPECT_EQ(p.length, bytes.size());
  // The fixed part of the header is 46 bytes, and "de-DE" with its NUL adds six. The blocks follow
  // at once, so both fields give 52.
  EXPECT_EQ(p.hdrSize, 46u + 6u);
  EXPECT_EQ(p.stringInfoOffset, 46u + 6u);
  EXPECT_EQ(p.languageName, 1);
  EXPECT_EQ(p.language, "de-DE");
  for (char16_t c : p.languageWindow) EXPECT_EQ(c, 0);
  // Four string blocks were added. The five skipped ids are kept in a list of their own, and the
  // empty string with id 8 counts as a string.
  EXPECT_EQ(p.strings.size(), 4u);
  const std::pair<std::uint16_t, std::u16string> expected[] = {{1, u"Deutsch"}, {5, u"Größe"}, {8, u""}, {9, u"日本"}};
  for (const auto& [id, text] : expected) {
    SCOPED_TRACE(id);
    const std::u16string* found = p.Find(id);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found, text);
  }
  // The narrow literals must be compiled as UTF-8 for these two comparisons to hold.
  EXPECT_EQ(ifr::ToUtf8(*p.Find(5)), "Größe");
  EXPECT_EQ(ifr::ToUtf8(*p.Find(9)), "日本");
  // Id 2 was skipped and id 10 lies past the last one; both give a null pointer, so callers have
  // to check before they dereference.
  EXPECT_EQ(p.Find(2), nullptr);
  EXPECT_EQ(p.Find(10), nullptr);
  EXPECT_EQ(p.skipped, (std::vector<std::uint16_t>{2, 3, 4, 6, 7}));
  EXPECT_EQ(p.lastId, 9);
}

TEST(StringPackage, AStringAtAnOddOffsetIsReadBytewise) {
  // "en-US" makes the header 52 bytes; the type byte puts the text at odd offsets.
  StringsBuilder s("en-US");
  s.String(u"English").String(u"A\u00e9\u20ac").EndBlock();
  // The temporary package is gone after this statement, so the result must own the strings it
  // hands out.
  auto r = ifr::ReadStringPackage(s.Package());
  ASSERT_TRUE(r.ok()) << r.error().ToString();
  // In U+20AC neither byte is zero, so swapped or shifted bytes would show up as another
  // character.
  EXPECT_EQ(*r->Find(2), u"A\u00e9\u20ac");
}

TEST(StringPackage, ToUtf8HandlesSurrogatePairsAndStrays) {
  EXPECT_EQ(ifr::ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  // A lone high surrogate becomes U+FFFD, and the "x" after it must not be swallowed as its
  // partner. The string is built from a number because a literal cannot name a surrogate.
  EXPECT_EQ(ifr::ToUtf8(std::u16string(1, char16_t{0xD800}) + u"x"), "\xEF\xBF\xBDx");
}

// build returns a damaged package and stores the expected fault offset, counted from the start of
// that package.
struct StringFault {
  const char* name;
  Bytes (*build)(std::size_t* offset);
  const char* message;
};

Bytes UnsupportedBlock(std::size_t* offset) {
  StringsBuilder s("en-US");
  s.String(u"English");
  *offset = s.HeaderSize() + 1 + 2 * 8;
  // The block is complete, with a font id, one character and a NUL, so its type is the sole reason
  // to reject it. It stands after "English", which takes 1 type byte and 8 two-byte units.
  s.Block({EFI_HII_SIBT_STRING_UCS2_FONT, 0, 'x', 0, 0, 0}).EndBlock();
  return s.Package();
}
Bytes NoEndBlock(std::size_t* offset) {
  StringsBuilder s("en-US");
  s.String(u"English");
  // With no END block the reader runs out of data, so the fault is placed at the end of the
  // package.
  Bytes b = s.Package();
  *offset = b.size();
  return b;
}
Bytes Unterminated(std::size_t* offset) {
  StringsBuilder s("en-US");
  *offset = s.HeaderSize();
  // The text is "ab" without a NUL. The fault is reported at the block's start, not where the data
  // ends.
  s.Block({EFI_HII_SIBT_STRING_UCS2, 'a', 0, 'b', 0});
  return s.Package();
}
Bytes TrailingBytes(std::size_t* offset) {
  StringsBuilder s("en-US");
  s.String(u"E").EndBlock();
  *offset = s.HeaderSize() + 1 + 4 + 1;
  s.Block({0xAA, 0xBB});
  return s.Package();
}
Bytes CutSkip2(std::size_t* offset) {
  StringsBuilder s("en-US");
  *offset = s.HeaderSize();
  // A skip2 block needs two count bytes after its type, and one is given.
  s.Block({EFI_HII_SIBT_SKIP2, 0x01});
  return s.Package();
}
Bytes IdsPastFFFF(std::size_t* offset) {
  StringsBuilder s("en-US");
  s.Skip2(0xFFFF);  // ids 1..0xFFFF
  *offset = s.HeaderSize() + 3;
  // The next id would be 0x10000, which does not fit in 16 bits. The skip block took three bytes,
  // so this string starts there.
  s.String(u"x").EndBlock();
  return s.Package();
}
Bytes BadHdrSize(std::size_t* offset) {
  Bytes b = StringsBuilder("en-US").EndBlock().Package();
  // Sets the low byte of the field, giving 255 in a package of 53 bytes.
  b[4] = 0xFF;  // HdrSize past the package
  *offset = 4;
  return b;
}
Bytes BadStringInfoOffset(std::size_t* offset) {
  Bytes b = StringsBuilder("en-US").EndBlock().Package();
  // Sets the offset to 16, well before the header's end at 52.
  b[8] = 0x10;  // inside the header
  *offset = 8;
  return b;
}
Bytes LanguageUnterminated(std::size_t* offset) {
  Bytes b = StringsBuilder("en-US").EndBlock().Package();
  // The code would now run on into the END block. The fault is reported at byte 46, where the code
  // begins, not at the changed byte.
  b[46 + 5] = 'X';  // the NUL of the code, the last byte before the blocks
  *offset = 46;
  return b;
}
Bytes WrongType(std::size_t* offset) {
  Bytes b = StringsBuilder("en-US").EndBlock().Package();
  // Byte 3 of the package header is the type, after the 3-byte length.
  b[3] = EFI_HII_PACKAGE_FORMS;
  *offset = 0;
  return b;
}

const StringFault kStringFaults[] = {
    {"UnsupportedBlock", UnsupportedBlock, "string block type 0x15 (UCS-2 string with font) is not supported"},
    {"NoEndBlock", NoEndBlock, "without an END block"},
    {"Unterminated", Unterminated, "is not NUL-terminated"},
    {"TrailingBytes", TrailingBytes, "2 byte(s) follow the END block"},
    {"CutSkip2", CutSkip2, "skip2 block is cut off"},
    {"IdsPastFFFF", IdsPastFFFF, "string ids pass 0xFFFF"},
    {"BadHdrSize", BadHdrSize, "HdrSize 0x"},
    {"BadStringInfoOffset", BadStringInfoOffset, "StringInfoOffset 0x10 must lie between HdrSize"},
    {"LanguageUnterminated", LanguageUnterminated, "language code is not NUL-terminated"},
    {"WrongType", WrongType, "is not a string package"},
};

class StringFaults : public ::testing::TestWithParam<StringFault> {};

TEST_P(StringFaults, AreReportedWithTheirOffset) {
  std::size_t offset = 0;
  const Bytes bytes = GetParam().build(&offset);
  ifr::ReadOptions options;
  // A non-zero base shows that each of these faults is reported relative to the enclosing data,
  // not to the package.
  options.baseOffset = 0x100;
  auto r = ifr::ReadStringPackage(bytes, options);
  ASSERT_FALSE(r.ok()) << "accepted";
  EXPECT_EQ(r.error().offset, offset + 0x100) << r.error().ToString();
  EXPECT_NE(r.error().message.find(GetParam().message), std::string::npos) << r.error().ToString();
}

INSTANTIATE_TEST_SUITE_P(Cases, StringFaults, ::testing::ValuesIn(kStringFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
