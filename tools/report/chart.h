#pragma once
// The chart of cumulative profit over time as a standalone SVG document: one step line per
// mode that has profit-bearing records (a <polyline> with id "triangle", "grid" or "normal":
// flat between trades, a vertical step at each, from 0 before the first and on to the last
// trade of any mode), a mark at each trade (a <circle> in the group "<mode>-marks", with
// the trade's time and profit as its title), a time axis with UTC dates, a profit axis in
// USDC, and a legend.
#include <string>
#include <vector>

#include "journal.h"

namespace report {

std::string ChartSVG(const std::vector<Record>& records);

}  // namespace report
