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

// The plot's ranges: time t0..t1 (at least a minute wide) and profit p0..p1 in whole steps of
// pStep; tLast is the last trade of any mode. Maps a time to x and a profit to y.
struct Frame {
  int64_t t0 = INT64_MAX, t1 = INT64_MIN, tLast = 0;
  double p0 = 0, p1 = 0, pStep = 1;
  static constexpr double plotW = kWidth - kLeft - kRight, plotH = kHeight - kTop - kBottom;

  double x(int64_t t) const { return kLeft + plotW * static_cast<double>(t - t0) / static_cast<double>(t1 - t0); }
  double y(double p) const { return kTop + plotH * (1 - (p - p0) / (p1 - p0)); }
};

Frame frameOf(const std::vector<std::vector<Point>>& lines) {
  Frame f;
  for (const auto& line : lines) {
    for (const auto& pt : line) {
      f.t0 = std::min(f.t0, pt.timeNs);
      f.t1 = std::max(f.t1, pt.timeNs);
      f.p0 = std::min(f.p0, pt.profit);
      f.p1 = std::max(f.p1, pt.profit);
    }
  }
  if (f.t0 > f.t1) f.t0 = f.t1 = 0;
  f.tLast = f.t1;  // every line runs on to the last trade of any mode
  if (f.t1 - f.t0 < 60'000'000'000) {  // at least a minute wide
    int64_t mid = f.t0 / 2 + f.t1 / 2;
    f.t0 = mid - 30'000'000'000;
    f.t1 = mid + 30'000'000'000;
  }
  if (f.p1 - f.p0 < 1e-9) f.p1 = f.p0 + 1;
  f.pStep = niceStep(f.p1 - f.p0, 6);
  f.p0 = std::floor(f.p0 / f.pStep) * f.pStep;
  f.p1 = std::ceil(f.p1 / f.pStep) * f.pStep;
  return f;
}

// The profit axis: grid lines, labels and its title.
std::string profitAxis(const Frame& f) {
  std::string svg = "<g id=\"profit-axis\" stroke=\"#ddd\">\n";
  for (double p = f.p0; p <= f.p1 + f.pStep / 2; p += f.pStep) {
    svg += "<line x1=\"" + num(kLeft) + "\" x2=\"" + num(kLeft + f.plotW) + "\" y1=\"" + num(f.y(p)) + "\" y2=\"" +
           num(f.y(p)) + "\"/>\n";
    svg += "<text x=\"" + num(kLeft - 8) + "\" y=\"" + num(f.y(p) + 4) +
           "\" text-anchor=\"end\" stroke=\"none\" fill=\"#333\">" + profitLabel(p, f.pStep) + "</text>\n";
  }
  svg += "</g>\n";
  svg += "<text transform=\"translate(22," + num(kTop + f.plotH / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">cumulative profit (USDC)</text>\n";
  return svg;
}

// The time axis: six ticks with date and time of day, its title, the plot's border and the zero
// line when profit crosses it.
std::string timeAxis(const Frame& f) {
  std::string svg = "<g id=\"time-axis\" stroke=\"#ddd\">\n";
  for (int i = 0; i <= 5; ++i) {
    const int64_t t = f.t0 + (f.t1 - f.t0) / 5 * i;
    svg += "<line x1=\"" + num(f.x(t)) + "\" x2=\"" + num(f.x(t)) + "\" y1=\"" + num(kTop) + "\" y2=\"" +
           num(kTop + f.plotH) + "\"/>\n";
    svg += "<text x=\"" + num(f.x(t)) + "\" y=\"" + num(kTop + f.plotH + 18) +
           "\" text-anchor=\"middle\" stroke=\"none\" fill=\"#333\">" + utc(t, "%Y-%m-%d") + "</text>\n";
    svg += "<text x=\"" + num(f.x(t)) + "\" y=\"" + num(kTop + f.plotH + 33) +
           "\" text-anchor=\"middle\" stroke=\"none\" fill=\"#333\">" + utc(t, "%H:%M:%S") + "</text>\n";
  }
  svg += "</g>\n";
  svg += "<text x=\"" + num(kLeft + f.plotW / 2) + "\" y=\"" + num(kHeight - 18) +
         "\" text-anchor=\"middle\">time (UTC)</text>\n";
  svg += "<rect x=\"" + num(kLeft) + "\" y=\"" + num(kTop) + "\" width=\"" + num(f.plotW) + "\" height=\"" +
         num(f.plotH) + "\" fill=\"none\" stroke=\"#333\"/>\n";
  if (f.p0 < 0 && f.p1 > 0)
    svg += "<line x1=\"" + num(kLeft) + "\" x2=\"" + num(kLeft + f.plotW) + "\" y1=\"" + num(f.y(0)) + "\" y2=\"" +
           num(f.y(0)) + "\" stroke=\"#888\"/>\n";
  return svg;
}

// One step line per mode with a mark at each trade, and its legend entry; a note when no mode
// has any.
std::string profitLines(const Frame& f, const std::vector<std::vector<Point>>& lines) {
  auto x = [&f](int64_t t) { return f.x(t); };
  auto y = [&f](double p) { return f.y(p); };
  std::string svg;
  double legendY = kTop + 10;
  for (size_t i = 0; i < std::size(kLines); ++i) {
    if (lines[i].empty()) continue;
    const Line& line = kLines[i];
    svg += "<polyline id=\"" + std::string(line.id) + "\" fill=\"none\" stroke=\"" + line.color +
           "\" stroke-width=\"2\" points=\"" + stepPoints(lines[i], f.tLast, x, y) + "\"/>\n";
    svg += marks(line, lines[i], x, y);
    const double lx = kLeft + f.plotW + 16;
    svg += "<line x1=\"" + num(lx) + "\" x2=\"" + num(lx + 24) + "\" y1=\"" + num(legendY) + "\" y2=\"" +
           num(legendY) + "\" stroke=\"" + line.color + "\" stroke-width=\"2\"/>\n";
    char total[64];
    std::snprintf(total, sizeof total, "%.*s %.4f USDC", static_cast<int>(line.id.size()), line.id.data(),
                  lines[i].back().profit);
    svg += "<text x=\"" + num(lx + 30) + "\" y=\"" + num(legendY + 4) + "\">" + total + "</text>\n";
    legendY += 22;
  }
  if (legendY == kTop + 10)
    svg += "<text x=\"" + num(kLeft + f.plotW / 2) + "\" y=\"" + num(kTop + f.plotH / 2) +
           "\" text-anchor=\"middle\">no profit records</text>\n";
  return svg;
}

}  // namespace

std::string ChartSVG(const std::vector<Record>& records) {
  std::vector<std::vector<Point>> lines;
  for (const auto& line : kLines) lines.push_back(CumulativeProfit(records, line.mode));
  const Frame f = frameOf(lines);

  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(kWidth) + "\" height=\"" + num(kHeight) +
         "\" viewBox=\"0 0 " + num(kWidth) + " " + num(kHeight) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += "<text x=\"" + num(kLeft) + "\" y=\"28\" font-size=\"16\" font-weight=\"bold\">Cumulative profit</text>\n";
  svg += profitAxis(f);
  svg += timeAxis(f);
  svg += profitLines(f, lines);
  svg += "</svg>\n";
  return svg;
}

}  // namespace report
