/*
 * Builds the world the end-to-end suites run in: it reads the varstores out of the compiled forms
 * packages, derives from each one's storage rule what its variable holds before the driver runs,
 * and boots the simulated platform around that. The order matters: non-volatile variables, boot,
 * volatile variables, StartDriver, and only then a browser session, because the form set handles
 * come from the instances of the started driver. A session's copies are edited with StoreIntoCopy
 * and sent with RouteChangedCopiesWhole. ConfigTrafficSpy can be laid over this by swapping
 * protocol function pointers, and its static hooks find their object through one shared pointer.
 */
#include "EndToEndSupport.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "config/ConfigAccess.h"
#include "core/ServiceContext.h"
#include "core/SetupVariables.h"
#include "forms/FormPackages.h"
#include "ifr/Reader.h"
#include "sim/ConfigRouting.h"
#include "sim/ConfigString.h"
#include "sim/Text.h"

namespace e2e {
namespace {

// Variables of the setup namespace that the driver writes at its start.
constexpr std::array<std::u16string_view, 7> kStatusNames = {
    u"PlatformSupport",     u"SetupMiscMemFlags",   u"SetupMemFlags", u"SecurtiyMemFlags",
    u"MudAndSysIdsDisplay", u"RestoreApplyDisplay", u"PwDisplay"};

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof(EFI_GUID)) == 0; }

// A pattern of the variable's own: no two neighbouring bytes alike, none 0.
Bytes PatternFor(std::string_view name, std::size_t size) {
  // The seed is a hash of the name modulo 256, so the same name gives the same bytes in every run
  // and a test can compare against them.
  std::uint8_t seed = 0x5B;
  for (char c : name) seed = static_cast<std::uint8_t>(seed * 31 + static_cast<std::uint8_t>(c));
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    // The step of 37 is odd, so the values repeat only after 256 bytes. Seed 0xDB gives 0xDB, then
    // 0xDB + 0x25 = 0x100, which wraps to 0 and becomes 0x01, then 0x25. The replacement cannot
    // equal a neighbour, since those are 0xDB and 0x25.
    std::uint8_t b = static_cast<std::uint8_t>(seed + 37 * i);
    bytes[i] = b == 0 ? 0x01 : b;
  }
  return bytes;
}

Bytes TextRecord(std::u16string_view text, std::size_t size) {
  Bytes bytes(size, 0);
  // Cut to the record's size, so a longer text would fill it without a terminator. A shorter one
  // is ended and padded by the zeros already there: 13 characters take 26 bytes and the rest stays
  // 0.
  std::memcpy(bytes.data(), text.data(), std::min(size, text.size() * sizeof(char16_t)));
  return bytes;
}

}  // namespace

const char* RuleName(StoreRule rule) {
  switch (rule) {
    case StoreRule::Setting:
      return "setting";
    case StoreRule::Status:
      return "status variable";
    case StoreRule::AcceptedDropped:
      return "accepted, not stored";
    case StoreRule::FactoryHandler:
      return "stored by the factory-data handler";
  }
  // Reached only by a value outside the enumeration. Without a default label, a compiler that
  // warns about unhandled enumerators points here when a rule is added.
  return "?";
}

const char* RowName(std::size_t row) {
  // Indexed by the k...Row constants, so the order has to follow them.
  static const char* const kNames[] = {"UEFI Drivers", "Advanced", "Security", "Main"};
  return row < 4 ? kNames[row] : "?";
}

std::string VarStoreEntry::Label() const {
  char id[16];
  // A 16-bit id prints as six characters, which fits the buffer with its terminator.
  std::snprintf(id, sizeof id, "0x%04X", varStoreId);
  return name + " (" + id + ", " + std::to_string(size) + " bytes, " + RuleName(rule) + ")";
}

StoreRule RuleOf(std::u16string_view name, const EFI_GUID& guid) {
  // RouteConfig tells the factory records by their names alone.
  if (name == u"FactoryConfigFlags") return StoreRule::AcceptedDropped;
  if (name == u"FactoryConfig" || name == u"BuildId") return StoreRule::FactoryHandler;
  // A status variable needs both the namespace and the name. The same name under another GUID
  // falls through to Setting.
  if (SameGuid(guid, SetupVariableGuid)) {
    for (auto status : kStatusNames)
      if (status == name) return StoreRule::Status;
  }
  return StoreRule::Setting;
}

std::u16string InitialFactoryText(std::u16string_view name) {
  // Any name but BuildId gets the second text. InitialVariables asks only for entries with the
  // FactoryHandler rule, so in that use it is the text of FactoryConfig.
  return name == u"BuildId" ? u"BUILD-2045-KX" : u"3A 4b 7F 00 1C 2E";
}

Bytes FactoryRecordOf(const Bytes& merged) {
  Bytes record(merged.size(), 0);
  // Walks whole UTF-16 code units. Writing the bound as i + 1 keeps an empty record from wrapping
  // below zero and leaves an odd last byte at 0.
  for (std::size_t i = 0; i + 1 < merged.size(); i += 2) {
    // Both bytes must be 0, because an ASCII character has a zero high byte of its own. Thus 41 00
    // 00 00 42 00 becomes 41 00 00 00 00 00: what follows the terminator is dropped.
    if (merged[i] == 0 && merged[i + 1] == 0) break;
    record[i] = merged[i];
    record[i + 1] = merged[i + 1];
  }
  return record;
}

// --- Catalogue ------------------------------------------------------------------

Catalogue::Catalogue() {
  // This order decides the order of All(), since an entry is added where it is first met.
  for (std::size_t row : {kMainRow, kSecurityRow, kAdvancedRow, kUefiDriversRow}) {
    const UINT8* array = FormSetTable[row].FormsPackage;
    auto packages = ifr::ReadPackageArray(std::span<const std::uint8_t>(array, PackageArrayLength(array)));
    if (!packages) {
      ADD_FAILURE() << "the forms package of " << RowName(row) << " cannot be read: " << packages.error().ToString();
      // The remaining rows are still catalogued, so one unreadable package does not hide the
      // others.
      continue;
    }
    for (const auto& forms : packages->forms) {
      for (const auto& formSet : forms.formSets) {
        for (const auto& store : formSet.varStores) {
          // Counted before duplicates are merged, so this can exceed the number of distinct
          // entries of the row.
          ++declared_[row];
          const EFI_GUID guid = store.guid.ToEfi();
          // Points into all_ and is valid only until the next push_back, which may move the
          // entries. It is therefore looked up afresh for each declaration.
          VarStoreEntry* entry = nullptr;
          for (auto& known : all_)
            if (SameGuid(known.guid, guid) && known.name == store.name) entry = &known;
          if (entry == nullptr) {
            VarStoreEntry added;
            added.name = store.name;
            added.name16 = sim::Utf16Of(store.name);
            added.guid = guid;
            added.varStoreId = store.varStoreId;
            added.size = store.size;
            // Needs name16, which has to be filled in first.
            added.rule = RuleOf(added.name16, guid);
            all_.push_back(std::move(added));
            entry = &all_.back();
          } else if (entry->size != store.size || entry->varStoreId != store.varStoreId) {
            // The entry keeps the size and id of its first declaration.
            ADD_FAILURE() << store.name << " is declared differently by two form sets";
          }
          // One element per declaration, not per distinct row. Tests take a size of 1 to mean that
          // a single form set declares the varstore.
          entry->rows.push_back(row);
        }
      }
    }
  }
}

const Catalogue& Catalogue::Get() {
  // Built on the first call and unchanged afterwards, so pointers to its entries stay valid across
  // tests and can serve as map keys. A package that cannot be read is reported in whichever test
  // calls first.
  static const Catalogue catalogue;
  return catalogue;
}

std::vector<const VarStoreEntry*> Catalogue::OfRow(std::size_t row) const {
  // Declaration order of the row: read again from its package.
  std::vector<const VarStoreEntry*> out;
  const UINT8* array = FormSetTable[row].FormsPackage;
  auto packages = ifr::ReadPackageArray(std::span<const std::uint8_t>(array, PackageArrayLength(array)));
  // No failure is recorded here, because the constructor has already reported the unreadable
  // package.
  if (!packages) return out;
  for (const auto& forms : packages->forms)
    for (const auto& formSet : forms.formSets)
      for (const auto& store : formSet.varStores) {
        // Maps the declaration to the shared entry, so callers get the same pointers as from Find.
        // A varstore declared twice in the row appears twice.
        const VarStoreEntry* entry = Find(store.guid.ToEfi(), store.name);
        if (entry != nullptr) out.push_back(entry);
      }
  return out;
}

const VarStoreEntry* Catalogue::Find(const EFI_GUID& guid, std::string_view name) const {
  for (const auto& entry : all_)
    if (SameGuid(entry.guid, guid) && entry.name == name) return &entry;
  return nullptr;
}

std::vector<sim::Variable> InitialVariables() {
  std::vector<sim::Variable> out;
  for (const VarStoreEntry& entry : Catalogue::Get().All()) {
    // Left out so that a status variable found after the start was written by the driver and not
    // by this setup.
    if (entry.rule == StoreRule::Status) continue;
    if (entry.name16 == u"KxCpuFlags") continue;  // volatile: put after the boot
    // FactoryConfigFlags takes the pattern branch, as its rule is AcceptedDropped and not
    // FactoryHandler.
    Bytes data = entry.rule == StoreRule::FactoryHandler ? TextRecord(InitialFactoryText(entry.name16), entry.size)
                                                         : PatternFor(entry.name, entry.size);
    out.push_back(sim::Variable{entry.name16, entry.guid, kNonVolatile, std::move(data)});
  }
  const char language[] = "en-US";
  // sizeof counts the terminator, so the variable holds 6 bytes.
  out.push_back(sim::Variable{u"PlatformLang", gEfiGlobalVariableGuid, kNonVolatile,
                              Bytes(language, language + sizeof(language))});
  return out;
}

std::vector<sim::Variable> InitialVolatileVariables() {
  std::vector<sim::Variable> out;
  // Nothing is put when the forms do not declare the varstore, as its size is known only from
  // there.
  if (const VarStoreEntry* flags = Catalogue::Get().Find(SetupVariableGuid, "KxCpuFlags")) {
    out.push_back(sim::Variable{flags->name16, flags->guid, kVolatile, PatternFor(flags->name, flags->size)});
  }
  // Another driver wrote a display variable earlier in the boot; the
  // driver's start puts it back to zero.
  out.push_back(sim::Variable{u"PwDisplay", SetupVariableGuid, kVolatile, Bytes{0x01, 0x01}});
  return out;
}

// --- Spy ----------------------------------------------------------------------------

ConfigTrafficSpy::ConfigTrafficSpy(sim::Platform& platform)
    : routing_(platform.Routing() != nullptr ? platform.Routing()->Protocol() : nullptr) {
  EXPECT_EQ(active_, nullptr) << "one traffic spy at a time";
  active_ = this;
  if (routing_ != nullptr) {
    // Saved before the hooks go in. Otherwise the hooks would forward to themselves without end.
    saved_ = *routing_;
    routing_->ExtractConfig = &RoutingExtract;
    routing_->RouteConfig = &RoutingRoute;
  }
  // The driver layer is hooked only if the instances exist already, so a spy meant to see it has
  // to be created after StartDriver.
  if (gSetup.Instances != nullptr) {
    for (std::size_t row = 0; row < FORM_SET_COUNT; ++row) {
      gSetup.Instances[row].ConfigAccess.ExtractConfig = &DriverExtract;
      gSetup.Instances[row].ConfigAccess.RouteConfig = &DriverRoute;
    }
  }
}

ConfigTrafficSpy::~ConfigTrafficSpy() {
  if (routing_ != nullptr) {
    routing_->ExtractConfig = saved_.ExtractConfig;
    routing_->RouteConfig = saved_.RouteConfig;
  }
  // The pointer is read again, because the instances may have gone since construction. The
  // driver's own functions are put back by name, so no copy of them was saved.
  if (gSetup.Instances != nullptr) {
    for (std::size_t row = 0; row < FORM_SET_COUNT; ++row) {
      gSetup.Instances[row].ConfigAccess.ExtractConfig = &ExtractConfig;
      gSetup.Instances[row].ConfigAccess.RouteConfig = &RouteConfig;
    }
  }
  active_ = nullptr;
}

void ConfigTrafficSpy::Record(Layer layer, Kind kind, const EFI_HII_CONFIG_ACCESS_PROTOCOL* access, const CHAR16* input,
                              const CHAR16* results, EFI_STATUS status) {
  Call call;
  call.layer = layer;
  call.kind = kind;
  if (access != nullptr && gSetup.Instances != nullptr) {
    // The instance is recognised by the address of its protocol member. Routing calls pass null
    // here and keep row empty.
    for (std::size_t row = 0; row < FORM_SET_COUNT; ++row)
      if (access == &gSetup.Instances[row].ConfigAccess) call.row = row;
  }
  if (input != nullptr) {
    call.input = std::u16string(sim::ViewOf(input));
    // An unreadable header leaves the name empty and the GUID zero, but the call is still recorded
    // with its input and status.
    if (auto header = sim::ParseConfigHdr(call.input)) {
      call.guid = header->guid;
      call.name = header->name;
    }
  }
  // Copied, because the caller owns the results string and may free it right after the call.
  if (results != nullptr) call.results = std::u16string(sim::ViewOf(results));
  call.status = status;
  calls_.push_back(std::move(call));
}

std::vector<ConfigTrafficSpy::Call> ConfigTrafficSpy::Of(Layer layer, Kind kind, const EFI_GUID& guid,
                                                         std::u16string_view name) const {
  // The matches are copies in recorded order, so they outlive a later Clear().
  std::vector<Call> out;
  for (const Call& call : calls_)
    if (call.layer == layer && call.kind == kind && SameGuid(call.guid, guid) && call.name == name) out.push_back(call);
  return out;
}

EFI_STATUS EFIAPI ConfigTrafficSpy::RoutingExtract(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* Request,
                                                   CHAR16** Progress, CHAR16** Results) {
  // The input is recorded first: the driver may be handed a copy only, but
  // a caller's string is its own.
  const std::u16string input = Request != nullptr ? std::u16string(sim::ViewOf(Request)) : std::u16string();
  // The record is added after the call returns. Driver calls made by the routing service meanwhile
  // are therefore listed before the routing call that caused them.
  const EFI_STATUS status = active_->saved_.ExtractConfig(This, Request, Progress, Results);
  active_->Record(Layer::Routing, Kind::Extract, nullptr, Request != nullptr ? input.c_str() : nullptr,
                  status == EFI_SUCCESS && Results != nullptr ? *Results : nullptr, status);
  return status;
}

EFI_STATUS EFIAPI ConfigTrafficSpy::RoutingRoute(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This,
                                                 const CHAR16* Configuration, CHAR16** Progress) {
  const std::u16string input = Configuration != nullptr ? std::u16string(sim::ViewOf(Configuration)) : std::u16string();
  const EFI_STATUS status = active_->saved_.RouteConfig(This, Configuration, Progress);
  active_->Record(Layer::Routing, Kind::Route, nullptr, Configuration != nullptr ? input.c_str() : nullptr, nullptr,
                  status);
  return status;
}

EFI_STATUS EFIAPI ConfigTrafficSpy::DriverExtract(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Request,
                                                  CHAR16** Progress, CHAR16** Results) {
  const std::u16string input = Request != nullptr ? std::u16string(sim::ViewOf(Request)) : std::u16string();
  // Calls the driver's function directly, since the pointer in the instance now leads back to this
  // hook.
  const EFI_STATUS status = ExtractConfig(This, Request, Progress, Results);
  active_->Record(Layer::Driver, Kind::Extract, This, Request != nullptr ? input.c_str() : nullptr,
                  status == EFI_SUCCESS && Results != nullptr ? *Results : nullptr, status);
  return status;
}

EFI_STATUS EFIAPI ConfigTrafficSpy::DriverRoute(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Configuration,
                                                CHAR16** Progress) {
  // Taken before the call, because the driver may write into the string it is handed.
  const std::u16string input = Configuration != nullptr ? std::u16string(sim::ViewOf(Configuration)) : std::u16string();
  const EFI_STATUS status = RouteConfig(This, Configuration, Progress);
  active_->Record(Layer::Driver, Kind::Route, This, Configuration != nullptr ? input.c_str() : nullptr, nullptr,
                  status);
  return status;
}

// --- Fixture ------------------------------------------------------------------------

EndToEnd::EndToEnd(sim::PlatformOptions options) : platform(std::move(options)) {}

void EndToEnd::SetUp() {
  for (const sim::Variable& v : InitialVariables()) {
    ASSERT_EQ(machine().Variables().Put(v.name, v.guid, v.attributes, v.data), EFI_SUCCESS) << sim::Utf8Of(v.name);
  }
  // Comes between the two lists: volatile variables do not survive a boot, while the driver must
  // find the settings when it starts.
  platform.Boot();
  for (const sim::Variable& v : InitialVolatileVariables()) {
    ASSERT_EQ(machine().Variables().Put(v.name, v.guid, v.attributes, v.data), EFI_SUCCESS) << sim::Utf8Of(v.name);
  }
}

void EndToEnd::TearDown() {
  // Closes a session that a test left open, while the platform is still alive.
  if (platform.Browser() != nullptr && platform.Browser()->Session() != nullptr) platform.Browser()->Close();
}

void EndToEnd::StartDriver() {
  // A failed start returns here, so End-of-DXE is not signalled.
  ASSERT_EQ(machine().StartImage(SetupDriverEntryPoint, {}, &image), EFI_SUCCESS);
  machine().SignalEndOfDxe();
}

sim::FormBrowser& EndToEnd::browser() {
  EXPECT_NE(platform.Browser(), nullptr);
  return *platform.Browser();
}

sim::SiblingSet& EndToEnd::siblings() {
  EXPECT_NE(platform.Siblings(), nullptr);
  return *platform.Siblings();
}

EFI_HII_HANDLE EndToEnd::HiiHandleOfRow(std::size_t row) const {
  // Null until the driver has started. The row is not checked against FORM_SET_COUNT.
  return gSetup.Instances != nullptr ? gSetup.Instances[row].HiiHandle : nullptr;
}

std::optional<sim::Variable> EndToEnd::Variable(const VarStoreEntry& entry) {
  return platform.machine().Variables().Find(entry.name16, entry.guid);
}

sim::BrowserSession& EndToEnd::Open(std::vector<std::size_t> rows) {
  std::vector<EFI_HII_HANDLE> handles;
  for (std::size_t row : rows) handles.push_back(HiiHandleOfRow(row));
  const EFI_STATUS status = browser().Open(handles);
  EXPECT_EQ(status, EFI_SUCCESS) << browser().LastError();
  EXPECT_NE(browser().Session(), nullptr);
  return *browser().Session();
}

EFI_STATUS EndToEnd::StoreIntoCopy(const EFI_GUID& guid, std::u16string_view name,
                                   const std::map<std::size_t, std::uint8_t>& bytes) {
  std::u16string body;
  for (const auto& [offset, value] : bytes) {
    const std::uint8_t field[1] = {value};
    // The map yields ascending offsets, and each byte becomes its own element of width 1, even
    // when offsets are adjacent.
    body += sim::MakeBlockResponseElement(offset, field);
  }
  if (!body.empty()) body.erase(0, 1);  // the store takes the elements without a leading '&'
  // A view need not end in a NUL, which the callback's name argument requires.
  const std::u16string varName(name);
  // In bytes and with the terminator: 10 characters give 22. An empty map still makes the call,
  // with a size of 2.
  UINTN size = (body.size() + 1) * sizeof(CHAR16);
  return browser().BrowserCallback(&size, reinterpret_cast<CHAR16*>(body.data()), FALSE, &guid,
                                   reinterpret_cast<const CHAR16*>(varName.c_str()));
}

sim::SubmitReport EndToEnd::RouteChangedCopiesWhole() {
  sim::SubmitReport report;
  sim::BrowserSession* session = browser().Session();
  EXPECT_NE(session, nullptr) << "no session is open";
  if (session == nullptr) return report;
  // The same protocol object the spy hooks, so an active spy records each RouteConfig sent from
  // here.
  EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = platform.Routing()->Protocol();
  for (const sim::VarStoreCopy& copy : session->Copies()) {
    // Neither field is updated below, so a second call sends the same copies again.
    if (copy.size == 0 || copy.bytes == copy.committed) continue;
    sim::VarStoreSubmit result;
    result.guid = copy.guid;
    result.name = copy.name;
    const auto path = machine().DevicePathOf(session->DriverHandle(copy.formSet));
    const std::u16string name16(copy.name.begin(), copy.name.end());
    const sim::BlockRange whole{0, copy.size};
    const std::u16string request =
        sim::MakeBlockRequest(sim::MakeConfigHdr(copy.guid, name16, path.value_or(Bytes{})), std::span(&whole, 1));
    CHAR16* config = nullptr;
    CHAR16* progress = nullptr;
    machine().MakeCurrent();
    result.status = routing->BlockToConfig(routing, request.c_str(), copy.bytes.data(), copy.size, &config, &progress);
    if (result.status == EFI_SUCCESS && config != nullptr) {
      result.configuration = sim::ViewOf(config);
      // The text has been copied into the result by now. Releasing the buffer before the store
      // keeps it out of the pool balance even if the store fails.
      machine().Allocator().Free(config);
      result.status = routing->RouteConfig(routing, result.configuration.c_str(), &progress);
    }
    if (EFI_ERROR(result.status)) {
      result.error = platform.Routing()->LastError();
      // Keeps the first error only, and the loop goes on. Later varstores are still sent, which
      // lets a test check that one failing allocation costs at most one of them.
      if (report.status == EFI_SUCCESS) report.status = result.status;
    }
    report.varStores.push_back(std::move(result));
  }
  return report;
}

}  // namespace e2e
