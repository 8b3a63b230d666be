#pragma once
// What live triangles really did to the account, read from the exchange's order answers:
// per asset the net change of one execution (what the legs bought or received less what they
// sold or spent, less the commission charged in it), exact to the last digit, and the coins
// that executions left over, summed per asset over the run.
//
//   Ledger l;
//   l.AddLeg(responseA, pathA.Pair, pathA.buy, feeRate);   // ... B, C
//   Decimal realised = l.Net("USDC");                       // the account's USDC change
//   for (auto& [asset, amount] : l.Leftovers("USDC")) ...  // coins that stayed
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arbitrage/decimal.h"
#include "base/result.h"
#include "client/records.h"
#include "currency/pairs.h"

namespace arbitrage {

// One execution's flows. Not thread-safe: one execution fills its own.
class Ledger {
 public:
  // Adds a filled order: a purchase adds executedQty of the base and takes
  // cummulativeQuoteQty of the quote, a sale the other way round; every fill's commission is
  // taken from its asset. An answer without fills (an order found by a look-up) is taken to
  // have paid feeRate of what it received in the received asset. Errors: a figure that does
  // not parse or leaves the decimal range.
  utils::Error AddLeg(const client::OrderResponse& r, const currency::Pair& pair, bool buy, double feeRate);

  // The net change of an asset (upper case; 0 when untouched).
  Decimal Net(std::string_view asset) const;
  // Every asset but quoteAsset whose net change is not zero, in the order first met: what the
  // cuts left behind (positive) or fees paid in another coin (negative).
  std::vector<std::pair<std::string, Decimal>> Leftovers(std::string_view quoteAsset) const;

 private:
  utils::Error add(std::string_view asset, const Decimal& amount, bool negate);
  std::vector<std::pair<std::string, Decimal>> flows_;  // upper-case asset, net change
};

// The coins left over by every live execution of the run, per asset. Safe for concurrent
// use: every call takes mu_.
class LeftoverTally {
 public:
  // Adds an execution's left-overs (negative amounts too, so fees paid in a coin count
  // against what is left of it). Returns the assets whose total has just reached worth (a
  // value per asset given by the caller, in the same units as the threshold) of at least
  // threshold(asset) for the first time; each asset is returned once per run.
  struct Reached {
    std::string asset;
    Decimal total;
  };
  template <class IsEnough>
  std::vector<Reached> Add(const std::vector<std::pair<std::string, Decimal>>& leftovers, IsEnough&& isEnough) {
    std::vector<Reached> out;
    std::lock_guard<std::mutex> guard(mu_);
    for (const auto& [asset, amount] : leftovers) {
      Entry& e = entry(asset);
      auto [sum, err] = e.total.Add(amount);
      if (err) continue;
      e.total = sum;
      if (!e.reported && isEnough(asset, e.total)) {
        e.reported = true;
        out.push_back({asset, e.total});
      }
    }
    return out;
  }
  // The totals, in the order first met.
  std::vector<std::pair<std::string, Decimal>> Totals() const;

 private:
  struct Entry {
    std::string asset;
    Decimal total;
    bool reported = false;
  };
  Entry& entry(const std::string& asset);
  mutable std::mutex mu_;  // guards entries_
  std::vector<Entry> entries_;
};

}  // namespace arbitrage
