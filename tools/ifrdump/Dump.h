// Readable text of decoded packages.
#pragma once

#include <ostream>
#include <string>

#include "ifr/Model.h"

namespace ifrdump {

struct DumpOptions {
  std::string language;      // string package used to resolve string ids; empty: the first one
  bool listStrings = false;  // also print every string of that language
};

// Prints the packages; returns false (after a message on `err`) when the
// requested language has no string package.
bool Dump(const ifr::Packages& packages, const DumpOptions& options, std::ostream& out, std::ostream& err);

}  // namespace ifrdump
