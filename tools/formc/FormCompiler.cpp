/*
 * Compiles form source text into a binary IFR forms package, compares finished form sets with each
 * other, and writes the C++ source and the listing for them. CompileFormSource runs a FormParser,
 * whose Run loop picks a method by keyword; that method reads the attributes, checks them and
 * appends opcodes to one byte vector. Open constructs sit on a stack until their end keyword
 * closes them. Two things are filled in late: a one-of's range at endoneof and the question ids of
 * conditions at endformset. The first error is thrown and ends the compilation of that source with
 * one diagnostic.
 */
#include "formc/FormCompiler.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>

#include "Lexer.h"
#include "formc/Layouts.h"
#include "strc/CppArray.h"

namespace hiic {
namespace {

// IFR opcodes and fields of the subset this compiler emits.
enum : uint8_t {
  OpForm = 0x01,
  OpSubtitle = 0x02,
  OpText = 0x03,
  OpOneOf = 0x05,
  OpCheckbox = 0x06,
  OpNumeric = 0x07,
  OpOneOfOption = 0x09,
  OpSuppressIf = 0x0A,
  OpAction = 0x0C,
  OpFormSet = 0x0E,
  OpRef = 0x0F,
  OpEqIdVal = 0x12,
  OpAnd = 0x15,
  OpOr = 0x16,
  OpNot = 0x17,
  OpGrayOutIf = 0x19,
  OpDate = 0x1A,
  OpTime = 0x1B,
  OpDisableIf = 0x1E,
  OpVarStore = 0x24,
  OpEnd = 0x29,
  OpTrue = 0x46,
  OpFalse = 0x47,
  OpDefault = 0x5B,
  OpDefaultStore = 0x5C,
  OpGuid = 0x5F,
};
// Code bytes that follow the extension GUID in a GUID opcode and tell label, class and subclass
// apart.
enum : uint8_t { ExtendLabel = 0x00, ExtendClass = 0x03, ExtendSubclass = 0x04 };
enum : uint8_t { TypeNum8 = 0x00, TypeNum16 = 0x01, TypeNum32 = 0x02, TypeTime = 0x05, TypeDate = 0x06 };
constexpr uint8_t DisplayUintDec = 0x10;
constexpr uint8_t PackageTypeForms = 0x02;
// Top bit of an opcode's second byte: the opcode opens a scope that an END closes. The low 7 bits
// hold the length, so no opcode may exceed 127 bytes.
constexpr uint8_t ScopeBit = 0x80;
// EDK II extension opcodes: 0F0B1735-87A0-4193-B266-538C38AF48CE.
constexpr Guid ExtensionGuid{0x0F0B1735, 0x87A0, 0x4193, {0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE}};

using lex::Tok;
using lex::Token;

// ---------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------
enum class Kind { String, Number, GuidRef, Flags, Storage, Value, Name };

// An attribute that a statement accepts. Type selects how Attributes parses the value and which
// members of Attr it fills.
struct Spec {
  const char* Key;
  Kind Type;
  bool Required;
};

// Each flag keeps its own position, so that an error points at the flag and not at the start of
// the list.
struct Flag {
  std::string Name;
  SourcePos Pos;
};

enum class ValueKind { Number, Date, Time };

// A parsed attribute value. Looking up an optional attribute that was not given makes a default
// Attr, with Present false and Number 0; statements rely on this to write string id 0 or flags 0
// without asking first.
struct Attr {
  bool Present = false;
  SourcePos Pos;  // of the value
  // Also holds the resolved string id of a string attribute and the first part of a date or time.
  uint64_t Number = 0;
  Guid GuidValue;
  std::vector<Flag> Flags;
  std::string Store;
  uint64_t Offset = 0;
  bool ByField = false;  // NAME.FIELD rather than NAME[offset]
  std::string Field;
  SourcePos FieldPos;
  std::string Name;  // Kind::Name
  ValueKind Value = ValueKind::Number;
  // Year, month, day or hour, minute, second; for a plain number just the first part is set.
  uint64_t Parts[3] = {};
};

// A flag belongs to one of two separate bytes, so equal bits don't clash: on a date, INTERACTIVE
// is 0x04 in the question header and DAY_SUPPRESS is 0x04 in the opcode's own flags.
struct FlagSpec {
  const char* Name;
  bool OnQuestion;  // question-header flags, else the opcode's own flags
  uint8_t Bits;
};

// For goto, oneof, numeric and action. It holds no own flags, so the own byte stays 0 for these.
const std::vector<FlagSpec> QuestionFlags = {{"INTERACTIVE", true, 0x04}, {"RESET_REQUIRED", true, 0x10}};
const std::vector<FlagSpec> CheckboxFlags = {
    {"INTERACTIVE", true, 0x04},
    {"RESET_REQUIRED", true, 0x10},
    {"CHECKBOX_DEFAULT", false, 0x01},
    {"CHECKBOX_DEFAULT_MFG", false, 0x02}};
const std::vector<FlagSpec> DateFlags = {{"INTERACTIVE", true, 0x04},     {"RESET_REQUIRED", true, 0x10},
                                         {"STORAGE_TIME", false, 0x10},   {"YEAR_SUPPRESS", false, 0x01},
                                         {"MONTH_SUPPRESS", false, 0x02}, {"DAY_SUPPRESS", false, 0x04}};
const std::vector<FlagSpec> TimeFlags = {{"INTERACTIVE", true, 0x04},      {"RESET_REQUIRED", true, 0x10},
                                         {"STORAGE_TIME", false, 0x10},    {"HOUR_SUPPRESS", false, 0x01},
                                         {"MINUTE_SUPPRESS", false, 0x02}, {"SECOND_SUPPRESS", false, 0x04}};
// Option() tests these two bits by value, so a change here must be made there as well.
const std::vector<FlagSpec> OptionFlags = {{"DEFAULT", false, 0x10}, {"MFG_DEFAULT", false, 0x20}};

// What can be open on the stack. Condition stands for suppressif, grayoutif and disableif, which
// share endif.
enum class Construct { FormSet, Form, Condition, OneOf, Checkbox, Numeric, Action, Date, Time };

const char* EndKeyword(Construct C) {
  switch (C) {
    case Construct::FormSet:
      return "endformset";
    case Construct::Form:
      return "endform";
    case Construct::Condition:
      return "endif";
    case Construct::OneOf:
      return "endoneof";
    case Construct::Checkbox:
      return "endcheckbox";
    case Construct::Numeric:
      return "endnumeric";
    case Construct::Action:
      return "endaction";
    case Construct::Date:
      return "enddate";
    case Construct::Time:
      return "endtime";
  }
  // No enumerator gets here; the return covers the path after the switch.
  return "";
}

const char* const ManufacturingRefused =
    "manufacturing defaults are refused: the manufacturing default store is declared but gets no value";

// Strings with this prefix are placeholders, and Attributes refuses them whether they are given by
// name or by number.
bool IsUnusedName(std::string_view Name) { return Name.starts_with("STR_UNUSED_"); }

bool IsQuestion(Construct C) { return C != Construct::FormSet && C != Construct::Form && C != Construct::Condition; }

// An open construct, kept on the stack from its first keyword to its end keyword. Form and
// FormSetHeader fill it by position, so the order of the first five members matters.
struct Open {
  Construct What;
  std::string Keyword;
  SourcePos Pos;
  size_t OpAt = 0;  // opcode offset, for one-of min/max patching
  uint16_t Id = 0;  // form or question id
  int Width = 0;    // storage width of a question
  size_t Options = 0;
  // The smallest and largest option value so far; they mean nothing while Options is 0.
  uint64_t Min = 0, Max = 0;
  uint64_t NumMin = 0, NumMax = 0;  // numeric range
  // Indexed by default store id: 0 standard, 1 manufacturing.
  bool Defaults[2] = {false, false};
  SourcePos StandardDefault = {};  // the first standard default of a question (Line 0: none)
  bool DisableTrue = false;  // a condition: 'disableif TRUE;', the block of hidden helpers
};

// ---------------------------------------------------------------------------
// Parser and encoder (one pass; the opcode stream follows the source)
// ---------------------------------------------------------------------------
class FormParser {
 public:
  // File, Strings, Options and Out are kept as references and must outlive the parser.
  // CompileFormSource meets this by creating and running it in one expression.
  FormParser(std::string_view Text, const std::string& File, const StringCatalogue& Strings,
             const CompileOptions& Options, CompiledFormSet& Out)
      : Lex_(Text, File), File_(File), Strings_(Strings), Options_(Options), Out_(Out) {}

  void Run();

 private:
  // Tokens.
  void Advance() { Tok_ = Lex_.Next(); }
  // Keywords are plain identifiers to the lexer, told apart here by an exact, case-sensitive
  // comparison.
  bool IsIdent(const char* Word) const { return Tok_.Kind == Tok::Ident && Tok_.Text == Word; }
  bool IsPunct(const char* P) const { return Tok_.Kind == Tok::Punct && Tok_.Text == P; }
  // Strings appear in double quotes and other tokens in single ones, so a message shows which kind
  // was found.
  std::string Shown(const Token& T) const {
    return T.Kind == Tok::End      ? std::string("end of file")
           : T.Kind == Tok::String ? "\"" + T.Text + "\""
                                   : "'" + T.Text + "'";
  }
  // The throw leaves the opcode stream and the tables half built. That is harmless because the
  // parser is dropped along with them.
  [[noreturn]] void Fail(const SourcePos& Pos, const std::string& Message) { throw CompileError(Pos, Message); }
  void ExpectPunct(const char* P, const char* After) {
    if (!IsPunct(P)) Fail(Tok_.Pos, std::string("expected '") + P + "' " + After + ", found " + Shown(Tok_));
    Advance();
  }
  // Max is inclusive. The value is copied before Advance replaces the current token.
  uint64_t ExpectNumber(const char* What, uint64_t Max) {
    if (Tok_.Kind != Tok::Number) Fail(Tok_.Pos, std::string("expected ") + What + ", found " + Shown(Tok_));
    if (Tok_.Number > Max) Fail(Tok_.Pos, std::string(What) + " " + Tok_.Text + " exceeds " + Hex(Max));
    uint64_t Value = Tok_.Number;
    Advance();
    return Value;
  }
  std::string ExpectName(const char* What) {
    if (Tok_.Kind != Tok::Ident) Fail(Tok_.Pos, std::string("expected ") + What + ", found " + Shown(Tok_));
    std::string Name = Tok_.Text;
    Advance();
    return Name;
  }

  // Attributes.
  std::map<std::string, Attr> Attributes(const Token& Keyword, const std::vector<Spec>& Specs);
  // The cast loses nothing, since Attributes limits string ids to 16 bits; an attribute that was
  // not given yields 0, meaning no string.
  uint16_t StringRef(const Attr& A) const { return static_cast<uint16_t>(A.Number); }
  void ResolveFlags(const Attr& A, const std::vector<FlagSpec>& Specs, const std::string& Statement, uint8_t& Question,
                    uint8_t& Own) const;

  // Opcodes.
  size_t Begin(uint8_t Op, bool Scope) {
    // Writes the 2-byte header with length 0 and returns its offset for Finish. An offset is used
    // because a pointer would dangle once the vector grows.
    size_t At = Ops_.size();
    Ops_.push_back(Op);
    Ops_.push_back(Scope ? ScopeBit : 0);
    ++Out_.Stats.Opcodes;
    return At;
  }
  // Adds the length, header included, to the scope bit that Begin left. A FORM has 2 + 2 + 2 = 6
  // bytes, so its second byte becomes 0x80 | 6 = 0x86. Call it once per opcode, before another
  // opcode is appended, and keep the length at 127 or less, or it runs into the scope bit.
  void Finish(size_t At) { Ops_[At + 1] = static_cast<uint8_t>(Ops_[At + 1] | (Ops_.size() - At)); }
  // Keeps the low byte and drops the rest without a check, so callers verify ranges first.
  void Put8(uint64_t V) { Ops_.push_back(static_cast<uint8_t>(V)); }
  void Put16(uint64_t V) {
    Put8(V);
    Put8(V >> 8);
  }
  // Little-endian: 0x1234 with width 2 appends 34 12. Width is the storage size of the question,
  // 1, 2 or 4.
  void PutN(uint64_t V, int Width) {
    for (int I = 0; I < Width; ++I) Put8(V >> (8 * I));
  }
  // 16 bytes: the first three parts little-endian, the last eight bytes in their written order.
  void PutGuid(const Guid& G) {
    PutN(G.Data1, 4);
    Put16(G.Data2);
    Put16(G.Data3);
    for (uint8_t B : G.Data4) Put8(B);
  }
  // Closes the innermost open scope; the bytes are 29 02.
  void End() {
    size_t At = Begin(OpEnd, false);
    Finish(At);
  }
  // An opcode of 2 + 16 + 1 + 2 = 21 bytes, without a scope.
  void Extension(uint8_t Code, uint16_t Number) {
    size_t At = Begin(OpGuid, false);
    PutGuid(ExtensionGuid);
    Put8(Code);
    Put16(Number);
    Finish(At);
  }
  // Five 16-bit fields and one flag byte, 11 bytes. Close() counts on this size when it looks for
  // the min field of a one-of.
  void QuestionHeader(uint16_t Prompt, uint16_t Help, uint16_t Id, uint16_t VarStore, uint16_t Offset, uint8_t Flags) {
    Put16(Prompt);
    Put16(Help);
    Put16(Id);
    Put16(VarStore);
    Put16(Offset);
    Put8(Flags);
    ++Out_.Stats.Questions;
  }

  // Statements.
  Construct Context() const;  // form set or form, looking through conditions
  // Points into the vector, so it is valid until the next push or pop.
  Open* Top() { return Stack_.empty() ? nullptr : &Stack_.back(); }
  void CheckPlace(const Token& Keyword, bool InForm);
  void GuidAlias();
  void FormSetHeader();
  void VarStore();
  void Form();
  void Condition();
  void Close(const Token& Keyword, Construct What);
  void Subtitle();
  void Text();
  void Goto();
  void Label();
  void Question(Construct What);
  void Option();
  void Default();
  void StandardDefault(Open& Q, const SourcePos& Pos, const char* What);
  // Falls back to the position of the whole attribute when the flag is not in the list.
  static SourcePos FlagPos(const Attr& A, const char* Name) {
    for (const auto& F : A.Flags) {
      if (F.Name == Name) return F.Pos;
    }
    return A.Pos;
  }
  void Helper();
  void Include();
  void EndFormSet(const Token& Keyword);
  uint16_t DefineQuestion(const Attr& Id, const Attr& Name);
  // The initial values are what a question without storage writes: store 0 and offset 0xFFFF.
  // Variable and Field stay empty for storage given by offset.
  struct Binding {
    uint16_t StoreId = 0;
    uint16_t Offset = 0xFFFF;
    int Width = 0;
    std::string Variable, Field;  // by field
  };
  Binding BindStorage(const Token& Keyword, Construct What, std::map<std::string, Attr>& A);

  // Conditions: postfix opcodes; an EQ_ID_VAL names its test in Tests_,
  // whose question id is filled in at endformset (names may be used before
  // the question that carries them).
  struct ExprOp {
    // A complete opcode with its length byte already set, so Condition can copy it into the stream
    // as it is.
    std::vector<uint8_t> Bytes;
    // Index into Tests_, or SIZE_MAX for an opcode that is no comparison. An index stays valid
    // while Tests_ grows.
    size_t Test = SIZE_MAX;
  };
  using Postfix = std::vector<ExprOp>;
  // Precedence follows the call chain: or binds loosest, then and, then not, then a parenthesis, a
  // constant or a comparison. Each method appends its operands before its operator, which gives
  // postfix order.
  void OrExpr(Postfix& Ops);
  void AndExpr(Postfix& Ops);
  void NotExpr(Postfix& Ops);
  void Primary(Postfix& Ops);
  void Comparison(Postfix& Ops);
  // Parentheses and 'not' nest by recursion; a source may nest them only
  // this deep, so that no input can exhaust the compiler's stack.
  static constexpr int DeepestCondition = 64;
  void EnterNested(const Token& At);
  int ConditionDepth_ = 0;

  lex::Lexer Lex_;
  const std::string& File_;
  const StringCatalogue& Strings_;
  const CompileOptions& Options_;
  CompiledFormSet& Out_;
  // The single token of lookahead. A statement method starts with its keyword here and leaves the
  // first token after the statement.
  Token Tok_;
  // The opcodes without the package header. Open and Reference store offsets into it, so bytes may
  // be appended or overwritten, but not inserted or removed.
  std::vector<uint8_t> Ops_;
  // The form set is the bottom entry from its header until endformset.
  std::vector<Open> Stack_;
  std::map<std::string, Guid> GuidAliases_;
  struct Store {
    uint16_t Id;
    uint64_t Size;
    // Null when no layout defines the variable; its questions must then be bound by offset.
    const LayoutVariable* Layout;
  };
  std::map<std::string, Store> Stores_;
  // The reverse of Stores_, used to refuse a second varstore with the same id.
  std::map<uint16_t, std::string> StoreIds_;
  struct QuestionInfo {
    SourcePos Pos;
    // 0 for a question without storage, which turns off the check of compared values at
    // endformset.
    int Width;
  };
  std::map<uint16_t, QuestionInfo> Questions_;
  std::map<uint16_t, SourcePos> Forms_;
  std::map<std::string, uint16_t> QuestionNames_;
  // A use of something that may be defined later in the source. Gotos fill Target with a form id
  // and leave the value, name and offset unused; tests use all members.
  struct Reference {
    uint16_t Target;
    uint64_t Value;
    SourcePos Pos;
    std::string Name;      // a test by question name (Target set at endformset)
    size_t OpAt = SIZE_MAX;  // offset of the EQ_ID_VAL in Ops_
  };
  std::vector<Reference> Gotos_, Tests_;
  uint16_t LowIds_ = 0;  // questions below 0x1000 so far
  bool SeenForm_ = false;
  bool SeenCondition_ = false;  // at form-set level, before any form
  SourcePos HelperAt_;          // the first helper, if any (Line 0: none)
  // Named in the error when another form follows the helpers.
  int HelperForm_ = -1;         // form id holding the helpers
  bool Done_ = false;
};

// Reads 'key = value' pairs, separated by commas and ended by ';', in whatever order they come.
// Unknown and repeated keys are refused, and required ones are checked after the ';'. On return
// the current token is the one after the semicolon.
std::map<std::string, Attr> FormParser::Attributes(const Token& Keyword, const std::vector<Spec>& Specs) {
  std::map<std::string, Attr> Result;
  auto Expected = [&] {
    std::string List;
    for (const auto& S : Specs) List += (List.empty() ? "" : ", ") + std::string(S.Key);
    return List;
  };
  while (true) {
    if (Tok_.Kind != Tok::Ident)
      Fail(Tok_.Pos, "expected an attribute of " + Keyword.Text + " (" + Expected() + "), found " + Shown(Tok_));
    const Spec* S = nullptr;
    for (const auto& Candidate : Specs) {
      if (Tok_.Text == Candidate.Key) S = &Candidate;
    }
    if (S == nullptr)
      Fail(Tok_.Pos, "unknown attribute '" + Tok_.Text + "' of " + Keyword.Text + " (" + Expected() + ")");
    Attr& A = Result[S->Key];
    if (A.Present) Fail(Tok_.Pos, "attribute '" + Tok_.Text + "' given twice");
    Advance();
    ExpectPunct("=", (std::string("after '") + S->Key + "'").c_str());
    A.Present = true;
    // Set after the '=', so later range errors point at the value and not at the key.
    A.Pos = Tok_.Pos;
    switch (S->Type) {
      case Kind::String:
        if (Tok_.Kind == Tok::Number) {
          if (Tok_.Number > 0xFFFF) Fail(Tok_.Pos, "string id " + Tok_.Text + " exceeds 0xFFFF");
          const uint16_t Id = static_cast<uint16_t>(Tok_.Number);
          // Id 0 means no string and is accepted without a catalogue lookup, in strict mode too.
          if (Id != 0 && !Strings_.HasId(Id))
            Fail(Tok_.Pos, "unknown string " + Hex(Tok_.Number) + ": en-US has no such id");
          const std::string* Name = Id == 0 ? nullptr : Strings_.NameOf(Id);
          if (Name != nullptr && IsUnusedName(*Name))
            Fail(Tok_.Pos, "string " + Hex(Id) + " is the unused placeholder " + *Name + " (an empty text)");
          if (Id != 0 && Options_.Strict)
            Fail(Tok_.Pos, "string " + Hex(Id) + " is given by number: write its catalogue name" +
                               (Name != nullptr ? " (" + *Name + ")" : std::string()));
          A.Number = Id;
        } else if (Tok_.Kind == Tok::Ident) {
          uint16_t Id = Strings_.IdOf(Tok_.Text);
          // The catalogue answers 0 for a name it lacks, which is why 0 can't be a real string id.
          if (Id == 0) Fail(Tok_.Pos, "unknown string " + Tok_.Text + ": en-US has no string of that name");
          if (IsUnusedName(Tok_.Text))
            Fail(Tok_.Pos, "string " + Tok_.Text + " is an unused placeholder (an empty text); name the text first");
          A.Number = Id;
        } else {
          Fail(Tok_.Pos, "expected a string id or name, found " + Shown(Tok_));
        }
        Advance();
        break;
      case Kind::Number:
        A.Number = ExpectNumber((std::string("a number for '") + S->Key + "'").c_str(), UINT32_MAX);
        break;
      case Kind::GuidRef:
        if (Tok_.Kind == Tok::GuidValue) {
          A.GuidValue = Tok_.GuidValue;
        } else if (Tok_.Kind == Tok::Ident) {
          auto It = GuidAliases_.find(Tok_.Text);
          if (It == GuidAliases_.end()) Fail(Tok_.Pos, "unknown GUID name '" + Tok_.Text + "'");
          A.GuidValue = It->second;
        } else {
          Fail(Tok_.Pos, "expected a GUID (12345678-1234-1234-1234-123456789ABC) or a GUID name, found " + Shown(Tok_));
        }
        Advance();
        break;
      case Kind::Flags:
        if (Tok_.Kind == Tok::Number) {
          // A lone 0 stands for no flags; any other number is refused, so flag bits come from the
          // tables above.
          if (Tok_.Number != 0)
            Fail(Tok_.Pos, "flags are written by name ('0' for none), not as the number " + Tok_.Text);
          Advance();
          break;
        }
        while (true) {
          // Copied now because ExpectName moves on to the next token before it returns.
          SourcePos At = Tok_.Pos;
          A.Flags.push_back({ExpectName("a flag name"), At});
          if (!IsPunct("|")) break;
          Advance();
        }
        break;
      case Kind::Storage: {
        A.Store = ExpectName("a varstore name");
        // A dot selects a layout field by name, a bracket a byte offset. Whether the store or
        // field exists is left to BindStorage.
        if (IsPunct(".")) {
          Advance();
          A.ByField = true;
          A.FieldPos = Tok_.Pos;
          A.Field = ExpectName("a field name (storage is written VARIABLE.FIELD)");
          break;
        }
        ExpectPunct("[", "after the varstore name (storage is written VARIABLE.FIELD or NAME[offset])");
        A.Offset = ExpectNumber("a byte offset", 0xFFFF);
        ExpectPunct("]", "after the byte offset");
        break;
      }
      case Kind::Name:
        A.Name = ExpectName("a question name");
        break;
      case Kind::Value: {
        // A separator after the first number decides the kind, and the second separator must be
        // the same one: 2024/6/1 gives a date with parts 2024, 6 and 1, while 2024/6:1 is an
        // error. Part ranges are checked in Default().
        A.Parts[0] = ExpectNumber("a value", UINT32_MAX);
        if (IsPunct("/") || IsPunct(":")) {
          std::string Separator = Tok_.Text;
          A.Value = Separator == "/" ? ValueKind::Date : ValueKind::Time;
          for (int I = 1; I < 3; ++I) {
            ExpectPunct(Separator.c_str(),
                        A.Value == ValueKind::Date ? "in a date (year/month/day)" : "in a time (hour:minute:second)");
            A.Parts[I] = ExpectNumber("a value", UINT32_MAX);
          }
        }
        A.Number = A.Parts[0];
        break;
      }
    }
    if (IsPunct(",")) {
      Advance();
      continue;
    }
    if (IsPunct(";")) {
      Advance();
      break;
    }
    Fail(Tok_.Pos, "expected ',' or ';' after attribute '" + std::string(S->Key) + "', found " + Shown(Tok_));
  }
  for (const auto& S : Specs) {
    // The error points at the statement's keyword, since a missing attribute has no position of
    // its own.
    if (S.Required && !Result[S.Key].Present) Fail(Keyword.Pos, Keyword.Text + " needs '" + S.Key + " = ...'");
  }
  return Result;
}

// Adds each named flag's bits to one of the two output bytes; both must be set to 0 by the caller.
// On a date, INTERACTIVE | DAY_SUPPRESS gives 0x04 in Question and 0x04 in Own. It throws directly
// because Fail is not a const method.
void FormParser::ResolveFlags(const Attr& A, const std::vector<FlagSpec>& Specs, const std::string& Statement,
                              uint8_t& Question, uint8_t& Own) const {
  std::vector<std::string> Seen;
  for (const auto& F : A.Flags) {
    const FlagSpec* Match = nullptr;
    for (const auto& S : Specs) {
      if (F.Name == S.Name) Match = &S;
    }
    if (Match == nullptr) {
      std::string List;
      for (const auto& S : Specs) List += (List.empty() ? "" : ", ") + std::string(S.Name);
      throw CompileError(F.Pos, "unknown flag '" + F.Name + "' for " + Statement + " (" + List + ")");
    }
    for (const auto& Name : Seen) {
      if (Name == F.Name) throw CompileError(F.Pos, "flag '" + F.Name + "' given twice");
    }
    Seen.push_back(F.Name);
    (Match->OnQuestion ? Question : Own) |= Match->Bits;
  }
}

// Searches from the innermost entry outwards: form set, form, condition gives Form. An empty stack
// counts as form-set level.
Construct FormParser::Context() const {
  for (auto It = Stack_.rbegin(); It != Stack_.rend(); ++It) {
    if (It->What != Construct::Condition) return It->What;
  }
  return Construct::FormSet;
}

void FormParser::CheckPlace(const Token& Keyword, bool InForm) {
  Construct Where = Context();
  if (IsQuestion(Where)) {
    // The search can't miss, because Context() has just found a question on the same stack.
    const Open& Q = *std::find_if(Stack_.rbegin(), Stack_.rend(), [](const Open& O) { return IsQuestion(O.What); });
    Fail(Keyword.Pos, Keyword.Text + " cannot stand inside " + Q.Keyword + " (line " + std::to_string(Q.Pos.Line) +
                          "); close it with " + EndKeyword(Q.What) + " first");
  }
  if (InForm && Where != Construct::Form) Fail(Keyword.Pos, Keyword.Text + " must stand inside a form");
  if (!InForm && Where != Construct::FormSet) {
    Fail(Keyword.Pos, Keyword.Text + " cannot stand inside a form; close the form with endform first");
  }
}

void FormParser::GuidAlias() {
  Advance();
  SourcePos At = Tok_.Pos;
  std::string Name = ExpectName("a GUID name");
  if (GuidAliases_.count(Name)) Fail(At, "GUID name '" + Name + "' is already defined");
  ExpectPunct("=", "after the GUID name");
  if (Tok_.Kind != Tok::GuidValue)
    Fail(Tok_.Pos, "expected a GUID (12345678-1234-1234-1234-123456789ABC), found " + Shown(Tok_));
  // Attributes looks GUID names up as it parses them, so an alias must come before its first use.
  // It takes a literal GUID, not another alias.
  GuidAliases_[Name] = Tok_.GuidValue;
  Advance();
  ExpectPunct(";", "after the GUID");
}

void FormParser::FormSetHeader() {
  // A copy, because the current token changes as soon as the attributes are read and later errors
  // still need the keyword.
  Token Keyword = Tok_;
  Advance();
  auto A = Attributes(Keyword, {{"guid", Kind::GuidRef, true},
                                {"title", Kind::String, true},
                                {"help", Kind::String, true},
                                {"classguid", Kind::GuidRef, true},
                                {"class", Kind::Number, true},
                                {"subclass", Kind::Number, true}});
  // Number attributes may have 32 bits, but these two are written as 16-bit fields.
  for (const char* Key : {"class", "subclass"}) {
    if (A[Key].Number > 0xFFFF) Fail(A[Key].Pos, std::string(Key) + " " + Hex(A[Key].Number) + " exceeds 0xFFFF");
  }
  Out_.FormSetGuid = A["guid"].GuidValue;
  // 2 + 16 + 2 + 2 + 1 + 16 = 39 bytes, so the second byte becomes 0x80 | 39 = 0xA7. The scope
  // stays open until endformset.
  size_t At = Begin(OpFormSet, true);
  PutGuid(A["guid"].GuidValue);
  Put16(StringRef(A["title"]));
  Put16(StringRef(A["help"]));
  Put8(1);  // one class GUID follows
  PutGuid(A["classguid"].GuidValue);
  Finish(At);
  Extension(ExtendClass, static_cast<uint16_t>(A["class"].Number));
  Extension(ExtendSubclass, static_cast<uint16_t>(A["subclass"].Number));
  for (uint16_t DefaultId : {0, 1}) {  // standard and manufacturing, no names
    size_t Store = Begin(OpDefaultStore, false);
    Put16(0);
    Put16(DefaultId);
    Finish(Store);
  }
  // Pushed last; from here on Run can count on a non-empty stack until the form set is closed.
  Stack_.push_back({Construct::FormSet, Keyword.Text, Keyword.Pos});
}

// Accepts 'varstore NAME;', which takes id, GUID and size from the layout, or the long form that
// spells all three out. Where a layout exists, the long form must agree with it, so the two forms
// give the same opcode.
void FormParser::VarStore() {
  Token Keyword = Tok_;
  // A stack of one entry means that just the form set is open.
  if (Stack_.size() != 1) Fail(Keyword.Pos, "varstore must stand at form-set level, outside any condition");
  if (SeenForm_) Fail(Keyword.Pos, "varstores are declared before the first form");
  if (Options_.Strict && SeenCondition_)
    Fail(Keyword.Pos, "varstore after a condition: the varstores follow the form-set header, before any condition");
  Advance();
  SourcePos NamePos = Tok_.Pos;
  std::string Name = ExpectName("the varstore name");
  const LayoutVariable* Layout = Options_.Layouts != nullptr ? Options_.Layouts->Find(Name) : nullptr;
  uint64_t Id = 0, Size = 0;
  Guid VendorGuid;
  // Points at the name until a varid is written out, so the duplicate-id error has a place in both
  // forms.
  SourcePos IdPos = NamePos;
  if (IsPunct(";")) {
    Advance();
    if (Layout == nullptr) Fail(NamePos, "no layout file defines the variable " + Name);
    if (!Layout->VarId)
      Fail(NamePos, "variable " + Name + " has no varid in its layout: it is used by code only, not as a varstore");
    Id = *Layout->VarId;
    Size = Layout->Size;
    VendorGuid = Layout->VendorGuid;
  } else {
    ExpectPunct(",", "after the varstore name (or ';' to take varid, guid and size from its layout)");
    auto A = Attributes(Keyword,
                        {{"varid", Kind::Number, true}, {"guid", Kind::GuidRef, true}, {"size", Kind::Number, true}});
    Id = A["varid"].Number;
    IdPos = A["varid"].Pos;
    Size = A["size"].Number;
    VendorGuid = A["guid"].GuidValue;
    // Both values are still 64 bits wide here, so too large a number is refused before it is cut
    // to 16 bits.
    if (Id == 0 || Id > 0xFFFF) Fail(A["varid"].Pos, "varid " + Hex(Id) + " is not a varstore id (1 to 0xFFFF)");
    if (Size == 0 || Size > 0xFFFF)
      Fail(A["size"].Pos, "varstore size " + std::to_string(Size) + " is not 1 to 65535 bytes");
    if (Layout == nullptr && Options_.Strict)
      Fail(NamePos, "no layout file defines the variable " + Name + " (every varstore of the build has a layout)");
    if (Layout != nullptr) {
      const std::string Where = " (" + Layout->Pos.File + ":" + std::to_string(Layout->Pos.Line) + ")";
      if (!Layout->VarId)
        Fail(NamePos, "variable " + Name + " has no varid in its layout: it is used by code only, not as a varstore");
      if (Id != *Layout->VarId)
        Fail(A["varid"].Pos, "varid " + Hex(Id) + " of " + Name + " differs from its layout's " +
                                 Hex(*Layout->VarId) + Where);
      if (!(VendorGuid == Layout->VendorGuid))
        Fail(A["guid"].Pos, "GUID " + VendorGuid.Text() + " of " + Name + " differs from its layout's " +
                                Layout->VendorGuid.Text() + Where);
      if (Size != Layout->Size)
        Fail(A["size"].Pos, "size " + std::to_string(Size) + " of " + Name + " differs from its layout's " +
                                std::to_string(Layout->Size) + Where);
    }
  }
  if (Stores_.count(Name)) Fail(NamePos, "varstore " + Name + " is declared twice");
  if (auto It = StoreIds_.find(static_cast<uint16_t>(Id)); It != StoreIds_.end())
    Fail(IdPos, "varid " + Hex(Id) + " is already the id of varstore " + It->second);
  // 2 + 16 + 2 + 2 = 22 bytes stand before the name and a zero byte follows it, which leaves room
  // for at most 104 characters.
  if (22 + Name.size() + 1 > 127) Fail(NamePos, "varstore name " + Name + " is too long for one opcode");
  Stores_[Name] = {static_cast<uint16_t>(Id), Size, Layout};
  StoreIds_[static_cast<uint16_t>(Id)] = Name;
  ++Out_.Stats.Varstores;
  size_t At = Begin(OpVarStore, false);
  PutGuid(VendorGuid);
  Put16(Id);
  Put16(Size);
  // One byte per character and a closing zero byte, unlike the catalogue strings, which are
  // written as ids.
  for (char C : Name) Put8(static_cast<uint8_t>(C));
  Put8(0);
  Finish(At);
}

void FormParser::Form() {
  Token Keyword = Tok_;
  // A form may stand inside a condition at form-set level, so conditions are skipped when the
  // enclosing construct is named.
  if (IsQuestion(Context()) || Context() == Construct::Form) {
    const Open& Inner =
        *std::find_if(Stack_.rbegin(), Stack_.rend(), [](const Open& O) { return O.What != Construct::Condition; });
    Fail(Keyword.Pos, "form cannot stand inside " + Inner.Keyword + " (line " + std::to_string(Inner.Pos.Line) +
                          "); close it with " + EndKeyword(Inner.What) + " first");
  }
  Advance();
  auto A = Attributes(Keyword, {{"formid", Kind::Number, true}, {"title", Kind::String, true}});
  uint64_t Id = A["formid"].Number;
  if (Id == 0 || Id > 0xFFFF) Fail(A["formid"].Pos, "form id " + Hex(Id) + " is not 1 to 0xFFFF");
  if (!SeenForm_ && Id != 1)
    Fail(A["formid"].Pos, "the first form is the top menu and must be form 0x1, not " + Hex(Id));
  if (auto It = Forms_.find(static_cast<uint16_t>(Id)); It != Forms_.end())
    Fail(A["formid"].Pos, "form " + Hex(Id) + " is already defined at line " + std::to_string(It->second.Line));
  // The helpers must end the last form, so once one has been seen no further form may open.
  if (HelperAt_.Line != 0)
    Fail(Keyword.Pos, "form " + Hex(Id) + " follows the hidden helpers of form " + Hex(HelperForm_) + " (line " +
                          std::to_string(HelperAt_.Line) + "); the helpers stand at the end of the last form");
  // Gotos are compared with this table at endformset, which lets a goto name a form that comes
  // later.
  Forms_[static_cast<uint16_t>(Id)] = A["formid"].Pos;
  SeenForm_ = true;
  ++Out_.Stats.Forms;
  size_t At = Begin(OpForm, true);
  Put16(Id);
  Put16(StringRef(A["title"]));
  Finish(At);
  Stack_.push_back({Construct::Form, Keyword.Text, Keyword.Pos, At, static_cast<uint16_t>(Id)});
}

void FormParser::Condition() {
  Token Keyword = Tok_;
  // Conditions may stand at form-set level and in forms, so CheckPlace is called just for its
  // error message when a question is open.
  if (IsQuestion(Context())) CheckPlace(Keyword, true);
  // Run calls this for three keywords, so what is neither of the first two is disableif.
  uint8_t Op = Keyword.Text == "suppressif" ? OpSuppressIf : Keyword.Text == "grayoutif" ? OpGrayOutIf : OpDisableIf;
  Advance();
  // The expression is parsed into a list of its own first, because the condition's opcode must
  // precede it in the stream and the first operand's scope bit depends on the final count.
  Postfix Expression;
  ConditionDepth_ = 0;
  OrExpr(Expression);
  ExpectPunct(";", "after the condition");
  SeenCondition_ = true;
  size_t At = Begin(Op, true);
  Finish(At);
  for (size_t I = 0; I < Expression.size(); ++I) {
    std::vector<uint8_t>& Bytes = Expression[I].Bytes;
    // With more than one opcode, the first opens a scope and the END below closes it. 'ideqval A
    // == 1 or ideqval B == 2' gives EQ_ID_VAL (12 86), EQ_ID_VAL (12 06), OR (16 02) and END (29
    // 02); a single comparison needs neither scope nor END.
    if (I == 0 && Expression.size() > 1) Bytes[1] |= ScopeBit;
    // The comparison's place in the stream is known only now; endformset writes the question id
    // there.
    if (Expression[I].Test != SIZE_MAX) Tests_[Expression[I].Test].OpAt = Ops_.size();
    Ops_.insert(Ops_.end(), Bytes.begin(), Bytes.end());
    // These opcodes don't pass through Begin, so they are counted here.
    ++Out_.Stats.Opcodes;
  }
  if (Expression.size() > 1) End();
  Open C{Construct::Condition, Keyword.Text, Keyword.Pos};
  // True for the plain constant alone; 'disableif not FALSE' has two opcodes and does not qualify
  // as the helper block.
  C.DisableTrue = Op == OpDisableIf && Expression.size() == 1 && Expression[0].Bytes[0] == OpTrue;
  Stack_.push_back(C);
}

// Left-associative: a or b or c gives a, b, OR, c, OR. The 2 in each operator is its length, with
// no scope bit.
void FormParser::OrExpr(Postfix& Ops) {
  AndExpr(Ops);
  while (IsIdent("or")) {
    Advance();
    AndExpr(Ops);
    Ops.push_back({{OpOr, 2}});
  }
}

// Operands are joined here before OrExpr sees them, so a or b and c gives a, b, c, AND, OR.
void FormParser::AndExpr(Postfix& Ops) {
  NotExpr(Ops);
  while (IsIdent("and")) {
    Advance();
    NotExpr(Ops);
    Ops.push_back({{OpAnd, 2}});
  }
}

// Counts first, so 64 levels pass and the 65th fails. Callers take the level off again after a
// normal return, which makes this the current depth and not a total: brackets side by side don't
// add up.
void FormParser::EnterNested(const Token& At) {
  if (++ConditionDepth_ > DeepestCondition)
    Fail(At.Pos, "condition nests parentheses and 'not' deeper than " + std::to_string(DeepestCondition) + " levels");
}

void FormParser::NotExpr(Postfix& Ops) {
  if (IsIdent("not")) {
    EnterNested(Tok_);
    Advance();
    // Recursion lets 'not not a' work, and since it stops before 'and', 'not a and b' gives a,
    // NOT, b, AND.
    NotExpr(Ops);
    Ops.push_back({{OpNot, 2}});
    --ConditionDepth_;
    return;
  }
  Primary(Ops);
}

void FormParser::Primary(Postfix& Ops) {
  if (IsPunct("(")) {
    EnterNested(Tok_);
    Advance();
    OrExpr(Ops);
    ExpectPunct(")", "to close the parenthesis");
    --ConditionDepth_;
  } else if (IsIdent("TRUE") || IsIdent("FALSE")) {
    // The word is read before Advance replaces it.
    Ops.push_back({{IsIdent("TRUE") ? OpTrue : OpFalse, 2}});
    Advance();
  } else if (IsIdent("ideqval")) {
    Advance();
    Comparison(Ops);
  } else {
    Fail(Tok_.Pos, "expected a condition (ideqval, TRUE, FALSE, not or '('), found " + Shown(Tok_));
  }
}

// 'ideqval Q OP V' after the keyword. Q is a question name (or, outside
// strict mode, a question id). == is one EQ_ID_VAL; the shorthands expand
// into EQ_ID_VAL chains in postfix order:
//   Q != v  ->  Q == v, NOT
//   Q < k   ->  Q == 0, Q == 1, OR, ..., Q == k-1, OR   (k >= 1)
//   Q >= k  ->  the same chain, NOT
void FormParser::Comparison(Postfix& Ops) {
  // Kept for the tests recorded below, so that an unknown question is reported where it is named.
  SourcePos At = Tok_.Pos;
  uint16_t Question = 0;
  std::string Name;
  if (Tok_.Kind == Tok::Ident) {
    Name = Tok_.Text;
    Advance();
  } else if (Tok_.Kind == Tok::Number) {
    Question = static_cast<uint16_t>(ExpectNumber("a question id", 0xFFFF));
    if (Question == 0) Fail(At, "question id 0 names no question");
    if (Options_.Strict)
      Fail(At, "ideqval on question number " + Hex(Question) +
                   ": name the question (name = ... on the question) and test it by that name");
  } else {
    Fail(At, "expected a question name after ideqval, found " + Shown(Tok_));
  }
  // A token that is no punctuation becomes an empty operator and fails the check below.
  std::string Operator = Tok_.Kind == Tok::Punct ? Tok_.Text : std::string();
  if (Operator != "==" && Operator != "!=" && Operator != "<" && Operator != ">=")
    Fail(Tok_.Pos, "expected '==', '!=', '<' or '>=' after the question (ideqval QUESTION == VALUE), found " +
                       Shown(Tok_));
  Advance();
  SourcePos ValueAt = Tok_.Pos;
  // For < and >= the number is an exclusive bound, so one more than the largest 16-bit value gets
  // through here; the limit on the expansion below then decides.
  uint64_t Value = ExpectNumber("a value", Operator == "<" || Operator == ">=" ? 0x10000 : 0xFFFF);
  // Records the test and appends an EQ_ID_VAL whose id bytes, the two zeros, are filled in at
  // endformset. The opcode keeps the test's index, which is why the test is pushed first.
  auto Equals = [&](uint64_t V) {
    Tests_.push_back({Question, V, ValueAt, Name, SIZE_MAX});
    Tests_.back().Pos = At;
    Ops.push_back({{OpEqIdVal, 6, 0, 0, static_cast<uint8_t>(V), static_cast<uint8_t>(V >> 8)}, Tests_.size() - 1});
  };
  if (Operator == "==" || Operator == "!=") {
    Equals(Value);
  } else {
    // The expansion would hold no comparison at all and leave the surrounding operators without an
    // operand.
    if (Value == 0)
      Fail(ValueAt, std::string("ideqval ... ") + Operator + " 0 is " + (Operator == "<" ? "never" : "always") +
                        " true; write the condition without it");
    constexpr uint64_t Longest = 256;
    if (Value > Longest)
      Fail(ValueAt, "ideqval ... " + Operator + " " + std::to_string(Value) + " would expand into more than " +
                        std::to_string(Longest) + " comparisons");
    // k comparisons joined by k - 1 ORs: Q < 3 gives Q == 0, Q == 1, OR, Q == 2, OR. The first
    // value gets no OR because there is nothing before it to join.
    for (uint64_t V = 0; V < Value; ++V) {
      Equals(V);
      if (V > 0) Ops.push_back({{OpOr, 2}});
    }
  }
  if (Operator == "!=" || Operator == ">=") Ops.push_back({{OpNot, 2}});
}

// Closes the innermost construct, which must be of the kind the end keyword names; an endform
// while a condition is open is an error. The pointer into the stack is last used before the pop
// below.
void FormParser::Close(const Token& Keyword, Construct What) {
  Open* O = Top();
  if (O == nullptr || O->What != What) {
    std::string Open = O == nullptr ? std::string("nothing is open")
                                    : "the open " + O->Keyword + " (line " + std::to_string(O->Pos.Line) +
                                          ") closes with " + EndKeyword(O->What);
    Fail(Keyword.Pos, Keyword.Text + " does not match: " + Open);
  }
  Advance();
  ExpectPunct(";", ("after " + Keyword.Text).c_str());
  // The range of a one-of comes from its options, so it is complete only here.
  if (What == Construct::OneOf) {
    if (O->Options == 0) Fail(O->Pos, "oneof " + Hex(O->Id) + " has no option");
    // Header, question header and flags come before min, max and step.
    size_t Field = O->OpAt + 2 + 11 + 1;
    // Overwrites the zeros that Question() reserved. With options 0, 1 and 5 and width 1, the
    // three bytes from the 14th after the opcode's start become 00 05 00; the step is 0.
    for (uint64_t V : {O->Min, O->Max, uint64_t(0)}) {
      for (int I = 0; I < O->Width; ++I) Ops_[Field++] = static_cast<uint8_t>(V >> (8 * I));
    }
  }
  Stack_.pop_back();
  End();
}

void FormParser::Subtitle() {
  Token Keyword = Tok_;
  CheckPlace(Keyword, true);
  Advance();
  auto A = Attributes(Keyword, {{"text", Kind::String, true}, {"help", Kind::String, false}});
  // Opens a scope and closes it at once with the END below, so a subtitle is never on the stack
  // and has no end keyword. A help that was not given becomes string 0.
  size_t At = Begin(OpSubtitle, true);
  Put16(StringRef(A["text"]));
  Put16(StringRef(A["help"]));
  Put8(0);
  Finish(At);
  End();
}

void FormParser::Text() {
  Token Keyword = Tok_;
  CheckPlace(Keyword, true);
  Advance();
  auto A =
      Attributes(Keyword, {{"prompt", Kind::String, true}, {"help", Kind::String, true}, {"text", Kind::String, true}});
  // A static text has no question id and no scope, so it can't be tested by a condition.
  size_t At = Begin(OpText, false);
  Put16(StringRef(A["prompt"]));
  Put16(StringRef(A["help"]));
  Put16(StringRef(A["text"]));
  Finish(At);
}

// Registers the id and the optional name and returns the id as 16 bits. Helpers and gotos come
// through here too, so ids are unique across all of them.
uint16_t FormParser::DefineQuestion(const Attr& Id, const Attr& Name) {
  if (Id.Number == 0 || Id.Number > 0xFFFF) Fail(Id.Pos, "question id " + Hex(Id.Number) + " is not 1 to 0xFFFF");
  uint16_t Qid = static_cast<uint16_t>(Id.Number);
  if (auto It = Questions_.find(Qid); It != Questions_.end())
    Fail(Id.Pos,
         "duplicate question id " + Hex(Qid) + " (first defined at line " + std::to_string(It->second.Pos.Line) + ")");
  // After ids 1 and 2 the next low id must be 3. Ids from 0x1000 may stand in between without
  // changing the count.
  if (Qid < 0x1000 && Options_.Strict && Qid != LowIds_ + 1)
    Fail(Id.Pos, "question id " + Hex(Qid) + " is out of order: ids below 0x1000 count 1, 2, 3, ... in order of "
                     "appearance, and this is question " + Hex(LowIds_ + 1) + " of the form set");
  if (Qid < 0x1000) ++LowIds_;
  if (Name.Present) {
    static const char* const Words[] = {"TRUE", "FALSE", "not", "and", "or", "ideqval"};
    for (const char* Word : Words) {
      if (Name.Name == Word) Fail(Name.Pos, "'" + Name.Name + "' is a word of conditions, not a question name");
    }
    if (auto It = QuestionNames_.find(Name.Name); It != QuestionNames_.end())
      Fail(Name.Pos, "question name " + Name.Name + " is already the name of question " + Hex(It->second) +
                         " (line " + std::to_string(Questions_[It->second].Pos.Line) + ")");
    QuestionNames_[Name.Name] = Qid;
  }
  // The width stays 0 until Question or Helper has bound the storage.
  Questions_[Qid] = {Id.Pos, 0};
  // Variable and Field start empty. BindStorage fills them in the last entry, so no other question
  // may be defined between the two calls.
  Out_.Questions.push_back({Qid, Name.Present ? Name.Name : std::string(), Id.Pos, {}, {}});
  return Qid;
}

void FormParser::Goto() {
  Token Keyword = Tok_;
  CheckPlace(Keyword, true);
  Advance();
  auto A = Attributes(Keyword, {{"formid", Kind::Number, true},
                                {"questionid", Kind::Number, true},
                                {"name", Kind::Name, false},
                                {"prompt", Kind::String, true},
                                {"help", Kind::String, true},
                                {"flags", Kind::Flags, false}});
  // Just the range is checked here; whether the form exists is settled at endformset.
  if (A["formid"].Number == 0 || A["formid"].Number > 0xFFFF)
    Fail(A["formid"].Pos, "form id " + Hex(A["formid"].Number) + " is not 1 to 0xFFFF");
  uint16_t Qid = DefineQuestion(A["questionid"], A["name"]);
  uint8_t Flags = 0, Unused = 0;
  ResolveFlags(A["flags"], QuestionFlags, "goto", Flags, Unused);
  Gotos_.push_back({static_cast<uint16_t>(A["formid"].Number), 0, A["formid"].Pos, {}, SIZE_MAX});
  size_t At = Begin(OpRef, false);
  // A goto stores nothing, so it has store 0 and offset 0xFFFF. With the header and the target
  // form the opcode is 2 + 11 + 2 = 15 bytes.
  QuestionHeader(StringRef(A["prompt"]), StringRef(A["help"]), Qid, 0, 0xFFFF, Flags);
  Put16(A["formid"].Number);
  Finish(At);
}

void FormParser::Label() {
  Token Keyword = Tok_;
  CheckPlace(Keyword, true);
  Advance();
  uint64_t Number = ExpectNumber("a label number", 0xFFFF);
  ExpectPunct(";", "after the label number");
  // A label is a marker in the stream, written as an extension opcode; it defines no question and
  // opens no scope.
  Extension(ExtendLabel, static_cast<uint16_t>(Number));
}

// Shared by oneof, checkbox, numeric, action, date and time: collects the attributes for the kind,
// defines the question, binds its storage, writes the opcode and leaves the construct open for
// options and defaults. The order matters, since BindStorage adds to the entry that DefineQuestion
// makes.
void FormParser::Question(Construct What) {
  Token Keyword = Tok_;
  CheckPlace(Keyword, true);
  Advance();
  // The other three kinds accept no varid and keep the empty Binding.
  bool Stored = What == Construct::OneOf || What == Construct::Checkbox || What == Construct::Numeric;
  std::vector<Spec> Specs = {{"questionid", Kind::Number, true},
                             {"name", Kind::Name, false},
                             {"prompt", Kind::String, true},
                             {"help", Kind::String, true},
                             {"flags", Kind::Flags, false}};
  if (Stored) {
    Specs.push_back({"varid", Kind::Storage, true});
    Specs.push_back({"width", Kind::Number, false});
  }
  if (What == Construct::Numeric) {
    Specs.push_back({"minimum", Kind::Number, true});
    Specs.push_back({"maximum", Kind::Number, true});
    Specs.push_back({"step", Kind::Number, true});
  }
  if (What == Construct::Action) Specs.push_back({"config", Kind::String, false});
  auto A = Attributes(Keyword, Specs);
  uint16_t Qid = DefineQuestion(A["questionid"], A["name"]);

  uint8_t QuestionFlagBits = 0, OwnFlags = 0;
  const std::vector<FlagSpec>& Flags = What == Construct::Checkbox ? CheckboxFlags
                                       : What == Construct::Date   ? DateFlags
                                       : What == Construct::Time   ? TimeFlags
                                                                   : QuestionFlags;
  ResolveFlags(A["flags"], Flags, Keyword.Text, QuestionFlagBits, OwnFlags);

  Binding Storage;
  if (Stored) Storage = BindStorage(Keyword, What, A);
  const int Width = Storage.Width;
  const uint16_t StoreId = Storage.StoreId, Offset = Storage.Offset;
  Questions_[Qid].Width = Width;
  // Width 1 gives 0xFF and width 2 gives 0xFFFF. A question without storage gets 0, which is not
  // used, as just the numeric case reads this value.
  uint64_t WidthMax = Width == 4 ? 0xFFFFFFFFull : (1ull << (8 * Width)) - 1;

  Open O{What, Keyword.Text, Keyword.Pos};
  O.Id = Qid;
  O.Width = Width;
  uint8_t Op = What == Construct::OneOf      ? OpOneOf
               : What == Construct::Checkbox ? OpCheckbox
               : What == Construct::Numeric  ? OpNumeric
               : What == Construct::Action   ? OpAction
               : What == Construct::Date     ? OpDate
                                             : OpTime;
  O.OpAt = Begin(Op, true);
  QuestionHeader(StringRef(A["prompt"]), StringRef(A["help"]), Qid, StoreId, Offset, QuestionFlagBits);
  // The size code for 1, 2 or 4 bytes, combined with the unsigned decimal display bit: a 2-byte
  // numeric gets 0x11.
  uint8_t SizeBits = Width == 1 ? 0 : Width == 2 ? 1 : 2;
  switch (What) {
    case Construct::OneOf:
      Put8(SizeBits | DisplayUintDec);
      for (int I = 0; I < 3 * Width; ++I) Put8(0);  // min, max and step, set at endoneof
      break;
    case Construct::Numeric: {
      uint64_t Min = A["minimum"].Number, Max = A["maximum"].Number, Step = A["step"].Number;
      for (const char* Key : {"minimum", "maximum", "step"}) {
        if (A[Key].Number > WidthMax)
          Fail(A[Key].Pos, std::string(Key) + " " + std::to_string(A[Key].Number) + " does not fit the " +
                               std::to_string(Width) + "-byte question");
      }
      if (Min > Max)
        Fail(A["minimum"].Pos, "minimum " + std::to_string(Min) + " exceeds maximum " + std::to_string(Max));
      // Kept so that a default statement inside the numeric can be held to the range.
      O.NumMin = Min;
      O.NumMax = Max;
      Put8(SizeBits | DisplayUintDec);
      PutN(Min, Width);
      PutN(Max, Width);
      PutN(Step, Width);
      break;
    }
    case Construct::Checkbox:
      // Set directly rather than through StandardDefault(): the question is new, so there can be
      // no earlier default to clash with.
      if (OwnFlags & 0x01) {
        ++Out_.Stats.CheckedCheckboxes;
        O.StandardDefault = FlagPos(A["flags"], "CHECKBOX_DEFAULT");
      }
      if ((OwnFlags & 0x02) && Options_.Strict)
        Fail(FlagPos(A["flags"], "CHECKBOX_DEFAULT_MFG"), ManufacturingRefused);
      Put8(OwnFlags);
      break;
    case Construct::Action:
      // An absent config string is written as 0.
      Put16(StringRef(A["config"]));
      break;
    case Construct::Date:
    case Construct::Time:
      Put8(OwnFlags);
      break;
    default:
      break;
  }
  // Options and defaults that follow are opcodes of their own inside the scope, so the length is
  // fixed before they are appended.
  Finish(O.OpAt);
  Stack_.push_back(O);
}

// The storage of a one-of, checkbox, numeric or helper: 'varid =
// VARIABLE.FIELD' (the width comes from the field; a 'width =' given must
// equal it) or, outside strict mode, 'varid = NAME[offset], width = N'.
FormParser::Binding FormParser::BindStorage(const Token& Keyword, Construct What, std::map<std::string, Attr>& A) {
  // Both lookups use the statement's attribute map, where an absent width is a default entry with
  // Present false.
  const Attr& S = A["varid"];
  const Attr& W = A["width"];
  auto It = Stores_.find(S.Store);
  if (It == Stores_.end()) Fail(S.Pos, "unknown varstore '" + S.Store + "'");
  const Store& St = It->second;
  Binding B;
  B.StoreId = St.Id;
  // Where a bad width is reported: at the written width, or at the field it came from.
  SourcePos WidthPos = W.Pos;
  if (S.ByField) {
    if (St.Layout == nullptr) Fail(S.Pos, "varstore " + S.Store + " has no layout, so it has no fields");
    const LayoutField* F = St.Layout->FindField(S.Field);
    if (F == nullptr) Fail(S.FieldPos, "variable " + S.Store + " has no field '" + S.Field + "'");
    const std::string Named = S.Store + "." + S.Field;
    // A field wider than 4 bytes has no numeric form that a question could edit.
    if (F->Width > 4)
      Fail(S.FieldPos, "field " + Named + " is a " + std::to_string(F->Width) +
                           "-byte text field for code use; a question cannot bind it");
    if (W.Present && W.Number != F->Width)
      Fail(W.Pos, "width " + std::to_string(W.Number) + " does not match field " + Named + " (" +
                      std::to_string(F->Width) + " byte" + (F->Width == 1 ? "" : "s") + ")");
    B.Offset = static_cast<uint16_t>(F->Offset);
    B.Width = static_cast<int>(F->Width);
    B.Variable = S.Store;
    B.Field = S.Field;
    if (!W.Present) WidthPos = S.FieldPos;
  } else {
    if (Options_.Strict)
      Fail(S.Pos, "storage by offset (" + S.Store + "[" + std::to_string(S.Offset) +
                      "]) is refused in strict mode: name the layout field (" + S.Store + ".FIELD)");
    // A checkbox may leave the width out, since it is 1 byte in any case.
    if (!W.Present && What != Construct::Checkbox) Fail(Keyword.Pos, Keyword.Text + " needs 'width = ...'");
    B.Width = W.Present ? static_cast<int>(W.Number) : 1;
    if (S.Offset + static_cast<uint64_t>(B.Width) > St.Size)
      Fail(S.Pos, "offset " + std::to_string(S.Offset) + " with width " + std::to_string(B.Width) +
                      " lies past the end of " + S.Store + " (" + std::to_string(St.Size) + " bytes)");
    B.Offset = static_cast<uint16_t>(S.Offset);
  }
  const int Width = B.Width;
  // Helpers are bound as numerics, so they take 1 or 2 bytes; a 4-byte field can be bound by a
  // oneof alone.
  bool WidthOk = What == Construct::OneOf     ? (Width == 1 || Width == 2 || Width == 4)
                 : What == Construct::Numeric ? (Width == 1 || Width == 2)
                                              : Width == 1;
  if (!WidthOk) {
    const char* Allowed = What == Construct::OneOf ? "1, 2 or 4" : What == Construct::Numeric ? "1 or 2" : "1";
    Fail(WidthPos, Keyword.Text + " width " + std::to_string(Width) + " is not " + Allowed + " bytes");
  }
  // The last entry is the question that DefineQuestion has just added.
  Out_.Questions.back().Variable = B.Variable;
  Out_.Questions.back().Field = B.Field;
  return B;
}

void FormParser::Option() {
  Token Keyword = Tok_;
  // The innermost entry itself is tested, so an option can't stand in a form or a condition
  // directly.
  Open* Q = Top();
  if (Q == nullptr || (Q->What != Construct::OneOf && Q->What != Construct::Checkbox))
    Fail(Keyword.Pos, "option must stand inside a oneof or a checkbox");
  Advance();
  auto A =
      Attributes(Keyword, {{"text", Kind::String, true}, {"value", Kind::Number, true}, {"flags", Kind::Flags, false}});
  uint8_t Unused = 0, Flags = 0;
  // Options have no question header, so the first output byte is not used.
  ResolveFlags(A["flags"], OptionFlags, "option", Unused, Flags);
  if ((Flags & 0x20) && Options_.Strict) Fail(FlagPos(A["flags"], "MFG_DEFAULT"), ManufacturingRefused);
  if (Flags & 0x10) StandardDefault(*Q, FlagPos(A["flags"], "DEFAULT"), "the flagged option");
  uint64_t WidthMax = Q->Width == 4 ? 0xFFFFFFFFull : (1ull << (8 * Q->Width)) - 1;
  uint64_t Value = A["value"].Number;
  if (Value > WidthMax)
    Fail(A["value"].Pos,
         "option value " + std::to_string(Value) + " does not fit the " + std::to_string(Q->Width) + "-byte question");
  // The first option sets both bounds and later ones widen them: 3, 1, 7 ends with 1 and 7.
  // Close() writes them into the one-of.
  if (Q->Options == 0 || Value < Q->Min) Q->Min = Value;
  if (Q->Options == 0 || Value > Q->Max) Q->Max = Value;
  ++Q->Options;
  if (Flags & 0x10) ++Out_.Stats.DefaultOptions;
  uint8_t Type = Q->Width == 1 ? TypeNum8 : Q->Width == 2 ? TypeNum16 : TypeNum32;
  size_t At = Begin(OpOneOfOption, false);
  Put16(StringRef(A["text"]));
  // The flag byte also carries the type in its low bits, so a default option on a 2-byte question
  // gets 0x10 | 0x01 = 0x11. The type follows once more as a byte of its own.
  Put8(Flags | Type);
  Put8(Type);
  PutN(Value, Q->Width);
  Finish(At);
}

// Strict mode: a question has at most one standard default (a checked
// checkbox flag, a flagged option or a default statement).
void FormParser::StandardDefault(Open& Q, const SourcePos& Pos, const char* What) {
  // Outside strict mode nothing is recorded or refused.
  if (!Options_.Strict) return;
  if (Q.StandardDefault.Line != 0)
    Fail(Pos, What + std::string(" is a second standard default of ") + Q.Keyword + " " + Hex(Q.Id) +
                  " (the first is at line " + std::to_string(Q.StandardDefault.Line) + "); a question has one at most");
  Q.StandardDefault = Pos;
}

void FormParser::Default() {
  Token Keyword = Tok_;
  Open* Q = Top();
  // An action stores no value, so it takes no default; the checkbox gets its own message below.
  if (Q == nullptr || !IsQuestion(Q->What) || Q->What == Construct::Action)
    Fail(Keyword.Pos, "default must stand inside a oneof, numeric, date or time");
  if (Q->What == Construct::Checkbox)
    Fail(Keyword.Pos, "a checkbox takes its default from the CHECKBOX_DEFAULT flag, not from a default statement");
  Advance();
  auto A = Attributes(Keyword, {{"value", Kind::Value, true}, {"defaultid", Kind::Number, false}});
  const Attr& V = A["value"];
  // Without a defaultid this is 0, the standard store.
  uint64_t DefaultId = A["defaultid"].Number;
  if (DefaultId > 1)
    Fail(A["defaultid"].Pos, "defaultid " + std::to_string(DefaultId) + " is not a default store (0 or 1)");
  if (DefaultId == 1 && Options_.Strict) Fail(A["defaultid"].Pos, ManufacturingRefused);
  if (DefaultId == 0) StandardDefault(*Q, Keyword.Pos, "the default statement");
  if (Options_.Strict && Q->Width == 1)
    Fail(Keyword.Pos, "a default statement on the 1-byte " + Q->Keyword + " " + Hex(Q->Id) +
                          " would be a 6-byte DEFAULT opcode; give a 1-byte question its default by a flagged "
                          "option, or none");
  // Applies outside strict mode too: one default statement per store, so two at most, for stores 0
  // and 1.
  if (Q->Defaults[DefaultId])
    Fail(Keyword.Pos, Q->Keyword + " " + Hex(Q->Id) + " already has a default for store " + std::to_string(DefaultId));
  Q->Defaults[DefaultId] = true;
  ValueKind Wanted = Q->What == Construct::Date   ? ValueKind::Date
                     : Q->What == Construct::Time ? ValueKind::Time
                                                  : ValueKind::Number;
  // Indexed by ValueKind, so the order must follow that enumeration.
  static const char* Forms[] = {"a number", "a date (year/month/day)", "a time (hour:minute:second)"};
  if (V.Value != Wanted)
    Fail(V.Pos, "the default of " + Q->Keyword + " " + Hex(Q->Id) + " must be " + Forms[static_cast<int>(Wanted)]);
  ++Out_.Stats.DefaultOpcodes;
  size_t At = Begin(OpDefault, false);
  Put16(DefaultId);
  if (Wanted == ValueKind::Date) {
    // Each part is checked by itself: a year of 16 bits, a month of 1 to 12 and a day of 1 to 31.
    if (V.Parts[0] > 0xFFFF || V.Parts[1] < 1 || V.Parts[1] > 12 || V.Parts[2] < 1 || V.Parts[2] > 31)
      Fail(V.Pos, "bad date " + std::to_string(V.Parts[0]) + "/" + std::to_string(V.Parts[1]) + "/" +
                      std::to_string(V.Parts[2]));
    Put8(TypeDate);
    Put16(V.Parts[0]);
    Put8(V.Parts[1]);
    Put8(V.Parts[2]);
  } else if (Wanted == ValueKind::Time) {
    if (V.Parts[0] > 23 || V.Parts[1] > 59 || V.Parts[2] > 59)
      Fail(V.Pos, "bad time " + std::to_string(V.Parts[0]) + ":" + std::to_string(V.Parts[1]) + ":" +
                      std::to_string(V.Parts[2]));
    Put8(TypeTime);
    Put8(V.Parts[0]);
    Put8(V.Parts[1]);
    Put8(V.Parts[2]);
  } else {
    // Two limits: the value must fit the storage width and, on a numeric, lie between minimum and
    // maximum. With width 1, 256 fails the first; with a range of 1..10, 0 fails the second.
    uint64_t WidthMax = Q->Width == 4 ? 0xFFFFFFFFull : (1ull << (8 * Q->Width)) - 1;
    if (V.Number > WidthMax)
      Fail(V.Pos, "default value " + std::to_string(V.Number) + " does not fit the " + std::to_string(Q->Width) +
                      "-byte question");
    if (Q->What == Construct::Numeric && (V.Number < Q->NumMin || V.Number > Q->NumMax))
      Fail(V.Pos, "default value " + std::to_string(V.Number) + " lies outside " + std::to_string(Q->NumMin) + ".." +
                      std::to_string(Q->NumMax));
    // The opcode is 2 + 2 + 1 bytes plus the value: 6 for a 1-byte question and 7 for a 2-byte
    // one.
    Put8(Q->Width == 1 ? TypeNum8 : Q->Width == 2 ? TypeNum16 : TypeNum32);
    PutN(V.Number, Q->Width);
  }
  Finish(At);
}

// 'helper questionid = N, name = X, varid = VARIABLE.FIELD;' inside the
// 'disableif TRUE;' block at the end of the last form: a hidden NUMERIC
// with prompt 0, help 0, question flags 0, flags 0x10 | width, the full
// range of its width and step 0, and its END.
void FormParser::Helper() {
  Token Keyword = Tok_;
  CheckPlace(Keyword, true);
  // CheckPlace has made sure that a form is open, so the stack is not empty. The innermost entry
  // must be the helper block itself; a condition nested inside it does not count.
  const Open& Inner = Stack_.back();
  if (Inner.What != Construct::Condition || !Inner.DisableTrue)
    Fail(Keyword.Pos, "helper stands directly inside the 'disableif TRUE;' block of hidden helpers");
  Advance();
  auto A = Attributes(Keyword, {{"questionid", Kind::Number, true},
                                {"name", Kind::Name, false},
                                {"varid", Kind::Storage, true},
                                {"width", Kind::Number, false}});
  uint16_t Qid = DefineQuestion(A["questionid"], A["name"]);
  Binding Storage = BindStorage(Keyword, Construct::Numeric, A);
  Questions_[Qid].Width = Storage.Width;
  // Only the first helper is noted, and Form() refuses any form after it. The search for the form
  // can't fail after CheckPlace.
  if (HelperAt_.Line == 0) {
    HelperAt_ = Keyword.Pos;
    HelperForm_ = std::find_if(Stack_.rbegin(), Stack_.rend(), [](const Open& O) {
                    return O.What == Construct::Form;
                  })->Id;
  }
  ++Out_.Stats.Helpers;
  const uint64_t Max = Storage.Width == 1 ? 0xFF : 0xFFFF;
  // 2 + 11 + 1 bytes and three values: 17 bytes at width 1 and 20 at width 2. The END follows at
  // once, so a helper is never on the stack.
  size_t At = Begin(OpNumeric, true);
  QuestionHeader(0, 0, Qid, Storage.StoreId, Storage.Offset, 0);
  Put8((Storage.Width == 1 ? 0 : 1) | DisplayUintDec);
  PutN(0, Storage.Width);
  PutN(Max, Storage.Width);
  PutN(0, Storage.Width);
  Finish(At);
  End();
}

// 'include "FILE";' reads FILE (relative to the including file) in place
// of the statement.
void FormParser::Include() {
  Advance();
  if (Tok_.Kind != Tok::String) Fail(Tok_.Pos, "expected a file name in quotes after include, found " + Shown(Tok_));
  Token Name = Tok_;
  Advance();
  // Checked without ExpectPunct, which would move on and take a token of the including file before
  // the new file is pushed.
  if (!IsPunct(";")) Fail(Tok_.Pos, "expected ';' after the included file's name, found " + Shown(Tok_));
  if (Name.Text.empty()) Fail(Name.Pos, "include needs a file name");
  namespace fs = std::filesystem;
  // The path is worked out from the file that holds the statement: "../x.vfr" included from
  // a/main.vfr gives x.vfr.
  const std::string Path = (fs::path(Name.Pos.File).parent_path() / Name.Text).lexically_normal().string();
  constexpr size_t Deepest = 16;
  if (Lex_.Depth() >= Deepest) Fail(Name.Pos, "includes nest deeper than " + std::to_string(Deepest) + " files");
  for (const auto& Open : Lex_.Files()) {
    // Compared as normalised path text, so ./a.vfr and a.vfr are the same file here; the file
    // system is not asked.
    if (fs::path(Open).lexically_normal() == fs::path(Path))
      Fail(Name.Pos, "include cycle: " + Path + " is already being read");
  }
  std::string Text;
  // A reader given in the options replaces reading from disk, so a caller can supply the included
  // text itself.
  const bool Read = Options_.ReadInclude ? Options_.ReadInclude(Path, Text) : ReadFile(Path, Text);
  if (!Read) Fail(Name.Pos, "cannot read the included file " + Path);
  // The lexer continues with the new text, and the Advance below loads its first token as the next
  // statement.
  Lex_.Push(std::move(Text), Path);
  Advance();
}

void FormParser::EndFormSet(const Token& Keyword) {
  Open* O = Top();
  // Any form, condition or question still open is reported here. The stack holds at least the form
  // set, because Run stops once that is closed.
  if (O->What != Construct::FormSet) {
    Fail(Keyword.Pos, "endformset does not match: the open " + O->Keyword + " (line " + std::to_string(O->Pos.Line) +
                          ") closes with " + EndKeyword(O->What));
  }
  Advance();
  ExpectPunct(";", "after endformset");
  if (Tok_.Kind != Tok::End) Fail(Tok_.Pos, "nothing may follow endformset, found " + Shown(Tok_));
  if (Forms_.empty()) Fail(O->Pos, "a form set needs at least one form");
  // All forms are known now, so gotos to forms further down the source can be resolved.
  for (const auto& Goto : Gotos_) {
    if (!Forms_.count(Goto.Target))
      Fail(Goto.Pos, "goto to a missing form: form " + Hex(Goto.Target) + " is not defined in this form set");
  }
  for (auto& Test : Tests_) {
    if (!Test.Name.empty()) {
      auto Named = QuestionNames_.find(Test.Name);
      if (Named == QuestionNames_.end())
        Fail(Test.Pos, "condition tests " + Test.Name + ", but no question of this form set has that name");
      Test.Target = Named->second;
    }
    // Bytes 2 and 3 of an EQ_ID_VAL are the question id, low byte first; the value after them was
    // already written.
    Ops_[Test.OpAt + 2] = static_cast<uint8_t>(Test.Target);
    Ops_[Test.OpAt + 3] = static_cast<uint8_t>(Test.Target >> 8);
    auto It = Questions_.find(Test.Target);
    if (It == Questions_.end())
      Fail(Test.Pos, "condition tests question " + Hex(Test.Target) + ", which this form set does not define");
    int Width = It->second.Width;
    // A test of a 1-byte question against 300 could not come true and is refused, while 255
    // passes. Width 0 has no stored range, and a 4-byte question holds each 16-bit value.
    if (Width > 0 && Width < 4 && Test.Value > (1ull << (8 * Width)) - 1)
      Fail(Test.Pos, "condition compares question " + Hex(Test.Target) + " (" + std::to_string(Width) + " byte) with " +
                         std::to_string(Test.Value) + ", a value it cannot hold");
  }
  Stack_.pop_back();
  End();
  // Ends the loop in Run, which then builds the package.
  Done_ = true;
}

void FormParser::Run() {
  // Loads the first token; the parser has none before this.
  Advance();
  // Before the form set just GUID names and includes may appear, so a shared file of GUID names
  // can be included first.
  while (IsIdent("guid") || IsIdent("include")) {
    if (IsIdent("include")) {
      Include();
    } else {
      GuidAlias();
    }
  }
  if (!IsIdent("formset")) Fail(Tok_.Pos, "expected formset, found " + Shown(Tok_));
  FormSetHeader();
  while (!Done_) {
    if (Tok_.Kind == Tok::End) {
      // The form set stays on the stack until endformset, so there is an innermost construct to
      // name.
      const Open& O = Stack_.back();
      Fail(Tok_.Pos, "unexpected end of file: " + O.Keyword + " (line " + std::to_string(O.Pos.Line) +
                         ") is not closed with " + EndKeyword(O.What));
    }
    if (Tok_.Kind != Tok::Ident) Fail(Tok_.Pos, "expected a statement, found " + Shown(Tok_));
    Token Keyword = Tok_;
    const std::string& K = Keyword.Text;
    if (K == "guid") {
      // Names can still be added between varstores, but not once a form or a condition is open.
      if (Stack_.size() != 1 || SeenForm_)
        Fail(Keyword.Pos, "GUID names are defined before the first form, outside conditions");
      GuidAlias();
    } else if (K == "varstore") {
      VarStore();
    } else if (K == "form") {
      Form();
    } else if (K == "suppressif" || K == "grayoutif" || K == "disableif") {
      Condition();
    } else if (K == "subtitle") {
      Subtitle();
    } else if (K == "text") {
      Text();
    } else if (K == "goto") {
      Goto();
    } else if (K == "label") {
      Label();
    } else if (K == "oneof") {
      Question(Construct::OneOf);
    } else if (K == "checkbox") {
      Question(Construct::Checkbox);
    } else if (K == "numeric") {
      Question(Construct::Numeric);
    } else if (K == "action") {
      Question(Construct::Action);
    } else if (K == "date") {
      Question(Construct::Date);
    } else if (K == "time") {
      Question(Construct::Time);
    } else if (K == "option") {
      Option();
    } else if (K == "default") {
      Default();
    } else if (K == "helper") {
      Helper();
    } else if (K == "include") {
      Include();
    } else if (K == "endformset") {
      EndFormSet(Keyword);
    } else if (K == "endform") {
      Close(Keyword, Construct::Form);
    } else if (K == "endif") {
      Close(Keyword, Construct::Condition);
    } else if (K == "endoneof") {
      Close(Keyword, Construct::OneOf);
    } else if (K == "endcheckbox") {
      Close(Keyword, Construct::Checkbox);
    } else if (K == "endnumeric") {
      Close(Keyword, Construct::Numeric);
    } else if (K == "endaction") {
      Close(Keyword, Construct::Action);
    } else if (K == "enddate") {
      Close(Keyword, Construct::Date);
    } else if (K == "endtime") {
      Close(Keyword, Construct::Time);
    } else {
      Fail(Keyword.Pos, "unknown statement '" + K + "'");
    }
  }
  // The package header takes 4 bytes, 3 of length and 1 of type, and the length counts the header
  // too.
  uint32_t Length = static_cast<uint32_t>(Ops_.size() + 4);
  if (Length > 0xFFFFFF)
    Fail({File_, 1, 1}, "forms package of " + std::to_string(Length) + " bytes exceeds the 24-bit length");
  Out_.Package.clear();
  for (int I = 0; I < 3; ++I) Out_.Package.push_back(static_cast<uint8_t>(Length >> (8 * I)));
  Out_.Package.push_back(PackageTypeForms);
  Out_.Package.insert(Out_.Package.end(), Ops_.begin(), Ops_.end());
  // The array puts a 4-byte length before the package, and this length counts itself: 100 bytes of
  // opcodes give a package of 104 (68 00 00 02 ...) and an array of 108 (6C 00 00 00 ...).
  uint32_t Total = Length + 4;
  Out_.Array.clear();
  for (int I = 0; I < 4; ++I) Out_.Array.push_back(static_cast<uint8_t>(Total >> (8 * I)));
  Out_.Array.insert(Out_.Array.end(), Out_.Package.begin(), Out_.Package.end());
}

}  // namespace

// Cuts the 0x prefix from each hex part and sets a hyphen after the first two bytes of the last
// eight, which gives the 8-4-4-4-12 form.
std::string Guid::Text() const {
  std::string T = Hex(Data1, 8).substr(2) + "-" + Hex(Data2, 4).substr(2) + "-" + Hex(Data3, 4).substr(2) + "-";
  for (int I = 0; I < 8; ++I) {
    if (I == 2) T += "-";
    T += Hex(Data4[I], 2).substr(2);
  }
  return T;
}

// Keeps the 0x prefixes and puts the eight bytes in inner braces, so the text can follow EFI_GUID
// directly in generated code.
std::string Guid::CppInitializer() const {
  std::string T = "{" + Hex(Data1, 8) + ", " + Hex(Data2, 4) + ", " + Hex(Data3, 4) + ", {";
  for (int I = 0; I < 8; ++I) T += (I ? ", " : "") + Hex(Data4[I], 2);
  return T + "}}";
}

// Same as the overload below with default options.
bool CompileFormSource(std::string_view Text, const std::string& File, const StringCatalogue& Strings,
                       CompiledFormSet& Result, Diagnostics& Errors) {
  return CompileFormSource(Text, File, Strings, CompileOptions{}, Result, Errors);
}

bool CompileFormSource(std::string_view Text, const std::string& File, const StringCatalogue& Strings,
                       const CompileOptions& Options, CompiledFormSet& Result, Diagnostics& Errors) {
  // An earlier content of Result is dropped first. After a failure Result may hold part of the
  // form set, so use it only when true is returned.
  Result = {};
  Result.File = File;
  // The file name without its extension becomes the form set's name, and FormsCppSource builds C++
  // identifiers from it.
  Result.Name = std::filesystem::path(File).stem().string();
  try {
    FormParser(Text, File, Strings, Options, Result).Run();
  } catch (const CompileError& Error) {
    Errors.push_back(Error.Diag());
    return false;
  }
  return true;
}

// Appends each clash it finds instead of stopping at the first, and returns true if it added none;
// errors that were already in the list don't count.
bool CheckFormSetsTogether(const std::vector<CompiledFormSet>& FormSets, Diagnostics& Errors) {
  const size_t Before = Errors.size();
  // The first holder of each id from 0x1000 on. The pointers refer into FormSets, which does not
  // change here.
  std::map<uint16_t, std::pair<const CompiledFormSet*, const CompiledQuestion*>> High;
  for (size_t I = 0; I < FormSets.size(); ++I) {
    const CompiledFormSet& F = FormSets[I];
    // Looking just at earlier entries compares each pair once, and the later form set gets the
    // error.
    for (size_t J = 0; J < I; ++J) {
      const CompiledFormSet& Other = FormSets[J];
      if (Other.Name == F.Name || Other.FormSetGuid == F.FormSetGuid)
        AddError(Errors, F.File, 1, 1, "form set " + F.Name + " repeats the name or GUID of " + Other.File);
    }
    for (const auto& Q : F.Questions) {
      // Low ids count from 1 in each form set, so they repeat across form sets by design.
      if (Q.Id < 0x1000) continue;
      // emplace keeps an existing entry, so a third use of an id is again reported against the
      // first.
      auto [It, Fresh] = High.emplace(Q.Id, std::make_pair(&F, &Q));
      if (!Fresh)
        AddError(Errors, Q.Pos.File, Q.Pos.Line, Q.Pos.Column,
                 "question id " + Hex(Q.Id) + " is also a question of form set " + It->second.first->Name + " (" +
                     It->second.second->Pos.File + ":" + std::to_string(It->second.second->Pos.Line) +
                     "); ids from 0x1000 occur in one form set only");
    }
  }
  return Errors.size() == Before;
}

// For each form set writes a comment, a compile-time check and the byte array, then one table that
// refers to them all. A form set named Main uses the names MainFormSetGuid, which the generated
// code expects to be declared, and MainFormPackage.
std::string FormsCppSource(const std::vector<CompiledFormSet>& FormSets, const std::vector<std::string>& Inputs) {
  std::string Out = CppGeneratedHeader("formc", Inputs);
  Out += "#include \"forms/FormPackages.h\"\n";
  for (const auto& F : FormSets) {
    Out += "\n// " + std::filesystem::path(F.File).filename().string() + ": form set " + F.FormSetGuid.Text() +
           ", forms package of " + Hex(F.Package.size()) + " bytes.\n";
    // The generated file does not compile when the GUID in the source differs from the constant
    // that the C++ code uses.
    Out += "static_assert(FormSetGuidEquals(EFI_GUID" + F.FormSetGuid.CppInitializer() + ", " + F.Name +
           "FormSetGuid),\n              \"" + F.Name + ".vfr declares a form-set GUID other than " + F.Name +
           "FormSetGuid\");\n";
    Out += CppByteArray(F.Name + "FormPackage", F.Array);
  }
  Out += "\n// Registration order.\nconstinit const FormSetTableEntry FormSetTable[" + std::to_string(FormSets.size()) +
         "] = {\n";
  // The table follows the order of FormSets, so the caller's order is the registration order.
  for (const auto& F : FormSets) Out += "    {" + F.Name + "FormSetGuid, " + F.Name + "FormPackage},\n";
  Out += "};\n";
  return Out;
}

// A summary line per form set. The array size is 4 more than the package size because of its
// length prefix, and the opcode count includes the ENDs.
std::string FormListing(const std::vector<CompiledFormSet>& FormSets) {
  std::ostringstream Out;
  Out << "FormSetTable: " << FormSets.size() << " form sets\n";
  for (const auto& F : FormSets) {
    Out << "  " << F.Name << "FormPackage  " << F.FormSetGuid.Text() << "  array " << Hex(F.Array.size())
        << "  package " << Hex(F.Package.size()) << "  forms " << F.Stats.Forms << "  varstores " << F.Stats.Varstores
        << "  questions " << F.Stats.Questions << "  default options " << F.Stats.DefaultOptions << "  default opcodes "
        << F.Stats.DefaultOpcodes << "  checked checkboxes " << F.Stats.CheckedCheckboxes << "  helpers "
        << F.Stats.Helpers << "  opcodes "
        << F.Stats.Opcodes << '\n';
  }
  return Out.str();
}

}  // namespace hiic
