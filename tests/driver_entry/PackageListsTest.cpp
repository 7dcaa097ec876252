// AddPackageList and FindPackageLists against the simulated HII database,
// with the service context set up by hand (no entry point).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

#include "EntryTestSupport.h"
#include "efi/BaseLib.h"
#include "forms/PackageLists.h"
#include "sim/DriverState.h"

namespace entrytest {
namespace {

constexpr EFI_GUID kListA = {0xA11CE000, 0x0001, 0x0002, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x01}};
constexpr EFI_GUID kListB = {0xA11CE000, 0x0001, 0x0002, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x02}};
constexpr EFI_GUID kNobody = {0xA11CE000, 0x0001, 0x0002, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x03}};
constexpr EFI_GUID kTagProtocol = {0xA11CE000, 0x0001, 0x0002, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x04}};

// A length-prefixed array holding GUID packages (type 0x01: header, a
// GUID, then `payload` bytes), one per payload. Kept 4-byte aligned.
class PackageArray {
 public:
  static PackageArray Of(const std::vector<std::vector<std::uint8_t>>& payloads) { return PackageArray(payloads); }
  // An array with exactly these bytes (prefix included).
  static PackageArray Raw(std::vector<std::uint8_t> bytes) { return PackageArray(std::move(bytes), 0); }

  const UINT8* Data() const { return reinterpret_cast<const UINT8*>(storage_.data()); }
  std::vector<std::uint8_t> Packages() const { return {Data() + 4, Data() + PackageArrayLength(Data())}; }

 private:
  explicit PackageArray(const std::vector<std::vector<std::uint8_t>>& payloads) {
    std::vector<std::uint8_t> bytes(4, 0);
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      const std::size_t length = 4 + 16 + payloads[i].size();
      const std::uint8_t header[4] = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                      static_cast<std::uint8_t>(length >> 16), EFI_HII_PACKAGE_TYPE_GUID};
      bytes.insert(bytes.end(), header, header + 4);
      EFI_GUID guid = kNobody;
      guid.Data1 = 0x5EED0000u + static_cast<UINT32>(i);
      const auto guidBytes = GuidBytes(guid);
      bytes.insert(bytes.end(), guidBytes.begin(), guidBytes.end());
      bytes.insert(bytes.end(), payloads[i].begin(), payloads[i].end());
    }
    SetPrefix(bytes, static_cast<UINT32>(bytes.size()));
    Store(bytes);
  }
  PackageArray(std::vector<std::uint8_t> bytes, int) { Store(bytes); }
  static void SetPrefix(std::vector<std::uint8_t>& bytes, UINT32 total) { std::memcpy(bytes.data(), &total, 4); }
  void Store(const std::vector<std::uint8_t>& bytes) {
    storage_.assign((bytes.size() + 3) / 4, 0);
    std::memcpy(storage_.data(), bytes.data(), bytes.size());
  }
  std::vector<UINT32> storage_;
};

// The database and the pool of a booted standard platform, reached through
// a service context filled by hand, as the entry point fills it.
class PackageLists : public BootedPlatform {
 protected:
  void SetUp() override {
    BootedPlatform::SetUp();
    sim::RestoreDriverLoadState();
    gSetup.SystemTable = machine().SystemTable();
    gSetup.BootServices = machine().BootServices();
    gSetup.RuntimeServices = machine().RuntimeServices();
    gSetup.HiiDatabase = hii().DatabaseProtocol();
    mark = machine().Memory().NextSerial();
  }
  void TearDown() override { sim::RestoreDriverLoadState(); }

  // A handle of the running boot to register lists with.
  EFI_HANDLE NewDriverHandle() {
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(machine().InstallProtocol(&handle, kTagProtocol, &tag), EFI_SUCCESS);
    return handle;
  }
  std::size_t LiveSinceMark() { return machine().Memory().LeaksSince(mark).count; }

  std::uint64_t mark = 0;
  int tag = 0;
};

// --- AddPackageList ------------------------------------------------------------

TEST_F(PackageLists, ConcatenatesTheArraysPackagesInArgumentOrderBehindTheHeader) {
  const PackageArray first = PackageArray::Of({{0x11, 0x12}, {0x13}});
  const PackageArray second = PackageArray::Of({{0x21, 0x22, 0x23}});
  const UINT8* const arrays[] = {first.Data(), second.Data(), nullptr};
  NewPackageListSpy spy(hii());

  const EFI_HII_HANDLE handle = AddPackageList(&kListA, nullptr, arrays);
  ASSERT_NE(handle, nullptr) << hii().LastError();

  ASSERT_EQ(spy.Calls().size(), 1u);
  const auto& built = spy.Calls()[0].bytes;
  std::vector<std::uint8_t> expected = GuidBytes(kListA);
  const UINT32 length = 20 + (PackageArrayLength(first.Data()) - 4) + (PackageArrayLength(second.Data()) - 4) + 4;
  expected.insert(expected.end(), {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8), 0, 0});
  const auto a = first.Packages();
  const auto b = second.Packages();
  expected.insert(expected.end(), a.begin(), a.end());
  expected.insert(expected.end(), b.begin(), b.end());
  expected.insert(expected.end(), {0x04, 0x00, 0x00, 0xDF});
  EXPECT_EQ(built, expected);
  EXPECT_EQ(hii().Export(handle), expected);
  // The build buffer went back to the pool.
  EXPECT_EQ(LiveSinceMark(), 0u);
}

TEST_F(PackageLists, RegistersWithTheGivenDeviceHandle) {
  const PackageArray array = PackageArray::Of({{0x01}});
  const UINT8* const arrays[] = {array.Data(), nullptr};
  const EFI_HANDLE device = NewDriverHandle();
  const EFI_HII_HANDLE handle = AddPackageList(&kListA, device, arrays);
  ASSERT_NE(handle, nullptr);
  const auto info = hii().FindPackageList(handle);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->DriverHandle, device);
  EXPECT_TRUE(SameGuid(info->Guid, kListA));
}

TEST_F(PackageLists, AnArrayWithoutPackagesAddsNothingToTheList) {
  const PackageArray empty = PackageArray::Raw({0x04, 0x00, 0x00, 0x00});
  const PackageArray array = PackageArray::Of({{0x31}});
  const UINT8* const arrays[] = {empty.Data(), array.Data(), empty.Data(), nullptr};
  NewPackageListSpy spy(hii());
  ASSERT_NE(AddPackageList(&kListA, nullptr, arrays), nullptr);
  ASSERT_EQ(spy.Calls().size(), 1u);
  EXPECT_EQ(spy.Calls()[0].bytes.size(), 20 + array.Packages().size() + 4);
}

// Inputs that give no list: nothing is registered and no memory stays.
struct RefusedCase {
  const char* name;
  std::vector<std::vector<std::uint8_t>> rawArrays;  // each with its prefix
  bool nullGuid = false;
  bool nullArrays = false;
  bool noDatabase = false;
  bool failAllocation = false;
  bool allocates = false;  // whether a build buffer is asked for at all
};
// Test names and failure messages show the case's name.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedPackageList : public PackageLists, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedPackageList, ReturnsNullAndLeavesTheDatabaseAndPoolAsTheyWere) {
  const RefusedCase& c = GetParam();
  std::vector<PackageArray> arrays;
  for (const auto& raw : c.rawArrays) arrays.push_back(PackageArray::Raw(raw));
  std::vector<const UINT8*> pointers;
  for (const auto& array : arrays) pointers.push_back(array.Data());
  pointers.push_back(nullptr);
  if (c.noDatabase) gSetup.HiiDatabase = nullptr;
  if (c.failAllocation) machine().Memory().FailAllocation(1);
  const std::uint64_t attempts = machine().Memory().AttemptCount();

  EXPECT_EQ(AddPackageList(c.nullGuid ? nullptr : &kListA, nullptr, c.nullArrays ? nullptr : pointers.data()), nullptr);
  machine().Memory().ClearFaults();

  EXPECT_EQ(hii().PackageListCount(), 0u);
  EXPECT_EQ(LiveSinceMark(), 0u);
  EXPECT_EQ(machine().Memory().AttemptCount() > attempts, c.allocates);
}

// One GUID package of 24 bytes (header, GUID, 4 payload bytes) behind its
// prefix of 28.
const std::vector<std::uint8_t> kOnePackage = [] {
  std::vector<std::uint8_t> bytes = {28, 0, 0, 0, 24, 0, 0, EFI_HII_PACKAGE_TYPE_GUID};
  const auto guid = GuidBytes(kNobody);
  bytes.insert(bytes.end(), guid.begin(), guid.end());
  bytes.insert(bytes.end(), {0x77, 0x00, 0x00, 0x00});
  return bytes;
}();

INSTANTIATE_TEST_SUITE_P(
    Inputs, RefusedPackageList,
    ::testing::Values(RefusedCase{"NoArrays", {}}, RefusedCase{"OnlyEmptyArrays", {{4, 0, 0, 0}, {4, 0, 0, 0}}},
                      RefusedCase{"PrefixTooShortToCountItself", {kOnePackage, {3, 0, 0, 0}}},
                      RefusedCase{"NullGuid", {kOnePackage}, true},
                      RefusedCase{"NullArrayList", {kOnePackage}, false, true},
                      RefusedCase{"NoDatabase", {kOnePackage}, false, false, true},
                      RefusedCase{"NoMemoryForTheList", {kOnePackage}, false, false, false, true, true},
                      // The package claims 0x40 bytes but the array holds 8: the
                      // database refuses the malformed list.
                      RefusedCase{"DatabaseRefusesMalformedPackages",
                                  {{12, 0, 0, 0, 0x40, 0, 0, EFI_HII_PACKAGE_TYPE_GUID, 1, 2, 3, 4}},
                                  false,
                                  false,
                                  false,
                                  false,
                                  true}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// --- FindPackageLists ------------------------------------------------------------

// Hands the array to the caller's check and frees it as a caller must.
std::vector<EFI_HII_HANDLE> TakeHandles(EFI_HII_HANDLE* handles) {
  std::vector<EFI_HII_HANDLE> out;
  if (handles == nullptr) return out;
  for (std::size_t i = 0; handles[i] != nullptr; ++i) out.push_back(handles[i]);
  BaseFreePool(handles);
  return out;
}

class FindLists : public PackageLists {
 protected:
  void SetUp() override {
    PackageLists::SetUp();
    const UINT8* const arrays[] = {array.Data(), nullptr};
    // Two lists of GUID A (on different device handles), one of GUID B
    // between them.
    a1 = AddPackageList(&kListA, NewDriverHandle(), arrays);
    b = AddPackageList(&kListB, nullptr, arrays);
    a2 = AddPackageList(&kListA, NewDriverHandle(), arrays);
    ASSERT_NE(a1, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(a2, nullptr);
    mark = machine().Memory().NextSerial();
  }
  const PackageArray array = PackageArray::Of({{0x42}});
  EFI_HII_HANDLE a1 = nullptr, b = nullptr, a2 = nullptr;
};

TEST_F(FindLists, WithoutGuidAnswersEveryListInDatabaseOrder) {
  EXPECT_EQ(TakeHandles(FindPackageLists(nullptr)), (std::vector<EFI_HII_HANDLE>{a1, b, a2}));
  EXPECT_EQ(LiveSinceMark(), 0u);
}

TEST_F(FindLists, WithGuidKeepsTheMatchingListsInDatabaseOrder) {
  EXPECT_EQ(TakeHandles(FindPackageLists(&kListA)), (std::vector<EFI_HII_HANDLE>{a1, a2}));
  EXPECT_EQ(TakeHandles(FindPackageLists(&kListB)), (std::vector<EFI_HII_HANDLE>{b}));
  EXPECT_EQ(LiveSinceMark(), 0u);
}

TEST_F(FindLists, AnswersNullWhenNothingMatches) {
  EXPECT_EQ(FindPackageLists(&kNobody), nullptr);
  EXPECT_EQ(LiveSinceMark(), 0u);
}

TEST_F(FindLists, SeesListsRemovedSinceTheLastCall) {
  ASSERT_EQ(hii().RemovePackageList(a1), EFI_SUCCESS);
  EXPECT_EQ(TakeHandles(FindPackageLists(&kListA)), (std::vector<EFI_HII_HANDLE>{a2}));
}

EFI_STATUS EFIAPI ListNothing(const EFI_HII_DATABASE_PROTOCOL*, UINT8, const EFI_GUID*, UINTN*, EFI_HII_HANDLE*) {
  return EFI_DEVICE_ERROR;
}
EFI_STATUS EFIAPI ExportNothing(const EFI_HII_DATABASE_PROTOCOL*, EFI_HII_HANDLE, UINTN*,
                                EFI_HII_PACKAGE_LIST_HEADER*) {
  return EFI_DEVICE_ERROR;
}

TEST_F(FindLists, AnswersNullWhenTheDatabaseCannotListOrExport) {
  EFI_HII_DATABASE_PROTOCOL* protocol = hii().DatabaseProtocol();
  const auto list = protocol->ListPackageLists;
  protocol->ListPackageLists = ListNothing;
  EXPECT_EQ(FindPackageLists(nullptr), nullptr);
  EXPECT_EQ(FindPackageLists(&kListA), nullptr);
  protocol->ListPackageLists = list;

  const auto exporter = protocol->ExportPackageLists;
  protocol->ExportPackageLists = ExportNothing;
  EXPECT_EQ(FindPackageLists(&kListA), nullptr);
  // Without a GUID no header is needed, so the listing alone answers.
  EXPECT_EQ(TakeHandles(FindPackageLists(nullptr)).size(), 3u);
  protocol->ExportPackageLists = exporter;
  EXPECT_EQ(LiveSinceMark(), 0u);
}

TEST_F(FindLists, AnswersNullAndFreesEverythingWhenAnyAllocationFails) {
  // A GUID search allocates the handle array and one export buffer, which
  // serves every list of the same size: 2 allocations for 3 lists.
  for (std::uint64_t nth = 1; nth <= 2; ++nth) {
    SCOPED_TRACE(nth);
    machine().Memory().FailAllocation(nth);
    EXPECT_EQ(FindPackageLists(&kListB), nullptr);
    machine().Memory().ClearFaults();
    EXPECT_EQ(LiveSinceMark(), 0u);
  }
  // And with every allocation granted it succeeds.
  const std::uint64_t before = machine().Memory().NextSerial();
  EXPECT_EQ(TakeHandles(FindPackageLists(&kListB)).size(), 1u);
  EXPECT_EQ(machine().Memory().NextSerial() - before, 2u);
}

// A list larger than the ones before it gets a larger buffer; the smaller
// one is released first, and a failure to get the larger one loses nothing.
TEST_F(PackageLists, TheExportBufferGrowsForALargerList) {
  const PackageArray small = PackageArray::Of({{0x42}});
  const PackageArray large = PackageArray::Of({{0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49}});
  const UINT8* const smallArrays[] = {small.Data(), nullptr};
  const UINT8* const largeArrays[] = {large.Data(), nullptr};
  EFI_HII_HANDLE a = AddPackageList(&kListA, NewDriverHandle(), smallArrays);
  EFI_HII_HANDLE b = AddPackageList(&kListB, NewDriverHandle(), largeArrays);
  EFI_HII_HANDLE a2 = AddPackageList(&kListA, NewDriverHandle(), smallArrays);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(a2, nullptr);
  const std::uint64_t start = machine().Memory().NextSerial();
  EXPECT_EQ(TakeHandles(FindPackageLists(&kListA)), (std::vector<EFI_HII_HANDLE>{a, a2}));
  EXPECT_EQ(TakeHandles(FindPackageLists(&kListB)), (std::vector<EFI_HII_HANDLE>{b}));
  // The handle array, the first buffer and the larger one, per search.
  EXPECT_EQ(machine().Memory().NextSerial() - start, 6u);
  machine().Memory().FailAllocation(3);
  EXPECT_EQ(FindPackageLists(&kListA), nullptr);
  machine().Memory().ClearFaults();
  EXPECT_EQ(machine().Memory().LeaksSince(start).count, 0u);
}

TEST_F(PackageLists, FindInAnEmptyDatabaseOrWithoutOneAnswersNull) {
  EXPECT_EQ(FindPackageLists(nullptr), nullptr);
  EXPECT_EQ(FindPackageLists(&kListA), nullptr);
  gSetup.HiiDatabase = nullptr;
  EXPECT_EQ(FindPackageLists(nullptr), nullptr);
  EXPECT_EQ(LiveSinceMark(), 0u);
}

}  // namespace
}  // namespace entrytest
