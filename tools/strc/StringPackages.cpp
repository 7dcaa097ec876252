#include "strc/StringPackages.h"

#include <sstream>

namespace hiic {
namespace {

void Put8(std::vector<uint8_t>& Out, uint8_t V) { Out.push_back(V); }
void Put16(std::vector<uint8_t>& Out, uint16_t V) {
  Out.push_back(static_cast<uint8_t>(V));
  Out.push_back(static_cast<uint8_t>(V >> 8));
}
void Put32(std::vector<uint8_t>& Out, uint32_t V) {
  for (int I = 0; I < 4; ++I) Out.push_back(static_cast<uint8_t>(V >> (8 * I)));
}
void Patch32(std::vector<uint8_t>& Out, size_t At, uint32_t V) {
  for (int I = 0; I < 4; ++I) Out[At + static_cast<size_t>(I)] = static_cast<uint8_t>(V >> (8 * I));
}

constexpr uint8_t PackageTypeStrings = 0x04;
constexpr uint8_t BlockString = 0x14;
constexpr uint8_t BlockSkip2 = 0x21;
constexpr uint8_t BlockEnd = 0x00;
constexpr size_t FixedHeaderSize = 46;  // up to the language code

// "0x5-0x9, 0x20" from a sorted id list.
std::string Ranges(const std::vector<uint16_t>& Ids) {
  std::string Text;
  for (size_t I = 0; I < Ids.size();) {
    size_t J = I;
    while (J + 1 < Ids.size() && Ids[J + 1] == Ids[J] + 1) ++J;
    if (!Text.empty()) Text += ", ";
    Text += Hex(Ids[I]);
    if (J > I) Text += "-" + Hex(Ids[J]);
    I = J + 1;
  }
  return Text;
}

// Every carried id of a translated source has its own text.
bool CheckComplete(const LanguageSource& Source, Diagnostics& Errors) {
  std::vector<uint16_t> Missing;
  for (uint32_t Id = 1; Id <= Source.Last; ++Id) {
    if (Source.Carries(static_cast<uint16_t>(Id)) && !Source.Strings.count(static_cast<uint16_t>(Id)))
      Missing.push_back(static_cast<uint16_t>(Id));
  }
  if (Missing.empty()) return true;
  const SourcePos& At = Source.CarriesGiven ? Source.CarriesPos : Source.LastPos;
  Errors.push_back({At, std::to_string(Missing.size()) + " carried id(s) of translated " + Source.Language +
                            " have no text: " + Ranges(Missing)});
  return false;
}

// A text needs a translation when English writes it with letters and does
// not keep it as it is in every language (#keep): blanks, separator lines,
// numbers and run-time placeholders do not.
bool NeedsTranslation(const LanguageSource& English, uint16_t Id) {
  if (English.Keeps(Id)) return false;
  auto It = English.Strings.find(Id);
  if (It == English.Strings.end()) return false;
  for (char16_t Unit : It->second.Text)
    if ((Unit >= u'A' && Unit <= u'Z') || (Unit >= u'a' && Unit <= u'z')) return true;
  return false;
}

}  // namespace

StringCatalogue::StringCatalogue(const LanguageSource& English) : Last_(English.Last) {
  for (const auto& [Id, Entry] : English.Strings) {
    Names_.emplace(Id, Entry.Name);
    Ids_.emplace(Entry.Name, Id);
    Texts_.emplace(Id, Entry.Text);
  }
}

const std::string* StringCatalogue::NameOf(uint16_t Id) const {
  auto It = Names_.find(Id);
  return It == Names_.end() ? nullptr : &It->second;
}

uint16_t StringCatalogue::IdOf(const std::string& Name) const {
  auto It = Ids_.find(Name);
  return It == Ids_.end() ? 0 : It->second;
}

const std::u16string* StringCatalogue::TextOf(uint16_t Id) const {
  auto It = Texts_.find(Id);
  return It == Texts_.end() ? nullptr : &It->second;
}

bool LoadCatalogue(const std::string& Path, StringCatalogue& Catalogue, Diagnostics& Errors) {
  std::string Text;
  if (!ReadFile(Path, Text)) {
    hiic::AddError(Errors, Path, 0, 0, "cannot read the string source");
    return false;
  }
  auto Source = ParseStringSource(Text, Path, Errors);
  if (!Source) return false;
  if (Source->Language != StringCatalogue::BaseLanguage) {
    Errors.push_back({Source->LanguagePos, "the string catalogue must be the en-US source, not " + Source->Language});
    return false;
  }
  if (!Source->Translated) {
    Errors.push_back({Source->LanguagePos, "the en-US source must be #state translated"});
    return false;
  }
  if (!CheckComplete(*Source, Errors)) return false;
  Catalogue = StringCatalogue(*Source);
  return true;
}

std::vector<uint8_t> BuildStringPackage(const std::string& Language, uint16_t Last,
                                        const std::map<uint16_t, std::u16string>& Texts) {
  std::vector<uint8_t> Out;
  uint32_t HeaderSize = static_cast<uint32_t>(FixedHeaderSize + Language.size() + 1);
  Put32(Out, 0);  // package header, patched below
  Put32(Out, HeaderSize);
  Put32(Out, HeaderSize);                      // blocks follow the header directly
  for (int I = 0; I < 16; ++I) Put16(Out, 0);  // LanguageWindow
  Put16(Out, 1);                               // LanguageName: string 1 names the language
  for (char C : Language) Put8(Out, static_cast<uint8_t>(C));
  Put8(Out, 0);
  uint32_t Skip = 0;
  auto FlushSkip = [&] {
    if (Skip == 0) return;
    Put8(Out, BlockSkip2);
    Put16(Out, static_cast<uint16_t>(Skip));
    Skip = 0;
  };
  for (uint32_t Id = 1; Id <= Last; ++Id) {
    auto It = Texts.find(static_cast<uint16_t>(Id));
    if (It == Texts.end()) {
      ++Skip;
      continue;
    }
    FlushSkip();
    Put8(Out, BlockString);
    for (char16_t Unit : It->second) Put16(Out, static_cast<uint16_t>(Unit));
    Put16(Out, 0);
  }
  FlushSkip();
  Put8(Out, BlockEnd);
  Patch32(Out, 0, static_cast<uint32_t>(Out.size()) | (uint32_t(PackageTypeStrings) << 24));
  return Out;
}

bool CompileStringPackages(const std::vector<LanguageSource>& Sources, CompiledStrings& Result, Diagnostics& Errors) {
  size_t ErrorsAtStart = Errors.size();
  const LanguageSource* English = nullptr;
  std::map<std::string, const LanguageSource*> Seen;
  for (const auto& Source : Sources) {
    if (auto It = Seen.find(Source.Language); It != Seen.end()) {
      Errors.push_back(
          {Source.LanguagePos, "language " + Source.Language + " is already given by " + It->second->File});
      continue;
    }
    Seen.emplace(Source.Language, &Source);
    if (Source.Language == StringCatalogue::BaseLanguage) English = &Source;
  }
  if (English == nullptr) {
    AddError(Errors, Sources.empty() ? std::string("<input>") : Sources.front().File, 1, 1,
             "no en-US source among the inputs: it is the base of every other language");
    return false;
  }
  if (!English->Translated) {
    Errors.push_back({English->LanguagePos, "the en-US source must be #state translated"});
    return false;
  }
  if (!CheckComplete(*English, Errors)) return false;

  Result = {};
  for (const auto& Source : Sources) {
    if (Seen[Source.Language] != &Source) continue;
    if (Source.Last != English->Last) {
      Errors.push_back({Source.LastPos, "#last " + Hex(Source.Last) + " differs from en-US's " + Hex(English->Last) +
                                            ": every package ends at the same id"});
      continue;
    }
    if (!Source.Carries(1)) {
      Errors.push_back({Source.CarriesPos, "string 1, the name of the language, must be carried"});
      continue;
    }
    bool Good = true;
    for (const auto& [Id, Entry] : Source.Strings) {
      auto EnglishIt = English->Strings.find(Id);
      if (&Source != English && EnglishIt != English->Strings.end() && EnglishIt->second.Name != Entry.Name) {
        Errors.push_back({Entry.NamePos, "name " + Entry.Name + " of id " + Hex(Id) +
                                             " disagrees with en-US, which names it " + EnglishIt->second.Name});
        Good = false;
      }
    }
    std::map<uint16_t, std::u16string> Texts;
    CompiledLanguage Compiled;
    Compiled.Language = Source.Language;
    Compiled.Placeholder = !Source.Translated;
    Compiled.OwnTexts = Source.Strings.size();
    if (&Source == English) {
      Good = CheckComplete(Source, Errors) && Good;
    } else {
      // The state says whether anything is left in English.
      std::vector<uint16_t> Untranslated;
      for (uint32_t Id = 1; Id <= Source.Last; ++Id) {
        uint16_t Id16 = static_cast<uint16_t>(Id);
        if (Source.Carries(Id16) && !Source.Strings.count(Id16) && NeedsTranslation(*English, Id16))
          Untranslated.push_back(Id16);
      }
      Compiled.Untranslated = Untranslated.size();
      if (Source.Translated && !Untranslated.empty()) {
        Errors.push_back({Source.LanguagePos, "translated " + Source.Language + " still lacks " +
                                                  std::to_string(Untranslated.size()) +
                                                  " translation(s): " + Ranges(Untranslated)});
        Good = false;
      } else if (!Source.Translated && Untranslated.empty()) {
        Errors.push_back({Source.LanguagePos, Source.Language +
                                                  " has a translation of every text that needs one: "
                                                  "mark it #state translated"});
        Good = false;
      }
    }
    std::vector<uint16_t> NoEnglish;
    for (uint32_t Id = 1; Id <= Source.Last; ++Id) {
      uint16_t Id16 = static_cast<uint16_t>(Id);
      if (!Source.Carries(Id16)) continue;
      if (auto Own = Source.Strings.find(Id16); Own != Source.Strings.end()) {
        Texts.emplace(Id16, Own->second.Text);
      } else if (auto Base = English->Strings.find(Id16); Base != English->Strings.end()) {
        Texts.emplace(Id16, Base->second.Text);
      } else if (!Source.Translated) {
        NoEnglish.push_back(Id16);
      }
    }
    if (!NoEnglish.empty()) {
      Errors.push_back({Source.CarriesGiven ? Source.CarriesPos : Source.LastPos,
                        std::to_string(NoEnglish.size()) +
                            " carried id(s) have no text here and none in en-US: " + Ranges(NoEnglish)});
      Good = false;
    }
    if (!Good) continue;
    Compiled.CarriedIds = Texts.size();
    Compiled.Package = BuildStringPackage(Source.Language, Source.Last, Texts);
    if (Compiled.Package.size() > 0xFFFFFF) {
      Errors.push_back({Source.LanguagePos, "package of " + std::to_string(Compiled.Package.size()) +
                                                " bytes does not fit the 24-bit package length"});
      continue;
    }
    Result.Languages.push_back(std::move(Compiled));
  }
  if (Errors.size() != ErrorsAtStart) return false;
  Put32(Result.Array, 0);
  for (const auto& Language : Result.Languages)
    Result.Array.insert(Result.Array.end(), Language.Package.begin(), Language.Package.end());
  Patch32(Result.Array, 0, static_cast<uint32_t>(Result.Array.size()));
  return true;
}

std::string StringListing(const std::string& ArrayName, const CompiledStrings& Strings) {
  std::ostringstream Out;
  Out << ArrayName << ": " << Strings.Languages.size() << " string packages, total length " << Hex(Strings.Array.size())
      << " (" << Strings.Array.size() << " bytes)\n";
  for (const auto& Language : Strings.Languages) {
    Out << "  " << Language.Language << "  " << (Language.Placeholder ? "placeholder" : "translated ") << "  ids "
        << Language.CarriedIds << "  own texts " << Language.OwnTexts << "  untranslated " << Language.Untranslated
        << "  length " << Hex(Language.Package.size()) << '\n';
  }
  return Out.str();
}

}  // namespace hiic
