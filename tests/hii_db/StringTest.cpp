// The string interface: languages, reads with their fallback statuses,
// writes, new strings, and exports that show the changes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "PackageBuilder.h"
#include "sim/HiiDatabase.h"
#include "sim/Text.h"

namespace {

using namespace hii_test;

// en-US spans ids 1..5 (5 is the empty text), de-DE spans 1..7 with id 2
// and ids 4..7 skipped, ja-JA spans 1..2.
Bytes EnglishPackage() {
  // Ids come from the order of the blocks, starting at 1, so inserting a text would shift the ids
  // that the tests expect.
  return StringPackageBuilder("en-US").Text(u"English").Text(u"Two").Text(u"Three").Text(u"Four").Text(u"").Build();
}
Bytes GermanPackage() { return StringPackageBuilder("de-DE").Text(u"Deutsch").Skip2(1).Text(u"Drei").Skip2(4).Build(); }
Bytes JapanesePackage() { return StringPackageBuilder("ja-JA").Text(u"Nihongo").Text(u"Ni").Build(); }

// Gives each test its own database holding one list with three languages and a forms package.
// Tests may change it freely, since nothing carries over to the next one.
class StringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The forms package stands behind the string packages so that a test can see where a new
    // string package is inserted.
    list_ = PackageList(kGuidA, {EnglishPackage(), GermanPackage(), JapanesePackage(), FormsPackage(4), EndPackage()});
    // A fatal failure here keeps the test body from running with a null handle.
    ASSERT_EQ(hii_.NewPackageList(AsList(list_), nullptr, &handle_), EFI_SUCCESS) << hii_.LastError();
  }

  // GetString with the size query first; nullopt on any status but success.
  std::optional<std::u16string> Read(const char* language, EFI_STRING_ID id, EFI_STATUS* status = nullptr) {
    UINTN size = 0;
    EFI_STATUS s = str_->GetString(str_, language, handle_, id, nullptr, &size, nullptr);
    // With a size of 0 even an empty text is too small, so this status is the sign that the text
    // exists. Any other status goes to the caller as it is.
    if (s == EFI_BUFFER_TOO_SMALL) {
      // `size` is in bytes and counts the NUL, so "Two" reports 8 and gets a buffer of 4 units.
      std::vector<CHAR16> buffer(size / sizeof(CHAR16));
      s = str_->GetString(str_, language, handle_, id, buffer.data(), &size, nullptr);
      if (status) *status = s;
      if (s != EFI_SUCCESS) return std::nullopt;
      EXPECT_EQ(size, buffer.size() * sizeof(CHAR16));
      EXPECT_EQ(buffer.back(), u'\0');
      return std::u16string(buffer.data());
    }
    if (status) *status = s;
    return std::nullopt;
  }
  // Reads the list behind `handle_`, so a test that registers another list into `handle_` gets
  // that list's languages.
  std::string Languages() {
    UINTN size = 0;
    EXPECT_EQ(str_->GetLanguages(str_, handle_, nullptr, &size), EFI_BUFFER_TOO_SMALL);
    // The string is sized with room for the NUL, which is checked and then dropped so that callers
    // can compare plain text.
    std::string out(size, '?');
    EXPECT_EQ(str_->GetLanguages(str_, handle_, out.data(), &size), EFI_SUCCESS);
    EXPECT_EQ(out.back(), '\0');
    out.pop_back();
    return out;
  }

  sim::HiiDatabase hii_;
  // Initialised from `hii_`, so `hii_` has to be declared before it.
  EFI_HII_STRING_PROTOCOL* str_ = hii_.StringProtocol();
  Bytes list_;
  EFI_HII_HANDLE handle_ = nullptr;
};

// ---------------------------------------------------------------------------
// GetLanguages
// ---------------------------------------------------------------------------

TEST_F(StringTest, GetLanguagesListsCodesInPackageOrder) {
  const std::string expected = "en-US;de-DE;ja-JA";
  // The size query: a null buffer is accepted as long as the size is 0. The list is three codes of
  // 5 characters and two separators, 17 in all, and 18 with the NUL.
  UINTN size = 0;
  EXPECT_EQ(str_->GetLanguages(str_, handle_, nullptr, &size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, expected.size() + 1);

  // The filler shows which bytes a call has written.
  std::string buffer(32, '#');
  size = expected.size();  // no room for the NUL
  EXPECT_EQ(str_->GetLanguages(str_, handle_, buffer.data(), &size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, expected.size() + 1);
  EXPECT_EQ(buffer, std::string(32, '#'));

  size = buffer.size();
  EXPECT_EQ(str_->GetLanguages(str_, handle_, buffer.data(), &size), EFI_SUCCESS);
  EXPECT_EQ(size, expected.size() + 1);
  EXPECT_STREQ(buffer.c_str(), expected.c_str());
  // `size` is now 18, the index right behind the NUL at 17.
  EXPECT_EQ(buffer[size], '#') << "nothing is written past the NUL";
}

TEST_F(StringTest, GetLanguagesKeepsCodesAsStored) {
  const Bytes odd = PackageList(kGuidB, {StringPackageBuilder("EN-us").Text(u"a").Build(),
                                         StringPackageBuilder("x-UEFI-abc").Text(u"b").Build(), EndPackage()});
  // `handle_` now names the second list, which is the one Languages() reads. The fixture's own
  // list stays registered.
  ASSERT_EQ(hii_.NewPackageList(AsList(odd), nullptr, &handle_), EFI_SUCCESS) << hii_.LastError();
  EXPECT_EQ(Languages(), "EN-us;x-UEFI-abc");
}

// Pins the order of refusals: null arguments are invalid parameters, while a non-null handle that
// is not registered, or a list without strings, is not found.
TEST_F(StringTest, GetLanguagesBadArguments) {
  char buffer[8];
  UINTN size = sizeof buffer;
  EXPECT_EQ(str_->GetLanguages(str_, handle_, buffer, nullptr), EFI_INVALID_PARAMETER);
  // A null buffer is refused here because the size is not 0; with size 0 the same call would be a
  // size query.
  EXPECT_EQ(str_->GetLanguages(str_, handle_, nullptr, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(str_->GetLanguages(str_, nullptr, buffer, &size), EFI_INVALID_PARAMETER);
  // The address of a local serves as a handle that the database never gave out.
  EXPECT_EQ(str_->GetLanguages(str_, reinterpret_cast<EFI_HII_HANDLE>(buffer), buffer, &size), EFI_NOT_FOUND);
  EFI_HII_HANDLE formsOnly = nullptr;
  const Bytes noStrings = PackageList(kGuidC, {FormsPackage(1), EndPackage()});
  ASSERT_EQ(hii_.NewPackageList(AsList(noStrings), nullptr, &formsOnly), EFI_SUCCESS);
  EXPECT_EQ(str_->GetLanguages(str_, formsOnly, buffer, &size), EFI_NOT_FOUND);
  // None of the refused calls has touched the caller's size.
  EXPECT_EQ(size, sizeof buffer);
}

// ---------------------------------------------------------------------------
// GetString
// ---------------------------------------------------------------------------

TEST_F(StringTest, GetStringStatuses) {
  struct Case {
    const char* language;
    EFI_STRING_ID id;
    EFI_STATUS status;
    const char16_t* text;
  };
  // When the asked language has no text for an id, the other packages decide the status: if one of
  // them has a text the language is at fault, otherwise the id is not found. So "fr-FR" gives
  // EFI_INVALID_LANGUAGE for id 1 but EFI_NOT_FOUND for id 9, though there is no French package in
  // either case.
  const std::vector<Case> cases = {
      {"en-US", 1, EFI_SUCCESS, u"English"},
      {"en-US", 5, EFI_SUCCESS, u""},
      {"de-DE", 3, EFI_SUCCESS, u"Drei"},
      {"EN-us", 2, EFI_SUCCESS, u"Two"},           // letter case is ignored
      {"de-DE", 2, EFI_INVALID_LANGUAGE, nullptr},  // skipped in German, English has it
      {"ja-JA", 4, EFI_INVALID_LANGUAGE, nullptr},  // Japanese ends before it
      {"fr-FR", 1, EFI_INVALID_LANGUAGE, nullptr},  // no French package
      {"en", 1, EFI_INVALID_LANGUAGE, nullptr},     // a prefix is not the language
      {"en-US-x", 1, EFI_INVALID_LANGUAGE, nullptr},
      {"de-DE", 6, EFI_NOT_FOUND, nullptr},         // skipped in German, no text anywhere
      {"en-US", 8, EFI_NOT_FOUND, nullptr},
      {"fr-FR", 9, EFI_NOT_FOUND, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " id " + std::to_string(c.id));
    EFI_STATUS status = EFI_SUCCESS;
    auto text = Read(c.language, c.id, &status);
    EXPECT_EQ(status, c.status);
    // Rows without a text are settled by their status alone, as Read gives nullopt for them.
    if (c.text != nullptr) {
      EXPECT_EQ(text, std::u16string(c.text));
    }
  }
}

// Sizes are in bytes and include the NUL, both in what the caller offers and in what comes back. A
// short buffer is not filled in part.
TEST_F(StringTest, GetStringSizeProtocol) {
  const UINTN needed = sizeof(u"Three");  // 12 bytes with the NUL
  UINTN size = 0;
  EXPECT_EQ(str_->GetString(str_, "en-US", handle_, 3, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, needed);

  CHAR16 buffer[16];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // 11 bytes would hold five whole units but not the NUL, and that is refused.
  size = needed - 1;
  EXPECT_EQ(str_->GetString(str_, "en-US", handle_, 3, buffer, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, needed);
  EXPECT_EQ(buffer[0], u'#');

  size = sizeof buffer;
  // The pointer starts out non-null so that the check below can tell whether the call cleared it.
  // It is never dereferenced.
  EFI_FONT_INFO* font = reinterpret_cast<EFI_FONT_INFO*>(buffer);
  EXPECT_EQ(str_->GetString(str_, "en-US", handle_, 3, buffer, &size, &font), EFI_SUCCESS);
  EXPECT_EQ(size, needed);
  EXPECT_EQ(std::u16string(buffer), u"Three");
  // "Three" fills indices 0 to 4 and its NUL index 5, so index 6 is the first unit that must keep
  // its filler.
  EXPECT_EQ(buffer[6], u'#');
  EXPECT_EQ(font, nullptr);

  size = 0;
  EXPECT_EQ(str_->GetString(str_, "en-US", handle_, 5, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof(CHAR16)) << "the empty text still needs its NUL";
}

TEST_F(StringTest, GetStringBadArguments) {
  CHAR16 buffer[8];
  UINTN size = sizeof buffer;
  EXPECT_EQ(str_->GetString(str_, nullptr, handle_, 1, buffer, &size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(str_->GetString(str_, "en-US", handle_, 1, buffer, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // Ids start at 1, so 0 is a bad argument and not merely an id without text.
  EXPECT_EQ(str_->GetString(str_, "en-US", handle_, 0, buffer, &size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(str_->GetString(str_, "en-US", nullptr, 1, buffer, &size, nullptr), EFI_INVALID_PARAMETER);
  // As with GetLanguages, a null buffer is only good for a query with size 0.
  EXPECT_EQ(str_->GetString(str_, "en-US", handle_, 1, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(str_->GetString(nullptr, "en-US", handle_, 1, buffer, &size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(str_->GetString(str_, "en-US", reinterpret_cast<EFI_HII_HANDLE>(buffer), 1, buffer, &size, nullptr),
            EFI_NOT_FOUND);
  // The size comes back unchanged from every refusal above, unlike the too-small case, which
  // stores the needed size.
  EXPECT_EQ(size, sizeof buffer);
}

// ---------------------------------------------------------------------------
// SetString
// ---------------------------------------------------------------------------

TEST_F(StringTest, SetStringOnASkippedIdGivesItATextInThatLanguageOnly) {
  // Id 2 lies inside the German span but has no text. Setting it turns the skipped id into a real
  // one and shifts none of the ids behind it.
  ASSERT_EQ(str_->SetString(str_, handle_, 2, "de-DE", u"Zwei", nullptr), EFI_SUCCESS) << hii_.LastError();
  EXPECT_EQ(Read("de-DE", 2), std::u16string(u"Zwei"));
  EXPECT_EQ(Read("en-US", 2), std::u16string(u"Two"));
  EXPECT_EQ(Read("ja-JA", 2), std::u16string(u"Ni"));
  EXPECT_EQ(Read("de-DE", 3), std::u16string(u"Drei")) << "the neighbour keeps its id";
}

TEST_F(StringTest, SetStringStatuses) {
  struct Case {
    const char* name;
    EFI_STRING_ID id;
    const char* language;
    EFI_STATUS status;
  };
  // A write must fall within the span of the language's own package: German takes 7, the end of
  // its trailing skip, but not 8, and Japanese ends at 2 and so refuses 3. Unlike GetString,
  // SetString does not let a text in another language change the status.
  const std::vector<Case> cases = {
      {"replace", 1, "en-US", EFI_SUCCESS},
      {"letter case ignored", 3, "DE-de", EFI_SUCCESS},
      {"last id of a trailing skip", 7, "de-DE", EFI_SUCCESS},
      {"beyond the package's last id", 8, "de-DE", EFI_NOT_FOUND},
      {"another language has it, this package ends before", 3, "ja-JA", EFI_NOT_FOUND},
      {"no package of the language", 1, "fr-FR", EFI_INVALID_LANGUAGE},
      {"id 0", 0, "en-US", EFI_INVALID_PARAMETER},
  };
  // The rows run on one database, so earlier writes remain. Each row uses its own language and id,
  // which keeps them independent.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(str_->SetString(str_, handle_, c.id, c.language, u"new", nullptr), c.status);
    if (c.status == EFI_SUCCESS) {
      // The lookup uses the row's own spelling, so "DE-de" has to find the German package here
      // too.
      EXPECT_EQ(hii_.LookupString(handle_, c.language, c.id), std::u16string(u"new"));
    } else if (c.id != 0) {
      // A refused write must not show up on reading. Id 0 is left out because it can name no
      // string.
      EXPECT_NE(hii_.LookupString(handle_, c.language, c.id), std::u16string(u"new"));
    }
  }
}

TEST_F(StringTest, SetStringBadArguments) {
  // The whole export is the witness: one changed byte anywhere in the list would fail the
  // comparison at the end.
  const Bytes before = hii_.Export(handle_);
  EXPECT_EQ(str_->SetString(str_, handle_, 1, nullptr, u"x", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(str_->SetString(str_, handle_, 1, "en-US", nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(str_->SetString(str_, nullptr, 1, "en-US", u"x", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(str_->SetString(str_, reinterpret_cast<EFI_HII_HANDLE>(&hii_), 1, "en-US", u"x", nullptr),
            EFI_NOT_FOUND);
  EFI_FONT_INFO font{};
  // Every other argument is valid here, so the status is due to the font alone.
  EXPECT_EQ(str_->SetString(str_, handle_, 1, "en-US", u"x", &font), EFI_UNSUPPORTED);
  EXPECT_EQ(hii_.Export(handle_), before);
}

// ---------------------------------------------------------------------------
// NewString
// ---------------------------------------------------------------------------

TEST_F(StringTest, NewStringTakesTheIdAfterTheHighestOfAllLanguages) {
  EFI_STRING_ID id = 0;
  // The new id is one above the highest span of the list: the languages end at 5, 7 and 2, which
  // gives 8. Ids are shared by all languages, so Japanese does not get its own next id, 3.
  ASSERT_EQ(str_->NewString(str_, handle_, &id, "ja-JA", nullptr, u"Atarashii", nullptr), EFI_SUCCESS);
  EXPECT_EQ(id, 8) << "German spans up to 7";
  EXPECT_EQ(Read("ja-JA", 8), std::u16string(u"Atarashii"));
  // The other languages receive an empty text at the new id. That reads as success, whereas a
  // skipped id would give EFI_INVALID_LANGUAGE.
  EXPECT_EQ(Read("en-US", 8), std::u16string(u""));
  EXPECT_EQ(Read("de-DE", 8), std::u16string(u""));
  EXPECT_EQ(Read("ja-JA", 4), std::nullopt) << "ids the package did not span stay without text";

  // The package exists already, so the language name is dropped and uses up no id. With it stored,
  // the text would have landed on 10.
  ASSERT_EQ(str_->NewString(str_, handle_, &id, "EN-US", u"ignored", u"Nine", nullptr), EFI_SUCCESS);
  EXPECT_EQ(id, 9);
  EXPECT_EQ(Read("en-US", 9), std::u16string(u"Nine"));
  EXPECT_EQ(Languages(), "en-US;de-DE;ja-JA") << "a known language gets no new package";
}

TEST_F(StringTest, NewStringInANewLanguageAddsAPackageWithItsName) {
  EFI_STRING_ID id = 0;
  ASSERT_EQ(str_->NewString(str_, handle_, &id, "fr-FR", u"Fran\u00E7ais", u"Bonjour", nullptr), EFI_SUCCESS)
      << hii_.LastError();
  EXPECT_EQ(id, 9) << "the language name takes 8, the text 9";
  EXPECT_EQ(Languages(), "en-US;de-DE;ja-JA;fr-FR");
  EXPECT_EQ(Read("fr-FR", 8), std::u16string(u"Fran\u00E7ais"));
  EXPECT_EQ(Read("fr-FR", 9), std::u16string(u"Bonjour"));
  EXPECT_EQ(Read("en-US", 9), std::u16string(u""));
  // Id 1 is skipped in the new package while the other languages have it, hence the language
  // status and not EFI_NOT_FOUND.
  EFI_STATUS status = EFI_SUCCESS;
  EXPECT_EQ(Read("fr-FR", 1, &status), std::nullopt);
  EXPECT_EQ(status, EFI_INVALID_LANGUAGE);

  // The new package stands behind the last string package (before the
  // forms package), names its language string and skips ids 1..7.
  const Bytes french = StringPackageBuilder("fr-FR", 8).Skip2(7).Text(u"Fran\u00E7ais").Text(u"Bonjour").Build();
  // Each old package is first filled up to id 7 and then gets two empty texts for 8 and 9. English
  // ends at 5 and needs Skip2(2), Japanese ends at 2 and needs Skip2(5), and German already ends
  // at 7.
  const Bytes expected = PackageList(
      kGuidA, {StringPackageBuilder("en-US").Text(u"English").Text(u"Two").Text(u"Three").Text(u"Four").Text(u"")
                   .Skip2(2).Text(u"").Text(u"").Build(),
               StringPackageBuilder("de-DE").Text(u"Deutsch").Skip2(1).Text(u"Drei").Skip2(4).Text(u"").Text(u"")
                   .Build(),
               StringPackageBuilder("ja-JA").Text(u"Nihongo").Text(u"Ni").Skip2(5).Text(u"").Text(u"").Build(),
               french, FormsPackage(4), EndPackage()});
  EXPECT_EQ(hii_.Export(handle_), expected);
}

TEST_F(StringTest, NewStringInANewLanguageWithoutName) {
  EFI_STRING_ID id = 0;
  // Without a name only one id is used, so the text itself takes 8 where the named language needed
  // 8 and 9.
  ASSERT_EQ(str_->NewString(str_, handle_, &id, "it-IT", nullptr, u"Ciao", nullptr), EFI_SUCCESS);
  EXPECT_EQ(id, 8);
  const Bytes exported = hii_.Export(handle_);
  // A language name id of 0 stands in the header when no name was given.
  const Bytes italian = StringPackageBuilder("it-IT", 0).Skip2(7).Text(u"Ciao").Build();
  // Looks for the package as one run of bytes in the export, which checks its header and blocks
  // without spelling out the rest of the list.
  EXPECT_NE(std::search(exported.begin(), exported.end(), italian.begin(), italian.end()), exported.end());
}

TEST_F(StringTest, NewStringRefusals) {
  const Bytes before = hii_.Export(handle_);
  // A recognisable start value, so that any write to `id` by a refused call would show.
  EFI_STRING_ID id = 0x55;
  EFI_FONT_INFO font{};
  EXPECT_EQ(str_->NewString(str_, handle_, nullptr, "en-US", nullptr, u"x", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(str_->NewString(str_, handle_, &id, nullptr, nullptr, u"x", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(str_->NewString(str_, handle_, &id, "en-US", nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(str_->NewString(str_, nullptr, &id, "en-US", nullptr, u"x", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(str_->NewString(str_, reinterpret_cast<EFI_HII_HANDLE>(&id), &id, "en-US", nullptr, u"x", nullptr),
            EFI_NOT_FOUND);
  // The language and text are valid, so only the font can be the cause; SetString answers a font
  // in the same way.
  EXPECT_EQ(str_->NewString(str_, handle_, &id, "en-US", nullptr, u"x", &font), EFI_UNSUPPORTED);
  EXPECT_EQ(str_->NewString(str_, handle_, &id, "", nullptr, u"x", nullptr), EFI_INVALID_PARAMETER);
  // A language code with a space in it is refused before any package is created for it.
  EXPECT_EQ(str_->NewString(str_, handle_, &id, "bad code", nullptr, u"x", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(id, 0x55);
  EXPECT_EQ(hii_.Export(handle_), before);
}

TEST(NewStringLimitTest, NoIdLeftAfter0xFFFF) {
  sim::HiiDatabase hii;
  // Skip2(0xFFFE) covers ids 1 to 0xFFFE and puts "last" on 0xFFFF, the highest value a 16-bit id
  // can hold.
  const Bytes full = PackageList(kGuidA, {StringPackageBuilder("en-US").Skip2(0xFFFE).Text(u"last").Build(),
                                          StringPackageBuilder("de-DE").Text(u"eins").Build(), EndPackage()});
  EFI_HII_HANDLE handle = nullptr;
  ASSERT_EQ(hii.NewPackageList(AsList(full), nullptr, &handle), EFI_SUCCESS) << hii.LastError();
  EXPECT_EQ(hii.LookupString(handle, "en-US", 0xFFFF), std::u16string(u"last"));
  EFI_STRING_ID id = 0;
  // German itself ends at 1, but the next id is taken over all languages and would be 0x10000. The
  // call fails rather than wrapping round or using a free lower id.
  EXPECT_EQ(hii.NewString(handle, &id, "de-DE", nullptr, u"x", nullptr), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(id, 0);
  // The failed call must leave every package alone, including the ones that would have received an
  // empty text.
  EXPECT_EQ(hii.Export(handle), full);
}

// ---------------------------------------------------------------------------
// Secondary languages
// ---------------------------------------------------------------------------

TEST_F(StringTest, SecondaryLanguages) {
  char buffer[16];
  UINTN size = 0;
  // A language without secondary ones is not an error: its list is empty and needs 1 byte for the
  // NUL.
  EXPECT_EQ(str_->GetSecondaryLanguages(str_, handle_, "en-US", nullptr, &size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 1u);
  size = sizeof buffer;
  EXPECT_EQ(str_->GetSecondaryLanguages(str_, handle_, "fr-FR", buffer, &size), EFI_INVALID_LANGUAGE);

  // The language field holds several codes. The first, "xx", is the one to ask for, and what
  // follows the first semicolon is the secondary list.
  const Bytes withSecondary =
      PackageList(kGuidB, {StringPackageBuilder("xx;yy-ZZ").Text(u"a").Build(), EndPackage()});
  EFI_HII_HANDLE other = nullptr;
  ASSERT_EQ(hii_.NewPackageList(AsList(withSecondary), nullptr, &other), EFI_SUCCESS);
  size = sizeof buffer;
  // The primary code is matched without regard to letter case, while the result keeps the stored
  // spelling.
  EXPECT_EQ(str_->GetSecondaryLanguages(str_, other, "XX", buffer, &size), EFI_SUCCESS);
  EXPECT_STREQ(buffer, "yy-ZZ");
  // Five characters of "yy-ZZ" and the NUL.
  EXPECT_EQ(size, 6u);
}

// ---------------------------------------------------------------------------
// Caller buffers
// ---------------------------------------------------------------------------

// Every call that fills a caller buffer: too small (none, or one byte short)
// gives the size and EFI_BUFFER_TOO_SMALL with a message and leaves the
// buffer alone; exactly the size gives the bytes.
TEST_F(StringTest, EveryCallerBufferIsSizedTheSameWay) {
  EFI_HII_DATABASE_PROTOCOL* db = hii_.DatabaseProtocol();
  auto bytesOf = [](const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    return Bytes(p, p + size);
  };
  const std::u16string three = u"Three";
  // The interfaces take buffer and size in different orders and with different types. Wrapping
  // each call in one signature lets a single loop check them all.
  struct BufferCase {
    const char* label;
    std::function<EFI_STATUS(void* buffer, UINTN* size)> call;
    Bytes expected;
    std::string message;  // when the buffer is too small
  };
  // The expected bytes include the NUL where there is one: 18 for the languages, 12 for "Three",
  // and a lone zero byte for the empty secondary list. The handle list holds just `handle_`, and
  // its message counts on 8-byte pointers.
  const BufferCase cases[] = {
      {"GetLanguages",
       [&](void* buffer, UINTN* size) { return str_->GetLanguages(str_, handle_, static_cast<CHAR8*>(buffer), size); },
       bytesOf("en-US;de-DE;ja-JA", 18), "GetLanguages: the list needs 18 bytes"},
      {"GetSecondaryLanguages",
       [&](void* buffer, UINTN* size) {
         return str_->GetSecondaryLanguages(str_, handle_, "en-US", static_cast<CHAR8*>(buffer), size);
       },
       Bytes{0}, "GetSecondaryLanguages: the list needs 1 bytes"},
      {"GetString",
       [&](void* buffer, UINTN* size) {
         return str_->GetString(str_, "en-US", handle_, 3, static_cast<CHAR16*>(buffer), size, nullptr);
       },
       bytesOf(three.c_str(), 12), "GetString: the text needs 12 bytes"},
      {"ListPackageLists",
       [&](void* buffer, UINTN* size) {
         return db->ListPackageLists(db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, size, static_cast<EFI_HII_HANDLE*>(buffer));
       },
       bytesOf(&handle_, sizeof handle_), "ListPackageLists: the handle buffer needs 8 bytes"},
      {"ExportPackageLists",
       [&](void* buffer, UINTN* size) {
         return db->ExportPackageLists(db, handle_, size, static_cast<EFI_HII_PACKAGE_LIST_HEADER*>(buffer));
       },
       list_, "ExportPackageLists: the buffer needs " + std::to_string(list_.size()) + " bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    UINTN size = 0;
    EXPECT_EQ(c.call(nullptr, &size), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, c.expected.size());
    // Read right after the call, since the message belongs to the last failure.
    EXPECT_EQ(hii_.LastError(), c.message);

    // One byte more than needed, so that the last one can act as a guard in the exact-size call.
    Bytes buffer(c.expected.size() + 1, 0xA5);
    // For the secondary languages this is 1 - 1 = 0, so that row also covers a size of 0 with a
    // non-null buffer.
    size = c.expected.size() - 1;
    EXPECT_EQ(c.call(buffer.data(), &size), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, c.expected.size());
    EXPECT_EQ(buffer, Bytes(c.expected.size() + 1, 0xA5)) << "a short buffer is left alone";

    size = c.expected.size();
    EXPECT_EQ(c.call(buffer.data(), &size), EFI_SUCCESS);
    EXPECT_EQ(size, c.expected.size());
    // The guard byte is cut off before comparing and is checked on its own below.
    EXPECT_EQ(Bytes(buffer.begin(), buffer.end() - 1), c.expected);
    EXPECT_EQ(buffer.back(), 0xA5) << "nothing is written beyond the size";
  }
}

// ---------------------------------------------------------------------------
// Exports after changes
// ---------------------------------------------------------------------------

TEST_F(StringTest, ExportReflectsSetString) {
  ASSERT_EQ(str_->SetString(str_, handle_, 2, "en-US", u"Deux!", nullptr), EFI_SUCCESS);
  // Id 5 lies inside the run 4 to 7, so the run becomes Skip2(1) for 4, the text, and Skip2(2) for
  // 6 and 7.
  ASSERT_EQ(str_->SetString(str_, handle_, 5, "de-DE", u"F\u00FCnf", nullptr), EFI_SUCCESS);
  // English re-encoded with the new text; German's skip run 4..7 split
  // around id 5; Japanese and the forms package exactly as registered.
  const Bytes expected = PackageList(
      kGuidA, {StringPackageBuilder("en-US").Text(u"English").Text(u"Deux!").Text(u"Three").Text(u"Four").Text(u"")
                   .Build(),
               StringPackageBuilder("de-DE").Text(u"Deutsch").Skip2(1).Text(u"Drei").Skip2(1).Text(u"F\u00FCnf")
                   .Skip2(2).Build(),
               JapanesePackage(), FormsPackage(4), EndPackage()});

  UINTN size = 0;
  EFI_HII_DATABASE_PROTOCOL* db = hii_.DatabaseProtocol();
  // The size query must already count the changed texts, since the buffer below is allocated from
  // it.
  ASSERT_EQ(db->ExportPackageLists(db, handle_, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, expected.size());
  Bytes exported(size);
  ASSERT_EQ(db->ExportPackageLists(db, handle_, &size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(exported.data())),
            EFI_SUCCESS);
  EXPECT_EQ(exported, expected);

  // The exported list is a valid list with the same texts.
  sim::HiiDatabase again;
  // A second, empty database reads the export back, so these lookups cannot be answered from what
  // the first one remembers.
  EFI_HII_HANDLE copy = nullptr;
  ASSERT_EQ(again.NewPackageList(AsList(exported), nullptr, &copy), EFI_SUCCESS) << again.LastError();
  EXPECT_EQ(again.LookupString(copy, "en-US", 2), std::u16string(u"Deux!"));
  EXPECT_EQ(again.LookupString(copy, "de-DE", 5), std::u16string(u"F\u00FCnf"));
  // The part of the skip run before the new text still has no text after the round trip.
  EXPECT_EQ(again.LookupString(copy, "de-DE", 4), std::nullopt);
}

TEST(ExportEncodingTest, OtherBlockKindsStayAsRegisteredUntilChanged) {
  // Ids 1 and 2 are "a" and "b", id 3 is skipped, and id 4 repeats the text of id 1.
  const Bytes strings = StringPackageBuilder("en-US").Texts({u"a", u"b"}).Skip1(1).Duplicate(1).Build();
  const Bytes list = PackageList(kGuidA, {strings, EndPackage()});
  sim::HiiDatabase hii;
  EFI_HII_HANDLE handle = nullptr;
  ASSERT_EQ(hii.NewPackageList(AsList(list), nullptr, &handle), EFI_SUCCESS);
  // Without a change the registered bytes come back exactly, with the block kinds they had.
  EXPECT_EQ(hii.Export(handle), list);
  // One write re-encodes the whole package as single texts and SKIP2 blocks. SKIP1 becomes
  // Skip2(1), and the duplicate becomes a text of its own, "a", so every id keeps its text.
  ASSERT_EQ(hii.SetString(handle, 2, "en-US", u"B", nullptr), EFI_SUCCESS);
  EXPECT_EQ(hii.Export(handle),
            PackageList(kGuidA,
                        {StringPackageBuilder("en-US").Text(u"a").Text(u"B").Skip2(1).Text(u"a").Build(), EndPackage()}));
}

// Re-encoding writes one SKIP2 block per run of ids without text, however
// long the run.
TEST(ExportEncodingTest, LongSkipRunStaysOneBlock) {
  // 0x1FA is 506, more than the one-byte count of SKIP1 can hold. The run covers ids 2 to 507, and
  // "b" has id 508.
  const Bytes list =
      PackageList(kGuidA, {StringPackageBuilder("ru-RU").Text(u"a").Skip2(0x1FA).Text(u"b").Build(), EndPackage()});
  sim::HiiDatabase hii;
  EFI_HII_HANDLE handle = nullptr;
  ASSERT_EQ(hii.NewPackageList(AsList(list), nullptr, &handle), EFI_SUCCESS);
  // The write does not touch the run; it only makes the package go through re-encoding.
  ASSERT_EQ(hii.SetString(handle, 1, "ru-RU", u"A", nullptr), EFI_SUCCESS);
  EXPECT_EQ(hii.Export(handle),
            PackageList(kGuidA, {StringPackageBuilder("ru-RU").Text(u"A").Skip2(0x1FA).Text(u"b").Build(), EndPackage()}));
}

// Texts written one after another into a package that was already
// re-encoded: each export holds exactly the blocks built by hand.
TEST_F(StringTest, ExportAfterRepeatedSetStringsOfOnePackage) {
  // The lengths go up, down, to zero and up again, so leftovers of a longer text or a wrong
  // package length would show in the export.
  const char16_t* texts[] = {u"Deux", u"A much longer second text", u"", u"Zwei", u"2"};
  for (const char16_t* text : texts) {
    ASSERT_EQ(str_->SetString(str_, handle_, 2, "en-US", text, nullptr), EFI_SUCCESS);
    // Id 4 gets the same text in every round. From the second round on it sits behind a text whose
    // length has just changed.
    ASSERT_EQ(str_->SetString(str_, handle_, 4, "en-US", u"Vier", nullptr), EFI_SUCCESS);
    const Bytes expected = PackageList(
        kGuidA,
        {StringPackageBuilder("en-US").Text(u"English").Text(text).Text(u"Three").Text(u"Vier").Text(u"").Build(),
         GermanPackage(), JapanesePackage(), FormsPackage(4), EndPackage()});
    EXPECT_EQ(hii_.Export(handle_), expected) << sim::Utf8Of(text);
  }
}

// Every kind of change, on two lists: after each, the exports (one list,
// every list, and the size queries) equal the lists encoded anew from
// their texts, and a change to one list leaves the other's export as it
// was.
TEST(ExportConsistencyTest, KeptEncodingMatchesAFreshOneAfterEveryChange) {
  sim::HiiDatabase hii;
  EFI_HII_DATABASE_PROTOCOL* db = hii.DatabaseProtocol();
  EFI_HII_HANDLE a = nullptr;
  EFI_HII_HANDLE b = nullptr;
  // The list passed in is a temporary that is gone after this statement, so the rest of the test
  // works through the handle alone.
  ASSERT_EQ(
      hii.NewPackageList(
          AsList(PackageList(kGuidA, {EnglishPackage(), GermanPackage(), FormsPackage(1), EndPackage()})), nullptr, &a),
      EFI_SUCCESS);
  // Ids 1 to 3 are the texts, 4 repeats "deux", and 5 and 6 are skipped, so this one package has
  // three block kinds that a first write must convert.
  const Bytes other = StringPackageBuilder("fr-FR").Texts({u"un", u"deux", u"trois"}).Duplicate(2).Skip1(2).Build();
  ASSERT_EQ(hii.NewPackageList(AsList(PackageList(kGuidB, {other, JapanesePackage(), EndPackage()})), nullptr, &b),
            EFI_SUCCESS);

  // A null handle asks for every registered list in one buffer.
  auto exportAll = [db]() {
    UINTN size = 0;
    EXPECT_EQ(db->ExportPackageLists(db, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
    Bytes out(size);
    EXPECT_EQ(db->ExportPackageLists(db, nullptr, &size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(out.data())),
              EFI_SUCCESS);
    EXPECT_EQ(size, out.size());
    return out;
  };
  auto exportOne = [db](EFI_HII_HANDLE handle) {
    UINTN size = 0;
    EXPECT_EQ(db->ExportPackageLists(db, handle, &size, nullptr), EFI_BUFFER_TOO_SMALL);
    Bytes out(size);
    EXPECT_EQ(db->ExportPackageLists(db, handle, &size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(out.data())),
              EFI_SUCCESS);
    return out;
  };

  // A fixed pseudo-random series of writes: ids with and without texts,
  // growing, shrinking and empty texts, both lists, every language.
  struct Write {
    EFI_HII_HANDLE list;
    const char* language;
    EFI_STRING_ID id;
  };
  // All ids lie within the span their package starts with. Among them are skipped ones (German 2
  // and 6, French 5 and 6) and the duplicate, French 4.
  const std::vector<Write> targets = {{a, "en-US", 1}, {a, "en-US", 3}, {a, "en-US", 5}, {a, "de-DE", 1},
                                      {a, "de-DE", 2}, {a, "de-DE", 6}, {a, "de-DE", 3}, {b, "fr-FR", 4},
                                      {b, "fr-FR", 5}, {b, "fr-FR", 2}, {b, "ja-JA", 2}, {b, "fr-FR", 6}};
  // A constant seed makes every run repeat the same series, so a reported step number can be
  // reproduced.
  std::uint32_t seed = 12345;
  auto next = [&seed]() {
    // Unsigned arithmetic wraps at 32 bits by definition, which gives the same series on every
    // platform.
    seed = seed * 1103515245u + 12345u;
    // Uses the upper bits because the low bits of such a generator repeat after short periods. The
    // result lies between 0 and 32767.
    return (seed >> 16) & 0x7FFF;
  };
  for (int step = 0; step < 200; ++step) {
    // The draws come in a fixed order: target, length, then one per letter. Adding or moving a
    // draw changes the rest of the series.
    const Write& w = targets[next() % targets.size()];
    // Taken from the list that this step does not write to, before the write.
    const Bytes untouched = hii.Export(w.list == a ? b : a);
    // Lengths run from 0 to 39, so empty texts come up as well.
    std::u16string text(next() % 40, u'x');
    for (auto& unit : text) unit = static_cast<char16_t>(u'a' + next() % 26);
    const EFI_STATUS status = hii.SetString(w.list, w.id, w.language, text.c_str(), nullptr);
    // True at steps 36, 73, 110, 147 and 184. These add a string after the write, so later writes
    // also meet packages that have grown.
    if (step % 37 == 36) {
      EFI_STRING_ID id = 0;
      ASSERT_EQ(hii.NewString(w.list, &id, w.language, nullptr, u"new", nullptr), EFI_SUCCESS);
    }
    if (status == EFI_SUCCESS) {
      EXPECT_EQ(hii.LookupString(w.list, w.language, w.id), text);
    }
    // Both lists are compared after every step, not only the written one, so a stale encoding is
    // caught at the step that caused it.
    ASSERT_EQ(exportOne(a), hii.ExportFromScratch(a)) << "step " << step;
    ASSERT_EQ(exportOne(b), hii.ExportFromScratch(b)) << "step " << step;
    ASSERT_EQ(exportAll(), hii.ExportFromScratch(nullptr)) << "step " << step;
    if (step % 37 != 36) {
      EXPECT_EQ(hii.Export(w.list == a ? b : a), untouched) << "step " << step;
    }
  }

  // A new language (its own package) and a replaced package, then more
  // writes into both.
  EFI_STRING_ID id = 0;
  // `id` receives the id of "ciao"; the name takes the one before it. The writes below go to this
  // text.
  ASSERT_EQ(hii.NewString(a, &id, "it-IT", u"Italiano", u"ciao", nullptr), EFI_SUCCESS);
  // Replaces the Japanese package, with its earlier writes and added strings, by the original one.
  // The handle `b` stays in use.
  ASSERT_EQ(hii.UpdatePackageList(b, AsList(PackageList(kGuidB, {JapanesePackage(), EndPackage()}))), EFI_SUCCESS);
  // Grows the text from 4 to 11 characters, and the next write shrinks it to 1, so the new
  // package's encoding is changed in both directions.
  ASSERT_EQ(hii.SetString(a, id, "it-IT", u"arrivederci", nullptr), EFI_SUCCESS);
  ASSERT_EQ(hii.SetString(a, id, "it-IT", u"a", nullptr), EFI_SUCCESS);
  ASSERT_EQ(hii.SetString(b, 1, "ja-JA", u"Nippon", nullptr), EFI_SUCCESS);
  EXPECT_EQ(exportAll(), hii.ExportFromScratch(nullptr));
  EXPECT_EQ(hii.LookupString(a, "it-IT", id), std::u16string(u"a"));

  // The exports are valid lists that read back the same texts.
  sim::HiiDatabase again;
  EFI_HII_HANDLE copy = nullptr;
  const Bytes exported = exportOne(a);
  ASSERT_EQ(again.NewPackageList(AsList(exported), nullptr, &copy), EFI_SUCCESS) << again.LastError();
  // Exporting the copy gives the same bytes again, so registering and exporting an encoded list
  // loses nothing.
  EXPECT_EQ(again.Export(copy), exported);
  for (const char* language : {"en-US", "de-DE", "it-IT"}) {
    // `id` is the highest id in the list: at most 7 + 5 from the loop + 2 = 14, so the 16-bit
    // counter cannot wrap. Ids without a text are compared too, as both sides must then be empty.
    for (EFI_STRING_ID i = 1; i <= id; ++i) {
      EXPECT_EQ(again.LookupString(copy, language, i), hii.LookupString(a, language, i)) << language << " " << i;
    }
  }
}

}  // namespace
