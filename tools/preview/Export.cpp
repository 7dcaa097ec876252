// `setup-preview export DIR`.
#include "preview/Export.h"

#include <cctype>
#include <fstream>

#include "preview/BootReport.h"
#include "sim/HiiDatabase.h"

namespace preview {

// Writes each package list of the machine's HII database to a numbered .hpk file and returns the
// paths, names and sizes. The first failure ends the export with an empty result, and files
// written before it stay in the directory.
std::optional<std::vector<ExportedList>> ExportPackageLists(DefaultMachine& machine, const std::filesystem::path& dir,
                                                            std::string* error) {
  auto fail = [&](std::string text) -> std::optional<std::vector<ExportedList>> {
    if (error != nullptr) *error = std::move(text);
    return std::nullopt;
  };
  const sim::HiiDatabase* hii = machine.platform().Hii();
  if (hii == nullptr) return fail("the machine has no HII database");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("cannot create " + dir.string() + ": " + ec.message());

  const BootReport report = CollectBootReport(machine);
  std::vector<ExportedList> out;
  std::size_t index = 0;
  for (const auto& list : hii->PackageLists()) {
    ++index;
    // The GUID's name is the fallback; a list whose handle appears in the boot report takes the
    // name given there.
    std::string name = GuidName(list.Guid);
    for (const auto& reported : report.lists)
      if (reported.hiiHandle == list.Handle) name = reported.name;
    std::string stem;
    // Each run of other characters becomes one hyphen, with none at either end: "Main Menu (2)" as
    // the first list gives 1-main-menu-2.hpk. The index keeps files apart when two names reduce to
    // the same stem.
    for (char c : name) {
      if (std::isalnum(static_cast<unsigned char>(c))) {
        stem.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      } else if (!stem.empty() && stem.back() != '-') {
        stem.push_back('-');
      }
    }
    while (!stem.empty() && stem.back() == '-') stem.pop_back();
    const std::filesystem::path file = dir / (std::to_string(index) + "-" + stem + ".hpk");
    const std::vector<std::uint8_t> bytes = hii->Export(list.Handle);
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    stream.close();
    // Tested after the close, so a failure to flush the last bytes is noticed as well as a failed
    // open.
    if (!stream) return fail("cannot write " + file.string());
    out.push_back({file, name, bytes.size()});
  }
  return out;
}

}  // namespace preview
