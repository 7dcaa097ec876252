// Every variable the driver reads, as the operating system may have left
// it: wrong sizes (empty, one byte, one byte short, one byte long, a page)
// and wrong attributes (volatile, boot-service only, with time-based
// authentication) - read by the start-up status variables, the End-of-DXE
// refresh and the fill over the standard machine's table. The outcome of
// every case is the safe one: nothing is read past the stored bytes, no
// pool block is left, no variable is created beyond those the driver
// writes, and the simulated firmware sees no misuse (fuzz::StartAndFill's
// checks, run under AddressSanitizer).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/SetupVariables.h"
#include "sim/Smbios.h"
#include "sim/Text.h"

namespace {

constexpr EFI_GUID kManufacturingGuid = {0x8C372886, 0xD814, 0x4E20, {0xA7, 0xC9, 0x88, 0xF1, 0xA7, 0x62, 0x95, 0xFA}};

struct ReadVariable {
  const char16_t* name;
  const EFI_GUID* guid;
  std::size_t size;  // the size the driver expects
};

const ReadVariable kRead[] = {
    {u"HddOptions", &SetupVariableGuid, 8},      {u"PlatformSupport", &SetupVariableGuid, 39},
    {u"KX_TAGS", &SetupVariableGuid, 324},       {u"KxCpuFlags", &SetupVariableGuid, 4},
    {u"SetupMemFlags", &SetupVariableGuid, 4},   {u"FactoryConfig", &FactoryVariableGuid, 500},
    {u"BuildId", &FactoryVariableGuid, 112},     {u"BornOnDate", &kManufacturingGuid, 8},
    {u"BiosInstallDate", &SetupVariableGuid, 16}, {u"PlatformLang", &gEfiGlobalVariableGuid, 6},
};

struct OsCase {
  ReadVariable variable;
  std::size_t size;
  UINT32 attributes;
};

std::vector<OsCase> Cases() {
  std::vector<OsCase> cases;
  for (const auto& v : kRead) {
    // The right size with the right attributes is what every other test
    // runs; here each wrong size with the usual attributes, and the right
    // size with each wrong attribute set.
    for (std::size_t size : {std::size_t{1}, v.size - 1, v.size + 1, std::size_t{4096}}) cases.push_back({v, size, 0x7u});
    for (UINT32 attributes : {0x6u, 0x2u, 0x27u}) cases.push_back({v, v.size, attributes});
  }
  return cases;
}

class OsVariables : public ::testing::TestWithParam<OsCase> {};

TEST_P(OsVariables, AreReadSafely) {
  const OsCase& c = GetParam();
  const fuzz::Bytes table = sim::MachineProfile::Default().smbios.Bytes();
  // A text-like value without any terminator: digits all through.
  fuzz::Bytes digits(c.size, '9');
  fuzz::StartAndFill(&table, {{c.variable.name, *c.variable.guid, c.attributes, digits}});
}

INSTANTIATE_TEST_SUITE_P(Table, OsVariables, ::testing::ValuesIn(Cases()), [](const auto& info) {
  const OsCase& c = info.param;
  return sim::Utf8Of(c.variable.name) + "_" + std::to_string(c.size) + "_attr" + std::to_string(c.attributes);
});

}  // namespace
