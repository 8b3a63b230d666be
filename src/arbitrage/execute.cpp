// Live triangle execution: three market orders in a row, the amount coming out of
// each leg carried into the next, the MARKET_LOT_SIZE check before every leg and the
// reversal of the last executed leg when the next one would break it or fails.
#include "arbitrage/execute.h"

#include <string>

#include "arbitrage/decimal.h"
#include "arbitrage/engine.h"
#include "arbitrage/exits.h"
#include "arbitrage/flight.h"
#include "arbitrage/ledger.h"
#include "arbitrage/order.h"
#include "arbitrage/recovery.h"
#include "arbitrage/rounding.h"
#include "base/parse.h"
#include "base/text.h"
#include "client/client.h"
#include "logger/colors.h"
#include "logger/events.h"
#include "logger/format.h"
#include "logger/journal.h"
#include "logger/logger.h"
#include "utils/balances.h"

namespace arbitrage {

namespace {

utils::Error noTicker(const Path& path) {
  return utils::Error(logger::Sprintf("no book ticker data available for symbol %s", path.key));
}

// The leg's symbol, from the order book.
std::shared_ptr<Symbol> legSymbol(Orderbook& ob, const Path& path) {
  return ob.Find(path.key);
}

// The base quantity that quoteAmount buys at the symbol's best ask (cut to the lot step
// when the order is placed).
utils::Result<Decimal> buyBackQuantity(const Symbol& sym, const Path& path, const Decimal& quoteAmount) {
  auto ticker = sym.Ticker();
  if (!ticker) return {Decimal(), noTicker(path)};
  auto [ask, askErr] = Decimal::Parse(ticker->AskPrice);
  if (askErr) return {Decimal(), askErr};
  return quoteAmount.Div(ask);
}

std::string sideOf(const Path& path) { return path.buy ? "BUY" : "SELL"; }

// "leg B ETHBTC BUY 0.04" (the quantity when one was worked out).
std::string legName(char leg, const Path& path, std::string_view quantity) {
  std::string s = std::string("leg ") + leg + " " + path.key + " " + sideOf(path);
  if (!quantity.empty()) s.append(" ").append(quantity);
  return s;
}

}  // namespace

utils::Result<client::OrderResponse> Path::Execute(client::Client& c, const Symbol& sym, double amount) const {
  return Execute(ClientGateway(c), sym, amount, amount, nullptr);
}

utils::Result<LegPlan> Path::Plan(const Symbol& sym, double amount, double spend) const {
  auto ticker = sym.Ticker();
  if (!ticker) return {{}, noTicker(*this)};

  auto [amountDec, convErr] = Decimal::FromFloat(amount);
  if (convErr) return {{}, convErr};
  auto [spendDec, spendErr] = Decimal::FromFloat(spend);
  if (spendErr) return {{}, spendErr};

  LegPlan plan;
  plan.quoteQty = amount;
  plan.priceText = buy ? ticker->AskPrice : ticker->BidPrice;
  auto [price, priceErr] = Decimal::Parse(plan.priceText);
  if (priceErr) return {{}, priceErr};
  if (buy) {
    auto [q, divErr] = amountDec.Div(price);
    if (divErr) return {{}, divErr};
    plan.base = q;
    auto [s, spendDivErr] = spendDec.Div(price);
    if (spendDivErr) return {{}, spendDivErr};
    plan.spendBase = s;
  } else {
    plan.base = amountDec;
    plan.spendBase = spendDec;
    auto [proceeds, mulErr] = amountDec.Mul(price);
    if (mulErr) return {{}, mulErr};
    plan.quoteQty = proceeds.Float();
  }
  plan.baseQty = plan.base.Float();
  return utils::Ok(std::move(plan));
}

void Path::logPlan(const LegPlan& plan) const {
  logger::Log()
      .Info()
      .Str("symbol", key)
      .Float("quoteQty", plan.quoteQty)
      .Float("baseQty", plan.baseQty)
      .Str("price", plan.priceText)
      .Msg(logger::Sprintf("%sing %s %s for %g %s - price: %s", Direction, plan.base.String(),
                           logger::Colored(logger::kCyan, utils::Upper(Pair.Base.Symbol)), plan.quoteQty,
                           logger::Colored(logger::kCyan, utils::Upper(Pair.Quote.Symbol)), plan.priceText));
}

namespace {

utils::Result<client::OrderResponse> reported(OrderOutcome order, LegReport* report) {
  if (report) {
    report->quantity = order.quantity;
    report->clientOrderId = order.clientOrderId;
    report->lookedUp = order.lookedUp;
    report->unknown = order.unknown;
  }
  return {std::move(order.response), order.err};
}

}  // namespace

utils::Result<client::OrderResponse> Path::Execute(const OrderGateway& gw, const Symbol& sym, double amount,
                                                   double spend, LegReport* report) const {
  auto [plan, err] = Plan(sym, amount, spend);
  if (err) return {{}, err};
  logPlan(plan);
  // What is sent is what the account holds to spend, cut to the lot step.
  return reported(NewMarketOrder(gw, sym, sideOf(*this), plan.spendBase, kTriangleOrders), report);
}

utils::Result<client::OrderResponse> Path::Finish(const OrderGateway& gw, const Symbol& sym, FirstLeg& first,
                                                  LegReport* report) const {
  logPlan(first.plan);
  client::OrderReply reply = first.pending.Receive();
  return reported(SettleMarketOrder(gw, sym, sideOf(*this), first.order, std::move(reply), kTriangleOrders), report);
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

utils::Error reverseLeg(const OrderGateway& gw, const Symbol& prevSymbol, const Path& prevPath,
                        const Carried& carried, const OrderStyle& style,
                        std::optional<client::OrderResponse>* done) {
  // Sell what the leg bought, or buy back with what its sale brought in: what the account
  // received, cut to the lot step.
  const std::string side = prevPath.buy ? "SELL" : "BUY";
  auto [quantity, qErr] = Decimal::Parse(carried.received);
  if (!qErr && !prevPath.buy) {
    auto back = buyBackQuantity(prevSymbol, prevPath, quantity);
    quantity = back.value;
    qErr = back.err;
  }
  OrderOutcome order;
  if (qErr) {
    order.err = qErr;
  } else {
    order = NewMarketOrder(gw, prevSymbol, side, quantity, style);
  }
  if (order.err && order.quantity.empty()) {
    logger::Log()
        .Error()
        .Str("symbol", prevPath.key)
        .Str("side", side)
        .Err(order.err)
        .Msg("Rollback order not placed; the executed leg was not reversed");
  } else if (order.err) {
    // The coins of the executed leg stay where they are: say so loudly.
    logger::Log()
        .Error()
        .Str("symbol", prevPath.key)
        .Str("side", side)
        .Str("quantity", order.quantity)
        .Err(order.err)
        .Msg("Rollback order failed; the executed leg was not reversed");
  } else if (done) {
    *done = std::move(order.response);
  }
  return order.err;
}

utils::Result<client::OrderResponse> tryExecutePathWithRollback(const OrderGateway& gw, const Symbol& prevSymbol,
                                                                const Path& prevPath, const Symbol& symbol,
                                                                const Path& path, const Carried& carried,
                                                                LegReport* report) {
  LegReport own;
  if (!report) report = &own;
  auto rollBack = [&]() {
    report->rollbackErr = reverseLeg(gw, prevSymbol, prevPath, carried, kTriangleOrders, &report->reversal);
  };
  auto [amount, parseErr] = utils::ParseFloat64(carried.shown);
  if (parseErr) return {{}, parseErr};
  auto [spend, spendErr] = utils::ParseFloat64(carried.received);
  if (spendErr) return {{}, spendErr};

  auto [fits, checkErr] = checkMarketLotSize(symbol, path, spend);
  if (fits && !checkErr) {
    auto result = path.Execute(gw, symbol, amount, spend, report);
    // The leg failed (refused, no price, a rounding error): the previous one is undone,
    // unless nobody knows whether this leg took its coins.
    if (result.err && !report->unknown) rollBack();
    return result;
  }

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

  // Reverse the previous leg only.
  rollBack();
  return {{}, checkErr};
}

bool LegsTradable(const Triangle& t, Orderbook& ob) {
  for (const Path* path : {t.PathA.get(), t.PathB.get(), t.PathC.get()}) {
    std::shared_ptr<Symbol> found;
    Symbol* sym = path->symbol;
    if (!sym) {
      found = ob.Find(path->key);
      sym = found.get();
    }
    if (!sym) continue;  // reported as a missing symbol by the execution
    if (sym->Halted.load(std::memory_order_relaxed)) return false;
    if (sym->Filter.LotSize.StepSize.empty()) {
      if (!sym->WarnedNoLotSize.exchange(true, std::memory_order_relaxed))
        logger::WarningFmt("Symbol %s has no LOT_SIZE filter: its order quantities cannot be sized, so no triangle "
                           "through it is traded",
                           path->key);
      return false;
    }
  }
  return true;
}

namespace {

// Coins that a failed triangle left and that could not be sold back (yet), or that an order
// whose outcome is unknown may have spent: said at error level, and no triangle through the
// symbol that bought them is traded until they are settled.
void strand(Symbol& sym, const Path& path, const Carried& carried, const std::string& triangle) {
  const std::string asset = utils::Upper(path.buy ? path.Pair.Base.Symbol : path.Pair.Quote.Symbol);
  logger::Log()
      .Error()
      .Str("triangle", triangle)
      .Str("asset", asset)
      .Str("amount", carried.received)
      .Msg(logger::Sprintf("%s %s stranded in the account after a failed triangle; no triangle through %s is "
                           "traded until they are sold back",
                           carried.received, asset, path.key));
  logger::AnnounceHalt(path.key, carried.received + " " + asset + " stranded after a failed triangle");
}

RecoveryLeg recoveryLeg(Symbol& sym, const Path& path) { return RecoveryLeg{&sym, path.Pair, path.buy}; }

}  // namespace

// What one leg's order reported beside its answer, kept for the record of the execution.
struct ExecutedLeg {
  const Path* path = nullptr;
  client::OrderResponse response;
  bool lookedUp = false;
};

namespace {

// The leg as the journal records it.
logger::LiveLeg journalLeg(const ExecutedLeg& leg) {
  const client::OrderResponse& r = leg.response;
  Decimal commission;
  std::string asset;
  for (const auto& f : r.Fills) {
    auto [fee, err] = Decimal::Parse(f.Commission);
    if (err) continue;
    if (auto [sum, sumErr] = commission.Add(fee); !sumErr) commission = sum;
    if (asset.empty()) asset = utils::Upper(f.CommissionAsset);
  }
  return {leg.path->key,
          leg.path->buy ? "BUY" : "SELL",
          r.ExecutedQty(),
          r.Fills.empty() ? std::string() : r.Fills.front().Price,
          r.CummulativeQuoteQty(),
          commission.String(),
          asset};
}

// The gateway of a live execution: each order is noted in the flight note (if any) before it
// goes out, with the coins it spends, so that a run killed between two orders leaves the next
// start what it needs (see flight.h). note lives as long as the gateway is used.
OrderGateway notingGateway(const OrderGateway& direct, FlightFile* flight, FlightRecord& note) {
  if (!flight) return direct;
  return WithBeforeSend(direct, [&note, flight](std::string_view symbol, std::string_view side,
                                                std::string_view quantity,
                                                std::string_view clientOrderId) -> utils::Error {
    note.symbol = symbol;
    note.side = side;
    note.quantity = quantity;
    note.clientOrderId = clientOrderId;
    utils::Error err = flight->Note(note);
    if (!err) return {};
    logger::Log().Error().Err(err).Msg("The flight note could not be written; a crash now would not be known of");
    // A first leg spends USDC: better not sent. A later order spends coins a leg bought: sending
    // it is what takes them back to USDC.
    if (note.held.empty()) return utils::Error("not sent: " + err.Text());
    return {};
  });
}

// The account's USDC after a completed triangle, logged.
void logUSDCBalance(client::Client& c) {
  auto [balance, err] = utils::CheckUSDCBalance(c);
  if (err) {
    logger::Error(err);
  } else if (balance) {
    logger::Info(logger::Colored(logger::kBlue, logger::Sprintf("The account has %s USDC", balance->Free)));
  }
}

}  // namespace

void Triangle::recordLive(TriangleEngine& engine, const ExecutedLeg (&legs)[3], double expectedProfit) {
  // A looked-up order has no fills to read its commission from: take the fee rate.
  const double feeRate = engine.Book().Config.GeneralConfig->FeeRate;
  Ledger ledger;
  for (const ExecutedLeg& leg : legs) {
    if (utils::Error err = ledger.AddLeg(leg.response, leg.path->Pair, leg.path->buy, leg.lookedUp ? feeRate : 0)) {
      logger::Log().Warn().Str("triangle", name_).Err(err).Msg(
          "The realised profit of the triangle cannot be worked out from the exchange's answers");
      return;
    }
  }
  const Decimal realised = ledger.Net("USDC");
  const auto leftovers = ledger.Leftovers("USDC");
  std::vector<std::pair<std::string, std::string>> leftoverTexts;
  for (const auto& [asset, amount] : leftovers) leftoverTexts.emplace_back(asset, amount.String());
  logger::Log()
      .Info()
      .Str("triangle", name_)
      .Str("realised_profit", realised.String())
      .Float("expected_profit", expectedProfit)
      .Texts("leftover", leftoverTexts)
      .Msg(logger::Sprintf("Triangle %s realised %s USDC (expected %g)", name_, realised.String(), expectedProfit));
  if (engine.TradeLogger) {
    std::vector<logger::LiveLeg> journalLegs;
    for (const ExecutedLeg& leg : legs) journalLegs.push_back(journalLeg(leg));
    logger::JournalTriangleLive(*engine.TradeLogger, name_, journalLegs, expectedProfit, realised.String(),
                                leftoverTexts);
  }
  noteLeftovers(engine, leftovers);
}

void Triangle::noteLeftovers(TriangleEngine& engine, const std::vector<std::pair<std::string, Decimal>>& leftovers) {
  const Orderbook& ob = engine.Book();
  // Worth selling once the total reaches the minimum notional of its USDC symbol at the bid.
  auto enough = [&ob](const std::string& asset, const Decimal& total) {
    const Symbol* sym = ob.Lookup(asset + "USDC");
    if (!sym || total.Sign() <= 0) return false;
    QuoteNumbers q;
    sym->LoadQuote(q);
    return q.bidOk && q.bid > 0 && total.Float() * q.bid >= sym->rules().minNotional && sym->rules().minNotional > 0;
  };
  for (const auto& r : engine.Leftovers.Add(leftovers, enough))
    logger::InfoFmt("Coins left over by triangles: %s %s in all, worth at least the minimum order on %sUSDC; they "
                    "can be sold",
                    r.total.String(), r.asset, r.asset);
}

void Triangle::handBack(TriangleEngine& engine, Symbol& symA, const client::OrderResponse& reversal,
                        const Path& reversed, double feeRate) {
  auto [back, err] = ReceivedAmount(reversal, reversed.Pair, !reversed.buy, reversal.Fills.empty() ? feeRate : 0);
  if (err) {
    logger::Log().Error().Err(err).Msg(logger::Sprintf(
        "triangle %s: what the reversal of %s gave back cannot be worked out; check the account", name_, reversed.key));
    return;
  }
  if (back.Sign() <= 0) return;
  logger::InfoFmt("triangle %s: the %s %s that the reversal of %s gave back are sold back through %s", name_,
                  back.String(), utils::Upper(PathA->buy ? PathA->Pair.Base.Symbol : PathA->Pair.Quote.Symbol), reversed.key, PathA->key);
  if (engine.Recovering) {
    engine.Recovering->AddStranded(recoveryLeg(symA, *PathA), back.String(), name_);
  } else {
    strand(symA, *PathA, Carried{back.String(), back.String()}, name_);
    symA.Halt("stranded by " + name_);
  }
}

std::shared_ptr<FirstLeg> Triangle::sendFirstLeg(TriangleEngine& engine, double usdcAmount) {
  // Execute's checks, in its order; any that fails leaves everything to Execute, which reports it.
  Orderbook& ob = engine.Book();
  if (OnCooldown.load(std::memory_order_acquire) || ob.Config.GeneralConfig->SimulationMode || !engine.Client)
    return nullptr;
  auto symA = legSymbol(ob, *PathA);
  if (!symA) return nullptr;
  if (auto [fits, err] = checkMarketLotSize(*symA, *PathA, usdcAmount); err || !fits) return nullptr;
  auto [plan, planErr] = PathA->Plan(*symA, usdcAmount, usdcAmount);
  if (planErr) return nullptr;
  OrderOutcome order = PrepareMarketOrder(*symA, plan.spendBase, kTriangleOrders);
  if (order.err) return nullptr;
  const std::string symbol = PairKey(symA->Pair);
  const std::string side = sideOf(*PathA);
  if (engine.Flight) {
    FlightRecord note;
    note.triangle = name_;
    note.symbol = symbol;
    note.side = side;
    note.quantity = order.quantity;
    note.clientOrderId = order.clientOrderId;
    if (engine.Flight->Note(note)) return nullptr;
  }
  client::PendingOrder pending = engine.Client->TrySendOrder(symbol, side, order.quantity, order.clientOrderId);
  if (!pending.Tried()) {
    // Not sent: the note must not name it (Execute notes what it sends itself).
    if (engine.Flight) engine.Flight->Clear();
    return nullptr;
  }
  return std::shared_ptr<FirstLeg>(
      new FirstLeg{std::move(symA), std::move(plan), std::move(order), std::move(pending)});
}

utils::Result<bool> Triangle::Execute(TriangleEngine& engine, double usdcAmount, double expectedProfit,
                                      FirstLeg* first) {
  if (!first && OnCooldown.load(std::memory_order_acquire)) return {true, {}};
  Orderbook& ob = engine.Book();
  // Orders are for live mode only; the gating never calls this in simulation.
  if (ob.Config.GeneralConfig->SimulationMode)
    return {false, utils::Error(logger::Sprintf("triangle %s not executed: simulation mode", name_))};
  if (!engine.Client) return {false, utils::Error("no exchange client")};
  client::Client& c = *engine.Client;
  OrderGateway direct = ClientGateway(c);
  direct.timing = engine.OrderLookup;
  FlightRecord note;
  note.triangle = name_;
  const OrderGateway gw = notingGateway(direct, engine.Flight, note);

  auto symA = first ? first->symbol : legSymbol(ob, *PathA);
  if (!symA) return {false, utils::Error(logger::Sprintf("symbol %s not found in orderbook", PathA->key))};

  auto [fits, checkErr] = first ? utils::Result<bool>{true, {}} : checkMarketLotSize(*symA, *PathA, usdcAmount);
  if (checkErr || !fits) {
    logger::WarningFmt(
        "First path of triangle %s has quantity %g larger than MARKET_LOT_SIZE maxQuantity. Discarding triangle.",
        PathA->key, usdcAmount);
    return {false, checkErr};
  }

  ExecutedLeg legs[3];
  utils::Error legsErr = executeLegs(engine, gw, symA, usdcAmount, legs, note, first);
  if (engine.Flight)
    if (utils::Error err = engine.Flight->Clear())
      logger::Log().Error().Err(err).Msg("The flight note could not be cleared; the next start looks its order up");
  if (utils::Error err = std::move(legsErr)) {
    // From the first order on, a failure puts the triangle on its cooldown like a completed
    // execution, so that it is not tried again on the next price update.
    Cooldown(CooldownLength);
    return {false, err};
  }

  logger::Info(logger::Green("Triangle " + name_ + " executed!"));
  Cooldown(CooldownLength);
  recordLive(engine, legs, expectedProfit);
  logUSDCBalance(c);
  return {false, {}};
}

void Triangle::settleFailedLeg(TriangleEngine& engine, const LegReport& report, Symbol* sym, const Path& path,
                               Symbol& prevSym, const Path& prevPath, Symbol& symA, const Carried& carried,
                               double feeRate) {
  if (report.rollbackErr || report.unknown) {
    // The previous leg's coins stay when they could not be sold back, or may stay when nobody
    // knows whether this leg spent them: the recovery settles both in the background.
    strand(prevSym, prevPath, carried, name_);
    if (!engine.Recovering) {
      prevSym.Halt("stranded by " + name_);
    } else if (report.unknown) {
      engine.Recovering->AddUnknownOrder(recoveryLeg(*sym, path), sideOf(path), report.clientOrderId, report.quantity,
                                         recoveryLeg(prevSym, prevPath), carried.received, name_);
    } else {
      engine.Recovering->AddStranded(recoveryLeg(prevSym, prevPath), carried.received, name_);
    }
  } else if (report.reversal && &prevPath != PathA.get()) {
    // Leg B was sold back into what leg A bought: those coins go back to USDC too.
    handBack(engine, symA, *report.reversal, prevPath, feeRate);
  }
}

utils::Error Triangle::executeLegs(TriangleEngine& engine, const OrderGateway& gw,
                                   const std::shared_ptr<Symbol>& symA, double usdcAmount, ExecutedLeg (&legs)[3],
                                   FlightRecord& note, FirstLeg* first) {
  Orderbook& ob = engine.Book();
  // From here on the orders spend what the leg before bought.
  auto holding = [&note](const Path& path, const std::string& received) {
    note.held = received;
    note.prevSymbol = path.key;
    note.prevSide = sideOf(path);
  };
  // A looked-up order has no fills to read its commission from: take the fee rate.
  const double feeRate = ob.Config.GeneralConfig->FeeRate;
  // The error of a leg, naming it.
  auto fail = [&](char leg, const Path& path, std::string_view quantity, const utils::Error& err) {
    return utils::Error(
        logger::Sprintf("triangle %s: %s failed: %s", name_, legName(leg, path, quantity), err.Text()));
  };

  LegReport reportA;
  auto [respA, errA] = first ? PathA->Finish(gw, *symA, *first, &reportA)
                             : PathA->Execute(gw, *symA, usdcAmount, usdcAmount, &reportA);
  if (errA) {
    // The first leg spent only USDC: if it turns out executed, what it bought is sold back.
    if (reportA.unknown && engine.Recovering)
      engine.Recovering->AddUnknownOrder(recoveryLeg(*symA, *PathA), sideOf(*PathA), reportA.clientOrderId,
                                         reportA.quantity, std::nullopt, "", name_);
    return fail('A', *PathA, reportA.quantity, errA);
  }
  legs[0] = {PathA.get(), respA, reportA.lookedUp};
  // The carried amount: the figure for the log lines and, to spend, what the account received.
  auto [receivedA, recErrA] = ReceivedAmount(respA, PathA->Pair, PathA->buy, reportA.lookedUp ? feeRate : 0);
  if (recErrA) return fail('A', *PathA, respA.ExecutedQty(), recErrA);
  Carried carried{respA.ExecutedQty(), receivedA.String()};
  holding(*PathA, carried.received);

  std::shared_ptr<Symbol> prevSym = symA;
  const Path* prevPath = PathA.get();
  char leg = 'B';
  for (const Path* path : {PathB.get(), PathC.get()}) {
    auto sym = legSymbol(ob, *path);
    utils::Error err;
    LegReport report;
    client::OrderResponse resp;
    if (!sym) {
      err = utils::Error(logger::Sprintf("symbol %s not found in orderbook", path->key));
      report.rollbackErr = reverseLeg(gw, *prevSym, *prevPath, carried, kTriangleOrders, &report.reversal);
    } else {
      auto [r, e] = tryExecutePathWithRollback(gw, *prevSym, *prevPath, *sym, *path, carried, &report);
      resp = std::move(r);
      err = e;
    }
    if (err) {
      settleFailedLeg(engine, report, sym.get(), *path, *prevSym, *prevPath, *symA, carried, feeRate);
      return fail(leg, *path, report.quantity, err);
    }
    auto [received, recErr] = ReceivedAmount(resp, path->Pair, path->buy, report.lookedUp ? feeRate : 0);
    if (recErr) return fail(leg, *path, resp.ExecutedQty(), recErr);
    if (path == PathB.get()) {
      carried.shown = PathB->Pair.Quote.Symbol == PathC->Pair.Base.Symbol ? resp.CummulativeQuoteQty()
                                                                           : resp.ExecutedQty();
      carried.received = received.String();
    }
    holding(*path, received.String());
    legs[leg - 'A'] = {path, std::move(resp), report.lookedUp};
    prevSym = sym;
    prevPath = path;
    ++leg;
  }
  return {};
}

}  // namespace arbitrage
