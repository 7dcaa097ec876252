// The simulated form browser (host only): EFI_FORM_BROWSER2_PROTOCOL and a
// C++ session API through which tests and tools act as the user of the
// setup menus.
//
// Installing it on a machine (once per boot, after the HII database and
// the configuration routing service of that boot exist):
//
//   auto browser = sim::InstallFormBrowser(machine, database, routing);
//
// What a session does, in the order a real browser does it:
//
// Open (SendForm's first step, or FormBrowser::Open):
//   - Takes the form sets of the given HII handles: for each handle, the
//     form sets of its forms packages whose GUID (or one of whose class
//     GUIDs) equals FormSetGuid; with FormSetGuid NULL, the first form set
//     of the package list. Several handles give several form sets (setup
//     shows them as tabs); the first one's form FormId (0: its first form)
//     is the start form.
//   - Finds each form set's driver through the package list's device
//     handle: its device path (the PATH of every ConfigHdr) and its
//     EFI_HII_CONFIG_ACCESS_PROTOCOL (the Callback target).
//   - Keeps ONE uncommitted copy per varstore (GUID and name) for the whole
//     session, shared by every form set that declares it, so that all tabs
//     show the same settings. Two declarations of one varstore with
//     different sizes are refused. A copy is addressed (ConfigHdr PATH)
//     through the first form set that declares it and has a driver with a
//     device path.
//   - Loads every declared varstore through the routing service's
//     ExtractConfig with "<ConfigHdr>&OFFSET=0000&WIDTH=<size>". A load
//     that fails leaves the copy at the standard defaults of LoadDefaults
//     (over zero bytes) and marks it (VarStoreCopy::loadFailed); a bound copy so
//     marked counts as changed, so the next submit sends it and reports the
//     driver's refusal, as a real browser's save fails in that case.
//   - Retrieves every callback question without storage of every form of
//     the session's form sets (not disabled), in form order: Callback
//     RETRIEVE, and DEFAULT_STANDARD when that answers an error (EFI_UNSUPPORTED
//     included: the driver has no value to give), as a UEFI browser does
//     when it opens a form set. Their statuses are not used further.
//   - Shows the start form: Callback FORM_OPEN for every callback question
//     of the form (questions with EFI_IFR_FLAG_CALLBACK that are not
//     disabled), then RETRIEVE for the same questions. A status other than
//     EFI_SUCCESS or EFI_UNSUPPORTED ends the session at once and is
//     returned.
//
// While the session is open:
//   - Visibility of statements from the suppress, grey-out and disable
//     conditions over the current values (ViewForm, VisibilityOf). Values of
//     questions with storage come from the copies (varstore id, offset,
//     width, little endian); date and time questions without storage read
//     the real-time clock through the runtime services.
//   - Change: a question that is shown (not greyed, hidden or disabled) and
//     not read-only takes a valid value (an option of a one-of, inside the
//     range of a numeric, 0 or 1 for a check box, a valid date or time).
//     Callback questions get CHANGING with the new value first (a status
//     other than EFI_SUCCESS or EFI_UNSUPPORTED cancels the change: the
//     value stays, no CHANGED follows, and Change returns that status),
//     then the copy (or the clock) is updated, then CHANGED (whose status
//     is ignored). Date and time go to the clock at once (SetTime), as
//     they have no varstore.
//   - Select: an action or goto question. A callback action gets CHANGING
//     and then CHANGED with Type EFI_IFR_TYPE_ACTION (Value.string = the
//     action's configuration string id); a callback goto gets CHANGING only,
//     with EFI_IFR_TYPE_REF (Value.ref.FormId = the target form), as goto
//     questions get no CHANGED in a UEFI browser. A CHANGING status other
//     than EFI_SUCCESS or EFI_UNSUPPORTED cancels the selection (no CHANGED,
//     the goto is not followed) and is returned; a CHANGED status is
//     ignored. A goto then shows its target form (FORM_CLOSE for the form
//     left, FORM_OPEN and RETRIEVE for the new one).
//   - Submit: saves only when some question changed (its bytes differ from
//     what was last loaded or stored, or its copy failed to load); then
//     every copy that at least one question of the session's form sets
//     binds goes through RouteConfig, changed or not, as
//     "<ConfigHdr>&OFFSET=..&WIDTH=..&VALUE=.." with one element per bound
//     question (each (offset, width) once, in form order) built with
//     BlockToConfig. Bytes that no question covers are never sent, so a
//     change another component made to them in the variable survives, and
//     a change made to them in the copy (through BrowserCallback) is not
//     stored. The result is reported per varstore; the bytes a stored copy
//     sent count as committed. Callback questions with storage in a stored
//     copy then get SUBMITTED. A stored change of a question with
//     EFI_IFR_FLAG_RESET_REQUIRED makes the session ask for a reset
//     (SendForm's ActionRequest EFI_BROWSER_ACTION_REQUEST_RESET).
//   - Discard: every copy is loaded again from the driver.
//   - LoadDefaults: the standard defaults of the form data (check box flag
//     0x01, the one-of option flagged 0x10, a DEFAULT opcode with DefaultId
//     0) of every form set of the session are written into the copies; a
//     question without such a default gets what a UEFI browser gives it
//     (the configuration router's fallback): the first option of a one-of,
//     the minimum of a numeric, an unchecked check box. Questions inside a
//     DISABLE_IF that holds (the hidden helpers) keep their bytes; date and
//     time keep the clock. Every callback question that is not disabled then
//     gets DEFAULT_STANDARD, action and goto items included.
//   - Errors answered to FORM_CLOSE and SUBMITTED are ignored.
//   - A callback that resets the machine (ResetSystem; the simulated
//     machine records it and returns) ends the session at once, as the
//     call would never return in real firmware: no further callback, no
//     goto, no submit (MachineWasReset(), SessionLog::machineReset; user
//     actions then fail with EFI_ABORTED). SendForm then returns as after
//     any interaction; the host boots the machine again.
//   - A value that the driver leaves in *Value after EFI_SUCCESS for
//     RETRIEVE, CHANGED or DEFAULT_STANDARD becomes the value of a question
//     with varstore storage.
//   - The action request a callback leaves (only after EFI_SUCCESS) is
//     recorded and honoured at once: SUBMIT and FORM_APPLY submit,
//     FORM_SUBMIT_EXIT submits and asks to exit when that submit stored
//     everything, FORM_DISCARD discards,
//     FORM_DISCARD_EXIT discards and asks to exit, EXIT asks to exit, RESET
//     asks for a reset and to exit; RECONNECT and QUESTION_APPLY are only
//     recorded. A submit request left during a submit (by a SUBMITTED
//     callback) is recorded but starts no second submit. "Asks to exit"
//     sets ExitRequested(), which a scripted user checks; SendForm closes
//     the session after its interaction. A FORM_OPEN or RETRIEVE error on a
//     form reached later (goto, tab) also asks to exit, and SendForm then
//     returns that status.
//
// Texts: a view of a form (ViewForm) carries the texts the screen shows,
// the form's title and each statement's prompt, in the display language of
// the form set's package list: the language that PlatformLang (the EFI
// global variable, read again at every view) selects among the list's
// string packages by the best-language rule (SelectDisplayLanguage below),
// else the list's first language. An id that the display language skips
// shows the English ("en-US") text; an id that no language of the list has
// shows "!", as a UEFI browser shows a missing string. (A real browser need
// not fall back: OVMF's shows "!" for a skipped id as well.)
//
// Close: FORM_CLOSE for the callback questions of the form shown; the
// copies are dropped (what was not submitted is lost).
//
// EFI_FORM_BROWSER2_PROTOCOL:
//   SendForm(Handle, HandleCount, FormSetGuid, FormId, ScreenDimensions,
//            ActionRequest)
//     opens a session (as above), runs the interaction set with
//     SetInteraction (none: the user leaves at once), closes the session
//     and returns EFI_SUCCESS with *ActionRequest (when not NULL) = RESET
//     when a reset was asked for, else NONE. Handle NULL or HandleCount 0:
//     EFI_INVALID_PARAMETER; a SendForm while a session is open (from a
//     callback): EFI_ALREADY_STARTED; no form set found: EFI_NOT_FOUND; a
//     FORM_OPEN or RETRIEVE error: that status. ScreenDimensions is not
//     used.
//   BrowserCallback(ResultsDataSize, ResultsData, RetrieveData,
//                   VariableGuid, VariableName)
//     serves only while a session is open (EFI_NOT_FOUND otherwise).
//     ResultsDataSize and ResultsData must both be non-NULL, also for a size
//     query (EFI_INVALID_PARAMETER). The varstore: VariableGuid NULL = the
//     first varstore of the form set shown; otherwise the varstore of that
//     GUID and VariableName among the session's form sets (a NULL
//     VariableName then finds nothing, as buffer varstores are named);
//     EFI_NOT_FOUND when none of them declares it.
//     Retrieve: the copy as a body without ConfigHdr,
//       "OFFSET=0000&WIDTH=<size>&VALUE=<hex>" (empty for a varstore of size
//       0); EFI_BUFFER_TOO_SMALL with *ResultsDataSize = the bytes needed
//       (NUL included) when the buffer is smaller; on success
//       *ResultsDataSize = the bytes written.
//     Store: ResultsData is such a body: it must start with "OFFSET=" (no
//       ConfigHdr, no leading '&') and hold well-formed
//       OFFSET/WIDTH/VALUE elements inside the varstore, else
//       EFI_INVALID_PARAMETER and the copy is unchanged; the elements are
//       written into the copy. *ResultsDataSize is not used.
//
// Every refusal leaves a message in LastError(). All host-side members may
// throw std::bad_alloc, and the accessors that take a form-set index throw
// std::out_of_range for an index the session does not have; the protocol
// members never throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "efi/Uefi.h"
#include "ifr/Model.h"
#include "ifr/Result.h"
#include "sim/ConfigString.h"

namespace sim {

class Machine;
class HiiDatabase;
class ConfigRouting;
class FormBrowser;

// What the user sees of a statement or form. When several conditions are
// true, the strongest wins: Disabled (removed) over Suppressed (hidden)
// over GrayedOut (shown, not selectable).
enum class Visibility { Shown, GrayedOut, Suppressed, Disabled };
std::string_view VisibilityName(Visibility visibility);

// A question's value: a number (one-of, numeric; check box 0 or 1), a date
// or a time.
using QuestionValue = std::variant<std::uint64_t, ifr::Date, ifr::Time>;

struct StatementView {
  const ifr::Statement* statement = nullptr;
  Visibility visibility = Visibility::Shown;
  std::u16string prompt;  // the prompt as the screen shows it (empty for string 0)
  // Questions with a value; empty for other statements and when the value
  // cannot be read (then valueError says why).
  std::optional<QuestionValue> value;
  std::string valueError;
};

struct FormView {
  std::size_t formSet = 0;
  const ifr::Form* form = nullptr;
  Visibility visibility = Visibility::Shown;  // conditions around the whole form
  std::string language;                       // the display language of the texts
  std::u16string title;                       // the form's title as the screen shows it
  std::vector<StatementView> statements;      // every statement, in form order
};

// The display language among `supported` (string-package codes in package
// order) for the value of PlatformLang (nullopt: absent). Candidates are
// PlatformLang's first code (up to ';') and then the first supported code;
// for a candidate of length L, the first supported code at least L long
// whose first L characters equal the candidate's is chosen, and without
// one L drops to the last '-' before it until nothing is left: "ja-JP"
// selects "ja-JA", "en-GB" "en-US", "nb-NO" nothing (then the first code).
// Empty when `supported` is.
std::string SelectDisplayLanguage(const std::vector<std::string>& supported,
                                  std::optional<std::string_view> platformLang);

// The session's copy of one varstore.
struct VarStoreCopy {
  EFI_GUID guid{};
  std::string name;  // as declared (ASCII)
  std::uint16_t size = 0;
  std::vector<std::uint8_t> bytes;      // current, uncommitted
  std::vector<std::uint8_t> committed;  // as last loaded or stored
  bool bound = false;                   // a question of the session's form sets binds it
  bool loadFailed = false;              // the last load failed and nothing was stored since
  EFI_STATUS loadStatus = EFI_SUCCESS;  // of the last load
  std::string loadError;                // why the last load failed
  std::size_t formSet = 0;              // form set whose driver's device path addresses it

  bool Changed() const { return (bound && loadFailed) || bytes != committed; }
};

struct CallbackRecord {
  std::size_t formSet = 0;
  EFI_BROWSER_ACTION action = 0;
  EFI_QUESTION_ID questionId = 0;
  UINT8 type = 0;
  EFI_IFR_TYPE_VALUE value{};  // as handed to the driver
  EFI_STATUS status = EFI_SUCCESS;
  EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;  // as the driver left it
};

struct VarStoreSubmit {
  EFI_GUID guid{};
  std::string name;
  std::u16string configuration;  // as handed to RouteConfig (empty when it could not be built)
  EFI_STATUS status = EFI_SUCCESS;
  std::string error;  // why it failed
};

struct SubmitReport {
  EFI_STATUS status = EFI_SUCCESS;        // the first failure, or EFI_SUCCESS
  std::vector<VarStoreSubmit> varStores;  // one per copy sent, in session order
  bool ok() const { return status == EFI_SUCCESS; }
};

// What happened in a session; kept by the browser after the session ends
// until the next one opens.
struct SessionLog {
  std::vector<CallbackRecord> callbacks;
  std::vector<EFI_BROWSER_ACTION_REQUEST> actionRequests;  // every request honoured, in order
  std::vector<SubmitReport> submits;
  unsigned discards = 0;
  unsigned defaultLoads = 0;
  bool exitRequested = false;
  bool resetRequired = false;
  // A callback reset the machine (ResetSystem): the session ended there.
  bool machineReset = false;
  // The callbacks with this action, in order.
  std::vector<CallbackRecord> CallbacksFor(EFI_BROWSER_ACTION action) const;
};

// One open session. Form sets are numbered from 0 in session order.
class BrowserSession {
 public:
  BrowserSession(const BrowserSession&) = delete;
  BrowserSession& operator=(const BrowserSession&) = delete;
  ~BrowserSession();

  // --- Form sets ----------------------------------------------------------
  std::size_t FormSetCount() const { return formSets_.size(); }
  const ifr::FormSet& FormSet(std::size_t formSet) const;
  EFI_HII_HANDLE HiiHandle(std::size_t formSet) const;
  EFI_HANDLE DriverHandle(std::size_t formSet) const;
  std::optional<std::size_t> FindFormSet(const EFI_GUID& formSetGuid) const;
  // The text of a string of the form set's package list, or nullopt.
  std::optional<std::u16string> String(std::size_t formSet, EFI_STRING_ID id,
                                       std::string_view language = "en-US") const;
  // The display language of the form set's texts for the current
  // PlatformLang (see "Texts" above).
  std::string DisplayLanguage(std::size_t formSet) const;
  // The text the screen shows for `id`: in the display language, English
  // for an id that language skips; nullopt when no language of the list
  // has it.
  std::optional<std::u16string> ScreenString(std::size_t formSet, EFI_STRING_ID id) const;

  // --- The form shown -------------------------------------------------------
  std::size_t CurrentFormSet() const { return currentFormSet_; }
  EFI_FORM_ID CurrentForm() const { return currentForm_; }
  // Leaves the form shown (FORM_CLOSE) and shows another (FORM_OPEN,
  // RETRIEVE), also of another form set (a tab). A FORM_OPEN or RETRIEVE
  // error is returned and asks to exit.
  EFI_STATUS GoToForm(std::size_t formSet, EFI_FORM_ID formId);

  // --- What the user sees ---------------------------------------------------
  ifr::Result<FormView> ViewForm(std::size_t formSet, EFI_FORM_ID formId);
  ifr::Result<Visibility> VisibilityOf(std::size_t formSet, EFI_QUESTION_ID questionId);
  ifr::Result<QuestionValue> Value(std::size_t formSet, EFI_QUESTION_ID questionId);

  // --- What the user does ---------------------------------------------------
  EFI_STATUS Change(std::size_t formSet, EFI_QUESTION_ID questionId, const QuestionValue& value);
  EFI_STATUS Select(std::size_t formSet, EFI_QUESTION_ID questionId);
  SubmitReport Submit();
  EFI_STATUS Discard();
  EFI_STATUS LoadDefaults();
  // True when a question's bytes differ from what was last loaded or
  // stored, i.e. when Submit would save.
  bool HasPendingChanges() const;
  // Not a browser's save: what a platform's exit service commits beside
  // it. Stores, whole, every copy that no question binds and whose bytes
  // differ from what was last loaded or stored (the edits drivers made
  // through BrowserCallback), through RouteConfig, and reports each; a
  // stored copy counts as committed. Logged with the submits.
  SubmitReport SubmitUnboundChanges();

  // --- Copies ---------------------------------------------------------------
  const std::vector<VarStoreCopy>& Copies() const { return copies_; }
  const VarStoreCopy* FindCopy(const EFI_GUID& guid, std::string_view name) const;

  bool ExitRequested() const;
  // True once a callback reset the machine in this session.
  bool MachineWasReset() const;
  const SessionLog& Log() const;
  const std::string& LastError() const;

 private:
  friend class FormBrowser;
  struct FormSetEntry {
    EFI_HII_HANDLE hiiHandle = nullptr;
    EFI_HANDLE driverHandle = nullptr;
    std::vector<std::uint8_t> devicePath;  // empty: the driver handle has none
    const EFI_HII_CONFIG_ACCESS_PROTOCOL* access = nullptr;
    std::shared_ptr<const ifr::FormsPackage> package;
    const ifr::FormSet* formSet = nullptr;
    std::vector<std::size_t> copyOf;  // copy index per FormSet::varStores entry
  };
  struct Located {
    const ifr::Statement* statement = nullptr;
    const ifr::Form* form = nullptr;
  };

  explicit BrowserSession(FormBrowser& browser);

  EFI_STATUS Fail(EFI_STATUS status, std::string message);
  ifr::Error Fault(std::size_t offset, std::string message);
  EFI_STATUS CheckFormSet(std::size_t formSet);
  std::optional<Located> Find(std::size_t formSet, EFI_QUESTION_ID questionId) const;
  // The question of a form set of the session; nullopt, with the status in
  // *status (EFI_INVALID_PARAMETER: no such form set, EFI_NOT_FOUND: no such
  // question) and the browser's last error naming it, when there is none.
  std::optional<Located> FindQuestion(std::size_t formSet, EFI_QUESTION_ID questionId, EFI_STATUS* status);

  EFI_STATUS Build(std::span<const EFI_HII_HANDLE> handles, const EFI_GUID* formSetGuid);
  EFI_STATUS LoadCopy(std::size_t index);
  void ApplyDefaults(std::size_t index, std::vector<std::uint8_t>& bytes) const;
  // The default of a question without one in the form data, or nullopt.
  // Some DISABLE_IF around the statement holds over the current values.
  bool Disabled(std::size_t formSet, const ifr::Statement& statement) const;
  std::u16string ConfigHdr(const VarStoreCopy& copy) const;
  // ScreenString in a language already chosen; "!" when no language has
  // the id, "" for string 0.
  std::u16string ShownText(std::size_t formSet, EFI_STRING_ID id, std::string_view language) const;

  VarStoreCopy* CopyFor(std::size_t formSet, const ifr::Statement& question);
  const VarStoreCopy* CopyFor(std::size_t formSet, const ifr::Statement& question) const;
  std::optional<std::uint64_t> StoredNumber(std::size_t formSet, const ifr::Statement& question) const;
  void StoreNumber(std::size_t formSet, const ifr::Statement& question, std::uint64_t value);
  ifr::Result<QuestionValue> ReadValue(std::size_t formSet, const ifr::Statement& question);
  EFI_STATUS WriteValue(std::size_t formSet, const ifr::Statement& question, const QuestionValue& value);
  EFI_STATUS CheckValue(std::size_t formSet, const ifr::Statement& question, const QuestionValue& value);
  ifr::Result<Visibility> StateOf(std::size_t formSet, std::span<const std::size_t> conditions);

  // Callback plumbing.
  bool HasCallback(std::size_t formSet, const ifr::Statement& question) const;
  bool CallbackValue(std::size_t formSet, const ifr::Statement& question, UINT8* type, EFI_IFR_TYPE_VALUE* value);
  EFI_STATUS Invoke(std::size_t formSet, const ifr::Statement& question, EFI_BROWSER_ACTION action, UINT8 type,
                    EFI_IFR_TYPE_VALUE* value);
  void TakeDriverValue(std::size_t formSet, const ifr::Statement& question, UINT8 type,
                       const EFI_IFR_TYPE_VALUE& before, const EFI_IFR_TYPE_VALUE& after);
  void Honour(EFI_BROWSER_ACTION_REQUEST request);
  EFI_STATUS RefuseAfterReset();
  // The (offset, width) of every question bound to the copy, in form order,
  // each once (worked out when the session loads its form sets: they and
  // the copies do not change while it is open).
  const std::vector<BlockRange>& BoundRanges(std::size_t copyIndex) const;
  void FindBoundRanges();
  bool QuestionsChanged(std::size_t copyIndex, const std::vector<BlockRange>& ranges) const;
  // One RouteConfig of the copy's bytes at these ranges.
  VarStoreSubmit SendCopy(std::size_t copyIndex, const std::vector<BlockRange>& ranges);
  std::vector<const ifr::Statement*> CallbackQuestions(std::size_t formSet, const ifr::Form& form);
  void RetrieveQuestionsWithoutStorage();
  EFI_STATUS ShowForm(std::size_t formSet, EFI_FORM_ID formId);
  void LeaveForm();

  // BrowserCallback's two halves.
  VarStoreCopy* CopyForBrowserCallback(const EFI_GUID* guid, const CHAR16* name);

  FormBrowser& browser_;
  std::vector<FormSetEntry> formSets_;
  std::vector<VarStoreCopy> copies_;
  std::vector<std::vector<BlockRange>> boundRanges_;  // per copy
  std::size_t currentFormSet_ = 0;
  EFI_FORM_ID currentForm_ = 0;
  bool formShown_ = false;
  EFI_STATUS fatal_ = EFI_SUCCESS;  // a FORM_OPEN or RETRIEVE error that ended the session
  bool submitting_ = false;         // a submit request during a submit is only recorded
  std::size_t resetsAtOpen_ = 0;    // the machine's ResetCount() when the session opened
};

class FormBrowser {
 public:
  // `routing` must hand out its strings from the machine's pool (as the
  // driver frees them with FreePool); the browser frees what it receives
  // there.
  FormBrowser(Machine& machine, HiiDatabase& database, EFI_HII_CONFIG_ROUTING_PROTOCOL* routing);
  ~FormBrowser();
  FormBrowser(const FormBrowser&) = delete;
  FormBrowser& operator=(const FormBrowser&) = delete;

  // The interface to install; stays valid for the object's life.
  EFI_FORM_BROWSER2_PROTOCOL* Protocol() { return &interface_.protocol; }
  // The object behind an interface returned by Protocol(), or nullptr.
  static FormBrowser* FromProtocol(const EFI_FORM_BROWSER2_PROTOCOL* protocol);

  // --- Sessions ---------------------------------------------------------------
  // Opens a session as SendForm does before the user acts. At most one
  // session is open at a time (EFI_ALREADY_STARTED).
  EFI_STATUS Open(std::span<const EFI_HII_HANDLE> handles, const EFI_GUID* formSetGuid = nullptr,
                  EFI_FORM_ID formId = 0);
  // The open session, or nullptr.
  BrowserSession* Session() { return session_.get(); }
  // Ends the open session; returns the action request SendForm reports.
  EFI_BROWSER_ACTION_REQUEST Close();

  // What SendForm lets the user do between opening and closing.
  using Interaction = std::function<void(BrowserSession&)>;
  void SetInteraction(Interaction interaction) { interaction_ = std::move(interaction); }

  // The log of the open session, or of the last one.
  const SessionLog& Log() const { return log_; }
  const std::string& LastError() const { return lastError_; }
  unsigned SendFormCount() const { return sendFormCount_; }

  // --- The protocol members, without This -------------------------------------
  EFI_STATUS SendForm(EFI_HII_HANDLE* handles, UINTN handleCount, const EFI_GUID* formSetGuid, EFI_FORM_ID formId,
                      const EFI_SCREEN_DESCRIPTOR* screenDimensions, EFI_BROWSER_ACTION_REQUEST* actionRequest);
  EFI_STATUS BrowserCallback(UINTN* resultsDataSize, CHAR16* resultsData, BOOLEAN retrieveData,
                             const EFI_GUID* variableGuid, const CHAR16* variableName);

 private:
  friend class BrowserSession;
  struct Interface {
    EFI_FORM_BROWSER2_PROTOCOL protocol;  // first: the address handed out
    std::uint64_t signature;
    FormBrowser* owner;
  };

  EFI_STATUS Fail(EFI_STATUS status, std::string message);
  // Runs the body of the firmware call `call`: a host exception becomes a
  // status and a message naming the call, so none crosses the interface.
  template <typename Body>
  EFI_STATUS Guarded(const char* call, Body&& body);
  void FreeRoutingString(CHAR16* text);
  std::string RoutingError() const;
  // The read form data of a forms package, kept for the last few packages
  // opened (a driver's package bytes rarely change between sessions; the
  // bytes themselves are the key, so a changed package is read anew).
  std::shared_ptr<const ifr::FormsPackage> ReadForms(const std::vector<std::uint8_t>& bytes, ifr::Error* error);

  static EFI_STATUS EFIAPI SendFormEntry(const EFI_FORM_BROWSER2_PROTOCOL* This, EFI_HII_HANDLE* Handle,
                                         UINTN HandleCount, EFI_GUID* FormSetGuid, EFI_FORM_ID FormId,
                                         const EFI_SCREEN_DESCRIPTOR* ScreenDimensions,
                                         EFI_BROWSER_ACTION_REQUEST* ActionRequest);
  static EFI_STATUS EFIAPI BrowserCallbackEntry(const EFI_FORM_BROWSER2_PROTOCOL* This, UINTN* ResultsDataSize,
                                                CHAR16* ResultsData, BOOLEAN RetrieveData, const EFI_GUID* VariableGuid,
                                                const CHAR16* VariableName);

  Machine& machine_;
  HiiDatabase& database_;
  EFI_HII_CONFIG_ROUTING_PROTOCOL* routing_;
  Interface interface_;
  std::unique_ptr<BrowserSession> session_;
  Interaction interaction_;
  SessionLog log_;
  std::string lastError_;
  unsigned sendFormCount_ = 0;
  std::deque<std::pair<std::vector<std::uint8_t>, std::shared_ptr<const ifr::FormsPackage>>> readForms_;
};

// Creates the form browser of the running boot over that boot's HII
// database and routing service, installs its EFI_FORM_BROWSER2_PROTOCOL on
// a new handle (returned in *handle when given) and keeps the browser alive
// until the boot ends. Call it once per boot, after the HII services are
// installed (for example from a Machine::OnBoot hook). Throws
// std::logic_error when the machine is not booted and std::runtime_error
// when the installation fails.
std::shared_ptr<FormBrowser> InstallFormBrowser(Machine& machine, HiiDatabase& database, ConfigRouting& routing,
                                                EFI_HANDLE* handle = nullptr);

}  // namespace sim
