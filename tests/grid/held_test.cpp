// Live mode: coins bought stay under management. Exits of halted symbols and without any
// price, orders whose outcome is unknown, and the state file that survives a restart.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "fixture.h"
#include "utils/state_store.h"

namespace gridtest {
namespace {

using namespace std::chrono_literals;

class GridHeldTest : public GridBotTest {
 protected:
  void SetUp() override {
    GridBotTest::SetUp();
    config_.GeneralConfig->SimulationMode = false;
    MakeBot();
  }
  int Sells() const {
    int n = 0;
    for (const auto& o : orders_) n += o.side == "SELL";
    return n;
  }
  static client::OrderResponse Filled(const std::string& executed, const std::string& quote) {
    client::OrderResponse r;
    r.Status = "FILLED";
    r.ExecutedQuantity = executed;
    r.CummulativeQuoteQuantity = quote;
    return r;
  }
};

// A halted symbol opens nothing, but a position on it is still sold, with a warning that
// names the halt.
TEST_F(GridHeldTest, HaltedSymbolStillExits) {
  auto eth = AddSymbol("ETH", "USDC");
  SetPrice("ETHUSDC", 100);
  bot_->openPosition("ETHUSDC", grid_);
  ASSERT_TRUE(bot_->Positions.contains("ETHUSDC"));
  eth->Halted = true;
  SetPrice("ETHUSDC", 98);
  bot_->checkExistingPositions();
  EXPECT_EQ(Sells(), 1);
  EXPECT_FALSE(bot_->Positions.contains("ETHUSDC"));
  EXPECT_TRUE(Logged("warn", "ETHUSDC is halted"));
  ASSERT_EQ(Journal().size(), 2u);
  EXPECT_NE(Journal()[1].find(R"("reason":"STOP_LOSS")"), std::string::npos);

  bot_->openPosition("ETHUSDC", grid_);
  EXPECT_EQ(orders_.size(), 2u);
  EXPECT_TRUE(eth->Halted.load());
}

// Past the holding time a position is sold with no price at all (no ticker, stale stream and
// no REST answer); the close is recorded at the sale's own price.
TEST_F(GridHeldTest, TimeoutSellsWithoutAnyPrice) {
  auto eth = AddSymbol("ETH", "USDC");
  SetPrice("ETHUSDC", 100);
  bot_->openPosition("ETHUSDC", grid_);
  SetTicker("ETHUSDC", "", "");
  eth->StaleStreams = 1;
  now_ += 31min;
  response_ = Filled("0.15", "15.75");  // 105 each
  bot_->checkExistingPositions();
  EXPECT_EQ(Sells(), 1);
  EXPECT_FALSE(bot_->Positions.contains("ETHUSDC"));
  ASSERT_EQ(Journal().size(), 2u);
  EXPECT_NE(Journal()[1].find(R"("price":105,)"), std::string::npos) << Journal()[1];
  EXPECT_NE(Journal()[1].find(R"("reason":"TIMEOUT")"), std::string::npos) << Journal()[1];
  // 15.75 received less the fee (the sale has no fills: at the fee rate) for the 15 paid.
  EXPECT_TRUE(Logged("info", "Closed position: ETHUSDC at 105.000000 USDC (P/L: \x1b[32m+4.89%"));
}

// A sell whose answer is lost and whose look-ups never tell leaves the position open with the
// order pending. The next attempt looks that order up before anything is sent: executed, the
// position closes without a new order; not executed, it is sold again; still unknown, nothing
// is sent. An order is never sent twice.
TEST_F(GridHeldTest, UnknownSellIsLookedUpBeforeSellingAgain) {
  struct Case {
    std::string name;
    std::function<client::OrderReply()> lookup;
    int sells;  // sell orders sent in all
    bool closed;
  };
  const Case cases[] = {
      {"executed after all", [] { return client::OrderReply{Filled("0.15", "16.5"), {}, false, 0}; }, 1, true},
      {"never executed",
       [] { return client::OrderReply{{}, utils::Error("code=-2013, msg=Order does not exist."), false, -2013}; }, 2,
       true},
      {"still unknown", nullptr, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    book_ = std::make_shared<arbitrage::Orderbook>();
    auto eth = AddSymbol("ETH", "USDC");
    MakeBot();
    journalLines_ = std::make_shared<CaptureWriter>();
    journal_->SetWriter(journalLines_);
    orders_.clear();
    lookup_ = nullptr;
    SetPrice("ETHUSDC", 100);
    bot_->openPosition("ETHUSDC", grid_);

    orderError_ = utils::Error("POST /api/v3/order: code=-1007, msg=Timeout (HTTP 503)");
    answerLost_ = true;
    SetPrice("ETHUSDC", 110);
    bot_->checkExistingPositions();
    ASSERT_TRUE(bot_->Positions.contains("ETHUSDC"));
    EXPECT_EQ(bot_->Positions["ETHUSDC"].PendingSell.rfind("vm", 0), 0u);
    EXPECT_TRUE(eth->Halted.load());

    orderError_.reset();
    answerLost_ = false;
    lookup_ = c.lookup;
    now_ += 2s;
    bot_->checkExistingPositions();
    EXPECT_EQ(Sells(), c.sells);
    EXPECT_EQ(!bot_->Positions.contains("ETHUSDC"), c.closed);
    EXPECT_EQ(Journal().size(), c.closed ? 2u : 1u);
    if (!c.closed) {
      EXPECT_TRUE(Logged("error", "outcome of the earlier sell order vm"));
    }
  }
}

// A buy whose answer is lost and not found within the look-up limit is looked up again each
// cycle: found executed it becomes a position (its figures, the fee rate's commission in the
// coin); found not executed it is forgotten; unknown it stays pending, holding a slot.
TEST_F(GridHeldTest, PendingBuyIsLookedUpEachCycle) {
  struct Case {
    std::string name;
    std::function<client::OrderReply()> lookup;
    bool held;
    size_t pending;
  };
  const Case cases[] = {
      {"executed", [] { return client::OrderReply{Filled("6.00000000", "15.30000000"), {}, false, 0}; }, true, 0},
      {"not executed",
       [] { return client::OrderReply{{}, utils::Error("code=-2013, msg=Order does not exist."), false, -2013}; },
       false, 0},
      {"still unknown", nullptr, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    book_ = std::make_shared<arbitrage::Orderbook>();
    AddSymbol("XRP", "USDC", "0.01000000", 8);
    config_.GeneralConfig->FeeRate = 0.001;
    MakeBot();
    journalLines_ = std::make_shared<CaptureWriter>();
    journal_->SetWriter(journalLines_);
    orders_.clear();
    lookup_ = nullptr;
    orderError_ = utils::Error("POST /api/v3/order: receive: end of stream");
    answerLost_ = true;
    SetPrice("XRPUSDC", 2.5);
    bot_->openPosition("XRPUSDC", grid_);
    ASSERT_FALSE(bot_->Positions.contains("XRPUSDC"));
    ASSERT_EQ(bot_->PendingBuys.size(), 1u);
    EXPECT_EQ(bot_->PendingBuys[0].ClientOrderID.rfind("vm", 0), 0u);

    orderError_.reset();
    lookup_ = c.lookup;
    SetPrice("XRPUSDC", 2.55);  // the price it was bought at: no exit
    bot_->checkExistingPositions();
    EXPECT_EQ(bot_->Positions.contains("XRPUSDC"), c.held);
    EXPECT_EQ(bot_->PendingBuys.size(), c.pending);
    EXPECT_EQ(orders_.size(), 1u);
    if (c.held) {
      const auto& p = bot_->Positions["XRPUSDC"];
      EXPECT_DOUBLE_EQ(p.EntryPrice, 2.55);
      EXPECT_EQ(p.Quantity, 6);
      EXPECT_DOUBLE_EQ(p.SellQuantity, 5.994);
      EXPECT_EQ(Journal().size(), 1u);
    }
    if (c.pending) {
      EXPECT_TRUE(Logged("error", "Outcome of buy order vm"));
    }
  }
}

// With a state file every change is written as it happens: an order is noted before it goes
// out and replaced by its position once bought; a refused sell leaves the position; a sale
// empties the file. A bot started on that file takes the position back and sells it.
TEST_F(GridHeldTest, StateFileFollowsEveryChange) {
  char tmpl[] = "/tmp/velmora-grid-state-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  auto store = std::make_shared<utils::StateStore>(dir + "/state.json");
  ASSERT_FALSE(store->Load().err);
  AddSymbol("SOL", "USDC", "0.00100000", 8);
  bot_->Store = store;
  std::vector<utils::State> atSend;  // the file as each order leaves
  auto place = bot_->Orders.Place;
  bot_->Orders.Place = [&, place](std::string_view s, std::string_view side, std::string_view q,
                                  std::string_view id) {
    atSend.push_back(utils::StateStore(dir + "/state.json").Load().state);
    return place(s, side, q, id);
  };
  auto onDisk = [&] { return utils::StateStore(dir + "/state.json").Load().state; };

  SetPrice("SOLUSDC", 7);
  bot_->openPosition("SOLUSDC", grid_);
  ASSERT_EQ(atSend.size(), 1u);
  ASSERT_EQ(atSend[0].UnknownOrders.size(), 1u);
  EXPECT_EQ(atSend[0].UnknownOrders[0].Side, "BUY");
  EXPECT_EQ(atSend[0].UnknownOrders[0].Quantity, "2.142");
  auto s = onDisk();
  EXPECT_TRUE(s.UnknownOrders.empty());
  ASSERT_EQ(s.Positions.size(), 1u);
  EXPECT_EQ(s.Positions[0].Mode, "grid");
  EXPECT_EQ(s.Positions[0].EntryPrice, "7");
  EXPECT_EQ(s.Positions[0].EntryTime, now_);

  orderError_ = utils::Error("code=-1013, msg=Filter failure (HTTP 400)");
  SetPrice("SOLUSDC", 6);
  bot_->checkExistingPositions();
  s = onDisk();
  EXPECT_TRUE(s.UnknownOrders.empty());
  EXPECT_EQ(s.Positions.size(), 1u);

  // Another bot on the same file (a restart) resumes it and sells it at its target.
  orderError_.reset();
  auto held = utils::StateStore(dir + "/state.json");
  held.Load();
  MakeBot();
  bot_->Store = store;
  bot_->Resume(held.Snapshot().Positions, held.Snapshot().UnknownOrders);
  ASSERT_TRUE(bot_->Positions.contains("SOLUSDC"));
  EXPECT_EQ(bot_->Positions["SOLUSDC"].EntryPrice, 7);
  EXPECT_DOUBLE_EQ(bot_->Positions["SOLUSDC"].Quantity, 15.0 / 7);
  SetPrice("SOLUSDC", 7.2);
  bot_->checkExistingPositions();
  EXPECT_FALSE(bot_->Positions.contains("SOLUSDC"));
  s = onDisk();
  EXPECT_TRUE(s.Positions.empty());
  EXPECT_TRUE(s.UnknownOrders.empty());
  std::filesystem::remove_all(dir);
}

// A state file that cannot be written: no buy goes out (a crash could forget it), but a
// held position is still sold.
TEST_F(GridHeldTest, UnwritableStateFileStopsBuysNotSells) {
  char tmpl[] = "/tmp/velmora-grid-state-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/state.json";
  auto store = std::make_shared<utils::StateStore>(path);
  ASSERT_FALSE(store->Load().err);
  AddSymbol("ETH", "USDC");
  AddSymbol("SOL", "USDC");
  SetPrice("ETHUSDC", 100);
  bot_->openPosition("ETHUSDC", grid_);  // held before the store is set
  bot_->Store = store;
  std::filesystem::create_directory(path + ".tmp");  // every write now fails

  SetPrice("SOLUSDC", 7);
  bot_->openPosition("SOLUSDC", grid_);
  EXPECT_EQ(orders_.size(), 1u);
  EXPECT_FALSE(bot_->Positions.contains("SOLUSDC"));
  EXPECT_TRUE(bot_->PendingBuys.empty());
  EXPECT_TRUE(Logged("error", "Failed to execute buy order for SOLUSDC: not sent: the state file cannot be written"));

  SetPrice("ETHUSDC", 110);
  bot_->checkExistingPositions();
  EXPECT_EQ(Sells(), 1);
  EXPECT_FALSE(bot_->Positions.contains("ETHUSDC"));
  EXPECT_TRUE(Logged("error", "Failed to write the state file " + path));
  std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace gridtest
