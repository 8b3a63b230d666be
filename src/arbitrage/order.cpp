/*
 * Places market orders through an OrderGateway and turns each exchange answer into an
 * OrderOutcome. The flow runs in order: a quantity is rounded (lotStepQuantity or
 * stepThenPrecision), then prepare checks the halt and draws a client order id, then send calls
 * Place once, then SettleMarketOrder hands a lost answer to lookUp. lookUp polls the gateway's
 * Lookup with doubling waits. If the outcome stays unknown, it halts the symbol through
 * Symbol::Halt, which makes later prepare calls refuse until the cause is lifted. The remaining
 * functions read a settled response: the order line, the amount received net of commission, and
 * the average price.
 */
#include "arbitrage/order.h"

#include <atomic>
#include <cstdio>
#include <random>
#include <thread>

#include "arbitrage/orderbook.h"
#include "arbitrage/rounding.h"
#include "base/parse.h"
#include "base/text.h"
#include "client/client.h"
#include "logger/colors.h"
#include "logger/events.h"
#include "logger/format.h"
#include "logger/logger.h"

namespace arbitrage {

namespace {

// The commission of an order's fills charged in asset (letter case ignored).
utils::Result<Decimal> commissionIn(const client::OrderResponse& r, std::string_view asset) {
  // Starts at zero, so an order with no fills in the asset, or no fills at all, yields zero
  // commission.
  Decimal total;
  const std::string wanted = utils::Upper(asset);
  for (const auto& fill : r.Fills) {
    // Fills charged in another asset are skipped; a buy that pays its fee in the base adds nothing
    // to a quote-asset total.
    if (utils::Upper(fill.CommissionAsset) != wanted) continue;
    // One unreadable commission fails the whole sum rather than undercounting it.
    auto [c, err] = Decimal::Parse(fill.Commission);
    if (err) return {Decimal(), err};
    auto [sum, addErr] = total.Add(c);
    if (addErr) return {Decimal(), addErr};
    total = sum;
  }
  return utils::Ok(total);
}

// The quantity to send: down to the lot step, written with the base precision, read back.
utils::Result<double> lotStepQuantity(const Symbol& sym, const Decimal& quantity) {
  // Rounds down in exact decimals first, so the fixed text written next never exceeds the
  // step-aligned quantity.
  auto [rounded, err] = StepSizeQuantity(sym, quantity);
  if (err) return {0, err};
  return utils::ParseFloat64(rounded.StringFixed(sym.BasePrecision));
}

// Normal mode's rounding: the float rounding to the step, then the text at base precision
// (rounded to nearest) read back.
utils::Result<double> stepThenPrecision(const Symbol& sym, double quantity) {
  auto [validatedQty, serr] = StepSizeQuantityFloat(sym, quantity);
  if (serr) return {0, utils::Error(logger::Sprintf("failed to apply step size to quantity: %v", serr))};
  const int precision = sym.BasePrecision;
  std::string quantityStr;
  // The format is built at run time: precision 3 gives "%.3f", so 0.12349 becomes "0.123", rounded
  // to nearest rather than down.
  if (precision >= 0) quantityStr = logger::Sprintf("%." + std::to_string(precision) + "f", validatedQty);
  auto [formattedQty, ferr] = utils::ParseFloat64(quantityStr);
  // With a negative precision the text stays empty; an error is forced whatever ParseFloat64 makes
  // of it, so no quantity goes out.
  if (precision < 0 && !ferr) ferr = utils::Error("negative base precision");
  if (ferr) return {0, utils::Error(logger::Sprintf("failed to format quantity with correct precision: %v", ferr))};
  return utils::Ok(formattedQty);
}

// Order states after which nothing more happens to an order.
bool finalState(std::string_view status) {
  return status == "FILLED" || status == "CANCELED" || status == "EXPIRED" || status == "REJECTED" ||
         status == "EXPIRED_IN_MATCH";
}

bool filledSome(const client::OrderResponse& r) {
  // An unreadable executed quantity counts as nothing filled, which lookUp reports as not
  // executed.
  auto [executed, err] = Decimal::Parse(r.ExecutedQty());
  return !err && executed.Sign() > 0;
}

// The trades of a looked-up order as its fills; they must be the order's and add up to its
// executed quantity. An error when they cannot be had.
utils::Error fillsFromTrades(const OrderGateway& gw, const std::string& symbol, client::OrderResponse& r) {
  if (!gw.Trades) return utils::Error("no trade lookup");
  auto [trades, err] = gw.Trades(symbol, r.OrderID);
  if (err) return err;
  std::vector<client::Fill> fills;
  Decimal total;
  for (const auto& t : trades) {
    // Trades of other orders are skipped, so a wider answer from the gateway cannot add foreign
    // fills.
    if (t.OrderID != r.OrderID) continue;
    auto [qty, qtyErr] = Decimal::Parse(t.Quantity);
    if (qtyErr) return qtyErr;
    auto [sum, addErr] = total.Add(qty);
    if (addErr) return addErr;
    total = sum;
    fills.push_back(client::Fill{t.Price, t.Quantity, t.Commission, t.CommissionAsset, t.ID});
  }
  auto [executed, execErr] = Decimal::Parse(r.ExecutedQty());
  if (execErr) return execErr;
  // All or nothing: trades of 0.3 and 0.2 for an executed 0.5 become the fills, but a partial set
  // leaves r.Fills empty, so ReceivedAmount falls back to the fee rate.
  if (fills.empty() || total != executed)
    return utils::Error(logger::Sprintf("its trades add up to %s of the %s executed", total.String(),
                                        executed.String()));
  r.Fills = std::move(fills);
  return {};
}

// The order whose answer was lost, looked up until the exchange tells what became of it.
// Never sends the order again.
OrderOutcome lookUp(const OrderGateway& gw, const Symbol& sym, std::string_view side, OrderOutcome out,
                    const client::OrderReply& lost) {
  const std::string symbol = PairKey(sym.Pair);
  logger::Log()
      .Warn()
      .Str("client_order_id", out.clientOrderId)
      .Str("symbol", symbol)
      .Str("side", side)
      .Str("quantity", out.quantity)
      .Err(lost.err)
      .Msg(logger::Sprintf("No answer to order %s; looking it up", out.clientOrderId));
  const auto start = std::chrono::steady_clock::now();
  // With the default timing the waits run 250, 500, 1000, 2000, then 4000 ms. Ignoring call time,
  // lookups happen at 0, 0.25, 0.75, 1.75, 3.75 and 7.75 s, then every 4 s up to 27.75 s. There
  // 27.75 + 4 exceeds 30 s, so the loop stops after 11 lookups.
  auto wait = gw.timing.firstWait;
  utils::Error last = lost.err;
  for (;;) {
    // A missing Lookup gives an error reply, so the loop still runs to its limit and ends as
    // unknown.
    client::OrderReply r = gw.Lookup ? gw.Lookup(symbol, out.clientOrderId)
                                     : client::OrderReply{{}, utils::Error("no order lookup"), true, 0};
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Only a final status settles the order; a successful lookup of a still open order waits like
    // an error.
    if (!r.err && finalState(r.value.Status)) {
      if (filledSome(r.value)) {
        out.response = std::move(r.value);
        out.lookedUp = true;
        // Fills are fetched from trades only when the lookup's response has none, so their real
        // prices and commission reach ReceivedAmount and OrderLine.
        if (out.response.Fills.empty()) {
          if (auto err = fillsFromTrades(gw, symbol, out.response))
            logger::Log()
                .Warn()
                .Str("client_order_id", out.clientOrderId)
                .Str("symbol", symbol)
                .Err(err)
                .Msg(logger::Sprintf("Trades of order %s not read; its commission is taken as the fee rate",
                                     out.clientOrderId));
        }
        return out;
      }
      // A final status with nothing executed, such as EXPIRED, is an ordinary error carrying the
      // original send error.
      out.err = utils::Error(logger::Sprintf("order %s was not executed (status %s): %s", out.clientOrderId,
                                             r.value.Status, lost.err.Text()));
      return out;
    }
    // An order the exchange does not know is taken as never executed only after absentFor; before
    // that it may not be registered yet, so polling continues.
    if (r.NoSuchOrder() && elapsed >= gw.timing.absentFor) {
      out.err = utils::Error(logger::Sprintf("order %s was not executed (the exchange does not know it): %s",
                                             out.clientOrderId, lost.err.Text()));
      return out;
    }
    // The latest lookup error is kept for the final log, while the returned error keeps the
    // send's.
    if (r.err) last = r.err;
    // Stops before a sleep that would overrun the limit rather than after it.
    if (elapsed + wait > gw.timing.limit) break;
    std::this_thread::sleep_for(wait);
    wait = std::min(wait * 2, gw.timing.longestWait);
  }
  // Nobody can tell yet: stop trading the symbol rather than guess, until the owner of the
  // order learns its outcome (and lifts this halt).
  sym.Halt(out.clientOrderId);
  out.unknown = true;
  out.err = utils::Error(logger::Sprintf("outcome of order %s unknown: %s", out.clientOrderId, lost.err.Text()));
  logger::Log()
      .Error()
      .Str("client_order_id", out.clientOrderId)
      .Str("symbol", symbol)
      .Str("side", side)
      .Str("quantity", out.quantity)
      .Err(last)
      .Msg(logger::Sprintf("Outcome of order %s unknown; %s is not traded until it is known", out.clientOrderId,
                           symbol));
  logger::AnnounceHalt(symbol, out.err.Text());
  return out;
}

// The first half of sending the rounded quantity: a halted symbol gets nothing; otherwise the
// quantity's text and a new client order id.
OrderOutcome prepare(const Symbol& sym, double quantity, const OrderStyle& style) {
  OrderOutcome out;
  // Checked before an id is drawn, so a refused order uses no counter value; recovery styles set
  // whileHalted to pass.
  if (sym.Halted.load(std::memory_order_relaxed) && !style.whileHalted) {
    out.err = utils::Error(logger::Sprintf("%s is halted: an earlier order's outcome is not known yet or its coins "
                                           "are not sold back yet",
                                           PairKey(sym.Pair)));
    return out;
  }
  out.quantity = PlainFloatText(quantity);
  out.clientOrderId = NewClientOrderID();
  return out;
}

// Sends the rounded quantity and logs as the style says.
OrderOutcome send(const OrderGateway& gw, const Symbol& sym, std::string_view side, double quantity,
                  const OrderStyle& style) {
  OrderOutcome out = prepare(sym, quantity, style);
  if (out.err) return out;
  if (!gw.Place) {
    out.err = utils::Error("no exchange client");
    // The grid style logs null even for a missing client, as it does for any failed attempt.
    if (style.dump == OrderStyle::Dump::kAlways) logger::Info("null");
    return out;
  }
  // Place is called exactly once; anything further happens only as lookups inside
  // SettleMarketOrder.
  client::OrderReply reply = gw.Place(PairKey(sym.Pair), side, out.quantity, out.clientOrderId);
  return SettleMarketOrder(gw, sym, side, std::move(out), std::move(reply), style);
}

}  // namespace

std::string NewClientOrderID() {
  // The prefix is built once per process by a static initialiser; the buffer fits "vm", eight hex
  // digits and the terminator.
  static const std::string run = [] {
    std::random_device rd;
    char buf[16];
    std::snprintf(buf, sizeof buf, "vm%08x", static_cast<unsigned>(rd()));
    return std::string(buf);
  }();
  static std::atomic<uint64_t> next{0};
  // Pre-increment makes the first id end in -1; the atomic counter keeps ids distinct across
  // threads.
  return run + "-" + std::to_string(++next);
}

OrderGateway ClientGateway(client::Client& c) {
  OrderGateway gw;
  // Captures the client by reference, so the gateway must not outlive it.
  gw.Place = [&c](std::string_view symbol, std::string_view side, std::string_view quantity,
                  std::string_view clientOrderId) { return c.CreateMarketOrder(symbol, side, quantity, clientOrderId); };
  gw.Lookup = [&c](std::string_view symbol, std::string_view clientOrderId) {
    return c.GetOrder(symbol, clientOrderId);
  };
  gw.Trades = [&c](std::string_view symbol, int64_t orderId) { return c.GetMyTrades(symbol, orderId); };
  return gw;
}

OrderGateway ClientGateway(std::shared_ptr<client::Client> c) {
  if (c) {
    // Each function of the by-reference gateway is wrapped in a lambda that also holds a copy of
    // the shared pointer, so the client lives as long as any copy of the gateway.
    OrderGateway gw = ClientGateway(*c);
    // Keep the client alive as long as the gateway.
    gw.Place = [c, place = gw.Place](std::string_view symbol, std::string_view side, std::string_view quantity,
                                     std::string_view clientOrderId) {
      return place(symbol, side, quantity, clientOrderId);
    };
    gw.Lookup = [c, lookup = gw.Lookup](std::string_view symbol, std::string_view clientOrderId) {
      return lookup(symbol, clientOrderId);
    };
    gw.Trades = [c, trades = gw.Trades](std::string_view symbol, int64_t orderId) { return trades(symbol, orderId); };
    return gw;
  }
  // Without a client only Place is set; its reply is not marked unknown, so no lookup is attempted
  // and the empty Lookup and Trades are never reached.
  OrderGateway gw;
  gw.Place = [](std::string_view, std::string_view, std::string_view, std::string_view) {
    return client::OrderReply{{}, utils::Error("no exchange client"), false, 0};
  };
  return gw;
}

OrderOutcome NewMarketOrder(const OrderGateway& gw, const Symbol& sym, std::string_view side, const Decimal& quantity,
                            const OrderStyle& style) {
  // Normal mode rounds in floats, so the decimal goes to the float overload, which sends other
  // styles back here; each hand-off depends on the rounding, so neither loops.
  if (style.rounding == OrderStyle::Rounding::kLotStepThenPrecision)
    return NewMarketOrder(gw, sym, side, quantity.Float(), style);
  auto [q, err] = lotStepQuantity(sym, quantity);
  if (err) return NotSent(err);  // nothing was sent, nothing to log
  return send(gw, sym, side, q, style);
}

OrderOutcome NewMarketOrder(const OrderGateway& gw, const Symbol& sym, std::string_view side, double quantity,
                            const OrderStyle& style) {
  utils::Result<double> q;
  if (style.rounding == OrderStyle::Rounding::kLotStepThenPrecision) {
    q = stepThenPrecision(sym, quantity);
  } else {
    // A float that cannot become a Decimal, such as a non-finite one, is reported as not sent.
    auto [dec, convErr] = Decimal::FromFloat(quantity);
    if (!convErr) return NewMarketOrder(gw, sym, side, dec, style);
    q.err = convErr;
  }
  if (q.err) return NotSent(q.err);
  return send(gw, sym, side, q.value, style);
}

OrderOutcome PrepareMarketOrder(const Symbol& sym, const Decimal& quantity, const OrderStyle& style) {
  // Always rounded as kLotStep, whatever the style's rounding says.
  auto [q, err] = lotStepQuantity(sym, quantity);
  if (err) return NotSent(err);
  return prepare(sym, q, style);
}

OrderOutcome SettleMarketOrder(const OrderGateway& gw, const Symbol& sym, std::string_view side, OrderOutcome out,
                               client::OrderReply reply, const OrderStyle& style) {
  // The grid's "null" dump stands for an order that was sent and failed.
  if (reply.err && reply.unknown) {
    // Only an error flagged unknown leads to a lookup; a plain refusal is kept as the answer.
    out = lookUp(gw, sym, side, std::move(out), reply);
  } else {
    out.response = std::move(reply.value);
    out.err = reply.err;
  }
  if (out.err) {
    if (style.dump == OrderStyle::Dump::kAlways) logger::Info("null");
    return out;
  }
  if (style.dump != OrderStyle::Dump::kNever) logger::Info(client::IndentedJSON(out.response));
  if (style.orderLine) logger::Info(OrderLine(sym.Pair, side, out.response, style));
  return out;
}

std::string OrderLine(const currency::Pair& pair, std::string_view side, const client::OrderResponse& r,
                      const OrderStyle& style) {
  const std::string base = utils::Upper(pair.Base.Symbol);
  const std::string quote = utils::Upper(pair.Quote.Symbol);
  std::string shownSide(side);
  if (style.colouredSide) shownSide = side == "BUY" ? logger::Green(shownSide) : logger::Red(shownSide);
  // Only the first fill's price is shown, so an order that crossed several levels shows its first
  // level, not its average.
  const std::string& price = r.Fills.empty() ? std::string(style.noFillPrice) : r.Fills.front().Price;
  return logger::Sprintf("Order for %s placed. %s %s %s for %s %s at price %s %s",
                         logger::Colored(logger::kCyan, PairKey(pair)), shownSide, r.ExecutedQty(), base,
                         r.CummulativeQuoteQty(), quote, price,
                         style.priceUnit.empty() ? quote : std::string(style.priceUnit));
}

utils::Result<Decimal> ReceivedAmount(const client::OrderResponse& r, const currency::Pair& pair, bool buy,
                                      double feeRate) {
  // A buy receives base (executedQty), a sale receives quote (cummulativeQuoteQty).
  auto [gross, err] = Decimal::Parse(buy ? r.ExecutedQty() : r.CummulativeQuoteQty());
  if (err) return {Decimal(), err};
  utils::Result<Decimal> fee;
  // Example: a buy with executedQty 0.5, no fills and feeRate 0.001 pays 0.0005 and receives
  // 0.4995. With feeRate 0, the empty fills give commissionIn zero, and the whole 0.5 counts.
  if (r.Fills.empty() && feeRate > 0) {
    // No fills to read the commission from (a looked-up order): assume the fee was taken
    // in this asset, so that no more is spent than may have arrived.
    auto [rate, rateErr] = Decimal::FromFloat(feeRate);
    if (rateErr) return {Decimal(), rateErr};
    fee = gross.Mul(rate);
  } else {
    fee = commissionIn(r, buy ? pair.Base.Symbol : pair.Quote.Symbol);
  }
  if (fee.err) return {Decimal(), fee.err};
  auto [net, subErr] = gross.Sub(fee.value);
  if (subErr) return {Decimal(), subErr};
  // Clamped at zero when the commission exceeds the gross amount.
  if (net.Sign() < 0) return utils::Ok(Decimal());
  return utils::Ok(net);
}

double AveragePrice(const client::OrderResponse& r) {
  auto [executed, xerr] = Decimal::Parse(r.ExecutedQty());
  auto [quote, qerr] = Decimal::Parse(r.CummulativeQuoteQty());
  // Zero executed would divide by zero, so it returns 0 like an unreadable text.
  if (xerr || qerr || !(executed > Decimal::FromInt(0))) return 0;
  // Example: 2 executed for 126002 gives exactly 63001 before the single conversion to double.
  auto [price, err] = quote.Div(executed);
  return err ? 0 : price.Float();
}

}  // namespace arbitrage
