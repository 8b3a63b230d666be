/*
 * Runs the triangle engine as a program mode. Prepare discovers the triangles and, outside replay,
 * refuses to go on unless withdrawals are enabled. Start does nothing in replay or simulation.
 * Live, it builds the recovery, resumes what the state file and flight note left, and then starts
 * the execution thread. Stop takes these down in reverse: the execution thread first, then the
 * flight note and the recovery, then the engine.
 */
#include "arbitrage/triangle_mode.h"

#include <algorithm>
#include <filesystem>

#include "arbitrage/flight.h"
#include "arbitrage/orderbook.h"
#include "arbitrage/recovery.h"
#include "arbitrage/triangle.h"
#include "logger/colors.h"
#include "logger/logger.h"

namespace arbitrage {

TriangleMode::TriangleMode(const ModeContext& context) : TriangleEngine(*context.book), context_(context) {
  Client = context.client;
  TradeLogger = context.journal;
  // Without a service from the context, the engine keeps its own Timers.
  if (context.timers) Timers = context.timers;
}

// The qualified call runs this class's Stop, so the executor, flight note and recovery are torn
// down before the engine's own Stop.
TriangleMode::~TriangleMode() { TriangleMode::Stop(); }

// Live only when this is neither a replay nor simulation mode.
bool TriangleMode::live() const { return !context_.replay && !context_.config.GeneralConfig->SimulationMode; }

bool TriangleMode::Prepare() {
  const auto& triangles = Discover();
  logger::InfoFmt("%s", logger::Green(logger::Sprintf("Found %d triangles!", triangles.size())));
  const auto& g = *context_.config.GeneralConfig;
  if ((context_.replay || g.SimulationMode) && g.RealisticFills())
    logger::InfoFmt("Simulated triangles fill realistically: each leg %d ms after the one before, at the book "
                    "then, up to the quantity at its best price",
                    g.SimulationLatencyMs);
  // A replay passes without the withdrawal check; otherwise a disabled setting logs both lines and
  // fails Prepare.
  if (context_.replay || context_.config.GeneralConfig->WdEnabled) return true;
  logger::ErrorFmt("%s", logger::Red("[Binance error] Enable withdrawals for this token to continue with the "
                                     "current action."));
  logger::WarningFmt("%s", logger::Colored(logger::kYellow,
                                           "Starting on August 25th tokens will be required to have withdrawal "
                                           "permission in order to trade all USDC or USDT pairs."));
  return false;
}

bool TriangleMode::Start() {
  if (!live()) return true;
  // Live: triangles execute on a thread of their own, and what they cannot settle (an order whose
  // outcome stayed unknown, coins that could not be sold back) is settled in the background,
  // including what an earlier run left in the state file and the flight note.
  OrderGateway gw = context_.client ? ClientGateway(context_.client) : OrderGateway{};
  recovery_ = std::make_unique<Recovery>(gw, context_.state.get(), context_.config.GeneralConfig->FeeRate);
  recovery_->UseBook(Book());
  // Without a state file nothing is resumed and no flight note is opened, so Flight below stays
  // null.
  if (context_.state) {
    recovery_->Resume(context_.state->Snapshot(), Book());
    takeUpFlight();
  }
  recovery_->Start();
  // Recovering and Flight are set before the Executor exists, so no live execution can start
  // without them.
  Recovering = recovery_.get();
  Flight = flight_.get();
  Executor = std::make_shared<ExecutionThread>();
  return true;
}

void TriangleMode::takeUpFlight() {
  // The note lives in the state file's directory as triangle.flight.
  const auto path = std::filesystem::path(context_.state->Path()).parent_path() / "triangle.flight";
  flight_ = std::make_unique<FlightFile>(path.string());
  auto [left, err] = flight_->Read();
  if (err) {
    logger::Log().Error().Err(err).Msg(logger::Sprintf(
        "The flight note %s cannot be read; if the earlier run stopped during a triangle, check the account",
        flight_->Path()));
  } else if (left) {
    // Unless the state file already has it (a start stopped between the two).
    const auto known = context_.state->Snapshot().UnknownOrders;
    // A left order counts as known when its client order ID matches one of the state file's
    // unknown orders.
    const bool kept = std::any_of(known.begin(), known.end(), [&](const utils::UnknownOrder& o) {
      return o.ClientOrderID == left->clientOrderId;
    });
    if (!kept) TakeUpFlight(*left, *recovery_, Book());
  }
  // The note is cleared on every path, including after a failed read.
  if (auto clearErr = flight_->Clear())
    logger::Log().Error().Err(clearErr).Msg("The flight note cannot be written: no triangle is sent live");
}

void TriangleMode::Stop() {
  // The triangle under way completes (or rolls back) first.
  if (Executor) Executor->Stop();
  // Cleared only after the executor has stopped, so no running triangle writes to a freed note.
  Flight = nullptr;
  flight_.reset();
  if (recovery_) {
    recovery_->Stop();
    Recovering = nullptr;
    // Counted after the recovery stops, so the figure is what it could not settle.
    if (size_t open = recovery_->Pending())
      logger::ErrorFmt("%d orders or amounts of failed triangles are not settled yet; the state file keeps them "
                       "for the next start",
                       static_cast<int64_t>(open));
    recovery_.reset();
  }
  TriangleEngine::Stop();
}

std::vector<CheckLine> TriangleMode::Check() const {
  // Runs a fresh discovery on the book instead of using the triangles attached by Discover.
  const size_t triangles = FindTriangles(Book()).size();
  std::vector<CheckLine> lines{{CheckLine::Kind::kRow, "triangles", std::to_string(triangles) + " found", ""},
                               {CheckLine::Kind::kStreams, "", "", ""}};
  if (triangles == 0)
    lines.push_back({CheckLine::Kind::kWarn, "", "no triangle: the pair lists and the exchange's symbols form no USDC cycle",
                     ""});
  return lines;
}

std::shared_ptr<Mode> NewTriangleMode(const ModeContext& context) { return std::make_shared<TriangleMode>(context); }

std::set<std::string> TriangleTradedAssets(const Orderbook& book, const utils::Config&) {
  // Collects the base and quote of every symbol in the book; the config is not read.
  std::set<std::string> assets;
  for (const auto& [key, symbol] : book.Symbols) {
    assets.insert(symbol->Pair.Base.String());
    assets.insert(symbol->Pair.Quote.String());
  }
  return assets;
}

}  // namespace arbitrage
