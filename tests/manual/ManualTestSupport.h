// Shared pieces of the manual's tests: the manual of the built-in machine,
// the questions read back from a page, and running the page checker.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "preview/DefaultMachine.h"
#include "preview/Manual.h"

namespace manualtest {

// The built-in machine (the laptop profile), started once per test
// program, with the manual of every language built from it.
struct BuiltManual {
  std::unique_ptr<preview::DefaultMachine> machine;
  preview::ManualSource source;
  std::vector<preview::ManualPage> pages;

  const std::string& Page(const std::filesystem::path& path) const {
    for (const preview::ManualPage& page : pages)
      if (page.path == path) return page.text;
    static const std::string none;
    ADD_FAILURE() << "no page " << path;
    return none;
  }
};

inline const BuiltManual& TheManual() {
  static const BuiltManual built = [] {
    BuiltManual b;
    b.machine = std::make_unique<preview::DefaultMachine>();
    std::string error;
    if (!b.machine->Start(&error)) ADD_FAILURE() << error;
    auto source = preview::ReadManualSource(*b.machine, &error);
    if (!source) {
      ADD_FAILURE() << error;
      return b;
    }
    b.source = std::move(*source);
    auto pages = preview::BuildManual(b.source, {}, &error);
    if (!pages) {
      ADD_FAILURE() << error;
      return b;
    }
    b.pages = std::move(*pages);
    return b;
  }();
  return built;
}

// An item of a page that carries a question: its id attribute and data
// attributes ("qid", "kind", "varstore", "offset", ...).
struct PageQuestion {
  std::string anchor;
  std::map<std::string, std::string> data;
  std::size_t at = 0;  // offset of the tag in the page
};

inline std::vector<PageQuestion> QuestionsOf(const std::string& page) {
  static const std::regex tag(R"re(<div class="item [^"]*" id="([^"]+)"((?: data-[a-z-]+="[^"]*")+)>)re");
  static const std::regex attribute(R"re( data-([a-z-]+)="([^"]*)")re");
  std::vector<PageQuestion> out;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), tag); it != std::sregex_iterator(); ++it) {
    PageQuestion q;
    q.anchor = (*it)[1].str();
    q.at = static_cast<std::size_t>(it->position());
    const std::string attributes = (*it)[2].str();
    for (auto a = std::sregex_iterator(attributes.begin(), attributes.end(), attribute); a != std::sregex_iterator();
         ++a)
      q.data[(*a)[1].str()] = (*a)[2].str();
    out.push_back(std::move(q));
  }
  return out;
}

// Runs a command line through the shell; returns its exit status and puts
// what it printed (standard output and error) into *output.
inline int RunShell(const std::string& command, std::string* output) {
  output->clear();
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A path as one shell word.
inline std::string Quoted(const std::filesystem::path& path) {
  std::string out = "'";
  for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The page checker (check_pages.py) over a folder; its exit status.
inline int CheckPages(const std::filesystem::path& dir, std::string* output) {
  return RunShell(std::string(PYTHON3_EXECUTABLE) + " " + Quoted(MANUAL_CHECKER) + " html " + Quoted(dir), output);
}

inline std::filesystem::path ArtefactDir(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::path(MANUAL_ARTEFACTS) / name;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace manualtest
