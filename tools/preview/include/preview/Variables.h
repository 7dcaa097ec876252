// `setup-preview vars`: the machine's variables as text, and changes to
// the non-volatile ones, in hexadecimal and by the fields of the generated
// layout table (forms/SetupLayouts.h).
//
//   vars list       one line per variable, in GetNextVariableName order:
//                     <name>  <namespace GUID>  <attributes>  <size> bytes
//   vars get NAME   a heading line like the list's, the bytes (16 a row:
//                   "  0000  01 00 ..."), then, for a variable of the layout
//                   table, one line per field:
//                     "  <field>  @<offset>  <width>  = <value>"
//                   with a field of up to 8 bytes as its little-endian
//                   number ("1 (0x01)"), a longer one as "text:..." when it
//                   holds UTF-16 text (printable, zero-padded) and as
//                   "hex:..." otherwise.
//   vars get NAME FIELD   only that field's value ("1", "text:...", "hex:...")
//   vars set NAME FIELD=VALUE|@OFFSET=VALUE ...
//                   values as in machine profiles (a number, "text:...",
//                   "hex:..."); @OFFSET writes bytes at an offset (a number
//                   0-255 for one byte, or hex bytes). Only non-volatile
//                   variables; one that does not exist yet is created when
//                   the layout table has it (its size, zero bytes, NV|BS|RT).
//                   Nothing is written unless every assignment is valid.
// A NAME that several namespaces hold needs --guid ("setup", "factory",
// "global" or a GUID).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "efi/Uefi.h"
#include "sim/VariableStore.h"

namespace preview {

std::string VariableListText(const sim::VariableStore& store);

// The variable named `name` (in `guid` when given); nullopt with *error
// when there is none or the name is ambiguous.
std::optional<sim::Variable> FindVariable(const sim::VariableStore& store, const std::string& name,
                                          const std::optional<EFI_GUID>& guid, std::string* error);

std::string VariableText(const sim::Variable& variable);
std::optional<std::string> FieldText(const sim::Variable& variable, const std::string& field, std::string* error);
// The value text of a field's bytes (see above).
std::string FieldValueText(const std::vector<std::uint8_t>& bytes);

// Applies the assignments to the variable (created from the layout when
// missing) and stores it; false with *error, the store unchanged, when any
// assignment is invalid or the store refuses.
bool SetVariableFields(sim::VariableStore& store, const std::string& name, const std::optional<EFI_GUID>& guid,
                       const std::vector<std::string>& assignments, std::string* error);

// "setup", "factory", "global" or a GUID.
std::optional<EFI_GUID> ParseNamespace(const std::string& text);
std::string AttributeNames(UINT32 attributes);  // "NV|BS|RT"

}  // namespace preview
