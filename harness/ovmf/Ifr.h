// A small reader of the forms package of an exported package list: the
// form-set header, the buffer varstores and the prompts of the top form
// that are shown unconditionally. Enough for the checks and the browser
// walk; it is not a validator.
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
inline constexpr UINTN kMaxTopItems = 64;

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
  UINTN TopItemCount;
  UINT16 TopItems[kMaxTopItems];  // prompt string ids, in form order
};

// Reads the first forms package of the package list registered under
// Handle. The result is a new pool block; EFI_NOT_FOUND when the list has
// no forms package.
// TRUE for the opcodes a browser draws as an item of a form (subtitles,
// texts, gotos, actions and the questions with a value).
BOOLEAN IsShownStatement(UINT8 OpCode);

EFI_STATUS ReadFormSet(EFI_HII_HANDLE Handle, FormSetInfo** Info);
// The same, with the Top* fields describing form FormId (0: the first form)
// instead of the first form; TopFormTitle stays 0 when there is no such form.
EFI_STATUS ReadForm(EFI_HII_HANDLE Handle, UINT16 FormId, FormSetInfo** Info);

// Reads a string of a package list in a language into a new pool string.
EFI_STATUS ReadString(EFI_HII_HANDLE Handle, const char* Language, EFI_STRING_ID Id, CHAR16** Text);

}  // namespace harness
