// Fixture for the driver-state check: each of these keeps image-wide
// mutable data outside the driver-state section, or runs code before the
// entry point. The check must name every one of them and nothing else.
#include "efi/UefiBase.h"

extern "C" UINTN StateFixtureComputed();

extern "C" {
UINTN BadPlainGlobal;            // .bss
UINTN BadInitialisedGlobal = 7;  // .data
}

namespace {
UINTN BadHiddenGlobal;                            // .bss, local symbol
UINTN BadDynamicGlobal = StateFixtureComputed();  // .bss plus a static constructor
}  // namespace

extern "C" UINTN BadStateUse() {
  static UINTN BadFunctionStatic;  // .bss
  return ++BadFunctionStatic + BadPlainGlobal + BadInitialisedGlobal++ + BadHiddenGlobal++ + BadDynamicGlobal;
}
