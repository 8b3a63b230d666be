#pragma once
// File helpers shared by the bot.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace utils {

// Longest accepted line in bytes, counting its line terminator: a line of 65,536 bytes
// or more makes the whole read fail.
inline constexpr size_t kMaxLineBytes = 65535;

// Reads a text file as lines. A newline ends a line and is not part of it; a carriage
// return directly before the newline is dropped too; a last line without a newline still
// counts; an empty file gives no lines. On a read failure (including an over-long line)
// the lines read so far are returned beside the error; a file that cannot be opened gives
// no lines and an error naming the path and the reason.
Result<std::vector<std::string>> ReadLines(const std::string& path);

// The line rules of ReadLines over text that arrives in pieces (no I/O). Not thread-safe;
// one splitter per text.
class LineSplitter {
 public:
  // Appends every line that chunk completes to lines. False when a line reaches
  // kMaxLineBytes (counting its newline); the splitter must not be fed after that.
  bool Feed(std::string_view chunk, std::vector<std::string>& lines);
  // At the end of the text: appends the last line when it had no newline.
  void Finish(std::vector<std::string>& lines);

 private:
  std::string line_;  // the current line so far, without its newline
};

// The directory the pair lists are read from: the data directory (base/home.h: the working
// directory, which is VELMORA_HOME when that is set), where the populator writes them. The
// environment variable VELMORA_ROOT, when set and not empty, replaces it (tests, the replay).
std::string GetRoot();

}  // namespace utils
