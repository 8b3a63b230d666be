/*
 * Holds the exchange's prices, balances, fault switches and stream subscribers behind mu_, and
 * turns price changes into bookTicker frames. Quotes come in through SetQuotes or PublishFrames,
 * where Store gives each one a fresh update id and keeps symbols in first-seen order. Served
 * applies the empty-book switch, and Deliver builds one raw frame and at most one wrapped frame,
 * shared by every subscriber. With kWaitForRoom, pushers sleep in WaitForRoom on room_ until
 * RoomMade or Unsubscribe wakes them. SetFaults re-pushes symbols whose empty-book setting
 * changed, then tells each sink outside the lock.
 */
#include "exchange.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "json_out.h"

namespace localx {
namespace {

// Lower-cases only ASCII A-Z, so "BTCUSDC" becomes "btcusdc@bookTicker", the form subscribers use.
std::string StreamName(const std::string& symbol) {
  std::string s = symbol;
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s + "@bookTicker";
}

std::string EventJson(const Quote& q, int64_t u) {
  JsonWriter w;
  w.BeginObject()
      .Field("u", u)
      .Field("s", q.symbol)
      .Field("b", FormatAmount(q.bid))
      .Field("B", FormatAmount(q.bid_qty))
      .Field("a", FormatAmount(q.ask))
      .Field("A", FormatAmount(q.ask_qty))
      .EndObject();
  return w.Take();
}

std::string WrappedJson(const std::string& stream, const std::string& event) {
  JsonWriter w;
  // Raw inserts the event text as it is, so event must already be a complete JSON object.
  w.BeginObject().Field("stream", stream).Key("data").Raw(event).EndObject();
  return w.Take();
}

// An in-process subscriber: every frame goes straight to a function.
class FunctionSink : public StreamSink {
 public:
  explicit FunctionSink(std::function<void(std::shared_ptr<const std::string>)> f) : f_(std::move(f)) {}
  void Push(std::shared_ptr<const std::string> frame, Backpressure) override { f_(std::move(frame)); }
  // Never refuses, so waiting for room never blocks on an in-process subscriber.
  bool HasRoom(size_t) const override { return true; }

 private:
  std::function<void(std::shared_ptr<const std::string>)> f_;
};

}  // namespace

std::map<std::string, Amount> Exchange::DefaultBalances() {
  return {{"USDC", 10000 * kUnit}, {"BTC", 1 * kUnit}, {"ETH", 10 * kUnit}, {"BNB", 100 * kUnit}};
}

Exchange::Exchange(MarketData market, ExchangeOptions options, std::map<std::string, Amount> balances)
    : market_(std::move(market)), options_(std::move(options)), balances_(std::move(balances)) {
  // A symbol repeated in the market data keeps its first quote. Update ids are handed out from
  // 1000 in file order.
  for (const Quote& q : market_.quotes) {
    if (tickers_.count(q.symbol)) continue;
    ticker_order_.push_back(q.symbol);
    tickers_[q.symbol] = Ticker{q, next_update_id_++};
  }
}

// In the key order of market_.symbols. It needs no lock, because market_ is const.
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
  // The stored quote, before the empty-book switch; clients see Served of it instead.
  return it->second.q;
}

int64_t Exchange::WallMs() const {
  if (options_.clock) return options_.clock();
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t Exchange::ServerMs() const {
  // The skew is read under mu_, but WallMs runs after the lock is released, so an injected clock
  // is never called with mu_ held.
  int64_t skew;
  {
    std::lock_guard lock(mu_);
    skew = faults_.clock_skew_ms;
  }
  return WallMs() + skew;
}

// Both windows run on server time, so the clock-skew switch moves them too.
int64_t Exchange::AddWeight(int64_t weight) { return weight_.Add(weight, ServerMs()); }
int64_t Exchange::AddOrders(int64_t orders) { return orders_10s_.Add(orders, ServerMs()); }

// Needs mu_ held, since it reads faults_. Each side bit zeroes that side's price and quantity, and
// FillPrice then reads a zero price as no liquidity.
Quote Exchange::Served(const Quote& q) const {
  auto it = faults_.empty_book.find(q.symbol);
  if (it == faults_.empty_book.end()) return q;
  Quote s = q;
  if (it->second & kBidSide) s.bid = s.bid_qty = 0;
  if (it->second & kAskSide) s.ask = s.ask_qty = 0;
  return s;
}

void Exchange::WriteTicker(JsonWriter& w, const std::string& symbol) const {
  // at() throws for an unknown symbol, so callers pass only names from ticker_order_ or names
  // checked with contains.
  Quote q = Served(tickers_.at(symbol).q);
  w.BeginObject()
      .Field("symbol", q.symbol)
      .Field("bidPrice", FormatAmount(q.bid))
      .Field("bidQty", FormatAmount(q.bid_qty))
      .Field("askPrice", FormatAmount(q.ask))
      .Field("askQty", FormatAmount(q.ask_qty))
      .EndObject();
}

std::string Exchange::BookTickerJson() const {
  std::lock_guard lock(mu_);
  JsonWriter w;
  w.BeginArray();
  for (const std::string& s : ticker_order_) WriteTicker(w, s);
  w.EndArray();
  return w.Take();
}

std::optional<std::string> Exchange::BookTickerJson(const std::string& symbol) const {
  std::lock_guard lock(mu_);
  if (!tickers_.contains(symbol)) return std::nullopt;
  JsonWriter w;
  WriteTicker(w, symbol);
  return w.Take();
}

std::string Exchange::AccountJson() const {
  // The clock is read before mu_ is taken, because ServerMs locks mu_ itself and std::mutex is not
  // recursive.
  int64_t now = ServerMs();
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
      .Field("updateTime", now)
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

// A new symbol is appended to ticker_order_. Every call takes a new update id, so ids rise by one
// for each stored quote across all symbols.
Exchange::Ticker& Exchange::Store(const Quote& q) {
  auto [it, inserted] = tickers_.try_emplace(q.symbol);
  if (inserted) ticker_order_.push_back(q.symbol);
  it->second.q = q;
  it->second.u = next_update_id_++;
  return it->second;
}

const Exchange::Subscribers& Exchange::SubscribersOf(const std::string& stream) const {
  // A static empty list lets callers hold a reference even when nobody subscribes to the stream.
  static const Subscribers kNone;
  auto it = by_stream_.find(stream);
  return it == by_stream_.end() ? kNone : it->second;
}

void Exchange::Deliver(const Quote& q, int64_t u, const Subscribers& subs, Backpressure mode) {
  if (subs.empty()) return;
  // Every subscriber shares one buffer. The wrapped form is built only once, and only if some
  // subscriber is combined.
  auto raw = std::make_shared<const std::string>(EventJson(q, u));
  std::shared_ptr<const std::string> wrapped;
  for (const auto& s : subs) {
    if (s->combined && !wrapped) wrapped = std::make_shared<const std::string>(WrappedJson(StreamName(q.symbol), *raw));
    s->sink->Push(s->combined ? wrapped : raw, mode);
  }
}

bool Exchange::AllHaveRoom(const Subscribers& subs, size_t bytes) const {
  return std::all_of(subs.begin(), subs.end(), [&](const auto& s) { return s->sink->HasRoom(bytes); });
}

bool Exchange::WaitForRoom(std::unique_lock<std::mutex>& lock, const std::function<bool()>& fits,
                           const std::function<bool()>& stopped) {
  // The count tells RoomMade whether anyone needs waking.
  ++room_waiters_;
  bool ok = true;
  while (!fits()) {
    lock.unlock();
    // stopped() is called without mu_, so it may itself take locks that are held while calling the
    // exchange.
    bool stop = stopped && stopped();
    lock.lock();
    if (stop) {
      ok = false;
      break;
    }
    // Each sleep is bounded to 50 ms, so stopped() is checked that often even when no one
    // notifies.
    room_.wait_for(lock, std::chrono::milliseconds(50));
  }
  --room_waiters_;
  return ok;
}

bool Exchange::SetQuotes(const std::vector<Quote>& quotes, Backpressure mode, const std::function<bool()>& stopped) {
  std::unique_lock lock(mu_);
  for (const Quote& q : quotes) {
    std::string name = StreamName(q.symbol);
    // About one event's size, wrapped (numbers of up to 20 digits).
    size_t bytes = 2 * name.size() + 200;
    if (mode == Backpressure::kWaitForRoom &&
        !WaitForRoom(lock, [&] { return AllHaveRoom(SubscribersOf(name), bytes); }, stopped))
      return false;
    Ticker& t = Store(q);
    // Pushed with mu_ held, so each sink receives events in update-id order.
    Deliver(Served(t.q), t.u, SubscribersOf(name), mode);
  }
  return true;
}

bool Exchange::BatchFits(const RawFrame* frames, size_t count) const {
  // Every subscriber of any stream in the batch must take the whole batch:
  // the frames are pushed after the lock is released.
  size_t bytes = 0;
  // Sums the combined sizes even for single-stream subscribers, which receive the shorter data
  // frame, so the estimate is never below what is pushed.
  for (size_t i = 0; i < count; ++i) bytes += frames[i].combined->size();
  for (size_t i = 0; i < count; ++i)
    if (!AllHaveRoom(SubscribersOf(frames[i].stream), bytes)) return false;
  return true;
}

bool Exchange::PublishFrames(const RawFrame* frames, size_t count, Backpressure mode,
                             const std::function<bool()>& stopped) {
  // Prices change under the lock; the frames are handed over after it, so that the
  // stream connections taking them never wait for the replay.
  std::vector<std::pair<std::shared_ptr<StreamSink>, std::shared_ptr<const std::string>>> out;
  {
    std::unique_lock lock(mu_);
    if (mode == Backpressure::kWaitForRoom &&
        !WaitForRoom(lock, [&] { return BatchFits(frames, count); }, stopped))
      return false;
    // No empty-book switch is applied here: Store updates the price, but the recorded frames go
    // out unchanged.
    for (size_t f = 0; f < count; ++f) {
      const RawFrame& frame = frames[f];
      Store(frame.quote);
      for (const auto& s : SubscribersOf(frame.stream)) out.emplace_back(s->sink, s->combined ? frame.combined : frame.data);
    }
  }
  // Pushed outside the lock, so frames keep their order only when a single thread publishes.
  for (auto& [sink, msg] : out) sink->Push(std::move(msg), mode);
  return true;
}

void Exchange::RoomMade() {
  // A fast path without the lock. Waiters raise the counter while holding mu_, before they first
  // wait.
  if (room_waiters_.load() == 0) return;
  // Taking the lock orders this wake-up after a waiter's check of the room.
  { std::lock_guard lock(mu_); }
  room_.notify_all();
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

std::optional<int> Exchange::TakeFailPath(const std::string& path) {
  std::lock_guard lock(mu_);
  auto it = faults_.fail_paths.find(path);
  if (it == faults_.fail_paths.end()) return std::nullopt;
  const int status = it->second;
  // A fail_path_count of 0 leaves the switch on indefinitely. Otherwise each hit uses one, and the
  // hit that reaches zero clears every fail path, not just this one.
  if (faults_.fail_path_count > 0 && --faults_.fail_path_count == 0) faults_.fail_paths.clear();
  return status;
}

void Exchange::SetFaults(Faults f) {
  std::vector<std::shared_ptr<StreamSink>> sinks;
  {
    std::lock_guard lock(mu_);
    std::set<std::string> changed;
    // A symbol counts as changed when its bits differ, when it was removed or when it was added.
    // The comparison is done before faults_ is replaced.
    for (const auto& [symbol, bits] : faults_.empty_book)
      if (!f.empty_book.count(symbol) || f.empty_book.at(symbol) != bits) changed.insert(symbol);
    for (const auto& [symbol, bits] : f.empty_book)
      if (!faults_.empty_book.count(symbol)) changed.insert(symbol);
    faults_ = std::move(f);
    // Streams show an emptied or refilled side at once.
    for (const std::string& symbol : changed) {
      auto it = tickers_.find(symbol);
      if (it == tickers_.end()) continue;
      // A new update id even though the stored price is unchanged, so subscribers see a distinct
      // event.
      it->second.u = next_update_id_++;
      Deliver(Served(it->second.q), it->second.u, SubscribersOf(StreamName(symbol)));
    }
    // The sinks are copied under the lock and called after it, because FaultsChanged must run
    // without mu_.
    for (const auto& s : subscribers_) sinks.push_back(s->sink);
  }
  for (const auto& s : sinks) s->FaultsChanged();
}

std::string Exchange::FaultsJson() const { return localx::FaultsJson(GetFaults(), WallMs()); }

std::string Exchange::ApplyFaultsJson(std::string_view json) {
  Faults f = GetFaults();
  // The JSON is applied to a copy, so an error leaves the current switches as they were.
  std::string err = localx::ApplyFaultsJson(json, WallMs(), &f);
  if (err.empty()) SetFaults(std::move(f));
  return err;
}

int64_t Exchange::Subscribe(std::vector<std::string> streams, bool combined, std::shared_ptr<StreamSink> sink) {
  std::lock_guard lock(mu_);
  auto s = std::make_shared<Subscriber>(Subscriber{next_subscriber_++, std::move(streams), combined, false, std::move(sink)});
  subscribers_.push_back(s);
  // A stream named twice in one subscription is indexed once, so the subscriber gets one frame per
  // event.
  std::set<std::string> once(s->streams.begin(), s->streams.end());
  for (const std::string& name : once) by_stream_[name].push_back(s);
  return s->id;
}

int64_t Exchange::Subscribe(std::vector<std::string> streams, bool combined,
                            std::function<void(std::shared_ptr<const std::string>)> deliver) {
  return Subscribe(std::move(streams), combined, std::make_shared<FunctionSink>(std::move(deliver)));
}

void Exchange::Unsubscribe(int64_t id) {
  {
    std::lock_guard lock(mu_);
    auto it = std::find_if(subscribers_.begin(), subscribers_.end(), [id](const auto& s) { return s->id == id; });
    if (it == subscribers_.end()) return;
    for (const std::string& name : (*it)->streams) {
      auto bit = by_stream_.find(name);
      if (bit == by_stream_.end()) continue;
      // Removes every entry for this id. A stream name repeated in the subscription finds its
      // bucket already cleaned or erased on the second pass.
      std::erase_if(bit->second, [id](const auto& s) { return s->id == id; });
      if (bit->second.empty()) by_stream_.erase(bit);
    }
    subscribers_.erase(it);
  }
  // A pusher waiting for this subscriber's room can go on.
  room_.notify_all();
}

void Exchange::MarkSilent(int64_t id) {
  std::lock_guard lock(mu_);
  // An unknown id is ignored.
  for (const auto& s : subscribers_)
    if (s->id == id) s->silent = true;
}

// Lists subscriptions in the order they were made, with stream names as given, duplicates
// included.
std::string Exchange::StreamsJson() const {
  std::lock_guard lock(mu_);
  JsonWriter w;
  w.BeginArray();
  for (const auto& s : subscribers_) {
    w.BeginObject().Field("id", s->id).Field("combined", s->combined).Field("silent", s->silent);
    w.Key("streams").BeginArray();
    for (const std::string& n : s->streams) w.String(n);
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
