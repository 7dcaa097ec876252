// SMBIOS tables and dumps of the simulated firmware, the protocol's walk,
// and a real dump file checked into the test data as a machine's table.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "SysinfoTestSupport.h"

namespace sysinfotest {
namespace {

constexpr const char* kDumpFile = SYSINFO_TEST_DATA "/standard-desktop.dmi";

std::uint8_t Checksum(const Bytes& b, std::size_t from, std::size_t count) {
  std::uint8_t sum = 0;
  for (std::size_t i = from; i < from + count; ++i) sum = static_cast<std::uint8_t>(sum + b[i]);
  return static_cast<std::uint8_t>(0x100 - sum);
}

// A 2.x dump (31-byte "_SM_" entry point) of the table bytes.
Bytes Dump2(const Bytes& table, std::uint16_t declaredLength) {
  Bytes dump(0x20, 0);
  std::memcpy(dump.data(), "_SM_", 4);
  dump[5] = 0x1F;
  dump[6] = 2;
  dump[7] = 8;
  std::memcpy(dump.data() + 0x10, "_DMI_", 5);
  dump[0x16] = static_cast<std::uint8_t>(declaredLength);
  dump[0x17] = static_cast<std::uint8_t>(declaredLength >> 8);
  dump[0x18] = 0x20;
  dump[0x15] = Checksum(dump, 0x10, 0x0F);
  dump[4] = Checksum(dump, 0, 0x1F);
  dump.insert(dump.end(), table.begin(), table.end());
  return dump;
}

Bytes StandardTable() { return sim::MachineProfile::Default().smbios.Bytes(); }

TEST(SmbiosDump, ATableSurvivesItsDump) {
  const sim::SmbiosTable table = sim::MachineProfile::Default().smbios;
  std::string error;
  const auto back = sim::SmbiosTable::FromDump(table.ToDump(), &error);
  ASSERT_TRUE(back.has_value()) << error;
  EXPECT_EQ(back->Bytes(), table.Bytes());
  EXPECT_EQ(back->MajorVersion(), 3);
  EXPECT_EQ(back->MinorVersion(), 3);
}

TEST(SmbiosDump, TwoPointXAndLegacyEntryPointsAreRead) {
  const Bytes table = StandardTable();
  std::string error;
  auto two = sim::SmbiosTable::FromDump(Dump2(table, static_cast<std::uint16_t>(table.size())), &error);
  ASSERT_TRUE(two.has_value()) << error;
  EXPECT_EQ(two->Bytes(), table);
  EXPECT_EQ(two->MajorVersion(), 2);

  Bytes legacy(0x20, 0);
  std::memcpy(legacy.data(), "_DMI_", 5);
  legacy[6] = static_cast<std::uint8_t>(table.size());
  legacy[7] = static_cast<std::uint8_t>(table.size() >> 8);
  legacy[8] = 0x20;
  legacy[0x0E] = 0x21;
  legacy[5] = Checksum(legacy, 0, 0x0F);
  legacy.insert(legacy.end(), table.begin(), table.end());
  auto old = sim::SmbiosTable::FromDump(legacy, &error);
  ASSERT_TRUE(old.has_value()) << error;
  EXPECT_EQ(old->MinorVersion(), 1);
}

struct BadDump {
  const char* name;
  Bytes dump;
  const char* message;  // a part of the refusal, naming the offset
};
void PrintTo(const BadDump& c, std::ostream* os) { *os << c.name; }

std::vector<BadDump> BadDumps() {
  const Bytes good = sim::MachineProfile::Default().smbios.ToDump();
  Bytes badSum = good;
  badSum[5] ^= 1;
  Bytes cutEntry(good.begin(), good.begin() + 10);
  const Bytes table = StandardTable();

  // A record whose Length runs past the table: the first record's Length
  // in a table cut right after it.
  Bytes longRecord = {1, 0x40, 0x01, 0x00, 1, 2, 3, 4};
  // A string set without its closing NUL.
  Bytes unterminated = {2, 0x05, 0x02, 0x00, 0x01, 'A', 'B', 0, 'C'};
  Bytes shortLength = {2, 0x02, 0x02, 0x00, 0, 0};
  Bytes twice = {2, 0x04, 0x07, 0x00, 0, 0, 3, 0x04, 0x07, 0x00, 0, 0};
  Bytes header = {2, 0x04, 0x07, 0x00, 0, 0, 3, 0x04};
  return {
      {"NoAnchor", Bytes(64, 0x41), "no SMBIOS entry point at offset 0x0"},
      {"CutEntryPoint", cutEntry, "entry point at offset 0x0 is cut short"},
      {"WrongChecksum", badSum, "wrong checksum (offset 0x5)"},
      {"TablePastTheFile", Dump2(table, static_cast<std::uint16_t>(table.size() + 100)),
       "structure table at offset 0x20 of"},
      {"RecordLengthPastTheEnd", Dump2(longRecord, static_cast<std::uint16_t>(longRecord.size())),
       "structure at offset 0x20 (type 1) has a formatted length of 64 bytes, past the end of the table at offset "
       "0x28"},
      {"UnterminatedStringSet", Dump2(unterminated, static_cast<std::uint16_t>(unterminated.size())),
       "string set from offset 0x25 is not terminated"},
      {"LengthBelowTheHeader", Dump2(shortLength, static_cast<std::uint16_t>(shortLength.size())),
       "structure at offset 0x20 (type 2) has a length of 2"},
      {"HandleTwice", Dump2(twice, static_cast<std::uint16_t>(twice.size())), "structure at offset 0x26 (type 3) uses handle 0x7"},
      {"HeaderCutShort", Dump2(header, static_cast<std::uint16_t>(header.size())),
       "structure at offset 0x26: its 4-byte header runs past the end"},
  };
}

class MalformedDump : public ::testing::TestWithParam<BadDump> {};

TEST_P(MalformedDump, IsRefusedNamingTheOffset) {
  const auto& c = GetParam();
  std::string error;
  const auto table = sim::SmbiosTable::FromDump(c.dump, &error);
  EXPECT_FALSE(table.has_value());
  EXPECT_NE(error.find(c.message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Dumps, MalformedDump, ::testing::ValuesIn(BadDumps()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SmbiosDump, AMissingFileIsNamed) {
  std::string error;
  EXPECT_FALSE(sim::SmbiosTable::LoadDumpFile("/nonexistent/table.dmi", &error).has_value());
  EXPECT_NE(error.find("/nonexistent/table.dmi"), std::string::npos) << error;
}

// The protocol's walk: every structure once, by type, and the handle
// rules; the end-of-table structure is not handed out.
TEST_F(SysinfoTest, GetNextWalksByHandleAndType) {
  Start(StartOptions().Structures({Bios("V", "D"), Baseboard("Board 1", "CT1"), Bios("W", "E", 0x0007)}).Trigger(false));
  EFI_SMBIOS_PROTOCOL* smbios = platform->Smbios()->Protocol();
  std::vector<std::uint16_t> handles;
  EFI_SMBIOS_HANDLE handle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER* record = nullptr;
  EFI_HANDLE producer = nullptr;
  while (smbios->GetNext(smbios, &handle, nullptr, &record, &producer) == EFI_SUCCESS) {
    handles.push_back(handle);
    EXPECT_EQ(record->Handle, handle);
    EXPECT_EQ(producer, platform->Smbios()->Handle());
  }
  EXPECT_EQ(handles, (std::vector<std::uint16_t>{0x0000, 0x0200, 0x0007}));

  EFI_SMBIOS_TYPE type = 0;
  handle = SMBIOS_HANDLE_PI_RESERVED;
  handles.clear();
  while (smbios->GetNext(smbios, &handle, &type, &record, nullptr) == EFI_SUCCESS) handles.push_back(handle);
  EXPECT_EQ(handles, (std::vector<std::uint16_t>{0x0000, 0x0007}));

  handle = 0x4242;
  EXPECT_EQ(smbios->GetNext(smbios, &handle, nullptr, &record, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(smbios->GetNext(smbios, nullptr, nullptr, &record, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(smbios->Add(smbios, nullptr, &handle, record), EFI_UNSUPPORTED);
}

// The dump file of the test data (written by `SmbiosTable::SaveDumpFile`
// from the standard profile and read back by dmidecode --from-dump) is
// taken as the machine's table.
TEST_F(SysinfoTest, ARealDumpFileIsTheMachinesTable) {
  std::string error;
  const auto table = sim::SmbiosTable::LoadDumpFile(kDumpFile, &error);
  ASSERT_TRUE(table.has_value()) << error;
  Start(StartOptions().Table(*table));
  EXPECT_EQ(Text(0x03), "Simulated Desktop 800 G1");
  EXPECT_EQ(Text(0x04), "SIM0123456");
  EXPECT_EQ(Text(0x01), "S01 Ver. 01.02.03  05/07/2016");
  EXPECT_EQ(Text(0x08), "A1B2C3D4-0102-0304-0506-0708090A0B0C");
  EXPECT_EQ(Text(0x0E), "8192 MB");
  EXPECT_EQ(Text(0x34), "DIMM1");
}

}  // namespace
}  // namespace sysinfotest
