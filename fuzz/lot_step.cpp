// Lot-step rounding. Input: a quantity as decimal text, a newline, the step text; the first
// eight bytes of the quantity line also give a float quantity and the ninth a base precision.
// Checks, for a positive quantity and step:
//  - the exact rounding is a whole multiple of the step, not above the quantity, and less than
//    one step below it;
//  - the float rounding (fast path or not) equals the general path through decimal text.
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "arbitrage/rounding.h"
#include "check.h"

namespace {

using arbitrage::Decimal;

void CheckExact(std::string_view step, std::string_view quantityText) {
  auto [quantity, qerr] = Decimal::Parse(quantityText);
  auto [stepValue, serr] = Decimal::Parse(step);
  if (qerr || serr || quantity.Sign() <= 0 || stepValue.Sign() <= 0) return;
  auto [rounded, err] = arbitrage::StepSizeQuantity(step, quantity);
  if (err) return;
  FUZZ_CHECK(rounded.Sign() >= 0);
  FUZZ_CHECK(rounded.Cmp(quantity) <= 0);
  if (auto [up, uerr] = rounded.Add(stepValue); !uerr) FUZZ_CHECK(up.Cmp(quantity) > 0);
  auto [steps, derr] = rounded.Div(stepValue);
  if (!derr) FUZZ_CHECK(steps.Truncate(0).Cmp(steps) == 0);
}

void CheckFloat(std::string_view step, int8_t precision, double quantity) {
  auto [fast, err] = arbitrage::StepSizeQuantityFloat(step, precision, quantity);
  if (err) {
    FUZZ_CHECK(fast == 0.0);
    return;
  }
  if (step.empty()) return;
  // The general path, step by step.
  auto [dec, cerr] = Decimal::FromFloat(quantity);
  if (cerr) return;
  auto [rounded, rerr] = arbitrage::StepSizeQuantity(step, dec);
  if (rerr) return;
  std::string text = rounded.StringFixed(precision);
  double general = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), general);
  if (ec != std::errc() || p != text.data() + text.size()) return;
  if (!(fast == general)) {
    std::fprintf(stderr, "step %.*s quantity %.17g: %.17g against %.17g\n", static_cast<int>(step.size()),
                 step.data(), quantity, fast, general);
  }
  FUZZ_CHECK(fast == general);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return 0;
  std::string_view quantityText = text.substr(0, nl);
  std::string_view step = text.substr(nl + 1);
  CheckExact(step, quantityText);

  // The float quantity: from the text when it reads as one, else from the raw bytes.
  double quantity = 0;
  auto [p, ec] = std::from_chars(quantityText.data(), quantityText.data() + quantityText.size(), quantity);
  if (ec != std::errc() && quantityText.size() >= 8) std::memcpy(&quantity, quantityText.data(), 8);
  int8_t precision = quantityText.size() > 8 ? static_cast<int8_t>(quantityText[8]) : 8;
  CheckFloat(step, precision, quantity);
  CheckFloat(step, 8, quantity);
  return 0;
}
