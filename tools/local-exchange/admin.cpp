/*
 * Answers the local exchange's admin requests. HandleAdmin matches the method and path; a GET
 * returns the Exchange's orders, streams, balances, faults or rate counters as JSON, and a POST
 * replaces tickers, balances or faults from the body. Tickers and balances are parsed with
 * simdjson and checked in full before the Exchange is changed, so one bad entry leaves it as it
 * was. Errors come back as ErrorJson with code -1 and status 400, or 404 for a request that
 * matches nothing.
 */
#include "admin.h"

#include <simdjson.h>

#include "json_out.h"

namespace localx {
namespace {

RestAnswer Ok(std::string body) { return RestAnswer{200, std::move(body)}; }
RestAnswer Bad(int status, std::string_view msg) { return RestAnswer{status, ErrorJson(-1, msg)}; }

// All five fields must be JSON strings, so prices sent as JSON numbers are refused. The symbol is
// stored before the amounts are parsed, so on false q may be partly filled; PushTickers then
// discards it.
bool ReadTicker(simdjson::dom::element e, Quote* q) {
  std::string_view sym, bp, bq, ap, aq;
  if (e["symbol"].get_string().get(sym) || e["bidPrice"].get_string().get(bp) || e["bidQty"].get_string().get(bq) ||
      e["askPrice"].get_string().get(ap) || e["askQty"].get_string().get(aq))
    return false;
  q->symbol = std::string(sym);
  return ParseAmount(bp, &q->bid) == ParseStatus::kOk && ParseAmount(bq, &q->bid_qty) == ParseStatus::kOk &&
         ParseAmount(ap, &q->ask) == ParseStatus::kOk && ParseAmount(aq, &q->ask_qty) == ParseStatus::kOk;
}

RestAnswer PushTickers(Exchange& ex, const std::string& body) {
  simdjson::dom::parser parser;
  simdjson::dom::array arr;
  if (parser.parse(simdjson::padded_string(body)).get_array().get(arr) != simdjson::SUCCESS)
    return Bad(400, "expected a JSON array of tickers");
  std::vector<Quote> quotes;
  // The first bad ticker ends the request, so none of the array's quotes are set.
  for (simdjson::dom::element e : arr) {
    Quote q;
    if (!ReadTicker(e, &q))
      return Bad(400,
                 "each ticker needs symbol, bidPrice, bidQty, askPrice, askQty as plain decimal texts "
                 "with at most 8 places");
    quotes.push_back(std::move(q));
  }
  ex.SetQuotes(quotes);
  return Ok("{}");
}

RestAnswer SetBalances(Exchange& ex, const std::string& body) {
  simdjson::dom::parser parser;
  simdjson::dom::object obj;
  if (parser.parse(simdjson::padded_string(body)).get_object().get(obj) != simdjson::SUCCESS)
    return Bad(400, "expected a JSON object of asset to amount text");
  std::map<std::string, Amount> balances;
  // Each asset is assigned into the map, so a key repeated in the body keeps its last value.
  for (auto field : obj) {
    std::string_view v;
    Amount a = 0;
    if (field.value.get_string().get(v) || ParseAmount(v, &a) != ParseStatus::kOk)
      return Bad(400, "balances must be plain decimal texts");
    balances[std::string(field.key)] = a;
  }
  ex.SetBalances(std::move(balances));
  return Ok(ex.BalancesJson());
}

std::string LimitsJson(Exchange& ex) {
  JsonWriter w;
  // The counters are read by calling AddWeight and AddOrders with zero, which adds no weight and
  // no orders.
  w.BeginObject().Field("used-weight-1m", ex.AddWeight(0)).Field("order-count-10s", ex.AddOrders(0)).EndObject();
  return w.Take();
}

}  // namespace

// The method and path are matched exactly; a known path called with another method falls through
// to the 404.
RestAnswer HandleAdmin(Exchange& ex, const RestRequest& req, std::string_view path) {
  bool get = req.method == "GET";
  bool post = req.method == "POST";
  if (get && path == "/admin/orders") return Ok(ex.OrdersJson());
  if (get && path == "/admin/streams") return Ok(ex.StreamsJson());
  if (get && path == "/admin/balances") return Ok(ex.BalancesJson());
  if (get && path == "/admin/faults") return Ok(ex.FaultsJson());
  if (get && path == "/admin/limits") return Ok(LimitsJson(ex));
  if (post && path == "/admin/tickers") return PushTickers(ex, req.body);
  if (post && path == "/admin/balances") return SetBalances(ex, req.body);
  if (post && path == "/admin/faults") {
    if (std::string err = ex.ApplyFaultsJson(req.body); !err.empty()) return Bad(400, err);
    return Ok(ex.FaultsJson());
  }
  if (post && path == "/admin/faults/clear") {
    // Clearing sets a default-constructed Faults.
    ex.SetFaults(Faults{});
    return Ok(ex.FaultsJson());
  }
  return Bad(404, "unknown admin request");
}

}  // namespace localx
