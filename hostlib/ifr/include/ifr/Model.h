// Decoded model of HII forms and string packages, for the form browser of
// the simulated firmware and for the tools.
//
// Every byte offset in the model is absolute: it counts from the start of
// the buffer the reader was given, plus ReadOptions::baseOffset.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "efi/UefiBase.h"

namespace ifr {

inline constexpr std::size_t kNone = static_cast<std::size_t>(-1);

struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};

  static Guid From(const EFI_GUID& g);
  EFI_GUID ToEfi() const;
  // Upper-case registry form, e.g. "0F0B1735-87A0-4193-B266-538C38AF48CE".
  std::string ToString() const;
  bool operator==(const Guid&) const = default;
};

// ---------------------------------------------------------------------------
// Opcode records: one per opcode of a forms package, in stream order.
// ---------------------------------------------------------------------------
enum class OpRole {
  FormSet,        // FORM_SET; formSet
  Extension,      // GUID class/subclass at form-set level; formSet, item = extension code, sub = its number
  DefaultStore,   // formSet, item = index in FormSet::defaultStores
  VarStore,       // formSet, item = index in FormSet::varStores
  Form,           // formSet, form
  Statement,      // formSet, form, item = index in Form::statements
  Option,         // formSet, form, item = statement, sub = index in Statement::options
  Default,        // formSet, form, item = statement, sub = index in Statement::defaults
  Condition,      // SUPPRESS_IF / GRAY_OUT_IF / DISABLE_IF; formSet, item = index in FormSet::conditions
  Expression,     // formSet, item = condition, sub = node index in Condition::expression
  ExpressionEnd,  // END that closes a multi-opcode expression; formSet, item = condition
  End,            // END that closes a scope; opener = index of the opening record
  Skipped,        // lenient mode only; item = index in FormsPackage::skipped
};

struct OpRecord {
  std::size_t offset = 0;
  std::uint8_t opcode = 0;
  std::uint8_t length = 0;
  bool scope = false;        // scope bit of the header
  unsigned depth = 0;        // number of scopes open around the opcode
  OpRole role = OpRole::Skipped;
  std::size_t formSet = kNone;
  std::size_t form = kNone;
  std::size_t item = kNone;
  std::size_t sub = kNone;
  std::size_t opener = kNone;  // End / ExpressionEnd: record index of the opener
};

// Where an element of the model sits in the package.
struct OpSpan {
  std::size_t offset = 0;
  std::uint8_t length = 0;
  std::uint8_t opcode = 0;
  bool scope = false;
  std::size_t endOffset = kNone;  // offset of the END closing its scope, if any
};

// ---------------------------------------------------------------------------
// Conditions
// ---------------------------------------------------------------------------
enum class ExprKind { EqIdVal, And, Or, Not, True, False, Unsupported };

struct ExprNode {
  ExprKind kind = ExprKind::True;
  std::size_t offset = 0;
  std::uint8_t opcode = 0;
  std::uint8_t length = 0;
  std::uint16_t questionId = 0;  // EqIdVal
  std::uint16_t value = 0;       // EqIdVal
  std::vector<std::size_t> operands;  // node indices: And/Or two, Not one
};

// Nodes are kept in stream (postfix) order; the root is the last node that
// is not an operand of another one.
struct Expression {
  std::vector<ExprNode> nodes;
  std::size_t root = kNone;
  bool supported = true;  // false when an opcode the reader does not know sits inside (lenient mode)
};

enum class ConditionKind { SuppressIf, GrayOutIf, DisableIf };

struct Condition {
  ConditionKind kind = ConditionKind::SuppressIf;
  OpSpan op;
  Expression expression;
  std::size_t enclosing = kNone;  // index of the next outer condition, if any
};

// ---------------------------------------------------------------------------
// Statements and questions
// ---------------------------------------------------------------------------
enum class StatementKind { Subtitle, Text, Ref, Action, OneOf, Checkbox, Numeric, Date, Time, Label };

struct QuestionHeader {
  std::uint16_t prompt = 0;
  std::uint16_t help = 0;
  std::uint16_t questionId = 0;
  std::uint16_t varStoreId = 0;
  std::uint16_t varOffset = 0;  // 0xFFFF with varStoreId 0: no storage
  std::uint8_t flags = 0;
};

struct Date {
  std::uint16_t year = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  bool operator==(const Date&) const = default;
};
struct Time {
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  bool operator==(const Time&) const = default;
};

struct Option {
  OpSpan op;
  std::uint16_t text = 0;
  std::uint8_t flags = 0;
  std::uint8_t type = 0;  // EFI_IFR_TYPE_NUM_SIZE_8/16/32
  std::uint64_t value = 0;
  bool ignored = false;  // sits under a checkbox: the browser ignores it
  std::vector<std::size_t> conditions;  // enclosing conditions, outermost first
};

struct DefaultValue {
  OpSpan op;
  std::uint16_t defaultId = 0;
  std::uint8_t type = 0;     // EFI_IFR_TYPE_NUM_SIZE_16, _TIME or _DATE
  std::uint64_t number = 0;  // numeric types
  Date date;                 // EFI_IFR_TYPE_DATE
  Time time;                 // EFI_IFR_TYPE_TIME
};

struct Statement {
  StatementKind kind = StatementKind::Text;
  OpSpan op;
  std::uint16_t prompt = 0;  // statement header (also in question.prompt)
  std::uint16_t help = 0;
  std::optional<QuestionHeader> question;  // Ref, Action, OneOf, Checkbox, Numeric, Date, Time
  std::uint8_t flags = 0;       // subtitle, one-of, numeric, checkbox, date or time flags
  std::uint8_t width = 0;       // storage bytes given by the opcode (0 when it stores nothing)
  std::uint64_t minimum = 0;    // one-of and numeric
  std::uint64_t maximum = 0;
  std::uint64_t step = 0;
  std::uint16_t textTwo = 0;         // Text
  std::uint16_t targetForm = 0;      // Ref
  std::uint16_t questionConfig = 0;  // Action
  std::uint16_t labelNumber = 0;     // Label
  std::vector<Option> options;
  std::vector<DefaultValue> defaults;
  std::vector<std::size_t> conditions;  // enclosing conditions, outermost first (form-set level included)

  bool IsQuestion() const { return question.has_value(); }
};

struct Form {
  OpSpan op;
  std::uint16_t formId = 0;
  std::uint16_t title = 0;
  std::vector<Statement> statements;
  std::vector<std::size_t> conditions;  // conditions enclosing the whole form
};

struct DefaultStore {
  OpSpan op;
  std::uint16_t name = 0;
  std::uint16_t defaultId = 0;
};

struct VarStore {
  OpSpan op;
  Guid guid;
  std::uint16_t varStoreId = 0;
  std::uint16_t size = 0;
  std::string name;  // ASCII
};

struct FormSet {
  OpSpan op;
  Guid guid;
  std::uint16_t title = 0;
  std::uint16_t help = 0;
  std::uint8_t flags = 0;
  std::vector<Guid> classGuids;
  std::optional<std::uint16_t> classCode;     // EDK II extension CLASS
  std::optional<std::uint16_t> subclassCode;  // EDK II extension SUBCLASS
  std::vector<DefaultStore> defaultStores;
  std::vector<VarStore> varStores;
  std::vector<Form> forms;
  std::vector<Condition> conditions;

  const Form* FindForm(std::uint16_t formId) const;
  const VarStore* FindVarStore(std::uint16_t varStoreId) const;
  // The question with this id, or null.
  const Statement* FindQuestion(std::uint16_t questionId) const;
  // Number of statements that carry a question header.
  std::size_t QuestionCount() const;
};

struct SkippedOp {
  std::size_t offset = 0;
  std::uint8_t opcode = 0;
  std::uint8_t length = 0;
  std::string reason;
};

struct FormsPackage {
  std::size_t offset = 0;  // of the 4-byte package header
  std::size_t length = 0;  // from the package header
  std::vector<FormSet> formSets;
  std::vector<OpRecord> ops;        // every opcode in stream order
  std::vector<SkippedOp> skipped;   // lenient mode: opcodes outside the subset
};

// ---------------------------------------------------------------------------
// String packages
// ---------------------------------------------------------------------------
struct StringPackage {
  std::size_t offset = 0;  // of the 4-byte package header
  std::size_t length = 0;
  std::uint32_t hdrSize = 0;
  std::uint32_t stringInfoOffset = 0;
  std::array<char16_t, 16> languageWindow{};
  std::uint16_t languageName = 0;  // string id of the language's own name
  std::string language;            // ASCII code, e.g. "en-US"
  std::map<std::uint16_t, std::u16string> strings;
  std::vector<std::uint16_t> skipped;  // ids passed over by skip blocks
  std::uint16_t lastId = 0;            // highest id the blocks reach (defined or skipped)

  // Text of the id, or null when the package does not define it.
  const std::u16string* Find(std::uint16_t id) const;
};

// ---------------------------------------------------------------------------
// Whole files
// ---------------------------------------------------------------------------
enum class Container { PackageList, PackageArray, FormsPackage, StringPackage };

struct PackageInfo {
  std::size_t offset = 0;
  std::size_t length = 0;
  std::uint8_t type = 0;
};

struct Packages {
  Container container = Container::PackageList;
  std::optional<Guid> listGuid;  // package list only
  std::size_t declaredLength = 0;  // PackageLength, array prefix or package header length
  std::vector<PackageInfo> packages;  // every package, in order (END package included)
  std::vector<FormsPackage> forms;
  std::vector<StringPackage> strings;

  // String package of the language (exact match of the stored code), or null.
  const StringPackage* FindLanguage(const std::string& language) const;
};

}  // namespace ifr
