#include "ActionsTestSupport.h"

#include <cstring>

#include "sim/Browser.h"
#include "sim/Text.h"

namespace actions_test {

// ---------------------------------------------------------------------------
// AdminPasswordStandIn
// ---------------------------------------------------------------------------

AdminPasswordStandIn::AdminPasswordStandIn(sim::PasswordService& service)
    : protocol_(service.Protocol()), savedFind_(protocol_->Find), savedVerify_(protocol_->Verify) {
  EXPECT_EQ(active_, nullptr) << "one stand-in at a time";
  // Find and Verify receive no context argument, so this pointer must be set before they are
  // installed in the interface.
  active_ = this;
  protocol_->Find = &Find;
  protocol_->Verify = &Verify;
}

AdminPasswordStandIn::~AdminPasswordStandIn() {
  protocol_->Find = savedFind_;
  protocol_->Verify = savedVerify_;
  active_ = nullptr;
}

// Counts the call before checking arguments, so Finds() includes refused calls. The order of the
// answers matters: argument and size errors come first, then findFailure, then isSetOverride, and
// only then the name and password.
EFI_STATUS EFIAPI AdminPasswordStandIn::Find(const CHAR16* Name, const CHAR16* Empty, UINTN* RecordSize, VOID* Record,
                                             UINT64* IsSet) {
  AdminPasswordStandIn* self = active_;
  ++self->finds_;
  if (Name == nullptr || Empty == nullptr || RecordSize == nullptr || Record == nullptr || IsSet == nullptr)
    return EFI_INVALID_PARAMETER;
  if (*RecordSize < PASSWORD_RECORD_SIZE) {
    *RecordSize = PASSWORD_RECORD_SIZE;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Clearing the outputs here means that the failures below leave a zeroed record and an is-set
  // value of 0.
  std::memset(Record, 0, PASSWORD_RECORD_SIZE);
  *IsSet = 0;
  if (self->findFailure) return *self->findFailure;
  // Answers for whatever name was asked, even when no password is set.
  if (self->isSetOverride) {
    *IsSet = *self->isSetOverride;
    std::memcpy(Record, &kHandle, sizeof kHandle);
    return EFI_SUCCESS;
  }
  if (sim::ViewOf(Name) != u"AdminPW" || !self->password) return EFI_NOT_FOUND;
  *IsSet = 1;
  std::memcpy(Record, &kHandle, sizeof kHandle);
  return EFI_SUCCESS;
}

// Succeeds only for the handle that Find put at the start of the record and for an exact text
// match. One and Zero are recorded but do not affect the result.
BOOLEAN EFIAPI AdminPasswordStandIn::Verify(UINT64 Handle, UINTN One, UINTN Zero, const CHAR16* Password,
                                            UINTN PasswordSize) {
  AdminPasswordStandIn* self = active_;
  Verification v{Handle, One, Zero, {}, PasswordSize, FALSE};
  // PasswordSize counts bytes: 16 bytes give 8 characters. A size of 18 that includes the
  // terminator gives 9 units, which do not match an 8-character password.
  if (Password != nullptr) v.text.assign(Password, PasswordSize / sizeof(CHAR16));
  v.result = Handle == kHandle && self->password && v.text == *self->password ? TRUE : FALSE;
  self->verifications_.push_back(v);
  return v.result;
}

// ---------------------------------------------------------------------------
// ActionsTest
// ---------------------------------------------------------------------------

void ActionsTest::SetUp() {
  e2e::EndToEnd::SetUp();
  // Set before StartDriver, so the driver's start already runs with the light cost.
  siblings().passwords->cost = sim::PasswordService::LightCost();
  StartDriver();
}

void ActionsTest::SetAdminPassword(std::u16string_view text) {
  ASSERT_EQ(passwords().SetPassword(u"AdminPW", text), EFI_SUCCESS);
}

std::vector<sim::PasswordCall> ActionsTest::PasswordCalls(unsigned member) {
  std::vector<sim::PasswordCall> out;
  for (const sim::PasswordCall& c : passwords().Calls())
    if (c.member == member) out.push_back(c);
  return out;
}

// The row must be a valid index into gSetup.Instances; only a missing table is caught here.
EFI_STATUS ActionsTest::Call(EFI_QUESTION_ID question, EFI_BROWSER_ACTION action, std::size_t row) {
  if (gSetup.Instances == nullptr) {
    ADD_FAILURE() << "the driver has not started";
    return EFI_NOT_STARTED;
  }
  const EFI_HII_CONFIG_ACCESS_PROTOCOL* access = &gSetup.Instances[row].ConfigAccess;
  EFI_IFR_TYPE_VALUE value{};
  EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
  // Simulated services find their machine through Machine::Current(), so it has to be set before
  // driver code runs.
  machine().MakeCurrent();
  const EFI_STATUS status = access->Callback(access, action, question, EFI_IFR_TYPE_ACTION, &value, &request);
  EXPECT_EQ(request, EFI_BROWSER_ACTION_REQUEST_NONE) << "no handler writes an action request";
  return status;
}

sim::BrowserSession& ActionsTest::OpenSetup() { return Open({kMainRow, kSecurityRow}); }

// Gives empty bytes for a missing session, a missing copy and a copy without data alike.
Bytes ActionsTest::CopyOf(const EFI_GUID& guid, const std::string& name) {
  sim::BrowserSession* session = browser().Session();
  if (session == nullptr) return {};
  const sim::VarStoreCopy* copy = session->FindCopy(guid, name);
  return copy != nullptr ? copy->bytes : Bytes{};
}

std::optional<Bytes> ActionsTest::Stored(std::u16string_view name, const EFI_GUID& guid) {
  auto v = machine().Variables().Find(name, guid);
  if (!v) return std::nullopt;
  return v->data;
}

void ActionsTest::PutVariable(std::u16string_view name, const EFI_GUID& guid, UINT32 attributes, const Bytes& data) {
  ASSERT_EQ(machine().Variables().Put(name, guid, attributes, data), EFI_SUCCESS) << sim::Utf8Of(name);
}

std::u16string FieldText(const Bytes& bytes, std::size_t offset, std::size_t capacity) {
  std::u16string out;
  // Both bytes of a unit must lie inside the buffer: 5 bytes from offset 0 yield at most two
  // units, and the odd last byte is ignored.
  for (std::size_t i = 0; i < capacity && offset + 2 * i + 1 < bytes.size(); ++i) {
    const char16_t unit = static_cast<char16_t>(bytes[offset + 2 * i] | bytes[offset + 2 * i + 1] << 8);
    if (unit == 0) break;
    out.push_back(unit);
  }
  return out;
}

// The buffer must already reach offset + 2 * capacity, as nothing is resized. With capacity 4,
// "AB" becomes 41 00 42 00 00 00 00 00; text that fills the capacity gets no NUL, and longer text
// is cut.
void PutFieldText(Bytes& bytes, std::size_t offset, std::size_t capacity, std::u16string_view text) {
  for (std::size_t i = 0; i < capacity; ++i) {
    const char16_t unit = i < text.size() ? text[i] : 0;
    bytes[offset + 2 * i] = static_cast<std::uint8_t>(unit & 0xFF);
    bytes[offset + 2 * i + 1] = static_cast<std::uint8_t>(unit >> 8);
  }
}

}  // namespace actions_test
