#pragma once
// The simulated-trade journal: its own logger writing only to log/simulated-trades.log.
// Records may be written from any thread; the rolling file serialises them.
#include <chrono>
#include <memory>
#include <string_view>

#include "logger/logger.h"

namespace logger {

// The journal on log/simulated-trades.log, opened at once; or why the file cannot be opened.
utils::Result<std::shared_ptr<Logger>> NewSimTradeWriter();

// One helper per record kind; fields in the journal's fixed order.
void JournalTriangleExecuted(Logger& journal, std::string_view triangle, double profit);
void JournalGridPositionOpened(Logger& journal, std::string_view symbol, double price, double quantity,
                               double amount);
void JournalGridPositionClosed(Logger& journal, std::string_view symbol, double price, double quantity,
                               double profitLossPct, double profitLossUSDC, std::string_view reason);
void JournalNormalPositionOpened(Logger& journal, std::string_view symbol, std::string_view entryPrice,
                                 std::string_view quantity, double usdcAmount,
                                 std::chrono::system_clock::time_point entryTime);
void JournalNormalPositionClosed(Logger& journal, std::string_view symbol, std::string_view entryPrice,
                                 std::string_view closingPrice, std::string_view profitPercentage,
                                 double profitAmount, std::string_view reason,
                                 std::chrono::system_clock::time_point closingTime);

}  // namespace logger
