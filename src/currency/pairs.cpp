// Currencies, pairs and the pair-list reader.
#include "currency/pairs.h"

#include <cstdio>
#include <string>

#include "base/escape.h"
#include "base/text.h"
#include "utils/utils.h"

namespace currency {
namespace {

// Prints one line on standard output. The text may come from a file: its control characters
// are shown escaped, never sent to the terminal.
void PrintLine(const std::string& raw) {
  // The text is escaped before it is written, so control characters read from a pair list appear
  // as visible text and have no effect on the terminal.
  const std::string text = utils::Escaped(raw, utils::Escaping::Terminal);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Only USDC, BTC, ETH and BNB have a shared-pointer table; DOGE, TRX and XRP get nullptr, so their
// pairs go into AllSymbols only.
std::unordered_map<std::string, std::shared_ptr<Pair>>* TableFor(const std::string& quote) {
  if (quote == "USDC") return &USDCSymbols;
  if (quote == "BTC") return &BTCSymbols;
  if (quote == "ETH") return &ETHSymbols;
  if (quote == "BNB") return &BNBSymbols;
  return nullptr;
}

}  // namespace

std::string Currency::String() const { return utils::Upper(Symbol); }
std::string Pair::String() const { return utils::Upper(Base.Symbol + Quote.Symbol); }

const Currency USDC{"USDC"};
const std::vector<Currency> QuoteCurrencies = {{"USDC"}, {"BTC"}, {"ETH"}, {"BNB"}, {"DOGE"}, {"TRX"}, {"XRP"}};

std::unordered_map<std::string, Pair> AllSymbols;
std::unordered_map<std::string, std::shared_ptr<Pair>> USDCSymbols;
std::unordered_map<std::string, std::shared_ptr<Pair>> BTCSymbols;
std::unordered_map<std::string, std::shared_ptr<Pair>> ETHSymbols;
std::unordered_map<std::string, std::shared_ptr<Pair>> BNBSymbols;

PairLine ParsePairLine(const std::string& line, const Currency& quote, Pair* pair) {
  const std::string& q = quote.Symbol;
  // The line must end in the quote symbol exactly, compared case-sensitively: "ETHBTC" with quote
  // BTC keeps "ETH" as base, while a line shorter than the quote is invalid. A line equal to the
  // quote passes with an empty base.
  if (line.size() < q.size() || line.compare(line.size() - q.size(), q.size(), q) != 0) return PairLine::kInvalid;
  std::string base = line.substr(0, line.size() - q.size());
  // A PAXG line is rejected before *pair is written, so the caller's Pair is left untouched for
  // kSkipped.
  if (base == "PAXG") return PairLine::kSkipped;
  *pair = Pair{Currency{std::move(base)}, quote};
  return PairLine::kPair;
}

std::vector<PairList> ReadPairLists() {
  const std::string root = utils::GetRoot();
  std::vector<PairList> lists;
  for (const Currency& quote : QuoteCurrencies) {
    // For quote BTC the path is root + "/pairs_btc.txt"; the empty braces are the pairs, invalid
    // and err fields.
    PairList list{quote, root + "/pairs_" + utils::Lower(quote.Symbol) + ".txt", {}, {}, {}};
    auto [lines, err] = utils::ReadLines(list.path);
    // A list that fails to read is still pushed, with no pairs, so that the caller can report its
    // error.
    list.err = err;
    if (!err) {
      for (const std::string& line : lines) {
        Pair pair;
        PairLine kind = ParsePairLine(line, quote, &pair);
        // kSkipped lines go into neither list, which is what keeps them silent.
        if (kind == PairLine::kInvalid) list.invalid.push_back(line);
        if (kind == PairLine::kPair) list.pairs.emplace_back(line, pair);
      }
    }
    lists.push_back(std::move(list));
  }
  return lists;
}

void StorePairs(const std::vector<PairList>& lists) {
  // This guard keeps the tables from being filled twice; only ResetPairsForTest reopens it. If the
  // lists hold no pairs at all, AllSymbols stays empty and a later call fills the tables again.
  if (!AllSymbols.empty()) return;
  for (const PairList& list : lists) {
    auto* table = TableFor(list.quote.Symbol);
    for (const auto& [line, pair] : list.pairs) {
      // Entries are keyed by the line as read, not by Pair::String. When the same line appears in
      // two lists, the later list overwrites the AllSymbols entry. Each table entry gets its own
      // heap copy of the pair.
      AllSymbols[line] = pair;
      if (table) (*table)[line] = std::make_shared<Pair>(pair);
    }
  }
}

void FillPairs() {
  // The check comes before ReadPairLists, so once the tables are filled a call costs no file reads
  // and prints nothing.
  if (!AllSymbols.empty()) return;
  const std::vector<PairList> lists = ReadPairLists();
  for (const PairList& list : lists) {
    if (list.err) PrintLine("Error reading " + list.quote.Symbol + " pairs: " + list.err.Text());
    for (const std::string& line : list.invalid) PrintLine("Invalid pair " + line);
  }
  StorePairs(lists);
}

// Clearing AllSymbols is what reopens the guard in FillPairs and StorePairs.
void ResetPairsForTest() {
  AllSymbols.clear();
  USDCSymbols.clear();
  BTCSymbols.clear();
  ETHSymbols.clear();
  BNBSymbols.clear();
}

}  // namespace currency
