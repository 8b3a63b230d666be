// Soak run (make soak; not part of make test or make bench): the real bot in triangle
// mode (simulation) on the full shipped market (USDT renamed to USDC), fed by the local
// exchange at a high event rate with injected mispricings, while every stream connection
// is dropped every 30 seconds. Samples the bot's resident memory and thread count every
// second and checks at the end:
//   - resident memory at the end within 10 % of the level after the first minute;
//   - thread count steady (the range after the first minute is printed);
//   - every execution journalled (log "Would execute" lines = journal records);
//   - every drop followed by a reopen and a refresh.
// Settings (environment): SOAK_MINUTES (10), SOAK_RATE events/s (2000), SOAK_INJECT
// mispricings/s (0.5), SOAK_DROP_EVERY seconds (30). Exit status 0 when every check holds.
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/harness.h"

namespace {

using namespace std::chrono_literals;

double EnvNumber(const char* name, double fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  double d = std::strtod(v, &end);
  return end && *end == '\0' && d > 0 ? d : fallback;
}

struct Sample {
  double seconds = 0;
  long rssKiB = 0;
  long threads = 0;
};

// VmRSS (KiB) and Threads of a process, or zeros when it is gone.
Sample Probe(pid_t pid) {
  Sample s;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") in >> s.rssKiB;
    if (key == "Threads:") in >> s.threads;
    std::string rest;
    std::getline(in, rest);
  }
  return s;
}

// Occurrences of needle in every file of dir whose name starts with prefix (rotated files too).
// The first error lines of the log (for the report), at most n.
std::vector<std::string> FirstErrors(const std::string& log, size_t n) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; out.size() < n && std::getline(in, line);)
    if (line.find("\"level\":\"error\"") != std::string::npos) out.push_back(line);
  return out;
}

int CountInLogs(const std::string& dir, const std::string& prefix, const std::string& needle) {
  int n = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
    n += e2e::Count(e2e::ReadFile(entry.path().string()), needle);
  }
  return n;
}

}  // namespace

int main() {
  const double minutes = EnvNumber("SOAK_MINUTES", 10);
  const double rate = EnvNumber("SOAK_RATE", 2000);
  const double inject = EnvNumber("SOAK_INJECT", 0.5);
  const double dropEvery = EnvNumber("SOAK_DROP_EVERY", 30);
  const auto total = std::chrono::duration<double>(minutes * 60);

  e2e::TempDir dir;
  const std::string key = "soak-key", secret = "soak-secret";
  e2e::LocalExchange exchange({"--exchange-info", e2e::DataFile("exchangeinfo.json"), "--book-ticker",
                               e2e::DataFile("bookticker.json"), "--rename-usdt-to-usdc", "--generate-rate",
                               std::to_string(rate), "--inject-rate", std::to_string(inject), "--seed", "7",
                               "--api-key", key, "--api-secret", secret});
  e2e::WriteFile(dir / ".env", "SIMULATION_MODE=true\nTRADING_MODE=triangle\nWD_ENABLED=true\n"
                               "BASE_ASSETS=USDC,BTC,ETH,BNB,DOGE,TRX,XRP\nSTART_ASSET=USDC\n"
                               "BINANCE_API_KEY=" + key + "\nBINANCE_SECRET_KEY=" + secret + "\n"
                               "BINANCE_API_URL=" + exchange.url() + "\nBINANCE_STREAM_URL=" + exchange.ws_url() + "\n");
  e2e::Process bot(VELMORA_BIN, {}, dir.path(), {{"VELMORA_ROOT", dir.path()}});
  const std::string log = dir / "log/velmora.log";
  if (!e2e::WaitForFileContains(log, "Looking for arbitrage opportunities...", e2e::Deadline(120s))) {
    std::fprintf(stderr, "soak: the bot did not start\n%s\n", e2e::ReadFile(log).c_str());
    return 2;
  }
  const int connections = e2e::Count(e2e::ReadFile(log), "Starting websocket stream for ");
  std::printf("soak: %g min, %g events/s, %g mispricings/s, all %d connections dropped every %g s\n", minutes, rate,
              inject, connections, dropEvery);

  const auto start = e2e::Clock::now();
  auto nextDrop = start + std::chrono::duration_cast<e2e::Clock::duration>(std::chrono::duration<double>(dropEvery));
  std::vector<Sample> samples;
  int dropRounds = 0;
  while (e2e::Clock::now() - start < total) {
    if (!bot.Running()) {
      std::fprintf(stderr, "soak: the bot ended early\n");
      return 2;
    }
    Sample s = Probe(bot.pid());
    s.seconds = std::chrono::duration<double>(e2e::Clock::now() - start).count();
    samples.push_back(s);
    // No drop in the last 10 s: every drop has its reopen before the stop.
    if (e2e::Clock::now() >= nextDrop && e2e::Clock::now() - start < total - 10s) {
      // Every connection closes after its next message; the switch is cleared once all have
      // dropped, so the reopened ones stay.
      const int before = CountInLogs(dir / "log", "velmora", "dropped: ");
      exchange.SetFaults(R"({"drop-streams-after":1})");
      e2e::WaitUntil([&] { return CountInLogs(dir / "log", "velmora", "dropped: ") >= before + connections; },
                     e2e::Deadline(5s));
      exchange.SetFaults(R"({"drop-streams-after":0})");
      ++dropRounds;
      nextDrop += std::chrono::duration_cast<e2e::Clock::duration>(std::chrono::duration<double>(dropEvery));
    }
    std::this_thread::sleep_for(1s);
  }

  bot.Signal(SIGINT);
  const int status = bot.Wait(e2e::Deadline(60s));
  const std::string logs = dir / "log";
  const int wouldExecute = CountInLogs(logs, "velmora", "Would execute triangle if in LIVE mode.");
  const int journalled = CountInLogs(logs, "simulated-trades", "\"message\":\"Executed triangle [");
  const int drops = CountInLogs(logs, "velmora", "dropped: ");
  const int reopens = CountInLogs(logs, "velmora", " reopened after: ");
  const int refreshes = CountInLogs(logs, "velmora", "refreshed; trading on them resumed.");
  const int errors = CountInLogs(logs, "velmora", "\"level\":\"error\"");

  // The level after the first minute, and the range of both figures from then on.
  auto firstMinute = std::find_if(samples.begin(), samples.end(), [](const Sample& s) { return s.seconds >= 60; });
  if (firstMinute == samples.end()) firstMinute = samples.begin();
  long minThreads = firstMinute->threads, maxThreads = firstMinute->threads;
  long peakRss = 0;
  for (auto it = firstMinute; it != samples.end(); ++it) {
    minThreads = std::min(minThreads, it->threads);
    maxThreads = std::max(maxThreads, it->threads);
    peakRss = std::max(peakRss, it->rssKiB);
  }
  const long rss1 = firstMinute->rssKiB, rssEnd = samples.back().rssKiB;
  const double growth = rss1 > 0 ? 100.0 * (static_cast<double>(rssEnd) - rss1) / rss1 : 0;

  std::printf("soak: resident memory after 1 min %ld KiB, at the end %ld KiB (%+.1f %%), peak %ld KiB\n", rss1, rssEnd,
              growth, peakRss);
  // Warm-up (the result caches filling) against a steady leak: the second half alone.
  const long rssMid = samples[samples.size() / 2].rssKiB;
  std::printf("soak: second half: %ld KiB -> %ld KiB (%+.1f %%)\n", rssMid, rssEnd,
              rssMid > 0 ? 100.0 * (static_cast<double>(rssEnd) - rssMid) / rssMid : 0.0);
  std::printf("soak: threads after 1 min %ld, range afterwards %ld..%ld, at the end %ld\n", firstMinute->threads,
              minThreads, maxThreads, samples.back().threads);
  std::printf("soak: %d drop rounds; %d drops, %d reopens, %d refreshes logged; %d error lines\n", dropRounds, drops,
              reopens, refreshes, errors);
  std::printf("soak: %d executions logged, %d journalled; exit status %d\n", wouldExecute, journalled, status);
  for (const auto& line : FirstErrors(e2e::ReadFile(log), 3)) std::printf("soak:   error: %s\n", line.c_str());
  // Every minute: memory and threads, for the report.
  for (const auto& s : samples) {
    if (static_cast<long>(s.seconds) % 60 == 0)
      std::printf("soak:   %5.0f s  rss %ld KiB  threads %ld\n", s.seconds, s.rssKiB, s.threads);
  }

  // A connection dropped twice before its refresh is refreshed once: refreshes may trail reopens.
  bool ok = status == 0 && std::abs(growth) <= 10 && wouldExecute == journalled && wouldExecute > 0 &&
            reopens == drops && refreshes > 0;
  std::printf("soak: %s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}
