// The replay run.
#include "replay.h"

#include <simdjson.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <atomic>
#include <memory>
#include <thread>
#include <unordered_set>

#include "app/book_ticker_handler.h"
#include "app/registry.h"
#include "arbitrage/engine.h"
#include "arbitrage/orderbook.h"
#include "base/escape.h"
#include "base/modes.h"
#include "arbitrage/timers.h"
#include "arbitrage/triangle.h"
#include "client/decode.h"
#include "client/event.h"
#include "currency/pairs.h"
#include "logger/ansi.h"
#include "logger/colors.h"
#include "logger/journal.h"
#include "logger/logger.h"
#include "logger/rolling.h"
#include "recording.h"
#include "program/version.h"
#include "utils/config.h"
#include "utils/keys.h"

namespace replay {

namespace fs = std::filesystem;

namespace {

utils::Result<std::string> readFile(const std::string& path) {
  auto text = simdjson::padded_string::load(path);
  if (text.error()) return {"", utils::Error("read " + path + ": " + simdjson::error_message(text.error()))};
  return utils::Ok(std::string(std::string_view(text.value())));
}

// The configuration of the bot (.env and the environment), with the replay's overrides, in the
// replay's mode and simulation whatever the file says.
utils::Config loadConfig(const ReplayOptions& o) {
  utils::Config cfg = utils::LoadConfig();
  auto& g = *cfg.GeneralConfig;
  g.SimulationMode = true;
  g.TradingMode = o.mode;
  g.DebugMode = false;
  g.APIKey.clear();
  g.APISecret.clear();
  if (o.feeRate) g.FeeRate = *o.feeRate;
  if (o.orderAmount) cfg.TriangleConfig->OrderUSDCAmount = *o.orderAmount;
  if (o.simulationAmount) cfg.TriangleConfig->SimulationUSDCAmount = *o.simulationAmount;
  if (o.fills) g.SimulationFills = *o.fills;
  if (o.latencyMs) g.SimulationLatencyMs = *o.latencyMs;
  return cfg;
}

// The pair lists saved with the recording, when it has them; the bot's own otherwise.
void usePairListsOf(const std::string& dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().filename().string().rfind("pairs_", 0) == 0) {
      ::setenv("VELMORA_ROOT", fs::absolute(dir).c_str(), 1);
      return;
    }
  }
}

std::shared_ptr<logger::Writer> logFile(const fs::path& path) {
  return std::make_shared<logger::ANSIStripper>(std::make_shared<logger::RollingFile>(path.string()));
}

std::chrono::system_clock::time_point unixTime(arbitrage::TimerService::Nanos ns) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(ns));
}

// Decodes a frame as the streams do: combined form first, a single stream's event otherwise.
simdjson::error_code decode(simdjson::ondemand::parser& parser, const std::string& text,
                           client::BookTickerEvent& event) {
  auto err = client::DecodeBookTickerEvent(parser, text.data(), text.size(), text.capacity(), true, event);
  if (err && !client::DecodeBookTickerEvent(parser, text.data(), text.size(), text.capacity(), false, event))
    return simdjson::SUCCESS;
  return err;
}

}  // namespace

namespace {

// What the journal recorded during the replay, counted for the summary (any mode).
struct JournalCounts {
  std::atomic<uint64_t> executed{0}, opened{0}, closed{0};
  std::atomic<double> profit{0};
};
JournalCounts journalCounts;

void countRecord(const logger::JournalNote& n) {
  switch (n.kind) {
    case logger::JournalNote::Kind::kTriangleExecuted: journalCounts.executed.fetch_add(1); break;
    case logger::JournalNote::Kind::kPositionOpened: journalCounts.opened.fetch_add(1); return;
    case logger::JournalNote::Kind::kPositionClosed: journalCounts.closed.fetch_add(1); break;
  }
  journalCounts.profit.fetch_add(n.profit);
}

// The parts of a replay: the market, the clock, the journal, the mode over them.
struct Run {
  utils::Config cfg;
  client::ExchangeInfo info;
  std::vector<client::BookTicker> tickers;
  RecordingFiles files;
  std::shared_ptr<arbitrage::TimerService> timers = arbitrage::NewManualTimers(arbitrage::TimerService::Nanos(0));
  std::shared_ptr<logger::Logger> journal;
  std::shared_ptr<arbitrage::Orderbook> book;
  std::shared_ptr<arbitrage::Mode> mode;
  arbitrage::TriangleEngine::GatingCounts counts;
};

// The recording's files, exchange information and first prices.
utils::Error loadMarket(const ReplayOptions& o, Run& run) {
  auto [files, findErr] = FindRecording(o.recording);
  if (findErr) return findErr;
  if (!o.exchangeInfo.empty()) files.exchangeInfo = o.exchangeInfo;
  if (!o.bookTicker.empty()) files.bookTicker = o.bookTicker;
  run.files = files;
  auto [infoBody, infoErr] = readFile(files.exchangeInfo);
  if (infoErr) return infoErr;
  auto [info, decodeErr] = client::DecodeExchangeInfo(infoBody);
  if (decodeErr) return utils::Error(files.exchangeInfo + ": " + decodeErr.Text());
  auto [tickerBody, tickerErr] = readFile(files.bookTicker);
  if (tickerErr) return tickerErr;
  auto [tickers, tickersErr] = client::DecodeBookTickers(tickerBody);
  if (tickersErr) return utils::Error(files.bookTicker + ": " + tickersErr.Text());
  run.info = std::move(info);
  run.tickers = std::move(tickers);
  return {};
}

// The log and the journal in the log directory, both on the recording's clock.
utils::Error openLogs(const ReplayOptions& o, Run& run, ReplaySummary& s) {
  std::error_code ec;
  fs::create_directories(o.logDir, ec);
  if (ec) return utils::Error("create " + o.logDir + ": " + ec.message());
  auto clock = [timers = run.timers] { return unixTime(timers->Now()); };
  logger::Log().SetWriter(logFile(fs::path(o.logDir) / "replay.log"));
  logger::Log().SetClock(clock);
  run.journal = std::make_shared<logger::Logger>(logFile(fs::path(o.logDir) / "simulated-trades.log"));
  run.journal->SetClock(clock);
  s.journal = (fs::path(o.logDir) / "simulated-trades.log").string();
  return {};
}

// Start-up as the bot's: the order book from the symbol rules and the first prices, then the
// mode from the registry over the replay's parts, prepared and started.
utils::Error startMode(const ReplayOptions& o, const ModeEntry& entry, Run& run, ReplaySummary& s) {
  run.book = arbitrage::BuildOrderBook(run.info, nullptr, run.cfg);
  auto [rows, snapErr] = run.book->WriteSnapshot(run.tickers, (fs::path(o.logDir) / "replay-orderbook.csv").string());
  if (snapErr) return snapErr;
  logger::InfoFmt("OrderBook filled with %d symbols.", rows);
  // From here on the recording's clock stamps the prices (the snapshot's kept the wall clock).
  run.book->Now = [timers = run.timers] { return unixTime(timers->Now()); };
  arbitrage::ModeContext context;
  context.config = run.cfg;
  context.book = run.book;
  context.journal = run.journal;
  context.now = [timers = run.timers] { return unixTime(timers->Now()); };
  context.timers = run.timers;
  context.replay = true;
  run.mode = entry.make(context);
  if (auto* engine = dynamic_cast<arbitrage::TriangleEngine*>(run.mode.get())) engine->Counts = &run.counts;
  if (!run.mode->Prepare()) return utils::Error("the " + std::string(entry.name) + " mode did not prepare");
  if (!run.mode->Start()) return utils::Error("the " + std::string(entry.name) + " mode did not start");
  if (auto* engine = dynamic_cast<arbitrage::TriangleEngine*>(run.mode.get())) s.triangles = engine->Triangles().size();
  s.symbols = run.book->Symbols.size();
  run.book->Listener = run.mode.get();
  return {};
}

// Moves the recording's clock to t: the mode's period ticks due by then fire, each at its own
// time, and the cooldowns due by then end, in time order.
void advanceTo(Run& run, int64_t t, int64_t& nextTick) {
  const int64_t period = std::chrono::nanoseconds(run.mode->Period()).count();
  while (period > 0 && nextTick <= t) {
    run.timers->AdvanceTo(arbitrage::TimerService::Nanos(nextTick));
    run.mode->TimerFired();
    nextTick += period;
  }
  run.timers->AdvanceTo(arbitrage::TimerService::Nanos(t));
}

// Realistic fills still in flight at the end of the recording fill on its last book: the clock
// moves on by the three legs' latency (and the cooldowns due by then end, as they would have).
void finishFills(Run& run, const ReplaySummary& s) {
  const auto& g = *run.cfg.GeneralConfig;
  if (!g.RealisticFills() || s.frames == 0) return;
  const auto legs = std::chrono::nanoseconds(std::chrono::milliseconds(3 * g.SimulationLatencyMs));
  run.timers->AdvanceTo(arbitrage::TimerService::Nanos(s.lastNs) + legs);
}

// Every frame, the first one given, through the bot's stream handler on the recording's clock.
void replayFrames(const ReplayOptions& o, Run& run, RecordingReader& reader, Frame frame, bool any,
                  int64_t clockStart, ReplaySummary& s) {
  const BookTickerHandler handler{run.book};
  simdjson::ondemand::parser parser;
  std::unordered_set<std::string> updated;
  const auto wallStart = std::chrono::steady_clock::now();
  int64_t nextTick = clockStart + std::chrono::nanoseconds(run.mode->Period()).count();
  for (bool more = any; more; more = reader.Next(frame)) {
    advanceTo(run, frame.recvNs, nextTick);
    if (o.speed > 0) {
      std::this_thread::sleep_until(wallStart + std::chrono::nanoseconds(static_cast<int64_t>(
                                                    static_cast<double>(frame.recvNs - s.firstNs) / o.speed)));
    }
    s.lastNs = frame.recvNs;
    client::BookTickerEvent event;
    if (auto err = decode(parser, frame.text, event)) {
      ++s.undecodable;
      handler.HandleError(utils::Error(std::string("stream decode: ") + simdjson::error_message(err)));
    } else {
      if (run.book->Find(event.Symbol)) updated.emplace(event.Symbol);
      handler.HandleBookTickerEvent(event);
    }
    ++s.frames;
  }
  s.symbolsUpdated = updated.size();
}

}  // namespace

utils::Result<ReplaySummary> RunReplay(const ReplayOptions& o) {
  using R = utils::Result<ReplaySummary>;
  ReplaySummary s;
  s.mode = o.mode;
  const ModeEntry* entry = FindMode(o.mode);
  if (!entry) return R{s, utils::Error("unknown mode " + utils::Quoted(o.mode) + ": not " + ModeNameList())};
  Run run;
  if (auto err = loadMarket(o, run)) return R{s, err};
  run.cfg = loadConfig(o);
  if (auto err = run.cfg.GeneralConfig->SimulationFillsErr) return R{s, err};
  if (auto err = run.cfg.GeneralConfig->SimulationLatencyErr) return R{s, err};
  usePairListsOf(run.files.dir);
  currency::FillPairs();
  if (auto err = openLogs(o, run, s)) return R{s, err};

  RecordingReader reader(run.files.frames, o.allowDamaged);
  Frame first;
  const bool any = reader.Next(first);
  // The run begins when the recorder began (as a live bot's cycles count from when its streams
  // opened, not from the first price that came), or at the first frame when that is not known.
  int64_t clockStart = any ? first.recvNs : 0;
  if (const int64_t started = RecordingStart(run.files.dir); any && started > 0 && started < clockStart)
    clockStart = started;
  if (any) run.timers->AdvanceTo(arbitrage::TimerService::Nanos(clockStart));
  logger::JournalRunStart(*run.journal, utils::RunHeaderOf(run.cfg, program::VersionLine("velmora-replay")));
  journalCounts.executed = 0, journalCounts.opened = 0, journalCounts.closed = 0, journalCounts.profit = 0;
  logger::AddJournalObserver(countRecord);
  if (auto err = startMode(o, *entry, run, s)) {
    logger::RemoveJournalObserver(countRecord);
    return R{s, err};
  }

  if (any) s.firstNs = first.recvNs;
  replayFrames(o, run, reader, std::move(first), any, clockStart, s);
  finishFills(run, s);
  run.mode->Stop();  // cooldowns still running end with the replay, as with the bot
  run.book->Listener = nullptr;
  logger::RemoveJournalObserver(countRecord);

  s.damaged = reader.Damaged();
  s.untimed = reader.Untimed();
  s.evaluations = run.counts.Evaluations.load();
  s.opportunities = run.counts.Opportunities.load();
  s.executions = journalCounts.executed.load() + journalCounts.closed.load();
  s.opened = journalCounts.opened.load();
  s.profit = journalCounts.profit.load();
  if (reader.Err())
    return R{s, utils::Error("the recording cannot be read whole: " + reader.Err().Text() +
                             " (--allow-damaged replays what can be read)")};
  return utils::Ok(s);
}

std::string FormatSummary(const ReplaySummary& s) {
  auto stamp = [](int64_t ns) {
    std::string out;
    std::time_t t = static_cast<std::time_t>(ns / 1'000'000'000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return std::string(buf);
  };
  // A recording without receive times has no clock of its own: say how it was set.
  std::string untimed;
  if (s.untimed)
    untimed = "receive times                none for " + std::to_string(s.untimed) +
              " frames: set 10 ms apart\n";
  // What the mode did: triangle mode's gating, or the positions of grid and normal mode.
  char what[512];
  if (s.mode == utils::kTriangleMode) {
    std::snprintf(what, sizeof what,
                  "triangles                    %zu\n"
                  "triangle evaluations         %llu\n"
                  "opportunities over %-9g %llu\n"
                  "simulated executions         %llu\n",
                  s.triangles, static_cast<unsigned long long>(s.evaluations), arbitrage::Triangle::kProfitThreshold,
                  static_cast<unsigned long long>(s.opportunities), static_cast<unsigned long long>(s.executions));
  } else {
    std::snprintf(what, sizeof what,
                  "positions opened             %llu\n"
                  "positions closed             %llu\n",
                  static_cast<unsigned long long>(s.opened), static_cast<unsigned long long>(s.executions));
  }
  char buf[2048];
  std::snprintf(buf, sizeof buf,
                "mode                         %s\n"
                "recorded                     %s to %s (%.1f s)\n"
                "frames                       %llu (%llu line%s not readable, %llu not decodable)\n"
                "%s"
                "symbols                      %zu (%zu updated by the frames)\n"
                "%s"
                "total simulated profit       %.6f USDC\n"
                "journal                      %s\n",
                s.mode.c_str(), s.frames ? stamp(s.firstNs).c_str() : "-", s.frames ? stamp(s.lastNs).c_str() : "-",
                static_cast<double>(s.lastNs - s.firstNs) / 1e9, static_cast<unsigned long long>(s.frames),
                static_cast<unsigned long long>(s.damaged), s.damaged == 1 ? "" : "s",
                static_cast<unsigned long long>(s.undecodable), untimed.c_str(), s.symbols, s.symbolsUpdated, what,
                s.profit, s.journal.c_str());
  return buf;
}

}  // namespace replay
