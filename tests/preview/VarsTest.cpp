// `vars`: the list against the variable store, the fields against the
// generated layout table, and changes that are all valid or not made.
#include <gtest/gtest.h>

#include <sstream>

#include "PreviewTestSupport.h"
#include "core/SetupVariables.h"
#include "forms/SetupLayouts.h"
#include "preview/Variables.h"
#include "sim/Text.h"

namespace previewtest {
namespace {

// Takes apart the text that is printed for variables and compares it with the machine's variable
// store and the SetupLayout::Variables table. Lines and Words cut the text into rows and words; a
// final newline adds no empty row. The reading tests check the list, the hex dump and the field
// lines, and turn long values back into bytes. The writing tests call SetVariableFields and
// compare the store before and after. Every test starts a machine of its own.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Splits at any run of whitespace, so indentation and column padding do not matter, but a value
// with spaces becomes several words.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Pairs row i with entry i of the store, so a listing in another order fails even if it is
// complete.
TEST(PreviewVars, TheListHasEveryVariableOfTheStoreInOrder) {
  auto started = Start();
  ASSERT_TRUE(started.ok) << started.error;
  const auto& store = started.machine->machine().Variables();
  const auto lines = Lines(preview::VariableListText(store));
  const auto all = store.All();
  ASSERT_EQ(lines.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto words = Words(lines[i]);
    // Exactly five words also means that neither a variable name nor the joined attribute names
    // may contain a space.
    ASSERT_EQ(words.size(), 5u) << lines[i];
    EXPECT_EQ(words[0], sim::Utf8Of(all[i].name));
    EXPECT_EQ(words[1], sim::FormatGuid(all[i].guid));
    EXPECT_EQ(words[2], preview::AttributeNames(all[i].attributes));
    EXPECT_EQ(words[3], std::to_string(all[i].data.size()));
    EXPECT_EQ(words[4], "bytes");
  }
}

TEST(PreviewVars, EveryLayoutVariableShowsItsBytesAndEachFieldAtItsOffset) {
  auto started = Start();
  ASSERT_TRUE(started.ok) << started.error;
  const auto& store = started.machine->machine().Variables();
  // Counts the layouts that were really compared; the final check fails if every one of them was
  // skipped.
  std::size_t checked = 0;
  for (const SetupLayout::VariableEntry& entry : SetupLayout::Variables) {
    const auto variable = store.Find(entry.Name, entry.VendorGuid);
    if (!variable) continue;  // a layout of a variable that this machine does not have
    SCOPED_TRACE(entry.AsciiName);
    ++checked;
    const auto lines = Lines(preview::VariableText(*variable));
    ASSERT_GE(lines.size(), 2u);
    // The bytes, 16 a row.
    std::vector<std::uint8_t> dumped;
    std::size_t row = 1;
    // Row 0 is the heading. Dump rows are indented, so the loop ends on the unindented "Fields"
    // line and leaves `row` pointing at it; a variable without data leaves `row` at 1.
    for (; row < lines.size() && lines[row].rfind("  ", 0) == 0; ++row) {
      const auto words = Words(lines[row]);
      ASSERT_FALSE(words.empty());
      // A dump row starts with its offset in hexadecimal, which must equal the number of bytes
      // collected so far: the second row starts with 10 after 16 bytes.
      EXPECT_EQ(std::stoul(words[0], nullptr, 16), dumped.size());
      for (std::size_t w = 1; w < words.size(); ++w) dumped.push_back(static_cast<std::uint8_t>(std::stoul(words[w], nullptr, 16)));
    }
    EXPECT_EQ(dumped, variable->data);
    ASSERT_LT(row, lines.size());
    EXPECT_EQ(lines[row], "Fields (layout " + std::string(entry.AsciiName) + ", " + std::to_string(entry.Size) + " bytes)");
    // A layout without fields prints a single "none" row in place of the field rows.
    if (entry.FieldCount == 0) {
      EXPECT_EQ(lines.at(row + 1), "  none");
      continue;
    }
    // One row per field and nothing after them.
    ASSERT_EQ(lines.size(), row + 1 + entry.FieldCount);
    for (UINT32 f = 0; f < entry.FieldCount; ++f) {
      const auto& field = entry.Fields[f];
      const auto words = Words(lines[row + 1 + f]);
      // Name, offset, width, equals sign and value make five words; a text value with spaces or a
      // number with its hexadecimal form gives more.
      ASSERT_GE(words.size(), 5u) << lines[row + 1 + f];
      EXPECT_EQ(words[0], field.Name);
      EXPECT_EQ(words[1], "@" + std::to_string(field.Where.Offset));
      EXPECT_EQ(words[2], std::to_string(field.Where.Width));
      const std::vector<std::uint8_t> bytes(variable->data.begin() + field.Where.Offset,
                                            variable->data.begin() + field.Where.Offset + field.Where.Width);
      // Taken from the row itself, because Words would lose the spacing inside a text value. The
      // first "= " is the separator, even if the value contains another.
      const std::string value = lines[row + 1 + f].substr(lines[row + 1 + f].find("= ") + 2);
      // Fields of up to 8 bytes print as a number. stoull stops at the space, so "4660 (0x1234)"
      // reads as 4660.
      if (field.Where.Width <= 8) {
        std::uint64_t number = 0;
        for (std::size_t b = 0; b < bytes.size(); ++b) number |= std::uint64_t{bytes[b]} << (8 * b);
        EXPECT_EQ(std::stoull(value), number) << value;
      } else if (value.rfind("hex:", 0) == 0) {
        EXPECT_EQ(preview::HexBytes(value), bytes) << value;
      } else {
        ASSERT_EQ(value.rfind("text:", 0), 0u) << value;
        std::string problem;
        // The conversion must return the full field width, so the zero bytes behind the text are
        // compared as well.
        EXPECT_EQ(preview::FieldBytes(value, field.Where.Width, &problem), bytes) << value << problem;
      }
      std::string error;
      // Asking for a single field must give the same value text as its row in the full listing.
      EXPECT_EQ(preview::FieldText(*variable, field.Name, &error), value) << error;
    }
  }
  EXPECT_GT(checked, 0u);
}

TEST(PreviewVars, FieldValuesOfTheBuiltInMachine) {
  auto started = Start();
  ASSERT_TRUE(started.ok) << started.error;
  std::string error;
  // nullopt for the GUID means that the variable is looked up by name alone.
  const auto mud = preview::FindVariable(started.machine->machine().Variables(), "KX_MUD", std::nullopt, &error);
  ASSERT_TRUE(mud.has_value()) << error;
  EXPECT_EQ(preview::FieldText(*mud, "SerialNumber", &error), "text:5CG3271XYZ");
  EXPECT_FALSE(preview::FieldText(*mud, "Colour", &error).has_value());
  EXPECT_EQ(error, "KX_MUD has no field Colour");
  // Two bytes are printed as a number with the low byte first: 0x12 * 256 + 0x34 = 4660.
  EXPECT_EQ(preview::FieldValueText({0x34, 0x12}), "4660 (0x1234)");
  // Ten bytes are too many for a number, so they are tried as 16-bit characters: 41 00 62 00 is
  // "Ab" and the rest is zero.
  EXPECT_EQ(preview::FieldValueText({'A', 0, 'b', 0, 0, 0, 0, 0, 0, 0}), "text:Ab");
  // Not text: a byte after the end of the text, or a control character.
  EXPECT_EQ(preview::FieldValueText({'A', 0, 0, 0, 1, 0, 0, 0, 0, 0}), "hex:41 00 00 00 01 00 00 00 00 00");
  EXPECT_EQ(preview::FieldValueText({0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "hex:07 00 00 00 00 00 00 00 00 00");
  EXPECT_FALSE(preview::FindVariable(started.machine->machine().Variables(), "NoSuch", std::nullopt, &error));
  EXPECT_EQ(error, "the machine has no variable NoSuch");
}

// One call of SetVariableFields with the exact message it must give.
struct SetCase {
  const char* name;
  std::string variable;
  std::vector<std::string> assignments;
  std::string error;  // empty: accepted
};

TEST(PreviewVars, SetWritesAllAssignmentsOrNone) {
  // The unknown-field and too-wide cases put a valid FastBoot=1 first, to cover a failure after an
  // acceptable assignment. In "beyond", two bytes at offset 5 would need offset 6, but 5 is the
  // last one in a 6-byte variable. With the largest 64-bit offset, adding the length of 1 wraps to
  // 0, so a bounds check on the sum alone would let it through.
  const SetCase cases[] = {
      {"field and offset", "KX_BootOptions", {"FastBoot=1", "@3=0x05"}, ""},
      {"text field", "KX_MUD", {"ProductName=text:Bench Unit"}, ""},
      {"unknown field", "KX_BootOptions", {"FastBoot=1", "TurboBoot=1"},
       "KX_BootOptions has no field TurboBoot (fields: NetworkBoot, FastBoot, StartupDelay, CdRomBoot, UsbStorageBoot)"},
      {"too wide", "KX_BootOptions", {"FastBoot=1", "StartupDelay=300"},
       "'300' for KX_BootOptions.StartupDelay: expected a number that fits 1 byte (or \"hex:\" bytes)"},
      {"beyond", "KX_BootOptions", {"@5=hex:01 02"}, "@5: 2 bytes at offset 5 do not fit the variable's 6 bytes"},
      {"not an assignment", "KX_BootOptions", {"FastBoot"},
       "'FastBoot' is not an assignment (write FIELD=VALUE or @OFFSET=VALUE)"},
      {"bad offset", "KX_BootOptions", {"@x=1"}, "'@x' is not an offset (write @12 or @0x0C)"},
      {"negative offset", "KX_BootOptions", {"@-1=1"}, "'@-1' is not an offset (write @12 or @0x0C)"},
      {"offset past the range", "KX_BootOptions", {"@0xFFFFFFFFFFFFFFFF=1"},
       "@0xFFFFFFFFFFFFFFFF: 1 bytes at offset 18446744073709551615 do not fit the variable's 6 bytes"},
      {"volatile", "PlatformSupport", {"TpmPresent=0"},
       "PlatformSupport is volatile: it is written at every start and a change would not last"},
      {"unknown variable", "NoSuchVariable", {"@0=1"}, "the machine has no variable NoSuchVariable"},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new machine for each case, so `before` does not contain what an earlier accepted case
    // wrote.
    auto started = Start();
    ASSERT_TRUE(started.ok) << started.error;
    auto& store = started.machine->machine().Variables();
    const auto before = store.All();
    std::string error;
    const bool accepted = preview::SetVariableFields(store, c.variable, std::nullopt, c.assignments, &error);
    EXPECT_EQ(accepted, c.error.empty()) << error;
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error);
      const auto after = store.All();
      ASSERT_EQ(after.size(), before.size());
      // Compares all variables, not just the named one, so a refused call may not touch anything
      // else either.
      for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].data, before[i].data) << sim::Utf8Of(after[i].name);
    }
  }
}

TEST(PreviewVars, SetChangesTheBytesOfTheFieldsKeepsTheRestAndCreatesLayoutVariables) {
  auto started = Start();
  ASSERT_TRUE(started.ok) << started.error;
  auto& store = started.machine->machine().Variables();
  const auto before = store.Find(u"KX_BootOptions", SetupVariableGuid);
  ASSERT_TRUE(before.has_value());
  std::string error;
  ASSERT_TRUE(preview::SetVariableFields(store, "KX_BootOptions", std::nullopt, {"FastBoot=1", "@3=7"}, &error))
      << error;
  const auto after = store.Find(u"KX_BootOptions", SetupVariableGuid);
  auto expected = before->data;
  // The expectation is the old data with two positions replaced, so a change to any other byte
  // fails the comparison.
  expected[SetupLayout::KX_BootOptions::FastBoot.Offset] = 1;
  expected[3] = 7;
  EXPECT_EQ(after->data, expected);
  EXPECT_EQ(after->attributes, before->attributes);

  // A layout variable the machine does not have yet.
  const SetupLayout::VariableEntry* missing = nullptr;
  for (const auto& entry : SetupLayout::Variables) {
    // The first field must be one byte wide, so that writing 1 can be checked at a single offset.
    if (!store.Find(entry.Name, entry.VendorGuid) && entry.FieldCount > 0 && entry.Fields[0].Where.Width == 1) {
      missing = &entry;
      break;
    }
  }
  ASSERT_NE(missing, nullptr) << "every layout variable exists on this machine";
  ASSERT_TRUE(preview::SetVariableFields(store, missing->AsciiName, std::nullopt,
                                         {std::string(missing->Fields[0].Name) + "=1"}, &error))
      << error;
  const auto created = store.Find(missing->Name, missing->VendorGuid);
  ASSERT_TRUE(created.has_value());
  // Writing one field creates the variable at its full layout size, not just up to that field.
  EXPECT_EQ(created->data.size(), missing->Size);
  EXPECT_EQ(created->data[missing->Fields[0].Where.Offset], 1);
  // In UEFI these bits are non-volatile (1), boot service access (2) and runtime access (4), so
  // the new variable is one that outlasts a restart.
  EXPECT_EQ(created->attributes, 0x7u);
}

}  // namespace
}  // namespace previewtest
