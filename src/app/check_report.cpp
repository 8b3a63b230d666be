/*
 * Writes the check's report to the given stream as each call comes. It counts warnings and keeps
 * refusals so that Finish can print one verdict and turn it into the exit status.
 */
#include "app/check_report.h"

#include <algorithm>

#include "base/escape.h"

void CheckReport::Print(std::string_view text) {
  const std::string shown = utils::Escaped(text, utils::Escaping::Terminal);
  std::fwrite(shown.data(), 1, shown.size(), out_);
  std::fputc('\n', out_);
}

void CheckReport::Section(std::string_view title) {
  std::fputc('\n', out_);
  Print(title);
}

void CheckReport::Line(std::string_view text) { Print("  " + std::string(text)); }

void CheckReport::Row(std::string_view label, std::string_view value, std::string_view note, size_t width) {
  std::string line = "  " + std::string(label);
  // A label gets at least one space after it even when it is longer than width: a 24-character
  // label at width 24 makes 26 characters, padded to 27.
  line.resize(std::max(line.size() + 1, width + 2), ' ');
  line += value;
  if (!note.empty()) {
    line.resize(std::max(line.size() + 2, width + 2 + 32), ' ');
    line += note;
  }
  Print(line);
}

void CheckReport::Warn(std::string_view text) {
  ++warnings_;
  Print("  warning: " + std::string(text));
}

void CheckReport::Refuse(std::string_view text) {
  refusals_.emplace_back(text);
  Print("  REFUSED: " + std::string(text));
}

// Warnings only add to the verdict's text; the returned status depends on refusals alone.
int CheckReport::Finish(std::string_view whatRuns) {
  std::fputc('\n', out_);
  const std::string warned = warnings_ ? " (" + std::to_string(warnings_) + " warning" +
                                             (warnings_ == 1 ? "" : "s") + " above)"
                                       : "";
  if (WouldStart()) {
    Print("Result: a run would start: " + std::string(whatRuns) + warned + ".");
    std::fflush(out_);
    return 0;
  }
  Print("Result: a run would not start" + warned + ":");
  for (const std::string& reason : refusals_) Print("  - " + reason);
  std::fflush(out_);
  return 1;
}
