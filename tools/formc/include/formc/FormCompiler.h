// Form compiler: one form source (.vfr) -> one HII forms package.
//
// The language, statement by statement (every statement ends with ';';
// '//' and '/* */' are comments; numbers are decimal or 0x hexadecimal;
// a string is a name of the en-US catalogue, such as STR_X, or 0 for none
// (outside strict mode also a number); GUIDs are written 8-4-4-4-12):
//
//   include "FILE";                                       at any statement boundary
//   guid NAME = 12345678-1234-1234-1234-123456789ABC;   a GUID alias, before the first form
//   formset guid = G, title = S, help = S, classguid = G, class = N, subclass = N;
//     varstore NAME;                                     varid, guid, size from NAME's layout
//     varstore NAME, varid = N, guid = G, size = N;      must agree with NAME's layout, if any
//     form formid = N, title = S;
//       subtitle text = S [, help = S];
//       text prompt = S, help = S, text = S;
//       goto formid = N, questionid = N [, name = Q], prompt = S, help = S [, flags = F];
//       action questionid = N [, name = Q], prompt = S, help = S [, flags = F] [, config = S];
//       endaction;
//       oneof questionid = N [, name = Q], prompt = S, help = S, varid = STORAGE [, flags = F];
//         option text = S, value = N [, flags = DEFAULT];
//         default value = N [, defaultid = 0|1];
//       endoneof;
//       checkbox questionid = N [, name = Q], prompt = S, help = S, varid = STORAGE [, flags = F];
//       endcheckbox;                                      (options allowed inside)
//       numeric questionid = N [, name = Q], prompt = S, help = S, varid = STORAGE [, flags = F],
//               minimum = N, maximum = N, step = N;
//       endnumeric;                                       (a default allowed inside)
//       date questionid = N [, name = Q], prompt = S, help = S [, flags = F];  default value = 2015/01/01;  enddate;
//       time questionid = N [, name = Q], prompt = S, help = S [, flags = F];  default value = 12:30:00;    endtime;
//       helper questionid = N [, name = Q], varid = STORAGE;   (hidden helper, see below)
//       label N;
//     endform;
//   endformset;
//
// STORAGE is VARIABLE.FIELD, a field of the varstore's layout (formc
// --layouts, see formc/Layouts.h): the width is the field's (1 byte for a
// checkbox; 1 or 2 for a numeric; 1, 2 or 4 for a one-of; a text field
// longer than 4 bytes cannot be bound); 'width = N' may follow and must
// equal it. Outside strict mode STORAGE may also be NAME[offset] with
// 'width = 1|2|4' (optional for a checkbox: 1).
//
// Question names (name = Q) are unique within the form set; conditions
// refer to questions by name, before or after the question that carries it.
//
// Conditions enclose statements (or, at form-set level, whole forms):
//   suppressif | grayoutif | disableif EXPR;  ...  endif;
// EXPR: comparisons, TRUE, FALSE, 'not', 'and', 'or' and parentheses ('not'
// binds tightest, then 'and', then 'or'; binary operators group from the
// left). A comparison is 'ideqval Q OP V' with Q a question name (outside
// strict mode also a question id), expanded into EQ_ID_VAL opcodes in
// postfix order, in the order written:
//   ideqval Q == v   ->  Q == v
//   ideqval Q != v   ->  NOT (Q == v)
//   ideqval Q < k    ->  Q == 0 OR Q == 1 OR ... OR Q == k-1   (1 <= k <= 256)
//   ideqval Q >= k   ->  NOT (Q == 0 OR ... OR Q == k-1)
// so "hidden unless Q >= 3" is 'suppressif ideqval Q < 3;'. Nothing else
// is rewritten or shared between conditions: consecutive items share one
// condition scope only when the source puts them inside one. A condition
// of one opcode stands alone; one of several opcodes carries the scope bit
// on its first opcode and one END after its last.
//
// Hidden helpers: 'helper' stands directly inside a 'disableif TRUE;'
// block in the last form (no form may follow it). It emits a NUMERIC with
// prompt 0, help 0, question flags 0, flags 0x10 | width (1 or 2 bytes),
// minimum 0, maximum 255 or 65535, step 0, and its END.
//
// Question ids: 1 to 0xFFFF, unique within the form set; ids from 0x1000
// unique across all form sets of one formc run (CheckFormSetsTogether).
//
// Flags: questions INTERACTIVE, RESET_REQUIRED; checkbox CHECKBOX_DEFAULT
// (and CHECKBOX_DEFAULT_MFG); date STORAGE_TIME, YEAR_SUPPRESS,
// MONTH_SUPPRESS, DAY_SUPPRESS; time STORAGE_TIME, HOUR_SUPPRESS,
// MINUTE_SUPPRESS, SECOND_SUPPRESS; option DEFAULT (and MFG_DEFAULT); '0'
// for none. The manufacturing flags exist for compiler tests only: strict
// mode refuses them.
//
// Always refused: a string whose catalogue name is an unused placeholder
// (STR_UNUSED_0x...), a varstore of a code-only variable (no varid in its
// layout). Strict mode (formc --strict, the build) also refuses: a string
// given by a number other than 0; storage by offset; a condition on a
// question number; a varstore without a layout; question ids below 0x1000
// that do not count 1, 2, 3, ... in order of appearance (opcode order);
// a varstore after a condition (the stream order FORM_SET, CLASS,
// SUBCLASS, two DEFAULTSTOREs, VARSTOREs, FORMs); a second standard
// default of a question (checkbox flag, flagged option, default
// statement); any manufacturing default (MFG_DEFAULT, CHECKBOX_DEFAULT_MFG,
// defaultid = 1); a default statement on a 1-byte question (a 6-byte
// DEFAULT; DEFAULTs are 7 bytes on a 2-byte question, 8 on a time, 9 on a
// date or a 4-byte one-of). The IFR reader checks the same rules with
// ReadOptions::conventions.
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
