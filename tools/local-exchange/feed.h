#pragma once
// Price feeds that move the local exchange's market: a replay of a recorded
// combined stream, and a seeded generator with optional injected mispricings.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "exchange.h"

namespace localx {

struct GeneratorOptions {
  double rate_hz = 0;         // price moves per second
  uint64_t seed = 1;
  double inject_rate_hz = 0;  // mispricings per second
  double step = 0.0005;       // relative size of one value move
  double mispricing = 0.02;   // relative size of an injected mispricing
};

// Runs one background thread; stops at destruction or Stop().
class Feed {
 public:
  explicit Feed(Exchange& exchange) : exchange_(exchange) {}
  ~Feed() { Stop(); }
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;

  // Replays frames of a .jsonl (one frame a line, sent 10 ms apart at speed 1)
  // or .recv.tsv file (receive time, tab, frame: sent at the recorded pace),
  // speed times faster. Returns an error text, empty on success.
  // With rename_usdt_to_usdc, frame symbols follow the market's rename.
  std::string StartReplay(const std::string& path, double speed, bool rename_usdt_to_usdc = false);
  std::string StartGenerator(const GeneratorOptions& options);
  void Stop();

 private:
  // Waits up to seconds; false when asked to stop.
  bool WaitFor(double seconds);

  Exchange& exchange_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace localx
