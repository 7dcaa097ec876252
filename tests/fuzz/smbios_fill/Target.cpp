// SMBIOS structure tables (any bytes) into the system-information fill: the
// standard platform with the input as its table, the driver started, the
// fill run. The post-conditions are those of fuzz::StartAndFill.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Bytes table(data, data + size);
  fuzz::StartAndFill(&table, {});
  return 0;
}
