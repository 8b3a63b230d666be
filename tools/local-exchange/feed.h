#pragma once
// Price feeds that move the local exchange's market: a replay of a recorded
// combined stream, and a seeded generator with optional injected mispricings.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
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

struct ReplayFrames;  // the frames of a replay, read before it starts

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
  // Faster than real time (speed above 1, or 0) it waits for slow stream
  // connections instead of having them dropped.
  std::string StartReplay(const ReplayOptions& options);
  std::string StartReplay(const std::string& path, double speed, bool rename_usdt_to_usdc = false) {
    return StartReplay(ReplayOptions{path, speed, rename_usdt_to_usdc, 0, 0, {}});
  }
  std::string StartGenerator(const GeneratorOptions& options);
  void Stop();

 private:
  // Waits up to seconds; false when asked to stop.
  bool WaitFor(double seconds);
  bool Stopping();

  // The replay's thread: waits for its streams, sends, and reports.
  void RunReplay(const ReplayOptions& o, const ReplayFrames& loaded);
  // Send every frame when due; the count sent, or nothing when stopped first.
  std::optional<size_t> SendRecorded(const ReplayOptions& o, const ReplayFrames& loaded);
  std::optional<size_t> SendBare(const ReplayOptions& o, const ReplayFrames& loaded);
  // Waits until `at` seconds (of the recording) after start at the replay's
  // speed; false when asked to stop.
  bool WaitUntilDue(const ReplayOptions& o, std::chrono::steady_clock::time_point start, double at);
  static Backpressure ReplayBackpressure(double speed);

  Exchange& exchange_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace localx
