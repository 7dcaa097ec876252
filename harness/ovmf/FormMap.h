// What a user sees of the forms of one registered form set: every form
// with its statements, the conditions around each, and their state over
// the stored variables as a UEFI browser evaluates them. The browser walk
// prints it so that the runner knows which items a form shows, in which
// order, and which gotos lead where; it is not a validator.
#pragma once

#include "Harness.h"
#include "Ifr.h"

namespace harness {

inline constexpr UINTN kMapMaxForms = 32;
inline constexpr UINTN kMapMaxStatements = 1024;
inline constexpr UINTN kMapMaxConditions = 512;
inline constexpr UINTN kMapMaxExpression = 32;  // opcodes of one condition
inline constexpr UINTN kMapMaxNesting = 8;      // conditions around one statement

struct MapExprOp {
  UINT8 OpCode;  // EQ_ID_VAL, AND, OR, NOT, TRUE, FALSE
  UINT16 QuestionId;
  UINT16 Value;
};

struct MapCondition {
  UINT8 OpCode;  // SUPPRESS_IF, GRAY_OUT_IF, DISABLE_IF
  UINT8 Count;
  BOOLEAN Overflow;                  // more opcodes than kMapMaxExpression, or one outside the list above
  MapExprOp Ops[kMapMaxExpression];  // postfix
};

struct MapStatement {
  UINT8 OpCode;
  UINT16 Form;  // index into FormMap::Forms
  UINT16 Prompt;
  UINT16 QuestionId;  // 0 for statements without a question
  UINT16 TargetForm;  // REF
  UINT16 VarStoreId;  // 0: no storage
  UINT16 Offset;
  UINT8 Width;
  UINT64 Fallback;      // the value a browser takes when the storage cannot be loaded
  BOOLEAN OptionSeen;   // a one-of option was read
  BOOLEAN DefaultSeen;  // a flagged option or a DEFAULT opcode was read
  UINT8 NestingCount;
  UINT16 Nesting[kMapMaxNesting];  // enclosing conditions, outermost first
};

struct MapForm {
  UINT16 FormId;
  UINT16 Title;
};

struct FormMap {
  BOOLEAN Malformed;  // a length, scope or limit problem; the map is incomplete
  UINTN FormCount;
  MapForm Forms[kMapMaxForms];
  UINTN StatementCount;
  MapStatement Statements[kMapMaxStatements];
  UINTN ConditionCount;
  MapCondition Conditions[kMapMaxConditions];
  UINTN VarStoreCount;
  VarStoreInfo VarStores[kMaxVarStores];
};

enum class ItemState { Shown, GrayedOut, Hidden, Unknown };

// Reads the first forms package of the package list registered under
// Handle into a new pool block.
EFI_STATUS ReadFormMap(EFI_HII_HANDLE Handle, FormMap** Map);

// The state of a statement over the stored variables: a question's value
// is read from its varstore's variable; when the variable is missing or
// shorter than the varstore the browser's default is taken (the form
// data's default, else the first option, the minimum or an unchecked box).
// Disabled counts as hidden. Unknown when a condition cannot be evaluated.
ItemState StatementState(const FormMap& Map, const MapStatement& Statement);

}  // namespace harness
