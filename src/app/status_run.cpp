#include "app/status_run.h"

#include "app/registry.h"
#include "app/state.h"
#include "arbitrage/triangle.h"

std::unique_ptr<status::Service> StartStatusService() {
  const auto& g = *cfg.GeneralConfig;
  if (g.StatusAddr.empty() && g.StatusInterval <= 0) return nullptr;
  status::ServiceOptions o;
  o.addr = g.StatusAddr;
  o.allowRemote = g.StatusAllowRemote;
  o.intervalSeconds = g.StatusInterval;
  o.printLine = !g.DebugMode;  // the console log shows it otherwise
  o.run.mode = g.TradingMode;
  o.run.modes = ModeNames();
  o.run.simulation = g.SimulationMode;
  o.run.threshold = arbitrage::Triangle::kProfitThreshold;
  o.client = client_;
  return std::make_unique<status::Service>(std::move(o));
}
