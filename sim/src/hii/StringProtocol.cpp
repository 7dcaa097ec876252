// The HII string interface of the simulated HII database: languages of a
// package list, and reading, replacing and adding strings.

#include <string>
#include <utility>

#include "sim/HiiDatabase.h"

namespace sim {
namespace {

// Reads a NUL-terminated ASCII text of at most MAX_STRING_LENGTH characters.
bool ReadAscii(const CHAR8* text, std::string* out) {
  // The result is built locally and moved to *out only at the end, so a failed read leaves the
  // caller's string as it was.
  std::string result;
  for (UINTN i = 0; text[i] != '\0'; ++i) {
    // The test runs only after a further character was seen, so a text of exactly
    // MAX_STRING_LENGTH characters passes and one more fails. It also bounds how far a text
    // without terminator is read.
    if (i == MAX_STRING_LENGTH) {
      return false;
    }
    result.push_back(text[i]);
  }
  *out = std::move(result);
  return true;
}

// Reads a NUL-terminated UTF-16 text of at most MAX_STRING_LENGTH units.
bool ReadText(const CHAR16* text, std::u16string* out) {
  std::u16string result;
  for (UINTN i = 0; text[i] != u'\0'; ++i) {
    // Same limit as in ReadAscii, counted in code units: a surrogate pair uses up two.
    if (i == MAX_STRING_LENGTH) {
      return false;
    }
    result.push_back(text[i]);
  }
  *out = std::move(result);
  return true;
}

// Accepts bytes 0x21 to 0x7E, so spaces, control characters, DEL and non-ASCII bytes are refused.
// A semicolon passes, which allows a stored value such as "en-US;en-GB"; GetSecondaryLanguages
// splits it there.
bool IsLanguageCode(const std::string& code) {
  if (code.empty()) {
    return false;
  }
  for (char c : code) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
      return false;
    }
  }
  return true;
}

// Worst-case growth of a re-encoded package when one id gets a text of
// `units` code units: the string block, and a skip run split in two.
std::size_t GrowthFor(std::size_t units) { return 1 + 2 * (units + 1) + 3; }

}  // namespace

// Arguments are checked before the handle, and the handle before the language, so a call with
// several mistakes reports the earliest in that order. The text goes out through CopyOut, whose
// error is returned unchanged.
EFI_STATUS HiiDatabase::GetString(const CHAR8* language, EFI_HII_HANDLE packageList, EFI_STRING_ID stringId,
                                  CHAR16* string, UINTN* stringSize, EFI_FONT_INFO** stringFontInfo) {
  if (language == nullptr || stringSize == nullptr || packageList == nullptr || stringId == 0) {
    return Fail(EFI_INVALID_PARAMETER, language == nullptr     ? "GetString: Language is NULL"
                                       : stringSize == nullptr ? "GetString: StringSize is NULL"
                                       : packageList == nullptr ? "GetString: PackageList is NULL"
                                                                : "GetString: string id 0 names no string");
  }
  // A NULL buffer is accepted when *stringSize is 0, the usual UEFI way to ask for the size
  // needed.
  if (*stringSize > 0 && string == nullptr) {
    return Fail(EFI_INVALID_PARAMETER, "GetString: String is NULL while *StringSize is not 0");
  }
  std::string code;
  if (!ReadAscii(language, &code)) {
    return Fail(EFI_INVALID_PARAMETER, "GetString: Language is longer than the longest text allowed");
  }
  PackageList* list = Lookup(packageList);
  if (list == nullptr) {
    return Fail(EFI_NOT_FOUND, "GetString: no package list has this handle");
  }
  for (const Package& package : list->Packages) {
    if (package.Type != EFI_HII_PACKAGE_STRINGS || !SameLanguage(package.Strings.Language(), code)) continue;
    const std::u16string* text = package.Strings.Find(stringId);
    // Leaves the loop instead of returning, because the scan below decides which error fits a
    // missing text.
    if (text == nullptr) break;
    // The size is in bytes and includes the terminator: "Hi" has two units and takes (2 + 1) * 2 =
    // 6 bytes.
    EFI_STATUS status =
        CopyOut("GetString", "the text", text->c_str(), (text->size() + 1) * sizeof(CHAR16), stringSize, string);
    if (EFI_ERROR(status)) {
      return status;
    }
    // SetString and NewString refuse font information, so there is none to hand out. A caller who
    // asks gets NULL, and only after the text was copied.
    if (stringFontInfo != nullptr) {
      *stringFontInfo = nullptr;
    }
    return EFI_SUCCESS;
  }
  // Separates two failures: an id with a text in some string package gives EFI_INVALID_LANGUAGE,
  // an id found in none gives EFI_NOT_FOUND. The message names the first language that has it.
  for (const Package& package : list->Packages) {
    if (package.Type == EFI_HII_PACKAGE_STRINGS && package.Strings.Find(stringId) != nullptr) {
      return Fail(EFI_INVALID_LANGUAGE, "GetString: string " + std::to_string(stringId) + " has no text in \"" +
                                            code + "\" but has one in \"" + package.Strings.Language() + "\"");
    }
  }
  return Fail(EFI_NOT_FOUND, "GetString: no language of the package list has string " + std::to_string(stringId));
}

// Changes one id in one language and leaves the other packages alone. Put comes after the last
// check, so a refused call changes no string.
EFI_STATUS HiiDatabase::SetString(EFI_HII_HANDLE packageList, EFI_STRING_ID stringId, const CHAR8* language,
                                  const CHAR16* string, const EFI_FONT_INFO* stringFontInfo) {
  if (language == nullptr || string == nullptr || packageList == nullptr || stringId == 0) {
    return Fail(EFI_INVALID_PARAMETER, language == nullptr      ? "SetString: Language is NULL"
                                       : string == nullptr      ? "SetString: String is NULL"
                                       : packageList == nullptr ? "SetString: PackageList is NULL"
                                                                : "SetString: string id 0 names no string");
  }
  std::string code;
  std::u16string text;
  if (!ReadAscii(language, &code) || !ReadText(string, &text)) {
    return Fail(EFI_INVALID_PARAMETER, "SetString: Language or String is longer than the longest text allowed");
  }
  PackageList* list = Lookup(packageList);
  if (list == nullptr) {
    return Fail(EFI_NOT_FOUND, "SetString: no package list has this handle");
  }
  // Comes after the handle lookup, so an unknown handle is reported as EFI_NOT_FOUND even when
  // font information is passed too.
  if (stringFontInfo != nullptr) {
    return Fail(EFI_UNSUPPORTED, "SetString: font information is not kept by this database");
  }
  for (Package& package : list->Packages) {
    if (package.Type != EFI_HII_PACKAGE_STRINGS || !SameLanguage(package.Strings.Language(), code)) continue;
    // New ids are handed out by NewString, which keeps the packages of a list in step; accepting a
    // higher id here would let one language run ahead of the others.
    if (stringId > package.Strings.LastId()) {
      return Fail(EFI_NOT_FOUND, "SetString: string " + std::to_string(stringId) + " is beyond the last id (" +
                                     std::to_string(package.Strings.LastId()) + ") of \"" + code + "\"");
    }
    // An upper bound: the new text is added in full and the old one is not subtracted. A text of
    // 10 units counts as 1 + 2 * 11 + 3 = 26 bytes. The test must precede Put, which takes the
    // text by move.
    if (package.Strings.EncodedSize() + GrowthFor(text.size()) > kMaxPackageLength) {
      return Fail(EFI_OUT_OF_RESOURCES, "SetString: the \"" + code + "\" package would outgrow 16 MiB");
    }
    package.Strings.Put(stringId, std::move(text));
    return EFI_SUCCESS;
  }
  return Fail(EFI_INVALID_LANGUAGE, "SetString: the package list has no string package for \"" + code + "\"");
}

// Adds one text under an id that is new to the whole package list, and creates a string package if
// the language has none. It works in three stages: survey the packages, check ids and sizes, then
// write. Keep each check that can refuse the call ahead of the first Put, or a failure would leave
// some languages with the new id and others without.
EFI_STATUS HiiDatabase::NewString(EFI_HII_HANDLE packageList, EFI_STRING_ID* stringId, const CHAR8* language,
                                  const CHAR16* languageName, const CHAR16* string,
                                  const EFI_FONT_INFO* stringFontInfo) {
  if (stringId == nullptr || language == nullptr || string == nullptr || packageList == nullptr) {
    return Fail(EFI_INVALID_PARAMETER, stringId == nullptr   ? "NewString: StringId is NULL"
                                       : language == nullptr ? "NewString: Language is NULL"
                                       : string == nullptr   ? "NewString: String is NULL"
                                                             : "NewString: PackageList is NULL");
  }
  std::string code;
  std::u16string text;
  std::u16string name;
  // languageName is optional; when it is NULL, name stays empty and no name string is made.
  if (!ReadAscii(language, &code) || !ReadText(string, &text) ||
      (languageName != nullptr && !ReadText(languageName, &name))) {
    return Fail(EFI_INVALID_PARAMETER, "NewString: an argument text is longer than the longest text allowed");
  }
  PackageList* list = Lookup(packageList);
  if (list == nullptr) {
    return Fail(EFI_NOT_FOUND, "NewString: no package list has this handle");
  }
  if (stringFontInfo != nullptr) {
    return Fail(EFI_UNSUPPORTED, "NewString: font information is not kept by this database");
  }

  // The highest id over all string packages, not just those of the wanted language. With "en"
  // ending at 12 and "fr" at 9, the next id is 13 for both.
  std::size_t lastId = 0;
  Package* target = nullptr;
  std::size_t insertAt = 0;  // behind the last string package
  for (std::size_t i = 0; i < list->Packages.size(); ++i) {
    Package& package = list->Packages[i];
    if (package.Type != EFI_HII_PACKAGE_STRINGS) continue;
    lastId = std::max<std::size_t>(lastId, package.Strings.LastId());
    insertAt = i + 1;
    // The pointer refers into the Packages vector. It stays usable because the only insertion, at
    // the end of this method, happens when target is null.
    if (SameLanguage(package.Strings.Language(), code)) target = &package;
  }
  // insertAt is still 0 only if no string package was found; the new one then goes to the end of
  // the list.
  if (target == nullptr && insertAt == 0) {
    insertAt = list->Packages.size();
  }
  // Checked only when the code is about to be stored in a new package. For a known language the
  // match found above is enough.
  if (target == nullptr && !IsLanguageCode(code)) {
    return Fail(EFI_INVALID_PARAMETER, "NewString: \"" + code + "\" is not a language code of printable ASCII");
  }

  // A new package for an unknown language carries its language name as a
  // string of its own, just before the new text.
  const bool nameString = target == nullptr && languageName != nullptr;
  // With lastId 12, a named new language gets id 13 for its name and 14 for the text. Otherwise
  // count is 1 and nameId and textId are both 13.
  const std::size_t count = nameString ? 2 : 1;
  // String ids have 16 bits, so this must come before the casts below. From lastId 65534 one more
  // id fits, but two would reach 65536 and are refused.
  if (lastId + count > 0xFFFF) {
    return Fail(EFI_OUT_OF_RESOURCES, "NewString: every string id of the package list is taken");
  }
  const auto nameId = static_cast<EFI_STRING_ID>(lastId + 1);
  const auto textId = static_cast<EFI_STRING_ID>(lastId + count);

  // A pass of its own over the packages, so that one package without room stops the call before
  // another has been changed.
  for (const Package& package : list->Packages) {
    if (package.Type != EFI_HII_PACKAGE_STRINGS) continue;
    std::size_t growth = package.Strings.LastId() < lastId ? 3 : 0;  // skip run up to the new ids
    // Packages other than the target get an empty text for each new id, at GrowthFor(0) = 6 bytes
    // apiece. One that ends at 9 while lastId is 12 and count is 2 is charged 3 + 2 * 6 = 15
    // bytes.
    growth += &package == target ? GrowthFor(text.size()) : count * GrowthFor(0);
    if (package.Strings.EncodedSize() + growth > kMaxPackageLength) {
      return Fail(EFI_OUT_OF_RESOURCES,
                  "NewString: the \"" + package.Strings.Language() + "\" package would outgrow 16 MiB");
    }
  }
  // The new package is measured with its header, the code and terminator, a skip run up to its
  // first id, and both texts. Without a name, GrowthFor(0) still adds 6 bytes, which keeps the
  // estimate on the high side.
  if (target == nullptr &&
      kStringPackageFixedHeaderSize + code.size() + 1 + 3 + GrowthFor(text.size()) + GrowthFor(name.size()) >
          kMaxPackageLength) {
    return Fail(EFI_OUT_OF_RESOURCES, "NewString: the new \"" + code + "\" package would outgrow 16 MiB");
  }

  // Each existing string package receives the new ids, with an empty text where the language is
  // not the target. This keeps the last ids equal, so an id means the same string in every
  // language.
  for (Package& package : list->Packages) {
    if (package.Type != EFI_HII_PACKAGE_STRINGS) continue;
    if (&package == target) {
      package.Strings.Put(textId, text);
    } else {
      if (nameString) package.Strings.Put(nameId, u"");
      package.Strings.Put(textId, u"");
    }
  }
  // Runs after the loop above because inserting may move the packages in memory, and because the
  // new package must not receive the empty texts.
  if (target == nullptr) {
    Package created;
    created.Type = EFI_HII_PACKAGE_STRINGS;
    // Id 0 names no string, so it stands for a package without a language name.
    created.Strings = StringPackage::Create(code, nameString ? nameId : 0);
    if (nameString) created.Strings.Put(nameId, std::move(name));
    created.Strings.Put(textId, std::move(text));
    list->Packages.insert(list->Packages.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(created));
  }
  *stringId = textId;
  return EFI_SUCCESS;
}

// Produces one list with semicolons between the packages' languages, in package order. "en-US" and
// "fr-FR" become "en-US;fr-FR", 12 bytes with the terminator.
EFI_STATUS HiiDatabase::GetLanguages(EFI_HII_HANDLE packageList, CHAR8* languages, UINTN* languagesSize) {
  if (languagesSize == nullptr || packageList == nullptr) {
    return Fail(EFI_INVALID_PARAMETER, languagesSize == nullptr ? "GetLanguages: LanguagesSize is NULL"
                                                                : "GetLanguages: PackageList is NULL");
  }
  if (*languagesSize > 0 && languages == nullptr) {
    return Fail(EFI_INVALID_PARAMETER, "GetLanguages: Languages is NULL while *LanguagesSize is not 0");
  }
  // Languages returns an empty vector for an unknown handle as well as for a list without strings,
  // so the handle is tested first to tell the two apart.
  if (Lookup(packageList) == nullptr) {
    return Fail(EFI_NOT_FOUND, "GetLanguages: no package list has this handle");
  }
  std::vector<std::string> codes = Languages(packageList);
  if (codes.empty()) {
    return Fail(EFI_NOT_FOUND, "GetLanguages: the package list has no string package");
  }
  std::string joined;
  for (const std::string& code : codes) {
    if (!joined.empty()) joined.push_back(';');
    joined += code;
  }
  return CopyOut("GetLanguages", "the list", joined.c_str(), joined.size() + 1, languagesSize, languages);
}

// Treats the stored language as a primary code followed by secondary ones. For "en-US;en-GB;en"
// and primary "en-US" the answer is "en-GB;en".
EFI_STATUS HiiDatabase::GetSecondaryLanguages(EFI_HII_HANDLE packageList, const CHAR8* primaryLanguage,
                                              CHAR8* secondaryLanguages, UINTN* secondaryLanguagesSize) {
  if (primaryLanguage == nullptr || secondaryLanguagesSize == nullptr || packageList == nullptr) {
    return Fail(EFI_INVALID_PARAMETER, "GetSecondaryLanguages: PackageList, PrimaryLanguage or the size is NULL");
  }
  if (*secondaryLanguagesSize > 0 && secondaryLanguages == nullptr) {
    return Fail(EFI_INVALID_PARAMETER, "GetSecondaryLanguages: the buffer is NULL while its size is not 0");
  }
  std::string primary;
  if (!ReadAscii(primaryLanguage, &primary)) {
    return Fail(EFI_INVALID_PARAMETER, "GetSecondaryLanguages: PrimaryLanguage is too long");
  }
  PackageList* list = Lookup(packageList);
  if (list == nullptr) {
    return Fail(EFI_NOT_FOUND, "GetSecondaryLanguages: no package list has this handle");
  }
  for (const Package& package : list->Packages) {
    if (package.Type != EFI_HII_PACKAGE_STRINGS) continue;
    const std::string& stored = package.Strings.Language();
    const std::size_t split = stored.find(';');
    // Without a semicolon split is npos, and substr(0, npos) yields the whole code, so a single
    // language needs no special case.
    if (!SameLanguage(stored.substr(0, split), primary)) continue;
    // A language without secondary codes is no error: the result is an empty text, one byte for
    // the terminator.
    const std::string rest = split == std::string::npos ? std::string() : stored.substr(split + 1);
    return CopyOut("GetSecondaryLanguages", "the list", rest.c_str(), rest.size() + 1, secondaryLanguagesSize,
                   secondaryLanguages);
  }
  return Fail(EFI_INVALID_LANGUAGE, "GetSecondaryLanguages: the package list has no string package for \"" +
                                        primary + "\"");
}

// Gives one entry per string package, in package order and with duplicates kept. Secondary codes
// stay inside their entry.
std::vector<std::string> HiiDatabase::Languages(EFI_HII_HANDLE handle) const {
  std::vector<std::string> out;
  if (const PackageList* list = Lookup(handle)) {
    for (const Package& package : list->Packages) {
      if (package.Type == EFI_HII_PACKAGE_STRINGS) out.push_back(package.Strings.Language());
    }
  }
  return out;
}

// The C++ counterpart of GetString. An unknown handle, language or id all give nullopt without
// going through Fail, and the text is returned as a copy, so later changes to the database do not
// affect it.
std::optional<std::u16string> HiiDatabase::LookupString(EFI_HII_HANDLE handle, std::string_view language,
                                                        EFI_STRING_ID id) const {
  if (const PackageList* list = Lookup(handle)) {
    for (const Package& package : list->Packages) {
      if (package.Type == EFI_HII_PACKAGE_STRINGS && SameLanguage(package.Strings.Language(), language)) {
        const std::u16string* text = package.Strings.Find(id);
        return text == nullptr ? std::nullopt : std::optional<std::u16string>(*text);
      }
    }
  }
  return std::nullopt;
}

}  // namespace sim
