// Currencies, pairs and the pair-list reader.
#include "currency/pairs.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "utils/utils.h"

namespace currency {
namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void PrintLine(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::unordered_map<std::string, std::shared_ptr<Pair>>* TableFor(const std::string& quote) {
  if (quote == "USDC") return &USDCSymbols;
  if (quote == "BTC") return &BTCSymbols;
  if (quote == "ETH") return &ETHSymbols;
  if (quote == "BNB") return &BNBSymbols;
  return nullptr;
}

}  // namespace

std::string Currency::String() const { return Upper(Symbol); }
std::string Pair::String() const { return Upper(Base.Symbol + Quote.Symbol); }

const Currency USDC{"USDC"};
const std::vector<Currency> BaseCurrencies = {{"USDC"}, {"BTC"}, {"ETH"}, {"BNB"}, {"DOGE"}, {"TRX"}, {"XRP"}};

std::unordered_map<std::string, Pair> AllSymbols;
std::unordered_map<std::string, std::shared_ptr<Pair>> USDCSymbols;
std::unordered_map<std::string, std::shared_ptr<Pair>> BTCSymbols;
std::unordered_map<std::string, std::shared_ptr<Pair>> ETHSymbols;
std::unordered_map<std::string, std::shared_ptr<Pair>> BNBSymbols;

void FillPairs() {
  if (!AllSymbols.empty()) return;
  const std::string root = utils::GetRoot();
  for (const Currency& quote : BaseCurrencies) {
    const std::string& q = quote.Symbol;
    auto [lines, err] = utils::ReadLines(root + "/pairs_" + Lower(q) + ".txt");
    if (err) {
      PrintLine("Error reading " + q + " pairs: " + err.Text());
      continue;
    }
    auto* table = TableFor(q);
    for (const std::string& line : lines) {
      if (line.size() < q.size() || line.compare(line.size() - q.size(), q.size(), q) != 0) {
        PrintLine("Invalid pair " + line);
        continue;
      }
      std::string base = line.substr(0, line.size() - q.size());
      if (base == "PAXG") continue;
      Pair pair{Currency{base}, quote};
      AllSymbols[line] = pair;
      if (table) (*table)[line] = std::make_shared<Pair>(pair);
    }
  }
}

void ResetPairsForTest() {
  AllSymbols.clear();
  USDCSymbols.clear();
  BTCSymbols.clear();
  ETHSymbols.clear();
  BNBSymbols.clear();
}

}  // namespace currency
