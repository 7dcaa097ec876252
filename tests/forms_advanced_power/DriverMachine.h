// The driver on the standard simulated platform, with every variable the
// Advanced form set declares in place (settings all zero unless a test puts
// other bytes), started and past End-of-DXE, and the simulated form browser
// open on "Advanced". The driver's own status variables are the ones it
// writes at its start; a test overwrites their bytes as other firmware does
// before the menus show.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "efi/Uefi.h"
#include "sim/Browser.h"
#include "sim/Platform.h"

namespace advanced {

using Bytes = std::vector<std::uint8_t>;

class DriverMachine : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Boots with the variables (each varstore of the form set, zero bytes or
  // the given initial content) and starts the driver.
  void Start(const std::map<std::string, Bytes>& initial = {});
  // Replaces one byte of a stored variable, keeping its attributes.
  void Poke(std::string_view variable, std::size_t offset, std::uint8_t value);
  // The stored bytes of a variable of the form set (empty when absent).
  Bytes Stored(std::string_view variable);
  // Opens the browser on "Advanced" (form set 0 of the session).
  sim::BrowserSession& Open();
  sim::FormBrowser& Browser();

  sim::Platform platform;
  EFI_HANDLE image = nullptr;
};

// The GUID of the form set's varstore of that name.
EFI_GUID VarStoreGuid(std::string_view variable);
std::u16string Wide(std::string_view ascii);

}  // namespace advanced
