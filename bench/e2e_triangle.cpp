// Triangle mode end to end on a full-size market: the real velmora executable, started as
// a user starts it (a directory with .env, the real populator), in triangle mode with
// simulation on and verbose logging off, against the local exchange replaying a
// generated recording (see workload.h) on the bot's own combined streams as fast as
// loopback takes it. Beside it, on the same frames, the limit kernel (kernel.h).
//
// Prints the workload's shape, triangle discovery time on the snapshot, a check that
// the kernel decides exactly as the bot's pricing code, and then: bot CPU per event
// (from /proc/<pid>/stat before and after the replay), kernel CPU per event, their
// ratio, events per second, the bot's peak resident memory (VmHWM) and its own
// arrival-to-decision latency report (LATENCY_REPORT=true).
//
//   bench_e2e_triangle [--frames N] [--seed N] [--keep DIR] [--no-bot] [--perf FILE]
//
// --keep writes the recording to DIR and leaves it there; --perf records a profile of the
// bot over the replay (perf record -g) into FILE, or with FILE ending in .stat counts its
// system calls and context switches (perf stat).
#include <simdjson.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"
#include "arbitrage/engine.h"
#include "arbitrage/triangle.h"
#include "client/decode.h"
#include "client/event.h"
#include "app/book_ticker_handler.h"
#include "currency/pairs.h"
#include "bot_book.h"
#include "kernel.h"
#include "logger/logger.h"
#include "workload.h"

namespace {

using namespace std::chrono_literals;

double threadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// utime + stime of a process, in seconds.
double processCpuSeconds(pid_t pid) {
  std::string stat = e2e::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::vector<std::string> f;
  size_t at = close + 2;
  while (at < stat.size()) {
    size_t sp = stat.find(' ', at);
    f.push_back(stat.substr(at, sp - at));
    if (sp == std::string::npos) break;
    at = sp + 1;
  }
  // Fields after the name start at state (3); utime is 14, stime 15.
  if (f.size() < 13) return -1;
  const double tick = double(sysconf(_SC_CLK_TCK));
  return (std::stod(f[11]) + std::stod(f[12])) / tick;
}

long statusKb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return -1;
}

using benchbook::NullWriter;

std::shared_ptr<arbitrage::Orderbook> botOrderBook(const workload::Workload& w) { return benchbook::BotOrderBook(w); }

double discoveryMillis(const workload::Workload& w, size_t& found) {
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) {
    auto ob = botOrderBook(w);
    auto t0 = std::chrono::steady_clock::now();
    found = arbitrage::FindTriangles(*ob).size();  // discovery alone, as the engine runs it
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The bot's own pricing (TestArbitrage through the order book) against the kernel on
// the first n frames: every evaluation's found and profit must agree bit for bit.
struct Check {
  size_t compared = 0, differ = 0;
};
Check checkDecisions(const workload::Workload& w, size_t n) {
  Check c;
  auto ob = botOrderBook(w);
  arbitrage::TriangleEngine engine(*ob);
  ob->Listener = &engine;
  auto triangles = engine.Discover();
  std::map<std::string, std::pair<bool, double>> botResults;
  engine.EvaluateTriangle = [&](arbitrage::Triangle& t, arbitrage::TriangleEngine& e) {
    auto r = t.TestArbitrage(e.Book());
    botResults[t.String()] = {r.found, r.profit};
    return utils::Error();
  };
  // A kernel that reports each evaluation.
  const double order = ob->Config.TriangleConfig->OrderUSDCAmount;
  const double keep = 1 - ob->Config.GeneralConfig->FeeRate;
  std::vector<double> ask(w.symbols.size()), bid(w.symbols.size()), askQty(w.symbols.size()),
      bidQty(w.symbols.size());
  std::vector<arbitrage::LegRules> rules;
  std::vector<std::string> stepTexts;
  std::map<std::string, int> index;
  auto number = [](const std::string& t) { return t.empty() ? 0.0 : std::stod(t); };
  for (size_t i = 0; i < w.symbols.size(); ++i) {
    index[w.symbols[i].name] = int(i);
    stepTexts.push_back(w.symbols[i].step > 0 ? localx::FormatAmount(w.symbols[i].step) : "");
    rules.push_back(kernel::Rules(w.symbols[i]));
    auto sym = ob->Find(w.symbols[i].name);
    if (auto t = sym ? sym->Ticker() : nullptr) {
      ask[i] = number(t->AskPrice);
      bid[i] = number(t->BidPrice);
      askQty[i] = number(t->AskQty);
      bidQty[i] = number(t->BidQty);
    }
  }
  simdjson::dom::parser parser;
  for (size_t f = 0; f < std::min(n, w.frames.size()); ++f) {
    simdjson::dom::element d = parser.parse(w.frames[f])["data"];
    std::string s{std::string_view(d["s"])}, a{std::string_view(d["a"])}, b{std::string_view(d["b"])};
    std::string aq{std::string_view(d["A"])}, bq{std::string_view(d["B"])};
    auto sym = ob->Find(s);
    auto cur = sym->Ticker();
    if (cur && cur->AskPrice == a && cur->BidPrice == b) continue;
    botResults.clear();
    ob->UpdateBookTicker(s, {b, bq, a, aq, 0});
    int i = index[s];
    ask[i] = std::stod(a);
    bid[i] = std::stod(b);
    askQty[i] = std::stod(aq);
    bidQty[i] = std::stod(bq);
    for (int t : w.symbols[i].triangles) {
      const auto& tr = w.triangles[t];
      double amount = order, initial = 0;
      bool executable = true;
      for (int l = 0; l < 3 && executable; ++l) {
        const int k = tr.leg[l];
        const double p = tr.buy[l] ? ask[k] : bid[k];
        if (!(p > 0)) executable = false;  // an empty side: skipped
        const double q = tr.buy[l] ? amount / p : amount;
        double e;
        if (!rules[k].step.Cut(q, e)) e = arbitrage::StepSizeQuantityFloat(stepTexts[k], 8, q).value;
        const arbitrage::LegFill f =
            arbitrage::SettleLeg(tr.buy[l], p, e, tr.buy[l] ? askQty[k] : bidQty[k], rules[k], keep);
        if (f.refusal != arbitrage::LegRefusal::kNone) executable = false;
        if (l == 0) initial = f.spent;
        amount = f.received;
      }
      const double profit = executable ? amount - initial : 0;
      const bool found = executable && amount >= initial;
      std::string name = "[" + w.symbols[tr.leg[0]].name + " -> " + w.symbols[tr.leg[1]].name + " -> " +
                         w.symbols[tr.leg[2]].name + "]";
      ++c.compared;
      auto it = botResults.find(name);
      if (it == botResults.end() || it->second.first != found ||
          std::memcmp(&it->second.second, &profit, sizeof profit) != 0) {
        if (c.differ++ < 3)
          std::printf("  differs: %s kernel %.17g bot %.17g\n", name.c_str(), profit,
                      it == botResults.end() ? -1.0 : it->second.second);
      }
    }
  }
  currency::ResetPairsForTest();
  return c;
}

// The bot's own stream handler in this process on one thread, fed the decoded frames
// (the stream client's decoder): the bot's code without the network and its threads.
double inProcessPass(const workload::Workload& w, const std::vector<simdjson::padded_string>& frames) {
  auto ob = botOrderBook(w);
  arbitrage::TriangleEngine engine(*ob);
  ob->Listener = &engine;
  engine.Discover();
  engine.TradeLogger = std::make_shared<logger::Logger>(std::make_shared<NullWriter>());
  BookTickerHandler handler{ob};
  simdjson::ondemand::parser parser;
  const double t0 = threadCpuSeconds();
  for (const auto& f : frames) {
    client::BookTickerEvent e;
    if (client::DecodeBookTickerEvent(parser, f.data(), f.size(), f.size() + simdjson::SIMDJSON_PADDING, true, e))
      continue;
    handler.HandleBookTickerEvent(e);
  }
  const double per = (threadCpuSeconds() - t0) / double(frames.size());
  currency::ResetPairsForTest();
  return per;
}

struct KernelRun {
  double cpuPerEvent = 0;  // seconds
  kernel::Counts counts;
};

KernelRun kernelPass(const workload::Workload& w, const std::vector<simdjson::padded_string>& frames) {
  kernel::Kernel k(w, kernel::Settings{});
  simdjson::ondemand::parser parser;
  KernelRun r;
  const double t0 = threadCpuSeconds();
  for (const auto& f : frames) k.Event(parser, f, r.counts);
  r.cpuPerEvent = (threadCpuSeconds() - t0) / double(frames.size());
  return r;
}

struct BotRun {
  bool ok = false;
  double cpuSeconds = 0, wallSeconds = 0, exchangeCpuSeconds = 0;
  long hwmKb = 0;
  std::string latency, error;
  int triangles = -1, executions = 0, errorLines = 0;
  long events = 0;  // price changes the bot handled (from its latency report)
};


int countOf(const std::string& text, const std::string& needle) { return e2e::Count(text, needle); }

// Polls every step until pred() holds; false at the deadline.
template <class Pred>
bool pollUntil(Pred pred, std::chrono::milliseconds step, e2e::Clock::time_point deadline) {
  for (;;) {
    if (pred()) return true;
    if (e2e::Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
}

BotRun runBot(const workload::Workload& w, const std::string& recording, const std::string& perfOut) {
  BotRun r;
  const size_t streams = (w.symbols.size() + 149) / 150;
  e2e::LocalExchange ex({"--api-key", "bench-key", "--api-secret", "bench-secret", "--replay", recording,
                         "--replay-speed", "max", "--replay-after-streams", std::to_string(streams),
                         "--replay-delay-ms", "1500", "--threads", "2"});
  e2e::TempDir dir;
  e2e::WriteFile(dir / ".env", "SIMULATION_MODE=true\nTRADING_MODE=triangle\nWD_ENABLED=true\n"
                               "VERBOSE_LOGGING=false\nLATENCY_REPORT=true\n"
                               "BASE_ASSETS=USDC,BTC,ETH,BNB,DOGE,TRX,XRP\n"
                               "BINANCE_API_KEY=bench-key\nBINANCE_SECRET_KEY=bench-secret\n"
                               "BINANCE_API_URL=" + ex.url() + "\nBINANCE_STREAM_URL=" + ex.ws_url() + "\n");
  // BENCH_BOT: another build of the bot to measure on the same workload (before and after).
  const char* otherBot = std::getenv("BENCH_BOT");
  e2e::Process bot(otherBot && *otherBot ? otherBot : VELMORA_BIN, {}, dir.path(), {{"VELMORA_ROOT", dir.path()}});
  const std::string log = dir / "log/velmora.log";
  auto exchangeSays = [&](const std::string& text) { return ex.process().Stderr().find(text) != std::string::npos; };
  auto fail = [&](const std::string& why) {
    r.error = why + "\n" + e2e::ReadFile(log).substr(0, 4000) + "\n" + ex.process().Stderr();
    return r;
  };

  if (!pollUntil([&] { return countOf(ex.Streams(), "\"id\"") >= int(streams); }, 20ms, e2e::Deadline(120s)))
    return fail("the bot did not open its streams");
  if (!e2e::WaitForFileContains(log, "Looking for arbitrage opportunities...", e2e::Deadline(30s)))
    return fail("the bot did not announce triangle mode");
  std::this_thread::sleep_for(300ms);  // the announcement's tail; the replay waits 1.5 s
  // Optionally a profile of the bot over the replay (perf record -g).
  std::optional<e2e::Process> perf;
  if (!perfOut.empty()) {
    std::vector<std::string> args{"record", "-g", "-o", perfOut, "-p", std::to_string(bot.pid())};
    // A FILE ending in .stat counts the bot's system calls and context switches instead.
    if (perfOut.ends_with(".stat"))
      args = {"stat", "-e", "raw_syscalls:sys_enter,context-switches,cpu-migrations", "-o", perfOut, "-p",
              std::to_string(bot.pid())};
    // PERF_EXCHANGE=1 points it at the local exchange instead.
    if (std::getenv("PERF_EXCHANGE")) args[args.size() - 1] = std::to_string(ex.process().pid());
    perf.emplace("/usr/bin/perf", args, dir.path());
    std::this_thread::sleep_for(300ms);
  }
  const double cpuBefore = processCpuSeconds(bot.pid());
  const double exchangeBefore = processCpuSeconds(ex.process().pid());
  if (exchangeSays("replay started")) return fail("the replay started before the CPU was read");
  if (!pollUntil([&] { return exchangeSays("replay started"); }, 2ms, e2e::Deadline(30s)))
    return fail("the replay did not start");
  const auto started = e2e::Clock::now();
  if (!pollUntil([&] { return exchangeSays("replay finished"); }, 20ms, e2e::Deadline(600s)))
    return fail("the replay did not finish");
  // Done when neither the bot's nor the exchange's CPU time grows any more (the exchange
  // may still be writing queued frames after its replay has handed them all over).
  double last = processCpuSeconds(bot.pid()), lastEx = processCpuSeconds(ex.process().pid());
  auto lastChange = e2e::Clock::now();
  // Quiet for two seconds: a busy machine can hold either process back for a while.
  for (int quiet = 0; quiet < 20;) {
    std::this_thread::sleep_for(100ms);
    const double now = processCpuSeconds(bot.pid()), nowEx = processCpuSeconds(ex.process().pid());
    if (now - last > 0.002 || nowEx - lastEx > 0.002) {
      quiet = 0;
      if (now - last > 0.002) lastChange = e2e::Clock::now();
    } else {
      ++quiet;
    }
    last = now;
    lastEx = nowEx;
  }
  r.cpuSeconds = last - cpuBefore;
  r.exchangeCpuSeconds = processCpuSeconds(ex.process().pid()) - exchangeBefore;
  r.wallSeconds = std::chrono::duration<double>(lastChange - started).count();
  r.hwmKb = statusKb(bot.pid(), "VmHWM");
  if (perf) {
    perf->Signal(SIGINT);
    perf->Wait(e2e::Deadline(60s));
  }
  bot.Signal(SIGINT);
  if (bot.Wait(e2e::Deadline(60s)) != 0) return fail("the bot did not stop cleanly");
  const std::string text = e2e::ReadFile(log);
  if (size_t at = text.find("Stream latency"); at != std::string::npos) {
    r.latency = text.substr(at, text.find('"', at) - at);
    if (size_t n = r.latency.find(" over "); n != std::string::npos) r.events = std::atol(r.latency.c_str() + n + 6);
  }
  if (size_t at = text.find("Found "); at != std::string::npos) r.triangles = std::atoi(text.c_str() + at + 6);
  r.executions = countOf(e2e::ReadFile(dir / "log/simulated-trades.log"), "Executed triangle");
  r.errorLines = countOf(text, "\"level\":\"error\"");
  r.ok = true;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  workload::Options wo;
  std::string keep, perfOut;
  bool withBot = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--frames") wo.frames = std::stoul(next());
    else if (a == "--seed") wo.seed = std::stoull(next());
    else if (a == "--keep") keep = next();
    else if (a == "--no-bot") withBot = false;
    else if (a == "--perf") perfOut = next();
    else {
      std::fprintf(stderr, "usage: %s [--frames N] [--seed N] [--keep DIR] [--no-bot] [--perf FILE]\n", argv[0]);
      return 2;
    }
  }
  logger::Log().SetWriter(std::make_shared<NullWriter>());

  workload::Workload w;
  if (std::string err = workload::Generate(VELMORA_DATA_DIR, wo, w); !err.empty()) {
    std::fprintf(stderr, "workload: %s\n", err.c_str());
    return 1;
  }
  workload::ShapeFigures shape = workload::Shape(w);
  std::printf("workload (seed %llu): %zu symbols, %zu triangles (at most %zu on one symbol), %zu frames, %zu change a price\n",
              static_cast<unsigned long long>(wo.seed), shape.symbols, shape.triangles, shape.maxTrianglesPerSymbol,
              shape.frames, shape.priceChanges);
  std::printf("  triangle evaluations per event: %.1f (per price change %.1f); hit rate of a 1,000-entry cache per triangle: %.1f %%\n",
              double(shape.evaluations) / double(shape.frames), double(shape.evaluations) / double(shape.priceChanges),
              100.0 * double(shape.cacheHits) / double(shape.evaluations));

  size_t found = 0;
  const double discovery = discoveryMillis(w, found);
  std::printf("triangle discovery on the snapshot: %.1f ms (median of 5), %zu triangles\n", discovery, found);

  Check check = checkDecisions(w, 20000);
  std::printf("kernel against the bot's pricing on the first 20,000 frames: %zu evaluations, %zu differ\n",
              check.compared, check.differ);

  std::vector<simdjson::padded_string> padded;
  padded.reserve(w.frames.size());
  for (const auto& f : w.frames) padded.emplace_back(f);
  // Passes of the kernel and of the bot's handler alternate, and each keeps its best: this
  // machine's speed drifts over seconds, and noise only ever slows a pass.
  KernelRun kr;
  double inProcess = 0;
  for (int pass = 0; pass < 5; ++pass) {
    const KernelRun k = kernelPass(w, padded);
    if (pass == 0 || k.cpuPerEvent < kr.cpuPerEvent) kr = k;
    const double bot = inProcessPass(w, padded);
    if (pass == 0 || bot < inProcess) inProcess = bot;
  }
  std::printf("kernel: %.3f µs CPU per event (best of 5 passes), %zu evaluations, %zu found, %zu above the threshold\n",
              kr.cpuPerEvent * 1e6, kr.counts.evaluations, kr.counts.found, kr.counts.opportunities);
  std::printf("bot's handler in-process, one thread: %.3f µs CPU per event (best of 5 passes, alternated with the "
              "kernel's; %.2f × kernel)\n",
              inProcess * 1e6, inProcess / kr.cpuPerEvent);

  if (!withBot) return 0;
  std::optional<e2e::TempDir> tmp;
  std::string recording = keep;
  if (recording.empty()) {
    tmp.emplace();
    recording = *tmp / "recording";
  }
  if (std::string err = workload::WriteRecording(w, recording); !err.empty()) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  BotRun bot = runBot(w, recording, perfOut);
  if (!bot.ok) {
    std::fprintf(stderr, "bot run failed: %s\n", bot.error.c_str());
    return 1;
  }
  const double botPerEvent = bot.cpuSeconds / double(w.frames.size());
  if (bot.events != long(shape.priceChanges))
    std::printf("WARNING: the bot handled %ld price changes of %zu: the figures below are not comparable\n",
                bot.events, shape.priceChanges);
  std::printf("bot: found %d triangles, %d simulated executions, %d error lines\n", bot.triangles, bot.executions,
              bot.errorLines);
  std::printf("bot CPU per event:    %.3f µs\n", botPerEvent * 1e6);
  std::printf("kernel CPU per event: %.3f µs\n", kr.cpuPerEvent * 1e6);
  std::printf("ratio bot/kernel:     %.2f\n", botPerEvent / kr.cpuPerEvent);
  std::printf("events per second:    %.0f (%zu frames in %.2f s)\n", double(w.frames.size()) / bot.wallSeconds,
              w.frames.size(), bot.wallSeconds);
  std::printf("local exchange CPU per frame (sending): %.3f µs\n", bot.exchangeCpuSeconds / double(w.frames.size()) * 1e6);
  std::printf("bot peak memory:      %.1f MB (VmHWM)\n", double(bot.hwmKb) / 1024.0);
  std::printf("arrival to decision:  %s\n", bot.latency.empty() ? "(not reported)" : bot.latency.c_str());
  return 0;
}
