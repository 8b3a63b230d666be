#include <cmath>
#include <optional>

#include "arbitrage/decimal.h"
#include "arbitrage/order.h"
#include "arbitrage/orderbook.h"
#include "arbitrage/rounding.h"
#include "base/parse.h"
#include "base/text.h"
#include "logger/colors.h"
#include "logger/journal.h"
#include "logger/logger.h"
#include "trading/trading.h"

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

// The exit reason in its console colour.
std::string coloredReason(const std::string& reason) {
  if (reason == "TIMEOUT") return logger::Colored(logger::kBlue, reason);
  if (reason == "STOP_LOSS") return logger::Red(reason);
  if (reason == "PROFIT_TARGET") return logger::Green(reason);
  return reason;
}

// The bid and the position's entry price and quantity as numbers. On the first that does not
// parse, logs "Failed to parse <figure> for <subject>: <error>" and returns nothing.
std::optional<PositionFigures> readFigures(std::string_view bid, const Position& position,
                                           const std::string& subject) {
  auto [bidPrice, berr] = utils::ParseFloat64(bid);
  if (berr) {
    logger::ErrorFmt("Failed to parse current price for %s: %v", subject, berr);
    return std::nullopt;
  }
  auto [entryPrice, eerr] = utils::ParseFloat64(position.EntryPrice);
  if (eerr) {
    logger::ErrorFmt("Failed to parse entry price for %s: %v", subject, eerr);
    return std::nullopt;
  }
  auto [quantity, qerr] = utils::ParseFloat64(position.Quantity);
  if (qerr) {
    logger::ErrorFmt("Failed to parse quantity for %s: %v", subject, qerr);
    return std::nullopt;
  }
  return PositionFigures{bidPrice, entryPrice, quantity};
}

// The position's result at the bid, stored in its ProfitAmount and ProfitPercentage (fees not
// included): quantity x (bid - entry price), and that as a fraction of the cost.
void valueAtBid(Position& position, const PositionFigures& f) {
  double totalUSDCSpent = f.quantity * f.entryPrice;
  double totalUSDCReceived = f.quantity * f.bid;
  position.ProfitAmount = totalUSDCReceived - totalUSDCSpent;
  position.ProfitPercentage = position.ProfitAmount / totalUSDCSpent;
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
  // Closing removes entries, so walk a copy of the keys.
  std::vector<std::string> keys;
  keys.reserve(Positions.size());
  for (const auto& [key, position] : Positions) keys.push_back(key);

  for (const auto& key : keys) {
    auto it = Positions.find(key);
    if (it == Positions.end() || it->second.Status != kStatusOpen) continue;
    // The hold time needs no price: it is decided first.
    if (Now() - it->second.EntryTime > it->second.MaxHoldTime) {
      closePosition(key, "TIMEOUT");
      continue;
    }
    checkPosition(key, it->second);
  }
}

void TradingBot::checkPosition(const std::string& key, Position& position) {
  const auto& normal = *cfg.NormalConfig;
  auto symbol = ob->Find(key);
  if (!symbol) {
    logger::WarningFmt("Symbol %s not found in orderbook for position check", key);
    return;
  }
  auto ticker = symbol->Ticker();
  if (!ticker || symbol->PricesStale()) return;
  auto figures = readFigures(ticker->BidPrice, position, key);
  if (!figures) return;

  valueAtBid(position, *figures);
  // Copied out: a close removes the position.
  const double profitPercentage = position.ProfitPercentage;
  const double profitAmount = position.ProfitAmount;
  if (profitPercentage >= normal.TargetProfit) {
    closePosition(key, "PROFIT_TARGET");
  } else if (profitPercentage <= -normal.StopLoss) {
    closePosition(key, "STOP_LOSS");
  }

  if (cfg.GeneralConfig->VerboseLogging) {
    logger::DebugFmt("Position %s: Entry=%.8f, Current=%.8f, P&L=%.4f%% (%.2f USDC)", key, figures->entryPrice,
                     figures->bid, profitPercentage * 100, profitAmount);
  }
}

void TradingBot::openPosition(const currency::Pair& pair, const PricePoint& pricePoint) {
  const std::string key = arbitrage::PairKey(pair);
  auto opening = newPosition(key, pair, pricePoint);
  if (!opening) return;
  if (cfg.GeneralConfig->SimulationMode) {
    logSimulatedOrder(logger::Sprintf("Would execute buy order for %s: %v", key, opening->quantity));
  } else if (!executeBuy(key, pair, *opening)) {
    return;
  }
  Positions.insert_or_assign(key, opening->position);
  markUpward(key, pricePoint);
  reportOpened(key, *opening, pricePoint);
}

std::optional<TradingBot::Opening> TradingBot::newPosition(const std::string& key, const currency::Pair& pair,
                                                           const PricePoint& pricePoint) {
  const auto& normal = *cfg.NormalConfig;
  auto [entryPrice, perr] = utils::ParseFloat64(pricePoint.AskPrice);
  if (perr) {
    logger::ErrorFmt("Failed to parse entry price for %s: %v", key, perr);
    return std::nullopt;
  }
  auto symbol = ob->Find(key);
  if (!symbol) {
    logger::ErrorFmt("Symbol %s not found in orderbook for position open", key);
    return std::nullopt;
  }
  // No order for a symbol whose earlier order's outcome stayed unknown (said once, when it
  // happened).
  if (symbol->Halted.load(std::memory_order_relaxed)) return std::nullopt;
  // The signal's prices may be stale (the stream worker has warned): no position on them.
  if (symbol->PricesStale()) return std::nullopt;
  auto [quantity, serr] = arbitrage::StepSizeQuantityFloat(*symbol, normal.USDCAmount / entryPrice);
  if (serr) {
    logger::ErrorFmt("Failed to apply step size to quantity for %s: %v", key, serr);
    return std::nullopt;
  }

  Opening o;
  o.entryPrice = entryPrice;
  o.quantity = quantity;
  o.spent = normal.USDCAmount;
  o.position.Symbol = pair;
  o.position.EntryPrice = logger::Sprintf("%.8f", o.entryPrice);
  o.position.Quantity = fixedText(o.quantity, symbol->BasePrecision);
  o.position.EntryTime = Now();
  o.position.Status = std::string(kStatusOpen);
  o.position.MaxHoldTime = std::chrono::minutes(normal.MaxHoldTime);
  return o;
}

bool TradingBot::executeBuy(const std::string& key, const currency::Pair& pair, Opening& o) {
  auto placed = placeOrder(pair, "BUY", o.quantity);
  const client::OrderResponse& order = placed.response;
  const utils::Error& oerr = placed.err;
  if (oerr) {
    logger::ErrorFmt("Failed to execute buy order for %s: %v", key, oerr);
    return false;
  }
  // The coins are bought from here on: whatever the figures say, the position is kept.
  auto [executedQty, xerr] = utils::ParseFloat64(order.ExecutedQty());
  auto [quoteQty, cerr] = utils::ParseFloat64(order.CummulativeQuoteQty());
  if (xerr) logger::ErrorFmt("Failed to parse executed quantity for %s: %v", key, xerr);
  if (!xerr && cerr) logger::ErrorFmt("Failed to parse cummulative quote quantity for %s: %v", key, cerr);

  if (!xerr && !cerr && executedQty > 0) {
    o.position.Quantity = order.ExecutedQty();
    // A commission taken in the coin leaves less than executedQty to sell.
    // A looked-up order has no fills to read its commission from: take the fee rate.
    const double feeRate = placed.lookedUp ? cfg.GeneralConfig->FeeRate : 0;
    if (auto [net, nerr] = arbitrage::ReceivedAmount(order, pair, true, feeRate); !nerr && net.Float() < executedQty)
      o.position.SellQuantity = net.String();
    o.spent = quoteQty;
    o.position.EntryPrice = logger::Sprintf("%.8f", o.spent / executedQty);
  } else if (!xerr && executedQty <= 0) {
    // Nothing was filled (for example an expired order): there is nothing to hold.
    logger::ErrorFmt("Buy order %d for %s filled no quantity (status %s); no position opened", order.OrderID, key,
                     order.Status);
    checkBalancesAfterOrder(key);
    return false;
  } else {
    // Figures unreadable: track what is known, the executed quantity when it reads, else
    // the requested one, at the signal's price.
    if (!xerr) o.position.Quantity = order.ExecutedQty();
    logger::ErrorFmt("Keeping position for %s from buy order %d (client order id %s) with quantity %s at price %s", key,
                     order.OrderID, order.ClientOrderID, o.position.Quantity, o.position.EntryPrice);
  }
  checkBalancesAfterOrder(key);
  return true;
}

void TradingBot::markUpward(const std::string& key, const PricePoint& pricePoint) {
  auto& movement = UpwardMovements[key];
  movement.HighPrice = pricePoint.AskPrice;
  movement.Timestamp = Now();
  movement.RoundsInRow++;
  movement.IsUpward = true;
}

void TradingBot::reportOpened(const std::string& key, const Opening& o, const PricePoint& pricePoint) {
  logger::InfoFmt("Opened position for %s: Entry=%.8f, Quantity=%.8f, USDC=%.2f", key, o.entryPrice, o.quantity,
                  o.spent);
  if (tradeLogger) {
    logger::JournalNormalPositionOpened(*tradeLogger, key, pricePoint.AskPrice, o.position.Quantity,
                                        cfg.NormalConfig->USDCAmount, o.position.EntryTime);
  }
}

void TradingBot::closePosition(const std::string& symbolStr, const std::string& reason) {
  auto it = Positions.find(symbolStr);
  if (it == Positions.end() || it->second.Status != kStatusOpen) return;
  Position& position = it->second;

  auto symbol = ob->Find(symbolStr);
  if (!symbol) {
    logger::WarningFmt("Symbol %s not found in orderbook for position close", symbolStr);
    return;
  }
  if (!cfg.GeneralConfig->SimulationMode && symbol->Halted.load(std::memory_order_relaxed)) return;  // see openPosition
  // Not on prices that may be stale (the stream worker has warned); a later cycle closes it.
  if (symbol->PricesStale()) return;
  auto ticker = symbol->Ticker();
  if (!ticker) {
    logger::WarningFmt("No book ticker data for %s during position close", symbolStr);
    return;
  }
  auto figures = readFigures(ticker->BidPrice, position, "closing " + symbolStr);
  if (!figures) return;

  ClosedPosition closed = markClosed(position, *figures, ticker->BidPrice);
  if (cfg.GeneralConfig->SimulationMode) {
    logSimulatedOrder(logger::Sprintf("Would execute sell order for %s: %v", symbolStr, position.Quantity));
  } else if (!executeSell(symbolStr, symbol->Pair, *figures, ticker->BidPrice, position, closed)) {
    return;
  }
  // Reported from the bid in both modes; the closed record carries the executed figures.
  const double profitPercentage = position.ProfitPercentage;
  const double profitAmount = position.ProfitAmount;
  ClosedPositions[symbolStr].push_back(closed);
  Positions.erase(it);

  reportClosed(symbolStr, reason, *figures, profitPercentage, profitAmount, ticker->BidPrice, closed);
  clearUpward(symbolStr);
}

ClosedPosition TradingBot::markClosed(Position& position, const PositionFigures& figures, const std::string& bid) {
  position.Status = std::string(kStatusClosed);
  valueAtBid(position, figures);
  ClosedPosition closed;
  closed.EntryPosition = position;
  closed.ClosingPrice = bid;
  closed.ClosingTime = Now();
  closed.Profit = logger::Sprintf("%.6f", position.ProfitAmount);
  return closed;
}

bool TradingBot::executeSell(const std::string& key, const currency::Pair& pair, const PositionFigures& figures,
                             const std::string& bid, Position& position, ClosedPosition& closed) {
  double sellQuantity = figures.quantity;
  if (!position.SellQuantity.empty()) {
    auto [held, herr] = utils::ParseFloat64(position.SellQuantity);
    if (!herr) sellQuantity = held;
  }
  auto [order, oerr] = NewMarketOrder(pair, "SELL", sellQuantity);
  if (oerr) {
    // The coins are still held; the position stays in the book, marked closed.
    logger::ErrorFmt("Failed to execute sell order for %s: %v", key, oerr);
    return false;
  }
  position.Quantity = order.ExecutedQty();
  auto [executedQty, xerr] = utils::ParseFloat64(order.ExecutedQty());
  auto [quoteQty, cerr] = utils::ParseFloat64(order.CummulativeQuoteQty());
  if (xerr) {
    logger::ErrorFmt("Failed to parse executed quantity for %s: %v", key, xerr);
  } else if (cerr) {
    logger::ErrorFmt("Failed to parse cummulative quote quantity for %s: %v", key, cerr);
  } else {
    double actualExitPricePerUnit = quoteQty / executedQty;
    double realProfit = (actualExitPricePerUnit - figures.entryPrice) * executedQty;
    closed.ClosingPrice = logger::Sprintf("%.8f", actualExitPricePerUnit);
    closed.Profit = logger::Sprintf("%.6f", realProfit);
  }
  if (xerr || cerr) {
    // The sell went through: the close is recorded with the book's figures.
    logger::ErrorFmt("Recording the close of %s (sell order %d, client order id %s) at the book's bid %s", key,
                     order.OrderID, order.ClientOrderID, bid);
  }
  checkBalancesAfterOrder(key);
  return true;
}

void TradingBot::reportClosed(const std::string& key, const std::string& reason, const PositionFigures& figures,
                              double profitPercentage, double profitAmount, const std::string& bid,
                              const ClosedPosition& closed) {
  logger::InfoFmt("Closed position for %s: Entry=%.8f, Exit=%.8f, P&L=%.4f%% (%.2f USDC), Reason=%s", key,
                  figures.entryPrice, figures.bid, profitPercentage * 100, profitAmount, coloredReason(reason));
  if (tradeLogger) {
    logger::JournalNormalPositionClosed(*tradeLogger, key, closed.EntryPosition.EntryPrice, bid, closed.Profit,
                                        profitAmount, reason, closed.ClosingTime);
  }
}

void TradingBot::clearUpward(const std::string& key) {
  auto& movement = UpwardMovements[key];
  movement.IsUpward = false;
  movement.RoundsInRow = 0;
}

}  // namespace trading
