// The real-firmware checks of harness/ovmf run against the simulated
// firmware, with the expectations of the OVMF runs (expect.txt).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Harness.h"
#include "HostFirmware.h"
#include "core/ServiceContext.h"
#include "forms/FormPackages.h"
#include "siblings/SiblingProtocols.h"
#include "sysinfo/SystemInformation.h"

namespace {

using ovmfhost::RunReport;

// Runs the checks on a simulated firmware and tests both that a correct driver passes and that a
// broken one is caught. Two cached reports, with and without sibling services, serve the tests
// that look up each expected check and judge the whole run. The fault cases each start a run of
// their own, with changed options or a callback that damages the machine after the driver's entry
// point, and then require a FAIL and a rejected run. The last tests feed plain text to the
// expectations reader, the output parser and Judge, with no firmware run.
std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The boot checks expect.txt requires; problems with the file go to
// ExpectationsFileIsWellFormed.
std::vector<std::string> BootExpectations(std::vector<std::string>* problems = nullptr) {
  // ReadFile gives an empty string for a file it cannot open, which looks the same as an empty
  // file, so readability is tested first.
  std::ifstream probe(OVMF_EXPECTATIONS_FILE);
  if (!probe) {
    if (problems != nullptr) problems->push_back("cannot read " OVMF_EXPECTATIONS_FILE);
    // An empty list leaves ExpectedCheck with no tests at all instead of a failure;
    // ExpectationsFileIsWellFormed is what turns red then.
    return {};
  }
  return ovmfhost::ReadBootExpectations(ReadFile(OVMF_EXPECTATIONS_FILE), problems);
}

// One run per platform, shared by the tests of one process: the standard
// platform with the sibling services, and one without them, as OVMF is
// (there the status variables follow their no-sibling rules).
const RunReport& StandardRun() {
  // The function-local static runs the checks on the first call and keeps the report until the
  // process ends, so references and pointers to it stay valid.
  static const RunReport report = ovmfhost::RunHostChecks();
  return report;
}

const RunReport& WithoutSiblingsRun() {
  // The lambda is called at once, which lets the options be set up while the report itself stays
  // const.
  static const RunReport report = [] {
    ovmfhost::RunOptions options;
    options.platform.siblings = false;
    return ovmfhost::RunHostChecks(options);
  }();
  return report;
}

std::string Lines(const std::vector<std::string>& problems) {
  std::string out;
  for (const auto& p : problems) out += "  " + p + "\n";
  return out;
}

// --- Both platforms meet every expectation ------------------------------------

TEST(HostChecks, ExpectationsFileIsWellFormed) {
  std::vector<std::string> problems;
  const auto expected = BootExpectations(&problems);
  EXPECT_TRUE(problems.empty()) << Lines(problems);
  // A file holding nothing but comments would produce no problem, yet would leave the per-check
  // tests below without parameters.
  EXPECT_FALSE(expected.empty()) << "expect.txt names no boot check";
}

class ExpectedCheck : public ::testing::TestWithParam<std::string> {
 protected:
  // Returns void because ASSERT_NE leaves the function with a plain return; that also keeps the
  // next line from dereferencing a null check.
  static void ExpectPass(const RunReport& report, const std::string& name) {
    const auto* check = report.Find(name);
    ASSERT_NE(check, nullptr) << "never reported; the run printed:\n" << report.Text();
    EXPECT_EQ(check->verdict, "PASS") << check->detail;
  }
};

TEST_P(ExpectedCheck, PassesOnTheStandardPlatform) { ExpectPass(StandardRun(), GetParam()); }

TEST_P(ExpectedCheck, PassesWithoutSiblingServices) { ExpectPass(WithoutSiblingsRun(), GetParam()); }

// The list is built before the tests run, so problems are not collected here. Check names serve
// directly as test names, which works because the reader drops malformed and repeated ones.
INSTANTIATE_TEST_SUITE_P(Expect, ExpectedCheck, ::testing::ValuesIn(BootExpectations()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// Judge looks at the run as a whole and so catches what the per-name tests cannot: a failed check
// that is not listed, a check reported twice, or a DONE line that does not match the counts.
TEST(HostChecks, RunsMeetTheVerdictRuleOfTheOvmfRuns) {
  for (const RunReport* report : {&StandardRun(), &WithoutSiblingsRun()}) {
    // Comparing addresses works because StandardRun returns the same object on each call.
    SCOPED_TRACE(report == &StandardRun() ? "standard platform" : "without siblings");
    EXPECT_EQ(report->appStatus, EFI_SUCCESS);
    const auto problems = ovmfhost::Judge(*report, BootExpectations());
    EXPECT_TRUE(problems.empty()) << Lines(problems) << "the run printed:\n" << report->Text();
  }
}

// A check that the application reports but expect.txt does not name would
// be allowed to skip unnoticed in both firmwares.
TEST(HostChecks, EveryReportedCheckIsExpected) {
  const RunReport& report = StandardRun();
  const auto expected = BootExpectations();
  // An empty report would let the loop below pass without comparing a single name.
  ASSERT_FALSE(report.checks.empty()) << report.Text();
  for (const auto& check : report.checks) {
    EXPECT_NE(std::find(expected.begin(), expected.end(), check.name), expected.end())
        << "check " << check.name << " (" << check.verdict << ") is not in expect.txt";
  }
}

// --- The checks catch a driver that gets things wrong -------------------------
//
// Each fault is put into the driver's work right after its entry point
// returns, on an otherwise standard platform; the named check must fail
// and the run must not pass.

EFI_HII_DATABASE_PROTOCOL* Database(sim::Platform& platform) {
  // The result is not checked for null here, and the callers dereference it directly, so this is
  // for platforms that have the HII database.
  return static_cast<EFI_HII_DATABASE_PROTOCOL*>(platform.machine().FindProtocol(gEfiHiiDatabaseProtocolGuid));
}

// Searches the driver's own global gSetup, so it is meant for use after the driver's entry point
// has filled it. Gives nullptr when no instance carries the Main GUID; the caller asserts on that.
EFI_HANDLE MainDriverHandle() {
  for (UINTN i = 0; i < FORM_SET_COUNT; ++i) {
    if (FormSetGuidEquals(gSetup.Instances[i].FormSetGuid, MainFormSetGuid)) return gSetup.Instances[i].DriverHandle;
  }
  return nullptr;
}

// The configuration-access interface of every form-set handle replaced by
// one that passes through these functions.
EFI_HII_CONFIG_ACCESS_PROTOCOL gRealAccess{};
// Installed by address, so it needs static storage. The replacement functions are plain function
// pointers that can capture nothing, which is why the real interface sits in a global as well.
EFI_HII_CONFIG_ACCESS_PROTOCOL gFaultyAccess{};

// A null argument keeps the real function for that member. Both globals are overwritten for each
// handle and end up holding the last one's interface, so this relies on the handles' interfaces
// being interchangeable. A failed assertion leaves this helper but not the callback that called
// it; the test is still marked as failed.
void ReplaceConfigAccess(sim::Platform& platform, EFI_HII_ACCESS_EXTRACT_CONFIG extract,
                         EFI_HII_ACCESS_ROUTE_CONFIG route) {
  sim::Machine& machine = platform.machine();
  for (EFI_HANDLE handle : machine.HandlesWith(gEfiHiiConfigAccessProtocolGuid)) {
    auto* real =
        static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL*>(machine.FindProtocol(handle, gEfiHiiConfigAccessProtocolGuid));
    // The copy is taken before the reinstall. The replacements later call through it and pass its
    // address as the This pointer, not the address of the driver's own interface.
    gRealAccess = *real;
    gFaultyAccess = *real;
    if (extract != nullptr) gFaultyAccess.ExtractConfig = extract;
    if (route != nullptr) gFaultyAccess.RouteConfig = route;
    ASSERT_EQ(machine.BootServices()->ReinstallProtocolInterface(handle, &gEfiHiiConfigAccessProtocolGuid, real,
                                                                 &gFaultyAccess),
              EFI_SUCCESS);
  }
}

// ExtractConfig that hands back other bytes than the stored ones.
EFI_STATUS EFIAPI ExtractOtherBytes(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* Request, CHAR16** Progress,
                                    CHAR16** Results) {
  EFI_STATUS status = gRealAccess.ExtractConfig(&gRealAccess, Request, Progress, Results);
  if (!EFI_ERROR(status) && Results != nullptr && *Results != nullptr) {
    // "&VALUE=" is seven characters long, so index 7 is the first hex digit of the first value.
    // "&VALUE=00" becomes "&VALUE=10" and "&VALUE=A5" becomes "&VALUE=05": length and syntax stay
    // valid, and the fault shows only when the bytes are compared.
    CHAR16* value = const_cast<CHAR16*>(StrStr(*Results, u"&VALUE="));
    if (value != nullptr) value[7] = value[7] == u'0' ? u'1' : u'0';
  }
  return status;
}

// ExtractConfig that answers right but leaves *Progress at the request.
EFI_STATUS EFIAPI ExtractKeepsProgressAtStart(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* Request,
                                              CHAR16** Progress, CHAR16** Results) {
  EFI_STATUS status = gRealAccess.ExtractConfig(&gRealAccess, Request, Progress, Results);
  // On success UEFI wants *Progress at the terminating null of the request. Status and results
  // remain correct here, so a check has to look at the pointer itself to notice.
  if (!EFI_ERROR(status) && Progress != nullptr) *Progress = const_cast<CHAR16*>(Request);
  return status;
}

// RouteConfig that reports success and stores nothing.
EFI_STATUS EFIAPI RouteNothing(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* Configuration, CHAR16** Progress) {
  // Argument errors are still reported, and on success *Progress goes to the terminating null as
  // the protocol asks. The answer therefore looks right, and the lost data shows only when the
  // setting is read back.
  if (Configuration == nullptr || Progress == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = const_cast<CHAR16*>(Configuration) + StrLen(Configuration);
  return EFI_SUCCESS;
}

// ExtractConfig that answers a malformed header as a missing variable.
EFI_STATUS EFIAPI ExtractMisjudgesHeaders(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* Request,
                                          CHAR16** Progress, CHAR16** Results) {
  EFI_STATUS status = gRealAccess.ExtractConfig(&gRealAccess, Request, Progress, Results);
  // Only this one status is exchanged; successful calls and other errors pass through, as do the
  // outputs of the real call.
  return status == EFI_INVALID_PARAMETER ? EFI_NOT_FOUND : status;
}

EFI_HII_HANDLE EFIAPI AnswerNoHandle(const EFI_GUID*) { return nullptr; }
// Installed by address into the simulated machine, so it must outlive the callback that installs
// it.
SetupFormSetHandleProtocol gNoHandles = {AnswerNoHandle};

// Replaces a status variable whole, attributes included.
void PutStatusVariable(sim::Platform& platform, const char16_t* name, UINT32 attributes,
                       std::vector<std::uint8_t> bytes) {
  sim::VariableStore& variables = platform.machine().Variables();
  // The old variable is erased first because UEFI does not let a write change the attributes of an
  // existing variable. Asserting on the erase also proves that the variable was there, so a
  // misspelt name cannot quietly create a new one.
  ASSERT_TRUE(variables.Erase(name, harness::kSetupVariableGuid));
  ASSERT_EQ(variables.Put(name, harness::kSetupVariableGuid, attributes, bytes), EFI_SUCCESS);
}

// The label is used three ways: in the failure message, when the parameter is printed, and,
// through FaultName, as the test name. Two labels must therefore differ in their letters and
// digits, not just in punctuation.
struct FaultCase {
  const char* label;
  const char* check;  // must fail
  ovmfhost::RunOptions options;
};

// Leaves all other options at their defaults, so the callback is the one difference from the
// standard run.
ovmfhost::RunOptions WithFault(ovmfhost::Fault fault) {
  ovmfhost::RunOptions options;
  options.afterDriverEntry = std::move(fault);
  return options;
}

// Called while the tests are being registered. The callbacks are just stored here and run later,
// inside RunHostChecks, when a simulated platform exists. Faults that must be in place before the
// driver starts are set as options instead.
std::vector<FaultCase> FaultCases() {
  std::vector<FaultCase> cases;
  {
    ovmfhost::RunOptions options;
    options.driverFile = false;
    cases.push_back({"the volume holds no driver", "driver_load", options});
  }
  {
    ovmfhost::RunOptions options;
    options.platform.hiiDatabase = false;
    options.platform.hiiString = false;
    cases.push_back({"the firmware has no HII services", "hii_services", options});
  }
  cases.push_back(
      {"Main registered twice", "package_lists", WithFault([](sim::Platform& platform) {
         EFI_HII_DATABASE_PROTOCOL* db = Database(platform);
         EFI_HII_HANDLE main = GetFormSetHiiHandle(&MainFormSetGuid);
         UINTN size = 0;
         // The first call, with size 0 and no buffer, is expected to fail with
         // EFI_BUFFER_TOO_SMALL and to put the needed size into size; the second call then fills a
         // buffer of exactly that size.
         ASSERT_EQ(db->ExportPackageLists(db, main, &size, nullptr), EFI_BUFFER_TOO_SMALL);
         std::vector<std::uint8_t> list(size);
         ASSERT_EQ(db->ExportPackageLists(db, main, &size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(list.data())),
                   EFI_SUCCESS);
         EFI_HII_HANDLE again = nullptr;
         // Registers the exported bytes unchanged, so the same form-set GUID now stands in the
         // database under two handles.
         ASSERT_EQ(db->NewPackageList(db, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), nullptr, &again),
                   EFI_SUCCESS);
       })});
  cases.push_back({"the strings-only list is missing", "package_lists", WithFault([](sim::Platform& platform) {
                     EFI_HII_DATABASE_PROTOCOL* db = Database(platform);
                     // The handle comes from the driver's own gSetup, which the entry point has
                     // filled by the time the callback runs.
                     ASSERT_EQ(db->RemovePackageList(db, gSetup.SetupStringsHiiHandle), EFI_SUCCESS);
                   })});
  {
    ovmfhost::RunOptions options;
    // Holds just a comment line, so the text is well-formed but names no size; the next case
    // covers text that cannot be parsed.
    options.sizesText = "# the build reported nothing\n";
    cases.push_back({"the build reported no sizes", "package_list_sizes", options});
  }
  {
    ovmfhost::RunOptions options;
    options.sizesText = "4D2B0B66-3C1E-4115-B810-30EF8669EB0 0x10\n";  // GUID one digit short
    cases.push_back({"the sizes file is malformed", "package_list_sizes", options});
  }
  cases.push_back(
      {"Main's handle lost its configuration access", "formset_device_handles", WithFault([](sim::Platform& platform) {
         EFI_HANDLE handle = MainDriverHandle();
         ASSERT_NE(handle, nullptr);
         VOID* access = platform.machine().FindProtocol(handle, gEfiHiiConfigAccessProtocolGuid);
         // Only this protocol is removed. gSetup still holds the driver handle, so the check finds
         // a handle that lacks its configuration access.
         ASSERT_EQ(platform.machine().UninstallProtocol(handle, gEfiHiiConfigAccessProtocolGuid, access), EFI_SUCCESS);
       })});
  cases.push_back(
      {"GetFormSetHiiHandle answers NULL", "formset_handle_protocol", WithFault([](sim::Platform& platform) {
         sim::Machine& machine = platform.machine();
         const auto handles = machine.HandlesWith(SetupFormSetHandleProtocolGuid);
         // Guards the use of handles[0] and makes sure no second instance is left that still gives
         // the right answer.
         ASSERT_EQ(handles.size(), 1u);
         VOID* old = machine.FindProtocol(handles[0], SetupFormSetHandleProtocolGuid);
         // Reinstalling keeps the protocol on the same handle, so it can still be located and the
         // fault lies in its answer alone.
         ASSERT_EQ(machine.BootServices()->ReinstallProtocolInterface(handles[0], &SetupFormSetHandleProtocolGuid, old,
                                                                      &gNoHandles),
                   EFI_SUCCESS);
       })});
  cases.push_back({"a status variable is non-volatile", "status_variables", WithFault([](sim::Platform& platform) {
                     // Goes back in with the settings attributes in place of kVolatileAttributes,
                     // which the content faults below use.
                     PutStatusVariable(platform, u"PwDisplay", harness::kSettingsAttributes, {0, 0});
                   })});
  cases.push_back({"a status variable is missing", "status_variables", WithFault([](sim::Platform& platform) {
                     ASSERT_TRUE(platform.machine().Variables().Erase(u"SetupMemFlags", harness::kSetupVariableGuid));
                   })});
  cases.push_back({"a status byte is set", "status_variable_contents", WithFault([](sim::Platform& platform) {
                     // The attributes stay volatile, so this is a fault of contents: one byte of
                     // the five, at index 1, is not zero.
                     PutStatusVariable(platform, u"SetupMiscMemFlags", harness::kVolatileAttributes, {0, 1, 0, 0, 0});
                   })});
  cases.push_back(
      {"PlatformSupport not copied from the record", "status_variable_contents", WithFault([](sim::Platform& platform) {
         // This is noticed only if the platform record behind the variable has at least one byte
         // that is not zero.
         PutStatusVariable(platform, u"PlatformSupport", harness::kVolatileAttributes,
                           std::vector<std::uint8_t>(39, 0));
       })});
  cases.push_back({"SecurtiyMemFlags byte 7 is not the state byte", "status_variable_contents",
                   WithFault([](sim::Platform& platform) {
                     auto* state = static_cast<SecurityStateProtocol*>(
                         platform.machine().FindProtocol(SecurityStateProtocolGuid));
                     ASSERT_NE(state, nullptr);
                     std::vector<std::uint8_t> bytes(9, 0);
                     // Flipping the lowest bit gives a wrong value whatever the state byte is:
                     // 0x00 becomes 0x01 and 0x03 becomes 0x02. A fixed value could happen to
                     // match.
                     bytes[7] = static_cast<std::uint8_t>(state->GetStateByte() ^ 0x01);
                     PutStatusVariable(platform, u"SecurtiyMemFlags", harness::kVolatileAttributes, bytes);
                   })});
  cases.push_back({"ExtractConfig answers other bytes", "extract_config_driver", WithFault([](sim::Platform& platform) {
                     ReplaceConfigAccess(platform, ExtractOtherBytes, nullptr);
                   })});
  // The same fault as in the case before, held against a different check. Each case names one
  // check, so the direct call and the routed one both have to notice it.
  cases.push_back(
      {"ExtractConfig answers other bytes through the routing", "extract_config_routing",
       WithFault([](sim::Platform& platform) { ReplaceConfigAccess(platform, ExtractOtherBytes, nullptr); })});
  cases.push_back(
      {"ExtractConfig leaves Progress at the start", "extract_config_driver", WithFault([](sim::Platform& platform) {
         ReplaceConfigAccess(platform, ExtractKeepsProgressAtStart, nullptr);
       })});
  cases.push_back({"RouteConfig stores nothing", "route_config",
                   WithFault([](sim::Platform& platform) { ReplaceConfigAccess(platform, nullptr, RouteNothing); })});
  cases.push_back(
      {"a malformed header is answered as a missing variable", "malformed_request",
       WithFault([](sim::Platform& platform) { ReplaceConfigAccess(platform, ExtractMisjudgesHeaders, nullptr); })});
  cases.push_back({"the fill never runs", "system_info", WithFault([](sim::Platform& platform) {
                     // The notification's event is closed before the trigger comes.
                     for (const auto& event : platform.machine().Events()) {
                       // The event is recognized by its notify function. Once it is closed the
                       // trigger no longer calls the fill, while the rest of the driver stays as
                       // it was.
                       if (event.notify == &FillSystemInformation) {
                         ASSERT_EQ(platform.machine().BootServices()->CloseEvent(event.event), EFI_SUCCESS);
                       }
                     }
                   })});
  // The table is a property of the platform and has to be missing from the start, so the options
  // are built by a lambda called on the spot instead of by WithFault.
  cases.push_back({"the machine has no SMBIOS table", "system_info", [] {
                     ovmfhost::RunOptions options;
                     options.platform.smbios = false;
                     return options;
                   }()});
  cases.push_back({"BiosInstallDate is volatile", "bios_install_date", WithFault([](sim::Platform& platform) {
                     // Another driver stored it volatile before the fill ran.
                     const std::vector<std::uint8_t> date(16, 1);
                     // Unlike PutStatusVariable this does not erase first, because the fill has
                     // not stored the variable at this point.
                     ASSERT_EQ(platform.machine().Variables().Put(u"BiosInstallDate", harness::kSetupVariableGuid,
                                                                  harness::kVolatileAttributes, date),
                               EFI_SUCCESS);
                   })});
  return cases;
}

void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.label; }

class CaughtFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CaughtFault, FailsItsCheckAndTheRun) {
  const FaultCase& fault = GetParam();
  // Each fault gets a fresh run; the cached reports cannot be used because the damage has to
  // happen while the run is under way.
  const RunReport report = ovmfhost::RunHostChecks(fault.options);
  const auto* check = report.Find(fault.check);
  // The check must be reported and fail. One that silently disappears from the output does not
  // count as having caught the fault.
  ASSERT_NE(check, nullptr) << fault.check << " never reported; the run printed:\n" << report.Text();
  EXPECT_EQ(check->verdict, "FAIL") << check->detail;
  // A FAIL line alone is not enough: the verdict rule must also turn it into at least one problem,
  // or the run as a whole would still pass.
  const auto problems = ovmfhost::Judge(report, BootExpectations());
  EXPECT_FALSE(problems.empty()) << "the run passed although " << fault.label;
}

// Turns a label into a valid test name: letters and digits stay, and each run of other characters
// becomes one underscore, with none at the start. "Main's handle lost its configuration access"
// becomes "Main_s_handle_lost_its_configuration_access".
std::string FaultName(const ::testing::TestParamInfo<FaultCase>& info) {
  std::string name;
  for (const char* p = info.param.label; *p != 0; ++p) {
    const char c = *p;
    const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (word) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Faults, CaughtFault, ::testing::ValuesIn(FaultCases()), FaultName);

// --- The expectations reader and the verdict rule -----------------------------

TEST(HostChecksVerdict, ExpectationsKeepBootChecksInFileOrder) {
  std::vector<std::string> problems;
  const auto names = ovmfhost::ReadBootExpectations(
      "# comment\n  driver_load  # loads\n\nbrowser_main\nstrings\r\ndriver_load\nnot-a-name\n", &problems);
  EXPECT_EQ(names, (std::vector<std::string>{"driver_load", "strings"}));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("line 7"), std::string::npos) << problems[0];
}

// Every output is judged against the expected checks a and b and has a single defect. In "reported
// twice", for example, DONE says 3 and there are three PASS lines, so the counts agree and the
// repeated a is all that is left to report.
TEST(HostChecksVerdict, RunsThatDoNotPass) {
  struct Case {
    const char* label;
    const char* output;
    const char* problem;  // part of the one problem reported
  };
  const Case cases[] = {
      {"listed check skipped", "CHECK a PASS\nCHECK b SKIP absent\nDONE 1 0 1\n", "expected check b to pass"},
      {"listed check missing", "CHECK a PASS\nDONE 1 0 0\n", "expected check b never reported"},
      {"unlisted check failed", "CHECK a PASS\nCHECK b PASS\nCHECK c FAIL broken\nDONE 2 1 0\n", "c FAILED: broken"},
      {"reported twice", "CHECK a PASS\nCHECK b PASS\nCHECK a PASS\nDONE 3 0 0\n", "a was reported more than once"},
      {"no DONE", "CHECK a PASS\nCHECK b PASS\n", "no DONE line"},
      {"DONE disagrees", "CHECK a PASS\nCHECK b PASS\nDONE 3 0 0\n", "DONE reports 3 passed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto problems = ovmfhost::Judge(ovmfhost::ParseOutput(c.output), {"a", "b"});
    // Exactly one problem is required, so a defect may not set off a second, misleading message.
    ASSERT_EQ(problems.size(), 1u) << Lines(problems);
    EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
  }
  // The counterpart that must pass: a line that is no CHECK line is ignored, CR LF endings are
  // accepted, and the detail after PASS may be left out.
  EXPECT_TRUE(
      ovmfhost::Judge(ovmfhost::ParseOutput("x\r\nCHECK a PASS d\r\nCHECK b PASS\r\nDONE 2 0 0\r\n"), {"a", "b"})
          .empty());
}

}  // namespace
