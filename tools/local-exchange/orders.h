#pragma once
// The steps of a MARKET order that need no exchange state: reading the
// request, the symbol's quantity and notional filters, and the answers the
// exchange gives for a filled order (on placement and on lookup).
// Pure functions; safe from any thread.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "amount.h"
#include "market_data.h"

namespace localx {

// One request parameter as received (already percent-decoded).
using Params = std::vector<std::pair<std::string, std::string>>;

// The value of a parameter, or nullptr when absent.
const std::string* FindParam(const Params& params, const std::string& key);

// A refusal in the exchange's form: {"code":code,"msg":msg} with an HTTP status.
struct Refusal {
  int code = 0;
  std::string msg;
  int status = 400;
};

// An order request whose parameters have the exchange's form.
struct OrderRequest {
  const SymbolRules* rules = nullptr;  // points into the market's symbols
  std::string side;                    // "BUY" or "SELL"
  bool buy = false;
  Amount quantity = 0;
  std::string client_order_id;  // newClientOrderId as sent; empty when absent
};

// Reads symbol, side, type, quantity and newClientOrderId, in the exchange's
// order of checks; only MARKET orders with a quantity are served.
std::optional<Refusal> ReadOrderRequest(const Params& params, const std::map<std::string, SymbolRules>& symbols,
                                        OrderRequest* out);

// The exchange's form of a client order id: ^[a-zA-Z0-9-_]{1,36}$.
bool ValidClientOrderId(const std::string& id);

// Trading status, LOT_SIZE and MARKET_LOT_SIZE (a zero there is no constraint).
std::optional<Refusal> CheckQuantity(const SymbolRules& rules, Amount quantity);

// NOTIONAL (or the older MIN_NOTIONAL) of quantity times the fill price.
std::optional<Refusal> CheckNotional(const SymbolRules& rules, Amount notional);

// A MARKET order that met the book, with its single fill.
struct FilledOrder {
  int64_t order_id = 0;
  std::string client_order_id;
  std::string symbol, side;
  Amount quantity = 0, price = 0, notional = 0, commission = 0;
  std::string commission_asset;
  int64_t trade_id = 0;
  int64_t time_ms = 0;  // server time of the fill
};

// The answer to POST /api/v3/order (the FULL form, with fills).
std::string PlacedOrderJson(const FilledOrder& order);
// The answer to GET /api/v3/order.
std::string QueriedOrderJson(const FilledOrder& order);
// The answer to GET /api/v3/myTrades: each order's one trade, in the given order.
std::string TradesJson(const std::vector<const FilledOrder*>& orders);

}  // namespace localx
