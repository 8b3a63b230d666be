#pragma once
// The status service of a run: the metrics registry with every family, the HTTP server of
// the status page (GET /, /status, /metrics), the periodic status line and, live with a page,
// the account's balances fetched every 30 s.
//
// Threads and locks: Start and the destructor run on the owner's thread (start-up and the end
// of the run). The server, the status line and the balances have a thread each; they only
// read (atomics, per-thread cells, the boards' own mutexes) and never take a lock of the hot
// path.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/periodic.h"
#include "status/balances.h"
#include "status/metrics.h"
#include "status/server.h"
#include "status/snapshot.h"

namespace arbitrage {
class Orderbook;
}
namespace client {
class Client;
}

namespace status {

struct ServiceOptions {
  std::string addr;           // STATUS_ADDR; empty: no server
  bool allowRemote = false;   // STATUS_ALLOW_REMOTE
  int64_t intervalSeconds = 0;  // STATUS_INTERVAL; 0: no status line
  bool printLine = false;       // also print the status line on standard output
  RunInfo run;
  std::shared_ptr<arbitrage::Orderbook> orderbook;  // may be null (see SetOrderbook)
  std::shared_ptr<client::Client> client;           // the request weight used; may be null
  ServerLimits limits;
  // Live with a page: how the account's balances are fetched (null: they are not), how often,
  // and the asset always shown.
  BalanceFetcher::Fetch fetchBalances;
  std::chrono::milliseconds balancesEvery{std::chrono::seconds(30)};
  std::string quoteAsset = "USDC";
};

class Service {
 public:
  // Never fails the run: an address that is refused or cannot be bound is logged as a
  // warning and nothing listens. Logs the bound address at info.
  explicit Service(ServiceOptions options);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // "http://127.0.0.1:PORT", or empty when nothing listens.
  std::string Address() const;
  // The order book whose prices value the open positions, once start-up has filled it.
  void SetOrderbook(std::shared_ptr<arbitrage::Orderbook> orderbook);
  // The assets the mode trades: the balances shown are theirs (those held) and the quote
  // asset's. Until set, every asset held.
  void SetTradedAssets(std::set<std::string> assets);
  const Registry& Metrics() const { return registry_; }
  Snapshot Take() const;

 private:
  void addFamilies();
  void statusLine();
  void startBalances();

  ServiceOptions options_;
  mutable std::mutex orderbookMu_;  // guards options_.orderbook (set once, read by the server)
  Registry registry_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<BalanceFetcher> balances_;  // live with a page only
  uint64_t lastReceived_ = 0;  // the status line's thread only
  std::chrono::steady_clock::time_point lastLine_;
  utils::PeriodicTask line_;  // last: stopped first
};

}  // namespace status
