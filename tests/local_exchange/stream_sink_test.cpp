// The bounded backlog of one stream connection, without a socket.
#include "stream_sink.h"

#include <gtest/gtest.h>

namespace localx {
namespace {

std::shared_ptr<const std::string> Frame(size_t size, char c = 'x') {
  return std::make_shared<const std::string>(size, c);
}

TEST(ConnectionSinkTest, WakesTheIdleWriterOnceAndKeepsOrder) {
  std::vector<SinkEvent> events;
  ConnectionSink sink(100, [&](SinkEvent e) { events.push_back(e); });
  sink.Push(Frame(10, 'a'), Backpressure::kDropSlow);
  sink.Push(Frame(10, 'b'), Backpressure::kDropSlow);
  EXPECT_EQ(events, std::vector<SinkEvent>{SinkEvent::kWake});  // one wake while the writer is busy
  EXPECT_EQ(*sink.Next(), std::string(10, 'a'));
  sink.Written();
  EXPECT_EQ(*sink.Next(), std::string(10, 'b'));
  sink.Written();
  EXPECT_EQ(sink.Next(), nullptr);  // idle again
  sink.Push(Frame(10, 'c'), Backpressure::kDropSlow);
  EXPECT_EQ(events, (std::vector<SinkEvent>{SinkEvent::kWake, SinkEvent::kWake}));
  EXPECT_EQ(sink.BacklogBytes(), 10u);
}

TEST(ConnectionSinkTest, AFullBacklogDropsTheConnection) {
  std::vector<SinkEvent> events;
  ConnectionSink sink(100, [&](SinkEvent e) { events.push_back(e); });
  sink.Push(Frame(150), Backpressure::kDropSlow);  // an empty backlog takes any frame
  EXPECT_FALSE(sink.HasRoom(1));
  sink.Next();
  sink.Written();
  EXPECT_TRUE(sink.HasRoom(100));
  sink.Push(Frame(60), Backpressure::kDropSlow);
  EXPECT_TRUE(sink.HasRoom(40));   // the frame out with the writer still counts
  EXPECT_FALSE(sink.HasRoom(41));
  sink.Push(Frame(40), Backpressure::kDropSlow);
  EXPECT_EQ(sink.BacklogBytes(), 100u);
  sink.Push(Frame(1), Backpressure::kDropSlow);  // over the limit
  EXPECT_EQ(events.back(), SinkEvent::kOverflow);
  EXPECT_EQ(sink.BacklogBytes(), 0u);
  // Stopped: takes nothing more, and never holds up a waiting push.
  size_t n = events.size();
  sink.Push(Frame(1), Backpressure::kDropSlow);
  EXPECT_EQ(events.size(), n);
  EXPECT_TRUE(sink.HasRoom(1000));
  EXPECT_EQ(sink.Next(), nullptr);
}

TEST(ConnectionSinkTest, AWaitedPushIsNeverRefused) {
  std::vector<SinkEvent> events;
  ConnectionSink sink(100, [&](SinkEvent e) { events.push_back(e); });
  sink.Push(Frame(90), Backpressure::kWaitForRoom);
  sink.Push(Frame(90), Backpressure::kWaitForRoom);  // the rest of a batch that waited for room
  EXPECT_EQ(events, std::vector<SinkEvent>{SinkEvent::kWake});
  EXPECT_EQ(sink.BacklogBytes(), 180u);
  EXPECT_FALSE(sink.HasRoom(1));  // the next batch waits
}

TEST(ConnectionSinkTest, WritingTellsWhenToWakeAWaitingPusher) {
  ConnectionSink sink(100, [](SinkEvent) {});
  for (int i = 0; i < 4; ++i) sink.Push(Frame(30), Backpressure::kWaitForRoom);
  std::vector<bool> wake;
  while (sink.Next()) wake.push_back(sink.Written());
  // 120 -> 90 -> 60 -> 30 (below half the limit) -> 0 (empty)
  EXPECT_EQ(wake, (std::vector<bool>{false, false, true, true}));
}

}  // namespace
}  // namespace localx
