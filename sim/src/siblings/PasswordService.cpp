// The password service: salted slow hashes in a variable of its own, the
// password policy of the stored security options, and the password flags
// of SetupMiscMemFlags.
#include <sodium.h>

#include <array>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sim/Machine.h"
#include "sim/Siblings.h"
#include "sim/Text.h"

namespace sim {

namespace {

// The store is text: this line, then one line per stored password holding its name, one space and
// its hash. Load refuses content that does not begin with it, so changing it makes existing stores
// unreadable.
constexpr char kStoreHeader[] = "PWSTORE 1\n";
constexpr char kHashPrefix[] = "$argon2";
constexpr char16_t kSecurityOptionsName[] = u"KX_SecurityOptions";
constexpr char16_t kMiscFlagsName[] = u"SetupMiscMemFlags";
// Byte offsets in the flags variable. PublishPasswordFlags sets each to 1 or 0, so the variable
// must hold at least three bytes.
constexpr std::size_t kMiscFlagsAdmin = 1;
constexpr std::size_t kMiscFlagsPowerOn = 2;

// KX_SecurityOptions: the policy bytes.
constexpr std::size_t kPolicyBytes = 7;
// Applies when the options variable is absent or shorter than kPolicyBytes. The other policy bytes
// are then zero.
constexpr std::uint16_t kStandardMinLength = 8;
// Bytes 0 and 1 hold the minimum length, low byte first. A non-zero byte 2 to 5 demands a
// character of its class, while a non-zero byte 6 permits spaces without demanding one.
constexpr std::size_t kSymbolByte = 2, kNumberByte = 3, kUpperByte = 4, kLowerByte = 5, kSpacesByte = 6;

// Record of find: the handle at 0, the name at 8.
constexpr std::size_t kRecordNameOffset = 8;
// Also the bound for reading a caller's name, so a name without a NUL is not followed further than
// this.
constexpr std::size_t kRecordNameUnits = 40;  // 39 characters and a NUL

struct Slot {
  std::u16string_view name;
  std::uint64_t handle;
};
// Save walks this table, so its order is the order of the lines in the store. A name missing here
// is refused by Load and skipped by Save.
constexpr std::array<Slot, 2> kSlots = {{{PasswordService::kAdminName, PasswordService::kAdminHandle},
                                         {PasswordService::kPowerOnName, PasswordService::kPowerOnHandle}}};

// The comparison is exact, case included. Null means an unknown name, which callers must check
// before using the slot.
const Slot* SlotOfName(std::u16string_view name) {
  for (const Slot& slot : kSlots)
    if (slot.name == name) return &slot;
  return nullptr;
}

const Slot* SlotOfHandle(std::uint64_t handle) {
  for (const Slot& slot : kSlots)
    if (slot.handle == handle) return &slot;
  return nullptr;
}

// sodium_init returns 0 at first success, 1 when already initialised and -1 on failure, hence the
// test for >= 0. The static runs it once and keeps the result, so a failure lasts for the whole
// process.
bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

// The hashes by password name.
struct PasswordService::Store {
  // Each value is the full string from crypto_pwhash_str, which carries its own salt and cost.
  // Verification therefore needs nothing but this string and the text.
  std::map<std::u16string, std::string> hashes;
};

PasswordService::HashCost PasswordService::InteractiveCost() {
  return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

// The lowest limits libsodium accepts. As the cost is part of each hash, passwords made at
// different costs can share one store.
PasswordService::HashCost PasswordService::LightCost() {
  return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

// The table holds static functions, which find their object again through Current. Each unused
// member gets its own instantiation so that a call can be recorded under its number. The
// SodiumReady result is dropped here because the hashing helpers test it again.
PasswordService::PasswordService() : SiblingService(PasswordServiceProtocolGuid) {
  protocol_.Create = CreateEntry;
  protocol_.Change = ChangeEntry;
  protocol_.Clear = ClearEntry;
  protocol_.Verify = VerifyEntry;
  protocol_.Member4 = UnusedEntry<4>;
  protocol_.Member5 = UnusedEntry<5>;
  protocol_.Member6 = UnusedEntry<6>;
  protocol_.Find = FindEntry;
  protocol_.Member8 = UnusedEntry<8>;
  protocol_.Member9 = UnusedEntry<9>;
  protocol_.Member10 = UnusedEntry<10>;
  protocol_.Member11 = UnusedEntry<11>;
  protocol_.Member12 = UnusedEntry<12>;
  protocol_.Readiness = ReadinessEntry;
  protocol_.SettingsSync = SettingsSyncEntry;
  (void)SodiumReady();
}

// The protocol entries receive no object pointer, so the service is looked up by its GUID and each
// entry must handle null. The label passed along names the member that was called.
PasswordService* PasswordService::Current(unsigned slot) {
  const std::string member = "PasswordServiceProtocol member " + std::to_string(slot);
  return static_cast<PasswordService*>(Find(PasswordServiceProtocolGuid, member.c_str()));
}

// ---------------------------------------------------------------------------
// Store
// ---------------------------------------------------------------------------

bool PasswordService::Load(Store& store) const {
  // Callers tell two cases apart: a missing variable is a success with an empty store, while false
  // means no machine or unreadable content. Writers must stop on false, or Save would replace
  // content they could not read.
  store.hashes.clear();
  Machine* machine = Owner();
  if (machine == nullptr) return false;
  auto variable = machine->Variables().Find(kStoreName, kStoreGuid);
  if (!variable) return true;  // no password was ever stored
  // Entries read before the bad line are dropped too, so a caller does not get half a store.
  auto corrupt = [&](const std::string& why) {
    machine->Errors().Add("password service: the store " + Utf8Of(std::u16string_view(kStoreName)) +
                          " cannot be read: " + why);
    store.hashes.clear();
    return false;
  };
  const std::string content(variable->data.begin(), variable->data.end());
  // rfind with position 0 tries just the start of the string, which makes it a prefix test.
  if (content.rfind(kStoreHeader, 0) != 0) return corrupt("it does not start with its header");
  std::istringstream lines(content.substr(std::strlen(kStoreHeader)));
  std::string line;
  // A store with the header alone is valid and empty; Save writes exactly that after the last
  // password is removed. A blank line is refused, since it has no space.
  while (std::getline(lines, line)) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) return corrupt("a line without a hash");
    const std::u16string name = Utf16Of(line.substr(0, space));
    const std::string hash = line.substr(space + 1);
    if (SlotOfName(name) == nullptr) return corrupt("unknown password name '" + line.substr(0, space) + "'");
    if (store.hashes.contains(name)) return corrupt("password '" + line.substr(0, space) + "' twice");
    // crypto_pwhash_STRBYTES counts the closing NUL, so the longest hash has one character less.
    // The line was split at its first space, so a further space, a tab or a carriage return would
    // still be in the hash and is refused here.
    if (hash.rfind(kHashPrefix, 0) != 0 || hash.size() >= crypto_pwhash_STRBYTES ||
        hash.find_first_of(" \t\r") != std::string::npos) {
      return corrupt("the entry of '" + line.substr(0, space) + "' is not a password hash");
    }
    store.hashes[name] = hash;
  }
  return true;
}

// Rewrites the whole variable from the given store, so callers load, change one entry and save. An
// empty store leaves the variable in place with its header.
EFI_STATUS PasswordService::Save(const Store& store) {
  Machine* machine = Owner();
  if (machine == nullptr) return EFI_NOT_READY;
  std::string content = kStoreHeader;
  for (const Slot& slot : kSlots) {
    auto entry = store.hashes.find(std::u16string(slot.name));
    if (entry != store.hashes.end()) content += Utf8Of(slot.name) + " " + entry->second + "\n";
  }
  const std::vector<std::uint8_t> bytes(content.begin(), content.end());
  const EFI_STATUS status = machine->Variables().Put(kStoreName, kStoreGuid, kStoreAttributes, bytes);
  if (EFI_ERROR(status)) machine->Errors().Add("password service: the store could not be written");
  return status;
}

namespace {

// The hash of the text's UTF-16LE bytes, or "" when libsodium refuses.
std::string HashOf(const CHAR16* text, std::size_t bytes, const PasswordService::HashCost& cost) {
  char out[crypto_pwhash_STRBYTES];
  // libsodium draws a new salt on each call, so equal texts give different strings. Compare
  // through HashMatches, not by comparing hashes.
  if (!SodiumReady() ||
      crypto_pwhash_str(out, reinterpret_cast<const char*>(text), bytes, cost.opsLimit, cost.memLimit) != 0) {
    return {};
  }
  std::string hash(out);
  // Unlike a plain memset, sodium_memzero is not optimised away when the buffer is about to go out
  // of use.
  sodium_memzero(out, sizeof out);
  return hash;
}

// Hashes the bytes again with the salt and cost read from the stored string, so a later change of
// cost does not affect old passwords. The size is in bytes: "ab" is 4.
bool HashMatches(const std::string& hash, const void* bytes, std::size_t size) {
  return SodiumReady() && crypto_pwhash_str_verify(hash.c_str(), static_cast<const char*>(bytes), size) == 0;
}

}  // namespace

// An unreadable store also answers false, so false does not prove that no password was set.
bool PasswordService::HasPassword(std::u16string_view name) const {
  Store store;
  return Load(store) && store.hashes.contains(std::u16string(name));
}

// Compares directly, without the call record and the forced failures of VerifyEntry.
bool PasswordService::Matches(std::u16string_view name, std::u16string_view text) const {
  Store store;
  if (!Load(store)) return false;
  auto entry = store.hashes.find(std::u16string(name));
  return entry != store.hashes.end() && HashMatches(entry->second, text.data(), text.size() * sizeof(char16_t));
}

// Skips the readiness test and the policy that Create applies, and replaces an existing password.
// The name must be in kSlots and the text no longer than kMaxLength.
EFI_STATUS PasswordService::SetPassword(std::u16string_view name, std::u16string_view text) {
  if (SlotOfName(name) == nullptr || text.size() > kMaxLength) return EFI_INVALID_PARAMETER;
  Store store;
  if (!Load(store)) return EFI_VOLUME_CORRUPTED;
  // An empty view may carry a null pointer, whereas c_str is valid even for an empty string. This
  // copy is wiped after hashing; the caller's characters are left as they are.
  std::u16string copy(text);
  std::string hash = HashOf(reinterpret_cast<const CHAR16*>(copy.c_str()), copy.size() * sizeof(char16_t), cost);
  sodium_memzero(copy.data(), copy.size() * sizeof(char16_t));
  if (hash.empty()) return EFI_OUT_OF_RESOURCES;
  store.hashes[std::u16string(name)] = hash;
  const EFI_STATUS status = Save(store);
  // Must follow Save, because PublishPasswordFlags reads the store back from the variable and not
  // from this local copy.
  if (!EFI_ERROR(status)) PublishPasswordFlags();
  return status;
}

// Asks for neither the old password nor readiness. When the name has no entry, nothing is written.
EFI_STATUS PasswordService::RemovePassword(std::u16string_view name) {
  Store store;
  if (!Load(store)) return EFI_VOLUME_CORRUPTED;
  if (store.hashes.erase(std::u16string(name)) == 0) return EFI_NOT_FOUND;
  const EFI_STATUS status = Save(store);
  if (!EFI_ERROR(status)) PublishPasswordFlags();
  return status;
}

// Derives both flags from the stored hashes, so they can be recomputed at any time. The flags
// variable is not created here: if it is absent or too short, nothing happens.
void PasswordService::PublishPasswordFlags() {
  Machine* machine = Owner();
  if (machine == nullptr) return;
  auto flags = machine->Variables().Find(kMiscFlagsName, kSetupVariableGuid);
  if (!flags || flags->data.size() <= kMiscFlagsPowerOn) return;
  Store store;
  // An unreadable store leaves the flags as they were instead of reporting that no password is
  // set.
  if (!Load(store)) return;
  // Starts from the full current content so that the bytes other than the two flags survive the
  // write.
  std::vector<std::uint8_t> bytes = flags->data;
  bytes[kMiscFlagsAdmin] = store.hashes.contains(kAdminName) ? 1 : 0;
  bytes[kMiscFlagsPowerOn] = store.hashes.contains(kPowerOnName) ? 1 : 0;
  // Skips the write when both flags are already right, and otherwise keeps the attributes the
  // variable had.
  if (bytes != flags->data)
    (void)machine->Variables().Put(kMiscFlagsName, kSetupVariableGuid, flags->attributes, bytes);
}

// Context is the pointer that OnInstalled registered, so the service must outlive the event.
// Publishing here also covers a flags variable or store that was put in place without a password
// call.
void EFIAPI PasswordService::EndOfDxeNotify(EFI_EVENT Event, VOID* Context) {
  auto* self = static_cast<PasswordService*>(Context);
  if (self->Installed()) self->PublishPasswordFlags();
  // Closing its own event keeps a later signal of the group from calling this again.
  if (self->Owner() != nullptr && self->Owner()->Booted()) (void)self->Owner()->BootServices()->CloseEvent(Event);
}

void PasswordService::OnInstalled(Machine& machine) {
  EFI_EVENT event = nullptr;
  const EFI_STATUS status = machine.BootServices()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EndOfDxeNotify, this,
                                                                  &gEfiEndOfDxeEventGroupGuid, &event);
  // A failure is just recorded: the calls that change a password still publish the flags
  // themselves.
  if (EFI_ERROR(status)) machine.Errors().Add("password service: no End-of-DXE event");
}

// ---------------------------------------------------------------------------
// Policy
// ---------------------------------------------------------------------------

bool PasswordService::Acceptable(const CHAR16* text) {
  // All zeros means that no character class is demanded and that spaces are refused.
  std::array<std::uint8_t, kPolicyBytes> policy{};
  policy[0] = kStandardMinLength;
  if (Machine* machine = Owner()) {
    auto options = machine->Variables().Find(kSecurityOptionsName, kSetupVariableGuid);
    // The seven bytes are taken together or not at all, so a short variable cannot mix with the
    // defaults.
    if (options && options->data.size() >= kPolicyBytes) std::memcpy(policy.data(), options->data.data(), kPolicyBytes);
  }
  // Bytes 0x0C, 0x00 give 12 and bytes 0x00, 0x01 give 256, before the limits below are applied.
  std::size_t minLength = static_cast<std::size_t>(policy[0] | (policy[1] << 8));
  if (minLength < kMinLengthFloor) minLength = kMinLengthFloor;
  // Applied last, so the minimum cannot exceed the maximum, which would leave no acceptable
  // length.
  if (minLength > kMaxLength) minLength = kMaxLength;

  // Keeps the broken rule in lastRefusal_ for later reading; an accepted text clears it.
  auto refuse = [&](std::string rule) {
    lastRefusal_ = std::move(rule);
    return false;
  };
  // Looking one unit past the maximum tells a text of exactly kMaxLength from a longer one without
  // reading an unbounded string.
  const std::size_t length = BoundedLength(text, kMaxLength + 1);
  if (length < minLength) return refuse("shorter than " + std::to_string(minLength) + " characters");
  if (length > kMaxLength) return refuse("longer than " + std::to_string(kMaxLength) + " characters");
  bool symbol = false, digit = false, upper = false, lower = false;
  for (std::size_t i = 0; i < length; ++i) {
    const char16_t c = text[i];
    if (c < 0x20 || c == 0x7F) return refuse("a control character");
    // A permitted space counts towards the length but belongs to no class, so it does not serve as
    // the symbol.
    if (c == u' ') {
      if (policy[kSpacesByte] == 0) return refuse("a space");
    } else if (c >= u'0' && c <= u'9') {
      digit = true;
    } else if (c >= u'A' && c <= u'Z') {
      upper = true;
    } else if (c >= u'a' && c <= u'z') {
      lower = true;
    } else {
      // Whatever is outside ASCII letters and digits lands here, so an accented lower-case letter
      // counts as a symbol and does not meet the lower-case rule.
      symbol = true;
    }
  }
  if (policy[kSymbolByte] != 0 && !symbol) return refuse("no symbol");
  if (policy[kNumberByte] != 0 && !digit) return refuse("no number");
  if (policy[kUpperByte] != 0 && !upper) return refuse("no upper-case character");
  if (policy[kLowerByte] != 0 && !lower) return refuse("no lower-case character");
  lastRefusal_.clear();
  return true;
}

// ---------------------------------------------------------------------------
// Members
// ---------------------------------------------------------------------------

bool PasswordService::Ready() const { return readiness == EFI_SUCCESS || readiness == EFI_ALREADY_STARTED; }

// The order of the checks decides the status: a second Create for a name returns
// EFI_ALREADY_STARTED even if its text would break the policy. An existing password is not
// replaced; that takes Change.
EFI_STATUS PasswordService::Create(const CHAR16* name, const CHAR16* text, UINT64* value, PasswordCall& call) {
  if (name == nullptr || text == nullptr || value == nullptr) return EFI_INVALID_PARAMETER;
  // The value is read for the call record and has no effect on the result.
  call.value = *value;
  const Slot* slot =
      SlotOfName(std::u16string_view(reinterpret_cast<const char16_t*>(name), BoundedLength(name, kRecordNameUnits)));
  if (slot == nullptr) return EFI_INVALID_PARAMETER;
  call.name = slot->name;
  if (!Ready()) return EFI_WRITE_PROTECTED;
  Store store;
  if (!Load(store)) return EFI_VOLUME_CORRUPTED;
  if (store.hashes.contains(std::u16string(slot->name))) return EFI_ALREADY_STARTED;
  if (!Acceptable(text)) return EFI_SECURITY_VIOLATION;
  // Acceptable has already limited the length to kMaxLength, so this bound cuts nothing off.
  const std::string hash = HashOf(text, BoundedLength(text, kMaxLength) * sizeof(CHAR16), cost);
  if (hash.empty()) return EFI_OUT_OF_RESOURCES;
  store.hashes[std::u16string(slot->name)] = hash;
  const EFI_STATUS status = Save(store);
  if (!EFI_ERROR(status)) PublishPasswordFlags();
  return status;
}

// The old password is checked before the new one is judged, so a caller without it learns nothing
// about the policy result.
EFI_STATUS PasswordService::Change(UINT64 handle, const CHAR16* oldText, const CHAR16* newText) {
  if (oldText == nullptr || newText == nullptr) return EFI_INVALID_PARAMETER;
  const Slot* slot = SlotOfHandle(handle);
  if (slot == nullptr) return EFI_INVALID_PARAMETER;
  if (!Ready()) return EFI_WRITE_PROTECTED;
  Store store;
  if (!Load(store)) return EFI_VOLUME_CORRUPTED;
  auto entry = store.hashes.find(std::u16string(slot->name));
  if (entry == store.hashes.end()) return EFI_NOT_FOUND;
  // The extra unit exposes an old text that is too long. Bounded at kMaxLength, it would be cut
  // and could match by its first part.
  const std::size_t oldLength = BoundedLength(oldText, kMaxLength + 1);
  if (oldLength > kMaxLength || !HashMatches(entry->second, oldText, oldLength * sizeof(CHAR16)))
    return EFI_ACCESS_DENIED;
  if (!Acceptable(newText)) return EFI_SECURITY_VIOLATION;
  const std::string hash = HashOf(newText, BoundedLength(newText, kMaxLength) * sizeof(CHAR16), cost);
  if (hash.empty()) return EFI_OUT_OF_RESOURCES;
  // This changes the local store; the old password stays valid if Save fails.
  entry->second = hash;
  const EFI_STATUS status = Save(store);
  if (!EFI_ERROR(status)) PublishPasswordFlags();
  return status;
}

// Needs no old password. False covers an unknown handle, a service that is not ready, an
// unreadable store, a password that was not set and a failed write.
bool PasswordService::Clear(UINT64 handle) {
  const Slot* slot = SlotOfHandle(handle);
  if (slot == nullptr || !Ready()) return false;
  Store store;
  if (!Load(store)) return false;
  if (store.hashes.erase(std::u16string(slot->name)) == 0) return false;
  if (EFI_ERROR(Save(store))) return false;
  PublishPasswordFlags();
  return true;
}

// The size is in bytes and excludes the NUL: an eight-character password is 16 bytes, and passing
// 18 with its NUL would not match. An odd size is refused. Readiness is not consulted, so
// verification works while changes are refused.
bool PasswordService::Verify(UINT64 handle, const CHAR16* text, UINTN size) {
  const Slot* slot = SlotOfHandle(handle);
  if (slot == nullptr || text == nullptr || size % sizeof(CHAR16) != 0 || size > kMaxLength * sizeof(CHAR16))
    return false;
  Store store;
  if (!Load(store)) return false;
  auto entry = store.hashes.find(std::u16string(slot->name));
  return entry != store.hashes.end() && HashMatches(entry->second, text, size);
}

EFI_STATUS PasswordService::FindPassword(const CHAR16* name, UINTN* recordSize, VOID* record, UINT64* isSet) {
  if (name == nullptr || recordSize == nullptr || isSet == nullptr) return EFI_INVALID_PARAMETER;
  // This comes before the null test of the record, so a caller can pass size 0 and no buffer to
  // learn the size needed.
  if (*recordSize < PASSWORD_RECORD_SIZE) {
    *recordSize = PASSWORD_RECORD_SIZE;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (record == nullptr) return EFI_INVALID_PARAMETER;
  auto* bytes = static_cast<std::uint8_t*>(record);
  // Clearing first gives defined output when nothing is found, and supplies the NUL after the
  // name, which is copied without one.
  std::memset(bytes, 0, PASSWORD_RECORD_SIZE);
  *isSet = 0;
  const Slot* slot =
      SlotOfName(std::u16string_view(reinterpret_cast<const char16_t*>(name), BoundedLength(name, kRecordNameUnits)));
  if (slot == nullptr) return EFI_NOT_FOUND;
  Store store;
  if (!Load(store)) return EFI_VOLUME_CORRUPTED;
  // A known name without a password gives the same status as an unknown name.
  if (!store.hashes.contains(std::u16string(slot->name))) return EFI_NOT_FOUND;
  std::memcpy(bytes, &slot->handle, sizeof slot->handle);
  std::memcpy(bytes + kRecordNameOffset, slot->name.data(), slot->name.size() * sizeof(char16_t));
  *isSet = 1;
  return EFI_SUCCESS;
}

// An entry in failMember under this member's number replaces the work with its status. The call is
// recorded either way.
EFI_STATUS EFIAPI PasswordService::CreateEntry(const CHAR16* Name, const CHAR16* NewPassword, UINT64* Value) {
  auto* self = Current(0);
  if (self == nullptr) return EFI_NOT_READY;
  PasswordCall call;
  call.member = 0;
  auto forced = self->failMember.find(0);
  call.status = forced != self->failMember.end() ? forced->second : self->Create(Name, NewPassword, Value, call);
  // Create stores the value itself; when it is bypassed, the record has to be filled here.
  if (forced != self->failMember.end() && Value != nullptr) call.value = *Value;
  self->calls_.push_back(call);
  return call.status;
}

// One is recorded but not checked.
EFI_STATUS EFIAPI PasswordService::ChangeEntry(UINT64 PasswordHandle, UINTN One, const CHAR16* OldPassword,
                                               const CHAR16* NewPassword) {
  auto* self = Current(1);
  if (self == nullptr) return EFI_NOT_READY;
  PasswordCall call;
  call.member = 1;
  call.handle = PasswordHandle;
  call.value = One;
  auto forced = self->failMember.find(1);
  call.status =
      forced != self->failMember.end() ? forced->second : self->Change(PasswordHandle, OldPassword, NewPassword);
  self->calls_.push_back(call);
  return call.status;
}

BOOLEAN EFIAPI PasswordService::ClearEntry(UINT64 PasswordHandle) {
  auto* self = Current(2);
  if (self == nullptr) return FALSE;
  PasswordCall call;
  call.member = 2;
  call.handle = PasswordHandle;
  // This member returns a BOOLEAN, so the status stored in failMember is ignored: the presence of
  // the key gives FALSE, and Clear does not run.
  call.result = !self->failMember.contains(2) && self->Clear(PasswordHandle);
  self->calls_.push_back(call);
  return call.result ? TRUE : FALSE;
}

// One and Zero are recorded without influencing the answer. Of the password, the record keeps the
// size and not the text.
BOOLEAN EFIAPI PasswordService::VerifyEntry(UINT64 PasswordHandle, UINTN One, UINTN Zero, const CHAR16* Password,
                                            UINTN PasswordSize) {
  auto* self = Current(3);
  if (self == nullptr) return FALSE;
  PasswordCall call;
  call.member = 3;
  call.handle = PasswordHandle;
  call.value = One;
  call.value2 = Zero;
  call.size = PasswordSize;
  call.result = !self->failMember.contains(3) && self->Verify(PasswordHandle, Password, PasswordSize);
  self->calls_.push_back(call);
  return call.result ? TRUE : FALSE;
}

EFI_STATUS EFIAPI PasswordService::FindEntry(const CHAR16* Name, const CHAR16*, UINTN* RecordSize, VOID* Record,
                                             UINT64* IsSet) {
  auto* self = Current(7);
  if (self == nullptr) return EFI_NOT_READY;
  PasswordCall call;
  call.member = 7;
  // The name is recorded as the caller gave it, even when unknown, whereas Create records a name
  // after it has matched a slot.
  if (Name != nullptr)
    call.name = std::u16string(reinterpret_cast<const char16_t*>(Name), BoundedLength(Name, kRecordNameUnits));
  // Must be read before FindPassword, which may overwrite it with the required size.
  if (RecordSize != nullptr) call.value2 = *RecordSize;
  auto forced = self->failMember.find(7);
  call.status = forced != self->failMember.end() ? forced->second : self->FindPassword(Name, RecordSize, Record, IsSet);
  self->calls_.push_back(call);
  return call.status;
}

// Answers from the same field that Ready tests. A status forced through failMember changes this
// answer alone and does not block Create, Change or Clear.
EFI_STATUS EFIAPI PasswordService::ReadinessEntry() {
  auto* self = Current(13);
  if (self == nullptr) return EFI_NOT_READY;
  PasswordCall call;
  call.member = 13;
  auto forced = self->failMember.find(13);
  call.status = forced != self->failMember.end() ? forced->second : self->readiness;
  self->calls_.push_back(call);
  return call.status;
}

// The number has to be a template argument because the call passes nothing that identifies the
// member. Inside, Slot is that number and hides the struct of the same name.
template <unsigned Slot>
EFI_STATUS EFIAPI PasswordService::UnusedEntry() {
  auto* self = Current(Slot);
  if (self == nullptr) return EFI_NOT_READY;
  self->unsupportedCalls_.push_back(Slot);
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI PasswordService::SettingsSyncEntry(UINT8 Reason, PasswordServiceProtocol* This) {
  auto* self = Current(14);
  if (self == nullptr) return EFI_NOT_READY;
  SettingsSyncCall call;
  call.reason = Reason;
  // A wrong pointer is noted in the record but not refused.
  call.interfaceArgumentMatched = This == &self->protocol_;
  if (self->securityState != nullptr) {
    call.securityByteBefore = self->securityState->stateByte;
    // The map gives, by reason, the byte the sync leaves behind; a reason without an entry leaves
    // it unchanged. Before and after are both recorded, so the effect can be seen per call.
    auto rule = self->securityByteAfterSync.find(Reason);
    if (rule != self->securityByteAfterSync.end()) self->securityState->stateByte = rule->second;
    call.securityByteAfter = self->securityState->stateByte;
  }
  self->syncCalls_.push_back(call);
  return self->syncStatus;
}

// ---------------------------------------------------------------------------
// PasswordEventService
// ---------------------------------------------------------------------------

PasswordEventService::PasswordEventService() : SiblingService(PasswordEventProtocolGuid) {
  protocol_.Member0 = UnusedEntry;
  protocol_.Notify = NotifyEntry;
}

EFI_STATUS EFIAPI PasswordEventService::UnusedEntry() {
  auto* self = static_cast<PasswordEventService*>(Find(PasswordEventProtocolGuid, "PasswordEventProtocol member 0"));
  if (self == nullptr) return EFI_NOT_READY;
  ++self->unusedCalls_;
  return EFI_UNSUPPORTED;
}

// A null name is refused without a record. Otherwise the event is kept even when notifyStatus is
// an error.
EFI_STATUS EFIAPI PasswordEventService::NotifyEntry(const CHAR16* Name, UINT8 Flag) {
  auto* self = static_cast<PasswordEventService*>(Find(PasswordEventProtocolGuid, "PasswordEventProtocol member 1"));
  if (self == nullptr) return EFI_NOT_READY;
  if (Name == nullptr) return EFI_INVALID_PARAMETER;
  self->events_.push_back(
      {std::u16string(reinterpret_cast<const char16_t*>(Name), BoundedLength(Name, kRecordNameUnits)), Flag});
  return self->notifyStatus;
}

}  // namespace sim
