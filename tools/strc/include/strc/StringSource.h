// String sources: one UTF-8 file per language.
//
//   // line comment
//   #language en-US                  language code exactly as stored
//   #state translated | untranslated untranslated: English placeholders
//   #carries 0x1 0xD 0x17-0x19 ...   carried ids (may repeat); omitted = all
//   #keep 0x1 0x232-0x240 ...        (en-US) ids every language keeps as
//                                    English has them: language names,
//                                    texts filled in at run time
//   #last 0x3F6                      last id of the package
//   #string STR_NAME 0x0001 "text"
//       "continued"                  a line holding only literals continues
//
// Literals: UTF-8 with the escapes \\ \" \n \r \t \uXXXX (one UTF-16 code
// unit). Every text must be representable in UCS-2.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "strc/Diagnostic.h"

namespace hiic {

struct StringEntry {
  std::string Name;
  uint16_t Id = 0;
  std::u16string Text;
  SourcePos NamePos;  // position of the name
  SourcePos IdPos;    // position of the id
};

struct LanguageSource {
  std::string File;
  std::string Language;
  SourcePos LanguagePos;
  bool Translated = true;
  uint16_t Last = 0;
  SourcePos LastPos;
  bool CarriesGiven = false;
  SourcePos CarriesPos;                     // first #carries line
  std::vector<bool> Carried;                // index = id, size Last + 1; [0] unused
  std::map<uint16_t, StringEntry> Strings;  // the file's own texts, by id
  std::vector<bool> Kept;                   // index = id: listed in #keep

  bool Keeps(uint16_t Id) const { return Id < Kept.size() && Kept[Id]; }

  bool Carries(uint16_t Id) const { return Id < Carried.size() && Carried[Id]; }
  size_t CarriedCount() const;
};

// Parses one source. On failure the result is empty and Errors holds every
// error found (the parser goes on with the next line after an error).
std::optional<LanguageSource> ParseStringSource(std::string_view Text, const std::string& File, Diagnostics& Errors);

// Decodes one literal that starts at Line[Offset] (the opening quote).
// Appends the UTF-16 code units to Out and returns the offset just behind
// the closing quote, or std::nullopt after adding an error.
std::optional<size_t> DecodeLiteral(std::string_view Line, size_t Offset, const std::string& File, int LineNumber,
                                    std::u16string& Out, Diagnostics& Errors);

// Parses "0x1F" or "31" completely; nullopt when Text is not such a number
// or exceeds Max.
std::optional<uint64_t> ParseNumber(std::string_view Text, uint64_t Max);

bool IsIdentifier(std::string_view Text);

}  // namespace hiic
