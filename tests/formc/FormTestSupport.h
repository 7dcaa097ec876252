// Helpers of the form compiler tests: a small English catalogue and a
// wrapper that compiles a form body inside a fixed form-set header.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "formc/FormCompiler.h"
#include "formc/Layouts.h"
#include "strc/StringPackages.h"

namespace formtest {

// Ids 0x1-0x10 (STR_1 ... STR_16), 0x11 (STR_UNUSED_0x11, an empty
// placeholder), 0x20E (STR_EMPTY) and 0x3F3-0x3F6.
const hiic::StringCatalogue& Catalogue();

// The layouts of the strict-mode tests, file "t.layout" (LayoutText):
// Vars (varid 0x1A, 8 bytes: Flag 0, Mode 1, Count 2-3, Big 4-7), Wide
// (varid 0x8000, 16 bytes: Text 0-15, a text field) and CodeOnly (no
// varid, 4 bytes).
extern const char* const LayoutText;
const hiic::LayoutSet& Layouts();

struct Outcome {
  bool Ok = false;
  std::string Error;  // "file:line:column: message" of the first error
  hiic::CompiledFormSet FormSet;
};

Outcome CompileText(const std::string& Text, const std::string& File = "t.vfr");

// Strict mode over Layouts(); Includes maps the paths of included files to
// their texts (nothing is read from disk).
Outcome CompileStrict(const std::string& Text, const std::map<std::string, std::string>& Includes = {},
                      const std::string& File = "t.vfr");
// The same without strict mode (layouts and includes as above).
Outcome CompileLoose(const std::string& Text, const std::map<std::string, std::string>& Includes = {},
                     const std::string& File = "t.vfr");

// Like Wrap, with names for every string and the varstore Vars from its
// layout: the header takes lines 1-4 (line 4: 'varstore Vars;'), so the
// first line of Declarations is line 5; with no Declarations the form is
// line 5 and the body starts at line 6.
std::string StrictWrap(const std::string& Declarations, const std::string& Body);

// The fixed header (3 lines) plus Declarations, then form 0x1 holding
// Body, then endform and endformset. The header takes lines 1-3, so the
// first line of Declarations is line 4.
std::string Wrap(const std::string& Declarations, const std::string& Body);

// The opcodes between the FORM opcode of form 0x1 and its END.
std::vector<uint8_t> FormBody(const std::vector<uint8_t>& Package);

// Top-level walk: the opcode bytes of every opcode in stream order.
std::vector<uint8_t> Opcodes(const std::vector<uint8_t>& Package);

}  // namespace formtest
