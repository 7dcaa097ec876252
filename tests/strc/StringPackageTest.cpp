// String packages: exact header and block bytes, skip runs, placeholder
// filling from en-US, the length-prefixed array, and the errors that need
// more than one source.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "strc/StringPackages.h"

namespace {

using hiic::CompiledStrings;
using hiic::Diagnostics;
using hiic::LanguageSource;

// Parses a source that the test needs to be valid. A failure is recorded with the first error, and
// an empty source is returned so that the caller can go on; a test that goes on to expect errors
// thus knows that they did not come from parsing.
LanguageSource Parse(const std::string& Text, const std::string& File) {
  Diagnostics Errors;
  auto Source = hiic::ParseStringSource(Text, File, Errors);
  // Errors is checked for being empty first, since front() on an empty vector is undefined.
  EXPECT_TRUE(Source) << (Errors.empty() ? "" : Errors.front().Format());
  return Source ? *Source : LanguageSource{};
}

LanguageSource ParseFixture(const std::string& Name) {
  std::string Path = std::string(STRC_FIXTURES) + "/" + Name, Text;
  EXPECT_TRUE(hiic::ReadFile(Path, Text)) << Path;
  // The bare name is passed on, not the path, so error positions read the same wherever the
  // fixtures are stored.
  return Parse(Text, Name);
}

// Little-endian: 4A 00 00 04 gives 0x0400004A. The top byte is widened before the shift because a
// byte of 0x80 or more, shifted by 24 as an int, would reach the sign bit. All four bytes must
// exist, as the index is not checked.
uint32_t Read32(const std::vector<uint8_t>& B, size_t At) {
  return B[At] | (B[At + 1] << 8) | (B[At + 2] << 16) | (uint32_t(B[At + 3]) << 24);
}
uint16_t Read16(const std::vector<uint8_t>& B, size_t At) { return static_cast<uint16_t>(B[At] | (B[At + 1] << 8)); }

// Independent walk over the blocks of one package.
struct Decoded {
  std::string Language;
  // Keyed by string id. An empty text still has an entry, which tells it apart from an id that was
  // skipped.
  std::map<uint16_t, std::u16string> Texts;
  std::vector<std::pair<uint16_t, uint16_t>> Skips;  // (first id, count)
  uint32_t NextId = 1;                               // id after the last block
  bool SawEnd = false;
};

// Reads a package without help from the builder, so that a mistake there is not repeated here.
// Blocks do not store their ids: an id follows from the blocks before it, counted from 1. An
// unknown block type ends the walk, since its length cannot be known.
Decoded Decode(const std::vector<uint8_t>& P) {
  Decoded D;
  // The header says at byte 8 where the blocks begin, and the walk follows that field instead of
  // assuming the header size.
  size_t At = Read32(P, 8);
  // The language code starts at byte 46, behind the two-byte id of the language name, and runs to
  // its NUL.
  for (size_t I = 46; P[I] != 0; ++I) D.Language += static_cast<char>(P[I]);
  while (At < P.size()) {
    uint8_t Type = P[At++];
    if (Type == 0x00) {
      D.SawEnd = true;
      break;
    }
    // A skip block has no text and just moves the id on: at id 3 with a count of 2, the next text
    // belongs to id 5.
    if (Type == 0x21) {
      uint16_t Count = Read16(P, At);
      D.Skips.push_back({static_cast<uint16_t>(D.NextId), Count});
      D.NextId += Count;
      At += 2;
    } else if (Type == 0x14) {
      std::u16string Text;
      // Text is stored as 16-bit units up to a zero unit. An empty text is that zero unit alone;
      // the loop then adds nothing, but the id is still used up.
      for (; Read16(P, At) != 0; At += 2) Text += static_cast<char16_t>(Read16(P, At));
      // Steps over the terminator, which the loop leaves unread.
      At += 2;
      D.Texts[static_cast<uint16_t>(D.NextId++)] = Text;
    } else {
      ADD_FAILURE() << "unexpected block type " << int(Type);
      break;
    }
  }
  // A package that simply stops without an end block passes this check too, which is why tests
  // look at SawEnd separately.
  EXPECT_EQ(At, P.size()) << "bytes after the end block";
  return D;
}

// The expected bytes keep one block a line.
// clang-format off
TEST(StringPackage, TinyPackageIsByteExact) {
  // The header is 12 + 32 + 2 + 6 = 52 bytes, or 0x34. The blocks add 5 + 5 + 3 + 5 + 3 + 1 = 22,
  // which makes 74, the 0x4A of the length field. The last id is 6 although the last text is 5, so
  // the package must close with a skip of one.
  auto Bytes = hiic::BuildStringPackage("en-US", 6, {{1, u"A"}, {2, u"B"}, {5, u"\u00E9"}});
  std::vector<uint8_t> Expected = {
      0x4A, 0x00, 0x00, 0x04,  // 24-bit length 0x4A, type 0x04 (strings)
      0x34, 0x00, 0x00, 0x00,  // HdrSize
      0x34, 0x00, 0x00, 0x00,  // StringInfoOffset: blocks follow the header
  };
  Expected.insert(Expected.end(), 32, 0x00);  // LanguageWindow
  std::vector<uint8_t> Rest = {
      0x01, 0x00,                          // LanguageName: string 1
      'e', 'n', '-', 'U', 'S', 0x00,       // language code and NUL
      0x14, 'A', 0x00, 0x00, 0x00,         // id 1
      0x14, 'B', 0x00, 0x00, 0x00,         // id 2
      0x21, 0x02, 0x00,                    // ids 3-4 not carried
      0x14, 0xE9, 0x00, 0x00, 0x00,        // id 5
      0x21, 0x01, 0x00,                    // id 6 not carried
      0x00,                                // end
  };
  Expected.insert(Expected.end(), Rest.begin(), Rest.end());
  EXPECT_EQ(Bytes, Expected);
}

// clang-format on

TEST(StringPackage, LongSkipRunsUseOneSkipBlock) {
  // Ids 2 to 0x3F5 are absent, a run of 0x3F4 or 1012. That is too many for a one-byte count, so
  // the run shows that the 16-bit count is used and that it is not split.
  auto Bytes = hiic::BuildStringPackage("de-DE", 0x3F6, {{1, u"Deutsch"}, {0x3F6, u"x"}});
  Decoded D = Decode(Bytes);
  ASSERT_EQ(D.Skips.size(), 1u);
  EXPECT_EQ(D.Skips[0], (std::pair<uint16_t, uint16_t>{2, 0x3F4}));
  // The counter stands one past the last id once the final text is read.
  EXPECT_EQ(D.NextId, 0x3F7u);
  EXPECT_TRUE(D.SawEnd);
}

class FixturePackages : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests address the packages by this order: 0 is English, 1 Danish, 2 Japanese.
    Sources = {ParseFixture("en-US.uni"), ParseFixture("da-DA.uni"), ParseFixture("ja-JA.uni")};
    Diagnostics Errors;
    // A fatal failure in SetUp keeps the test body from running, so the tests can index Languages
    // without checking its size.
    ASSERT_TRUE(hiic::CompileStringPackages(Sources, Compiled, Errors)) << Errors.front().Format();
    ASSERT_EQ(Compiled.Languages.size(), 3u);
  }
  std::vector<LanguageSource> Sources;
  CompiledStrings Compiled;
};

TEST_F(FixturePackages, HeaderFieldsOfEveryPackage) {
  const char* Codes[] = {"en-US", "da-DA", "ja-JA"};
  for (size_t I = 0; I < 3; ++I) {
    const auto& P = Compiled.Languages[I].Package;
    SCOPED_TRACE(Codes[I]);
    // The first word packs two fields: the low 24 bits are the length of the whole package and the
    // top byte, P[3], is its type.
    EXPECT_EQ(Read32(P, 0) & 0xFFFFFF, P.size());
    EXPECT_EQ(P[3], 0x04);
    EXPECT_EQ(Read32(P, 4), 0x34u);
    EXPECT_EQ(Read32(P, 8), 0x34u);
    for (size_t K = 12; K < 44; ++K) EXPECT_EQ(P[K], 0) << "LanguageWindow byte " << K;
    EXPECT_EQ(Read16(P, 44), 1);
    // Reads up to the NUL. All three codes have five letters, so that NUL sits at byte 46 + 5 =
    // 51.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&P[46])), Codes[I]);
    EXPECT_EQ(P[51], 0);
    Decoded D = Decode(P);
    EXPECT_EQ(D.Language, Codes[I]);
    EXPECT_EQ(D.NextId, 0x3F7u) << "every package ends at id 0x3F6";
    EXPECT_TRUE(D.SawEnd);
  }
}

TEST_F(FixturePackages, EnglishSkipsTheIdsItDoesNotCarry) {
  Decoded D = Decode(Compiled.Languages[0].Package);
  // Carries 0x1-0x8, 0x20E, 0x3F3-0x3F6.
  std::vector<std::pair<uint16_t, uint16_t>> Skips = {{0x9, 0x205}, {0x20F, 0x1E4}};
  // 0x9 to 0x20D is 0x205 ids and 0x20F to 0x3F2 is 0x1E4. There is no third skip because English
  // carries the last id.
  EXPECT_EQ(D.Skips, Skips);
  EXPECT_EQ(D.Texts.size(), 13u);
  EXPECT_EQ(D.Texts.at(0x6), u"say \"hi\"\t\\ \u00E9");
  EXPECT_EQ(D.Texts.at(0x7), u"Espa\u00F1ol Fran\u00E7ais");
  EXPECT_EQ(D.Texts.at(0x8), u"first part, continued part");
  // Carried but empty, so it is a text block and counts towards the 13 ids; a skip block here
  // would change both.
  EXPECT_EQ(D.Texts.at(0x20E), u"");
  EXPECT_EQ(D.Texts.at(0x3F3), u"UEFI Drivers");
  EXPECT_EQ(Compiled.Languages[0].CarriedIds, 13u);
  EXPECT_FALSE(Compiled.Languages[0].Placeholder);
}

TEST_F(FixturePackages, UntranslatedPackageTakesEnglishForCarriedIds) {
  const auto& Danish = Compiled.Languages[1];
  EXPECT_TRUE(Danish.Placeholder);
  // Of the eight carried ids only string 1 is Danish; the other seven texts below come from
  // English.
  EXPECT_EQ(Danish.OwnTexts, 1u);
  Decoded D = Decode(Danish.Package);
  std::map<uint16_t, std::u16string> Expected = {
      {0x1, u"Dansk"},
      {0x3, u"No"},
      {0x4, u"Enabled"},
      {0x5, u"Disabled"},
      {0x3F3, u"UEFI Drivers"},
      {0x3F4, u"3rd Party Option ROM Management"},
      {0x3F5, u"This will restart the system into the 3rd Party Option ROM Management application."},
      {0x3F6, u"You can get to this application directly by pressing F3 during startup."}};
  EXPECT_EQ(D.Texts, Expected);
  // English has texts for 0x2 and 0x6 to 0x8, but Danish does not carry those ids, so they stay
  // skipped. Filling applies to carried ids alone. The second run is 0x6 to 0x3F2, which is 0x3ED
  // ids.
  std::vector<std::pair<uint16_t, uint16_t>> Skips = {{0x2, 1}, {0x6, 0x3ED}};
  EXPECT_EQ(D.Skips, Skips);
}

TEST_F(FixturePackages, TranslatedPackageKeepsOnlyItsOwnTexts) {
  Decoded D = Decode(Compiled.Languages[2].Package);
  std::map<uint16_t, std::u16string> Expected = {
      {0x1, u"\u306B\u307B\u3093\u3054"}, {0x2, u"\u306F\u3044"}, {0x3F3, u"UEFI \u30C9\u30E9\u30A4\u30D0\u30FC"}};
  // A translated language gets no English filling: id 0x3 has an English text and is still absent
  // here.
  EXPECT_EQ(D.Texts, Expected);
}

TEST_F(FixturePackages, ArrayIsLengthPrefixedPackagesInInputOrder) {
  const auto& A = Compiled.Array;
  // The leading four bytes give the length of the whole array and count themselves, so the
  // packages begin at 4.
  ASSERT_EQ(Read32(A, 0), A.size());
  size_t At = 4;
  for (const auto& Language : Compiled.Languages) {
    // Must be fatal: std::equal below would otherwise read past the end of the array.
    ASSERT_LE(At + Language.Package.size(), A.size());
    EXPECT_TRUE(std::equal(Language.Package.begin(), Language.Package.end(), A.begin() + static_cast<long>(At)))
        << Language.Language;
    // Moves on by the length in the package's own header, as a reader of the array has to, so a
    // wrong header shows up as a mismatch in the next package or at the end.
    At += Read32(A, At) & 0xFFFFFF;
  }
  EXPECT_EQ(At, A.size());
}

TEST_F(FixturePackages, ListingNamesSizesAndPlaceholders) {
  std::string Listing = hiic::StringListing("SetupStringPackages", Compiled);
  std::ostringstream Head;
  Head << "SetupStringPackages: 3 string packages, total length " << hiic::Hex(Compiled.Array.size());
  EXPECT_NE(Listing.find(Head.str()), std::string::npos) << Listing;
  // The numbers have to add up: 8 carried ids are 1 own text and 7 taken from English.
  EXPECT_NE(Listing.find("da-DA  placeholder  ids 8  own texts 1  untranslated 7  length " +
                         hiic::Hex(Compiled.Languages[1].Package.size())),
            std::string::npos)
      << Listing;
  EXPECT_NE(Listing.find("en-US  translated   ids 13"), std::string::npos) << Listing;
}

// The translation view: one line per id, one mark per language but en-US.
TEST_F(FixturePackages, TranslationViewMarksEveryIdOfEveryLanguage) {
  std::istringstream View(hiic::TranslationView(Compiled));
  std::vector<std::string> Lines;
  for (std::string Line; std::getline(View, Line);) Lines.push_back(Line);
  // One heading and 0x3F6 = 1014 ids make 1015 lines. With the heading at index 0, the row of an
  // id is found at the index equal to that id.
  ASSERT_EQ(Lines.size(), 1u + 0x3F6);
  EXPECT_EQ(Lines[0], "id\tname\ttranslated\tda-DA\tja-JA");
  // Danish is a placeholder carrying 1, 3-5, 0x3F3-0x3F6 with its own
  // string 1; Japanese is translated and carries 1, 2 and 0x3F3.
  EXPECT_EQ(Lines[0x1], "0x0001\tSTR_LANGUAGE_NAME\t2\tT\tT");
  EXPECT_EQ(Lines[0x2], "0x0002\tSTR_YES\t1\t-\tT");
  EXPECT_EQ(Lines[0x3], "0x0003\tSTR_NO\t0\tU\t-");
  EXPECT_EQ(Lines[0x9], "0x0009\t\t0\t-\t-") << "an id English skips has no name";
  // An empty English text keeps its name, unlike an id that English does not carry.
  EXPECT_EQ(Lines[0x20E], "0x020E\tSTR_EMPTY\t0\t-\t-");
  EXPECT_EQ(Lines[0x3F3], "0x03F3\tSTR_UEFI_DRIVERS\t1\tU\tT");
  EXPECT_EQ(Lines[0x3F6], "0x03F6\tSTR_OPROM_HOTKEY\t0\tU\t-");
}

TEST(TranslationView, KeptAndLetterlessTextsAreNotTranslations) {
  std::vector<LanguageSource> Sources = {
      Parse("#language en-US\n#state translated\n#keep 1\n#last 4\n#string STR_A 1 \"English\"\n"
            "#string STR_B 2 \"--- 12 ---\"\n#string STR_C 3 \"Boot\"\n#string STR_D 4 \"Exit\"\n",
            "en-US.uni"),
      Parse("#language de-DE\n#state translated\n#carries 1-3\n#last 4\n#string STR_A 1 \"Deutsch\"\n"
            "#string STR_C 3 \"Start\"\n",
            "de-DE.uni")};
  CompiledStrings Compiled;
  Diagnostics Errors;
  ASSERT_TRUE(hiic::CompileStringPackages(Sources, Compiled, Errors)) << Errors.front().Format();
  // German has its own text for string 1, but #keep exempts that id from translation, so it is
  // marked K and not counted. String 2 has no letters, so its missing German text is no error and
  // gets =. String 3 is a real translation, and string 4 lies outside #carries 1-3.
  EXPECT_EQ(hiic::TranslationView(Compiled),
            "id\tname\ttranslated\tde-DE\n"
            "0x0001\tSTR_A\t0\tK\n"
            "0x0002\tSTR_B\t0\t=\n"
            "0x0003\tSTR_C\t1\tT\n"
            "0x0004\tSTR_D\t0\t-\n");
}

// Package lengths beside reference sizes.
const char* const kReference =
    "# sizes to compare with\n"
    "language\tids\tlength\n"
    "en-US\t13\t0x200\n"
    "da-DA\t9\t100\n"
    "sv-SV\t519\t0x7898\n"
    "total\t\t0x1000\n";

TEST_F(FixturePackages, ListingReportsEveryLengthBesideTheReference) {
  hiic::ReferenceSizes Reference;
  Diagnostics Errors;
  ASSERT_TRUE(hiic::ParseReferenceSizes(kReference, "sizes.tsv", Reference, Errors)) << Errors.front().Format();
  // The total line is stored apart from the languages, so the map below holds three entries and
  // not four.
  EXPECT_EQ(Reference.Total, 0x1000u);
  ASSERT_EQ(Reference.Languages.size(), 3u);
  EXPECT_EQ(Reference.Languages.at("da-DA").Ids, 9u);
  // Lengths may be written in decimal as well as in hex; this one is plain 100.
  EXPECT_EQ(Reference.Languages.at("da-DA").Length, 100u);

  const std::string Listing = hiic::StringListing("SetupStringPackages", Compiled, &Reference);
  // Builds the text expected behind a length. For 384 bytes against 512 it gives "  reference
  // 0x200: 75.0%, -128 bytes".
  auto Against = [](size_t Ours, size_t Theirs) {
    char Share[32];
    std::snprintf(Share, sizeof Share, "%.1f%%", 100.0 * static_cast<double>(Ours) / static_cast<double>(Theirs));
    // Converted to signed before subtracting, as a smaller package would wrap around in size_t. A
    // plus sign is added for growth only; a minus comes from to_string and zero has no sign.
    const long long Difference = static_cast<long long>(Ours) - static_cast<long long>(Theirs);
    return "  reference " + hiic::Hex(Theirs) + ": " + Share + ", " + (Difference > 0 ? "+" : "") +
           std::to_string(Difference) + " bytes";
  };
  const size_t English = Compiled.Languages[0].Package.size(), Danish = Compiled.Languages[1].Package.size();
  EXPECT_NE(
      Listing.find("total length " + hiic::Hex(Compiled.Array.size()) + " (" + std::to_string(Compiled.Array.size()) +
                   " bytes)" + Against(Compiled.Array.size(), 0x1000) + "\n"),
      std::string::npos)
      << Listing;
  // The id counts agree at 13, so the line must end right after the byte count, without a note on
  // the reference ids.
  EXPECT_NE(Listing.find("length " + hiic::Hex(English) + Against(English, 0x200) + "\n"), std::string::npos)
      << Listing;
  // Danish carries 8 ids here, the reference says 9.
  EXPECT_NE(Listing.find("length " + hiic::Hex(Danish) + Against(Danish, 100) + "  (reference ids 9)\n"),
            std::string::npos)
      << Listing;
  // A language that the reference does not list says so on its line. The case below is the
  // reverse: sv-SV stands in the reference but has no package here.
  EXPECT_NE(Listing.find("ja-JA  translated   ids 3  own texts 3  untranslated 0  length " +
                         hiic::Hex(Compiled.Languages[2].Package.size()) + "  reference: none\n"),
            std::string::npos)
      << Listing;
  EXPECT_NE(Listing.find("  sv-SV  no package; reference ids 519  length 0x7898\n"), std::string::npos) << Listing;
  // Without a reference the listing stays as it was.
  EXPECT_EQ(hiic::StringListing("SetupStringPackages", Compiled).find("reference"), std::string::npos);
}

// A malformed table and the message it must give first. What also serves as the test name, so it
// must be unique and free of blanks.
struct ReferenceCase {
  const char* What;
  const char* Text;
  std::string Expected;  // the first error
};
void PrintTo(const ReferenceCase& Case, std::ostream* Out) { *Out << Case.What; }

class ReferenceErrors : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(ReferenceErrors, ReportsTheFirstProblem) {
  hiic::ReferenceSizes Reference;
  Diagnostics Errors;
  EXPECT_FALSE(hiic::ParseReferenceSizes(GetParam().Text, "sizes.tsv", Reference, Errors));
  // Fatal, because front() on an empty list would be undefined.
  ASSERT_FALSE(Errors.empty());
  EXPECT_EQ(Errors.front().Format(), GetParam().Expected);
}

// The column is where the faulty field starts: behind "de-DE" and a tab the ids begin at 7, and
// behind "519" and another tab the length begins at 11. Faults of the whole line are reported at
// column 1. A number must fill its field, so 0x8CZ0 is refused, not read up to the Z. Comment
// lines do not count as content, so a table with nothing else is empty.
INSTANTIATE_TEST_SUITE_P(
    EveryClass, ReferenceErrors,
    ::testing::Values(ReferenceCase{"Empty", "# nothing\n", "sizes.tsv:1:1: the table is empty"},
                      ReferenceCase{"WrongHeader", "language\tlength\n",
                                    "sizes.tsv:1:1: expected the header \"language<TAB>ids<TAB>length\""},
                      ReferenceCase{"TooFewFields", "language\tids\tlength\nde-DE\t519\n",
                                    "sizes.tsv:2:1: 2 tab-separated field(s) instead of 3: language, ids, length"},
                      ReferenceCase{"BadLength", "language\tids\tlength\nde-DE\t519\t0x8CZ0\n",
                                    "sizes.tsv:2:11: length \"0x8CZ0\" is not a number"},
                      ReferenceCase{"BadIds", "language\tids\tlength\nde-DE\tmany\t0x8C30\n",
                                    "sizes.tsv:2:7: id count \"many\" is not a number"},
                      ReferenceCase{"LanguageTwice", "language\tids\tlength\nde-DE\t519\t1\nde-DE\t519\t2\n",
                                    "sizes.tsv:3:1: language de-DE is listed twice"},
                      ReferenceCase{"NoLanguage", "language\tids\tlength\n\t519\t1\n",
                                    "sizes.tsv:2:1: a line without its language"},
                      ReferenceCase{"TotalWithIds", "language\tids\tlength\ntotal\t15\t0x100\n",
                                    "sizes.tsv:2:7: the total line has no id count"},
                      ReferenceCase{"TotalTwice", "language\tids\tlength\ntotal\t\t0x100\ntotal\t\t0x100\n",
                                    "sizes.tsv:3:1: a second total length"}),
    [](const auto& Info) { return std::string(Info.param.What); });

// Errors found only when the sources are compiled together.
struct SetCase {
  const char* What;
  // The files are compiled in this order. It matters when a language is given twice, where the
  // later file gets the error.
  std::vector<std::pair<std::string, std::string>> Files;  // name, text
  std::string Expected;
};

// Test names already say which case failed; print only that.
void PrintTo(const SetCase& Case, std::ostream* Out) { *Out << Case.What; }

// The base of most cases. All four texts have letters and none is kept, so a language that carries
// them all owes four translations.
const std::string English =
    "#language en-US\n#state translated\n#last 4\n#string STR_A 1 \"a\"\n"
    "#string STR_B 2 \"b\"\n#string STR_C 3 \"c\"\n#string STR_D 4 \"d\"\n";

class StringSetErrors : public ::testing::TestWithParam<SetCase> {};

TEST_P(StringSetErrors, ReportsTheFirstProblem) {
  std::vector<LanguageSource> Sources;
  // Each file has to parse without errors by itself, so what is reported below arises from the set
  // as a whole.
  for (const auto& [Name, Text] : GetParam().Files) Sources.push_back(Parse(Text, Name));
  CompiledStrings Compiled;
  Diagnostics Errors;
  EXPECT_FALSE(hiic::CompileStringPackages(Sources, Compiled, Errors));
  ASSERT_FALSE(Errors.empty());
  EXPECT_EQ(Errors.front().Format(), GetParam().Expected);
}

// Missing ids are counted and joined into ranges: with #carries 1-3 and a text for 1 alone, German
// lacks two, 0x2-0x3. A language may not stay untranslated once its needed texts are there. For
// Finnish that means 1 and 4, as 2 is kept and 3 has no letters. Russian shows the limit of
// filling: ids 3 and 4 are carried but have no English text either. Errors about a language as a
// whole point at 1:1, others at the directive concerned, such as 3:1 for a differing #last.
INSTANTIATE_TEST_SUITE_P(
    EveryClass, StringSetErrors,
    ::testing::Values(
        SetCase{"CarriedIdWithoutText",
                {{"en-US.uni", English},
                 {"de-DE.uni", "#language de-DE\n#state translated\n#carries 1-3\n#last 4\n#string STR_A 1 \"x\"\n"}},
                "de-DE.uni:1:1: translated de-DE still lacks 2 translation(s): 0x2-0x3"},
        SetCase{"UntranslatedButComplete",
                {{"en-US.uni", English},
                 {"sv-SV.uni",
                  "#language sv-SV\n#state untranslated\n#carries 1 2\n#last 4\n#string STR_A 1 \"x\"\n"
                  "#string STR_B 2 \"y\"\n"}},
                "sv-SV.uni:1:1: sv-SV has a translation of every text that needs one: mark it #state translated"},
        SetCase{"KeptAndLetterlessTextsNeedNone",
                {{"en-US.uni",
                  "#language en-US\n#state translated\n#keep 2\n#last 4\n#string STR_A 1 \"a\"\n"
                  "#string STR_B 2 \"b\"\n#string STR_C 3 \"--- 12 ---\"\n#string STR_D 4 \"d\"\n"},
                 {"fi-FI.uni",
                  "#language fi-FI\n#state untranslated\n#last 4\n#string STR_A 1 \"x\"\n"
                  "#string STR_D 4 \"y\"\n"}},
                "fi-FI.uni:1:1: fi-FI has a translation of every text that needs one: mark it #state translated"},
        SetCase{"EnglishIncomplete",
                {{"en-US.uni", "#language en-US\n#state translated\n#last 3\n#string STR_A 1 \"a\"\n"}},
                "en-US.uni:3:1: 2 carried id(s) of translated en-US have no text: 0x2-0x3"},
        SetCase{"NameDisagreesWithEnglish",
                {{"en-US.uni", English},
                 {"fr-FR.uni",
                  "#language fr-FR\n#state untranslated\n#last 4\n#string STR_A 1 \"x\"\n"
                  "#string STR_Z 3 \"y\"\n"}},
                "fr-FR.uni:5:9: name STR_Z of id 0x3 disagrees with en-US, which names it STR_C"},
        SetCase{"NoEnglish",
                {{"de-DE.uni", "#language de-DE\n#state untranslated\n#last 4\n"}},
                "de-DE.uni:1:1: no en-US source among the inputs: it is the base of every other language"},
        SetCase{"EnglishUntranslated",
                {{"en-US.uni", "#language en-US\n#state untranslated\n#last 1\n#string STR_A 1 \"a\"\n"}},
                "en-US.uni:1:1: the en-US source must be #state translated"},
        SetCase{"LastDiffers",
                {{"en-US.uni", English}, {"it-IT.uni", "#language it-IT\n#state untranslated\n#last 3\n"}},
                "it-IT.uni:3:1: #last 0x3 differs from en-US's 0x4: every package ends at the same id"},
        SetCase{
            "LanguageNameNotCarried",
            {{"en-US.uni", English}, {"nl-BE.uni", "#language nl-BE\n#state untranslated\n#carries 2-4\n#last 4\n"}},
            "nl-BE.uni:3:1: string 1, the name of the language, must be carried"},
        SetCase{"NoTextAnywhere",
                {{"en-US.uni",
                  "#language en-US\n#state translated\n#carries 1 2\n#last 4\n#string STR_A 1 \"a\"\n"
                  "#string STR_B 2 \"b\"\n"},
                 {"ru-RU.uni", "#language ru-RU\n#state untranslated\n#carries 1-4\n#last 4\n"}},
                "ru-RU.uni:3:1: 2 carried id(s) have no text here and none in en-US: 0x3-0x4"},
        SetCase{"LanguageTwice",
                {{"en-US.uni", English}, {"copy.uni", English}},
                "copy.uni:1:1: language en-US is already given by en-US.uni"}),
    [](const auto& Info) { return std::string(Info.param.What); });

}  // namespace
