#pragma once
// Quantities cut down to a whole multiple of a symbol's lot-size step (LOT_SIZE),
// through exact decimal arithmetic.
#include <cstdint>
#include <string_view>

#include "arbitrage/decimal.h"
#include "arbitrage/lot_step.h"
#include "arbitrage/orderbook.h"
#include "base/result.h"

namespace arbitrage {

// The largest whole multiple of stepSize not above quantity (quantities are positive).
// An empty step passes the quantity through unchanged; a step that does not parse, or
// a zero step, is an error.
utils::Result<Decimal> StepSizeQuantity(std::string_view stepSize, const Decimal& quantity);
// The same with the symbol's LotSize.StepSize.
utils::Result<Decimal> StepSizeQuantity(const Symbol& symbol, const Decimal& quantity);

// StepSizeQuantity for a float: the rounded value rendered with basePrecision
// fractional digits and read back as a float. An empty step returns the quantity
// unchanged; any error comes with a quantity of 0 (a non-finite quantity is one).
utils::Result<double> StepSizeQuantityFloat(std::string_view stepSize, int8_t basePrecision, double quantity);
utils::Result<double> StepSizeQuantityFloat(const Symbol& symbol, double quantity);

}  // namespace arbitrage
