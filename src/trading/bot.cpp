#include <condition_variable>
#include <mutex>

#include "arbitrage/orderbook.h"
#include "client/client.h"
#include "trading/trading.h"
#include "utils/balances.h"

namespace trading {

std::chrono::steady_clock::time_point NextTick(std::chrono::steady_clock::time_point start,
                                               std::chrono::steady_clock::duration period,
                                               std::chrono::steady_clock::time_point after) {
  if (after < start) return start + period;
  auto k = (after - start) / period + 1;
  return start + k * period;
}

TradingBot::TradingBot(std::shared_ptr<arbitrage::Orderbook> orderbook, std::shared_ptr<logger::Logger> journal)
    : ob(std::move(orderbook)), cfg(ob->Config), tradeLogger(std::move(journal)) {
  Now = [] { return std::chrono::system_clock::now(); };
  SendOrder = [book = ob](std::string_view symbol, std::string_view side, std::string_view quantity) {
    if (!book->Client) return utils::Fail<client::OrderResponse>("no exchange client");
    return book->Client->CreateMarketOrder(symbol, side, quantity);
  };
  CheckBalances = [book = ob](const std::vector<std::string>& assets) {
    if (!book->Client) return utils::Error("no exchange client");
    return utils::CheckAccountBalances(*book->Client, assets).err;
  };
}

TradingBot::~TradingBot() { StopTrading(); }

std::shared_ptr<TradingBot> NewTradingBot(std::shared_ptr<arbitrage::Orderbook> orderbook,
                                          std::shared_ptr<logger::Logger> tradeLogger) {
  auto bot = std::make_shared<TradingBot>(orderbook, std::move(tradeLogger));
  const auto& normal = *orderbook->Config.NormalConfig;
  for (const auto& q : normal.QuoteAssets) {
    currency::Pair pair{currency::Currency{q}, currency::Currency{normal.BaseAsset}};
    std::string key = arbitrage::PairKey(pair);
    bot->TrackedSymbols.push_back(pair);
    bot->ClosedPositions.try_emplace(key);
    bot->History.try_emplace(key);
    UpwardMovement movement;
    movement.Symbol = pair;
    bot->UpwardMovements.insert_or_assign(key, movement);
  }
  return bot;
}

void TradingBot::StartTrading() {
  if (loop.joinable()) return;
  loop = std::jthread([this](std::stop_token stop) { tradingLoop(stop); });
}

void TradingBot::StopTrading() {
  if (!loop.joinable()) return;
  loop.request_stop();
  loop.join();
}

int64_t TradingBot::Cycles() const { return cycles.load(); }

void TradingBot::tradingLoop(std::stop_token stop) {
  using steady = std::chrono::steady_clock;
  std::mutex m;
  std::condition_variable_any cv;
  const auto start = steady::now();
  // When the last tick was taken. A tick that falls due while a cycle runs waits and is
  // taken as soon as the cycle ends; any further ones in that time are dropped.
  auto taken = start;
  while (!stop.stop_requested()) {
    auto tick = NextTick(start, Period, taken);
    auto now = steady::now();
    if (tick > now) {
      std::unique_lock lk(m);
      cv.wait_until(lk, stop, tick, [] { return false; });
      if (stop.stop_requested()) return;
      taken = tick;
    } else {
      taken = now;
    }
    processTradingCycle();
    cycles.fetch_add(1);
  }
}

void TradingBot::processTradingCycle() {
  std::unique_lock lk(mu);
  updatePriceHistory();
  checkExistingPositions();
  findNewOpportunities();
}

}  // namespace trading
