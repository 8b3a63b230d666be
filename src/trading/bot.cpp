/*
 * Builds the normal-mode trading bot and runs its periodic cycle. The constructor connects the
 * bot's clock, ticker, balance and order functions to the order book's client, or uses a simulated
 * gateway in simulation mode. NewTradingBot then seeds per-symbol state for each configured quote
 * asset. Each cycle runs under the bot's mutex and samples prices, checks held positions and looks
 * for new ones, in that order.
 */
#include <mutex>

#include "arbitrage/orderbook.h"
#include "arbitrage/sim_gateway.h"
#include "client/client.h"
#include "trading/trading.h"
#include "utils/balances.h"

namespace trading {

TradingBot::TradingBot(std::shared_ptr<arbitrage::Orderbook> orderbook, std::shared_ptr<logger::Logger> journal)
    : ob(std::move(orderbook)), cfg(ob->Config), tradeLogger(std::move(journal)) {
  Now = [] { return std::chrono::system_clock::now(); };
  // Each lambda holds the order book by shared pointer and reads its Client at call time, so a
  // client set after construction is used. With no client, it returns an error instead of calling.
  FetchTicker = [book = ob](std::string_view symbol) {
    if (!book->Client) return utils::Result<client::BookTicker>{{}, utils::Error("no exchange client")};
    return book->Client->GetBookTicker(symbol);
  };
  CheckBalances = [book = ob](const std::vector<std::string>& assets) {
    if (!book->Client) return utils::Error("no exchange client");
    return utils::CheckAccountBalances(*book->Client, assets).err;
  };
  if (cfg.GeneralConfig->SimulationMode) {
    // A simulation's orders never reach the exchange: they fill against the book.
    Orders = arbitrage::SimulatedGateway(ob, cfg.GeneralConfig->FeeRate);
    // Returns before the live order functions are set, so a simulated run never sends orders
    // through the client.
    return;
  }
  // The order book's client at the time of the order (it is set during start-up).
  Orders.Place = [book = ob](std::string_view symbol, std::string_view side, std::string_view quantity,
                             std::string_view clientOrderId) {
    if (!book->Client) return client::OrderReply{{}, utils::Error("no exchange client"), false, 0};
    return book->Client->CreateMarketOrder(symbol, side, quantity, clientOrderId);
  };
  Orders.Lookup = [book = ob](std::string_view symbol, std::string_view clientOrderId) {
    if (!book->Client) return client::OrderReply{{}, utils::Error("no exchange client"), true, 0};
    return book->Client->GetOrder(symbol, clientOrderId);
  };
  Orders.Trades = [book = ob](std::string_view symbol, int64_t orderId) {
    if (!book->Client) return utils::Result<std::vector<client::Trade>>{{}, utils::Error("no exchange client")};
    return book->Client->GetMyTrades(symbol, orderId);
  };
}

// Stops the loop so that no cycle runs on a bot being destroyed.
TradingBot::~TradingBot() { StopTrading(); }

std::shared_ptr<TradingBot> NewTradingBot(std::shared_ptr<arbitrage::Orderbook> orderbook,
                                          std::shared_ptr<logger::Logger> tradeLogger) {
  auto bot = std::make_shared<TradingBot>(orderbook, std::move(tradeLogger));
  const auto& normal = *orderbook->Config.NormalConfig;
  for (const auto& q : normal.QuoteAssets) {
    currency::Pair pair{currency::Currency{q}, currency::Currency{normal.BaseAsset}};
    std::string key = arbitrage::PairKey(pair);
    bot->TrackedSymbols.push_back(pair);
    // try_emplace leaves an existing entry untouched, while the upward-movement record is reset
    // every time.
    bot->ClosedPositions.try_emplace(key);
    bot->History.try_emplace(key);
    UpwardMovement movement;
    movement.Symbol = pair;
    bot->UpwardMovements.insert_or_assign(key, movement);
  }
  return bot;
}

void TradingBot::StartTrading() {
  // Does nothing while the loop is already running.
  if (!loop.Running()) tradingLoop();
}

void TradingBot::StopTrading() { loop.Stop(); }

int64_t TradingBot::Cycles() const { return cycles.load(); }

void TradingBot::tradingLoop() {
  // The cycles stay on the schedule start + k*Period, also after one that overran.
  loop.Start(Period, utils::PeriodicTask::Phase::kKeepPhase, [this] { RunCycle(); });
}

void TradingBot::RunCycle() {
  processTradingCycle();
  // Counted after the cycle returns, so Cycles reports completed cycles only.
  cycles.fetch_add(1);
}

void TradingBot::processTradingCycle() {
  // One lock covers the whole cycle, so the position checks and the opportunity search read the
  // prices sampled at the start of this same cycle.
  std::unique_lock lk(mu);
  updatePriceHistory();
  checkExistingPositions();
  findNewOpportunities();
}

}  // namespace trading
