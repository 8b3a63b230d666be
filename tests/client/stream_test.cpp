// Book-ticker streams against a loopback WebSocket server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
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

// A message split over several frames, with a ping between them, arrives whole; the ping is
// answered; and messages sent at once with the handshake's answer are not lost.
TEST(Stream, FragmentedMessagesAndServerPings) {
  std::atomic<int> pongs{0};
  WsServer server([&](WsServer::WS& ws) {
    ws.control_callback([&](boost::beast::websocket::frame_type kind, boost::beast::string_view payload) {
      if (kind == boost::beast::websocket::frame_type::pong && payload == "hello") ++pongs;
    });
    ws.write(boost::asio::buffer(event(1, "BNBUSDT")));
    const std::string whole = event(2, "ETHBTC");
    ws.auto_fragment(false);
    ws.write_some(false, boost::asio::buffer(whole.substr(0, 10)));
    ws.ping("hello");
    ws.write_some(false, boost::asio::buffer(whole.substr(10, 20)));
    ws.write_some(true, boost::asio::buffer(whole.substr(30)));
    ws.write(boost::asio::buffer(event(3, "BNBUSDT")));
    WsServer::Drain(ws);  // reads the pong
  });
  Sink sink;
  auto [stream, err] = client::OpenBookTickerStream(server.Address() + "/ws", "BNBUSDT", sink.onEvent(), sink.onError());
  ASSERT_FALSE(err) << err.Text();
  ASSERT_TRUE(WaitFor([&] { return sink.eventCount() == 3 && pongs.load() == 1; }));
  EXPECT_EQ(sink.events[1], std::make_pair(int64_t{2}, std::string("ETHBTC")));
  EXPECT_EQ(sink.events[2].first, 3);
  EXPECT_EQ(sink.errorCount(), 0u);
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
      {"frame a server may not send (reserved bit)",
       [](WsServer::WS& ws) {
         boost::asio::write(ws.next_layer(), boost::asio::buffer(std::string("\xc1\x00", 2)));
         WsServer::Drain(ws);
       }},
      {"continuation without a message",
       [](WsServer::WS& ws) {
         boost::asio::write(ws.next_layer(), boost::asio::buffer(std::string("\x80\x00", 2)));
         WsServer::Drain(ws);
       }},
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

TEST(Stream, CloseFromTheExchangeIsReportedWithItsCodeAndReason) {
  struct Case {
    const char* name;
    boost::beast::websocket::close_reason reason;
    std::string want;
  } cases[] = {
      {"code and reason", {boost::beast::websocket::close_code::policy_error, "Too many requests"},
       "stream closed by the exchange: 1008 Too many requests"},
      {"code only", {boost::beast::websocket::close_code::going_away}, "stream closed by the exchange: 1001"},
      {"control bytes in the reason", {boost::beast::websocket::close_code::try_again_later, "a\x1b[31mb"},
       "stream closed by the exchange: 1013 a?[31mb"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    WsServer server([&](WsServer::WS& ws) {
      ws.write(boost::asio::buffer(event(1, "BNBUSDT")));
      ws.close(c.reason);
      WsServer::Drain(ws);
    });
    Sink sink;
    auto [stream, err] = client::OpenBookTickerStream(server.Address() + "/ws", "BNBUSDT", sink.onEvent(), sink.onError());
    ASSERT_FALSE(err) << err.Text();
    stream->WaitDone();
    EXPECT_EQ(stream->EndError().Text(), c.want);
    ASSERT_EQ(sink.errorCount(), 1u);
    EXPECT_EQ(sink.errors[0], c.want);
    EXPECT_TRUE(stream->Received());
  }
}

// The exchange sends its close frame and resets the connection before our reply to it can
// complete: the close code and reason are still what is reported, not the reset.
TEST(Stream, CloseFrameIsReportedWhenTheConnectionIsResetRightAfterIt) {
  WsServer server([](WsServer::WS& ws) {
    ws.write(boost::asio::buffer(event(1, "BNBUSDT")));
    auto& sock = ws.next_layer();
    // A close frame written by hand (code 1008, "Too many requests"), so that nothing waits
    // for the answer to it.
    const std::string reason = "Too many requests";
    std::string frame = {'\x88', static_cast<char>(2 + reason.size()), '\x03', '\xf0'};
    frame += reason;
    boost::asio::write(sock, boost::asio::buffer(frame));
    // The client's own close frame coming back shows that it has read ours; then a reset.
    char reply[64];
    boost::system::error_code ec;
    sock.read_some(boost::asio::buffer(reply), ec);
    sock.set_option(boost::asio::socket_base::linger(true, 0), ec);
    sock.close(ec);
  });
  Sink sink;
  auto [stream, err] = client::OpenBookTickerStream(server.Address() + "/ws", "BNBUSDT", sink.onEvent(), sink.onError());
  ASSERT_FALSE(err) << err.Text();
  stream->WaitDone();
  EXPECT_EQ(stream->EndError().Text(), "stream closed by the exchange: 1008 Too many requests");
  ASSERT_EQ(sink.errorCount(), 1u);
  EXPECT_EQ(sink.errors[0], "stream closed by the exchange: 1008 Too many requests");
}

// Keep-alive: the stream pings a quiet connection; one that answers stays open, one that
// stops answering is closed within twice the ping timeout.
TEST(Stream, SilenceIsDetectedThroughKeepAlivePings) {
  using namespace std::chrono_literals;
  client::StreamOptions options;
  options.pingTimeout = 100ms;
  options.reportEnd = false;
  // The answering side gets a longer ping timeout, which leaves a loaded machine time to
  // pong; it still sees a ping every period.
  client::StreamOptions patient = options;
  patient.pingTimeout = 500ms;

  std::atomic<bool> release{false};
  std::atomic<int> pings{0};
  WsServer answering([&](WsServer::WS& ws) {
    ws.control_callback([&](boost::beast::websocket::frame_type kind, boost::beast::string_view) {
      if (kind == boost::beast::websocket::frame_type::ping) ++pings;
    });
    WsServer::Drain(ws);  // reading answers the pings
  });
  WsServer silent([&](WsServer::WS& ws) {
    ws.write(boost::asio::buffer(event(1, "BNBUSDT")));
    // Stops reading and sending: pings go unanswered.
    WaitFor([&] { return release.load(); }, std::chrono::seconds(30));
  });
  Sink quiet, dead;
  auto [alive, err1] =
      client::OpenBookTickerStream(answering.Address() + "/ws", "BNBUSDT", quiet.onEvent(), quiet.onError(), patient);
  ASSERT_FALSE(err1) << err1.Text();
  auto [gone, err2] =
      client::OpenBookTickerStream(silent.Address() + "/ws", "BNBUSDT", dead.onEvent(), dead.onError(), options);
  ASSERT_FALSE(err2) << err2.Text();

  ASSERT_TRUE(WaitFor([&] { return gone->Done(); }, std::chrono::seconds(10)));
  EXPECT_EQ(gone->EndError().Text(), "stream silent: no answer to a keep-alive ping within 100 ms");
  EXPECT_EQ(dead.errorCount(), 0u) << "reportEnd off: the end is only kept";
  // The answering connection has answered the ping of a whole period, got the next, and is
  // still open.
  EXPECT_TRUE(WaitFor([&] { return pings.load() >= 2 || alive->Done(); }));
  EXPECT_GE(pings.load(), 2);
  EXPECT_FALSE(alive->Done()) << alive->EndError().Text();
  release = true;
  alive->Stop();
  alive->WaitDone();
  EXPECT_FALSE(alive->EndError()) << "a requested stop is not an end error";
}

// A handshake that never gets an answer is cancelled from another thread at once,
// long before the open timeout.
TEST(Stream, OpeningIsCancelledDuringAHangingHandshake) {
  standin::SilentTcpServer server;
  auto cancel = std::make_shared<client::OpenCancel>();
  client::StreamOptions options;
  options.cancel = cancel;
  Sink sink;
  utils::Result<std::shared_ptr<client::Stream>> result;
  std::atomic<bool> returned{false};
  std::thread opener([&] {
    result = client::OpenBookTickerStream(server.Address() + "/ws", "BNBUSDT", sink.onEvent(), sink.onError(), options);
    returned = true;
  });
  ASSERT_TRUE(WaitFor([&] { return server.Held() == 1; }));
  EXPECT_FALSE(returned.load());
  const auto cancelled = std::chrono::steady_clock::now();
  cancel->Cancel();
  ASSERT_TRUE(WaitFor([&] { return returned.load(); }));
  opener.join();
  // Ended by the cancel, not by the open timeout it would otherwise have waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, client::kStreamHandshakeTimeout / 2);
  EXPECT_EQ(result.err.Text(), "stream open cancelled");
  EXPECT_EQ(result.value, nullptr);
  // Once cancelled, later attempts fail before connecting.
  auto again = client::OpenBookTickerStream(server.Address() + "/ws", "BNBUSDT", sink.onEvent(), sink.onError(), options);
  EXPECT_EQ(again.err.Text(), "stream open cancelled");
  EXPECT_EQ(server.Held(), 1u);
}

TEST(Stream, StopFromTheEventHandler) {
  // The handler may see every early event before the test hands it the stream to stop,
  // so one more event follows the hand-over.
  std::atomic<bool> handed{false};
  WsServer server([&](WsServer::WS& ws) {
    for (int i = 1; i <= 50; ++i) ws.write(boost::asio::buffer(event(i, "BNBUSDT")));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!handed && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ws.write(boost::asio::buffer(event(51, "BNBUSDT")));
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
  handed = true;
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
