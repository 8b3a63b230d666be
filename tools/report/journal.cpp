// Reading the trade journal.
#include "journal.h"

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "base/parse.h"

namespace report {

namespace fs = std::filesystem;

namespace {

// Bad lines beyond this many are still counted in Journal::invalid, but no sample is kept.
constexpr size_t kMaxSamples = 10;
// The current file is NAME.log, the rotated ones NAME-<time>.log.
constexpr std::string_view kName = "simulated-trades";

// Reads exactly n decimal digits starting at at: "2024" gives 2024; false when the text is too
// short or holds a non-digit, with out then partly written.
bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Counting years from March puts the leap day at a year's end, so January and February belong to
  // the year before.
  y -= m <= 2;
  // Floor division into 400-year eras, so years before 0 land in the era below.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the year counted from March 1: March gives 0, January of the shifted year 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 1970-01-01 traces as y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 -
  // 719468 = 0.
  return era * 146097 + doe - 719468;
}

using Object = simdjson::ondemand::object;

// Field readers: false when the field is missing or of another kind.
bool text(Object& o, std::string_view key, std::string_view& out) { return !o[key].get_string().get(out); }
bool number(Object& o, std::string_view key, double& out) {
  // A missing field, a non-number, and (next line) infinity or NaN all count as absent.
  if (o[key].get_double().get(out)) return false;
  return std::isfinite(out);
}
bool timeField(Object& o, std::string_view key, int64_t& out) {
  std::string_view t;
  return text(o, key, t) && ParseRFC3339(t, out);
}

utils::Error why(const char* text) { return utils::Error(text); }

// A money figure written as a number or as exact text ("0.0123"); false when missing or neither.
bool money(Object& o, std::string_view key, double& out) {
  simdjson::ondemand::value v;
  simdjson::ondemand::json_type type;
  // A missing field or a value whose type cannot be read is absent.
  if (o[key].get(v) || v.type().get(type)) return false;
  if (type == simdjson::ondemand::json_type::number) return !v.get_double().get(out) && std::isfinite(out);
  std::string_view s;
  // Text is accepted only when ParseFloat64 reads all of it as a finite number, "0.0123" giving
  // 0.0123.
  if (type != simdjson::ondemand::json_type::string || v.get_string().get(s)) return false;
  auto [value, err] = utils::ParseFloat64(s);
  if (err || !std::isfinite(value)) return false;
  out = value;
  return true;
}

// The expected and realised profit of a record that has them.
void comparison(Object& o, Record& r) {
  // Each figure is optional by itself, so a record can carry expected without realised or the
  // reverse.
  double v = 0;
  if (money(o, "expected_profit", v)) r.expected = v;
  if (money(o, "realised_profit", v)) r.realised = v;
}

// A live triangle's legs: the first leg's USDC is what it put in (unknown when unreadable), each leg's commission a fee in its asset (a leg without a readable one is counted).
// false when "legs" is there but is no list of objects.
bool legs(Object& o, Record& r) {
  simdjson::ondemand::array list;
  auto field = o["legs"];
  // No "legs" field is a simulated triangle: live and feesRecorded stay false and true is
  // returned.
  if (field.error() == simdjson::NO_SUCH_FIELD) return true;
  if (field.get_array().get(list)) return false;
  // Any list, even an empty one, marks the triangle live with its fees recorded.
  r.live = true;
  r.feesRecorded = true;
  bool first = true;
  for (auto item : list) {
    Object leg;
    // One leg that is not an object fails the whole record.
    if (item.get_object().get(leg)) return false;
    double quote = 0, commission = 0;
    std::string_view asset;
    // USDC goes in as the quote of a buy (BTCUSDC) or as the base quantity of a sell (USDCTRY).
    std::string_view side;
    // Only the first leg gives the amount, and only a positive one; otherwise amount stays 0,
    // meaning unknown.
    if (first && text(leg, "side", side) && money(leg, side == "SELL" ? "quantity" : "quote", quote) && quote > 0)
      r.amount = quote;
    first = false;
    // A missing commission, or a missing or empty asset, is counted rather than read as zero.
    if (!money(leg, "commission", commission) || !text(leg, "commission_asset", asset) || asset.empty()) {
      ++r.legsWithoutFee;
    } else if (commission != 0) {
      r.fees.push_back(Fee{std::string(asset), commission});
    }
  }
  return true;
}

}  // namespace

bool ParseRFC3339(std::string_view s, int64_t& ns) {
  int y, mo, d, h, mi, se;
  // Checking the four year digits before the length keeps every later index in range once size is
  // at least 20, the shortest form "YYYY-MM-DDTHH:MM:SSZ".
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
    return false;
  // Day 31 is accepted in any month and second 60 for a leap second.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return false;
  size_t at = 19;
  int64_t frac = 0;
  if (at < s.size() && s[at] == '.') {
    ++at;
    // The first fraction digit is tenths of a second, so ".5" adds 500,000,000 ns; after nine
    // digits the scale is 0 and further digits add nothing.
    int64_t scale = 100'000'000;
    size_t start = at;
    for (; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at) {
      frac += (s[at] - '0') * scale;
      scale /= 10;
    }
    // A dot with no digits after it is not a time.
    if (at == start) return false;
  }
  int64_t offset = 0;
  // "Z" must be the last character.
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z') && at + 1 == s.size()) {
    offset = 0;
  } else if (at + 6 == s.size() && (s[at] == '+' || s[at] == '-') && s[at + 3] == ':') {
    int oh, om;
    if (!digits(s, at + 1, 2, oh) || !digits(s, at + 4, 2, om)) return false;
    // The offset is subtracted below: "10:00:00+02:00" is 08:00:00 UTC.
    offset = (oh * 60 + om) * 60 * (s[at] == '-' ? -1 : 1);
  } else {
    return false;
  }
  const int64_t secs = daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se - offset;
  ns = secs * 1'000'000'000 + frac;
  return true;
}

utils::Result<Record> ParseRecord(std::string_view line) {
  using R = utils::Result<Record>;
  Record r;
  // The copy gives simdjson the padding it needs past the end of the text.
  simdjson::padded_string json(line);
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  Object o;
  if (parser.iterate(json).get(doc) || doc.get_object().get(o)) return R{r, why("not a JSON object")};
  if (!timeField(o, "time", r.timeNs)) return R{r, why("no time")};
  // Normal-mode records overwrite eventNs with their entry or closing time; the rest keep the
  // record time.
  r.eventNs = r.timeNs;
  std::string_view s, action;
  double v = 0;
  // A "triangle" field decides the mode before any action is looked at.
  if (text(o, "triangle", s)) {
    r.mode = Mode::Triangle;
    r.key = std::string(s);
    // The triangle profit must be a JSON number; text is not accepted here as it is by money.
    if (!number(o, "profit", r.profit)) return R{r, why("triangle record without a profit")};
    if (!legs(o, r)) return R{r, why("triangle record with unreadable legs")};
    comparison(o, r);
    return utils::Ok(std::move(r));
  }
  // A record with neither a triangle nor an action.
  if (!text(o, "action", action)) return R{r, why("not a journal record")};
  if (!text(o, "symbol", s) || s.empty()) return R{r, why("position record without a symbol")};
  r.key = std::string(s);
  if (action == "BUY" || action == "SELL") {
    r.mode = Mode::Grid;
    // Price and quantity must be present numbers, but their values are discarded.
    if (!number(o, "price", v) || !number(o, "quantity", v)) return R{r, why("grid record without price or quantity")};
    if (action == "BUY") {
      r.kind = Kind::Opened;
      if (!number(o, "amount", r.amount)) return R{r, why("grid record without an amount")};
    } else {
      r.kind = Kind::Closed;
      if (!number(o, "profit_loss_usdc", r.profit)) return R{r, why("grid record without profit_loss_usdc")};
    }
    comparison(o, r);
    return utils::Ok(std::move(r));
  }
  if (action == "OPEN_POSITION") {
    r.mode = Mode::Normal;
    r.kind = Kind::Opened;
    // An open's event time is its entry_time, not the record time.
    if (!number(o, "usdc_amount", r.amount) || !timeField(o, "entry_time", r.eventNs))
      return R{r, why("normal-mode record without usdc_amount or entry_time")};
    comparison(o, r);
    return utils::Ok(std::move(r));
  }
  if (action == "CLOSE_POSITION") {
    r.mode = Mode::Normal;
    r.kind = Kind::Closed;
    if (!number(o, "profit_amount", r.profit) || !timeField(o, "closing_time", r.eventNs))
      return R{r, why("normal-mode record without profit_amount or closing_time")};
    // The bot writes the close's result in USDC as text under "profit_percentage" (from the
    // executed sale when live; profit_amount is the figure at the book's bid): it is the
    // realised profit, as the status page reads it too.
    if (!money(o, "profit_percentage", v)) v = r.profit;
    // When profit_percentage is missing or unreadable, v was set to profit_amount, so profit keeps
    // that figure.
    r.profit = v;
    comparison(o, r);
    return utils::Ok(std::move(r));
  }
  return R{r, why("unknown action")};
}

std::optional<utils::Result<RunHeader>> ParseRunHeader(std::string_view line) {
  using R = utils::Result<RunHeader>;
  // Cheap test first: nearly every line is a trade record.
  if (line.find("\"record\":\"run_start\"") == std::string_view::npos) return std::nullopt;
  RunHeader h;
  simdjson::padded_string json(line);
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  Object o;
  std::string_view kind, version, mode;
  // A line holding the marker text that is not a run_start object yields nothing, so ReadJournal
  // reads it as a trade record and reports that failure instead.
  if (parser.iterate(json).get(doc) || doc.get_object().get(o) || !text(o, "record", kind) || kind != "run_start")
    return std::nullopt;
  if (!timeField(o, "time", h.timeNs)) return R{h, why("no time")};
  // simulation must be a JSON boolean.
  if (!text(o, "version", version) || !text(o, "mode", mode) || o["simulation"].get_bool().get(h.simulation) ||
      !number(o, "fee_rate", h.feeRate) || !number(o, "order_amount", h.orderAmount))
    return R{h, why("run header without version, mode, simulation, fee_rate or order_amount")};
  h.version = std::string(version);
  h.mode = std::string(mode);
  Object settings;
  // A missing or non-object "settings" leaves the list empty; the header is still valid.
  if (!o["settings"].get_object().get(settings)) {
    for (auto field : settings) {
      std::string_view key, value;
      // A single non-text setting value rejects the whole header.
      if (field.unescaped_key().get(key) || field.value().get_string().get(value))
        return R{h, why("run header with a setting that is not text")};
      // Settings keep the order of the header, which runsSection compares and prints.
      h.settings.emplace_back(std::string(key), std::string(value));
    }
  }
  return utils::Ok(std::move(h));
}

std::vector<std::string> JournalFiles(const std::string& logDir) {
  std::vector<std::string> rotated;
  std::error_code ec;
  const std::string prefix = std::string(kName) + "-";
  // With ec, a missing or unreadable directory gives no files rather than an exception.
  for (const auto& entry : fs::directory_iterator(logDir, ec)) {
    const std::string name = entry.path().filename().string();
    // NAME-YYYY-MM-DDTHH-MM-SS.mmm.log: fixed width, so name order is time order.
    if (name.size() == prefix.size() + 27 && name.rfind(prefix, 0) == 0 && name.ends_with(".log"))
      rotated.push_back(entry.path().string());
  }
  std::sort(rotated.begin(), rotated.end());
  const fs::path current = fs::path(logDir) / (std::string(kName) + ".log");
  // The current file, when there, is always last, after every rotated one.
  if (fs::exists(current, ec)) rotated.push_back(current.string());
  return rotated;
}

Journal ReadJournal(const std::vector<std::string>& files) {
  Journal j;
  j.files = files;
  for (const auto& path : files) {
    // A file that cannot be opened gives no lines and no error.
    std::ifstream in(path, std::ios::binary);
    std::string line;
    // Empty lines still advance the number, so samples name the true line of the file.
    for (uint64_t number = 1; std::getline(in, line); ++number) {
      if (line.empty()) continue;
      ++j.lines;
      auto invalid = [&](const utils::Error& err) {
        ++j.invalid;
        if (j.invalidSamples.size() < kMaxSamples)
          j.invalidSamples.push_back(path + ":" + std::to_string(number) + ": " + err.Text());
      };
      // Run headers are tried first; a broken header is an invalid line and is not added to runs.
      if (auto header = ParseRunHeader(line)) {
        if (header->err) {
          invalid(header->err);
        } else {
          j.runs.push_back(std::move(header->value));
        }
        continue;
      }
      auto [record, err] = ParseRecord(line);
      if (err) {
        invalid(err);
        continue;
      }
      // The last valid header read so far, across files, or -1; records after a rejected header
      // stay with the header before it.
      record.run = static_cast<int>(j.runs.size()) - 1;
      j.records.push_back(std::move(record));
    }
  }
  return j;
}

}  // namespace report
