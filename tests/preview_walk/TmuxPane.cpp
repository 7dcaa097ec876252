// A program in a detached tmux pane.
#include "TmuxPane.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace walk {

// Inside single quotes /bin/sh takes each character literally, so only the quote itself needs
// care: it closes the string, adds an escaped quote and reopens, turning it's into 'it'\''s'.
// Empty text becomes '', which still counts as one argument.
std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

// Returns -1 when the pipe cannot be opened or the command did not exit normally, such as by a
// signal. `output` is replaced, not appended to, and stays untouched if the pipe fails.
int RunCapture(const std::string& command, std::string* output) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, got);
  const int status = ::pclose(pipe);
  if (output != nullptr) *output = std::move(text);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TmuxPane::TmuxPane(const std::string& name, const std::string& command, int columns, int rows,
                   std::filesystem::path screens)
    : socket_("preview-walk-" + std::to_string(::getpid()) + "-" + name), screens_(std::move(screens)) {
  // The folder must exist before the shell redirects the exit status into it.
  std::filesystem::create_directories(screens_);
  exitFile_ = screens_ / "exit-status";
  // The pane's program gets a UTF-8 locale and keeps its status.
  const std::string wrapped = "LANG=C.UTF-8 LC_ALL=C.UTF-8 " + command + "; echo $? >" + Quote(exitFile_.string());
  // The empty configuration keeps a user's tmux settings out. `started_` tells only that tmux made
  // the session, not that the command works.
  started_ = Tmux({"-f", "/dev/null", "new-session", "-d", "-s", "walk", "-x", std::to_string(columns), "-y",
                   std::to_string(rows), wrapped}) == 0;
  // Keeps the pane after its program ends, so the last screen can still be captured.
  if (started_) Tmux({"set-option", "-t", "walk", "remain-on-exit", "on"});
}

TmuxPane::~TmuxPane() { Tmux({"kill-server"}); }

// Each argument is quoted separately, so `wrapped` reaches tmux as one argument. The socket name,
// with process id and pane name, selects this pane's own server.
int TmuxPane::Tmux(const std::vector<std::string>& arguments, std::string* output) const {
  std::string command = Quote(TMUX_PROGRAM) + " -L " + Quote(socket_);
  for (const auto& argument : arguments) command += " " + Quote(argument);
  command += " 2>/dev/null";
  return RunCapture(command, output);
}

void TmuxPane::Keys(std::initializer_list<std::string> keys) {
  for (const auto& key : keys) {
    Tmux({"send-keys", "-t", "walk", key});
    // A lone Escape is told from the start of a key sequence by a pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(key == "Escape" ? 150 : 40));
  }
}

// The -l flag stops tmux from reading text as key names. One byte goes out per call, so the text
// should be ASCII.
void TmuxPane::Type(const std::string& text) {
  for (char c : text) {
    Tmux({"send-keys", "-t", "walk", "-l", std::string(1, c)});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string TmuxPane::Screen() const {
  std::string screen;
  Tmux({"capture-pane", "-p", "-t", "walk"}, &screen);
  return screen;
}

// All texts must be in the same capture. A text already on the screen matches at once, so wait for
// one that the last key brings up.
bool TmuxPane::WaitFor(std::initializer_list<std::string> texts, std::chrono::seconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (true) {
    const std::string screen = Screen();
    bool all = true;
    for (const auto& text : texts) all = all && screen.find(text) != std::string::npos;
    if (all) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// An empty capture also counts as gone.
bool TmuxPane::WaitGone(const std::string& text, std::chrono::seconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (Screen().find(text) != std::string::npos) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

std::string TmuxPane::Keep(const std::string& step) {
  const std::string screen = Screen();
  std::ofstream(screens_ / (step + ".txt")) << screen;
  return screen;
}

// The shell writes the file only after the program ends. A missing or still empty file fails the
// extraction and is polled again.
std::optional<int> TmuxPane::WaitExit(std::chrono::seconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (true) {
    std::ifstream in(exitFile_);
    int status = -1;
    if (in >> status) return status;  // written whole once it can be read
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void TmuxPane::Resize(int columns, int rows) {
  Tmux({"resize-window", "-t", "walk", "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

}  // namespace walk
