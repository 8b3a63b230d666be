// The recording run.
#include "recorder.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "app/populator_run.h"
#include "app/signals.h"
#include "app/streams.h"
#include "arbitrage/orderbook.h"
#include "base/text.h"
#include "client/client.h"
#include "client/decode.h"
#include "client/stream.h"
#include "currency/pairs.h"
#include "frame_writer.h"
#include "logger/json.h"
#include "logger/logger.h"
#include "utils/config.h"
#include "utils/utils.h"

namespace record {

namespace fs = std::filesystem;

std::string WithoutCredentials(const std::string& url) {
  std::string out = url.substr(0, url.find_first_of("?#"));
  size_t scheme = out.find("://");
  size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
  size_t hostEnd = out.find('/', hostStart);
  // The search runs backwards from the first '/' after the host, so an '@' in the path is ignored.
  // Without a path, the whole string is searched.
  size_t at = out.rfind('@', hostEnd == std::string::npos ? out.size() : hostEnd);
  // An '@' before hostStart lies in the scheme and is left alone.
  if (at != std::string::npos && at >= hostStart) out.erase(hostStart, at + 1 - hostStart);
  return out;
}

namespace {

int64_t unixNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

utils::Error writeFile(const fs::path& path, const std::string& body) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << body;
  out.close();
  // The stream state is checked after close, so a failed flush at close also counts as a write
  // error.
  if (!out) return utils::Error("write " + path.string());
  return {};
}

// The directory, created when missing; one that already holds frames is refused.
utils::Error prepareDirectory(const std::string& dir) {
  std::error_code ec;
  // create_directories also succeeds when the directory already exists.
  fs::create_directories(dir, ec);
  if (ec) return utils::Error("create " + dir + ": " + ec.message());
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    // Any name with the writer's "frames-" prefix refuses the directory, so the writer's exclusive
    // creates never meet an earlier recording's files.
    if (entry.path().filename().string().rfind("frames-", 0) == 0)
      return utils::Error(dir + " already holds a recording");
  }
  // If the iterator could not open the directory, the loop ran zero times and ec holds the reason.
  if (ec) return utils::Error("read " + dir + ": " + ec.message());
  return {};
}

// Copies the pair lists the order book was built from, so that a replay reads the same.
void copyPairLists(const fs::path& dir) {
  const std::string root = utils::GetRoot();
  for (const auto& quote : currency::QuoteCurrencies) {
    const std::string name = "pairs_" + utils::Lower(quote.Symbol) + ".txt";
    std::error_code ec;
    // Each copy's error is discarded, so a missing list is simply not copied and the run goes on.
    fs::copy_file(fs::path(root) / name, dir / name, fs::copy_options::overwrite_existing, ec);
  }
}

// Builds recording.json as one JSON line. start_ns is the field the replay reads as the
// recording's start; the stream address passes through WithoutCredentials first.
std::string metadata(int64_t startNs, const std::string& streamURL, size_t symbols, size_t streams, bool gzip) {
  std::string out = "{\"start_time\":\"";
  logger::AppendRFC3339(out, std::chrono::system_clock::time_point(
                                 std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                     std::chrono::nanoseconds(startNs))));
  out += "\",\"start_ns\":" + std::to_string(startNs);
  out += ",\"stream_url\":";
  logger::AppendJSONString(out, WithoutCredentials(streamURL));
  out += ",\"symbols\":" + std::to_string(symbols);
  out += ",\"streams\":" + std::to_string(streams);
  out += ",\"symbols_per_stream\":" + std::to_string(client::kSymbolsPerCombinedStream);
  out += std::string(",\"gzip\":") + (gzip ? "true" : "false") + "}\n";
  return out;
}

// Waits for a signal or for every stream to end.
class Waiter {
 public:
  void Signalled() {
    {
      std::lock_guard lock(mu_);
      signalled_ = true;
    }
    cv_.notify_all();
  }
  void StreamEnded() {
    {
      std::lock_guard lock(mu_);
      ++ended_;
    }
    cv_.notify_all();
  }
  // true: a signal; false: all streams ended.
  bool Wait(size_t streams) {
    std::unique_lock lock(mu_);
    // The predicate also covers a notify that came before the wait. With zero streams, ended_ >= 0
    // already holds, so Wait returns false at once.
    cv_.wait(lock, [&] { return signalled_ || ended_ >= streams; });
    // When a signal and the last stream's end have both happened, the signal is reported.
    return signalled_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool signalled_ = false;
  size_t ended_ = 0;
};

void say(const std::string& text) { std::fprintf(stderr, "velmora-record: %s\n", text.c_str()); }

}  // namespace

utils::Result<RecordSummary> RunRecorder(const RecordOptions& options) {
  using R = utils::Result<RecordSummary>;
  RecordSummary summary;
  if (options.runPopulator) {
    bool interrupted = false;
    if (auto err = RunPopulator(&interrupted); err) {
      logger::Error(err);
      logger::WarningFmt("There was an error running the populator. Some pairs might be outdated.");
    }
    // Stopped while the populator ran (it was told too, and has ended): nothing recorded.
    if (interrupted) return R{summary, {}};
  }
  utils::Config cfg = utils::LoadConfig();
  // Only public data is read: no key is needed, so none is kept.
  cfg.GeneralConfig->APIKey.clear();
  cfg.GeneralConfig->APISecret.clear();
  currency::FillPairs();

  auto api = std::make_shared<client::Client>("", "", cfg.GeneralConfig->APIURL);
  auto [infoBody, infoErr] = api->Get("/api/v3/exchangeInfo");
  if (infoErr) return R{summary, infoErr};
  auto [info, decodeErr] = client::DecodeExchangeInfo(infoBody);
  if (decodeErr) return R{summary, decodeErr};
  auto [tickerBody, tickerErr] = api->Get("/api/v3/ticker/bookTicker");
  if (tickerErr) return R{summary, tickerErr};

  // The order book triangle mode would build, for its symbols in its table order.
  auto book = arbitrage::BuildOrderBook(info, nullptr, cfg);
  std::vector<std::string> symbols;
  symbols.reserve(book->Symbols.size());
  // Symbols are taken in the book's iteration order, so the chunk boundaries below follow that
  // order.
  for (const auto& [key, symbol] : book->Symbols) symbols.push_back(key);
  summary.symbols = symbols.size();
  // Ceiling division: 301 symbols at 150 per stream gives 3 streams.
  summary.streams = (symbols.size() + client::kSymbolsPerCombinedStream - 1) / client::kSymbolsPerCombinedStream;

  // The directory is touched only after the exchange has answered, so an unreachable exchange
  // leaves nothing on disk.
  if (auto err = prepareDirectory(options.dir)) return R{summary, err};
  const fs::path dir(options.dir);
  // Wall-clock time, the same clock as the frames' receive times.
  const int64_t startNs = unixNowNs();
  // The initializer list evaluates all three calls before the loop, so every file is attempted;
  // the loop then returns the first error.
  for (auto err : {writeFile(dir / "exchangeinfo.json", infoBody), writeFile(dir / "bookticker.json", tickerBody),
                   writeFile(dir / "recording.json", metadata(startNs, cfg.GeneralConfig->StreamURL, symbols.size(),
                                                              summary.streams, options.gzip))}) {
    if (err) return R{summary, err};
  }
  copyPairLists(dir);

  // The flush period and buffer size keep their FrameWriterOptions defaults.
  FrameWriter writer({options.dir, options.maxFileBytes, options.gzip});
  Waiter waiter;
  // The handler only wakes the waiter; stopping the streams happens on this thread afterwards.
  SignalCatcher catcher([&](int, int) { waiter.Signalled(); });
  auto onFrame = [&writer](std::string_view frame) {
    const int64_t at = unixNowNs();
    // A write error is logged and the stream goes on; the writer keeps returning its first error
    // for later frames.
    if (auto err = writer.Write(at, frame)) logger::Error(err);
  };
  auto onError = [](const utils::Error& err) { logger::Error(err); };

  const StreamSettings settings = CombinedStreams(*cfg.GeneralConfig);
  std::vector<std::shared_ptr<client::Stream>> streams;
  utils::Error openErr;
  // Opening stops at the first failure. Streams opened before it are stopped and waited for below.
  for (size_t i = 0; i < symbols.size() && !openErr; i += client::kSymbolsPerCombinedStream) {
    std::vector<std::string> chunk(symbols.begin() + i,
                                   symbols.begin() + std::min(symbols.size(), i + client::kSymbolsPerCombinedStream));
    auto [stream, err] = client::OpenCombinedFrameStream(settings.endpoint, chunk, onFrame, onError);
    if (err) {
      openErr = err;
      break;
    }
    stream->OnDone([&waiter] { waiter.StreamEnded(); });
    streams.push_back(stream);
  }
  if (!openErr) {
    say("recording " + std::to_string(symbols.size()) + " symbols in " + std::to_string(streams.size()) +
        " streams to " + options.dir + " (Ctrl-C stops)");
    // Waits for the streams actually opened, which matches the number counted in StreamEnded.
    if (!waiter.Wait(streams.size())) say("every stream has ended");
  }
  // Every stream is told to stop before any is waited for. The writer closes only after all waits,
  // because Write after Close is refused.
  for (auto& s : streams) s->Stop();
  for (auto& s : streams) s->WaitDone();
  utils::Error closeErr = writer.Close();
  summary.frames = writer.Frames();
  summary.files = writer.Files();
  // An open error wins over a close error. The frame and file counts are filled in either way.
  if (openErr) return R{summary, openErr};
  return R{summary, closeErr};
}

}  // namespace record
