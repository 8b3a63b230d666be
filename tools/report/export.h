#pragma once
// The report for other programs: one JSON document, or CSV rows.
//
// JSON: {"journal":{"files":[..],"records":N,"invalid":N,"invalid_samples":[..],"first":T,"last":T},
//        "runs":[{"time":T,"version":..,"mode":..,"simulation":B,"fee_rate":X,"order_amount":X,
//                 "settings":{..}}],
//        "modes":{"triangle":M,"grid":M,"normal":M}}
// where T is an RFC 3339 UTC time (null when there is no record) and each M is
//   {<figures>,"best":[ROW],"worst":[ROW],"days":[{"date":"2024-01-02",<figures>}]}
// plus, for grid and normal, "opened","open_left","closes_without_open","mean_holding_s" (null
// when no close is paired). <figures>: "trades","wins","profit","amount_traded","return" (a
// fraction, null when no amount is known),"amount_unknown","max_drawdown","fees" ({"recorded":N,
// "not_recorded":N,"legs_without_fee":N,"by_asset":{"USDC":X,..}}),"expected_vs_realised" (null,
// or {"trades":N,"expected":X,"realised":X,"survived":N}). ROW: {"name":..,"count":N,"wins":N,
// "profit":X}. Amounts are USDC unless an asset is named.
//
// CSV (RFC 4180, a header line first): one row per mode and UTC day, then one "total" row per
// mode, each with the figures above:
//   mode,date,trades,wins,profit_usdc,amount_traded_usdc,return,amount_unknown,max_drawdown_usdc,
//   fees_usdc,fees_other,fees_not_recorded,expected_usdc,realised_usdc,compared,survived
// fees_usdc empty when no trade recorded its fees; fees_other "0.0001 BNB;0.2 ETH"; return empty
// when no amount is known; expected and realised empty when no trade has both.
#include <string>

#include "journal.h"
#include "stats.h"

namespace report {

std::string ReportJSON(const Journal& journal, const Stats& stats);
std::string ReportCSV(const Stats& stats);

}  // namespace report
