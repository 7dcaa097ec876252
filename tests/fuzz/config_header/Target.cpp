// Configuration strings straight into the header codec: ParseConfigHeader,
// HexToBytes, HexToName and ContainsOffsetElement on any UTF-16 text.
// Afterwards: the text is unchanged, the status is one the codec documents,
// a name came back exactly on success or after a failed name decoding, and
// the pool holds nothing more than before.
#include <cstring>

#include "FuzzSupport.h"
#include "config/ConfigCodec.h"
#include "core/SetupVariables.h"
#include "sim/Machine.h"

namespace {

sim::Machine& Machine() {
  static sim::Machine* machine = [] {
    auto* m = new sim::Machine();
    m->Boot();
    fuzz::BindServices(*m);
    return m;
  }();
  return *machine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sim::Machine& machine = Machine();
  const std::uint64_t mark = machine.Memory().NextSerial();
  std::u16string text = fuzz::Utf16(std::span<const std::uint8_t>(data, size));
  const std::u16string before = text;

  EFI_GUID guid;
  std::memset(&guid, 0x5A, sizeof(guid));
  CHAR16* name = reinterpret_cast<CHAR16*>(1);
  const EFI_STATUS status = ParseConfigHeader(text.data(), &guid, &name);
  FUZZ_CHECK(text == before);
  FUZZ_CHECK(fuzz::OneOf(status, {EFI_SUCCESS, EFI_INVALID_PARAMETER}));
  FUZZ_CHECK(name != reinterpret_cast<CHAR16*>(1));
  if (status == EFI_SUCCESS) {
    FUZZ_CHECK(name != nullptr);
    // A decoded name never holds an embedded NUL: its length is the number
    // of whole digit groups.
    const std::size_t nameEnd = text.find(u'&', 43);
    const std::size_t groups = (std::u16string_view(text.c_str()).substr(43, nameEnd - 43).size()) / 4;
    FUZZ_CHECK(std::u16string_view(name).size() == groups);
  }
  FreePoolAndClear(reinterpret_cast<VOID**>(&name));
  FUZZ_CHECK(name == nullptr);

  (void)ContainsOffsetElement(text.c_str());
  UINT8 bytes[16];
  UINTN length = size % 17;
  UINTN digits = 0;
  const EFI_STATUS hexStatus = HexToBytes(bytes, &length, text.c_str(), &digits);
  FUZZ_CHECK(fuzz::OneOf(hexStatus, {EFI_SUCCESS, EFI_BUFFER_TOO_SMALL, EFI_INVALID_PARAMETER}));
  if (hexStatus != EFI_INVALID_PARAMETER) FUZZ_CHECK(length == (digits + 1) / 2);

  CHAR16 decoded[32];
  UINTN decodedSize = sizeof(decoded);
  const EFI_STATUS nameStatus = HexToName(decoded, &decodedSize, text.data());
  FUZZ_CHECK(text == before);
  FUZZ_CHECK(fuzz::OneOf(nameStatus, {EFI_SUCCESS, EFI_BUFFER_TOO_SMALL, EFI_INVALID_PARAMETER}));

  FUZZ_CHECK(machine.Memory().LeaksSince(mark).count == 0);
  fuzz::CheckNoErrors(machine);
  fuzz::ForgetRecords(machine);
  return 0;
}
