/*
 * Gives the string compiler its shared ground: errors with a source position, collected in a list
 * or thrown, and whole-file reading and writing. Columns count characters from 1, while callers
 * work in byte offsets, so ColumnOf translates between them.
 */
#include "strc/Diagnostic.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace hiic {

std::string Diagnostic::Format() const {
  std::ostringstream Out;
  Out << Pos.File << ':' << Pos.Line << ':' << Pos.Column << ": " << Message;
  return Out.str();
}

// The base class is built first and copies Message; only then is it moved into Diag_.
CompileError::CompileError(SourcePos Pos, std::string Message)
    : std::runtime_error(Message), Diag_{std::move(Pos), std::move(Message)} {}

void AddError(Diagnostics& Errors, const std::string& File, int Line, int Column, std::string Message) {
  Diagnostic D;
  D.Pos.File = File;
  D.Pos.Line = Line;
  D.Pos.Column = Column;
  D.Message = std::move(Message);
  Errors.push_back(std::move(D));
}

// An offset past the end counts the whole line. With a two-byte character first, offset 2 gives
// column 2.
int ColumnOf(std::string_view Line, size_t Offset) {
  int Column = 1;
  for (size_t I = 0; I < Offset && I < Line.size(); ++I) {
    // Continuation bytes of a UTF-8 sequence do not start a new character.
    if ((static_cast<unsigned char>(Line[I]) & 0xC0) != 0x80) ++Column;
  }
  return Column;
}

// Digits is a minimum: 5 with 4 digits gives "0x0005", while longer values are not cut.
std::string Hex(uint64_t Value, int Digits) {
  static const char DigitChars[] = "0123456789ABCDEF";
  std::string Text;
  do {
    Text.insert(Text.begin(), DigitChars[Value & 0xF]);
    Value >>= 4;
  } while (Value != 0);
  while (static_cast<int>(Text.size()) < Digits) Text.insert(Text.begin(), '0');
  return "0x" + Text;
}

bool ReadFile(const std::string& Path, std::string& Contents) {
  // A directory opens as a stream that reads as empty: only a regular file
  // (or a link to one) is a source.
  std::error_code Error;
  if (!std::filesystem::is_regular_file(Path, Error)) return false;
  std::ifstream In(Path, std::ios::binary);
  if (!In) return false;
  std::ostringstream Buffer;
  Buffer << In.rdbuf();
  Contents = Buffer.str();
  // An empty file sets the failure bit on Buffer, not on In, so it still reads as success.
  return !In.bad();
}

bool WriteFileAtomically(const std::string& Path, std::string_view Contents) {
  std::filesystem::path Target(Path);
  if (Target.has_parent_path()) {
    // A failure here needs no report of its own: opening the temporary file then fails.
    std::error_code Ignored;
    std::filesystem::create_directories(Target.parent_path(), Ignored);
  }
  // The temporary file sits beside the target, so the rename stays within one directory.
  std::string Temporary = Path + ".tmp";
  {
    std::ofstream Out(Temporary, std::ios::binary | std::ios::trunc);
    if (!Out) return false;
    Out.write(Contents.data(), static_cast<std::streamsize>(Contents.size()));
    if (!Out) return false;
  }
  std::error_code Error;
  std::filesystem::rename(Temporary, Target, Error);
  if (Error) {
    std::filesystem::remove(Temporary, Error);
    return false;
  }
  return true;
}

}  // namespace hiic
