// Variable layouts: the one definition of every setup variable (name,
// namespace, VarStoreId, size and named fields) that the form sources, the
// driver and the tests read. Layout files (.layout) use the lexer of the
// form language; statements end with ';':
//
//   guid SetupVariableGuid = FB3B9ECE-4ABA-4933-B49D-B4D67D892351;
//   variable PlatformSupport, varid = 0x000A, guid = SetupVariableGuid, size = 39;
//     field PrimaryBatteryPresent = 0;            byte 0, width 1 (the default)
//     field DataTransferTimeout = 2, width = 2;   2- and 4-byte fields little-endian
//   endvariable;
//   variable BiosInstallDate, guid = SetupVariableGuid, size = 16;   no varid: code only
//   endvariable;
//
// GUID names are shared by all layout files of one set and may be used
// before the file that defines them (the set is resolved as a whole).
// Checked, as file:line:column errors: unique GUID names, variable names
// and varids across the set; size 1 to 65535; every field inside its
// variable; no two fields overlapping; field names unique within their
// variable; field width 1, 2 or 4, or a text field longer than 4 bytes (for
// code use only: no question may bind it); names the generated header
// keeps for itself are refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formc/FormCompiler.h"
#include "strc/Diagnostic.h"

namespace hiic {

struct LayoutField {
  std::string Name;
  uint32_t Offset = 0;
  uint32_t Width = 1;
  SourcePos Pos;
};

struct LayoutVariable {
  std::string Name;
  std::optional<uint16_t> VarId;  // absent: used by code only, never a varstore
  Guid VendorGuid;
  std::string GuidName;  // the GUID name used, empty for a literal GUID
  uint32_t Size = 0;
  std::vector<LayoutField> Fields;  // in source order
  SourcePos Pos;

  const LayoutField* FindField(std::string_view FieldName) const;
};

struct LayoutGuid {
  std::string Name;
  Guid Value;
  SourcePos Pos;
};

struct LayoutSet {
  std::vector<LayoutGuid> Guids;
  std::vector<LayoutVariable> Variables;  // in file and source order
  std::vector<std::string> Files;

  const LayoutVariable* Find(std::string_view Name) const;
};

// Parses one layout file into Set (GUID names stay unresolved until
// ResolveLayouts). Returns false with the first error in Errors.
bool ParseLayoutSource(std::string_view Text, const std::string& File, LayoutSet& Set, Diagnostics& Errors);

// Resolves GUID names and checks the rules that span files (unique names and
// varids). Returns false with the errors found in Errors.
bool ResolveLayouts(LayoutSet& Set, Diagnostics& Errors);

// Reads, parses and resolves the files in the given order.
bool LoadLayouts(const std::vector<std::string>& Paths, LayoutSet& Set, Diagnostics& Errors);

// The generated freestanding header "forms/SetupLayouts.h": namespace
// SetupLayout with one namespace per variable (Name, VendorGuid, VarStoreId
// when it has one, Size, one Field per field) and the table Variables of
// every variable and its fields.
std::string LayoutHeaderSource(const LayoutSet& Set);

}  // namespace hiic
