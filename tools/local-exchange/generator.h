#pragma once
// The seeded price generator's model: each asset's value walks at random and
// every symbol is quoted around the ratio of its two assets' values with the
// spread seen at the start, so that cross rates stay consistent as on a real
// market; a mispricing that opens a triangle appears only when one is injected.
// Not thread-safe: one feed thread owns it.
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "exchange.h"

namespace localx {

struct GeneratorOptions {
  double rate_hz = 0;         // price moves per second
  uint64_t seed = 1;
  double inject_rate_hz = 0;  // mispricings per second
  double step = 0.0005;       // relative size of one value move
  double mispricing = 0.02;   // relative size of an injected mispricing
};

class PriceWalk {
 public:
  // From the exchange's current quotes; nullopt (and *error) when no symbol can be quoted.
  static std::optional<PriceWalk> Create(const Exchange& exchange, const GeneratorOptions& options,
                                         std::string* error);

  // One move: one asset's value changes (the units, USDC first, stay put) and
  // its symbols are quoted again; an injected mispricing comes last.
  std::vector<Quote> Step();

 private:
  struct Sym {
    SymbolRules rules;
    double half_spread;
    Amount bid_qty, ask_qty;
  };
  PriceWalk(const GeneratorOptions& o, std::vector<Sym> syms, std::map<std::string, double> value,
            std::map<std::string, std::string> unit);
  Quote QuoteOf(const Sym& s, double skew) const;
  std::vector<size_t> Crosses() const;

  GeneratorOptions options_;
  std::vector<Sym> syms_;
  std::map<std::string, double> value_;
  std::map<std::string, std::string> unit_;
  std::vector<std::string> assets_;
  std::vector<size_t> crosses_;  // crosses whose two assets each have a USDC symbol
  std::mt19937_64 rng_;
  std::normal_distribution<double> walk_;
  std::uniform_real_distribution<double> unit_interval_{0.0, 1.0};
};

}  // namespace localx
