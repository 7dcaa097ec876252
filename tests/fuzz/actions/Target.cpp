// What the action items read, with any contents, run through the driver's
// Callback: the variables the handlers and the dispatcher read themselves
// (KX_AudioAlert, SmcInProgress, KX_IsTextModeUefiDriver,
// KX_SecurityOptions), the browser's copies of the varstores they read
// (KX_MUD, KX_TAGS, FactoryConfig, BuildId, KX_BootOptions,
// KX_SecurityOptions, and every other one for "Save Custom Defaults"), the
// extended CMOS bank behind the hardware seam, the stored passwords, the
// clear-password jumper, and the texts typed into the machine-data and
// tag boxes and the password dialogues (or the entry box failing).
//
// Input: byte 0 the action (an index into kActions), byte 1 flags (bit 0
// an administrator password "Admin#Pass7" is set, bit 1 a power-on
// password "PowerOn#Pass3", bit 2 the clear-password jumper is removed),
// then records, each a kind byte and its operands:
//   0: a variable stored anew, replacing any of its name (index into
//      kVariables, attribute choice, 16-bit size modulo 700, the bytes);
//   1: a browser copy overwritten from offset 0 (index into kCopies,
//      16-bit size, the bytes; the copy keeps its size);
//   2: a pop-up text-entry answer (status choice, length modulo 48, then
//      the UTF-16 units);
//   3: a setup-dialog text-entry answer (the same);
//   4: an extended CMOS byte (index, value).
// Each typed text starts with two private-use characters that nothing
// else in the machine holds, so that finding it in a freed block means the
// typed text itself was left there.
//
// After every input: no pool block more than before, no variable created
// but the staging variables of "Save Custom Defaults" (boot-service access
// only), the handler's status one of those its failure handling gives, no
// typed text (password or machine data) in any block freed during the run,
// no typed password in any variable, variable write or log line, and no
// misuse seen by the simulated firmware (which also logs a freed block
// that still holds a typed password).
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "FuzzSupport.h"
#include "actions/CallbackArgs.h"
#include "core/ServiceContext.h"
#include "core/SetupVariables.h"
#include "forms/SetupLayouts.h"
#include "sim/Browser.h"
#include "sim/Chipset.h"
#include "sim/ConfigString.h"
#include "sim/DriverState.h"
#include "sim/SetupServices.h"
#include "sim/Siblings.h"
#include "sim/Text.h"

extern "C" EFI_STATUS EFIAPI SetupDriverEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

namespace {

using fuzz::Bytes;

constexpr std::size_t kMainRow = 3, kSecurityRow = 2, kAdvancedRow = 1, kUefiDriversRow = 0;
constexpr char16_t kAdmin[] = u"Admin#Pass7";
constexpr char16_t kPowerOn[] = u"PowerOn#Pass3";
// Two private-use units begin every typed text; a text is looked for in
// freed blocks only with at least two typed units behind them (eight
// bytes no package, string or setting of the machine holds).
constexpr char16_t kPasswordMark[] = u"\xE000\xF8FF";
constexpr char16_t kEntryMark[] = u"\xE001\xF8FF";
constexpr std::size_t kLookedFor = 4;

enum class Kind { Plain, Goto, Edit, Password, FastBoot };
struct Action {
  EFI_QUESTION_ID question;
  std::size_t row;
  Kind kind;
};
const Action kActions[] = {
    {QID_SYSTEM_DIAGNOSTICS, kMainRow, Kind::Plain},
    {QID_UPDATE_BIOS_LOCAL_MEDIA, kMainRow, Kind::Plain},
    {QID_SAVE_CUSTOM_DEFAULTS, kMainRow, Kind::Goto},
    {QID_APPLY_CUSTOM_DEFAULTS, kMainRow, Kind::Plain},
    {QID_APPLY_FACTORY_DEFAULTS, kMainRow, Kind::Plain},
    {QID_IGNORE_CHANGES, kMainRow, Kind::Plain},
    {QID_SAVE_CHANGES, kMainRow, Kind::Plain},
    {QID_RESTORE_SECURITY_DEFAULTS, kSecurityRow, Kind::Plain},
    {QID_RESTORE_SECURITY_DEFAULTS_CONFIRM, kSecurityRow, Kind::Plain},
    {QID_FEATURE_BYTE, kMainRow, Kind::Edit},
    {QID_BUILD_ID, kMainRow, Kind::Edit},
    {QID_SERIAL_NUMBER, kMainRow, Kind::Edit},
    {QID_SKU_NUMBER, kMainRow, Kind::Edit},
    {QID_PRODUCT_FAMILY, kMainRow, Kind::Edit},
    {QID_SYSTEM_BOARD_CT_NUMBER, kMainRow, Kind::Edit},
    {QID_PRODUCT_NAME, kMainRow, Kind::Edit},
    {QID_ASSET_TRACKING_NUMBER, kMainRow, Kind::Edit},
    {QID_OWNERSHIP_TAG, kMainRow, Kind::Edit},
    {QID_CREATE_ADMIN_PASSWORD, kSecurityRow, Kind::Password},
    {QID_CREATE_POWER_ON_PASSWORD, kSecurityRow, Kind::Password},
    {QID_CHANGE_ADMIN_PASSWORD, kSecurityRow, Kind::Password},
    {QID_CHANGE_POWER_ON_PASSWORD, kSecurityRow, Kind::Password},
    {QID_OPTION_ROM_LAUNCH_POLICY, kAdvancedRow, Kind::Plain},
    {QID_FAST_BOOT, kAdvancedRow, Kind::FastBoot},
    {QID_OPTION_ROM_MANAGEMENT, kUefiDriversRow, Kind::Goto},
};

struct Named {
  const char16_t* name;
  EFI_GUID guid;
};
const Named kVariables[] = {
    {u"KX_AudioAlert", SetupVariableGuid},
    {u"SmcInProgress", SetupVariableGuid},
    {u"KX_IsTextModeUefiDriver", SetupVariableGuid},
    {u"KX_SecurityOptions", SetupVariableGuid},
    {u"KX_MUD", SetupVariableGuid},
    {u"KX_TAGS", SetupVariableGuid},
    {u"FactoryConfig", FactoryVariableGuid},
    {u"BuildId", FactoryVariableGuid},
    {u"KX_BootOptions", SetupVariableGuid},
    {u"SetupMiscMemFlags", SetupVariableGuid},
};
const UINT32 kAttributes[] = {0x7, 0x3, 0x6, 0x2, 0x1, 0x27};
const Named kCopies[] = {
    {u"KX_MUD", SetupVariableGuid},
    {u"KX_TAGS", SetupVariableGuid},
    {u"FactoryConfig", FactoryVariableGuid},
    {u"BuildId", FactoryVariableGuid},
    {u"KX_BootOptions", SetupVariableGuid},
    {u"KX_SecurityOptions", SetupVariableGuid},
    {u"SetupMiscMemFlags", SetupVariableGuid},
};
const EFI_STATUS kEntryStatuses[] = {EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, EFI_ABORTED, EFI_DEVICE_ERROR};

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The variables by identity.
std::map<fuzz::VariableKey, const sim::Variable*> ByKey(const std::vector<sim::Variable>& all) {
  std::map<fuzz::VariableKey, const sim::Variable*> out;
  for (const auto& v : all) out.emplace(fuzz::KeyOf(v), &v);
  return out;
}

// The dialogs look their texts up in the strings-only package list, found
// by reading the GUID of every registered list from an export; the
// simulated database builds each export anew from its string packages of
// fifteen languages. No action changes a package list, so the harness
// answers exports from the first one it got (listing is forwarded).
struct ExportCache {
  EFI_HII_DATABASE_PROTOCOL* database = nullptr;
  EFI_HII_DATABASE_PROTOCOL proxy{};
  std::map<EFI_HII_HANDLE, Bytes> exports;
};
ExportCache gCache;

EFI_STATUS EFIAPI ListThroughCache(const EFI_HII_DATABASE_PROTOCOL*, UINT8 Type, const EFI_GUID* Guid, UINTN* Length,
                                   EFI_HII_HANDLE* Handle) {
  return gCache.database->ListPackageLists(gCache.database, Type, Guid, Length, Handle);
}

EFI_STATUS EFIAPI ExportThroughCache(const EFI_HII_DATABASE_PROTOCOL*, EFI_HII_HANDLE Handle, UINTN* Size,
                                     EFI_HII_PACKAGE_LIST_HEADER* Buffer) {
  if (Size == nullptr) return EFI_INVALID_PARAMETER;
  auto found = gCache.exports.find(Handle);
  if (found == gCache.exports.end()) {
    UINTN size = 0;
    EFI_STATUS status = gCache.database->ExportPackageLists(gCache.database, Handle, &size, nullptr);
    if (status != EFI_BUFFER_TOO_SMALL) return status;
    Bytes bytes(size);
    status = gCache.database->ExportPackageLists(gCache.database, Handle, &size,
                                                 reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(bytes.data()));
    if (status != EFI_SUCCESS) return status;
    found = gCache.exports.emplace(Handle, std::move(bytes)).first;
  }
  const Bytes& bytes = found->second;
  if (Buffer == nullptr || *Size < bytes.size()) {
    *Size = bytes.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, bytes.data(), bytes.size());
  *Size = bytes.size();
  return EFI_SUCCESS;
}

// The driver started on the standard platform with every layout variable,
// the browser open over the four form sets, and what to put back after
// each input.
struct Bench {
  std::unique_ptr<sim::Platform> platform;
  std::vector<sim::Variable> variables;
  std::array<UINT8, sim::Chipset::kCmosSize> cmos{};
  std::vector<char> driverState;
  std::vector<std::pair<std::string, Bytes>> copies;  // name, bytes of every copy
  unsigned runs = 0;

  sim::Machine& machine() { return platform->machine(); }
  sim::SiblingSet& siblings() { return *platform->Siblings(); }
  sim::BrowserSession& session() { return *platform->Browser()->Session(); }

  void Build() {
    platform = std::make_unique<sim::Platform>();
    for (const auto& v : SetupLayout::Variables) {
      Bytes bytes(v.Size, 0);
      FUZZ_CHECK(machine().Variables().Put(v.Name, v.VendorGuid, 0x7, bytes) == EFI_SUCCESS);
    }
    platform->Boot();
    siblings().passwords->cost = sim::PasswordService::LightCost();
    Bytes options(SetupLayout::KX_SecurityOptions::Size, 0);
    options[0] = 8;   // at least 8 characters
    options[11] = 1;  // the jumper honoured
    FUZZ_CHECK(machine().Variables().Put(u"KX_SecurityOptions", SetupVariableGuid, 0x7, options) == EFI_SUCCESS);
    Bytes flags(SetupLayout::SetupMiscMemFlags::Size, 0);
    flags[0] = 1;  // settings can be edited
    FUZZ_CHECK(machine().Variables().Put(u"SetupMiscMemFlags", SetupVariableGuid, 0x7, flags) == EFI_SUCCESS);
    // The typed texts are known before each run: every block is searched
    // for them as it is freed, no copies kept.
    machine().Memory().KeepFreedContents(false);
    sim::RestoreDriverLoadState();
    FUZZ_CHECK(machine().StartImage(SetupDriverEntryPoint) == EFI_SUCCESS);
    machine().SignalEndOfDxe();
    gCache.exports.clear();
    gCache.database = gSetup.HiiDatabase;
    gCache.proxy = *gSetup.HiiDatabase;
    gCache.proxy.ListPackageLists = ListThroughCache;
    gCache.proxy.ExportPackageLists = ExportThroughCache;
    gSetup.HiiDatabase = &gCache.proxy;
    Open();
    variables = machine().Variables().All();
    for (std::size_t i = 0; i < cmos.size(); ++i) cmos[i] = machine().Hardware().Cmos(i);
    driverState = sim::CaptureDriverState();
    copies.clear();
    for (const sim::VarStoreCopy& c : session().Copies()) copies.emplace_back(c.name, c.bytes);
  }

  void Open() {
    EFI_HII_HANDLE handles[] = {gSetup.Instances[kMainRow].HiiHandle, gSetup.Instances[kSecurityRow].HiiHandle,
                                gSetup.Instances[kAdvancedRow].HiiHandle, gSetup.Instances[kUefiDriversRow].HiiHandle};
    FUZZ_CHECK(platform->Browser()->Open(handles) == EFI_SUCCESS);
  }

  // Writes bytes into a copy of the session from offset 0, as a driver does
  // through BrowserCallback.
  void StoreIntoCopy(const EFI_GUID& guid, const char16_t* name, const Bytes& bytes) {
    if (bytes.empty()) return;
    std::u16string body = sim::MakeBlockResponseElement(0, bytes);
    body.erase(0, 1);
    UINTN size = (body.size() + 1) * sizeof(CHAR16);
    (void)platform->Browser()->BrowserCallback(&size, reinterpret_cast<CHAR16*>(body.data()), FALSE, &guid,
                                               reinterpret_cast<const CHAR16*>(name));
  }

  // Back to the state after the start.
  void Restore() {
    fuzz::PutBack(machine().Variables(), variables);
    for (std::size_t i = 0; i < cmos.size(); ++i) machine().Hardware().SetCmos(i, cmos[i]);
    (void)siblings().passwords->RemovePassword(u"AdminPW");
    (void)siblings().passwords->RemovePassword(u"PowerOnPW");
    siblings().SetClearPasswordJumperRemoved(false);
    siblings().popups->answers.clear();
    siblings().dialogs->answers.clear();
    siblings().defaults->ClearCustomDefaults();
    sim::PutDriverState(driverState);
    if (platform->Browser()->Session() == nullptr || session().MachineWasReset()) {
      if (platform->Browser()->Session() != nullptr) platform->Browser()->Close();
      Open();
    } else {
      for (const sim::VarStoreCopy& c : session().Copies()) {
        for (const auto& [name, bytes] : copies) {
          if (name != c.name || bytes == c.bytes) continue;
          const std::u16string wide(name.begin(), name.end());
          StoreIntoCopy(c.guid, wide.c_str(), bytes);
        }
      }
    }
    machine().Memory().ForgetSecrets();
    fuzz::ForgetRecords(machine());
  }
};

Bench& TheBench() {
  static Bench* bench = [] {
    auto* b = new Bench();
    b->Build();
    return b;
  }();
  return *bench;
}

std::vector<EFI_STATUS> Documented(Kind kind) {
  switch (kind) {
    case Kind::Plain:
    case Kind::Goto:
      return {EFI_SUCCESS};
    case Kind::FastBoot:
      return {EFI_SUCCESS, EFI_NOT_FOUND};
    case Kind::Edit:
      // The buffer, the browser read or write, the title, the entry box's
      // own status, the feature text rejected.
      return {EFI_SUCCESS,   EFI_OUT_OF_RESOURCES, EFI_NOT_FOUND,   EFI_BAD_BUFFER_SIZE,
              EFI_CRC_ERROR, EFI_ABORTED,          EFI_DEVICE_ERROR};
    case Kind::Password:
      return {
          EFI_SUCCESS,       EFI_INVALID_PARAMETER, EFI_ALREADY_STARTED, EFI_WRITE_PROTECTED,  EFI_SECURITY_VIOLATION,
          EFI_ACCESS_DENIED, EFI_ABORTED,           EFI_DEVICE_ERROR,    EFI_OUT_OF_RESOURCES, EFI_NOT_FOUND};
  }
  return {};
}

Bytes Wide(const std::u16string& text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  return Bytes(p, p + text.size() * 2);
}

bool Holds(const Bytes& data, const Bytes& pattern) {
  return !pattern.empty() && std::search(data.begin(), data.end(), pattern.begin(), pattern.end()) != data.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bench& bench = TheBench();
  if (++bench.runs % 4000 == 0) {
    bench.platform.reset();
    bench.Build();
  }
  sim::Machine& machine = bench.machine();
  fuzz::Reader in(data, size);
  const Action& action = kActions[in.Byte() % std::size(kActions)];
  const std::uint8_t flags = in.Byte();
  if (flags & 1) FUZZ_CHECK(bench.siblings().passwords->SetPassword(u"AdminPW", kAdmin) == EFI_SUCCESS);
  if (flags & 2) FUZZ_CHECK(bench.siblings().passwords->SetPassword(u"PowerOnPW", kPowerOn) == EFI_SUCCESS);
  bench.siblings().SetClearPasswordJumperRemoved((flags & 4) != 0);

  std::vector<std::u16string> passwords;  // typed into the pop-up boxes
  std::vector<std::u16string> entries;    // typed into the setup dialog
  std::vector<Bytes> planted;             // the bytes the input put into variables and copies
  std::size_t records = 0;
  while (!in.Empty() && records++ < 24) {
    const std::uint8_t kind = in.Byte() % 5;
    if (kind == 0) {
      const Named& v = kVariables[in.Byte() % std::size(kVariables)];
      const UINT32 attributes = kAttributes[in.Byte() % std::size(kAttributes)];
      const Bytes bytes = in.Take(in.Word() % 700);
      // As the operating system may have left it: any attributes.
      (void)machine.Variables().Replace(v.name, v.guid, attributes, bytes);
      planted.push_back(bytes);
    } else if (kind == 1) {
      const Named& c = kCopies[in.Byte() % std::size(kCopies)];
      const sim::VarStoreCopy* copy = bench.session().FindCopy(c.guid, sim::Utf8Of(c.name));
      Bytes bytes = in.Take(in.Word() % 700);
      if (copy == nullptr) continue;
      bytes.resize(std::min<std::size_t>(bytes.size(), copy->size));
      bench.StoreIntoCopy(c.guid, c.name, bytes);
      planted.push_back(bytes);
    } else if (kind == 2 || kind == 3) {
      sim::TextEntryAnswer answer;
      answer.status = kEntryStatuses[in.Byte() % std::size(kEntryStatuses)];
      const std::size_t length = in.Byte() % 48;
      const std::u16string typed = fuzz::Utf16(in.Take(2 * length));
      if (length == 0) {
        answer.text = std::nullopt;  // an empty entry: a null text
      } else {
        // Up to the first NUL, as the service hands it out.
        std::u16string text(kind == 2 ? kPasswordMark : kEntryMark);
        text += typed.substr(0, typed.find(u'\0'));
        answer.text = text;
        // The service hands out at most the 32 characters asked for.
        if (answer.status == EFI_SUCCESS && text.size() >= kLookedFor)
          (kind == 2 ? passwords : entries).push_back(text.substr(0, 32));
      }
      (kind == 2 ? bench.siblings().popups->answers : bench.siblings().dialogs->answers).push_back(answer);
    } else {
      const std::uint8_t index = in.Byte();
      machine.Hardware().SetCmos(index, in.Byte());
    }
  }

  const auto before = machine.Variables().All();
  machine.Memory().ClearFreedWatch();
  for (const std::u16string& text : passwords) machine.Memory().WatchFreedText(text);
  for (const std::u16string& text : entries) machine.Memory().WatchFreedText(text);
  machine.Variables().ClearWrites();
  const std::uint64_t mark = machine.Memory().NextSerial();

  const EFI_HII_CONFIG_ACCESS_PROTOCOL* access = &gSetup.Instances[action.row].ConfigAccess;
  EFI_IFR_TYPE_VALUE value{};
  UINT8 type = EFI_IFR_TYPE_ACTION;
  EFI_BROWSER_ACTION browserAction = EFI_BROWSER_ACTION_CHANGED;
  if (action.kind == Kind::Goto) {
    type = EFI_IFR_TYPE_REF;
    browserAction = EFI_BROWSER_ACTION_CHANGING;
  } else if (action.kind == Kind::FastBoot || action.question == QID_OPTION_ROM_LAUNCH_POLICY) {
    type = action.kind == Kind::FastBoot ? EFI_IFR_TYPE_BOOLEAN : EFI_IFR_TYPE_NUM_SIZE_8;
    value.u8 = static_cast<UINT8>(flags >> 4);
  }
  EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
  machine.MakeCurrent();
  const EFI_STATUS status = access->Callback(access, browserAction, action.question, type, &value, &request);

  // What must hold.
  std::vector<EFI_STATUS> allowed = Documented(action.kind);
  allowed.push_back(EFI_UNSUPPORTED);  // a text-mode UEFI driver set turns every question off
  if (std::find(allowed.begin(), allowed.end(), status) == allowed.end()) {
    std::fprintf(stderr, "question 0x%X answered 0x%llX\n", action.question, static_cast<unsigned long long>(status));
    FUZZ_CHECK(!"a status the handler's failure handling gives");
  }
  FUZZ_CHECK(request == EFI_BROWSER_ACTION_REQUEST_NONE);
  const sim::LeakReport left = machine.Memory().LeaksSince(mark);
  if (left.count != 0) std::fprintf(stderr, "%s\n", left.Describe().c_str());
  FUZZ_CHECK(left.count == 0);
  const auto beforeByKey = ByKey(before);
  const auto after = machine.Variables().All();
  for (const auto& v : after) {
    const bool known = beforeByKey.contains(fuzz::KeyOf(v));
    const bool staging =
        v.name.size() > 10 && v.name.ends_with(u"_CUSTOM_BS") && v.attributes == EFI_VARIABLE_BOOTSERVICE_ACCESS;
    // The password service keeps its records in a store of its own.
    const bool passwordStore =
        v.name == sim::PasswordService::kStoreName && SameGuid(v.guid, sim::PasswordService::kStoreGuid);
    if (!known && !staging && !passwordStore) std::fprintf(stderr, "created: %s\n", sim::Utf8Of(v.name).c_str());
    FUZZ_CHECK(known || staging || passwordStore);
  }
  // A typed text that the input also put into a variable or a copy may
  // rightly be in freed blocks (of those contents): it proves nothing.
  const auto plantedText = [&](const std::u16string& text) {
    const Bytes wide = Wide(text);
    return std::any_of(planted.begin(), planted.end(), [&](const Bytes& b) { return Holds(b, wide); });
  };
  const auto wiped = [&](const std::u16string& text) {
    if (plantedText(text) || !machine.Memory().WatchedFreedTextSeen(text)) return true;
    std::fprintf(stderr, "question 0x%X (status 0x%llX): a freed block held the typed text \"%s\"\n", action.question,
                 static_cast<unsigned long long>(status), sim::Utf8Of(text.substr(2)).c_str());
    // The pool names the block of a watched password (serial and origin).
    for (const auto& e : machine.Errors().Entries()) std::fprintf(stderr, "machine error: %s\n", e.c_str());
    std::fprintf(stderr, "runs in this process: %u\n", bench.runs);
    return false;
  };
  for (const std::u16string& text : entries) FUZZ_CHECK(wiped(text));
  for (const std::u16string& text : passwords) {
    if (plantedText(text)) continue;
    FUZZ_CHECK(wiped(text));
    const Bytes wide = Wide(text);
    // Any variable the run changed (the input's own variables may hold
    // anything) and any write of the run.
    for (const auto& v : after) {
      const auto was = beforeByKey.find(fuzz::KeyOf(v));
      const bool unchanged = was != beforeByKey.end() && was->second->data == v.data;
      if (unchanged || !Holds(v.data, wide)) continue;
      std::fprintf(stderr, "%s holds a typed password\n", sim::Utf8Of(v.name).c_str());
      FUZZ_CHECK(!"a typed password reaches no variable");
    }
    for (const auto& w : machine.Variables().Writes()) FUZZ_CHECK(!Holds(w.data, wide));
    const std::string utf8 = sim::Utf8Of(text);
    for (const auto& e : machine.Errors().Entries()) FUZZ_CHECK(e.find(utf8) == std::string::npos);
  }
  // A script that ran out of answers is the input's doing (the entry box
  // then answers EFI_ABORTED, as a cancelled one).
  const std::vector<std::string> errors = machine.Errors().Entries();
  machine.Errors().Clear();
  const bool anyPlanted = std::any_of(passwords.begin(), passwords.end(), plantedText);
  for (const std::string& e : errors) {
    if (e.find("with no scripted answer left") != std::string::npos) continue;
    if (anyPlanted && e.find("still holds a typed secret") != std::string::npos) continue;
    machine.Errors().Add(e);
  }
  fuzz::CheckNoErrors(machine);

  machine.Memory().ClearFreedWatch();
  bench.Restore();
  return 0;
}
