// Variables the operating system may have written, with any size,
// attributes and bytes, into everything that reads them: the entry point
// (HddOptions), the End-of-DXE refresh (PlatformSupport) and the fill
// (KX_TAGS, PlatformSupport, KxCpuFlags, SetupMemFlags, FactoryConfig,
// BuildId, BornOnDate, BiosInstallDate), and PlatformLang, which none of
// them reads (the driver's own string reads do). Each record replaces any
// variable of its name, the status variables the start wrote included.
//
// Input: records of [variable index, attribute choice, 16-bit size, bytes];
// the size is taken modulo 1100 and the bytes are what is left if shorter.
// The standard machine's SMBIOS table is published, so that the fill runs
// whole. The post-conditions are those of fuzz::StartAndFill.
#include "FuzzSupport.h"
#include "core/SetupVariables.h"
#include "sim/Smbios.h"

namespace {

constexpr EFI_GUID kManufacturingGuid = {0x8C372886, 0xD814, 0x4E20, {0xA7, 0xC9, 0x88, 0xF1, 0xA7, 0x62, 0x95, 0xFA}};

struct Read {
  const char16_t* name;
  const EFI_GUID* guid;
};
const Read kReads[] = {
    {u"HddOptions", &SetupVariableGuid},    {u"PlatformSupport", &SetupVariableGuid},
    {u"KX_TAGS", &SetupVariableGuid},       {u"KxCpuFlags", &SetupVariableGuid},
    {u"SetupMemFlags", &SetupVariableGuid}, {u"FactoryConfig", &FactoryVariableGuid},
    {u"BuildId", &FactoryVariableGuid},     {u"BornOnDate", &kManufacturingGuid},
    {u"BiosInstallDate", &SetupVariableGuid}, {u"PlatformLang", &gEfiGlobalVariableGuid},
};
const UINT32 kAttributes[] = {0x7, 0x6, 0x3, 0x2, 0x1, 0x27, 0x47};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Reader in(data, size);
  std::vector<fuzz::StartVariable> variables;
  while (!in.Empty() && variables.size() < 16) {
    const Read& read = kReads[in.Byte() % std::size(kReads)];
    const UINT32 attributes = kAttributes[in.Byte() % std::size(kAttributes)];
    const std::size_t length = in.Word() % 1100;
    variables.push_back({read.name, *read.guid, attributes, in.Take(length)});
  }
  static const fuzz::Bytes table = sim::MachineProfile::Default().smbios.Bytes();
  fuzz::StartAndFill(&table, variables);
  return 0;
}
