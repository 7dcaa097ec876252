// A program in a detached tmux pane of its own server: keys go in with
// send-keys, the screen comes out with capture-pane. Waiting for a text
// polls the screen until it shows or a deadline passes (the deadline is
// generous: it only bounds a walk that went wrong).
#pragma once

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace walk {

class TmuxPane {
 public:
  // Starts `command` (run by /bin/sh) in a pane of `columns` x `rows`;
  // screens are kept under `screens` (created when missing).
  TmuxPane(const std::string& name, const std::string& command, int columns, int rows,
           std::filesystem::path screens);
  ~TmuxPane();
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  bool Started() const { return started_; }
  // tmux key names ("Down", "F10", "Escape", "C-x", "Space", "y").
  void Keys(std::initializer_list<std::string> keys);
  // Literal text.
  void Type(const std::string& text);
  std::string Screen() const;
  // True once the screen holds every text; false after the deadline.
  bool WaitFor(std::initializer_list<std::string> texts,
               std::chrono::seconds deadline = std::chrono::seconds(60));
  bool WaitGone(const std::string& text, std::chrono::seconds deadline = std::chrono::seconds(60));
  // Writes the screen as <screens>/<step>.txt and returns it.
  std::string Keep(const std::string& step);
  // The program's exit status once it ended, after waiting for it.
  std::optional<int> WaitExit(std::chrono::seconds deadline = std::chrono::seconds(60));
  void Resize(int columns, int rows);

 private:
  int Tmux(const std::vector<std::string>& arguments, std::string* output = nullptr) const;

  std::string socket_;
  std::filesystem::path screens_;
  std::filesystem::path exitFile_;
  bool started_ = false;
};

// Runs a command and returns its standard output and exit status.
int RunCapture(const std::string& command, std::string* output);
// Quotes a text for /bin/sh.
std::string Quote(const std::string& text);

}  // namespace walk
