// Live mode: coins bought stay under management. Exits of halted pairs and without any price,
// orders whose outcome is unknown, and the state file that survives a restart.
#include <unistd.h>

#include <filesystem>

#include "fixture.h"
#include "utils/state_store.h"

namespace trading::test {
namespace {

using namespace std::chrono_literals;

class HeldTest : public BotTest {
 protected:
  void SetUp() override {
    BotTest::SetUp();
    ob->Config.GeneralConfig->SimulationMode = false;
    ob->Config.GeneralConfig->VerboseLogging = false;
  }
  static client::OrderResponse Filled(const std::string& executed, const std::string& quote) {
    client::OrderResponse r;
    r.Status = "FILLED";
    r.ExecutedQuantity = executed;
    r.CummulativeQuoteQuantity = quote;
    return r;
  }
  int Sells() const {
    int n = 0;
    for (const auto& o : orders) n += o.side == "SELL";
    return n;
  }
};

// A halted pair opens nothing, but a position on it is still sold, with a warning that names
// the halt; past the holding time it is sold with no price at all (no ticker, stale stream, no
// REST answer) and recorded at the sale's own price.
TEST_F(HeldTest, HaltedPairsAndTimeoutsWithoutAPriceStillSell) {
  struct Case {
    const char* name;
    bool halted;
    bool priced;
    const char* reason;
    const char* closingPrice;
  };
  const Case cases[] = {
      {"halted, at the stop", true, true, "STOP_LOSS", "\"closing_price\":\"98\""},
      {"timeout without any price", false, false, "TIMEOUT", "\"closing_price\":\"105.00000000\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    HoldPosition("ETHUSDC", "0.1500");
    auto eth = ob->Find("ETHUSDC");
    eth->Halted = c.halted;
    if (c.priced) {
      SetTicker("ETHUSDC", "98", "98");
    } else {
      eth->StaleStreams = 1;
      now += 31min;
    }
    response = Filled("0.1500", "15.75");  // 105 each
    Bot().checkExistingPositions();
    EXPECT_EQ(Sells(), 1);
    EXPECT_FALSE(Bot().Positions.contains("ETHUSDC"));
    EXPECT_EQ(journalLines->Count(std::string("\"reason\":\"") + c.reason + "\""), 1);
    EXPECT_EQ(journalLines->Count(c.closingPrice), 1) << journalLines->Lines().back();
    EXPECT_EQ(logs->Count("ETHUSDC is halted"), c.halted ? 1 : 0);
    if (c.halted) {
      Bot().openPosition(eth->Pair, PricePoint{"98", "98", now});
      EXPECT_EQ(orders.size(), 1u);
    }
  }
}

// A sell whose answer is lost and whose look-ups never tell leaves the position open with the
// order pending; the next attempt looks it up first: executed, archived without a new order;
// never executed, sold again; still unknown, nothing is sent.
TEST_F(HeldTest, UnknownSellIsLookedUpBeforeSellingAgain) {
  struct Case {
    const char* name;
    std::function<client::OrderReply()> lookup;
    int sells;
    bool closed;
  };
  const Case cases[] = {
      {"executed after all", [] { return client::OrderReply{Filled("0.1500", "16.50"), {}, false, 0}; }, 1, true},
      {"never executed",
       [] { return client::OrderReply{{}, utils::Error("code=-2013, msg=Order does not exist."), false, -2013}; }, 2,
       true},
      {"still unknown", nullptr, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    HoldPosition("ETHUSDC", "0.1500");
    SetTicker("ETHUSDC", "110", "110");
    orderError = utils::Error("POST /api/v3/order: code=-1007, msg=Timeout (HTTP 503)");
    answerLost = true;
    lookup = nullptr;
    Bot().checkExistingPositions();
    ASSERT_TRUE(Bot().Positions.contains("ETHUSDC"));
    EXPECT_EQ(Bot().Positions.at("ETHUSDC").PendingSell.rfind("vm", 0), 0u);
    EXPECT_TRUE(ob->Find("ETHUSDC")->Halted.load());

    orderError.reset();
    answerLost = false;
    lookup = c.lookup;
    response = Filled("0.1500", "16.50");
    now += 2s;
    Bot().checkExistingPositions();
    EXPECT_EQ(Sells(), c.sells);
    EXPECT_EQ(!Bot().Positions.contains("ETHUSDC"), c.closed);
    EXPECT_EQ(journalLines->Count("CLOSE_POSITION"), c.closed ? 1 : 0);
    if (c.closed) {
      EXPECT_EQ(Bot().ClosedPositions.at("ETHUSDC").at(0).ClosingPrice, "110.00000000");
    } else {
      EXPECT_EQ(logs->Count("outcome of the earlier sell order vm"), 1);
    }
  }
}

// A buy whose outcome stayed unknown is looked up each cycle; found executed it becomes a
// position with the lookup's figures and the fee rate's commission in the coin.
TEST_F(HeldTest, PendingBuyFoundExecutedBecomesAPosition) {
  ob->Config.GeneralConfig->FeeRate = 0.001;
  orderError = utils::Error("POST /api/v3/order: receive: end of stream");
  answerLost = true;
  Bot().openPosition(Bot().TrackedSymbols[0], PricePoint{"99", "100", now});
  ASSERT_FALSE(Bot().Positions.contains("BTCUSDC"));
  ASSERT_EQ(Bot().PendingBuys.size(), 1u);

  orderError.reset();
  lookup = [] { return client::OrderReply{Filled("0.15000", "15.30"), {}, false, 0}; };
  SetTicker("BTCUSDC", "102", "102");
  Bot().checkExistingPositions();
  ASSERT_TRUE(Bot().Positions.contains("BTCUSDC"));
  const auto& p = Bot().Positions.at("BTCUSDC");
  EXPECT_EQ(p.Quantity, "0.15000");
  EXPECT_EQ(p.SellQuantity, "0.14985");
  EXPECT_EQ(p.EntryPrice, "102.00000000");
  EXPECT_TRUE(Bot().PendingBuys.empty());
  EXPECT_EQ(journalLines->Count("OPEN_POSITION"), 1);
  EXPECT_EQ(orders.size(), 1u);
}

// With a state file: the buy is noted before it goes out and replaced by its position; a bot
// started on the file (a restart) takes the position back and sells it at its target.
TEST_F(HeldTest, StateFileCarriesThePositionAcrossARestart) {
  char tmpl[] = "/tmp/velmora-normal-state-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/state.json";
  auto store = std::make_shared<utils::StateStore>(path);
  ASSERT_FALSE(store->Load().err);
  Bot().Store = store;
  size_t recordedAtSend = 0;
  auto place = Bot().Orders.Place;
  Bot().Orders.Place = [&, place](std::string_view s, std::string_view side, std::string_view q, std::string_view id) {
    recordedAtSend = utils::StateStore(path).Load().state.UnknownOrders.size();
    return place(s, side, q, id);
  };
  response = Filled("0.15000", "15.30");
  response.Fills.push_back(client::Fill{"102", "0.15000", "0.00015000", "BTC", 1});
  Bot().openPosition(Bot().TrackedSymbols[0], PricePoint{"99", "100", now});
  EXPECT_EQ(recordedAtSend, 1u);
  auto onDisk = utils::StateStore(path).Load().state;
  EXPECT_TRUE(onDisk.UnknownOrders.empty());
  ASSERT_EQ(onDisk.Positions.size(), 1u);
  EXPECT_EQ(onDisk.Positions[0].Mode, "normal");
  EXPECT_EQ(onDisk.Positions[0].Symbol, "BTCUSDC");
  EXPECT_EQ(onDisk.Positions[0].BaseAsset, "BTC");
  EXPECT_EQ(onDisk.Positions[0].Quantity, "0.15000");
  EXPECT_EQ(onDisk.Positions[0].SellQuantity, "0.14985");

  bot.reset();  // the restart
  Bot().Store = store;
  Bot().Resume(onDisk.Positions, onDisk.UnknownOrders);
  ASSERT_TRUE(Bot().Positions.contains("BTCUSDC"));
  EXPECT_EQ(Bot().Positions.at("BTCUSDC").EntryPrice, "102.00000000");
  response = Filled("0.14985", "15.60");
  SetTicker("BTCUSDC", "104", "104");
  Bot().checkExistingPositions();
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[1].quantity, "0.14985");
  EXPECT_FALSE(Bot().Positions.contains("BTCUSDC"));
  EXPECT_TRUE(utils::StateStore(path).Load().state.Positions.empty());
  std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace trading::test
