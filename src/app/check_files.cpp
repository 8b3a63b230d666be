// `velmora check`: the pair lists, the populator and the log files, looked at and not changed.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/check_parts.h"
#include "app/populator_run.h"
#include "base/escape.h"
#include "utils/utils.h"

namespace {

// Why the file could not be opened for writing (created when absent), or "" when it could;
// nothing is created.
std::string WhyNotWritable(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path at = path;
  int mode = W_OK;
  while (!std::filesystem::exists(at, ec)) {
    at = at.has_parent_path() ? at.parent_path() : std::filesystem::path(".");
    mode = W_OK | X_OK;  // a directory the missing part would be created in
  }
  if (::access(at.c_str(), mode) != 0) return at.string() + ": " + std::strerror(errno);
  return {};
}

}  // namespace

void CheckFiles(CheckReport& report, const std::vector<currency::PairList>& lists) {
  report.Section("Pair lists (read from " + utils::GetRoot() + ")");
  size_t symbols = 0;
  for (const currency::PairList& list : lists) {
    const std::string name = std::filesystem::path(list.path).filename().string();
    if (list.err) {
      report.Row(name, "not read", list.err.Text());
      continue;
    }
    symbols += list.pairs.size();
    std::string value = std::to_string(list.pairs.size()) + (list.pairs.size() == 1 ? " symbol" : " symbols");
    report.Row(name, value,
               list.invalid.empty() ? "" : std::to_string(list.invalid.size()) + " invalid lines (skipped)");
  }
  if (symbols == 0) report.Warn("no pair list holds a symbol: the mode would have nothing to trade");

  const std::string populator = FindPopulator();
  if (::access(populator.c_str(), X_OK) == 0) {
    report.Line("populator " + populator + ": a run starts it first, which rewrites these lists from the "
                "exchange (BASE_ASSETS)");
  } else {
    report.Warn("no populator found (" + populator + "): a run uses the lists as they are");
  }

  report.Section("Files a run writes");
  for (const char* path : {"log/velmora.log", "log/simulated-trades.log", "orderbook.csv"}) {
    const std::string why = WhyNotWritable(path);
    report.Row(path, why.empty() ? "can be written" : "cannot be written: " + why);
    if (!why.empty()) report.Refuse(std::string(path) + " cannot be written (" + why + "): a run stops at start");
  }
}
