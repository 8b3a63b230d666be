#pragma once
// The chart of cumulative profit over time as a standalone SVG document: one line per
// mode that has profit-bearing records (a <polyline> with one point per record, id
// "triangle", "grid" or "normal"), a time axis with UTC dates, a profit axis in USDC,
// and a legend.
#include <string>
#include <vector>

#include "journal.h"

namespace report {

std::string ChartSVG(const std::vector<Record>& records);

}  // namespace report
