#include "arbitrage/rounding.h"

#include <charconv>
#include <string>

namespace arbitrage {

utils::Result<Decimal> StepSizeQuantity(std::string_view stepSize, const Decimal& quantity) {
  if (stepSize.empty()) return utils::Ok(quantity);
  auto [step, perr] = Decimal::Parse(stepSize);
  if (perr) return {Decimal(), perr};
  auto [quotient, derr] = quantity.Div(step);
  if (derr) return {Decimal(), derr};
  auto [product, merr] = quotient.Truncate(0).Mul(step);
  if (merr) return {Decimal(), merr};
  return utils::Ok(product);
}

utils::Result<Decimal> StepSizeQuantity(const Symbol& symbol, const Decimal& quantity) {
  return StepSizeQuantity(symbol.Filter.LotSize.StepSize, quantity);
}

utils::Result<double> StepSizeQuantityFloat(std::string_view stepSize, int8_t basePrecision, double quantity) {
  if (stepSize.empty()) return utils::Ok(quantity);
  auto [dec, cerr] = Decimal::FromFloat(quantity);
  if (cerr) return {0.0, cerr};
  auto [rounded, rerr] = StepSizeQuantity(stepSize, dec);
  if (rerr) return {0.0, rerr};
  std::string text = rounded.StringFixed(basePrecision);
  double v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) {
    return {0.0, utils::Error("invalid quantity text " + text)};
  }
  return utils::Ok(v);
}

utils::Result<double> StepSizeQuantityFloat(const Symbol& symbol, double quantity) {
  return StepSizeQuantityFloat(symbol.Filter.LotSize.StepSize, symbol.BasePrecision, quantity);
}

}  // namespace arbitrage
