// Packages (any bytes) into the IFR reader and the dump tool: the input is
// read as whatever container it looks like (package list, package array,
// bare forms or string package), strictly, leniently and with the
// project's conventions; whatever reads is dumped, as an outline and as an
// opcode listing. Afterwards: a refusal carries a message and an offset
// inside the input, and nothing throws.
#include <sstream>

#include "Dump.h"
#include "FuzzSupport.h"
#include "ifr/Reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  for (int mode = 0; mode < 3; ++mode) {
    ifr::ReadOptions options;
    options.lenient = mode == 1;
    options.conventions = mode == 2;
    auto read = ifr::ReadPackages(bytes, options);
    if (!read) {
      FUZZ_CHECK(!read.error().message.empty());
      FUZZ_CHECK(read.error().offset <= size);
      continue;
    }
    for (bool opcodes : {false, true}) {
      ifrdump::DumpOptions dump;
      dump.opcodes = opcodes;
      dump.listStrings = opcodes;
      std::ostringstream out, err;
      const bool ok = ifrdump::Dump(*read, dump, out, err);
      if (!ok) FUZZ_CHECK(!err.str().empty());
    }
  }
  return 0;
}
