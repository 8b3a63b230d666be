#pragma once
// What the bot holds on the exchange, kept in a file so that a restart (even after kill -9)
// takes every coin back under management: the grid and normal bots' open positions, orders
// whose outcome is not known yet, and amounts left stranded by an order path.
//
//   utils::StateStore store("log/state.json");
//   auto loaded = store.Load();            // once, at start-up, before any change
//   if (loaded.err && !loaded.corrupt) { /* unreadable: refuse to trade live */ }
//   store.AddUnknownOrder({"grid", "BTCUSDC", "BUY", "vm1a2b3c4d-1", "0.001", now});
//   store.Update([&](utils::State& s) { /* add the position, drop the order */ });
//
// The file is one JSON document (EncodeState), written whole at every change: into
// "<path>.tmp", flushed to the disk (fsync), renamed over the file, and the directory flushed
// too. A reader therefore finds the previous state or the new one, never a mix; a "<path>.tmp"
// left by a crash is ignored and overwritten.
//
// Threads and locks: every member takes `mu_`; any thread may call them. A write happens
// under it, so changes are written in the order they are made.
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/modes.h"
#include "base/result.h"

namespace utils {

using StateTime = std::chrono::system_clock::time_point;

// Owners of positions and orders in the file.
inline constexpr std::string_view kGridOwner = kGridMode;
inline constexpr std::string_view kNormalOwner = kNormalMode;

// One open position of the grid or normal bot. Figures are decimal texts, read back exactly.
struct HeldPosition {
  std::string Mode;          // the bot that owns it: "grid" or "normal"
  std::string Symbol;        // "BTCUSDC"
  std::string BaseAsset;     // the coin held: "BTC"
  std::string QuoteAsset;    // "USDC"
  std::string EntryPrice;    // price paid per unit
  std::string Quantity;      // the position's quantity (as the journal shows it)
  std::string SellQuantity;  // what a sell sells; empty: Quantity
  StateTime EntryTime{};
  std::chrono::nanoseconds MaxHoldTime{0};
  double TargetProfit = 0;  // fractions of the entry price
  double StopLoss = 0;
  // A sell of this position whose outcome is not known (its client order id); empty: none.
  // It is looked up before the position is sold again.
  std::string PendingSell;

  friend bool operator==(const HeldPosition&, const HeldPosition&) = default;
};

// An order that was (or may have been) sent and whose outcome is not recorded yet: written
// before the order goes out, removed once its outcome is known and recorded.
struct UnknownOrder {
  std::string Owner;  // "grid", "normal", "triangle"
  std::string Symbol;
  std::string Side;  // "BUY" or "SELL"
  std::string ClientOrderID;
  std::string Quantity;  // decimal text as sent
  StateTime Time{};

  friend bool operator==(const UnknownOrder&, const UnknownOrder&) = default;
};

// An amount of an asset that an order path left in the account and no longer manages (a
// triangle leg that could not be sold back, for example).
struct StrandedAmount {
  std::string Asset;
  std::string Amount;  // decimal text
  std::string Symbol;  // the symbol it should have been traded through
  std::string Reason;
  // The client order id of an order whose outcome is not known yet and that may have spent the
  // amount (the next leg of a triangle); empty: none. Nothing is done with the amount before
  // that order's outcome is known.
  std::string After;

  friend bool operator==(const StrandedAmount&, const StrandedAmount&) = default;
};

struct State {
  std::vector<HeldPosition> Positions;
  std::vector<UnknownOrder> UnknownOrders;
  std::vector<StrandedAmount> Stranded;

  friend bool operator==(const State&, const State&) = default;
};

// The file's text: {"version":1,"positions":[...],"unknown_orders":[...],"stranded":[...]},
// one entry per line. Times are nanoseconds since the epoch.
std::string EncodeState(const State& state);
// The reverse. Errors: not JSON, text after the document, another version, a missing or
// mistyped field, a figure that is not a plain decimal.
Result<State> DecodeState(std::string_view json);

// What Load found.
struct LoadedState {
  State state;
  // Set when the state could not be read. corrupt: the file was read but is not a state; it
  // has been renamed to keptAs and the state is empty. Otherwise the file exists but cannot
  // be read (or moved aside): nothing may be written over it.
  Error err;
  bool corrupt = false;
  std::string keptAs;
};

class StateStore {
 public:
  explicit StateStore(std::string path);

  // Reads the file into the store (a missing file is an empty state). A file that does not
  // decode is renamed "<path>.bad-<YYYYmmddTHHMMSS>" (local time). Call once, before any
  // change.
  LoadedState Load();

  const std::string& Path() const { return path_; }
  State Snapshot() const;

  // Applies change to the state and writes the file. On a failed write the change stays in
  // memory (the next write carries it) and the error is returned.
  Error Update(const std::function<void(State&)>& change);

  // Replaces every position of the mode by these (in this order), keeping other modes', and
  // removes the order settledOrderId (none when empty), all in one write.
  Error SetPositions(std::string_view mode, const std::vector<HeldPosition>& positions,
                     std::string_view settledOrderId = {});
  Error AddUnknownOrder(UnknownOrder order);
  // Removes the order with this client order id (nothing when there is none).
  Error RemoveUnknownOrder(std::string_view clientOrderId);
  Error AddStranded(StrandedAmount amount);
  // Removes the first entry equal to this one (nothing when there is none).
  Error RemoveStranded(const StrandedAmount& amount);

 private:
  Error writeLocked();  // REQUIRES: mu_ held

  const std::string path_;
  mutable std::mutex mu_;  // guards state_ and the file
  State state_;
};

// Writes text to path whole or not at all: a temporary file beside it, fsync, rename over
// path, fsync of the directory. The temporary file is removed when a step fails.
Error WriteFileAtomically(const std::string& path, std::string_view text);

}  // namespace utils
