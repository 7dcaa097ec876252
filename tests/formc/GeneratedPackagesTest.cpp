// The package arrays the build generated from driver/forms/src and
// driver/strings/packages, as the driver sees them through FormPackages.h.
#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "UefiDriversExpected.h"
#include "forms/FormPackages.h"
#include "forms/SetupLayouts.h"

#if defined(SETUP_HAVE_IFR_READER)
#include "ifr/Reader.h"
#endif

namespace {

// Reads little-endian, byte by byte, so P needs no alignment. The top byte is widened to unsigned
// before the shift, since a value of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t Read32(const UINT8* P) { return P[0] | (P[1] << 8) | (P[2] << 16) | (uint32_t(P[3]) << 24); }
uint16_t Read16(const UINT8* P) { return static_cast<uint16_t>(P[0] | (P[1] << 8)); }

// Copies the whole array, including the 4 length bytes in front of the package.
std::vector<uint8_t> Bytes(const UINT8* Array) { return {Array, Array + PackageArrayLength(Array)}; }

// One expected form set. Guid and Array point at the generated objects themselves, which lets the
// table test compare addresses; Title and Class are the numbers expected in the header.
struct FormSetRow {
  const char* Name;
  const EFI_GUID* Guid;
  const UINT8* Array;
  const EFI_GUID* ClassGuid;
  uint16_t Title;
  uint16_t Class;
};

// Registration order, with the header of every form set.
const FormSetRow Rows[] = {
    {"UEFI Drivers", &UefiDriversFormSetGuid, UefiDriversFormPackage, &DriverMenuClassGuid, 0x3F3, 0x00C9},
    {"Advanced", &AdvancedFormSetGuid, AdvancedFormPackage, &SetupMenuClassGuid, 0x217, 0x00C8},
    {"Security", &SecurityFormSetGuid, SecurityFormPackage, &SetupMenuClassGuid, 0x3BE, 0x00C2},
    {"Main", &MainFormSetGuid, MainFormPackage, &SetupMenuClassGuid, 0x2B6, 0x00C1},
};

// Walks the table by its own entry count and uses the same index into Rows, so a form set added to
// the table needs its row at the same position.
TEST(GeneratedPackages, FormSetTableTiesEachGuidToItsPackageInRegistrationOrder) {
  for (size_t I = 0; I < FORM_SET_TABLE_ENTRIES; ++I) {
    SCOPED_TRACE(Rows[I].Name);
    EXPECT_TRUE(FormSetGuidEquals(FormSetTable[I].FormSetGuid, *Rows[I].Guid));
    // Compares pointers: the table must refer to the very array, and an equal copy would not do.
    EXPECT_EQ(FormSetTable[I].FormsPackage, Rows[I].Array);
  }
}

// Reads each package by fixed offsets: 4 bytes of array length, 4 bytes of package header, then
// the FORM_SET opcode at byte 8 and the class and subclass opcodes right behind it.
TEST(GeneratedPackages, EveryFormsArrayCarriesItsFormSetHeader) {
  for (const auto& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    const UINT8* A = Row.Array;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(A) % 4, 0u) << "4-byte aligned";
    // The package header packs a 24-bit length and a type byte into one word; the mask drops the
    // type, which is byte 7 of the array and checked on its own below.
    uint32_t PackageLength = Read32(A + 4) & 0xFFFFFF;
    EXPECT_EQ(PackageArrayLength(A), PackageLength + 4);
    EXPECT_EQ(A[7], 0x02);
    const UINT8* FormSet = A + 8;
    ASSERT_EQ(FormSet[0], 0x0E);
    // The length is 39 = 2 header + 16 GUID + 2 title + 2 help + 1 count + 16 class GUID. The high
    // bit is the scope flag, set because the form set encloses the opcodes up to its END.
    EXPECT_EQ(FormSet[1], 0x80 | 39);
    EXPECT_EQ(std::memcmp(FormSet + 2, Row.Guid, 16), 0) << "FORM_SET GUID equals the table GUID";
    EXPECT_EQ(Read16(FormSet + 18), Row.Title);
    EXPECT_EQ(Read16(FormSet + 20), 0x20E);
    EXPECT_EQ(FormSet[22], 0x01);
    EXPECT_EQ(std::memcmp(FormSet + 23, Row.ClassGuid, 16), 0);
    // The next opcode starts where the 39 bytes end. It has 2 header bytes, a 16-byte GUID, one
    // byte at 18 that tells class from subclass, and a 2-byte value at 19, so the subclass follows
    // 21 bytes later.
    const UINT8* Class = FormSet + 39;
    EXPECT_EQ(Class[0], 0x5F);
    EXPECT_EQ(Class[18], 0x03);
    EXPECT_EQ(Read16(Class + 19), Row.Class);
    const UINT8* Subclass = Class + 21;
    EXPECT_EQ(Subclass[18], 0x04);
    EXPECT_EQ(Read16(Subclass + 19), 0);
    // The package ends with the END of its last form and of the form set.
    EXPECT_EQ(std::vector<uint8_t>(A + PackageArrayLength(A) - 4, A + PackageArrayLength(A)),
              (std::vector<uint8_t>{0x29, 0x02, 0x29, 0x02}));
  }
}

TEST(GeneratedPackages, UefiDriversPackageIsExact) {
  // Compares every byte, so any change to the source of this form set or to the encoding needs new
  // expected bytes.
  EXPECT_EQ(Bytes(UefiDriversFormPackage), formtest::UefiDriversExpected);
}

// Follows the packages one after another through the array, and the string blocks inside each,
// counting ids the way a reader of the package would.
TEST(GeneratedPackages, StringArrayHoldsFifteenLanguagesEndingAtTheSameId) {
  const char* Codes[] = {"en-US", "da-DA", "de-DE", "es-ES", "fi-FI", "fr-FR", "it-IT", "ja-JA",
                         "nl-BE", "no-NO", "pt-PT", "sv-SV", "zh-CN", "zh-TW", "ru-RU"};
  const UINT8* A = SetupStringPackages;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(A) % 4, 0u);
  uint32_t Total = PackageArrayLength(A);
  // Skips the array length; from here At is the start of a package and moves on by that package's
  // own length.
  uint32_t At = 4;
  for (const char* Code : Codes) {
    SCOPED_TRACE(Code);
    ASSERT_LT(At, Total);
    const UINT8* P = A + At;
    uint32_t Length = Read32(P) & 0xFFFFFF;
    EXPECT_EQ(P[3], 0x04);
    // The header ends, and the blocks begin, at 0x34 = 52: 46 bytes before the language code plus
    // the 6 bytes of a five-letter code with its zero. A code of another length would shift both
    // values.
    EXPECT_EQ(Read32(P + 4), 0x34u);
    EXPECT_EQ(Read32(P + 8), 0x34u);
    EXPECT_EQ(Read16(P + 44), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(P + 46), Code);
    // Walk the blocks: strings and skips up to the end block.
    uint32_t Id = 1, Block = 0x34, Strings = 0;
    while (Block < Length && P[Block] != 0x00) {
      // A string block is one type byte and 16-bit characters up to a zero character. Even an
      // empty string uses up an id, so Id goes up in every case.
      if (P[Block] == 0x14) {
        Block += 1;
        while (Read16(P + Block) != 0) Block += 2;
        Block += 2;
        ++Id;
        ++Strings;
      } else {
        // The size of another kind of block is not known here, so the walk must stop rather than
        // go on at a wrong offset.
        ASSERT_EQ(P[Block], 0x21) << "block at " << Block;
        // A skip block holds a 16-bit count and moves the id on by that many without storing
        // strings.
        Id += Read16(P + Block + 1);
        Block += 3;
      }
    }
    EXPECT_EQ(Block + 1, Length) << "the end block closes the package";
    // Id is the next free one, so it ends one past the last: 0x3F7 after 0x3F6.
    EXPECT_EQ(Id, 0x3F7u) << "every package ends at id 0x3F6";
    if (std::string(Code) == "en-US") {
      // 1014 is 0x3F6, so the English package has a string for every id from 1 and needs no skips.
      EXPECT_EQ(Strings, 1014u);
    }
    At += Length;
  }
  // The listed packages must fill the array exactly, which also rules out a further language
  // behind them.
  EXPECT_EQ(At, Total);
}

#if defined(SETUP_HAVE_IFR_READER)
// Decodes the same arrays with a separate reader, so that an error shared by the offsets above and
// the generator does not go unnoticed.
TEST(GeneratedPackages, IfrReaderDecodesEveryPackage) {
  ifr::ReadOptions Rules;  // strict, with the project's form-set rules
  Rules.conventions = true;
  for (const auto& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    auto Read = ifr::ReadPackageArray(std::span<const uint8_t>(Row.Array, PackageArrayLength(Row.Array)), Rules);
    ASSERT_TRUE(Read.ok()) << Read.error().ToString();
    // These sizes are asserted, not just expected, because the lines after them index element 0.
    ASSERT_EQ(Read->forms.size(), 1u);
    ASSERT_EQ(Read->forms[0].formSets.size(), 1u);
    const auto& FormSet = Read->forms[0].formSets[0];
    EXPECT_EQ(FormSet.guid, ifr::Guid::From(*Row.Guid));
    EXPECT_EQ(FormSet.title, Row.Title);
    EXPECT_EQ(FormSet.classCode, Row.Class);
    ASSERT_FALSE(FormSet.forms.empty());
    EXPECT_EQ(FormSet.forms[0].formId, 1);
  }
  auto Strings =
      ifr::ReadPackageArray(std::span<const uint8_t>(SetupStringPackages, PackageArrayLength(SetupStringPackages)));
  ASSERT_TRUE(Strings.ok()) << Strings.error().ToString();
  ASSERT_EQ(Strings->strings.size(), 15u);
  for (const auto& Package : Strings->strings) {
    SCOPED_TRACE(Package.language);
    EXPECT_EQ(Package.lastId, 0x3F6);
    EXPECT_EQ(Package.languageName, 1);
    EXPECT_NE(Package.Find(1), nullptr) << "string 1 names the language";
  }
  const auto* English = Strings->FindLanguage("en-US");
  ASSERT_NE(English, nullptr);
  // Asserted first because the next line dereferences the result.
  ASSERT_NE(English->Find(0x3F3), nullptr);
  EXPECT_EQ(*English->Find(0x3F3), u"UEFI Drivers");
}

// Every varstore of every form set is its layout's variable (name,
// namespace, VarStoreId, size), and every stored question binds exactly one
// field of it.
TEST(GeneratedPackages, VarstoresAndQuestionsFollowTheLayouts) {
  for (const auto& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    auto Read = ifr::ReadPackageArray(std::span<const uint8_t>(Row.Array, PackageArrayLength(Row.Array)));
    ASSERT_TRUE(Read.ok()) << Read.error().ToString();
    const auto& FormSet = Read->forms[0].formSets[0];
    for (const auto& Store : FormSet.varStores) {
      SCOPED_TRACE(Store.name);
      const SetupLayout::VariableEntry* Layout = nullptr;
      for (const auto& V : SetupLayout::Variables) {
        // Matches by name. The loop does not stop at a hit, which makes no difference as long as
        // names are unique, and LayoutTableIsConsistent checks that.
        if (Store.name == V.AsciiName) Layout = &V;
      }
      ASSERT_NE(Layout, nullptr) << "no layout";
      EXPECT_EQ(Store.varStoreId, Layout->VarStoreId);
      EXPECT_EQ(Store.size, Layout->Size);
      EXPECT_EQ(Store.guid, ifr::Guid::From(Layout->VendorGuid));
    }
    for (const auto& Form : FormSet.forms) {
      for (const auto& S : Form.statements) {
        // Statements that are no question, and questions with varstore id 0, are bound to no
        // variable and have no field to check.
        if (!S.question || S.question->varStoreId == 0) continue;
        const auto* Store = FormSet.FindVarStore(S.question->varStoreId);
        ASSERT_NE(Store, nullptr);
        const SetupLayout::VariableEntry* Layout = nullptr;
        for (const auto& V : SetupLayout::Variables) {
          if (Store->name == V.AsciiName) Layout = &V;
        }
        ASSERT_NE(Layout, nullptr);
        bool Bound = false;
        for (UINT32 F = 0; F < Layout->FieldCount; ++F) {
          // Offset and width must both match the same field: a 2-byte question on a field {4, 1}
          // is not bound, though it starts at the right byte.
          Bound |= Layout->Fields[F].Where.Offset == S.question->varOffset && Layout->Fields[F].Where.Width == S.width;
        }
        EXPECT_TRUE(Bound) << "question " << S.question->questionId << " binds byte " << S.question->varOffset
                           << " of " << Store->name << " (width " << int(S.width) << "), which is no field";
      }
    }
  }
}

// The layout table: unique names and varids, fields inside their variables
// and apart from each other.
TEST(GeneratedPackages, LayoutTableIsConsistent) {
  ASSERT_EQ(SetupLayout::VariableCount, sizeof(SetupLayout::Variables) / sizeof(SetupLayout::Variables[0]));
  for (UINT32 I = 0; I < SetupLayout::VariableCount; ++I) {
    const auto& V = SetupLayout::Variables[I];
    SCOPED_TRACE(V.AsciiName);
    const std::string Ascii = V.AsciiName;
    // Widening each character is enough here because the names are ASCII.
    EXPECT_EQ(std::u16string(V.Name), std::u16string(Ascii.begin(), Ascii.end()));
    // Comparing only with earlier entries tests each pair once and never an entry with itself.
    for (UINT32 J = 0; J < I; ++J) {
      EXPECT_STRNE(V.AsciiName, SetupLayout::Variables[J].AsciiName);
      // Id 0 marks a variable without a varstore, and several variables may have it.
      if (V.VarStoreId != 0) {
        EXPECT_NE(V.VarStoreId, SetupLayout::Variables[J].VarStoreId);
      }
    }
    for (UINT32 F = 0; F < V.FieldCount; ++F) {
      const auto& A = V.Fields[F].Where;
      EXPECT_LE(A.Offset + A.Width, V.Size) << V.Fields[F].Name;
      for (UINT32 G = 0; G < F; ++G) {
        const auto& B = V.Fields[G].Where;
        // Two ranges are apart when one ends at or before the start of the other. Fields {0, 2}
        // and {2, 1} pass because 0 + 2 <= 2; {0, 2} and {1, 1} fail both ways.
        EXPECT_TRUE(A.Offset + A.Width <= B.Offset || B.Offset + B.Width <= A.Offset)
            << V.Fields[F].Name << " overlaps " << V.Fields[G].Name;
      }
    }
  }
}

// The package has a single form holding a single question, a goto. It stores nothing, so the form
// set has no varstores at all.
TEST(GeneratedPackages, IfrReaderSeesTheUefiDriversGoto) {
  auto Read = ifr::ReadPackageArray(
      std::span<const uint8_t>(UefiDriversFormPackage, PackageArrayLength(UefiDriversFormPackage)));
  ASSERT_TRUE(Read.ok()) << Read.error().ToString();
  const auto& FormSet = Read->forms[0].formSets[0];
  ASSERT_EQ(FormSet.forms.size(), 1u);
  const auto* Goto = FormSet.FindQuestion(0xF001);
  ASSERT_NE(Goto, nullptr);
  EXPECT_EQ(Goto->kind, ifr::StatementKind::Ref);
  EXPECT_EQ(Goto->targetForm, 1);
  EXPECT_EQ(Goto->question->flags, 0x04);
  EXPECT_EQ(FormSet.QuestionCount(), 1u);
  EXPECT_TRUE(FormSet.varStores.empty());
}
#endif

}  // namespace
