/*
 * Keeps one constant table of modes and answers every lookup from it. FindMode matches a name
 * exactly, and ModeNames and ModeNameList give the names in table order. WarnOnUnknownTradingMode
 * uses both to warn when no entry matches.
 */
#include "app/registry.h"

#include "arbitrage/triangle_mode.h"
#include "base/modes.h"
#include "grid/mode.h"
#include "trading/mode.h"
#include "base/escape.h"
#include "logger/logger.h"

namespace {

// Table order is the order every listing uses. Grid reuses the triangle entry's USDC funding and
// order-amount functions, and only the triangle entry has positions set to false.
constexpr ModeEntry kModes[] = {
    {utils::kTriangleMode, "Triangle Arbitrage Mode", false, arbitrage::NewTriangleMode,
     arbitrage::TriangleTradedAssets, arbitrage::USDCFunding, arbitrage::USDCOrderAmount, "Tick to decision"},
    {utils::kGridMode, "Grid Trading Mode", true, grid::NewGridMode, grid::GridTradedAssets, arbitrage::USDCFunding,
     arbitrage::USDCOrderAmount, "Tick to price stored"},
    {utils::kNormalMode, "Normal Trading Mode", true, trading::NewNormalMode, trading::NormalTradedAssets,
     trading::NormalFundingAssets, trading::NormalOrderAmount, "Tick to price stored"},
};

}  // namespace

std::span<const ModeEntry> Modes() { return kModes; }

const ModeEntry* FindMode(std::string_view name) {
  for (const ModeEntry& m : kModes)
    if (m.name == name) return &m;
  return nullptr;
}

std::vector<std::string> ModeNames() {
  std::vector<std::string> names;
  for (const ModeEntry& m : kModes) names.emplace_back(m.name);
  return names;
}

std::string ModeNameList() {
  std::string out;
  const size_t n = std::size(kModes);
  for (size_t i = 0; i < n; ++i) {
    // A separator goes before every name but the first. With three names, i=1 adds ", " and i=2
    // (the last) adds " or ", giving "a, b or c"; a single name gets no separator.
    if (i > 0) out += i + 1 == n ? " or " : ", ";
    out += kModes[i].name;
  }
  return out;
}

void WarnOnUnknownTradingMode(const utils::GeneralConfig& general) {
  if (FindMode(general.TradingMode)) return;
  logger::Log().Warn().Msg(logger::Sprintf("TRADING_MODE %s is not %s (exact, lower case): no mode will run",
                                           utils::Quoted(general.TradingMode), ModeNameList()));
}
