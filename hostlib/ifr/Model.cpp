// Lookups and value helpers of the decoded model.
#include "ifr/Model.h"

#include <cstdio>
#include <cstring>

#include "ifr/Result.h"
#include "ifr/Text.h"

namespace ifr {

// The offset goes through Hex with a second argument of 4, as do the end positions in reader
// messages; whoever creates the Error must already have added the base offset.
std::string Error::ToString() const { return "offset " + Hex(offset, 4) + ": " + message; }

// Data4 is a plain byte array, so its 8 bytes are copied as they are; ToEfi is the exact inverse
// and both must cover the same fields.
Guid Guid::From(const EFI_GUID& g) {
  Guid r;
  r.data1 = g.Data1;
  r.data2 = g.Data2;
  r.data3 = g.Data3;
  std::memcpy(r.data4.data(), g.Data4, 8);
  return r;
}

EFI_GUID Guid::ToEfi() const {
  EFI_GUID g{};
  g.Data1 = data1;
  g.Data2 = data2;
  g.Data3 = data3;
  std::memcpy(g.Data4, data4.data(), 8);
  return g;
}

std::string Guid::ToString() const {
  char buf[40];
  // The text is always 36 characters, 32 hex digits and 4 dashes, so with the terminator it needs
  // 37 of the 40 bytes.
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", data1, data2, data3, data4[0],
                data4[1], data4[2], data4[3], data4[4], data4[5], data4[6], data4[7]);
  return buf;
}

// Returns a pointer into this FormSet, so it must not outlive it. With duplicate ids the first
// form wins; null means no match.
const Form* FormSet::FindForm(std::uint16_t formId) const {
  for (const Form& f : forms) {
    if (f.formId == formId) return &f;
  }
  return nullptr;
}

const VarStore* FormSet::FindVarStore(std::uint16_t varStoreId) const {
  for (const VarStore& v : varStores) {
    if (v.varStoreId == varStoreId) return &v;
  }
  return nullptr;
}

const Statement* FormSet::FindQuestion(std::uint16_t questionId) const {
  for (const Form& f : forms) {
    for (const Statement& s : f.statements) {
      // Statements without a question are passed over, and that test must come before the id is
      // read.
      if (s.question && s.question->questionId == questionId) return &s;
    }
  }
  return nullptr;
}

std::size_t FormSet::QuestionCount() const {
  std::size_t n = 0;
  for (const Form& f : forms) {
    for (const Statement& s : f.statements) n += s.IsQuestion() ? 1 : 0;
  }
  return n;
}

// A null result means the id is absent, which differs from a pointer to an empty string.
const std::u16string* StringPackage::Find(std::uint16_t id) const {
  auto it = strings.find(id);
  return it == strings.end() ? nullptr : &it->second;
}

const StringPackage* Packages::FindLanguage(const std::string& code) const {
  for (const StringPackage& p : strings) {
    // The match is exact, including case, so "en-us" does not find "en-US".
    if (p.language == code) return &p;
  }
  return nullptr;
}

}  // namespace ifr
