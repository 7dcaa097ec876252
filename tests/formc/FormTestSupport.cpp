/*
 * Builds the fixed inputs of the form compiler tests and runs the compiler on text held in memory.
 * One string catalogue and one layout set are each made on first use and then shared by later
 * calls, so tests must treat them as constant. The wrapping helpers put a small body inside a
 * complete form set, the compile helpers turn that text into an Outcome, and the byte helpers cut
 * the resulting package back down to the opcodes a test wants to compare.
 */
#include "FormTestSupport.h"

#include <gtest/gtest.h>

namespace formtest {

// The lambda runs once, when the static is first initialised; later calls return the same object,
// so the reference stays good for the whole test run.
const hiic::StringCatalogue& Catalogue() {
  static const hiic::StringCatalogue Strings = [] {
    std::string Text = "#language en-US\n#state translated\n#carries 0x1-0x11 0x20E 0x3F3-0x3F6\n#last 0x3F6\n";
    for (int Id = 1; Id <= 0x10; ++Id)
      Text += "#string STR_" + std::to_string(Id) + " " + std::to_string(Id) + " \"text " + std::to_string(Id) + "\"\n";
    Text += "#string STR_UNUSED_0x11 0x11 \"\"\n";
    Text += "#string STR_EMPTY 0x20E \"\"\n";
    // The names use the decimal id although the bounds are hex: 0x3F3 is 1011, so the first string
    // is STR_X1011 and the last STR_X1014.
    for (int Id = 0x3F3; Id <= 0x3F6; ++Id)
      Text += "#string STR_X" + std::to_string(Id) + " " + std::to_string(Id) + " \"x\"\n";
    hiic::Diagnostics Errors;
    auto Source = hiic::ParseStringSource(Text, "catalogue.uni", Errors);
    EXPECT_TRUE(Source);
    return hiic::StringCatalogue(*Source);
  }();
  return Strings;
}

Outcome CompileText(const std::string& Text, const std::string& File) {
  Outcome Result;
  hiic::Diagnostics Errors;
  Result.Ok = hiic::CompileFormSource(Text, File, Catalogue(), Result.FormSet, Errors);
  // Only the first diagnostic is kept; Error stays empty when the compiler reported nothing.
  if (!Errors.empty()) Result.Error = Errors.front().Format();
  return Result;
}

const char* const LayoutText =
    "guid G = FB3B9ECE-4ABA-4933-B49D-B4D67D892351;\n"
    "variable Vars, varid = 0x1A, guid = G, size = 8;\n"
    "  field Flag = 0;\n"
    "  field Mode = 1;\n"
    "  field Count = 2, width = 2;\n"
    "  field Big = 4, width = 4;\n"
    "endvariable;\n"
    "variable Wide, varid = 0x8000, guid = G, size = 16;\n"
    "  field Text = 0, width = 16;\n"
    "endvariable;\n"
    "variable CodeOnly, guid = G, size = 4;\n"
    "endvariable;\n";

const hiic::LayoutSet& Layouts() {
  static const hiic::LayoutSet Set = [] {
    hiic::LayoutSet Result;
    hiic::Diagnostics Errors;
    EXPECT_TRUE(hiic::ParseLayoutSource(LayoutText, "t.layout", Result, Errors));
    EXPECT_TRUE(hiic::ResolveLayouts(Result, Errors));
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(Errors.empty()) << Errors.front().Format();
    return Result;
  }();
  return Set;
}

namespace {

Outcome CompileWithLayouts(bool Strict, const std::string& Text, const std::map<std::string, std::string>& Includes,
                           const std::string& File) {
  hiic::CompileOptions Options;
  Options.Strict = Strict;
  Options.Layouts = &Layouts();
  // Stands in for the file system: a path that is not a key of Includes gives false and leaves
  // Contents untouched. The map is captured by reference, which holds because the options do not
  // outlive this call.
  Options.ReadInclude = [&Includes](const std::string& Path, std::string& Contents) {
    auto It = Includes.find(Path);
    if (It == Includes.end()) return false;
    Contents = It->second;
    return true;
  };
  Outcome Result;
  hiic::Diagnostics Errors;
  Result.Ok = hiic::CompileFormSource(Text, File, Catalogue(), Options, Result.FormSet, Errors);
  if (!Errors.empty()) Result.Error = Errors.front().Format();
  return Result;
}

}  // namespace

Outcome CompileStrict(const std::string& Text, const std::map<std::string, std::string>& Includes,
                      const std::string& File) {
  return CompileWithLayouts(true, Text, Includes, File);
}

Outcome CompileLoose(const std::string& Text, const std::map<std::string, std::string>& Includes,
                     const std::string& File) {
  return CompileWithLayouts(false, Text, Includes, File);
}

std::string StrictWrap(const std::string& Declarations, const std::string& Body) {
  return "formset guid = 11111111-2222-3333-4455-66778899AABB, title = STR_1, help = STR_EMPTY,\n"
         "  classguid = 940591D7-BF74-4A56-AFAC-F7A02BEAE023,\n"
         "  class = 0xC1, subclass = 0;\n"
         "varstore Vars;\n" +
         Declarations + "form formid = 0x1, title = STR_2;\n" + Body + "endform;\nendformset;\n";
}

std::string Wrap(const std::string& Declarations, const std::string& Body) {
  return "formset guid = 11111111-2222-3333-4455-66778899AABB, title = 1, help = 0x20E,\n"
         "  classguid = 940591D7-BF74-4A56-AFAC-F7A02BEAE023,\n"
         "  class = 0xC1, subclass = 0;\n" +
         Declarations + "form formid = 0x1, title = 2;\n" + Body + "endform;\nendformset;\n";
}

std::vector<uint8_t> FormBody(const std::vector<uint8_t>& Package) {
  // Opcodes start after the first 4 bytes. The low 7 bits of the second byte of an opcode are its
  // length, so the walk steps from opcode to opcode until it meets a FORM (0x01).
  size_t At = 4;
  while (At + 1 < Package.size() && Package[At] != 0x01) At += Package[At + 1] & 0x7F;
  // Needs room for the 6-byte FORM opcode and the two closing ENDs of 2 bytes each. With FORM at
  // 43, the package must hold at least 43 + 6 + 4 = 53 bytes; a package without a form also ends
  // here and gives an empty body.
  if (At + 6 > Package.size() || Package.size() < 4 + At + 6) return {};
  // The package ends with the END of form 0x1 (if it is the last form) and
  // the END of the form set.
  return std::vector<uint8_t>(Package.begin() + static_cast<long>(At + 6), Package.end() - 4);
}

std::vector<uint8_t> Opcodes(const std::vector<uint8_t>& Package) {
  std::vector<uint8_t> Ops;
  for (size_t At = 4; At + 1 < Package.size();) {
    uint8_t Length = Package[At + 1] & 0x7F;
    // An opcode is at least its own 2-byte header; a length of 0 would also keep At in place and
    // loop forever. The opcodes gathered so far are returned.
    if (Length < 2) break;
    Ops.push_back(Package[At]);
    At += Length;
  }
  return Ops;
}

}  // namespace formtest
