// The profit chart.
#include "chart.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <ctime>

#include "base/modes.h"
#include "stats.h"

namespace report {

namespace {

constexpr double kWidth = 1000, kHeight = 540;
constexpr double kLeft = 90, kRight = 210, kTop = 50, kBottom = 80;  // margins around the plot

struct Line {
  Mode mode;
  std::string_view id;  // the mode's name, also the line's label
  const char* color;
};
constexpr Line kLines[] = {
    {Mode::Triangle, utils::kTriangleMode, "#1f77b4"},
    {Mode::Grid, utils::kGridMode, "#2ca02c"},
    {Mode::Normal, utils::kNormalMode, "#d62728"},
};

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

std::string utc(int64_t ns, const char* format) {
  std::time_t t = static_cast<std::time_t>(ns / 1'000'000'000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// A step of 1, 2 or 5 times a power of ten that cuts span into about n parts.
double niceStep(double span, int n) {
  double raw = span / n;
  double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (raw <= m * p) return m * p;
  return 10 * p;
}

std::string profitLabel(double v, double step) {
  int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step)));
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f", std::min(decimals, 8), std::abs(v) < step / 2 ? 0.0 : v);
  return buf;
}

// The points of a step line: flat between trades, straight up or down at each, from 0 before
// the first and on to tLast after the last.
template <class X, class Y>
std::string stepPoints(const std::vector<Point>& points, int64_t tLast, const X& x, const Y& y) {
  std::string out;
  double before = 0;
  for (const Point& p : points) {
    out += num(x(p.timeNs)) + "," + num(y(before)) + " " + num(x(p.timeNs)) + "," + num(y(p.profit)) + " ";
    before = p.profit;
  }
  out += num(x(std::max(tLast, points.back().timeNs))) + "," + num(y(before));
  return out;
}

// A mark at each trade, where the line steps to: a circle with the time and the trade's profit.
template <class X, class Y>
std::string marks(const Line& line, const std::vector<Point>& points, const X& x, const Y& y) {
  std::string out = "<g id=\"" + std::string(line.id) + "-marks\" fill=\"" + line.color + "\">\n";
  double before = 0;
  for (const Point& p : points) {
    char title[96];
    std::snprintf(title, sizeof title, "%s %+.6f USDC", utc(p.timeNs, "%Y-%m-%d %H:%M:%S UTC").c_str(),
                  p.profit - before);
    out += "<circle cx=\"" + num(x(p.timeNs)) + "\" cy=\"" + num(y(p.profit)) + "\" r=\"3\"><title>" + title +
           "</title></circle>\n";
    before = p.profit;
  }
  return out + "</g>\n";
}

}  // namespace

std::string ChartSVG(const std::vector<Record>& records) {
  std::vector<std::vector<Point>> lines;
  int64_t t0 = INT64_MAX, t1 = INT64_MIN;
  double p0 = 0, p1 = 0;
  for (const auto& line : kLines) {
    lines.push_back(CumulativeProfit(records, line.mode));
    for (const auto& pt : lines.back()) {
      t0 = std::min(t0, pt.timeNs);
      t1 = std::max(t1, pt.timeNs);
      p0 = std::min(p0, pt.profit);
      p1 = std::max(p1, pt.profit);
    }
  }
  if (t0 > t1) t0 = t1 = 0;
  const int64_t tLast = t1;  // every line runs on to the last trade of any mode
  if (t1 - t0 < 60'000'000'000) {  // at least a minute wide
    int64_t mid = t0 / 2 + t1 / 2;
    t0 = mid - 30'000'000'000;
    t1 = mid + 30'000'000'000;
  }
  if (p1 - p0 < 1e-9) p1 = p0 + 1;
  const double pStep = niceStep(p1 - p0, 6);
  p0 = std::floor(p0 / pStep) * pStep;
  p1 = std::ceil(p1 / pStep) * pStep;

  const double plotW = kWidth - kLeft - kRight, plotH = kHeight - kTop - kBottom;
  auto x = [&](int64_t t) { return kLeft + plotW * static_cast<double>(t - t0) / static_cast<double>(t1 - t0); };
  auto y = [&](double p) { return kTop + plotH * (1 - (p - p0) / (p1 - p0)); };

  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(kWidth) + "\" height=\"" + num(kHeight) +
         "\" viewBox=\"0 0 " + num(kWidth) + " " + num(kHeight) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += "<text x=\"" + num(kLeft) + "\" y=\"28\" font-size=\"16\" font-weight=\"bold\">Cumulative profit</text>\n";

  // Profit axis: grid lines and labels.
  svg += "<g id=\"profit-axis\" stroke=\"#ddd\">\n";
  for (double p = p0; p <= p1 + pStep / 2; p += pStep) {
    svg += "<line x1=\"" + num(kLeft) + "\" x2=\"" + num(kLeft + plotW) + "\" y1=\"" + num(y(p)) + "\" y2=\"" +
           num(y(p)) + "\"/>\n";
    svg += "<text x=\"" + num(kLeft - 8) + "\" y=\"" + num(y(p) + 4) +
           "\" text-anchor=\"end\" stroke=\"none\" fill=\"#333\">" + profitLabel(p, pStep) + "</text>\n";
  }
  svg += "</g>\n";
  svg += "<text transform=\"translate(22," + num(kTop + plotH / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">cumulative profit (USDC)</text>\n";

  // Time axis: six ticks with date and time of day.
  svg += "<g id=\"time-axis\" stroke=\"#ddd\">\n";
  for (int i = 0; i <= 5; ++i) {
    const int64_t t = t0 + (t1 - t0) / 5 * i;
    svg += "<line x1=\"" + num(x(t)) + "\" x2=\"" + num(x(t)) + "\" y1=\"" + num(kTop) + "\" y2=\"" +
           num(kTop + plotH) + "\"/>\n";
    svg += "<text x=\"" + num(x(t)) + "\" y=\"" + num(kTop + plotH + 18) +
           "\" text-anchor=\"middle\" stroke=\"none\" fill=\"#333\">" + utc(t, "%Y-%m-%d") + "</text>\n";
    svg += "<text x=\"" + num(x(t)) + "\" y=\"" + num(kTop + plotH + 33) +
           "\" text-anchor=\"middle\" stroke=\"none\" fill=\"#333\">" + utc(t, "%H:%M:%S") + "</text>\n";
  }
  svg += "</g>\n";
  svg += "<text x=\"" + num(kLeft + plotW / 2) + "\" y=\"" + num(kHeight - 18) +
         "\" text-anchor=\"middle\">time (UTC)</text>\n";
  svg += "<rect x=\"" + num(kLeft) + "\" y=\"" + num(kTop) + "\" width=\"" + num(plotW) + "\" height=\"" + num(plotH) +
         "\" fill=\"none\" stroke=\"#333\"/>\n";
  if (p0 < 0 && p1 > 0)
    svg += "<line x1=\"" + num(kLeft) + "\" x2=\"" + num(kLeft + plotW) + "\" y1=\"" + num(y(0)) + "\" y2=\"" +
           num(y(0)) + "\" stroke=\"#888\"/>\n";

  // One step line per mode with a mark at each trade, and its legend entry.
  double legendY = kTop + 10;
  for (size_t i = 0; i < std::size(kLines); ++i) {
    if (lines[i].empty()) continue;
    const Line& line = kLines[i];
    svg += "<polyline id=\"" + std::string(line.id) + "\" fill=\"none\" stroke=\"" + line.color +
           "\" stroke-width=\"2\" points=\"" + stepPoints(lines[i], tLast, x, y) + "\"/>\n";
    svg += marks(line, lines[i], x, y);
    const double lx = kLeft + plotW + 16;
    svg += "<line x1=\"" + num(lx) + "\" x2=\"" + num(lx + 24) + "\" y1=\"" + num(legendY) + "\" y2=\"" +
           num(legendY) + "\" stroke=\"" + line.color + "\" stroke-width=\"2\"/>\n";
    char total[64];
    std::snprintf(total, sizeof total, "%.*s %.4f USDC", static_cast<int>(line.id.size()), line.id.data(),
                  lines[i].back().profit);
    svg += "<text x=\"" + num(lx + 30) + "\" y=\"" + num(legendY + 4) + "\">" + total + "</text>\n";
    legendY += 22;
  }
  if (legendY == kTop + 10)
    svg += "<text x=\"" + num(kLeft + plotW / 2) + "\" y=\"" + num(kTop + plotH / 2) +
           "\" text-anchor=\"middle\">no profit records</text>\n";
  svg += "</svg>\n";
  return svg;
}

}  // namespace report
