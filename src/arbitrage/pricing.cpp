// Pricing of a triangle: a fixed USDC amount carried through the three legs at the
// best prices, less the fee and with each quantity cut down to the lot step.
#include <cmath>
#include <mutex>
#include <optional>
#include <string>

#include "arbitrage/counts.h"
#include "arbitrage/rounding.h"
#include "arbitrage/triangle.h"
#include "logger/colors.h"
#include "logger/logger.h"
#include "base/parse.h"

namespace arbitrage {

namespace {

inline bool verbose(const Orderbook& ob) { return ob.Config.GeneralConfig->VerboseLogging; }

std::string sizeText(const PriceCache& cache) {
  return logger::ColorizeNumber(std::nullopt, static_cast<double>(PriceCache::kCapacity),
                                static_cast<double>(cache.Size()));
}

}  // namespace

PathResult Path::simulatePathWithBookTicker(Orderbook& ob, const Symbol& sym, const BookTicker& ticker,
                                            double amount) const {
  return simulatePath(ob, sym, ticker.AskPrice, ticker.BidPrice, amount);
}

PathResult Path::simulatePath(Orderbook& ob, const Symbol& sym, std::string_view askText, std::string_view bidText,
                              double amount) const {
  auto [price, err] = utils::ParseFloat64(buy ? askText : bidText);
  if (err) return {0, 0, err};
  return priceAt(ob, sym, price, amount);
}

PathResult Path::priceAt(Orderbook& ob, const Symbol& sym, double price, double amount) const {
  const double fee = ob.Config.GeneralConfig->FeeRate;
  // BUY: the quote currency spent becomes a base quantity; a sale sells the amount.
  const double quantity = buy ? amount / price : amount;
  if (verbose(ob)) logger::DebugFmt("symbol: %s, price: %f, quantity: %f", key, price, quantity);
  // A non-finite price or quantity gives no usable quantity: report it as this leg's
  // failure instead of carrying an infinity onwards.
  if (!std::isfinite(quantity) || !std::isfinite(price))
    return {0, 0,
            utils::Error(logger::Sprintf("cannot price %s %s: quantity %g at price %g is not finite", Direction, key,
                                         quantity, price))};
  double executed;
  if (!sym.lotStep().Cut(quantity, executed)) {
    auto [cut, err] = StepSizeQuantityFloat(sym, quantity);
    if (err) return {0, 0, err};
    executed = cut;
  }
  return {executed, price * executed * (1 - fee), utils::Error()};
}

utils::Error Triangle::loadLegs(Orderbook& ob, Leg (&legs)[3]) const {
  for (int i = 0; i < 3; ++i) {
    const Path& p = *paths_[i];
    Symbol* sym = resolveLeg(ob, i);
    if (!sym) return utils::Error(logger::Sprintf("symbol %s not found in orderbook", p.key));
    Leg& leg = legs[i];
    leg.symbol = sym;
    if (sym->LoadPrices(leg.prices)) {
      if (!leg.prices.present) return utils::Error(logger::Sprintf("no price data available for %s", p.key));
      leg.ask = leg.prices.Ask();
      leg.bid = leg.prices.Bid();
    } else {
      leg.ticker = sym->Ticker();
      if (!leg.ticker) return utils::Error(logger::Sprintf("no price data available for %s", p.key));
      leg.ask = leg.ticker->AskPrice;
      leg.bid = leg.ticker->BidPrice;
    }
  }
  return {};
}

ArbitrageResult Triangle::skipEmptySide(Orderbook& ob, int leg, Symbol& sym) {
  const Path& p = *paths_[leg];
  const char* side = legBuy_[leg] ? "ask" : "bid";
  if (sym.ReportEmptySide(legBuy_[leg] ? Symbol::kAskSide : Symbol::kBidSide))
    logger::WarningFmt("Symbol %s has an empty %s side (price 0): its triangles are skipped until it is priced again.",
                       p.key, side);
  if (verbose(ob)) logger::DebugFmt("Triangle %s skipped - %s has no %s price", name_, p.key, side);
  return {false, 0, utils::Error()};
}

ArbitrageResult Triangle::simulate(Orderbook& ob, const Leg (&legs)[3]) {
  const auto& tc = *ob.Config.TriangleConfig;
  const double initial = tc.SimulationUSDCAmount;
  double amount = initial;
  for (int i = 0; i < 3; ++i) {
    const Path& p = *paths_[i];
    const Leg& leg = legs[i];
    PathResult r = p.simulatePath(ob, *leg.symbol, leg.ask, leg.bid, amount);
    if (verbose(ob))
      logger::DebugFmt("Simulated path %s %s with amount %g: executedQty %g - quoteQty %g (Ask: %s, Bid: %s)",
                       p.Direction, p.key, amount, r.executed, r.quote, leg.ask, leg.bid);
    if (r.err) return {false, 0, r.err};
    amount = p.buy ? r.executed : r.quote;
    if (verbose(ob)) logger::DebugFmt("Triangle %s after path %s: amount=%g", name_, p.key, amount);
  }
  const double final = amount;
  const double profit = (final - initial) * (tc.OrderUSDCAmount / tc.SimulationUSDCAmount);
  if (verbose(ob))
    logger::DebugFmt("Triangle %s FINAL CALC: initialAmount=%g, finalAmount=%g, profit=%g", name_, initial, final,
                     profit);
  return {final >= initial, profit, utils::Error()};
}

ArbitrageResult Triangle::SimulateArbitrage(Orderbook& ob) {
  Leg legs[3];
  if (utils::Error err = loadLegs(ob, legs)) return {false, 0, err};
  return simulate(ob, legs);
}

ArbitrageResult Triangle::priceFromNumbers(Orderbook& ob) {
  const auto& tc = *ob.Config.TriangleConfig;
  const double keep = 1 - ob.Config.GeneralConfig->FeeRate;
  const double initial = tc.SimulationUSDCAmount;
  double amount = initial;
  for (int i = 0; i < 3; ++i) {
    const Symbol* sym = legSymbol_[i];
    const bool buy = legBuy_[i];
    double p, executed;
    // Anything out of the ordinary (a leg resolved by key, no ticker yet, a text that does
    // not parse, an empty side, a price or quantity that is not finite, a step the numbers
    // cannot settle) is priced from the texts, which gives the same result and the same
    // error in the same order.
    if (!sym || !sym->LoadTradingPrice(buy, p)) return priceFromTexts(ob);
    const double quantity = buy ? amount / p : amount;
    if (!std::isfinite(quantity) || !sym->lotStep().Cut(quantity, executed))
      return priceFromTexts(ob);
    amount = buy ? executed : p * executed * keep;
  }
  const double profit = (amount - initial) * (tc.OrderUSDCAmount / tc.SimulationUSDCAmount);
  return {amount >= initial, profit, utils::Error()};
}

ArbitrageResult Triangle::priceFromTexts(Orderbook& ob) {
  Leg legs[3];
  if (utils::Error err = loadLegs(ob, legs)) return {false, 0, err};
  for (int i = 0; i < 3; ++i) {
    auto [price, err] = utils::ParseFloat64(legBuy_[i] ? legs[i].ask : legs[i].bid);
    if (!err && price == 0) return skipEmptySide(ob, i, *legs[i].symbol);
  }
  return simulate(ob, legs);
}

ArbitrageResult Triangle::TestArbitrage(Orderbook& ob) {
  // Nothing observable depends on the cache unless its debug lines are written.
  if (!verbose(ob)) return priceFromNumbers(ob);
  if (!priceCache) priceCache = std::make_shared<PriceCache>();
  Leg legs[3];
  if (utils::Error err = loadLegs(ob, legs)) return {false, 0, err};
  for (int i = 0; i < 3; ++i) {
    auto [price, err] = utils::ParseFloat64(legBuy_[i] ? legs[i].ask : legs[i].bid);
    if (!err && price == 0) return skipEmptySide(ob, i, *legs[i].symbol);
  }
  const TriangleCacheView key(legs[0].ask, legs[0].bid, legs[1].ask, legs[1].bid, legs[2].ask, legs[2].bid);

  if (auto [cached, hit] = priceCache->Get(key); hit) {
    counts::CacheHits.Add();
    if (verbose(ob))
      logger::DebugFmt("Triangle %s using %s result. Profit: %g USDC (Cache size: %s)", name_,
                       logger::Green("CACHED"), cached.profit, sizeText(*priceCache));
    return cached;
  }
  if (verbose(ob))
    logger::DebugFmt("Triangle %s cache MISS. Key: A[%s/%s] B[%s/%s] C[%s/%s] (Cache size: %s)", name_, legs[0].ask,
                     legs[0].bid, legs[1].ask, legs[1].bid, legs[2].ask, legs[2].bid, sizeText(*priceCache));
  // Priced at exactly the tickers that make up the key, so a stored result always
  // belongs to its key even when a ticker changes meanwhile.
  ArbitrageResult result = simulate(ob, legs);
  priceCache->Set(key, result);
  if (verbose(ob))
    logger::DebugFmt("Triangle %s %s new result. Profit: %g USDC (Cache size: %s)", name_,
                     logger::Colored(logger::kBlue, "CALCULATED"), result.profit, sizeText(*priceCache));
  return result;
}

}  // namespace arbitrage
