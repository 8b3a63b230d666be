/*
 * Turns the command line and environment into Options, and provides the usage text, data-file
 * lookup and balances loader that main uses. ParseOptions reads the key pair from the environment
 * and then walks the arguments. Value-less switches are set directly, fault switches go to
 * ApplyFault, and everything else goes to applyValue, which checks numbers and ranges. Market file
 * defaults are filled in only after every argument is seen: from a replay directory when it has
 * them, else through DefaultDataFile.
 */
#include "options.h"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>

#include "rest.h"

namespace localx {
namespace {

bool ToInt(const std::string& s, int64_t* out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  // Accepts only a whole, non-negative decimal with nothing after it: "12" passes, while "-1",
  // "12x" and "" fail.
  return ec == std::errc() && p == s.data() + s.size() && *out >= 0;
}

bool ToDouble(const std::string& s, double* out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  // The same rule for a non-negative floating value, so a leading minus or a trailing unit is
  // refused.
  return ec == std::errc() && p == s.data() + s.size() && *out >= 0;
}

}  // namespace

std::string Usage() {
  std::string u =
      "usage: local-exchange [OPTION...]\n"
      "A stand-in for the exchange's spot REST API and book-ticker streams on 127.0.0.1, for tests\n"
      "and the demo. Prints \"listening on URL\" once it serves; stops on SIGINT or SIGTERM.\n"
      "  --port N                 port (0: a free one; default 0)\n"
      "  --cert FILE --key FILE   serve HTTPS and secure WebSocket with this PEM certificate and key\n"
      "  --threads N              network threads (default 2)\n"
      "  --api-key K --api-secret S  the key pair signed requests must use (better: the environment\n"
      "                           variables LOCALX_API_KEY and LOCALX_API_SECRET)\n"
      "  --fee-rate R             commission rate (default 0.001); --fee-in-bnb: charged in BNB\n"
      "  --exchange-info FILE --book-ticker FILE  the market (default data/exchangeinfo.json and\n"
      "                           data/bookticker.json); a symbol the snapshot leaves at 0 is priced\n"
      "                           from its assets, one with no priced route is left out\n"
      "  --serve-zero-prices      serve the snapshot as it is, listed symbols at 0 included\n"
      "  --rename-usdt-to-usdc    drop USDC symbols and rename USDT to USDC\n"
      "  --balances FILE          the account, {\"ASSET\":\"amount\",...}\n"
      "  --replay DIR|FILE        replay a recording (a directory, or one frames file, plain or .gz);\n"
      "                           a directory's exchangeinfo.json and bookticker.json are its market\n"
      "  --replay-speed X|max     X times the recorded pace (default 1); max: as fast as the streams\n"
      "                           take the frames (a slow stream is waited for, never dropped)\n"
      "  --replay-after-streams N --replay-delay-ms N  start once N streams are open, then wait\n"
      "  --generate-rate HZ --seed N --inject-rate HZ  seeded price moves, with mispricings\n"
      "  --stream-backlog BYTES   a stream connection further behind is dropped (default 4194304)\n"
      "  -h, --help               print this text and exit; --version: the version and the commit\n"
      "fault switches (also POST /admin/faults {\"NAME\":VALUE}):\n";
  for (const FaultSwitch& f : FaultSwitches()) {
    std::string head = "  --" + std::string(f.name) + (*f.value ? " " + std::string(f.value) : "");
    // Pads each fault line's head to 27 characters, with at least one space, so its help text
    // starts in the same column as the option list above.
    head.resize(std::max<size_t>(head.size() + 1, 27), ' ');
    u += head + f.help + "\n";
  }
  return u;
}

std::string DefaultDataFile(const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path local = fs::path("data") / name;
  // Looked up in this order: data/ under the working directory, the installed data directory
  // beside the running executable, then the source tree's data/. The last path is returned even
  // when the file is absent, so the failure surfaces later as a read error.
  if (fs::exists(local, ec)) return local.string();
  // Installed: share/velmora/data beside the bin/ this program runs from.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    fs::path installed = self.parent_path() / VELMORA_LX_INSTALLED_DATA / name;
    if (fs::exists(installed, ec)) return installed.lexically_normal().string();
  }
  // Built from a source tree: its data/.
  return (fs::path(VELMORA_LX_SOURCE_DATA) / name).string();
}

std::string LoadBalances(const std::string& path, std::map<std::string, Amount>* out) {
  simdjson::dom::parser parser;
  simdjson::dom::object obj;
  // simdjson errors convert to true, so a missing file, bad JSON or a non-object top level all end
  // here.
  if (parser.load(path).get_object().get(obj)) return "cannot read balances from " + path;
  // The file replaces the whole account; a failure further down leaves the map cleared or partly
  // filled.
  out->clear();
  for (auto field : obj) {
    std::string_view v;
    Amount a = 0;
    // Each amount must be a JSON string such as {"BTC":"0.5"}; a bare number is refused.
    if (field.value.get_string().get(v) || ParseAmount(v, &a) != ParseStatus::kOk)
      return "balance of " + std::string(field.key) + " must be a decimal text";
    (*out)[std::string(field.key)] = a;
  }
  return {};
}

namespace {

// An option that takes a value, applied; "" when it was, else the error. unknown: the name is no
// such option.
std::string applyValue(const std::string& name, const std::string& value, Options* o, bool* unknown) {
  // An empty return also means success, so an unrecognised name is reported through *unknown
  // instead.
  auto flag = [&](const char* n) { return name == n; };
  int64_t n = 0;
  if (flag("--port")) {
    // 0 is accepted and asks for a free port; the upper limit keeps the value within uint16_t.
    if (!ToInt(value, &n) || n > 65535) return "bad --port";
    o->server.port = static_cast<uint16_t>(n);
  } else if (flag("--threads")) {
    if (!ToInt(value, &n) || n < 1 || n > 64) return "bad --threads";
    o->server.threads = static_cast<int>(n);
  } else if (flag("--stream-backlog")) {
    if (!ToInt(value, &n) || n < 1024) return "bad --stream-backlog (at least 1024 bytes)";
    o->server.stream_backlog_bytes = static_cast<size_t>(n);
  } else if (flag("--cert")) o->server.cert_file = value;
  else if (flag("--key")) o->server.key_file = value;
  else if (flag("--api-key")) o->exchange.api_key = value;
  else if (flag("--api-secret")) o->exchange.api_secret = value;
  else if (flag("--fee-rate")) {
    // The rate must parse as an Amount and stay below kUnit.
    if (ParseAmount(value, &o->exchange.fee_rate) != ParseStatus::kOk || o->exchange.fee_rate >= kUnit)
      return "bad --fee-rate";
  } else if (flag("--exchange-info")) o->exchange_info = value;
  else if (flag("--book-ticker")) o->book_ticker = value;
  else if (flag("--balances")) o->balances = value;
  else if (flag("--replay")) o->replay = value;
  else if (flag("--replay-speed")) {
    // "max" is stored as speed 0, the unpaced replay; any number given must be above zero.
    if (value == "max") o->replay_speed = 0;
    else if (!ToDouble(value, &o->replay_speed) || o->replay_speed <= 0) return "bad --replay-speed";
  } else if (flag("--replay-after-streams")) {
    if (!ToInt(value, &n)) return "bad --replay-after-streams";
    o->replay_after_streams = static_cast<size_t>(n);
  } else if (flag("--replay-delay-ms")) {
    if (!ToInt(value, &o->replay_delay_ms)) return "bad --replay-delay-ms";
  } else if (flag("--generate-rate")) {
    // A rate of 0 is accepted and leaves the generator off, since main starts it only when the
    // rate is positive.
    if (!ToDouble(value, &o->generator.rate_hz)) return "bad --generate-rate";
  } else if (flag("--inject-rate")) {
    if (!ToDouble(value, &o->generator.inject_rate_hz)) return "bad --inject-rate";
  } else if (flag("--seed")) {
    // ToInt refuses negatives, so seeds run from 0 up to the int64_t maximum.
    if (!ToInt(value, &n)) return "bad --seed";
    o->generator.seed = static_cast<uint64_t>(n);
  } else {
    *unknown = true;
  }
  return {};
}

// The market files not given: those of a recording directory (it carries the market it was
// recorded on), else the shipped ones.
void defaultMarketFiles(Options* o) {
  // Explicitly given files always win; a recording directory supplies only the files it actually
  // contains.
  if (!o->replay.empty() && std::filesystem::is_directory(o->replay)) {
    auto beside = [&](const char* name) { return (std::filesystem::path(o->replay) / name).string(); };
    if (o->exchange_info.empty() && std::filesystem::exists(beside("exchangeinfo.json")))
      o->exchange_info = beside("exchangeinfo.json");
    if (o->book_ticker.empty() && std::filesystem::exists(beside("bookticker.json")))
      o->book_ticker = beside("bookticker.json");
  }
  if (o->exchange_info.empty()) o->exchange_info = DefaultDataFile("exchangeinfo.json");
  if (o->book_ticker.empty()) o->book_ticker = DefaultDataFile("bookticker.json");
}

}  // namespace

std::string ParseOptions(const std::vector<std::string>& args, Options* o) {
  // The environment is read first, so --api-key and --api-secret on the command line override it.
  if (const char* k = std::getenv("LOCALX_API_KEY")) o->exchange.api_key = k;
  if (const char* s = std::getenv("LOCALX_API_SECRET")) o->exchange.api_secret = s;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool inline_value = false;
    // "--port=8080" splits into the name "--port" and the value "8080"; the split happens only for
    // arguments that start with --.
    if (size_t eq = name.find('='); eq != std::string::npos && name.rfind("--", 0) == 0) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inline_value = true;
    }
    auto flag = [&](const char* n) { return name == n; };
    auto next = [&]() -> bool {
      // An inline value is already set; otherwise the next argument is consumed as the value, so
      // "--seed 7" also skips over "7".
      if (inline_value) return true;
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    std::string switch_name = name.substr(2);
    if (name.rfind("--", 0) != 0) return "unexpected argument (options start with --)";  // not echoed: it may be a key
    if (flag("--fee-in-bnb")) o->exchange.fee_in_bnb = true;
    else if (flag("--rename-usdt-to-usdc")) o->rename_usdt_to_usdc = true;
    else if (flag("--serve-zero-prices")) o->serve_zero_prices = true;
    else if (IsFlagSwitch(switch_name) && !inline_value) {
      if (std::string err = ApplyFault(switch_name, "true", NowMs(), &o->faults); !err.empty()) return err;
    } else if (!next()) return "missing value for " + name;
    else if (IsFaultSwitch(switch_name)) {
      if (std::string err = ApplyFault(switch_name, value, NowMs(), &o->faults); !err.empty()) return err;
    } else {
      bool unknown = false;
      if (std::string err = applyValue(name, value, o, &unknown); !err.empty()) return err;
      if (unknown) return "unknown option " + name;
    }
  }
  // Runs after the loop, so --replay may appear before or after --exchange-info and --book-ticker.
  defaultMarketFiles(o);
  return {};
}

}  // namespace localx
