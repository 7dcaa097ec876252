// The varstore enumeration over every package list of the HII database:
// the driver's own form sets, another driver's form set with duplicates,
// and package lists whose IFR or package lengths are broken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "ActionsTestSupport.h"
#include "IfrBuilder.h"
#include "actions/VarstoreEnumeration.h"
#include "sim/HiiDatabase.h"
#include "sim/Pool.h"
#include "sim/Text.h"

namespace actions_test {
namespace {

using ifrtest::FormsBuilder;

// The three GUIDs differ in their second field and last byte, so no two compare equal.
// kForeignFormSet and kOtherVarGuid also serve below as GUIDs of package lists and form sets.
constexpr EFI_GUID kForeignFormSet = {0x0F0F0F0F, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
constexpr EFI_GUID kForeignVarGuid = {0x0F0F0F0F, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};
constexpr EFI_GUID kOtherVarGuid = {0x0F0F0F0F, 0x0003, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x03}};

// A copy of one entry's GUID, name and size, so that results can be compared after the enumerated
// list has been released.
struct Listed {
  EFI_GUID guid;
  std::string name;
  std::uint16_t size;
  // Size takes part in the comparison, so comparing two vectors checks the order of the entries
  // and which of several declared sizes was kept.
  bool operator==(const Listed& other) const {
    return sim::SameGuid(guid, other.guid) && name == other.name && size == other.size;
  }
};
// GoogleTest finds this by argument-dependent lookup when it prints a failed comparison, so it has
// to stay in the namespace of Listed.
void PrintTo(const Listed& l, std::ostream* os) { *os << l.name << " " << sim::FormatGuid(l.guid) << " " << l.size; }

// Enumerates, checks the list's shape and releases it.
std::vector<Listed> Enumerate() {
  std::vector<Listed> out;
  // The result is a ring whose head is a bare link without an entry: the walk starts at
  // head->Forward and ends on returning to head. An empty list is a head that points to itself,
  // which is different from a null result.
  VarstoreLink* head = EnumerateFormSetVarstores();
  EXPECT_NE(head, nullptr);
  if (head == nullptr) return out;
  VarstoreLink* previous = head;
  // previous trails one link behind, so each Back pointer is checked against the link the walk
  // really came from.
  for (VarstoreLink* link = head->Forward; link != head; link = link->Forward) {
    EXPECT_EQ(link->Back, previous) << "the back links";
    previous = link;
    const VarstoreInfo* entry = VarstoreOfLink(link);
    EXPECT_EQ(entry->Signature, 0x47545356u) << "\"VSTG\"";
    std::string name;
    // Narrowing to char keeps the low byte of each unit, which is enough for the ASCII names used
    // here.
    for (const CHAR16* c = entry->Name; *c != 0; ++c) name.push_back(static_cast<char>(*c));
    out.push_back({entry->Guid, name, entry->Size});
  }
  // Closes the ring check: the head's Back must be the last link visited, or the head itself when
  // the loop never ran.
  EXPECT_EQ(head->Back, previous);
  // Guid, name and size were copied into out above, so nothing returned points into the freed
  // links. The call takes the address of head because it also has to null the pointer.
  FreeVarstoreList(&head);
  EXPECT_EQ(head, nullptr);
  return out;
}

// Adds to the base fixture a way to register package lists and the expected result for the
// driver's own form sets. Each test appends to that expectation what its extra lists should
// contribute.
class EnumerationTest : public ActionsTest {
 protected:
  // A rejected list is reported as a test failure with the database's own error text, and the
  // handle then stays null unless the call has set it.
  EFI_HII_HANDLE Register(const Bytes& list) {
    EFI_HII_HANDLE handle = nullptr;
    EXPECT_EQ(platform.Hii()->NewPackageList(reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), nullptr,
                                             &handle),
              EFI_SUCCESS)
        << platform.Hii()->LastError();
    return handle;
  }
  // The driver's own varstores in registration order (UEFI Drivers,
  // Advanced, Security, Main), each once with its first size.
  static std::vector<Listed> OwnVarstores() {
    std::vector<Listed> out;
    // This order becomes the order of the expected vector, and the tests compare vectors element
    // by element, so rearranging the rows would break them.
    for (std::size_t row : {e2e::kUefiDriversRow, e2e::kAdvancedRow, e2e::kSecurityRow, e2e::kMainRow}) {
      for (const e2e::VarStoreEntry* e : e2e::Catalogue::Get().OfRow(row)) {
        const Listed l{e->guid, e->name, e->size};
        bool known = false;
        // GUID and name together identify a varstore. Size is left out on purpose: a later row
        // that declares the same pair with another size adds nothing, and the size seen first
        // stays.
        for (const Listed& o : out) known = known || (sim::SameGuid(o.guid, l.guid) && o.name == l.name);
        if (!known) out.push_back(l);
      }
    }
    return out;
  }
};

TEST_F(EnumerationTest, TheDriversFormSetsGiveEachVarstoreOnceInRegistrationOrder) {
  const std::vector<Listed> listed = Enumerate();
  EXPECT_EQ(listed, OwnVarstores());
  // The count is compared with the whole catalogue because the four rows used by OwnVarstores()
  // could agree with the enumeration and still leave a catalogue entry out.
  EXPECT_EQ(listed.size(), e2e::Catalogue::Get().All().size());
}

// A foreign form set: a varstore the driver declares too (another size),
// one of its own twice (the first size counts), one name under two GUIDs,
// and the two kinds of varstore that are not buffers.
Bytes ForeignFormSet() {
  // Opcodes are appended in call order, and that order matters: the entry with id 2 has to precede
  // the one with id 3 for its size to win.
  FormsBuilder b;
  b.FormSet(kForeignFormSet);
  // The driver has this GUID and name already, so the size of 99 must not show up anywhere in the
  // result.
  b.VarStore(1, 99, "KX_BootOptions", SetupVariableGuid);
  b.VarStore(2, 16, "Setup", kForeignVarGuid);
  // Same GUID and name as id 2, so 32 is dropped and 16 stays.
  b.VarStore(3, 32, "Setup", kForeignVarGuid);
  // The name alone is no key: under another GUID "Setup" is a new varstore and is listed with size
  // 8.
  b.VarStore(4, 8, "Setup", kOtherVarGuid);
  // Built by hand in the field order of the opcode. Here the id comes before the GUID, while in a
  // buffer varstore the GUID comes first.
  Bytes efiVarStore;  // EFI_IFR_VARSTORE_EFI: id, GUID, attributes, size, name
  ifrtest::PutU16(efiVarStore, 5);
  ifrtest::PutGuid(efiVarStore, kForeignVarGuid);
  ifrtest::PutU32(efiVarStore, 7);
  ifrtest::PutU16(efiVarStore, 4);
  for (char c : std::string("EfiStore")) efiVarStore.push_back(static_cast<std::uint8_t>(c));
  // The name is a byte string inside the opcode and needs its terminator; without it this would be
  // a malformed opcode rather than a well-formed one of another kind.
  efiVarStore.push_back(0);
  b.Op(EFI_IFR_VARSTORE_EFI_OP, efiVarStore);
  Bytes nameValue;  // EFI_IFR_VARSTORE_NAME_VALUE: id, GUID
  ifrtest::PutU16(nameValue, 6);
  ifrtest::PutGuid(nameValue, kForeignVarGuid);
  b.Op(EFI_IFR_VARSTORE_NAME_VALUE_OP, nameValue);
  b.Form(1, 0x100);
  // Two scopes are open at this point: the first End closes the form, the second the form set.
  b.End();
  b.End();
  return b.Package();
}

TEST_F(EnumerationTest, AnotherDriversFormSetAddsWhatIsNewAndKeepsTheFirstSizes) {
  Register(ifrtest::PackageList(kForeignFormSet, {ForeignFormSet()}));
  // A list of strings only contributes nothing.
  Register(
      ifrtest::PackageList(kOtherVarGuid, {ifrtest::StringsBuilder("en-US").String(u"English").EndBlock().Package()}));
  // Of the six varstores in ForeignFormSet() two remain: id 1 is known already, id 3 repeats id 2,
  // and ids 5 and 6 are not buffers. Ids 2 and 4 follow the driver's own entries because their
  // list was registered later.
  std::vector<Listed> expected = OwnVarstores();
  expected.push_back({kForeignVarGuid, "Setup", 16});
  expected.push_back({kOtherVarGuid, "Setup", 8});
  EXPECT_EQ(Enumerate(), expected);
}

TEST_F(EnumerationTest, OnlyTheFirstFormsPackageWithAFormSetCounts) {
  // A varstore outside a form set must not be listed, yet the package holding it must not end the
  // search: the next forms package still gets its turn.
  FormsBuilder noFormSet;  // a forms package that holds no form set
  noFormSet.VarStore(1, 4, "Orphan", kForeignVarGuid);
  FormsBuilder second;
  second.FormSet(kForeignFormSet);
  second.VarStore(1, 16, "Setup", kForeignVarGuid);
  second.End();
  // Well-formed and with a varstore not seen before, so its absence from the result can only come
  // from the search stopping at the second package.
  FormsBuilder third;
  third.FormSet(kOtherVarGuid);
  third.VarStore(1, 8, "Setup", kOtherVarGuid);
  third.End();
  Register(ifrtest::PackageList(kForeignFormSet, {noFormSet.Package(), second.Package(), third.Package()}));
  std::vector<Listed> expected = OwnVarstores();
  expected.push_back({kForeignVarGuid, "Setup", 16});
  EXPECT_EQ(Enumerate(), expected);
}

// Broken IFR inside a well-formed package: the walk of that package list
// ends where it breaks, what came before stays.
struct BrokenIfr {
  // Doubles as the GoogleTest case name, so it may hold only letters, digits and underscores and
  // must differ between the cases.
  const char* name;
  // A plain function pointer; the lambdas in the case table convert to it because they capture
  // nothing.
  void (*build)(FormsBuilder&);
  // Leaves out "After", which the test adds itself for every case.
  std::vector<std::string> listed;  // foreign varstores listed, in order
};
void PrintTo(const BrokenIfr& c, std::ostream* os) { *os << c.name; }

class BrokenIfrTest : public EnumerationTest, public ::testing::WithParamInterface<BrokenIfr> {};

TEST_P(BrokenIfrTest, EndsTheWalkOfItsPackageList) {
  const BrokenIfr& c = GetParam();
  FormsBuilder b;
  c.build(b);
  Register(ifrtest::PackageList(kForeignFormSet, {b.Package()}));
  // A well-formed list after it is walked as usual.
  FormsBuilder good;
  // Its varstore shows that a break ends the walk of one package list and not the whole
  // enumeration.
  good.FormSet(kOtherVarGuid);
  good.VarStore(1, 2, "After", kOtherVarGuid);
  good.End();
  Register(ifrtest::PackageList(kOtherVarGuid, {good.Package()}));

  std::vector<std::string> foreign;
  const std::vector<Listed> own = OwnVarstores();
  const std::vector<Listed> listed = Enumerate();
  // Has to be fatal: with fewer entries than the driver's own, the range built from begin() +
  // own.size() would run past the end of the vector.
  ASSERT_GE(listed.size(), own.size());
  EXPECT_EQ(std::vector<Listed>(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(own.size())), own);
  // The driver's entries form a prefix that was just compared, so whatever follows came from the
  // two lists registered here.
  for (std::size_t i = own.size(); i < listed.size(); ++i) foreign.push_back(listed[i].name);
  std::vector<std::string> expected = c.listed;
  expected.push_back("After");
  EXPECT_EQ(foreign, expected);
  // The streamed message is evaluated only on failure, so front() is not called on an empty list
  // of errors.
  EXPECT_TRUE(machine().Errors().Empty()) << machine().Errors().Entries().front();
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenIfrTest,
                         ::testing::Values(BrokenIfr{"ZeroLengthOpcodeAfterAVarstore",
                                                     [](FormsBuilder& b) {
                                                       b.FormSet(kForeignFormSet);
                                                       b.VarStore(1, 4, "Before", kForeignVarGuid);
                                                       // An opcode of length 0 gives no distance to the
                                                       // next one, and a walk that trusted it would stay
                                                       // here forever. "Hidden" behind it shows that the
                                                       // walk gives up instead of guessing where the next
                                                       // opcode starts.
                                                       b.Raw(EFI_IFR_SUBTITLE_OP, 0, {0, 0, 0, 0, 0, 0, 0, 0});
                                                       b.VarStore(2, 4, "Hidden", kForeignVarGuid);
                                                     },
                                                     {"Before"}},
                                           BrokenIfr{"ZeroLengthOpcodeBeforeTheFormSet",
                                                     [](FormsBuilder& b) {
                                                       // The break comes before the form set is reached, so
                                                       // its varstore stays unlisted although that opcode
                                                       // itself is well formed.
                                                       b.Raw(EFI_IFR_SUBTITLE_OP, 0, {0, 0, 0, 0});
                                                       b.FormSet(kForeignFormSet);
                                                       b.VarStore(1, 4, "Hidden", kForeignVarGuid);
                                                     },
                                                     {}},
                                           BrokenIfr{"OpcodeLengthPastThePackage",
                                                     [](FormsBuilder& b) {
                                                       b.FormSet(kForeignFormSet);
                                                       b.VarStore(1, 4, "Before", kForeignVarGuid);
                                                       // The length field has seven bits, so 0x7F is its
                                                       // largest value: 127 bytes are claimed where three
                                                       // bytes of payload follow.
                                                       b.Raw(EFI_IFR_VARSTORE_OP, 0x7F, {1, 2, 3});
                                                     },
                                                     {"Before"}},
                                           BrokenIfr{"TruncatedVarstore",
                                                     [](FormsBuilder& b) {
                                                       b.FormSet(kForeignFormSet);
                                                       // This opcode's length is truthful and lies inside
                                                       // the package; what is missing is part of the
                                                       // varstore structure. The payload ends after 16 + 2
                                                       // bytes, so Size would be read from the opcode that
                                                       // follows.
                                                       Bytes p;  // GUID and id only: no size, no name
                                                       ifrtest::PutGuid(p, kForeignVarGuid);
                                                       ifrtest::PutU16(p, 1);
                                                       b.Op(EFI_IFR_VARSTORE_OP, p);
                                                       // Intact, but behind the broken one. Its absence
                                                       // shows that a truncated varstore ends the walk and
                                                       // is not merely skipped.
                                                       b.VarStore(2, 4, "Hidden", kForeignVarGuid);
                                                     },
                                                     {}},
                                           BrokenIfr{"VarstoreNameWithoutItsEnd",
                                                     [](FormsBuilder& b) {
                                                       b.FormSet(kForeignFormSet);
                                                       b.VarStore(1, 4, "Before", kForeignVarGuid);
                                                       // All fixed fields are present and the five letters
                                                       // fill the opcode to its last byte. Looking for the
                                                       // terminator would lead out of the opcode, so the
                                                       // entry is refused.
                                                       Bytes p;
                                                       ifrtest::PutGuid(p, kForeignVarGuid);
                                                       ifrtest::PutU16(p, 2);
                                                       ifrtest::PutU16(p, 4);
                                                       for (char c : std::string("NoEnd"))
                                                         p.push_back(static_cast<std::uint8_t>(c));
                                                       b.Op(EFI_IFR_VARSTORE_OP, p);
                                                     },
                                                     {"Before"}}),
                         [](const ::testing::TestParamInfo<BrokenIfr>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Broken package lists, as a database that does not check them exports them
// ---------------------------------------------------------------------------

// An HII database with fixed exports, each answered in a buffer of exactly
// its size (the walk must stay inside it).
class FixedExports {
 public:
  // The replacement starts as a copy of the current protocol, so members other than the two set
  // here keep working. saved_ must be read before gSetup.HiiDatabase is redirected, as it is the
  // source of that copy and what the destructor puts back.
  explicit FixedExports(std::vector<Bytes> exports) : exports_(std::move(exports)) {
    active_ = this;
    saved_ = gSetup.HiiDatabase;
    protocol_ = *saved_;
    protocol_.ListPackageLists = &List;
    protocol_.ExportPackageLists = &Export;
    gSetup.HiiDatabase = &protocol_;
  }
  // Sets active_ to null rather than to an earlier instance, so two of these objects must not be
  // alive at the same time.
  ~FixedExports() {
    gSetup.HiiDatabase = saved_;
    active_ = nullptr;
  }
  // gSetup points at the protocol_ member of this very object, and a copy's destructor would
  // restore the database a second time, so copying is ruled out.
  FixedExports(const FixedExports&) = delete;
  FixedExports& operator=(const FixedExports&) = delete;

 private:
  // Turns an index into a distinct non-null value: 0 gives 0x1000, 1 gives 0x1010. Export compares
  // these values and does not dereference them.
  static EFI_HII_HANDLE HandleOf(std::size_t i) { return reinterpret_cast<EFI_HII_HANDLE>(0x1000 + 0x10 * i); }
  static EFI_STATUS EFIAPI List(const EFI_HII_DATABASE_PROTOCOL*, UINT8, const EFI_GUID*, UINTN* Length,
                                EFI_HII_HANDLE* Handles) {
    // Counted in bytes, not handles. A caller with too little room gets the needed size and asks
    // again; with no exports the needed size is 0, so even a first call with length 0 succeeds.
    const UINTN needed = active_->exports_.size() * sizeof(EFI_HII_HANDLE);
    if (*Length < needed) {
      *Length = needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    for (std::size_t i = 0; i < active_->exports_.size(); ++i) Handles[i] = HandleOf(i);
    *Length = needed;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Export(const EFI_HII_DATABASE_PROTOCOL*, EFI_HII_HANDLE Handle, UINTN* Size,
                                  EFI_HII_PACKAGE_LIST_HEADER* Buffer) {
    for (std::size_t i = 0; i < active_->exports_.size(); ++i) {
      if (Handle != HandleOf(i)) continue;
      const Bytes& bytes = active_->exports_[i];
      if (*Size < bytes.size()) {
        *Size = bytes.size();
        return EFI_BUFFER_TOO_SMALL;
      }
      // Copies the bytes actually held, whatever length the list's own header claims. The returned
      // size is therefore the one reliable bound for the caller.
      std::memcpy(Buffer, bytes.data(), bytes.size());
      *Size = bytes.size();
      return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
  }
  // The protocol functions are static callbacks without an object of their own, so they reach the
  // exports through this pointer.
  inline static FixedExports* active_ = nullptr;
  std::vector<Bytes> exports_;
  EFI_HII_DATABASE_PROTOCOL* saved_;
  EFI_HII_DATABASE_PROTOCOL protocol_;
};

// A list with one forms package holding a form set with varstore `name`.
Bytes ListWith(const std::string& name) {
  FormsBuilder b;
  b.FormSet(kForeignFormSet);
  b.VarStore(1, 4, name, kForeignVarGuid);
  b.End();
  return ifrtest::PackageList(kForeignFormSet, {b.Package()});
}

// The list header is a 16-byte GUID followed by a 32-bit length, hence offset 16. The list must
// hold at least 20 bytes.
void SetLength(Bytes& list, std::uint32_t length) { std::memcpy(list.data() + 16, &length, sizeof length); }

TEST_F(EnumerationTest, BrokenPackageLengthsGiveNothingAndTheWalkStaysInsideTheExport) {
  Bytes good = ListWith("Good");

  Bytes listLongerThanExport = ListWith("Claimed");
  // Set before the cut so that it is based on the full size: the header claims 64 bytes more than
  // that and the export ends up 10 bytes shorter, a gap of 74 bytes.
  SetLength(listLongerThanExport, static_cast<std::uint32_t>(listLongerThanExport.size() + 64));
  listLongerThanExport.resize(listLongerThanExport.size() - 4 - 6);  // cut inside the varstore's name

  Bytes packagePastList = ListWith("PastList");
  // A package header packs its length into the low 24 bits and its type into the high 8: 0x02 is
  // forms, 0x000400 is 1024 bytes. Offset 20 is the first package, right behind the list header.
  const std::uint32_t bigPackage = 0x02000400;  // a forms package of 0x400 bytes
  std::memcpy(packagePastList.data() + 20, &bigPackage, sizeof bigPackage);

  Bytes zeroLengthPackage = ListWith("AfterZero");
  // Still of type forms but with length 0, which leaves no step to the next package.
  const std::uint32_t empty = 0x02000000;
  std::memcpy(zeroLengthPackage.data() + 20, &empty, sizeof empty);

  // Consistent in itself: the length of 20 matches the bytes present, but not even an end package
  // follows the header.
  Bytes headerOnly(good.begin(), good.begin() + 20);
  SetLength(headerOnly, 20);
  // With 12 bytes the length field at offset 16 is outside the export, so the size has to be
  // checked before the header is read.
  Bytes shorterThanHeader(good.begin(), good.begin() + 12);

  const std::uint64_t mark = machine().Memory().NextSerial();
  {
    // The good list comes last, so it is found only if each of the five broken ones before it is
    // passed over without ending the enumeration.
    FixedExports exports(
        {listLongerThanExport, packagePastList, zeroLengthPackage, headerOnly, shorterThanHeader, good});
    const std::vector<Listed> listed = Enumerate();
    // Fatal because the next line indexes the first element.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "Good");
  }
  EXPECT_EQ(machine().Memory().LeaksSince(mark).count, 0u) << machine().Memory().LeaksSince(mark).Describe();
}

TEST_F(EnumerationTest, NoPackageListAtAllGivesAnEmptyList) {
  // Enumerate() also expects a non-null head, so having nothing to list must still produce a valid
  // empty ring.
  FixedExports exports({});
  EXPECT_TRUE(Enumerate().empty());
}

TEST_F(EnumerationTest, AFailingAllocationDropsOnlyWhatItHitsAndLosesNothing) {
  Register(ifrtest::PackageList(kForeignFormSet, {ForeignFormSet()}));
  sim::Pool& pool = machine().Memory();
  const std::uint64_t before = pool.AttemptCount();
  const std::vector<Listed> all = Enumerate();
  // A run without faults tells how many allocations there are to fail. The loop relies on the
  // enumeration making the same sequence of attempts each time.
  const std::uint64_t attempts = pool.AttemptCount() - before;
  for (std::uint64_t nth = 1; nth <= attempts; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth) + " of " + std::to_string(attempts));
    const std::uint64_t mark = pool.NextSerial();
    pool.FailAllocation(nth);
    // Called directly rather than through Enumerate(), which treats a null head as a failure; here
    // it is an accepted outcome.
    VarstoreLink* head = EnumerateFormSetVarstores();
    // Cleared right after the call so that a pending fault cannot hit the checks or the release
    // below.
    pool.ClearFaults();
    std::vector<Listed> listed;
    if (head != nullptr) {
      for (VarstoreLink* link = head->Forward; link != head; link = link->Forward) {
        const VarstoreInfo* entry = VarstoreOfLink(link);
        std::string name;
        for (const CHAR16* c = entry->Name; *c != 0; ++c) name.push_back(static_cast<char>(*c));
        listed.push_back({entry->Guid, name, entry->Size});
      }
      FreeVarstoreList(&head);
    }
    // What is listed is a part of the full list, each once (a package list
    // that drops out may move a shared varstore to a later place, and an
    // entry that could not be made leaves the place to a later declaration
    // of another size).
    for (std::size_t i = 0; i < listed.size(); ++i) {
      // Size is not compared: if the entry for "Setup" with 16 could not be made, the later
      // declaration with 32 may take its place.
      EXPECT_NE(std::find_if(
                    all.begin(), all.end(),
                    [&](const Listed& l) { return sim::SameGuid(l.guid, listed[i].guid) && l.name == listed[i].name; }),
                all.end())
          << listed[i].name;
      for (std::size_t j = 0; j < i; ++j) {
        EXPECT_FALSE(sim::SameGuid(listed[i].guid, listed[j].guid) && listed[i].name == listed[j].name)
            << listed[i].name << " twice";
      }
    }
    // Checked for a null head too, since giving up halfway must also return whatever was allocated
    // up to then.
    EXPECT_EQ(pool.LeaksSince(mark).count, 0u) << pool.LeaksSince(mark).Describe();
  }
  EXPECT_TRUE(machine().Errors().Empty()) << machine().Errors().Entries().front();
}

}  // namespace
}  // namespace actions_test
