// Writing constant byte arrays as freestanding C++ for the driver image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hiic {

// "alignas(4) const UINT8 Name[0x...] = { ... };" with 16 bytes a line.
std::string CppByteArray(const std::string& Name, const std::vector<uint8_t>& Bytes);

// The common head of a generated source: what made it and from what.
std::string CppGeneratedHeader(const std::string& Tool, const std::vector<std::string>& Inputs);

}  // namespace hiic
