#pragma once
// The local exchange's state: symbol rules, current best prices, balances,
// recorded orders, fault switches and the open stream subscriptions.
// Every member function is safe to call from any thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

#include "amount.h"
#include "market_data.h"

namespace localx {

struct ExchangeOptions {
  std::string api_key;
  std::string api_secret;
  Amount fee_rate = 100000;  // 0.001
  bool fee_in_bnb = false;
};

struct Faults {
  int64_t drop_streams_after = 0;  // 0: never
  bool refuse_streams = false;
  std::map<std::string, int> fail_paths;  // REST path -> HTTP status
  int64_t delay_ms = 0;
  int64_t malformed_after = 0;
  int64_t oversize_after = 0;
};

// One request parameter as received (already percent-decoded).
using Params = std::vector<std::pair<std::string, std::string>>;

struct HttpAnswer {
  int status = 200;
  std::string body;
};

struct OrderRecord {
  std::string symbol, side, type, quantity;
  std::string status;  // "FILLED", the refusal code ("-1013"), or "HTTP 500" for a fault answer
  int code = 0;        // 0, the refusal code, or the fault's HTTP status
  Params params;       // as received, without the signature
};

// A stream connection's delivery function: called with the exchange lock held,
// so it must only queue the message (it may be called from any thread).
using Deliver = std::function<void(std::shared_ptr<const std::string>)>;

class Exchange {
 public:
  Exchange(MarketData market, ExchangeOptions options,
           std::map<std::string, Amount> balances = DefaultBalances());

  static std::map<std::string, Amount> DefaultBalances();

  const ExchangeOptions& options() const { return options_; }
  const std::string& ExchangeInfoJson() const { return market_.exchange_info_json; }
  // Symbols that can be quoted (rules known), sorted.
  std::vector<SymbolRules> Rules() const;
  std::optional<Quote> GetQuote(const std::string& symbol) const;

  std::string BookTickerJson() const;
  std::string AccountJson(int64_t now_ms) const;
  // A MARKET order whose request already passed authentication. Records it.
  HttpAnswer PlaceOrder(const Params& params, int64_t now_ms);
  // Records a request that passed authentication but was refused before it
  // reached the order book.
  void RecordRefusal(const Params& params, int code);
  // Records an order request answered by a fault switch with an HTTP status.
  void RecordFault(const Params& params, int http_status);

  // Sets the prices and pushes one event per entry, in order, to every
  // stream subscribed to that symbol.
  void SetQuotes(const std::vector<Quote>& quotes);

  // A recorded frame, delivered exactly as recorded: sets the symbol's prices and pushes
  // the frame to every combined stream subscribed to `stream`, and the event alone
  // (`data`) to every single stream of it. For replays; frames are handed to the streams
  // after the lock is released (in order, when one thread publishes).
  struct RawFrame {
    Quote quote;
    std::string stream;  // "<symbol>@bookTicker" as in the frame
    std::shared_ptr<const std::string> combined, data;
  };
  void PublishFrames(const RawFrame* frames, size_t count);

  std::string OrdersJson() const;
  size_t OrderCount() const;
  std::string BalancesJson() const;
  std::map<std::string, Amount> Balances() const;
  void SetBalances(std::map<std::string, Amount> balances);

  Faults GetFaults() const;
  void SetFaults(Faults f);

  // stream names are lower-case "<symbol>@bookTicker"; combined wraps events
  // as {"stream":...,"data":...}.
  int64_t Subscribe(std::vector<std::string> streams, bool combined, Deliver deliver);
  void Unsubscribe(int64_t id);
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
    Deliver deliver;
  };
  HttpAnswer Refuse(const Params& params, int code, const std::string& msg, int status = 400);
  void Record(const Params& params, std::string status, int code);

  const MarketData market_;
  const ExchangeOptions options_;

  mutable std::mutex mu_;
  std::vector<std::string> ticker_order_;
  std::map<std::string, Ticker> tickers_;
  std::map<std::string, Amount> balances_;
  std::vector<OrderRecord> orders_;
  Faults faults_;
  std::vector<Subscriber> subscribers_;
  // Stream name -> indexes into subscribers_, for PublishFrames; rebuilt after a change.
  std::unordered_map<std::string, std::vector<size_t>> stream_index_;
  bool stream_index_stale_ = true;
  int64_t next_subscriber_ = 1;
  int64_t next_order_id_ = 1;
  int64_t next_trade_id_ = 1;
  int64_t next_update_id_ = 1000;
};

// The value of a parameter, or nullptr when absent.
const std::string* FindParam(const Params& params, const std::string& key);

}  // namespace localx
