// The setup driver on the standard simulated platform as a PC boots it
// before setup: every settings variable that the four form sets declare
// exists, the driver starts, End-of-DXE is signalled, and the simulated
// form browser opens the form sets. Shared by the end-to-end suites.
//
// What a machine holds before the driver runs, varstore by varstore (the
// catalogue is read from the compiled forms packages, so it follows the
// form sources):
//   - settings: non-volatile with boot and runtime access, exactly the
//     varstore's size, filled with a pattern of their own so that a wrong
//     byte anywhere shows;
//   - FactoryConfig and BuildId: a NUL-terminated text padded with zero
//     bytes, as the factory-data handler stores them;
//   - FactoryConfigFlags: a setting like the others (written by
//     manufacturing tools);
//   - KxCpuFlags: volatile, as the system-information page writes it (put
//     by the test, standing in for that page);
//   - the driver's seven status variables: not put; the driver writes them
//     (volatile) at its start.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "efi/Uefi.h"
#include "sim/Browser.h"
#include "sim/Machine.h"
#include "sim/Platform.h"
#include "sim/VariableStore.h"

namespace e2e {

using Bytes = std::vector<std::uint8_t>;

inline constexpr UINT32 kVolatile = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
inline constexpr UINT32 kNonVolatile = EFI_VARIABLE_NON_VOLATILE | kVolatile;

// How RouteConfig stores a varstore, by its name.
enum class StoreRule {
  Setting,          // SetVariable with the attributes the variable has
  Status,           // a status variable of the driver (volatile); stored like a setting
  AcceptedDropped,  // FactoryConfigFlags: reported stored, never written
  FactoryHandler,   // FactoryConfig, BuildId: the management-mode handler writes the text
};
const char* RuleName(StoreRule rule);

// FormSetTable rows.
inline constexpr std::size_t kUefiDriversRow = 0;
inline constexpr std::size_t kAdvancedRow = 1;
inline constexpr std::size_t kSecurityRow = 2;
inline constexpr std::size_t kMainRow = 3;
const char* RowName(std::size_t row);

struct VarStoreEntry {
  std::string name;  // as declared (ASCII)
  std::u16string name16;
  EFI_GUID guid{};
  std::uint16_t varStoreId = 0;
  std::uint16_t size = 0;
  std::vector<std::size_t> rows;  // FormSetTable rows that declare it
  StoreRule rule = StoreRule::Setting;
  std::string Label() const;  // "KX_BootOptions (0x0006, 6 bytes)"
};

// The varstores of the compiled forms packages. Reading a package that
// fails records a test failure.
class Catalogue {
 public:
  static const Catalogue& Get();
  // Every distinct varstore (GUID and name), in first-declaration order over
  // the rows 3, 2, 1, 0 (Main, Security, Advanced, UEFI Drivers).
  const std::vector<VarStoreEntry>& All() const { return all_; }
  // The varstores row `row` declares, in its declaration order.
  std::vector<const VarStoreEntry*> OfRow(std::size_t row) const;
  const VarStoreEntry* Find(const EFI_GUID& guid, std::string_view name) const;
  // How many VARSTORE opcodes row `row` holds (duplicates included).
  std::size_t DeclaredInRow(std::size_t row) const { return declared_[row]; }

 private:
  Catalogue();
  std::vector<VarStoreEntry> all_;
  std::size_t declared_[4] = {};
};

StoreRule RuleOf(std::u16string_view name, const EFI_GUID& guid);
// The text a factory record holds before the test changes it.
std::u16string InitialFactoryText(std::u16string_view name);
// The bytes the factory-data handler stores for a merged record: the text
// up to its first NUL code unit, zero bytes behind it.
Bytes FactoryRecordOf(const Bytes& merged);

// The variables put before the boot (settings, factory records, flags).
std::vector<sim::Variable> InitialVariables();
// Those put after the boot and before the driver starts (volatile ones).
std::vector<sim::Variable> InitialVolatileVariables();

// Spies on the configuration traffic: the routing protocol's ExtractConfig
// and RouteConfig (what the browser calls) and the driver's own members on
// each form set's ConfigAccess (what the routing service reaches). Records
// and forwards. One spy at a time; it must go before the boot it watches.
class ConfigTrafficSpy {
 public:
  enum class Layer { Routing, Driver };
  enum class Kind { Extract, Route };
  struct Call {
    Layer layer;
    Kind kind;
    std::optional<std::size_t> row;  // Driver layer: the instance the call came in on
    EFI_GUID guid{};
    std::u16string name;  // from the ConfigHdr (empty when it cannot be read)
    std::u16string input;
    std::u16string results;  // Extract, on success
    EFI_STATUS status = EFI_SUCCESS;
  };

  explicit ConfigTrafficSpy(sim::Platform& platform);
  ~ConfigTrafficSpy();
  ConfigTrafficSpy(const ConfigTrafficSpy&) = delete;
  ConfigTrafficSpy& operator=(const ConfigTrafficSpy&) = delete;

  const std::vector<Call>& Calls() const { return calls_; }
  void Clear() { calls_.clear(); }
  std::vector<Call> Of(Layer layer, Kind kind, const EFI_GUID& guid, std::u16string_view name) const;

 private:
  static EFI_STATUS EFIAPI RoutingExtract(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* Request,
                                          CHAR16** Progress, CHAR16** Results);
  static EFI_STATUS EFIAPI RoutingRoute(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* Configuration,
                                        CHAR16** Progress);
  static EFI_STATUS EFIAPI DriverExtract(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Request,
                                         CHAR16** Progress, CHAR16** Results);
  static EFI_STATUS EFIAPI DriverRoute(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Configuration,
                                       CHAR16** Progress);
  void Record(Layer layer, Kind kind, const EFI_HII_CONFIG_ACCESS_PROTOCOL* access, const CHAR16* input,
              const CHAR16* results, EFI_STATUS status);

  inline static ConfigTrafficSpy* active_ = nullptr;
  EFI_HII_CONFIG_ROUTING_PROTOCOL* routing_;
  EFI_HII_CONFIG_ROUTING_PROTOCOL saved_;
  std::vector<Call> calls_;
};

// The standard platform with the initial variables, booted; the driver
// starts in StartDriver().
class EndToEnd : public ::testing::Test {
 protected:
  explicit EndToEnd(sim::PlatformOptions options = {});
  void SetUp() override;
  void TearDown() override;

  // Starts the driver and signals End-of-DXE; fails the test when the
  // start does not succeed.
  void StartDriver();

  sim::Machine& machine() { return platform.machine(); }
  sim::FormBrowser& browser();
  sim::SiblingSet& siblings();
  EFI_HII_HANDLE HiiHandleOfRow(std::size_t row) const;
  std::optional<sim::Variable> Variable(const VarStoreEntry& entry);
  // Opens a browser session over the form sets of these rows (tabs, in
  // this order); fails the test when it does not open.
  sim::BrowserSession& Open(std::vector<std::size_t> rows);
  // Writes bytes into the session's copy through BrowserCallback, as a
  // driver does: one OFFSET/WIDTH/VALUE element per changed byte.
  EFI_STATUS StoreIntoCopy(const EFI_GUID& guid, std::u16string_view name,
                           const std::map<std::size_t, std::uint8_t>& bytes);
  // Stores every copy of the open session whose bytes differ from what was
  // loaded whole through the routing service's RouteConfig
  // ("<ConfigHdr>&OFFSET=0&WIDTH=<size>&VALUE=...", addressed as the
  // browser addresses the copy), and reports each as a submit does. This
  // reaches the driver's RouteConfig for varstores whose bytes no question
  // binds, which the browser's own save never sends; the copies stay as
  // they are (nothing counts as committed in the session).
  sim::SubmitReport RouteChangedCopiesWhole();

  sim::Platform platform;
  EFI_HANDLE image = nullptr;
};

}  // namespace e2e
