#include "options.h"

#include <simdjson.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>

#include "rest.h"

namespace localx {
namespace {

bool ToInt(const std::string& s, int64_t* out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size() && *out >= 0;
}

bool ToDouble(const std::string& s, double* out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size() && *out >= 0;
}

}  // namespace

std::string Usage() {
  return "usage: local-exchange [--port N] [--cert FILE --key FILE] [--api-key K --api-secret S]\n"
         "  [--fee-rate R] [--fee-in-bnb] [--exchange-info FILE] [--book-ticker FILE] [--balances FILE]\n"
         "  [--rename-usdt-to-usdc] [--serve-zero-prices] [--replay DIR|FILE] [--replay-speed X|max]\n"
         "  [--replay-after-streams N] [--replay-delay-ms N] [--generate-rate HZ] [--seed N]\n"
         "  [--inject-rate HZ] [--drop-streams-after N] [--refuse-streams] [--fail-path PATH=STATUS]\n"
         "  [--delay-ms N] [--malformed-after N] [--oversize-after N] [--threads N]\n";
}

std::string DefaultDataFile(const std::string& name) {
  std::filesystem::path local = std::filesystem::path("data") / name;
  if (std::filesystem::exists(local)) return local.string();
  // This file lives in tools/local-exchange/ of the source tree.
  std::filesystem::path source = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  return (source / "data" / name).string();
}

std::string LoadBalances(const std::string& path, std::map<std::string, Amount>* out) {
  simdjson::dom::parser parser;
  simdjson::dom::object obj;
  if (parser.load(path).get_object().get(obj)) return "cannot read balances from " + path;
  out->clear();
  for (auto field : obj) {
    std::string_view v;
    Amount a = 0;
    if (field.value.get_string().get(v) || ParseAmount(v, &a) != ParseStatus::kOk)
      return "balance of " + std::string(field.key) + " must be a decimal text";
    (*out)[std::string(field.key)] = a;
  }
  return {};
}

std::string ParseOptions(const std::vector<std::string>& args, Options* o) {
  if (const char* k = std::getenv("LOCALX_API_KEY")) o->exchange.api_key = k;
  if (const char* s = std::getenv("LOCALX_API_SECRET")) o->exchange.api_secret = s;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool inline_value = false;
    if (size_t eq = name.find('='); eq != std::string::npos && name.rfind("--", 0) == 0) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inline_value = true;
    }
    auto flag = [&](const char* n) { return name == n; };
    auto next = [&]() -> bool {
      if (inline_value) return true;
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    int64_t n = 0;
    double d = 0;
    if (flag("--fee-in-bnb")) o->exchange.fee_in_bnb = true;
    else if (flag("--rename-usdt-to-usdc")) o->rename_usdt_to_usdc = true;
    else if (flag("--serve-zero-prices")) o->serve_zero_prices = true;
    else if (flag("--refuse-streams")) o->faults.refuse_streams = true;
    else if (!next()) return "missing value for " + name;
    else if (flag("--port")) {
      if (!ToInt(value, &n) || n > 65535) return "bad --port";
      o->server.port = static_cast<uint16_t>(n);
    } else if (flag("--threads")) {
      if (!ToInt(value, &n) || n < 1 || n > 64) return "bad --threads";
      o->server.threads = static_cast<int>(n);
    } else if (flag("--cert")) o->server.cert_file = value;
    else if (flag("--key")) o->server.key_file = value;
    else if (flag("--api-key")) o->exchange.api_key = value;
    else if (flag("--api-secret")) o->exchange.api_secret = value;
    else if (flag("--fee-rate")) {
      if (ParseAmount(value, &o->exchange.fee_rate) != ParseStatus::kOk || o->exchange.fee_rate >= kUnit)
        return "bad --fee-rate";
    } else if (flag("--exchange-info")) o->exchange_info = value;
    else if (flag("--book-ticker")) o->book_ticker = value;
    else if (flag("--balances")) o->balances = value;
    else if (flag("--replay")) o->replay = value;
    else if (flag("--replay-speed")) {
      if (value == "max") o->replay_speed = 0;
      else if (!ToDouble(value, &o->replay_speed) || o->replay_speed <= 0) return "bad --replay-speed";
    } else if (flag("--replay-after-streams")) {
      if (!ToInt(value, &n)) return "bad --replay-after-streams";
      o->replay_after_streams = static_cast<size_t>(n);
    } else if (flag("--replay-delay-ms")) {
      if (!ToInt(value, &o->replay_delay_ms)) return "bad --replay-delay-ms";
    } else if (flag("--generate-rate")) {
      if (!ToDouble(value, &o->generator.rate_hz)) return "bad --generate-rate";
    } else if (flag("--inject-rate")) {
      if (!ToDouble(value, &o->generator.inject_rate_hz)) return "bad --inject-rate";
    } else if (flag("--seed")) {
      if (!ToInt(value, &n)) return "bad --seed";
      o->generator.seed = static_cast<uint64_t>(n);
    } else if (flag("--drop-streams-after")) {
      if (!ToInt(value, &o->faults.drop_streams_after)) return "bad --drop-streams-after";
    } else if (flag("--delay-ms")) {
      if (!ToInt(value, &o->faults.delay_ms)) return "bad --delay-ms";
    } else if (flag("--malformed-after")) {
      if (!ToInt(value, &o->faults.malformed_after)) return "bad --malformed-after";
    } else if (flag("--oversize-after")) {
      if (!ToInt(value, &o->faults.oversize_after)) return "bad --oversize-after";
    } else if (flag("--fail-path")) {
      if (!ApplyFailPath(value, &o->faults)) return "bad --fail-path (PATH=STATUS)";
    } else {
      return "unknown option " + name;
    }
    (void)d;
  }
  // A recording directory carries the market it was recorded on.
  if (!o->replay.empty() && std::filesystem::is_directory(o->replay)) {
    auto beside = [&](const char* name) { return (std::filesystem::path(o->replay) / name).string(); };
    if (o->exchange_info.empty() && std::filesystem::exists(beside("exchangeinfo.json")))
      o->exchange_info = beside("exchangeinfo.json");
    if (o->book_ticker.empty() && std::filesystem::exists(beside("bookticker.json")))
      o->book_ticker = beside("bookticker.json");
  }
  if (o->exchange_info.empty()) o->exchange_info = DefaultDataFile("exchangeinfo.json");
  if (o->book_ticker.empty()) o->book_ticker = DefaultDataFile("bookticker.json");
  return {};
}

}  // namespace localx
