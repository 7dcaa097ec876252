// Form compiler: one form source (.vfr) -> one HII forms package.
//
// The language, statement by statement (every statement ends with ';';
// '//' and '/* */' are comments; numbers are decimal or 0x hexadecimal;
// a string is a number or a name of the en-US catalogue, such as STR_X;
// GUIDs are written 8-4-4-4-12):
//
//   guid NAME = 12345678-1234-1234-1234-123456789ABC;   a GUID alias
//   formset guid = G, title = S, help = S, classguid = G, class = N, subclass = N;
//     varstore NAME, varid = N, guid = G, size = N;      before the first form
//     form formid = N, title = S;
//       subtitle text = S [, help = S];
//       text prompt = S, help = S, text = S;
//       goto formid = N, questionid = N, prompt = S, help = S [, flags = F];
//       action questionid = N, prompt = S, help = S [, flags = F] [, config = S];
//       endaction;
//       oneof questionid = N, prompt = S, help = S, varid = NAME[offset], width = 1|2|4 [, flags = F];
//         option text = S, value = N [, flags = DEFAULT];
//         default value = N [, defaultid = 0|1];
//       endoneof;
//       checkbox questionid = N, prompt = S, help = S, varid = NAME[offset] [, width = 1] [, flags = F];
//       endcheckbox;                                      (options allowed inside)
//       numeric questionid = N, prompt = S, help = S, varid = NAME[offset], width = 1|2 [, flags = F],
//               minimum = N, maximum = N, step = N;
//       endnumeric;                                       (a default allowed inside)
//       date questionid = N, prompt = S, help = S [, flags = F];  default value = 2015/01/01;  enddate;
//       time questionid = N, prompt = S, help = S [, flags = F];  default value = 12:30:00;    endtime;
//       label N;
//     endform;
//   endformset;
//
// Conditions enclose statements (or, at form-set level, whole forms):
//   suppressif | grayoutif | disableif EXPR;  ...  endif;
// EXPR: 'ideqval QUESTIONID == VALUE', TRUE, FALSE, 'not', 'and', 'or' and
// parentheses ('not' binds tightest, then 'and', then 'or'; binary operators
// group from the left). The expression is encoded in postfix order exactly
// as written: nothing is rewritten or shared between conditions. Equality
// is the only comparison, so a rule such as "hidden unless question 0x2F
// >= 3" is spelled out in the source, e.g.
//   suppressif ideqval 0x2F == 0 or ideqval 0x2F == 1 or ideqval 0x2F == 2;
// and "question 0x2E != 0" as 'not ideqval 0x2E == 0'. Consecutive items
// share one condition scope only when the source puts them inside one.
// A condition of one opcode stands alone; one of several opcodes carries
// the scope bit on its first opcode and one END after its last.
//
// Flags: questions INTERACTIVE, RESET_REQUIRED; checkbox CHECKBOX_DEFAULT;
// date STORAGE_TIME, YEAR_SUPPRESS, MONTH_SUPPRESS, DAY_SUPPRESS; time
// STORAGE_TIME, HOUR_SUPPRESS, MINUTE_SUPPRESS, SECOND_SUPPRESS; option
// DEFAULT; '0' for none.
//
// Derived bytes: the two default stores (ids 0 and 1, name 0) follow CLASS
// and SUBCLASS; one-of flags are width | 0x10 with min = lowest option value,
// max = highest, step 0; numeric flags width | 0x10 with the range as
// written; option flags and type repeat the question's width; no storage is
// VarStoreId 0 with offset 0xFFFF.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "strc/Diagnostic.h"
#include "strc/StringPackages.h"

namespace hiic {

struct Guid {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0, Data3 = 0;
  uint8_t Data4[8] = {};

  bool operator==(const Guid&) const = default;
  std::string Text() const;            // registry format, upper case
  std::string CppInitializer() const;  // {0x..., 0x..., 0x..., {...}}
};

struct FormSetStats {
  size_t Forms = 0;
  size_t Varstores = 0;
  size_t Questions = 0;       // opcodes with a question header
  size_t DefaultOptions = 0;  // options flagged as standard default
  size_t DefaultOpcodes = 0;
  size_t CheckedCheckboxes = 0;  // checkboxes with CHECKBOX_DEFAULT
  size_t Helpers = 0;            // hidden helper numerics written as 'helper'
  size_t Opcodes = 0;
};

// One question of a compiled form set, in order of appearance.
struct CompiledQuestion {
  uint16_t Id = 0;
  std::string Name;  // empty when the source gives none
  SourcePos Pos;     // of its question id
  std::string Variable, Field;  // bound storage by layout field, empty otherwise
};

struct CompiledFormSet {
  std::string Name;  // the source's file stem, e.g. "UefiDrivers"
  std::string File;
  Guid FormSetGuid;
  std::vector<uint8_t> Package;  // the forms package, header included
  std::vector<uint8_t> Array;    // UINT32 total length, then the package
  FormSetStats Stats;
  std::vector<CompiledQuestion> Questions;
};

struct LayoutSet;

struct CompileOptions {
  // The build's mode: texts by name only, storage by field only,
  // conditions by question name only, question ids below 0x1000 numbered
  // in order of appearance, one standard default per question, no
  // manufacturing default, DEFAULT opcodes of 7, 8 or 9 bytes, the fixed
  // stream order.
  bool Strict = false;
  // The variable layouts that 'varstore NAME;' and 'varid = NAME.FIELD'
  // refer to; null for none.
  const LayoutSet* Layouts = nullptr;
  // Reads an included file; empty: from disk.
  std::function<bool(const std::string& Path, std::string& Text)> ReadInclude;
};

// Compiles one source. Returns false with the first error in Errors.
bool CompileFormSource(std::string_view Text, const std::string& File, const StringCatalogue& Strings,
                       CompiledFormSet& Result, Diagnostics& Errors);
bool CompileFormSource(std::string_view Text, const std::string& File, const StringCatalogue& Strings,
                       const CompileOptions& Options, CompiledFormSet& Result, Diagnostics& Errors);

// Rules over all form sets of one invocation: names and form-set GUIDs
// differ, and every question id of 0x1000 and above occurs in one form set
// only. Returns false with the errors in Errors.
bool CheckFormSetsTogether(const std::vector<CompiledFormSet>& FormSets, Diagnostics& Errors);

// The generated C++ source: the forms arrays "<Name>FormPackage" and the
// FormSetTable in the given order, each entry checked at compile time
// against the header's "<Name>FormSetGuid".
std::string FormsCppSource(const std::vector<CompiledFormSet>& FormSets, const std::vector<std::string>& Inputs);

std::string FormListing(const std::vector<CompiledFormSet>& FormSets);

}  // namespace hiic
