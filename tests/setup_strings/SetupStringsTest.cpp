// Best-language selection, string reads and writes over the driver's own
// 15 string packages, and the exchange with the form browser's copy of a
// varstore.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "forms/FormPackages.h"
#include "strings/SetupStrings.h"

namespace {

using configtest::Bytes;
using configtest::DriverFixture;
using configtest::FakeFormBrowser;
using configtest::kSetupGuid;

// Registered for the fixture's own list. It differs from SetupStringsPackageListGuid, so the
// strings-only reader does not find this list by GUID.
constexpr EFI_GUID kListGuid = {0x5E7C0A11, 0x1D2B, 0x4C3D, {0x9E, 0x8F, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}};
// Same codes and order as kLanguages; keep the two in step. Codes such as "ja-JA" and "sv-SV" are
// matched from "ja-JP" and "sv-SE" only after the region has been dropped, and "en-US" stands
// first because it is what the fall-through cases expect.
constexpr char kSupported[] =
    "en-US;da-DA;de-DE;es-ES;fi-FI;fr-FR;it-IT;ja-JA;nl-BE;no-NO;pt-PT;sv-SV;zh-CN;zh-TW;ru-RU";
// The order matters: SetUp compares it with what the database reports, and the refused-language
// test takes it as the order in which a write proceeds.
const std::vector<std::string> kLanguages = {"en-US", "da-DA", "de-DE", "es-ES", "fi-FI", "fr-FR", "it-IT", "ja-JA",
                                             "nl-BE", "no-NO", "pt-PT", "sv-SV", "zh-CN", "zh-TW", "ru-RU"};

// ---------------------------------------------------------------------------
// SelectBestLanguage
// ---------------------------------------------------------------------------
struct SelectCase {
  // Becomes part of the test name, so it must be unique within the table and hold only letters,
  // digits and underscores.
  const char* label;
  const char* supported;
  // A candidate tried before platformLang. nullptr means that the caller asks for no particular
  // language.
  const char* requested;
  const char* platformLang;
  const char* expected;  // nullptr: no language
};

// A candidate is tried whole, then with its last subtag dropped, again and again: "zh-TW-x-test"
// becomes "zh-TW-x", then "zh-TW", which is supported. "ja-JP" becomes "ja", which matches the
// start of "ja-JA". "nb-NO" becomes "nb", which matches neither "no-NO" nor any other entry, so
// the first supported code wins. An entry shorter than the candidate is no match: with "en;en-US",
// the candidate "en-US" passes over "en".
const SelectCase kSelectCases[] = {
    {"de_DE", kSupported, nullptr, "de-DE", "de-DE"},
    {"en_GB", kSupported, nullptr, "en-GB", "en-US"},
    {"ja_JP", kSupported, nullptr, "ja-JP", "ja-JA"},
    {"sv_SE", kSupported, nullptr, "sv-SE", "sv-SV"},
    {"nl_NL", kSupported, nullptr, "nl-NL", "nl-BE"},
    {"nb_NO_falls_through_to_the_first_supported", kSupported, nullptr, "nb-NO", "en-US"},
    {"no_platform_language", kSupported, nullptr, nullptr, "en-US"},
    {"empty_platform_language", kSupported, nullptr, "", "en-US"},
    {"requested_comes_first", kSupported, "fr-FR", "de-DE", "fr-FR"},
    {"empty_requested_is_skipped", kSupported, "", "de-DE", "de-DE"},
    {"requested_en_US_retry", kSupported, "en-US", "de-DE", "en-US"},
    {"only_the_first_code_of_a_candidate", kSupported, nullptr, "it-IT;de-DE", "it-IT"},
    {"three_subtags_shortened_twice", kSupported, nullptr, "zh-TW-x-test", "zh-TW"},
    {"longer_entry_matches_a_shorter_candidate", "en-US;de-DE", nullptr, "en", "en-US"},
    {"subtag_dropped_to_a_short_entry", "de;fr-FR", nullptr, "de-DE", "de"},
    {"shorter_entry_skipped_for_the_longer_one", "en;en-US", nullptr, "en-US", "en-US"},
    {"repeated_separators_skipped", ";;de-DE;;en-US;", nullptr, "en-GB", "en-US"},
    {"first_supported_after_empty_entries", ";;da-DA;de-DE", nullptr, "xx", "da-DA"},
    {"comparison_is_exact", "en-US;de-DE", nullptr, "DE-de", "en-US"},
    {"empty_supported_list", "", nullptr, "de-DE", nullptr},
};

// DriverFixture supplies the simulated machine and the pool accounting; the second base only adds
// GetParam().
class SelectBestLanguageTest : public configtest::DriverFixture, public ::testing::WithParamInterface<SelectCase> {};

// Checks the chosen code and also who owns it: the result is a pool allocation that the caller has
// to free.
TEST_P(SelectBestLanguageTest, ChoosesAsTheCandidatesGive) {
  const SelectCase& c = GetParam();
  // Taken before the call, so that the count at the end covers just what this call allocated and
  // left behind.
  const auto mark = Mark();
  CHAR8* chosen = SelectBestLanguage(c.supported, c.requested, c.platformLang);
  if (c.expected == nullptr) {
    EXPECT_EQ(chosen, nullptr);
  } else {
    // Fatal on purpose: the lines below read through the pointer and free it.
    ASSERT_NE(chosen, nullptr);
    EXPECT_STREQ(chosen, c.expected);
    EXPECT_TRUE(machine.Memory().IsLive(chosen)) << "a new pool copy";
    // Has to come before the leak check, or the returned copy itself would be counted as a leak.
    FreePool(chosen);
  }
  EXPECT_EQ(LeakedSince(mark), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SelectBestLanguageTest, ::testing::ValuesIn(kSelectCases),
                         [](const auto& info) { return std::string(info.param.label); });

// A null list is kept apart from the table. Even a requested "en-US" gives nothing, since a
// candidate is only ever chosen from the supported codes.
TEST_F(DriverFixture, SelectBestLanguageWithoutASupportedList) {
  EXPECT_EQ(SelectBestLanguage(nullptr, "en-US", "de-DE"), nullptr);
}

// ---------------------------------------------------------------------------
// Reads and writes over the driver's string packages
// ---------------------------------------------------------------------------
class SetupStringsTest : public configtest::DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    handle = AddPackageList(kListGuid, SetupStringPackageList());
    // A fatal failure here keeps the test body from running, so no test works on a list whose
    // languages differ from kLanguages.
    ASSERT_EQ(database.Languages(handle), kLanguages);
  }

  // Writes the variable as raw bytes: "de-DE" takes six bytes with its terminator and five
  // without. The short form checks that the reader goes by the variable's size and does not count
  // on a closing zero.
  void SetPlatformLang(const std::string& value, bool terminated = true) {
    Bytes data(value.begin(), value.end());
    if (terminated) data.push_back(0);
    Put(u"PlatformLang", data, configtest::kNonVolatile, gEfiGlobalVariableGuid);
  }

  // Reads through `read` and checks the pool balance; nullopt for NULL.
  template <typename Read>
  std::optional<std::u16string> ReadText(Read read) {
    // The mark precedes the read and the balance is checked after the returned text has been
    // freed. What is still live then was left by the read's own work, such as a language list or
    // an abandoned first attempt.
    const auto mark = Mark();
    CHAR16* text = read();
    std::optional<std::u16string> result;
    if (text != nullptr) {
      // Copied out first, because the pool text is gone after FreePool.
      result = configtest::Text(text);
      FreePool(text);
    }
    EXPECT_EQ(LeakedSince(mark), 0u) << LeakReport(mark);
    return result;
  }
  // The read with the fallback: when the chosen language lacks the id, the text is looked up once
  // more in "en-US".
  std::optional<std::u16string> Get(EFI_STRING_ID id) {
    return ReadText([&] { return GetSetupString(handle, id); });
  }
  // The read with a single attempt: an id the chosen language skips gives nullopt, even if English
  // carries it.
  std::optional<std::u16string> GetNoRetry(EFI_STRING_ID id) {
    return ReadText([&] { return GetSetupStringNoRetry(handle, id); });
  }
  // Asks the simulated database directly, so the expected text does not depend on the driver's
  // language selection.
  std::optional<std::u16string> English(EFI_STRING_ID id) { return database.LookupString(handle, "en-US", id); }

  // Returns the id that was written, or 0 on failure. The balance is checked for both outcomes, so
  // a write that stops halfway must release its working memory too.
  EFI_STRING_ID Set(EFI_STRING_ID id, const char16_t* text) {
    const auto mark = Mark();
    const EFI_STRING_ID result = SetSetupString(handle, id, text);
    EXPECT_EQ(LeakedSince(mark), 0u) << LeakReport(mark);
    return result;
  }

  EFI_HII_HANDLE handle = nullptr;
};

// One platform language, two paths: 0x1FC is found at the first attempt, 0x2 only by the retry.
// Both give a text, so the literal values show which language it came from.
TEST_F(SetupStringsTest, GermanTextWhereGermanCarriesTheIdEnglishWhereItSkipsIt) {
  SetPlatformLang("de-DE");
  EXPECT_EQ(Get(0x1FC), u"Geplanter Systemstart");
  // German skips 0x2: the "en-US" retry reads the English text.
  ASSERT_FALSE(database.LookupString(handle, "de-DE", 0x2));
  EXPECT_EQ(Get(0x2), u"0");
  EXPECT_EQ(Get(0x2), English(0x2));
}

// Uses the same ids as the test above. The different result for 0x2 is what sets the two readers
// apart.
TEST_F(SetupStringsTest, ReadWithoutRetryGivesNothingForASkippedId) {
  SetPlatformLang("de-DE");
  EXPECT_EQ(GetNoRetry(0x1FC), u"Geplanter Systemstart");
  EXPECT_EQ(GetNoRetry(0x2), std::nullopt);
}

TEST_F(SetupStringsTest, JapaneseReadsTheLanguageNamesInEnglish) {
  SetPlatformLang("ja-JP");
  EXPECT_EQ(Get(0x1), u"にほんご");
  // Fifteen ids, 0x232 to 0x240 inclusive.
  for (EFI_STRING_ID id = 0x232; id <= 0x240; ++id) {
    // Makes sure the id really is absent from the Japanese package; otherwise the comparison below
    // would not show that the retry took place.
    ASSERT_FALSE(database.LookupString(handle, "ja-JA", id)) << std::hex << id;
    EXPECT_EQ(Get(id), English(id)) << std::hex << id;
  }
}

TEST_F(SetupStringsTest, WithoutPlatformLangEveryReadIsEnglish) {
  EXPECT_EQ(Get(0x1FC), u"Scheduled Power-On");
  EXPECT_EQ(Get(0x1), u"English");
  // English is already the first choice here, so 0x2 is found without a retry.
  EXPECT_EQ(GetNoRetry(0x2), u"0");
}

struct PlatformLangCase {
  const char* label;
  // nullopt leaves the variable unwritten, which is a different case from a variable that exists
  // with an empty text.
  std::optional<std::string> platformLang;
  // Has no effect when platformLang is nullopt, since nothing is written then.
  bool terminated;
  // String 1 holds the language's own name, so reading it tells which package was chosen.
  const char16_t* languageName;  // string 1 of the chosen package
};

// Runs the selection rules through the real variable and packages. "sv-SE" is shortened to "sv"
// and reaches "sv-SV", hence "Svenska"; "nb-NO" matches nothing and ends at English.
const PlatformLangCase kPlatformLangCases[] = {
    {"de_DE", "de-DE", true, u"Deutsch"},
    {"en_GB", "en-GB", true, u"English"},
    {"sv_SE", "sv-SE", true, u"Svenska"},
    {"nl_NL", "nl-NL", true, u"Nederlands"},
    {"fr_FR", "fr-FR", true, u"Français"},
    {"ru_RU", "ru-RU", true, u"Русский"},
    {"nb_NO", "nb-NO", true, u"English"},
    {"absent", std::nullopt, true, u"English"},
    {"unterminated_value", "de-DE", false, u"Deutsch"},
    {"empty_value", "", true, u"English"},
};

// Derives from SetupStringsTest to get the registered package list along with Get and
// SetPlatformLang.
class PlatformLangTest : public SetupStringsTest, public ::testing::WithParamInterface<PlatformLangCase> {};

TEST_P(PlatformLangTest, ChoosesThePackage) {
  const PlatformLangCase& c = GetParam();
  if (c.platformLang) SetPlatformLang(*c.platformLang, c.terminated);
  EXPECT_EQ(Get(0x1), c.languageName);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlatformLangTest, ::testing::ValuesIn(kPlatformLangCases),
                         [](const auto& info) { return std::string(info.param.label); });

// 0x3F7 lies one above the last id of the packages and 0 is no string's id, so both the German
// attempt and the English retry come back empty.
TEST_F(SetupStringsTest, AnIdNoLanguageHasGivesNothing) {
  SetPlatformLang("de-DE");
  EXPECT_EQ(Get(0x3F7), std::nullopt);
  EXPECT_EQ(Get(0), std::nullopt);
}

// Calls the reader directly, because Get is bound to the fixture's handle. The value 0x1234 stands
// for no registered list.
TEST_F(SetupStringsTest, AnUnknownPackageListGivesNothing) {
  const auto mark = Mark();
  EXPECT_EQ(GetSetupString(reinterpret_cast<EFI_HII_HANDLE>(0x1234), 0x1), nullptr);
  EXPECT_EQ(LeakedSince(mark), 0u);
}

// Fails the first allocation, then the second, and so on, until a read completes without meeting
// the failure. Id 0x2 is used because German skips it, which takes the read through both attempts
// and their allocations. Get checks the pool balance in each round.
TEST_F(SetupStringsTest, ReadsReleaseEverythingWhenAnyAllocationFails) {
  SetPlatformLang("de-DE");
  unsigned failures = 0;
  for (std::uint64_t n = 1; n < 40; ++n) {
    const auto failedBefore = machine.Memory().FailedCount();
    machine.Memory().FailAllocation(n);
    const auto text = Get(0x2);
    // Disarms a failure that was not reached, so it cannot hit an allocation made after the read.
    machine.Memory().ClearFaults();
    // An unchanged count means the read made fewer than n allocations. Every failure point has
    // then been tried and the result must be the normal one.
    if (machine.Memory().FailedCount() == failedBefore) {
      EXPECT_EQ(text, u"0");
      break;
    }
    ++failures;
    // Either nothing, or the English text (a failure in the first attempt
    // is repaired by the retry).
    if (text) {
      EXPECT_EQ(*text, u"0") << "allocation " << n;
    }
  }
  // Guards the loop itself: had the injected failures never struck, the first round would have
  // ended it with nothing tested.
  EXPECT_GE(failures, 6u);
}

TEST_F(SetupStringsTest, StringsOnlyListIsFoundByItsGuid) {
  // Registers a second list with the same strings under the GUID that the strings-only reader
  // looks for. Changing one English text in it makes the two lists distinguishable.
  const EFI_HII_HANDLE stringsOnly = AddPackageList(SetupStringsPackageListGuid, SetupStringPackageList());
  ASSERT_EQ(database.SetString(stringsOnly, 0x1FC, "en-US", u"strings-only text", nullptr), EFI_SUCCESS);
  EXPECT_EQ(ReadText([] { return GetSetupStringsOnlyString(0x1FC); }), u"strings-only text");
  SetPlatformLang("de-DE");
  // SetString above named "en-US" only, so the German text of the same id is still the original.
  EXPECT_EQ(ReadText([] { return GetSetupStringsOnlyString(0x1FC); }), u"Geplanter Systemstart");
  // German skips 0x2, so this reader must have the English retry as well.
  EXPECT_EQ(ReadText([] { return GetSetupStringsOnlyString(0x2); }), u"0");
}

// The fixture's list does carry 0x1FC, but under kListGuid; the reader must not fall back to it.
TEST_F(SetupStringsTest, WithoutTheStringsOnlyListThereIsNothingToRead) {
  EXPECT_EQ(ReadText([] { return GetSetupStringsOnlyString(0x1FC); }), std::nullopt);
}

// The first check looks into the database language by language, the second reads the new text back
// through the driver with German selected.
TEST_F(SetupStringsTest, SetReachesAllFifteenLanguages) {
  EXPECT_EQ(Set(0x1FC, u"abc"), 0x1FC);
  for (const auto& language : kLanguages) EXPECT_EQ(database.LookupString(handle, language, 0x1FC), u"abc") << language;
  SetPlatformLang("de-DE");
  EXPECT_EQ(Get(0x1FC), u"abc");
}

TEST_F(SetupStringsTest, SetOnAnIdMostPackagesSkip) {
  // 0x2EA is carried by English and Russian only. The simulated database
  // accepts SetString for a skipped id and gives that language the text,
  // so every language ends up with it.
  ASSERT_FALSE(database.LookupString(handle, "de-DE", 0x2EA));
  EXPECT_EQ(Set(0x2EA, u"abc"), 0x2EA);
  for (const auto& language : kLanguages) EXPECT_EQ(database.LookupString(handle, language, 0x2EA), u"abc") << language;
}

// Id 0 asks for a new string. The id handed out for the first language must be used for the others
// too, or the languages would hold the text under different ids.
TEST_F(SetupStringsTest, SetWithIdZeroCreatesTheStringOnceAndFillsTheOthers) {
  const EFI_STRING_ID id = Set(0, u"new text");
  ASSERT_NE(id, 0);
  EXPECT_EQ(id, 0x3F7) << "one above the last id of every package";
  for (const auto& language : kLanguages)
    EXPECT_EQ(database.LookupString(handle, language, id), u"new text") << language;
}

// An unknown handle has no languages to write, and a null text is refused. The last check shows
// that the refused write left the old text in place.
TEST_F(SetupStringsTest, SetFailsWithoutLanguagesOrText) {
  EXPECT_EQ(SetSetupString(reinterpret_cast<EFI_HII_HANDLE>(0x1234), 0x1FC, u"abc"), 0);
  EXPECT_EQ(Set(0x1FC, nullptr), 0);
  EXPECT_EQ(database.LookupString(handle, "en-US", 0x1FC), u"Scheduled Power-On");
}

// A string service that refuses SetString in one language and forwards
// everything else to the simulated one.
EFI_HII_STRING_PROTOCOL* gRealStrings = nullptr;
// Kept at file level, like gRealStrings, because protocol functions are plain function pointers
// and cannot carry state of their own. Set both before the proxy is put in place.
std::string gRefusedLanguage;

EFI_STATUS EFIAPI ProxyNewString(const EFI_HII_STRING_PROTOCOL*, EFI_HII_HANDLE PackageList, EFI_STRING_ID* StringId,
                                 const CHAR8* Language, const CHAR16* LanguageName, const CHAR16* String,
                                 const EFI_FONT_INFO* Font) {
  // Passes the real instance instead of the proxy the caller came through, since the simulated
  // service expects its own pointer.
  return gRealStrings->NewString(gRealStrings, PackageList, StringId, Language, LanguageName, String, Font);
}
EFI_STATUS EFIAPI ProxyGetString(const EFI_HII_STRING_PROTOCOL*, const CHAR8* Language, EFI_HII_HANDLE PackageList,
                                 EFI_STRING_ID StringId, CHAR16* String, UINTN* StringSize, EFI_FONT_INFO** Font) {
  return gRealStrings->GetString(gRealStrings, Language, PackageList, StringId, String, StringSize, Font);
}
EFI_STATUS EFIAPI ProxySetString(const EFI_HII_STRING_PROTOCOL*, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                 const CHAR8* Language, const CHAR16* String, const EFI_FONT_INFO* Font) {
  // Refuses before forwarding, so the language keeps its text. The null check comes first because
  // a std::string must not be compared with a null pointer.
  if (Language != nullptr && gRefusedLanguage == Language) return EFI_NOT_FOUND;
  return gRealStrings->SetString(gRealStrings, PackageList, StringId, Language, String, Font);
}
EFI_STATUS EFIAPI ProxyGetLanguages(const EFI_HII_STRING_PROTOCOL*, EFI_HII_HANDLE PackageList, CHAR8* Languages,
                                    UINTN* LanguagesSize) {
  return gRealStrings->GetLanguages(gRealStrings, PackageList, Languages, LanguagesSize);
}

// The write goes through the languages in list order and stops at the first refusal without
// undoing earlier ones. With "fr-FR" refused, the five languages from "en-US" to "fi-FI" hold the
// new text, while "fr-FR" and those after it keep the old. The result is 0 although some texts
// have changed.
TEST_F(SetupStringsTest, ARefusedLanguageEndsTheWriteThere) {
  gRealStrings = database.StringProtocol();
  gRefusedLanguage = "fr-FR";
  EFI_HII_STRING_PROTOCOL proxy = *gRealStrings;
  proxy.NewString = ProxyNewString;
  proxy.GetString = ProxyGetString;
  proxy.SetString = ProxySetString;
  proxy.GetLanguages = ProxyGetLanguages;
  gSetup.HiiString = &proxy;

  // The old texts must be collected before the write, as they are the expected values for the
  // languages it does not reach.
  std::vector<std::optional<std::u16string>> old;
  for (const auto& language : kLanguages) old.push_back(database.LookupString(handle, language, 0x1FC));

  EXPECT_EQ(Set(0x1FC, u"abc"), 0);
  bool refusedSeen = false;
  for (std::size_t i = 0; i < kLanguages.size(); ++i) {
    // Stays set once the refused language is met, so the later languages are checked as unwritten
    // too.
    if (kLanguages[i] == gRefusedLanguage) refusedSeen = true;
    const auto now = database.LookupString(handle, kLanguages[i], 0x1FC);
    if (refusedSeen) {
      EXPECT_EQ(now, old[i]) << kLanguages[i] << " keeps its text";
    } else {
      EXPECT_EQ(now, u"abc") << kLanguages[i];
    }
  }
  // The proxy lives on this test's stack, so the driver must not keep its address. The checks
  // above are EXPECT, not ASSERT, so a failed one still gets here.
  gSetup.HiiString = database.StringProtocol();
}

// One string package: ids 1.. with the given texts.
Bytes StringPackage(const std::string& language, const std::vector<std::u16string>& texts) {
  // Room for the package header; length and type are filled in at the end, when the size is known.
  Bytes p(4, 0);
  auto put32 = [&](UINT32 v) {
    for (int i = 0; i < 4; ++i) p.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  // The fixed part is 46 bytes: 4 for the package header, 4 for each of the two sizes below, 32
  // for the language window and 2 for the language name id. The language code and its zero follow,
  // so "en-US" gives 46 + 5 + 1 = 52.
  const UINT32 hdrSize = 46 + static_cast<UINT32>(language.size()) + 1;
  put32(hdrSize);
  // Offset of the string blocks. It equals the header size because the blocks follow the header
  // directly.
  put32(hdrSize);
  p.insert(p.end(), 32, 0);  // language window
  p.push_back(1);            // language name: string 1
  p.push_back(0);
  p.insert(p.end(), language.begin(), language.end());
  p.push_back(0);
  // Blocks carry no id; a string's id is its position, counted from 1. The first text must
  // therefore be the language name that the header refers to.
  for (const auto& text : texts) {
    p.push_back(EFI_HII_SIBT_STRING_UCS2);
    for (char16_t unit : text) {
      p.push_back(static_cast<std::uint8_t>(unit & 0xFF));
      p.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    p.push_back(0);
    p.push_back(0);
  }
  p.push_back(EFI_HII_SIBT_END);
  // The length takes the low 24 bits, low byte first, and the type the fourth byte. For "en-US"
  // with "English" and "two" it is 52 + 17 + 9 + 1 = 79, so p[0] is 0x4F.
  const UINT32 length = static_cast<UINT32>(p.size());
  p[0] = static_cast<std::uint8_t>(length);
  p[1] = static_cast<std::uint8_t>(length >> 8);
  p[2] = static_cast<std::uint8_t>(length >> 16);
  p[3] = EFI_HII_PACKAGE_STRINGS;
  return p;
}

// The private language stands between the two ordinary ones, so the test also shows that the write
// passes over it and goes on to "de-DE". Skipping is not a failure: the id is still returned.
TEST_F(DriverFixture, SetSkipsUefiPrivateLanguages) {
  const EFI_HII_HANDLE list = AddPackageList(
      kListGuid, {StringPackage("en-US", {u"English", u"two"}), StringPackage("x-UEFI-ns", {u"ns", u"keyword"}),
                  StringPackage("de-DE", {u"Deutsch", u"zwei"})});
  const auto mark = Mark();
  EXPECT_EQ(SetSetupString(list, 2, u"abc"), 2);
  EXPECT_EQ(LeakedSince(mark), 0u);
  EXPECT_EQ(database.LookupString(list, "en-US", 2), u"abc");
  EXPECT_EQ(database.LookupString(list, "de-DE", 2), u"abc");
  EXPECT_EQ(database.LookupString(list, "x-UEFI-ns", 2), u"keyword");
}

// ---------------------------------------------------------------------------
// Browser data
// ---------------------------------------------------------------------------
class BrowserDataTest : public configtest::DriverFixture {
 protected:
  // Not part of SetUp, because some tests start without a browser or install one of their own.
  void InstallBrowser() {
    ASSERT_EQ(machine.InstallProtocol(&browserHandle, gEfiFormBrowser2ProtocolGuid, browser.Protocol()), EFI_SUCCESS);
  }
  // The buffer's size is the size the driver is told, so a test picks the size simply by the
  // vector it passes. On success the bytes are replaced in place.
  bool Read(const EFI_GUID& guid, const char16_t* name, Bytes& buffer) {
    const auto mark = Mark();
    const bool ok = BrowserDataRead(&guid, name, buffer.size(), buffer.data()) != FALSE;
    EXPECT_EQ(LeakedSince(mark), 0u) << LeakReport(mark);
    return ok;
  }
  bool Write(const EFI_GUID& guid, const char16_t* name, const Bytes& buffer) {
    const auto mark = Mark();
    const bool ok = BrowserDataWrite(&guid, name, buffer.size(), buffer.data()) != FALSE;
    EXPECT_EQ(LeakedSince(mark), 0u) << LeakReport(mark);
    return ok;
  }

  FakeFormBrowser browser;
  // Starts null so that InstallProtocol creates a new handle; it is kept for the uninstall later.
  EFI_HANDLE browserHandle = nullptr;
};

TEST_F(BrowserDataTest, WriteReplacesTheWholeCopyAndReadReturnsIt) {
  InstallBrowser();
  // Starts with bytes other than those written, so an unchanged copy cannot pass for a successful
  // write.
  browser.AddVarStore(kSetupGuid, u"TpmOptions", {9, 9, 9, 9});
  ASSERT_TRUE(Write(kSetupGuid, u"TpmOptions", {1, 2, 3, 4}));
  ASSERT_EQ(browser.Stores().size(), 1u);
  // The value is written as one number with the highest byte first, so the bytes 1, 2, 3, 4 read
  // 04030201. The text begins at OFFSET: the header in front of it has been cut off before the
  // hand-over.
  EXPECT_EQ(browser.Stores()[0].text, u"OFFSET=0&WIDTH=0000000000000004&VALUE=04030201");
  EXPECT_EQ(browser.Copy(kSetupGuid, u"TpmOptions"), (Bytes{1, 2, 3, 4}));

  Bytes buffer(4, 0xEE);
  ASSERT_TRUE(Read(kSetupGuid, u"TpmOptions", buffer));
  EXPECT_EQ(buffer, (Bytes{1, 2, 3, 4}));
}

TEST_F(BrowserDataTest, ReadOfAVarStoreTheBrowserDoesNotShow) {
  InstallBrowser();
  browser.AddVarStore(kSetupGuid, u"TpmOptions", {9, 9, 9, 9});
  Bytes buffer(4, 0xEE);
  // GUID and name must both match: here the name is unknown, in the next read the GUID.
  EXPECT_FALSE(Read(kSetupGuid, u"KX_SecurityOptions", buffer));
  EXPECT_FALSE(Read(configtest::kFactoryGuid, u"TpmOptions", buffer));
  EXPECT_EQ(buffer, Bytes(4, 0xEE));
  EXPECT_FALSE(Write(kSetupGuid, u"KX_SecurityOptions", buffer));
}

// The copy has four bytes and the buffer two. The read reports failure instead of returning the
// first half as if it were complete.
TEST_F(BrowserDataTest, ReadIntoABufferSmallerThanTheCopyFails) {
  InstallBrowser();
  browser.AddVarStore(kSetupGuid, u"TpmOptions", {1, 2, 3, 4});
  Bytes buffer(2, 0xEE);
  EXPECT_FALSE(Read(kSetupGuid, u"TpmOptions", buffer));
}

TEST_F(BrowserDataTest, WithoutABrowserNothingHappensUntilOneIsInstalled) {
  browser.AddVarStore(kSetupGuid, u"TpmOptions", {1, 2, 3, 4});
  Bytes buffer(4, 0xEE);
  EXPECT_FALSE(Read(kSetupGuid, u"TpmOptions", buffer));
  EXPECT_FALSE(Write(kSetupGuid, u"TpmOptions", buffer));
  // An absent browser is not remembered: the next use locates it again.
  InstallBrowser();
  EXPECT_TRUE(Read(kSetupGuid, u"TpmOptions", buffer));
  EXPECT_EQ(buffer, (Bytes{1, 2, 3, 4}));
}

TEST_F(BrowserDataTest, TheBrowserFoundOnceIsKept) {
  InstallBrowser();
  browser.AddVarStore(kSetupGuid, u"TpmOptions", {1, 2, 3, 4});
  Bytes buffer(4, 0xEE);
  ASSERT_TRUE(Read(kSetupGuid, u"TpmOptions", buffer));
  ASSERT_EQ(machine.UninstallProtocol(browserHandle, gEfiFormBrowser2ProtocolGuid, browser.Protocol()), EFI_SUCCESS);
  // The count must rise after the uninstall, which shows that the second read asked the browser
  // through the kept pointer and did not answer from stored bytes.
  const unsigned before = browser.RetrieveCount();
  EXPECT_TRUE(Read(kSetupGuid, u"TpmOptions", buffer));
  EXPECT_GT(browser.RetrieveCount(), before);
}

TEST_F(BrowserDataTest, NullArgumentsFail) {
  InstallBrowser();
  browser.AddVarStore(kSetupGuid, u"TpmOptions", {1, 2, 3, 4});
  Bytes buffer(4, 0);
  // Calls the functions directly, since the Read and Write helpers take references and cannot pass
  // null.
  EXPECT_FALSE(BrowserDataRead(nullptr, u"TpmOptions", 4, buffer.data()));
  EXPECT_FALSE(BrowserDataRead(&kSetupGuid, nullptr, 4, buffer.data()));
  EXPECT_FALSE(BrowserDataRead(&kSetupGuid, u"TpmOptions", 4, nullptr));
  EXPECT_FALSE(BrowserDataWrite(nullptr, u"TpmOptions", 4, buffer.data()));
  EXPECT_FALSE(BrowserDataWrite(&kSetupGuid, nullptr, 4, buffer.data()));
  EXPECT_FALSE(BrowserDataWrite(&kSetupGuid, u"TpmOptions", 4, nullptr));
  // None of the rejected writes got as far as the browser.
  EXPECT_TRUE(browser.Stores().empty());
}

// The same stepping through allocation failures as for string reads, done for each direction.
// There is no second attempt here, so any failed allocation must make the whole exchange fail.
TEST_F(BrowserDataTest, ExchangesReleaseEverythingWhenAnyAllocationFails) {
  InstallBrowser();
  browser.AddVarStore(kSetupGuid, u"TpmOptions", {1, 2, 3, 4});
  for (bool write : {false, true}) {
    unsigned failures = 0;
    for (std::uint64_t n = 1; n < 20; ++n) {
      // Made anew in each round, so a read that got through cannot affect the next one.
      Bytes buffer = {5, 6, 7, 8};
      const auto failedBefore = machine.Memory().FailedCount();
      machine.Memory().FailAllocation(n);
      const bool ok = write ? Write(kSetupGuid, u"TpmOptions", buffer) : Read(kSetupGuid, u"TpmOptions", buffer);
      machine.Memory().ClearFaults();
      if (machine.Memory().FailedCount() == failedBefore) {
        EXPECT_TRUE(ok);
        break;
      }
      ++failures;
      EXPECT_FALSE(ok) << (write ? "write" : "read") << ", allocation " << n;
    }
    EXPECT_GE(failures, 2u) << (write ? "write" : "read");
  }
}

// ---------------------------------------------------------------------------
// String services and browsers that answer in unusual ways
// ---------------------------------------------------------------------------
unsigned gNewStringCalls = 0;
unsigned gSetStringCalls = 0;
EFI_STATUS EFIAPI RefusingNewString(const EFI_HII_STRING_PROTOCOL*, EFI_HII_HANDLE, EFI_STRING_ID*, const CHAR8*,
                                    const CHAR16*, const CHAR16*, const EFI_FONT_INFO*) {
  ++gNewStringCalls;
  return EFI_OUT_OF_RESOURCES;
}
// Reports success without storing anything, so an unwanted call shows in the counter and not as an
// error.
EFI_STATUS EFIAPI CountingSetString(const EFI_HII_STRING_PROTOCOL*, EFI_HII_HANDLE, EFI_STRING_ID, const CHAR8*,
                                    const CHAR16*, const EFI_FONT_INFO*) {
  ++gSetStringCalls;
  return EFI_SUCCESS;
}

TEST_F(SetupStringsTest, NewStringRefusedOnTheFirstLanguageCreatesNothing) {
  gRealStrings = database.StringProtocol();
  EFI_HII_STRING_PROTOCOL proxy = *gRealStrings;
  proxy.GetLanguages = ProxyGetLanguages;
  proxy.GetString = ProxyGetString;
  proxy.NewString = RefusingNewString;
  proxy.SetString = CountingSetString;
  gSetup.HiiString = &proxy;
  // The counters are globals and keep their values between tests.
  gNewStringCalls = gSetStringCalls = 0;
  EXPECT_EQ(Set(0, u"abc"), 0);
  EXPECT_EQ(gNewStringCalls, 1u) << "the first language ends the write";
  EXPECT_EQ(gSetStringCalls, 0u) << "no other language is written with an id that does not exist";
  gSetup.HiiString = database.StringProtocol();
}

// A string service whose text carries no terminator within the size it
// reported (four code units "WXYZ" in 8 bytes).
EFI_STATUS EFIAPI UnterminatedGetString(const EFI_HII_STRING_PROTOCOL*, const CHAR8*, EFI_HII_HANDLE, EFI_STRING_ID,
                                        CHAR16* String, UINTN* StringSize, EFI_FONT_INFO**) {
  // In bytes: four code units of two bytes each.
  constexpr UINTN kSize = 8;
  // The usual two-step protocol: a caller with no buffer or a small one learns the size and calls
  // again.
  if (String == nullptr || *StringSize < kSize) {
    *StringSize = kSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  const char16_t text[] = u"WXYZ";
  // The array holds ten bytes with its terminator; copying eight leaves the terminator out.
  std::memcpy(String, text, kSize);
  *StringSize = kSize;
  return EFI_SUCCESS;
}

TEST_F(SetupStringsTest, ATextWithoutTerminatorIsTerminatedByTheReader) {
  gRealStrings = database.StringProtocol();
  EFI_HII_STRING_PROTOCOL proxy = *gRealStrings;
  proxy.GetLanguages = ProxyGetLanguages;
  proxy.GetString = UnterminatedGetString;
  gSetup.HiiString = &proxy;
  // The reader has to allocate room for one more code unit and set it to zero, otherwise the text
  // would run on past "WXYZ".
  EXPECT_EQ(Get(0x1FC), u"WXYZ");
  EXPECT_EQ(GetNoRetry(0x1FC), u"WXYZ");
  gSetup.HiiString = database.StringProtocol();
}

// A browser that answers the size query with success: it has nothing to
// hand over.
unsigned gBrowserCalls = 0;
EFI_STATUS EFIAPI EmptyBrowserCallback(const EFI_FORM_BROWSER2_PROTOCOL*, UINTN* ResultsDataSize, CHAR16*, BOOLEAN,
                                       const EFI_GUID*, const CHAR16*) {
  ++gBrowserCalls;
  *ResultsDataSize = 0;
  return EFI_SUCCESS;
}

TEST_F(BrowserDataTest, ABrowserAnsweringSuccessToTheSizeQueryChangesNothing) {
  // Installed in place of the fixture's browser, which is why InstallBrowser is not called. Only
  // the callback is filled in, as the exchange uses nothing else of the protocol.
  EFI_FORM_BROWSER2_PROTOCOL empty{};
  empty.BrowserCallback = EmptyBrowserCallback;
  ASSERT_EQ(machine.InstallProtocol(&browserHandle, gEfiFormBrowser2ProtocolGuid, &empty), EFI_SUCCESS);
  gBrowserCalls = 0;
  Bytes buffer = {5, 6, 7, 8};
  const bool ok = Read(kSetupGuid, u"TpmOptions", buffer);
  EXPECT_EQ(gBrowserCalls, 1u) << "no second read after a successful size query";
  EXPECT_EQ(buffer, (Bytes{5, 6, 7, 8})) << "nothing to read: the buffer keeps its bytes";
  // The empty text gives the routing service no element to merge: the read
  // reports that nothing was had.
  EXPECT_FALSE(ok);
}

// A routing service whose BlockToConfig answer carries no placeholder
// header (or another one): nothing reaches the browser.
EFI_BOOT_SERVICES* gPoolServices = nullptr;
const char16_t* gRoutingAnswer = nullptr;
EFI_STATUS EFIAPI HeaderlessBlockToConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL*, const CHAR16* ConfigRequest,
                                          const UINT8*, UINTN, CHAR16** Config, CHAR16** Progress) {
  // Ignores the block and returns the prepared text, whatever was asked.
  const std::u16string answer = gRoutingAnswer;
  VOID* buffer = nullptr;
  // Taken from the machine's pool, because the caller frees the answer and Write counts what is
  // left over.
  if (gPoolServices->AllocatePool(EfiBootServicesData, (answer.size() + 1) * sizeof(CHAR16), &buffer) != EFI_SUCCESS)
    return EFI_OUT_OF_RESOURCES;
  std::memcpy(buffer, answer.c_str(), (answer.size() + 1) * sizeof(CHAR16));
  *Config = static_cast<CHAR16*>(buffer);
  *Progress = const_cast<CHAR16*>(ConfigRequest + std::u16string_view(ConfigRequest).size());
  // Progress now points at the end of the request, which tells the caller that all of it was
  // processed. The answer's text is thus the only thing left to reject.
  return EFI_SUCCESS;
}

class HeaderlessAnswerTest : public BrowserDataTest, public ::testing::WithParamInterface<const char16_t*> {};

// The service reports success, so the driver must examine the text itself. The write has to fail,
// with no text handed over and the browser's copy unchanged.
TEST_P(HeaderlessAnswerTest, IsNotHandedToTheBrowser) {
  InstallBrowser();
  browser.AddVarStore(kSetupGuid, u"TpmOptions", {9, 9, 9, 9});
  EFI_HII_CONFIG_ROUTING_PROTOCOL proxy = *gSetup.HiiConfigRouting;
  proxy.BlockToConfig = HeaderlessBlockToConfig;
  EFI_HII_CONFIG_ROUTING_PROTOCOL* const real = gSetup.HiiConfigRouting;
  gSetup.HiiConfigRouting = &proxy;
  gPoolServices = machine.BootServices();
  gRoutingAnswer = GetParam();
  EXPECT_FALSE(Write(kSetupGuid, u"TpmOptions", {1, 2, 3, 4}));
  // Put back before the proxy on the stack goes away; the checks that follow no longer need it.
  gSetup.HiiConfigRouting = real;
  EXPECT_TRUE(browser.Stores().empty());
  EXPECT_EQ(browser.Copy(kSetupGuid, u"TpmOptions"), (Bytes{9, 9, 9, 9}));
}

// The first answer starts straight at OFFSET, the third ends after PATH with no element, and the
// last has a complete element behind a header with another GUID. No name generator is given, so
// the cases are numbered.
INSTANTIATE_TEST_SUITE_P(Answers, HeaderlessAnswerTest,
                         ::testing::Values(u"OFFSET=0&WIDTH=0000000000000004&VALUE=04030201", u"",
                                           u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00",
                                           u"GUID=11111111111111111111111111111111&NAME=0000&PATH=00&OFFSET=0&WIDTH="
                                           u"0000000000000004&VALUE=04030201"));

}  // namespace
