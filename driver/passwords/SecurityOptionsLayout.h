// The fields of KX_SecurityOptions that the password actions and the
// policy box read (Setup namespace, 15 bytes).
#pragma once

#include "efi/Uefi.h"

namespace SecurityOptionsLayout {
inline constexpr CHAR16 Name[] = u"KX_SecurityOptions";
inline constexpr UINTN Size = 15;
inline constexpr UINTN MinimumLength = 0;        // bytes 0-1, 16-bit: minimum password length, 4..32
inline constexpr UINTN SymbolRequired = 2;       // 1: a symbol is required
inline constexpr UINTN NumberRequired = 3;       // 1: a number is required
inline constexpr UINTN UpperCaseRequired = 4;    // 1: an upper-case character is required
inline constexpr UINTN LowerCaseRequired = 5;    // 1: a lower-case character is required
inline constexpr UINTN SpacesAllowed = 6;        // 1: spaces are allowed
inline constexpr UINTN ClearPasswordJumper = 11; // 1: the clear-password jumper is honoured
}  // namespace SecurityOptionsLayout
