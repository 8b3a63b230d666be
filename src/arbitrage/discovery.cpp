// Triangle discovery: every cycle USDC -> X -> Y -> USDC over the order book's symbols.
#include <mutex>
#include <thread>

#include "arbitrage/triangle.h"

namespace arbitrage {

namespace {

constexpr std::string_view kUSDC = "USDC";

struct Discovery {
  Orderbook& ob;
  std::mutex mu;  // serialises appends to the symbols' lists and to the result
  std::vector<std::shared_ptr<Triangle>> result;
};

void attach(Symbol& sym, const std::shared_ptr<Triangle>& t) {
  std::lock_guard<std::mutex> guard(sym.Lock);
  sym.Triangles.push_back(t);
}

void discoverFrom(Discovery& d, const std::string& startKey, const std::shared_ptr<Symbol>& start) {
  const currency::Pair& sp = start->Pair;
  const bool startBuy = sp.Quote.Symbol == kUSDC;
  const std::string& first = startBuy ? sp.Base.Symbol : sp.Quote.Symbol;
  auto pathA = std::make_shared<Path>(sp, startBuy ? "BUY" : "SELL", start);
  std::vector<std::shared_ptr<Triangle>> local;

  for (const auto& [secondKey, second] : d.ob.Symbols) {
    if (secondKey == startKey) continue;
    const currency::Pair& p2 = second->Pair;
    const char* dir2;
    const std::string* middle;
    if (p2.Base.Symbol == first) {
      dir2 = "SELL";
      middle = &p2.Quote.Symbol;
    } else if (p2.Quote.Symbol == first) {
      dir2 = "BUY";
      middle = &p2.Base.Symbol;
    } else {
      continue;
    }
    std::shared_ptr<Path> pathB;  // made once per second leg, shared by its triangles
    for (const auto& [thirdKey, third] : d.ob.Symbols) {
      if (thirdKey == startKey || thirdKey == secondKey) continue;
      const currency::Pair& p3 = third->Pair;
      const char* dir3;
      if (p3.Base.Symbol == *middle && p3.Quote.Symbol == kUSDC)
        dir3 = "SELL";
      else if (p3.Quote.Symbol == *middle && p3.Base.Symbol == kUSDC)
        dir3 = "BUY";
      else
        continue;
      if (!pathB) pathB = std::make_shared<Path>(p2, dir2, second);
      auto t = std::make_shared<Triangle>(pathA, pathB, std::make_shared<Path>(p3, dir3, third));
      {
        std::lock_guard<std::mutex> guard(d.mu);
        attach(*start, t);
        attach(*second, t);
        attach(*third, t);
      }
      local.push_back(std::move(t));
    }
  }
  std::lock_guard<std::mutex> guard(d.mu);
  d.result.insert(d.result.end(), local.begin(), local.end());
}

}  // namespace

std::vector<std::shared_ptr<Triangle>> FindTriangles(Orderbook& ob) {
  Discovery d{ob, {}, {}};
  {
    std::vector<std::jthread> workers;
    for (const auto& [key, sym] : ob.Symbols) {
      if (sym->Pair.Base.Symbol != kUSDC && sym->Pair.Quote.Symbol != kUSDC) continue;
      workers.emplace_back([&d, &key, &sym] { discoverFrom(d, key, sym); });
    }
  }  // joins every worker
  return std::move(d.result);
}

}  // namespace arbitrage
