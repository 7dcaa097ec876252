// NewPackageList: which package lists the database takes, and that a
// refused list leaves it exactly as it was.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "PackageBuilder.h"
#include "sim/HiiDatabase.h"

namespace {

using namespace hii_test;

// Registers package lists built byte by byte in memory and checks the status, the error text and
// the exported bytes that come back. A table of broken lists drives one parameterised test, which
// registers a valid list, exports the whole database, submits the broken list and exports again,
// so that a change to the stored content shows up as a byte difference. The remaining tests submit
// lists that must be accepted and compare exports, lookups and later edits against ids and offsets
// worked out by hand. Each test builds its own database, so no state passes between them.
Bytes English() { return StringPackageBuilder("en-US").Text(u"English").Text(u"Hello").Build(); }

struct MalformedCase {
  const char* name;
  Bytes list;
  // The table uses EFI_UNSUPPORTED for repeated languages and for SCSU, font and extended blocks,
  // and EFI_INVALID_PARAMETER for the other cases.
  EFI_STATUS status;
  // Many cases share a status, so this substring is what shows that the list was refused for the
  // intended reason.
  const char* messagePart;  // what LastError() must mention
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name on a
// failure in place of the struct's raw bytes.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

// Cases about the content of a single package still append a proper END, so that the expected
// message cannot be displaced by the missing-END check. The optional last argument of PackageList
// and Package overrides the length field, which lets a stated length disagree with the bytes that
// are really there.
std::vector<MalformedCase> MalformedCases() {
  const Bytes end = EndPackage();
  const Bytes forms = FormsPackage(1);
  // The list header takes 20 bytes (16-byte GUID, 4-byte length) and the forms package 9, so a
  // length of 20 + 9 stops right before END and 20 + 9 + 2 leaves 2 of its 4 bytes. In a string
  // package for "en-US" the fixed fields end at 0x2E and the language code with its NUL at 0x34,
  // where the blocks start. Hence StringInfoOffset 0x30 lies inside the header, 0x35 is the end of
  // a package holding just an END block, and a block after u"a" (1 type byte, 4 text bytes) sits
  // at 0x39.
  std::vector<MalformedCase> cases = {
      {"ListShorterThanHeader", PackageList(kGuidC, {}, 19), EFI_INVALID_PARAMETER, "smaller than its own header"},
      {"HeaderOnlyWithoutEnd", PackageList(kGuidC, {}), EFI_INVALID_PARAMETER, "does not end with an END"},
      {"PackagePastListEnd", PackageList(kGuidC, {Package(EFI_HII_PACKAGE_FORMS, {1, 2, 3, 4}, 40), end}),
       EFI_INVALID_PARAMETER, "runs past the end of the list"},
      {"ZeroLengthPackage", PackageList(kGuidC, {Package(EFI_HII_PACKAGE_FORMS, {}, 0), end}), EFI_INVALID_PARAMETER,
       "below the 4-byte package header"},
      {"PackageLengthThree", PackageList(kGuidC, {Package(EFI_HII_PACKAGE_FORMS, {}, 3), end}),
       EFI_INVALID_PARAMETER, "below the 4-byte package header"},
      {"EndMissing", PackageList(kGuidC, {forms}), EFI_INVALID_PARAMETER, "does not end with an END"},
      {"EndNotLast", PackageList(kGuidC, {forms, end, FormsPackage(2)}), EFI_INVALID_PARAMETER, "not the last"},
      {"EndTooLong", PackageList(kGuidC, {forms, Package(EFI_HII_PACKAGE_END, {0, 0, 0, 0})}),
       EFI_INVALID_PARAMETER, "instead of 4"},
      {"ListLengthCutsEnd", PackageList(kGuidC, {forms, end}, 20 + 9 + 2), EFI_INVALID_PARAMETER,
       "too few for a package header"},
      {"ListLengthShortOfEnd", PackageList(kGuidC, {forms, end}, 20 + 9), EFI_INVALID_PARAMETER,
       "does not end with an END"},
      {"UnknownType03", PackageList(kGuidC, {Package(0x03, {}), end}), EFI_INVALID_PARAMETER,
       "unknown package type 0x3"},
      {"UnknownType0B", PackageList(kGuidC, {Package(0x0B, {}), end}), EFI_INVALID_PARAMETER,
       "unknown package type 0xB"},
      {"TypeAllAsPackage", PackageList(kGuidC, {Package(0x00, {}), end}), EFI_INVALID_PARAMETER,
       "unknown package type 0x0"},
      {"GuidPackageWithoutGuid", PackageList(kGuidC, {Package(EFI_HII_PACKAGE_TYPE_GUID, {1, 2, 3}), end}),
       EFI_INVALID_PARAMETER, "too short for the package's GUID"},
      {"DuplicateLanguage", PackageList(kGuidC, {English(), forms, English(), end}), EFI_UNSUPPORTED,
       "both for language \"en-US\""},
      {"DuplicateLanguageOtherCase",
       PackageList(kGuidC, {English(), StringPackageBuilder("EN-us").Text(u"x").Build(), end}), EFI_UNSUPPORTED,
       "both for language"},
      // String package headers.
      {"StringPackageTooShort", PackageList(kGuidC, {Package(EFI_HII_PACKAGE_STRINGS, Bytes(20, 0)), end}),
       EFI_INVALID_PARAMETER, "shorter than the smallest string package header"},
      {"HdrSizeTooSmall", PackageList(kGuidC, {StringPackageBuilder("en-US").HdrSize(40).Build(), end}),
       EFI_INVALID_PARAMETER, "HdrSize 0x28"},
      {"HdrSizePastPackage", PackageList(kGuidC, {StringPackageBuilder("en-US").HdrSize(0x400).Build(), end}),
       EFI_INVALID_PARAMETER, "HdrSize 0x400"},
      {"StringInfoOffsetInsideHeader",
       PackageList(kGuidC, {StringPackageBuilder("en-US").StringInfoOffset(0x30).Build(), end}),
       EFI_INVALID_PARAMETER, "StringInfoOffset 0x30"},
      {"StringInfoOffsetAtPackageEnd",
       PackageList(kGuidC, {StringPackageBuilder("en-US").StringInfoOffset(0x35).Build(), end}),
       EFI_INVALID_PARAMETER, "StringInfoOffset 0x35"},
      {"LanguageNotTerminated",
       PackageList(kGuidC, {StringPackageBuilder("en-US").UnterminatedLanguage().Text(u"a").Build(), end}),
       EFI_INVALID_PARAMETER, "not NUL-terminated"},
      {"LanguageEmpty", PackageList(kGuidC, {StringPackageBuilder("").Text(u"a").Build(), end}),
       EFI_INVALID_PARAMETER, "language code is empty"},
      {"LanguageNotAscii", PackageList(kGuidC, {StringPackageBuilder("en\xC3\xA9").Text(u"a").Build(), end}),
       EFI_INVALID_PARAMETER, "printable ASCII"},
      // String blocks.
      {"UnknownBlock", PackageList(kGuidC, {StringPackageBuilder("en-US").Text(u"a").Raw({0x05}).Build(), end}),
       EFI_INVALID_PARAMETER, "string block 0x5 at offset 0x39 has an unknown block type"},
      {"TextWithoutNul",
       PackageList(kGuidC, {StringPackageBuilder("en-US").Raw({0x14, 'a', 0, 'b', 0}).NoEnd().Build(), end}),
       EFI_INVALID_PARAMETER, "no NUL"},
      {"StringsBlockTextWithoutNul",
       PackageList(kGuidC, {StringPackageBuilder("en-US").Raw({0x16, 2, 0, 'a', 0, 0, 0, 'b', 0}).NoEnd().Build(),
                            end}),
       EFI_INVALID_PARAMETER, "text 2 of 2"},
      {"Skip2Truncated", PackageList(kGuidC, {StringPackageBuilder("en-US").Raw({0x21, 1}).NoEnd().Build(), end}),
       EFI_INVALID_PARAMETER, "runs past the end of the package"},
      {"Skip1Truncated", PackageList(kGuidC, {StringPackageBuilder("en-US").Raw({0x22}).NoEnd().Build(), end}),
       EFI_INVALID_PARAMETER, "runs past the end of the package"},
      {"NoEndBlock", PackageList(kGuidC, {StringPackageBuilder("en-US").Text(u"a").NoEnd().Build(), end}),
       EFI_INVALID_PARAMETER, "without an END block"},
      {"BytesAfterEndBlock",
       PackageList(kGuidC, {StringPackageBuilder("en-US").Text(u"a").Raw({0x00, 0x14, 0, 0}).Build(), end}),
       EFI_INVALID_PARAMETER, "4 bytes follow the END block"},
      {"DuplicateOfLaterId",
       PackageList(kGuidC, {StringPackageBuilder("en-US").Text(u"a").Duplicate(2).Build(), end}),
       EFI_INVALID_PARAMETER, "duplicates string 0x2"},
      {"DuplicateOfSkippedId",
       PackageList(kGuidC, {StringPackageBuilder("en-US").Skip1(1).Text(u"a").Duplicate(1).Build(), end}),
       EFI_INVALID_PARAMETER, "duplicates string 0x1"},
      {"SkipPastLastId",
       PackageList(kGuidC, {StringPackageBuilder("en-US").Text(u"a").Skip2(0xFFFF).Build(), end}),
       EFI_INVALID_PARAMETER, "would pass string id 0xFFFF"},
      {"ScsuBlock", PackageList(kGuidC, {StringPackageBuilder("en-US").Raw({0x10, 'a', 0}).Build(), end}),
       EFI_UNSUPPORTED, "SCSU"},
      {"FontTextBlock",
       PackageList(kGuidC, {StringPackageBuilder("en-US").Raw({0x15, 0, 'a', 0, 0, 0}).Build(), end}),
       EFI_UNSUPPORTED, "font"},
      {"ExtendedBlock",
       PackageList(kGuidC, {StringPackageBuilder("en-US").Raw({0x31, 0x40, 5, 0, 0}).Build(), end}),
       EFI_UNSUPPORTED, "extended block"},
  };
  // String ids in the block cases count from 1. After u"a" takes id 1, Duplicate(2) is itself id 2
  // and so refers to no earlier string, and Skip2(0xFFFF) would run from id 2 to 0x10000. In
  // BytesAfterEndBlock the raw 0x00 already ends the blocks, and the 4 bytes that follow are 0x14,
  // 0, 0 and the END the builder adds.
  return cases;
}

class MalformedListTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedListTest, IsRefusedAndLeavesDatabaseUnchanged) {
  sim::HiiDatabase db;
  EFI_HII_DATABASE_PROTOCOL* protocol = db.DatabaseProtocol();
  // The database is seeded first because an empty one could not show damage to content that was
  // there before.
  const Bytes good = PackageList(kGuidA, {English(), FormsPackage(7), EndPackage()});
  EFI_HII_HANDLE first = nullptr;
  ASSERT_EQ(protocol->NewPackageList(protocol, AsList(good), nullptr, &first), EFI_SUCCESS) << db.LastError();

  UINTN beforeSize = 0;
  // A null handle asks for all lists, and a null buffer with size 0 makes the call report the
  // bytes it needs; the second call then fills a buffer of just that size.
  ASSERT_EQ(protocol->ExportPackageLists(protocol, nullptr, &beforeSize, nullptr), EFI_BUFFER_TOO_SMALL);
  Bytes before(beforeSize);
  ASSERT_EQ(protocol->ExportPackageLists(protocol, nullptr, &beforeSize,
                                         reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(before.data())),
            EFI_SUCCESS);

  const MalformedCase& c = GetParam();
  // Starting from a recognisable non-null value exposes a write on failure even if the value
  // written is null.
  EFI_HII_HANDLE handle = reinterpret_cast<EFI_HII_HANDLE>(0x1234);
  EXPECT_EQ(protocol->NewPackageList(protocol, AsList(c.list), reinterpret_cast<EFI_HANDLE>(0x99), &handle), c.status);
  EXPECT_NE(db.LastError().find(c.messagePart), std::string::npos) << "LastError: " << db.LastError();
  EXPECT_EQ(handle, reinterpret_cast<EFI_HII_HANDLE>(0x1234)) << "the handle is written only on success";

  // The count, the export and the handle enumeration are checked separately, since a
  // half-registered list might show in one of them and not in the others.
  EXPECT_EQ(db.PackageListCount(), 1u);
  UINTN afterSize = 0;
  ASSERT_EQ(protocol->ExportPackageLists(protocol, nullptr, &afterSize, nullptr), EFI_BUFFER_TOO_SMALL);
  Bytes after(afterSize);
  ASSERT_EQ(protocol->ExportPackageLists(protocol, nullptr, &afterSize,
                                         reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(after.data())),
            EFI_SUCCESS);
  EXPECT_EQ(after, before);
  // A needed size of one handle means that enumeration still yields just the seeded list.
  UINTN listSize = 0;
  EXPECT_EQ(protocol->ListPackageLists(protocol, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &listSize, nullptr),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(listSize, sizeof(EFI_HII_HANDLE));
}

// GoogleTest needs unique names made of letters, digits and underscores here, so a new case must
// keep its name within that set.
INSTANTIATE_TEST_SUITE_P(EachKind, MalformedListTest, ::testing::ValuesIn(MalformedCases()),
                         [](const ::testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

// Every package type the database knows is taken and exported unchanged.
TEST(WellFormedListTest, EveryKnownPackageTypeIsKeptByteForByte) {
  // These three carry well-formed bodies; the types added in the loop get a two-byte body that has
  // no meaning for them, which shows that such bodies are stored without being parsed.
  std::vector<Bytes> packages = {GuidPackage(kGuidB, {9, 8, 7}), FormsPackage(3), English()};
  for (std::uint8_t type : {EFI_HII_PACKAGE_FONTS, EFI_HII_PACKAGE_IMAGES, EFI_HII_PACKAGE_SIMPLE_FONTS,
                            EFI_HII_PACKAGE_DEVICE_PATH, EFI_HII_PACKAGE_KEYBOARD_LAYOUT, EFI_HII_PACKAGE_ANIMATIONS,
                            EFI_HII_PACKAGE_TYPE_SYSTEM_BEGIN, EFI_HII_PACKAGE_TYPE_SYSTEM_END}) {
    // Repeating the type in the body makes each package distinct, so swapped or merged packages
    // would break the final comparison.
    packages.push_back(Package(type, {type, 0x5A}));
  }
  // END has to come last, so it is added after the loop and not in the initial list.
  packages.push_back(EndPackage());
  const Bytes list = PackageList(kGuidA, packages);
  sim::HiiDatabase db;
  EFI_HII_HANDLE handle = nullptr;
  ASSERT_EQ(db.NewPackageList(AsList(list), nullptr, &handle), EFI_SUCCESS) << db.LastError();
  EXPECT_EQ(db.Export(handle), list);
}

// String blocks other than 0x14/0x21 are read into the same texts.
TEST(WellFormedListTest, AllKeptBlockKindsGiveTheirIds) {
  // Every block moves the id counter on: a text or a duplicate by one, a multi-text block by its
  // number of texts, a skip by its count. The trailing numbers give the ids each block covers, and
  // a wrong step in one block would shift u"eleven" away from id 11.
  const Bytes strings = StringPackageBuilder("en-US")
                            .Text(u"one")                 // 1
                            .Texts({u"two", u"", u"four"})  // 2..4
                            .Skip1(2)                     // 5, 6
                            .Duplicate(2)                 // 7
                            .Skip2(3)                     // 8..10
                            .Text(u"eleven")              // 11
                            .Build();
  const Bytes list = PackageList(kGuidA, {strings, EndPackage()});
  sim::HiiDatabase db;
  EFI_HII_HANDLE handle = nullptr;
  ASSERT_EQ(db.NewPackageList(AsList(list), nullptr, &handle), EFI_SUCCESS) << db.LastError();
  // A null text means that the lookup must find nothing, which differs from id 3, a real string
  // that happens to be empty. Id 7 repeats the text of id 2, and id 12 lies just past the last
  // block.
  const std::vector<std::pair<EFI_STRING_ID, const char16_t*>> expected = {
      {1, u"one"}, {2, u"two"}, {3, u""},      {4, u"four"}, {5, nullptr},   {6, nullptr},
      {7, u"two"}, {8, nullptr}, {10, nullptr}, {11, u"eleven"}, {12, nullptr},
  };
  for (const auto& [id, text] : expected) {
    SCOPED_TRACE(id);
    auto found = db.LookupString(handle, "en-US", id);
    if (text == nullptr) {
      EXPECT_FALSE(found.has_value());
    } else {
      // This must stop the test on failure, because the next line dereferences the optional.
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(*found, text);
    }
  }
  EXPECT_EQ(db.Export(handle), list) << "an unchanged package is exported as registered";
}

// A trailing skip is part of the package's id range: SetString may write
// the last skipped id but not one beyond it.
TEST(WellFormedListTest, TrailingSkipExtendsThePackageRange) {
  // u"a" takes id 1 and the skip covers 2 to 5, so 5 is the last id the package spans although no
  // text follows the skip.
  const Bytes list =
      PackageList(kGuidA, {StringPackageBuilder("en-US").Text(u"a").Skip2(4).Build(), EndPackage()});
  sim::HiiDatabase db;
  EFI_HII_HANDLE handle = nullptr;
  ASSERT_EQ(db.NewPackageList(AsList(list), nullptr, &handle), EFI_SUCCESS) << db.LastError();
  EXPECT_EQ(db.SetString(handle, 5, "en-US", u"five", nullptr), EFI_SUCCESS);
  EXPECT_EQ(db.SetString(handle, 6, "en-US", u"six", nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(db.LookupString(handle, "en-US", 5), std::u16string(u"five"));
}

// The code "de-DE" with its NUL ends at 0x34, so the 0x10 filler bytes cover 12 bytes of extra
// header up to 0x40 and a 4-byte gap up to 0x44. The END block then sits at 0x44 and is the only
// block.
TEST(WellFormedListTest, LargerHeaderAndGapBeforeBlocksAreKept) {
  // HdrSize 0x40 (extra header bytes) and blocks at 0x44.
  const Bytes strings = StringPackageBuilder("de-DE").HdrSize(0x40).StringInfoOffset(0x44).Raw(
      Bytes(0x44 - 0x34, 0xEE)).Build();
  // The builder places blocks right after the language code; the filler
  // above pads the header and the gap up to StringInfoOffset, then the END.
  const Bytes list = PackageList(kGuidA, {strings, EndPackage()});
  sim::HiiDatabase db;
  EFI_HII_HANDLE handle = nullptr;
  ASSERT_EQ(db.NewPackageList(AsList(list), nullptr, &handle), EFI_SUCCESS) << db.LastError();
  EXPECT_EQ(db.Languages(handle), std::vector<std::string>{"de-DE"});
  // Writing id 1 is refused: the package spans no id at all.
  EXPECT_EQ(db.SetString(handle, 1, "de-DE", u"x", nullptr), EFI_NOT_FOUND);
  // NewString re-encodes it and keeps the header and gap bytes.
  EFI_STRING_ID id = 0;
  ASSERT_EQ(db.NewString(handle, &id, "de-DE", nullptr, u"Hallo", nullptr), EFI_SUCCESS);
  // With no id in use before, the first new string gets id 1.
  EXPECT_EQ(id, 1);
  const Bytes exported = db.Export(handle);
  // The expected bytes are built by hand from the original header and gap, one text block and an
  // END. That gives 0x44 bytes, 1 type byte, 12 bytes for u"Hallo" with its NUL and 1 END byte,
  // 0x52 in total.
  const Bytes expectedPackage = [&] {
    Bytes p(strings.begin(), strings.begin() + 0x44);
    p.push_back(EFI_HII_SIBT_STRING_UCS2);
    AppendText(p, u"Hallo");
    p.push_back(EFI_HII_SIBT_END);
    const auto size = static_cast<std::uint32_t>(p.size());
    // The package length is a 24-bit little-endian field in the first three bytes. Byte 3 holds
    // the package type and must stay as copied.
    p[0] = static_cast<std::uint8_t>(size);
    p[1] = static_cast<std::uint8_t>(size >> 8);
    p[2] = static_cast<std::uint8_t>(size >> 16);
    return p;
  }();
  EXPECT_EQ(exported, PackageList(kGuidA, {expectedPackage, EndPackage()}));
}

}  // namespace
