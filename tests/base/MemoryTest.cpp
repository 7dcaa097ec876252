/*
 * Checks the memory and GUID helpers of efi/BaseLib.h on small arrays whose contents are known
 * byte for byte. The tests share no state: those that write start from a fresh 1 to 16 sequence or
 * a local GUID, so a stray write shows up as a changed neighbour.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <numeric>

#include "efi/BaseLib.h"

namespace {

std::array<UINT8, 16> Sequence() {
  std::array<UINT8, 16> bytes{};
  std::iota(bytes.begin(), bytes.end(), UINT8{1});
  return bytes;
}

TEST(Memory, CopyMemHandlesOverlapInBothDirections) {
  struct Case {
    const char* what;
    std::size_t destination;
    std::size_t source;
    std::size_t length;
  };
  const Case cases[] = {
      {"disjoint", 8, 0, 8},
      {"destination after source, overlapping", 4, 0, 10},
      {"destination before source, overlapping", 0, 4, 10},
      {"same place", 3, 3, 5},
      {"zero length", 0, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = Sequence();
    auto expected = bytes;
    // memmove on a second copy supplies the expected bytes, as it is defined for overlapping
    // ranges.
    std::memmove(expected.data() + c.destination, expected.data() + c.source, c.length);
    EXPECT_EQ(CopyMem(bytes.data() + c.destination, bytes.data() + c.source, c.length), bytes.data() + c.destination);
    EXPECT_EQ(bytes, expected);
  }
}

TEST(Memory, SetZeroAndSecureZeroTouchOnlyTheirRange) {
  auto bytes = Sequence();
  SetMem(bytes.data() + 2, 3, 0xEE);
  ZeroMem(bytes.data() + 6, 2);
  SecureZeroMem(bytes.data() + 10, 4);
  const std::array<UINT8, 16> expected = {1, 2, 0xEE, 0xEE, 0xEE, 6, 0, 0, 9, 10, 0, 0, 0, 0, 15, 16};
  EXPECT_EQ(bytes, expected);
}

TEST(Memory, CompareMemOrdersBytesAsUnsigned) {
  const UINT8 a[] = {1, 2, 0x80};
  // Read as signed, 0x80 would be -128 and sort below 0x7F, reversing both results.
  const UINT8 b[] = {1, 2, 0x7F};
  EXPECT_GT(CompareMem(a, b, 3), 0);
  EXPECT_LT(CompareMem(b, a, 3), 0);
  EXPECT_EQ(CompareMem(a, b, 2), 0);
  EXPECT_EQ(CompareMem(a, b, 0), 0);
}

TEST(Memory, GuidCompareAndCopyCoverAllSixteenBytes) {
  const EFI_GUID a = {0xFB3B9ECE, 0x4ABA, 0x4933, {0xB4, 0x9D, 0xB4, 0xD6, 0x7D, 0x89, 0x23, 0x51}};
  EFI_GUID b{};
  EXPECT_FALSE(CompareGuid(&a, &b));
  CopyGuid(&b, &a);
  EXPECT_TRUE(CompareGuid(&a, &b));
  for (std::size_t i = 0; i < sizeof(EFI_GUID); ++i) {
    SCOPED_TRACE(i);
    EFI_GUID c = a;
    // Flips one bit in each of the 16 bytes in turn, so a comparison that skipped a field would be
    // caught.
    reinterpret_cast<UINT8*>(&c)[i] ^= 1;
    EXPECT_FALSE(CompareGuid(&a, &c));
  }
}

}  // namespace
