// Shared pieces of the form browser tests: a booted machine with the HII
// database, the routing service and the browser, and a fake driver whose
// configuration access serves varstores kept in a std::map.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "IfrBuilder.h"
#include "TestForms.h"
#include "efi/Uefi.h"
#include "sim/Browser.h"
#include "sim/ConfigRouting.h"
#include "sim/ConfigString.h"
#include "sim/HiiDatabase.h"
#include "sim/Machine.h"

namespace browser_test {

inline constexpr EFI_GUID kPathA = {0xB2B2B2B2, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
inline constexpr EFI_GUID kPathB = {0xB2B2B2B2, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};
inline constexpr EFI_GUID kOtherGuid = {0xC3C3C3C3, 0x0003, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x03}};

inline std::string A(std::u16string_view text) { return sim::ToUtf8(text); }
inline std::u16string U(std::string_view text) { return sim::ToUtf16(text); }

// One call of the fake driver's Callback.
struct DriverCall {
  EFI_BROWSER_ACTION action;
  EFI_QUESTION_ID questionId;
  UINT8 type;
  EFI_IFR_TYPE_VALUE value;
};

// A driver with one configuration-access interface on a handle with a
// vendor device path. ExtractConfig and RouteConfig serve `varStores`
// (by the NAME of the request) with the routing service's conversions;
// Callback records every call and answers with `onCallback` (default:
// EFI_UNSUPPORTED).
class FakeDriver {
 public:
  using CallbackFn =
      std::function<EFI_STATUS(const DriverCall& call, EFI_IFR_TYPE_VALUE* value, EFI_BROWSER_ACTION_REQUEST* request)>;

  FakeDriver(sim::Machine& machine, EFI_HII_CONFIG_ROUTING_PROTOCOL* routing, const EFI_GUID& pathGuid)
      : machine_(machine), routing_(routing) {
    access_.owner = this;
    VENDOR_DEVICE_PATH node{{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {20, 0}}, pathGuid};
    const EFI_DEVICE_PATH_PROTOCOL end{END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
    path_.resize(sizeof node + sizeof end);
    std::memcpy(path_.data(), &node, sizeof node);
    std::memcpy(path_.data() + sizeof node, &end, sizeof end);
    EXPECT_EQ(machine.InstallProtocol(&handle_, gEfiDevicePathProtocolGuid, path_.data()), EFI_SUCCESS);
    EXPECT_EQ(machine.InstallProtocol(&handle_, gEfiHiiConfigAccessProtocolGuid, &access_.protocol), EFI_SUCCESS);
  }
  FakeDriver(const FakeDriver&) = delete;
  FakeDriver& operator=(const FakeDriver&) = delete;

  EFI_HANDLE Handle() const { return handle_; }
  const Bytes& DevicePath() const { return path_; }
  const EFI_HII_CONFIG_ACCESS_PROTOCOL* Access() const { return &access_.protocol; }

  std::map<std::string, Bytes> varStores;
  std::vector<std::string> extractRequests;  // every request, as received
  std::vector<std::string> routeConfigs;     // every configuration, as received
  std::vector<DriverCall> calls;
  CallbackFn onCallback;
  EFI_STATUS routeStatus = EFI_SUCCESS;  // forced RouteConfig result (EFI_SUCCESS: store)

  // The actions of the recorded calls for one question, in order.
  std::vector<EFI_BROWSER_ACTION> ActionsFor(EFI_QUESTION_ID questionId) const {
    std::vector<EFI_BROWSER_ACTION> out;
    for (const DriverCall& c : calls)
      if (c.questionId == questionId) out.push_back(c.action);
    return out;
  }

 private:
  struct Wrapper {
    EFI_HII_CONFIG_ACCESS_PROTOCOL protocol{ExtractEntry, RouteEntry, CallbackEntry};
    FakeDriver* owner = nullptr;
  };
  static FakeDriver* Owner(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This) {
    return reinterpret_cast<const Wrapper*>(This)->owner;
  }
  static std::optional<std::string> NameOf(const CHAR16* text) {
    auto header = sim::ParseConfigHdr(sim::ViewOf(text));
    if (!header) return std::nullopt;
    return sim::ToUtf8(header->name);
  }

  static EFI_STATUS EFIAPI ExtractEntry(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Request,
                                        CHAR16** Progress, CHAR16** Results) {
    FakeDriver* self = Owner(This);
    if (Request == nullptr || Progress == nullptr || Results == nullptr) return EFI_INVALID_PARAMETER;
    *Progress = const_cast<CHAR16*>(Request);
    self->extractRequests.push_back(sim::ToUtf8(sim::ViewOf(Request)));
    std::optional<std::string> name = NameOf(Request);
    if (!name) return EFI_INVALID_PARAMETER;
    auto it = self->varStores.find(*name);
    if (it == self->varStores.end()) return EFI_NOT_FOUND;
    return self->routing_->BlockToConfig(self->routing_, Request, it->second.data(), it->second.size(), Results,
                                         Progress);
  }
  static EFI_STATUS EFIAPI RouteEntry(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Configuration,
                                      CHAR16** Progress) {
    FakeDriver* self = Owner(This);
    if (Configuration == nullptr || Progress == nullptr) return EFI_INVALID_PARAMETER;
    *Progress = const_cast<CHAR16*>(Configuration);
    self->routeConfigs.push_back(sim::ToUtf8(sim::ViewOf(Configuration)));
    if (self->routeStatus != EFI_SUCCESS) return self->routeStatus;
    std::optional<std::string> name = NameOf(Configuration);
    if (!name) return EFI_INVALID_PARAMETER;
    auto it = self->varStores.find(*name);
    if (it == self->varStores.end()) return EFI_NOT_FOUND;
    Bytes merged = it->second;
    UINTN size = merged.size();
    EFI_STATUS status = self->routing_->ConfigToBlock(self->routing_, Configuration, merged.data(), &size, Progress);
    if (status == EFI_SUCCESS) it->second = merged;
    return status;
  }
  static EFI_STATUS EFIAPI CallbackEntry(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, EFI_BROWSER_ACTION Action,
                                         EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE* Value,
                                         EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
    FakeDriver* self = Owner(This);
    DriverCall call{Action, QuestionId, Type, Value != nullptr ? *Value : EFI_IFR_TYPE_VALUE{}};
    self->calls.push_back(call);
    if (!self->onCallback) return EFI_UNSUPPORTED;
    return self->onCallback(call, Value, ActionRequest);
  }

  [[maybe_unused]] sim::Machine& machine_;  // the machine the fake lives in
  EFI_HII_CONFIG_ROUTING_PROTOCOL* routing_;
  Wrapper access_;
  Bytes path_;
  EFI_HANDLE handle_ = nullptr;
};

// A booted machine with the HII database, the routing service (its
// resolver wired as the platform wires it) and the browser installed.
class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.Boot();
    routing = std::make_unique<sim::ConfigRouting>(machine.Allocator());
    routing->SetResolver([this](std::span<const std::uint8_t> path) -> const EFI_HII_CONFIG_ACCESS_PROTOCOL* {
      EFI_HANDLE handle = machine.FindHandleByDevicePath(path);
      if (handle == nullptr) return nullptr;
      for (const sim::PackageListInfo& list : database.PackageLists()) {
        if (list.DriverHandle == handle) {
          return static_cast<const EFI_HII_CONFIG_ACCESS_PROTOCOL*>(
              machine.FindProtocol(handle, gEfiHiiConfigAccessProtocolGuid));
        }
      }
      return nullptr;
    });
    browser = sim::InstallFormBrowser(machine, database, *routing, &browserHandle);
    protocol = browser->Protocol();
  }

  // Creates a driver and registers a package list with the forms package
  // and a small English string package under its handle.
  FakeDriver& AddDriver(const Bytes& formsPackage, const EFI_GUID& pathGuid = kPathA,
                        const EFI_GUID& listGuid = kFormSetA) {
    drivers.push_back(std::make_unique<FakeDriver>(machine, routing->Protocol(), pathGuid));
    FakeDriver& driver = *drivers.back();
    const Bytes strings = ifrtest::StringsBuilder("en-US").String(u"English").String(u"Prompt").EndBlock().Package();
    const Bytes list = ifrtest::PackageList(listGuid, {strings, formsPackage});
    EFI_HII_HANDLE handle = nullptr;
    EXPECT_EQ(database.NewPackageList(reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()),
                                      driver.Handle(), &handle),
              EFI_SUCCESS)
        << database.LastError();
    hiiHandles.push_back(handle);
    return driver;
  }

  // Opens a session on the first registered package list.
  sim::BrowserSession& OpenFirst(EFI_FORM_ID formId = 0) {
    EXPECT_EQ(browser->Open(std::span(hiiHandles.data(), 1), nullptr, formId), EFI_SUCCESS) << browser->LastError();
    EXPECT_NE(browser->Session(), nullptr);
    return *browser->Session();
  }

  // BrowserCallback through the protocol, retrieving into a string.
  EFI_STATUS Retrieve(std::u16string* body, const EFI_GUID* guid, const CHAR16* name) {
    UINTN size = 0;
    CHAR16 probe = 0;
    EFI_STATUS status = protocol->BrowserCallback(protocol, &size, &probe, TRUE, guid, name);
    if (status != EFI_BUFFER_TOO_SMALL) return status;
    std::vector<CHAR16> buffer(size / sizeof(CHAR16));
    status = protocol->BrowserCallback(protocol, &size, buffer.data(), TRUE, guid, name);
    if (status == EFI_SUCCESS) *body = sim::ViewOf(buffer.data());
    return status;
  }
  EFI_STATUS Store(const std::u16string& body, const EFI_GUID* guid, const CHAR16* name) {
    UINTN size = (body.size() + 1) * sizeof(CHAR16);
    std::u16string copy = body;
    return protocol->BrowserCallback(protocol, &size, copy.data(), FALSE, guid, name);
  }

  sim::Machine machine;
  sim::HiiDatabase database;
  std::unique_ptr<sim::ConfigRouting> routing;
  std::shared_ptr<sim::FormBrowser> browser;
  EFI_FORM_BROWSER2_PROTOCOL* protocol = nullptr;
  EFI_HANDLE browserHandle = nullptr;
  std::vector<std::unique_ptr<FakeDriver>> drivers;
  std::vector<EFI_HII_HANDLE> hiiHandles;
};

// BrowserTest with a driver serving BasicFormSet with the usual contents of
// its three varstores.
class BasicSessionTest : public BrowserTest {
 protected:
  // Creates that driver and opens a session on its form set.
  sim::BrowserSession& OpenBasic() {
    driver = &AddDriver(BasicFormSet());
    driver->varStores["Setup"] = SetupBytes();
    driver->varStores["Other"] = OtherBytes();
    driver->varStores["Spare"] = SpareBytes();
    return OpenFirst();
  }

  FakeDriver* driver = nullptr;
};

// The number a question shows, or a failure naming why there is none.
inline std::uint64_t NumberOf(sim::BrowserSession& session, std::size_t formSet, EFI_QUESTION_ID id) {
  auto value = session.Value(formSet, id);
  EXPECT_TRUE(value.ok()) << (value.ok() ? "" : value.error().message);
  if (!value.ok()) return ~std::uint64_t{0};
  const std::uint64_t* number = std::get_if<std::uint64_t>(&*value);
  EXPECT_NE(number, nullptr) << "question " << id << " does not hold a number";
  return number == nullptr ? ~std::uint64_t{0} : *number;
}

}  // namespace browser_test
