// Package lists as another driver's database hands them over, into the
// directory readers: FindPackageLists (which lists the handles and reads
// each list's header from an export) and LookupDynamicString. The database
// here answers with the input's bytes, including wrong sizes.
//
// Input: byte 0 = number of lists (0-7), byte 1 = how the listing lies
// about its size (bits 0-1) and whether an export lies about its size (bit
// 2), then per list a 16-bit length and that many bytes of export.
//
// Afterwards: a returned handle array is NULL-terminated, holds only listed
// handles whose export carried the GUID asked for, the lookup's status is a
// documented one, and nothing is left in the pool once the array is freed.
#include <cstring>

#include "FuzzSupport.h"
#include "core/ServiceContext.h"
#include "core/SetupVariables.h"
#include "forms/FormPackages.h"
#include "forms/PackageLists.h"
#include "sysinfo/DynamicStringDirectory.h"

namespace {

struct Lists {
  std::vector<fuzz::Bytes> exports;
  std::uint8_t listLie = 0;
  bool exportLies = false;
};
Lists gLists;

EFI_HII_HANDLE HandleOf(std::size_t index) { return reinterpret_cast<EFI_HII_HANDLE>(0x1000 + 0x10 * index); }

EFI_STATUS EFIAPI List(const EFI_HII_DATABASE_PROTOCOL*, UINT8, const EFI_GUID*, UINTN* Length, EFI_HII_HANDLE* Handle) {
  UINTN needed = gLists.exports.size() * sizeof(EFI_HII_HANDLE);
  if (gLists.exports.empty()) return EFI_NOT_FOUND;
  // A lying database reports less than it writes (never more than the
  // buffer the caller said it has: that would be the caller's problem).
  if (*Length < needed || Handle == nullptr) {
    *Length = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  const UINTN room = *Length / sizeof(EFI_HII_HANDLE);
  std::size_t count = gLists.exports.size() < room ? gLists.exports.size() : room;
  if (gLists.listLie == 1 && count > 0) --count;  // fewer handles than announced
  for (std::size_t i = 0; i < count; ++i) Handle[i] = HandleOf(i);
  *Length = count * sizeof(EFI_HII_HANDLE) + (gLists.listLie == 2 ? 1 : 0);  // a size not a multiple of a handle
  if (*Length > room * sizeof(EFI_HII_HANDLE)) *Length = room * sizeof(EFI_HII_HANDLE);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Export(const EFI_HII_DATABASE_PROTOCOL*, EFI_HII_HANDLE Handle, UINTN* Size,
                         EFI_HII_PACKAGE_LIST_HEADER* Buffer) {
  for (std::size_t i = 0; i < gLists.exports.size(); ++i) {
    if (HandleOf(i) != Handle) continue;
    const fuzz::Bytes& bytes = gLists.exports[i];
    UINTN reported = bytes.size();
    if (gLists.exportLies && reported > 0) reported = reported / 2;
    if (Buffer == nullptr || *Size < bytes.size()) {
      if (Buffer != nullptr && *Size >= reported && gLists.exportLies) {
        // Told a smaller size than it needs: refuses the second call.
        *Size = bytes.size();
        return EFI_BUFFER_TOO_SMALL;
      }
      *Size = reported;
      return EFI_BUFFER_TOO_SMALL;
    }
    // An empty export "succeeds" with nothing written (its bytes have no
    // address to copy from).
    if (!bytes.empty()) std::memcpy(Buffer, bytes.data(), bytes.size());
    *Size = bytes.size();
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

sim::Machine& Machine() {
  static sim::Machine* machine = [] {
    auto* m = new sim::Machine();
    m->Boot();
    fuzz::BindServices(*m);
    return m;
  }();
  return *machine;
}

bool Carries(std::size_t index, const EFI_GUID* guid) {
  const fuzz::Bytes& bytes = gLists.exports[index];
  return bytes.size() >= sizeof(EFI_HII_PACKAGE_LIST_HEADER) && std::memcmp(bytes.data(), guid, sizeof(EFI_GUID)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sim::Machine& machine = Machine();
  fuzz::Reader in(data, size);
  gLists = Lists{};
  const std::size_t count = in.Byte() % 8;
  const std::uint8_t lies = in.Byte();
  gLists.listLie = lies & 3;
  gLists.exportLies = (lies & 4) != 0;
  for (std::size_t i = 0; i < count; ++i) gLists.exports.push_back(in.Take(in.Word()));

  EFI_HII_DATABASE_PROTOCOL database;
  std::memset(&database, 0, sizeof(database));
  database.ListPackageLists = List;
  database.ExportPackageLists = Export;
  gSetup.HiiDatabase = &database;

  const std::uint64_t mark = machine.Memory().NextSerial();
  const EFI_GUID* guids[] = {&MainFormSetGuid, &SecurityFormSetGuid, &AdvancedFormSetGuid, &UefiDriversFormSetGuid,
                             &SetupStringsPackageListGuid, nullptr};
  for (const EFI_GUID* guid : guids) {
    EFI_HII_HANDLE* handles = FindPackageLists(guid);
    if (handles != nullptr) {
      std::size_t n = 0;
      for (; handles[n] != nullptr; ++n) {
        FUZZ_CHECK(n < gLists.exports.size());
        bool listed = false;
        for (std::size_t i = 0; i < gLists.exports.size(); ++i) {
          if (HandleOf(i) != handles[n]) continue;
          listed = true;
          if (guid != nullptr) FUZZ_CHECK(Carries(i, guid));
        }
        FUZZ_CHECK(listed);
      }
      FUZZ_CHECK(n > 0 || guid == nullptr);
      FreePoolAndClear(reinterpret_cast<VOID**>(&handles));
    }
  }
  for (UINTN key : {UINTN{0x00}, UINTN{0x01}, UINTN{0x17}, UINTN{0x54}, UINTN{0x6E}, UINTN{0x6F}, UINTN{0x1000}}) {
    EFI_HII_HANDLE handle = nullptr;
    EFI_STRING_ID id = 0;
    const EFI_STATUS status = LookupDynamicString(key, &handle, &id);
    FUZZ_CHECK(fuzz::OneOf(status, {EFI_SUCCESS, EFI_NOT_FOUND, EFI_INVALID_PARAMETER}));
    if (status == EFI_SUCCESS) FUZZ_CHECK(handle != nullptr && id != 0);
  }
  gSetup.HiiDatabase = nullptr;
  FUZZ_CHECK(machine.Memory().LeaksSince(mark).count == 0);
  fuzz::CheckNoErrors(machine);
  fuzz::ForgetRecords(machine);
  return 0;
}
