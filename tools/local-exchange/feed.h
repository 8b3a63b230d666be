#pragma once
// Price feeds that move the local exchange's market: a replay of a recorded
// combined stream, and a seeded generator with optional injected mispricings.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "exchange.h"
#include "generator.h"

namespace localx {

struct ReplayOptions {
  // A recording directory (frames-*.jsonl or frames-*.jsonl.gz, in name order) or one
  // frames file; see StartReplay for the forms a file may take.
  std::string path;
  double speed = 1;  // times the recorded pace; 0: as fast as the subscribers take them
  bool rename_usdt_to_usdc = false;
  // Waits until this many stream connections are open before the first frame.
  size_t after_streams = 0;
  int64_t delay_ms = 0;  // then waits this long
  // Told "replay started" and "replay finished: N frames" (from the feed's thread).
  std::function<void(const std::string&)> report;
};

// Runs one background thread; stops at destruction or Stop().
class Feed {
 public:
  explicit Feed(Exchange& exchange) : exchange_(exchange) {}
  ~Feed() { Stop(); }
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;

  // Replays recorded frames, speed times faster than recorded. A recording line
  // {"recv_ns":N,"frame":"..."} (plain or gzip) is sent exactly as recorded at its
  // receive time; an older bare frame a line (.jsonl, 10 ms apart) or a .recv.tsv line
  // (receive time in seconds, tab, frame) is sent as the exchange's own event.
  // Returns an error text, empty on success. With rename_usdt_to_usdc, symbols of
  // bare frames follow the market's rename (recorded frames are sent as they are).
  std::string StartReplay(const ReplayOptions& options);
  std::string StartReplay(const std::string& path, double speed, bool rename_usdt_to_usdc = false) {
    return StartReplay(ReplayOptions{path, speed, rename_usdt_to_usdc, 0, 0, {}});
  }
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
