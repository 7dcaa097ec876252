// The password-policy box.
#include "passwords/PasswordPolicy.h"

#include "actions/Dialogs.h"
#include "core/ServiceContext.h"
#include "core/SetupVariables.h"
#include "efi/BaseLib.h"
#include "forms/SetupLayouts.h"
#include "strings/SetupStrings.h"

namespace {

namespace Options = SetupLayout::KX_SecurityOptions;

constexpr EFI_STRING_ID POLICY_TITLE = 0x3CA;           // "Password Policies"
constexpr EFI_STRING_ID POLICY_NOT_MET = 0x367;         // "Error : Doesn't meet the Password Policy requirements "
constexpr EFI_STRING_ID POLICY_CRITERIA = 0x368;        // "Please select another password that meets all ..."
constexpr EFI_STRING_ID POLICY_MINIMUM_LENGTH = 0x369;  // "Password Minimum Length "
constexpr EFI_STRING_ID POLICY_SYMBOL = 0x3CB;          // "At least one symbol is required ..."
constexpr EFI_STRING_ID POLICY_NUMBER = 0x3CC;          // "At least one number is required ..."
constexpr EFI_STRING_ID POLICY_UPPER_CASE = 0x3CD;      // "At least one upper case character is required ..."
constexpr EFI_STRING_ID POLICY_LOWER_CASE = 0x3CE;      // "At least one lower case character is required ..."
constexpr EFI_STRING_ID POLICY_NO_SPACES = 0x36A;       // "Spaces are NOT allowed.                  "
constexpr EFI_STRING_ID POLICY_BUTTON = 0x363;          // "OK"

// The minimum-length line is formatted in a buffer of this many characters.
constexpr UINTN MINIMUM_LENGTH_LINE_CHARACTERS = 500;

// Appends "<0x369> : <length> characters" at *Count; a missing text or a
// short pool leaves the line out.
VOID AppendMinimumLengthLine(CHAR16** List, UINTN* Count, UINT16 MinimumLength) {
  if (*Count >= STRING_LIST_CAPACITY) return;
  CHAR16* Label = GetSetupString(gSetup.SetupStringsHiiHandle, POLICY_MINIMUM_LENGTH);
  if (Label == nullptr) return;
  CHAR16* Line = static_cast<CHAR16*>(BaseAllocateZeroPool(MINIMUM_LENGTH_LINE_CHARACTERS * sizeof(CHAR16)));
  if (Line != nullptr) {
    UnicodeSPrint(Line, MINIMUM_LENGTH_LINE_CHARACTERS * sizeof(CHAR16), u"%s : %d characters", Label,
                  static_cast<int>(MinimumLength));
    FreePoolAndClear(&List[*Count]);
    List[*Count] = Line;
    ++*Count;
  }
  FreePoolAndClear(&Label);
}

VOID AppendIf(BOOLEAN Condition, CHAR16** List, UINTN* Count, EFI_STRING_ID StringId) {
  // A line whose text cannot be read is left out.
  if (Condition) (void)AppendStringToList(List, Count, StringId);
}

}  // namespace

VOID ShowPasswordPolicy(PopupDialogProtocol* Popup) {
  if (gSetup.SetupStringsHiiHandle == nullptr) return;

  UINT8* Stored = nullptr;
  UINTN Size = 0;
  if (ReadWholeVariable(Options::Name, &Options::VendorGuid, reinterpret_cast<VOID**>(&Stored), &Size) != EFI_SUCCESS ||
      Stored == nullptr) {
    FreePoolAndClear(&Stored);
    return;
  }
  // A record too short for the policy bytes is not read past its end.
  if (Size < static_cast<UINTN>(Options::AllowSpaces.Offset) + 1) {
    FreePoolAndClear(&Stored);
    return;
  }

  CHAR16** List = static_cast<CHAR16**>(BaseAllocateZeroPool(STRING_LIST_CAPACITY * sizeof(CHAR16*)));
  if (List == nullptr) {
    FreePoolAndClear(&Stored);
    return;
  }

  CHAR16* Title = GetSetupString(gSetup.SetupStringsHiiHandle, POLICY_TITLE);
  UINTN Count = 0;
  const UINT16 MinimumLength = static_cast<UINT16>(Stored[Options::PasswordMinimumLength.Offset] |
                                                   (Stored[Options::PasswordMinimumLength.Offset + 1] << 8));
  AppendIf(TRUE, List, &Count, POLICY_NOT_MET);
  AppendIf(TRUE, List, &Count, POLICY_CRITERIA);
  AppendMinimumLengthLine(List, &Count, MinimumLength);
  AppendIf(Stored[Options::RequireSymbol.Offset] != 0, List, &Count, POLICY_SYMBOL);
  AppendIf(Stored[Options::RequireNumber.Offset] != 0, List, &Count, POLICY_NUMBER);
  AppendIf(Stored[Options::RequireUpperCase.Offset] != 0, List, &Count, POLICY_UPPER_CASE);
  AppendIf(Stored[Options::RequireLowerCase.Offset] != 0, List, &Count, POLICY_LOWER_CASE);
  AppendIf(Stored[Options::AllowSpaces.Offset] == 0, List, &Count, POLICY_NO_SPACES);

  CHAR16* Button = GetSetupString(gSetup.SetupStringsHiiHandle, POLICY_BUTTON);
  // The box's status is not examined: the refusal stands either way.
  if (Popup != nullptr && Popup->MessageBox != nullptr) {
    (void)Popup->MessageBox(Title, static_cast<UINT8>(Count), List, 1, &Button, 0, 0);
  }

  for (UINTN Index = 0; Index < STRING_LIST_CAPACITY; ++Index) FreePoolAndClear(&List[Index]);
  FreePoolAndClear(&Title);
  FreePoolAndClear(&Stored);
  FreePoolAndClear(&List);
  FreePoolAndClear(&Button);
}
