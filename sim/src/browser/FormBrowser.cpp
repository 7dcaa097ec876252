// The form browser object, its EFI_FORM_BROWSER2_PROTOCOL members and its
// installation on a machine.
#include <cstring>
#include <exception>
#include <set>
#include <stdexcept>

#include "BrowserInternal.h"
#include "ifr/Reader.h"
#include "ifr/Text.h"
#include "sim/Browser.h"
#include "sim/ConfigRouting.h"
#include "sim/ConfigString.h"
#include "sim/HiiDatabase.h"
#include "sim/Machine.h"
#include "sim/Text.h"

namespace sim {

using browser_detail::StatusName;

namespace {

constexpr std::uint64_t kSignature = 0x5253574F52424653ULL;  // "SFBROWSR"

// The interfaces of the browsers alive now. FromProtocol looks a pointer up
// here before it reads anything behind it, so that a foreign interface
// (smaller than ours) is never read past its end.
std::set<const void*>& LiveInterfaces() {
  // Built on first use, so it is ready for whichever browser is constructed first.
  static std::set<const void*> live;
  return live;
}

// Ends the open session when a host interaction throws, so that the
// browser stays usable.
struct CloseOnThrow {
  FormBrowser& browser;
  bool armed = true;
  // The session check matters because the interaction may have closed the session itself before it
  // threw.
  ~CloseOnThrow() {
    if (armed && browser.Session() != nullptr) browser.Close();
  }
};

}  // namespace

FormBrowser::FormBrowser(Machine& machine, HiiDatabase& database, EFI_HII_CONFIG_ROUTING_PROTOCOL* routing)
    : machine_(machine),
      database_(database),
      routing_(routing),
      interface_{EFI_FORM_BROWSER2_PROTOCOL{SendFormEntry, BrowserCallbackEntry}, kSignature, this} {
  // Throws before the interface is registered. The destructor does not run for a half-built
  // object, so an earlier insert would leave a dangling entry.
  if (routing_ == nullptr) throw std::invalid_argument("the form browser needs a configuration routing service");
  // The registry and the protocol's users hold this address, so the browser must not move while it
  // is alive.
  LiveInterfaces().insert(&interface_.protocol);
}

// Once the entry is gone, FromProtocol answers null for this pointer instead of reading a
// destroyed object.
FormBrowser::~FormBrowser() {
  session_.reset();
  LiveInterfaces().erase(&interface_.protocol);
}

// The cast relies on the protocol being the first member of Interface, so both share one address.
// The registry test must come first, since reading the signature already goes beyond a plain
// protocol structure.
FormBrowser* FormBrowser::FromProtocol(const EFI_FORM_BROWSER2_PROTOCOL* protocol) {
  if (protocol == nullptr || !LiveInterfaces().contains(protocol)) return nullptr;
  const auto* wrapper = reinterpret_cast<const Interface*>(protocol);
  return wrapper->signature == kSignature ? wrapper->owner : nullptr;
}

// Records the message and hands the status back, so that a caller can fail in a single return
// statement.
EFI_STATUS FormBrowser::Fail(EFI_STATUS status, std::string message) {
  lastError_ = std::move(message);
  return status;
}

void FormBrowser::FreeRoutingString(CHAR16* text) {
  if (text != nullptr) machine_.Allocator().Free(text);
}

// Caches parsed packages by their full bytes, so reopening an unchanged form set skips the parse.
// Failed reads are not cached; they set *error and return null.
std::shared_ptr<const ifr::FormsPackage> FormBrowser::ReadForms(const std::vector<std::uint8_t>& bytes,
                                                                ifr::Error* error) {
  for (const auto& [kept, package] : readForms_)
    if (kept == bytes) return package;
  auto read = ifr::ReadFormsPackage(bytes);
  if (!read) {
    *error = read.error();
    return nullptr;
  }
  auto package = std::make_shared<const ifr::FormsPackage>(std::move(read).value());
  constexpr std::size_t kKept = 8;
  // The ninth distinct package pushes out the oldest by insertion; a cache hit does not renew an
  // entry. Sessions that share an evicted package keep it alive through their own pointer.
  if (readForms_.size() == kKept) readForms_.pop_front();
  readForms_.emplace_back(bytes, package);
  return package;
}

// The text is available only if the routing protocol belongs to a ConfigRouting object; for any
// other implementation it is empty.
std::string FormBrowser::RoutingError() const {
  const ConfigRouting* routing = ConfigRouting::FromProtocol(routing_);
  return routing == nullptr ? std::string() : routing->LastError();
}

// ---------------------------------------------------------------------------
// Sessions
// ---------------------------------------------------------------------------

EFI_STATUS FormBrowser::Open(std::span<const EFI_HII_HANDLE> handles, const EFI_GUID* formSetGuid, EFI_FORM_ID formId) {
  // Tested before the log is reset, so a refused second Open does not wipe the log of the running
  // session.
  if (session_ != nullptr) return Fail(EFI_ALREADY_STARTED, "a browser session is already open");
  if (handles.empty()) return Fail(EFI_INVALID_PARAMETER, "no HII handle given");
  log_ = SessionLog{};
  lastError_.clear();
  machine_.MakeCurrent();
  // Held locally until the form set and start form are known to exist. The early returns below
  // discard it and leave session_ null.
  std::unique_ptr<BrowserSession> session(new BrowserSession(*this));
  if (EFI_STATUS s = session->Build(handles, formSetGuid); EFI_ERROR(s)) return s;
  const ifr::FormSet& first = *session->formSets_.front().formSet;
  if (first.forms.empty()) return Fail(EFI_NOT_FOUND, "form set " + FormatGuid(first.guid.ToEfi()) + " has no form");
  // Form id 0 asks for the first form of the first form set; any other id must exist in that set.
  const EFI_FORM_ID start = formId == 0 ? first.forms.front().formId : formId;
  if (first.FindForm(start) == nullptr) {
    return Fail(EFI_NOT_FOUND, "form set " + FormatGuid(first.guid.ToEfi()) + " has no form " + ifr::Hex(start, 4));
  }
  // The session is open from here on: callbacks may ask for its copies.
  session_ = std::move(session);
  // Results are dropped on purpose: a varstore that cannot be loaded does not by itself stop the
  // form from opening. The copies are filled before any question is retrieved or the form shown.
  for (std::size_t i = 0; i < session_->copies_.size(); ++i) (void)session_->LoadCopy(i);
  session_->RetrieveQuestionsWithoutStorage();
  if (EFI_STATUS s = session_->ShowForm(0, start); EFI_ERROR(s)) {
    // The form did not open, so the session is dropped directly, without the LeaveForm step of
    // Close.
    session_.reset();
    return s;
  }
  return EFI_SUCCESS;
}

// Safe to call with no session, in which case it asks for nothing.
EFI_BROWSER_ACTION_REQUEST FormBrowser::Close() {
  if (session_ == nullptr) return EFI_BROWSER_ACTION_REQUEST_NONE;
  // Runs while session_ is still set, because callbacks made on leaving the form may call
  // BrowserCallback, which needs the session.
  session_->LeaveForm();
  // Clears session_ before the session object is destroyed at the end of this function. The log
  // belongs to the browser and can still be read afterwards.
  std::unique_ptr<BrowserSession> ended = std::move(session_);
  return log_.resetRequired ? EFI_BROWSER_ACTION_REQUEST_RESET : EFI_BROWSER_ACTION_REQUEST_NONE;
}

// ---------------------------------------------------------------------------
// The protocol members
// ---------------------------------------------------------------------------

EFI_STATUS FormBrowser::SendForm(EFI_HII_HANDLE* handles, UINTN handleCount, const EFI_GUID* formSetGuid,
                                 EFI_FORM_ID formId, const EFI_SCREEN_DESCRIPTOR* screenDimensions,
                                 EFI_BROWSER_ACTION_REQUEST* actionRequest) {
  (void)screenDimensions;
  // Counts refused calls too.
  ++sendFormCount_;
  // Set first, so the caller finds a defined value on every error path.
  if (actionRequest != nullptr) *actionRequest = EFI_BROWSER_ACTION_REQUEST_NONE;
  if (handles == nullptr || handleCount == 0) {
    return Fail(EFI_INVALID_PARAMETER, "SendForm needs at least one HII handle");
  }
  if (session_ != nullptr) return Fail(EFI_ALREADY_STARTED, "SendForm called while a form is shown");
  if (EFI_STATUS s = Open(std::span<const EFI_HII_HANDLE>(handles, handleCount), formSetGuid, formId); EFI_ERROR(s)) {
    return s;
  }
  // Without the guard, an exception from the interaction would leave session_ set, and each later
  // SendForm would fail with EFI_ALREADY_STARTED.
  CloseOnThrow guard{*this};
  // Stands in for the user and runs to completion here. With no interaction set, the form is
  // opened and closed at once.
  if (interaction_) interaction_(*session_);
  guard.armed = false;
  // Read before Close, which destroys the session. The pointer is null if the interaction already
  // closed it.
  const EFI_STATUS status = session_ != nullptr ? session_->fatal_ : EFI_SUCCESS;
  const EFI_BROWSER_ACTION_REQUEST request = Close();
  if (actionRequest != nullptr) *actionRequest = request;
  return status;
}

// Works on the session's copy of a varstore: retrieveData exports its bytes as a configuration
// string, otherwise the string given is applied to the copy. Nothing is written to the variable
// store here.
EFI_STATUS FormBrowser::BrowserCallback(UINTN* resultsDataSize, CHAR16* resultsData, BOOLEAN retrieveData,
                                        const EFI_GUID* variableGuid, const CHAR16* variableName) {
  if (session_ == nullptr) return Fail(EFI_NOT_FOUND, "BrowserCallback while no form is shown");
  if (resultsDataSize == nullptr || resultsData == nullptr) {
    return Fail(EFI_INVALID_PARAMETER, std::string("BrowserCallback needs ") +
                                           (resultsDataSize == nullptr ? "ResultsDataSize" : "ResultsData") +
                                           " (also for a size query)");
  }
  VarStoreCopy* copy = nullptr;
  try {
    copy = session_->CopyForBrowserCallback(variableGuid, variableName);
  } catch (const std::invalid_argument&) {
    return Fail(EFI_INVALID_PARAMETER, "VariableName is not NUL-terminated within MAX_STRING_LENGTH");
  }
  if (copy == nullptr) {
    std::string which = variableGuid == nullptr ? std::string("the form set shown declares no varstore")
                        : variableName == nullptr
                            ? "no varstore is named by GUID " + FormatGuid(*variableGuid) + " without a name"
                            : "no form set of the session declares varstore '" + Utf8Of(variableName) + "' " +
                                  FormatGuid(*variableGuid);
    return Fail(EFI_NOT_FOUND, std::move(which));
  }

  if (retrieveData) {
    std::u16string body;
    if (!copy->bytes.empty()) body = MakeBlockResponseElement(0, copy->bytes).substr(1);  // no leading '&'
    // Counts bytes including the terminator: a body of 30 characters needs 62. An empty varstore
    // yields an empty string, which still needs 2.
    const UINTN needed = (body.size() + 1) * sizeof(CHAR16);
    if (*resultsDataSize < needed) {
      *resultsDataSize = needed;
      return Fail(EFI_BUFFER_TOO_SMALL, "varstore '" + copy->name + "' needs " + std::to_string(needed) + " bytes");
    }
    std::memcpy(resultsData, body.data(), body.size() * sizeof(CHAR16));
    resultsData[body.size()] = 0;
    *resultsDataSize = needed;
    return EFI_SUCCESS;
  }

  std::u16string_view text;
  try {
    text = ViewOf(resultsData);
  } catch (const std::invalid_argument&) {
    return Fail(EFI_INVALID_PARAMETER, "ResultsData is not NUL-terminated within MAX_STRING_LENGTH");
  }
  if (text.substr(0, 7) != u"OFFSET=") {
    return Fail(EFI_INVALID_PARAMETER,
                "ResultsData must start with \"OFFSET=\" (a body without ConfigHdr and without a leading '&')");
  }
  // The element parser expects each element to begin with '&', which the caller's text leaves out.
  // Positions it reports are therefore one too high, and the messages below subtract 1: position 8
  // is index 7 of ResultsData.
  const std::u16string elementsText = u"&" + std::u16string(text);
  ConfigParseError error;
  auto elements = ParseBlockElements(elementsText, 0, ElementKind::kResponse, &error);
  if (!elements) {
    return Fail(
        EFI_INVALID_PARAMETER,
        "ResultsData at index " + std::to_string(error.position == 0 ? 0 : error.position - 1) + ": " + error.message);
  }
  // Changes go to a scratch copy that replaces the varstore's bytes only when all elements fit, so
  // a bad element does not leave the earlier ones applied.
  std::vector<std::uint8_t> bytes = copy->bytes;
  for (const ConfigElement& e : *elements) {
    // Comparing the width with the space left avoids a sum that could wrap. For 16 bytes and
    // offset 12, width 4 fits the 4 remaining and width 5 does not.
    if (e.offset > bytes.size() || e.width > bytes.size() - e.offset) {
      return Fail(EFI_INVALID_PARAMETER, "ResultsData element at index " + std::to_string(e.begin - 1) +
                                             " writes bytes " + ifr::Hex(e.offset) + ".." +
                                             ifr::Hex(e.offset + e.width - 1) + ", beyond the " +
                                             std::to_string(bytes.size()) + " bytes of varstore '" + copy->name + "'");
    }
    // A value shorter than its width is filled up with zeros: width 4 with a 2-byte value clears
    // the last two bytes. Where elements overlap, the later one wins.
    for (std::size_t i = 0; i < e.width; ++i) bytes[e.offset + i] = i < e.value.size() ? e.value[i] : 0;
  }
  copy->bytes = std::move(bytes);
  return EFI_SUCCESS;
}

// Turns exceptions into status codes, because callers of the protocol members expect an EFI_STATUS
// and cannot handle a C++ exception.
template <typename Body>
EFI_STATUS FormBrowser::Guarded(const char* call, Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return Fail(EFI_OUT_OF_RESOURCES, std::string(call) + " ran out of host memory");
  } catch (const std::exception& e) {
    return Fail(EFI_DEVICE_ERROR, std::string(call) + " failed: " + e.what());
  } catch (...) {
    return Fail(EFI_DEVICE_ERROR, std::string(call) + " failed with an unknown exception");
  }
}

// The protocol table holds plain function pointers, so this static function recovers the browser
// from This. An unknown pointer gets only a status, as there is no browser to record a message on.
EFI_STATUS EFIAPI FormBrowser::SendFormEntry(const EFI_FORM_BROWSER2_PROTOCOL* This, EFI_HII_HANDLE* Handle,
                                             UINTN HandleCount, EFI_GUID* FormSetGuid, EFI_FORM_ID FormId,
                                             const EFI_SCREEN_DESCRIPTOR* ScreenDimensions,
                                             EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  FormBrowser* browser = FromProtocol(This);
  if (browser == nullptr) return EFI_INVALID_PARAMETER;
  return browser->Guarded("SendForm", [&] {
    return browser->SendForm(Handle, HandleCount, FormSetGuid, FormId, ScreenDimensions, ActionRequest);
  });
}

EFI_STATUS EFIAPI FormBrowser::BrowserCallbackEntry(const EFI_FORM_BROWSER2_PROTOCOL* This, UINTN* ResultsDataSize,
                                                    CHAR16* ResultsData, BOOLEAN RetrieveData,
                                                    const EFI_GUID* VariableGuid, const CHAR16* VariableName) {
  // Same lookup as in SendFormEntry. This path is entered while SendForm is still running, when a
  // form's callback calls back into the browser.
  FormBrowser* browser = FromProtocol(This);
  if (browser == nullptr) return EFI_INVALID_PARAMETER;
  return browser->Guarded("BrowserCallback", [&] {
    return browser->BrowserCallback(ResultsDataSize, ResultsData, RetrieveData, VariableGuid, VariableName);
  });
}

// ---------------------------------------------------------------------------
// Installation
// ---------------------------------------------------------------------------

std::shared_ptr<FormBrowser> InstallFormBrowser(Machine& machine, HiiDatabase& database, ConfigRouting& routing,
                                                EFI_HANDLE* handle) {
  // Cleared before anything can throw, so the caller never sees a stale handle after a failure.
  if (handle != nullptr) *handle = nullptr;
  if (!machine.Booted()) throw std::logic_error("InstallFormBrowser needs a booted machine");
  // Owned from the start: if the installation fails, the throw below destroys the browser and its
  // destructor removes the registry entry.
  auto browser = std::make_shared<FormBrowser>(machine, database, routing.Protocol());
  // A null handle asks InstallProtocol to create a new one.
  EFI_HANDLE installed = nullptr;
  const EFI_STATUS status = machine.InstallProtocol(&installed, gEfiFormBrowser2ProtocolGuid, browser->Protocol());
  if (EFI_ERROR(status)) {
    throw std::runtime_error("installing EFI_FORM_BROWSER2_PROTOCOL failed with " + StatusName(status));
  }
  // The installed protocol points into the browser object, so the machine is given a share in it;
  // the caller may then drop the returned pointer.
  machine.KeepForBoot(browser);
  if (handle != nullptr) *handle = installed;
  return browser;
}

}  // namespace sim
