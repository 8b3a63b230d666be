// The report as JSON and as CSV.
#include "export.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>

#include "base/escape.h"
#include "base/modes.h"
#include "format.h"

namespace report {

namespace {

// A number in its shortest exact form, without an exponent where that fits ("0.0001", not
// "1e-04": spreadsheets and readers take it as it is).
std::string num(double v) {
  // Tries fixed notation first; if that does not fit the 64-byte buffer (a value like 1e300 needs
  // over 300 digits), to_chars reports value_too_large and the shortest form, which may carry an
  // exponent, is written instead.
  char buf[64];
  std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// A JSON document written in order: the caller opens and closes objects and arrays; commas
// are placed here.
class JSON {
 public:
  // An object or array is itself a value, so it takes a comma before it; its first member then
  // takes none.
  JSON& Open(char bracket) {
    comma();
    out_ += bracket;
    first_ = true;
    return *this;
  }
  // No comma goes before a closing bracket, and whatever follows it is a sibling, so it does take
  // one.
  JSON& Close(char bracket) {
    out_ += bracket;
    first_ = false;
    return *this;
  }
  // Keys are called only inside an object; each one after the first is separated by a comma.
  JSON& Key(std::string_view key) {
    comma();
    str(key);
    out_ += ':';
    first_ = true;  // the value follows without a comma
    return *this;
  }
  JSON& Str(std::string_view v) {
    comma();
    str(v);
    return *this;
  }
  JSON& Num(double v) {
    comma();
    // JSON has no NaN or infinity, so such a value is written as null.
    if (!std::isfinite(v)) {
      out_ += "null";
      return *this;
    }
    out_ += num(v);
    return *this;
  }
  JSON& Int(uint64_t v) {
    comma();
    out_ += std::to_string(v);
    return *this;
  }
  JSON& Bool(bool v) {
    comma();
    out_ += v ? "true" : "false";
    return *this;
  }
  JSON& Null() {
    comma();
    out_ += "null";
    return *this;
  }
  // Appends the final newline to the moved buffer, so call it once, after the last Close.
  std::string Take() { return std::move(out_) + "\n"; }

 private:
  // first_ is true right after an opening bracket or a key, the only places where a value needs no
  // comma.
  void comma() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  void str(std::string_view v) {
    out_ += '"';
    utils::AppendEscaped(out_, v, utils::Escaping::JSON);
    out_ += '"';
  }
  std::string out_;
  bool first_ = true;
};

// "2024-01-02T03:04:05Z", or null.
void time(JSON& j, int64_t ns, bool known) {
  if (!known) {
    j.Null();
    return;
  }
  std::string t = UTCTime(ns);  // "2024-01-02 03:04:05 UTC"
  // Keeps the date (characters 0 to 9) and the time (11 to 18): "2024-01-02 03:04:05 UTC" becomes
  // "2024-01-02T03:04:05Z".
  j.Str(t.substr(0, 10) + "T" + t.substr(11, 8) + "Z");
}

// Writes members into an object the caller has already opened and will close.
void figures(JSON& j, const Figures& f) {
  j.Key("trades").Int(f.trades).Key("wins").Int(f.wins).Key("profit").Num(f.profit);
  j.Key("amount_traded").Num(f.amount).Key("return");
  if (auto r = f.Return()) {
    j.Num(*r);
  } else {
    j.Null();
  }
  j.Key("amount_unknown").Int(f.amountUnknown).Key("max_drawdown").Num(f.maxDrawdown);
  j.Key("fees").Open('{').Key("recorded").Int(f.feesRecorded).Key("not_recorded").Int(f.feesNotRecorded);
  j.Key("legs_without_fee").Int(f.legsWithoutFee).Key("by_asset").Open('{');
  for (const auto& [asset, amount] : f.fees) j.Key(asset).Num(amount);
  j.Close('}').Close('}');
  j.Key("expected_vs_realised");
  // expected_vs_realised is the last member, so returning early here leaves nothing unwritten.
  if (f.compared == 0) {
    j.Null();
    return;
  }
  j.Open('{').Key("trades").Int(f.compared).Key("expected").Num(f.expected).Key("realised").Num(f.realised);
  j.Key("survived").Int(f.survived).Close('}');
}

void rows(JSON& j, std::string_view key, const std::vector<Row>& rows) {
  j.Key(key).Open('[');
  for (const Row& r : rows) {
    j.Open('{').Key("name").Str(r.name).Key("count").Int(r.count).Key("wins").Int(r.wins);
    j.Key("profit").Num(r.profit).Close('}');
  }
  j.Close(']');
}

// Only grid and normal pass positions; triangle mode's object has no position members.
void mode(JSON& j, const ModeStats& m, bool positions) {
  j.Open('{');
  figures(j, m.total);
  rows(j, "best", m.best);
  rows(j, "worst", m.worst);
  j.Key("days").Open('[');
  for (const Day& d : m.days) {
    j.Open('{').Key("date").Str(d.date);
    figures(j, d.figures);
    j.Close('}');
  }
  j.Close(']');
  if (positions) {
    j.Key("opened").Int(m.opened).Key("open_left").Int(m.openLeft).Key("closes_without_open").Int(m.closedWithoutOpen);
    j.Key("mean_holding_s");
    if (m.paired) {
      // Mean holding in seconds: 90e9 ns over 3 paired positions gives 30; paired is zero when
      // nothing paired, hence null.
      j.Num(static_cast<double>(m.holdingNs) / 1e9 / static_cast<double>(m.paired));
    } else {
      j.Null();
    }
  }
  j.Close('}');
}

void runs(JSON& j, const std::vector<RunHeader>& headers) {
  j.Key("runs").Open('[');
  for (const RunHeader& h : headers) {
    j.Open('{').Key("time");
    // A run header always carries its time, so it is never null.
    time(j, h.timeNs, true);
    j.Key("version").Str(h.version).Key("mode").Str(h.mode).Key("simulation").Bool(h.simulation);
    j.Key("fee_rate").Num(h.feeRate).Key("order_amount").Num(h.orderAmount).Key("settings").Open('{');
    for (const auto& [key, value] : h.settings) j.Key(key).Str(value);
    j.Close('}').Close('}');
  }
  j.Close(']');
}

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string field(std::string_view v) {
  // Quotes inside are doubled: a"b becomes "a""b".
  if (v.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(v);
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}


// The column order must match the header in ReportCSV, 16 fields in all.
std::string csvRow(std::string_view modeName, const std::string& date, const Figures& f) {
  std::string other;
  for (const auto& [asset, amount] : f.fees) {
    if (asset == "USDC") continue;
    // Non-USDC fees share one field, joined by semicolons, as in "0.5 BNB;2 ETH".
    other += (other.empty() ? "" : ";") + num(amount) + " " + asset;
  }
  const auto usdc = f.fees.find("USDC");
  const auto ret = f.Return();
  std::string row = std::string(modeName) + "," + field(date) + "," + std::to_string(f.trades) + "," +
                    std::to_string(f.wins) + "," + num(f.profit) + "," + num(f.amount) + "," +
                    (ret ? num(*ret) : "") + "," + std::to_string(f.amountUnknown) + "," + num(f.maxDrawdown) + ",";
  // Empty when no fee was recorded; 0 when fees were recorded but none were in USDC.
  row += f.feesRecorded ? num(usdc == f.fees.end() ? 0.0 : usdc->second) : "";
  row += "," + field(other) + "," + std::to_string(f.feesNotRecorded) + ",";
  // With nothing compared, the lone comma leaves both the expected and the realised field empty.
  row += f.compared ? num(f.expected) + "," + num(f.realised) : ",";
  row += "," + std::to_string(f.compared) + "," + std::to_string(f.survived) + "\n";
  return row;
}

// This order sets the order of the modes in both the JSON object and the CSV rows.
constexpr struct {
  Mode mode;
  std::string_view name;
} kModes[] = {{Mode::Triangle, utils::kTriangleMode}, {Mode::Grid, utils::kGridMode}, {Mode::Normal, utils::kNormalMode}};

}  // namespace

std::string ReportJSON(const Journal& journal, const Stats& stats) {
  JSON j;
  j.Open('{').Key("journal").Open('{').Key("files").Open('[');
  for (const auto& f : journal.files) j.Str(f);
  j.Close(']').Key("records").Int(journal.records.size()).Key("invalid").Int(journal.invalid);
  j.Key("invalid_samples").Open('[');
  for (const auto& s : journal.invalidSamples) j.Str(s);
  j.Close(']').Key("first");
  // With no records, first and last are null rather than the epoch.
  time(j, stats.firstNs, !journal.records.empty());
  j.Key("last");
  time(j, stats.lastNs, !journal.records.empty());
  j.Close('}');
  runs(j, journal.runs);
  j.Key("modes").Open('{');
  for (const auto& m : kModes) {
    j.Key(m.name);
    mode(j, stats.Of(m.mode), m.mode != Mode::Triangle);
  }
  j.Close('}').Close('}');
  return j.Take();
}

std::string ReportCSV(const Stats& stats) {
  std::string out =
      "mode,date,trades,wins,profit_usdc,amount_traded_usdc,return,amount_unknown,max_drawdown_usdc,fees_usdc,"
      "fees_other,fees_not_recorded,expected_usdc,realised_usdc,compared,survived\n";
  for (const auto& m : kModes) {
    const ModeStats& s = stats.Of(m.mode);
    // Each mode's day rows come first, then its "total" row.
    for (const Day& d : s.days) out += csvRow(m.name, d.date, d.figures);
    out += csvRow(m.name, "total", s.total);
  }
  return out;
}

}  // namespace report
