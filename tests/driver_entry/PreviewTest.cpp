// The previewer's library part: the settings it gives the default machine,
// the boot report it collects and prints, and its command line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "EntryTestSupport.h"
#include "IfrBuilder.h"
#include "preview/BootReport.h"
#include "preview/DefaultMachine.h"
#include "preview/Options.h"

namespace entrytest {
namespace {

using ifrtest::FormsBuilder;
using ifrtest::Q;

// Follows the previewer from its inputs to its printed report. Form packages are turned into
// variables with default contents and checked byte by byte. A default machine is then started with
// various options, its state collected into a report and the report formatted as text; Start must
// succeed before a report is collected. Failing starts are checked for the message they leave. The
// last tests parse command lines into the same machine options that the report tests set by hand.
constexpr EFI_GUID kFactoryGuid = {0x20AB3EB1, 0x3C8F, 0x4A4C, {0xB8, 0x7E, 0x37, 0x24, 0x26, 0x06, 0x6D, 0x97}};

// Returns the first variable of that name, whatever its GUID, or null. The pointer leads into the
// caller's vector, so it is valid only while that vector lives and is not changed.
const sim::Variable* Find(const std::vector<sim::Variable>& variables, std::u16string_view name) {
  for (const auto& variable : variables)
    if (variable.name == name) return &variable;
  return nullptr;
}

// A form set with three varstores: a settings record, a status variable
// the driver writes itself, and a factory record; and questions with and
// without standard defaults over the settings record.
ifrtest::Bytes SettingsForms() {
  FormsBuilder b;
  b.FormSet();
  b.Class(0xC9);
  b.Subclass(0);
  // Two default stores are declared, 0 for standard and 1 for manufacturing defaults, so that a
  // question can have a default in one and not in the other.
  b.DefaultStore(0, 0);
  b.DefaultStore(0, 1);
  // The size, 12, is also the length of the variable expected later: the questions reach only the
  // first 8 bytes and the rest must come out as zero.
  b.VarStore(1, 12, "TestSettings");
  b.VarStore(2, 39, "PlatformSupport");
  // Has a GUID of its own, to show that each variable takes the GUID of its varstore rather than a
  // common one.
  b.VarStore(3, 5, "TestFactory", kFactoryGuid);
  b.Form(1, 0x10);
  b.Checkbox(Q{.id = 1, .varStore = 1, .offset = 0}, 0x01);  // checked by default
  b.End();
  b.Checkbox(Q{.id = 2, .varStore = 1, .offset = 1}, 0x00);  // no default
  b.End();
  // A two-byte question at offset 2. Its default is the option flagged true, 0x1234, stored low
  // byte first as 34 12.
  b.OneOf(Q{.id = 3, .varStore = 1, .offset = 2}, 2, 0x1000, 0x1234);
  b.Option(0x401, 0x1000, 2);
  b.Option(0x402, 0x1234, 2, true);
  b.End();
  b.Numeric(Q{.id = 4, .varStore = 1, .offset = 4}, 2, 0, 0xFFFF, 1);
  // The default is given by a separate opcode for store 0 here, not by an option flag: 0x0BCD
  // becomes CD 0B at offsets 4 and 5.
  b.DefaultU16(0, 0x0BCD);
  b.End();
  b.Numeric(Q{.id = 5, .varStore = 1, .offset = 6}, 2, 0, 0xFFFF, 1);
  b.DefaultU16(1, 0x7777);  // manufacturing store: not a standard default
  b.End();
  // One byte at offset 4 of a 5-byte store, so the default 9 lands in the very last byte and a
  // size one too small would lose it.
  b.OneOf(Q{.id = 6, .varStore = 3, .offset = 4}, 1, 0, 9);
  b.Option(0x403, 9, 1, true);
  b.End();
  b.OneOf(Q{.id = 7, .varStore = 2, .offset = 0}, 1, 0, 1);  // binds the status variable
  b.Option(0x404, 1, 1, true);
  b.End();
  // The End before this one closed the last question; these two close the form and then the form
  // set, and an opcode scope left open would spoil the package.
  b.End();
  b.End();
  return ifrtest::PackageArray({b.Package()});
}

TEST(PreviewSettings, EachDeclaredVarstoreBecomesAVariableWithItsStandardDefaults) {
  const auto array = SettingsForms();
  std::vector<std::string> problems;
  const auto settings = preview::SettingsFromForms({std::span<const std::uint8_t>(array)}, &problems);
  // The streamed text is evaluated only when the check fails, that is when the vector has an
  // entry, so front() is not called on an empty one.
  EXPECT_TRUE(problems.empty()) << problems.front();
  // Three varstores are declared but two variables come back. The status variable is dropped
  // although question 7 gives it a default.
  ASSERT_EQ(settings.size(), 2u) << "the status variable is the driver's own";

  const sim::Variable* record = Find(settings, u"TestSettings");
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(SameGuid(record->guid, SetupVariableGuid));
  // 0x7 is non-volatile, boot service and runtime access together.
  EXPECT_EQ(record->attributes, 0x7u);
  // By offset: 01 from the checked box, 00 from the box without default, 34 12 from the option, CD
  // 0B from the numeric. Offsets 6 and 7 stay zero because 0x7777 belongs to the manufacturing
  // store.
  EXPECT_EQ(record->data, (std::vector<std::uint8_t>{0x01, 0x00, 0x34, 0x12, 0xCD, 0x0B, 0, 0, 0, 0, 0, 0}));

  const sim::Variable* factory = Find(settings, u"TestFactory");
  ASSERT_NE(factory, nullptr);
  EXPECT_TRUE(SameGuid(factory->guid, kFactoryGuid));
  EXPECT_EQ(factory->data, (std::vector<std::uint8_t>{0, 0, 0, 0, 9}));
  EXPECT_EQ(Find(settings, u"PlatformSupport"), nullptr);
}

TEST(PreviewSettings, AnUnreadableArrayIsNamedAndTheOthersStillCount) {
  const auto good = SettingsForms();
  // The array length of 8 is right, but the package header after it claims 0x40 bytes where only
  // its own 4 are left.
  const std::vector<std::uint8_t> broken = {8, 0, 0, 0, 0x40, 0, 0, EFI_HII_PACKAGE_FORMS};
  std::vector<std::string> problems;
  const auto settings = preview::SettingsFromForms(
      {std::span<const std::uint8_t>(broken), std::span<const std::uint8_t>(good)}, &problems);
  ASSERT_EQ(problems.size(), 1u);
  // Arrays are numbered from 1 in the message, so the broken one at index 0 is array 1.
  EXPECT_NE(problems[0].find("forms array 1"), std::string::npos) << problems[0];
  // Both variables of the good array are there, so reading went on past the broken one.
  EXPECT_EQ(settings.size(), 2u);
}

TEST(PreviewSettings, DefaultSettingsCoverTheCompiledFormSetsAndTheLanguage) {
  std::vector<std::string> problems;
  const auto settings = preview::DefaultSettings(&problems);
  EXPECT_TRUE(problems.empty()) << problems.front();
  const sim::Variable* language = Find(settings, u"PlatformLang");
  ASSERT_NE(language, nullptr);
  EXPECT_TRUE(SameGuid(language->guid, gEfiGlobalVariableGuid));
  // The language is stored as single-byte characters with the terminating zero, six bytes in all.
  EXPECT_EQ(language->data, (std::vector<std::uint8_t>{'e', 'n', '-', 'U', 'S', 0}));
  // The driver writes the status variables itself; supplying them beforehand would hide a start in
  // which it failed to do so.
  for (const auto& status : kStatusVariables) EXPECT_EQ(Find(settings, status.name), nullptr);
  for (const auto& variable : settings) EXPECT_EQ(variable.attributes, 0x7u) << sim::Utf8Of(variable.name);
}

TEST(PreviewReport, ReportsTheListsProtocolsNotificationsAndStatusVariablesOfTheStart) {
  preview::DefaultMachine machine;
  std::string error;
  ASSERT_TRUE(machine.Start(&error)) << error;
  const preview::BootReport report = preview::CollectBootReport(machine);

  EXPECT_EQ(report.driverStatus, EFI_SUCCESS);
  ASSERT_EQ(report.lists.size(), 5u);
  // The order is that in which the lists were registered. The first four belong to form sets and
  // the fifth has strings only, which is why the checks below branch on i < 4.
  const char* names[] = {"UEFI Drivers", "Advanced", "Security", "Main", "strings only"};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(report.lists[i].name, names[i]);
    // Ordinals count from 1, so the list at index 0 has ordinal 1.
    EXPECT_EQ(report.lists[i].hiiOrdinal, i + 1);
    EXPECT_TRUE(report.lists[i].problem.empty()) << report.lists[i].problem;
    // As built (strings, forms, END) plus the device-path package of the
    // driver handle, which the database adds.
    const std::size_t forms = i < 4 ? PackageArrayLength(FormSetTable[i].FormsPackage) - 4 : 0;
    // A 4-byte package header and the 24-byte device path. The fifth list has no driver handle, so
    // nothing is added to it.
    const std::size_t devicePath = i < 4 ? 4 + 24 : 0;
    // 20 is the list header and the last 4 the END package. Each package array begins with its own
    // 4-byte length, which does not go into the list and is therefore subtracted.
    const std::size_t built = 20 + (PackageArrayLength(SetupStringPackages) - 4) + forms + devicePath + 4;
    if (i == 3) {
      // The system-information fill has written its texts into Main's
      // strings, most of which were empty or one blank.
      EXPECT_GT(report.lists[i].packageLength, built);
    } else {
      // Exact equality: a package added, lost or resized in these lists shows up here.
      EXPECT_EQ(report.lists[i].packageLength, built);
    }
    EXPECT_EQ(report.lists[i].devicePath.has_value(), i < 4);
  }

  // Two interfaces on each form set's handle, two on the published handle.
  ASSERT_EQ(report.installed.size(), 10u);
  for (const auto& interface : report.installed) EXPECT_TRUE(interface.stillInstalled) << interface.name;
  // The form sets' interfaces take entries 0 to 7, four handles with two each, so the published
  // pair comes at 8 and 9.
  EXPECT_EQ(report.installed[8].name, "SetupFormSetHandleProtocol");
  EXPECT_EQ(report.installed[9].name, "SetupStringDirectoryProtocol");

  // Armed means the notification was registered, ran that its event came. With default options
  // both events are raised during Start, so both flags are set.
  EXPECT_TRUE(report.systemInfoReady.armed);
  EXPECT_TRUE(report.systemInfoReady.ran);
  EXPECT_TRUE(report.endOfDxe.armed);
  EXPECT_TRUE(report.endOfDxe.ran);

  ASSERT_EQ(report.statusVariables.size(), 7u);
  for (const auto& variable : report.statusVariables) {
    EXPECT_TRUE(variable.present) << sim::Utf8Of(variable.name);
    // 0x6 lacks the non-volatile bit that the settings carry: status variables last for one boot
    // only.
    EXPECT_EQ(variable.attributes, 0x6u);
    EXPECT_EQ(variable.data.size(), variable.expectedSize);
  }

  // The text is searched for fragments rather than compared whole, so the layout may change as
  // long as these phrases survive.
  const std::string text = preview::FormatBootReport(report);
  EXPECT_NE(text.find("Entry point: EFI_SUCCESS"), std::string::npos);
  EXPECT_NE(text.find("PwDisplay"), std::string::npos);
  EXPECT_NE(text.find("attributes 0x00000006 BS|RT"), std::string::npos);
  EXPECT_NE(text.find("4D2B0B66-3C1E-4115-B810-30EF8669EB08"), std::string::npos);
  EXPECT_NE(text.find("SystemInfoReadyProtocol: armed, ran and closed its event"), std::string::npos);
}

TEST(PreviewReport, WithoutTheLaterEventsTheNotificationsWait) {
  preview::MachineOptions options;
  // Both events are held back, but the driver still runs and registers for them; this separates
  // armed from ran.
  options.signalEndOfDxe = false;
  options.installSystemInfoReady = false;
  preview::DefaultMachine machine(options);
  std::string error;
  ASSERT_TRUE(machine.Start(&error)) << error;
  const auto report = preview::CollectBootReport(machine);
  EXPECT_TRUE(report.endOfDxe.armed);
  EXPECT_FALSE(report.endOfDxe.ran);
  EXPECT_TRUE(report.systemInfoReady.armed);
  EXPECT_FALSE(report.systemInfoReady.ran);
  // A notification that has not run must be reported as waiting, not left out of the text.
  EXPECT_NE(preview::FormatBootReport(report).find("End-of-DXE: armed, waiting"), std::string::npos);
}

TEST(PreviewReport, TakesTheSettingsFromAStoreFile) {
  // The process id in the name keeps test runs going on at the same time from overwriting each
  // other's file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("preview-store-" + std::to_string(::getpid()) + ".bin");
  {
    sim::Machine source;
    // The attributes must include the non-volatile bit, since the store file holds non-volatile
    // variables.
    ASSERT_EQ(source.Variables().Put(u"HddOptions", SetupVariableGuid, 0x7, std::vector<std::uint8_t>{2, 0}),
              EFI_SUCCESS);
    ASSERT_TRUE(source.Variables().SaveNonVolatileFile(file));
  }
  preview::MachineOptions options;
  options.nvramFile = file;
  preview::DefaultMachine machine(options);
  std::string error;
  // The result is kept so that the file can be removed before it is asserted; a failed ASSERT
  // leaves the test at once and the file would stay behind.
  const bool started = machine.Start(&error);
  std::filesystem::remove(file);
  ASSERT_TRUE(started) << error;
  // Only the one variable from the file was put. The built-in defaults, which include at least the
  // language, must not be added to a store file.
  EXPECT_EQ(machine.SettingsPut(), 1u);
  // HddOptions byte 0 = 2 shows in SetupMemFlags byte 3.
  const auto flags = machine.machine().Variables().Find(u"SetupMemFlags", SetupVariableGuid);
  ASSERT_TRUE(flags.has_value());
  EXPECT_EQ(flags->data, (std::vector<std::uint8_t>{0, 0, 0, 1}));
}

TEST(PreviewReport, AStoreFileThatCannotBeLoadedStopsTheStartWithItsName) {
  preview::MachineOptions options;
  options.nvramFile = "/nonexistent/store.bin";
  preview::DefaultMachine machine(options);
  std::string error;
  // A missing file is an error, not a reason to fall back on default settings.
  EXPECT_FALSE(machine.Start(&error));
  EXPECT_NE(error.find("/nonexistent/store.bin"), std::string::npos) << error;
  // A failed Start must leave the machine marked as not started, so callers can rely on this as
  // well as on the return value.
  EXPECT_FALSE(machine.Started());
}

TEST(PreviewReport, TakesTheSmbiosTableFromADumpAndShowsTheFilledTexts) {
  preview::MachineOptions options;
  options.smbiosFile = SYSINFO_DUMP_FILE;
  preview::DefaultMachine machine(options);
  std::string error;
  ASSERT_TRUE(machine.Start(&error)) << error;
  const auto report = preview::CollectBootReport(machine);
  // With a dump in use, the report names the file itself as the machine's profile.
  EXPECT_EQ(report.machineProfile, SYSINFO_DUMP_FILE);
  const std::string text = preview::FormatBootReport(report);
  // These texts come from the dump, so finding them shows the whole way from the table through the
  // driver's fill to the printed report.
  EXPECT_NE(text.find("Simulated Desktop 800 G1"), std::string::npos) << text;
  EXPECT_NE(text.find("64 KB / 256 KB / 6 MB"), std::string::npos) << text;
  EXPECT_NE(text.find("Memory 1 DIMM1"), std::string::npos) << text;
}

TEST(PreviewReport, AMalformedSmbiosDumpStopsTheStartNamingTheOffset) {
  const std::string path = ::testing::TempDir() + "/cut.dmi";
  {
    std::ifstream in(SYSINFO_DUMP_FILE, std::ios::binary);
    // 100 bytes cut the table in the middle of a structure. 100 is 0x64, the offset the error must
    // name.
    std::vector<char> bytes(100);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // Start opens the file.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  preview::MachineOptions options;
  options.smbiosFile = path;
  preview::DefaultMachine machine(options);
  std::string error;
  EXPECT_FALSE(machine.Start(&error));
  EXPECT_NE(error.find("not terminated before the end of the table at offset 0x64"), std::string::npos) << error;
  EXPECT_FALSE(machine.Started());
}

// One command line, whether it is accepted and, if not, what the error must mention.
struct CommandLineCase {
  const char* name;
  // The arguments without the program name, so an empty list stands for a start with no options.
  std::vector<std::string> arguments;
  bool accepted;
  const char* errorPart;  // for a refused line
};
// Test names and failure messages show the case's name.
void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

class PreviewCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(PreviewCommandLine, AcceptsTheOptionsAndNamesWhatIsWrong) {
  std::string error;
  const auto line = preview::ParseCommandLine(GetParam().arguments, &error);
  EXPECT_EQ(line.has_value(), GetParam().accepted) << error;
  // The error text is looked at for refused lines only; accepted rows leave errorPart empty.
  if (!GetParam().accepted) {
    EXPECT_NE(error.find(GetParam().errorPart), std::string::npos) << error;
  }
}

// A value may follow as the next argument or after an equals sign. An empty value after the sign
// is refused like a missing one, and a repeated option is refused even when its values differ,
// rather than letting the last one win.
INSTANTIATE_TEST_SUITE_P(
    Lines, PreviewCommandLine,
    ::testing::Values(CommandLineCase{"Empty", {}, true, ""},
                      CommandLineCase{"AllSwitches", {"--no-end-of-dxe", "--no-system-info", "--nvram", "f"}, true, ""},
                      CommandLineCase{"NvramWithEquals", {"--nvram=f"}, true, ""},
                      CommandLineCase{"Help", {"-h"}, true, ""},
                      CommandLineCase{"Unknown", {"--colour"}, false, "--colour"},
                      CommandLineCase{"NvramWithoutFile", {"--nvram"}, false, "--nvram needs a value (a file name)"},
                      CommandLineCase{"NvramEmpty", {"--nvram="}, false, "--nvram needs a"},
                      CommandLineCase{"NvramTwice", {"--nvram", "a", "--nvram", "b"}, false, "twice"},
                      CommandLineCase{"Smbios", {"--smbios", "t.dmi", "--nvram=f"}, true, ""},
                      CommandLineCase{"SmbiosWithoutFile", {"--smbios"}, false, "--smbios needs a value (a file name)"},
                      CommandLineCase{"SmbiosTwice", {"--smbios=a", "--smbios=b"}, false, "twice"}),
    [](const ::testing::TestParamInfo<CommandLineCase>& info) { return std::string(info.param.name); });

TEST(PreviewCommandLineValues, SwitchesReachTheMachineOptions) {
  std::string error;
  // Only one of the two event switches is given, so the other must keep its default of true; this
  // catches a switch wired to the wrong option.
  const auto line = preview::ParseCommandLine({"--no-end-of-dxe", "--nvram=store.bin"}, &error);
  ASSERT_TRUE(line.has_value()) << error;
  EXPECT_FALSE(line->machine.signalEndOfDxe);
  EXPECT_TRUE(line->machine.installSystemInfoReady);
  ASSERT_TRUE(line->machine.nvramFile.has_value());
  EXPECT_EQ(line->machine.nvramFile->string(), "store.bin");
  EXPECT_FALSE(line->help);
}

}  // namespace
}  // namespace entrytest
