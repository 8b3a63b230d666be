// Closing positions: the exit rules, the live sell with its retries, and the record.
#include "arbitrage/exits.h"
#include "arbitrage/orderbook.h"
#include "base/parse.h"
#include "grid/grid.h"
#include "logger/colors.h"
#include "logger/events.h"
#include "logger/format.h"
#include "logger/journal.h"
#include "logger/logger.h"

namespace grid {

namespace {

// The average price of a sale; 0 when its figures do not read.
double salePrice(const client::OrderResponse& r) {
  auto [executed, xerr] = utils::ParseFloat64(r.ExecutedQty());
  auto [quote, qerr] = utils::ParseFloat64(r.CummulativeQuoteQty());
  if (xerr || qerr || !(executed > 0)) return 0;
  return quote / executed;
}

}  // namespace

void GridTradingBot::checkExistingPositions() {
  resolvePendingBuys();
  // closePosition removes entries: walk a copy of the keys so each is visited once.
  std::vector<std::string> symbols;
  symbols.reserve(Positions.size());
  for (const auto& [symbol, pos] : Positions) symbols.push_back(symbol);

  for (const auto& symbol : symbols) {
    auto it = Positions.find(symbol);
    if (it == Positions.end() || it->second.Status != kStatusOpen) continue;
    const Position& pos = it->second;
    if (Now() < pos.NextSellAttempt) continue;  // a failed sell waits out its back-off
    // The holding time needs no price: without one, only it is checked.
    const double current = exitPrice(symbol);
    const double pl = current > 0 ? (current - pos.EntryPrice) / pos.EntryPrice : 0;
    if (current > 0 && pl >= pos.TargetProfit) {
      closePosition(symbol, "PROFIT", current, pl);
    } else if (current > 0 && pl <= -pos.StopLoss) {
      closePosition(symbol, "STOP_LOSS", current, pl);
    } else if (Now() - pos.EntryTime > pos.MaxHoldTime) {
      closePosition(symbol, "TIMEOUT", current, pl);
    } else if (current > 0 && Config.GeneralConfig->VerboseLogging) {
      logger::DebugFmt("Position %s: Entry=%.6f, Current=%.6f, P/L=%.2f%%", symbol, pos.EntryPrice, current,
                       pl * 100);
    }
  }
}

void GridTradingBot::closePosition(const std::string& symbol, std::string_view reason, double current,
                                   double profitLoss) {
  auto it = Positions.find(symbol);
  if (it == Positions.end()) return;
  Position& pos = it->second;

  const bool priced = current > 0;
  std::string saleOrderId;
  if (!Config.GeneralConfig->SimulationMode) {
    client::OrderResponse sold;
    if (!sellHeld(symbol, pos, sold, saleOrderId)) return;
    if (current <= 0) current = salePrice(sold);
  } else if (current <= 0) {
    current = lastPrice(symbol);
  }
  if (current <= 0 && !Config.GeneralConfig->SimulationMode) {
    // Sold, but neither the sale nor the book gives a price: recorded at the entry price.
    logger::ErrorFmt("No price for the sale of %s; recording it at the entry price", symbol);
    current = pos.EntryPrice;
  } else if (current <= 0) {
    logger::WarningFmt("No price for %s: its %s exit waits for one", symbol, reason);
    return;
  }
  if (!priced) profitLoss = (current - pos.EntryPrice) / pos.EntryPrice;

  const double amount = Config.TriangleConfig->OrderUSDCAmount;
  pos.Status = std::string(kStatusClosed);
  auto color = profitLoss > 0 ? logger::Green : logger::Red;
  logger::InfoFmt("%s Closed position: %s at %.6f USDC (P/L: %s / %s) - Reason: %s", color("SELL"), symbol, current,
                  color(logger::Sprintf("%+.2f%%", profitLoss * 100)),
                  color(logger::Sprintf("%+.2f USDC", amount * profitLoss)), reason);
  if (TradeLogger) {
    logger::JournalGridPositionClosed(*TradeLogger, symbol, current, pos.Quantity, profitLoss * 100,
                                      amount * profitLoss, reason);
  }
  Positions.erase(it);
  persist(saleOrderId);
}

bool GridTradingBot::sellHeld(const std::string& symbol, Position& pos, client::OrderResponse& sold,
                              std::string& clientOrderId) {
  if (!pos.PendingSell.empty()) {
    if (pendingSellExecuted(symbol, pos, sold, clientOrderId)) return true;
    if (!pos.PendingSell.empty()) return false;  // still unknown: never sold twice
  }
  auto sym = OrderBook ? OrderBook->Find(symbol) : nullptr;
  if (!sym) {
    sellFailed(symbol, pos, utils::Error(logger::Sprintf("symbol %s not found in orderbook", symbol)));
    return false;
  }
  if (sym->Halted.load(std::memory_order_relaxed))
    logger::WarningFmt("%s is halted (an earlier order's outcome is unknown or its coins could not be sold back): "
                       "no new position is opened on it, but this position's coins are sold all the same",
                       symbol);
  auto gw = recordingGateway();
  auto order = arbitrage::ExitSale(gw, *sym, pos.SellQuantity > 0 ? pos.SellQuantity : pos.Quantity,
                                   arbitrage::kGridOrders);
  utils::Error err = order.err;
  auto [executed, xerr] = utils::ParseFloat64(order.response.ExecutedQty());
  // Nothing sold: the asset is still held, so the position stays open.
  if (!err && !xerr && executed <= 0) err = utils::Error("order filled no quantity");
  if (err) {
    if (order.unknown) {
      pos.PendingSell = order.clientOrderId;  // its record stays in the state file
      persist();
    } else {
      persist(order.clientOrderId);  // settled: nothing sold
    }
    sellFailed(symbol, pos, err);
    return false;
  }
  sold = std::move(order.response);
  clientOrderId = order.clientOrderId;
  return true;
}

bool GridTradingBot::pendingSellExecuted(const std::string& symbol, Position& pos, client::OrderResponse& sold,
                                         std::string& clientOrderId) {
  auto found = arbitrage::LookUpOnce(Orders, OrderBook.get(), symbol, pos.PendingSell);
  switch (found.state) {
    case arbitrage::LookedUp::State::kExecuted:
      logger::InfoFmt("Sell order %s for %s was executed after all", pos.PendingSell, symbol);
      sold = std::move(found.response);
      clientOrderId = pos.PendingSell;
      return true;
    case arbitrage::LookedUp::State::kNotExecuted: {
      logger::InfoFmt("Sell order %s for %s was not executed; the position is sold again", pos.PendingSell, symbol);
      std::string done = std::move(pos.PendingSell);
      pos.PendingSell.clear();
      persist(done);
      return false;
    }
    case arbitrage::LookedUp::State::kUnknown:
      break;
  }
  sellFailed(symbol, pos,
             utils::Error(logger::Sprintf("outcome of the earlier sell order %s still unknown (%s); not sold again "
                                          "until it is known",
                                          pos.PendingSell, found.err.Text())));
  return false;
}

void GridTradingBot::sellFailed(const std::string& symbol, Position& pos, const utils::Error& err) {
  ++pos.SellFailures;
  const auto wait = arbitrage::SellRetryWait(pos.SellFailures);
  pos.NextSellAttempt = Now() + wait;
  logger::ErrorFmt("Failed to execute sell order for %s: %v (failed %d times in a row; next attempt in %d s)", symbol,
                   err, pos.SellFailures, static_cast<int64_t>(wait.count()));
  logger::AnnounceSellFailed(symbol, err.Text(), pos.SellFailures);
}

}  // namespace grid
