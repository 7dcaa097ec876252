// Pool memory of the simulated firmware.
//
// Every block handed out by AllocatePool (and by the other services that
// return pool memory: LocateHandleBuffer, ProtocolsPerHandle, the HII and
// routing services through PoolAllocator) is a live block until FreePool
// returns it. The pool
//  - tracks each live block (address, size, memory type, serial number and
//    who allocated it) for leak reports;
//  - fills new blocks with kFreshFill, so that nobody relies on zeroed pool;
//  - can fail chosen allocations (fault injection), counted over every
//    allocation attempt through the pool;
//  - keeps, for a bounded amount of memory, a copy of each freed block's
//    contents as they were at the moment of FreePool, so that a test can
//    prove that a secret was wiped before its block was released;
//  - rejects FreePool of anything that is not a live block with
//    EFI_INVALID_PARAMETER and records that misuse in the error log.
// Blocks live in host memory (operator new); a freed block is released, so
// a use after free shows under AddressSanitizer. Large freed blocks (from
// kReuseFrom bytes, such as the exports of whole package lists) are kept,
// up to kReuseLimit bytes, for later allocations of about their size
// instead: while kept they are poisoned for AddressSanitizer (a use after
// free still shows), and a reused block is poisoned behind its new size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "efi/UefiSpec.h"
#include "sim/Diagnostics.h"
#include "sim/PoolAllocator.h"

namespace sim {

struct PoolBlock {
  const void* address = nullptr;
  std::size_t size = 0;
  EFI_MEMORY_TYPE type = EfiBootServicesData;
  std::uint64_t serial = 0;  // 1 for the first allocation of the pool, then counting up
  std::string origin;        // "AllocatePool", "LocateHandleBuffer", "PoolAllocator", ...
};

struct LeakReport {
  std::size_t count = 0;
  std::size_t bytes = 0;
  std::vector<PoolBlock> blocks;  // in allocation order
  // One line per block: "#serial size bytes type T at 0x... (origin)".
  std::string Describe() const;
};

class Pool : public PoolAllocator {
 public:
  static constexpr std::uint8_t kFreshFill = 0xAF;
  // Default bound of the freed-contents history (total bytes kept).
  static constexpr std::size_t kDefaultFreedHistoryBytes = 32u << 20;

  explicit Pool(ErrorLog& errors);
  ~Pool() override;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // --- The boot-service semantics --------------------------------------
  // EFI_INVALID_PARAMETER for a NULL Buffer or a memory type that pool
  // memory cannot have (EfiConventionalMemory, EfiPersistentMemory,
  // EfiMaxMemoryType up to 0x6FFFFFFF); EFI_OUT_OF_RESOURCES (and *Buffer
  // NULL) when the allocation was chosen to fail. Size 0 gives a valid,
  // distinct block.
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer, std::string_view origin = "AllocatePool");
  // EFI_INVALID_PARAMETER (and an error-log entry) for NULL or for a pointer
  // that is not the start of a live block.
  EFI_STATUS FreePool(VOID* buffer);

  // --- PoolAllocator (EfiBootServicesData, origin "PoolAllocator") -----
  void* Allocate(std::size_t size) override;
  void Free(void* block) override;

  // --- Live blocks ------------------------------------------------------
  std::size_t LiveCount() const { return live_.size(); }
  std::size_t LiveBytes() const;
  std::optional<PoolBlock> Find(const void* address) const;
  bool IsLive(const void* address) const { return live_.contains(address); }
  // Serial number the next allocation will get: a mark for LeaksSince.
  std::uint64_t NextSerial() const { return nextSerial_; }
  // Live blocks allocated at or after `mark` (0: all live blocks).
  LeakReport LeaksSince(std::uint64_t mark = 0) const;
  // Releases every live block without recording it as freed (the memory
  // of a boot that ended). Counters and fault plans are kept.
  void ReleaseAll();

  // --- Fault injection ----------------------------------------------------
  // Allocation attempts are numbered from 1 over the pool's life. These
  // make the attempts nth, nth+1, ... nth+count-1 counted from now fail
  // (n = 1 is the very next attempt). A new plan replaces the earlier one.
  void FailAllocation(std::uint64_t nth, std::uint64_t count = 1);
  // Every attempt fails from the nth one counted from now on.
  void FailAllocationsFrom(std::uint64_t nth);
  void ClearFaults();
  std::uint64_t AttemptCount() const { return attempts_; }
  std::uint64_t FailedCount() const { return failed_; }

  // --- Freed-contents history ----------------------------------------------
  // True when some block freed since the last ClearFreedHistory held these
  // bytes, contiguously, at the moment it was freed.
  bool FreedBlockHeld(std::span<const std::uint8_t> pattern) const;
  // The same for the UTF-16 code units of a text (no terminator), and for
  // its ASCII/UTF-8 bytes.
  bool FreedBlockHeldText(std::u16string_view text) const;
  bool FreedBlockHeldAscii(std::string_view text) const;
  // False once an old record had to be dropped to stay within the bound: a
  // "never held" answer is then not a proof any more.
  bool FreedHistoryComplete() const { return !freedDropped_; }
  std::size_t FreedRecordCount() const { return freed_.size(); }
  void SetFreedHistoryLimit(std::size_t bytes);
  void ClearFreedHistory();
  // False: freed blocks are no longer copied into the history (it stays
  // empty and is reported incomplete); for a caller that knows before a run
  // every text it will look for and watches them below instead.
  void KeepFreedContents(bool keep);

  // --- Texts looked for in freed blocks, named before the run -----------------
  // Each FreePool searches the block for every watched text not seen yet, at
  // the moment it is freed: the answer the history would give for the same
  // text, without keeping copies of the blocks.
  void WatchFreedText(std::u16string_view text);
  // True when a block freed since the text was watched held it.
  bool WatchedFreedTextSeen(std::u16string_view text) const;
  void ClearFreedWatch() { freedWatch_.clear(); }

  // --- Secrets handed to the driver ------------------------------------------
  // A service that hands the driver a secret (the pop-up dialog service a
  // typed password) names it here: from then on every FreePool of a block
  // that still holds its UTF-16 code units is recorded as misuse in the
  // error log, so that every test that checks the log proves the wipe.
  // Texts shorter than kMinWatchedSecret code units are not watched (they
  // would match unrelated data); the latest kMaxWatchedSecrets are kept.
  static constexpr std::size_t kMinWatchedSecret = 4;
  static constexpr std::size_t kMaxWatchedSecrets = 32;
  void WatchSecret(std::u16string_view text);
  void ForgetSecrets() { secrets_.clear(); }
  std::size_t WatchedSecretCount() const { return secrets_.size(); }

 private:
  struct Live {
    PoolBlock info;
    std::uint8_t* memory;
    std::size_t capacity;  // bytes of host memory behind `memory`
  };
  struct Spare {
    std::uint8_t* memory;
    std::size_t capacity;
  };
  static constexpr std::size_t kReuseFrom = std::size_t{64} * 1024;
  static constexpr std::size_t kReuseLimit = std::size_t{8} * 1024 * 1024;
  // Host memory for a block of `size` bytes: a kept one when one fits.
  std::uint8_t* Obtain(std::size_t size, std::size_t* capacity);
  void Release(std::uint8_t* memory, std::size_t capacity);
  bool ShouldFail();
  void RecordFreed(const std::uint8_t* bytes, std::size_t size);

  ErrorLog& errors_;
  std::map<const void*, Live> live_;
  std::vector<Spare> spare_;  // freed large blocks, oldest first
  std::size_t spareBytes_ = 0;
  std::uint64_t nextSerial_ = 1;
  std::uint64_t attempts_ = 0;
  std::uint64_t failed_ = 0;
  // Fault plan: attempt numbers (absolute) in [failFrom_, failUntil_) fail;
  // failUntil_ == UINT64_MAX means "for ever".
  std::uint64_t failFrom_ = 0;
  std::uint64_t failUntil_ = 0;
  std::deque<std::vector<std::uint8_t>> freed_;
  std::size_t freedBytes_ = 0;
  std::size_t freedLimit_ = kDefaultFreedHistoryBytes;
  bool freedDropped_ = false;
  std::deque<std::vector<std::uint8_t>> secrets_;  // UTF-16LE bytes
  bool keepFreed_ = true;
  struct Watched {
    std::vector<std::uint8_t> bytes;  // UTF-16LE
    bool seen = false;
  };
  std::vector<Watched> freedWatch_;
};

}  // namespace sim
