// Helpers of the form compiler tests: a small English catalogue and a
// wrapper that compiles a form body inside a fixed form-set header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formc/FormCompiler.h"
#include "strc/StringPackages.h"

namespace formtest {

// Ids 0x1-0x10 (STR_1 ... STR_16), 0x20E (STR_EMPTY) and 0x3F3-0x3F6.
const hiic::StringCatalogue& Catalogue();

struct Outcome {
  bool Ok = false;
  std::string Error;  // "file:line:column: message" of the first error
  hiic::CompiledFormSet FormSet;
};

Outcome CompileText(const std::string& Text, const std::string& File = "t.vfr");

// The fixed header (3 lines) plus Declarations, then form 0x1 holding
// Body, then endform and endformset. The header takes lines 1-3, so the
// first line of Declarations is line 4.
std::string Wrap(const std::string& Declarations, const std::string& Body);

// The opcodes between the FORM opcode of form 0x1 and its END.
std::vector<uint8_t> FormBody(const std::vector<uint8_t>& Package);

// Top-level walk: the opcode bytes of every opcode in stream order.
std::vector<uint8_t> Opcodes(const std::vector<uint8_t>& Package);

}  // namespace formtest
