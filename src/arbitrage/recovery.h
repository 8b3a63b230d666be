#pragma once
// Halts that end. Two things halt a symbol during a live triangle: an order whose answer was
// lost and whose outcome the first look-ups could not tell, and coins a failed triangle left in
// the account because selling them back failed. Both are handed to the recovery, which works on
// them in the background, with waits that double up to a minute, until their cause is known or
// settled:
// - an unknown order is looked up by its client order id until the exchange tells; then what
//   the execution would have done with its answer is done (the coins it bought are sold back;
//   if it never executed, the coins it would have spent are) and its halt is lifted;
// - a stranded amount is sold for USDC on its own USDC symbol (the reversal of the leg that
//   left it when there is none) until that order fills, each failure logged at error level
//   with the amount; then its halt is lifted. USDC itself is not sold: a last leg found
//   executed completed its triangle. An
//   amount that waits for an unknown order (the next leg may have spent it) is left alone until
//   that order's outcome is known, and dropped if the order did spend it.
// Every open item is kept in the state file, when there is one, so a restart takes it up again
// (Resume).
//
//   Recovery r(ClientGateway(client), &stateStore, feeRate);
//   r.Start();                                              // the background thread
//   r.AddUnknownOrder(legSymbol, "BUY", id, "0.0023", prevSymbol, prevLeg);
//   r.AddStranded(symbol, leg, "0.0022977", "[A -> B -> C]");
//   r.Stop();                                               // what is open stays in the file
//
// Threads and locks: every public member may be called from any thread; mu_ guards the items
// and is never held while a look-up or an order runs (those run on the recovery's thread, or
// on the caller of RunDue in tests). Symbols live as long as the order book, which outlives the
// recovery.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "arbitrage/order.h"
#include "currency/pairs.h"
#include "utils/state_store.h"

namespace arbitrage {

class Orderbook;
class Symbol;

// A leg as the recovery needs it: the symbol and whether the leg bought its base.
struct RecoveryLeg {
  Symbol* symbol = nullptr;
  currency::Pair pair;
  bool buy = false;
};

// How long the recovery waits between tries.
struct RecoveryTiming {
  std::chrono::milliseconds first{1000};    // the first retry after this long, then doubling
  std::chrono::milliseconds longest{60000};  // at most this long between tries
};

class Recovery {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Timing = RecoveryTiming;

  // gw: where look-ups and orders go; state: the state file (null: none, as in tests);
  // feeRate: the commission assumed for an order found by a look-up without fills.
  Recovery(OrderGateway gw, utils::StateStore* state, double feeRate, Timing timing = RecoveryTiming(),
           Clock now = [] { return std::chrono::steady_clock::now(); });
  ~Recovery();
  Recovery(const Recovery&) = delete;
  Recovery& operator=(const Recovery&) = delete;

  // An order of leg whose outcome is unknown (sent with clientOrderId for quantity). prev:
  // the leg before it, whose coins it was spending (none for a first leg); its received text
  // is what that leg left in the account. Halts leg's symbol (and prev's) until known.
  void AddUnknownOrder(const RecoveryLeg& leg, std::string side, std::string clientOrderId, std::string quantity,
                       std::optional<RecoveryLeg> prev, std::string prevReceived, std::string triangle);
  // Coins a leg left in the account: received (decimal text) of the asset that leg received,
  // to be sold back through its symbol. Halts the symbol until they are.
  void AddStranded(const RecoveryLeg& leg, std::string received, std::string triangle);
  // The order book whose symbols the recovery sells through (each coin on its USDC symbol).
  // Call before Start; without one, coins are sold back through the leg that left them.
  void UseBook(Orderbook& ob);
  // Takes up the triangle's items of a state file read at start-up: each unknown order is
  // looked up, each stranded amount sold back, through the symbols of ob (UseBook(ob) too).
  void Resume(const utils::State& state, Orderbook& ob);

  // Works on every item whose time has come; returns how many stay open.
  size_t RunDue();
  // The background thread: RunDue whenever an item is due, until Stop.
  void Start();
  void Stop();
  size_t Pending() const;

 private:
  struct Unknown {
    RecoveryLeg leg;
    std::string side, clientOrderId, quantity;
    std::optional<RecoveryLeg> prev;
    std::string prevReceived, triangle;
    int tries = 0;
    std::chrono::steady_clock::time_point due;
  };
  struct Stranded {
    RecoveryLeg leg;  // the leg that left the coins: its symbol is halted meanwhile
    RecoveryLeg via;  // where they are sold: its reversal sells them (see homeward)
    utils::StrandedAmount record;  // as kept in the state file; record.After: the order it waits for
    int tries = 0;
    std::chrono::steady_clock::time_point due;
  };

  std::chrono::milliseconds wait(int tries) const;
  // Where coins a leg received are sold for USDC: the leg on their USDC symbol whose reversal
  // sells them, or left itself when the book has none.
  RecoveryLeg homeward(const RecoveryLeg& left) const;
  std::string cause(const Stranded& s) const;
  // One try of each kind; true: settled (the item goes).
  bool tryUnknown(Unknown& u);
  bool trySold(Stranded& s);
  // The unknown order's outcome is known: what the execution would have done is done.
  void resolved(const Unknown& u, bool executed, const client::OrderResponse& response);
  void addStrandedLocked(Stranded s);
  void lift(Symbol* sym, std::string_view cause, std::string_view why);
  void remember(const std::function<void(utils::State&)>& change);
  bool waitsForOpenOrder(const Stranded& s) const;  // REQUIRES: mu_ held

  OrderGateway gw_;
  utils::StateStore* state_;
  const double feeRate_;
  const Timing timing_;
  const Clock now_;
  Orderbook* book_ = nullptr;  // set before Start; its symbols outlive the recovery

  mutable std::mutex mu_;  // guards unknown_, stranded_, stopping_
  std::condition_variable_any wake_;
  std::vector<Unknown> unknown_;
  std::vector<Stranded> stranded_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace arbitrage
