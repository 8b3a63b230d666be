// What survives a restart: the positions and orders in flight in the state file, taken back at
// start; buys and sells whose outcome was not known, looked up until it is; the back-off of a
// failed sell.
#include <algorithm>
#include <mutex>

#include "arbitrage/decimal.h"
#include "arbitrage/exits.h"
#include "arbitrage/orderbook.h"
#include "base/parse.h"
#include "base/text.h"
#include "logger/events.h"
#include "logger/format.h"
#include "logger/journal.h"
#include "logger/logger.h"
#include "trading/trading.h"

namespace trading {

namespace {

// Copies a position into its state-file form under the normal-mode owner, using the map key as its
// symbol and upper-cased asset names.
utils::HeldPosition heldOf(const std::string& key, const Position& pos) {
  utils::HeldPosition h;
  h.Mode = std::string(utils::kNormalOwner);
  h.Symbol = key;
  h.BaseAsset = utils::Upper(pos.Symbol.Base.Symbol);
  h.QuoteAsset = utils::Upper(pos.Symbol.Quote.Symbol);
  h.EntryPrice = pos.EntryPrice;
  h.Quantity = pos.Quantity;
  h.SellQuantity = pos.SellQuantity;
  h.EntryTime = pos.EntryTime;
  h.MaxHoldTime = pos.MaxHoldTime;
  h.PendingSell = pos.PendingSell;
  return h;
}

}  // namespace

// Rewrites the owner's whole position list from the current Positions map each time. doneOrderId
// is the order whose outcome the caller has just settled, or empty. Without a store nothing is
// written, and a failed write is only logged.
void TradingBot::persist(std::string_view doneOrderId) {
  if (!Store) return;
  std::vector<utils::HeldPosition> held;
  held.reserve(Positions.size());
  for (const auto& [key, pos] : Positions) held.push_back(heldOf(key, pos));
  if (auto err = Store->SetPositions(utils::kNormalOwner, held, doneOrderId))
    logger::ErrorFmt("Failed to write the state file %s: %v", Store->Path(), err);
}

// Orders placed through this gateway are recorded in the store, if there is one, under the
// normal-mode owner and with the bot's clock.
arbitrage::OrderGateway TradingBot::recordingGateway() {
  return arbitrage::RecordingGateway(Orders, Store.get(), utils::kNormalOwner, [this] { return Now(); });
}

void TradingBot::Resume(const std::vector<utils::HeldPosition>& positions,
                        const std::vector<utils::UnknownOrder>& orders) {
  std::unique_lock lk(mu);
  // Each held position comes back as open and replaces any entry with the same symbol.
  for (const auto& h : positions) {
    // Kept even when its symbol is not in the order book (no longer in the pair lists): it
    // stays in the state file, and each exit attempt says why it cannot sell.
    if (!ob->Find(h.Symbol))
      logger::ErrorFmt("Position %s from the state file: the symbol is not in the order book, so it cannot be priced "
                       "or sold",
                       h.Symbol);
    Position pos;
    pos.Symbol = currency::Pair{currency::Currency{h.BaseAsset}, currency::Currency{h.QuoteAsset}};
    pos.EntryPrice = h.EntryPrice;
    pos.Quantity = h.Quantity;
    pos.SellQuantity = h.SellQuantity;
    pos.EntryTime = h.EntryTime;
    pos.MaxHoldTime = h.MaxHoldTime;
    pos.PendingSell = h.PendingSell;
    pos.Status = std::string(kStatusOpen);
    Positions.insert_or_assign(h.Symbol, pos);
  }
  // A BUY becomes a pending buy for resolvePendingBuys to look up. Any other side is attached to
  // its position only if that position exists and has no sell pending; otherwise it is dropped
  // here.
  for (const auto& o : orders) {
    if (o.Side == "BUY") {
      PendingBuys.push_back(o);
    } else if (auto it = Positions.find(o.Symbol); it != Positions.end() && it->second.PendingSell.empty()) {
      it->second.PendingSell = o.ClientOrderID;  // looked up before the position is sold again
    }
  }
}

bool TradingBot::pendingSellExecuted(const std::string& key, Position& position, client::OrderResponse& sold,
                                     std::string& clientOrderId) {
  // Looks up the order in PendingSell once. The caller treats true as a completed sale, with sold
  // and clientOrderId filled in, and false as not sold now.
  auto found = arbitrage::LookUpOnce(Orders, ob.get(), key, position.PendingSell);
  switch (found.state) {
    case arbitrage::LookedUp::State::kExecuted:
      logger::InfoFmt("Sell order %s for %s was executed after all", position.PendingSell, key);
      sold = std::move(found.response);
      clientOrderId = position.PendingSell;
      return true;
    case arbitrage::LookedUp::State::kNotExecuted: {
      logger::InfoFmt("Sell order %s for %s was not executed; the position is sold again", position.PendingSell, key);
      // Cleared after the move because a moved-from string is not guaranteed to be empty.
      // Persisting with the id settles the order in the state file, and returning false lets the
      // caller sell again.
      std::string done = std::move(position.PendingSell);
      position.PendingSell.clear();
      persist(done);
      return false;
    }
    case arbitrage::LookedUp::State::kUnknown:
      break;
  }
  // Outcome unknown: PendingSell is kept and the next attempt waits for the failure back-off, so
  // no second sell goes out while the first may already have filled.
  sellFailed(key, position,
             utils::Error(logger::Sprintf("outcome of the earlier sell order %s still unknown (%s); not sold again "
                                          "until it is known",
                                          position.PendingSell, found.err.Text())));
  return false;
}

void TradingBot::sellFailed(const std::string& key, Position& position, const utils::Error& err) {
  ++position.SellFailures;
  // The wait depends on the count of consecutive failures through SellRetryWait; the counter is
  // not reset here.
  const auto wait = arbitrage::SellRetryWait(position.SellFailures);
  position.NextSellAttempt = Now() + wait;
  logger::ErrorFmt("Failed to execute sell order for %s: %v (failed %d times in a row; next attempt in %d s)", key,
                   err, position.SellFailures, static_cast<int64_t>(wait.count()));
  logger::AnnounceSellFailed(key, err.Text(), position.SellFailures);
}

void TradingBot::resolvePendingBuys() {
  // Erases while iterating: erase returns the next element, and only the unknown case advances the
  // iterator by hand.
  for (auto it = PendingBuys.begin(); it != PendingBuys.end();) {
    auto found = arbitrage::LookUpOnce(Orders, ob.get(), it->Symbol, it->ClientOrderID);
    if (found.state == arbitrage::LookedUp::State::kUnknown) {
      logger::ErrorFmt("Outcome of buy order %s for %s still unknown: %v; looked up again next cycle",
                       it->ClientOrderID, it->Symbol, found.err);
      ++it;
      continue;
    }
    // Moved out and erased before it is handled, so the buy no longer counts toward the slot cap
    // once it is held or known to have failed.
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

void TradingBot::holdBought(const utils::UnknownOrder& order, const client::OrderResponse& response) {
  auto symbol = ob->Find(order.Symbol);
  const double executed = utils::ParseFloat64(response.ExecutedQty()).value;
  const double spent = utils::ParseFloat64(response.CummulativeQuoteQty()).value;
  // Rejected when the symbol is no longer in the book, a position already holds this symbol, or
  // either amount is not above zero. The !(x > 0) form also rejects NaN.
  if (!symbol || Positions.contains(order.Symbol) || !(executed > 0) || !(spent > 0)) {
    logger::ErrorFmt("Buy order %s for %s was executed (%s bought for %s), but no position can hold it: the coins "
                     "are not managed by the bot",
                     order.ClientOrderID, order.Symbol, response.ExecutedQty(), response.CummulativeQuoteQty());
    // The order is still settled in the state file even though nothing holds it.
    persist(order.ClientOrderID);
    return;
  }
  Position pos;
  pos.Symbol = symbol->Pair;
  // Average fill price: 50 spent for 0.002 bought gives 25000.00000000.
  pos.EntryPrice = logger::Sprintf("%.8f", spent / executed);
  pos.Quantity = response.ExecutedQty();
  pos.Cost = spent;
  // A looked-up order has no fills: the commission is taken to be the fee rate, in the coin.
  auto [net, nerr] = arbitrage::ReceivedAmount(response, symbol->Pair, true, cfg.GeneralConfig->FeeRate);
  // SellQuantity is set only when the coin left after the fee is below the executed quantity.
  if (!nerr && net.Float() < executed) pos.SellQuantity = net.String();
  pos.EntryTime = order.Time;
  // MaxHoldTime is configured in minutes.
  pos.MaxHoldTime = std::chrono::minutes(cfg.NormalConfig->MaxHoldTime);
  pos.Status = std::string(kStatusOpen);
  Positions.insert_or_assign(order.Symbol, pos);
  // The new position and the settled order go to the state file in one write.
  persist(order.ClientOrderID);
  logger::InfoFmt("Buy order %s for %s was executed: position held at %s (Quantity %s)", order.ClientOrderID,
                  order.Symbol, pos.EntryPrice, pos.Quantity);
  // Journalled only when the bot has a trade logger.
  if (tradeLogger) {
    logger::JournalNormalPositionOpened(*tradeLogger, order.Symbol, pos.EntryPrice, pos.Quantity, spent,
                                        pos.EntryTime);
  }
}

}  // namespace trading
