// `export`: the package lists of the HII database as files an IFR tool
// reads.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "PreviewTestSupport.h"
#include "ifr/Reader.h"
#include "preview/Export.h"
#include "sim/HiiDatabase.h"

namespace previewtest {
namespace {

// A file that cannot be opened gives an empty vector, which shows up as a difference in the
// comparison. Binary mode keeps the bytes as they are.
std::vector<std::uint8_t> Bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The files come back in the order of PackageLists(), so one index serves the files, the lists and
// the expected names. The sizes are asserted first to keep that index in range.
TEST(PreviewExport, WritesEveryRegisteredListAsTheDatabaseExportsIt) {
  auto started = Start();
  ASSERT_TRUE(started.ok) << started.error;
  const auto dir = Scratch() / "lists";
  std::string error;
  const auto files = preview::ExportPackageLists(*started.machine, dir, &error);
  ASSERT_TRUE(files.has_value()) << error;
  const auto lists = started.machine->platform().Hii()->PackageLists();
  ASSERT_EQ(files->size(), lists.size());
  const char* names[] = {"1-uefi-drivers.hpk", "2-advanced.hpk", "3-security.hpk", "4-main.hpk", "5-strings-only.hpk"};
  ASSERT_EQ(lists.size(), std::size(names));
  for (std::size_t i = 0; i < lists.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ((*files)[i].file, dir / names[i]);
    const auto bytes = Bytes((*files)[i].file);
    EXPECT_EQ(bytes, started.machine->platform().Hii()->Export(lists[i].Handle));
    EXPECT_EQ((*files)[i].bytes, bytes.size());
    auto read = ifr::ReadPackageList(bytes);
    ASSERT_TRUE(static_cast<bool>(read)) << read.error().ToString();
    EXPECT_EQ(read->strings.size(), 15u);
    // The first four lists hold one form package each; the fifth, "strings-only", holds none.
    EXPECT_EQ(read->forms.size(), i < 4 ? 1u : 0u);
    ASSERT_TRUE(read->listGuid.has_value());
    EXPECT_EQ(read->listGuid->ToEfi().Data1, lists[i].Guid.Data1);
  }
}

// "file" is a regular file, so no folder can be made below it. The message must name the requested
// folder, not just its parent.
TEST(PreviewExport, AFolderThatCannotBeMadeIsNamed) {
  auto started = Start();
  ASSERT_TRUE(started.ok) << started.error;
  const auto dir = Scratch();
  std::ofstream(dir / "file") << "x";
  std::string error;
  EXPECT_FALSE(preview::ExportPackageLists(*started.machine, dir / "file" / "sub", &error).has_value());
  EXPECT_NE(error.find((dir / "file" / "sub").string()), std::string::npos) << error;
}

}  // namespace
}  // namespace previewtest
