// Live triangle execution: three market orders in a row, the amount coming out of
// each leg carried into the next, the MARKET_LOT_SIZE check before every leg and the
// reversal of the last executed leg when the next one would break it.
#include "arbitrage/execute.h"

#include <string>

#include "arbitrage/decimal.h"
#include "arbitrage/order.h"
#include "arbitrage/rounding.h"
#include "base/text.h"
#include "client/client.h"
#include "logger/colors.h"
#include "logger/format.h"
#include "logger/logger.h"
#include "utils/balances.h"
#include "base/parse.h"

namespace arbitrage {

namespace {

utils::Error noTicker(const Path& path) {
  return utils::Error(logger::Sprintf("no book ticker data available for symbol %s", path.key));
}

// The leg's symbol, from the order book.
std::shared_ptr<Symbol> legSymbol(Orderbook& ob, const Path& path) {
  return ob.Find(path.key);
}

// The base quantity that quoteAmount buys at the symbol's best ask, cut to the lot step.
utils::Result<double> buyBackQuantity(const Symbol& sym, const Path& path, double quoteAmount) {
  auto ticker = sym.Ticker();
  if (!ticker) return {0, noTicker(path)};
  auto [ask, askErr] = Decimal::Parse(ticker->AskPrice);
  if (askErr) return {0, askErr};
  auto [amount, convErr] = Decimal::FromFloat(quoteAmount);
  if (convErr) return {0, convErr};
  auto [base, divErr] = amount.Div(ask);
  if (divErr) return {0, divErr};
  auto [rounded, roundErr] = StepSizeQuantity(sym, base);
  if (roundErr) return {0, roundErr};
  return utils::ParseFloat64(rounded.StringFixed(sym.BasePrecision));
}

}  // namespace

utils::Result<client::OrderResponse> Path::Execute(client::Client& c, const Symbol& sym, double amount) const {
  auto ticker = sym.Ticker();
  if (!ticker) return {{}, noTicker(*this)};

  auto [amountDec, convErr] = Decimal::FromFloat(amount);
  if (convErr) return {{}, convErr};

  Decimal base;
  double quoteQty = amount;
  const std::string& priceText = buy ? ticker->AskPrice : ticker->BidPrice;
  auto [price, priceErr] = Decimal::Parse(priceText);
  if (priceErr) return {{}, priceErr};
  if (buy) {
    auto [q, divErr] = amountDec.Div(price);
    if (divErr) return {{}, divErr};
    base = q;
  } else {
    base = amountDec;
    auto [proceeds, mulErr] = amountDec.Mul(price);
    if (mulErr) return {{}, mulErr};
    quoteQty = proceeds.Float();
  }
  const double baseQty = base.Float();

  logger::Log()
      .Info()
      .Str("symbol", key)
      .Float("quoteQty", quoteQty)
      .Float("baseQty", baseQty)
      .Str("price", priceText)
      .Msg(logger::Sprintf("%sing %s %s for %g %s - price: %s", Direction, base.String(),
                           logger::Colored(logger::kCyan, utils::Upper(Pair.Base.Symbol)), quoteQty,
                           logger::Colored(logger::kCyan, utils::Upper(Pair.Quote.Symbol)), priceText));

  auto [rounded, roundErr] = StepSizeQuantity(sym, base);
  if (roundErr) return {{}, roundErr};
  auto [quantity, parseErr] = utils::ParseFloat64(rounded.StringFixed(sym.BasePrecision));
  if (parseErr) return {{}, parseErr};

  // Any direction other than BUY is a sale.
  return NewMarketOrder(c, sym.Pair, buy ? "BUY" : "SELL", quantity);
}

utils::Result<bool> checkMarketLotSize(const Symbol& symbol, const Path& path, double amount) {
  const std::string& maxText = symbol.Filter.MarketLotSize.MaxQty;
  if (maxText.empty()) return {true, {}};
  auto [maxQty, maxErr] = Decimal::Parse(maxText);
  if (maxErr) return {false, maxErr};
  auto [quantity, convErr] = Decimal::FromFloat(amount);
  if (convErr) return {false, convErr};

  if (path.buy) {
    // A quote amount to spend: its base quantity at the best ask.
    auto ticker = symbol.Ticker();
    if (!ticker) return {true, {}};
    auto [ask, askErr] = Decimal::Parse(ticker->AskPrice);
    if (askErr) return {false, askErr};
    auto [base, divErr] = quantity.Div(ask);
    if (divErr) return {false, divErr};
    quantity = base;
  }
  if (quantity > maxQty)
    return {false, utils::Error(logger::Sprintf("quantity %s is larger than MARKET_LOT_SIZE maxQuantity %s",
                                                quantity.String(), maxQty.String()))};
  return {true, {}};
}

utils::Result<client::OrderResponse> tryExecutePathWithRollback(client::Client& c, const Symbol& prevSymbol,
                                                                const Path& prevPath, const Symbol& symbol,
                                                                const Path& path, std::string_view amountText,
                                                                bool carriedIsProceeds) {
  auto [amount, parseErr] = utils::ParseFloat64(amountText);
  if (parseErr) return {{}, parseErr};

  auto [fits, checkErr] = checkMarketLotSize(symbol, path, amount);
  if (fits && !checkErr) return path.Execute(c, symbol, amount);

  // The quantity named in the warning.
  std::string shown;
  if (path.buy) {
    auto ticker = symbol.Ticker();
    if (!ticker) return {{}, noTicker(path)};
    auto [bid, bidErr] = Decimal::Parse(ticker->BidPrice);
    if (bidErr) return {{}, bidErr};
    auto [amountDec, convErr] = Decimal::FromFloat(amount);
    if (convErr) return {{}, convErr};
    auto [q, divErr] = amountDec.Div(bid);
    if (divErr) return {{}, divErr};
    shown = q.String();
  }
  logger::WarningFmt(
      "Path of triangle %s has quantity %s larger than MARKET_LOT_SIZE maxQuantity. Rolling back executed trades and "
      "discarding triangle.",
      path.key, shown);

  // Reverse the previous leg only: sell what it bought, buy back what it sold.
  const std::string side = prevPath.buy ? "SELL" : "BUY";
  double quantity = amount;
  if (!prevPath.buy && carriedIsProceeds) {
    // The carried amount is the sale's proceeds in the quote currency; the order
    // needs the base quantity they buy back at the best ask.
    auto [back, backErr] = buyBackQuantity(prevSymbol, prevPath, amount);
    if (backErr) {
      logger::Log()
          .Error()
          .Str("symbol", prevPath.key)
          .Str("side", side)
          .Err(backErr)
          .Msg("Rollback order not placed; the executed leg was not reversed");
      return {{}, checkErr};
    }
    quantity = back;
  }
  auto [resp, orderErr] = NewMarketOrder(c, prevSymbol.Pair, side, quantity);
  if (orderErr) {
    // The coins of the executed leg stay where they are: say so loudly.
    logger::Log()
        .Error()
        .Str("symbol", prevPath.key)
        .Str("side", side)
        .Str("quantity", PlainFloatText(quantity))
        .Err(orderErr)
        .Msg("Rollback order failed; the executed leg was not reversed");
  }
  return {{}, checkErr};
}

utils::Result<bool> Triangle::Execute(Orderbook& ob, double usdcAmount) {
  if (OnCooldown.load(std::memory_order_acquire)) return {true, {}};
  // Orders are for live mode only; the gating never calls this in simulation.
  if (ob.Config.GeneralConfig->SimulationMode)
    return {false, utils::Error(logger::Sprintf("triangle %s not executed: simulation mode", name_))};
  if (!ob.Client) return {false, utils::Error("no exchange client")};
  client::Client& c = *ob.Client;

  auto symA = legSymbol(ob, *PathA);
  if (!symA) return {false, utils::Error(logger::Sprintf("symbol %s not found in orderbook", PathA->key))};

  auto [fits, checkErr] = checkMarketLotSize(*symA, *PathA, usdcAmount);
  if (checkErr || !fits) {
    logger::WarningFmt(
        "First path of triangle %s has quantity %g larger than MARKET_LOT_SIZE maxQuantity. Discarding triangle.",
        PathA->key, usdcAmount);
    return {false, checkErr};
  }

  auto [respA, errA] = PathA->Execute(c, *symA, usdcAmount);
  if (errA) return {false, errA};
  std::string carried = respA.ExecutedQty();
  bool carriedIsProceeds = false;  // A's executed quantity, whatever its direction

  std::shared_ptr<Symbol> prevSym = symA;
  const Path* prevPath = PathA.get();
  for (const Path* path : {PathB.get(), PathC.get()}) {
    auto sym = legSymbol(ob, *path);
    if (!sym) return {false, utils::Error(logger::Sprintf("symbol %s not found in orderbook", path->key))};
    auto [resp, err] = tryExecutePathWithRollback(c, *prevSym, *prevPath, *sym, *path, carried, carriedIsProceeds);
    if (err) return {false, err};
    if (path == PathB.get()) {
      carriedIsProceeds = PathB->Pair.Quote.Symbol == PathC->Pair.Base.Symbol;
      carried = carriedIsProceeds ? resp.CummulativeQuoteQty() : resp.ExecutedQty();
    }
    prevSym = sym;
    prevPath = path;
  }

  logger::Info(logger::Green("Triangle " + name_ + " executed!"));
  Cooldown(CooldownLength);

  auto [balance, balErr] = utils::CheckUSDCBalance(c);
  if (balErr) {
    logger::Error(balErr);
  } else if (balance) {
    logger::Info(logger::Colored(logger::kBlue, logger::Sprintf("The account has %s USDC", balance->Free)));
  }
  return {false, {}};
}

}  // namespace arbitrage
