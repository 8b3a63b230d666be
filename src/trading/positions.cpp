#include <cmath>

#include "arbitrage/decimal.h"
#include "arbitrage/orderbook.h"
#include "arbitrage/rounding.h"
#include "base/text.h"
#include "logger/colors.h"
#include "logger/journal.h"
#include "logger/logger.h"
#include "trading/trading.h"
#include "base/parse.h"

namespace trading {

namespace {

// "[SIMULATION MODE] <italic note>", the simulation note of an order that is not sent.
void logSimulatedOrder(std::string_view note) {
  logger::InfoFmt("%s %s", logger::Colored(logger::kYellow, "[SIMULATION MODE]"),
                  utils::Wrap(logger::kItalic, note, logger::kItalicOff));
}

// A quantity in fixed notation with `precision` decimals (the shortest plain form when the
// precision is negative).
std::string fixedText(double v, int precision) {
  if (precision < 0) return arbitrage::PlainFloatText(v);
  return logger::Sprintf("%." + std::to_string(precision) + "f", v);
}

std::string coloredReason(const std::string& reason) {
  if (reason == "TIMEOUT") return logger::Colored(logger::kBlue, reason);
  if (reason == "STOP_LOSS") return logger::Red(reason);
  if (reason == "PROFIT_TARGET") return logger::Green(reason);
  return reason;
}

}  // namespace

void TradingBot::checkBalancesAfterOrder(const std::string& key) {
  const auto& normal = *cfg.NormalConfig;
  std::vector<std::string> assets = normal.QuoteAssets;
  assets.push_back(normal.BaseAsset);
  if (auto err = CheckBalances(assets); err) {
    logger::ErrorFmt("Failed to check account balances for %s: %v", key, err);
  }
}

void TradingBot::checkExistingPositions() {
  const auto& normal = *cfg.NormalConfig;
  // Closing removes entries, so walk a copy of the keys.
  std::vector<std::string> keys;
  keys.reserve(Positions.size());
  for (const auto& [key, position] : Positions) keys.push_back(key);

  for (const auto& key : keys) {
    auto it = Positions.find(key);
    if (it == Positions.end() || it->second.Status != "OPEN") continue;
    Position& position = it->second;

    if (Now() - position.EntryTime > position.MaxHoldTime) {
      closePosition(key, "TIMEOUT");
      continue;
    }

    auto symbol = ob->Find(key);
    if (!symbol) {
      logger::WarningFmt("Symbol %s not found in orderbook for position check", key);
      continue;
    }
    auto ticker = symbol->Ticker();
    if (!ticker) continue;

    auto [currentPrice, cerr] = utils::ParseFloat64(ticker->BidPrice);
    if (cerr) {
      logger::ErrorFmt("Failed to parse current price for %s: %v", key, cerr);
      continue;
    }
    auto [entryPrice, eerr] = utils::ParseFloat64(position.EntryPrice);
    if (eerr) {
      logger::ErrorFmt("Failed to parse entry price for %s: %v", key, eerr);
      continue;
    }
    auto [quantity, qerr] = utils::ParseFloat64(position.Quantity);
    if (qerr) {
      logger::ErrorFmt("Failed to parse quantity for %s: %v", key, qerr);
      continue;
    }

    double totalUSDCSpent = quantity * entryPrice;
    double totalUSDCReceived = quantity * currentPrice;
    double profitAmount = totalUSDCReceived - totalUSDCSpent;
    double profitPercentage = profitAmount / totalUSDCSpent;
    position.ProfitPercentage = profitPercentage;
    position.ProfitAmount = profitAmount;

    if (profitPercentage >= normal.TargetProfit) {
      closePosition(key, "PROFIT_TARGET");
    } else if (profitPercentage <= -normal.StopLoss) {
      closePosition(key, "STOP_LOSS");
    }

    if (cfg.GeneralConfig->VerboseLogging) {
      logger::DebugFmt("Position %s: Entry=%.8f, Current=%.8f, P&L=%.4f%% (%.2f USDC)", key, entryPrice,
                       currentPrice, profitPercentage * 100, profitAmount);
    }
  }
}

void TradingBot::openPosition(const currency::Pair& pair, const PricePoint& pricePoint) {
  const auto& normal = *cfg.NormalConfig;
  std::string key = arbitrage::PairKey(pair);

  auto [entryPrice, perr] = utils::ParseFloat64(pricePoint.AskPrice);
  if (perr) {
    logger::ErrorFmt("Failed to parse entry price for %s: %v", key, perr);
    return;
  }
  auto symbol = ob->Find(key);
  if (!symbol) {
    logger::ErrorFmt("Symbol %s not found in orderbook for position open", key);
    return;
  }
  auto [quantity, serr] = arbitrage::StepSizeQuantityFloat(*symbol, normal.USDCAmount / entryPrice);
  if (serr) {
    logger::ErrorFmt("Failed to apply step size to quantity for %s: %v", key, serr);
    return;
  }

  Position position;
  position.Symbol = pair;
  position.EntryPrice = logger::Sprintf("%.8f", entryPrice);
  position.Quantity = fixedText(quantity, symbol->BasePrecision);
  position.EntryTime = Now();
  position.Status = "OPEN";
  position.MaxHoldTime = std::chrono::minutes(normal.MaxHoldTime);

  double cummulativeQuoteQty = normal.USDCAmount;
  if (cfg.GeneralConfig->SimulationMode) {
    logSimulatedOrder(logger::Sprintf("Would execute buy order for %s: %v", key, quantity));
  } else {
    auto [order, oerr] = NewMarketOrder(pair, "BUY", quantity);
    if (oerr) {
      logger::ErrorFmt("Failed to execute buy order for %s: %v", key, oerr);
      return;
    }
    // The coins are bought from here on: whatever the figures say, the position is kept.
    auto [executedQty, xerr] = utils::ParseFloat64(order.ExecutedQty());
    auto [quoteQty, cerr] = utils::ParseFloat64(order.CummulativeQuoteQty());
    if (xerr) logger::ErrorFmt("Failed to parse executed quantity for %s: %v", key, xerr);
    if (!xerr && cerr) logger::ErrorFmt("Failed to parse cummulative quote quantity for %s: %v", key, cerr);

    if (!xerr && !cerr && executedQty > 0) {
      position.Quantity = order.ExecutedQty();
      cummulativeQuoteQty = quoteQty;
      position.EntryPrice = logger::Sprintf("%.8f", cummulativeQuoteQty / executedQty);
    } else if (!xerr && executedQty <= 0) {
      // Nothing was filled (for example an expired order): there is nothing to hold.
      logger::ErrorFmt("Buy order %d for %s filled no quantity (status %s); no position opened", order.OrderID, key,
                       order.Status);
      checkBalancesAfterOrder(key);
      return;
    } else {
      // Figures unreadable: track what is known, the executed quantity when it reads, else
      // the requested one, at the signal's price.
      if (!xerr) position.Quantity = order.ExecutedQty();
      logger::ErrorFmt("Keeping position for %s from buy order %d (client order id %s) with quantity %s at price %s",
                       key, order.OrderID, order.ClientOrderID, position.Quantity, position.EntryPrice);
    }
    checkBalancesAfterOrder(key);
  }

  Positions.insert_or_assign(key, position);

  auto& movement = UpwardMovements[key];
  movement.HighPrice = pricePoint.AskPrice;
  movement.Timestamp = Now();
  movement.RoundsInRow++;
  movement.IsUpward = true;

  logger::InfoFmt("Opened position for %s: Entry=%.8f, Quantity=%.8f, USDC=%.2f", key, entryPrice, quantity,
                  cummulativeQuoteQty);
  if (tradeLogger) {
    logger::JournalNormalPositionOpened(*tradeLogger, key, pricePoint.AskPrice, position.Quantity, normal.USDCAmount,
                                        position.EntryTime);
  }
}

void TradingBot::closePosition(const std::string& symbolStr, const std::string& reason) {
  auto it = Positions.find(symbolStr);
  if (it == Positions.end() || it->second.Status != "OPEN") return;
  Position& position = it->second;

  auto symbol = ob->Find(symbolStr);
  if (!symbol) {
    logger::WarningFmt("Symbol %s not found in orderbook for position close", symbolStr);
    return;
  }
  auto ticker = symbol->Ticker();
  if (!ticker) {
    logger::WarningFmt("No book ticker data for %s during position close", symbolStr);
    return;
  }

  auto [exitPricePerUnit, perr] = utils::ParseFloat64(ticker->BidPrice);
  if (perr) {
    logger::ErrorFmt("Failed to parse current price for closing %s: %v", symbolStr, perr);
    return;
  }
  auto [entryPrice, eerr] = utils::ParseFloat64(position.EntryPrice);
  if (eerr) {
    logger::ErrorFmt("Failed to parse entry price for closing %s: %v", symbolStr, eerr);
    return;
  }
  auto [quantity, qerr] = utils::ParseFloat64(position.Quantity);
  if (qerr) {
    logger::ErrorFmt("Failed to parse quantity for closing %s: %v", symbolStr, qerr);
    return;
  }

  position.Status = "CLOSED";
  double totalUSDCSpent = quantity * entryPrice;
  double totalUSDCReceived = quantity * exitPricePerUnit;
  double profitAmount = totalUSDCReceived - totalUSDCSpent;
  double profitPercentage = profitAmount / totalUSDCSpent;
  position.ProfitPercentage = profitPercentage;
  position.ProfitAmount = profitAmount;

  ClosedPosition closed;
  closed.EntryPosition = position;
  closed.ClosingPrice = ticker->BidPrice;
  closed.ClosingTime = Now();
  closed.Profit = logger::Sprintf("%.6f", profitAmount);

  if (cfg.GeneralConfig->SimulationMode) {
    logSimulatedOrder(logger::Sprintf("Would execute sell order for %s: %v", symbolStr, position.Quantity));
  } else {
    auto [order, oerr] = NewMarketOrder(symbol->Pair, "SELL", quantity);
    if (oerr) {
      // The coins are still held; the position stays in the book, marked closed.
      logger::ErrorFmt("Failed to execute sell order for %s: %v", symbolStr, oerr);
      return;
    }
    position.Quantity = order.ExecutedQty();
    auto [executedQty, xerr] = utils::ParseFloat64(order.ExecutedQty());
    auto [quoteQty, cerr] = utils::ParseFloat64(order.CummulativeQuoteQty());
    if (xerr) {
      logger::ErrorFmt("Failed to parse executed quantity for %s: %v", symbolStr, xerr);
    } else if (cerr) {
      logger::ErrorFmt("Failed to parse cummulative quote quantity for %s: %v", symbolStr, cerr);
    } else {
      double actualExitPricePerUnit = quoteQty / executedQty;
      double realProfit = (actualExitPricePerUnit - entryPrice) * executedQty;
      closed.ClosingPrice = logger::Sprintf("%.8f", actualExitPricePerUnit);
      closed.Profit = logger::Sprintf("%.6f", realProfit);
    }
    if (xerr || cerr) {
      // The sell went through: the close is recorded with the book's figures.
      logger::ErrorFmt("Recording the close of %s (sell order %d, client order id %s) at the book's bid %s",
                       symbolStr, order.OrderID, order.ClientOrderID, ticker->BidPrice);
    }
    checkBalancesAfterOrder(symbolStr);
  }

  ClosedPositions[symbolStr].push_back(closed);
  Positions.erase(it);

  logger::InfoFmt("Closed position for %s: Entry=%.8f, Exit=%.8f, P&L=%.4f%% (%.2f USDC), Reason=%s", symbolStr,
                  entryPrice, exitPricePerUnit, profitPercentage * 100, profitAmount, coloredReason(reason));
  if (tradeLogger) {
    logger::JournalNormalPositionClosed(*tradeLogger, symbolStr, closed.EntryPosition.EntryPrice, ticker->BidPrice,
                                        closed.Profit, profitAmount, reason, closed.ClosingTime);
  }

  auto& movement = UpwardMovements[symbolStr];
  movement.IsUpward = false;
  movement.RoundsInRow = 0;
}

}  // namespace trading
