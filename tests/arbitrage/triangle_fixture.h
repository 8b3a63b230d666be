#pragma once
// A small hand-made order book and a log capture for the triangle tests.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "arbitrage/engine.h"
#include "arbitrage/orderbook.h"
#include "arbitrage/triangle.h"
#include "logger/logger.h"

namespace trifix {

// Collects the JSON lines written to a logger.
class Capture : public logger::Writer {
 public:
  utils::Error Write(std::string_view line) override {
    if (onWrite) onWrite(line);
    std::lock_guard<std::mutex> g(mu_);
    lines_.emplace_back(line);
    return {};
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
  }
  size_t Count(std::string_view needle) const {
    std::lock_guard<std::mutex> g(mu_);
    size_t n = 0;
    for (const auto& l : lines_) n += l.find(needle) != std::string::npos;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(mu_);
    lines_.clear();
  }
  std::function<void(std::string_view)> onWrite;  // set before use

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// Polls until cond holds or the deadline passes; returns cond's last value.
inline bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + deadline;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline std::shared_ptr<arbitrage::Symbol> AddSymbol(arbitrage::Orderbook& ob, const std::string& base,
                                                    const std::string& quote, const std::string& step = "") {
  auto s = std::make_shared<arbitrage::Symbol>();
  s->Pair.Base.Symbol = base;
  s->Pair.Quote.Symbol = quote;
  s->BasePrecision = 8;
  s->Filter.LotSize.StepSize = step;
  ob.Add(s);
  return s;
}

inline void SetTicker(arbitrage::Orderbook& ob, const std::string& key, const std::string& ask, const std::string& bid,
                      const std::string& askQty = "1", const std::string& bidQty = "1") {
  auto t = std::make_shared<arbitrage::BookTicker>();
  t->AskPrice = ask;
  t->BidPrice = bid;
  t->AskQty = askQty;
  t->BidQty = bidQty;
  ob.Find(key)->StoreTicker(std::move(t));
}

// BTCUSDC, ETHBTC, ETHUSDC priced as in the worked example: 100 USDC buys 0.002 BTC at
// 50000, that buys 0.04 ETH at 0.05, sold at 2600 less 0.1 % for 103.896 USDC.
struct Market {
  std::shared_ptr<arbitrage::Orderbook> ob = std::make_shared<arbitrage::Orderbook>();
  // Triangle mode's engine over the order book: its gating and execution.
  std::shared_ptr<arbitrage::TriangleEngine> engine = std::make_shared<arbitrage::TriangleEngine>(*ob);
  std::shared_ptr<arbitrage::Triangle> forward;  // [BTCUSDC -> ETHBTC -> ETHUSDC]: BUY BUY SELL

  explicit Market(double orderAmount = 15) {
    auto& g = *ob->Config.GeneralConfig;
    g.TradingMode = "triangle";
    g.FeeRate = 0.001;
    g.SimulationMode = true;
    ob->Config.TriangleConfig->SimulationUSDCAmount = 100;
    ob->Config.TriangleConfig->OrderUSDCAmount = orderAmount;
    AddSymbol(*ob, "BTC", "USDC");
    AddSymbol(*ob, "ETH", "BTC");
    AddSymbol(*ob, "ETH", "USDC");
    SetTicker(*ob, "BTCUSDC", "50000", "49990");
    SetTicker(*ob, "ETHBTC", "0.05", "0.0499");
    SetTicker(*ob, "ETHUSDC", "2601", "2600");
    forward = Make("BTCUSDC", "BUY", "ETHBTC", "BUY", "ETHUSDC", "SELL");
  }

  // A triangle over existing symbols, legs resolved by key at pricing time.
  std::shared_ptr<arbitrage::Triangle> Make(const std::string& a, const std::string& da, const std::string& b,
                                            const std::string& db, const std::string& c, const std::string& dc) {
    auto path = [&](const std::string& key, const std::string& dir) {
      auto s = ob->Find(key);
      currency::Pair p = s ? s->Pair : currency::Pair{{key}, {""}};
      return std::make_shared<arbitrage::Path>(p, dir);
    };
    return std::make_shared<arbitrage::Triangle>(path(a, da), path(b, db), path(c, dc));
  }

  // The cache key of a triangle at the current tickers.
  arbitrage::TriangleCache KeyOf(const arbitrage::Triangle& t) {
    auto pt = [&](const arbitrage::Path& p) {
      auto tk = ob->Find(p.key)->Ticker();
      return arbitrage::PriceTuple{tk->AskPrice, tk->BidPrice, p.buy ? tk->AskQty : tk->BidQty};
    };
    return {pt(*t.PathA), pt(*t.PathB), pt(*t.PathC)};
  }
};

// Routes the program-wide log into a capture for the life of the object.
struct LogCapture {
  std::shared_ptr<Capture> capture = std::make_shared<Capture>();
  LogCapture() { logger::Log().SetWriter(capture); }
  ~LogCapture() { logger::Log().SetWriter(std::make_shared<Capture>()); }
};

}  // namespace trifix
