#pragma once
// Market orders for a base-asset quantity.
#include <string_view>

#include "arbitrage/decimal.h"
#include "client/records.h"
#include "currency/pairs.h"
#include "base/result.h"

namespace client {
class Client;
}

namespace arbitrage {

// Places a MARKET order for pair (symbol upper(base)+upper(quote)) with the given side
// ("BUY" or "SELL") and quantity, sent unchanged as its shortest plain decimal text
// (never in exponent form; callers round to the lot step first). On success logs the
// response as tab-indented JSON, then the order line, and returns the response; a
// failed order is returned unchanged and not logged here.
utils::Result<client::OrderResponse> NewMarketOrder(client::Client& c, const currency::Pair& pair,
                                                    std::string_view side, double quantity);
// The same with the quantity already as decimal text.
utils::Result<client::OrderResponse> NewMarketOrder(client::Client& c, const currency::Pair& pair,
                                                    std::string_view side, std::string_view quantity);

// "Order for <symbol in cyan> placed. SIDE <executed> BASE for <quote amount> QUOTE at price
// <first fill price> QUOTE". A response without fills shows "-" as the price.
std::string OrderLine(const currency::Pair& pair, std::string_view side, const client::OrderResponse& r);

// What a filled order put in the account, in the asset it bought: a purchase's executedQty
// (the base) or a sale's cummulativeQuoteQty (the quote), less the fills' commission charged
// in that asset (letter case ignored; never below zero). Exact decimal arithmetic.
utils::Result<Decimal> ReceivedAmount(const client::OrderResponse& r, const currency::Pair& pair, bool buy);

// Logs the response (indented JSON) and the order line at info level.
void LogOrder(const currency::Pair& pair, std::string_view side, const client::OrderResponse& r);

}  // namespace arbitrage
