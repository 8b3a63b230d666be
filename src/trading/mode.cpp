/*
 * Adapts the normal-mode trading bot to the mode interface. The constructor creates the bot and
 * builds the streamed symbols by joining each quote asset to the base asset. Resume, when a state
 * store exists, hands the bot that store and the earlier positions and may add symbols, so Streams
 * and Check include them only when called after Resume. The free functions supply the factory, the
 * funding and traded assets, and the order amount.
 */
#include "trading/mode.h"

#include <algorithm>

#include "arbitrage/orderbook.h"
#include "utils/reconcile.h"

namespace trading {

NormalMode::NormalMode(const arbitrage::ModeContext& context)
    : context_(context), bot_(NewTradingBot(context.book, context.journal)) {
  // The bot's clock is replaced with the context's, so samples and positions use the same time
  // source.
  bot_->Now = context.now;
  const auto& normal = *context.config.NormalConfig;
  bot_->Period = std::chrono::seconds(normal.CheckInterval);
  // Plain concatenation: ETH and USDC give ETHUSDC.
  for (const auto& asset : normal.QuoteAssets) symbols_.push_back(asset + normal.BaseAsset);
}

std::vector<utils::HeldPosition> NormalMode::Resume(const std::vector<client::Balance>& balances) {
  // Without a state store nothing is reconciled and the bot gets no store, so its persist writes
  // nothing.
  if (!context_.state) return {};
  // Live: what an earlier run held comes back under management before the first cycle; a
  // position on a pair no longer tracked keeps a stream of its own for its exits.
  bot_->Store = context_.state;
  auto back = utils::Reconcile(*context_.state, utils::kNormalOwner, balances);
  bot_->Resume(back.Resumed, back.Orders);
  for (const auto& held : back.Resumed) {
    // A resumed symbol is added only once, and only if the order book lists it.
    if (std::find(symbols_.begin(), symbols_.end(), held.Symbol) == symbols_.end() &&
        context_.book->Find(held.Symbol))
      symbols_.push_back(held.Symbol);
  }
  return back.Resumed;
}

std::chrono::milliseconds NormalMode::Period() const {
  // CheckInterval is in whole seconds, so the result is a multiple of 1000.
  return std::chrono::duration_cast<std::chrono::milliseconds>(bot_->Period);
}

arbitrage::StreamPlan NormalMode::Streams() const { return {symbols_, false}; }

std::vector<arbitrage::CheckLine> NormalMode::Check() const {
  using Kind = arbitrage::CheckLine::Kind;
  std::vector<arbitrage::CheckLine> lines;
  for (const std::string& symbol : symbols_) {
    const bool listed = context_.book->Find(symbol) != nullptr;
    lines.push_back({Kind::kRow, symbol, listed ? "tracked" : "not in the order book",
                     listed ? "" : "(no pair list entry or not listed: never traded)"});
    if (!listed)
      lines.push_back({Kind::kWarn, "", symbol + " is not in the order book: normal mode streams it but never trades it",
                       ""});
  }
  return lines;
}

std::shared_ptr<arbitrage::Mode> NewNormalMode(const arbitrage::ModeContext& context) {
  return std::make_shared<NormalMode>(context);
}

std::vector<std::string> NormalFundingAssets(const utils::Config& config) {
  std::vector<std::string> assets{config.NormalConfig->BaseAsset};
  for (const auto& a : config.NormalConfig->QuoteAssets) assets.push_back(a);
  return assets;
}

std::set<std::string> NormalTradedAssets(const arbitrage::Orderbook&, const utils::Config& config) {
  const std::vector<std::string> funding = NormalFundingAssets(config);
  // The set drops a base asset that also appears among the quote assets.
  return {funding.begin(), funding.end()};
}

double NormalOrderAmount(const utils::Config& config) { return config.NormalConfig->USDCAmount; }

}  // namespace trading
