// Package lists, length-prefixed package arrays and the detection of what
// a file holds.
#include <cstring>

#include "efi/Hii.h"
#include "ifr/Reader.h"
#include "ifr/Text.h"

namespace ifr {
namespace {

// Copying with memcpy permits any alignment. Nothing is checked here, so callers must first make
// sure that at + 4 lies within the span.
std::uint32_t LoadU32(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// Reads the packages from `begin` to the end of `bytes`. With `needEnd`
// the last package must be the END package and nothing may follow it.
Result<Packages> ReadSequence(std::span<const std::uint8_t> bytes, std::size_t begin, bool needEnd,
                              const char* container, Packages out, const ReadOptions& options) {
  const std::size_t base = options.baseOffset;
  std::size_t pos = begin;
  bool ended = false;
  while (pos < bytes.size()) {
    // Tested at the top of the next round, so an END package that closes the data leaves the loop
    // normally and only bytes after it cause the error.
    if (ended) {
      return Error{base + pos, std::to_string(bytes.size() - pos) + " byte(s) follow the END package of the " +
                                   container};
    }
    if (bytes.size() - pos < sizeof(EFI_HII_PACKAGE_HEADER)) {
      return Error{base + pos, "package header cut off: " + std::to_string(bytes.size() - pos) +
                                   " byte(s) left before the end of the " + container};
    }
    EFI_HII_PACKAGE_HEADER h;
    std::memcpy(&h, bytes.data() + pos, sizeof h);
    // This also protects the loop: a length of 0 would leave pos where it is and never finish.
    if (h.Length < sizeof(EFI_HII_PACKAGE_HEADER)) {
      return Error{base + pos, "package length " + Hex(h.Length) + " is smaller than its 4-byte header"};
    }
    // Comparing with the bytes that remain avoids adding to pos, and it guarantees that the
    // subspan below is in range and that pos never passes the end.
    if (h.Length > bytes.size() - pos) {
      return Error{base + pos, "package of type " + Hex(h.Type, 2) + " and length " + Hex(h.Length) +
                                   " runs past the end of the " + container + " at " + Hex(base + bytes.size(), 4)};
    }
    const auto sub = bytes.subspan(pos, h.Length);
    ReadOptions subOptions = options;
    // The sub-reader gets a slice that starts at 0, so its base moves along to keep error offsets
    // absolute: base 0x100 and pos 0x14 give 0x114.
    subOptions.baseOffset = base + pos;
    // Recorded for every package type, including those not decoded below and string packages
    // skipped because options.strings is off.
    out.packages.push_back(PackageInfo{base + pos, h.Length, static_cast<std::uint8_t>(h.Type)});
    if (h.Type == EFI_HII_PACKAGE_FORMS) {
      auto forms = ReadFormsPackage(sub, subOptions);
      // The first failing package ends the whole read; packages already gathered in out are
      // dropped.
      if (!forms) return forms.error();
      out.forms.push_back(std::move(forms).value());
    } else if (h.Type == EFI_HII_PACKAGE_STRINGS && options.strings) {
      auto strings = ReadStringPackage(sub, subOptions);
      if (!strings) return strings.error();
      out.strings.push_back(std::move(strings).value());
    } else if (h.Type == EFI_HII_PACKAGE_END) {
      if (h.Length != sizeof(EFI_HII_PACKAGE_HEADER)) {
        return Error{base + pos, "END package has length " + Hex(h.Length) + ", expected 0x4"};
      }
      ended = true;
    }
    pos += h.Length;
  }
  if (needEnd && !ended) {
    return Error{base + bytes.size(), std::string(container) + " has no END package (04 00 00 DF) at its end"};
  }
  // Reached with an empty sequence only when needEnd is false, for example an array that consists
  // of just its 4-byte prefix. A list holding only an END package passes, as that package is
  // counted too.
  if (out.packages.empty()) return Error{base + begin, std::string(container) + " holds no package"};
  return out;
}

}  // namespace

Result<Packages> ReadPackageList(std::span<const std::uint8_t> bytes, const ReadOptions& options) {
  const std::size_t base = options.baseOffset;
  if (bytes.size() < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) {
    return Error{base, "package list needs a 20-byte header, only " + std::to_string(bytes.size()) +
                           " byte(s) given"};
  }
  EFI_HII_PACKAGE_LIST_HEADER h;
  std::memcpy(&h, bytes.data(), sizeof h);
  // The length covers the header as well and must match exactly, so both truncated and padded
  // input is rejected.
  if (h.PackageLength != bytes.size()) {
    return Error{base + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength),
                 "package list length " + Hex(h.PackageLength) + " does not match the " + Hex(bytes.size()) +
                     " bytes given"};
  }
  Packages out;
  out.container = Container::PackageList;
  out.listGuid = Guid::From(h.PackageListGuid);
  out.declaredLength = h.PackageLength;
  // Reading starts behind the 20-byte header, and the list must be closed by an END package.
  return ReadSequence(bytes, sizeof h, true, "package list", std::move(out), options);
}

Result<Packages> ReadPackageArray(std::span<const std::uint8_t> bytes, const ReadOptions& options) {
  const std::size_t base = options.baseOffset;
  if (bytes.size() < 4) {
    return Error{base, "package array needs a 4-byte length prefix, only " + std::to_string(bytes.size()) +
                           " byte(s) given"};
  }
  const std::uint32_t total = LoadU32(bytes, 0);
  // The prefix counts its own 4 bytes: a single package of 0x10 bytes needs a prefix of 0x14.
  if (total != bytes.size()) {
    return Error{base, "package array length prefix " + Hex(total) + " does not match the " + Hex(bytes.size()) +
                           " bytes given"};
  }
  Packages out;
  out.container = Container::PackageArray;
  out.declaredLength = total;
  // An END package is optional here, but if there is one, nothing may follow it.
  return ReadSequence(bytes, 4, false, "package array", std::move(out), options);
}

// Only length fields and, for single packages, the type are examined, so a match does not mean the
// content will decode. The array test runs first and wins if several would match.
Result<Container> DetectContainer(std::span<const std::uint8_t> bytes) {
  const std::size_t size = bytes.size();
  if (size >= 8 && LoadU32(bytes, 0) == size) {
    // The low 24 bits of a package header are its length and the top 8 its type, so 0x02000010
    // gives 0x10. In a file of 0x14 bytes that passes, as 0x10 bytes remain after the prefix.
    const std::uint32_t first = LoadU32(bytes, 4) & 0xFFFFFF;
    if (first >= 4 && first <= size - 4) return Container::PackageArray;
  }
  // The length field follows the 16-byte GUID. The extra 4 bytes demand room for at least one
  // package header, so a bare list header is not recognised.
  if (size >= sizeof(EFI_HII_PACKAGE_LIST_HEADER) + 4 && LoadU32(bytes, 16) == size) return Container::PackageList;
  if (size >= 4) {
    EFI_HII_PACKAGE_HEADER h;
    std::memcpy(&h, bytes.data(), sizeof h);
    if (h.Length == size && h.Type == EFI_HII_PACKAGE_FORMS) return Container::FormsPackage;
    if (h.Length == size && h.Type == EFI_HII_PACKAGE_STRINGS) return Container::StringPackage;
  }
  return Error{0, "the " + Hex(size) +
                      " bytes are neither a package list, a length-prefixed package array, a forms package nor a "
                      "string package: no length field matches the size"};
}

Result<Packages> ReadPackages(std::span<const std::uint8_t> bytes, const ReadOptions& options) {
  auto kind = DetectContainer(bytes);
  // Detection knows nothing of the base offset, so it is added here.
  if (!kind) return Error{options.baseOffset + kind.error().offset, kind.error().message};
  switch (*kind) {
    case Container::PackageList: return ReadPackageList(bytes, options);
    case Container::PackageArray: return ReadPackageArray(bytes, options);
    case Container::FormsPackage:
    case Container::StringPackage: {
      Packages out;
      out.container = *kind;
      out.declaredLength = bytes.size();
      // Detection has matched the package length to the whole size, so the sequence starts at 0
      // and holds exactly one package, with no END needed.
      return ReadSequence(bytes, 0, false, *kind == Container::FormsPackage ? "forms package" : "string package",
                          std::move(out), options);
    }
  }
  // DetectContainer yields only the four kinds handled above; this return covers any other enum
  // value.
  return Error{options.baseOffset, "unknown container"};
}

}  // namespace ifr
