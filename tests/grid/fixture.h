/*
 * Builds a grid trading bot for tests whose clock, order placement, order look-up and REST ticker
 * are lambdas over fixture fields, so a test steers each outcome by setting those fields before it
 * calls a bot method. The program-wide log and the trade journal both go to capture writers, and
 * Message and Level read fields back out of the captured JSON lines for Messages and Logged.
 * Prices live in an in-memory order book and are set through SetPrice and SetTicker. The bot is
 * built from config_, book_ and journal_, so a test that replaces any of them must call MakeBot
 * again.
 */
#pragma once
// A grid bot over a small in-memory order book, with captured logs and journal, a
// controllable clock and a fake exchange for market orders.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "arbitrage/decimal.h"
#include "arbitrage/orderbook.h"
#include "grid/grid.h"
#include "logger/logger.h"
#include "support/capture.h"

namespace gridtest {

using capture::CaptureWriter;

// The decoded "message" of a JSON line ("" when it has none).
inline std::string Message(const std::string& line) {
  // Returns an empty string when the line has no "message" key.
  const std::string key = "\"message\":\"";
  auto pos = line.find(key);
  if (pos == std::string::npos) return {};
  std::string out;
  // The loop stops at the first unescaped quote, and each backslash consumes the character after
  // it. An escaped quote falls to the default case and is kept as a quote.
  for (size_t i = pos + key.size(); i < line.size() && line[i] != '"'; ++i) {
    if (line[i] != '\\') {
      out.push_back(line[i]);
      continue;
    }
    char c = line[++i];
    switch (c) {
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'u': out.push_back(static_cast<char>(std::stoi(line.substr(i + 1, 4), nullptr, 16))); i += 4; break;
      default: out.push_back(c);
    }
  }
  return out;
}

inline std::string Level(const std::string& line) {
  const std::string key = "{\"level\":\"";
  // rfind at position 0 is a prefix test, so only lines that open with the level key have a level.
  if (line.rfind(key, 0) != 0) return {};
  return line.substr(key.size(), line.find('"', key.size()) - key.size());
}

struct SentOrder {
  std::string symbol, side, quantity;
};

class GridBotTest : public ::testing::Test {
 protected:
  // With a 15 USDC order, the held tests get quantities such as 15/7 = 2.142 at step 0.001. The
  // exit settings are a 2% target, a 1% stop and a hold of 30.
  void SetUp() override {
    log_ = std::make_shared<CaptureWriter>();
    logger::Log().SetWriter(log_);
    journalLines_ = std::make_shared<CaptureWriter>();
    journal_ = std::make_shared<logger::Logger>(journalLines_);
    book_ = std::make_shared<arbitrage::Orderbook>();
    config_.GeneralConfig->SimulationMode = true;
    config_.TriangleConfig->OrderUSDCAmount = 15;
    grid_.MinPriceChange = 0.25;
    grid_.ProfitTarget = 0.02;
    grid_.StopLoss = 0.01;
    grid_.MaxHoldTime = 30;
    grid_.MaxPositions = 5;
    grid_.CheckInterval = 10;
    MakeBot();
  }

  void TearDown() override {
    // The bot is stopped before the log writer is detached, so its timer loop is not still logging
    // into the capture.
    if (bot_) bot_->Stop();
    logger::Log().SetWriter(nullptr);
  }

  // (Re)creates the bot with the current configuration.
  void MakeBot() {
    bot_ = grid::NewGridTradingBot(config_, nullptr, book_, journal_);
    // Now returns now_, so tests move time by adding to now_.
    bot_->Now = [this] { return now_; };
    // Every call is recorded in orders_ before it answers, failed ones included. An orderError_ is
    // returned with answerLost_ as its lost flag; otherwise a copy of response_ gets the symbol
    // and side, and the requested quantity when no executed quantity is set.
    bot_->Orders.Place = [this](std::string_view symbol, std::string_view side, std::string_view quantity,
                                std::string_view clientOrderId) {
      orders_.push_back({std::string(symbol), std::string(side), std::string(quantity)});
      if (orderError_) return client::OrderReply{{}, *orderError_, answerLost_, 0};
      client::OrderResponse r = response_;
      r.Symbol = std::string(symbol);
      r.Side = std::string(side);
      if (r.ExecutedQuantity.empty()) r.ExecutedQuantity = std::string(quantity);
      return client::OrderReply{r, {}, false, 0};
    };
    bot_->Orders.Lookup = [this](std::string_view, std::string_view) {
      ++lookups_;
      // With lookup_ unset, every look-up answers an error flagged as lost, so the outcome stays
      // unknown.
      return lookup_ ? lookup_() : client::OrderReply{{}, utils::Error("no answer"), true, 0};
    };
    // All four look-up durations are in milliseconds, keeping any waits the bot makes on them
    // short.
    bot_->Orders.timing = arbitrage::LookupTiming{std::chrono::milliseconds(200), std::chrono::milliseconds(5),
                                                  std::chrono::milliseconds(20), std::chrono::milliseconds(50)};
    bot_->FetchTicker = [this](std::string_view symbol) {
      fetched_.emplace_back(symbol);
      // With restTicker_ unset the request fails with a busy error; otherwise the stored ticker
      // comes back under the asked symbol.
      if (!restTicker_) return utils::Result<client::BookTicker>{{}, utils::Error("code=-1003, msg=busy (HTTP 503)")};
      client::BookTicker t = *restTicker_;
      t.Symbol = std::string(symbol);
      return utils::Ok(t);
    };
  }

  // The REST book ticker's answer: bid and ask both at price.
  void SetRestPrice(double price) {
    std::string text = arbitrage::PlainFloatText(price);
    restTicker_ = client::BookTicker{"", text, "1", text, "1"};
  }

  std::shared_ptr<arbitrage::Symbol> AddSymbol(const std::string& base, const std::string& quote,
                                               const std::string& step = "", int8_t precision = 8) {
    auto s = std::make_shared<arbitrage::Symbol>();
    s->Pair = currency::Pair{{base}, {quote}};
    s->BasePrecision = precision;
    s->Filter.LotSize.StepSize = step;
    book_->Add(s);
    return s;
  }

  // Bid and ask both at price, so the mid price is exactly price.
  void SetPrice(const std::string& symbol, double price) {
    std::string text = arbitrage::PlainFloatText(price);
    SetTicker(symbol, text, text);
  }
  void SetTicker(const std::string& symbol, const std::string& bid, const std::string& ask) {
    // The symbol must already be added with AddSymbol, because the result of Find is used
    // directly; both quantities are "1".
    book_->Find(symbol)->StoreTicker(std::make_shared<const arbitrage::BookTicker>(
        arbitrage::BookTicker{bid, "1", ask, "1", 0}));
  }

  // Messages of the program-wide log at this level ("" for any level).
  std::vector<std::string> Messages(const std::string& level = "") const {
    std::vector<std::string> out;
    for (const auto& l : log_->Lines()) {
      if (level.empty() || Level(l) == level) out.push_back(Message(l));
    }
    return out;
  }
  // Matches substrings of decoded messages at the given level.
  bool Logged(const std::string& level, const std::string& needle) const {
    for (const auto& m : Messages(level)) {
      if (m.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> Journal() const { return journalLines_->Lines(); }

  utils::Config config_;
  grid::GridSettings grid_;
  std::shared_ptr<arbitrage::Orderbook> book_;
  std::shared_ptr<CaptureWriter> log_;
  std::shared_ptr<CaptureWriter> journalLines_;
  std::shared_ptr<logger::Logger> journal_;
  std::shared_ptr<grid::GridTradingBot> bot_;
  // The clock starts at a fixed time 50×365 days after the epoch; tests only move it forward.
  grid::TimePoint now_ = grid::TimePoint(std::chrono::hours(24 * 365 * 50));
  std::vector<SentOrder> orders_;
  std::optional<utils::Error> orderError_;
  bool answerLost_ = false;  // orderError_ is a lost answer: the order is looked up
  std::function<client::OrderReply()> lookup_;  // the lookups' answer; unset: no answer
  int lookups_ = 0;
  client::OrderResponse response_;
  std::optional<client::BookTicker> restTicker_;  // unset: the REST request fails
  std::vector<std::string> fetched_;              // symbols whose REST ticker was asked for
};

}  // namespace gridtest
