// Condition evaluation and form-data defaults.
#include "ifr/Evaluator.h"

#include "efi/Hii.h"
#include "ifr/Text.h"

namespace ifr {
namespace {

// Follows the operand links down from one node and returns its truth value or the first error met.
// The bounds check covers the root as well as each link, so a wrong index in a model ends in an
// error and not in a read past the node list.
Result<bool> EvaluateNode(const Expression& e, std::size_t index, const QuestionValues& values, unsigned depth) {
  if (index >= e.nodes.size()) return Error{0, "expression node " + std::to_string(index) + " does not exist"};
  const ExprNode& n = e.nodes[index];
  // The reader links operands only to earlier nodes, so the depth is bounded
  // by the node count; this guards hand-made models.
  if (depth > e.nodes.size()) return Error{n.offset, "expression operands form a cycle"};
  // Operands count from 0 here but from 1 in the message: a NOT without links reports that it
  // lacks operand 1. The depth + 1 is what the cycle check above counts.
  auto operand = [&](std::size_t i) -> Result<bool> {
    if (i >= n.operands.size()) {
      return Error{n.offset, OpcodeName(n.opcode) + " lacks operand " + std::to_string(i + 1)};
    }
    return EvaluateNode(e, n.operands[i], values, depth + 1);
  };
  switch (n.kind) {
    case ExprKind::True: return true;
    case ExprKind::False: return false;
    case ExprKind::EqIdVal: {
      // An empty callback is treated like a question without a value: the result is an error, not
      // false.
      std::optional<std::uint64_t> v = values ? values(n.questionId) : std::nullopt;
      if (!v) return Error{n.offset, "EQ_ID_VAL tests question " + Hex(n.questionId, 4) + ", which has no value"};
      return *v == n.value;
    }
    case ExprKind::Not: {
      auto a = operand(0);
      if (!a) return a;
      return !*a;
    }
    case ExprKind::And:
    case ExprKind::Or: {
      // Both sides are evaluated so that a missing value is reported even
      // when the other side alone decides the result.
      auto a = operand(0);
      if (!a) return a;
      auto b = operand(1);
      if (!b) return b;
      return n.kind == ExprKind::And ? (*a && *b) : (*a || *b);
    }
    case ExprKind::Unsupported: break;
  }
  return Error{n.offset, OpcodeName(n.opcode) + " is outside the supported expression opcodes"};
}

}  // namespace

Result<bool> Evaluate(const Expression& expression, const QuestionValues& values) {
  // The reader does not link the operands of an expression that holds an unsupported opcode, so
  // that opcode is named before anything is evaluated.
  if (!expression.supported) {
    for (const ExprNode& n : expression.nodes) {
      if (n.kind == ExprKind::Unsupported) {
        return Error{n.offset, OpcodeName(n.opcode) + " is outside the supported expression opcodes"};
      }
    }
  }
  if (expression.root == kNone) {
    return Error{expression.nodes.empty() ? 0 : expression.nodes.front().offset, "expression is empty"};
  }
  return EvaluateNode(expression, expression.root, values, 0);
}

// Each true condition sets its flag, and several may be set together. One that cannot be evaluated
// ends the call with its error, even if an earlier one was already true.
Result<ConditionState> EvaluateConditions(const FormSet& formSet, std::span<const std::size_t> conditions,
                                          const QuestionValues& values) {
  ConditionState state;
  for (std::size_t index : conditions) {
    if (index >= formSet.conditions.size()) {
      return Error{formSet.op.offset, "condition " + std::to_string(index) + " does not exist in the form set"};
    }
    const Condition& c = formSet.conditions[index];
    auto r = Evaluate(c.expression, values);
    if (!r) return r.error();
    if (!*r) continue;
    switch (c.kind) {
      case ConditionKind::SuppressIf: state.suppressed = true; break;
      case ConditionKind::GrayOutIf: state.grayedOut = true; break;
      case ConditionKind::DisableIf: state.disabled = true; break;
    }
  }
  return state;
}

// A DEFAULT wins over flags: with a DEFAULT of 2 for store 0 and an option of value 1 flagged as
// standard, id 0 gives 2. Ids above 1 can only come from a DEFAULT.
std::optional<std::uint64_t> NumericDefault(const Statement& question, std::uint16_t defaultId) {
  for (const DefaultValue& d : question.defaults) {
    // For date and time the reader fills other fields and leaves number alone, so these two types
    // are passed over.
    if (d.defaultId == defaultId && d.type != EFI_IFR_TYPE_DATE && d.type != EFI_IFR_TYPE_TIME) return d.number;
  }
  const bool standard = defaultId == 0;
  if (question.kind == StatementKind::OneOf && (standard || defaultId == 1)) {
    const std::uint8_t flag = standard ? EFI_IFR_OPTION_DEFAULT : EFI_IFR_OPTION_DEFAULT_MFG;
    for (const Option& o : question.options) {
      if (!o.ignored && (o.flags & flag) != 0) return o.value;
    }
  }
  if (question.kind == StatementKind::Checkbox && (standard || defaultId == 1)) {
    const std::uint8_t flag = standard ? EFI_IFR_CHECKBOX_DEFAULT : EFI_IFR_CHECKBOX_DEFAULT_MFG;
    // An unflagged checkbox has no stated default, which callers can tell apart from 0.
    if ((question.flags & flag) != 0) return 1;
  }
  return std::nullopt;
}

// Falls back to the first option that is not ignored, the minimum or 0, depending on the kind. A
// one-of without a usable option still gives nothing.
std::optional<std::uint64_t> StandardDefaultOrFallback(const Statement& question) {
  if (std::optional<std::uint64_t> value = NumericDefault(question, 0)) return value;
  switch (question.kind) {
    case StatementKind::OneOf:
      for (const Option& o : question.options) {
        if (!o.ignored) return o.value;
      }
      return std::nullopt;
    case StatementKind::Numeric:
      return question.minimum;
    case StatementKind::Checkbox:
      return 0;
    default:
      return std::nullopt;
  }
}

}  // namespace ifr
