// Names and text conversions for messages and dumps.
#include "ifr/Text.h"

#include <cstdio>
#include <functional>

#include "efi/Hii.h"

namespace ifr {

// An opcode without a case still gets a distinct name built from its number, for example
// OPCODE_0xFE, so messages and dumps can show any byte value.
std::string OpcodeName(std::uint8_t opcode) {
  switch (opcode) {
    case EFI_IFR_FORM_OP: return "FORM";
    case EFI_IFR_SUBTITLE_OP: return "SUBTITLE";
    case EFI_IFR_TEXT_OP: return "TEXT";
    case EFI_IFR_IMAGE_OP: return "IMAGE";
    case EFI_IFR_ONE_OF_OP: return "ONE_OF";
    case EFI_IFR_CHECKBOX_OP: return "CHECKBOX";
    case EFI_IFR_NUMERIC_OP: return "NUMERIC";
    case EFI_IFR_PASSWORD_OP: return "PASSWORD";
    case EFI_IFR_ONE_OF_OPTION_OP: return "ONE_OF_OPTION";
    case EFI_IFR_SUPPRESS_IF_OP: return "SUPPRESS_IF";
    case EFI_IFR_LOCKED_OP: return "LOCKED";
    case EFI_IFR_ACTION_OP: return "ACTION";
    case EFI_IFR_RESET_BUTTON_OP: return "RESET_BUTTON";
    case EFI_IFR_FORM_SET_OP: return "FORM_SET";
    case EFI_IFR_REF_OP: return "REF";
    case EFI_IFR_NO_SUBMIT_IF_OP: return "NO_SUBMIT_IF";
    case EFI_IFR_INCONSISTENT_IF_OP: return "INCONSISTENT_IF";
    case EFI_IFR_EQ_ID_VAL_OP: return "EQ_ID_VAL";
    case EFI_IFR_EQ_ID_ID_OP: return "EQ_ID_ID";
    case EFI_IFR_EQ_ID_VAL_LIST_OP: return "EQ_ID_VAL_LIST";
    case EFI_IFR_AND_OP: return "AND";
    case EFI_IFR_OR_OP: return "OR";
    case EFI_IFR_NOT_OP: return "NOT";
    case EFI_IFR_RULE_OP: return "RULE";
    case EFI_IFR_GRAY_OUT_IF_OP: return "GRAY_OUT_IF";
    case EFI_IFR_DATE_OP: return "DATE";
    case EFI_IFR_TIME_OP: return "TIME";
    case EFI_IFR_STRING_OP: return "STRING";
    case EFI_IFR_REFRESH_OP: return "REFRESH";
    case EFI_IFR_DISABLE_IF_OP: return "DISABLE_IF";
    case EFI_IFR_ORDERED_LIST_OP: return "ORDERED_LIST";
    case EFI_IFR_VARSTORE_OP: return "VARSTORE";
    case EFI_IFR_VARSTORE_NAME_VALUE_OP: return "VARSTORE_NAME_VALUE";
    case EFI_IFR_VARSTORE_EFI_OP: return "VARSTORE_EFI";
    case EFI_IFR_VARSTORE_DEVICE_OP: return "VARSTORE_DEVICE";
    case EFI_IFR_VERSION_OP: return "VERSION";
    case EFI_IFR_END_OP: return "END";
    case EFI_IFR_TRUE_OP: return "TRUE";
    case EFI_IFR_FALSE_OP: return "FALSE";
    case EFI_IFR_DEFAULT_OP: return "DEFAULT";
    case EFI_IFR_DEFAULTSTORE_OP: return "DEFAULTSTORE";
    case EFI_IFR_GUID_OP: return "GUID";
    default: return "OPCODE_" + Hex(opcode, 2);
  }
}

// digits is a minimum width, filled with zeros: 5 with two digits gives 0x05, while 0x1234 with
// two digits keeps all four. The longest 64-bit value takes 18 characters and a NUL, which fits
// the buffer; a much larger digits would be cut off by snprintf.
std::string Hex(std::uint64_t value, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return buf;
}

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  // One byte per UTF-16 unit is the least the result can need, so pure ASCII text does not
  // reallocate; other text may grow the string.
  out.reserve(text.size());
  // Writes one code point in one to four bytes: the lead byte holds the length mark and the top
  // bits, and each following byte holds six more bits. 0xE9 becomes C3 A9, and 0x20AC becomes E2
  // 82 AC.
  auto put = [&out](char32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // The pair test has to come before the lone-surrogate test, which would also match the first
    // half of a valid pair. The length test guards the look at the next unit when a high surrogate
    // ends the text.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Each half gives ten bits above 0x10000: D83D DE00 becomes 0x10000 + 0xF400 + 0x200 =
      // 0x1F600. The extra step of i keeps the second half from being read again as a lone
      // surrogate.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner has no valid UTF-8 form, so the replacement character
      // U+FFFD stands in and the conversion goes on.
      c = 0xFFFD;
    }
    put(c);
  }
  return out;
}

// Turns the postfix nodes back into infix text by recursing from the root through the operand
// indices. For the nodes TRUE, FALSE, AND and NOT, with NOT as root, the result is "NOT (TRUE AND
// FALSE)". AND and OR bracket themselves, so nesting stays unambiguous.
std::string FormatExpression(const Expression& expression) {
  if (expression.root == kNone || expression.root >= expression.nodes.size()) return "<empty>";
  // A std::function rather than auto, because the lambda has to call itself by name. at() throws
  // when a node has fewer operands than its kind needs.
  std::function<std::string(std::size_t)> fmt = [&](std::size_t i) -> std::string {
    const ExprNode& n = expression.nodes[i];
    switch (n.kind) {
      case ExprKind::EqIdVal: return "q" + Hex(n.questionId) + " == " + Hex(n.value);
      case ExprKind::True: return "TRUE";
      case ExprKind::False: return "FALSE";
      case ExprKind::Not: return "NOT " + fmt(n.operands.at(0));
      case ExprKind::And: return "(" + fmt(n.operands.at(0)) + " AND " + fmt(n.operands.at(1)) + ")";
      case ExprKind::Or: return "(" + fmt(n.operands.at(0)) + " OR " + fmt(n.operands.at(1)) + ")";
      case ExprKind::Unsupported: return "<" + OpcodeName(n.opcode) + ">";
    }
    return "?";
  };
  // With an opcode that could not be decoded, the operand links are not followed; the opcode names
  // are listed in stream order instead.
  if (!expression.supported) {
    std::string s = "<unsupported:";
    for (const ExprNode& n : expression.nodes) s += " " + OpcodeName(n.opcode);
    return s + ">";
  }
  return fmt(expression.root);
}

// The switch has no default, so a compiler can warn when a new kind lacks a name; such a value
// would print as "?".
const char* ConditionKindName(ConditionKind kind) {
  switch (kind) {
    case ConditionKind::SuppressIf: return "SUPPRESS_IF";
    case ConditionKind::GrayOutIf: return "GRAY_OUT_IF";
    case ConditionKind::DisableIf: return "DISABLE_IF";
  }
  return "?";
}

// These are display words rather than opcode names, so Ref appears as "goto". A new StatementKind
// needs a case here, or it prints as "?".
const char* StatementKindName(StatementKind kind) {
  switch (kind) {
    case StatementKind::Subtitle: return "subtitle";
    case StatementKind::Text: return "text";
    case StatementKind::Ref: return "goto";
    case StatementKind::Action: return "action";
    case StatementKind::OneOf: return "one-of";
    case StatementKind::Checkbox: return "checkbox";
    case StatementKind::Numeric: return "numeric";
    case StatementKind::Date: return "date";
    case StatementKind::Time: return "time";
    case StatementKind::Label: return "label";
  }
  return "?";
}

}  // namespace ifr
