// Triangle discovery: every cycle USDC -> X -> Y -> USDC over the order book's symbols.
#include <thread>

#include "arbitrage/triangle.h"

namespace arbitrage {

namespace {

constexpr std::string_view kUSDC = "USDC";

// Every triangle that starts with this USDC symbol, in the order of the order book's table.
std::vector<std::shared_ptr<Triangle>> discoverFrom(Orderbook& ob, const std::string& startKey,
                                                    const std::shared_ptr<Symbol>& start) {
  const currency::Pair& sp = start->Pair;
  const bool startBuy = sp.Quote.Symbol == kUSDC;
  const std::string& first = startBuy ? sp.Base.Symbol : sp.Quote.Symbol;
  auto pathA = std::make_shared<Path>(sp, startBuy ? "BUY" : "SELL", start);
  std::vector<std::shared_ptr<Triangle>> local;

  for (const auto& [secondKey, second] : ob.Symbols) {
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
    for (const auto& [thirdKey, third] : ob.Symbols) {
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
      local.push_back(std::make_shared<Triangle>(pathA, pathB, std::make_shared<Path>(p3, dir3, third)));
    }
  }
  return local;
}

}  // namespace

std::vector<std::shared_ptr<Triangle>> FindTriangles(Orderbook& ob) {
  std::vector<const std::pair<const std::string, std::shared_ptr<Symbol>>*> starts;
  for (const auto& entry : ob.Symbols) {
    const auto& pair = entry.second->Pair;
    if (pair.Base.Symbol == kUSDC || pair.Quote.Symbol == kUSDC) starts.push_back(&entry);
  }
  // One worker per USDC symbol, each into its own slot.
  std::vector<std::vector<std::shared_ptr<Triangle>>> found(starts.size());
  {
    std::vector<std::jthread> workers;
    for (size_t i = 0; i < starts.size(); ++i) {
      workers.emplace_back([&ob, &found, &starts, i] { found[i] = discoverFrom(ob, starts[i]->first, starts[i]->second); });
    }
  }  // joins every worker
  // Gathered after the join, in the table's order: the same order book always gives the same
  // triangles in the same order (the replay relies on it).
  std::vector<std::shared_ptr<Triangle>> result;
  for (auto& triangles : found)
    for (auto& t : triangles) result.push_back(std::move(t));
  return result;
}

}  // namespace arbitrage
