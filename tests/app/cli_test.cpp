// The bot's command line: only no argument runs the bot; everything else prints or is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli.h"

namespace {

using cli::Command;

// Each case gives the arguments, the expected command and the exact usage error (empty unless
// kUsageError). Only an empty list runs; "run", "CHECK" and an empty argument are unknown
// commands. "--help" and "--version" accept nothing after them. "check" accepts only a following
// help flag, and only as its last argument.
TEST(CommandLine, OnlyNoArgumentRunsTheBot) {
  struct Case {
    std::vector<std::string> args;
    Command command;
    std::string error;  // kUsageError only
  } cases[] = {
      {{}, Command::kRun, ""},
      {{"check"}, Command::kCheck, ""},
      {{"--help"}, Command::kHelp, ""},
      {{"-h"}, Command::kHelp, ""},
      {{"check", "--help"}, Command::kCheckHelp, ""},
      {{"check", "-h"}, Command::kCheckHelp, ""},
      {{"--version"}, Command::kVersion, ""},
      {{"--bogus"}, Command::kUsageError, "unknown option \"--bogus\""},
      {{"-v"}, Command::kUsageError, "unknown option \"-v\""},
      {{"run"}, Command::kUsageError, "unknown command \"run\""},
      {{""}, Command::kUsageError, "unknown command \"\""},
      {{"--help", "--bogus"}, Command::kUsageError, "unexpected argument \"--bogus\""},
      {{"--version", "check"}, Command::kUsageError, "unexpected argument \"check\""},
      {{"check", "now"}, Command::kUsageError, "check takes no argument; got \"now\""},
      {{"check", "--help", "x"}, Command::kUsageError, "check takes no argument; got \"--help\""},
      {{"CHECK"}, Command::kUsageError, "unknown command \"CHECK\""},
      // Control characters of an argument are shown escaped, never sent to the terminal.
      {{"\x1b[2Jx"}, Command::kUsageError, "unknown command \"\\x1b[2Jx\""},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Brackets make the trace show an empty argument as "[]" and make each argument's edges
    // visible.
    for (const auto& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    cli::Parsed parsed = cli::Parse(c.args);
    EXPECT_EQ(parsed.command, c.command);
    EXPECT_EQ(parsed.error, c.error);
  }
}

}  // namespace
