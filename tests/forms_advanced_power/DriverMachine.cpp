/*
 * Prepares the simulated platform for one test and drives it up to an open browser session.
 * Start() comes first, as it stores the variables, boots and starts the driver; Poke() and
 * Stored() then work on those variables, and Open() shows the form set through the handle the
 * driver keeps in gSetup. Variable names are resolved to GUIDs through the decoded form set, so
 * the tests carry none of their own.
 */
#include "DriverMachine.h"

#include <algorithm>

#include "AdvancedPackage.h"
#include "core/ServiceContext.h"
#include "sim/Machine.h"

namespace advanced {
namespace {

constexpr UINT32 kNonVolatile =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Written (volatile) by the driver at its start.
bool IsStatusVariable(std::string_view name) {
  // Start() skips these names, so an `initial` entry for one of them has no effect.
  return name == "PlatformSupport" || name == "SetupMiscMemFlags" || name == "SetupMemFlags" ||
         name == "SecurtiyMemFlags";
}

const ifr::VarStore* FindVarStore(std::string_view name) {
  for (const ifr::VarStore& store : FormSet().varStores)
    if (store.name == name) return &store;
  return nullptr;
}

}  // namespace

// Widens char by char, which is right for ASCII only; nothing is decoded.
std::u16string Wide(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

EFI_GUID VarStoreGuid(std::string_view variable) {
  const ifr::VarStore* store = FindVarStore(variable);
  EXPECT_NE(store, nullptr) << "Advanced declares no varstore " << variable;
  return store != nullptr ? store->guid.ToEfi() : EFI_GUID{};
}

// A fatal failure here keeps the test body from running, but TearDown() still runs, hence its null
// checks.
void DriverMachine::SetUp() { ASSERT_EQ(ReadError(), "") << "the Advanced package must read"; }

void DriverMachine::TearDown() {
  if (platform.Browser() != nullptr && platform.Browser()->Session() != nullptr) platform.Browser()->Close();
}

void DriverMachine::Start(const std::map<std::string, Bytes>& initial) {
  for (const ifr::VarStore& store : FormSet().varStores) {
    if (IsStatusVariable(store.name)) continue;
    Bytes bytes(store.size, 0);
    if (auto it = initial.find(store.name); it != initial.end()) {
      // Given content must fill the varstore exactly; a shorter vector is not padded. The
      // assertion leaves Start() only, not the calling test.
      ASSERT_EQ(it->second.size(), store.size) << store.name;
      bytes = it->second;
    }
    ASSERT_EQ(platform.machine().Variables().Put(Wide(store.name), store.guid.ToEfi(), kNonVolatile, bytes),
              EFI_SUCCESS)
        << store.name;
  }
  // Boot and driver start follow the loop so that the driver finds the variables already stored.
  // End-of-DXE is signalled only after its entry point has succeeded.
  platform.Boot();
  ASSERT_EQ(platform.machine().StartImage(SetupDriverEntryPoint, {}, &image), EFI_SUCCESS);
  platform.machine().SignalEndOfDxe();
}

void DriverMachine::Poke(std::string_view variable, std::size_t offset, std::uint8_t value) {
  const EFI_GUID guid = VarStoreGuid(variable);
  auto stored = platform.machine().Variables().Find(Wide(variable), guid);
  ASSERT_TRUE(stored.has_value()) << variable << " does not exist";
  ASSERT_LT(offset, stored->data.size()) << variable;
  stored->data[offset] = value;
  // Writes the whole variable back with its own attributes, so only the one byte differs.
  ASSERT_EQ(platform.machine().Variables().Put(stored->name, guid, stored->attributes, stored->data), EFI_SUCCESS)
      << variable;
}

Bytes DriverMachine::Stored(std::string_view variable) {
  auto stored = platform.machine().Variables().Find(Wide(variable), VarStoreGuid(variable));
  return stored ? stored->data : Bytes{};
}

sim::FormBrowser& DriverMachine::Browser() {
  EXPECT_NE(platform.Browser(), nullptr);
  return *platform.Browser();
}

sim::BrowserSession& DriverMachine::Open() {
  // FormSetTable row 1 is "Advanced".
  EFI_HII_HANDLE handle = gSetup.Instances != nullptr ? gSetup.Instances[1].HiiHandle : nullptr;
  EXPECT_NE(handle, nullptr);
  const EFI_STATUS status = Browser().Open(std::span<const EFI_HII_HANDLE>(&handle, 1));
  EXPECT_EQ(status, EFI_SUCCESS) << Browser().LastError();
  EXPECT_NE(Browser().Session(), nullptr);
  return *Browser().Session();
}

}  // namespace advanced
