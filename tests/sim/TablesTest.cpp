// The firmware tables: every member present, headers sealed, and the
// members this firmware does not implement answering EFI_UNSUPPORTED.
#include <cstring>
#include <functional>

#include "SimTestSupport.h"
#include "sim/Text.h"

namespace {

using simtest::BootedMachine;

// Checks the tables of a booted simulated machine through the same pointers a firmware client
// would use. Two templates work on raw table memory: one recomputes the header CRC over the whole
// table, on a copy whose CRC32 field is zeroed because the sum is defined that way, and the other
// turns what follows the header into a list of words. The tests compare these results, handles,
// pointers and returned statuses, and the fixture boots the machine before each test.
template <typename Table>
bool HeaderCrcMatches(const Table& table) {
  Table copy = table;
  copy.Hdr.CRC32 = 0;
  return sim::Crc32({reinterpret_cast<const std::uint8_t*>(&copy), sizeof(copy)}) == table.Hdr.CRC32;
}

// Pointer-sized members of a table after its header, as raw words.
template <typename Table>
std::vector<const void*> Members(const Table& table) {
  // The count comes from the table's size, so a member added to the struct is covered without a
  // change here. It relies on what follows the header being pointer-sized throughout.
  std::vector<const void*> out((sizeof(Table) - sizeof(EFI_TABLE_HEADER)) / sizeof(void*));
  std::memcpy(out.data(), reinterpret_cast<const std::uint8_t*>(&table) + sizeof(EFI_TABLE_HEADER),
              out.size() * sizeof(void*));
  return out;
}

TEST_F(BootedMachine, EveryServiceMemberIsPresentExceptTheReservedSlot) {
  const auto boot = Members(*bs);
  // Turns the byte offset of the slot into an index of the Members list: the header is not in that
  // list, so a member directly behind it has index 0.
  const std::size_t reserved = (offsetof(EFI_BOOT_SERVICES, Reserved) - sizeof(EFI_TABLE_HEADER)) / sizeof(void*);
  for (std::size_t i = 0; i < boot.size(); ++i) {
    if (i == reserved) {
      EXPECT_EQ(boot[i], nullptr);
    } else {
      EXPECT_NE(boot[i], nullptr) << "boot services member " << i;
    }
  }
  for (const void* member : Members(*rt)) EXPECT_NE(member, nullptr);
}

TEST_F(BootedMachine, TableHeadersCarrySignatureSizeAndValidCrc) {
  EXPECT_EQ(st->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_EQ(bs->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
  EXPECT_EQ(rt->Hdr.Signature, EFI_RUNTIME_SERVICES_SIGNATURE);
  EXPECT_EQ(st->Hdr.HeaderSize, sizeof(EFI_SYSTEM_TABLE));
  EXPECT_EQ(bs->Hdr.HeaderSize, sizeof(EFI_BOOT_SERVICES));
  EXPECT_EQ(rt->Hdr.HeaderSize, sizeof(EFI_RUNTIME_SERVICES));
  // The upper 16 bits hold the major revision. Only that is pinned, so a 2.x table passes with any
  // minor number.
  EXPECT_EQ(st->Hdr.Revision >> 16, 2u);
  EXPECT_TRUE(HeaderCrcMatches(*st));
  EXPECT_TRUE(HeaderCrcMatches(*bs));
  EXPECT_TRUE(HeaderCrcMatches(*rt));
  EXPECT_EQ(sim::Utf8Of(st->FirmwareVendor), "Simulated Firmware");
}

TEST_F(BootedMachine, ConsoleHandleCarriesTheTextProtocolsOfTheSystemTable) {
  VOID* out = nullptr;
  VOID* in = nullptr;
  ASSERT_EQ(bs->HandleProtocol(st->ConsoleOutHandle, &gEfiSimpleTextOutProtocolGuid, &out), EFI_SUCCESS);
  ASSERT_EQ(bs->HandleProtocol(st->ConsoleInHandle, &gEfiSimpleTextInProtocolGuid, &in), EFI_SUCCESS);
  EXPECT_EQ(out, st->ConOut);
  EXPECT_EQ(in, st->ConIn);
  EXPECT_EQ(st->StdErr, st->ConOut);
}

TEST_F(BootedMachine, UnimplementedMembersAnswerUnsupported) {
  EFI_TIME time{};
  BOOLEAN flag = FALSE;
  VOID* pointer = nullptr;
  UINTN size = 0;
  // The calls are wrapped so that they run in the loop below, where a failure can name its member.
  // The arguments are mere placeholders, which is why one size variable serves several outputs.
  const std::vector<std::pair<const char*, std::function<EFI_STATUS()>>> calls = {
      {"GetMemoryMap", [&] { return bs->GetMemoryMap(&size, nullptr, &size, &size, nullptr); }},
      {"Exit", [&] { return bs->Exit(machine.FirmwareImageHandle(), EFI_SUCCESS, 0, nullptr); }},
      {"ExitBootServices", [&] { return bs->ExitBootServices(machine.FirmwareImageHandle(), 0); }},
      {"ConnectController", [&] { return bs->ConnectController(st->ConsoleOutHandle, nullptr, nullptr, TRUE); }},
      {"DisconnectController", [&] { return bs->DisconnectController(st->ConsoleOutHandle, nullptr, nullptr); }},
      {"GetWakeupTime", [&] { return rt->GetWakeupTime(&flag, &flag, &time); }},
      {"SetWakeupTime", [&] { return rt->SetWakeupTime(TRUE, &time); }},
      {"SetVirtualAddressMap", [&] { return rt->SetVirtualAddressMap(0, 0, 0, nullptr); }},
      {"ConvertPointer", [&] { return rt->ConvertPointer(0, &pointer); }},
      {"UpdateCapsule", [&] { return rt->UpdateCapsule(nullptr, 0, 0); }},
      {"QueryCapsuleCapabilities", [&] { return rt->QueryCapsuleCapabilities(nullptr, 0, nullptr, nullptr); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), EFI_UNSUPPORTED) << name;
}

TEST_F(BootedMachine, CalculateCrc32MatchesTheKnownCheckValue) {
  // The length of 9 passed below leaves out the terminating NUL, which would change the sum.
  char text[] = "123456789";
  UINT32 crc = 0;
  ASSERT_EQ(bs->CalculateCrc32(text, 9, &crc), EFI_SUCCESS);
  EXPECT_EQ(crc, 0xCBF43926u);
  EXPECT_EQ(bs->CalculateCrc32(text, 0, &crc), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->CalculateCrc32(nullptr, 9, &crc), EFI_INVALID_PARAMETER);
}

TEST_F(BootedMachine, CopyMemHandlesOverlapAndSetMemFills) {
  std::uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Source bytes 0-4 and target bytes 2-6 overlap. A plain ascending byte copy would read bytes it
  // had already overwritten and give 1 2 1 2 1 2 1 8.
  bs->CopyMem(bytes + 2, bytes, 5);
  const std::uint8_t moved[8] = {1, 2, 1, 2, 3, 4, 5, 8};
  EXPECT_EQ(std::memcmp(bytes, moved, 8), 0);
  bs->SetMem(bytes, 3, 0xEE);
  EXPECT_EQ(bytes[0], 0xEE);
  EXPECT_EQ(bytes[2], 0xEE);
  // The fill stops after three bytes, so byte 3 still holds the 2 that the copy put there.
  EXPECT_EQ(bytes[3], 2);
}

TEST_F(BootedMachine, MonotonicCountRisesAndItsHighPartCountsBoots) {
  UINT64 first = 0;
  UINT64 second = 0;
  ASSERT_EQ(bs->GetNextMonotonicCount(&first), EFI_SUCCESS);
  ASSERT_EQ(bs->GetNextMonotonicCount(&second), EFI_SUCCESS);
  EXPECT_EQ(second, first + 1);
  // Reboots the same machine object, since a new one would have no earlier boot to count from. It
  // also refreshes bs, which the next call goes through.
  Reboot();
  UINT64 afterReboot = 0;
  ASSERT_EQ(bs->GetNextMonotonicCount(&afterReboot), EFI_SUCCESS);
  // Only the upper 32 bits are compared, so the test does not fix where the low part starts again.
  EXPECT_EQ(afterReboot >> 32, (first >> 32) + 1);
  EXPECT_EQ(bs->GetNextMonotonicCount(nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
