#include "client/stream.h"

#include <boost/asio/post.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <atomic>

#include "base/text.h"
#include "client/event.h"
#include "client/transport.h"

namespace client {

using namespace detail;
namespace websocket = beast::websocket;

struct Stream::State {
  asio::io_context ioc;
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> received{false};  // a message arrived
  std::function<void()> closeOnIoc;  // set before the thread starts, runs on the reading thread

  mutable std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  utils::Error endError;  // guarded by mu
  std::vector<std::function<void()>> onDone;

  // Runs the done callbacks (also those added meanwhile), then marks the
  // stream done, so that WaitDone returns after every callback has run.
  void finish() {
    for (;;) {
      std::vector<std::function<void()>> callbacks;
      {
        std::lock_guard lock(mu);
        if (onDone.empty()) {
          done = true;
          break;
        }
        callbacks.swap(onDone);
      }
      for (auto& f : callbacks) {
        try {
          f();
        } catch (...) {
        }
      }
    }
    cv.notify_all();
  }
};

namespace {

std::atomic<bool> stampArrivals{false};
// A close reason as the exchange sent it, with control bytes shown as '?' (it ends up
// in log lines and on the console).
std::string Printable(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

// "30 s", or "250 ms" below a whole second.
std::string DurationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

// One connection's reading side. Lives as long as an operation of it is
// pending on the io_context.
template <class WS>
class Session : public std::enable_shared_from_this<Session<WS>> {
 public:
  template <class... Args>
  Session(Stream::State& state, bool combined, EventHandler onEvent, FrameHandler onFrame, ErrorHandler onError,
          const StreamOptions& options, Args&&... wsArgs)
      : state_(state),
        combined_(combined),
        reportEnd_(options.reportEnd),
        pingTimeout_(options.pingTimeout),
        onEvent_(std::move(onEvent)),
        onFrame_(std::move(onFrame)),
        onError_(std::move(onError)),
        ws_(std::forward<Args>(wsArgs)...) {
    buffer_.reserve(64 * 1024);
    // Called inside this session's reads only, while it is alive. A close frame is noted
    // here because the read that carries it may still end on a transport error: the
    // exchange often drops the connection before our reply to its close has gone out.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) closeReceived_ = true;
    });
  }

  WS& ws() { return ws_; }

  void Read() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
  }

  void Close() {
    if (closing_) return;
    closing_ = true;
    ws_.async_close(websocket::close_code::normal, [self = this->shared_from_this()](beast::error_code) {
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
  }

 private:
  void OnRead(beast::error_code ec) {
    if (ec) {
      if (!state_.stopRequested.load()) end(endText(ec));
      return;  // nothing left pending: the io_context runs out of work and the thread ends
    }
    if (!received_) {
      received_ = true;
      state_.received.store(true, std::memory_order_relaxed);
    }
    // Room for the decoder's padding after the message, without copying it.
    const std::size_t len = buffer_.size();
    if (onFrame_) {  // handed on undecoded
      deliverFrame(len);
      return;
    }
    buffer_.prepare(simdjson::SIMDJSON_PADDING);
    const char* data = static_cast<const char*>(buffer_.data().data());
    BookTickerEvent event;
    if (stampArrivals.load(std::memory_order_relaxed)) event.ReceivedNs = SteadyNowNs();
    auto err = DecodeBookTickerEvent(parser_, data, len, buffer_.capacity(), combined_, event);
    if (err) {
      DecodeErrors.Add();
      report(utils::Error(std::string("stream decode: ") + simdjson::error_message(err)));
    } else if (onEvent_) {
      try {
        onEvent_(event);
      } catch (const std::exception& e) {
        report(utils::Error(std::string("stream event handler: ") + e.what()));
      } catch (...) {
        report(utils::Error("stream event handler failed"));
      }
    }
    buffer_.consume(len);
    Read();
  }

  void deliverFrame(std::size_t len) {
    try {
      onFrame_(std::string_view(static_cast<const char*>(buffer_.data().data()), len));
    } catch (...) {
      report(utils::Error("stream frame handler failed"));
    }
    buffer_.consume(len);
    Read();
  }

  // What ended the connection, in words. A close frame from the exchange is reported with its
  // code and reason, whatever became of the connection after it.
  utils::Error endText(const beast::error_code& ec) {
    if (ec == websocket::error::closed || closeReceived_) {
      const websocket::close_reason& cr = ws_.reason();
      std::string text = "stream closed by the exchange: " + std::to_string(cr.code);
      if (!cr.reason.empty()) text += " " + Printable(std::string_view(cr.reason.data(), cr.reason.size()));
      return utils::Error(text);
    }
    if (ec == beast::error::timeout && pingTimeout_.count() > 0)
      return utils::Error("stream silent: no answer to a keep-alive ping within " + DurationText(pingTimeout_));
    return utils::Error("stream read: " + ec.message());
  }

  void end(const utils::Error& err) {
    {
      std::lock_guard lock(state_.mu);
      state_.endError = err;
    }
    if (reportEnd_) report(err);
  }

  void report(const utils::Error& err) {
    if (!onError_) return;
    try {
      onError_(err);
    } catch (...) {
    }
  }

  Stream::State& state_;
  bool combined_;
  bool reportEnd_;
  std::chrono::milliseconds pingTimeout_;
  bool received_ = false;
  EventHandler onEvent_;
  FrameHandler onFrame_;  // when set, messages are not decoded
  ErrorHandler onError_;
  WS ws_;
  beast::flat_buffer buffer_;
  simdjson::ondemand::parser parser_;
  bool closing_ = false;
  bool closeReceived_ = false;  // the exchange sent a close frame
};

const std::atomic<bool>* cancelFlag(const StreamOptions& options) {
  return options.cancel ? options.cancel->Flag() : nullptr;
}

template <class WS>
utils::Error handshake(asio::io_context& ioc, WS& ws, const URL& url, Clock::time_point deadline,
                       const StreamOptions& options) {
  beast::get_lowest_layer(ws).expires_never();
  websocket::stream_base::timeout opts{};
  opts.handshake_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (opts.handshake_timeout <= std::chrono::milliseconds(0)) opts.handshake_timeout = std::chrono::milliseconds(1);
  // Beast pings whenever half the idle time has passed with the last ping unanswered
  // or not yet sent, and times the connection out when a ping got no answer.
  const bool keepAlive = options.pingTimeout.count() > 0;
  opts.idle_timeout = keepAlive ? std::chrono::duration_cast<websocket::stream_base::duration>(2 * options.pingTimeout)
                                : websocket::stream_base::none();
  opts.keep_alive_pings = keepAlive;
  ws.set_option(opts);
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.set(beast::http::field::user_agent, "velmora"); }));
  ws.read_message_max(kMaxMessageBytes);
  ws.auto_fragment(false);
  bool defaultPort = (url.TLS && url.Port == "443") || (!url.TLS && url.Port == "80");
  std::string host = url.Host.find(':') != std::string::npos ? "[" + url.Host + "]" : url.Host;
  if (!defaultPort) host += ":" + url.Port;
  auto ec = RunOp(ioc, [&](auto h) { ws.async_handshake(host, url.Target, std::move(h)); }, cancelFlag(options));
  if (ec) return utils::Error("websocket handshake: " + ec.message());
  // Closing is bounded too; reading is limited only by the keep-alive pings.
  opts.handshake_timeout = std::chrono::seconds(5);
  ws.set_option(opts);
  return {};
}

template <class WS>
void startThread(const std::shared_ptr<Stream::State>& state, const std::shared_ptr<Session<WS>>& session,
                 std::thread& thread) {
  std::weak_ptr<Session<WS>> weak = session;
  state->closeOnIoc = [weak] {
    if (auto s = weak.lock()) s->Close();
  };
  session->Read();
  thread = std::thread([state] {
    state->ioc.restart();
    try {
      state->ioc.run();
    } catch (...) {
    }
    state->finish();
  });
}

utils::Result<std::shared_ptr<Stream>> connect(const std::shared_ptr<Stream::State>& state, const URL& url,
                                               bool combined, EventHandler onEvent, FrameHandler onFrame,
                                               ErrorHandler onError, const StreamOptions& options) {
  using R = utils::Result<std::shared_ptr<Stream>>;
  const auto deadline = Clock::now() + options.openTimeout;
  const std::atomic<bool>* cancelled = cancelFlag(options);
  beast::tcp_stream tcp(state->ioc);
  if (auto err = ConnectTCP(state->ioc, tcp, url, deadline, cancelled)) return R{nullptr, utils::Error("stream " + err.Text())};
  std::thread thread;
  if (!url.TLS) {
    using WS = websocket::stream<beast::tcp_stream>;
    auto session = std::make_shared<Session<WS>>(*state, combined, std::move(onEvent), std::move(onFrame),
                                                 std::move(onError), options, std::move(tcp));
    if (auto err = handshake(state->ioc, session->ws(), url, deadline, options))
      return R{nullptr, utils::Error("stream " + err.Text())};
    startThread(state, session, thread);
  } else {
    auto [ctx, ctxErr] = NewTLSContext();
    if (ctxErr) return R{nullptr, ctxErr};
    using WS = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
    // The TLS context must outlive the session: keep it with the handlers.
    auto session = std::make_shared<Session<WS>>(
        *state, combined,
        [ctx = ctx, h = std::move(onEvent)](const BookTickerEvent& e) {
          if (h) h(e);
        },
        std::move(onFrame), std::move(onError), options, std::move(tcp), *ctx);
    auto& tls = session->ws().next_layer();
    if (auto err = PrepareTLSStream(tls, url.Host)) return R{nullptr, err};
    beast::get_lowest_layer(tls).expires_at(deadline);
    auto ec = RunOp(
        state->ioc, [&](auto h) { tls.async_handshake(ssl::stream_base::client, std::move(h)); }, cancelled);
    if (ec) return R{nullptr, utils::Error("stream TLS handshake: " + ec.message())};
    if (auto err = handshake(state->ioc, session->ws(), url, deadline, options))
      return R{nullptr, utils::Error("stream " + err.Text())};
    startThread(state, session, thread);
  }
  return utils::Ok(std::make_shared<Stream>(state, std::move(thread)));
}

utils::Result<std::shared_ptr<Stream>> open(const std::string& address, bool combined, EventHandler onEvent,
                                            ErrorHandler onError, const StreamOptions& options,
                                            FrameHandler onFrame = {}) {
  using R = utils::Result<std::shared_ptr<Stream>>;
  auto [url, urlErr] = ParseURL(address);
  if (urlErr) return R{nullptr, urlErr};
  auto state = std::make_shared<Stream::State>();
  // While attached, a cancel stops the io_context that the opening runs on; the opening
  // then abandons its operation, and the io_context is never run again.
  if (options.cancel && !options.cancel->Attach([ioc = &state->ioc] { ioc->stop(); }))
    return R{nullptr, utils::Error("stream open cancelled")};
  R result = connect(state, url, combined, std::move(onEvent), std::move(onFrame), std::move(onError), options);
  if (options.cancel) {
    options.cancel->Detach();
    if (result.err && options.cancel->Cancelled()) result.err = utils::Error("stream open cancelled");
  }
  return result;
}

}  // namespace

Stream::Stream(std::shared_ptr<State> state, std::thread thread) : state_(std::move(state)), thread_(std::move(thread)) {}

Stream::~Stream() {
  Stop();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

void Stream::Stop() {
  if (state_->stopRequested.exchange(true)) return;
  // A weak reference: when the stream has already ended the handler never runs, and it must
  // not keep the state (which owns the io_context holding it) alive.
  asio::post(state_->ioc, [weak = std::weak_ptr<State>(state_)] {
    if (auto state = weak.lock(); state && state->closeOnIoc) state->closeOnIoc();
  });
}

utils::Error Stream::EndError() const {
  std::lock_guard lock(state_->mu);
  return state_->endError;
}

bool Stream::Received() const { return state_->received.load(std::memory_order_relaxed); }

void OpenCancel::Cancel() {
  std::lock_guard lock(mu_);
  cancelled_.store(true);
  if (abort_) abort_();
}

bool OpenCancel::Attach(std::function<void()> abort) {
  std::lock_guard lock(mu_);
  if (cancelled_.load()) return false;
  abort_ = std::move(abort);
  return true;
}

void OpenCancel::Detach() {
  std::lock_guard lock(mu_);
  abort_ = nullptr;
}

bool Stream::Done() const {
  std::lock_guard lock(state_->mu);
  return state_->done;
}

void Stream::WaitDone() {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->done; });
}

void Stream::OnDone(std::function<void()> f) {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->done) {
      state_->onDone.push_back(std::move(f));
      return;
    }
  }
  f();
}

void StampArrivals(bool on) { stampArrivals.store(on, std::memory_order_relaxed); }

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string StreamName(std::string_view symbol) { return utils::Lower(symbol) + "@bookTicker"; }

utils::Result<std::shared_ptr<Stream>> OpenBookTickerStream(const std::string& base, const std::string& symbol,
                                                            EventHandler onEvent, ErrorHandler onError,
                                                            const StreamOptions& options) {
  return open(base + "/" + StreamName(symbol), false, std::move(onEvent), std::move(onError), options);
}

std::string CombinedStreamAddress(const std::string& base, const std::vector<std::string>& symbols) {
  std::string address = base;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    if (i) address += '/';
    address += StreamName(symbols[i]);
  }
  return address;
}

utils::Result<std::shared_ptr<Stream>> OpenCombinedBookTickerStream(const std::string& base,
                                                                    const std::vector<std::string>& symbols,
                                                                    EventHandler onEvent, ErrorHandler onError,
                                                                    const StreamOptions& options) {
  return open(CombinedStreamAddress(base, symbols), true, std::move(onEvent), std::move(onError), options);
}

utils::Result<std::shared_ptr<Stream>> OpenCombinedFrameStream(const std::string& base,
                                                               const std::vector<std::string>& symbols,
                                                               FrameHandler onFrame, ErrorHandler onError,
                                                               const StreamOptions& options) {
  if (!onFrame) return {nullptr, utils::Error("stream: no frame handler")};
  return open(CombinedStreamAddress(base, symbols), true, {}, std::move(onError), options, std::move(onFrame));
}

}  // namespace client
