// Small conversions for readable assertions on UTF-16 texts.
#pragma once

#include <cstdio>
#include <string>

#include "efi/UefiBase.h"

namespace testtext {

// ASCII stays as it is; every other unit is shown as \uXXXX.
inline std::string Show(const CHAR16* text, std::size_t length) {
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned unit = text[i];
    if (unit >= 0x20 && unit < 0x7F) {
      out += static_cast<char>(unit);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", unit);
      out += escaped;
    }
  }
  return out;
}

inline std::string Show(const std::u16string& text) { return Show(text.data(), text.size()); }

}  // namespace testtext
