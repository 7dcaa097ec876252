// Small text helpers shared by the reader's messages and the tools.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ifr/Model.h"

namespace ifr {

// "SUPPRESS_IF", "ONE_OF", ...; "OPCODE_0x4A" for values without a name.
std::string OpcodeName(std::uint8_t opcode);

// "0x1F" style upper-case hex with at least `digits` digits.
std::string Hex(std::uint64_t value, int digits = 1);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view text);

// Expression in infix form, e.g. "(q0x1F == 0x1 OR NOT q0x20 == 0x0)".
std::string FormatExpression(const Expression& expression);

const char* ConditionKindName(ConditionKind kind);  // "SUPPRESS_IF", ...
const char* StatementKindName(StatementKind kind);  // "subtitle", "one-of", ...

}  // namespace ifr
