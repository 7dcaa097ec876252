// The database interface: registration, handles, listing, export, removal
// and update, called through the protocol table as firmware code calls it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "PackageBuilder.h"
#include "sim/HiiDatabase.h"

namespace {

using namespace hii_test;

// Makes a recognisable driver handle out of a plain number. It points at no object, so it may be
// stored and compared but must not be dereferenced.
EFI_HANDLE FakeHandle(std::uintptr_t n) { return reinterpret_cast<EFI_HANDLE>(n); }

// GoogleTest builds a new fixture object for each test, so each one starts with an empty database,
// and handles or counts from one test have no bearing on the next.
class DatabaseTest : public ::testing::Test {
 protected:
  // A refusal is recorded with EXPECT, which does not stop the test: the caller then goes on with
  // whatever the handle holds, null if the call left it alone. Registering equal bytes twice in
  // one test needs different driver handles, or the second call is refused.
  EFI_HII_HANDLE Register(const Bytes& list, EFI_HANDLE driver = nullptr) {
    EFI_HII_HANDLE handle = nullptr;
    EXPECT_EQ(db_->NewPackageList(db_, AsList(list), driver, &handle), EFI_SUCCESS) << hii_.LastError();
    return handle;
  }
  // ExportPackageLists through the size query and a second call.
  Bytes ExportAll(EFI_HII_HANDLE handle) {
    UINTN size = 0;
    EFI_STATUS status = db_->ExportPackageLists(db_, handle, &size, nullptr);
    // Success with a size of zero means there are no bytes to export, which is the answer for a
    // null handle on an empty database. Any other answer to the size query has to be
    // EFI_BUFFER_TOO_SMALL.
    if (status == EFI_SUCCESS) return {};
    EXPECT_EQ(status, EFI_BUFFER_TOO_SMALL);
    Bytes out(size);
    EXPECT_EQ(db_->ExportPackageLists(db_, handle, &size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(out.data())),
              EFI_SUCCESS);
    // Both calls must agree on the size. A second answer that was shorter would leave zero bytes
    // at the end of the result.
    EXPECT_EQ(size, out.size());
    return out;
  }
  // The status handed back is that of the last call made. When nothing matches, the size query
  // itself gives EFI_NOT_FOUND and the result is empty; otherwise the second call overwrites
  // EFI_BUFFER_TOO_SMALL with its own status.
  std::vector<EFI_HII_HANDLE> List(UINT8 type, const EFI_GUID* guid, EFI_STATUS* status) {
    UINTN size = 0;
    *status = db_->ListPackageLists(db_, type, guid, &size, nullptr);
    if (*status != EFI_BUFFER_TOO_SMALL) return {};
    // The vector keeps the length announced by the size query, so a second call that wrote fewer
    // handles would show up as null entries at the end.
    std::vector<EFI_HII_HANDLE> out(size / sizeof(EFI_HII_HANDLE));
    *status = db_->ListPackageLists(db_, type, guid, &size, out.data());
    return out;
  }

  // Must stay declared before the protocol pointer: members are initialised in declaration order,
  // and the pointer is obtained from this object.
  sim::HiiDatabase hii_;
  EFI_HII_DATABASE_PROTOCOL* db_ = hii_.DatabaseProtocol();

  const Bytes stringsOnly_ =
      PackageList(kGuidB, {StringPackageBuilder("en-US").Text(u"English").Build(), EndPackage()});
  // Two forms packages in one list let the tests tell lists from packages: a listing by type must
  // name this list once, while the host view must return both packages.
  const Bytes formsA_ = PackageList(
      kGuidA, {StringPackageBuilder("en-US").Text(u"English").Build(), FormsPackage(1), FormsPackage(2), EndPackage()});
  // The list carries kGuidC but the package inside it carries kGuidA, so a search that compared
  // the wrong one of the two GUIDs would be noticed.
  const Bytes guidC_ = PackageList(kGuidC, {GuidPackage(kGuidA, {1}), EndPackage()});
};

TEST_F(DatabaseTest, HandlesAreDistinctNonNullAndRecordTheDriverHandle) {
  EFI_HII_HANDLE a = Register(formsA_, FakeHandle(0x100));
  EFI_HII_HANDLE b = Register(stringsOnly_);
  EFI_HII_HANDLE c = Register(guidC_, FakeHandle(0x300));
  EXPECT_NE(a, nullptr);
  EXPECT_EQ((std::set<EFI_HII_HANDLE>{a, b, c}).size(), 3u);

  const std::vector<std::pair<EFI_HII_HANDLE, EFI_HANDLE>> expected = {
      {a, FakeHandle(0x100)}, {b, nullptr}, {c, FakeHandle(0x300)}};
  for (const auto& [hii, driver] : expected) {
    // Starts from a value no list was registered with, so that the null expected for the second
    // list proves the call wrote its result.
    EFI_HANDLE got = FakeHandle(0xDEAD);
    EXPECT_EQ(db_->GetPackageListHandle(db_, hii, &got), EFI_SUCCESS);
    EXPECT_EQ(got, driver);
  }
  EFI_HANDLE got = nullptr;
  EXPECT_EQ(db_->GetPackageListHandle(db_, a, nullptr), EFI_INVALID_PARAMETER);
  // The address of a local variable serves as a handle the database never gave out. Null is
  // likewise unknown here, although ExportPackageLists takes null to mean every list.
  EXPECT_EQ(db_->GetPackageListHandle(db_, reinterpret_cast<EFI_HII_HANDLE>(&got), &got), EFI_NOT_FOUND);
  EXPECT_EQ(db_->GetPackageListHandle(db_, nullptr, &got), EFI_NOT_FOUND);
}

TEST_F(DatabaseTest, NewPackageListArgumentsAndDoubleRegistration) {
  EFI_HII_HANDLE handle = nullptr;
  EXPECT_EQ(db_->NewPackageList(db_, nullptr, nullptr, &handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(db_->NewPackageList(db_, AsList(formsA_), nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(db_->NewPackageList(nullptr, AsList(formsA_), nullptr, &handle), EFI_INVALID_PARAMETER);
  // None of the three refused calls may leave a half-registered list behind.
  EXPECT_EQ(hii_.PackageListCount(), 0u);

  EFI_HII_HANDLE first = Register(formsA_, FakeHandle(1));
  // The same list for the same driver handle again is refused ...
  EXPECT_EQ(db_->NewPackageList(db_, AsList(formsA_), FakeHandle(1), &handle), EFI_INVALID_PARAMETER);
  EXPECT_NE(hii_.LastError().find("already registered"), std::string::npos);
  EXPECT_EQ(hii_.PackageListCount(), 1u);
  // ... for another driver handle it is a list of its own.
  EFI_HII_HANDLE second = Register(formsA_, FakeHandle(2));
  EXPECT_NE(second, first);
  // Lists that share a GUID are all returned, in the order of their registration.
  EXPECT_EQ(hii_.HandlesForGuid(kGuidA), (std::vector<EFI_HII_HANDLE>{first, second}));
}

TEST_F(DatabaseTest, KeepsItsOwnCopy) {
  Bytes list = formsA_;
  EFI_HII_HANDLE handle = Register(list);
  // Overwrites everything after the 20-byte list header (16 bytes of GUID, 4 of length). If the
  // database had kept the caller's pointer, the export below would return these bytes.
  std::fill(list.begin() + 20, list.end(), 0xCC);
  EXPECT_EQ(ExportAll(handle), formsA_);
}

TEST_F(DatabaseTest, ListPackageListsSizeProtocol) {
  EFI_HII_HANDLE a = Register(formsA_);
  EFI_HII_HANDLE b = Register(stringsOnly_);
  UINTN size = 0;
  EXPECT_EQ(db_->ListPackageLists(db_, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * sizeof(EFI_HII_HANDLE));

  // The third slot holds a marker beyond the two handles expected, which shows whether a
  // successful call writes further than it reports.
  EFI_HII_HANDLE buffer[3] = {nullptr, nullptr, FakeHandle(0x77)};
  size = sizeof(EFI_HII_HANDLE);  // one short
  EXPECT_EQ(db_->ListPackageLists(db_, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &size, buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * sizeof(EFI_HII_HANDLE));
  EXPECT_EQ(buffer[0], nullptr) << "nothing is written into a buffer that is too small";

  // The length goes in as the room available and comes back as the bytes used: with 8-byte
  // handles, 24 goes in and 16 comes back.
  size = sizeof buffer;  // larger than needed
  EXPECT_EQ(db_->ListPackageLists(db_, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &size, buffer), EFI_SUCCESS);
  EXPECT_EQ(size, 2 * sizeof(EFI_HII_HANDLE));
  EXPECT_EQ(buffer[0], a);
  EXPECT_EQ(buffer[1], b);
  EXPECT_EQ(buffer[2], FakeHandle(0x77));
}

TEST_F(DatabaseTest, ListPackageListsByType) {
  EFI_HII_HANDLE a = Register(formsA_);
  EFI_HII_HANDLE b = Register(stringsOnly_);
  EFI_HII_HANDLE c = Register(guidC_);
  // This is the GUID of the third list itself, not of a package in it. A search for GUID packages
  // must compare the package's GUID, so it finds nothing.
  const EFI_GUID otherGuid = kGuidC;
  struct Case {
    const char* name;
    UINT8 type;
    const EFI_GUID* guid;
    EFI_STATUS status;
    std::vector<EFI_HII_HANDLE> handles;
  };
  const std::vector<Case> cases = {
      {"all", EFI_HII_PACKAGE_TYPE_ALL, nullptr, EFI_SUCCESS, {a, b, c}},
      {"forms", EFI_HII_PACKAGE_FORMS, nullptr, EFI_SUCCESS, {a}},
      {"strings", EFI_HII_PACKAGE_STRINGS, nullptr, EFI_SUCCESS, {a, b}},
      {"guid package", EFI_HII_PACKAGE_TYPE_GUID, &kGuidA, EFI_SUCCESS, {c}},
      {"guid of no package", EFI_HII_PACKAGE_TYPE_GUID, &otherGuid, EFI_NOT_FOUND, {}},
      {"fonts", EFI_HII_PACKAGE_FONTS, nullptr, EFI_NOT_FOUND, {}},
  };
  for (const Case& c2 : cases) {
    SCOPED_TRACE(c2.name);
    EFI_STATUS status;
    auto handles = List(c2.type, c2.guid, &status);
    EXPECT_EQ(status, c2.status);
    EXPECT_EQ(handles, c2.handles);
  }
}

TEST_F(DatabaseTest, ListPackageListsBadArguments) {
  Register(formsA_);
  EFI_HII_HANDLE buffer[2];
  UINTN size = sizeof buffer;
  EXPECT_EQ(db_->ListPackageLists(db_, EFI_HII_PACKAGE_TYPE_ALL, nullptr, nullptr, buffer), EFI_INVALID_PARAMETER);
  // A null buffer is accepted only together with a length of zero, as the size query. With room
  // claimed but no buffer given, the call is refused.
  EXPECT_EQ(db_->ListPackageLists(db_, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);
  // The GUID argument and the type go together: the GUID type needs one, and the next call shows
  // that another type must not have one.
  EXPECT_EQ(db_->ListPackageLists(db_, EFI_HII_PACKAGE_TYPE_GUID, nullptr, &size, buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(db_->ListPackageLists(db_, EFI_HII_PACKAGE_FORMS, &kGuidA, &size, buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(size, sizeof buffer) << "a refused call leaves the length alone";
}

TEST_F(DatabaseTest, EmptyDatabaseListsNothing) {
  UINTN size = 0;
  // An empty database answers the two calls differently: listing finds nothing and says
  // EFI_NOT_FOUND, while exporting everything succeeds with zero bytes.
  EXPECT_EQ(db_->ListPackageLists(db_, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &size, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(db_->ExportPackageLists(db_, nullptr, &size, nullptr), EFI_SUCCESS);
  EXPECT_EQ(size, 0u);
}

TEST_F(DatabaseTest, ExportOneListIsByteExact) {
  // Another list is registered first, so an export that ignored the handle and took the first list
  // would fail the comparison.
  Register(stringsOnly_);
  EFI_HII_HANDLE a = Register(formsA_);
  UINTN size = 0;
  EXPECT_EQ(db_->ExportPackageLists(db_, a, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, formsA_.size());

  // One byte short: refused, nothing written, size reported again.
  Bytes buffer(formsA_.size() + 8, 0xAB);
  size = formsA_.size() - 1;
  EXPECT_EQ(db_->ExportPackageLists(db_, a, &size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(buffer.data())),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, formsA_.size());
  EXPECT_EQ(buffer, Bytes(formsA_.size() + 8, 0xAB));

  // The buffer is 8 bytes longer than the list. The size must shrink to the list's own length, and
  // the filler after it must survive.
  size = buffer.size();
  EXPECT_EQ(db_->ExportPackageLists(db_, a, &size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(buffer.data())),
            EFI_SUCCESS);
  EXPECT_EQ(size, formsA_.size());
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size)), formsA_);
  EXPECT_EQ(buffer[size], 0xAB) << "nothing is written past the list";
}

TEST_F(DatabaseTest, ExportAllIsEveryListInRegistrationOrder) {
  Register(guidC_);
  Register(formsA_);
  Register(stringsOnly_);
  // The expected export is the lists laid end to end, with no header around them and no padding
  // between them.
  Bytes expected = guidC_;
  expected.insert(expected.end(), formsA_.begin(), formsA_.end());
  expected.insert(expected.end(), stringsOnly_.begin(), stringsOnly_.end());
  EXPECT_EQ(ExportAll(nullptr), expected);
}

TEST_F(DatabaseTest, ExportBadArguments) {
  EFI_HII_HANDLE a = Register(formsA_);
  UINTN size = 16;
  EXPECT_EQ(db_->ExportPackageLists(db_, a, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(db_->ExportPackageLists(db_, a, &size, nullptr), EFI_INVALID_PARAMETER);
  // Back to zero, so that the next call is a valid size query and the unknown handle is the only
  // thing left to refuse.
  size = 0;
  EXPECT_EQ(db_->ExportPackageLists(db_, reinterpret_cast<EFI_HII_HANDLE>(&size), &size, nullptr), EFI_NOT_FOUND);
}

TEST_F(DatabaseTest, RemovedHandleIsGoneAndNeverHandedOutAgain) {
  EFI_HII_HANDLE a = Register(formsA_);
  EFI_HII_HANDLE b = Register(stringsOnly_);
  EXPECT_EQ(db_->RemovePackageList(db_, a), EFI_SUCCESS);
  EXPECT_EQ(db_->RemovePackageList(db_, a), EFI_NOT_FOUND);
  EFI_STATUS status;
  EXPECT_EQ(List(EFI_HII_PACKAGE_TYPE_ALL, nullptr, &status), std::vector<EFI_HII_HANDLE>{b});
  UINTN size = 0;
  EXPECT_EQ(db_->ExportPackageLists(db_, a, &size, nullptr), EFI_NOT_FOUND);
  // Register and remove in turns: a freed record would soon be handed out
  // again by the allocator.
  std::set<EFI_HII_HANDLE> seen = {a, b};
  for (int i = 0; i < 32; ++i) {
    // A new driver handle each time, because every second list stays registered and the same bytes
    // for the same driver would be refused as a double.
    EFI_HII_HANDLE again = Register(formsA_, FakeHandle(0x10 + i));
    EXPECT_TRUE(seen.insert(again).second) << "handle reused at registration " << i;
    if (i % 2 == 0) {
      EXPECT_EQ(db_->RemovePackageList(db_, again), EFI_SUCCESS);
    }
  }
  // Of the 32 lists registered in the loop, the 16 with an even index were removed and 16 remain;
  // the one more is the strings-only list from the start.
  EXPECT_EQ(hii_.PackageListCount(), 1u + 16u);
}

TEST_F(DatabaseTest, UpdateReplacesPackagesOfTheTypesGiven) {
  const Bytes original = PackageList(kGuidA, {StringPackageBuilder("en-US").Text(u"old").Build(), FormsPackage(1),
                                              GuidPackage(kGuidB, {1}), GuidPackage(kGuidC, {2}), EndPackage()});
  EFI_HII_HANDLE handle = Register(original, FakeHandle(5));
  // The update differs from the original in its list GUID, its language and its kGuidB data, so
  // each part of the result can be traced to one of the two. Packages that are kept come first, in
  // their old order, and the new ones follow before a single end package.
  const Bytes update = PackageList(kGuidC, {StringPackageBuilder("de-DE").Text(u"neu").Build(),
                                            GuidPackage(kGuidB, {3}), EndPackage()});
  ASSERT_EQ(db_->UpdatePackageList(db_, handle, AsList(update)), EFI_SUCCESS) << hii_.LastError();
  // Forms and the GUID package of the other GUID stay; strings and the
  // kGuidB package are replaced; the list keeps its GUID.
  const Bytes expected = PackageList(kGuidA, {FormsPackage(1), GuidPackage(kGuidC, {2}),
                                              StringPackageBuilder("de-DE").Text(u"neu").Build(),
                                              GuidPackage(kGuidB, {3}), EndPackage()});
  EXPECT_EQ(ExportAll(handle), expected);
  // An update replaces packages only: the handle stays valid and still leads to the driver it was
  // registered for.
  EFI_HANDLE driver = nullptr;
  EXPECT_EQ(db_->GetPackageListHandle(db_, handle, &driver), EFI_SUCCESS);
  EXPECT_EQ(driver, FakeHandle(5));
}

TEST_F(DatabaseTest, RefusedUpdateChangesNothing) {
  EFI_HII_HANDLE handle = Register(formsA_);
  // The two language tags differ only in case and count as the same language, so the update would
  // give the list two string packages for one language.
  const Bytes twoGerman = PackageList(kGuidA, {StringPackageBuilder("de-DE").Text(u"a").Build(),
                                               StringPackageBuilder("de-de").Text(u"b").Build(), EndPackage()});
  EXPECT_EQ(db_->UpdatePackageList(db_, handle, AsList(twoGerman)), EFI_UNSUPPORTED);
  // Without an end package the list is malformed, which gives a different status from the
  // duplicate language above.
  const Bytes noEnd = PackageList(kGuidA, {FormsPackage(9)});
  EXPECT_EQ(db_->UpdatePackageList(db_, handle, AsList(noEnd)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(db_->UpdatePackageList(db_, handle, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(db_->UpdatePackageList(db_, reinterpret_cast<EFI_HII_HANDLE>(&handle), AsList(formsA_)), EFI_NOT_FOUND);
  // Compared only after all four refusals, so a change made by any one of them before it failed
  // would show here.
  EXPECT_EQ(ExportAll(handle), formsA_);
}

TEST_F(DatabaseTest, HostViewOfPackageLists) {
  EFI_HII_HANDLE a = Register(formsA_, FakeHandle(0x42));
  EFI_HII_HANDLE b = Register(stringsOnly_);
  auto lists = hii_.PackageLists();
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].Handle, a);
  EXPECT_EQ(std::memcmp(&lists[0].Guid, &kGuidA, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(lists[0].DriverHandle, FakeHandle(0x42));
  // The host view gives forms packages as whole packages in list order and leaves the string
  // package out.
  EXPECT_EQ(lists[0].FormsPackages, (std::vector<Bytes>{FormsPackage(1), FormsPackage(2)}));
  EXPECT_EQ(lists[1].Handle, b);
  EXPECT_TRUE(lists[1].FormsPackages.empty());
  // For an unknown handle the host-side calls return an empty optional or empty bytes, where the
  // protocol returns a status.
  EXPECT_FALSE(hii_.FindPackageList(reinterpret_cast<EFI_HII_HANDLE>(&lists)).has_value());
  EXPECT_TRUE(hii_.Export(reinterpret_cast<EFI_HII_HANDLE>(&lists)).empty());
}

TEST_F(DatabaseTest, UnsupportedMembersSaySo) {
  UINT16 length = 0;
  EFI_HANDLE notify = nullptr;
  // These table entries can be called and answer with a status, so a caller needs no null check on
  // the function pointer.
  EXPECT_EQ(db_->RegisterPackageNotify(db_, EFI_HII_PACKAGE_FORMS, nullptr, nullptr,
                                       EFI_HII_DATABASE_NOTIFY_NEW_PACK, &notify),
            EFI_UNSUPPORTED);
  EXPECT_EQ(db_->FindKeyboardLayouts(db_, &length, nullptr), EFI_UNSUPPORTED);
}

// Two databases in one process each answer through their own tables.
TEST(DatabaseRoutingTest, ProtocolTablesFindTheirOwnObject) {
  sim::HiiDatabase first;
  sim::HiiDatabase second;
  const Bytes list = PackageList(kGuidA, {StringPackageBuilder("en-US").Text(u"x").Build(), EndPackage()});
  EFI_HII_HANDLE handle = nullptr;
  EFI_HII_DATABASE_PROTOCOL* db = second.DatabaseProtocol();
  ASSERT_EQ(db->NewPackageList(db, AsList(list), nullptr, &handle), EFI_SUCCESS);
  EXPECT_EQ(first.PackageListCount(), 0u);
  EXPECT_EQ(second.PackageListCount(), 1u);
  EFI_HII_STRING_PROTOCOL* firstStrings = first.StringProtocol();
  UINTN size = 0;
  // The handle belongs to the second database, so the first must not know it. A table that led to
  // a shared or wrong object would find the list.
  EXPECT_EQ(firstStrings->GetLanguages(firstStrings, handle, nullptr, &size), EFI_NOT_FOUND);
  EFI_HII_STRING_PROTOCOL* secondStrings = second.StringProtocol();
  EXPECT_EQ(secondStrings->GetLanguages(secondStrings, handle, nullptr, &size), EFI_BUFFER_TOO_SMALL);
  // The size counts the terminating NUL: five characters of "en-US" and one more make 6.
  EXPECT_EQ(size, 6u);
}

}  // namespace

namespace {

// A list registered with a driver handle that carries a device path gets
// the device-path package as its last package; one registered without a
// handle, or for a handle without a path, is exported as registered.
TEST_F(DatabaseTest, DriverHandleDevicePathBecomesTheLastPackage) {
  const Bytes path = {0x01, 0x04, 0x14, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0x7F, 0xFF, 0x04, 0x00};
  // The resolver captures the path by reference, so the path has to outlive every database call
  // that may ask for it. Empty bytes stand for a handle without a device path.
  hii_.SetDevicePathResolver([&](EFI_HANDLE h) { return h == FakeHandle(0x100) ? path : Bytes{}; });

  EFI_HII_HANDLE withPath = Register(formsA_, FakeHandle(0x100));
  EFI_HII_HANDLE noPath = Register(stringsOnly_, FakeHandle(0x200));
  EFI_HII_HANDLE noHandle = Register(guidC_);

  Bytes exported = ExportAll(withPath);
  // The list grows by a 4-byte package header and the 24 bytes of the path, 28 in all.
  ASSERT_EQ(exported.size(), formsA_.size() + 4 + path.size());
  std::uint32_t length = 0;
  // The list length sits at offset 16, behind the GUID. It must count the added package too, or a
  // reader that trusts it would stop short of the end package.
  std::memcpy(&length, exported.data() + 16, 4);
  EXPECT_EQ(length, exported.size());
  // Everything registered stays in place, then the device-path package, then END.
  EXPECT_TRUE(std::equal(formsA_.begin() + 20, formsA_.end() - 4, exported.begin() + 20));
  // The new package begins where the 4-byte end package stood in the registered list.
  const std::size_t device = formsA_.size() - 4;
  // Only the lowest byte of the package length is compared, which is enough because 28 fits into
  // it; the package type is the fourth byte of the header.
  EXPECT_EQ(exported[device], 4 + path.size());
  EXPECT_EQ(exported[device + 3], EFI_HII_PACKAGE_DEVICE_PATH);
  EXPECT_TRUE(std::equal(path.begin(), path.end(), exported.begin() + device + 4));
  EXPECT_EQ(Bytes(exported.end() - 4, exported.end()), (Bytes{0x04, 0x00, 0x00, 0xDF}));

  EXPECT_EQ(ExportAll(noPath), stringsOnly_);
  EXPECT_EQ(ExportAll(noHandle), guidC_);
  EFI_STATUS status = EFI_SUCCESS;
  // The added package counts in listings by type as well, and only for the list whose driver
  // handle has a path.
  EXPECT_EQ(List(EFI_HII_PACKAGE_DEVICE_PATH, nullptr, &status), (std::vector<EFI_HII_HANDLE>{withPath}));
}

}  // namespace
