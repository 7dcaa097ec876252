// Compiles the language sources into HII string packages.
//
// Each package: the 4-byte package header (type 0x04), HdrSize and
// StringInfoOffset (both the header size, 0x34 for a 5-character code),
// an all-zero LanguageWindow, LanguageName = string 1, the ASCII language
// code with its NUL, then blocks from id 1 up to #last: 0x14 (one UCS-2
// string) for every carried id, 0x21 (skip, UINT16 count) for each run of
// ids the language does not carry, and 0x00 at the end.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "strc/Diagnostic.h"
#include "strc/StringSource.h"

namespace hiic {

// The English catalogue: names and texts of every id of en-US. The form
// compiler resolves string references against it.
class StringCatalogue {
 public:
  static constexpr const char* BaseLanguage = "en-US";

  explicit StringCatalogue(const LanguageSource& English);
  StringCatalogue() = default;

  uint16_t Last() const { return Last_; }
  bool HasId(uint16_t Id) const { return Names_.count(Id) != 0; }
  const std::string* NameOf(uint16_t Id) const;
  // 0 when the name is unknown.
  uint16_t IdOf(const std::string& Name) const;
  const std::u16string* TextOf(uint16_t Id) const;

 private:
  uint16_t Last_ = 0;
  std::map<uint16_t, std::string> Names_;
  std::map<std::string, uint16_t> Ids_;
  std::map<uint16_t, std::u16string> Texts_;
};

// Reads, parses and checks en-US.uni alone (for the form compiler).
bool LoadCatalogue(const std::string& Path, StringCatalogue& Catalogue, Diagnostics& Errors);

// What a package holds for one id, as the translation view shows it.
enum class Coverage : char {
  Skipped = '-',       // not carried: a read falls back to English
  Kept = 'K',          // kept as it stands (en-US's #keep: language names, run-time texts)
  Translated = 'T',    // needs a translation and has its own text
  Untranslated = 'U',  // needs a translation and holds the English text
  Neutral = '=',       // needs none (no letters): the English text or its own
};

struct CompiledLanguage {
  std::string Language;
  bool Placeholder = false;   // untranslated: English texts fill the carried ids
  size_t CarriedIds = 0;      // ids with a 0x14 block
  size_t OwnTexts = 0;        // texts written in the language's own file
  size_t Untranslated = 0;    // carried texts that need a translation and are still English
  std::vector<Coverage> Ids;  // index = id (1 to #last); [0] unused
  std::vector<uint8_t> Package;
};

struct CompiledStrings {
  std::vector<CompiledLanguage> Languages;  // in input order
  std::map<uint16_t, std::string> Names;    // en-US's name of every id it defines
  // UINT32 total length (counting itself) followed by every package.
  std::vector<uint8_t> Array;
};

// Package sizes to report the compiled ones against, read from a table
// (tab-separated, '#' starts a comment line):
//   language<TAB>ids<TAB>length        header
//   de-DE<TAB>519<TAB>0x8C30           one line per language
//   total<TAB><TAB>0x73F59             the array's total length (optional)
// Numbers are decimal or 0x-hexadecimal.
struct ReferenceSizes {
  struct Entry {
    size_t Ids = 0;
    size_t Length = 0;
  };
  std::map<std::string, Entry> Languages;
  size_t Total = 0;  // 0: not given
};

// False with every error in Errors (file:line:column) for a malformed
// table; Result is then unspecified.
bool ParseReferenceSizes(std::string_view Text, const std::string& File, ReferenceSizes& Result, Diagnostics& Errors);

// Checks the sources against each other (the en-US source must be among
// them) and builds one package per source, in the given order. Returns
// false with every error in Errors; Result is then unspecified.
bool CompileStringPackages(const std::vector<LanguageSource>& Sources, CompiledStrings& Result, Diagnostics& Errors);

// Builds one package from fully resolved texts (one per carried id).
std::vector<uint8_t> BuildStringPackage(const std::string& Language, uint16_t Last,
                                        const std::map<uint16_t, std::u16string>& Texts);

// Human-readable summary: array size, per language state, id count and
// package length; with Reference, each length beside the reference one
// (and its id count), with the share and the difference in bytes.
std::string StringListing(const std::string& ArrayName, const CompiledStrings& Strings,
                          const ReferenceSizes* Reference = nullptr);

// The translation view, tab-separated: a header line
//   id<TAB>name<TAB>translated<TAB><code>...   (every language but en-US)
// and one line per id from 1 to #last: the id (0xNNNN), en-US's name, how
// many languages hold a translation of their own, and one Coverage letter
// per language.
std::string TranslationView(const CompiledStrings& Strings);

}  // namespace hiic
