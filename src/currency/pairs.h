#pragma once
// Currencies, pairs and the program-wide tables of tradable pairs read from the pair lists.
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"

namespace currency {

struct Currency {
  std::string Symbol;

  // The symbol in upper case.
  std::string String() const;
  friend bool operator==(const Currency&, const Currency&) = default;
};

struct Pair {
  Currency Base;
  Currency Quote;

  // Base followed by quote, upper case, no separator (BTCUSDC): the exchange's symbol name.
  std::string String() const;
  friend bool operator==(const Pair&, const Pair&) = default;
};

// The currency every triangle starts and ends in.
extern const Currency USDC;

// The quote currencies whose pair lists are read, in reading order.
extern const std::vector<Currency> QuoteCurrencies;

// Symbol text (the line as read) to pair: every tradable symbol of the run.
extern std::unordered_map<std::string, Pair> AllSymbols;
// Pairs quoted in USDC, BTC, ETH and BNB; pairs of the other quote currencies are only in AllSymbols.
extern std::unordered_map<std::string, std::shared_ptr<Pair>> USDCSymbols;
extern std::unordered_map<std::string, std::shared_ptr<Pair>> BTCSymbols;
extern std::unordered_map<std::string, std::shared_ptr<Pair>> ETHSymbols;
extern std::unordered_map<std::string, std::shared_ptr<Pair>> BNBSymbols;

// What one line of the pair list of quote holds.
enum class PairLine {
  kPair,     // *pair is set: the line is <base><quote>
  kSkipped,  // a PAXG pair, left out silently
  kInvalid,  // the line does not end in the quote currency
};
// Classifies one line of a pair list (no I/O, no tables touched).
PairLine ParsePairLine(const std::string& line, const Currency& quote, Pair* pair);

// One pair list as read, before it enters the tables.
struct PairList {
  Currency quote;
  std::string path;                                  // GetRoot()/pairs_<quote in lower case>.txt
  std::vector<std::pair<std::string, Pair>> pairs;   // line as read, pair; in file order
  std::vector<std::string> invalid;                  // lines that do not end in the quote
  utils::Error err;                                  // the file could not be read (whole or in part)
};

// Reads the pair list of each of QuoteCurrencies, in that order: no output, no table touched
// (`velmora check` counts them this way).
std::vector<PairList> ReadPairLists();

// Reads GetRoot()/pairs_<quote in lower case>.txt for each of QuoteCurrencies into the tables.
// Runs once: returns at once when AllSymbols already has entries. Problems are printed on
// standard output ("Error reading <Q> pairs: <error>", "Invalid pair <line>"); lines whose base
// is PAXG are skipped silently. Call before any other thread reads the tables.
void FillPairs();

// FillPairs from lists already read, printing nothing.
void StorePairs(const std::vector<PairList>& lists);

// Empties the tables so that FillPairs reads again (tests only).
void ResetPairsForTest();

}  // namespace currency
