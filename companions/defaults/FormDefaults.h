// The standard defaults of the registered form data, applied through the
// configuration routing service.
//
// The defaults come from the form packages themselves: every package list
// with forms in the HII database is exported (EFI_HII_DATABASE_PROTOCOL
// ExportPackageLists) and its IFR read here. The routing service's
// ALTCFG answers are not used: OVMF's router builds them only inside
// ExtractConfig (ExportConfig is disabled there) and the simulated router
// keeps none, whereas every HII database exports its package lists.
//
// For each one-of, numeric and check box with storage (default store 0):
// the value of a DEFAULT opcode with DefaultId 0 in the question's scope,
// else the option flagged as standard default (a one-of) or the
// check-box flag, else what a UEFI browser gives a question without one:
// the first option, the minimum, an unchecked box. A question inside a
// DISABLE_IF whose condition holds over the stored values (the hidden
// helper questions) is left out; a condition that cannot be evaluated
// disables nothing. Bytes beyond a varstore's declared size are left out.
//
// The values go to the form set's own driver through RouteConfig
// (ConfigHdr with the PATH of the device path on the package list's driver
// handle, one OFFSET/WIDTH/VALUE element per question), so the driver
// merges them into the stored variable: bytes that no question covers keep
// their value, attributes stay, and a variable that does not exist is not
// created (its EFI_NOT_FOUND is not an error). Every default is read
// before the first store.
#pragma once

#include "efi/Uefi.h"

namespace companion {

// Applies the standard defaults of every registered form set, or only of
// the form set with the GUID OnlyFormSet. EFI_NOT_FOUND when no such form
// set is registered (or the HII database or the routing service is
// absent), EFI_OUT_OF_RESOURCES when memory runs out before anything is
// stored, else EFI_SUCCESS or the first store error (the other varstores
// are still stored).
EFI_STATUS ApplyStandardDefaults(const EFI_GUID* OnlyFormSet);

// The first start of a platform: every varstore of the registered form
// sets (in the namespace Namespace; every namespace when it is NULL) that
// some question binds (hidden helpers included) and whose variable does
// not exist is created (non-volatile, boot and runtime access, the
// varstore's size, zeros) and then takes its standard defaults as above.
// Existing variables are not touched. The same results as
// ApplyStandardDefaults.
EFI_STATUS CreateMissingSettings(const EFI_GUID* Namespace);

}  // namespace companion
