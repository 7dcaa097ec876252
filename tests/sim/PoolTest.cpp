// Pool memory: live-block tracking and leak reports, refused frees, memory
// types, fault injection and the freed-contents history.
#include <cstring>

#include "SimTestSupport.h"

namespace {

using simtest::BootedMachine;

class PoolTest : public BootedMachine {
 protected:
  // Uses EXPECT because googletest's ASSERT macros need a void function. After a failed allocation
  // the test therefore goes on with whatever the service left in block.
  VOID* Allocate(UINTN size) {
    VOID* block = nullptr;
    EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, size, &block), EFI_SUCCESS);
    return block;
  }
  sim::Pool& pool() { return machine.Memory(); }
};

TEST_F(PoolTest, LeakReportListsExactlyTheBlocksStillLiveSinceTheMark) {
  VOID* before = Allocate(8);
  // The serial that the next block will get. `before` lies below it and `kept` is the first block
  // at or above it, so the mark has to be taken between the two allocations.
  const std::uint64_t mark = pool().NextSerial();
  VOID* kept = Allocate(24);
  VOID* freed = Allocate(40);
  // A zero-byte request still yields a live block with an address of its own. It raises the count
  // to 2 and adds nothing to the bytes: 24 + 0 = 24.
  VOID* keptToo = Allocate(0);
  ASSERT_EQ(bs->FreePool(freed), EFI_SUCCESS);

  const sim::LeakReport report = pool().LeaksSince(mark);
  ASSERT_EQ(report.count, 2u);
  EXPECT_EQ(report.bytes, 24u);
  // Blocks are listed in allocation order, so the freed one between them leaves kept at 0 and
  // keptToo at 1.
  EXPECT_EQ(report.blocks[0].address, kept);
  EXPECT_EQ(report.blocks[0].size, 24u);
  EXPECT_EQ(report.blocks[0].type, EfiBootServicesData);
  EXPECT_EQ(report.blocks[1].address, keptToo);
  EXPECT_NE(report.Describe().find("2 live block(s), 24 byte(s)"), std::string::npos);
  EXPECT_EQ(pool().LeaksSince().count, 3u);  // `before` too
  EXPECT_TRUE(pool().IsLive(before));
  EXPECT_NE(kept, keptToo);
  EXPECT_TRUE(machine.Errors().Empty());
}

TEST_F(PoolTest, NewBlocksAreFilledSoNobodyReliesOnZeroedPool) {
  auto* bytes = static_cast<std::uint8_t*>(Allocate(16));
  // The fill is a known pattern, so code that reads pool before writing it meets this value and
  // not a lucky zero.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], sim::Pool::kFreshFill);
}

TEST_F(PoolTest, FreeOfAnythingButALiveBlockIsRefusedAndRecorded) {
  auto* block = static_cast<std::uint8_t*>(Allocate(32));
  int onStack = 0;
  ASSERT_EQ(bs->FreePool(block), EFI_SUCCESS);
  VOID* fresh = Allocate(32);
  // Each pointer fails for its own reason. The last shows that being within a live block is not
  // enough: only the start address counts.
  const struct {
    const char* what;
    VOID* pointer;
  } cases[] = {
      {"NULL", nullptr},
      {"stack address", &onStack},
      {"inside a live block", static_cast<std::uint8_t*>(fresh) + 4},
  };
  for (const auto& c : cases) {
    // Cleared on each round, otherwise the message of an earlier case would satisfy the check of a
    // later one.
    machine.Errors().Clear();
    EXPECT_EQ(bs->FreePool(c.pointer), EFI_INVALID_PARAMETER) << c.what;
    EXPECT_TRUE(machine.Errors().Contains("FreePool")) << c.what;
  }
  // The refused free at offset 4 must not have released the block around it.
  EXPECT_TRUE(pool().IsLive(fresh));
  ASSERT_EQ(bs->FreePool(fresh), EFI_SUCCESS);
  machine.Errors().Clear();
  // No allocation comes between the two frees, so the address cannot have been handed out again
  // and the second free really meets a dead block.
  EXPECT_EQ(bs->FreePool(fresh), EFI_INVALID_PARAMETER);  // twice
  EXPECT_TRUE(machine.Errors().Contains("not a live pool block"));
}

TEST_F(PoolTest, MemoryTypesThatPoolCannotHaveAreRefused) {
  // The table pins both sides of the border at 0x70000000: that value is accepted and 0x6FFFFFFF,
  // one below it, is refused, as is EfiMaxMemoryType, the end of the named types.
  const struct {
    UINT32 type;
    EFI_STATUS expected;
  } cases[] = {
      {EfiBootServicesData, EFI_SUCCESS},
      {EfiRuntimeServicesData, EFI_SUCCESS},
      {EfiLoaderData, EFI_SUCCESS},
      {0x70000000u, EFI_SUCCESS},
      {0x80000000u, EFI_SUCCESS},
      {EfiConventionalMemory, EFI_INVALID_PARAMETER},
      {EfiPersistentMemory, EFI_INVALID_PARAMETER},
      {EfiMaxMemoryType, EFI_INVALID_PARAMETER},
      {0x6FFFFFFFu, EFI_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    // Seeded with a non-null value so that the null expected on refusal proves that the service
    // wrote the output.
    VOID* block = reinterpret_cast<VOID*>(1);
    EXPECT_EQ(bs->AllocatePool(static_cast<EFI_MEMORY_TYPE>(c.type), 4, &block), c.expected) << c.type;
    if (c.expected == EFI_SUCCESS) {
      EXPECT_EQ(pool().Find(block)->type, static_cast<EFI_MEMORY_TYPE>(c.type));
    } else {
      EXPECT_EQ(block, nullptr);
    }
  }
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 4, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(PoolTest, FaultInjectionFailsExactlyTheChosenAttempts) {
  // The first number is the attempt to start at, counted from 1, and the second is how many fail.
  // Of the five attempts below, 1, 4 and 5 succeed.
  pool().FailAllocation(2, 2);  // the 2nd and 3rd attempts from now
  std::vector<EFI_STATUS> statuses;
  for (int i = 0; i < 5; ++i) {
    VOID* block = reinterpret_cast<VOID*>(1);
    statuses.push_back(bs->AllocatePool(EfiBootServicesData, 8, &block));
    if (statuses.back() != EFI_SUCCESS) {
      EXPECT_EQ(block, nullptr);
    }
  }
  EXPECT_EQ(statuses, (std::vector<EFI_STATUS>{EFI_SUCCESS, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, EFI_SUCCESS,
                                               EFI_SUCCESS}));
  EXPECT_EQ(pool().FailedCount(), 2u);
}

TEST_F(PoolTest, FaultInjectionCoversServicesThatAllocateForTheCaller) {
  // Unlike the bounded form, this fails the next attempt and those after it until ClearFaults is
  // called.
  pool().FailAllocationsFrom(1);
  // Count and handles start with junk, so the 0 and null checked below show that a failed call
  // resets both outputs.
  UINTN count = 7;
  EFI_HANDLE* handles = reinterpret_cast<EFI_HANDLE*>(1);
  EXPECT_EQ(bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &handles), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(handles, nullptr);
  // The host-side allocator draws on the same pool and is subject to the same faults.
  EXPECT_EQ(machine.Allocator().Allocate(16), nullptr);
  pool().ClearFaults();
  void* block = machine.Allocator().Allocate(16);
  ASSERT_NE(block, nullptr);
  // The block carries the name of its source, here the allocator and not a boot service.
  EXPECT_EQ(pool().Find(block)->origin, "PoolAllocator");
  EXPECT_EQ(bs->FreePool(block), EFI_SUCCESS);  // what a service hands out, the driver frees
}

TEST_F(PoolTest, FreedHistoryTellsWhetherASecretWasWipedBeforeTheFree) {
  const std::u16string secret = u"Hunter2!";
  auto* leaked = static_cast<CHAR16*>(Allocate(64));
  auto* wiped = static_cast<CHAR16*>(Allocate(64));
  auto* live = static_cast<CHAR16*>(Allocate(64));
  // Copies the terminator too: (8 + 1) * 2 = 18 bytes, well inside the 64 allocated.
  std::memcpy(leaked, secret.c_str(), (secret.size() + 1) * 2);
  std::memcpy(wiped, secret.c_str(), (secret.size() + 1) * 2);
  std::memcpy(live, u"LiveOnly", 18);

  std::memset(wiped, 0, 64);
  // The wiped block is freed while `leaked` is still live. In the other order the history would
  // already hold the secret, and the negative check could not tell the two blocks apart.
  ASSERT_EQ(bs->FreePool(wiped), EFI_SUCCESS);
  EXPECT_FALSE(pool().FreedBlockHeldText(secret));
  ASSERT_EQ(bs->FreePool(leaked), EFI_SUCCESS);
  EXPECT_TRUE(pool().FreedBlockHeldText(secret));
  // A part from the middle of the text is found too, so the search matches at places other than
  // the start of a block.
  EXPECT_TRUE(pool().FreedBlockHeldText(u"nter"));
  EXPECT_FALSE(pool().FreedBlockHeldText(u"LiveOnly"));  // still live, never freed
  EXPECT_FALSE(pool().FreedBlockHeldAscii("Hunter2!"));  // one byte per character is another pattern
  EXPECT_TRUE(pool().FreedHistoryComplete());

  pool().ClearFreedHistory();
  EXPECT_FALSE(pool().FreedBlockHeldText(secret));
}

TEST_F(PoolTest, FreedHistoryAdmitsWhenItHadToForget) {
  // The limit counts bytes: the first 60 fit within 100, but 60 + 60 = 120 does not, so one record
  // is dropped and one remains.
  pool().SetFreedHistoryLimit(100);
  ASSERT_EQ(bs->FreePool(Allocate(60)), EFI_SUCCESS);
  EXPECT_TRUE(pool().FreedHistoryComplete());
  ASSERT_EQ(bs->FreePool(Allocate(60)), EFI_SUCCESS);  // pushes the first record out
  EXPECT_FALSE(pool().FreedHistoryComplete());
  EXPECT_EQ(pool().FreedRecordCount(), 1u);
}

// Texts named before the run are looked for in each block as it is freed:
// the same answers as the history, also with the history turned off; a
// block holding the text only after it was watched, or still live, is not
// a hit.
TEST_F(PoolTest, WatchedTextsAreFoundInBlocksAsTheyAreFreed) {
  pool().KeepFreedContents(false);
  // With copying off, the history counts as incomplete at once, before anything is freed, so a
  // "not found" from it cannot be taken as proof.
  EXPECT_FALSE(pool().FreedHistoryComplete());
  pool().WatchFreedText(u"Hunter2!");
  pool().WatchFreedText(u"Other#Text");
  auto* wiped = static_cast<CHAR16*>(Allocate(64));
  auto* leaked = static_cast<CHAR16*>(Allocate(64));
  auto* live = static_cast<CHAR16*>(Allocate(64));
  std::memcpy(wiped, u"Hunter2!", 18);
  // Two characters come before the text, so a hit needs a search through the block and not just a
  // look at its start. The size is (10 + 1) * 2 = 22 bytes.
  std::memcpy(leaked, u"xxHunter2!", 22);
  std::memcpy(live, u"Other#Text", 22);
  std::memset(wiped, 0, 64);
  // As in the history test, the wiped block goes first so that its negative answer is not masked
  // by the later hit.
  ASSERT_EQ(bs->FreePool(wiped), EFI_SUCCESS);
  EXPECT_FALSE(pool().WatchedFreedTextSeen(u"Hunter2!"));
  ASSERT_EQ(bs->FreePool(leaked), EFI_SUCCESS);
  EXPECT_TRUE(pool().WatchedFreedTextSeen(u"Hunter2!"));
  EXPECT_FALSE(pool().WatchedFreedTextSeen(u"Other#Text"));  // still live
  // Asking about a text that was never watched answers false, the same as for a watched text that
  // was not seen.
  EXPECT_FALSE(pool().WatchedFreedTextSeen(u"Unwatched"));
  EXPECT_EQ(pool().FreedRecordCount(), 0u);  // nothing copied
  // Drops the recorded hits together with the list of texts, so an earlier hit is forgotten too.
  pool().ClearFreedWatch();
  EXPECT_FALSE(pool().WatchedFreedTextSeen(u"Hunter2!"));
  ASSERT_EQ(bs->FreePool(live), EFI_SUCCESS);
  EXPECT_FALSE(pool().WatchedFreedTextSeen(u"Other#Text"));  // no longer watched
  pool().KeepFreedContents(true);
  pool().ClearFreedHistory();
  // Complete again after copying is turned on and the old history cleared, since the record now
  // starts afresh.
  EXPECT_TRUE(pool().FreedHistoryComplete());
}

// A watched secret (a typed password handed to the driver) found in a
// block at its FreePool is misuse in the error log; a wiped block, a text
// shorter than the watched minimum and a forgotten secret are not.
TEST_F(PoolTest, FreeingABlockThatStillHoldsAWatchedSecretIsLogged) {
  const std::u16string secret = u"Hunter2!";
  pool().WatchSecret(secret);
  // Three characters fall below the minimum, so the request is ignored and the count stays at 1. A
  // very short text would turn up in blocks by chance.
  pool().WatchSecret(u"abc");  // too short to be watched
  EXPECT_EQ(pool().WatchedSecretCount(), 1u);
  auto* wiped = static_cast<CHAR16*>(Allocate(64));
  std::memcpy(wiped, secret.c_str(), (secret.size() + 1) * 2);
  std::memset(wiped, 0, 64);
  ASSERT_EQ(bs->FreePool(wiped), EFI_SUCCESS);
  auto* shortText = static_cast<CHAR16*>(Allocate(64));
  std::memcpy(shortText, u"abc", 8);
  // This block still holds "abc" when it is freed, yet nothing is logged because that text never
  // became a watched secret.
  ASSERT_EQ(bs->FreePool(shortText), EFI_SUCCESS);
  EXPECT_TRUE(machine.Errors().Empty());

  auto* kept = static_cast<CHAR16*>(Allocate(64));
  // The secret sits between other characters, so it is found anywhere in the block: (12 + 1) * 2 =
  // 26 bytes are copied.
  std::memcpy(kept, u"xxHunter2!xx", 26);
  EXPECT_EQ(bs->FreePool(kept), EFI_SUCCESS) << "the block is released all the same";
  ASSERT_EQ(machine.Errors().Entries().size(), 1u);
  EXPECT_NE(machine.Errors().Entries()[0].find("still holds a typed secret"), std::string::npos);

  machine.Errors().Clear();
  // Forgetting stops the check itself, not just the report: the same secret in a freed block goes
  // unlogged below.
  pool().ForgetSecrets();
  kept = static_cast<CHAR16*>(Allocate(64));
  std::memcpy(kept, secret.c_str(), (secret.size() + 1) * 2);
  ASSERT_EQ(bs->FreePool(kept), EFI_SUCCESS);
  EXPECT_TRUE(machine.Errors().Empty());
}

TEST_F(PoolTest, ANewBootReleasesThePreviousBootsBlocksWithoutErrors) {
  Allocate(10);
  // 12 bytes are the six characters without a terminator, which is all that the search below
  // needs.
  std::memcpy(Allocate(20), u"Marker", 12);
  ASSERT_EQ(pool().LiveCount(), 2u);
  // The reboot drops the live blocks without passing them through FreePool, so they enter neither
  // the freed history nor the error log.
  Reboot();
  EXPECT_EQ(pool().LiveCount(), 0u);
  EXPECT_FALSE(pool().FreedBlockHeldText(u"Marker"));  // gone with the boot, not freed by anyone
  EXPECT_TRUE(machine.Errors().Empty());
}

TEST_F(PoolTest, PagesAreTrackedAndOnlyTheirOwnAllocationFreesThem) {
  EFI_PHYSICAL_ADDRESS address = 0;
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 2, &address), EFI_SUCCESS);
  EXPECT_EQ(address % EFI_PAGE_SIZE, 0u);
  EXPECT_EQ(machine.LivePageAllocations(), 1u);
  // A free with the wrong page count is refused as a whole. The allocation stays intact, which is
  // why the next call with the full count succeeds.
  EXPECT_EQ(bs->FreePages(address, 1), EFI_NOT_FOUND);
  EXPECT_EQ(bs->FreePages(address, 2), EFI_SUCCESS);
  EXPECT_EQ(machine.LivePageAllocations(), 0u);
  // Zero pages are refused, whereas a pool request of zero bytes is granted.
  EXPECT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 0, &address), EFI_INVALID_PARAMETER);
}

}  // namespace
