// The exact decimal: parsing, its text forms and arithmetic. Input: one or two decimal texts
// separated by a newline. Checks that hold for every value:
//  - the default text reads back as the same value and is its own text again;
//  - the fixed text reads back as the same value;
//  - a - b has the sign of a.Cmp(b), and a + b - b == a when both steps fit;
//  - a quotient truncated toward zero, times the divisor, is not above the dividend in size.
#include <string>

#include "arbitrage/decimal.h"
#include "check.h"

namespace {

using arbitrage::Decimal;

void CheckText(const Decimal& d) {
  std::string text = d.String();
  auto [back, err] = Decimal::Parse(text);
  FUZZ_CHECK(!err);
  FUZZ_CHECK(back.Cmp(d) == 0);
  FUZZ_CHECK(back.String() == text);
  for (int32_t places : {0, 2, 8, 20}) {
    auto [fixed, ferr] = Decimal::Parse(d.StringFixed(places));
    FUZZ_CHECK(!ferr);
    FUZZ_CHECK(fixed.Cmp(d) == 0);
  }
  volatile double f = d.Float();
  (void)f;
  FUZZ_CHECK(d.Truncate(3).Scale() <= 3 || d.Truncate(3).Cmp(d) == 0);
}

Decimal Abs(const Decimal& d) { return d.Sign() < 0 ? Decimal().Sub(d).value : d; }

void CheckPair(const Decimal& a, const Decimal& b) {
  FUZZ_CHECK(a.Cmp(b) == -b.Cmp(a));
  if (auto [diff, err] = a.Sub(b); !err) FUZZ_CHECK(diff.Sign() == a.Cmp(b));
  if (auto [sum, err] = a.Add(b); !err) {
    CheckText(sum);
    if (auto [back, berr] = sum.Sub(b); !berr) FUZZ_CHECK(back.Cmp(a) == 0);
  }
  if (auto [product, err] = a.Mul(b); !err) CheckText(product);
  auto [quotient, err] = a.Div(b);
  if (b.IsZero()) {
    FUZZ_CHECK(err);
    return;
  }
  if (err) return;
  CheckText(quotient);
  if (auto [back, merr] = quotient.Mul(b); !merr) FUZZ_CHECK(Abs(back).Cmp(Abs(a)) <= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  size_t nl = text.find('\n');
  auto [a, aerr] = Decimal::Parse(text.substr(0, nl));
  if (!aerr) CheckText(a);
  if (nl == std::string_view::npos) return 0;
  auto [b, berr] = Decimal::Parse(text.substr(nl + 1));
  if (berr) return 0;
  CheckText(b);
  if (!aerr) CheckPair(a, b);
  return 0;
}
