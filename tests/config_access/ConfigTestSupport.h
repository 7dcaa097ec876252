// A booted simulated machine with the HII database, string and routing
// services, the driver's service context bound to it, and small fakes of
// the services that configuration access and the string services call:
// the form browser, the management-mode channel (region table and
// communication protocol with a factory-data handler), the password
// service's settings sync and the security-state byte.
//
// Shared by the codec, configuration-access and string-service tests.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ServiceContext.h"
#include "efi/Uefi.h"
#include "siblings/SiblingProtocols.h"
#include "sim/ConfigRouting.h"
#include "sim/HiiDatabase.h"
#include "sim/Machine.h"

namespace configtest {

using Bytes = std::vector<std::uint8_t>;

inline constexpr EFI_GUID kSetupGuid = {0xFB3B9ECE, 0x4ABA, 0x4933, {0xB4, 0x9D, 0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51}};
inline constexpr EFI_GUID kFactoryGuid = {0x20AB3EB1, 0x3C8F, 0x4A4C, {0xB8, 0x7E, 0x37, 0x24, 0x26, 0x06, 0x6D, 0x97}};
inline constexpr UINT32 kVolatile = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
inline constexpr UINT32 kNonVolatile = EFI_VARIABLE_NON_VOLATILE | kVolatile;

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b);
// "GUID=...&NAME=...&PATH=..." with a one-node vendor device path.
std::u16string Header(const EFI_GUID& guid, std::u16string_view name);
// UTF-16 text of a NUL-terminated firmware string (empty for nullptr).
std::u16string Text(const CHAR16* text);

// ---------------------------------------------------------------------------
// Form browser fake: holds one uncommitted copy per varstore and serves
// BrowserCallback as a browser with an open session does. Retrieve answers
// "OFFSET=0000&WIDTH=<size>&VALUE=<hex>"; store accepts such elements.
// ---------------------------------------------------------------------------
class FakeFormBrowser {
 public:
  struct Store {
    EFI_GUID guid;
    std::u16string name;
    std::u16string text;
    EFI_STATUS status;
  };

  FakeFormBrowser();
  FakeFormBrowser(const FakeFormBrowser&) = delete;
  FakeFormBrowser& operator=(const FakeFormBrowser&) = delete;

  EFI_FORM_BROWSER2_PROTOCOL* Protocol() { return &interface_.protocol; }

  void AddVarStore(const EFI_GUID& guid, std::u16string name, Bytes bytes);
  // The copy of a varstore, or nullopt.
  std::optional<Bytes> Copy(const EFI_GUID& guid, std::u16string_view name) const;
  // Every store call (RetrieveData FALSE), in order.
  const std::vector<Store>& Stores() const { return stores_; }
  unsigned RetrieveCount() const { return retrieves_; }

 private:
  struct Interface {
    EFI_FORM_BROWSER2_PROTOCOL protocol;
    FakeFormBrowser* owner;
  };
  struct VarStore {
    EFI_GUID guid;
    std::u16string name;
    Bytes bytes;
  };
  static EFI_STATUS EFIAPI SendFormEntry(const EFI_FORM_BROWSER2_PROTOCOL*, EFI_HII_HANDLE*, UINTN, EFI_GUID*,
                                         EFI_FORM_ID, const EFI_SCREEN_DESCRIPTOR*, EFI_BROWSER_ACTION_REQUEST*);
  static EFI_STATUS EFIAPI CallbackEntry(const EFI_FORM_BROWSER2_PROTOCOL* This, UINTN* ResultsDataSize,
                                         CHAR16* ResultsData, BOOLEAN RetrieveData, const EFI_GUID* VariableGuid,
                                         const CHAR16* VariableName);
  EFI_STATUS Callback(UINTN* size, CHAR16* data, BOOLEAN retrieve, const EFI_GUID* guid, const CHAR16* name);
  VarStore* Find(const EFI_GUID* guid, const CHAR16* name);

  Interface interface_;
  std::vector<VarStore> varStores_;
  std::vector<Store> stores_;
  unsigned retrieves_ = 0;
};

// ---------------------------------------------------------------------------
// Management-mode channel fake: a communication region table in the
// configuration table, and (optionally) a communication protocol whose
// factory-data handler records what it received and answers a status.
// ---------------------------------------------------------------------------
class FakeMmChannel {
 public:
  struct FactoryMessage {
    UINT8 operation;
    bool hasText;
    std::u16string text;  // up to its NUL inside the region
    bool terminatedInRegion;
  };

  // `regions` free regions of `pagesEach` pages behind descriptor 0.
  explicit FakeMmChannel(std::size_t regions = 2, std::size_t pagesEach = 1);
  FakeMmChannel(const FakeMmChannel&) = delete;
  FakeMmChannel& operator=(const FakeMmChannel&) = delete;

  void InstallTable(sim::Machine& machine);
  void InstallProtocol(sim::Machine& machine);

  // The handler answers with `status`; without an answer the preset stays.
  void Answer(EFI_STATUS status) { answer_ = status; }
  void Silent() { answer_.reset(); }
  const std::vector<FactoryMessage>& Messages() const { return messages_; }

 private:
  struct Interface {
    EFI_SMM_COMMUNICATION_PROTOCOL protocol;
    FakeMmChannel* owner;
  };
  struct Region {
    std::uint8_t* base;
    std::size_t size;
  };
  static EFI_STATUS EFIAPI CommunicateEntry(const EFI_SMM_COMMUNICATION_PROTOCOL* This, VOID* CommBuffer,
                                            UINTN* CommSize);
  void Communicate(VOID* buffer);

  Interface interface_;
  std::vector<std::uint8_t> table_;
  std::vector<std::unique_ptr<std::uint8_t[]>> memory_;
  std::vector<Region> regions_;
  std::optional<EFI_STATUS> answer_;
  std::vector<FactoryMessage> messages_;
};

// ---------------------------------------------------------------------------
// Password service (settings sync only) and security-state fakes. The
// security-state member receives no interface pointer, so the fake state
// byte lives in the object made current by Install.
// ---------------------------------------------------------------------------
class FakeSecurity {
 public:
  FakeSecurity();
  FakeSecurity(const FakeSecurity&) = delete;
  FakeSecurity& operator=(const FakeSecurity&) = delete;
  ~FakeSecurity();

  void InstallPasswordService(sim::Machine& machine);
  void InstallSecurityState(sim::Machine& machine);
  // The password-service interface, for a test that installs it itself.
  PasswordServiceProtocol* Service() { return &service_.protocol; }

  // The state byte now, and the byte the settings sync leaves behind.
  UINT8 state = 0;
  std::optional<UINT8> stateAfterSync;
  std::vector<UINT8> syncReasons;
  std::vector<const PasswordServiceProtocol*> syncThis;
  unsigned stateReads = 0;

 private:
  struct ServiceInterface {
    PasswordServiceProtocol protocol;
    FakeSecurity* owner;
  };
  static EFI_STATUS EFIAPI SyncEntry(UINT8 Reason, PasswordServiceProtocol* This);
  static UINT8 EFIAPI StateEntry();

  ServiceInterface service_;
  SecurityStateProtocol stateProtocol_;
};

// ---------------------------------------------------------------------------
// The fixture: machine booted, HII services installed, gSetup bound, the
// driver's image-wide state as at load.
// ---------------------------------------------------------------------------
class DriverFixture : public ::testing::Test {
 protected:
  DriverFixture();
  void SetUp() override;
  void TearDown() override;
  // Binds gSetup to the machine's running boot and the HII services.
  void BindServices();

  // Pool accounting: a mark before a call, and the blocks still live from
  // the mark on.
  std::uint64_t Mark() { return machine.Memory().NextSerial(); }
  std::size_t LeakedSince(std::uint64_t mark) { return machine.Memory().LeaksSince(mark).count; }
  std::string LeakReport(std::uint64_t mark) { return machine.Memory().LeaksSince(mark).Describe(); }
  void FreePool(VOID* buffer);

  void Put(std::u16string_view name, const Bytes& data, UINT32 attributes = kNonVolatile,
           const EFI_GUID& guid = kSetupGuid);
  std::optional<sim::Variable> Find(std::u16string_view name, const EFI_GUID& guid = kSetupGuid);
  // SetVariable calls for `name` since the last ClearWrites.
  std::size_t WritesOf(std::u16string_view name);

  // Registers a package list with these packages (whole packages, headers
  // included) and returns its handle.
  EFI_HII_HANDLE AddPackageList(const EFI_GUID& guid, const std::vector<Bytes>& packages);
  // The 15 string packages of the driver, each as one package.
  static std::vector<Bytes> SetupStringPackageList();

  sim::Machine machine;
  sim::HiiDatabase database;
  sim::ConfigRouting routing;
};

}  // namespace configtest
