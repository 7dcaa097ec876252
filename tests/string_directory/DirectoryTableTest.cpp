// The constant directory: every key once, and each key's form set and
// string id as the directory's own description lists them, written here
// in its range form (so that a slip in either list shows).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>

#include "forms/FormPackages.h"
#include "sysinfo/DynamicStringDirectory.h"

namespace {

// Short names for the form sets, so that the table below stays readable; GuidOf turns them into
// GUIDs. None stands for an entry that has no form set.
enum class Set { Main, Security, Advanced, None };

// Returns a pointer to the form set's global GUID, which the caller must not free, or null for
// Set::None. The null is a real expectation here: the entry's FormSet must then be null too.
const EFI_GUID* GuidOf(Set set) {
  switch (set) {
    case Set::Main:
      return &MainFormSetGuid;
    case Set::Security:
      return &SecurityFormSetGuid;
    case Set::Advanced:
      return &AdvancedFormSetGuid;
    case Set::None:
      break;
  }
  return nullptr;
}

// Keys first..last map to ids firstId, firstId + step, ...
struct KeyRange {
  UINTN first;
  // Inclusive; equal to first for a single key.
  UINTN last;
  Set set;
  UINT16 firstId;
  // May be 0 where the range holds a single key, since it is then multiplied by 0 only.
  UINT16 step;
};

// Two runs with step 2 can interleave: keys 0x34 to 0x3B take the odd ids 0x305 to 0x313, while
// keys 0x44 to 0x4B take the even ids 0x304 to 0x312 between them.
constexpr KeyRange kRanges[] = {
    {0x00, 0x00, Set::Security, 0x3DC, 0}, {0x01, 0x01, Set::Main, 0x2D2, 0},     {0x02, 0x02, Set::Main, 0x301, 0},
    {0x03, 0x03, Set::Main, 0x2B9, 0},     {0x04, 0x04, Set::Main, 0x2D3, 0},     {0x05, 0x05, Set::Main, 0x2C5, 0},
    {0x06, 0x06, Set::Main, 0x2C3, 0},     {0x07, 0x07, Set::Main, 0x2C7, 0},     {0x08, 0x08, Set::Main, 0x2D4, 0},
    {0x09, 0x09, Set::Main, 0x2C1, 0},     {0x0A, 0x0D, Set::Main, 0x2D5, 1},     {0x0E, 0x0E, Set::Main, 0x2D1, 0},
    {0x0F, 0x13, Set::Main, 0x325, 1},     {0x14, 0x16, Set::Main, 0x2BB, 2},     {0x17, 0x17, Set::None, 0x20E, 0},
    {0x18, 0x1A, Set::Main, 0x2D9, 1},     {0x1B, 0x1B, Set::Main, 0x2C9, 0},     {0x1C, 0x1D, Set::Main, 0x2DD, 2},
    {0x1E, 0x21, Set::Main, 0x2E0, 1},     {0x22, 0x23, Set::Main, 0x33E, 2},     {0x24, 0x24, Set::Main, 0x33B, 0},
    {0x25, 0x25, Set::Main, 0x2CB, 0},     {0x26, 0x26, Set::Main, 0x2FF, 0},     {0x27, 0x28, Set::Main, 0x2FB, 2},
    {0x29, 0x2A, Set::Main, 0x330, 1},     {0x2B, 0x2C, Set::Main, 0x2CC, 1},     {0x2D, 0x2E, Set::Main, 0x2CF, 1},
    {0x2F, 0x30, Set::Main, 0x336, 1},     {0x31, 0x32, Set::Main, 0x333, 1},     {0x33, 0x33, Set::Main, 0x339, 0},
    {0x34, 0x3B, Set::Main, 0x305, 2},     {0x3C, 0x43, Set::Main, 0x315, 2},     {0x44, 0x4B, Set::Main, 0x304, 2},
    {0x4C, 0x53, Set::Main, 0x314, 2},     {0x54, 0x62, Set::Advanced, 0x231, 1}, {0x63, 0x68, Set::Main, 0x2B0, 1},
    {0x69, 0x69, Set::Security, 0x3A6, 0}, {0x6A, 0x6A, Set::Main, 0x3F4, 0},     {0x6B, 0x6B, Set::Main, 0x354, 0},
    {0x6C, 0x6C, Set::Main, 0x2EA, 0},     {0x6D, 0x6D, Set::Main, 0x2EC, 0},     {0x6E, 0x6E, Set::Advanced, 0x240, 0},
};

struct Expected {
  Set set;
  UINT16 id;
};

// Expands kRanges to one expectation per key. A key named by two ranges is reported and keeps its
// first value; a key left out shows only in the caller's check of the size.
std::map<UINTN, Expected> ExpectedEntries() {
  std::map<UINTN, Expected> out;
  for (const auto& range : kRanges) {
    for (UINTN key = range.first; key <= range.last; ++key) {
      // For key 0x15 in the range from 0x14 this gives 0x2BB + 2 * 1 = 0x2BD. The cast is
      // required, as the sum has the width of UINTN and braces refuse a narrowing conversion.
      const Expected entry{range.set, static_cast<UINT16>(range.firstId + range.step * (key - range.first))};
      EXPECT_TRUE(out.emplace(key, entry).second) << "the expectation names key 0x" << std::hex << key << " twice";
    }
  }
  return out;
}

// Proves completeness by counting: 111 distinct keys whose smallest is 0x00 and largest 0x6E (110)
// leave no room for a gap. The counts then rule out a key that occurs twice.
TEST(DirectoryTable, HoldsEveryKeyFrom0x00To0x6EExactlyOnce) {
  std::map<UINTN, int> seen;
  for (const auto& entry : DynamicStringDirectory) ++seen[entry.Key];
  ASSERT_EQ(seen.size(), DYNAMIC_STRING_ENTRY_COUNT);
  EXPECT_EQ(DYNAMIC_STRING_ENTRY_COUNT, 111u);
  EXPECT_EQ(seen.begin()->first, 0x00u);
  EXPECT_EQ(seen.rbegin()->first, 0x6Eu);
  for (const auto& [key, count] : seen) EXPECT_EQ(count, 1) << "key 0x" << std::hex << key;
}

// Walks the directory and looks up each expectation, so an absent key would go unnoticed here; the
// test above covers that.
TEST(DirectoryTable, EachKeyNamesItsFormSetAndStringId) {
  const auto expected = ExpectedEntries();
  // Checks the expectation table itself before it is used to judge the directory.
  ASSERT_EQ(expected.size(), 111u);
  for (const auto& entry : DynamicStringDirectory) {
    SCOPED_TRACE(::testing::Message() << "key 0x" << std::hex << entry.Key);
    const auto it = expected.find(entry.Key);
    ASSERT_NE(it, expected.end());
    EXPECT_EQ(entry.StringId, it->second.id);
    const EFI_GUID* guid = GuidOf(it->second.set);
    if (guid == nullptr) {
      EXPECT_EQ(entry.FormSet, nullptr);
    } else {
      ASSERT_NE(entry.FormSet, nullptr);
      // Compares the GUID's bytes, not its address, so an entry may point at any equal copy.
      EXPECT_EQ(std::memcmp(entry.FormSet, guid, sizeof(EFI_GUID)), 0);
    }
  }
}

// Pins the two exceptional keys by literal values, independent of kRanges, so that a wrong edit
// made to both the directory and the ranges still fails.
TEST(DirectoryTable, Key0x6AIsKeptWithMainAndKey0x17WithNoFormSet) {
  const DynamicStringEntry* k6a = nullptr;
  const DynamicStringEntry* k17 = nullptr;
  for (const auto& entry : DynamicStringDirectory) {
    if (entry.Key == 0x6A) k6a = &entry;
    if (entry.Key == 0x17) k17 = &entry;
  }
  ASSERT_NE(k6a, nullptr);
  ASSERT_NE(k17, nullptr);
  ASSERT_NE(k6a->FormSet, nullptr);
  EXPECT_EQ(std::memcmp(k6a->FormSet, &MainFormSetGuid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(k17->FormSet, nullptr);
  EXPECT_EQ(k17->StringId, 0x20Eu);
}

}  // namespace
