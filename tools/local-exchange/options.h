#pragma once
// Command line of the local exchange.
#include <string>
#include <vector>

#include "exchange.h"
#include "feed.h"
#include "server.h"

namespace localx {

struct Options {
  ServerOptions server;
  ExchangeOptions exchange;
  Faults faults;
  std::string exchange_info;  // empty: data/exchangeinfo.json found by DefaultDataFile
  std::string book_ticker;
  std::string balances;  // JSON {"USDC":"10000",...}; empty: default funding
  bool rename_usdt_to_usdc = false;
  bool serve_zero_prices = false;  // serve the snapshot's zero prices as they are
  std::string replay;          // a recording directory or frames file
  double replay_speed = 1.0;   // 0: as fast as the streams take the frames ("max")
  size_t replay_after_streams = 0;
  int64_t replay_delay_ms = 0;
  GeneratorOptions generator;
};

// Returns an error text, empty on success. The API key and secret may also
// come from LOCALX_API_KEY and LOCALX_API_SECRET, which keeps them out of the
// process list.
std::string ParseOptions(const std::vector<std::string>& args, Options* out);
std::string Usage();

// data/<name> under the working directory when present; else the installed copy
// (share/velmora/data/<name> beside the bin/ of this program); else the source tree's data/.
std::string DefaultDataFile(const std::string& name);

// Reads {"ASSET":"amount",...}; returns an error text, empty on success.
std::string LoadBalances(const std::string& path, std::map<std::string, Amount>* out);

}  // namespace localx
