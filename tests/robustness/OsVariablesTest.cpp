// Every variable the driver reads, as the operating system may have left
// it, each case with the outcome the driver gives.
//
// First table: the ten variables read by the start-up status variables,
// the End-of-DXE refresh and the fill over the standard machine's table
// (and PlatformLang, which none of them reads but the driver's own texts
// do), each with wrong sizes (one byte, one byte short, one byte long, a
// page; attributes 0x7) and with its right size and other attributes
// (volatile, boot-service only, time-based authentication, which the
// variable service refuses to create). Every case keeps the safe outcome
// (fuzz::StartAndFill's checks, run under AddressSanitizer: nothing read
// past the stored bytes, no pool block left, no variable created beyond
// those the driver writes, no misuse of the simulated firmware) and
// asserts its own against a run without the variable: the texts the fill
// handed to the string-update service, the split lines in Main's package
// list, every variable of the store and a text the driver reads itself.
//
// The second and third tables: the variables the action items read, and
// every varstore variable read and stored through ExtractConfig and
// RouteConfig.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "FuzzSupport.h"
#include "RobustnessSupport.h"
#include "actions/CallbackArgs.h"
#include "config/ConfigAccess.h"
#include "core/ServiceContext.h"
#include "core/SetupVariables.h"
#include "forms/FormPackages.h"
#include "forms/SetupLayouts.h"
#include "sim/ConfigString.h"
#include "sim/DriverState.h"
#include "sim/HiiDatabase.h"
#include "sim/SetupServices.h"
#include "sim/Siblings.h"
#include "sim/Smbios.h"
#include "sim/StringUpdate.h"
#include "sim/Text.h"
#include "strings/SetupStrings.h"
#include "sysinfo/DynamicStringDirectory.h"

extern "C" EFI_STATUS EFIAPI SetupDriverEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

namespace {

// (A variable with time-based authentication cannot be created without its
// authentication data; the variable service refuses it.)
constexpr UINT32 kNvBsRt = 0x7, kNvBs = 0x3, kBs = 0x2, kBsRt = 0x6, kTimeAuthenticated = 0x27;

constexpr EFI_GUID kManufacturingGuid = {0x8C372886, 0xD814, 0x4E20, {0xA7, 0xC9, 0x88, 0xF1, 0xA7, 0x62, 0x95, 0xFA}};

// --- The variables and what is stored in them -------------------------------

// Byte i of a stored value of any size. Texts have no terminator anywhere:
// UTF-16 digits all through.
std::uint8_t Filler(std::size_t) { return '9'; }
std::uint8_t StorageMode(std::size_t i) { return i == 0 ? 2 : '9'; }  // 2: RAID
std::uint8_t Digits(std::size_t i) { return i % 2 == 0 ? static_cast<std::uint8_t>('0' + i / 2 % 10) : 0; }
std::uint8_t BornOn(std::size_t i) { return i < 8 ? static_cast<std::uint8_t>("20160507"[i]) : '9'; }
std::uint8_t InstalledOn(std::size_t i) {
  // EFI_TIME 2019-03-14 10:30:00.
  constexpr std::uint8_t kTime[16] = {0xE3, 0x07, 3, 14, 10, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  return i < sizeof(kTime) ? kTime[i] : '9';
}
std::uint8_t Language(std::size_t i) { return i < 6 ? static_cast<std::uint8_t>("de-DE"[i]) : '9'; }

struct OsVariable {
  const char16_t* name;
  const EFI_GUID* guid;
  std::size_t size;  // the size the driver expects (the layout's, or the format's)
  std::uint8_t (*content)(std::size_t);
};

const OsVariable kHddOptions{u"HddOptions", &SetupVariableGuid, SetupLayout::HddOptions::Size, StorageMode};
const OsVariable kPlatformSupport{u"PlatformSupport", &SetupVariableGuid, SetupLayout::PlatformSupport::Size, Filler};
const OsVariable kTags{u"KX_TAGS", &SetupVariableGuid, SetupLayout::KX_TAGS::Size, Digits};
const OsVariable kCpuFlags{u"KxCpuFlags", &SetupVariableGuid, SetupLayout::KxCpuFlags::Size, Filler};
const OsVariable kMemFlags{u"SetupMemFlags", &SetupVariableGuid, SetupLayout::SetupMemFlags::Size, Filler};
const OsVariable kFactoryConfig{u"FactoryConfig", &FactoryVariableGuid, SetupLayout::FactoryConfig::Size, Digits};
const OsVariable kBuildId{u"BuildId", &FactoryVariableGuid, SetupLayout::BuildId::Size, Digits};
const OsVariable kBornOnDate{u"BornOnDate", &kManufacturingGuid, 8, BornOn};  // YYYYMMDD
const OsVariable kInstallDate{u"BiosInstallDate", &SetupVariableGuid, SetupLayout::BiosInstallDate::Size, InstalledOn};
const OsVariable kPlatformLang{u"PlatformLang", &gEfiGlobalVariableGuid, 6, Language};  // "de-DE" and its NUL

static_assert(SetupLayout::HddOptions::Size == 2 && SetupLayout::PlatformSupport::Size == 39 &&
              SetupLayout::KX_TAGS::Size == 324 && SetupLayout::KxCpuFlags::Size == 6 &&
              SetupLayout::SetupMemFlags::Size == 4 && SetupLayout::FactoryConfig::Size == 500 &&
              SetupLayout::BuildId::Size == 112 && SetupLayout::BiosInstallDate::Size == 16);

fuzz::Bytes Stored(const OsVariable& v, std::size_t size) {
  fuzz::Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = v.content(i);
  return bytes;
}

// The first n characters of the stored digits.
std::u16string DigitText(std::size_t n) {
  std::u16string text;
  for (std::size_t i = 0; i < n; ++i) text.push_back(static_cast<char16_t>(u'0' + i % 10));
  return text;
}

// --- The outcomes ------------------------------------------------------------

enum class FillOutcome {
  Absent,       // refused by the variable service: the run is as without it
  Rewritten,    // replaced by the driver's record, at its size and attributes: the run is as without it
  StorageRaid,  // HddOptions byte 0 taken (2): SetupMemFlags byte 3 is 1
  Ignored,      // kept as stored but not used (too long for the driver's buffer): as without it
  AssetNumber,  // KX_TAGS: key 0x0C shows `characters` of its first field, split in two above 50
  FeatureByte,  // FactoryConfig: key 0x0F gets `characters`, their first 249 spread as `lines`
  BuildIdText,  // BuildId: key 0x14 gets `characters`
  BornOnText,   // BornOnDate: key 0x25 shows `text` (the fallback for fewer than eight digits)
  InstallText,  // BiosInstallDate taken as stored and kept: key 0x26 shows `text`, none when nullptr
  OwnTexts,     // PlatformLang: the start and the fill as without it; the driver's own texts in `language`
};

const char* OutcomeName(FillOutcome o) {
  switch (o) {
    case FillOutcome::Absent:
      return "Absent";
    case FillOutcome::Rewritten:
      return "Rewritten";
    case FillOutcome::StorageRaid:
      return "StorageRaid";
    case FillOutcome::Ignored:
      return "Ignored";
    case FillOutcome::AssetNumber:
      return "AssetNumber";
    case FillOutcome::FeatureByte:
      return "FeatureByte";
    case FillOutcome::BuildIdText:
      return "BuildIdText";
    case FillOutcome::BornOnText:
      return "BornOnText";
    case FillOutcome::InstallText:
      return "InstallText";
    case FillOutcome::OwnTexts:
      return "OwnTexts";
  }
  return "?";
}

struct Detail {
  std::size_t characters = 0;
  std::vector<std::size_t> lines;
  const char16_t* text = nullptr;
  const char* language = nullptr;
};
Detail Characters(std::size_t n, std::vector<std::size_t> lines = {}) {
  Detail d;
  d.characters = n;
  d.lines = std::move(lines);
  return d;
}
Detail Shows(const char16_t* text) {
  Detail d;
  d.text = text;
  return d;
}
Detail In(const char* language) {
  Detail d;
  d.language = language;
  return d;
}

struct OsCase {
  const OsVariable* variable;
  std::size_t size;
  UINT32 attributes;
  FillOutcome outcome;
  Detail detail{};
};
void PrintTo(const OsCase& c, std::ostream* os) {
  *os << sim::Utf8Of(c.variable->name) << " " << c.size << " bytes, attributes 0x" << std::hex << c.attributes
      << std::dec << " -> " << OutcomeName(c.outcome);
}

const std::vector<std::size_t> kFiveLines = {50, 50, 50, 50, 49};

// clang-format off
const std::vector<OsCase> kOsCases = {
    // HddOptions: read whole at start; its first byte decides, whatever the
    // size and the attributes (a setting the browser stores as well).
    {&kHddOptions, 1, kNvBsRt, FillOutcome::StorageRaid},
    {&kHddOptions, 3, kNvBsRt, FillOutcome::StorageRaid},
    {&kHddOptions, 4096, kNvBsRt, FillOutcome::StorageRaid},
    {&kHddOptions, 2, kBsRt, FillOutcome::StorageRaid},
    {&kHddOptions, 2, kBs, FillOutcome::StorageRaid},
    {&kHddOptions, 2, kTimeAuthenticated, FillOutcome::Absent},
    // PlatformSupport: the driver's status record, replaced at start
    // whatever was stored; the End-of-DXE refresh and the microcode text
    // read the driver's record.
    {&kPlatformSupport, 1, kNvBsRt, FillOutcome::Rewritten},
    {&kPlatformSupport, 38, kNvBsRt, FillOutcome::Rewritten},
    {&kPlatformSupport, 40, kNvBsRt, FillOutcome::Rewritten},
    {&kPlatformSupport, 4096, kNvBsRt, FillOutcome::Rewritten},
    {&kPlatformSupport, 39, kBsRt, FillOutcome::Rewritten},
    {&kPlatformSupport, 39, kBs, FillOutcome::Rewritten},
    {&kPlatformSupport, 39, kTimeAuthenticated, FillOutcome::Absent},
    // KX_TAGS: read into its 324-byte buffer (a longer one cannot be read:
    // the empty text); the asset tracking number is the text of its first
    // field, 81 characters at most.
    {&kTags, 1, kNvBsRt, FillOutcome::AssetNumber, Characters(0)},
    {&kTags, 323, kNvBsRt, FillOutcome::AssetNumber, Characters(81)},
    {&kTags, 325, kNvBsRt, FillOutcome::Ignored},
    {&kTags, 4096, kNvBsRt, FillOutcome::Ignored},
    {&kTags, 324, kBsRt, FillOutcome::AssetNumber, Characters(81)},
    {&kTags, 324, kBs, FillOutcome::AssetNumber, Characters(81)},
    {&kTags, 324, kTimeAuthenticated, FillOutcome::Absent},
    // KxCpuFlags: written whole by the fill whatever was stored, and
    // completed by the memory-slot step.
    {&kCpuFlags, 1, kNvBsRt, FillOutcome::Rewritten},
    {&kCpuFlags, 5, kNvBsRt, FillOutcome::Rewritten},
    {&kCpuFlags, 7, kNvBsRt, FillOutcome::Rewritten},
    {&kCpuFlags, 4096, kNvBsRt, FillOutcome::Rewritten},
    {&kCpuFlags, 6, kBsRt, FillOutcome::Rewritten},
    {&kCpuFlags, 6, kBs, FillOutcome::Rewritten},
    {&kCpuFlags, 6, kTimeAuthenticated, FillOutcome::Absent},
    // SetupMemFlags: written whole at start whatever was stored; the line
    // splits of the fill then set bytes 0 and 1 of the driver's record.
    {&kMemFlags, 1, kNvBsRt, FillOutcome::Rewritten},
    {&kMemFlags, 3, kNvBsRt, FillOutcome::Rewritten},
    {&kMemFlags, 5, kNvBsRt, FillOutcome::Rewritten},
    {&kMemFlags, 4096, kNvBsRt, FillOutcome::Rewritten},
    {&kMemFlags, 4, kBsRt, FillOutcome::Rewritten},
    {&kMemFlags, 4, kBs, FillOutcome::Rewritten},
    {&kMemFlags, 4, kTimeAuthenticated, FillOutcome::Absent},
    // FactoryConfig: read whole, the text up to its size; the lines hold
    // what the 250-character work copy keeps.
    {&kFactoryConfig, 1, kNvBsRt, FillOutcome::FeatureByte, Characters(0, {0})},
    {&kFactoryConfig, 499, kNvBsRt, FillOutcome::FeatureByte, Characters(249, kFiveLines)},
    {&kFactoryConfig, 501, kNvBsRt, FillOutcome::FeatureByte, Characters(250, kFiveLines)},
    {&kFactoryConfig, 4096, kNvBsRt, FillOutcome::FeatureByte, Characters(2048, kFiveLines)},
    {&kFactoryConfig, 500, kBsRt, FillOutcome::FeatureByte, Characters(250, kFiveLines)},
    {&kFactoryConfig, 500, kBs, FillOutcome::FeatureByte, Characters(250, kFiveLines)},
    {&kFactoryConfig, 500, kTimeAuthenticated, FillOutcome::Absent},
    // BuildId: read whole, the text up to its size.
    {&kBuildId, 1, kNvBsRt, FillOutcome::BuildIdText, Characters(0)},
    {&kBuildId, 111, kNvBsRt, FillOutcome::BuildIdText, Characters(55)},
    {&kBuildId, 113, kNvBsRt, FillOutcome::BuildIdText, Characters(56)},
    {&kBuildId, 4096, kNvBsRt, FillOutcome::BuildIdText, Characters(2048)},
    {&kBuildId, 112, kBsRt, FillOutcome::BuildIdText, Characters(56)},
    {&kBuildId, 112, kBs, FillOutcome::BuildIdText, Characters(56)},
    {&kBuildId, 112, kTimeAuthenticated, FillOutcome::Absent},
    // BornOnDate: read whole; eight digits or more give the date of the
    // first eight, fewer the page's fallback.
    {&kBornOnDate, 1, kNvBsRt, FillOutcome::BornOnText, Shows(u"00/00/0000")},
    {&kBornOnDate, 7, kNvBsRt, FillOutcome::BornOnText, Shows(u"00/00/0000")},
    {&kBornOnDate, 9, kNvBsRt, FillOutcome::BornOnText, Shows(u"05/07/2016")},
    {&kBornOnDate, 4096, kNvBsRt, FillOutcome::BornOnText, Shows(u"05/07/2016")},
    {&kBornOnDate, 8, kBsRt, FillOutcome::BornOnText, Shows(u"05/07/2016")},
    {&kBornOnDate, 8, kBs, FillOutcome::BornOnText, Shows(u"05/07/2016")},
    {&kBornOnDate, 8, kTimeAuthenticated, FillOutcome::Absent},
    // BiosInstallDate: an existing record is never replaced; one too short
    // for the date fields (year, month, day: four bytes) shows nothing.
    {&kInstallDate, 1, kNvBsRt, FillOutcome::InstallText, Shows(nullptr)},
    {&kInstallDate, 15, kNvBsRt, FillOutcome::InstallText, Shows(u"03/14/2019")},
    {&kInstallDate, 17, kNvBsRt, FillOutcome::InstallText, Shows(u"03/14/2019")},
    {&kInstallDate, 4096, kNvBsRt, FillOutcome::InstallText, Shows(u"03/14/2019")},
    {&kInstallDate, 16, kBsRt, FillOutcome::InstallText, Shows(u"03/14/2019")},
    {&kInstallDate, 16, kBs, FillOutcome::InstallText, Shows(u"03/14/2019")},
    {&kInstallDate, 16, kTimeAuthenticated, FillOutcome::Absent},  // created with the current time
    // PlatformLang: read up to its size by the best-language rule (a lone
    // "d" matches the first language that starts with it, da-DA),
    // whatever the attributes.
    {&kPlatformLang, 1, kNvBsRt, FillOutcome::OwnTexts, In("da-DA")},
    {&kPlatformLang, 5, kNvBsRt, FillOutcome::OwnTexts, In("de-DE")},
    {&kPlatformLang, 7, kNvBsRt, FillOutcome::OwnTexts, In("de-DE")},
    {&kPlatformLang, 4096, kNvBsRt, FillOutcome::OwnTexts, In("de-DE")},
    {&kPlatformLang, 6, kBsRt, FillOutcome::OwnTexts, In("de-DE")},
    {&kPlatformLang, 6, kBs, FillOutcome::OwnTexts, In("de-DE")},
    {&kPlatformLang, 6, kTimeAuthenticated, FillOutcome::Absent},
};
// clang-format on

// --- What a run leaves ---------------------------------------------------------

using VariableKey = std::pair<std::u16string, std::string>;  // name, GUID bytes
VariableKey KeyOf(std::u16string_view name, const EFI_GUID& guid) {
  return {std::u16string(name), std::string(reinterpret_cast<const char*>(&guid), sizeof(EFI_GUID))};
}

// Dynamic-string keys of the texts from the variables (the feature byte's
// five lines are 0x0F to 0x13).
constexpr UINTN kAssetNumberKey = 0x0C, kAssetNumberLine2Key = 0x0D, kFeatureByteKey = 0x0F, kBuildIdKey = 0x14,
                kBornOnKey = 0x25, kInstallDateKey = 0x26;
// The keys whose lines the splits write straight into the package list.
constexpr UINTN kShownKeys[] = {kAssetNumberKey,     kAssetNumberLine2Key, kFeatureByteKey,    kFeatureByteKey + 1,
                                kFeatureByteKey + 2, kFeatureByteKey + 3,  kFeatureByteKey + 4};
constexpr std::size_t kAssetTagByte = 0, kFeatureLinesByte = 1, kStorageRaidByte = 3;  // of SetupMemFlags
// A text of the strings-only list the driver reads in its best language.
constexpr EFI_STRING_ID kOwnTextId = 0x358;  // "BIOS Administrator Password"

struct FillResult {
  std::optional<EFI_STATUS> put;          // the variable service's answer to the case's variable
  std::map<UINTN, std::u16string> texts;  // per key, the last text handed to the update service
  std::map<UINTN, std::u16string> shown;  // per key of kShownKeys, its en-US string in Main's list
  std::map<VariableKey, sim::Variable> variables;
  std::u16string ownText;                           // kOwnTextId as the driver reads it
  std::map<std::string, std::u16string> ownTextIn;  // kOwnTextId in the strings-only list, per language
};

std::u16string Lookup(sim::Platform& platform, EFI_HII_HANDLE list, const char* language, UINTN stringId) {
  const auto text = platform.Hii()->LookupString(list, language, static_cast<EFI_STRING_ID>(stringId));
  return text ? *text : u"<none>";
}

EFI_HII_HANDLE MainList(sim::Platform& platform) {
  const auto handles = platform.Hii()->HandlesForGuid(MainFormSetGuid);
  return handles.empty() ? nullptr : handles[0];
}

UINTN StringIdOf(UINTN key) {
  for (const auto& entry : DynamicStringDirectory)
    if (entry.Key == key) return entry.StringId;
  ADD_FAILURE() << "no directory entry for key " << key;
  return 0;
}

FillResult RunFill(const std::vector<fuzz::StartVariable>& variables) {
  static const fuzz::Bytes table = sim::MachineProfile::Default().smbios.Bytes();
  FillResult result;
  fuzz::StartAndFill(&table, variables, 0, [&](sim::Platform& platform) {
    sim::Machine& machine = platform.machine();
    for (const auto& write : machine.Variables().Writes()) {
      if (!variables.empty() && write.name == variables[0].name &&
          std::memcmp(&write.guid, &variables[0].guid, sizeof(EFI_GUID)) == 0) {
        result.put = write.status;
        break;
      }
    }
    for (const auto& call : platform.Siblings()->stringUpdate->Calls()) result.texts[call.key] = call.text;
    const EFI_HII_HANDLE main = MainList(platform);
    for (UINTN key : kShownKeys) result.shown[key] = Lookup(platform, main, "en-US", StringIdOf(key));
    for (const auto& v : machine.Variables().All()) result.variables[KeyOf(v.name, v.guid)] = v;
    CHAR16* own = GetSetupString(gSetup.SetupStringsHiiHandle, kOwnTextId);
    result.ownText = own != nullptr ? sim::ViewOf(own) : u"<none>";
    FreePoolAndClear(reinterpret_cast<VOID**>(&own));
    for (const char* language : {"en-US", "de-DE", "da-DA"})
      result.ownTextIn[language] = Lookup(platform, gSetup.SetupStringsHiiHandle, language, kOwnTextId);
  });
  return result;
}

// The run without any of the variables put.
const FillResult& Baseline() {
  static const FillResult baseline = RunFill({});
  return baseline;
}

// --- The check of each outcome: what differs from the baseline -------------------

sim::Variable& MemFlags(FillResult& expected) { return expected.variables[KeyOf(kMemFlags.name, *kMemFlags.guid)]; }

FillResult Expected(const OsCase& c, const fuzz::Bytes& stored) {
  FillResult expected = Baseline();
  expected.put = c.outcome == FillOutcome::Absent ? EFI_UNSUPPORTED : EFI_SUCCESS;
  expected.shown.clear();  // only the keys this run writes are compared
  // A variable the driver does not write is kept as it was stored.
  if (c.outcome != FillOutcome::Absent && c.outcome != FillOutcome::Rewritten) {
    expected.variables[KeyOf(c.variable->name, *c.variable->guid)] =
        sim::Variable{c.variable->name, *c.variable->guid, c.attributes, stored};
  }
  const Detail& d = c.detail;
  switch (c.outcome) {
    case FillOutcome::Absent:
    case FillOutcome::Rewritten:
    case FillOutcome::Ignored:
      break;
    case FillOutcome::StorageRaid:
      MemFlags(expected).data.at(kStorageRaidByte) = 1;
      break;
    case FillOutcome::AssetNumber: {
      const std::u16string text = DigitText(d.characters);
      expected.texts[kAssetNumberKey] = text;
      const bool split = text.size() > 50;
      MemFlags(expected).data.at(kAssetTagByte) = split ? 1 : 0;
      const std::size_t half = split ? (text.size() + 1) / 2 : text.size();
      expected.shown[kAssetNumberKey] = text.substr(0, half);
      if (split) expected.shown[kAssetNumberLine2Key] = text.substr(half);
      break;
    }
    case FillOutcome::FeatureByte: {
      expected.texts[kFeatureByteKey] = DigitText(d.characters);
      MemFlags(expected).data.at(kFeatureLinesByte) = static_cast<std::uint8_t>(d.lines.size());
      std::size_t at = 0;
      for (std::size_t line = 0; line < d.lines.size(); ++line) {
        expected.shown[kFeatureByteKey + line] = DigitText(at + d.lines[line]).substr(at);
        at += d.lines[line];
      }
      break;
    }
    case FillOutcome::BuildIdText:
      expected.texts[kBuildIdKey] = DigitText(d.characters);
      break;
    case FillOutcome::BornOnText:
      expected.texts[kBornOnKey] = d.text;
      break;
    case FillOutcome::InstallText:
      if (d.text != nullptr) {
        expected.texts[kInstallDateKey] = d.text;
      } else {
        expected.texts.erase(kInstallDateKey);
      }
      break;
    case FillOutcome::OwnTexts:
      expected.ownText = Baseline().ownTextIn.at(d.language);
      break;
  }
  return expected;
}

std::string Describe(const sim::Variable& v) {
  std::string text = sim::Utf8Of(v.name) + " attributes " + std::to_string(v.attributes) + ", " +
                     std::to_string(v.data.size()) + " bytes:";
  for (std::size_t i = 0; i < v.data.size() && i < 48; ++i) text += " " + std::to_string(v.data[i]);
  return text;
}

void Compare(const FillResult& expected, const FillResult& got) {
  EXPECT_EQ(got.put, expected.put) << "the variable service's answer to the put";
  for (const auto& [key, text] : expected.texts) {
    const auto found = got.texts.find(key);
    if (found == got.texts.end()) {
      ADD_FAILURE() << "key " << key << " was not set; expected \"" << sim::Utf8Of(text) << "\"";
    } else {
      EXPECT_EQ(sim::Utf8Of(found->second), sim::Utf8Of(text)) << "key " << key;
    }
  }
  for (const auto& [key, text] : got.texts) {
    if (!expected.texts.contains(key)) {
      ADD_FAILURE() << "key " << key << " set to \"" << sim::Utf8Of(text) << "\"";
    }
  }
  for (const auto& [key, text] : expected.shown) {
    EXPECT_EQ(sim::Utf8Of(got.shown.at(key)), sim::Utf8Of(text)) << "key " << key << " in Main's package list";
  }
  for (const auto& [key, v] : expected.variables) {
    const auto found = got.variables.find(key);
    if (found == got.variables.end()) {
      ADD_FAILURE() << "missing: " << Describe(v);
    } else {
      EXPECT_TRUE(found->second.attributes == v.attributes && found->second.data == v.data)
          << "expected " << Describe(v) << "\n     got " << Describe(found->second);
    }
  }
  for (const auto& [key, v] : got.variables) {
    if (!expected.variables.contains(key)) {
      ADD_FAILURE() << "not expected: " << Describe(v);
    }
  }
  EXPECT_EQ(sim::Utf8Of(got.ownText), sim::Utf8Of(expected.ownText)) << "the driver's own text";
}

// What the outcomes are told apart by: the run without the variables
// differs from each taken value.
TEST(OsVariablesBaseline, DiffersFromEveryTakenValue) {
  FillResult b = Baseline();
  EXPECT_EQ(b.put, std::nullopt);
  ASSERT_TRUE(b.variables.contains(KeyOf(kMemFlags.name, *kMemFlags.guid)));
  const fuzz::Bytes flags = MemFlags(b).data;
  ASSERT_EQ(flags.size(), 4u);
  EXPECT_EQ(flags[kStorageRaidByte], 0) << "no HddOptions: no RAID";
  EXPECT_EQ(flags[kFeatureLinesByte], 0) << "no FactoryConfig: no lines";
  EXPECT_EQ(sim::Utf8Of(b.texts.at(kAssetNumberKey)), "") << "no KX_TAGS: the empty text";
  EXPECT_FALSE(b.texts.contains(kFeatureByteKey));
  EXPECT_FALSE(b.texts.contains(kBuildIdKey));
  EXPECT_EQ(sim::Utf8Of(b.texts.at(kBornOnKey)), "00/00/0000");
  ASSERT_TRUE(b.texts.contains(kInstallDateKey)) << "created with the current time";
  EXPECT_NE(sim::Utf8Of(b.texts.at(kInstallDateKey)), "03/14/2019");
  for (const OsVariable* v : {&kPlatformSupport, &kCpuFlags}) {
    const auto found = b.variables.find(KeyOf(v->name, *v->guid));
    ASSERT_NE(found, b.variables.end()) << sim::Utf8Of(v->name);
    EXPECT_EQ(found->second.attributes, kBsRt);
    EXPECT_EQ(found->second.data.size(), v->size);
    EXPECT_NE(found->second.data, Stored(*v, v->size)) << "the stored bytes are not the driver's";
  }
  EXPECT_EQ(b.ownText, b.ownTextIn.at("en-US")) << "no PlatformLang: English";
  for (const char* language : {"de-DE", "da-DA"}) EXPECT_NE(b.ownTextIn.at(language), b.ownTextIn.at("en-US"));
}

class OsVariables : public ::testing::TestWithParam<OsCase> {};

TEST_P(OsVariables, HaveTheirOutcome) {
  const OsCase& c = GetParam();
  const fuzz::Bytes stored = Stored(*c.variable, c.size);
  const FillResult expected = Expected(c, stored);
  Compare(expected, RunFill({{c.variable->name, *c.variable->guid, c.attributes, stored}}));
}

INSTANTIATE_TEST_SUITE_P(Table, OsVariables, ::testing::ValuesIn(kOsCases), [](const auto& info) {
  const OsCase& c = info.param;
  return sim::Utf8Of(c.variable->name) + "_" + std::to_string(c.size) + "_attr" + std::to_string(c.attributes);
});

}  // namespace

// ---------------------------------------------------------------------------
// The variables the action items read themselves, each case with its
// outcome, through the driver's Callback with the four form sets open.
// ---------------------------------------------------------------------------
namespace {

constexpr char16_t kAdministrator[] = u"Admin#Pass7";

enum class Reader { SmcInProgress, AudioAlert, TextModeUefiDriver };

// What the driver does with the variable as the case leaves it.
enum class Outcome {
  AdministratorCheckSkipped,  // SmcInProgress honoured: no password prompt
  AdministratorAsked,         // SmcInProgress ignored (missing, zero, too long, or writable by the OS)
  AlertPlayed,                // KX_AudioAlert read whole: both first bytes set
  NoAlert,                    // KX_AudioAlert too short or a byte zero: silent
  QuestionsOff,               // KX_IsTextModeUefiDriver non-zero: every question EFI_UNSUPPORTED
  QuestionsOn,                // KX_IsTextModeUefiDriver ignored (zero, or too long to read into a byte)
};
const char* OutcomeName(Outcome o) {
  switch (o) {
    case Outcome::AdministratorCheckSkipped:
      return "AdministratorCheckSkipped";
    case Outcome::AdministratorAsked:
      return "AdministratorAsked";
    case Outcome::AlertPlayed:
      return "AlertPlayed";
    case Outcome::NoAlert:
      return "NoAlert";
    case Outcome::QuestionsOff:
      return "QuestionsOff";
    case Outcome::QuestionsOn:
      return "QuestionsOn";
  }
  return "?";
}

struct ActionVariableCase {
  const char* name;
  Reader reader;
  fuzz::Bytes data;
  UINT32 attributes;
  Outcome outcome;
};
void PrintTo(const ActionVariableCase& c, std::ostream* os) { *os << c.name << " -> " << OutcomeName(c.outcome); }

class ActionVariables : public e2e::EndToEnd, public ::testing::WithParamInterface<ActionVariableCase> {
 protected:
  void SetUp() override {
    e2e::EndToEnd::SetUp();
    siblings().passwords->cost = sim::PasswordService::LightCost();
    StartDriver();
  }
  EFI_STATUS Call(EFI_QUESTION_ID question, std::size_t row) {
    const EFI_HII_CONFIG_ACCESS_PROTOCOL* access = &gSetup.Instances[row].ConfigAccess;
    EFI_IFR_TYPE_VALUE value{};
    EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
    machine().MakeCurrent();
    return access->Callback(access, EFI_BROWSER_ACTION_CHANGED, question, EFI_IFR_TYPE_ACTION, &value, &request);
  }
};

const char16_t* NameOf(Reader r) {
  switch (r) {
    case Reader::SmcInProgress:
      return u"SmcInProgress";
    case Reader::AudioAlert:
      return u"KX_AudioAlert";
    case Reader::TextModeUefiDriver:
      return u"KX_IsTextModeUefiDriver";
  }
  return u"";
}

TEST_P(ActionVariables, HaveTheirOutcome) {
  const ActionVariableCase& c = GetParam();
  ASSERT_EQ(machine().Variables().Replace(NameOf(c.reader), SetupVariableGuid, c.attributes, c.data), EFI_SUCCESS);
  ASSERT_EQ(siblings().passwords->SetPassword(u"AdminPW", kAdministrator), EFI_SUCCESS);
  Open({e2e::kMainRow, e2e::kSecurityRow});
  const std::uint64_t mark = machine().Memory().NextSerial();
  const auto before = fuzz::VariableKeys(machine());

  switch (c.outcome) {
    case Outcome::AdministratorCheckSkipped:
    case Outcome::AdministratorAsked: {
      siblings().popups->QueueText(u"Wrong#Pass1");
      EXPECT_EQ(Call(QID_RESTORE_SECURITY_DEFAULTS, e2e::kSecurityRow), EFI_SUCCESS);
      const bool asked = siblings().popups->TextEntries().size() == 1;
      EXPECT_EQ(asked, c.outcome == Outcome::AdministratorAsked);
      // Skipped: the defaults were restored and the machine reset; asked
      // with a wrong password: nothing happened.
      EXPECT_EQ(machine().ResetCount() > 0, c.outcome == Outcome::AdministratorCheckSkipped);
      siblings().popups->answers.clear();
      break;
    }
    case Outcome::AlertPlayed:
    case Outcome::NoAlert: {
      siblings().popups->QueueText(u"Wrong#Pass1");
      EXPECT_EQ(Call(QID_RESTORE_SECURITY_DEFAULTS, e2e::kSecurityRow), EFI_SUCCESS);
      EXPECT_EQ(siblings().alerts->Played().size(), c.outcome == Outcome::AlertPlayed ? 1u : 0u);
      break;
    }
    case Outcome::QuestionsOff:
    case Outcome::QuestionsOn: {
      siblings().dialogs->QueueText(u"5CG1234XYZ");
      const EFI_STATUS status = Call(QID_SERIAL_NUMBER, e2e::kMainRow);
      EXPECT_EQ(status, c.outcome == Outcome::QuestionsOff ? EFI_UNSUPPORTED : EFI_SUCCESS);
      EXPECT_EQ(siblings().dialogs->Inputs().size(), c.outcome == Outcome::QuestionsOff ? 0u : 1u);
      siblings().dialogs->answers.clear();
      break;
    }
  }
  EXPECT_EQ(machine().Memory().LeaksSince(mark).count, 0u) << machine().Memory().LeaksSince(mark).Describe();
  EXPECT_TRUE(machine().Errors().Empty()) << machine().Errors().Entries().front();
  // The variable itself is never rewritten by the reader.
  const auto now = machine().Variables().Find(NameOf(c.reader), SetupVariableGuid);
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(now->data, c.data);
  EXPECT_EQ(now->attributes, c.attributes);
  // Reading creates nothing (a restore that was let through may write its
  // status variables anew, which exist already).
  for (const auto& key : fuzz::VariableKeys(machine()))
    EXPECT_NE(std::find(before.begin(), before.end(), key), before.end()) << sim::Utf8Of(key.first) << " created";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ActionVariables,
    ::testing::Values(
        // SmcInProgress: one byte read into a one-byte buffer; honoured only
        // when the operating system cannot have written it (no runtime access).
        ActionVariableCase{
            "SmcSetBootServiceOnly", Reader::SmcInProgress, {1}, kNvBs, Outcome::AdministratorCheckSkipped},
        ActionVariableCase{"SmcSetVolatile", Reader::SmcInProgress, {1}, kBs, Outcome::AdministratorCheckSkipped},
        ActionVariableCase{"SmcSetWithRuntimeAccess", Reader::SmcInProgress, {1}, kNvBsRt, Outcome::AdministratorAsked},
        ActionVariableCase{"SmcSetVolatileRuntime", Reader::SmcInProgress, {1}, kBsRt, Outcome::AdministratorAsked},
        ActionVariableCase{"SmcZero", Reader::SmcInProgress, {0}, kNvBs, Outcome::AdministratorAsked},
        ActionVariableCase{"SmcTwoBytes", Reader::SmcInProgress, {1, 1}, kNvBs, Outcome::AdministratorAsked},
        ActionVariableCase{"SmcPage", Reader::SmcInProgress, fuzz::Bytes(4096, 1), kNvBs, Outcome::AdministratorAsked},
        // KX_AudioAlert: read whole, whatever its attributes (it only
        // decides whether a sound is made); the first two bytes count.
        ActionVariableCase{"AlertOneByte", Reader::AudioAlert, {1}, kNvBsRt, Outcome::NoAlert},
        ActionVariableCase{"AlertTwoBytes", Reader::AudioAlert, {1, 1}, kNvBsRt, Outcome::AlertPlayed},
        ActionVariableCase{"AlertPage", Reader::AudioAlert, fuzz::Bytes(4096, 1), kNvBsRt, Outcome::AlertPlayed},
        ActionVariableCase{"AlertSecondByteZero", Reader::AudioAlert, {1, 0, 1}, kNvBsRt, Outcome::NoAlert},
        ActionVariableCase{"AlertVolatile", Reader::AudioAlert, {1, 1}, kBs, Outcome::AlertPlayed},
        // KX_IsTextModeUefiDriver: one byte read into a one-byte buffer;
        // non-zero turns the questions off, whatever the attributes (it can
        // only switch the driver's own items off).
        ActionVariableCase{"TextModeSet", Reader::TextModeUefiDriver, {1}, kNvBsRt, Outcome::QuestionsOff},
        ActionVariableCase{"TextModeSetVolatile", Reader::TextModeUefiDriver, {1}, kBs, Outcome::QuestionsOff},
        ActionVariableCase{"TextModeZero", Reader::TextModeUefiDriver, {0}, kNvBsRt, Outcome::QuestionsOn},
        ActionVariableCase{"TextModeTwoBytes", Reader::TextModeUefiDriver, {1, 1}, kNvBsRt, Outcome::QuestionsOn},
        ActionVariableCase{"TextModePage", Reader::TextModeUefiDriver, fuzz::Bytes(4096, 1), kNvBsRt,
                           Outcome::QuestionsOn}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// ---------------------------------------------------------------------------
// Every varstore variable as the operating system may leave it, read and
// stored through ExtractConfig and RouteConfig, each case with its outcome.
// ---------------------------------------------------------------------------
namespace {

enum class StoredAs { OneByteShort, OneByteLong, Volatile, BootServiceOnly };
const char* StoredName(StoredAs s) {
  switch (s) {
    case StoredAs::OneByteShort:
      return "OneByteShort";
    case StoredAs::OneByteLong:
      return "OneByteLong";
    case StoredAs::Volatile:
      return "Volatile";
    case StoredAs::BootServiceOnly:
      return "BootServiceOnly";
  }
  return "?";
}

struct VarStoreCase {
  SetupLayout::VariableEntry variable;
  StoredAs stored;
};

void PrintTo(const VarStoreCase& c, std::ostream* os) { *os << c.variable.AsciiName << " " << StoredName(c.stored); }

class VarStoreVariables : public ::testing::TestWithParam<VarStoreCase> {
 protected:
  static void SetUpTestSuite() {
    platform_ = new sim::Platform();
    platform_->Boot();
    sim::RestoreDriverLoadState();
    for (const auto& v : SetupLayout::Variables)
      ASSERT_EQ(platform_->machine().Variables().Put(v.Name, v.VendorGuid, 0x7, fuzz::Bytes(v.Size, 0x11)),
                EFI_SUCCESS);
    ASSERT_EQ(platform_->machine().StartImage(SetupDriverEntryPoint), EFI_SUCCESS);
  }
  static void TearDownTestSuite() {
    delete platform_;
    platform_ = nullptr;
  }
  static sim::Platform* platform_;
};
sim::Platform* VarStoreVariables::platform_ = nullptr;

// The outcomes:
//  - ExtractConfig of the whole varstore: a variable shorter than the
//    varstore is refused with the routing service's EFI_DEVICE_ERROR (the
//    block does not hold the bytes asked for); a longer one gives its first
//    bytes; the attributes do not matter.
//  - RouteConfig of the first byte: the variable is stored at the size it
//    has, with the attributes it has (a longer variable keeps its extra
//    bytes); an element past the end of a shorter variable is refused with
//    EFI_BUFFER_TOO_SMALL and nothing is written. FactoryConfigFlags is
//    reported stored and never written; FactoryConfig and BuildId go to the
//    factory-data handler (not part of this table).
TEST_P(VarStoreVariables, AreReadAndStoredAsTheyAre) {
  const VarStoreCase& c = GetParam();
  const SetupLayout::VariableEntry& v = c.variable;
  sim::Machine& machine = platform_->machine();
  const std::u16string_view name(reinterpret_cast<const char16_t*>(v.Name));
  std::size_t size = v.Size;
  UINT32 attributes = 0x7;
  if (c.stored == StoredAs::OneByteShort) size = v.Size - 1;
  if (c.stored == StoredAs::OneByteLong) size = v.Size + 1;
  if (c.stored == StoredAs::Volatile) attributes = 0x6;
  if (c.stored == StoredAs::BootServiceOnly) attributes = 0x3;
  fuzz::Bytes stored(size);
  for (std::size_t i = 0; i < size; ++i) stored[i] = static_cast<std::uint8_t>(0x30 + i % 64);
  ASSERT_EQ(machine.Variables().Replace(name, v.VendorGuid, attributes, stored), EFI_SUCCESS);
  const std::uint64_t mark = machine.Memory().NextSerial();
  const std::u16string header = robustness::VarStoreHeader(v);

  // ExtractConfig of the whole varstore.
  const sim::BlockRange whole{0, v.Size};
  const std::u16string request = sim::MakeBlockRequest(header, std::span<const sim::BlockRange>(&whole, 1));
  CHAR16* progress = nullptr;
  CHAR16* results = nullptr;
  const EFI_STATUS extract =
      ExtractConfig(nullptr, reinterpret_cast<const CHAR16*>(request.c_str()), &progress, &results);
  if (c.stored == StoredAs::OneByteShort) {
    EXPECT_EQ(extract, EFI_DEVICE_ERROR);
    EXPECT_EQ(results, nullptr);
  } else {
    ASSERT_EQ(extract, EFI_SUCCESS);
    ASSERT_NE(results, nullptr);
    const fuzz::Bytes first(stored.begin(), stored.begin() + v.Size);
    const std::u16string expected = header + sim::MakeBlockResponseElement(0, first);
    EXPECT_EQ(sim::ViewOf(results), expected) << "the first bytes of the variable";
    (void)machine.BootServices()->FreePool(results);
  }

  // RouteConfig of the first byte, and of the varstore's last byte.
  const bool dropped = name == u"FactoryConfigFlags";
  for (std::size_t offset : {std::size_t{0}, std::size_t{v.Size - 1u}}) {
    const std::uint8_t changed[1] = {static_cast<std::uint8_t>(stored[0] ^ 0xFF)};
    const std::u16string response = header + sim::MakeBlockResponseElement(offset, changed);
    const EFI_STATUS route = RouteConfig(nullptr, reinterpret_cast<const CHAR16*>(response.c_str()), &progress);
    const auto now = machine.Variables().Find(name, v.VendorGuid);
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->attributes, attributes) << "stored with the attributes it has";
    EXPECT_EQ(now->data.size(), size) << "stored at the size it has";
    if (dropped) {
      EXPECT_EQ(route, EFI_SUCCESS);
      EXPECT_EQ(now->data, stored);
    } else if (offset >= size) {
      EXPECT_EQ(route, EFI_BUFFER_TOO_SMALL) << "an element past its end";
      EXPECT_EQ(now->data, stored) << "nothing written";
    } else {
      EXPECT_EQ(route, EFI_SUCCESS) << "offset " << offset;
      fuzz::Bytes expected = stored;
      expected[offset] = changed[0];
      EXPECT_EQ(now->data, expected) << "offset " << offset;
    }
    (void)machine.Variables().Put(name, v.VendorGuid, attributes, stored);
  }
  EXPECT_EQ(machine.Memory().LeaksSince(mark).count, 0u) << machine.Memory().LeaksSince(mark).Describe();
  EXPECT_TRUE(machine.Errors().Empty());
  ASSERT_EQ(machine.Variables().Replace(name, v.VendorGuid, 0x7, fuzz::Bytes(v.Size, 0x11)), EFI_SUCCESS);
}

std::vector<VarStoreCase> VarStoreCases() {
  std::vector<VarStoreCase> cases;
  for (const auto& v : SetupLayout::Variables) {
    const std::string name = v.AsciiName;
    if (v.VarStoreId == 0 || name == "FactoryConfig" || name == "BuildId") continue;
    for (StoredAs s : {StoredAs::OneByteShort, StoredAs::OneByteLong, StoredAs::Volatile, StoredAs::BootServiceOnly}) {
      if (s == StoredAs::OneByteShort && v.Size < 2) continue;
      cases.push_back({v, s});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Layouts, VarStoreVariables, ::testing::ValuesIn(VarStoreCases()), [](const auto& info) {
  return std::string(info.param.variable.AsciiName) + "_" + StoredName(info.param.stored);
});

}  // namespace
