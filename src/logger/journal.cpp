// The simulated-trade journal and its records.
#include "logger/journal.h"

#include "logger/rolling.h"

namespace logger {

utils::Result<std::shared_ptr<Logger>> NewSimTradeWriter() {
  auto [file, err] = NewRollingFile("simulated-trades");
  if (err) return {nullptr, err};
  return utils::Ok(std::make_shared<Logger>(std::move(file)));
}

void JournalTriangleExecuted(Logger& journal, std::string_view triangle, double profit) {
  journal.Info().Str("triangle", triangle).Float("profit", profit).Msg(
      Sprintf("Executed triangle %s for profit %g", triangle, profit));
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
}

}  // namespace logger
