// Source positions and error messages shared by the string and form
// compilers. Every message reads "file:line:column: text"; lines and
// columns count from 1, columns in characters.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hiic {

struct SourcePos {
  // A constructor rather than an aggregate: g++ 12 at -O2 takes the inlined
  // destruction of a braced aggregate temporary such as {{File, 1, 1}, "..."}
  // for a use of uninitialised memory.
  SourcePos(std::string File = {}, int Line = 0, int Column = 0) : File(std::move(File)), Line(Line), Column(Column) {}

  std::string File;
  int Line = 0;
  int Column = 0;
};

struct Diagnostic {
  SourcePos Pos;
  std::string Message;

  std::string Format() const;
};

using Diagnostics = std::vector<Diagnostic>;

// Appends "File:Line:Column: Message" to Errors. Kept out of line: g++ 12
// at -O2 misreads the inlined destruction of a braced Diagnostic temporary
// as a use of uninitialised memory.
void AddError(Diagnostics& Errors, const std::string& File, int Line, int Column, std::string Message);

// Thrown inside a compiler at the first error it cannot recover from; the
// compilers' public entry points catch it and return it as a Diagnostic.
class CompileError : public std::runtime_error {
 public:
  CompileError(SourcePos Pos, std::string Message);
  const Diagnostic& Diag() const { return Diag_; }

 private:
  Diagnostic Diag_;
};

// Column (from 1) of byte Offset within Line, counting UTF-8 characters.
int ColumnOf(std::string_view Line, size_t Offset);

// "0x1A3" style, upper-case digits, at least Digits digits.
std::string Hex(uint64_t Value, int Digits = 1);

// Reads a whole file; false when it cannot be opened.
bool ReadFile(const std::string& Path, std::string& Contents);

// Writes Contents to Path through a temporary file renamed into place, so
// that a reader never sees a half-written output. False on failure.
bool WriteFileAtomically(const std::string& Path, std::string_view Contents);

}  // namespace hiic
