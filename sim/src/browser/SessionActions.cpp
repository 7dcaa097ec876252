// Browser session: what the user does (change, select, navigate, submit,
// discard, load defaults) and the driver callbacks around it.
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "BrowserInternal.h"
#include "ifr/Text.h"
#include "sim/Browser.h"
#include "sim/ConfigString.h"
#include "sim/Machine.h"
#include "sim/Text.h"

namespace sim {

using browser_detail::HoldsValue;
using browser_detail::QuestionName;
using browser_detail::StatusName;
using browser_detail::Widen;

namespace {

// The width is in bytes. Widths other than 1, 2 and 4 use the 64-bit type.
UINT8 NumberType(std::size_t width) {
  switch (width) {
    case 1:
      return EFI_IFR_TYPE_NUM_SIZE_8;
    case 2:
      return EFI_IFR_TYPE_NUM_SIZE_16;
    case 4:
      return EFI_IFR_TYPE_NUM_SIZE_32;
    default:
      return EFI_IFR_TYPE_NUM_SIZE_64;
  }
}

// The callback type and value of a question holding `value`.
void ToIfrValue(const ifr::Statement& question, const QuestionValue& value, UINT8* type, EFI_IFR_TYPE_VALUE* out) {
  // Clears the whole union and not just the member written below, so unused bytes have a fixed
  // value. The byte-wise compare in TakeDriverValue depends on that.
  std::memset(out, 0, sizeof *out);
  if (const ifr::Date* d = std::get_if<ifr::Date>(&value)) {
    *type = EFI_IFR_TYPE_DATE;
    out->date = EFI_HII_DATE{d->year, d->month, d->day};
  } else if (const ifr::Time* t = std::get_if<ifr::Time>(&value)) {
    *type = EFI_IFR_TYPE_TIME;
    out->time = EFI_HII_TIME{t->hour, t->minute, t->second};
  } else if (question.kind == ifr::StatementKind::Checkbox) {
    *type = EFI_IFR_TYPE_BOOLEAN;
    out->b = std::get<std::uint64_t>(value) != 0 ? TRUE : FALSE;
  } else {
    *type = NumberType(question.width);
    // Written through the widest member for every width. UEFI is little-endian, so a driver
    // reading u8 or u16 finds the low bytes: 0x1234 appears as 0x1234 in u16.
    out->u64 = std::get<std::uint64_t>(value);
  }
}

// The number a driver left in a callback value of this type.
std::uint64_t FromIfrValue(UINT8 type, const EFI_IFR_TYPE_VALUE& value) {
  // Reverses ToIfrValue and reads only the member that belongs to the type, so stray bytes beyond
  // it are ignored. Dates and times are packed in the layout ReadValue unpacks, which lets
  // StoreNumber write the result directly.
  switch (type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:
      return value.u8;
    case EFI_IFR_TYPE_NUM_SIZE_16:
      return value.u16;
    case EFI_IFR_TYPE_NUM_SIZE_32:
      return value.u32;
    case EFI_IFR_TYPE_BOOLEAN:
      // Any non-zero byte becomes 1, the only checked value CheckValue would accept from a user.
      return value.b != 0 ? 1 : 0;
    case EFI_IFR_TYPE_DATE:
      return std::uint64_t{value.date.Year} | std::uint64_t{value.date.Month} << 16 |
             std::uint64_t{value.date.Day} << 24;
    case EFI_IFR_TYPE_TIME:
      return std::uint64_t{value.time.Hour} | std::uint64_t{value.time.Minute} << 8 |
             std::uint64_t{value.time.Second} << 16;
    default:
      return value.u64;
  }
}

// EFI_UNSUPPORTED counts as consent: a driver that does not handle an action must not block a
// change or keep a form from opening.
bool Accepted(EFI_STATUS status) { return status == EFI_SUCCESS || status == EFI_UNSUPPORTED; }

std::string ActionName(EFI_BROWSER_ACTION action) {
  switch (action) {
    case EFI_BROWSER_ACTION_CHANGING:
      return "CHANGING";
    case EFI_BROWSER_ACTION_CHANGED:
      return "CHANGED";
    case EFI_BROWSER_ACTION_RETRIEVE:
      return "RETRIEVE";
    case EFI_BROWSER_ACTION_FORM_OPEN:
      return "FORM_OPEN";
    case EFI_BROWSER_ACTION_FORM_CLOSE:
      return "FORM_CLOSE";
    case EFI_BROWSER_ACTION_SUBMITTED:
      return "SUBMITTED";
    case EFI_BROWSER_ACTION_DEFAULT_STANDARD:
      return "DEFAULT_STANDARD";
    default:
      return "action " + ifr::Hex(action);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Callbacks
// ---------------------------------------------------------------------------

bool BrowserSession::HasCallback(std::size_t formSet, const ifr::Statement& question) const {
  // All parts are needed: question data, the callback flag, and a driver with a Callback function.
  // Invoke calls through entry.access without testing it, so this has to hold before Invoke is
  // used.
  const FormSetEntry& entry = formSets_[formSet];
  return question.question && (question.question->flags & EFI_IFR_FLAG_CALLBACK) != 0 && entry.access != nullptr &&
         entry.access->Callback != nullptr;
}

// Fills type and value with what the question holds now. False means its kind has nothing to pass,
// and then *type is left unset, which is why callers start it at 0.
bool BrowserSession::CallbackValue(std::size_t formSet, const ifr::Statement& question, UINT8* type,
                                   EFI_IFR_TYPE_VALUE* value) {
  std::memset(value, 0, sizeof *value);
  switch (question.kind) {
    case ifr::StatementKind::Action:
      *type = EFI_IFR_TYPE_ACTION;
      // An action has no value of its own, so the driver receives its configuration string id; a
      // goto passes its target form.
      value->string = question.questionConfig;
      return true;
    case ifr::StatementKind::Ref:
      *type = EFI_IFR_TYPE_REF;
      value->ref.FormId = question.targetForm;
      return true;
    default:
      break;
  }
  if (!HoldsValue(question.kind)) return false;
  // ReadValue runs the clock or the copy lookup afresh, so a second call after a callback picks up
  // what that callback changed.
  auto current = ReadValue(formSet, question);
  if (current) {
    ToIfrValue(question, *current, type, value);
  } else {
    // A clock that cannot be read hands the driver a zero value of the
    // question's type.
    const QuestionValue zero = question.kind == ifr::StatementKind::Date   ? QuestionValue{ifr::Date{}}
                               : question.kind == ifr::StatementKind::Time ? QuestionValue{ifr::Time{}}
                                                                           : QuestionValue{std::uint64_t{0}};
    ToIfrValue(question, zero, type, value);
  }
  return true;
}

// The single path to a driver's Callback. It logs the call, detects a reset and carries out the
// action the driver requests. The driver may overwrite *value; whether that is used is up to the
// caller. Requires that HasCallback is true for the question.
EFI_STATUS BrowserSession::Invoke(std::size_t formSet, const ifr::Statement& question, EFI_BROWSER_ACTION action,
                                  UINT8 type, EFI_IFR_TYPE_VALUE* value) {
  // After a reset the machine is gone: no driver is called any more.
  if (MachineWasReset()) return EFI_SUCCESS;
  const FormSetEntry& entry = formSets_[formSet];
  CallbackRecord record;
  record.formSet = formSet;
  record.action = action;
  record.questionId = question.question->questionId;
  record.type = type;
  // Taken before the call, so the log holds the value the driver was given and not the one it left
  // behind.
  record.value = *value;
  EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
  browser_.machine_.MakeCurrent();
  const EFI_STATUS status = entry.access->Callback(entry.access, action, record.questionId, type, value, &request);
  record.status = status;
  record.request = request;
  // Logged before Honour runs. A request to submit can lead to further callbacks, and their
  // records then follow this one in call order.
  browser_.log_.callbacks.push_back(record);
  // A reset shows as a count above the one stored when the session was opened, so resets from
  // before the session do not count.
  if (browser_.machine_.ResetCount() > resetsAtOpen_) {
    // The driver reset the machine: in real firmware the call never
    // returns. The session ends here, nothing is submitted.
    browser_.log_.machineReset = true;
    browser_.log_.exitRequested = true;
    return status;
  }
  // A request counts only with EFI_SUCCESS. If the driver returns EFI_UNSUPPORTED or an error, the
  // request is still in the record but has no effect.
  if (status == EFI_SUCCESS && request != EFI_BROWSER_ACTION_REQUEST_NONE) Honour(request);
  return status;
}

bool BrowserSession::MachineWasReset() const { return browser_.log_.machineReset; }

// The common refusal of the user actions after a reset. It keeps the varstore copies untouched and
// gives the caller EFI_ABORTED.
EFI_STATUS BrowserSession::RefuseAfterReset() {
  return Fail(EFI_ABORTED, "the machine was reset during this session; nothing more happens in it");
}

// Takes over a value the driver wrote during a callback. An unchanged value is no answer and
// leaves the copy alone; a changed one goes into the working bytes and waits for Submit like a
// user's change, without passing CheckValue.
void BrowserSession::TakeDriverValue(std::size_t formSet, const ifr::Statement& question, UINT8 type,
                                     const EFI_IFR_TYPE_VALUE& before, const EFI_IFR_TYPE_VALUE& after) {
  // Both copies start zeroed whole (CallbackValue), so every byte is
  // defined and a byte-wise compare sees exactly what the driver wrote.
  if (std::memcmp(&before, &after, sizeof before) == 0) return;  // NOLINT(bugprone-suspicious-memory-comparison,cert-exp42-c,cert-flp37-c)
  if (CopyFor(formSet, question) == nullptr) return;  // only values with varstore storage are taken
  StoreNumber(formSet, question, FromIfrValue(type, after));
}

// Carries out what a driver asks for at the end of a callback. Leaving is only noted in
// exitRequested, so the operation that led to the callback runs on to its end.
void BrowserSession::Honour(EFI_BROWSER_ACTION_REQUEST request) {
  SessionLog& log = browser_.log_;
  log.actionRequests.push_back(request);
  switch (request) {
    case EFI_BROWSER_ACTION_REQUEST_RESET:
      log.resetRequired = true;
      log.exitRequested = true;
      break;
    case EFI_BROWSER_ACTION_REQUEST_SUBMIT:
    case EFI_BROWSER_ACTION_REQUEST_FORM_APPLY:
      // A driver can ask for this from within its SUBMITTED callback. Without the submitting_
      // test, Submit would call that driver again and could recurse without end.
      if (!submitting_) (void)Submit();
      break;
    case EFI_BROWSER_ACTION_REQUEST_EXIT:
      log.exitRequested = true;
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT:
      // A failed submit keeps the session open, so the user's changes are not lost. During a
      // running submit no second one is started and the exit is noted straight away.
      if (submitting_ || Submit().ok()) log.exitRequested = true;
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT:
      (void)Discard();
      log.exitRequested = true;
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD:
      (void)Discard();
      break;
    default:
      break;  // RECONNECT, QUESTION_APPLY: recorded only
  }
}

// Collects the questions whose driver hears of a form being opened, retrieved or closed.
// Suppressed and grayed-out ones are included; only disabled ones drop out. A question whose
// conditions cannot be evaluated stays in.
std::vector<const ifr::Statement*> BrowserSession::CallbackQuestions(std::size_t formSet, const ifr::Form& form) {
  std::vector<const ifr::Statement*> out;
  for (const ifr::Statement& s : form.statements) {
    if (!HasCallback(formSet, s)) continue;
    auto state = StateOf(formSet, s.conditions);
    if (state && *state == Visibility::Disabled) continue;  // removed from the form
    out.push_back(&s);
  }
  return out;
}

// Covers all forms of all form sets, not just the one shown, and takes the questions with varstore
// id 0. Nothing the driver answers is stored, since these questions have no bytes to put it in;
// the calls matter for their effect on the driver and the log.
void BrowserSession::RetrieveQuestionsWithoutStorage() {
  for (std::size_t f = 0; f < formSets_.size(); ++f) {
    for (const ifr::Form& form : formSets_[f].formSet->forms) {
      for (const ifr::Statement& s : form.statements) {
        if (!HasCallback(f, s) || s.question->varStoreId != 0) continue;
        auto state = StateOf(f, s.conditions);
        if (state && *state == Visibility::Disabled) continue;  // removed from the form set
        UINT8 type = 0;
        EFI_IFR_TYPE_VALUE value;
        CallbackValue(f, s, &type, &value);
        // A driver that has no value to give: the browser asks for the
        // question's default instead.
        if (EFI_ERROR(Invoke(f, s, EFI_BROWSER_ACTION_RETRIEVE, type, &value))) {
          // The value is built again because the failed RETRIEVE may have written into it.
          CallbackValue(f, s, &type, &value);
          (void)Invoke(f, s, EFI_BROWSER_ACTION_DEFAULT_STANDARD, type, &value);
        }
      }
    }
  }
}

// Makes the form current and tells its drivers. The caller must have checked formSet, which is
// used as an index here. A refused callback closes the form again, stores the status in fatal_ and
// asks for the session to end.
EFI_STATUS BrowserSession::ShowForm(std::size_t formSet, EFI_FORM_ID formId) {
  const ifr::Form* form = formSets_[formSet].formSet->FindForm(formId);
  if (form == nullptr) {
    return Fail(EFI_NOT_FOUND, "form set " + std::to_string(formSet) + " has no form " + ifr::Hex(formId, 4));
  }
  // Set before the first callback, because a driver may ask for the current form set's varstore
  // from inside it, and CopyForBrowserCallback uses currentFormSet_ for that.
  currentFormSet_ = formSet;
  currentForm_ = formId;
  formShown_ = true;
  // The list is made once, before any callback. A value that a driver supplies may change
  // conditions, but each question listed still gets both actions.
  const std::vector<const ifr::Statement*> questions = CallbackQuestions(formSet, *form);
  // All questions receive FORM_OPEN before the first RETRIEVE, so a driver can prepare on opening
  // what it hands out on retrieving.
  for (EFI_BROWSER_ACTION action : {EFI_BROWSER_ACTION_FORM_OPEN, EFI_BROWSER_ACTION_RETRIEVE}) {
    for (const ifr::Statement* q : questions) {
      UINT8 type = 0;
      EFI_IFR_TYPE_VALUE value;
      CallbackValue(formSet, *q, &type, &value);
      // Keeps the value as sent, so TakeDriverValue can tell whether the driver wrote one. Only
      // RETRIEVE supplies values; anything written during FORM_OPEN is dropped.
      const EFI_IFR_TYPE_VALUE before = value;
      const EFI_STATUS status = Invoke(formSet, *q, action, type, &value);
      if (status == EFI_SUCCESS && action == EFI_BROWSER_ACTION_RETRIEVE) {
        TakeDriverValue(formSet, *q, type, before, value);
      }
      if (!Accepted(status)) {
        fatal_ = status;
        formShown_ = false;
        browser_.log_.exitRequested = true;
        return Fail(status, "Callback " + ActionName(action) + " of " + QuestionName(*q) + " on form " +
                                ifr::Hex(formId, 4) + " returned " + StatusName(status));
      }
    }
  }
  return EFI_SUCCESS;
}

// Sends FORM_CLOSE to the callback questions of the shown form. The results are ignored, so a
// driver cannot prevent leaving.
void BrowserSession::LeaveForm() {
  if (!formShown_) return;
  // Cleared before the callbacks go out, so another call finds no form shown and does not send
  // FORM_CLOSE twice.
  formShown_ = false;
  const ifr::Form* form = formSets_[currentFormSet_].formSet->FindForm(currentForm_);
  if (form == nullptr) return;
  for (const ifr::Statement* q : CallbackQuestions(currentFormSet_, *form)) {
    UINT8 type = 0;
    EFI_IFR_TYPE_VALUE value;
    CallbackValue(currentFormSet_, *q, &type, &value);
    (void)Invoke(currentFormSet_, *q, EFI_BROWSER_ACTION_FORM_CLOSE, type, &value);
  }
}

EFI_STATUS BrowserSession::GoToForm(std::size_t formSet, EFI_FORM_ID formId) {
  if (EFI_STATUS s = CheckFormSet(formSet); EFI_ERROR(s)) return s;
  // Tested before LeaveForm, so a goto to a form that does not exist leaves the current one open
  // and its drivers undisturbed.
  if (formSets_[formSet].formSet->FindForm(formId) == nullptr) {
    return Fail(EFI_NOT_FOUND, "form set " + std::to_string(formSet) + " has no form " + ifr::Hex(formId, 4));
  }
  LeaveForm();
  return ShowForm(formSet, formId);
}

// ---------------------------------------------------------------------------
// Changing and selecting
// ---------------------------------------------------------------------------

EFI_STATUS BrowserSession::Change(std::size_t formSet, EFI_QUESTION_ID questionId, const QuestionValue& value) {
  // Runs in a fixed order: visibility, value check, CHANGING, write, CHANGED. Each step before the
  // write can still refuse, and the copy then keeps its old bytes.
  if (MachineWasReset()) return RefuseAfterReset();
  EFI_STATUS lookup = EFI_SUCCESS;
  std::optional<Located> found = FindQuestion(formSet, questionId, &lookup);
  if (!found) return lookup;
  const ifr::Statement& q = *found->statement;
  const std::string name = QuestionName(q);
  if (!HoldsValue(q.kind)) return Fail(EFI_INVALID_PARAMETER, name + " has no value to change; select it instead");
  auto state = StateOf(formSet, q.conditions);
  if (!state) return Fail(EFI_DEVICE_ERROR, state.error().message);
  // Grayed-out questions are refused as well as hidden ones, as the user could not edit them
  // either.
  if (*state != Visibility::Shown) {
    return Fail(EFI_ACCESS_DENIED, name + " is " + std::string(VisibilityName(*state)) + " and cannot be changed");
  }
  if (EFI_STATUS s = CheckValue(formSet, q, value); EFI_ERROR(s)) return s;

  const bool callback = HasCallback(formSet, q);
  if (callback) {
    UINT8 type = 0;
    EFI_IFR_TYPE_VALUE proposed;
    // The driver sees the proposed value while the copy still holds the old one. What it writes
    // into proposed is not used; the write below stores the user's value.
    ToIfrValue(q, value, &type, &proposed);
    const EFI_STATUS status = Invoke(formSet, q, EFI_BROWSER_ACTION_CHANGING, type, &proposed);
    // The driver did its work by resetting, so this counts as success, but the value is not
    // written.
    if (MachineWasReset()) return EFI_SUCCESS;
    if (!Accepted(status)) {
      return Fail(status, "Callback CHANGING of " + name + " refused the change with " + StatusName(status));
    }
  }
  if (EFI_STATUS s = WriteValue(formSet, q, value); EFI_ERROR(s)) return s;
  if (callback) {
    UINT8 type = 0;
    EFI_IFR_TYPE_VALUE current;
    // Reads the value back from where it was written, so CHANGED carries what is stored, for
    // instance cut to the question's width.
    CallbackValue(formSet, q, &type, &current);
    const EFI_IFR_TYPE_VALUE before = current;
    // An error answered to CHANGED is ignored, as a real browser does.
    const EFI_STATUS status = Invoke(formSet, q, EFI_BROWSER_ACTION_CHANGED, type, &current);
    if (status == EFI_SUCCESS) TakeDriverValue(formSet, q, type, before, current);
  }
  return EFI_SUCCESS;
}

EFI_STATUS BrowserSession::Select(std::size_t formSet, EFI_QUESTION_ID questionId) {
  // Handles actions and gotos. CHANGING comes first and can cancel; then an action gets CHANGED,
  // while a goto leads to GoToForm in the same form set.
  if (MachineWasReset()) return RefuseAfterReset();
  EFI_STATUS lookup = EFI_SUCCESS;
  std::optional<Located> found = FindQuestion(formSet, questionId, &lookup);
  if (!found) return lookup;
  const ifr::Statement& q = *found->statement;
  const std::string name = QuestionName(q);
  if (q.kind != ifr::StatementKind::Action && q.kind != ifr::StatementKind::Ref) {
    return Fail(EFI_INVALID_PARAMETER, name + " is not an action or goto; change its value instead");
  }
  auto state = StateOf(formSet, q.conditions);
  if (!state) return Fail(EFI_DEVICE_ERROR, state.error().message);
  if (*state != Visibility::Shown) {
    return Fail(EFI_ACCESS_DENIED, name + " is " + std::string(VisibilityName(*state)) + " and cannot be selected");
  }
  const bool isGoto = q.kind == ifr::StatementKind::Ref;
  if (HasCallback(formSet, q)) {
    // CHANGING may cancel the selection (a goto is not followed, no CHANGED
    // comes); a goto gets no CHANGED at all; an error answered to CHANGED
    // is ignored.
    UINT8 type = 0;
    EFI_IFR_TYPE_VALUE value;
    CallbackValue(formSet, q, &type, &value);
    const EFI_STATUS status = Invoke(formSet, q, EFI_BROWSER_ACTION_CHANGING, type, &value);
    if (MachineWasReset()) return EFI_SUCCESS;
    if (!Accepted(status)) {
      return Fail(status, "Callback CHANGING of " + name + " cancelled the selection with " + StatusName(status));
    }
    if (!isGoto) {
      // Prepared afresh, since the driver may have altered the value during CHANGING.
      CallbackValue(formSet, q, &type, &value);
      (void)Invoke(formSet, q, EFI_BROWSER_ACTION_CHANGED, type, &value);
      if (MachineWasReset()) return EFI_SUCCESS;
    }
  }
  if (isGoto) return GoToForm(formSet, q.targetForm);
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------
// Submit, discard, defaults
// ---------------------------------------------------------------------------

const std::vector<BlockRange>& BrowserSession::BoundRanges(std::size_t copyIndex) const {
  // Gives an empty list for an index without ranges, so callers can treat it like a copy that no
  // question binds. The static object keeps the returned reference valid.
  static const std::vector<BlockRange> kNone;
  return copyIndex < boundRanges_.size() ? boundRanges_[copyIndex] : kNone;
}

// Lists for each copy the distinct byte ranges its questions use. Submit sends these and
// QuestionsChanged compares them. It must run after Build has filled copies_ and copyOf, since
// CopyFor reads both.
void BrowserSession::FindBoundRanges() {
  boundRanges_.assign(copies_.size(), {});
  for (std::size_t f = 0; f < formSets_.size(); ++f) {
    for (const ifr::Form& form : formSets_[f].formSet->forms) {
      for (const ifr::Statement& s : form.statements) {
        const VarStoreCopy* c = CopyFor(f, s);
        if (c == nullptr) continue;
        const BlockRange range{s.question->varOffset, s.width};
        if (range.offset + range.width > c->size) continue;  // outside the varstore: never sent
        std::vector<BlockRange>& ranges = boundRanges_[static_cast<std::size_t>(c - copies_.data())];
        // Two questions on the same field give one element. Ranges that merely overlap stay
        // separate: offset 0 width 2 and offset 0 width 1 are both kept.
        const bool known = std::any_of(ranges.begin(), ranges.end(), [&](const BlockRange& r) {
          return r.offset == range.offset && r.width == range.width;
        });
        if (!known) ranges.push_back(range);
      }
    }
  }
}

// Compares working and committed bytes inside the given ranges only, so a difference in bytes no
// question binds does not count. An empty list is unchanged even if the load failed.
bool BrowserSession::QuestionsChanged(std::size_t copyIndex, const std::vector<BlockRange>& ranges) const {
  const VarStoreCopy& copy = copies_[copyIndex];
  if (ranges.empty()) return false;
  // After a failed load both buffers hold the same defaults, so a compare would find nothing
  // although the driver has never supplied or accepted these values.
  if (copy.loadFailed) return true;
  return std::any_of(ranges.begin(), ranges.end(), [&](const BlockRange& r) {
    return !std::equal(copy.bytes.begin() + r.offset, copy.bytes.begin() + r.offset + r.width,
                       copy.committed.begin() + r.offset);
  });
}

bool BrowserSession::HasPendingChanges() const {
  for (std::size_t i = 0; i < copies_.size(); ++i) {
    if (copies_[i].size != 0 && QuestionsChanged(i, BoundRanges(i))) return true;
  }
  return false;
}

// Sends the given ranges of one copy: BlockToConfig turns the bytes into a configuration string,
// and RouteConfig passes it to the driver. It does not touch committed; the caller does that on
// success, because only it knows which bytes count as saved.
VarStoreSubmit BrowserSession::SendCopy(std::size_t copyIndex, const std::vector<BlockRange>& ranges) {
  VarStoreCopy& copy = copies_[copyIndex];
  EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = browser_.routing_;
  VarStoreSubmit result;
  result.guid = copy.guid;
  result.name = copy.name;
  const std::vector<std::uint8_t>& path = formSets_[copy.formSet].devicePath;
  // Without a device path no driver can be addressed, so this is reported before any routing call
  // is made.
  if (path.empty()) {
    result.status = EFI_NOT_FOUND;
    result.error = "varstore '" + copy.name + "': form set " + std::to_string(copy.formSet) +
                   " has no driver handle with a device path";
    return result;
  }
  const std::u16string request = MakeBlockRequest(ConfigHdr(copy), ranges);
  CHAR16* config = nullptr;
  CHAR16* progress = nullptr;
  browser_.machine_.MakeCurrent();
  result.status = routing->BlockToConfig(routing, request.c_str(), copy.bytes.data(), copy.size, &config, &progress);
  if (EFI_ERROR(result.status)) {
    result.error = "BlockToConfig of varstore '" + copy.name + "' returned " + StatusName(result.status) + ": " +
                   browser_.RoutingError();
    return result;
  }
  // Copied into the report before the routing string is freed. RouteConfig then reads the copy, so
  // it does not depend on the freed memory.
  result.configuration = ViewOf(config);
  browser_.FreeRoutingString(config);
  result.status = routing->RouteConfig(routing, result.configuration.c_str(), &progress);
  if (EFI_ERROR(result.status)) {
    result.error = "RouteConfig of varstore '" + copy.name + "' returned " + StatusName(result.status);
    const std::string reason = browser_.RoutingError();
    if (!reason.empty()) result.error += ": " + reason;
  }
  return result;
}

// Sends copies that no question binds but whose bytes differ from the committed ones. Submit goes
// by questions and would miss them. They are sent whole, as there are no ranges to pick from.
SubmitReport BrowserSession::SubmitUnboundChanges() {
  SubmitReport report;
  if (MachineWasReset()) {
    report.status = RefuseAfterReset();
    return report;
  }
  for (std::size_t i = 0; i < copies_.size(); ++i) {
    VarStoreCopy& copy = copies_[i];
    if (copy.bound || copy.size == 0 || copy.bytes == copy.committed) continue;
    const BlockRange whole{0, copy.size};
    VarStoreSubmit result = SendCopy(i, std::vector<BlockRange>{whole});
    if (result.status == EFI_SUCCESS) {
      copy.committed = copy.bytes;
      copy.loadFailed = false;
    } else if (report.status == EFI_SUCCESS) {
      // The first failure sets the overall status, and the remaining copies are still sent. Each
      // one's own result is in report.varStores.
      report.status = result.status;
      browser_.lastError_ = result.error;
    }
    report.varStores.push_back(std::move(result));
  }
  browser_.log_.submits.push_back(report);
  return report;
}

SubmitReport BrowserSession::Submit() {
  SubmitReport report;
  if (MachineWasReset()) {
    report.status = RefuseAfterReset();
    return report;
  }
  // Remembers whether this call set the flag, so that a nested call would not clear it while the
  // outer one is still running.
  const bool outer = !submitting_;
  submitting_ = true;

  // Saving happens only when some question changed; then every varstore
  // that a question binds is sent, one element per bound question.
  const bool anyChanged = HasPendingChanges();

  std::map<std::size_t, std::vector<std::uint8_t>> stored;  // copy index -> what was committed before
  // One changed question anywhere causes all bound varstores to be sent, also those without a
  // change of their own. With no change the loop does not run, and an empty report with a success
  // status is logged.
  for (std::size_t i = 0; anyChanged && i < copies_.size(); ++i) {
    VarStoreCopy& copy = copies_[i];
    const std::vector<BlockRange>& ranges = BoundRanges(i);  // none for a copy of size 0
    if (ranges.empty()) continue;
    VarStoreSubmit result = SendCopy(i, ranges);
    if (result.status == EFI_SUCCESS) {
      // Only the bytes that went out count as committed.
      stored.emplace(i, copy.committed);
      // Committing range by range leaves differences in unbound bytes visible as they were. The
      // former committed bytes were set aside just before, because the pass below needs them to
      // see which questions changed.
      for (const BlockRange& r : ranges) {
        std::copy(copy.bytes.begin() + r.offset, copy.bytes.begin() + r.offset + r.width,
                  copy.committed.begin() + r.offset);
      }
      copy.loadFailed = false;
    } else if (report.status == EFI_SUCCESS) {
      report.status = result.status;
      browser_.lastError_ = result.error;
    }
    report.varStores.push_back(std::move(result));
  }

  // What the stores mean for the questions: reset requests and SUBMITTED.
  std::vector<std::pair<std::size_t, const ifr::Statement*>> submitted;
  // Looks only at copies stored successfully in this call. RESET_REQUIRED takes effect only for a
  // question whose bytes changed, while SUBMITTED goes to each callback question of a stored
  // varstore, changed or not.
  for (std::size_t f = 0; f < formSets_.size(); ++f) {
    for (const ifr::Form& form : formSets_[f].formSet->forms) {
      for (const ifr::Statement& s : form.statements) {
        const VarStoreCopy* copy = CopyFor(f, s);
        if (copy == nullptr) continue;
        auto it = stored.find(static_cast<std::size_t>(copy - copies_.data()));
        if (it == stored.end()) continue;
        const std::size_t offset = s.question->varOffset;
        const bool changed = !std::equal(it->second.begin() + offset, it->second.begin() + offset + s.width,
                                         copy->bytes.begin() + offset);
        if (changed && (s.question->flags & EFI_IFR_FLAG_RESET_REQUIRED) != 0) browser_.log_.resetRequired = true;
        if (HasCallback(f, s)) submitted.emplace_back(f, &s);
      }
    }
  }
  // Logged before the SUBMITTED callbacks, so the report is there even if one of them resets the
  // machine.
  browser_.log_.submits.push_back(report);
  // Runs from a list made beforehand and with submitting_ still set, so a driver that asks for
  // another submit here does not start one.
  for (const auto& [f, s] : submitted) {
    UINT8 type = 0;
    EFI_IFR_TYPE_VALUE value;
    CallbackValue(f, *s, &type, &value);
    (void)Invoke(f, *s, EFI_BROWSER_ACTION_SUBMITTED, type, &value);
  }
  if (outer) submitting_ = false;
  return report;
}

// Reloads every copy from its driver instead of restoring committed, so values the driver changed
// in the meantime appear too. All copies are tried even after a failure; the first error is the
// one returned.
EFI_STATUS BrowserSession::Discard() {
  if (MachineWasReset()) return RefuseAfterReset();
  ++browser_.log_.discards;
  EFI_STATUS first = EFI_SUCCESS;
  std::string message;
  for (std::size_t i = 0; i < copies_.size(); ++i) {
    const EFI_STATUS status = LoadCopy(i);
    if (EFI_ERROR(status) && first == EFI_SUCCESS) {
      first = status;
      // Taken from the copy, where LoadCopy left its text, because later loads in this loop must
      // not decide which message is reported.
      message = copies_[i].loadError;
    }
  }
  if (EFI_ERROR(first)) return Fail(first, message);
  return EFI_SUCCESS;
}

// Changes working bytes only. The defaults are pending afterwards and reach the drivers with the
// next Submit.
EFI_STATUS BrowserSession::LoadDefaults() {
  if (MachineWasReset()) return RefuseAfterReset();
  ++browser_.log_.defaultLoads;
  // Every callback question hears of it first, action and goto items
  // included, with its current value. EFI_SUCCESS means "the driver gave
  // the default": the value it leaves in Value is taken, even when that is
  // the current value. Every other question gets the form's default.
  struct DriverDefault {
    std::size_t formSet;
    const ifr::Statement* question;
    UINT8 type;
    EFI_IFR_TYPE_VALUE value;
  };
  std::vector<DriverDefault> given;
  for (std::size_t f = 0; f < formSets_.size(); ++f) {
    for (const ifr::Form& form : formSets_[f].formSet->forms) {
      for (const ifr::Statement& s : form.statements) {
        if (!HasCallback(f, s)) continue;
        auto state = StateOf(f, s.conditions);
        if (state && *state == Visibility::Disabled) continue;  // removed from the form set
        UINT8 type = 0;
        EFI_IFR_TYPE_VALUE value;
        CallbackValue(f, s, &type, &value);
        // EFI_UNSUPPORTED is not enough here: the driver has given no default then, and the form's
        // own applies. Values for questions without storage are dropped, as there is nowhere to
        // put them.
        if (Invoke(f, s, EFI_BROWSER_ACTION_DEFAULT_STANDARD, type, &value) == EFI_SUCCESS &&
            CopyFor(f, s) != nullptr) {
          given.push_back({f, &s, type, value});
        }
      }
    }
  }
  // The form's defaults go in first and the drivers' values on top. In the other order a default
  // from the form would overwrite the driver's. Collecting the answers beforehand also means that
  // every driver was asked before any default was applied.
  for (std::size_t i = 0; i < copies_.size(); ++i) ApplyDefaults(i, copies_[i].bytes);
  for (const DriverDefault& d : given) StoreNumber(d.formSet, *d.question, FromIfrValue(d.type, d.value));
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------
// The varstore a BrowserCallback names
// ---------------------------------------------------------------------------

VarStoreCopy* BrowserSession::CopyForBrowserCallback(const EFI_GUID* guid, const CHAR16* name) {
  // Without a GUID the request means the form set now shown, and its first declared varstore is
  // used. A form set that declares none gives null.
  if (guid == nullptr) {
    const FormSetEntry& entry = formSets_[currentFormSet_];
    if (entry.copyOf.empty()) return nullptr;
    return &copies_[entry.copyOf.front()];
  }
  // With a GUID the name is needed too, since varstores may share a GUID and differ only in name.
  // The comparison is exact, including case.
  if (name == nullptr) return nullptr;
  const std::u16string_view wanted = ViewOf(name);
  for (VarStoreCopy& c : copies_) {
    if (SameGuid(c.guid, *guid) && Widen(c.name) == wanted) return &c;
  }
  return nullptr;
}

}  // namespace sim
