#include "rest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <simdjson.h>

#include <charconv>
#include <chrono>

#include "json_out.h"

namespace localx {
namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
      out += static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

RestAnswer Error(int status, int code, std::string_view msg) { return RestAnswer{status, ErrorJson(code, msg), 0}; }

bool ParseInt(std::string_view s, int64_t* out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size();
}

std::string FaultsJson(const Faults& f) {
  JsonWriter w;
  w.BeginObject()
      .Field("drop-streams-after", f.drop_streams_after)
      .Field("refuse-streams", f.refuse_streams)
      .Field("delay-ms", f.delay_ms)
      .Field("malformed-after", f.malformed_after)
      .Field("oversize-after", f.oversize_after);
  w.Key("fail-path").BeginObject();
  for (const auto& [path, status] : f.fail_paths) w.Field(path, status);
  w.EndObject().EndObject();
  return w.Take();
}

// Signed request checks. Returns an answer when the request is refused.
std::optional<RestAnswer> Authenticate(const Exchange& ex, const RestRequest& req, std::string_view query,
                                       Params* params) {
  // The key is compared in constant time; neither it nor the signature is echoed.
  const std::string& key = ex.options().api_key;
  if (!req.api_key || req.api_key->size() != key.size() ||
      CRYPTO_memcmp(req.api_key->data(), key.data(), key.size()) != 0)
    return Error(401, -2015, "Invalid API-key, IP, or permissions for action.");
  std::optional<std::string> sig_q, sig_b;
  std::string payload = WithoutSignature(query, &sig_q) + WithoutSignature(req.body, &sig_b);
  const std::string* ts = FindParam(*params, "timestamp");
  if (!ts || ts->empty())
    return Error(400, -1102, "Mandatory parameter 'timestamp' was not sent, was empty/null, or malformed.");
  std::optional<std::string> sig = sig_q ? sig_q : sig_b;
  if (!sig) return Error(400, -1102, "Mandatory parameter 'signature' was not sent, was empty/null, or malformed.");
  std::string expected = HmacSha256Hex(ex.options().api_secret, payload);
  if (sig->size() != expected.size() || CRYPTO_memcmp(sig->data(), expected.data(), expected.size()) != 0)
    return Error(400, -1022, "Signature for this request is not valid.");
  int64_t timestamp = 0;
  if (!ParseInt(*ts, &timestamp))
    return Error(400, -1100, "Illegal characters found in parameter 'timestamp'; legal range is '^[0-9]{1,20}$'.");
  int64_t window = 5000;
  if (const std::string* rw = FindParam(*params, "recvWindow")) {
    if (!ParseInt(*rw, &window) || window < 0)
      return Error(400, -1100, "Illegal characters found in parameter 'recvWindow'.");
    if (window > 60000) return Error(400, -1131, "recvWindow must be less than 60000");
  }
  int64_t now = NowMs();
  if (timestamp >= now + 1000)
    return Error(400, -1021, "Timestamp for this request was 1000ms ahead of the server's time.");
  if (now - timestamp > window) return Error(400, -1021, "Timestamp for this request is outside of the recvWindow.");
  return std::nullopt;
}

RestAnswer Admin(Exchange& ex, const RestRequest& req, std::string_view path) {
  bool get = req.method == "GET";
  bool post = req.method == "POST";
  if (path == "/admin/orders" && get) return {200, ex.OrdersJson(), 0};
  if (path == "/admin/streams" && get) return {200, ex.StreamsJson(), 0};
  if (path == "/admin/balances" && get) return {200, ex.BalancesJson(), 0};
  if (path == "/admin/faults" && get) return {200, FaultsJson(ex.GetFaults()), 0};
  simdjson::dom::parser parser;
  simdjson::padded_string body(req.body);
  if (path == "/admin/tickers" && post) {
    simdjson::dom::array arr;
    if (parser.parse(body).get_array().get(arr) != simdjson::SUCCESS)
      return Error(400, -1, "expected a JSON array of tickers");
    std::vector<Quote> quotes;
    for (simdjson::dom::element e : arr) {
      Quote q;
      std::string_view sym, bp, bq, ap, aq;
      if (e["symbol"].get_string().get(sym) || e["bidPrice"].get_string().get(bp) ||
          e["bidQty"].get_string().get(bq) || e["askPrice"].get_string().get(ap) ||
          e["askQty"].get_string().get(aq))
        return Error(400, -1, "each ticker needs symbol, bidPrice, bidQty, askPrice, askQty as texts");
      q.symbol = std::string(sym);
      if (ParseAmount(bp, &q.bid) != ParseStatus::kOk || ParseAmount(bq, &q.bid_qty) != ParseStatus::kOk ||
          ParseAmount(ap, &q.ask) != ParseStatus::kOk || ParseAmount(aq, &q.ask_qty) != ParseStatus::kOk)
        return Error(400, -1, "ticker amounts must be plain decimals with at most 8 places");
      quotes.push_back(std::move(q));
    }
    ex.SetQuotes(quotes);
    return {200, "{}", 0};
  }
  if (path == "/admin/balances" && post) {
    simdjson::dom::object obj;
    if (parser.parse(body).get_object().get(obj) != simdjson::SUCCESS)
      return Error(400, -1, "expected a JSON object of asset to amount text");
    std::map<std::string, Amount> balances;
    for (auto field : obj) {
      std::string_view v;
      Amount a = 0;
      if (field.value.get_string().get(v) || ParseAmount(v, &a) != ParseStatus::kOk)
        return Error(400, -1, "balances must be plain decimal texts");
      balances[std::string(field.key)] = a;
    }
    ex.SetBalances(std::move(balances));
    return {200, ex.BalancesJson(), 0};
  }
  if (path == "/admin/faults" && post) {
    Faults f = ex.GetFaults();
    std::string err = ApplyFaultsJson(req.body, &f);
    if (!err.empty()) return Error(400, -1, err);
    ex.SetFaults(f);
    return {200, FaultsJson(f), 0};
  }
  return Error(404, -1, "unknown admin request");
}

}  // namespace

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string HmacSha256Hex(std::string_view secret, std::string_view payload) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), mac, &len);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[mac[i] >> 4];
    out += hex[mac[i] & 15];
  }
  return out;
}

void ParseForm(std::string_view text, Params* out) {
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view part = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (part.empty()) continue;
    size_t eq = part.find('=');
    if (eq == std::string_view::npos) out->emplace_back(Decode(part), "");
    else out->emplace_back(Decode(part.substr(0, eq)), Decode(part.substr(eq + 1)));
  }
}

std::string WithoutSignature(std::string_view raw, std::optional<std::string>* signature) {
  std::string out;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view part = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (part.substr(0, 10) == "signature=") {
      *signature = std::string(part.substr(10));
      continue;
    }
    if (!out.empty()) out += '&';
    out += part;
  }
  return out;
}

bool ApplyFailPath(std::string_view setting, Faults* faults) {
  size_t eq = setting.rfind('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  int64_t status = 0;
  if (!ParseInt(setting.substr(eq + 1), &status) || status < 0 || status > 999) return false;
  std::string path(setting.substr(0, eq));
  if (status == 0) faults->fail_paths.erase(path);
  else faults->fail_paths[path] = static_cast<int>(status);
  return true;
}

std::string ApplyFaultsJson(std::string_view json, Faults* f) {
  simdjson::dom::parser parser;
  simdjson::padded_string body(json);
  simdjson::dom::object obj;
  if (parser.parse(body).get_object().get(obj) != simdjson::SUCCESS) return "expected a JSON object";
  for (auto field : obj) {
    std::string_view k = field.key;
    int64_t n = 0;
    bool b = false;
    std::string_view s;
    auto number = [&](int64_t* dst) {
      if (field.value.get_int64().get(n) || n < 0) return false;
      *dst = n;
      return true;
    };
    bool ok = true;
    if (k == "drop-streams-after") ok = number(&f->drop_streams_after);
    else if (k == "delay-ms") ok = number(&f->delay_ms);
    else if (k == "malformed-after") ok = number(&f->malformed_after);
    else if (k == "oversize-after") ok = number(&f->oversize_after);
    else if (k == "refuse-streams") ok = !field.value.get_bool().get(b) && ((f->refuse_streams = b), true);
    else if (k == "fail-path") {
      if (!field.value.get_string().get(s)) {
        ok = ApplyFailPath(s, f);
      } else if (simdjson::dom::object paths; !field.value.get_object().get(paths)) {
        f->fail_paths.clear();  // an object replaces every fail path
        for (auto p : paths) {
          if (p.value.get_int64().get(n) || n < 0 || n > 999) return "fail-path statuses must be numbers";
          if (n > 0) f->fail_paths[std::string(p.key)] = static_cast<int>(n);
        }
      } else {
        ok = false;
      }
    } else return "unknown fault switch " + std::string(k);
    if (!ok) return "bad value for " + std::string(k);
  }
  return {};
}

RestAnswer HandleRest(Exchange& ex, const RestRequest& req) {
  std::string_view target = req.target;
  size_t qmark = target.find('?');
  std::string_view path = target.substr(0, qmark);
  std::string_view query = qmark == std::string_view::npos ? std::string_view() : target.substr(qmark + 1);

  // The admin API has no authentication: the server listens on loopback only
  // and the whole program is a test double.
  if (path.substr(0, 7) == "/admin/") return Admin(ex, req, path);

  Faults faults = ex.GetFaults();
  auto finish = [&](RestAnswer a) {
    a.delay_ms = faults.delay_ms;
    return a;
  };
  Params params;
  ParseForm(query, &params);
  ParseForm(req.body, &params);

  if (auto it = faults.fail_paths.find(std::string(path)); it != faults.fail_paths.end()) {
    int status = it->second;
    if (path == "/api/v3/order") {
      Params recorded;
      for (auto& kv : params)
        if (kv.first != "signature") recorded.push_back(kv);
      ex.RecordFault(recorded, status);
    }
    if (status == 429) return finish(Error(429, -1003, "Too many requests; current limit is 6000 request weight per 1 MINUTE."));
    if (status == 418) return finish(Error(418, -1003, "Way too many requests; IP banned."));
    if (status >= 500) return finish(Error(status, -1000, "An unknown error occurred while processing the request."));
    return finish(Error(status, -1000, "Request refused."));
  }

  bool get = req.method == "GET";
  if (path == "/api/v3/ping" && get) return finish({200, "{}", 0});
  if (path == "/api/v3/time" && get) return finish({200, "{\"serverTime\":" + std::to_string(NowMs()) + "}", 0});
  if (path == "/api/v3/exchangeInfo" && get) return finish({200, ex.ExchangeInfoJson(), 0});
  if (path == "/api/v3/ticker/bookTicker" && get) {
    if (FindParam(params, "symbol") || FindParam(params, "symbols"))
      return finish(Error(400, -1101, "Only the request for every symbol is served here."));
    return finish({200, ex.BookTickerJson(), 0});
  }
  if (path == "/api/v3/account" && get) {
    if (auto refused = Authenticate(ex, req, query, &params)) return finish(*refused);
    return finish({200, ex.AccountJson(NowMs()), 0});
  }
  if (path == "/api/v3/order" && req.method == "POST") {
    if (auto refused = Authenticate(ex, req, query, &params)) return finish(*refused);
    Params recorded;
    for (auto& kv : params)
      if (kv.first != "signature") recorded.push_back(kv);
    HttpAnswer a = ex.PlaceOrder(recorded, NowMs());
    return finish(RestAnswer{a.status, std::move(a.body), 0});
  }
  return finish(Error(404, -1000, "Unknown path or method."));
}

}  // namespace localx
