// Simulated sibling services: reference implementations of the services of
// other firmware drivers that the setup driver calls (host only).
//
// Each service is an object that a test or tool creates, configures and
// installs into a machine's running boot; a service that is not installed
// is absent, so every "service absent" path can be reached. Installation
// lasts for one boot (handles and the configuration table are rebuilt at
// every boot): install again from a boot hook, or use
// InstallDefaultSiblings, which does that for every boot.
//
// Several members of these interfaces receive no interface pointer. Such a
// member finds its service through the current machine (Machine::Current):
// each machine has at most one installed service of each kind, the last one
// installed. A member called while no service of its kind was installed
// into the current machine logs an error in the machine's error log and
// fails (EFI_NOT_READY, FALSE or 0).
//
// Keep a service alive as long as the machine it was installed into (make
// it with Machine::Keep, as InstallDefaultSiblings does).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "efi/Uefi.h"
#include "siblings/SiblingProtocols.h"

namespace sim {

class Machine;
// The services behind the action items (sim/SetupServices.h).
class CallbackRegistryService;
class SetupDialogService;
class DefaultsService;
class ExitService;
class AudioAlertService;
class StringUpdateService;  // sim/StringUpdate.h

// Namespace of the setup settings (KX_SecurityOptions, SetupMiscMemFlags).
inline constexpr EFI_GUID kSetupVariableGuid = {
    0xFB3B9ECE, 0x4ABA, 0x4933, {0xB4, 0x9D, 0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51}};
// Namespace of the factory records that the factory-data handler stores.
inline constexpr EFI_GUID kFactoryVariableGuid = {
    0x20AB3EB1, 0x3C8F, 0x4A4C, {0xB8, 0x7E, 0x37, 0x24, 0x26, 0x06, 0x6D, 0x97}};
// Message types of the management-mode handlers.
inline constexpr EFI_GUID kPlatformQueryMessageGuid = {
    0xFEFB7305, 0x20A7, 0x4780, {0x88, 0x48, 0xF8, 0xAC, 0xFE, 0xAE, 0xB7, 0x2E}};
inline constexpr EFI_GUID kFactoryDataMessageGuid = {
    0x3B46CDA7, 0x0BD6, 0x4323, {0xA0, 0x3B, 0xBD, 0xF9, 0x4A, 0x02, 0x3F, 0x0A}};

// ---------------------------------------------------------------------------
// Common part: one interface on one handle of the running boot.
// ---------------------------------------------------------------------------
class SiblingService {
 public:
  virtual ~SiblingService();
  SiblingService(const SiblingService&) = delete;
  SiblingService& operator=(const SiblingService&) = delete;

  // Installs the interface on a new handle of the machine's running boot
  // and makes this the machine's service of its kind. EFI_NOT_READY when
  // the machine is not booted, EFI_ALREADY_STARTED when this service is
  // installed in the running boot already.
  EFI_STATUS Install(Machine& machine);
  // Removes the interface from its handle; EFI_NOT_FOUND when it is not
  // installed in the running boot.
  EFI_STATUS Uninstall();
  // True when the interface is on its handle in the machine's running boot.
  bool Installed() const;
  EFI_HANDLE Handle() const { return handle_; }
  const EFI_GUID& Guid() const { return guid_; }
  // The machine this service was last installed into (nullptr before).
  Machine* Owner() const { return machine_; }

 protected:
  explicit SiblingService(const EFI_GUID& guid);
  virtual VOID* Interface() = 0;
  // Runs at the end of every successful Install, in the machine's boot.
  virtual void OnInstalled(Machine& machine);
  // The service of kind `guid` installed into the current machine, or
  // nullptr after logging `member` as called without a service.
  static SiblingService* Find(const EFI_GUID& guid, const char* member);

 private:
  EFI_GUID guid_;
  Machine* machine_ = nullptr;
  EFI_HANDLE handle_ = nullptr;
  unsigned boot_ = 0;  // BootCount() of the boot it was installed into
};

// ---------------------------------------------------------------------------
// PlatformFeatureProtocol: member 0 fills a 32-byte record.
// ---------------------------------------------------------------------------
class PlatformFeatureService : public SiblingService {
 public:
  using Record = std::array<std::uint8_t, PLATFORM_FEATURE_RECORD_SIZE>;
  // Written over the caller's whole record by a failing read, so that a
  // caller that uses the bytes after a failure shows it.
  static constexpr std::uint8_t kFailureFill = 0xEE;

  PlatformFeatureService();
  explicit PlatformFeatureService(const Record& initial);

  // The record every successful read copies out.
  Record record{};
  // EFI_SUCCESS: reads succeed. Any other status: reads fill the caller's
  // record with kFailureFill and return this status.
  EFI_STATUS readStatus = EFI_SUCCESS;

  unsigned Reads() const { return reads_; }
  // Reads whose interface argument was not this service's interface.
  unsigned ForeignInterfaceReads() const { return foreignReads_; }
  PlatformFeatureProtocol* Protocol() { return &protocol_; }

 protected:
  VOID* Interface() override { return &protocol_; }

 private:
  static EFI_STATUS EFIAPI ReadRecordEntry(UINT8* Record, PlatformFeatureProtocol* This);
  PlatformFeatureProtocol protocol_;
  unsigned reads_ = 0;
  unsigned foreignReads_ = 0;
};

// ---------------------------------------------------------------------------
// SecurityStateProtocol: member 0 answers the security-state byte.
// ---------------------------------------------------------------------------
class SecurityStateService : public SiblingService {
 public:
  SecurityStateService();
  explicit SecurityStateService(std::uint8_t byte);

  // The byte member 0 answers. The password service's settings sync may
  // change it (see PasswordService::securityByteAfterSync).
  std::uint8_t stateByte = 0;

  unsigned Reads() const { return reads_; }
  SecurityStateProtocol* Protocol() { return &protocol_; }

 protected:
  VOID* Interface() override { return &protocol_; }

 private:
  static UINT8 EFIAPI GetStateByteEntry();
  SecurityStateProtocol protocol_;
  unsigned reads_ = 0;
};

// ---------------------------------------------------------------------------
// PasswordServiceProtocol: the firmware passwords "AdminPW" (administrator)
// and "PowerOnPW" (power-on).
//
// Storage. The service keeps no password text, in memory or stored: only a
// salted, slow hash of each (libsodium's crypto_pwhash, Argon2id, in its
// self-describing string form with salt and cost), in the non-volatile
// variable kStoreName of kStoreGuid (boot-service access only), so that the
// passwords survive resets. The variable is read at every call and written
// after every change; a store that cannot be read (bad header, unknown name,
// a name twice, a line that is not a hash) is logged in the machine's error
// log and every call that needs it fails (EFI_VOLUME_CORRUPTED, FALSE)
// without overwriting it. The hash input is the text's UTF-16LE bytes.
//
// Policy. Create and change check the new text against the stored
// KX_SecurityOptions (SetupVariableGuid; the standard policy when the
// variable is missing or shorter than 7 bytes): at least the minimum length
// of bytes 0-1 (taken as 4 when smaller, 32 when larger) and at most
// kMaxLength characters (UTF-16 code units); a symbol (any character that is
// not an ASCII letter, digit or space), a digit, an upper-case and a
// lower-case ASCII letter when bytes 2, 3, 4 and 5 ask for them; no space
// (U+0020) unless byte 6 allows spaces; never a control character (below
// U+0020, or U+007F). A refused text gets EFI_SECURITY_VIOLATION and
// LastRefusal() says which rule (never the text).
//
// SetupMiscMemFlags. Bytes 1 (administrator password set) and 2 (power-on
// password set) of the setup driver's status variable follow the store:
// after every successful create, change and clear, and at End-of-DXE (the
// driver writes the variable zeroed at its start, before End-of-DXE). The
// variable is updated only when it exists and holds at least 3 bytes; its
// other bytes and its attributes are kept.
//
// Members (none takes its own interface pointer except the settings sync):
//   0 create (name, text, value): EFI_SUCCESS, the password exists now;
//     EFI_INVALID_PARAMETER for a NULL argument or a name other than the
//     two; EFI_WRITE_PROTECTED while readiness is not EFI_SUCCESS or
//     EFI_ALREADY_STARTED; EFI_ALREADY_STARTED when the password exists;
//     EFI_SECURITY_VIOLATION by policy; the store's errors.
//   1 change (handle, 1, old, new): EFI_SUCCESS; EFI_INVALID_PARAMETER for
//     NULL texts or an unknown handle; EFI_NOT_FOUND when the password is
//     not set; EFI_ACCESS_DENIED when the old text is wrong (checked before
//     the policy); EFI_SECURITY_VIOLATION by policy; the store's errors.
//   2 clear (handle): TRUE when the password was set and is removed.
//   3 verify (handle, 1, 0, text, size): TRUE when the first `size` bytes of
//     the text (two per character, at most 2 x kMaxLength) are the password.
//   7 find (name, empty text, size, record, is-set): *size below
//     PASSWORD_RECORD_SIZE gives EFI_BUFFER_TOO_SMALL with the size needed;
//     a set password gives EFI_SUCCESS, is-set 1 and the record (zeroed,
//     then the handle at offset 0, the name at offset 8, UTF-16, at most 39
//     characters and a NUL); no password of that name (or an unknown name)
//     gives EFI_NOT_FOUND, is-set 0 and a zeroed record.
//   13 readiness: `readiness`.
//   14 settings sync (reason, interface): see securityByteAfterSync.
//   4-6, 8-12: recorded in UnsupportedCalls(), EFI_UNSUPPORTED.
// Every call of members 0-3, 7 and 13 is recorded (Calls()) without any
// text but the password name.
// ---------------------------------------------------------------------------
struct SettingsSyncCall {
  std::uint8_t reason = 0;
  bool interfaceArgumentMatched = false;           // the second argument was this interface
  std::optional<std::uint8_t> securityByteBefore;  // of the linked security service
  std::optional<std::uint8_t> securityByteAfter;
};

struct PasswordCall {
  unsigned member = 0;
  std::u16string name;        // create and find
  std::uint64_t handle = 0;   // change, clear and verify
  std::uint64_t value = 0;    // create: the 64-bit value the caller passed; change, verify: the second argument
  std::uint64_t value2 = 0;   // verify: the third argument; find: *size on entry
  std::uint64_t size = 0;     // verify: the size argument
  EFI_STATUS status = EFI_SUCCESS;  // members returning EFI_STATUS
  bool result = false;              // clear and verify
};

class PasswordService : public SiblingService {
 public:
  static constexpr char16_t kAdminName[] = u"AdminPW";
  static constexpr char16_t kPowerOnName[] = u"PowerOnPW";
  static constexpr std::uint64_t kAdminHandle = 0x5057000000000001ull;
  static constexpr std::uint64_t kPowerOnHandle = 0x5057000000000002ull;
  static constexpr char16_t kStoreName[] = u"PasswordHashes";
  static constexpr EFI_GUID kStoreGuid = {0x3F1B6A4D, 0x92C5, 0x4E07, {0x8D, 0x31, 0x6A, 0xE2, 0x4B, 0x90, 0xC7, 0x15}};
  static constexpr UINT32 kStoreAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  static constexpr std::size_t kMaxLength = 32;
  static constexpr std::size_t kMinLengthFloor = 4;

  // Cost of new hashes (stored hashes keep the cost they were made with).
  struct HashCost {
    unsigned long long opsLimit = 0;
    std::size_t memLimit = 0;
  };
  // libsodium's interactive cost: what the service uses unless told.
  static HashCost InteractiveCost();
  // The least cost libsodium accepts, for suites that create many passwords.
  static HashCost LightCost();

  PasswordService();

  HashCost cost = InteractiveCost();
  // What member 13 answers.
  EFI_STATUS readiness = EFI_SUCCESS;
  // Fault injection: a member (slot number) with an entry answers that
  // status (FALSE for clear and verify) without doing anything.
  std::map<unsigned, EFI_STATUS> failMember;

  // Settings-sync rule: when `securityState` is set and this table has an
  // entry for the call's reason, the sync sets the security-state byte to
  // the entry's value; otherwise the byte stays as it is. (A saved password
  // change is synced with reason 1, dropped changes and restored security
  // defaults with reason 0.)
  std::map<std::uint8_t, std::uint8_t> securityByteAfterSync;
  SecurityStateService* securityState = nullptr;
  // What the settings sync returns.
  EFI_STATUS syncStatus = EFI_SUCCESS;

  // --- Host side (the machine this service was last installed into) -------
  // Whether the store holds a password of this name (false when the store
  // cannot be read).
  bool HasPassword(std::u16string_view name) const;
  // Whether the text is the stored password of this name.
  bool Matches(std::u16string_view name, std::u16string_view text) const;
  // Stores a password as a factory or a previous boot left it: no policy
  // check, no readiness check. EFI_INVALID_PARAMETER for another name or a
  // text longer than kMaxLength.
  EFI_STATUS SetPassword(std::u16string_view name, std::u16string_view text);
  // Removes the password; EFI_NOT_FOUND when it was not set.
  EFI_STATUS RemovePassword(std::u16string_view name);
  // Writes SetupMiscMemFlags bytes 1 and 2 from the store (see above).
  void PublishPasswordFlags();
  // The rule the last refused text broke ("" after an accepted one).
  const std::string& LastRefusal() const { return lastRefusal_; }

  const std::vector<PasswordCall>& Calls() const { return calls_; }
  const std::vector<SettingsSyncCall>& SyncCalls() const { return syncCalls_; }
  // Calls of the members that are not served, by slot number.
  const std::vector<unsigned>& UnsupportedCalls() const { return unsupportedCalls_; }
  PasswordServiceProtocol* Protocol() { return &protocol_; }

 protected:
  VOID* Interface() override { return &protocol_; }
  void OnInstalled(Machine& machine) override;

 private:
  struct Store;
  static PasswordService* Current(unsigned slot);
  static EFI_STATUS EFIAPI CreateEntry(const CHAR16* Name, const CHAR16* NewPassword, UINT64* Value);
  static EFI_STATUS EFIAPI ChangeEntry(UINT64 PasswordHandle, UINTN One, const CHAR16* OldPassword,
                                       const CHAR16* NewPassword);
  static BOOLEAN EFIAPI ClearEntry(UINT64 PasswordHandle);
  static BOOLEAN EFIAPI VerifyEntry(UINT64 PasswordHandle, UINTN One, UINTN Zero, const CHAR16* Password,
                                    UINTN PasswordSize);
  static EFI_STATUS EFIAPI FindEntry(const CHAR16* Name, const CHAR16* Empty, UINTN* RecordSize, VOID* Record,
                                     UINT64* IsSet);
  static EFI_STATUS EFIAPI ReadinessEntry();
  static EFI_STATUS EFIAPI SettingsSyncEntry(UINT8 Reason, PasswordServiceProtocol* This);
  static void EFIAPI EndOfDxeNotify(EFI_EVENT Event, VOID* Context);
  template <unsigned Slot>
  static EFI_STATUS EFIAPI UnusedEntry();

  EFI_STATUS Create(const CHAR16* name, const CHAR16* text, UINT64* value, PasswordCall& call);
  EFI_STATUS Change(UINT64 handle, const CHAR16* oldText, const CHAR16* newText);
  bool Clear(UINT64 handle);
  bool Verify(UINT64 handle, const CHAR16* text, UINTN size);
  EFI_STATUS FindPassword(const CHAR16* name, UINTN* recordSize, VOID* record, UINT64* isSet);
  bool Ready() const;
  // Reads the store; false (logged) when it is unreadable.
  bool Load(Store& store) const;
  EFI_STATUS Save(const Store& store);
  // The policy check; the refused rule in lastRefusal_.
  bool Acceptable(const CHAR16* text);

  PasswordServiceProtocol protocol_;
  std::vector<PasswordCall> calls_;
  std::vector<SettingsSyncCall> syncCalls_;
  std::vector<unsigned> unsupportedCalls_;
  std::string lastRefusal_;
};

// ---------------------------------------------------------------------------
// PasswordEventProtocol: member 1 records (name, flag); member 0 is recorded
// and answers EFI_UNSUPPORTED.
// ---------------------------------------------------------------------------
struct PasswordEvent {
  std::u16string name;
  std::uint8_t flag = 0;
};

class PasswordEventService : public SiblingService {
 public:
  PasswordEventService();

  // What member 1 answers.
  EFI_STATUS notifyStatus = EFI_SUCCESS;

  const std::vector<PasswordEvent>& Events() const { return events_; }
  unsigned UnusedCalls() const { return unusedCalls_; }
  PasswordEventProtocol* Protocol() { return &protocol_; }

 protected:
  VOID* Interface() override { return &protocol_; }

 private:
  static EFI_STATUS EFIAPI UnusedEntry();
  static EFI_STATUS EFIAPI NotifyEntry(const CHAR16* Name, UINT8 Flag);
  PasswordEventProtocol protocol_;
  std::vector<PasswordEvent> events_;
  unsigned unusedCalls_ = 0;
};

// ---------------------------------------------------------------------------
// PopupDialogProtocol: text entry and message boxes, answered by a script
// (tests) or by a front end that shows them to a person (the previewer).
// ---------------------------------------------------------------------------
struct TextEntryAnswer {
  EFI_STATUS status = EFI_SUCCESS;
  // The typed text; nullopt answers a null text (an empty entry).
  std::optional<std::u16string> text;
  // The length reported; nullopt: the length of the text handed out.
  std::optional<std::uint16_t> length;
  // The service lets nobody type more than the caller's maximum: the text
  // is cut to it. False hands the text out whole.
  bool limitToMaxLength = true;
};

struct TextEntryCall {
  std::u16string title;
  UINTN promptCount = 0;
  std::vector<std::u16string> prompts;
  std::uint8_t flag = 0;
  std::uint16_t maxLength = 0;
  EFI_STATUS status = EFI_SUCCESS;  // what the call returned
};

struct MessageBoxCall {
  std::u16string title;
  std::vector<std::u16string> lines;
  std::uint8_t one = 0;
  std::optional<std::u16string> button;  // the one button text
  std::uint16_t zero = 0;
  UINTN zero2 = 0;
};

// Shows the boxes to a person. TextEntry returns the status of the entry
// and, on EFI_SUCCESS, the typed text in *typed (nullopt or empty: nothing
// typed); MessageBox returns when the box was closed.
class PopupFrontEnd {
 public:
  virtual ~PopupFrontEnd() = default;
  virtual EFI_STATUS TextEntry(const TextEntryCall& call, std::u16string* typed) = 0;
  virtual EFI_STATUS MessageBox(const MessageBoxCall& call) = 0;
};

// A front end on a character terminal: each box is drawn as a frame of
// ASCII characters (lines wrapped at word boundaries to fit `columns`).
// The entry field echoes a '*' for every character typed (the terminal's
// own echo must be off, as in raw mode); keys come from `in` as UTF-8:
// Enter (CR or LF) confirms, Escape cancels (EFI_ABORTED), Backspace
// (0x08 or 0x7F) deletes the last character, characters beyond the
// maximum length and other control characters are ignored; the end of the
// input cancels. A message box waits for Enter (or the end of the input).
class TerminalPopupFrontEnd : public PopupFrontEnd {
 public:
  TerminalPopupFrontEnd(std::istream& in, std::ostream& out, std::size_t columns = 80);
  EFI_STATUS TextEntry(const TextEntryCall& call, std::u16string* typed) override;
  EFI_STATUS MessageBox(const MessageBoxCall& call) override;

 private:
  void DrawFrame(const std::u16string& title, const std::vector<std::u16string>& lines);
  std::istream& in_;
  std::ostream& out_;
  std::size_t columns_;
};

class PopupDialogService : public SiblingService {
 public:
  PopupDialogService();

  // Answers for the coming text entries, oldest first, used while no front
  // end is set. A text entry with no answer left logs an error and answers
  // EFI_ABORTED (the user cancelled).
  std::deque<TextEntryAnswer> answers;
  void QueueText(std::u16string text);
  void QueueStatus(EFI_STATUS status);
  // What a message box returns while no front end is set.
  EFI_STATUS messageBoxStatus = EFI_SUCCESS;
  // When set, the boxes are shown to a person through it instead.
  std::shared_ptr<PopupFrontEnd> frontEnd;

  const std::vector<TextEntryCall>& TextEntries() const { return textEntries_; }
  const std::vector<MessageBoxCall>& MessageBoxes() const { return messageBoxes_; }
  PopupDialogProtocol* Protocol() { return &protocol_; }

 protected:
  VOID* Interface() override { return &protocol_; }

 private:
  static EFI_STATUS EFIAPI TextEntryEntry(const CHAR16* Title, UINTN PromptCount, const CHAR16* const* Prompts,
                                          UINT8 Flag, UINT16 MaxLength, UINT16* EnteredLength, CHAR16** EnteredText);
  static EFI_STATUS EFIAPI MessageBoxEntry(const CHAR16* Title, UINT8 LineCount, const CHAR16* const* Lines, UINT8 One,
                                           const CHAR16* const* ButtonText, UINT16 Zero, UINTN Zero2);
  EFI_STATUS TextEntry(const CHAR16* title, UINTN promptCount, const CHAR16* const* prompts, UINT8 flag,
                       UINT16 maxLength, UINT16* enteredLength, CHAR16** enteredText);

  PopupDialogProtocol protocol_;
  std::vector<TextEntryCall> textEntries_;
  std::vector<MessageBoxCall> messageBoxes_;
};

// ---------------------------------------------------------------------------
// SystemInfoReadyProtocol: installed at a moment the host chooses.
// ---------------------------------------------------------------------------
// Installs an instance on a new handle of the current machine's running
// boot (its interface is a token owned by the simulation).
EFI_STATUS InstallSystemInfoReady(Machine& machine, EFI_HANDLE* handle = nullptr);

// ---------------------------------------------------------------------------
// Management-mode communication: EFI_SMM_COMMUNICATION_PROTOCOL, the
// communication region table, and the handlers of the setup driver's two
// message types.
// ---------------------------------------------------------------------------
enum class MmHandlerMode {
  Answer,  // the handler runs and answers
  Silent,  // a handler is registered but leaves the message as it came
  Absent,  // no handler for the message type: Communicate answers EFI_NOT_FOUND
};

struct MmRegionSpec {
  std::uint64_t pages = 1;
  std::uint32_t type = EfiConventionalMemory;  // the Type the descriptor starts each boot with
};

// One Communicate call as the simulation saw it.
struct MmMessage {
  EFI_GUID headerGuid{};
  std::uint64_t messageLength = 0;
  UINTN commSize = 0;
  const void* buffer = nullptr;
  std::vector<std::uint8_t> payloadIn;     // the payload as it came
  std::vector<std::uint8_t> payloadOut;    // the payload as it went back
  std::vector<std::uint32_t> regionTypes;  // every descriptor's Type during the call
  // Factory-data messages: the text address and the text read there
  // (nullopt when the address is 0 or no readable text is there).
  std::uint64_t textAddress = 0;
  std::optional<std::u16string> text;
  EFI_STATUS communicateStatus = EFI_SUCCESS;
};

class MmCommunicationService {
 public:
  // Feature-byte check of factory-data operation 0: a text is accepted when
  // it has 1 to kFeatureTextMaxLength characters, each a hexadecimal digit
  // (0-9, A-F, a-f) or a space, and at least one of them a digit. The
  // handler answers EFI_SUCCESS for an accepted text, EFI_CRC_ERROR for any
  // other text, and EFI_INVALID_PARAMETER when the message carries none.
  static constexpr std::size_t kFeatureTextMaxLength = 249;
  static bool FeatureTextAccepted(std::u16string_view text);
  // Record sizes of the factory records, in bytes.
  static constexpr std::size_t kFactoryConfigSize = 500;
  static constexpr std::size_t kBuildIdSize = 112;

  struct Config {
    bool installProtocol = true;
    bool installRegionTable = true;
    // Descriptor 0 first. Each region gets its own page-aligned host memory
    // of pages x 4096 bytes.
    std::vector<MmRegionSpec> regions{{}, {}, {}, {}};
    MmHandlerMode queryHandler = MmHandlerMode::Answer;
    MmHandlerMode factoryHandler = MmHandlerMode::Answer;
    // Platform query: the answer byte per selector. A selector without an
    // entry leaves the answer byte as sent.
    std::map<std::uint8_t, std::uint8_t> queryAnswers{{0, 0}, {1, 0}};
    // When set, the factory-data handler answers this status to every
    // operation without checking or storing anything.
    std::optional<EFI_STATUS> factoryAnswer;
  };

  MmCommunicationService();
  explicit MmCommunicationService(Config initial);
  ~MmCommunicationService();
  MmCommunicationService(const MmCommunicationService&) = delete;
  MmCommunicationService& operator=(const MmCommunicationService&) = delete;

  Config config;

  // Builds the region table from config.regions (every descriptor starts
  // with its configured Type; region bytes are kept), installs it in the
  // configuration table and installs the protocol, as config says, into
  // the machine's running boot; the machine's service of this kind
  // becomes this one. EFI_NOT_READY when the machine is not booted.
  EFI_STATUS Install(Machine& machine);
  EFI_STATUS UninstallProtocol();
  EFI_STATUS RemoveRegionTable();
  bool ProtocolInstalled() const;
  bool RegionTableInstalled() const;

  EFI_SMM_COMMUNICATION_PROTOCOL* Protocol() { return &protocol_; }
  // The table as built by the last Install (nullptr before).
  VOID* Table() { return table_.empty() ? nullptr : table_.data(); }
  std::size_t RegionCount() const { return regions_.size(); }
  std::vector<std::uint32_t> RegionTypes() const;
  std::uint8_t* RegionStart(std::size_t index) const;
  std::size_t RegionBytes(std::size_t index) const;

  const std::vector<MmMessage>& Messages() const { return messages_; }
  void ClearMessages() { messages_.clear(); }

 private:
  struct Region {
    std::uint8_t* memory = nullptr;
    std::size_t bytes = 0;
  };
  EFI_MEMORY_DESCRIPTOR* Descriptor(std::size_t index) const;
  void BuildTable();
  void FreeRegions();
  // The region index holding [address, address + size), if any.
  std::optional<std::size_t> RegionOf(std::uint64_t address, std::size_t size) const;
  std::optional<std::u16string> ReadText(std::uint64_t address) const;
  EFI_STATUS Communicate(const EFI_SMM_COMMUNICATION_PROTOCOL* self, VOID* buffer, UINTN* size);
  void AnswerQuery(std::uint8_t* payload, std::uint64_t length);
  void NoteFactoryText(const std::uint8_t* payload, MmMessage& record);
  void AnswerFactoryData(std::uint8_t* payload, std::uint64_t length, MmMessage& record);
  EFI_STATUS StoreFactoryRecord(std::u16string_view name, std::size_t recordSize, const std::u16string& text);
  static EFI_STATUS EFIAPI CommunicateEntry(const EFI_SMM_COMMUNICATION_PROTOCOL* This, VOID* CommBuffer,
                                            UINTN* CommSize);

  EFI_SMM_COMMUNICATION_PROTOCOL protocol_;
  Machine* machine_ = nullptr;
  EFI_HANDLE handle_ = nullptr;
  unsigned boot_ = 0;
  std::vector<std::uint64_t> table_;  // 8-byte aligned table bytes
  std::vector<Region> regions_;
  std::vector<MmMessage> messages_;
};

// ---------------------------------------------------------------------------
// The default sibling set
// ---------------------------------------------------------------------------
struct SiblingPresence {
  bool platformFeature = true;
  bool securityState = true;
  bool mmChannel = true;  // region table and protocol (their own switches are in mm->config)
  bool passwordService = true;
  bool popupDialog = true;
  bool passwordEvents = true;
  bool stringUpdate = true;  // SetupStringUpdateProtocol (sim/StringUpdate.h)
  // Install SystemInfoReadyProtocol in the boot hook, before any driver
  // starts. Otherwise the host installs it when it wants
  // (InstallSystemInfoReady).
  bool systemInfoReadyAtBoot = false;
  // The services behind the action items (sim/SetupServices.h).
  bool callbackRegistry = true;
  bool setupDialog = true;
  bool defaults = true;
  bool exitService = true;
  bool audioAlert = true;
};

class SiblingSet {
 public:
  // The record of the default set: primary battery, management engine,
  // embedded controller, RAID controller, serial port A, TPM (may be
  // turned off), embedded LAN, runtime intrusion prevention and detection,
  // optical drive boot.
  static PlatformFeatureService::Record DefaultRecord();

  SiblingPresence present;
  std::shared_ptr<PlatformFeatureService> platformFeature;
  std::shared_ptr<SecurityStateService> securityState;
  std::shared_ptr<MmCommunicationService> mm;
  std::shared_ptr<PasswordService> passwords;
  std::shared_ptr<PopupDialogService> popups;
  std::shared_ptr<CallbackRegistryService> callbackRegistry;
  std::shared_ptr<SetupDialogService> dialogs;
  std::shared_ptr<DefaultsService> defaults;
  std::shared_ptr<ExitService> exit;
  std::shared_ptr<AudioAlertService> alerts;
  std::shared_ptr<PasswordEventService> passwordEvents;

  // The clear-password jumper of the board: the answer of the platform
  // query with selector 1 (0: in place, 1: removed). Kept with the set,
  // across boots.
  void SetClearPasswordJumperRemoved(bool removed);
  bool ClearPasswordJumperRemoved() const;
  std::shared_ptr<StringUpdateService> stringUpdate;

  // Installs every present service into the machine's running boot.
  void InstallInto(Machine& machine);
};

// Makes the default sibling set, keeps it with the machine and installs
// the present services at every boot of the machine from now on (and at
// once when the machine is booted). The password service's sync is linked
// to the set's security-state service.
std::shared_ptr<SiblingSet> InstallDefaultSiblings(Machine& machine, SiblingPresence presence = {});

}  // namespace sim
