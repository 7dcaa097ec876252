// Tests of the image checker: on a small image built here byte by byte, and
// (in builds with the UEFI target) on the driver image itself and broken
// copies of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "PeCheck.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Header offsets, worked out here independently of the checker.
struct Layout {
  // Each member is an absolute file offset, so a test adds a field's offset within its header
  // straight to it.
  std::size_t coff;      // COFF file header
  std::size_t opt;       // optional header
  std::size_t sections;  // section table
};

// The fields are little-endian, so the byte at the lower offset is the low one: 64 86 reads as
// 0x8664. Indexing is unchecked here and in the three helpers below, so the caller must keep the
// whole field inside the image.
std::uint16_t Get16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }
// Two 16-bit reads, low half first; four bytes from the offset on must exist.
std::uint32_t Get32(const Bytes& b, std::size_t at) {
  return Get16(b, at) | (static_cast<std::uint32_t>(Get16(b, at + 2)) << 16);
}
// The casts keep the low byte and then the next one, the inverse of Get16, so a patched field
// reads back as it was written.
void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// Low half first, to match Get32.
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  Put16(b, at, static_cast<std::uint16_t>(v));
  Put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// Follows the offset stored at 0x3C past the 4-byte signature and the 20-byte file header; the
// section table starts after the optional header size stored in that file header. For the minimal
// image, 0x40 gives coff 0x44, opt 0x58 and sections 0x58 + 240 = 0x148.
Layout LayoutOf(const Bytes& b) {
  const std::size_t pe = Get32(b, 0x3C);
  const std::size_t coff = pe + 4;
  const std::size_t opt = coff + 20;
  return {coff, opt, opt + Get16(b, coff + 16)};
}

// In a PE32+ optional header the data directories begin at byte 112 and take 8 bytes each, RVA
// then size. Base relocations are index 5, so in the minimal image they sit at 0x58 + 112 + 40 =
// 0xF0.
std::size_t DirectoryAt(const Bytes& b, std::size_t index) { return LayoutOf(b).opt + 112 + index * 8; }

// A minimal PE32+ boot-service driver: headers, .text at RVA 0x1000 and
// .reloc at RVA 0x2000 holding one block with a DIR64 entry and padding.
Bytes MinimalImage() {
  // 0x200 bytes of headers and 0x200 bytes for each of the two sections. The zero fill leaves the
  // other data directories empty, which the import, delay-import and TLS tests need as their
  // starting point.
  Bytes b(0x600, 0);
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 0x3C, 0x40);
  std::memcpy(&b[0x40], "PE\0\0", 4);
  const std::size_t coff = 0x44;
  Put16(b, coff + 0, 0x8664);   // machine
  Put16(b, coff + 2, 2);        // sections
  // 112 fixed bytes plus 16 directories of 8 bytes; this must agree with the directory count
  // written below, because the section table is found through it.
  Put16(b, coff + 16, 240);     // optional header size
  Put16(b, coff + 18, 0x0022);  // executable, large address aware
  const std::size_t opt = coff + 20;
  Put16(b, opt + 0, 0x20B);
  Put32(b, opt + 16, 0x1000);  // entry point
  Put32(b, opt + 32, 0x1000);  // section alignment
  Put32(b, opt + 36, 0x200);   // file alignment
  Put32(b, opt + 56, 0x3000);  // size of image
  Put32(b, opt + 60, 0x200);   // size of headers
  Put16(b, opt + 68, 11);      // subsystem
  Put16(b, opt + 70, 0x0160);  // dynamic base, high entropy, NX
  Put32(b, opt + 108, 16);     // data directories
  // The directory size is exactly that of the one relocation block. The relocation breakages
  // depend on this: a block or directory size changed alone no longer fits the other.
  Put32(b, opt + 112 + 5 * 8, 0x2000);
  Put32(b, opt + 112 + 5 * 8 + 4, 12);
  const std::size_t sec = opt + 240;
  // Writes one 40-byte section header. Virtual and raw size are both 0x200, so each RVA in the
  // section has file data behind it; the name is copied without a terminator and the zero fill
  // pads it to 8 bytes.
  auto section = [&](std::size_t i, const char* name, std::uint32_t rva, std::uint32_t raw) {
    const std::size_t h = sec + i * 40;
    std::memcpy(&b[h], name, std::strlen(name));
    Put32(b, h + 8, 0x200);
    Put32(b, h + 12, rva);
    Put32(b, h + 16, 0x200);
    Put32(b, h + 20, raw);
  };
  section(0, ".text", 0x1000, 0x200);
  section(1, ".reloc", 0x2000, 0x400);
  b[0x200] = 0xC3;                     // ret
  Put32(b, 0x400, 0x1000);             // page
  // 8 bytes of block header and two 2-byte entries make 12; the second entry is padding that keeps
  // the block a multiple of 4.
  Put32(b, 0x404, 12);                 // block size
  // The type is in the top 4 bits and the offset within the page in the low 12, so this is 0xA010
  // and relocates the address at RVA 0x1010.
  Put16(b, 0x408, (10 << 12) | 0x10);  // DIR64 at offset 0x10
  Put16(b, 0x40A, 0);                  // padding
  return b;
}

// One way to damage an image: apply changes a copy in place, and the checker's report on that copy
// must hold the expected text. The text may be part of a longer message.
struct Breakage {
  const char* what;
  std::function<void(Bytes&)> apply;
  const char* expected;  // text the report must contain
};

// Faults that can be made in any image, the built driver included.
std::vector<Breakage> CommonBreakages() {
  // The lambdas find their fields through LayoutOf or offset 0x3C, not at fixed places, so the
  // list works on an image with another header position or section count.
  return {
      {"subsystem patched to application", [](Bytes& b) { Put16(b, LayoutOf(b).opt + 68, 10); },
       "subsystem is 10 (EFI application), expected 11 (EFI boot service driver)"},
      {"subsystem patched to a non-EFI value", [](Bytes& b) { Put16(b, LayoutOf(b).opt + 68, 3); },
       "subsystem is 3 (not an EFI subsystem)"},
      {"import directory filled in",
       [](Bytes& b) {
         // RVA and size are both set here, while the next entries set just one of them: a
         // directory counts as filled in when either half is non-zero.
         Put32(b, DirectoryAt(b, 1), 0x2000);
         Put32(b, DirectoryAt(b, 1) + 4, 40);
       },
       "import directory is not empty (RVA 0x00002000, size 0x28)"},
      {"delay-import directory filled in", [](Bytes& b) { Put32(b, DirectoryAt(b, 13) + 4, 64); },
       "delay-import directory is not empty"},
      {"import address table filled in", [](Bytes& b) { Put32(b, DirectoryAt(b, 12), 0x1000); },
       "import address table directory is not empty"},
      {"TLS directory filled in", [](Bytes& b) { Put32(b, DirectoryAt(b, 9) + 4, 40); }, "TLS directory is not empty"},
      {"relocations stripped flag set",
       [](Bytes& b) { Put16(b, LayoutOf(b).coff + 18, Get16(b, LayoutOf(b).coff + 18) | 0x0001); },
       "IMAGE_FILE_RELOCS_STRIPPED is set"},
      {"executable flag cleared",
       [](Bytes& b) { Put16(b, LayoutOf(b).coff + 18, Get16(b, LayoutOf(b).coff + 18) & ~0x0002); },
       "IMAGE_FILE_EXECUTABLE_IMAGE is clear"},
      {"dynamic base cleared",
       [](Bytes& b) { Put16(b, LayoutOf(b).opt + 70, Get16(b, LayoutOf(b).opt + 70) & ~0x0040); },
       "lack DYNAMIC_BASE (0x0040)"},
      {"base-relocation directory emptied",
       [](Bytes& b) {
         Put32(b, DirectoryAt(b, 5), 0);
         Put32(b, DirectoryAt(b, 5) + 4, 0);
       },
       "base-relocation directory is empty"},
      {"base-relocation directory pointed outside every section",
       [](Bytes& b) { Put32(b, DirectoryAt(b, 5), 0x7FFF0000); }, "lies outside the file data of every section"},
      {"too few data directories", [](Bytes& b) { Put32(b, LayoutOf(b).opt + 108, 5); },
       "there is no base-relocation directory"},
      {"entry point cleared", [](Bytes& b) { Put32(b, LayoutOf(b).opt + 16, 0); }, "entry point address is 0"},
      {"a section renamed .CRT", [](Bytes& b) { std::memcpy(&b[LayoutOf(b).sections], ".CRT\0\0\0\0", 8); },
       "image has a .CRT section"},
      {"section data beyond the end of the file",
       [](Bytes& b) { Put32(b, LayoutOf(b).sections + 20, static_cast<std::uint32_t>(b.size())); },
       "beyond the end of the file"},
      {"machine patched to i386", [](Bytes& b) { Put16(b, LayoutOf(b).coff, 0x014C); },
       "machine is 0x014C, expected 0x8664 (x64)"},
      {"PE32 magic", [](Bytes& b) { Put16(b, LayoutOf(b).opt, 0x10B); },
       "optional-header magic is 0x010B, expected 0x020B (PE32+)"},
      {"no MZ", [](Bytes& b) { b[0] = 'Z'; }, "no 'MZ' signature"},
      {"no PE signature", [](Bytes& b) { b[Get32(b, 0x3C) + 1] = 'X'; }, "no 'PE\\0\\0' signature"},
      {"PE header offset beyond the file", [](Bytes& b) { Put32(b, 0x3C, static_cast<std::uint32_t>(b.size())); },
       "lies outside the file"},
      // The file is cut short as well, so that the declared size reaches past
      // the end whatever the size of the image.
      {"optional header size beyond the file",
       [](Bytes& b) {
         // Taken before the file is cut. 0x200 bytes remain from the optional header on, far fewer
         // than the 0xFFF0 that the header then declares.
         const std::size_t opt = LayoutOf(b).opt;
         Put16(b, LayoutOf(b).coff + 16, 0xFFF0);
         b.resize(opt + 0x200);
       },
       "is cut off"},
      {"section count beyond the file", [](Bytes& b) { Put16(b, LayoutOf(b).coff + 2, 0xFFFF); },
       "section table (65535 sections"},
      {"cut to the DOS header", [](Bytes& b) { b.resize(0x20); }, "too small for a DOS header (32 bytes)"},
  };
}

// Relocation faults, on the small image whose one block sits at file 0x400.
std::vector<Breakage> RelocationBreakages() {
  // These use fixed file offsets, so they fit MinimalImage alone. In the last case the directory
  // grows to 16 bytes while its block still takes 12, and the 4 bytes left are too few for another
  // 8-byte block header.
  return {
      {"HIGHLOW relocation in an x64 image", [](Bytes& b) { Put16(b, 0x408, (3 << 12) | 0x10); },
       "base relocation of type 3 at page 0x00001000 offset 0x010"},
      {"only padding entries", [](Bytes& b) { Put16(b, 0x408, 0); }, "holds no DIR64 relocation"},
      {"block larger than the directory", [](Bytes& b) { Put32(b, 0x404, 16); }, "has a bad size 0x10"},
      {"block smaller than its header", [](Bytes& b) { Put32(b, 0x404, 4); }, "has a bad size 0x4"},
      {"directory ends inside a block header", [](Bytes& b) { Put32(b, DirectoryAt(b, 5) + 4, 16); },
       "is cut off: 4 bytes left"},
  };
}

// One problem per line, so that a failed expectation prints the whole report.
std::string Joined(const pecheck::Report& report) {
  std::string text;
  for (const auto& p : report.problems) text += p + "\n";
  return text;
}

// Each breakage starts from a fresh copy, so faults don't add up. A breakage that changes nothing
// would prove nothing, and the ASSERT then leaves this function and skips the remaining ones. The
// text is searched in the joined report because one fault may cause several problems.
void ExpectEachBreakageIsReported(const Bytes& good, const std::vector<Breakage>& breakages) {
  for (const Breakage& br : breakages) {
    SCOPED_TRACE(br.what);
    Bytes broken = good;
    br.apply(broken);
    ASSERT_NE(broken, good) << "the breakage changed nothing";
    const pecheck::Report report = pecheck::CheckImage(broken, pecheck::kSubsystemEfiBootServiceDriver);
    EXPECT_FALSE(report.ok());
    EXPECT_NE(Joined(report).find(br.expected), std::string::npos) << "report:\n" << Joined(report);
  }
}

// Proves that the starting point of the breakage tests passes. The count is 1, as the padding
// entry is not a relocation.
TEST(PeCheck, MinimalImagePasses) {
  const pecheck::Report report = pecheck::CheckImage(MinimalImage(), pecheck::kSubsystemEfiBootServiceDriver);
  EXPECT_TRUE(report.ok()) << Joined(report);
  EXPECT_EQ(report.dir64_relocations, 1u);
}

// Exactly one problem: asking for another subsystem must not disturb the other checks.
TEST(PeCheck, MinimalImageIsRejectedForTheOtherSubsystem) {
  const pecheck::Report report = pecheck::CheckImage(MinimalImage(), pecheck::kSubsystemEfiApplication);
  ASSERT_EQ(report.problems.size(), 1u) << Joined(report);
  EXPECT_EQ(report.problems[0], "subsystem is 11 (EFI boot service driver), expected 10 (EFI application)");
}

TEST(PeCheck, EachBreakageOfTheMinimalImageIsReported) {
  ExpectEachBreakageIsReported(MinimalImage(), CommonBreakages());
  ExpectEachBreakageIsReported(MinimalImage(), RelocationBreakages());
}

// Three faults in separate fields: the subsystem, the import directory size and the DLL
// characteristics. Exactly three problems means that the check goes on after the first one, and
// that clearing the high-entropy and NX bits along with dynamic base adds no fourth.
TEST(PeCheck, IndependentFaultsAreAllReported) {
  Bytes b = MinimalImage();
  Put16(b, LayoutOf(b).opt + 68, 10);
  Put32(b, DirectoryAt(b, 1) + 4, 20);
  Put16(b, LayoutOf(b).opt + 70, 0);
  const pecheck::Report report = pecheck::CheckImage(b, pecheck::kSubsystemEfiBootServiceDriver);
  EXPECT_EQ(report.problems.size(), 3u) << Joined(report);
}

// Lengths 0, 7, 14 up to 1533 of 1536 bytes, so the cuts fall at odd and even places in the
// headers and in both sections. Each cut is a vector of its own with exactly that length, not a
// view of the longer image.
TEST(PeCheck, EveryTruncationIsRejectedWithoutReadingPastTheEnd) {
  const Bytes good = MinimalImage();
  for (std::size_t size = 0; size < good.size(); size += 7) {
    SCOPED_TRACE(size);
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_FALSE(pecheck::CheckImage(cut, pecheck::kSubsystemEfiBootServiceDriver).ok());
  }
}

// A subsystem may be given by name or by number; an unknown or empty name gives no value instead
// of a default.
TEST(PeCheck, SubsystemNames) {
  EXPECT_EQ(pecheck::SubsystemFromName("efi_boot_service_driver"), 11);
  EXPECT_EQ(pecheck::SubsystemFromName("11"), 11);
  EXPECT_EQ(pecheck::SubsystemFromName("efi_application"), 10);
  EXPECT_EQ(pecheck::SubsystemFromName("10"), 10);
  EXPECT_EQ(pecheck::SubsystemFromName("efi_runtime_driver"), 12);
  EXPECT_FALSE(pecheck::SubsystemFromName("console").has_value());
  EXPECT_FALSE(pecheck::SubsystemFromName("").has_value());
}

#if defined(SETUP_DRIVER_IMAGE)
// EXPECT does not stop the test, so a file that can't be opened gives an empty vector here; both
// callers assert that it isn't empty before they use it.
Bytes ReadDriverImage() {
  std::ifstream in(SETUP_DRIVER_IMAGE, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << SETUP_DRIVER_IMAGE;
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The relocation count of a real build changes with its code, so the test asks just for more than
// none.
TEST(PeCheckDriverImage, BuiltImagePasses) {
  const Bytes image = ReadDriverImage();
  ASSERT_FALSE(image.empty());
  const pecheck::Report report = pecheck::CheckImage(image, pecheck::kSubsystemEfiBootServiceDriver);
  EXPECT_TRUE(report.ok()) << Joined(report);
  EXPECT_GT(report.dir64_relocations, 0u);
}

// The relocation breakages are left out, since their offsets belong to the minimal image.
TEST(PeCheckDriverImage, EachBreakageOfACopyIsReported) {
  const Bytes image = ReadDriverImage();
  ASSERT_FALSE(image.empty());
  ExpectEachBreakageIsReported(image, CommonBreakages());
}
#endif

}  // namespace
