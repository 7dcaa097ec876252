// The lexer shared by form sources (.vfr, .vfi) and layout files (.layout):
// '//' and '/* */' comments, decimal and 0x numbers, identifiers, GUIDs
// written 8-4-4-4-12, "quoted" file names and punctuation. It keeps a stack
// of sources so that a parser can include one file in another: tokens come
// from the innermost source, and at its end the including one continues.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formc/FormCompiler.h"
#include "strc/Diagnostic.h"

namespace hiic::lex {

enum class Tok { Ident, Number, GuidValue, Punct, String, End };

struct Token {
  Tok Kind = Tok::End;
  std::string Text;  // String: the text between the quotes
  uint64_t Number = 0;
  Guid GuidValue;
  SourcePos Pos;
};

class Lexer {
 public:
  Lexer(std::string_view Text, const std::string& File);

  // The next token; at the end of an included source the including source
  // continues (an included source must end after a ';'). Throws
  // CompileError on a character that starts no token.
  Token Next();

  // Makes Text (read from File) the source of the following tokens.
  void Push(std::string Text, std::string File);
  size_t Depth() const { return Sources_.size(); }
  // Files of the open sources, outermost first.
  std::vector<std::string> Files() const;

 private:
  struct Source {
    std::string Owned;  // an included text
    std::string_view Text;
    std::string File;
    size_t At = 0;
    int Line = 1;
    size_t LineStart = 0;
    bool EndsStatement = true;  // the last token was ';' (or none yet)
  };

  Source& Top() { return *Sources_.back(); }
  SourcePos Pos();
  void NewLine();
  void SkipBlanks();
  bool MatchGuid(Guid& G);

  std::vector<std::unique_ptr<Source>> Sources_;
};

}  // namespace hiic::lex
