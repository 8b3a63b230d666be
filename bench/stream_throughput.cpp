// Book-ticker stream throughput over loopback: events decoded and handed to
// a handler per second, beside a baseline that only reads the frames. An
// in-process WebSocket server sends the recorded combined-stream messages of
// data/bookticker-stream.jsonl as fast as it can.
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "client/stream.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Reads the recorded stream only on the first call and keeps it for the process; empty lines are
// skipped, and an unreadable file gives no frames.
const std::vector<std::string>& frames() {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> out;
    std::ifstream in(std::string(VELMORA_DATA_DIR) + "/bookticker-stream.jsonl");
    std::string line;
    while (std::getline(in, line))
      if (!line.empty()) out.push_back(line);
    return out;
  }();
  return lines;
}

// Accepts one connection, sends every frame, then waits for the client to go.
class Server {
 public:
  // Port 0 lets the system pick a free loopback port, read back by Port(); the thread serves a
  // single client, and any error ends it quietly.
  Server() : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] {
      try {
        tcp::socket sock(ioc_);
        acceptor_.accept(sock);
        websocket::stream<tcp::socket> ws(std::move(sock));
        ws.accept();
        ws.text(true);
        for (const auto& f : frames()) ws.write(asio::buffer(f));
        beast::flat_buffer b;
        beast::error_code ec;
        while (!ec) ws.read(b, ec);
      } catch (...) {
      }
    });
  }
  // Joins the serving thread, so it blocks until the client has closed or dropped the connection.
  ~Server() { thread_.join(); }
  unsigned short Port() const { return acceptor_.local_endpoint().port(); }

 private:
  // Declared before acceptor_, which is built from it in the constructor.
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

void BM_StreamDecodeAndHandle(benchmark::State& state) {
  const size_t n = frames().size();
  for (auto _ : state) {
    Server server;
    std::atomic<size_t> count{0};
    std::atomic<int64_t> sink{0};
    auto [stream, err] = client::OpenCombinedBookTickerStream(
        "ws://127.0.0.1:" + std::to_string(server.Port()) + "/stream?streams=", {"BNBUSDT"},
        [&](const client::BookTickerEvent& e) {
          // Folds decoded fields into an atomic, so the handler does real work with each event.
          sink.fetch_add(e.UpdateID + static_cast<int64_t>(e.AskPrice.size()), std::memory_order_relaxed);
          // Release pairs with the acquire in the wait loop; errors count too, so a frame that
          // fails to decode cannot stall the wait.
          count.fetch_add(1, std::memory_order_release);
        },
        [&](const utils::Error&) { count.fetch_add(1, std::memory_order_release); });
    if (err) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
    while (count.load(std::memory_order_acquire) < n) std::this_thread::yield();
    // Stopped while the server is still in scope, since its destructor waits for the client to go.
    stream->Stop();
    stream->WaitDone();
  }
  // Items are frames: 200 frames over 10 iterations report 2000, so the rate reads as events per
  // second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

// Baseline: the same server and frames, but each message is only read into a buffer, with no
// decoding and no handler.
void BM_StreamRawFrameReads(benchmark::State& state) {
  const size_t n = frames().size();
  for (auto _ : state) {
    Server server;
    asio::io_context ioc;
    websocket::stream<tcp::socket> ws(ioc);
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.Port()));
    ws.handshake("127.0.0.1", "/stream?streams=bnbusdt@bookTicker");
    beast::flat_buffer buf;
    size_t bytes = 0;
    for (size_t i = 0; i < n; ++i) {
      ws.read(buf);
      bytes += buf.size();
      // Emptied after each read, so the buffer holds one frame at a time.
      buf.consume(buf.size());
    }
    benchmark::DoNotOptimize(bytes);
    // Closing ends the server's read loop, so its destructor can join.
    ws.close(websocket::close_code::normal);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

// Wall time, because the server runs on its own thread.
BENCHMARK(BM_StreamDecodeAndHandle)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamRawFrameReads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
