/*
 * Feeds quotes into the exchange from one background thread, either by replaying frames loaded
 * from files or by stepping a generated price walk. StartReplay loads every frame before starting
 * the thread, so file and format errors return to the caller. The replay thread waits for enough
 * stream connections and an optional delay. It then sends recorded frames, with their stream name
 * and original bytes, through PublishFrames, or bare quotes through SetQuotes, paced by the speed.
 * Stop and the thread share mu_, cv_ and stop_: every wait goes through WaitFor, which returns
 * early on Stop, and Stop joins the thread.
 */
#include "feed.h"

#include "market_data.h"

#include <simdjson.h>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

namespace localx {
namespace {

struct Frame {
  // For bare frames this is either the tsv timestamp minus the file's first, or a fixed 10 ms
  // spacing by position.
  double at = 0;  // seconds from the first frame
  Quote quote;
};

// Accepts either the combined form {"stream":...,"data":{...}} or a bare object. It needs string
// fields s, b, B, a and A, each amount passing ParseAmount. The symbol is written before the
// amounts are checked, so *q may be partly set on false.
bool DecodeFrame(simdjson::dom::parser& parser, const std::string& text, Quote* q) {
  simdjson::dom::element doc;
  if (parser.parse(text).get(doc)) return false;
  simdjson::dom::element data;
  // When there is no "data" member, the document itself is read as the quote.
  if (doc["data"].get(data)) data = doc;
  std::string_view s, b, bq, a, aq;
  if (data["s"].get_string().get(s) || data["b"].get_string().get(b) || data["B"].get_string().get(bq) ||
      data["a"].get_string().get(a) || data["A"].get_string().get(aq))
    return false;
  q->symbol = std::string(s);
  return ParseAmount(b, &q->bid) == ParseStatus::kOk && ParseAmount(bq, &q->bid_qty) == ParseStatus::kOk &&
         ParseAmount(a, &q->ask) == ParseStatus::kOk && ParseAmount(aq, &q->ask_qty) == ParseStatus::kOk;
}

}  // namespace

bool Feed::Stopping() {
  std::lock_guard lock(mu_);
  return stop_;
}

bool Feed::WaitFor(double seconds) {
  std::unique_lock lock(mu_);
  // The predicate guards against spurious wakeups. Returns true when the full time passed without
  // a stop, and false at once if stop_ is already set or becomes set.
  return !cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stop_; });
}

void Feed::Stop() {
  {
    std::lock_guard lock(mu_);
    // Setting the flag under the lock before notifying means a thread between its check and its
    // wait cannot miss the wake.
    stop_ = true;
  }
  cv_.notify_all();
  // The join happens outside the lock because the thread's WaitFor and Stopping need mu_.
  if (thread_.joinable()) thread_.join();
}

// raw and raw_ns are parallel and have one entry per recorded frame. After a successful Load,
// exactly one of bare and raw is non-empty.
struct ReplayFrames {
  std::vector<Frame> bare;  // sent through SetQuotes
  std::vector<Exchange::RawFrame> raw;
  std::vector<int64_t> raw_ns;
};

namespace {

// The frames files of a recording directory in order, or the one file given.
std::vector<std::string> FramesFiles(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A path that is not a directory, or whose status cannot be read, is taken as a single file;
  // that is how a .tsv file is loaded.
  if (!fs::is_directory(path, ec)) return {path};
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(path, ec)) {
    std::string name = e.path().filename().string();
    bool jsonl = name.size() > 11 && name.rfind("frames-", 0) == 0 &&
                 (name.ends_with(".jsonl") || name.ends_with(".jsonl.gz"));
    if (jsonl) files.push_back(e.path().string());
  }
  // Replay order is path order, so a recording's file names must sort in time order.
  std::sort(files.begin(), files.end());
  return files;
}

// Reads lines of a plain or gzip file (zlib reads both).
class LineReader {
 public:
  // gzopen also reads uncompressed files as they are, so one reader serves .jsonl, .jsonl.gz and
  // .tsv.
  explicit LineReader(const std::string& path) : f_(gzopen(path.c_str(), "rb")) {}
  ~LineReader() {
    if (f_) gzclose(f_);
  }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  bool ok() const { return f_ != nullptr; }
  bool Next(std::string* line) {
    line->clear();
    char buf[65536];
    // A line longer than the buffer arrives in several pieces, and they are appended until one
    // ends in a newline.
    while (gzgets(f_, buf, sizeof buf)) {
      size_t n = std::strlen(buf);
      line->append(buf, n);
      if (n > 0 && buf[n - 1] == '\n') {
        line->pop_back();
        return true;
      }
    }
    // A last line without a newline is still returned. At end of file with nothing read, this
    // returns false, which ends the caller's loop.
    return !line->empty();
  }

 private:
  gzFile f_;
};

// One recording line: {"recv_ns":N,"frame":"..."}. false when the line is not one.
bool DecodeRecorded(simdjson::dom::parser& parser, const std::string& line, int64_t* ns, std::string* frame) {
  simdjson::dom::element doc;
  if (parser.parse(line).get(doc)) return false;
  std::string_view f;
  // recv_ns must be an integer and frame a JSON string holding the exchange's frame text.
  if (doc["recv_ns"].get_int64().get(*ns) || doc["frame"].get_string().get(f)) return false;
  *frame = std::string(f);
  return true;
}

bool ToRawFrame(simdjson::dom::parser& parser, std::string frame, Exchange::RawFrame* out) {
  simdjson::dom::element doc;
  if (parser.parse(frame).get(doc)) return false;
  std::string_view stream;
  simdjson::dom::element data;
  // Only combined frames with a stream name and a data member qualify, and the data must also
  // decode as a quote.
  if (doc["stream"].get_string().get(stream) || doc["data"].get(data)) return false;
  if (!DecodeFrame(parser, frame, &out->quote)) return false;
  out->stream = std::string(stream);
  // The minified data and the original combined text are kept in shared strings, so copies of the
  // frame share the bytes.
  out->data = std::make_shared<const std::string>(simdjson::minify(data));
  out->combined = std::make_shared<const std::string>(std::move(frame));
  return true;
}

std::string Load(const std::string& path, bool rename, ReplayFrames* out) {
  std::vector<std::string> files = FramesFiles(path);
  if (files.empty()) return "no frames files in " + path;
  simdjson::dom::parser parser, frame_parser;
  std::string line, frame;
  for (const std::string& file : files) {
    LineReader in(file);
    if (!in.ok()) return "cannot read " + file;
    const bool tsv = file.ends_with(".tsv");
    // For tsv files, times are measured from the first data line of each file.
    double first = -1;
    while (in.Next(&line)) {
      if (line.empty()) continue;
      int64_t ns = 0;
      // A line that is not a recording line falls through and is tried as a bare frame.
      if (!tsv && DecodeRecorded(parser, line, &ns, &frame)) {
        Exchange::RawFrame r;
        // Recording lines whose frame is not a decodable combined quote are skipped without an
        // error.
        if (!ToRawFrame(frame_parser, std::move(frame), &r)) continue;
        out->raw.push_back(std::move(r));
        out->raw_ns.push_back(ns);
        continue;
      }
      Frame f;
      std::string text = line;
      if (tsv) {
        size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        char* end = nullptr;
        double t = std::strtod(line.c_str(), &end);
        // strtod must stop exactly at the tab: "12.5\t{...}" passes, while a header such as
        // "time\t..." is skipped. With the first time at 10.0, that line gets at 2.5.
        if (end != line.c_str() + tab) continue;  // header line
        if (first < 0) first = t;
        f.at = t - first;
        text = line.substr(tab + 1);
      } else {
        // Bare JSON lines are spaced 10 ms apart by their kept position; the third kept frame is
        // due at 0.02 s.
        f.at = 0.01 * static_cast<double>(out->bare.size());
      }
      if (!DecodeFrame(frame_parser, text, &f.quote)) continue;
      // Quotes whose symbol RenameBareSymbol rejects are dropped.
      if (rename && !RenameBareSymbol(f.quote.symbol, &f.quote.symbol)) continue;
      out->bare.push_back(std::move(f));
    }
  }
  // A file set that yields nothing fails, as does one mixing both kinds; the senders rely on
  // exactly one kind being present.
  if (out->bare.empty() && out->raw.empty()) return "no frames in " + path;
  if (!out->bare.empty() && !out->raw.empty()) return "recorded and bare frames mixed in " + path;
  return {};
}

}  // namespace

std::string Feed::StartReplay(const ReplayOptions& o) {
  if (thread_.joinable()) return "a feed is already running";
  // Written as a negation so that NaN is refused as well.
  if (!(o.speed >= 0)) return "replay speed must not be negative";
  auto loaded = std::make_shared<ReplayFrames>();
  if (std::string err = Load(o.path, o.rename_usdt_to_usdc, loaded.get()); !err.empty()) return err;
  // The lambda holds its own copy of the options and a shared_ptr to the frames, keeping both
  // alive for the whole run.
  thread_ = std::thread([this, o, loaded] { RunReplay(o, *loaded); });
  return {};
}

void Feed::RunReplay(const ReplayOptions& o, const ReplayFrames& loaded) {
  auto tell = [&](const std::string& what) {
    if (o.report) o.report(what);
  };
  // Polls every 10 ms until enough streams are connected; Stop ends the wait and the replay.
  while (exchange_.StreamCount() < o.after_streams)
    if (!WaitFor(0.01)) return;
  if (o.delay_ms > 0 && !WaitFor(double(o.delay_ms) / 1000.0)) return;
  tell("replay started");
  // nullopt means the replay was stopped, so no finished report is sent.
  std::optional<size_t> sent = loaded.raw.empty() ? SendBare(o, loaded) : SendRecorded(o, loaded);
  if (sent) tell("replay finished: " + std::to_string(*sent) + " frames");
}

bool Feed::WaitUntilDue(const ReplayOptions& o, std::chrono::steady_clock::time_point start, double at) {
  if (o.speed > 0) {
    // Frame times are scaled by the speed: at speed 2, a frame recorded at 3 s is due 1.5 s after
    // start, so with 1.0 s already gone the wait is 0.5 s. Speed 0 sends without waiting.
    double wait = at / o.speed - std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (wait > 0 && !WaitFor(wait)) return false;
  }
  return !Stopping();
}

Backpressure Feed::ReplayBackpressure(double speed) {
  // Faster than real time a slow stream is waited for: a replay never drops
  // frames. At the recorded pace a slow stream is dropped, as the exchange does.
  return speed == 0 || speed > 1 ? Backpressure::kWaitForRoom : Backpressure::kDropSlow;
}

std::optional<size_t> Feed::SendRecorded(const ReplayOptions& o, const ReplayFrames& loaded) {
  const auto start = std::chrono::steady_clock::now();
  const auto& raw = loaded.raw;
  // front() is only reached when raw is non-empty, which Load and RunReplay's choice of sender
  // ensure.
  const int64_t first_ns = loaded.raw_ns.front();
  const Backpressure mode = ReplayBackpressure(o.speed);
  // At full speed frames go out in small batches, one exchange lock each.
  const size_t batch = o.speed == 0 ? 64 : 1;
  for (size_t i = 0; i < raw.size(); i += batch) {
    // Only each batch's first frame is timed, which loses nothing because batches exceed 1 only at
    // speed 0, where nothing waits.
    if (!WaitUntilDue(o, start, double(loaded.raw_ns[i] - first_ns) / 1e9)) return std::nullopt;
    size_t n = std::min(batch, raw.size() - i);
    // The stop predicate lets a wait for room end when Stop is called.
    if (!exchange_.PublishFrames(&raw[i], n, mode, [this] { return Stopping(); })) return std::nullopt;
  }
  return raw.size();
}

std::optional<size_t> Feed::SendBare(const ReplayOptions& o, const ReplayFrames& loaded) {
  const auto start = std::chrono::steady_clock::now();
  const Backpressure mode = ReplayBackpressure(o.speed);
  for (const Frame& f : loaded.bare) {
    if (!WaitUntilDue(o, start, f.at)) return std::nullopt;
    // One quote per SetQuotes call, each timed on its own.
    if (!exchange_.SetQuotes({f.quote}, mode, [this] { return Stopping(); })) return std::nullopt;
  }
  return loaded.bare.size();
}

std::string Feed::StartGenerator(const GeneratorOptions& o) {
  if (thread_.joinable()) return "a feed is already running";
  // Written as a negation so that NaN and zero are both refused.
  if (!(o.rate_hz > 0)) return "generator rate must be positive";
  std::string error;
  std::optional<PriceWalk> walk = PriceWalk::Create(exchange_, o, &error);
  if (!walk) return error;
  // The walk is moved into a mutable lambda so Step can advance it. The period is 1 / rate_hz
  // seconds, for example 0.25 s at 4 Hz.
  thread_ = std::thread([this, walk = std::move(*walk), period = 1.0 / o.rate_hz]() mutable {
    while (WaitFor(period)) {
      std::vector<Quote> quotes = walk.Step();
      // A step that yields no quotes publishes nothing.
      if (!quotes.empty()) exchange_.SetQuotes(quotes);
    }
  });
  return {};
}

}  // namespace localx
