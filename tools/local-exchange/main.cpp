// The local exchange: a stand-in for the exchange's spot REST API and
// book-ticker streams, for end-to-end tests and the demo.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdio>
#include <iostream>

#include "exchange.h"
#include "feed.h"
#include "market_data.h"
#include "options.h"
#include "pricing.h"
#include "program/version.h"
#include "server.h"

int main(int argc, char** argv) {
  localx::Options opts;
  std::vector<std::string> args(argv + 1, argv + argc);
  // Help and version are answered before parsing, so they work even next to options that would be
  // rejected.
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      std::cout << localx::Usage();
      return 0;
    }
    if (a == "--version") {
      std::cout << program::VersionLine("local-exchange") << "\n";
      return 0;
    }
  }
  if (std::string err = localx::ParseOptions(args, &opts); !err.empty()) {
    std::cerr << "local-exchange: " << err << "\n" << localx::Usage();
    // Exit status 2 marks a command-line error; every later failure exits with 1.
    return 2;
  }
  localx::LoadResult loaded = localx::LoadMarket(opts.exchange_info, opts.book_ticker, opts.rename_usdt_to_usdc);
  if (!loaded.error.empty()) {
    std::cerr << "local-exchange: " << loaded.error << "\n";
    return 1;
  }
  if (!opts.serve_zero_prices) {
    // Fills in listed symbols the snapshot left at zero and leaves out those with no priced route,
    // before the exchange is built from the market.
    localx::PricingResult pricing = localx::PriceUnpricedSymbols(&loaded.market);
    std::cerr << "local-exchange: " << pricing.priced.size()
              << " listed symbols without a price priced from their assets, " << pricing.dropped.size()
              << " with no priced route left out\n";
  }
  auto balances = localx::Exchange::DefaultBalances();
  if (!opts.balances.empty()) {
    // The balances file replaces the default account rather than adding to it, because
    // LoadBalances clears the map first.
    if (std::string err = localx::LoadBalances(opts.balances, &balances); !err.empty()) {
      std::cerr << "local-exchange: " << err << "\n";
      return 1;
    }
  }
  if (opts.exchange.api_key.empty() || opts.exchange.api_secret.empty())
    std::cerr << "local-exchange: no API key pair given; signed requests will be refused\n";

  // Installed before serving starts, so an early SIGTERM still stops cleanly.
  boost::asio::io_context signals_ioc;
  boost::asio::signal_set signals(signals_ioc, SIGINT, SIGTERM);
  // The handler does nothing, but it is the only work on signals_ioc. So run() below blocks until
  // SIGINT or SIGTERM arrives, and then returns.
  signals.async_wait([](const boost::system::error_code&, int) {});

  localx::Exchange exchange(std::move(loaded.market), opts.exchange, std::move(balances));
  exchange.SetFaults(opts.faults);
  localx::Server server(exchange, opts.server);
  if (std::string err = server.Start(); !err.empty()) {
    std::cerr << "local-exchange: " << err << "\n";
    return 1;
  }
  // Each Feed owns one thread, so a replay and the generator can move the market at the same time.
  localx::Feed replay(exchange), generator(exchange);
  if (!opts.replay.empty()) {
    localx::ReplayOptions ro{opts.replay, opts.replay_speed, opts.rename_usdt_to_usdc, opts.replay_after_streams,
                             opts.replay_delay_ms, [](const std::string& what) {
                               // Flushed at once, so each report line shows up while the process
                               // keeps running.
                               std::fprintf(stderr, "local-exchange: %s\n", what.c_str());
                               std::fflush(stderr);
                             }};
    if (std::string err = replay.StartReplay(ro); !err.empty()) {
      std::cerr << "local-exchange: " << err << "\n";
      return 1;
    }
  }
  if (opts.generator.rate_hz > 0) {
    if (std::string err = generator.StartGenerator(opts.generator); !err.empty()) {
      std::cerr << "local-exchange: " << err << "\n";
      return 1;
    }
  }
  // Printed only after the server and the feeds have started, and flushed, so a caller waiting for
  // this line finds everything ready.
  std::printf("listening on %s\n", server.url().c_str());
  std::fflush(stdout);

  signals_ioc.run();

  // The feeds stop before the server, so no frame is pushed while its connections are closing.
  replay.Stop();
  generator.Stop();
  server.Stop();
  std::cerr << "local-exchange: stopped\n";
  return 0;
}
