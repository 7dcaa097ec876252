// Helpers shared by the form browser's sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "efi/Uefi.h"
#include "ifr/Model.h"

namespace sim::browser_detail {

// "EFI_NOT_FOUND" and friends; "status 0x..." for values without a name.
std::string StatusName(EFI_STATUS status);

// The UTF-16 form of an ASCII varstore name.
std::u16string Widen(std::string_view ascii);

// Index of the varstore with this id in the form set's list.
std::optional<std::size_t> VarStoreIndex(const ifr::FormSet& formSet, std::uint16_t varStoreId);

// "one-of question 0x0010"
std::string QuestionName(const ifr::Statement& question);

// Statements whose value the user edits (as opposed to selects).
bool HoldsValue(ifr::StatementKind kind);

// Days of a month (1-12) of a year of the Gregorian calendar.
unsigned DaysInMonth(unsigned year, unsigned month);

}  // namespace sim::browser_detail
