#include "logger/loss.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers.h"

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

}  // namespace
