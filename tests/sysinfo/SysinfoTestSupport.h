// The standard platform with an SMBIOS table the test builds, the driver
// started on it, and the system-information fill triggered; texts read
// back from the Main package list through the directory table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ServiceContext.h"
#include "forms/FormPackages.h"
#include "sim/HiiDatabase.h"
#include "sim/Platform.h"
#include "sim/Siblings.h"
#include "sim/Smbios.h"
#include "sim/StringUpdate.h"
#include "sim/Text.h"
#include "sysinfo/DynamicStringDirectory.h"

namespace sysinfotest {

using Bytes = std::vector<std::uint8_t>;
using sim::SmbiosFields;
using sim::SmbiosStructure;

inline constexpr EFI_GUID kSetupGuid = {0xFB3B9ECE, 0x4ABA, 0x4933, {0xB4, 0x9D, 0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51}};
inline constexpr EFI_GUID kFactoryGuid = {0x20AB3EB1, 0x3C8F, 0x4A4C, {0xB8, 0x7E, 0x37, 0x24, 0x26, 0x06, 0x6D, 0x97}};
inline constexpr EFI_GUID kManufacturingGuid = {
    0x8C372886, 0xD814, 0x4E20, {0xA7, 0xC9, 0x88, 0xF1, 0xA7, 0x62, 0x95, 0xFA}};
inline constexpr UINT32 kVolatile = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
inline constexpr UINT32 kNonVolatile = EFI_VARIABLE_NON_VOLATILE | kVolatile;

// A string of a structure under construction: present texts get the next
// string number, an absent one a number past the set.
class Strings {
 public:
  std::uint8_t Add(const std::optional<std::string>& text) {
    if (!text) {
      absent_ = true;
      return 0xF0;
    }
    list_.push_back(*text);
    return static_cast<std::uint8_t>(list_.size());
  }
  std::vector<std::string> Take() const { return list_; }

 private:
  std::vector<std::string> list_;
  bool absent_ = false;
};

inline SmbiosStructure Bios(std::optional<std::string> version, std::optional<std::string> date,
                            std::uint16_t handle = 0x0000) {
  Strings s;
  SmbiosFields f(0x18);
  f.Byte(4, s.Add("Vendor")).Byte(5, s.Add(version)).Byte(8, s.Add(date));
  return {0, handle, f.Take(), s.Take()};
}

inline SmbiosStructure Baseboard(std::optional<std::string> product, std::optional<std::string> serial,
                                 std::uint16_t handle = 0x0200) {
  Strings s;
  SmbiosFields f(0x0F);
  f.Byte(4, s.Add("Maker")).Byte(5, s.Add(product)).Byte(7, s.Add(serial));
  return {2, handle, f.Take(), s.Take()};
}

inline SmbiosStructure Enclosure(std::optional<std::string> tag, std::uint16_t handle = 0x0300) {
  Strings s;
  SmbiosFields f(0x15);
  f.Byte(4, s.Add("Maker")).Byte(5, 3).Byte(8, s.Add(tag));
  return {3, handle, f.Take(), s.Take()};
}

struct ProcessorSpec {
  std::optional<std::string> version = "Test Processor";
  std::uint32_t signature = 0x000906EA;
  std::uint16_t speed = 2400;
  std::uint16_t l1 = 0x0700;
  std::uint16_t l2 = 0x0702;
  std::uint16_t l3 = 0x0703;
  std::uint16_t handle = 0x0400;
};

inline SmbiosStructure Processor(const ProcessorSpec& p) {
  Strings s;
  SmbiosFields f(0x2A);
  f.Byte(4, s.Add("Socket")).Byte(7, s.Add("Maker")).Dword(8, p.signature).Byte(0x10, s.Add(p.version))
      .Word(0x16, p.speed).Word(0x1A, p.l1).Word(0x1C, p.l2).Word(0x1E, p.l3);
  return {4, p.handle, f.Take(), s.Take()};
}

// Configuration bits 1:0 = level - 1; kind: 3 instruction, 4 data, 5 unified.
inline SmbiosStructure Cache(std::uint16_t handle, std::uint16_t level, std::uint16_t size, std::uint8_t kind) {
  SmbiosFields f(0x13);
  f.Word(5, static_cast<std::uint16_t>(0x0180 | (level - 1))).Word(7, size).Word(9, size).Byte(0x11, kind);
  return {7, handle, f.Take(), {}};
}

inline SmbiosStructure MemoryArray(std::uint16_t handle, std::uint16_t devices) {
  SmbiosFields f(0x17);
  f.Byte(4, 3).Byte(5, 3).Word(0x0D, devices);
  return {16, handle, f.Take(), {}};
}

struct DeviceSpec {
  std::uint16_t handle = 0x1100;
  std::uint16_t array = 0x1000;
  std::uint16_t size = 8192;
  std::uint32_t extendedSize = 0;
  std::optional<std::string> locator = "DIMM1";
  std::optional<std::string> maker = "Maker";
  std::uint16_t speed = 2666;
  std::uint16_t configured = 2400;
  std::uint8_t length = 0x28;
};

inline SmbiosStructure MemoryDevice(const DeviceSpec& d) {
  Strings s;
  SmbiosFields f(d.length);
  f.Word(4, d.array).Word(0x0C, d.size).Byte(0x10, s.Add(d.locator)).Word(0x15, d.speed).Byte(0x17, s.Add(d.maker));
  if (d.length >= 0x20) f.Dword(0x1C, d.extendedSize);
  if (d.length >= 0x22) f.Word(0x20, d.configured);
  return {17, d.handle, f.Take(), s.Take()};
}

inline SmbiosStructure MappedAddress(std::uint32_t startKb, std::uint32_t endKb, std::uint16_t handle = 0x1300) {
  SmbiosFields f(0x1F);
  f.Dword(4, startKb).Dword(8, endKb).Word(0x0C, 0x1000).Byte(0x0E, 1);
  return {19, handle, f.Take(), {}};
}

inline std::vector<std::uint8_t> Utf16Bytes(std::u16string_view text, std::size_t size) {
  std::vector<std::uint8_t> bytes(size, 0);
  for (std::size_t i = 0; i < text.size() && 2 * i + 1 < size; ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(text[i]);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
  }
  return bytes;
}

struct PutVariable {
  std::u16string name;
  EFI_GUID guid;
  UINT32 attributes;
  Bytes data;
};

struct StartOptions {
  std::vector<SmbiosStructure> structures;
  std::optional<sim::SmbiosTable> table;  // used instead of the structures
  std::vector<PutVariable> variables;     // put after the boot, before the driver starts
  bool smbios = true;
  bool stringUpdate = true;
  bool trigger = true;  // install SystemInfoReadyProtocol after the start
  // Changes to the machine before the first boot (clock, chipset).
  std::function<void(sim::Platform&)> beforeBoot;

  StartOptions& Structures(std::vector<SmbiosStructure> v) { structures = std::move(v); return *this; }
  StartOptions& Table(sim::SmbiosTable t) { table = std::move(t); return *this; }
  StartOptions& Variables(std::vector<PutVariable> v) { variables = std::move(v); return *this; }
  StartOptions& Smbios(bool on) { smbios = on; return *this; }
  StartOptions& StringUpdate(bool on) { stringUpdate = on; return *this; }
  StartOptions& Trigger(bool on) { trigger = on; return *this; }
  StartOptions& BeforeBoot(std::function<void(sim::Platform&)> f) { beforeBoot = std::move(f); return *this; }
};

class SysinfoTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!platform) return;
    std::string errors;
    for (const auto& e : platform->machine().Errors().Entries()) errors += e + "\n";
    EXPECT_TRUE(platform->machine().Errors().Empty()) << errors;
  }

  void Start(const StartOptions& options) {
    sim::PlatformOptions platformOptions;
    sim::MachineProfile profile = sim::MachineProfile::Default();
    profile.smbios = options.table ? *options.table : sim::SmbiosTable::Build(options.structures);
    platformOptions.profile = profile;
    platformOptions.smbios = options.smbios;
    platformOptions.siblingPresence.stringUpdate = options.stringUpdate;
    platform = std::make_unique<sim::Platform>(platformOptions);
    if (options.beforeBoot) options.beforeBoot(*platform);
    StartedOptions = options;
    BootAndStart();
  }

  // A boot of the same machine (a reset): variables put again, driver
  // started, trigger installed when the options say so.
  void BootAndStart() {
    platform->Boot();
    for (const auto& v : StartedOptions.variables) {
      ASSERT_EQ(platform->machine().Variables().Put(v.name, v.guid, v.attributes, v.data), EFI_SUCCESS);
    }
    ASSERT_EQ(platform->machine().StartImage(SetupDriverEntryPoint), EFI_SUCCESS);
    Updates()->ClearCalls();
    if (StartedOptions.trigger) Trigger();
  }

  void Trigger() { ASSERT_EQ(sim::InstallSystemInfoReady(platform->machine()), EFI_SUCCESS); }

  sim::StringUpdateService* Updates() { return platform->Siblings()->stringUpdate.get(); }

  static const DynamicStringEntry& Entry(UINTN key) {
    for (const auto& entry : DynamicStringDirectory)
      if (entry.Key == key) return entry;
    throw std::out_of_range("no such key");
  }

  EFI_HII_HANDLE MainList() {
    const auto handles = platform->Hii()->HandlesForGuid(MainFormSetGuid);
    return handles.empty() ? nullptr : handles[0];
  }

  // The text of the key's string in Main's package list.
  std::string Text(UINTN key, const char* language = "en-US") {
    const auto text = platform->Hii()->LookupString(MainList(), language, static_cast<EFI_STRING_ID>(Entry(key).StringId));
    return text ? sim::Utf8Of(*text) : std::string("<none>");
  }

  // How often the fill handed the key to the update service.
  std::size_t Sets(UINTN key) {
    std::size_t count = 0;
    for (const auto& call : Updates()->Calls())
      if (call.key == key) ++count;
    return count;
  }

  std::optional<sim::Variable> Variable(std::u16string_view name, const EFI_GUID& guid = kSetupGuid) {
    return platform->machine().Variables().Find(name, guid);
  }
  Bytes Data(std::u16string_view name, const EFI_GUID& guid = kSetupGuid) {
    auto v = Variable(name, guid);
    return v ? v->data : Bytes{};
  }

  std::unique_ptr<sim::Platform> platform;
  StartOptions StartedOptions;
};

}  // namespace sysinfotest
