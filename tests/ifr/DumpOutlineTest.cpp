// The dump tool's outline (conditions in words, storage by layout field)
// and its search for package arrays in PE images, on hand-built packages
// and images, directly and through the ifrdump command.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "Dump.h"
#include "IfrBuilder.h"
#include "Image.h"
#include "ifr/Reader.h"
#include "ifr/Text.h"

namespace {

using ifrtest::Bytes;
using ifrtest::FormsBuilder;
using ifrtest::Q;
using ifrtest::StringsBuilder;

// This is a plain substring search, so the newline that ends an expected text pins the end of its
// line, and a block of several lines also pins their order and the indentation of each line after
// the first. A miss does not end the test, so one run can report several absent lines.
void ExpectLine(const std::string& output, const std::string& text) {
  EXPECT_NE(output.find(text), std::string::npos) << "missing: " << text << "\n--- output ---\n" << output;
}

// A layout table of one variable, as the generated header writes them.
constexpr SetupLayout::FieldEntry kFlagsFields[] = {{"Editable", {0, 1}}, {"Count", {2, 2}}};
constexpr SetupLayout::VariableEntry kLayouts[] = {
    {"Flags", u"Flags", ifrtest::kVarGuid, 1, 4, kFlagsFields, 2},
};

// Strings 1-4: "English", "Top", "Mode", "Fast".
Bytes English() {
  // String ids follow the order of these calls, and the forms refer to them by number: form title
  // 2 is "Top", prompt 3 is "Mode" and option text 4 is "Fast". A string inserted earlier in the
  // chain would shift every id after it.
  return StringsBuilder("en-US").String(u"English").String(u"Top").String(u"Mode").String(u"Fast").EndBlock().Package();
}

// The conditions read questions 0x10 and 0x11, which are declared only at the end of the form, so
// the dump has to resolve forward references. Expressions are in postfix order. One of several
// opcodes opens a scope with its first opcode and needs its own End, while a single opcode needs
// none. The remaining Ends close question, condition, form and form set from the inside out.
Bytes OutlineForms() {
  FormsBuilder b;
  b.FormSet();
  b.Class(0xC1);
  b.Subclass(0);
  b.DefaultStore(0, 0);
  b.DefaultStore(0, 1);
  b.VarStore(1, 4, "Flags");
  b.Form(1, 2);
  b.SuppressIf();
  b.EqIdVal(0x10, 0);
  b.GrayOutIf();  // below 3
  // The values 0, 1 and 2 joined by Or form an unbroken run from zero, which the dump words as
  // "below 3".
  b.EqIdVal(0x11, 0, true);
  b.EqIdVal(0x11, 1);
  b.Or();
  b.EqIdVal(0x11, 2);
  b.Or();
  b.End();
  // Offset 1 is the byte without a layout field and 0x04 is the callback flag, which gives "Flags
  // byte 1, callback" in the outline.
  b.OneOf(Q{.id = 1, .varStore = 1, .offset = 1, .flags = 0x04, .prompt = 3}, 1, 0, 1);
  b.Option(4, 0);
  b.Option(3, 1, 1, true);
  b.End();
  b.End();
  b.End();
  b.SuppressIf();  // at least 2, and not 5
  // With Count at 1 the first Or yields true and Not turns it false, so And fails. With 4 both
  // halves hold, and with 5 the second Not gives false.
  b.EqIdVal(0x11, 0, true);
  b.EqIdVal(0x11, 1);
  b.Or();
  b.Not();
  b.EqIdVal(0x11, 5);
  b.Not();
  b.And();
  b.End();
  // Offset 2 and width 2 are also those of question 0x11, so both questions print as Flags.Count.
  b.Numeric(Q{.id = 2, .varStore = 1, .offset = 2, .prompt = 3}, 2, 1, 9, 1);
  b.DefaultU16(0, 4);
  b.End();
  b.End();
  b.SuppressIf();  // one of 1 or 3, or the other question
  // The gap at 2 keeps these values from being a run, so the dump lists them as "one of 1, 3".
  b.EqIdVal(0x11, 1, true);
  b.EqIdVal(0x11, 3);
  b.Or();
  b.EqIdVal(0x10, 1);
  b.Or();
  b.End();
  // No varstore is given, so varStore stays 0 and the outline names the real-time clock as the
  // storage.
  b.DateOp(Q{.id = 3, .prompt = 2});
  b.DefaultDate(2015, 1, 1);
  b.End();
  b.End();
  b.DisableIf();
  // A constant condition has no question to name, hence "always disabled". The two numerics under
  // it have no prompt text, yet the conditions above take their names from the storage of these
  // two.
  b.True();
  b.Numeric(Q{.id = 0x10, .varStore = 1, .offset = 0, .prompt = 0, .help = 0}, 1, 0, 255, 0);
  b.End();
  b.Numeric(Q{.id = 0x11, .varStore = 1, .offset = 2, .prompt = 0, .help = 0}, 2, 0, 65535, 0);
  b.End();
  b.End();
  b.End();
  b.End();
  return b.Package();
}

TEST(DumpOutline, PrintsItemsStorageByFieldAndConditionsInWords) {
  auto read = ifr::ReadPackageArray(ifrtest::PackageArray({English(), OutlineForms()}));
  ASSERT_TRUE(read.ok()) << read.error().ToString();
  ifrdump::DumpOptions options;
  options.layouts = kLayouts;
  std::ostringstream out, err;
  ASSERT_TRUE(ifrdump::Dump(*read, options, out, err));
  const std::string text = out.str();
  // Title 0x3F3 is not among the four strings of the package, so the dump prints the bare id
  // instead of a quoted text. The five questions include the two that are disabled.
  ExpectLine(text,
             "  form set 23D6D0FE-1F6F-4260-8AE2-5E97BF09B0C9 string 0x3F3: 1 form(s), 1 varstore(s), 5 question(s), "
             "class 0x00C1, subclass 0x0000\n");
  ExpectLine(text, "    varstore 0x0001 Flags, 4 bytes, FB3B9ECE-4ABA-4933-B49D-B4D67D892351\n");
  ExpectLine(text, "    form 0x0001 \"Top\"\n");
  // Nested conditions indent their contents one step further each, so this block checks the
  // nesting as well as the wording.
  ExpectLine(text,
             "      hidden when question 0x0010 [Flags.Editable] is 0:\n"
             "        grayed out when question 0x0011 [Flags.Count] is below 3:\n"
             "          one-of \"Mode\"  [question 0x0001, Flags byte 1, callback]\n"
             "            option 0 \"Fast\"\n"
             "            option 1 \"Mode\"  (standard default)\n");
  ExpectLine(text,
             "      hidden when question 0x0011 [Flags.Count] is at least 2 and question 0x0011 [Flags.Count] is "
             "not 5:\n"
             "        numeric \"Mode\" 1..9 step 1  [question 0x0002, Flags.Count]\n"
             "          default 4\n");
  ExpectLine(text,
             "      hidden when question 0x0011 [Flags.Count] is one of 1, 3 or question 0x0010 "
             "[Flags.Editable] is 1:\n"
             "        date \"Top\"  [question 0x0003, real-time clock]\n"
             "          default 2015-01-01\n");
  ExpectLine(text,
             "      always disabled:\n"
             "        numeric (no prompt) 0..255 step 0  [question 0x0010, Flags.Editable]\n"
             "        numeric (no prompt) 0..65535 step 0  [question 0x0011, Flags.Count]\n");
}

TEST(DumpOutline, StorageWithoutAFieldIsNamedByByte) {
  // A field name needs both offset and width to match. Two bytes at 2 are Count, one byte at 2 is
  // only part of it, and two bytes at 1 straddle its start, so the last two fall back to byte
  // numbers.
  EXPECT_EQ(ifrdump::StorageName(kLayouts, "Flags", 2, 2), "Flags.Count");
  EXPECT_EQ(ifrdump::StorageName(kLayouts, "Flags", 2, 1), "Flags byte 2");
  EXPECT_EQ(ifrdump::StorageName(kLayouts, "Flags", 1, 2), "Flags bytes 1-2");
  // A varstore without a layout entry still gets a name, built from its own name and the byte.
  EXPECT_EQ(ifrdump::StorageName(kLayouts, "Other", 0, 1), "Other byte 0");
}

// ---------------------------------------------------------------------------
// PE images
// ---------------------------------------------------------------------------

void Put32At(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put16At(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// The data is given without padding: its exact size becomes the virtual size, and PeImage pads
// only the copy in the file.
struct Section {
  std::string name;
  std::uint32_t rva;
  Bytes data;
};

// A minimal PE32+ file: DOS header, PE signature, COFF header, a 240-byte
// optional header, the section table and each section's data at 0x200
// steps.
Bytes PeImage(const std::vector<Section>& sections, std::uint16_t magic = 0x20B) {
  // These come to 0x40, 0x58 and 0x148. Section data starts at 0x200, which leaves 184 bytes for
  // the table, enough for four headers of 40 bytes.
  const std::size_t pe = 0x40, optional = pe + 4 + 20, table = optional + 240;
  std::size_t at = 0x200;
  Bytes b(at, 0);
  b[0] = 'M';
  b[1] = 'Z';
  // The DOS header's field at 0x3C holds the file offset of the PE signature, which is how a
  // reader gets from "MZ" to the rest.
  Put32At(b, 0x3C, pe);
  b[pe] = 'P';
  b[pe + 1] = 'E';
  Put16At(b, pe + 4, 0x8664);
  Put16At(b, pe + 6, static_cast<std::uint16_t>(sections.size()));
  // The section table is located by adding this size to the start of the optional header, so it
  // has to agree with the 240 used for table.
  Put16At(b, pe + 20, 240);
  Put16At(b, optional, magic);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const std::size_t h = table + 40 * i;
    // The name field is eight bytes wide. Shorter names keep the zeros already in the buffer.
    for (std::size_t k = 0; k < sections[i].name.size() && k < 8; ++k)
      b[h + k] = static_cast<std::uint8_t>(sections[i].name[k]);
    // Rounds up to a multiple of 0x200: 32 bytes take 0x200 and 0x201 bytes take 0x400, while an
    // empty section takes nothing.
    const std::uint32_t raw = static_cast<std::uint32_t>((sections[i].data.size() + 0x1FF) & ~std::size_t{0x1FF});
    Put32At(b, h + 8, static_cast<std::uint32_t>(sections[i].data.size()));
    Put32At(b, h + 12, sections[i].rva);
    Put32At(b, h + 16, raw);
    Put32At(b, h + 20, static_cast<std::uint32_t>(at));
    // The buffer has to grow before the copy. The added zeros are the padding up to the next
    // section.
    b.resize(at + raw, 0);
    std::copy(sections[i].data.begin(), sections[i].data.end(), b.begin() + static_cast<long>(at));
    at += raw;
  }
  return b;
}

std::vector<std::uint8_t> Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Decides for ScanImage whether a candidate really is a package array, by parsing it in full.
// Lenient mode lets opcodes outside the supported subset pass, so they do not hide an array.
bool ReadsLeniently(std::span<const std::uint8_t> candidate, std::size_t) {
  ifr::ReadOptions any;
  any.lenient = true;
  return ifr::ReadPackageArray(candidate, any).ok();
}

struct TestImage {
  Bytes bytes;
  std::size_t stringsAt = 0, formsAt = 0;  // file offsets of the two arrays
};

// .text holds code-like bytes and two near misses: a length 8 followed by
// an empty forms package, and a well-formed header walk over bytes that
// are no forms package. .rdata holds padding, the string array and the
// forms array.
TestImage MakeImage() {
  const Bytes strings = ifrtest::PackageArray({English()});
  const Bytes forms = ifrtest::PackageArray({OutlineForms()});
  // The second near miss starts at byte 13: array length 16 is exactly 4 plus a package of 12
  // bytes with the forms type. Its body begins like a form set of 39 bytes, which cannot fit in
  // the 8 bytes left, so only a real parse turns it down.
  const Bytes code = {0x55, 0x48, 0x89, 0xE5, 0x08, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x02, 0xC3, 0x10, 0x00, 0x00,
                      0x00, 0x0C, 0x00, 0x00, 0x02, 0x0E, 0xA7, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x90, 0x90};
  // Six bytes of padding put the string array at 0x406, which is no multiple of four, so a scan in
  // steps of four would miss it.
  const Bytes pad(6, 0xCC);
  TestImage image;
  image.bytes = PeImage({{".text", 0x1000, code}, {".rdata", 0x2000, Cat({pad, strings, pad, forms})}});
  // The 32 bytes of .text fill one 0x200 step from 0x200 on, so the data of .rdata starts at
  // 0x400.
  image.stringsAt = 0x400 + pad.size();
  image.formsAt = image.stringsAt + strings.size() + pad.size();
  return image;
}

TEST(ImageScan, FindsTheArraysAndPassesOverNearMisses) {
  const TestImage made = MakeImage();
  ASSERT_TRUE(ifrdump::LooksLikePeImage(made.bytes));
  ifrdump::Image image;
  // An empty string means success. Otherwise the result is the fault's text.
  ASSERT_EQ(ifrdump::ScanImage(made.bytes, image, ReadsLeniently), "");
  EXPECT_TRUE(image.pe32Plus);
  EXPECT_EQ(image.machine, 0x8664);
  ASSERT_EQ(image.sections.size(), 2u);
  EXPECT_EQ(image.sections[1].name, ".rdata");
  ASSERT_EQ(image.arrays.size(), 2u);
  EXPECT_EQ(image.arrays[0].fileOffset, made.stringsAt);
  EXPECT_EQ(image.arrays[0].section, ".rdata");
  // The address is the section's own plus the distance into its data, here 0x2000 + 6.
  EXPECT_EQ(image.arrays[0].rva, 0x2000u + (made.stringsAt - 0x400));
  EXPECT_EQ(image.arrays[0].types, std::vector<std::uint8_t>{0x04});
  EXPECT_EQ(image.arrays[1].fileOffset, made.formsAt);
  EXPECT_EQ(image.arrays[1].types, std::vector<std::uint8_t>{0x02});
}

TEST(ImageScan, RefusesWhatIsNoPeImage) {
  struct Row {
    const char* what;
    Bytes bytes;
    std::string fault;
  };
  Bytes truncated = PeImage({{".rdata", 0x2000, Bytes(16, 0)}});
  // Ten bytes of the one 40-byte section header remain, while the COFF header still counts one
  // section.
  truncated.resize(0x40 + 4 + 20 + 240 + 10);  // the section table cut off
  const Row rows[] = {
      {"not MZ", Bytes(0x100, 0), "not a PE image (no 'MZ' header pointing at a 'PE\\0\\0' signature)"},
      {"PE32 magic other", PeImage({}, 0x107),
       "optional-header magic 0x0107 is neither PE32+ (0x020B) nor PE32 (0x010B)"},
      {"cut section table", truncated, "the section table (1 sections) is cut off"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ifrdump::Image image;
    EXPECT_EQ(ifrdump::ScanImage(row.bytes, image, ReadsLeniently), row.fault);
  }
}

// The command: an image is recognised by itself, its forms print with the
// image's strings, --check validates every array.
struct ToolRun {
  // Stays -1 when the command could not be started or did not exit normally, so it matches neither
  // of the exit codes the tests expect.
  int status = -1;
  std::string output;
};

// The line goes through the shell, so callers quote paths themselves. Standard error is merged
// into the output, which lets the tests look for messages wherever the tool prints them.
ToolRun Tool(const std::string& args) {
  ToolRun r;
  const std::string command = std::string("\"") + IFRDUMP_PATH + "\" " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
  const int raw = pclose(pipe);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

class ImageTool : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const Bytes& bytes) {
    // The process id keeps test processes that run at the same time from writing to the same file.
    path_ = ::testing::TempDir() + "/ifrdump_image_" + std::to_string(getpid()) + "_" + name + ".efi";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the tool opens it.
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path_;
  }
  void TearDown() override { std::remove(path_.c_str()); }
  std::string path_;
};

TEST_F(ImageTool, PrintsEveryArrayWithTheImagesStrings) {
  const TestImage made = MakeImage();
  const std::string path = Write("good", made.bytes);
  const ToolRun r = Tool("\"" + path + "\"");
  ASSERT_EQ(r.status, 0) << r.output;
  ExpectLine(r.output, "PE32+ image, machine 0x8664, 2 sections, 2 package arrays\n");
  ExpectLine(r.output, "  package array at file offset " + ifr::Hex(made.formsAt, 8) + " (RVA " +
                           ifr::Hex(0x2000 + made.formsAt - 0x400, 8) + " in .rdata), length ");
  ExpectLine(r.output, "    form 0x0001 \"Top\"\n");  // strings from the other array
  const ToolRun check = Tool("--check \"" + path + "\"");
  EXPECT_EQ(check.status, 0) << check.output;
  // The whole output is compared, so a stray warning on either stream would fail this.
  EXPECT_EQ(check.output, "OK (2 package arrays in the image)\n");
}

TEST_F(ImageTool, AnImageWithoutArraysOrWithABrokenOneFails) {
  const ToolRun none = Tool("\"" + Write("none", PeImage({{".text", 0x1000, Bytes(64, 0x90)}})) + "\"");
  EXPECT_EQ(none.status, 1);
  ExpectLine(none.output, "no package arrays found in the image's sections");

  // A second standard default in the forms array: the array is still
  // found and printed, and --check, which applies the form-set rules,
  // names the fault with its file offset.
  TestImage made = MakeImage();
  Bytes broken = made.bytes;
  const std::size_t length = broken[made.formsAt] | (broken[made.formsAt + 1] << 8) | (broken[made.formsAt + 2] << 16);
  // With the array's file offset as base, the recorded opcode offsets are file offsets and can
  // index the image bytes directly.
  auto read = ifr::ReadPackageArray(std::span(broken).subspan(made.formsAt, length), {.baseOffset = made.formsAt});
  ASSERT_TRUE(read.ok()) << read.error().ToString();
  const ifr::Option& fast = read->forms[0].formSets[0].forms[0].statements[0].options[0];
  // The flags follow the opcode, the length byte and the two-byte text id, hence + 4.
  broken[fast.op.offset + 4] |= EFI_IFR_OPTION_DEFAULT;  // flags byte of option 0
  const std::string path = Write("broken", broken);
  const ToolRun print = Tool("\"" + path + "\"");
  EXPECT_EQ(print.status, 0) << print.output;
  const ToolRun check = Tool("--check \"" + path + "\"");
  EXPECT_EQ(check.status, 1);
  // Option 0 is 7 bytes long, so + 7 is option 1. It was flagged from the start, and now that
  // option 0 is flagged too, it counts as the second default.
  ExpectLine(check.output, "package array at file offset " + ifr::Hex(made.formsAt, 8) + ": offset " +
                               ifr::Hex(fast.op.offset + 7, 4) +
                               ": one-of question 0x0001 has a second standard default");
}

}  // namespace
