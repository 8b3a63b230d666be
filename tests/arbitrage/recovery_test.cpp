// Halts that end: what a failed live triangle could not settle is settled in the background, on
// a clock the test moves, and each symbol trades again once its cause is known or sold back.
#include "arbitrage/recovery.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "arbitrage/flight.h"
#include "arbitrage/orderbook.h"
#include "triangle_fixture.h"

namespace arbitrage {
namespace {

using namespace std::chrono_literals;

client::OrderResponse Filled(std::string symbol, std::string side, std::string executed, std::string quote,
                             std::string commission = "", std::string commissionAsset = "") {
  client::OrderResponse r;
  r.Symbol = std::move(symbol);
  r.Side = std::move(side);
  r.Status = "FILLED";
  r.ExecutedQuantity = std::move(executed);
  r.CummulativeQuoteQuantity = std::move(quote);
  if (!commission.empty()) {
    client::Fill f;
    f.Price = "1";
    f.Quantity = r.ExecutedQuantity;
    f.Commission = std::move(commission);
    f.CommissionAsset = std::move(commissionAsset);
    r.Fills = {f};
  }
  return r;
}

// A gateway whose answers the test scripts: look-ups answer from a queue (the last one
// repeating), orders fill unless told to fail; every order is recorded.
struct Scripted {
  std::vector<client::OrderReply> lookups;
  int placeFailures = 0;  // that many orders are refused first
  std::vector<std::string> orders;  // "SYMBOL SIDE QUANTITY"

  OrderGateway Gateway() {
    OrderGateway gw;
    gw.Place = [this](std::string_view symbol, std::string_view side, std::string_view quantity, std::string_view) {
      orders.push_back(std::string(symbol) + " " + std::string(side) + " " + std::string(quantity));
      if (placeFailures > 0) {
        --placeFailures;
        return client::OrderReply{{}, utils::Error("POST /api/v3/order: code=-2010"), false, -2010};
      }
      return client::OrderReply{Filled(std::string(symbol), std::string(side), std::string(quantity), "1"), {}, false,
                                0};
    };
    gw.Lookup = [this](std::string_view, std::string_view) {
      client::OrderReply r = lookups.front();
      if (lookups.size() > 1) lookups.erase(lookups.begin());
      return r;
    };
    return gw;
  }
};

const client::OrderReply kNoAnswer{{}, utils::Error("connection reset"), true, 0};
const client::OrderReply kNeverArrived{{}, utils::Error("Order does not exist."), false, -2013};

// The market of the triangle tests with lot steps, a recovery on a clock of its own and a state
// file in a directory of its own.
struct Fixture {
  trifix::LogCapture logs;
  trifix::Market m;
  Scripted exchange;
  std::chrono::steady_clock::time_point now{};
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("recovery_test_" + std::to_string(::getpid()));
  utils::StateStore store{(dir / "state.json").string()};
  Recovery recovery{exchange.Gateway(), &store, 0.001, RecoveryTiming{1s, 4s}, [this] { return now; }};

  Fixture() {
    std::filesystem::create_directories(dir);
    store.Load();
    recovery.UseBook(*m.ob);
    for (const char* key : {"BTCUSDC", "ETHBTC", "ETHUSDC"}) {
      auto s = m.ob->Find(key);
      s->Filter.LotSize.StepSize = "0.00010000";
      s->PrepareRules();
    }
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
  RecoveryLeg leg(const char* key, bool buy) {
    Symbol* s = m.ob->Lookup(key);
    return {s, s->Pair, buy};
  }
  bool halted(const char* key) { return m.ob->Lookup(key)->Halted.load(); }
  // Moves the clock and works on what is due.
  size_t after(std::chrono::seconds d) {
    now += d;
    return recovery.RunDue();
  }
  utils::State file() {
    utils::StateStore reread(store.Path());
    return reread.Load().state;
  }
};

// A leg's answer was lost and the first look-ups could not tell. The recovery keeps looking it
// up; the symbols stay halted meanwhile and the state file holds the order and what the leg
// before it left. Then the exchange tells: the outcome is carried out, every coin ends in USDC
// (each sold on its own USDC symbol), and both halts end.
TEST(Recovery, AnUnknownLegIsLookedUpUntilKnownThenSettled) {
  struct Case {
    const char* name;
    const char* symbol;  // the unknown leg
    bool buy;
    const char* prev;  // the leg before it, and what it left
    bool prevBuy;
    const char* prevReceived;
    client::OrderReply answer;
    std::vector<std::string> orders;  // sent by the recovery
  };
  const Case cases[] = {
      // B executed: the ETH it bought (0.0059 less 0.0000059 commission, cut to the step) is
      // sold for USDC, not back into BTC that nobody would then sell.
      {"B executed", "ETHBTC", true, "BTCUSDC", true, "0.0002997",
       client::OrderReply{Filled("ETHBTC", "BUY", "0.0059", "0.000295", "0.0000059", "ETH"), {}, false, 0},
       {"ETHUSDC SELL 0.0058"}},
      // B never executed: the BTC that A left is sold back.
      {"B not executed", "ETHBTC", true, "BTCUSDC", true, "0.0002997", kNeverArrived, {"BTCUSDC SELL 0.0002"}},
      // C executed: the triangle completed; the USDC it brought is not traded again.
      {"C executed", "ETHUSDC", false, "ETHBTC", true, "0.0058941",
       client::OrderReply{Filled("ETHUSDC", "SELL", "0.0058", "15.08", "0.01508", "USDC"), {}, false, 0},
       {}},
      // C never executed: the ETH that B left is sold for USDC.
      {"C not executed", "ETHUSDC", false, "ETHBTC", true, "0.0058941", kNeverArrived, {"ETHUSDC SELL 0.0058"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.exchange.lookups = {kNoAnswer, kNoAnswer, c.answer};
    f.recovery.AddUnknownOrder(f.leg(c.symbol, c.buy), c.buy ? "BUY" : "SELL", "vm1-2", "0.0059",
                               f.leg(c.prev, c.prevBuy), c.prevReceived, "[BTCUSDC -> ETHBTC -> ETHUSDC]");
    EXPECT_TRUE(f.halted(c.symbol));
    EXPECT_TRUE(f.halted(c.prev));
    utils::State held = f.file();
    ASSERT_EQ(held.UnknownOrders.size(), 1u);
    EXPECT_EQ(held.UnknownOrders[0].ClientOrderID, "vm1-2");
    ASSERT_EQ(held.Stranded.size(), 1u);
    EXPECT_EQ(held.Stranded[0].After, "vm1-2");  // what the leg before left waits: it may be spent

    EXPECT_EQ(f.recovery.RunDue(), 2u);  // nothing due yet
    EXPECT_EQ(f.after(1s), 2u);          // no answer
    EXPECT_EQ(f.after(1s), 2u);          // no answer again
    EXPECT_EQ(f.after(1s), 2u);          // not due: the wait doubled
    EXPECT_TRUE(f.exchange.orders.empty());
    EXPECT_GE(f.logs.capture->Count("Outcome of order vm1-2 still unknown"), 2u);
    EXPECT_TRUE(f.halted(c.symbol));

    EXPECT_EQ(f.after(4s), 0u);  // known: settled at once
    EXPECT_EQ(f.exchange.orders, c.orders);
    EXPECT_FALSE(f.halted(c.symbol));
    EXPECT_FALSE(f.halted(c.prev));
    EXPECT_EQ(f.file(), utils::State{});
    EXPECT_GE(f.logs.capture->Count("is traded again"), 1u);
  }
}

// Coins whose reversal failed are sold back on later tries, each failure said at error level
// with the amount, until an order fills; only then does the symbol trade again.
TEST(Recovery, StrandedCoinsAreRetriedUntilSoldBack) {
  Fixture f;
  f.exchange.placeFailures = 2;
  f.recovery.AddStranded(f.leg("BTCUSDC", true), "0.0002997", "[BTCUSDC -> ETHBTC -> ETHUSDC]");
  EXPECT_TRUE(f.halted("BTCUSDC"));
  ASSERT_EQ(f.file().Stranded.size(), 1u);

  EXPECT_EQ(f.recovery.RunDue(), 1u);  // refused
  EXPECT_EQ(f.after(1s), 1u);          // refused again
  EXPECT_EQ(f.after(1s), 1u);          // waiting two seconds now
  EXPECT_EQ(f.logs.capture->Count("0.0002997 BTC bought by triangle [BTCUSDC -> ETHBTC -> ETHUSDC] are still not sold back"),
            2u);
  EXPECT_TRUE(f.halted("BTCUSDC"));
  EXPECT_EQ(f.after(1s), 0u);
  EXPECT_EQ(f.exchange.orders, (std::vector<std::string>(3, "BTCUSDC SELL 0.0002")));
  EXPECT_FALSE(f.halted("BTCUSDC"));
  EXPECT_TRUE(f.file().Stranded.empty());
}

// A restart takes up what the state file kept: the unknown order is looked up, and the amount
// that waited for it is settled according to its outcome.
TEST(Recovery, ResumesWhatAnEarlierRunLeft) {
  Fixture f;
  utils::State left;
  left.UnknownOrders = {{"triangle", "ETHBTC", "BUY", "vm9-4", "0.0059", {}},
                        {"grid", "ETHUSDC", "BUY", "vm9-5", "0.01", {}}};  // the grid's own
  left.Stranded = {{"BTC", "0.0002997", "BTCUSDC", "bought by triangle [BTCUSDC -> ETHBTC -> ETHUSDC]", "vm9-4"}};
  ASSERT_FALSE(f.store.Update([&](utils::State& s) { s = left; }));
  f.exchange.lookups = {kNeverArrived};
  f.recovery.Resume(left, *f.m.ob);
  EXPECT_TRUE(f.halted("ETHBTC"));
  EXPECT_FALSE(f.halted("ETHUSDC"));  // the grid settles its own
  EXPECT_EQ(f.recovery.RunDue(), 0u);
  EXPECT_EQ(f.exchange.orders, std::vector<std::string>{"BTCUSDC SELL 0.0002"});
  EXPECT_FALSE(f.halted("ETHBTC"));
  EXPECT_FALSE(f.halted("BTCUSDC"));
  utils::State after = f.file();
  EXPECT_TRUE(after.Stranded.empty());
  ASSERT_EQ(after.UnknownOrders.size(), 1u);
  EXPECT_EQ(after.UnknownOrders[0].Owner, "grid");
}

// A run killed while sending leg B left its flight note: the next start looks the order up and
// keeps what leg A bought waiting for its outcome, both in the state file until settled. Leg B
// never reached the exchange here, so A's BTC is sold back.
TEST(Recovery, TakesUpTheOrderAnEarlierRunWasSending) {
  Fixture f;
  const FlightRecord note{"[BTCUSDC -> ETHBTC -> ETHUSDC]", "ETHBTC", "BUY", "vm9-7", "0.0059", "0.0002997",
                          "BTCUSDC", "BUY"};
  ASSERT_TRUE(TakeUpFlight(note, f.recovery, *f.m.ob));
  EXPECT_TRUE(f.halted("ETHBTC"));
  utils::State held = f.file();
  ASSERT_EQ(held.UnknownOrders.size(), 1u);
  EXPECT_EQ(held.UnknownOrders[0].ClientOrderID, "vm9-7");
  ASSERT_EQ(held.Stranded.size(), 1u);
  EXPECT_EQ(held.Stranded[0].Amount, "0.0002997");
  EXPECT_EQ(held.Stranded[0].After, "vm9-7");
  f.exchange.lookups = {kNeverArrived};
  EXPECT_EQ(f.after(1s), 0u);
  EXPECT_EQ(f.exchange.orders, std::vector<std::string>{"BTCUSDC SELL 0.0002"});
  EXPECT_EQ(f.file(), utils::State{});

  FlightRecord elsewhere = note;
  elsewhere.symbol = "XYZUSDC";  // not traded now: said, not guessed
  EXPECT_FALSE(TakeUpFlight(elsewhere, f.recovery, *f.m.ob));
  EXPECT_EQ(f.logs.capture->Count("check the account"), 1u);
}

}  // namespace
}  // namespace arbitrage
