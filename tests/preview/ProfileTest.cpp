// Machine profiles: the samples and the built-in one, refusals that name
// the file, the field and what was expected, and what a profile does to
// the machine.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "PreviewTestSupport.h"
#include "core/SetupVariables.h"
#include "efi/Guids.h"
#include "forms/SetupLayouts.h"
#include "siblings/SiblingProtocols.h"
#include "sim/Applications.h"
#include "sim/Text.h"

namespace previewtest {
namespace {

// A file that cannot be opened gives an empty text, which the JSON parser then rejects with an
// exception, so a missing sample still fails its test.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Loading and starting are asserted because the steps after them use their results; the first
// sample that fails ends the test, and the trace names it. The driver's own status is checked
// separately from Start's answer.
TEST(PreviewProfile, EverySampleLoadsAndStartsTheMachine) {
  for (const char* name : {"laptop-14.json", "desktop-minimal.json", "workstation-locked.json"}) {
    SCOPED_TRACE(name);
    std::string error;
    auto profile = preview::LoadProfile(ProfilesDir() / name, &error);
    ASSERT_TRUE(profile.has_value()) << error;
    EXPECT_FALSE(profile->name.empty());
    preview::MachineOptions options;
    options.profile = *profile;
    auto started = Start(options);
    ASSERT_TRUE(started.ok) << started.error;
    EXPECT_EQ(started.machine->DriverStatus(), EFI_SUCCESS);
  }
}

// Both texts are compared as parsed JSON, so spacing and the order of keys may differ, while
// values and the order of lists may not. A change to the sample has to be made in the built-in
// text as well.
TEST(PreviewProfile, TheLaptopSampleIsTheBuiltInProfile) {
  const auto sample = nlohmann::json::parse(ReadFile(ProfilesDir() / "laptop-14.json"));
  const auto builtIn = nlohmann::json::parse(preview::BuiltInProfileText());
  EXPECT_EQ(sample, builtIn) << "tools/preview/profiles/laptop-14.json and the built-in profile differ";
}

// One profile text that must be refused, with its expected message. The name also serves as the
// test's name suffix.
struct BadProfile {
  const char* name;
  std::string json;
  std::string message;  // the whole message after "bad.json: "
};

void PrintTo(const BadProfile& c, std::ostream* os) { *os << c.name; }

class PreviewBadProfile : public ::testing::TestWithParam<BadProfile> {};

// The text is parsed from memory and "bad.json" is merely the source name put in front of the
// message. The whole message is compared, so the path to the field, the expectation and the value
// found are all fixed by the case.
TEST_P(PreviewBadProfile, IsRefusedWithTheFileTheFieldAndWhatWasExpected) {
  std::string error;
  const auto profile = preview::ParseProfile(GetParam().json, "bad.json", ProfilesDir(), &error);
  EXPECT_FALSE(profile.has_value());
  EXPECT_EQ(error, "bad.json: " + GetParam().message);
}

// Fields are named by path, with list indexes from 0. Several cases sit just past a limit. A word
// at offset 7 covers bytes 7 and 8, but a record of length 8 ends at byte 7. Two bytes at offset 5
// reach byte 6 of a variable whose last is byte 5. A 30-byte text field takes 15 UTF-16 characters
// and is given 16. With one graphics mode the sole valid "current" is 0. 2023 is no leap year, so
// February 29 has the right format but does not exist.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewBadProfile,
    ::testing::Values(
        BadProfile{"NotJson", "{\"name\": \"x\",\n  oops}", "not valid JSON at line 2, column 3"},
        BadProfile{"NumberTooLarge", R"({"name": "x", "clock": 1E999999})",
                   "not valid JSON: number overflow parsing '1E999999'"},
        BadProfile{"NotAnObject", "[1, 2]", "the profile: expected an object, found a list"},
        BadProfile{"NoName", "{}", "name: expected the profile's name (a text)"},
        BadProfile{"UnknownKey", R"({"name": "x", "colour": "blue"})",
                   "colour: expected no such field (known fields: name, description, platformLanguage, clock, "
                   "processor, smbios, graphics, applications, services, variables, beforeSetup)"},
        BadProfile{"EmptyName", R"({"name": ""})", "name: expected a text that is not empty, found the text \"\""},
        BadProfile{"Language", R"({"name": "x", "platformLanguage": "en US;"})",
                   "platformLanguage: expected a language code such as \"en-US\", found the text \"en US;\""},
        BadProfile{"ClockFormat", R"({"name": "x", "clock": "2024-05-14 09:30"})",
                   "clock: expected a time \"YYYY-MM-DDTHH:MM:SS\" (year 1900-9999), found the text "
                   "\"2024-05-14 09:30\""},
        BadProfile{"ClockDay", R"({"name": "x", "clock": "2023-02-29T10:00:00"})",
                   "clock: expected a time \"YYYY-MM-DDTHH:MM:SS\" (year 1900-9999) that exists, found the text "
                   "\"2023-02-29T10:00:00\""},
        BadProfile{"Signature", R"({"name": "x", "processor": {"signature": "0x1G"}})",
                   "processor.signature: expected a number from 0 to 4294967295, found the text \"0x1G\""},
        BadProfile{"SmbiosBoth", R"({"name": "x", "smbios": {"dump": "a", "records": []}})",
                   "smbios: expected either \"dump\" (a file) or \"records\" (a list)"},
        BadProfile{"SmbiosDumpMissing", R"({"name": "x", "smbios": {"dump": "nothing-here.dmi"}})",
                   "smbios.dump: expected a dump file that exists (" + (ProfilesDir() / "nothing-here.dmi").string() +
                       " is not one)"},
        BadProfile{"RecordOffset",
                   R"({"name": "x", "smbios": {"records": [{"type": 1, "handle": 1, "length": 8, "word": {"7": 1}}]}})",
                   "smbios.records[0].word.7: expected an offset from 4 whose bytes end within the record's length 8"},
        BadProfile{"RecordHandleTwice",
                   R"({"name": "x", "smbios": {"records": [{"type": 1, "handle": 1, "length": 4},
                                                          {"type": 2, "handle": 1, "length": 4}]}})",
                   "smbios.records[1].handle: expected a handle no other record has, found 1"},
        BadProfile{"RecordString",
                   R"({"name": "x", "smbios": {"records": [{"type": 1, "handle": 1, "length": 4, "strings": ["Gr\u00fc\u00dfe"]}]}})",
                   "smbios.records[0].strings[0]: expected printable ASCII (SMBIOS strings are ASCII), found the text "
                   "\"Grüße\""},
        BadProfile{"GraphicsCurrent", R"({"name": "x", "graphics": {"modes": [{"width": 800, "height": 600}], "current": 1}})",
                   "graphics.current: expected a number from 0 to 0, found 1"},
        BadProfile{"GraphicsTrue", R"({"name": "x", "graphics": true})",
                   "graphics: expected an object with \"modes\", or false (no graphics output), found true"},
        BadProfile{"Application", R"({"name": "x", "applications": ["diagnostics", "games"]})",
                   "applications[1]: expected \"diagnostics\" or \"biosUpdate\", found the text \"games\""},
        BadProfile{"ServiceUnknown", R"({"name": "x", "services": {"teleporter": true}})",
                   "services.teleporter: expected no such field (known fields: platformFeature, securityState, "
                   "mmChannel, passwordService, popupDialog, passwordEvents, stringUpdate)"},
        BadProfile{"ServiceKind", R"({"name": "x", "services": {"popupDialog": "yes"}})",
                   "services.popupDialog: expected true, false or an object, found the text \"yes\""},
        BadProfile{"SecurityByte", R"({"name": "x", "services": {"securityState": {"byte": 300}}})",
                   "services.securityState.byte: expected a number from 0 to 255, found 300"},
        BadProfile{"FeatureRecord", R"({"name": "x", "services": {"platformFeature": {"record": "01 02"}}})",
                   "services.platformFeature.record: expected a text of 32 hexadecimal bytes (\"01 02 ...\"), found "
                   "the text \"01 02\""},
        BadProfile{"Status", R"({"name": "x", "services": {"mmChannel": {"factoryAnswer": "FINE"}}})",
                   "services.mmChannel.factoryAnswer: expected a status name such as \"EFI_SUCCESS\" or "
                   "\"EFI_DEVICE_ERROR\", found the text \"FINE\""},
        BadProfile{"HandlerMode", R"({"name": "x", "services": {"mmChannel": {"queryHandler": "loud"}}})",
                   "services.mmChannel.queryHandler: expected \"answer\", \"silent\" or \"absent\", found the text "
                   "\"loud\""},
        BadProfile{"VariableWithoutGuid", R"({"name": "x", "variables": [{"name": "OemFlags", "data": "01"}]})",
                   "variables[0].guid: expected a namespace: \"OemFlags\" is not a variable of the layout table, so "
                   "\"guid\" is required"},
        BadProfile{"UnknownField", R"({"name": "x", "variables": [{"name": "KX_BootOptions", "fields": {"TurboBoot": 1}}]})",
                   "variables[0].fields.TurboBoot: expected a field of KX_BootOptions (NetworkBoot, FastBoot, "
                   "StartupDelay, CdRomBoot, UsbStorageBoot)"},
        BadProfile{"FieldTooWide", R"({"name": "x", "variables": [{"name": "KX_BootOptions", "fields": {"FastBoot": 256}}]})",
                   "variables[0].fields.FastBoot: expected a number that fits 1 byte (or \"hex:\" bytes), found 256"},
        BadProfile{"TextTooLong",
                   R"({"name": "x", "variables": [{"name": "KX_MUD", "fields": {"SystemBoardCtNumber": "text:0123456789ABCDEF"}}]})",
                   "variables[0].fields.SystemBoardCtNumber: expected a text of at most 15 characters (the field holds "
                   "30 bytes of UTF-16), found the text \"text:0123456789ABCDEF\""},
        BadProfile{"DataSize", R"({"name": "x", "variables": [{"name": "KX_BootOptions", "data": "01 02"}]})",
                   "variables[0].data: expected a text of 6 hexadecimal bytes (\"01 02 ...\"), found the text \"01 02\""},
        BadProfile{"BytesBeyond", R"({"name": "x", "variables": [{"name": "KX_BootOptions", "bytes": {"5": "01 02"}}]})",
                   "variables[0].bytes.5: expected an offset whose bytes end within the variable's 6 bytes"},
        BadProfile{"Attributes", R"({"name": "x", "variables": [{"name": "KX_BootOptions", "attributes": ["NV", "RT"]}]})",
                   "variables[0].attributes: expected a list that holds \"BS\" (every variable has boot-service "
                   "access)"},
        BadProfile{"BeforeSetupField",
                   R"({"name": "x", "beforeSetup": [{"name": "SetupMiscMemFlags", "fields": {"Editable": 1}}]})",
                   "beforeSetup[0].fields.Editable: expected a field of SetupMiscMemFlags (SettingsEditable, "
                   "AdminPasswordSet, PowerOnPasswordSet, FingerprintReaderPresent, FastBootLocked)"}),
    [](const ::testing::TestParamInfo<BadProfile>& info) { return std::string(info.param.name); });

// There is no field to blame when the file itself cannot be read, so the message holds the path
// and the reason alone.
TEST(PreviewProfile, AProfileFileThatCannotBeReadIsNamed) {
  std::string error;
  EXPECT_FALSE(preview::LoadProfile(ProfilesDir() / "absent.json", &error).has_value());
  EXPECT_EQ(error, (ProfilesDir() / "absent.json").string() + ": cannot be read");
}

// A value as written in a profile, the width of its field in bytes, and the bytes it becomes;
// nullopt means that it is refused.
struct FieldValueCase {
  const char* value;
  std::size_t width;
  std::optional<std::vector<std::uint8_t>> bytes;
};

// Numbers are stored low byte first and must fit the width: 65536 needs three bytes and is refused
// for two, while 18446744073709551615 is the largest that fits eight. A text: value becomes UTF-16
// padded with zeros, so "AB" in 6 bytes is 41 00 42 00 00 00, and "ABCD" would need 8. It may fill
// the field with no terminator, as the single character E4 00 does in 2 bytes. A hex: value is not
// padded: two bytes for a width of 3 are refused.
TEST(PreviewProfile, FieldValuesBecomeTheFieldsBytes) {
  const FieldValueCase cases[] = {
      {"1", 1, std::vector<std::uint8_t>{1}},
      {"0x1234", 2, std::vector<std::uint8_t>{0x34, 0x12}},
      {"65536", 2, std::nullopt},
      {"18446744073709551615", 8, std::vector<std::uint8_t>(8, 0xFF)},
      {"18446744073709551616", 8, std::nullopt},
      {"text:AB", 6, std::vector<std::uint8_t>{'A', 0, 'B', 0, 0, 0}},
      {"text:\xC3\xA4", 2, std::vector<std::uint8_t>{0xE4, 0}},
      {"text:ABCD", 6, std::nullopt},
      {"hex:01 02 03", 3, std::vector<std::uint8_t>{1, 2, 3}},
      {"hex:01 02", 3, std::nullopt},
      {"hex:0G", 1, std::nullopt},
      {"-1", 1, std::nullopt},
      {"", 1, std::nullopt},
  };
  for (const auto& c : cases) {
    // The message starts empty for each case, so one left by an earlier refusal cannot satisfy the
    // check below.
    std::string error;
    EXPECT_EQ(preview::FieldBytes(c.value, c.width, &error), c.bytes) << c.value;
    if (!c.bytes) {
      EXPECT_FALSE(error.empty()) << c.value;
    }
  }
}

// The previewer's table is checked against the constants in SetupLayout: the number of variables,
// then the size, namespace and field count of one variable, and the offset of one of its fields.
TEST(PreviewProfile, TheLayoutTableIsTheGeneratedOne) {
  ASSERT_EQ(preview::Layouts().size(), SetupLayout::VariableCount);
  const preview::LayoutVariable* boot = preview::FindLayout("KX_BootOptions");
  ASSERT_NE(boot, nullptr);
  EXPECT_EQ(boot->size, SetupLayout::KX_BootOptions::Size);
  EXPECT_TRUE(sim::SameGuid(boot->guid, SetupVariableGuid));
  ASSERT_EQ(boot->fields.size(), std::size(SetupLayout::KX_BootOptions::Fields));
  const auto fast = std::find_if(boot->fields.begin(), boot->fields.end(),
                                 [](const auto& f) { return f.first == "FastBoot"; });
  // Asserted because the next line reads through the iterator.
  ASSERT_NE(fast, boot->fields.end());
  EXPECT_EQ(fast->second.offset, SetupLayout::KX_BootOptions::FastBoot.Offset);
  // A GUID passed to FindLayout narrows the search to that namespace, so a known name under the
  // wrong GUID is not found.
  EXPECT_EQ(preview::FindLayout("KX_MUD", &SetupVariableGuid), nullptr) << "KX_MUD lives in the factory namespace";
}

// One profile sets a value in most sections, and each is then looked up on the started machine.
// Fields that the profile does not mention must keep their default.
TEST(PreviewProfile, TheProfileShapesTheMachine) {
  const preview::Profile profile = ParsedOrDie(R"({
    "name": "shaped",
    "platformLanguage": "fr-FR",
    "clock": "2031-07-04T08:15:30",
    "processor": {"signature": "0x000A0652", "microcode": "0xC8"},
    "services": {"popupDialog": false, "securityState": {"byte": 1},
                 "platformFeature": {"record": "AA BB 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01"}},
    "variables": [
      {"name": "KX_BootOptions", "fields": {"StartupDelay": 10}},
      {"name": "OemFlags", "guid": "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "attributes": ["BS", "NV"], "data": "05 06"}
    ],
    "beforeSetup": [{"name": "SetupMiscMemFlags", "fields": {"SettingsEditable": 1, "FastBootLocked": 1}}]
  })");
  preview::MachineOptions options;
  options.profile = profile;
  auto started = Start(options);
  ASSERT_TRUE(started.ok) << started.error;
  sim::Machine& machine = started.machine->machine();

  const EFI_TIME clock = machine.Clock();
  EXPECT_EQ(clock.Year, 2031);
  EXPECT_EQ(clock.Month, 7);
  EXPECT_EQ(clock.Hour, 8);
  EXPECT_EQ(clock.Second, 30);
  // The signature is given as hexadecimal text and has to arrive as the number that CPUID leaf 1
  // returns in EAX.
  EXPECT_EQ(machine.Hardware().Cpuid(1).eax, 0x000A0652u);
  // A service set to false is not published at all, so looking up its protocol gives null; one
  // given as an object is published with the values from that object.
  EXPECT_EQ(machine.FindProtocol(PopupDialogProtocolGuid), nullptr);
  EXPECT_NE(machine.FindProtocol(SecurityStateProtocolGuid), nullptr);
  EXPECT_EQ(started.machine->platform().Siblings()->securityState->stateByte, 1);
  EXPECT_EQ(started.machine->platform().Siblings()->platformFeature->record[0], 0xAA);

  auto& variables = machine.Variables();
  const auto language = variables.Find(u"PlatformLang", gEfiGlobalVariableGuid);
  ASSERT_TRUE(language.has_value());
  // The language is stored as ASCII with its terminating zero: "fr-FR" takes 6 bytes.
  EXPECT_EQ(language->data, (std::vector<std::uint8_t>{'f', 'r', '-', 'F', 'R', 0}));
  const auto boot = variables.Find(u"KX_BootOptions", SetupVariableGuid);
  ASSERT_TRUE(boot.has_value());
  EXPECT_EQ(boot->data[SetupLayout::KX_BootOptions::StartupDelay.Offset], 10);
  // The other bytes keep the default settings.
  const auto defaults = preview::DefaultSettings();
  // The expected value is read from DefaultSettings() rather than written out, so this check
  // follows a change of the defaults.
  const auto standard = std::find_if(defaults.begin(), defaults.end(),
                                     [](const sim::Variable& v) { return v.name == u"KX_BootOptions"; });
  ASSERT_NE(standard, defaults.end());
  EXPECT_EQ(boot->data[SetupLayout::KX_BootOptions::CdRomBoot.Offset],
            standard->data[SetupLayout::KX_BootOptions::CdRomBoot.Offset]);
  const auto oem = variables.Find(u"OemFlags", gEfiGlobalVariableGuid);
  ASSERT_TRUE(oem.has_value());
  // The attributes are compared for equality, so the variable must not gain runtime access, which
  // its list leaves out.
  EXPECT_EQ(oem->attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(oem->data, (std::vector<std::uint8_t>{5, 6}));

  // Written after the driver's start (which zeroes the variable), volatile
  // as the driver made it; again after a reboot.
  for (int boot_round = 0; boot_round < 2; ++boot_round) {
    const auto flags = variables.Find(u"SetupMiscMemFlags", SetupVariableGuid);
    ASSERT_TRUE(flags.has_value());
    EXPECT_EQ(flags->attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
    // SettingsEditable is byte 0 and FastBootLocked is byte 4; the three flags between them are
    // not in the profile and stay zero.
    EXPECT_EQ(flags->data, (std::vector<std::uint8_t>{1, 0, 0, 0, 1}));
    std::string error;
    ASSERT_TRUE(started.machine->Reboot(&error)) << error;
  }
  EXPECT_EQ(started.machine->Boots(), 3u);
}

// The applications list is complete in itself: naming biosUpdate alone leaves the diagnostics file
// out of the flash.
TEST(PreviewProfile, TheFlashHoldsTheApplicationsAndTheGraphicsModesOfTheProfile) {
  preview::MachineOptions options;
  options.profile = ParsedOrDie(R"({"name": "g", "applications": ["biosUpdate"],
      "graphics": {"modes": [{"width": 1280, "height": 800}, {"width": 2560, "height": 1600}], "current": 1}})");
  auto started = Start(options);
  ASSERT_TRUE(started.ok) << started.error;
  sim::FirmwareContents* firmware = started.machine->platform().Firmware();
  ASSERT_NE(firmware, nullptr);
  EXPECT_EQ(firmware->Application(sim::kDiagnosticsApplicationFile), nullptr);
  EXPECT_NE(firmware->Application(sim::kBiosUpdateApplicationFile), nullptr);
  ASSERT_NE(firmware->Graphics(), nullptr);
  // The current mode is an index from 0, so 1 selects the second mode, 2560x1600.
  EXPECT_EQ(firmware->Graphics()->CurrentResolution(), "2560x1600");
  ASSERT_EQ(firmware->Graphics()->modes.size(), 2u);
  EXPECT_EQ(firmware->Graphics()->modes[0].width, 1280u);
  // The driver was loaded from its volume.
  ASSERT_NE(firmware->DriverVolume(), nullptr);
  EXPECT_EQ(started.machine->DriverStatus(), EFI_SUCCESS);

  // An empty list and false are explicit choices and must not fall back to built-in content. Start
  // takes the options by value, so reusing them here leaves the first machine as it was.
  options.profile = ParsedOrDie(R"({"name": "none", "applications": [], "graphics": false})");
  auto bare = Start(options);
  ASSERT_TRUE(bare.ok) << bare.error;
  EXPECT_EQ(bare.machine->platform().Firmware()->Graphics(), nullptr);
  EXPECT_EQ(bare.machine->platform().Firmware()->Application(sim::kBiosUpdateApplicationFile), nullptr);
  // Without graphics the protocol has to be missing from the machine too, not just from the
  // firmware contents.
  EXPECT_EQ(bare.machine->machine().FindProtocol(gEfiGraphicsOutputProtocolGuid), nullptr);
}

// The machines are constructed but not started, so the table must already be in place after the
// constructor.
TEST(PreviewProfile, TheSmbiosTableComesFromTheRecordsOrTheDump) {
  const preview::Profile records = ParsedOrDie(R"({"name": "r", "smbios": {"records": [
      {"type": 1, "handle": "0x0001", "length": 8, "byte": {"4": 1, "5": 2}, "strings": ["Maker", "Model"]}]}})");
  preview::MachineOptions options;
  options.profile = records;
  preview::DefaultMachine machine(options);
  const auto& table = machine.platform().Profile().smbios;
  // The record begins with type 1, length 8 and handle 01 00. Bytes 4 and 5 hold 1 and 2, the
  // numbers of the two strings that follow, and bytes 6 and 7, which the profile does not set, are
  // zero. SMBIOS counts strings from 1 and puts them after the formatted part, each with its own
  // zero.
  const std::vector<std::uint8_t> expected = {1, 8, 1, 0, 1, 2, 0, 0, 'M', 'a', 'k', 'e', 'r', 0,
                                              'M', 'o', 'd', 'e', 'l', 0, 0, 127, 4, 0xFF, 0xFE, 0, 0};
  // Guards the iterators below. The 20 bytes compared are the 8-byte record and two strings of 6
  // bytes with their terminators.
  ASSERT_GE(table.Bytes().size(), 20u);
  EXPECT_EQ(std::vector<std::uint8_t>(table.Bytes().begin(), table.Bytes().begin() + 20),
            std::vector<std::uint8_t>(expected.begin(), expected.begin() + 20));

  // The dump is given by a relative name and is found in the folder that ParsedOrDie hands to the
  // parser. Its table must equal the one loaded straight from that file.
  const preview::Profile dump = ParsedOrDie(R"({"name": "d", "smbios": {"dump": "desktop.dmi"}})");
  options.profile = dump;
  preview::DefaultMachine fromDump(options);
  std::string error;
  const auto file = sim::SmbiosTable::LoadDumpFile(ProfilesDir() / "desktop.dmi", &error);
  ASSERT_TRUE(file.has_value()) << error;
  EXPECT_EQ(fromDump.platform().Profile().smbios.Bytes(), file->Bytes());
}

// The profile's value 7 seeds the store file on the first start. The test then writes 3 into the
// file and starts again with the same options, so a result of 7 would mean that the profile had
// overruled the file.
TEST(PreviewProfile, AStoreFileWinsOverTheProfilesVariablesAndIsCreatedFromThem) {
  const auto dir = Scratch();
  const preview::Profile profile =
      ParsedOrDie(R"({"name": "p", "variables": [{"name": "KX_BootOptions", "fields": {"StartupDelay": 7}}]})");
  preview::MachineOptions options;
  options.profile = profile;
  options.nvramFile = dir / "store.bin";
  {
    // The inner scope destroys the first machine before the file is opened and rewritten, so the
    // two do not use it at the same time.
    auto started = Start(options);
    ASSERT_TRUE(started.ok) << started.error;
  }
  ASSERT_TRUE(std::filesystem::exists(dir / "store.bin"));
  // A separate store, loaded from nothing but the file, shows that the value really reached the
  // disk.
  sim::VariableStore file;
  ASSERT_TRUE(file.LoadNonVolatileFile(dir / "store.bin"));
  auto boot = file.Find(u"KX_BootOptions", SetupVariableGuid);
  ASSERT_TRUE(boot.has_value());
  EXPECT_EQ(boot->data[SetupLayout::KX_BootOptions::StartupDelay.Offset], 7);
  // Changed in the file: the next start takes the file, not the profile.
  boot->data[SetupLayout::KX_BootOptions::StartupDelay.Offset] = 3;
  // Find gave a copy of the variable here, so the edited data has to be put back into the store
  // before the store is saved. Name, GUID and attributes are passed on unchanged.
  ASSERT_EQ(file.Put(boot->name, boot->guid, boot->attributes, boot->data), EFI_SUCCESS);
  ASSERT_TRUE(file.SaveNonVolatileFile(dir / "store.bin"));
  auto again = Start(options);
  ASSERT_TRUE(again.ok) << again.error;
  // The settings source names the store file, which tells a value taken from the file apart from
  // one that merely happens to match.
  EXPECT_EQ(again.machine->SettingsSource(), (dir / "store.bin").string());
  EXPECT_EQ(again.machine->machine()
                .Variables()
                .Find(u"KX_BootOptions", SetupVariableGuid)
                ->data[SetupLayout::KX_BootOptions::StartupDelay.Offset],
            3);
}

}  // namespace
}  // namespace previewtest
