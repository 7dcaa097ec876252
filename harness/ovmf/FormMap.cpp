/*
 * Turns the binary form data of one HII package list into flat arrays of forms, statements,
 * conditions and varstores, and works out from them whether a statement is shown. ReadFormMap
 * exports the list and runs Parser over the first forms package; Parser keeps a stack of open
 * scopes so that each statement records the indices of the conditions around it. StatementState
 * later evaluates those conditions, reading the variables afresh for each comparison, so its
 * answer follows the current settings while the map stays unchanged. The map holds copies and
 * indices only and does not depend on the exported list.
 */
#include "FormMap.h"

namespace harness {

namespace {

UINT16 Read16(const UINT8* P) { return static_cast<UINT16>(P[0] | (P[1] << 8)); }

// Little-endian and free of alignment demands. Width must not exceed 8, or the shift would pass 64
// bits; callers cap it.
UINT64 ReadN(const UINT8* P, UINTN Width) {
  UINT64 Value = 0;
  for (UINTN I = 0; I < Width; ++I) Value |= static_cast<UINT64>(P[I]) << (8 * I);
  return Value;
}

BOOLEAN IsCondition(UINT8 OpCode) {
  return OpCode == EFI_IFR_SUPPRESS_IF_OP || OpCode == EFI_IFR_GRAY_OUT_IF_OP || OpCode == EFI_IFR_DISABLE_IF_OP;
}

// Subtitles and texts are shown but have no question header, so their question fields stay zero.
BOOLEAN HasQuestion(UINT8 OpCode) {
  return IsShownStatement(OpCode) && OpCode != EFI_IFR_SUBTITLE_OP && OpCode != EFI_IFR_TEXT_OP;
}

// One open scope.
struct Scope {
  UINT8 OpCode;
  UINTN Condition;     // condition index for SUPPRESS_IF & co., else kNoIndex
  UINTN Statement;     // statement index for a question, else kNoIndex
  BOOLEAN Expression;  // the scope of a multi-opcode expression
};
constexpr UINTN kNoIndex = static_cast<UINTN>(-1);
constexpr UINTN kMaxScopes = 64;

// Makes one pass over a forms package. The map must arrive zeroed, because counts are continued
// and fields that an opcode does not supply are left as they are.
class Parser {
 public:
  Parser(const UINT8* Package, UINTN Size, FormMap* Map) : Package_(Package), Size_(Size), Map_(Map) {}

  VOID Run() {
    UINTN Offset = sizeof(EFI_HII_PACKAGE_HEADER);
    while (Offset + sizeof(EFI_IFR_OP_HEADER) <= Size_ && !Map_->Malformed) {
      const UINT8* Op = Package_ + Offset;
      // The low seven bits are the length and the top bit says that the opcode opens a scope: 0x8E
      // is 14 bytes long with a scope.
      const UINT8 Length = Op[1] & 0x7F;
      // A length below the header size could stop Offset from advancing, and a length past the end
      // would read outside the package.
      if (Length < sizeof(EFI_IFR_OP_HEADER) || Offset + Length > Size_) {
        Map_->Malformed = TRUE;
        return;
      }
      Step(Op, Length, (Op[1] & 0x80) != 0);
      Offset += Length;
    }
  }

 private:
  VOID Push(UINT8 OpCode, UINTN Condition, UINTN Statement, BOOLEAN Expression) {
    if (Depth_ == kMaxScopes) {
      Map_->Malformed = TRUE;
      return;
    }
    Scopes_[Depth_++] = {OpCode, Condition, Statement, Expression};
  }

  VOID AddExpressionOp(const UINT8* Op, UINT8 Length) {
    MapCondition& C = Map_->Conditions[Collecting_];
    const UINT8 OpCode = Op[0];
    const BOOLEAN Known = OpCode == EFI_IFR_AND_OP || OpCode == EFI_IFR_OR_OP || OpCode == EFI_IFR_NOT_OP ||
                          OpCode == EFI_IFR_TRUE_OP || OpCode == EFI_IFR_FALSE_OP ||
                          (OpCode == EFI_IFR_EQ_ID_VAL_OP && Length >= 6);
    // An unsupported opcode does not stop the parse. It only marks this condition, which Evaluate
    // then refuses, so statements under it come out as Unknown instead of being judged by half an
    // expression.
    if (!Known || C.Count == kMapMaxExpression) {
      C.Overflow = TRUE;
      return;
    }
    MapExprOp& E = C.Ops[C.Count++];
    E.OpCode = OpCode;
    E.QuestionId = OpCode == EFI_IFR_EQ_ID_VAL_OP ? Read16(Op + 2) : 0;
    E.Value = OpCode == EFI_IFR_EQ_ID_VAL_OP ? Read16(Op + 4) : 0;
  }

  VOID AddStatement(const UINT8* Op, UINT8 Length) {
    if (Map_->StatementCount == kMapMaxStatements || Map_->FormCount == 0 || Length < 4) {
      Map_->Malformed = TRUE;
      return;
    }
    // The slot is counted only at the end of the method, so a statement given up halfway stays
    // outside StatementCount.
    MapStatement& S = Map_->Statements[Map_->StatementCount];
    S.OpCode = Op[0];
    S.Form = static_cast<UINT16>(Map_->FormCount - 1);
    S.Prompt = Read16(Op + 2);
    // 13 bytes are the opcode header (2) plus the question header (11); fields specific to the
    // opcode start at byte 13.
    if (HasQuestion(Op[0]) && Length >= 13) {
      S.QuestionId = Read16(Op + 6);
      S.VarStoreId = Read16(Op + 8);
      S.Offset = Read16(Op + 10);
    }
    switch (Op[0]) {
      case EFI_IFR_REF_OP:
        if (Length >= 15) S.TargetForm = Read16(Op + 13);
        break;
      case EFI_IFR_CHECKBOX_OP:
        S.Width = 1;
        if (Length >= 14) S.Fallback = Op[13] & EFI_IFR_CHECKBOX_DEFAULT;
        break;
      case EFI_IFR_ONE_OF_OP:
      case EFI_IFR_NUMERIC_OP:
        if (Length >= 14) {
          // The size bits are an exponent: 0, 1, 2 and 3 give widths of 1, 2, 4 and 8 bytes. A
          // numeric then carries minimum, maximum and step, so a 2-byte one needs 14 + 3 * 2 = 20
          // bytes.
          S.Width = static_cast<UINT8>(1u << (Op[13] & EFI_IFR_NUMERIC_SIZE));
          // A numeric without a default takes its minimum.
          if (Op[0] == EFI_IFR_NUMERIC_OP && Length >= 14u + 3u * S.Width) S.Fallback = ReadN(Op + 14, S.Width);
        }
        break;
      default:
        break;
    }
    // Width 0 makes QuestionValue fail, so a condition that compares this question cannot be
    // evaluated.
    if (S.VarStoreId == 0) S.Width = 0;
    // Walking the stack from the bottom gives the outermost condition first. Forms and questions
    // also sit on the stack, but with kNoIndex as their condition.
    for (UINTN I = 0; I < Depth_; ++I) {
      if (Scopes_[I].Condition == kNoIndex || Scopes_[I].Expression) continue;
      if (S.NestingCount == kMapMaxNesting) {
        Map_->Malformed = TRUE;
        return;
      }
      S.Nesting[S.NestingCount++] = static_cast<UINT16>(Scopes_[I].Condition);
    }
    ++Map_->StatementCount;
  }

  // Options and defaults of the question whose scope is innermost.
  MapStatement* OpenQuestion() {
    if (Depth_ == 0 || Scopes_[Depth_ - 1].Statement == kNoIndex) return nullptr;
    return &Map_->Statements[Scopes_[Depth_ - 1].Statement];
  }

  // Works in two modes. While Collecting_ is set, opcodes belong to the expression of that
  // condition; otherwise they describe the structure of the forms. The first opcode of an
  // expression decides how it ends: with a scope it runs to the matching END, without one it is
  // complete by itself.
  VOID Step(const UINT8* Op, UINT8 Length, BOOLEAN OpensScope) {
    const UINT8 OpCode = Op[0];
    if (Collecting_ != kNoIndex) {
      if (OpCode == EFI_IFR_END_OP) {
        // Closes the scope of a multi-opcode expression.
        if (Depth_ == 0 || !Scopes_[Depth_ - 1].Expression) {
          Map_->Malformed = TRUE;
          return;
        }
        --Depth_;
        Collecting_ = kNoIndex;
        return;
      }
      // Must be taken before AddExpressionOp raises Count. InExpressionScope_ covers a rejected
      // first opcode, which leaves Count at 0.
      const BOOLEAN First = Map_->Conditions[Collecting_].Count == 0 && !InExpressionScope_;
      AddExpressionOp(Op, Length);
      if (First && OpensScope) {
        InExpressionScope_ = TRUE;
        // For SUPPRESS_IF, EQ_ID_VAL with scope, EQ_ID_VAL, OR, END, the stack holds the condition
        // and this expression scope; that END removes only the latter, and the condition stays
        // open for the statements that follow.
        Push(OpCode, Collecting_, kNoIndex, TRUE);
      } else if (First) {
        Collecting_ = kNoIndex;  // a condition of one opcode
      }
      return;
    }
    InExpressionScope_ = FALSE;
    if (OpCode == EFI_IFR_END_OP) {
      if (Depth_ == 0) {
        Map_->Malformed = TRUE;
        return;
      }
      --Depth_;
      return;
    }
    UINTN Condition = kNoIndex;
    UINTN Statement = kNoIndex;
    if (IsCondition(OpCode)) {
      if (Map_->ConditionCount == kMapMaxConditions) {
        Map_->Malformed = TRUE;
        return;
      }
      Condition = Map_->ConditionCount++;
      Map_->Conditions[Condition].OpCode = OpCode;
      // The condition's own scope is pushed at the end of this call; the next opcode is then read
      // as the start of its expression.
      Collecting_ = Condition;
    } else if (OpCode == EFI_IFR_FORM_OP && Length >= 6) {
      if (Map_->FormCount == kMapMaxForms) {
        Map_->Malformed = TRUE;
        return;
      }
      Map_->Forms[Map_->FormCount++] = {Read16(Op + 2), Read16(Op + 4)};
    } else if (OpCode == EFI_IFR_VARSTORE_OP && Length > offsetof(EFI_IFR_VARSTORE, Name) &&
               Map_->VarStoreCount < kMaxVarStores) {
      // A varstore beyond kMaxVarStores is skipped without marking the map malformed; values of
      // questions stored there cannot be read.
      VarStoreInfo& V = Map_->VarStores[Map_->VarStoreCount++];
      CopyMem(&V.Guid, Op + 2, sizeof(EFI_GUID));
      V.Id = Read16(Op + 18);
      V.Size = Read16(Op + 20);
      UINTN N = 0;
      for (UINTN I = offsetof(EFI_IFR_VARSTORE, Name); I < Length && Op[I] != 0 && N + 1 < 64; ++I) V.Name[N++] = Op[I];
      V.Name[N] = 0;
    } else if (IsShownStatement(OpCode)) {
      AddStatement(Op, Length);
      if (HasQuestion(OpCode) && !Map_->Malformed) Statement = Map_->StatementCount - 1;
    } else if (OpCode == EFI_IFR_ONE_OF_OPTION_OP && Length >= 7) {
      MapStatement* Q = OpenQuestion();
      if (Q != nullptr && Q->OpCode == EFI_IFR_ONE_OF_OP) {
        const UINT64 Value = ReadN(Op + 6, Length - 6u < 8u ? Length - 6u : 8u);
        const BOOLEAN Flagged = (Op[4] & EFI_IFR_OPTION_DEFAULT) != 0;
        // The flagged option, else the first one.
        if (!Q->DefaultSeen && (!Q->OptionSeen || Flagged)) Q->Fallback = Value;
        // Later options no longer change the fallback: with options 3, 5 (flagged) and 7 it goes
        // from 3 to 5 and stays there. A DEFAULT opcode still replaces it.
        if (Flagged) Q->DefaultSeen = TRUE;
        Q->OptionSeen = TRUE;
      }
    } else if (OpCode == EFI_IFR_DEFAULT_OP && Length >= 6) {
      MapStatement* Q = OpenQuestion();
      const UINT8 Type = Op[4];
      // Default ID 0 is the standard default; types up to NUM_SIZE_64 are plain integers that
      // ReadN can take.
      if (Q != nullptr && Read16(Op + 2) == 0 && Type <= EFI_IFR_TYPE_NUM_SIZE_64) {
        Q->Fallback = ReadN(Op + 5, Length - 5u < 8u ? Length - 5u : 8u);
        Q->DefaultSeen = TRUE;
      }
    }
    // Pushed after the opcode is handled, so a statement never lists its own scope. Opcodes that
    // the branches above ignore are pushed as well, or their END would close the wrong scope.
    if (OpensScope) Push(OpCode, Condition, Statement, FALSE);
  }

  const UINT8* Package_;
  UINTN Size_;
  FormMap* Map_;
  Scope Scopes_[kMaxScopes] = {};
  UINTN Depth_ = 0;
  UINTN Collecting_ = kNoIndex;  // condition whose expression is being read
  // Set from the first opcode of a scoped expression until the next opcode outside an expression.
  BOOLEAN InExpressionScope_ = FALSE;
};

const MapStatement* FindQuestion(const FormMap& Map, UINT16 QuestionId) {
  for (UINTN I = 0; I < Map.StatementCount; ++I) {
    if (Map.Statements[I].QuestionId == QuestionId) return &Map.Statements[I];
  }
  return nullptr;
}

// The value of a question with storage, as the browser loads it.
BOOLEAN QuestionValue(const FormMap& Map, UINT16 QuestionId, UINT64* Value) {
  const MapStatement* Q = FindQuestion(Map, QuestionId);
  if (Q == nullptr || Q->VarStoreId == 0 || Q->Width == 0) return FALSE;
  const VarStoreInfo* Store = nullptr;
  for (UINTN I = 0; I < Map.VarStoreCount; ++I) {
    if (Map.VarStores[I].Id == Q->VarStoreId) Store = &Map.VarStores[I];
  }
  if (Store == nullptr) return FALSE;
  UINT8* Data = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = ReadVariable(Store->Name, Store->Guid, &Data, &Size, nullptr);
  // A variable shorter than its varstore counts as not loadable even if this question's bytes are
  // there. The last test guards the read itself: offset 4 with width 2 needs 6 bytes.
  if (EFI_ERROR(Status) || Size < Store->Size || Q->Offset + Q->Width > Size) {
    PoolFree(Data);
    *Value = Q->Fallback;
    return TRUE;
  }
  *Value = ReadN(Data + Q->Offset, Q->Width);
  PoolFree(Data);
  return TRUE;
}

// Evaluates a postfix expression; FALSE when it cannot be evaluated.
BOOLEAN Evaluate(const FormMap& Map, const MapCondition& C, BOOLEAN* Result) {
  if (C.Overflow || C.Count == 0) return FALSE;
  // Cannot overflow: an opcode pushes at most one value, and Count is at most kMapMaxExpression.
  BOOLEAN Stack[kMapMaxExpression];
  UINTN Depth = 0;
  for (UINTN I = 0; I < C.Count; ++I) {
    const MapExprOp& E = C.Ops[I];
    switch (E.OpCode) {
      case EFI_IFR_TRUE_OP:
      case EFI_IFR_FALSE_OP:
        Stack[Depth++] = E.OpCode == EFI_IFR_TRUE_OP;
        break;
      case EFI_IFR_EQ_ID_VAL_OP: {
        UINT64 Value = 0;
        // There is no short circuit: one unreadable question fails the whole expression, even when
        // it is ORed with TRUE.
        if (!QuestionValue(Map, E.QuestionId, &Value)) return FALSE;
        Stack[Depth++] = Value == E.Value;
        break;
      }
      case EFI_IFR_NOT_OP:
        if (Depth < 1) return FALSE;
        Stack[Depth - 1] = !Stack[Depth - 1];
        break;
      default:  // AND, OR
        if (Depth < 2) return FALSE;
        // The right operand remains readable in the slot just above the new top. TRUE, FALSE, OR
        // leaves TRUE at depth 1.
        --Depth;
        Stack[Depth - 1] =
            E.OpCode == EFI_IFR_AND_OP ? (Stack[Depth - 1] && Stack[Depth]) : (Stack[Depth - 1] || Stack[Depth]);
        break;
    }
  }
  if (Depth != 1) return FALSE;
  *Result = Stack[0];
  return TRUE;
}

}  // namespace

// On success the caller owns the map and releases it with PoolFree; on failure *Map is NULL.
// Success does not mean a complete map, so check Malformed as well.
EFI_STATUS ReadFormMap(EFI_HII_HANDLE Handle, FormMap** Map) {
  *Map = nullptr;
  EFI_HII_PACKAGE_LIST_HEADER* List = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = ExportList(Handle, &List, &Size);
  if (EFI_ERROR(Status)) return Status;
  auto* Result = static_cast<FormMap*>(PoolAllocateZero(sizeof(FormMap)));
  if (Result == nullptr) {
    PoolFree(List);
    return EFI_OUT_OF_RESOURCES;
  }
  const auto* Bytes = reinterpret_cast<const UINT8*>(List);
  // The smaller of the stated and the exported length bounds the walk.
  const UINTN Total = List->PackageLength < Size ? List->PackageLength : Size;
  UINTN Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  Status = EFI_NOT_FOUND;
  while (Offset + sizeof(EFI_HII_PACKAGE_HEADER) <= Total) {
    // The package header holds a 24-bit length followed by the type: bytes 10 02 00 02 mean 0x210
    // = 528 bytes of type 2, a forms package.
    const UINT32 Header = static_cast<UINT32>(Bytes[Offset] | (Bytes[Offset + 1] << 8) | (Bytes[Offset + 2] << 16));
    const UINT8 Type = Bytes[Offset + 3];
    // A length below the header size could keep the loop in place. Stopping here leaves
    // EFI_NOT_FOUND as the result.
    if (Header < sizeof(EFI_HII_PACKAGE_HEADER) || Offset + Header > Total) break;
    if (Type == EFI_HII_PACKAGE_FORMS) {
      Parser(Bytes + Offset, Header, Result).Run();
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
  *Map = Result;
  return EFI_SUCCESS;
}

ItemState StatementState(const FormMap& Map, const MapStatement& Statement) {
  BOOLEAN Hidden = FALSE;
  BOOLEAN Grey = FALSE;
  for (UINTN I = 0; I < Statement.NestingCount; ++I) {
    const MapCondition& C = Map.Conditions[Statement.Nesting[I]];
    BOOLEAN True = FALSE;
    // One condition that cannot be evaluated settles the answer, even if an outer one already
    // hides the statement.
    if (!Evaluate(Map, C, &True)) return ItemState::Unknown;
    if (!True) continue;
    if (C.OpCode == EFI_IFR_GRAY_OUT_IF_OP) {
      Grey = TRUE;
    } else {
      Hidden = TRUE;
    }
  }
  // Hidden outranks grey: a statement under a true GRAY_OUT_IF and a true SUPPRESS_IF is Hidden,
  // whichever is outermost.
  if (Hidden) return ItemState::Hidden;
  return Grey ? ItemState::GrayedOut : ItemState::Shown;
}

}  // namespace harness
