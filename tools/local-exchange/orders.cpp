/*
 * Reads a MARKET order request into an OrderRequest, checks a quantity and a notional against a
 * symbol's filters, and writes the JSON answers for a filled order. ReadOrderRequest fixes the
 * order of refusals: a missing symbol, side or type first, then an unknown symbol, a bad side, a
 * type other than MARKET, a missing or unparsable quantity, and last a bad client order id.
 * CheckQuantity and CheckNotional are separate calls; the notional is passed in as a value. All
 * three writers read one FilledOrder with a single fill, so executedQty always equals origQty.
 */
#include "orders.h"

#include "json_out.h"

namespace localx {
namespace {

std::string Mandatory(const char* name) {
  return std::string("Mandatory parameter '") + name + "' was not sent, was empty/null, or malformed.";
}

// Null and empty both count as absent, so "symbol=" gets the same -1102 refusal as no symbol at
// all.
bool Present(const std::string* v) { return v && !v->empty(); }

// A quantity within [min, max] on the step counted from min; zero bounds are
// no constraint when zero_is_open.
bool OffLot(Amount q, Amount min, Amount max, Amount step, bool zero_is_open) {
  // With zero_is_open (MARKET_LOT_SIZE) a min of 0 sets no lower bound; for LOT_SIZE the min is
  // always a bound.
  if (zero_is_open ? (min > 0 && q < min) : q < min) return true;
  if (max > 0 && q > max) return true;
  // The step is counted from min: with min 0.001 and step 0.002, 0.003 is on the grid
  // ((0.003-0.001)%0.002 = 0) and 0.002 is not.
  return step > 0 && (q - min) % step != 0;
}

}  // namespace

// A linear scan that returns the first match, so when a key repeats, the earliest pair wins.
const std::string* FindParam(const Params& params, const std::string& key) {
  for (const auto& [k, v] : params)
    if (k == key) return &v;
  return nullptr;
}

bool ValidClientOrderId(const std::string& id) {
  // Length must be 1 to 36, and only ASCII letters, digits, '-' and '_' pass.
  if (id.empty() || id.size() > 36) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<Refusal> ReadOrderRequest(const Params& params, const std::map<std::string, SymbolRules>& symbols,
                                        OrderRequest* out) {
  const std::string* symbol = FindParam(params, "symbol");
  const std::string* side = FindParam(params, "side");
  const std::string* type = FindParam(params, "type");
  const std::string* quantity = FindParam(params, "quantity");
  if (!Present(symbol)) return Refusal{-1102, Mandatory("symbol")};
  if (!Present(side)) return Refusal{-1102, Mandatory("side")};
  if (!Present(type)) return Refusal{-1102, Mandatory("type")};
  auto rit = symbols.find(*symbol);
  if (rit == symbols.end()) return Refusal{-1121, "Invalid symbol."};
  // The pointer aims into the caller's map and stays valid only while that entry does; out is
  // written before later checks, so a refused request can leave out partly filled.
  out->rules = &rit->second;
  out->side = *side;
  // Side is case-sensitive: "buy" is neither BUY nor SELL and gets -1100.
  out->buy = *side == "BUY";
  if (!out->buy && *side != "SELL")
    return Refusal{-1100, "Illegal characters found in parameter 'side'; legal range is 'BUY, SELL'."};
  // Only MARKET orders are served here.
  if (*type != "MARKET") return Refusal{-1116, "Invalid orderType."};
  // Quantity is checked only after the type, so a LIMIT order without a quantity gets -1116, not
  // -1102.
  if (!Present(quantity))
    return Refusal{-1102, "Param 'quantity' or 'quoteOrderQty' must be sent, but both were empty/null!"};
  switch (ParseAmount(*quantity, &out->quantity)) {
    case ParseStatus::kOk:
      break;
    case ParseStatus::kTooPrecise:
      return Refusal{-1111, "Parameter 'quantity' has too much precision."};
    case ParseStatus::kInvalid:
      return Refusal{-1100,
                     "Illegal characters found in parameter 'quantity'; legal range is "
                     "'^([0-9]{1,20})(\\.[0-9]{1,20})?$'."};
  }
  // An empty client order id counts as absent: the exchange then makes one.
  if (const std::string* id = FindParam(params, "newClientOrderId"); Present(id)) {
    // A sent id is validated here; when absent, client_order_id keeps its empty default.
    if (!ValidClientOrderId(*id))
      return Refusal{-1100,
                     "Illegal characters found in parameter 'newClientOrderId'; legal range is "
                     "'^[a-zA-Z0-9-_]{1,36}$'."};
    out->client_order_id = *id;
  }
  return std::nullopt;
}

std::optional<Refusal> CheckQuantity(const SymbolRules& r, Amount q) {
  // Status comes first, so a closed market gives "Market is closed." even for a quantity that
  // would also fail a lot filter.
  if (r.status != "TRADING") return Refusal{-1013, "Market is closed."};
  if (r.has_lot && OffLot(q, r.lot_min, r.lot_max, r.lot_step, false))
    return Refusal{-1013, "Filter failure: LOT_SIZE"};
  if (r.has_market_lot && OffLot(q, r.mlot_min, r.mlot_max, r.mlot_step, true))
    return Refusal{-1013, "Filter failure: MARKET_LOT_SIZE"};
  // Reached by a zero quantity that passes the filters: with lot_min 0, q=0 gives (0-0)%step = 0,
  // so LOT_SIZE passes and this refusal answers instead.
  if (q <= 0) return Refusal{-1013, "Invalid quantity."};
  return std::nullopt;
}

std::optional<Refusal> CheckNotional(const SymbolRules& r, Amount notional) {
  if (r.has_notional) {
    // The min applies only when apply_min_to_market is set; a notional_max of 0 means no upper
    // bound.
    if ((r.apply_min_to_market && notional < r.notional_min) ||
        (r.apply_max_to_market && r.notional_max > 0 && notional > r.notional_max))
      return Refusal{-1013, "Filter failure: NOTIONAL"};
  }
  // MIN_NOTIONAL is checked after NOTIONAL, so a symbol with both reports NOTIONAL first.
  if (r.has_min_notional && r.min_notional_to_market && notional < r.min_notional)
    return Refusal{-1013, "Filter failure: MIN_NOTIONAL"};
  return std::nullopt;
}

// price stays "0.00000000" as for any MARKET order; the real price is in the single fill.
// transactTime and workingTime both take the fill time. Fields appear in the order written.
std::string PlacedOrderJson(const FilledOrder& o) {
  JsonWriter w;
  w.BeginObject()
      .Field("symbol", o.symbol)
      .Field("orderId", o.order_id)
      .Field("orderListId", -1)
      .Field("clientOrderId", o.client_order_id)
      .Field("transactTime", o.time_ms)
      .Field("price", "0.00000000")
      .Field("origQty", FormatAmount(o.quantity))
      .Field("executedQty", FormatAmount(o.quantity))
      .Field("origQuoteOrderQty", "0.00000000")
      .Field("cummulativeQuoteQty", FormatAmount(o.notional))
      .Field("status", "FILLED")
      .Field("timeInForce", "GTC")
      .Field("type", "MARKET")
      .Field("side", o.side)
      .Field("workingTime", o.time_ms)
      .Field("selfTradePreventionMode", "EXPIRE_MAKER");
  // The outer object is still open here; the fills array goes into it and the object closes after
  // the array.
  w.Key("fills").BeginArray();
  w.BeginObject()
      .Field("price", FormatAmount(o.price))
      .Field("qty", FormatAmount(o.quantity))
      .Field("commission", FormatAmount(o.commission))
      .Field("commissionAsset", o.commission_asset)
      .Field("tradeId", o.trade_id)
      .EndObject();
  w.EndArray();
  w.EndObject();
  return w.Take();
}

// The lookup form: the placed form's fields plus stopPrice, icebergQty, time, updateTime and
// isWorking, but no fills; time and updateTime are both the fill time.
std::string QueriedOrderJson(const FilledOrder& o) {
  JsonWriter w;
  w.BeginObject()
      .Field("symbol", o.symbol)
      .Field("orderId", o.order_id)
      .Field("orderListId", -1)
      .Field("clientOrderId", o.client_order_id)
      .Field("price", "0.00000000")
      .Field("origQty", FormatAmount(o.quantity))
      .Field("executedQty", FormatAmount(o.quantity))
      .Field("cummulativeQuoteQty", FormatAmount(o.notional))
      .Field("status", "FILLED")
      .Field("timeInForce", "GTC")
      .Field("type", "MARKET")
      .Field("side", o.side)
      .Field("stopPrice", "0.00000000")
      .Field("icebergQty", "0.00000000")
      .Field("time", o.time_ms)
      .Field("updateTime", o.time_ms)
      .Field("isWorking", true)
      .Field("workingTime", o.time_ms)
      .Field("origQuoteOrderQty", "0.00000000")
      .Field("selfTradePreventionMode", "EXPIRE_MAKER")
      .EndObject();
  return w.Take();
}

// One trade per order, in the given order; every pointer is dereferenced, so none may be null.
// isMaker is always false and isBuyer follows the side text.
std::string TradesJson(const std::vector<const FilledOrder*>& orders) {
  JsonWriter w;
  w.BeginArray();
  for (const FilledOrder* o : orders) {
    w.BeginObject()
        .Field("symbol", o->symbol)
        .Field("id", o->trade_id)
        .Field("orderId", o->order_id)
        .Field("orderListId", -1)
        .Field("price", FormatAmount(o->price))
        .Field("qty", FormatAmount(o->quantity))
        .Field("quoteQty", FormatAmount(o->notional))
        .Field("commission", FormatAmount(o->commission))
        .Field("commissionAsset", o->commission_asset)
        .Field("time", o->time_ms)
        .Field("isBuyer", o->side == "BUY")
        .Field("isMaker", false)
        .Field("isBestMatch", true)
        .EndObject();
  }
  w.EndArray();
  return w.Take();
}

}  // namespace localx
