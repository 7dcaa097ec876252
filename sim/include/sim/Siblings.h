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
class StringUpdateService;  // sim/StringUpdate.h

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
  explicit PlatformFeatureService(const Record& record);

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
// PasswordServiceProtocol. Only the settings sync (slot 14) is served; every
// other member records the call and answers EFI_UNSUPPORTED (FALSE for the
// two BOOLEAN members).
// ---------------------------------------------------------------------------
struct SettingsSyncCall {
  std::uint8_t reason = 0;
  bool interfaceArgumentMatched = false;           // the second argument was this interface
  std::optional<std::uint8_t> securityByteBefore;  // of the linked security service
  std::optional<std::uint8_t> securityByteAfter;
};

class PasswordService : public SiblingService {
 public:
  PasswordService();

  // Settings-sync rule: when `securityState` is set and this table has an
  // entry for the call's reason, the sync sets the security-state byte to
  // the entry's value; otherwise the byte stays as it is. (A saved password
  // change is synced with reason 1, dropped changes and restored security
  // defaults with reason 0.)
  std::map<std::uint8_t, std::uint8_t> securityByteAfterSync;
  SecurityStateService* securityState = nullptr;
  // What the settings sync returns.
  EFI_STATUS syncStatus = EFI_SUCCESS;

  const std::vector<SettingsSyncCall>& SyncCalls() const { return syncCalls_; }
  // Calls of the members that are not served yet, by slot number.
  const std::vector<unsigned>& UnsupportedCalls() const { return unsupportedCalls_; }
  PasswordServiceProtocol* Protocol() { return &protocol_; }

 protected:
  VOID* Interface() override { return &protocol_; }

 private:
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
  template <unsigned Slot>
  static EFI_STATUS EFIAPI UnusedEntry();

  PasswordServiceProtocol protocol_;
  std::vector<SettingsSyncCall> syncCalls_;
  std::vector<unsigned> unsupportedCalls_;
};

// ---------------------------------------------------------------------------
// PopupDialogProtocol: scripted text entry and recorded message boxes.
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

class PopupDialogService : public SiblingService {
 public:
  PopupDialogService();

  // Answers for the coming text entries, oldest first. A text entry with no
  // answer left logs an error and answers EFI_ABORTED (the user cancelled).
  std::deque<TextEntryAnswer> answers;
  void QueueText(std::u16string text);
  void QueueStatus(EFI_STATUS status);
  // What a message box returns.
  EFI_STATUS messageBoxStatus = EFI_SUCCESS;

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
  explicit MmCommunicationService(Config config);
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
  bool stringUpdate = true;  // SetupStringUpdateProtocol (sim/StringUpdate.h)
  // Install SystemInfoReadyProtocol in the boot hook, before any driver
  // starts. Otherwise the host installs it when it wants
  // (InstallSystemInfoReady).
  bool systemInfoReadyAtBoot = false;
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
