/*
 * Splits source text into tokens, each with its file, line and column. The lexer keeps a stack of
 * sources: the constructor opens the first, Push lays another on top, and Next reads the top one
 * until it is used up, then carries on where the one below stopped. Read position and line count
 * belong to each source, so returning to an outer file also returns to its line numbers. Errors
 * are thrown as CompileError.
 */
#include "Lexer.h"

#include <cctype>

#include "strc/StringSource.h"

namespace hiic::lex {
namespace {

bool IsHex(char C) { return std::isxdigit(static_cast<unsigned char>(C)) != 0; }
bool IsWordChar(char C) { return std::isalnum(static_cast<unsigned char>(C)) != 0 || C == '_'; }

}  // namespace

Lexer::Lexer(std::string_view Text, const std::string& File) {
  auto S = std::make_unique<Source>();
  S->Text = Text;
  S->File = File;
  Sources_.push_back(std::move(S));
}

// Text is set only after Owned has its final content, since it refers to that buffer. The Source
// lives behind a unique_ptr, so growing Sources_ doesn't move it.
void Lexer::Push(std::string Text, std::string File) {
  auto S = std::make_unique<Source>();
  S->Owned = std::move(Text);
  S->Text = S->Owned;
  S->File = std::move(File);
  Sources_.push_back(std::move(S));
}

std::vector<std::string> Lexer::Files() const {
  std::vector<std::string> Result;
  for (const auto& S : Sources_) Result.push_back(S->File);
  return Result;
}

SourcePos Lexer::Pos() {
  Source& S = Top();
  return {S.File, S.Line, ColumnOf(S.Text.substr(S.LineStart), S.At - S.LineStart)};
}

// Must be called while At is still on the newline character, because the next line is taken to
// start at At + 1.
void Lexer::NewLine() {
  Source& S = Top();
  ++S.Line;
  S.LineStart = S.At + 1;
}

void Lexer::SkipBlanks() {
  Source& S = Top();
  while (S.At < S.Text.size()) {
    char C = S.Text[S.At];
    if (C == '\n') {
      NewLine();
      ++S.At;
    } else if (C == ' ' || C == '\t' || C == '\r' || C == '\f' || C == '\v') {
      ++S.At;
    } else if (S.Text.compare(S.At, 2, "//") == 0) {
      while (S.At < S.Text.size() && S.Text[S.At] != '\n') ++S.At;
    } else if (S.Text.compare(S.At, 2, "/*") == 0) {
      SourcePos Start = Pos();
      // Both opening characters are skipped first, so the same star can't also serve to close the
      // comment.
      S.At += 2;
      while (S.At < S.Text.size() && S.Text.compare(S.At, 2, "*/") != 0) {
        if (S.Text[S.At] == '\n') NewLine();
        ++S.At;
      }
      if (S.At >= S.Text.size()) throw CompileError(Start, "unterminated comment");
      S.At += 2;
    } else {
      return;
    }
  }
}

// Tests for a GUID at the current position without consuming it; Next then advances by 36, which
// is 32 digits and 4 dashes. G is written only on a full match.
bool Lexer::MatchGuid(Guid& G) {
  static const int Groups[] = {8, 4, 4, 4, 12};
  const std::string_view Text = Top().Text;
  size_t I = Top().At;
  std::string Digits;
  for (int Group = 0; Group < 5; ++Group) {
    for (int K = 0; K < Groups[Group]; ++K, ++I) {
      if (I >= Text.size() || !IsHex(Text[I])) return false;
      Digits += Text[I];
    }
    if (Group < 4) {
      if (I >= Text.size() || Text[I] != '-') return false;
      ++I;
    }
  }
  if (I < Text.size() && IsWordChar(Text[I])) return false;
  auto Part = [&](size_t From, size_t Count) { return *ParseNumber("0x" + Digits.substr(From, Count), UINT64_MAX); };
  G.Data1 = static_cast<uint32_t>(Part(0, 8));
  G.Data2 = static_cast<uint16_t>(Part(8, 4));
  G.Data3 = static_cast<uint16_t>(Part(12, 4));
  for (size_t K = 0; K < 8; ++K) G.Data4[K] = static_cast<uint8_t>(Part(16 + 2 * K, 2));
  return true;
}

Token Lexer::Next() {
  SkipBlanks();
  while (Top().At >= Top().Text.size() && Sources_.size() > 1) {
    // EndsStatement tells whether the last token read from this source was ';', so a statement
    // can't begin in an included file and end in the one below.
    if (!Top().EndsStatement) throw CompileError(Pos(), "the included file ends inside a statement (missing ';')");
    Sources_.pop_back();
    SkipBlanks();
  }
  // Taken after the loop, because popping destroys the Source that Top returned before.
  Source& S = Top();
  Token T;
  T.Pos = Pos();
  if (S.At >= S.Text.size()) return T;
  char C = S.Text[S.At];
  // Tried before words, since a GUID's first group would otherwise be read as a number or a name.
  if (MatchGuid(T.GuidValue)) {
    T.Kind = Tok::GuidValue;
    T.Text = std::string(S.Text.substr(S.At, 36));
    S.At += 36;
  } else if (IsWordChar(C)) {
    size_t Start = S.At;
    while (S.At < S.Text.size() && IsWordChar(S.Text[S.At])) ++S.At;
    T.Text = std::string(S.Text.substr(Start, S.At - Start));
    if (std::isdigit(static_cast<unsigned char>(C))) {
      auto Value = ParseNumber(T.Text, UINT64_MAX);
      if (!Value) throw CompileError(T.Pos, "bad number '" + T.Text + "'");
      T.Kind = Tok::Number;
      T.Number = *Value;
    } else {
      T.Kind = Tok::Ident;
    }
  } else if (C == '"') {
    size_t End = S.At + 1;
    while (End < S.Text.size() && S.Text[End] != '"' && S.Text[End] != '\n') ++End;
    if (End >= S.Text.size() || S.Text[End] != '"') throw CompileError(T.Pos, "unterminated file name (missing '\"')");
    T.Kind = Tok::String;
    T.Text = std::string(S.Text.substr(S.At + 1, End - S.At - 1));
    S.At = End + 1;
  } else if (S.Text.compare(S.At, 2, "==") == 0 || S.Text.compare(S.At, 2, "!=") == 0 ||
             S.Text.compare(S.At, 2, ">=") == 0) {
    // Two-character operators are matched before single characters, or '==' would come out as two
    // '=' tokens.
    T.Kind = Tok::Punct;
    T.Text = std::string(S.Text.substr(S.At, 2));
    S.At += 2;
  } else if (std::string_view("=,;|[]():/<.").find(C) != std::string_view::npos) {
    T.Kind = Tok::Punct;
    T.Text = std::string(1, C);
    ++S.At;
  } else {
    std::string Shown = (static_cast<unsigned char>(C) >= 0x20 && static_cast<unsigned char>(C) < 0x7F)
                            ? std::string(1, C)
                            : Hex(static_cast<unsigned char>(C), 2);
    throw CompileError(T.Pos, "unexpected character '" + Shown + "'");
  }
  S.EndsStatement = T.Kind == Tok::Punct && T.Text == ";";
  return T;
}

}  // namespace hiic::lex
