/*
 * Compiles the string sources of several languages into UEFI HII string packages, joined into one
 * array with its length in front, and reports on the result as text. English is the base: the
 * other sources are checked against it and borrow its text for carried ids they leave out.
 * Problems are added to the caller's Diagnostics and checking goes on where it can, so one run
 * shows many of them; the array is assembled only when the run added none. The listing and the
 * translation table are drawn from the CompiledStrings this leaves behind, the listing optionally
 * beside a parsed table of reference sizes.
 */
#include "strc/StringPackages.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>

namespace hiic {
namespace {

void Put8(std::vector<uint8_t>& Out, uint8_t V) { Out.push_back(V); }
// Low byte first, as the package format wants it: 0x1234 is stored as 34 12.
void Put16(std::vector<uint8_t>& Out, uint16_t V) {
  Out.push_back(static_cast<uint8_t>(V));
  Out.push_back(static_cast<uint8_t>(V >> 8));
}
void Put32(std::vector<uint8_t>& Out, uint32_t V) {
  for (int I = 0; I < 4; ++I) Out.push_back(static_cast<uint8_t>(V >> (8 * I)));
}
// Overwrites four bytes that must already exist in Out. It fills in lengths that are known only
// once everything after them has been written.
void Patch32(std::vector<uint8_t>& Out, size_t At, uint32_t V) {
  for (int I = 0; I < 4; ++I) Out[At + static_cast<size_t>(I)] = static_cast<uint8_t>(V >> (8 * I));
}

constexpr uint8_t PackageTypeStrings = 0x04;
constexpr uint8_t BlockString = 0x14;
constexpr uint8_t BlockSkip2 = 0x21;
constexpr uint8_t BlockEnd = 0x00;
// 4 bytes of package header, two 4-byte offsets, 32 of LanguageWindow and 2 of LanguageName make
// 46. With "en-US" and its terminator the header takes 52.
constexpr size_t FixedHeaderSize = 46;  // up to the language code

// "0x5-0x9, 0x20" from a sorted id list.
std::string Ranges(const std::vector<uint16_t>& Ids) {
  std::string Text;
  for (size_t I = 0; I < Ids.size();) {
    // J moves to the last id of the run that starts at I. The list must be ascending, since a run
    // grows only while the next id is exactly one higher.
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
  // The counter is wider than an id so that the loop can end at 0xFFFF; a 16-bit one would wrap to
  // 0 and go on.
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
  // Only A-Z and a-z count as letters: "12:30" needs no translation, "F10" does.
  for (char16_t Unit : It->second.Text)
    if ((Unit >= u'A' && Unit <= u'Z') || (Unit >= u'a' && Unit <= u'z')) return true;
  return false;
}

}  // namespace

// Three maps serve lookups in both directions. emplace keeps the first entry, so if two ids shared
// a name, IdOf would return the one met first.
StringCatalogue::StringCatalogue(const LanguageSource& English) : Last_(English.Last) {
  for (const auto& [Id, Entry] : English.Strings) {
    Names_.emplace(Id, Entry.Name);
    Ids_.emplace(Entry.Name, Id);
    Texts_.emplace(Id, Entry.Text);
  }
}

// The pointer leads into the catalogue itself and must not be used after the catalogue is
// destroyed or assigned anew. TextOf has the same rule.
const std::string* StringCatalogue::NameOf(uint16_t Id) const {
  auto It = Names_.find(Id);
  return It == Names_.end() ? nullptr : &It->second;
}

// 0 means that the name is unknown; string ids are counted from 1.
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
  // Assigned last, so a load that fails any check leaves the caller's catalogue as it was.
  Catalogue = StringCatalogue(*Source);
  return true;
}

// Blocks carry no ids: a reader counts them, so every id without text must be covered by a skip.
// With Last 5 and texts for 1 and 4, the blocks are string, skip 2, string, skip 1, end.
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
    // Skip never exceeds Last, so the count fits its 16 bits.
    Put16(Out, static_cast<uint16_t>(Skip));
    Skip = 0;
  };
  for (uint32_t Id = 1; Id <= Last; ++Id) {
    auto It = Texts.find(static_cast<uint16_t>(Id));
    if (It == Texts.end()) {
      ++Skip;
      continue;
    }
    // The gap has to come out before the string, or the text would land on the first skipped id.
    FlushSkip();
    Put8(Out, BlockString);
    for (char16_t Unit : It->second) Put16(Out, static_cast<uint16_t>(Unit));
    Put16(Out, 0);
  }
  // Covers ids missing at the end, so that the package still counts up to Last.
  FlushSkip();
  Put8(Out, BlockEnd);
  // The length fills the low 24 bits and the type the top 8: 0x1234 bytes give 0x04001234. A
  // length above 0xFFFFFF would spill into the type, which CompileStringPackages checks for.
  Patch32(Out, 0, static_cast<uint32_t>(Out.size()) | (uint32_t(PackageTypeStrings) << 24));
  return Out;
}

bool CompileStringPackages(const std::vector<LanguageSource>& Sources, CompiledStrings& Result, Diagnostics& Errors) {
  // Errors may already hold entries from earlier steps; success is judged by whether this call
  // added more.
  size_t ErrorsAtStart = Errors.size();
  const LanguageSource* English = nullptr;
  std::map<std::string, const LanguageSource*> Seen;
  for (const auto& Source : Sources) {
    if (auto It = Seen.find(Source.Language); It != Seen.end()) {
      Errors.push_back(
          {Source.LanguagePos, "language " + Source.Language + " is already given by " + It->second->File});
      continue;
    }
    // Seen keeps the address of the first source for each language. A later duplicate is reported
    // above and recognised below by its different address.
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
  // Stops here because the other languages are measured against these texts and filled from them.
  if (!CheckComplete(*English, Errors)) return false;

  // Cleared only after the checks on the base have passed; an earlier return leaves Result
  // untouched.
  Result = {};
  for (const auto& Source : Sources) {
    if (Seen[Source.Language] != &Source) continue;
    if (Source.Last != English->Last) {
      Errors.push_back({Source.LastPos, "#last " + Hex(Source.Last) + " differs from en-US's " + Hex(English->Last) +
                                            ": every package ends at the same id"});
      continue;
    }
    // BuildStringPackage writes 1 as the LanguageName id in every header, so that string has to
    // exist.
    if (!Source.Carries(1)) {
      Errors.push_back({Source.CarriesPos, "string 1, the name of the language, must be carried"});
      continue;
    }
    bool Good = true;
    // Only ids that both sources define are compared; an id unknown to English passes this check.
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
      // The state must match in both directions: "translated" with three texts missing is an
      // error, and so is a source not marked so with none missing.
      if (Source.Translated && !Untranslated.empty()) {
        Errors.push_back({Source.LanguagePos, "translated " + Source.Language + " still lacks " +
                                                  std::to_string(Untranslated.size()) +
                                                  " translation(s): " + Ranges(Untranslated)});
        Good = false;
      } else if (!Source.Translated && Untranslated.empty()) {
        Errors.push_back({Source.LanguagePos, Source.Language + " has a translation of every text that needs one: "
                                                                "mark it #state translated"});
        Good = false;
      }
    }
    std::vector<uint16_t> NoEnglish;
    // Indexed directly by id, hence one element more than Last; element 0 stays Skipped.
    Compiled.Ids.assign(static_cast<size_t>(Source.Last) + 1, Coverage::Skipped);
    for (uint32_t Id = 1; Id <= Source.Last; ++Id) {
      uint16_t Id16 = static_cast<uint16_t>(Id);
      if (!Source.Carries(Id16)) continue;
      const bool Own = Source.Strings.count(Id16) != 0;
      // The order of the tests decides: an own text for a kept id still counts as Kept, and one
      // for a line such as "----" as Neutral. Only texts that need translating can be Translated
      // or Untranslated.
      Compiled.Ids[Id] = English->Keeps(Id16)                ? Coverage::Kept
                         : !NeedsTranslation(*English, Id16) ? Coverage::Neutral
                         : Own                               ? Coverage::Translated
                                                             : Coverage::Untranslated;
      // The language's own text wins and English fills the gap, so an untranslated item shows
      // English instead of being absent.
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
    // Counts the texts in the package, borrowed English ones included, whereas OwnTexts counts
    // just those the source gives.
    Compiled.CarriedIds = Texts.size();
    Compiled.Package = BuildStringPackage(Source.Language, Source.Last, Texts);
    if (Compiled.Package.size() > 0xFFFFFF) {
      Errors.push_back({Source.LanguagePos, "package of " + std::to_string(Compiled.Package.size()) +
                                                " bytes does not fit the 24-bit package length"});
      continue;
    }
    Result.Languages.push_back(std::move(Compiled));
  }
  // After an error Names and Array stay empty, though Languages may already hold the packages that
  // passed.
  if (Errors.size() != ErrorsAtStart) return false;
  for (const auto& [Id, Entry] : English->Strings) Result.Names.emplace(Id, Entry.Name);
  // Room for the total length, which includes these four bytes: packages of 100 and 60 bytes give
  // 164.
  Put32(Result.Array, 0);
  for (const auto& Language : Result.Languages)
    Result.Array.insert(Result.Array.end(), Language.Package.begin(), Language.Package.end());
  Patch32(Result.Array, 0, static_cast<uint32_t>(Result.Array.size()));
  return true;
}

bool ParseReferenceSizes(std::string_view Text, const std::string& File, ReferenceSizes& Result, Diagnostics& Errors) {
  const size_t ErrorsAtStart = Errors.size();
  Result = {};
  bool SawHeader = false;
  int LineNumber = 0;
  while (!Text.empty()) {
    const size_t End = Text.find('\n');
    std::string_view Line = Text.substr(0, End);
    // A newline at the very end leaves Text empty and ends the loop, so it adds no blank line to
    // the count.
    Text = End == std::string_view::npos ? std::string_view() : Text.substr(End + 1);
    ++LineNumber;
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
    if (Line.empty() || Line.front() == '#') continue;
    std::vector<std::string_view> Cells;
    std::vector<size_t> Starts;
    // Empty cells are kept: "a", tab, tab, "5" gives three cells starting at 0, 2 and 3. The
    // starts let errors point at the right column.
    for (size_t Start = 0;;) {
      const size_t Tab = Line.find('\t', Start);
      Starts.push_back(Start);
      Cells.push_back(Line.substr(Start, Tab == std::string_view::npos ? std::string_view::npos : Tab - Start));
      if (Tab == std::string_view::npos) break;
      Start = Tab + 1;
    }
    if (!SawHeader) {
      // Set even when the header is wrong, so it is reported once and the following lines are
      // still checked as data.
      SawHeader = true;
      if (Cells.size() != 3 || Cells[0] != "language" || Cells[1] != "ids" || Cells[2] != "length")
        AddError(Errors, File, LineNumber, 1, "expected the header \"language<TAB>ids<TAB>length\"");
      continue;
    }
    if (Cells.size() != 3) {
      AddError(Errors, File, LineNumber, 1,
               std::to_string(Cells.size()) + " tab-separated field(s) instead of 3: language, ids, length");
      continue;
    }
    // Reports a bad number itself, so callers only test whether a value came back.
    auto Number = [&](size_t Cell, const char* What) -> std::optional<uint64_t> {
      auto Value = ParseNumber(Cells[Cell], 0xFFFFFFFF);
      if (!Value)
        AddError(Errors, File, LineNumber, ColumnOf(Line, Starts[Cell]),
                 std::string(What) + " \"" + std::string(Cells[Cell]) + "\" is not a number");
      return Value;
    };
    const std::string Language(Cells[0]);
    if (Language == "total") {
      if (Result.Total != 0) AddError(Errors, File, LineNumber, 1, "a second total length");
      if (!Cells[1].empty())
        AddError(Errors, File, LineNumber, ColumnOf(Line, Starts[1]), "the total line has no id count");
      if (auto Length = Number(2, "length")) Result.Total = static_cast<size_t>(*Length);
      continue;
    }
    if (Language.empty()) {
      AddError(Errors, File, LineNumber, 1, "a line without its language");
      continue;
    }
    if (Result.Languages.count(Language)) {
      AddError(Errors, File, LineNumber, 1, "language " + Language + " is listed twice");
      continue;
    }
    // Both cells are parsed before either is tested, so a line with two bad numbers yields two
    // errors.
    auto Ids = Number(1, "id count");
    auto Length = Number(2, "length");
    if (Ids && Length) Result.Languages[Language] = {static_cast<size_t>(*Ids), static_cast<size_t>(*Length)};
  }
  if (!SawHeader) AddError(Errors, File, 1, 1, "the table is empty");
  return Errors.size() == ErrorsAtStart;
}

namespace {

// "  reference 0x8C30: 85.9%, -5018 bytes"
std::string AgainstReference(size_t Ours, size_t Reference) {
  // Keeps the division below from dividing by zero.
  if (Reference == 0) return "  reference 0x0";
  char Share[32];
  std::snprintf(Share, sizeof Share, "%.1f%%", 100.0 * static_cast<double>(Ours) / static_cast<double>(Reference));
  // Signed, since a smaller package would wrap around in size_t. 900 against 1000 prints "90.0%,
  // -100 bytes"; the minus comes from to_string, the plus has to be added.
  const long long Difference = static_cast<long long>(Ours) - static_cast<long long>(Reference);
  return "  reference " + Hex(Reference) + ": " + Share + ", " + (Difference > 0 ? "+" : "") +
         std::to_string(Difference) + " bytes";
}

}  // namespace

std::string StringListing(const std::string& ArrayName, const CompiledStrings& Strings,
                          const ReferenceSizes* Reference) {
  std::ostringstream Out;
  Out << ArrayName << ": " << Strings.Languages.size() << " string packages, total length " << Hex(Strings.Array.size())
      << " (" << Strings.Array.size() << " bytes)";
  // A total of 0 counts as not given, so nothing is compared.
  if (Reference != nullptr && Reference->Total != 0) Out << AgainstReference(Strings.Array.size(), Reference->Total);
  Out << '\n';
  for (const auto& Language : Strings.Languages) {
    Out << "  " << Language.Language << "  " << (Language.Placeholder ? "placeholder" : "translated ") << "  ids "
        << Language.CarriedIds << "  own texts " << Language.OwnTexts << "  untranslated " << Language.Untranslated
        << "  length " << Hex(Language.Package.size());
    if (Reference != nullptr) {
      auto It = Reference->Languages.find(Language.Language);
      if (It == Reference->Languages.end()) {
        Out << "  reference: none";
      } else {
        Out << AgainstReference(Language.Package.size(), It->second.Length);
        if (It->second.Ids != Language.CarriedIds) Out << "  (reference ids " << It->second.Ids << ")";
      }
    }
    Out << '\n';
  }
  if (Reference != nullptr) {
    // The loop above visits only compiled packages; this one adds the reference languages that
    // have none.
    for (const auto& [Code, Entry] : Reference->Languages) {
      bool Compiled = false;
      for (const auto& Language : Strings.Languages) Compiled = Compiled || Language.Language == Code;
      if (!Compiled)
        Out << "  " << Code << "  no package; reference ids " << Entry.Ids << "  length " << Hex(Entry.Length) << '\n';
    }
  }
  return Out.str();
}

std::string TranslationView(const CompiledStrings& Strings) {
  std::vector<const CompiledLanguage*> Others;
  size_t Last = 0;
  for (const auto& Language : Strings.Languages) {
    if (Language.Language == StringCatalogue::BaseLanguage) continue;
    Others.push_back(&Language);
    // The highest id is one less than the size; the test for empty prevents 0 - 1 from wrapping to
    // a huge value.
    Last = std::max(Last, Language.Ids.empty() ? 0 : Language.Ids.size() - 1);
  }
  // English may name ids beyond those of the other languages, or be the only language; its highest
  // id then sets the number of rows.
  if (!Strings.Names.empty()) Last = std::max<size_t>(Last, Strings.Names.rbegin()->first);
  std::string Out = "id\tname\ttranslated";
  for (const CompiledLanguage* Language : Others) Out += "\t" + Language->Language;
  Out += '\n';
  for (size_t Id = 1; Id <= Last; ++Id) {
    auto Name = Strings.Names.find(static_cast<uint16_t>(Id));
    std::string Marks;
    size_t Translated = 0;
    for (const CompiledLanguage* Language : Others) {
      // A language whose list ends earlier shows as Skipped, so each row has the same number of
      // columns.
      const Coverage Mark = Id < Language->Ids.size() ? Language->Ids[Id] : Coverage::Skipped;
      if (Mark == Coverage::Translated) ++Translated;
      Marks += '\t';
      // The value of a Coverage enumerator is itself the character shown in the table.
      Marks += static_cast<char>(Mark);
    }
    Out += Hex(Id, 4) + '\t' + (Name == Strings.Names.end() ? std::string() : Name->second) + '\t' +
           std::to_string(Translated) + Marks + '\n';
  }
  return Out;
}

}  // namespace hiic
