/*
 * Keeps one execution's per-asset net flows in a vector searched by upper-case name, so assets
 * stay in the order first met. AddLeg parses an order answer's decimal texts and routes each
 * amount through add. LeftoverTally's entry finds or creates an asset's running total and must run
 * under mu_, as the header's Add holds it; Totals copies the totals under the same lock.
 */
#include "arbitrage/ledger.h"

#include "base/text.h"

namespace arbitrage {

// An unseen asset starts at amount, or at 0 - amount when negate; a decimal error leaves that
// asset unchanged.
utils::Error Ledger::add(std::string_view asset, const Decimal& amount, bool negate) {
  const std::string key = utils::Upper(asset);
  for (auto& [name, net] : flows_) {
    if (name != key) continue;
    auto [sum, err] = negate ? net.Sub(amount) : net.Add(amount);
    if (err) return err;
    net = sum;
    return {};
  }
  auto [start, err] = negate ? Decimal().Sub(amount) : utils::Ok(amount);
  if (err) return err;
  flows_.emplace_back(key, start);
  return {};
}

utils::Error Ledger::AddLeg(const client::OrderResponse& r, const currency::Pair& pair, bool buy, double feeRate) {
  auto [base, baseErr] = Decimal::Parse(r.ExecutedQty());
  if (baseErr) return baseErr;
  auto [quote, quoteErr] = Decimal::Parse(r.CummulativeQuoteQty());
  if (quoteErr) return quoteErr;
  // A purchase of 0.5 base for 30000 quote gives base +0.5 and quote -30000. An error on the quote
  // leaves the base change already applied.
  if (auto err = add(pair.Base.Symbol, base, !buy)) return err;
  if (auto err = add(pair.Quote.Symbol, quote, buy)) return err;
  // Without fills the fee is estimated on what was received: a sale bringing 100 quote at feeRate
  // 0.001 takes a further 0.1 quote.
  if (r.Fills.empty()) {
    if (feeRate <= 0) return {};
    auto [rate, rateErr] = Decimal::FromFloat(feeRate);
    if (rateErr) return rateErr;
    auto [fee, feeErr] = (buy ? base : quote).Mul(rate);
    if (feeErr) return feeErr;
    return add(buy ? pair.Base.Symbol : pair.Quote.Symbol, fee, true);
  }
  // A fill's commission may be in a third coin, which then shows up in Leftovers as negative;
  // empty and zero commissions make no entry.
  for (const auto& f : r.Fills) {
    if (f.Commission.empty()) continue;
    auto [fee, feeErr] = Decimal::Parse(f.Commission);
    if (feeErr) return feeErr;
    if (fee.IsZero()) continue;
    if (auto err = add(f.CommissionAsset, fee, true)) return err;
  }
  return {};
}

Decimal Ledger::Net(std::string_view asset) const {
  const std::string key = utils::Upper(asset);
  for (const auto& [name, net] : flows_)
    if (name == key) return net;
  return Decimal();
}

std::vector<std::pair<std::string, Decimal>> Ledger::Leftovers(std::string_view quoteAsset) const {
  const std::string quote = utils::Upper(quoteAsset);
  std::vector<std::pair<std::string, Decimal>> out;
  for (const auto& [name, net] : flows_)
    if (name != quote && !net.IsZero()) out.emplace_back(name, net);
  return out;
}

// The returned reference stays valid only until the next push_back into entries_.
LeftoverTally::Entry& LeftoverTally::entry(const std::string& asset) {
  for (Entry& e : entries_)
    if (e.asset == asset) return e;
  entries_.push_back({asset, Decimal(), false});
  return entries_.back();
}

std::vector<std::pair<std::string, Decimal>> LeftoverTally::Totals() const {
  std::lock_guard<std::mutex> guard(mu_);
  std::vector<std::pair<std::string, Decimal>> out;
  for (const Entry& e : entries_) out.emplace_back(e.asset, e.total);
  return out;
}

}  // namespace arbitrage
