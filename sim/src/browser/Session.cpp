// Browser session: the form sets shown, the copies of their varstores,
// question values and what the user sees.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "BrowserInternal.h"
#include "ifr/Evaluator.h"
#include "ifr/Reader.h"
#include "ifr/Text.h"
#include "sim/Browser.h"
#include "sim/ConfigString.h"
#include "sim/HiiDatabase.h"
#include "sim/Machine.h"
#include "sim/Text.h"

namespace sim {

using browser_detail::DaysInMonth;
using browser_detail::HoldsValue;
using browser_detail::QuestionName;
using browser_detail::StatusName;
using browser_detail::VarStoreIndex;
using browser_detail::Widen;

namespace browser_detail {

// Builds the status text that goes into error messages. A code without a case of its own is
// printed in hex after the word "status", so an unfamiliar value still reaches the reader
// unchanged.
std::string StatusName(EFI_STATUS status) {
  switch (status) {
    case EFI_SUCCESS:
      return "EFI_SUCCESS";
    case EFI_INVALID_PARAMETER:
      return "EFI_INVALID_PARAMETER";
    case EFI_UNSUPPORTED:
      return "EFI_UNSUPPORTED";
    case EFI_BUFFER_TOO_SMALL:
      return "EFI_BUFFER_TOO_SMALL";
    case EFI_NOT_READY:
      return "EFI_NOT_READY";
    case EFI_DEVICE_ERROR:
      return "EFI_DEVICE_ERROR";
    case EFI_WRITE_PROTECTED:
      return "EFI_WRITE_PROTECTED";
    case EFI_OUT_OF_RESOURCES:
      return "EFI_OUT_OF_RESOURCES";
    case EFI_NOT_FOUND:
      return "EFI_NOT_FOUND";
    case EFI_ACCESS_DENIED:
      return "EFI_ACCESS_DENIED";
    case EFI_ALREADY_STARTED:
      return "EFI_ALREADY_STARTED";
    case EFI_ABORTED:
      return "EFI_ABORTED";
    case EFI_SECURITY_VIOLATION:
      return "EFI_SECURITY_VIOLATION";
    default:
      return "status " + ifr::Hex(status, 16);
  }
}

// Copies each char into one UTF-16 unit without decoding, so the result is right for ASCII input;
// a multi-byte sequence would come out as several separate units.
std::u16string Widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Returns the position in formSet.varStores, not the id itself. Build fills FormSetEntry::copyOf
// in that same order, so CopyFor can use this position to reach the session's copy. If an id
// occurs twice, the first entry wins.
std::optional<std::size_t> VarStoreIndex(const ifr::FormSet& formSet, std::uint16_t varStoreId) {
  for (std::size_t i = 0; i < formSet.varStores.size(); ++i) {
    if (formSet.varStores[i].varStoreId == varStoreId) return i;
  }
  return std::nullopt;
}

// Accepts a statement without question data and prints id 0 for it, so callers can build the name
// before they have checked anything else.
std::string QuestionName(const ifr::Statement& question) {
  std::string name = ifr::StatementKindName(question.kind);
  name += " question ";
  name += ifr::Hex(question.question ? question.question->questionId : 0, 4);
  return name;
}

// Splits what the user can do into two groups: Change and ReadValue take the kinds listed here,
// while Select takes Action and Ref. ViewForm also uses it to decide whether a statement gets a
// value. A kind added here needs matching handling in ReadValue, CheckValue and ToIfrValue.
bool HoldsValue(ifr::StatementKind kind) {
  switch (kind) {
    case ifr::StatementKind::OneOf:
    case ifr::StatementKind::Numeric:
    case ifr::StatementKind::Checkbox:
    case ifr::StatementKind::Date:
    case ifr::StatementKind::Time:
      return true;
    default:
      return false;
  }
}

// Gives 0 for a month outside 1 to 12. CheckValue relies on this: it refuses day < 1 and day >
// DaysInMonth, so with month 13 no day at all can pass.
unsigned DaysInMonth(unsigned year, unsigned month) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  // Gregorian rule: 2024 is a leap year, 1900 is not because it divides by 100 but not by 400, and
  // 2000 is. February therefore has 29, 28 and 29 days in them.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace browser_detail

std::string_view VisibilityName(Visibility visibility) {
  switch (visibility) {
    case Visibility::Shown:
      return "shown";
    case Visibility::GrayedOut:
      return "grayed out";
    case Visibility::Suppressed:
      return "suppressed";
    case Visibility::Disabled:
      return "disabled";
  }
  // Reached only by a value that is no enumerator. The switch has no default on purpose of
  // coverage: compilers can then warn when a new enumerator lacks a case.
  return "unknown";
}

// Tries the full preferred tag first and then ever shorter prefixes of it, taking the first
// supported code that starts with the prefix. With "en-US" preferred and {"fr-FR", "en-GB"}
// supported, "en-US" finds nothing, then "en" finds "en-GB". An empty list gives an empty string.
std::string SelectDisplayLanguage(const std::vector<std::string>& supported,
                                  std::optional<std::string_view> platformLang) {
  if (supported.empty()) return {};
  if (platformLang) {
    // Only the first entry of a ';' separated list is considered. Without a ';' find returns npos,
    // and substr then keeps the whole text.
    const std::string_view candidate = platformLang->substr(0, platformLang->find(';'));
    std::size_t length = candidate.size();
    while (length > 0) {
      for (const std::string& code : supported) {
        // The size test comes first because compare would otherwise look at a shorter code and not
        // at a full prefix. Among codes that match at the same length, the order of the supported
        // list decides.
        if (code.size() >= length && code.compare(0, length, candidate.substr(0, length)) == 0) return code;
      }
      // Drop the last subtag.
      do {
        // Stops with length at the index of a '-', which leaves the hyphen itself out of the next
        // prefix. For "zh-Hant-TW" the lengths tried are 10, 7 and 2; then length reaches 0 and
        // the outer loop ends.
        --length;
      } while (length > 0 && candidate[length] != '-');
    }
  }
  // Reached when there is no preference or when no prefix of it matched, so a non-empty list
  // yields one of its own codes in every case.
  return supported.front();
}

// Returns copies in call order, so the result stays usable after the log grows or is cleared.
std::vector<CallbackRecord> SessionLog::CallbacksFor(EFI_BROWSER_ACTION action) const {
  std::vector<CallbackRecord> out;
  for (const CallbackRecord& r : callbacks) {
    if (r.action == action) out.push_back(r);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Basics
// ---------------------------------------------------------------------------

BrowserSession::BrowserSession(FormBrowser& browser)
    : browser_(browser), resetsAtOpen_(browser.machine_.ResetCount()) {}

BrowserSession::~BrowserSession() = default;

EFI_STATUS BrowserSession::Fail(EFI_STATUS status, std::string message) {
  return browser_.Fail(status, std::move(message));
}

// The counterpart of Fail for methods that return ifr::Result: it records the message as the last
// error and hands back the same text with an offset. The assignment must come before the move,
// which leaves message unspecified.
ifr::Error BrowserSession::Fault(std::size_t offset, std::string message) {
  browser_.lastError_ = message;
  return ifr::Error{offset, std::move(message)};
}

// Guards the methods that later index formSets_ with [], which does no checking of its own. The
// plain accessors below use at() instead and throw std::out_of_range for a bad index.
EFI_STATUS BrowserSession::CheckFormSet(std::size_t formSet) {
  if (formSet < formSets_.size()) return EFI_SUCCESS;
  return Fail(EFI_INVALID_PARAMETER, "the session has no form set " + std::to_string(formSet) + " (it has " +
                                         std::to_string(formSets_.size()) + ")");
}

const ifr::FormSet& BrowserSession::FormSet(std::size_t formSet) const { return *formSets_.at(formSet).formSet; }

EFI_HII_HANDLE BrowserSession::HiiHandle(std::size_t formSet) const { return formSets_.at(formSet).hiiHandle; }

EFI_HANDLE BrowserSession::DriverHandle(std::size_t formSet) const { return formSets_.at(formSet).driverHandle; }

// The index returned is the formSet argument the other methods expect. If two open form sets share
// a GUID, the one Build appended first is found.
std::optional<std::size_t> BrowserSession::FindFormSet(const EFI_GUID& formSetGuid) const {
  for (std::size_t i = 0; i < formSets_.size(); ++i) {
    if (SameGuid(formSets_[i].formSet->guid.ToEfi(), formSetGuid)) return i;
  }
  return std::nullopt;
}

std::optional<std::u16string> BrowserSession::String(std::size_t formSet, EFI_STRING_ID id,
                                                     std::string_view language) const {
  return browser_.database_.LookupString(formSets_.at(formSet).hiiHandle, language, id);
}

// Reads PlatformLang from the variable store on each call, so a changed variable takes effect the
// next time a form is viewed. Without the variable, the first language of the package list is
// chosen.
std::string BrowserSession::DisplayLanguage(std::size_t formSet) const {
  const std::vector<std::string> supported = browser_.database_.Languages(formSets_.at(formSet).hiiHandle);
  std::optional<std::string> platformLang;
  if (auto stored = browser_.machine_.Variables().Find(u"PlatformLang", gEfiGlobalVariableGuid)) {
    // An ASCII text; the stored value need not hold its NUL.
    const auto end = std::find(stored->data.begin(), stored->data.end(), std::uint8_t{0});
    platformLang.emplace(stored->data.begin(), end);
  }
  return SelectDisplayLanguage(supported, platformLang);
}

// Falls back in steps: the requested language, then "en-US", then the visible marker "!". Id 0
// means no text and gives an empty string, so a statement without a prompt does not show the
// marker.
std::u16string BrowserSession::ShownText(std::size_t formSet, EFI_STRING_ID id, std::string_view language) const {
  if (id == 0) return {};
  if (auto text = String(formSet, id, language)) return *text;
  if (auto english = String(formSet, id, "en-US")) return *english;
  return u"!";
}

// Uses the same language order as ShownText but reports a missing string as nullopt, so a caller
// can tell it apart from a string that really reads "!".
std::optional<std::u16string> BrowserSession::ScreenString(std::size_t formSet, EFI_STRING_ID id) const {
  if (auto text = String(formSet, id, DisplayLanguage(formSet))) return text;
  return String(formSet, id, "en-US");
}

bool BrowserSession::ExitRequested() const { return browser_.log_.exitRequested; }

const SessionLog& BrowserSession::Log() const { return browser_.log_; }

const std::string& BrowserSession::LastError() const { return browser_.lastError_; }

// A varstore is identified by GUID and name together, the same key Build uses to share copies
// between form sets.
const VarStoreCopy* BrowserSession::FindCopy(const EFI_GUID& guid, std::string_view name) const {
  for (const VarStoreCopy& c : copies_) {
    if (SameGuid(c.guid, guid) && c.name == name) return &c;
  }
  return nullptr;
}

// Searches the forms in order and returns the first statement with this id. The pointers refer
// into the parsed package, which the form set entry keeps alive through its shared_ptr.
std::optional<BrowserSession::Located> BrowserSession::Find(std::size_t formSet, EFI_QUESTION_ID questionId) const {
  for (const ifr::Form& form : formSets_.at(formSet).formSet->forms) {
    for (const ifr::Statement& s : form.statements) {
      if (s.question && s.question->questionId == questionId) return Located{&s, &form};
    }
  }
  return std::nullopt;
}

// Returns nullopt exactly when *status holds an error: a bad form set index or an unknown question
// id. Both cases have already gone through Fail, so callers can return the status or read the last
// error without adding a message.
std::optional<BrowserSession::Located> BrowserSession::FindQuestion(std::size_t formSet, EFI_QUESTION_ID questionId,
                                                                    EFI_STATUS* status) {
  *status = CheckFormSet(formSet);
  if (EFI_ERROR(*status)) return std::nullopt;
  std::optional<Located> found = Find(formSet, questionId);
  if (!found) {
    *status =
        Fail(EFI_NOT_FOUND, "form set " + std::to_string(formSet) + " has no question " + ifr::Hex(questionId, 4));
  }
  return found;
}

// ---------------------------------------------------------------------------
// Opening: form sets and copies
// ---------------------------------------------------------------------------

EFI_STATUS BrowserSession::Build(std::span<const EFI_HII_HANDLE> handles, const EFI_GUID* formSetGuid) {
  // Works in two modes. Without a GUID it takes the first form set of each package list; with one
  // it takes every form set whose own GUID or class GUID matches. After that it creates the
  // varstore copies and works out which bytes questions bind. The copies start as zeros; LoadCopy
  // is what fills them from the drivers.
  Machine& machine = browser_.machine_;
  for (std::size_t h = 0; h < handles.size(); ++h) {
    const std::string which = "HII handle " + std::to_string(h);
    if (handles[h] == nullptr) return Fail(EFI_INVALID_PARAMETER, which + " is NULL");
    std::optional<PackageListInfo> list = browser_.database_.FindPackageList(handles[h]);
    if (!list) return Fail(EFI_NOT_FOUND, which + " is not a registered package list");
    FormSetEntry base;
    base.hiiHandle = handles[h];
    base.driverHandle = list->DriverHandle;
    // A package list without a driver handle is still accepted. Its device path and access
    // protocol stay empty, so HasCallback is false for its questions, and LoadCopy and SendCopy
    // report EFI_NOT_FOUND where they would have to address it.
    if (base.driverHandle != nullptr) {
      base.devicePath = machine.DevicePathOf(base.driverHandle).value_or(std::vector<std::uint8_t>{});
      base.access = static_cast<const EFI_HII_CONFIG_ACCESS_PROTOCOL*>(
          machine.FindProtocol(base.driverHandle, gEfiHiiConfigAccessProtocolGuid));
    }
    bool taken = false;
    // Without a GUID the loop ends once one form set was taken from this list, so later packages
    // are not even parsed and cannot cause a failure.
    for (std::size_t p = 0; p < list->FormsPackages.size() && !(taken && formSetGuid == nullptr); ++p) {
      ifr::Error error;
      std::shared_ptr<const ifr::FormsPackage> package = browser_.ReadForms(list->FormsPackages[p], &error);
      if (!package) {
        return Fail(EFI_INVALID_PARAMETER,
                    "forms package " + std::to_string(p) + " of " + which + " cannot be read: " + error.ToString());
      }
      for (const ifr::FormSet& fs : package->formSets) {
        bool match = formSetGuid == nullptr;
        if (formSetGuid != nullptr) {
          match = SameGuid(fs.guid.ToEfi(), *formSetGuid) ||
                  std::any_of(fs.classGuids.begin(), fs.classGuids.end(),
                              [&](const ifr::Guid& g) { return SameGuid(g.ToEfi(), *formSetGuid); });
        }
        if (!match) continue;
        FormSetEntry entry = base;
        // Entries from one package share its ownership. The raw formSet pointer set next points
        // into that package and would dangle without this reference.
        entry.package = package;
        entry.formSet = &fs;
        formSets_.push_back(std::move(entry));
        taken = true;
        if (formSetGuid == nullptr) break;
      }
    }
  }
  // Checked after all handles, since with a GUID it is normal for single package lists to
  // contribute nothing.
  if (formSets_.empty()) {
    return Fail(EFI_NOT_FOUND, formSetGuid == nullptr
                                   ? std::string("the package lists hold no form set")
                                   : "no form set or class GUID " + FormatGuid(*formSetGuid) + " in the package lists");
  }

  // One copy per varstore (GUID and name) for the whole session.
  for (std::size_t f = 0; f < formSets_.size(); ++f) {
    FormSetEntry& entry = formSets_[f];
    for (const ifr::VarStore& v : entry.formSet->varStores) {
      const EFI_GUID guid = v.guid.ToEfi();
      // Form sets that declare the same varstore share one copy, so a change made in one is seen
      // at once by questions and conditions in the other.
      auto it = std::find_if(copies_.begin(), copies_.end(),
                             [&](const VarStoreCopy& c) { return SameGuid(c.guid, guid) && c.name == v.name; });
      if (it == copies_.end()) {
        VarStoreCopy copy;
        copy.guid = guid;
        copy.name = v.name;
        copy.size = v.size;
        copy.bytes.assign(v.size, 0);
        copy.committed = copy.bytes;
        copy.formSet = f;
        copies_.push_back(std::move(copy));
        it = copies_.end() - 1;
      } else if (it->size != v.size) {
        // One shared buffer cannot serve two layouts, so differing sizes end the opening with both
        // sizes and both form sets in the message.
        return Fail(EFI_INVALID_PARAMETER, "varstore '" + v.name + "' " + FormatGuid(guid) + " has size " +
                                               ifr::Hex(it->size) + " in form set " + std::to_string(it->formSet) +
                                               " but size " + ifr::Hex(v.size) + " in form set " + std::to_string(f));
      } else if (formSets_[it->formSet].devicePath.empty() && !entry.devicePath.empty()) {
        it->formSet = f;  // address it through a driver that can be reached
      }
      // Appended once per varstore in declaration order, also for shared copies, so copyOf[i]
      // belongs to varStores[i]. An index is stored and not a pointer, because copies_ may still
      // move while it grows.
      entry.copyOf.push_back(static_cast<std::size_t>(it - copies_.begin()));
    }
  }
  for (std::size_t f = 0; f < formSets_.size(); ++f) {
    for (const ifr::Form& form : formSets_[f].formSet->forms) {
      for (const ifr::Statement& s : form.statements) {
        // Runs in a second pass because CopyFor needs the finished copyOf tables. A bound copy is
        // left to Submit; SubmitUnboundChanges handles the ones that stay unbound.
        if (const VarStoreCopy* c = CopyFor(f, s)) copies_[static_cast<std::size_t>(c - copies_.data())].bound = true;
      }
    }
  }
  FindBoundRanges();
  return EFI_SUCCESS;
}

// The header carries the device path of copy.formSet, which is how the routing protocol knows the
// driver to address. Loading and sending both use it, so they reach the same driver.
std::u16string BrowserSession::ConfigHdr(const VarStoreCopy& copy) const {
  return MakeConfigHdr(copy.guid, Widen(copy.name), formSets_[copy.formSet].devicePath);
}

// Fetches the whole varstore from its driver in two steps: ExtractConfig returns a configuration
// string, and ConfigToBlock turns that into bytes. On success bytes and committed are equal, so
// nothing is pending. On failure the session can go on with default values, and the status and
// text are kept in the copy.
EFI_STATUS BrowserSession::LoadCopy(std::size_t index) {
  VarStoreCopy& copy = copies_[index];
  const std::string what = "ExtractConfig of varstore '" + copy.name + "'";
  auto failed = [&](EFI_STATUS status, std::string message) {
    // The buffer is zeroed before the defaults go in, so no byte from an earlier load survives.
    // loadFailed then makes QuestionsChanged report the bound questions as changed although bytes
    // equals committed, so the next Submit sends these defaults.
    copy.bytes.assign(copy.size, 0);
    ApplyDefaults(index, copy.bytes);
    copy.committed = copy.bytes;
    copy.loadFailed = true;
    copy.loadStatus = status;
    copy.loadError = std::move(message);
    return status;
  };
  copy.loadStatus = EFI_SUCCESS;
  copy.loadError.clear();
  copy.loadFailed = false;
  // There is nothing to ask a driver for in an empty varstore, so this counts as a successful
  // load.
  if (copy.size == 0) {
    copy.bytes.clear();
    copy.committed.clear();
    return EFI_SUCCESS;
  }
  const FormSetEntry& entry = formSets_[copy.formSet];
  if (entry.devicePath.empty()) {
    return failed(EFI_NOT_FOUND,
                  what + ": form set " + std::to_string(copy.formSet) + " has no driver handle with a device path");
  }
  const BlockRange whole{0, copy.size};
  const std::u16string request = MakeBlockRequest(ConfigHdr(copy), std::span(&whole, 1));
  EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = browser_.routing_;
  CHAR16* progress = nullptr;
  CHAR16* results = nullptr;
  browser_.machine_.MakeCurrent();
  EFI_STATUS status = routing->ExtractConfig(routing, request.c_str(), &progress, &results);
  if (EFI_ERROR(status)) {
    std::string message = what + " returned " + StatusName(status);
    const std::string reason = browser_.RoutingError();
    if (!reason.empty()) message += ": " + reason;
    return failed(status, std::move(message));
  }
  // A success status alone is not enough, because ConfigToBlock needs a string to work on.
  if (results == nullptr) return failed(EFI_DEVICE_ERROR, what + " succeeded without results");
  std::vector<std::uint8_t> block(copy.size, 0);
  UINTN size = copy.size;
  CHAR16* answerProgress = nullptr;
  status = routing->ConfigToBlock(routing, results, block.data(), &size, &answerProgress);
  // The reason is fetched straight after the failing call and before the string is freed, which
  // happens on the success and the failure path alike.
  std::string reason = EFI_ERROR(status) ? browser_.RoutingError() : std::string();
  browser_.FreeRoutingString(results);
  if (EFI_ERROR(status)) {
    return failed(status, "the answer to " + what + " cannot be taken (" + StatusName(status) +
                              (reason.empty() ? ")" : "): " + reason));
  }
  // The answer was decoded into a separate block, so a conversion that fails halfway cannot leave
  // a mix of old and new bytes in the copy.
  copy.bytes = block;
  copy.committed = std::move(block);
  return EFI_SUCCESS;
}

// What a UEFI browser writes on loading the standard defaults: the form
// data's default (DEFAULT opcode, flagged option, check box flag); for a
// question without one the configuration router's fallback that the browser
// takes, namely the first option of a one-of, the minimum of a numeric and an
// unchecked box. Disabled questions (the hidden helpers) keep their bytes.
void BrowserSession::ApplyDefaults(std::size_t index, std::vector<std::uint8_t>& bytes) const {
  for (std::size_t f = 0; f < formSets_.size(); ++f) {
    for (const ifr::Form& form : formSets_[f].formSet->forms) {
      for (const ifr::Statement& s : form.statements) {
        // Date and time questions, actions and gotos are passed over here and keep the bytes they
        // have.
        if (s.kind != ifr::StatementKind::OneOf && s.kind != ifr::StatementKind::Numeric &&
            s.kind != ifr::StatementKind::Checkbox) {
          continue;
        }
        const VarStoreCopy* c = CopyFor(f, s);
        // The pointer difference gives the index of the copy the question binds. Questions of
        // other varstores are skipped, so the caller runs this once per copy.
        if (c == nullptr || static_cast<std::size_t>(c - copies_.data()) != index) continue;
        if (Disabled(f, s)) continue;
        const std::optional<std::uint64_t> value = ifr::StandardDefaultOrFallback(s);
        if (!value) continue;
        const std::size_t offset = s.question->varOffset;
        // Stores little-endian: 0x1234 with width 2 at offset 4 puts 0x34 in byte 4 and 0x12 in
        // byte 5. The bound drops any byte that would fall past the end of the buffer.
        for (std::size_t i = 0; i < s.width && offset + i < bytes.size(); ++i) {
          bytes[offset + i] = static_cast<std::uint8_t>(*value >> (8 * i));
        }
      }
    }
  }
}

// Looks at DisableIf conditions only, so suppressed and grayed-out questions still receive
// defaults. One condition that holds is enough.
bool BrowserSession::Disabled(std::size_t formSet, const ifr::Statement& statement) const {
  const ifr::FormSet& set = *formSets_[formSet].formSet;
  // Conditions refer to questions by id, and this lookup answers with the number now in the copy.
  // It gives nullopt for an unknown question or one without varstore bytes.
  const ifr::QuestionValues values = [this, formSet](std::uint16_t questionId) -> std::optional<std::uint64_t> {
    std::optional<Located> q = Find(formSet, questionId);
    if (!q) return std::nullopt;
    return StoredNumber(formSet, *q->statement);
  };
  for (std::size_t c : statement.conditions) {
    if (c >= set.conditions.size() || set.conditions[c].kind != ifr::ConditionKind::DisableIf) continue;
    // A condition that cannot be evaluated disables nothing.
    ifr::Result<bool> r = ifr::Evaluate(set.conditions[c].expression, values);
    if (r && *r) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

const VarStoreCopy* BrowserSession::CopyFor(std::size_t formSet, const ifr::Statement& question) const {
  // Null means the question has no bytes in a varstore: it has no question data, its varstore id
  // is 0, its width is 0, or the id is not declared. Callers use this as their test for storage.
  if (!question.question || question.question->varStoreId == 0 || question.width == 0) return nullptr;
  const FormSetEntry& entry = formSets_[formSet];
  std::optional<std::size_t> v = VarStoreIndex(*entry.formSet, question.question->varStoreId);
  if (!v || *v >= entry.copyOf.size()) return nullptr;
  return &copies_[entry.copyOf[*v]];
}

// Reuses the const lookup. The cast is sound because this overload runs on a non-const session,
// whose copies are not const either.
VarStoreCopy* BrowserSession::CopyFor(std::size_t formSet, const ifr::Statement& question) {
  return const_cast<VarStoreCopy*>(std::as_const(*this).CopyFor(formSet, question));
}

// Assembles the bytes with the lowest first, so 0x34 0x12 reads as 0x1234. A question that reaches
// past the end of the copy yields nullopt and not a partly read number.
std::optional<std::uint64_t> BrowserSession::StoredNumber(std::size_t formSet, const ifr::Statement& question) const {
  const VarStoreCopy* copy = CopyFor(formSet, question);
  if (copy == nullptr) return std::nullopt;
  const std::size_t offset = question.question->varOffset;
  if (offset + question.width > copy->bytes.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < question.width; ++i) value |= std::uint64_t{copy->bytes[offset + i]} << (8 * i);
  return value;
}

// Changes only the working bytes; committed stays as it is, and that difference is what makes the
// change pending. A question without storage is ignored silently, and value bits beyond the width
// are cut off.
void BrowserSession::StoreNumber(std::size_t formSet, const ifr::Statement& question, std::uint64_t value) {
  VarStoreCopy* copy = CopyFor(formSet, question);
  if (copy == nullptr) return;
  const std::size_t offset = question.question->varOffset;
  for (std::size_t i = 0; i < question.width && offset + i < copy->bytes.size(); ++i) {
    copy->bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// Returns a date, a time or a plain number according to the question's kind. Each failure goes
// through Fault, so it also replaces the session's last error.
ifr::Result<QuestionValue> BrowserSession::ReadValue(std::size_t formSet, const ifr::Statement& question) {
  const std::string name = QuestionName(question);
  if (!HoldsValue(question.kind)) return Fault(question.op.offset, name + " has no value");
  const bool date = question.kind == ifr::StatementKind::Date;
  const bool time = question.kind == ifr::StatementKind::Time;
  // Varstore id 0 on a date or time question means the machine's clock. The value is then read
  // live through GetTime and has no copy, so it can never be pending, submitted or discarded.
  if ((date || time) && question.question->varStoreId == 0) {
    EFI_TIME now{};
    browser_.machine_.MakeCurrent();
    EFI_RUNTIME_SERVICES* rt = browser_.machine_.RuntimeServices();
    const EFI_STATUS status = rt == nullptr ? EFI_NOT_READY : rt->GetTime(&now, nullptr);
    if (EFI_ERROR(status)) return Fault(0, "GetTime for " + name + " returned " + StatusName(status));
    if (date) return QuestionValue{ifr::Date{now.Year, now.Month, now.Day}};
    return QuestionValue{ifr::Time{now.Hour, now.Minute, now.Second}};
  }
  std::optional<std::uint64_t> number = StoredNumber(formSet, question);
  if (!number) return Fault(question.op.offset, name + " has no storage");
  if (date) {
    // Unpacks year in bits 0 to 15, month in 16 to 23 and day in 24 to 31. For 2024-02-29 the
    // number is 0x1D0207E8: 0x07E8 is 2024, 0x02 the month and 0x1D the day. WriteValue and
    // FromIfrValue must keep the same layout.
    return QuestionValue{ifr::Date{static_cast<std::uint16_t>(*number), static_cast<std::uint8_t>(*number >> 16),
                                   static_cast<std::uint8_t>(*number >> 24)}};
  }
  if (time) {
    // One byte each for hour, minute and second, from the lowest up: 13:05:30 is stored as
    // 0x1E050D.
    return QuestionValue{ifr::Time{static_cast<std::uint8_t>(*number), static_cast<std::uint8_t>(*number >> 8),
                                   static_cast<std::uint8_t>(*number >> 16)}};
  }
  return QuestionValue{*number};
}

// Checks a proposed value before any callback or write, so a refused value changes nothing. The
// question must carry question data, since its flags are read without a test.
EFI_STATUS BrowserSession::CheckValue(std::size_t formSet, const ifr::Statement& question, const QuestionValue& value) {
  (void)formSet;
  const std::string name = QuestionName(question);
  if ((question.question->flags & EFI_IFR_FLAG_READ_ONLY) != 0) {
    return Fail(EFI_WRITE_PROTECTED, name + " is read-only");
  }
  switch (question.kind) {
    case ifr::StatementKind::OneOf:
    case ifr::StatementKind::Numeric:
    case ifr::StatementKind::Checkbox: {
      const std::uint64_t* number = std::get_if<std::uint64_t>(&value);
      if (number == nullptr) return Fail(EFI_INVALID_PARAMETER, name + " takes a number");
      if (question.kind == ifr::StatementKind::Checkbox) {
        if (*number > 1) return Fail(EFI_INVALID_PARAMETER, name + " takes 0 or 1, not " + ifr::Hex(*number));
        return EFI_SUCCESS;
      }
      if (question.kind == ifr::StatementKind::Numeric) {
        // Both limits are allowed values, and the comparison is unsigned. A question with range
        // 1..5 takes 1 and 5 and refuses 0 and 6.
        if (*number < question.minimum || *number > question.maximum) {
          return Fail(EFI_INVALID_PARAMETER, ifr::Hex(*number) + " is outside the range " + ifr::Hex(question.minimum) +
                                                 ".." + ifr::Hex(question.maximum) + " of " + name);
        }
        return EFI_SUCCESS;
      }
      std::string options;
      for (const ifr::Option& o : question.options) {
        // An ignored option can neither be chosen nor does it appear in the list of choices that
        // the error message gives.
        if (o.ignored) continue;
        if (o.value == *number) return EFI_SUCCESS;
        options += (options.empty() ? "" : ", ") + ifr::Hex(o.value);
      }
      return Fail(EFI_INVALID_PARAMETER,
                  ifr::Hex(*number) + " is not an option of " + name + " (options: " + options + ")");
    }
    case ifr::StatementKind::Date: {
      const ifr::Date* d = std::get_if<ifr::Date>(&value);
      if (d == nullptr) return Fail(EFI_INVALID_PARAMETER, name + " takes a date");
      // The year limits apply only to the clock, matching the range EFI_TIME allows. A date kept
      // in a varstore may have any year, but its month and day must still exist: 2023-02-29 is
      // refused in both cases.
      const bool clock = question.question->varStoreId == 0;
      if ((clock && (d->year < 1900 || d->year > 9999)) || d->day < 1 || d->day > DaysInMonth(d->year, d->month)) {
        return Fail(EFI_INVALID_PARAMETER, std::to_string(d->year) + "-" + std::to_string(d->month) + "-" +
                                               std::to_string(d->day) + " is not a valid date for " + name);
      }
      return EFI_SUCCESS;
    }
    case ifr::StatementKind::Time: {
      const ifr::Time* t = std::get_if<ifr::Time>(&value);
      if (t == nullptr) return Fail(EFI_INVALID_PARAMETER, name + " takes a time");
      if (t->hour > 23 || t->minute > 59 || t->second > 59) {
        return Fail(EFI_INVALID_PARAMETER, std::to_string(t->hour) + ":" + std::to_string(t->minute) + ":" +
                                               std::to_string(t->second) + " is not a valid time for " + name);
      }
      return EFI_SUCCESS;
    }
    default:
      return Fail(EFI_INVALID_PARAMETER, name + " has no value to change; select it instead");
  }
}

// Expects a value that CheckValue has accepted, so its type fits the question. Numbers and stored
// dates or times go into the copy and wait for Submit; a clock question sets the machine's time at
// once.
EFI_STATUS BrowserSession::WriteValue(std::size_t formSet, const ifr::Statement& question, const QuestionValue& value) {
  if (const std::uint64_t* number = std::get_if<std::uint64_t>(&value)) {
    StoreNumber(formSet, question, *number);
    return EFI_SUCCESS;
  }
  const ifr::Date* date = std::get_if<ifr::Date>(&value);
  const ifr::Time* time = std::get_if<ifr::Time>(&value);
  // Exactly one of date and time is non-null here, because the number case has already returned.
  if (question.question->varStoreId != 0) {
    const std::uint64_t packed =
        date != nullptr
            ? std::uint64_t{date->year} | std::uint64_t{date->month} << 16 | std::uint64_t{date->day} << 24
            : std::uint64_t{time->hour} | std::uint64_t{time->minute} << 8 | std::uint64_t{time->second} << 16;
    StoreNumber(formSet, question, packed);
    return EFI_SUCCESS;
  }
  browser_.machine_.MakeCurrent();
  EFI_RUNTIME_SERVICES* rt = browser_.machine_.RuntimeServices();
  if (rt == nullptr) return Fail(EFI_NOT_READY, "the machine is not booted");
  // SetTime takes a complete EFI_TIME, while the question holds only half of one. Reading the
  // clock first keeps the other half: setting a date leaves the hour, minute and second just read.
  EFI_TIME now{};
  EFI_STATUS status = rt->GetTime(&now, nullptr);
  if (EFI_ERROR(status))
    return Fail(status, "GetTime for " + QuestionName(question) + " returned " + StatusName(status));
  if (date != nullptr) {
    now.Year = date->year;
    now.Month = date->month;
    now.Day = date->day;
  } else {
    now.Hour = time->hour;
    now.Minute = time->minute;
    now.Second = time->second;
  }
  status = rt->SetTime(&now);
  if (EFI_ERROR(status))
    return Fail(status, "SetTime for " + QuestionName(question) + " returned " + StatusName(status));
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------
// What the user sees
// ---------------------------------------------------------------------------

ifr::Result<Visibility> BrowserSession::StateOf(std::size_t formSet, std::span<const std::size_t> conditions) {
  // Conditions see the working bytes of the copies and not the committed ones, so an unsaved
  // change already shows or hides other questions.
  const ifr::QuestionValues values = [this, formSet](std::uint16_t questionId) -> std::optional<std::uint64_t> {
    std::optional<Located> q = Find(formSet, questionId);
    if (!q) return std::nullopt;
    return StoredNumber(formSet, *q->statement);
  };
  auto state = ifr::EvaluateConditions(*formSets_[formSet].formSet, conditions, values);
  if (!state) return Fault(state.error().offset, "condition cannot be evaluated: " + state.error().ToString());
  // Several conditions can hold at once, and the strongest one is reported: disabled before
  // suppressed before grayed out. A question both suppressed and grayed out is therefore
  // Suppressed.
  if (state->disabled) return Visibility::Disabled;
  if (state->suppressed) return Visibility::Suppressed;
  if (state->grayedOut) return Visibility::GrayedOut;
  return Visibility::Shown;
}

// Takes a snapshot of one form without calling drivers' callbacks. Hidden statements are included
// with their visibility, so the caller decides what to leave out. The statement pointers refer
// into the form set's package and depend on its lifetime.
ifr::Result<FormView> BrowserSession::ViewForm(std::size_t formSet, EFI_FORM_ID formId) {
  if (EFI_ERROR(CheckFormSet(formSet))) return ifr::Error{0, browser_.lastError_};
  const ifr::Form* form = formSets_[formSet].formSet->FindForm(formId);
  if (form == nullptr) return Fault(0, "form set " + std::to_string(formSet) + " has no form " + ifr::Hex(formId, 4));
  FormView view;
  view.formSet = formSet;
  view.form = form;
  view.language = DisplayLanguage(formSet);
  view.title = ShownText(formSet, form->title, view.language);
  auto formState = StateOf(formSet, form->conditions);
  if (!formState) return formState.error();
  view.visibility = *formState;
  for (const ifr::Statement& s : form->statements) {
    StatementView sv;
    sv.statement = &s;
    sv.prompt = ShownText(formSet, s.prompt, view.language);
    auto state = StateOf(formSet, s.conditions);
    // A condition that cannot be evaluated fails the whole view, because what the user would see
    // is unknown.
    if (!state) return state.error();
    sv.visibility = *state;
    if (s.question && HoldsValue(s.kind)) {
      auto value = ReadValue(formSet, s);
      if (value) {
        sv.value = *value;
      } else {
        // An unreadable value, by contrast, is kept beside its statement and the view still
        // succeeds. ReadValue has set the last error by then, so that text can be present after a
        // successful view.
        sv.valueError = value.error().message;
      }
    }
    view.statements.push_back(std::move(sv));
  }
  return view;
}

// Looks at the statement's own conditions. Those of the form around it are not included; ViewForm
// reports them separately in the view's visibility.
ifr::Result<Visibility> BrowserSession::VisibilityOf(std::size_t formSet, EFI_QUESTION_ID questionId) {
  EFI_STATUS lookup = EFI_SUCCESS;
  std::optional<Located> q = FindQuestion(formSet, questionId, &lookup);
  if (!q) return ifr::Error{0, browser_.lastError_};
  return StateOf(formSet, q->statement->conditions);
}

ifr::Result<QuestionValue> BrowserSession::Value(std::size_t formSet, EFI_QUESTION_ID questionId) {
  EFI_STATUS lookup = EFI_SUCCESS;
  std::optional<Located> q = FindQuestion(formSet, questionId, &lookup);
  if (!q) return ifr::Error{0, browser_.lastError_};
  return ReadValue(formSet, *q->statement);
}

}  // namespace sim
