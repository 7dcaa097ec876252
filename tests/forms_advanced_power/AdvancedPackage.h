// The "Advanced" forms package the driver is built with, decoded once with
// the IFR reader (strict validation), its English texts, and a rendering of
// statements and conditions in the words the item tables use, so that
// tests can compare a form with its table row by row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "ifr/Model.h"

namespace advanced {

// The decoded package and its one form set. A package the reader refuses
// records a test failure and gives an empty model.
const ifr::FormsPackage& Package();
const ifr::FormSet& FormSet();
// The reader's refusal, empty when the package was read.
const std::string& ReadError();

// English (en-US) text of a string id, "<no string 0x..>" when the string
// packages do not hold it.
std::string English(std::uint16_t id);

// The conditions of a chain (indices into FormSet().conditions, outermost
// first) joined with "; ", each as "hidden when E", "greyed out when E" or
// "disabled when E". E is infix: "0x141 = 0", "0x140 = 0 or 0x140 = 2",
// "not (0x92 = 0)", "0x850C = 0 or (0x132 = 0 and 0x850C = 1)", "TRUE".
// "hidden when 0x130 = 0" is written H0 and "greyed out when 0x130 = 0" G0.
std::string Conditions(std::span<const std::size_t> chain);
std::string Expression(const ifr::Expression& expression);

// "CpuPwrMgmt byte 0 (width 1)", or "-" for a statement without storage.
std::string Storage(const ifr::Statement& statement);

// "callback", "reset required", "callback, reset required" or "".
std::string QuestionFlags(const ifr::Statement& statement);

// The values a question offers, in menu order:
//   one-of (and options under a checkbox): "0=Disable|1=Enable*", * marks
//     the option flagged as standard default;
//   checkbox: "checked" when its default flag is set, then its options;
//   numeric: "0..63 step 1 default 6" (no "default" part without one).
std::string Values(const ifr::Statement& statement);

// The statements of a form, without the conditions that enclose the whole
// form (those are the form's own, see Form::conditions).
std::string ConditionsOfStatement(const ifr::Form& form, const ifr::Statement& statement);

const ifr::Form* FindForm(std::uint16_t formId);

}  // namespace advanced
