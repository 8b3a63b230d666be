// Book-ticker streams against a loopback WebSocket server.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "client/stream.h"
#include "stand_ins.h"

namespace {

using standin::WsServer;
using standin::WaitFor;

std::string event(int u, const std::string& sym) {
  return R"({"u":)" + std::to_string(u) + R"(,"s":")" + sym +
         R"(","b":"1.00000000","B":"2.00000000","a":"3.00000000","A":"4.00000000"})";
}
std::string combined(int u, const std::string& sym, const std::string& name) {
  return R"({"stream":")" + name + R"(","data":)" + event(u, sym) + "}";
}

// Collects what a stream delivers.
struct Sink {
  std::mutex mu;
  std::vector<std::pair<int64_t, std::string>> events;
  std::vector<std::string> errors;
  std::atomic<int> doneCalls{0};

  client::EventHandler onEvent() {
    return [this](const client::BookTickerEvent& e) {
      std::lock_guard lock(mu);
      events.emplace_back(e.UpdateID, std::string(e.Symbol));
    };
  }
  client::ErrorHandler onError() {
    return [this](const utils::Error& e) {
      std::lock_guard lock(mu);
      errors.push_back(e.Text());
    };
  }
  size_t eventCount() {
    std::lock_guard lock(mu);
    return events.size();
  }
  size_t errorCount() {
    std::lock_guard lock(mu);
    return errors.size();
  }
};

TEST(Stream, SingleStreamDeliversEventsInOrder) {
  WsServer server([](WsServer::WS& ws) {
    ws.text(true);
    for (int i = 1; i <= 200; ++i) ws.write(boost::asio::buffer(event(i, "BNBUSDT")));
    WsServer::Drain(ws);
  });
  Sink sink;
  auto [stream, err] = client::OpenBookTickerStream(server.Address() + "/ws", "BNBUSDT", sink.onEvent(), sink.onError());
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(server.Target(), "/ws/bnbusdt@bookTicker");
  ASSERT_TRUE(WaitFor([&] { return sink.eventCount() == 200; }));
  stream->OnDone([&] { ++sink.doneCalls; });
  stream->Stop();
  stream->WaitDone();
  stream->Stop();  // idempotent after the end
  EXPECT_TRUE(stream->Done());
  EXPECT_EQ(sink.doneCalls.load(), 1);
  EXPECT_EQ(sink.errorCount(), 0u);  // a requested stop is not an error
  for (int i = 0; i < 200; ++i) EXPECT_EQ(sink.events[i].first, i + 1);
  bool late = false;
  stream->OnDone([&] { late = true; });
  EXPECT_TRUE(late);
}

TEST(Stream, CombinedStreamNamesAndDecodeErrorsDoNotEndIt) {
  WsServer server([](WsServer::WS& ws) {
    ws.text(true);
    ws.write(boost::asio::buffer(combined(1, "ETHBTC", "ethbtc@bookTicker")));
    ws.write(boost::asio::buffer(std::string("{\"stream\":\"x\",\"data\":{broken")));
    ws.write(boost::asio::buffer(event(5, "ETHBTC")));  // not wrapped: an error on a combined stream
    ws.write(boost::asio::buffer(combined(2, "BNBUSDT", "bnbusdt@bookTicker")));
    WsServer::Drain(ws);
  });
  Sink sink;
  auto [stream, err] = client::OpenCombinedBookTickerStream(server.Address() + "/stream?streams=",
                                                            {"ETHBTC", "BnbUsdt"}, sink.onEvent(), sink.onError());
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(server.Target(), "/stream?streams=ethbtc@bookTicker/bnbusdt@bookTicker");
  ASSERT_TRUE(WaitFor([&] { return sink.eventCount() == 2; }));
  EXPECT_EQ(sink.errorCount(), 2u);
  EXPECT_EQ(sink.events[0], std::make_pair(int64_t{1}, std::string("ETHBTC")));
  EXPECT_EQ(sink.events[1], std::make_pair(int64_t{2}, std::string("BNBUSDT")));
  EXPECT_FALSE(stream->Done());
  stream->Stop();
  stream->WaitDone();
}

// Ways the connection ends from the server's side: each reaches the error
// handler once and fires done.
TEST(Stream, ServerSideEndsReachTheErrorHandler) {
  struct Case {
    const char* name;
    WsServer::Script script;
  } cases[] = {
      {"oversize message",
       [](WsServer::WS& ws) {
         ws.write(boost::asio::buffer(std::string(client::kMaxMessageBytes + 1, 'x')));
         WsServer::Drain(ws);
       }},
      {"dropped connection", [](WsServer::WS& ws) { ws.next_layer().close(); }},
      {"close frame", [](WsServer::WS& ws) { ws.close(boost::beast::websocket::close_code::going_away); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    WsServer server([&](WsServer::WS& ws) {
      ws.write(boost::asio::buffer(event(1, "BNBUSDT")));
      c.script(ws);
    });
    Sink sink;
    auto [stream, err] =
        client::OpenBookTickerStream(server.Address() + "/ws", "bnbusdt", sink.onEvent(), sink.onError());
    ASSERT_FALSE(err) << err.Text();
    stream->OnDone([&] { ++sink.doneCalls; });
    stream->WaitDone();
    EXPECT_EQ(sink.eventCount(), 1u);
    EXPECT_EQ(sink.errorCount(), 1u);
    EXPECT_EQ(sink.doneCalls.load(), 1);
    stream->Stop();  // after the end: returns at once
  }
}

TEST(Stream, StopFromTheEventHandler) {
  WsServer server([](WsServer::WS& ws) {
    for (int i = 1; i <= 50; ++i) ws.write(boost::asio::buffer(event(i, "BNBUSDT")));
    WsServer::Drain(ws);
  });
  Sink sink;
  std::shared_ptr<client::Stream> self;
  std::mutex mu;
  auto [stream, err] = client::OpenBookTickerStream(
      server.Address() + "/ws", "BNBUSDT",
      [&](const client::BookTickerEvent& e) {
        sink.onEvent()(e);
        std::lock_guard lock(mu);
        if (self) self->Stop();
      },
      sink.onError());
  ASSERT_FALSE(err) << err.Text();
  {
    std::lock_guard lock(mu);
    self = stream;
  }
  stream->WaitDone();
  EXPECT_EQ(sink.errorCount(), 0u);
  std::lock_guard lock(mu);
  self.reset();
}

TEST(Stream, OpenFailuresAreErrors) {
  Sink sink;
  // A port with nothing listening.
  boost::asio::io_context ioc;
  standin::tcp::acceptor a(ioc, standin::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  std::string addr = "ws://127.0.0.1:" + std::to_string(a.local_endpoint().port());
  a.close();
  auto r = client::OpenBookTickerStream(addr + "/ws", "BNBUSDT", sink.onEvent(), sink.onError());
  EXPECT_TRUE(r.err);
  EXPECT_EQ(r.value, nullptr);
  EXPECT_TRUE(client::OpenBookTickerStream("ftp://x/ws", "A", sink.onEvent(), sink.onError()).err);
}

}  // namespace
