/*
 * Adapts the grid bot to the run's mode interface. Construction swaps in the run's clock. Resume
 * reloads and reconciles any saved state before the first cycle. Start prepares the bot and keeps
 * the settings it chose, which TimerFired then passes to each cycle at the Period taken from them.
 */
#include "grid/mode.h"

#include "arbitrage/orderbook.h"
#include "logger/logger.h"
#include "utils/reconcile.h"

namespace grid {

GridMode::GridMode(const arbitrage::ModeContext& context)
    : context_(context), bot_(NewGridTradingBot(context.config, context.client, context.book, context.journal)) {
  // Replaced before any cycle runs, so samples, entry times and hold times all follow the run's
  // clock.
  bot_->Now = context.now;
}

std::vector<utils::HeldPosition> GridMode::Resume(const std::vector<client::Balance>& balances) {
  // Without a state store nothing is taken back, and the bot's Store stays null, so it never
  // writes state.
  if (!context_.state) return {};
  // Live: what an earlier run held comes back under management before the first cycle.
  bot_->Store = context_.state;
  auto back = utils::Reconcile(*context_.state, utils::kGridOwner, balances);
  bot_->Resume(back.Resumed, back.Orders);
  return back.Resumed;
}

bool GridMode::Start() {
  // When a stop has been requested, failing to start is expected and is not logged.
  if (auto err = bot_->PrepareGridTrading(&settings_)) {
    if (!context_.stopRequested()) logger::ErrorFmt("Failed to start grid trading: %v", err);
    return false;
  }
  return true;
}

void GridMode::TimerFired() { bot_->processTradingCycle(settings_); }

// Reads settings_, which only Start fills; before Start this is the default of 10 seconds.
std::chrono::milliseconds GridMode::Period() const { return std::chrono::seconds(settings_.CheckInterval); }

void GridMode::Stop() { bot_->Stop(); }

arbitrage::StreamPlan GridMode::Streams() const {
  // Every symbol of the order book is kept current, not only the ones the bot watches.
  arbitrage::StreamPlan plan;
  for (const auto& [key, symbol] : context_.book->Symbols) plan.symbols.push_back(key);
  return plan;
}

std::vector<arbitrage::CheckLine> GridMode::Check() const {
  using Kind = arbitrage::CheckLine::Kind;
  const size_t watched = bot_->getAvailableSymbols().size();
  std::vector<arbitrage::CheckLine> lines{
      {Kind::kRow, "watched",
       std::to_string(watched) + " USDC symbols (at most " + std::to_string(kMaxWatchedSymbols) + ")", ""},
      {Kind::kStreams, "", "", ""}};
  if (watched == 0)
    lines.push_back({Kind::kRefuse, "", "no USDC symbol to watch: grid mode stops at start (no symbols available)", ""});
  return lines;
}

std::shared_ptr<arbitrage::Mode> NewGridMode(const arbitrage::ModeContext& context) {
  return std::make_shared<GridMode>(context);
}

// USDC is added only alongside a USDC-quoted symbol, so a book without any yields an empty set.
std::set<std::string> GridTradedAssets(const arbitrage::Orderbook& book, const utils::Config&) {
  std::set<std::string> assets;
  for (const auto& [key, symbol] : book.Symbols) {
    if (symbol->Pair.Quote.String() != "USDC") continue;
    assets.insert(symbol->Pair.Base.String());
    assets.insert("USDC");
  }
  return assets;
}

}  // namespace grid
