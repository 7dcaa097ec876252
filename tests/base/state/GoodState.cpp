// Fixture for the driver-state check: everything here is allowed in driver
// code (DRIVER_STATE variables, constant tables, constant tables of
// addresses, string literals). The check must find nothing.
#include "core/DriverState.h"
#include "efi/UefiBase.h"

typedef UINTN (*StateFixtureFunction)(UINTN);

extern "C" UINTN StateFixtureTwice(UINTN Value) { return Value * 2; }

extern "C" {
DRIVER_STATE UINTN StateFixtureCounter = 0;
DRIVER_STATE UINT8 StateFixtureBuffer[16] = {1};
extern const StateFixtureFunction StateFixtureTable[2];
const StateFixtureFunction StateFixtureTable[2] = {StateFixtureTwice, StateFixtureTwice};
extern const CHAR16* const StateFixtureNames[2];
const CHAR16* const StateFixtureNames[2] = {u"one", u"two"};
extern const UINT32 StateFixtureConstants[3];
const UINT32 StateFixtureConstants[3] = {1, 2, 3};
}

extern "C" UINTN StateFixtureUse(UINTN Index) {
  StateFixtureCounter += StateFixtureBuffer[Index % 16];
  return StateFixtureTable[Index % 2](StateFixtureConstants[Index % 3]) + StateFixtureNames[Index % 2][0];
}
