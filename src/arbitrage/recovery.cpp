/*
 * Keeps symbols halted until orders whose outcome is unknown have been looked up and coins left in
 * the account have been sold back. AddUnknownOrder, AddStranded and Resume (from the saved state)
 * queue items under mu_ and halt each item's symbol with a cause id. Each change is written to the
 * state store before the in-memory lists change. RunDue, run by the Start thread or called
 * directly, takes out the due items, works on them without the lock and puts failures back with a
 * doubling wait. A stranded amount tied to an unknown order waits for that order: if the order
 * executed, the amount counts as spent; if not, the amount is due at once.
 */
#include "arbitrage/recovery.h"

#include <algorithm>

#include "arbitrage/execute.h"
#include "arbitrage/exits.h"
#include "arbitrage/orderbook.h"
#include "arbitrage/triangle.h"
#include "base/modes.h"
#include "base/text.h"
#include "logger/events.h"
#include "logger/logger.h"

namespace arbitrage {

namespace {

// Resume takes only the unknown orders written under this owner; entries that other modes keep in
// the same state are skipped.
constexpr std::string_view kOwner = utils::kTriangleMode;
constexpr std::string_view kHome = "USDC";  // what every triangle starts from and returns to

// The asset a leg receives: a purchase's base, a sale's quote.
std::string receivedAsset(const RecoveryLeg& leg) {
  return utils::Upper(leg.buy ? leg.pair.Base.Symbol : leg.pair.Quote.Symbol);
}

Path pathOf(const RecoveryLeg& leg) { return Path(leg.pair, leg.buy ? "BUY" : "SELL"); }

// Moves the items for which ready holds out of items, in their order.
template <typename Item, typename Ready>
std::vector<Item> takeOut(std::vector<Item>& items, Ready ready) {
  // Setting it from erase keeps the iterator valid, and the remaining items keep their order.
  std::vector<Item> out;
  for (auto it = items.begin(); it != items.end();) {
    if (ready(*it)) {
      out.push_back(std::move(*it));
      it = items.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

}  // namespace

Recovery::Recovery(OrderGateway gw, utils::StateStore* state, double feeRate, Timing timing, Clock now)
    : gw_(std::move(gw)), state_(state), feeRate_(feeRate), timing_(timing), now_(std::move(now)) {}

Recovery::~Recovery() { Stop(); }

void Recovery::UseBook(Orderbook& ob) { book_ = &ob; }

// Chooses where a leftover asset is sold. If the book has a symbol keyed asset+USDC whose base is
// that asset, that symbol is used. With no book, when the asset already is USDC, or when no such
// symbol exists, the leg itself is used, and its reversal undoes it.
RecoveryLeg Recovery::homeward(const RecoveryLeg& left) const {
  const std::string asset = receivedAsset(left);
  if (!book_ || asset == kHome) return left;
  Symbol* sym = book_->Lookup(asset + std::string(kHome));
  // The base check rejects a key that matches the joined text but belongs to a pair split another
  // way.
  if (!sym || utils::Upper(sym->Pair.Base.Symbol) != asset) return left;
  return RecoveryLeg{sym, sym->Pair, true};  // as if bought there: its reversal sells them for USDC
}

// Tries 1 gives first, and each further try doubles it, capped at longest. With first 1 s and
// longest 60 s, tries 4 gives 8 s and tries 7 gives 60 s (64 capped). The loop condition stops
// doubling once the cap is reached.
std::chrono::milliseconds Recovery::wait(int tries) const {
  auto w = timing_.first;
  for (int i = 1; i < tries && w < timing_.longest; ++i) w *= 2;
  return std::min(w, timing_.longest);
}

// The halt id of a stranded amount. Halt and Lift must get the same text, so Amount, Asset and
// Reason must not change while it is open; After is not part of the text.
std::string Recovery::cause(const Stranded& s) const {
  return "stranded " + s.record.Amount + " " + s.record.Asset + " " + s.record.Reason;
}

// A failed write is only logged: the lists still change, so the run goes on, but a restart would
// not know of this change.
void Recovery::remember(const std::function<void(utils::State&)>& change) {
  if (!state_) return;
  if (utils::Error err = state_->Update(change))
    logger::Log().Error().Err(err).Msg("The state file could not be written; a restart would not know of this");
}

// Logs and announces only when this closed the symbol's last open cause.
void Recovery::lift(Symbol* sym, std::string_view cause, std::string_view why) {
  if (!sym || !sym->Lift(cause)) return;
  logger::InfoFmt("%s: %s is traded again", why, PairKey(sym->Pair));
  logger::AnnounceHaltEnd(PairKey(sym->Pair), why);
}

// The caller holds mu_. Every amount in stranded_ thus holds an open cause on its leg's symbol.
void Recovery::addStrandedLocked(Stranded s) {
  if (s.leg.symbol) s.leg.symbol->Halt(cause(s));
  stranded_.push_back(std::move(s));
}

void Recovery::AddUnknownOrder(const RecoveryLeg& leg, std::string side, std::string clientOrderId,
                               std::string quantity, std::optional<RecoveryLeg> prev, std::string prevReceived,
                               std::string triangle) {
  // The first lookup is due one initial wait from now.
  Unknown u{leg, std::move(side), std::move(clientOrderId), std::move(quantity), prev, std::move(prevReceived),
            std::move(triangle), 0, now_() + timing_.first};
  if (leg.symbol) leg.symbol->Halt(u.clientOrderId);
  const utils::UnknownOrder order{std::string(kOwner), PairKey(leg.pair), u.side, u.clientOrderId, u.quantity,
                                  std::chrono::system_clock::now()};
  std::optional<Stranded> waiting;
  // The previous leg's amount is kept with After set to this order's id, so RunDue holds it back
  // until the order's outcome is known.
  if (prev) {
    // What the leg before left stays under management while the order that may have spent it
    // is looked up.
    const RecoveryLeg home = homeward(*prev);
    waiting = Stranded{*prev, home,
                       {receivedAsset(*prev), u.prevReceived, PairKey(home.pair),
                        "bought by triangle " + u.triangle, u.clientOrderId},
                       0, now_()};
  }
  // The order and its waiting amount go to the state in one update, before the lists change.
  remember([&](utils::State& s) {
    s.UnknownOrders.push_back(order);
    if (waiting) s.Stranded.push_back(waiting->record);
  });
  std::lock_guard<std::mutex> guard(mu_);
  if (waiting) addStrandedLocked(std::move(*waiting));
  unknown_.push_back(std::move(u));
  wake_.notify_all();
}

void Recovery::AddStranded(const RecoveryLeg& leg, std::string received, std::string triangle) {
  const RecoveryLeg home = homeward(leg);
  // After is empty, so RunDue tries to sell this amount as soon as it is due.
  Stranded s{leg, home, {receivedAsset(leg), std::move(received), PairKey(home.pair), "bought by triangle " + triangle, ""},
             0, now_()};
  remember([&](utils::State& st) { st.Stranded.push_back(s.record); });
  std::lock_guard<std::mutex> guard(mu_);
  addStrandedLocked(std::move(s));
  wake_.notify_all();
}

void Recovery::Resume(const utils::State& state, Orderbook& ob) {
  auto legOf = [&ob](const std::string& symbol, bool buy) -> std::optional<RecoveryLeg> {
    Symbol* sym = ob.Lookup(symbol);
    if (!sym) return std::nullopt;
    return RecoveryLeg{sym, sym->Pair, buy};
  };
  book_ = &ob;
  std::lock_guard<std::mutex> guard(mu_);
  for (const auto& o : state.UnknownOrders) {
    if (o.Owner != kOwner) continue;
    auto leg = legOf(o.Symbol, o.Side == "BUY");
    if (!leg) continue;  // reported at start-up with the state file
    leg->symbol->Halt(o.ClientOrderID);
    // Resumed orders are due at once and have no previous leg.
    unknown_.push_back(Unknown{*leg, o.Side, o.ClientOrderID, o.Quantity, std::nullopt, "", "of an earlier run", 0,
                               now_()});
  }
  for (const auto& r : state.Stranded) {
    Symbol* sym = ob.Lookup(r.Symbol);
    if (!sym) continue;
    // A purchase left the base, a sale the quote.
    const bool buy = utils::Upper(sym->Pair.Base.Symbol) == utils::Upper(r.Asset);
    const RecoveryLeg left{sym, sym->Pair, buy};
    // The saved After is kept, so a record tied to a resumed order still waits for that order.
    addStrandedLocked(Stranded{left, homeward(left), r, 0, now_()});
  }
  wake_.notify_all();
}

bool Recovery::waitsForOpenOrder(const Stranded& s) const {
  if (s.record.After.empty()) return false;
  return std::any_of(unknown_.begin(), unknown_.end(),
                     [&](const Unknown& u) { return u.clientOrderId == s.record.After; });
}

// true: the outcome is known and handled. false: the item gets a later due time and the caller
// puts it back.
bool Recovery::tryUnknown(Unknown& u) {
  LookedUp found = LookUpOnce(gw_, PairKey(u.leg.pair), u.clientOrderId);
  if (found.state == LookedUp::State::kUnknown) {
    ++u.tries;
    const auto next = wait(u.tries);
    logger::Log()
        .Error()
        .Str("client_order_id", u.clientOrderId)
        .Str("symbol", PairKey(u.leg.pair))
        .Err(found.err)
        .Msg(logger::Sprintf("Outcome of order %s still unknown; %s stays halted, looked up again in %d s",
                             u.clientOrderId, PairKey(u.leg.pair),
                             static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(next).count())));
    u.due = now_() + next;
    return false;
  }
  resolved(u, found.state == LookedUp::State::kExecuted, found.response);
  return true;
}

void Recovery::resolved(const Unknown& u, bool executed, const client::OrderResponse& response) {
  const std::string symbol = PairKey(u.leg.pair);
  std::optional<Stranded> bought;
  // Received USDC: nothing is left to sell.
  if (executed && receivedAsset(u.leg) == kHome) {
    logger::InfoFmt("Order %s on %s was executed after all; its triangle %s completed", u.clientOrderId, symbol,
                    u.triangle);
  } else if (executed) {
    // The configured fee rate is passed only when the response lists no fills; otherwise 0 is
    // passed.
    auto [received, err] = ReceivedAmount(response, u.leg.pair, u.leg.buy, response.Fills.empty() ? feeRate_ : 0);
    if (err) {
      logger::Log().Error().Str("client_order_id", u.clientOrderId).Err(err).Msg(
          "Order executed after all, but what it received cannot be worked out; check the account");
    } else if (received.Sign() > 0) {
      const RecoveryLeg home = homeward(u.leg);
      bought = Stranded{u.leg, home,
                        {receivedAsset(u.leg), received.String(), PairKey(home.pair),
                         "bought by triangle " + u.triangle, ""},
                        0, now_()};
    }
    logger::InfoFmt("Order %s on %s was executed after all; what it received (%s %s) is sold back", u.clientOrderId,
                    symbol, bought ? bought->record.Amount : std::string("nothing"), receivedAsset(u.leg));
  } else {
    logger::InfoFmt("Order %s on %s was not executed; what the leg before it left is sold back", u.clientOrderId,
                    symbol);
  }
  std::vector<Stranded> spent;  // amounts the order did spend: no longer in the account
  {
    std::lock_guard<std::mutex> guard(mu_);
    // Amounts waiting on this order: if it executed, it spent them and they are dropped; if not,
    // they are still held and become due now.
    for (auto it = stranded_.begin(); it != stranded_.end();) {
      if (it->record.After != u.clientOrderId) {
        ++it;
        continue;
      }
      if (executed) {
        spent.push_back(std::move(*it));
        it = stranded_.erase(it);
      } else {
        it->record.After.clear();
        it->due = now_();
        ++it;
      }
    }
    if (bought) addStrandedLocked(*bought);
  }
  // The state's copies carry After too. Clearing it first lets the spent records be found below by
  // whole-record equality with copies whose After is cleared.
  remember([&](utils::State& s) {
    std::erase_if(s.UnknownOrders, [&](const utils::UnknownOrder& o) { return o.ClientOrderID == u.clientOrderId; });
    for (auto& r : s.Stranded)
      if (r.After == u.clientOrderId) r.After.clear();
    for (const auto& gone : spent) {
      utils::StrandedAmount cleared = gone.record;
      cleared.After.clear();
      if (auto it = std::find(s.Stranded.begin(), s.Stranded.end(), cleared); it != s.Stranded.end()) s.Stranded.erase(it);
    }
    if (bought) s.Stranded.push_back(bought->record);
  });
  // The lifts come after the state write, so a symbol trades again only once its outcome is
  // recorded.
  for (const auto& gone : spent) lift(gone.leg.symbol, cause(gone), "The amount was spent by the order");
  lift(u.leg.symbol, u.clientOrderId, "The outcome of order " + u.clientOrderId + " is known");
}

bool Recovery::trySold(Stranded& s) {
  const Path path = pathOf(s.via);
  const Carried carried{s.record.Amount, s.record.Amount};
  // With no symbol the call gives an error, so the item is retried with a longer wait and its halt
  // stays.
  utils::Error err =
      s.via.symbol ? reverseLeg(gw_, *s.via.symbol, path, carried, kRecoveryOrders) : utils::Error("no such symbol");
  if (err) {
    ++s.tries;
    const auto next = wait(s.tries);
    logger::Log()
        .Error()
        .Str("asset", s.record.Asset)
        .Str("amount", s.record.Amount)
        .Str("symbol", s.record.Symbol)
        .Err(err)
        .Msg(logger::Sprintf("%s %s %s are still not sold back (try %d); tried again in %d s", s.record.Amount,
                             s.record.Asset, s.record.Reason, s.tries,
                             static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(next).count())));
    s.due = now_() + next;
    return false;
  }
  logger::InfoFmt("%s %s %s were sold back through %s", s.record.Amount, s.record.Asset, s.record.Reason,
                  PairKey(s.via.pair));
  remember([&](utils::State& st) {
    // Only the first equal record is removed; an identical duplicate stays.
    if (auto it = std::find(st.Stranded.begin(), st.Stranded.end(), s.record); it != st.Stranded.end())
      st.Stranded.erase(it);
  });
  lift(s.leg.symbol, cause(s), "The stranded amount is sold back");
  return true;
}

size_t Recovery::RunDue() {
  // Takes due items out, works on them without the lock, puts back the ones that stay open.
  std::vector<Unknown> unknowns;
  {
    std::lock_guard<std::mutex> guard(mu_);
    const auto now = now_();
    unknowns = takeOut(unknown_, [&](const Unknown& u) { return u.due <= now; });
  }
  // Unknown orders are handled first. One found not executed makes its waiting amounts due now, so
  // they are taken in the same call below.
  for (auto& u : unknowns) {
    if (tryUnknown(u)) continue;
    std::lock_guard<std::mutex> guard(mu_);
    unknown_.push_back(std::move(u));
  }
  std::vector<Stranded> strands;
  {
    std::lock_guard<std::mutex> guard(mu_);
    const auto now = now_();
    // During the first loop the handled orders were out of unknown_; by now the open ones are
    // back, so this check sees them.
    strands = takeOut(stranded_, [&](const Stranded& s) { return s.due <= now && !waitsForOpenOrder(s); });
  }
  for (auto& s : strands) {
    if (trySold(s)) continue;
    std::lock_guard<std::mutex> guard(mu_);
    stranded_.push_back(std::move(s));
  }
  // The count of items still open after this pass.
  return Pending();
}

size_t Recovery::Pending() const {
  std::lock_guard<std::mutex> guard(mu_);
  return unknown_.size() + stranded_.size();
}

void Recovery::Start() {
  std::lock_guard<std::mutex> guard(mu_);
  // A second Start while the thread runs does nothing.
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(mu_);
    while (!stopping_) {
      // The earliest due item, or a second from now (an item that waits for an order is
      // looked at again once that order is settled, which wakes the thread).
      auto next = now_() + std::chrono::seconds(1);
      for (const auto& u : unknown_) next = std::min(next, u.due);
      for (const auto& s : stranded_)
        if (!waitsForOpenOrder(s)) next = std::min(next, s.due);
      // Items already due give a delay of zero or less, so RunDue runs without waiting.
      const auto delay = next - now_();
      if (delay > std::chrono::steady_clock::duration::zero()) {
        // The predicate makes the wait end only at the deadline or once stopping_ is set.
        wake_.wait_for(lock, delay, [this] { return stopping_; });
        if (stopping_) break;
      }
      // Released so that RunDue and the Add calls can take mu_.
      lock.unlock();
      RunDue();
      lock.lock();
    }
  });
}

void Recovery::Stop() {
  {
    std::lock_guard<std::mutex> guard(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Joining from the thread itself would throw, so that case is skipped. The destructor calls
  // Stop, so destroying the object also ends and joins the thread.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace arbitrage
