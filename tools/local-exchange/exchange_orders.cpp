// The exchange's order book side: placing MARKET orders, looking them up,
// and the record of every order request received.
#include <charconv>
#include <cstdio>

#include "exchange.h"
#include "json_out.h"

namespace localx {
namespace {

// The client order id the exchange makes for an order sent without one.
std::string GeneratedClientOrderId(int64_t order_id) {
  // "localx" followed by 16 zero-padded digits, for example order 7 gives
  // "localx0000000000000007".
  char id[32];
  std::snprintf(id, sizeof id, "localx%016lld", static_cast<long long>(order_id));
  return id;
}

}  // namespace

// Needs mu_ held. A missing parameter is recorded as an empty string, and every parameter except
// signature is kept in received order.
void Exchange::Record(const Params& params, std::string status, int code) {
  OrderRecord r;
  auto get = [&](const char* k) {
    const std::string* v = FindParam(params, k);
    return v ? *v : std::string();
  };
  r.symbol = get("symbol");
  r.side = get("side");
  r.type = get("type");
  r.quantity = get("quantity");
  r.client_order_id = get("newClientOrderId");
  r.status = std::move(status);
  r.code = code;
  for (const auto& kv : params)
    if (kv.first != "signature") r.params.push_back(kv);
  orders_.push_back(std::move(r));
}

void Exchange::RecordFault(const Params& params, int http_status, const std::string& note) {
  std::lock_guard lock(mu_);
  // For example, status 500 with note "text/html" records "HTTP 500 text/html" with code 500.
  Record(params, "HTTP " + std::to_string(http_status) + (note.empty() ? "" : " " + note), http_status);
}

// Must follow a Record, because it stamps orders_.back(). A count of 0 keeps the switch on;
// otherwise the use that brings the count to zero turns it off. Refusals also take a use, since
// Refuse calls this.
OrderFault Exchange::TakeOrderFault() {
  OrderFault f = faults_.order_fault;
  if (f != OrderFault::kNone && faults_.order_fault_count > 0 && --faults_.order_fault_count == 0)
    faults_.order_fault = OrderFault::kNone;
  orders_.back().fault = f;
  return f;
}

PlacedOrder Exchange::Refuse(const Params& params, const Refusal& r) {
  // The status text is the code itself, for example "-1013".
  Record(params, std::to_string(r.code), r.code);
  OrderFault fault = TakeOrderFault();
  return PlacedOrder{HttpAnswer{r.status, ErrorJson(r.code, r.msg)}, fault};
}

// Returns 0 for an unknown symbol or for a side emptied by the switch; PlaceOrder treats 0 as no
// liquidity.
Amount Exchange::FillPrice(const std::string& symbol, bool buy) const {
  auto it = tickers_.find(symbol);
  if (it == tickers_.end()) return 0;
  Quote q = Served(it->second.q);
  return buy ? q.ask : q.bid;
}

bool Exchange::CanAfford(const SymbolRules& rules, const OrderRequest& req, Amount notional) const {
  auto held = [&](const std::string& asset) {
    auto it = balances_.find(asset);
    return it == balances_.end() ? Amount(0) : it->second;
  };
  // A buy needs the quote asset to cover the notional and a sell needs the base quantity; the
  // commission is not counted in this check.
  return req.buy ? held(rules.quote) >= notional : held(rules.base) >= req.quantity;
}

// In the asset received, or in BNB when the account pays fees in BNB and
// holds enough of it (otherwise the asset received, as the exchange does).
Exchange::Fill Exchange::Commission(const SymbolRules& rules, const OrderRequest& req, Amount price,
                                    Amount notional) const {
  const std::string& base = rules.base;
  const std::string& quote = rules.quote;
  // The default fee is in the asset received: base on a buy, charged on the quantity; quote on a
  // sell, charged on the notional. Selling 1 BTC at 50000 USDC with rate 0.001 costs 50 USDC.
  Fill fill{price, notional, MulAmount(req.buy ? req.quantity : notional, options_.fee_rate),
            req.buy ? base : quote};
  if (!options_.fee_in_bnb || fill.commission_asset == "BNB") return fill;
  Amount fee_in_quote = MulAmount(notional, options_.fee_rate);
  // -1 means no route to BNB was found, and the fee then stays in the received asset.
  Amount bnb_fee = -1;
  if (quote == "BNB") {
    bnb_fee = fee_in_quote;
  } else if (base == "BNB") {
    bnb_fee = MulAmount(req.quantity, options_.fee_rate);
  } else if (auto b = tickers_.find("BNB" + quote); b != tickers_.end() && b->second.q.ask > 0) {
    // Divides by the BNB price in the quote asset: a 50 USDC fee with a BNBUSDC ask of 500 gives
    // 50e8 * 1e8 / 500e8 = 0.1 BNB.
    bnb_fee = fee_in_quote * kUnit / b->second.q.ask;
  } else if (auto c = tickers_.find(quote + "BNB"); c != tickers_.end() && c->second.q.bid > 0) {
    // The bid of quote+"BNB" is the BNB value of one quote unit, so multiplying converts the fee.
    bnb_fee = MulAmount(fee_in_quote, c->second.q.bid);
  }
  // When the trade itself spends BNB, the BNB balance must cover that amount plus the fee.
  Amount bnb_needed =
      bnb_fee + (req.buy && quote == "BNB" ? notional : 0) + (!req.buy && base == "BNB" ? req.quantity : 0);
  auto bnb = balances_.find("BNB");
  if (bnb_fee >= 0 && bnb != balances_.end() && bnb->second >= bnb_needed) {
    fill.commission_asset = "BNB";
    fill.commission = bnb_fee;
  }
  return fill;
}

void Exchange::Settle(const SymbolRules& rules, const OrderRequest& req, const Fill& fill) {
  if (req.buy) {
    balances_[rules.quote] -= fill.notional;
    balances_[rules.base] += req.quantity;
  } else {
    balances_[rules.base] -= req.quantity;
    balances_[rules.quote] += fill.notional;
  }
  // operator[] creates an asset missing from the map at zero before subtracting.
  balances_[fill.commission_asset] -= fill.commission;
}

PlacedOrder Exchange::PlaceOrder(const Params& params) {
  // The time is read before mu_ is taken, because ServerMs locks mu_ itself.
  int64_t now = ServerMs();
  std::lock_guard lock(mu_);
  OrderRequest req;
  // The checks run in this order: request format, refuse-orders switch, quantity rules, liquidity,
  // notional, balance. Each refusal is recorded and takes one order-fault use.
  if (auto r = ReadOrderRequest(params, market_.symbols, &req)) return Refuse(params, *r);
  const SymbolRules& rules = *req.rules;
  // The switch value is the refusal code; -2010 gets the balance message and any other code the
  // price-filter message.
  if (auto it = faults_.refuse_orders.find(rules.symbol); it != faults_.refuse_orders.end())
    return Refuse(params, Refusal{it->second, it->second == -2010
                                                  ? "Account has insufficient balance for requested action."
                                                  : "Filter failure: PERCENT_PRICE_BY_SIDE"});
  if (auto r = CheckQuantity(rules, req.quantity)) return Refuse(params, *r);
  Amount price = FillPrice(rules.symbol, req.buy);
  if (price <= 0) return Refuse(params, Refusal{-2010, "Order book has no liquidity for this symbol."});
  Amount notional = MulAmount(req.quantity, price);
  if (auto r = CheckNotional(rules, notional)) return Refuse(params, *r);
  if (!CanAfford(rules, req, notional))
    return Refuse(params, Refusal{-2010, "Account has insufficient balance for requested action."});

  Fill fill = Commission(rules, req, price, notional);
  Settle(rules, req, fill);
  const FilledOrder& order = AddFilled(rules, req, fill, now);
  // Recorded after AddFilled so the record can carry the order id and the final client order id.
  // These are written to orders_.back() before TakeOrderFault stamps the fault there.
  Record(params, "FILLED", 0);
  orders_.back().order_id = order.order_id;
  orders_.back().client_order_id = order.client_order_id;
  OrderFault fault = TakeOrderFault();
  return PlacedOrder{HttpAnswer{200, PlacedOrderJson(order)}, fault};
}

const FilledOrder& Exchange::AddFilled(const SymbolRules& rules, const OrderRequest& req, const Fill& fill,
                                       int64_t now) {
  FilledOrder order;
  order.order_id = next_order_id_++;
  order.client_order_id =
      req.client_order_id.empty() ? GeneratedClientOrderId(order.order_id) : req.client_order_id;
  order.symbol = rules.symbol;
  order.side = req.side;
  order.quantity = req.quantity;
  order.price = fill.price;
  order.notional = fill.notional;
  order.commission = fill.commission;
  order.commission_asset = fill.commission_asset;
  order.trade_id = next_trade_id_++;
  order.time_ms = now;
  filled_.push_back(std::move(order));
  return filled_.back();
}

// Needs mu_ held and a symbol parameter, which QueryOrder has already checked. It searches newest
// first, so a reused client id finds the latest order; when both ids are given, both must match.
const FilledOrder* Exchange::FindOrder(const Params& params) const {
  const std::string* symbol = FindParam(params, "symbol");
  const std::string* id_text = FindParam(params, "orderId");
  const std::string* client_id = FindParam(params, "origClientOrderId");
  int64_t id = 0;
  // If from_chars fails, for instance on 20 digits beyond the int64 range, id stays 0. No order
  // has id 0, since ids start at 1.
  if (id_text && !id_text->empty())
    std::from_chars(id_text->data(), id_text->data() + id_text->size(), id);
  for (auto it = filled_.rbegin(); it != filled_.rend(); ++it) {
    if (it->symbol != *symbol) continue;
    if (id_text && !id_text->empty() && it->order_id != id) continue;
    if (client_id && !client_id->empty() && it->client_order_id != *client_id) continue;
    return &*it;
  }
  return nullptr;
}

HttpAnswer Exchange::QueryOrder(const Params& params) const {
  auto refuse = [](int code, const std::string& msg) { return HttpAnswer{400, ErrorJson(code, msg)}; };
  const std::string* symbol = FindParam(params, "symbol");
  const std::string* id_text = FindParam(params, "orderId");
  const std::string* client_id = FindParam(params, "origClientOrderId");
  if (!symbol || symbol->empty())
    return refuse(-1102, "Mandatory parameter 'symbol' was not sent, was empty/null, or malformed.");
  if (!market_.symbols.count(*symbol)) return refuse(-1121, "Invalid symbol.");
  bool by_id = id_text && !id_text->empty();
  if (!by_id && (!client_id || client_id->empty()))
    return refuse(-1102, "Param 'origClientOrderId' or 'orderId' must be sent, but both were empty/null!");
  if (by_id && (id_text->size() > 20 || id_text->find_first_not_of("0123456789") != std::string::npos))
    return refuse(-1100, "Illegal characters found in parameter 'orderId'; legal range is '^[0-9]{1,20}$'.");
  std::lock_guard lock(mu_);
  const FilledOrder* order = FindOrder(params);
  if (!order) return refuse(-2013, "Order does not exist.");
  return HttpAnswer{200, QueriedOrderJson(*order)};
}

HttpAnswer Exchange::QueryTrades(const Params& params) const {
  auto refuse = [](int code, const std::string& msg) { return HttpAnswer{400, ErrorJson(code, msg)}; };
  const std::string* symbol = FindParam(params, "symbol");
  const std::string* id_text = FindParam(params, "orderId");
  if (!symbol || symbol->empty())
    return refuse(-1102, "Mandatory parameter 'symbol' was not sent, was empty/null, or malformed.");
  if (!market_.symbols.count(*symbol)) return refuse(-1121, "Invalid symbol.");
  const bool by_id = id_text && !id_text->empty();
  int64_t id = 0;
  // The limit here is 18 digits, so every accepted id fits in int64.
  if (by_id && (id_text->size() > 18 || id_text->find_first_not_of("0123456789") != std::string::npos))
    return refuse(-1100, "Illegal characters found in parameter 'orderId'; legal range is '^[0-9]{1,20}$'.");
  if (by_id) std::from_chars(id_text->data(), id_text->data() + id_text->size(), id);
  std::lock_guard lock(mu_);
  std::vector<const FilledOrder*> trades;
  // filled_ is kept in fill order, so the trades come out oldest first.
  for (const FilledOrder& o : filled_)
    if (o.symbol == *symbol && (!by_id || o.order_id == id)) trades.push_back(&o);
  return HttpAnswer{200, TradesJson(trades)};
}

// Every order request in arrival order, including refusals and fault answers; each record's params
// are written without the signature.
std::string Exchange::OrdersJson() const {
  std::lock_guard lock(mu_);
  JsonWriter w;
  w.BeginArray();
  for (const OrderRecord& r : orders_) {
    w.BeginObject()
        .Field("symbol", r.symbol)
        .Field("side", r.side)
        .Field("type", r.type)
        .Field("quantity", r.quantity)
        .Field("status", r.status)
        .Field("code", r.code)
        .Field("clientOrderId", r.client_order_id)
        .Field("orderId", r.order_id)
        .Field("fault", OrderFaultName(r.fault));
    w.Key("params").BeginObject();
    for (const auto& [k, v] : r.params) w.Field(k, v);
    w.EndObject();
    w.EndObject();
  }
  w.EndArray();
  return w.Take();
}

size_t Exchange::OrderCount() const {
  std::lock_guard lock(mu_);
  return orders_.size();
}

}  // namespace localx
