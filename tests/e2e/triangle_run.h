#pragma once
// The bot in triangle mode over the three-symbol market, against the local exchange.
#include <memory>
#include <string>
#include <vector>

#include "e2e/small_market.h"
#include "support/harness.h"

namespace e2e {

struct TriangleRun {
  e2e::TempDir dir;
  std::unique_ptr<e2e::LocalExchange> exchange;
  std::unique_ptr<e2e::Process> bot;

  // extraArgs go to the local exchange; extraEnv (whole lines) to the bot's .env; streamURL,
  // when given, replaces the local exchange's stream address; stdoutPath, when given, is the
  // bot's standard output (see e2e::Process).
  explicit TriangleRun(std::vector<std::string> extraArgs = {}, const std::string& simulation = "true",
                       const std::string& extraEnv = "", const std::string& streamURL = "",
                       const std::string& stdoutPath = "") {
    auto args = e2e::WriteMarket(dir, e2e::TriangleMarket());
    args.insert(args.end(), {"--api-key", "tri-key", "--api-secret", "tri-secret"});
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    exchange = std::make_unique<e2e::LocalExchange>(args);
    e2e::WriteFile(dir / ".env", "SIMULATION_MODE=" + simulation +
                                     "\nTRADING_MODE=triangle\nWD_ENABLED=true\n"
                                     "BASE_ASSETS=USDC,BTC,ETH\n"
                                     "BINANCE_API_KEY=tri-key\nBINANCE_SECRET_KEY=tri-secret\n"
                                     "BINANCE_API_URL=" + exchange->url() + "\n"
                                     "BINANCE_STREAM_URL=" + (streamURL.empty() ? exchange->ws_url() : streamURL) + "\n" +
                                     extraEnv);
    bot = std::make_unique<e2e::Process>(VELMORA_BIN, std::vector<std::string>{}, dir.path(),
                                         std::map<std::string, std::string>{{"VELMORA_ROOT", dir.path()}},
                                         stdoutPath);
  }
  std::string Log() { return e2e::ReadFile(dir / "log/velmora.log"); }
  std::string Journal() { return e2e::ReadFile(dir / "log/simulated-trades.log"); }
  bool LogHas(const std::string& text, e2e::Clock::duration d = std::chrono::seconds(30)) {
    return e2e::WaitForFileContains(dir / "log/velmora.log", text, e2e::Deadline(d));
  }
};

}  // namespace e2e
