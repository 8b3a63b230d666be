#pragma once
// The metrics registry and its text exposition (Prometheus text format, version 0.0.4).
//
// A family is a name, a help text, a type and a collect function that lists its samples
// when scraped; the values themselves live where they are counted (per-thread cells,
// per-connection atomics, the counters below) and are only read here. Counter names end in
// "_total"; units are part of the names (_seconds, _bytes, _usdc).
//
// Threads and locks: families are added before the first scrape (the owner's thread) and
// the list is only read afterwards. Exposition runs on the scraping thread and calls each
// collect function, which must take no lock that the hot path takes.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace status {

enum class MetricType { kCounter, kGauge };

struct Label {
  std::string name;
  std::string value;
};

struct Sample {
  std::vector<Label> labels;
  double value = 0;
};

struct Family {
  std::string name;
  std::string help;
  MetricType type = MetricType::kCounter;
  std::function<void(std::vector<Sample>&)> collect;
};

class Registry {
 public:
  // Before the first scrape only.
  void Add(Family family);
  // A family with one unlabelled sample read from value().
  void AddValue(std::string name, std::string help, MetricType type, std::function<double()> value);

  // Every family in the order added: # HELP, # TYPE and its samples.
  std::string Exposition() const;

 private:
  std::vector<Family> families_;
};

// A counter off the hot path (orders, requests): one relaxed atomic.
class Counter {
 public:
  void Add(uint64_t n = 1) noexcept { value_.fetch_add(n, std::memory_order_relaxed); }
  uint64_t Value() const noexcept { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> value_{0};
};

// Counters keyed by the values of fixed label names (REST requests by endpoint and status,
// refused orders by code). A new combination is created under the mutex; the set only grows.
class LabelledCounter {
 public:
  explicit LabelledCounter(std::vector<std::string> labelNames) : names_(std::move(labelNames)) {}
  void Add(const std::vector<std::string>& values, uint64_t n = 1);
  void Collect(std::vector<Sample>& out) const;

 private:
  const std::vector<std::string> names_;
  mutable std::mutex mu_;
  std::map<std::vector<std::string>, uint64_t> counts_;  // guarded by mu_
};

// Text forms of the exposition format.
void AppendSampleValue(std::string& out, double value);   // shortest round trip; NaN, +Inf, -Inf
void AppendLabelValue(std::string& out, std::string_view value);  // escapes \, " and newline
void AppendHelpText(std::string& out, std::string_view text);     // escapes \ and newline

}  // namespace status
