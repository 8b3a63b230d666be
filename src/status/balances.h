#pragma once
// The account's balances of the assets the mode trades, for the status page: fetched from the
// exchange (GET /api/v3/account) on a thread of its own, at once and then every `every`, only
// in live mode and only while a status page is served; never on the hot path.
//
// Threads and locks: the fetcher's thread writes the view under the shared state's mutex; View
// copies it under that mutex (the status server's thread). SetAssets may be called from any
// thread (the start-up thread, once the order book is filled). Nobody holds the mutex while the
// request is under way. The stop never waits long on the network: a request still under way
// after a second is left to finish on its own (its thread keeps what it uses alive).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "client/records.h"

namespace status {

struct BalanceView {
  bool fetched = false;  // at least one answer so far
  std::chrono::system_clock::time_point at{};  // of the last answer (or failure)
  std::vector<client::Balance> rows;  // the traded assets held (free or locked), the quote asset always
  std::string error;                  // why the last fetch failed; empty when it did not
};

// Keeps the assets of interest from an account's balances: those of `assets` with a free or
// locked amount other than zero, and `always` (the quote asset) even at zero; `always` first,
// then by name. An empty `assets` keeps every asset held.
std::vector<client::Balance> TradedBalances(const std::vector<client::Balance>& all, const std::set<std::string>& assets,
                                            const std::string& always);

class BalanceFetcher {
 public:
  using Fetch = std::function<utils::Result<std::vector<client::Balance>>()>;

  // Starts the thread: a fetch at once, then one every `every`.
  BalanceFetcher(Fetch fetch, std::chrono::milliseconds every, std::string always);
  ~BalanceFetcher();
  BalanceFetcher(const BalanceFetcher&) = delete;
  BalanceFetcher& operator=(const BalanceFetcher&) = delete;

  void SetAssets(std::set<std::string> assets);
  BalanceView View() const;

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false, done = false;   // guarded by mu
    std::set<std::string> assets;      // guarded by mu
    BalanceView view;                  // guarded by mu
    std::vector<client::Balance> all;  // guarded by mu: the last answer whole
  };
  static void run(std::shared_ptr<Shared> shared, Fetch fetch, std::chrono::milliseconds every, std::string always);

  std::string always_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace status
