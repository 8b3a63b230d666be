// Opening positions and reading prices.
#include <algorithm>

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

// The mid price of a ticker; 0 when a side does not parse.
double midOf(std::string_view bidText, std::string_view askText) {
  auto [bid, berr] = utils::ParseFloat64(bidText);
  if (berr) return 0;
  auto [ask, aerr] = utils::ParseFloat64(askText);
  if (aerr) return 0;
  return (bid + ask) * 0.5;
}

}  // namespace

bool GridTradingBot::halted(std::string_view symbol) const {
  auto sym = OrderBook ? OrderBook->Find(symbol) : nullptr;
  return sym && sym->Halted.load(std::memory_order_relaxed);
}

double GridTradingBot::getCurrentPrice(std::string_view symbol) const {
  auto sym = OrderBook ? OrderBook->Find(symbol) : nullptr;
  // Prices that may be stale count as none: no position is opened on them.
  if (!sym || sym->PricesStale()) return 0;
  auto ticker = sym->Ticker();
  if (!ticker) return 0;
  return midOf(ticker->BidPrice, ticker->AskPrice);
}

double GridTradingBot::exitPrice(std::string_view symbol) const {
  auto sym = OrderBook ? OrderBook->Find(symbol) : nullptr;
  if (!sym || !sym->PricesStale()) return getCurrentPrice(symbol);
  // The stream is down or not yet refreshed: ask the exchange for this symbol's price.
  auto [ticker, err] =
      FetchTicker ? FetchTicker(symbol) : utils::Result<client::BookTicker>{{}, utils::Error("no exchange client")};
  double mid = err ? 0 : midOf(ticker.BidPrice, ticker.AskPrice);
  if (mid <= 0) {
    logger::WarningFmt("No fresh price for %s (its stream prices may be stale, and the exchange's book ticker gave "
                       "none: %v); only its holding time is checked",
                       symbol, err ? err : utils::Error("no price"));
    return 0;
  }
  return mid;
}

double GridTradingBot::lastPrice(std::string_view symbol) const {
  auto sym = OrderBook ? OrderBook->Find(symbol) : nullptr;
  auto ticker = sym ? sym->Ticker() : nullptr;
  return ticker ? midOf(ticker->BidPrice, ticker->AskPrice) : 0;
}

void GridTradingBot::openPosition(const std::string& symbol, const GridSettings& settings) {
  double current = getCurrentPrice(symbol);
  if (current == 0) return;
  // A held position is never replaced: replacing it would forget an asset already bought.
  if (Positions.contains(symbol)) return;
  // Nor is one opened beside a buy whose outcome is still being looked up.
  if (std::any_of(PendingBuys.begin(), PendingBuys.end(),
                  [&](const utils::UnknownOrder& o) { return o.Symbol == symbol; }))
    return;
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

  std::string clientOrderId;
  if (sendsOrders() && !buyFor(symbol, pos, clientOrderId)) return;
  Positions[symbol] = pos;
  persist(clientOrderId);  // the position replaces its buy's record

  logger::InfoFmt("%s Opened position: %s at %.6f USDC (Qty: %.6f)", logger::Green("BUY"), symbol, pos.EntryPrice,
                  pos.Quantity);
  if (TradeLogger)
    logger::JournalGridPositionOpened(*TradeLogger, symbol, pos.EntryPrice, pos.Quantity, pos.Cost > 0 ? pos.Cost : size);
}

bool GridTradingBot::buyFor(const std::string& symbol, Position& pos, std::string& clientOrderId) {
  auto gw = recordingGateway();
  auto order = executeOrder(gw, symbol, "BUY", pos.Quantity);
  clientOrderId = order.clientOrderId;
  utils::Error err = order.err;
  Filled filled;
  if (!err) {
    // A looked-up order has no fills to read its commission from: take the fee rate.
    filled = filledOf(order.response, currency::Pair{{pos.BaseAsset}, {pos.QuoteAsset}},
                      order.lookedUp ? Config.GeneralConfig->FeeRate : 0);
    // An order the exchange accepted but did not fill bought nothing.
    if (filled.known && filled.executed <= 0) err = utils::Error("order filled no quantity");
  }
  if (err && order.unknown) {
    // The coins may have been bought: the order is looked up again every cycle.
    logger::ErrorFmt("Failed to execute buy order for %s: %v; its outcome is looked up again each cycle", symbol, err);
    PendingBuys.push_back(utils::UnknownOrder{std::string(utils::kGridOwner), symbol, "BUY", order.clientOrderId,
                                              order.quantity, Now()});
    return false;
  }
  if (err) {
    logger::ErrorFmt("Failed to execute buy order for %s: %v", symbol, err);
    persist(order.clientOrderId);  // settled: nothing bought
    return false;
  }
  // The position is what was really bought, at what it really cost: the executed quantity at
  // the fills' average price.
  auto [spent, serr] = utils::ParseFloat64(order.response.CummulativeQuoteQty());
  const double average = arbitrage::AveragePrice(order.response);
  if (filled.known && filled.executed > 0 && !serr && spent > 0 && average > 0) {
    pos.Quantity = filled.executed;
    pos.EntryPrice = average;
    pos.Cost = spent;
  }
  // Sell what the account received, never more: a larger sell would be refused for
  // lack of balance on every later cycle and the asset could never be sold.
  if (filled.known && filled.net > 0 && filled.net < pos.Quantity) pos.SellQuantity = filled.net;
  return true;
}

}  // namespace grid
