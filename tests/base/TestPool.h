// Pool services for the base-library tests: malloc/free underneath, with a
// record of every live block and of what each block held when it was freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testpool {

struct FreedBlock {
  const void* address;
  std::vector<std::uint8_t> content;  // the whole block as it was at release
};

// Forgets all records (live blocks are kept; see LiveBlocks()).
void Reset();
std::size_t LiveBlocks();
const std::vector<FreedBlock>& Freed();
// Releases of pointers that were never allocated (or were already freed).
std::size_t BadFrees();
// Makes the next allocations fail (0 = none).
void FailNextAllocations(std::size_t count);

}  // namespace testpool
