// Evaluation of the suppress, grey-out and disable conditions of a form
// set against the current question values, and the standard defaults
// that the form data gives.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "ifr/Model.h"
#include "ifr/Result.h"

namespace ifr {

// Current value of a question, or nullopt when the question has none.
using QuestionValues = std::function<std::optional<std::uint64_t>(std::uint16_t questionId)>;

// Value of one expression. Fails (naming the opcode's offset) when a
// question it tests has no value, or the expression holds an opcode the
// reader could not decode.
Result<bool> Evaluate(const Expression& expression, const QuestionValues& values);

struct ConditionState {
  bool suppressed = false;  // some enclosing SUPPRESS_IF is true: hidden
  bool grayedOut = false;   // some enclosing GRAY_OUT_IF is true: shown, not selectable
  bool disabled = false;    // some enclosing DISABLE_IF is true: removed
  bool operator==(const ConditionState&) const = default;
};

// State given by a chain of conditions of the form set (indices into
// FormSet::conditions); each kind is true when any condition of that kind
// in the chain is true. Every condition is evaluated, so a fault in any of
// them is reported.
Result<ConditionState> EvaluateConditions(const FormSet& formSet, std::span<const std::size_t> conditions,
                                          const QuestionValues& values);

inline Result<ConditionState> EvaluateConditions(const FormSet& formSet, const Statement& statement,
                                                 const QuestionValues& values) {
  return EvaluateConditions(formSet, statement.conditions, values);
}
inline Result<ConditionState> EvaluateConditions(const FormSet& formSet, const Form& form,
                                                 const QuestionValues& values) {
  return EvaluateConditions(formSet, form.conditions, values);
}

// Numeric default of a question for a default store (0 standard, 1
// manufacturing): a DEFAULT opcode of that id in the question's scope,
// else a one-of option flagged for that store, else a checkbox flag for
// that store (value 1). Options under a checkbox do not count. nullopt
// when the form data gives none.
std::optional<std::uint64_t> NumericDefault(const Statement& question, std::uint16_t defaultId = 0);

// What a UEFI browser writes for a question on loading the standard
// defaults: NumericDefault for store 0, else the configuration router's
// fallback - the first option of a one-of, the minimum of a numeric, an
// unchecked box. nullopt for other kinds (or a one-of without options).
std::optional<std::uint64_t> StandardDefaultOrFallback(const Statement& question);

}  // namespace ifr
