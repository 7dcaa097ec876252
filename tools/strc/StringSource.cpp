/*
 * Turns the text of one string source into a LanguageSource, or into a list of errors with
 * positions. ParseStringSource runs a Parser that cuts the text into lines, splits each into words
 * and decoded literals, and passes these to a directive or to the string still open for
 * continuation. Ids, ranges and strings are only gathered on the way, because the checks against
 * #last, which may stand anywhere, wait for Finish. Parsing goes on after an error so that one run
 * reports several, but a single new error is enough to withhold the result.
 */
#include "strc/StringSource.h"

#include <cctype>

namespace hiic {
namespace {

// '\r' counts as a blank, so lines ending in "\r\n" parse like those ending in '\n'. '\n' itself
// is absent because Run has already cut the text there.
bool IsSpace(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\f' || C == '\v'; }

struct Word {
  // A view into the source text. For a literal it includes the quotes, so a quoted "translated"
  // does not match the bare keyword in Directive.
  std::string_view Text;
  size_t Offset = 0;
  bool IsLiteral = false;
  std::u16string Literal;  // decoded, for literals
};

// Serves one parse: the state below builds up over the lines and Run moves the result out at the
// end. It keeps a view of the text and references to the file name and the error list, so all
// three must outlive it.
class Parser {
 public:
  Parser(std::string_view Text, const std::string& File, Diagnostics& Errors)
      : Text_(Text), File_(File), Errors_(Errors) {}

  std::optional<LanguageSource> Run();

 private:
  // Works on the line being parsed, so a position has to be taken before Run moves on. That is why
  // ranges and entries store theirs for the messages Finish gives later.
  SourcePos Pos(size_t Offset) const { return {File_, LineNumber_, ColumnOf(Line_, Offset)}; }
  void Error(size_t Offset, std::string Message) { Errors_.push_back({Pos(Offset), std::move(Message)}); }
  // Splits the current line into words and literals, up to a comment.
  bool Split(std::vector<Word>& Words);
  void Directive(std::vector<Word>& Words);
  void Continuation(std::vector<Word>& Words);
  void Carries(const std::vector<Word>& Words);
  void Keeps(const std::vector<Word>& Words);
  void StringDirective(std::vector<Word>& Words);
  std::optional<uint16_t> Id(const Word& W, const char* What);
  void Finish();

  std::string_view Text_;
  const std::string& File_;
  Diagnostics& Errors_;
  std::string_view Line_;
  int LineNumber_ = 0;
  // Errors_ belongs to the caller and may already hold entries, so success is judged by growth
  // from this size, not by emptiness.
  size_t ErrorsAtStart_ = 0;

  LanguageSource Source_;
  bool HaveLanguage_ = false, HaveState_ = false, HaveLast_ = false;
  // Carried ids as written, checked against #last at the end.
  struct CarriedRange {
    uint64_t First, Last;
    SourcePos Pos;
  };
  std::vector<CarriedRange> CarriedRanges_;
  std::vector<CarriedRange> KeptRanges_;
  std::vector<StringEntry> Entries_;
  // Points into Entries_, where push_back may move the elements. StringDirective therefore clears
  // it before adding an entry and sets it again afterwards.
  StringEntry* Open_ = nullptr;  // the #string that a continuation extends
};

// Returns false once an error has been reported, and Run then skips the whole line. An empty or
// comment-only line returns true with no words, which leaves an open string open.
bool Parser::Split(std::vector<Word>& Words) {
  size_t I = 0;
  while (I < Line_.size()) {
    if (IsSpace(Line_[I])) {
      ++I;
      continue;
    }
    // Tested only between words, so "//" inside a literal is text. compare shortens the count at
    // the end of the line, so a lone final '/' does not match.
    if (Line_.compare(I, 2, "//") == 0) break;
    Word W;
    W.Offset = I;
    if (Line_[I] == '"') {
      W.IsLiteral = true;
      auto End = DecodeLiteral(Line_, I, File_, LineNumber_, W.Literal, Errors_);
      if (!End) return false;
      W.Text = Line_.substr(I, *End - I);
      I = *End;
      // Two literals need a blank or a comment between them: "a" "b" is accepted, "a""b" is not.
      if (I < Line_.size() && !IsSpace(Line_[I]) && Line_.compare(I, 2, "//") != 0) {
        Error(I, "expected a blank after the closing quote");
        return false;
      }
    } else {
      // A bare word also ends at a quote, so 0x17"Hi" splits into the word 0x17 and a literal.
      size_t Start = I;
      while (I < Line_.size() && !IsSpace(Line_[I]) && Line_[I] != '"' && Line_.compare(I, 2, "//") != 0) ++I;
      W.Text = Line_.substr(Start, I - Start);
    }
    Words.push_back(std::move(W));
  }
  return true;
}

std::optional<LanguageSource> Parser::Run() {
  ErrorsAtStart_ = Errors_.size();
  Source_.File = File_;
  size_t Start = 0;
  // "<=" lets empty text count as one line and gives text ending in '\n' a last empty line. The
  // break below ends the loop once the end of the text is reached.
  while (Start <= Text_.size()) {
    size_t End = Text_.find('\n', Start);
    if (End == std::string_view::npos) End = Text_.size();
    Line_ = Text_.substr(Start, End - Start);
    ++LineNumber_;
    std::vector<Word> Words;
    if (Split(Words) && !Words.empty()) {
      if (Words[0].IsLiteral) {
        Continuation(Words);
      } else if (Words[0].Text.starts_with("#")) {
        Directive(Words);
      } else {
        Error(Words[0].Offset,
              "expected a #directive or a continuation literal, found '" + std::string(Words[0].Text) + "'");
        Open_ = nullptr;
      }
    }
    if (End == Text_.size()) break;
    Start = End + 1;
  }
  Finish();
  if (Errors_.size() != ErrorsAtStart_) return std::nullopt;
  return std::move(Source_);
}

void Parser::Continuation(std::vector<Word>& Words) {
  if (Open_ == nullptr) {
    Error(Words[0].Offset, "a continuation literal must follow a #string line");
    return;
  }
  for (auto& W : Words) {
    if (!W.IsLiteral) {
      Error(W.Offset, "a continuation line holds only literals");
      return;
    }
    // Joined without a separator; a space or line break between the pieces must be written inside
    // the literals.
    Open_->Text += W.Literal;
  }
}

// Accepts 0, which both callers reject with messages of their own. The limit passed to ParseNumber
// makes the narrowing cast lossless.
std::optional<uint16_t> Parser::Id(const Word& W, const char* What) {
  auto Value = ParseNumber(W.Text, 0xFFFF);
  if (W.IsLiteral || !Value) {
    Error(W.Offset, std::string("expected ") + What + " (a number up to 0xFFFF), found '" + std::string(W.Text) + "'");
    return std::nullopt;
  }
  return static_cast<uint16_t>(*Value);
}

void Parser::Directive(std::vector<Word>& Words) {
  std::string_view Name = Words[0].Text;
  // Any other directive ends the open string, even if it turns out to be invalid. #string is left
  // out because StringDirective does its own reset.
  if (Name != "#string") Open_ = nullptr;
  auto ExpectCount = [&](size_t Count, const char* Usage) {
    if (Words.size() == Count) return true;
    // Points at the first surplus word, or at the directive when something is missing: "#last 5 6"
    // is reported at the 6.
    size_t At = Words.size() > Count ? Words[Count].Offset : Words[0].Offset;
    Error(At, std::string(Name) + " takes " + Usage);
    return false;
  };
  if (Name == "#language") {
    if (!ExpectCount(2, "one language code")) return;
    if (HaveLanguage_) return Error(Words[0].Offset, "#language given twice");
    std::string_view Code = Words[1].Text;
    bool Valid = !Words[1].IsLiteral && !Code.empty() && Code.size() <= 64;
    for (char C : Code) Valid = Valid && (std::isalnum(static_cast<unsigned char>(C)) || C == '-');
    if (!Valid)
      return Error(Words[1].Offset, "bad language code '" + std::string(Code) + "' (ASCII letters, digits and '-')");
    // Set only after the code has passed, so a rejected #language does not count as given and
    // Finish reports it as missing too.
    HaveLanguage_ = true;
    Source_.Language = std::string(Code);
    Source_.LanguagePos = Pos(Words[0].Offset);
  } else if (Name == "#state") {
    if (!ExpectCount(2, "'translated' or 'untranslated'")) return;
    if (HaveState_) return Error(Words[0].Offset, "#state given twice");
    if (Words[1].Text == "translated") {
      Source_.Translated = true;
    } else if (Words[1].Text == "untranslated") {
      Source_.Translated = false;
    } else {
      return Error(Words[1].Offset,
                   "#state is 'translated' or 'untranslated', not '" + std::string(Words[1].Text) + "'");
    }
    HaveState_ = true;
  } else if (Name == "#last") {
    if (!ExpectCount(2, "one id")) return;
    if (HaveLast_) return Error(Words[0].Offset, "#last given twice");
    auto Last = Id(Words[1], "the last id");
    if (!Last) return;
    if (*Last == 0) return Error(Words[1].Offset, "#last must be at least 1");
    HaveLast_ = true;
    Source_.Last = *Last;
    Source_.LastPos = Pos(Words[0].Offset);
  } else if (Name == "#carries") {
    Carries(Words);
  } else if (Name == "#keep") {
    Keeps(Words);
  } else if (Name == "#string") {
    StringDirective(Words);
  } else {
    Error(Words[0].Offset, "unknown directive '" + std::string(Name) + "'");
  }
}

void Parser::Carries(const std::vector<Word>& Words) {
  if (Words.size() < 2) return Error(Words[0].Offset, "#carries takes ids and ranges such as 0x17-0x19");
  // Several #carries lines add up, and the position of the first is kept. The flag is set before
  // the items are checked, since its presence alone changes the default in Finish from all ids to
  // none.
  if (!Source_.CarriesGiven) {
    Source_.CarriesGiven = true;
    Source_.CarriesPos = Pos(Words[0].Offset);
  }
  for (size_t I = 1; I < Words.size(); ++I) {
    const Word& W = Words[I];
    std::string_view Item = W.Text;
    size_t Dash = Item.find('-');
    std::optional<uint64_t> First, Last;
    if (!W.IsLiteral) {
      if (Dash == std::string_view::npos) {
        // A single id becomes a range of one. With a dash, both sides must be numbers: "-5" fails
        // on its empty left side and "1-2-3" on "2-3".
        First = Last = ParseNumber(Item, 0xFFFF);
      } else {
        First = ParseNumber(Item.substr(0, Dash), 0xFFFF);
        Last = ParseNumber(Item.substr(Dash + 1), 0xFFFF);
      }
    }
    if (!First || !Last) {
      Error(W.Offset, "bad #carries item '" + std::string(Item) + "' (an id or a range such as 0x17-0x19)");
      continue;
    }
    if (*First > *Last) {
      Error(W.Offset, "range '" + std::string(Item) + "' runs backwards");
      continue;
    }
    // Testing First is enough, because the range is already known to run forwards.
    if (*First == 0) {
      Error(W.Offset, "id 0 is no string and cannot be carried");
      continue;
    }
    CarriedRanges_.push_back({*First, *Last, Pos(W.Offset)});
  }
}

void Parser::Keeps(const std::vector<Word>& Words) {
  // The same id and range syntax as #carries, collected apart.
  std::vector<CarriedRange> Carried;
  // Carries appends to CarriedRanges_, so the real list is set aside first. With 1-5 already
  // carried, "#keep 7" leaves just 7 there; it goes to KeptRanges_, and 1-5 is swapped back.
  Carried.swap(CarriedRanges_);
  bool Given = Source_.CarriesGiven;
  SourcePos At = Source_.CarriesPos;
  Carries(Words);
  // Without this restore, a #keep in a source that has no #carries would make Finish treat every
  // id as not carried.
  Source_.CarriesGiven = Given;
  Source_.CarriesPos = At;
  KeptRanges_.insert(KeptRanges_.end(), CarriedRanges_.begin(), CarriedRanges_.end());
  CarriedRanges_.swap(Carried);
}

void Parser::StringDirective(std::vector<Word>& Words) {
  Open_ = nullptr;
  if (Words.size() < 4) return Error(Words[0].Offset, "#string takes a name, an id and a literal");
  if (Words[1].IsLiteral || !IsIdentifier(Words[1].Text))
    return Error(Words[1].Offset, "bad string name '" + std::string(Words[1].Text) + "' (a C identifier)");
  auto IdValue = Id(Words[2], "a string id");
  if (!IdValue) return;
  if (*IdValue == 0) return Error(Words[2].Offset, "id 0 is no string and cannot be defined");
  StringEntry Entry;
  Entry.Name = std::string(Words[1].Text);
  Entry.Id = *IdValue;
  Entry.NamePos = Pos(Words[1].Offset);
  Entry.IdPos = Pos(Words[2].Offset);
  for (size_t I = 3; I < Words.size(); ++I) {
    if (!Words[I].IsLiteral)
      return Error(Words[I].Offset, "expected a literal, found '" + std::string(Words[I].Text) + "'");
    Entry.Text += Words[I].Literal;
  }
  // Reached only when the whole line is valid. After a rejected #string Open_ stays null, so a
  // continuation below it is reported instead of being added to an earlier string.
  Entries_.push_back(std::move(Entry));
  Open_ = &Entries_.back();
}

// Runs once, after the last line, when #last and the complete #carries list are known. Without
// #last there is no bound for the id checks, so it stops early.
void Parser::Finish() {
  SourcePos FileStart{File_, 1, 1};
  if (!HaveLanguage_) Errors_.push_back({FileStart, "missing #language"});
  if (!HaveState_) Errors_.push_back({FileStart, "missing #state"});
  if (!HaveLast_) {
    Errors_.push_back({FileStart, "missing #last"});
    return;
  }
  // Indexed directly by id, hence one slot more than #last. Without #carries all ids from 1 up
  // start as carried; with it they start as false and the ranges switch them on.
  Source_.Carried.assign(size_t(Source_.Last) + 1, !Source_.CarriesGiven);
  Source_.Carried[0] = false;
  for (const auto& Range : CarriedRanges_) {
    if (Range.Last > Source_.Last) {
      Errors_.push_back({Range.Pos, "carried id " + Hex(Range.Last) + " lies beyond #last " + Hex(Source_.Last)});
      continue;
    }
    // The 64-bit counter can step past 0xFFFF and end the loop, where a 16-bit one would wrap to
    // 0. An overlap is reported once per range: after 3-5, the range 4-6 stops at 4.
    for (uint64_t Id = Range.First; Id <= Range.Last; ++Id) {
      if (Source_.Carried[Id]) {
        Errors_.push_back({Range.Pos, "id " + Hex(Id) + " is listed twice in #carries"});
        break;
      }
      Source_.Carried[Id] = true;
    }
  }
  Source_.Kept.assign(size_t(Source_.Last) + 1, false);
  for (const auto& Range : KeptRanges_) {
    if (Range.Last > Source_.Last) {
      Errors_.push_back({Range.Pos, "kept id " + Hex(Range.Last) + " lies beyond #last " + Hex(Source_.Last)});
      continue;
    }
    // Unlike #carries, overlapping #keep ranges are accepted, as setting a slot twice changes
    // nothing.
    for (uint64_t Id = Range.First; Id <= Range.Last; ++Id) Source_.Kept[Id] = true;
  }
  // Holds only accepted entries, so one rejected for its id does not reserve its name.
  std::map<std::string, const StringEntry*> Names;
  for (auto& Entry : Entries_) {
    if (Entry.Id > Source_.Last) {
      Errors_.push_back({Entry.IdPos, "id " + Hex(Entry.Id) + " lies beyond #last " + Hex(Source_.Last)});
      continue;
    }
    if (auto It = Source_.Strings.find(Entry.Id); It != Source_.Strings.end()) {
      Errors_.push_back({Entry.IdPos, "duplicate id " + Hex(Entry.Id) + " (first defined as " + It->second.Name +
                                          " at line " + std::to_string(It->second.IdPos.Line) + ")"});
      continue;
    }
    if (auto It = Names.find(Entry.Name); It != Names.end()) {
      Errors_.push_back({Entry.NamePos, "duplicate name " + Entry.Name + " (first defined for id " +
                                            Hex(It->second->Id) + " at line " +
                                            std::to_string(It->second->NamePos.Line) + ")"});
      continue;
    }
    if (!Source_.Carries(Entry.Id)) {
      Errors_.push_back({Entry.IdPos, "id " + Hex(Entry.Id) + " is an id a language should not carry: " +
                                          (Source_.Language.empty() ? std::string("this language") : Source_.Language) +
                                          " does not carry it (see #carries)"});
      continue;
    }
    // Must come before the move below, which may empty Entry.Name. The stored pointer stays valid
    // because Entries_ no longer grows, and only the id and the line are read through it.
    Names.emplace(Entry.Name, &Entry);
    Source_.Strings.emplace(Entry.Id, std::move(Entry));
  }
}

}  // namespace

size_t LanguageSource::CarriedCount() const {
  size_t Count = 0;
  for (bool C : Carried) Count += C ? 1 : 0;
  return Count;
}

bool IsIdentifier(std::string_view Text) {
  if (Text.empty() || std::isdigit(static_cast<unsigned char>(Text[0]))) return false;
  for (char C : Text) {
    if (!std::isalnum(static_cast<unsigned char>(C)) && C != '_') return false;
  }
  return true;
}

// Reads decimal, or hexadecimal after 0x or 0X; a leading zero alone does not mean octal, so "010"
// is 10. Signs, blanks and empty text give nullopt, and so does a bare "0x", which is read as
// decimal and fails at the 'x'.
std::optional<uint64_t> ParseNumber(std::string_view Text, uint64_t Max) {
  int Base = 10;
  if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    Base = 16;
    Text.remove_prefix(2);
  }
  if (Text.empty()) return std::nullopt;
  uint64_t Value = 0;
  for (char C : Text) {
    int Digit;
    if (C >= '0' && C <= '9') {
      Digit = C - '0';
    } else if (Base == 16 && C >= 'a' && C <= 'f') {
      Digit = C - 'a' + 10;
    } else if (Base == 16 && C >= 'A' && C <= 'F') {
      Digit = C - 'A' + 10;
    } else {
      return std::nullopt;
    }
    // Checks before multiplying, so Value cannot overflow. With Max 65535, "65536" arrives here
    // with Value 6553 and digit 6; (65535 - 6) / 10 is 6552, so it is refused, while a final 5
    // gives 6553 and passes. Max must be no smaller than the largest digit, or the subtraction
    // wraps.
    if (Value > (Max - static_cast<uint64_t>(Digit)) / static_cast<uint64_t>(Base)) return std::nullopt;
    Value = Value * static_cast<uint64_t>(Base) + static_cast<uint64_t>(Digit);
  }
  return Value;
}

// Offset must be that of the opening quote; the result is the offset just past the closing one.
// Units are appended to Out, which may hold part of the literal after a failure. No zero unit gets
// in, either raw or escaped.
std::optional<size_t> DecodeLiteral(std::string_view Line, size_t Offset, const std::string& File, int LineNumber,
                                    std::u16string& Out, Diagnostics& Errors) {
  auto Fail = [&](size_t At, std::string Message) -> std::optional<size_t> {
    hiic::AddError(Errors, File, LineNumber, ColumnOf(Line, At), std::move(Message));
    return std::nullopt;
  };
  size_t I = Offset + 1;
  while (true) {
    if (I >= Line.size()) return Fail(Offset, "unterminated literal (a literal ends on its own line)");
    unsigned char C = static_cast<unsigned char>(Line[I]);
    if (C == '"') return I + 1;
    if (C == '\\') {
      if (I + 1 >= Line.size()) return Fail(I, "unterminated literal (a literal ends on its own line)");
      char E = Line[I + 1];
      switch (E) {
        case '\\':
          Out += u'\\';
          break;
        case '"':
          Out += u'"';
          break;
        case 'n':
          Out += u'\n';
          break;
        case 'r':
          Out += u'\r';
          break;
        case 't':
          Out += u'\t';
          break;
        case 'u': {
          // The six characters are the backslash, the u and four digits. ParseNumber turns down
          // anything else among the four, including a closing quote that comes too early.
          auto Unit =
              Line.size() >= I + 6 ? ParseNumber("0x" + std::string(Line.substr(I + 2, 4)), 0xFFFF) : std::nullopt;
          if (!Unit) return Fail(I, "bad escape: \\u takes exactly four hexadecimal digits");
          if (*Unit == 0) return Fail(I, "bad escape: \\u0000 would end the string early");
          if (*Unit >= 0xD800 && *Unit <= 0xDFFF)
            return Fail(I, "bad escape: " + Hex(*Unit, 4) + " is a surrogate, not a UCS-2 character");
          Out += static_cast<char16_t>(*Unit);
          I += 6;
          continue;
        }
        default:
          return Fail(I, std::string("bad escape '\\") + E + "' (use \\\\ \\\" \\n \\r \\t or \\uXXXX)");
      }
      I += 2;
      continue;
    }
    if (C < 0x20 && C != '\t') return Fail(I, "control character in a literal (write it as an escape)");
    // One UTF-8 sequence.
    uint32_t CodePoint;
    int Extra;
    if (C < 0x80) {
      CodePoint = C;
      Extra = 0;
    } else if ((C & 0xE0) == 0xC0) {
      CodePoint = C & 0x1F;
      Extra = 1;
    } else if ((C & 0xF0) == 0xE0) {
      CodePoint = C & 0x0F;
      Extra = 2;
    } else if ((C & 0xF8) == 0xF0) {
      CodePoint = C & 0x07;
      Extra = 3;
    } else {
      return Fail(I, "invalid UTF-8 in a literal");
    }
    // The sequence would run past the end of the line; this check keeps the reads below in range.
    if (I + static_cast<size_t>(Extra) >= Line.size()) return Fail(I, "invalid UTF-8 in a literal");
    for (int K = 1; K <= Extra; ++K) {
      unsigned char Next = static_cast<unsigned char>(Line[I + static_cast<size_t>(K)]);
      if ((Next & 0xC0) != 0x80) return Fail(I, "invalid UTF-8 in a literal");
      // Each following byte adds six bits: E2 82 AC starts as 2, becomes 0x82 and then 0x20AC.
      CodePoint = (CodePoint << 6) | (Next & 0x3F);
    }
    // Smallest code point that needs each length, indexed by Extra. It rejects overlong forms such
    // as C0 AF, which decodes to 0x2F but may only be written as one byte.
    static const uint32_t Minimum[] = {0, 0x80, 0x800, 0x10000};
    if (CodePoint < Minimum[Extra] || (CodePoint >= 0xD800 && CodePoint <= 0xDFFF) || CodePoint > 0x10FFFF)
      return Fail(I, "invalid UTF-8 in a literal");
    // Valid UTF-8, but it would need two UTF-16 units, and each character here must fit in one.
    if (CodePoint > 0xFFFF) return Fail(I, "character U+" + Hex(CodePoint).substr(2) + " lies outside UCS-2");
    Out += static_cast<char16_t>(CodePoint);
    I += static_cast<size_t>(Extra) + 1;
  }
}

std::optional<LanguageSource> ParseStringSource(std::string_view Text, const std::string& File, Diagnostics& Errors) {
  return Parser(Text, File, Errors).Run();
}

}  // namespace hiic
