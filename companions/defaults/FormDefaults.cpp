// The standard defaults of the registered form data (see FormDefaults.h).
#include "defaults/FormDefaults.h"

#include "common/Companion.h"
#include "efi/Guids.h"
#include "efi/Hii.h"

namespace companion {
namespace {

// Works out default values from the IFR opcodes of the registered form sets and stores them
// through the HII configuration routing protocol. Apply exports the package lists, ReadPackageList
// cuts their forms packages into form sets, and a FormSet runs Collect, BuildDefaults and
// AddConfigs in that order, since the later steps need the varstores the first one finds. The
// configuration strings gather in one ConfigList and are routed only after the lists have been
// read. One Selection travels through the whole run and decides which varstores take part,
// creating missing variables on the way.
constexpr UINTN kMaxScopeDepth = 64;
constexpr UINTN kMaxExpressionDepth = 32;
constexpr UINTN kMaxDevicePathBytes = 4096;
// 2 + 16 + 2 + 2 bytes: the GUID starts at 2, the id at 18, the size at 20 and the name at 22.
constexpr UINTN kVarStoreFixedBytes = 22;  // header, GUID, VarStoreId, Size

// Reads byte by byte because opcode fields need not be aligned; the bytes 34 12 give 0x1234.
UINT16 Read16(const UINT8* P) { return static_cast<UINT16>(P[0] | (P[1] << 8)); }

// Bytes must not exceed 8, or the shift would leave the 64-bit value.
UINT64 ReadLittle(const UINT8* P, UINTN Bytes) {
  UINT64 Value = 0;
  for (UINTN I = 0; I < Bytes; ++I) Value |= static_cast<UINT64>(P[I]) << (8 * I);
  return Value;
}

// Bytes of a value of an IFR type; 0 for types that are not numbers.
UINTN NumberTypeBytes(UINT8 Type) {
  switch (Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:
    case EFI_IFR_TYPE_BOOLEAN:
      return 1;
    case EFI_IFR_TYPE_NUM_SIZE_16:
      return 2;
    case EFI_IFR_TYPE_NUM_SIZE_32:
      return 4;
    case EFI_IFR_TYPE_NUM_SIZE_64:
      return 8;
    // Strings, dates and other types end here; the callers then ignore that option or default
    // opcode.
    default:
      return 0;
  }
}

// A growing UTF-16 text in pool memory; a failed allocation marks it
// failed and later appends do nothing.
struct Text {
  CHAR16* Buffer = nullptr;
  UINTN Length = 0;
  UINTN Capacity = 0;
  BOOLEAN Failed = FALSE;
};

// Makes room for Extra code units plus the terminator, which Length does not count. Capacity
// doubles from 256, so an empty text that needs 300 units gets 512. On failure the old buffer
// stays in place and is still released by FreeText.
BOOLEAN Reserve(Text& T, UINTN Extra) {
  if (T.Failed) return FALSE;
  if (T.Length + Extra + 1 <= T.Capacity) return TRUE;
  UINTN Capacity = T.Capacity == 0 ? 256 : T.Capacity;
  while (Capacity < T.Length + Extra + 1) Capacity *= 2;
  auto* Buffer = static_cast<CHAR16*>(BaseAllocateZeroPool(Capacity * sizeof(CHAR16)));
  if (Buffer == nullptr) {
    T.Failed = TRUE;
    return FALSE;
  }
  // The terminator is not copied; the new buffer is zeroed, so the text stays terminated.
  if (T.Buffer != nullptr) CopyMem(Buffer, T.Buffer, T.Length * sizeof(CHAR16));
  BaseFreePool(T.Buffer);
  T.Buffer = Buffer;
  T.Capacity = Capacity;
  return TRUE;
}

VOID Append(Text& T, const CHAR16* S) {
  const UINTN Length = StrLen(S);
  if (!Reserve(T, Length)) return;
  CopyMem(T.Buffer + T.Length, S, Length * sizeof(CHAR16));
  T.Length += Length;
  T.Buffer[T.Length] = 0;
}

// Value in exactly Digits lower-case hex digits, most significant first.
VOID AppendHex(Text& T, UINT64 Value, UINTN Digits) {
  if (!Reserve(T, Digits)) return;
  for (UINTN I = 0; I < Digits; ++I) {
    // Picks the digits from the top down: 0x1A with two digits shifts by 4 for '1', then by 0 for
    // 'a'.
    const UINT8 Nibble = static_cast<UINT8>((Value >> (4 * (Digits - 1 - I))) & 0xF);
    T.Buffer[T.Length + I] = static_cast<CHAR16>(Nibble < 10 ? u'0' + Nibble : u'a' + Nibble - 10);
  }
  T.Length += Digits;
  T.Buffer[T.Length] = 0;
}

// Value in as few hex digits as it needs (at least one).
VOID AppendNumber(Text& T, UINT64 Value) {
  // 0x123 needs three digits and 0 keeps one. The limit of 16 also stops the shift before it
  // reaches 64 bits.
  UINTN Digits = 1;
  while (Digits < 16 && (Value >> (4 * Digits)) != 0) ++Digits;
  AppendHex(T, Value, Digits);
}

// Keeps the bytes in memory order, so 0x12 0xAB becomes "12ab"; GUIDs and device paths are written
// this way.
VOID AppendBytes(Text& T, const UINT8* Bytes, UINTN Count) {
  for (UINTN I = 0; I < Count; ++I) AppendHex(T, Bytes[I], 2);
}

VOID FreeText(Text& T) {
  BaseFreePool(T.Buffer);
  T = Text{};
}

// The form set owns Stored and Body and frees them in its destructor. Name only points into the
// exported package list, so that list must outlive the form set.
struct VarStore {
  EFI_GUID Guid;
  UINT16 Id;
  UINT16 Size;
  const UINT8* Name;  // ASCII, NUL-terminated inside the exported list
  BOOLEAN Loaded;
  UINT8* Stored;  // the variable (NULL when it does not exist)
  UINTN StoredSize;
  BOOLEAN Bound;  // some question of the form set stores into it
  Text Body;      // the OFFSET/WIDTH/VALUE elements of the defaults
};

// The opcode fields an expression needs to look up a question's stored value by its id, wherever
// in the form set the question stands.
struct Question {
  UINT16 Id;
  UINT16 VarStoreId;
  UINT16 Offset;
  UINT8 Width;
};

// The configuration strings to store, in order.
struct ConfigList {
  Text* Items = nullptr;
  UINTN Count = 0;
  UINTN Capacity = 0;
  BOOLEAN Failed = FALSE;
};

// Takes over the buffer of Config and leaves Config empty, on success and on failure alike, so the
// caller never frees it. A failed text or a failed growth marks the whole list failed, and later
// pushes then only release their text.
VOID Push(ConfigList& List, Text& Config) {
  if (Config.Failed) List.Failed = TRUE;
  if (!List.Failed && List.Count == List.Capacity) {
    const UINTN Capacity = List.Capacity == 0 ? 32 : List.Capacity * 2;
    auto* Items = static_cast<Text*>(BaseAllocateZeroPool(Capacity * sizeof(Text)));
    if (Items == nullptr) {
      List.Failed = TRUE;
    } else {
      // The texts are moved as plain bytes; only the old array is freed, since the buffers now
      // belong to the copies.
      if (List.Items != nullptr) CopyMem(Items, List.Items, List.Count * sizeof(Text));
      BaseFreePool(List.Items);
      List.Items = Items;
      List.Capacity = Capacity;
    }
  }
  if (List.Failed) {
    FreeText(Config);
    return;
  }
  List.Items[List.Count++] = Config;
  Config = Text{};
}

VOID FreeList(ConfigList& List) {
  for (UINTN I = 0; I < List.Count; ++I) FreeText(List.Items[I]);
  BaseFreePool(List.Items);
  List = ConfigList{};
}

// Which varstores take their defaults: all, or (CreateMissing) only the
// variables (of one namespace, when Namespace is set) that do not exist
// yet, which are then created (zeros of the varstore's size, non-volatile with boot
// and runtime access) before their defaults are stored.
struct Selection {
  BOOLEAN CreateMissing = FALSE;
  const EFI_GUID* Namespace = nullptr;
  struct Created {
    EFI_GUID Guid;
    CHAR16 Name[64];
  };
  // Variables created during this run. They exist by the time a second form set binds them, and
  // this list is how Selected still recognises them.
  Created* List = nullptr;
  UINTN Count = 0;
  UINTN Capacity = 0;
};

// Copies an ASCII varstore name into a UTF-16 buffer of Capacity code
// units; FALSE when it does not fit.
BOOLEAN WideName(const UINT8* Ascii, CHAR16* Name, UINTN Capacity) {
  UINTN Length = 0;
  while (Ascii[Length] != 0) {
    // Keeps one unit for the terminator: a capacity of 64 holds names of up to 63 characters.
    if (Length + 1 >= Capacity) return FALSE;
    Name[Length] = Ascii[Length];
    ++Length;
  }
  Name[Length] = 0;
  return TRUE;
}

// Decides whether a varstore takes defaults and, with CreateMissing, creates its variable as a
// side effect. FALSE also covers a name that does not fit, a lack of memory and a failed write;
// the varstore is then passed over and the run goes on.
BOOLEAN Selected(Selection& S, const EFI_GUID* Guid, const UINT8* AsciiName, UINT16 Size) {
  if (!S.CreateMissing) return TRUE;
  // A size of zero is refused because SetVariable with no data deletes a variable instead of
  // creating one.
  if ((S.Namespace != nullptr && !CompareGuid(Guid, S.Namespace)) || Size == 0) return FALSE;
  CHAR16 Name[64];
  if (!WideName(AsciiName, Name, sizeof(Name) / sizeof(Name[0]))) return FALSE;
  // A variable created earlier in this run counts as missing still, so every form set that binds
  // it can add its own defaults.
  for (UINTN I = 0; I < S.Count; ++I)
    if (CompareGuid(&S.List[I].Guid, Guid) && StrCmp(S.List[I].Name, Name) == 0) return TRUE;
  UINT32 Attributes = 0;
  UINTN Current = 0;
  // Only EFI_NOT_FOUND proves that the variable is missing. An existing one answers
  // EFI_BUFFER_TOO_SMALL to the zero size, and it or any other status leaves the variable alone.
  if (gServices.RuntimeServices->GetVariable(Name, const_cast<EFI_GUID*>(Guid), &Attributes, &Current, nullptr) !=
      EFI_NOT_FOUND) {
    return FALSE;
  }
  // Room for the record is secured before the variable is written, so a created variable can
  // always be remembered.
  if (S.Count == S.Capacity) {
    const UINTN Capacity = S.Capacity == 0 ? 64 : S.Capacity * 2;
    auto* List = static_cast<Selection::Created*>(BaseAllocateZeroPool(Capacity * sizeof(Selection::Created)));
    if (List == nullptr) return FALSE;
    if (S.List != nullptr) CopyMem(List, S.List, S.Count * sizeof(Selection::Created));
    BaseFreePool(S.List);
    S.List = List;
    S.Capacity = Capacity;
  }
  auto* Zeros = static_cast<UINT8*>(BaseAllocateZeroPool(Size));
  if (Zeros == nullptr) return FALSE;
  const EFI_STATUS Status = gServices.RuntimeServices->SetVariable(
      Name, const_cast<EFI_GUID*>(Guid),
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, Size, Zeros);
  BaseFreePool(Zeros);
  if (EFI_ERROR(Status)) return FALSE;
  CopyGuid(&S.List[S.Count].Guid, Guid);
  CopyMem(S.List[S.Count].Name, Name, sizeof(Name));
  ++S.Count;
  return TRUE;
}

BOOLEAN IsQuestionOp(UINT8 Op) {
  return Op == EFI_IFR_ONE_OF_OP || Op == EFI_IFR_NUMERIC_OP || Op == EFI_IFR_CHECKBOX_OP ? TRUE : FALSE;
}

// Width in bytes of a one-of, numeric or check box opcode's storage.
UINT8 QuestionWidth(const UINT8* P, UINTN Length) {
  if (P[0] == EFI_IFR_CHECKBOX_OP) return 1;
  if (Length < 14) return 0;
  // The low flag bits hold the exponent: 0, 1, 2 and 3 give 1, 2, 4 and 8 bytes.
  return static_cast<UINT8>(1u << (P[13] & EFI_IFR_NUMERIC_SIZE));
}

// One form set: the opcodes after its FORM_SET opcode up to (without) its
// END, its varstores and questions.
class FormSet {
 public:
  // Begin and End must lie in opcodes already passed by OpcodesFit; the walks below step by the
  // stored length without checking it again.
  FormSet(const UINT8* Begin, const UINT8* End) : Begin_(Begin), End_(End) {}
  ~FormSet() {
    for (UINTN I = 0; I < StoreCount_; ++I) {
      BaseFreePool(Stores_[I].Stored);
      FreeText(Stores_[I].Body);
    }
    BaseFreePool(Stores_);
    BaseFreePool(Questions_);
  }
  FormSet(const FormSet&) = delete;
  FormSet& operator=(const FormSet&) = delete;

  // Reads the varstores and the questions with storage.
  EFI_STATUS Collect();
  // Builds the default elements of every varstore. EFI_OUT_OF_RESOURCES
  // when memory ran out.
  EFI_STATUS BuildDefaults();
  // Adds "<ConfigHdr><elements>" of every varstore with defaults.
  VOID AddConfigs(ConfigList& List, const UINT8* DevicePath, UINTN DevicePathBytes, Selection& Chosen);

 private:
  // One open scope of the opcode stream. Disabled is copied from the enclosing scope when a scope
  // opens, so a disabled condition reaches everything nested in it.
  struct Scope {
    UINT8 Kind;
    BOOLEAN Disabled;
  };
  enum : UINT8 { kOther, kCondition, kExpression, kQuestion };
  // The question being read, from StartQuestion to Finish. The candidates for its default are
  // collected side by side, because their order of preference can only be applied once the
  // question's scope has closed.
  struct Pending {
    BOOLEAN Active;
    UINT8 Op;
    VarStore* Store;
    UINT16 Offset;
    UINT8 Width;
    UINT64 Minimum;
    BOOLEAN CheckFlag;
    BOOLEAN HasDefault;
    UINT64 Default;
    BOOLEAN HasFlagged;
    UINT64 Flagged;
    BOOLEAN HasFirst;
    UINT64 First;
  };

  VarStore* StoreById(UINT16 Id) {
    for (UINTN I = 0; I < StoreCount_; ++I)
      if (Stores_[I].Id == Id) return &Stores_[I];
    return nullptr;
  }
  BOOLEAN ValueOf(UINT16 QuestionId, UINT64* Value);
  // Postfix evaluation of the opcodes in [Begin, End): TRUE and the value
  // in *Result, or FALSE when it cannot be evaluated.
  BOOLEAN Evaluate(const UINT8* Begin, const UINT8* End, BOOLEAN* Result);
  VOID StartQuestion(const UINT8* P, UINTN Length, BOOLEAN Disabled);
  VOID Finish();

  const UINT8* Begin_;
  const UINT8* End_;
  VarStore* Stores_ = nullptr;
  UINTN StoreCount_ = 0;
  Question* Questions_ = nullptr;
  UINTN QuestionCount_ = 0;
  Pending Current_ = {};
};

EFI_STATUS FormSet::Collect() {
  UINTN Stores = 0;
  UINTN Questions = 0;
  // The first pass counts and the second fills. The second accepts only a subset of what was
  // counted, so the arrays cannot overflow.
  for (const UINT8* P = Begin_; P < End_; P += P[1] & 0x7F) {
    if (P[0] == EFI_IFR_VARSTORE_OP) ++Stores;
    if (IsQuestionOp(P[0])) ++Questions;
  }
  // The extra element keeps the request above zero bytes for a form set without varstores or
  // questions.
  Stores_ = static_cast<VarStore*>(BaseAllocateZeroPool((Stores + 1) * sizeof(VarStore)));
  Questions_ = static_cast<Question*>(BaseAllocateZeroPool((Questions + 1) * sizeof(Question)));
  if (Stores_ == nullptr || Questions_ == nullptr) return EFI_OUT_OF_RESOURCES;
  for (const UINT8* P = Begin_; P < End_; P += P[1] & 0x7F) {
    const UINTN Length = P[1] & 0x7F;
    // Requires a name that ends inside its opcode, since later code reads it up to the NUL without
    // a length.
    if (P[0] == EFI_IFR_VARSTORE_OP && Length > kVarStoreFixedBytes && P[Length - 1] == 0) {
      VarStore& S = Stores_[StoreCount_++];
      CopyMem(&S.Guid, P + 2, sizeof(EFI_GUID));
      S.Id = Read16(P + 18);
      S.Size = Read16(P + 20);
      S.Name = P + kVarStoreFixedBytes;
    } else if (IsQuestionOp(P[0]) && Length >= 14) {
      Question& Q = Questions_[QuestionCount_++];
      Q.Id = Read16(P + 6);
      Q.VarStoreId = Read16(P + 8);
      Q.Offset = Read16(P + 10);
      Q.Width = QuestionWidth(P, Length);
    }
  }
  // Runs after the walk because a question may come before the varstore it refers to. A VarStoreId
  // of 0 means the question has no storage.
  for (UINTN I = 0; I < QuestionCount_; ++I) {
    VarStore* S = Questions_[I].VarStoreId == 0 ? nullptr : StoreById(Questions_[I].VarStoreId);
    if (S != nullptr) S->Bound = TRUE;
  }
  return EFI_SUCCESS;
}

// Fetches the stored value of a question for an expression. Values come from the variables as they
// are now, not from the defaults being built, which are routed later. FALSE means no such
// question, no storage, or a variable that is missing or too short.
BOOLEAN FormSet::ValueOf(UINT16 QuestionId, UINT64* Value) {
  for (UINTN I = 0; I < QuestionCount_; ++I) {
    const Question& Q = Questions_[I];
    if (Q.Id != QuestionId) continue;
    VarStore* S = Q.VarStoreId == 0 ? nullptr : StoreById(Q.VarStoreId);
    if (S == nullptr || Q.Width == 0) return FALSE;
    if (!S->Loaded) {
      // Set before the read, so a variable that cannot be read is tried only once per form set.
      S->Loaded = TRUE;
      CHAR16 Name[128];
      UINTN Length = 0;
      while (S->Name[Length] != 0 && Length + 1 < sizeof(Name) / sizeof(Name[0])) {
        Name[Length] = S->Name[Length];
        ++Length;
      }
      Name[Length] = 0;
      VOID* Data = nullptr;
      // A non-zero character here means the name was cut at 127 characters; reading a shortened
      // name could hit another variable.
      if (S->Name[Length] == 0 && !EFI_ERROR(ReadWholeVariable(Name, &S->Guid, &Data, &S->StoredSize))) {
        S->Stored = static_cast<UINT8*>(Data);
      }
    }
    if (S->Stored == nullptr || static_cast<UINTN>(Q.Offset) + Q.Width > S->StoredSize) return FALSE;
    *Value = ReadLittle(S->Stored + Q.Offset, Q.Width);
    return TRUE;
  }
  return FALSE;
}

BOOLEAN FormSet::Evaluate(const UINT8* Begin, const UINT8* End, BOOLEAN* Result) {
  // Holds the operands in postfix order. If a question stores 1, "equals 1" pushes TRUE and a
  // following NOT turns it into FALSE, leaving the one entry that is the result.
  BOOLEAN Stack[kMaxExpressionDepth];
  UINTN Depth = 0;
  for (const UINT8* P = Begin; P < End; P += P[1] & 0x7F) {
    const UINTN Length = P[1] & 0x7F;
    switch (P[0]) {
      case EFI_IFR_END_OP:
        // An END only closes an operand's scope and has no effect on the stack.
        break;
      case EFI_IFR_TRUE_OP:
      case EFI_IFR_FALSE_OP:
        if (Depth == kMaxExpressionDepth) return FALSE;
        Stack[Depth++] = P[0] == EFI_IFR_TRUE_OP ? TRUE : FALSE;
        break;
      case EFI_IFR_EQ_ID_VAL_OP: {
        UINT64 Value = 0;
        if (Length < 6 || Depth == kMaxExpressionDepth || !ValueOf(Read16(P + 2), &Value)) return FALSE;
        Stack[Depth++] = Value == Read16(P + 4) ? TRUE : FALSE;
        break;
      }
      case EFI_IFR_NOT_OP:
        if (Depth < 1) return FALSE;
        Stack[Depth - 1] = Stack[Depth - 1] ? FALSE : TRUE;
        break;
      case EFI_IFR_AND_OP:
      case EFI_IFR_OR_OP:
        if (Depth < 2) return FALSE;
        Stack[Depth - 2] = P[0] == EFI_IFR_AND_OP ? (Stack[Depth - 2] && Stack[Depth - 1] ? TRUE : FALSE)
                                                  : (Stack[Depth - 2] || Stack[Depth - 1] ? TRUE : FALSE);
        --Depth;
        break;
      default:
        // One unknown opcode makes the whole expression unusable; the caller then leaves the scope
        // enabled.
        return FALSE;
    }
  }
  // Anything but one remaining value means the expression was empty or incomplete.
  if (Depth != 1) return FALSE;
  *Result = Stack[0];
  return TRUE;
}

VOID FormSet::StartQuestion(const UINT8* P, UINTN Length, BOOLEAN Disabled) {
  // Clearing first matters for a rejected question too: its options and defaults then find no
  // active question and are ignored.
  Current_ = {};
  if (Disabled || Length < 14) return;
  const UINT16 VarStoreId = Read16(P + 8);
  VarStore* Store = VarStoreId == 0 ? nullptr : StoreById(VarStoreId);
  if (Store == nullptr) return;
  Current_.Active = TRUE;
  Current_.Op = P[0];
  Current_.Store = Store;
  Current_.Offset = Read16(P + 10);
  Current_.Width = QuestionWidth(P, Length);
  if (P[0] == EFI_IFR_CHECKBOX_OP) {
    Current_.CheckFlag = (P[13] & EFI_IFR_CHECKBOX_DEFAULT) != 0 ? TRUE : FALSE;
  } else if (Length >= 14u + Current_.Width) {
    // The minimum follows the flags at offset 14 and is as wide as the question; it stays 0 if the
    // opcode is too short to hold it.
    Current_.Minimum = ReadLittle(P + 14, Current_.Width);
  }
}

// Picks the default and appends it to the varstore's elements. An explicit default opcode wins,
// then a one-of's flagged option, then the check box flag, a one-of's first option or a numeric's
// minimum. A numeric with minimum 5 and no default opcode therefore gets 5.
VOID FormSet::Finish() {
  if (!Current_.Active) return;
  Current_.Active = FALSE;
  UINT64 Value = 0;
  if (Current_.HasDefault) {
    Value = Current_.Default;
  } else if (Current_.Op == EFI_IFR_ONE_OF_OP && Current_.HasFlagged) {
    Value = Current_.Flagged;
  } else if (Current_.Op == EFI_IFR_CHECKBOX_OP) {
    Value = Current_.CheckFlag ? 1 : 0;
  } else if (Current_.Op == EFI_IFR_ONE_OF_OP) {
    if (!Current_.HasFirst) return;  // no option: no default
    Value = Current_.First;
  } else {
    Value = Current_.Minimum;
  }
  VarStore& S = *Current_.Store;
  if (Current_.Offset >= S.Size || Current_.Width == 0) return;
  UINTN Width = Current_.Width;
  // Trims a field that runs past the varstore: offset 6 and width 4 in a store of 8 bytes leave
  // width 2, and the low bytes of the value are kept.
  if (Width > static_cast<UINTN>(S.Size - Current_.Offset)) Width = S.Size - Current_.Offset;
  Append(S.Body, u"&OFFSET=");
  AppendNumber(S.Body, Current_.Offset);
  Append(S.Body, u"&WIDTH=");
  AppendNumber(S.Body, Width);
  Append(S.Body, u"&VALUE=");
  // Writes the most significant byte first, so 0x1234 with width 2 becomes "1234" and offset 6
  // gives "&OFFSET=6&WIDTH=2&VALUE=1234".
  for (UINTN I = Width; I > 0; --I) AppendHex(S.Body, (Value >> (8 * (I - 1))) & 0xFF, 2);
}

// Walks the opcodes once with a stack of open scopes. A condition's expression is either the
// single opcode after it or a scope opened by that opcode; Settle evaluates it before the guarded
// opcodes are reached, so questions inside a disabled scope are dropped as they are met.
EFI_STATUS FormSet::BuildDefaults() {
  Scope Stack[kMaxScopeDepth];
  UINTN Depth = 0;
  // The condition scope whose expression is being read, and where it starts.
  BOOLEAN ConditionPending = FALSE;
  BOOLEAN ConditionDisables = FALSE;
  UINTN ConditionIndex = 0;
  const UINT8* ExpressionStart = nullptr;
  BOOLEAN InExpression = FALSE;

  auto Settle = [&](const UINT8* ExpressionEnd) {
    BOOLEAN Holds = FALSE;
    // Only a disable-if whose expression evaluates to TRUE disables its scope. Suppressed and
    // grayed-out questions keep their defaults, as do those behind an expression that cannot be
    // evaluated.
    if (ConditionDisables && Evaluate(ExpressionStart, ExpressionEnd, &Holds) && Holds) {
      Stack[ConditionIndex].Disabled = TRUE;
    }
    ConditionPending = FALSE;
    InExpression = FALSE;
  };
  for (const UINT8* P = Begin_; P < End_; P += P[1] & 0x7F) {
    const UINTN Length = P[1] & 0x7F;
    const BOOLEAN Opens = (P[1] & 0x80) != 0 ? TRUE : FALSE;
    const BOOLEAN Disabled = Depth == 0 ? FALSE : Stack[Depth - 1].Disabled;
    if (P[0] == EFI_IFR_END_OP) {
      if (Depth == 0) break;  // the form set's own END
      const Scope Closed = Stack[--Depth];
      // The expression's own scope lies directly above the condition's. Depth was just lowered, so
      // it equals ConditionIndex + 1 only when that scope closes, not when an operand's does.
      if (Closed.Kind == kExpression && InExpression && Depth == ConditionIndex + 1) Settle(P);
      if (Closed.Kind == kQuestion) Finish();
      continue;
    }
    if (ConditionPending && !InExpression && P == ExpressionStart) {
      if (Opens) {
        if (Depth == kMaxScopeDepth) return EFI_VOLUME_CORRUPTED;
        // The opcode that opens the expression is also its first operand; ExpressionStart still
        // points at it, so Evaluate sees it.
        Stack[Depth++] = {kExpression, Disabled};
        InExpression = TRUE;
      } else {
        // Without a scope the expression is this one opcode, and it ends where the next begins.
        Settle(P + Length);
      }
      continue;
    }
    UINT8 Kind = kOther;
    if (InExpression) {
      // An operand of the expression being read.
    } else if (P[0] == EFI_IFR_DISABLE_IF_OP || P[0] == EFI_IFR_SUPPRESS_IF_OP || P[0] == EFI_IFR_GRAY_OUT_IF_OP) {
      if (Opens) {
        Kind = kCondition;
        ConditionPending = TRUE;
        ConditionDisables = P[0] == EFI_IFR_DISABLE_IF_OP ? TRUE : FALSE;
        // Index that the condition's scope is about to take on the stack; it is pushed at the end
        // of this round.
        ConditionIndex = Depth;
        ExpressionStart = P + Length;
      }
    } else if (IsQuestionOp(P[0])) {
      StartQuestion(P, Length, Disabled);
      // A question without a scope has no options or default opcodes to wait for; otherwise its
      // END triggers Finish.
      if (!Opens) Finish();
      Kind = kQuestion;
    } else if (P[0] == EFI_IFR_ONE_OF_OPTION_OP && Current_.Active && Depth > 0 && Stack[Depth - 1].Kind == kQuestion &&
               Current_.Op == EFI_IFR_ONE_OF_OP && Length >= 6) {
      // In an option the flags are at 4, the value's type at 5 and the value at 6. The option must
      // sit directly in the question's scope, so one inside a nested condition is not considered.
      const UINTN Bytes = NumberTypeBytes(P[5]);
      if (Bytes != 0 && Length >= 6 + Bytes) {
        const UINT64 Value = ReadLittle(P + 6, Bytes);
        if (!Current_.HasFirst) {
          Current_.HasFirst = TRUE;
          Current_.First = Value;
        }
        // The first flagged option is kept if several carry the flag.
        if ((P[4] & EFI_IFR_OPTION_DEFAULT) != 0 && !Current_.HasFlagged) {
          Current_.HasFlagged = TRUE;
          Current_.Flagged = Value;
        }
      }
    } else if (P[0] == EFI_IFR_DEFAULT_OP && Current_.Active && Depth > 0 && Stack[Depth - 1].Kind == kQuestion &&
               Length >= 5) {
      const UINTN Bytes = NumberTypeBytes(P[4]);
      // Default id 0 is the standard default; opcodes for other default classes are passed over.
      if (Read16(P + 2) == 0 && Bytes != 0 && Length >= 5 + Bytes && !Current_.HasDefault) {
        Current_.HasDefault = TRUE;
        Current_.Default = ReadLittle(P + 5, Bytes);
      }
    }
    if (Opens) {
      if (Depth == kMaxScopeDepth) return EFI_VOLUME_CORRUPTED;
      Stack[Depth++] = {Kind, Disabled};
    }
  }
  // Appends report no error themselves, so a text that ran out of memory is found here before it
  // can be used.
  for (UINTN I = 0; I < StoreCount_; ++I)
    if (Stores_[I].Body.Failed) return EFI_OUT_OF_RESOURCES;
  return EFI_SUCCESS;
}

VOID FormSet::AddConfigs(ConfigList& List, const UINT8* DevicePath, UINTN DevicePathBytes, Selection& Chosen) {
  for (UINTN I = 0; I < StoreCount_; ++I) {
    VarStore& S = Stores_[I];
    if (Chosen.CreateMissing) {
      // Every bound varstore is created, also one that only hidden
      // helpers bind (the browser stores it all the same).
      if (!S.Bound || !Selected(Chosen, &S.Guid, S.Name, S.Size)) continue;
    }
    if (S.Body.Length == 0) continue;
    Text Config;
    Append(Config, u"GUID=");
    AppendBytes(Config, reinterpret_cast<const UINT8*>(&S.Guid), sizeof(EFI_GUID));
    Append(Config, u"&NAME=");
    // Each character becomes four digits: 'S' is written as "0053".
    for (const UINT8* C = S.Name; *C != 0; ++C) AppendHex(Config, *C, 4);
    Append(Config, u"&PATH=");
    AppendBytes(Config, DevicePath, DevicePathBytes);
    // If this fails, the text is marked failed and Push passes that on to the list.
    if (Reserve(Config, S.Body.Length)) {
      CopyMem(Config.Buffer + Config.Length, S.Body.Buffer, S.Body.Length * sizeof(CHAR16));
      Config.Length += S.Body.Length;
      Config.Buffer[Config.Length] = 0;
    }
    Push(List, Config);
  }
}

// Bytes of a device path up to and including its end node; 0 when it is
// malformed or longer than kMaxDevicePathBytes.
UINTN DevicePathBytes(const UINT8* Path) {
  UINTN At = 0;
  while (At + 4 <= kMaxDevicePathBytes) {
    // A node holds type, subtype and a 16-bit length. A 12-byte node followed by the 4-byte end
    // node gives 16 in all.
    const UINTN NodeLength = Read16(Path + At + 2);
    // A length under 4 could not cover the node's own header, and 0 would keep the loop in place.
    if (NodeLength < 4 || At + NodeLength > kMaxDevicePathBytes) return 0;
    if (Path[At] == 0x7F && Path[At + 1] == 0xFF) return At + NodeLength;
    At += NodeLength;
  }
  return 0;
}

// Checks that the opcodes in [P, End) are well formed (every length at
// least 2 and inside the range).
BOOLEAN OpcodesFit(const UINT8* P, const UINT8* End) {
  while (P < End) {
    // The first test comes first because P[1] may be read only when two bytes remain.
    if (End - P < 2 || (P[1] & 0x7F) < 2 || (P[1] & 0x7F) > End - P) return FALSE;
    P += P[1] & 0x7F;
  }
  return TRUE;
}

// The form sets of one exported package list.
EFI_STATUS ReadPackageList(const UINT8* List, UINTN Size, const EFI_GUID* OnlyFormSet, const UINT8* DevicePath,
                           UINTN PathBytes, ConfigList& Configs, Selection& Chosen, BOOLEAN* Found) {
  if (Size < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) return EFI_SUCCESS;
  for (UINTN At = sizeof(EFI_HII_PACKAGE_LIST_HEADER); At + sizeof(EFI_HII_PACKAGE_HEADER) <= Size;) {
    const UINT32 Word = static_cast<UINT32>(ReadLittle(List + At, 4));
    // The low 24 bits are the length and the top 8 the type: 0x02000040 is a type 2 package of 64
    // bytes, header included.
    const UINTN Length = Word & 0xFFFFFF;
    const UINT8 Type = static_cast<UINT8>(Word >> 24);
    // After a length that does not fit, the next package cannot be located, so reading stops and
    // what was gathered so far is kept.
    if (Length < sizeof(EFI_HII_PACKAGE_HEADER) || Length > Size - At || Type == EFI_HII_PACKAGE_END) break;
    const UINT8* Ops = List + At + sizeof(EFI_HII_PACKAGE_HEADER);
    const UINT8* End = List + At + Length;
    // Advanced before the checks below, so that continue moves on to the next package.
    At += Length;
    if (Type != EFI_HII_PACKAGE_FORMS || !OpcodesFit(Ops, End)) continue;
    for (const UINT8* P = Ops; P < End;) {
      if (P[0] != EFI_IFR_FORM_SET_OP || (P[1] & 0x80) == 0 || (P[1] & 0x7F) < 18) {
        P += P[1] & 0x7F;
        continue;
      }
      EFI_GUID Guid;
      CopyMem(&Guid, P + 2, sizeof(Guid));
      // The form set's opcodes up to its matching END.
      const UINT8* Begin = P + (P[1] & 0x7F);
      const UINT8* Close = Begin;
      // Depth starts at 1 for the form set's own scope. Scoped opcodes raise it and ENDs lower it,
      // so Close stops at the END that brings it to 0, or at the end of the package if there is
      // none.
      for (UINTN Depth = 1; Close < End; Close += Close[1] & 0x7F) {
        if (Close[0] == EFI_IFR_END_OP && --Depth == 0) break;
        if ((Close[1] & 0x80) != 0 && Close[0] != EFI_IFR_END_OP) ++Depth;
      }
      P = Close < End ? Close + (Close[1] & 0x7F) : End;
      if (OnlyFormSet != nullptr && !CompareGuid(&Guid, OnlyFormSet)) continue;
      *Found = TRUE;
      if (PathBytes == 0) continue;  // no driver to route to
      FormSet Set(Begin, Close);
      EFI_STATUS Status = Set.Collect();
      if (!EFI_ERROR(Status)) Status = Set.BuildDefaults();
      // Lack of memory ends the whole run, as the result would be incomplete.
      if (Status == EFI_OUT_OF_RESOURCES) return Status;
      if (EFI_ERROR(Status)) continue;  // scopes nested too deep: this form set is not read
      Set.AddConfigs(Configs, DevicePath, PathBytes, Chosen);
      if (Configs.Failed) return EFI_OUT_OF_RESOURCES;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS Apply(const EFI_GUID* OnlyFormSet, Selection& Chosen) {
  auto* Database = LocateAs<EFI_HII_DATABASE_PROTOCOL>(&gEfiHiiDatabaseProtocolGuid);
  auto* Routing = LocateAs<EFI_HII_CONFIG_ROUTING_PROTOCOL>(&gEfiHiiConfigRoutingProtocolGuid);
  if (Database == nullptr || Routing == nullptr) return EFI_NOT_FOUND;
  UINTN HandleBytes = 0;
  EFI_STATUS Status = Database->ListPackageLists(Database, EFI_HII_PACKAGE_FORMS, nullptr, &HandleBytes, nullptr);
  // A query with no room must answer with the needed size; any other status is taken to mean that
  // no forms are registered.
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_NOT_FOUND;
  PoolPtr<EFI_HII_HANDLE> Handles(static_cast<EFI_HII_HANDLE*>(BaseAllocateZeroPool(HandleBytes)));
  if (!Handles) return EFI_OUT_OF_RESOURCES;
  Status = Database->ListPackageLists(Database, EFI_HII_PACKAGE_FORMS, nullptr, &HandleBytes, Handles.Get());
  if (EFI_ERROR(Status)) return Status == EFI_OUT_OF_RESOURCES ? Status : EFI_NOT_FOUND;

  ConfigList Configs;
  BOOLEAN Found = FALSE;
  Status = EFI_SUCCESS;
  for (UINTN I = 0; I < HandleBytes / sizeof(EFI_HII_HANDLE) && !EFI_ERROR(Status); ++I) {
    UINTN Size = 0;
    // A list that cannot be sized or exported is skipped, and the others are still read.
    if (Database->ExportPackageLists(Database, Handles[I], &Size, nullptr) != EFI_BUFFER_TOO_SMALL) continue;
    PoolPtr<UINT8> List(static_cast<UINT8*>(BaseAllocateZeroPool(Size)));
    if (!List) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    if (EFI_ERROR(Database->ExportPackageLists(Database, Handles[I], &Size,
                                               reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(List.Get())))) {
      continue;
    }
    // The driver that registered the list serves its configuration.
    EFI_HANDLE Driver = nullptr;
    VOID* Path = nullptr;
    UINTN PathBytes = 0;
    if (!EFI_ERROR(Database->GetPackageListHandle(Database, Handles[I], &Driver)) && Driver != nullptr &&
        !EFI_ERROR(gServices.BootServices->HandleProtocol(Driver, &gEfiDevicePathProtocolGuid, &Path)) &&
        Path != nullptr) {
      // PathBytes stays 0 without a usable device path, and the list's form sets are then found
      // but yield no strings.
      PathBytes = DevicePathBytes(static_cast<const UINT8*>(Path));
    }
    Status = ReadPackageList(List.Get(), Size, OnlyFormSet, static_cast<const UINT8*>(Path), PathBytes, Configs, Chosen,
                             &Found);
  }
  // Nothing is routed unless every list was read without an error. Found keeps an unknown form
  // set, which gives EFI_NOT_FOUND, apart from a known one with nothing to store, which succeeds.
  if (EFI_ERROR(Status) || !Found) {
    FreeList(Configs);
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN I = 0; I < Configs.Count; ++I) {
    CHAR16* Progress = nullptr;
    // Each varstore is routed by itself, so one failure does not hold back the others; the first
    // real error is returned at the end.
    const EFI_STATUS Stored = Routing->RouteConfig(Routing, Configs.Items[I].Buffer, &Progress);
    // A variable that does not exist is not created: not an error.
    if (EFI_ERROR(Stored) && Stored != EFI_NOT_FOUND && Result == EFI_SUCCESS) Result = Stored;
  }
  FreeList(Configs);
  return Result;
}

}  // namespace

EFI_STATUS ApplyStandardDefaults(const EFI_GUID* OnlyFormSet) {
  // Without CreateMissing, Selected is not called and no list of created variables is built, so
  // there is nothing to release.
  Selection All;
  return Apply(OnlyFormSet, All);
}

EFI_STATUS CreateMissingSettings(const EFI_GUID* Namespace) {
  Selection Missing;
  Missing.CreateMissing = TRUE;
  Missing.Namespace = Namespace;
  const EFI_STATUS Status = Apply(nullptr, Missing);
  // The list belongs to this call and is freed on failure too; freeing NULL is harmless when
  // nothing was created.
  BaseFreePool(Missing.List);
  return Status;
}

}  // namespace companion
