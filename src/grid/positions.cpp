#include "arbitrage/order.h"
#include "arbitrage/orderbook.h"
#include "base/text.h"
#include "grid/grid.h"
#include "logger/colors.h"
#include "logger/format.h"
#include "logger/journal.h"
#include "logger/logger.h"
#include "base/parse.h"

namespace grid {

namespace {

// What an order response says was filled. known is false when the response carries no
// readable executed quantity; net is the filled base quantity less any commission that
// was charged in the base asset (what the account actually received on a buy).
struct Filled {
  bool known = false;
  double executed = 0;
  double net = 0;
};

Filled filledOf(const client::OrderResponse& resp, const currency::Pair& pair, double feeRate) {
  Filled f;
  auto [executed, err] = utils::ParseFloat64(resp.ExecutedQty());
  if (err) return f;
  f.known = true;
  f.executed = executed;
  f.net = executed;
  if (auto [net, nerr] = arbitrage::ReceivedAmount(resp, pair, true, feeRate); !nerr) f.net = net.Float();
  return f;
}

}  // namespace

bool GridTradingBot::halted(std::string_view symbol) const {
  auto sym = OrderBook ? OrderBook->Find(symbol) : nullptr;
  return sym && sym->Halted.load(std::memory_order_relaxed);
}

double GridTradingBot::getCurrentPrice(std::string_view symbol) const {
  auto sym = OrderBook ? OrderBook->Find(symbol) : nullptr;
  // Prices that may be stale count as none: no position is opened or closed on them.
  if (!sym || sym->PricesStale()) return 0;
  auto ticker = sym->Ticker();
  if (!ticker) return 0;
  auto [bid, berr] = utils::ParseFloat64(ticker->BidPrice);
  if (berr) return 0;
  auto [ask, aerr] = utils::ParseFloat64(ticker->AskPrice);
  if (aerr) return 0;
  return (bid + ask) * 0.5;
}

void GridTradingBot::checkExistingPositions() {
  // closePosition removes entries: walk a copy of the keys so each is visited once.
  std::vector<std::string> symbols;
  symbols.reserve(Positions.size());
  for (const auto& [symbol, pos] : Positions) symbols.push_back(symbol);

  for (const auto& symbol : symbols) {
    auto it = Positions.find(symbol);
    if (it == Positions.end() || it->second.Status != kStatusOpen) continue;
    const Position& pos = it->second;
    double current = getCurrentPrice(symbol);
    if (current == 0) continue;
    double pl = (current - pos.EntryPrice) / pos.EntryPrice;
    if (pl >= pos.TargetProfit) {
      closePosition(symbol, "PROFIT", current, pl);
    } else if (pl <= -pos.StopLoss) {
      closePosition(symbol, "STOP_LOSS", current, pl);
    } else if (Now() - pos.EntryTime > pos.MaxHoldTime) {
      closePosition(symbol, "TIMEOUT", current, pl);
    } else if (Config.GeneralConfig->VerboseLogging) {
      logger::DebugFmt("Position %s: Entry=%.6f, Current=%.6f, P/L=%.2f%%", symbol, pos.EntryPrice, current,
                       pl * 100);
    }
  }
}

void GridTradingBot::openPosition(const std::string& symbol, const GridSettings& settings) {
  double current = getCurrentPrice(symbol);
  if (current == 0) return;
  // A held position is never replaced: replacing it would forget an asset already bought.
  if (Positions.contains(symbol)) return;
  // No order for a symbol whose earlier order's outcome stayed unknown (said once, when it
  // happened).
  if (halted(symbol)) return;
  auto [pair, perr] = parsePairFromSymbol(symbol);
  if (perr) {
    logger::ErrorFmt("Failed to parse symbol %s: %v", symbol, perr);
    return;
  }

  const double size = Config.TriangleConfig->OrderUSDCAmount;
  Position pos;
  pos.Symbol = symbol;
  pos.BaseAsset = utils::Upper(pair.first);
  pos.QuoteAsset = utils::Upper(pair.second);
  pos.EntryPrice = current;
  pos.Quantity = size / current;
  pos.EntryTime = Now();
  pos.TargetProfit = settings.ProfitTarget;
  pos.StopLoss = settings.StopLoss;
  pos.Status = std::string(kStatusOpen);
  pos.MaxHoldTime = std::chrono::minutes(settings.MaxHoldTime);
  Positions[symbol] = pos;

  if (!Config.GeneralConfig->SimulationMode) {
    auto order = executeOrder(symbol, "BUY", pos.Quantity);
    utils::Error err = order.err;
    Filled filled;
    if (!err) {
      // A looked-up order has no fills to read its commission from: take the fee rate.
      filled = filledOf(order.response, currency::Pair{{pos.BaseAsset}, {pos.QuoteAsset}},
                        order.lookedUp ? Config.GeneralConfig->FeeRate : 0);
      // An order the exchange accepted but did not fill bought nothing.
      if (filled.known && filled.executed <= 0) err = utils::Error("order filled no quantity");
    }
    if (err) {
      logger::ErrorFmt("Failed to execute buy order for %s: %v", symbol, err);
      Positions.erase(symbol);
      return;
    }
    // Sell what the account received, never more: a larger sell would be refused for
    // lack of balance on every later cycle and the asset could never be sold.
    if (filled.known && filled.net > 0 && filled.net < pos.Quantity) Positions[symbol].SellQuantity = filled.net;
  }

  logger::InfoFmt("%s Opened position: %s at %.6f USDC (Qty: %.6f)", logger::Green("BUY"), symbol, pos.EntryPrice,
                  pos.Quantity);
  if (TradeLogger) logger::JournalGridPositionOpened(*TradeLogger, symbol, pos.EntryPrice, pos.Quantity, size);
}

void GridTradingBot::closePosition(const std::string& symbol, std::string_view reason, double current,
                                   double profitLoss) {
  auto it = Positions.find(symbol);
  if (it == Positions.end()) return;

  if (!Config.GeneralConfig->SimulationMode) {
    if (halted(symbol)) return;  // held until restart: see openPosition
    const Position& held = it->second;
    auto order = executeOrder(symbol, "SELL", held.SellQuantity > 0 ? held.SellQuantity : held.Quantity);
    utils::Error err = order.err;
    if (!err) {
      Filled filled = filledOf(order.response, currency::Pair{{held.BaseAsset}, {held.QuoteAsset}}, 0);
      // Nothing sold: the asset is still held, so the position stays open.
      if (filled.known && filled.executed <= 0) err = utils::Error("order filled no quantity");
    }
    if (err) {
      logger::ErrorFmt("Failed to execute sell order for %s: %v", symbol, err);
      return;
    }
  }

  Position& pos = it->second;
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
}

}  // namespace grid
