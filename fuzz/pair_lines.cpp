// Pair-list reading: the line splitter of ReadLines fed in pieces of fuzzed sizes must give the
// same lines as in one piece, and every line is classified against every quote currency.
// Input: one byte of piece size, then the file's text.
#include <string>
#include <vector>

#include "check.h"
#include "currency/pairs.h"
#include "utils/utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = data[0] % 64 + 1;
  std::string_view text = fuzz::Text(data + 1, size - 1);

  std::vector<std::string> whole;
  utils::LineSplitter one;
  bool wholeOK = one.Feed(text, whole);
  if (wholeOK) one.Finish(whole);

  std::vector<std::string> pieces;
  utils::LineSplitter many;
  bool piecesOK = true;
  for (size_t at = 0; at < text.size() && piecesOK; at += piece) piecesOK = many.Feed(text.substr(at, piece), pieces);
  if (piecesOK) many.Finish(pieces);

  FUZZ_CHECK(wholeOK == piecesOK);
  if (!wholeOK) return 0;
  FUZZ_CHECK(whole == pieces);

  for (const std::string& line : whole) {
    FUZZ_CHECK(line.find('\n') == std::string::npos);
    FUZZ_CHECK(line.size() < utils::kMaxLineBytes);
    for (const currency::Currency& quote : currency::QuoteCurrencies) {
      currency::Pair pair;
      if (currency::ParsePairLine(line, quote, &pair) == currency::PairLine::kPair) {
        FUZZ_CHECK(pair.Base.Symbol + pair.Quote.Symbol == line);
      }
    }
  }
  return 0;
}
