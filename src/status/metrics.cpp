/*
 * Writes the Prometheus text exposition. Registry keeps its families in the order they were added.
 * On a scrape it writes each family's HELP and TYPE lines, then has the family's collect function
 * fill the samples and prints them. LabelledCounter keeps one count per combination of label
 * values under its mutex and turns them into samples on Collect. The Append helpers hold the
 * format's escaping and number spelling.
 */
#include "status/metrics.h"

#include <charconv>
#include <cmath>

namespace status {

void Registry::Add(Family family) { families_.push_back(std::move(family)); }

void Registry::AddValue(std::string name, std::string help, MetricType type, std::function<double()> value) {
  Add({std::move(name), std::move(help), type,
       [value = std::move(value)](std::vector<Sample>& out) { out.push_back({{}, value()}); }});
}

std::string Registry::Exposition() const {
  std::string out;
  out.reserve(8192);
  // One sample vector is reused for every family and cleared before each collect, which keeps its
  // capacity.
  std::vector<Sample> samples;
  for (const Family& f : families_) {
    out.append("# HELP ").append(f.name).push_back(' ');
    AppendHelpText(out, f.help);
    out.append("\n# TYPE ").append(f.name).append(f.type == MetricType::kCounter ? " counter\n" : " gauge\n");
    samples.clear();
    // A family without a collect function still gets its HELP and TYPE lines, with no samples
    // under them.
    if (f.collect) f.collect(samples);
    for (const Sample& s : samples) {
      out.append(f.name);
      if (!s.labels.empty()) {
        out.push_back('{');
        for (size_t i = 0; i < s.labels.size(); ++i) {
          if (i) out.push_back(',');
          out.append(s.labels[i].name).append("=\"");
          AppendLabelValue(out, s.labels[i].value);
          out.push_back('"');
        }
        out.push_back('}');
      }
      out.push_back(' ');
      AppendSampleValue(out, s.value);
      out.push_back('\n');
    }
  }
  return out;
}

void LabelledCounter::Add(const std::vector<std::string>& values, uint64_t n) {
  std::lock_guard lk(mu_);
  // operator[] starts a new combination at zero, so {"/api/v3/order", "400"} becomes its own entry
  // on first use.
  counts_[values] += n;
}

void LabelledCounter::Collect(std::vector<Sample>& out) const {
  std::lock_guard lk(mu_);
  for (const auto& [values, count] : counts_) {
    Sample s;
    // Names and values are paired up to the shorter list, so extra values are dropped and missing
    // ones leave their labels out.
    for (size_t i = 0; i < names_.size() && i < values.size(); ++i) s.labels.push_back({names_[i], values[i]});
    s.value = static_cast<double>(count);
    out.push_back(std::move(s));
  }
}

void AppendSampleValue(std::string& out, double value) {
  if (std::isnan(value)) {
    out.append("NaN");
    return;
  }
  if (std::isinf(value)) {
    out.append(value > 0 ? "+Inf" : "-Inf");
    return;
  }
  char buf[64];
  // to_chars without a precision gives the shortest text that reads back to the same double; 0.1
  // prints as 0.1.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

void AppendLabelValue(std::string& out, std::string_view value) {
  for (char c : value) {
    if (c == '\\') out.append("\\\\");
    else if (c == '"') out.append("\\\"");
    else if (c == '\n') out.append("\\n");
    else out.push_back(c);
  }
}

void AppendHelpText(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '\\') out.append("\\\\");
    else if (c == '\n') out.append("\\n");
    else out.push_back(c);
  }
}

}  // namespace status
