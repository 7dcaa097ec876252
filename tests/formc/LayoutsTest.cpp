// Layout files: every rule with a small bad file and its message, and the
// generated header.
#include <gtest/gtest.h>

#include "formc/Layouts.h"

namespace {

// One bad layout text with the full message it must cause. What becomes part of the test name, so
// it must be unique and made of letters and digits only.
struct LayoutCase {
  const char* What;
  std::string Text;
  std::string Expected;
};

// GoogleTest finds this by argument type and uses it to show the parameter; otherwise it would
// print the raw bytes of the struct.
void PrintTo(const LayoutCase& Case, std::ostream* Out) { *Out << Case.What; }

class LayoutErrors : public ::testing::TestWithParam<LayoutCase> {};

// A second file of the same set, for the rules that span files.
const char* const Other =
    "guid G = FB3B9ECE-4ABA-4933-B49D-B4D67D892351;\nvariable Taken, varid = 0x5, guid = G, size = 2;\n"
    "endvariable;\n";

// Each case is parsed as b.layout into a set that already holds a.layout, so it can use the GUID
// name G without defining it and can clash with the variable Taken or its varid 0x5.
TEST_P(LayoutErrors, AreReportedWithFileLineColumn) {
  hiic::LayoutSet Set;
  hiic::Diagnostics Errors;
  ASSERT_TRUE(hiic::ParseLayoutSource(Other, "a.layout", Set, Errors));
  // Resolving runs only when the text parsed, so a case may fail at either stage and the test need
  // not know which. Rules that look across files can be checked once both are in the set.
  if (hiic::ParseLayoutSource(GetParam().Text, "b.layout", Set, Errors)) hiic::ResolveLayouts(Set, Errors);
  ASSERT_FALSE(Errors.empty());
  // Only the first error counts: a case may cause later ones, but the one a user reads first must
  // be exact in file, line, column and wording.
  EXPECT_EQ(Errors.front().Format(), GetParam().Expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rules, LayoutErrors,
    ::testing::Values(
        LayoutCase{"VariableTwice", "variable Taken, varid = 6, guid = G, size = 1;\nendvariable;\n",
                   "b.layout:1:10: variable Taken is already defined at a.layout:2"},
        LayoutCase{"VaridTwice", "variable V, varid = 0x5, guid = G, size = 1;\nendvariable;\n",
                   "b.layout:1:10: varid 0x5 of V is already the varid of Taken (a.layout:2)"},
        LayoutCase{"GuidNameTwice", "guid G = 20AB3EB1-3C8F-4A4C-B87E-372426066D97;\n",
                   "b.layout:1:6: GUID name 'G' is already defined at a.layout:1"},
        LayoutCase{"UnknownGuidName", "variable V, guid = Nope, size = 1;\nendvariable;\n",
                   "b.layout:1:10: variable V names the unknown GUID 'Nope'"},
        LayoutCase{"FieldPastTheEnd", "variable V, guid = G, size = 4;\n  field A = 3, width = 2;\nendvariable;\n",
                   "b.layout:2:24: field V.A (byte 3, width 2) lies past the end of V (4 bytes)"},
        LayoutCase{"ByteFieldPastTheEnd", "variable V, guid = G, size = 4;\n  field A = 4;\nendvariable;\n",
                   "b.layout:2:13: field V.A (byte 4, width 1) lies past the end of V (4 bytes)"},
        LayoutCase{"Overlap", "variable V, guid = G, size = 4;\n  field A = 0, width = 2;\n  field B = 1;\nendvariable;\n",
                   "b.layout:3:13: field V.B (bytes 1-1) overlaps V.A (bytes 0-1, line 2)"},
        LayoutCase{"FieldTwice", "variable V, guid = G, size = 4;\n  field A = 0;\n  field A = 1;\nendvariable;\n",
                   "b.layout:3:9: field V.A is already defined at line 2"},
        LayoutCase{"WidthThree", "variable V, guid = G, size = 4;\n  field A = 0, width = 3;\nendvariable;\n",
                   "b.layout:2:24: field width 3 is not 1, 2 or 4 bytes (a text field for code use is longer than 4 bytes)"},
        LayoutCase{"WidthZero", "variable V, guid = G, size = 4;\n  field A = 0, width = 0;\nendvariable;\n",
                   "b.layout:2:24: field width 0 is not 1, 2 or 4 bytes (a text field for code use is longer than 4 bytes)"},
        LayoutCase{"ReservedFieldName", "variable V, guid = G, size = 4;\n  field Size = 0;\nendvariable;\n",
                   "b.layout:2:9: field name 'Size' is used by the generated header itself; choose another"},
        LayoutCase{"ReservedVariableName", "variable Variables, guid = G, size = 4;\nendvariable;\n",
                   "b.layout:1:10: variable name 'Variables' is used by the generated header itself; choose another"},
        LayoutCase{"KeywordName", "variable V, guid = G, size = 4;\n  field default = 0;\nendvariable;\n",
                   "b.layout:2:9: field name 'default' is a C++ keyword"},
        LayoutCase{"SizeZero", "variable V, guid = G, size = 0;\nendvariable;\n",
                   "b.layout:1:30: variable size 0 is not 1 to 65535 bytes"},
        LayoutCase{"VaridZero", "variable V, varid = 0, guid = G, size = 1;\nendvariable;\n",
                   "b.layout:1:21: varid 0x0 is not a varstore id (1 to 0xFFFF)"},
        LayoutCase{"NoSize", "variable V, guid = G;\nendvariable;\n", "b.layout:1:1: variable V needs 'size = ...'"},
        LayoutCase{"NoGuid", "variable V, size = 1;\nendvariable;\n", "b.layout:1:1: variable V needs 'guid = ...'"},
        LayoutCase{"UnknownAttribute", "variable V, guid = G, size = 1, color = 2;\nendvariable;\n",
                   "b.layout:1:33: unknown attribute 'color' of variable (varid, guid, size)"},
        LayoutCase{"NoEnd", "variable V, guid = G, size = 1;\n", "b.layout:2:1: expected field or endvariable, found end of file"},
        LayoutCase{"StrayStatement", "field A = 0;\n", "b.layout:1:1: expected guid or variable, found 'field'"}),
    [](const auto& Info) { return std::string(Info.param.What); });
// clang-format on

TEST(LayoutHeader, HoldsEveryVariableFieldAndTheTable) {
  hiic::LayoutSet Set;
  hiic::Diagnostics Errors;
  ASSERT_TRUE(
      hiic::ParseLayoutSource("variable Late, varid = 0x7000, guid = Ns, size = 3;\n"
                              "  field Low = 0, width = 2;  // bytes 0-1\n  field Top = 2;\nendvariable;\n"
                              "variable CodeOnly, guid = 8C372886-D814-4E20-A7C9-88F1A76295FA, size = 16;\n"
                              "endvariable;\n",
                              "one.layout", Set, Errors));
  // Late already used the name Ns in the file before, so a name may be used ahead of its
  // definition; it is looked up only in ResolveLayouts, after all the files are parsed.
  ASSERT_TRUE(hiic::ParseLayoutSource("guid Ns = 6718CECF-D788-11E3-A200-78E7D1AF36D1;\n", "two.layout", Set, Errors));
  ASSERT_TRUE(hiic::ResolveLayouts(Set, Errors)) << Errors.front().Format();
  const std::string H = hiic::LayoutHeaderSource(Set);
  // Searches for the text as a literal piece, line breaks and spaces included, so a change in the
  // header's formatting fails here too. It expects rather than asserts, so one run reports every
  // missing piece.
  auto Has = [&](const std::string& Text) { EXPECT_NE(H.find(Text), std::string::npos) << Text << "\n" << H; };
  Has("#include \"efi/UefiBase.h\"\n\nnamespace SetupLayout {\n");
  Has("namespace Late {\ninline constexpr CHAR16 Name[] = u\"Late\";\n");
  // The last two groups of the GUID, A200 and 78E7D1AF36D1, become the eight single bytes in the
  // order written. The trailing comment keeps the name used in the layout.
  Has("inline constexpr EFI_GUID VendorGuid = {0x6718CECF, 0xD788, 0x11E3, {0xA2, 0x00, 0x78, 0xE7, 0xD1, 0xAF, 0x36, "
      "0xD1}};  // Ns\n");
  // Low takes bytes 0-1 and Top, with no width given, byte 2. Top ends at 2 + 1 = 3, exactly the
  // size, which is still inside the variable.
  Has("inline constexpr UINT16 VarStoreId = 0x7000;\ninline constexpr UINT32 Size = 3;\n"
      "inline constexpr Field Low = {0, 2};\ninline constexpr Field Top = {2, 1};\n");
  Has("static_assert(Top.Offset + Top.Width <= Size);\n");
  // A code-only variable has no VarStoreId and no fields.
  const size_t Code = H.find("namespace CodeOnly {");
  // Has to stop the test on failure, because substr with npos as its start would throw.
  ASSERT_NE(Code, std::string::npos);
  // Cuts out just the CodeOnly block, up to its closing comment; the whole header does contain
  // VarStoreId, in the block of Late.
  const std::string CodeBlock = H.substr(Code, H.find("}  // namespace CodeOnly") - Code);
  EXPECT_EQ(CodeBlock.find("VarStoreId"), std::string::npos);
  // The table follows the order of definition. A variable without varid and fields gets 0, a null
  // field pointer and count 0 in place of names that its namespace does not define.
  Has("inline constexpr VariableEntry Variables[] = {\n"
      "    {Late::AsciiName, Late::Name, Late::VendorGuid, Late::VarStoreId, Late::Size, Late::Fields, 2},\n"
      "    {CodeOnly::AsciiName, CodeOnly::Name, CodeOnly::VendorGuid, 0, CodeOnly::Size, nullptr, 0},\n};\n"
      "inline constexpr UINT32 VariableCount = 2;\n");
}

}  // namespace
