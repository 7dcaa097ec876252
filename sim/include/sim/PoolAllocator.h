// The allocation interface through which simulated firmware services hand
// out pool memory that the driver later returns with FreePool.
#pragma once

#include <cstddef>

namespace sim {

class PoolAllocator {
 public:
  virtual ~PoolAllocator() = default;
  // Returns nullptr when the pool refuses (exhausted or fault injected).
  virtual void* Allocate(std::size_t size) = 0;
  virtual void Free(void* block) = 0;
};

}  // namespace sim
