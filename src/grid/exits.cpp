// Closing positions: the exit rules, the live sell with its retries, and the record.
#include "arbitrage/decimal.h"
#include "arbitrage/exits.h"
#include "arbitrage/order.h"
#include "arbitrage/orderbook.h"
#include "base/parse.h"
#include "grid/grid.h"
#include "logger/colors.h"
#include "logger/events.h"
#include "logger/format.h"
#include "logger/journal.h"
#include "logger/logger.h"

namespace grid {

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

  if (sendsOrders()) {
    client::OrderResponse sold;
    std::string saleOrderId;
    if (!sellHeld(symbol, pos, sold, saleOrderId)) return;
    if (recordSale(symbol, pos, reason, sold, current)) Positions.erase(it);
    persist(saleOrderId);
    return;
  }
  // An instant simulation sells at the decision's price (or the last one seen).
  const bool priced = current > 0;
  if (!priced) current = lastPrice(symbol);
  if (current <= 0) {
    logger::WarningFmt("No price for %s: its %s exit waits for one", symbol, reason);
    return;
  }
  if (!priced) profitLoss = (current - pos.EntryPrice) / pos.EntryPrice;
  reportClosed(symbol, reason, current, pos.Quantity, profitLoss, Config.TriangleConfig->OrderUSDCAmount * profitLoss);
  Positions.erase(it);
}

bool GridTradingBot::recordSale(const std::string& symbol, Position& pos, std::string_view reason,
                                const client::OrderResponse& sold, double decisionPrice) {
  const double held = pos.SellQuantity > 0 ? pos.SellQuantity : pos.Quantity;
  // The share of the held coins this sale sold: all of them, unless the book was too thin and
  // what is left is still enough to sell (less than a lot step stays in the account as dust).
  auto sym = OrderBook ? OrderBook->Find(symbol) : nullptr;
  double price = arbitrage::AveragePrice(sold);
  const double share = sym ? arbitrage::SoldShare(*sym, held, sold.ExecutedQty(), price) : 1;
  const double total = pos.Cost > 0 ? pos.Cost : pos.EntryPrice * pos.Quantity;  // what all the coins cost
  const double cost = total * share;
  // What the sale put in the account, the fee taken (a looked-up sale without fills: at the
  // fee rate).
  auto [proceeds, perr] = arbitrage::ReceivedAmount(sold, currency::Pair{{pos.BaseAsset}, {pos.QuoteAsset}}, false,
                                                    Config.GeneralConfig->FeeRate);
  double usdc = 0;
  if (price > 0 && !perr && cost > 0) {
    usdc = proceeds.Float() - cost;
  } else {
    // Sold, but the sale's figures do not read: recorded at its price when that reads, else at
    // the decision's price, or without one at the entry price.
    if (price > 0) {
      logger::ErrorFmt("No proceeds in the sale of %s; recording it at its price without its fee", symbol);
    } else {
      price = decisionPrice > 0 ? decisionPrice : pos.EntryPrice;
      logger::ErrorFmt("No price for the sale of %s; recording it at %s", symbol,
                       decisionPrice > 0 ? "the price its exit was decided on" : "the entry price");
    }
    usdc = (price - pos.EntryPrice) * pos.Quantity * share;
  }
  reportClosed(symbol, reason, price, pos.Quantity * share, cost > 0 ? usdc / cost : 0, usdc);
  if (share >= 1) return true;
  // The rest of the coins stay held, with the rest of their cost, and are sold at a later exit.
  pos.SellQuantity = arbitrage::SaleRest(held, sold.ExecutedQty());
  pos.Quantity *= 1 - share;
  pos.Cost = total - cost;
  logger::WarningFmt("The sale of %s sold %s of %s; the rest stays held", symbol, sold.ExecutedQty(),
                     arbitrage::PlainFloatText(held));
  return false;
}

void GridTradingBot::reportClosed(const std::string& symbol, std::string_view reason, double price, double quantity,
                                  double profitLoss, double usdc) {
  auto color = profitLoss > 0 ? logger::Green : logger::Red;
  logger::InfoFmt("%s Closed position: %s at %.6f USDC (P/L: %s / %s) - Reason: %s", color("SELL"), symbol, price,
                  color(logger::Sprintf("%+.2f%%", profitLoss * 100)), color(logger::Sprintf("%+.2f USDC", usdc)),
                  reason);
  if (TradeLogger)
    logger::JournalGridPositionClosed(*TradeLogger, symbol, price, quantity, profitLoss * 100, usdc, reason);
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
                                   orderStyle());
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
