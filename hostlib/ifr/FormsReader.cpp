// Forms package reader: walks the opcode stream once, keeps a stack of open
// scopes, decodes the supported opcodes into the model and checks the
// structure; cross references (varstores, gotos, question ids) are checked
// once the whole package is read.
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "efi/Guids.h"
#include "efi/Hii.h"
#include "ifr/Reader.h"
#include "ifr/Text.h"

namespace ifr {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Opcodes that ReadExpression turns into evaluable nodes. A new one also needs a node kind there,
// an operand count in Reduce and a case in the evaluator.
bool IsExpressionOp(std::uint8_t op) {
  switch (op) {
    case EFI_IFR_EQ_ID_VAL_OP:
    case EFI_IFR_AND_OP:
    case EFI_IFR_OR_OP:
    case EFI_IFR_NOT_OP:
    case EFI_IFR_TRUE_OP:
    case EFI_IFR_FALSE_OP:
      return true;
    default:
      return false;
  }
}

// These opcodes open a scope that Context looks through, so whatever may stand in a form may also
// stand under a condition in that form.
bool IsConditionOp(std::uint8_t op) {
  return op == EFI_IFR_SUPPRESS_IF_OP || op == EFI_IFR_GRAY_OUT_IF_OP || op == EFI_IFR_DISABLE_IF_OP;
}

// Opcodes of the subset that are read as statements of a form.
bool IsStatementOp(std::uint8_t op) {
  switch (op) {
    case EFI_IFR_SUBTITLE_OP:
    case EFI_IFR_TEXT_OP:
    case EFI_IFR_REF_OP:
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_CHECKBOX_OP:
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
      return true;
    default:
      return false;
  }
}

// Value size of an option or default type; 0 for types without a fixed size.
std::size_t TypeValueSize(std::uint8_t type) {
  switch (type) {
    case EFI_IFR_TYPE_NUM_SIZE_8: return 1;
    case EFI_IFR_TYPE_NUM_SIZE_16: return 2;
    case EFI_IFR_TYPE_NUM_SIZE_32: return 4;
    case EFI_IFR_TYPE_NUM_SIZE_64: return 8;
    case EFI_IFR_TYPE_BOOLEAN: return 1;
    case EFI_IFR_TYPE_TIME: return 3;
    case EFI_IFR_TYPE_DATE: return 4;
    default: return 0;
  }
}

std::string WidthText(std::size_t width) { return std::to_string(width) + "-byte"; }

// Single-use parser, since Run moves the model out of pkg_. Step picks a handler by opcode and
// enclosing scope; the handler checks the length, extends the model, adds a record to pkg_.ops,
// pushes a scope if one opens and moves pos on. Records, scopes and model entries refer to each
// other by index, because the vectors grow while reading and pointers into them would not last.
// Positions inside the parser are local to the span, while those in the model and in errors
// include baseOffset.
class FormsParser {
 public:
  FormsParser(Bytes bytes, const ReadOptions& options) : bytes_(bytes), options_(options) {}

  Result<FormsPackage> Run() {
    if (auto e = ReadHeader()) return *e;
    // The opcode stream starts right after the 4-byte package header that ReadHeader has just
    // checked.
    std::size_t pos = 4;
    while (pos < bytes_.size()) {
      // A successful Step moves pos on by at least 2, because ReadOpHeader refuses shorter
      // lengths, so the loop is sure to end.
      if (auto e = Step(pos)) return *e;
    }
    // Only the innermost open scope is reported. If a form and its form set both lack their END,
    // the message names the form.
    if (!scopes_.empty()) {
      const Scope& open = scopes_.back();
      return Fail(open.offset, OpcodeName(open.opcode) + " scope opened here is not closed before the package end at " +
                                   Hex(Abs(bytes_.size()), 4));
    }
    // This has to wait for the end of the stream: a goto may name a form that is defined later,
    // and a condition may test a question that follows it.
    if (auto e = CheckReferences()) return *e;
    return std::move(pkg_);
  }

 private:
  // The kind decides what a scope may hold. Statements go into Form and Statement scopes, defaults
  // into Question scopes. Condition is looked through when placement is checked, Skip makes Step
  // pass over the content, and Other, used for labels, stores, options and defaults, admits none
  // of the form content.
  enum class ScopeKind { FormSet, Form, Statement, Question, Condition, Skip, Other };

  // One entry per open scope, outermost first. The statement index counts within the last form of
  // the last form set, which is enough because neither forms nor form sets nest.
  struct Scope {
    ScopeKind kind;
    std::size_t record;  // index in pkg_.ops of the opener
    std::size_t offset;  // local offset of the opener
    std::uint8_t opcode;
    std::size_t statement = kNone;  // Statement / Question: index in the form
    std::size_t condition = kNone;  // Condition: index in the form set
  };

  struct Header {
    std::uint8_t opcode;
    std::uint8_t length;
    bool scope;
  };

  // Adds the place of the package in the larger input. Scope::offset and pos are local and must
  // pass through here once; offsets read back from the model already have the base added and must
  // not.
  std::size_t Abs(std::size_t local) const { return options_.baseOffset + local; }
  Error Fail(std::size_t local, std::string message) const { return Error{Abs(local), std::move(message)}; }

  // Copies the bytes because opcodes may start at any address, where a cast pointer could be
  // misaligned. Nothing is bounds-checked here, so the caller must first have compared the opcode
  // length with the size of T.
  template <typename T>
  T Load(std::size_t pos) const {
    T value;
    std::memcpy(&value, bytes_.data() + pos, sizeof(T));
    return value;
  }

  // Builds a little-endian value of 1 to 8 bytes: the bytes 34 12 with size 2 give 0x34 | 0x12 <<
  // 8 = 0x1234. As with Load, the caller has to make sure that the bytes exist.
  std::uint64_t LoadUnsigned(std::size_t pos, std::size_t size) const {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < size; ++i) v |= static_cast<std::uint64_t>(bytes_[pos + i]) << (8 * i);
    return v;
  }

  std::optional<Error> ReadHeader() {
    // Must come first, since loading the header from fewer than 4 bytes would read past the span.
    if (bytes_.size() < sizeof(EFI_HII_PACKAGE_HEADER)) {
      return Fail(0, "forms package needs a 4-byte package header, only " + std::to_string(bytes_.size()) +
                         " byte(s) given");
    }
    auto hdr = Load<EFI_HII_PACKAGE_HEADER>(0);
    if (hdr.Type != EFI_HII_PACKAGE_FORMS) {
      return Fail(0, "package type " + Hex(hdr.Type, 2) + " is not a forms package (0x02)");
    }
    // The span must hold exactly one package. Trailing bytes are refused as well as missing ones,
    // so bytes_.size() can serve as the package end in all later checks.
    if (hdr.Length != bytes_.size()) {
      return Fail(0, "package header length " + Hex(hdr.Length) + " does not match the " + Hex(bytes_.size()) +
                         " bytes of the package");
    }
    pkg_.offset = Abs(0);
    pkg_.length = hdr.Length;
    return std::nullopt;
  }

  // Reads and checks the 2-byte header of the opcode at pos.
  std::optional<Error> ReadOpHeader(std::size_t pos, Header& out) const {
    // The subtraction cannot wrap because both callers make sure that pos lies before the package
    // end. Comparing the remainder also avoids an overflow that pos + size could have.
    if (bytes_.size() - pos < sizeof(EFI_IFR_OP_HEADER)) {
      return Fail(pos, "truncated opcode header: " + std::to_string(bytes_.size() - pos) +
                           " byte(s) left before the package end");
    }
    auto h = Load<EFI_IFR_OP_HEADER>(pos);
    // Length and scope share the second header byte, with the length in the low 7 bits: 0x86 means
    // length 6 with the scope bit set.
    out = Header{h.OpCode, static_cast<std::uint8_t>(h.Length), h.Scope != 0};
    // A zero length would leave pos where it is and repeat the same opcode for ever.
    if (out.length == 0) return Fail(pos, OpcodeName(out.opcode) + " has opcode length 0");
    if (out.length < sizeof(EFI_IFR_OP_HEADER)) {
      return Fail(pos, OpcodeName(out.opcode) + " has opcode length 1, shorter than its 2-byte header");
    }
    // Once this has passed, the whole opcode lies inside the package, and handlers need to compare
    // their structures with h.length only.
    if (out.length > bytes_.size() - pos) {
      return Fail(pos, OpcodeName(out.opcode) + " of length " + std::to_string(out.length) +
                           " runs past the package end at " + Hex(Abs(bytes_.size()), 4));
    }
    return std::nullopt;
  }

  // Appends the record and returns its index. Form set and form are taken from the scopes open at
  // this moment, so an opcode that opens or closes one of them must correct the fields afterwards.
  // The caller also fills item and sub, whose meaning depends on the role.
  std::size_t AddRecord(std::size_t pos, const Header& h, OpRole role, unsigned depth) {
    OpRecord r;
    r.offset = Abs(pos);
    r.opcode = h.opcode;
    r.length = h.length;
    r.scope = h.scope;
    r.depth = depth;
    r.role = role;
    // A form set that has been closed remains in pkg_.formSets, so a non-empty list alone does not
    // prove that the opcode stands inside one.
    r.formSet = pkg_.formSets.empty() || !InFormSet() ? kNone : pkg_.formSets.size() - 1;
    r.form = CurrentForm();
    pkg_.ops.push_back(r);
    return pkg_.ops.size() - 1;
  }

  // The end offset is left alone here; End fills it in when the matching END is read.
  OpSpan MakeSpan(std::size_t pos, const Header& h) const {
    OpSpan s;
    s.offset = Abs(pos);
    s.length = h.length;
    s.opcode = h.opcode;
    s.scope = h.scope;
    return s;
  }

  bool InFormSet() const {
    return std::any_of(scopes_.begin(), scopes_.end(), [](const Scope& s) { return s.kind == ScopeKind::FormSet; });
  }

  // Searches from the innermost scope outwards. The open form is the last one added, so its index
  // is the size minus one; at form-set level the result is kNone even if earlier forms exist.
  std::size_t CurrentForm() const {
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      if (it->kind == ScopeKind::Form) return pkg_.formSets.back().forms.size() - 1;
      if (it->kind == ScopeKind::FormSet) break;
    }
    return kNone;
  }

  FormSet& CurrentFormSet() { return pkg_.formSets.back(); }

  // Nearest enclosing scope that is not a condition: decides what may
  // stand at the current place.
  const Scope* Context() const {
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      if (it->kind != ScopeKind::Condition) return &*it;
    }
    return nullptr;
  }

  // Collects the indexes of all open conditions, outermost first. A statement therefore lists the
  // conditions around its form and then those inside the form, and evaluating its own list covers
  // both. It must be called before the item pushes its scope.
  std::vector<std::size_t> ConditionChain() const {
    std::vector<std::size_t> chain;
    for (const Scope& s : scopes_) {
      if (s.kind == ScopeKind::Condition) chain.push_back(s.condition);
    }
    return chain;
  }

  unsigned Depth() const { return static_cast<unsigned>(scopes_.size()); }

  void Push(ScopeKind kind, std::size_t record, std::size_t pos, std::uint8_t opcode, std::size_t statement = kNone,
            std::size_t condition = kNone) {
    scopes_.push_back(Scope{kind, record, pos, opcode, statement, condition});
  }

  // Finds the model entry behind a record, so that End can store where its scope closes. Item and
  // sub are read as indexes according to the role. Roles without a span in the model give null;
  // among them is Extension, whose item and sub hold a code and a number and must not be used as
  // indexes.
  OpSpan* SpanOf(const OpRecord& r) {
    if (r.formSet == kNone) return nullptr;
    FormSet& fs = pkg_.formSets[r.formSet];
    switch (r.role) {
      case OpRole::FormSet: return &fs.op;
      case OpRole::Form: return &fs.forms[r.form].op;
      case OpRole::Statement: return &fs.forms[r.form].statements[r.item].op;
      case OpRole::Option: return &fs.forms[r.form].statements[r.item].options[r.sub].op;
      case OpRole::Default: return &fs.forms[r.form].statements[r.item].defaults[r.sub].op;
      case OpRole::Condition: return &fs.conditions[r.item].op;
      case OpRole::VarStore: return &fs.varStores[r.item].op;
      case OpRole::DefaultStore: return &fs.defaultStores[r.item].op;
      default: return nullptr;
    }
  }

  // An opcode outside the subset: an error, or skipped in lenient mode
  // together with everything its scope holds.
  std::optional<Error> Unsupported(std::size_t& pos, const Header& h, const std::string& why) {
    std::string message = OpcodeName(h.opcode) + " (opcode " + Hex(h.opcode, 2) + ", length " +
                          std::to_string(h.length) + ") is outside the supported IFR subset";
    if (!why.empty()) message += ": " + why;
    if (!options_.lenient) return Fail(pos, message);
    Skip(pos, h, message);
    // Skip has just appended the record of this opcode, so the last index is the opener. Without
    // the scope bit nothing is pushed, and only this one opcode is passed over.
    if (h.scope) Push(ScopeKind::Skip, pkg_.ops.size() - 1, pos, h.opcode);
    pos += h.length;
    return std::nullopt;
  }

  // Keeps a skipped opcode visible in both lists: the record keeps its place in the stream, and
  // its item points to the entry that holds the reason. The caller moves pos on.
  void Skip(std::size_t pos, const Header& h, std::string reason) {
    std::size_t rec = AddRecord(pos, h, OpRole::Skipped, Depth());
    pkg_.ops[rec].item = pkg_.skipped.size();
    pkg_.skipped.push_back(SkippedOp{Abs(pos), h.opcode, h.length, std::move(reason)});
  }

  // The fixed stream order of a form set (ReadOptions::conventions).
  enum Stage { kStarted, kClass, kSubclass, kStandardStore, kManufacturingStore, kVarStores, kBody };

  static const char* StageText(int stage) {
    switch (stage) {
      case kStarted: return "FORM_SET";
      case kClass: return "CLASS";
      case kSubclass: return "SUBCLASS";
      case kStandardStore: return "DEFAULTSTORE 0";
      case kManufacturingStore: return "DEFAULTSTORE 1";
      case kVarStores: return "VARSTORE";
      default: return "a FORM or a form-set level condition";
    }
  }

  // Checks one step of the fixed order and, if it fits, makes it the current stage. Without
  // conventions it does nothing and stage_ stays at kStarted, so no other check may rely on stage_
  // in that case.
  std::optional<Error> Order(std::size_t pos, const std::string& what, int stage) {
    if (!options_.conventions) return std::nullopt;
    // The next stage always fits. Only VARSTOREs and body items may repeat, and the last clause
    // lets a form set without any VARSTORE go on to its forms. CLASS followed by DEFAULTSTORE
    // fails: 3 is neither 1 + 1 nor a repeat, and the message asks for SUBCLASS.
    const bool fits = stage == stage_ + 1 || (stage == stage_ && stage >= kVarStores) ||
                      (stage == kBody && stage_ == kManufacturingStore);
    if (!fits) {
      const std::string order =
          " is out of the fixed stream order (FORM_SET, CLASS, SUBCLASS, DEFAULTSTORE 0, DEFAULTSTORE 1, VARSTOREs, "
          "FORMs): ";
      if (stage_ == kBody) return Fail(pos, what + order + "it follows the first FORM or form-set level condition");
      // After the second default store two continuations are valid, so the name of the next stage
      // alone would mislead.
      const std::string expected = stage_ < kManufacturingStore ? StageText(stage_ + 1) : "a VARSTORE or a FORM";
      return Fail(pos, what + order + "after " + StageText(stage_) + " comes " + expected);
    }
    stage_ = stage;
    return std::nullopt;
  }

  std::optional<Error> Misplaced(std::size_t pos, const Header& h, const std::string& where) const {
    return Fail(pos, OpcodeName(h.opcode) + " cannot stand " + where);
  }

  std::string InsideText(const Scope* ctx) const {
    if (ctx == nullptr) return "outside a form set";
    return "inside the " + OpcodeName(ctx->opcode) + " scope opened at " + Hex(Abs(ctx->offset), 4);
  }

  // One opcode at pos; advances pos past it (and past a condition's
  // expression).
  std::optional<Error> Step(std::size_t& pos) {
    Header h{};
    if (auto e = ReadOpHeader(pos, h)) return e;

    // This comes before all other checks, because the content of a skipped scope follows rules the
    // reader does not know. Even known opcodes in there are recorded as skipped and not decoded.
    if (!scopes_.empty() && scopes_.back().kind == ScopeKind::Skip) {
      const Scope& outer = scopes_.back();
      // The reference to the outer scope is used up here, before the pop or push below can
      // invalidate it.
      Skip(pos, h, "inside the skipped " + OpcodeName(outer.opcode) + " at " + Hex(Abs(outer.offset), 4));
      // Nested scopes are pushed as Skip too, so each END closes the scope it belongs to. If they
      // were not tracked, the first inner END would end the skipping too early.
      if (h.opcode == EFI_IFR_END_OP) {
        scopes_.pop_back();
      } else if (h.scope) {
        Push(ScopeKind::Skip, pkg_.ops.size() - 1, pos, h.opcode);
      }
      pos += h.length;
      return std::nullopt;
    }

    if (h.opcode == EFI_IFR_END_OP) return End(pos, h);

    const Scope* ctx = Context();
    // Other stands in for the missing context at package level, where the checks on top return
    // before this value matters.
    const ScopeKind where = ctx == nullptr ? ScopeKind::Other : ctx->kind;
    const bool top = ctx == nullptr;

    if (h.opcode == EFI_IFR_FORM_SET_OP) {
      // Form sets may follow one another in a package but not nest; the lookups that take the last
      // form set or form as the open one depend on this.
      if (!top) return Misplaced(pos, h, InsideText(ctx));
      return FormSetOp(pos, h);
    }
    if (top) {
      // Known opcodes are an error outside a form set, even in lenient mode, because their place
      // is wrong and not their kind. Only opcodes the reader does not know may be skipped here.
      if (IsConditionOp(h.opcode) || IsStatementOp(h.opcode) || IsExpressionOp(h.opcode) ||
          h.opcode == EFI_IFR_FORM_OP || h.opcode == EFI_IFR_VARSTORE_OP || h.opcode == EFI_IFR_DEFAULTSTORE_OP ||
          h.opcode == EFI_IFR_GUID_OP || h.opcode == EFI_IFR_ONE_OF_OPTION_OP || h.opcode == EFI_IFR_DEFAULT_OP) {
        return Misplaced(pos, h, "outside a form set");
      }
      return Unsupported(pos, h, "");
    }
    // ReadExpression consumes the operands that follow a condition, so an expression opcode that
    // arrives here belongs to none.
    if (IsExpressionOp(h.opcode)) {
      return Fail(pos, OpcodeName(h.opcode) + " stands outside a condition expression");
    }
    if (IsConditionOp(h.opcode)) {
      if (where == ScopeKind::Other) return Misplaced(pos, h, InsideText(ctx));
      if (where == ScopeKind::FormSet) {
        // A condition at form-set level counts as the start of the body. With conventions on, a
        // VARSTORE after or inside it is therefore out of order.
        if (auto e = Order(pos, OpcodeName(h.opcode), kBody)) return e;
      }
      return ConditionOp(pos, h);
    }
    switch (h.opcode) {
      case EFI_IFR_GUID_OP: return GuidOp(pos, h, where, ctx);
      case EFI_IFR_DEFAULTSTORE_OP:
      case EFI_IFR_VARSTORE_OP:
        if (where != ScopeKind::FormSet) return Misplaced(pos, h, InsideText(ctx) + " (only at form-set level)");
        return h.opcode == EFI_IFR_VARSTORE_OP ? VarStoreOp(pos, h) : DefaultStoreOp(pos, h);
      case EFI_IFR_FORM_OP:
        if (where != ScopeKind::FormSet) return Misplaced(pos, h, InsideText(ctx));
        return FormOp(pos, h);
      case EFI_IFR_ONE_OF_OPTION_OP:
        // The context ignores conditions, so an option under a suppress-if inside a one-of is
        // accepted and still finds its question.
        if (where != ScopeKind::Question ||
            (ctx->opcode != EFI_IFR_ONE_OF_OP && ctx->opcode != EFI_IFR_CHECKBOX_OP)) {
          return Misplaced(pos, h, InsideText(ctx) + "; options belong to a one-of or checkbox");
        }
        return OptionOp(pos, h, *ctx);
      case EFI_IFR_DEFAULT_OP:
        if (where != ScopeKind::Question) return Misplaced(pos, h, InsideText(ctx) + "; defaults belong to a question");
        return DefaultOp(pos, h, *ctx);
      default:
        break;
    }
    if (IsStatementOp(h.opcode)) {
      // A statement may stand in a form or in the scope of a subtitle or text, but not in that of
      // a question. All of them land in one flat list per form; the nesting shows only in the
      // depth of the records.
      if (where != ScopeKind::Form && where != ScopeKind::Statement) {
        return Misplaced(pos, h, where == ScopeKind::FormSet ? "outside a form" : InsideText(ctx));
      }
      return StatementOp(pos, h);
    }
    return Unsupported(pos, h, "");
  }

  // Closes the innermost scope of any kind except Skip and expression scopes, whose END opcodes
  // are consumed elsewhere.
  std::optional<Error> End(std::size_t& pos, const Header& h) {
    if (h.length != 2) return Fail(pos, "END has length " + std::to_string(h.length) + ", expected 2");
    if (scopes_.empty()) return Fail(pos, "END without an open scope");
    // Taken as a copy, because the entry is needed after pop_back has removed it.
    Scope closed = scopes_.back();
    // CLASS, SUBCLASS and both default stores are required under the conventions, while VARSTOREs
    // and forms may be absent: a form set that ends right after DEFAULTSTORE 1 passes.
    if (closed.kind == ScopeKind::FormSet && options_.conventions && stage_ < kManufacturingStore) {
      return Fail(pos, std::string("END closes the form set after ") + StageText(stage_) + ", before " +
                           StageText(stage_ + 1) + " (the fixed stream order)");
    }
    // The scope is removed before the record is added, so that END gets the same depth as its
    // opener. The form and form set that AddRecord finds are then those outside the scope, which
    // is why both are copied from the opener below.
    scopes_.pop_back();
    std::size_t rec = AddRecord(pos, h, OpRole::End, Depth());
    pkg_.ops[rec].opener = closed.record;
    // The END of a form belongs to that form; the END of the form set to it.
    pkg_.ops[rec].form = pkg_.ops[closed.record].form;
    pkg_.ops[rec].formSet = pkg_.ops[closed.record].formSet;
    // Scopes without a span in the model, such as that of a CLASS extension, give null and need no
    // end offset.
    if (OpSpan* span = SpanOf(pkg_.ops[closed.record])) span->endOffset = Abs(pos);
    pos += h.length;
    return std::nullopt;
  }

  std::optional<Error> FormSetOp(std::size_t& pos, const Header& h) {
    constexpr std::size_t kFixed = offsetof(EFI_IFR_FORM_SET, ClassGuid);
    // The flags byte lies inside the fixed part and determines the full length, so this minimum is
    // checked first and the exact length after the flags are known.
    if (h.length < kFixed) {
      return Fail(pos, "FORM_SET has length " + std::to_string(h.length) + ", shorter than its " +
                           std::to_string(kFixed) + " fixed bytes");
    }
    FormSet fs;
    fs.op = MakeSpan(pos, h);
    EFI_GUID g;
    std::memcpy(&g, bytes_.data() + pos + offsetof(EFI_IFR_FORM_SET, Guid), sizeof g);
    fs.guid = Guid::From(g);
    fs.title = Load<UINT16>(pos + offsetof(EFI_IFR_FORM_SET, FormSetTitle));
    fs.help = Load<UINT16>(pos + offsetof(EFI_IFR_FORM_SET, Help));
    fs.flags = Load<UINT8>(pos + offsetof(EFI_IFR_FORM_SET, Flags));
    // The two low bits count the class GUIDs that follow the fixed part. With 23 fixed bytes and
    // one GUID of 16 bytes the length must be 39.
    const std::size_t classes = fs.flags & 0x3;
    if (h.length != kFixed + classes * sizeof(EFI_GUID)) {
      return Fail(pos, "FORM_SET has length " + std::to_string(h.length) + ", but its flags " + Hex(fs.flags, 2) +
                           " announce " + std::to_string(classes) + " class GUID(s), which need length " +
                           std::to_string(kFixed + classes * sizeof(EFI_GUID)));
    }
    for (std::size_t i = 0; i < classes; ++i) {
      std::memcpy(&g, bytes_.data() + pos + kFixed + i * sizeof g, sizeof g);
      fs.classGuids.push_back(Guid::From(g));
    }
    if (!h.scope) return Fail(pos, "FORM_SET must open a scope");
    pkg_.formSets.push_back(std::move(fs));
    // The stage belongs to one form set, so a second form set in the package starts its order from
    // the beginning.
    stage_ = kStarted;
    std::size_t rec = AddRecord(pos, h, OpRole::FormSet, Depth());
    // The scope is pushed only below, so AddRecord could not yet assign the record to the new form
    // set.
    pkg_.ops[rec].formSet = pkg_.formSets.size() - 1;
    Push(ScopeKind::FormSet, rec, pos, h.opcode);
    pos += h.length;
    return std::nullopt;
  }

  std::optional<Error> GuidOp(std::size_t& pos, const Header& h, ScopeKind where, const Scope* ctx) {
    if (h.length < sizeof(EFI_IFR_GUID)) {
      return Fail(pos, "GUID has length " + std::to_string(h.length) + ", shorter than its 18-byte header and GUID");
    }
    EFI_GUID g;
    std::memcpy(&g, bytes_.data() + pos + offsetof(EFI_IFR_GUID, Guid), sizeof g);
    const Guid guid = Guid::From(g);
    // Only one extension GUID is decoded. An opcode with another GUID counts as unsupported and is
    // skipped in lenient mode, along with its scope if it has one.
    if (!(guid == Guid::From(gEfiIfrExtensionGuid))) return Unsupported(pos, h, "GUID " + guid.ToString());
    if (h.length < sizeof(EFI_IFR_GUID) + 1) return Fail(pos, "EDK II extension GUID opcode has no extension code");
    const std::uint8_t code = Load<UINT8>(pos + offsetof(EFI_IFR_GUID_EXTENSION, ExtendOpCode));
    // Checked before the exact length, because other extension codes may have other layouts and
    // should be reported as unsupported, not as having a wrong length.
    if (code != EFI_IFR_EXTEND_OP_LABEL && code != EFI_IFR_EXTEND_OP_CLASS && code != EFI_IFR_EXTEND_OP_SUBCLASS) {
      return Unsupported(pos, h, "EDK II extension code " + std::to_string(code));
    }
    if (h.length != sizeof(EFI_IFR_GUID_EXTENSION)) {
      return Fail(pos, "EDK II extension GUID opcode has length " + std::to_string(h.length) + ", expected 21");
    }
    const std::uint16_t number = Load<UINT16>(pos + offsetof(EFI_IFR_GUID_EXTENSION, Number));
    if (code == EFI_IFR_EXTEND_OP_LABEL) {
      if (where != ScopeKind::Form && where != ScopeKind::Statement) {
        return Fail(pos, "label " + Hex(number, 4) + " stands " +
                             (where == ScopeKind::FormSet ? std::string("outside a form") : InsideText(ctx)));
      }
      Statement s;
      s.kind = StatementKind::Label;
      s.op = MakeSpan(pos, h);
      s.labelNumber = number;
      // A label is kept in the statement list so that its position among the statements is
      // preserved. It has no question header, and its scope, if it opens one, is Other and takes
      // no statements.
      return AddStatement(pos, h, std::move(s), ScopeKind::Other);
    }
    if (where != ScopeKind::FormSet) {
      return Fail(pos, std::string(code == EFI_IFR_EXTEND_OP_CLASS ? "CLASS" : "SUBCLASS") +
                           " extension belongs at form-set level, not " + InsideText(ctx));
    }
    if (auto e = Order(pos, code == EFI_IFR_EXTEND_OP_CLASS ? "CLASS" : "SUBCLASS",
                       code == EFI_IFR_EXTEND_OP_CLASS ? kClass : kSubclass)) {
      return e;
    }
    FormSet& fs = CurrentFormSet();
    // Both codes share the rest of the method through this reference. The slot is empty until the
    // extension has been read, which also makes 0 a valid code.
    std::optional<std::uint16_t>& slot = code == EFI_IFR_EXTEND_OP_CLASS ? fs.classCode : fs.subclassCode;
    // Needed when conventions are off. With them on, Order has already refused a repeated CLASS or
    // SUBCLASS.
    if (slot) {
      return Fail(pos, std::string(code == EFI_IFR_EXTEND_OP_CLASS ? "CLASS" : "SUBCLASS") +
                           " is given twice in the form set");
    }
    slot = number;
    std::size_t rec = AddRecord(pos, h, OpRole::Extension, Depth());
    // For this role the record holds the extension code and its number, not indexes into the
    // model.
    pkg_.ops[rec].item = code;
    pkg_.ops[rec].sub = number;
    if (h.scope) Push(ScopeKind::Other, rec, pos, h.opcode);
    pos += h.length;
    return std::nullopt;
  }

  std::optional<Error> DefaultStoreOp(std::size_t& pos, const Header& h) {
    if (h.length != sizeof(EFI_IFR_DEFAULTSTORE)) {
      return Fail(pos, "DEFAULTSTORE has length " + std::to_string(h.length) + ", expected 6");
    }
    DefaultStore d;
    d.op = MakeSpan(pos, h);
    d.name = Load<UINT16>(pos + offsetof(EFI_IFR_DEFAULTSTORE, DefaultName));
    d.defaultId = Load<UINT16>(pos + offsetof(EFI_IFR_DEFAULTSTORE, DefaultId));
    if (options_.conventions) {
      // Picks the stage this store would fill: the standard one if it has not been reached,
      // otherwise the manufacturing one. Directly after CLASS it picks kStandardStore, and Order
      // then refuses it because SUBCLASS is missing.
      const int stage = stage_ < kStandardStore ? kStandardStore : kManufacturingStore;
      if (stage_ >= kManufacturingStore) {
        return Fail(pos, "DEFAULTSTORE " + Hex(d.defaultId) +
                             " is out of the fixed stream order: a form set declares exactly two default stores, "
                             "right after SUBCLASS");
      }
      if (auto e = Order(pos, "DEFAULTSTORE " + Hex(d.defaultId), stage)) return e;
      // Order has already moved stage_ on, so it now names the store just read: id 0 is expected
      // for the standard stage and id 1 for the manufacturing stage.
      const std::uint16_t wanted = stage_ == kStandardStore ? 0 : 1;
      if (d.defaultId != wanted) {
        return Fail(pos, "DEFAULTSTORE " + Hex(d.defaultId) + " stands where the " +
                             (wanted == 0 ? "standard store 0" : "manufacturing store 1") + " belongs");
      }
    }
    FormSet& fs = CurrentFormSet();
    // Without conventions any number of stores with any ids is accepted, as long as no id repeats.
    for (const DefaultStore& other : fs.defaultStores) {
      if (other.defaultId == d.defaultId) {
        return Fail(pos, "default store " + Hex(d.defaultId, 4) + " is declared twice (first at " +
                             Hex(other.op.offset, 4) + ")");
      }
    }
    fs.defaultStores.push_back(d);
    std::size_t rec = AddRecord(pos, h, OpRole::DefaultStore, Depth());
    pkg_.ops[rec].item = fs.defaultStores.size() - 1;
    if (h.scope) Push(ScopeKind::Other, rec, pos, h.opcode);
    pos += h.length;
    return std::nullopt;
  }

  std::optional<Error> VarStoreOp(std::size_t& pos, const Header& h) {
    constexpr std::size_t kFixed = offsetof(EFI_IFR_VARSTORE, Name);
    // One byte beyond the fixed part is the least possible: an empty name that consists of its NUL
    // alone.
    if (h.length < kFixed + 1) {
      return Fail(pos, "VARSTORE has length " + std::to_string(h.length) + ", too short for its " +
                           std::to_string(kFixed) + " fixed bytes and a NUL-terminated name");
    }
    VarStore v;
    v.op = MakeSpan(pos, h);
    EFI_GUID g;
    std::memcpy(&g, bytes_.data() + pos + offsetof(EFI_IFR_VARSTORE, Guid), sizeof g);
    v.guid = Guid::From(g);
    v.varStoreId = Load<UINT16>(pos + offsetof(EFI_IFR_VARSTORE, VarStoreId));
    v.size = Load<UINT16>(pos + offsetof(EFI_IFR_VARSTORE, Size));
    for (std::size_t i = pos + kFixed; i < pos + h.length; ++i) {
      const std::uint8_t c = bytes_[i];
      if (c == 0) {
        // The terminator must be the last byte of the opcode. A name of 5 characters needs 22 + 5
        // + 1 = 28 bytes; with length 30, the NUL found at byte 27 is reported.
        if (i != pos + h.length - 1) {
          return Fail(i, "VARSTORE name ends at byte " + std::to_string(i - pos) + " but the opcode has length " +
                             std::to_string(h.length) + " (expected 22 + name length + 1)");
        }
        break;
      }
      if (c >= 0x80) return Fail(i, "VARSTORE name byte " + Hex(c, 2) + " is not ASCII");
      // Reaching the last byte with a character still in hand means that no NUL was found, so the
      // loop never runs into the next opcode.
      if (i == pos + h.length - 1) return Fail(pos, "VARSTORE name is not NUL-terminated within the opcode");
      v.name += static_cast<char>(c);
    }
    // Questions use varstore id 0 to say that they store nothing, and CheckReferences skips them
    // on that ground. A store with this id could never be told apart from no store.
    if (v.varStoreId == 0) return Fail(pos, "VARSTORE '" + v.name + "' uses id 0, which means no storage");
    if (auto e = Order(pos, "VARSTORE '" + v.name + "'", kVarStores)) return e;
    FormSet& fs = CurrentFormSet();
    for (const VarStore& other : fs.varStores) {
      if (other.varStoreId == v.varStoreId) {
        return Fail(pos, "varstore " + Hex(v.varStoreId, 4) + " is declared twice (first at " +
                             Hex(other.op.offset, 4) + ")");
      }
    }
    fs.varStores.push_back(std::move(v));
    std::size_t rec = AddRecord(pos, h, OpRole::VarStore, Depth());
    pkg_.ops[rec].item = fs.varStores.size() - 1;
    if (h.scope) Push(ScopeKind::Other, rec, pos, h.opcode);
    pos += h.length;
    return std::nullopt;
  }

  std::optional<Error> FormOp(std::size_t& pos, const Header& h) {
    if (h.length != sizeof(EFI_IFR_FORM)) {
      return Fail(pos, "FORM has length " + std::to_string(h.length) + ", expected 6");
    }
    if (!h.scope) return Fail(pos, "FORM must open a scope");
    if (auto e = Order(pos, "FORM", kBody)) return e;
    Form f;
    f.op = MakeSpan(pos, h);
    f.formId = Load<UINT16>(pos + offsetof(EFI_IFR_FORM, FormId));
    f.title = Load<UINT16>(pos + offsetof(EFI_IFR_FORM, FormTitle));
    // Form-set level conditions around the form are recorded on the form itself and appear again
    // at the head of the list of each of its statements.
    f.conditions = ConditionChain();
    FormSet& fs = CurrentFormSet();
    for (const Form& other : fs.forms) {
      if (other.formId == f.formId) {
        return Fail(pos, "form " + Hex(f.formId, 4) + " is defined twice (first at " + Hex(other.op.offset, 4) + ")");
      }
    }
    fs.forms.push_back(std::move(f));
    std::size_t rec = AddRecord(pos, h, OpRole::Form, Depth());
    // The form's scope is not open yet, so AddRecord left this field empty. End later copies it to
    // the record of the closing END.
    pkg_.ops[rec].form = fs.forms.size() - 1;
    Push(ScopeKind::Form, rec, pos, h.opcode);
    pos += h.length;
    return std::nullopt;
  }

  // Adds a decoded statement to the current form; opens its scope (of the
  // given kind) when the scope bit is set.
  std::optional<Error> AddStatement(std::size_t& pos, const Header& h, Statement s, ScopeKind scopeKind) {
    s.conditions = ConditionChain();
    // The caller has checked that a form is open, and since forms do not nest it is the last one.
    Form& form = CurrentFormSet().forms.back();
    form.statements.push_back(std::move(s));
    const std::size_t index = form.statements.size() - 1;
    std::size_t rec = AddRecord(pos, h, OpRole::Statement, Depth());
    pkg_.ops[rec].item = index;
    // The scope keeps the statement's index, not a pointer, as later statements can move the list.
    // Options and defaults use it to find their question again.
    if (h.scope) Push(scopeKind, rec, pos, h.opcode, index);
    pos += h.length;
    return std::nullopt;
  }

  // Decodes the header that all question opcodes share, directly behind the 2-byte opcode header.
  // The caller must have checked the opcode length.
  QuestionHeader LoadQuestion(std::size_t pos) const {
    auto q = Load<EFI_IFR_QUESTION_HEADER>(pos + sizeof(EFI_IFR_OP_HEADER));
    QuestionHeader r;
    r.prompt = q.Header.Prompt;
    r.help = q.Header.Help;
    r.questionId = q.QuestionId;
    r.varStoreId = q.VarStoreId;
    // This field is a union in the IFR layout; the offset member is the one that applies to a
    // buffer varstore, the only kind of store this reader accepts.
    r.varOffset = q.VarStoreInfo.VarOffset;
    r.flags = q.Flags;
    return r;
  }

  std::optional<Error> StatementOp(std::size_t& pos, const Header& h) {
    Statement s;
    s.op = MakeSpan(pos, h);
    const std::string name = OpcodeName(h.opcode);
    auto wantLength = [&](std::size_t expected) -> std::optional<Error> {
      if (h.length == expected) return std::nullopt;
      return Fail(pos, name + " has length " + std::to_string(h.length) + ", expected " + std::to_string(expected));
    };
    // Copies prompt and help to the statement too, so that users of the model find them in the
    // same place for questions and for plain statements.
    auto takeQuestion = [&] {
      s.question = LoadQuestion(pos);
      s.prompt = s.question->prompt;
      s.help = s.question->help;
    };
    // Fields specific to one kind of question start here, at 2 + 11 = 13 bytes from the start of
    // the opcode.
    constexpr std::size_t kAfterQuestion = sizeof(EFI_IFR_OP_HEADER) + sizeof(EFI_IFR_QUESTION_HEADER);
    // The common case; subtitle and text override it, because they may hold other statements but
    // neither options nor defaults.
    ScopeKind scopeKind = ScopeKind::Question;
    switch (h.opcode) {
      case EFI_IFR_SUBTITLE_OP: {
        if (auto e = wantLength(sizeof(EFI_IFR_SUBTITLE))) return e;
        auto op = Load<EFI_IFR_SUBTITLE>(pos);
        s.kind = StatementKind::Subtitle;
        s.prompt = op.Statement.Prompt;
        s.help = op.Statement.Help;
        s.flags = op.Flags;
        scopeKind = ScopeKind::Statement;
        break;
      }
      case EFI_IFR_TEXT_OP: {
        if (auto e = wantLength(sizeof(EFI_IFR_TEXT))) return e;
        auto op = Load<EFI_IFR_TEXT>(pos);
        s.kind = StatementKind::Text;
        s.prompt = op.Statement.Prompt;
        s.help = op.Statement.Help;
        s.textTwo = op.TextTwo;
        scopeKind = ScopeKind::Statement;
        break;
      }
      case EFI_IFR_REF_OP:
        // Other goto forms share this opcode and differ only in length, so another length means an
        // unsupported form and not a damaged one.
        if (h.length != sizeof(EFI_IFR_REF)) {
          return Unsupported(pos, h, "only the 15-byte goto within the form set is supported");
        }
        s.kind = StatementKind::Ref;
        takeQuestion();
        s.targetForm = Load<UINT16>(pos + offsetof(EFI_IFR_REF, FormId));
        break;
      case EFI_IFR_ACTION_OP:
        if (h.length != sizeof(EFI_IFR_ACTION)) {
          return Unsupported(pos, h, "only the 15-byte action with a configuration string is supported");
        }
        s.kind = StatementKind::Action;
        takeQuestion();
        s.questionConfig = Load<UINT16>(pos + offsetof(EFI_IFR_ACTION, QuestionConfig));
        break;
      case EFI_IFR_ONE_OF_OP:
      case EFI_IFR_NUMERIC_OP: {
        const bool oneOf = h.opcode == EFI_IFR_ONE_OF_OP;
        std::size_t width = 0;
        // Size of the value fields as told by the length: 13 bytes up to the question header, 1
        // for the flags and three values. That gives 17 for 1-byte, 20 for 2-byte and 26 for
        // 4-byte values. The one-of sizes serve for numerics as well, since both have the same
        // layout, but 4-byte numerics are not accepted.
        if (h.length == sizeof(EFI_IFR_ONE_OF_8)) {
          width = 1;
        } else if (h.length == sizeof(EFI_IFR_ONE_OF_16)) {
          width = 2;
        } else if (h.length == sizeof(EFI_IFR_ONE_OF_32) && oneOf) {
          width = 4;
        } else {
          return Unsupported(pos, h, oneOf ? "one-of length must be 17, 20 or 26" : "numeric length must be 17 or 20");
        }
        s.kind = oneOf ? StatementKind::OneOf : StatementKind::Numeric;
        takeQuestion();
        s.flags = Load<UINT8>(pos + kAfterQuestion);
        // The size bits hold a power of two: 0, 1, 2 and 3 stand for 1, 2, 4 and 8 bytes. The
        // flags and the length must agree, as the fields below are read with the width taken from
        // the length.
        const std::size_t flagWidth = std::size_t{1} << (s.flags & EFI_IFR_NUMERIC_SIZE);
        if (flagWidth != width) {
          return Fail(pos, name + " flags " + Hex(s.flags, 2) + " give " + WidthText(flagWidth) +
                               " storage, but its length " + std::to_string(h.length) + " is that of " +
                               WidthText(width) + " storage");
        }
        s.width = static_cast<std::uint8_t>(width);
        // Minimum, maximum and step follow the flags byte without gaps. For 2-byte values they
        // start at bytes 14, 16 and 18 of the opcode, and the last ends at 20.
        s.minimum = LoadUnsigned(pos + kAfterQuestion + 1, width);
        s.maximum = LoadUnsigned(pos + kAfterQuestion + 1 + width, width);
        s.step = LoadUnsigned(pos + kAfterQuestion + 1 + 2 * width, width);
        break;
      }
      case EFI_IFR_CHECKBOX_OP:
        if (auto e = wantLength(sizeof(EFI_IFR_CHECKBOX))) return e;
        s.kind = StatementKind::Checkbox;
        takeQuestion();
        s.flags = Load<UINT8>(pos + kAfterQuestion);
        s.width = 1;
        break;
      case EFI_IFR_DATE_OP:
      case EFI_IFR_TIME_OP: {
        if (auto e = wantLength(sizeof(EFI_IFR_DATE))) return e;
        const bool date = h.opcode == EFI_IFR_DATE_OP;
        s.kind = date ? StatementKind::Date : StatementKind::Time;
        takeQuestion();
        s.flags = Load<UINT8>(pos + kAfterQuestion);
        // Date and time may exist without a varstore, and then occupy no bytes there. With one, a
        // date takes 4 bytes and a time 3, which CheckReferences compares with the size of the
        // store.
        if (s.question->varStoreId != 0) s.width = date ? sizeof(EFI_HII_DATE) : sizeof(EFI_HII_TIME);
        break;
      }
      default:
        return Unsupported(pos, h, "");
    }
    // Reached only after the length and the fields have been accepted; each failed or skipped case
    // has returned before the form was changed.
    return AddStatement(pos, h, std::move(s), scopeKind);
  }

  // Valid only for a Question scope, whose statement index is set. The reference must not be kept
  // across the adding of another statement.
  Statement& ScopeStatement(const Scope& ctx) { return CurrentFormSet().forms.back().statements[ctx.statement]; }

  std::optional<Error> OptionOp(std::size_t& pos, const Header& h, const Scope& ctx) {
    if (h.length < sizeof(EFI_IFR_ONE_OF_OPTION)) {
      return Fail(pos, "ONE_OF_OPTION has length " + std::to_string(h.length) + ", shorter than its 6 fixed bytes");
    }
    auto op = Load<EFI_IFR_ONE_OF_OPTION>(pos);
    // The three accepted types are the lowest numbers, 0 to 2, so one comparison rules out all the
    // others before the size is looked up.
    if (op.Type > EFI_IFR_TYPE_NUM_SIZE_32) {
      return Unsupported(pos, h, "option value type " + Hex(op.Type, 2) + " (only 8-, 16- and 32-bit values)");
    }
    const std::size_t size = TypeValueSize(op.Type);
    // The value follows the 6 fixed bytes without padding, which gives lengths 7, 8 and 10 for 1-,
    // 2- and 4-byte values.
    if (h.length != sizeof(EFI_IFR_ONE_OF_OPTION) + size) {
      return Fail(pos, "ONE_OF_OPTION of value type " + Hex(op.Type, 2) + " needs length " +
                           std::to_string(sizeof(EFI_IFR_ONE_OF_OPTION) + size) + ", has " +
                           std::to_string(h.length));
    }
    Statement& q = ScopeStatement(ctx);
    const bool underCheckbox = q.kind == StatementKind::Checkbox;
    // An option must be as wide as the storage of its one-of, or its value could not be stored
    // unchanged. Options under a checkbox are exempt, because they are kept as ignored and give no
    // value.
    if (!underCheckbox && size != q.width) {
      return Fail(pos, "ONE_OF_OPTION holds a " + WidthText(size) + " value, but its one-of at " +
                           Hex(q.op.offset, 4) + " stores " + WidthText(q.width) + " values");
    }
    Option o;
    o.op = MakeSpan(pos, h);
    o.text = op.Option;
    o.flags = op.Flags;
    o.type = op.Type;
    o.value = LoadUnsigned(pos + sizeof(EFI_IFR_ONE_OF_OPTION), size);
    o.ignored = underCheckbox;
    // The chain holds conditions inside the question as well as those around it, so a single
    // option can be suppressed on its own.
    o.conditions = ConditionChain();
    q.options.push_back(std::move(o));
    std::size_t rec = AddRecord(pos, h, OpRole::Option, Depth());
    pkg_.ops[rec].item = ctx.statement;
    pkg_.ops[rec].sub = q.options.size() - 1;
    // ctx refers to an entry of scopes_, and pushing may move that vector. It must not be used
    // after this line.
    if (h.scope) Push(ScopeKind::Other, rec, pos, h.opcode);
    pos += h.length;
    return std::nullopt;
  }

  std::optional<Error> DefaultOp(std::size_t& pos, const Header& h, const Scope& ctx) {
    if (h.length < sizeof(EFI_IFR_DEFAULT)) {
      return Fail(pos, "DEFAULT has length " + std::to_string(h.length) + ", shorter than its 5 fixed bytes");
    }
    auto op = Load<EFI_IFR_DEFAULT>(pos);
    // One-byte values are not read from a DEFAULT; such questions take their default from an
    // option or checkbox flag.
    if (op.Type != EFI_IFR_TYPE_NUM_SIZE_16 && op.Type != EFI_IFR_TYPE_NUM_SIZE_32 && op.Type != EFI_IFR_TYPE_TIME &&
        op.Type != EFI_IFR_TYPE_DATE) {
      return Unsupported(pos, h,
                         "default value type " + Hex(op.Type, 2) +
                             " (only 16-bit, 32-bit, time and date values: a DEFAULT is 7, 8 or 9 bytes long)");
    }
    const std::size_t size = TypeValueSize(op.Type);
    // With 5 fixed bytes, a 16-bit value gives length 7, a time 8, and a 32-bit value or a date 9.
    if (h.length != sizeof(EFI_IFR_DEFAULT) + size) {
      return Fail(pos, "DEFAULT of value type " + Hex(op.Type, 2) + " needs length " +
                           std::to_string(sizeof(EFI_IFR_DEFAULT) + size) + ", has " + std::to_string(h.length));
    }
    DefaultValue d;
    d.op = MakeSpan(pos, h);
    d.defaultId = op.DefaultId;
    d.type = op.Type;
    const std::size_t at = pos + sizeof(EFI_IFR_DEFAULT);
    // Exactly one of date, time and number is filled, so a reader of the model must look at the
    // type before it uses any of them.
    if (op.Type == EFI_IFR_TYPE_DATE) {
      auto v = Load<EFI_HII_DATE>(at);
      d.date = Date{v.Year, v.Month, v.Day};
    } else if (op.Type == EFI_IFR_TYPE_TIME) {
      auto v = Load<EFI_HII_TIME>(at);
      d.time = Time{v.Hour, v.Minute, v.Second};
    } else {
      d.number = LoadUnsigned(at, size);
    }
    Statement& q = ScopeStatement(ctx);
    q.defaults.push_back(d);
    std::size_t rec = AddRecord(pos, h, OpRole::Default, Depth());
    pkg_.ops[rec].item = ctx.statement;
    // Item and sub together lead from the record back to the default, through the question in the
    // current form. SpanOf needs both.
    pkg_.ops[rec].sub = q.defaults.size() - 1;
    if (h.scope) Push(ScopeKind::Other, rec, pos, h.opcode);
    pos += h.length;
    return std::nullopt;
  }

  // A condition opcode, its expression (every expression opcode that
  // follows, plus the END of a multi-opcode expression whose first operand
  // carries the scope bit), and the scope it opens.
  std::optional<Error> ConditionOp(std::size_t& pos, const Header& h) {
    const std::string name = OpcodeName(h.opcode);
    if (h.length != 2) return Fail(pos, name + " has length " + std::to_string(h.length) + ", expected 2");
    if (!h.scope) return Fail(pos, name + " must open a scope");
    FormSet& fs = CurrentFormSet();
    Condition c;
    c.kind = h.opcode == EFI_IFR_SUPPRESS_IF_OP  ? ConditionKind::SuppressIf
             : h.opcode == EFI_IFR_GRAY_OUT_IF_OP ? ConditionKind::GrayOutIf
                                                  : ConditionKind::DisableIf;
    c.op = MakeSpan(pos, h);
    const std::vector<std::size_t> chain = ConditionChain();
    // Taken before the new scope is pushed; afterwards the condition would find itself as its own
    // parent.
    c.enclosing = chain.empty() ? kNone : chain.back();
    fs.conditions.push_back(std::move(c));
    const std::size_t index = fs.conditions.size() - 1;
    const std::size_t rec = AddRecord(pos, h, OpRole::Condition, Depth());
    pkg_.ops[rec].item = index;
    // The scope is open before the expression is read, so expression records lie one level deeper
    // than the condition. The END that closes it is left to End.
    Push(ScopeKind::Condition, rec, pos, h.opcode, kNone, index);
    // pos moves on below, but errors about the expression as a whole should point at the
    // condition.
    const std::size_t conditionPos = pos;
    pos += h.length;
    return ReadExpression(pos, conditionPos, name, index);
  }

  std::optional<Error> ReadExpression(std::size_t& pos, std::size_t conditionPos, const std::string& conditionName,
                                      std::size_t index) {
    Expression expr;
    // Kept apart from scopes_, because these scopes close within the expression. Both vectors grow
    // and shrink together: one links END to its opener, the other serves the messages.
    std::vector<std::size_t> openers;  // records of expression opcodes whose scope is still open
    std::vector<std::size_t> openerPos;
    bool scopedFirst = false;  // the first operand opened the expression's scope
    while (true) {
      // At the package end with no expression scope open, the loop just stops. Reduce then checks
      // what was read, and Run reports the condition that was never closed.
      if (pos >= bytes_.size()) {
        if (!openers.empty()) {
          return Fail(openerPos.back(), "expression scope opened here is not closed before the package end");
        }
        break;
      }
      Header h{};
      if (auto e = ReadOpHeader(pos, h)) return e;
      // Each open expression scope adds one level to the depth of the scopes on the main stack.
      const unsigned depth = Depth() + static_cast<unsigned>(openers.size());
      if (h.opcode == EFI_IFR_END_OP) {
        if (openers.empty()) break;  // closes the condition itself: handled by the main loop
        if (h.length != 2) return Fail(pos, "END has length " + std::to_string(h.length) + ", expected 2");
        // Minus one gives END the depth of its opener, as End does for ordinary scopes: with one
        // scope open, depth counts it, but the opener was recorded before that.
        std::size_t rec = AddRecord(pos, h, OpRole::ExpressionEnd, depth - 1);
        pkg_.ops[rec].item = index;
        pkg_.ops[rec].opener = openers.back();
        openers.pop_back();
        openerPos.pop_back();
        pos += h.length;
        continue;
      }
      ExprNode node;
      node.offset = Abs(pos);
      node.opcode = h.opcode;
      node.length = h.length;
      // In strict mode a second operand is valid only while the scope of the first is open.
      // EQ_ID_VAL with scope, EQ_ID_VAL, AND, END passes; the same without the scope bit fails at
      // the second EQ_ID_VAL. Lenient mode reads on in both cases.
      if (IsExpressionOp(h.opcode) && openers.empty() && !expr.nodes.empty() && !options_.lenient) {
        // A multi-opcode condition opens a scope on its first operand and
        // closes it after its last one; nothing of the expression may stand
        // outside that scope.
        if (scopedFirst) {
          return Fail(pos, OpcodeName(h.opcode) + " follows the END that closed the condition expression opened at " +
                               Hex(expr.nodes.front().offset, 4) + "; every operand belongs inside that scope");
        }
        return Fail(pos, OpcodeName(h.opcode) + " continues the condition expression, but its first operand at " +
                             Hex(expr.nodes.front().offset, 4) +
                             " does not set the scope bit (a multi-opcode condition opens a scope on its first "
                             "operand and closes it with END)");
      }
      if (IsExpressionOp(h.opcode)) {
        if (h.opcode == EFI_IFR_EQ_ID_VAL_OP) {
          if (h.length != sizeof(EFI_IFR_EQ_ID_VAL)) {
            return Fail(pos, "EQ_ID_VAL has length " + std::to_string(h.length) + ", expected 6");
          }
          auto op = Load<EFI_IFR_EQ_ID_VAL>(pos);
          node.kind = ExprKind::EqIdVal;
          node.questionId = op.QuestionId;
          node.value = op.Value;
        } else {
          if (h.length != 2) {
            return Fail(pos, OpcodeName(h.opcode) + " has length " + std::to_string(h.length) + ", expected 2");
          }
          // Opcode and kind are both kept in the node: the kind drives evaluation, the opcode the
          // wording of errors.
          node.kind = h.opcode == EFI_IFR_AND_OP   ? ExprKind::And
                      : h.opcode == EFI_IFR_OR_OP  ? ExprKind::Or
                      : h.opcode == EFI_IFR_NOT_OP ? ExprKind::Not
                      : h.opcode == EFI_IFR_TRUE_OP ? ExprKind::True
                                                    : ExprKind::False;
        }
      } else {
        // These opcodes have a meaning of their own in a form set, so they can never be part of an
        // expression. Any other opcode may be an operand or operator this reader does not know.
        const bool known = IsStatementOp(h.opcode) || IsConditionOp(h.opcode) || h.opcode == EFI_IFR_FORM_OP ||
                           h.opcode == EFI_IFR_FORM_SET_OP || h.opcode == EFI_IFR_GUID_OP ||
                           h.opcode == EFI_IFR_VARSTORE_OP || h.opcode == EFI_IFR_DEFAULTSTORE_OP ||
                           h.opcode == EFI_IFR_ONE_OF_OPTION_OP || h.opcode == EFI_IFR_DEFAULT_OP;
        if (!openers.empty()) {
          if (known) {
            return Fail(pos, OpcodeName(h.opcode) + " stands inside the expression scope opened at " +
                                 Hex(Abs(openerPos.back()), 4) + "; the expression must be closed by END first");
          }
          if (!options_.lenient) {
            return Fail(pos, OpcodeName(h.opcode) + " (opcode " + Hex(h.opcode, 2) +
                                 ") is outside the supported IFR subset of expression opcodes");
          }
        } else if (known || !options_.lenient || !expr.nodes.empty()) {
          // pos stays on this opcode, so Step handles it as the first item under the condition. An
          // unknown opcode is taken as part of the expression only in lenient mode, and then only
          // as its first operand or inside an open expression scope.
          break;  // the governed part of the condition starts here
        }
        // The node stays in the list so that the evaluator can name the opcode if this condition
        // is ever needed; reading goes on.
        node.kind = ExprKind::Unsupported;
        expr.supported = false;
      }
      const std::size_t rec = AddRecord(pos, h, OpRole::Expression, depth);
      pkg_.ops[rec].item = index;
      pkg_.ops[rec].sub = expr.nodes.size();
      expr.nodes.push_back(std::move(node));
      // The position of the opener is still the local one here, before pos moves on, as the
      // messages that use it add the base themselves.
      if (h.scope) {
        if (expr.nodes.size() == 1) scopedFirst = true;
        openers.push_back(rec);
        openerPos.push_back(pos);
      }
      pos += h.length;
    }
    if (auto e = Reduce(expr, conditionPos, conditionName)) return e;
    // The condition is looked up again by index, as it was added to the model before its
    // expression was known.
    CurrentFormSet().conditions[index].expression = std::move(expr);
    return std::nullopt;
  }

  // Builds the operand links of the postfix nodes; the expression must
  // leave exactly one value.
  std::optional<Error> Reduce(Expression& expr, std::size_t conditionPos, const std::string& conditionName) const {
    if (expr.nodes.empty()) return Fail(conditionPos, conditionName + " has no condition expression");
    // The number of operands of an unknown opcode is not known, so the postfix order cannot be
    // resolved and the nodes stay without links.
    if (!expr.supported) return std::nullopt;
    std::vector<std::size_t> stack;
    for (std::size_t i = 0; i < expr.nodes.size(); ++i) {
      ExprNode& n = expr.nodes[i];
      // The stack holds the indexes of nodes whose value has not been used. For A, B, AND, NOT the
      // nodes 0 and 1 are pushed, AND takes both and leaves 2, NOT takes 2 and leaves 3, which
      // becomes the root.
      std::size_t need = n.kind == ExprKind::And || n.kind == ExprKind::Or ? 2 : n.kind == ExprKind::Not ? 1 : 0;
      if (stack.size() < need) {
        return Error{n.offset, OpcodeName(n.opcode) + " needs " + std::to_string(need) + " operand(s), but only " +
                                   std::to_string(stack.size()) + " value(s) precede it in the expression"};
      }
      // The operands are copied before the stack shrinks, in stream order, so the first operand is
      // the one that was read first.
      n.operands.assign(stack.end() - static_cast<std::ptrdiff_t>(need), stack.end());
      stack.resize(stack.size() - need);
      stack.push_back(i);
    }
    // Two values left over mean that an operator is missing, as in A, B without AND or OR. Zero
    // cannot occur, because each node pushes one value.
    if (stack.size() != 1) {
      return Fail(conditionPos, conditionName + " expression reduces to " + std::to_string(stack.size()) +
                                    " values; it must reduce to exactly one");
    }
    expr.root = stack.back();
    return std::nullopt;
  }

  // The default rules of ReadOptions::conventions for one question.
  static void CheckDefaults(const Statement& s, const std::string& what, std::vector<Error>& faults) {
    // Gathers each source of a standard default, whatever its form, so that a flag and a DEFAULT
    // on the same question are noticed as two.
    std::vector<std::pair<std::size_t, std::string>> standard;  // offset, what gives it
    if (s.kind == StatementKind::Checkbox) {
      if ((s.flags & EFI_IFR_CHECKBOX_DEFAULT) != 0) standard.emplace_back(s.op.offset, "its checkbox flag 0x01");
      if ((s.flags & EFI_IFR_CHECKBOX_DEFAULT_MFG) != 0) {
        faults.push_back(Error{s.op.offset, what + " carries the manufacturing default flag 0x02; no question has a "
                                                   "manufacturing default"});
      }
    }
    for (const Option& o : s.options) {
      if ((o.flags & EFI_IFR_OPTION_DEFAULT) != 0)
        standard.emplace_back(o.op.offset, "the option at " + Hex(o.op.offset, 4));
      if ((o.flags & EFI_IFR_OPTION_DEFAULT_MFG) != 0) {
        faults.push_back(Error{o.op.offset, "ONE_OF_OPTION of " + what +
                                                " carries the manufacturing default flag 0x20; no question has a "
                                                "manufacturing default"});
      }
    }
    for (const DefaultValue& d : s.defaults) {
      if (d.defaultId != 0) {
        faults.push_back(Error{d.op.offset, "DEFAULT of " + what + " gives default store " + Hex(d.defaultId, 4) +
                                                " a value; only the standard store 0 receives values"});
        // A value for another store is a fault of its own and must not count as a second standard
        // default.
        continue;
      }
      standard.emplace_back(d.op.offset, "the DEFAULT at " + Hex(d.op.offset, 4));
      // 0xFF means that no DEFAULT belongs on this question. It stays for 1-byte one-ofs and
      // numerics and for kinds such as checkbox and goto; a 2-byte numeric asks for the 16-bit
      // type.
      std::uint8_t wanted = 0xFF;
      if (s.kind == StatementKind::Date) wanted = EFI_IFR_TYPE_DATE;
      if (s.kind == StatementKind::Time) wanted = EFI_IFR_TYPE_TIME;
      if ((s.kind == StatementKind::OneOf || s.kind == StatementKind::Numeric) && s.width == 2)
        wanted = EFI_IFR_TYPE_NUM_SIZE_16;
      if (s.kind == StatementKind::OneOf && s.width == 4) wanted = EFI_IFR_TYPE_NUM_SIZE_32;
      if (wanted == 0xFF) {
        faults.push_back(
            Error{d.op.offset, "DEFAULT on " + what + " (" +
                                   (s.width == 1 && (s.kind == StatementKind::OneOf || s.kind == StatementKind::Numeric)
                                        ? std::string("1-byte storage: a flagged option or nothing")
                                        : std::string("no DEFAULT belongs to this kind of question")) +
                                   ")"});
      } else if (d.type != wanted) {
        faults.push_back(Error{d.op.offset, "DEFAULT of value type " + Hex(d.type, 2) + " on " + what +
                                                ", which needs value type " + Hex(wanted, 2)});
      }
    }
    // Sorted by offset, so the fault is placed on the second source in stream order: with a
    // flagged option at 0x40 and a DEFAULT at 0x52, it is reported at 0x52 and mentions 0x40.
    std::sort(standard.begin(), standard.end());
    if (standard.size() > 1) {
      faults.push_back(Error{standard[1].first, what + " has a second standard default (" + standard[1].second +
                                                    ", besides " + standard[0].second +
                                                    "); a question has one at most"});
    }
  }

  // Cross references, checked once every form, varstore and question is
  // known. The fault with the lowest offset is reported.
  std::optional<Error> CheckReferences() const {
    // Faults are gathered first, because the loops do not visit them in stream order: conditions
    // are checked after all forms, though many stand before them.
    std::vector<Error> faults;
    for (const FormSet& fs : pkg_.formSets) {
      // Question ids must be unique within one form set; another form set may use the same ids
      // again.
      std::map<std::uint16_t, std::size_t> seen;  // question id -> offset of its first definition
      for (const Form& form : fs.forms) {
        for (const Statement& s : form.statements) {
          // Subtitles, texts and labels have no question header and therefore nothing that refers
          // to other parts.
          if (!s.question) continue;
          const QuestionHeader& q = *s.question;
          const std::string what = std::string(StatementKindName(s.kind)) + " question " + Hex(q.questionId, 4);
          if (q.questionId == 0) faults.push_back(Error{s.op.offset, std::string(StatementKindName(s.kind)) +
                                                                        " question uses question id 0"});
          auto [it, fresh] = seen.emplace(q.questionId, s.op.offset);
          if (!fresh) {
            faults.push_back(Error{s.op.offset, what + " is defined twice in the form set (first at " +
                                                    Hex(it->second, 4) + ")"});
          }
          if (q.varStoreId != 0) {
            // The sum below is formed in size_t, so a high 16-bit offset cannot wrap. Two bytes at
            // offset 0x10 need a store of at least 0x12 bytes; with size 0x11, 18 > 17 is a fault.
            const VarStore* v = fs.FindVarStore(q.varStoreId);
            if (v == nullptr) {
              faults.push_back(Error{s.op.offset, what + " names unknown varstore " + Hex(q.varStoreId, 4)});
            } else if (std::size_t{q.varOffset} + s.width > v->size) {
              faults.push_back(Error{s.op.offset, what + " stores " + std::to_string(s.width) + " byte(s) at offset " +
                                                      Hex(q.varOffset) + ", past the end of varstore " +
                                                      Hex(v->varStoreId, 4) + " '" + v->name + "' of size " +
                                                      Hex(v->size)});
            }
          }
          if (s.kind == StatementKind::Ref && fs.FindForm(s.targetForm) == nullptr) {
            faults.push_back(Error{s.op.offset, what + " goes to form " + Hex(s.targetForm, 4) +
                                                    ", which the form set does not define"});
          }
          if (options_.conventions) CheckDefaults(s, what, faults);
          for (const DefaultValue& d : s.defaults) {
            const bool known = std::any_of(fs.defaultStores.begin(), fs.defaultStores.end(),
                                           [&](const DefaultStore& ds) { return ds.defaultId == d.defaultId; });
            if (!known) {
              faults.push_back(Error{d.op.offset, "DEFAULT names default store " + Hex(d.defaultId, 4) +
                                                      ", which the form set does not declare"});
            }
          }
        }
      }
      // In lenient mode the tested question may stand in a part that was skipped, so a missing id
      // proves nothing. The evaluator still reports an error if the value is not available.
      if (!options_.lenient) {
        for (const Condition& c : fs.conditions) {
          for (const ExprNode& n : c.expression.nodes) {
            if (n.kind == ExprKind::EqIdVal && seen.find(n.questionId) == seen.end()) {
              faults.push_back(Error{n.offset, "EQ_ID_VAL tests question " + Hex(n.questionId, 4) +
                                                   ", which the form set does not define"});
            }
          }
        }
      }
    }
    if (faults.empty()) return std::nullopt;
    // Of several faults at the same offset the one added first wins, so the order of the checks
    // above decides which message appears for a single statement.
    return *std::min_element(faults.begin(), faults.end(),
                             [](const Error& a, const Error& b) { return a.offset < b.offset; });
  }

  Bytes bytes_;
  ReadOptions options_;
  FormsPackage pkg_;
  std::vector<Scope> scopes_;
  // Has a meaning only while ReadOptions::conventions is set; FormSetOp resets it and Order moves
  // it on.
  int stage_ = kStarted;  // of the current form set
};

}  // namespace

// Builds a new parser for each call, so no state passes from one package to the next. The bytes
// only have to stay valid during the call, as the parser copies what it puts into the model.
Result<FormsPackage> ReadFormsPackage(std::span<const std::uint8_t> bytes, const ReadOptions& options) {
  return FormsParser(bytes, options).Run();
}

}  // namespace ifr
