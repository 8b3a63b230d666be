// The pricing path of the bot against a straightforward reference on one generated
// stream: every evaluation of every triangle must end the same (found, profit bit for
// bit, error text), with verbose logging off (prices parsed once per update, no cache)
// and on (texts and the result cache).
//
// The reference does what the rules say in the plainest way: the leg's price and quantity
// texts parsed when they are used, a result cache keyed by the six price texts and the
// quantities the legs trade at, the quantity cut to the lot step through exact decimals
// (shortest decimal of the float, divided by the step, truncated, times the step, written
// with the base precision and read back), the fee taken from what every leg receives, and a
// leg the exchange would refuse or the best level could not fill making the cycle not
// executable. The market has every shape of lot step (1, 0.001, 0.00000001, zero and none)
// and of rule (minimum quantity and notional, maximum quantity); the stream revisits earlier
// prices, empties book sides, sends a text that does not parse and quantities at the best
// price from none to less than an order.
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "arbitrage/decimal.h"
#include "base/parse.h"
#include "logger/logger.h"
#include "triangle_fixture.h"

namespace arbitrage {
namespace {

struct Outcome {
  bool found = false;
  double profit = 0;
  std::string error;  // empty: none
  bool priced = true;
};

struct SymbolShape {
  std::string base, quote, step;
  int8_t basePrecision;
  double mid;     // a typical price
  int decimals;   // digits the exchange writes after the point
  std::string minQty = "", maxQty = "", minNotional = "";
};

// USDC, A, B, C, D: every pair, each with its own kind of lot step and rules.
const std::vector<SymbolShape>& Shapes() {
  static const std::vector<SymbolShape> shapes = {
      {"A", "USDC", "0.00100000", 8, 2500.0, 2, "0.00100000", "", "5.00000000"},
      {"B", "USDC", "1.00000000", 2, 0.0731, 5},
      {"C", "USDC", "0.00000001", 8, 41234.5, 2, "", "1.00000000", "16.00000000"},
      {"D", "USDC", "0.00000000", 8, 3.37, 4},
      {"B", "A", "0.00000001", 8, 0.0731 / 2500, 8, "100.00000000"},
      {"C", "A", "0.00100000", 3, 41234.5 / 2500, 6, "", "", "0.00500000"},
      {"A", "C", "1.00000000", 0, 2500 / 41234.5, 8, "", "0.00000000"},
      {"D", "A", "", 8, 3.37 / 2500, 8, "", "", "0.00100000"},
      {"B", "C", "0.00100000", 8, 0.0731 / 41234.5, 8, "", "150.00000000"},
      {"D", "C", "1.00000000", 8, 3.37 / 41234.5, 8},
  };
  return shapes;
}

double Number(const std::string& text) {
  auto [v, err] = utils::ParseFloat64(text);
  return err || !std::isfinite(v) || v < 0 ? 0 : v;
}

// The reference pricing of one triangle at the current texts.
class Reference {
 public:
  Reference(double fee, double order) : fee_(fee), order_(order) {}

  struct Texts {
    std::string ask, bid, askQty, bidQty;
  };
  void Set(const std::string& key, const Texts& t) { prices_[key] = t; }

  Outcome Price(const Triangle& t, const std::map<std::string, const SymbolShape*>& shapes) {
    const Path* paths[3] = {t.PathA.get(), t.PathB.get(), t.PathC.get()};
    std::string texts[9];
    for (int i = 0; i < 3; ++i) {
      auto it = prices_.find(paths[i]->key);
      if (it == prices_.end()) return {false, 0, "", false};  // no price yet: skipped
      texts[2 * i] = it->second.ask;
      texts[2 * i + 1] = it->second.bid;
      texts[6 + i] = paths[i]->buy ? it->second.askQty : it->second.bidQty;
    }
    // An empty book side on a leg's trading side: skipped, not profitable.
    for (int i = 0; i < 3; ++i) {
      auto [p, err] = utils::ParseFloat64(paths[i]->buy ? texts[2 * i] : texts[2 * i + 1]);
      if (!err && p == 0) return {false, 0, "", false};
    }
    std::string key = t.String();
    for (const auto& x : texts) key += "|" + x;
    if (auto hit = cache_.find(key); hit != cache_.end()) return hit->second;
    Outcome o = simulate(paths, texts, shapes);
    cache_[key] = o;
    return o;
  }

 private:
  Outcome simulate(const Path* const (&paths)[3], const std::string (&texts)[9],
                   const std::map<std::string, const SymbolShape*>& shapes) {
    double amount = order_;
    double initial = 0;
    for (int i = 0; i < 3; ++i) {
      const Path& p = *paths[i];
      auto [price, perr] = utils::ParseFloat64(p.buy ? texts[2 * i] : texts[2 * i + 1]);
      if (perr) return {false, 0, perr.Text()};
      const double quantity = p.buy ? amount / price : amount;
      if (!std::isfinite(quantity) || !std::isfinite(price))
        return {false, 0,
                logger::Sprintf("cannot price %s %s: quantity %g at price %g is not finite", p.Direction, p.key,
                                quantity, price)};
      const SymbolShape& shape = *shapes.at(p.key);
      double executed = quantity;
      if (!shape.step.empty()) {
        auto [q, cerr] = Decimal::FromFloat(quantity);
        if (cerr) return {false, 0, cerr.Text()};
        auto [step, serr] = Decimal::Parse(shape.step);
        if (serr) return {false, 0, serr.Text()};
        auto [quotient, derr] = q.Div(step);
        if (derr) return {false, 0, derr.Text()};
        auto [product, merr] = quotient.Truncate(0).Mul(step);
        if (merr) return {false, 0, merr.Text()};
        const std::string text = product.StringFixed(shape.basePrecision);
        std::from_chars(text.data(), text.data() + text.size(), executed);
      }
      // As the exchange fills it: what the leg spends and receives less the fee, refused by
      // the symbol's rules or by the quantity at the best price.
      const double notional = executed * price;
      const double spent = p.buy ? notional : executed;
      const double received = p.buy ? executed * (1 - fee_) : notional * (1 - fee_);
      const double minQty = std::max(Number(shape.minQty), 0.0), maxQty = Number(shape.maxQty);
      const double best = Number(texts[6 + i]);
      if (executed <= 0 || executed < minQty || (maxQty > 0 && executed > maxQty) ||
          notional < Number(shape.minNotional) || (best > 0 && executed > best))
        return {false, 0, "", false};
      if (i == 0) initial = spent;
      amount = received;
    }
    return {amount >= initial, amount - initial, ""};
  }

  double fee_, order_;
  std::map<std::string, Texts> prices_;
  std::map<std::string, Outcome> cache_;
};

// A price text near the symbol's typical price on one of a few levels, so that prices
// come back; now and then an empty side or a text that does not parse.
std::string PriceText(std::mt19937_64& rng, const SymbolShape& s, bool ask) {
  const int level = int(rng() % 7) - 3;
  double v = s.mid * (1 + 0.0007 * level) * (ask ? 1.0004 : 0.9996);
  const uint64_t roll = rng() % 200;
  if (roll == 0) return "0." + std::string(size_t(s.decimals), '0');
  if (roll == 1) return "1.2.3";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", s.decimals, v);
  return buf;
}

// A quantity at the best price: mostly plenty, sometimes less than a 15 USDC order, now and
// then none (a snapshot) or a text that does not parse (no cap either way).
std::string QuantityText(std::mt19937_64& rng, const SymbolShape& s) {
  const uint64_t roll = rng() % 20;
  if (roll == 0) return "";
  if (roll == 1) return "x";
  const double usdc = roll < 5 ? 3.0 + double(rng() % 10) : 1000.0 * double(1 + rng() % 50);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.8f", usdc / s.mid / 2500);  // rough: enough or not
  return buf;
}

class NullWriter : public logger::Writer {
 public:
  utils::Error Write(std::string_view) override { return {}; }
};

TEST(PricingEquivalence, EveryEvaluationMatchesTheReferenceWithVerboseOffAndOn) {
  logger::Log().SetWriter(std::make_shared<NullWriter>());
  for (bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "verbose on" : "verbose off");
    Orderbook ob;
    auto& g = *ob.Config.GeneralConfig;
    g.TradingMode = "triangle";
    g.FeeRate = 0.001;
    g.SimulationMode = true;
    g.VerboseLogging = verbose;
    ob.Config.TriangleConfig->SimulationUSDCAmount = 5000;
    ob.Config.TriangleConfig->OrderUSDCAmount = 15;
    std::map<std::string, const SymbolShape*> shapes;
    for (const SymbolShape& s : Shapes()) {
      auto sym = trifix::AddSymbol(ob, s.base, s.quote, s.step);
      sym->BasePrecision = s.basePrecision;
      sym->Filter.LotSize.MinQty = s.minQty;
      sym->Filter.MarketLotSize.MaxQty = s.maxQty;
      sym->Filter.MinNotional = s.minNotional;
      sym->PrepareRules();
      shapes[s.base + s.quote] = &s;
    }
    TriangleEngine engine(ob);
    ob.Listener = &engine;
    auto triangles = engine.Discover();
    ASSERT_GE(triangles.size(), 12u);

    Reference ref(g.FeeRate, 15);
    std::vector<std::pair<Triangle*, ArbitrageResult>> seen;
    engine.EvaluateTriangle = [&](Triangle& t, TriangleEngine& e) {
      seen.emplace_back(&t, t.TestArbitrage(e.Book()));
      return utils::Error();  // every triangle of every update is evaluated
    };
    std::mt19937_64 rng(7);
    size_t evaluations = 0, errors = 0, found = 0, unpriced = 0, batchDecided = 0;
    for (int update = 0; update < 6000; ++update) {
      const SymbolShape& s = Shapes()[rng() % Shapes().size()];
      const std::string key = s.base + s.quote;
      const std::string ask = PriceText(rng, s, true), bid = PriceText(rng, s, false);
      const std::string askQty = QuantityText(rng, s), bidQty = QuantityText(rng, s);
      ref.Set(key, {ask, bid, askQty, bidQty});
      seen.clear();
      auto [ok, err] = ob.UpdateBookTicker(key, BookTicker{bid, bidQty, ask, askQty, update});
      ASSERT_TRUE(ok);
      for (const auto& [t, got] : seen) {
        const Outcome want = ref.Price(*t, shapes);
        ++evaluations;
        errors += !want.error.empty();
        found += want.found;
        unpriced += !want.priced;
        ASSERT_EQ(got.found, want.found) << t->String() << " update " << update;
        ASSERT_EQ(std::memcmp(&got.profit, &want.profit, sizeof(double)), 0)
            << t->String() << " update " << update << ": " << got.profit << " vs " << want.profit;
        ASSERT_EQ(got.err ? got.err.Text() : "", want.error) << t->String() << " update " << update;
        ASSERT_EQ(got.priced, want.priced) << t->String() << " update " << update;
        // The batch pricing of the stream threads gives the same, or leaves the row to the texts.
        const TriangleRow row = t->Row();
        RowPrice batch;
        PriceRows(&row, 1, 1 - g.FeeRate, 15, &batch);
        if (batch.outcome == RowPrice::kUndecided) continue;
        ++batchDecided;
        ASSERT_TRUE(want.error.empty()) << t->String() << " update " << update;
        ASSERT_EQ(batch.outcome == RowPrice::kPriced, want.priced) << t->String() << " update " << update;
        ASSERT_EQ(batch.found, want.found) << t->String() << " update " << update;
        ASSERT_EQ(std::memcmp(&batch.profit, &want.profit, sizeof(double)), 0) << t->String() << " update " << update;
      }
    }
    // The stream reached every kind of outcome.
    EXPECT_GT(evaluations, 20000u);
    EXPECT_GT(errors, 100u);
    EXPECT_GT(found, 0u);
    EXPECT_GT(unpriced, 1000u);
    EXPECT_GT(batchDecided, evaluations / 2);
  }
}

}  // namespace
}  // namespace arbitrage
