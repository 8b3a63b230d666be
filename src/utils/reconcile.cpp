/*
 * Checks one mode's positions and unknown-outcome orders from the state file against the account's
 * free balances at start-up. Reconcile takes a snapshot from the StateStore and logs other modes'
 * records through ReportOthers. takeBack then decides for each of the mode's positions whether it
 * resumes, and may cut its SellQuantity to the free balance. Unknown orders are handed to the bot
 * when they are buys or when their symbol resumed; sells of dropped positions are collected as
 * gone. Only when something was dropped does the store get rewritten: the mode's positions are
 * replaced by the resumed ones and the gone order records are removed.
 */
#include "utils/reconcile.h"

#include <algorithm>

#include "base/parse.h"
#include "logger/logger.h"

namespace utils {

namespace {

// The free amount of the asset; 0 when the account lists none or it does not read.
double freeOf(const std::vector<client::Balance>& balances, const std::string& asset) {
  for (const auto& b : balances) {
    if (b.Asset != asset) continue;
    auto [free, err] = ParseFloat64(b.Free);
    // A Free text that does not parse counts as 0, so its position is dropped as if the coin were
    // gone.
    return err ? 0 : free;
  }
  return 0;
}

// Returns the account's own text, not a reformatted double, so a cut SellQuantity keeps the
// exchange's exact decimals. The static "0" gives a reference that outlives the call when the
// asset is missing.
const std::string& freeText(const std::vector<client::Balance>& balances, const std::string& asset) {
  static const std::string none = "0";
  for (const auto& b : balances)
    if (b.Asset == asset) return b.Free;
  return none;
}

const std::string& toSell(const HeldPosition& p) { return p.SellQuantity.empty() ? p.Quantity : p.SellQuantity; }

// Whether the position resumes; cuts its sell quantity to what is free.
bool takeBack(HeldPosition& p, const std::vector<client::Balance>& balances) {
  const double free = freeOf(balances, p.BaseAsset);
  const double wanted = ParseFloat64(toSell(p)).value;
  // Written as !(free > 0) so that a zero or negative balance both count as nothing held.
  if (!(free > 0)) {
    if (p.PendingSell.empty())
      logger::WarningFmt("Position %s from the state file: no %s is held any more (sold or moved outside the bot); "
                         "dropped",
                         p.Symbol, p.BaseAsset);
    else
      logger::WarningFmt("Position %s from the state file: no %s is held any more (its sell order %s went through); "
                         "dropped",
                         p.Symbol, p.BaseAsset, p.PendingSell);
    return false;
  }
  if (free < wanted) {
    logger::WarningFmt("Position %s from the state file: only %s %s is free of the %s it holds; selling that", p.Symbol,
                       freeText(balances, p.BaseAsset), p.BaseAsset, toSell(p));
    // Example: the position would sell "0.5" and the free text is "0.48", so SellQuantity becomes
    // "0.48". Quantity is unchanged, and the resume line below still logs it.
    p.SellQuantity = freeText(balances, p.BaseAsset);
  }
  logger::InfoFmt("Position %s resumed from the state file: %s %s bought at %s", p.Symbol, p.Quantity, p.BaseAsset,
                  p.EntryPrice);
  return true;
}

}  // namespace

void ReportOthers(const State& state, std::string_view mode) {
  for (const auto& p : state.Positions) {
    if (p.Mode == mode) continue;
    logger::ErrorFmt("The state file holds a %s-mode position on %s (%s %s bought at %s), not managed in this mode",
                     p.Mode, p.Symbol, toSell(p), p.BaseAsset, p.EntryPrice);
  }
  for (const auto& o : state.UnknownOrders) {
    if (o.Owner == mode) continue;
    logger::ErrorFmt("Order %s (%s %s %s, sent in %s mode) has an unknown outcome; check it on the exchange",
                     o.ClientOrderID, o.Side, o.Quantity, o.Symbol, o.Owner);
  }
  for (const auto& s : state.Stranded) {
    logger::ErrorFmt("Stranded in the account: %s %s (through %s): %s", s.Amount, s.Asset, s.Symbol, s.Reason);
  }
}

Reconciled Reconcile(StateStore& store, std::string_view mode, const std::vector<client::Balance>& balances) {
  Reconciled out;
  State state = store.Snapshot();
  ReportOthers(state, mode);
  std::vector<std::string> goneSells;  // records of sells whose position is gone
  // p is a copy, so takeBack's cut lands only in out.Resumed; the store itself changes only
  // through the Update below.
  for (auto p : state.Positions) {
    if (p.Mode != mode) continue;
    if (takeBack(p, balances)) {
      out.Resumed.push_back(std::move(p));
    } else if (!p.PendingSell.empty()) {
      goneSells.push_back(p.PendingSell);
    }
  }
  auto resumed = [&](const std::string& symbol) {
    return std::any_of(out.Resumed.begin(), out.Resumed.end(),
                       [&](const HeldPosition& p) { return p.Symbol == symbol; });
  };
  for (const auto& o : state.UnknownOrders) {
    if (o.Owner != mode) continue;
    // A buy always goes to the bot. A sell goes only when its symbol resumed; otherwise its record
    // joins goneSells and is removed from the file.
    if (o.Side == "BUY" || resumed(o.Symbol)) {
      out.Orders.push_back(o);
    } else {
      goneSells.push_back(o.ClientOrderID);
    }
  }
  const size_t kept = out.Resumed.size();
  size_t before = 0;
  // Counts the mode's positions in the snapshot; each bool adds 0 or 1.
  for (const auto& p : state.Positions) before += p.Mode == mode;
  // Nothing dropped and no gone records means no write, so a SellQuantity cut alone stays in
  // memory (out.Resumed) and is not written here.
  if (kept == before && goneSells.empty()) return out;
  auto err = store.Update([&](State& s) {
    // Applied to the store's current state rather than the snapshot. The mode's positions are
    // replaced wholesale by out.Resumed, which carries any cut sell quantities.
    std::erase_if(s.Positions, [&](const HeldPosition& p) { return p.Mode == mode; });
    s.Positions.insert(s.Positions.end(), out.Resumed.begin(), out.Resumed.end());
    std::erase_if(s.UnknownOrders, [&](const UnknownOrder& o) {
      return std::find(goneSells.begin(), goneSells.end(), o.ClientOrderID) != goneSells.end();
    });
  });
  if (err) logger::ErrorFmt("Failed to write the state file %s: %v", store.Path(), err);
  return out;
}

}  // namespace utils
