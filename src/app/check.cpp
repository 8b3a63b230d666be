// `velmora check`: the sections in order, and the program-wide logger kept in a buffer.
#include "app/check.h"

#include <simdjson.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/check_parts.h"
#include "logger/logger.h"
#include "program/version.h"
#include "utils/config.h"

namespace {

// Keeps every line the program-wide logger writes during the check: nothing reaches the
// terminal as JSON and nothing a log file. Write may come from any thread.
class NoteCollector : public logger::Writer {
 public:
  utils::Error Write(std::string_view line) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
    return {};
  }
  // The lines so far as "message: error", emptied.
  std::vector<std::string> Take() {
    std::vector<std::string> lines;
    {
      std::lock_guard lock(mu_);
      lines.swap(lines_);
    }
    std::vector<std::string> notes;
    for (const std::string& line : lines) notes.push_back(Text(line));
    return notes;
  }

 private:
  // "message: error" of one JSON line; the line itself when it does not read.
  static std::string Text(const std::string& line) {
    simdjson::ondemand::parser parser;
    simdjson::padded_string json(line);
    simdjson::ondemand::document doc;
    if (parser.iterate(json).get(doc)) return line;
    std::string message, error;
    simdjson::ondemand::object object;
    if (doc.get_object().get(object)) return line;
    for (auto field : object) {
      std::string_view key, value;
      if (field.unescaped_key().get(key) || field.value().get_string().get(value)) continue;
      if (key == "message") message = value;
      if (key == "error") error = value;
    }
    if (message.empty()) return error.empty() ? line : error;
    return error.empty() ? message : message + ": " + error;
  }

  std::mutex mu_;
  std::vector<std::string> lines_;  // guarded by mu_
};

std::string WhatRuns(const utils::Config& config) {
  const auto& g = *config.GeneralConfig;
  return std::string(g.SimulationMode ? "simulation" : "LIVE trading with real orders") + " in " + g.TradingMode +
         " mode";
}

}  // namespace

int RunCheck() {
  auto notes = std::make_shared<NoteCollector>();
  logger::Log().SetWriter(notes);

  CheckReport report(stdout);
  std::printf("%s: what a run would do; nothing is traded and no file is written.\n",
              program::VersionLine("velmora check").c_str());

  const utils::Config config = utils::LoadConfig();
  CheckDataDirectory(report, config);
  CheckSettings(report, config, notes->Take());
  CheckMode(report, config);
  const std::vector<currency::PairList> lists = currency::ReadPairLists();
  CheckFiles(report, lists);
  CheckExchange(report, config, lists);

  if (auto later = notes->Take(); !later.empty()) {
    report.Section("Messages");
    for (const std::string& note : later) report.Warn(note);
  }
  return report.Finish(WhatRuns(config));
}
