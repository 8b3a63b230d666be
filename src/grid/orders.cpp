#include "arbitrage/orderbook.h"
#include "base/text.h"
#include "arbitrage/rounding.h"
#include "grid/grid.h"
#include "logger/format.h"
#include "logger/logger.h"
#include "base/parse.h"

namespace grid {

utils::Result<arbitrage::Decimal> GridTradingBot::stepSizeQuantity(const arbitrage::Symbol& symbol,
                                                                   const arbitrage::Decimal& quantity) const {
  return arbitrage::StepSizeQuantity(symbol, quantity);
}

utils::Result<client::OrderResponse> GridTradingBot::NewMarketOrder(std::string_view base, std::string_view quote,
                                                                    std::string_view side, double quantity) {
  std::string symbol = utils::Upper(base) + utils::Upper(quote);
  if (!SendOrder) return {{}, utils::Error("no order sender")};
  return SendOrder(symbol, side, arbitrage::PlainFloatText(quantity));
}

utils::Result<client::OrderResponse> GridTradingBot::executeOrder(const std::string& symbol, std::string_view side,
                                                                  double quantity) {
  auto [pair, perr] = parsePairFromSymbol(symbol);
  if (perr) return {{}, perr};
  auto sym = OrderBook ? OrderBook->Find(symbol) : nullptr;
  if (!sym) return {{}, utils::Error(logger::Sprintf("symbol %s not found in orderbook", symbol))};

  auto [dec, cerr] = arbitrage::Decimal::FromFloat(quantity);
  if (cerr) return {{}, cerr};
  auto [rounded, rerr] = stepSizeQuantity(*sym, dec);
  if (rerr) return {{}, rerr};
  auto [qty, qerr] = utils::ParseFloat64(rounded.StringFixed(sym->BasePrecision));
  if (qerr) return {{}, qerr};

  auto [resp, oerr] = NewMarketOrder(pair.first, pair.second, side, qty);
  logger::Info(oerr ? std::string("null") : client::IndentedJSON(resp));
  return {std::move(resp), oerr};
}

utils::Error GridTradingBot::executeBuyOrder(const std::string& symbol, double quantity) {
  return executeOrder(symbol, "BUY", quantity).err;
}

utils::Error GridTradingBot::executeSellOrder(const std::string& symbol, double quantity) {
  return executeOrder(symbol, "SELL", quantity).err;
}

}  // namespace grid
