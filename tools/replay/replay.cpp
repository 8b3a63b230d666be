// The replay run.
#include "replay.h"

#include <simdjson.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>
#include <unordered_set>

#include "app/book_ticker_handler.h"
#include "arbitrage/orderbook.h"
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

// The configuration of the bot (.env and the environment), with the replay's overrides,
// in triangle mode and simulation whatever the file says.
utils::Config loadConfig(const ReplayOptions& o) {
  utils::Config cfg = utils::LoadConfig();
  auto& g = *cfg.GeneralConfig;
  g.SimulationMode = true;
  g.TradingMode = utils::kTriangleMode;
  g.DebugMode = false;
  g.APIKey.clear();
  g.APISecret.clear();
  if (o.feeRate) g.FeeRate = *o.feeRate;
  if (o.orderAmount) cfg.TriangleConfig->OrderUSDCAmount = *o.orderAmount;
  if (o.simulationAmount) cfg.TriangleConfig->SimulationUSDCAmount = *o.simulationAmount;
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

utils::Result<ReplaySummary> RunReplay(const ReplayOptions& o) {
  using R = utils::Result<ReplaySummary>;
  ReplaySummary s;
  auto [files, findErr] = FindRecording(o.recording);
  if (findErr) return R{s, findErr};
  if (!o.exchangeInfo.empty()) files.exchangeInfo = o.exchangeInfo;
  if (!o.bookTicker.empty()) files.bookTicker = o.bookTicker;
  auto [infoBody, infoErr] = readFile(files.exchangeInfo);
  if (infoErr) return R{s, infoErr};
  auto [info, decodeErr] = client::DecodeExchangeInfo(infoBody);
  if (decodeErr) return R{s, utils::Error(files.exchangeInfo + ": " + decodeErr.Text())};
  auto [tickerBody, tickerErr] = readFile(files.bookTicker);
  if (tickerErr) return R{s, tickerErr};
  auto [tickers, tickersErr] = client::DecodeBookTickers(tickerBody);
  if (tickersErr) return R{s, utils::Error(files.bookTicker + ": " + tickersErr.Text())};

  const utils::Config cfg = loadConfig(o);
  usePairListsOf(files.dir);
  currency::FillPairs();

  // Everything that logs takes its time from the recording's clock.
  std::error_code ec;
  fs::create_directories(o.logDir, ec);
  if (ec) return R{s, utils::Error("create " + o.logDir + ": " + ec.message())};
  auto timers = arbitrage::NewManualTimers(arbitrage::TimerService::Nanos(0));
  auto clock = [timers] { return unixTime(timers->Now()); };
  logger::Log().SetWriter(logFile(fs::path(o.logDir) / "replay.log"));
  logger::Log().SetClock(clock);
  auto journal = std::make_shared<logger::Logger>(logFile(fs::path(o.logDir) / "simulated-trades.log"));
  journal->SetClock(clock);
  s.journal = (fs::path(o.logDir) / "simulated-trades.log").string();

  RecordingReader reader(files.frames, o.allowDamaged);
  Frame frame;
  const bool any = reader.Next(frame);
  if (any) timers->AdvanceTo(arbitrage::TimerService::Nanos(frame.recvNs));
  logger::JournalRunStart(*journal, utils::RunHeaderOf(cfg, program::VersionLine("velmora-replay")));

  // Start-up as the bot's: the order book from the symbol rules, the first prices, triangles.
  auto book = arbitrage::BuildOrderBook(info, nullptr, cfg, journal);
  book->Timers = timers;
  auto [rows, snapErr] = book->WriteSnapshot(tickers, (fs::path(o.logDir) / "replay-orderbook.csv").string());
  if (snapErr) return R{s, snapErr};
  logger::InfoFmt("OrderBook filled with %d symbols.", rows);
  auto triangles = arbitrage::FindTriangles(*book);
  logger::InfoFmt("%s", logger::Green(logger::Sprintf("Found %d triangles!", triangles.size())));
  arbitrage::Orderbook::GatingCounts counts;
  book->Counts = &counts;
  s.symbols = book->Symbols.size();
  s.triangles = triangles.size();

  const BookTickerHandler handler{book};
  simdjson::ondemand::parser parser;
  std::unordered_set<std::string> updated;
  const auto wallStart = std::chrono::steady_clock::now();
  if (any) s.firstNs = frame.recvNs;
  for (bool more = any; more; more = reader.Next(frame)) {
    timers->AdvanceTo(arbitrage::TimerService::Nanos(frame.recvNs));  // cooldowns due by now end first
    if (o.speed > 0) {
      std::this_thread::sleep_until(wallStart + std::chrono::nanoseconds(static_cast<int64_t>(
                                                    static_cast<double>(frame.recvNs - s.firstNs) / o.speed)));
    }
    ++s.frames;
    s.lastNs = frame.recvNs;
    client::BookTickerEvent event;
    if (auto err = decode(parser, frame.text, event)) {
      ++s.undecodable;
      handler.HandleError(utils::Error(std::string("stream decode: ") + simdjson::error_message(err)));
      continue;
    }
    if (book->Find(event.Symbol)) updated.emplace(event.Symbol);
    handler.HandleBookTickerEvent(event);
  }
  timers->Stop();  // cooldowns still running end with the replay, as with the bot
  book->Counts = nullptr;

  s.damaged = reader.Damaged();
  s.untimed = reader.Untimed();
  s.symbolsUpdated = updated.size();
  s.evaluations = counts.Evaluations.load();
  s.opportunities = counts.Opportunities.load();
  s.executions = counts.Executions.load();
  s.profit = counts.Profit.load();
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
  char buf[2048];
  std::snprintf(buf, sizeof buf,
                "recorded                     %s to %s (%.1f s)\n"
                "frames                       %llu (%llu line%s not readable, %llu not decodable)\n"
                "%s"
                "symbols                      %zu (%zu updated by the frames)\n"
                "triangles                    %zu\n"
                "triangle evaluations         %llu\n"
                "opportunities over %-9g %llu\n"
                "simulated executions         %llu\n"
                "total simulated profit       %.6f USDC\n"
                "journal                      %s\n",
                s.frames ? stamp(s.firstNs).c_str() : "-", s.frames ? stamp(s.lastNs).c_str() : "-",
                static_cast<double>(s.lastNs - s.firstNs) / 1e9, static_cast<unsigned long long>(s.frames),
                static_cast<unsigned long long>(s.damaged), s.damaged == 1 ? "" : "s",
                static_cast<unsigned long long>(s.undecodable),
                untimed.c_str(), s.symbols, s.symbolsUpdated, s.triangles,
                static_cast<unsigned long long>(s.evaluations), arbitrage::Triangle::kProfitThreshold,
                static_cast<unsigned long long>(s.opportunities), static_cast<unsigned long long>(s.executions),
                s.profit, s.journal.c_str());
  return buf;
}

}  // namespace replay
