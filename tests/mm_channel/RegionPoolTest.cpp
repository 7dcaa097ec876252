// The communication region pool: which region a buffer takes, and that
// every exchange frees the whole pool.
#include <cstring>

#include "DriverMachine.h"
#include "platform/MmChannel.h"

namespace {

using drivertest::Bytes;

constexpr std::uint32_t kFree = EfiConventionalMemory;
constexpr std::uint32_t kInUse = EfiReservedMemoryType;

class RegionPoolTest : public drivertest::DriverMachine {
 protected:
  void UseRegions(std::vector<sim::MmRegionSpec> regions) {
    siblings->mm->config.regions = std::move(regions);
    Reboot();
  }
  sim::MmCommunicationService& mm() { return *siblings->mm; }
};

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
  const std::vector<std::uint32_t> typesBefore = mm().RegionTypes();

  VOID* buffer = reinterpret_cast<VOID*>(static_cast<std::uintptr_t>(0x10));
  const EFI_STATUS status = GetCommunicationBuffer(&buffer, c.size);
  std::vector<std::uint32_t> expectedTypes = typesBefore;
  if (c.region) {
    ASSERT_EQ(status, EFI_SUCCESS);
    EXPECT_EQ(buffer, mm().RegionStart(*c.region));
    expectedTypes[*c.region] = kInUse;
  } else {
    EXPECT_EQ(status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(buffer, nullptr);
  }
  EXPECT_EQ(mm().RegionTypes(), expectedTypes);
}

const sim::MmRegionSpec kPage{1, kFree};
const sim::MmRegionSpec kTwoPages{2, kFree};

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
  EXPECT_EQ(GetCommunicationBuffer(&buffer, 1), EFI_OUT_OF_RESOURCES);
  UINT8 query[2] = {1, 0x42};
  SendPlatformQuery(query);
  EXPECT_EQ(query[0], 1);
  EXPECT_EQ(query[1], 0x42);
  EXPECT_TRUE(mm().Messages().empty());
}

TEST_F(RegionPoolTest, FindsTheTableAmongOtherConfigurationTables) {
  static std::uint64_t other = 0;
  ASSERT_EQ(machine.InstallConfigurationTable(drivertest::kSetupGuid, &other), EFI_SUCCESS);
  VOID* table = nullptr;
  ASSERT_EQ(FindCommunicationRegionTable(&table), EFI_SUCCESS);
  EXPECT_EQ(table, mm().Table());
  EXPECT_EQ(FindCommunicationRegionTable(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(RegionPoolTest, SendingReleasesEveryRegionButDescriptorZero) {
  UseRegions({{1, EfiBootServicesData}, kPage, kPage, {1, kInUse}});
  VOID* a = nullptr;
  VOID* b = nullptr;
  ASSERT_EQ(GetCommunicationBuffer(&a, 26), EFI_SUCCESS);
  ASSERT_EQ(GetCommunicationBuffer(&b, 26), EFI_SUCCESS);
  EXPECT_EQ(mm().RegionTypes(), (std::vector<std::uint32_t>{EfiBootServicesData, kInUse, kInUse, kInUse}));

  // A platform query in the first buffer.
  auto* message = static_cast<std::uint8_t*>(a);
  std::memcpy(message, &sim::kPlatformQueryMessageGuid, sizeof(EFI_GUID));
  const UINTN length = 2;
  std::memcpy(message + 16, &length, sizeof length);
  UINTN size = 26;
  EXPECT_EQ(SendCommunicationBuffer(a, &size), EFI_SUCCESS);
  EXPECT_EQ(mm().RegionTypes(), (std::vector<std::uint32_t>{EfiBootServicesData, kFree, kFree, kFree}));
  ASSERT_EQ(mm().Messages().size(), 1u);
  EXPECT_EQ(mm().Messages()[0].commSize, 26u);
}

TEST_F(RegionPoolTest, SendingWithoutASizeIsRefusedAndKeepsThePool) {
  VOID* buffer = nullptr;
  ASSERT_EQ(GetCommunicationBuffer(&buffer, 26), EFI_SUCCESS);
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
  EXPECT_EQ(SendCommunicationBuffer(buffer, &size), EFI_NOT_FOUND);
  EXPECT_EQ(mm().RegionTypes(), (std::vector<std::uint32_t>{kFree, kFree, kFree, kFree}));
  EXPECT_TRUE(mm().Messages().empty());
}

}  // namespace
