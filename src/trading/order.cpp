#include "arbitrage/decimal.h"
#include "arbitrage/orderbook.h"
#include "arbitrage/rounding.h"
#include "base/text.h"
#include "logger/colors.h"
#include "logger/logger.h"
#include "trading/trading.h"
#include "base/parse.h"

namespace trading {

utils::Result<client::OrderResponse> TradingBot::NewMarketOrder(const currency::Pair& pair, std::string_view dir,
                                                                double qty) {
  std::string key = arbitrage::PairKey(pair);
  auto symbol = ob->Find(key);
  if (!symbol) return utils::Fail<client::OrderResponse>(logger::Sprintf("symbol %s not found in orderbook", key));

  auto [validatedQty, serr] = arbitrage::StepSizeQuantityFloat(*symbol, qty);
  if (serr) {
    return utils::Fail<client::OrderResponse>(logger::Sprintf("failed to apply step size to quantity: %v", serr));
  }

  // The quantity at the base asset's precision, read back: what is sent.
  int precision = symbol->BasePrecision;
  std::string quantityStr;
  if (precision >= 0) quantityStr = logger::Sprintf("%." + std::to_string(precision) + "f", validatedQty);
  auto [formattedQty, ferr] = utils::ParseFloat64(quantityStr);
  if (precision < 0 && !ferr) ferr = utils::Error("negative base precision");
  if (ferr) {
    return utils::Fail<client::OrderResponse>(
        logger::Sprintf("failed to format quantity with correct precision: %v", ferr));
  }

  auto [order, oerr] = SendOrder(key, dir, arbitrage::PlainFloatText(formattedQty));
  if (oerr) return {client::OrderResponse{}, oerr};

  if (cfg.GeneralConfig->VerboseLogging) logger::Info(client::IndentedJSON(order));

  std::string side(dir);
  std::string coloredSide = side == "BUY" ? logger::Green(side) : logger::Red(side);
  std::string coloredKey = logger::Colored(logger::kCyan, key);
  // An order without fills has no price to show.
  std::string price = order.Fills.empty() ? "n/a" : order.Fills.front().Price;
  logger::InfoFmt("Order for %s placed. %s %s %s for %s %s at price %s USDC", coloredKey, coloredSide,
                  order.ExecutedQty(), utils::Upper(pair.Base.Symbol), order.CummulativeQuoteQty(),
                  utils::Upper(pair.Quote.Symbol), price);
  return utils::Ok(std::move(order));
}

}  // namespace trading
