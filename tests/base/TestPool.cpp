/*
 * Implements the pool functions declared in efi/BaseLib.h on malloc and free, and keeps the
 * records that the tests read through testpool. Allocation enters a block and its size in the live
 * map; release looks it up there, saves its bytes and then frees it.
 */
#include "TestPool.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include "efi/BaseLib.h"

namespace testpool {
namespace {

struct State {
  std::map<const void*, std::size_t> live;
  std::vector<FreedBlock> freed;
  std::size_t bad_frees = 0;
  std::size_t fail_next = 0;
};

State& Pool() {
  static State state;
  return state;
}

}  // namespace

void Reset() {
  // The live map stays, or a later release of an older block would count as bad.
  Pool().freed.clear();
  Pool().bad_frees = 0;
  Pool().fail_next = 0;
}
std::size_t LiveBlocks() { return Pool().live.size(); }
const std::vector<FreedBlock>& Freed() { return Pool().freed; }
std::size_t BadFrees() { return Pool().bad_frees; }
void FailNextAllocations(std::size_t count) { Pool().fail_next = count; }

}  // namespace testpool

VOID* BaseAllocatePool(UINTN Size) {
  auto& pool = testpool::Pool();
  if (pool.fail_next > 0) {
    --pool.fail_next;
    return nullptr;
  }
  // Asks for at least one byte, since malloc(0) may return NULL, which would look like a failure.
  void* block = std::malloc(Size == 0 ? 1 : Size);
  if (block == nullptr) return nullptr;
  // Non-zero filler, so that a test sees which bytes were really written.
  std::memset(block, 0xA5, Size);
  pool.live[block] = Size;
  return block;
}

VOID* BaseAllocateZeroPool(UINTN Size) {
  VOID* block = BaseAllocatePool(Size);
  if (block != nullptr) std::memset(block, 0, Size);
  return block;
}

VOID BaseFreePool(VOID* Buffer) {
  if (Buffer == nullptr) return;
  auto& pool = testpool::Pool();
  const auto it = pool.live.find(Buffer);
  if (it == pool.live.end()) {
    ++pool.bad_frees;
    return;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(Buffer);
  // Must come before free, while the bytes are still readable.
  pool.freed.push_back({Buffer, std::vector<std::uint8_t>(bytes, bytes + it->second)});
  pool.live.erase(it);
  std::free(Buffer);
}
