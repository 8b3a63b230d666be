#pragma once
// Triangle mode as a run drives it (see mode.h): the engine (engine.h) with its start-up and,
// live, the thread its orders run on and the recovery of what a failed triangle cannot settle.
//
//   Prepare  finds the triangles ("Found N triangles!"); live, refuses to go on without
//            WD_ENABLED (a replay does not ask);
//   Resume   nothing of its own: Start takes up what the state file keeps of failed triangles;
//   Start    live: the recovery (with what the state file and the flight note beside it left),
//            the flight note and the execution thread;
//   Stop     the triangle under way completes (or rolls back), what is still open stays in the
//            state file (said at error level), the cooldown timers end.
//
// Threads: as Mode.
#include <memory>

#include "arbitrage/engine.h"
#include "arbitrage/mode.h"

namespace arbitrage {

class FlightFile;
class Recovery;

class TriangleMode : public TriangleEngine {
 public:
  explicit TriangleMode(const ModeContext& context);
  ~TriangleMode() override;

  bool Prepare() override;
  bool Start() override;
  void Stop() override;
  // The triangles the order book forms, the streams; a warning when there is none.
  std::vector<CheckLine> Check() const override;

 private:
  bool live() const;
  // Opens the flight note beside the state file and hands what an earlier run left in it to the
  // recovery (unless the state file already has it), then clears it.
  void takeUpFlight();

  ModeContext context_;
  std::unique_ptr<Recovery> recovery_;
  std::unique_ptr<FlightFile> flight_;
};

// The registry's factory.
std::shared_ptr<Mode> NewTriangleMode(const ModeContext& context);
// Every asset of the order book's symbols.
std::set<std::string> TriangleTradedAssets(const Orderbook& book, const utils::Config& config);

}  // namespace arbitrage
