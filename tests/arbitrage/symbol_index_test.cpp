// The name index of the order book: every name found through growth, near misses not found,
// a name added again points at its new entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arbitrage/symbol_index.h"

namespace {

TEST(SymbolIndex, FindsEveryNameAndNothingElse) {
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) names.push_back("SYM" + std::to_string(i) + (i % 3 ? "USDC" : "BTC"));
  names.push_back("BTCUSDCBTCUSDCBTCUSDC");  // over 16 characters
  names.push_back("X");
  std::vector<int> values(names.size());
  arbitrage::SymbolIndex<int> index;
  EXPECT_EQ(index.Find("BTCUSDC"), nullptr) << "empty";
  for (size_t i = 0; i < names.size(); ++i) index.Insert(names[i], &values[i]);
  for (size_t i = 0; i < names.size(); ++i) ASSERT_EQ(index.Find(names[i]), &values[i]) << names[i];
  for (std::string miss : {"", "SYM1USD", "SYM1USDCX", "sym1USDC", "BTCUSDCBTCUSDCBTCUSD", "Y"})
    EXPECT_EQ(index.Find(miss), nullptr) << miss;
  int other = 0;
  index.Insert(names[5], &other);
  EXPECT_EQ(index.Find(names[5]), &other);
  EXPECT_EQ(index.Find(names[6]), &values[6]);
}

}  // namespace
