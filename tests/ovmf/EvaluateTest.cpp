// The verdict of the real-firmware run (scripts/ovmf-evaluate.sh) on
// serial logs written by hand: what passes, and that every kind of bad run
// fails with a message naming the check and what the log showed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Checks a shell script's verdict by running it on small log and expectations files and comparing
// its exit code and printed text. Each test gets an emptied scratch directory; Evaluate writes
// both inputs there and passes them to Run, which starts bash through a pipe and collects a
// Verdict. A table of cases drives the parameterized test through Evaluate. The tests at the end
// call Run themselves, because they need an input that is absent or the expectations file kept in
// the project.
struct Verdict {
  // Exit code of the script, or -1 if it could not be started or did not end by a normal exit.
  int Exit;
  std::string Output;
};

class OvmfEvaluateTest : public ::testing::Test {
 protected:
  // Suite and test name together give each test its own directory. Parameterized names contain
  // slashes, so this can be several nested levels, which create_directories makes in one go.
  void SetUp() override {
    const auto* Info = ::testing::UnitTest::GetInstance()->current_test_info();
    Dir_ = fs::path(OVMF_TEST_SCRATCH) / (std::string(Info->test_suite_name()) + "." + Info->name());
    // Files left by an earlier run must go, since the missing-file tests rely on absent.log and
    // absent.txt not being there.
    fs::remove_all(Dir_);
    fs::create_directories(Dir_);
  }

  // Binary mode keeps CR LF and escape bytes exactly as the case spells them. The unnamed stream
  // is destroyed at the end of its statement, so the file is flushed and closed before the script
  // reads it.
  fs::path Write(const std::string& Name, const std::string& Text) {
    fs::path Path = Dir_ / Name;
    std::ofstream(Path, std::ios::binary) << Text;
    return Path;
  }

  static Verdict Run(const fs::path& Log, const fs::path& Expect) {
    // Single quotes keep a path with spaces in one argument, and 2>&1 puts error messages into the
    // same pipe, so a test can look for them in Output.
    std::string Command =
        "bash '" + std::string(OVMF_EVALUATE_SCRIPT) + "' '" + Log.string() + "' '" + Expect.string() + "' 2>&1";
    // Starting at -1 makes a failed popen differ from the codes 0, 1 and 2 that the tests expect.
    Verdict V{-1, {}};
    FILE* Pipe = popen(Command.c_str(), "r");
    if (Pipe == nullptr) return V;
    std::array<char, 512> Buffer{};
    while (fgets(Buffer.data(), Buffer.size(), Pipe) != nullptr) V.Output += Buffer.data();
    // pclose returns a wait status, not the exit code, so it has to be unpacked. It comes after
    // the read loop has reached end of file, so the output is complete.
    int Status = pclose(Pipe);
    V.Exit = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    return V;
  }

  Verdict Evaluate(const std::string& LogText, const std::string& ExpectText) {
    return Run(Write("serial.log", LogText), Write("expect.txt", ExpectText));
  }

  fs::path Dir_;
};

// What the firmware's terminal puts around the application's lines.
const std::string kScreenNoise = "\x1b[2J\x1b[01;01H\x1b[=3h\x1b[2J\x1b[01;01HBdsDxe: starting Boot0001\r\n\r\n";

struct Case {
  const char* Name;
  std::string Log;
  std::string Expect;
  // The table uses 0 for an accepted run and 1 for a rejected one; 2, for unusable input files,
  // has its own tests below.
  int Exit;
  std::string Message;  // must appear in the output
};

// GoogleTest finds this overload through the argument's type and prints the name instead of a byte
// dump of the struct.
void PrintTo(const Case& C, std::ostream* Out) { *Out << C.Name; }

// The fixture already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base.
class OvmfEvaluateCases : public OvmfEvaluateTest, public ::testing::WithParamInterface<Case> {};

TEST_P(OvmfEvaluateCases, GivesTheVerdict) {
  const Case& C = GetParam();
  Verdict V = Evaluate(C.Log, C.Expect);
  EXPECT_EQ(V.Exit, C.Exit) << V.Output;
  EXPECT_NE(V.Output.find(C.Message), std::string::npos) << "missing \"" << C.Message << "\" in:\n" << V.Output;
}

// A trailing ? in the expectations lets a check skip, but not fail or stay unreported:
// "fast_boot_cmos?" gives 0 for SKIP and 1 for FAIL or no line. These entries use kScreenNoise,
// which must stay defined above them in this file so that it is initialized first.
const Case kCases[] = {
    {"AllExpectedPass",
     kScreenNoise + "CHECK driver_load PASS LoadImage EFI_SUCCESS\r\nCHECK driver_start PASS StartImage "
                    "EFI_SUCCESS\r\nDONE 2 0 0\r\n",
     "# must pass\ndriver_load\ndriver_start\n", 0,
     "ovmf-evaluate: OK (2 checks reported: 2 pass, 0 fail, 0 skip; 2 expected to pass)"},
    {"SkipOfUnexpectedCheckIsFine",
     kScreenNoise + "CHECK driver_start PASS ok\r\nCHECK strings SKIP no package list\r\nDONE 1 0 1\r\n",
     "driver_start\n", 0, "1 skip"},
    {"EscapeSequenceBeforeCheckOnSameLine",
     "\x1b[=3h\x1b[40m\x1b[37mCHECK driver_start PASS ok\r\n\x1b[01;01HDONE 1 0 0\r\n", "driver_start\n", 0,
     "ovmf-evaluate: OK"},
    {"FailedCheckFailsTheRun",
     "CHECK driver_start PASS ok\r\nCHECK strings FAIL strings/de-DE/0x0001:EFI_NOT_FOUND\r\nDONE 1 1 0\r\n",
     "driver_start\n", 1, "check strings FAILED: strings/de-DE/0x0001:EFI_NOT_FOUND"},
    {"FailedCheckFailsEvenWhenNotExpected", "CHECK languages FAIL main=absent\r\nDONE 0 1 0\r\n", "", 1,
     "check languages FAILED: main=absent"},
    {"ExpectedCheckSkipped",
     "CHECK driver_start PASS ok\r\nCHECK languages SKIP no package list with a setup GUID is registered\r\nDONE 1 0 "
     "1\r\n",
     "driver_start\nlanguages\n", 1,
     "expected check languages to pass, it was skipped: no package list with a setup GUID is registered"},
    {"CheckThatMaySkipSkipped",
     "CHECK driver_start PASS ok\r\nCHECK fast_boot_cmos SKIP the machine does not answer the upper CMOS bank\r\n"
     "DONE 1 0 1\r\n",
     "driver_start\nfast_boot_cmos?\n", 0,
     "check fast_boot_cmos skipped, as it may: the machine does not answer the upper CMOS bank"},
    {"CheckThatMaySkipPassed", "CHECK fast_boot_cmos PASS bit 0 cleared\r\nDONE 1 0 0\r\n", "fast_boot_cmos?\n", 0,
     "ovmf-evaluate: OK (1 checks reported: 1 pass, 0 fail, 0 skip; 1 expected to pass)"},
    {"CheckThatMaySkipFailed", "CHECK fast_boot_cmos FAIL byte 0x6B 0xA5\r\nDONE 0 1 0\r\n", "fast_boot_cmos?\n", 1,
     "check fast_boot_cmos FAILED: byte 0x6B 0xA5"},
    {"CheckThatMaySkipNeverReported", "CHECK driver_start PASS ok\r\nDONE 1 0 0\r\n", "fast_boot_cmos?\n", 1,
     "expected check fast_boot_cmos never reported"},
    {"ExpectedCheckNeverReported", "CHECK driver_start PASS ok\r\nDONE 1 0 0\r\n", "driver_start\nroute_config\n", 1,
     "expected check route_config never reported"},
    {"NoDoneLine", kScreenNoise + "CHECK driver_start PASS ok\r\n", "driver_start\n", 1, "no DONE line"},
    {"DoneDisagreesWithLines", "CHECK driver_start PASS ok\r\nDONE 3 0 0\r\n", "driver_start\n", 1,
     "DONE reports 3 passed 0 failed, the log holds 1 PASS and 0 FAIL lines"},
    {"CheckReportedTwice", "CHECK driver_start PASS ok\r\nCHECK driver_start PASS ok\r\nDONE 2 0 0\r\n",
     "driver_start\n", 1, "check driver_start was reported 2 times"},
    {"BadNameInExpectations", "CHECK driver_start PASS ok\r\nDONE 1 0 0\r\n", "driver_start\nroute config\n", 1,
     "line 2: \"route config\" is not a check name"},
    {"EmptyLog", "", "driver_start\n", 1, "expected check driver_start never reported"},
    {"VerdictWordMustBeExact", "CHECK driver_start PASSED ok\r\nDONE 0 0 0\r\n", "driver_start\n", 1,
     "expected check driver_start never reported"},
};

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Logs, OvmfEvaluateCases, ::testing::ValuesIn(kCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Exit code 2 separates input that cannot be read from a run that was judged and rejected with 1.
TEST_F(OvmfEvaluateTest, MissingLogIsAnError) {
  Verdict V = Run(Dir_ / "absent.log", Write("expect.txt", "driver_start\n"));
  EXPECT_EQ(V.Exit, 2);
  EXPECT_NE(V.Output.find("does not exist or is not readable"), std::string::npos) << V.Output;
}

TEST_F(OvmfEvaluateTest, MissingExpectationsIsAnError) {
  Verdict V = Run(Write("serial.log", "DONE 0 0 0\r\n"), Dir_ / "absent.txt");
  EXPECT_EQ(V.Exit, 2);
  EXPECT_NE(V.Output.find("expectations file"), std::string::npos) << V.Output;
}

// The project's own expectations file names real checks only.
TEST_F(OvmfEvaluateTest, ProjectExpectationsParse) {
  // Two parent_path calls drop the script's file name and then its directory, which leads to the
  // project root.
  fs::path Expect = fs::path(OVMF_EVALUATE_SCRIPT).parent_path().parent_path() / "harness" / "ovmf" / "expect.txt";
  std::ifstream In(Expect);
  ASSERT_TRUE(In.good()) << Expect;
  std::string Log;
  std::string Name;
  int Count = 0;
  for (std::string Line; std::getline(In, Line);) {
    // The comment is cut off before trimming. "  driver_load  # loads" becomes "  driver_load  ",
    // with the first character at 2 and the last at 12, so 12 - 2 + 1 = 11 characters are kept.
    auto Hash = Line.find('#');
    if (Hash != std::string::npos) Line.resize(Hash);
    auto First = Line.find_first_not_of(" \t");
    if (First == std::string::npos) continue;
    Name = Line.substr(First, Line.find_last_not_of(" \t") - First + 1);
    if (!Name.empty() && Name.back() == '?') Name.pop_back();  // may skip, passes here
    Log += "CHECK " + Name + " PASS ok\r\n";
    ++Count;
  }
  // With no names the made-up log would be a bare "DONE 0 0 0", and the test would prove nothing
  // about the file.
  ASSERT_GT(Count, 0);
  // The pass count must equal the number of PASS lines written above, or the script rejects the
  // log for that reason alone.
  Log += "DONE " + std::to_string(Count) + " 0 0\r\n";
  Verdict V = Run(Write("serial.log", Log), Expect);
  EXPECT_EQ(V.Exit, 0) << V.Output;
}

}  // namespace
