#include "arbitrage/order.h"

#include "arbitrage/orderbook.h"
#include "arbitrage/rounding.h"
#include "base/parse.h"
#include "base/text.h"
#include "client/client.h"
#include "logger/colors.h"
#include "logger/format.h"
#include "logger/logger.h"

namespace arbitrage {

namespace {

// The commission of an order's fills charged in asset (letter case ignored).
utils::Result<Decimal> commissionIn(const client::OrderResponse& r, std::string_view asset) {
  Decimal total;
  const std::string wanted = utils::Upper(asset);
  for (const auto& fill : r.Fills) {
    if (utils::Upper(fill.CommissionAsset) != wanted) continue;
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
  if (precision >= 0) quantityStr = logger::Sprintf("%." + std::to_string(precision) + "f", validatedQty);
  auto [formattedQty, ferr] = utils::ParseFloat64(quantityStr);
  if (precision < 0 && !ferr) ferr = utils::Error("negative base precision");
  if (ferr) return {0, utils::Error(logger::Sprintf("failed to format quantity with correct precision: %v", ferr))};
  return utils::Ok(formattedQty);
}

// Sends the rounded quantity and logs as the style says. The grid's "null" dump stands for
// an order that was sent and failed.
OrderOutcome send(const OrderGateway& gw, const Symbol& sym, std::string_view side, double quantity,
                  const OrderStyle& style) {
  OrderOutcome out;
  out.quantity = PlainFloatText(quantity);
  if (!gw.Place) {
    out.err = utils::Error("no exchange client");
  } else {
    auto [resp, err] = gw.Place(PairKey(sym.Pair), side, out.quantity);
    out.response = std::move(resp);
    out.err = err;
  }
  if (out.err) {
    if (style.dump == OrderStyle::Dump::kAlways) logger::Info("null");
    return out;
  }
  if (style.dump != OrderStyle::Dump::kNever) logger::Info(client::IndentedJSON(out.response));
  if (style.orderLine) logger::Info(OrderLine(sym.Pair, side, out.response, style));
  return out;
}

}  // namespace

OrderGateway ClientGateway(client::Client& c) {
  OrderGateway gw;
  gw.Place = [&c](std::string_view symbol, std::string_view side, std::string_view quantity) {
    return c.CreateMarketOrder(symbol, side, quantity);
  };
  return gw;
}

OrderGateway ClientGateway(std::shared_ptr<client::Client> c) {
  OrderGateway gw;
  gw.Place = [c](std::string_view symbol, std::string_view side, std::string_view quantity) {
    if (!c) return utils::Result<client::OrderResponse>{{}, utils::Error("no exchange client")};
    return c->CreateMarketOrder(symbol, side, quantity);
  };
  return gw;
}

OrderOutcome NewMarketOrder(const OrderGateway& gw, const Symbol& sym, std::string_view side, const Decimal& quantity,
                            const OrderStyle& style) {
  if (style.rounding == OrderStyle::Rounding::kLotStepThenPrecision)
    return NewMarketOrder(gw, sym, side, quantity.Float(), style);
  auto [q, err] = lotStepQuantity(sym, quantity);
  if (err) return OrderOutcome{{}, err, {}};  // nothing was sent, nothing to log
  return send(gw, sym, side, q, style);
}

OrderOutcome NewMarketOrder(const OrderGateway& gw, const Symbol& sym, std::string_view side, double quantity,
                            const OrderStyle& style) {
  utils::Result<double> q;
  if (style.rounding == OrderStyle::Rounding::kLotStepThenPrecision) {
    q = stepThenPrecision(sym, quantity);
  } else {
    auto [dec, convErr] = Decimal::FromFloat(quantity);
    if (!convErr) return NewMarketOrder(gw, sym, side, dec, style);
    q.err = convErr;
  }
  if (q.err) return OrderOutcome{{}, q.err, {}};
  return send(gw, sym, side, q.value, style);
}

std::string OrderLine(const currency::Pair& pair, std::string_view side, const client::OrderResponse& r,
                      const OrderStyle& style) {
  const std::string base = utils::Upper(pair.Base.Symbol);
  const std::string quote = utils::Upper(pair.Quote.Symbol);
  std::string shownSide(side);
  if (style.colouredSide) shownSide = side == "BUY" ? logger::Green(shownSide) : logger::Red(shownSide);
  const std::string& price = r.Fills.empty() ? std::string(style.noFillPrice) : r.Fills.front().Price;
  return logger::Sprintf("Order for %s placed. %s %s %s for %s %s at price %s %s",
                         utils::Wrap(logger::kCyan, PairKey(pair), logger::kDefaultFg), shownSide, r.ExecutedQty(), base,
                         r.CummulativeQuoteQty(), quote, price,
                         style.priceUnit.empty() ? quote : std::string(style.priceUnit));
}

utils::Result<Decimal> ReceivedAmount(const client::OrderResponse& r, const currency::Pair& pair, bool buy) {
  auto [gross, err] = Decimal::Parse(buy ? r.ExecutedQty() : r.CummulativeQuoteQty());
  if (err) return {Decimal(), err};
  auto [fee, feeErr] = commissionIn(r, buy ? pair.Base.Symbol : pair.Quote.Symbol);
  if (feeErr) return {Decimal(), feeErr};
  auto [net, subErr] = gross.Sub(fee);
  if (subErr) return {Decimal(), subErr};
  if (net.Sign() < 0) return utils::Ok(Decimal());
  return utils::Ok(net);
}

}  // namespace arbitrage
