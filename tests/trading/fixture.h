/*
 * Builds a bot test fixture: an in-memory order book with three USDC pairs and their trading
 * settings, a log and a journal captured in memory, and a clock that only the tests move. The bot
 * is created lazily by Bot(), with its clock, order placement, order lookups, REST ticker and
 * balance checks replaced by lambdas. Those lambdas read the fixture's fields (response,
 * orderError, answerLost, lookup, restTicker) at call time and record what was asked for. A test
 * therefore sets these fields before the call that uses them. Resetting bot makes the next Bot()
 * build a fresh bot on the current book.
 */
#pragma once
// A bot over a small in-memory order book, with a hand-driven clock, a captured log and
// journal, and fake order and account requests.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "arbitrage/orderbook.h"
#include "logger/logger.h"
#include "support/capture.h"
#include "trading/trading.h"

namespace trading::test {

using capture::CaptureWriter;

// One record per Place call, kept even when that call answers with an error.
struct SentOrder {
  std::string symbol, side, quantity;
};

class BotTest : public ::testing::Test {
 protected:
  // Everything is reset here, and the bot first, so table-driven tests can call SetUp once per
  // case and get a fresh bot on a new book.
  void SetUp() override {
    bot.reset();
    orders.clear();
    balanceChecks.clear();
    response = client::OrderResponse{};
    orderError.reset();
    restTicker.reset();
    fetched.clear();
    ob = std::make_shared<arbitrage::Orderbook>();
    auto& general = *ob->Config.GeneralConfig;
    general.SimulationMode = true;
    general.VerboseLogging = true;
    auto& normal = *ob->Config.NormalConfig;
    normal.QuoteAssets = {"BTC", "BNB", "ETH"};
    normal.BaseAsset = "USDC";
    normal.MinProfit = 0.01;
    normal.MaxPositions = 5;
    normal.USDCAmount = 15;
    normal.TargetProfit = 0.01;
    normal.StopLoss = 0.01;
    normal.MaxHoldTime = 30;
    // Steps are given as text; BTC gets 5 decimals with a 0.00001 step, BNB 3 with 0.001, ETH 4
    // with 0.0001.
    AddSymbol("BTC", "USDC", 5, "0.00001000");
    AddSymbol("BNB", "USDC", 3, "0.00100000");
    AddSymbol("ETH", "USDC", 4, "0.00010000");

    logs = std::make_shared<CaptureWriter>();
    logger::Log().SetWriter(logs);
    journalLines = std::make_shared<CaptureWriter>();
    journal = std::make_shared<logger::Logger>(journalLines);
    // A fixed start makes hold times and back-offs exact differences from this point; only the
    // tests and Cycle advance it.
    now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  }

  void AddSymbol(const std::string& base, const std::string& quote, int precision, const std::string& step) {
    auto s = std::make_shared<arbitrage::Symbol>();
    s->Pair = currency::Pair{currency::Currency{base}, currency::Currency{quote}};
    // Narrowed to int8_t, so the precision must fit in -128..127.
    s->BasePrecision = static_cast<int8_t>(precision);
    s->Filter.LotSize.StepSize = step;
    ob->Add(s);
  }

  // Creates the bot (after the configuration has been adjusted).
  TradingBot& Bot() {
    // Built only on the first call; to apply later setup to a new bot, reset bot first.
    if (!bot) {
      bot = NewTradingBot(ob, journal);
      bot->Now = [this] { return now; };
      bot->Orders.Place = [this](std::string_view symbol, std::string_view side, std::string_view quantity,
                                 std::string_view clientOrderId) {
        orders.push_back({std::string(symbol), std::string(side), std::string(quantity)});
        // The order is recorded before an injected error is returned, and the error reply carries
        // answerLost as its third field.
        if (orderError) return client::OrderReply{{}, *orderError, answerLost, 0};
        // Each call starts from a copy of response, so Symbol and Side always match the request
        // and the test's own response stays unchanged.
        client::OrderResponse r = response;
        r.Symbol = std::string(symbol);
        r.Side = std::string(side);
        return client::OrderReply{r, {}, false, 0};
      };
      bot->Orders.Lookup = [this](std::string_view, std::string_view) {
        ++lookups;
        // Each lookup is counted; with lookup unset, the answer is an error with the third field
        // set to true.
        return lookup ? lookup() : client::OrderReply{{}, utils::Error("no answer"), true, 0};
      };
      bot->Orders.timing = arbitrage::LookupTiming{std::chrono::milliseconds(200), std::chrono::milliseconds(5),
                                                   std::chrono::milliseconds(20), std::chrono::milliseconds(50)};
      bot->FetchTicker = [this](std::string_view symbol) {
        fetched.emplace_back(symbol);
        // With no restTicker every request fails, but the symbol is still appended to fetched.
        if (!restTicker) return utils::Result<client::BookTicker>{{}, utils::Error("code=-1003, msg=busy (HTTP 503)")};
        client::BookTicker t = *restTicker;
        t.Symbol = std::string(symbol);
        return utils::Ok(t);
      };
      bot->CheckBalances = [this](const std::vector<std::string>& assets) {
        balanceChecks.push_back(assets);
        // A default-constructed Error, which the tests treat as no error; only the asset lists are
        // recorded.
        return utils::Error();
      };
    }
    return *bot;
  }

  void SetTicker(const std::string& key, const std::string& bid, const std::string& ask) {
    // Both the bid and the ask are given a quantity of "1".
    ob->Find(key)->StoreTicker(std::make_shared<const arbitrage::BookTicker>(arbitrage::BookTicker{bid, "1", ask, "1"}));
  }

  // One cycle, then the clock moves on by the cycle period.
  void Cycle() {
    Bot().processTradingCycle();
    now += kCyclePeriod;
  }

  // A position bought at 100 with the given quantity, held since now.
  void HoldPosition(const std::string& key, const std::string& quantity, const std::string& entry = "100.00000000") {
    Position p;
    p.Symbol = ob->Find(key)->Pair;
    p.EntryPrice = entry;
    p.Quantity = quantity;
    p.EntryTime = now;
    p.Status = "OPEN";
    p.MaxHoldTime = std::chrono::minutes(ob->Config.NormalConfig->MaxHoldTime);
    // The position is put into Positions directly, so no order is sent and no journal line is
    // written for the opening.
    Bot().Positions[key] = p;
  }

  static std::deque<PricePoint> Points(const std::vector<std::string>& asks) {
    std::deque<PricePoint> out;
    // Each ask is used for both price fields, with a default time.
    for (const auto& a : asks) out.push_back(PricePoint{a, a, {}});
    return out;
  }

  std::shared_ptr<arbitrage::Orderbook> ob;
  std::shared_ptr<CaptureWriter> logs;
  std::shared_ptr<CaptureWriter> journalLines;
  std::shared_ptr<logger::Logger> journal;
  std::shared_ptr<TradingBot> bot;
  std::chrono::system_clock::time_point now;

  std::vector<SentOrder> orders;
  std::vector<std::vector<std::string>> balanceChecks;
  client::OrderResponse response;
  std::optional<utils::Error> orderError;
  bool answerLost = false;  // orderError is a lost answer: the order is looked up
  std::function<client::OrderReply()> lookup;  // the lookups' answer; unset: no answer
  int lookups = 0;
  std::optional<client::BookTicker> restTicker;  // the REST book ticker; unset: the request fails
  std::vector<std::string> fetched;              // symbols whose REST ticker was asked for
};

}  // namespace trading::test
