#include <algorithm>
#include <cmath>
#include <optional>

#include "arbitrage/decimal.h"
#include "arbitrage/exits.h"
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

// The average price of a sale as "%.8f"; when its figures do not read, the entry price (said at
// error level).
std::string salePriceText(const client::OrderResponse& r, const Position& position) {
  auto [executed, xerr] = utils::ParseFloat64(r.ExecutedQty());
  auto [quote, qerr] = utils::ParseFloat64(r.CummulativeQuoteQty());
  if (!xerr && !qerr && executed > 0) return logger::Sprintf("%.8f", quote / executed);
  logger::ErrorFmt("No price for the sale of %s; recording it at the entry price", arbitrage::PairKey(position.Symbol));
  return position.EntryPrice;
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
  if (cfg.GeneralConfig->SimulationMode) return;  // no account behind a simulated order
  const auto& normal = *cfg.NormalConfig;
  std::vector<std::string> assets = normal.QuoteAssets;
  assets.push_back(normal.BaseAsset);
  if (auto err = CheckBalances(assets); err) {
    logger::ErrorFmt("Failed to check account balances for %s: %v", key, err);
  }
}

void TradingBot::checkExistingPositions() {
  resolvePendingBuys();
  // Closing removes entries, so walk a copy of the keys.
  std::vector<std::string> keys;
  keys.reserve(Positions.size());
  for (const auto& [key, position] : Positions) keys.push_back(key);

  for (const auto& key : keys) {
    auto it = Positions.find(key);
    if (it == Positions.end() || it->second.Status != kStatusOpen) continue;
    if (Now() < it->second.NextSellAttempt) continue;  // a failed sell waits out its back-off
    // The hold time needs no price: it is decided first.
    if (Now() - it->second.EntryTime > it->second.MaxHoldTime) {
      closePosition(key, "TIMEOUT");
      continue;
    }
    checkPosition(key, it->second);
  }
}

std::string TradingBot::exitBid(const arbitrage::Symbol& symbol, const std::string& key) const {
  if (!symbol.PricesStale()) {
    auto ticker = symbol.Ticker();
    return ticker ? ticker->BidPrice : std::string();
  }
  // The stream is down or not yet refreshed: ask the exchange for this symbol's price.
  auto [ticker, err] =
      FetchTicker ? FetchTicker(key) : utils::Result<client::BookTicker>{{}, utils::Error("no exchange client")};
  if (!err && !ticker.BidPrice.empty()) return ticker.BidPrice;
  logger::WarningFmt("No fresh price for %s (its stream prices may be stale, and the exchange's book ticker gave "
                     "none: %v); only its holding time is checked",
                     key, err ? err : utils::Error("no bid"));
  return {};
}

void TradingBot::checkPosition(const std::string& key, Position& position) {
  const auto& normal = *cfg.NormalConfig;
  auto symbol = ob->Find(key);
  if (!symbol) {
    logger::WarningFmt("Symbol %s not found in orderbook for position check", key);
    return;
  }
  const std::string bid = exitBid(*symbol, key);
  if (bid.empty()) return;
  auto figures = readFigures(bid, position, key);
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
  if (cfg.GeneralConfig->SimulationMode)
    logSimulatedOrder(logger::Sprintf("Would execute buy order for %s: %v", key, opening->quantity));
  if (sendsOrders() && !executeBuy(key, pair, *opening)) return;
  Positions.insert_or_assign(key, opening->position);
  persist(opening->orderId);  // the position replaces its buy's record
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
  // happened), nor beside a buy whose outcome is still being looked up.
  if (symbol->Halted.load(std::memory_order_relaxed)) return std::nullopt;
  if (std::any_of(PendingBuys.begin(), PendingBuys.end(),
                  [&](const utils::UnknownOrder& o) { return o.Symbol == key; }))
    return std::nullopt;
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
  auto placed = placeOrder(recordingGateway(), pair, "BUY", o.quantity);
  const client::OrderResponse& order = placed.response;
  const utils::Error& oerr = placed.err;
  o.orderId = placed.clientOrderId;
  if (oerr && placed.unknown) {
    // The coins may have been bought: the order is looked up again every cycle.
    logger::ErrorFmt("Failed to execute buy order for %s: %v; its outcome is looked up again each cycle", key, oerr);
    PendingBuys.push_back(utils::UnknownOrder{std::string(utils::kNormalOwner), key, "BUY", placed.clientOrderId,
                                              placed.quantity, Now()});
    return false;
  }
  if (oerr) {
    logger::ErrorFmt("Failed to execute buy order for %s: %v", key, oerr);
    persist(placed.clientOrderId);  // settled: nothing bought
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
    o.position.Cost = quoteQty;
    o.entryPrice = o.spent / executedQty;
    o.quantity = executedQty;
    o.position.EntryPrice = logger::Sprintf("%.8f", o.entryPrice);
  } else if (!xerr && executedQty <= 0) {
    // Nothing was filled (for example an expired order): there is nothing to hold.
    logger::ErrorFmt("Buy order %d for %s filled no quantity (status %s); no position opened", order.OrderID, key,
                     order.Status);
    persist(placed.clientOrderId);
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

  const bool live = !cfg.GeneralConfig->SimulationMode;
  const bool sends = sendsOrders();
  auto symbol = ob->Find(symbolStr);
  if (!symbol && sends) {
    // Coins are held but cannot be sold through this book: said at error level, after a back-off.
    sellFailed(symbolStr, position, utils::Error(logger::Sprintf("symbol %s not found in orderbook", symbolStr)));
    return;
  }
  if (!symbol) {
    logger::WarningFmt("Symbol %s not found in orderbook for position close", symbolStr);
    return;
  }
  std::string bid = exitBid(*symbol, symbolStr);
  if (bid.empty() && !live) {
    // Simulation sells nothing: the last price seen stands in.
    auto ticker = symbol->Ticker();
    if (ticker) bid = ticker->BidPrice;
  }
  if (bid.empty() && !live) {
    logger::WarningFmt("No book ticker data for %s during position close", symbolStr);
    return;
  }
  auto figures = readFigures(bid.empty() ? "0" : bid, position, "closing " + symbolStr);
  if (!figures) return;

  client::OrderResponse sold;
  std::string saleOrderId;
  if (!live)
    logSimulatedOrder(logger::Sprintf("Would execute sell order for %s: %v", symbolStr, position.Quantity));
  const double held = position.SellQuantity.empty() ? figures->quantity
                                                    : utils::ParseFloat64(position.SellQuantity).value;
  double share = 1;
  if (!sends) {
    // An instant simulation sells at the bid.
  } else if (!sellPosition(symbolStr, *symbol, position, *figures, sold, saleOrderId)) {
    return;  // still held: retried after its back-off
  } else {
    share = arbitrage::SoldShare(*symbol, held, sold.ExecutedQty(), arbitrage::AveragePrice(sold));
    if (bid.empty()) {
      // A timeout without any price: the sale tells what it was worth.
      bid = salePriceText(sold, position);
      figures->bid = utils::ParseFloat64(bid).value;
    }
  }
  ClosedPosition closed = markClosed(position, *figures, bid);
  if (sends) applySale(symbolStr, *figures, bid, position, closed, sold, share);
  if (share < 1) {
    keepRest(symbolStr, position, *figures, held, share, sold, saleOrderId);
    ClosedPositions[symbolStr].push_back(closed);
    // The part sold, valued at the bid as a whole close is.
    reportClosed(symbolStr, reason, *figures, position.ProfitPercentage, position.ProfitAmount * share, bid, closed);
    return;
  }
  // Reported from the bid in both modes; the closed record carries the executed figures.
  const double profitPercentage = position.ProfitPercentage;
  const double profitAmount = position.ProfitAmount;
  ClosedPositions[symbolStr].push_back(closed);
  Positions.erase(it);
  persist(saleOrderId);

  reportClosed(symbolStr, reason, *figures, profitPercentage, profitAmount, bid, closed);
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

bool TradingBot::sellPosition(const std::string& key, const arbitrage::Symbol& symbol, Position& position,
                              const PositionFigures& figures, client::OrderResponse& sold,
                              std::string& clientOrderId) {
  if (!position.PendingSell.empty()) {
    if (pendingSellExecuted(key, position, sold, clientOrderId)) return true;
    if (!position.PendingSell.empty()) return false;  // still unknown: never sold twice
  }
  if (symbol.Halted.load(std::memory_order_relaxed))
    logger::WarningFmt("%s is halted (an earlier order's outcome is unknown or its coins could not be sold back): "
                       "no new position is opened on it, but this position's coins are sold all the same",
                       key);
  double sellQuantity = figures.quantity;
  if (!position.SellQuantity.empty()) {
    auto [held, herr] = utils::ParseFloat64(position.SellQuantity);
    if (!herr) sellQuantity = held;
  }
  auto order = arbitrage::ExitSale(recordingGateway(), symbol, sellQuantity, orderStyle());
  utils::Error err = order.err;
  auto [executed, xerr] = utils::ParseFloat64(order.response.ExecutedQty());
  // Nothing sold (an expired order): the coins are still held.
  if (!err && !xerr && executed <= 0) err = utils::Error("order filled no quantity");
  if (err) {
    if (order.unknown) {
      position.PendingSell = order.clientOrderId;  // its record stays in the state file
      persist();
    } else {
      persist(order.clientOrderId);  // settled: nothing sold
    }
    sellFailed(key, position, err);
    return false;
  }
  sold = std::move(order.response);
  clientOrderId = order.clientOrderId;
  return true;
}

void TradingBot::applySale(const std::string& key, const PositionFigures& figures, const std::string& bid,
                           Position& position, ClosedPosition& closed, const client::OrderResponse& order,
                           double share) {
  position.Quantity = order.ExecutedQty();
  auto [executedQty, xerr] = utils::ParseFloat64(order.ExecutedQty());
  auto [quoteQty, cerr] = utils::ParseFloat64(order.CummulativeQuoteQty());
  if (xerr) {
    logger::ErrorFmt("Failed to parse executed quantity for %s: %v", key, xerr);
  } else if (cerr) {
    logger::ErrorFmt("Failed to parse cummulative quote quantity for %s: %v", key, cerr);
  } else {
    double actualExitPricePerUnit = quoteQty / executedQty;
    // What the sale put in the account, the fee taken (a looked-up sale without fills: at the
    // fee rate), against what the coins sold cost.
    auto [proceeds, perr] =
        arbitrage::ReceivedAmount(order, position.Symbol, false, cfg.GeneralConfig->FeeRate);
    const double cost = position.Cost > 0 ? position.Cost : figures.entryPrice * figures.quantity;
    double realProfit = (perr ? quoteQty : proceeds.Float()) - cost * share;
    closed.ClosingPrice = logger::Sprintf("%.8f", actualExitPricePerUnit);
    closed.Profit = logger::Sprintf("%.6f", realProfit);
  }
  if (xerr || cerr) {
    // The sell went through: the close is recorded with the book's figures.
    logger::ErrorFmt("Recording the close of %s (sell order %d, client order id %s) at the book's bid %s", key,
                     order.OrderID, order.ClientOrderID, bid);
  }
  checkBalancesAfterOrder(key);
}

void TradingBot::keepRest(const std::string& key, Position& position, const PositionFigures& figures, double held,
                          double share, const client::OrderResponse& sold, const std::string& saleOrderId) {
  position.Status = std::string(kStatusOpen);
  position.Quantity = arbitrage::PlainFloatText(figures.quantity * (1 - share));
  position.Cost *= 1 - share;
  position.SellQuantity = arbitrage::PlainFloatText(arbitrage::SaleRest(held, sold.ExecutedQty()));
  persist(saleOrderId);
  logger::WarningFmt("The sale of %s sold %s of %s; the rest stays held", key, sold.ExecutedQty(),
                     arbitrage::PlainFloatText(held));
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
