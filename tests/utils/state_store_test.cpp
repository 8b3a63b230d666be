// The state file: its encoding, whole-or-nothing writes, what a bad file does, and the
// start-up reconciliation against the account.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "logger/logger.h"
#include "support/capture.h"
#include "utils/reconcile.h"
#include "utils/state_store.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Entry price, entry time, hold time and limits are fixed, so two positions differ only in mode,
// base asset and quantity; the symbol is the base asset followed by USDC.
utils::HeldPosition position(const std::string& mode, const std::string& base, const std::string& quantity) {
  utils::HeldPosition p;
  p.Mode = mode;
  p.Symbol = base + "USDC";
  p.BaseAsset = base;
  p.QuoteAsset = "USDC";
  p.EntryPrice = "63000.5";
  p.Quantity = quantity;
  p.EntryTime = utils::StateTime(std::chrono::nanoseconds(1'700'000'000'123'456'789));
  p.MaxHoldTime = 30min;
  p.TargetProfit = 0.02;
  p.StopLoss = 0.015;
  return p;
}

utils::UnknownOrder order(const std::string& owner, const std::string& symbol, const std::string& side,
                          const std::string& id) {
  // The fields are the owning mode, the symbol, the side and the client order id, with a fixed
  // quantity of 0.5 and a fixed time.
  return {owner, symbol, side, id, "0.5", utils::StateTime(std::chrono::seconds(1'700'000'100))};
}

class StateStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp makes a fresh directory for each test. The logger writes into a CaptureWriter, so
    // tests can count logged lines, and TearDown detaches it before removing the directory.
    char tmpl[] = "/tmp/velmora-state-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/state.json";
    logs_ = std::make_shared<capture::CaptureWriter>();
    logger::Log().SetWriter(logs_);
  }
  void TearDown() override {
    logger::Log().SetWriter(nullptr);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A state with every kind of entry and every field set.
  static utils::State full() {
    utils::State s;
    auto p = position("grid", "BTC", "0.00023809523809523808");
    p.SellQuantity = "0.00023";
    p.PendingSell = "vm0a1b2c3d-7";
    s.Positions = {p, position("normal", "ETH", "0.0049")};
    s.UnknownOrders = {order("triangle", "ETHBTC", "SELL", "vm0a1b2c3d-9")};
    // The reason holds a quote and a newline, so the round trip also covers escaping.
    s.Stranded = {{"ETH", "0.0123", "ETHUSDC", "rollback refused: \"-2010\"\nline two", ""}};
    return s;
  }

  std::string dir_, path_;
  std::shared_ptr<capture::CaptureWriter> logs_;
};

TEST_F(StateStoreTest, WhatIsWrittenIsReadBack) {
  const utils::State s = full();
  // The state is read back twice: once from the text alone, once through the file by a second
  // store. The second store must give the same state from both Load and Snapshot, and no .tmp file
  // may be left.
  auto [decoded, err] = utils::DecodeState(utils::EncodeState(s));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(decoded, s);

  utils::StateStore store(path_);
  // A missing file loads as an empty state without error.
  ASSERT_FALSE(store.Load().err);
  ASSERT_FALSE(store.Update([&](utils::State& st) { st = s; }));
  utils::StateStore again(path_);
  auto loaded = again.Load();
  ASSERT_FALSE(loaded.err) << loaded.err.Text();
  EXPECT_EQ(loaded.state, s);
  EXPECT_EQ(again.Snapshot(), s);
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));
}

TEST_F(StateStoreTest, ListsChangeOneEntryAtATime) {
  utils::StateStore store(path_);
  ASSERT_FALSE(store.Load().err);
  // SetPositions replaces only the given mode's positions. After the second grid call the normal
  // BNB stays and the grid SOL is placed after it, which is why BNB comes first.
  ASSERT_FALSE(store.SetPositions("grid", {position("grid", "BTC", "1"), position("grid", "ETH", "2")}));
  ASSERT_FALSE(store.SetPositions("normal", {position("normal", "BNB", "3")}));
  ASSERT_FALSE(store.SetPositions("grid", {position("grid", "SOL", "4")}));  // the normal one stays
  ASSERT_FALSE(store.AddUnknownOrder(order("triangle", "ETHBTC", "BUY", "a")));
  ASSERT_FALSE(store.AddUnknownOrder(order("triangle", "ETHBTC", "SELL", "b")));
  ASSERT_FALSE(store.RemoveUnknownOrder("a"));
  const utils::StrandedAmount eth{"ETH", "0.5", "ETHBTC", "leg refused", ""};
  ASSERT_FALSE(store.AddStranded(eth));
  // Adding the same stranded amount twice keeps two equal entries; RemoveStranded takes out one,
  // which leaves one.
  ASSERT_FALSE(store.AddStranded(eth));
  ASSERT_FALSE(store.RemoveStranded(eth));  // one of the two

  utils::StateStore reader(path_);
  const utils::State s = reader.Load().state;
  ASSERT_EQ(s.Positions.size(), 2u);
  EXPECT_EQ(s.Positions[0].Symbol, "BNBUSDC");
  EXPECT_EQ(s.Positions[1].Symbol, "SOLUSDC");
  ASSERT_EQ(s.UnknownOrders.size(), 1u);
  EXPECT_EQ(s.UnknownOrders[0].ClientOrderID, "b");
  EXPECT_EQ(s.Stranded.size(), 1u);
}

TEST_F(StateStoreTest, AnythingButAWholeStateIsRefused) {
  const std::string good = utils::EncodeState(full());
  const std::string quantity = R"("quantity":"0.0049")";
  ASSERT_NE(good.find(quantity), std::string::npos);
  // Replaces the first match in the good encoding; the quantity text is the ETH position's, and it
  // is checked above to be present.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // Each case must fail to decode: empty or non-JSON text, a document cut short or followed by
  // more text, another version, a quantity in exponent form, a negative one or one given as a JSON
  // number, a missing field, and a document with no stranded list.
  const std::string cases[] = {
      "",
      "not json",
      good.substr(0, good.size() / 2),  // cut in the middle
      good + "{}",                      // text after the document
      replaced("\"version\":1", "\"version\":2"),
      replaced(quantity, R"("quantity":"4.9e-3")"),
      replaced(quantity, R"("quantity":"-1")"),
      replaced(quantity, R"("quantity":0.0049)"),
      replaced(quantity + ",", ""),  // a field missing
      R"({"version":1,"positions":[],"unknown_orders":[]})",
  };
  for (const auto& text : cases) EXPECT_TRUE(utils::DecodeState(text).err) << text;
}

// A bad file is kept aside and the run starts from nothing; a file that cannot be read is an
// error that is not "corrupt" (nothing may be written over it); no file is an empty state.
TEST_F(StateStoreTest, BadMissingAndUnreadableFiles) {
  {
    auto loaded = utils::StateStore(path_).Load();
    EXPECT_FALSE(loaded.err);
    EXPECT_EQ(loaded.state, utils::State{});
  }
  // A cut document is corrupt. Load moves it to a name that starts with the path plus ".bad-",
  // keeps its bytes there, and returns an empty state, so the path itself no longer exists.
  writeFile(path_, "{\"version\":1,\"positions\":[");
  {
    auto loaded = utils::StateStore(path_).Load();
    ASSERT_TRUE(loaded.err);
    EXPECT_TRUE(loaded.corrupt);
    EXPECT_EQ(loaded.state, utils::State{});
    EXPECT_EQ(loaded.keptAs.rfind(path_ + ".bad-", 0), 0u) << loaded.keptAs;
    EXPECT_EQ(readFile(loaded.keptAs), "{\"version\":1,\"positions\":[");
    EXPECT_FALSE(fs::exists(path_));
  }
  // A directory at the path cannot be read as a file; that is an error, but not a corrupt file, so
  // nothing is moved aside.
  fs::create_directory(path_);
  {
    auto loaded = utils::StateStore(path_).Load();
    ASSERT_TRUE(loaded.err);
    EXPECT_FALSE(loaded.corrupt);
    EXPECT_NE(loaded.err.Text().find("cannot read " + path_), std::string::npos) << loaded.err.Text();
  }
}

// A write that cannot finish leaves the last whole state in place; so does a temporary file a
// crash left behind.
TEST_F(StateStoreTest, AFailedWriteLeavesTheLastState) {
  utils::StateStore store(path_);
  ASSERT_FALSE(store.Load().err);
  ASSERT_FALSE(store.SetPositions("grid", {position("grid", "BTC", "1")}));
  const std::string before = readFile(path_);
  // A directory at the .tmp path makes the write fail before the real file is touched;
  // SetPositions returns the error and the file keeps its earlier bytes.
  fs::create_directory(path_ + ".tmp");  // the temporary file cannot be created
  EXPECT_TRUE(store.SetPositions("grid", {}));
  EXPECT_EQ(readFile(path_), before);
  fs::remove(path_ + ".tmp");
  // A truncated .tmp file left behind is not read; Load sees only the last whole file, with its
  // one position.
  writeFile(path_ + ".tmp", "{\"version\":1,");
  auto loaded = utils::StateStore(path_).Load();
  ASSERT_FALSE(loaded.err);
  ASSERT_EQ(loaded.state.Positions.size(), 1u);
}

// kill -9 in the middle of writing: whatever the moment, the file holds one whole state.
TEST_F(StateStoreTest, KilledWhileWritingLeavesAWholeState) {
  utils::State small;
  small.Positions = {position("grid", "BTC", "1")};
  utils::State large;
  for (int i = 0; i < 400; ++i) large.Positions.push_back(position("grid", "C" + std::to_string(i), "2"));
  for (int round = 0; round < 5; ++round) {
    // Removed so that the wait below finds a file only once this round's child has written one.
    fs::remove(path_);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      utils::StateStore store(path_);
      // The child never leaves this loop, switching between a state of 1 position and one of 400;
      // only the parent's SIGKILL ends it.
      for (int i = 0;; ++i) store.Update([&](utils::State& s) { s = i % 2 ? large : small; });
    }
    // Once writing has begun, at a moment that differs from round to round.
    ASSERT_TRUE([&] {
      for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
        if (fs::exists(path_)) return true;
        std::this_thread::sleep_for(1ms);
      }
      return false;
    }());
    // The kill comes 0, 3, 6, 9 or 12 ms after the file first appears, so each round stops the
    // writer at a different point.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * round));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    auto loaded = utils::StateStore(path_).Load();
    ASSERT_FALSE(loaded.err) << loaded.err.Text();
    // Whichever write was cut off, the file must hold exactly one of the two whole states.
    EXPECT_TRUE(loaded.state == small || loaded.state == large) << loaded.state.Positions.size();
  }
}

class ReconcileTest : public StateStoreTest {};

TEST_F(ReconcileTest, HeldCoinsResumeAndGoneOnesAreDropped) {
  utils::StateStore store(path_);
  ASSERT_FALSE(store.Load().err);
  auto btc = position("grid", "BTC", "0.5");
  auto eth = position("grid", "ETH", "2");
  eth.SellQuantity = "1.998";
  auto sol = position("grid", "SOL", "10");
  auto xrp = position("grid", "XRP", "100");
  xrp.PendingSell = "sold-xrp";
  auto bnb = position("normal", "BNB", "1");
  ASSERT_FALSE(store.Update([&](utils::State& s) {
    s.Positions = {btc, eth, sol, xrp, bnb};
    s.UnknownOrders = {order("grid", "ADAUSDC", "BUY", "buy-ada"), order("grid", "ETHUSDC", "SELL", "sell-eth"),
                       order("grid", "SOLUSDC", "SELL", "sell-sol"), order("grid", "XRPUSDC", "SELL", "sold-xrp"),
                       order("triangle", "ETHBTC", "BUY", "tri-1")};
    s.Stranded = {{"LTC", "0.3", "LTCBTC", "leg refused", ""}};
  }));
  // BTC is held in full, so it resumes unchanged. ETH has 1.5 free against a sell quantity of
  // 1.998, so its sell quantity drops to 1.5. SOL at zero and XRP with no balance are dropped. BNB
  // is a normal-mode position and is not resumed in a grid run.
  const std::vector<client::Balance> balances = {
      {"BTC", "0.50000000", "0"},  // all of it
      {"ETH", "1.5", "0"},         // less than the sell quantity
      {"SOL", "0.00000000", "0"},  // gone
      {"BNB", "7", "0"},
  };
  auto back = utils::Reconcile(store, "grid", balances);

  ASSERT_EQ(back.Resumed.size(), 2u);
  EXPECT_EQ(back.Resumed[0], btc);
  EXPECT_EQ(back.Resumed[1].Symbol, "ETHUSDC");
  EXPECT_EQ(back.Resumed[1].SellQuantity, "1.5");
  // Only grid-mode orders come back. The sells of the dropped SOL and XRP positions are left out,
  // and the triangle order belongs to another mode.
  ASSERT_EQ(back.Orders.size(), 2u);
  EXPECT_EQ(back.Orders[0].ClientOrderID, "buy-ada");
  EXPECT_EQ(back.Orders[1].ClientOrderID, "sell-eth");

  // Dropped positions and their sells leave the file; the rest stays.
  utils::State s = utils::StateStore(path_).Load().state;
  ASSERT_EQ(s.Positions.size(), 3u);
  EXPECT_EQ(s.Positions[0].Symbol, "BNBUSDC");
  EXPECT_EQ(s.Positions[1], btc);
  EXPECT_EQ(s.Positions[2].SellQuantity, "1.5");
  std::vector<std::string> ids;
  for (const auto& o : s.UnknownOrders) ids.push_back(o.ClientOrderID);
  EXPECT_EQ(ids, (std::vector<std::string>{"buy-ada", "sell-eth", "tri-1"}));
  EXPECT_EQ(s.Stranded.size(), 1u);

  EXPECT_EQ(logs_->Count("Position SOLUSDC from the state file: no SOL is held any more"), 1);
  EXPECT_EQ(logs_->Count("no XRP is held any more (its sell order sold-xrp went through)"), 1);
  EXPECT_EQ(logs_->Count("only 1.5 ETH is free of the 1.998 it holds"), 1);
  EXPECT_EQ(logs_->Count("Position BTCUSDC resumed from the state file"), 1);
  // Positions and orders of other modes, and stranded amounts, must each be logged on a line that
  // starts at error level.
  for (const char* other : {"normal-mode position on BNBUSDC", "Order tri-1 (BUY 0.5 ETHBTC, sent in triangle mode)",
                            "Stranded in the account: 0.3 LTC (through LTCBTC): leg refused"}) {
    bool atError = false;
    for (const auto& l : logs_->Lines())
      atError |= l.find(other) != std::string::npos && l.find(R"({"level":"error")") == 0;
    EXPECT_TRUE(atError) << other;
  }
}

}  // namespace
