#pragma once
// How the exchange fills one leg of a triangle: a market order at the best price, its base
// quantity cut to the lot step, the fee taken from what the leg receives. An order the
// exchange would refuse (below the minimum quantity or notional, above the maximum quantity)
// or that the best level cannot fill whole (above the quantity shown at the best price) is
// not priced as if it filled: the leg reports why instead.
//
// Pure functions of their arguments; LegRules is immutable once made and safe to read from
// any thread.
#include <cstdint>
#include <string_view>

#include "arbitrage/lot_step.h"

namespace arbitrage {

// A symbol's trading rules as numbers, made once when the order book is built.
struct LegRules {
  LotStep step;             // LOT_SIZE step
  double minQty = 0;        // the larger of LOT_SIZE's and MARKET_LOT_SIZE's minQty; 0: none
  double maxQty = 0;        // the smaller of their maxQty above 0; 0: none
  double minNotional = 0;   // NOTIONAL's (or MIN_NOTIONAL's) minNotional; 0: none
};

// Why the exchange would not fill a leg whole at the best price.
enum class LegRefusal : uint8_t { kNone, kBelowMinQty, kAboveMaxQty, kBelowMinNotional, kAboveBestQty };

// "below the minimum quantity", ... ("" for kNone).
inline std::string_view RefusalText(LegRefusal r) {
  switch (r) {
    case LegRefusal::kBelowMinQty: return "below the minimum quantity";
    case LegRefusal::kAboveMaxQty: return "above the maximum quantity";
    case LegRefusal::kBelowMinNotional: return "below the minimum notional";
    case LegRefusal::kAboveBestQty: return "above the quantity at the best price";
    case LegRefusal::kNone: break;
  }
  return "";
}

// The fill of one leg.
struct LegFill {
  double spent = 0;     // taken from the account, in the currency the leg spends
  double received = 0;  // put in the account less the fee, in the currency it receives
  LegRefusal refusal = LegRefusal::kNone;
};

// Settles a leg whose base quantity is already cut to the lot step: buy spends
// quantity * price of the quote currency and receives quantity * keep of the base; a sale
// spends quantity of the base and receives quantity * price * keep of the quote (keep = 1 -
// fee rate). bestQty: the quantity at the best price (0: not known, no cap).
inline LegFill SettleLeg(bool buy, double price, double quantity, double bestQty, const LegRules& r,
                         double keep) {
  LegFill f;
  const double notional = quantity * price;
  f.spent = buy ? notional : quantity;
  f.received = buy ? quantity * keep : notional * keep;
  if (!(quantity > 0) || quantity < r.minQty) {
    f.refusal = LegRefusal::kBelowMinQty;
  } else if (r.maxQty > 0 && quantity > r.maxQty) {
    f.refusal = LegRefusal::kAboveMaxQty;
  } else if (notional < r.minNotional) {
    f.refusal = LegRefusal::kBelowMinNotional;
  } else if (bestQty > 0 && quantity > bestQty) {
    f.refusal = LegRefusal::kAboveBestQty;
  }
  return f;
}

}  // namespace arbitrage
