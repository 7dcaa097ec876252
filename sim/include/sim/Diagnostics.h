// Misuse records and results with messages for the simulated firmware.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

// The list of misuses the simulated firmware noticed: calls that a real
// firmware would reject or that point to a bug in the caller (FreePool of a
// pointer that is not a live pool block, a closed or unknown event, a TPL
// lowered by RaiseTPL, ...). The call itself still returns its UEFI status;
// the entry here lets a test assert that nothing of the kind happened.
class ErrorLog {
 public:
  void Add(std::string message) { entries_.push_back(std::move(message)); }
  const std::vector<std::string>& Entries() const { return entries_; }
  bool Empty() const { return entries_.empty(); }
  // True when some entry contains `text`.
  bool Contains(std::string_view text) const {
    for (const auto& e : entries_)
      if (e.find(text) != std::string::npos) return true;
    return false;
  }
  void Clear() { entries_.clear(); }

 private:
  std::vector<std::string> entries_;
};

// Success, or failure with a message that names what is wrong.
struct Outcome {
  bool ok = true;
  std::string message;

  static Outcome Success() { return {}; }
  static Outcome Failure(std::string text) { return {false, std::move(text)}; }
  explicit operator bool() const { return ok; }
};

}  // namespace sim
