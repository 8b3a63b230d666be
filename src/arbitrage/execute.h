#pragma once
// Live execution of a triangle's legs: the MARKET_LOT_SIZE check before each leg
// and the reversal of the leg just executed when the next one breaks it.
#include <string_view>

#include "arbitrage/orderbook.h"
#include "arbitrage/triangle.h"
#include "client/records.h"
#include "base/result.h"

namespace client {
class Client;
}

namespace arbitrage {

// value: amount fits the symbol's MARKET_LOT_SIZE maxQty. For a BUY the amount is a
// quote amount, turned into a base quantity at the best ask (no ticker: passes).
// A symbol without a maximum always passes; an amount equal to it passes. Exceeding
// gives false and "quantity %s is larger than MARKET_LOT_SIZE maxQuantity %s".
utils::Result<bool> checkMarketLotSize(const Symbol& symbol, const Path& path, double amount);

// Executes path for the amount carried in (exchange text) when it passes the lot-size
// check. Otherwise reverses the previous leg with one opposite market order and returns
// the check's error (no response). A failed reversal is logged at error level.
// carriedIsProceeds: the amount is the previous leg's quote proceeds (a sale's
// cummulativeQuoteQty), which the reversal turns into the base quantity they buy back;
// otherwise it is the previous leg's executed base quantity, reversed as it is.
utils::Result<client::OrderResponse> tryExecutePathWithRollback(client::Client& c, const Symbol& prevSymbol,
                                                                const Path& prevPath, const Symbol& symbol,
                                                                const Path& path, std::string_view amount,
                                                                bool carriedIsProceeds);

}  // namespace arbitrage
