// What survives a restart: the positions and orders in flight in the state file, taken back at
// start, and buys whose outcome was not known looked up until it is.
#include <algorithm>
#include <mutex>

#include "arbitrage/decimal.h"
#include "arbitrage/exits.h"
#include "base/parse.h"
#include "base/text.h"
#include "grid/grid.h"
#include "logger/journal.h"
#include "logger/logger.h"

namespace grid {

// Converts a position into its state-file record, with prices and quantities as plain decimal
// text. SellQuantity is written only when set, so an empty field on reading back means the whole
// Quantity may be sold. Cost and the sell back-off are not copied, so a resumed position starts
// with no failures and falls back to EntryPrice x Quantity as its cost.
utils::HeldPosition GridTradingBot::heldOf(const Position& pos) const {
  utils::HeldPosition h;
  h.Mode = std::string(utils::kGridOwner);
  h.Symbol = pos.Symbol;
  h.BaseAsset = pos.BaseAsset;
  h.QuoteAsset = pos.QuoteAsset;
  h.EntryPrice = arbitrage::PlainFloatText(pos.EntryPrice);
  h.Quantity = arbitrage::PlainFloatText(pos.Quantity);
  if (pos.SellQuantity > 0) h.SellQuantity = arbitrage::PlainFloatText(pos.SellQuantity);
  h.EntryTime = pos.EntryTime;
  h.MaxHoldTime = pos.MaxHoldTime;
  h.TargetProfit = pos.TargetProfit;
  h.StopLoss = pos.StopLoss;
  h.PendingSell = pos.PendingSell;
  return h;
}

// Writes the whole positions table for the grid owner on every call, not just the changed entry. A
// doneOrderId drops that order's record in the same write. With no store nothing is written, and a
// failed write is only logged, leaving the in-memory tables unchanged.
void GridTradingBot::persist(std::string_view doneOrderId) {
  if (!Store) return;
  std::vector<utils::HeldPosition> held;
  held.reserve(Positions.size());
  for (const auto& [symbol, pos] : Positions) held.push_back(heldOf(pos));
  if (auto err = Store->SetPositions(utils::kGridOwner, held, doneOrderId))
    logger::ErrorFmt("Failed to write the state file %s: %v", Store->Path(), err);
}

// The clock is reached through a lambda that reads Now when it is called, so a clock replaced
// after this gateway is built is still the one used.
arbitrage::OrderGateway GridTradingBot::recordingGateway() {
  return arbitrage::RecordingGateway(Orders, Store.get(), utils::kGridOwner, [this] { return Now(); });
}

// Holds mu_ exclusively while filling the tables. A later record for the same symbol overwrites an
// earlier one, keeping at most one position per symbol.
void GridTradingBot::Resume(const std::vector<utils::HeldPosition>& positions,
                            const std::vector<utils::UnknownOrder>& orders) {
  std::unique_lock lk(mu_);
  for (const auto& h : positions) {
    Position pos;
    pos.Symbol = h.Symbol;
    pos.BaseAsset = h.BaseAsset;
    pos.QuoteAsset = h.QuoteAsset;
    pos.EntryPrice = utils::ParseFloat64(h.EntryPrice).value;
    pos.Quantity = utils::ParseFloat64(h.Quantity).value;
    if (!h.SellQuantity.empty()) pos.SellQuantity = utils::ParseFloat64(h.SellQuantity).value;
    pos.EntryTime = h.EntryTime;
    pos.TargetProfit = h.TargetProfit;
    pos.StopLoss = h.StopLoss;
    pos.MaxHoldTime = h.MaxHoldTime;
    pos.PendingSell = h.PendingSell;
    pos.Status = std::string(kStatusOpen);
    Positions[pos.Symbol] = pos;
  }
  // Buys join PendingBuys. A sell attaches only to an existing position of its symbol that has no
  // pending sell yet; otherwise it is dropped.
  for (const auto& o : orders) {
    if (o.Side == "BUY") {
      PendingBuys.push_back(o);
    } else if (auto it = Positions.find(o.Symbol); it != Positions.end() && it->second.PendingSell.empty()) {
      it->second.PendingSell = o.ClientOrderID;  // looked up before the position is sold again
    }
  }
}

// Erases while iterating. Buys still unknown stay for the next cycle. A settled buy leaves the
// list before it is acted on, so it is never looked up twice.
void GridTradingBot::resolvePendingBuys() {
  for (auto it = PendingBuys.begin(); it != PendingBuys.end();) {
    auto found = arbitrage::LookUpOnce(Orders, OrderBook.get(), it->Symbol, it->ClientOrderID);
    if (found.state == arbitrage::LookedUp::State::kUnknown) {
      logger::ErrorFmt("Outcome of buy order %s for %s still unknown: %v; looked up again next cycle",
                       it->ClientOrderID, it->Symbol, found.err);
      ++it;
      continue;
    }
    // Moved out before erase, since erase invalidates *it.
    utils::UnknownOrder order = std::move(*it);
    it = PendingBuys.erase(it);
    if (found.state == arbitrage::LookedUp::State::kExecuted) {
      holdBought(order, found.response);
    } else {
      logger::InfoFmt("Buy order %s for %s was not executed", order.ClientOrderID, order.Symbol);
      persist(order.ClientOrderID);
    }
  }
}

// The checks written as !(x > 0) also refuse NaN quantities. A refused buy still has its order
// record dropped, so it is not looked up again.
void GridTradingBot::holdBought(const utils::UnknownOrder& order, const client::OrderResponse& response) {
  auto [pair, perr] = parsePairFromSymbol(order.Symbol);
  const double executed = utils::ParseFloat64(response.ExecutedQty()).value;
  const double spent = utils::ParseFloat64(response.CummulativeQuoteQty()).value;
  if (perr || Positions.contains(order.Symbol) || !(executed > 0) || !(spent > 0)) {
    logger::ErrorFmt("Buy order %s for %s was executed (%s bought for %s), but no position can hold it: the coins "
                     "are not managed by the bot",
                     order.ClientOrderID, order.Symbol, response.ExecutedQty(), response.CummulativeQuoteQty());
    persist(order.ClientOrderID);
    return;
  }
  const auto& g = *Config.GridConfig;
  Position pos;
  pos.Symbol = order.Symbol;
  pos.BaseAsset = utils::Upper(pair.first);
  pos.QuoteAsset = utils::Upper(pair.second);
  // The average price from the order's totals: 100 USDC spent for 0.5 coins gives an entry price
  // of 200.
  pos.EntryPrice = spent / executed;
  pos.Quantity = executed;
  pos.Cost = spent;
  // A looked-up order has no fills: the commission is taken to be the fee rate, in the coin.
  auto [net, nerr] = arbitrage::ReceivedAmount(response, currency::Pair{{pos.BaseAsset}, {pos.QuoteAsset}}, true,
                                               Config.GeneralConfig->FeeRate);
  // SellQuantity is kept only when it is strictly between zero and the executed quantity;
  // otherwise the full Quantity is sold.
  if (!nerr && net.Float() > 0 && net.Float() < executed) pos.SellQuantity = net.Float();
  // The hold time counts from the order's noted time, not from when the look-up found it.
  pos.EntryTime = order.Time;
  pos.TargetProfit = g.GridProfitTarget;
  pos.StopLoss = g.GridStopLoss;
  pos.MaxHoldTime = std::chrono::minutes(g.GridMaxHoldTime);
  pos.Status = std::string(kStatusOpen);
  Positions[pos.Symbol] = pos;
  persist(order.ClientOrderID);
  logger::InfoFmt("Buy order %s for %s was executed: position held at %.6f USDC (Qty: %.6f)", order.ClientOrderID,
                  order.Symbol, pos.EntryPrice, pos.Quantity);
  if (TradeLogger) logger::JournalGridPositionOpened(*TradeLogger, pos.Symbol, pos.EntryPrice, pos.Quantity, spent);
}

}  // namespace grid
