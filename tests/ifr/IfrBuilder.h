// Tiny byte builders for hand-made forms packages, string packages and
// package containers. Every emitter returns the offset of what it wrote,
// counted from the start of the package (its 4-byte header included).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "efi/Guids.h"
#include "efi/Hii.h"

namespace ifrtest {

using Bytes = std::vector<std::uint8_t>;

// Appends the low byte first, the byte order of the HII formats: 0x1234 becomes 34 12.
inline void PutU16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void PutU32(Bytes& b, std::uint32_t v) {
  PutU16(b, static_cast<std::uint16_t>(v));
  PutU16(b, static_cast<std::uint16_t>(v >> 16));
}
// Writes the low bytes of v and drops the rest without notice, so 0x1234 at size 1 leaves 34. The
// size may be at most 8, since a larger one would shift by more than the value's width.
inline void PutUnsigned(Bytes& b, std::uint64_t v, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// The first three groups go out lowest byte first and the last eight bytes in order. Copying the
// text form byte by byte would give a different GUID.
inline void PutGuid(Bytes& b, const EFI_GUID& g) {
  PutU32(b, g.Data1);
  PutU16(b, g.Data2);
  PutU16(b, g.Data3);
  for (UINT8 x : g.Data4) b.push_back(x);
}
// The length is 24 bits wide and includes these four bytes: a forms package of 0x95 bytes starts
// 95 00 00 02.
inline void PutPackageHeader(Bytes& b, std::size_t length, std::uint8_t type) {
  PutUnsigned(b, length, 3);
  b.push_back(type);
}

inline constexpr EFI_GUID kFormSetGuid = {0x23D6D0FE, 0x1F6F, 0x4260, {0x8A, 0xE2, 0x5E, 0x97, 0xBF, 0x09, 0xB0, 0xC9}};
inline constexpr EFI_GUID kDriverClassGuid = {0xE58809F8, 0xFBC1, 0x48E2,
                                              {0x88, 0x3A, 0xA3, 0x0F, 0xDC, 0x4B, 0x44, 0x1E}};
inline constexpr EFI_GUID kVarGuid = {0xFB3B9ECE, 0x4ABA, 0x4933, {0xB4, 0x9D, 0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51}};

// The defaults describe a question without storage. Designated initialisers must name the members
// in this order, which is not the order in which Question writes them.
struct Q {
  std::uint16_t id = 1;
  std::uint16_t varStore = 0;
  std::uint16_t offset = 0xFFFF;
  std::uint8_t flags = 0;
  std::uint16_t prompt = 0x100;
  std::uint16_t help = 0x20E;
};

class FormsBuilder {
 public:
  // Any opcode: header (length = 2 + payload) and payload.
  std::size_t Op(std::uint8_t opcode, const Bytes& payload = {}, bool scope = false) {
    // The length has seven bits in the package, so the payload may be at most 125 bytes. For a
    // varstore that allows a name of 104 characters.
    return Raw(opcode, static_cast<std::uint8_t>(2 + payload.size()), payload, scope);
  }
  // An opcode whose length byte is given as is (for broken packages).
  std::size_t Raw(std::uint8_t opcode, std::uint8_t length, const Bytes& payload, bool scope = false) {
    // Taken before anything is appended. The 4 stands for the package header, which Package puts
    // in front later, so the first opcode is at 4.
    const std::size_t at = 4 + body_.size();
    body_.push_back(opcode);
    // The top bit of the length byte says that the opcode opens a scope. A form set of 39 bytes
    // gives 0x27 | 0x80 = 0xA7.
    body_.push_back(static_cast<std::uint8_t>((length & 0x7F) | (scope ? 0x80 : 0)));
    body_.insert(body_.end(), payload.begin(), payload.end());
    return at;
  }

  std::size_t FormSet(const EFI_GUID& guid = kFormSetGuid, std::uint16_t title = 0x3F3, std::uint16_t help = 0x20E,
                      const EFI_GUID& classGuid = kDriverClassGuid) {
    Bytes p;
    PutGuid(p, guid);
    PutU16(p, title);
    PutU16(p, help);
    // The low bits of this byte give the number of class GUIDs that follow, so it has to match the
    // single one written next.
    p.push_back(0x01);
    PutGuid(p, classGuid);
    return Op(EFI_IFR_FORM_SET_OP, p, true);
  }
  // Writes 21 bytes: header, the extension GUID, one code byte and a number. The code alone tells
  // class, subclass and label apart.
  std::size_t Extension(std::uint8_t code, std::uint16_t number) {
    Bytes p;
    PutGuid(p, gEfiIfrExtensionGuid);
    p.push_back(code);
    PutU16(p, number);
    return Op(EFI_IFR_GUID_OP, p);
  }
  std::size_t Class(std::uint16_t v) { return Extension(EFI_IFR_EXTEND_OP_CLASS, v); }
  std::size_t Subclass(std::uint16_t v) { return Extension(EFI_IFR_EXTEND_OP_SUBCLASS, v); }
  std::size_t Label(std::uint16_t v) { return Extension(EFI_IFR_EXTEND_OP_LABEL, v); }
  std::size_t DefaultStore(std::uint16_t name, std::uint16_t id) {
    Bytes p;
    PutU16(p, name);
    PutU16(p, id);
    return Op(EFI_IFR_DEFAULTSTORE_OP, p);
  }
  std::size_t VarStore(std::uint16_t id, std::uint16_t size, const std::string& name, const EFI_GUID& g = kVarGuid) {
    Bytes p;
    PutGuid(p, g);
    PutU16(p, id);
    PutU16(p, size);
    p.insert(p.end(), name.begin(), name.end());
    // The reader finds the end of the name by this zero. The size written before it is that of the
    // variable's data and does not cover the name.
    p.push_back(0);
    return Op(EFI_IFR_VARSTORE_OP, p);
  }
  std::size_t Form(std::uint16_t id, std::uint16_t title) {
    Bytes p;
    PutU16(p, id);
    PutU16(p, title);
    return Op(EFI_IFR_FORM_OP, p, true);
  }
  std::size_t Subtitle(std::uint16_t prompt, std::uint16_t help = 0, std::uint8_t flags = 0, bool scope = true) {
    Bytes p;
    PutU16(p, prompt);
    PutU16(p, help);
    p.push_back(flags);
    return Op(EFI_IFR_SUBTITLE_OP, p, scope);
  }
  std::size_t Text(std::uint16_t prompt, std::uint16_t help, std::uint16_t two) {
    Bytes p;
    PutU16(p, prompt);
    PutU16(p, help);
    PutU16(p, two);
    return Op(EFI_IFR_TEXT_OP, p);
  }
  // The 11 bytes that start every question opcode, with prompt and help ahead of the id. It is
  // static and public so that tests can build opcodes this class has no method for.
  static Bytes Question(const Q& q) {
    Bytes p;
    PutU16(p, q.prompt);
    PutU16(p, q.help);
    PutU16(p, q.id);
    PutU16(p, q.varStore);
    PutU16(p, q.offset);
    p.push_back(q.flags);
    return p;
  }
  std::size_t Ref(const Q& q, std::uint16_t form) {
    Bytes p = Question(q);
    PutU16(p, form);
    return Op(EFI_IFR_REF_OP, p);
  }
  std::size_t Action(const Q& q, std::uint16_t config, bool scope = true) {
    Bytes p = Question(q);
    PutU16(p, config);
    return Op(EFI_IFR_ACTION_OP, p, scope);
  }
  // One-of or numeric; the width's size bits are or-ed into the flags.
  std::size_t Ranged(std::uint8_t opcode, const Q& q, std::size_t width, std::uint64_t min, std::uint64_t max,
                     std::uint64_t step, std::uint8_t display = EFI_IFR_DISPLAY_UINT_DEC, bool scope = true) {
    Bytes p = Question(q);
    // Widths 1, 2, 4 and 8 map to the size codes 0 to 3. Any other width also gives 3, while the
    // values below would be written at the width that was passed.
    const std::uint8_t size = width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3;
    p.push_back(static_cast<std::uint8_t>(display | size));
    PutUnsigned(p, min, width);
    PutUnsigned(p, max, width);
    PutUnsigned(p, step, width);
    return Op(opcode, p, scope);
  }
  std::size_t OneOf(const Q& q, std::size_t width, std::uint64_t min, std::uint64_t max, bool scope = true) {
    return Ranged(EFI_IFR_ONE_OF_OP, q, width, min, max, 0, EFI_IFR_DISPLAY_UINT_DEC, scope);
  }
  std::size_t Numeric(const Q& q, std::size_t width, std::uint64_t min, std::uint64_t max, std::uint64_t step,
                      bool scope = true) {
    return Ranged(EFI_IFR_NUMERIC_OP, q, width, min, max, step, EFI_IFR_DISPLAY_UINT_DEC, scope);
  }
  // Option of an 8-, 16- or 32-bit value; the type's bits repeat in the flags.
  std::size_t Option(std::uint16_t text, std::uint64_t value, std::size_t width = 1, bool standardDefault = false) {
    // Only widths 1, 2 and 4 are meant here: anything else is marked as 32 bits, whatever number
    // of value bytes follows.
    const std::uint8_t type = width == 1 ? EFI_IFR_TYPE_NUM_SIZE_8
                              : width == 2 ? EFI_IFR_TYPE_NUM_SIZE_16
                                           : EFI_IFR_TYPE_NUM_SIZE_32;
    Bytes p;
    PutU16(p, text);
    p.push_back(static_cast<std::uint8_t>(type | (standardDefault ? EFI_IFR_OPTION_DEFAULT : 0)));
    p.push_back(type);
    PutUnsigned(p, value, width);
    return Op(EFI_IFR_ONE_OF_OPTION_OP, p);
  }
  std::size_t Checkbox(const Q& q, std::uint8_t flags, bool scope = true) {
    Bytes p = Question(q);
    p.push_back(flags);
    return Op(EFI_IFR_CHECKBOX_OP, p, scope);
  }
  std::size_t DateOp(const Q& q, std::uint8_t flags = 0x10) {
    Bytes p = Question(q);
    p.push_back(flags);
    return Op(EFI_IFR_DATE_OP, p, true);
  }
  std::size_t TimeOp(const Q& q, std::uint8_t flags = 0x14) {
    Bytes p = Question(q);
    p.push_back(flags);
    return Op(EFI_IFR_TIME_OP, p, true);
  }
  // The value is written as two bytes whatever the question's width, so it suits 16-bit questions.
  std::size_t DefaultU16(std::uint16_t id, std::uint16_t value) {
    Bytes p;
    PutU16(p, id);
    p.push_back(EFI_IFR_TYPE_NUM_SIZE_16);
    PutU16(p, value);
    return Op(EFI_IFR_DEFAULT_OP, p);
  }
  std::size_t DefaultDate(std::uint16_t year, std::uint8_t month, std::uint8_t day) {
    Bytes p;
    // Default id 0 is the standard default, and this method offers no other.
    PutU16(p, 0);
    p.push_back(EFI_IFR_TYPE_DATE);
    PutU16(p, year);
    p.push_back(month);
    p.push_back(day);
    return Op(EFI_IFR_DEFAULT_OP, p);
  }
  std::size_t DefaultTime(std::uint8_t hour, std::uint8_t minute, std::uint8_t second) {
    Bytes p;
    PutU16(p, 0);
    p.push_back(EFI_IFR_TYPE_TIME);
    p.push_back(hour);
    p.push_back(minute);
    p.push_back(second);
    return Op(EFI_IFR_DEFAULT_OP, p);
  }
  // A condition's scope holds its expression first and then the statements it governs, so its End
  // comes after both.
  std::size_t SuppressIf() { return Op(EFI_IFR_SUPPRESS_IF_OP, {}, true); }
  std::size_t GrayOutIf() { return Op(EFI_IFR_GRAY_OUT_IF_OP, {}, true); }
  std::size_t DisableIf() { return Op(EFI_IFR_DISABLE_IF_OP, {}, true); }
  // Pass scope as true when this is the first opcode of a longer expression, which then needs an
  // End. A lone comparison takes the default.
  std::size_t EqIdVal(std::uint16_t question, std::uint16_t value, bool scope = false) {
    Bytes p;
    PutU16(p, question);
    PutU16(p, value);
    return Op(EFI_IFR_EQ_ID_VAL_OP, p, scope);
  }
  // The operators are postfix and work on the results already written: a, b, Or, Not means not (a
  // or b).
  std::size_t And() { return Op(EFI_IFR_AND_OP); }
  std::size_t Or() { return Op(EFI_IFR_OR_OP); }
  std::size_t Not() { return Op(EFI_IFR_NOT_OP); }
  std::size_t True(bool scope = false) { return Op(EFI_IFR_TRUE_OP, {}, scope); }
  std::size_t False(bool scope = false) { return Op(EFI_IFR_FALSE_OP, {}, scope); }
  // Closes the innermost scope still open. The builder does not track nesting, so a missing or
  // extra End goes straight into the package.
  std::size_t End() { return Op(EFI_IFR_END_OP); }

  // The usual head of a form set: FORM_SET, CLASS, SUBCLASS, the two
  // default stores and one 16-byte varstore with id 1 named "Setup".
  std::size_t Head() {
    // The form set's scope is left open for forms to follow, so the caller ends it. Its offset is
    // the one returned.
    std::size_t at = FormSet();
    Class(0xC9);
    Subclass(0);
    DefaultStore(0, 0);
    DefaultStore(0, 1);
    VarStore(1, 16, "Setup");
    return at;
  }

  // Equals the offset that the next opcode will get.
  std::size_t Size() const { return 4 + body_.size(); }
  Bytes Package() const {
    Bytes b;
    // The header is made last because only now is the length known. The builder is left unchanged,
    // so it can be extended and packaged again.
    PutPackageHeader(b, 4 + body_.size(), EFI_HII_PACKAGE_FORMS);
    b.insert(b.end(), body_.begin(), body_.end());
    return b;
  }

 private:
  Bytes body_;
};

// String package: fixed header (HdrSize = StringInfoOffset = 46 + code + 1)
// followed by the blocks that are added.
class StringsBuilder {
 public:
  explicit StringsBuilder(std::string language, std::uint16_t languageName = 1) : language_(std::move(language)) {
    // This is the id of the string that names the language. The default of 1 makes that the first
    // string added.
    languageName_ = languageName;
  }
  // Each string takes the next free id, counted from 1. The block is a type byte, the characters
  // at two bytes each and a two-byte zero, so "Top" takes 9 bytes.
  StringsBuilder& String(const std::u16string& text) {
    blocks_.push_back(EFI_HII_SIBT_STRING_UCS2);
    for (char16_t c : text) PutU16(blocks_, c);
    PutU16(blocks_, 0);
    return *this;
  }
  // Passes over n ids without giving them text, so the next string gets a correspondingly higher
  // one.
  StringsBuilder& Skip2(std::uint16_t n) {
    blocks_.push_back(EFI_HII_SIBT_SKIP2);
    PutU16(blocks_, n);
    return *this;
  }
  StringsBuilder& Skip1(std::uint8_t n) {
    blocks_.push_back(EFI_HII_SIBT_SKIP1);
    blocks_.push_back(n);
    return *this;
  }
  StringsBuilder& Block(const Bytes& raw) {
    blocks_.insert(blocks_.end(), raw.begin(), raw.end());
    return *this;
  }
  // Not added by Package, so a caller has to finish the blocks with this call, or can leave the
  // end out on purpose.
  StringsBuilder& EndBlock() {
    blocks_.push_back(EFI_HII_SIBT_END);
    return *this;
  }
  // The 46 bytes are the package header (4), two offsets (4 each), the language window (32) and
  // the name id (2). With "en-US" and its zero the result is 52.
  std::size_t HeaderSize() const { return 46 + language_.size() + 1; }
  Bytes Package() const {
    const std::size_t hdr = HeaderSize();
    Bytes b;
    PutPackageHeader(b, hdr + blocks_.size(), EFI_HII_PACKAGE_STRINGS);
    PutU32(b, static_cast<std::uint32_t>(hdr));
    PutU32(b, static_cast<std::uint32_t>(hdr));
    for (int i = 0; i < 16; ++i) PutU16(b, 0);
    PutU16(b, languageName_);
    b.insert(b.end(), language_.begin(), language_.end());
    b.push_back(0);
    b.insert(b.end(), blocks_.begin(), blocks_.end());
    return b;
  }

 private:
  std::string language_;
  std::uint16_t languageName_ = 1;
  Bytes blocks_;
};

inline Bytes PackageList(const EFI_GUID& guid, std::initializer_list<Bytes> packages) {
  Bytes b;
  PutGuid(b, guid);
  // The 20 covers the GUID and the length field itself, and the 4 is the closing package, so the
  // total spans the entire list.
  std::size_t total = 20 + 4;
  for (const Bytes& p : packages) total += p.size();
  PutU32(b, static_cast<std::uint32_t>(total));
  for (const Bytes& p : packages) b.insert(b.end(), p.begin(), p.end());
  // The end package has a header and no body: length 4 and type 0xDF.
  b.insert(b.end(), {0x04, 0x00, 0x00, 0xDF});
  return b;
}

// The leading length counts its own four bytes, so an empty array is just the number 4. Unlike a
// package list, it has no GUID and no end package, and a reader knows from this length alone where
// it stops.
inline Bytes PackageArray(std::initializer_list<Bytes> packages) {
  Bytes b;
  std::size_t total = 4;
  for (const Bytes& p : packages) total += p.size();
  PutU32(b, static_cast<std::uint32_t>(total));
  for (const Bytes& p : packages) b.insert(b.end(), p.begin(), p.end());
  return b;
}

}  // namespace ifrtest
