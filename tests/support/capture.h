#pragma once
// A log destination for tests: keeps every finished JSON line, in order, and can be told to
// refuse writes. Safe for concurrent writes (several threads log at once).
//
//   auto logs = std::make_shared<capture::CaptureWriter>();
//   logger::Log().SetWriter(logs);
//   ...
//   EXPECT_EQ(logs->Count("Opened position for BTCUSDC"), 1);
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logger/logger.h"

namespace capture {

class CaptureWriter : public logger::Writer {
 public:
  // While set, every write is refused with "disk full" and nothing is kept.
  std::atomic<bool> fail{false};

  utils::Error Write(std::string_view line) override {
    std::lock_guard lk(mu_);
    if (fail) return utils::Error("disk full");
    lines_.emplace_back(line);
    return {};
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lk(mu_);
    return lines_;
  }
  // How many lines contain text.
  int Count(std::string_view text) const {
    int n = 0;
    for (const auto& l : Lines()) n += l.find(text) != std::string::npos;
    return n;
  }
  void Clear() {
    std::lock_guard lk(mu_);
    lines_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace capture
