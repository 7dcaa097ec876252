/*
 * Walks the opcode stream of an exported forms package and gathers the form-set header, the
 * varstores and the prompts of one chosen form. ReadForm exports the package list, finds its first
 * forms package and hands that to ParseForms, which fills a zeroed FormSetInfo; ReadFormSet is the
 * same call for the first form. What is kept is copied out of the list, so the list is freed
 * before returning and the caller owns only the FormSetInfo. ReadString is separate and fetches
 * the text behind a string id. Both paths need the HII protocols in gCtx to be located first.
 */
#include "Ifr.h"

namespace harness {

namespace {

// Joins two bytes, low byte first, so the value needs no alignment: 34 12 gives 0x1234.
UINT16 Read16(const UINT8* P) { return static_cast<UINT16>(P[0] | (P[1] << 8)); }

// The conditions are not evaluated: whatever sits inside such a scope counts as hidden. Other
// conditional scopes, such as gray-out, do not hide their contents here.
BOOLEAN HidesWhenTrue(UINT8 OpCode) { return OpCode == EFI_IFR_SUPPRESS_IF_OP || OpCode == EFI_IFR_DISABLE_IF_OP; }

// Reads the header and varstores, and the prompts of form FormId (0: the
// first form) into the Top* fields.
VOID ParseForms(const UINT8* Package, UINTN PackageSize, UINT16 FormId, FormSetInfo* Info) {
  constexpr UINTN kMaxDepth = 64;
  UINT8 Stack[kMaxDepth];
  // Stack holds the opcode of each open scope, and Hidden counts the entries among them that hide
  // their contents; push and pop must keep the two in step.
  UINTN Depth = 0;
  UINTN Hidden = 0;  // open SUPPRESS_IF / DISABLE_IF scopes
  BOOLEAN InTopForm = FALSE;
  UINTN TopFormDepth = 0;
  UINTN Offset = sizeof(EFI_HII_PACKAGE_HEADER);
  while (Offset + sizeof(EFI_IFR_OP_HEADER) <= PackageSize) {
    const UINT8* Op = Package + Offset;
    UINT8 OpCode = Op[0];
    // The second byte packs the length in its low seven bits and the scope flag in the top bit:
    // 0x86 is a six-byte opcode that opens a scope.
    UINT8 Length = Op[1] & 0x7F;
    BOOLEAN Scope = (Op[1] & 0x80) != 0;
    // A length under two would stall the walk or make it crawl, and one past the end would read
    // outside the package. Fields gathered before this point stay in Info.
    if (Length < sizeof(EFI_IFR_OP_HEADER) || Offset + Length > PackageSize) {
      Info->Malformed = TRUE;
      Info->MalformedOffset = Offset;
      return;
    }
    if (OpCode == EFI_IFR_END_OP) {
      if (Depth == 0) {
        Info->Malformed = TRUE;
        Info->MalformedOffset = Offset;
        return;
      }
      // An END opcode does not say what it closes, so the saved opcode tells whether a hiding
      // scope or the chosen form ends here.
      UINT8 Closed = Stack[--Depth];
      if (HidesWhenTrue(Closed) && Hidden > 0) --Hidden;
      if (Closed == EFI_IFR_FORM_OP && InTopForm && Depth == TopFormDepth) InTopForm = FALSE;
      Offset += Length;
      continue;
    }
    switch (OpCode) {
      case EFI_IFR_FORM_SET_OP:
        if (!Info->HasFormSet && Length >= sizeof(EFI_IFR_FORM_SET)) {
          Info->HasFormSet = TRUE;
          CopyMem(&Info->Guid, Op + 2, sizeof(EFI_GUID));
          Info->Title = Read16(Op + 18);
          Info->Help = Read16(Op + 20);
          CopyMem(&Info->ClassGuid, Op + 23, sizeof(EFI_GUID));
        }
        break;
      case EFI_IFR_VARSTORE_OP:
        // The length must reach at least one name byte. Varstores beyond kMaxVarStores are dropped
        // without setting Malformed.
        if (Info->VarStoreCount < kMaxVarStores && Length > offsetof(EFI_IFR_VARSTORE, Name)) {
          VarStoreInfo& V = Info->VarStores[Info->VarStoreCount++];
          CopyMem(&V.Guid, Op + 2, sizeof(EFI_GUID));
          V.Id = Read16(Op + 18);
          V.Size = Read16(Op + 20);
          UINTN N = 0;
          // Copies at most 63 characters, widening each byte, which leaves the last slot for the
          // terminator.
          for (UINTN I = offsetof(EFI_IFR_VARSTORE, Name); I < Length && Op[I] != 0 && N + 1 < 64; ++I)
            V.Name[N++] = Op[I];
          V.Name[N] = 0;
        }
        break;
      case EFI_IFR_FORM_OP: {
        // FormCount rises for every form, chosen or not, and its old value marks the first one.
        const BOOLEAN First = Info->FormCount++ == 0;
        if (FormId == 0 ? First : Read16(Op + 2) == FormId) {
          Info->TopFormId = Read16(Op + 2);
          Info->TopFormTitle = Read16(Op + 4);
          InTopForm = Scope;
          // Taken before the push below: a form inside the form set has depth 1 here, and its END
          // brings Depth back to 1.
          TopFormDepth = Depth;
        }
        break;
      }
      default:
        // Length of at least four guarantees that the prompt id at offset 2 lies inside the
        // opcode.
        if (InTopForm && Hidden == 0 && IsShownStatement(OpCode) && Length >= 4 && Info->TopItemCount < kMaxTopItems) {
          UINT16 Prompt = Read16(Op + 2);
          if (Prompt != 0) Info->TopItems[Info->TopItemCount++] = Prompt;
        }
        break;
    }
    if (Scope) {
      // A scope opened with 64 already open is reported as malformed rather than written past
      // Stack.
      if (Depth == kMaxDepth) {
        Info->Malformed = TRUE;
        Info->MalformedOffset = Offset;
        return;
      }
      Stack[Depth++] = OpCode;
      if (HidesWhenTrue(OpCode)) ++Hidden;
    }
    Offset += Length;
  }
}

}  // namespace

// ParseForms collects prompts only for opcodes listed here, so adding one changes TopItems.
BOOLEAN IsShownStatement(UINT8 OpCode) {
  switch (OpCode) {
    case EFI_IFR_SUBTITLE_OP:
    case EFI_IFR_TEXT_OP:
    case EFI_IFR_REF_OP:
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_CHECKBOX_OP:
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
      return TRUE;
    default:
      return FALSE;
  }
}

EFI_STATUS ReadFormSet(EFI_HII_HANDLE Handle, FormSetInfo** Info) { return ReadForm(Handle, 0, Info); }

EFI_STATUS ReadForm(EFI_HII_HANDLE Handle, UINT16 FormId, FormSetInfo** Info) {
  *Info = nullptr;
  EFI_HII_PACKAGE_LIST_HEADER* List = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = ExportList(Handle, &List, &Size);
  if (EFI_ERROR(Status)) return Status;
  auto* Result = static_cast<FormSetInfo*>(PoolAllocateZero(sizeof(FormSetInfo)));
  if (Result == nullptr) {
    PoolFree(List);
    return EFI_OUT_OF_RESOURCES;
  }
  const auto* Bytes = reinterpret_cast<const UINT8*>(List);
  // Trusts neither size alone: the walk stops at the smaller of the header's length and the
  // exported byte count.
  UINTN Total = List->PackageLength < Size ? List->PackageLength : Size;
  UINTN Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  Status = EFI_NOT_FOUND;
  while (Offset + sizeof(EFI_HII_PACKAGE_HEADER) <= Total) {
    // A package header is a 24-bit length, low byte first, then a type byte: 2C 01 00 02 is 300
    // bytes of type 2.
    UINT32 Header = static_cast<UINT32>(Bytes[Offset] | (Bytes[Offset + 1] << 8) | (Bytes[Offset + 2] << 16));
    UINT8 Type = Bytes[Offset + 3];
    if (Header < sizeof(EFI_HII_PACKAGE_HEADER) || Offset + Header > Total) break;
    if (Type == EFI_HII_PACKAGE_FORMS) {
      ParseForms(Bytes + Offset, Header, FormId, Result);
      // Success means that a forms package was found. A broken one still returns success, so
      // callers have to look at Malformed and HasFormSet.
      Status = EFI_SUCCESS;
      break;
    }
    if (Type == EFI_HII_PACKAGE_END) break;
    Offset += Header;
  }
  PoolFree(List);
  if (EFI_ERROR(Status)) {
    PoolFree(Result);
    return Status;
  }
  *Info = Result;
  return EFI_SUCCESS;
}

EFI_STATUS ReadString(EFI_HII_HANDLE Handle, const char* Language, EFI_STRING_ID Id, CHAR16** Text) {
  *Text = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = gCtx.Strings->GetString(gCtx.Strings, Language, Handle, Id, nullptr, &Size, nullptr);
  // A query without a buffer should fail with the needed size; a plain success gives no size to
  // work with and becomes EFI_DEVICE_ERROR.
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  // The extra zeroed character keeps the text terminated whatever the reported size covers.
  auto* Buffer = static_cast<CHAR16*>(PoolAllocateZero(Size + sizeof(CHAR16)));
  if (Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  Status = gCtx.Strings->GetString(gCtx.Strings, Language, Handle, Id, Buffer, &Size, nullptr);
  if (EFI_ERROR(Status)) {
    PoolFree(Buffer);
    return Status;
  }
  *Text = Buffer;
  return EFI_SUCCESS;
}

}  // namespace harness
