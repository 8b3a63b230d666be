/*
 * Derives a symbol's minimum notional and renders an order response as tab-indented JSON.
 * IndentedJSON writes the outer object through a Writer at depth 1 and each fill through its own
 * Writer at depth 3. Both append to the same string, and the fills array's brackets and element
 * openings are written by hand between them.
 */
#include "client/records.h"

#include <cstdio>

#include "base/escape.h"

namespace client {

std::string NotionalOf(const SymbolInfo& s) {
  const Filter* notional = nullptr;
  const Filter* minNotional = nullptr;
  // A later record of the same kind replaces an earlier one, so the last one wins. NOTIONAL is
  // still preferred whatever the order of the records.
  for (const Filter& f : s.Filters) {
    if (f.FilterType == "NOTIONAL") notional = &f;
    if (f.FilterType == "MIN_NOTIONAL") minNotional = &f;
  }
  if (notional) return notional->MinNotional;
  if (minNotional) return minNotional->MinNotional;
  return {};
}

namespace {

void appendQuoted(std::string& out, const std::string& s) {
  out += '"';
  utils::AppendEscaped(out, s, utils::Escaping::JSONForHTML);
  out += '"';
}

// Writes the members of one object whose opening brace the caller has already written. depth is
// the tab count of each member line, and close() puts the brace one tab shallower. first_ decides
// whether a comma goes before the newline.
class Writer {
 public:
  Writer(std::string& out, int depth) : out_(out), depth_(depth) {}
  // Keys are appended without escaping, so only literal keys such as those below are passed.
  void key(const char* k) {
    out_ += first_ ? "\n" : ",\n";
    first_ = false;
    out_.append(depth_, '\t');
    out_ += '"';
    out_ += k;
    out_ += "\": ";
  }
  void str(const char* k, const std::string& v) { key(k); appendQuoted(out_, v); }
  void num(const char* k, int64_t v) { key(k); out_ += std::to_string(v); }
  void unum(const char* k, uint64_t v) { key(k); out_ += std::to_string(v); }
  void close() {
    out_ += '\n';
    out_.append(depth_ - 1, '\t');
    out_ += '}';
  }

 private:
  std::string& out_;
  int depth_;
  bool first_ = true;
};

}  // namespace

std::string IndentedJSON(const OrderResponse& r) {
  std::string out = "{";
  Writer w(out, 1);
  w.str("symbol", r.Symbol);
  w.num("orderId", r.OrderID);
  w.num("orderListId", r.OrderListID);
  w.str("clientOrderId", r.ClientOrderID);
  w.unum("transactTime", r.TransactTime);
  w.str("price", r.Price);
  w.str("origQty", r.OrigQuantity);
  w.str("executedQty", r.ExecutedQuantity);
  w.str("cummulativeQuoteQty", r.CummulativeQuoteQuantity);
  w.str("status", r.Status);
  w.str("timeInForce", r.TimeInForce);
  w.str("type", r.Type);
  w.str("side", r.Side);
  w.unum("workingTime", r.WorkingTime);
  w.str("selfTradePreventionMode", r.SelfTradePreventionMode);
  if (!r.IcebergQuantity.empty()) w.str("icebergQty", r.IcebergQuantity);
  if (r.PreventedMatchID != 0) w.num("preventedMatchId", r.PreventedMatchID);
  if (!r.PreventedQuantity.empty()) w.str("preventedQuantity", r.PreventedQuantity);
  if (!r.StopPrice.empty()) w.str("stopPrice", r.StopPrice);
  if (r.StrategyID != 0) w.num("strategyId", r.StrategyID);
  if (r.StrategyType != 0) w.num("strategyType", r.StrategyType);
  if (!r.TrailingDelta.empty()) w.str("trailingDelta", r.TrailingDelta);
  if (r.TrailingTime != 0) w.num("trailingTime", r.TrailingTime);
  w.key("fills");
  if (r.Fills.empty()) {
    out += "[]";
  } else {
    out += "[";
    for (size_t i = 0; i < r.Fills.size(); ++i) {
      const Fill& f = r.Fills[i];
      // Each fill opens at two tabs and its members sit at three. Two fills give
      // "[\n\t\t{...},\n\t\t{...}\n\t]".
      out += i == 0 ? "\n\t\t{" : ",\n\t\t{";
      Writer fw(out, 3);
      fw.str("price", f.Price);
      fw.str("qty", f.Quantity);
      fw.str("commission", f.Commission);
      fw.str("commissionAsset", f.CommissionAsset);
      fw.num("tradeId", f.TradeID);
      fw.close();
    }
    out += "\n\t]";
  }
  // Closing at depth 1 puts the final brace at column 0, with no newline after it.
  w.close();
  return out;
}

}  // namespace client
