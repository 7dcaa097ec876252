// The communication region pool: which region a buffer takes, and that
// every exchange frees the whole pool.
#include <cstring>

#include "DriverMachine.h"
#include "platform/MmChannel.h"

namespace {

using drivertest::Bytes;

// The driver keeps no list of its own that these tests could read; the type in each descriptor
// shows whether a region is free or taken.
constexpr std::uint32_t kFree = EfiConventionalMemory;
constexpr std::uint32_t kInUse = EfiReservedMemoryType;

// Tests here call the pool's functions directly, taking a buffer with GetCommunicationBuffer and
// giving it up with SendCommunicationBuffer, and follow each step in RegionTypes().
class RegionPoolTest : public drivertest::DriverMachine {
 protected:
  void UseRegions(std::vector<sim::MmRegionSpec> regions) {
    siblings->mm->config.regions = std::move(regions);
    Reboot();
  }
  sim::MmCommunicationService& mm() { return *siblings->mm; }
};

// The size is in bytes and the regions in pages of 4096. The expected region is the index in the
// table, where descriptor 0 counts although it is never handed out.
struct FitCase {
  const char* name;
  std::vector<sim::MmRegionSpec> regions;
  UINTN size;
  std::optional<std::size_t> region;  // nullopt: EFI_OUT_OF_RESOURCES
};

class RegionFitTest : public RegionPoolTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(RegionFitTest, TakesTheFirstFreeRegionThatHoldsTheSize) {
  const FitCase& c = GetParam();
  UseRegions(c.regions);
  // Read after the reboot in UseRegions, so it describes the table that the call below works on.
  const std::vector<std::uint32_t> typesBefore = mm().RegionTypes();

  // A value that is not null, so that the failing cases can show that the pointer is cleared.
  VOID* buffer = reinterpret_cast<VOID*>(static_cast<std::uintptr_t>(0x10));
  const EFI_STATUS status = GetCommunicationBuffer(&buffer, c.size);
  std::vector<std::uint32_t> expectedTypes = typesBefore;
  if (c.region) {
    ASSERT_EQ(status, EFI_SUCCESS);
    EXPECT_EQ(buffer, mm().RegionStart(*c.region));
    // Just this one entry may differ; comparing the whole list also catches a change to a
    // neighbouring region.
    expectedTypes[*c.region] = kInUse;
  } else {
    EXPECT_EQ(status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(buffer, nullptr);
  }
  EXPECT_EQ(mm().RegionTypes(), expectedTypes);
}

const sim::MmRegionSpec kPage{1, kFree};
const sim::MmRegionSpec kTwoPages{2, kFree};

// In the case of 8192 bytes, descriptor 0 with its 16 pages would be large enough but is passed
// over, and the one page behind it is too small. For 4097 bytes in "SkipsTooSmall", region 1 is
// one byte short, so region 2 with 8192 is taken.
INSTANTIATE_TEST_SUITE_P(Layouts, RegionFitTest,
                         ::testing::Values(FitCase{"OneDescriptorOnly", {kPage}, 26, std::nullopt},
                                           FitCase{
                                               "DescriptorZeroIsNeverUsed", {{16, kFree}, kPage}, 8192, std::nullopt},
                                           FitCase{"ExactlyOnePage", {kPage, kPage}, 4096, 1},
                                           FitCase{"OneByteMoreThanAPage", {kPage, kPage}, 4097, std::nullopt},
                                           FitCase{"SkipsTooSmall", {kPage, kPage, kTwoPages}, 4097, 2},
                                           FitCase{"SkipsInUse", {kPage, {1, kInUse}, kPage}, 10, 2},
                                           FitCase{"SkipsOtherTypes", {kPage, {1, EfiBootServicesData}, kPage}, 10, 2},
                                           FitCase{"SkipsEmptyRegions", {kPage, {0, kFree}, kPage}, 1, 2},
                                           FitCase{"NoTableEntries", {}, 1, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegionPoolTest, ZeroesExactlyTheSizeAskedFor) {
  UseRegions({kPage, kPage});
  std::uint8_t* region = mm().RegionStart(1);
  // Fills the whole region first, so that byte 100, the first one past the request, can show that
  // the clearing stops there.
  std::memset(region, 0xCC, mm().RegionBytes(1));
  VOID* buffer = nullptr;
  ASSERT_EQ(GetCommunicationBuffer(&buffer, 100), EFI_SUCCESS);
  ASSERT_EQ(buffer, region);
  EXPECT_EQ(Bytes(region, region + 100), Bytes(100, 0));
  EXPECT_EQ(region[100], 0xCC);
}

TEST_F(RegionPoolTest, BadRequestsAreRefused) {
  VOID* buffer = reinterpret_cast<VOID*>(static_cast<std::uintptr_t>(0x10));
  EXPECT_EQ(GetCommunicationBuffer(&buffer, 0), EFI_INVALID_PARAMETER);
  // Even a refused size clears the caller's pointer, so no stale address remains.
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(GetCommunicationBuffer(nullptr, 8), EFI_INVALID_PARAMETER);
  EXPECT_EQ(mm().RegionTypes(), (std::vector<std::uint32_t>{kFree, kFree, kFree, kFree})) << "nothing taken";
}

TEST_F(RegionPoolTest, WithoutARegionTableNothingCanBeHad) {
  siblings->mm->config.installRegionTable = false;
  Reboot();
  VOID* table = reinterpret_cast<VOID*>(static_cast<std::uintptr_t>(0x10));
  EXPECT_EQ(FindCommunicationRegionTable(&table), EFI_NOT_FOUND);
  EXPECT_EQ(table, nullptr);
  VOID* buffer = nullptr;
  // The missing table, reported as not found by the search itself, reaches a caller asking for a
  // buffer as a lack of resources, the same answer as a full pool.
  EXPECT_EQ(GetCommunicationBuffer(&buffer, 1), EFI_OUT_OF_RESOURCES);
  UINT8 query[2] = {1, 0x42};
  SendPlatformQuery(query);
  EXPECT_EQ(query[0], 1);
  EXPECT_EQ(query[1], 0x42);
  EXPECT_TRUE(mm().Messages().empty());
}

TEST_F(RegionPoolTest, FindsTheTableAmongOtherConfigurationTables) {
  // Static, because the configuration table entry keeps this address after the test body has
  // ended.
  static std::uint64_t other = 0;
  // With a foreign entry installed as well, the search has to go by the GUID and cannot just take
  // any table.
  ASSERT_EQ(machine.InstallConfigurationTable(drivertest::kSetupGuid, &other), EFI_SUCCESS);
  VOID* table = nullptr;
  ASSERT_EQ(FindCommunicationRegionTable(&table), EFI_SUCCESS);
  EXPECT_EQ(table, mm().Table());
  EXPECT_EQ(FindCommunicationRegionTable(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(RegionPoolTest, SendingReleasesEveryRegionButDescriptorZero) {
  // Region 3 is marked in use from the start and handed to nobody. It shows that a send frees the
  // pool as a whole, not just the buffers taken since the last one.
  UseRegions({{1, EfiBootServicesData}, kPage, kPage, {1, kInUse}});
  VOID* a = nullptr;
  VOID* b = nullptr;
  ASSERT_EQ(GetCommunicationBuffer(&a, 26), EFI_SUCCESS);
  ASSERT_EQ(GetCommunicationBuffer(&b, 26), EFI_SUCCESS);
  EXPECT_EQ(mm().RegionTypes(), (std::vector<std::uint32_t>{EfiBootServicesData, kInUse, kInUse, kInUse}));

  // A platform query in the first buffer.
  auto* message = static_cast<std::uint8_t*>(a);
  // The message is built by hand: the GUID at 0, the payload length at 16 and the two payload
  // bytes at 24, which makes 26. The payload needs no writing, since the buffer arrives zeroed.
  std::memcpy(message, &sim::kPlatformQueryMessageGuid, sizeof(EFI_GUID));
  const UINTN length = 2;
  std::memcpy(message + 16, &length, sizeof length);
  UINTN size = 26;
  EXPECT_EQ(SendCommunicationBuffer(a, &size), EFI_SUCCESS);
  // Buffer b was never sent and is released with a, so buffers that belong together must be filled
  // before the one send. Descriptor 0 keeps its type.
  EXPECT_EQ(mm().RegionTypes(), (std::vector<std::uint32_t>{EfiBootServicesData, kFree, kFree, kFree}));
  ASSERT_EQ(mm().Messages().size(), 1u);
  EXPECT_EQ(mm().Messages()[0].commSize, 26u);
}

TEST_F(RegionPoolTest, SendingWithoutASizeIsRefusedAndKeepsThePool) {
  VOID* buffer = nullptr;
  ASSERT_EQ(GetCommunicationBuffer(&buffer, 26), EFI_SUCCESS);
  // This refusal comes before the release step, so the buffer still belongs to the caller. A send
  // that fails for lack of the protocol does release the pool.
  EXPECT_EQ(SendCommunicationBuffer(buffer, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(mm().RegionTypes()[1], kInUse);
  EXPECT_TRUE(mm().Messages().empty());
}

TEST_F(RegionPoolTest, WithoutTheProtocolNothingIsSentAndThePoolIsReleased) {
  siblings->mm->config.installProtocol = false;
  Reboot();
  VOID* buffer = nullptr;
  ASSERT_EQ(GetCommunicationBuffer(&buffer, 26), EFI_SUCCESS);
  UINTN size = 26;
  // The pool is released although the send fails, so the buffer must not be used after this call.
  EXPECT_EQ(SendCommunicationBuffer(buffer, &size), EFI_NOT_FOUND);
  EXPECT_EQ(mm().RegionTypes(), (std::vector<std::uint32_t>{kFree, kFree, kFree, kFree}));
  EXPECT_TRUE(mm().Messages().empty());
}

// The descriptor i of the installed table, to corrupt it in place.
EFI_MEMORY_DESCRIPTOR* TableDescriptor(VOID* table, std::size_t index) {
  // The descriptors follow the header directly and lie MM_REGION_DESCRIPTOR_STRIDE bytes apart, so
  // the address is computed in bytes instead of by indexing an array of the struct.
  return reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(static_cast<std::uint8_t*>(table) +
                                                  sizeof(SMM_COMMUNICATION_REGION_TABLE) +
                                                  index * MM_REGION_DESCRIPTOR_STRIDE);
}

TEST_F(RegionPoolTest, AFreeRegionWithPagesButNoAddressIsSkipped) {
  UseRegions({kPage, kPage, kPage});
  // Changed after UseRegions, whose reboot would otherwise come after the edit. The region keeps
  // its free type and its page, so the zero address alone has to rule it out.
  TableDescriptor(mm().Table(), 1)->PhysicalStart = 0;
  VOID* buffer = nullptr;
  ASSERT_EQ(GetCommunicationBuffer(&buffer, 26), EFI_SUCCESS);
  EXPECT_EQ(buffer, mm().RegionStart(2));
  EXPECT_EQ(mm().RegionTypes(), (std::vector<std::uint32_t>{kFree, kFree, kInUse}));
  // With the last one taken, the address-less region is still not handed out.
  EXPECT_EQ(GetCommunicationBuffer(&buffer, 26), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(buffer, nullptr);
}

// A table whose NumberOfEntries claims more descriptors than a table can
// hold is corrupt: neither taking a buffer nor the release after a send may
// touch anything past the descriptors that are really there (the table
// lives in a vector of its exact size, so AddressSanitizer sees any access
// past it).
class CorruptCountTest : public RegionPoolTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(CorruptCountTest, ACountBeyondWhatATableHoldsOffersNoRegionAndWritesNothing) {
  // Without the protocol a send is only the release step of the pool.
  siblings->mm->config.installProtocol = false;
  // Region 2 starts in use although nobody took it: a release that ran would turn it free, which
  // makes it the witness for the check of the types below.
  UseRegions({kPage, kPage, {1, kInUse}});
  auto* header = static_cast<SMM_COMMUNICATION_REGION_TABLE*>(mm().Table());
  header->NumberOfEntries = GetParam();

  VOID* buffer = reinterpret_cast<VOID*>(static_cast<std::uintptr_t>(0x10));
  EXPECT_EQ(GetCommunicationBuffer(&buffer, 26), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(buffer, nullptr);
  UINTN size = 26;
  // No buffer can be had from the pool, so the send gets one from the stack; without the protocol
  // it is not delivered.
  std::uint8_t message[26] = {};
  EXPECT_EQ(SendCommunicationBuffer(message, &size), EFI_NOT_FOUND);
  // The true count goes back in before the types are read, so that they are compared for the three
  // descriptors that exist.
  header->NumberOfEntries = 3;
  EXPECT_EQ(mm().RegionTypes(), (std::vector<std::uint32_t>{kFree, kFree, kInUse})) << "no Type changed";

  // The platform query goes nowhere and keeps its bytes.
  header->NumberOfEntries = GetParam();
  UINT8 query[2] = {0, 0x42};
  SendPlatformQuery(query);
  EXPECT_EQ(query[1], 0x42);
}

// The values run from the first count over the bound to the largest that 32 bits can hold.
INSTANTIATE_TEST_SUITE_P(Counts, CorruptCountTest,
                         ::testing::Values(MM_REGION_TABLE_MAX_ENTRIES + 1, 0x10000u, 0xFFFFFFFFu));

TEST_F(RegionPoolTest, ACountAtTheBoundIsWalked) {
  // A real table of the largest size the driver accepts.
  siblings->mm->config.installProtocol = false;
  // With all regions in use the search has to walk the whole table without finding one. The
  // release then has to reach the last descriptor, which turns free, while descriptor 0 stays as
  // it was.
  UseRegions(std::vector<sim::MmRegionSpec>(MM_REGION_TABLE_MAX_ENTRIES, sim::MmRegionSpec{1, kInUse}));
  ASSERT_EQ(mm().RegionCount(), MM_REGION_TABLE_MAX_ENTRIES);
  VOID* buffer = nullptr;
  EXPECT_EQ(GetCommunicationBuffer(&buffer, 26), EFI_OUT_OF_RESOURCES) << "every region in use";
  UINTN size = 26;
  std::uint8_t message[26] = {};
  EXPECT_EQ(SendCommunicationBuffer(message, &size), EFI_NOT_FOUND);
  const auto types = mm().RegionTypes();
  EXPECT_EQ(types.front(), kInUse) << "descriptor 0 is never touched";
  EXPECT_EQ(types.back(), kFree) << "the last descriptor was released";
}

}  // namespace
