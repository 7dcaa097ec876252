// ifrdump: reads a file holding an HII package list, a length-prefixed
// package array, a bare forms package, a bare string package or a PE image
// (a built driver: the package arrays inside its sections), and prints its
// forms as an outline (or, --opcodes, its opcodes), varstores and strings,
// or (--check) only validates it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "Dump.h"
#include "Image.h"
#include "ifr/Reader.h"
#include "ifr/Text.h"

namespace {

constexpr const char* kUsage =
    "usage: ifrdump [options] FILE\n"
    "  --check           validate only: print OK and exit 0, or the fault and exit 1\n"
    "  --lang CODE       resolve string ids in this language (default: the first string package)\n"
    "  --strings         also list every string of that language\n"
    "  --lenient         skip opcodes outside the supported subset (default when printing)\n"
    "  --strict          reject opcodes outside the supported subset and check the form-set rules\n"
    "                    (stream order, defaults; default with --check)\n"
    "  --opcodes         print the opcode listing instead of the outline of the forms\n"
    "  --format KIND     auto (default), list, array, forms, strings or image (a PE image)\n"
    "  --help            this text\n";

int Usage(const std::string& problem) {
  std::cerr << "ifrdump: " << problem << "\n" << kUsage;
  return 2;
}

// A PE image: every package array found in its sections, each read with
// the options and printed (strings resolved in the image's string array).
int DumpImage(const std::string& path, const std::vector<std::uint8_t>& bytes, ifr::ReadOptions options, bool check,
              const ifrdump::DumpOptions& dump) {
  ifrdump::Image image;
  const std::string fault = ifrdump::ScanImage(bytes, image, [](std::span<const std::uint8_t> candidate, std::size_t) {
    ifr::ReadOptions any;
    any.lenient = true;
    return ifr::ReadPackageArray(candidate, any).ok();
  });
  if (!fault.empty()) {
    std::cerr << "ifrdump: " << path << ": " << fault << "\n";
    return 1;
  }
  if (image.arrays.empty()) {
    std::cerr << "ifrdump: " << path << ": no package arrays found in the image's sections\n";
    return 1;
  }
  std::vector<ifr::Packages> arrays;
  for (const ifrdump::ImageArray& a : image.arrays) {
    options.baseOffset = a.fileOffset;
    auto read = ifr::ReadPackageArray(std::span(bytes).subspan(a.fileOffset, a.length), options);
    if (!read) {
      std::cerr << "ifrdump: " << path << ": package array at file offset " << ifr::Hex(a.fileOffset, 8) << ": "
                << read.error().ToString() << "\n";
      return 1;
    }
    arrays.push_back(std::move(read).value());
  }
  const ifr::Packages* strings = nullptr;
  for (const ifr::Packages& p : arrays) {
    if (!p.strings.empty() && strings == nullptr) strings = &p;
  }
  if (check) {
    if (!dump.language.empty() && (strings == nullptr || strings->FindLanguage(dump.language) == nullptr)) {
      std::cerr << "ifrdump: " << path << ": no string package for language \"" << dump.language << "\"\n";
      return 1;
    }
    std::cout << "OK (" << arrays.size() << " package arrays in the image)\n";
    return 0;
  }
  std::cout << (image.pe32Plus ? "PE32+" : "PE32") << " image, machine " << ifr::Hex(image.machine, 4) << ", "
            << image.sections.size() << " sections, " << image.arrays.size() << " package arrays\n";
  for (const ifrdump::ImageArray& a : image.arrays) {
    std::size_t forms = 0, strs = 0;
    for (std::uint8_t t : a.types) (t == 0x02 ? forms : strs) += 1;
    std::cout << "  package array at file offset " << ifr::Hex(a.fileOffset, 8) << " (RVA " << ifr::Hex(a.rva, 8)
              << " in " << (a.section.empty() ? std::string("an unnamed section") : a.section) << "), length "
              << ifr::Hex(a.length) << ": " << forms << " forms, " << strs << " string package(s)\n";
  }
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    std::cout << "\npackage array at file offset " << ifr::Hex(image.arrays[i].fileOffset, 8) << ":\n";
    if (!ifrdump::Dump(arrays[i], dump, std::cout, std::cerr, strings)) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool check = false;
  int strictness = -1;  // -1: mode default, 0: lenient, 1: strict
  std::string format = "auto";
  std::string path;
  ifrdump::DumpOptions dump;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--check") {
      check = true;
    } else if (arg == "--strings") {
      dump.listStrings = true;
    } else if (arg == "--opcodes") {
      dump.opcodes = true;
    } else if (arg == "--lenient") {
      strictness = 0;
    } else if (arg == "--strict") {
      strictness = 1;
    } else if (arg == "--lang" || arg.rfind("--lang=", 0) == 0) {
      const char* v = arg == "--lang" ? next() : argv[i] + 7;
      if (v == nullptr || *v == '\0') return Usage("--lang needs a language code");
      dump.language = v;
    } else if (arg == "--format" || arg.rfind("--format=", 0) == 0) {
      const char* v = arg == "--format" ? next() : argv[i] + 9;
      if (v == nullptr) return Usage("--format needs a kind");
      format = v;
      if (format != "auto" && format != "list" && format != "array" && format != "forms" && format != "strings" &&
          format != "image") {
        return Usage("unknown --format \"" + format + "\"");
      }
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage("unknown option \"" + arg + "\"");
    } else if (path.empty()) {
      path = arg;
    } else {
      return Usage("more than one file given");
    }
  }
  if (path.empty()) return Usage("no file given");

  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "ifrdump: cannot open \"" << path << "\": " << std::strerror(errno) << "\n";
    return 1;
  }
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  ifr::ReadOptions options;
  options.lenient = strictness == -1 ? !check : strictness == 0;
  options.conventions = strictness == -1 ? check : strictness == 1;
  if (format == "image" || (format == "auto" && ifrdump::LooksLikePeImage(bytes))) {
    return DumpImage(path, bytes, options, check, dump);
  }
  ifr::Result<ifr::Packages> packages = ifr::Error{};
  if (format == "auto") {
    packages = ifr::ReadPackages(bytes, options);
  } else if (format == "list") {
    packages = ifr::ReadPackageList(bytes, options);
  } else if (format == "array") {
    packages = ifr::ReadPackageArray(bytes, options);
  } else {
    // A bare package is read the same way whichever kind it is; the reader
    // of the package checks its type.
    ifr::Packages one;
    one.container = format == "forms" ? ifr::Container::FormsPackage : ifr::Container::StringPackage;
    one.declaredLength = bytes.size();
    if (format == "forms") {
      auto f = ifr::ReadFormsPackage(bytes, options);
      if (f) {
        one.packages.push_back({f->offset, f->length, 0x02});
        one.forms.push_back(std::move(f).value());
        packages = std::move(one);
      } else {
        packages = f.error();
      }
    } else {
      auto s = ifr::ReadStringPackage(bytes, options);
      if (s) {
        one.packages.push_back({s->offset, s->length, 0x04});
        one.strings.push_back(std::move(s).value());
        packages = std::move(one);
      } else {
        packages = s.error();
      }
    }
  }
  if (!packages) {
    std::cerr << "ifrdump: " << path << ": " << packages.error().ToString() << "\n";
    return 1;
  }
  if (check) {
    if (!dump.language.empty() && packages->FindLanguage(dump.language) == nullptr) {
      std::cerr << "ifrdump: " << path << ": no string package for language \"" << dump.language << "\"\n";
      return 1;
    }
    std::cout << "OK\n";
    return 0;
  }
  return ifrdump::Dump(*packages, dump, std::cout, std::cerr) ? 0 : 1;
}
