#pragma once
// The local exchange's state: symbol rules, current best prices, balances,
// recorded orders, fault switches, usage counters and the open stream
// subscriptions.
//
// Lock rules: every member function is safe to call from any thread. One
// mutex (mu_) guards the state; the usage counters have their own. Stream
// sinks are called with or without mu_ held (see StreamSink) and must never
// call back into the exchange from there.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "amount.h"
#include "faults.h"
#include "market_data.h"
#include "orders.h"
#include "rate_limits.h"

namespace localx {

class JsonWriter;

struct ExchangeOptions {
  std::string api_key;
  std::string api_secret;
  Amount fee_rate = 100000;  // 0.001
  bool fee_in_bnb = false;
  // Wall-clock milliseconds since the epoch; empty: the system clock. The
  // server clock is this plus the clock-skew-ms switch.
  std::function<int64_t()> clock;
};

struct HttpAnswer {
  int status = 200;
  std::string body;
};

struct OrderRecord {
  std::string symbol, side, type, quantity;
  // "FILLED", the refusal code ("-1013"), or the HTTP status a switch answered
  // with before the order reached the book ("HTTP 500", "HTTP 200 text/html").
  std::string status;
  int code = 0;  // 0, the refusal code, or that HTTP status
  std::string client_order_id;  // as sent, or the exchange's own for a filled order sent without one
  int64_t order_id = 0;         // 0 when the order never met the book
  OrderFault fault = OrderFault::kNone;  // the answer a switch gave after the order was applied
  Params params;                // as received, without the signature
};

// A placed order's answer and what a switch makes of it.
struct PlacedOrder {
  HttpAnswer answer;
  OrderFault fault = OrderFault::kNone;
};

// How a push treats a subscriber whose backlog is full.
enum class Backpressure {
  kDropSlow,     // the sink drops that connection (the exchange's behaviour)
  kWaitForRoom,  // wait until every subscriber of the symbol has room: for
                 // feeds faster than real time that must never drop anyone
};

// One stream connection as the exchange sees it.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  // Called from any thread, with the exchange lock held (SetQuotes) or just
  // after it was released (PublishFrames): must only queue the frame, never
  // block nor call into the exchange. With kDropSlow a sink whose backlog is
  // full drops the connection, as the exchange drops a slow consumer; with
  // kWaitForRoom the pusher has waited for room (HasRoom) and the frame is
  // always taken, so a backlog passes its limit by at most one batch.
  virtual void Push(std::shared_ptr<const std::string> frame, Backpressure mode) = 0;
  // Whether a frame of this size fits the backlog now (also called with the
  // lock held). A connection that no longer takes frames has room.
  virtual bool HasRoom(size_t bytes) const = 0;
  // The fault switches changed; called without the exchange lock.
  virtual void FaultsChanged() {}
};


class Exchange {
 public:
  Exchange(MarketData market, ExchangeOptions options,
           std::map<std::string, Amount> balances = DefaultBalances());

  static std::map<std::string, Amount> DefaultBalances();

  const ExchangeOptions& options() const { return options_; }
  const std::string& ExchangeInfoJson() const { return market_.exchange_info_json; }
  // Symbols that can be quoted (rules known), sorted.
  std::vector<SymbolRules> Rules() const;
  // The current prices (as set, before any empty-book switch).
  std::optional<Quote> GetQuote(const std::string& symbol) const;

  // Wall clock and server clock (wall clock plus the clock-skew-ms switch), in ms.
  int64_t WallMs() const;
  int64_t ServerMs() const;

  std::string BookTickerJson() const;
  // One symbol's ticker object; nothing when the symbol is not served.
  std::optional<std::string> BookTickerJson(const std::string& symbol) const;
  std::string AccountJson() const;

  // A MARKET order whose request already passed authentication, at the
  // server clock. Records it; a filled order takes one use of the order-fault switch.
  PlacedOrder PlaceOrder(const Params& params);
  // GET /api/v3/order: by orderId or origClientOrderId (the latest order
  // with that id), for the given symbol.
  HttpAnswer QueryOrder(const Params& params) const;
  // GET /api/v3/myTrades: the trades of a symbol (symbol mandatory), of one order when
  // orderId is given, oldest first.
  HttpAnswer QueryTrades(const Params& params) const;
  // Records an order request answered by a fault switch with an HTTP status
  // before it reached the book (status text "HTTP <status>" plus note).
  void RecordFault(const Params& params, int http_status, const std::string& note = "");

  // Request weight of the current minute after adding weight, and the orders
  // of the current ten seconds after adding orders (server clock).
  int64_t AddWeight(int64_t weight);
  int64_t AddOrders(int64_t orders);

  // Sets the prices and pushes one event per entry, in order, to every
  // stream subscribed to that symbol. With kWaitForRoom each event waits
  // (without the lock) until its subscribers have room; the wait gives up and
  // returns false, leaving the rest unpushed, once stopped() is true (checked
  // at least every 50 ms). Returns true when everything was pushed.
  bool SetQuotes(const std::vector<Quote>& quotes, Backpressure mode = Backpressure::kDropSlow,
                 const std::function<bool()>& stopped = {});
  // Called by a sink whose backlog shrank: wakes pushers waiting for room.
  // Cheap when nobody waits.
  void RoomMade();

  // A recorded frame, delivered exactly as recorded: sets the symbol's prices and pushes
  // the frame to every combined stream subscribed to `stream`, and the event alone
  // (`data`) to every single stream of it. For replays; frames are handed to the streams
  // after the lock is released (in order, when one thread publishes).
  struct RawFrame {
    Quote quote;
    std::string stream;  // "<symbol>@bookTicker" as in the frame
    std::shared_ptr<const std::string> combined, data;
  };
  // With kWaitForRoom the batch first waits until every subscriber of its
  // streams has room for all of it, giving up (false, nothing published) once
  // stopped() is true, as SetQuotes does.
  bool PublishFrames(const RawFrame* frames, size_t count, Backpressure mode = Backpressure::kDropSlow,
                     const std::function<bool()>& stopped = {});

  std::string OrdersJson() const;
  size_t OrderCount() const;
  std::string BalancesJson() const;
  std::map<std::string, Amount> Balances() const;
  void SetBalances(std::map<std::string, Amount> balances);

  Faults GetFaults() const;
  // The HTTP status a fail-path switch answers for path (nothing when none covers it); takes
  // one use of fail-path-count.
  std::optional<int> TakeFailPath(const std::string& path);
  // Replaces the switches, tells every sink, and pushes the current prices
  // of symbols whose empty-book setting changed.
  void SetFaults(Faults f);
  std::string FaultsJson() const;
  // Applies a JSON object of switches over the current ones; error text or empty.
  std::string ApplyFaultsJson(std::string_view json);

  // stream names are lower-case "<symbol>@bookTicker"; combined wraps events
  // as {"stream":...,"data":...}.
  int64_t Subscribe(std::vector<std::string> streams, bool combined, std::shared_ptr<StreamSink> sink);
  // An in-process subscriber with no backlog: deliver is called as StreamSink::Push is.
  int64_t Subscribe(std::vector<std::string> streams, bool combined,
                    std::function<void(std::shared_ptr<const std::string>)> deliver);
  void Unsubscribe(int64_t id);
  // Marks a subscription silent (shown by StreamsJson).
  void MarkSilent(int64_t id);
  std::string StreamsJson() const;
  size_t StreamCount() const;

 private:
  struct Ticker {
    Quote q;
    int64_t u = 0;
  };
  struct Subscriber {
    int64_t id;
    std::vector<std::string> streams;
    bool combined;
    bool silent = false;
    std::shared_ptr<StreamSink> sink;
  };
  struct Fill {
    Amount price = 0, notional = 0, commission = 0;
    std::string commission_asset;
  };
  using Subscribers = std::vector<std::shared_ptr<Subscriber>>;

  // Order steps; all with mu_ held.
  PlacedOrder Refuse(const Params& params, const Refusal& r);
  Amount FillPrice(const std::string& symbol, bool buy) const;
  bool CanAfford(const SymbolRules& rules, const OrderRequest& req, Amount notional) const;
  Fill Commission(const SymbolRules& rules, const OrderRequest& req, Amount price, Amount notional) const;
  void Settle(const SymbolRules& rules, const OrderRequest& req, const Fill& fill);
  // Keeps the filled order for lookups, with its order id, trade id and client order id.
  const FilledOrder& AddFilled(const SymbolRules& rules, const OrderRequest& req, const Fill& fill, int64_t now);
  OrderFault TakeOrderFault();
  void Record(const Params& params, std::string status, int code);
  const FilledOrder* FindOrder(const Params& params) const;

  // Quote delivery; with mu_ held.
  Quote Served(const Quote& q) const;  // with the empty-book switch applied
  void WriteTicker(JsonWriter& w, const std::string& symbol) const;  // a served symbol's object
  void Deliver(const Quote& q, int64_t u, const Subscribers& subs, Backpressure mode = Backpressure::kDropSlow);
  bool AllHaveRoom(const Subscribers& subs, size_t bytes) const;
  bool BatchFits(const RawFrame* frames, size_t count) const;
  // Waits (releasing lock meanwhile) until fits() holds; false once stopped() says so first.
  bool WaitForRoom(std::unique_lock<std::mutex>& lock, const std::function<bool()>& fits,
                   const std::function<bool()>& stopped);
  const Subscribers& SubscribersOf(const std::string& stream) const;
  Ticker& Store(const Quote& q);

  const MarketData market_;
  const ExchangeOptions options_;
  WindowCounter weight_{60000};
  WindowCounter orders_10s_{10000};

  mutable std::mutex mu_;
  std::condition_variable room_;
  std::atomic<int> room_waiters_{0};
  std::vector<std::string> ticker_order_;
  std::map<std::string, Ticker> tickers_;
  std::map<std::string, Amount> balances_;
  std::vector<OrderRecord> orders_;
  std::vector<FilledOrder> filled_;
  Faults faults_;
  Subscribers subscribers_;
  std::unordered_map<std::string, Subscribers> by_stream_;
  int64_t next_subscriber_ = 1;
  int64_t next_order_id_ = 1;
  int64_t next_trade_id_ = 1;
  int64_t next_update_id_ = 1000;
};

}  // namespace localx
