#pragma once
// What `velmora check` prints: sections of lines, warnings, and the reasons a run would not
// start, then one verdict. Every text passes through the terminal escaping on its way out, so
// that a value from .env or an answer of the exchange cannot send a control sequence.
//
// One thread; the report writes as it goes.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

class CheckReport {
 public:
  explicit CheckReport(std::FILE* out) : out_(out) {}

  // A blank line and the section's title.
  void Section(std::string_view title);
  // One indented line.
  void Line(std::string_view text);
  // "  label   value   note", the label padded to width.
  void Row(std::string_view label, std::string_view value, std::string_view note = {}, size_t width = 24);
  // Something to look at that does not stop a run.
  void Warn(std::string_view text);
  // A reason the run would not start (or would end at once, before trading).
  void Refuse(std::string_view text);

  bool WouldStart() const { return refusals_.empty(); }
  // Prints the verdict: what a run would do (whatRuns), or every reason it would not. Returns
  // the exit status: 0 when a run would start, 1 when not.
  int Finish(std::string_view whatRuns);

 private:
  void Print(std::string_view text);
  std::FILE* out_;
  std::vector<std::string> refusals_;
  int warnings_ = 0;
};
