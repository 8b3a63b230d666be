#include "exchange.h"

#include <algorithm>
#include <cstdio>

#include "json_out.h"

namespace localx {
namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

std::string Mandatory(const char* name) {
  return std::string("Mandatory parameter '") + name + "' was not sent, was empty/null, or malformed.";
}

}  // namespace

const std::string* FindParam(const Params& params, const std::string& key) {
  for (const auto& [k, v] : params)
    if (k == key) return &v;
  return nullptr;
}

std::map<std::string, Amount> Exchange::DefaultBalances() {
  return {{"USDC", 10000 * kUnit}, {"BTC", 1 * kUnit}, {"ETH", 10 * kUnit}, {"BNB", 100 * kUnit}};
}

Exchange::Exchange(MarketData market, ExchangeOptions options, std::map<std::string, Amount> balances)
    : market_(std::move(market)), options_(std::move(options)), balances_(std::move(balances)) {
  for (const Quote& q : market_.quotes) {
    if (tickers_.count(q.symbol)) continue;
    ticker_order_.push_back(q.symbol);
    tickers_[q.symbol] = Ticker{q, next_update_id_++};
  }
}

std::vector<SymbolRules> Exchange::Rules() const {
  std::vector<SymbolRules> out;
  out.reserve(market_.symbols.size());
  for (const auto& [name, r] : market_.symbols) out.push_back(r);
  return out;
}

std::optional<Quote> Exchange::GetQuote(const std::string& symbol) const {
  std::lock_guard lock(mu_);
  auto it = tickers_.find(symbol);
  if (it == tickers_.end()) return std::nullopt;
  return it->second.q;
}

std::string Exchange::BookTickerJson() const {
  std::lock_guard lock(mu_);
  JsonWriter w;
  w.BeginArray();
  for (const std::string& s : ticker_order_) {
    const Quote& q = tickers_.at(s).q;
    w.BeginObject()
        .Field("symbol", q.symbol)
        .Field("bidPrice", FormatAmount(q.bid))
        .Field("bidQty", FormatAmount(q.bid_qty))
        .Field("askPrice", FormatAmount(q.ask))
        .Field("askQty", FormatAmount(q.ask_qty))
        .EndObject();
  }
  w.EndArray();
  return w.Take();
}

std::string Exchange::AccountJson(int64_t now_ms) const {
  std::lock_guard lock(mu_);
  // Commission in basis points, as the exchange reports it.
  int64_t bps = static_cast<int64_t>(options_.fee_rate * 10000 / kUnit);
  JsonWriter w;
  w.BeginObject()
      .Field("makerCommission", bps)
      .Field("takerCommission", bps)
      .Field("buyerCommission", 0)
      .Field("sellerCommission", 0);
  w.Key("commissionRates")
      .BeginObject()
      .Field("maker", FormatAmount(options_.fee_rate))
      .Field("taker", FormatAmount(options_.fee_rate))
      .Field("buyer", "0.00000000")
      .Field("seller", "0.00000000")
      .EndObject();
  w.Field("canTrade", true)
      .Field("canWithdraw", true)
      .Field("canDeposit", true)
      .Field("brokered", false)
      .Field("requireSelfTradePrevention", false)
      .Field("preventSor", false)
      .Field("updateTime", now_ms)
      .Field("accountType", "SPOT");
  w.Key("balances").BeginArray();
  for (const auto& [asset, free] : balances_) {
    w.BeginObject().Field("asset", asset).Field("free", FormatAmount(free)).Field("locked", "0.00000000").EndObject();
  }
  w.EndArray();
  w.Key("permissions").BeginArray().String("SPOT").EndArray();
  w.Field("uid", int64_t{1000001});
  w.EndObject();
  return w.Take();
}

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
  r.status = std::move(status);
  r.code = code;
  for (const auto& kv : params)
    if (kv.first != "signature") r.params.push_back(kv);
  orders_.push_back(std::move(r));
}

void Exchange::RecordRefusal(const Params& params, int code) {
  std::lock_guard lock(mu_);
  Record(params, std::to_string(code), code);
}

void Exchange::RecordFault(const Params& params, int http_status) {
  std::lock_guard lock(mu_);
  Record(params, "HTTP " + std::to_string(http_status), http_status);
}

HttpAnswer Exchange::Refuse(const Params& params, int code, const std::string& msg, int status) {
  Record(params, std::to_string(code), code);
  return HttpAnswer{status, ErrorJson(code, msg)};
}

HttpAnswer Exchange::PlaceOrder(const Params& params, int64_t now_ms) {
  std::lock_guard lock(mu_);
  const std::string* symbol = FindParam(params, "symbol");
  const std::string* side = FindParam(params, "side");
  const std::string* type = FindParam(params, "type");
  const std::string* quantity = FindParam(params, "quantity");
  if (!symbol || symbol->empty()) return Refuse(params, -1102, Mandatory("symbol"));
  if (!side || side->empty()) return Refuse(params, -1102, Mandatory("side"));
  if (!type || type->empty()) return Refuse(params, -1102, Mandatory("type"));
  auto rit = market_.symbols.find(*symbol);
  if (rit == market_.symbols.end()) return Refuse(params, -1121, "Invalid symbol.");
  const SymbolRules& rules = rit->second;
  bool buy = *side == "BUY";
  if (!buy && *side != "SELL")
    return Refuse(params, -1100, "Illegal characters found in parameter 'side'; legal range is 'BUY, SELL'.");
  // Only MARKET orders are served here.
  if (*type != "MARKET") return Refuse(params, -1116, "Invalid orderType.");
  if (!quantity || quantity->empty())
    return Refuse(params, -1102, "Param 'quantity' or 'quoteOrderQty' must be sent, but both were empty/null!");
  Amount qty = 0;
  switch (ParseAmount(*quantity, &qty)) {
    case ParseStatus::kOk:
      break;
    case ParseStatus::kTooPrecise:
      return Refuse(params, -1111, "Parameter 'quantity' has too much precision.");
    case ParseStatus::kInvalid:
      return Refuse(params, -1100,
                    "Illegal characters found in parameter 'quantity'; legal range is "
                    "'^([0-9]{1,20})(\\.[0-9]{1,20})?$'.");
  }
  if (rules.status != "TRADING") return Refuse(params, -1013, "Market is closed.");
  if (rules.has_lot) {
    bool bad = qty < rules.lot_min || (rules.lot_max > 0 && qty > rules.lot_max) ||
               (rules.lot_step > 0 && (qty - rules.lot_min) % rules.lot_step != 0);
    if (bad) return Refuse(params, -1013, "Filter failure: LOT_SIZE");
  }
  if (rules.has_market_lot) {
    // A zero minimum, maximum or step is no constraint.
    bool bad = (rules.mlot_min > 0 && qty < rules.mlot_min) || (rules.mlot_max > 0 && qty > rules.mlot_max) ||
               (rules.mlot_step > 0 && (qty - rules.mlot_min) % rules.mlot_step != 0);
    if (bad) return Refuse(params, -1013, "Filter failure: MARKET_LOT_SIZE");
  }
  if (qty <= 0) return Refuse(params, -1013, "Invalid quantity.");
  auto tit = tickers_.find(*symbol);
  Amount price = 0;
  if (tit != tickers_.end()) price = buy ? tit->second.q.ask : tit->second.q.bid;
  if (price <= 0) return Refuse(params, -2010, "Order book has no liquidity for this symbol.");
  Amount notional = MulAmount(qty, price);
  if (rules.has_notional) {
    if ((rules.apply_min_to_market && notional < rules.notional_min) ||
        (rules.apply_max_to_market && rules.notional_max > 0 && notional > rules.notional_max))
      return Refuse(params, -1013, "Filter failure: NOTIONAL");
  }
  if (rules.has_min_notional && rules.min_notional_to_market && notional < rules.min_notional)
    return Refuse(params, -1013, "Filter failure: MIN_NOTIONAL");

  const std::string& base = rules.base;
  const std::string& quote = rules.quote;
  if (buy ? balances_[quote] < notional : balances_[base] < qty)
    return Refuse(params, -2010, "Account has insufficient balance for requested action.");

  // Commission: in the asset received, or in BNB when the account pays fees in
  // BNB and holds enough of it (otherwise the asset received, as the exchange does).
  std::string fee_asset = buy ? base : quote;
  Amount fee = MulAmount(buy ? qty : notional, options_.fee_rate);
  if (options_.fee_in_bnb && fee_asset != "BNB") {
    Amount fee_in_quote = MulAmount(notional, options_.fee_rate);
    Amount bnb_fee = -1;
    if (quote == "BNB") {
      bnb_fee = fee_in_quote;
    } else if (base == "BNB") {
      bnb_fee = MulAmount(qty, options_.fee_rate);
    } else if (auto b = tickers_.find("BNB" + quote); b != tickers_.end() && b->second.q.ask > 0) {
      bnb_fee = fee_in_quote * kUnit / b->second.q.ask;
    } else if (auto c = tickers_.find(quote + "BNB"); c != tickers_.end() && c->second.q.bid > 0) {
      bnb_fee = MulAmount(fee_in_quote, c->second.q.bid);
    }
    Amount bnb_needed = bnb_fee + (buy && quote == "BNB" ? notional : 0) + (!buy && base == "BNB" ? qty : 0);
    if (bnb_fee >= 0 && balances_["BNB"] >= bnb_needed) {
      fee_asset = "BNB";
      fee = bnb_fee;
    }
  }
  if (buy) {
    balances_[quote] -= notional;
    balances_[base] += qty;
  } else {
    balances_[base] -= qty;
    balances_[quote] += notional;
  }
  balances_[fee_asset] -= fee;

  int64_t order_id = next_order_id_++;
  int64_t trade_id = next_trade_id_++;
  const std::string* client_id = FindParam(params, "newClientOrderId");
  char generated[32];
  std::snprintf(generated, sizeof generated, "localx%016lld", static_cast<long long>(order_id));
  JsonWriter w;
  w.BeginObject()
      .Field("symbol", *symbol)
      .Field("orderId", order_id)
      .Field("orderListId", -1)
      .Field("clientOrderId", client_id && !client_id->empty() ? *client_id : std::string(generated))
      .Field("transactTime", now_ms)
      .Field("price", "0.00000000")
      .Field("origQty", FormatAmount(qty))
      .Field("executedQty", FormatAmount(qty))
      .Field("origQuoteOrderQty", "0.00000000")
      .Field("cummulativeQuoteQty", FormatAmount(notional))
      .Field("status", "FILLED")
      .Field("timeInForce", "GTC")
      .Field("type", "MARKET")
      .Field("side", *side)
      .Field("workingTime", now_ms)
      .Field("selfTradePreventionMode", "EXPIRE_MAKER");
  w.Key("fills").BeginArray();
  w.BeginObject()
      .Field("price", FormatAmount(price))
      .Field("qty", FormatAmount(qty))
      .Field("commission", FormatAmount(fee))
      .Field("commissionAsset", fee_asset)
      .Field("tradeId", trade_id)
      .EndObject();
  w.EndArray();
  w.EndObject();
  Record(params, "FILLED", 0);
  return HttpAnswer{200, w.Take()};
}

void Exchange::SetQuotes(const std::vector<Quote>& quotes) {
  std::lock_guard lock(mu_);
  for (const Quote& q : quotes) {
    auto [it, inserted] = tickers_.try_emplace(q.symbol);
    if (inserted) ticker_order_.push_back(q.symbol);
    it->second.q = q;
    it->second.u = next_update_id_++;
    std::string name = Lower(q.symbol) + "@bookTicker";
    std::shared_ptr<const std::string> raw, wrapped;
    for (const Subscriber& s : subscribers_) {
      if (std::find(s.streams.begin(), s.streams.end(), name) == s.streams.end()) continue;
      if (!raw) {
        JsonWriter w;
        w.BeginObject()
            .Field("u", it->second.u)
            .Field("s", q.symbol)
            .Field("b", FormatAmount(q.bid))
            .Field("B", FormatAmount(q.bid_qty))
            .Field("a", FormatAmount(q.ask))
            .Field("A", FormatAmount(q.ask_qty))
            .EndObject();
        raw = std::make_shared<const std::string>(w.Take());
      }
      if (s.combined) {
        if (!wrapped) {
          JsonWriter w;
          w.BeginObject().Field("stream", name).Key("data").Raw(*raw).EndObject();
          wrapped = std::make_shared<const std::string>(w.Take());
        }
        s.deliver(wrapped);
      } else {
        s.deliver(raw);
      }
    }
  }
}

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
        .Field("code", r.code);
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

std::string Exchange::BalancesJson() const {
  std::lock_guard lock(mu_);
  JsonWriter w;
  w.BeginObject();
  for (const auto& [asset, free] : balances_) w.Field(asset, FormatAmount(free));
  w.EndObject();
  return w.Take();
}

std::map<std::string, Amount> Exchange::Balances() const {
  std::lock_guard lock(mu_);
  return balances_;
}

void Exchange::SetBalances(std::map<std::string, Amount> balances) {
  std::lock_guard lock(mu_);
  balances_ = std::move(balances);
}

Faults Exchange::GetFaults() const {
  std::lock_guard lock(mu_);
  return faults_;
}

void Exchange::SetFaults(Faults f) {
  std::lock_guard lock(mu_);
  faults_ = std::move(f);
}

int64_t Exchange::Subscribe(std::vector<std::string> streams, bool combined, Deliver deliver) {
  std::lock_guard lock(mu_);
  int64_t id = next_subscriber_++;
  subscribers_.push_back(Subscriber{id, std::move(streams), combined, std::move(deliver)});
  stream_index_stale_ = true;
  return id;
}

void Exchange::Unsubscribe(int64_t id) {
  std::lock_guard lock(mu_);
  std::erase_if(subscribers_, [id](const Subscriber& s) { return s.id == id; });
  stream_index_stale_ = true;
}

void Exchange::PublishFrames(const RawFrame* frames, size_t count) {
  // Prices change under the lock; the frames are handed over after it, so that the
  // stream connections taking them never wait for the replay.
  std::vector<std::pair<Deliver, std::shared_ptr<const std::string>>> out;
  {
    std::lock_guard lock(mu_);
    if (stream_index_stale_) {
      stream_index_.clear();
      for (size_t i = 0; i < subscribers_.size(); ++i)
        for (const std::string& n : subscribers_[i].streams) stream_index_[n].push_back(i);
      stream_index_stale_ = false;
    }
    for (size_t f = 0; f < count; ++f) {
      const RawFrame& frame = frames[f];
      auto [it, inserted] = tickers_.try_emplace(frame.quote.symbol);
      if (inserted) ticker_order_.push_back(frame.quote.symbol);
      it->second.q = frame.quote;
      it->second.u = next_update_id_++;
      auto subs = stream_index_.find(frame.stream);
      if (subs == stream_index_.end()) continue;
      for (size_t i : subs->second) {
        const Subscriber& s = subscribers_[i];
        out.emplace_back(s.deliver, s.combined ? frame.combined : frame.data);
      }
    }
  }
  for (auto& [deliver, msg] : out) deliver(std::move(msg));
}

std::string Exchange::StreamsJson() const {
  std::lock_guard lock(mu_);
  JsonWriter w;
  w.BeginArray();
  for (const Subscriber& s : subscribers_) {
    w.BeginObject().Field("id", s.id).Field("combined", s.combined);
    w.Key("streams").BeginArray();
    for (const std::string& n : s.streams) w.String(n);
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  return w.Take();
}

size_t Exchange::StreamCount() const {
  std::lock_guard lock(mu_);
  return subscribers_.size();
}

}  // namespace localx
