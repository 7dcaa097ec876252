// Readable text of decoded packages.
#pragma once

#include <ostream>
#include <span>
#include <string>

#include "forms/SetupLayouts.h"
#include "ifr/Model.h"

namespace ifrdump {

struct DumpOptions {
  std::string language;      // string package used to resolve string ids; empty: the first one
  bool listStrings = false;  // also print every string of that language
  bool opcodes = false;      // the opcode listing instead of the outline of the forms
  // The variable layouts that name the storage of questions.
  std::span<const SetupLayout::VariableEntry> layouts = SetupLayout::Variables;
};

// Prints the packages: the containers and string packages, then each forms
// package as an outline (form sets, varstores, forms, their items with
// storage by layout field, conditions in words as nested blocks) or, with
// `opcodes`, as the opcode listing. Strings are resolved in the packages'
// own string packages or, when they have none, in those of `strings`.
// Returns false (after a message on `err`) when the requested language has
// no string package.
bool Dump(const ifr::Packages& packages, const DumpOptions& options, std::ostream& out, std::ostream& err,
          const ifr::Packages* strings = nullptr);

// "Variable.Field" of the layout field at that place of the varstore named
// `varStore`, or "Variable byte N" (bytes N-M for a wider span) when no
// field fits exactly.
std::string StorageName(std::span<const SetupLayout::VariableEntry> layouts, const std::string& varStore,
                        std::uint16_t offset, std::size_t width);

}  // namespace ifrdump
