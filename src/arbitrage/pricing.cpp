// Pricing of a triangle as the exchange fills it: the order amount of USDC carried through
// the three legs at the best prices, each quantity cut down to the lot step, the fee taken
// from what every leg receives, and every leg checked against the symbol's rules and the
// quantity at the best price.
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
  return simulatePath(ob, sym, ticker.AskPrice, ticker.BidPrice, buy ? ticker.AskQty : ticker.BidQty, amount);
}

namespace {

// The quantity at the best price as the order book parses it when it stores a ticker: one
// that is missing or makes no sense caps nothing (0).
double bestQuantity(std::string_view text) {
  auto [v, err] = utils::ParseFloat64(text);
  return err || !std::isfinite(v) || v < 0 ? 0 : v;
}

}  // namespace

PathResult Path::simulatePath(Orderbook& ob, const Symbol& sym, std::string_view askText, std::string_view bidText,
                              std::string_view bestQtyText, double amount) const {
  auto [price, err] = utils::ParseFloat64(buy ? askText : bidText);
  if (err) return {0, 0, 0, 0, LegRefusal::kNone, err};
  return priceAt(ob, sym, price, bestQuantity(bestQtyText), amount);
}

PathResult Path::priceAt(Orderbook& ob, const Symbol& sym, double price, double bestQty, double amount) const {
  const double fee = ob.Config.GeneralConfig->FeeRate;
  // BUY: the quote currency spent becomes a base quantity; a sale sells the amount.
  const double quantity = buy ? amount / price : amount;
  if (verbose(ob)) logger::DebugFmt("symbol: %s, price: %f, quantity: %f", key, price, quantity);
  // A non-finite price or quantity gives no usable quantity: report it as this leg's
  // failure instead of carrying an infinity onwards.
  if (!std::isfinite(quantity) || !std::isfinite(price))
    return {0, 0, 0, 0, LegRefusal::kNone,
            utils::Error(logger::Sprintf("cannot price %s %s: quantity %g at price %g is not finite", Direction, key,
                                         quantity, price))};
  double executed;
  if (!sym.lotStep().Cut(quantity, executed)) {
    auto [cut, err] = StepSizeQuantityFloat(sym, quantity);
    if (err) return {0, 0, 0, 0, LegRefusal::kNone, err};
    executed = cut;
  }
  const LegFill f = SettleLeg(buy, price, executed, bestQty, sym.rules(), 1 - fee);
  return {executed, buy ? f.spent : f.received, f.spent, f.received, f.refusal, utils::Error()};
}

utils::Error Triangle::loadLegs(Orderbook& ob, Leg (&legs)[3], int& unpriced) const {
  unpriced = -1;
  for (int i = 0; i < 3; ++i) {
    const Path& p = *paths_[i];
    Symbol* sym = resolveLeg(ob, i);
    if (!sym) return utils::Error(logger::Sprintf("symbol %s not found in orderbook", p.key));
    Leg& leg = legs[i];
    leg.symbol = sym;
    if (sym->LoadPrices(leg.prices)) {
      if (!leg.prices.present) {
        if (unpriced < 0) unpriced = i;
        continue;
      }
      leg.ask = leg.prices.Ask();
      leg.bid = leg.prices.Bid();
      leg.qty = legBuy_[i] ? leg.prices.AskQty() : leg.prices.BidQty();
    } else {
      leg.ticker = sym->Ticker();
      if (!leg.ticker) {
        if (unpriced < 0) unpriced = i;
        continue;
      }
      leg.ask = leg.ticker->AskPrice;
      leg.bid = leg.ticker->BidPrice;
      leg.qty = legBuy_[i] ? leg.ticker->AskQty : leg.ticker->BidQty;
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
  return {false, 0, utils::Error(), false};
}

ArbitrageResult Triangle::skipUnpriced(Orderbook& ob, int leg) {
  if (verbose(ob)) logger::DebugFmt("Triangle %s skipped - no price data available for %s", name_, paths_[leg]->key);
  return {false, 0, utils::Error(), false};
}

ArbitrageResult Triangle::notExecutable(Orderbook& ob, int leg, const PathResult& r) {
  if (verbose(ob))
    logger::DebugFmt("Triangle %s not executable at %g USDC - %s %s quantity %g is %s", name_,
                     ob.Config.TriangleConfig->OrderUSDCAmount, paths_[leg]->Direction, paths_[leg]->key, r.executed,
                     RefusalText(r.refusal));
  return {false, 0, utils::Error(), false};
}

ArbitrageResult Triangle::simulate(Orderbook& ob, const Leg (&legs)[3]) {
  double amount = ob.Config.TriangleConfig->OrderUSDCAmount;
  double initial = 0;  // the USDC the first leg spends
  for (int i = 0; i < 3; ++i) {
    const Path& p = *paths_[i];
    const Leg& leg = legs[i];
    PathResult r = p.simulatePath(ob, *leg.symbol, leg.ask, leg.bid, leg.qty, amount);
    if (verbose(ob))
      logger::DebugFmt("Simulated path %s %s with amount %g: executedQty %g - quoteQty %g (Ask: %s, Bid: %s)",
                       p.Direction, p.key, amount, r.executed, r.quote, leg.ask, leg.bid);
    if (r.err) return {false, 0, r.err};
    if (r.refusal != LegRefusal::kNone) return notExecutable(ob, i, r);
    if (i == 0) initial = r.spent;
    amount = r.received;
    if (verbose(ob)) logger::DebugFmt("Triangle %s after path %s: amount=%g", name_, p.key, amount);
  }
  const double final = amount;
  const double profit = final - initial;
  if (verbose(ob))
    logger::DebugFmt("Triangle %s FINAL CALC: initialAmount=%g, finalAmount=%g, profit=%g", name_, initial, final,
                     profit);
  return {final >= initial, profit, utils::Error()};
}

ArbitrageResult Triangle::SimulateArbitrage(Orderbook& ob) {
  Leg legs[3];
  int unpriced;
  if (utils::Error err = loadLegs(ob, legs, unpriced)) return {false, 0, err};
  if (unpriced >= 0) return skipUnpriced(ob, unpriced);
  return simulate(ob, legs);
}

namespace {

// The cycle priced from the legs' parsed prices and the row's rules. kUndecided: not decided
// here (a leg resolved by key, no ticker yet, a text that does not parse, an empty side, a
// price or quantity that is not finite, a step the numbers cannot settle); the texts then give
// the same result and the same error in the same order.
[[gnu::always_inline]] inline RowPrice priceRow(const TriangleRow& row, double keep, double amount) {
  RowPrice out;
  double initial = 0;
  for (int i = 0; i < 3; ++i) {
    const RowLeg& leg = row.legs[i];
    double p, best, executed;
    if (!leg.symbol || !leg.symbol->LoadTradingQuote(leg.buy, p, best)) return out;
    const double quantity = leg.buy ? amount / p : amount;
    const LegRules& rules = leg.symbol->rules();  // beside the prices just loaded
    if (!std::isfinite(quantity) || !rules.step.Cut(quantity, executed)) return out;
    const LegFill f = SettleLeg(leg.buy, p, executed, best, rules, keep);
    if (f.refusal != LegRefusal::kNone) {
      out.outcome = RowPrice::kNotExecutable;
      return out;
    }
    if (i == 0) initial = f.spent;
    amount = f.received;
  }
  out.outcome = RowPrice::kPriced;
  out.found = amount >= initial;
  out.profit = amount - initial;
  return out;
}

}  // namespace

void PriceRows(const TriangleRow* rows, size_t n, double keep, double amount, RowPrice* out) {
  for (size_t r = 0; r < n; ++r) out[r] = priceRow(rows[r], keep, amount);
}

ArbitrageResult Triangle::Priced(const RowPrice& price) {
  if (price.outcome == RowPrice::kNotExecutable) return {false, 0, utils::Error(), false};
  return {price.found, price.profit, utils::Error()};
}

TriangleRow Triangle::Row() {
  TriangleRow row;
  row.triangle = this;
  for (int i = 0; i < 3; ++i) {
    row.legs[i].symbol = legSymbol_[i];
    row.legs[i].buy = legBuy_[i];
  }
  return row;
}

ArbitrageResult Triangle::priceFromNumbers(Orderbook& ob, const TriangleRow& row) {
  const RowPrice price = priceRow(row, 1 - ob.Config.GeneralConfig->FeeRate, ob.Config.TriangleConfig->OrderUSDCAmount);
  if (price.outcome == RowPrice::kUndecided) return priceFromTexts(ob);
  return Priced(price);
}

// The legs loaded, and the answer when a leg has no price or an empty trading side.
// true: priced from here on (answer untouched).
bool Triangle::legsReady(Orderbook& ob, Leg (&legs)[3], ArbitrageResult& answer) {
  int unpriced;
  if (utils::Error err = loadLegs(ob, legs, unpriced)) {
    answer = {false, 0, err};
    return false;
  }
  if (unpriced >= 0) {
    answer = skipUnpriced(ob, unpriced);
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    auto [price, err] = utils::ParseFloat64(legBuy_[i] ? legs[i].ask : legs[i].bid);
    if (!err && price == 0) {
      answer = skipEmptySide(ob, i, *legs[i].symbol);
      return false;
    }
  }
  return true;
}

ArbitrageResult Triangle::priceFromTexts(Orderbook& ob) {
  Leg legs[3];
  ArbitrageResult answer;
  if (!legsReady(ob, legs, answer)) return answer;
  return simulate(ob, legs);
}

ArbitrageResult Triangle::TestArbitrage(Orderbook& ob, const TriangleRow* row) {
  // Nothing observable depends on the cache unless its debug lines are written.
  if (!verbose(ob)) {
    if (row) return priceFromNumbers(ob, *row);  // not copied: it is read once per evaluation
    const TriangleRow own = Row();
    return priceFromNumbers(ob, own);
  }
  if (!priceCache) priceCache = std::make_shared<PriceCache>();
  Leg legs[3];
  ArbitrageResult answer;
  if (!legsReady(ob, legs, answer)) return answer;
  const TriangleCacheView key(legs[0].ask, legs[0].bid, legs[1].ask, legs[1].bid, legs[2].ask, legs[2].bid,
                              legs[0].qty, legs[1].qty, legs[2].qty);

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
