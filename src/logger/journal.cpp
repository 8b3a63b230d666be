// The simulated-trade journal and its records.
#include "logger/journal.h"

#include "base/modes.h"
#include "base/observers.h"
#include "base/parse.h"
#include "logger/rolling.h"

namespace logger {
namespace {

// Holds up to four observer callbacks, shared by AddJournalObserver, RemoveJournalObserver and
// every record helper below.
utils::Observers<JournalObserver, 4> observers;

// Every record helper calls this only after its journal line is written, so an observer never sees
// a note for a record the journal lacks.
void observe(const JournalNote& note) { observers.Call(note); }

// Parses a number from text; text that does not parse gives 0, so a bad entry price "abc" reaches
// observers as price 0 while the journal line keeps the raw text.
double number(std::string_view text) {
  auto [value, err] = utils::ParseFloat64(text);
  return err ? 0 : value;
}

}  // namespace

bool AddJournalObserver(JournalObserver f) { return observers.Add(f); }
void RemoveJournalObserver(JournalObserver f) { observers.Remove(f); }

// Opens the rolling file named "simulated-trades" and hands it to a new Logger; if the file cannot
// be opened, the result holds no logger and the error.
utils::Result<std::shared_ptr<Logger>> NewSimTradeWriter() {
  auto [file, err] = NewRollingFile("simulated-trades");
  if (err) return {nullptr, err};
  return utils::Ok(std::make_shared<Logger>(std::move(file)));
}

// Written as a header only: no note is built or observed. A false simulation flag shows as "LIVE"
// in the message.
void JournalRunStart(Logger& journal, const RunHeader& h) {
  journal.Info()
      .Str("record", "run_start")
      .Str("version", h.version)
      .Str("mode", h.mode)
      .Bool("simulation", h.simulation)
      .Float("fee_rate", h.feeRate)
      .Float("order_amount", h.orderAmount)
      .Texts("settings", h.settings)
      .Msg(Sprintf("Run started: %s, %s mode, %s", h.version, h.mode, h.simulation ? "simulation" : "LIVE"));
}

void JournalTriangleExecuted(Logger& journal, std::string_view triangle, double profit) {
  journal.Info().Str("triangle", triangle).Float("profit", profit).Msg(
      Sprintf("Executed triangle %s for profit %g", triangle, profit));
  // Positional fields: kind, mode, name, price 0, quantity 0, profit, empty reason; legs stay null
  // and live stays false.
  JournalNote note{JournalNote::Kind::kTriangleExecuted, utils::kTriangleMode, triangle, 0, 0, profit, {}};
  // This record carries a single figure, so it serves as both the realised and the expected
  // profit.
  note.expectedProfit = profit;
  observe(note);
}

void JournalTriangleLive(Logger& journal, std::string_view triangle, const std::vector<LiveLeg>& legs,
                         double expectedProfit, std::string_view realisedProfit,
                         const std::vector<std::pair<std::string, std::string>>& leftovers) {
  // One object of text fields per leg, each in the same fixed field order, written as the "legs"
  // array.
  std::vector<Event::TextFields> legFields;
  for (const LiveLeg& l : legs)
    legFields.push_back({{"symbol", l.symbol},
                         {"side", l.side},
                         {"quantity", l.quantity},
                         {"price", l.price},
                         {"quote", l.quote},
                         {"commission", l.commission},
                         {"commission_asset", l.commissionAsset}});
  // The exact text stays in "realised_profit"; this parsed copy feeds "profit" and the note, and
  // is 0 if the text does not parse.
  const double realised = number(realisedProfit);
  journal.Info()
      .Str("triangle", triangle)
      .Float("profit", realised)
      .Float("expected_profit", expectedProfit)
      .Str("realised_profit", realisedProfit)
      .TextsList("legs", legFields)
      .Texts("leftover", leftovers)
      .Msg(Sprintf("Executed triangle %s live for profit %s USDC (expected %g)", triangle, realisedProfit,
                   expectedProfit));
  JournalNote note{JournalNote::Kind::kTriangleExecuted, utils::kTriangleMode, triangle, 0, 0, realised, {}};
  // Points at the caller's vector; observers may use it only while observe runs.
  note.legs = &legs;
  note.expectedProfit = expectedProfit;
  // Marks the note as live; the simulated and plain helpers leave it false and their legs null.
  note.live = true;
  observe(note);
}

void JournalTriangleSimulated(Logger& journal, std::string_view triangle, double expectedProfit,
                              double realisedProfit, const Event::TextFields& leftovers) {
  journal.Info()
      .Str("triangle", triangle)
      .Float("profit", realisedProfit)
      .Float("expected_profit", expectedProfit)
      .Float("realised_profit", realisedProfit)
      .Str("fills", "realistic")
      .Texts("leftover", leftovers)
      .Msg(Sprintf("Executed triangle %s for profit %g (expected %g)", triangle, realisedProfit, expectedProfit));
  // A simulated triangle's note carries its realised profit, with the decided figure kept in
  // expectedProfit.
  JournalNote note{JournalNote::Kind::kTriangleExecuted, utils::kTriangleMode, triangle, 0, 0, realisedProfit, {}};
  note.expectedProfit = expectedProfit;
  observe(note);
}

void JournalGridPositionOpened(Logger& journal, std::string_view symbol, double price, double quantity,
                               double amount) {
  journal.Info()
      .Str("action", "BUY")
      .Str("symbol", symbol)
      .Float("price", price)
      .Float("quantity", quantity)
      .Float("amount", amount)
      .Msg("Position opened");
  // The amount spent is journalled but not passed on: the note's profit is 0 for an opened
  // position.
  observe({JournalNote::Kind::kPositionOpened, utils::kGridMode, symbol, price, quantity, 0, {}});
}

void JournalGridPositionClosed(Logger& journal, std::string_view symbol, double price, double quantity,
                               double profitLossPct, double profitLossUSDC, std::string_view reason) {
  journal.Info()
      .Str("action", "SELL")
      .Str("symbol", symbol)
      .Float("price", price)
      .Float("quantity", quantity)
      .Float("profit_loss_pct", profitLossPct)
      .Float("profit_loss_usdc", profitLossUSDC)
      .Str("reason", reason)
      .Msg("Position closed");
  // The note's profit is the USDC figure; the percentage appears only in the journal line.
  observe({JournalNote::Kind::kPositionClosed, utils::kGridMode, symbol, price, quantity, profitLossUSDC, reason});
}

void JournalNormalPositionOpened(Logger& journal, std::string_view symbol, std::string_view entryPrice,
                                 std::string_view quantity, double usdcAmount,
                                 std::chrono::system_clock::time_point entryTime) {
  journal.Info()
      .Str("action", "OPEN_POSITION")
      .Str("symbol", symbol)
      .Str("entry_price", entryPrice)
      .Str("quantity", quantity)
      .Float("usdc_amount", usdcAmount)
      .Time("entry_time", entryTime)
      .Msg("Position opened");
  // Entry price and quantity arrive as text and are parsed for the note; either one becomes 0 when
  // its text does not parse.
  observe({JournalNote::Kind::kPositionOpened, utils::kNormalMode, symbol, number(entryPrice), number(quantity), 0, {}});
}

void JournalNormalPositionClosed(Logger& journal, std::string_view symbol, std::string_view entryPrice,
                                 std::string_view closingPrice, std::string_view profitPercentage,
                                 double profitAmount, std::string_view reason,
                                 std::chrono::system_clock::time_point closingTime) {
  journal.Info()
      .Str("action", "CLOSE_POSITION")
      .Str("symbol", symbol)
      .Str("entry_price", entryPrice)
      .Str("closing_price", closingPrice)
      .Str("profit_percentage", profitPercentage)
      .Float("profit_amount", profitAmount)
      .Str("reason", reason)
      .Time("closing_time", closingTime)
      .Msg("Position closed");
  // The closed record's profit text is the realised result (from the executed sell when live).
  auto [realised, err] = utils::ParseFloat64(profitPercentage);
  // The quantity is 0 in this note. The profit is the parsed percentage text when it parses (for
  // example "1.5" gives 1.5); otherwise, for empty or bad text, it falls back to profitAmount.
  observe({JournalNote::Kind::kPositionClosed, utils::kNormalMode, symbol, number(closingPrice), 0,
           err ? profitAmount : realised, reason});
}

}  // namespace logger
