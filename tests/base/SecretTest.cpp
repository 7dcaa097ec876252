/*
 * Checks that the owning pool pointers release their block exactly once, and that the two secret
 * ones zero it before it goes. The fixture clears the pool's records before a test and looks at
 * bad frees and live blocks after it, so a leak or a double release fails a test that has no
 * assertion for it. A test hands a filled block to an owner, lets it go by scope exit, Wipe or
 * Out, and then reads the copy in testpool::Freed(), since the block itself is already back with
 * the heap.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "TestPool.h"
#include "efi/BaseLib.h"

namespace {

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testpool::Reset();
    // Reset() keeps live blocks, so a leak is measured against this count and not against zero.
    live_at_start_ = testpool::LiveBlocks();
  }
  void TearDown() override {
    EXPECT_EQ(testpool::BadFrees(), 0u) << "a block was released twice or was never allocated";
    EXPECT_EQ(testpool::LiveBlocks(), live_at_start_) << "a block was not released";
  }

  // Copies the terminator too, so n units take (n + 1) * 2 bytes. The caller owns the block.
  static CHAR16* PoolText(const std::u16string& text) {
    auto* block = static_cast<CHAR16*>(BaseAllocatePool((text.size() + 1) * sizeof(CHAR16)));
    std::memcpy(block, text.c_str(), (text.size() + 1) * sizeof(CHAR16));
    return block;
  }
  static bool AllZero(const testpool::FreedBlock& block) {
    return std::all_of(block.content.begin(), block.content.end(), [](std::uint8_t b) { return b == 0; });
  }

 private:
  std::size_t live_at_start_ = 0;
};

// Shows that the pool's record really keeps what a block held: without it
// the wipe checks below could not fail.
TEST_F(PoolTest, RecordKeepsTheContentOfAnOrdinaryRelease) {
  { PoolPtr<CHAR16> text(PoolText(u"visible")); }
  ASSERT_EQ(testpool::Freed().size(), 1u);
  const auto& content = testpool::Freed()[0].content;
  // Seven letters and the terminator are 8 units of 2 bytes.
  ASSERT_EQ(content.size(), 16u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(content.data())), u"visible");
}

TEST_F(PoolTest, SecretTextIsZeroOverItsWholeLengthWhenFreed) {
  const std::u16string secrets[] = {u"hunter2", u"", u"P@ssw0rd with spaces and a long tail 1234567890"};
  for (const std::u16string& secret : secrets) {
    SCOPED_TRACE(std::to_string(secret.size()) + " units");
    // Without this, Freed()[0] would still be the first secret's block in later rounds.
    testpool::Reset();
    CHAR16* raw = PoolText(secret);
    {
      SecretText text(raw);
      EXPECT_EQ(text.Get(), raw);
    }
    ASSERT_EQ(testpool::Freed().size(), 1u);
    const auto& freed = testpool::Freed()[0];
    // raw dangles by now: its value may be compared with the record, but not read through.
    EXPECT_EQ(freed.address, raw);
    EXPECT_EQ(freed.content.size(), (secret.size() + 1) * sizeof(CHAR16));
    EXPECT_TRUE(AllZero(freed)) << "text or terminator left in the freed block";
  }
}

TEST_F(PoolTest, SecretTextWipeReleasesOnceAndClears) {
  SecretText text(PoolText(u"1234"));
  text.Wipe();
  EXPECT_EQ(text.Get(), nullptr);
  text.Wipe();
  ASSERT_EQ(testpool::Freed().size(), 1u);
  EXPECT_TRUE(AllZero(testpool::Freed()[0]));
}

TEST_F(PoolTest, SecretTextOutWipesThePreviousText) {
  SecretText text(PoolText(u"old secret"));
  // The caller fills this slot, so the old text has to be wiped and released first or its block
  // would be lost.
  CHAR16** slot = text.Out();
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(*slot, nullptr);
  ASSERT_EQ(testpool::Freed().size(), 1u);
  EXPECT_TRUE(AllZero(testpool::Freed()[0]));
  *slot = PoolText(u"new secret");
  text.Wipe();
  ASSERT_EQ(testpool::Freed().size(), 2u);
  EXPECT_TRUE(AllZero(testpool::Freed()[1]));
}

TEST_F(PoolTest, EmptySecretTextReleasesNothing) {
  { SecretText text; }
  { SecretText text(nullptr); }
  EXPECT_TRUE(testpool::Freed().empty());
}

TEST_F(PoolTest, SecretBufferIsZeroOverAllItsBytesWhenFreed) {
  const std::size_t sizes[] = {1, 37, 4096};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    testpool::Reset();
    auto* block = static_cast<UINT8*>(BaseAllocatePool(size));
    // The final | 1 keeps the pattern free of zeros: at i = 73, 73 * 7 + 1 = 512 wraps to 0 and
    // becomes 1. A zero byte here would pass the wipe check without being wiped.
    for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<UINT8>(i * 7 + 1) | 1;
    {
      SecretBuffer buffer(block, size);
      EXPECT_EQ(buffer.Get(), block);
      EXPECT_EQ(buffer.Size(), size);
    }
    ASSERT_EQ(testpool::Freed().size(), 1u);
    EXPECT_EQ(testpool::Freed()[0].content.size(), size);
    EXPECT_TRUE(AllZero(testpool::Freed()[0]));
  }
}

TEST_F(PoolTest, SecretBufferWipeReleasesOnce) {
  SecretBuffer buffer(BaseAllocatePool(8), 8);
  std::memset(buffer.Get(), 0x5A, 8);
  buffer.Wipe();
  EXPECT_EQ(buffer.Get(), nullptr);
  buffer.Wipe();
  { SecretBuffer none(nullptr, 16); }
  ASSERT_EQ(testpool::Freed().size(), 1u);
  EXPECT_TRUE(AllZero(testpool::Freed()[0]));
}

TEST_F(PoolTest, PoolPtrOwnsExactlyOneBlock) {
  PoolPtr<UINT8> a(static_cast<UINT8*>(BaseAllocateZeroPool(4)));
  EXPECT_EQ(a[3], 0);
  PoolPtr<UINT8> b(std::move(a));
  EXPECT_FALSE(a);
  EXPECT_TRUE(b);
  UINT8** out = b.Out();  // releases the old block
  EXPECT_EQ(testpool::Freed().size(), 1u);
  *out = static_cast<UINT8*>(BaseAllocatePool(2));
  // Release gives up ownership without freeing, so the count stays at 1 and the test must free the
  // block itself.
  UINT8* kept = b.Release();
  EXPECT_FALSE(b);
  EXPECT_EQ(testpool::Freed().size(), 1u);
  BaseFreePool(kept);
}

}  // namespace
