/*
 * Hands out heap blocks behind UEFI pool calls and keeps a live table that catches bad frees and
 * leaks. AllocatePool checks its arguments, asks ShouldFail whether to inject a failure, then
 * takes memory from Obtain, which may reuse a parked block. FreePool looks for watched secrets,
 * passes the contents to RecordFreed and then gives the memory to Release. The freed history and
 * the watch list let later queries ask what freed blocks contained.
 */
#include "sim/Pool.h"

#include <sanitizer/asan_interface.h>
#include <string.h>  // memmem

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace sim {

namespace {
// Low byte first, as the text lies in memory on a little-endian host: u'A' becomes 41 00.
std::vector<std::uint8_t> Utf16Bytes(std::u16string_view text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

bool IsPoolMemoryType(UINT32 type) {
  if (type == EfiConventionalMemory || type == EfiPersistentMemory) return false;
  // Values from 0x70000000 up are the ranges UEFI reserves for OEM and OS loader types, so only
  // the gap below them is refused.
  if (type >= EfiMaxMemoryType && type < 0x70000000u) return false;
  return true;
}

}  // namespace

std::string LeakReport::Describe() const {
  std::string out;
  char line[160];
  for (const auto& b : blocks) {
    std::snprintf(line, sizeof(line), "#%llu %zu bytes type %u at %p (%s)\n", static_cast<unsigned long long>(b.serial),
                  b.size, static_cast<unsigned>(b.type), b.address, b.origin.c_str());
    out += line;
  }
  std::snprintf(line, sizeof(line), "%zu live block(s), %zu byte(s)", count, bytes);
  out += line;
  return out;
}

Pool::Pool(ErrorLog& errors) : errors_(errors) {}

Pool::~Pool() { ReleaseAll(); }

// Counts every attempt that reaches it, failed ones too. The window is half open: failFrom_ 7 and
// failUntil_ 10 fail attempts 7, 8 and 9.
bool Pool::ShouldFail() {
  ++attempts_;
  if (attempts_ >= failFrom_ && attempts_ < failUntil_) {
    ++failed_;
    return true;
  }
  return false;
}

EFI_STATUS Pool::AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer, std::string_view origin) {
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (!IsPoolMemoryType(type)) {
    *buffer = nullptr;
    return EFI_INVALID_PARAMETER;
  }
  if (ShouldFail()) {
    *buffer = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  if (size > (std::size_t{1} << 32)) {  // more than any simulated machine has
    *buffer = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  std::size_t capacity = 0;
  // A zero-byte request still takes one byte, so it gets its own address as a key in live_;
  // info.size keeps the requested 0.
  std::uint8_t* memory = Obtain(std::max<std::size_t>(size, 1), &capacity);
  std::memset(memory, kFreshFill, std::max<std::size_t>(size, 1));
  Live entry{PoolBlock{memory, size, type, nextSerial_++, std::string(origin)}, memory, capacity};
  live_.emplace(memory, std::move(entry));
  *buffer = memory;
  return EFI_SUCCESS;
}

EFI_STATUS Pool::FreePool(VOID* buffer) {
  if (buffer == nullptr) {
    errors_.Add("FreePool: NULL pointer");
    return EFI_INVALID_PARAMETER;
  }
  auto it = live_.find(buffer);
  if (it == live_.end()) {
    char text[96];
    std::snprintf(text, sizeof(text), "FreePool: %p is not a live pool block", buffer);
    errors_.Add(text);
    return EFI_INVALID_PARAMETER;
  }
  for (const auto& secret : secrets_) {
    if (memmem(it->second.memory, it->second.info.size, secret.data(), secret.size()) == nullptr) continue;
    errors_.Add("FreePool: block #" + std::to_string(it->second.info.serial) + " (" + it->second.info.origin +
                ") still holds a typed secret");
    break;
  }
  // Must come before Release, which deletes or poisons the bytes this reads.
  RecordFreed(it->second.memory, it->second.info.size);
  Release(it->second.memory, it->second.capacity);
  live_.erase(it);
  return EFI_SUCCESS;
}

std::uint8_t* Pool::Obtain(std::size_t size, std::size_t* capacity) {
  if (size >= kReuseFrom) {
    for (auto it = spare_.begin(); it != spare_.end(); ++it) {
      // Takes a spare at most about twice the request: for 100000 bytes, one of 150000 fits, but
      // 300000 is passed over because half of it exceeds the request.
      if (it->capacity < size || it->capacity / 2 > size) continue;
      std::uint8_t* memory = it->memory;
      *capacity = it->capacity;
      spareBytes_ -= it->capacity;
      spare_.erase(it);
      // Only the requested bytes are opened, so AddressSanitizer still traps an overrun into the
      // rest of a larger spare.
      ASAN_UNPOISON_MEMORY_REGION(memory, size);
      return memory;
    }
  }
  *capacity = size;
  return new std::uint8_t[size];
}

void Pool::Release(std::uint8_t* memory, std::size_t capacity) {
  if (capacity < kReuseFrom || capacity > kReuseLimit) {
    delete[] memory;
    return;
  }
  // A parked block is poisoned so that use after free is still reported although the memory has
  // not gone back to the heap.
  ASAN_POISON_MEMORY_REGION(memory, capacity);
  spare_.push_back({memory, capacity});
  spareBytes_ += capacity;
  while (spareBytes_ > kReuseLimit) {
    ASAN_UNPOISON_MEMORY_REGION(spare_.front().memory, spare_.front().capacity);
    delete[] spare_.front().memory;
    spareBytes_ -= spare_.front().capacity;
    spare_.erase(spare_.begin());
  }
}

void* Pool::Allocate(std::size_t size) {
  VOID* block = nullptr;
  return AllocatePool(EfiBootServicesData, size, &block, "PoolAllocator") == EFI_SUCCESS ? block : nullptr;
}

void Pool::Free(void* block) { FreePool(block); }

std::size_t Pool::LiveBytes() const {
  std::size_t total = 0;
  for (const auto& [address, entry] : live_) total += entry.info.size;
  return total;
}

std::optional<PoolBlock> Pool::Find(const void* address) const {
  auto it = live_.find(address);
  if (it == live_.end()) return std::nullopt;
  return it->second.info;
}

LeakReport Pool::LeaksSince(std::uint64_t mark) const {
  LeakReport report;
  for (const auto& [address, entry] : live_) {
    // The mark is inclusive: a live block whose serial equals it is reported.
    if (entry.info.serial < mark) continue;
    report.blocks.push_back(entry.info);
    report.bytes += entry.info.size;
  }
  // live_ is keyed by address, so sorting by serial puts the blocks in allocation order.
  std::sort(report.blocks.begin(), report.blocks.end(),
            [](const PoolBlock& a, const PoolBlock& b) { return a.serial < b.serial; });
  report.count = report.blocks.size();
  return report;
}

// Frees everything without reporting leaks or recording freed contents; pointers still held by
// callers dangle afterwards.
void Pool::ReleaseAll() {
  for (auto& [address, entry] : live_) delete[] entry.memory;
  live_.clear();
  for (const Spare& spare : spare_) {
    ASAN_UNPOISON_MEMORY_REGION(spare.memory, spare.capacity);
    delete[] spare.memory;
  }
  spare_.clear();
  spareBytes_ = 0;
}

void Pool::FailAllocation(std::uint64_t nth, std::uint64_t count) {
  if (nth == 0 || count == 0) {
    ClearFaults();
    return;
  }
  // nth counts from the next attempt: after 5 attempts, nth 2 and count 3 fail attempts 7, 8 and
  // 9.
  failFrom_ = attempts_ + nth;
  failUntil_ = failFrom_ + count;
}

void Pool::FailAllocationsFrom(std::uint64_t nth) {
  failFrom_ = attempts_ + std::max<std::uint64_t>(nth, 1);
  failUntil_ = std::numeric_limits<std::uint64_t>::max();
}

void Pool::ClearFaults() { failFrom_ = failUntil_ = 0; }

void Pool::RecordFreed(const std::uint8_t* bytes, std::size_t size) {
  // Watches are checked even when contents are not kept, and a hit stays set.
  for (Watched& w : freedWatch_) {
    if (!w.seen && memmem(bytes, size, w.bytes.data(), w.bytes.size()) != nullptr) w.seen = true;
  }
  if (!keepFreed_) return;
  if (size > freedLimit_) {
    freedDropped_ = true;
    return;
  }
  // With a limit of 100 and records of 60 and 30, adding 50 drops the 60 and leaves 80.
  while (!freed_.empty() && freedBytes_ + size > freedLimit_) {
    freedBytes_ -= freed_.front().size();
    freed_.pop_front();
    freedDropped_ = true;
  }
  freed_.emplace_back(bytes, bytes + size);
  freedBytes_ += size;
}

bool Pool::FreedBlockHeld(std::span<const std::uint8_t> pattern) const {
  // memmem finds an empty pattern everywhere, so it is answered before the search.
  if (pattern.empty()) return false;
  for (const auto& record : freed_) {
    // memmem: the history can hold megabytes, searched after every action.
    if (memmem(record.data(), record.size(), pattern.data(), pattern.size()) != nullptr) return true;
  }
  return false;
}

bool Pool::FreedBlockHeldText(std::u16string_view text) const {
  return FreedBlockHeld(Utf16Bytes(text));
}

bool Pool::FreedBlockHeldAscii(std::string_view text) const {
  return FreedBlockHeld(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void Pool::SetFreedHistoryLimit(std::size_t bytes) {
  freedLimit_ = bytes;
  while (!freed_.empty() && freedBytes_ > freedLimit_) {
    freedBytes_ -= freed_.front().size();
    freed_.pop_front();
    freedDropped_ = true;
  }
}

void Pool::WatchSecret(std::u16string_view text) {
  if (text.size() < kMinWatchedSecret) return;
  std::vector<std::uint8_t> bytes = Utf16Bytes(text);
  for (const auto& secret : secrets_)
    if (secret == bytes) return;
  if (secrets_.size() == kMaxWatchedSecrets) secrets_.pop_front();
  secrets_.push_back(std::move(bytes));
}

void Pool::KeepFreedContents(bool keep) {
  keepFreed_ = keep;
  if (keep) return;
  freed_.clear();
  freedBytes_ = 0;
  // The history now has a gap, and the flag stays set after recording resumes, until
  // ClearFreedHistory.
  freedDropped_ = true;
}

void Pool::WatchFreedText(std::u16string_view text) {
  if (text.empty()) return;
  std::vector<std::uint8_t> bytes = Utf16Bytes(text);
  // An existing watch is kept with its seen flag, so watching the same text again does not reset
  // it.
  for (const Watched& w : freedWatch_)
    if (w.bytes == bytes) return;
  freedWatch_.push_back({std::move(bytes), false});
}

bool Pool::WatchedFreedTextSeen(std::u16string_view text) const {
  const std::vector<std::uint8_t> bytes = Utf16Bytes(text);
  for (const Watched& w : freedWatch_)
    if (w.bytes == bytes) return w.seen;
  return false;
}

void Pool::ClearFreedHistory() {
  freed_.clear();
  freedBytes_ = 0;
  // A cleared history counts as complete only while recording is on.
  freedDropped_ = !keepFreed_;
}

}  // namespace sim
