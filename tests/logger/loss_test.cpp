#include "logger/loss.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers.h"
#include "logger/writers.h"

namespace {

using namespace std::chrono_literals;
using Clock = logger::LossReport::Clock;

struct Fixture {
  std::vector<std::string> reports;
  Clock::time_point now{};
  logger::LossReport report{[this](std::string_view t) { reports.emplace_back(t); }, [this] { return now; }};
};

TEST(LossReport, AtMostOnceASecondWithTheCountOfLinesLost) {
  Fixture f;
  const utils::Error full("write /x/log/velmora.log: No space left on device");
  f.report.Lost(full);  // the first loss is reported at once
  ASSERT_EQ(f.reports.size(), 1u);
  EXPECT_EQ(f.reports[0], "logger: could not write event: write /x/log/velmora.log: No space left on device (1 line lost)\n");

  for (int i = 0; i < 5000; ++i) {  // a burst within the second: counted, not printed
    f.now += 100us;
    f.report.Lost(full);
  }
  EXPECT_EQ(f.reports.size(), 1u);
  f.now += 600ms;  // 1.1 s after the first report
  f.report.Lost(full);
  ASSERT_EQ(f.reports.size(), 2u);
  EXPECT_NE(f.reports[1].find("(5001 lines lost)\n"), std::string::npos) << f.reports[1];

  // Space comes back: the lines lost since are reported once the second is over, not before.
  f.now += 200ms;
  f.report.Lost(full);
  f.report.Written();
  EXPECT_EQ(f.reports.size(), 2u);
  f.now += 1s;
  f.report.Written();
  ASSERT_EQ(f.reports.size(), 3u);
  EXPECT_NE(f.reports[2].find("(1 line lost)"), std::string::npos);
  f.report.Written();
  f.report.Flush();
  EXPECT_EQ(f.reports.size(), 3u) << "nothing waiting";
}

TEST(LossReport, FlushReportsWhatIsWaitingAtTheEnd) {
  Fixture f;
  f.report.Lost(utils::Error("disk full"));
  f.report.Lost(utils::Error("disk full\r\nforged line"));
  f.report.Lost(utils::Error("disk full"));
  f.report.Flush();
  ASSERT_EQ(f.reports.size(), 2u);
  EXPECT_EQ(f.reports[1], "logger: could not write event: disk full (2 lines lost)\n");
}

TEST(LossReport, ErrorTextStaysOnOneLine) {
  Fixture f;
  f.report.Lost(utils::Error("bad\r\n\x1b[2Jname"));
  ASSERT_EQ(f.reports.size(), 1u);
  EXPECT_EQ(f.reports[0], "logger: could not write event: bad\\r\\n\\x1b[2Jname (1 line lost)\n");
}

// A console that cannot be written to (piped into a program that has ended) loses its lines
// alone: the log file behind it still gets every one, and the console's losses are reported
// apart, at most once a second, the last ones at the end of the run.
TEST(LossReport, AFailingConsoleLosesItsLinesAlone) {
  struct BrokenPipe : logger::Writer {
    utils::Error Write(std::string_view) override { return utils::Error("Broken pipe"); }
  };
  std::vector<std::string> reports;
  Clock::time_point now{};
  auto file = std::make_shared<logtest::CaptureWriter>();
  auto console = std::make_shared<logger::DroppingWriter>(
      std::make_shared<BrokenPipe>(),
      std::make_unique<logger::LossReport>([&](std::string_view t) { reports.emplace_back(t); }, [&] { return now; },
                                           "could not write to the console"));
  logger::Logger log(std::make_shared<logger::FanOutWriter>(std::vector<std::shared_ptr<logger::Writer>>{console, file}));
  for (int i = 0; i < 3; ++i) log.Info().Msg("line " + std::to_string(i));
  EXPECT_EQ(file->Lines().size(), 3u);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "logger: could not write to the console: Broken pipe (1 line lost)\n");
  now += 1500ms;
  log.Info().Msg("line 3");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1], "logger: could not write to the console: Broken pipe (3 lines lost)\n");
  log.Info().Msg("line 4");
  EXPECT_EQ(reports.size(), 2u);
  log.ReportLosses();  // the end of the run
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[2], "logger: could not write to the console: Broken pipe (1 line lost)\n");
  EXPECT_EQ(file->Lines().size(), 5u);
}

}  // namespace
