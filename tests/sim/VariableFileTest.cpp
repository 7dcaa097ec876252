// The non-volatile store file: round trip, rejection of damaged files
// without touching the store, and replacement of the file in one step.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "SimTestSupport.h"
#include "sim/Text.h"
#include "sim/VariableStore.h"

namespace {

namespace fs = std::filesystem;
using simtest::kGuidA;
using simtest::kGuidB;

// Tests how the variable store writes its non-volatile part to a file and reads it back.
// FileBuilder produces file images byte by byte, independently of the store's own serializer, so a
// test can damage one field and still give the rest a valid checksum. The fixture gives each test
// an empty directory of its own and removes it afterwards. The tests go from round trips through
// rejected images to failed loads and saves, and after a rejected load they compare the store with
// its earlier contents.
constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Writes store files record by record, so that a test can break exactly
// one field. Defaults give a well-formed file.
struct FileBuilder {
  struct Record {
    std::vector<std::uint8_t> name;  // UTF-16LE bytes with the NUL
    std::vector<std::uint8_t> data;
    UINT32 attributes = NV_BS_RT;
    EFI_GUID guid = kGuidA;
    // An override changes only the number written in the record header. The name and data bytes
    // keep their true length, so the stored size and the content disagree.
    std::optional<UINT32> nameSize;  // override of the stored size fields
    std::optional<UINT32> dataSize;
  };
  // Written without a NUL. Its 8 characters plus version and count make a header of 16 bytes,
  // which the flipped-byte case below depends on.
  std::string magic = "SIMNVRAM";
  UINT32 version = 1;
  // When unset, the real number of records is written.
  std::optional<UINT32> count;
  std::vector<Record> records;
  std::vector<std::uint8_t> trailer;  // bytes between the records and the checksum
  bool breakChecksum = false;

  // Stores the low byte of each unit first and adds a two-byte NUL, so "First" becomes 12 bytes.
  static std::vector<std::uint8_t> Name(std::u16string_view text) {
    std::vector<std::uint8_t> out;
    for (char16_t unit : text) {
      out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
      out.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
  }
  void Add(std::u16string_view name, std::vector<std::uint8_t> data, const EFI_GUID& guid = kGuidA) {
    records.push_back(Record{Name(name), std::move(data), NV_BS_RT, guid, {}, {}});
  }
  // Writes the least significant byte first whatever the host's byte order: 0x00000102 becomes 02
  // 01 00 00.
  static void U32(std::vector<std::uint8_t>& out, UINT32 v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  // Puts the image together in file order: header, then for each record three 32-bit fields, the
  // GUID, the name and the data, then the trailer and the checksum. Changes made to the builder
  // beforehand are thus covered by a matching checksum, and a rejection must come from the check
  // of the changed field.
  std::vector<std::uint8_t> Build() const {
    std::vector<std::uint8_t> out(magic.begin(), magic.end());
    U32(out, version);
    U32(out, count.value_or(static_cast<UINT32>(records.size())));
    for (const auto& r : records) {
      U32(out, r.nameSize.value_or(static_cast<UINT32>(r.name.size())));
      U32(out, r.dataSize.value_or(static_cast<UINT32>(r.data.size())));
      U32(out, r.attributes);
      // The GUID is copied as it lies in memory, so its integer fields take the host's byte order,
      // unlike the fields written by U32.
      const auto* g = reinterpret_cast<const std::uint8_t*>(&r.guid);
      out.insert(out.end(), g, g + 16);
      out.insert(out.end(), r.name.begin(), r.name.end());
      out.insert(out.end(), r.data.begin(), r.data.end());
    }
    out.insert(out.end(), trailer.begin(), trailer.end());
    // The sum is computed before U32 appends to the vector, so it covers everything except itself.
    // Flipping its lowest bit makes it wrong and leaves the other bytes intact.
    U32(out, sim::Crc32(out) ^ (breakChecksum ? 1u : 0u));
    return out;
  }
};

std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class VariableFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run in parallel out of each other's directories.
    dir = fs::temp_directory_path() / ("sim-nvstore-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id may have left, since some tests
    // count the directory's entries.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // Counts direct entries only, and a subdirectory counts as one.
  std::size_t FilesIn(const fs::path& where) const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(where), fs::directory_iterator()));
  }
  fs::path dir;
};

// Compares position by position, so two stores with the same variables in a different order count
// as different.
bool SameVariables(const std::vector<sim::Variable>& a, const std::vector<sim::Variable>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || !sim::SameGuid(a[i].guid, b[i].guid) || a[i].attributes != b[i].attributes ||
        a[i].data != b[i].data)
      return false;
  }
  return true;
}

TEST_F(VariableFileTest, RoundTripKeepsEveryNonVolatileVariableAndNothingElse) {
  sim::VariableStore original;
  // The zeros at both ends would be lost if the data were treated as a string.
  ASSERT_EQ(original.Put(u"Setup", kGuidA, NV_BS_RT, std::vector<std::uint8_t>{0, 1, 0xFF, 0}), EFI_SUCCESS);
  // Uses a name outside ASCII, a data length that does not fit in one byte, and attributes without
  // runtime access, so that none of these is lost unnoticed.
  ASSERT_EQ(original.Put(u"Größe\u4E2D", kGuidB, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                         std::vector<std::uint8_t>(300, 0xA5)),
            EFI_SUCCESS);
  ASSERT_EQ(original.Put(u"Volatile", kGuidA, EFI_VARIABLE_BOOTSERVICE_ACCESS, std::vector<std::uint8_t>{9}),
            EFI_SUCCESS);
  const fs::path file = dir / "nv.bin";
  ASSERT_TRUE(original.SaveNonVolatileFile(file)) << original.SaveNonVolatileFile(file).message;

  sim::VariableStore loaded;
  const sim::Outcome outcome = loaded.LoadNonVolatileFile(file);
  ASSERT_TRUE(outcome) << outcome.message;
  // Dropped only after the save, so that leaving out the volatile variable was the work of the
  // save itself.
  original.DropVolatile();
  EXPECT_TRUE(SameVariables(loaded.All(), original.All()));
  EXPECT_EQ(loaded.Count(), 2u);
}

TEST_F(VariableFileTest, NonVolatileVariablesSurviveIntoAnotherMachine) {
  const fs::path file = dir / "machine.nv";
  {
    sim::Machine first;
    first.Boot();
    const std::uint8_t value[] = {0x42};
    ASSERT_EQ(first.RuntimeServices()->SetVariable(u"Kept", &kGuidA, NV_BS_RT, 1, value), EFI_SUCCESS);
    ASSERT_TRUE(first.Variables().SaveNonVolatileFile(file));
  }
  sim::Machine second;
  // Loaded before the boot, so the test also shows that Boot keeps non-volatile variables already
  // in the store.
  ASSERT_TRUE(second.Variables().LoadNonVolatileFile(file));
  second.Boot();
  std::uint8_t read = 0;
  // On input this is the capacity of the buffer, here the single byte of read.
  UINTN size = 1;
  UINT32 attributes = 0;
  ASSERT_EQ(second.RuntimeServices()->GetVariable(u"Kept", &kGuidA, &attributes, &size, &read), EFI_SUCCESS);
  EXPECT_EQ(read, 0x42);
  EXPECT_EQ(attributes, NV_BS_RT);
}

// Backs up the damage test below: if the default image were not accepted, the rejections there
// would prove nothing about the field that was changed.
TEST_F(VariableFileTest, TheBuilderMakesAFileTheStoreAccepts) {
  FileBuilder builder;
  builder.Add(u"A", {1});
  builder.Add(u"B", {2, 3}, kGuidB);
  sim::VariableStore store;
  const sim::Outcome outcome = store.LoadNonVolatile(builder.Build());
  ASSERT_TRUE(outcome) << outcome.message;
  EXPECT_EQ(store.Find(u"B", kGuidB)->data, (std::vector<std::uint8_t>{2, 3}));
}

TEST_F(VariableFileTest, DamagedFilesAreRejectedWithAMessageAndTheStoreIsUntouched) {
  struct Case {
    const char* what;
    std::function<std::vector<std::uint8_t>()> image;
    const char* message;
  };
  // Each case changes a fresh copy. The whole image is 106 bytes: 16 of header, 28 + 12 + 3 for
  // First, 28 + 14 + 1 for Second, and 4 of checksum.
  auto base = [] {
    FileBuilder b;
    b.Add(u"First", {1, 2, 3});
    b.Add(u"Second", {4});
    return b;
  };
  // Shortens the finished image, so its checksum is cut off in part or whole. The expected message
  // is still about the last record, not about a checksum mismatch.
  auto cut = [&](std::size_t drop) {
    auto bytes = base().Build();
    bytes.resize(bytes.size() - drop);
    return bytes;
  };
  const std::vector<Case> cases = {
      {"empty file", [] { return std::vector<std::uint8_t>{}; }, "truncated: 0 bytes"},
      {"header only", [] { return std::vector<std::uint8_t>{'S', 'I', 'M', 'N', 'V', 'R', 'A', 'M'}; }, "truncated"},
      {"last byte missing", [&] { return cut(1); }, "truncated: record 1"},
      {"checksum missing", [&] { return cut(4); }, "truncated: record 1"},
      {"bad magic",
       [&] {
         auto b = base();
         b.magic = "SIMNVRAX";
         return b.Build();
       },
       "bad magic"},
      {"newer version",
       [&] {
         auto b = base();
         b.version = 2;
         return b.Build();
       },
       "unsupported format version 2"},
      {"count too high",
       [&] {
         auto b = base();
         // Records are numbered from 0, so the missing third one is reported as "record 2 of 3".
         b.count = 3;
         return b.Build();
       },
       "truncated: record 2 of 3"},
      {"count too low",
       [&] {
         auto b = base();
         // The second record is still written and becomes the unexpected bytes behind record 0.
         b.count = 1;
         return b.Build();
       },
       "unexpected byte(s) after record 0"},
      {"bytes after the records",
       [&] {
         auto b = base();
         b.trailer = {0};
         return b.Build();
       },
       "1 unexpected byte(s)"},
      {"flipped data byte",
       [&] {
         auto bytes = base().Build();
         // Skips the file header (16), the record header (28) and the name (12) to reach byte 56,
         // the first data byte of First, and turns its 1 into 0. This happens after Build, so the
         // stored checksum no longer fits.
         bytes[16 + 28 + 12] ^= 0x01;
         return bytes;
       },
       "checksum mismatch"},
      {"wrong checksum",
       [&] {
         auto b = base();
         b.breakChecksum = true;
         return b.Build();
       },
       "checksum mismatch"},
      {"odd name size",
       [&] {
         auto b = base();
         // The true size is 12. An odd size cannot hold whole UTF-16 units.
         b.records[0].nameSize = 11;
         return b.Build();
       },
       "record 0: bad name size 11"},
      {"data size 0",
       [&] {
         auto b = base();
         b.records[1].data.clear();
         return b.Build();
       },
       "record 1: data size 0"},
      {"name without NUL",
       [&] {
         auto b = base();
         // This is the low byte of the closing NUL, so the last unit becomes 'x' while the name
         // size stays even and correct.
         b.records[0].name[b.records[0].name.size() - 2] = 'x';
         return b.Build();
       },
       "record 0: name is not NUL-terminated"},
      {"NUL inside the name",
       [&] {
         auto b = base();
         // Bytes 2 and 3 are the second unit, the 'i' of First. The closing NUL stays, so only the
         // inner one can be at fault.
         b.records[0].name[2] = 0;
         b.records[0].name[3] = 0;
         return b.Build();
       },
       "record 0: NUL inside the name"},
      {"volatile record",
       [&] {
         auto b = base();
         b.records[1].attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS;
         return b.Build();
       },
       "lack NON_VOLATILE"},
      {"runtime without boot access",
       [&] {
         auto b = base();
         // Non-volatile is 1 and runtime access is 4, which gives the 5 in the message.
         b.records[1].attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_RUNTIME_ACCESS;
         return b.Build();
       },
       "unsupported attributes 0x00000005"},
      {"duplicate",
       [&] {
         auto b = base();
         // Same name and GUID as record 0 but other data: the identity of a variable does not
         // include its value.
         b.Add(u"First", {9});
         return b.Build();
       },
       "record 2 (First 11111111-2222-3333-4444-555555555501): duplicate variable"},
      {"too large",
       [&] {
         auto b = base();
         b.records[1].data.assign(40000, 1);
         return b.Build();
       },
       "exceed the variable size limit"},
  };

  for (const auto& c : cases) {
    sim::VariableStore store;
    // One non-volatile and one volatile variable, because a failed load must leave both kinds
    // alone.
    ASSERT_EQ(store.Put(u"Existing", kGuidB, NV_BS_RT, std::vector<std::uint8_t>{7, 7}), EFI_SUCCESS);
    ASSERT_EQ(store.Put(u"Fleeting", kGuidB, EFI_VARIABLE_BOOTSERVICE_ACCESS, std::vector<std::uint8_t>{8}),
              EFI_SUCCESS);
    const auto before = store.All();
    const sim::Outcome outcome = store.LoadNonVolatile(c.image());
    EXPECT_FALSE(outcome) << c.what;
    // Looks for a part of the message only, so the table can leave out surrounding detail.
    EXPECT_NE(outcome.message.find(c.message), std::string::npos) << c.what << ": " << outcome.message;
    EXPECT_TRUE(SameVariables(store.All(), before)) << c.what;
  }
}

// The image itself is well formed. It is refused only because the store already holds a volatile
// variable with the same name and GUID, which keeps its value.
TEST_F(VariableFileTest, ALoadedNameMayNotShadowAVolatileVariable) {
  FileBuilder b;
  b.Add(u"Status", {1});
  sim::VariableStore store;
  ASSERT_EQ(store.Put(u"Status", kGuidA, EFI_VARIABLE_BOOTSERVICE_ACCESS, std::vector<std::uint8_t>{2}), EFI_SUCCESS);
  const sim::Outcome outcome = store.LoadNonVolatile(b.Build());
  EXPECT_FALSE(outcome);
  EXPECT_NE(outcome.message.find("a volatile variable of that name exists"), std::string::npos);
  EXPECT_EQ(store.Find(u"Status", kGuidA)->data, std::vector<std::uint8_t>{2});
}

TEST_F(VariableFileTest, FileErrorsNameThePath) {
  sim::VariableStore store;
  const sim::Outcome missing = store.LoadNonVolatileFile(dir / "absent.nv");
  EXPECT_FALSE(missing);
  EXPECT_NE(missing.message.find("cannot open"), std::string::npos);
  EXPECT_NE(missing.message.find("absent.nv"), std::string::npos);

  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the load reads it.
  std::ofstream(dir / "short.nv", std::ios::binary) << "SIM";
  const sim::Outcome shortFile = store.LoadNonVolatileFile(dir / "short.nv");
  EXPECT_FALSE(shortFile);
  // The path is put in front of the same message that an in-memory image of 3 bytes would give.
  EXPECT_NE(shortFile.message.find("short.nv: truncated: 3 bytes"), std::string::npos) << shortFile.message;
}

TEST_F(VariableFileTest, SavingReplacesTheFileInOneStep) {
  const fs::path file = dir / "nv.bin";
  sim::VariableStore store;
  ASSERT_EQ(store.Put(u"V", kGuidA, NV_BS_RT, std::vector<std::uint8_t>{1}), EFI_SUCCESS);
  ASSERT_TRUE(store.SaveNonVolatileFile(file));
  const auto oldBytes = ReadFile(file);
  // A second name for the old file: rewriting in place would change it too.
  fs::create_hard_link(file, dir / "old-link");

  // The new value has another length, so old and new file contents are sure to differ.
  ASSERT_EQ(store.Put(u"V", kGuidA, NV_BS_RT, std::vector<std::uint8_t>{2, 2}), EFI_SUCCESS);
  ASSERT_TRUE(store.SaveNonVolatileFile(file));
  // The link still shows the old bytes, so the save put a new file under the name and did not
  // write into the old one.
  EXPECT_EQ(ReadFile(dir / "old-link"), oldBytes);
  EXPECT_EQ(ReadFile(file), store.SerializeNonVolatile());
  EXPECT_NE(ReadFile(file), oldBytes);
  EXPECT_EQ(FilesIn(dir), 2u);  // no temporary file left behind
}

TEST_F(VariableFileTest, AFailedSaveLeavesTheOldFileAndNoTemporary) {
  sim::VariableStore store;
  ASSERT_EQ(store.Put(u"V", kGuidA, NV_BS_RT, std::vector<std::uint8_t>{1}), EFI_SUCCESS);

  // The save does not create missing parent directories. It fails before anything is written.
  const sim::Outcome noDirectory = store.SaveNonVolatileFile(dir / "missing" / "nv.bin");
  EXPECT_FALSE(noDirectory);
  EXPECT_NE(noDirectory.message.find("cannot create"), std::string::npos);

  // The target is a directory: the rename cannot replace it.
  fs::create_directory(dir / "taken");
  // With a file inside, the directory could not be taken away by a plain remove either.
  std::ofstream(dir / "taken" / "inside") << "keep";
  const sim::Outcome occupied = store.SaveNonVolatileFile(dir / "taken");
  EXPECT_FALSE(occupied);
  EXPECT_NE(occupied.message.find("cannot replace"), std::string::npos) << occupied.message;
  EXPECT_TRUE(fs::is_directory(dir / "taken"));
  // Only "taken" is left: neither failed save added an entry, be it a temporary file or the
  // missing directory.
  EXPECT_EQ(FilesIn(dir), 1u);
}

}  // namespace
