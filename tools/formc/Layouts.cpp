/*
 * Turns layout text, which names GUIDs and describes variables with their byte fields, into the
 * source of a C++ header. LoadLayouts reads the files and hands each one to ParseLayoutSource,
 * whose LayoutParser appends to one shared LayoutSet. ResolveLayouts then makes the checks that
 * need the whole set and fills in GUIDs given by name, and LayoutHeaderSource writes the result
 * out as text. Resolving has to come before writing, because the writer prints VendorGuid as it
 * finds it. The parser throws at the first error in a file, while loading and resolving collect
 * diagnostics and go on.
 */
#include "formc/Layouts.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "Lexer.h"
#include "strc/CppArray.h"
#include "strc/StringSource.h"

namespace hiic {
namespace {

using lex::Tok;
using lex::Token;

// Names the generated header uses itself, at namespace SetupLayout level
// and inside each variable's namespace.
const std::set<std::string, std::less<>> ReservedVariableNames = {"Field", "FieldEntry", "VariableEntry", "Variables",
                                                                  "VariableCount"};
// These names sit beside the field constants in the variable's namespace. A field constant called
// Field would hide the type that the constants after it are declared with.
const std::set<std::string, std::less<>> ReservedFieldNames = {
    "Name",       "AsciiName", "VendorGuid", "VarStoreId",    "Size",     "Fields",
    "FieldCount", "Field",     "FieldEntry", "VariableEntry", "Variables"};
// C++ keywords a name might collide with in the header.
const std::set<std::string, std::less<>> Keywords = {
    "alignas",  "alignof",  "and",      "asm",       "auto",     "bool",      "break",  "case",     "catch",
    "char",     "class",    "const",    "constexpr", "continue", "default",   "delete", "do",       "double",
    "else",     "enum",     "explicit", "export",    "extern",   "false",     "float",  "for",      "friend",
    "goto",     "if",       "inline",   "int",       "long",     "namespace", "new",    "not",      "nullptr",
    "operator", "or",       "private",  "protected", "public",   "register",  "return", "short",    "signed",
    "sizeof",   "static",   "struct",   "switch",    "template", "this",      "throw",  "true",     "try",
    "typedef",  "typename", "union",    "unsigned",  "using",    "virtual",   "void",   "volatile", "while"};

// Recursive descent with one token of lookahead. GuidName, Variable and Field start with Tok_ on
// their keyword and leave it on the token after their closing ';', which lets Run and the field
// loop in Variable choose the next rule by looking at Tok_ alone.
class LayoutParser {
 public:
  LayoutParser(std::string_view Text, const std::string& File, LayoutSet& Set) : Lex_(Text, File), Set_(Set) {}

  void Run() {
    Advance();
    while (Tok_.Kind != Tok::End) {
      if (IsIdent("guid")) {
        GuidName();
      } else if (IsIdent("variable")) {
        Variable();
      } else {
        Fail(Tok_.Pos, "expected guid or variable, found " + Shown(Tok_));
      }
    }
  }

 private:
  void Advance() { Tok_ = Lex_.Next(); }
  bool IsIdent(const char* Word) const { return Tok_.Kind == Tok::Ident && Tok_.Text == Word; }
  bool IsPunct(const char* P) const { return Tok_.Kind == Tok::Punct && Tok_.Text == P; }
  static std::string Shown(const Token& T) {
    return T.Kind == Tok::End ? std::string("end of file") : "'" + T.Text + "'";
  }
  [[noreturn]] static void Fail(const SourcePos& Pos, const std::string& Message) { throw CompileError(Pos, Message); }
  void ExpectPunct(const char* P, const std::string& After) {
    if (!IsPunct(P)) Fail(Tok_.Pos, std::string("expected '") + P + "' " + After + ", found " + Shown(Tok_));
    Advance();
  }
  uint64_t ExpectNumber(const std::string& What) {
    if (Tok_.Kind != Tok::Number) Fail(Tok_.Pos, "expected " + What + ", found " + Shown(Tok_));
    uint64_t Value = Tok_.Number;
    Advance();
    return Value;
  }
  std::string ExpectName(const std::string& What) {
    if (Tok_.Kind != Tok::Ident) Fail(Tok_.Pos, "expected " + What + ", found " + Shown(Tok_));
    std::string Name = Tok_.Text;
    Advance();
    return Name;
  }
  static void CheckName(const SourcePos& Pos, const std::string& Name, const char* What,
                        const std::set<std::string, std::less<>>& Reserved) {
    if (Keywords.count(Name)) Fail(Pos, std::string(What) + " name '" + Name + "' is a C++ keyword");
    if (Reserved.count(Name))
      Fail(Pos, std::string(What) + " name '" + Name + "' is used by the generated header itself; choose another");
  }

  void GuidName() {
    Advance();
    SourcePos At = Tok_.Pos;
    std::string Name = ExpectName("a GUID name");
    ExpectPunct("=", "after the GUID name");
    if (Tok_.Kind != Tok::GuidValue)
      Fail(Tok_.Pos, "expected a GUID (12345678-1234-1234-1234-123456789ABC), found " + Shown(Tok_));
    // Duplicates are not looked for here, since the other definition may be in another file;
    // ResolveLayouts does that. The name does not go through CheckName either, because the header
    // shows it only in a comment.
    Set_.Guids.push_back({Name, Tok_.GuidValue, At});
    Advance();
    ExpectPunct(";", "after the GUID");
  }

  void Variable() {
    SourcePos KeywordPos = Tok_.Pos;
    Advance();
    LayoutVariable V;
    V.Pos = Tok_.Pos;
    V.Name = ExpectName("the variable name");
    CheckName(V.Pos, V.Name, "variable", ReservedVariableNames);
    bool HaveGuid = false, HaveSize = false;
    std::set<std::string> Seen;
    while (IsPunct(",")) {
      Advance();
      SourcePos KeyPos = Tok_.Pos;
      std::string Key = ExpectName("an attribute of variable (varid, guid, size)");
      if (Key != "varid" && Key != "guid" && Key != "size")
        Fail(KeyPos, "unknown attribute '" + Key + "' of variable (varid, guid, size)");
      if (!Seen.insert(Key).second) Fail(KeyPos, "attribute '" + Key + "' given twice");
      ExpectPunct("=", "after '" + Key + "'");
      SourcePos ValuePos = Tok_.Pos;
      if (Key == "guid") {
        HaveGuid = true;
        if (Tok_.Kind == Tok::GuidValue) {
          V.VendorGuid = Tok_.GuidValue;
        } else if (Tok_.Kind == Tok::Ident) {
          // Only the name is kept. ResolveLayouts looks it up once all files are in, so a GUID may
          // be defined after its use or in another file.
          V.GuidName = Tok_.Text;
        } else {
          Fail(ValuePos, "expected a GUID or a GUID name, found " + Shown(Tok_));
        }
        Advance();
      } else {
        uint64_t Value = ExpectNumber("a number for '" + Key + "'");
        if (Key == "varid") {
          // Zero is refused because the header's table writes 0 for a variable without a varstore.
          // The upper bound keeps the cast below exact: 0xFFFF passes, while 0x10000 would turn
          // into 0.
          if (Value == 0 || Value > 0xFFFF)
            Fail(ValuePos, "varid " + Hex(Value) + " is not a varstore id (1 to 0xFFFF)");
          V.VarId = static_cast<uint16_t>(Value);
        } else {
          if (Value == 0 || Value > 0xFFFF)
            Fail(ValuePos, "variable size " + std::to_string(Value) + " is not 1 to 65535 bytes");
          V.Size = static_cast<uint32_t>(Value);
          HaveSize = true;
        }
      }
    }
    ExpectPunct(";", "after the variable's attributes");
    // Both are demanded before the fields are read, as Field measures each one against V.Size. A
    // missing varid is no error.
    if (!HaveGuid) Fail(KeywordPos, "variable " + V.Name + " needs 'guid = ...'");
    if (!HaveSize) Fail(KeywordPos, "variable " + V.Name + " needs 'size = ...'");
    while (IsIdent("field")) Field(V);
    if (!IsIdent("endvariable")) Fail(Tok_.Pos, "expected field or endvariable, found " + Shown(Tok_));
    Advance();
    ExpectPunct(";", "after endvariable");
    // Reached only when the whole block has parsed, so an error inside it leaves no partial
    // variable in the set.
    Set_.Variables.push_back(std::move(V));
  }

  // Parses one field into V. Its name and bytes are compared only with the fields already in V, so
  // two variables may share a field name; each has its own namespace in the header.
  void Field(LayoutVariable& V) {
    Advance();
    LayoutField F;
    F.Pos = Tok_.Pos;
    F.Name = ExpectName("the field name");
    CheckName(F.Pos, F.Name, "field", ReservedFieldNames);
    for (const auto& Other : V.Fields) {
      if (Other.Name == F.Name)
        Fail(F.Pos, "field " + V.Name + "." + F.Name + " is already defined at line " + std::to_string(Other.Pos.Line));
    }
    ExpectPunct("=", "after the field name (field NAME = BYTE)");
    SourcePos OffsetPos = Tok_.Pos;
    uint64_t Offset = ExpectNumber("the field's byte offset");
    SourcePos WidthPos = OffsetPos;
    uint64_t Width = 1;
    if (IsPunct(",")) {
      Advance();
      if (!IsIdent("width")) Fail(Tok_.Pos, "expected 'width', found " + Shown(Tok_));
      Advance();
      ExpectPunct("=", "after 'width'");
      WidthPos = Tok_.Pos;
      Width = ExpectNumber("the field's width");
      // Only 0 and 3 are refused. A width of 5 or more goes through as a text field, so code that
      // reads Width can't assume an integer size.
      if (Width == 0 || Width == 3)
        Fail(WidthPos, "field width " + std::to_string(Width) +
                           " is not 1, 2 or 4 bytes (a text field for code use is longer than 4 bytes)");
    }
    ExpectPunct(";", "after the field");
    if (Offset + Width > V.Size)
      Fail(Width == 1 ? OffsetPos : WidthPos, "field " + V.Name + "." + F.Name + " (byte " + std::to_string(Offset) +
                                                  ", width " + std::to_string(Width) + ") lies past the end of " +
                                                  V.Name + " (" + std::to_string(V.Size) + " bytes)");
    for (const auto& Other : V.Fields) {
      // Two ranges overlap when each starts before the other ends. With a field at 4, width 2, a
      // new one at 5, width 2, is refused (5 < 6 and 4 < 7), while one at 6 is accepted because 6
      // < 6 is false.
      if (Offset < Other.Offset + Other.Width && Other.Offset < Offset + Width)
        Fail(OffsetPos, "field " + V.Name + "." + F.Name + " (bytes " + std::to_string(Offset) + "-" +
                            std::to_string(Offset + Width - 1) + ") overlaps " + V.Name + "." + Other.Name +
                            " (bytes " + std::to_string(Other.Offset) + "-" +
                            std::to_string(Other.Offset + Other.Width - 1) + ", line " +
                            std::to_string(Other.Pos.Line) + ")");
    }
    F.Offset = static_cast<uint32_t>(Offset);
    F.Width = static_cast<uint32_t>(Width);
    V.Fields.push_back(std::move(F));
  }

  lex::Lexer Lex_;
  LayoutSet& Set_;
  Token Tok_;
};

// Does no escaping, which is enough for variable names: the lexer builds them from letters, digits
// and '_'.
std::string Utf16Literal(const std::string& Ascii) { return "u\"" + Ascii + "\""; }

}  // namespace

// The pointer refers into Fields, so adding fields can invalidate it; null means there is no such
// field.
const LayoutField* LayoutVariable::FindField(std::string_view FieldName) const {
  for (const auto& F : Fields) {
    if (F.Name == FieldName) return &F;
  }
  return nullptr;
}

const LayoutVariable* LayoutSet::Find(std::string_view Name) const {
  for (const auto& V : Variables) {
    if (V.Name == Name) return &V;
  }
  return nullptr;
}

// Reports at most one error per call, because the parser stops by throwing. Declarations completed
// before the error stay in Set, so after a false result the set is incomplete. File is recorded in
// Set.Files only on success.
bool ParseLayoutSource(std::string_view Text, const std::string& File, LayoutSet& Set, Diagnostics& Errors) {
  try {
    LayoutParser(Text, File, Set).Run();
  } catch (const CompileError& Error) {
    Errors.push_back(Error.Diag());
    return false;
  }
  Set.Files.push_back(File);
  return true;
}

// Keeps going after an error, so one run can report several. Success is judged by whether Errors
// grew, which lets the caller pass a list that already has entries.
bool ResolveLayouts(LayoutSet& Set, Diagnostics& Errors) {
  const size_t Before = Errors.size();
  std::map<std::string, const LayoutGuid*> Guids;
  for (const auto& G : Set.Guids) {
    // emplace leaves an existing entry alone, so the first definition wins: later ones are
    // reported against it, and the lookups below use its value.
    auto [It, Fresh] = Guids.emplace(G.Name, &G);
    if (!Fresh)
      AddError(Errors, G.Pos.File, G.Pos.Line, G.Pos.Column,
               "GUID name '" + G.Name + "' is already defined at " + It->second->Pos.File + ":" +
                   std::to_string(It->second->Pos.Line));
  }
  std::map<std::string, const LayoutVariable*> Names;
  std::map<uint16_t, const LayoutVariable*> Ids;
  for (auto& V : Set.Variables) {
    if (!V.GuidName.empty()) {
      auto It = Guids.find(V.GuidName);
      if (It == Guids.end()) {
        AddError(Errors, V.Pos.File, V.Pos.Line, V.Pos.Column,
                 "variable " + V.Name + " names the unknown GUID '" + V.GuidName + "'");
      } else {
        V.VendorGuid = It->second->Value;
      }
    }
    // The maps hold pointers to elements of the set. They stay valid because this function changes
    // variables in place and never adds or removes one.
    auto [It, Fresh] = Names.emplace(V.Name, &V);
    if (!Fresh)
      AddError(Errors, V.Pos.File, V.Pos.Line, V.Pos.Column,
               "variable " + V.Name + " is already defined at " + It->second->Pos.File + ":" +
                   std::to_string(It->second->Pos.Line));
    if (V.VarId) {
      auto [IdIt, FreshId] = Ids.emplace(*V.VarId, &V);
      if (!FreshId)
        AddError(Errors, V.Pos.File, V.Pos.Line, V.Pos.Column,
                 "varid " + Hex(*V.VarId) + " of " + V.Name + " is already the varid of " + IdIt->second->Name + " (" +
                     IdIt->second->Pos.File + ":" + std::to_string(IdIt->second->Pos.Line) + ")");
    }
  }
  return Errors.size() == Before;
}

bool LoadLayouts(const std::vector<std::string>& Paths, LayoutSet& Set, Diagnostics& Errors) {
  const size_t Before = Errors.size();
  for (const auto& Path : Paths) {
    std::string Text;
    if (!ReadFile(Path, Text)) {
      AddError(Errors, Path, 0, 0, "cannot read the layout file");
      continue;
    }
    ParseLayoutSource(Text, Path, Set, Errors);
  }
  // Resolving a partly loaded set would add misleading errors, such as an unknown GUID whose
  // definition sits in the file that failed.
  if (Errors.size() != Before) return false;
  return ResolveLayouts(Set, Errors);
}

// Each variable becomes a namespace of constants, and the Variables table at the end refers back
// to them, so the namespaces must be written first. Nothing is checked here; Set should have
// passed ResolveLayouts.
std::string LayoutHeaderSource(const LayoutSet& Set) {
  std::vector<std::string> Inputs;
  for (const auto& F : Set.Files) Inputs.push_back(F);
  std::string Out = CppGeneratedHeader("formc", Inputs);
  Out +=
      "// Layouts of the setup variables: name, namespace, VarStoreId (varstores\n"
      "// only), size and the named fields (byte offset and width; 2- and 4-byte\n"
      "// fields are little-endian). Bytes no field names are not covered by any\n"
      "// question.\n"
      "#pragma once\n\n#include \"efi/UefiBase.h\"\n\nnamespace SetupLayout {\n\n"
      "struct Field {\n  UINT16 Offset;\n  UINT16 Width;\n};\n\n"
      "struct FieldEntry {\n  const char* Name;\n  Field Where;\n};\n\n"
      "struct VariableEntry {\n  const char* AsciiName;\n  const CHAR16* Name;\n  EFI_GUID VendorGuid;\n"
      "  UINT16 VarStoreId;  // 0: used by code only, no varstore\n  UINT32 Size;\n"
      "  const FieldEntry* Fields;\n  UINT32 FieldCount;\n};\n";
  for (const auto& V : Set.Variables) {
    Out += "\nnamespace " + V.Name + " {\n";
    Out += "inline constexpr CHAR16 Name[] = " + Utf16Literal(V.Name) + ";\n";
    Out += "inline constexpr char AsciiName[] = \"" + V.Name + "\";\n";
    Out += "inline constexpr EFI_GUID VendorGuid = " + V.VendorGuid.CppInitializer() + ";" +
           (V.GuidName.empty() ? "" : "  // " + V.GuidName) + "\n";
    if (V.VarId) Out += "inline constexpr UINT16 VarStoreId = " + Hex(*V.VarId, 4) + ";\n";
    Out += "inline constexpr UINT32 Size = " + std::to_string(V.Size) + ";\n";
    // One constant per field: 'field Mode = 4, width = 2;' becomes 'inline constexpr Field Mode =
    // {4, 2};'. They come before Fields[], whose entries use them by name.
    for (const auto& F : V.Fields) {
      Out += "inline constexpr Field " + F.Name + " = {" + std::to_string(F.Offset) + ", " + std::to_string(F.Width) +
             "};\n";
    }
    // C++ has no zero-length arrays, so a variable without fields gets no Fields, and its table
    // row holds 'nullptr, 0'.
    if (!V.Fields.empty()) {
      Out += "inline constexpr FieldEntry Fields[] = {\n";
      for (const auto& F : V.Fields) Out += "    {\"" + F.Name + "\", " + F.Name + "},\n";
      Out += "};\n";
      Out += "static_assert(sizeof(Fields) / sizeof(Fields[0]) == " + std::to_string(V.Fields.size()) + ");\n";
      for (const auto& F : V.Fields) Out += "static_assert(" + F.Name + ".Offset + " + F.Name + ".Width <= Size);\n";
    }
    Out += "}  // namespace " + V.Name + "\n";
  }
  Out += "\n// Every variable, in the order of the layout files.\ninline constexpr VariableEntry Variables[] = {\n";
  for (const auto& V : Set.Variables) {
    const std::string& N = V.Name;
    // The values must follow the member order of VariableEntry. A variable Setup with a varid and
    // two fields ends in 'Setup::VarStoreId, Setup::Size, Setup::Fields, 2'.
    Out += "    {" + N + "::AsciiName, " + N + "::Name, " + N + "::VendorGuid, " +
           (V.VarId ? N + "::VarStoreId" : "0") + ", " + N + "::Size, " +
           (V.Fields.empty() ? "nullptr, 0" : N + "::Fields, " + std::to_string(V.Fields.size())) + "},\n";
  }
  // The table can't be an empty array, so a filler row is written while VariableCount stays 0.
  // Loops over the table must use VariableCount, not the array's size.
  if (Set.Variables.empty()) Out += "    {\"\", u\"\", {}, 0, 0, nullptr, 0},\n";
  Out += "};\ninline constexpr UINT32 VariableCount = " + std::to_string(Set.Variables.size()) +
         ";\n\n}  // namespace SetupLayout\n";
  return Out;
}

}  // namespace hiic
