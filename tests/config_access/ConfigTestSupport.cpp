/*
 * Stands in for the firmware around the driver: small fakes answer the driver's protocol calls and
 * record what they received, and a fixture boots the simulated machine and points gSetup at it.
 * Calls enter through static functions; those given an interface pointer recover their object from
 * the owner field stored behind the protocol, while the state-byte call goes through
 * gCurrentSecurity. A test sets up a fake, installs it in the machine, lets the driver run and
 * then reads the recordings. A fake must outlive the driver's calls, since the interface it hands
 * out lies inside it.
 */
#include "ConfigTestSupport.h"

#include <cstring>
#include <stdexcept>

#include "forms/FormPackages.h"
#include "sim/ConfigString.h"
#include "sim/DriverState.h"

namespace configtest {

namespace {

// A vendor hardware node and the end node: the PATH of every test header.
const Bytes kDevicePath = {0x01, 0x04, 0x14, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                           0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00, 0x7F, 0xFF, 0x04, 0x00};

FakeSecurity* gCurrentSecurity = nullptr;

void Append(Bytes& out, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), p, p + size);
}

}  // namespace

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof(EFI_GUID)) == 0; }

std::u16string Header(const EFI_GUID& guid, std::u16string_view name) {
  return sim::MakeConfigHdr(guid, name, kDevicePath);
}

std::u16string Text(const CHAR16* text) { return std::u16string(sim::ViewOf(text)); }

// ---------------------------------------------------------------------------
// FakeFormBrowser
// ---------------------------------------------------------------------------
FakeFormBrowser::FakeFormBrowser() {
  interface_.protocol.SendForm = SendFormEntry;
  interface_.protocol.BrowserCallback = CallbackEntry;
  // The owner must be the final address of this object, which is why the class forbids copying: a
  // copy's callbacks would act on the source object.
  interface_.owner = this;
}

// A second store with the same GUID and name is kept but never reached, because the lookups return
// the first match.
void FakeFormBrowser::AddVarStore(const EFI_GUID& guid, std::u16string name, Bytes bytes) {
  varStores_.push_back({guid, std::move(name), std::move(bytes)});
}

std::optional<Bytes> FakeFormBrowser::Copy(const EFI_GUID& guid, std::u16string_view name) const {
  for (const auto& v : varStores_)
    if (SameGuid(v.guid, guid) && v.name == name) return v.bytes;
  return std::nullopt;
}

EFI_STATUS EFIAPI FakeFormBrowser::SendFormEntry(const EFI_FORM_BROWSER2_PROTOCOL*, EFI_HII_HANDLE*, UINTN, EFI_GUID*,
                                                 EFI_FORM_ID, const EFI_SCREEN_DESCRIPTOR*,
                                                 EFI_BROWSER_ACTION_REQUEST*) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FakeFormBrowser::CallbackEntry(const EFI_FORM_BROWSER2_PROTOCOL* This, UINTN* ResultsDataSize,
                                                 CHAR16* ResultsData, BOOLEAN RetrieveData,
                                                 const EFI_GUID* VariableGuid, const CHAR16* VariableName) {
  // The protocol is the first member of Interface, so both have the same address. Putting a field
  // in front of it would break this cast.
  auto* self = reinterpret_cast<const Interface*>(This)->owner;
  return self->Callback(ResultsDataSize, ResultsData, RetrieveData, VariableGuid, VariableName);
}

FakeFormBrowser::VarStore* FakeFormBrowser::Find(const EFI_GUID* guid, const CHAR16* name) {
  if (guid == nullptr || name == nullptr) return nullptr;
  const std::u16string wanted = Text(name);
  for (auto& v : varStores_)
    if (SameGuid(v.guid, *guid) && v.name == wanted) return &v;
  return nullptr;
}

EFI_STATUS FakeFormBrowser::Callback(UINTN* size, CHAR16* data, BOOLEAN retrieve, const EFI_GUID* guid,
                                     const CHAR16* name) {
  if (size == nullptr || data == nullptr) return EFI_INVALID_PARAMETER;
  VarStore* store = Find(guid, name);
  if (retrieve) {
    ++retrieves_;
    if (store == nullptr) return EFI_NOT_FOUND;
    const std::u16string body = sim::MakeBlockResponseElement(0, store->bytes).substr(1);  // no leading '&'
    // Room for the NUL is included: a body of 30 characters needs (30 + 1) * 2 = 62 bytes. Both
    // outcomes below report this number in *size, so a caller can retry with it.
    const std::size_t needed = (body.size() + 1) * sizeof(CHAR16);
    if (*size < needed) {
      *size = needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(data, body.c_str(), needed);
    *size = needed;
    return EFI_SUCCESS;
  }

  // Null arguments are logged as a zero GUID and an empty name, so a bad call still shows up in
  // Stores().
  Store record{guid ? *guid : EFI_GUID{}, name ? Text(name) : u"", Text(data), EFI_SUCCESS};
  if (store == nullptr) {
    record.status = EFI_NOT_FOUND;
  } else {
    const std::u16string elements = u"&" + record.text;
    auto parsed = sim::ParseBlockElements(elements, 0, sim::ElementKind::kResponse);
    if (!parsed || record.text.rfind(u"OFFSET=", 0) != 0) {
      record.status = EFI_INVALID_PARAMETER;
    } else {
      // Elements are applied to a scratch copy, so the store changes completely or not at all: if
      // the second element is out of range, the first is dropped with it.
      Bytes bytes = store->bytes;
      for (const auto& e : *parsed) {
        // With 4 bytes held, offset 2 and width 2 end at 4 and fit; offset 3 and width 2 end at 5
        // and are refused.
        if (e.offset + e.width > bytes.size()) {
          record.status = EFI_INVALID_PARAMETER;
          break;
        }
        // The width decides how many bytes change. A shorter value is filled up with zeros, so
        // width 4 with the single byte 0x12 stores 12 00 00 00; value bytes beyond the width are
        // ignored.
        for (std::uint64_t i = 0; i < e.width; ++i) bytes[e.offset + i] = i < e.value.size() ? e.value[i] : 0;
      }
      if (record.status == EFI_SUCCESS) store->bytes = bytes;
    }
  }
  stores_.push_back(record);
  return record.status;
}

// ---------------------------------------------------------------------------
// FakeMmChannel
// ---------------------------------------------------------------------------
FakeMmChannel::FakeMmChannel(std::size_t regions, std::size_t pagesEach) {
  interface_.protocol.Communicate = CommunicateEntry;
  interface_.owner = this;

  const std::size_t entries = regions + 1;
  table_.assign(sizeof(SMM_COMMUNICATION_REGION_TABLE) + entries * sizeof(EFI_MEMORY_DESCRIPTOR), 0);
  auto* header = reinterpret_cast<SMM_COMMUNICATION_REGION_TABLE*>(table_.data());
  header->Version = 1;
  header->NumberOfEntries = static_cast<UINT32>(entries);
  header->DescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR);
  auto* descriptors = reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(table_.data() + sizeof(*header));
  // Descriptor 0 is never handed out; it gets no memory.
  descriptors[0].Type = EfiReservedMemoryType;
  for (std::size_t i = 1; i < entries; ++i) {
    const std::size_t size = pagesEach * EFI_PAGE_SIZE;
    memory_.push_back(std::make_unique<std::uint8_t[]>(size));
    // Region and descriptor keep the raw address while memory_ owns the block. Growth of memory_
    // moves the unique_ptrs but not the blocks, so these addresses stay valid.
    regions_.push_back({memory_.back().get(), size});
    descriptors[i].Type = EfiConventionalMemory;
    descriptors[i].PhysicalStart = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(memory_.back().get());
    descriptors[i].NumberOfPages = pagesEach;
  }
}

void FakeMmChannel::InstallTable(sim::Machine& machine) {
  ASSERT_EQ(machine.InstallConfigurationTable(gSmmCommunicationRegionTableGuid, table_.data()), EFI_SUCCESS);
}

void FakeMmChannel::InstallProtocol(sim::Machine& machine) {
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(machine.InstallProtocol(&handle, gEfiSmmCommunicationProtocolGuid, &interface_.protocol), EFI_SUCCESS);
}

EFI_STATUS EFIAPI FakeMmChannel::CommunicateEntry(const EFI_SMM_COMMUNICATION_PROTOCOL* This, VOID* CommBuffer,
                                                  UINTN* CommSize) {
  auto* self = reinterpret_cast<const Interface*>(This)->owner;
  if (CommBuffer == nullptr || CommSize == nullptr) return EFI_INVALID_PARAMETER;
  self->Communicate(CommBuffer);
  // Success says that the call arrived, even when the message was ignored; the handler's own
  // result travels in the payload.
  return EFI_SUCCESS;
}

void FakeMmChannel::Communicate(VOID* buffer) {
  static constexpr EFI_GUID kFactoryDataMessage = {
      0x3B46CDA7, 0x0BD6, 0x4323, {0xA0, 0x3B, 0xBD, 0xF9, 0x4A, 0x02, 0x3F, 0x0A}};
  auto* header = static_cast<EFI_SMM_COMMUNICATE_HEADER*>(buffer);
  // The accepted payload is 24 bytes: operation at 0, text address at 8, status at 16. Anything
  // else is dropped without being recorded, so Messages() does not grow.
  if (!SameGuid(header->HeaderGuid, kFactoryDataMessage) || header->MessageLength != 24) return;
  std::uint8_t* payload = header->Data;

  FactoryMessage message{payload[0], false, {}, false};
  UINT64 address = 0;
  std::memcpy(&address, payload + 8, sizeof(address));
  // Address 0 means no text. An address outside the regions still sets hasText, but leaves the
  // text empty and terminatedInRegion false, so a test can spot it.
  if (address != 0) {
    message.hasText = true;
    // The text is read only inside the region that holds it.
    for (const Region& region : regions_) {
      const auto base = reinterpret_cast<UINT64>(region.base);
      if (address < base || address >= base + region.size) continue;
      const auto* units = reinterpret_cast<const CHAR16*>(address);
      // Units left up to the end of the region: an address 6 bytes before the end allows 3.
      // Reaching this limit means that no NUL was found.
      const std::size_t limit = (base + region.size - address) / sizeof(CHAR16);
      std::size_t n = 0;
      while (n < limit && units[n] != 0) ++n;
      message.text.assign(units, n);
      message.terminatedInRegion = n < limit;
    }
  }
  messages_.push_back(message);
  // Without an answer the status bytes keep what the sender put there, so a test can see how the
  // driver treats a handler that did not reply.
  if (answer_) std::memcpy(payload + 16, &*answer_, sizeof(EFI_STATUS));
}

// ---------------------------------------------------------------------------
// FakeSecurity
// ---------------------------------------------------------------------------
FakeSecurity::FakeSecurity() {
  // Must come before the assignments, as it would wipe them.
  std::memset(&service_, 0, sizeof(service_));
  service_.protocol.SettingsSync = SyncEntry;
  service_.owner = this;
  stateProtocol_.GetStateByte = StateEntry;
}

FakeSecurity::~FakeSecurity() {
  // Clears the pointer only when it is this object's, so destroying an older fake leaves a newer
  // one in place.
  if (gCurrentSecurity == this) gCurrentSecurity = nullptr;
}

void FakeSecurity::InstallPasswordService(sim::Machine& machine) {
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(machine.InstallProtocol(&handle, PasswordServiceProtocolGuid, &service_.protocol), EFI_SUCCESS);
}

void FakeSecurity::InstallSecurityState(sim::Machine& machine) {
  gCurrentSecurity = this;
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(machine.InstallProtocol(&handle, SecurityStateProtocolGuid, &stateProtocol_), EFI_SUCCESS);
}

EFI_STATUS EFIAPI FakeSecurity::SyncEntry(UINT8 Reason, PasswordServiceProtocol* This) {
  auto* self = reinterpret_cast<ServiceInterface*>(This)->owner;
  self->syncReasons.push_back(Reason);
  self->syncThis.push_back(This);
  if (self->stateAfterSync) self->state = *self->stateAfterSync;
  return EFI_SUCCESS;
}

UINT8 EFIAPI FakeSecurity::StateEntry() {
  if (gCurrentSecurity == nullptr) return 0xEE;
  ++gCurrentSecurity->stateReads;
  return gCurrentSecurity->state;
}

// ---------------------------------------------------------------------------
// DriverFixture
// ---------------------------------------------------------------------------
DriverFixture::DriverFixture() : routing(machine.Allocator()) {}

void DriverFixture::SetUp() {
  machine.Boot();
  // Driver globals outlive a test in the same process, so they are put back before the services
  // are bound.
  sim::RestoreDriverLoadState();

  EFI_HANDLE hiiHandle = nullptr;
  ASSERT_EQ(machine.InstallProtocol(&hiiHandle, gEfiHiiDatabaseProtocolGuid, database.DatabaseProtocol()), EFI_SUCCESS);
  ASSERT_EQ(machine.InstallProtocol(&hiiHandle, gEfiHiiStringProtocolGuid, database.StringProtocol()), EFI_SUCCESS);
  EFI_HANDLE routingHandle = nullptr;
  ASSERT_EQ(machine.InstallProtocol(&routingHandle, gEfiHiiConfigRoutingProtocolGuid, routing.Protocol()), EFI_SUCCESS);
  BindServices();
}

void DriverFixture::BindServices() {
  gSetup = {};
  gSetup.ImageHandle = machine.FirmwareImageHandle();
  gSetup.SystemTable = machine.SystemTable();
  gSetup.BootServices = machine.BootServices();
  gSetup.RuntimeServices = machine.RuntimeServices();
  gSetup.HiiString = database.StringProtocol();
  gSetup.HiiDatabase = database.DatabaseProtocol();
  gSetup.HiiConfigRouting = routing.Protocol();
}

void DriverFixture::TearDown() {
  std::string errors;
  for (const auto& e : machine.Errors().Entries()) errors += e + "\n";
  EXPECT_TRUE(machine.Errors().Empty()) << errors;
  gSetup = {};
}

void DriverFixture::FreePool(VOID* buffer) {
  if (buffer != nullptr) {
    EXPECT_EQ(machine.BootServices()->FreePool(buffer), EFI_SUCCESS);
  }
}

void DriverFixture::Put(std::u16string_view name, const Bytes& data, UINT32 attributes, const EFI_GUID& guid) {
  ASSERT_EQ(machine.Variables().Put(name, guid, attributes, data), EFI_SUCCESS);
}

std::optional<sim::Variable> DriverFixture::Find(std::u16string_view name, const EFI_GUID& guid) {
  return machine.Variables().Find(name, guid);
}

// Matches the name alone: writes of one name under two GUIDs are added together.
std::size_t DriverFixture::WritesOf(std::u16string_view name) {
  std::size_t count = 0;
  for (const auto& w : machine.Variables().Writes())
    if (w.name == name) ++count;
  return count;
}

EFI_HII_HANDLE DriverFixture::AddPackageList(const EFI_GUID& guid, const std::vector<Bytes>& packages) {
  Bytes list(sizeof(EFI_HII_PACKAGE_LIST_HEADER), 0);
  for (const Bytes& p : packages) Append(list, p.data(), p.size());
  const std::uint8_t end[4] = {0x04, 0x00, 0x00, EFI_HII_PACKAGE_END};
  Append(list, end, sizeof(end));
  // Taken after the last Append, since growing the vector may move its data. PackageLength covers
  // the 20-byte header, the packages and the end package: one 10-byte package gives 20 + 10 + 4 =
  // 34.
  auto* header = reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(list.data());
  header->PackageListGuid = guid;
  header->PackageLength = static_cast<UINT32>(list.size());
  EFI_HII_HANDLE handle = nullptr;
  EFI_STATUS status = database.NewPackageList(header, nullptr, &handle);
  if (status != EFI_SUCCESS) throw std::runtime_error("NewPackageList: " + database.LastError());
  return handle;
}

std::vector<Bytes> DriverFixture::SetupStringPackageList() {
  std::vector<Bytes> packages;
  const UINT32 total = PackageArrayLength(SetupStringPackages);
  std::size_t at = 4;
  while (at < total) {
    const std::uint8_t* p = SetupStringPackages + at;
    // A 24-bit little-endian length, package header included: 34 12 00 gives 0x1234 = 4660 bytes.
    const std::size_t length = p[0] | (p[1] << 8) | (p[2] << 16);
    // A length of 0 would keep the loop in place forever, and one past the total would read beyond
    // the array.
    if (length < 4 || at + length > total) throw std::runtime_error("malformed SetupStringPackages");
    packages.emplace_back(p, p + length);
    at += length;
  }
  return packages;
}

}  // namespace configtest
