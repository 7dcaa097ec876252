// Package lists and length-prefixed package arrays: what they hold, where
// each package sits, and lengths that do not add up.
#include <gtest/gtest.h>

#include "IfrBuilder.h"
#include "ifr/Reader.h"

namespace {

using ifrtest::Bytes;
using ifrtest::FormsBuilder;
using ifrtest::Q;
using ifrtest::StringsBuilder;

// The REF goes to the form that holds it, so the package passes the goto check with a single form.
// The string ids have no text in English() or German(), and reading does not need one.
Bytes Forms() {
  FormsBuilder b;
  b.Head();
  b.Form(1, 0x3F3);
  b.Ref(Q{.id = 0xF001, .flags = 0x04, .prompt = 0x3F4}, 1);
  b.End();
  b.End();
  return b.Package();
}

// With a 52-byte header, two 17-byte string blocks and a 1-byte END block this package has 87
// bytes. The small size matters below, where builders patch just the low byte of a length.
Bytes English() { return StringsBuilder("en-US").String(u"English").String(u"Drivers").EndBlock().Package(); }
Bytes German() { return StringsBuilder("de-DE").String(u"Deutsch").Skip1(1).EndBlock().Package(); }

const EFI_GUID kListGuid = {0x4D2B0B66, 0x3C1E, 0x4115, {0xB8, 0x10, 0x30, 0xEF, 0x86, 0x69, 0xEB, 0x08}};

TEST(PackageList, HoldsStringsFormsAndTheEndPackageAtAbsoluteOffsets) {
  const Bytes en = English(), de = German(), forms = Forms();
  const Bytes list = ifrtest::PackageList(kListGuid, {en, de, forms});
  auto r = ifr::ReadPackageList(list);
  ASSERT_TRUE(r.ok()) << r.error().ToString();
  EXPECT_EQ(r->container, ifr::Container::PackageList);
  ASSERT_TRUE(r->listGuid);
  EXPECT_EQ(r->listGuid->ToString(), "4D2B0B66-3C1E-4115-B810-30EF8669EB08");
  EXPECT_EQ(r->declaredLength, list.size());
  // Three packages were passed in; the fourth is the END package that the builder appends.
  ASSERT_EQ(r->packages.size(), 4u);
  // The list header is a 16-byte GUID and a 4-byte length, so the first package starts at byte 20.
  EXPECT_EQ(r->packages[0].offset, 20u);
  EXPECT_EQ(r->packages[1].offset, 20u + en.size());
  EXPECT_EQ(r->packages[2].offset, 20u + en.size() + de.size());
  EXPECT_EQ(r->packages[2].type, EFI_HII_PACKAGE_FORMS);
  EXPECT_EQ(r->packages[3].type, EFI_HII_PACKAGE_END);
  // The END package is nothing but its 4-byte header, so it takes up the last four bytes of the
  // list.
  EXPECT_EQ(r->packages[3].offset, list.size() - 4);
  ASSERT_EQ(r->strings.size(), 2u);
  EXPECT_EQ(r->strings[1].offset, 20u + en.size());
  ASSERT_NE(r->FindLanguage("de-DE"), nullptr);
  // "Deutsch" has id 1, so the one skipped id is 2.
  EXPECT_EQ(r->FindLanguage("de-DE")->skipped, (std::vector<std::uint16_t>{2}));
  EXPECT_EQ(r->FindLanguage("fr-FR"), nullptr);
  ASSERT_EQ(r->forms.size(), 1u);
  const std::size_t formsAt = r->packages[2].offset;
  EXPECT_EQ(r->forms[0].offset, formsAt);
  // Opcodes start right after the 4-byte package header, and their offsets count from the start of
  // the list, not of the package.
  EXPECT_EQ(r->forms[0].ops.front().offset, formsAt + 4);
  EXPECT_EQ(r->forms[0].formSets[0].forms[0].statements[0].question->questionId, 0xF001);
}

TEST(PackageList, LeavesStringPackagesUnreadWhenAskedForFormsOnly) {
  Bytes broken = English();
  // The field is little-endian, low byte first. It gives 52 here, which is also where the first
  // string block starts.
  const std::size_t firstBlock = broken[4] | (broken[5] << 8);  // HdrSize
  broken[firstBlock] = 0x77;                                   // not a block type
  const Bytes list = ifrtest::PackageList(kListGuid, {broken, Forms()});
  // Shows that the damage is noticed when strings are read; without this, the success below would
  // prove nothing about skipping them.
  ASSERT_FALSE(ifr::ReadPackageList(list).ok());
  ifr::ReadOptions formsOnly;
  formsOnly.strings = false;
  auto r = ifr::ReadPackageList(list, formsOnly);
  ASSERT_TRUE(r.ok()) << r.error().ToString();
  EXPECT_TRUE(r->strings.empty());
  // The unread string package is still listed with its type, next to the forms package and the END
  // package. Only its decoded form is absent.
  ASSERT_EQ(r->packages.size(), 3u);
  EXPECT_EQ(r->packages[0].type, EFI_HII_PACKAGE_STRINGS);
  ASSERT_EQ(r->forms.size(), 1u);
  EXPECT_EQ(r->forms[0].formSets[0].forms[0].statements[0].question->questionId, 0xF001);
}

TEST(PackageArray, HoldsPackagesBackToBack) {
  const Bytes en = English(), de = German();
  const Bytes array = ifrtest::PackageArray({en, de});
  auto r = ifr::ReadPackageArray(array);
  ASSERT_TRUE(r.ok()) << r.error().ToString();
  EXPECT_EQ(r->container, ifr::Container::PackageArray);
  EXPECT_FALSE(r->listGuid);
  ASSERT_EQ(r->strings.size(), 2u);
  // A package array has no GUID and no END package, just a 4-byte length in front, so the first
  // package starts at byte 4.
  EXPECT_EQ(r->strings[0].offset, 4u);
  EXPECT_EQ(r->strings[1].offset, 4u + en.size());
  EXPECT_EQ(r->strings[1].language, "de-DE");
}

// Detects each kind of container and then reads the same bytes through the general entry point,
// which must arrive at the same kind.
TEST(Packages, DetectsEachContainer) {
  struct Row {
    const char* name;
    Bytes bytes;
    ifr::Container container;
  };
  const Row rows[] = {
      {"list", ifrtest::PackageList(kListGuid, {English(), Forms()}), ifr::Container::PackageList},
      {"array", ifrtest::PackageArray({Forms()}), ifr::Container::PackageArray},
      {"forms", Forms(), ifr::Container::FormsPackage},
      {"strings", English(), ifr::Container::StringPackage},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto kind = ifr::DetectContainer(row.bytes);
    ASSERT_TRUE(kind.ok()) << kind.error().ToString();
    EXPECT_EQ(*kind, row.container);
    auto all = ifr::ReadPackages(row.bytes);
    ASSERT_TRUE(all.ok()) << all.error().ToString();
    EXPECT_EQ(all->container, row.container);
    // The list holds one string package and one forms package; the other three rows hold a single
    // package. The list's END package counts in neither vector.
    EXPECT_EQ(all->forms.size() + all->strings.size(), row.container == ifr::Container::PackageList ? 2u : 1u);
  }
  auto none = ifr::DetectContainer(Bytes{1, 2, 3, 4, 5, 6});
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().message.find("neither a package list"), std::string::npos);
}

// build returns the damaged bytes and stores through offset the position at which the reader must
// report the fault.
struct ContainerFault {
  const char* name;
  bool array;  // read as a package array, else as a package list
  Bytes (*build)(std::size_t* offset);
  const char* message;
};

Bytes ListLengthWrong(std::size_t* offset) {
  Bytes b = ifrtest::PackageList(kListGuid, {English()});
  // Byte 16 is the low byte of the list length, right after the GUID. It goes from 111 to 112, one
  // more than the bytes present.
  b[16] += 1;
  *offset = 16;
  return b;
}
Bytes PackagePastListEnd(std::size_t* offset) {
  const Bytes en = English();
  Bytes b = ifrtest::PackageList(kListGuid, {en});
  // The excess must be larger than the 4-byte END package, or the claim would still fit in the
  // list. Here 20 + 95 gives 115, past the list's 111 bytes.
  b[20] = static_cast<std::uint8_t>(en.size() + 8);  // the string package claims 8 more bytes than there are
  *offset = 20;
  return b;
}
Bytes NoEndPackage(std::size_t* offset) {
  Bytes b = ifrtest::PackageList(kListGuid, {English()});
  b.resize(b.size() - 4);
  // The length is set to the shortened size, so the length check passes and the absent END package
  // is what remains to be found. It is reported where that package should have started.
  b[16] = static_cast<std::uint8_t>(b.size());
  *offset = b.size();
  return b;
}
Bytes AfterEndPackage(std::size_t* offset) {
  Bytes b = ifrtest::PackageList(kListGuid, {English()});
  *offset = b.size();
  // A well-formed string package header, length 4 and type 4. The offset was taken before the
  // insertion, so it points at the first byte after the END package.
  b.insert(b.end(), {0x04, 0x00, 0x00, 0x04});
  b[16] = static_cast<std::uint8_t>(b.size());
  return b;
}
Bytes PackageLengthZero(std::size_t* offset) {
  Bytes b = ifrtest::PackageArray({English()});
  // A package header with length 0 and type 2. A reader that stepped forward by this length would
  // never get past it.
  b.insert(b.end(), {0x00, 0x00, 0x00, 0x02});
  // The prefix counts its own four bytes, so it has to equal the whole array size for the reader
  // to reach the package at fault.
  b[0] = static_cast<std::uint8_t>(b.size());
  *offset = b.size() - 4;
  return b;
}
Bytes ArrayPrefixWrong(std::size_t* offset) {
  Bytes b = ifrtest::PackageArray({English()});
  b[0] -= 1;
  *offset = 0;
  return b;
}
Bytes BrokenPackageInside(std::size_t* offset) {
  Bytes forms = Forms();
  // The last two bytes of the package are the form set's END. TRUE is two bytes long as well, so
  // the opcodes still line up and just the meaning changes.
  forms[forms.size() - 2] = EFI_IFR_TRUE_OP;  // the form set's END becomes a stray TRUE
  const Bytes en = English();
  *offset = 4 + en.size() + forms.size() - 2;
  return ifrtest::PackageArray({en, forms});
}

// The names become test names, so they must be unique and made of letters, digits and underscores.
const ContainerFault kContainerFaults[] = {
    {"ListLengthWrong", false, ListLengthWrong, "package list length"},
    {"PackagePastListEnd", false, PackagePastListEnd, "runs past the end of the package list"},
    {"NoEndPackage", false, NoEndPackage, "has no END package"},
    {"AfterEndPackage", false, AfterEndPackage, "follow the END package"},
    {"PackageLengthZero", true, PackageLengthZero, "smaller than its 4-byte header"},
    {"ArrayPrefixWrong", true, ArrayPrefixWrong, "length prefix"},
    {"BrokenPackageInside", true, BrokenPackageInside, "TRUE stands outside a condition expression"},
};

class ContainerFaults : public ::testing::TestWithParam<ContainerFault> {};

TEST_P(ContainerFaults, AreReportedWithTheirOffset) {
  std::size_t offset = 0;
  const Bytes bytes = GetParam().build(&offset);
  auto r = GetParam().array ? ifr::ReadPackageArray(bytes) : ifr::ReadPackageList(bytes);
  ASSERT_FALSE(r.ok()) << "accepted";
  // The exact offset is required, while the message needs to match in part only.
  EXPECT_EQ(r.error().offset, offset) << r.error().ToString();
  EXPECT_NE(r.error().message.find(GetParam().message), std::string::npos) << r.error().ToString();
}

INSTANTIATE_TEST_SUITE_P(Cases, ContainerFaults, ::testing::ValuesIn(kContainerFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
