// The setup driver on the standard simulated platform, started, with the
// browser open over "Main" and "Security" (the setup menus as tabs) when a
// test asks for it; the driver's Callback is called with question ids as the
// browser calls it, through a form set's configuration-access interface.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "actions/CallbackArgs.h"
#include "core/ServiceContext.h"
#include "core/SetupVariables.h"
#include "efi/Uefi.h"
#include "sim/Machine.h"
#include "sim/SetupServices.h"
#include "sim/Siblings.h"

namespace actions_test {

using e2e::Bytes;
using e2e::kMainRow;
using e2e::kNonVolatile;
using e2e::kSecurityRow;
using e2e::kVolatile;

// Answers of the password service's find and verify members that the
// reference service never gives (success with an is-set value other than
// 1, say): a test stand-in over the simulated service's interface, for the
// administrator check's handling of such answers (the other members stay
// the service's own).
class AdminPasswordStandIn {
 public:
  static constexpr UINT64 kHandle = 0x4144'4D49'4E50'5701ull;

  explicit AdminPasswordStandIn(sim::PasswordService& service);
  ~AdminPasswordStandIn();
  AdminPasswordStandIn(const AdminPasswordStandIn&) = delete;
  AdminPasswordStandIn& operator=(const AdminPasswordStandIn&) = delete;

  // nullopt: no administrator password.
  std::optional<std::u16string> password;
  // When set, find answers this status (with is-set 0) and does nothing.
  std::optional<EFI_STATUS> findFailure;
  // When set, find answers EFI_SUCCESS with this is-set value.
  std::optional<UINT64> isSetOverride;

  unsigned Finds() const { return finds_; }
  struct Verification {
    UINT64 handle;
    UINTN one;
    UINTN zero;
    std::u16string text;  // the bytes passed, as characters
    UINTN size;
    BOOLEAN result;
  };
  const std::vector<Verification>& Verifications() const { return verifications_; }

 private:
  static EFI_STATUS EFIAPI Find(const CHAR16* Name, const CHAR16* Empty, UINTN* RecordSize, VOID* Record,
                                UINT64* IsSet);
  static BOOLEAN EFIAPI Verify(UINT64 Handle, UINTN One, UINTN Zero, const CHAR16* Password, UINTN PasswordSize);
  inline static AdminPasswordStandIn* active_ = nullptr;
  PasswordServiceProtocol* protocol_;
  PASSWORD_FIND savedFind_;
  PASSWORD_VERIFY savedVerify_;
  unsigned finds_ = 0;
  std::vector<Verification> verifications_;
};

class ActionsTest : public e2e::EndToEnd {
 protected:
  explicit ActionsTest(sim::PlatformOptions options = {}) : e2e::EndToEnd(std::move(options)) {}

  void SetUp() override;

  // The driver's Callback through the configuration access of a form set.
  EFI_STATUS Call(EFI_QUESTION_ID question, EFI_BROWSER_ACTION action = EFI_BROWSER_ACTION_CHANGED,
                  std::size_t row = kMainRow);
  // Opens "Main" and "Security" as tabs.
  sim::BrowserSession& OpenSetup();

  sim::SetupDialogService& dialogs() { return *siblings().dialogs; }
  sim::DefaultsService& defaults() { return *siblings().defaults; }
  sim::ExitService& exitService() { return *siblings().exit; }
  sim::AudioAlertService& alerts() { return *siblings().alerts; }
  sim::CallbackRegistryService& registry() { return *siblings().callbackRegistry; }
  sim::PopupDialogService& popups() { return *siblings().popups; }
  sim::PasswordService& passwords() { return *siblings().passwords; }
  // Sets the administrator password of the reference password service.
  void SetAdminPassword(std::u16string_view text);
  // The calls of one member of the password service so far.
  std::vector<sim::PasswordCall> PasswordCalls(unsigned member);

  // The bytes of the session's copy of a varstore (empty when there is none).
  Bytes CopyOf(const EFI_GUID& guid, const std::string& name);
  // A variable's bytes (nullopt when it does not exist).
  std::optional<Bytes> Stored(std::u16string_view name, const EFI_GUID& guid);
  void PutVariable(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes, const Bytes& data);
};

// The UTF-16 text of a field inside a byte buffer, up to its first NUL or
// `capacity` characters.
std::u16string FieldText(const Bytes& bytes, std::size_t offset, std::size_t capacity);
// Bytes of a UTF-16 text written at `offset`, zero-padded over `capacity`
// characters.
void PutFieldText(Bytes& bytes, std::size_t offset, std::size_t capacity, std::u16string_view text);

}  // namespace actions_test
