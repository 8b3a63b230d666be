#pragma once
// The report as text: the journal read, then one section per mode, then the invalid lines.
// Amounts are USDC with six decimals; times are UTC.
#include <cstdint>
#include <string>

#include "journal.h"
#include "stats.h"

namespace report {

std::string FormatReport(const Journal& journal, const Stats& stats);

// "2024-01-02 03:04:05 UTC"
std::string UTCTime(int64_t ns);
// "42s", "5m 03s", "2h 05m 03s", "3d 02h 05m"
std::string Duration(int64_t ns);

}  // namespace report
