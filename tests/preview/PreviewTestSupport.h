// Shared helpers of the previewer tests: machines started from profiles,
// scratch files, and the setup menus over a scripted terminal.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "preview/DefaultMachine.h"
#include "preview/Profile.h"
#include "preview/SetupHost.h"
#include "preview/SetupUi.h"

namespace previewtest {

inline std::filesystem::path ProfilesDir() { return PREVIEW_PROFILES_DIR; }

// A fresh scratch folder per test, in the build tree.
inline std::filesystem::path Scratch() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  const std::filesystem::path dir = std::filesystem::path(PREVIEW_SCRATCH_DIR) / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline preview::Profile ParsedOrDie(std::string_view json, const std::string& source = "test.json") {
  std::string error;
  auto profile = preview::ParseProfile(json, source, ProfilesDir(), &error);
  if (!profile) {
    ADD_FAILURE() << error;
    return preview::BuiltInProfile();
  }
  return *profile;
}

// A started machine, optionally with a profile and a store file.
struct Started {
  std::unique_ptr<preview::DefaultMachine> machine;
  std::string error;
  bool ok = false;
};

inline Started Start(preview::MachineOptions options = {}) {
  Started started;
  started.machine = std::make_unique<preview::DefaultMachine>(std::move(options));
  started.ok = started.machine->Start(&started.error);
  return started;
}

// The setup menus of a started machine over a scripted terminal.
struct Menus {
  std::unique_ptr<preview::DefaultMachine> machine;
  std::unique_ptr<preview::SetupHost> host;
  preview::ScriptedTerminal terminal;
  std::unique_ptr<preview::SetupUi> ui;

  explicit Menus(preview::MachineOptions options = {}, int columns = 80, int rows = 25,
                 std::string language = "en-US")
      : terminal(columns, rows) {
    machine = std::make_unique<preview::DefaultMachine>(std::move(options));
    std::string error;
    if (!machine->Start(&error)) {
      ADD_FAILURE() << error;
      return;
    }
    host = std::make_unique<preview::SetupHost>(*machine);
    if (!host->Open(&error)) {
      ADD_FAILURE() << error;
      return;
    }
    preview::UiOptions ui_options;
    ui_options.language = std::move(language);
    ui = std::make_unique<preview::SetupUi>(*host, terminal, ui_options);
    terminal.beforeKey = [this](const preview::ScriptedTerminal& t) { frames.push_back(t.LastGrid().Text()); };
  }

  // Queues keys and runs the menus until they are used up. Keys after one
  // that opens a pop-up go to the pop-up; when the keys run out inside a
  // pop-up, the input has ended (the pop-up is cancelled and the menus
  // end), so a sequence that opens one must also close it.
  void Keys(std::initializer_list<preview::Key> keys) {
    frames.clear();
    for (const auto& key : keys) terminal.Push(key);
    while (terminal.Pending() > 0 && !ui->Quit()) {
      ui->Draw();
      const preview::Key key = terminal.ReadKey();
      ui->Handle(key);
    }
  }
  std::string Screen() {
    preview::Grid grid(terminal.Columns(), terminal.Rows());
    ui->Render(grid);
    return grid.Text();
  }
  sim::BrowserSession& Session() { return host->Session(); }
  // Some screen shown while the last Keys() ran (before one of its keys was
  // read) holds the text.
  bool Shown(std::string_view text) const {
    for (const auto& frame : frames)
      if (frame.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> frames;
};

inline preview::Key K(preview::KeyCode code) { return preview::Key::Of(code); }
inline preview::Key C(char32_t ch) { return preview::Key::Char(ch); }

}  // namespace previewtest
