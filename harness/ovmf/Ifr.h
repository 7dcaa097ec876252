// A small reader of the forms package of an exported package list: the
// form-set header, the buffer varstores and the prompts of one form (the
// top form unless another is asked for) that are shown unconditionally.
// Enough for the checks and the browser walk; it is not a validator.
#pragma once

#include "Harness.h"

namespace harness {

struct VarStoreInfo {
  EFI_GUID Guid;
  UINT16 Id;
  UINT16 Size;
  CHAR16 Name[64];
};

inline constexpr UINTN kMaxVarStores = 128;
inline constexpr UINTN kMaxFormItems = 64;

struct FormSetInfo {
  BOOLEAN HasFormSet;     // a FORM_SET opcode was found
  BOOLEAN Malformed;      // an opcode ran past the package or had length 0
  UINTN MalformedOffset;  // offset in the forms package
  EFI_GUID Guid;
  UINT16 Title;
  UINT16 Help;
  EFI_GUID ClassGuid;
  UINTN FormCount;
  UINT16 TopFormId;
  UINT16 TopFormTitle;
  UINTN VarStoreCount;
  VarStoreInfo VarStores[kMaxVarStores];
  // The form whose items are listed: the top form, or the one asked for.
  BOOLEAN ItemsFormFound;
  UINT16 ItemsFormId;
  UINT16 ItemsFormTitle;
  UINTN ItemCount;
  UINT16 Items[kMaxFormItems];  // prompt string ids of the items outside suppress and disable scopes, in form order
};

// Reads the first forms package of the package list registered under
// Handle, listing the items of form ItemsForm (0: the first form). The
// result is a new pool block; EFI_NOT_FOUND when the list has no forms
// package.
EFI_STATUS ReadFormSet(EFI_HII_HANDLE Handle, FormSetInfo** Info, UINT16 ItemsForm = 0);

// Reads a string of a package list in a language into a new pool string.
EFI_STATUS ReadString(EFI_HII_HANDLE Handle, const char* Language, EFI_STRING_ID Id, CHAR16** Text);

}  // namespace harness
