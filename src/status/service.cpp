/*
 * Builds the run's status service. The constructor turns on journal, exchange and closest-triangle
 * observation and registers every metric family. When an address is given and allowed, it also
 * starts the HTTP server with three routes and then the balance fetcher; a positive interval
 * starts the periodic status line. Routes and the status line all read through Take, which copies
 * the order book pointer under orderbookMu_ and builds a Snapshot, adding the balances when a
 * fetcher exists. The destructor tears down in reverse (status line, server, balances, observers)
 * and leaves the journal observed.
 */
#include "status/service.h"

#include <cstdio>

#include "arbitrage/counts.h"
#include "base/modes.h"
#include "client/stream.h"
#include "logger/logger.h"
#include "status/exchange.h"
#include "status/page.h"
#include "status/process.h"
#include "status/streams.h"
#include "status/trades.h"

namespace status {

namespace {

using Collect = std::function<void(std::vector<Sample>&)>;

// One sample per stream, labelled with its number.
Collect perStream(std::function<double(const StreamStats&)> value, bool skipNegative = false) {
  // The collector runs at each scrape and reads Streams() then, so streams registered later are
  // still listed; with skipNegative a negative value (a stream's age before its first event) gives
  // no sample instead of -1.
  return [value = std::move(value), skipNegative](std::vector<Sample>& out) {
    for (const auto& s : Streams().All()) {
      const double v = value(*s);
      if (skipNegative && v < 0) continue;
      out.push_back({{{"stream", std::to_string(s->Index())}}, v});
    }
  };
}

Collect fromCounter(const utils::ThreadCounter& c) {
  // The counter is captured by reference, so it must outlive every scrape of the registry.
  return [&c](std::vector<Sample>& out) { out.push_back({{}, static_cast<double>(c.Sum())}); };
}

}  // namespace

Service::Service(ServiceOptions options) : options_(std::move(options)) {
  // Observation is turned on before any route exists, so the first request already has data;
  // ObserveJournal is not turned off in the destructor.
  ObserveJournal(true);
  ObserveExchange(true);
  arbitrage::WatchClosest(true);
  // The families are registered whether or not a server starts, so Metrics() is usable either way.
  addFamilies();
  if (!options_.addr.empty()) {
    // A bad address is only logged: the service is still built and Address() returns empty.
    auto [addr, err] = ParseListenAddress(options_.addr);
    if (err) {
      logger::WarningFmt("Status page not started: %s", err.Text());
    } else if (!addr.loopback && !options_.allowRemote) {
      logger::WarningFmt(
          "Status page not started: STATUS_ADDR %s is not a loopback address; set STATUS_ALLOW_REMOTE=true to "
          "serve it to other machines",
          options_.addr);
    } else {
      if (!addr.loopback)
        logger::WarningFmt("Status page is served to other machines on %s (STATUS_ALLOW_REMOTE=true)", options_.addr);
      std::map<std::string, Route> routes;
      routes["/"] = [] { return Reply{"text/html; charset=utf-8", std::string(PageHTML())}; };
      // Runs on the server's thread. Take locks only orderbookMu_, which SetOrderbook holds just
      // for a pointer assignment.
      routes["/status"] = [this] { return Reply{"application/json", StatusJSON(Take())}; };
      routes["/metrics"] = [this] { return Reply{"text/plain; version=0.0.4; charset=utf-8", registry_.Exposition()}; };
      auto [server, startErr] = Server::Start(addr, std::move(routes), options_.limits);
      if (startErr) {
        logger::WarningFmt("Status page not started: %s", startErr.Text());
      } else {
        server_ = std::move(server);
        logger::InfoFmt("Status page listening on %s", server_->Address() + "/");
        // The balance fetcher is created only after the server has started: without a page there
        // are no balances to show.
        startBalances();
      }
    }
  }
  // Zero or negative means no status line. lastLine_ is set here so the first line's rate spans
  // the time since construction.
  if (options_.intervalSeconds > 0) {
    lastLine_ = std::chrono::steady_clock::now();
    line_.Start(std::chrono::seconds(options_.intervalSeconds), utils::PeriodicTask::Phase::kKeepPhase,
                [this] { statusLine(); });
  }
}

// The journal stays observed: the run's summary reads the board after the service is gone.
Service::~Service() {
  // The status line is stopped first so it cannot call Take during teardown. server_ goes before
  // balances_ because its /status route calls Take, which reads balances_.
  line_.Stop();
  server_.reset();
  balances_.reset();
  arbitrage::WatchClosest(false);
  ObserveExchange(false);
}

void Service::startBalances() {
  // In simulation or without a fetch function balances_ stays null: SetTradedAssets does nothing
  // and snapshots carry no balances.
  if (options_.run.simulation || !options_.fetchBalances) return;
  balances_ = std::make_unique<BalanceFetcher>(options_.fetchBalances, options_.balancesEvery, options_.quoteAsset);
}

void Service::SetTradedAssets(std::set<std::string> assets) {
  if (balances_) balances_->SetAssets(std::move(assets));
}

std::string Service::Address() const { return server_ ? server_->Address() : ""; }

void Service::SetOrderbook(std::shared_ptr<arbitrage::Orderbook> orderbook) {
  std::lock_guard lk(orderbookMu_);
  // The lock is needed because the server's thread may be copying this pointer in Take at the same
  // moment.
  options_.orderbook = std::move(orderbook);
}

Snapshot Service::Take() const {
  std::shared_ptr<arbitrage::Orderbook> ob;
  {
    std::lock_guard lk(orderbookMu_);
    // The shared_ptr is copied under the lock, so the book stays alive for the whole snapshot even
    // if SetOrderbook replaces it meanwhile.
    ob = options_.orderbook;
  }
  Snapshot s = TakeSnapshot(options_.run, ob.get());
  if (balances_) s.balances = balances_->View();
  return s;
}

void Service::statusLine() {
  const auto now = std::chrono::steady_clock::now();
  Snapshot s = Take();
  // Worked example: 12,000 received now, 9,000 at the previous line, 30 s apart gives 100.0
  // events/s. On the first call lastReceived_ is 0, so every event since start counts.
  const std::string line = StatusLine(s, lastReceived_, std::chrono::duration<double>(now - lastLine_).count());
  // Only the status line's thread touches lastReceived_ and lastLine_, so no lock guards them.
  lastReceived_ = s.received;
  lastLine_ = now;
  logger::Info(line);
  if (options_.printLine) {
    // Written to stdout in addition to the log, and flushed so the line appears even when stdout
    // is piped.
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
  }
}

void Service::addFamilies() {
  using T = MetricType;
  Registry& r = registry_;
  r.Add({"velmora_stream_events_received_total", "Book-ticker events decoded, per stream connection.", T::kCounter,
         perStream([](const StreamStats& s) { return static_cast<double>(s.ReceivedCount()); })});
  r.Add({"velmora_stream_events_applied_total", "Book-ticker events that changed a best price, per stream connection.",
         T::kCounter, perStream([](const StreamStats& s) { return static_cast<double>(s.AppliedCount()); })});
  r.Add({"velmora_stream_decode_errors_total", "Stream messages that could not be decoded.", T::kCounter,
         fromCounter(client::DecodeErrors)});
  // This is the number of connections kept, open or not; the next family counts only those
  // connected.
  r.Add({"velmora_stream_connections", "Stream connections the mode keeps.", T::kGauge,
         [](std::vector<Sample>& out) { out.push_back({{}, static_cast<double>(Streams().All().size())}); }});
  r.Add({"velmora_stream_connections_open", "Stream connections open now.", T::kGauge, [](std::vector<Sample>& out) {
           double n = 0;
           // Connected() is a bool, so each open stream adds 1.
           for (const auto& s : Streams().All()) n += s->Connected();
           out.push_back({{}, n});
         }});
  r.Add({"velmora_stream_reconnects_total", "Stream connections reopened after a drop, per stream connection.",
         T::kCounter, perStream([](const StreamStats& s) { return static_cast<double>(s.Reconnects()); })});
  r.Add({"velmora_stream_last_event_age_seconds", "Seconds since the last event, per stream connection (after its first).",
         T::kGauge,
         perStream([](const StreamStats& s) { return s.LastEventAge(arbitrage::CoarseSteadyNs()); }, true)});
  r.Add({"velmora_triangle_evaluations_total", "Triangles priced (not on cooldown, execution slot free).", T::kCounter,
         fromCounter(arbitrage::counts::Evaluations)});
  r.Add({"velmora_triangle_cache_hits_total", "Triangle pricings answered from the result cache.", T::kCounter,
         fromCounter(arbitrage::counts::CacheHits)});
  r.Add({"velmora_triangle_opportunities_total", "Triangle pricings with a profit figure over the threshold.",
         T::kCounter, fromCounter(arbitrage::counts::Opportunities)});
  r.Add({"velmora_triangle_executions_total", "Triangles executed, simulated or live.", T::kCounter,
         [](std::vector<Sample>& out) {
           // One family with two samples told apart by the kind label.
           out.push_back({{{"kind", "simulated"}}, static_cast<double>(arbitrage::counts::SimulatedExecutions.Sum())});
           out.push_back({{{"kind", "live"}}, static_cast<double>(arbitrage::counts::LiveExecutions.Sum())});
         }});
  r.Add({"velmora_orders_sent_total", "Market orders sent to the exchange.", T::kCounter,
         [](std::vector<Sample>& out) { out.push_back({{}, static_cast<double>(Exchange().ordersSent.Value())}); }});
  r.Add({"velmora_orders_refused_total", "Market orders that failed, by the exchange's error code.", T::kCounter,
         [](std::vector<Sample>& out) { Exchange().ordersRefused.Collect(out); }});
  r.Add({"velmora_rest_requests_total", "REST requests by endpoint and HTTP status.", T::kCounter,
         [](std::vector<Sample>& out) { Exchange().requests.Collect(out); }});
  r.Add({"velmora_rest_used_weight", "Request weight used in the current minute, as the exchange last reported it.",
         T::kGauge, [client = options_.client](std::vector<Sample>& out) {
           const int64_t w = client ? client->UsedWeight() : -1;
           if (w >= 0) out.push_back({{}, static_cast<double>(w)});
         }});
  r.Add({"velmora_positions_open", "Positions open, per mode that holds positions (grid, normal).", T::kGauge,
         [modes = options_.run.positionModes](std::vector<Sample>& out) {
           for (const std::string& mode : modes)
             out.push_back({{{"mode", mode}}, static_cast<double>(Trades().OpenCount(mode))});
         }});
  r.Add({"velmora_realised_profit_usdc", "Realised profit so far per mode, in USDC (simulated or live).", T::kGauge,
         [modes = options_.run.modes](std::vector<Sample>& out) {
           auto totals = Trades().Totals();
           // A mode with no totals yet reports 0, so every listed mode always has a sample.
           // operator[] here touches only the local copy.
           for (const std::string& mode : modes)
             out.push_back({{{"mode", mode}}, totals.count(mode) ? totals[mode].profit : 0.0});
         }});
  r.AddValue("process_resident_memory_bytes", "Resident memory size in bytes.", T::kGauge,
             [] { return static_cast<double>(ResidentBytes()); });
  r.AddValue("process_cpu_seconds_total", "User and system CPU time spent in seconds.", T::kCounter, CpuSeconds);
  // The start time is converted once to epoch seconds and captured by value.
  const double started =
      std::chrono::duration<double>(options_.run.started.time_since_epoch()).count();
  r.AddValue("process_start_time_seconds", "Start time of the process since the Unix epoch in seconds.", T::kGauge,
             [started] { return started; });
}

}  // namespace status
