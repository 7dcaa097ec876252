// Shared helpers of the routing tests: a pool that tracks its blocks and
// can refuse an allocation, and string helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "efi/Uefi.h"
#include "sim/ConfigString.h"
#include "sim/PoolAllocator.h"

namespace routing_test {

class TrackingPool : public sim::PoolAllocator {
 public:
  ~TrackingPool() override {
    for (auto& [block, size] : live_) std::free(block);
  }
  void* Allocate(std::size_t size) override {
    ++allocations_;
    if (failAt_ != 0 && allocations_ == failAt_) return nullptr;
    void* block = std::malloc(size == 0 ? 1 : size);
    live_[block] = size;
    return block;
  }
  void Free(void* block) override {
    auto it = live_.find(block);
    if (it == live_.end()) {
      ++unknownFrees_;
      ADD_FAILURE() << "Free of a block this pool did not hand out";
      return;
    }
    std::free(block);
    live_.erase(it);
  }
  // Refuses the n-th allocation counted from now (1 = the next one).
  void FailAllocation(int n) { failAt_ = allocations_ + n; }
  std::size_t LiveBlocks() const { return live_.size(); }
  bool Owns(const void* block) const { return live_.count(const_cast<void*>(block)) != 0; }
  int UnknownFrees() const { return unknownFrees_; }

 private:
  std::map<void*, std::size_t> live_;
  int allocations_ = 0;
  int failAt_ = 0;
  int unknownFrees_ = 0;
};

inline std::u16string U(std::string_view ascii) { return sim::ToUtf16(ascii); }
inline std::string A(std::u16string_view text) { return sim::ToUtf8(text); }

// Test cases mark the expected progress position with '|'; this removes the
// marker and reports where it was.
struct Marked {
  std::u16string text;
  std::size_t mark;
};
inline Marked TakeMarker(std::string_view withMarker) {
  const std::size_t mark = withMarker.find('|');
  EXPECT_NE(mark, std::string_view::npos) << "test case lacks a '|' marker: " << withMarker;
  std::string plain(withMarker);
  if (mark != std::string_view::npos) plain.erase(mark, 1);
  return {U(plain), mark};
}

// Index of `progress` inside `text`, or -1 when it points elsewhere.
inline long IndexIn(const std::u16string& text, const CHAR16* progress) {
  if (progress == nullptr) return -1;
  const auto base = reinterpret_cast<std::uintptr_t>(text.c_str());
  const auto p = reinterpret_cast<std::uintptr_t>(progress);
  if (p < base || p > base + text.size() * sizeof(CHAR16)) return -1;
  return static_cast<long>((p - base) / sizeof(CHAR16));
}

// The placeholder header the driver uses for its own conversions.
inline const std::u16string kPlaceholderHdr = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00";

}  // namespace routing_test
