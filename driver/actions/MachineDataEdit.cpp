// The text fields of "Set Machine Unique Data" and "System IDs": each item
// opens a text-entry box of the setup dialog service that shows the current
// value and takes a new one, which goes into the form browser's copy of the
// variable (stored when the user saves). A new feature-byte text is checked
// by the management-mode handler first.
#include "actions/MachineDataEdit.h"

#include "actions/CallbackArgs.h"
#include "actions/Dialogs.h"
#include "core/ServiceContext.h"
#include "core/SetupVariables.h"
#include "efi/BaseLib.h"
#include "platform/MmChannel.h"
#include "strings/SetupStrings.h"

namespace {

constexpr EFI_STRING_ID STR_ASSET_TRACKING_NUMBER = 0x34C;
constexpr EFI_STRING_ID STR_OWNERSHIP_TAG = 0x34D;
constexpr EFI_STRING_ID STR_BUILD_ID = 0x2BA;
constexpr EFI_STRING_ID STR_SERIAL_NUMBER = 0x2F1;
constexpr EFI_STRING_ID STR_SKU_NUMBER = 0x2C2;
constexpr EFI_STRING_ID STR_PRODUCT_FAMILY = 0x2BC;
constexpr EFI_STRING_ID STR_SYSTEM_BOARD_CT_NUMBER = 0x2C0;
constexpr EFI_STRING_ID STR_PRODUCT_NAME = 0x2E8;

constexpr CHAR16 TagsName[] = u"KX_TAGS";
constexpr CHAR16 FactoryConfigName[] = u"FactoryConfig";
constexpr CHAR16 BuildIdName[] = u"BuildId";
constexpr CHAR16 MudName[] = u"KX_MUD";

// The current-setting line may hold this many characters before its value
// is wrapped into indented lines of its own.
constexpr UINTN CURRENT_SETTING_WIDTH = 90;
constexpr UINTN WRAP_INDENT = 4;
constexpr UINTN CURRENT_SETTING_SLACK = 20;  // the line's buffer: capacity + 20 characters
// Title, blank, current setting, up to three wrapped parts, blank, hint.
constexpr UINTN ENTRY_BOX_RECORDS = 9;
constexpr UINTN MAX_WRAPPED_PARTS = 3;
constexpr CHAR16 SPACE_PAIR = 0x2020;  // both bytes are spaces

struct EditableField {
  EFI_QUESTION_ID Question;
  const CHAR16* Variable;
  const EFI_GUID* Namespace;
  UINTN VariableSize;
  UINTN Offset;     // bytes
  UINT16 Capacity;  // characters, terminator included
  EFI_STRING_ID Title;
  BOOLEAN ClearHint;
};

// BuildId has 56 character positions; the editor works on the first 55.
constexpr EditableField EditableFields[] = {
    {QID_ASSET_TRACKING_NUMBER, TagsName, &SetupVariableGuid, 324, 0, 81, STR_ASSET_TRACKING_NUMBER, TRUE},
    {QID_OWNERSHIP_TAG, TagsName, &SetupVariableGuid, 324, 162, 81, STR_OWNERSHIP_TAG, TRUE},
    {QID_FEATURE_BYTE, FactoryConfigName, &FactoryVariableGuid, 500, 0, 250, STR_DIALOG_FEATURE_BYTE, FALSE},
    {QID_BUILD_ID, BuildIdName, &FactoryVariableGuid, 112, 0, 55, STR_BUILD_ID, TRUE},
    {QID_SERIAL_NUMBER, MudName, &FactoryVariableGuid, 390, 0, 33, STR_SERIAL_NUMBER, TRUE},
    {QID_SKU_NUMBER, MudName, &FactoryVariableGuid, 390, 66, 49, STR_SKU_NUMBER, TRUE},
    {QID_PRODUCT_FAMILY, MudName, &FactoryVariableGuid, 390, 164, 49, STR_PRODUCT_FAMILY, TRUE},
    {QID_SYSTEM_BOARD_CT_NUMBER, MudName, &FactoryVariableGuid, 390, 262, 15, STR_SYSTEM_BOARD_CT_NUMBER, TRUE},
    {QID_PRODUCT_NAME, MudName, &FactoryVariableGuid, 390, 292, 41, STR_PRODUCT_NAME, TRUE},
};

const EditableField* FieldOf(EFI_QUESTION_ID Question) {
  for (const EditableField& Field : EditableFields) {
    if (Field.Question == Question) return &Field;
  }
  return nullptr;
}

CHAR16* BoxText(EFI_STRING_ID StringId) { return GetSetupString(gSetup.SetupStringsHiiHandle, StringId); }

// A new pool copy of Length characters of Text.
CHAR16* CopyText(const CHAR16* Text, UINTN Length) {
  CHAR16* Copy = static_cast<CHAR16*>(BaseAllocatePool((Length + 1) * sizeof(CHAR16)));
  if (Copy == nullptr) return nullptr;
  CopyMem(Copy, Text, Length * sizeof(CHAR16));
  Copy[Length] = 0;
  return Copy;
}

// The records of one entry box; every text is owned by its record.
class EntryBox {
 public:
  EntryBox() = default;
  EntryBox(const EntryBox&) = delete;
  EntryBox& operator=(const EntryBox&) = delete;
  ~EntryBox() {
    if (Lines_ == nullptr) return;
    for (UINTN I = 0; I < Used_; ++I) {
      CHAR16* Text = Lines_[I]->Text;
      FreePoolAndClear(&Text);
      FreePoolAndClear(&Lines_[I]);
    }
    FreePoolAndClear(&Lines_);
  }

  EFI_STATUS Allocate() {
    Lines_ = static_cast<DialogLine**>(BaseAllocateZeroPool(ENTRY_BOX_RECORDS * sizeof(DialogLine*)));  // NOLINT(bugprone-sizeof-expression): an array of line pointers
    return Lines_ != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  }

  // Adds a line that takes Text over (released with the box, also when
  // the line cannot be added). NULL text: EFI_NOT_FOUND.
  EFI_STATUS Add(CHAR16* Text, UINT8 Attribute) {
    if (Text == nullptr) return EFI_NOT_FOUND;
    if (Used_ + 1 >= ENTRY_BOX_RECORDS) {
      FreePoolAndClear(&Text);
      return EFI_BUFFER_TOO_SMALL;
    }
    DialogLine* Line = static_cast<DialogLine*>(BaseAllocateZeroPool(sizeof(DialogLine)));
    if (Line == nullptr) {
      FreePoolAndClear(&Text);
      return EFI_OUT_OF_RESOURCES;
    }
    Line->Attribute = Attribute;
    Line->Text = Text;
    Lines_[Used_++] = Line;
    return EFI_SUCCESS;
  }

  DialogLine** Lines() const { return Lines_; }

 private:
  DialogLine** Lines_ = nullptr;  // NULL-terminated
  UINTN Used_ = 0;
};

// "Current Setting:", a space and the value as the field shows it, in a
// buffer of Capacity + 20 characters. *LabelLength receives the length of
// the label part (with its space).
CHAR16* BuildCurrentSetting(const CHAR16* Field, UINT16 Capacity, UINTN* LabelLength) {
  PoolPtr<CHAR16> Label(BoxText(STR_DIALOG_CURRENT_SETTING));
  if (!Label) return nullptr;
  const UINTN LineCapacity = Capacity + CURRENT_SETTING_SLACK;
  CHAR16* Line = static_cast<CHAR16*>(BaseAllocateZeroPool(LineCapacity * sizeof(CHAR16)));
  if (Line == nullptr) return nullptr;
  UnicodeSPrint(Line, LineCapacity * sizeof(CHAR16), u"%s ", Label.Get());
  *LabelLength = StrLen(Line);

  UINTN Terminator = Capacity;
  for (UINTN I = 0; I < Capacity; ++I) {
    if (Field[I] == 0) {
      Terminator = I;
      break;
    }
  }
  UINTN ValueLength = 0;
  if (Terminator == Capacity) {
    ValueLength = Capacity - 1U;  // no terminator: the positions before the last
  } else {
    for (UINTN I = 0; I < Terminator; ++I) {
      if (Field[I] != u' ') ValueLength = Terminator;
    }
  }
  // A value that does not fit behind the label is left out.
  if (*LabelLength + ValueLength + 1 <= LineCapacity) {
    CopyMem(Line + *LabelLength, Field, ValueLength * sizeof(CHAR16));
    Line[*LabelLength + ValueLength] = 0;
  }
  return Line;
}

// Lines 2 and following: the current-setting line, or its label alone with
// the value wrapped into indented segments of near-equal length.
EFI_STATUS AddCurrentSetting(EntryBox* Box, const CHAR16* Field, UINT16 Capacity) {
  UINTN LabelLength = 0;
  CHAR16* Line = BuildCurrentSetting(Field, Capacity, &LabelLength);
  if (Line == nullptr) return EFI_NOT_FOUND;
  const UINTN Total = StrLen(Line);
  const UINTN ValueLength = Total - LabelLength;
  if (Total <= CURRENT_SETTING_WIDTH || ValueLength == 0) return Box->Add(Line, 0);

  // Keep the value while the label goes on line 2 alone.
  PoolPtr<CHAR16> Value(CopyText(Line + LabelLength, ValueLength));
  Line[LabelLength] = 0;
  EFI_STATUS Status = Box->Add(Line, 0);
  if (EFI_ERROR(Status)) return Status;
  if (!Value) return EFI_OUT_OF_RESOURCES;

  const UINTN Parts = (ValueLength + CURRENT_SETTING_WIDTH - 1) / CURRENT_SETTING_WIDTH;
  if (Parts > MAX_WRAPPED_PARTS) return EFI_BAD_BUFFER_SIZE;
  const UINTN Short = ValueLength / Parts;
  const UINTN Longer = ValueLength % Parts;  // the first ones are one longer
  UINTN Start = 0;
  for (UINTN Part = 0; Part < Parts; ++Part) {
    const UINTN Length = Short + (Part < Longer ? 1 : 0);
    CHAR16* Segment = static_cast<CHAR16*>(BaseAllocatePool((WRAP_INDENT + Length + 1) * sizeof(CHAR16)));
    if (Segment == nullptr) return EFI_OUT_OF_RESOURCES;
    for (UINTN I = 0; I < WRAP_INDENT; ++I) Segment[I] = u' ';
    CopyMem(Segment + WRAP_INDENT, Value.Get() + Start, Length * sizeof(CHAR16));
    Segment[WRAP_INDENT + Length] = 0;
    Start += Length;
    Status = Box->Add(Segment, 0);
    if (EFI_ERROR(Status)) return Status;
  }
  return EFI_SUCCESS;
}

EFI_STATUS BuildEntryBox(EntryBox* Box, const CHAR16* Field, UINT16 Capacity, const CHAR16* Title, BOOLEAN ClearHint) {
  EFI_STATUS Status = Box->Allocate();
  if (EFI_ERROR(Status)) return Status;
  if (EFI_ERROR(Status = Box->Add(CopyText(Title, StrLen(Title)), 0))) return Status;
  if (EFI_ERROR(Status = Box->Add(BoxText(STR_DIALOG_EMPTY), 0))) return Status;
  if (EFI_ERROR(Status = AddCurrentSetting(Box, Field, Capacity))) return Status;
  if (EFI_ERROR(Status = Box->Add(BoxText(STR_DIALOG_EMPTY), 0))) return Status;
  if (ClearHint) return Box->Add(BoxText(STR_DIALOG_CLEAR_SETTING_HINT), 1);
  return Box->Add(BoxText(STR_DIALOG_EMPTY), 0);
}

// Edits one field of the browser's copy of its variable.
EFI_STATUS EditField(const CallbackArgs* Args, const EFI_QUESTION_ID* Own, UINTN Count, BOOLEAN FeatureByte) {
  if (EFI_STATUS Status = CheckHandlerArgs(Args, Own, Count, ChoiceAction::Changed); Status != EFI_SUCCESS)
    return Status;
  const EditableField* Field = FieldOf(Args->QuestionId);
  if (Field == nullptr) return EFI_INVALID_PARAMETER;

  // One CHAR16 more than the variable, always zero: the feature-byte text
  // handed to the check is terminated even when the field is not.
  const UINTN BufferSize = Field->VariableSize + sizeof(CHAR16);
  SecretBuffer Buffer(BaseAllocateZeroPool(BufferSize), BufferSize);
  if (Buffer.Get() == nullptr) return EFI_OUT_OF_RESOURCES;
  UINT8* Bytes = static_cast<UINT8*>(Buffer.Get());
  if (!BrowserDataRead(Field->Namespace, Field->Variable, Field->VariableSize, Bytes)) return EFI_NOT_FOUND;

  PoolPtr<CHAR16> Title(BoxText(Field->Title));
  EFI_STATUS Status =
      EditTextField(reinterpret_cast<CHAR16*>(Bytes + Field->Offset), Field->Capacity, Title.Get(), Field->ClearHint);
  if (EFI_ERROR(Status)) return Status;

  if (FeatureByte) {
    // Checked after every successful entry, also when nothing was typed.
    FactoryDataRequest Request;
    ZeroMem(&Request, sizeof(Request));
    Request.Operation = FACTORY_DATA_CHECK_FEATURE_TEXT;
    Request.Text = reinterpret_cast<CHAR16*>(Bytes);
    Request.Status = EFI_INVALID_PARAMETER;
    if (SendFactoryDataRequest(&Request) != EFI_SUCCESS) {
      (void)MessageBox(STR_DIALOG_FEATURE_BYTE, 0, 0, STR_DIALOG_OK, 1, STR_DIALOG_INVALID_FEATURE_BYTE);
      return EFI_CRC_ERROR;
    }
  }
  if (!BrowserDataWrite(Field->Namespace, Field->Variable, Field->VariableSize, Bytes)) return EFI_NOT_FOUND;
  return EFI_SUCCESS;
}

template <UINTN N>
EFI_STATUS EditField(const CallbackArgs* Args, const EFI_QUESTION_ID (&Own)[N], BOOLEAN FeatureByte) {
  return EditField(Args, Own, N, FeatureByte);
}

}  // namespace

EFI_STATUS EditTextField(CHAR16* Field, UINT16 Capacity, const CHAR16* Title, BOOLEAN ShowClearHint) {
  if (Title == nullptr) return EFI_BAD_BUFFER_SIZE;
  if (Field == nullptr || Capacity < 2 || Capacity > EDIT_TEXT_MAX_CAPACITY) return EFI_INVALID_PARAMETER;
  SetupDialogProtocol* Service = nullptr;
  EFI_STATUS Status = GetDialogService(&Service);
  if (EFI_ERROR(Status)) return Status;
  if (Service->InputText == nullptr) return EFI_UNSUPPORTED;

  // A field filled with space bytes reads as one space.
  if (Field[0] == SPACE_PAIR) {
    Field[0] = u' ';
    Field[1] = 0;
  }

  EntryBox Box;
  if (EFI_ERROR(Status = BuildEntryBox(&Box, Field, Capacity, Title, ShowClearHint))) return Status;
  PoolPtr<CHAR16> Empty(BoxText(STR_DIALOG_EMPTY));
  if (!Empty) return EFI_NOT_FOUND;

  UINT16 Length = 0;
  SecretText Typed;
  Status = Service->InputText(Empty.Get(), 0, Box.Lines(), 0, static_cast<UINT16>(Capacity - 1), &Length, Typed.Out());
  const CHAR16* Text = Typed.Get();
  if (Status == EFI_SUCCESS && Length >= 1 && Text != nullptr) {
    if (Length == 1 && Text[0] == u' ') {
      ZeroMem(Field, Capacity * sizeof(CHAR16));  // one space clears the field
    } else {
      ZeroMem(Field, Capacity * sizeof(CHAR16));
      const UINTN Limit = Length < Capacity - 1U ? Length : Capacity - 1U;
      for (UINTN I = 0; I < Limit && Text[I] != 0; ++I) Field[I] = Text[I];
    }
  }
  return Status;
}

EFI_STATUS EFIAPI EditTagAction(CallbackArgs* Args) {
  static constexpr EFI_QUESTION_ID Own[] = {QID_ASSET_TRACKING_NUMBER, QID_OWNERSHIP_TAG};
  return EditField(Args, Own, FALSE);
}

EFI_STATUS EFIAPI EditFeatureByteAction(CallbackArgs* Args) {
  static constexpr EFI_QUESTION_ID Own[] = {QID_FEATURE_BYTE};
  return EditField(Args, Own, TRUE);
}

EFI_STATUS EFIAPI EditBuildIdAction(CallbackArgs* Args) {
  static constexpr EFI_QUESTION_ID Own[] = {QID_BUILD_ID};
  return EditField(Args, Own, FALSE);
}

EFI_STATUS EFIAPI EditMudFieldAction(CallbackArgs* Args) {
  static constexpr EFI_QUESTION_ID Own[] = {QID_SERIAL_NUMBER, QID_SKU_NUMBER, QID_PRODUCT_FAMILY,
                                            QID_SYSTEM_BOARD_CT_NUMBER, QID_PRODUCT_NAME};
  return EditField(Args, Own, FALSE);
}
