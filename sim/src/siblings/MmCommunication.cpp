// Management-mode communication of the simulated platform: the protocol,
// the communication region table, and the handlers of the platform query
// and factory-data messages.
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "sim/Machine.h"
#include "sim/Siblings.h"
#include "sim/Text.h"

namespace sim {

namespace {

constexpr std::size_t kHeaderSize = SMM_COMMUNICATE_HEADER_SIZE;  // GUID + UINTN length
constexpr std::size_t kTableHeaderSize = sizeof(SMM_COMMUNICATION_REGION_TABLE);
constexpr std::size_t kDescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR);
constexpr std::uint8_t kFreshRegionFill = 0xA5;  // so that nobody relies on zeroed regions

constexpr std::size_t kQueryPayloadSize = 2;
constexpr std::size_t kFactoryPayloadSize = 24;
constexpr std::size_t kFactoryTextOffset = 8;
constexpr std::size_t kFactoryStatusOffset = 16;

// The entry function gets only the interface pointer, and this map leads from it back to the
// service. As a function-local static it exists by the time the first constructor needs it.
std::map<const EFI_SMM_COMMUNICATION_PROTOCOL*, MmCommunicationService*>& Services() {
  static std::map<const EFI_SMM_COMMUNICATION_PROTOCOL*, MmCommunicationService*> services;
  return services;
}

bool IsHexDigit(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f'); }

}  // namespace

// Takes hex digits and spaces with at least one digit, within the length limit: "A1 0f" has the
// right form, while a text of spaces or "A1-0F" is refused.
bool MmCommunicationService::FeatureTextAccepted(std::u16string_view text) {
  if (text.empty() || text.size() > kFeatureTextMaxLength) return false;
  bool digit = false;
  for (char16_t c : text) {
    if (IsHexDigit(c))
      digit = true;
    else if (c != u' ')
      return false;
  }
  return digit;
}

MmCommunicationService::MmCommunicationService() : MmCommunicationService(Config{}) {}

MmCommunicationService::MmCommunicationService(Config initial) : config(std::move(initial)) {
  protocol_.Communicate = CommunicateEntry;
  // The key is the address of a member, so the service must stay at the same place in memory for
  // its whole life.
  Services()[&protocol_] = this;
}

MmCommunicationService::~MmCommunicationService() {
  // Once the entry is gone, the old interface pointer counts as unknown in CommunicateEntry and no
  // longer leads to this object.
  Services().erase(&protocol_);
  FreeRegions();
}

void MmCommunicationService::FreeRegions() {
  // Regions without memory hold a null pointer, which free accepts.
  for (Region& region : regions_) std::free(region.memory);
  regions_.clear();
}

// The table is kept in 64-bit words so that the descriptors are aligned. The index is not checked
// and must belong to an existing region. The cast lets BuildTable write through the same helper
// that the const methods read with.
EFI_MEMORY_DESCRIPTOR* MmCommunicationService::Descriptor(std::size_t index) const {
  auto* bytes = reinterpret_cast<std::uint8_t*>(const_cast<std::uint64_t*>(table_.data()));
  return reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(bytes + kTableHeaderSize + index * kDescriptorSize);
}

// Header and descriptors are written anew each time, so a changed region type takes effect at the
// next Install even when the memory is kept.
void MmCommunicationService::BuildTable() {
  // Region memory is kept when the layout is unchanged.
  bool sameLayout = regions_.size() == config.regions.size();
  // Only sizes are compared. A region whose allocation failed has size 0 and so differs from its
  // configured pages, which makes the next call try again.
  for (std::size_t i = 0; sameLayout && i < regions_.size(); ++i)
    sameLayout = regions_[i].bytes == config.regions[i].pages * EFI_PAGE_SIZE;
  if (!sameLayout) {
    FreeRegions();
    for (const MmRegionSpec& spec : config.regions) {
      Region region;
      region.bytes = static_cast<std::size_t>(spec.pages * EFI_PAGE_SIZE);
      if (region.bytes > 0) {
        // aligned_alloc expects a size that is a multiple of the alignment, which whole pages
        // give.
        region.memory = static_cast<std::uint8_t*>(std::aligned_alloc(EFI_PAGE_SIZE, region.bytes));
        // A failed allocation keeps an empty region in the list, because the indexes must go on
        // matching config.regions.
        if (region.memory == nullptr)
          region.bytes = 0;
        else
          std::memset(region.memory, kFreshRegionFill, region.bytes);
      }
      regions_.push_back(region);
    }
  }

  const std::size_t bytes = kTableHeaderSize + regions_.size() * kDescriptorSize;
  // Rounded up to whole words: 47 bytes become (47 + 7) / 8 = 6 words, or 48 bytes.
  table_.assign((bytes + 7) / 8, 0);
  auto* header = reinterpret_cast<SMM_COMMUNICATION_REGION_TABLE*>(table_.data());
  header->Version = 1;
  header->NumberOfEntries = static_cast<UINT32>(regions_.size());
  header->DescriptorSize = static_cast<UINT32>(kDescriptorSize);
  for (std::size_t i = 0; i < regions_.size(); ++i) {
    EFI_MEMORY_DESCRIPTOR* d = Descriptor(i);
    d->Type = config.regions[i].type;
    d->PhysicalStart = reinterpret_cast<std::uintptr_t>(regions_[i].memory);
    d->VirtualStart = 0;
    // Taken from the memory really held, so a failed allocation shows as 0 pages.
    d->NumberOfPages = regions_[i].bytes / EFI_PAGE_SIZE;
    d->Attribute = 0;
  }
}

EFI_STATUS MmCommunicationService::Install(Machine& machine) {
  if (!machine.Booted()) return EFI_NOT_READY;
  machine_ = &machine;
  // The boot count ties the installation to this boot; the queries below compare it, so a handle
  // from an earlier boot does not count.
  boot_ = machine.BootCount();
  // Cleared first, so ProtocolInstalled is false if the protocol is not configured or its
  // installation fails.
  handle_ = nullptr;
  if (config.installRegionTable) {
    BuildTable();
    // Assigning the table may have moved its storage, so the pointer is installed again each time.
    const EFI_STATUS status = machine.InstallConfigurationTable(gSmmCommunicationRegionTableGuid, Table());
    if (EFI_ERROR(status)) return status;
  }
  if (config.installProtocol) {
    EFI_HANDLE handle = nullptr;
    const EFI_STATUS status = machine.InstallProtocol(&handle, gEfiSmmCommunicationProtocolGuid, &protocol_);
    if (EFI_ERROR(status)) return status;
    handle_ = handle;
  }
  return EFI_SUCCESS;
}

EFI_STATUS MmCommunicationService::UninstallProtocol() {
  if (!ProtocolInstalled()) return EFI_NOT_FOUND;
  const EFI_STATUS status = machine_->UninstallProtocol(handle_, gEfiSmmCommunicationProtocolGuid, &protocol_);
  // Kept on failure, so that the call can be repeated.
  if (!EFI_ERROR(status)) handle_ = nullptr;
  return status;
}

EFI_STATUS MmCommunicationService::RemoveRegionTable() {
  if (!RegionTableInstalled()) return EFI_NOT_FOUND;
  // In UEFI, installing null under a GUID removes the entry. The regions stay allocated, and
  // Communicate still accepts buffers in them.
  return machine_->InstallConfigurationTable(gSmmCommunicationRegionTableGuid, nullptr);
}

bool MmCommunicationService::ProtocolInstalled() const {
  return machine_ != nullptr && handle_ != nullptr && machine_->Booted() && machine_->BootCount() == boot_ &&
         machine_->FindProtocol(handle_, gEfiSmmCommunicationProtocolGuid) == &protocol_;
}

bool MmCommunicationService::RegionTableInstalled() const {
  // Compares the pointer as well, so a table that someone else installed under the same GUID does
  // not count as this one.
  return machine_ != nullptr && !table_.empty() && machine_->Booted() && machine_->BootCount() == boot_ &&
         machine_->FindConfigurationTable(gSmmCommunicationRegionTableGuid) == table_.data();
}

std::vector<std::uint32_t> MmCommunicationService::RegionTypes() const {
  std::vector<std::uint32_t> types;
  if (table_.empty()) return types;
  // Read from the published table and not from the configuration, so a type that a driver changed
  // there is seen.
  for (std::size_t i = 0; i < regions_.size(); ++i) types.push_back(Descriptor(i)->Type);
  return types;
}

std::uint8_t* MmCommunicationService::RegionStart(std::size_t index) const {
  return index < regions_.size() ? regions_[index].memory : nullptr;
}

std::size_t MmCommunicationService::RegionBytes(std::size_t index) const {
  return index < regions_.size() ? regions_[index].bytes : 0;
}

std::optional<std::size_t> MmCommunicationService::RegionOf(std::uint64_t address, std::size_t size) const {
  for (std::size_t i = 0; i < regions_.size(); ++i) {
    const auto start = reinterpret_cast<std::uintptr_t>(regions_[i].memory);
    if (regions_[i].memory == nullptr || address < start) continue;
    const std::uint64_t offset = address - start;
    // The range must fit into one region. Subtracting avoids an overflow with a huge size: in 4096
    // bytes, offset 4000 leaves 96, so a size of 200 fails. An offset right at the end passes only
    // with size 0.
    if (offset <= regions_[i].bytes && size <= regions_[i].bytes - offset) return i;
  }
  return std::nullopt;
}

// The text has to start inside a region and find its zero unit before the end of that same region;
// otherwise there is no result.
std::optional<std::u16string> MmCommunicationService::ReadText(std::uint64_t address) const {
  auto region = RegionOf(address, sizeof(char16_t));
  if (!region) return std::nullopt;
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(regions_[*region].memory) + regions_[*region].bytes;
  std::u16string text;
  for (std::uintptr_t at = address; at + sizeof(char16_t) <= end; at += sizeof(char16_t)) {
    char16_t unit;
    // Copied bytewise because the address comes from the message and may be odd.
    std::memcpy(&unit, reinterpret_cast<const void*>(at), sizeof unit);
    if (unit == 0) return text;
    text.push_back(unit);
  }
  return std::nullopt;  // no terminator inside the region
}

EFI_STATUS EFIAPI MmCommunicationService::CommunicateEntry(const EFI_SMM_COMMUNICATION_PROTOCOL* This, VOID* CommBuffer,
                                                           UINTN* CommSize) {
  // The pointer is looked up before anything is read through it, so an unknown one is refused
  // without being followed.
  auto it = Services().find(This);
  if (it == Services().end()) {
    if (Machine* machine = Machine::Current())
      machine->Errors().Add("EFI_SMM_COMMUNICATION_PROTOCOL.Communicate called with an unknown interface pointer");
    return EFI_INVALID_PARAMETER;
  }
  return it->second->Communicate(This, CommBuffer, CommSize);
}

EFI_STATUS MmCommunicationService::Communicate(const EFI_SMM_COMMUNICATION_PROTOCOL*, VOID* buffer, UINTN* size) {
  if (buffer == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  const auto address = reinterpret_cast<std::uintptr_t>(buffer);
  auto region = RegionOf(address, *size);
  if (!region) {
    if (machine_ != nullptr)
      machine_->Errors().Add("Communicate: the buffer of " + std::to_string(*size) +
                             " bytes lies outside every communication region");
    return EFI_INVALID_PARAMETER;
  }
  // Only reported: the message is still handled, so the driver sees no difference in the status.
  if (Descriptor(*region)->Type != EfiReservedMemoryType && machine_ != nullptr)
    machine_->Errors().Add("Communicate: the buffer lies in communication region " + std::to_string(*region) +
                           ", which is not marked in use");
  // Refusals up to this point leave no entry in the message list; from here on each message is
  // recorded.
  if (*size < kHeaderSize) return EFI_BAD_BUFFER_SIZE;

  auto* bytes = static_cast<std::uint8_t*>(buffer);
  MmMessage record;
  std::memcpy(&record.headerGuid, bytes, sizeof(EFI_GUID));
  UINTN length = 0;
  std::memcpy(&length, bytes + sizeof(EFI_GUID), sizeof length);
  record.messageLength = length;
  record.commSize = *size;
  record.buffer = buffer;
  record.regionTypes = RegionTypes();
  // The size check above keeps the subtraction from wrapping. With a 24-byte header and 40 bytes
  // in all, 16 remain for the payload, so a length of 17 is refused.
  if (length > *size - kHeaderSize) {
    record.communicateStatus = EFI_BAD_BUFFER_SIZE;
    messages_.push_back(std::move(record));
    return EFI_BAD_BUFFER_SIZE;
  }
  std::uint8_t* payload = bytes + kHeaderSize;
  // Copied before the handlers run, since they write their answers into the same buffer.
  record.payloadIn.assign(payload, payload + length);
  // Must come before AnswerFactoryData, which takes the text and its address from the record.
  if (SameGuid(record.headerGuid, kFactoryDataMessageGuid) && length == kFactoryPayloadSize)
    NoteFactoryText(payload, record);

  EFI_STATUS status = EFI_SUCCESS;
  MmHandlerMode mode = MmHandlerMode::Absent;
  if (SameGuid(record.headerGuid, kPlatformQueryMessageGuid)) mode = config.queryHandler;
  if (SameGuid(record.headerGuid, kFactoryDataMessageGuid)) mode = config.factoryHandler;
  // An unknown GUID stays Absent and gives EFI_NOT_FOUND. A mode that is neither Absent nor Answer
  // leaves the payload alone and still returns success.
  if (mode == MmHandlerMode::Absent) {
    status = EFI_NOT_FOUND;
  } else if (mode == MmHandlerMode::Answer) {
    if (SameGuid(record.headerGuid, kPlatformQueryMessageGuid))
      AnswerQuery(payload, length);
    else
      AnswerFactoryData(payload, length, record);
  }
  record.payloadOut.assign(payload, payload + length);
  record.communicateStatus = status;
  messages_.push_back(std::move(record));
  return status;
}

// Platform query: {selector, answer}. A message of another length is not
// a query and stays as it came.
void MmCommunicationService::AnswerQuery(std::uint8_t* payload, std::uint64_t length) {
  if (length != kQueryPayloadSize) return;
  auto answer = config.queryAnswers.find(payload[0]);
  // A selector without a configured answer leaves the second byte as the sender set it, and
  // Communicate still returns EFI_SUCCESS.
  if (answer != config.queryAnswers.end()) payload[1] = answer->second;
}

// Factory data: {operation, 7 reserved, text address, status}. The text is
// read (and recorded) whether or not a handler answers.
void MmCommunicationService::NoteFactoryText(const std::uint8_t* payload, MmMessage& record) {
  std::uint64_t textAddress = 0;
  std::memcpy(&textAddress, payload + kFactoryTextOffset, sizeof textAddress);
  record.textAddress = textAddress;
  // Address 0 means no text was given, which is not reported here; AnswerFactoryData judges it.
  if (textAddress == 0) return;
  record.text = ReadText(textAddress);
  // Looked up separately from ReadText, so the region's type is checked even when the text has no
  // terminator.
  auto region = RegionOf(textAddress, sizeof(char16_t));
  if (region && Descriptor(*region)->Type != EfiReservedMemoryType && machine_ != nullptr)
    machine_->Errors().Add("Communicate: the factory text lies in communication region " + std::to_string(*region) +
                           ", which is not marked in use");
}

// A factory-data message of another length stays as it came.
void MmCommunicationService::AnswerFactoryData(std::uint8_t* payload, std::uint64_t length, MmMessage& record) {
  if (length != kFactoryPayloadSize) return;
  const std::uint8_t operation = payload[0];
  const std::uint64_t textAddress = record.textAddress;

  EFI_STATUS answer;
  // The order of the tests decides the answer: a configured one wins over everything and stores
  // nothing, then come the operation, the null address and the unreadable text.
  if (config.factoryAnswer) {
    answer = *config.factoryAnswer;
  } else if (operation > 2) {
    answer = EFI_UNSUPPORTED;
  } else if (textAddress == 0) {
    answer = EFI_INVALID_PARAMETER;
  } else if (!record.text) {
    answer = EFI_ACCESS_DENIED;  // not a terminated text inside a communication region
  } else if (operation == 0) {
    // Operation 0 only checks the text, while 1 and 2 store it in a variable.
    answer = FeatureTextAccepted(*record.text) ? EFI_SUCCESS : EFI_CRC_ERROR;
  } else if (operation == 1) {
    answer = StoreFactoryRecord(u"FactoryConfig", kFactoryConfigSize, *record.text);
  } else {
    answer = StoreFactoryRecord(u"BuildId", kBuildIdSize, *record.text);
  }
  // The result travels inside the payload, and Communicate itself returns EFI_SUCCESS, so a sender
  // has to look at both.
  std::memcpy(payload + kFactoryStatusOffset, &answer, sizeof answer);
}

EFI_STATUS MmCommunicationService::StoreFactoryRecord(std::u16string_view name, std::size_t recordSize,
                                                      const std::u16string& text) {
  // The terminator must fit too: a record of 16 bytes takes 7 characters, (7 + 1) * 2 = 16, while
  // 8 would need 18 and are refused.
  if ((text.size() + 1) * sizeof(char16_t) > recordSize) return EFI_BAD_BUFFER_SIZE;
  if (machine_ == nullptr) return EFI_NOT_READY;
  // The zero fill supplies the terminator and the padding, so the variable has the full record
  // size for a short text as well.
  std::vector<std::uint8_t> data(recordSize, 0);
  std::memcpy(data.data(), text.data(), text.size() * sizeof(char16_t));
  const UINT32 attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  return machine_->Variables().Put(name, kFactoryVariableGuid, attributes, data);
}

}  // namespace sim
