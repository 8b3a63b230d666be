/*
 * Keeps a view of account balances current. A background thread calls the fetch function at each
 * interval, stores the full list, and filters it through TradedBalances into the rows that View
 * returns. All state lives in a Shared block owned jointly by the fetcher and its thread, so a
 * thread left detached by the destructor still has valid memory. SetAssets re-filters the last
 * fetched list at once, without fetching.
 */
#include "status/balances.h"

#include <algorithm>

#include "base/parse.h"

namespace status {

namespace {

bool held(const std::string& text) {
  auto [v, err] = utils::ParseFloat64(text);
  // A balance that does not parse counts as not held.
  return !err && v != 0;
}

}  // namespace

std::vector<client::Balance> TradedBalances(const std::vector<client::Balance>& all, const std::set<std::string>& assets,
                                            const std::string& always) {
  std::vector<client::Balance> out;
  bool sawAlways = false;
  for (const auto& b : all) {
    // The always asset is kept even when its balance is zero.
    if (b.Asset == always) {
      sawAlways = true;
      out.push_back(b);
      continue;
    }
    // An empty asset set keeps every balance that is held.
    if ((assets.empty() || assets.count(b.Asset)) && (held(b.Free) || held(b.Locked))) out.push_back(b);
  }
  // Added as zero when the account reports none, so its row always appears.
  if (!sawAlways && !always.empty()) out.push_back({always, "0", "0"});
  std::sort(out.begin(), out.end(), [&](const client::Balance& a, const client::Balance& b) {
    // The always asset comes first and the rest are alphabetical: with always "USDC", the order is
    // USDC, BTC, ETH.
    if ((a.Asset == always) != (b.Asset == always)) return a.Asset == always;
    return a.Asset < b.Asset;
  });
  return out;
}

BalanceFetcher::BalanceFetcher(Fetch fetch, std::chrono::milliseconds every, std::string always)
    : always_(always), shared_(std::make_shared<Shared>()) {
  thread_ = std::thread(run, shared_, std::move(fetch), every, std::move(always));
}

BalanceFetcher::~BalanceFetcher() {
  std::unique_lock lk(shared_->mu);
  shared_->stop = true;
  shared_->cv.notify_all();
  // Waits up to one second for the thread to leave its loop; a fetch in progress is not
  // interrupted.
  const bool done = shared_->cv.wait_for(lk, std::chrono::seconds(1), [&] { return shared_->done; });
  lk.unlock();
  if (done)
    thread_.join();
  else
    thread_.detach();  // a request under way: it ends on its own
}

void BalanceFetcher::SetAssets(std::set<std::string> assets) {
  std::lock_guard lk(shared_->mu);
  shared_->assets = std::move(assets);
  shared_->view.rows = TradedBalances(shared_->all, shared_->assets, always_);
}

BalanceView BalanceFetcher::View() const {
  std::lock_guard lk(shared_->mu);
  return shared_->view;
}

void BalanceFetcher::run(std::shared_ptr<Shared> shared, Fetch fetch, std::chrono::milliseconds every,
                         std::string always) {
  Shared& s = *shared;
  std::unique_lock lk(s.mu);
  while (!s.stop) {
    lk.unlock();
    auto [balances, err] = fetch();
    const auto at = std::chrono::system_clock::now();
    lk.lock();
    s.view.at = at;
    if (err) {
      // A failed fetch keeps the previous rows and the fetched flag; only the error and time
      // change.
      s.view.error = err.Text();
    } else {
      s.all = std::move(balances);
      s.view.fetched = true;
      s.view.error.clear();
      s.view.rows = TradedBalances(s.all, s.assets, always);
    }
    // The wait ends early on stop, so the destructor does not wait out a full interval.
    s.cv.wait_for(lk, every, [&] { return s.stop; });
  }
  s.done = true;
  s.cv.notify_all();
}

}  // namespace status
