// The flight note's text: what a run killed between two orders of a triangle leaves, read back
// whole or reported as damaged, never half-trusted.
#include "arbitrage/flight.h"

#include <gtest/gtest.h>

#include <string>

namespace arbitrage {
namespace {

const FlightRecord kLegB{"[BTCUSDC -> ETHBTC -> ETHUSDC]", "ETHBTC", "BUY", "vm3f9a12c4-2", "0.04", "0.002",
                         "BTCUSDC", "BUY"};

TEST(FlightNote, ReadsBackWhatWasWritten) {
  FlightRecord legA = kLegB;
  legA.held = legA.prevSymbol = legA.prevSide = "";
  for (const std::optional<FlightRecord>& record : {std::optional<FlightRecord>(kLegB), std::optional(legA),
                                                    std::optional<FlightRecord>()}) {
    auto [text, err] = EncodeFlight(record);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(text.size(), kFlightBytes);
    auto back = DecodeFlight(text);
    ASSERT_FALSE(back.err) << back.err.Text();
    EXPECT_EQ(back.value, record);
  }
  // A file never written (just created) is idle.
  auto fresh = DecodeFlight("");
  EXPECT_FALSE(fresh.err);
  EXPECT_FALSE(fresh.value.has_value());
}

TEST(FlightNote, DamageIsReportedNotTrusted) {
  const std::string good = EncodeFlight(kLegB).value;
  std::string flipped = good;
  flipped[flipped.find("0.04")] = '9';  // a figure changed under the checksum
  std::string torn = good.substr(0, good.find("prev_symbol"));  // the end of the note missing
  std::string older = EncodeFlight(std::nullopt).value;
  std::string mixed = good.substr(0, 100) + older.substr(100);  // a new note over an old one, cut
  for (const std::string& text : {flipped, torn, mixed, std::string("hello\n")}) {
    auto r = DecodeFlight(text);
    EXPECT_TRUE(r.err) << text;
  }
  FlightRecord broken = kLegB;
  broken.quantity = "1\nheld=5";  // a line break would forge a field
  EXPECT_TRUE(EncodeFlight(broken).err);
}

}  // namespace
}  // namespace arbitrage
