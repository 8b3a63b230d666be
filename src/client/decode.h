#pragma once
// Decoding of the exchange's REST responses (simdjson On Demand, one parser
// per thread, reused). Unknown fields are ignored; numbers that arrive as
// strings and texts that arrive as numbers are both accepted. Prices,
// quantities, balances and rule values (filters, book tickers, balances, the
// order's price and quantities, fills, trades) must be plain non-negative
// decimal texts (digits, one optional point). In an order, an account or a
// trade list anything else fails the decode. The exchange information and
// the price snapshot are read row by row instead: a symbol or a ticker with
// such a number (or, for a ticker, without one of its four) is left out and
// named, and the rest is kept; only a document that is not well-formed JSON
// fails.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/records.h"
#include "base/result.h"

namespace client {

// Filter kinds kept: PRICE_FILTER, LOT_SIZE, MARKET_LOT_SIZE, NOTIONAL and
// MIN_NOTIONAL (all others are skipped, whatever their numbers hold). Symbols
// left out are named in ExchangeInfo::Skipped.
utils::Result<ExchangeInfo> DecodeExchangeInfo(std::string_view json);
// Tickers left out are named in *skipped (when given; their symbol, or "row N" without one).
utils::Result<std::vector<BookTicker>> DecodeBookTickers(std::string_view json,
                                                         std::vector<std::string>* skipped = nullptr);
// The answer of GET /api/v3/myTrades: a JSON array of trades.
utils::Result<std::vector<Trade>> DecodeTrades(std::string_view json);
utils::Result<Account> DecodeAccount(std::string_view json);
utils::Result<OrderResponse> DecodeOrderResponse(std::string_view json);

// The server time answer {"serverTime":1499827319559}: milliseconds since the epoch.
utils::Result<int64_t> DecodeServerTime(std::string_view json);

// The exchange's error body {"code":-1013,"msg":"..."}; false when the body
// is not one.
bool DecodeAPIError(std::string_view json, int64_t& code, std::string& msg);

// Every answer the client reads is a JSON object or array. For a body that does not start
// like one (an HTML error page from a proxy, an empty body) this gives "answer is not JSON
// (HTTP 200, text/html)", naming the media type of contentType (without parameters) or "no
// content type"; the body is never echoed. No error for a body that starts like JSON (a broken
// one fails in its decoder).
utils::Error CheckJSONAnswer(unsigned status, std::string_view contentType, std::string_view body);

// The error for an HTTP status of 400 or more: "code=-1013, msg=Filter
// failure: LOT_SIZE (HTTP 400)". When the body is not the exchange's error
// object, only the status is given (the body is not echoed).
utils::Error HTTPStatusError(unsigned status, std::string_view body);

}  // namespace client
