// The fill over malformed tables that the firmware hands over as they are.
// The simulated firmware publishes each table in a buffer of exactly its
// size, so that under AddressSanitizer any read outside the table fails
// the test; each case also pins what was read before the fault.
#include <gtest/gtest.h>

#include "SysinfoTestSupport.h"

namespace sysinfotest {
namespace {

Bytes Record(std::uint8_t type, std::uint8_t length, std::uint16_t handle, Bytes fields, const std::string& strings) {
  Bytes out = {type, length, static_cast<std::uint8_t>(handle), static_cast<std::uint8_t>(handle >> 8)};
  out.insert(out.end(), fields.begin(), fields.end());
  out.insert(out.end(), strings.begin(), strings.end());
  return out;
}

// A good baseboard record: product "Board 1" (key 0x16), serial "CT1" (0x09).
Bytes GoodBoard(std::uint16_t handle = 0x0200) {
  Bytes fields(0x0F - 4, 0);
  fields[5 - 4] = 1;
  fields[7 - 4] = 2;
  return Record(2, 0x0F, handle, fields, std::string("Board 1\0CT1\0\0", 13));
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct MalformedCase {
  const char* name;
  Bytes table;
  // Texts that must be there, keys that must not have been set.
  std::vector<std::pair<UINTN, std::string>> texts;
  std::vector<UINTN> untouched;
};
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

std::vector<MalformedCase> Cases() {
  Bytes systemFields(0x1B - 4, 0);
  systemFields[5 - 4] = 1;  // product: string 1
  systemFields[7 - 4] = 2;  // serial: string 2
  return {
      // The last record's Length reaches past the end of the table.
      {"FormattedPartPastTheEnd",
       Join({GoodBoard(), Record(1, 0x1B, 0x0100, Bytes{0, 1, 0, 2}, "")}),
       {{0x16, "Board 1"}},
       {0x03, 0x04, 0x08}},
      // The string set of the last record has no closing NUL.
      {"UnterminatedStringSet",
       Join({GoodBoard(), Record(1, 0x1B, 0x0100, systemFields, std::string("Product X\0SERIA", 15))}),
       {{0x16, "Board 1"}, {0x03, "Product X"}},
       {0x04}},
      // Not even a string terminator after the formatted part.
      {"NoStringSetAtAll",
       Join({GoodBoard(), Record(1, 0x1B, 0x0100, systemFields, "")}),
       {{0x16, "Board 1"}},
       {0x03, 0x04}},
      // A string number past the set gives no text; the walk goes on.
      {"StringNumberPastTheSet",
       Join({Record(1, 0x1B, 0x0100, systemFields, std::string("Only\0\0", 6)), GoodBoard()}),
       {{0x03, "Only"}, {0x16, "Board 1"}},
       {0x04}},
      // The table ends inside the next record's header.
      {"HeaderCutShort", Join({GoodBoard(), Bytes{1, 0x1B}}), {{0x16, "Board 1"}}, {0x03}},
      // A Length below the header: no field, no string, and the walk ends.
      {"LengthBelowTheHeader",
       Join({Record(1, 2, 0x0100, {}, std::string("\0\0", 2)), GoodBoard()}),
       {},
       {0x03, 0x04, 0x16}},
      // A memory device cut short inside its formatted part.
      {"MemoryDevicePastTheEnd",
       Join({GoodBoard(), Record(16, 0x17, 0x1000, Bytes(0x13, 0), std::string("\0\0", 2)),
             Record(17, 0x28, 0x1100, Bytes{0x00, 0x10, 0, 0, 0, 0, 0, 0, 0x00, 0x20}, "")}),
       {{0x16, "Board 1"}, {0x44, "8 GB"}},
       {0x34}},
      {"EmptyTable", Bytes{}, {}, {0x03, 0x16}},
      // A record with the reserved handle 0xFFFE: asking for the record
      // after it would start the walk over (it went round for ever); it is
      // read and ends the walk.
      {"RecordWithTheReservedHandle",
       Join({GoodBoard(), Record(1, 0x1B, 0xFFFE, systemFields, std::string("Product X\0SER\0\0", 15)),
             GoodBoard(0x0201)}),
       {{0x16, "Board 1"}, {0x03, "Product X"}},
       {}},
  };
}

class MalformedTable : public SysinfoTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedTable, IsReadOnlyInsideTheTable) {
  const auto& c = GetParam();
  Start(StartOptions().Table(sim::SmbiosTable::FromBytes(c.table)));
  for (const auto& [key, text] : c.texts) EXPECT_EQ(Text(key), text) << "key " << key;
  for (UINTN key : c.untouched) EXPECT_EQ(Sets(key), 0u) << "key " << key;
  // The rest of the fill ran.
  EXPECT_EQ(Text(0x25), "00/00/0000");
  EXPECT_TRUE(Variable(u"KxCpuFlags").has_value());
}

INSTANTIATE_TEST_SUITE_P(Tables, MalformedTable, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Records that lie in no published table (as real firmware may hand out
// private copies) are read up to their string set's end.
TEST_F(SysinfoTest, RecordsOutsideAPublishedTableAreStillRead) {
  Start(StartOptions().Structures({}).Smbios(false).Trigger(false));
  auto service = platform->machine().KeepForBoot(
      std::make_shared<sim::SmbiosService>(sim::SmbiosTable::FromBytes(GoodBoard())));
  ASSERT_EQ(service->Install(platform->machine(), /*entryPoint=*/false), EFI_SUCCESS);
  Trigger();
  EXPECT_EQ(Text(0x16), "Board 1");
  EXPECT_EQ(Text(0x09), "CT1");
}

}  // namespace
}  // namespace sysinfotest
