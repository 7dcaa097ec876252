// The ifrdump tool run on hand-built package files: print mode, languages,
// --check on a good and on a broken copy.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "IfrBuilder.h"
#include "ifr/Text.h"

#ifndef IFRDUMP_PATH
#error "IFRDUMP_PATH must name the ifrdump executable"
#endif

namespace {

using ifrtest::Bytes;
using ifrtest::FormsBuilder;
using ifrtest::Q;
using ifrtest::StringsBuilder;

// status is the tool's exit code, or -1 when it could not be started or was ended by a signal.
struct ToolRun {
  int status = -1;
  std::string output;  // stdout and stderr
};

// Runs the tool through the shell and drains its pipe before collecting the exit status. args goes
// into the command line as it stands, so callers put the quotes around file paths themselves.
ToolRun Tool(const std::string& args) {
  ToolRun r;
  const std::string command = std::string("\"") + IFRDUMP_PATH + "\" " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
  // pclose waits for the child and gives a wait status, not an exit code, so it has to be unpacked
  // below.
  const int raw = pclose(pipe);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

const EFI_GUID kListGuid = {0x4D2B0B66, 0x3C1E, 0x4115, {0xB8, 0x10, 0x30, 0xEF, 0x86, 0x69, 0xEB, 0x08}};

// SetUp builds one package list in memory and notes where its condition and its REF lie. A test
// writes the list or a changed copy to disk, runs the tool on it and compares the output with
// those offsets.
class IfrDump : public ::testing::Test {
 protected:
  void SetUp() override {
    FormsBuilder b;
    b.Head();
    b.Form(1, 2);
    cond_ = b.SuppressIf();
    // The scope bit on the first operand opens an expression scope, so the END after OR closes the
    // expression and SUPPRESS_IF stays open for the REF. Questions 0x20 and 0x21 are declared
    // further down, which makes this a forward reference.
    b.EqIdVal(0x20, 1, true);
    b.EqIdVal(0x21, 2);
    b.Or();
    b.End();
    ref_ = b.Ref(Q{.id = 0xF001, .flags = 0x04, .prompt = 2}, 1);
    b.End();
    // Unchecked: the flagged option below gives its default (0).
    b.Checkbox(Q{.id = 0x7E, .varStore = 1, .offset = 3, .flags = 0x10, .prompt = 3}, 0x00);
    b.Option(3, 0, 1, true);
    b.End();
    // Both numerics stand under a condition that is constantly true, and each opens a scope of its
    // own. Of the last four ENDs, the first closes the second numeric, then come DISABLE_IF, the
    // form and the form set.
    b.DisableIf();
    b.True();
    b.Numeric(Q{.id = 0x20, .varStore = 1, .offset = 0, .flags = 0x10, .prompt = 0, .help = 0}, 1, 0, 255, 0);
    b.End();
    b.Numeric(Q{.id = 0x21, .varStore = 1, .offset = 1, .flags = 0x10, .prompt = 0, .help = 0}, 1, 0, 255, 0);
    b.End();
    b.End();
    b.End();
    b.End();
    forms_ = b.Package();
    const Bytes en = StringsBuilder("en-US").String(u"English").String(u"Drivers").String(u"Storage").EndBlock().Package();
    // Ids count up from 1, so Skip1(1) leaves id 3 without a text here, while en-US has "Storage"
    // there.
    const Bytes de = StringsBuilder("de-DE").String(u"Deutsch").String(u"Treiber").Skip1(1).EndBlock().Package();
    list_ = ifrtest::PackageList(kListGuid, {en, de, forms_});
    // The list header takes 20 bytes, a 16-byte GUID and a 4-byte length, and the forms package
    // comes after both string packages.
    formsAt_ = 20 + en.size() + de.size();
    dir_ = ::testing::TempDir();
  }

  void TearDown() override {
    for (const std::string& path : written_) std::remove(path.c_str());
  }

  std::string Write(const std::string& name, const Bytes& bytes) {
    // The process id keeps test processes that run side by side from overwriting each other's
    // files.
    const std::string path = dir_ + "/ifrdump_test_" + std::to_string(getpid()) + "_" + name + ".bin";
    written_.push_back(path);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The stream is flushed and closed as it leaves scope here, so the tool finds the complete
    // file.
    return path;
  }

  // Looks for the text anywhere in the output, not for a whole line. A miss is reported with the
  // full output and does not stop the test.
  static void ExpectLine(const std::string& output, const std::string& text) {
    EXPECT_NE(output.find(text), std::string::npos) << "missing: " << text << "\n--- output ---\n" << output;
  }

  Bytes forms_, list_;
  // cond_ and ref_ count from the start of the forms package, formsAt_ from the start of the list;
  // a sum of the two is the file offset that the tool prints.
  std::size_t cond_ = 0, ref_ = 0, formsAt_ = 0;
  std::string dir_;
  std::vector<std::string> written_;
};

TEST_F(IfrDump, PrintsTheOpcodeTreeVarstoresAndResolvedStrings) {
  const ToolRun r = Tool("--opcodes \"" + Write("list", list_) + "\"");
  ASSERT_EQ(r.status, 0) << r.output;
  ExpectLine(r.output, "package list, length " + ifr::Hex(list_.size()) + ", GUID 4D2B0B66-3C1E-4115-B810-30EF8669EB08");
  // 0x34 is 52: 46 fixed header bytes plus six for "en-US" and its NUL.
  ExpectLine(r.output, "language \"en-US\", name 0x1 \"English\", HdrSize 0x34, StringInfoOffset 0x34, 3 strings");
  ExpectLine(r.output, "language \"de-DE\", name 0x1 \"Deutsch\"");
  ExpectLine(r.output, "strings resolved in en-US");
  ExpectLine(r.output, "varstore 0x0001 \"Setup\" guid FB3B9ECE-4ABA-4933-B49D-B4D67D892351 size 0x10");
  ExpectLine(r.output, "form 0x0001 title 0x2 \"Drivers\"");
  // The condition, its first operand opening the expression scope, the inner END.
  ExpectLine(r.output, ifr::Hex(formsAt_ + cond_, 6) + "   2      SUPPRESS_IF {  when (q0x20 == 0x1 OR q0x21 == 0x2)");
  ExpectLine(r.output, "EQ_ID_VAL {  question 0x0020 == 0x1");
  ExpectLine(r.output, "END  closes expression scope of EQ_ID_VAL");
  ExpectLine(r.output, ifr::Hex(formsAt_ + ref_, 6) + "  15        REF  goto question 0xF001 prompt 0x2 \"Drivers\"");
  ExpectLine(r.output, "qflags 0x04 (callback) to form 0x1  if SUPPRESS_IF@" + ifr::Hex(formsAt_ + cond_, 4));
  ExpectLine(r.output, "option 0x3 \"Storage\" value 0 type 0x00 flags 0x10 (standard default) (ignored: under a checkbox)");
  ExpectLine(r.output, "GUID  class 0x00C9");
}

TEST_F(IfrDump, ResolvesStringsInTheChosenLanguage) {
  const std::string path = Write("lang", list_);
  const ToolRun de = Tool("--opcodes --lang de-DE \"" + path + "\"");
  ASSERT_EQ(de.status, 0) << de.output;
  ExpectLine(de.output, "strings resolved in de-DE");
  ExpectLine(de.output, "prompt 0x2 \"Treiber\"");
  ExpectLine(de.output, "option 0x3 (no text in de-DE)");
  // A language that the file lacks is an error with status 1, not a silent fall back to en-US.
  const ToolRun fr = Tool("--lang fr-FR \"" + path + "\"");
  EXPECT_EQ(fr.status, 1);
  ExpectLine(fr.output, "no string package for language \"fr-FR\"; present: en-US de-DE");
}

TEST_F(IfrDump, CheckSaysOkOnAGoodFileAndNamesTheFaultOfABrokenCopy) {
  const ToolRun good = Tool("--check \"" + Write("good", list_) + "\"");
  EXPECT_EQ(good.status, 0);
  // An exact comparison, so a stray warning on stdout or stderr fails the test too.
  EXPECT_EQ(good.output, "OK\n");

  // The REF now goes to form 0x7, which does not exist.
  Bytes broken = list_;
  // Byte 13 of the REF is the low byte of its form id, after the 2-byte opcode header and 11 bytes
  // of question fields. No length changes, so the goto is the single fault.
  broken[formsAt_ + ref_ + 13] = 0x07;
  const ToolRun bad = Tool("--check \"" + Write("broken", broken) + "\"");
  EXPECT_EQ(bad.status, 1);
  ExpectLine(bad.output, "offset " + ifr::Hex(formsAt_ + ref_, 4) + ": goto question 0xF001 goes to form 0x0007");
  EXPECT_EQ(bad.output.find("OK"), std::string::npos);
}

TEST_F(IfrDump, ReadsABareFormsPackageAndAPackageArray) {
  const ToolRun bare = Tool("--opcodes \"" + Write("bare", forms_) + "\"");
  ASSERT_EQ(bare.status, 0) << bare.output;
  ExpectLine(bare.output, "forms package, length " + ifr::Hex(forms_.size()));
  ExpectLine(bare.output, "form 0x0001 title 0x2\n");  // no strings to resolve
  const ToolRun array = Tool("--check \"" + Write("array", ifrtest::PackageArray({forms_})) + "\"");
  EXPECT_EQ(array.status, 0) << array.output;
}

TEST_F(IfrDump, CheckIsStrictAndPrintingIsLenientAboutUnknownOpcodes) {
  FormsBuilder b;
  b.Head();
  b.Form(1, 2);
  const std::size_t unknown = b.Op(0x4A, {1, 2});
  b.End();
  b.End();
  // This is a bare forms package, so offsets within the package are also file offsets.
  const std::string path = Write("unknown", b.Package());
  const ToolRun check = Tool("--check \"" + path + "\"");
  EXPECT_EQ(check.status, 1);
  ExpectLine(check.output, "offset " + ifr::Hex(unknown, 4) + ": OPCODE_0x4A");
  const ToolRun print = Tool("--opcodes \"" + path + "\"");
  EXPECT_EQ(print.status, 0) << print.output;
  ExpectLine(print.output, "OPCODE_0x4A  skipped:");
  const ToolRun outline = Tool("\"" + path + "\"");
  EXPECT_EQ(outline.status, 0) << outline.output;
  ExpectLine(outline.output, "skipped: OPCODE_0x4A");
  const ToolRun lenientCheck = Tool("--check --lenient \"" + path + "\"");
  EXPECT_EQ(lenientCheck.status, 0) << lenientCheck.output;
}

TEST_F(IfrDump, RejectsBadArguments) {
  struct Row {
    const char* args;
    int status;
    const char* message;
  };
  // Status 2 stands for a bad command line, status 1 for a file that cannot be opened. The rows
  // naming "x" expect the option error, so options are judged before the file matters.
  for (const Row& row : {Row{"", 2, "no file given"}, Row{"--bogus x", 2, "unknown option \"--bogus\""},
                         Row{"--lang", 2, "--lang needs a language code"},
                         Row{"--format xml x", 2, "unknown --format \"xml\""},
                         Row{"/nonexistent/file.bin", 1, "cannot open \"/nonexistent/file.bin\""}}) {
    SCOPED_TRACE(row.args);
    const ToolRun r = Tool(row.args);
    EXPECT_EQ(r.status, row.status) << r.output;
    ExpectLine(r.output, row.message);
  }
}

}  // namespace
